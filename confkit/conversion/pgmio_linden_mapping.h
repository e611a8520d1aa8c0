// Flash mapping of the flash-based enhanced configuration devices: a
// bottom-boot area below the option bits (with their page table), up to
// eight pages after them, user data up to the top address; one page may run
// past the top address and continue at 0. Local-update pages fill whole flash
// regions, and an update appended to an old file must leave its pages where
// they were.
#pragma once

#include "confkit/conversion/pgmio_flash_mapping.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

struct PGMIO_LINDEN_CONSTANTS;

class PGMIO_LINDEN_MAPPING : public PGMIO_FLASH_MAPPING {
 public:
  explicit PGMIO_LINDEN_MAPPING(const PGMIO_PCF_FILE_INFO* pcf = nullptr)
      : PGMIO_FLASH_MAPPING(pcf) {}
  std::unique_ptr<PGMIO_FLASH_MAPPING> clone() const override {
    return std::make_unique<PGMIO_LINDEN_MAPPING>(*this);
  }

  // Copies the blocks into the image like the base, except that one block
  // may run past the top address T and continue at 0 (reported with "
  // wrapped around"), as long as its rest stays below the option bits and no
  // block wrapped before. Stops at the first block that does not fit (true).
  bool compose(const PGMIO_FLASH_BLOCK_LIST& list, uint32_t& highest_address,
               std::span<uint8_t> image, bool print) override;
  // 0, 1 when a page does not fit, 2 when an appended update would move a
  // page of the old file (OPGMIO_INVALID_ADDR_SPECIFIED).
  int place_pages(PGMIO_MAPPING_SOURCE& conversion) override;
  bool map(PGMIO_BITFIELD_LIST& output, PGMIO_MAPPING_SOURCE& conversion) override;

  // Writes the page table, page flags, page-select bits and update flags
  // into the option block (after build_option_bits).
  void write_page_table(const PGMIO_MAPPING_SOURCE& conversion);

  bool is_wrapped() const { return m_wrapped; }
  void set_wrapped(bool wrapped) { m_wrapped = wrapped; }

 private:
  const PGMIO_LINDEN_CONSTANTS* linden() const;
  uint32_t option_register_bytes() const;
  int fit_local_update_page(PGMIO_MAPPING_SOURCE& conversion, uint32_t page, uint64_t& running);
  int compare_with_old_file(PGMIO_MAPPING_SOURCE& conversion);

  bool m_wrapped = false;
};

CONFKIT_API_END
