// OpenOCD plays confconv jtag's programs against the JTAG simulator of
// tests/jtag/sim (one TAP per device, with the programming registers of its
// kind, driven over remote_bitbang): program then verify passes for every
// device kind and for a chain mixing kinds with a bypassed device; a chain
// whose device answers another IDCODE fails at the IDCODE check; a program
// whose programming data has one bit changed fails at verify.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

std::string samples() { return std::string(CONFKIT_BINARY_DIR) + "/samples/bitstream/"; }
std::string sim_dir() { return std::string(CONFKIT_SOURCE_DIR) + "/tests/jtag/sim"; }

bool have_tools() {
  std::string out, err;
  return (run_command("openocd --version", out, err) == 0 || err.find("Open On-Chip Debugger") != std::string::npos) &&
         run_command("python3 --version", out, err) == 0;
}

struct PLAYED {
  std::vector<std::string> complaints;  // error lines of the play itself
  std::string output;
};

struct SvfSimulator : ::testing::Test {
  ScratchDir dir;
  void SetUp() override {
    if (!have_tools()) GTEST_SKIP() << "openocd or python3 is not installed";
  }
  // Writes the program (at 1 kHz, so every delay is a few clocks) and the model of the chain.
  void make(const std::string& chain, const std::string& svf = "out.svf") {
    const PROGRAM_RESULT r = run_program(dir.path(), "confconv", "jtag " + chain + " --frequency 1kHz -o " + svf);
    ASSERT_EQ(r.status, 0) << r.err;
    const PROGRAM_RESULT m = run_program(dir.path(), "jtag_chain_model", chain);
    ASSERT_EQ(m.status, 0) << m.err;
    write_text(dir.file("model.json"), m.out);
  }
  PLAYED play(const std::string& svf, size_t n_taps, const std::string& sim_options = "") {
    PLAYED p;
    std::string err;
    run_command("bash '" + sim_dir() + "/play.sh' '" + dir.file("model.json") + "' '" + dir.file(svf) + "' " +
                    std::to_string(n_taps) + " " + sim_options,
                p.output, err);
    p.output += err;
    std::istringstream lines(p.output);
    std::string line;
    bool playing = false;
    while (std::getline(lines, line)) {
      if (line.find("svf processing file") != std::string::npos) playing = true;
      // The remote_bitbang adapter has no speed to set: FREQUENCY says so.
      if (!playing || line.find("Translation from khz to adapter speed") != std::string::npos) continue;
      if (line.rfind("Error", 0) == 0) p.complaints.push_back(line);
    }
    if (!playing) p.complaints.push_back("not played");
    return p;
  }
  // The line number (from 1) of the first line at or after from_text that holds text.
  size_t line_of(const std::string& svf, const std::string& text, const std::string& from_text = "") {
    const std::string t = read_text(dir.file(svf));
    size_t at = from_text.empty() ? 0 : t.find(from_text);
    at = t.find(text, at == std::string::npos ? 0 : at);
    if (at == std::string::npos) return 0;
    size_t n = 1;
    for (size_t i = 0; i < at; ++i) n += t[i] == '\n';
    return n;
  }
};

TEST_F(SvfSimulator, ProgramThenVerifyPassesForEveryKind) {
  // Quenda R/Bilby has no sample of the build: one is written here. (CD and
  // Linden share the word-line flash steps; their memories are megabits,
  // which take minutes over remote_bitbang, so OpenOCD only parses theirs.)
  const PROGRAM_RESULT s = run_program(dir.path(), "confconv", "sample --device QD364AT44 quenda.sof");
  ASSERT_EQ(s.status, 0) << s.err;
  for (const std::string& design : {samples() + "qd7128bt100.sof", samples() + "qd240t100.sof",
                                   samples() + "dn1020sf484.sof", dir.file("quenda.sof")}) {
    make("'" + design + "'");
    const PLAYED p = play("out.svf", 1);
    EXPECT_EQ(p.complaints, std::vector<std::string>{}) << design << "\n" << p.output.substr(0, 3000);
    EXPECT_NE(p.output.find("simulator report"), std::string::npos) << design;
  }
}

TEST_F(SvfSimulator, ProgramThenVerifyPassesForAMixedChainWithABypassedDevice) {
  make("'" + samples() + "qd7128bt100.sof' bypass:HY120F484 '" + samples() + "qd240t100.sof' '" + samples() +
       "dn1020sf484.sof'");
  const PLAYED p = play("out.svf", 4);
  EXPECT_EQ(p.complaints, std::vector<std::string>{}) << p.output.substr(0, 3000);
  // Every device with a file was programmed: the Dunnart got its whole
  // configuration and was started.
  EXPECT_NE(p.output.find("\"kind\": \"dunnart\", \"started\": true, \"programmed\": 1"), std::string::npos)
      << p.output;
  EXPECT_EQ(p.output.find("\"kind\": \"word_flash\", \"started\": false, \"programmed\": 0"), std::string::npos);
  EXPECT_EQ(p.output.find("\"kind\": \"numbat\", \"started\": false, \"programmed\": 0"), std::string::npos);
}

TEST_F(SvfSimulator, NumbatDevicesOfDifferentSizesAreProgrammedTogether) {
  const PROGRAM_RESULT s = run_program(dir.path(), "confconv", "sample --device QD570F256 q570.sof");
  ASSERT_EQ(s.status, 0) << s.err;
  make("'" + samples() + "qd240t100.sof' bypass:CDB '" + dir.file("q570.sof") + "'");
  const std::string t = read_text(dir.file("out.svf"));
  // Words of both devices in one scan (16 + 1 bypass bit + 16), and after the
  // smaller one is done the larger one's alone (16 + 1 + 1).
  EXPECT_NE(t.find("SDR 33 TDI ("), std::string::npos);
  EXPECT_NE(t.find("SDR 18 TDI ("), std::string::npos);
  const PLAYED p = play("out.svf", 3);
  EXPECT_EQ(p.complaints, std::vector<std::string>{}) << p.output.substr(0, 3000);
  EXPECT_NE(p.output.find("\"name\": \"QD240T100\", \"kind\": \"numbat\", \"started\": false, \"programmed\": 869"),
            std::string::npos)
      << p.output;
}

TEST_F(SvfSimulator, SerialFlashIsProgrammedThroughItsLoader) {
  // The design into a 4-megabit serial flash behind the FT2020C's loader.
  const PROGRAM_RESULT jic = run_program(dir.path(), "confconv",
                                         "convert '" + std::string(CONFKIT_BINARY_DIR) +
                                             "/samples/design.sof' -o loader.jic --device CDS4 --flash-loader FT2020CF484");
  ASSERT_EQ(jic.status, 0) << jic.err;
  // Programming only (reading back every page takes minutes over
  // remote_bitbang), pages of ones left out: the simulator's report says
  // whether the flash holds the file's data.
  write_text(dir.file("chain.cdf"), "JedecChain;\n\tFileRevision(JESD32A);\n\tDefaultMfr(7F);\n"
                                    "\tP ActionCode(Cfg)\n\t\tDevice PartName(FT2020CF484) File(\"loader.jic\") "
                                    "MfrSpec(OpMask(1));\nChainEnd;\n");
  write_text(dir.file("skip.ini"), "pgm_skip_all_ones_sfl_block=on\n");
  const PROGRAM_RESULT r = run_program(dir.path(), "confconv", "jtag chain.cdf --frequency 1kHz -o out.svf",
                                       "OSTREL_INI=" + dir.file("skip.ini"));
  ASSERT_EQ(r.status, 0) << r.err;
  const PROGRAM_RESULT m = run_program(dir.path(), "jtag_chain_model", "loader.jic");
  ASSERT_EQ(m.status, 0) << m.err;
  write_text(dir.file("model.json"), m.out);
  const size_t at = m.out.find("\"flash_crc32\": ");
  ASSERT_NE(at, std::string::npos);
  const std::string crc = m.out.substr(at + 15, m.out.find('}', at) - at - 15);
  const PLAYED p = play("out.svf", 1);
  EXPECT_EQ(p.complaints, std::vector<std::string>{}) << p.output.substr(0, 3000);
  EXPECT_NE(p.output.find("\"kind\": \"sfl\", \"started\": true"), std::string::npos) << p.output;
  EXPECT_NE(p.output.find("\"flash_crc32\": " + crc + ","), std::string::npos) << crc << "\n" << p.output;
}

TEST_F(SvfSimulator, ProcessorMemoryIsWrittenThroughConfigurationDma) {
  make("'" + std::string(CONFKIT_BINARY_DIR) + "/samples/processor.sof'");
  const std::string model = read_text(dir.file("model.json"));
  const size_t at = model.find("\"memory_crc32\": ");
  ASSERT_NE(at, std::string::npos) << model;
  const std::string crc = model.substr(at + 16, model.find('}', at) - at - 16);
  const PLAYED p = play("out.svf", 1);
  EXPECT_EQ(p.complaints, std::vector<std::string>{}) << p.output.substr(0, 3000);
  EXPECT_NE(p.output.find("\"memory_crc32\": " + crc + "}"), std::string::npos) << crc << "\n" << p.output;
}

TEST_F(SvfSimulator, AnotherIdcodeFailsAtTheIdcodeCheck) {
  make("'" + samples() + "qd7128bt100.sof'");
  const PLAYED p = play("out.svf", 1, "--idcode-of 0=0x020290FF");
  const size_t idcode_line = line_of("out.svf", "SDR 32 TDI (00000000) TDO (020280FF)");
  ASSERT_NE(idcode_line, 0u);
  ASSERT_FALSE(p.complaints.empty()) << p.output;
  EXPECT_EQ(p.complaints[0], "Error: tdo check error at line " + std::to_string(idcode_line));
}

TEST_F(SvfSimulator, OneChangedDataBitFailsAtVerify) {
  // Quenda R/Bilby: the margin reads of the verify see the changed bit.
  const PROGRAM_RESULT s = run_program(dir.path(), "confconv", "sample --device QD364AT44 quenda.sof");
  ASSERT_EQ(s.status, 0) << s.err;
  for (const std::string& design : {samples() + "qd7128bt100.sof", samples() + "qd240t100.sof", dir.file("quenda.sof")}) {
    make("'" + design + "'");
    // Change the lowest bit of the first data word programmed.
    std::string t = read_text(dir.file("out.svf"));
    const size_t program = t.find("!PROGRAM");
    ASSERT_NE(program, std::string::npos);
    const std::string data_scan = design.find("qd240t100") != std::string::npos ? "SDR 16 TDI ("
                                  : design.find("quenda") != std::string::npos  ? "SDR 256 TDI ("
                                                                                 : "SDR 320 TDI (";
    const size_t scan = t.find(data_scan, program);
    ASSERT_NE(scan, std::string::npos);
    const size_t close = t.find(')', scan);
    const char digit = t[close - 1];
    t[close - 1] = "0123456789ABCDEF"[(std::stoi(std::string(1, digit), nullptr, 16) ^ 1)];
    write_bytes(dir.file("changed.svf"), std::vector<uint8_t>(t.begin(), t.end()));
    const PLAYED p = play("changed.svf", 1);
    ASSERT_FALSE(p.complaints.empty()) << design;
    const size_t verify_line =
        line_of("changed.svf", design.find("quenda") != std::string::npos ? "!verify device" : "!VERIFY");
    ASSERT_NE(verify_line, 0u) << design;
    const std::string prefix = "Error: tdo check error at line ";
    ASSERT_EQ(p.complaints[0].rfind(prefix, 0), 0u) << p.complaints[0];
    EXPECT_GT(std::stoul(p.complaints[0].substr(prefix.size())), verify_line) << design;
  }
}

}  // namespace
