// OpenOCD plays confconv jtag's programs against the JTAG simulator
// (confkit/jtag/pgmio_jtag_sim.h: one TAP per device, with the programming
// registers of its kind, served over remote_bitbang by tests/jtag/sim's
// jtag_sim_server): program then verify passes for every device kind and for
// a chain mixing kinds with a bypassed device; a chain whose device answers
// another IDCODE fails at the IDCODE check; a program whose programming data
// has one bit changed fails at verify.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "confkit/platform/cfgcipher.h"
#include "test_support.h"

namespace {

std::string samples() { return std::string(CONFKIT_BINARY_DIR) + "/samples/bitstream/"; }
std::string sim_dir() { return std::string(CONFKIT_SOURCE_DIR) + "/tests/jtag/sim"; }

struct PLAYED {
  std::vector<std::string> complaints;  // error lines of the play itself
  std::string output;
};

struct SvfSimulator : ::testing::Test {
  ScratchDir dir;
  std::string chain;  // the chain positions as shell words
  void SetUp() override {
    if (!have_openocd()) GTEST_SKIP() << "openocd is not installed";
  }
  // Writes the program (at 1 kHz, so every delay is a few clocks) for the
  // chain, whose positions the simulator then models.
  void make(const std::string& positions, const std::string& svf = "out.svf", const std::string& env = "") {
    chain = positions;
    const PROGRAM_RESULT r =
        run_program(dir.path(), "confconv", "jtag " + positions + " --frequency 1kHz -o " + svf, env);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  PLAYED play(const std::string& svf, size_t n_taps, const std::string& sim_options = "") {
    PLAYED p;
    std::string err;
    run_command("cd '" + dir.path() + "' && bash '" + sim_dir() + "/play.sh' '" + built_program("jtag_sim_server") +
                    "' '" + dir.file(svf) + "' " + std::to_string(n_taps) + " " + chain + " " + sim_options,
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
  // The simulator's report (in output) gives this number for the field.
  static bool reports(const std::string& output, const std::string& field, const std::string& value) {
    const std::string text = "\"" + field + "\": " + value;
    const size_t at = output.find(text);
    return at != std::string::npos && at + text.size() < output.size() &&
           (output[at + text.size()] == ',' || output[at + text.size()] == '}');
  }
  // The number the chain model (jtag_chain_model) gives a field of the design.
  std::string model_number(const std::string& design, const std::string& field) {
    const PROGRAM_RESULT m = run_program(dir.path(), "jtag_chain_model", "'" + design + "'");
    EXPECT_EQ(m.status, 0) << m.err;
    const size_t at = m.out.find("\"" + field + "\": ");
    if (at == std::string::npos) return "";
    const size_t from = at + field.size() + 4;
    return m.out.substr(from, m.out.find_first_not_of("0123456789", from) - from);
  }
  // A sample design of the device written here; its file name.
  std::string sample(const std::string& device) {
    const PROGRAM_RESULT s = run_program(dir.path(), "confconv", "sample --device " + device + " s_" + device);
    EXPECT_EQ(s.status, 0) << s.err;
    for (const std::string& n : directory_names(dir.path())) {
      if (n.rfind("s_" + device + ".", 0) == 0) return dir.file(n);
    }
    return "";
  }
};

TEST_F(SvfSimulator, ProgramThenVerifyPassesForEveryKind) {
  // Quenda R/Bilby, CD and Linden have no sample of the build: theirs are
  // written here. Linden is played with both erase methods.
  struct CASE {
    std::string design, settings;
  };
  const CASE cases[] = {
      {samples() + "qd7128bt100.sof", ""},  {samples() + "qd240t100.sof", ""}, {samples() + "dn1020sf484.sof", ""},
      {sample("QD364AT44"), ""},            {sample("CDB"), ""},               {sample("CDC"), ""},
      {sample("CDC"), "SVF_EPV_USE_MDBEI=on\n"},
  };
  for (const CASE& c : cases) {
    write_text(dir.file("settings.ini"), c.settings);
    make("'" + c.design + "'", "out.svf", "OSTREL_INI=" + dir.file("settings.ini"));
    const PLAYED p = play("out.svf", 1);
    EXPECT_EQ(p.complaints, std::vector<std::string>{}) << c.design << "\n" << p.output.substr(0, 3000);
    EXPECT_NE(p.output.find("simulator report"), std::string::npos) << c.design;
    EXPECT_EQ(p.output.find("\"programmed\": 0,"), std::string::npos) << c.design << "\n" << p.output;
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
  // The design into a 4-megabit serial flash behind the FT2020C's loader,
  // programmed with pages of ones left out and then without: the simulator's
  // report says whether the flash holds the file's data.
  const PROGRAM_RESULT jic = run_program(dir.path(), "confconv",
                                         "convert '" + std::string(CONFKIT_BINARY_DIR) +
                                             "/samples/design.sof' -o loader.jic --device CDS4 --flash-loader FT2020CF484");
  ASSERT_EQ(jic.status, 0) << jic.err;
  const std::string crc = model_number(dir.file("loader.jic"), "flash_crc32");
  ASSERT_FALSE(crc.empty());
  for (const std::string settings : {"pgm_skip_all_ones_sfl_block=on\n", ""}) {
    write_text(dir.file("skip.ini"), settings);
    make("loader.jic", "out.svf", "OSTREL_INI=" + dir.file("skip.ini"));
    const PLAYED p = play("out.svf", 1);
    EXPECT_EQ(p.complaints, std::vector<std::string>{}) << p.output.substr(0, 3000);
    EXPECT_NE(p.output.find("\"kind\": \"sfl\", \"started\": true"), std::string::npos) << p.output;
    EXPECT_TRUE(reports(p.output, "flash_crc32", crc)) << settings << crc << "\n" << p.output;
  }
}

TEST_F(SvfSimulator, ProcessorMemoryIsWrittenThroughConfigurationDma) {
  const std::string design = std::string(CONFKIT_BINARY_DIR) + "/samples/processor.sof";
  make("'" + design + "'");
  const std::string crc = model_number(design, "memory_crc32");
  ASSERT_FALSE(crc.empty());
  const PLAYED p = play("out.svf", 1);
  EXPECT_EQ(p.complaints, std::vector<std::string>{}) << p.output.substr(0, 3000);
  EXPECT_TRUE(reports(p.output, "memory_crc32", crc)) << crc << "\n" << p.output;
}

TEST_F(SvfSimulator, AnotherIdcodeFailsAtTheIdcodeCheck) {
  make("'" + samples() + "qd7128bt100.sof'");
  const PLAYED p = play("out.svf", 1, "--idcode-of 0=0x020290FF");
  const size_t idcode_line = line_of("out.svf", "SDR 32 TDI (00000000) TDO (020280FF)");
  ASSERT_NE(idcode_line, 0u);
  ASSERT_FALSE(p.complaints.empty()) << p.output;
  EXPECT_EQ(p.complaints[0], "Error: tdo check error at line " + std::to_string(idcode_line));
}

TEST_F(SvfSimulator, KeyProgrammingProgramPlaysAgainstTheKeyRegisters) {
  // The SVF of a key programming file for an HY2230F1508 (die 29), line by
  // line; each case leaves out or changes one line and fails at its check.
  const uint32_t n = CFGCIPHER().key_bytes() * 8;
  std::string key;
  uint32_t sum = 0;
  for (uint32_t b = 0; b < n / 8; ++b) {
    const uint32_t byte = (b * 37 + 11) & 0xFF;  // key byte b; the last byte is written first
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", byte);
    key = digits + key;
    sum += byte;
  }
  char checksum[9];
  std::snprintf(checksum, sizeof checksum, "%08X", sum);
  const std::string fuses = std::string(35, '0') + "1";
  const std::vector<std::string> lines = {
      "!NOTE \"KEY\" \"" + key + "\";", std::string("!NOTE \"CHECKSUM\" \"") + checksum + "\";",
      "FREQUENCY 10000.00 HZ;", "ENDDR IDLE;", "ENDIR IDLE;", "STATE RESET;", "STATE IDLE;",
      "SDR 32 TDI (FFFFFFFF) TDO (0201D0FF) MASK (0FFFFFFF);",
      "SIR 10 TDI (001);", "RUNTEST 1 TCK;", "SIR 10 TDI (00D);", "RUNTEST 1 TCK;", "SIR 10 TDI (010);",
      "RUNTEST 1 TCK;", "SDR 144 TDI (" + fuses + ");", "RUNTEST 256 TCK;", "STATE RESET;", "STATE IDLE;",
      "SIR 10 TDI (310);", "RUNTEST 1 TCK;", "SDR " + std::to_string(n) + " TDI (" + key + ");", "RUNTEST 256 TCK;",
      "SIR 10 TDI (001);", "RUNTEST 1 TCK;", "SIR 10 TDI (013);", "SDR 4 TDI (0) TDO (8) MASK (8);",
      "SIR 10 TDI (0E5);", "RUNTEST IDLE 1 TCK ENDSTATE IDLE;",
      "SIR 10 TDI (001);", "RUNTEST 1 TCK;", "SIR 10 TDI (013);", "SDR 4 TDI (0) TDO (C) MASK (C);",
  };
  struct CASE {
    const char* what;
    std::string from, to;  // a line replaced ("" leaves it out); from "" changes nothing
    std::string failing;   // the line whose check fails, "" for none
  };
  const CASE cases[] = {
      {"the whole program", "", "", ""},
      {"key programming not armed", "SIR 10 TDI (00D);", "", "SDR 4 TDI (0) TDO (8) MASK (8);"},
      {"no key-secure fuse asked for", "SDR 144 TDI (" + fuses + ");", "SDR 144 TDI (" + std::string(36, '0') + ");",
       "SDR 4 TDI (0) TDO (C) MASK (C);"},
      {"another device", "SDR 32 TDI (FFFFFFFF) TDO (0201D0FF) MASK (0FFFFFFF);",
       "SDR 32 TDI (FFFFFFFF) TDO (0201C0FF) MASK (0FFFFFFF);", "SDR 32 TDI (FFFFFFFF) TDO (0201C0FF)"},
  };
  chain = "HY2230F1508";
  for (const CASE& c : cases) {
    std::string text;
    for (const std::string& line : lines) {
      if (!c.from.empty() && line == c.from) {
        if (!c.to.empty()) text += c.to + "\r\n";
      } else {
        text += line + "\r\n";
      }
    }
    write_text(dir.file("key.svf"), text);
    const PLAYED p = play("key.svf", 1);
    if (c.failing.empty()) {
      EXPECT_EQ(p.complaints, std::vector<std::string>{}) << c.what << "\n" << p.output;
      EXPECT_TRUE(reports(p.output, "key_bits", std::to_string(n))) << p.output;
      EXPECT_NE(p.output.find(std::string("\"key_checksum\": \"") + checksum + "\", \"key_secure\": true"),
                std::string::npos)
          << p.output;
      // The report never holds the key.
      EXPECT_EQ(p.output.find(key), std::string::npos);
    } else {
      ASSERT_FALSE(p.complaints.empty()) << c.what;
      EXPECT_EQ(p.complaints[0], "Error: tdo check error at line " + std::to_string(line_of("key.svf", c.failing)))
          << c.what;
    }
  }
}

TEST_F(SvfSimulator, KeyProgrammingFilesOfConfconvProgramTheKey) {
  // confconv keyfile's SVF programs, AES-128 and AES-256, played against the
  // key registers: the key has the file's length and checksum, the
  // key-secure fuse is blown.
  struct CASE {
    std::string digits;
    uint32_t bits, sum;
  };
  const CASE cases[] = {
      {"000102030405060708090A0B0C0D0E0F", 128, 120},
      {"000102030405060708090A0B0C0D0E0F" "101112131415161718191A1B1C1D1E1F", 256, 496},
  };
  chain = "HY2230F1508";
  for (const CASE& c : cases) {
    write_text(dir.file("key.txt"), c.digits + "\n");
    const PROGRAM_RESULT r =
        run_program(dir.path(), "confconv", "keyfile --device HY2230F1508 --key key.txt -o key.kpf");
    ASSERT_EQ(r.status, 0) << r.err;
    const PLAYED p = play("key.kpf.svf", 1);
    EXPECT_EQ(p.complaints, std::vector<std::string>{}) << c.bits << "\n" << p.output;
    char expected[96];
    std::snprintf(expected, sizeof expected, "\"key_bits\": %u, \"key_checksum\": \"%08X\", \"key_secure\": true", c.bits,
                  c.sum);
    EXPECT_NE(p.output.find(expected), std::string::npos) << expected << "\n" << p.output;
  }
}

TEST_F(SvfSimulator, OneChangedDataBitFailsAtVerify) {
  // Each kind's verify sees the changed bit (Quenda R/Bilby: its margin reads).
  struct CASE {
    std::string design, data_scan, verify;
  };
  const CASE cases[] = {
      {samples() + "qd7128bt100.sof", "SDR 320 TDI (", "!VERIFY"},
      {samples() + "qd240t100.sof", "SDR 16 TDI (", "!VERIFY"},
      {sample("QD364AT44"), "SDR 256 TDI (", "!verify device"},
      {sample("CDB"), "SDR 1024 TDI (", "!VERIFY"},
      {sample("CDC"), "SDR 2048 TDI (", "!VERIFY"},
  };
  for (const CASE& c : cases) {
    make("'" + c.design + "'");
    // Change the lowest bit of the first data word programmed.
    std::string t = read_text(dir.file("out.svf"));
    const size_t program = t.find("!PROGRAM");
    ASSERT_NE(program, std::string::npos);
    const size_t scan = t.find(c.data_scan, program);
    ASSERT_NE(scan, std::string::npos) << c.design;
    const size_t close = t.find(')', scan);
    const char digit = t[close - 1];
    t[close - 1] = "0123456789ABCDEF"[(std::stoi(std::string(1, digit), nullptr, 16) ^ 1)];
    write_bytes(dir.file("changed.svf"), std::vector<uint8_t>(t.begin(), t.end()));
    const PLAYED p = play("changed.svf", 1);
    ASSERT_FALSE(p.complaints.empty()) << c.design;
    const size_t verify_line = line_of("changed.svf", c.verify);
    ASSERT_NE(verify_line, 0u) << c.design;
    const std::string prefix = "Error: tdo check error at line ";
    ASSERT_EQ(p.complaints[0].rfind(prefix, 0), 0u) << p.complaints[0];
    EXPECT_GT(std::stoul(p.complaints[0].substr(prefix.size())), verify_line) << c.design;
  }
}

}  // namespace

// The SVF program confconv keyfile writes plays against the key registers
// for both key sizes (the simulator's key register takes the length of the
// key scan), and fails at its IDCODE check when the device answers another
// IDCODE. (OpenOCD checks the scans it has queued after the fact, so the
// scans after a failed check still reach the device; an SVF program has no
// way to stop there, the STAPL program does.)
TEST_F(SvfSimulator, TheKeyfileCommandsSvfProgramsTheKeyAndChecksTheIdcode) {
  // Test-only keys.
  for (const std::string& digits : {std::string("000102030405060708090a0b0c0d0e0f"),
                                   std::string("f0e1d2c3b4a5968778695a4b3c2d1e0f00112233445566778899aabbccddeeff")}) {
    SCOPED_TRACE(digits.size());
    write_text(dir.file("k.key"), digits);
    write_text(dir.file("ostrel.ini"), digits.size() == 64 ? "cfgcipher_key_variant=0\n" : "cfgcipher_key_variant=1\n");
    const PROGRAM_RESULT k = run_program(dir.path(), "confconv", "keyfile --device HY215F484 --key k.key -o k.kpf");
    ASSERT_EQ(k.status, 0) << k.err;
    uint32_t sum = 0;
    for (size_t i = 0; i < digits.size(); i += 2) sum += static_cast<uint32_t>(std::stoul(digits.substr(i, 2), nullptr, 16));
    char checksum[9];
    std::snprintf(checksum, sizeof checksum, "%08X", sum);
    chain = "HY215F484";
    // The server started by play reads the settings named here.
    const char* was = std::getenv("OSTREL_INI");
    const std::string saved = was ? was : "";
    ::setenv("OSTREL_INI", dir.file("ostrel.ini").c_str(), 1);
    const PLAYED p = play("k.kpf.svf", 1);
    const PLAYED other = play("k.kpf.svf", 1, "--idcode-of 0=0x020180FF");
    if (was) {
      ::setenv("OSTREL_INI", saved.c_str(), 1);
    } else {
      ::unsetenv("OSTREL_INI");
    }
    EXPECT_EQ(p.complaints, std::vector<std::string>{}) << p.output;
    EXPECT_TRUE(reports(p.output, "key_bits", std::to_string(4 * digits.size()))) << p.output;
    EXPECT_NE(p.output.find(std::string("\"key_checksum\": \"") + checksum + "\", \"key_secure\": true"),
              std::string::npos)
        << p.output;
    ASSERT_FALSE(other.complaints.empty()) << other.output;
    EXPECT_EQ(other.complaints[0], "Error: tdo check error at line " +
                                       std::to_string(line_of("k.kpf.svf", "SDR 32 TDI (FFFFFFFF) TDO (020170FF)")));
  }
}
