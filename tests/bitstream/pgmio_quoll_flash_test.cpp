// Flash images of the JTAG-programmed CPLDs: error-verify bits, the mapping
// of configuration-RAM columns into flash words (last column, short columns,
// long columns), CFF bits, the done bit, the user code with and without the
// automatic user code, and the attributes the image takes from the design.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/platform/notices.h"

namespace {

bool bit(const uint8_t* d, uint64_t k) { return (d[k / 8] >> (k % 8)) & 1; }
void put(uint8_t* d, uint64_t k, bool v) {
  d[k / 8] = static_cast<uint8_t>(v ? d[k / 8] | (1u << (k % 8)) : d[k / 8] & ~(1u << (k % 8)));
}

PGMIO_BOREAS_CONSTANTS geometry(uint8_t s, uint8_t e) {
  PGMIO_BOREAS_CONSTANTS k;
  k.m_n_cols = 24;
  k.m_n_rows = 336;
  k.m_n_long_cols = 4;
  k.m_n_words_per_short_col = 12;
  k.m_n_words_per_long_col = 24;
  k.m_n_bits_per_shift = s;
  k.m_n_error_verify_bits = e;
  return k;
}

TEST(FlashImage, ErrorVerifyBitsAlternate) {
  std::vector<uint8_t> image(8, 0xFF);
  PGMIO_F2P::init_bor_error_verify_bits(64, geometry(16, 1), image.data());
  // Words of 16 bits: bit 0 is the low bit of 2 (even words) or of 1 (odd words).
  EXPECT_EQ(image, (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF}));
  std::vector<uint8_t> two(4, 0x00);
  PGMIO_F2P::init_bor_error_verify_bits(32, geometry(8, 2), two.data());
  EXPECT_EQ(two, (std::vector<uint8_t>{0x02, 0x01, 0x02, 0x01}));
  MSG_CAPTURE capture;
  PGMIO_F2P::init_bor_error_verify_bits(40, geometry(16, 1), image.data());
  EXPECT_EQ(capture.internal_errors,
            std::vector<std::string>{"(flash_size % bor_consts->m_n_bits_per_shift) == 0"});
}

TEST(FlashImage, ColumnsMapLastFirstAndLongColumnsAfterShortOnes) {
  const PGMIO_BOREAS_CONSTANTS k = geometry(16, 1);  // 14 data bits per word
  struct CASE { uint32_t row, column, address; };
  for (const CASE c : {CASE{0, 23, 2}, CASE{15, 23, 3}, CASE{159, 23, 7},  // last column: word 0
                       CASE{0, 22, 16 + 2},                                 // word 1
                       CASE{13, 22, 16 + 15}, CASE{14, 22, 32 + 2},
                       CASE{20, 4, (18 * 12 + 2) * 16 + 8},                 // short column 4
                       CASE{0, 3, (19 * 12 + 1) * 16 + 2},                  // first long column
                       CASE{335, 0, (19 * 12 + 3 * 24 + 24) * 16 + 15}}) {
    EXPECT_EQ(PGMIO_F2P::get_cram_mapped_flash_addr(c.row, c.column, k), c.address)
        << "row " << c.row << " column " << c.column;
  }
}

struct Numbat : ::testing::Test {
  void SetUp() override {
    device = PGM_DEVICE_INDEX::lookup_device("QD240T100");
    ASSERT_NE(device, nullptr);
    const auto* list = device->get_pcf_info()->get_pcf_file_info(device->get_pcf());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 2u);
    sram_bits = (*list)[1].get_device_bit_count();
    flash_bits = (*list)[0].get_device_bit_count();
    k = (*list)[0].get_boreas_constants();
  }
  std::unique_ptr<PGMIO_BITFIELD> design(bool fill) {
    auto b = std::make_unique<PGMIO_BITFIELD>("test", sram_bits, fill, 16, fill, 8192, fill);
    b->set_jtag_user_code(0xCAFE1234);
    return b;
  }
  std::unique_ptr<PGMIO_BITFIELD> image_of(const PGMIO_BITFIELD& b, bool automatic = false) {
    std::unique_ptr<PGMIO_BITFIELD> out;
    PGMIO_F2P::create_quoll_flash_data(&b, out, device, automatic);
    return out;
  }
  uint32_t user_code_bits(const PGMIO_BITFIELD& image) {
    const auto& opts = device->get_pcf_info()->get_first(device->get_pcf())->get_options_list();
    uint32_t v = 0, i = 0;
    for (const auto& o : opts) {
      if (o.m_option != 67) continue;
      if ((image.get_base_address()[o.m_addr] & o.m_mask) != 0) v |= 1u << i;
      ++i;
    }
    EXPECT_EQ(i, 32u);
    return v;
  }
  PGM_DEVICE* device = nullptr;
  uint32_t sram_bits = 0, flash_bits = 0;
  PGMIO_BOREAS_CONSTANTS k;
};

TEST_F(Numbat, ImageGeometryAndUserCode) {
  ASSERT_EQ(sram_bits, 24u * 336u);
  MSG_CAPTURE capture;
  auto b = design(false);
  auto img = image_of(*b);
  EXPECT_TRUE(capture.internal_errors.empty()) << capture.internal_errors.front();
  ASSERT_EQ(img->get_bit_size(), flash_bits);
  EXPECT_EQ(img->get_creator(), "Programmer");
  const uint8_t* d = img->get_base_address();
  for (uint32_t w = 0; w < flash_bits / 16; ++w) EXPECT_EQ(bit(d, 16 * w), w % 2 == 1) << "word " << w;
  // All-zero design: every copied position is 0, bit 1 of each word (unused) stays 1.
  EXPECT_FALSE(bit(d, 2));
  EXPECT_TRUE(bit(d, 17));
  EXPECT_FALSE(bit(d, (19 * 12 + 3 * 24 + 24) * 16 + 15));
  // CFF bits: bit k at word 349 - k - 1, position 3.
  for (uint32_t c = 0; c < 16; ++c) EXPECT_FALSE(bit(d, (348 - c) * 16 + 3)) << c;
  // The user code bits hold its complement; the stored user code is the design's.
  EXPECT_EQ(img->get_jtag_user_code(), 0xCAFE1234u);
  EXPECT_EQ(user_code_bits(*img), ~0xCAFE1234u);
  // The single bit reached by the first 9 bits of the flash fields is cleared.
  auto ones = image_of(*design(true));
  EXPECT_EQ(ones->get_base_address()[703] & 0x40, 0);
  EXPECT_EQ(ones->get_base_address()[703] & 0x80, 0x80);
}

TEST_F(Numbat, ShortColumnsCopyOnlyTheirFirstRowsAndTheLastColumnFoldsIntoWordZero) {
  const uint32_t c_count = 24;
  auto base = image_of(*design(true));
  // Row 168 of a short column is not copied: the image does not change.
  auto b = design(true);
  put(b->get_base_address(), 168ull * c_count + 22, false);
  EXPECT_EQ(image_of(*b)->data(), base->data());
  // Row 167 is: it lands at word 12, data bit 13.
  auto c = design(true);
  put(c->get_base_address(), 167ull * c_count + 22, false);
  auto ic = image_of(*c);
  EXPECT_FALSE(bit(ic->get_base_address(), 12 * 16 + 15));
  // The last column: rows 5, 19, ..., 159 share bit 7 of word 0; the last copied wins.
  auto e = design(true);
  put(e->get_base_address(), 5ull * c_count + 23, false);
  EXPECT_TRUE(bit(image_of(*e)->get_base_address(), 7));
  put(e->get_base_address(), 159ull * c_count + 23, false);
  EXPECT_FALSE(bit(image_of(*e)->get_base_address(), 7));
  // Long columns copy every row.
  auto f = design(true);
  put(f->get_base_address(), 335ull * c_count + 0, false);
  EXPECT_FALSE(bit(image_of(*f)->get_base_address(), (19 * 12 + 3 * 24 + 24) * 16 + 15));
}

TEST_F(Numbat, AutomaticUserCodeIsTheImageChecksum) {
  auto b = design(false);
  auto img = image_of(*b, true);
  const uint32_t u = img->get_jtag_user_code();
  EXPECT_NE(u, 0xCAFE1234u);
  EXPECT_EQ(user_code_bits(*img), ~u);
  // The checksum is taken before the user code is written: the image without
  // its user code bits, rebuilt from a design whose user code is that value,
  // is the same image.
  auto again = design(false);
  again->set_jtag_user_code(u);
  EXPECT_EQ(image_of(*again)->data(), img->data());
}

TEST_F(Numbat, ImageTakesTheDesignsAttributes) {
  auto b = design(false);
  b->set_pof_id(7);
  b->set_security(0x0101);
  b->set_crc_value(0x4321);
  b->set_checksum_action(true);
  b->set_pfl_flag(true);
  b->set_clamp_vector("PIN_1=0;PIN_2=1;");
  b->get_unvm_base_address()[3] = 0x5A;
  auto img = image_of(*b);
  EXPECT_EQ(img->get_pof_id(), 7u);
  EXPECT_EQ(img->get_security(), 0x0101);
  EXPECT_EQ(img->get_crc_value(), 0x4321);
  EXPECT_TRUE(img->get_checksum_action());
  EXPECT_TRUE(img->get_pfl_flag());
  EXPECT_EQ(img->get_clamp_vector(), b->get_clamp_vector());
  ASSERT_NE(img->get_unvm_base_address(), nullptr);
  EXPECT_EQ(img->get_unvm_base_address()[3], 0x5A);
}

TEST(FlashImage, EepromCpldsCopyTheArray) {
  PGM_DEVICE* d = PGM_DEVICE_INDEX::lookup_device("QD7128BT100");
  ASSERT_NE(d, nullptr);
  const uint32_t bits = d->get_pcf_info()->get_first(d->get_pcf())->get_device_bit_count();
  PGMIO_BITFIELD b("test", bits, false);
  b.get_base_address()[10] = 0x77;
  b.set_jtag_user_code(0x1234);
  std::unique_ptr<PGMIO_BITFIELD> out;
  MSG_CAPTURE capture;
  PGMIO_F2P::create_quoll_flash_data(&b, out, d, false);
  EXPECT_TRUE(capture.internal_errors.empty());
  EXPECT_EQ(out->data(), b.data());
  EXPECT_EQ(out->get_jtag_user_code(), 0u);
  PGMIO_BITFIELD small("test", bits - 8, false);
  PGMIO_F2P::create_quoll_flash_data(&small, out, d, false);
  EXPECT_EQ(capture.internal_errors,
            std::vector<std::string>{"bitfield->get_byte_size() == temp_bitfield->get_byte_size()"});
}

TEST(FlashImage, OtherFamiliesAreRefused) {
  PGM_DEVICE* d = PGM_DEVICE_INDEX::lookup_device("HY215F484");
  ASSERT_NE(d, nullptr);
  PGMIO_BITFIELD b("test", 1024, true);
  std::unique_ptr<PGMIO_BITFIELD> out;
  MSG_CAPTURE capture;
  PGMIO_F2P::create_quoll_flash_data(&b, out, d, false);
  EXPECT_EQ(capture.internal_errors, std::vector<std::string>{"Unrecognized family"});
  ASSERT_NE(out, nullptr);
  for (uint8_t byte : out->data()) EXPECT_EQ(byte, 0);
  PGMIO_F2P::create_quoll_flash_data(&b, out, nullptr, false);
  EXPECT_EQ(capture.internal_errors.back(), "device != NULL");
  EXPECT_NE(out, nullptr);
}

}  // namespace
