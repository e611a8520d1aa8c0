// The STAPL compiler jbc2_compile: byte code compiled from every .jam the
// product writes has the layout's header fields where the table puts them
// (read here by hand), and reads back through the byte-code readers and the
// STAPL file inspection with what the text holds; failures name the file
// and line and leave a previous output as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "confkit/jtag/pgmio_stapl_code.h"
#include "confkit/jtag/pgmio_stapl_info.h"
#include "confkit/jtag/pgmio_stapl_parse.h"
#include "confkit/objfiles/pgmio_crc.h"
#include "confkit/platform/staplcc.h"
#include "jtag/stapl_corpus.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t be32(const Bytes& b, size_t at) {
  return (uint32_t{b.at(at)} << 24) | (uint32_t{b.at(at + 1)} << 16) | (uint32_t{b.at(at + 2)} << 8) | b.at(at + 3);
}
std::string c_string(const Bytes& b, size_t at) {
  std::string s;
  while (b.at(at) != 0) s.push_back(static_cast<char>(b.at(at++)));
  return s;
}

// The fixed fields of the header, read from their offsets: the magic and
// version byte, the note table of 8-byte entries into the string table, the
// action table of 12-byte entries named from the base at byte 12, the CRC
// of every byte before the stored CRC.
void expect_header_fields(const std::string& name, const std::string& text, const Bytes& b) {
  ASSERT_GE(b.size(), 64u) << name;
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), std::string("JAM\x01", 4)) << name;
  const uint32_t actions = be32(b, 4), name_base = be32(b, 12), strings = be32(b, 16), notes = be32(b, 20);
  const uint32_t crc_at = be32(b, 40), action_count = be32(b, 48), note_count = be32(b, 60);
  ASSERT_EQ(crc_at, b.size() - 2) << name;
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < crc_at; ++i) crc = pgmio_crc16_fold_bitwise(crc, b[i]);
  EXPECT_EQ(static_cast<uint16_t>(~crc), (b[crc_at] << 8) | b[crc_at + 1]) << name;
  // Every NOTE and ACTION line of the text, in order.
  std::vector<std::string> want_notes, want_actions;
  size_t at = 0;
  while ((at = text.find("\nNOTE \"", at)) != std::string::npos) {
    at += 7;
    want_notes.push_back(text.substr(at, text.find('"', at) - at));
  }
  at = 0;
  while ((at = text.find("\nACTION ", at)) != std::string::npos) {
    at += 8;
    want_actions.push_back(text.substr(at, text.find_first_of(" =", at) - at));
  }
  if (text.rfind("NOTE \"", 0) == 0) want_notes.insert(want_notes.begin(), text.substr(6, text.find('"', 6) - 6));
  ASSERT_EQ(note_count, want_notes.size()) << name;
  for (uint32_t i = 0; i < note_count; ++i) EXPECT_EQ(c_string(b, strings + be32(b, notes + 8 * i)), want_notes[i]) << name;
  ASSERT_EQ(action_count, want_actions.size()) << name;
  for (uint32_t i = 0; i < action_count; ++i) {
    EXPECT_EQ(c_string(b, name_base + be32(b, actions + 12 * i)), want_actions[i]) << name;
  }
}

int compile(const std::string& in, const std::string& out, int compress, std::string& report) {
  return jbc2_compile(in, out, 0, compress, 0, report);
}

TEST(Staplcc, EveryGeneratedTextCompilesAndReadsBack) {
  std::vector<STAPL_SAMPLE> all = stapl_generated_files();
  ASSERT_GE(all.size(), 20u);
  for (const STAPL_SAMPLE& s : stapl_key_programs()) all.push_back(s);
  ScratchDir dir;
  size_t smaller = 0;
  for (const STAPL_SAMPLE& s : all) {
    write_text(dir.file("in.jam"), s.text);
    std::string report;
    ASSERT_EQ(compile(dir.file("in.jam"), dir.file("plain.jbc"), 0, report), STAPLCC_OK) << s.name << ": " << report;
    EXPECT_EQ(report, "");
    ASSERT_EQ(compile(dir.file("in.jam"), dir.file("packed.jbc"), 1, report), STAPLCC_OK) << s.name << ": " << report;
    const Bytes plain = read_bytes(dir.file("plain.jbc"));
    const Bytes packed = read_bytes(dir.file("packed.jbc"));
    smaller += packed.size() < plain.size() ? 1 : 0;
    EXPECT_LE(packed.size(), plain.size()) << s.name;
    for (const Bytes* b : {&plain, &packed}) {
      expect_header_fields(s.name, s.text, *b);
      expect_tables_match_text(s.name, s.text, *b);
      PGMIO_STAPL_PROGRAM text_tree, code_tree;
      std::string error;
      ASSERT_TRUE(pgmio_parse_stapl(s.text, text_tree, error));
      ASSERT_TRUE(pgmio_jbc_to_stapl(b->data(), b->size(), code_tree, error)) << s.name << ": " << error;
      EXPECT_TRUE(code_tree == text_tree) << s.name;
    }
    // What a chain learns from the file is the same for the text and both
    // byte-code files.
    PGMIO_STAPL_INFO from_text, from_plain, from_packed;
    std::string error;
    ASSERT_TRUE(pgmio_stapl_inspect(dir.file("in.jam"), from_text, error)) << error;
    ASSERT_TRUE(pgmio_stapl_inspect(dir.file("plain.jbc"), from_plain, error)) << error;
    ASSERT_TRUE(pgmio_stapl_inspect(dir.file("packed.jbc"), from_packed, error)) << error;
    for (const PGMIO_STAPL_INFO* info : {&from_plain, &from_packed}) {
      EXPECT_TRUE(info->crc_matches()) << s.name;
      EXPECT_EQ(info->format, "STAPL byte code");
      EXPECT_EQ(info->notes, from_text.notes) << s.name;
      EXPECT_EQ(info->actions, from_text.actions) << s.name;
      EXPECT_EQ(info->device, from_text.device) << s.name;
      EXPECT_EQ(info->user_code, from_text.user_code) << s.name;
      EXPECT_EQ(info->checksum, from_text.checksum) << s.name;
      EXPECT_EQ(info->device_type, from_text.device_type) << s.name;
    }
  }
  EXPECT_GT(smaller, 0u);
}

TEST(Staplcc, FailuresNameTheFileAndKeepThePreviousOutput) {
  ScratchDir dir;
  const std::string in = dir.file("in.jam");
  const std::string out = dir.file("out.jbc");
  write_text(out, "previous");
  struct CASE {
    const char* text;
    int result;
    const char* report;  // after "<in>: "
  };
  const CASE cases[] = {
      {"PROCEDURE P;\n  CALL Q;\nENDPROC;\n", STAPLCC_SYNTAX_ERROR, "line 2: CALL Q: no such PROCEDURE"},
      {"PROCEDURE P;\nENDPROC;\nCRC 1234;\n", STAPLCC_SYNTAX_ERROR,
       "line 3: the CRC statement gives 1234, the text before it has "},
  };
  for (const CASE& c : cases) {
    write_text(in, c.text);
    std::string report;
    EXPECT_EQ(compile(in, out, 1, report), c.result) << c.text;
    const std::string want = in + ": " + c.report;
    EXPECT_EQ(report.substr(0, want.size()), want);
    EXPECT_EQ(read_text(out), "previous");
  }
  // The CRC the report names is the text's.
  write_text(in, "PROCEDURE P;\nENDPROC;\nCRC 1234;\n");
  PGMIO_STAPL_PROGRAM p;
  std::string error, report;
  ASSERT_TRUE(pgmio_parse_stapl(read_text(in), p, error));
  char crc[8];
  std::snprintf(crc, sizeof crc, "%04X", p.computed_crc);
  compile(in, out, 0, report);
  EXPECT_EQ(report.substr(report.size() - 4), crc);

  std::string missing_report;
  EXPECT_EQ(compile(dir.file("missing.jam"), out, 0, missing_report), STAPLCC_READ_ERROR);
  EXPECT_EQ(missing_report, dir.file("missing.jam") + ": No such file or directory");
  write_text(in, "PROCEDURE P;\nENDPROC;\n");
  std::string write_report;
  EXPECT_EQ(compile(in, dir.file("no/such/dir/out.jbc"), 0, write_report), STAPLCC_WRITE_ERROR);
  EXPECT_EQ(write_report.rfind(dir.file("no/such/dir/out.jbc") + ": ", 0), 0u) << write_report;
  EXPECT_EQ(read_text(out), "previous");
  EXPECT_EQ(compile(in, out, 0, report), STAPLCC_OK) << report;
  EXPECT_NE(read_text(out), "previous");
}

}  // namespace
