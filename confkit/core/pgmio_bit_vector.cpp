#include "confkit/core/pgmio_bit_vector.h"

#include <algorithm>
#include <cstring>

#include "confkit/core/pgm_bit_ops.h"
#include "confkit/platform/byte_order.h"
#include "confkit/platform/notices.h"

namespace {

// Callers carry on after the report with a clipped or partial result.
void internal_error(const char* condition, int line) {
  MSG_INTERNAL_ERROR::report(condition, "PGMIO", __FILE__, line);
}

uint32_t bytes_for(uint32_t n_bits) {
  // Added in 64 bits: 0xFFFFFFFF + 7 would wrap to 6 in 32 bits and give 0 bytes.
  return static_cast<uint32_t>((static_cast<uint64_t>(n_bits) + 7u) / 8u);
}

// Whether the bytes holding bits start .. start + n - 1 (n > 0) of the two
// buffers share any byte.
bool byte_ranges_overlap(const uint8_t* a, uint32_t a_start, const uint8_t* b, uint32_t b_start,
                         uint32_t n) {
  const auto first = [](const uint8_t* p, uint32_t start) {
    return reinterpret_cast<uintptr_t>(p) + start / 8u;
  };
  const auto last = [](const uint8_t* p, uint32_t start, uint32_t count) {
    return reinterpret_cast<uintptr_t>(p) +
           static_cast<uintptr_t>((static_cast<uint64_t>(start) + count - 1u) / 8u);
  };
  // Both ends are inclusive, hence the <=. Ranges with different bits of one shared byte also
  // count as overlapping; that only sends them down the slower path.
  return first(a, a_start) <= last(b, b_start, n) && first(b, b_start) <= last(a, a_start, n);
}

// count (1 to 8) source bits from bit position pos, as the low bits of a byte.
// Only the bytes that hold those bits are read.
uint8_t gather(const uint8_t* src, uint64_t pos, uint32_t count) {
  const uint64_t byte = pos >> 3;
  const uint32_t shift = static_cast<uint32_t>(pos & 7u);
  uint32_t value = static_cast<uint32_t>(src[byte]) >> shift;
  // The second byte is read only when the bits cross into it, so a range ending in the buffer's
  // last byte does not read past it. For pos 13 and count 6, three bits come from byte 1 and three
  // from byte 2, shifted up by 3.
  if (shift + count > 8u) value |= static_cast<uint32_t>(src[byte + 1]) << (8u - shift);
  return static_cast<uint8_t>(value & ((1u << count) - 1u));
}

// Walks the destination range byte by byte; for each destination byte the
// matching source bits are gathered into place and merged by combine(old byte,
// source bits, mask of the bits in range).
template <typename Combine>
void transfer(const uint8_t* src, uint32_t src_start, uint8_t* dst, uint32_t dst_start, uint32_t n,
              Combine combine) {
  // Example with dst_start 5 and n 6: the first pass has offset 5, count 3 and mask 0xE0, the
  // second offset 0, count 3 and mask 0x07. With n 0 the loop does not run, which bit_copy relies
  // on for an empty head or tail.
  uint64_t sp = src_start;
  uint64_t dp = dst_start;
  const uint64_t dst_end = static_cast<uint64_t>(dst_start) + n;
  while (dp < dst_end) {
    const uint32_t offset = static_cast<uint32_t>(dp & 7u);
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(8u - offset, dst_end - dp));
    const uint8_t bits = static_cast<uint8_t>(gather(src, sp, count) << offset);
    const uint8_t mask = static_cast<uint8_t>(((1u << count) - 1u) << offset);
    uint8_t& target = dst[dp >> 3];
    // combine sees the whole old byte and must return the bits outside mask unchanged, since they
    // belong to neighbouring data.
    target = combine(target, bits, mask);
    sp += count;
    dp += count;
  }
}

using VectorPointers = std::vector<const PGMIO_BIT_VECTOR*>;

// Null entries are dropped and the order is kept. The list only points at the vectors, so they
// must outlive it.
VectorPointers pointers_of(std::span<const PGMIO_BIT_VECTOR* const> vectors) {
  VectorPointers out;
  out.reserve(vectors.size());
  for (const PGMIO_BIT_VECTOR* v : vectors)
    if (v != nullptr) out.push_back(v);
  return out;
}

VectorPointers pointers_of(const PGMIO_BIT_VECTOR_LIST& vectors) {
  VectorPointers out;
  out.reserve(vectors.size());
  for (const auto& v : vectors)
    if (v) out.push_back(v.get());
  return out;
}

// Takes the addresses of the span's own elements, so there is no null to skip.
VectorPointers pointers_of(std::span<const PGMIO_BIT_VECTOR> vectors) {
  VectorPointers out;
  out.reserve(vectors.size());
  for (const PGMIO_BIT_VECTOR& v : vectors) out.push_back(&v);
  return out;
}

std::unique_ptr<PGMIO_BIT_VECTOR> bit_stitch_of(const VectorPointers& vectors) {
  uint64_t total = 0;
  for (const PGMIO_BIT_VECTOR* v : vectors) total += v->get_bit_size();
  // The sum is kept in 64 bits so that too large a total is noticed here instead of wrapping.
  if (total > 0xFFFFFFFFu) {
    internal_error("total_bit_size <= UINT_MAX", __LINE__);
    total = 0xFFFFFFFFu;
  }
  auto result = std::make_unique<PGMIO_BIT_VECTOR>(static_cast<uint32_t>(total), false,
                                                   PGMIO_RAW_BLOCK);
  uint64_t pos = 0;
  for (const PGMIO_BIT_VECTOR* v : vectors) {
    // If the total was clipped, the vector crossing the limit is cut and those after it get n 0,
    // for which bit_copy returns at once. Normally vectors follow without padding: sizes 3 and 10
    // put the second at bit 3 of 13.
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(v->get_bit_size(), total - pos));
    PGMIO_BIT_VECTOR::bit_copy(v->get_base_address(), 0, result->get_base_address(),
                               static_cast<uint32_t>(pos), n, true);
    pos += n;
  }
  return result;
}

// Joins whole bytes, in the order given, behind an optional length word.
std::unique_ptr<PGMIO_BIT_VECTOR> byte_stitch_of(const VectorPointers& vectors, bool with_length) {
  const uint64_t word_bytes = with_length ? 4u : 0u;
  uint64_t data_bytes = 0;
  for (const PGMIO_BIT_VECTOR* v : vectors) {
    const uint32_t buffer_bit_size = v->get_bit_size();
    // Such a vector is reported but its last byte is still joined whole, so the padding bits
    // become part of the data.
    if (buffer_bit_size % 8 != 0) internal_error("buffer_bit_size % 8 == 0", __LINE__);
    data_bytes += v->get_byte_size();
  }
  // The result's bit count must fit 32 bits.
  const uint64_t max_bytes = 0xFFFFFFFFu / 8u;
  if (word_bytes + data_bytes > max_bytes) {
    internal_error("total_bit_size <= UINT_MAX", __LINE__);
    data_bytes = max_bytes - word_bytes;
  }
  const uint64_t total_bytes = word_bytes + data_bytes;
  auto result = std::make_unique<PGMIO_BIT_VECTOR>(static_cast<uint32_t>(total_bytes * 8u), false,
                                                   PGMIO_RAW_BLOCK);
  uint8_t* out = result->get_base_address();
  // The word counts data bits without its own 4 bytes, and is taken after clipping so that it
  // matches what follows. Three data bytes give the value 24 in a result of 7 bytes.
  if (with_length) le_store_u32(out, static_cast<uint32_t>(data_bytes * 8u));
  uint64_t pos = word_bytes;
  for (const PGMIO_BIT_VECTOR* v : vectors) {
    // Stops the copy at the end of the result when data_bytes was clipped above.
    const uint64_t n = std::min<uint64_t>(v->get_byte_size(), total_bytes - pos);
    if (n != 0) std::memcpy(out + pos, v->get_base_address(), static_cast<size_t>(n));
    pos += n;
  }
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

PGMIO_BIT_VECTOR::PGMIO_BIT_VECTOR(uint32_t bit_size, bool init, PGMIO_BIT_VECTOR_TYPE type)
    : m_bit_size(bit_size), m_data(bytes_for(bit_size), init ? 0xFF : 0x00), m_type(type) {}

// Bit i of value becomes bit i of the vector, so size 4 with value 0xA sets bits 1 and 3. Value
// bits above the size are dropped.
PGMIO_BIT_VECTOR::PGMIO_BIT_VECTOR(uint32_t bit_size, uint32_t value, PGMIO_BIT_VECTOR_TYPE type)
    : m_bit_size(bit_size), m_data(bytes_for(bit_size), 0x00), m_type(type) {
  if (m_bit_size > 32) internal_error("m_bit_size <= 32", __LINE__);
  // A shift beyond bit 31 would be undefined; in a larger vector the remaining bits stay 0.
  const uint32_t n = std::min<uint32_t>(m_bit_size, 32u);
  for (uint32_t i = 0; i < n; ++i) {
    if (((value >> i) & 1u) != 0) pgm_put_bit(m_data.data(), i, true);
  }
}

// Character i becomes bit i, so the leftmost character is the lowest bit: "1000" with size 4 gives
// the byte 0x01, not 0x08.
PGMIO_BIT_VECTOR::PGMIO_BIT_VECTOR(uint32_t bit_size, const std::string& binary_string,
                                   PGMIO_BIT_VECTOR_TYPE type)
    : m_bit_size(bit_size), m_data(bytes_for(bit_size), 0x00), m_type(type) {
  if (binary_string.length() != m_bit_size) {
    internal_error("binary_string.length() == m_bit_size", __LINE__);
  }
  // On a length mismatch the shared part is used: missing characters leave 0 bits and surplus ones
  // are ignored. A character other than 0 or 1 also leaves a 0 bit.
  const size_t n = std::min<size_t>(binary_string.length(), m_bit_size);
  for (size_t i = 0; i < n; ++i) {
    const char ch = binary_string[i];
    if (ch == '1') {
      pgm_put_bit(m_data.data(), i, true);
    } else if (ch != '0') {
      internal_error("ch == '0'", __LINE__);
    }
  }
}

// ---------------------------------------------------------------------------
// Bit operations

void PGMIO_BIT_VECTOR::bit_copy(const uint8_t* src, uint32_t src_start, uint8_t* dst,
                                uint32_t dst_start, uint32_t n, bool polarity) {
  // Must come first, as the overlap test computes start + n - 1 and needs n above 0.
  if (n == 0) return;
  // Overlapping ranges in one buffer: bit by bit, k ascending, each source bit
  // read just before its destination bit is written. The byte-wise paths below
  // read ahead of what they write, which would give another result.
  if (byte_ranges_overlap(src, src_start, dst, dst_start, n)) {
    // This is not memmove: copying 3 bits from bit 0 to bit 1 of the same buffer spreads bit 0
    // over bits 1 to 3. A caller that wants the old source bits has to copy from a snapshot.
    for (uint32_t k = 0; k < n; ++k) {
      const bool bit = pgm_get_bit(src, static_cast<uint64_t>(src_start) + k);
      pgm_put_bit(dst, static_cast<uint64_t>(dst_start) + k, polarity ? bit : !bit);
    }
    return;
  }
  // Inverted copies are kept out because memcpy cannot flip bits.
  if (polarity && (src_start & 7u) == (dst_start & 7u)) {
    // Same alignment: the bits up to a byte boundary, whole bytes at once, then
    // the bits of a partial last byte.
    const uint32_t head = std::min<uint32_t>((8u - (dst_start & 7u)) & 7u, n);
    const auto copy_bits = [](uint8_t old, uint8_t bits, uint8_t mask) {
      return static_cast<uint8_t>((old & ~mask) | (bits & mask));
    };
    transfer(src, src_start, dst, dst_start, head, copy_bits);
    // After the head both positions are on a byte boundary. For src_start 13, dst_start 5 and n 30
    // the head is 3, so s is 16 and d is 8; three whole bytes are copied and 3 bits remain.
    const uint64_t s = static_cast<uint64_t>(src_start) + head;
    const uint64_t d = static_cast<uint64_t>(dst_start) + head;
    const uint32_t rest = n - head;
    const uint32_t whole = rest / 8u;
    if (whole != 0) std::memcpy(dst + d / 8u, src + s / 8u, whole);
    transfer(src, static_cast<uint32_t>(s + whole * 8ull), dst,
             static_cast<uint32_t>(d + whole * 8ull), rest % 8u, copy_bits);
    return;
  }
  // Different alignments: bits up to the destination's byte boundary, then whole
  // destination bytes each built from two neighbouring source bytes (both hold
  // bits of the range, as the source is not byte-aligned there), then the rest.
  const uint32_t head = std::min<uint32_t>((8u - (dst_start & 7u)) & 7u, n);
  const uint64_t s = static_cast<uint64_t>(src_start) + head;
  const uint64_t d = static_cast<uint64_t>(dst_start) + head;
  const uint32_t whole = (n - head) / 8u;
  // An inverted copy with equal alignment has s on a byte boundary and must not enter: in[i + 1]
  // could then lie past the end of the source.
  if (whole != 0 && (s & 7u) != 0) {
    // The head has at most 7 bits, so the nested call finds no whole bytes and does not recurse
    // further. The same holds for the tail below.
    bit_copy(src, src_start, dst, dst_start, head, polarity);
    const uint32_t shift = static_cast<uint32_t>(s & 7u);
    const uint8_t* in = src + s / 8u;
    uint8_t* out = dst + d / 8u;
    const uint8_t invert = polarity ? 0x00 : 0xFF;
    for (uint32_t i = 0; i < whole; ++i) {
      // With src_start 3, dst_start 0 and n 16 the shift is 3: out[0] takes source bits 3 to 10
      // and out[1] bits 11 to 18, the last of them from in[2].
      const uint32_t pair = static_cast<uint32_t>(in[i]) | (static_cast<uint32_t>(in[i + 1]) << 8);
      out[i] = static_cast<uint8_t>((pair >> shift) ^ invert);
    }
    bit_copy(src, static_cast<uint32_t>(s + whole * 8ull), dst,
             static_cast<uint32_t>(d + whole * 8ull), (n - head) % 8u, polarity);
    return;
  }
  // A plain copy gets here only when no whole destination byte is left after the head; an inverted
  // copy with equal alignment comes here at any length.
  if (polarity) {
    transfer(src, src_start, dst, dst_start, n, [](uint8_t old, uint8_t bits, uint8_t mask) {
      return static_cast<uint8_t>((old & ~mask) | (bits & mask));
    });
  } else {
    transfer(src, src_start, dst, dst_start, n, [](uint8_t old, uint8_t bits, uint8_t mask) {
      // ~bits also sets bits outside the range, so the mask has to be applied after the inversion.
      return static_cast<uint8_t>((old & ~mask) | (~bits & mask));
    });
  }
}

// Destination bit dst_start + k takes source bit src_start + n - 1 - k, so 4 bits 0, 1, 2, 3
// arrive as 3, 2, 1, 0. Overlap gets no special handling: reversing in place would read bits
// already overwritten.
void PGMIO_BIT_VECTOR::reverse_bit_copy(const uint8_t* src, uint32_t src_start, uint8_t* dst,
                                        uint32_t dst_start, uint32_t n, bool polarity) {
  for (uint32_t k = 0; k < n; ++k) {
    const bool bit = pgm_get_bit(src, static_cast<uint64_t>(src_start) + n - 1u - k);
    pgm_put_bit(dst, static_cast<uint64_t>(dst_start) + k, polarity ? bit : !bit);
  }
}

void PGMIO_BIT_VECTOR::bit_set(const uint8_t* src, uint32_t src_start, uint8_t* dst,
                               uint32_t dst_start, uint32_t n) {
  const auto set_bits = [](uint8_t old, uint8_t bits, uint8_t mask) {
    return static_cast<uint8_t>(old | (bits & mask));
  };
  // Bits up to the destination's byte boundary, then whole destination bytes
  // (each from one source byte, or from two neighbouring ones that both hold
  // bits of the range when the source is not byte-aligned there), then the
  // rest.
  const uint32_t head = std::min<uint32_t>((8u - (dst_start & 7u)) & 7u, n);
  transfer(src, src_start, dst, dst_start, head, set_bits);
  const uint64_t s = static_cast<uint64_t>(src_start) + head;
  const uint64_t d = static_cast<uint64_t>(dst_start) + head;
  const uint32_t whole = (n - head) / 8u;
  const uint8_t* in = src + s / 8u;
  uint8_t* out = dst + d / 8u;
  const uint32_t shift = static_cast<uint32_t>(s & 7u);
  if (shift == 0) {
    for (uint32_t i = 0; i < whole; ++i) out[i] = static_cast<uint8_t>(out[i] | in[i]);
  } else {
    for (uint32_t i = 0; i < whole; ++i) {
      const uint32_t pair = static_cast<uint32_t>(in[i]) | (static_cast<uint32_t>(in[i + 1]) << 8);
      out[i] = static_cast<uint8_t>(out[i] | (pair >> shift));
    }
  }
  transfer(src, static_cast<uint32_t>(s + whole * 8ull), dst, static_cast<uint32_t>(d + whole * 8ull),
           (n - head) % 8u, set_bits);
}

// ---------------------------------------------------------------------------
// Stitching

std::unique_ptr<PGMIO_BIT_VECTOR> PGMIO_BIT_VECTOR::bit_stitch(
    std::span<const PGMIO_BIT_VECTOR* const> vectors) {
  // The pointer list lives until the full expression ends, which covers the whole stitch.
  return bit_stitch_of(pointers_of(vectors));
}
std::unique_ptr<PGMIO_BIT_VECTOR> PGMIO_BIT_VECTOR::bit_stitch(const PGMIO_BIT_VECTOR_LIST& vectors) {
  return bit_stitch_of(pointers_of(vectors));
}
std::unique_ptr<PGMIO_BIT_VECTOR> PGMIO_BIT_VECTOR::bit_stitch(
    std::span<const PGMIO_BIT_VECTOR> vectors) {
  return bit_stitch_of(pointers_of(vectors));
}

std::unique_ptr<PGMIO_BIT_VECTOR> PGMIO_BIT_VECTOR::byte_stitch(
    std::span<const PGMIO_BIT_VECTOR* const> vectors, bool with_length) {
  return byte_stitch_of(pointers_of(vectors), with_length);
}
std::unique_ptr<PGMIO_BIT_VECTOR> PGMIO_BIT_VECTOR::byte_stitch(const PGMIO_BIT_VECTOR_LIST& vectors,
                                                                bool with_length) {
  return byte_stitch_of(pointers_of(vectors), with_length);
}
std::unique_ptr<PGMIO_BIT_VECTOR> PGMIO_BIT_VECTOR::byte_stitch(
    std::span<const PGMIO_BIT_VECTOR> vectors, bool with_length) {
  return byte_stitch_of(pointers_of(vectors), with_length);
}

// Reverses the order of the vectors, not the bytes or bits inside them; a length word still comes
// first.
std::unique_ptr<PGMIO_BIT_VECTOR> PGMIO_BIT_VECTOR::reverse_byte_stitch(
    std::span<const PGMIO_BIT_VECTOR* const> vectors, bool with_length) {
  VectorPointers v = pointers_of(vectors);
  // Only the local pointer list is turned round, so the caller's container keeps its order.
  std::reverse(v.begin(), v.end());
  return byte_stitch_of(v, with_length);
}
std::unique_ptr<PGMIO_BIT_VECTOR> PGMIO_BIT_VECTOR::reverse_byte_stitch(
    const PGMIO_BIT_VECTOR_LIST& vectors, bool with_length) {
  VectorPointers v = pointers_of(vectors);
  std::reverse(v.begin(), v.end());
  return byte_stitch_of(v, with_length);
}
std::unique_ptr<PGMIO_BIT_VECTOR> PGMIO_BIT_VECTOR::reverse_byte_stitch(
    std::span<const PGMIO_BIT_VECTOR> vectors, bool with_length) {
  // Built from const elements, so reversing moves pointers and copies no vector data.
  VectorPointers v = pointers_of(vectors);
  std::reverse(v.begin(), v.end());
  return byte_stitch_of(v, with_length);
}
