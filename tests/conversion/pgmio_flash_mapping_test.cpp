// Flash blocks and the flash mapping's data model: creation, set-bits, merging,
// lookups, composing, the base page placement and the text form.
#include "confkit/conversion/pgmio_flash_mapping.h"

#include <gtest/gtest.h>

#include "confkit/platform/notices.h"
#include "test_support.h"

namespace {

using MAP = PGMIO_FLASH_MAPPING;

// Passing bits both as the size and as the used count yields a fully used block with offset 0, the
// kind that merge accepts. The default fill of 0x00 differs from the 0xFF of erased flash, so real
// data can be told from filler.
std::unique_ptr<PGMIO_FLASH_BLOCK> block(uint32_t address, uint32_t bits, const std::string& name,
                                         uint8_t fill = 0x00) {
  std::vector<uint8_t> data(PGMIO_FLASH_BLOCK::byte_count(bits), fill);
  return std::make_unique<PGMIO_FLASH_BLOCK>(address, data, bits, bits, name);
}

// A block without data gives an empty vector, so tests can compare it without dereferencing a null
// pointer.
std::vector<uint8_t> data_of(const PGMIO_FLASH_BLOCK& b) {
  const uint8_t* p = b.get_data();
  return p ? std::vector<uint8_t>(p, p + b.get_data_bytes()) : std::vector<uint8_t>{};
}

// The layout of a mapping as one line per block, in walk order.
std::string layout(const MAP& m) {
  std::string out;
  // Indexed by the kind constant itself, so the order of the letters has to follow the constants'
  // values: bottom boot, top boot, main block. The loop below runs in a different order, with main
  // before top, to match the mapping's own walk.
  const char* kinds[] = {"b", "t", "m"};
  for (int kind : {MAP::PGMIO_BOTTOM_BOOT, MAP::PGMIO_MAIN_BLOCK, MAP::PGMIO_TOP_BOOT}) {
    for (size_t i = 0; i < m.get_n_pages(kind); ++i) {
      const PGMIO_FLASH_BLOCK* b = m.get_page(kind, i);
      char line[96];
      // Address, size and used bits are printed in hexadecimal without a prefix, so expected
      // strings such as "b:A@10/20/20" mean 0x10 and 0x20. snprintf cuts a line that would pass 95
      // characters.
      std::snprintf(line, sizeof line, "%s:%s@%X/%X/%X\n", kinds[kind], b->get_name().c_str(),
                    b->get_address(), b->get_size(), b->get_n_bits_used());
      out += line;
    }
  }
  // The option block is outside the three lists, so it is added by hand at the end, without its
  // used bits.
  if (const PGMIO_FLASH_BLOCK* o = m.get_option_block()) {
    char line[96];
    std::snprintf(line, sizeof line, "o:%s@%X/%X\n", o->get_name().c_str(), o->get_address(),
                  o->get_size());
    out += line;
  }
  return out;
}

}  // namespace

TEST(PgmioFlashBlock, CreationForms) {
  const PGMIO_FLASH_BLOCK empty;
  EXPECT_EQ(empty.get_size(), 0u);
  EXPECT_EQ(empty.get_address(), 0u);
  EXPECT_EQ(empty.get_n_bits_used(), 0u);
  EXPECT_EQ(empty.get_flag(), 0u);
  EXPECT_EQ(empty.get_offset(), 0u);
  EXPECT_TRUE(empty.get_name().empty());
  // A default block starts locked, while one built with an address and size starts unlocked unless
  // the last argument says otherwise, as the erased block below shows.
  EXPECT_TRUE(empty.is_locked());
  EXPECT_FALSE(empty.has_data());
  EXPECT_EQ(empty.get_data(), nullptr);

  const uint8_t bytes[] = {0x12, 0x34, 0x56};
  // 20 bits need (20 + 7) / 8 = 3 bytes. Using 18 of the 20 bits is allowed and both counts are
  // kept apart.
  const PGMIO_FLASH_BLOCK with(0x40, bytes, 20, 18, "page", 5, 8, true);
  EXPECT_EQ(with.get_address(), 0x40u);
  EXPECT_EQ(with.get_size(), 20u);
  EXPECT_EQ(with.get_n_bits_used(), 18u);
  EXPECT_EQ(with.get_flag(), 5u);
  EXPECT_EQ(with.get_offset(), 8u);
  EXPECT_EQ(with.get_name(), "page");
  EXPECT_TRUE(with.is_locked());
  EXPECT_EQ(data_of(with), (std::vector<uint8_t>{0x12, 0x34, 0x56}));

  // Without data: erased flash.
  const PGMIO_FLASH_BLOCK erased(0, nullptr, 17, 17, "e");
  EXPECT_FALSE(erased.is_locked());
  // 17 bits round up to 3 bytes, and the seven spare bits of the last byte read as ones too.
  EXPECT_EQ(data_of(erased), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));

  MSG_CAPTURE capture;
  // A used count above the size is reported and cut down to the size, here from 9 to 8.
  const PGMIO_FLASH_BLOCK too_many(0, nullptr, 8, 9, "x");
  EXPECT_EQ(too_many.get_n_bits_used(), 8u);
  // 16 bits need two bytes but the vector holds one. The missing byte is filled as erased flash
  // after the report, so the data still match the size.
  const PGMIO_FLASH_BLOCK short_data(0, std::vector<uint8_t>{0x01}, 16, 16, "s");
  EXPECT_EQ(data_of(short_data), (std::vector<uint8_t>{0x01, 0xFF}));
  EXPECT_EQ(capture.internal_errors,
            (std::vector<std::string>{"n_bits_used <= size", "data.size() >= (size + 7) / 8"}));
}

TEST(PgmioFlashBlock, CopiesCarryLockedAndOwnTheirData) {
  const uint8_t bytes[] = {0xAA};
  PGMIO_FLASH_BLOCK locked(1, bytes, 8, 8, "a", 0, 0, true);
  PGMIO_FLASH_BLOCK copy(locked);
  EXPECT_TRUE(copy.is_locked());
  // Writing through the copy must leave the source alone, which fails if both share one buffer.
  copy.get_data()[0] = 0x55;
  EXPECT_EQ(locked.get_data()[0], 0xAA);
  PGMIO_FLASH_BLOCK assigned(2, nullptr, 8, 8, "b", 0, 0, false);
  // Assignment replaces the locked state of the target in both directions: here unlocked becomes
  // locked, and further down locked becomes unlocked.
  assigned = locked;
  EXPECT_TRUE(assigned.is_locked());
  EXPECT_EQ(assigned.get_name(), "a");
  PGMIO_FLASH_BLOCK unlocked(2, nullptr, 8, 8, "b", 0, 0, false);
  locked = unlocked;
  EXPECT_FALSE(locked.is_locked());
}

TEST(PgmioFlashBlock, ResizingKeepsTheDataTheSizeOfTheBlock) {
  const uint8_t bytes[] = {0x01, 0x02};
  PGMIO_FLASH_BLOCK b(0, bytes, 16, 16, "p");
  // 30 bits take 4 bytes, so two erased bytes are appended. The used count stays at 16 because
  // growing a block puts no new content into it.
  b.set_size(30);
  EXPECT_EQ(data_of(b), (std::vector<uint8_t>{0x01, 0x02, 0xFF, 0xFF}));
  EXPECT_EQ(b.get_n_bits_used(), 16u);
  // Shrinking to 4 bits leaves one byte and pulls the used count down from 16 to 4, which keeps it
  // within the size.
  b.set_size(4);
  EXPECT_EQ(data_of(b), (std::vector<uint8_t>{0x01}));
  EXPECT_EQ(b.get_n_bits_used(), 4u);
}

TEST(PgmioFlashBlock, SetBitsPutsValueBitsLeastSignificantFirst) {
  struct CASE {
    uint32_t size, index, n_bits, value;
    std::vector<uint8_t> expected;
  };
  // In the second row 0xA5 goes in at bit 4: its low nibble 5 fills the high nibble of byte 0
  // (0x50) and its high nibble A the low nibble of byte 1 (0x0A). Bit 15 is the top bit of byte 1,
  // hence 0x80. The 40-bit row covers bits 1 to 32, so a 32-bit value touches five bytes. A count
  // of zero changes nothing.
  const CASE cases[] = {
      {16, 0, 8, 0xA5, {0xA5, 0x00}},
      {16, 4, 8, 0xA5, {0x50, 0x0A}},
      {16, 15, 1, 1, {0x00, 0x80}},
      {16, 3, 3, 0xFF, {0x38, 0x00}},  // only the low n_bits of the value
      {32, 0, 32, 0x12345678, {0x78, 0x56, 0x34, 0x12}},
      {40, 1, 32, 0xFFFFFFFF, {0xFE, 0xFF, 0xFF, 0xFF, 0x01}},
      {16, 0, 0, 0xFF, {0x00, 0x00}},
  };
  for (const CASE& c : cases) {
    // Starting from zeroed data makes each set bit in the result come from the call under test.
    PGMIO_FLASH_BLOCK b(0, std::vector<uint8_t>(PGMIO_FLASH_BLOCK::byte_count(c.size), 0), c.size,
                        c.size, "b");
    b.set_bits(c.index, c.n_bits, c.value);
    EXPECT_EQ(data_of(b), c.expected) << c.index << "+" << c.n_bits;
  }
  // Ones cleared as well as set: an erased block takes zeros.
  PGMIO_FLASH_BLOCK erased(0, nullptr, 16, 16, "e");
  // Bits 2 to 5 form the mask 0x3C, so clearing them turns 0xFF into 0xC3 and leaves the second
  // byte alone.
  erased.set_bits(2, 4, 0x0);
  EXPECT_EQ(data_of(erased), (std::vector<uint8_t>{0xC3, 0xFF}));
}

TEST(PgmioFlashBlock, SetBitsOutOfRangeIsAnInternalErrorAndChangesNothing) {
  MSG_CAPTURE capture;
  PGMIO_FLASH_BLOCK b(0, std::vector<uint8_t>(8, 0), 64, 64, "b");
  // 57 + 8 = 65, one bit past the 64-bit block. Nothing is written, not even the seven bits that
  // would fit.
  b.set_bits(57, 8, 0xFF);
  // In 32 bits the sum would be 0x10, which looks in range for a 64-bit block, so the check needs
  // a wider sum.
  b.set_bits(0xFFFFFFF0u, 0x20, 0xFF);  // index + count would wrap in 32 bits
  // Bits 0 to 32 lie inside the block, so this call fails on the count limit alone.
  b.set_bits(0, 33, 0xFF);
  EXPECT_EQ(data_of(b), std::vector<uint8_t>(8, 0));
  EXPECT_EQ(capture.internal_errors,
            (std::vector<std::string>{"(index + n_bits) <= m_size", "(index + n_bits) <= m_size",
                                      "n_bits <= 32"}));
  // A block without data ignores the call.
  PGMIO_FLASH_BLOCK no_data;
  // Giving a size to a default block does not create data for it. set_bits then returns silently,
  // and the error count below stays at three.
  no_data.set_size(16);
  no_data.set_bits(0, 8, 0xFF);
  EXPECT_EQ(no_data.get_data(), nullptr);
  EXPECT_EQ(capture.internal_errors.size(), 3u);
}

TEST(PgmioFlashBlock, MergeJoinsRunsInListOrderAtTheLowestAddress) {
  // Two HEX runs of 16 bytes at 0x2000 and 0x2020 with an erased gap between.
  PGMIO_FLASH_BLOCK_LIST runs;
  runs.push_back(block(0x2000, 128, "run", 0x11));
  // The gap is a block of its own with no data given, and it merges as sixteen 0xFF bytes. Without
  // this entry the two runs would be joined directly, because merge does not fill holes between
  // addresses.
  runs.push_back(std::make_unique<PGMIO_FLASH_BLOCK>(0x2010, nullptr, 128, 128, "gap"));
  runs.push_back(block(0x2020, 128, "run", 0x22));
  auto merged = PGMIO_FLASH_BLOCK::merge(runs, "user");
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->get_name(), "user");
  EXPECT_EQ(merged->get_address(), 0x2000u);
  // Three blocks of 128 bits give 384, and the used count equals the size.
  EXPECT_EQ(merged->get_size(), 384u);
  EXPECT_EQ(merged->get_n_bits_used(), 384u);
  std::vector<uint8_t> expected(16, 0x11);
  expected.insert(expected.end(), 16, 0xFF);
  expected.insert(expected.end(), 16, 0x22);
  EXPECT_EQ(data_of(*merged), expected);

  // The lowest address wins whatever the list order; data stay in list order.
  PGMIO_FLASH_BLOCK_LIST reversed;
  reversed.push_back(block(0x30, 8, "hi", 0xAB));
  reversed.push_back(block(0x10, 8, "lo", 0xCD));
  // The inputs lie 0x20 bytes apart, yet the result is two bytes long: addresses decide where the
  // merged block starts, not how its data are laid out. Callers that need data at their true
  // addresses have to pass a sorted list with its gaps filled.
  merged = PGMIO_FLASH_BLOCK::merge(reversed, "m");
  EXPECT_EQ(merged->get_address(), 0x10u);
  EXPECT_EQ(data_of(*merged), (std::vector<uint8_t>{0xAB, 0xCD}));

  // Sizes that are not whole bytes are joined bit after bit.
  PGMIO_FLASH_BLOCK_LIST nibbles;
  nibbles.push_back(std::make_unique<PGMIO_FLASH_BLOCK>(0, std::vector<uint8_t>{0x0A}, 4, 4, "a"));
  nibbles.push_back(
      std::make_unique<PGMIO_FLASH_BLOCK>(1, std::vector<uint8_t>{0xCD, 0x0B}, 12, 12, "b"));
  // The first block supplies the low nibble A. The next 12 bits follow nibble by nibble as D, C
  // and B, so byte 0 becomes 0xDA and byte 1 becomes 0xBC.
  merged = PGMIO_FLASH_BLOCK::merge(nibbles, "n");
  EXPECT_EQ(merged->get_size(), 16u);
  EXPECT_EQ(data_of(*merged), (std::vector<uint8_t>{0xDA, 0xBC}));
}

TEST(PgmioFlashBlock, MergeRefusesPartlyUsedOrOffsetBlocks) {
  for (int which = 0; which < 2; ++which) {
    PGMIO_FLASH_BLOCK_LIST list;
    list.push_back(block(0, 16, "a"));
    // Each pass breaks one half of the precondition: first 15 used bits of 16, then a fully used
    // block with an offset of 8. Either one makes merge return null with a single report, even
    // though the other block in the list is fine.
    list.push_back(which == 0
                       ? std::make_unique<PGMIO_FLASH_BLOCK>(2, nullptr, 16, 15, "partly used")
                       : std::make_unique<PGMIO_FLASH_BLOCK>(2, nullptr, 16, 16, "offset", 0, 8));
    MSG_CAPTURE capture;
    EXPECT_EQ(PGMIO_FLASH_BLOCK::merge(list, "m"), nullptr);
    EXPECT_EQ(capture.internal_errors,
              std::vector<std::string>{"(n_bits_used == size) && (offset == 0)"});
  }
}

TEST(PgmioFlashMapping, LookupsByKindAndTheAllBlocksWalk) {
  MAP m;
  // The blocks go in as top, main, bottom, so the order of the walk below cannot come from the
  // order of insertion.
  m.add_page(MAP::PGMIO_TOP_BOOT, block(0x900, 8, "T0"));
  m.add_page(MAP::PGMIO_MAIN_BLOCK, block(0x100, 8, "M0"));
  m.add_page(MAP::PGMIO_BOTTOM_BOOT, block(0x000, 8, "B0"));
  m.add_page(MAP::PGMIO_BOTTOM_BOOT, block(0x010, 8, "B1"));
  EXPECT_EQ(m.get_n_pages(MAP::PGMIO_BOTTOM_BOOT), 2u);
  EXPECT_EQ(m.get_n_pages(MAP::PGMIO_TOP_BOOT), 1u);
  EXPECT_EQ(m.get_n_pages(MAP::PGMIO_MAIN_BLOCK), 1u);
  // Kind 3 counts the blocks of all three lists. The option block is not part of this count, even
  // when one exists.
  EXPECT_EQ(m.get_n_pages(3), 4u);

  // Without an option block the index past the blocks names nothing.
  EXPECT_EQ(m.get_page(3, 4), nullptr);
  m.set_option_block(0x80, nullptr, 16, "OPTION_BITS");
  // A kind other than the three list kinds selects the walk over all blocks, negative values
  // included.
  for (int other : {3, -1, 99}) {
    std::vector<std::string> walk;
    // Indexes 0 to 3 reach the four listed blocks, 4 the option block that comes after them, and 5
    // nothing.
    for (size_t i = 0; i < 6; ++i) {
      const PGMIO_FLASH_BLOCK* b = m.get_page(other, i);
      walk.push_back(b ? b->get_name() : "-");
    }
    EXPECT_EQ(walk, (std::vector<std::string>{"B0", "B1", "M0", "T0", "OPTION_BITS", "-"}))
        << other;
  }
  EXPECT_EQ(m.get_page_name(3, 4), "OPTION_BITS");
  EXPECT_EQ(m.get_page_address(MAP::PGMIO_BOTTOM_BOOT, 1), 0x10u);
  EXPECT_EQ(m.get_page(MAP::PGMIO_BOTTOM_BOOT, 2), nullptr);
  // Getters for a missing block return a neutral value (zero, an empty name or a null pointer) in
  // place of failing, so a caller cannot tell a missing block from an empty one by these alone.
  EXPECT_EQ(m.get_page_size(MAP::PGMIO_TOP_BOOT, 7), 0u);
  EXPECT_EQ(m.get_page_name(MAP::PGMIO_MAIN_BLOCK, 1), "");
  EXPECT_EQ(m.get_page_data(MAP::PGMIO_MAIN_BLOCK, 1), nullptr);

  MSG_CAPTURE capture;
  // Adding needs a real list, so the walk's leniency does not apply: the block is dropped with a
  // report and the total stays at four. Asking for the list of kind -1 is reported in the same
  // way.
  m.add_page(5, block(0, 8, "lost"));
  EXPECT_EQ(m.get_n_pages(3), 4u);
  EXPECT_EQ(m.get_page_list(-1), nullptr);
  EXPECT_EQ(capture.internal_errors, (std::vector<std::string>{"error", "error"}));
}

TEST(PgmioFlashMapping, SettersByKindAndIndex) {
  MAP m;
  m.add_page(MAP::PGMIO_MAIN_BLOCK, block(0, 16, "Page_0"));
  m.set_page_address(MAP::PGMIO_MAIN_BLOCK, 0, 0x200);
  // Growing from 16 to 24 bits extends the data to three bytes but leaves the used count at 16, as
  // the checks below show.
  m.set_page_size(MAP::PGMIO_MAIN_BLOCK, 0, 24);
  m.set_page_offset(MAP::PGMIO_MAIN_BLOCK, 0, 8);
  m.set_page_flag(MAP::PGMIO_MAIN_BLOCK, 0, 16);
  m.set_page_name(MAP::PGMIO_MAIN_BLOCK, 0, "renamed");
  m.set_page_name(MAP::PGMIO_MAIN_BLOCK, 1, "nobody");  // no such block: no effect
  const PGMIO_FLASH_BLOCK* b = m.get_page(MAP::PGMIO_MAIN_BLOCK, 0);
  EXPECT_EQ(b->get_address(), 0x200u);
  EXPECT_EQ(b->get_size(), 24u);
  EXPECT_EQ(b->get_data_bytes(), 3u);
  EXPECT_EQ(b->get_offset(), 8u);
  EXPECT_EQ(m.get_page_flag(MAP::PGMIO_MAIN_BLOCK, 0), 16u);
  EXPECT_EQ(m.get_page_name(MAP::PGMIO_MAIN_BLOCK, 0), "renamed");
  EXPECT_EQ(m.get_page_n_bits_used(MAP::PGMIO_MAIN_BLOCK, 0), 16u);
  // The walk reaches the same blocks.
  m.set_page_address(3, 0, 0x300);
  EXPECT_EQ(m.get_page_address(MAP::PGMIO_MAIN_BLOCK, 0), 0x300u);
}

TEST(PgmioFlashMapping, OptionBlock) {
  MAP m;
  EXPECT_EQ(m.get_option_block(), nullptr);
  EXPECT_EQ(m.get_option_block_address(), 0u);
  m.set_option_block_address(0x40);  // nothing to set
  EXPECT_EQ(m.get_option_block_address(), 0u);

  const uint8_t bits[] = {0x01, 0x02};
  m.set_option_block(0x10, bits, 16, "OPTION BITS");
  ASSERT_NE(m.get_option_block(), nullptr);
  EXPECT_EQ(m.get_option_block_address(), 0x10u);
  EXPECT_EQ(data_of(*m.get_option_block()), (std::vector<uint8_t>{0x01, 0x02}));
  // The lock and the pointer are recorded here to show what survives the second set_option_block
  // call.
  m.get_option_block()->set_locked(true);
  const PGMIO_FLASH_BLOCK* first = m.get_option_block();

  const uint8_t more[] = {0xAA, 0xBB, 0xCC};
  // Address, data, size and name are replaced inside the existing object. A pointer obtained
  // earlier stays usable, and the locked state carries over.
  m.set_option_block(0x20, more, 24, "OPTION_BITS");
  EXPECT_EQ(m.get_option_block(), first);  // the same block with new contents
  EXPECT_EQ(m.get_option_block()->get_size(), 24u);
  EXPECT_EQ(m.get_option_block()->get_name(), "OPTION_BITS");
  EXPECT_TRUE(m.get_option_block()->is_locked());
  EXPECT_EQ(data_of(*m.get_option_block()), (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
  m.set_option_block_address(0x44);
  EXPECT_EQ(m.get_option_block_address(), 0x44u);
}

TEST(PgmioFlashMapping, CopiesAreDeep) {
  MAP m;
  m.add_page(MAP::PGMIO_MAIN_BLOCK, block(0, 8, "Page_0"));
  m.set_option_block(4, nullptr, 8, "o");
  m.append_main_hex_file_name("user.hex");
  auto clone = m.clone();
  MAP assigned;
  // Copy assignment is checked next to clone, since both have to duplicate the blocks instead of
  // sharing them.
  assigned = m;
  // These two changes touch a list block and the option block of the clone. The original must keep
  // its name and its address 4.
  clone->set_page_name(MAP::PGMIO_MAIN_BLOCK, 0, "changed");
  clone->set_option_block_address(9);
  EXPECT_EQ(m.get_page_name(MAP::PGMIO_MAIN_BLOCK, 0), "Page_0");
  EXPECT_EQ(m.get_option_block_address(), 4u);
  EXPECT_EQ(layout(assigned), layout(m));
  EXPECT_EQ(assigned.get_main_hex_file_name(), "user.hex");
}

TEST(PgmioFlashMapping, TextFormRoundTripWithEveryListAndTheOptionBlock) {
  MAP m;
  m.add_page(MAP::PGMIO_BOTTOM_BOOT, block(0x0, 0x100, "BOOT"));
  m.add_page(MAP::PGMIO_MAIN_BLOCK, block(0x200, 0x1000, "Page_0"));
  m.add_page(MAP::PGMIO_MAIN_BLOCK, block(0x1200, 0x88, "Page_1"));
  // An address and a size with many high digits show that the text keeps all eight hexadecimal
  // digits of both fields.
  m.add_page(MAP::PGMIO_TOP_BOOT, std::make_unique<PGMIO_FLASH_BLOCK>(0xABCDEF00, nullptr,
                                                                     0x7FFFFFF8, 0x7FFFFFF8,
                                                                     "user.hex"));
  m.set_option_block(0x1F0, nullptr, 32, "OPTION_BITS");
  // Each entry is a kind letter joined to the name, then the address and the size in bits, each as
  // eight hexadecimal digits, and a closing semicolon.
  const std::string expected =
      "bBOOT 00000000 00000100;"
      "mPage_0 00000200 00001000;"
      "mPage_1 00001200 00000088;"
      "tuser.hex ABCDEF00 7FFFFFF8;";
  // Family 34 leaves the option block out although the mapping has one, while family 23 appends it
  // as an "o" entry.
  EXPECT_EQ(m.to_text(34), expected);
  EXPECT_EQ(m.to_text(23), expected + "oOPTION_BITS 000001F0 00000020;");

  MSG_CAPTURE capture;
  MAP rebuilt;
  // The second argument becomes the locked state of the rebuilt blocks.
  rebuilt.from_text(m.to_text(23), true);
  EXPECT_TRUE(capture.internal_errors.empty());
  EXPECT_EQ(layout(rebuilt), layout(m));
  EXPECT_EQ(rebuilt.to_text(23), m.to_text(23));
  // The upper bound is included on purpose: the index equal to the page count reaches the option
  // block.
  for (size_t i = 0; i <= rebuilt.get_n_pages(3); ++i) {
    const PGMIO_FLASH_BLOCK* b = rebuilt.get_page(3, i);
    EXPECT_TRUE(b->is_locked());
    // Flag and offset are not written to the text, so they come back as zero whatever the source
    // held.
    EXPECT_EQ(b->get_flag(), 0u);
    EXPECT_EQ(b->get_offset(), 0u);
  }
  MAP unlocked;
  unlocked.from_text(expected, false);
  EXPECT_FALSE(unlocked.get_page(MAP::PGMIO_MAIN_BLOCK, 1)->is_locked());
}

TEST(PgmioFlashMapping, TextFormRebuildsErasedBlocksWithoutAnOptionBlock) {
  MAP m;
  m.from_text("bBOOT 00000000 00000100;mPage_0 00000200 00001000;", true);
  ASSERT_EQ(m.get_n_pages(MAP::PGMIO_BOTTOM_BOOT), 1u);
  ASSERT_EQ(m.get_n_pages(MAP::PGMIO_MAIN_BLOCK), 1u);
  EXPECT_EQ(m.get_n_pages(MAP::PGMIO_TOP_BOOT), 0u);
  const PGMIO_FLASH_BLOCK* boot = m.get_page(MAP::PGMIO_BOTTOM_BOOT, 0);
  EXPECT_EQ(boot->get_name(), "BOOT");
  EXPECT_EQ(boot->get_address(), 0u);
  EXPECT_EQ(boot->get_size(), 256u);
  EXPECT_EQ(boot->get_n_bits_used(), 256u);
  // The size field counts bits: 0x100 is 256 bits, or 32 bytes, all erased because the text
  // carries no contents.
  EXPECT_EQ(data_of(*boot), std::vector<uint8_t>(32, 0xFF));
  const PGMIO_FLASH_BLOCK* page = m.get_page(MAP::PGMIO_MAIN_BLOCK, 0);
  EXPECT_EQ(page->get_name(), "Page_0");
  EXPECT_EQ(page->get_address(), 0x200u);
  EXPECT_EQ(page->get_size(), 4096u);
  EXPECT_EQ(m.get_option_block(), nullptr);

  // The option entry is written back only for user family 23, where it is required.
  EXPECT_EQ(m.to_text(7), "bBOOT 00000000 00000100;mPage_0 00000200 00001000;");
  MSG_CAPTURE capture;
  // A missing option block is reported for this family, yet the other entries are still returned.
  EXPECT_EQ(m.to_text(23), "bBOOT 00000000 00000100;mPage_0 00000200 00001000;");
  EXPECT_EQ(capture.internal_errors, std::vector<std::string>{"m_option_data != NULL"});
}

TEST(PgmioFlashMapping, MalformedTextIsSkippedOrReported) {
  struct CASE {
    const char* what;
    std::string text;
    std::string layout;
    std::vector<std::string> errors;
  };
  const std::vector<std::string> none;
  const std::vector<std::string> count = {"count == 3"};
  // The field count is checked before the letter: a lone "x" is reported, while "zfoo 0 0" has
  // three fields and is skipped silently. Names starting with CDS in either case go to the main
  // list whole, without losing a kind letter. In "bA 123456789 5;" the address takes eight digits,
  // the leftover 9 becomes the size and the 5 is ignored as trailing text. The string with a zero
  // byte is given its length of 15, since the constructor would otherwise stop at that byte.
  const CASE cases[] = {
      {"one field", "x", "", count},
      {"two fields", "bA 12;", "", count},
      {"not hexadecimal", "bA g 1;", "", count},
      {"nothing", "", "", none},
      {"only separators and blanks", " ;;\r\n; ", "", none},
      {"unknown letter skipped", "zfoo 0 0;Bupper 1 1;bA 1 2;", "b:A@1/2/2\n", none},
      {"CDS names a main block", "CDS_PAGE 10 20;cdsx 1 2;", "m:CDS_PAGE@10/20/20\nm:cdsx@1/2/2\n",
       none},
      {"empty name kept", "b 0 10;", "b:@0/10/10\n", {"!name.empty()"}},
      {"0x prefixes", "bA 0x10 0X20;", "b:A@10/20/20\n", none},
      {"at most 8 characters a number", "bA 123456789 5;", "b:A@12345678/9/9\n", none},
      {"blanks around", "\r\n  tT \t 1   2 ;\r\n", "t:T@1/2/2\n", none},
      {"text ends at a zero byte", std::string("bA 1 2;\0bB 3 4;", 15), "b:A@1/2/2\n", none},
      {"last option block wins", "oOPT 10 10;oOPT2 20 20;", "o:OPT2@20/20\n", none},
      {"bad piece between good ones", "bA 1 2;junk;mB 3 4;", "b:A@1/2/2\nm:B@3/4/4\n", count},
      {"trailing text ignored", "bA 1 2 whatever;", "b:A@1/2/2\n", none},
  };
  for (const CASE& c : cases) {
    // A new capture and mapping for each row keep reports and blocks from leaking into the next
    // one.
    MSG_CAPTURE capture;
    MAP m;
    m.from_text(c.text, true);
    EXPECT_EQ(layout(m), c.layout) << c.what;
    EXPECT_EQ(capture.internal_errors, c.errors) << c.what;
  }
}

TEST(PgmioFlashMapping, NamesThatWouldBreakTheTextAreWrittenWithUnderscores) {
  MAP m;
  m.add_page(MAP::PGMIO_TOP_BOOT, block(0x1000, 8, "my data;v2.hex"));
  m.add_page(MAP::PGMIO_TOP_BOOT, block(0x2000, 8, "tab\there"));
  // Blanks and semicolons separate fields and entries, so each such character in a name, tabs
  // included, becomes one underscore. Left as they are, "my data;v2.hex" would split into two
  // broken entries.
  EXPECT_EQ(m.to_text(34), "tmy_data_v2.hex 00001000 00000008;ttab_here 00002000 00000008;");
  MAP rebuilt;
  rebuilt.from_text(m.to_text(34), true);
  // The right address shows that the name was read as one field and did not shift the numbers.
  EXPECT_EQ(rebuilt.get_page_address(MAP::PGMIO_TOP_BOOT, 0), 0x1000u);
  EXPECT_EQ(rebuilt.get_page_name(MAP::PGMIO_TOP_BOOT, 1), "tab_here");
}

TEST(PgmioFlashMapping, HugeBlocksFromTextCostNoMemoryUntilTheirDataAreUsed) {
  MAP m;
  std::string text;
  // Each entry claims 0xFFFFFFFF bits, about 512 MiB. Allocating all 64 at once would take 32 GiB.
  for (int i = 0; i < 64; ++i) text += "mBIG 00000000 FFFFFFFF;";
  m.from_text(text, true);
  EXPECT_EQ(m.get_n_pages(MAP::PGMIO_MAIN_BLOCK), 64u);
  EXPECT_EQ(m.get_page_size(MAP::PGMIO_MAIN_BLOCK, 63), 0xFFFFFFFFu);
  // has_data answers true before the bytes exist. Calling get_data here would force the large
  // buffer the test wants to avoid.
  EXPECT_TRUE(m.get_page(MAP::PGMIO_MAIN_BLOCK, 0)->has_data());
}

TEST(PgmioFlashMapping, ComposeCopiesBlocksFromTheirOffsetAndReportsThem) {
  ScratchDir dir;
  const std::string report = dir.file("out.map");
  std::vector<uint8_t> image(0x20, 0xEE);
  uint32_t highest = 0;
  {
    MAP m;
    // The mapping lives in an inner scope so that the report is closed before it is read back
    // below.
    ASSERT_TRUE(m.open_map_stream(report));
    PGMIO_FLASH_BLOCK_LIST list;
    std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8};
    // The offset of 16 bits moves the start from 0x10 to 0x12 and leaves 8 - 2 = 6 bytes to write.
    // They are taken from the front of the data, so 1 to 6 land at 0x12 to 0x17 and the values 7
    // and 8 are not written.
    list.push_back(std::make_unique<PGMIO_FLASH_BLOCK>(0x10, data, 64, 64, "Page_0", 0, 16));
    EXPECT_FALSE(m.compose(list, highest, image, true));
  }
  std::vector<uint8_t> expected(0x20, 0xEE);
  for (int i = 0; i < 6; ++i) expected[0x12 + i] = static_cast<uint8_t>(i + 1);
  EXPECT_EQ(image, expected);
  // The highest address is that of the last byte written, not one past it.
  EXPECT_EQ(highest, 0x17u);
  EXPECT_EQ(read_text(report),
            "Page_0\t\t0x00000012\t\t0x00000017\r\n\r\n\r\n\r\n"
            "NOTE:All the addresses in this file are Byte addresses");
}

TEST(PgmioFlashMapping, ComposeSkipsBlocksThatDoNotFitAndGoesOn) {
  MAP m;
  std::vector<uint8_t> image(0x10, 0x00);
  PGMIO_FLASH_BLOCK_LIST list;
  list.push_back(block(0x0C, 40, "too long", 0x11));          // 0x0C..0x10: one byte too far
  list.push_back(block(0xFFFFFFFF, 16, "past the end", 0x22));  // no wrap in 32 bits
  // An offset of 4 bits does not fall on a byte boundary, which is the one condition in this list
  // that raises an internal error.
  list.push_back(std::make_unique<PGMIO_FLASH_BLOCK>(0, std::vector<uint8_t>{0x44}, 8, 8, "odd",
                                                     0, 4));
  list.push_back(block(0x04, 16, "fits", 0x33));
  // The offset equals the size, so no bytes remain and image[0] stays zero.
  list.push_back(std::make_unique<PGMIO_FLASH_BLOCK>(0, std::vector<uint8_t>{0x55}, 8, 8,
                                                     "all offset", 0, 8));
  uint32_t highest = 2;
  MSG_CAPTURE capture;
  // True means that at least one block was skipped. The block at 0x04 is still composed after the
  // failures before it, so the result alone does not say the image is untouched.
  EXPECT_TRUE(m.compose(list, highest, image, false));
  std::vector<uint8_t> expected(0x10, 0x00);
  expected[4] = expected[5] = 0x33;
  EXPECT_EQ(image, expected);
  // Raised from 2 to 5, the last byte of the one block that was written. Skipped blocks do not
  // count.
  EXPECT_EQ(highest, 5u);
  EXPECT_EQ(capture.internal_errors, std::vector<std::string>{"(offset % 8) == 0"});
  // A highest address above the composed blocks stays.
  highest = 0x0F;
  EXPECT_FALSE(m.compose(PGMIO_FLASH_BLOCK_LIST{}, highest, image, false));
  EXPECT_EQ(highest, 0x0Fu);
}

TEST(PgmioFlashMapping, BasePagePlacementRule) {
  using P = PGMIO_PAGE_PLACEMENT;
  struct PAGE {
    uint32_t bits;
    // The address the block has before the rule runs, which shows afterwards whether a page was
    // reached.
    uint32_t built_address;
    P placement;
  };
  struct CASE {
    const char* what;
    std::vector<PAGE> pages;
    int result;
    std::vector<uint32_t> addresses;
  };
  // 100 bits take 13 bytes, 0 to 12, and the next page starts at the even address 14. 800 bits
  // fill 0 to 99 exactly, so an end of 99 fits and 98 does not. A given end reserves the whole
  // range: with end 2 the next page goes to 3, rounded up to 4, though the page is one byte long.
  // Two bytes at 0xFFFFFFFE use up the 32-bit space, so the page after them cannot be placed.
  const CASE cases[] = {
      {"two sequential pages", {{100, 0, {}}, {24, 0, {}}}, 0, {0, 14}},
      {"start and end that fit", {{800, 0, {P::START_AND_END, 0, 99}}, {8, 0, {}}}, 0, {0, 100}},
      {"start and end one byte short", {{800, 0, {P::START_AND_END, 0, 98}}, {8, 0, {}}}, 1, {0, 0}},
      {"end before start", {{8, 0x10, {P::START_AND_END, 0x10, 0x0F}}}, 1, {0x10}},
      {"start given, then sequential",
       {{0x800, 0x100, {P::START, 0x100, 0}}, {8, 0, {}}},
       0,
       {0x100, 0x200}},
      {"odd end rounds up", {{8, 0, {P::START_AND_END, 0, 2}}, {8, 0, {}}}, 0, {0, 4}},
      {"past the 32-bit space",
       {{16, 0xFFFFFFFE, {P::START, 0xFFFFFFFE, 0}}, {8, 0, {}}},
       1,
       {0xFFFFFFFE, 0}},
  };
  for (const CASE& c : cases) {
    MAP m;
    std::vector<P> placements;
    for (const PAGE& page : c.pages) {
      m.add_page(MAP::PGMIO_MAIN_BLOCK,
                 std::make_unique<PGMIO_FLASH_BLOCK>(page.built_address, nullptr, page.bits,
                                                     page.bits, "Page"));
      // Placements are matched to main blocks by index, so both are filled in the same loop.
      placements.push_back(page.placement);
    }
    // Returns 0 when all pages are placed and 1 when one does not fit. After a failure, later
    // pages keep the address they were built with.
    EXPECT_EQ(m.place_pages_by_rule(placements), c.result) << c.what;
    std::vector<uint32_t> addresses;
    for (size_t i = 0; i < c.pages.size(); ++i)
      addresses.push_back(m.get_page_address(MAP::PGMIO_MAIN_BLOCK, i));
    EXPECT_EQ(addresses, c.addresses) << c.what;
  }
}
