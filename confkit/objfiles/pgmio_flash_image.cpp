#include "confkit/objfiles/pgmio_flash_image.h"

#include <algorithm>
#include <cstring>

#include "confkit/conversion/pgmio_flash_block.h"
#include "confkit/conversion/pgmio_flash_mapping.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"

namespace {

constexpr uint32_t kSerialFamily = 7;
constexpr uint32_t kOlderFamilyA = 12;
constexpr uint32_t kOlderFamilyB = 13;
constexpr uint32_t kCfiFamily = 23;
constexpr uint32_t kLindenFamily = 34;

uint32_t family_of(const PGM_DEVICE& device) { return static_cast<uint32_t>(device.get_user_family_type()); }

// The device's memory in bytes from its programming control data; 0 when
// it has none.
uint64_t device_bytes(PGM_DEVICE& device) {
  PGM_PCF_CONTAINER* info = device.get_pcf_info();
  const PGMIO_PCF_FILE_INFO* record = info != nullptr ? info->get_first(device.get_pcf()) : nullptr;
  return record != nullptr ? record->get_device_bit_count() / 8 : 0;
}

void add_area(std::vector<PGMIO_FLASH_IMAGE::AREA>& areas, const std::string& name, uint64_t first, uint64_t bits) {
  const uint64_t bytes = (bits + 7) / 8;
  if (bytes == 0) return;
  areas.push_back({name, first, first + bytes - 1});
}

}  // namespace

bool PGMIO_FLASH_IMAGE::is_configuration_device(const PGM_DEVICE& device) {
  const uint32_t f = family_of(device);
  return f == kSerialFamily || f == kOlderFamilyA || f == kOlderFamilyB || f == kCfiFamily || f == kLindenFamily;
}

bool PGMIO_FLASH_IMAGE::build(const PGMIO_BITFIELD& image, PGM_DEVICE& device, std::optional<uint8_t> fill,
                              PGMIO_FLASH_IMAGE& out, std::string& why) {
  out = PGMIO_FLASH_IMAGE();
  if (!is_configuration_device(device)) {
    why = device.get_name() + " is no configuration device; its file holds no flash image";
    return false;
  }
  const uint64_t held = image.get_bit_size() / 8;
  const uint64_t size = std::max(device_bytes(device), held);
  if (held > 0 && image.get_base_address() == nullptr) {
    why = "the file's data were not read";
    return false;
  }
  if (device_bytes(device) != 0 && held > device_bytes(device)) {
    why = "the file holds " + std::to_string(held) + " bytes, more than the " + std::to_string(device_bytes(device)) +
          " of " + device.get_name();
    return false;
  }
  const uint32_t family = family_of(device);
  if (const PGMIO_FLASH_MAPPING* mapping = image.get_flash_mapping()) {
    for (const int kind : {PGMIO_FLASH_MAPPING::PGMIO_BOTTOM_BOOT, PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK,
                           PGMIO_FLASH_MAPPING::PGMIO_TOP_BOOT}) {
      for (size_t i = 0; i < mapping->get_n_pages(kind); ++i) {
        add_area(out.areas, mapping->get_page_name(kind, i), mapping->get_page_address(kind, i),
                 mapping->get_page_size(kind, i));
      }
    }
    if (const PGMIO_FLASH_BLOCK* option = mapping->get_option_block()) {
      add_area(out.areas, option->get_name(), option->get_address(), option->get_size());
    }
  }
  std::sort(out.areas.begin(), out.areas.end(), [](const AREA& a, const AREA& b) { return a.first < b.first; });
  out.layout_complete = (family == kSerialFamily || family == kCfiFamily) && image.get_flash_mapping() != nullptr &&
                        (family != kCfiFamily || image.get_flash_mapping()->get_option_block() != nullptr);
  if (fill && !out.layout_complete) {
    why = family == kLindenFamily
              ? "the layout stored for " + device.get_name() +
                    " leaves out its option bits and any page past its top address, so erased bytes cannot be told "
                    "from data; without --fill its image is written as the file holds it"
              : device.get_name() + " keeps no layout in its file; without --fill its image is written as the file holds it";
    return false;
  }
  for (const AREA& a : out.areas) {
    if (a.last >= size) {
      why = "the layout's block " + a.name + " lies beyond the " + std::to_string(size) + " bytes of " +
            device.get_name();
      return false;
    }
  }
  out.bytes.assign(size, 0xFF);
  if (held > 0) std::memcpy(out.bytes.data(), image.get_base_address(), held);
  if (fill) {
    std::vector<uint8_t> filled(size, *fill);
    for (const AREA& a : out.areas) {
      std::memcpy(filled.data() + a.first, out.bytes.data() + a.first, a.last - a.first + 1);
    }
    out.bytes.swap(filled);
  }
  return true;
}
