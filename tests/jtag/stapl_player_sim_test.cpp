// The STAPL programs confconv jtag writes, played on the simulated chain
// (confkit/jtag/pgmio_jtag_sim.h): PROGRAM then VERIFY pass for every device
// kind and for a mixed chain with a bypassed device; a chain whose device
// answers another IDCODE fails at the IDCODE check; one changed bit of the
// programming data makes VERIFY fail; confconv play runs them from the
// command line, on the simulated chain and through the remote_bitbang
// server.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "confkit/jtag/pgmio_jtag_port.h"
#include "confkit/jtag/pgmio_jtag_sim.h"
#include "confkit/jtag/pgmio_stapl_parse.h"
#include "confkit/jtag/pgmio_stapl_player.h"
#include "confkit/jtag/pgmio_stapl_text.h"
#include "confkit/platform/staplcc.h"
#include "stapl_corpus.h"
#include "test_support.h"

namespace {

std::string samples() { return std::string(CONFKIT_BINARY_DIR) + "/samples/bitstream/"; }

// A chain being played: the simulated devices and the engine on them.
struct BENCH {
  std::unique_ptr<PGMIO_JTAG_SIM_CHAIN> chain;
  std::unique_ptr<PGMIO_JTAG_SIM_CABLE> cable;
  std::unique_ptr<PGMIO_JTAG_ENGINE> engine;

  explicit BENCH(const std::vector<std::string>& positions) {
    std::string error;
    chain = PGMIO_JTAG_SIM_CHAIN::create(positions, error);
    EXPECT_TRUE(chain) << error;
    if (!chain) return;
    cable = std::make_unique<PGMIO_JTAG_SIM_CABLE>(*chain);
    engine = std::make_unique<PGMIO_JTAG_ENGINE>(*cable);
  }

  struct RESULT {
    PGMIO_STAPL_RUN run;
    std::vector<std::string> printed;
  };
  RESULT play(const PGMIO_STAPL_PROGRAM& program, const std::string& action,
              const std::vector<std::pair<std::string, std::string>>& defines = {}) {
    RESULT r;
    PGMIO_STAPL_PLAYER player(program, *engine);
    player.on_print([&r](const std::string& t) { r.printed.push_back(t); });
    for (const auto& [k, v] : defines) player.define(k, v);
    r.run = player.run(action);
    return r;
  }
};

bool has_action(const PGMIO_STAPL_PROGRAM& p, const std::string& name) {
  for (const PGMIO_STAPL_ACTION_DEF& a : p.actions) {
    if (a.name == name) return true;
  }
  return false;
}

struct StaplPlayerSim : ::testing::Test {
  ScratchDir dir;

  // confconv jtag's STAPL program for the positions (shell words).
  std::string make(const std::string& positions, const std::string& extra = "") {
    const PROGRAM_RESULT r = run_program(dir.path(), "confconv", "jtag " + positions + " -o out.jam" + extra);
    EXPECT_EQ(r.status, 0) << r.err;
    return read_text(dir.file("out.jam"));
  }
  static PGMIO_STAPL_PROGRAM parse(const std::string& text) {
    PGMIO_STAPL_PROGRAM p;
    std::string error;
    EXPECT_TRUE(pgmio_parse_stapl(text, p, error)) << error;
    return p;
  }
  std::string sample(const std::string& device) {
    const PROGRAM_RESULT s = run_program(dir.path(), "confconv", "sample --device " + device + " s_" + device);
    EXPECT_EQ(s.status, 0) << s.err;
    for (const std::string& n : directory_names(dir.path())) {
      if (n.rfind("s_" + device + ".", 0) == 0) return dir.file(n);
    }
    return "";
  }
};

// Every device with a file is programmed (a Dunnart configured and started).
void expect_programmed(const PGMIO_JTAG_SIM_CHAIN& chain, const std::string& what) {
  for (size_t k = 0; k < chain.size(); ++k) {
    const PGMIO_JTAG_SIM_DEVICE_STATE s = chain.device_state(k);
    if (s.kind == "bypass") continue;
    EXPECT_GT(s.programmed, 0u) << what << ": device " << k << " " << s.name;
    if (s.kind == "dunnart") {
      EXPECT_TRUE(s.started) << what << ": device " << k;
      EXPECT_GT(s.config_bits, 0u) << what;
    }
  }
}

TEST_F(StaplPlayerSim, ProgramThenVerifyPassesForEveryKindAndAMixedChain) {
  struct CASE {
    std::vector<std::string> positions;
  };
  const std::vector<CASE> cases = {
      {{samples() + "qd7128bt100.sof"}},
      {{samples() + "qd240t100.sof"}},
      {{samples() + "dn1020sf484.sof"}},
      {{sample("QD364AT44")}},
      {{sample("CDB")}},
      {{sample("CDC")}},
      {{samples() + "qd7128bt100.sof", "bypass:HY120F484", samples() + "qd240t100.sof", samples() + "dn1020sf484.sof"}},
  };
  for (const CASE& c : cases) {
    std::string words, what;
    for (const std::string& p : c.positions) {
      words += " '" + p + "'";
      what += " " + p.substr(p.rfind('/') + 1);
    }
    for (const char* extra : {"", " --uncompressed"}) {
      const PGMIO_STAPL_PROGRAM program = parse(make(words, extra));
      BENCH bench(c.positions);
      ASSERT_TRUE(bench.chain);
      const auto programmed = bench.play(program, "PROGRAM");
      ASSERT_TRUE(programmed.run.completed) << what << ": " << programmed.run.error;
      EXPECT_EQ(programmed.run.exit_code, 0) << what << extra << "\n" << ::testing::PrintToString(programmed.printed);
      expect_programmed(*bench.chain, what);
      if (has_action(program, "VERIFY")) {
        const auto verified = bench.play(program, "VERIFY");
        ASSERT_TRUE(verified.run.completed) << what << ": " << verified.run.error;
        EXPECT_EQ(verified.run.exit_code, 0) << what << "\n" << ::testing::PrintToString(verified.printed);
      }
    }
  }
}

TEST_F(StaplPlayerSim, AnotherIdcodeFailsAtTheIdcodeCheck) {
  const std::vector<std::string> positions = {samples() + "qd7128bt100.sof", "bypass:HY120F484",
                                              samples() + "qd240t100.sof"};
  const PGMIO_STAPL_PROGRAM program =
      parse(make("'" + positions[0] + "' " + positions[1] + " '" + positions[2] + "'"));
  for (size_t position : {0u, 2u}) {
    BENCH bench(positions);
    ASSERT_TRUE(bench.chain);
    bench.chain->set_idcode(position, 0x0BADC0DE);
    const auto r = bench.play(program, "PROGRAM");
    ASSERT_TRUE(r.run.completed) << r.run.error;
    EXPECT_EQ(r.run.exit_code, 6);
    EXPECT_EQ(r.printed, std::vector<std::string>{"IDCODE check failed"});
    for (size_t k = 0; k < bench.chain->size(); ++k) EXPECT_EQ(bench.chain->device_state(k).programmed, 0u) << k;
  }
}

// The text with one bit of the first data array named changed and its CRC
// line made to match again.
std::string with_changed_bit(std::string text, const std::string& array) {
  const size_t decl = text.find("BOOLEAN " + array + "[");
  EXPECT_NE(decl, std::string::npos) << array;
  if (decl == std::string::npos) return text;
  const size_t dollar = text.find("$", decl);
  const size_t end = text.find(';', dollar);
  // A digit half way through the data.
  size_t at = dollar + (end - dollar) / 2;
  while (!std::isxdigit(static_cast<unsigned char>(text[at]))) ++at;
  text[at] = "0123456789ABCDEF"[std::stoi(std::string(1, text[at]), nullptr, 16) ^ 1];
  const size_t crc = text.rfind("CRC ");
  char line[16];
  std::snprintf(line, sizeof line, "CRC %04X;\n", pgmio_stapl_text_crc(std::string_view(text).substr(0, crc)));
  return text.substr(0, crc) + line;
}

TEST_F(StaplPlayerSim, OneChangedDataBitFailsVerify) {
  struct CASE {
    std::string design, array;
  };
  const std::vector<CASE> cases = {
      {samples() + "qd7128bt100.sof", "A50"}, {samples() + "qd240t100.sof", "A99"}, {sample("QD364AT44"), "A21"},
      {sample("CDB"), "A53"},                 {sample("CDC"), "A62"},
  };
  for (const CASE& c : cases) {
    const std::string text = make("'" + c.design + "'", " --uncompressed");
    const PGMIO_STAPL_PROGRAM program = parse(text);
    const std::string changed_text = with_changed_bit(text, c.array);
    ASSERT_NE(changed_text, text);
    const PGMIO_STAPL_PROGRAM changed = parse(changed_text);
    ASSERT_EQ(changed.stored_crc, changed.computed_crc);
    BENCH bench({c.design});
    ASSERT_TRUE(bench.chain);
    ASSERT_EQ(bench.play(program, "PROGRAM").run.exit_code, 0) << c.design;
    const auto verify = bench.play(changed, "VERIFY");
    ASSERT_TRUE(verify.run.completed) << verify.run.error;
    EXPECT_EQ(verify.run.exit_code, 11) << c.design;
    // The original still verifies: the change, not the chain, fails it.
    EXPECT_EQ(bench.play(program, "VERIFY").run.exit_code, 0) << c.design;
  }
}

TEST_F(StaplPlayerSim, ConfconvPlayRunsTheProgramOnTheSimulatorAndThroughRemoteBitbang) {
  const std::string design = samples() + "qd7128bt100.sof";
  make("'" + design + "'");
  // The actions, without a chain.
  const PROGRAM_RESULT list = run_program(dir.path(), "confconv", "play out.jam");
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("  PROGRAM: DO_BLANK_CHECK (optional), DO_VERIFY (recommended), PR_PROGRAM\n"),
            std::string::npos)
      << list.out;
  // PROGRAM then VERIFY on one simulated chain, with the blank check and a trace.
  const PROGRAM_RESULT both = run_program(
      dir.path(), "confconv",
      "play out.jam --action PROGRAM --action=VERIFY --define DO_BLANK_CHECK=1 --sim '" + design + "' --trace t.txt");
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(both.out.rfind("Played PROGRAM, VERIFY of out.jam on the simulated chain (", 0), 0u) << both.out;
  const std::string trace = read_text(dir.file("t.txt"));
  // The first scan: the device's IDCODE instruction (0x059).
  EXPECT_EQ(trace.substr(0, trace.find('\n')).substr(trace.find(':')), ": IRSCAN 10 TDI (059) CAPTURED (001)");
  EXPECT_NE(trace.find(" TDO ("), std::string::npos);
  // VERIFY alone on a fresh (erased) chain fails with the program's code.
  const PROGRAM_RESULT fresh = run_program(dir.path(), "confconv", "play out.jam --action VERIFY --sim '" + design + "'");
  EXPECT_EQ(fresh.status, 11);
  EXPECT_EQ(fresh.out, "Device 1: verify failed\n");
  EXPECT_EQ(fresh.err, "confconv play: out.jam: action VERIFY ended with exit code 11\n");

  // The same through the remote_bitbang server on the same model.
  std::string out, err;
  const std::string port = dir.file("port");
  const std::string server = built_program("jtag_sim_server");
  const int status = run_command(
      "cd '" + dir.path() + "' && ('" + server + "' '" + design + "' --port-file '" + port +
          "' --report report.json & sim=$!; for i in $(seq 1 400); do [ -s '" + port +
          "' ] && break; sleep 0.05; done; '" + built_program("confconv") +
          "' play out.jam --action PROGRAM --action VERIFY --tck 1000000 --remote 127.0.0.1:$(cat '" + port + "'); s=$?; wait $sim; exit $s)",
      out, err);
  EXPECT_EQ(status, 0) << out << err;
  const std::string report = read_text(dir.file("report.json"));
  EXPECT_NE(report.find("\"kind\": \"word_flash\""), std::string::npos) << report;
  EXPECT_EQ(report.find("\"programmed\": 0,"), std::string::npos) << report;
}

// Every program the build's samples give, text and byte code compiled from
// it, runs its PROGRAM action to exit 0 on the chain of its design.
TEST_F(StaplPlayerSim, EveryGeneratedProgramPlaysAsTextAndAsByteCode) {
  const std::vector<STAPL_SAMPLE> generated = stapl_generated_files();
  ASSERT_GE(generated.size(), 20u);
  size_t n = 0;
  for (const STAPL_SAMPLE& s : generated) {
    const std::string design = s.name.substr(0, s.name.find(' '));
    write_text(dir.file("g.jam"), s.text);
    std::string report;
    ASSERT_EQ(jbc2_compile(dir.file("g.jam"), dir.file("g.jbc"), 0, 1, 0, report), 0) << s.name << report;
    for (const char* file : {"g.jam", "g.jbc"}) {
      PGMIO_STAPL_PROGRAM program;
      std::string error;
      ASSERT_TRUE(pgmio_stapl_load_program(dir.file(file), program, error)) << s.name << ": " << error;
      BENCH bench({design});
      ASSERT_TRUE(bench.chain);
      const auto r = bench.play(program, "PROGRAM");
      ASSERT_TRUE(r.run.completed) << s.name << " " << file << ": " << r.run.error;
      EXPECT_EQ(r.run.exit_code, 0) << s.name << " " << file << "\n" << ::testing::PrintToString(r.printed);
      expect_programmed(*bench.chain, s.name);
      ++n;
    }
  }
  EXPECT_EQ(n, 2 * generated.size());
}

// The key programming file (compressed byte code) and its STAPL text program
// the key into a family-6 device's model; another IDCODE stops them.
TEST_F(StaplPlayerSim, KeyProgrammingFilesProgramTheKey) {
  const std::string design = samples() + "hy215f484.sof";
  write_text(dir.file("k.key"), std::string(32, 'C') + "\n");
  const PROGRAM_RESULT made =
      run_program(dir.path(), "confconv", "keyfile '" + design + "' --key k.key -o k.kpf");
  ASSERT_EQ(made.status, 0) << made.err;
  for (const char* file : {"k.kpf", "k.kpf.jam"}) {
    PGMIO_STAPL_PROGRAM program;
    std::string error;
    ASSERT_TRUE(pgmio_stapl_load_program(dir.file(file), program, error)) << file << ": " << error;
    {
      BENCH bench({design});
      ASSERT_TRUE(bench.chain);
      const auto r = bench.play(program, "PROGRAM");
      ASSERT_TRUE(r.run.completed) << r.run.error;
      EXPECT_EQ(r.run.exit_code, 0) << file;
      EXPECT_EQ(r.printed, (std::vector<std::string>{"IDCODE verified", "Security key programming successful"}));
      const PGMIO_JTAG_SIM_DEVICE_STATE state = bench.chain->device_state(0);
      EXPECT_EQ(state.key_bits, 128u);
      EXPECT_EQ(state.key_checksum, 16u * 0xCC);
      EXPECT_TRUE(state.key_secure);
    }
    BENCH other({design});
    ASSERT_TRUE(other.chain);
    other.chain->set_idcode(0, 0x0BADC0DE);
    const auto r = other.play(program, "PROGRAM");
    EXPECT_EQ(r.run.exit_code, 10) << file;
    EXPECT_EQ(r.printed, std::vector<std::string>{"Error: Incorrect IDCODE"});
    EXPECT_EQ(other.chain->device_state(0).key_bits, 0u);
  }
}

}  // namespace
