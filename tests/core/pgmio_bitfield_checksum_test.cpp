// The bitfield checksum against a byte-by-byte model of its rule: every byte
// but the last counts whole, the last only its valid bits; with a field left
// out, the field's first byte keeps its bits below the field, its last byte
// (when another) its bits above, the bytes between count nothing. The cases
// put the field at the start, in the middle, across the last byte and past
// it, within one byte, and at a byte boundary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "confkit/core/pgmio_bitfield.h"

namespace {

uint32_t model(const std::vector<uint8_t>& data, uint32_t bits, bool all, uint32_t start, uint32_t count) {
  const uint64_t s = start / 8;
  const uint64_t e = count == 0 ? s : (uint64_t{start} + count - 1) / 8;
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < data.size(); ++i) {
    uint8_t mask = 0xFF;
    if (!all && s <= i && i <= e) {
      if (i == s) {
        mask = static_cast<uint8_t>((1u << (start % 8)) - 1);
      } else if (i == e) {
        const uint32_t end = static_cast<uint32_t>((uint64_t{start} + count) % 8);
        mask = end == 0 ? 0 : static_cast<uint8_t>(0xFFu << end);
      } else {
        mask = 0;
      }
    }
    sum += data[i] & mask;
  }
  const size_t last = data.size() - 1;
  const uint8_t valid = bits % 8 == 0 ? 0xFF : static_cast<uint8_t>((1u << (bits % 8)) - 1);
  if (!(last == e && !all)) sum += data[last] & valid;
  return sum;
}

TEST(BitfieldChecksum, AgreesWithTheByteRule) {
  struct CASE {
    uint32_t bits;
    bool all;
    uint32_t start, count;
  };
  const CASE cases[] = {
      {8000, true, 0, 0},     {8001, true, 0, 0},     {8000, false, 0, 0},    {8000, false, 0, 32},
      {8000, false, 4, 8},    {8000, false, 3, 2},    {8000, false, 800, 32}, {8000, false, 801, 61},
      {8000, false, 7960, 32}, {8000, false, 7968, 32}, {8003, false, 7990, 13}, {64, false, 56, 8},
      {9, true, 0, 0},        {9, false, 0, 1},       {16, false, 8, 0},      {100000, false, 50000, 4096},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, all " << c.all << ", " << c.start << "+" << c.count);
    PGMIO_BITFIELD b("Test", c.bits, false);
    uint32_t x = 0x9E3779B9u;
    for (uint32_t i = 0; i < b.get_byte_size(); ++i) {
      x = x * 1664525u + 1013904223u;
      b.get_base_address()[i] = static_cast<uint8_t>(x >> 24);
    }
    const std::vector<uint8_t> data(b.get_base_address(), b.get_base_address() + b.get_byte_size());
    EXPECT_EQ(b.compute_checksum(c.all, c.start, c.count), model(data, c.bits, c.all, c.start, c.count));
  }
}

}  // namespace
