/*
 * Tests the list of user-defined scan devices: how it is queried, which definitions are refused,
 * and how it is kept in a settings-named file. The list is process-wide, so the fixture empties it
 * around each test and keeps it in memory unless a test names a file. Tests with a file compare
 * its exact bytes and then the list in memory, since a refused change must leave both as they
 * were.
 */
#include "confkit/platform/scanlink.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "confkit/platform/tunables.h"
#include "test_support.h"

namespace {

// Gives each test an empty list with no file behind it, and a helper that reads the defined names
// back through the public query.
class ScanlinkTest : public ::testing::Test {
 protected:
  void SetUp() override { scanlink_reset(); }
  void TearDown() override { scanlink_reset(); }

  static std::vector<std::string> names() {
    uint32_t count = 0;
    // The first call has no buffer and only fetches the count; its return code is not looked at,
    // because a non-empty list reports AJI_TOO_MANY_DEVICES here. The second call fills the
    // records.
    aji_get_defined_devices(&count, nullptr);
    std::vector<AJI_DEVICE> records(count);
    std::vector<std::string> result;
    if (aji_get_defined_devices(&count, records.data()) != AJI_NO_ERROR) return result;
    for (uint32_t i = 0; i < count; ++i) result.emplace_back(records[i].device_name);
    return result;
  }

  // As a member it is set before SetUp and restored after TearDown, so both resets run under it. A
  // test that wants a file lays its own scoped value on top.
  CFG_SCOPED_VALUE m_memory_only{"scanlink_device_file", ""};
};

TEST_F(ScanlinkTest, TwoCallProtocol) {
  // Starts at 5 to show that the incoming value is overwritten with the real number, 0.
  uint32_t count = 5;
  EXPECT_EQ(aji_get_defined_devices(&count, nullptr), AJI_NO_ERROR);
  EXPECT_EQ(count, 0u);
  const AJI_DEVICE a{0x11u, 0u, 10, 0, "A"};
  const AJI_DEVICE b{0x22u, 0u, 8, 3, "B"};
  ASSERT_EQ(aji_define_device(&a), AJI_NO_ERROR);
  ASSERT_EQ(aji_define_device(&b), AJI_NO_ERROR);
  count = 0;
  // With devices defined, a query without a buffer returns this code together with the number of
  // records needed.
  EXPECT_EQ(aji_get_defined_devices(&count, nullptr), AJI_TOO_MANY_DEVICES);
  EXPECT_EQ(count, 2u);
  AJI_DEVICE records[3];
  count = 1;
  // Room for one record when two exist: the call is refused, and count again tells the size to
  // retry with.
  EXPECT_EQ(aji_get_defined_devices(&count, records), AJI_TOO_MANY_DEVICES);
  EXPECT_EQ(count, 2u);
  // More room than needed is fine; count comes back as the number of records filled, 2 and not 3.
  count = 3;
  EXPECT_EQ(aji_get_defined_devices(&count, records), AJI_NO_ERROR);
  ASSERT_EQ(count, 2u);
  EXPECT_STREQ(records[1].device_name, "B");
  EXPECT_EQ(records[1].device_id, 0x22u);
  EXPECT_EQ(records[1].instruction_length, 8u);
  EXPECT_EQ(records[1].features, 3u);
  EXPECT_EQ(aji_get_defined_devices(nullptr, records), AJI_INVALID_PARAMETER);
}

TEST_F(ScanlinkTest, ConflictingIdcodesAreRefused) {
  // The second field is the mask, and its set bits are those left out of the comparison: F0000000
  // ignores the top hex digit.
  const AJI_DEVICE a{0x0123400Fu, 0xF0000000u, 10, 0, "A"};
  ASSERT_EQ(aji_define_device(&a), AJI_NO_ERROR);
  EXPECT_EQ(aji_define_device(&a), AJI_NO_ERROR);  // the same again: nothing changes
  EXPECT_EQ(names().size(), 1u);
  const AJI_DEVICE same_code{0x0123400Fu, 0u, 10, 0, "B"};
  EXPECT_EQ(aji_define_device(&same_code), AJI_DUPLICATE_IDCODE);
  // Differs only in bits A does not compare: still indistinguishable.
  const AJI_DEVICE masked{0x5123400Fu, 0u, 10, 0, "C"};
  // Without the top digit both codes are 123400F. The mask of the device already in the list
  // decides, although the new one has a mask of 0.
  EXPECT_EQ(aji_define_device(&masked), AJI_DUPLICATE_IDCODE);
  // 4 against 5 in the fourth digit from the right lies outside the mask, so the two can be told
  // apart.
  const AJI_DEVICE other{0x0123500Fu, 0u, 10, 0, "D"};
  EXPECT_EQ(aji_define_device(&other), AJI_NO_ERROR);
  // One name may hold several IDCODEs.
  const AJI_DEVICE second{0x0999900Fu, 0u, 10, 0, "A"};
  EXPECT_EQ(aji_define_device(&second), AJI_NO_ERROR);
  // Names come back in the order of definition, and the repeated definition of A added no entry.
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "D", "A"}));
}

TEST_F(ScanlinkTest, InvalidDefinitions) {
  const AJI_DEVICE no_name{1u, 0u, 10, 0, nullptr};
  const AJI_DEVICE empty{1u, 0u, 10, 0, ""};
  // A blank in the name would split it into two fields in the blank-separated device file.
  const AJI_DEVICE blank{1u, 0u, 10, 0, "A B"};
  const AJI_DEVICE no_ir{1u, 0u, 0, 0, "A"};
  // Each record here has a single bad field; this name of 256 characters is too long.
  const std::string long_name(256, 'N');
  const AJI_DEVICE too_long{1u, 0u, 10, 0, long_name.c_str()};
  for (const AJI_DEVICE* d : {&no_name, &empty, &blank, &no_ir, &too_long}) {
    EXPECT_EQ(aji_define_device(d), AJI_INVALID_PARAMETER);
  }
  EXPECT_EQ(aji_define_device(nullptr), AJI_INVALID_PARAMETER);
  EXPECT_TRUE(names().empty());
}

TEST_F(ScanlinkTest, UndefineRemovesByNameAndIdcode) {
  const AJI_DEVICE a{0x11u, 0u, 10, 0, "A"};
  ASSERT_EQ(aji_define_device(&a), AJI_NO_ERROR);
  // The name matches but the IDCODE does not, and both must match for a removal.
  const AJI_DEVICE wrong{0x12u, 0u, 10, 0, "A"};
  EXPECT_EQ(aji_undefine_device(&wrong), AJI_DEVICE_NOT_DEFINED);
  EXPECT_EQ(aji_undefine_device(&a), AJI_NO_ERROR);
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(aji_undefine_device(&a), AJI_DEVICE_NOT_DEFINED);
}

TEST_F(ScanlinkTest, DefinitionsPersistInTheNamedFile) {
  ScratchDir dir;
  const std::string file = dir.file("devices.txt");
  {
    CFG_SCOPED_VALUE persist("scanlink_device_file", file);
    const AJI_DEVICE a{0x0ABC00FFu, 0xF0000000u, 10, 5, "PERSISTED"};
    ASSERT_EQ(aji_define_device(&a), AJI_NO_ERROR);
    // The line holds IDCODE and mask as eight hex digits, the instruction length in plain decimal,
    // the features padded to eight digits, and the name last.
    EXPECT_EQ(read_text(file), "# scanlink user devices\r\n0ABC00FF F0000000 10 00000005 PERSISTED\r\n");
    // Empties the list in memory, so the next query has to load the file again.
    scanlink_reset();  // a new run
    uint32_t count = 1;
    AJI_DEVICE record;
    ASSERT_EQ(aji_get_defined_devices(&count, &record), AJI_NO_ERROR);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(record.device_name, "PERSISTED");
    EXPECT_EQ(record.mask, 0xF0000000u);
    EXPECT_EQ(record.features, 5u);
    EXPECT_EQ(aji_undefine_device(&a), AJI_NO_ERROR);
    // Removing the last device leaves the header line, not an empty or deleted file.
    EXPECT_EQ(read_text(file), "# scanlink user devices\r\n");
  }
  // Without the setting the list is in memory only; the file is not read.
  EXPECT_TRUE(names().empty());
}

TEST_F(ScanlinkTest, MalformedFileLinesAreSkipped) {
  ScratchDir dir;
  const std::string file = dir.file("devices.txt");
  // Good lines surround the bad ones, so one bad line must not end the reading. Both line endings,
  // a 0x prefix, short hex fields and a last line without a newline are accepted. LONG_LINE has
  // five usable fields after its 2000 blanks and is dropped for its length.
  write_text(file,
             "# header\n"
             "00000011 00000000 10 0 GOOD_ONE\r\n"
             "00000012 00000000 10 0\n"                 // a field missing
             "00000013 00000000 10 0 NAME EXTRA\n"      // a field too many
             "0000001G 00000000 10 0 BAD_HEX\n"
             "00000014 00000000 0 0 NO_IR\n"
             "00000015 00000000 256 0 IR_TOO_LONG\n"
             "123456789 00000000 10 0 TOO_WIDE\n"
             "00000016 00000000 10 0 " + std::string(256, 'N') + "\n" +
             std::string(2000, ' ') + "00000017 0 10 0 LONG_LINE\n"
             "\n"
             "0x00000018 0 8 0 GOOD_TWO");
  CFG_SCOPED_VALUE persist("scanlink_device_file", file);
  EXPECT_EQ(names(), (std::vector<std::string>{"GOOD_ONE", "GOOD_TWO"}));
}

TEST_F(ScanlinkTest, AnUnwritableFileRefusesTheChange) {
  ScratchDir dir;
  CFG_SCOPED_VALUE persist("scanlink_device_file", dir.file("missing_dir/devices.txt"));
  const AJI_DEVICE a{0x11u, 0u, 10, 0, "A"};
  EXPECT_EQ(aji_define_device(&a), AJI_FILE_ERROR);
  // The definition must not stay in memory when it could not be saved, or list and file would
  // disagree.
  EXPECT_TRUE(names().empty());
}

TEST_F(ScanlinkTest, FileIsReplacedWholeAndAFailedWriteKeepsIt) {
  ScratchDir dir;
  const std::string file = dir.file("devices.txt");
  CFG_SCOPED_VALUE persist("scanlink_device_file", file);
  const AJI_DEVICE a{0x11u, 0u, 10, 0, "A"};
  ASSERT_EQ(aji_define_device(&a), AJI_NO_ERROR);
  const std::string one = "# scanlink user devices\r\n00000011 00000000 10 00000000 A\r\n";
  ASSERT_EQ(read_text(file), one);
  // A second name for the current file: a change rewritten in place would
  // show through it too.
  std::filesystem::create_hard_link(file, dir.file("old_link"));

  const AJI_DEVICE b{0x22u, 0u, 8, 0, "B"};
  {
    // Room for the present list but not for one more line.
    FileSizeLimit limit(one.size() + 8);
    ASSERT_TRUE(limit.ok());
    EXPECT_EQ(aji_define_device(&b), AJI_FILE_ERROR);
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"A"}));
  EXPECT_EQ(read_text(file), one);
  // Only the two known names may remain; a helper file from the failed write would show up here.
  EXPECT_EQ(directory_names(dir.path()), (std::vector<std::string>{"devices.txt", "old_link"}));

  ASSERT_EQ(aji_define_device(&b), AJI_NO_ERROR);
  EXPECT_EQ(read_text(file), one + "00000022 00000000 8 00000000 B\r\n");
  // The link still holds the old content, so the new list was written to another file that then
  // took over the name.
  EXPECT_EQ(read_text(dir.file("old_link")), one);
  EXPECT_EQ(directory_names(dir.path()), (std::vector<std::string>{"devices.txt", "old_link"}));
}

}  // namespace
