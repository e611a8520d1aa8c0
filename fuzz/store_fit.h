// Makes an object-store image's payload length and CRC-32 fit its size, so
// that a fuzz target's mutated bytes reach the segment and record decoders
// behind the checksum instead of being refused by it.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "confkit/platform/byte_order.h"
#include "confkit/platform/objarchive.h"

// The bytes with the header's payload length and the trailing CRC-32 set for
// their size; empty when they are too short to hold a header and a trailer.
inline std::vector<uint8_t> pdb_fit_store_image(const uint8_t* data, size_t size) {
  if (size < PDB_ARCHIVE::PDB_HEADER_BYTES + PDB_ARCHIVE::PDB_TRAILER_BYTES) return {};
  std::vector<uint8_t> fitted(data, data + size);
  const size_t crc_at = size - PDB_ARCHIVE::PDB_TRAILER_BYTES;
  le_store_u32(fitted.data() + 12, static_cast<uint32_t>(crc_at - PDB_ARCHIVE::PDB_HEADER_BYTES));
  le_store_u32(fitted.data() + crc_at, static_cast<uint32_t>(crc32(0, fitted.data(), static_cast<uInt>(crc_at))));
  return fitted;
}
