// Update difference files of enhanced configuration devices: which page is
// compared and which is written, the refusals (output type, changed old
// pages, page tables that point outside the device) and the written files
// read back by the container reader and by srec_cat / srec_info.
#include "confkit/objfiles/pgmio_pof_diff.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "confkit/conversion/pgmio_linden_mapping.h"
#include "confkit/objfiles/pgmio_pof.h"
#include "confkit/platform/notices.h"
#include "conversion/mapping_test_support.h"

using namespace mapping_test;

namespace {

constexpr uint32_t kO = 0x10000;  // option bits (page-area start) of CDC
constexpr uint32_t kT = 0x7FFFF;  // top address of CDC
// Byte 11 of the option bits (88 / 8) has one select bit for each page slot, and a cleared bit
// marks the slot used: 0xFE means page 0, 0xFC pages 0 and 1.
constexpr uint64_t kSelect = uint64_t{kO} * 8 + 88;
// Eight 4-bit fields, one per slot, fill bytes 12 to 15 of the option bits, so slot 1 starts at
// bit 100.
constexpr uint64_t kFlags = uint64_t{kO} * 8 + 96;
// A table entry takes 48 bits. Eight of them start at byte 16 and end at byte 16 + 8 * 6 = 64, the
// length of the option bits.
constexpr uint64_t kTable = uint64_t{kO} * 8 + 128;

// Writes the low n bits of value, least significant first, and leaves the neighbouring bits alone.
// Position 10 is mask 0x04 in byte 1. n must not exceed 64, the width of value, and the range must
// lie inside the image because nothing is checked here.
void set_bits(PGMIO_BITFIELD& image, uint64_t pos, uint32_t n, uint64_t value) {
  uint8_t* bytes = image.get_base_address();
  for (uint32_t k = 0; k < n; ++k) {
    const uint64_t bit = pos + k;
    const uint8_t m = static_cast<uint8_t>(1u << (bit % 8));
    if ((value >> k) & 1u)
      bytes[bit / 8] |= m;
    else
      bytes[bit / 8] = static_cast<uint8_t>(bytes[bit / 8] & ~m);
  }
}

// Starts with the bits set. use_page clears the select bit of its own slot and no other, so the
// remaining slots count as unused because of this starting state.
std::unique_ptr<PGMIO_BITFIELD> erased_cdc_image() {
  return std::make_unique<PGMIO_BITFIELD>("Programmer", pcf_of("CDC")->get_device_bit_count(), true);
}

// Marks page slot s used with the raw table-entry fields and fills the page's
// bytes (wrapping past the top address to 0) counting up from seed.
void use_page(PGMIO_BITFIELD& image, uint32_t s, uint32_t word_address, uint32_t size_units,
              uint8_t seed, uint8_t flag = 0xF) {
  set_bits(image, kSelect + s, 1, 0);
  // The low 23 bits of the entry hold the start as a count of 16-bit words, so byte address
  // 0x20000 is stored as 0x10000.
  set_bits(image, kTable + 48 * s, 23, word_address);
  // The upper 25 bits hold the size in units of 4 bits, two per byte: 0x40 bytes are stored as
  // 0x80.
  set_bits(image, kTable + 48 * s + 23, 25, size_units);
  set_bits(image, kFlags + 4 * s, 4, flag);
  // Rounds a trailing half byte up: 0x81 units are 516 bits, and (516 + 7) / 8 gives 65 bytes.
  const uint32_t bytes = (size_units * 4 + 7) / 8;
  for (uint32_t k = 0; k < bytes; ++k)
    image.get_base_address()[(word_address * 2 + k) % (kT + 1)] = static_cast<uint8_t>(seed + k);
}

std::unique_ptr<PGMIO_BITFIELD> copy_of(const PGMIO_BITFIELD& image) {
  return std::make_unique<PGMIO_BITFIELD>(image);
}

// Old image: page 0 of 0x80 bytes after the option bits. New image: the
// same page 0 and page 1 of 0x40 bytes at 0x20000.
struct PAIR {
  std::unique_ptr<PGMIO_BITFIELD> old_image = erased_cdc_image();
  std::unique_ptr<PGMIO_BITFIELD> new_image;
  PAIR() {
    // Page 0 starts at 0x10040, right behind the 64 option bytes. Its 4-bit field is 0x7 rather
    // than the default 0xF, so the field holds something other than its erased state.
    use_page(*old_image, 0, (kO + 0x40) / 2, 0x80 * 2, 0x10, 0x7);
    // The copy is taken after page 0 is in place and before page 1 is added, so the two images
    // differ in what use_page writes for slot 1 and agree elsewhere.
    new_image = copy_of(*old_image);
    use_page(*new_image, 1, 0x20000 / 2, 0x40 * 2, 0xA0);
  }
};

std::vector<uint8_t> option_area(const PGMIO_BITFIELD& image) {
  const uint8_t* b = image.get_base_address() + kO;
  return std::vector<uint8_t>(b, b + 64);
}

// The whole device as the file gives it: 0xFF where it holds nothing.
std::vector<uint8_t> expected_device(const PGMIO_BITFIELD& from,
                                     const std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
  // Each pair is a byte address and a length. Bytes outside the ranges stay 0xFF, so comparing the
  // whole device catches stray bytes as well as omitted ones. The ranges must end within the
  // device.
  std::vector<uint8_t> device(kT + 1, 0xFF);
  for (const auto& [address, n] : ranges)
    for (uint32_t k = 0; k < n; ++k) device[address + k] = from.get_base_address()[address + k];
  return device;
}

void run_ok(const std::string& command) {
  std::string out, err;
  // ASSERT_EQ needs a void function, and a failure leaves run_ok alone: the caller carries on, and
  // its byte comparison runs regardless.
  ASSERT_EQ(run_command(command, out, err), 0) << command << "\n" << err;
}

// The device bytes of a HEX file through srec_cat, gaps filled with 0xFF.
std::vector<uint8_t> srec_device(const ScratchDir& dir, const std::string& hex) {
  run_ok("srec_info '" + hex + "' -intel");
  const std::string bin = dir.file("srec.bin");
  char range[64];
  // The upper bound of the fill range is exclusive, so kT + 1 = 0x80000 includes the top address
  // 0x7FFFF and the binary file comes out as long as the device.
  std::snprintf(range, sizeof range, " -fill 0xFF 0 0x%X", kT + 1);
  run_ok("srec_cat '" + hex + "' -intel" + range + " -o '" + bin + "' -binary");
  return read_bytes(bin);
}

std::unique_ptr<PGMIO_BITFIELD> read_pof(const std::string& path) {
  PGMIO_POFIO reader(device("CDC"), "pof");
  std::unique_ptr<PGMIO_BITFIELD> image;
  // A function that returns a value cannot use ASSERT, so a failed read is recorded here and
  // callers test the returned pointer before using it.
  EXPECT_TRUE(reader.read(path, &image, nullptr)) << path;
  return image;
}

bool make_diff(const PGMIO_BITFIELD& old_image, const PGMIO_BITFIELD& new_image, const std::string& out,
               bool remote) {
  // The images go in as old then new, but the file names after the output go in as new then old.
  // The two input names are plain labels here; the tests create no such files.
  PGMIO_POF_DIFF diff(&old_image, &new_image, device("CDC"), FIO_PATH(out), FIO_PATH("new.pof"),
                      FIO_PATH("old.pof"), remote);
  return diff.create_file();
}

}  // namespace

TEST(PofDiff, DeviceImageHoldsTheWholeDevice) {
  // The fixtures rely on the image reaching the top address.
  EXPECT_EQ(erased_cdc_image()->get_byte_size(), kT + 1);
}

// Images laid out by the enhanced configuration device mapping itself: a
// remote-update base of one page, then the same with a second page.
TEST(PofDiff, MappedUpdateComparesPageZeroAndWritesPageOne) {
  ScratchDir dir;
  auto map_pages = [&](uint32_t n_pages) {
    Conversion conv("CDC", n_pages);
    conv.request.flag_byte_b = PGMIO_MAPPING_SOURCE::FLAG_B_BASE_REMOTE;
    conv.request.output_file = FIO_PATH(dir.file("m.pof"));
    auto m = mapping_for<PGMIO_LINDEN_MAPPING>("CDC");
    m->add_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK, page(1000, 0x11, 0, "Page_0"));
    // Page 1 has 408 bits, or 51 bytes. Page 0 ends just before 0x10040 + 125 = 0x100BD, an odd
    // address, and table entries count 16-bit words, so page 1 starts at 0x100BE.
    if (n_pages > 1) m->add_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK, page(408, 0x77, 0, "Page_1"));
    PGMIO_BITFIELD_LIST out;
    EXPECT_TRUE(m->map(out, conv.request));
    return out.empty() ? nullptr : std::move(out[0]);
  };
  const auto old_image = map_pages(1);
  const auto new_image = map_pages(2);
  ASSERT_TRUE(old_image && new_image);
  // Page masks 0xFE (page 0) and 0xFC (pages 0 and 1).
  EXPECT_EQ(old_image->get_base_address()[kSelect / 8], 0xFE);
  EXPECT_EQ(new_image->get_base_address()[kSelect / 8], 0xFC);
  // Page 0 takes 125 bytes from 0x10040; page 1 (51 bytes) follows at 0x100BE.
  const std::vector<std::pair<uint32_t, uint32_t>> written = {{kO, 64}, {0x100BE, 51}};

  MSG_CAPTURE capture;
  ASSERT_TRUE(make_diff(*old_image, *new_image, dir.file("d.pof"), true));
  const auto pof = read_pof(dir.file("d.pof"));
  ASSERT_TRUE(pof);
  EXPECT_TRUE(pof->is_upd_page_data_only());
  const std::vector<uint8_t> bytes(pof->get_base_address(), pof->get_base_address() + pof->get_byte_size());
  // Page 0 is missing from the expected ranges, so its bytes must read as 0xFF here although both
  // images hold it.
  EXPECT_EQ(bytes, expected_device(*new_image, written));

  ASSERT_TRUE(make_diff(*old_image, *new_image, dir.file("d.hex"), true));
  EXPECT_EQ(srec_device(dir, dir.file("d.hex")), expected_device(*new_image, written));
  EXPECT_TRUE(capture.internal_errors.empty());
  EXPECT_TRUE(capture.messages.empty());
}

TEST(PofDiff, PageSelectionAndWrittenBytes) {
  struct CASE {
    const char* what;
    bool remote;
    // Changes a fresh PAIR before the difference is made. A plain function pointer takes a lambda
    // without captures, so a case works on its argument and constants alone.
    void (*arrange)(PAIR&);
    std::vector<std::pair<uint32_t, uint32_t>> written;  // ranges of the new image
  };
  // In the table-entry case word 0x100 is byte 0x200, and 0x40 units of 4 bits are 32 bytes. In
  // the wrapping case the page starts at 0x7FFF0: 0x10 bytes reach the top address and the other
  // 0x20 land at 0, which gives two ranges.
  const CASE cases[] = {
      {"local update: the page alone", false, [](PAIR&) {}, {{0x20000, 0x40}}},
      {"remote update: the page and the option bits", true, [](PAIR&) {}, {{kO, 64}, {0x20000, 0x40}}},
      {"table entry start 0x100 size 0x40: 32 bytes from 0x200", false,
       [](PAIR& p) { use_page(*p.new_image, 1, 0x100, 0x40, 0x55); },
       {{0x200, 32}}},
      {"page 7 is chosen over lower pages", false,
       [](PAIR& p) {
         // Page 1 stays marked used in the new image, yet its range is absent from the expected
         // list: the highest used page is the one written.
         use_page(*p.new_image, 7, 0x30000 / 2, 0x10 * 2, 0x33);
       },
       {{0x30000, 0x10}}},
      {"a local base marks page 1 used: old mask 0xFC counts as 0xFE", false,
       [](PAIR& p) { set_bits(*p.old_image, kSelect + 1, 1, 0); },
       {{0x20000, 0x40}}},
      {"remote update replacing its last page: the pages before it are compared", true,
       [](PAIR& p) {
         // Page 1 of the old image held other data; it is not compared.
         use_page(*p.old_image, 1, 0x28000 / 2, 0x20 * 2, 0x01);
       },
       {{kO, 64}, {0x20000, 0x40}}},
      {"a page of 0x30 bytes from 0x10 below the top wraps to 0", false,
       [](PAIR& p) { use_page(*p.new_image, 1, (kT + 1 - 0x10) / 2, 0x30 * 2, 0xC0); },
       {{0, 0x20}, {kT + 1 - 0x10, 0x10}}},
      {"a half byte at the end of the page is written whole", false,
       [](PAIR& p) { use_page(*p.new_image, 1, 0x20000 / 2, 0x40 * 2 + 1, 0xA0); },
       {{0x20000, 0x41}}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    PAIR p;
    c.arrange(p);
    // The remote-update option bits are not masked by page 1's bytes.
    const auto expected = expected_device(*p.new_image, c.written);
    MSG_CAPTURE capture;
    ASSERT_TRUE(make_diff(*p.old_image, *p.new_image, dir.file("diff.hex"), c.remote));
    EXPECT_EQ(srec_device(dir, dir.file("diff.hex")), expected);
    ASSERT_TRUE(make_diff(*p.old_image, *p.new_image, dir.file("diff.pof"), c.remote));
    const auto pof = read_pof(dir.file("diff.pof"));
    ASSERT_TRUE(pof);
    EXPECT_EQ(std::vector<uint8_t>(pof->get_base_address(), pof->get_base_address() + pof->get_byte_size()),
              expected);
    EXPECT_TRUE(capture.internal_errors.empty());
    EXPECT_TRUE(capture.messages.empty());
    if (c.remote) {
      EXPECT_EQ(option_area(*pof), option_area(*p.new_image));
    }
  }
}

TEST(PofDiff, RefusalsWriteNoFile) {
  struct CASE {
    const char* what;
    const char* file;
    bool remote;
    void (*arrange)(PAIR&);
    std::vector<std::string> messages;
    std::vector<std::string> internal_errors;
  };
  const CASE cases[] = {
      {"Raw Binary File extension", "diff.rbf", false, [](PAIR&) {},
       {"OPGMIO_OUTPUT_FILE_FORMAT_NOT_SUPPORTED"}, {}},
      {"no extension", "diff", false, [](PAIR&) {}, {"OPGMIO_OUTPUT_FILE_FORMAT_NOT_SUPPORTED"}, {}},
      {"a byte of old page 0 changed", "diff.pof", false,
       [](PAIR& p) { p.new_image->get_base_address()[kO + 0x40 + 0x7F] ^= 1; }, {}, {"data do not match"}},
      {"old page 0 moved in the table", "diff.hex", false,
       [](PAIR& p) { set_bits(*p.new_image, kTable, 23, (kO + 0x42) / 2); }, {}, {"data do not match"}},
      {"old page 0's 4-bit field changed", "diff.hex", true,
       [](PAIR& p) { set_bits(*p.new_image, kFlags, 4, 0x3); }, {}, {"data do not match"}},
      {"no page added (local)", "diff.pof", false,
       [](PAIR& p) { p.new_image = copy_of(*p.old_image); }, {}, {"pages used are same"}},
      {"old image uses no page", "diff.pof", false,
       [](PAIR& p) { set_bits(*p.old_image, kSelect, 8, 0xFF); }, {}, {"fir_page_mask != 0xFF"}},
      {"new image uses no page", "diff.pof", true,
       [](PAIR& p) { set_bits(*p.new_image, kSelect, 8, 0xFF); }, {}, {"sec_page_mask != 0xFF"}},
      {"new page starts past the top address (erased entry)", "diff.hex", false,
       [](PAIR& p) { set_bits(*p.new_image, kTable + 48, 48, 0xFFFFFFFFFFFFull); },
       {"OPGMIO_CANNT_GENERATE_DIFF_FILE"}, {}},
      {"new page wraps into the option bits", "diff.pof", false,
       [](PAIR& p) { set_bits(*p.new_image, kTable + 48 + 23, 25, (0x60000 + kO + 0x20) * 2); },
       {"OPGMIO_CANNT_GENERATE_DIFF_FILE"}, {}},
      {"old image shorter than the device", "diff.pof", false,
       [](PAIR& p) { p.old_image = std::make_unique<PGMIO_BITFIELD>("Programmer", 1024, true); },
       {"OPGMIO_CANNT_GENERATE_DIFF_FILE"}, {}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    PAIR p;
    c.arrange(p);
    PGMIO_POF_DIFF diff(p.old_image.get(), p.new_image.get(), device("CDC"), FIO_PATH(dir.file(c.file)),
                        FIO_PATH("new.pof"), FIO_PATH("old.pof"), c.remote);
    MSG_CAPTURE capture;
    EXPECT_FALSE(diff.check());
    EXPECT_FALSE(diff.create_file());
    EXPECT_TRUE(directory_names(dir.path()).empty());
    // check() and create_file() each report once.
    std::vector<std::string> twice;
    for (int k = 0; k < 2; ++k) twice.insert(twice.end(), c.messages.begin(), c.messages.end());
    EXPECT_EQ(capture.identifiers(), twice);
    std::vector<std::string> errors;
    for (int k = 0; k < 2; ++k) errors.insert(errors.end(), c.internal_errors.begin(), c.internal_errors.end());
    EXPECT_EQ(capture.internal_errors, errors);
  }
}

TEST(PofDiff, MessagesNameTheExtensionAndTheFile) {
  ScratchDir dir;
  PAIR p;
  MSG_CAPTURE capture;
  EXPECT_FALSE(make_diff(*p.old_image, *p.new_image, dir.file("diff.rbf"), false));
  ASSERT_EQ(capture.messages.size(), 1u);
  EXPECT_EQ(capture.messages[0].text, "Can't support remote update difference file with file extension rbf");
  // STAPL text and byte code (any case) are written.
  EXPECT_TRUE(make_diff(*p.old_image, *p.new_image, dir.file("diff.jam"), false));
  EXPECT_TRUE(make_diff(*p.old_image, *p.new_image, dir.file("diff.JBC"), true));
  EXPECT_NE(read_text(dir.file("diff.jam")).find("NOTE \"FILE\" \"Difference between "), std::string::npos);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(read_bytes(dir.file("diff.JBC")).data()), 3), "JAM");
  EXPECT_EQ(capture.messages.size(), 1u);
}

TEST(PofDiff, ExtensionsAreComparedWithoutCase) {
  ScratchDir dir;
  PAIR p;
  MSG_CAPTURE capture;
  EXPECT_TRUE(make_diff(*p.old_image, *p.new_image, dir.file("diff.HEX"), false));
  EXPECT_EQ(srec_device(dir, dir.file("diff.HEX")), expected_device(*p.new_image, {{0x20000, 0x40}}));
  EXPECT_TRUE(capture.messages.empty());
}

TEST(PofDiff, UnwritableOutputLeavesNothingBehind) {
  ScratchDir dir;
  PAIR p;
  for (const char* name : {"missing/diff.hex", "missing/diff.pof"}) {
    SCOPED_TRACE(name);
    MSG_CAPTURE capture;
    EXPECT_FALSE(make_diff(*p.old_image, *p.new_image, dir.file(name), true));
    EXPECT_TRUE(capture.has("EPGMIO_FILE_WRITE_ERROR"));
    EXPECT_TRUE(directory_names(dir.path()).empty());
  }
  // An existing HEX file keeps its content when a later piece of the new one
  // cannot be written (here: the file-size limit stops the page's records
  // after the option bits went through).
  write_text(dir.file("keep.hex"), "old");
  PAIR big;
  use_page(*big.new_image, 1, 0x20000 / 2, 0x2000 * 2, 0x5A);
  {
    MSG_CAPTURE capture;
    FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.ok());
    EXPECT_FALSE(make_diff(*big.old_image, *big.new_image, dir.file("keep.hex"), true));
    EXPECT_TRUE(capture.has("EPGMIO_FILE_IO_ERROR"));
  }
  EXPECT_EQ(read_text(dir.file("keep.hex")), "old");
  EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{"keep.hex"});
}

TEST(PofDiff, MissingInputsAreInternalErrors) {
  PAIR p;
  MSG_CAPTURE capture;
  PGMIO_POF_DIFF no_old(nullptr, p.new_image.get(), device("CDC"), FIO_PATH("d.pof"), FIO_PATH("n.pof"),
                        FIO_PATH("o.pof"), true);
  EXPECT_FALSE(no_old.create_file());
  PGMIO_POF_DIFF no_device(p.old_image.get(), p.new_image.get(), nullptr, FIO_PATH("d.pof"),
                           FIO_PATH("n.pof"), FIO_PATH("o.pof"), true);
  EXPECT_FALSE(no_device.create_file());
  // One entry per object, in the order of the calls: the null image stops the first and the null
  // device the second, with nothing else reported.
  EXPECT_EQ(capture.internal_errors, (std::vector<std::string>{"m_old_bitfield != NULL", "m_device != NULL"}));
}
