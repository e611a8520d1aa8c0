// Growable bit array and single-bit proxy.
//
// Bit order, everywhere: bit i of a buffer is bit (i mod 8) of byte i / 8,
// counting from the least significant bit of the byte. A buffer of n bits
// occupies ceil(n / 8) bytes.
//
// PGM_BIT_ARRAY carries JTAG instructions, boundary-scan registers and chain
// data. An array either owns its storage (capacity > 0, freed when the array is
// destroyed, assigned over or regrown) or borrows a caller's buffer (capacity 0,
// never freed). A borrowed buffer is taken to hold ceil(n_bits / 8) bytes; the
// array never reads or writes beyond that. Operations that must grow the
// storage of a borrowing array move its content into storage of its own, so a
// borrowed buffer is only written in place by the filling operations and by
// writes through operator[].
//
// Bits of the last byte above n_bits() have no defined value unless an
// operation sets them; storage the array allocates starts zeroed.
//
// Range and size violations are reported as internal errors
// (MSG_INTERNAL_ERROR) and the operation continues on the part of the range
// that exists; nothing is ever read or written outside the storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

// Proxy for one bit: either a bit of a byte buffer (index below limit) or a
// free-standing bit with storage of its own.
class PGM_BIT {
 public:
  // A free-standing bit holding value (false by default).
  PGM_BIT(bool value = false) : m_value(value ? 1 : 0), m_data(&m_value), m_index(0), m_limit(0) {}
  // Bit `index` of `data`, a buffer of `limit` bits. The increment stops at
  // limit; a bit whose index is not below limit is out of range: it reads as
  // false and ignores writes.
  PGM_BIT(uint8_t* data, uint32_t index, uint32_t limit)
      : m_value(0), m_data(data), m_index(index), m_limit(limit) {}
  // A copy of a buffer bit refers to the same bit; a copy of a free-standing bit
  // is a free-standing bit with the same value (so it never points into the
  // storage of a temporary).
  PGM_BIT(const PGM_BIT& other);

  // Sets or clears the bit.
  PGM_BIT& operator=(bool value);
  // Copies the other bit's value into this bit (not the reference).
  PGM_BIT& operator=(const PGM_BIT& other);

  operator bool() const;

  // Next bit while the index is below the limit (it may reach the limit, not
  // pass it); previous bit while the index is above 0. The postfix forms return
  // a copy taken before moving.
  PGM_BIT& operator++();
  PGM_BIT& operator--();
  PGM_BIT operator++(int);
  PGM_BIT operator--(int);

  uint32_t index() const { return m_index; }
  uint32_t limit() const { return m_limit; }

 private:
  bool is_free_standing() const { return m_data == &m_value; }
  bool in_range() const;

  uint8_t m_value;
  uint8_t* m_data;
  uint32_t m_index;
  uint32_t m_limit;
};

class PGM_BIT_ARRAY {
 public:
  // The n_bits value that means "all bits".
  static constexpr uint32_t ALL_BITS = 0xFFFFFFFFu;

  // Bytes needed for n bits: ceil(n / 8).
  static constexpr uint32_t bytes_for(uint32_t n_bits) {
    return static_cast<uint32_t>((static_cast<uint64_t>(n_bits) + 7u) / 8u);
  }

  // No bits, no storage.
  PGM_BIT_ARRAY();
  // Borrows the caller's buffer of ceil(n_bits / 8) bytes (capacity 0); the
  // buffer must outlive the array and is never freed by it. A null buffer gives
  // an empty array.
  PGM_BIT_ARRAY(uint32_t n_bits, uint8_t* data);
  // Owns ceil(n_bits / 8) bytes (none for 0 bits), every byte 0xFF when fill is
  // non-zero, else 0x00.
  PGM_BIT_ARRAY(uint32_t n_bits, int fill);
  // Owns a copy of source bits start_index .. start_index + n_bits - 1 as bits
  // 0 .. n_bits - 1. n_bits must be given (ALL_BITS is an internal error and
  // gives an empty array); the caller guarantees the source holds the range.
  PGM_BIT_ARRAY(const uint8_t* source, uint32_t n_bits, uint32_t start_index = 0);
  // Owns a copy of n_bits bits of bit_array from start_index (ALL_BITS: up to
  // the source's last bit). A range beyond the source is an internal error; the
  // part that exists is copied.
  PGM_BIT_ARRAY(const PGM_BIT_ARRAY& bit_array, uint32_t start_index, uint32_t n_bits = ALL_BITS);
  // Deep copy (the whole array).
  PGM_BIT_ARRAY(const PGM_BIT_ARRAY& other);
  // Takes over the other's storage (owned or borrowed); the other becomes empty.
  PGM_BIT_ARRAY(PGM_BIT_ARRAY&& other) noexcept;
  ~PGM_BIT_ARRAY();

  // Deep copy into exactly ceil(n / 8) bytes of own storage; self-assignment
  // does nothing.
  PGM_BIT_ARRAY& operator=(const PGM_BIT_ARRAY& other);
  PGM_BIT_ARRAY& operator=(PGM_BIT_ARRAY&& other) noexcept;

  uint32_t n_bits() const { return m_n_bits; }
  uint8_t* data() { return m_data; }
  const uint8_t* data() const { return m_data; }
  // Allocated bytes; 0 for a borrowing (or empty) array.
  uint32_t capacity() const { return m_capacity; }
  // True when the array borrows its storage from a caller.
  bool is_borrowed() const { return m_capacity == 0 && m_data != nullptr; }

  // Appends n_bits bits of bit_array from start_index (ALL_BITS: up to its last
  // bit) after the current last bit. Grows the storage to exactly the bytes
  // needed when they exceed the capacity. Only the part of the range the source
  // holds is appended. Appending an array to itself is allowed.
  void cat(const PGM_BIT_ARRAY& bit_array, uint32_t start_index = 0, uint32_t n_bits = ALL_BITS);

  // Writes bits src_start_index .. src_start_index + n_bits - 1 of value to bits
  // dst_start_index .. of the array. False, with nothing changed, when the
  // destination range exceeds n_bits(). A source range above bit 31 is an
  // internal error; only the bits of value that exist are written.
  bool copy(uint32_t value, uint32_t dst_start_index, uint32_t src_start_index, uint32_t n_bits);

  // Grows the storage to exactly ceil(n_bits / 8) bytes when needed (old bytes
  // kept, new bytes zero) and sets n_bits(); never shrinks the storage.
  void resize(uint32_t n_bits);

  // Releases owned storage; no bits, no storage.
  void erase();

  // Sets the first n_bits bits to value (ALL_BITS: every bit). When
  // ceil(n_bits / 8) exceeds the capacity (for a borrowed array: the bytes of
  // its bits), every bit is set instead. Bits of a last partial byte above the
  // range are left as they are.
  void init_array(bool value, uint32_t n_bits = ALL_BITS);
  // Clears every bit below start_index, sets start_index .. start_index +
  // n_bits - 1 to value (ALL_BITS: up to the last bit) and leaves the bits above
  // as they are. A range beyond n_bits() is an internal error; the part that
  // exists is set.
  void init_partial_array(bool value, uint32_t start_index, uint32_t n_bits = ALL_BITS);
  // Replaces the content with the first n_bits bits of bytes (which holds at
  // least ceil(n_bits / 8) bytes).
  void init_array(const uint8_t* bytes, uint32_t n_bits);
  // Copies source bits src_start_index + k to bits dst_start_index + k for k
  // below n_bits, growing the storage as needed and setting n_bits() to
  // dst_start_index + n_bits; bits below dst_start_index keep what they held.
  // With both starts 0 this is init_array(bytes, n_bits).
  void init_array(const uint8_t* bytes, uint32_t src_start_index, uint32_t dst_start_index,
                  uint32_t n_bits);

  // True when, over the first n_bits bits (ALL_BITS: all; limited to n_bits()
  // when ceil(n_bits / 8) exceeds the capacity, for a borrowed array the bytes
  // of its bits), every bit where mask has a 1 is
  // equal in this array and other. Mask bits beyond the mask's storage count as
  // 0; where the mask has a 1 beyond the other array's storage, the arrays
  // differ.
  bool compare(const PGM_BIT_ARRAY& other, const PGM_BIT_ARRAY& mask,
               uint32_t n_bits = ALL_BITS) const;

  // A proxy for bit index, with n_bits() as its limit. An index not below
  // n_bits() is an internal error and gives an out-of-range proxy (reads false,
  // ignores writes).
  PGM_BIT operator[](uint32_t index);
  // The value of bit index; false (after an internal error) when out of range.
  bool operator[](uint32_t index) const;

  // Bits start_index .. start_index + n_bits - 1 gathered into a value, bit
  // start_index + k becoming value bit k; the range is cut at n_bits(); 0 when
  // start_index is at or beyond n_bits(). n_bits above 16 (32) is an internal
  // error and reads 16 (32) bits.
  uint16_t get_data_in_word(uint32_t start_index, uint32_t n_bits) const;
  uint32_t get_data_in_dword(uint32_t start_index, uint32_t n_bits) const;

 private:
  // Bytes the array may touch: the capacity when owned, ceil(n_bits / 8) when
  // borrowed, 0 when empty.
  uint32_t storage_bytes() const;
  bool bit_at(uint32_t index) const;
  void set_bit_at(uint32_t index, bool value);
  void fill_bits(uint32_t start, uint32_t count, bool value);
  // Replaces the storage by new_bytes zeroed bytes of own storage, keeping the
  // first keep_bytes old bytes. Returns the previous owned storage (null when it
  // was borrowed) so the caller may read from it until it is done.
  std::unique_ptr<uint8_t[]> reallocate(uint32_t new_bytes, uint32_t keep_bytes);

  uint32_t m_n_bits = 0;
  uint32_t m_capacity = 0;
  uint8_t* m_data = nullptr;
  std::unique_ptr<uint8_t[]> m_owned;
};

CONFKIT_API_END
