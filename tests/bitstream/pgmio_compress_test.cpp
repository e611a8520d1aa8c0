// The on-chip compressed data format: hand-worked outputs, the last word, the
// 80-bit alignment, no gain, and decompress(compress(x)) = x for random inputs
// of many lengths in both forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "confkit/bitstream/pgmio_compress.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/tunables.h"
#include "confkit/platform/utilkit.h"

namespace {

// The output bits as '0'/'1' characters, bit 0 first.
std::string bits_of(const std::vector<uint8_t>& v, uint64_t n) {
  std::string s;
  for (uint64_t k = 0; k < n; ++k) s += ((v[k / 8] >> (k % 8)) & 1) ? '1' : '0';
  return s;
}

struct Compressed {
  PGMIO_COMPRESS_STATUS status;
  std::vector<uint8_t> out;
  uint64_t bits = 0;
  uint32_t last = 0;
};

Compressed compress(const std::vector<uint8_t>& in, uint64_t n, bool aligned, bool last_word) {
  Compressed c;
  c.status = pgmio_compress_data(in.data(), n, aligned, last_word, c.out, c.bits, c.last);
  return c;
}

bool same_bits(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint64_t n) {
  return bits_of(a, n) == bits_of(b, n);
}

TEST(CompressFormatTest, GroupsWriteHeadersAndNonZeroElements) {
  // Group 0: elements 0x3, 0x0, 0x0, 0xA -> header 1001, then 3, A.
  // Group 1: all zero -> header 0000. Group 2 (last, 8 bits): 0x0, 0x5 with
  // places 2 and 3 past the end: general form header 1110 then 5.
  const std::vector<uint8_t> in = {0x03, 0xA0, 0x00, 0x00, 0x50};
  const Compressed c = compress(in, 40, false, true);
  ASSERT_EQ(c.status, PGMIO_COMPRESS_STATUS::COMPRESSED);
  EXPECT_EQ(bits_of(c.out, c.bits),
            "1001" "1100" "0101"   // header, element 3, element A (bit 0 first)
            "0000"                 // zero group
            "0111" "1010");        // header 0,1(5),1,1 past the end; element 5
  EXPECT_EQ(c.last, 8u);
  // The last byte's bits past the end are ones.
  ASSERT_EQ(c.out.size(), 3u);
}

TEST(CompressFormatTest, SixteenZeroBitsWithAndWithoutCompressedLastWord) {
  const std::vector<uint8_t> zero16 = {0, 0};
  const Compressed with = compress(zero16, 16, false, true);
  ASSERT_EQ(with.status, PGMIO_COMPRESS_STATUS::COMPRESSED);
  EXPECT_EQ(with.bits, 4u);
  EXPECT_EQ(with.out, std::vector<uint8_t>{0xF0});  // header 0000, then ones

  const Compressed without = compress(zero16, 16, false, false);
  EXPECT_EQ(without.status, PGMIO_COMPRESS_STATUS::NO_GAIN);
  EXPECT_EQ(without.bits, 16u);
  EXPECT_EQ(without.out, zero16);

  // The setting turns the last word into a compressed one for the caller that
  // leaves it to the setting.
  CFG_SCOPED_VALUE pdc("pgm_last_word_pdc", "on");
  EXPECT_EQ(compress(zero16, 16, false, false).bits, 4u);
}

TEST(CompressFormatTest, UncompressedLastWordCarriesTheRestThenOnes) {
  // 32 zero bits then 5 bits 10110: groups 0, 1 compressed, group 2 has 5 bits
  // left: 1111 + 10110 + eleven ones.
  std::vector<uint8_t> in = {0, 0, 0, 0, 0x0D};
  const Compressed c = compress(in, 37, false, false);
  ASSERT_EQ(c.status, PGMIO_COMPRESS_STATUS::COMPRESSED);
  EXPECT_EQ(bits_of(c.out, c.bits), "0000" "0000" "1111" "10110" "11111111111");
  EXPECT_EQ(c.last, 5u);
}

TEST(CompressFormatTest, NoZeroElementsGivesNoGainAndTheInputBack) {
  // (The aligned form needs zero elements to align with; with none it is the
  // local-update error, tested below.)
  std::vector<uint8_t> in(64, 0x5A);
  const Compressed c = compress(in, 512, false, true);
  EXPECT_EQ(c.status, PGMIO_COMPRESS_STATUS::NO_GAIN);
  EXPECT_EQ(c.out, in);
  PGMIO_BITFIELD b("test", 512, false);
  std::memset(b.get_base_address(), 0x5A, 64);
  std::unique_ptr<PGMIO_BITFIELD> result;
  uint32_t size = 0;
  ASSERT_TRUE(compress_bitfield(b, 0, result, size, 4, false, true));
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->get_bit_size(), 512u);
  EXPECT_EQ(std::memcmp(result->get_base_address(), b.get_base_address(), 64), 0);
  EXPECT_EQ(result->get_creator(), "Programmer");
}

TEST(CompressFormatTest, AlignedFormEndsOnEightyBitsWithExplicitZeros) {
  struct Case {
    const char* name;
    std::vector<uint8_t> in;
    uint64_t expected_bits;
  };
  // 40 groups of zeros: G + N = 40, a multiple of 20, so 20 zero elements
  // are written explicitly: 4 * (40 + 0 + 20) = 240 bits.
  std::vector<uint8_t> zeros(80, 0);
  // 10 groups, 3 non-zero elements: G + N = 13, P = 7: 4 * 20 = 80 bits.
  std::vector<uint8_t> few(20, 0);
  few[0] = 0x01;
  few[5] = 0x10;
  few[19] = 0x80;
  const std::vector<Case> cases = {{"all zero", zeros, 240}, {"three set", few, 80}};
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    const Compressed c = compress(t.in, t.in.size() * 8, true, true);
    ASSERT_EQ(c.status, PGMIO_COMPRESS_STATUS::COMPRESSED);
    EXPECT_EQ(c.bits, t.expected_bits);
    EXPECT_EQ(c.bits % 80, 0u);
    EXPECT_EQ(c.last, 16u);
  }
  // The explicit zeros are the first zero elements in input order.
  const Compressed z = compress(zeros, 640, true, true);
  EXPECT_EQ(bits_of(z.out, 40), "1111000000000000000011110000000000000000");
}

TEST(CompressFormatTest, AlignedFormRefusesTooFewZerosAndPartialBytes) {
  // 4 groups with 15 non-zero elements and one zero: G + N = 19, P = 1 fits.
  std::vector<uint8_t> in(8, 0x11);
  in[7] = 0x01;
  EXPECT_EQ(compress(in, 64, true, true).status, PGMIO_COMPRESS_STATUS::NO_GAIN);
  // No zero elements at all: P >= 1 cannot be met.
  std::vector<uint8_t> full(8, 0x11);
  PGMIO_BITFIELD b("test", 64, false);
  std::memcpy(b.get_base_address(), full.data(), 8);
  std::unique_ptr<PGMIO_BITFIELD> result;
  uint32_t size = 0;
  MSG_CAPTURE capture;
  EXPECT_FALSE(compress_bitfield(b, 0, result, size, 4, true, true));
  EXPECT_EQ(result, nullptr);
  ASSERT_EQ(capture.internal_errors.size(), 1u);
  EXPECT_EQ(capture.internal_errors[0], "can not compress data for local update");
  EXPECT_EQ(compress(full, 60, true, true).status, PGMIO_COMPRESS_STATUS::BAD_INPUT);
}

TEST(CompressFormatTest, StartBitSkipsTheLeadingBits) {
  PGMIO_BITFIELD b("test", 8 + 48, false);
  b.get_base_address()[0] = 0xFF;  // skipped
  b.get_base_address()[3] = 0x30;
  std::unique_ptr<PGMIO_BITFIELD> from8, plain;
  uint32_t size = 0;
  ASSERT_TRUE(compress_bitfield(b, 8, from8, size, 4, false, true));
  const std::vector<uint8_t> in = {0, 0, 0x30, 0, 0, 0};
  const Compressed c = compress(in, 48, false, true);
  ASSERT_EQ(from8->get_bit_size(), c.bits);
  EXPECT_EQ(std::vector<uint8_t>(from8->get_base_address(), from8->get_base_address() + from8->get_byte_size()), c.out);
}

// Random inputs of many lengths, sparse and dense, plus the all-zero and
// no-zero cases, in both forms and with both last words.
TEST(CompressRoundTripTest, DecompressOfCompressIsTheInput) {
  GEN_RAND rng(20261221);
  int checked = 0;
  for (uint64_t n = 1; n <= 700; n += (n < 80 ? 1 : 7)) {
    for (int kind = 0; kind < 4; ++kind) {
      std::vector<uint8_t> in((n + 7) / 8, 0);
      for (auto& byte : in) {
        switch (kind) {
          case 0: byte = static_cast<uint8_t>(rng.get_rand()); break;                      // dense
          case 1: byte = (rng.get_rand() % 8 == 0) ? static_cast<uint8_t>(rng.get_rand()) : 0; break;  // sparse
          case 2: byte = 0; break;                                                          // all zero
          case 3: byte = 0x11; break;                                                        // no zero element
        }
      }
      if (n % 8 != 0) in.back() = static_cast<uint8_t>(in.back() & ((1u << (n % 8)) - 1));
      for (bool aligned : {false, true}) {
        if (aligned && n % 8 != 0) continue;
        for (bool last_word : {false, true}) {
          SCOPED_TRACE("n=" + std::to_string(n) + " kind=" + std::to_string(kind) +
                       " aligned=" + std::to_string(aligned) + " last=" + std::to_string(last_word));
          const Compressed c = compress(in, n, aligned, last_word);
          if (c.status == PGMIO_COMPRESS_STATUS::TOO_FEW_ZEROS) {
            ASSERT_TRUE(aligned);
            continue;
          }
          ASSERT_NE(c.status, PGMIO_COMPRESS_STATUS::BAD_INPUT);
          if (c.status == PGMIO_COMPRESS_STATUS::NO_GAIN) {
            ASSERT_EQ(c.bits, n);
            ASSERT_TRUE(same_bits(c.out, in, n));
            continue;
          }
          ASSERT_LT(c.bits, n);
          if (aligned) {
            ASSERT_EQ(c.bits % 80, 0u);
          }
          // Bits past the end of the last byte are ones.
          for (uint64_t k = c.bits; k < c.out.size() * 8; ++k) ASSERT_TRUE((c.out[k / 8] >> (k % 8)) & 1);
          std::vector<uint8_t> back;
          uint64_t consumed = 0;
          ASSERT_TRUE(pgmio_decompress_data(c.out.data(), c.bits, n, aligned, last_word, back, consumed));
          ASSERT_EQ(consumed, c.bits);
          ASSERT_TRUE(same_bits(back, in, n));
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 500);
}

TEST(CompressRoundTripTest, DecompressorStopsAtTheEndOfTheData) {
  const std::vector<uint8_t> in = {0x12, 0x34, 0, 0, 0x56, 0};
  const Compressed c = compress(in, 48, false, true);
  ASSERT_EQ(c.status, PGMIO_COMPRESS_STATUS::COMPRESSED);
  std::vector<uint8_t> back;
  uint64_t consumed = 0;
  for (uint64_t cut = 0; cut < c.bits; ++cut) {
    EXPECT_FALSE(pgmio_decompress_data(c.out.data(), cut, 48, false, true, back, consumed)) << cut;
  }
}

}  // namespace
