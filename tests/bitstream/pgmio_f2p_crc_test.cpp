// Frame CRCs and the configuration-RAM CRC: published check values, ranges at
// any alignment, and the CRAM CRC against a byte-wise CRC-32 of the bits it
// is defined to read.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/core/pgmio_bit_vector.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/utilkit.h"

namespace {

const std::vector<uint8_t> k_check = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

// The same bits as `bytes`, starting at bit `shift` of a new buffer whose
// other bits are set (so stray reads show).
std::vector<uint8_t> shifted(const std::vector<uint8_t>& bytes, uint32_t shift) {
  std::vector<uint8_t> out(bytes.size() + 2, 0xFF);
  PGMIO_BIT_VECTOR::bit_copy(bytes.data(), 0, out.data(), shift,
                             static_cast<uint32_t>(bytes.size() * 8));
  return out;
}

TEST(FrameCrc, PublishedCheckValues) {
  EXPECT_EQ(PGMIO_F2P::calculate_short_crc(k_check.data(), 0, 72), 0xC2);
  EXPECT_EQ(PGMIO_F2P::calculate_crg_crc(k_check.data(), 0, 72), 0x4B37);
}

TEST(FrameCrc, NoBitsGiveTheInitialValue) {
  const uint8_t byte = 0x5A;
  EXPECT_EQ(PGMIO_F2P::calculate_short_crc(&byte, 3, 0), 0xFF);
  EXPECT_EQ(PGMIO_F2P::calculate_crg_crc(&byte, 3, 0), 0xFFFF);
}

TEST(FrameCrc, AnyAlignmentGivesTheSameValue) {
  const std::vector<uint8_t> data = {0x12, 0xF0, 0x0F, 0xA5, 0x5A, 0x01, 0x80, 0xFF, 0x00, 0x3C};
  for (uint32_t length : {1u, 7u, 13u, 64u, 77u}) {
    const uint8_t short_ref = PGMIO_F2P::calculate_short_crc(data.data(), 0, length);
    const uint16_t long_ref = PGMIO_F2P::calculate_crg_crc(data.data(), 0, length);
    for (uint32_t shift : {1u, 3u, 8u, 11u}) {
      const auto moved = shifted(data, shift);
      EXPECT_EQ(PGMIO_F2P::calculate_short_crc(moved.data(), shift, length), short_ref)
          << "length " << length << " shift " << shift;
      EXPECT_EQ(PGMIO_F2P::calculate_crg_crc(moved.data(), shift, length), long_ref)
          << "length " << length << " shift " << shift;
    }
  }
}

TEST(FrameCrc, FamilyChoosesTheForm) {
  struct CASE { uint32_t family; bool long_form; };
  for (const CASE c : {CASE{1, false}, CASE{20, false}, CASE{2, false}, CASE{14, false},
                       CASE{6, true}, CASE{8, true}, CASE{9, true}, CASE{32, true},
                       CASE{36, true}}) {
    const uint16_t v = PGMIO_F2P::calculate_crc(k_check.data(), 0, 72, c.family);
    EXPECT_EQ(v, c.long_form ? 0x4B37 : 0x00C2) << "user family " << c.family;
  }
}

// The byte-wise frame CRCs against the bit-by-bit reference: every start bit
// within a byte, lengths from none to several bytes with ragged ends.
TEST(FrameCrc, ByteWiseFormsMatchTheBitwiseReference) {
  std::mt19937 random(7);
  std::vector<uint8_t> data(80);
  for (uint8_t& b : data) b = static_cast<uint8_t>(random());
  for (uint32_t first = 0; first < 24; ++first) {
    for (uint32_t length = 0; length <= 8 * 64; length += (length < 40 ? 1 : 29)) {
      EXPECT_EQ(PGMIO_F2P::calculate_short_crc(data.data(), first, length),
                PGMIO_F2P::calculate_short_crc_bitwise(data.data(), first, length))
          << "first " << first << " length " << length;
      EXPECT_EQ(PGMIO_F2P::calculate_crg_crc(data.data(), first, length),
                PGMIO_F2P::calculate_crg_crc_bitwise(data.data(), first, length))
          << "first " << first << " length " << length;
    }
  }
}

// A builder for a catalogue device, with the device's record at hand.
struct CramFixture : ::testing::Test {
  PGM_DEVICE* device(const std::string& name) {
    PGM_DEVICE* d = PGM_DEVICE_INDEX::lookup_device(name);
    EXPECT_NE(d, nullptr) << name;
    return d;
  }
  static const PGMIO_PCF_FILE_INFO& record(PGM_DEVICE* d) {
    return *d->get_pcf_info()->get_first(d->get_pcf());
  }
};

// FT2020CF484: eight 96-bit lanes without padding; embedded RAM in columns
// 333 to 356 and 666 to 689.
TEST_F(CramFixture, UnpaddedFrameOutsideEramIsCrc32OfTheLaneBytes) {
  PGM_DEVICE* d = device("FT2020CF484");
  ASSERT_NE(d, nullptr);
  MSG_CAPTURE capture;
  PGMIO_F2P f2p(d, d->get_name(), false);
  const uint32_t p = 96;
  // Start byte, then 96 bytes of lanes: byte b + 1 carries position b of every lane.
  std::vector<uint8_t> frame(1 + p + 2);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 37 + 11);
  uint32_t crc = 0xFFFFFFFFu;
  f2p.calculate_crg_cram_crc(frame.data(), 8, 10, 768, crc);
  const uint32_t reference = ~static_cast<uint32_t>(crc32(0, frame.data() + 1, p));
  EXPECT_EQ(crc, reference);
  // Running value: two frames fold as one stream of lane bytes.
  uint32_t twice = 0xFFFFFFFFu;
  f2p.calculate_crg_cram_crc(frame.data(), 8, 10, 768, twice);
  f2p.calculate_crg_cram_crc(frame.data(), 8, 10, 768, twice);
  std::vector<uint8_t> both(frame.begin() + 1, frame.begin() + 1 + p);
  both.insert(both.end(), frame.begin() + 1, frame.begin() + 1 + p);
  EXPECT_EQ(twice, ~static_cast<uint32_t>(crc32(0, both.data(), static_cast<uInt>(both.size()))));
  // Moved to another alignment, the same bits give the same value.
  const auto moved = shifted(frame, 5);
  uint32_t again = 0xFFFFFFFFu;
  f2p.calculate_crg_cram_crc(moved.data(), 13, 10, 768, again);
  EXPECT_EQ(again, crc);
  EXPECT_TRUE(capture.internal_errors.empty());
}

TEST_F(CramFixture, EramRowsCountAsZero) {
  PGM_DEVICE* d = device("FT2020CF484");
  ASSERT_NE(d, nullptr);
  MSG_CAPTURE capture;
  PGMIO_F2P f2p(d, d->get_name(), false);
  const auto& eram = record(d).get_eram_locations().front();
  const uint32_t f = 768, p = 96;
  std::vector<uint8_t> frame(1 + p + 2, 0xFF);
  // The same frame with every embedded-RAM row cleared, read in a column
  // outside every block, must give the value of the frame read inside one.
  std::vector<uint8_t> cleared = frame;
  for (uint32_t b = 0; b < p; ++b) {
    for (uint32_t j = 0; j < 8; ++j) {
      const int64_t row = static_cast<int64_t>(f) - 1 - ((7 - j) * p + b);
      for (uint32_t k = 0; k < eram.m_n_row; ++k) {
        const int64_t start = eram.m_start_row + static_cast<int64_t>(k) * eram.m_row_step;
        if (row >= start && row < start + eram.m_row_size) {
          cleared[1 + b] = static_cast<uint8_t>(cleared[1 + b] & ~(1u << j));
        }
      }
    }
  }
  ASSERT_NE(cleared, frame);
  uint32_t inside = 0xFFFFFFFFu, outside = 0xFFFFFFFFu, unmasked = 0xFFFFFFFFu;
  f2p.calculate_crg_cram_crc(frame.data(), 8, eram.m_start_column, 768, inside);
  f2p.calculate_crg_cram_crc(cleared.data(), 8, 10, 768, outside);
  f2p.calculate_crg_cram_crc(frame.data(), 8, 10, 768, unmasked);
  EXPECT_EQ(inside, outside);
  EXPECT_NE(inside, unmasked);
  // One column past the block is outside it again.
  uint32_t past = 0xFFFFFFFFu;
  f2p.calculate_crg_cram_crc(frame.data(), 8,
                             static_cast<uint16_t>(eram.m_start_column + eram.m_col_size), 768, past);
  EXPECT_EQ(past, unmasked);
}

// Row ranges k = 0 to m_n_row - 1 each mask m_row_size rows from
// m_start_row + k * m_row_step, also where ranges overlap (size above step):
// every masked row of the frame, cleared and read outside every block, gives
// the value of the frame read inside the block.
TEST_F(CramFixture, EveryRowRangeIsMaskedAlsoWhereRangesOverlap) {
  PGM_DEVICE* d = device("FT2020CF484");
  ASSERT_NE(d, nullptr);
  // The record is shared by every user of the device: put its list back after.
  struct RESTORE {
    PGMIO_PCF_FILE_INFO& rec;
    const std::vector<PGMIO_ERAM_LOCATIONS> saved = rec.get_eram_locations();
    const uint16_t count = rec.get_n_eram_locations();
    ~RESTORE() { rec.set_eram_locations(saved, count); }
  } restore{const_cast<PGMIO_PCF_FILE_INFO&>(record(d))};
  PGMIO_PCF_FILE_INFO& rec = restore.rec;
  struct RANGES {
    uint16_t start;
    uint8_t step, n_row, size;
  };
  for (const RANGES& c : {RANGES{100, 16, 4, 40},   // rows 100 to 187, the last 16 in range 3 only
                          RANGES{0, 10, 3, 25},     // rows 0 to 44
                          RANGES{700, 1, 5, 30},    // rows 700 to 733, ranges one row apart
                          RANGES{64, 128, 4, 40},   // apart, as the shipped data
                          RANGES{300, 0, 3, 20}}) { // all three at one place
    SCOPED_TRACE(testing::Message() << "start " << c.start << " step " << int{c.step} << " ranges "
                                    << int{c.n_row} << " size " << int{c.size});
    PGMIO_ERAM_LOCATIONS eram;
    eram.m_start_column = 400;
    eram.m_col_size = 8;
    eram.m_start_row = c.start;
    eram.m_row_step = c.step;
    eram.m_n_row = c.n_row;
    eram.m_row_size = c.size;
    rec.set_eram_locations({eram}, 1);
    MSG_CAPTURE capture;
    PGMIO_F2P f2p(d, d->get_name(), false);
    const uint32_t f = 768, p = 96;
    std::vector<uint8_t> frame(1 + p + 2, 0xFF), cleared = frame;
    for (uint32_t b = 0; b < p; ++b) {
      for (uint32_t j = 0; j < 8; ++j) {
        const int64_t row = static_cast<int64_t>(f) - 1 - ((7 - j) * p + b);
        bool masked = false;
        for (uint32_t k = 0; k < c.n_row; ++k) {
          const int64_t first = c.start + static_cast<int64_t>(k) * c.step;
          masked = masked || (row >= first && row < first + c.size);
        }
        if (masked) cleared[1 + b] = static_cast<uint8_t>(cleared[1 + b] & ~(1u << j));
      }
    }
    ASSERT_NE(cleared, frame);
    uint32_t inside = 0xFFFFFFFFu, outside = 0xFFFFFFFFu;
    f2p.calculate_crg_cram_crc(frame.data(), 8, 403, 768, inside);
    f2p.calculate_crg_cram_crc(cleared.data(), 8, 10, 768, outside);
    EXPECT_EQ(inside, outside);
    EXPECT_TRUE(capture.internal_errors.empty());
  }
}

// FT2040CF780: 128-bit lanes, lanes 0 and 1 padded by 2 bits.
TEST_F(CramFixture, PaddedLanesFeedZeroAtTheLastPositionAndEveryLaneAlways) {
  PGM_DEVICE* d = device("FT2040CF780");
  ASSERT_NE(d, nullptr);
  MSG_CAPTURE capture;
  PGMIO_F2P f2p(d, d->get_name(), false);
  const uint32_t p = 128, n = 1024;  // phantom bits + frame bits
  // Frame as the builder holds it at the time the CRAM CRC is taken: start
  // byte, 128 lane bytes, CRC bytes still 0.
  std::vector<uint8_t> frame(1 + p + 2, 0);
  for (uint32_t i = 1; i <= p; ++i) frame[i] = 0xFF;
  uint32_t crc = 0xFFFFFFFFu;
  f2p.calculate_crg_cram_crc(frame.data(), 8, 10, n, crc, static_cast<uint32_t>(frame.size() * 8));
  // Expected stream: for each position b, lanes 0..7; lanes 0 and 1 read from
  // byte 1 + 2 + b, which is past the lanes (0) for the last two positions,
  // and feed 0 at the last position anyway.
  std::vector<uint8_t> stream(p);
  for (uint32_t b = 0; b < p; ++b) {
    uint8_t v = 0;
    for (uint32_t j = 0; j < 8; ++j) {
      const uint32_t pad = j < 2 ? 2 : 0;
      const bool last = b + 1 == p;
      const uint32_t pos = 8 + 8 * (pad + b) + j;
      const bool bit = !(last && pad > 0) && ((frame[pos / 8] >> (pos % 8)) & 1);
      if (bit) v = static_cast<uint8_t>(v | (1u << j));
    }
    stream[b] = v;
  }
  EXPECT_EQ(stream[p - 1], 0xFC);
  EXPECT_EQ(stream[p - 2], 0xFC);  // read past the lanes, into the zero CRC bytes
  EXPECT_EQ(crc, ~static_cast<uint32_t>(crc32(0, stream.data(), p)));
  // A bit count that is not a multiple of 8 still feeds whole positions.
  uint32_t short_count = 0xFFFFFFFFu;
  f2p.calculate_crg_cram_crc(frame.data(), 8, 10, n - 3, short_count,
                             static_cast<uint32_t>(frame.size() * 8));
  EXPECT_EQ(short_count, crc);
}

TEST_F(CramFixture, PositionsPastTheFrameReadAsZero) {
  // FT2080EF780: lanes 0 and 7 padded by 4 bits reach past a frame's end.
  PGM_DEVICE* d = device("FT2080EF780");
  ASSERT_NE(d, nullptr);
  MSG_CAPTURE capture;
  PGMIO_F2P f2p(d, d->get_name(), false);
  const uint32_t frame_bits = f2p.get_frame_padding_bits() + f2p.get_frame_bits();
  std::vector<uint8_t> frame(frame_bits / 8, 0xFF);
  std::vector<uint8_t> longer(frame.size() + 8, 0xFF);
  uint32_t a = 0xFFFFFFFFu, b = 0xFFFFFFFFu, c = 0xFFFFFFFFu;
  f2p.calculate_crg_cram_crc(frame.data(), 8, 10, 8 * 192, a, frame_bits);
  f2p.calculate_crg_cram_crc(longer.data(), 8, 10, 8 * 192, b, frame_bits);
  f2p.calculate_crg_cram_crc(longer.data(), 8, 10, 8 * 192, c,
                             static_cast<uint32_t>(longer.size() * 8));
  EXPECT_EQ(a, b);  // what lies beyond the frame is never read
  EXPECT_NE(a, c);
  EXPECT_TRUE(capture.internal_errors.empty());
}

// The byte-wise CRAM CRC against the bit-by-bit reference for every catalogue
// device with a bitstream layout: its own lane geometry and embedded-RAM
// list, columns inside, at the edges of and outside every block, aligned and
// unaligned frames, bit counts with ragged ends, and frames that end inside
// a lane. Equal values for every device keep every bitstream byte for byte
// what the bitwise CRC made of it.
TEST(CramCrc, ByteWiseFormMatchesTheBitwiseReferenceForEveryCatalogueDevice) {
  std::mt19937 random(11);
  size_t checked = 0;
  for (const auto& owned : PGM_DEVICE_INDEX::get_device_list()) {
    PGM_DEVICE* d = owned.get();
    if (!PGMIO_F2P::has_bitstream_layout(static_cast<uint32_t>(d->get_user_family_type())) ||
        d->get_pcf_info() == nullptr) {
      continue;
    }
    MSG_CAPTURE capture;
    PGMIO_F2P f2p(d, d->get_name(), false);
    const uint32_t p = f2p.get_parallel_frame_size();
    if (p == 0) continue;
    const PGMIO_PCF_FILE_INFO* rec = d->get_pcf_info()->get_first(d->get_pcf());
    std::vector<uint16_t> columns = {0, 10};
    if (rec != nullptr) {
      for (const auto& e : rec->get_eram_locations()) {
        for (int delta : {-1, 0, 1}) {
          columns.push_back(static_cast<uint16_t>(e.m_start_column + delta));
          columns.push_back(static_cast<uint16_t>(e.m_start_column + e.m_col_size + delta));
        }
      }
    }
    std::vector<uint8_t> frame(p + 64);
    for (uint8_t& b : frame) b = static_cast<uint8_t>(random());
    const uint32_t all_bits = static_cast<uint32_t>(frame.size() * 8);
    for (const uint16_t column : columns) {
      for (const uint32_t first : {8u, 13u}) {
        for (const uint32_t n : {8 * p, 8 * p - 3, 8 * p / 2 + 1}) {
          for (const uint32_t limit : {all_bits, first + 8 * p - 5, 0xFFFFFFFFu}) {
            if (limit == 0xFFFFFFFFu && first != 8) continue;
            uint32_t fast = 0xFFFFFFFFu, reference = 0xFFFFFFFFu;
            f2p.calculate_crg_cram_crc(frame.data(), first, column, n, fast, limit);
            f2p.calculate_crg_cram_crc_bitwise(frame.data(), first, column, n, reference, limit);
            ASSERT_EQ(fast, reference) << d->get_name() << " column " << column << " first "
                                       << first << " bits " << n << " limit " << limit;
          }
        }
      }
    }
    ++checked;
  }
  EXPECT_GT(checked, 0u);
}

}  // namespace
