/*
 * Checks the part tables and the lookups over them: the order the lookups depend on, the numbers
 * that must not move, and the path from an ordering code to a part value and on to its die and
 * traits. The tests share no state and can run in any order. Walks over whole tables cover new
 * entries by themselves, while the checks on single values cover just the entries they name.
 */
#include "confkit/platform/partsbook.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Lookups search the tables by value, so each must be strictly increasing.
template <typename T>
void expect_strictly_increasing(const std::vector<T>& table) {
  // Starting at 1 lets an empty or one-entry table pass. Comparing neighbours is enough: strict
  // order between them rules out duplicates anywhere in the table.
  for (size_t i = 1; i < table.size(); ++i) {
    EXPECT_LT(table[i - 1].value, table[i].value) << "entry " << i;
  }
}

TEST(Partsbook, TablesAreSortedAndNamed) {
  expect_strictly_increasing(DEV_PART_MANAGER::families());
  expect_strictly_increasing(DEV_PART_MANAGER::dies());
  expect_strictly_increasing(DEV_PART_MANAGER::packages());
  expect_strictly_increasing(DEV_PART_MANAGER::parts());
  std::set<std::string> die_names;
  for (const auto& die : DEV_PART_MANAGER::dies()) {
    // insert() gives false in second for a name already in the set, so two dies with different
    // values but one name fail here.
    EXPECT_TRUE(die_names.insert(die.name).second) << die.name;
  }
}

TEST(Partsbook, FixedValues) {
  // The expected side is a literal, so renumbering a constant fails here.
  EXPECT_EQ(DEV_DEVICE_GENERIC, 186);
  EXPECT_EQ(DEV_DEVICE_CDS32, 33);
  EXPECT_EQ(DEV_FAMILY_GENERIC, 37);
  EXPECT_EQ(DEV_PKG_GENERIC, 14);
  EXPECT_EQ(DEV_FAMILY_ASC, 7);
  EXPECT_EQ(DEV_FAMILY_INTEL_CFI, 23);
  EXPECT_EQ(DEV_FAMILY_NUMBAT, 33);
  EXPECT_EQ(DEV_FAMILY_LINDEN, 34);
  EXPECT_EQ(DEV_FAMILY_MULGARA, 20);
  EXPECT_EQ(DEV_DEVICE_HY110, 174);
  EXPECT_EQ(DEV_DEVICE_CDE, 171);
  EXPECT_EQ(DEV_PART_NONE, 2005);
  EXPECT_STREQ(DEV_PART_MANAGER::get_die_name(174), "HY110");
  EXPECT_STREQ(DEV_PART_MANAGER::get_family_name(37), "GENERIC");
  EXPECT_STREQ(DEV_PART_MANAGER::get_package_name(14), "GENERIC");
  // An unknown die gives an empty string, not null: EXPECT_STREQ tells the two apart.
  EXPECT_STREQ(DEV_PART_MANAGER::get_die_name(0), "");
  EXPECT_EQ(DEV_PART_MANAGER::get_package_pin_count(DEV_PKG_F780), 780u);
  EXPECT_EQ(DEV_PART_MANAGER::get_package_pin_count(DEV_PKG_GENERIC), 0u);
  // An unknown package gives the same 0 as the generic one, so the count alone cannot tell them
  // apart.
  EXPECT_EQ(DEV_PART_MANAGER::get_package_pin_count(999), 0u);
}

TEST(Partsbook, EveryNumberLaterStagesTestIsReserved) {
  std::vector<int> dies = {18, 19, 33, 54, 55, 56, 57, 58, 59, 69, 74, 163, 171, 174, 186};
  // The ranges repeat 33 and 171 from the list, which is harmless because each number is only
  // looked up.
  for (int d = 23; d <= 34; ++d) dies.push_back(d);
  for (int d = 101; d <= 107; ++d) dies.push_back(d);
  for (int d = 169; d <= 172; ++d) dies.push_back(d);
  for (int d : dies) EXPECT_TRUE(DEV_PART_MANAGER::is_known_die(d)) << d;
  for (int f = 1; f <= 37; ++f) EXPECT_TRUE(DEV_PART_MANAGER::is_known_family(f)) << f;
  EXPECT_FALSE(DEV_PART_MANAGER::is_known_family(0));
  EXPECT_FALSE(DEV_PART_MANAGER::is_known_die(0));
  EXPECT_TRUE(DEV_PART_MANAGER::is_known_package(14));
}

TEST(Partsbook, PartsAndTraits) {
  // Lower-case text must find the part too.
  const DEV_PART_ENUM es = DEV_PART_MANAGER::get_part_enum_by_string("hy110f780c5es");
  // Stops the test here on a failed lookup, because get_part_info() gives null for DEV_PART_NONE
  // and is dereferenced below.
  ASSERT_NE(es, DEV_PART_NONE);
  EXPECT_TRUE(DEV_PART_MANAGER::test_part_trait_of(es, DEV_PART_TRAIT_ENGINEERING_SAMPLE));
  EXPECT_FALSE(DEV_PART_MANAGER::test_part_trait_of(es, DEV_PART_TRAIT_SHOWN_BY_ORDERING_CODE));
  EXPECT_EQ(DEV_PART_MANAGER::get_part_info(es)->die, DEV_DEVICE_HY110);
  const DEV_PART_ENUM production = DEV_PART_MANAGER::get_part_enum_by_string("HY110F780C5");
  ASSERT_NE(production, DEV_PART_NONE);
  EXPECT_NE(production, es);
  EXPECT_FALSE(DEV_PART_MANAGER::test_part_trait_of(production, DEV_PART_TRAIT_ENGINEERING_SAMPLE));
  const DEV_PART_ENUM proto =
      DEV_PART_MANAGER::get_part_enum_by_string("HY160F1020C4_CASTLINE_FPGA_PROTOTYPE");
  EXPECT_TRUE(DEV_PART_MANAGER::test_part_trait_of(proto, DEV_PART_TRAIT_SHOWN_BY_ORDERING_CODE));
  EXPECT_TRUE(DEV_PART_MANAGER::test_part_trait_of(
      DEV_PART_MANAGER::get_part_enum_by_string("QD570F256C5ES"), DEV_PART_TRAIT_ENGINEERING_SAMPLE));
  // Not parts: package-level names, die names, anything else.
  for (const char* text : {"HY110F780", "HY110", "", "HY110F780C5ESX"}) {
    // The whole text must match: the first entry is a valid code cut short, the last a valid code
    // with one letter too many.
    EXPECT_EQ(DEV_PART_MANAGER::get_part_enum_by_string(text), DEV_PART_NONE) << text;
  }
  EXPECT_FALSE(DEV_PART_MANAGER::test_part_trait_of(DEV_PART_NONE, DEV_PART_TRAIT_ENGINEERING_SAMPLE));
  EXPECT_FALSE(DEV_PART_MANAGER::test_part_trait_of(es, 32));
  EXPECT_FALSE(DEV_PART_MANAGER::test_part_trait_of(es, -1));
  EXPECT_EQ(DEV_PART_MANAGER::get_part_info(DEV_PART_NONE), nullptr);
  for (const auto& part : DEV_PART_MANAGER::parts()) {
    EXPECT_TRUE(DEV_PART_MANAGER::is_known_die(part.die)) << part.ordering_code;
    // A table entry with this value would make a successful lookup look like a failed one.
    EXPECT_NE(part.value, DEV_PART_NONE);
  }
}

}  // namespace
