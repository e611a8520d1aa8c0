// Encryption of configuration data: AES in counter mode over OpenSSL's
// libcrypto, which sits in the library's cipher module (cfgcipher_module.h)
// and is loaded when the first encryption or counter needs it.
//
// Key: bytes 0-15 (AES-128, key variant 1) or bytes 0-31 (AES-256, key
// variant 0); the variant comes from the setting "cfgcipher_key_variant"
// (default 1) when the cipher is made. Counter: the 8 counter bytes followed
// by 8 zero bytes form the initial counter block, incremented as a 128-bit
// big-endian number (standard CTR), so that
//   openssl enc -d -aes-128-ctr -K <key> -iv <counter>0000000000000000 -nopad
// decrypts what do_something produced.
#pragma once

#include <cstdint>
#include <span>
#include <vector>
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

enum CFGCIPHER_ERROR_CODE : uint32_t {
  CFGCIPHER_SUCCESS = 0,
  CFGCIPHER_BAD_ARGUMENT = 1,   // a pointer missing
  CFGCIPHER_BAD_VARIANT = 2,    // the key variant setting is not 0 or 1
  CFGCIPHER_CIPHER_FAILED = 3,  // libcrypto refused
};

// The key variants.
enum CFGCIPHER_KEY_VARIANT : uint32_t {
  CFGCIPHER_AES256 = 0,
  CFGCIPHER_AES128 = 1,
};

// The setting that holds the key variant a cipher takes when made.
inline constexpr const char* CFGCIPHER_KEY_VARIANT_SETTING = "cfgcipher_key_variant";

// Fills the bytes from the system's cryptographic generator; false when it
// (or the cipher module) is not available.
bool cfgcipher_random_bytes(uint8_t* out, size_t n);

class CFGCIPHER {
 public:
  CFGCIPHER();
  explicit CFGCIPHER(uint32_t key_variant);
  ~CFGCIPHER() = default;
  CFGCIPHER(const CFGCIPHER&) = delete;
  CFGCIPHER& operator=(const CFGCIPHER&) = delete;

  uint32_t key_variant() const { return m_variant; }
  // Key bytes the variant reads.
  uint32_t key_bytes() const { return m_variant == CFGCIPHER_AES256 ? 32u : 16u; }

  // Encrypts the ceil(n_bits / 8) bytes of src into dst (which holds at
  // least that many bytes; src and dst may be the same) with the 8 counter
  // bytes and the key. produced receives the number of bytes written.
  // Counter mode is its own inverse: the same call decrypts.
  CFGCIPHER_ERROR_CODE do_something(const uint8_t* src, uint8_t* dst, uint32_t n_bits,
                                    uint32_t* produced, const uint8_t* counter,
                                    const uint8_t* key) const;
  // The counter-mode pass itself: n_bytes of src into dst with a whole
  // 16-byte initial counter block.
  CFGCIPHER_ERROR_CODE apply(const uint8_t* src, uint8_t* dst, uint64_t n_bytes,
                             const uint8_t* counter_block, const uint8_t* key) const;
  // do_something over data held in pieces: the first n_bytes of the pieces,
  // one after the other, are encrypted into dst as one stream with the 8
  // counter bytes (no joined copy of the source is made).
  CFGCIPHER_ERROR_CODE apply_pieces(const std::vector<std::span<const uint8_t>>& pieces, uint8_t* dst,
                                    uint64_t n_bytes, const uint8_t* counter, const uint8_t* key) const;

 private:
  uint32_t m_variant;
};

CONFKIT_API_END
