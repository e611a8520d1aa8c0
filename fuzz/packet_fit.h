// Makes a memory-image packet's payload length and CRC-32 fit its size, so
// that a fuzz target's mutated bytes reach the region and setting record
// decoders behind the checksum instead of being refused by it.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "confkit/platform/bootpack_format.h"
#include "confkit/platform/byte_order.h"

// The bytes with the header's payload length and payload CRC-32 set for
// their size; empty when they are too short to hold a header.
inline std::vector<uint8_t> mimg_fit_packet(const uint8_t* data, size_t size) {
  if (size < MIMG_PACKET_HEADER_BYTES) return {};
  std::vector<uint8_t> fitted(data, data + size);
  const size_t payload = size - MIMG_PACKET_HEADER_BYTES;
  le_store_u32(fitted.data() + MIMG_PACKET_OFF_PAYLOAD_BYTES, static_cast<uint32_t>(payload));
  le_store_u32(fitted.data() + MIMG_PACKET_OFF_PAYLOAD_CRC,
               static_cast<uint32_t>(crc32(0, fitted.data() + MIMG_PACKET_HEADER_BYTES, static_cast<uInt>(payload))));
  return fitted;
}
