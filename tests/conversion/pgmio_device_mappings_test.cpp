// Serial configuration devices, flash memories with a common flash interface
// and the older cascadable configuration devices: their maps on catalogue
// devices.
#include <gtest/gtest.h>

#include <cstring>

#include "confkit/conversion/pgmio_asc_mapping.h"
#include "confkit/conversion/pgmio_cfi_mapping.h"
#include "confkit/conversion/pgmio_old_cfg_mapping.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/tunables.h"
#include "mapping_test_support.h"

using namespace mapping_test;
using MAP = PGMIO_FLASH_MAPPING;

namespace {

// Copies n bytes of the image from byte offset at. Nothing here checks the range, so at + n must
// stay within the image.
std::vector<uint8_t> image_bytes(const PGMIO_BITFIELD& b, uint64_t at, size_t n) {
  return std::vector<uint8_t>(b.get_base_address() + at, b.get_base_address() + at + n);
}

}  // namespace

// ---------------------------------------------------------------------------
// Serial configuration devices

TEST(AscMapping, PagesThenUserDataAtTheTopWithTheirLayout) {
  ScratchDir dir;
  write_text(dir.file("user.hex"), hex_text({{0, counting(0x100, 7)}}));
  Conversion conv("CDS16");
  conv.request.output_file = FIO_PATH(dir.file("design.pof"));
  conv.request.flag_byte_a = PGMIO_MAPPING_SOURCE::FLAG_A_MEM_MAP_FILE;
  conv.request.main_block_files.push_back(HEX_FILE(FIO_PATH(dir.file("user.hex")), false));
  auto m = mapping_for<PGMIO_ASC_MAPPING>("CDS16");
  // The size of a page is given in bits: 1000 bits are 125 bytes, so the page fills bytes 0 to
  // 0x7C and its values count up from 3.
  m->add_page(MAP::PGMIO_MAIN_BLOCK, page(1000, 3));
  PGMIO_BITFIELD_LIST out;
  MSG_CAPTURE capture;
  ASSERT_TRUE(m->map(out, conv.request));
  ASSERT_EQ(out.size(), 1u);
  const PGMIO_BITFIELD& image = *out[0];
  // 16777216 bits are 0x200000 bytes. User data that end at the top therefore start at 0x200000 -
  // 0x100 = 0x1FFF00, the address repeated in the layout and the report below.
  EXPECT_EQ(image.get_bit_size(), 16777216u);
  EXPECT_EQ(image_bytes(image, 0, 125), counting(125, 3));
  // The byte right after the page keeps the erased value, so the page ends exactly where its bit
  // size says.
  EXPECT_EQ(image_bytes(image, 125, 1), std::vector<uint8_t>{0xFF});
  // A serial device takes HEX data with each byte's bit order reversed.
  std::vector<uint8_t> reversed = counting(0x100, 7);
  for (uint8_t& b : reversed) {
    uint8_t r = 0;
    // Bit i moves to bit 7 - i, so the first data byte 0x07 becomes 0xE0. The page data above are
    // compared unreversed: the swap applies to the HEX data alone.
    for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | (((b >> i) & 1) << (7 - i)));
    b = r;
  }
  EXPECT_EQ(image_bytes(image, 0x200000 - 0x100, 0x100), reversed);
  ASSERT_NE(image.get_sec_bitfield(), nullptr);
  EXPECT_EQ(image.get_sec_bitfield()->get_bit_size(), 0u);
  EXPECT_EQ(image.get_sec_device_name(), "CDS16");
  ASSERT_NE(image.get_flash_mapping(), nullptr);
  // In the layout text the first number is a byte address and the second a size in bits: 0x3E8 is
  // 1000 bits for the page, 0x800 is 2048 bits for the 0x100 bytes of user.hex.
  EXPECT_EQ(image.get_flash_mapping()->to_text(7),
            "mPage_0 00000000 000003E8;tuser.hex 001FFF00 00000800;");
  EXPECT_EQ(image.get_flash_mapping()->get_page_data(MAP::PGMIO_MAIN_BLOCK, 0)[0], 0xFF)
      << "the layout carries no data";
  // The report takes the output file's name with the extension .map. Its end addresses are
  // inclusive, so 125 bytes from 0 end at 0x7C, and the lines end in CR LF.
  EXPECT_EQ(read_text(dir.file("design.map")),
            "BLOCK\t\tSTART ADDRESS\t\tEND ADDRESS\r\n\r\n"
            "Page_0\t\t0x00000000\t\t0x0000007C\r\n"
            "user.hex\t\t0x001FFF00\t\t0x001FFFFF\r\n\r\n\r\n\r\n"
            "NOTE:All the addresses in this file are Byte addresses");
}

// With the flash loader option set, the result list still gets one bitfield, but that one stays
// empty. The full-size device image is found in its secondary bitfield, so code that reads just
// the primary image would see no data.
TEST(AscMapping, SerialFlashLoaderImageGoesIntoTheSecondaryBitfield) {
  Conversion conv("CDS4");
  conv.request.hlpr_device = "FT2080EF780";
  conv.options.set_create_pfl_file(true);
  auto m = mapping_for<PGMIO_ASC_MAPPING>("CDS4");
  m->add_page(MAP::PGMIO_MAIN_BLOCK, page(64, 0x20));
  PGMIO_BITFIELD_LIST out;
  ASSERT_TRUE(m->map(out, conv.request));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->get_bit_size(), 0u);
  const PGMIO_SEC_BITFIELD* sec = out[0]->get_sec_bitfield();
  ASSERT_NE(sec, nullptr);
  EXPECT_TRUE(sec->is_sfl());
  EXPECT_EQ(sec->get_bit_size(), 4194304u);
  EXPECT_EQ(sec->get_device_name(), "CDS4");
  // The 64-bit page gives eight bytes, 0x20 to 0x27. The ninth byte is 0xFF because the rest of
  // the device stays erased.
  EXPECT_EQ(std::vector<uint8_t>(sec->get_base_address(), sec->get_base_address() + 9),
            (std::vector<uint8_t>{0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0xFF}));
  ASSERT_NE(sec->get_flash_mapping(), nullptr);
  EXPECT_EQ(sec->get_flash_mapping()->to_text(7), "mCDS4 00000000 00000000;");

  // Without a flash loader design asked for, nothing results.
  conv.options.set_create_pfl_file(false);
  // The second run gets a new list, so its being empty shows that the refused call added nothing.
  // The capture also starts here and holds just the notices of that call.
  PGMIO_BITFIELD_LIST none;
  MSG_CAPTURE capture;
  EXPECT_FALSE(m->map(none, conv.request));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(capture.internal_errors,
            std::vector<std::string>{"this is not a serial flash loader design"});
}

TEST(AscMapping, DataThatDoNotFitNameTheDeviceUnlessTheReportFailedFirst) {
  struct CASE {
    const char* what;
    uint8_t flag_b;
    bool bad_report;
    std::vector<std::string> messages;
  };
  const CASE cases[] = {
      {"prompt", 0, false, {"OPGMIO_CANT_FIT"}},
      {"compiler flow", PGMIO_MAPPING_SOURCE::FLAG_B_COMPILER_FLOW, false, {"WPGMIO_CANT_FIT_ASM"}},
      {"report cannot be written", 0, true, {"EPGMIO_FILE_IO_ERROR"}},
  };
  for (const CASE& c : cases) {
    ScratchDir dir;
    Conversion conv("CDS1");
    conv.request.flag_byte_b = c.flag_b;
    conv.request.flag_byte_a = PGMIO_MAPPING_SOURCE::FLAG_A_MEM_MAP_FILE;
    conv.request.output_file =
        FIO_PATH(c.bad_report ? dir.file("missing/out.pof") : dir.file("out.pof"));
    write_text(dir.file("out.map"), "earlier");
    auto m = mapping_for<PGMIO_ASC_MAPPING>("CDS1");
    m->add_page(MAP::PGMIO_MAIN_BLOCK, page(1048576 + 8));
    PGMIO_BITFIELD_LIST out;
    MSG_CAPTURE capture;
    EXPECT_FALSE(m->map(out, conv.request)) << c.what;
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(capture.identifiers().back(), c.messages.back()) << c.what;
    EXPECT_FALSE(capture.has(c.bad_report ? "OPGMIO_CANT_FIT" : "EPGMIO_FILE_IO_ERROR"));
    EXPECT_FALSE(capture.has("IPGMIO_MAP_FILE_INFO")) << c.what << ": no report was written";
    if (c.messages[0] == "OPGMIO_CANT_FIT") {
      EXPECT_NE(capture.messages.back().text.find("CDS1"), std::string::npos);
    }
    EXPECT_EQ(read_text(dir.file("out.map")), "earlier") << "a failed map leaves the old report";
  }
}

TEST(AscMapping, ReportThatCannotBeWrittenInTheEndFailsTheMapAndKeepsTheOldOne) {
  ScratchDir dir;
  write_text(dir.file("out.map"), "earlier");
  Conversion conv("CDS1");
  conv.request.flag_byte_a = PGMIO_MAPPING_SOURCE::FLAG_A_MEM_MAP_FILE;
  conv.request.output_file = FIO_PATH(dir.file("out.pof"));
  auto m = mapping_for<PGMIO_ASC_MAPPING>("CDS1");
  m->add_page(MAP::PGMIO_MAIN_BLOCK, page(64));
  PGMIO_BITFIELD_LIST out;
  MSG_CAPTURE capture;
  {
    FileSizeLimit limit(16);
    ASSERT_TRUE(limit.ok());
    EXPECT_FALSE(m->map(out, conv.request));
  }
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(capture.has("EPGMIO_FILE_WRITE_ERROR"));
  EXPECT_FALSE(capture.has("IPGMIO_MAP_FILE_INFO")) << "the report was not written";
  EXPECT_EQ(read_text(dir.file("out.map")), "earlier");
}

// The page is 0x30 zero bytes, that is 0x180 bits, so whatever the mapping writes into it stands
// out. The marks are the value 0x20 at bytes 0x11, 0x1A and 0x23, nine bytes apart; the bytes
// between them must stay zero.
TEST(AscMapping, LargestSerialDeviceMarksTheFirstDeviceOfTheChain) {
  Conversion conv("CDS64");
  PGM_CHAIN_ELEMENT first(device("FT2080EF780"));  // user family 32
  // The request keeps a plain pointer, so the chain element has to outlive the map call.
  conv.request.first_element = &first;
  auto m = mapping_for<PGMIO_ASC_MAPPING>("CDS64");
  m->add_page(MAP::PGMIO_MAIN_BLOCK,
              std::make_unique<PGMIO_FLASH_BLOCK>(0, std::vector<uint8_t>(0x30, 0), 0x180, 0x180,
                                                  "Page_0"));
  PGMIO_BITFIELD_LIST out;
  ASSERT_TRUE(m->map(out, conv.request));
  for (uint32_t at = 0; at < 0x30; ++at) {
    const bool marked = at == 0x11 || at == 0x1A || at == 0x23;
    EXPECT_EQ(out[0]->get_base_address()[at], marked ? 0x20 : 0x00) << at;
  }
}

// ---------------------------------------------------------------------------
// Flash memories with a common flash interface

TEST(CfiMapping, SectorSizeSettingMustBeAPowerOfTwo) {
  struct CASE {
    const char* text;
    uint32_t size;
  };
  // Text that is no number, zero, or a number with more than one bit set falls back to 0x20000.
  // For example, 0x30000 is 0x20000 + 0x10000 and is refused, while 65536 and 0x10000 are the same
  // accepted size in decimal and hexadecimal.
  const CASE cases[] = {{"", 0x20000},          {"0x30000", 0x20000}, {"65536", 65536},
                        {"0x10000", 0x10000},   {"abc", 0x20000},     {"0", 0x20000},
                        {"0x40000", 0x40000}};
  for (const CASE& c : cases) {
    // The setting is in force for one pass of the loop, so no case sees the value of the one
    // before.
    CFG_SCOPED_VALUE setting("PGMIO_FLASH_SECTOR_SIZE", c.text);
    EXPECT_EQ(PGMIO_CFI_MAPPING::get_sector_size(), c.size) << c.text;
  }
}

// A page without a fixed address starts at the next sector boundary after the page before it, with
// sectors of 0x20000 bytes. A page with a requested start stays exactly there, on a boundary or
// not.
TEST(CfiMapping, PagesFollowSectorRules) {
  struct CASE {
    const char* what;
    std::vector<uint32_t> bytes;
    std::vector<PGMIO_MAPPING_REQUEST::PAGE> modes;
    std::vector<uint32_t> addresses;
  };
  // An empty {} entry asks for sequential placement. A page of 0x20002 bytes ends at 0x20001, two
  // bytes into the second sector, so the next starts at 0x40000. After 0x100000 + 0x10000 the next
  // boundary is 0x120000. In the last case the page at 0x2020 ends at 0x202F, so the third goes to
  // 0x20000.
  const CASE cases[] = {
      {"page ending at 0x1FFFF", {0x20000, 16}, {{}, {}}, {0, 0x20000}},
      {"page ending at 0x20001", {0x20002, 16}, {{}, {}}, {0, 0x40000}},
      {"after a mode-2 page ending at 0x10FFFF",
       {0x10000, 16},
       {{PGMIO_PAGE_START, 0x100000, 0, 1, ""}, {}},
       {0x100000, 0x120000}},
      {"after a mode-1 page ending on an even address",
       {0x10, 16, 16},
       {{PGMIO_PAGE_START_AND_END, 0x2000, 0x201E, 1, ""}, {PGMIO_PAGE_START, 0x2020, 0, 2, ""}, {}},
       {0x2000, 0x2020, 0x20000}},
  };
  for (const CASE& c : cases) {
    Conversion conv("CFI64", static_cast<uint32_t>(c.bytes.size()));
    conv.request.pages = c.modes;
    // The option area lies above every page of the table, so the overlap check cannot disturb the
    // placement results.
    conv.request.option_start_address = 0x7FF000;
    auto m = mapping_for<PGMIO_CFI_MAPPING>("CFI64");
    // The table counts bytes while page() takes bits, hence the factor of 8.
    for (uint32_t b : c.bytes) m->add_page(MAP::PGMIO_MAIN_BLOCK, page(b * 8));
    MSG_CAPTURE capture;
    EXPECT_EQ(m->place_pages(conv.request), 0) << c.what;
    std::vector<uint32_t> addresses;
    for (size_t i = 0; i < c.bytes.size(); ++i)
      addresses.push_back(m->get_page_address(MAP::PGMIO_MAIN_BLOCK, i));
    EXPECT_EQ(addresses, c.addresses) << c.what;
  }
}

// Two kinds of refusal are told apart by the result: 4 for an overlap, which also raises a notice,
// and 1 for a range that is too short, which is reported by the return value alone.
TEST(CfiMapping, OverlapsAndShortRangesAreRefused) {
  struct CASE {
    const char* what;
    std::vector<PGMIO_MAPPING_REQUEST::PAGE> pages;
    uint32_t option_start;
    int result;
    std::vector<std::string> messages;
    std::string text;
  };
  // Pages are 0x100 bytes. One option entry takes two bytes, so a start of 0x10 covers 0x10 to
  // 0x11, inside page 0 at 0x0 to 0xFF. The page at 0x40080 reaches 0x4017F and meets the one
  // ending at 0x400FF. The range 0 to 0xFE holds 0xFF bytes, one too few.
  const CASE cases[] = {
      {"option area inside page 0", {{PGMIO_PAGE_SEQUENTIAL, 0, 0, 1, "Page_0"}}, 0x10, 4, {"OPGMIO_BAD_OPTION_ADDRESS"},
       "Option address specified (0x00000010 - 0x00000011) overlaps with the SRAM Object File "
       "data in page Page_0 (0x00000000 - 0x000000FF) of the flash"},
      {"two pages at one address",
       {{PGMIO_PAGE_START, 0x40000, 0, 1, "first"}, {PGMIO_PAGE_START, 0x40080, 0, 2, "second"}},
       0x10000, 4, {"OPGMIO_DATA_OVERLAP"},
       "The requested address range for page second (0x00040080 - 0x0004017F) overlaps with the "
       "address range for page first (0x00040000 - 0x000400FF)"},
      {"mode-1 range too short", {{PGMIO_PAGE_START_AND_END, 0, 0xFE, 1, ""}}, 0x10000, 1, {}, ""},
  };
  for (const CASE& c : cases) {
    Conversion conv("CFI8", static_cast<uint32_t>(c.pages.size()));
    conv.request.pages = c.pages;
    conv.request.option_start_address = c.option_start;
    auto m = mapping_for<PGMIO_CFI_MAPPING>("CFI8");
    for (size_t i = 0; i < c.pages.size(); ++i)
      m->add_page(MAP::PGMIO_MAIN_BLOCK, page(0x100 * 8));
    MSG_CAPTURE capture;
    EXPECT_EQ(m->place_pages(conv.request), c.result) << c.what;
    EXPECT_EQ(capture.identifiers(), c.messages) << c.what;
    // The case with the short range expects no notice, so there is no first message to look at.
    if (!c.text.empty()) {
      ASSERT_FALSE(capture.messages.empty());
      EXPECT_EQ(capture.messages[0].text, c.text);
    }
  }
}

// The pages are given in falling address order on purpose of the table: entries, layout and names
// follow the page number, not the address.
TEST(CfiMapping, OptionEntriesListThePageAddresses) {
  ScratchDir dir;
  Conversion conv("CFI512", 2);
  conv.request.pages = {{PGMIO_PAGE_START, 0x420000, 0, 1, "a"}, {PGMIO_PAGE_START, 0x401000, 0, 2, "b"}};
  conv.request.option_start_address = 0x3FF0000;
  conv.request.output_file = FIO_PATH(dir.file("flash.pof"));
  conv.request.flag_byte_a = PGMIO_MAPPING_SOURCE::FLAG_A_MEM_MAP_FILE;
  auto m = mapping_for<PGMIO_CFI_MAPPING>("CFI512");
  m->add_page(MAP::PGMIO_MAIN_BLOCK, page(0x100 * 8, 1, 0x420000, "Page_0"));
  m->add_page(MAP::PGMIO_MAIN_BLOCK, page(0x100 * 8, 2, 0x401000, "Page_1"));
  PGMIO_BITFIELD_LIST out;
  ASSERT_TRUE(m->map(out, conv.request));
  ASSERT_EQ(out.size(), 1u);
  const PGMIO_BITFIELD& image = *out[0];
  // A page has a 16-bit entry, low byte first. 0x420000 shifted right by 12 is 0x420, stored as 20
  // 04. 0x401000 would give 0x401, yet the entry is 0x400: its lowest bit stays clear, so the
  // 0x1000 part of the address does not show. The fifth byte is erased.
  EXPECT_EQ(image_bytes(image, 0x3FF0000, 5), (std::vector<uint8_t>{0x20, 0x04, 0x00, 0x04, 0xFF}));
  EXPECT_EQ(image_bytes(image, 0x420000, 2), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(image_bytes(image, 0x401000, 2), (std::vector<uint8_t>{2, 3}));
  const PGMIO_SEC_BITFIELD* sec = image.get_sec_bitfield();
  ASSERT_NE(sec, nullptr);
  EXPECT_TRUE(sec->is_pfl());
  EXPECT_EQ(sec->get_fl_ver(), 0);
  EXPECT_EQ(sec->get_device_name(), "CFI512");
  // The names come from the page blocks, not from the request, which calls the pages "a" and "b".
  // The option area is listed last with 0x20 bits, two entries of 16 bits.
  EXPECT_EQ(sec->get_flash_mapping()->to_text(23),
            "mPage_0 00420000 00000800;mPage_1 00401000 00000800;oOPTION_BITS 03FF0000 00000020;");
  const std::string report = read_text(dir.file("flash.map"));
  // The same four bytes of option data appear here with an inclusive end, 0x03FF0003.
  EXPECT_NE(report.find("OPTION BITS\t0x03FF0000\t\t0x03FF0003\r\n"), std::string::npos) << report;
}

TEST(CfiMapping, UserDataAndOptionAreaMustStayApartAndInside) {
  ScratchDir dir;
  write_text(dir.file("user.hex"), hex_text({{0x20000, counting(64)}}));
  {
    Conversion conv("CFI8");
    // The user data are absolute and cover 0x20000 to 0x2003F, so an option area at 0x20010 falls
    // inside them. The page at 0x0 to 0xFF is clear of both, which leaves the user data as the
    // cause of the refusal.
    conv.request.option_start_address = 0x20010;
    conv.request.main_block_files.push_back(HEX_FILE(FIO_PATH(dir.file("user.hex")), true));
    auto m = mapping_for<PGMIO_CFI_MAPPING>("CFI8");
    m->add_page(MAP::PGMIO_MAIN_BLOCK, page(0x100 * 8));
    PGMIO_BITFIELD_LIST out;
    MSG_CAPTURE capture;
    EXPECT_FALSE(m->map(out, conv.request));
    EXPECT_EQ(capture.identifiers(), std::vector<std::string>{"OPGMIO_BAD_OPTION_ADDRESS"});
    EXPECT_TRUE(out.empty());
  }
  {
    Conversion conv("CFI8");
    conv.request.option_start_address = 0xFFFFF;  // the entry's second byte past the device
    auto m = mapping_for<PGMIO_CFI_MAPPING>("CFI8");
    m->add_page(MAP::PGMIO_MAIN_BLOCK, page(0x100 * 8));
    PGMIO_BITFIELD_LIST out;
    MSG_CAPTURE capture;
    EXPECT_FALSE(m->map(out, conv.request));
    // An area that runs off the device has a different notice from one that overlaps data.
    EXPECT_EQ(capture.identifiers(), std::vector<std::string>{"OPGMIO_ILLEGAL_OPTION_ADDRESS"});
  }
}

// ---------------------------------------------------------------------------
// Older configuration devices

TEST(OldConfigMapping, OnePageSplitOverThreeCascadedDevices) {
  Conversion conv("CDB");
  // With the increment option on, the devices of the cascade get codes counting up from 0x100.
  // They are checked below at bytes 4 to 7, low byte first: 00 01, 01 01 and 02 01, then zeros.
  conv.options.set_eprom_jtag_code(0x100);
  conv.options.set_increment_jtag_eprom(true);
  auto m = mapping_for<PGMIO_OLD_CFG_DEV_MAPPING>("CDB");
  const uint32_t per_device = m->get_data_bits_per_device();
  // The 80 bits are the ten option bytes at the start of each device, so page data begin at byte
  // 10.
  ASSERT_EQ(per_device, 2097152u - 80u);
  m->add_page(MAP::PGMIO_MAIN_BLOCK, page(3 * per_device, 5));
  PGMIO_BITFIELD_LIST out;
  MSG_CAPTURE capture;
  ASSERT_TRUE(m->map(out, conv.request));
  ASSERT_EQ(out.size(), 3u);
  // Data length: the low 25 bits of the page's bits in reverse order.
  uint32_t reversed = 0;
  // Bit i goes to bit 24 - i. Here 3 * 2097072 = 0x5FFF10, which becomes 0x11FFF4.
  for (uint32_t i = 0; i < 25; ++i)
    if (((3 * per_device) >> i) & 1u) reversed |= 1u << (24 - i);
  const uint32_t share = per_device / 8;
  for (uint32_t d = 0; d < 3; ++d) {
    SCOPED_TRACE(d);
    const PGMIO_BITFIELD& image = *out[d];
    EXPECT_EQ(image.get_bit_size(), 2097152u);
    uint32_t length = 0;
    std::memcpy(&length, image.get_base_address(), 4);
    // The length covers the whole page and stands in the first device alone; the others keep the
    // field erased.
    EXPECT_EQ(length, d == 0 ? reversed : 0xFFFFFFFFu);
    EXPECT_EQ(image_bytes(image, 4, 4),
              (std::vector<uint8_t>{static_cast<uint8_t>(d), 0x01, 0x00, 0x00}));
    // The page values wrap at 256. A share is 262134 bytes, which is 0xF6 modulo 256, so the
    // devices start with 0x05, 0xFB and 0xF1. A device that restarted the page, or skipped a byte,
    // would show another value.
    const uint8_t first = static_cast<uint8_t>(5 + d * share);
    EXPECT_EQ(image.get_base_address()[10], first);
    EXPECT_EQ(image.get_base_address()[10 + share - 1], static_cast<uint8_t>(first + share - 1));
  }
  EXPECT_TRUE(capture.internal_errors.empty());
}

TEST(OldConfigMapping, CascadeOfShortDiesContinuesBitForBit) {
  // A short die holds a data share that is not whole bytes: the next device
  // continues at the very next bit of the page.
  Conversion conv("CD1");
  auto m = mapping_for<PGMIO_OLD_CFG_DEV_MAPPING>("CD1");
  const uint32_t per_device = m->get_data_bits_per_device();
  // The case depends on a broken share: 1048508 bits leave a remainder of 4. The second device
  // therefore starts at bit 4 of page byte 131063, and a copy by whole bytes would be half a byte
  // off.
  ASSERT_NE(per_device % 8, 0u);
  m->add_page(MAP::PGMIO_MAIN_BLOCK, page(2 * per_device, 3));
  const PGMIO_FLASH_BLOCK* source = m->get_page(MAP::PGMIO_MAIN_BLOCK, 0);
  PGMIO_BITFIELD_LIST out;
  ASSERT_TRUE(m->map(out, conv.request));
  ASSERT_EQ(out.size(), 2u);
  // Bits are counted from the lowest bit of each byte, in the page and in the image alike.
  auto bit = [](const uint8_t* data, uint64_t i) { return (data[i / 8] >> (i % 8)) & 1u; };
  const uint32_t option_bits = 64;
  for (uint32_t d = 0; d < 2; ++d) {
    SCOPED_TRACE(d);
    const uint8_t* image = out[d]->get_base_address();
    // Differences are summed and checked once for a device, since a check for each of about a
    // million bits would flood the output on failure.
    uint32_t differing = 0;
    // The last byte of the device carries the voltage mark, not data.
    for (uint32_t i = 0; i + 8 < per_device; ++i)
      differing += bit(image, option_bits + i) != bit(source->get_data(), uint64_t{d} * per_device + i);
    EXPECT_EQ(differing, 0u);
  }
}

TEST(OldConfigMapping, ShortDiesEndWithTheLowVoltageByteAndTheLargeOneTakesOneDevice) {
  for (bool low_voltage : {false, true}) {
    Conversion conv("CD1");
    conv.options.set_low_voltage(low_voltage);
    auto m = mapping_for<PGMIO_OLD_CFG_DEV_MAPPING>("CD1");
    // The 64 bits are the option data in front, and 4 more bits at the end of the device are not
    // available for data.
    EXPECT_EQ(m->get_data_bits_per_device(), 1048576u - 64u - 4u);
    m->add_page(MAP::PGMIO_MAIN_BLOCK, page(m->get_data_bits_per_device()));
    PGMIO_BITFIELD_LIST out;
    ASSERT_TRUE(m->map(out, conv.request));
    ASSERT_EQ(out.size(), 1u);
    // Index 131071 is the last byte of the 131072. Low voltage clears its bit 1, giving 0xFD;
    // otherwise the byte reads 0xFF although the page fills the device.
    EXPECT_EQ(out[0]->get_base_address()[131071], low_voltage ? 0xFD : 0xFF);
  }
  Conversion conv("CD4");
  auto m = mapping_for<PGMIO_OLD_CFG_DEV_MAPPING>("CD4");
  // Twice the share would need a second device. This type does not cascade, so the map is refused
  // with a notice that names it instead of giving two images.
  m->add_page(MAP::PGMIO_MAIN_BLOCK, page(2 * m->get_data_bits_per_device()));
  PGMIO_BITFIELD_LIST out;
  MSG_CAPTURE capture;
  EXPECT_FALSE(m->map(out, conv.request));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(capture.identifiers(), std::vector<std::string>{"OPGMIO_CANT_FIT"});
  EXPECT_NE(capture.messages[0].text.find("CD4"), std::string::npos);
}
