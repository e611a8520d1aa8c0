// Bitstream build throughput in configuration bits per second, for the
// largest catalogue device of each frame layout, next to a plain bit-by-bit
// copy of the same data through PGM_BIT_ARRAY. The goal: a whole build takes
// at most four times as long as that copy.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/core/pgm_bit_array.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/utilkit.h"

namespace {

// The largest device of each layout in the catalogue.
const char* const k_devices[] = {
    "WB150F484",    // sequential frames (user family 19), 600000 bits
    "SXTA10F1020",  // column order (user family 5), 5324800 bits
    "HY2230F1508",  // byte lanes (user family 6), 10240000 bits
};

std::unique_ptr<PGMIO_BITFIELD> design_for(PGM_DEVICE* d) {
  const PGMIO_PCF_FILE_INFO& rec = *d->get_pcf_info()->get_first(d->get_pcf());
  uint32_t cff = 0;
  for (uint32_t l : rec.get_f2p_constants().m_crag_cff_bits) cff += l;
  auto b = std::make_unique<PGMIO_BITFIELD>("bench", rec.get_device_bit_count(), false, cff, false);
  GEN_RAND rng(5);
  for (auto& byte : b->data()) byte = static_cast<uint8_t>(rng.get_rand());
  b->set_option_reg(1);
  return b;
}

void BM_Build(benchmark::State& state) {
  PGM_DEVICE* d = PGM_DEVICE_INDEX::lookup_device(k_devices[state.range(0)]);
  if (d == nullptr) {
    state.SkipWithError("device not in the catalogue");
    return;
  }
  PGM_CHAIN_ELEMENT e(d);
  e.set_bitfield(design_for(d));
  e.init_bv_list();
  const int errors = MSG_INTERNAL_ERROR::count();
  for (auto _ : state) {
    PGMIO_F2P f2p(d, d->get_name(), false);
    f2p.create_bitstream(&e, nullptr);
    benchmark::DoNotOptimize(e.get_bv_list()->back()->get_base_address());
  }
  if (MSG_INTERNAL_ERROR::count() != errors) state.SkipWithError("internal errors during the build");
  const double bits = e.get_bitfield()->get_bit_size();
  state.SetLabel(d->get_name());
  state.counters["config_bits_per_s"] =
      benchmark::Counter(bits, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_BitArrayCopy(benchmark::State& state) {
  PGM_DEVICE* d = PGM_DEVICE_INDEX::lookup_device(k_devices[state.range(0)]);
  if (d == nullptr) {
    state.SkipWithError("device not in the catalogue");
    return;
  }
  auto b = design_for(d);
  const uint32_t n = b->get_bit_size();
  const PGM_BIT_ARRAY source(n, b->get_base_address());
  PGM_BIT_ARRAY copy(n, 0);
  for (auto _ : state) {
    for (uint32_t i = 0; i < n; ++i) copy[i] = source[i];
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetLabel(d->get_name());
  state.counters["config_bits_per_s"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_Build)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BitArrayCopy)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
