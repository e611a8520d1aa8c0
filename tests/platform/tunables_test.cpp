#include "confkit/platform/tunables.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "confkit/platform/notices.h"
#include "guarded_child.h"
#include "test_support.h"

namespace {

// Environment and settings outlive a test, so both are put back after each one.
class TunablesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("OSTREL_INI");
    setenv("OSTREL_INI", "", 1);
    // Comes after the change to the environment, so that the next lookup does not use values read
    // from this test's file.
    cfg_reset();
  }
};

TEST_F(TunablesTest, ProductDefaultsAndPlainDefaults) {
  cfg_reset();
  // The product default 1 wins over the 7 passed by the caller.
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
  // Created after the reset and still in time for the warning, because the file is read only at
  // the first lookup below.
  MSG_CAPTURE capture;
  EXPECT_TRUE(cfg_is_on("pgmio_regtest"));
  EXPECT_EQ(cfg_get_int_value("pgm_pof_id_value"), 300);
  // The off in the file beats both the product default and the true passed here.
  EXPECT_FALSE(cfg_is_on("ignore_condone_checks", true));
  EXPECT_EQ(cfg_get_int_value("PGMIO_FLASH_SECTOR_SIZE"), 0x10000);
  // Blanks around the value are trimmed, but the one inside it is kept.
  EXPECT_EQ(cfg_get_value("user_defined_device_file"), "/tmp/a b.txt");
  // The comment and the section header are skipped silently; only the line without '=' is
  // reported.
  EXPECT_EQ(capture.identifiers(), std::vector<std::string>{"WCFG_SETTINGS_LINE_IGNORED"});
  {
    CFG_SCOPED_VALUE scoped("pgm_pof_id_value", "12");
    EXPECT_EQ(cfg_get_int_value("pgm_pof_id_value"), 12);
    {
      // Overrides of one key nest, and each restores what it found: 300, 12, 13, then back to 12
      // and 300.
      CFG_SCOPED_VALUE inner("pgm_pof_id_value", "13");
      EXPECT_EQ(cfg_get_int_value("pgm_pof_id_value"), 13);
    }
    EXPECT_EQ(cfg_get_int_value("pgm_pof_id_value"), 12);
  }
  EXPECT_EQ(cfg_get_int_value("pgm_pof_id_value"), 300);
}

// The settings file as the user names it: what the reader does with it, and
// what it says. Runs in a child process with an alarm, so that a reader that
// blocks on a FIFO or reads an endless device fails instead of hanging.
std::string settings_outcome(const std::string& path) {
  // The changes to the environment and settings below stay in the child, so the cases cannot
  // affect each other.
  const GUARDED_RESULT r = run_guarded(
      [&] {
        setenv("OSTREL_INI", path.c_str(), 1);
        cfg_reset();
        MSG_CAPTURE capture;
        // This lookup makes the reader open the file, so it has to run before the messages are
        // collected.
        std::string out = "value=" + cfg_get_value("pgm_pof_id_value");
        for (const auto& m : capture.messages) out += "\n" + m.identifier + ": " + m.text;
        return out;
      },
      10);
  // The text for an unfinished child equals no expected outcome, so a hang shows up as an ordinary
  // mismatch.
  return r.finished ? r.output : "(did not finish)";
}

TEST_F(TunablesTest, OnlyARegularFileOfBoundedSizeIsRead) {
  ScratchDir dir;
  // Nothing ever writes to this FIFO, so a plain blocking open for reading would wait forever.
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  // A link to itself, which cannot be resolved and gives ELOOP.
  ASSERT_EQ(::symlink("loop", dir.file("loop").c_str()), 0);
  write_text(dir.file("ok.ini"), "pgm_pof_id_value=5\n");
  // One byte over the bound, with a valid setting in front.
  write_text(dir.file("big.ini"),
             "pgm_pof_id_value=6\n" +
                 std::string(CFG_MAX_SETTINGS_FILE_BYTES - 19 + 1, '#'));
  // The setting with its newline is 19 bytes, so the filler brings the file exactly to the bound,
  // which is still accepted. The filler is one comment line and causes no warning of its own.
  write_text(dir.file("at_bound.ini"),
             "pgm_pof_id_value=7\n" + std::string(CFG_MAX_SETTINGS_FILE_BYTES - 19, '#'));
  const std::string not_read = "WCFG_SETTINGS_FILE_NOT_READ: Settings file ";
  struct CASE {
    std::string path;
    std::string outcome;
  };
  // An absent file is silent, while every refused one gives a message. The value stays empty for
  // big.ini too, so the valid setting at its front is not used.
  const CASE cases[] = {
      {dir.file("ok.ini"), "value=5"},
      {dir.file("at_bound.ini"), "value=7"},
      {dir.file("absent.ini"), "value="},
      {dir.file("fifo"), "value=\n" + not_read + dir.file("fifo") + " is not read: not a regular file (FIFO)"},
      {"/dev/urandom", "value=\n" + not_read + "/dev/urandom is not read: not a regular file (character device)"},
      {"/dev/zero", "value=\n" + not_read + "/dev/zero is not read: not a regular file (character device)"},
      {dir.path(), "value=\n" + not_read + dir.path() + " is not read: " + std::strerror(EISDIR)},
      {dir.file("loop"), "value=\n" + not_read + dir.file("loop") + " is not read: " + std::strerror(ELOOP)},
      {dir.file("big.ini"), "value=\n" + not_read + dir.file("big.ini") + " is not read: larger than " +
                                std::to_string(CFG_MAX_SETTINGS_FILE_BYTES) + " bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(settings_outcome(c.path), c.outcome) << c.path;
}

TEST_F(TunablesTest, UnusableLinesAreReportedOnceWithTheirNumbers) {
  ScratchDir dir;
  const std::string path = dir.file("ostrel.ini");
  // Nine lines, of which 2, 3 and 9 are unusable. Comments, section headers and blank lines give
  // no warning but still count in the numbering, and the last line has no newline.
  write_text(path, "pgm_pof_id_value=3\r\nnot a setting\r\n = 4\n# note\n[s]\n\n  \nforce_local_mode = on\nlast");
  setenv("OSTREL_INI", path.c_str(), 1);
  cfg_reset();
  MSG_CAPTURE capture;
  EXPECT_EQ(cfg_get_int_value("pgm_pof_id_value"), 3);
  EXPECT_TRUE(cfg_is_on("force_local_mode"));
  EXPECT_EQ(cfg_get_value("last"), "");
  ASSERT_EQ(capture.messages.size(), 3u);
  EXPECT_EQ(capture.messages[0].kind, MSG_KIND::W);
  EXPECT_EQ(capture.messages[0].number, CFG_MSG_SETTINGS_LINE_IGNORED);
  EXPECT_EQ(capture.messages[0].identifier, "WCFG_SETTINGS_LINE_IGNORED");
  EXPECT_EQ(capture.messages[0].text,
            "Line 2 of settings file " + path + " is ignored: not of the form key=value");
  EXPECT_EQ(capture.messages[1].text, "Line 3 of settings file " + path + " is ignored: no key before '='");
  EXPECT_EQ(capture.messages[2].text,
            "Line 9 of settings file " + path + " is ignored: not of the form key=value");

  // A file of nothing but such lines: the first ones are shown, the rest counted.
  std::string junk;
  for (int i = 0; i < CFG_MAX_LINE_WARNINGS + 5; ++i) junk += "junk\n";
  write_text(path, junk);
  cfg_reset();
  // Drops the three messages from the first file, so that the count below covers only the second.
  capture.clear();
  EXPECT_EQ(cfg_get_value("junk"), "");
  // One message for each line up to the limit, plus one summary for the 5 beyond it.
  ASSERT_EQ(capture.messages.size(), static_cast<size_t>(CFG_MAX_LINE_WARNINGS) + 1);
  EXPECT_EQ(capture.messages.back().identifier, "WCFG_SETTINGS_LINES_IGNORED");
  EXPECT_EQ(capture.messages.back().text, "Settings file " + path + " has 5 more lines that are ignored");
}

TEST_F(TunablesTest, UnparsableNumberGivesDefault) {
  CFG_SCOPED_VALUE v("pgm_svf_tck", "fast");
  // Text that is not a number counts as no value, so the caller's 5 is returned; the same holds
  // for the switch below.
  EXPECT_EQ(cfg_get_int_value("pgm_svf_tck", 5), 5);
  CFG_SCOPED_VALUE w("force_local_mode", "maybe");
  EXPECT_FALSE(cfg_is_on("force_local_mode", false));
}

TEST_F(TunablesTest, AValueTheKeyCannotTakeIsSaidOnce) {
  ScratchDir dir;
  const std::string path = dir.file("ostrel.ini");
  write_text(path, "force_local_mode = maybe\npgm_pof_id_value = lots\npgmio_regtest = yes\n");
  setenv("OSTREL_INI", path.c_str(), 1);
  cfg_reset();
  MSG_CAPTURE capture;
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(cfg_is_on("force_local_mode", false));
    EXPECT_EQ(cfg_get_int_value("pgm_pof_id_value", 7), 7);
    EXPECT_TRUE(cfg_is_on("pgmio_regtest"));
  }
  ASSERT_EQ(capture.messages.size(), 2u);
  EXPECT_EQ(capture.messages[0].identifier, "WCFG_SETTINGS_VALUE_IGNORED");
  EXPECT_EQ(capture.messages[0].number, CFG_MSG_SETTINGS_VALUE_IGNORED);
  EXPECT_EQ(capture.messages[0].text,
            "Value 'maybe' of setting force_local_mode is not a switch value (on, off, yes, no, true, false or a "
            "number); the setting is taken as off");
  EXPECT_EQ(capture.messages[1].text, "Value 'lots' of setting pgm_pof_id_value is not a number; the setting is "
                                      "taken as 7");
}

TEST_F(TunablesTest, ASettingsFileWithAByteOrderMarkIsRead) {
  ScratchDir dir;
  const std::string path = dir.file("ostrel.ini");
  write_text(path, "\xEF\xBB\xBFpgmio_regtest=on\r\npgm_pof_id_value=9\r\n");
  setenv("OSTREL_INI", path.c_str(), 1);
  cfg_reset();
  MSG_CAPTURE capture;
  EXPECT_TRUE(cfg_is_on("pgmio_regtest"));
  EXPECT_EQ(cfg_get_int_value("pgm_pof_id_value"), 9);
  EXPECT_TRUE(capture.messages.empty());
}

}  // namespace
