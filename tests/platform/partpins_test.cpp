// Package pin names: numbered pins, ball-grid rows without the letters that
// read like digits, rows past Y, and the generic package.
#include <gtest/gtest.h>

#include "confkit/platform/partpins.h"

TEST(PartPins, NamesOfPackages) {
  const auto f256 = dev_get_package_pin_names(DEV_PKG_F256);
  ASSERT_EQ(f256.size(), 256u);
  EXPECT_EQ(f256.front(), "A1");
  EXPECT_EQ(f256[16], "B1");
  EXPECT_EQ(f256[16 * 8], "J1");  // no I
  EXPECT_EQ(f256.back(), "T16");
  const auto t100 = dev_get_package_pin_names(DEV_PKG_T100);
  ASSERT_EQ(t100.size(), 100u);
  EXPECT_EQ(t100.front(), "1");
  EXPECT_EQ(t100.back(), "100");
  const auto f1508 = dev_get_package_pin_names(DEV_PKG_F1508);
  ASSERT_EQ(f1508.size(), 1508u);
  EXPECT_EQ(f1508[39 * 20], "AA1");
  EXPECT_TRUE(dev_get_package_pin_names(DEV_PKG_GENERIC).empty());
  EXPECT_TRUE(dev_is_package_pin(DEV_PKG_F256, "t16"));
  EXPECT_FALSE(dev_is_package_pin(DEV_PKG_F256, "T17"));
  EXPECT_FALSE(dev_is_package_pin(DEV_PKG_N8, "9"));
}
