// The data frames of the serial bitstream hold the bits the frame layout
// names: every frame of every catalogue device in the sequential, column and
// byte-lane layouts is compared, bit by bit, with a plain transposition of a
// random design written from the layout's formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/tunables.h"
#include "confkit/platform/utilkit.h"

namespace {

enum class Layout { Sequential, Column, Lanes, None };

Layout layout_of(uint32_t uf) {
  switch (uf) {
    case 1: case 16: case 17: case 18: case 19: case 20: return Layout::Sequential;
    case 2: case 3: case 4: case 5: case 10: case 14: return Layout::Column;
    case 6: case 8: case 9: case 32: case 36: return Layout::Lanes;
    default: return Layout::None;
  }
}

bool get(const uint8_t* p, uint64_t k) { return (p[k / 8] >> (k % 8)) & 1; }
void set(uint8_t* p, uint64_t k) { p[k / 8] = static_cast<uint8_t>(p[k / 8] | (1u << (k % 8))); }

const PGMIO_PCF_FILE_INFO* record_of(PGM_DEVICE* d) {
  return d->get_pcf_info() ? d->get_pcf_info()->get_first(d->get_pcf()) : nullptr;
}

// A random design of `frames` frames for the device (0: the device's own count).
std::unique_ptr<PGMIO_BITFIELD> random_design(PGM_DEVICE* d, uint32_t frames, uint32_t seed) {
  const PGMIO_PCF_FILE_INFO& rec = *record_of(d);
  const auto& c = rec.get_f2p_constants();
  uint32_t cff = 0;
  for (uint32_t l : c.m_crag_cff_bits) cff += l;
  const uint32_t bits = frames == 0 ? rec.get_device_bit_count() : frames * c.m_frame_bits;
  auto b = std::make_unique<PGMIO_BITFIELD>("test", bits, false, cff, false);
  GEN_RAND rng(seed);
  for (auto& byte : b->data()) byte = static_cast<uint8_t>(rng.get_rand());
  for (size_t i = 0; i < b->get_cff_byte_size(); ++i) b->get_cff_base_address()[i] = static_cast<uint8_t>(rng.get_rand());
  b->set_option_reg(1);
  // Re-encoded columns never hold both bits of a lane pair (as in any real
  // design): clear the second bit of such pairs.
  const uint32_t f = c.m_frame_bits, p = c.m_parallel_frame_size;
  const uint32_t n = bits / f;
  uint8_t* data = b->get_base_address();
  for (const auto& [column, list] : rec.get_redundancy_info().m_s4_cram_map) {
    if (column >= n) continue;
    for (uint32_t l = 0; l < 8; ++l) {
      uint32_t o = 0;
      for (uint32_t k = l + 1; k < 8; ++k) o += p - c.m_parallel_padding_bits[k];
      const int64_t pad = c.m_parallel_padding_bits[l], len = p - pad;
      auto index = [&](int64_t u) { return static_cast<uint64_t>(f - 1 - (o + u) % f) * n + column; };
      for (int64_t pair = 0; pair < p / 2; ++pair) {
        const int64_t u1 = 2 * pair - pad, u2 = u1 + 1;
        if (u1 >= 0 && u2 < len && get(data, index(u1)) && get(data, index(u2))) {
          data[index(u2) / 8] = static_cast<uint8_t>(data[index(u2) / 8] & ~(1u << (index(u2) % 8)));
        }
      }
    }
  }
  return b;
}

// Frame i's start, data and phantom bits (all before its CRC), laid out bit
// by bit from the layout's formula: of n frames of f rows, frame i takes
// from row j the source bit (f - j) x n - i - 1 (sequential: frame i holds
// the source's f bits from (n - 1 - i) x f in order).
std::vector<uint8_t> reference_frame(const PGMIO_F2P& f2p, Layout layout, const PGMIO_BITFIELD& b,
                                     uint32_t i) {
  const uint32_t f = f2p.get_frame_bits();
  const uint64_t n = b.get_bit_size() / f;
  const uint8_t* src = b.get_base_address();
  std::vector<uint8_t> out((f2p.get_frame_bits() + f2p.get_frame_padding_bits() + 7) / 8, 0);
  auto row_bit = [&](uint32_t j) { return get(src, (f - j) * n - i - 1); };
  switch (layout) {
    case Layout::Sequential:
      for (uint32_t k = 0; k < f; ++k) {
        if (get(src, (n - 1 - i) * f + k)) set(out.data(), 1 + k);
      }
      break;
    case Layout::Column:
      for (uint32_t j = 0; j < f; ++j) {
        if (row_bit(j)) set(out.data(), 1 + j);
      }
      break;
    case Layout::Lanes: {
      // Lane l: bit l of the bytes after its padding and the start byte; it
      // carries the rows after those of lanes l + 1 .. 7, wrapping at f.
      const auto& pad = record_of(f2p.get_device())->get_f2p_constants().m_parallel_padding_bits;
      const uint32_t p = f2p.get_parallel_frame_size();
      uint32_t first_row = 0;
      for (int l = 7; l >= 0; --l) {
        const uint32_t len = p > pad[l] ? p - pad[l] : 0;
        for (uint32_t u = 0; u < len; ++u) {
          if (row_bit((first_row + u) % f)) set(out.data(), l + 8ull * (pad[l] + 1 + u));
        }
        first_row += len;
      }
      break;
    }
    case Layout::None:
      break;
  }
  return out;
}

struct Built {
  std::unique_ptr<PGM_CHAIN_ELEMENT> element;
  std::vector<std::string> internal_errors;
  std::vector<const PGMIO_BIT_VECTOR*> frames;  // the data frames, in order
};

Built build(PGM_DEVICE* d, std::unique_ptr<PGMIO_BITFIELD> design) {
  Built out;
  MSG_CAPTURE capture;
  out.element = std::make_unique<PGM_CHAIN_ELEMENT>(d);
  out.element->set_bitfield(std::move(design));
  out.element->init_bv_list();
  PGMIO_F2P f2p(d, d->get_name(), false);
  f2p.create_bitstream(out.element.get(), nullptr);
  out.internal_errors = capture.internal_errors;
  for (const auto& v : *out.element->get_bv_list()) {
    if (v->get_type() == PGMIO_CORE_FRAME) out.frames.push_back(v.get());
  }
  return out;
}

// Bits 0 .. end - 1 of the frame differ from the reference's: the first
// such bit, or -1.
int64_t first_difference(const PGMIO_BIT_VECTOR& frame, const std::vector<uint8_t>& ref, uint32_t end) {
  for (uint32_t k = 0; k < end; ++k) {
    if (get(frame.get_base_address(), k) != get(ref.data(), k)) return k;
  }
  return -1;
}

// Compares every data frame with its reference. Re-encoded frames (another
// size: the redundancy columns of the byte-lane devices) are skipped; the
// redundancy tests check those.
void expect_frames_match(PGM_DEVICE* d, uint32_t frames, uint32_t seed) {
  SCOPED_TRACE(std::string(d->get_name()) + ", " + std::to_string(frames) + " frames");
  const PGMIO_F2P f2p(d, d->get_name(), false);
  const Layout layout = layout_of(d->get_user_family_type());
  auto design = random_design(d, frames, seed);
  const PGMIO_BITFIELD reference_design = *design;
  const Built r = build(d, std::move(design));
  ASSERT_TRUE(r.internal_errors.empty()) << r.internal_errors.front();
  const uint32_t n = reference_design.get_bit_size() / f2p.get_frame_bits();
  ASSERT_EQ(r.frames.size(), n);
  const uint32_t frame_size = f2p.get_frame_bits() + f2p.get_frame_padding_bits();
  const uint32_t crc_at = f2p.get_start_bits() + f2p.get_n_phantom_bits() + f2p.get_frame_bits();
  uint32_t compared = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (r.frames[i]->get_bit_size() != frame_size) continue;
    const std::vector<uint8_t> ref = reference_frame(f2p, layout, reference_design, i);
    for (uint64_t k = crc_at; k < 8ull * ref.size(); ++k) ASSERT_FALSE(get(ref.data(), k)) << "bit " << k;
    const int64_t at = first_difference(*r.frames[i], ref, crc_at);
    ASSERT_EQ(at, -1) << "frame " << i;
    ++compared;
  }
  EXPECT_GT(compared, 0u);
}

bool builds_frames(PGM_DEVICE* d) {
  if (layout_of(d->get_user_family_type()) == Layout::None || record_of(d) == nullptr) return false;
  const PGMIO_F2P f2p(d, d->get_name(), false);
  return !f2p.is_es_device() && f2p.get_frame_bits() != 0;
}

TEST(DataFrameLayout, EveryCatalogueDeviceMatchesThePlainTransposition) {
  std::array<size_t, 3> devices{};
  for (const auto& owned : PGM_DEVICE_INDEX::get_device_list()) {
    PGM_DEVICE* d = owned.get();
    if (!builds_frames(d)) continue;
    expect_frames_match(d, 0, 7);
    ++devices[static_cast<size_t>(layout_of(d->get_user_family_type()))];
  }
  for (size_t devs : devices) EXPECT_GT(devs, 0u);
}

// Frame counts around the 64 frames the builder fills together, down to a
// single frame: the first and last frames read the first and last source
// bits.
TEST(DataFrameLayout, FrameCountsAroundTheGroupSize) {
  std::array<PGM_DEVICE*, 3> one_of_each{};
  for (const auto& owned : PGM_DEVICE_INDEX::get_device_list()) {
    PGM_DEVICE* d = owned.get();
    if (!builds_frames(d)) continue;
    PGM_DEVICE*& pick = one_of_each[static_cast<size_t>(layout_of(d->get_user_family_type()))];
    if (pick == nullptr) pick = d;
  }
  for (PGM_DEVICE* d : one_of_each) {
    ASSERT_NE(d, nullptr);
    for (uint32_t frames : {1u, 2u, 63u, 64u, 65u, 127u, 129u}) expect_frames_match(d, frames, frames);
  }
}

// With the first silicon revision of the column-order family, frame 1490's
// data bits are added to frame 1489, which is sent once.
TEST(DataFrameLayout, RevisionAFrame1490JoinsTheFrameBeforeIt) {
  const CFG_SCOPED_VALUE rev_a("pgmio_use_fathom20k_rev_a_silicon", "on");
  size_t devices = 0;
  for (const auto& owned : PGM_DEVICE_INDEX::get_device_list()) {
    PGM_DEVICE* d = owned.get();
    if (!builds_frames(d) || layout_of(d->get_user_family_type()) != Layout::Column) continue;
    const PGMIO_F2P f2p(d, d->get_name(), false);
    const uint32_t n = record_of(d)->get_device_bit_count() / f2p.get_frame_bits();
    if (n <= 1491) continue;
    SCOPED_TRACE(d->get_name());
    auto design = random_design(d, 0, 11);
    const PGMIO_BITFIELD reference_design = *design;
    const Built r = build(d, std::move(design));
    ASSERT_TRUE(r.internal_errors.empty());
    ASSERT_EQ(r.frames.size(), n - 1);
    const uint32_t crc_at = f2p.get_start_bits() + f2p.get_n_phantom_bits() + f2p.get_frame_bits();
    for (uint32_t i : {0u, 1488u, 1489u, 1491u, n - 1}) {
      std::vector<uint8_t> ref = reference_frame(f2p, Layout::Column, reference_design, i);
      if (i == 1489) {
        const std::vector<uint8_t> next = reference_frame(f2p, Layout::Column, reference_design, 1490);
        for (size_t k = 0; k < ref.size(); ++k) ref[k] = static_cast<uint8_t>(ref[k] | next[k]);
      }
      const uint32_t at = i > 1490 ? i - 1 : i;
      EXPECT_EQ(first_difference(*r.frames[at], ref, crc_at), -1) << "frame " << i;
    }
    ++devices;
  }
  EXPECT_GT(devices, 0u);
}

}  // namespace
