// What the cipher module (libconfkit-crypto.so, built from
// confkit/platform/modules/cfgcipher_openssl.cpp) offers the library: AES in
// counter mode and the system's cryptographic generator through OpenSSL's
// libcrypto, as a table of operations returned by its one entry point (see
// modload.h). The library loads it when it first encrypts or draws a counter.
#pragma once

#include <cstdint>

#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

// Raised whenever the table changes.
constexpr uint32_t CFGCIPHER_MODULE_ABI = 1;

struct CFGCIPHER_MODULE {
  uint32_t abi;  // CFGCIPHER_MODULE_ABI of the module's build
  // Starts AES-CTR with a key of 16 or 32 bytes and the 16-byte initial
  // counter block (a 128-bit big-endian number); null on failure.
  void* (*ctr_begin)(uint32_t key_bytes, const uint8_t* key, const uint8_t* counter_block);
  // Encrypts n bytes (0 < n <= INT_MAX / 2) of src into dst; false on failure.
  bool (*ctr_update)(void* ctx, const uint8_t* src, uint8_t* dst, int n);
  // Ends the stream (counter mode leaves nothing over); false on failure.
  bool (*ctr_finish)(void* ctx);
  // Releases what ctr_begin made (null is allowed).
  void (*ctr_end)(void* ctx);
  // Fills n bytes (n <= INT_MAX) from the cryptographic generator; false on failure.
  bool (*random_bytes)(uint8_t* out, int n);
};

// The entry point: extern "C" const void* confkit_cfgcipher_module(), which
// returns the module's CFGCIPHER_MODULE.
#define CFGCIPHER_MODULE_ENTRY "confkit_cfgcipher_module"

CONFKIT_API_END
