// The conversion set seen by the flash mappings: a conversion given as a
// PGMIO_CCF gives the same device image, layout and memory map report as the
// same conversion given field by field.
#include "confkit/conversion/pgmio_ccf_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ccf_fixture.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/platform/notices.h"
#include "mapping_test_support.h"

using namespace mapping_test;
using MAP = PGMIO_FLASH_MAPPING;

namespace {

struct PAGE_IN {
  PGMIO_PAGE_ADDRESS_MODE mode;
  uint32_t start, end;
  uint8_t flags;
  uint32_t bits;
};

// What one mapping run leaves behind, gathered so that two runs can be compared part by part.
struct RESULT {
  std::vector<uint8_t> image;
  std::string layout;
  std::string report;
  std::vector<uint32_t> addresses;
};

// Runs one conversion through the interface both sources share. On a failed step it returns what
// it has so far, so an empty image tells the caller that the run did not complete.
RESULT map_with(PGMIO_MAPPING_SOURCE& source, const std::string& eprom, const std::vector<PAGE_IN>& pages,
                const std::string& report_path) {
  PGM_CHAIN_ELEMENT element(device(eprom));
  EXPECT_TRUE(element.create_pcf_tree(true));
  auto m = MAP::create(source, &element);
  EXPECT_NE(m, nullptr);
  RESULT r;
  if (!m) return r;
  // The seeds differ by 0x10 per page (1, 0x11), so the first bytes show which page landed where.
  for (size_t i = 0; i < pages.size(); ++i)
    m->add_page(MAP::PGMIO_MAIN_BLOCK, page(pages[i].bits, static_cast<uint8_t>(0x10 * i + 1), 0,
                                            "Page_" + std::to_string(i)));
  PGMIO_BITFIELD_LIST out;
  EXPECT_TRUE(m->map(out, source));
  if (out.size() != 1) return r;
  r.image.assign(out[0]->data().begin(), out[0]->data().end());
  if (const MAP* layout = out[0]->get_flash_mapping()) r.layout = layout->to_text(device(eprom)->get_user_family_type());
  // Read after map(), so that the addresses are those in force once the pages have been placed.
  for (size_t i = 0; i < pages.size(); ++i) r.addresses.push_back(m->get_page_address(MAP::PGMIO_MAIN_BLOCK, i));
  r.report = read_text(report_path);
  return r;
}

TEST(CcfMappingSource, SameImageAsTheConversionGivenFieldByField) {
  ScratchDir dir;
  write_text(dir.file("user.hex"), hex_text({{0, counting(0x30, 7)}}));
  const std::string sof = ccf_write_sof(dir, "HY215F484");
  struct CASE {
    const char* eprom;
    std::vector<PAGE_IN> pages;
    uint32_t option_address;
  };
  // The cases mix sequential pages with fixed ones, in both orders. The last has a page of 1001
  // bits, which does not fill its last byte, and flags of 6, which give one page the two numbers 1
  // and 2.
  const CASE cases[] = {
      {"CDS16", {{PGMIO_PAGE_SEQUENTIAL, 0, 0, 1, 1000}, {PGMIO_PAGE_START, 0x10000, 0, 2, 2000}}, 0},
      {"CFI32",
       {{PGMIO_PAGE_START_END, 0x20000, 0x3FFFF, 1, 3000}, {PGMIO_PAGE_SEQUENTIAL, 0, 0, 2, 800}},
       0x3F0000},
      {"CDC", {{PGMIO_PAGE_SEQUENTIAL, 0, 0, 1, 1001}, {PGMIO_PAGE_START, 0x20000, 0, 6, 160}}, 0},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.eprom);
    const uint32_t n = static_cast<uint32_t>(c.pages.size());
    // The conversion set.
    PGMIO_FILE_OPTIONS ccf_options;
    ccf_options.set_configuration_eprom(c.eprom);
    const std::string ccf_out = dir.file(std::string("ccf_") + c.eprom + ".pof");
    PGMIO_CCF ccf(FIO_PATH(ccf_out), c.eprom, &ccf_options, 1, n);
    ccf.set_option_start_address(c.option_address);
    ccf.set_mem_map_file(true);
    ASSERT_TRUE(ccf.add_sof_file(FIO_PATH(sof), 0, 0, 0));
    ASSERT_TRUE(ccf.add_main_block_file(HEX_FILE(FIO_PATH(dir.file("user.hex")), false)));
    // The same, field by field.
    Conversion conv(c.eprom, n);
    const std::string request_out = dir.file(std::string("request_") + c.eprom + ".pof");
    conv.request.output_file = FIO_PATH(request_out);
    conv.request.option_start_address = c.option_address;
    // Counterpart of set_mem_map_file(true) above; both sides must ask for the report, or the
    // comparison of the two files fails.
    conv.request.flag_byte_a = PGMIO_MAPPING_SOURCE::FLAG_A_MEM_MAP_FILE;
    // The request uses the element the conversion set holds, so the SOF file must be added before
    // this line and ccf must still exist when the request is mapped.
    conv.request.first_element = ccf.get_sof_file(0, 0, 0);
    conv.request.main_block_files.push_back(HEX_FILE(FIO_PATH(dir.file("user.hex")), false));
    for (uint32_t i = 0; i < n; ++i) {
      const PAGE_IN& p = c.pages[i];
      ccf.set_addr_scheme(p.mode, i);
      ccf.set_start_address(p.start, i);
      ccf.set_end_address(p.end, i);
      ccf.set_page_user_name("Page_" + std::to_string(i), i);
      // The set takes page numbers one at a time where the request takes a mask: flags of 6 become
      // calls for numbers 1 and 2.
      for (uint32_t b = 0; b < 8; ++b)
        if ((p.flags >> b) & 1u) ccf.set_page_number(b, i);
      conv.request.pages[i] = {p.mode, p.start, p.end, p.flags, "Page_" + std::to_string(i)};
    }
    PGMIO_CCF_MAPPING_SOURCE source(ccf);
    MSG_CAPTURE capture;
    // The report is looked for beside the output file, under the same name with .map in place of
    // .pof.
    const RESULT from_ccf = map_with(source, c.eprom, c.pages, dir.file(std::string("ccf_") + c.eprom + ".map"));
    const RESULT from_request =
        map_with(conv.request, c.eprom, c.pages, dir.file(std::string("request_") + c.eprom + ".map"));
    EXPECT_TRUE(capture.internal_errors.empty()) << testing::PrintToString(capture.internal_errors);
    // Without this, two runs that both failed would compare equal.
    ASSERT_FALSE(from_ccf.image.empty());
    EXPECT_TRUE(from_ccf.image == from_request.image);
    EXPECT_EQ(from_ccf.layout, from_request.layout);
    EXPECT_EQ(from_ccf.addresses, from_request.addresses);
    EXPECT_FALSE(from_ccf.report.empty());
    EXPECT_EQ(from_ccf.report, from_request.report);
  }
}

TEST(CcfMappingSource, PagesByIndexNeverMeanTheCurrentPage) {
  PGMIO_FILE_OPTIONS options;
  PGMIO_CCF ccf(FIO_PATH("out.pof"), "CFI32", &options, 1, 2);
  // Page 1 is made current and given values unlike the defaults, so an index wrongly resolved to
  // the current page would show in the checks on CURRENT_PAGE below.
  ccf.set_page(1);
  ccf.set_addr_scheme(PGMIO_PAGE_START_END, 1);
  ccf.set_start_address(0x20000, 1);
  ccf.set_end_address(0x3FFFF, 1);
  ccf.set_page_number(3, 1);
  ccf.set_page_user_name("app", 1);
  PGMIO_CCF_MAPPING_SOURCE source(ccf);
  EXPECT_EQ(source.get_addr_scheme(1), PGMIO_PAGE_START_END);
  EXPECT_EQ(source.get_start_address(1), 0x20000u);
  EXPECT_EQ(source.get_end_address(1), 0x3FFFFu);
  // Page number 3 comes back as a mask, 1 << 3 = 0x08.
  EXPECT_EQ(source.get_page_flags(1), 0x08);
  EXPECT_EQ(source.get_page_user_name(1), "app");
  const uint32_t current = PGMIO_CCF::CURRENT_PAGE;
  EXPECT_EQ(source.get_addr_scheme(current), PGMIO_PAGE_SEQUENTIAL);
  EXPECT_EQ(source.get_start_address(current), 0u);
  EXPECT_EQ(source.get_end_address(current), 0u);
  EXPECT_EQ(source.get_page_flags(current), 0);
  EXPECT_EQ(source.get_page_user_name(current), "");
  // A write through the marker must change nothing: page 1, the current one, keeps its address.
  source.set_start_address(current, 0x40000);
  EXPECT_EQ(ccf.get_start_address(1), 0x20000u);
  // An ordinary index writes through to the conversion set itself, so the source works on ccf and
  // not on a copy of it.
  source.set_start_address(0, 0x40000);
  EXPECT_EQ(ccf.get_start_address(0), 0x40000u);
  // Beyond the page count.
  EXPECT_EQ(source.get_start_address(2), 0u);
  // With two pages the valid indexes are 0 and 1, so 2 is the first one refused.
  EXPECT_FALSE(source.set_page(2));
  EXPECT_EQ(source.get_first_element(), nullptr);
  EXPECT_EQ(source.get_main_block_file(0), nullptr);
}

}  // namespace
