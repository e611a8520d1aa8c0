// The STAPL composer on the largest sample design of the build, side by side
// in one run: the compressed-array encoder against zlib's compress2 at level
// 1 (gzip -1) on the same bytes (goal: at most 3 times its time), and
// composing the whole STAPL program against the SVF converter's program of
// the same chain (goal: at most 2 times).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "confkit/devices/pgm_chain_element.h"
#include "confkit/jtag/pgmio_jam.h"
#include "confkit/jtag/pgmio_svf.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"

namespace {

struct SAMPLE {
  std::unique_ptr<PGM_CHAIN_ELEMENT> element;
  std::vector<PGM_CHAIN_ELEMENT*> chain;
  std::vector<uint8_t> data;
  std::string name;
};

// The largest design among the build's bitstream samples (beside the library).
SAMPLE& sample() {
  static SAMPLE s = [] {
    SAMPLE out;
    const std::string dir = gen_get_module_dir() + "/../samples/bitstream";
    std::string best;
    long best_size = -1;
    for (const char* n : {"hy2180f1508.sof", "ft2080ef780.sof", "dn1080f780.sof", "crg25f672.sof", "sxta4f672.sof"}) {
      FILE* f = std::fopen((dir + "/" + n).c_str(), "rb");
      if (f == nullptr) continue;
      std::fseek(f, 0, SEEK_END);
      const long size = std::ftell(f);
      std::fclose(f);
      if (size > best_size) best_size = size, best = dir + "/" + n;
    }
    out.name = best;
    out.element = std::make_unique<PGM_CHAIN_ELEMENT>();
    if (best.empty() ||
        !PGM_CHAIN_ELEMENT::create_chain_element(out.element.get(), true, best.c_str(), true, PGMIO_PASSIVE_SERIAL)) {
      return out;
    }
    out.element->set_operation_mask(PGM_CHAIN_ELEMENT::OP_CONFIGURE | PGM_CHAIN_ELEMENT::OP_VERIFY);
    out.chain = {out.element.get()};
    PGMIO_JAM jam;
    if (jam.prepare(out.chain) && !jam.devices().empty()) out.data = jam.devices()[0].data;
    return out;
  }();
  return s;
}

void BM_StaplArrayEncoder(benchmark::State& state) {
  const auto& d = sample().data;
  if (d.empty()) return state.SkipWithError("no sample design");
  size_t out = 0;
  for (auto _ : state) out = pgmio_jam_compress(d.data(), d.size(), SVF_JAM_2).size();
  state.counters["bytes"] = static_cast<double>(d.size());
  state.counters["ratio"] = static_cast<double>(out) / static_cast<double>(d.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}
BENCHMARK(BM_StaplArrayEncoder)->Unit(benchmark::kMillisecond);

void BM_ZlibLevel1(benchmark::State& state) {
  const auto& d = sample().data;
  if (d.empty()) return state.SkipWithError("no sample design");
  std::vector<uint8_t> out(compressBound(d.size()));
  for (auto _ : state) {
    uLongf n = out.size();
    compress2(out.data(), &n, d.data(), d.size(), 1);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}
BENCHMARK(BM_ZlibLevel1)->Unit(benchmark::kMillisecond);

void BM_ComposeStapl(benchmark::State& state) {
  if (sample().chain.empty()) return state.SkipWithError("no sample design");
  const FIO_PATH out(gen_get_temp_path() + "/stapl_bench.jam");
  for (auto _ : state) {
    PGMIO_JAM jam;
    if (!jam.create_output_file(sample().chain, out)) return state.SkipWithError("STAPL failed");
  }
  FIO_FILE_SYSTEM::remove(out);
}
BENCHMARK(BM_ComposeStapl)->Unit(benchmark::kMillisecond);

void BM_ComposeSvf(benchmark::State& state) {
  if (sample().chain.empty()) return state.SkipWithError("no sample design");
  const FIO_PATH out(gen_get_temp_path() + "/stapl_bench.svf");
  for (auto _ : state) {
    PGMIO_SVF svf(0, true, 10000, PGMIO_SVF_3V3);
    if (!svf.create_output_file(sample().chain, "10 MHz", out)) return state.SkipWithError("SVF failed");
  }
  FIO_FILE_SYSTEM::remove(out);
}
BENCHMARK(BM_ComposeSvf)->Unit(benchmark::kMillisecond);

}  // namespace
