// confconv devices and confconv lookup through the built executable: the
// index they show is the one the library's lookups use, with the JTAG
// server's user-defined devices merged and hidden devices left out.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

using RESULT = PROGRAM_RESULT;

// Runs confconv in the directory with the settings file given (empty: none).
RESULT confconv(const ScratchDir& dir, const std::string& settings, const std::string& args) {
  // The settings file is rewritten on each call that has settings. Without settings the variable
  // is set to an empty path, and the file of an earlier call stays in the directory without being
  // named.
  const std::string ini = settings.empty() ? "" : dir.file("ostrel.ini");
  if (!settings.empty()) write_text(ini, settings);
  return run_program(dir.path(), "confconv", args, "OSTREL_INI='" + ini + "'");
}

// The line break before and the blank after the name make it match whole: CDS32 is not found in a
// longer name. A name on the very first line would be missed, so the listing needs a line above
// its entries.
bool lists(const std::string& listing, const std::string& name) {
  return listing.find("\n" + name + " ") != std::string::npos;
}

TEST(ConfconvDevices, ServerDefinedDevicesAreListedAndFound) {
  ScratchDir dir;
  write_text(dir.file("server.txt"),
             "# scanlink user devices\r\n"
             "0ABCD123 00000000 6 0 BENCHCHIP\r\n");
  const std::string settings = "scanlink_device_file=" + dir.file("server.txt") + "\n";

  RESULT r = confconv(dir, settings, "devices");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(lists(r.out, "BENCHCHIP")) << r.out;

  // The same device must be found by name, by name in lower case and by JTAG ID. The ID and the IR
  // length of 6 come from the line in the server's file.
  for (const char* args : {"lookup BENCHCHIP", "lookup benchchip", "lookup 0x0ABCD123"}) {
    r = confconv(dir, settings, args);
    EXPECT_EQ(r.status, 0) << args << ": " << r.err;
    EXPECT_NE(r.out.find("device:        BENCHCHIP\n"), std::string::npos) << args << ": " << r.out;
    EXPECT_NE(r.out.find("IR length 6\n"), std::string::npos) << args << ": " << r.out;
  }
  // Without the server's file the device is unknown.
  r = confconv(dir, "", "lookup BENCHCHIP");
  // Shows that the lookups above succeeded because of the setting and not because of a built-in
  // entry.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "confconv lookup: no device matches 'BENCHCHIP'\n");
}

TEST(ConfconvDevices, HiddenDeviceIsListedOnlyWhenItCanBeLookedUp) {
  ScratchDir dir;
  struct CASE {
    const char* settings;
    bool offered;
  };
  // Runs the same checks with the device hidden and offered. CDS64 must be listed both times, so
  // an empty listing cannot pass for a hidden device.
  for (const CASE& c : {CASE{"", false}, CASE{"pgm_allow_cds32=on\n", true}}) {
    RESULT r = confconv(dir, c.settings, "devices");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(lists(r.out, "CDS32"), c.offered) << c.settings;
    EXPECT_TRUE(lists(r.out, "CDS64")) << c.settings;
    // Looking up by ID must be refused too, or a hidden device could still be reached by its
    // number.
    for (const char* args : {"lookup CDS32", "lookup 0x020210FF"}) {
      r = confconv(dir, c.settings, args);
      EXPECT_EQ(r.status, c.offered ? 0 : 1) << c.settings << args;
      EXPECT_EQ(r.out.find("device:        CDS32\n") != std::string::npos, c.offered)
          << c.settings << args << ": " << r.out;
    }
  }
}

TEST(ConfconvDevices, NamesFromDeviceFilesAreShownEscaped) {
  ScratchDir dir;
  // The name holds escape sequences that would clear a terminal and move its cursor to the top.
  // The output must show each ESC byte as the four characters \x1b, which the doubled backslashes
  // below stand for.
  write_text(dir.file("user.txt"), "EVIL\x1b[2J\x1b[H 10 0 1 0x11112222 0xFFFFFFFF\n");
  const std::string settings = "user_defined_device_file=" + dir.file("user.txt") + "\n";
  RESULT r = confconv(dir, settings, "devices");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(lists(r.out, "EVIL\\x1b[2J\\x1b[H")) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  r = confconv(dir, settings, "lookup 0x11112222");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("device:        EVIL\\x1b[2J\\x1b[H\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

}  // namespace
