// Compressed configuration data, as the devices that decompress on chip read
// it, with its compressor and a decompressor.
//
// Format (element width 4, four elements to a group): element j is input
// bits 4j .. 4j + 3; group g is elements 4g .. 4g + 3. A group is written as
// four header bits (header bit i is 1 when element 4g + i is written) and then
// each written element, four bits each, bit 0 first. Output bits follow one
// another with no gap; bits after the end in the last byte are 1. An element
// whose four bits are all 0 is left out; every other element is written.
//
// General form: the header bits of the places past the end of a short last
// group are 1 and carry no data; a last element of fewer than 4 bits is
// written in a 4-bit slot whose missing bits are 0. Unless the last word is
// compressed, the last group (the one that starts with at most 16 input bits
// left) is written as the header 1111 and 16 bits: the remaining input bits,
// then ones.
//
// Aligned form (input a whole number of bytes): the output ends on a multiple
// of 80 bits. To get there, P = 20 - ((groups + non-zero elements) mod 20)
// zero elements (1 to 20) are written although they are zero: the first P
// zero elements in input order. The header bits past the end of a short last
// group are 0.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class PGMIO_BITFIELD;

enum class PGMIO_COMPRESS_STATUS {
  COMPRESSED,      // the output is shorter than the input
  NO_GAIN,         // the output would not be shorter: the input is handed back
  TOO_FEW_ZEROS,   // aligned form: fewer zero elements than the alignment needs
  BAD_INPUT,       // aligned form: the input is not a whole number of bytes
};

// The data core of the compressor: n_bits of src (from bit 0). On COMPRESSED,
// out holds the output (its last byte filled with ones) and out_bits its bit
// count; on NO_GAIN, out holds a copy of the input and out_bits = n_bits; on
// the other results out is empty and out_bits 0. last_group_bits receives the
// number of input bits taken by the last group (1 to 16; 16 in the aligned
// form; 0 for an empty input). The caller's vector is reused (its capacity
// kept) so that repeated calls do not allocate.
PGMIO_COMPRESS_STATUS pgmio_compress_data(const uint8_t* src, uint64_t n_bits, bool aligned,
                                          bool compressed_last_word, std::vector<uint8_t>& out,
                                          uint64_t& out_bits, uint32_t& last_group_bits);

// Decompresses compressed data back into n_bits output bits (out is resized
// to hold them, bits past n_bits clear). consumed receives the number of
// compressed bits read. False when the data end before n_bits are produced or
// a last-word header is not 1111. The forms and flags are those the data were
// compressed with.
bool pgmio_decompress_data(const uint8_t* src, uint64_t src_bits, uint64_t n_bits, bool aligned,
                           bool compressed_last_word, std::vector<uint8_t>& out,
                           uint64_t& consumed);

// The compressor over a bitfield, from start_bit to the end of its data, with
// element width 4 (the only width in use; another width is an internal
// error). The last word is compressed when compressed_last_word is set or the
// setting "pgm_last_word_pdc" is on (general form only). The result bitfield
// is named "Programmer" and holds the output, or a copy of the input when the
// compression gains nothing (the caller sees that from the equal bit sizes).
// size receives last_group_bits as above. False (internal error, result
// empty) for an aligned input that is not a whole number of bytes or has too
// few zero elements ("can not compress data for local update").
bool compress_bitfield(const PGMIO_BITFIELD& input, uint32_t start_bit,
                       std::unique_ptr<PGMIO_BITFIELD>& result, uint32_t& size,
                       uint32_t element_width, bool aligned, bool compressed_last_word);

CONFKIT_API_END
