// Remote and local update: the settings and pages read back from an
// enhanced configuration device image exactly as its mapping wrote them, the
// data size from the page table, damaged old images, the old file written as
// a Programmer Object File, and the page places an appended update takes from
// the old file's flash mapping on flash memories and serial devices.
#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <string>
#include <vector>

#include "ccf_fixture.h"
#include "confkit/conversion/pgmio_ccf.h"
#include "confkit/conversion/pgmio_asc_mapping.h"
#include "confkit/conversion/pgmio_ccf_source.h"
#include "confkit/conversion/pgmio_cfi_mapping.h"
#include "confkit/conversion/pgmio_linden_mapping.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/objfiles/pgmio_pof.h"
#include "confkit/platform/utilkit.h"
#include "confkit/platform/notices.h"
#include "mapping_test_support.h"

using namespace mapping_test;
using MAP = PGMIO_FLASH_MAPPING;

namespace {

// This is a byte address. The tests multiply it by 8 wherever a bit position or a size in bits is
// needed.
constexpr uint32_t kO = 0x10000;  // option bits of CDC
// Mode values given by number. The table stores modes as plain integers and casts them to the
// enumeration when they are set.
constexpr uint32_t kMode1 = 1, kMode2 = 2, kMode3 = 3;

// Rounds up to whole 16-bit words: 1001 bits give (1001 + 15) / 16 = 63 words, and 160 bits give
// 10.
uint32_t words(uint32_t bits) { return (bits + 15) / 16; }

// One page to be mapped. The field slots is a mask, so a page with 0x06 serves slots 1 and 2 with
// the same data.
struct PAGE_IN {
  uint8_t slots;
  uint32_t bits;
  uint8_t flag;
};

// An enhanced configuration device image made by its mapping.
struct OldImage {
  Conversion conv;
  std::unique_ptr<PGMIO_LINDEN_MAPPING> m = mapping_for<PGMIO_LINDEN_MAPPING>("CDC");
  PGMIO_BITFIELD_LIST out;
  explicit OldImage(const std::vector<PAGE_IN>& pages, uint8_t flag_b) : conv("CDC", static_cast<uint32_t>(pages.size())) {
    conv.request.flag_byte_b = flag_b;
    for (size_t i = 0; i < pages.size(); ++i) {
      conv.request.pages[i].flags = pages[i].slots;
      // The page has to be added before its flag is set, because the flag is addressed by the
      // index the page gets here. Pages are added in order, so that index is i.
      m->add_page(MAP::PGMIO_MAIN_BLOCK, page(pages[i].bits, static_cast<uint8_t>(i + 1), 0,
                                              "Page_" + std::to_string(i)));
      m->set_page_flag(MAP::PGMIO_MAIN_BLOCK, i, pages[i].flag);
    }
  }
  // Call this and check the result before using image(), which reads out[0] without a test.
  // Anything but a single image counts as failure.
  bool map() { return m->map(out, conv.request) && out.size() == 1; }
  PGMIO_BITFIELD& image() { return *out[0]; }
};

TEST(CcfUpdateSettings, ReadBackWhatTheLindenMappingWrote) {
  ScratchDir dir;
  write_text(dir.file("boot.hex"), hex_text({{0, counting(16)}}));
  struct CASE {
    const char* what;
    uint8_t flag_b;
    uint32_t mode;
    bool compressed, external, prog_res, auto_usercode, bottom_boot;
    double frequency, divisor;
    std::vector<PAGE_IN> pages;
    // The expected select byte has a cleared bit for each used slot. Slots 0x01 and 0x06 together
    // make 0x07, whose complement is 0xF8, and slot 0x80 alone gives 0x7F.
    uint8_t page_byte;
  };
  const uint8_t remote = PGMIO_MAPPING_SOURCE::FLAG_B_BASE_REMOTE;
  const uint8_t local = PGMIO_MAPPING_SOURCE::FLAG_B_BASE_LOCAL;
  const CASE cases[] = {
      {"remote, passive serial, page 1 in two slots", remote, PGMIO_PASSIVE_SERIAL, false, false, true, false, false,
       33.0, 2.0, {{0x01, 1001, 5}, {0x06, 160, 16}}, 0xF8},
      {"remote, fast parallel, all three update flags", remote, PGMIO_FAST_PARALLEL, true, true, false, true, true,
       40.0, 1.5, {{0x01, 1000, 9}}, 0xFE},
      {"local update: only page 0 is old data", local, kMode1, false, false, false, false, false, 10.0, 2.5,
       {{0x01, 400, 3}}, 0xFE},
      {"width code 6 without fast parallel", remote, kMode3, false, false, false, false, false, 10.0, 16.0,
       {{0x01, 64, 1}}, 0xFE},
      {"width code 2", remote, kMode2, false, false, false, false, false, 50.0, 1.0, {{0x80, 48, 0}}, 0x7F},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    OldImage old(c.pages, c.flag_b);
    PGMIO_FILE_OPTIONS& o = old.conv.options;
    // All options have to be in place before map() runs, since the mapping writes them into the
    // image and later changes would not reach it.
    o.set_mode(static_cast<PGMIO_PASSIVE_PROGRAMMING_MODE>(c.mode));
    o.set_use_compression(c.compressed);
    o.set_use_external_clock(c.external);
    o.set_use_internal_clock(!c.external);
    o.set_clock_frequency(c.frequency);
    o.set_clock_divisor(c.divisor);
    if (c.prog_res) o.set_prog_res(true);
    o.set_use_eprom_auto_usercode(c.auto_usercode);
    // Set in each case, including the one with the automatic code. There the value read back has
    // to be the computed one and not this constant.
    o.set_eprom_jtag_code(0x12345678);
    if (c.bottom_boot)
      old.conv.request.bottom_boot_files.push_back(HEX_FILE(FIO_PATH(dir.file("boot.hex")), false));
    ASSERT_TRUE(old.map());

    // A separate option set that starts out fresh, so the values compared below must have come out
    // of the image and not from the set that produced it.
    PGMIO_FILE_OPTIONS back;
    MAP pages;
    uint8_t page_byte = 0;
    MSG_CAPTURE capture;
    // The fifth argument tells which update kind to expect, true for remote and false for local.
    // It has to agree with the flag byte the image was made with.
    ASSERT_TRUE(PGMIO_CCF::get_ru_info(&old.image(), device("CDC"), &back, page_byte, c.flag_b == remote, &pages));
    EXPECT_TRUE(capture.internal_errors.empty()) << testing::PrintToString(capture.internal_errors);
    EXPECT_EQ(page_byte, c.page_byte);
    EXPECT_EQ(static_cast<uint32_t>(back.get_mode()), c.mode);
    EXPECT_EQ(back.get_option_value(PCF_OPT_COMPRESSION).is_set(), c.compressed);
    EXPECT_EQ(back.get_option_value(PCF_OPT_DISABLE_PULLUPS).is_set(), c.prog_res);
    EXPECT_EQ(back.get_option_value(PCF_OPT_INTERNAL_CLOCK).is_set(), !c.external);
    EXPECT_EQ(back.get_option_value(PCF_OPT_EXTERNAL_CLOCK).is_set(), c.external);
    EXPECT_EQ(back.get_clock_divisor(), c.divisor);
    // Frequency and divisor are kept in several numeric options. Comparing each with the set that
    // wrote the image covers the parts that get_clock_divisor alone would not show.
    for (PGMIO_PCF_OPTIONS_ENUM id : {PCF_OPT_CCLKDIV, PCF_OPT_CCLKDIV15, PCF_OPT_CCLKDIV25, PCF_OPT_CLOCK_FREQUENCY})
      EXPECT_EQ(back.get_option_value(id).get_number(), o.get_option_value(id).get_number()) << id;
    // With the automatic code the expected value is a checksum over the finished image. The
    // position passed is bit 56 of the option area, which is byte O + 7, with a length of 32 bits.
    const uint32_t user_code = c.auto_usercode ? old.image().compute_checksum(false, kO * 8 + 56, 32) : 0x12345678u;
    EXPECT_EQ(back.get_option_value(PCF_OPT_JTAG_USER_CODE).get_number(), user_code);
    const PGMIO_RU_OPTIONS& ru = *back.get_rmt_upt_options();
    EXPECT_EQ(ru.m_ru_byte, 0xFF);
    EXPECT_EQ(ru.m_old_auto_usercode, c.auto_usercode);
    EXPECT_EQ(ru.m_old_bottom_boot, c.bottom_boot);
    EXPECT_EQ(ru.m_old_fast_parallel, c.mode == PGMIO_FAST_PARALLEL);

    // One page per used slot, in slot order, where the mapping put it.
    uint64_t end = kO;
    size_t k = 0;
    for (uint32_t s = 0; s < 8; ++s) {
      // A set bit means that the slot is unused. Skipping it without advancing k keeps k a dense
      // index into the pages that were read.
      if ((page_byte >> s) & 1u) continue;
      size_t i = 0;
      while (i < c.pages.size() && !((c.pages[i].slots >> s) & 1u)) ++i;
      // The search above finds the first page whose mask covers the slot. A page in two slots is
      // found twice, so slots 0x01 and 0x06 give three pages read from two mapped ones.
      ASSERT_LT(i, c.pages.size()) << s;
      const PGMIO_FLASH_BLOCK* mapped = old.m->get_page(MAP::PGMIO_MAIN_BLOCK, i);
      const PGMIO_FLASH_BLOCK* read = pages.get_page(MAP::PGMIO_MAIN_BLOCK, k++);
      ASSERT_NE(read, nullptr) << s;
      EXPECT_EQ(read->get_name(), "Page_" + std::to_string(s));
      EXPECT_EQ(read->get_address(), mapped->get_address()) << s;
      // Sizes are compared in words because the table counts in units of 4 bits. A page of 1001
      // bits is no multiple of that, so its exact bit count cannot come back.
      EXPECT_EQ(words(read->get_size()), words(mapped->get_size())) << s;
      // Flags 0 and 16 cannot be told apart once written, and both read back as 16. The cases use
      // each of them once.
      EXPECT_EQ(read->get_flag(), mapped->get_flag() == 0 ? 16 : mapped->get_flag()) << s;
      end = std::max<uint64_t>(end, mapped->get_address() + 2 * words(mapped->get_size()));
    }
    EXPECT_EQ(pages.get_n_pages(MAP::PGMIO_MAIN_BLOCK), k);
    // The data size runs from the start of the option bits to the end of the furthest page and is
    // given in bits, while end and kO count bytes.
    EXPECT_EQ(ru.m_pof_data_size, (end - kO) * 8);
  }
}

// A page table of eight 48-bit entries from byte 0, given as (word address,
// size in 4-bit units) per slot; unused slots are erased.
std::vector<uint8_t> page_table(const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
  // Eight entries of 6 bytes each. Starting from 0xFF means that slots beyond the given entries
  // look like erased flash.
  std::vector<uint8_t> data(8 * 6, 0xFF);
  for (size_t s = 0; s < entries.size(); ++s) {
    // The low 23 bits hold the word address and the size starts at bit 23. The entry {0x100, 0x40}
    // becomes 0x20000100 and is stored low byte first as 00 01 00 20 00 00.
    const uint64_t bits = (uint64_t{entries[s].first} & 0x7FFFFF) | (uint64_t{entries[s].second} << 23);
    for (int b = 0; b < 6; ++b) data[s * 6 + b] = static_cast<uint8_t>(bits >> (8 * b));
  }
  return data;
}

TEST(CcfPofDataSize, LastPageOfThePageTableEndsTheData) {
  struct CASE {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    uint8_t page_byte;
    uint32_t base;
    // Worked for the first case: 0x40 units of 4 bits are 256 bits or 16 words, so the page ends
    // at word 0x110 and the size is 0x110 * 16 = 4352 bits. The base is taken off afterwards, and
    // a page ending below it gives 0 instead of wrapping around.
    uint32_t size;  // bits
    std::vector<std::pair<uint32_t, uint32_t>> blocks;  // byte address, bits
  };
  // The highest start decides, not the furthest end or the largest page. In the case with start 0,
  // that page ends at word 0x400 and would win by its end, but the page at 0x10 sets the size to
  // 18 words or 288 bits.
  const CASE cases[] = {
      {"start 0x100, size 0x40: 32 bytes at 0x200", {{0x100, 0x40}}, 0xFE, 0, (0x100 + 16) * 16, {{0x200, 0x100}}},
      {"the highest start wins", {{0x300, 4}, {0x100, 0x400}}, 0xFC, 0, (0x300 + 1) * 16, {{0x600, 16}, {0x200, 0x1000}}},
      {"earliest of equal starts", {{0x300, 0x40}, {0x300, 4}}, 0xFC, 0, (0x300 + 16) * 16, {{0x600, 0x100}, {0x600, 16}}},
      {"start 0 never counts", {{0, 0x1000}, {0x10, 8}}, 0xFC, 0, (0x10 + 2) * 16, {{0, 0x4000}, {0x20, 32}}},
      {"unused slots are not read", {{0x100, 0x40}, {0x7000, 0x40}}, 0xFE, 0, (0x100 + 16) * 16, {{0x200, 0x100}}},
      {"less the option bits, a multiple of 8", {{0x8020, 3}}, 0xFE, 0x80008, (0x8020 + 1) * 16 - 0x80008,
       {{0x10040, 12}}},
      {"no page used", {}, 0xFF, 0x80000, 0, {}},
      {"last page below the option bits", {{0x10, 4}}, 0xFE, 0x80000, 0, {{0x20, 16}}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> data = page_table(c.entries);
    // The table's bit position counted from base is 0 when base is a multiple of 8 bits
    // and data start at byte base / 8: pad the data in front.
    std::vector<uint8_t> image(c.base / 8, 0x00);
    image.insert(image.end(), data.begin(), data.end());
    MAP mapping;
    MSG_CAPTURE capture;
    const uint32_t size = PGMIO_CCF::get_size_of_pof_data(image.data(), image.size(), c.page_byte, 0, c.base, &mapping);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(size % 8, 0u);
    EXPECT_TRUE(capture.internal_errors.empty());
    // Each used slot yields a block, even the one at start 0 that is passed over for the size.
    // Addresses turn from words into bytes, so 0x100 is reported as 0x200.
    ASSERT_EQ(mapping.get_n_pages(MAP::PGMIO_MAIN_BLOCK), c.blocks.size());
    for (size_t i = 0; i < c.blocks.size(); ++i) {
      EXPECT_EQ(mapping.get_page_address(MAP::PGMIO_MAIN_BLOCK, i), c.blocks[i].first) << i;
      EXPECT_EQ(mapping.get_page_size(MAP::PGMIO_MAIN_BLOCK, i), c.blocks[i].second) << i;
      EXPECT_EQ(mapping.get_page_n_bits_used(MAP::PGMIO_MAIN_BLOCK, i), c.blocks[i].second) << i;
    }
  }
  // A table that is not byte aligned, or an entry past the data, reads nothing.
  const std::vector<uint8_t> data = page_table({{0x100, 0x40}});
  // Bit position 4 breaks the byte alignment, and 5 bytes cannot hold one entry of 6. Both must
  // give size 0 and an empty mapping, with one internal error naming the condition.
  for (const auto& [position, n_bytes, error] :
       {std::tuple{4u, data.size(), "(master_page_option_address %8) == 0"},
        std::tuple{0u, size_t{5}, "page table entry <= bitfield size"}}) {
    MAP mapping;
    MSG_CAPTURE capture;
    EXPECT_EQ(PGMIO_CCF::get_size_of_pof_data(data.data(), n_bytes, 0xFE, position, 0, &mapping), 0u);
    EXPECT_EQ(capture.internal_errors, std::vector<std::string>{error});
    EXPECT_EQ(mapping.get_n_pages(MAP::PGMIO_MAIN_BLOCK), 0u);
  }
}

TEST(CcfUpdateSettings, DamagedOldImagesAreRefusedWithoutReadingPastThem) {
  struct CASE {
    const char* what;
    uint32_t bits;        // 0: the whole image
    int width_code;       // -1: as written
    uint8_t page_select;  // written at byte O + 11 when not 0
    const char* error;
  };
  // In the second case 32 bytes remain after O and the select byte 0x7F asks for slot 7 alone.
  // That entry begins 42 bytes into the table, so it lies past the end although the select byte
  // itself can still be read.
  const CASE cases[] = {
      {"image ends before the option bits", 64, -1, 0, "(option_address + option_size) <= bitfield size"},
      {"image ends inside the page table", kO * 8 + 256, -1, 0x7F, "page table entry <= bitfield size"},
      {"unknown width code", 0, 1, 0, "width code 0, 2, 4 or 6"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    OldImage old({{0x01, 160, 1}}, PGMIO_MAPPING_SOURCE::FLAG_B_BASE_REMOTE);
    ASSERT_TRUE(old.map());
    PGMIO_BITFIELD& full = old.image();
    const uint32_t bits = c.bits ? c.bits : full.get_bit_size();
    PGMIO_BITFIELD image("old", bits, true);
    // Copies just as much as the shortened image can hold, with the bit count rounded up to bytes.
    // The original stays intact as the source.
    std::copy_n(full.get_base_address(), (bits + 7) / 8, image.get_base_address());
    // The new bitfield does not get the update mark from the copied bytes. Without it the call
    // would be refused for its update kind before the damage is noticed.
    image.set_remote_update(true);
    if (c.width_code >= 0) image.get_base_address()[kO] = static_cast<uint8_t>(c.width_code);
    if (c.page_select) image.get_base_address()[kO + 11] = c.page_select;
    PGMIO_FILE_OPTIONS back;
    MAP pages;
    uint8_t page_byte = 0;
    MSG_CAPTURE capture;
    EXPECT_FALSE(PGMIO_CCF::get_ru_info(&image, device("CDC"), &back, page_byte, true, &pages));
    EXPECT_EQ(capture.internal_errors, std::vector<std::string>{c.error});
    // The page table is read before the width code is judged, so that case leaves one page behind
    // despite the failure. The two shortened images leave none.
    EXPECT_EQ(pages.get_n_pages(MAP::PGMIO_MAIN_BLOCK), c.width_code >= 0 ? 1u : 0u);
  }
}

// The old file of an appended update, written as a Programmer Object File.
std::string write_old_pof(const ScratchDir& dir, const PGMIO_BITFIELD& image, const std::string& device_name,
                          const std::string& name = "old.pof") {
  const std::string path = dir.file(name);
  std::vector<std::string> report;
  if (!PGMIO_CCF::write_pof(FIO_PATH(path), &image, device(device_name), &report)) return std::string();
  // An empty string is the failure value, which callers test before going on. Success also
  // requires that the write added one line to the report.
  return report.size() == 1 ? path : std::string();
}

TEST(CcfWritePof, ImageReadsBackWithItsUpdateKind) {
  ScratchDir dir;
  OldImage old({{0x01, 1001, 5}}, PGMIO_MAPPING_SOURCE::FLAG_B_BASE_REMOTE);
  ASSERT_TRUE(old.map());
  const std::string path = write_old_pof(dir, old.image(), "CDC");
  ASSERT_FALSE(path.empty());
  std::unique_ptr<PGMIO_BITFIELD> back;
  ASSERT_TRUE(PGMIO_POFIO(device("CDC"), "pof").read(path, &back, nullptr));
  EXPECT_TRUE(back->data() == old.image().data());
  // The update kind has to survive in the file itself, because an appended update later decides
  // from the file that was read whether it may build on it.
  EXPECT_TRUE(back->is_remote_update());
  MSG_CAPTURE capture;
  // A null image has to be refused with a false result and a single internal error instead of
  // being dereferenced.
  EXPECT_FALSE(PGMIO_CCF::write_pof(FIO_PATH(dir.file("none.pof")), nullptr, device("CDC")));
  EXPECT_EQ(capture.internal_errors.size(), 1u);
}

TEST(CcfPrecheck, LindenAppendedRemoteUpdateReadsTheOldFile) {
  ScratchDir dir;
  OldImage old({{0x01, 1001, 5}}, PGMIO_MAPPING_SOURCE::FLAG_B_BASE_REMOTE);
  // Set on the options of the old image alone. The new conversion never asks for compression, so
  // finding it set at the end proves that it was taken from the old file.
  old.conv.options.set_use_compression(true);
  ASSERT_TRUE(old.map());
  const std::string old_pof = write_old_pof(dir, old.image(), "CDC");
  ASSERT_FALSE(old_pof.empty());
  const std::string hy = ccf_write_sof(dir, "HY215F484");
  PGMIO_FILE_OPTIONS options;
  PGMIO_CCF ccf(FIO_PATH(dir.file("new.pof")), "CDC", &options, 1, 2);
  ccf.set_apnd_remote_update(true);
  ASSERT_TRUE(ccf.add_sof_file(FIO_PATH(old_pof), 0, 0, 0));
  ASSERT_TRUE(ccf.add_sof_file(FIO_PATH(hy), 0, 0, 1));
  // The new design is marked directly on its bitfield, standing in for a design built for remote
  // update.
  ccf.get_sof_file(0, 0, 1)->get_bitfield()->set_remote_update(true);
  // The old file's item covers slots 0 and 1; the new page takes slot 1, so
  // the old file uses the slots below it.
  ccf.set_page_number(0, 0);
  ccf.set_page_number(1, 0);
  ccf.set_page_number(1, 1);
  MSG_CAPTURE capture;
  EXPECT_EQ(ccf.precheck_list(), PGMIO_SRAM_SUCCESS) << testing::PrintToString(capture.identifiers());
  EXPECT_TRUE(capture.internal_errors.empty()) << testing::PrintToString(capture.internal_errors);
  const PGMIO_RU_OPTIONS& ru = *options.get_rmt_upt_options();
  EXPECT_EQ(ru.m_ru_byte, 0xFF);
  // The old page starts at byte 0x10040, and its 1001 bits take 63 words or 126 bytes. Counted
  // from O that is 64 + 126 = 190 bytes, or 1520 bits.
  EXPECT_EQ(ru.m_pof_data_size, (0x10040u + 126 - kO) * 8);
  EXPECT_TRUE(options.get_option_value(PCF_OPT_COMPRESSION).is_set());
}

// An old Programmer Object File for a flash memory or serial configuration
// device, laid out by the device's mapping from pages of the given bits.
template <class MAPPING>
std::string mapped_old_pof(const ScratchDir& dir, const std::string& eprom, const std::vector<uint32_t>& bits,
                           uint32_t option_address = 0) {
  Conversion conv(eprom, static_cast<uint32_t>(bits.size()));
  // Has to be set before map() places anything. Callers pass 0x3F0000 for the flash memory and
  // leave the default of 0 for the serial device.
  conv.request.option_start_address = option_address;
  auto m = mapping_for<MAPPING>(eprom);
  for (size_t i = 0; i < bits.size(); ++i)
    m->add_page(MAP::PGMIO_MAIN_BLOCK, page(bits[i], static_cast<uint8_t>(i + 1), 0, "Page_" + std::to_string(i)));
  PGMIO_BITFIELD_LIST out;
  if (!m->map(out, conv.request) || out.size() != 1) return std::string();
  // The device name is part of the file name, so old files for several devices can lie in one
  // scratch directory. The hand-made files get another ending and do not overwrite these.
  return write_old_pof(dir, *out[0], eprom, gen_lower(eprom) + "_old.pof");
}

// An old file whose mapping puts page 0 at an address, with bits.
std::string hand_made_old_pof(const ScratchDir& dir, const std::string& eprom, uint32_t address, uint32_t bits) {
  const uint32_t device_bits = pcf_of(eprom)->get_device_bit_count();
  PGMIO_BITFIELD image("Programmer", device_bits, true);
  // The check of an appended update on these devices looks for this part of the old file and
  // reports an internal error if it is null, so it has to be there for the address test to be
  // reached.
  image.set_sec_bitfield(std::make_unique<PGMIO_SEC_BITFIELD>(0, false));
  auto mapping = std::make_unique<MAP>();
  // The block has no data pointer. The old page is described by its address and bit counts alone.
  mapping->add_page(MAP::PGMIO_MAIN_BLOCK, std::make_unique<PGMIO_FLASH_BLOCK>(address, nullptr, bits, bits, "Page_0"));
  mapping->set_option_block(0x3F0000, nullptr, 32, "OPTION_BITS");
  image.set_flash_mapping(std::move(mapping));
  return write_old_pof(dir, image, eprom, gen_lower(eprom) + "_hand.pof");
}

// The end is inclusive: a page of 0x20000 bytes at address 0 ends at 0x1FFFF.
struct PLACE {
  int mode;
  uint32_t start, end;
};

// An appended remote update: the old file in page 0, a new design in page 1.
struct Appended {
  PGMIO_FILE_OPTIONS options;
  PGMIO_CCF ccf;
  Appended(const ScratchDir& dir, const std::string& eprom, const std::string& old_file, uint8_t page1_flags)
      : ccf(FIO_PATH(dir.file("new.pof")), eprom, &options, 1, 2) {
    ccf.set_apnd_remote_update(true);
    // The same address as the option bits of the old flash memory files, so that the old and new
    // layouts agree on where these bits lie.
    ccf.set_option_start_address(0x3F0000);
    EXPECT_TRUE(ccf.add_sof_file(FIO_PATH(old_file), 0, 0, 0));
    EXPECT_TRUE(ccf.add_sof_file(FIO_PATH(ccf_write_sof(dir, "HY215F484")), 0, 0, 1));
    ccf.get_sof_file(0, 0, 1)->get_bitfield()->set_remote_update(true);
    ccf.set_page_number(0, 0);
    // Turns the mask into page numbers for page 1, for example 0x04 into number 2. Page 0 takes
    // slot 0 alone, so the mask decides whether slot 1 remains with the old file.
    for (uint32_t b = 0; b < 8; ++b)
      if ((page1_flags >> b) & 1u) ccf.set_page_number(b, 1);
  }
  PLACE place(uint32_t page) const {
    return {ccf.get_addr_scheme(page), ccf.get_start_address(page), ccf.get_end_address(page)};
  }
};

TEST(CcfPrecheck, AppendedUpdateTakesThePlacesOfTheOldPages) {
  ScratchDir dir;
  // Page 0 fills its flash sector to the last byte; page 1 starts in the next.
  const std::string cfi_old = mapped_old_pof<PGMIO_CFI_MAPPING>(dir, "CFI32", {0x20000 * 8, 1000}, 0x3F0000);
  // Sequential pages of 63 and 125 words: page 1 at 126.
  const std::string asc_old = mapped_old_pof<PGMIO_ASC_MAPPING>(dir, "CDS16", {1000, 2000});
  ASSERT_FALSE(cfi_old.empty());
  ASSERT_FALSE(asc_old.empty());
  const std::string sof = ccf_write_sof(dir, "HY215F484");
  struct CASE {
    const char* what;
    std::string eprom, old_file;
    uint8_t page1_flags;
    PGMIO_SRAM_ERROR_CODE result;
    PLACE page0, page1;
    const char* message;
    const char* internal_error;
  };
  const PLACE none{PGMIO_PAGE_SEQUENTIAL, 0, 0};
  // On the serial device flag 0x02 gives slot 1 to the new design, so the old page there is
  // dropped, whereas 0x04 leaves slot 1 to the old file and both places are kept. The hand-made
  // page would end at 0x3FFF00 + 0x1000 - 1 = 0x400EFF, past the flash. A plain design has no old
  // layout and ends in PGMIO_SRAM_NO_OLD_POF.
  const CASE cases[] = {
      {"flash memory: every page keeps its place", "CFI32", cfi_old, 0x02, PGMIO_SRAM_SUCCESS,
       {PGMIO_PAGE_START_END, 0, 0x1FFFF}, {PGMIO_PAGE_START_END, 0x20000, 0x20000 + 126 - 1}, nullptr, nullptr},
      {"serial device: the new page's slot is not kept", "CDS16", asc_old, 0x02, PGMIO_SRAM_SUCCESS,
       {PGMIO_PAGE_START_END, 0, 125}, none, nullptr, nullptr},
      {"serial device: both slots kept", "CDS16", asc_old, 0x04, PGMIO_SRAM_SUCCESS,
       {PGMIO_PAGE_START_END, 0, 125}, {PGMIO_PAGE_START_END, 126, 126 + 250 - 1}, nullptr, nullptr},
      {"flash memory: old page past the device", "CFI32", hand_made_old_pof(dir, "CFI32", 0x3FFF00, 0x1000 * 8),
       0x02, PGMIO_SRAM_PAGE_ERROR, none, none, "OPGMIO_BAD_ADDR_SPECIFIED", nullptr},
      {"flash memory: old file without a mapping", "CFI32", sof, 0x02, PGMIO_SRAM_NO_OLD_POF, none, none, nullptr,
       "element->get_bitfield()->get_sec_bitfield() != NULL"},
      {"serial device: old file without a mapping", "CDS16", sof, 0x02, PGMIO_SRAM_NO_OLD_POF, none, none, nullptr,
       "element->get_bitfield()->get_sec_bitfield() != NULL"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.old_file.empty());
    Appended a(dir, c.eprom, c.old_file, c.page1_flags);
    MSG_CAPTURE capture;
    EXPECT_EQ(a.ccf.precheck_list(), c.result) << testing::PrintToString(capture.identifiers());
    if (c.message) {
      EXPECT_TRUE(capture.has(c.message));
    }
    // The full list is compared, so a case that expects no internal error fails on an unexpected
    // one as well.
    EXPECT_EQ(capture.internal_errors,
              c.internal_error ? std::vector<std::string>{c.internal_error} : std::vector<std::string>{});
    // The places are examined for failing cases too. There both pages must still be sequential
    // with zero addresses, so a refused old file leaves no partly copied layout behind.
    for (uint32_t p = 0; p < 2; ++p) {
      const PLACE want = p == 0 ? c.page0 : c.page1;
      const PLACE got = a.place(p);
      EXPECT_EQ(got.mode, want.mode) << p;
      EXPECT_EQ(got.start, want.start) << p;
      EXPECT_EQ(got.end, want.end) << p;
    }
  }
}

TEST(CcfPrecheck, AppendedUpdateOnAFlashMemoryPlacesWithoutOverlap) {
  // The kept places end at the last bytes of the old pages' words: a page
  // that filled its sector does not overlap the next one, and a page of the
  // old size fits again.
  ScratchDir dir;
  const std::string old_file = mapped_old_pof<PGMIO_CFI_MAPPING>(dir, "CFI32", {0x20000 * 8, 1000}, 0x3F0000);
  ASSERT_FALSE(old_file.empty());
  Appended a(dir, "CFI32", old_file, 0x02);
  MSG_CAPTURE capture;
  ASSERT_EQ(a.ccf.precheck_list(), PGMIO_SRAM_SUCCESS);
  // Built after the check, because the check is what copies the old places into the conversion.
  // The mapping then reads them through this source.
  PGMIO_CCF_MAPPING_SOURCE source(a.ccf);
  auto m = mapping_for<PGMIO_CFI_MAPPING>("CFI32");
  // Both pages have the bit counts of the old ones, so each has to fit exactly into the place that
  // was kept for it.
  m->add_page(MAP::PGMIO_MAIN_BLOCK, page(0x20000 * 8, 1, 0, "Page_0"));
  m->add_page(MAP::PGMIO_MAIN_BLOCK, page(1000, 2, 0, "Page_1"));
  EXPECT_EQ(m->place_pages(source), 0) << testing::PrintToString(capture.identifiers());
  EXPECT_FALSE(capture.has("OPGMIO_DATA_OVERLAP"));
  // Page 0 occupies bytes 0 to 0x1FFFF. If its kept end were the first byte after the page, it
  // would collide with page 1 at this address.
  EXPECT_EQ(m->get_page_address(MAP::PGMIO_MAIN_BLOCK, 1), 0x20000u);
}

TEST(CcfMappingSource, AppendedUpdateIsComparedWithTheOldFilesPages) {
  ScratchDir dir;
  OldImage old({{0x01, 1001, 5}}, PGMIO_MAPPING_SOURCE::FLAG_B_BASE_REMOTE);
  ASSERT_TRUE(old.map());
  const std::string old_pof = write_old_pof(dir, old.image(), "CDC");
  ASSERT_FALSE(old_pof.empty());
  struct CASE {
    const char* what;
    uint32_t page0_bits;
    bool ok;
  };
  // The old page of 1001 bits occupies 63 words, which is 1008 bits. A new page of 1008 bits still
  // fits, while 1024 bits need a 64th word and must be refused.
  for (const CASE& c : {CASE{"old page kept", 1008, true}, CASE{"old page grown by a word", 1024, false}}) {
    SCOPED_TRACE(c.what);
    PGMIO_FILE_OPTIONS options;
    PGMIO_CCF ccf(FIO_PATH(dir.file("new.pof")), "CDC", &options, 1, 2);
    ccf.set_apnd_remote_update(true);
    ASSERT_TRUE(ccf.add_sof_file(FIO_PATH(old_pof), 0, 0, 0));
    ccf.set_page_number(0, 0);
    ccf.set_page_number(1, 1);
    // precheck_list is not called in this test. The source has to obtain the old file's layout by
    // itself, from the conversion's first page.
    PGMIO_CCF_MAPPING_SOURCE source(ccf);
    auto m = mapping_for<PGMIO_LINDEN_MAPPING>("CDC");
    m->add_page(MAP::PGMIO_MAIN_BLOCK, page(c.page0_bits, 1, 0, "Page_0"));
    m->add_page(MAP::PGMIO_MAIN_BLOCK, page(320, 2, 0, "Page_1"));
    MSG_CAPTURE capture;
    EXPECT_EQ(m->place_pages(source), c.ok ? 0 : 2);
    EXPECT_EQ(capture.has("OPGMIO_INVALID_ADDR_SPECIFIED"), !c.ok);
    EXPECT_TRUE(capture.internal_errors.empty()) << testing::PrintToString(capture.internal_errors);
    // The update options have been filled in on both paths, so the old file's settings were read
    // even when the placement is then refused.
    EXPECT_EQ(options.get_rmt_upt_options()->m_ru_byte, 0xFF);
  }
}

TEST(CcfUpdateSettings, SerialDeviceTakesActiveSerialAndThePageByteOfItsLayout) {
  PGMIO_BITFIELD image("old", 64, true);
  image.set_remote_update(true);
  image.set_sec_bitfield(std::make_unique<PGMIO_SEC_BITFIELD>(0, false));
  auto layout = std::make_unique<MAP>();
  // Three blocks at the same address are enough, because the page byte follows from how many pages
  // the layout has: slots 0 to 2 are cleared in 0xFF, which gives 0xF8.
  for (int i = 0; i < 3; ++i)
    layout->add_page(MAP::PGMIO_MAIN_BLOCK, std::make_unique<PGMIO_FLASH_BLOCK>(0, nullptr, 16, 16, "Page"));
  image.set_flash_mapping(std::move(layout));
  PGMIO_FILE_OPTIONS options;
  uint8_t page_byte = 0;
  MSG_CAPTURE capture;
  // CDS16 is refused for this kind of update, but the mode and the page byte are still delivered.
  // The checks below rely on these outputs being written before the call returns false.
  EXPECT_FALSE(PGMIO_CCF::get_ru_info(&image, device("CDS16"), &options, page_byte, true, nullptr));
  EXPECT_EQ(options.get_mode(), PGMIO_ACTIVE_SERIAL);
  EXPECT_EQ(page_byte, 0xF8);
  EXPECT_EQ(capture.identifiers(), std::vector<std::string>{"OPGMIO_CFG_DEVICE_DONT_SUP_RU"});
}

}  // namespace
