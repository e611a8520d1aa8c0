// The layout of a flash mapping as an SVG picture: one bar for the device's
// address space drawn to scale, a rectangle per block (pages, boot areas,
// user data, option bits) and per stretch of free space, and a legend that
// names each with its first and last byte address as the memory map report
// gives them.
#pragma once

#include <cstdint>
#include <string>

#include "confkit/conversion/pgmio_flash_mapping.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

// One drawn range of the picture.
struct PGMIO_MAP_SVG_ITEM {
  enum KIND { BOTTOM_BOOT, MAIN_BLOCK, TOP_BOOT, OPTION_BITS, FREE };
  KIND kind;
  std::string name;
  uint64_t first;  // first byte address
  uint64_t last;   // last byte address (as the report shows it: modulo the device size)
  bool wrapped;    // runs past the top of the device and continues at 0
};

// The ranges of the picture: every block of the mapping (bottom boot, main
// block, top boot, then the option block) with the addresses its data take
// when composed, then the free stretches of the device between them.
std::vector<PGMIO_MAP_SVG_ITEM> pgmio_map_svg_items(const PGMIO_FLASH_MAPPING& mapping,
                                                    uint64_t device_bytes);
// The SVG document (lines end in "\n").
std::string pgmio_map_svg_text(const PGMIO_FLASH_MAPPING& mapping, uint64_t device_bytes,
                               const std::string& title);
// Writes the picture whole or not at all, with CR LF line ends; false with
// EPGMIO_FILE_IO_ERROR when it cannot be written.
bool pgmio_write_map_svg(const FIO_PATH& path, const PGMIO_FLASH_MAPPING& mapping,
                         uint64_t device_bytes, const std::string& title);

CONFKIT_API_END
