// Every device of the shipped catalogue can write and read back each container
// type its control data lists, through its own tag list.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "confkit/conversion/pgmio_flash_mapping.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_data_server.h"
#include "confkit/objfiles/pgmio_pof.h"
#include "confkit/platform/bootpack.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/tunables.h"
#include "confkit/platform/utilkit.h"
#include "test_support.h"

namespace {

// SetUp and TearDown bracket the body with begin_read and end_read, so its control-data lookups
// happen between the two calls. GoogleTest runs TearDown after a failed ASSERT too, so an early
// exit still ends the read.
class CatalogueContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PGM_DEVICE_INDEX::reset();
    gen_set_device_db_fullpath("");
    PGMIO_PCF_DATA_SERVER::begin_read();
  }
  void TearDown() override { PGMIO_PCF_DATA_SERVER::end_read(); }
};

TEST_F(CatalogueContainerTest, EveryDeviceRoundTripsItsContainerTypes) {
  ScratchDir dir;
  // The 32-megabit serial device is looked up only when allowed.
  CFG_SCOPED_VALUE allow("pgm_allow_cds32", "on");
  size_t files = 0;
  for (const auto& device_ptr : PGM_DEVICE_INDEX::get_device_list()) {
    PGM_DEVICE* device = device_ptr.get();
    if (gen_lower(device->get_pcf()) == "none" || device->get_pcf().empty()) continue;
    const auto* list = device->get_pcf_info()->get_pcf_file_info(device->get_pcf());
    ASSERT_NE(list, nullptr) << device->get_name();
    for (const char* ext : {"sof", "pof", "psof", "jic"}) {
      const bool numbat_sof = device->get_user_family_type() == DEV_FAMILY_NUMBAT &&
                              std::string(ext) == "sof" && list->size() > 1;
      if ((*list)[numbat_sof ? 1 : 0].get_ptag_list_map().count(ext) == 0) continue;
      PGMIO_POFIO writer(device, ext);
      if (writer.tag_list().empty()) continue;
      const auto& tags = writer.tag_list();
      auto has_tag = [&](uint16_t t) { return std::find(tags.begin(), tags.end(), t) != tags.end(); };
      if (has_tag(27)) continue;  // secondary-device files need a second device: covered elsewhere
      SCOPED_TRACE(device->get_name() + "." + ext);
      const auto& record = (*list)[writer.control_data_index() < list->size()
                                       ? writer.control_data_index()
                                       : 0];
      PGMIO_BITFIELD bits("Test", record.get_device_bit_count(), false);
      GEN_RAND rand(files + 1);
      for (auto& b : bits.data()) b = static_cast<uint8_t>(rand.get_rand());
      if (record.get_device_bit_count() % 8) {
        bits.data().back() &= static_cast<uint8_t>((1u << (record.get_device_bit_count() % 8)) - 1);
      }
      bits.set_comment("round trip");
      bits.set_security(3);
      bits.set_jtag_user_code(writer.jtag_user_code_bytes() == 1 ? 0xAB : 0x12345678);
      bits.set_pof_id(5);
      const uint8_t probe[3] = {'s', 'l', 'd'};
      bits.set_sld_tag_data(3, probe);
      if (has_tag(21)) {
        bits.set_cff_base_address(std::make_unique<std::vector<uint8_t>>(2, 0x5A));
        bits.set_cff_bit_size(16);
      }
      if (has_tag(24)) {
        bits.set_unvm_bit_size(16);
        bits.set_unvm_base_address(std::make_unique<std::vector<uint8_t>>(2, 0xA5));
      }
      if (has_tag(26)) {
        // A configuration device's file carries its flash layout.
        bits.set_sec_bitfield(std::make_unique<PGMIO_SEC_BITFIELD>(0, false));
        auto mapping = std::make_unique<PGMIO_FLASH_MAPPING>(&record);
        mapping->add_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK, std::make_unique<PGMIO_FLASH_BLOCK>(
                                                0, nullptr, 64, 64, "Page_0", 0, 0, true));
        const uint8_t options[4] = {1, 2, 3, 4};
        mapping->set_option_block(0x100, options, 32, "OPTION");
        bits.set_flash_mapping(std::move(mapping));
      }
      MIMG_DMA_SRC image;
      const std::string path = dir.file("f" + std::to_string(files++) + "." + ext);
      MSG_CAPTURE capture;
      std::vector<std::string> report;
      ASSERT_TRUE(writer.write(path, &bits, device->get_name(), has_tag(20) ? &image : nullptr,
                               &report))
          << (capture.messages.empty() ? "" : capture.messages.back().text);
      ASSERT_EQ(report.size(), 1u);
      // The report's checksum, summed as the data were written.
      char checksum[40];
      std::snprintf(checksum, sizeof checksum, ",Checksum = 0x%08X ; ", bits.get_checksum(device, true, false));
      EXPECT_NE(report[0].find(checksum), std::string::npos) << report[0];
      PGM_DEVICE* found = nullptr;
      std::string name;
      ASSERT_TRUE(PGMIO_POFIO::precheck(path, &found, name));
      EXPECT_EQ(found, device);
      PGMIO_POFIO reader(device, ext);
      std::unique_ptr<PGMIO_BITFIELD> back;
      std::unique_ptr<MIMG_BASE> back_image;
      ASSERT_TRUE(reader.read(path, &back, &back_image))
          << (capture.messages.empty() ? "" : capture.messages.back().text);
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(back->data(), bits.data());
      if (has_tag(3)) {
        EXPECT_EQ(back->get_comment(), "round trip");
      }
      if (has_tag(19)) {
        EXPECT_EQ(back->get_jtag_user_code(), bits.get_jtag_user_code());
      }
      if (has_tag(23)) {
        EXPECT_EQ(back->get_pof_id(), 5u);
      }
      if (has_tag(29)) {
        EXPECT_EQ(back->get_sld_tag_size(), 3u);
      }
      if (has_tag(20)) {
        EXPECT_NE(back_image, nullptr);
      }
      if (has_tag(26)) {
        ASSERT_NE(back->get_flash_mapping(), nullptr);
        EXPECT_EQ(back->get_flash_mapping()->get_n_pages(PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK), 1u);
        EXPECT_EQ(back->get_flash_mapping()->get_page_name(PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK, 0), "Page_0");
      }
      // The inspection read of the same file: everything but the bulk data,
      // which it checks and skips; the same dump without data, the same image.
      std::unique_ptr<PGMIO_BITFIELD> outline;
      std::unique_ptr<MIMG_BASE> outline_image;
      ASSERT_TRUE(reader.read(path, &outline, &outline_image, PGMIO_POFIO::READ_MODE::OUTLINE));
      ASSERT_NE(outline, nullptr);
      EXPECT_TRUE(back->has_data());
      EXPECT_FALSE(outline->has_data());
      EXPECT_EQ(outline->get_byte_size(), 0u);
      EXPECT_EQ(outline->get_bit_size(), back->get_bit_size());
      EXPECT_EQ(outline->get_sec_bit_size(), back->get_sec_bit_size());
      std::ostringstream whole_dump, outline_dump;
      back->dump(whole_dump, device, false);
      outline->dump(outline_dump, device, false);
      EXPECT_EQ(outline_dump.str(), whole_dump.str());
      EXPECT_EQ(outline_image != nullptr, back_image != nullptr);
      if (back_image && outline_image) {
        EXPECT_EQ(outline_image->dump_text(), back_image->dump_text());
      }
      // A changed byte inside the skipped data, or a file cut inside it,
      // fails both reads alike.
      const std::vector<uint8_t> good = read_bytes(path);
      const size_t middle = good.size() / 2;
      std::vector<uint8_t> changed = good;
      changed[middle] ^= 0x10;
      const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<ptrdiff_t>(middle));
      const std::vector<uint8_t>* bad_files[] = {&changed, &cut};
      for (const std::vector<uint8_t>* bad : bad_files) {
        write_bytes(path, *bad);
        for (const auto mode : {PGMIO_POFIO::READ_MODE::WHOLE, PGMIO_POFIO::READ_MODE::OUTLINE}) {
          std::unique_ptr<PGMIO_BITFIELD> none;
          EXPECT_FALSE(reader.read(path, &none, nullptr, mode))
              << (bad == &cut ? "cut" : "changed") << (mode == PGMIO_POFIO::READ_MODE::OUTLINE ? " outline" : " whole");
          EXPECT_EQ(none, nullptr);
        }
      }
      EXPECT_TRUE(capture.internal_errors.empty())
          << (capture.internal_errors.empty() ? "" : capture.internal_errors.front());
    }
  }
  EXPECT_GT(files, 20u);
}

}  // namespace
