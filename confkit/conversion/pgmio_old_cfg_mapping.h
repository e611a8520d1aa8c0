// Flash mapping of the older one-time and EEPROM configuration devices: the
// single page of a conversion is split over a cascade of devices, each image
// beginning with its own option bits.
#pragma once

#include "confkit/conversion/pgmio_flash_mapping.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class PGMIO_OLD_CFG_DEV_MAPPING : public PGMIO_FLASH_MAPPING {
 public:
  explicit PGMIO_OLD_CFG_DEV_MAPPING(const PGMIO_PCF_FILE_INFO* pcf = nullptr)
      : PGMIO_FLASH_MAPPING(pcf) {}
  std::unique_ptr<PGMIO_FLASH_MAPPING> clone() const override {
    return std::make_unique<PGMIO_OLD_CFG_DEV_MAPPING>(*this);
  }
  // The data bits one device holds: its bit count less the option register,
  // 4 bits less again for dies 54 and 55.
  uint32_t get_data_bits_per_device() const;
  // Appends one image "Programmer" per device of the cascade. Only the first
  // carries the data length (option 9); the user code counts up per device
  // when asked. False when the page needs more devices than the device
  // allows (OPGMIO_CANT_FIT) or there is no page data.
  bool map(PGMIO_BITFIELD_LIST& output, PGMIO_MAPPING_SOURCE& conversion) override;
};

CONFKIT_API_END
