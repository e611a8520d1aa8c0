// Single bits of a byte buffer, in the order every bit array and bitstream of
// the library uses: bit i is bit (i mod 8) of byte i / 8.
#pragma once

#include <cstdint>
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

inline bool pgm_get_bit(const uint8_t* data, uint64_t index) {
  return ((data[index >> 3] >> (index & 7u)) & 1u) != 0;
}
inline void pgm_set_bit(uint8_t* data, uint64_t index) {
  data[index >> 3] = static_cast<uint8_t>(data[index >> 3] | (1u << (index & 7u)));
}
inline void pgm_put_bit(uint8_t* data, uint64_t index, bool value) {
  const uint8_t mask = static_cast<uint8_t>(1u << (index & 7u));
  data[index >> 3] = static_cast<uint8_t>(value ? (data[index >> 3] | mask) : (data[index >> 3] & ~mask));
}

CONFKIT_API_END
