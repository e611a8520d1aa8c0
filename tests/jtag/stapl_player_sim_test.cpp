// The STAPL programs confconv jtag writes, played on the simulated chain
// (confkit/jtag/pgmio_jtag_sim.h), as text and as byte code: PROGRAM then
// VERIFY pass for every device kind and for a mixed chain with a bypassed
// device; a chain whose device
// answers another IDCODE fails at the IDCODE check; one changed bit of the
// programming data makes VERIFY fail; confconv play runs them from the
// command line, on the simulated chain and through the remote_bitbang
// server.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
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
    // The text, compressed and plain, and the byte code confconv jtag writes.
    for (const char* output : {"out.jam", "out.jam --uncompressed", "out.jbc"}) {
      const std::string extra = output;
      const PROGRAM_RESULT made = run_program(dir.path(), "confconv", "jtag" + words + " -o " + extra);
      ASSERT_EQ(made.status, 0) << made.err;
      PGMIO_STAPL_PROGRAM program;
      std::string error;
      ASSERT_TRUE(pgmio_stapl_load_program(dir.file(extra.substr(0, 7)), program, error)) << what << extra << error;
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

TEST_F(StaplPlayerSim, ConfconvPlayRefusalsNameTheirCause) {
  const std::string design = samples() + "qd240t100.sof";
  make("'" + design + "'");
  std::string report;
  ASSERT_EQ(jbc2_compile(dir.file("out.jam"), dir.file("out.jbc"), 0, 0, 0, report), 0) << report;
  std::vector<uint8_t> damaged = read_bytes(dir.file("out.jbc"));
  damaged[damaged.size() / 2] ^= 0x10;
  write_bytes(dir.file("damaged.jbc"), damaged);
  struct CASE {
    std::string args;
    int status;
    std::string err;  // the start of standard error
  };
  const std::string sim = " --sim '" + design + "'";
  const std::vector<CASE> cases = {
      {"", 2, "confconv play: missing input: FILE.jam|FILE.jbc"},
      {"out.jam --action PROGRAM", 2, "confconv play: give the chain: one of --sim CHAIN.cdf|DEVICE,... and --remote HOST:PORT"},
      {"out.jam --action PROGRAM" + sim + " --remote 127.0.0.1:9", 2, "confconv play: give the chain"},
      {"out.jam --action PROGRAM" + sim + " --define DO_VERIFY", 2, "confconv play: --define DO_VERIFY: expected NAME=VALUE"},
      {"missing.jam", 1, "confconv play: missing.jam: cannot read the file: No such file or directory"},
      {"out.jam --action NOPE" + sim, 1,
       "confconv play: out.jam: no action NOPE (the program has PROGRAM, VERIFY, BLANKCHECK, ERASE, READ_IDCODE, READ_USERCODE)"},
      {"out.jam --action PROGRAM --sim bypass:NO_SUCH_DEVICE", 1, "confconv play: --sim bypass:NO_SUCH_DEVICE: "},
      {"out.jam --action PROGRAM --remote 127.0.0.1:1", 1, "confconv play: cannot connect to 127.0.0.1:1: Connection refused"},
      {"out.jam --action PROGRAM --remote nowhere", 1, "confconv play: 'nowhere' is not HOST:PORT with a port from 1 to 65535"},
      {"damaged.jbc", 1, "confconv play: damaged.jbc: byte-code CRC mismatch: stored "},
      {"out.jam --action PROGRAM" + sim + " --trace out.jam", 1, "confconv play: cannot write 'out.jam': "},
  };
  for (const CASE& c : cases) {
    const PROGRAM_RESULT r = run_program(dir.path(), "confconv", "play " + c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.args << "\n" << r.err;
  }
  // The byte code itself plays.
  const PROGRAM_RESULT r = run_program(dir.path(), "confconv", "play out.jbc --action PROGRAM" + sim);
  EXPECT_EQ(r.status, 0) << r.err;
  // A refused trace left the program as it was.
  PGMIO_STAPL_PROGRAM program;
  std::string error;
  EXPECT_TRUE(pgmio_stapl_load_program(dir.file("out.jam"), program, error)) << error;
}

// One scan of an SVF program or of a player's trace: kind, length, TDI and,
// where it compares, the mask (hexadecimal without leading zeros).
struct SCAN {
  char kind;
  unsigned long length;
  std::string tdi;
  bool compares;
  std::string mask;
  bool operator==(const SCAN&) const = default;
};

std::string significant(std::string hex) {
  std::string out;
  for (char c : hex) {
    if (std::isxdigit(static_cast<unsigned char>(c))) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  const size_t first = out.find_first_not_of('0');
  return first == std::string::npos ? "" : out.substr(first);
}

// The SIR and SDR statements of an SVF text, read on their own: comments
// from "!" to the end of the line, statements up to ";", MASK kept for the
// next scans of its kind and length.
std::vector<SCAN> svf_scans(const std::string& text) {
  std::string plain;
  bool comment = false;
  for (char c : text) {
    if (c == '!') comment = true;
    if (c == '\n') comment = false;
    if (!comment) plain += c;
  }
  std::vector<SCAN> out;
  std::map<char, std::pair<unsigned long, std::string>> mask;
  std::istringstream statements(plain);
  for (std::string st; std::getline(statements, st, ';');) {
    std::istringstream words(st);
    std::string word;
    words >> word;
    if (word != "SIR" && word != "SDR") continue;
    SCAN scan{word[1], 0, "", false, ""};
    words >> scan.length;
    std::map<std::string, std::string> fields;
    for (std::string key; words >> key;) {
      std::string value;
      std::getline(words, value, ')');
      fields[key] = significant(value);
    }
    if (fields.count("MASK")) mask[scan.kind] = {scan.length, fields["MASK"]};
    scan.tdi = fields["TDI"];
    scan.compares = fields.count("TDO") > 0;
    if (scan.compares && mask.count(scan.kind) && mask[scan.kind].first == scan.length) scan.mask = mask[scan.kind].second;
    out.push_back(scan);
  }
  return out;
}

TEST_F(StaplPlayerSim, ProgramScansEqualTheSvfProgramsScans) {
  const std::vector<std::vector<std::string>> chains = {
      {samples() + "qd7128bt100.sof"},
      {samples() + "qd240t100.sof"},
      {samples() + "dn1020sf484.sof"},
      {samples() + "qd7128bt100.sof", "bypass:HY120F484", samples() + "qd240t100.sof", samples() + "dn1020sf484.sof"},
  };
  for (const std::vector<std::string>& positions : chains) {
    std::string words;
    for (const std::string& p : positions) words += " '" + p + "'";
    const PROGRAM_RESULT svf = run_program(dir.path(), "confconv", "jtag" + words + " -o out.svf");
    ASSERT_EQ(svf.status, 0) << svf.err;
    const std::vector<SCAN> expected = svf_scans(read_text(dir.file("out.svf")));
    const PGMIO_STAPL_PROGRAM program = parse(make(words));
    BENCH bench(positions);
    ASSERT_TRUE(bench.chain);
    std::vector<SCAN> played;
    PGMIO_STAPL_PLAYER player(program, *bench.engine);
    player.on_scan([&played](const PGMIO_STAPL_SCAN_TRACE& t) {
      played.push_back({t.ir ? 'I' : 'D', static_cast<unsigned long>(t.length), significant(t.tdi), !t.expected.empty(),
                        significant(t.mask)});
    });
    const PGMIO_STAPL_RUN run = player.run("PROGRAM");
    ASSERT_TRUE(run.completed && run.exit_code == 0) << words << ": " << run.error;
    ASSERT_EQ(played.size(), expected.size()) << words;
    for (size_t i = 0; i < played.size(); ++i) {
      SCAN a = played[i], b = expected[i];
      // Masks are compared where both compare.
      if (!(a.compares && b.compares)) a.mask = b.mask = "";
      a.compares = b.compares = false;
      ASSERT_EQ(a, b) << words << ": scan " << i << " of " << played.size();
    }
  }
}

}  // namespace
