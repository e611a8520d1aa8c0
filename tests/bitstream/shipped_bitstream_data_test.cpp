// The shipped control data hold what the bitstream builder and the flash
// image need for every catalogue device: every device of a bitstream family
// builds its bitstream, and every flash-based CPLD its flash image, without
// a single internal error, and the option frame of every unencrypted
// user family 6 bitstream carries an all-ones encryption counter.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/conversion/pgmio_ccf.h"
#include "confkit/core/pgmio_options.h"
#include "confkit/objfiles/pgmio_pof.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/utilkit.h"
#include "test_support.h"

namespace {

// Takes the user family number, not the family type. Family 33, whose devices build a flash image
// in the second test, gives false.
bool bitstream_family(uint32_t uf) {
  return (uf >= 1 && uf <= 6) || uf == 8 || uf == 9 || uf == 10 || uf == 14 ||
         (uf >= 16 && uf <= 20) || uf == 32 || uf == 36;
}
// Each of these families is also a bitstream family; cram_family is the same set without 6.
bool lane_family(uint32_t uf) { return uf == 6 || uf == 8 || uf == 9 || uf == 32 || uf == 36; }
bool cram_family(uint32_t uf) { return uf == 8 || uf == 9 || uf == 32 || uf == 36; }

// Null when the device has no control data. The bitstream test skips such devices, while
// design_for dereferences the result unchecked and so needs a device that has a record.
const PGMIO_PCF_FILE_INFO* first(PGM_DEVICE* d) {
  return d->get_pcf_info() ? d->get_pcf_info()->get_first(d->get_pcf()) : nullptr;
}

// Bits count from the low end of each byte: k = 10 reads bit 2 of byte 1.
bool get(const uint8_t* p, uint64_t k) { return (p[k / 8] >> (k % 8)) & 1; }
void clear(uint8_t* p, uint64_t k) { p[k / 8] = static_cast<uint8_t>(p[k / 8] & ~(1u << (k % 8))); }

// Pseudo-random data in which the re-encoded columns never hold both bits of
// a lane pair (as in any real design).
std::unique_ptr<PGMIO_BITFIELD> design_for(PGM_DEVICE* d, uint32_t seed) {
  const PGMIO_PCF_FILE_INFO& rec = *first(d);
  const auto& c = rec.get_f2p_constants();
  uint32_t cff = 0;
  for (uint32_t l : c.m_crag_cff_bits) cff += l;
  auto b = std::make_unique<PGMIO_BITFIELD>("test", rec.get_device_bit_count(), false, cff, false);
  GEN_RAND rng(seed);
  for (auto& byte : b->data()) byte = static_cast<uint8_t>(rng.get_rand());
  for (size_t i = 0; i < b->get_cff_byte_size(); ++i) b->get_cff_base_address()[i] = static_cast<uint8_t>(rng.get_rand());
  b->set_option_reg(1);
  const uint32_t f = c.m_frame_bits, p = c.m_parallel_frame_size;
  // Leaving here keeps a zero frame length from reaching the division below.
  if (f == 0) return b;
  // The array holds f rows of n bits, and one frame is one column through all the rows.
  const uint32_t n = b->get_bit_size() / f;
  for (const auto& [column, list] : rec.get_redundancy_info().m_s4_cram_map) {
    for (uint32_t l = 0; l < 8; ++l) {
      uint32_t o = 0;
      // Lanes are laid out from 7 down to 0, so a lane starts after the data bits of the lanes
      // above it: lane 7 at 0, lane 6 at p less the padding of lane 7.
      for (uint32_t k = l + 1; k < 8; ++k) o += p - c.m_parallel_padding_bits[k];
      const int64_t pad = c.m_parallel_padding_bits[l], len = p - pad;
      // Positions run from the last row upwards. With f = 100, n = 10 and column 3, position 0 is
      // row 99, which is bit 993.
      auto index = [&](int64_t u) { return static_cast<uint64_t>(f - 1 - (o + u) % f) * n + column; };
      for (int64_t pair = 0; pair < p / 2; ++pair) {
        // Pairs are counted from the start of the padded lane, so data positions can be negative,
        // hence the signed types. With 3 padding bits the pairs are (-3, -2), (-1, 0), (1, 2); the
        // first two touch padding and are left alone.
        const int64_t u1 = 2 * pair - pad, u2 = u1 + 1;
        if (u1 >= 0 && u2 < len && get(b->get_base_address(), index(u1)) && get(b->get_base_address(), index(u2))) {
          clear(b->get_base_address(), index(u2));
        }
      }
    }
  }
  return b;
}

TEST(ShippedBitstreamData, EveryBitstreamDeviceBuildsItsBitstream) {
  size_t built = 0;
  std::set<uint32_t> families;
  for (const auto& owned : PGM_DEVICE_INDEX::get_device_list()) {
    PGM_DEVICE* d = owned.get();
    const uint32_t uf = d->get_user_family_type();
    const PGMIO_PCF_FILE_INFO* rec = first(d);
    if (rec == nullptr) continue;
    EXPECT_EQ(rec->get_enable_f2p(), bitstream_family(uf)) << d->get_name();
    if (!bitstream_family(uf)) continue;
    SCOPED_TRACE(d->get_name());
    const auto& c = rec->get_f2p_constants();
    // An ASSERT, because the remainder and the quotient below divide by this value.
    ASSERT_GT(c.m_frame_bits, 0u);
    EXPECT_EQ(rec->get_device_bit_count() % c.m_frame_bits, 0u);
    EXPECT_FALSE(rec->get_options_list().empty());
    if (lane_family(uf)) {
      uint32_t pads = 0;
      for (uint32_t pad : c.m_parallel_padding_bits) pads += pad;
      // Eight equal lanes hold the frame plus its padding: a frame of 100 bits in lanes of 13
      // needs 4 padding bits in all.
      EXPECT_EQ(pads + c.m_frame_bits, 8 * c.m_parallel_frame_size);
      EXPECT_GT(*std::max_element(c.m_crag_cff_bits.begin(), c.m_crag_cff_bits.end()), 0u);
    }
    if (cram_family(uf)) {
      EXPECT_FALSE(rec->get_eram_locations().empty());
    }
    const uint32_t n = rec->get_device_bit_count() / c.m_frame_bits;
    // For families other than 6 the map has to be empty, since one entry is enough to fail the
    // first check in the body.
    for (const auto& [column, list] : rec->get_redundancy_info().m_s4_cram_map) {
      EXPECT_EQ(uf, 6u) << "only user family 6 re-encodes frames";
      EXPECT_LT(column, n);
      for (const auto& stage : list) {
        EXPECT_LT(stage.m_y_cord, c.m_frame_bits);
        for (const auto& mux : stage.m_first_stage_mux_list) {
          EXPECT_LT(mux.m_x_cord, n);
          EXPECT_LT(mux.m_y_cord, c.m_frame_bits);
        }
      }
    }

    PGM_CHAIN_ELEMENT e(d);
    e.set_bitfield(design_for(d, 17));
    e.init_bv_list();
    MSG_CAPTURE capture;
    std::vector<std::string> messages;
    PGMIO_F2P f2p(d, d->get_name(), false);
    f2p.create_bitstream(&e, &messages);
    EXPECT_TRUE(capture.internal_errors.empty()) << capture.internal_errors.front();
    size_t frames = 0;
    // Each comparison adds 0 or 1, which gives the number of core frame vectors; there must be one
    // per column of the array.
    for (const auto& v : *e.get_bv_list()) frames += v->get_type() == PGMIO_CORE_FRAME;
    EXPECT_EQ(frames, n);
    EXPECT_EQ(messages.size(), cram_family(uf) ? 1u : 0u);
    ++built;
    families.insert(uf);
  }
  EXPECT_GE(built, 30u);
  // The exact set catches a family that has lost all its catalogue devices, which the count above
  // could miss.
  EXPECT_EQ(families, (std::set<uint32_t>{1, 2, 3, 4, 5, 6, 8, 9, 10, 14, 16, 17, 18, 19, 20, 32, 36}));
}

// Bytes 50 to 57 of a user family 6 Raw Binary File are the 64-bit
// encryption counter of the option frame (identifier 73): eight bytes 0xFF
// when the design is not encrypted, whether or not it is compressed.
TEST(ShippedBitstreamData, UnencryptedFamily6RbfHasAnAllOnesCounter) {
  ScratchDir dir;
  size_t checked = 0;
  for (const auto& owned : PGM_DEVICE_INDEX::get_device_list()) {
    PGM_DEVICE* d = owned.get();
    if (d->get_user_family_type() != 6 || first(d) == nullptr) continue;
    SCOPED_TRACE(d->get_name());
    const std::string sof = dir.file("design.sof");
    PGMIO_POFIO writer(d, "sof");
    ASSERT_TRUE(writer.write(sof, design_for(d, 21).get(), d->get_name(), nullptr, nullptr));
    for (const bool compress : {false, true}) {
      SCOPED_TRACE(compress ? "compressed" : "not compressed");
      const std::string rbf = dir.file("design.rbf");
      PGMIO_FILE_OPTIONS options;
      options.set_configuration_eprom("CDS16");
      PGMIO_CCF ccf(FIO_PATH(rbf), "CDS16", &options, 1, 1);
      ASSERT_TRUE(ccf.add_sof_file(FIO_PATH(sof), 0, 0));
      if (compress) ccf.set_compress_bitstream(true, 0, 0, 0);
      MSG_CAPTURE capture;
      ASSERT_EQ(ccf.precheck_list(), PGMIO_SRAM_SUCCESS) << testing::PrintToString(capture.identifiers());
      std::vector<std::string> report;
      ASSERT_TRUE(PGMIO_F2P::convert_sram_files(ccf, &report)) << testing::PrintToString(capture.identifiers());
      EXPECT_TRUE(capture.internal_errors.empty()) << testing::PrintToString(capture.internal_errors);
      const std::vector<uint8_t> bytes = read_bytes(rbf);
      ASSERT_GE(bytes.size(), 58u);
      EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 50, bytes.begin() + 58), std::vector<uint8_t>(8, 0xFF));
    }
    ++checked;
  }
  EXPECT_GE(checked, 8u);
}

TEST(ShippedBitstreamData, EveryFlashBasedCpldBuildsItsFlashImage) {
  size_t built = 0;
  for (const auto& owned : PGM_DEVICE_INDEX::get_device_list()) {
    PGM_DEVICE* d = owned.get();
    if (d->get_user_family_type() != 33) continue;
    SCOPED_TRACE(d->get_name());
    const auto* list = d->get_pcf_info()->get_pcf_file_info(d->get_pcf());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 2u);
    const auto& k = (*list)[0].get_boreas_constants();
    const uint32_t image_bits = (*list)[0].get_device_bit_count();
    // Also keeps the unsigned subtraction for d_bits from wrapping or giving zero.
    ASSERT_GT(k.m_n_bits_per_shift, k.m_n_error_verify_bits + 1u);
    EXPECT_EQ(image_bits % k.m_n_bits_per_shift, 0u);
    EXPECT_EQ((*list)[1].get_device_bit_count(), static_cast<uint32_t>(k.m_n_cols) * k.m_n_rows);
    const uint32_t d_bits = k.m_n_bits_per_shift - k.m_n_error_verify_bits - 1;
    // One bit per word is neither data nor error verify. Words of 16 bits with 1 verify bit carry
    // 14 data bits, so 24 words cover a long column of 336 rows.
    EXPECT_EQ(static_cast<uint32_t>(k.m_n_words_per_long_col) * d_bits, k.m_n_rows);
    size_t user_code_entries = 0;
    for (const auto& o : (*list)[0].get_options_list()) user_code_entries += o.m_option == 67;
    EXPECT_EQ(user_code_entries, 32u);

    PGMIO_BITFIELD design("test", (*list)[1].get_device_bit_count(), true, k.m_n_cff_bits, true,
                          k.m_total_unvm_size, true);
    std::unique_ptr<PGMIO_BITFIELD> image;
    MSG_CAPTURE capture;
    PGMIO_F2P::create_quoll_flash_data(&design, image, d, true);
    EXPECT_TRUE(capture.internal_errors.empty()) << capture.internal_errors.front();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->get_bit_size(), image_bits);
    ++built;
  }
  EXPECT_GE(built, 4u);
}

}  // namespace
