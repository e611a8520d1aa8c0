// The byte code of whole programs: every text the product writes, laid out
// as byte code (compressed and plain), decodes to the tree its text parses
// to, and reads back through the byte-code readers with the notes, actions
// and data arrays that the separate STAPL text reader finds in the text. The
// decoder refuses damaged code without reading outside the buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "confkit/jtag/pgmio_jbi_jtag.h"
#include "confkit/jtag/pgmio_stapl_code.h"
#include "confkit/jtag/pgmio_stapl_parse.h"
#include "confkit/jtag/pgmio_stapl_text.h"
#include "confkit/objfiles/pgmio_crc.h"
#include "stapl_corpus.h"

// What the byte-code readers find matches what the text reader finds in
// the text: notes, action names, every literal initial value (decompressed).
void expect_tables_match_text(const std::string& name, const std::string& text, const std::vector<uint8_t>& jbc) {
  using Bytes = std::vector<uint8_t>;
  PGMIO_STAPL_TEXT_INFO info;
  std::string error;
  ASSERT_TRUE(pgmio_read_stapl_text(text, info, error)) << name << ": " << error;
  uint16_t stored = 0, computed = 0;
  EXPECT_EQ(PGMIO_JBI_JTAG::jbi_check_crc(jbc.data(), jbc.size(), &stored, &computed), JBI_SUCCESS) << name;
  int32_t i = 0;
  for (const auto& [key, value] : info.notes) {
    std::string k, v;
    ASSERT_EQ(PGMIO_JBI_JTAG::jbi_get_note(jbc.data(), jbc.size(), &i, k, v, 0), JBI_SUCCESS) << name;
    EXPECT_EQ(k, key) << name;
    EXPECT_EQ(v, value) << name;
  }
  std::string k, v;
  EXPECT_EQ(PGMIO_JBI_JTAG::jbi_get_note(jbc.data(), jbc.size(), &i, k, v, 0), JBI_NOTE_NOT_FOUND) << name;
  i = 0;
  for (const PGMIO_STAPL_ACTION& a : info.actions) {
    std::string n;
    ASSERT_EQ(PGMIO_JBI_JTAG::jbi_get_action(jbc.data(), jbc.size(), &i, n, 0), JBI_SUCCESS) << name;
    EXPECT_EQ(n, a.name) << name;
  }
  size_t arrays = 0;
  for (const PGMIO_STAPL_VARIABLE& var : info.variables) {
    if (!var.has_data) continue;
    Bytes want = var.data;
    if (var.compressed) {
      uint32_t length = 0;
      ASSERT_TRUE(PGMIO_JBI_JTAG::jbi_uncompressed_length(var.data.data(), var.data.size(), length));
      want.resize(length);
      size_t produced = 0;
      ASSERT_EQ(PGMIO_JBI_JTAG::jbi_uncompress(var.data.data(), var.data.size(), want.data(), want.size(), 1, produced),
                JBI_SUCCESS);
    }
    uint32_t type = 0, count = 0;
    Bytes got;
    ASSERT_EQ(PGMIO_JBI_JTAG::jbi_get_data(jbc.data(), jbc.size(), var.name, type, count, got), JBI_SUCCESS)
        << name << " " << var.name;
    EXPECT_EQ(type, var.type) << name << " " << var.name;
    EXPECT_EQ(count, var.count) << name << " " << var.name;
    EXPECT_EQ(got, want) << name << " " << var.name;
    arrays += var.array ? 1 : 0;
  }
  EXPECT_GT(arrays, 0u) << name;
}


namespace {

using Bytes = std::vector<uint8_t>;

PGMIO_STAPL_PROGRAM parsed(const std::string& text) {
  PGMIO_STAPL_PROGRAM p;
  std::string error;
  EXPECT_TRUE(pgmio_parse_stapl(text, p, error)) << error;
  return p;
}

Bytes laid_out(const PGMIO_STAPL_PROGRAM& p, bool compress) {
  Bytes b;
  std::string error;
  EXPECT_TRUE(pgmio_stapl_to_jbc(p, compress, b, error)) << error;
  return b;
}

TEST(StaplCode, EveryProductTextDecodesToItsTreeAndReadsBack) {
  std::vector<STAPL_SAMPLE> all = stapl_generated_files();
  ASSERT_GE(all.size(), 20u);
  for (const STAPL_SAMPLE& s : stapl_key_programs()) all.push_back(s);
  bool some_compressed = false;
  for (const STAPL_SAMPLE& s : all) {
    const PGMIO_STAPL_PROGRAM p = parsed(s.text);
    for (const bool compress : {false, true}) {
      const Bytes jbc = laid_out(p, compress);
      PGMIO_STAPL_PROGRAM back;
      std::string error;
      ASSERT_TRUE(pgmio_jbc_to_stapl(jbc.data(), jbc.size(), back, error)) << s.name << ": " << error;
      EXPECT_TRUE(back == p) << s.name << " compress " << compress;
      expect_tables_match_text(s.name, s.text, jbc);
      if (compress) {
        PGMIO_JBI_HEADER h;
        ASSERT_EQ(PGMIO_JBI_JTAG::jbi_read_header(jbc.data(), jbc.size(), h), JBI_SUCCESS);
        for (uint32_t i = 0; i < h.variable_count; ++i) {
          PGMIO_JBI_VARIABLE v;
          ASSERT_EQ(PGMIO_JBI_JTAG::jbi_get_variable_at(jbc.data(), jbc.size(), i, v), JBI_SUCCESS);
          some_compressed = some_compressed || (v.attributes & JBI_VAR_COMPRESSED) != 0;
        }
      }
    }
  }
  EXPECT_TRUE(some_compressed);
}

TEST(StaplCode, FilteredTemplatesAndDeepTreesDecodeToTheirTrees) {
  std::vector<STAPL_SAMPLE> all = stapl_filtered_templates();
  ASSERT_FALSE(all.empty());
  // The deepest texts the parser takes: nesting to the bound, and a chain of
  // operators after a deeply nested left operand.
  const uint32_t d = PGMIO_STAPL_MAX_DEPTH - 2;
  std::string ifs = "PROCEDURE P;\n";
  for (uint32_t i = 0; i < d; ++i) ifs += "IF 1 THEN ";
  ifs += "X = 1;\nENDPROC;\n";
  std::string chain = "PROCEDURE P;\n X = " + std::string(d, '(') + "1" + std::string(d, ')');
  for (uint32_t i = 0; i < d; ++i) chain += " + 1";
  chain += ";\nENDPROC;\n";
  all.push_back({"ifs", ifs});
  all.push_back({"spelling", "ACTION A = exeCute;\nPROCEDURE Execute USES data_1;\nENDPROC;\nDATA Data_1;\nENDDATA;\n"});
  all.push_back({"chain", chain});
  all.push_back({"nots", "PROCEDURE P;\n X = " + std::string(d, '~') + "1;\nENDPROC;\n"});
  for (const STAPL_SAMPLE& s : all) {
    const PGMIO_STAPL_PROGRAM p = parsed(s.text);
    const Bytes jbc = laid_out(p, true);
    PGMIO_STAPL_PROGRAM back;
    std::string error;
    ASSERT_TRUE(pgmio_jbc_to_stapl(jbc.data(), jbc.size(), back, error)) << s.name << ": " << error;
    EXPECT_TRUE(back == p) << s.name;
  }
}

// A small program with one of each kind of field.
const char* const kSmall =
    "NOTE \"DEVICE\" \"D1\";\n"
    "ACTION PROGRAM \"go\" = P OPTIONAL, Q RECOMMENDED;\n"
    "DATA D;\nBOOLEAN A[12] = $A5F;\nINTEGER L[2] = 7, -7;\nINTEGER E = 1 + 2;\nENDDATA;\n"
    "PROCEDURE P USES D;\n  IF A[1] THEN DRSCAN 12, A[11..0], COMPARE $FFF, #111111111111, B;\n"
    "  WAIT IDLE, 5 CYCLES, 3 USEC, DRPAUSE;\nEND1: PRINT \"x\", CHR$(E);\nENDPROC;\n"
    "PROCEDURE Q;\nBOOLEAN B;\nGOTO END2;\nEND2:\nENDPROC;\n";

Bytes small_jbc() { return laid_out(parsed(kSmall), false); }

// The code section of a byte-code buffer, for faults placed in it.
size_t code_start(const Bytes& b) { return PGMIO_JBI_JTAG::jbi_get_dword(b.data() + 28); }

// Writes the CRC again so that a reader sees only the placed fault.
void reseal(Bytes& b) {
  const size_t at = PGMIO_JBI_JTAG::jbi_get_dword(b.data() + 40);
  if (at > b.size() - 2) return;  // the fault is in the CRC offset itself
  const uint16_t crc = static_cast<uint16_t>(~pgmio_crc16_update(0xFFFF, b.data(), at));
  b[at] = static_cast<uint8_t>(crc >> 8);
  b[at + 1] = static_cast<uint8_t>(crc);
}

TEST(StaplCode, DecoderRefusesDamagedCode) {
  const Bytes good = small_jbc();
  PGMIO_STAPL_PROGRAM p;
  std::string error;
  ASSERT_TRUE(pgmio_jbc_to_stapl(good.data(), good.size(), p, error)) << error;
  EXPECT_TRUE(p == parsed(kSmall));

  // Every cut and every single-byte change: a false result or a tree, never
  // a read outside the buffer (the sanitizer build checks).
  for (size_t n = 0; n < good.size(); ++n) {
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(pgmio_jbc_to_stapl(cut.data(), cut.size(), p, error)) << n;
  }
  for (size_t i = 0; i < good.size(); ++i) {
    for (const uint8_t x : {0x01, 0x80, 0xFF}) {
      Bytes bad = good;
      bad[i] = static_cast<uint8_t>(bad[i] ^ x);
      reseal(bad);
      pgmio_jbc_to_stapl(bad.data(), bad.size(), p, error);
    }
  }

  // Faults the decoder names. The first block is D: kind, line, uses, count,
  // then the first statement (kind, line, label, variable index, init kind).
  const size_t code = code_start(good);
  const size_t block_d = code + PGMIO_JBI_JTAG::jbi_get_dword(good.data() + PGMIO_JBI_JTAG::jbi_get_dword(good.data() + 8) + 4);
  struct CASE {
    size_t at;
    uint8_t value;
    const char* error;
  };
  const CASE cases[] = {
      {code + 3, 2, "a code section of format 2"},
      {block_d, 7, "a block of an unknown kind"},
      {block_d + 4, 60, "an unknown statement kind 60"},
      {block_d + 7, 9, "a variable index outside the variable table"},
      {block_d + 8, 1, "an initial value of the wrong form"},
      {block_d + 8, 9, "an unknown kind of initial value"},
      // The CRC record of a text without a CRC statement: its line word.
      {code + 8 + 4 * 1 + 8 + 3, 1, "a damaged CRC record"},
  };
  for (const CASE& c : cases) {
    Bytes bad = good;
    bad[c.at] = c.value;
    reseal(bad);
    EXPECT_FALSE(pgmio_jbc_to_stapl(bad.data(), bad.size(), p, error)) << c.error;
    EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error) << error;
  }
  // Version 0 and files without code.
  std::vector<uint8_t> tables = pgmio_stapl_tables_to_jbc(PGMIO_STAPL_TEXT_INFO{});
  EXPECT_FALSE(pgmio_jbc_to_stapl(tables.data(), tables.size(), p, error));
  EXPECT_EQ(error, "the file has no code section");
}

// A chain of unary operators deeper than any parsed tree is refused by the
// decoder's bound, not by the stack.
TEST(StaplCode, DecoderBoundsNesting) {
  Bytes good = small_jbc();
  PGMIO_STAPL_PROGRAM p;
  std::string error;
  // Q's code: kind 0, line, uses 0, statements 3, the DECLARE of B; replace
  // the block's code by one EXIT with a deep expression at the end of the file.
  const uint32_t procedures = PGMIO_JBI_JTAG::jbi_get_dword(good.data() + 8);
  const size_t crc_at = PGMIO_JBI_JTAG::jbi_get_dword(good.data() + 40);
  for (const uint32_t depth : {2 * PGMIO_STAPL_MAX_DEPTH + 8, 100000u}) {
    Bytes b(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(crc_at));
    const uint32_t code = PGMIO_JBI_JTAG::jbi_get_dword(b.data() + 28);
    const uint32_t start = static_cast<uint32_t>(b.size()) - code;
    const Bytes head = {0, 9, 0, 1, 5 /* EXIT */, 9, 0, 0, 1};
    b.insert(b.end(), head.begin(), head.end());
    for (uint32_t i = 0; i < depth; ++i) {
      b.push_back(6);  // UNARY
      b.push_back(1);  // NEGATE
    }
    b.push_back(1);  // NUMBER
    for (int i = 0; i < 4; ++i) b.push_back(0);
    b.push_back(0);  // no states
    b.push_back(0);  // no body
    const uint32_t size = static_cast<uint32_t>(b.size()) - code - start;
    PGMIO_JBI_JTAG::jbi_make_dword(b.data() + procedures + 12 + 4, start);
    PGMIO_JBI_JTAG::jbi_make_dword(b.data() + procedures + 12 + 8, size);
    PGMIO_JBI_JTAG::jbi_make_dword(b.data() + 36, static_cast<uint32_t>(b.size()) - code);
    PGMIO_JBI_JTAG::jbi_make_dword(b.data() + 40, static_cast<uint32_t>(b.size()));
    b.push_back(0);
    b.push_back(0);
    reseal(b);
    EXPECT_FALSE(pgmio_jbc_to_stapl(b.data(), b.size(), p, error)) << depth;
    EXPECT_NE(error.find("nesting deeper than"), std::string::npos) << error;
  }
}

}  // namespace
