// The STAPL parser: every text the product writes parses (the templates
// through the composer's filter, the .jam files of the sample designs, the
// key programs) into the tree the statements say, and refused texts give
// the line of the fault.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "confkit/devices/pgm_chain_element.h"
#include "confkit/jtag/pgmio_jam.h"
#include "confkit/jtag/pgmio_stapl_parse.h"
#include "confkit/objfiles/pgmio_crc.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/tunables.h"
#include "stapl_corpus.h"
#include "test_support.h"

namespace {

const std::string kSamples = std::string(CONFKIT_BINARY_DIR) + "/samples";


// The CRC-16/X-25 of the lines, each with one LF, by the bitwise fold.
std::string crc_line_of(const std::vector<std::string>& lines) {
  uint16_t crc = 0xFFFF;
  for (const std::string& l : lines) {
    for (const char c : l + "\n") crc = pgmio_crc16_fold_bitwise(crc, static_cast<uint8_t>(c));
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "CRC %04X;", static_cast<uint16_t>(~crc));
  return buf;
}

// The key program of the listing for a key of key_bits bits whose byte i is
// i * 17 + 1, on a device with IDCODE 0x02B050DD.
std::string key_program(int key_bits) {
  std::string key;
  unsigned sum = 0;
  for (int i = key_bits / 8 - 1; i >= 0; --i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02X", (i * 17 + 1) & 0xFF);
    key += b;
    sum += static_cast<unsigned>((i * 17 + 1) & 0xFF);
  }
  char checksum[16];
  std::snprintf(checksum, sizeof checksum, "%08X", sum);
  const std::string n = std::to_string(key_bits);
  const std::string n1 = std::to_string(key_bits - 1);
  std::vector<std::string> lines = {
      "NOTE \"STAPL_VERSION\" \"JESD71\";",
      "NOTE \"DEVICE\" \"DIE25\";",
      "NOTE \"NOM_FREQUENCY\" \"10000\";",
      "NOTE \"MAX_FREQUENCY\" \"10100\";",
      "NOTE \"MIN_FREQUENCY\" \"9900\";",
      "NOTE \"KEY\" \"" + key + "\";",
      "NOTE \"CHECKSUM\" \"" + std::string(checksum) + "\";",
      "ACTION CONFIGURE = EXECUTE;",
      "ACTION PROGRAM = EXECUTE;",
      "PROCEDURE EXECUTE;",
      "INTEGER error_code = 0;",
      "BOOLEAN compare_status = 0;",
      "BOOLEAN key_data[" + n + "] = $" + key + ";",
      "BOOLEAN fuse_data[144] = $" + std::string(35, '0') + "1;",
      "DRSTOP IDLE;", "IRSTOP IDLE;", "STATE RESET;", "STATE IDLE;",
      "DRSCAN 32, $FFFFFFFF, COMPARE $02B050DD, $0FFFFFFF, compare_status;",
      "IF(compare_status == 1) THEN PRINT \"IDCODE verified\";",
      "IF(compare_status == 0) THEN PRINT \"Error: Incorrect IDCODE\";",
      "IF(compare_status == 0) THEN GOTO ABORT;",
      "IRSCAN 10, $001;", "WAIT 100 USEC;", "IRSCAN 10, $00D;", "WAIT 100 USEC;",
      "EXPORT \"SET_NCS\", 0;", "WAIT 1000 USEC;", "IRSCAN 10, $010;", "WAIT 100 USEC;",
      "DRSCAN 144, fuse_data[143..0];",
      "WAIT IDLE,  256 CYCLES, IDLE;", "STATE RESET;", "STATE IDLE;",
      "IRSCAN 10, $310;", "WAIT 100 USEC;",
      "DRSCAN " + n + ", key_data[" + n1 + "..0];",
      "WAIT IDLE,  256 CYCLES, IDLE;",
      "EXPORT \"SET_NCS\", 1;", "WAIT 1000 USEC;", "IRSCAN 10, $001;", "WAIT 100 USEC;", "IRSCAN 10, $013;",
      "DRSCAN 4, $0, COMPARE $8, $8, compare_status;",
      "IF(compare_status == 0) THEN PRINT \"Error: Failed to program the key\";",
      "IF(compare_status == 0) THEN GOTO ABORT;",
      "EXPORT \"SET_NCS\", 0;", "WAIT 1000 USEC;", "IRSCAN 10, $0E5;", "WAIT IDLE, 1 CYCLES, IDLE;",
      "EXPORT \"SET_NCS\", 1;", "WAIT 1000 USEC;", "IRSCAN 10, $001;", "WAIT 100 USEC;", "IRSCAN 10, $013;",
      "DRSCAN 4, $0, COMPARE $C, $C, compare_status;",
      "IF(compare_status == 0) THEN PRINT \"Error: Failed to program the key-secure bit\";",
      "IF(compare_status == 0) THEN GOTO ABORT;",
      "PRINT \"Security key programming successful\";",
      "GOTO DONE;", "ABORT:", "error_code = 10;", "DONE:", "EXIT error_code;", "ENDPROC;",
  };
  lines.push_back(crc_line_of(lines));
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

}  // namespace

std::vector<STAPL_SAMPLE> stapl_filtered_templates() {
  std::vector<STAPL_SAMPLE> out;
  TEST_CHAIN chain;
  if (!chain.add(kSamples + "/bitstream/qd7128bt100.sof") || !chain.add(kSamples + "/design.sof")) return out;
  for (const char* ic : {"off", "on"}) {
    CFG_SCOPED_VALUE which("pgmio_gen_ic_comp_jam_file", ic);
    const std::string tmpl = read_text(PGMIO_JAM::template_path().get_full_path());
    for (const char* checksum : {"off", "on"}) {
      CFG_SCOPED_VALUE sum("jam_read_checksum", checksum);
      for (uint32_t flags = 0; flags < 0x80; ++flags) {
        PGMIO_JAM jam;
        std::string text;
        if (!jam.prepare(chain.elements) || !jam.jam2_filter(tmpl, flags | PGMIO_JAM_QUENDA_T | PGMIO_JAM_DUNNART, text)) {
          continue;
        }
        out.push_back({std::string("template ic ") + ic + " checksum " + checksum + " flags " + std::to_string(flags),
                       std::move(text)});
      }
    }
  }
  return out;
}

std::vector<STAPL_SAMPLE> stapl_generated_files() {
  static const std::vector<STAPL_SAMPLE> files = [] {
    std::vector<STAPL_SAMPLE> out;
    ScratchDir dir;
    std::vector<std::string> designs = {kSamples + "/design.sof", kSamples + "/processor.sof"};
    for (const std::string& n : directory_names(kSamples + "/bitstream")) {
      if (n != "ml630af256.sof") designs.push_back(kSamples + "/bitstream/" + n);
    }
    for (const std::string& design : designs) {
      for (const char* extra : {"", " --uncompressed --checksum-action"}) {
        const PROGRAM_RESULT r = run_program(dir.path(), "confconv", "jtag " + design + " -o d.jam" + extra);
        if (r.status != 0) continue;
        out.push_back({design + extra, read_text(dir.file("d.jam"))});
      }
    }
    return out;
  }();
  return files;
}

std::vector<STAPL_SAMPLE> stapl_key_programs() {
  return {{"key program 128", key_program(128)}, {"key program 256", key_program(256)}};
}

namespace {

TEST(StaplParse, EveryTextTheProductWritesParses) {
  std::vector<STAPL_SAMPLE> all = stapl_filtered_templates();
  ASSERT_EQ(all.size(), 2u * 2u * 128u);
  const std::vector<STAPL_SAMPLE> generated = stapl_generated_files();
  ASSERT_GE(generated.size(), 20u);
  all.insert(all.end(), generated.begin(), generated.end());
  for (const STAPL_SAMPLE& s : stapl_key_programs()) all.push_back(s);
  for (const STAPL_SAMPLE& s : all) {
    PGMIO_STAPL_PROGRAM p;
    std::string error;
    ASSERT_TRUE(pgmio_parse_stapl(s.text, p, error)) << s.name << ": " << error;
    EXPECT_FALSE(p.blocks.empty()) << s.name;
    if (p.has_crc) {
      EXPECT_EQ(p.stored_crc, p.computed_crc) << s.name;
    }
  }
  for (const STAPL_SAMPLE& s : generated) {
    PGMIO_STAPL_PROGRAM p;
    std::string error;
    ASSERT_TRUE(pgmio_parse_stapl(s.text, p, error));
    EXPECT_TRUE(p.has_crc) << s.name;
    ASSERT_FALSE(p.blocks.empty());
    EXPECT_TRUE(p.blocks[0].data) << s.name;
    EXPECT_EQ(p.blocks[0].name, "DEVICE_DATA");
  }
}

// The key program read statement by statement.
TEST(StaplParse, KeyProgramTree) {
  PGMIO_STAPL_PROGRAM p;
  std::string error;
  ASSERT_TRUE(pgmio_parse_stapl(key_program(128), p, error)) << error;
  ASSERT_EQ(p.notes.size(), 7u);
  EXPECT_EQ(p.notes[1].key, "DEVICE");
  EXPECT_EQ(p.notes[1].value, "DIE25");
  EXPECT_EQ(p.notes[6].line, 7u);
  ASSERT_EQ(p.actions.size(), 2u);
  EXPECT_EQ(p.actions[1].name, "PROGRAM");
  ASSERT_EQ(p.actions[1].steps.size(), 1u);
  EXPECT_EQ(p.actions[1].steps[0].procedure, "EXECUTE");
  EXPECT_TRUE(p.has_crc);
  EXPECT_EQ(p.stored_crc, p.computed_crc);
  EXPECT_EQ(p.crc_line, 66u);
  ASSERT_EQ(p.blocks.size(), 1u);
  const std::vector<PGMIO_STAPL_STATEMENT>& st = p.blocks[0].statements;
  ASSERT_EQ(st.size(), 52u);
  using K = PGMIO_STAPL_STMT_KIND;
  using EK = PGMIO_STAPL_EXPR_KIND;

  // BOOLEAN key_data[128] = $<key>: byte i of the data is key byte i.
  EXPECT_EQ(st[2].kind, K::DECLARE);
  EXPECT_EQ(st[2].name, "key_data");
  EXPECT_EQ(st[2].decl.count, 128u);
  EXPECT_EQ(st[2].decl.init, PGMIO_STAPL_INIT::HEX);
  ASSERT_EQ(st[2].decl.data.size(), 16u);
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(st[2].decl.data[i], (i * 17 + 1) & 0xFF) << i;
  // fuse_data $00..01: the rightmost digit holds element 0, the only one set.
  ASSERT_EQ(st[3].decl.data.size(), 18u);
  for (uint32_t i = 0; i < 144; ++i) EXPECT_EQ(pgmio_stapl_bit(st[3].decl.data, i), i == 0) << i;

  EXPECT_EQ(st[4].kind, K::DRSTOP);
  EXPECT_EQ(st[4].states, std::vector<PGMIO_STAPL_STATE>{PGMIO_STAPL_STATE::IDLE});
  EXPECT_EQ(st[6].states, std::vector<PGMIO_STAPL_STATE>{PGMIO_STAPL_STATE::RESET});

  // DRSCAN 32, $FFFFFFFF, COMPARE $02B050DD, $0FFFFFFF, compare_status;
  const PGMIO_STAPL_STATEMENT& id = st[8];
  EXPECT_EQ(id.kind, K::DRSCAN);
  EXPECT_EQ(id.line, 19u);
  ASSERT_EQ(id.args.size(), 6u);
  EXPECT_EQ(id.args[0].kind, EK::NUMBER);
  EXPECT_EQ(id.args[0].number, 32);
  EXPECT_EQ(id.args[1].kind, EK::LITERAL);
  EXPECT_EQ(id.args[1].bits, 32u);
  EXPECT_EQ(id.args[1].data, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(id.args[2].kind, EK::NONE);
  EXPECT_EQ(id.args[3].data, (std::vector<uint8_t>{0xDD, 0x50, 0xB0, 0x02}));
  EXPECT_EQ(id.args[4].data, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0x0F}));
  EXPECT_EQ(id.args[5].kind, EK::VARIABLE);
  EXPECT_EQ(id.args[5].name, "compare_status");

  // IF(compare_status == 0) THEN GOTO ABORT;
  const PGMIO_STAPL_STATEMENT& go = st[11];
  EXPECT_EQ(go.kind, K::IF);
  EXPECT_EQ(go.args[0].kind, EK::BINARY);
  EXPECT_EQ(go.args[0].op, PGMIO_STAPL_OP::EQ);
  ASSERT_EQ(go.body.size(), 1u);
  EXPECT_EQ(go.body[0].kind, K::GOTO);
  EXPECT_EQ(go.body[0].name, "ABORT");

  // IRSCAN 10, $001; WAIT 100 USEC; EXPORT "SET_NCS", 0;
  EXPECT_EQ(st[12].kind, K::IRSCAN);
  EXPECT_EQ(st[12].args[1].bits, 12u);
  EXPECT_EQ(st[12].args[1].data, (std::vector<uint8_t>{0x01, 0x00}));
  EXPECT_EQ(st[13].kind, K::WAIT);
  EXPECT_EQ(st[13].args[0].kind, EK::NONE);
  EXPECT_EQ(st[13].args[1].number, 100);
  EXPECT_EQ(st[13].states, (std::vector<PGMIO_STAPL_STATE>{PGMIO_STAPL_STATE::NONE, PGMIO_STAPL_STATE::NONE}));
  EXPECT_EQ(st[16].kind, K::EXPORT);
  EXPECT_EQ(st[16].name, "SET_NCS");
  EXPECT_EQ(st[16].args.size(), 1u);

  // DRSCAN 144, fuse_data[143..0]; WAIT IDLE,  256 CYCLES, IDLE;
  EXPECT_EQ(st[20].args[1].kind, EK::SLICE);
  EXPECT_EQ(st[20].args[1].name, "fuse_data");
  EXPECT_EQ(st[20].args[1].args[0].number, 143);
  EXPECT_EQ(st[20].args[1].args[1].number, 0);
  EXPECT_EQ(st[21].args[0].number, 256);
  EXPECT_EQ(st[21].args[1].kind, EK::NONE);
  EXPECT_EQ(st[21].states, (std::vector<PGMIO_STAPL_STATE>{PGMIO_STAPL_STATE::IDLE, PGMIO_STAPL_STATE::IDLE}));

  // ABORT: error_code = 10; DONE: EXIT error_code;
  EXPECT_EQ(st[49].kind, K::GOTO);
  EXPECT_EQ(st[50].label, "ABORT");
  EXPECT_EQ(st[50].kind, K::ASSIGN);
  EXPECT_EQ(st[50].line, 62u);
  EXPECT_EQ(st[51].label, "DONE");
  EXPECT_EQ(st[51].kind, K::EXIT);
  EXPECT_EQ(st[51].line, 64u);
}

// Operators bind as in C; FOR, slices, functions and lists.
TEST(StaplParse, ExpressionsAndStatements) {
  const std::string text =
      "DATA D;\n"
      "INTEGER V = -3;\n"
      "INTEGER L[3] = 4, -1, 2 + 2;\n"
      "BOOLEAN B[9] = #101;\n"
      "BOOLEAN Z[6] = 1, 0, 1, 1, 0, 0;\n"
      "ENDDATA;\n"
      "PROCEDURE P USES D;\n"
      "  INTEGER I;\n"
      "  LET I = 1 + 2 * 3 << 1 == 14 || !V && ~I | 5 ^ 6 & 7;\n"
      "  FOR I = 10 TO 0 STEP -2;\n"
      "    IF ABS(I) > CEIL(LOG2(8)) THEN PRINT \"x\", CHR$(65), INT(B[8 .. 1]), SQRT(FLOOR(9));\n"
      "  NEXT I;\n"
      "  PUSH (I - 1) % 4 / 2;\n"
      "  POP L[0];\n"
      "  TRST 10 CYCLES, 5 USEC;\n"
      "  FREQUENCY 1000000;\n"
      "  FREQUENCY;\n"
      "  STATE IRPAUSE DRPAUSE, IDLE;\n"
      "  PREIR 2, $3;\n"
      "  POSTDR 0;\n"
      "  IRSCAN 4, $F, CAPTURE Z[3..0], COMPARE #1010, $F, V;\n"
      "  WAIT 3 CYCLES, 7 USEC, DRPAUSE;\n"
      "ENDPROC;\n";
  PGMIO_STAPL_PROGRAM p;
  std::string error;
  ASSERT_TRUE(pgmio_parse_stapl(text, p, error)) << error;
  using K = PGMIO_STAPL_STMT_KIND;
  using EK = PGMIO_STAPL_EXPR_KIND;
  using OP = PGMIO_STAPL_OP;
  const auto& d = p.blocks[0].statements;
  EXPECT_EQ(d[0].decl.values[0].kind, EK::NUMBER);
  EXPECT_EQ(d[0].decl.values[0].number, -3);
  EXPECT_EQ(d[1].decl.init, PGMIO_STAPL_INIT::LIST);
  EXPECT_EQ(d[1].decl.values[1].number, -1);
  EXPECT_EQ(d[1].decl.values[2].op, OP::ADD);
  EXPECT_EQ(d[2].decl.init, PGMIO_STAPL_INIT::BINARY);
  EXPECT_EQ(d[2].decl.data, (std::vector<uint8_t>{0x05, 0x00}));
  EXPECT_EQ(d[3].decl.init, PGMIO_STAPL_INIT::LIST);

  const auto& s = p.blocks[1].statements;
  ASSERT_EQ(s.size(), 15u);
  // 1 + 2 * 3 << 1 == 14 || ((!V && ((~I | (5 ^ (6 & 7))))))
  const PGMIO_STAPL_EXPR& e = s[1].args[1];
  ASSERT_EQ(e.op, OP::LOR);
  EXPECT_EQ(e.args[0].op, OP::EQ);
  EXPECT_EQ(e.args[0].args[0].op, OP::SHL);
  EXPECT_EQ(e.args[0].args[0].args[0].op, OP::ADD);
  EXPECT_EQ(e.args[0].args[0].args[0].args[1].op, OP::MUL);
  EXPECT_EQ(e.args[1].op, OP::LAND);
  EXPECT_EQ(e.args[1].args[0].op, OP::NOT);
  EXPECT_EQ(e.args[1].args[1].op, OP::OR);
  EXPECT_EQ(e.args[1].args[1].args[0].op, OP::INVERT);
  EXPECT_EQ(e.args[1].args[1].args[1].op, OP::XOR);
  EXPECT_EQ(e.args[1].args[1].args[1].args[1].op, OP::AND);

  EXPECT_EQ(s[2].kind, K::FOR);
  ASSERT_EQ(s[2].args.size(), 3u);
  EXPECT_EQ(s[2].args[2].number, -2);
  const PGMIO_STAPL_STATEMENT& print = s[3].body.at(0);
  EXPECT_EQ(print.kind, K::PRINT);
  ASSERT_EQ(print.args.size(), 4u);
  EXPECT_EQ(print.args[0].kind, EK::STRING);
  EXPECT_EQ(print.args[1].op, OP::CHR);
  EXPECT_EQ(print.args[2].args[0].kind, EK::SLICE);
  EXPECT_EQ(s[3].args[0].args[1].op, OP::CEIL);
  EXPECT_EQ(s[3].args[0].args[1].args[0].op, OP::LOG2);
  EXPECT_EQ(s[4].kind, K::NEXT);
  EXPECT_EQ(s[5].args[0].op, OP::DIV);
  EXPECT_EQ(s[5].args[0].args[0].op, OP::MOD);
  EXPECT_EQ(s[6].args[0].kind, EK::INDEX);
  EXPECT_EQ(s[7].args[0].number, 10);
  EXPECT_EQ(s[7].args[1].number, 5);
  EXPECT_EQ(s[9].args[0].kind, EK::NONE);
  EXPECT_EQ(s[10].states, (std::vector<PGMIO_STAPL_STATE>{PGMIO_STAPL_STATE::IRPAUSE, PGMIO_STAPL_STATE::DRPAUSE,
                                                          PGMIO_STAPL_STATE::IDLE}));
  EXPECT_EQ(s[12].args[1].kind, EK::NONE);
  const PGMIO_STAPL_STATEMENT& scan = s[13];
  EXPECT_EQ(scan.args[2].kind, EK::SLICE);
  EXPECT_EQ(scan.args[3].radix, '#');
  EXPECT_EQ(scan.args[3].data, std::vector<uint8_t>{0x0A});
  EXPECT_EQ(scan.args[5].name, "V");
  EXPECT_EQ(s[14].states, (std::vector<PGMIO_STAPL_STATE>{PGMIO_STAPL_STATE::NONE, PGMIO_STAPL_STATE::DRPAUSE}));
}

TEST(StaplParse, RefusalsNameTheirLine) {
  struct CASE {
    const char* text;
    const char* error;
  };
  const CASE cases[] = {
      {"NOTE \"A\" \"B\"", "line 1: expected \";\" after the NOTE statement, found the end of the text"},
      {"NOTE \"A\" B;", "line 1: a NOTE statement is NOTE \"key\" \"value\""},
      {"\n\nNOTE \"A\" \"B;\n", "line 3: string not closed on its line"},
      {"PROCEDURE P;\n  CALL Q;\nENDPROC;\n", "line 2: CALL Q: no such PROCEDURE"},
      {"PROCEDURE P;\n  GOTO L;\nENDPROC;\n", "line 2: GOTO L: no such label in P"},
      {"PROCEDURE P;\n  X = 1;\n", "line 1: PROCEDURE P has no ENDPROC"},
      {"INTEGER X;\n", "line 1: \"INTEGER\" outside a PROCEDURE or DATA block"},
      {"PROCEDURE P;\nENDPROC;\nCRC 0000;\nNOTE \"A\" \"B\";\n", "line 4: statement after the CRC statement"},
      {"PROCEDURE P;\nENDPROC;\nCRC 12G4;\n", "line 3: the CRC statement is CRC and four hexadecimal digits"},
      {"ACTION A = Q;\nPROCEDURE P;\nENDPROC;\n", "line 1: ACTION A names Q, which is no PROCEDURE"},
      {"ACTION A = D;\nDATA D;\nENDDATA;\n", "line 1: ACTION A names D, which is no PROCEDURE"},
      {"PROCEDURE P USES D;\nENDPROC;\n", "line 1: PROCEDURE P uses D, which is not defined"},
      {"PROCEDURE P;\nENDPROC;\nPROCEDURE p;\nENDPROC;\n", "line 3: block p is defined twice"},
      {"PROCEDURE P;\nL: X = 1;\nL: X = 2;\nENDPROC;\n", "line 3: label L is defined twice in P"},
      {"DATA D;\n  X = 1;\nENDDATA;\n", "line 2: only BOOLEAN and INTEGER declarations belong in DATA block D"},
      {"DATA D;\nINTEGER A[3] = 1, 2;\nENDDATA;\n", "line 2: array A of 3 elements has 2 initial values"},
      {"DATA D;\nINTEGER A[2] = 1, 2, 3;\nENDDATA;\n", "line 2: array A has more than its 2 initial values"},
      {"DATA D;\nBOOLEAN A[3] = $F;\nENDDATA;\n", "line 2: the value of A has more bits than its 3 elements"},
      {"DATA D;\nINTEGER A[4] = $F;\nENDDATA;\n", "line 2: a \"$\" value needs a BOOLEAN array, not INTEGER A"},
      {"DATA D;\nBOOLEAN A[0];\nENDDATA;\n", "line 2: array A needs a size from 1 to 4294967295"},
      {"DATA D;\nINTEGER A = 4294967296;\nENDDATA;\n", "line 2: number 4294967296 does not fit 32 bits"},
      {"DATA D;\nBOOLEAN A[8] = @000000;\nENDDATA;\n", "line 2: compressed data of A holds 0 bytes, the array 1"},
      {"DATA D;\nBOOLEAN A[8] = @01;\nENDDATA;\n", "line 2: compressed data of A is too short"},
      // A stream of 8 bytes whose length field states 512 MiB: more than any
      // stream of its size can give, refused before anything is allocated.
      {"DATA D;\nBOOLEAN A[4294967288] = @@@@@V000000;\nENDDATA;\n",
       "line 2: array A of 4294967288 elements is too large for the text's initial data"},
      {"DATA D;\nBOOLEAN A[4294967288] = $1;\nENDDATA;\n",
       "line 2: array A of 4294967288 elements is too large for the text's initial data"},
      {"PROCEDURE P;\n  IRSCAN 8 $FF;\nENDPROC;\n", "line 2: expected \",\" after the length of IRSCAN, found a literal"},
      {"PROCEDURE P;\n  DRSCAN 8, X, CAPTURE Y, CAPTURE Z;\nENDPROC;\n", "line 2: expected CAPTURE or COMPARE in DRSCAN, found \"CAPTURE\""},
      {"PROCEDURE P;\n  STATE IDLE NOWHERE;\nENDPROC;\n", "line 2: expected a JTAG state in STATE, found \"NOWHERE\""},
      {"PROCEDURE P;\n  WAIT IDLE;\nENDPROC;\n", "line 2: WAIT needs a count of CYCLES or USEC"},
      {"PROCEDURE P;\n  WAIT IDLE, IDLE, 5 USEC;\nENDPROC;\n", "line 2: too many states in WAIT"},
      {"PROCEDURE P;\n  WAIT 5 USEC, IDLE, 3 CYCLES;\nENDPROC;\n", "line 2: the end state closes the WAIT statement"},
      {"PROCEDURE P;\n  WAIT 5 CYCLES, 4 CYCLES;\nENDPROC;\n", "line 2: expected CYCLES or USEC in WAIT, found \"CYCLES\""},
      {"PROCEDURE P;\n  WAIT 5;\nENDPROC;\n", "line 2: expected CYCLES or USEC in WAIT, found \";\""},
      {"PROCEDURE P;\n  IF X THEN INTEGER Y;\nENDPROC;\n", "line 2: a declaration cannot follow THEN"},
      {"PROCEDURE P;\n  IF X CALL P;\nENDPROC;\n", "line 2: expected THEN after the condition of IF, found \"CALL\""},
      {"PROCEDURE P;\n  X = (1 + 2;\nENDPROC;\n", "line 2: expected \")\" to close the parenthesis, found \";\""},
      {"PROCEDURE P;\n  X = 1 +;\nENDPROC;\n", "line 2: expected an expression, found \";\""},
      {"PROCEDURE P;\n  X = \"s\";\nENDPROC;\n", "line 2: a string cannot stand in an expression"},
      {"PROCEDURE P;\n  X = @12;\nENDPROC;\n", "line 2: compressed \"@\" data belong in a declaration's initial value"},
      {"PROCEDURE P;\n  X = Y[1..0;\nENDPROC;\n", "line 2: expected \"]\" after the index of Y, found \";\""},
      {"PROCEDURE P;\n  POP Y[1..0];\nENDPROC;\n", "line 2: a range of Y cannot stand here"},
      {"PROCEDURE P;\n  VECTOR 1, 2;\nENDPROC;\n", "line 2: VECTOR statements are not supported"},
      {"PROCEDURE P;\n  PROCEDURE Q;\nENDPROC;\n", "line 2: PROCEDURE inside PROCEDURE P (no ENDPROC before it)"},
      {"ENDPROC;\n", "line 1: ENDPROC without its block"},
      {"NOTE \"A\" \"B\";\nACTION X = P;\n\n", "line 4: the text holds no PROCEDURE or DATA block"},
      {"", "line 1: the text holds no PROCEDURE or DATA block"},
      {"PROCEDURE P;\n  X = 1 ? 2;\nENDPROC;\n", "line 2: unexpected character \"?\""},
      {"PROCEDURE P;\n  X = $;\nENDPROC;\n", "line 2: no digits after \"$\""},
      {"DATA D;\nBOOLEAN A[16] = $FF\n  FF;\nINTEGER B = ;\nENDDATA;\n", "line 4: expected an expression, found \";\""},
      {"PROCEDURE P;\n  EXPORT KEY, 1;\nENDPROC;\n", "line 2: EXPORT needs a quoted key, found \"KEY\""},
  };
  for (const CASE& c : cases) {
    const std::string text = c.text;
    PGMIO_STAPL_PROGRAM p;
    std::string error;
    EXPECT_FALSE(pgmio_parse_stapl(text, p, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  // The same stream after a long comment: a large text does not let a
  // small stream claim more than it can hold.
  {
    PGMIO_STAPL_PROGRAM p;
    std::string error;
    EXPECT_FALSE(pgmio_parse_stapl("'" + std::string(5u << 20, 'x') +
                                       "\nDATA D;\nBOOLEAN A[4294967288] = @@@@@V000000;\nENDDATA;\n",
                                   p, error));
    EXPECT_EQ(error, "line 3: array A of 4294967288 elements is too large for the text's initial data");
  }
  const std::string with_nul("PROCEDURE P;\n  X = Y;\0\nENDPROC;\n", 30);
  PGMIO_STAPL_PROGRAM p;
  std::string error;
  EXPECT_FALSE(pgmio_parse_stapl(with_nul, p, error));
  EXPECT_EQ(error, "line 2: a NUL character in the text");
}

// Names are compared without case; an ACTION's procedures and USES take the
// spelling of the block they name.
TEST(StaplParse, ReferencesTakeTheBlocksSpelling) {
  PGMIO_STAPL_PROGRAM p;
  std::string error;
  ASSERT_TRUE(pgmio_parse_stapl("ACTION A = exeCute;\nPROCEDURE Execute USES data_1;\n  CALL EXECUTE;\nENDPROC;\n"
                                "DATA Data_1;\nENDDATA;\n",
                                p, error))
      << error;
  EXPECT_EQ(p.actions[0].steps[0].procedure, "Execute");
  EXPECT_EQ(p.blocks[0].uses, std::vector<std::string>{"Data_1"});
  EXPECT_EQ(p.blocks[0].statements[0].name, "EXECUTE");
}

// Deep nesting is refused at the limit, not by running out of stack.
TEST(StaplParse, NestingIsBounded) {
  for (const uint32_t depth : {PGMIO_STAPL_MAX_DEPTH - 2, PGMIO_STAPL_MAX_DEPTH + 1, 100000u}) {
    const std::string parens = "PROCEDURE P;\n X = " + std::string(depth, '(') + "1" + std::string(depth, ')') + ";\nENDPROC;\n";
    const std::string nots = "PROCEDURE P;\n X = " + std::string(depth, '!') + "1;\nENDPROC;\n";
    std::string ifs = "PROCEDURE P;\n";
    for (uint32_t i = 0; i < depth; ++i) ifs += "IF 1 THEN ";
    ifs += "X = 1;\nENDPROC;\n";
    for (const std::string& text : {parens, nots, ifs}) {
      PGMIO_STAPL_PROGRAM p;
      std::string error;
      const bool ok = pgmio_parse_stapl(text, p, error);
      EXPECT_EQ(ok, depth < PGMIO_STAPL_MAX_DEPTH) << depth << ": " << error;
      if (!ok) {
        EXPECT_EQ(error, "line 2: nested more than " + std::to_string(PGMIO_STAPL_MAX_DEPTH) + " deep");
      }
    }
  }
}

}  // namespace
