// Compressor and decompressor of the on-chip compressed data format.
#include "confkit/bitstream/pgmio_compress.h"

#include <algorithm>
#include <cstring>

#include "confkit/core/pgmio_bitfield.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/tunables.h"

namespace {

// Packs bits into groups of 16, dropping four-bit elements that are zero, and unpacks them again.
// compress_bitfield checks its arguments, brings the input to bit 0 and hands it to
// pgmio_compress_data, which emits each group through BIT_WRITER and falls back to a plain copy
// when nothing is saved. pgmio_decompress_data walks the same groups through BIT_READER. Both
// directions derive group and element counts from n_bits alone, because the compressed stream
// stores no length, so a change to one side's group layout has to be matched in the other.
constexpr uint32_t k_align_elements = 20;  // 80 bits = 20 four-bit units

// Appends bits low bit first to a byte buffer that has room for at least
// 8 bytes past the last bit written.
class BIT_WRITER {
 public:
  explicit BIT_WRITER(uint8_t* dst) : m_dst(dst) {}
  // value must have no bits set at or above n, since it is ORed in unmasked. Fewer than 32 bits
  // are pending on entry, so with n up to 32 the shifted value still fits the 64-bit accumulator.
  void put(uint32_t value, uint32_t n) {
    m_acc |= static_cast<uint64_t>(value) << m_n;
    m_n += n;
    if (m_n >= 32) {
      store4(static_cast<uint32_t>(m_acc));
      m_acc >>= 32;
      m_n -= 32;
    }
  }
  // Writes what is left, filling the last byte with ones; the bit count.
  uint64_t finish() {
    // Call this once, last: the tail bytes are stored without advancing m_bytes. With 12 bits
    // pending, two bytes are written and the upper four bits of the second are ones, yet the
    // returned total counts only the 12.
    const uint64_t total = m_bytes * 8 + m_n;
    if (m_n != 0) {
      m_acc |= ~0ull << m_n;
      const uint32_t bytes = (m_n + 7) / 8;
      for (uint32_t k = 0; k < bytes; ++k) m_dst[m_bytes + k] = static_cast<uint8_t>(m_acc >> (8 * k));
    }
    return total;
  }

 private:
  void store4(uint32_t v) {
    uint8_t* p = m_dst + m_bytes;
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
    m_bytes += 4;
  }
  uint8_t* m_dst;
  uint64_t m_acc = 0;
  uint32_t m_n = 0;
  uint64_t m_bytes = 0;
};

// Reads bits low bit first, refusing to read past src_bits.
class BIT_READER {
 public:
  BIT_READER(const uint8_t* src, uint64_t src_bits) : m_src(src), m_bits(src_bits) {}
  bool get(uint32_t n, uint32_t& value) {
    // The second test covers the wrapped difference that would result if m_pos were past m_bits. A
    // refused read leaves both value and the position unchanged.
    if (n > m_bits - m_pos || m_pos > m_bits) return false;
    value = 0;
    for (uint32_t k = 0; k < n;) {
      const uint64_t at = m_pos + k;
      const uint32_t in_byte = static_cast<uint32_t>(at & 7u);
      // Takes at most what is left of the current byte. Reading 16 bits from position 4 takes 4, 8
      // and 4 bits.
      const uint32_t take = std::min<uint32_t>(8 - in_byte, n - k);
      const uint32_t bits = (m_src[at >> 3] >> in_byte) & ((1u << take) - 1u);
      value |= bits << k;
      k += take;
    }
    m_pos += n;
    return true;
  }
  uint64_t position() const { return m_pos; }

 private:
  const uint8_t* m_src;
  uint64_t m_bits;
  uint64_t m_pos = 0;
};

// The 16 input bits of group g (bits past n_bits read as 0).
inline uint32_t group_bits(const uint8_t* src, uint64_t n_bits, uint64_t g) {
  const uint64_t first = 16 * g;
  // g must be below the group count, so rem is at least 1. For 20 bits and g = 1, rem is 4: only
  // byte 2 is read, and the mask 0xF drops its upper half.
  const uint64_t rem = n_bits - first;
  const uint64_t byte = first >> 3;
  uint32_t v = src[byte];
  if (rem > 8) v |= static_cast<uint32_t>(src[byte + 1]) << 8;
  if (rem < 16) v &= (1u << rem) - 1u;
  return v;
}

void copy_input(const uint8_t* src, uint64_t n_bits, std::vector<uint8_t>& out) {
  const size_t bytes = static_cast<size_t>((n_bits + 7) / 8);
  out.assign(src, src + bytes);
  // Clears the bits past the input. A nonzero remainder implies at least one byte, so back() is
  // valid here.
  if (n_bits % 8 != 0) out.back() = static_cast<uint8_t>(out.back() & ((1u << (n_bits % 8)) - 1u));
}

}  // namespace

PGMIO_COMPRESS_STATUS pgmio_compress_data(const uint8_t* src, uint64_t n_bits, bool aligned,
                                          bool compressed_last_word, std::vector<uint8_t>& out,
                                          uint64_t& out_bits, uint32_t& last_group_bits) {
  out_bits = 0;
  last_group_bits = 0;
  if (aligned && n_bits % 8 != 0) {
    out.clear();
    return PGMIO_COMPRESS_STATUS::BAD_INPUT;
  }
  const uint64_t n_groups = (n_bits + 15) / 16;
  const uint64_t in_bytes = (n_bits + 7) / 8;
  // Working buffer of twice the input, with room for the writer's last word.
  out.resize(static_cast<size_t>(2 * in_bytes + 16));
  BIT_WRITER w(out.data());

  if (aligned) {
    const uint64_t n_elements = (n_bits + 3) / 4;
    uint64_t non_zero = 0;
    for (uint64_t b = 0; b < in_bytes; ++b) {
      const uint8_t v = src[b];
      non_zero += ((v & 0x0Fu) != 0) + ((v & 0xF0u) != 0);
    }
    const uint64_t zero = n_elements - non_zero;
    // Counts in four-bit units: one per group header and one per written element. With 20 groups
    // and 30 non-zero elements, 50 mod 20 is 10, so 10 zeros are forced and the output is 60
    // units, or 240 bits. A sum already divisible by 20 still forces 20.
    uint64_t forced = k_align_elements - (n_groups + non_zero) % k_align_elements;
    // Checked before anything is written, so the loop below is sure to use up forced. An empty
    // aligned input ends here, with 0 zeros against 20 needed.
    if (zero < forced) {
      out.clear();
      return PGMIO_COMPRESS_STATUS::TOO_FEW_ZEROS;
    }
    for (uint64_t g = 0; g < n_groups; ++g) {
      const uint32_t v = group_bits(src, n_bits, g);
      const uint64_t rem = n_bits - 16 * g;
      const uint32_t k = rem >= 16 ? 4u : static_cast<uint32_t>((rem + 3) / 4);
      // The short cut has to wait until forced is 0; before that, an all-zero group must go
      // through the element loop to supply its forced zeros.
      if (v == 0 && forced == 0) {
        w.put(0, 4);
        continue;
      }
      uint32_t header = 0, data = 0, dn = 0;
      for (uint32_t i = 0; i < k; ++i) {
        const uint32_t e = (v >> (4 * i)) & 0xFu;
        if (e == 0) {
          if (forced == 0) continue;
          --forced;
        }
        header |= 1u << i;
        data |= e << dn;
        dn += 4;
      }
      w.put(header, 4);
      if (dn != 0) w.put(data, dn);
    }
    last_group_bits = n_groups != 0 ? 16u : 0u;
  } else {
    // The setting is consulted only when the flag is false. pgmio_decompress_data looks at its own
    // parameter alone, so data compressed under the setting must be unpacked with the flag set to
    // true.
    const bool last_word_compressed = compressed_last_word || cfg_is_on("pgm_last_word_pdc", false);
    for (uint64_t g = 0; g < n_groups; ++g) {
      const uint64_t rem = n_bits - 16 * g;
      const uint32_t v = group_bits(src, n_bits, g);
      last_group_bits = rem >= 16 ? 16u : static_cast<uint32_t>(rem);
      if (!last_word_compressed && rem <= 16) {
        w.put(0xFu, 4);
        // With 5 bits left, the value is ORed with 0xFFE0, so the word carries the 5 data bits and
        // 11 ones.
        w.put(rem >= 16 ? v : (v | (0xFFFFu << rem)) & 0xFFFFu, 16);
        break;
      }
      // A short zero group may not take this path, because its header still needs ones for the
      // missing places. With 6 bits left, k is 2 and the header becomes 1100 with no data.
      if (v == 0 && rem >= 16) {
        w.put(0, 4);
        continue;
      }
      const uint32_t k = rem >= 16 ? 4u : static_cast<uint32_t>((rem + 3) / 4);
      uint32_t header = 0, data = 0, dn = 0;
      for (uint32_t i = 0; i < k; ++i) {
        const uint32_t e = (v >> (4 * i)) & 0xFu;
        if (e == 0) continue;
        header |= 1u << i;
        data |= e << dn;
        dn += 4;
      }
      for (uint32_t i = k; i < 4; ++i) header |= 1u << i;
      w.put(header, 4);
      if (dn != 0) w.put(data, dn);
    }
  }

  out_bits = w.finish();
  // Equal length counts as no gain, so COMPRESSED always means strictly shorter. An empty input in
  // the general form also ends here, as 0 >= 0.
  if (out_bits >= n_bits) {
    copy_input(src, n_bits, out);
    out_bits = n_bits;
    return PGMIO_COMPRESS_STATUS::NO_GAIN;
  }
  out.resize(static_cast<size_t>((out_bits + 7) / 8));
  return PGMIO_COMPRESS_STATUS::COMPRESSED;
}

bool pgmio_decompress_data(const uint8_t* src, uint64_t src_bits, uint64_t n_bits, bool aligned,
                           bool compressed_last_word, std::vector<uint8_t>& out,
                           uint64_t& consumed) {
  consumed = 0;
  // Starting from zeros lets the loop skip every element whose header bit is 0, and put only ever
  // sets bits.
  out.assign(static_cast<size_t>((n_bits + 7) / 8), 0);
  BIT_READER r(src, src_bits);
  const bool last_word_compressed = aligned || compressed_last_word;
  const uint64_t n_groups = (n_bits + 15) / 16;
  auto put = [&out](uint64_t at, uint32_t value, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) {
      if ((value >> k) & 1u) out[(at + k) >> 3] = static_cast<uint8_t>(out[(at + k) >> 3] | (1u << ((at + k) & 7u)));
    }
  };
  for (uint64_t g = 0; g < n_groups; ++g) {
    const uint64_t first = 16 * g;
    const uint64_t rem = n_bits - first;
    uint32_t header = 0;
    if (!r.get(4, header)) return false;
    if (!last_word_compressed && rem <= 16) {
      uint32_t word = 0;
      if (header != 0xFu || !r.get(16, word)) return false;
      // Passing rem as the width drops the ones that fill up the 16-bit word.
      put(first, word, static_cast<uint32_t>(rem));
      break;
    }
    const uint32_t k = rem >= 16 ? 4u : static_cast<uint32_t>((rem + 3) / 4);
    for (uint32_t i = 0; i < k; ++i) {
      if (((header >> i) & 1u) == 0) continue;
      uint32_t e = 0;
      if (!r.get(4, e)) return false;
      const uint64_t at = first + 4 * i;
      // Clips the last element to the output. With n_bits = 18, group 1 has one element at bit 16,
      // and only 2 of its 4 bits are stored.
      put(at, e, static_cast<uint32_t>(std::min<uint64_t>(4, n_bits - at)));
    }
  }
  // Reached only on success; after a false return consumed is 0 and out may be partly filled.
  consumed = r.position();
  return true;
}

bool compress_bitfield(const PGMIO_BITFIELD& input, uint32_t start_bit,
                       std::unique_ptr<PGMIO_BITFIELD>& result, uint32_t& size,
                       uint32_t element_width, bool aligned, bool compressed_last_word) {
  result.reset();
  size = 0;
  if (element_width != 4) {
    MSG_INTERNAL_ERROR::report("element_width == 4", "PGMIO", __FILE__, __LINE__);
    return false;
  }
  const uint32_t total = input.get_bit_size();
  if (start_bit > total) {
    MSG_INTERNAL_ERROR::report("start_bit <= src_plc", "PGMIO", __FILE__, __LINE__);
    return false;
  }
  const uint64_t n = total - start_bit;
  // Bring the input to bit 0 when it starts inside a byte.
  std::vector<uint8_t> shifted;
  const uint8_t* src = input.get_base_address() + start_bit / 8;
  if (start_bit % 8 != 0) {
    // Bits are moved one at a time: with start_bit = 10, bit 0 of shifted comes from bit 2 of
    // input byte 1.
    shifted.assign(static_cast<size_t>((n + 7) / 8) + 1, 0);
    for (uint64_t k = 0; k < n; ++k) {
      const uint64_t s = start_bit + k;
      if ((input.get_base_address()[s >> 3] >> (s & 7u)) & 1u) shifted[k >> 3] = static_cast<uint8_t>(shifted[k >> 3] | (1u << (k & 7u)));
    }
    src = shifted.data();
  }
  std::vector<uint8_t> out;
  uint64_t out_bits = 0;
  uint32_t last = 0;
  switch (pgmio_compress_data(src, n, aligned, compressed_last_word, out, out_bits, last)) {
    case PGMIO_COMPRESS_STATUS::BAD_INPUT:
      MSG_INTERNAL_ERROR::report("(src_plc % 8) == 0", "PGMIO", __FILE__, __LINE__);
      return false;
    case PGMIO_COMPRESS_STATUS::TOO_FEW_ZEROS:
      MSG_INTERNAL_ERROR::report("can not compress data for local update", "PGMIO", __FILE__, __LINE__);
      return false;
    case PGMIO_COMPRESS_STATUS::COMPRESSED:
    case PGMIO_COMPRESS_STATUS::NO_GAIN:
      break;
  }
  // The narrowing loses nothing, since out_bits never exceeds n in either case and n fits 32 bits.
  result = std::make_unique<PGMIO_BITFIELD>("Programmer", static_cast<uint32_t>(out_bits), false);
  if (!out.empty()) std::memcpy(result->get_base_address(), out.data(), std::min<size_t>(out.size(), result->get_byte_size()));
  size = last;
  return true;
}
