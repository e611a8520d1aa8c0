// Fixed-size bit buffer with a padding count and a type tag, and the static bit
// operations (copy, merge, concatenate) the bitstream code is built from.
//
// Bit order: bit i is bit (i mod 8) of byte i / 8, counting from the least
// significant bit; a vector of n bits holds ceil(n / 8) bytes.
//
// A configuration bitstream is a list of vectors; a chain's bitstream is kept
// in reverse sending order and turned into bytes with reverse_byte_stitch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

// The role of a vector in a bitstream. Value 5 has no name of its own.
enum PGMIO_BIT_VECTOR_TYPE : uint32_t {
  PGMIO_HEADER_FRAME = 0,  // first frame of a device, filled by the option frame
  PGMIO_CBI_HEADER = 1,    // header of the families that carry one
  PGMIO_CFF_FRAME = 2,     // frame of the configuration flash field
  PGMIO_CORE_FRAME = 3,    // data frame
  PGMIO_POSTAMBLE = 4,     // ones after the frames
  PGMIO_RAW_BLOCK = 6,     // bytes without frame structure; the stitch results
};

class PGMIO_BIT_VECTOR;

// A bitstream: owned vectors in sequence.
using PGMIO_BIT_VECTOR_LIST = std::deque<std::unique_ptr<PGMIO_BIT_VECTOR>>;

class PGMIO_BIT_VECTOR {
 public:
  // bit_size bits, every byte 0xFF when init is true, else 0x00.
  PGMIO_BIT_VECTOR(uint32_t bit_size, bool init, PGMIO_BIT_VECTOR_TYPE type = PGMIO_RAW_BLOCK);
  // bit_size (at most 32) zero bits, then bit i set for every set bit i of value
  // below bit_size. A bit_size above 32 is an internal error; the bits above 31
  // stay clear.
  PGMIO_BIT_VECTOR(uint32_t bit_size, uint32_t value, PGMIO_BIT_VECTOR_TYPE type = PGMIO_RAW_BLOCK);
  PGMIO_BIT_VECTOR(uint32_t bit_size, int value, PGMIO_BIT_VECTOR_TYPE type = PGMIO_RAW_BLOCK)
      : PGMIO_BIT_VECTOR(bit_size, static_cast<uint32_t>(value), type) {}
  // One character per bit, character i for bit i: '1' sets the bit, '0' leaves
  // it clear. Any other character, or a length other than bit_size, is an
  // internal error; such characters leave their bit clear and characters beyond
  // bit_size are ignored.
  PGMIO_BIT_VECTOR(uint32_t bit_size, const std::string& binary_string,
                   PGMIO_BIT_VECTOR_TYPE type = PGMIO_RAW_BLOCK);
  PGMIO_BIT_VECTOR(uint32_t bit_size, const char* binary_string,
                   PGMIO_BIT_VECTOR_TYPE type = PGMIO_RAW_BLOCK)
      : PGMIO_BIT_VECTOR(bit_size, std::string(binary_string ? binary_string : ""), type) {}

  PGMIO_BIT_VECTOR(const PGMIO_BIT_VECTOR&) = default;
  PGMIO_BIT_VECTOR(PGMIO_BIT_VECTOR&&) noexcept = default;
  PGMIO_BIT_VECTOR& operator=(const PGMIO_BIT_VECTOR&) = default;
  PGMIO_BIT_VECTOR& operator=(PGMIO_BIT_VECTOR&&) noexcept = default;
  ~PGMIO_BIT_VECTOR() = default;

  uint32_t get_bit_size() const { return m_bit_size; }
  uint32_t get_byte_size() const { return static_cast<uint32_t>(m_data.size()); }
  uint8_t* get_base_address() { return m_data.data(); }
  const uint8_t* get_base_address() const { return m_data.data(); }
  uint32_t get_padding() const { return m_padding; }
  void set_padding(uint32_t padding) { m_padding = padding; }
  PGMIO_BIT_VECTOR_TYPE get_type() const { return m_type; }
  void set_type(PGMIO_BIT_VECTOR_TYPE type) { m_type = type; }

  // Static bit operations over byte buffers. Positions are bit indices; the
  // caller guarantees that both buffers hold the ranges named (nothing is
  // verified) and that the source and destination ranges do not overlap.

  // Destination bit dst_start + k becomes source bit src_start + k (or its
  // inverse when polarity is false), k = 0 .. n - 1.
  static void bit_copy(const uint8_t* src, uint32_t src_start, uint8_t* dst, uint32_t dst_start,
                       uint32_t n, bool polarity = true);
  // Destination bit dst_start + k becomes source bit src_start + n - 1 - k (or
  // its inverse when polarity is false).
  static void reverse_bit_copy(const uint8_t* src, uint32_t src_start, uint8_t* dst,
                               uint32_t dst_start, uint32_t n, bool polarity = true);
  // Sets destination bit dst_start + k where source bit src_start + k is set;
  // never clears a bit.
  static void bit_set(const uint8_t* src, uint32_t src_start, uint8_t* dst, uint32_t dst_start,
                      uint32_t n);

  // Stitching. Each returns a new vector of type PGMIO_RAW_BLOCK, owned by the
  // caller. Null entries of a sequence are skipped.

  // The vectors' bits one after the other, with no gap.
  static std::unique_ptr<PGMIO_BIT_VECTOR> bit_stitch(std::span<const PGMIO_BIT_VECTOR* const> vectors);
  static std::unique_ptr<PGMIO_BIT_VECTOR> bit_stitch(const PGMIO_BIT_VECTOR_LIST& vectors);
  static std::unique_ptr<PGMIO_BIT_VECTOR> bit_stitch(std::span<const PGMIO_BIT_VECTOR> vectors);

  // When with_length is true, first the total bit count of the vectors as a
  // 32-bit little-endian word, then the bytes of every vector in sequence
  // order; the bit size of the result includes the 32 bits of the word. Every
  // vector's bit size must be a multiple of 8 (internal error otherwise; such a
  // vector then contributes all its bytes and counts as that many whole bytes).
  static std::unique_ptr<PGMIO_BIT_VECTOR> byte_stitch(std::span<const PGMIO_BIT_VECTOR* const> vectors,
                                                       bool with_length);
  static std::unique_ptr<PGMIO_BIT_VECTOR> byte_stitch(const PGMIO_BIT_VECTOR_LIST& vectors,
                                                       bool with_length);
  static std::unique_ptr<PGMIO_BIT_VECTOR> byte_stitch(std::span<const PGMIO_BIT_VECTOR> vectors,
                                                       bool with_length);

  // As byte_stitch, with the vectors taken from the last to the first (the
  // bytes inside each vector keep their order).
  static std::unique_ptr<PGMIO_BIT_VECTOR> reverse_byte_stitch(
      std::span<const PGMIO_BIT_VECTOR* const> vectors, bool with_length);
  static std::unique_ptr<PGMIO_BIT_VECTOR> reverse_byte_stitch(const PGMIO_BIT_VECTOR_LIST& vectors,
                                                               bool with_length);
  static std::unique_ptr<PGMIO_BIT_VECTOR> reverse_byte_stitch(
      std::span<const PGMIO_BIT_VECTOR> vectors, bool with_length);

 private:
  uint32_t m_bit_size;
  std::vector<uint8_t> m_data;
  uint32_t m_padding = 0;
  PGMIO_BIT_VECTOR_TYPE m_type;
};

CONFKIT_API_END
