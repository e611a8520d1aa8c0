// Bitstream builds of catalogue devices: the vectors every layout yields,
// golden frames worked out by hand for a sequential, a column-order and a
// byte-lane device, the option frame, the header block, the CFF frames, the
// postamble rules and settings, the row-redundancy re-encoding and the
// engineering-sample build.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/bitstream/pgmio_f2p_image.h"
#include "confkit/platform/bootpack.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/tunables.h"
#include "confkit/platform/utilkit.h"

namespace {

bool bit(const uint8_t* d, uint64_t k) { return (d[k / 8] >> (k % 8)) & 1; }
void set(uint8_t* d, uint64_t k) { d[k / 8] = static_cast<uint8_t>(d[k / 8] | (1u << (k % 8))); }

// Reference CRCs written from their definitions.
uint32_t ref_crc8(const uint8_t* d, uint32_t first, uint32_t n) {
  uint32_t c = 0xFF;
  for (uint32_t k = 0; k < n; ++k) c = (bit(d, first + k) != (c & 1)) ? (c ^ 0x110) >> 1 : c >> 1;
  return c;
}
uint32_t ref_crc16(const uint8_t* d, uint32_t first, uint32_t n) {
  uint32_t c = 0xFFFF;
  for (uint32_t k = 0; k < n; ++k) c = (bit(d, first + k) != (c & 1)) ? (c ^ 0x14002) >> 1 : c >> 1;
  return c;
}

const PGMIO_PCF_FILE_INFO& record_of(PGM_DEVICE* d) {
  return *d->get_pcf_info()->get_first(d->get_pcf());
}

uint32_t cff_bits_of(PGM_DEVICE* d) {
  uint32_t bits = 0;
  for (uint32_t l : record_of(d).get_f2p_constants().m_crag_cff_bits) bits += l;
  return bits;
}

struct Build {
  std::unique_ptr<PGM_CHAIN_ELEMENT> element;
  std::vector<std::string> messages;
  std::vector<std::string> internal_errors;
  std::vector<std::string> reported;  // identifiers of the messages delivered
  const PGMIO_BIT_VECTOR_LIST& list() const { return *element->get_bv_list(); }
};

// A bitfield for the device with the bits chosen by `fill` (index -> value).
std::unique_ptr<PGMIO_BITFIELD> bitfield_for(PGM_DEVICE* d, uint32_t seed) {
  const uint32_t bits = record_of(d).get_device_bit_count();
  const uint32_t cff = cff_bits_of(d);
  auto b = std::make_unique<PGMIO_BITFIELD>("test", bits, false, cff, false);
  GEN_RAND rng(seed);
  if (seed != 0) {
    for (uint32_t i = 0; i < b->get_byte_size(); ++i) b->get_base_address()[i] = static_cast<uint8_t>(rng.get_rand());
    for (size_t i = 0; i < b->get_cff_byte_size(); ++i) b->get_cff_base_address()[i] = static_cast<uint8_t>(rng.get_rand());
  }
  b->set_option_reg(0x0001);
  b->set_jtag_user_code(0x12345678);
  return b;
}

// Re-encoded columns never set both bits of a lane's bit pair (a design
// selects one multiplexer input of the two): clears the second bit of every
// such pair in the columns of the device's redundancy map.
void make_redundancy_pairs_valid(PGM_DEVICE* d, PGMIO_BITFIELD& b) {
  const auto& rec = record_of(d);
  const auto& c = rec.get_f2p_constants();
  const uint32_t f = c.m_frame_bits, p = c.m_parallel_frame_size;
  const uint32_t n = b.get_bit_size() / f;
  uint8_t* data = b.get_base_address();
  for (const auto& [column, list] : rec.get_redundancy_info().m_s4_cram_map) {
    for (uint32_t l = 0; l < 8; ++l) {
      uint32_t o = 0;
      for (uint32_t k = l + 1; k < 8; ++k) o += p - c.m_parallel_padding_bits[k];
      const int64_t pad = c.m_parallel_padding_bits[l], len = p - pad;
      auto index = [&](int64_t u) { return static_cast<uint64_t>(f - 1 - (o + u) % f) * n + column; };
      for (int64_t pair = 0; pair < p / 2; ++pair) {
        const int64_t u1 = 2 * pair - pad, u2 = 2 * pair + 1 - pad;
        if (u1 < 0 || u2 >= len) continue;
        if (bit(data, index(u1)) && bit(data, index(u2))) {
          const uint64_t k = index(u2);
          data[k / 8] = static_cast<uint8_t>(data[k / 8] & ~(1u << (k % 8)));
        }
      }
    }
  }
}

Build build(PGM_DEVICE* d, std::unique_ptr<PGMIO_BITFIELD> b, bool programming = false,
            const std::string& design = "") {
  Build out;
  MSG_CAPTURE capture;
  out.element = std::make_unique<PGM_CHAIN_ELEMENT>(d);
  out.element->set_bitfield(std::move(b));
  out.element->init_bv_list();
  PGMIO_F2P f2p(d, design.empty() ? d->get_name() : design, programming);
  f2p.create_bitstream(out.element.get(), &out.messages);
  out.internal_errors = capture.internal_errors;
  out.reported = capture.identifiers();
  return out;
}

PGM_DEVICE* dev(const std::string& name) {
  PGM_DEVICE* d = PGM_DEVICE_INDEX::lookup_device(name);
  EXPECT_NE(d, nullptr) << name;
  return d;
}

std::vector<uint32_t> types(const Build& b) {
  std::vector<uint32_t> t;
  for (const auto& v : b.list()) t.push_back(v->get_type());
  return t;
}

// Replaces a device's option list or bitstream constants for the life of the
// object (the records are shared by every user of the device).
class RecordOverride {
 public:
  explicit RecordOverride(PGM_DEVICE* d)
      : m_record(const_cast<PGMIO_PCF_FILE_INFO&>(record_of(d))), m_saved(m_record) {}
  ~RecordOverride() { m_record = m_saved; }
  PGMIO_PCF_FILE_INFO& record() { return m_record; }

 private:
  PGMIO_PCF_FILE_INFO& m_record;
  PGMIO_PCF_FILE_INFO m_saved;
};

std::vector<uint8_t> bytes_of(const PGMIO_BIT_VECTOR& v) {
  return std::vector<uint8_t>(v.get_base_address(), v.get_base_address() + v.get_byte_size());
}

std::vector<uint32_t> sizes_from(const Build& b, size_t first) {
  std::vector<uint32_t> out;
  for (size_t i = first; i < b.list().size(); ++i) out.push_back(b.list()[i]->get_bit_size());
  return out;
}

// Index of the first data frame.
size_t first_core(const Build& b) {
  for (size_t i = 0; i < b.list().size(); ++i) {
    if (b.list()[i]->get_type() == PGMIO_CORE_FRAME) return i;
  }
  return b.list().size();
}

// ---- constructor table

TEST(BitstreamBuilder, UnknownFamilyIsReportedAndLeavesTheWidthsZero) {
  PGM_DEVICE* d = dev("FT2060F672");  // user family 11
  ASSERT_NE(d, nullptr);
  MSG_CAPTURE capture;
  PGMIO_F2P f2p(d, d->get_name(), false);
  ASSERT_EQ(capture.internal_errors, std::vector<std::string>{"Unsupported family"});
  EXPECT_EQ(f2p.get_preamble_bits(), 0u);
  EXPECT_EQ(f2p.get_num_device_postamble_bits(), 0u);
  EXPECT_EQ(f2p.get_crc_bits(), 0u);
}

TEST(BitstreamBuilder, FramePaddingByFamily) {
  struct CASE { const char* device; uint32_t frame, padding, postamble, phantom; };
  for (const CASE c : {CASE{"DN1020SF484", 200, 16, 16, 0},   // 1 + 8, filled to a byte
                       CASE{"ML630AF256", 160, 16, 16, 0},
                       CASE{"TOLM20T144", 640, 16, 16, 0},
                       CASE{"HY215F484", 1020, 28, 296, 4},   // 8 + 16 + phantom
                       CASE{"FT2040CF780", 1020, 28, 288, 4},
                       CASE{"HY125", 2048, 24, 296, 0}}) {
    PGM_DEVICE* d = dev(c.device);
    ASSERT_NE(d, nullptr);
    MSG_CAPTURE capture;
    PGMIO_F2P f2p(d, d->get_name(), false);
    EXPECT_TRUE(capture.internal_errors.empty()) << c.device;
    EXPECT_EQ(f2p.get_frame_bits(), c.frame) << c.device;
    EXPECT_EQ(f2p.get_frame_padding_bits(), c.padding) << c.device;
    EXPECT_EQ(f2p.get_num_device_postamble_bits(), c.postamble) << c.device;
    EXPECT_EQ(f2p.get_n_phantom_bits(), c.phantom) << c.device;
  }
}

// ---- golden frames

// DN1020SF484 (sequential): 480 frames of 200 bits; frame 0 carries the last
// 200 bits of the data. Frame: start bit 0, data at 1..200, CRC-8 at
// 201..208, ones at 209..215.
TEST(BitstreamGolden, SequentialFrames) {
  PGM_DEVICE* d = dev("DN1020SF484");
  ASSERT_NE(d, nullptr);
  auto b = bitfield_for(d, 0);
  const uint32_t n = 480, f = 200;
  ASSERT_EQ(b->get_bit_size(), n * f);
  set(b->get_base_address(), n * f - 1);  // last data bit -> frame 0, bit 200
  set(b->get_base_address(), 0);          // first data bit -> frame 479, bit 1
  set(b->get_base_address(), 200);        // -> frame 478, bit 1
  Build r = build(d, std::move(b));
  ASSERT_TRUE(r.internal_errors.empty());
  ASSERT_EQ(types(r).size(), 1 + n + 1);  // header, frames, 16 postamble ones
  auto expected_frame = [&](std::vector<uint32_t> data_bits) {
    std::vector<uint8_t> e(27, 0);
    for (uint32_t k : data_bits) set(e.data(), k);
    const uint32_t c = ref_crc8(e.data(), 1, 200);
    for (uint32_t k = 0; k < 8; ++k) if ((c >> k) & 1) set(e.data(), 201 + k);
    for (uint32_t k = 209; k < 216; ++k) set(e.data(), k);
    return e;
  };
  EXPECT_EQ(bytes_of(*r.list()[1]), expected_frame({200}));
  EXPECT_EQ(bytes_of(*r.list()[2]), expected_frame({}));
  EXPECT_EQ(bytes_of(*r.list()[n - 1]), expected_frame({1}));
  EXPECT_EQ(bytes_of(*r.list()[n]), expected_frame({1}));
  EXPECT_EQ(r.list()[1]->get_padding(), 7u);
  // Header frame: 16 ones and 0x62, option register, device id 1 (5 bits),
  // POF id 1 (11 bits), user code 0x78 with bit 7 set.
  const std::vector<uint8_t> head = bytes_of(*r.list()[0]);
  ASSERT_EQ(head.size(), 27u);
  EXPECT_EQ(std::vector<uint8_t>(head.begin(), head.begin() + 7),
            (std::vector<uint8_t>{0xFF, 0xFF, 0x62, 0x01, 0x21, 0x00, 0xF8}));
  EXPECT_EQ(r.list().back()->get_type(), PGMIO_POSTAMBLE);
  EXPECT_EQ(r.list().back()->get_bit_size(), 16u);
}

// TOLM20T144 (column order): 800 frames of 640 bits; frame i bit j + 1 takes
// data bit (640 - j) x 800 - i - 1.
TEST(BitstreamGolden, ColumnOrderFrames) {
  PGM_DEVICE* d = dev("TOLM20T144");
  ASSERT_NE(d, nullptr);
  auto b = bitfield_for(d, 0);
  const uint32_t n = 800, f = 640;
  ASSERT_EQ(b->get_bit_size(), n * f);
  set(b->get_base_address(), n * f - 1);  // i = 0, j = 0 -> frame 0 bit 1
  set(b->get_base_address(), 0);          // i = 799, j = 639 -> last frame bit 640
  set(b->get_base_address(), 2 * n - 2);  // (640 - 638) x 800 - 1 - 1: i = 1, j = 638 -> bit 639
  Build r = build(d, std::move(b));
  ASSERT_TRUE(r.internal_errors.empty());
  auto expected_frame = [&](std::vector<uint32_t> data_bits) {
    std::vector<uint8_t> e(82, 0);
    for (uint32_t k : data_bits) set(e.data(), k);
    const uint32_t c = ref_crc8(e.data(), 1, f);
    for (uint32_t k = 0; k < 8; ++k) if ((c >> k) & 1) set(e.data(), 641 + k);
    for (uint32_t k = 649; k < 656; ++k) set(e.data(), k);
    return e;
  };
  EXPECT_EQ(bytes_of(*r.list()[1]), expected_frame({1}));
  EXPECT_EQ(bytes_of(*r.list()[2]), expected_frame({639}));
  EXPECT_EQ(bytes_of(*r.list()[3]), expected_frame({}));
  EXPECT_EQ(bytes_of(*r.list()[n]), expected_frame({640}));
}

// FT2040CF780 (byte lanes, user family 9): 1400 frames; lanes of 128 bits,
// lanes 0 and 1 padded by 2. Frame: start byte, 128 lane bytes (lane l in bit
// l), 16-bit CRC over bits 8..1031 at 1032.
TEST(BitstreamGolden, ByteLaneFrames) {
  PGM_DEVICE* d = dev("FT2040CF780");
  ASSERT_NE(d, nullptr);
  auto b = bitfield_for(d, 0);
  const uint32_t n = 1400, f = 1020;
  ASSERT_EQ(b->get_bit_size(), n * f);
  set(b->get_base_address(), static_cast<uint64_t>(n) * f - 1);  // lane 7, u 0, frame 0 -> bit 15
  set(b->get_base_address(), 0);  // lane 0: o = 894, u = 125 -> frame 1399, bit 8 x (2 + 125 + 1)
  // Lane 2: o = 640; row 1020 - 1 - 640 = 379 of frame 0's column (1399).
  set(b->get_base_address(), static_cast<uint64_t>(379) * n + 1399);  // -> bit 2 + 8 = 10
  Build r = build(d, std::move(b));
  ASSERT_TRUE(r.internal_errors.empty());
  // CBI header, header frame, 3 CFF frames (368-bit lanes), frames, postamble.
  const auto t = types(r);
  ASSERT_EQ(t.size(), 2 + 3 + n + 2);
  EXPECT_EQ(t[0], PGMIO_CBI_HEADER);
  EXPECT_EQ(t[1], PGMIO_HEADER_FRAME);
  EXPECT_EQ(t[2], PGMIO_CFF_FRAME);
  EXPECT_EQ(t[4], PGMIO_CFF_FRAME);
  EXPECT_EQ(t[5], PGMIO_CORE_FRAME);
  EXPECT_EQ(r.list()[0]->get_bit_size(), 352u);
  EXPECT_EQ(r.list()[1]->get_bit_size(), 256u + 1048u);
  EXPECT_EQ(r.list()[2]->get_bit_size(), 4u * 1048u);
  auto expected_frame = [&](std::vector<uint32_t> data_bits) {
    std::vector<uint8_t> e(131, 0);
    for (uint32_t k : data_bits) set(e.data(), k);
    const uint32_t c = ref_crc16(e.data(), 8, 1024);
    e[129] = static_cast<uint8_t>(c);
    e[130] = static_cast<uint8_t>(c >> 8);
    return e;
  };
  EXPECT_EQ(bytes_of(*r.list()[5]), expected_frame({15, 10}));
  EXPECT_EQ(bytes_of(*r.list()[6]), expected_frame({}));
  EXPECT_EQ(bytes_of(*r.list()[4 + n]), expected_frame({8 * 128}));
  EXPECT_EQ(r.list()[5]->get_padding(), 0u);
  EXPECT_EQ(sizes_from(r, 5 + n), (std::vector<uint32_t>{272, 16}));
}

// ---- option frame

TEST(OptionData, MasksAndLimits) {
  MSG_CAPTURE capture;
  std::vector<uint8_t> frame(8, 0);
  EXPECT_TRUE(PGMIO_F2P::copy_option_data(frame.data(), 0x5u, 3, 0xFF, 4));
  EXPECT_EQ(frame[0], 0x28);  // bits 3 and 5
  EXPECT_TRUE(PGMIO_F2P::copy_option_data(frame.data(), 0x5u, 2, 0x04, 3));
  EXPECT_EQ(frame[2], 0x04);  // value bit 0 -> byte 2, bit 2 -> byte 4
  EXPECT_EQ(frame[3], 0x00);
  EXPECT_EQ(frame[4], 0x04);
  frame[3] = 0xFF;
  EXPECT_TRUE(PGMIO_F2P::copy_option_data(frame.data(), 0x0u, 3, 0x04, 1));
  EXPECT_EQ(frame[3], 0xFB);  // a 0 clears the mask bit
  EXPECT_TRUE(capture.internal_errors.empty());
  const auto before = frame;
  EXPECT_FALSE(PGMIO_F2P::copy_option_data(frame.data(), 0xFFu, 0, 0x03, 2));
  EXPECT_FALSE(PGMIO_F2P::copy_option_data(frame.data(), 0xFFu, 0, 0xFF, 33));
  EXPECT_EQ(frame, before);
  EXPECT_EQ(capture.internal_errors, (std::vector<std::string>{"illegal mask", "count <= 32"}));
}

// User code and bitstream length split over several entries, in list order.
TEST(OptionFrame, LengthAndUserCodeSpreadOverEntries) {
  PGM_DEVICE* d = dev("HY215F484");
  ASSERT_NE(d, nullptr);
  RecordOverride over(d);
  std::vector<PGMIO_PCF_OPTIONS> opts;
  auto entry = [](uint32_t id, int32_t addr, uint16_t size) {
    PGMIO_PCF_OPTIONS o;
    o.m_option = static_cast<PGMIO_PCF_OPTIONS_ENUM>(id);
    o.m_addr = addr;
    o.m_size = size;
    return o;
  };
  opts.push_back(entry(52, 0, 8));
  opts.push_back(entry(67, 8, 12));
  opts.push_back(entry(52, 40, 16));
  opts.push_back(entry(67, 20, 20));
  opts.push_back(entry(52, 56, 8));
  over.record().set_options_list(opts);
  PGM_CHAIN_ELEMENT e(d);
  auto b = bitfield_for(d, 0);
  b->set_jtag_user_code(0xABCDE123);
  e.set_bitfield(std::move(b));
  PGMIO_BIT_VECTOR frame(128, false, PGMIO_HEADER_FRAME);
  MSG_CAPTURE capture;
  PGMIO_F2P f2p(d, d->get_name(), false);
  f2p.make_option_frame(&frame, &e, 0x11223344u, 0);
  const uint8_t* v = frame.get_base_address();
  auto field = [&](uint32_t at, uint32_t size) {
    uint32_t x = 0;
    for (uint32_t k = 0; k < size; ++k) x |= (bit(v, at + k) ? 1u : 0u) << k;
    return x;
  };
  EXPECT_EQ(field(0, 8), 0x44u);
  EXPECT_EQ(field(40, 16), 0x2233u);
  EXPECT_EQ(field(56, 8), 0x11u);
  EXPECT_EQ(field(8, 12), 0x123u);
  EXPECT_EQ(field(20, 20), 0xABCDEu);
  EXPECT_TRUE(capture.internal_errors.empty());
  // A programming bitstream writes length 0.
  PGMIO_BIT_VECTOR pgm(128, false, PGMIO_HEADER_FRAME);
  PGMIO_F2P programming(d, d->get_name(), true);
  programming.make_option_frame(&pgm, &e, 0x11223344u, 0);
  EXPECT_EQ(pgm.get_base_address()[0], 0u);
}

// A flag entry ("all ones" or 0) covers its whole width, also beyond 32
// bits, in both mask forms; a number wider than 32 bits takes zeros above
// its 32 bits.
TEST(OptionFrame, FlagsWiderThan32BitsAreOnesOrZerosThroughout) {
  PGM_DEVICE* d = dev("HY215F484");
  ASSERT_NE(d, nullptr);
  RecordOverride over(d);
  struct CASE {
    uint32_t id;
    uint8_t mask;
    uint16_t size;
    bool ones;  // with option register bit 0 set, unencrypted, not compressed
  };
  for (const CASE& c : {CASE{73, 0xFF, 64, true}, CASE{72, 0xFF, 40, true}, CASE{47, 0xFF, 48, true},
                        CASE{54, 0xFF, 40, true}, CASE{55, 0xFF, 40, false}, CASE{68, 0xFF, 40, false},
                        CASE{73, 0x04, 40, true}, CASE{72, 0x10, 36, true}}) {
    SCOPED_TRACE(testing::Message() << "identifier " << c.id << " mask " << int{c.mask} << " size " << c.size);
    PGMIO_PCF_OPTIONS o;
    o.m_option = static_cast<PGMIO_PCF_OPTIONS_ENUM>(c.id);
    o.m_addr = c.mask == 0xFF ? 8 : 1;
    o.m_size = c.size;
    o.m_mask = c.mask;
    o.m_position = c.id == 55 ? 1 : 0;  // option register bit 1 is 0, bit 0 is 1
    over.record().set_options_list({o});
    PGM_CHAIN_ELEMENT e(d);
    e.set_bitfield(bitfield_for(d, 0));
    PGMIO_BIT_VECTOR frame(8 * 64, false, PGMIO_HEADER_FRAME);
    if (!c.ones) std::fill(frame.get_base_address(), frame.get_base_address() + frame.get_byte_size(), uint8_t{0xFF});
    MSG_CAPTURE capture;
    PGMIO_F2P f2p(d, d->get_name(), false);
    f2p.make_option_frame(&frame, &e, 0xFFFFFFFFu, 0);
    EXPECT_TRUE(capture.internal_errors.empty()) << testing::PrintToString(capture.internal_errors);
    const uint8_t* v = frame.get_base_address();
    for (uint32_t k = 0; k < c.size; ++k) {
      const bool got = c.mask == 0xFF ? bit(v, 8 + k) : (v[1 + k] & c.mask) != 0;
      ASSERT_EQ(got, c.ones) << "bit " << k;
    }
  }
  // The bitstream length (a number) in a 40-bit entry: its 32 bits, then zeros.
  PGMIO_PCF_OPTIONS length;
  length.m_option = static_cast<PGMIO_PCF_OPTIONS_ENUM>(52);
  length.m_addr = 0;
  length.m_size = 40;
  over.record().set_options_list({length});
  PGM_CHAIN_ELEMENT e(d);
  e.set_bitfield(bitfield_for(d, 0));
  PGMIO_BIT_VECTOR frame(64, false, PGMIO_HEADER_FRAME);
  std::fill(frame.get_base_address(), frame.get_base_address() + frame.get_byte_size(), uint8_t{0xFF});
  PGMIO_F2P(d, d->get_name(), false).make_option_frame(&frame, &e, 0x89ABCDEFu, 0);
  EXPECT_EQ(bytes_of(frame), (std::vector<uint8_t>{0xEF, 0xCD, 0xAB, 0x89, 0x00, 0xFF, 0xFF, 0xFF}));
}

TEST(OptionFrame, ProgrammingTurnsClkusrOff) {
  PGM_DEVICE* d = dev("HY215F484");
  ASSERT_NE(d, nullptr);
  auto b = bitfield_for(d, 0);
  b->set_option_reg(0x0000);
  Build r = build(d, std::move(b), true);
  EXPECT_EQ(r.reported, std::vector<std::string>{"WPGMIO_CANT_USE_CLKUSR_IN_PGMR"});
  // Option register bits 0-15 at 264: bit 0 now set.
  EXPECT_TRUE(bit(r.list()[0]->get_base_address(), 264));
}

// HY215F484 (user family 6): 256 preamble ones, 0x62, fields, and the 16-bit
// CRC of bits 256..383 at 384.
TEST(OptionFrame, HeaderFrameCarriesItsCrc) {
  PGM_DEVICE* d = dev("HY215F484");
  ASSERT_NE(d, nullptr);
  Build r = build(d, bitfield_for(d, 0));
  ASSERT_TRUE(r.internal_errors.empty());
  const uint8_t* h = r.list()[0]->get_base_address();
  for (int i = 0; i < 32; ++i) EXPECT_EQ(h[i], 0xFF);
  EXPECT_EQ(h[32], 0x62);
  EXPECT_EQ(h[35], 0x41);  // device id
  const uint32_t c = ref_crc16(h, 256, 128);
  EXPECT_EQ(h[48] | (h[49] << 8), static_cast<int>(c));
  EXPECT_EQ(h[41] | (h[42] << 8) | (h[43] << 16) | (static_cast<uint32_t>(h[44]) << 24), 0xFFFFFFFFu);
}

// ---- use_dclk, CRAM CRC line, postamble

TEST(Postamble, UseDclkAddsOnesAndClearsOptionBit8) {
  PGM_DEVICE* d = dev("FT2020CF484");  // die 18
  ASSERT_NE(d, nullptr);
  auto with = [&](bool on) {
    CFG_SCOPED_VALUE dclk("use_dclk", on ? "on" : "off");
    auto b = bitfield_for(d, 0);
    b->set_option_reg(0x0101);
    return build(d, std::move(b));
  };
  Build off = with(false), on = with(true);
  ASSERT_TRUE(on.internal_errors.empty());
  const size_t tail = first_core(on) + 1000;
  EXPECT_EQ(sizes_from(on, tail), (std::vector<uint32_t>{272, 64, 16}));
  EXPECT_EQ(sizes_from(off, tail), (std::vector<uint32_t>{272, 16}));
  // Option register field at bit 264 of the header frame (the vector after the header block).
  const uint8_t* h_on = on.list()[1]->get_base_address();
  const uint8_t* h_off = off.list()[1]->get_base_address();
  EXPECT_EQ(h_on[33] | (h_on[34] << 8), 0x0001);
  EXPECT_EQ(h_off[33] | (h_off[34] << 8), 0x0101);
  // Without bit 0 the setting changes nothing.
  CFG_SCOPED_VALUE dclk("use_dclk", "on");
  auto b = bitfield_for(d, 0);
  b->set_option_reg(0x0100);
  Build plain = build(d, std::move(b));
  EXPECT_EQ(sizes_from(plain, tail), (std::vector<uint32_t>{272, 16}));
}

TEST(Postamble, DevicePadBytesSplitTheOnes) {
  PGM_DEVICE* d = dev("HY215F484");  // 296 postamble bits
  ASSERT_NE(d, nullptr);
  CFG_SCOPED_VALUE pad("PGM_POST_DEVICE_BITSTREAM_PAD_BYTES", "3");
  Build r = build(d, bitfield_for(d, 0));
  const size_t tail = first_core(r) + 1500;
  EXPECT_EQ(sizes_from(r, tail), (std::vector<uint32_t>{280, 24, 16}));
  for (size_t i = tail; i < r.list().size(); ++i) {
    const auto& v = *r.list()[i];
    EXPECT_EQ(v.get_type(), PGMIO_POSTAMBLE);
    for (uint32_t k = 0; k < v.get_byte_size(); ++k) EXPECT_EQ(v.get_base_address()[k], 0xFF);
  }
}

TEST(CramCrc, MessageOnlyForCramFamiliesWithOptionBit9Clear) {
  struct CASE { const char* device; uint32_t option_reg; bool line; };
  for (const CASE c : {CASE{"HY120F484", 0x0001, true}, CASE{"HY125", 0x0001, true},
                       CASE{"FT2020CF484", 0x0001, true}, CASE{"FT2080EF780", 0x0001, true},
                       CASE{"FT2020CF484", 0x0201, false}, CASE{"HY215F484", 0x0001, false},
                       CASE{"DN1020SF484", 0x0001, false}, CASE{"TOLM20T144", 0x0001, false}}) {
    PGM_DEVICE* d = dev(c.device);
    ASSERT_NE(d, nullptr);
    auto b = bitfield_for(d, 3);
    b->set_option_reg(c.option_reg);
    Build r = build(d, std::move(b));
    EXPECT_EQ(r.messages.size(), c.line ? 1u : 0u) << c.device;
    if (c.line && !r.messages.empty()) {
      EXPECT_EQ(r.messages[0].rfind("CRAM CRC = 0x", 0), 0u);
    }
  }
}

TEST(CramCrc, ForcedValueReplacesTheComputedOne) {
  PGM_DEVICE* d = dev("HY120F484");  // CRAM CRC at option bit 328
  ASSERT_NE(d, nullptr);
  Build computed = build(d, bitfield_for(d, 3));
  ASSERT_EQ(computed.messages.size(), 1u);
  CFG_SCOPED_VALUE force("pgm_force_cram_crc", "0xdeadBEEF");
  Build forced = build(d, bitfield_for(d, 3));
  ASSERT_EQ(forced.messages, std::vector<std::string>{"CRAM CRC = 0xDEADBEEF"});
  EXPECT_NE(computed.messages[0], forced.messages[0]);
  const uint8_t* h = forced.list()[0]->get_base_address();
  EXPECT_EQ(h[41] | (h[42] << 8) | (h[43] << 16) | (static_cast<uint32_t>(h[44]) << 24), 0xDEADBEEFu);
  EXPECT_TRUE(forced.internal_errors.empty());
  // Without a CRAM CRC the setting is not read.
  Build none = build(dev("HY215F484"), bitfield_for(dev("HY215F484"), 3));
  EXPECT_TRUE(none.messages.empty());
  EXPECT_TRUE(none.internal_errors.empty());
}

TEST(CramCrc, ForcedTextThatIsNotHexadecimalIsAnError) {
  PGM_DEVICE* d = dev("HY120F484");
  ASSERT_NE(d, nullptr);
  Build computed = build(d, bitfield_for(d, 3));
  for (const char* text : {"xyz", "0x", "12G4", "123456789", "-1"}) {
    CFG_SCOPED_VALUE force("pgm_force_cram_crc", text);
    Build r = build(d, bitfield_for(d, 3));
    EXPECT_EQ(r.internal_errors.size(), 1u) << text;
    EXPECT_EQ(r.messages, computed.messages) << text;  // the computed value stays
  }
}

// ---- header block and CFF frames

TEST(HeaderBlock, OptionBlockStandsThreeTimes) {
  PGM_DEVICE* d = dev("FT2020CF484");
  ASSERT_NE(d, nullptr);
  Build r = build(d, bitfield_for(d, 0));
  ASSERT_TRUE(r.internal_errors.empty());
  const std::vector<uint8_t> h = bytes_of(*r.list()[0]);
  ASSERT_EQ(h.size(), 44u);
  EXPECT_EQ(h[0], 0xFF);  // skip block
  // 38 = 1 (no decompression), 39..41 = 0, 44 = 5 at bits 12..15.
  const std::vector<uint8_t> block = {0x51, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xCD, 0xAB};
  EXPECT_EQ(std::vector<uint8_t>(h.begin() + 1, h.begin() + 10), block);
  EXPECT_EQ(std::vector<uint8_t>(h.begin() + 10, h.begin() + 19), block);
  EXPECT_EQ(std::vector<uint8_t>(h.begin() + 19, h.begin() + 28), block);
  for (size_t i = 28; i < h.size(); ++i) EXPECT_EQ(h[i], 0) << i;
}

TEST(CffFrames, FewerThanFourFreeBitsAddAFrame) {
  PGM_DEVICE* d = dev("HY215F484");  // 128-bit lanes
  ASSERT_NE(d, nullptr);
  struct CASE { uint32_t longest; size_t frames; };
  for (const CASE c : {CASE{250, 2}, CASE{252, 2}, CASE{253, 3}, CASE{254, 3}, CASE{256, 3},
                       CASE{128, 2}, CASE{100, 1}}) {
    RecordOverride over(d);
    PGMIO_F2P_CONSTANTS k = over.record().get_f2p_constants();
    k.m_crag_cff_bits = {64, 64, 64, 64, 64, 64, 64, c.longest};
    over.record().set_f2p_constants(&k);
    Build r = build(d, bitfield_for(d, 1));
    size_t cff = 0;
    for (uint32_t t : types(r)) cff += t == PGMIO_CFF_FRAME;
    EXPECT_EQ(cff, c.frames) << "longest lane " << c.longest;
  }
}

// One lane's bits land right-aligned; each working byte stands four times,
// then the CRC bytes four times each.
TEST(CffFrames, LanesRightAlignedAndBytesRepeated) {
  PGM_DEVICE* d = dev("HY215F484");  // P = 128
  ASSERT_NE(d, nullptr);
  RecordOverride over(d);
  PGMIO_F2P_CONSTANTS k = over.record().get_f2p_constants();
  k.m_crag_cff_bits = {0, 0, 0, 0, 0, 0, 8, 100};
  over.record().set_f2p_constants(&k);
  auto b = bitfield_for(d, 0);
  // CFF area: lane 7 first (100 bits), then lane 6 (8 bits).
  set(b->get_cff_base_address(), 0);    // lane 7 bit 0 -> buffer bit 0 (100 - 100)
  set(b->get_cff_base_address(), 100);  // lane 6 bit 0 -> buffer bit 92 (100 - 8)
  Build r = build(d, std::move(b));
  ASSERT_EQ(types(r)[1], PGMIO_CFF_FRAME);
  ASSERT_NE(types(r)[2], PGMIO_CFF_FRAME);
  const std::vector<uint8_t> v = bytes_of(*r.list()[1]);
  std::vector<uint8_t> work(131, 0);
  work[1] = 0x80;
  work[1 + 92] = 0x40;
  const uint32_t c = ref_crc16(work.data(), 8, 1024);
  std::vector<uint8_t> expected(4 * 131, 0);
  for (uint32_t u = 0; u < 128; ++u) std::fill_n(expected.begin() + 4 + 4 * u, 4, work[u + 1]);
  std::fill_n(expected.begin() + 4 + 4 * 128, 4, static_cast<uint8_t>(c));
  std::fill_n(expected.begin() + 8 + 4 * 128, 4, static_cast<uint8_t>(c >> 8));
  EXPECT_EQ(v, expected);
}

// ---- row redundancy

TEST(Redundancy, PairsBecomeFourBitCodes) {
  PGM_DEVICE* d = dev("HY2180F1508");  // P = 288, lanes 0 and 1 padded by 2
  ASSERT_NE(d, nullptr);
  MSG_CAPTURE capture;
  PGMIO_F2P f2p(d, d->get_name(), false);
  auto b = bitfield_for(d, 0);
  const uint32_t n = 3600;
  set(b->get_base_address(), 7ull * n + 5);  // the first-stage bit below
  PGMIO_S4_II_STAGE stage;
  stage.m_y_cord = 859;  // lane 2 starts at 286 + 286 + 288 - 1
  PGMIO_S4_I_STAGE_ADDR first;
  first.m_x_cord = 5;
  first.m_y_cord = 7;
  first.m_dist = 6;
  first.m_dir_up = true;
  stage.m_first_stage_mux_list = {first};
  PGMIO_BIT_VECTOR frame(2328, false, PGMIO_CORE_FRAME);
  uint8_t* v = frame.get_base_address();
  v[1] = 0x05;  // lane 2 pair 0 = 1 -> code (6 mod 4) x 4 + 3 = 11; lane 0 pair 0 is padding
  v[4] = 0x04;  // lane 2 pair 1 = 2 -> row 857 - 1 has no entry -> code 4
  v[6] = 0x02;  // lane 1 pair 2 = 2 -> code 4
  PGMIO_BIT_VECTOR out(2 * 2328 - 24, false, PGMIO_CORE_FRAME);
  f2p.create_s4_red_frame(b.get(), {stage}, frame, out);
  EXPECT_TRUE(capture.internal_errors.empty());
  std::vector<uint8_t> expected(out.get_byte_size(), 0);
  expected[0] = 0xFF;
  for (uint32_t j : {0u, 1u, 3u}) expected[1 + j] |= 0x04;  // 11 = 0b1011
  expected[1 + 4 + 2] |= 0x04;                              // 4 = 0b0100
  expected[1 + 8 + 2] |= 0x02;
  EXPECT_EQ(bytes_of(out), expected);
  // Without the first-stage bit the code is 2 x 4.
  b->get_base_address()[(7ull * n + 5) / 8] = 0;
  PGMIO_BIT_VECTOR out2(2 * 2328 - 24, false, PGMIO_CORE_FRAME);
  f2p.create_s4_red_frame(b.get(), {stage}, frame, out2);
  EXPECT_EQ(out2.get_base_address()[4], 0x04);  // 8 = 0b1000
  EXPECT_EQ(out2.get_base_address()[1], 0x00);
  // Both bits of a pair set is a fault of the data.
  v[2] |= 0x04;
  f2p.create_s4_red_frame(b.get(), {stage}, frame, out2);
  EXPECT_EQ(capture.internal_errors, std::vector<std::string>{"two_bit_value != 0x03"});
}

// The library's fitting of a design to the re-encoding clears what the
// reference above clears, and nothing for a device without a map.
TEST(Redundancy, FittingClearsTheSecondBitOfEveryDoublePair) {
  PGM_DEVICE* d = dev("HY2180F1508");
  ASSERT_NE(d, nullptr);
  auto reference = bitfield_for(d, 11);
  PGMIO_BITFIELD fitted(*reference);
  make_redundancy_pairs_valid(d, *reference);
  MSG_CAPTURE capture;
  const uint64_t cleared = PGMIO_F2P::fit_redundancy_pairs(d, fitted);
  EXPECT_GT(cleared, 0u);
  auto bytes = [](const PGMIO_BITFIELD& b) {
    return std::vector<uint8_t>(b.get_base_address(), b.get_base_address() + b.get_byte_size());
  };
  EXPECT_TRUE(bytes(fitted) == bytes(*reference));
  EXPECT_EQ(PGMIO_F2P::fit_redundancy_pairs(d, fitted), 0u) << "a fitted design stays as it is";
  PGM_DEVICE* plain = dev("HY215F484");
  ASSERT_NE(plain, nullptr);
  auto other = bitfield_for(plain, 11);
  const PGMIO_BITFIELD before(*other);
  EXPECT_EQ(PGMIO_F2P::fit_redundancy_pairs(plain, *other), 0u);
  EXPECT_TRUE(bytes(*other) == bytes(before));
  EXPECT_TRUE(capture.internal_errors.empty());
}

TEST(Redundancy, ShippedMapReencodesItsColumns) {
  PGM_DEVICE* d = dev("HY2180F1508");
  ASSERT_NE(d, nullptr);
  auto b = bitfield_for(d, 11);
  make_redundancy_pairs_valid(d, *b);
  Build r = build(d, std::move(b));
  ASSERT_TRUE(r.internal_errors.empty());
  const size_t first = first_core(r);
  const uint32_t n = 3600;
  std::vector<uint32_t> long_columns;
  for (uint32_t i = 0; i < n; ++i) {
    const auto& v = *r.list()[first + i];
    if (v.get_bit_size() != 2328) {
      EXPECT_EQ(v.get_bit_size(), 2 * 2328u - 24u);
      EXPECT_EQ(v.get_base_address()[0], 0xFF);
      const uint32_t c = ref_crc16(v.get_base_address(), 8, 2 * 2304);
      EXPECT_EQ(v.get_base_address()[577] | (v.get_base_address()[578] << 8), static_cast<int>(c));
      long_columns.push_back(n - 1 - i);
    }
  }
  EXPECT_EQ(long_columns, (std::vector<uint32_t>{2880, 1800, 720}));
}

// ---- engineering sample

TEST(EngineeringSample, Hy110EsDesignIsLaidIntoTheHy125Geometry) {
  PGM_DEVICE* d = dev("HY110F780");
  ASSERT_NE(d, nullptr);
  {
    MSG_CAPTURE capture;
    EXPECT_TRUE(PGMIO_F2P(d, "HY110F780C5ES", false).is_es_device());
    EXPECT_FALSE(PGMIO_F2P(d, "HY110F780C5", false).is_es_device());
    EXPECT_FALSE(PGMIO_F2P(dev("HY120F484"), "HY110F780C5ES", false).is_es_device());
  }
  auto b = bitfield_for(d, 0);
  set(b->get_base_address(), 4320000ull - 1);  // lane 7, u 0 of frame 0
  Build r = build(d, std::move(b), false, "HY110F780C5ES");
  ASSERT_TRUE(r.internal_errors.empty()) << r.internal_errors.front();
  const auto t = types(r);
  ASSERT_EQ(t.size(), 1u + 12u + 3000u + 2u);
  EXPECT_EQ(r.list()[0]->get_bit_size(), 256u + 2072u);
  EXPECT_EQ(r.list()[1]->get_bit_size(), 4u * 2072u);
  const auto& frame0 = *r.list()[13];
  EXPECT_EQ(frame0.get_bit_size(), 2072u);
  // a = 256 - 180 = 76 leading zero positions per lane.
  std::vector<uint8_t> e(259, 0);
  set(e.data(), 7 + 8 * 77);
  const uint32_t c = ref_crc16(e.data(), 8, 2048);
  e[257] = static_cast<uint8_t>(c);
  e[258] = static_cast<uint8_t>(c >> 8);
  EXPECT_EQ(bytes_of(frame0), e);
  EXPECT_EQ(r.messages.size(), 1u);
}

TEST(EngineeringSample, SettingForcesEitherWay) {
  PGM_DEVICE* d = dev("HY110F780");
  ASSERT_NE(d, nullptr);
  {
    CFG_SCOPED_VALUE force("pgm_force_bitstream", "HY110ES");
    MSG_CAPTURE capture;
    EXPECT_TRUE(PGMIO_F2P(d, "HY110F780C5", false).is_es_device());
    EXPECT_TRUE(capture.has("IPGMIO_FORCING_GEN_BITSTREAM"));
  }
  {
    CFG_SCOPED_VALUE force("pgm_force_bitstream", "hy110");
    MSG_CAPTURE capture;
    EXPECT_FALSE(PGMIO_F2P(d, "HY110F780C5ES", false).is_es_device());
    ASSERT_EQ(capture.messages.size(), 1u);
    EXPECT_NE(capture.messages[0].text.find("NON-ES"), std::string::npos);
    Build r = build(d, bitfield_for(d, 0), false, "HY110F780C5ES");
    EXPECT_EQ(r.list()[first_core(r)]->get_bit_size(), 1440u + 24u);
  }
}

// ---- processor memory image

TEST(ProcessorImage, PacketsLeadTheBitstreamAsOneRawBlock) {
  PGM_DEVICE* d = dev("SXTA1F484");
  ASSERT_NE(d, nullptr);
  auto source = std::make_unique<MIMG_DMA_SRC>();
  ASSERT_TRUE(source->image().add_region("boot_rom", 0x100, std::vector<uint8_t>(40, 0xA7)));
  ASSERT_TRUE(source->image().set_setting("entry_address", "0x100"));
  const std::vector<uint8_t> packet = mimg_encode_packet(source->image());
  auto b = bitfield_for(d, 0);
  b->set_option_reg(0x0123);
  b->set_pof_id(5);
  MSG_CAPTURE capture;
  PGM_CHAIN_ELEMENT e(d);
  e.set_bitfield(std::move(b));
  e.set_stripe_data(std::move(source));
  PGMIO_F2P(d, d->get_name(), false).create_bitstream(&e, nullptr);
  EXPECT_TRUE(capture.internal_errors.empty());
  const auto& first = *e.get_bv_list()->front();
  EXPECT_EQ(first.get_type(), PGMIO_RAW_BLOCK);
  // Settings packet (option register, embedded-device id, POF id, bitfield
  // present), then the memory-image packet.
  std::vector<uint8_t> expected(16 + packet.size(), 0);
  expected[0] = 0x23;
  expected[1] = 0x01;
  expected[4] = 0x49;
  expected[8] = 5;
  expected[12] = 1;
  std::copy(packet.begin(), packet.end(), expected.begin() + 16);
  EXPECT_EQ(bytes_of(first), expected);
  EXPECT_EQ((*e.get_bv_list())[1]->get_type(), PGMIO_HEADER_FRAME);
}

}  // namespace
