// The memory-image configuration of a processor design (MIMG_CONFIG): the
// processor memory image an SRAM Object File carries, with the boot settings
// of the design read from the image's settings, and the slave binary image
// writer.
//
// A slave binary image holds the configuration bitstream of the programmable
// logic of a processor device, for the processor to load:
//   offset 0   4 bytes  "SBI1"
//   offset 4   4 bytes  IDCODE of the device, little-endian
//   offset 8   4 bytes  number of bitstream bytes N, little-endian
//   offset 12  N bytes  the bitstream in sending order
#pragma once

#include <cstdint>
#include <string>

#include "confkit/platform/bootpack_packet.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

// Layout of a slave binary image.
inline constexpr char kMimgSbiMagic[4] = {'S', 'B', 'I', '1'};
inline constexpr uint32_t kMimgSbiHeaderBytes = 12;

class MIMG_CONFIG : public MIMG_DMA_SRC {
 public:
  // The image setting that says whether the processor boots from flash.
  static constexpr const char* kBootFromFlashKey = "boot_from_flash";

  MIMG_CONFIG() = default;
  ~MIMG_CONFIG() override;

  // The boot-settings query: non-zero when the image holds the boot settings
  // (a "boot_from_flash" setting whose value is a decimal number from 0 to
  // 255); 0 otherwise.
  int get_boot_settings() const;
  // The boot-from-flash flag (non-zero: the processor boots from flash); 0
  // when the image holds no boot settings.
  uint8_t get_boot_from_flash() const;
  void set_boot_from_flash(uint8_t flag);

  // A memory-image source holding a copy of the image, for a chain element
  // to keep.
  std::unique_ptr<MIMG_DMA_SRC> copy_source() const;

  // Writes a slave binary image (layout above) to path, whole or not at all.
  // Non-zero on success; on failure *reason (when given) says why.
  static int write_sbi(const char* path, uint32_t idcode, const uint8_t* bytes, uint32_t n_bytes,
                       std::string* reason = nullptr);
};

CONFKIT_API_END
