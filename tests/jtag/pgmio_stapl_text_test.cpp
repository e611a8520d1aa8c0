// The STAPL text reader (notes, actions, declarations with their literals,
// the CRC statement), its byte-code tables read back through the byte-code
// readers, and "confconv stapl-info" on text, byte code and compressed byte
// code, with a CRC mismatch failing the command.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "confkit/jtag/pgmio_jam.h"
#include "confkit/jtag/pgmio_jbi_data.h"
#include "confkit/jtag/pgmio_jbi_jtag.h"
#include "confkit/jtag/pgmio_stapl_info.h"
#include "confkit/jtag/pgmio_stapl_text.h"
#include "confkit/objfiles/pgmio_crc.h"
#include "confkit/platform/notices.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The STAPL CRC by the bitwise fold, carriage returns skipped.
uint16_t reference_crc(const std::string& text) {
  uint16_t crc = 0xFFFF;
  for (const char c : text) {
    if (c != '\r') crc = pgmio_crc16_fold_bitwise(crc, static_cast<uint8_t>(c));
  }
  return static_cast<uint16_t>(~crc);
}

std::string with_crc(const std::string& body) {
  char line[16];
  std::snprintf(line, sizeof line, "CRC %04X;\n", reference_crc(body));
  return body + line;
}

TEST(StaplText, StatementsAndLiterals) {
  const std::string body =
      "' a comment; with a semicolon and a \"quote\n"
      "NOTE \"DEVICE\" \"DEV1\";\n"
      "NOTE CREATOR \"ME; 'not a comment'\";\n"
      "ACTION PROGRAM \"Program the device\" = DO_ERASE OPTIONAL, PR_PROGRAM;\n"
      "ACTION VERIFY = PR_VERIFY;\n"
      "DATA DEVICE_DATA;\n"
      "INTEGER V0 = 3;\n"
      "INTEGER A13[3] = 4, -1, 16;\n"
      "BOOLEAN A21[9] = $1A5;\n"
      "BOOLEAN A23[5] = #10011;\n"
      "BOOLEAN A50[3] = 1, 0, 1;\n"
      "INTEGER V1 = V0 - 1;\n"
      "BOOLEAN A26[12];\n"
      "ENDDATA;\n"
      "PROCEDURE PR_PROGRAM USES DEVICE_DATA;\r\n"
      "  IRSCAN 10, $002;\r\n"
      "ENDPROC;\n";
  PGMIO_STAPL_TEXT_INFO info;
  std::string error;
  ASSERT_TRUE(pgmio_read_stapl_text(with_crc(body), info, error)) << error;
  ASSERT_EQ(info.notes.size(), 2u);
  EXPECT_EQ(info.notes[0], (std::pair<std::string, std::string>{"DEVICE", "DEV1"}));
  EXPECT_EQ(info.notes[1].second, "ME; 'not a comment'");
  ASSERT_EQ(info.actions.size(), 2u);
  EXPECT_EQ(info.actions[0].name, "PROGRAM");
  EXPECT_EQ(info.actions[0].description, "Program the device");
  EXPECT_EQ(info.procedures, (std::vector<std::string>{"DEVICE_DATA", "PR_PROGRAM"}));
  EXPECT_TRUE(info.has_crc);
  EXPECT_EQ(info.stored_crc, info.computed_crc);
  EXPECT_EQ(info.crc_line, 18u);

  struct EXPECTED {
    const char* name;
    uint32_t type;
    uint32_t count;
    bool has_data;
    Bytes data;
  };
  const EXPECTED expected[] = {
      {"V0", JBI_TYPE_INTEGER, 1, true, {0, 0, 0, 3}},
      {"A13", JBI_TYPE_INTEGER, 3, true, {0, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 16}},
      {"A21", JBI_TYPE_BOOLEAN, 9, true, {0xA5, 0x01}},  // $1A5: bit 8 in the first digit
      {"A23", JBI_TYPE_BOOLEAN, 5, true, {0x13}},        // rightmost digit is element 0
      {"A50", JBI_TYPE_BOOLEAN, 3, true, {0x05}},        // a list: element 0 first
      {"V1", JBI_TYPE_INTEGER, 1, false, {}},            // an expression: no data
      {"A26", JBI_TYPE_BOOLEAN, 12, false, {}},
  };
  ASSERT_EQ(info.variables.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const PGMIO_STAPL_VARIABLE& v = info.variables[i];
    EXPECT_EQ(v.name, expected[i].name);
    EXPECT_EQ(v.type, expected[i].type) << v.name;
    EXPECT_EQ(v.count, expected[i].count) << v.name;
    EXPECT_EQ(v.has_data, expected[i].has_data) << v.name;
    EXPECT_EQ(v.data, expected[i].data) << v.name;
  }

  // The tables as byte code read back through the byte-code readers.
  const Bytes code = pgmio_stapl_tables_to_jbc(info);
  EXPECT_EQ(PGMIO_JBI_JTAG::jbi_check_crc(code.data(), code.size(), nullptr, nullptr), JBI_SUCCESS);
  for (const EXPECTED& e : expected) {
    uint32_t type = 9, count = 0;
    Bytes data;
    ASSERT_EQ(PGMIO_JBI_JTAG::jbi_get_data(code.data(), code.size(), e.name, type, count, data), JBI_SUCCESS)
        << e.name;
    EXPECT_EQ(type, e.type);
    EXPECT_EQ(count, e.count);
    EXPECT_EQ(data, e.data) << e.name;
  }
  std::string name = "VERIFY";
  EXPECT_EQ(PGMIO_JBI_JTAG::jbi_get_action(code.data(), code.size(), nullptr, name, 0), JBI_SUCCESS);
}

TEST(StaplText, CrcCoversTheTextBeforeTheKeywordWithoutCarriageReturns) {
  EXPECT_EQ(pgmio_stapl_text_crc("123456789"), 0x906E);
  EXPECT_EQ(pgmio_stapl_text_crc("A\r\n"), pgmio_stapl_text_crc("A\n"));
  EXPECT_EQ(pgmio_stapl_text_crc("A\n"), reference_crc("A\n"));
  PGMIO_STAPL_TEXT_INFO info;
  std::string error;
  // The same text with CR LF line ends keeps its CRC.
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04X", reference_crc("NOTE \"K\" \"V\";\n"));
  ASSERT_TRUE(pgmio_read_stapl_text("NOTE \"K\" \"V\";\r\nCRC " + std::string(digits) + ";\r\n", info, error))
      << error;
  EXPECT_EQ(info.stored_crc, info.computed_crc);
  // One changed character.
  std::string changed = with_crc("NOTE \"K\" \"V\";\n");
  changed[10] = 'W';
  ASSERT_TRUE(pgmio_read_stapl_text(changed, info, error));
  EXPECT_NE(info.stored_crc, info.computed_crc);
}

TEST(StaplText, FaultsNameTheirLine) {
  struct CASE {
    const char* text;
    const char* error;
  };
  const CASE cases[] = {
      {"NOTE \"K\" \"V\";\nNOTE \"K\" \"open;\n", "line 2: string not closed on its line"},
      {"NOTE \"K\";\n", "line 1: a NOTE statement is NOTE \"key\" \"value\""},
      {"\n\nACTION P PR_P;\n", "line 3: ACTION P has no \"=\" before its procedures"},
      {"CRC 1234;\nNOTE \"K\" \"V\";\n", "line 2: statement after the CRC statement"},
      {"CRC 12G4;\n", "line 1: the CRC statement is CRC and four hexadecimal digits"},
      {"BOOLEAN A[0];\n", "line 1: array A needs a size from 1 to 4294967295"},
      {"BOOLEAN A[99999999999];\n", "line 1: array A needs a size from 1 to 4294967295"},
      {"INTEGER V0 3;\n", "line 1: declaration of V0 is not followed by \"=\" or \";\""},
      {"NOTE \"K\" \"V\";\nNOTE \"A\" \"B\"\n", "line 2: statement not ended by \";\""},
  };
  for (const CASE& c : cases) {
    PGMIO_STAPL_TEXT_INFO info;
    std::string error;
    EXPECT_FALSE(pgmio_read_stapl_text(c.text, info, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  // Literals that do not fit their declaration carry no data, not a fault.
  PGMIO_STAPL_TEXT_INFO info;
  std::string error;
  ASSERT_TRUE(pgmio_read_stapl_text("BOOLEAN A[4] = $1F; INTEGER B[2] = 1; BOOLEAN C[4000000000] = $0;", info, error));
  for (const PGMIO_STAPL_VARIABLE& v : info.variables) EXPECT_FALSE(v.has_data) << v.name;
}

TEST(StaplText, CompressedArraysOfTheComposerDecompressToTheirData) {
  Bytes data(3000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 7) % 13 == 0 ? i : 0x5A);
  const Bytes stream = pgmio_jam_compress(data.data(), data.size(), SVF_JAM_2);
  std::string text = "BOOLEAN A42[" + std::to_string(data.size() * 8) + "] = @";
  PGMIO_JAM::write_compressed_array(stream, text);
  text += ";\n";
  PGMIO_STAPL_TEXT_INFO info;
  std::string error;
  ASSERT_TRUE(pgmio_read_stapl_text(text, info, error)) << error;
  ASSERT_EQ(info.variables.size(), 1u);
  EXPECT_TRUE(info.variables[0].compressed);
  const Bytes code = pgmio_stapl_tables_to_jbc(info);
  uint32_t type = 0, count = 0;
  Bytes out;
  ASSERT_EQ(PGMIO_JBI_JTAG::jbi_get_data(code.data(), code.size(), "A42", type, count, out), JBI_SUCCESS);
  EXPECT_EQ(out, data);
}

// ---- confconv stapl-info

const std::string kSamples = std::string(CONFKIT_BINARY_DIR) + "/samples";

Bytes zlib_compress(const Bytes& in) {
  uLongf n = compressBound(in.size());
  Bytes out(n);
  EXPECT_EQ(compress2(out.data(), &n, in.data(), in.size(), 9), Z_OK);
  out.resize(n);
  return out;
}

TEST(StaplInfoCommand, TextByteCodeAndCompressedByteCode) {
  ScratchDir dir;
  PROGRAM_RESULT r = run_program(dir.path(), "confconv",
                                 "jtag " + kSamples + "/design.sof -o d.jam --checksum-action");
  ASSERT_EQ(r.status, 0) << r.err;
  // Byte code of the same tables, and that compressed.
  PGMIO_STAPL_TEXT_INFO text;
  std::string error;
  ASSERT_TRUE(pgmio_read_stapl_text(read_text(dir.file("d.jam")), text, error)) << error;
  const Bytes code = pgmio_stapl_tables_to_jbc(text);
  write_bytes(dir.file("d.jbc"), code);
  write_bytes(dir.file("d.jbz"), zlib_compress(code));
  for (const char* name : {"d.jam", "d.jbc", "d.jbz"}) {
    r = run_program(dir.path(), "confconv", std::string("stapl-info ") + name, "OSTREL_INI=");
    ASSERT_EQ(r.status, 0) << name << "\n" << r.err;
    EXPECT_NE(r.out.find("(matches)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Note: DEVICE = \"FT2020C\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Action: READ_CHECKSUM"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Device: FT2020C\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Capabilities: program, configure\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Device kinds: DUNNART\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("User code: "), std::string::npos) << r.out;
  }

  // A changed byte: reported, exit status 1, nothing asked.
  std::string changed = read_text(dir.file("d.jam"));
  changed[changed.find("DATE")] = 'd';
  write_text(dir.file("bad.jam"), changed);
  Bytes bad_code = code;
  bad_code[70] ^= 0x20;
  write_bytes(dir.file("bad.jbc"), bad_code);
  for (const char* name : {"bad.jam", "bad.jbc"}) {
    r = run_program(dir.path(), "confconv", std::string("stapl-info ") + name);
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_NE(r.err.find(std::string(name) + ": CRC mismatch: stored "), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("(does not match)"), std::string::npos) << r.out;
  }
  // Files it cannot read.
  write_bytes(dir.file("v2.jbc"), Bytes{'J', 'A', 'M', 2});
  write_bytes(dir.file("junk.jbz"), Bytes{1, 2, 3});
  write_text(dir.file("nocrc.jam"), "NOTE \"K\" \"V\";\n");
  const std::pair<const char*, const char*> failures[] = {
      {"v2.jbc", "v2.jbc: not a valid STAPL byte-code file"},
      {"junk.jbz", "junk.jbz: not a valid compressed byte-code file"},
      {"nocrc.jam", "nocrc.jam: no CRC statement"},
      {"missing.jbc", "missing.jbc: No such file or directory"},
      {"d.sof", "d.sof: not a STAPL file"},
  };
  for (const auto& [name, message] : failures) {
    r = run_program(dir.path(), "confconv", std::string("stapl-info ") + name);
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
  r = run_program(dir.path(), "confconv", "stapl-info");
  EXPECT_EQ(r.status, 2);
  r = run_program(dir.path(), "confconv", "stapl-info --help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Usage: confconv stapl-info"), std::string::npos);
}

// The data arrays of a composed program read back the same from the
// compressed and the plain form.
TEST(StaplInfoCommand, ComposedArraysReadBackInBothForms) {
  ScratchDir dir;
  const std::string chain = kSamples + "/bitstream/qd7128bt100.sof " + kSamples + "/design.sof";
  ASSERT_EQ(run_program(dir.path(), "confconv", "jtag " + chain + " -o p.jam").status, 0);
  ASSERT_EQ(run_program(dir.path(), "confconv", "jtag " + chain + " -o u.jam --uncompressed").status, 0);
  Bytes codes[2];
  const char* names[2] = {"p.jam", "u.jam"};
  for (int i = 0; i < 2; ++i) {
    PGMIO_STAPL_TEXT_INFO text;
    std::string error;
    ASSERT_TRUE(pgmio_read_stapl_text(read_text(dir.file(names[i])), text, error)) << error;
    codes[i] = pgmio_stapl_tables_to_jbc(text);
  }
  for (const char* array : {"A42", "A50", "A13", "A93"}) {
    uint32_t type[2], count[2];
    Bytes data[2];
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(PGMIO_JBI_JTAG::jbi_get_data(codes[i].data(), codes[i].size(), array, type[i], count[i], data[i]),
                JBI_SUCCESS) << array << " " << names[i];
    }
    EXPECT_EQ(count[0], count[1]) << array;
    EXPECT_FALSE(data[0].empty()) << array;
    EXPECT_EQ(data[0], data[1]) << array;
  }
}

TEST(StaplInfoCommand, ChainOfThreeIsMultiple) {
  ScratchDir dir;
  PROGRAM_RESULT r = run_program(dir.path(), "confconv",
                                 "jtag " + kSamples + "/bitstream/qd7128bt100.sof bypass:FT2020CF484 " +
                                     kSamples + "/design.sof -o c.jam");
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_program(dir.path(), "confconv", "stapl-info c.jam");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Device: MULTIPLE\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Devices: QD7128B, FT2020C, FT2020C\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Device kinds: DUNNART, QUENDA_T, CHAIN\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("User code:"), std::string::npos) << r.out;
}

}  // namespace
