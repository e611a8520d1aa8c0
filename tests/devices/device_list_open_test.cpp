// The device lists are files named from outside: a FIFO or a device named as
// a list is refused at once, with its cause, and never blocks the index.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "confkit/devices/pgm_device_list_reader.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/scanlink.h"
#include "confkit/platform/tunables.h"
#include "../platform/guarded_child.h"
#include "test_support.h"

namespace {

// Each read runs in run_guarded, so a call that blocks shows up as finished being false for that
// path and does not hang the test.
TEST(DeviceListOpen, NonRegularListsAreRefusedWithoutBlocking) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  // The text is 12 characters and a newline, which gives the 13 bytes the first case expects.
  write_text(dir.file("users.txt"), "my_dev 8 0 0\n");
  struct CASE {
    std::string path;
    std::string outcome;
  };
  const CASE cases[] = {
      {dir.file("users.txt"), "read 13 bytes"},
      {dir.file("fifo"), "refused: not a regular file (FIFO)"},
      {"/dev/zero", "refused: not a regular file (character device)"},
      {dir.file("absent.txt"), "refused: No such file or directory"},
  };
  for (const auto& c : cases) {
    const GUARDED_RESULT r = run_guarded([&] {
      std::string text;
      // The cause is fetched straight after the failed read and inside the same callback, so
      // success and refusal both come back as one string to compare.
      if (!pgm_read_device_list_file(c.path, text)) return "refused: " + fio_last_open_error();
      return "read " + std::to_string(text.size()) + " bytes";
    });
    ASSERT_TRUE(r.finished) << c.path << " blocked";
    EXPECT_EQ(r.output, c.outcome) << c.path;
  }
}

TEST(DeviceListOpen, AFifoAsTheUserListLeavesTheProductList) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  write_text(dir.file("pgm_parts.txt"), "CDB 56 13 13 15 8 cdb 0 0 10 0 0 0 1/3\n");
  const GUARDED_RESULT r = run_guarded([&] {
    scanlink_reset();
    // The two overrides stand before the reset and live until the callback returns, so they cover
    // the reset as well as the list call.
    CFG_SCOPED_VALUE no_server_file("scanlink_device_file", "");
    CFG_SCOPED_VALUE user_list("user_defined_device_file", dir.file("fifo"));
    MSG_CAPTURE quiet;
    PGM_DEVICE_INDEX::reset(dir.path());
    std::string names;
    for (const auto& d : PGM_DEVICE_INDEX::get_device_list()) names += d->get_name() + " ";
    return names;
  });
  ASSERT_TRUE(r.finished) << "the index blocked on the FIFO";
  // The loop adds a space after each name, so this exact match also proves that no second device
  // was listed.
  EXPECT_EQ(r.output, "CDB ");
}

}  // namespace
