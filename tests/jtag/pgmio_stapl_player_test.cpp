// The STAPL player on small programs: the language (operators and their
// precedence, conversions, slices, loops, calls, labels), the action's
// OPTIONAL and RECOMMENDED steps with the user's defines, the JTAG
// statements on a small chain of TAPs, the scan trace, and every runtime
// fault stopping the run with its line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "confkit/jtag/pgmio_jtag_port.h"
#include "confkit/jtag/pgmio_stapl_parse.h"
#include "confkit/jtag/pgmio_stapl_player.h"
#include "jtag/fake_tap_chain.h"

namespace {

struct PLAYED {
  PGMIO_STAPL_RUN run;
  std::vector<std::string> printed;
  std::vector<std::string> exported;
  std::vector<PGMIO_STAPL_SCAN_TRACE> scans;
  std::string parse_error;
};

struct PLAY_OPTIONS {
  std::string action = "RUN";
  std::vector<std::pair<std::string, std::string>> defines;
  PGMIO_STAPL_LIMITS limits;
  bool trace = false;
};

PLAYED play_on(FAKE_TAP_CHAIN& chain, const std::string& text, const PLAY_OPTIONS& options = {}) {
  PLAYED out;
  PGMIO_STAPL_PROGRAM program;
  if (!pgmio_parse_stapl(text, program, out.parse_error)) return out;
  PGMIO_JTAG_CLOCK_CABLE cable([&chain](bool tms, bool tdi) { return chain.clock(tms, tdi); },
                               [&chain] { chain.reset(); });
  PGMIO_JTAG_ENGINE engine(cable);
  PGMIO_STAPL_PLAYER player(program, engine);
  player.set_limits(options.limits);
  player.on_print([&out](const std::string& t) { out.printed.push_back(t); });
  player.on_export([&out](const std::string& k, const std::string& v) { out.exported.push_back(k + "=" + v); });
  if (options.trace) player.on_scan([&out](const PGMIO_STAPL_SCAN_TRACE& s) { out.scans.push_back(s); });
  for (const auto& [k, v] : options.defines) player.define(k, v);
  out.run = player.run(options.action);
  return out;
}

FAKE_TAP_CHAIN one_tap() {
  FAKE_TAP_CHAIN chain;
  chain.taps.emplace_back(10, 0x020B10DDu, 12);
  return chain;
}

PLAYED play(const std::string& text, const PLAY_OPTIONS& options = {}) {
  FAKE_TAP_CHAIN chain = one_tap();
  return play_on(chain, text, options);
}

// A program of one procedure RUN around the body.
std::string program(const std::string& body) { return "ACTION RUN = MAIN;\nPROCEDURE MAIN;\n" + body + "ENDPROC;\n"; }

TEST(StaplPlayer, ExpressionsPrintWhatTheLanguageDefines) {
  struct CASE {
    std::string expression;
    std::string printed;
  };
  const std::vector<CASE> cases = {
      {"2 + 3 * 4", "14"},
      {"(2 + 3) * 4", "20"},
      {"20 - 6 - 4", "10"},
      {"7 / 2, \" \", -7 / 2, \" \", 7 % 3, \" \", -7 % 3", "3 -3 1 -1"},
      {"1 << 4 + 1", "32"},
      {"-16 >> 2", "-4"},
      {"5 & 3, 5 | 3, 5 ^ 3", "176"},
      {"1 | 2 & 3 ^ 1", "3"},
      {"~0, \" \", -(3)", "-1 -3"},
      {"1 + 2 == 3", "1"},
      {"3 < 4 && 4 < 3, 3 < 4 || 4 < 3, !(1 == 1)", "010"},
      {"2 <= 2, 2 >= 3, 2 != 3, 2 > 1", "1011"},
      {"2147483647 + 1", "-2147483648"},
      {"ABS(-5), \" \", INT($A5), \" \", INT(#101), \" \", BOOL(7)", "5 165 5 1"},
      {"LOG2(9), \" \", LOG2(8), \" \", SQRT(17), \" \", CEIL(3), FLOOR(4)", "4 3 4 34"},
      {"CHR$(72), CHR$(105)", "Hi"},
      {"\"a\", 1, \"b\"", "a1b"},
  };
  for (const CASE& c : cases) {
    const PLAYED p = play(program("PRINT " + c.expression + ";\n"));
    ASSERT_EQ(p.parse_error, "") << c.expression;
    ASSERT_TRUE(p.run.completed) << c.expression << ": " << p.run.error;
    ASSERT_EQ(p.printed.size(), 1u) << c.expression;
    EXPECT_EQ(p.printed[0], c.printed) << c.expression;
  }
}

TEST(StaplPlayer, ArraysSlicesLoopsCallsAndLabels) {
  const std::string text =
      "ACTION RUN = MAIN;\n"
      "DATA D;\n"
      "  BOOLEAN B[8] = $A5;\n"
      "  INTEGER L[4] = 3, 1, 4, 1;\n"
      "  INTEGER TOTAL = 0;\n"
      "  BOOLEAN C[12];\n"
      "ENDDATA;\n"
      "PROCEDURE SUM USES D;\n"
      "  INTEGER I;\n"
      "  FOR I = 0 TO 3;\n"
      "    TOTAL = TOTAL + L[I];\n"
      "  NEXT I;\n"
      "ENDPROC;\n"
      "PROCEDURE MAIN USES D, SUM;\n"
      "  INTEGER I;\n"
      "  INTEGER K = 0;\n"
      "  PRINT INT(B[3..0]), \" \", INT(B[0..3]), \" \", B[7], B[6];\n"
      "  LET C[11..4] = B[7..0];\n"
      "  LET C[3..0] = #0110;\n"
      "  PRINT INT(C[11..0]);\n"
      "  C[0..3] = C[3..0];\n"
      "  PRINT INT(C[3..0]);\n"
      "  CALL SUM;\n"
      "  CALL SUM;\n"
      "  PRINT TOTAL;\n"
      "  FOR I = 10 TO 1 STEP -3;\n"
      "    K = K * 100 + I;\n"
      "  NEXT I;\n"
      "  PRINT K, \" \", I;\n"
      "  K = 0;\n"
      "  FOR I = 5 TO 4;\n"
      "    K = 99;\n"
      "  NEXT I;\n"
      "  PRINT K;\n"
      "  I = 0;\n"
      "AGAIN: I = I + 1;\n"
      "  IF I < 5 THEN GOTO AGAIN;\n"
      "  PRINT I;\n"
      "  EXIT 3;\n"
      "  PRINT \"not reached\";\n"
      "ENDPROC;\n";
  const PLAYED p = play(text);
  ASSERT_EQ(p.parse_error, "");
  ASSERT_TRUE(p.run.completed) << p.run.error;
  EXPECT_EQ(p.run.exit_code, 3);
  EXPECT_EQ(p.printed, (std::vector<std::string>{"5 10 10", std::to_string(0xA56), "6", "18", "10070401 1", "0", "5"}));
}

TEST(StaplPlayer, OptionalAndRecommendedStepsFollowTheDefines) {
  const std::string text =
      "ACTION RUN = A OPTIONAL, B RECOMMENDED, C;\n"
      "DATA D;\n"
      "  INTEGER LEVEL = 1;\n"
      "  BOOLEAN FLAG = 0;\n"
      "ENDDATA;\n"
      "PROCEDURE A;\n  PRINT \"A\";\nENDPROC;\n"
      "PROCEDURE B;\n  PRINT \"B\";\nENDPROC;\n"
      "PROCEDURE C USES D;\n  PRINT \"C\", LEVEL, FLAG;\nENDPROC;\n";
  struct CASE {
    std::vector<std::pair<std::string, std::string>> defines;
    std::vector<std::string> printed;
  };
  const std::vector<CASE> cases = {
      {{}, {"B", "C10"}},
      {{{"A", "1"}}, {"A", "B", "C10"}},
      {{{"b", "0"}}, {"C10"}},
      {{{"A", "1"}, {"B", "0"}, {"LEVEL", "0x1F"}, {"flag", "1"}}, {"A", "C311"}},
      {{{"LEVEL", "-4"}}, {"B", "C-40"}},
  };
  for (const CASE& c : cases) {
    PLAY_OPTIONS o;
    o.defines = c.defines;
    const PLAYED p = play(text, o);
    ASSERT_TRUE(p.run.completed) << p.run.error;
    EXPECT_EQ(p.printed, c.printed);
  }
  struct REFUSED {
    std::pair<std::string, std::string> define;
    std::string error;
  };
  const std::vector<REFUSED> refused = {
      {{"NOPE", "1"}, "--define NOPE: the action has no OPTIONAL or RECOMMENDED procedure and the DATA blocks no scalar of that name"},
      {{"C", "1"}, "--define C: the action has no OPTIONAL or RECOMMENDED procedure and the DATA blocks no scalar of that name"},
      {{"LEVEL", "ten"}, "--define LEVEL=ten: the value is not a number"},
      {{"FLAG", "2"}, "--define FLAG=2: FLAG is a BOOLEAN (0 or 1)"},
      {{"A", "yes"}, "--define A=yes: the value is not a number"},
  };
  for (const REFUSED& r : refused) {
    PLAY_OPTIONS o;
    o.defines = {r.define};
    const PLAYED p = play(text, o);
    EXPECT_FALSE(p.run.completed);
    EXPECT_EQ(p.run.error, r.error);
    EXPECT_TRUE(p.printed.empty());
  }
}

TEST(StaplPlayer, RuntimeFaultsStopWithTheirLine) {
  struct CASE {
    std::string body;
    std::string error;
  };
  const std::vector<CASE> cases = {
      {"INTEGER A[4];\nA[4] = 1;\n", "line 4: index 4 is outside A[4]"},
      {"INTEGER A[4];\nPRINT A[-1];\n", "line 4: index -1 is outside A[4]"},
      {"BOOLEAN B[4];\nPRINT INT(B[5..0]);\n", "line 4: index 5 is outside B[4]"},
      {"PRINT NOBODY;\n", "line 3: undefined name NOBODY"},
      {"INTEGER Z = 0;\nPRINT 1 / Z;\n", "line 4: division by zero"},
      {"INTEGER Z = 0;\nPRINT 1 % Z;\n", "line 4: division by zero"},
      {"CALL MAIN;\n", "line 3: calls nested deeper than 256"},
      {"X: GOTO X;\n", "line 3: the run went beyond 1000 statements"},
      {"BOOLEAN HUGE[2000000000];\nBOOLEAN MORE[2000000000];\n", "line 4: the variables would hold more than 3000000000 bits"},
      {"BOOLEAN B[40];\nPRINT INT(B[39..0]);\n", "line 4: INT of 40 bits (at most 32)"},
      {"INTEGER I = 2;\nBOOLEAN F = I;\n", "line 4: the initial value of F is the integer 2, not a Boolean (BOOL() converts it)"},
      {"BOOLEAN B[8];\nINTEGER I = B[7..0];\n", "line 4: the initial value of I is a Boolean array, not an integer (INT() converts it)"},
      {"BOOLEAN B[8];\nB[3..0] = B[7..0];\n", "line 4: 8 bits for a slice of 4 bits of B"},
      {"PRINT 1 << -1;\n", "line 3: a negative shift count"},
      {"DRSCAN 8, #101;\n", "line 3: the scan data holds 3 bits, the scan 8"},
      {"DRSCAN -1, #101;\n", "line 3: the scan length is negative (-1)"},
      {"IRSTOP DRSHIFT;\n", "line 3: DRSHIFT is not a stable state (RESET, IDLE, DRPAUSE or IRPAUSE)"},
      {"WAIT IRSHIFT, 1 CYCLES;\n", "line 3: WAIT in a state that is not stable (RESET, IDLE, DRPAUSE or IRPAUSE)"},
      {"POP NOBODY;\n", "line 3: POP with nothing pushed"},
      {"PRINT LOG2(0);\n", "line 3: LOG2 of 0"},
      {"PRINT CHR$(300);\n", "line 3: CHR$ of 300 (0 to 255)"},
      {"WAIT 100000 CYCLES;\n", "line 3: the run would go beyond 50000 TCK cycles"},
      {"BOOLEAN B[400];\nX: DRSCAN 400, B[399..0];\nGOTO X;\n", "line 4: the run would go beyond 50000 TCK cycles"},
      {"X: WAIT 400000 USEC;\nGOTO X;\n", "line 3: the run would wait longer than 1000000 microseconds in all"},
  };
  for (const CASE& c : cases) {
    PLAY_OPTIONS o;
    o.limits.max_steps = 1000;
    o.limits.max_variable_bits = 3000000000ull;
    o.limits.max_cycles = 50000;
    o.limits.max_wait_usec = 1000000;
    const PLAYED p = play(program(c.body), o);
    ASSERT_EQ(p.parse_error, "") << c.body;
    EXPECT_FALSE(p.run.completed) << c.body;
    EXPECT_EQ(p.run.error, c.error) << c.body;
  }
}

TEST(StaplPlayer, BlocksAreReachedOnlyThroughUses) {
  const std::string text =
      "ACTION RUN = MAIN;\n"
      "DATA D;\n  INTEGER V = 7;\nENDDATA;\n"
      "PROCEDURE OTHER;\n  PRINT V;\nENDPROC;\n"
      "PROCEDURE HELPER;\nENDPROC;\n"
      "PROCEDURE MAIN USES D, OTHER;\n  PRINT V;\n  CALL OTHER;\nENDPROC;\n"
      "PROCEDURE SECOND USES D;\n  CALL HELPER;\nENDPROC;\n"
      "ACTION TWO = SECOND;\n";
  const PLAYED p = play(text);
  EXPECT_FALSE(p.run.completed);
  EXPECT_EQ(p.run.error, "line 6: V belongs to D, which OTHER does not USE");
  EXPECT_EQ(p.printed, std::vector<std::string>{"7"});
  PLAY_OPTIONS o;
  o.action = "two";
  const PLAYED q = play(text, o);
  EXPECT_EQ(q.run.error, "line 15: SECOND calls HELPER, which it does not USE");
  o.action = "THREE";
  EXPECT_EQ(play(text, o).run.error, "no action THREE (the program has RUN, TWO)");
}

TEST(StaplPlayer, ACrcThatDoesNotMatchIsRefusedBeforeAnythingRuns) {
  const std::string text = program("PRINT \"ran\";\n") + "CRC 0000;\n";
  PGMIO_STAPL_PROGRAM parsed;
  std::string error;
  ASSERT_TRUE(pgmio_parse_stapl(text, parsed, error)) << error;
  ASSERT_NE(parsed.computed_crc, 0);
  FAKE_TAP_CHAIN chain = one_tap();
  const PLAYED p = play_on(chain, text);
  EXPECT_FALSE(p.run.completed);
  char expected[80];
  std::snprintf(expected, sizeof expected, "line 5: CRC mismatch: stored 0000, computed %04X", parsed.computed_crc);
  EXPECT_EQ(p.run.error, expected);
  EXPECT_TRUE(p.printed.empty());
  EXPECT_EQ(chain.cycles, 0u);
}

// A three-TAP chain: the program selects the middle one (the others in
// BYPASS), compares its IDCODE, writes and reads back its user register.
TEST(StaplPlayer, ScansWithPaddingCaptureAndCompareOnAChain) {
  const std::string text =
      "ACTION RUN = MAIN;\n"
      "PROCEDURE MAIN;\n"
      "  BOOLEAN OK = 0;\n"
      "  BOOLEAN R[12];\n"
      "  INTEGER EXPECTED = 33558749;\n"  // 0x020010DD
      "  BOOLEAN E[32];\n"
      "  INTEGER B;\n"
      "  FOR B = 0 TO 31;\n"
      "    E[B] = BOOL((EXPECTED >> B) & 1);\n"
      "  NEXT B;\n"
      "  PREIR 8, $FF;\n"
      "  POSTIR 4;\n"
      "  PREDR 1, #0;\n"
      "  POSTDR 1;\n"
      "  IRSCAN 10, $006;\n"
      "  DRSCAN 32, $00000000, COMPARE E[31..0], $0FFFFFFF, OK;\n"
      "  PRINT \"idcode \", OK;\n"
      "  DRSCAN 32, $00000000, COMPARE E[31..0], $FFFFFFFF, OK;\n"
      "  PRINT \"version \", OK;\n"
      "  IRSCAN 10, $008;\n"
      "  DRSCAN 12, $ABC;\n"
      "  DRSCAN 12, $000, CAPTURE R[11..0];\n"
      "  PRINT INT(R[11..0]);\n"
      "  EXPORT \"KEY\", 5, R[3..0];\n"
      "  WAIT 5 CYCLES, 1 USEC;\n"
      "ENDPROC;\n";
  FAKE_TAP_CHAIN chain;
  chain.taps.emplace_back(4, 0x11111093u, 16);
  chain.taps.emplace_back(10, 0x320010DDu, 12);
  chain.taps.emplace_back(8, 0x03333001u, 24);
  PLAY_OPTIONS o;
  o.trace = true;
  const PLAYED p = play_on(chain, text, o);
  ASSERT_EQ(p.parse_error, "");
  ASSERT_TRUE(p.run.completed) << p.run.error;
  EXPECT_EQ(p.printed, (std::vector<std::string>{"idcode 1", "version 0", std::to_string(0xABC)}));
  EXPECT_EQ(p.exported, std::vector<std::string>{"KEY=5, $C"});
  EXPECT_EQ(chain.taps[1].ir, 0x8u);
  EXPECT_EQ(chain.taps[0].ir, 0xFu);
  EXPECT_EQ(chain.taps[2].ir, 0xFFu);

  // The trace over the whole scans: the first data scan is 1 + 32 + 1 bits, its
  // data after the one PRE bit; the other TAPs' bypass bits are 0 and not
  // compared.
  ASSERT_EQ(p.scans.size(), 6u);
  const PGMIO_STAPL_SCAN_TRACE& first = p.scans[1];
  EXPECT_FALSE(first.ir);
  EXPECT_EQ(first.line, 16u);
  EXPECT_EQ(first.length, 34u);
  EXPECT_EQ(first.tdi, "000000000");
  EXPECT_EQ(first.expected, "0040021BA");  // 0x020010DD << 1
  EXPECT_EQ(first.mask, "01FFFFFFE");     // 0x0FFFFFFF << 1
  EXPECT_EQ(first.captured, "0640021BA");  // 0x320010DD << 1
  const PGMIO_STAPL_SCAN_TRACE& ir = p.scans[3];
  EXPECT_TRUE(ir.ir);
  EXPECT_EQ(ir.length, 22u);
  // POST (4 ones, nearest TDI, shifted last) : 0x008 : PRE (8 ones).
  EXPECT_EQ(ir.tdi, "3C08FF");
  EXPECT_EQ(ir.expected, "");
  EXPECT_EQ(p.scans[4].tdi, "1578");  // 0xABC << 1, padding 0
}

}  // namespace
