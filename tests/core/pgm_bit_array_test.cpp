#include "confkit/core/pgm_bit_array.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "confkit/platform/notices.h"

namespace {

constexpr uint32_t ALL = PGM_BIT_ARRAY::ALL_BITS;

// Reference model: one entry per bit, -1 where the bit has no defined value.
using Model = std::vector<int>;

std::vector<uint8_t> bytes_of(const PGM_BIT_ARRAY& a) {
  return std::vector<uint8_t>(a.data(), a.data() + PGM_BIT_ARRAY::bytes_for(a.n_bits()));
}

bool raw_bit(const uint8_t* data, uint32_t i) { return ((data[i / 8] >> (i % 8)) & 1) != 0; }

Model model_of(const std::vector<uint8_t>& bytes, uint32_t n_bits) {
  Model m(n_bits);
  for (uint32_t i = 0; i < n_bits; ++i) m[i] = raw_bit(bytes.data(), i) ? 1 : 0;
  return m;
}

void expect_matches(const PGM_BIT_ARRAY& a, const Model& m, const std::string& what) {
  ASSERT_EQ(a.n_bits(), m.size()) << what;
  for (uint32_t i = 0; i < m.size(); ++i) {
    if (m[i] < 0) continue;
    ASSERT_EQ(raw_bit(a.data(), i), m[i] == 1) << what << ", bit " << i;
  }
}

// ---------------------------------------------------------------------------
// Packed array against the bit-per-entry model, over random operation mixes.

TEST(PgmBitArrayTest, RandomOperationsMatchReferenceModel) {
  MSG_CAPTURE capture;
  std::mt19937 rng(20240611u);
  auto pick = [&](uint32_t below) { return below == 0 ? 0u : static_cast<uint32_t>(rng() % below); };

  for (int round = 0; round < 40; ++round) {
    const uint32_t start_bits = pick(70);
    PGM_BIT_ARRAY a(start_bits, static_cast<int>(pick(2)));
    Model m(start_bits, a.n_bits() && a.data()[0] ? 1 : 0);
    if (start_bits == 0) m.clear();

    for (int step = 0; step < 60; ++step) {
      const uint32_t op = pick(9);
      std::string what = "round " + std::to_string(round) + " step " + std::to_string(step) +
                         " op " + std::to_string(op);
      switch (op) {
        case 0: {  // cat a random slice of a random array
          const uint32_t src_bits = pick(50);
          std::vector<uint8_t> src_bytes(PGM_BIT_ARRAY::bytes_for(src_bits));
          for (auto& b : src_bytes) b = static_cast<uint8_t>(rng());
          const PGM_BIT_ARRAY src(src_bytes.data(), src_bits, 0);
          const uint32_t start = pick(src_bits + 1);
          const uint32_t n = pick(2) ? ALL : pick(src_bits - start + 1);
          a.cat(src, start, n);
          const uint32_t count = n == ALL ? src_bits - start : n;
          for (uint32_t k = 0; k < count; ++k) m.push_back(raw_bit(src_bytes.data(), start + k));
          break;
        }
        case 1: {  // copy bits of a word
          const uint32_t value = static_cast<uint32_t>(rng());
          const uint32_t src_start = pick(32);
          const uint32_t n = pick(33 - src_start);
          const uint32_t dst_start = pick(static_cast<uint32_t>(m.size()) + 4);
          const bool fits = static_cast<uint64_t>(dst_start) + n <= m.size();
          ASSERT_EQ(a.copy(value, dst_start, src_start, n), fits) << what;
          if (fits)
            for (uint32_t k = 0; k < n; ++k) m[dst_start + k] = (value >> (src_start + k)) & 1;
          break;
        }
        case 2: {  // fill the first n bits
          const bool value = pick(2);
          const uint32_t n = pick(2) ? ALL : pick(static_cast<uint32_t>(m.size()) + 1);
          a.init_array(value, n);
          const size_t count = n == ALL ? m.size() : n;
          for (size_t k = 0; k < count; ++k) m[k] = value;
          break;
        }
        case 3: {  // partial fill
          const bool value = pick(2);
          const uint32_t start = pick(static_cast<uint32_t>(m.size()) + 1);
          const uint32_t n = pick(2) ? ALL : pick(static_cast<uint32_t>(m.size()) - start + 1);
          a.init_partial_array(value, start, n);
          const size_t count = n == ALL ? m.size() - start : n;
          for (size_t k = 0; k < start; ++k) m[k] = 0;
          for (size_t k = 0; k < count; ++k) m[start + k] = value;
          break;
        }
        case 4: {  // replace from bytes
          const uint32_t n = pick(60);
          std::vector<uint8_t> src(PGM_BIT_ARRAY::bytes_for(n) + 1);
          for (auto& b : src) b = static_cast<uint8_t>(rng());
          a.init_array(src.data(), n);
          m = model_of(src, n);
          break;
        }
        case 5: {  // copy from bytes at offsets
          const uint32_t n = pick(40);
          const uint32_t src_start = pick(20);
          const uint32_t dst_start = pick(static_cast<uint32_t>(m.size()) + 10);
          std::vector<uint8_t> src(PGM_BIT_ARRAY::bytes_for(src_start + n) + 1);
          for (auto& b : src) b = static_cast<uint8_t>(rng());
          a.init_array(src.data(), src_start, dst_start, n);
          if (src_start == 0 && dst_start == 0) {
            m = model_of(src, n);
          } else {
            m.resize(dst_start + n, -1);
            for (uint32_t k = 0; k < n; ++k) m[dst_start + k] = raw_bit(src.data(), src_start + k);
          }
          break;
        }
        case 6: {  // resize: new bits undefined
          const uint32_t n = pick(90);
          a.resize(n);
          m.resize(n, -1);
          break;
        }
        case 7: {  // read words
          if (m.empty()) break;
          const uint32_t start = pick(static_cast<uint32_t>(m.size()) + 2);
          const uint32_t n = pick(33);
          uint32_t expected = 0;
          bool known = true;
          for (uint32_t k = 0; k < n && start + k < m.size(); ++k) {
            if (m[start + k] < 0) known = false;
            if (m[start + k] == 1) expected |= 1u << k;
          }
          if (known) {
            EXPECT_EQ(a.get_data_in_dword(start, n), expected) << what;
            if (n <= 16) {
              EXPECT_EQ(a.get_data_in_word(start, n), expected) << what;
            }
          }
          break;
        }
        case 8: {  // write and read through the bit proxy
          if (m.empty()) break;
          const uint32_t i = pick(static_cast<uint32_t>(m.size()));
          const bool value = pick(2);
          a[i] = value;
          m[i] = value;
          EXPECT_EQ(static_cast<bool>(a[i]), value) << what;
          break;
        }
      }
      expect_matches(a, m, what);
      ASSERT_GE(static_cast<uint64_t>(a.capacity()) * 8, a.n_bits()) << what;
    }
  }
  EXPECT_TRUE(capture.internal_errors.empty());
}

// ---------------------------------------------------------------------------
// Construction, copying and ownership

TEST(PgmBitArrayTest, ConstructorsFillAndCopyRanges) {
  const PGM_BIT_ARRAY none;
  EXPECT_EQ(none.n_bits(), 0u);
  EXPECT_EQ(none.data(), nullptr);
  EXPECT_EQ(none.capacity(), 0u);

  const PGM_BIT_ARRAY zero_bits(0, 1);
  EXPECT_EQ(zero_bits.capacity(), 0u);

  const PGM_BIT_ARRAY ones(12, 1);
  EXPECT_EQ(ones.capacity(), 2u);
  EXPECT_EQ(bytes_of(ones), (std::vector<uint8_t>{0xFF, 0xFF}));
  const PGM_BIT_ARRAY zeros(17, 0);
  EXPECT_EQ(bytes_of(zeros), (std::vector<uint8_t>{0, 0, 0}));

  // Source bits 3 .. 14 of 0xA5 0x3C become bits 0 .. 11.
  const uint8_t src[] = {0xA5, 0x3C};
  const PGM_BIT_ARRAY from_bytes(src, 12, 3);
  EXPECT_EQ(from_bytes.n_bits(), 12u);
  EXPECT_EQ(from_bytes.get_data_in_dword(0, 12), ((0x3CA5u >> 3) & 0xFFFu));

  const PGM_BIT_ARRAY slice(from_bytes, 4, 5);
  EXPECT_EQ(slice.n_bits(), 5u);
  EXPECT_EQ(slice.get_data_in_dword(0, 5), ((0x3CA5u >> 7) & 0x1Fu));
  const PGM_BIT_ARRAY tail(from_bytes, 9);
  EXPECT_EQ(tail.n_bits(), 3u);
  EXPECT_EQ(tail.get_data_in_dword(0, 3), ((0x3CA5u >> 12) & 0x7u));
}

TEST(PgmBitArrayTest, RangeViolationsReportTheirConditions) {
  const uint8_t src[] = {0xFF, 0xFF, 0xFF, 0xFF};
  const PGM_BIT_ARRAY ten(src, 10, 0);
  struct Case {
    const char* condition;
    std::function<void()> run;
  };
  PGM_BIT_ARRAY target(32, 0);
  const Case cases[] = {
      {"n_bits != UINT_MAX", [&] { PGM_BIT_ARRAY a(src, ALL, 0); EXPECT_EQ(a.n_bits(), 0u); }},
      {"(start_index + m_n_bits) <= bit_array.m_n_bits",
       [&] { PGM_BIT_ARRAY a(ten, 4, 7); EXPECT_EQ(a.n_bits(), 6u); }},
      {"(src_start_index + n_bits) <= sizeof(DWORD)*8",
       [&] { EXPECT_TRUE(target.copy(0xFFFFFFFFu, 0, 30, 4)); EXPECT_EQ(target.get_data_in_dword(0, 4), 0x3u); }},
      {"(n_bits + start_index) <= m_n_bits", [&] { target.init_partial_array(true, 30, 4); }},
      {"index < m_n_bits", [&] { PGM_BIT b = target[32]; b = true; EXPECT_FALSE(b); }},
      {"n_bits <= sizeof(WORD)*8", [&] { EXPECT_EQ(ten.get_data_in_word(0, 17), 0x3FFu); }},
      {"n_bits <= sizeof(DWORD)*8", [&] { EXPECT_EQ(ten.get_data_in_dword(0, 40), 0x3FFu); }},
  };
  for (const auto& c : cases) {
    MSG_CAPTURE capture;
    c.run();
    EXPECT_EQ(capture.internal_errors, (std::vector<std::string>{c.condition}));
  }
}

TEST(PgmBitArrayTest, BorrowedStorageIsNeverFreedAndRegrowsIntoOwnStorage) {
  uint8_t buffer[3] = {0x00, 0x00, 0xAA};
  {
    PGM_BIT_ARRAY borrowed(16, buffer);
    EXPECT_TRUE(borrowed.is_borrowed());
    EXPECT_EQ(borrowed.capacity(), 0u);
    EXPECT_EQ(borrowed.data(), buffer);

    // A fill beyond the capacity falls back to all bits, in place.
    borrowed.init_array(true, 100);
    EXPECT_EQ(buffer[0], 0xFF);
    EXPECT_EQ(buffer[1], 0xFF);
    EXPECT_EQ(buffer[2], 0xAA);  // beyond the borrowed bits: untouched
    borrowed[3] = false;
    EXPECT_EQ(buffer[0], 0xF7);

    // A copy is a deep copy into own storage.
    PGM_BIT_ARRAY copy(borrowed);
    EXPECT_FALSE(copy.is_borrowed());
    EXPECT_NE(copy.data(), buffer);
    EXPECT_EQ(bytes_of(copy), (std::vector<uint8_t>{0xF7, 0xFF}));

    // Growing moves the bits into own storage and leaves the buffer alone.
    borrowed.cat(PGM_BIT_ARRAY(4, 0));
    EXPECT_FALSE(borrowed.is_borrowed());
    EXPECT_EQ(borrowed.capacity(), 3u);
    EXPECT_EQ(borrowed.n_bits(), 20u);
    EXPECT_EQ(borrowed.get_data_in_dword(0, 20), 0x0FFF7u);
  }
  EXPECT_EQ(buffer[0], 0xF7);  // destroyed without freeing the caller's bytes

  PGM_BIT_ARRAY null_borrow(8, nullptr);
  EXPECT_EQ(null_borrow.n_bits(), 0u);
}

// Over a caller's buffer, a fill or a comparison of n bits reaches only those
// n bits; only an n beyond the borrowed bits falls back to all of them.
TEST(PgmBitArrayTest, BorrowedArraysFillAndCompareOnlyTheBitsAsked) {
  struct Case {
    uint32_t n;
    std::vector<uint8_t> filled;  // the buffer after init_array(true, n)
  };
  const Case cases[] = {
      {0, {0x00, 0x00, 0xAA}},  {3, {0x07, 0x00, 0xAA}},  {8, {0xFF, 0x00, 0xAA}},
      {12, {0xFF, 0x0F, 0xAA}}, {16, {0xFF, 0xFF, 0xAA}}, {17, {0xFF, 0xFF, 0xAA}},
      {ALL, {0xFF, 0xFF, 0xAA}},
  };
  for (const auto& c : cases) {
    uint8_t buffer[3] = {0x00, 0x00, 0xAA};
    PGM_BIT_ARRAY borrowed(16, buffer);
    borrowed.init_array(true, c.n);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 3), c.filled) << c.n;
  }
  // The buffers differ from bit 5 on: comparing 5 bits finds them equal.
  uint8_t left[2] = {0x1F, 0x00};
  uint8_t right[2] = {0xFF, 0xFF};
  const PGM_BIT_ARRAY a(16, left);
  const PGM_BIT_ARRAY b(16, right);
  const PGM_BIT_ARRAY all_ones(16, 1);
  EXPECT_TRUE(a.compare(b, all_ones, 5));
  EXPECT_FALSE(a.compare(b, all_ones, 6));
  EXPECT_FALSE(a.compare(b, all_ones));
}

TEST(PgmBitArrayTest, AssignmentIsDeepAndSelfSafe) {
  const uint8_t src[] = {0x5A, 0x03};
  PGM_BIT_ARRAY a(src, 10, 0);
  PGM_BIT_ARRAY b(64, 1);
  b = a;
  EXPECT_EQ(b.n_bits(), 10u);
  EXPECT_EQ(b.capacity(), 2u);
  EXPECT_NE(b.data(), a.data());
  a[0] = true;
  EXPECT_FALSE(b[0]);
  b = b;  // self-assignment
  EXPECT_EQ(b.get_data_in_dword(0, 10), 0x35Au);

  PGM_BIT_ARRAY moved(std::move(b));
  EXPECT_EQ(moved.get_data_in_dword(0, 10), 0x35Au);
  EXPECT_EQ(b.n_bits(), 0u);

  moved.erase();
  EXPECT_EQ(moved.n_bits(), 0u);
  EXPECT_EQ(moved.capacity(), 0u);
  EXPECT_EQ(moved.data(), nullptr);
}

TEST(PgmBitArrayTest, CatGrowsExactlyAndAcceptsItself) {
  const uint8_t src[] = {0b101};
  PGM_BIT_ARRAY a(src, 3, 0);
  a.cat(a);
  EXPECT_EQ(a.n_bits(), 6u);
  EXPECT_EQ(a.get_data_in_dword(0, 6), 0b101101u);
  EXPECT_EQ(a.capacity(), 1u);
  a.cat(a, 1, 4);  // bits 1 .. 4 of 101101: 0, 1, 1, 0
  EXPECT_EQ(a.n_bits(), 10u);
  EXPECT_EQ(a.capacity(), 2u);
  EXPECT_EQ(a.get_data_in_dword(0, 10), 0b0110101101u);
  // A range the source lacks appends only what exists.
  a.cat(PGM_BIT_ARRAY(2, 1), 1, 5);
  EXPECT_EQ(a.n_bits(), 11u);
  EXPECT_TRUE(a[10]);
}

TEST(PgmBitArrayTest, ResizeNeverShrinksStorage) {
  PGM_BIT_ARRAY a(40, 1);
  a.resize(3);
  EXPECT_EQ(a.n_bits(), 3u);
  EXPECT_EQ(a.capacity(), 5u);
  a.resize(40);  // back within the capacity: the old bytes are still there
  EXPECT_EQ(a.capacity(), 5u);
  EXPECT_EQ(a.get_data_in_dword(8, 32), 0xFFFFFFFFu);
  a.resize(41);
  EXPECT_EQ(a.capacity(), 6u);
  EXPECT_EQ(a.get_data_in_dword(0, 32), 0xFFFFFFFFu);
}

TEST(PgmBitArrayTest, DocumentedBitPatterns) {
  {  // get_data_in_word(3, 16) of a 10-bit array: bits 3 .. 9, zeros above
    const uint8_t src[] = {0xFF, 0xFF};
    const PGM_BIT_ARRAY a(src, 10, 0);
    EXPECT_EQ(a.get_data_in_word(3, 16), 0x7Fu);
    EXPECT_EQ(a.get_data_in_word(10, 4), 0u);
    EXPECT_EQ(a.get_data_in_dword(20, 4), 0u);
  }
  {  // copy refusing a destination range leaves the array unchanged
    PGM_BIT_ARRAY a(32, 0);
    EXPECT_FALSE(a.copy(0xFFFFFFFFu, 30, 0, 4));
    EXPECT_EQ(a.get_data_in_dword(0, 32), 0u);
    EXPECT_TRUE(a.copy(0xF0u, 28, 4, 4));
    EXPECT_EQ(a.get_data_in_dword(0, 32), 0xF0000000u);
  }
  struct PartialCase {
    int fill;
    std::vector<uint8_t> expected;
  };
  for (const PartialCase& c : {PartialCase{0, {0xE0, 0x07}}, PartialCase{1, {0xE0, 0xFF}}}) {
    PGM_BIT_ARRAY a(16, c.fill);
    a.init_partial_array(true, 5, 6);
    EXPECT_EQ(bytes_of(a), c.expected) << "fill " << c.fill;
  }
  {  // a fill leaves the bits of a partial last byte above the range alone
    PGM_BIT_ARRAY a(16, 1);
    a.init_array(false, 11);
    EXPECT_EQ(bytes_of(a), (std::vector<uint8_t>{0x00, 0xF8}));
    a.init_array(true);
    EXPECT_EQ(bytes_of(a), (std::vector<uint8_t>{0xFF, 0xFF}));
    a.init_partial_array(false, 9);
    EXPECT_EQ(bytes_of(a), (std::vector<uint8_t>{0x00, 0x00}));
  }
  {  // offset copy keeps the bits below the destination start
    PGM_BIT_ARRAY a(8, 1);
    const uint8_t src[] = {0x00, 0x00};
    a.init_array(src, 3, 6, 6);
    EXPECT_EQ(a.n_bits(), 12u);
    EXPECT_EQ(a.get_data_in_dword(0, 12), 0x03Fu);
  }
  {  // a source inside the array's own storage
    PGM_BIT_ARRAY a(16, 0);
    a.copy(0xABCDu, 0, 0, 16);
    a.init_array(a.data(), 4, 2, 8);
    EXPECT_EQ(a.get_data_in_dword(2, 8), 0xBCu);
    const uint8_t second = a.data()[1];
    a.init_array(a.data() + 1, 7);
    EXPECT_EQ(a.n_bits(), 7u);
    EXPECT_EQ(a.get_data_in_dword(0, 7), static_cast<uint32_t>(second & 0x7F));
  }
}

TEST(PgmBitArrayTest, CompareUnderMask) {
  // The arrays differ at bit 16 and at bit 44, which lies above their 44 bits.
  const uint8_t x[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0x05};
  const uint8_t y[] = {0x12, 0x34, 0x57, 0x78, 0x9A, 0x15};
  PGM_BIT_ARRAY a(6 * 8, 0);
  a.init_array(x, 44);
  PGM_BIT_ARRAY b(6 * 8, 0);
  b.init_array(y, 48);
  b.resize(44);
  const PGM_BIT_ARRAY all_ones(48, 1);
  const PGM_BIT_ARRAY all_zero(48, 0);
  const uint8_t skip_bit16[] = {0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF};
  const PGM_BIT_ARRAY mask16(skip_bit16, 48, 0);

  struct Case {
    const PGM_BIT_ARRAY* mask;
    uint32_t n_bits;
    bool expected;
  };
  const Case cases[] = {
      {&all_zero, ALL, true},   {&all_ones, ALL, false}, {&all_ones, 16, true},
      {&all_ones, 17, false},   {&mask16, ALL, true},    {&mask16, 44, true},
      {&mask16, 45, false},     // within the capacity: bit 44 is compared
      {&all_ones, 100, false},  // beyond the capacity: limited to the bit count
      {&mask16, 100, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(a.compare(b, *c.mask, c.n_bits), c.expected) << c.n_bits;
  }

  // A shorter other array differs wherever the mask reaches past it; a shorter
  // mask simply stops comparing.
  const PGM_BIT_ARRAY short_a(x, 8, 0);
  EXPECT_FALSE(a.compare(short_a, all_ones));
  EXPECT_TRUE(a.compare(short_a, PGM_BIT_ARRAY(8, 1)));
  EXPECT_TRUE(short_a.compare(a, all_ones));
}

// ---------------------------------------------------------------------------
// The bit proxy

PGM_BIT negated(bool value) { return PGM_BIT(!value); }

TEST(PgmBitTest, ProxyReadsWritesAndMovesWithinItsLimit) {
  uint8_t buffer[2] = {0b00000101, 0};
  PGM_BIT bit(buffer, 0, 10);
  EXPECT_TRUE(bit);
  PGM_BIT before = bit++;
  EXPECT_TRUE(before);
  EXPECT_EQ(before.index(), 0u);
  EXPECT_FALSE(bit);
  EXPECT_EQ(bit.index(), 1u);
  EXPECT_TRUE(++bit);
  --bit;
  --bit;
  --bit;  // stops at 0
  EXPECT_EQ(bit.index(), 0u);
  for (int i = 0; i < 20; ++i) ++bit;
  EXPECT_EQ(bit.index(), 10u);  // reaches the limit, never passes it
  bit = true;                   // out of range: ignored
  EXPECT_FALSE(bit);
  EXPECT_EQ(buffer[1], 0);

  // A copy refers to the same bit; assigning a bit copies its value.
  PGM_BIT b9(buffer, 9, 10);
  PGM_BIT alias(b9);
  alias = true;
  EXPECT_TRUE(b9);
  EXPECT_EQ(buffer[1], 0x02);
  PGM_BIT b3(buffer, 3, 10);
  b3 = b9;
  EXPECT_EQ(buffer[0], 0b00001101);
  EXPECT_EQ(b9.index(), 9u);
}

TEST(PgmBitTest, FreeStandingBits) {
  PGM_BIT f;
  EXPECT_FALSE(f);
  f = true;
  EXPECT_TRUE(f);
  ++f;  // limit 0: stays
  EXPECT_EQ(f.index(), 0u);
  EXPECT_TRUE(f);
  PGM_BIT copy(f);
  copy = false;
  EXPECT_TRUE(f);  // a free-standing copy keeps its own value
  EXPECT_TRUE(negated(false));
  EXPECT_FALSE(negated(true));

  PGM_BIT_ARRAY a(9, 0);
  a[8] = negated(false);
  EXPECT_EQ(a.data()[1], 1);
  const PGM_BIT_ARRAY& ca = a;
  EXPECT_TRUE(ca[8]);
  EXPECT_FALSE(ca[7]);
}

}  // namespace
