// Flash mapping of the serial configuration devices (active serial scheme):
// the pages one after another from address 0, the main-area user data after
// them, one device image; with a flash loader device named, the image goes
// into a secondary bitfield marked as serial flash loader data.
#pragma once

#include "confkit/conversion/pgmio_flash_mapping.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class PGMIO_ASC_MAPPING : public PGMIO_FLASH_MAPPING {
 public:
  explicit PGMIO_ASC_MAPPING(const PGMIO_PCF_FILE_INFO* pcf = nullptr) : PGMIO_FLASH_MAPPING(pcf) {}
  std::unique_ptr<PGMIO_FLASH_MAPPING> clone() const override {
    return std::make_unique<PGMIO_ASC_MAPPING>(*this);
  }
  // Appends the device image "Programmer" (or, for a serial flash loader, a
  // bitfield of 0 bits whose secondary bitfield holds the image) with the
  // layout of its blocks. False when the data do not fit (OPGMIO_CANT_FIT
  // with the device's name, or WPGMIO_CANT_FIT_ASM in the compiler flow), the
  // report cannot be written, or the HEX data are refused.
  bool map(PGMIO_BITFIELD_LIST& output, PGMIO_MAPPING_SOURCE& conversion) override;
};

CONFKIT_API_END
