// Whole conversions of synthetic designs into configuration-device
// programming files, each file read back with the container reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "convert_fixture.h"
#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/conversion/pgmio_ccf.h"
#include "confkit/conversion/pgmio_flash_mapping.h"
#include "confkit/core/pgmio_options.h"
#include "confkit/platform/notices.h"

using namespace convert_test;

namespace {

using MAP = PGMIO_FLASH_MAPPING;

struct Conversion {
  Conversion(const std::string& output, const std::string& eprom, uint32_t width = 1, uint32_t pages = 1)
      : ccf(FIO_PATH(output), eprom, &options, width, pages) {
    options.set_configuration_eprom(eprom);
  }
  PGMIO_FILE_OPTIONS options;
  PGMIO_CCF ccf;
};

// Runs the checks and the conversion; the messages go to the capture.
bool convert(Conversion& c, std::vector<std::string>& report, MSG_CAPTURE& capture) {
  if (c.ccf.precheck_list() != PGMIO_SRAM_SUCCESS) {
    ADD_FAILURE() << "precheck: " << testing::PrintToString(capture.identifiers());
    return false;
  }
  const bool ok = PGMIO_F2P::convert_sram_files(c.ccf, &report);
  EXPECT_TRUE(capture.internal_errors.empty()) << testing::PrintToString(capture.internal_errors);
  return ok;
}

// The device image holds the page's bitstream bits from its address, the
// bits up to the next 16-bit word set, then erased flash.
void expect_page_at(const PGMIO_BITFIELD& image, uint32_t address, const std::vector<uint8_t>& bits,
                    uint64_t n_bits) {
  ASSERT_LE(address + (n_bits + 7) / 8, image.get_byte_size());
  const uint8_t* at = image.get_base_address() + address;
  ASSERT_EQ(std::memcmp(at, bits.data(), n_bits / 8), 0);
  if (n_bits % 8) {
    const uint8_t keep = static_cast<uint8_t>((1u << (n_bits % 8)) - 1);
    EXPECT_EQ(at[n_bits / 8] & keep, bits[n_bits / 8] & keep);
    EXPECT_EQ(at[n_bits / 8] | keep, 0xFF);
  }
}

TEST(ConvertSramFiles, SerialConfigurationDevicePof) {
  ScratchDir dir;
  const std::string sof = write_design(dir, "HY215F484", 7, "design.sof");
  ASSERT_FALSE(sof.empty());
  Conversion c(dir.file("out.pof"), "CDS16");
  c.ccf.set_passive_prog_mode(PGMIO_ACTIVE_SERIAL);
  ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(sof), 0, 0));
  MSG_CAPTURE capture;
  std::vector<std::string> report;
  ASSERT_TRUE(convert(c, report, capture)) << testing::PrintToString(capture.identifiers());
  ASSERT_EQ(report.size(), 1u);
  EXPECT_NE(report[0].find(dir.file("out.pof")), std::string::npos) << report[0];
  EXPECT_EQ(c.options.get_n_pof_files(), 1u);

  const auto back = read_pof(dir.file("out.pof"));
  ASSERT_NE(back, nullptr);
  PGM_DEVICE* cds_device = PGM_DEVICE_INDEX::lookup_device("CDS16");
  const PGMIO_PCF_FILE_INFO* cds = cds_device->get_pcf_info()->get_first(cds_device->get_pcf());
  ASSERT_NE(cds, nullptr);
  EXPECT_EQ(back->get_bit_size(), cds->get_device_bit_count());
  uint64_t n_bits = 0;
  const std::vector<uint8_t> bits = sent_bits(line_bitstream(c.ccf, 0, 0), n_bits);
  ASSERT_GT(n_bits, 100000u);
  expect_page_at(*back, 0, bits, n_bits);
  EXPECT_EQ(back->get_base_address()[(n_bits + 15) / 16 * 2], 0xFF);
  ASSERT_NE(back->get_flash_mapping(), nullptr);
  EXPECT_EQ(blocks_of(*back->get_flash_mapping()),
            (std::vector<BLOCK>{{'m', "Page_0", 0, static_cast<uint32_t>(n_bits)}}));
}

}  // namespace
