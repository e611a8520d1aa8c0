// What the commands that build chain bitstreams share: the key file read into
// locked key memory, and the designs of a chain loaded into chain elements
// with on-chip decompression and the key set on each.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/platform/keymem.h"

// A key file's digits, read into key memory: the text never reaches the heap.
// False (with a message naming the file, never its contents) when the file
// cannot be read or does not hold 32 or 64 hexadecimal digits (key 0, then
// key 1). command heads the messages ("confconv bitstream").
bool read_key_file(const char* command, const std::string& path, KEYMEM_SECTION& digits,
                   size_t& n_digits);

// Sets the key digits (key 0, then key 1) on an element; false when the
// device refuses them (reported).
bool set_element_key(PGM_CHAIN_ELEMENT& element, const KEYMEM_SECTION& digits, size_t n_digits);

struct CHAIN_FILE {
  std::string path;
  std::unique_ptr<PGM_CHAIN_ELEMENT> element;
};

// How the designs of a chain are loaded.
struct CHAIN_LOAD {
  const char* command = "confconv";
  bool compress = false;                   // decompress on chip (refused for a device that cannot)
  bool bitstream_only = true;              // refuse a device without a configuration bitstream
  const KEYMEM_SECTION* key = nullptr;     // the key digits, or none
  size_t n_key_digits = 0;
};

// Reads each design into a chain element, first file first. False, with a
// message, when a file holds no design, its device has no configuration
// bitstream (with bitstream_only), or a device refuses compression or the
// key; chain then holds the elements loaded so far.
bool load_chain(const std::vector<std::string>& paths, const CHAIN_LOAD& how, std::vector<CHAIN_FILE>& chain);

// Compression and encryption are refused in fast passive parallel mode
// (reported); true when the mode allows what is asked.
bool cmp_enc_allowed(PGMIO_PASSIVE_PROGRAMMING_MODE mode, bool compress, bool encrypt);

// The elements of a loaded chain, in order, as the chain assembly takes them.
PGMIO_F2P::CHAIN chain_elements(const std::vector<CHAIN_FILE>& chain);

// Devices programmed over JTAG from flash, which have a flash image instead
// of a configuration bitstream.
bool is_flash_cpld(uint32_t user_family);
