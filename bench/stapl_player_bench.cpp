// The STAPL player on the largest sample design of the build: its STAPL
// program's CONFIGURE action played on the simulated chain of the design,
// in TCK cycles (bits shifted and clocked) per second, against the chain's
// maximum TCK frequency. Goal: at least 10 times that frequency, so the
// player is never what limits a real adapter. The program is composed and
// parsed once, outside the timing; each run starts on a fresh chain. A second
// benchmark times the player without the chain model.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "confkit/devices/pgm_chain_element.h"
#include "confkit/jtag/pgmio_jam.h"
#include "confkit/jtag/pgmio_jtag_port.h"
#include "confkit/jtag/pgmio_jtag_sim.h"
#include "confkit/jtag/pgmio_stapl_parse.h"
#include "confkit/jtag/pgmio_stapl_player.h"
#include "confkit/jtag/pgmio_svf.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"

namespace {

struct SAMPLE {
  std::string design;
  PGMIO_STAPL_PROGRAM program;
  uint32_t max_tck_hz = 0;
  bool ok = false;
};

const SAMPLE& sample() {
  static SAMPLE s = [] {
    SAMPLE out;
    const std::string dir = gen_get_module_dir() + "/../samples/bitstream";
    long best_size = -1;
    for (const char* n : {"hy2180f1508.sof", "ft2080ef780.sof", "dn1080f780.sof", "crg25f672.sof", "sxta4f672.sof"}) {
      FILE* f = std::fopen((dir + "/" + n).c_str(), "rb");
      if (f == nullptr) continue;
      std::fseek(f, 0, SEEK_END);
      const long size = std::ftell(f);
      std::fclose(f);
      if (size > best_size) best_size = size, out.design = dir + "/" + n;
    }
    auto element = std::make_unique<PGM_CHAIN_ELEMENT>();
    if (out.design.empty() ||
        !PGM_CHAIN_ELEMENT::create_chain_element(element.get(), true, out.design.c_str(), true, PGMIO_PASSIVE_SERIAL)) {
      return out;
    }
    element->set_operation_mask(PGM_CHAIN_ELEMENT::OP_CONFIGURE);
    std::vector<PGM_CHAIN_ELEMENT*> chain = {element.get()};
    out.max_tck_hz = pgmio_get_max_tck_frequency(&chain, nullptr);
    const std::string jam = gen_get_temp_path() + "/stapl_player_bench.jam";
    PGMIO_JAM composer;
    std::string error;
    if (composer.create_output_file(chain, FIO_PATH(jam))) {
      std::string text;
      FIO_OPEN_ERROR open_error;
      out.ok = fio_read_input_file(FIO_PATH(jam), 1ull << 30, text, open_error) &&
               pgmio_parse_stapl(text, out.program, error);
    }
    std::remove(jam.c_str());
    return out;
  }();
  return s;
}

void BM_StaplPlayConfigure(benchmark::State& state) {
  const SAMPLE& s = sample();
  if (!s.ok) {
    state.SkipWithError("no sample program");
    return;
  }
  uint64_t cycles = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string error;
    std::unique_ptr<PGMIO_JTAG_SIM_CHAIN> chain = PGMIO_JTAG_SIM_CHAIN::create({s.design}, error);
    PGMIO_JTAG_SIM_CABLE cable(*chain);
    PGMIO_JTAG_ENGINE engine(cable);
    PGMIO_STAPL_PLAYER player(s.program, engine);
    state.ResumeTiming();
    const PGMIO_STAPL_RUN run = player.run("CONFIGURE");
    if (!run.completed || run.exit_code != 0) state.SkipWithError("CONFIGURE failed");
    cycles += engine.cycles();
  }
  state.counters["tck_cycles_per_s"] = benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
  state.counters["max_tck_hz"] = s.max_tck_hz;
}
BENCHMARK(BM_StaplPlayConfigure)->Unit(benchmark::kMillisecond);

// The player alone: the TDO bits the chain gave in one run on the model are
// given back in the same order, and nothing else is done with a cycle. What
// is timed is the interpreter and the engine, the part that would sit in
// front of a real adapter.
struct REPLAY_CABLE : PGMIO_JTAG_CABLE {
  std::vector<bool> tdo_bits;
  size_t next = 0;
  bool recording = false;
  PGMIO_JTAG_SIM_CABLE* inner = nullptr;

  void move(const std::vector<bool>& tms) override {
    if (recording) inner->move(tms);
  }
  void shift(const PGMIO_JTAG_BITS& tdi, size_t first, size_t n, bool last_tms, PGMIO_JTAG_BITS* tdo,
             size_t tdo_first) override {
    if (recording) {
      inner->shift(tdi, first, n, last_tms, tdo, tdo_first);
      if (tdo) {
        for (size_t i = 0; i < n; ++i) tdo_bits.push_back(tdo->get(tdo_first + i));
      }
    } else if (tdo) {
      for (size_t i = 0; i < n; ++i) tdo->set(tdo_first + i, next < tdo_bits.size() && tdo_bits[next++]);
    }
  }
  void trst() override {}
  void delay_usec(uint64_t) override {}
  bool flush() override { return true; }
  std::string error() const override { return {}; }
};

void BM_StaplPlayConfigureWithoutTheModel(benchmark::State& state) {
  const SAMPLE& s = sample();
  if (!s.ok) {
    state.SkipWithError("no sample program");
    return;
  }
  std::string error;
  std::unique_ptr<PGMIO_JTAG_SIM_CHAIN> chain = PGMIO_JTAG_SIM_CHAIN::create({s.design}, error);
  PGMIO_JTAG_SIM_CABLE sim(*chain);
  REPLAY_CABLE cable;
  cable.inner = &sim;
  cable.recording = true;
  {
    PGMIO_JTAG_ENGINE engine(cable);
    PGMIO_STAPL_PLAYER player(s.program, engine);
    player.run("CONFIGURE");
  }
  cable.recording = false;
  uint64_t cycles = 0;
  for (auto _ : state) {
    cable.next = 0;
    PGMIO_JTAG_ENGINE engine(cable);
    PGMIO_STAPL_PLAYER player(s.program, engine);
    const PGMIO_STAPL_RUN run = player.run("CONFIGURE");
    if (!run.completed || run.exit_code != 0) state.SkipWithError("CONFIGURE failed");
    cycles += engine.cycles();
  }
  state.counters["tck_cycles_per_s"] = benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
  state.counters["max_tck_hz"] = s.max_tck_hz;
}
BENCHMARK(BM_StaplPlayConfigureWithoutTheModel)->Unit(benchmark::kMillisecond);

}  // namespace
