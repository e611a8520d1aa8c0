// The SVG picture of a mapping: well-formed XML, and every block of the
// memory map report in it with the same addresses; free space fills the rest.
#include "confkit/conversion/pgmio_map_svg.h"

#include <gtest/gtest.h>

#include <sstream>

#include "confkit/conversion/pgmio_asc_mapping.h"
#include "confkit/conversion/pgmio_linden_mapping.h"
#include "confkit/platform/notices.h"
#include "mapping_test_support.h"

using namespace mapping_test;
using MAP = PGMIO_FLASH_MAPPING;

namespace {

// "name first last[ wrapped around]" for every block line of a report.
std::vector<std::string> report_blocks(const std::string& report) {
  // The text before the tab is the block name, which may hold spaces; what follows is split at
  // white space into first address, last address and remainder. An entry has the form "Page_0 A -
  // B", the same as a label in the picture.
  std::vector<std::string> out;
  std::istringstream in(report);
  std::string line;
  while (std::getline(in, line)) {
    // getline stops at the line feed only, so with CR LF line ends the carriage return would stay
    // on the last field.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || line.rfind("BLOCK", 0) == 0) continue;
    std::istringstream fields(line.substr(tab));
    std::string first, last, rest;
    fields >> first >> last;
    std::getline(fields, rest);
    out.push_back(line.substr(0, tab) + " " + first + " - " + last +
                  (rest.find("wrapped") != std::string::npos ? " wrapped around" : ""));
  }
  return out;
}

// Builds a new string one character at a time, so the ampersand of an entity just written is not
// escaped again.
std::string escaped(std::string s) {
  std::string out;
  for (char c : s) out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
  return out;
}

// Needs xmllint on the path; it exits with 0 for well-formed XML. The path goes between single
// quotes, so it must not contain one.
void expect_well_formed(const std::string& path) {
  std::string out, err;
  EXPECT_EQ(run_command("xmllint --noout '" + path + "'", out, err), 0) << err;
}

}  // namespace

TEST(MapSvg, EveryReportBlockWithItsAddressesAndTheFreeSpace) {
  ScratchDir dir;
  write_text(dir.file("boot.hex"), hex_text({{0, counting(0x20)}}));
  write_text(dir.file("main.hex"), hex_text({{0, counting(0x40)}}));
  Conversion conv("CDC", 2);
  conv.request.output_file = FIO_PATH(dir.file("cdc.pof"));
  conv.request.flag_byte_a = PGMIO_MAPPING_SOURCE::FLAG_A_MEM_MAP_FILE;
  conv.request.bottom_boot_files.push_back(HEX_FILE(FIO_PATH(dir.file("boot.hex")), false));
  conv.request.main_block_files.push_back(HEX_FILE(FIO_PATH(dir.file("main.hex")), false));
  auto m = mapping_for<PGMIO_LINDEN_MAPPING>("CDC");
  m->add_page(MAP::PGMIO_MAIN_BLOCK, page(1001, 1, 0, "Page_0"));
  // The angle brackets and the ampersand in this name would break the XML if they reached the
  // picture unescaped.
  m->add_page(MAP::PGMIO_MAIN_BLOCK, page(4000, 1, 0, "Page<1>&"));
  PGMIO_BITFIELD_LIST out;
  ASSERT_TRUE(m->map(out, conv.request));
  const std::string svg_path = dir.file("cdc.svg");
  ASSERT_TRUE(pgmio_write_map_svg(FIO_PATH(svg_path), *m, 0x80000, "CDC <cdc.pof>"));
  expect_well_formed(svg_path);
  const std::string svg = read_text(svg_path);
  const std::vector<std::string> blocks = report_blocks(read_text(dir.file("cdc.map")));
  ASSERT_EQ(blocks.size(), 5u);  // option bits, boot data, two pages, user data
  for (const std::string& b : blocks) EXPECT_NE(svg.find(">" + escaped(b) + "<"), std::string::npos) << b;
  // The 0x20 bytes of boot data end at 0x1F, so the gap starts at 0x20 and runs to the byte before
  // the next block.
  EXPECT_NE(svg.find(">free 0x00000020 - 0x0000FFFF<"), std::string::npos) << svg;
  // The free stretches and the blocks cover the device once.
  uint64_t covered = 0;
  // Both ends are inclusive, hence the + 1: an item from 0x00 to 0x1F covers 0x20 bytes.
  for (const auto& item : pgmio_map_svg_items(*m, 0x80000)) covered += item.last - item.first + 1;
  EXPECT_EQ(covered, 0x80000u);
}

TEST(MapSvg, WrappedPageIsDrawnInTwoPiecesWithTheReportedEnd) {
  Conversion conv("CDC");
  conv.request.pages[0] = {PGMIO_PAGE_START, 0x7FFF0, 0, 1, "Page_0"};
  auto m = mapping_for<PGMIO_LINDEN_MAPPING>("CDC");
  // Of these 0x30 bytes, 0x10 fit between 0x7FFF0 and the device's last byte 0x7FFFF; the other
  // 0x20 continue at address 0 and end at 0x1F.
  m->add_page(MAP::PGMIO_MAIN_BLOCK, page(0x30 * 8));
  PGMIO_BITFIELD_LIST out;
  ASSERT_TRUE(m->map(out, conv.request));
  const std::string svg = pgmio_map_svg_text(*m, 0x80000, "wrap");
  EXPECT_NE(svg.find(">Page_0 0x0007FFF0 - 0x0000001F wrapped around<"), std::string::npos);
  size_t pieces = 0;
  // The increment moves past the match just counted; without it find would return the same
  // position forever.
  for (size_t at = 0; (at = svg.find("<title>Page_0", at)) != std::string::npos; ++at) ++pieces;
  EXPECT_EQ(pieces, 2u);
  ScratchDir dir;
  write_text(dir.file("w.svg"), svg);
  expect_well_formed(dir.file("w.svg"));
}

TEST(MapSvg, UnwritableTargetIsReported) {
  MAP m;
  MSG_CAPTURE capture;
  EXPECT_FALSE(pgmio_write_map_svg(FIO_PATH("/nonexistent-dir/x.svg"), m, 0x100, "x"));
  EXPECT_EQ(capture.identifiers(), std::vector<std::string>{"EPGMIO_FILE_WRITE_ERROR"});
}
