#include "confkit/devices/pgm_part_patterns.h"

#include <gtest/gtest.h>

#include "confkit/devices/pgmio_jtag_info.h"

namespace {

struct MATCH_CASE {
  const char* name;
  const char* pattern;
  bool found;
  size_t start;
  size_t length;
};

TEST(PartPatternMatch, FieldsLiteralsAndRuns) {
  const MATCH_CASE cases[] = {
      // A literal may stand anywhere before the first field.
      {"xxAB12yy", "AB#(N,2)", true, 2, 4},
      // "+" takes every following character of the class.
      {"AB12345", "AB#(N,1+)", true, 0, 7},
      // Without "+", a field takes at most its count.
      {"AB12345", "AB#(N,2)", true, 0, 4},
      // Before the start is set, a run shorter than the count is passed over.
      {"A1B22", "#(N,2)", true, 3, 2},
      // Once the start is set, a short run fails the match.
      {"AB1C", "AB#(N,2)", false, 0, 0},
      // A literal after a field must follow at once.
      {"AB12XC", "AB#(N,1+)C", false, 0, 0},
      {"AB12C", "AB#(N,1+)C", true, 0, 5},
      // Letters and printable characters.
      {"12ab-7", "#(N,1+)@(L,1+)*(P,2)", true, 0, 6},
      {"12ab 7", "#(N,1+)@(L,1+)*(P,2)", false, 0, 0},
      // A literal containing "*" is text: "*" ends no literal.
      {"X-Y", "X*(A,1)", false, 0, 0},
      {"X*(A,1)", "X*(A,1)", true, 0, 7},
      // No such literal.
      {"HY110", "QD#(D,1+)", false, 0, 0},
      // Malformed fields fail.
      {"AB12", "AB#(N,", false, 0, 0},
      {"AB12", "AB#(N,2", false, 0, 0},
      {"AB12", "AB#(N,2+", false, 0, 0},
      {"AB12", "AB#(N)", false, 0, 0},
      {"AB12", "AB#(N,x)", false, 0, 0},
      // The name ends before a field finds its class.
      {"AB", "AB#(N,1)", false, 0, 0},
      {"", "#(N,1)", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " ~ " + c.pattern);
    const PGM_PART_MATCH m = pgm_part_match(c.name, c.pattern);
    EXPECT_EQ(m.found, c.found);
    if (c.found) {
      EXPECT_EQ(m.start, c.start);
      EXPECT_EQ(m.length, c.length);
    }
  }
}

TEST(PartPatternClass, WholeRowsNeedTheWholeNameContainedRowsDoNot) {
  const int cls = PGM_PART_CLASS_FT20_C;
  EXPECT_EQ(pgm_part_class_accept(cls, "FT2020CF484"), 3);   // package-level row (whole)
  EXPECT_EQ(pgm_part_class_accept(cls, "FT2020C"), 4);       // die-level row (whole)
  EXPECT_EQ(pgm_part_class_accept(cls, "FT2020CF484-"), -1);  // whole rows reject trailing text
  EXPECT_EQ(pgm_part_class_accept(cls, "XFT2020CF484"), -1);  // ... and leading text
  EXPECT_EQ(pgm_part_class_accept(cls, "FT2020CF484C6-ABC"), 1);  // contained row: text after
  EXPECT_EQ(pgm_part_class_accept(cls, "ABCFT2020CF484C6"), 1);   // ... and before
  EXPECT_EQ(pgm_part_class_accept(cls, "FT2020CF484C"), 2);
  // The placeholder row matches no real name.
  EXPECT_EQ(pgm_part_class_accept(cls, "ABCDEFGH"), 0);
  EXPECT_EQ(pgm_part_class_accept(0, "FT2020CF484"), -1);
  EXPECT_EQ(pgm_part_class_accept(PGM_PART_CLASS_LAST + 1, "FT2020CF484"), -1);
}

TEST(PartPatternRewrite, FieldsAreTakenAfterTheMatchedRowPrefix) {
  std::string out = "unchanged";
  const auto& rows = pgm_part_class_rows(PGM_PART_CLASS_HY1);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_TRUE(pgm_part_rewrite("HY110F780C5", rows[1].pattern, rows[3].pattern, out));
  EXPECT_EQ(out, "HY110F780");
  EXPECT_TRUE(pgm_part_rewrite("HY110F780C5", rows[1].pattern, rows[4].pattern, out));
  EXPECT_EQ(out, "HY110");
  // A field of the template that the matched row lacks fails the rewrite.
  out = "unchanged";
  EXPECT_FALSE(pgm_part_rewrite("HY110", rows[4].pattern, rows[3].pattern, out));
  EXPECT_EQ(out, "unchanged");
}

struct REDUCTION {
  int part_class;
  const char* ordering_code;
  const char* package_name;
  const char* die_name;
};

// One ordering code of every class, reduced by its own class.
const REDUCTION k_class_reductions[] = {
    {PGM_PART_CLASS_FT20_C, "FT2020CF484C6", "FT2020CF484", "FT2020C"},
    {PGM_PART_CLASS_FTA, "FTA30F256I7", "FTA30F256", "FTA30"},
    {PGM_PART_CLASS_FT20_E, "FT2080EFC780N6", "FT2080EF780", "FT2080E"},
    {PGM_PART_CLASS_FT20, "FT2060FC672C7", "FT2060F672", "FT2060"},
    {PGM_PART_CLASS_SEXTANT, "SXTA10F1020C1", "SXTA10F1020", "SXTA10"},
    {PGM_PART_CLASS_TL1_A, "TL150F256C6A", "TL150F256A", "TL150A"},
    {PGM_PART_CLASS_TL1, "TL130F484I8", "TL130F484", "TL130"},
    {PGM_PART_CLASS_TOLM, "TOLM20TC144", "TOLM20T144", "TOLM20"},
    {PGM_PART_CLASS_CRG, "CRG25FIN672C10", "CRG25F672", "CRG25"},
    {PGM_PART_CLASS_HY1_PROTOTYPE, "HY160F1020C4_CASTLINE_FPGA_PROTOTYPE",
     "HY160F1020_CASTLINE_FPGA_PROTOTYPE", "HY160_CASTLINE_FPGA_PROTOTYPE"},
    {PGM_PART_CLASS_HY1, "HY110F780C5", "HY110F780", "HY110"},
    {PGM_PART_CLASS_HY2_ES, "HY260F1020C4ES", "HY260F1020ES", "HY260ES"},
    {PGM_PART_CLASS_HY2, "HY230F672I5", "HY230F672", "HY230"},
    {PGM_PART_CLASS_HY1TX, "HY1TX20FF780C6", "HY1TX20FF780", "HY1TX20"},
    {PGM_PART_CLASS_GM1, "GM1100LVDSF256C6", "GM1100F256", "GM1100"},
    {PGM_PART_CLASS_GM1, "GM1100F256C6", "GM1100F256", "GM1100"},
    {PGM_PART_CLASS_GM2, "GM2200F484I6", "GM2200F484", "GM2200"},
    {PGM_PART_CLASS_DN10_SE, "DN1020SFC484C6", "DN1020SF484", "DN1020S"},
    {PGM_PART_CLASS_DN10_SE, "DN1020EFI484N7", "DN1020EF484", "DN1020E"},
    {PGM_PART_CLASS_DN10_SE, "DN1020EF484", "DN1020EF484", "DN1020E"},
    {PGM_PART_CLASS_DN10_AV, "DN1040AFC672C6", "DN1040AF672", "DN1040A"},
    {PGM_PART_CLASS_DN10_AV, "DN1040VFC672C6", "DN1040VF672", "DN1040V"},
    {PGM_PART_CLASS_DN10_B, "DN1060BFC780C6", "DN1060BF780", "DN1060B"},
    {PGM_PART_CLASS_DN10, "DN1080FC780C6", "DN1080F780", "DN1080"},
    {PGM_PART_CLASS_WB1, "WB150FC484C6", "WB150F484", "WB150"},
    {PGM_PART_CLASS_ML6_A, "ML630AFC256C6", "ML630AF256", "ML630A"},
    {PGM_PART_CLASS_ML6, "ML650FC484C6", "ML650F484", "ML650"},
    {PGM_PART_CLASS_CD, "CD4PC8", "CD4P8", "CD4"},
    {PGM_PART_CLASS_CDS, "CDS4NC8", "CDS4N8", "CDS4"},
    {PGM_PART_CLASS_QD7_B, "QD7128BTC100C10", "QD7128BT100", "QD7128B"},
    {PGM_PART_CLASS_QD3_A, "QD364ATC44C10", "QD364AT44", "QD364A"},
    {PGM_PART_CLASS_QD7_AE, "QD7256AEFC256C7", "QD7256AEF256", "QD7256AE"},
    {PGM_PART_CLASS_QD7_S, "QD7064STC44C10", "QD7064ST44", "QD7064S"},
    {PGM_PART_CLASS_QD7_A, "QD7160ATC100C7", "QD7160AT100", "QD7160A"},
    {PGM_PART_CLASS_NUMBAT_ES, "QD570F256C5ES", "QD570F256ES", "QD570ES"},
    {PGM_PART_CLASS_NUMBAT, "QD240T100C5", "QD240T100", "QD240"},
    {PGM_PART_CLASS_QD9_A, "QD9120AFC256C6", "QD9120AF256", "QD9120A"},
    {PGM_PART_CLASS_QD9, "QD9240FC324C6", "QD9240F324", "QD9240"},
};

TEST(PartPatternClass, EveryClassReducesItsOrderingCodes) {
  bool covered[PGM_PART_CLASS_LAST_REDUCING + 1] = {};
  for (const auto& r : k_class_reductions) {
    SCOPED_TRACE(r.ordering_code);
    covered[r.part_class] = true;
    std::string out;
    ASSERT_TRUE(pgm_part_class_reduce(r.part_class, r.ordering_code, PGM_PART_LEVEL::PACKAGE, out));
    EXPECT_EQ(out, r.package_name);
    ASSERT_TRUE(pgm_part_class_reduce(r.part_class, r.ordering_code, PGM_PART_LEVEL::DIE, out));
    EXPECT_EQ(out, r.die_name);
    // The package-level name is accepted by its whole row and reduces to itself.
    ASSERT_TRUE(pgm_part_class_reduce(r.part_class, r.package_name, PGM_PART_LEVEL::PACKAGE, out));
    EXPECT_EQ(out, r.package_name);
  }
  for (int c = PGM_PART_CLASS_FIRST; c <= PGM_PART_CLASS_LAST_REDUCING; ++c) {
    EXPECT_TRUE(covered[c]) << "class " << c;
  }
}

TEST(PartPatternReduction, TheFirstAcceptingClassInEachOrderDecides) {
  // Every ordering code whose own class comes first in both orders reduces
  // the same way through the two static reductions.
  for (const auto& r : k_class_reductions) {
    if (r.part_class == PGM_PART_CLASS_CRG) continue;
    SCOPED_TRACE(r.ordering_code);
    std::string out;
    PGM_JTAG_INFO::strip_speed_grade(r.ordering_code, out);
    EXPECT_EQ(out, r.package_name);
    PGM_JTAG_INFO::pgm_get_jtag_device(r.ordering_code, out);
    EXPECT_EQ(out, r.die_name);
  }
  std::string out;
  // The CRG class reduces to package level only; die names leave it unchanged.
  PGM_JTAG_INFO::strip_speed_grade("CRG25FIN672C10", out);
  EXPECT_EQ(out, "CRG25F672");
  PGM_JTAG_INFO::pgm_get_jtag_device("CRG25FIN672C10", out);
  EXPECT_EQ(out, "CRG25FIN672C10");
  // The QD9 classes come before the generic QD classes, which accept QD9
  // names too but reduce them wrongly.
  for (const char* code : {"QD9240FC324C6", "QD9120AFC256I7"}) {
    EXPECT_TRUE(pgm_part_class_accepts(PGM_PART_CLASS_NUMBAT, code)) << code;
  }
  PGM_JTAG_INFO::strip_speed_grade("QD9240FC324C6", out);
  EXPECT_EQ(out, "QD9240F324");
  PGM_JTAG_INFO::strip_speed_grade("QD9120AFC256I7", out);
  EXPECT_EQ(out, "QD9120AF256");
  PGM_JTAG_INFO::pgm_get_jtag_device("QD9120AF256", out);
  EXPECT_EQ(out, "QD9120A");
  // A class that accepts the name but cannot rewrite it leaves it unchanged
  // and no later class is tried.
  PGM_JTAG_INFO::strip_speed_grade("HY110", out);
  EXPECT_EQ(out, "HY110");
  PGM_JTAG_INFO::strip_speed_grade("CDS4", out);
  EXPECT_EQ(out, "CDS4");
}

TEST(PartPatternReduction, NamesNoClassAcceptsAreUnchanged) {
  for (const char* name : {"CDB", "XYZ123", "", "UNKNOWN_ABC", "hy110f780c5", "CFI32"}) {
    std::string out = "something";
    PGM_JTAG_INFO::strip_speed_grade(name, out);
    EXPECT_EQ(out, name);
    PGM_JTAG_INFO::pgm_get_jtag_device(name, out);
    EXPECT_EQ(out, name);
  }
  // The output may be the input itself.
  std::string same = "HY110F780C5";
  PGM_JTAG_INFO::strip_speed_grade(same, same);
  EXPECT_EQ(same, "HY110F780");
}

TEST(PartPatternMembership, DunnartWombatBilbyAndNumbatSamples) {
  for (const char* name : {"DN1020SF484", "DN1020EFC484C6", "DN1060BF780", "DN1040AF672",
                           "DN1040VF672", "DN1080F780", "WB150FC484C6", "WB150"}) {
    EXPECT_TRUE(pgm_is_dunnart_wombat_part(name)) << name;
  }
  for (const char* name : {"ML650F484", "QD9240F324", "HY110F780", "DN10"}) {
    EXPECT_FALSE(pgm_is_dunnart_wombat_part(name)) << name;
  }
  EXPECT_TRUE(pgm_is_bilby_part("QD9120AF256"));
  EXPECT_TRUE(pgm_is_bilby_part("QD9240FC324C6"));
  EXPECT_FALSE(pgm_is_bilby_part("QD7128BT100"));
  EXPECT_TRUE(pgm_is_numbat_es_part("QD570F256C5ES"));
  EXPECT_FALSE(pgm_is_numbat_es_part("QD570F256C5"));
  // Membership classes reduce nothing.
  std::string out = "kept";
  EXPECT_FALSE(pgm_part_class_reduce(PGM_PART_CLASS_BILBY, "QD9120AF256", PGM_PART_LEVEL::PACKAGE, out));
  EXPECT_EQ(out, "kept");
  EXPECT_EQ(pgm_part_class_rows(PGM_PART_CLASS_DUNNART_WOMBAT).size(), 7u + 4u * 7u);
  EXPECT_EQ(pgm_part_class_rows(PGM_PART_CLASS_BILBY).size(), 2u + 4u * 2u);
}

TEST(PartPatternClass, DunnartPairedClassesPickTheTemplateOfTheAcceptedVariant) {
  const auto& rows = pgm_part_class_rows(PGM_PART_CLASS_DN10_AV);
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows[2].pattern, "DN10#(DEV,1+)A@(PKG,1)@(TMP,1)#(PIN,1+)*(SPD,2)");
  EXPECT_EQ(rows[9].pattern, "DN10#(DEV,1+)V");
  EXPECT_EQ(pgm_part_class_accept(PGM_PART_CLASS_DN10_AV, "DN1040VF672"), 7);
  EXPECT_EQ(pgm_part_class_accept(PGM_PART_CLASS_DN10_AV, "DN1040AF672"), 6);
}

TEST(PartPatternClass, OrdersHoldEveryReducingClassOnce) {
  EXPECT_EQ(pgm_part_package_order().size(), 34u);
  EXPECT_EQ(pgm_part_die_order().size(), 33u);
  EXPECT_EQ(pgm_part_die_order()[2], PGM_PART_CLASS_HY1_PROTOTYPE);
  EXPECT_EQ(pgm_part_die_order()[9], PGM_PART_CLASS_FT20_E);
}

}  // namespace
