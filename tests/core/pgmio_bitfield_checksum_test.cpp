// The bitfield checksum against a byte-by-byte model of its rule: every byte
// but the last counts whole, the last only its valid bits; with a field left
// out, the field's first byte keeps its bits below the field, its last byte
// (when another) its bits above, the bytes between count nothing. The cases
// put the field at the start, in the middle, across the last byte and past
// it, within one byte, and at a byte boundary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/platform/notices.h"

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

// The byte sum at every start alignment and over lengths around its 64-byte
// blocks, on random bytes and on erased (0xFF) ones, whose sums carry the
// most.
TEST(BitfieldChecksum, ByteSumAddsEveryByte) {
  std::vector<uint8_t> random(4200), erased(4200, 0xFF);
  uint32_t x = 12345u;
  for (auto& v : random) v = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
  for (const std::vector<uint8_t>* data : {&random, &erased}) {
    for (size_t from = 0; from < 17; ++from) {
      for (size_t n : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{127}, size_t{128},
                       size_t{200}, size_t{4096}, size_t{4183}}) {
        uint32_t expected = 0xFFFFFF00u;
        for (size_t i = 0; i < n; ++i) expected += (*data)[from + i];
        EXPECT_EQ(PGMIO_BITFIELD::add_bytes(0xFFFFFF00u, data->data() + from, n), expected)
            << (data == &erased ? "erased" : "random") << " from " << from << " n " << n;
      }
    }
  }
}

}  // namespace

// The checksum of a POF report line, taken from the sum a writer makes of the
// data bytes but the last as they pass, is the one get_checksum gives, for
// every catalogue device (so every user-family rule), whole and ragged bit
// sizes, with and without a CFF section.
TEST(BitfieldChecksum, FromTheWritersByteSumForEveryCatalogueDevice) {
  for (const auto& owned : PGM_DEVICE_INDEX::get_device_list()) {
    PGM_DEVICE* d = owned.get();
    MSG_CAPTURE capture;  // devices without control data report internal errors alike
    for (const uint32_t bits : {4096u, 4101u}) {
      for (const bool cff : {false, true}) {
        PGMIO_BITFIELD b("Test", bits, false);
        uint32_t x = 0x2545F491u + bits;
        for (uint32_t i = 0; i < b.get_byte_size(); ++i) {
          x = x * 1664525u + 1013904223u;
          b.get_base_address()[i] = static_cast<uint8_t>(x >> 24);
        }
        if (cff) {
          b.set_cff_base_address(std::make_unique<std::vector<uint8_t>>(3, 0x5A));
          b.set_cff_bit_size(20);
        }
        const uint32_t body = PGMIO_BITFIELD::add_bytes(0, b.get_base_address(), b.get_byte_size() - 1);
        EXPECT_EQ(b.get_checksum_from_body_sum(d, body), b.get_checksum(d, true, false))
            << d->get_name() << " " << bits << " bits" << (cff ? " with CFF" : "");
      }
    }
  }
}
