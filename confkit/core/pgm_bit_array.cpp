/*
 * Implements a one-bit proxy and a bit array that either owns its bytes or works on a caller's
 * buffer. Both cases share the same code: access goes through m_data, m_owned holds a block only
 * when the array owns one, and m_capacity 0 marks borrowed or empty. storage_bytes() turns that
 * state into the byte limit for bounds checks, so m_n_bits must still describe the old content
 * when reallocate() runs. Single bits go through the pgm_bit_ops helpers, ranges mostly through
 * PGMIO_BIT_VECTOR::bit_copy.
 */
#include "confkit/core/pgm_bit_array.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "confkit/core/pgm_bit_ops.h"
#include "confkit/core/pgmio_bit_vector.h"
#include "confkit/platform/notices.h"

namespace {

// The caller passes its own __LINE__, so the report points at the failed check and not at this
// helper.
void internal_error(const char* condition, int line) {
  MSG_INTERNAL_ERROR::report(condition, "PGMIO", __FILE__, line);
}

// True when the byte ranges [a, a + a_len) and [b, b + b_len) overlap.
bool overlaps(const uint8_t* a, size_t a_len, const uint8_t* b, size_t b_len) {
  if (a == nullptr || b == nullptr || a_len == 0 || b_len == 0) return false;
  // Compared as integers, because ordering pointers into unrelated buffers is unspecified in C++.
  // Ranges that only touch do not overlap: [100, 104) and [104, 108) give 104 < 104, which is
  // false.
  const auto pa = reinterpret_cast<uintptr_t>(a);
  const auto pb = reinterpret_cast<uintptr_t>(b);
  return pa < pb + b_len && pb < pa + a_len;
}

}  // namespace

// ---------------------------------------------------------------------------
// PGM_BIT

PGM_BIT::PGM_BIT(const PGM_BIT& other)
    : m_value(other.m_value), m_data(other.m_data), m_index(other.m_index), m_limit(other.m_limit) {
  // The initialiser copied a pointer to the other object's m_value; it must be turned to this
  // object's own, or it would dangle once the other is gone.
  if (other.is_free_standing()) m_data = &m_value;
}

bool PGM_BIT::in_range() const {
  // Tested first because a free-standing bit has limit 0 and would fail the index test below.
  if (is_free_standing()) return true;
  return m_data != nullptr && m_index < m_limit;
}

PGM_BIT& PGM_BIT::operator=(bool value) {
  if (in_range()) pgm_put_bit(m_data, m_index, value);
  return *this;
}

PGM_BIT& PGM_BIT::operator=(const PGM_BIT& other) {
  // The source is read before the write, so a[0] = a[1] moves a value and leaves both proxies
  // where they point. An out-of-range source reads false and therefore clears this bit.
  const bool value = static_cast<bool>(other);
  return *this = value;
}

PGM_BIT::operator bool() const {
  return in_range() && pgm_get_bit(m_data, m_index);
}

PGM_BIT& PGM_BIT::operator++() {
  // A free-standing bit has index 0 and limit 0, so neither this nor the decrement can move it off
  // m_value.
  if (m_index < m_limit) ++m_index;
  return *this;
}

PGM_BIT& PGM_BIT::operator--() {
  if (m_index > 0) --m_index;
  return *this;
}

PGM_BIT PGM_BIT::operator++(int) {
  // For a buffer bit the returned copy still refers to the old position, so *this moves on while a
  // write through the result changes the bit just left.
  PGM_BIT before(*this);
  ++*this;
  return before;
}

PGM_BIT PGM_BIT::operator--(int) {
  PGM_BIT before(*this);
  --*this;
  return before;
}

// ---------------------------------------------------------------------------
// PGM_BIT_ARRAY: construction and assignment

PGM_BIT_ARRAY::PGM_BIT_ARRAY() = default;

PGM_BIT_ARRAY::PGM_BIT_ARRAY(uint32_t n_bits, uint8_t* data) {
  if (data == nullptr) return;
  // m_capacity stays 0, which is what marks the storage as borrowed.
  m_n_bits = n_bits;
  m_data = data;
}

PGM_BIT_ARRAY::PGM_BIT_ARRAY(uint32_t n_bits, int fill) {
  const uint32_t bytes = bytes_for(n_bits);
  reallocate(bytes, 0);
  // Whole bytes are filled, including the spare bits above n_bits: 10 bits with a non-zero fill
  // give two bytes of 0xFF. With 0 bits m_data is null, hence the test.
  if (bytes != 0) std::memset(m_data, fill != 0 ? 0xFF : 0x00, bytes);
  m_n_bits = n_bits;
}

PGM_BIT_ARRAY::PGM_BIT_ARRAY(const uint8_t* source, uint32_t n_bits, uint32_t start_index) {
  // A raw pointer carries no length, so "all bits" cannot be resolved here.
  if (n_bits == ALL_BITS) {
    internal_error("n_bits != UINT_MAX", __LINE__);
    return;
  }
  if (source == nullptr) return;
  reallocate(bytes_for(n_bits), 0);
  m_n_bits = n_bits;
  PGMIO_BIT_VECTOR::bit_copy(source, start_index, m_data, 0, n_bits, true);
}

PGM_BIT_ARRAY::PGM_BIT_ARRAY(const PGM_BIT_ARRAY& bit_array, uint32_t start_index,
                             uint32_t n_bits) {
  const uint32_t source_bits = bit_array.m_n_bits;
  const uint32_t start = std::min(start_index, source_bits);
  uint32_t n = n_bits == ALL_BITS ? source_bits - start : n_bits;
  // Summed in 64 bits so a large start cannot wrap. With a 10-bit source, start 6 and n 8 the sum
  // is 14, so n is cut to 4; start 12 with ALL_BITS is reported too and gives an empty array.
  if (static_cast<uint64_t>(start_index) + n > source_bits) {
    internal_error("(start_index + m_n_bits) <= bit_array.m_n_bits", __LINE__);
    n = source_bits - start;
  }
  reallocate(bytes_for(n), 0);
  m_n_bits = n;
  if (n != 0) PGMIO_BIT_VECTOR::bit_copy(bit_array.m_data, start, m_data, 0, n, true);
}

// The copy owns its storage even when the source borrows, and spare capacity of the source is not
// carried over.
PGM_BIT_ARRAY::PGM_BIT_ARRAY(const PGM_BIT_ARRAY& other) : PGM_BIT_ARRAY(other, 0, ALL_BITS) {}

PGM_BIT_ARRAY::PGM_BIT_ARRAY(PGM_BIT_ARRAY&& other) noexcept
    : m_n_bits(other.m_n_bits),
      m_capacity(other.m_capacity),
      m_data(other.m_data),
      m_owned(std::move(other.m_owned)) {
  // Moving the unique_ptr leaves the heap block where it is, so the copied m_data stays valid
  // here; the other must let go of its pointer to it.
  other.m_n_bits = 0;
  other.m_capacity = 0;
  other.m_data = nullptr;
}

PGM_BIT_ARRAY::~PGM_BIT_ARRAY() = default;

PGM_BIT_ARRAY& PGM_BIT_ARRAY::operator=(const PGM_BIT_ARRAY& other) {
  if (&other == this) return *this;
  // The copy is complete before this array's storage is released, so a source that borrows that
  // storage is still readable, and a failed allocation leaves this array unchanged.
  PGM_BIT_ARRAY copy(other);
  return *this = std::move(copy);
}

PGM_BIT_ARRAY& PGM_BIT_ARRAY::operator=(PGM_BIT_ARRAY&& other) noexcept {
  if (&other == this) return *this;
  m_owned = std::move(other.m_owned);
  m_n_bits = other.m_n_bits;
  m_capacity = other.m_capacity;
  m_data = other.m_data;
  other.m_n_bits = 0;
  other.m_capacity = 0;
  other.m_data = nullptr;
  return *this;
}

// ---------------------------------------------------------------------------
// PGM_BIT_ARRAY: storage

uint32_t PGM_BIT_ARRAY::storage_bytes() const {
  if (m_data == nullptr) return 0;
  // An owning array may have more bytes than its bits need: after resize() from 40 bits to 8 the
  // limit is still 5 bytes.
  return m_capacity != 0 ? m_capacity : bytes_for(m_n_bits);
}

// The old bytes are copied before m_owned gives them up. A caller that ignores the result frees
// the old block at once; one whose source may lie in that block must hold the result until its
// copy is done.
std::unique_ptr<uint8_t[]> PGM_BIT_ARRAY::reallocate(uint32_t new_bytes, uint32_t keep_bytes) {
  std::unique_ptr<uint8_t[]> fresh;
  if (new_bytes != 0) {
    fresh = std::make_unique<uint8_t[]>(new_bytes);  // zeroed
    const uint32_t keep = std::min({keep_bytes, new_bytes, storage_bytes()});
    if (keep != 0) std::memcpy(fresh.get(), m_data, keep);
  }
  std::unique_ptr<uint8_t[]> previous = std::move(m_owned);
  m_owned = std::move(fresh);
  m_data = m_owned.get();
  m_capacity = new_bytes;
  return previous;
}

bool PGM_BIT_ARRAY::bit_at(uint32_t index) const {
  // The limit is the storage and not m_n_bits. The 8ull widens the product, which would wrap in 32
  // bits from 2^29 bytes on.
  return index < storage_bytes() * 8ull && pgm_get_bit(m_data, index);
}

void PGM_BIT_ARRAY::set_bit_at(uint32_t index, bool value) {
  if (index < storage_bytes() * 8ull) pgm_put_bit(m_data, index, value);
}

// Sets bits start .. start + count - 1 (within the storage) to value: the bits
// of a partial first byte one by one, whole bytes at once, then the bits of a
// partial last byte.
void PGM_BIT_ARRAY::fill_bits(uint32_t start, uint32_t count, bool value) {
  // Example with 4 bytes of storage, start 5 and count 20: end is 25, bits 5 to 7 are put singly,
  // bytes 1 and 2 by memset, then bit 24.
  const uint64_t limit = storage_bytes() * 8ull;
  uint64_t pos = start;
  uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(start) + count, limit);
  while (pos < end && (pos & 7u) != 0) pgm_put_bit(m_data, static_cast<uint32_t>(pos++), value);
  // The min keeps the subtraction from wrapping when start lies beyond the storage.
  const uint64_t whole = (end - std::min(pos, end)) / 8u;
  if (whole != 0) {
    std::memset(m_data + pos / 8u, value ? 0xFF : 0x00, static_cast<size_t>(whole));
    pos += whole * 8u;
  }
  while (pos < end) pgm_put_bit(m_data, static_cast<uint32_t>(pos++), value);
}

void PGM_BIT_ARRAY::resize(uint32_t n_bits) {
  const uint32_t needed = bytes_for(n_bits);
  // A borrowing array has capacity 0, so any non-zero size moves its content to own storage, even
  // a smaller one. Growing within the capacity does not clear the bits that come into range; they
  // keep what the bytes held.
  if (needed > m_capacity) reallocate(needed, storage_bytes());
  m_n_bits = n_bits;
}

void PGM_BIT_ARRAY::erase() {
  // Does nothing for a borrowing array, whose buffer stays with the caller.
  m_owned.reset();
  m_data = nullptr;
  m_capacity = 0;
  m_n_bits = 0;
}

// ---------------------------------------------------------------------------
// PGM_BIT_ARRAY: content operations

void PGM_BIT_ARRAY::cat(const PGM_BIT_ARRAY& bit_array, uint32_t start_index, uint32_t n_bits) {
  if (&bit_array == this) {
    // The snapshot is a separate object, so the nested call does not come back here.
    const PGM_BIT_ARRAY self_copy(*this);
    cat(self_copy, start_index, n_bits);
    return;
  }
  const uint32_t source_bits = bit_array.m_n_bits;
  const uint32_t start = std::min(start_index, source_bits);
  uint32_t n = n_bits == ALL_BITS ? source_bits - start : n_bits;
  // Cut without a report, unlike the range constructor: a 10-bit source with start 7 and n 5
  // appends 3 bits.
  n = std::min(n, source_bits - start);
  if (static_cast<uint64_t>(m_n_bits) + n > ALL_BITS) n = ALL_BITS - m_n_bits;
  if (n == 0) return;
  const uint32_t new_bits = m_n_bits + n;
  const uint32_t needed = bytes_for(new_bits);
  // A source borrowing our own storage stays readable until the copy is done.
  std::unique_ptr<uint8_t[]> previous;
  if (needed > m_capacity) previous = reallocate(needed, storage_bytes());
  // m_n_bits is still the old count and so the place to write to; it is raised only afterwards.
  // Appending 6 bits to 5 fills bits 5 to 10 and needs 2 bytes.
  PGMIO_BIT_VECTOR::bit_copy(bit_array.m_data, start, m_data, m_n_bits, n, true);
  m_n_bits = new_bits;
}

bool PGM_BIT_ARRAY::copy(uint32_t value, uint32_t dst_start_index, uint32_t src_start_index,
                         uint32_t n_bits) {
  if (static_cast<uint64_t>(src_start_index) + n_bits > 32u) {
    internal_error("(src_start_index + n_bits) <= sizeof(DWORD)*8", __LINE__);
  }
  // The destination range is all or nothing, while an overlong source range is written in part and
  // still returns true. With src_start_index 28 and n_bits 8, four bits are written and the other
  // four keep their values.
  if (static_cast<uint64_t>(dst_start_index) + n_bits > m_n_bits) return false;
  for (uint32_t k = 0; k < n_bits; ++k) {
    const uint64_t src = static_cast<uint64_t>(src_start_index) + k;
    // A shift by 32 or more would be undefined.
    if (src >= 32u) break;
    set_bit_at(dst_start_index + k, ((value >> src) & 1u) != 0);
  }
  return true;
}

void PGM_BIT_ARRAY::init_array(bool value, uint32_t n_bits) {
  // A count above m_n_bits is accepted while its bytes fit: for an owned 10-bit array in 2 bytes,
  // 14 sets bits 0 to 13, but 20 needs 3 bytes and falls back to 10. n_bits() does not change.
  uint32_t n = n_bits == ALL_BITS ? m_n_bits : n_bits;
  // A borrowed array's limit is its own bits: never the caller's bytes past them.
  if (bytes_for(n) > storage_bytes()) n = m_n_bits;
  fill_bits(0, n, value);
}

void PGM_BIT_ARRAY::init_partial_array(bool value, uint32_t start_index, uint32_t n_bits) {
  uint32_t start = start_index;
  uint32_t n = n_bits;
  if (n == ALL_BITS) n = start <= m_n_bits ? m_n_bits - start : 0;
  // In a 10-bit array, start 4 with ALL_BITS clears bits 0 to 3 and sets 4 to 9. Start 12 is
  // reported, becomes 10 with n 0, and so clears the whole array.
  if (static_cast<uint64_t>(n) + start > m_n_bits) {
    internal_error("(n_bits + start_index) <= m_n_bits", __LINE__);
    start = std::min(start, m_n_bits);
    n = m_n_bits - start;
  }
  fill_bits(0, start, false);
  fill_bits(start, n, value);
}

void PGM_BIT_ARRAY::init_array(const uint8_t* bytes, uint32_t n_bits) {
  // Null is accepted with 0 bits, which sets the count to 0 and keeps the storage.
  if (bytes == nullptr && n_bits != 0) return;
  const uint32_t needed = bytes_for(n_bits);
  std::unique_ptr<uint8_t[]> previous;
  // Nothing is kept, as the content is replaced, but the old block lives until the return because
  // bytes may point into it.
  if (needed > m_capacity) previous = reallocate(needed, 0);
  m_n_bits = n_bits;
  const uint32_t whole = n_bits / 8u;
  const uint32_t tail_bits = n_bits % 8u;
  // Read the partial last byte first: the source may overlap this storage.
  const uint8_t tail = tail_bits != 0 ? bytes[whole] : 0;
  if (whole != 0) std::memmove(m_data, bytes, whole);
  for (uint32_t k = 0; k < tail_bits; ++k) pgm_put_bit(m_data, whole * 8u + k, ((tail >> k) & 1u) != 0);
}

void PGM_BIT_ARRAY::init_array(const uint8_t* bytes, uint32_t src_start_index,
                               uint32_t dst_start_index, uint32_t n_bits) {
  if (src_start_index == 0 && dst_start_index == 0) {
    init_array(bytes, n_bits);
    return;
  }
  if (bytes == nullptr && n_bits != 0) return;
  uint32_t n = n_bits;
  // Keeps the new bit count within 32 bits.
  if (static_cast<uint64_t>(dst_start_index) + n > ALL_BITS) n = ALL_BITS - dst_start_index;
  const uint32_t new_bits = dst_start_index + n;
  const uint32_t needed = bytes_for(new_bits);
  std::unique_ptr<uint8_t[]> previous;
  if (needed > m_capacity) previous = reallocate(needed, storage_bytes());
  // This can also lower the count, when the copied range ends before the old last bit.
  m_n_bits = new_bits;
  // Source and destination may share this array's storage: copy through a
  // snapshot of the source bits then.
  const uint32_t src_first = src_start_index / 8u;
  // Counts the bytes the source bits touch: start 13 and n 10 begin at byte 1, bit 5, and 5 + 10 =
  // 15 bits take 2 bytes.
  const uint32_t src_len = bytes_for(static_cast<uint32_t>(
      std::min<uint64_t>(static_cast<uint64_t>(src_start_index % 8u) + n, ALL_BITS)));
  if (overlaps(bytes + src_first, src_len, m_data, storage_bytes())) {
    std::vector<uint8_t> snapshot(bytes + src_first, bytes + src_first + src_len);
    // The snapshot begins at byte src_first, so only the bit offset within that byte remains.
    PGMIO_BIT_VECTOR::bit_copy(snapshot.data(), src_start_index % 8u, m_data, dst_start_index, n,
                               true);
  } else {
    PGMIO_BIT_VECTOR::bit_copy(bytes, src_start_index, m_data, dst_start_index, n, true);
  }
}

bool PGM_BIT_ARRAY::compare(const PGM_BIT_ARRAY& other, const PGM_BIT_ARRAY& mask,
                            uint32_t n_bits) const {
  uint32_t n = n_bits == ALL_BITS ? m_n_bits : n_bits;
  if (bytes_for(n) > storage_bytes()) n = m_n_bits;
  n = static_cast<uint32_t>(std::min<uint64_t>(n, storage_bytes() * 8ull));
  const uint32_t other_bytes = other.storage_bytes();
  const uint32_t mask_bytes = mask.storage_bytes();

  // Whole bytes that all three arrays hold: four at a time, then one by one.
  const uint32_t whole = std::min({n / 8u, other_bytes, mask_bytes});
  uint32_t i = 0;
  // Only whether the masked difference is zero matters, so host byte order plays no part; memcpy
  // allows unaligned buffers.
  for (; i + 4u <= whole; i += 4u) {
    uint32_t a = 0, b = 0, m = 0;
    std::memcpy(&a, m_data + i, 4);
    std::memcpy(&b, other.m_data + i, 4);
    std::memcpy(&m, mask.m_data + i, 4);
    if (((a ^ b) & m) != 0) return false;
  }
  for (; i < whole; ++i) {
    if (((m_data[i] ^ other.m_data[i]) & mask.m_data[i]) != 0) return false;
  }
  // The rest bit by bit: a partial last byte, or bytes one of the others lacks.
  for (uint32_t bit = whole * 8u; bit < n; ++bit) {
    // The mask is asked first, so bytes the other array lacks count only where the mask has a 1.
    // With 20 bits and a 2-byte mask, bits 16 to 19 are ignored.
    if (!mask.bit_at(bit)) continue;
    if (bit >= other_bytes * 8ull) return false;
    if (pgm_get_bit(m_data, bit) != pgm_get_bit(other.m_data, bit)) return false;
  }
  return true;
}

// The proxy holds the raw data pointer and the present bit count, so it must not be used after an
// operation that replaces or frees the storage.
PGM_BIT PGM_BIT_ARRAY::operator[](uint32_t index) {
  if (index >= m_n_bits) internal_error("index < m_n_bits", __LINE__);
  if (m_data == nullptr) return PGM_BIT(nullptr, index, 0);
  return PGM_BIT(m_data, index, m_n_bits);
}

bool PGM_BIT_ARRAY::operator[](uint32_t index) const {
  if (index >= m_n_bits) {
    internal_error("index < m_n_bits", __LINE__);
    return false;
  }
  return bit_at(index);
}

uint16_t PGM_BIT_ARRAY::get_data_in_word(uint32_t start_index, uint32_t n_bits) const {
  if (n_bits > 16u) {
    internal_error("n_bits <= sizeof(WORD)*8", __LINE__);
    n_bits = 16u;
  }
  // With at most 16 bits gathered the cast drops nothing.
  return static_cast<uint16_t>(get_data_in_dword(start_index, n_bits));
}

uint32_t PGM_BIT_ARRAY::get_data_in_dword(uint32_t start_index, uint32_t n_bits) const {
  if (n_bits > 32u) {
    internal_error("n_bits <= sizeof(DWORD)*8", __LINE__);
    n_bits = 32u;
  }
  if (start_index >= m_n_bits) return 0;
  // The cut is silent: 8 bits from index 8 of a 12-bit array give 4 bits, with the higher value
  // bits zero.
  const uint32_t n = std::min(n_bits, m_n_bits - start_index);
  uint32_t value = 0;
  for (uint32_t k = 0; k < n; ++k) {
    if (bit_at(start_index + k)) value |= 1u << k;
  }
  return value;
}
