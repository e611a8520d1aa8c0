// The container checksum and its checksummed streams: the table-driven and the
// carry-less multiplication folds against the bit-by-bit definition, the check
// vector, and the streams' byte order, folding and stored checksum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "confkit/objfiles/pgmio_crc.h"
#include "test_support.h"

namespace {

// The definition, written out once more independently of the library: eight
// steps per byte, least significant bit first, reflected polynomial 0x8408.
uint16_t reference_fold(uint16_t crc, const std::vector<uint8_t>& bytes) {
  // The byte is taken by value, so it can be shifted along with the register, and its next bit
  // meets the register's low bit. From register 0, byte 0x01 gives 0x8408 after the first step,
  // then 0x4204, 0x2102, 0x1081, 0x8C48, 0x4624, 0x2312 and 0x1189.
  for (uint8_t byte : bytes) {
    for (int i = 0; i < 8; ++i) {
      // Taken before the shift, which drops the register's low bit.
      const bool bit = ((crc ^ byte) & 1) != 0;
      crc = static_cast<uint16_t>(crc >> 1);
      if (bit) crc ^= 0x8408;
      byte = static_cast<uint8_t>(byte >> 1);
    }
  }
  return crc;
}

uint16_t library_bitwise(uint16_t crc, const std::vector<uint8_t>& bytes) {
  // Carries the register from byte to byte; an empty buffer gives back the start value.
  for (uint8_t b : bytes) crc = pgmio_crc16_fold_bitwise(crc, b);
  return crc;
}

std::vector<uint8_t> ascii(const std::string& text) { return {text.begin(), text.end()}; }

TEST(PgmioCrc, CheckVector) {
  const auto digits = ascii("123456789");
  EXPECT_EQ(reference_fold(0xFFFF, digits), 0x6F91);
  EXPECT_EQ(library_bitwise(0xFFFF, digits), 0x6F91);
  EXPECT_EQ(pgmio_crc16_update(0xFFFF, digits.data(), digits.size()), 0x6F91);
  // The complement is the form a file stores: 0x6F91 becomes 0x906E. The cast is needed because ~
  // works on int and would leave high bits set.
  EXPECT_EQ(static_cast<uint16_t>(~pgmio_crc16_update(0xFFFF, digits.data(), digits.size())), 0x906E);
  // Nothing folded leaves the register as it was.
  EXPECT_EQ(pgmio_crc16_update(0x1234, digits.data(), 0), 0x1234);
}

// Every form of the multi-byte fold, by name.
struct FORM {
  const char* name;
  // All forms share this signature, so one loop can run them on the same input.
  uint16_t (*update)(uint16_t, const uint8_t*, size_t);
};
const FORM kForms[] = {
    {"chosen", pgmio_crc16_update},
    {"table", pgmio_crc16_update_table},
    {"clmul", pgmio_crc16_update_clmul},
    {"wide clmul", pgmio_crc16_update_wide_clmul},
};

TEST(PgmioCrc, EveryFormGivesTheCheckVector) {
  const auto digits = ascii("123456789");
  for (const auto& form : kForms) {
    EXPECT_EQ(form.update(0xFFFF, digits.data(), digits.size()), 0x6F91) << form.name;
    EXPECT_EQ(form.update(0x1234, digits.data(), 0), 0x1234) << form.name;
  }
  // Long enough for the folding form to carry groups: the digits repeated.
  std::vector<uint8_t> many;
  // 900 bytes: fourteen groups of 64 and a tail of 4.
  for (int i = 0; i < 100; ++i) many.insert(many.end(), digits.begin(), digits.end());
  const uint16_t expected = reference_fold(0xFFFF, many);
  for (const auto& form : kForms) {
    EXPECT_EQ(form.update(0xFFFF, many.data(), many.size()), expected) << form.name;
  }
}

TEST(PgmioCrc, EveryFormMatchesTheBitwiseFoldOnRandomLengthsOffsetsAndStarts) {
  // Lengths across every group boundary of the folding form (16, 32, 64, and
  // the tails after them), from starts that are not aligned.
  std::mt19937 rng(7031);
  std::vector<uint8_t> pool(8192 + 64);
  for (auto& b : pool) b = static_cast<uint8_t>(rng());
  ::testing::Test::RecordProperty("carry_less_multiplication", pgmio_crc16_clmul_supported() ? "yes" : "no");
  ::testing::Test::RecordProperty("wide_carry_less_multiplication",
                                  pgmio_crc16_wide_clmul_supported() ? "yes" : "no");
  for (int round = 0; round < 3000; ++round) {
    const size_t size = round < 300 ? static_cast<size_t>(round) : rng() % 8193;
    const size_t offset = rng() % 64;
    const uint16_t start = static_cast<uint16_t>(rng());
    const uint8_t* data = pool.data() + offset;
    uint16_t expected = start;
    for (size_t i = 0; i < size; ++i) expected = pgmio_crc16_fold_bitwise(expected, data[i]);
    for (const auto& form : kForms) {
      ASSERT_EQ(form.update(start, data, size), expected)
          << form.name << " size " << size << " offset " << offset << " start " << start;
    }
  }
  // All zeros and all ones, where a wrong constant is easy to miss.
  for (uint8_t fill : {uint8_t{0}, uint8_t{0xFF}}) {
    const std::vector<uint8_t> flat(1000, fill);
    const uint16_t expected = reference_fold(0xFFFF, flat);
    for (const auto& form : kForms) {
      EXPECT_EQ(form.update(0xFFFF, flat.data(), flat.size()), expected) << form.name << " " << int(fill);
    }
  }
}

TEST(PgmioCrc, EveryByteFromEveryRegisterBitMatchesTheDefinition) {
  // Every byte value, from registers with each single bit set and a few mixed
  // ones: the table form and the bitwise form agree with the definition.
  std::vector<uint16_t> registers = {0x0000, 0xFFFF, 0x8408, 0xA55A, 0x1234};
  // A fold is only shifts and XORs, so a register's result is built from the results of its single
  // bits. These sixteen starts therefore reach each register bit by itself.
  for (int bit = 0; bit < 16; ++bit) registers.push_back(static_cast<uint16_t>(1u << bit));
  for (uint16_t start : registers) {
    for (int b = 0; b < 256; ++b) {
      const std::vector<uint8_t> one = {static_cast<uint8_t>(b)};
      const uint16_t expected = reference_fold(start, one);
      ASSERT_EQ(pgmio_crc16_fold_bitwise(start, one[0]), expected) << start << " " << b;
      ASSERT_EQ(pgmio_crc16_update(start, one.data(), 1), expected) << start << " " << b;
    }
  }
}

TEST(PgmioCrc, RandomBuffersMatchTheDefinition) {
  std::mt19937 rng(20240611);
  for (size_t size : {1u, 2u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 1000u, 4097u, 65536u}) {
    std::vector<uint8_t> data(size);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    const uint16_t start = static_cast<uint16_t>(rng());
    const uint16_t expected = reference_fold(start, data);
    EXPECT_EQ(library_bitwise(start, data), expected) << size;
    EXPECT_EQ(pgmio_crc16_update(start, data.data(), data.size()), expected) << size;
    // Folding in two pieces at any cut is folding the whole.
    const size_t cut = rng() % (size + 1);
    const uint16_t first = pgmio_crc16_update(start, data.data(), cut);
    EXPECT_EQ(pgmio_crc16_update(first, data.data() + cut, size - cut), expected) << size << " " << cut;
  }
}

TEST(PgmioCrcStreams, OutputWritesLowByteFirstAndFoldsWhatItWrites) {
  ScratchDir dir;
  const std::string path = dir.file("out.bin");
  {
    PGMIO_CRC_OFILE out(FIO_PATH(path), 16);  // a small buffer: writes pass through it many times
    ASSERT_TRUE(out.is_open());
    EXPECT_EQ(out.crc(), 0xFFFF);
    EXPECT_TRUE(out.write_u8(0xA1));
    EXPECT_TRUE(out.write_u16(0xB2C3));
    EXPECT_TRUE(out.write_u32(0xD4E5F607));
    const uint8_t raw[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_TRUE(out.write_bytes(raw, sizeof raw));
    // Kept for the comparison after write_checksum, which must leave the register alone.
    const uint16_t before = out.crc();
    EXPECT_TRUE(out.write_checksum());
    EXPECT_EQ(out.crc(), before) << "the stored checksum is not folded";
    // Closed before the file is read back, so that buffered bytes have reached it.
    EXPECT_TRUE(out.close());
  }
  // The written values as they lie in the file: 0xB2C3 as C3 B2, 0xD4E5F607 as 07 F6 E5 D4.
  const std::vector<uint8_t> body = {0xA1, 0xC3, 0xB2, 0x07, 0xF6, 0xE5, 0xD4,
                                     '1',  '2',  '3',  '4',  '5',  '6',  '7',  '8', '9'};
  // Computed from the expected bytes and not from out.crc(), so a folding error in the stream
  // cannot hide itself.
  const uint16_t stored = static_cast<uint16_t>(~reference_fold(0xFFFF, body));
  std::vector<uint8_t> expected = body;
  expected.push_back(static_cast<uint8_t>(stored));
  expected.push_back(static_cast<uint8_t>(stored >> 8));
  EXPECT_EQ(read_bytes(path), expected);
}

TEST(PgmioCrcStreams, InputReadsLowByteFirstFoldsAndChecksTheStoredValue) {
  ScratchDir dir;
  const std::string path = dir.file("in.bin");
  // Fourteen bytes, used up exactly by the reads below: 1, 2, 4, 4 of text, 2 and 1 skipped.
  std::vector<uint8_t> body = {0xA1, 0xC3, 0xB2, 0x07, 0xF6, 0xE5, 0xD4, 'a', 'b', 0, 'z', 0x55, 0x66, 0x77};
  const uint16_t stored = static_cast<uint16_t>(~reference_fold(0xFFFF, body));
  std::vector<uint8_t> file(body.size() + 2);
  std::copy(body.begin(), body.end(), file.begin());
  file[body.size()] = static_cast<uint8_t>(stored);
  file[body.size() + 1] = static_cast<uint8_t>(stored >> 8);
  write_bytes(path, file);

  // Braces, because with parentheses this line would declare a function taking a FIO_PATH.
  PGMIO_CRC_IFILE in{FIO_PATH(path)};
  ASSERT_TRUE(in.is_open());
  EXPECT_EQ(in.crc(), 0xFFFF);
  uint8_t u8 = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  EXPECT_TRUE(in.read_u8(u8));
  EXPECT_EQ(u8, 0xA1);
  EXPECT_TRUE(in.read_u16(u16));
  EXPECT_EQ(u16, 0xB2C3);
  EXPECT_TRUE(in.read_u32(u32));
  EXPECT_EQ(u32, 0xD4E5F607u);
  std::string text;
  EXPECT_TRUE(in.read_text(4, text));  // "ab", NUL, "z": all four folded
  // The text ends at the first NUL, though the read moves past all four bytes.
  EXPECT_EQ(text, "ab");
  uint8_t raw[2] = {0, 0};
  EXPECT_TRUE(in.read_bytes(raw, 2));
  EXPECT_EQ(raw[0], 0x55);
  EXPECT_EQ(raw[1], 0x66);
  EXPECT_TRUE(in.skip_bytes(1));
  // Equal only if the skipped 0x77 was folded as well.
  EXPECT_EQ(in.crc(), reference_fold(0xFFFF, body));
  uint16_t read_back = 0;
  // Must follow the last body byte directly, since the stored value is compared with the register
  // as it stands.
  EXPECT_TRUE(in.read_checksum(read_back));
  EXPECT_EQ(read_back, stored);
  EXPECT_EQ(in.crc(), reference_fold(0xFFFF, body)) << "the stored checksum is not folded";
  EXPECT_EQ(in.remaining(), 0u);
  EXPECT_FALSE(in.read_u8(u8)) << "nothing is read past the end";
}

TEST(PgmioCrcStreams, WrongStoredValueAndShortReadsFail) {
  ScratchDir dir;
  const std::vector<uint8_t> body = {1, 2, 3};
  const uint16_t stored = static_cast<uint16_t>(~reference_fold(0xFFFF, body));
  {
    std::vector<uint8_t> file = body;
    file.push_back(static_cast<uint8_t>(stored));
    file.push_back(static_cast<uint8_t>((stored >> 8) ^ 0x01));  // one bit off in the high byte
    write_bytes(dir.file("bad.bin"), file);
    PGMIO_CRC_IFILE in{FIO_PATH(dir.file("bad.bin"))};
    // Skipping folds the three body bytes, so the register is right and only the flipped bit can
    // make the check fail.
    EXPECT_TRUE(in.skip_bytes(3));
    uint16_t value = 0;
    EXPECT_FALSE(in.read_checksum(value));
  }
  {
    write_bytes(dir.file("short.bin"), body);
    struct CASE {
      const char* what;
      bool (*read)(PGMIO_CRC_IFILE&);
    };
    // Each read asks for more than the three bytes in the file. The huge text length must be
    // refused with false, since no string of that size could be allocated.
    const CASE cases[] = {
        {"u32", [](PGMIO_CRC_IFILE& in) { uint32_t v; return in.read_u32(v); }},
        {"text", [](PGMIO_CRC_IFILE& in) { std::string t; return in.read_text(4, t); }},
        {"huge text", [](PGMIO_CRC_IFILE& in) { std::string t; return in.read_text(SIZE_MAX / 2, t); }},
        {"bytes", [](PGMIO_CRC_IFILE& in) { uint8_t b[8]; return in.read_bytes(b, sizeof b); }},
        {"skip", [](PGMIO_CRC_IFILE& in) { return in.skip_bytes(uint64_t{1} << 40); }},
    };
    for (const auto& c : cases) {
      // Opened anew for each case, because a failure stays with the stream.
      PGMIO_CRC_IFILE in{FIO_PATH(dir.file("short.bin"))};
      EXPECT_FALSE(c.read(in)) << c.what;
      uint8_t b = 0;
      // Rejects only a read that succeeds and leaves the stream good.
      EXPECT_FALSE(in.read_u8(b) && in.good()) << c.what << ": a failed stream stays failed";
    }
  }
}

// Two parts folded apart and combined give the register of the whole run,
// whatever the lengths and the register they start from.
TEST(PgmioCrc, CombinedPartsFoldLikeTheWhole) {
  std::mt19937 rng(2027u);
  const size_t lengths[] = {0, 1, 2, 15, 16, 17, 255, 4096, 100003};
  for (uint16_t start : {uint16_t{0xFFFF}, uint16_t{0}, uint16_t{0x1D0F}}) {
    for (size_t a_size : {size_t{0}, size_t{7}, size_t{300}}) {
      for (size_t b_size : lengths) {
        std::vector<uint8_t> a(a_size), b(b_size);
        for (auto& v : a) v = static_cast<uint8_t>(rng());
        for (auto& v : b) v = static_cast<uint8_t>(rng());
        std::vector<uint8_t> whole = a;
        whole.insert(whole.end(), b.begin(), b.end());
        EXPECT_EQ(pgmio_crc16_combine(reference_fold(start, a), reference_fold(0, b), b.size()),
                  reference_fold(start, whole))
            << start << " " << a_size << " " << b_size;
      }
    }
  }
}

// A long skip reads its parts at once; the register is the same as from a
// piece-by-piece read, a changed byte anywhere (any part, at their borders)
// shows in the stored checksum, and a file shorter than the skip fails it.
TEST(PgmioCrcStreams, LongSkipsFoldEveryByte) {
  ScratchDir dir;
  const size_t n = (size_t{40} << 20) + 5;
  std::vector<uint8_t> file(4 + n + 2);
  uint32_t x = 7u;
  for (auto& v : file) v = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
  const uint16_t stored = static_cast<uint16_t>(~pgmio_crc16_update(0xFFFF, file.data(), 4 + n));
  file[4 + n] = static_cast<uint8_t>(stored);
  file[4 + n + 1] = static_cast<uint8_t>(stored >> 8);
  const auto skip_and_check = [&](const std::vector<uint8_t>& bytes, bool& checked) {
    write_bytes(dir.file("long.bin"), bytes);
    PGMIO_CRC_IFILE in{FIO_PATH(dir.file("long.bin"))};
    uint32_t head = 0;
    uint16_t value = 0;
    const bool skipped = in.read_u32(head) && in.skip_bytes(n);
    checked = skipped && in.read_checksum(value);
    return skipped;
  };
  bool checked = false;
  EXPECT_TRUE(skip_and_check(file, checked));
  EXPECT_TRUE(checked);
  // The borders of two parts and of four (the last three parts of n / 4
  // bytes each, the first taking the rest).
  const size_t quarter = n / 4, first = n - 3 * quarter;
  for (size_t at : {size_t{4}, 4 + n / 2 - 1, 4 + n / 2, 4 + n / 2 + 1, 4 + first - 1, 4 + first,
                    4 + first + quarter - 1, 4 + first + quarter, 4 + first + 2 * quarter - 1,
                    4 + first + 2 * quarter, 4 + n - 1}) {
    std::vector<uint8_t> changed = file;
    changed[at] ^= 0x10;
    EXPECT_TRUE(skip_and_check(changed, checked)) << at;
    EXPECT_FALSE(checked) << at;
  }
  for (size_t keep : {4 + n / 4, 4 + n - 1}) {
    EXPECT_FALSE(skip_and_check(std::vector<uint8_t>(file.begin(), file.begin() + keep), checked)) << keep;
  }
}

TEST(PgmioCrcStreams, MissingFilesDoNotOpen) {
  ScratchDir dir;
  PGMIO_CRC_IFILE in{FIO_PATH(dir.file("none.bin"))};
  EXPECT_FALSE(in.is_open());
  PGMIO_CRC_OFILE out(FIO_PATH(dir.file("no/such/dir/x.bin")), 32768);
  EXPECT_FALSE(out.is_open());
  // Writing to a stream that did not open reports failure through the return value.
  EXPECT_FALSE(out.write_u8(1));
}

}  // namespace
