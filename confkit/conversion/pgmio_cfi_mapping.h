// Flash mapping of flash memories with a common flash interface, written
// through a parallel flash loader: pages aligned to flash sectors, user data
// after the pages, and a small option area that lists the page addresses.
#pragma once

#include <string>

#include "confkit/conversion/pgmio_flash_mapping.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class PGMIO_CFI_MAPPING : public PGMIO_FLASH_MAPPING {
 public:
  static constexpr uint32_t kDefaultSectorSize = 0x20000;

  explicit PGMIO_CFI_MAPPING(const PGMIO_PCF_FILE_INFO* pcf = nullptr) : PGMIO_FLASH_MAPPING(pcf) {}
  std::unique_ptr<PGMIO_FLASH_MAPPING> clone() const override {
    return std::make_unique<PGMIO_CFI_MAPPING>(*this);
  }
  // The flash sector size: the setting "PGMIO_FLASH_SECTOR_SIZE" ("0x..." or
  // decimal) when it is a power of two, else 0x20000.
  static uint32_t get_sector_size();
  // The first sector boundary after the option area of n_pages pages that
  // starts at option_start: where page 0 goes when the conversion names no
  // place for it, so that the pages and the option area never share a
  // sector. 0 when that lies beyond the 32-bit address space.
  static uint32_t first_page_after_option_area(uint32_t option_start, uint32_t n_pages);
  // The option entry of a page: its address shifted right by 12 with bit 0
  // cleared.
  static uint16_t option_entry(uint32_t page_address) {
    return static_cast<uint16_t>((page_address >> 12) & 0xFFFEu);
  }
  // Sequential pages start on a sector boundary after a page of another
  // mode and the next page begins at the next sector; pages in modes 1 and 2
  // lie at their start address. 0, 1 when a page does not fit its range, 4
  // when two pages or a page and the option area overlap
  // (OPGMIO_DATA_OVERLAP, OPGMIO_BAD_OPTION_ADDRESS).
  int place_pages(PGMIO_MAPPING_SOURCE& conversion) override;
  // Appends the device image "Programmer" with the option entries at the
  // option start address and a secondary bitfield marked as parallel flash
  // loader data holding the layout. False when the data do not fit, the
  // pages or HEX data overlap, the option area lies outside the device, or
  // the report cannot be written.
  bool map(PGMIO_BITFIELD_LIST& output, PGMIO_MAPPING_SOURCE& conversion) override;

 private:
  static std::string range_text(uint64_t start, uint64_t end);
};

CONFKIT_API_END
