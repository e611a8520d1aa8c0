// Device kinds of the JTAG programming algorithms. The STAPL composer and the
// SVF converter pick a device's algorithm by its kind, which follows its user
// family (for a serial-flash-loader element, its flash device's). One kind is
// one family flag of the STAPL templates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "confkit/core/pgmio_bit_vector.h"
#include "confkit/devices/pgmio_jtag_info.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class PGM_CHAIN_ELEMENT;
class PGM_DEVICE;
class PGMIO_PCF_FILE_INFO;
struct PGMIO_BOREAS_CONSTANTS;

enum PGMIO_JTAG_KIND : uint32_t {
  PGMIO_JTAG_KIND_NONE = 0,          // no algorithm: the device can only be bypassed
  PGMIO_JTAG_KIND_QUENDA = 0x01,     // Quenda, Quenda R, Bilby: user families 25, 28
  PGMIO_JTAG_KIND_QUENDA_T = 0x04,   // Quenda T, Wirra, Quenda V: 24, 26, 27
  PGMIO_JTAG_KIND_CD = 0x08,         // configuration device programmed over JTAG: 13
  PGMIO_JTAG_KIND_DUNNART = 0x10,    // SRAM FPGAs configured over JTAG
  PGMIO_JTAG_KIND_LINDEN = 0x20,     // 34
  PGMIO_JTAG_KIND_NUMBAT = 0x40,     // 33
  PGMIO_JTAG_KIND_SFL = 0x80,        // serial flash through its loader: 7
};

// Operation-mask bits of a chain element beside configure (1), verify (2),
// read back (8) and the pin-state file (0x40).
constexpr uint32_t PGMIO_JTAG_OP_BLANK_CHECK = 0x04;
constexpr uint32_t PGMIO_JTAG_OP_ERASE = 0x10;

// The smallest configuration data register (m_jtag_constants.m_dr_length) a
// device of an SRAM user family must have to be configured over JTAG: 32 bits
// for user families 1 and 16 to 19, 176 for 2 to 6, 8 to 10, 14, 32 and 36;
// 0 for every other user family.
uint32_t pgmio_jtag_min_dr_length(uint32_t user_family);

// The kind of a user family; SRAM families count as Dunnart only when
// dr_length reaches their minimum.
PGMIO_JTAG_KIND pgmio_jtag_kind_of(uint32_t user_family, uint32_t dr_length);

// The kind of a chain element: a serial-flash-loader element is of kind SFL
// when its flash device is of user family 7.
PGMIO_JTAG_KIND pgmio_jtag_kind(const PGM_CHAIN_ELEMENT& element);

// The kind of a device's own algorithm (a serial configuration device's is
// SFL, reached through a flash loader in the device that configures from it).
PGMIO_JTAG_KIND pgmio_jtag_kind_of_device(const PGM_DEVICE& device);

// The device whose family sets the kind and the frequency limit: the flash
// device of a serial-flash-loader element, else the element's device.
const PGM_DEVICE* pgmio_jtag_kind_device(const PGM_CHAIN_ELEMENT& element);

// A name of the kind for comments and reports ("Quenda T/Wirra/Quenda V").
const char* pgmio_jtag_kind_name(PGMIO_JTAG_KIND kind);

// The word-line flash of the Quenda T kind: word lines of the record's
// shift-register length, an address register of the bit width of the
// word-line count (its all-ones address selects the silicon-ID word). False
// when the device bits are not a whole number of word lines.
struct PGMIO_WORD_LINE_FLASH {
  uint32_t width = 0;          // bits per word line
  uint32_t n_word_lines = 0;
  uint32_t address_bits = 0;
};
bool pgmio_word_line_flash(const PGMIO_PCF_FILE_INFO& record, uint64_t device_bits, PGMIO_WORD_LINE_FLASH& out);

// The instructions and pulses of the word-line flash kinds (Quenda R/Bilby,
// Quenda T, CD, Linden): from the device's instruction table, or for the
// Quenda R/Bilby kind, which has none, the kind's own codes. enable and
// disable are the ISP entry and exit of the kind (Linden: after its
// PENDCFG). False for another kind.
struct PGMIO_WORD_FLASH_CODES {
  uint32_t enable = 0, disable = 0;
  uint32_t address_shift = 0, erase = 0, program = 0, read = 0;
  bool has_silicon_id = false;
  uint16_t silicon_id = 0;     // the low 16 bits of the word at the all-ones address
  uint32_t erase_ms = 0;
  uint32_t program_us = 0;
  // CD and Linden: the status register read after programming (CHECK_STATUS,
  // PGMIO_FLASH_STATUS_BITS long; bit 0 set when a word line did not take its
  // data, i.e. a cell would have had to go from 0 to 1); 0 for the others.
  uint32_t check_status = 0;
  // CD and Linden: ISC_SECURE, which sets the security bit (its program
  // pulse follows); 0 for the kinds whose table has none.
  uint32_t secure = 0;
  // Quenda R/Bilby verify: the margin instructions (high, normal, low), the
  // two halves of a word line read under the margin (MCSC1: bits 0 to
  // width/2 - 1, MCSC2: the rest) and the one-bit register whose update
  // advances the word-line address by one.
  uint32_t margin[3] = {0, 0, 0};
  uint32_t mcsc[2] = {0, 0};
  uint32_t advance = 0;
};
constexpr uint32_t PGMIO_FLASH_STATUS_BITS = 8;
// Linden: the erase-mode register that the ISP enable instruction (0x044)
// selects; the value sets block erase.
constexpr uint32_t PGMIO_LINDEN_MODE_BITS = 8;
constexpr uint32_t PGMIO_LINDEN_MODE_BLOCK_ERASE = 0x01;
// The margin names of the Quenda R/Bilby verify, in the order of margin[].
extern const char* const PGMIO_QUENDA_MARGINS[3];
bool pgmio_word_flash_codes(const PGM_DEVICE& device, const PGMIO_PCF_FILE_INFO& record, PGMIO_JTAG_KIND kind,
                            PGMIO_WORD_FLASH_CODES& out);

// The serial flash loader's interface, once its design runs in the loader
// device: USER0 is a 32-bit command register (opcode in bits 24 to 31, byte
// address in bits 0 to 23), USER1 a page register of page_bits (scan bit b =
// bit b of the page's bytes, byte k bit j at 8k + j). A command takes effect
// at its update; the page register then reads (capture) or programs (update)
// the page at the address.
constexpr uint32_t PGMIO_SFL_READ_ID = 0xAB;   // the page register reads the silicon ID in its low 8 bits
constexpr uint32_t PGMIO_SFL_BULK_ERASE = 0xC7;
constexpr uint32_t PGMIO_SFL_PROGRAM = 0x02;
constexpr uint32_t PGMIO_SFL_READ = 0x03;
struct PGMIO_SFL_GEOMETRY {
  uint32_t page_bits = 0;
  uint32_t n_pages = 0;
  bool has_silicon_id = false;
  uint8_t silicon_id = 0;
  uint32_t erase_ms = 0;
  uint32_t program_us = 0;
};
// From the flash device's record and the flash data's bit count; false when
// the data are not whole pages.
bool pgmio_sfl_geometry(const PGMIO_PCF_FILE_INFO& flash_record, uint64_t flash_bits, PGMIO_SFL_GEOMETRY& out);

// The processor stripe of a processor-bearing SRAM device, reached once its
// configuration data are in: USER0 takes the loader's 32-bit command (opcode
// in bits 24 to 31), 0x01 holding the stripe in reset; USER1 is the 68-bit
// configuration-DMA register: a 32-bit address (bits 0 to 31), a 32-bit word
// (bits 32 to 63, its byte k at that address + k) and 4 byte enables (bits
// 64 to 67); each update writes the enabled bytes.
constexpr uint32_t PGMIO_STRIPE_RESET = 0x01;
constexpr uint32_t PGMIO_STRIPE_DMA_BITS = 68;

// The Numbat flash address of the identification words.
uint32_t pgmio_numbat_siid_address(const PGMIO_BOREAS_CONSTANTS& k);
// The bits of one identification word: the first, or with last the last of
// m_n_siid (an engineering-sample die reads its own). Bit i in bit i % 8 of
// byte i / 8.
std::vector<uint8_t> pgmio_numbat_siid(const PGMIO_BOREAS_CONSTANTS& k, bool last);

// The IDCODE a chain element's device answers with: the identity's first,
// or for an engineering-sample part of die 174 (by the element's part name)
// its second.
PGM_IDCODE pgmio_jtag_idcode(const PGM_CHAIN_ELEMENT& element);

// True when a Linden device is erased block by block ("SVF_EPV_USE_MDBEI"
// on, "SVF_EPV_FULL_CHIP_ERASE" off, and the device's constants list its
// blocks).
bool pgmio_linden_block_erase(const PGM_CHAIN_ELEMENT& element, const PGMIO_PCF_FILE_INFO& record);

// The bitstream an SRAM device takes over JTAG (reverse sending order). On-
// chip compression is how a configuration device stores the data; over
// JTAG the device takes the plain bitstream, with an option frame that says
// so: the element's flag is off while its JTAG bitstream is built and is
// given back afterwards. The element's vectors move into out. False (out
// empty) when the bitstream cannot be built or an internal error was reported.
bool pgmio_jtag_bitstream(PGM_CHAIN_ELEMENT& element, PGMIO_BIT_VECTOR_LIST& out);

CONFKIT_API_END
