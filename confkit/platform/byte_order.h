// Little-endian loads and stores: the one place where byte order is decided.
// Every binary file field goes through these; buffers are never cast to structs.
#pragma once

#include <cstdint>
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

inline uint16_t le_load_u16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t le_load_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t le_load_u64(const uint8_t* p) {
  return static_cast<uint64_t>(le_load_u32(p)) | (static_cast<uint64_t>(le_load_u32(p + 4)) << 32);
}
inline void le_store_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void le_store_u32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void le_store_u64(uint8_t* p, uint64_t v) {
  le_store_u32(p, static_cast<uint32_t>(v));
  le_store_u32(p + 4, static_cast<uint32_t>(v >> 32));
}

CONFKIT_API_END
