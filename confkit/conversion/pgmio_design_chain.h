// Designs loaded into a chain for a bitstream: each design file read into a
// chain element, with on-chip decompression and an encryption key set on
// each, and the chain's configuration bitstream as bytes. What the console
// programs and other callers (the Python module) share.
//
// Failures come back as a false result with a text (what failed and why,
// naming the file, never a key), or with an empty text when the failure was
// reported through the message catalogue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/core/pgmio_options.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/platform/export.h"
#include "confkit/platform/keymem.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/tunables.h"

CONFKIT_API_BEGIN

// One design of a chain: the file it came from and its element.
struct PGMIO_CHAIN_DESIGN {
  std::string path;
  std::unique_ptr<PGM_CHAIN_ELEMENT> element;
};

// How the designs of a chain are loaded.
struct PGMIO_CHAIN_LOAD {
  bool compress = false;                // decompress on chip (refused for a device that cannot)
  bool bitstream_only = true;           // refuse a device without a configuration bitstream
  const KEYMEM_SECTION* key = nullptr;  // the key's hexadecimal digits (key 0, then key 1), or none
  size_t n_key_digits = 0;              // 32 (AES-128) or 64 (AES-256)
};

// Reads each design into a chain element, first file first, and gives each
// the key with the conversion's key check (key 1 joins key 0 for a 256-bit
// key). False when a file holds no design or its device has no
// configuration bitstream (with bitstream_only; error says which), or a
// device refuses compression or the key (reported, or said in error); chain
// then holds the elements loaded so far.
bool pgmio_load_design_chain(const std::vector<std::string>& paths, const PGMIO_CHAIN_LOAD& how,
                             std::vector<PGMIO_CHAIN_DESIGN>& chain, std::string& error);

// A key file's digits, read into key memory: the text never reaches the heap.
// aes_bits is the AES key size asked for (128: 32 digits, 256: 64 digits, key
// 0 then key 1), or 0 to take it from the file (32 or 64 digits). False, with
// error naming the file, the digits found and the digits needed (never its
// contents), when the file cannot be read or its digits do not make the key.
// The key size is then 4 x n_digits bits.
bool pgmio_read_key_file(const std::string& path, uint32_t aes_bits, KEYMEM_SECTION& digits, size_t& n_digits,
                         std::string& error);

// Sets the key digits (key 0, then key 1) on an element; false when the
// device refuses them or takes no key of that size (error says which sizes
// it takes; empty when the refusal was reported as a message).
bool pgmio_set_element_key(PGM_CHAIN_ELEMENT& element, const KEYMEM_SECTION& digits, size_t n_digits,
                           std::string& error);

// Key sizes in bits as text: "128 or 256".
std::string pgmio_aes_key_sizes_text(const std::vector<uint32_t>& sizes);

// Holds the cipher's key mode at the size of a key of n_key_digits (none
// without a key) while it lives: the cipher, its key check and the key
// programming files read the key mode from the settings.
class PGMIO_AES_KEY_MODE {
 public:
  explicit PGMIO_AES_KEY_MODE(size_t n_key_digits);

 private:
  std::optional<CFG_SCOPED_VALUE> m_setting;
};

// Compression and encryption are refused in fast passive parallel mode
// (reported); true when the mode allows what is asked.
bool pgmio_cmp_enc_allowed(PGMIO_PASSIVE_PROGRAMMING_MODE mode, bool compress, bool encrypt);

// The device's programming control data name the mode among the modes it is
// configured in.
bool pgmio_device_supports_mode(PGM_DEVICE* device, PGMIO_PASSIVE_PROGRAMMING_MODE mode);

// The elements of a loaded chain, in order, as the chain assembly takes them.
PGMIO_F2P::CHAIN pgmio_chain_elements(const std::vector<PGMIO_CHAIN_DESIGN>& chain);

// Why a file whose device has no configuration bitstream cannot be used as a
// design: it is a configuration device's own memory image (and how that
// image can be written instead), or a design for a device programmed
// without one.
std::string pgmio_no_bitstream_reason(const PGM_DEVICE& device, const std::string& path);

// Devices programmed over JTAG from flash, which have a flash image instead
// of a configuration bitstream.
bool pgmio_is_flash_cpld(uint32_t user_family);

// The chain's configuration bitstream in sending order, as bytes (what a
// Raw Binary File holds). False, with error set, when the build fails or
// reports an internal error.
bool pgmio_chain_bitstream_bytes(const std::vector<PGMIO_CHAIN_DESIGN>& chain, PGMIO_PASSIVE_PROGRAMMING_MODE mode,
                                 std::vector<uint8_t>& bytes, std::string& error);

// Writes the chain's raw output that options ask for (Raw Binary File,
// Tabular Text File or Intel HEX output, from the options' HEX start address
// counting as they say) at output, whole or not at all, as a conversion's
// raw-output stage does; report (when given) receives "<kind> ; <path>" of
// the file written and summary the chain's devices and length. False, with
// error set (or empty when a message said why), when the bitstream cannot
// be built, does not fit one file or the HEX address space, or the file
// cannot be written.
bool pgmio_write_chain_raw_output(const std::vector<PGMIO_CHAIN_DESIGN>& chain, PGMIO_PASSIVE_PROGRAMMING_MODE mode,
                                  const PGMIO_FILE_OPTIONS& options, const FIO_PATH& output,
                                  std::vector<std::string>* report, std::string& summary, std::string& error);

CONFKIT_API_END
