// Throughput of the bit operations the bitstream builder is made of: copying
// bit ranges (aligned and unaligned) and stitching frame lists into bytes.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "confkit/core/pgm_bit_array.h"
#include "confkit/core/pgmio_bit_vector.h"

// Times three primitives on inputs prepared before the timed loop: a bit-range copy, a reversed
// join of a vector list, and repeated appending to a growing bit array. Each hands its result to
// DoNotOptimize so that the compiler can't drop the work, and the first two also report bytes per
// second.
static void BM_BitCopy(benchmark::State& state) {
  const uint32_t n_bits = static_cast<uint32_t>(state.range(0));
  const uint32_t src_offset = static_cast<uint32_t>(state.range(1));
  // Rounded up past the offset: 8388608 bits at offset 3 need 1048577 source bytes, one more than
  // the target.
  std::vector<uint8_t> src((n_bits + src_offset + 7) / 8, 0xA5);
  std::vector<uint8_t> dst((n_bits + 7) / 8);
  for (auto _ : state) {
    PGMIO_BIT_VECTOR::bit_copy(src.data(), src_offset, dst.data(), 0, n_bits, true);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (n_bits / 8));
}
BENCHMARK(BM_BitCopy)->Args({8 << 20, 0})->Args({8 << 20, 3});

static void BM_ReverseByteStitch(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  PGMIO_BIT_VECTOR_LIST list;
  for (int i = 0; i < frames; ++i)
    list.push_back(std::make_unique<PGMIO_BIT_VECTOR>(4096, (i & 1) != 0, PGMIO_CORE_FRAME));
  for (auto _ : state) {
    auto joined = PGMIO_BIT_VECTOR::reverse_byte_stitch(list, true);
    benchmark::DoNotOptimize(joined->get_base_address());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * frames * 512);
}
BENCHMARK(BM_ReverseByteStitch)->Arg(4096);

static void BM_BitArrayCat(benchmark::State& state) {
  const PGM_BIT_ARRAY piece(37, 1);
  for (auto _ : state) {
    PGM_BIT_ARRAY chain;
    // 37 is odd, so successive pieces start at all eight bit positions within a byte.
    for (int i = 0; i < 1000; ++i) chain.cat(piece);
    benchmark::DoNotOptimize(chain.data());
  }
}
BENCHMARK(BM_BitArrayCat);
