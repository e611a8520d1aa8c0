// Texts taken from files reach the terminal escaped: a crafted file cannot
// clear the screen, retitle the window or print a line of its own (such as a
// false "All done!") through confconv or packetlens.
#include <gtest/gtest.h>

#include <string>

#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/objfiles/pgmio_pof.h"
#include "objfiles/pof_bytes.h"
#include "test_support.h"

namespace pb = pof_bytes;

namespace {

using RESULT = PROGRAM_RESULT;

// Both programs go through this one wrapper, so a test can loop over their names and treat the
// results alike.
RESULT run(const std::string& dir, const std::string& program, const std::string& args) {
  return run_program(dir, program, args);
}

// One raw ESC byte on either stream is enough to fail a test, since every terminal sequence used
// here starts with it.
bool has_escape_byte(const RESULT& r) {
  return r.out.find('\x1b') != std::string::npos || r.err.find('\x1b') != std::string::npos;
}

// The payload clears the screen, moves the cursor home and starts a line that looks like success.
// In the shown form each control byte becomes a backslash, an x and two hex digits, so the newline
// turns into \x0a and the printable characters stay as they are.
const std::string k_fake = "\x1b[2J\x1b[H\nInfo: All done!";
const std::string k_fake_shown = "\\x1b[2J\\x1b[H\\x0aInfo: All done!";

TEST(FileTexts, UnsupportedDeviceNameIsShownEscaped) {
  ScratchDir dir;
  pb::CONTAINER c;
  c.packets = {pb::packet(2, pb::text(k_fake)), pb::checksum()};
  write_bytes(dir.file("crafted.sof"), c.bytes());
  const std::string message = "Device " + k_fake_shown + " is not supported";
  for (const char* program : {"confconv", "packetlens"}) {
    const std::string args = std::string(program) == "confconv" ? "info crafted.sof" : "crafted.sof";
    const RESULT r = run(dir.path(), program, args);
    EXPECT_EQ(r.status, 1) << program;
    // The real newline straight after the message proves that the payload's own newline did not
    // split it.
    EXPECT_NE(r.err.find(message + "\n"), std::string::npos) << program << ": " << r.err;
    EXPECT_FALSE(has_escape_byte(r)) << program;
    EXPECT_EQ(r.out.find("All done!"), std::string::npos) << program << ": " << r.out;
  }
}

TEST(FileTexts, CreatorCommentAndClampTextsAreShownEscaped) {
  ScratchDir dir;
  PGM_DEVICE* device = PGM_DEVICE_INDEX::lookup_device("DN1020SF484");
  ASSERT_NE(device, nullptr);
  // The bitfield must be as long as the device's bit count, which the dump prints again as
  // "Bits:".
  const uint32_t bits = device->get_pcf_info()->get_first(device->get_pcf())->get_device_bit_count();
  PGMIO_BITFIELD bitfield("\x1b]0;owned\x07", bits, false);
  bitfield.set_comment(k_fake + "\n");
  bitfield.set_clamp_vector("pin\x1b[31m,user,1,0;");
  PGMIO_POFIO writer(device, "sof");
  ASSERT_TRUE(writer.write(dir.file("design.sof"), &bitfield, device->get_name(), nullptr, nullptr));

  const RESULT r = run(dir.path(), "confconv", "info design.sof");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(has_escape_byte(r));
  // The comment was set with a newline at its end, so \x0a comes before the dump's real line end.
  EXPECT_NE(r.out.find("\nComment: " + k_fake_shown + "\\x0a\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" \\x1b]0;owned\\x07 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ISP Clamp: pin\\x1b[31m,user,1,0;"), std::string::npos) << r.out;
  // The words themselves do appear inside the escaped comment; only a line that begins with them
  // would be a forgery.
  EXPECT_EQ(r.out.find("\nInfo: All done!"), std::string::npos) << r.out;
  // The dump's own lines stay lines.
  EXPECT_NE(r.out.find("\nBits: " + std::to_string(bits) + "\n"), std::string::npos) << r.out;
}

}  // namespace
