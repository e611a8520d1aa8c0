// The update writer: an update page appended to an old Programmer Object
// File, written as the new file and its difference file; an update that
// names an old page at another address is refused and writes nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bitstream/convert_fixture.h"
#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/conversion/pgmio_asc_mapping.h"
#include "confkit/conversion/pgmio_ccf.h"
#include "confkit/conversion/pgmio_linden_mapping.h"
#include "confkit/objfiles/pgmio_cfg_pof.h"
#include "confkit/objfiles/pgmio_pof.h"
#include "confkit/platform/notices.h"
#include "conversion/mapping_test_support.h"
#include "test_support.h"

using namespace mapping_test;

namespace {

constexpr uint32_t kO = 0x10000;  // option bits of CDC
constexpr uint32_t kT = 0x7FFFF;  // top address of CDC

// The device image of a one-page Programmer Object File, laid out by the
// device's own mapping, written to path.
template <class MAPPING>
bool write_old_pof(const std::string& eprom, const std::string& path, uint8_t flag_b, uint32_t bits,
                   const std::string& bottom_boot_hex = "") {
  Conversion conv(eprom, 1);
  conv.request.flag_byte_b = flag_b;
  if (!bottom_boot_hex.empty())
    conv.request.bottom_boot_files.push_back(HEX_FILE(FIO_PATH(bottom_boot_hex), false));
  conv.request.output_file = FIO_PATH(path);
  auto m = mapping_for<MAPPING>(eprom);
  m->add_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK, page(bits, 0x11, 0, "Page_0"));
  PGMIO_BITFIELD_LIST out;
  if (!m->map(out, conv.request) || out.size() != 1) return false;
  PGMIO_POFIO writer(device(eprom), "pof");
  return writer.write(path, out[0].get(), eprom, nullptr, nullptr);
}

std::unique_ptr<PGMIO_BITFIELD> read_pof(const std::string& eprom, const std::string& path) {
  PGMIO_POFIO reader(device(eprom), "pof");
  std::unique_ptr<PGMIO_BITFIELD> image;
  EXPECT_TRUE(reader.read(path, &image, nullptr)) << path;
  return image;
}

std::vector<uint8_t> bytes_at(const PGMIO_BITFIELD& image, uint32_t address, uint32_t n) {
  const uint8_t* b = image.get_base_address() + address;
  return std::vector<uint8_t>(b, b + n);
}

// A conversion that appends an update page of the given bits to the old
// file: page 0 holds the old file, page 1 the update (record 1).
struct Update {
  PGMIO_FILE_OPTIONS options;
  PGMIO_CCF ccf;
  PGMIO_PAGE_RECORDS records = PGMIO_PAGE_RECORDS(2);
  std::vector<uint8_t> page_bytes;
  Update(const std::string& eprom, const std::string& old_pof, const std::string& new_pof, uint32_t bits)
      : ccf(FIO_PATH(new_pof), eprom, &options, 1, 2) {
    EXPECT_TRUE(ccf.add_sof_file(FIO_PATH(old_pof), 0, 0, 0));
    ccf.set_page_number(0, 0);
    ccf.set_page_number(1, 1);
    auto vector = std::make_unique<PGMIO_BIT_VECTOR>(bits, false);
    page_bytes = counting(PGMIO_FLASH_BLOCK::byte_count(bits), 0x80);
    std::copy(page_bytes.begin(), page_bytes.end(), vector->get_base_address());
    records[1].resize(1);
    records[1][0].push_back(std::move(vector));
  }
};

}  // namespace

TEST(UpdateWriter, RemoteUpdateAppendWritesTheNewFileAndItsDifference) {
  ScratchDir dir;
  const std::string old_pof = dir.file("old.pof");
  ASSERT_TRUE(write_old_pof<PGMIO_LINDEN_MAPPING>("CDC", old_pof, PGMIO_MAPPING_SOURCE::FLAG_B_BASE_REMOTE, 1000));
  Update u("CDC", old_pof, dir.file("new.pof"), 408);
  u.ccf.set_apnd_remote_update(true);
  u.ccf.set_diff_path(FIO_PATH(dir.file("diff.pof")));
  std::vector<std::string> report;
  MSG_CAPTURE capture;
  ASSERT_TRUE(append_update_files(u.records, u.ccf, &report)) << testing::PrintToString(capture.identifiers());
  EXPECT_TRUE(capture.internal_errors.empty()) << testing::PrintToString(capture.internal_errors);

  const auto old_image = read_pof("CDC", old_pof);
  const auto new_image = read_pof("CDC", dir.file("new.pof"));
  const auto diff = read_pof("CDC", dir.file("diff.pof"));
  ASSERT_TRUE(old_image && new_image && diff);
  // The old page stays where it was (126 bytes from 0x10040); the update
  // page follows it.
  EXPECT_EQ(bytes_at(*new_image, 0x10040, 126), bytes_at(*old_image, 0x10040, 126));
  EXPECT_EQ(bytes_at(*new_image, 0x100BE, 51), u.page_bytes);
  EXPECT_EQ(new_image->get_base_address()[kO + 11], 0xFC);  // pages 0 and 1 used
  EXPECT_TRUE(new_image->is_remote_update());
  // The difference holds the update page and the option bits, nothing else.
  std::vector<uint8_t> expected(kT + 1, 0xFF);
  for (uint32_t k = 0; k < 64; ++k) expected[kO + k] = new_image->get_base_address()[kO + k];
  for (uint32_t k = 0; k < 51; ++k) expected[0x100BE + k] = u.page_bytes[k];
  EXPECT_EQ(bytes_at(*diff, 0, kT + 1), expected);
  EXPECT_TRUE(diff->is_upd_page_data_only());
  ASSERT_EQ(report.size(), 2u);
  EXPECT_NE(report[0].find(FIO_PATH(dir.file("new.pof")).get_full_path()), std::string::npos);
  EXPECT_EQ(report[1], "Update difference file ; " + FIO_PATH(dir.file("diff.pof")).get_full_path());
}

// The old file's bottom-boot data (below the option bits) stay in the new file.
TEST(UpdateWriter, OldBottomBootDataStay) {
  ScratchDir dir;
  write_text(dir.file("boot.hex"), hex_text({{0, counting(0x100, 3)}}));
  const std::string old_pof = dir.file("old.pof");
  ASSERT_TRUE(write_old_pof<PGMIO_LINDEN_MAPPING>("CDC", old_pof, PGMIO_MAPPING_SOURCE::FLAG_B_BASE_REMOTE, 1000,
                                                  dir.file("boot.hex")));
  Update u("CDC", old_pof, dir.file("new.pof"), 408);
  u.ccf.set_apnd_remote_update(true);
  MSG_CAPTURE capture;
  ASSERT_TRUE(append_update_files(u.records, u.ccf)) << testing::PrintToString(capture.identifiers());
  EXPECT_TRUE(capture.internal_errors.empty()) << testing::PrintToString(capture.internal_errors);
  EXPECT_TRUE(u.options.get_rmt_upt_options()->m_old_bottom_boot);
  const auto new_image = read_pof("CDC", dir.file("new.pof"));
  ASSERT_TRUE(new_image);
  EXPECT_EQ(bytes_at(*new_image, 0, 0x100), counting(0x100, 3));
  EXPECT_EQ(bytes_at(*new_image, 0x100BE, 51), u.page_bytes);
}

// A local update fills its flash region with the bitstream at the region's
// end; its difference file holds that region alone, without option bits.
TEST(UpdateWriter, LocalUpdateAppendWritesTheRegionAsItsDifference) {
  ScratchDir dir;
  const std::string old_pof = dir.file("old.pof");
  ASSERT_TRUE(write_old_pof<PGMIO_LINDEN_MAPPING>("CDC", old_pof, PGMIO_MAPPING_SOURCE::FLAG_B_BASE_LOCAL, 1000));
  Update u("CDC", old_pof, dir.file("new.pof"), 408);
  u.ccf.set_apnd_local_update(true);
  u.ccf.set_diff_path(FIO_PATH(dir.file("diff.hex")));
  MSG_CAPTURE capture;
  ASSERT_TRUE(append_update_files(u.records, u.ccf)) << testing::PrintToString(capture.identifiers());
  EXPECT_TRUE(capture.internal_errors.empty()) << testing::PrintToString(capture.internal_errors);
  const auto new_image = read_pof("CDC", dir.file("new.pof"));
  ASSERT_TRUE(new_image);
  EXPECT_TRUE(new_image->is_local_update());
  // Page 1's table entry gives its region.
  uint32_t word = 0, units = 0;
  for (uint32_t k = 0; k < 48; ++k) {
    const uint64_t b = uint64_t{kO} * 8 + 128 + 48 + k;
    const uint32_t bit = (new_image->get_base_address()[b / 8] >> (b % 8)) & 1u;
    if (k < 23)
      word |= bit << k;
    else
      units |= bit << (k - 23);
  }
  const uint32_t start = word * 2;
  const uint32_t n = (units * 4 + 7) / 8;
  // The region begins at the first 64-kilobyte flash block after page 0.
  EXPECT_EQ(start, 0x20000u);
  ASSERT_GE(n, 51u);
  ASSERT_LE(uint64_t{start} + n, kT + 1u);
  EXPECT_EQ(bytes_at(*new_image, start + n - 51, 51), u.page_bytes);
  std::string out, err;
  char fill[64];
  std::snprintf(fill, sizeof fill, " -fill 0xFF 0 0x%X", kT + 1);
  ASSERT_EQ(run_command("srec_cat '" + dir.file("diff.hex") + "' -intel" + fill + " -o '" + dir.file("diff.bin") +
                            "' -binary",
                        out, err),
            0)
      << err;
  std::vector<uint8_t> expected(kT + 1, 0xFF);
  for (uint32_t k = 0; k < n; ++k) expected[start + k] = new_image->get_base_address()[start + k];
  EXPECT_EQ(read_bytes(dir.file("diff.bin")), expected);
}

TEST(UpdateWriter, UpdateAtAnotherAddressThanThePageItReplacesWritesNothing) {
  struct CASE {
    const char* eprom;
    uint8_t old_flag_b;
    uint32_t old_start;
    bool linden;
  };
  for (const CASE& c : {CASE{"CDC", PGMIO_MAPPING_SOURCE::FLAG_B_BASE_REMOTE, 0x10040, true},
                        CASE{"CDS16", 0, 0, false}}) {
    SCOPED_TRACE(c.eprom);
    ScratchDir dir;
    const std::string old_pof = dir.file("old.pof");
    ASSERT_TRUE(c.linden ? write_old_pof<PGMIO_LINDEN_MAPPING>(c.eprom, old_pof, c.old_flag_b, 1000)
                         : write_old_pof<PGMIO_ASC_MAPPING>(c.eprom, old_pof, c.old_flag_b, 1000));
    Update u(c.eprom, old_pof, dir.file("new.pof"), 408);
    u.ccf.set_apnd_remote_update(c.linden);
    u.ccf.set_diff_path(FIO_PATH(dir.file("diff.pof")));
    // Page 1 replaces page 0, but starts at 0x20000.
    u.ccf.clr_page_number(1, 1);
    u.ccf.set_page_number(0, 1);
    u.ccf.set_start_address(0x20000, 1);
    MSG_CAPTURE capture;
    EXPECT_FALSE(append_update_files(u.records, u.ccf));
    EXPECT_EQ(capture.identifiers(), std::vector<std::string>{"OPGMIO_INVALID_START_ADDR_SPECIFIED"});
    if (capture.messages.size() == 1) {
      EXPECT_EQ(capture.messages[0].text,
                "Page start address 131072 do not match original page start address " + std::to_string(c.old_start));
    }
    EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{"old.pof"});
  }
}

TEST(UpdateWriter, RefusedDifferenceFileLeavesNoNewFile) {
  ScratchDir dir;
  const std::string old_pof = dir.file("old.pof");
  ASSERT_TRUE(write_old_pof<PGMIO_LINDEN_MAPPING>("CDC", old_pof, PGMIO_MAPPING_SOURCE::FLAG_B_BASE_REMOTE, 1000));
  Update u("CDC", old_pof, dir.file("new.pof"), 408);
  u.ccf.set_apnd_remote_update(true);
  u.ccf.set_diff_path(FIO_PATH(dir.file("diff.rbf")));
  MSG_CAPTURE capture;
  EXPECT_FALSE(append_update_files(u.records, u.ccf));
  EXPECT_TRUE(capture.has("OPGMIO_OUTPUT_FILE_FORMAT_NOT_SUPPORTED"));
  EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{"old.pof"});
}

// Off the enhanced configuration devices the old file's layout comes from
// the mapping it carries: its pages keep their bytes and the update page is
// laid after them.
TEST(UpdateWriter, SerialDeviceAppendKeepsTheOldLayout) {
  ScratchDir dir;
  const std::string old_pof = dir.file("old.pof");
  ASSERT_TRUE(write_old_pof<PGMIO_ASC_MAPPING>("CDS16", old_pof, 0, 1000));
  Update u("CDS16", old_pof, dir.file("new.pof"), 408);
  MSG_CAPTURE capture;
  ASSERT_TRUE(append_update_files(u.records, u.ccf)) << testing::PrintToString(capture.identifiers());
  EXPECT_TRUE(capture.internal_errors.empty()) << testing::PrintToString(capture.internal_errors);
  const auto old_image = read_pof("CDS16", old_pof);
  const auto new_image = read_pof("CDS16", dir.file("new.pof"));
  ASSERT_TRUE(old_image && new_image);
  EXPECT_EQ(bytes_at(*new_image, 0, 125), bytes_at(*old_image, 0, 125));
  EXPECT_EQ(bytes_at(*new_image, 0x7E, 51), u.page_bytes);
  const PGMIO_FLASH_MAPPING* layout = new_image->get_flash_mapping();
  ASSERT_NE(layout, nullptr);
  ASSERT_EQ(layout->get_n_pages(PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK), 2u);
  EXPECT_EQ(layout->get_page_address(PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK, 1), 0x7Eu);
}

// The old file's layout comes from the file: a page it places past the end
// of its own image is a damaged file, refused before anything is read from
// past the image.
TEST(UpdateWriter, OldLayoutPastTheImageIsRefused) {
  ScratchDir dir;
  PGMIO_BITFIELD image("Programmer", pcf_of("CDS16")->get_device_bit_count(), true);
  image.set_sec_bitfield(std::make_unique<PGMIO_SEC_BITFIELD>(0, false));
  auto layout = std::make_unique<PGMIO_FLASH_MAPPING>();
  layout->add_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK,
                   std::make_unique<PGMIO_FLASH_BLOCK>(image.get_byte_size() - 0x10, nullptr, 1000, 1000, "Page_0"));
  image.set_flash_mapping(std::move(layout));
  const std::string old_pof = dir.file("old.pof");
  PGMIO_POFIO writer(device("CDS16"), "pof");
  ASSERT_TRUE(writer.write(old_pof, &image, "CDS16", nullptr, nullptr));
  Update u("CDS16", old_pof, dir.file("new.pof"), 408);
  MSG_CAPTURE capture;
  EXPECT_FALSE(append_update_files(u.records, u.ccf));
  EXPECT_EQ(capture.identifiers(), std::vector<std::string>{"OPGMIO_CANNT_GENERATE_DIFF_FILE"});
  EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{"old.pof"});
}

TEST(UpdateWriter, TakesExactlyTwoPages) {
  PGMIO_FILE_OPTIONS options;
  PGMIO_CCF ccf(FIO_PATH("new.pof"), "CDC", &options, 1, 3);
  PGMIO_PAGE_RECORDS records(3);
  MSG_CAPTURE capture;
  EXPECT_FALSE(append_update_files(records, ccf));
  EXPECT_EQ(capture.internal_errors, std::vector<std::string>{"n_pages == 2"});
}

// The whole conversion: the old file in page 0, a design with remote update
// in page 1, checked and converted; the difference file as Intel HEX.
TEST(UpdateWriter, ConvertedRemoteUpdateAppendGivesTheDesignsPageAndItsDifference) {
  ScratchDir dir;
  const std::string old_pof = dir.file("old.pof");
  ASSERT_TRUE(write_old_pof<PGMIO_LINDEN_MAPPING>("CDC", old_pof, PGMIO_MAPPING_SOURCE::FLAG_B_BASE_REMOTE, 1000));
  const std::string sof = convert_test::write_design(dir, "HY215F484", 7, "update.sof");
  ASSERT_FALSE(sof.empty());
  PGMIO_FILE_OPTIONS options;
  PGMIO_CCF ccf(FIO_PATH(dir.file("new.pof")), "CDC", &options, 1, 2);
  ccf.set_apnd_remote_update(true);
  ASSERT_TRUE(ccf.add_sof_file(FIO_PATH(old_pof), 0, 0, 0));
  ASSERT_TRUE(ccf.add_sof_file(FIO_PATH(sof), 0, 0, 1));
  ccf.get_sof_file(0, 0, 1)->get_bitfield()->set_remote_update(true);
  ccf.set_page_number(0, 0);
  ccf.set_page_number(1, 1);
  ccf.set_diff_path(FIO_PATH(dir.file("diff.hex")));
  MSG_CAPTURE capture;
  ASSERT_EQ(ccf.precheck_list(), PGMIO_SRAM_SUCCESS) << testing::PrintToString(capture.identifiers());
  std::vector<std::string> report;
  ASSERT_TRUE(PGMIO_F2P::convert_sram_files(ccf, &report)) << testing::PrintToString(capture.identifiers());
  EXPECT_TRUE(capture.internal_errors.empty()) << testing::PrintToString(capture.internal_errors);
  EXPECT_EQ(report.size(), 2u);

  const auto new_image = read_pof("CDC", dir.file("new.pof"));
  ASSERT_TRUE(new_image);
  uint64_t bits = 0;
  const auto sent = convert_test::sent_bits(convert_test::line_bitstream(ccf, 0, 1), bits);
  ASSERT_GT(bits, 0u);
  // The design's bits follow the old page; the rest of the last byte is 1.
  constexpr uint32_t kAt = 0x100BE;
  const uint8_t* image = new_image->get_base_address();
  for (uint64_t k = 0; k < (bits + 7) / 8 * 8; ++k) {
    const bool want = k < bits ? ((sent[k / 8] >> (k % 8)) & 1u) != 0 : true;
    const uint64_t b = uint64_t{kAt} * 8 + k;
    if ((((image[b / 8] >> (b % 8)) & 1u) != 0) != want) {
      ADD_FAILURE() << "bit " << k << " of the update page";
      break;
    }
  }
  // srec_cat gives back the option bits and the update page, nothing else.
  std::string out, err;
  char fill[64];
  std::snprintf(fill, sizeof fill, " -fill 0xFF 0 0x%X", kT + 1);
  ASSERT_EQ(run_command("srec_info '" + dir.file("diff.hex") + "' -intel", out, err), 0) << err;
  ASSERT_EQ(run_command("srec_cat '" + dir.file("diff.hex") + "' -intel" + fill + " -o '" + dir.file("diff.bin") +
                            "' -binary",
                        out, err),
            0)
      << err;
  std::vector<uint8_t> expected(kT + 1, 0xFF);
  const uint32_t n = static_cast<uint32_t>((bits + 7) / 8);
  for (uint32_t k = 0; k < 64; ++k) expected[kO + k] = image[kO + k];
  for (uint32_t k = 0; k < n; ++k) expected[kAt + k] = image[kAt + k];
  EXPECT_EQ(read_bytes(dir.file("diff.bin")), expected);
}
