// Helpers of the flash-mapping tests: catalogue devices with their control
// data, a conversion given field by field, pages and Intel HEX files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "confkit/conversion/pgmio_flash_mapping.h"
#include "confkit/conversion/pgmio_mapping_source.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_options.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "test_support.h"

namespace mapping_test {

inline PGM_DEVICE* device(const std::string& name) {
  return PGM_DEVICE_INDEX::lookup_device(name);
}

inline const PGMIO_PCF_FILE_INFO* pcf_of(const std::string& name) {
  PGM_DEVICE* d = device(name);
  return d ? d->get_pcf_info()->get_first(d->get_pcf()) : nullptr;
}

// A mapping of a class for a catalogue device.
template <class MAPPING>
std::unique_ptr<MAPPING> mapping_for(const std::string& name) {
  auto m = std::make_unique<MAPPING>(pcf_of(name));
  m->set_device(device(name));
  return m;
}

// A page of bits whose bytes count up from seed.
inline std::unique_ptr<PGMIO_FLASH_BLOCK> page(uint32_t bits, uint8_t seed = 1,
                                               uint32_t address = 0,
                                               const std::string& name = "Page_0") {
  std::vector<uint8_t> data(PGMIO_FLASH_BLOCK::byte_count(bits));
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(seed + i);
  return std::make_unique<PGMIO_FLASH_BLOCK>(address, data, bits, bits, name);
}

// A conversion for a configuration device with its own option set.
struct Conversion {
  PGMIO_FILE_OPTIONS options;
  PGMIO_MAPPING_REQUEST request;
  explicit Conversion(const std::string& eprom, uint32_t n_pages = 1) {
    options.set_configuration_eprom(eprom);
    request.options = &options;
    request.device = eprom;
    request.output_file = FIO_PATH("out.pof");
    request.pages.resize(n_pages);
    for (uint32_t i = 0; i < n_pages; ++i) {
      request.pages[i].user_name = "Page_" + std::to_string(i);
      request.pages[i].flags = static_cast<uint8_t>(1u << i);
    }
  }
};

// Intel HEX text of runs at absolute addresses (extended linear address
// records where the upper half changes), 16 data bytes a line.
inline std::string hex_text(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& runs) {
  std::string out;
  auto record = [&](uint8_t type, uint16_t address, const std::vector<uint8_t>& bytes) {
    char head[16];
    std::snprintf(head, sizeof head, ":%02X%04X%02X", static_cast<unsigned>(bytes.size()), address,
                  type);
    out += head;
    uint32_t sum = static_cast<uint32_t>(bytes.size()) + (address >> 8) + (address & 0xFF) + type;
    for (uint8_t b : bytes) {
      char two[4];
      std::snprintf(two, sizeof two, "%02X", b);
      out += two;
      sum += b;
    }
    char tail[8];
    std::snprintf(tail, sizeof tail, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    out += tail;
  };
  uint32_t upper = 0;
  for (const auto& [start, bytes] : runs) {
    for (size_t at = 0; at < bytes.size(); at += 16) {
      const uint32_t address = start + static_cast<uint32_t>(at);
      if ((address >> 16) != upper || (at == 0 && address >= 0x10000)) {
        upper = address >> 16;
        record(4, 0, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)});
      }
      const size_t n = std::min<size_t>(16, bytes.size() - at);
      record(0, static_cast<uint16_t>(address), std::vector<uint8_t>(bytes.begin() + at,
                                                                     bytes.begin() + at + n));
    }
  }
  record(1, 0, {});
  return out;
}

inline std::vector<uint8_t> counting(size_t n, uint8_t seed = 0) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i);
  return v;
}

}  // namespace mapping_test
