// confconv sample and confconv info through the built executable: the sample
// files they write and read, their outputs, exit statuses and messages.
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "confkit/conversion/pgmio_flash_mapping.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/objfiles/pgmio_device_file_reader.h"
#include "confkit/platform/bootpack.h"
#include "confkit/platform/pathkit.h"
#include "test_support.h"

namespace {

using RESULT = PROGRAM_RESULT;

// Passes no environment assignments, so the program runs with the caller's environment; the test
// that needs a setting calls run_program directly.
RESULT confconv(const std::string& dir, const std::string& args) { return run_program(dir, "confconv", args); }

// A reverse search from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool starts_with(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }

// What one read of a file gives. The bit field and the image are owned here, while the device is a
// plain pointer that is not released. The image stays null for a file that has none, so tests
// check ok first and the image before using it.
struct READ {
  bool ok = false;
  std::unique_ptr<PGMIO_BITFIELD> bitfield;
  PGM_DEVICE* device = nullptr;
  std::unique_ptr<MIMG_BASE> image;
};

READ read_back(const std::string& path) {
  READ r;
  int32_t status = 0;
  // The second argument is an output that no test here needs, so it is dropped and only the
  // returned success is kept.
  r.ok = PGMIO_DEVICE_FILE_READER::read_file(path, status, r.bitfield, r.device, "", nullptr, &r.image);
  return r;
}

// Builds the expected text of the info command from the library's own dump. It dereferences the
// bit field, so the read must have succeeded.
std::string dump_of(const READ& r, bool with_data) {
  std::ostringstream text;
  r.bitfield->dump(text, r.device, with_data);
  return text.str();
}

TEST(ConfconvSample, WritesADeterministicDesign) {
  ScratchDir dir;
  const RESULT r = confconv(dir.path(), "sample --device DN1020SF484 --seed 5 first");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string path = dir.file("first.sof");  // a name without one gets the extension .sof
  EXPECT_TRUE(starts_with(r.out, "Wrote " + path + " (96000 bits)\nDevice = DN1020SF484,JTAG usercode = 0x"))
      << r.out;
  EXPECT_NE(r.out.find(" ; " + path + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");

  EXPECT_EQ(confconv(dir.path(), "sample --seed 5 --device DN1020SF484 again").status, 0);
  EXPECT_EQ(confconv(dir.path(), "sample --device DN1020SF484 --seed 6 other").status, 0);
  EXPECT_EQ(read_bytes(path), read_bytes(dir.file("again.sof"))) << "the same seed gives the same file";
  EXPECT_NE(read_bytes(path), read_bytes(dir.file("other.sof"))) << "another seed, another design";

  const READ back = read_back(path);
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(back.bitfield->get_bit_size(), 96000u);
  EXPECT_EQ(back.bitfield->get_comment(), "Synthetic design, seed 5");
  size_t ones = 0;
  for (uint8_t b : back.bitfield->data()) ones += __builtin_popcount(b);
  EXPECT_GT(ones, 96000u * 4 / 10);
  EXPECT_LT(ones, 96000u * 6 / 10);
  EXPECT_LE(back.bitfield->get_jtag_user_code(), 0xFFu) << "this device's user code has 8 bits";
  EXPECT_FALSE(back.image);
}

TEST(ConfconvSample, DevicesWithFlashSectionsAndMemoryImages) {
  ScratchDir dir;
  struct CASE {
    const char* device;
    bool image;
  };
  // All three cases write out.sof, so each one replaces the file of the one before and must be
  // read back within its own turn.
  for (const CASE& c : {CASE{"FT2020CF484", false}, CASE{"QD240T100", false}, CASE{"SXTA1F484", true}}) {
    const RESULT r = confconv(dir.path(), std::string("sample --device ") + c.device + " out.sof");
    ASSERT_EQ(r.status, 0) << c.device << ": " << r.err;
    // Comparing the search result with the flag checks both directions: the remark must appear
    // with an image and must be absent without one.
    EXPECT_EQ(r.out.find(", with a memory image") != std::string::npos, c.image) << r.out;
    const READ back = read_back(dir.file("out.sof"));
    ASSERT_TRUE(back.ok) << c.device;
    EXPECT_EQ(static_cast<bool>(back.image), c.image) << c.device;
    if (c.image) {
      const MIMG_IMAGE& image = back.image->image();
      // An assertion, because the next lines index both regions.
      ASSERT_EQ(image.regions().size(), 2u);
      EXPECT_EQ(image.regions()[0].name, "boot_rom");
      EXPECT_EQ(image.regions()[1].address, 0x20000000u);
      ASSERT_NE(image.find_setting("sample_seed"), nullptr);
      // No --seed was given, so this pins the default seed as 1.
      EXPECT_EQ(*image.find_setting("sample_seed"), "1");
    }
  }
}

// The device's bit count from its first control-data record.
uint32_t device_bits(const std::string& name) {
  // An unknown name records a failure and gives 0 instead of dereferencing a null device, so the
  // caller's comparisons fail rather than crash.
  PGM_DEVICE* device = PGM_DEVICE_INDEX::lookup_device(name);
  EXPECT_NE(device, nullptr) << name;
  return device ? device->get_pcf_info()->get_first(device->get_pcf())->get_device_bit_count() : 0;
}

TEST(ConfconvSample, ConfigurationDevicesGetAProgrammerObjectFile) {
  ScratchDir dir;
  struct CASE {
    const char* device;
    bool layout;  // the file carries the flash layout
  };
  // A CFI flash (layout with option bits), a serial device (layout), an older
  // device with a JTAG user code, an enhanced device with security and POF id.
  for (const CASE& c : {CASE{"CFI8", true}, CASE{"CDS1", true}, CASE{"CD1", false}, CASE{"CDE", false}}) {
    const RESULT r = confconv(dir.path(), std::string("sample --device ") + c.device + " --seed 4 cfg");
    ASSERT_EQ(r.status, 0) << c.device << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.device << ": no internal error";
    const std::string path = dir.file("cfg.pof");
    const uint32_t bits = device_bits(c.device);
    EXPECT_TRUE(starts_with(r.out, "Wrote " + path + " (" + std::to_string(bits) + " bits, page 0 of " +
                                       std::to_string(bits / 2) + " bits)\nDevice = " + c.device))
        << r.out;
    const READ back = read_back(path);
    ASSERT_TRUE(back.ok) << c.device;
    ASSERT_NE(back.device, nullptr);
    EXPECT_EQ(back.device->get_name(), c.device);
    ASSERT_EQ(back.bitfield->get_bit_size(), bits) << c.device;
    // The lower half holds the page, the upper half is erased flash.
    const auto data = back.bitfield->data();
    const size_t half = bits / 16;
    EXPECT_NE(std::count(data.begin(), data.begin() + half, uint8_t{0xFF}), static_cast<long>(half)) << c.device;
    EXPECT_EQ(std::count(data.begin() + half, data.end(), uint8_t{0xFF}), static_cast<long>(data.size() - half))
        << c.device;
    const PGMIO_FLASH_MAPPING* mapping = back.bitfield->get_flash_mapping();
    ASSERT_EQ(mapping != nullptr, c.layout) << c.device;
    if (mapping) {
      EXPECT_EQ(mapping->get_page_name(PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK, 0), "Page_0");
      EXPECT_EQ(mapping->get_page_size(PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK, 0), bits / 2);
      EXPECT_EQ(mapping->get_option_block() != nullptr, std::string(c.device) == "CFI8") << c.device;
    }
    // The same seed gives the same file.
    const std::vector<uint8_t> first = read_bytes(path);
    ASSERT_EQ(confconv(dir.path(), std::string("sample --device ") + c.device + " --seed 4 cfg.pof").status, 0);
    EXPECT_EQ(read_bytes(path), first) << c.device;
  }
}

TEST(ConfconvSample, DeviceWithoutAnyFileIsOnePlainSentence) {
  ScratchDir dir;
  write_text(dir.file("user.txt"), "MYCHIP 10 0 1 0x11112222 0xFFFFFFFF\n");
  write_text(dir.file("ostrel.ini"), "user_defined_device_file=" + dir.file("user.txt") + "\n");
  // The ini file brings in the user-defined device list, so MYCHIP is a known device and the run
  // gets past the unknown-device error to the one tested here. The ini path is quoted because the
  // assignment becomes part of a shell line.
  const RESULT r = run_program(dir.path(), "confconv", "sample --device MYCHIP out.sof",
                               "OSTREL_INI='" + dir.file("ostrel.ini") + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "confconv sample: device 'MYCHIP' has neither an SRAM Object File nor a Programmer Object "
            "File to sample\n");
  EXPECT_EQ(r.out, "");
}

TEST(ConfconvSample, Errors) {
  ScratchDir dir;
  // A usage error: what is wrong, then the short usage.
  const auto usage = [](const std::string& what) {
    return "confconv sample: " + what +
           "\nUsage: confconv sample --device NAME [--seed N] [--sparse] [--remote-update|--local-update] OUT\n"
           "Run 'confconv sample --help' for every option.\n";
  };
  struct CASE {
    const char* args;
    int status;
    std::string err;
  };
  const std::vector<CASE> cases = {
      {"sample", 2, usage("missing device: --device NAME")},
      {"sample out.sof", 2, usage("missing device: --device NAME")},
      {"sample --device DN1020SF484", 2, usage("missing output: OUT")},
      {"sample --device", 2, usage("missing value for '--device'")},
      {"sample --device DN1020SF484 a.sof b.sof", 2, usage("unexpected argument 'b.sof'")},
      {"sample --device DN1020SF484 --colour red a.sof", 2, usage("unknown option '--colour'")},
      {"sample --device DN1020SF484 --seed x a.sof", 2, usage("--seed: 'x' is not a seed (0 to 0xFFFFFFFF)")},
      {"sample --device DN1020SF484 --seed 4294967296 a.sof", 2,
       usage("--seed: '4294967296' is not a seed (0 to 0xFFFFFFFF)")},
      {"sample --device DN1020SF484 --seed=-1 a.sof", 2, usage("--seed: '-1' is not a seed (0 to 0xFFFFFFFF)")},
      {"sample --remote-update --local-update --device DN1020SF484 a.sof", 2,
       usage("--remote-update excludes --local-update")},
      {"sample --device NO_SUCH_PART a.sof", 1, "confconv sample: unknown device 'NO_SUCH_PART'\n"},
  };
  for (const auto& c : cases) {
    const RESULT r = confconv(dir.path(), c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
  }
  // A file that cannot be written: the library's message.
  const RESULT r = confconv(dir.path(), "sample --device DN1020SF484 no/such/dir/a.sof");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Can't write file " + dir.file("no/such/dir/a.sof") + ": cannot create a file in 'no/such/dir'"), std::string::npos) << r.err;
}

// sample refuses an output named with another type's extension, with the
// type it writes, and writes no file under another name.
TEST(ConfconvSample, OutputOfAnotherTypeIsRefused) {
  ScratchDir dir;
  struct CASE {
    const char* args;
    const char* message;
  };
  for (const CASE& c : {CASE{"--device HY215F484 x.rbf", "the sample for HY215F484 is an SRAM Object File (.sof)"},
                        CASE{"--device CFI64 x.sof", "the sample for CFI64 is a Programmer Object File (.pof)"}}) {
    SCOPED_TRACE(c.args);
    const RESULT r = confconv(dir.path(), std::string("sample ") + c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_TRUE(directory_names(dir.path()).empty());
  EXPECT_EQ(confconv(dir.path(), "sample --device CFI64 x.pof").status, 0);
  EXPECT_EQ(confconv(dir.path(), "sample --device HY215F484 plain").status, 0);
  EXPECT_EQ(directory_names(dir.path()), (std::vector<std::string>{"plain.sof", "x.pof"}));
}

TEST(ConfconvInfo, PrintsTheDeviceAndTheBitfield) {
  ScratchDir dir;
  ASSERT_EQ(confconv(dir.path(), "sample --device DN1020SF484 --seed 3 plain.sof").status, 0);
  const READ back = read_back(dir.file("plain.sof"));
  ASSERT_TRUE(back.ok);

  RESULT r = confconv(dir.path(), "info plain.sof");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, dump_of(back, false));
  EXPECT_TRUE(starts_with(r.out, "Device: DN1020SF484\nCreator: ")) << r.out;
  EXPECT_NE(r.out.find("\nBits: 96000\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");

  // --data adds the data as xxd dumps them, whole or the part asked for.
  const uint8_t* data = back.bitfield->get_base_address();
  write_bytes(dir.file("data.bin"),
              std::vector<uint8_t>(data, data + back.bitfield->get_byte_size()));
  struct CASE {
    const char* options;
    const char* xxd;
  };
  for (const CASE& c : {CASE{"", ""}, CASE{" --offset 0x10 --length 40", " -s 0x10 -l 40"},
                        CASE{" --offset 11990", " -s 11990"}, CASE{" --length 7", " -l 7"}}) {
    SCOPED_TRACE(c.options);
    r = confconv(dir.path(), std::string("info --data plain.sof") + c.options);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string xxd, err;
    ASSERT_EQ(run_command(std::string("xxd") + c.xxd + " '" + dir.file("data.bin") + "'", xxd, err), 0) << err;
    EXPECT_EQ(r.out, dump_of(back, false) + "Data (12000 bytes):\n" + xxd);
  }
  r = confconv(dir.path(), "info plain.sof --offset 4");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--offset and --length choose what --data shows"), std::string::npos) << r.err;
}

TEST(ConfconvInfo, SummarisesAMemoryImage) {
  ScratchDir dir;
  ASSERT_EQ(confconv(dir.path(), "sample --device SXTA1F484 --seed 9 cpu.sof").status, 0);
  const READ back = read_back(dir.file("cpu.sof"));
  ASSERT_TRUE(back.ok);
  ASSERT_TRUE(back.image);
  const RESULT r = confconv(dir.path(), "info cpu.sof");
  EXPECT_EQ(r.status, 0) << r.err;
  // The image summary follows directly after the dump. Its total is 256 + 64 = 320 bytes, and the
  // last address of the second region is 0x20000000 + 64 - 1 = 0x2000003F. The value of
  // sample_seed is the seed given to the sample command.
  EXPECT_EQ(r.out, dump_of(back, false) +
                       "Memory image: 2 regions (320 bytes), 3 settings\n"
                       "  Region 'boot_rom': 0x00000000-0x000000FF, 256 bytes\n"
                       "  Region 'sram0': 0x20000000-0x2000003F, 64 bytes\n"
                       "  Setting boot_from_flash = 0\n"
                       "  Setting entry_address = 0x00000000\n"
                       "  Setting sample_seed = 9\n");
}

TEST(ConfconvInfo, Errors) {
  ScratchDir dir;
  const std::string usage =
      "Usage: confconv info FILE [--data [--offset N] [--length N]] [--type sof|pof|jic|psof]\nRun 'confconv info "
      "--help' for every option.\n";
  const std::pair<const char*, std::string> cases[] = {
      {"info", "missing input: FILE"},
      {"info --data", "missing input: FILE"},
      {"info a.sof b.sof", "unexpected argument 'b.sof'"},
      {"info --verbose a.sof", "unknown option '--verbose'"},
  };
  for (const auto& [args, what] : cases) {
    const RESULT r = confconv(dir.path(), args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(r.err, "confconv info: " + what + "\n" + usage) << args;
  }
  RESULT r = confconv(dir.path(), "info missing.sof");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // One message with the cause, and no chain file named when there is none.
  EXPECT_EQ(r.err, "Error (122): Can't read file " + dir.file("missing.sof") + ": " + std::strerror(ENOENT) + "\n");

  write_text(dir.file("broken.sof"), "SOF\n");
  r = confconv(dir.path(), "info broken.sof");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not valid SOF file"), std::string::npos) << r.err;

  write_text(dir.file("notes.txt"), "text");
  r = confconv(dir.path(), "info notes.txt");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("unsupported file extension"), std::string::npos) << r.err;
}

}  // namespace
