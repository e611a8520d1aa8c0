/*
 * Tests the in-memory device record, the entry that wraps a list of such records, and the object
 * that sizes a programming buffer from that list. Setters copy what they are given and refuse
 * null, keeping the old value. Failed lookups report an internal error and return a fallback:
 * null, zero or the first record, depending on the lookup. The tests therefore capture messages
 * and check text and result together. The flash address tests work on a common two-record fixture
 * whose block addresses are counted in 16-bit words.
 */
#include "confkit/devices/pgmio_pcf_info.h"

#include <gtest/gtest.h>

#include "confkit/platform/notices.h"

namespace {

// Both records share their geometry and differ in m_siid, so a lookup result can be told apart by
// that field alone. The list is local to this function, so the setter has to copy it for the
// returned record to stay valid.
PGMIO_PCF_FILE_INFO linden_record() {
  PGMIO_PCF_FILE_INFO info;
  PGMIO_LINDEN_CONSTANTS first;
  first.m_siid = 0x11;
  first.m_option_bits_addr = 0x2000;
  first.m_top_address = 0x3FFFFF;
  first.m_block_address = {0x0000, 0x0800, 0x1000, 0x8000};
  first.m_n_blocks = 4;
  PGMIO_LINDEN_CONSTANTS second = first;
  second.m_siid = 0x22;
  std::vector<PGMIO_LINDEN_CONSTANTS> list{first, second};
  info.set_linden_constants(&list);
  return info;
}

TEST(PcfFileInfoTest, FreshRecordsCarryTheNewObjectIdentityAndDefaults) {
  PGMIO_PCF_FILE_INFO info;
  EXPECT_EQ(info.m_pdb_object_id, 0x80000000u);
  EXPECT_TRUE(info.get_enable_f2p());
  EXPECT_FALSE(info.is_1532_compliant());
  EXPECT_FALSE(info.compression_supported());
  EXPECT_TRUE(PGMIO_DEVICE_CONSTANTS().m_programmable);
  EXPECT_FALSE(PGMIO_DEVICE_CONSTANTS(1, 2, true).m_programmable);
  const PGMIO_PCF_OPTIONS d;
  EXPECT_EQ(d.m_n_default_data_bits, 1);
  EXPECT_EQ(d.m_mask, 0xFF);
  EXPECT_EQ(d.m_position, 0xFFFF);
  EXPECT_TRUE(d.m_default_data.empty());
  // Without default bytes the option gets a single zero byte and one default bit. With bytes, as
  // in the next case, the default bit count is the option's own size, 12, which takes two bytes.
  const PGMIO_PCF_OPTIONS a(static_cast<PGMIO_PCF_OPTIONS_ENUM>(3), 16, 8, true, 0x0F, 2);
  EXPECT_EQ(a.m_default_data, std::vector<uint8_t>{0});
  EXPECT_EQ(a.m_n_default_data_bits, 1);
  const PGMIO_PCF_OPTIONS b(static_cast<PGMIO_PCF_OPTIONS_ENUM>(3), 16, 12, false, {0xAB, 0x0C},
                            0x0F, 2);
  EXPECT_EQ(b.m_n_default_data_bits, 12);
  EXPECT_EQ(b.m_default_data, (std::vector<uint8_t>{0xAB, 0x0C}));
  // The order of the names matters and not just their presence, since control files store
  // parameter values by position.
  EXPECT_EQ(PGMIO_PCF_PARAMETERS::parameter_names().front(), "vcc");
  EXPECT_EQ(PGMIO_PCF_PARAMETERS::parameter_names().back(), "bulk_erase_abort_on_fail");
}

TEST(PcfFileInfoTest, SettersRefuseNullAndCopy) {
  MSG_CAPTURE capture;
  PGMIO_PCF_FILE_INFO info;
  PGMIO_JTAG_CONSTANTS jtag;
  jtag.m_jtag_user_code_bytes = 4;
  info.set_jtag_constants(&jtag);
  jtag.m_jtag_user_code_bytes = 1;  // the record keeps its own copy
  EXPECT_EQ(info.get_jtag_constants().m_jtag_user_code_bytes, 4u);
  // Each refused call reports its failed condition and leaves the record as it was, so the user
  // code size stays 4. An empty location list counts as invalid too.
  info.set_jtag_constants(nullptr);
  info.set_f2p_constants(nullptr);
  info.set_asc_info(nullptr);
  info.set_eram_locations({}, 0);
  EXPECT_EQ(info.get_jtag_constants().m_jtag_user_code_bytes, 4u);
  EXPECT_EQ(capture.internal_errors,
            (std::vector<std::string>{"jtag_constants != NULL", "f2p_constants != NULL",
                                      "asc_info != NULL", "m_n_eram_locations > 0"}));
  PGMIO_F2P_CONSTANTS f2p;
  f2p.set_default_cfg_dev("CDS16");
  // The limit is below 15, so 14 characters are the longest name accepted and the earlier name
  // survives the refusal.
  f2p.set_default_cfg_dev("ABCDEFGHIJKLMNO");  // 15 characters: refused
  EXPECT_EQ(f2p.get_default_cfg_dev(), "CDS16");
  EXPECT_EQ(capture.internal_errors.back(), "gen_strlen(cfg) < 15");
}

TEST(PcfFileInfoTest, BitCountOptionRegisterAndDataPosition) {
  MSG_CAPTURE capture;
  PGMIO_PCF_FILE_INFO info;
  // Without data fields the count is 0 and no error is reported, which the empty capture further
  // down confirms.
  EXPECT_EQ(info.get_device_bit_count(), 0u);
  PGMIO_PCF_FIELD field;
  field.m_n_rows = 0x0012;
  field.m_n_cols = 0x3456;
  info.m_data_fields.push_back(field);
  // Rows form the upper 16 bits and columns the lower 16 of one number: 0x0012 and 0x3456 give
  // 0x00123456. The two are not multiplied.
  EXPECT_EQ(info.get_device_bit_count(), 0x00123456u);

  EXPECT_EQ(info.get_size_of_option_register(), 0u);
  info.set_options_list({PGMIO_PCF_OPTIONS(static_cast<PGMIO_PCF_OPTIONS_ENUM>(1), 0, 12, false, 0xFF, 0),
                         PGMIO_PCF_OPTIONS(static_cast<PGMIO_PCF_OPTIONS_ENUM>(2), 0, 4, false, 0xFF, 0)});
  EXPECT_EQ(info.get_size_of_option_register(), 16u);
  EXPECT_TRUE(capture.internal_errors.empty());
  // Setting the list replaces the former one, so the sum is 12 and not 28. A sum that does not
  // fill whole bytes is reported, but the value is still returned.
  info.set_options_list({PGMIO_PCF_OPTIONS(static_cast<PGMIO_PCF_OPTIONS_ENUM>(1), 0, 12, false, 0xFF, 0)});
  EXPECT_EQ(info.get_size_of_option_register(), 12u);
  EXPECT_EQ(capture.internal_errors.back(), "(size_of_option_register % 8) == 0");

  // Before a table is set, -100 stands for no position, and the same value later marks indices
  // outside the table.
  for (int r = 0; r < 4; ++r) EXPECT_EQ(info.get_data_position(r, r + 1), -100);
  info.set_data_position_table(3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_EQ(info.get_data_position(1, 1), 1);
  // Row and column count from 1 and the table is stored row by row: (2 - 1) * 3 + 3 = 6, so the
  // sixth value is returned.
  EXPECT_EQ(info.get_data_position(2, 3), 6);
  EXPECT_EQ(info.get_data_position(3, 3), 9);
  EXPECT_EQ(info.get_data_position(4, 1), -100);  // outside the table
}

TEST(PcfFileInfoTest, GiaMaskIsFirstEntryWithLargerIndex) {
  MSG_CAPTURE capture;
  PGMIO_PCF_FILE_INFO info;
  PGMIO_DEVICE_CONSTANTS dc;
  // The first entry whose index is greater than the argument wins, so the list has to be in
  // ascending order. 10 is not below 10 and moves on to the entry for 20; 20 finds none and gives
  // 0 with an error.
  dc.m_gia_mask_list = {{{}, 10, 0xA}, {{}, 20, 0xB}};
  info.set_device_constants(&dc);
  EXPECT_EQ(info.get_gia_mask(0), 0xAu);
  EXPECT_EQ(info.get_gia_mask(10), 0xBu);
  EXPECT_EQ(info.get_gia_mask(20), 0u);
  EXPECT_EQ(capture.internal_errors, std::vector<std::string>{"invalid gia mask"});
}

TEST(PcfFileInfoTest, LindenLookupsAndFlashBoundaries) {
  MSG_CAPTURE capture;
  const PGMIO_PCF_FILE_INFO info = linden_record();
  // 0xFFFF asks for the first record without naming an ID and is not reported, unlike an ID that
  // is not in the list.
  EXPECT_EQ(info.get_linden_constants(0xFFFF)->m_siid, 0x11);
  EXPECT_EQ(info.get_linden_constants(0x22)->m_siid, 0x22);
  // An unknown silicon ID is reported and the first record serves.
  ASSERT_NE(info.get_linden_constants(0x33), nullptr);
  EXPECT_EQ(info.get_linden_constants(0x33), &info.get_linden_constants_list().front());
  EXPECT_EQ(capture.internal_errors,
            (std::vector<std::string>{"Invalid Silicon ID", "Invalid Silicon ID"}));
  // Block addresses are 16-bit word addresses: doubled into bytes.
  EXPECT_EQ(info.get_next_physical_flash_block(0), 0x1000u);
  // The doubled block starts are 0, 0x1000, 0x2000 and 0x10000, and the answer is the first one
  // greater than the address. From the last block there is none, so the address plus one is
  // returned.
  EXPECT_EQ(info.get_next_physical_flash_block(0x1000), 0x2000u);
  EXPECT_EQ(info.get_next_physical_flash_block(0x10000), 0x10001u);
  // The first argument selects the rule. With 34, 0x0800 is a stored block address as it stands,
  // without doubling. With 23, 0x4000 passes though it is not in the list, and with 7 even address
  // 0 is no boundary.
  EXPECT_TRUE(info.check_for_flash_boundry(34, 0x0800));
  EXPECT_FALSE(info.check_for_flash_boundry(34, 0x0801));
  EXPECT_TRUE(info.check_for_flash_boundry(23, 0x4000));
  EXPECT_FALSE(info.check_for_flash_boundry(23, 0x4001));
  EXPECT_FALSE(info.check_for_flash_boundry(7, 0));
}

// Silicon-ID lookups never leave the caller a null: an unknown ID gives the
// first record, an empty list an empty record, both with the internal error.
TEST(PcfFileInfoTest, SiliconIdLookupsFallBackToTheFirstRecord) {
  PGMIO_PCF_FILE_INFO info;
  PGMIO_CFI_CONSTANTS a, b;
  // Each record has two ID bytes, and a match on either one is enough: both 0x01 and 0x7E find the
  // second record.
  a.m_siid = {0x89, 0x18};
  a.m_device_name = "first";
  b.m_siid = {0x01, 0x7E};
  b.m_device_name = "second";
  const std::vector<PGMIO_CFI_CONSTANTS> cfi{a, b};
  info.set_cfi_constants(&cfi);
  struct Case {
    uint32_t siid;
    const char* name;
    bool reported;
  };
  const Case cases[] = {
      {0xFFFF, "first", false}, {0x89, "first", false}, {0x7E, "second", false},
      {0x01, "second", false},  {0x55, "first", true},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps the message count from adding up over the table.
    MSG_CAPTURE capture;
    const PGMIO_CFI_CONSTANTS* found = info.get_cfi_constants(c.siid);
    ASSERT_NE(found, nullptr) << c.siid;
    EXPECT_EQ(found->m_device_name, c.name) << c.siid;
    EXPECT_EQ(capture.internal_errors.size(), c.reported ? 1u : 0u) << c.siid;
  }
  MSG_CAPTURE capture;
  const PGMIO_PCF_FILE_INFO empty;
  // On an empty list even 0xFFFF is reported, since there is no first record to give. Two IDs
  // through two lookups make the four messages.
  for (uint16_t siid : {uint16_t{0xFFFF}, uint16_t{0x11}}) {
    const PGMIO_LINDEN_CONSTANTS* linden = empty.get_linden_constants(siid);
    ASSERT_NE(linden, nullptr);
    EXPECT_TRUE(linden->m_block_address.empty());
    const PGMIO_CFI_CONSTANTS* flash = empty.get_cfi_constants(siid);
    ASSERT_NE(flash, nullptr);
    EXPECT_TRUE(flash->m_device_name.empty());
  }
  EXPECT_EQ(capture.internal_errors, std::vector<std::string>(4, "Invalid Silicon ID"));
}

TEST(PcfFileInfoTest, LocalUpdatePageOneTopAddress) {
  // In the first case 0x3FFFFF - 0x100000 + 1 is 3145728, and the integer division and
  // multiplication by 10 drop the last digit to give 3145720. A last argument of 0xFFFFFFFF means
  // that no address is given, so the block table supplies the offset instead.
  const PGMIO_PCF_FILE_INFO info = linden_record();
  // T = 0x3FFFFF, O = 0x2000; results rounded down to a multiple of 10 bytes.
  EXPECT_EQ(info.get_local_upd_page1_top_addr(true, 0x100000, 0xFFFFFFFF),
            (0x3FFFFFu - 0x100000 + 1) / 10 * 10);
  // Not bottom: the block before the first one past O is 0x1000 words = 0x2000 bytes... the
  // first block past O (0x2000) is 0x8000 words (0x10000 bytes); the one before it is 0x1000
  // words (0x2000 bytes).
  EXPECT_EQ(info.get_local_upd_page1_top_addr(false, 0x100000, 0xFFFFFFFF),
            (0x3FFFFFu - 0x100000 + 1 + 0x2000) / 10 * 10);
  // a < O: (T - s + 1) + a + 1
  EXPECT_EQ(info.get_local_upd_page1_top_addr(false, 0x100, 0x1000),
            (0x3FFFFFu - 0x100 + 1 + 0x1000 + 1) / 10 * 10);
  // a >= O: a - s + 1
  EXPECT_EQ(info.get_local_upd_page1_top_addr(false, 0x100000, 0x200000),
            (0x200000u - 0x100000 + 1) / 10 * 10);
}

TEST(PcfFileInfoTest, DefaultConfigurationDeviceByFamilyAndMode) {
  PGMIO_PCF_FILE_INFO info;
  PGMIO_F2P_CONSTANTS f2p;
  f2p.set_default_cfg_dev("CDS4");
  info.set_f2p_constants(&f2p);
  struct Case {
    uint32_t family, mode;
    const char* expected;
  };
  // Mode 7 selects the record's own default for families 6, 9 and 32, which otherwise get a fixed
  // name. Families 1 and 34 use the record's default in mode 0 as well.
  const Case cases[] = {{1, 0, "CDS4"}, {6, 0, "CDE"},  {9, 0, "CDC"},  {32, 6, "CDC"},
                        {6, 7, "CDS4"}, {9, 7, "CDS4"}, {32, 7, "CDS4"}, {34, 0, "CDS4"}};
  for (const auto& c : cases) {
    std::string out;
    info.get_default_cfg_dev(c.family, c.mode, out);
    EXPECT_EQ(out, c.expected) << c.family << "/" << c.mode;
  }
}

TEST(PcfFileInfoTest, TagListsAndEntry) {
  MSG_CAPTURE capture;
  PGMIO_PCF_FILE_INFO info;
  info.set_ptag_list("sof", {1, 2, 8});
  ASSERT_NE(info.get_ptag_list("sof"), nullptr);
  EXPECT_EQ(*info.get_ptag_list("sof"), (std::vector<uint16_t>{1, 2, 8}));
  // A missing tag and an entry without records behave alike: null is returned and one message is
  // reported, so callers must test the pointer.
  EXPECT_EQ(info.get_ptag_list("jic"), nullptr);
  PGMIO_PCF_ENTRY entry;
  EXPECT_EQ(entry.get_pcf_file_info(), nullptr);
  EXPECT_EQ(capture.internal_errors,
            (std::vector<std::string>{"No tag list Found", "No PCF Info Found"}));
  entry.insert_pcf_file_info({info});
  ASSERT_NE(entry.get_pcf_file_info(), nullptr);
  EXPECT_EQ(entry.get_pcf_file_info()->front(), info);
}

TEST(PcfInfoTest, ExamineBuildsErasedOrZeroedBuffer) {
  PGMIO_PCF_FILE_INFO record;
  record.m_n_jedec_fields = 2;
  // The bit count is the sum of columns times rows over both fields: 4 * 5 + 2 * 3 = 26. The
  // buffer then takes 26 / 8 + 1 = 4 bytes.
  record.m_jedec_list = {{{}, 0, 0, 4, 5, 0, 0}, {{}, 0, 0, 2, 3, 0, 0}};
  PGMIO_PCF_PARAMETERS p;
  p.flags = 0x80;
  record.m_parameters = {p};
  PGMIO_PCF_FILE_INFO_LIST tree{record};
  PGMIO_PCF_INFO info;
  info.set_tree(&tree);
  ASSERT_TRUE(info.examine_control_file());
  EXPECT_EQ(info.get_jed_bits_size(), 26u);
  EXPECT_EQ(info.get_jed_buf(), std::vector<uint8_t>(26 / 8 + 1, 0xFF));
  EXPECT_EQ(info.get_mapped_tree().size(), 1u);
  // The change is seen without another set_tree call, so the object keeps a pointer and the tree
  // must outlive it. With flag 0x80 cleared the fill byte becomes 0x00 instead of 0xFF, and the
  // second run replaces the buffer instead of extending it.
  tree[0].m_parameters[0].flags = 0;
  ASSERT_TRUE(info.examine_control_file());
  EXPECT_EQ(info.get_jed_buf(), std::vector<uint8_t>(4, 0x00));
  const uint8_t data[2] = {1, 2};
  EXPECT_TRUE(info.init_prog_data(data, 2, 2));
  // The same two bytes are refused once the last argument is 3, so a caller has to check the
  // result before using the data.
  EXPECT_FALSE(info.init_prog_data(data, 2, 3));
}

}  // namespace
