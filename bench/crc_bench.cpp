// The container checksum over memory: the table form against the carry-less
// multiplication form, from a cache-sized buffer to 64 MiB. Bytes per second
// are the figure to compare (goal: the folding form about three times the
// table form).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "confkit/objfiles/pgmio_crc.h"

namespace {

const std::vector<uint8_t>& buffer(size_t size) {
  static std::vector<uint8_t> data;
  if (data.size() < size) {
    data.resize(size);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  }
  return data;
}

template <uint16_t (*Update)(uint16_t, const uint8_t*, size_t)>
void run(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const uint8_t* data = buffer(size).data();
  for (auto _ : state) benchmark::DoNotOptimize(Update(0xFFFF, data, size));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void BM_CrcTable(benchmark::State& state) { run<pgmio_crc16_update_table>(state); }
void BM_CrcClmul(benchmark::State& state) {
  if (!pgmio_crc16_clmul_supported()) state.SetLabel("no carry-less multiplication: table form");
  run<pgmio_crc16_update_clmul>(state);
}
void BM_CrcChosen(benchmark::State& state) { run<pgmio_crc16_update>(state); }

void BM_CrcWideClmul(benchmark::State& state) {
  if (!pgmio_crc16_wide_clmul_supported()) state.SetLabel("no wide carry-less multiplication: narrower form");
  run<pgmio_crc16_update_wide_clmul>(state);
}

BENCHMARK(BM_CrcTable)->Arg(4 << 10)->Arg(256 << 10)->Arg(64 << 20);
BENCHMARK(BM_CrcClmul)->Arg(4 << 10)->Arg(256 << 10)->Arg(64 << 20);
BENCHMARK(BM_CrcWideClmul)->Arg(4 << 10)->Arg(256 << 10)->Arg(64 << 20);
BENCHMARK(BM_CrcChosen)->Arg(64)->Arg(4 << 10);

}  // namespace
