#include "confkit/platform/tunables.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "test_support.h"

namespace {

class TunablesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("OSTREL_INI");
    setenv("OSTREL_INI", "", 1);
    cfg_reset();
  }
};

TEST_F(TunablesTest, ProductDefaultsAndPlainDefaults) {
  cfg_reset();
  EXPECT_EQ(cfg_get_int_value("bitslice_padding_value", 7), 1);
  EXPECT_TRUE(cfg_is_on("ignore_condone_checks", false));
  EXPECT_EQ(cfg_get_int_value("PGM_POST_CHAIN_BITSTREAM_PAD_BYTES", 0), -1);
  EXPECT_EQ(cfg_get_int_value("PGMIO_FLASH_SECTOR_SIZE", 0), 0x20000);
  // A key with no product default takes the caller's default.
  EXPECT_FALSE(cfg_is_on("pgmio_regtest", false));
  EXPECT_TRUE(cfg_is_on("pgmio_regtest", true));
  EXPECT_EQ(cfg_get_int_value("pgm_pof_id_value", 0), 0);
  EXPECT_EQ(cfg_get_value("user_defined_device_file"), "");
}

TEST_F(TunablesTest, FileValuesAreReadCaseInsensitivelyAndOverridesWin) {
  ScratchDir dir;
  write_text(dir.file("ostrel.ini"),
             "# comment\r\n[section]\r\nPGMIO_REGTEST = on\r\npgm_pof_id_value=300\n"
             "ignore_condone_checks=off\nPGMIO_FLASH_SECTOR_SIZE=0x10000\nnot a setting\n"
             "user_defined_device_file = /tmp/a b.txt \n");
  setenv("OSTREL_INI", dir.file("ostrel.ini").c_str(), 1);
  cfg_reset();
  EXPECT_TRUE(cfg_is_on("pgmio_regtest"));
  EXPECT_EQ(cfg_get_int_value("pgm_pof_id_value"), 300);
  EXPECT_FALSE(cfg_is_on("ignore_condone_checks", true));
  EXPECT_EQ(cfg_get_int_value("PGMIO_FLASH_SECTOR_SIZE"), 0x10000);
  EXPECT_EQ(cfg_get_value("user_defined_device_file"), "/tmp/a b.txt");
  {
    CFG_SCOPED_VALUE scoped("pgm_pof_id_value", "12");
    EXPECT_EQ(cfg_get_int_value("pgm_pof_id_value"), 12);
    {
      CFG_SCOPED_VALUE inner("pgm_pof_id_value", "13");
      EXPECT_EQ(cfg_get_int_value("pgm_pof_id_value"), 13);
    }
    EXPECT_EQ(cfg_get_int_value("pgm_pof_id_value"), 12);
  }
  EXPECT_EQ(cfg_get_int_value("pgm_pof_id_value"), 300);
}

TEST_F(TunablesTest, UnparsableNumberGivesDefault) {
  CFG_SCOPED_VALUE v("pgm_svf_tck", "fast");
  EXPECT_EQ(cfg_get_int_value("pgm_svf_tck", 5), 5);
  CFG_SCOPED_VALUE w("force_local_mode", "maybe");
  EXPECT_FALSE(cfg_is_on("force_local_mode", false));
}

}  // namespace
