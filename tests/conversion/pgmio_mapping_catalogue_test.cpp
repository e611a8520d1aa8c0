// Every configuration device of the catalogue: its control data carry what
// its flash mapping reads, and a conversion of one page through the mapping
// made for it gives an image of the device's size with the page in place.
#include <gtest/gtest.h>

#include <algorithm>

#include "confkit/conversion/pgmio_cfi_mapping.h"
#include "confkit/conversion/pgmio_old_cfg_mapping.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/tunables.h"
#include "mapping_test_support.h"

using namespace mapping_test;
using MAP = PGMIO_FLASH_MAPPING;

namespace {

// Selects by the numeric user family; the switch in the control data test has a case for each
// family listed here. The pointers are borrowed from the device list, so callers must not delete
// them.
std::vector<const PGM_DEVICE*> configuration_devices() {
  std::vector<const PGM_DEVICE*> out;
  for (const auto& d : PGM_DEVICE_INDEX::get_device_list()) {
    const uint32_t uf = static_cast<uint32_t>(d->get_user_family_type());
    if (uf == 7 || uf == 12 || uf == 13 || uf == 23 || uf == 34) out.push_back(d.get());
  }
  return out;
}

// Gives the first entry with this id, or null when the device has no such option, so callers check
// the result before reading it.
const PGMIO_PCF_OPTIONS* option(const PGMIO_PCF_FILE_INFO& pcf, uint32_t id) {
  for (const auto& o : pcf.get_options_list())
    if (static_cast<uint32_t>(o.m_option) == id) return &o;
  return nullptr;
}

}  // namespace

TEST(MappingCatalogue, ControlDataCarryWhatEachMappingReads) {
  CFG_SCOPED_VALUE cds32("pgm_allow_cds32", "on");
  const auto devices = configuration_devices();
  // Without a lower bound the loop would pass without checking anything if the device list came
  // back empty.
  ASSERT_GE(devices.size(), 19u);
  for (const PGM_DEVICE* d : devices) {
    SCOPED_TRACE(d->get_name());
    const PGMIO_PCF_FILE_INFO* pcf = pcf_of(d->get_name());
    ASSERT_NE(pcf, nullptr);
    const uint32_t uf = static_cast<uint32_t>(d->get_user_family_type());
    const uint64_t bits = pcf->get_device_bit_count();
    ASSERT_GT(bits, 0u);
    EXPECT_EQ(bits % 8, 0u);
    const uint32_t register_bits = pcf->get_size_of_option_register();
    EXPECT_EQ(register_bits % 8, 0u);
    for (const auto& o : pcf->get_options_list()) {
      // The sum is taken in 64 bits so that a large position cannot wrap round and appear to fit.
      EXPECT_LE(uint64_t{o.m_position} + o.m_size, register_bits) << "option " << o.m_option;
    }
    // Option 10 may be absent in general; only families 12 and 13 insist on it further down.
    if (const PGMIO_PCF_OPTIONS* code = option(*pcf, 10)) {
      EXPECT_EQ(code->m_position % 8, 0) << "the automatic user code is written in bytes";
      EXPECT_EQ(code->m_size, 32);
    }
    switch (uf) {
      case 7:
        EXPECT_EQ(register_bits, 0u);
        break;
      case 12:
      case 13: {
        ASSERT_NE(option(*pcf, 9), nullptr);
        EXPECT_EQ(option(*pcf, 9)->m_size, 32);
        ASSERT_NE(option(*pcf, 10), nullptr);
        PGMIO_OLD_CFG_DEV_MAPPING m(pcf);
        m.set_device(d);
        // Whatever the mapping sets aside, more than half of the device must remain for
        // configuration data.
        EXPECT_GT(m.get_data_bits_per_device(), bits / 2);
        break;
      }
      case 23:
        EXPECT_EQ(register_bits, 0u);
        // Evaluated from left to right: bits to bytes first, then the remainder against the sector
        // size.
        EXPECT_EQ(bits / 8 % PGMIO_CFI_MAPPING::kDefaultSectorSize, 0u) << "whole sectors";
        break;
      case 34: {
        // Must stop the test on failure, because front() on an empty list is undefined.
        ASSERT_EQ(pcf->get_linden_constants_list().size() >= 1, true);
        const PGMIO_LINDEN_CONSTANTS& l = pcf->get_linden_constants_list().front();
        // The top address is the last byte, not the size: a device of 0x80000 bytes has 0x7FFFF
        // here.
        EXPECT_EQ(l.m_top_address, bits / 8 - 1);
        EXPECT_LT(uint64_t{l.m_option_bits_addr} + register_bits / 8, l.m_top_address);
        EXPECT_TRUE(pcf->check_for_flash_boundry(34, l.m_option_bits_addr / 2));
        const PGMIO_PCF_OPTIONS* flags = option(*pcf, 11);
        const PGMIO_PCF_OPTIONS* select = option(*pcf, 30);
        const PGMIO_PCF_OPTIONS* page_flags = option(*pcf, 31);
        const PGMIO_PCF_OPTIONS* table = option(*pcf, 35);
        ASSERT_TRUE(flags && select && page_flags && table);
        EXPECT_EQ(flags->m_size, 3);
        EXPECT_EQ(select->m_size, 8) << "one bit per page slot";
        // The size covers all eight slots, so dividing by 8 gives the bits per slot; four bits are
        // needed to count to 15.
        EXPECT_GE(page_flags->m_size / 8, 4) << "a valid-bit count of 0 to 15 per slot";
        // 23 + 25 = 48 bits per slot, which makes 384 bits for the eight slots.
        EXPECT_EQ(table->m_size / 8, 48) << "a 23-bit word address and a 25-bit size per slot";
        EXPECT_EQ(table->m_position % 8, 0);
        break;
      }
    }
  }
}

TEST(MappingCatalogue, OnePageThroughTheMappingOfEveryDevice) {
  CFG_SCOPED_VALUE cds32("pgm_allow_cds32", "on");
  for (const PGM_DEVICE* d : configuration_devices()) {
    SCOPED_TRACE(d->get_name());
    const uint32_t uf = static_cast<uint32_t>(d->get_user_family_type());
    Conversion conv(d->get_name());
    const PGMIO_PCF_FILE_INFO* pcf = pcf_of(d->get_name());
    const uint64_t device_bytes = pcf->get_device_bit_count() / 8;
    // Sixteen bytes below the end of the device, for example 0x7FFF0 when it holds 0x80000 bytes.
    conv.request.option_start_address = static_cast<uint32_t>(device_bytes - 0x10);
    PGM_CHAIN_ELEMENT element(const_cast<PGM_DEVICE*>(d));
    ASSERT_TRUE(element.create_pcf_tree(true));
    auto m = MAP::create(conv.request, &element);
    ASSERT_NE(m, nullptr);
    uint32_t page_bits = 1000;
    // For these families the page is as large as the data area of one device, so it fills exactly
    // one image. The cast to a reference throws if create() returned another kind of mapping.
    if (uf == 12 || uf == 13)
      page_bits = dynamic_cast<PGMIO_OLD_CFG_DEV_MAPPING&>(*m).get_data_bits_per_device();
    // 0x11 is the value of the first data byte and the following bytes count up, which lets the
    // checks below recognise both the place and the byte order.
    m->add_page(MAP::PGMIO_MAIN_BLOCK, page(page_bits, 0x11));
    PGMIO_BITFIELD_LIST out;
    // Starts after the mapping is built, so only internal errors raised from here on are counted.
    MSG_CAPTURE capture;
    ASSERT_TRUE(m->map(out, conv.request));
    EXPECT_TRUE(capture.internal_errors.empty());
    ASSERT_EQ(out.size(), 1u);
    const PGMIO_BITFIELD& image = *out[0];
    EXPECT_EQ(image.get_byte_size(), device_bytes);
    const uint32_t address = m->get_page_address(MAP::PGMIO_MAIN_BLOCK, 0);
    // In families 12 and 13 the image begins with the option register and the data follow it, so
    // the offset is the register's size in bytes; for the others the page address is itself the
    // offset into the image.
    const uint32_t data_at = (uf == 12 || uf == 13) ? pcf->get_size_of_option_register() / 8 : address;
    EXPECT_EQ(image.get_base_address()[data_at], 0x11);
    EXPECT_EQ(image.get_base_address()[data_at + 1], 0x12);
    if (uf == 7 || uf == 23) {
      // The layout a Programmer Object File keeps, rebuilt from its text.
      ASSERT_NE(image.get_flash_mapping(), nullptr);
      MAP rebuilt;
      rebuilt.from_text(image.get_flash_mapping()->to_text(uf), true);
      EXPECT_EQ(rebuilt.get_page_address(MAP::PGMIO_MAIN_BLOCK, 0), address);
      EXPECT_EQ(rebuilt.get_page_size(MAP::PGMIO_MAIN_BLOCK, 0), page_bits);
      // Only family 23 is expected to bring an option block back from the text; family 7 has no
      // option register and must yield null.
      EXPECT_EQ(rebuilt.get_option_block() != nullptr, uf == 23);
    }
    if (uf == 34) {
      const PGMIO_LINDEN_CONSTANTS& l = pcf->get_linden_constants_list().front();
      // The first page starts directly behind the option bits: their start address plus the
      // register size in bytes.
      EXPECT_EQ(address, l.m_option_bits_addr + pcf->get_size_of_option_register() / 8);
    }
  }
}
