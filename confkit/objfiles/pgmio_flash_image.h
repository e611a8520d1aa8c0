// The whole memory of a configuration device as its programmer writes it,
// from the device image a Programmer Object File holds: addresses from 0 to
// the device's last byte, bytes the file holds no data for erased (0xFF).
//
// Serial configuration devices and CFI flashes store their whole layout in
// the file (every page, the user data and the option area), so the bytes
// outside it can be given another fill value; the older configuration
// devices keep no layout and an enhanced configuration device's stored
// layout leaves out its option bits and the pages that run past its top
// address, so their images are taken as the file holds them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class PGM_DEVICE;
class PGMIO_BITFIELD;

struct PGMIO_FLASH_IMAGE {
  // One block the file's layout names: first and last byte address.
  struct AREA {
    std::string name;
    uint64_t first = 0;
    uint64_t last = 0;
  };
  std::vector<uint8_t> bytes;  // byte 0 at address 0
  std::vector<AREA> areas;     // in address order
  // The areas name every byte the file holds data for (a fill value applies).
  bool layout_complete = false;

  // The configuration device kinds whose images this reads: serial
  // configuration devices, the older devices, CFI flashes and enhanced
  // configuration devices (by user family).
  static bool is_configuration_device(const PGM_DEVICE& device);

  // The image of device held by image (a Programmer Object File's bitfield,
  // with its flash mapping when the file stores one). With fill, the bytes
  // outside every area become that value; only for a complete layout. False
  // with the reason in why when the device is no configuration device, the
  // image is larger than the device, or a fill is asked of an image whose
  // layout is not complete.
  static bool build(const PGMIO_BITFIELD& image, PGM_DEVICE& device, std::optional<uint8_t> fill,
                    PGMIO_FLASH_IMAGE& out, std::string& why);
};

CONFKIT_API_END
