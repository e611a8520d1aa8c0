// What confconv says when it refuses: messages that stop an operation shown
// as errors, conditions a user can cause reported as what is not supported
// (never as internal errors), refusals that name what would be accepted,
// and report lines that name devices whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

using RESULT = PROGRAM_RESULT;

RESULT confconv(const std::string& dir, const std::string& args) {
  return run_program(dir, "confconv", args, "CI=true");
}

std::string samples() { return std::string(CONFKIT_BINARY_DIR) + "/samples"; }

TEST(ConfconvMessages, StoppingMessagesAreShownAsErrors) {
  ScratchDir dir;
  const RESULT r = confconv(dir.path(), "convert '" + samples() + "/design.sof' --mode fpp -o out.rbf");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error (39): Device FT2020CF484 does not support selected mode\n");
  EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{});
}

// A configuration device's own image given where a design belongs.
TEST(ConfconvMessages, ConfigurationDeviceImagesAreNoDesigns) {
  ScratchDir dir;
  struct CASE {
    const char* device;
    const char* output;
    const char* hint;
  };
  const CASE cases[] = {
      {"CDE", "rw.pof", "\n"},
      {"CDS16", "rw.pof", ", -o FILE.rpd as raw programming data\n"},
      {"CFI64", "rw.pof", "\n"},
      {"CDS16", "rw.rbf", ", -o FILE.rpd as raw programming data\n"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::string(c.device) + " " + c.output);
    const std::string image = std::string(c.device) + ".pof";
    ASSERT_EQ(confconv(dir.path(), "sample --device " + std::string(c.device) + " " + image).status, 0);
    const RESULT r = confconv(dir.path(), "convert " + image + " -o " + c.output);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("confconv convert: '", 0), 0u) << r.err;
    const std::string says = image + "' is the memory image of configuration device " + c.device +
                             ", not a design: conversions take designs (SRAM Object Files); -o FILE.bin or FILE.hex "
                             "writes the image as a flash image" +
                             c.hint;
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), says.size())), says);
    EXPECT_EQ(r.err.find("Internal Error"), std::string::npos);
    EXPECT_FALSE(read_bytes(dir.file(image)).empty());
    std::remove(dir.file(image).c_str());
  }
  EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{});
}

TEST(ConfconvMessages, JtagIndirectFileNamesItsFlashLoader) {
  ScratchDir dir;
  const std::string design = "'" + samples() + "/design.sof' --device CDS16";
  RESULT r = confconv(dir.path(), "convert " + design + " -o f.jic");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("confconv convert: a .jic output needs the device that programs the serial flash: "
                        "--flash-loader DEVICE\nUsage: ",
                        0),
            0u)
      << r.err;
  EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{});
  // The report names the flash loader device whole, though the file holds
  // its JTAG name.
  r = confconv(dir.path(), "convert " + design + " -o f.jic --flash-loader FT2020CF484");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Device = FT2020CF484,JTAG usercode = 0x", 0), 0u) << r.out;
}

}  // namespace
