// Enhanced configuration devices: page placement after the option bits, the
// wrap past the top address, local-update regions, the check against the old
// file of an appended update, and the page table in the option bits.
#include "confkit/conversion/pgmio_linden_mapping.h"

#include <gtest/gtest.h>

#include "confkit/devices/pgm_chain_element.h"
#include "confkit/platform/notices.h"
#include "mapping_test_support.h"

using namespace mapping_test;
using MAP = PGMIO_FLASH_MAPPING;

namespace {

// A byte address. The option bits take 64 bytes, 0x10000 to 0x1003F, so the first page after them
// starts at 0x10040.
constexpr uint32_t kO = 0x10000;   // option bits of CDC
// The last valid byte, not the size, hence the kT + 1 - 0x10 in the tests that want 16 bytes below
// the end.
constexpr uint32_t kT = 0x7FFFF;   // top address of CDC

// n bits of the image from a bit position, least significant first.
uint64_t bits_at(const PGMIO_BITFIELD& image, uint64_t pos, uint32_t n) {
  // The result holds 64 bits, so n must not exceed 64, and the caller has to keep the range inside
  // the image, since nothing is checked here.
  uint64_t v = 0;
  for (uint32_t k = 0; k < n; ++k)
    if ((image.get_base_address()[(pos + k) / 8] >> ((pos + k) % 8)) & 1u) v |= uint64_t{1} << k;
  return v;
}

// Bit position of an option-register field in the CDC image.
uint64_t field(uint32_t bit) { return uint64_t{kO} * 8 + bit; }

// Pairs a conversion request with the mapping under test. The request describes the pages and the
// mapping holds their data, so each test adds as many pages as it gave to the constructor.
struct Linden {
  Conversion conv;
  std::unique_ptr<PGMIO_LINDEN_MAPPING> m = mapping_for<PGMIO_LINDEN_MAPPING>("CDC");
  explicit Linden(uint32_t n_pages = 1) : conv("CDC", n_pages) {}
  void add(uint32_t bits, uint8_t seed = 1) {
    // Pages are built at address 0 and numbered by the current count, so the first is "Page_0".
    // Their bytes count up from the seed, which lets tests recognise them in the image.
    m->add_page(MAP::PGMIO_MAIN_BLOCK,
                page(bits, seed, 0, "Page_" + std::to_string(m->get_n_pages(MAP::PGMIO_MAIN_BLOCK))));
  }
};

}  // namespace

TEST(LindenMapping, SequentialPagesStartAfterTheOptionBits) {
  Linden l(2);
  // 1001 bits round up to 126 bytes (0x7E), so the next page starts at 0x10040 + 0x7E = 0x100BE,
  // which is already even.
  l.add(1001);
  l.add(16);
  EXPECT_EQ(l.m->place_pages(l.conv.request), 0);
  EXPECT_EQ(l.m->get_page_address(MAP::PGMIO_MAIN_BLOCK, 0), 0x10040u);
  EXPECT_EQ(l.m->get_page_address(MAP::PGMIO_MAIN_BLOCK, 1), 0x100BEu);
}

TEST(LindenMapping, OnePageMayWrapPastTheTopAddress) {
  ScratchDir dir;
  Linden l;
  // The start is 0x7FFF0. Of the 0x30 bytes, 0x10 fit up to the top address and the other 0x20
  // continue at address 0.
  l.conv.request.pages[0] = {PGMIO_PAGE_START, kT + 1 - 0x10, 0, 1, "Page_0"};
  l.conv.request.output_file = FIO_PATH(dir.file("cdc.pof"));
  // Requests the map report, which appears beside the output file with the extension .map.
  l.conv.request.flag_byte_a = PGMIO_MAPPING_SOURCE::FLAG_A_MEM_MAP_FILE;
  l.add(0x30 * 8, 0x40);
  PGMIO_BITFIELD_LIST out;
  ASSERT_TRUE(l.m->map(out, l.conv.request));
  ASSERT_EQ(out.size(), 1u);
  const uint8_t* image = out[0]->get_base_address();
  // The seed 0x40 gives 0x40 to 0x4F at the top, and the wrapped part continues with 0x50 at
  // address 0. The byte at 0x20 is still erased, so the wrap stops where the page ends.
  for (uint32_t i = 0; i < 0x10; ++i) EXPECT_EQ(image[kT - 0xF + i], 0x40 + i);
  for (uint32_t i = 0; i < 0x20; ++i) EXPECT_EQ(image[i], 0x50 + i);
  EXPECT_EQ(image[0x20], 0xFF);
  EXPECT_EQ(read_text(dir.file("cdc.map")),
            "BLOCK\t\tSTART ADDRESS\t\tEND ADDRESS\r\n\r\n"
            "OPTION BITS\t0x00010000\t\t0x0001003F\r\n"
            "Page_0\t\t0x0007FFF0\t\t0x0000001F wrapped around\r\n\r\n\r\n\r\n"
            "NOTE:All the addresses in this file are Byte addresses");
}

TEST(LindenMapping, NoSecondWrapAndNoWrapOverBottomBootData) {
  ScratchDir dir;
  // The 16 bytes at address 0 occupy the place where the wrapped part of a page would land.
  write_text(dir.file("boot.hex"), hex_text({{0, counting(16)}}));
  struct CASE {
    const char* what;
    uint32_t n_pages;
    bool bottom_boot;
  };
  for (const CASE& c : {CASE{"a second wrapping page", 2, false},
                        CASE{"bottom-boot data below", 1, true}}) {
    Linden l(c.n_pages);
    for (uint32_t i = 0; i < c.n_pages; ++i) {
      // Every page gets the same start, 0x7FFF0, so each would need the wrap that the previous
      // test allows for a single page.
      l.conv.request.pages[i].mode = PGMIO_PAGE_START;
      l.conv.request.pages[i].start_address = kT + 1 - 0x10;
      l.add(0x30 * 8);
    }
    if (c.bottom_boot)
      l.conv.request.bottom_boot_files.push_back(HEX_FILE(FIO_PATH(dir.file("boot.hex")), false));
    PGMIO_BITFIELD_LIST out;
    MSG_CAPTURE capture;
    EXPECT_FALSE(l.m->map(out, l.conv.request)) << c.what;
    // A failed map hands out no image, not even a partial one.
    EXPECT_TRUE(out.empty());
    ASSERT_EQ(capture.identifiers(), std::vector<std::string>{"OPGMIO_CANT_FIT"}) << c.what;
    EXPECT_EQ(capture.messages[0].text, "Size of file(s) in Main block exceeds memory capacity");
  }
}

TEST(LindenMapping, PageStartingInsideTheOptionBitsIsRefused) {
  // The first two starts lie inside the 64 bytes of option bits, at the first byte and at the last
  // even address. The third begins 0x10 bytes before them, and its 0x20 bytes run into them.
  for (uint32_t start : {kO, kO + 0x3E, kO - 0x10}) {
    Linden l;
    l.conv.request.pages[0] = {PGMIO_PAGE_START, start, 0, 1, "Page_0"};
    l.add(0x20 * 8);
    PGMIO_BITFIELD_LIST out;
    MSG_CAPTURE capture;
    EXPECT_FALSE(l.m->map(out, l.conv.request)) << start;
    EXPECT_EQ(capture.identifiers(), std::vector<std::string>{"OPGMIO_CANT_FIT"}) << start;
  }
}

TEST(LindenMapping, PageTableEntriesSelectBitsAndPageFlags) {
  struct CASE {
    const char* what;
    // A bit mask, one bit for each of the eight slots: 0x05 means slots 0 and 2.
    uint8_t slots;
    uint32_t address;
    uint32_t bits;
    uint8_t flag;
    bool compressed;
    uint64_t size_field;
  };
  // The size field counts units of 4 bits. Uncompressed sizes are first rounded up to 16-bit
  // words: 100 bits become 112, giving 28, and 1000 become 1008, giving 252. With compression 100
  // bits give 25 directly.
  const CASE cases[] = {
      {"100 bits uncompressed", 0x01, 0x20000, 100, 0, false, 28},
      {"100 bits compressed", 0x01, 0x20000, 100, 0, true, 25},
      {"two slots", 0x05, 0x20000, 1000, 5, false, 252},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    Linden l;
    l.conv.request.pages[0] = {PGMIO_PAGE_START, c.address, 0, c.slots, "Page_0"};
    l.conv.options.set_use_compression(c.compressed);
    l.add(c.bits);
    l.m->set_page_flag(MAP::PGMIO_MAIN_BLOCK, 0, c.flag);
    PGMIO_BITFIELD_LIST out;
    ASSERT_TRUE(l.m->map(out, l.conv.request));
    const PGMIO_BITFIELD& image = *out[0];
    uint8_t select = 0xFF;
    for (uint32_t s = 0; s < 8; ++s) {
      const bool used = (c.slots >> s) & 1u;
      // Entries are 48 bits wide from option bit 128: 23 bits of address, then 25 of size. Eight
      // of them end at bit 512, exactly the 64 bytes of option bits.
      const uint64_t entry = field(128 + 48 * s);
      // Addresses are stored in 16-bit words, so 0x20000 is written as 0x10000. An unused slot
      // stays all ones.
      EXPECT_EQ(bits_at(image, entry, 23), used ? c.address / 2 : 0x7FFFFFu) << s;
      EXPECT_EQ(bits_at(image, entry + 23, 25), used ? c.size_field : 0x1FFFFFFu) << s;
      // The page flag is stored minus one in four bits: 5 becomes 4, while 0 wraps to 0xF and so
      // reads the same as an unused slot.
      EXPECT_EQ(bits_at(image, field(96 + 4 * s), 4), used ? ((c.flag - 1) & 0xF) : 0xFu) << s;
      // The select bits are active low: slot mask 0x01 leaves 0xFE and 0x05 leaves 0xFA.
      if (used) select = static_cast<uint8_t>(select & ~(1u << s));
    }
    EXPECT_EQ(bits_at(image, field(88), 8), select);
  }
}

TEST(LindenMapping, UpdateFlagsFollowModeUserCodeAndBottomBoot) {
  ScratchDir dir;
  write_text(dir.file("boot.hex"), hex_text({{0, counting(16)}}));
  struct CASE {
    const char* what;
    uint8_t flag_b;
    bool fast_parallel, auto_usercode, bottom_boot;
    uint64_t flags;
  };
  // The three flags are active low too, so 7 means none is set. Without an update mode they stay 7
  // even with all three options on. Bottom-boot data clear the highest of them, giving 3.
  const CASE cases[] = {
      {"no update", 0, true, true, true, 7},
      {"base remote, nothing to clear", PGMIO_MAPPING_SOURCE::FLAG_B_BASE_REMOTE, false, false,
       false, 7},
      {"base remote, all three", PGMIO_MAPPING_SOURCE::FLAG_B_BASE_REMOTE, true, true, true, 0},
      {"base local, bottom boot", PGMIO_MAPPING_SOURCE::FLAG_B_BASE_LOCAL, false, false, true, 3},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    Linden l;
    l.conv.request.flag_byte_b = c.flag_b;
    if (c.fast_parallel) l.conv.options.set_mode(PGMIO_FAST_PARALLEL);
    l.conv.options.set_use_eprom_auto_usercode(c.auto_usercode);
    if (c.bottom_boot)
      l.conv.request.bottom_boot_files.push_back(HEX_FILE(FIO_PATH(dir.file("boot.hex")), false));
    l.add(160);
    PGMIO_BITFIELD_LIST out;
    ASSERT_TRUE(l.m->map(out, l.conv.request));
    const PGMIO_BITFIELD& image = *out[0];
    EXPECT_EQ(bits_at(image, field(13), 3), c.flags);
    EXPECT_EQ(image.is_remote_update(), c.flag_b == PGMIO_MAPPING_SOURCE::FLAG_B_BASE_REMOTE);
    EXPECT_EQ(image.is_local_update(), c.flag_b == PGMIO_MAPPING_SOURCE::FLAG_B_BASE_LOCAL);
    if (c.auto_usercode) {
      // The code is stored inside the image it is computed from, so the checksum call is given the
      // position and width of that field.
      EXPECT_EQ(bits_at(image, field(56), 32),
                image.compute_checksum(false, static_cast<uint32_t>(field(56)), 32));
    }
  }
}

TEST(LindenMapping, LocalUpdatePageFillsItsRegionWithTheBitstreamAtTheEnd) {
  Linden l(2);
  // The region is 10 bytes (80 bits) and the bitstream 5 bytes (40 bits). The block grows to the
  // region's size and gets an offset of 40 bits, which puts the data in the last five bytes and
  // leaves the first five erased.
  l.conv.request.pages[1] = {PGMIO_PAGE_START_AND_END, 0x20000, 0x20009, 2, "Page_1"};
  l.add(160, 1);
  l.add(40, 0x80);
  PGMIO_BITFIELD_LIST out;
  MSG_CAPTURE capture;
  ASSERT_TRUE(l.m->map(out, l.conv.request));
  EXPECT_TRUE(capture.internal_errors.empty());
  EXPECT_EQ(l.m->get_page_address(MAP::PGMIO_MAIN_BLOCK, 1), 0x20000u);
  EXPECT_EQ(l.m->get_page_size(MAP::PGMIO_MAIN_BLOCK, 1), 80u);
  EXPECT_EQ(l.m->get_page_flag(MAP::PGMIO_MAIN_BLOCK, 1), 16);
  EXPECT_EQ(l.m->get_page(MAP::PGMIO_MAIN_BLOCK, 1)->get_offset(), 40u);
  const uint8_t* image = out[0]->get_base_address();
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(image[0x20000 + i], 0xFF);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(image[0x20005 + i], 0x80 + i);
  // A region smaller than the bitstream does not fit.
  Linden small(2);
  // Four bytes cannot hold the 5-byte bitstream, so placement returns 1.
  small.conv.request.pages[1] = {PGMIO_PAGE_START_AND_END, 0x20000, 0x20003, 2, "Page_1"};
  small.add(160);
  small.add(40);
  EXPECT_EQ(small.m->place_pages(small.conv.request), 1);
}

TEST(LindenMapping, AppendedUpdateMustKeepTheOldPages) {
  PGM_CHAIN_ELEMENT old_file(device("CDC"));
  struct CASE {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> old_pages;  // address, bits
    bool ok;
  };
  // The new page has 1001 bits, which is 63 words of 16 bits, the same as the old 1008 bits, so
  // the first row passes. In the last row page 0 matches, but the old file has a second page that
  // the new one lacks.
  const CASE cases[] = {
      {"same place, same words", {{0x10040, 1008}}, true},
      {"page 0 two bytes away", {{0x10042, 1001}}, false},
      {"old file uses more pages", {{0x10040, 1001}, {0x10100, 160}}, false},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    Linden l;
    l.conv.request.flag_byte_b = PGMIO_MAPPING_SOURCE::FLAG_B_APND_LOCAL;
    l.conv.request.first_element = &old_file;
    // Starts as true so that the later check for false also proves that the callback ran.
    bool asked_remote = true;
    // Stands in for reading the old file and fills the mapping it is given with the listed pages.
    // It captures locals by reference, so it may be called only while this iteration lasts.
    l.conv.request.old_pages = [&](bool remote, MAP& pages) {
      asked_remote = remote;
      for (const auto& [address, bits] : c.old_pages)
        pages.add_page(MAP::PGMIO_MAIN_BLOCK,
                       std::make_unique<PGMIO_FLASH_BLOCK>(address, nullptr, bits, bits, "Page"));
      return true;
    };
    l.add(1001);
    PGMIO_BITFIELD_LIST out;
    MSG_CAPTURE capture;
    EXPECT_EQ(l.m->map(out, l.conv.request), c.ok);
    EXPECT_FALSE(asked_remote);
    EXPECT_EQ(out.size(), c.ok ? 1u : 0u);
    EXPECT_EQ(capture.has("OPGMIO_INVALID_ADDR_SPECIFIED"), !c.ok);
    // The text is compared for the row with one moved page: 65600 is 0x10040, 65602 is 0x10042,
    // and the size of 126 is in bytes.
    if (!c.ok && c.old_pages.size() == 1) {
      EXPECT_EQ(capture.messages.back().text,
                "Page start address 65600 and size 126 do not match original page start address "
                "65602 and size 126");
    }
  }
  // The old file must come from an enhanced configuration device.
  PGM_CHAIN_ELEMENT wrong(device("CDS16"));
  Linden l;
  l.conv.request.flag_byte_b = PGMIO_MAPPING_SOURCE::FLAG_B_APND_REMOTE;
  l.conv.request.first_element = &wrong;
  l.add(1001);
  MSG_CAPTURE capture;
  // 2 marks an old file that cannot be used, distinct from the 1 returned when a page does not
  // fit.
  EXPECT_EQ(l.m->place_pages(l.conv.request), 2);
  EXPECT_EQ(capture.internal_errors,
            std::vector<std::string>{"(*iter)->get_device()->get_family_type() == DEV_FAMILY_LINDEN"});
}

TEST(LindenMapping, UserDataAfterThePagesUpToTheTopAddress) {
  ScratchDir dir;
  write_text(dir.file("main.hex"), hex_text({{0, counting(0x40, 9)}}));
  Linden l;
  // With false the address in the HEX file is not binding. The 0x40 bytes, which start at 0 in the
  // file, are moved so that they end at the top address, from 0x7FFC0 to 0x7FFFF.
  l.conv.request.main_block_files.push_back(HEX_FILE(FIO_PATH(dir.file("main.hex")), false));
  l.add(160);
  PGMIO_BITFIELD_LIST out;
  ASSERT_TRUE(l.m->map(out, l.conv.request));
  const uint8_t* image = out[0]->get_base_address();
  for (uint32_t i = 0; i < 0x40; ++i) EXPECT_EQ(image[kT - 0x3F + i], 9 + i);
  // Although the file was given for the main block, its data are kept in the top-boot list under
  // the file's name.
  EXPECT_EQ(l.m->get_page_name(MAP::PGMIO_TOP_BOOT, 0), "main.hex");
}

TEST(LindenMapping, UserDataWithoutPagesStayOffTheOptionBits) {
  ScratchDir dir;
  // The data cover 0x10020 to 0x1002F, in the middle of the option bits.
  write_text(dir.file("main.hex"), hex_text({{kO + 0x20, counting(0x10)}}));
  Linden l(0);
  l.conv.request.pages.clear();
  // With true the file's own addresses are binding, so the data cannot be moved clear of the
  // option bits and the map call fails. The area is reserved even when there are no pages.
  l.conv.request.main_block_files.push_back(HEX_FILE(FIO_PATH(dir.file("main.hex")), true));
  PGMIO_BITFIELD_LIST out;
  MSG_CAPTURE capture;
  EXPECT_FALSE(l.m->map(out, l.conv.request));
  EXPECT_EQ(capture.identifiers(), std::vector<std::string>{"OPGMIO_INVALID_ABS_ADDR"});
}
