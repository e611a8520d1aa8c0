// What the commands that build chain bitstreams share: the key file read into
// locked key memory, and the designs of a chain loaded into chain elements
// with on-chip decompression and the key set on each (the library's
// confkit/conversion/pgmio_design_chain.h, with its refusals printed).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/conversion/pgmio_design_chain.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/platform/keymem.h"
#include "confkit/platform/tunables.h"

// A key file's digits, read into key memory by the library's
// pgmio_read_key_file (aes_bits 128, 256, or 0 to take the size from the
// file); its refusal (naming the file and the digits found and needed, never
// its contents) is printed headed by command ("confconv bitstream").
bool read_key_file(const char* command, const std::string& path, uint32_t aes_bits, KEYMEM_SECTION& digits,
                   size_t& n_digits);

// Parses the value of --aes: 128 or 256.
bool parse_aes_bits(const std::string& text, uint32_t& bits);

// The cipher's key mode at the size of a key (the library's).
using AES_KEY_MODE = PGMIO_AES_KEY_MODE;

// Key sizes in bits as text: "128 or 256".
inline std::string aes_key_sizes_text(const std::vector<uint32_t>& sizes) { return pgmio_aes_key_sizes_text(sizes); }

// Sets the key digits (key 0, then key 1) on an element; false when the
// device refuses them or takes no key of that size (reported).
bool set_element_key(const char* command, PGM_CHAIN_ELEMENT& element, const KEYMEM_SECTION& digits,
                     size_t n_digits);

using CHAIN_FILE = PGMIO_CHAIN_DESIGN;

// How the designs of a chain are loaded.
struct CHAIN_LOAD {
  const char* command = "confconv";
  bool compress = false;                   // decompress on chip (refused for a device that cannot)
  bool bitstream_only = true;              // refuse a device without a configuration bitstream
  const KEYMEM_SECTION* key = nullptr;     // the key digits, or none
  size_t n_key_digits = 0;
};

// Reads each design into a chain element, first file first, and gives each
// the key with the conversion's key check (key 1 joins key 0 for a 256-bit
// key). False, with a message, when a file holds no design, its device has
// no configuration bitstream (with bitstream_only), or a device refuses
// compression or the key; chain then holds the elements loaded so far.
bool load_chain(const std::vector<std::string>& paths, const CHAIN_LOAD& how, std::vector<CHAIN_FILE>& chain);

// Compression and encryption are refused in fast passive parallel mode
// (reported); true when the mode allows what is asked.
inline bool cmp_enc_allowed(PGMIO_PASSIVE_PROGRAMMING_MODE mode, bool compress, bool encrypt) {
  return pgmio_cmp_enc_allowed(mode, compress, encrypt);
}

// The device's programming control data name the mode among the modes it is
// configured in.
inline bool device_supports_mode(PGM_DEVICE* device, PGMIO_PASSIVE_PROGRAMMING_MODE mode) {
  return pgmio_device_supports_mode(device, mode);
}

// The elements of a loaded chain, in order, as the chain assembly takes them.
inline PGMIO_F2P::CHAIN chain_elements(const std::vector<CHAIN_FILE>& chain) { return pgmio_chain_elements(chain); }

// Says why an input without a configuration bitstream cannot be used: it is
// a configuration device's own memory image (and how that image can be
// written instead), or a design for a device programmed without one.
void report_no_bitstream(const char* command, const PGM_DEVICE& device, const std::string& path);

// Devices programmed over JTAG from flash, which have a flash image instead
// of a configuration bitstream.
inline bool is_flash_cpld(uint32_t user_family) { return pgmio_is_flash_cpld(user_family); }

// A JTAG chain position as the command line names it: a programming file,
// programmed with the operations ops, or "bypass:DEVICE", a device without
// a file that stays in BYPASS. Null, with a message headed by command, when
// the device is unknown or the file holds no programming data.
std::unique_ptr<PGM_CHAIN_ELEMENT> jtag_chain_position(const char* command, const std::string& text, uint32_t ops);
