// The SVF converter: digits of scan values, TCK counts, frequency texts and
// the frequency check, RUNTEST states, line wrapping and line ends, the
// statement writers' misuse, the command-line output helper's voltage and
// flags, the exported maximum-frequency function, and confconv jtag's
// refusals (no file is left).
#include <gtest/gtest.h>

#include <optional>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/jtag/pgmio_cdf.h"
#include "confkit/jtag/pgmio_command_line_interface.h"
#include "confkit/jtag/pgmio_svf.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/tunables.h"
#include "test_support.h"

namespace {

std::string samples() { return std::string(CONFKIT_BINARY_DIR) + "/samples"; }

std::string digits(uint64_t value, uint32_t n_bits) {
  PGMIO_SCAN_BITS bits;
  bits.append_value(value, n_bits);
  return PGMIO_SVF_WRITER::hex_digits(bits);
}

TEST(SvfText, HexDigitsFollowTheTopByteRule) {
  struct CASE { uint64_t value; uint32_t bits; const char* text; };
  const CASE cases[] = {
      {0x3FF, 10, "3FF"}, {0xABC, 12, "ABC"}, {0x1ABC, 13, "1ABC"}, {0x5A, 8, "5A"},
      {0x1, 1, "1"},      {0x1F, 5, "1F"},    {0x0, 9, "000"},      {0xFFFFFFFF, 32, "FFFFFFFF"},
      {0x12345, 17, "12345"},
  };
  for (const CASE& c : cases) EXPECT_EQ(digits(c.value, c.bits), c.text) << c.bits << " bits";
}

TEST(SvfText, ValuesFromBuffersAtAnyOffsetMatchTheirBits) {
  // Pieces at odd offsets (the slow path) and aligned (the fast path) give the
  // same digits as the bit-by-bit reading.
  const uint8_t data[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  for (uint64_t first : {0, 1, 3, 4, 7}) {
    PGMIO_SCAN_BITS bits;
    bits.append_fill(true, 3);
    bits.append_bits(data, first, 33);
    bits.append_value(0x5, 3);
    std::string expected;
    const uint64_t n = bits.n_bits();
    for (uint64_t d = (n + 3) / 4; d-- > 0;) {
      unsigned nib = 0;
      for (uint64_t i = std::min<uint64_t>(d * 4 + 4, n); i-- > d * 4;) nib = nib * 2 + (bits.bit(i) ? 1 : 0);
      expected.push_back("0123456789ABCDEF"[nib]);
    }
    EXPECT_EQ(PGMIO_SVF_WRITER::hex_digits(bits), expected) << first;
  }
}

TEST(SvfText, LongValuesWrapBeforeTheLineLimitAndLinesEndInCrLf) {
  std::vector<uint8_t> data(4096, 0xA5);
  PGMIO_SCAN_BITS bits;
  bits.append_bits(data.data(), 0, data.size() * 8);
  std::string text;
  {
    PGMIO_SVF_WRITER w(&text);
    SVF_STATEMENT s;
    s.kind = SVFE_SDR;
    s.n_bits = bits.n_bits();
    s.tdi = &bits;
    s.tdo = &bits;
    s.comment = std::string(600, 'c');
    ASSERT_TRUE(w.write(s));
  }
  size_t lines = 0, at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - at, SVF_MAX_LINE_CHARS);
    EXPECT_EQ(text.substr(at, end - at).find('\n'), std::string::npos);
    at = end + 2;
    ++lines;
  }
  EXPECT_GT(lines, 60u);
  // The digits survive the wrapping: only line ends and tabs come between them.
  const size_t open = text.find("TDI (") + 5;
  std::string hex;
  for (char c : text.substr(open, text.find(')', open) - open)) {
    if (c != '\r' && c != '\n' && c != '\t') hex.push_back(c);
  }
  std::string expected;
  for (size_t i = 0; i < data.size(); ++i) expected += "A5";
  EXPECT_EQ(hex, expected);
}

TEST(SvfFrequency, TckCountsRoundUpAndNeverOverflow) {
  EXPECT_EQ(pgmio_compute_n_tcks(10000000, 100), 1000u);
  EXPECT_EQ(pgmio_compute_n_tcks(3000000, 100), 300u);
  EXPECT_EQ(pgmio_compute_n_tcks(1500000, 100), 150u);
  EXPECT_EQ(pgmio_compute_n_tcks(1000, 1), 1u);
  EXPECT_EQ(pgmio_compute_n_tcks(0xFFFFFFFFu, 3600000000ull), 15461882262000ull);
}

TEST(SvfFrequency, TextsParseWithUnitsInAnyCase) {
  struct CASE { const char* text; uint32_t hz; };
  const CASE cases[] = {
      {"10 MHz", 10000000}, {"10mhz", 10000000}, {"1.5 MHz", 1500000}, {"  25 kHz", 25000},
      {"100HZ", 100},       {"2.25KHZ", 2250},   {"10 MHz x", 0},      {"-1 MHz", 0},
      {"MHz", 0},           {"10", 0},           {"5000 MHz", 0},      {"", 0},
      {"1.5", 0},           {"1 GHz", 0},
  };
  for (const CASE& c : cases) EXPECT_EQ(pgmio_parse_frequency(c.text), c.hz) << c.text;
  EXPECT_EQ(pgmio_frequency_text(25000000), "25.0 MHz");
  EXPECT_EQ(pgmio_frequency_text(10000000), "10.0 MHz");
}

TEST(SvfStatements, RunTestWritesItsStateOnlyWhenItChanges) {
  std::string text;
  PGMIO_SVF_WRITER w(&text);
  PGMIO_SVF svf(0, true, 10000, PGMIO_SVF_3V3);
  svf.set_writer(&w);
  svf.create_statement(SVFE_RUNTEST, "IDLE", 5, "IDLE");
  svf.create_statement(SVFE_RUNTEST, "IDLE", 7, "IDLE");
  svf.create_statement(SVFE_WAIT, "DRPAUSE", 9, "IDLE");
  svf.set_writer(nullptr);
  w.flush();
  EXPECT_EQ(text, "RUNTEST IDLE 5 TCK ENDSTATE IDLE;\r\nRUNTEST 7 TCK;\r\nRUNTEST DRPAUSE 9 TCK;\r\n");
}

TEST(SvfStatements, CountsAbove32BitsAreSplit) {
  std::string text;
  PGMIO_SVF_WRITER w(&text);
  PGMIO_SVF svf(0, false, 10000, PGMIO_SVF_3V3);
  svf.set_writer(&w);
  svf.set_tck_frequency(0xFFFFFFFFu);
  svf.runtest("IDLE", 2000000, "IDLE", "");
  svf.set_writer(nullptr);
  w.flush();
  EXPECT_EQ(text, "RUNTEST IDLE 4294967295 TCK ENDSTATE IDLE;\r\nRUNTEST 4294967295 TCK;\r\n");
}

TEST(SvfStatements, MisusedWritersAreInternalErrors) {
  MSG_CAPTURE capture;
  std::string text;
  PGMIO_SVF_WRITER w(&text);
  PGMIO_SVF svf(0, true, 10000, PGMIO_SVF_3V3);
  svf.set_writer(&w);
  svf.create_statement(SVFE_SDR, "IDLE");
  svf.create_statement(SVFE_ENDDR, "");
  svf.create_statement(SVFE_STATE, std::vector<std::string>{});
  svf.create_statement(SVFE_ENDIR, std::vector<std::string>{"IDLE"});
  svf.set_writer(nullptr);
  w.flush();
  EXPECT_EQ(text, "");
  EXPECT_EQ(capture.internal_errors,
            (std::vector<std::string>{"wrong create statement function", "create statement type 1",
                                      "create statement type 1", "wrong create statement function"}));
}

TEST(SvfCommandLine, VoltageTextsAndFlags) {
  EXPECT_EQ(PGMIO_CMD_LN_INTERFACE::voltage_code("1.8v"), 0u);
  EXPECT_EQ(PGMIO_CMD_LN_INTERFACE::voltage_code("3.3v"), 1u);
  EXPECT_EQ(PGMIO_CMD_LN_INTERFACE::voltage_code("5.0v"), 2u);
  MSG_CAPTURE capture;
  EXPECT_EQ(PGMIO_CMD_LN_INTERFACE::voltage_code("3.3V"), 1u);
  EXPECT_EQ(capture.internal_errors, std::vector<std::string>{"Invalid programming voltage"});
  EXPECT_EQ(PGMIO_CMD_LN_INTERFACE::mode_flag(3), 1u);
  EXPECT_EQ(PGMIO_CMD_LN_INTERFACE::mode_flag(1), 0u);
  EXPECT_EQ(PGMIO_CMD_LN_INTERFACE::mode_flag(2), 1u);
}

// A chain of sample designs loaded as confconv jtag loads them.
struct SvfChain : ::testing::Test {
  std::vector<PGM_CHAIN_ELEMENT*> chain;
  ScratchDir dir;
  void TearDown() override { pgmio_free_chain(chain); }
  void add(const std::string& file) {
    auto* e = new PGM_CHAIN_ELEMENT();
    chain.push_back(e);
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(e, true, file.c_str(), true, PGMIO_PASSIVE_SERIAL)) << file;
    e->set_operation_mask(PGM_CHAIN_ELEMENT::OP_CONFIGURE | PGM_CHAIN_ELEMENT::OP_VERIFY);
  }
  void bypass(const char* name) {
    auto* e = new PGM_CHAIN_ELEMENT();
    chain.push_back(e);
    PGM_DEVICE* d = PGM_DEVICE_INDEX::lookup_device(name);
    ASSERT_NE(d, nullptr);
    e->set_device(d);
    ASSERT_TRUE(e->create_pcf_tree(false));
  }
};

TEST_F(SvfChain, ChainOfUserFamilies6And9AllowsAt25MHz) {
  MSG_CAPTURE capture;
  add(samples() + "/bitstream/hy215f484.sof");  // user family 6
  add(samples() + "/design.sof");               // user family 9
  std::string text = "untouched";
  EXPECT_EQ(pgmio_get_max_tck_frequency(&chain, &text), 25000000u);
  EXPECT_EQ(text, "25.0 MHz");
  PGMIO_SVF svf(0, true, 10000, PGMIO_SVF_3V3);
  std::string out;
  capture.clear();
  EXPECT_FALSE(svf.create_output(chain, "30 MHz", -1, &out));
  ASSERT_EQ(capture.identifiers(), std::vector<std::string>{"EPGMIO_INVALID_FREQUENCY"});
  EXPECT_NE(capture.messages[0].text.find("30 MHz"), std::string::npos);
  EXPECT_NE(capture.messages[0].text.find("25.0 MHz"), std::string::npos);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(svf.create_output(chain, "25 MHz", -1, &out));
  EXPECT_NE(out.find("FREQUENCY 2.50E+07 HZ;\r\n"), std::string::npos);
}

// The configuration scan of a program: its length and TDI digits.
std::pair<uint64_t, std::string> configuration_scan(const std::string& svf) {
  const size_t program = svf.find("!PROGRAM");
  const size_t sdr = svf.find("SDR ", program == std::string::npos ? svf.size() : program);
  if (sdr == std::string::npos) return {0, ""};
  const size_t open = svf.find("TDI (", sdr) + 5;
  std::string digits;
  for (size_t i = open; i < svf.size() && svf[i] != ')'; ++i) {
    if (std::isxdigit(static_cast<unsigned char>(svf[i]))) digits += svf[i];
  }
  return {std::stoull(svf.substr(sdr + 4)), digits};
}

TEST_F(SvfChain, AnEncryptedDesignIsConfiguredWithItsEncryptedData) {
  // A device that decrypts on chip takes the encrypted data over JTAG too.
  add(samples() + "/bitstream/hy215f484.sof");
  std::string plain;
  {
    PGMIO_SVF svf(0, true, 10000, PGMIO_SVF_3V3);
    ASSERT_TRUE(svf.create_output(chain, "10 MHz", -1, &plain));
  }
  const std::string key = "00112233445566778899AABBCCDDEEFF";
  for (uint32_t i = 0; i < key.size(); ++i) ASSERT_TRUE(chain[0]->set_key_char(0, i + 1, key[i]));
  MSG_CAPTURE capture;
  PGMIO_SVF svf(0, true, 10000, PGMIO_SVF_3V3);
  std::string encrypted;
  EXPECT_TRUE(svf.create_output(chain, "10 MHz", -1, &encrypted));
  EXPECT_EQ(capture.internal_errors, std::vector<std::string>{});
  const auto [plain_bits, plain_digits] = configuration_scan(plain);
  const auto [bits, digits] = configuration_scan(encrypted);
  ASSERT_GT(plain_bits, 0u);
  // The data, encrypted in blocks, and the decryptor's tail of 16 ones
  // follow the unencrypted frames.
  EXPECT_GE(bits, plain_bits + 16);
  EXPECT_LT(bits, plain_bits + 16 + 128);
  EXPECT_EQ(digits.size(), (bits + 3) / 4);
  // No stretch of the plain data is left: 64 digits from its middle are
  // found in the plain scan only.
  const std::string stretch = plain_digits.substr(plain_digits.size() / 2, 64);
  EXPECT_EQ(digits.find(stretch), std::string::npos);
  EXPECT_EQ(encrypted.find(key), std::string::npos);
  EXPECT_EQ(encrypted.find("0011223344"), std::string::npos);
}

TEST_F(SvfChain, SettingOverridesTheRequestWithItsMessage) {
  add(samples() + "/design.sof");
  CFG_SCOPED_VALUE tck("pgm_svf_tck", "1 MHz");
  MSG_CAPTURE capture;
  PGMIO_SVF svf(0, true, 10000, PGMIO_SVF_3V3);
  std::string out;
  EXPECT_TRUE(svf.create_output(chain, "30 MHz", -1, &out));
  EXPECT_EQ(capture.identifiers(), std::vector<std::string>{"IPGMIO_USING_INI_SPECIFIED_TCK_FREQUENCY"});
  EXPECT_NE(out.find("FREQUENCY 1.00E+06 HZ;"), std::string::npos);
}

TEST_F(SvfChain, ChainWithoutProgrammingFileIsRefused) {
  bypass("CDB");
  bypass("HY120F484");
  MSG_CAPTURE capture;
  PGMIO_SVF svf(0, true, 10000, PGMIO_SVF_3V3);
  std::string out;
  EXPECT_FALSE(svf.create_output(chain, "1 MHz", -1, &out));
  EXPECT_EQ(capture.identifiers(), std::vector<std::string>{"EPGMIO_NO_PROGRAMMING_FILE"});
}

TEST_F(SvfChain, InstructionScansPutTheLastElementAtBitZero) {
  add(samples() + "/bitstream/qd240t100.sof");
  bypass("CDB");
  add(samples() + "/bitstream/dn1020sf484.sof");
  PGMIO_SVF svf(0, false, 10000, PGMIO_SVF_3V3);
  std::string out;
  ASSERT_TRUE(svf.create_output(chain, "1 MHz", -1, &out));
  // Numbat enable ISP (0x2CC) at the first element, BYPASS elsewhere: the
  // first element's bits are the most significant.
  EXPECT_NE(out.find("SIR 30 TDI (2CCFFFFF);"), std::string::npos);
  // The IDCODE check reads both devices with a file, one bypass bit between.
  EXPECT_NE(out.find("SDR 65 TDI (00000000000000000) TDO (0041401FE0200C0FF) MASK (01FFFFFFE0FFFFFFF);"),
            std::string::npos);
  // Without comments only the header's comment lines remain.
  EXPECT_EQ(out.find("!PROGRAM"), std::string::npos);
}

TEST_F(SvfChain, PinStatesClampTheQuendaTPinsAndSampleAndSustainIsRefused) {
  add(samples() + "/bitstream/qd7128bt100.sof");
  auto ips = [&](const char* value) {
    const std::string path = dir.file(std::string("pins_") + value + ".ips");
    write_text(path, std::string("<?xml version=\"1.0\"?>\n<ips version=\"2.0\" default_value=\"Z\">\n"
                                 "<device name=\"QD7128BT100\"/>\n<bsr_cell pin_name=\"3\" value=\"") +
                         value + "\"/>\n</ips>\n");
    chain[0]->set_ips_path(FIO_PATH(path));
    chain[0]->set_operation_mask(chain[0]->get_operation_mask() | PGM_CHAIN_ELEMENT::OP_IPS_FILE);
  };
  PGMIO_SVF svf(0, true, 10000, PGMIO_SVF_3V3);
  std::string out;
  ips("1");
  ASSERT_TRUE(svf.create_output(chain, "1 MHz", -1, &out));
  // The clamp vector (SAMPLE/PRELOAD and 3 bits per cell) goes before the enable.
  const size_t sample = out.find("SIR 10 TDI (055);\r\nSDR 300 TDI (");
  ASSERT_NE(sample, std::string::npos);
  EXPECT_LT(sample, out.find("SIR 10 TDI (332);"));
  ips("S");
  MSG_CAPTURE capture;
  out.clear();
  EXPECT_FALSE(svf.create_output(chain, "1 MHz", -1, &out));
  EXPECT_EQ(capture.identifiers(), std::vector<std::string>{"EPGMIO_SVF_CANTSUPPORT_SAMPLE"});
  EXPECT_EQ(out, "");
}

TEST_F(SvfChain, NumbatSecurityBitComesLastWhenTheDesignAsksForIt) {
  add(samples() + "/bitstream/qd240t100.sof");
  PGMIO_SVF svf(0, true, 10000, PGMIO_SVF_3V3);
  std::string plain, secured;
  ASSERT_TRUE(svf.create_output(chain, "1 MHz", -1, &plain));
  EXPECT_EQ(plain.find("!PROGRAMMING SECURITY BIT"), std::string::npos);
  chain[0]->get_bitfield()->set_security(1);
  ASSERT_TRUE(svf.create_output(chain, "1 MHz", -1, &secured));
  const size_t security = secured.find("!PROGRAMMING SECURITY BIT");
  ASSERT_NE(security, std::string::npos);
  EXPECT_LT(secured.find("!VERIFY"), security);
  EXPECT_LT(secured.find("!PROGRAMMING DONE BIT"), security);
}

TEST_F(SvfChain, WordLineFlashStepsOfEachKindComeInOrder) {
  // Each row: a device, a setting, and comment lines and scans that must
  // appear in this order in its program.
  struct ROW {
    const char* device;
    const char* setting;
    std::vector<std::string> in_order;
  };
  const std::vector<ROW> rows = {
      {"QD364AT44", nullptr,
       {"!verify device", "!loading margin high instruction", "SIR 10 TDI (07A);", "!selecting ADSR0",
        "!selecting MCSC1", "SIR 10 TDI (07D);", "SDR 128 TDI (", "!selecting MCSC2", "SIR 10 TDI (07E);",
        "!advance ADSR1 with a 0", "SIR 10 TDI (077);\r\nSDR 1 TDI (0);", "!loading margin normal instruction",
        "SIR 10 TDI (07B);", "!selecting ADSR0", "!loading margin low instruction", "SIR 10 TDI (07C);",
        "!Quenda R/Bilby exit ISP"}},
      {"CDB", nullptr,
       {"!PROGRAM", "!reset address", "SIR 10 TDI (10E);\r\nSDR", "!selecting WL 0x0000", "!applying WL data",
        "!checking status register", "SIR 10 TDI (03E);\r\nSDR 8 TDI (00) TDO (00) MASK (01);", "!VERIFY"}},
      {"CDC", nullptr, {"!BULK ERASE", "!loading ERASE instruction", "!PROGRAM", "!checking status register"}},
      {"CDC", "SVF_EPV_USE_MDBEI",
       {"!CD enable ISP", "SIR 10 TDI (044);", "!LINDEN ISC MODE: BLOCK ERASE", "SDR 8 TDI (01);", "!BULK ERASE",
        "!LINDEN LOAD ISC_SECTOR", "!PROGRAM", "!checking status register", "SDR 8 TDI (00) TDO (00) MASK (01);"}},
  };
  for (const ROW& row : rows) {
    const std::string name = std::string("s_") + row.device + (row.setting ? "_b" : "");
    const PROGRAM_RESULT r = run_program(dir.path(), "confconv", std::string("sample --device ") + row.device + " " + name);
    ASSERT_EQ(r.status, 0) << row.device << "\n" << r.err;
    std::string file;
    for (const std::string& n : directory_names(dir.path())) {
      if (n.rfind(name + ".", 0) == 0) file = dir.file(n);
    }
    ASSERT_FALSE(file.empty()) << row.device;
    pgmio_free_chain(chain);
    chain.clear();
    add(file);
    std::optional<CFG_SCOPED_VALUE> setting;
    if (row.setting) setting.emplace(row.setting, "on");
    PGMIO_SVF svf(0, true, 10000, PGMIO_SVF_3V3);
    std::string out;
    MSG_CAPTURE capture;
    ASSERT_TRUE(svf.create_output(chain, "1 MHz", -1, &out)) << row.device;
    EXPECT_EQ(capture.internal_errors, std::vector<std::string>{}) << row.device;
    size_t at = 0;
    for (const std::string& piece : row.in_order) {
      const size_t next = out.find(piece, at);
      ASSERT_NE(next, std::string::npos) << row.device << (row.setting ? " with the setting" : "") << ": " << piece;
      at = next + 1;
    }
    // Without block erase the mode is never set.
    if (row.setting == nullptr) {
      EXPECT_EQ(out.find("LINDEN ISC MODE"), std::string::npos) << row.device;
    }
  }
}

TEST_F(SvfChain, SecurityBitOfCdAndLindenComesLastWhenTheDesignAsksForIt) {
  // CD and Linden set it with ISC_SECURE (0x061); the Quenda kinds have no
  // such instruction and write no step.
  struct ROW {
    const char* device;
    bool has_step;
  };
  for (const ROW& row : {ROW{"CDB", true}, ROW{"CDC", true}, ROW{"QD7064ST44", false}}) {
    const std::string name = std::string("sec_") + row.device;
    const PROGRAM_RESULT r = run_program(dir.path(), "confconv", std::string("sample --device ") + row.device + " " + name);
    ASSERT_EQ(r.status, 0) << row.device << "\n" << r.err;
    std::string file;
    for (const std::string& n : directory_names(dir.path())) {
      if (n.rfind(name + ".", 0) == 0) file = dir.file(n);
    }
    pgmio_free_chain(chain);
    chain.clear();
    add(file);
    PGMIO_SVF svf(0, true, 10000, PGMIO_SVF_3V3);
    std::string plain, secured;
    ASSERT_TRUE(svf.create_output(chain, "1 MHz", -1, &plain)) << row.device;
    EXPECT_EQ(plain.find("!PROGRAMMING SECURITY BIT"), std::string::npos) << row.device;
    chain[0]->get_bitfield()->set_security(1);
    ASSERT_TRUE(svf.create_output(chain, "1 MHz", -1, &secured)) << row.device;
    const size_t security = secured.find("!PROGRAMMING SECURITY BIT\r\nSIR 10 TDI (061);");
    EXPECT_EQ(security != std::string::npos, row.has_step) << row.device;
    if (row.has_step) {
      EXPECT_LT(secured.find("!VERIFY"), security) << row.device;
      EXPECT_LT(security, secured.find("!CD disable ISP")) << row.device;
    } else {
      EXPECT_EQ(secured, plain) << row.device;
    }
  }
}

TEST_F(SvfChain, CompressedDesignsAreConfiguredWithTheirPlainBitstream) {
  // The on-chip compression flag of a design (user families 6 and 9) is for
  // configuration devices: the JTAG program sends the plain bitstream, the
  // same as for the design without the flag, and the element keeps its flag.
  for (const char* design : {"/bitstream/hy215f484.sof", "/design.sof"}) {
    pgmio_free_chain(chain);
    chain.clear();
    add(samples() + design);
    PGMIO_SVF svf(0, true, 10000, PGMIO_SVF_3V3);
    std::string plain, compressed;
    ASSERT_TRUE(svf.create_output(chain, "1 MHz", -1, &plain)) << design;
    ASSERT_TRUE(chain[0]->bitstream_compression_allowed()) << design;
    chain[0]->set_compress_bitstream(true);
    MSG_CAPTURE capture;
    ASSERT_TRUE(svf.create_output(chain, "1 MHz", -1, &compressed)) << design;
    EXPECT_EQ(capture.internal_errors, std::vector<std::string>{}) << design;
    EXPECT_EQ(compressed, plain) << design;
    EXPECT_TRUE(chain[0]->compress_bitstream()) << design;
  }
}

TEST_F(SvfChain, TakenBitstreamVectorsEqualTheCopiedOnes) {
  // The SVF takes a Dunnart's vectors instead of copying them: the same
  // bitstream, and the element's list is left empty.
  for (const char* design : {"/bitstream/dn1020sf484.sof", "/design.sof"}) {
    add(samples() + design);
    PGM_CHAIN_ELEMENT* e = chain.back();
    const PGMIO_F2P::CHAIN one{e};
    PGMIO_BIT_VECTOR_LIST copied, taken;
    ASSERT_TRUE(PGMIO_F2P::create_concatenated_bitstream(&one, copied, true, true, PGMIO_PASSIVE_SERIAL));
    ASSERT_FALSE(e->get_bv_list()->empty());
    ASSERT_TRUE(PGMIO_F2P::create_concatenated_bitstream(&one, taken, true, true, PGMIO_PASSIVE_SERIAL, true));
    EXPECT_TRUE(e->get_bv_list()->empty());
    const auto a = PGMIO_BIT_VECTOR::reverse_byte_stitch(copied, false);
    const auto b = PGMIO_BIT_VECTOR::reverse_byte_stitch(taken, false);
    ASSERT_EQ(a->get_bit_size(), b->get_bit_size()) << design;
    EXPECT_TRUE(std::equal(a->get_base_address(), a->get_base_address() + a->get_byte_size(), b->get_base_address()))
        << design;
  }
}

TEST_F(SvfChain, TwoCallsOnOneHelperAreIndependent) {
  add(samples() + "/design.sof");
  PGMIO_CMD_LN_INTERFACE cli;
  const std::string a = dir.file("a.svf"), b = dir.file("b.svf");
  ASSERT_TRUE(cli.create_output_file(chain, "1 MHz", "3.3v", FIO_PATH(a), true, 0));
  ASSERT_TRUE(cli.create_output_file(chain, "2 MHz", "3.3v", FIO_PATH(b), false, 0));
  const std::string ta = read_text(a), tb = read_text(b);
  EXPECT_NE(ta.find("FREQUENCY 1.00E+06 HZ;"), std::string::npos);
  EXPECT_NE(tb.find("FREQUENCY 2.00E+06 HZ;"), std::string::npos);
  EXPECT_NE(ta.find("!PROGRAM\r\n"), std::string::npos);
  EXPECT_EQ(tb.find("!PROGRAM\r\n"), std::string::npos);
}

TEST(SvfExports, MaximumFrequencyIsExportedUnmangled) {
  std::string out, err;
  if (run_command("nm --version", out, err) != 0) GTEST_SKIP() << "nm is not installed";
  const std::string lib = std::string(CONFKIT_BINARY_DIR) + "/lib/libconfkit.so";
  ASSERT_EQ(run_command("nm -D --defined-only '" + lib + "'", out, err), 0) << err;
  EXPECT_NE(out.find(" T pgmio_get_max_tck_frequency\n"), std::string::npos);
}

// ---- confconv jtag

PROGRAM_RESULT jtag(const ScratchDir& dir, const std::string& args, const std::string& env = "") {
  return run_program(dir.path(), "confconv", "jtag " + args, env);
}

TEST(ConfconvJtag, RefusalsFailWithoutAFileAndKeepAPreviousOne) {
  ScratchDir dir;
  const std::string s = samples();
  struct CASE { std::string args; int status; const char* says; };
  const CASE cases[] = {
      {s + "/design.sof --frequency '30 MHz' -o out.svf", 1, "Maximum TCK frequency"},
      {s + "/design.sof --frequency '10 MHz x' -o out.svf", 1, "is invalid"},
      {"bypass:CDB bypass:HY120F484 -o out.svf", 1, "No programming file"},
      {s + "/bitstream/ml630af256.sof -o out.svf", 1, "Mulgara"},
      {s + "/design.sof -o out.txt", 2, "must end in .svf, .jam, .jbc or .isc"},
      {s + "/bitstream/ml630af256.sof -o out.jbc", 1, "Mulgara"},
      {s + "/design.sof --voltage 3.3V -o out.svf", 2, "--voltage"},
      {"missing.sof -o out.svf", 1, "missing.sof"},
      {"bypass:NOSUCH " + s + "/design.sof -o out.svf", 1, "NOSUCH"},
  };
  for (const CASE& c : cases) {
    write_text(dir.file("out.svf"), "previous");
    const PROGRAM_RESULT r = jtag(dir, c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_EQ(read_text(dir.file("out.svf")), "previous") << c.args;
  }
  EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{"out.svf"});
}

TEST(ConfconvJtag, ChainFileGivesTheChainAndItsOperations) {
  ScratchDir dir;
  write_bytes(dir.file("qt.sof"), read_bytes(samples() + "/bitstream/qd7128bt100.sof"));
  write_bytes(dir.file("dn.sof"), read_bytes(samples() + "/bitstream/dn1020sf484.sof"));
  write_text(dir.file("chain.cdf"),
             "JedecChain;\n\tFileRevision(JESD32A);\n\tDefaultMfr(7F);\n\n"
             "\tP ActionCode(Vfy)\n\t\tDevice PartName(QD7128BT100) Path(\"" + dir.path() +
                 "/\") File(\"qt.sof\") MfrSpec(OpMask(2));\n"
             "\tP ActionCode(Ign)\n\t\tDevice PartName(HY120F484) MfrSpec(OpMask(0));\n"
             "\tP ActionCode(Cfg)\n\t\tDevice PartName(DN1020SF484) Path(\"" + dir.path() +
                 "/\") File(\"dn.sof\") MfrSpec(OpMask(1));\n"
             "\tP ActionCode(Ign)\n\t\tDevice PartName(DN1020SF484) MfrSpec(OpMask(0) FullPath(\"" +
                 dir.path() + "/dn.sof\"));\n"
             "\nChainEnd;\n");
  const PROGRAM_RESULT r = jtag(dir, "chain.cdf --frequency 2MHz -o chain.svf");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string t = read_text(dir.file("chain.svf"));
  // Four devices of 10-bit instruction registers; the Quenda T is only
  // verified (no erase, no program), the first Dunnart configured, the last
  // one (a file but no operation) left in BYPASS.
  EXPECT_NE(t.find("SIR 40 TDI ("), std::string::npos);
  EXPECT_NE(t.find("!VERIFY"), std::string::npos);
  EXPECT_EQ(t.find("!BULK ERASE"), std::string::npos);
  const size_t program = t.find("!PROGRAM");
  ASSERT_NE(program, std::string::npos);
  EXPECT_EQ(t.find("!PROGRAM", program + 1), std::string::npos);
  EXPECT_NE(t.find("!Device #4: DN1020S - " + dir.path() + "/dn.sof"), std::string::npos);
  EXPECT_NE(t.find("FREQUENCY 2.00E+06 HZ;"), std::string::npos);
  // Operation options belong to files named on the command line.
  EXPECT_EQ(jtag(dir, "chain.cdf --verify -o other.svf").status, 2);
}

TEST(ConfconvJtag, OutputIsNeverAnInput) {
  ScratchDir dir;
  write_bytes(dir.file("d.sof"), read_bytes(samples() + "/design.sof"));
  const PROGRAM_RESULT r = jtag(dir, "d.sof -o d.sof");
  EXPECT_EQ(r.status, 2) << r.err;
}

TEST(ConfconvJtag, HelpGoesToStandardOutput) {
  ScratchDir dir;
  const PROGRAM_RESULT r = jtag(dir, "--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("confconv jtag"), std::string::npos);
}

}  // namespace
