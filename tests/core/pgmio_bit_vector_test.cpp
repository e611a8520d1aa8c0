/*
 * Checks PGMIO_BIT_VECTOR from its static bit operations up to construction and stitching. The
 * static operations run on packed buffers while a plain loop does the same work on a
 * std::vector<bool>, one entry per bit; the packed result is then unpacked and compared whole, so
 * bits outside the range count too. The construction tests and most stitching tests compare raw
 * bytes instead. Where a call breaks a precondition, a MSG_CAPTURE that is alive during the call
 * collects the reported condition, and the test goes on to check the object that was still
 * produced. Random data comes from fixed seeds, so a failure repeats.
 */
#include "confkit/core/pgmio_bit_vector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "confkit/platform/notices.h"

namespace {

// Bits are numbered from the low end of each byte: bit 10 is bit 2 of byte 1, with mask 0x04. The
// tests rely on this order throughout.
bool raw_bit(const uint8_t* data, uint64_t i) { return ((data[i / 8] >> (i % 8)) & 1) != 0; }

// Takes whole bytes, so the unused high bits of a partial last byte are part of each comparison
// made with the result.
std::vector<uint8_t> bytes_of(const PGMIO_BIT_VECTOR& v) {
  return std::vector<uint8_t>(v.get_base_address(), v.get_base_address() + v.get_byte_size());
}

// Yields eight entries per byte, including bits that lie before or after the range under test.
std::vector<bool> bits_of(const std::vector<uint8_t>& bytes) {
  std::vector<bool> bits(bytes.size() * 8);
  for (size_t i = 0; i < bits.size(); ++i) bits[i] = raw_bit(bytes.data(), i);
  return bits;
}

// ---------------------------------------------------------------------------
// Static bit operations against a bit-per-entry model, over every alignment.

enum class Op { Copy, CopyInverted, ReverseCopy, ReverseCopyInverted, Set };

// Defines the operations one bit at a time. The reversed forms read the source range from its last
// bit down: with n = 3 and s0 = 0, destination bit d0 gets source bit 2. Set merges, so a zero
// source bit leaves the destination bit as it was.
void model_apply(Op op, const std::vector<bool>& src, uint32_t s0, std::vector<bool>& dst,
                 uint32_t d0, uint32_t n) {
  for (uint32_t k = 0; k < n; ++k) {
    switch (op) {
      case Op::Copy: dst[d0 + k] = src[s0 + k]; break;
      case Op::CopyInverted: dst[d0 + k] = !src[s0 + k]; break;
      case Op::ReverseCopy: dst[d0 + k] = src[s0 + n - 1 - k]; break;
      case Op::ReverseCopyInverted: dst[d0 + k] = !src[s0 + n - 1 - k]; break;
      case Op::Set: if (src[s0 + k]) dst[d0 + k] = true; break;
    }
  }
}

// Runs the packed counterpart of model_apply. The last argument of the two copy functions is the
// polarity: true copies the bits, false inverts them.
void packed_apply(Op op, const uint8_t* src, uint32_t s0, uint8_t* dst, uint32_t d0, uint32_t n) {
  switch (op) {
    case Op::Copy: PGMIO_BIT_VECTOR::bit_copy(src, s0, dst, d0, n, true); break;
    case Op::CopyInverted: PGMIO_BIT_VECTOR::bit_copy(src, s0, dst, d0, n, false); break;
    case Op::ReverseCopy: PGMIO_BIT_VECTOR::reverse_bit_copy(src, s0, dst, d0, n, true); break;
    case Op::ReverseCopyInverted:
      PGMIO_BIT_VECTOR::reverse_bit_copy(src, s0, dst, d0, n, false);
      break;
    case Op::Set: PGMIO_BIT_VECTOR::bit_set(src, s0, dst, d0, n); break;
  }
}

TEST(PgmioBitVectorTest, BitOperationsMatchReferenceModelAtEveryAlignment) {
  std::mt19937 rng(77u);
  const Op ops[] = {Op::Copy, Op::CopyInverted, Op::ReverseCopy, Op::ReverseCopyInverted, Op::Set};
  // The lengths sit around the 8, 16 and 32 bit boundaries, where code working in larger units
  // would change paths. With n = 0 and an offset of 0 the vector is empty, so its data() may be
  // null and the operation must cope with that.
  const uint32_t lengths[] = {0, 1, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64, 95};
  for (Op op : ops) {
    // Offsets 0 to 7 cover each position within a byte; 8 and 9 also start the range in the second
    // byte.
    for (uint32_t s0 = 0; s0 < 10; ++s0) {
      for (uint32_t d0 = 0; d0 < 10; ++d0) {
        for (uint32_t n : lengths) {
          // Buffers sized exactly to the ranges, so a read or write beyond them
          // shows under the address sanitizer.
          std::vector<uint8_t> src((s0 + n + 7) / 8);
          std::vector<uint8_t> dst((d0 + n + 7) / 8);
          for (auto& b : src) b = static_cast<uint8_t>(rng());
          for (auto& b : dst) b = static_cast<uint8_t>(rng());
          const std::vector<bool> src_bits = bits_of(src);
          // The model starts from the same random destination bytes, so a packed operation that
          // disturbs bits before d0 or after d0 + n - 1 fails the comparison.
          std::vector<bool> expected = bits_of(dst);
          model_apply(op, src_bits, s0, expected, d0, n);
          packed_apply(op, src.data(), s0, dst.data(), d0, n);
          ASSERT_EQ(bits_of(dst), expected)
              << "op " << static_cast<int>(op) << " s0 " << s0 << " d0 " << d0 << " n " << n;
        }
      }
    }
  }
}

// A copy within one buffer whose ranges overlap, forwards and backwards, at
// equal and different alignments, gives what the bit-by-bit definition gives
// when run in place with k ascending.
TEST(PgmioBitVectorTest, OverlappingCopyWithinOneBufferFollowsTheDefinition) {
  std::mt19937 rng(91u);
  // The shifts include whole bytes (8, 16, 40), neighbours of a byte (9, 17) and small shifts
  // inside one, in both directions where s0 leaves room.
  const int deltas[] = {-17, -9, -8, -5, -1, 0, 1, 5, 8, 9, 16, 17, 40};
  const uint32_t lengths[] = {1, 7, 8, 9, 24, 33, 64, 100};
  for (bool polarity : {true, false}) {
    for (uint32_t s0 = 0; s0 < 20; ++s0) {
      for (int delta : deltas) {
        // A negative shift larger than s0 would put the destination before the buffer, and the
        // cast to unsigned below would turn it into a huge offset.
        if (static_cast<int>(s0) + delta < 0) continue;
        const uint32_t d0 = static_cast<uint32_t>(static_cast<int>(s0) + delta);
        for (uint32_t n : lengths) {
          // The buffer must reach the end of whichever range lies higher, hence the larger of the
          // two offsets.
          std::vector<uint8_t> buffer((std::max(s0, d0) + n + 7) / 8);
          for (auto& b : buffer) b = static_cast<uint8_t>(rng());
          std::vector<bool> expected = bits_of(buffer);
          for (uint32_t k = 0; k < n; ++k) {
            // Reads from the vector being written, so a bit stored earlier can be read again. With
            // s0 = 0, d0 = 1 and true polarity, bit 0 spreads over the whole destination; with
            // false polarity the bits alternate. A memmove-like result, which keeps the old source
            // bits, would fail here.
            const bool bit = expected[s0 + k];
            expected[d0 + k] = polarity ? bit : !bit;
          }
          PGMIO_BIT_VECTOR::bit_copy(buffer.data(), s0, buffer.data(), d0, n, polarity);
          ASSERT_EQ(bits_of(buffer), expected)
              << "polarity " << polarity << " s0 " << s0 << " d0 " << d0 << " n " << n;
        }
      }
    }
  }
}

TEST(PgmioBitVectorTest, ReverseCopyOfThreeBits) {
  const uint8_t src[] = {0b011};  // bits 0, 1, 2 = 1, 1, 0
  uint8_t dst[] = {0};
  PGMIO_BIT_VECTOR::reverse_bit_copy(src, 0, dst, 0, 3, true);
  EXPECT_EQ(dst[0], 0b110);  // bits 0, 1, 1
}

// ---------------------------------------------------------------------------
// Construction

TEST(PgmioBitVectorTest, ConstructorsLayBitsLowFirst) {
  // A fill with true also sets the four bits above the size in the second byte, hence 0xFF and not
  // 0x0F.
  const PGMIO_BIT_VECTOR ones(12, true, PGMIO_POSTAMBLE);
  EXPECT_EQ(ones.get_bit_size(), 12u);
  EXPECT_EQ(bytes_of(ones), (std::vector<uint8_t>{0xFF, 0xFF}));
  EXPECT_EQ(ones.get_type(), PGMIO_POSTAMBLE);
  EXPECT_EQ(ones.get_padding(), 0u);

  const PGMIO_BIT_VECTOR zeros(9, false, PGMIO_CORE_FRAME);
  EXPECT_EQ(bytes_of(zeros), (std::vector<uint8_t>{0, 0}));

  // The value's low bit becomes bit 0, so its low byte comes first in the buffer.
  const PGMIO_BIT_VECTOR word(16, 0x0062u, PGMIO_HEADER_FRAME);
  EXPECT_EQ(bytes_of(word), (std::vector<uint8_t>{0x62, 0x00}));
  const PGMIO_BIT_VECTOR small(5, 0xFFu, PGMIO_HEADER_FRAME);  // only the bits that fit
  EXPECT_EQ(bytes_of(small), (std::vector<uint8_t>{0x1F}));
  // Passes a signed int, unlike the unsigned literals above, and expects the same layout.
  const PGMIO_BIT_VECTOR from_int(8, 0x81, PGMIO_RAW_BLOCK);
  EXPECT_EQ(bytes_of(from_int), (std::vector<uint8_t>{0x81}));

  // The first character is bit 0, not the highest bit. Ones at positions 0, 1 and 9 give 0x03 in
  // the first byte and 0x02 in the second.
  const PGMIO_BIT_VECTOR text(10, "1100000001", PGMIO_CFF_FRAME);
  EXPECT_EQ(bytes_of(text), (std::vector<uint8_t>{0x03, 0x02}));
  EXPECT_EQ(text.get_type(), PGMIO_CFF_FRAME);

  PGMIO_BIT_VECTOR copy(text);
  copy.set_padding(5);
  PGMIO_BIT_VECTOR copy2(copy);
  EXPECT_EQ(copy2.get_padding(), 5u);
  EXPECT_EQ(copy2.get_type(), PGMIO_CFF_FRAME);
  EXPECT_EQ(bytes_of(copy2), bytes_of(text));
  // The copy must own a separate buffer; the contents were compared just above.
  EXPECT_NE(copy2.get_base_address(), text.get_base_address());
}

TEST(PgmioBitVectorTest, ConstructorViolationsReportTheirConditions) {
  struct Case {
    // Construction is wrapped in a function so that it runs inside the loop, after the capture
    // exists, and not while the table is built.
    std::function<PGMIO_BIT_VECTOR()> make;
    std::vector<std::string> conditions;
    std::vector<uint8_t> bytes;
  };
  // Each violation still leaves a defined value. A 32-bit word in 40 bits leaves the fifth byte
  // zero; in "10x1" the bad character counts as 0, so bits 0 and 3 give 0x09; a short string
  // leaves the remaining bits zero; a long one is cut to the size.
  const Case cases[] = {
      {[] { return PGMIO_BIT_VECTOR(40, 0xFFFFFFFFu, PGMIO_RAW_BLOCK); }, {"m_bit_size <= 32"},
       {0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
      {[] { return PGMIO_BIT_VECTOR(4, std::string("10x1"), PGMIO_RAW_BLOCK); }, {"ch == '0'"}, {0x09}},
      {[] { return PGMIO_BIT_VECTOR(4, std::string("11"), PGMIO_RAW_BLOCK); },
       {"binary_string.length() == m_bit_size"}, {0x03}},
      {[] { return PGMIO_BIT_VECTOR(2, std::string("1111"), PGMIO_RAW_BLOCK); },
       {"binary_string.length() == m_bit_size"}, {0x03}},
  };
  for (const auto& c : cases) {
    MSG_CAPTURE capture;
    const PGMIO_BIT_VECTOR v = c.make();
    EXPECT_EQ(capture.internal_errors, c.conditions);
    EXPECT_EQ(bytes_of(v), c.bytes);
  }
}

// ---------------------------------------------------------------------------
// Stitching

TEST(PgmioBitVectorTest, ByteStitchWithLengthWord) {
  PGMIO_BIT_VECTOR_LIST list;
  list.push_back(std::make_unique<PGMIO_BIT_VECTOR>(8, 0xA1u, PGMIO_CORE_FRAME));
  list.push_back(std::make_unique<PGMIO_BIT_VECTOR>(16, 0xC3B2u, PGMIO_POSTAMBLE));

  // The length word is four bytes, low byte first, and counts the data bits but not itself: 8 + 16
  // = 24, while the result's own size is 32 + 24 = 56.
  const std::unique_ptr<PGMIO_BIT_VECTOR> with = PGMIO_BIT_VECTOR::byte_stitch(list, true);
  EXPECT_EQ(bytes_of(*with), (std::vector<uint8_t>{24, 0, 0, 0, 0xA1, 0xB2, 0xC3}));
  EXPECT_EQ(with->get_bit_size(), 56u);
  EXPECT_EQ(with->get_type(), PGMIO_RAW_BLOCK);
  EXPECT_EQ(with->get_padding(), 0u);

  const auto without = PGMIO_BIT_VECTOR::byte_stitch(list, false);
  EXPECT_EQ(bytes_of(*without), (std::vector<uint8_t>{0xA1, 0xB2, 0xC3}));
  EXPECT_EQ(without->get_bit_size(), 24u);

  // Reversed: vectors from last to first, bytes inside each in their order.
  const auto reversed = PGMIO_BIT_VECTOR::reverse_byte_stitch(list, true);
  EXPECT_EQ(bytes_of(*reversed), (std::vector<uint8_t>{24, 0, 0, 0, 0xB2, 0xC3, 0xA1}));
  EXPECT_EQ(reversed->get_type(), PGMIO_RAW_BLOCK);

  // With nothing to join, the length word is still written, holding 0.
  const auto empty = PGMIO_BIT_VECTOR::reverse_byte_stitch(PGMIO_BIT_VECTOR_LIST{}, true);
  EXPECT_EQ(bytes_of(*empty), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(empty->get_bit_size(), 32u);
}

TEST(PgmioBitVectorTest, StitchAcceptsPointerAndValueSequences) {
  const PGMIO_BIT_VECTOR a(8, 0x11u, PGMIO_CORE_FRAME);
  const PGMIO_BIT_VECTOR b(8, 0x22u, PGMIO_CORE_FRAME);
  // A null pointer in the sequence is skipped and adds no bytes.
  const std::vector<const PGMIO_BIT_VECTOR*> pointers{&a, nullptr, &b};
  EXPECT_EQ(bytes_of(*PGMIO_BIT_VECTOR::byte_stitch(pointers, false)),
            (std::vector<uint8_t>{0x11, 0x22}));
  EXPECT_EQ(bytes_of(*PGMIO_BIT_VECTOR::reverse_byte_stitch(pointers, false)),
            (std::vector<uint8_t>{0x22, 0x11}));
  const std::vector<PGMIO_BIT_VECTOR> values{a, b};
  EXPECT_EQ(bytes_of(*PGMIO_BIT_VECTOR::byte_stitch(values, false)),
            (std::vector<uint8_t>{0x11, 0x22}));
  EXPECT_EQ(bytes_of(*PGMIO_BIT_VECTOR::bit_stitch(values)), (std::vector<uint8_t>{0x11, 0x22}));
}

TEST(PgmioBitVectorTest, ByteStitchOfPartialByteVectorIsInternalError) {
  MSG_CAPTURE capture;
  PGMIO_BIT_VECTOR_LIST list;
  // 12 bits take two bytes, 0xBC and 0x0A. The length word therefore counts 16 + 8 = 24 bits and
  // not 12 + 8 = 20, so it agrees with the bytes that follow it.
  list.push_back(std::make_unique<PGMIO_BIT_VECTOR>(12, 0xABCu, PGMIO_CORE_FRAME));
  list.push_back(std::make_unique<PGMIO_BIT_VECTOR>(8, 0x5Du, PGMIO_CORE_FRAME));
  const auto joined = PGMIO_BIT_VECTOR::byte_stitch(list, true);
  EXPECT_EQ(capture.internal_errors, (std::vector<std::string>{"buffer_bit_size % 8 == 0"}));
  // The partial vector contributes its whole bytes; the layout stays consistent.
  EXPECT_EQ(bytes_of(*joined), (std::vector<uint8_t>{24, 0, 0, 0, 0xBC, 0x0A, 0x5D}));
  EXPECT_EQ(joined->get_bit_size(), 56u);
}

TEST(PgmioBitVectorTest, BitStitchJoinsWithoutGapsAgainstModel) {
  std::mt19937 rng(5u);
  // Covers an empty list, a zero-length vector between others, and joins that fall off byte
  // boundaries. The fifth set adds up to 74 bits, which need (74 + 7) / 8 = 10 bytes.
  const std::vector<std::vector<uint32_t>> size_sets = {
      {}, {1}, {3, 5}, {16, 9, 7}, {13, 1, 1, 30, 8, 0, 21}, {64, 3, 64}};
  for (const auto& sizes : size_sets) {
    PGMIO_BIT_VECTOR_LIST list;
    std::vector<bool> expected;
    for (uint32_t n : sizes) {
      std::string text;
      for (uint32_t i = 0; i < n; ++i) {
        const bool bit = rng() & 1u;
        // Text and expected grow in the same order because the first character is the lowest bit.
        text += bit ? '1' : '0';
        expected.push_back(bit);
      }
      list.push_back(std::make_unique<PGMIO_BIT_VECTOR>(n, text, PGMIO_CORE_FRAME));
    }
    const auto joined = PGMIO_BIT_VECTOR::bit_stitch(list);
    // Both size checks must stop the test on failure, since the loop below reads the joined buffer
    // up to expected.size() bits.
    ASSERT_EQ(joined->get_bit_size(), expected.size());
    EXPECT_EQ(joined->get_type(), PGMIO_RAW_BLOCK);
    ASSERT_EQ(joined->get_byte_size(), (expected.size() + 7) / 8);
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(raw_bit(joined->get_base_address(), i), expected[i]) << "bit " << i;
    }
  }
}

}  // namespace
