// confconv convert IMAGE.pof -o FLASH.bin|FLASH.hex [--fill BYTE] through
// the built executable: the whole memory of every kind of configuration
// device from address 0, as the library reads the file, erased bytes 0xFF;
// Intel HEX read back by srec_cat gives the same bytes. --fill applies to the
// bytes outside a stored layout, and is refused where the file keeps none.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <memory>
#include <string>
#include <vector>

#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/objfiles/pgmio_device_file_reader.h"
#include "test_support.h"

namespace {

using BYTES = std::vector<uint8_t>;

PROGRAM_RESULT run(const std::string& dir, const std::string& args) {
  return run_program(dir, "confconv", args, "CI=true");
}

// The bytes of a file as the library's reader gives them.
BYTES image_of(const std::string& path) {
  std::unique_ptr<PGMIO_BITFIELD> bitfield;
  PGM_DEVICE* device = nullptr;
  int32_t time = 0;
  EXPECT_TRUE(PGMIO_DEVICE_FILE_READER::read_file(path, time, bitfield, device, "", nullptr, nullptr)) << path;
  if (!bitfield) return {};
  return BYTES(bitfield->get_base_address(), bitfield->get_base_address() + bitfield->get_bit_size() / 8);
}

BYTES srec_binary(const std::string& dir, const std::string& hex) {
  std::string out, err;
  EXPECT_EQ(run_command("srec_cat '" + dir + "/" + hex + "' -intel -o '" + dir + "/srec.bin' -binary", out, err), 0)
      << err;
  return read_bytes(dir + "/srec.bin");
}

class ConfconvFlashImage : public ::testing::Test {
 protected:
  ScratchDir dir;
};

TEST_F(ConfconvFlashImage, EveryConfigurationDeviceKindGivesItsWholeMemory) {
  struct CASE {
    const char* device;
    size_t bytes;
    bool hex_is_flat;  // an enhanced device's .hex is its own HEX form
  };
  const CASE cases[] = {{"CDS16", 2u << 20, true}, {"CFI64", 8u << 20, true}, {"CD1", 128u << 10, true},
                        {"CDB", 256u << 10, true}, {"CDC", 512u << 10, false}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.device);
    const std::string pof = std::string(c.device) + ".pof";
    ASSERT_EQ(run(dir.path(), std::string("sample --device ") + c.device + " " + pof).status, 0);
    PROGRAM_RESULT r = run(dir.path(), "convert " + pof + " -o flash.bin");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Wrote the whole memory of " + std::string(c.device) + ": " + std::to_string(c.bytes) +
                         " bytes at 0x00000000"),
              std::string::npos)
        << r.out;
    const BYTES flat = read_bytes(dir.file("flash.bin"));
    ASSERT_EQ(flat.size(), c.bytes);
    BYTES expected = image_of(dir.file(pof));
    expected.resize(c.bytes, 0xFF);
    EXPECT_TRUE(flat == expected);
    if (!c.hex_is_flat) continue;
    r = run(dir.path(), "convert " + pof + " -o flash.hex");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out, err;
    ASSERT_EQ(run_command("srec_info '" + dir.file("flash.hex") + "' -intel", out, err), 0) << err;
    char range[64];
    std::snprintf(range, sizeof range, "000000 - %06zX", c.bytes - 1);
    EXPECT_NE(out.find(range), std::string::npos) << out;
    EXPECT_TRUE(srec_binary(dir.path(), "flash.hex") == flat);
  }
}

// A CFI flash image of a conversion: the page where the map says, the
// option entry at 0, and with --fill every other byte the fill value; the
// image of a .sof, --fill where no layout is stored and --fill beside
// another output are refused.
TEST_F(ConfconvFlashImage, FillAppliesOutsideTheStoredLayout) {
  const std::string design = std::string(CONFKIT_BINARY_DIR) + "/samples/bitstream/hy215f484.sof";
  ASSERT_EQ(run(dir.path(), "convert '" + design + "' -o bits.rbf").status, 0);
  const BYTES page = read_bytes(dir.file("bits.rbf"));
  ASSERT_EQ(run(dir.path(), "convert '" + design + "' --device CFI8 -o cfi.pof").status, 0);
  const PROGRAM_RESULT r = run(dir.path(), "convert cfi.pof -o flash.hex --fill 0x00");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("(bytes outside its layout 0x00)"), std::string::npos) << r.out;
  const BYTES flat = srec_binary(dir.path(), "flash.hex");
  ASSERT_EQ(flat.size(), 1u << 20);
  BYTES expected(1u << 20, 0x00);
  expected[0] = 0x20;  // the option entry of the page at 0x20000
  expected[1] = 0x00;
  std::copy(page.begin(), page.end(), expected.begin() + 0x20000);
  // A page ends on a whole 16-bit word.
  if (page.size() % 2 != 0) expected[0x20000 + page.size()] = 0xFF;
  EXPECT_TRUE(flat == expected);

  ASSERT_EQ(run(dir.path(), "sample --device CDC cdc.pof").status, 0);
  ASSERT_EQ(run(dir.path(), "sample --device CD1 cd1.pof").status, 0);
  struct REFUSAL {
    std::string args;
    int status;
    const char* message;
  };
  const REFUSAL refusals[] = {
      {"cdc.pof -o x.bin --fill 0", 1, "leaves out its option bits"},
      {"cd1.pof -o x.hex --fill 0", 1, "CD1 keeps no layout in its file"},
      {"'" + design + "' -o x.bin", 1, "'x.bin': a .bin output is the whole memory of a configuration device"},
      {"'" + design + "' -o x.rbf --fill 0", 2, "--fill applies to a flash image"},
      {"cfi.pof -o x.bin --mode fpp", 2, "a flash image is the memory of one configuration device's .pof"},
      {"cfi.pof -o x.rpd", 1, "the whole memory of CFI8 is written as a flash image: -o FILE.bin or FILE.hex"},
  };
  for (const REFUSAL& c : refusals) {
    SCOPED_TRACE(c.args);
    const PROGRAM_RESULT refused = run(dir.path(), "convert " + c.args);
    EXPECT_EQ(refused.status, c.status) << refused.err;
    EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
  }
  for (const char* name : {"x.bin", "x.hex", "x.rbf", "x.rpd"}) EXPECT_NE(access(dir.file(name).c_str(), F_OK), 0) << name;
}

}  // namespace
