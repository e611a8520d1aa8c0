// AES-CTR through the cipher module; nothing of the key is kept once a call
// returns.
#include "confkit/platform/cfgcipher.h"

#include <string.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "confkit/platform/cfgcipher_module.h"
#include "confkit/platform/modload.h"
#include "confkit/platform/tunables.h"

namespace {

// The cipher module, checked to be of this build; null when it cannot be had.
const CFGCIPHER_MODULE* cipher_module() {
  std::string error;
  const auto* table = static_cast<const CFGCIPHER_MODULE*>(
      pgmio_module_table(CONFKIT_CRYPTO_MODULE_FILE, CFGCIPHER_MODULE_ENTRY, error));
  if (table == nullptr || table->abi != CFGCIPHER_MODULE_ABI) return nullptr;
  return table;
}

// One counter-mode stream of the module, ended when it goes.
class CTR_STREAM {
 public:
  CTR_STREAM(uint32_t key_bytes, const uint8_t* key, const uint8_t* counter_block)
      : m_module(cipher_module()),
        m_ctx(m_module != nullptr ? m_module->ctr_begin(key_bytes, key, counter_block) : nullptr) {}
  ~CTR_STREAM() {
    if (m_ctx != nullptr) m_module->ctr_end(m_ctx);
  }
  CTR_STREAM(const CTR_STREAM&) = delete;
  CTR_STREAM& operator=(const CTR_STREAM&) = delete;
  bool ok() const { return m_ctx != nullptr; }
  bool update(const uint8_t* src, uint8_t* dst, int n) { return m_module->ctr_update(m_ctx, src, dst, n); }
  bool finish() { return m_module->ctr_finish(m_ctx); }

 private:
  const CFGCIPHER_MODULE* m_module;
  void* m_ctx;
};

}  // namespace

bool cfgcipher_random_bytes(uint8_t* out, size_t n) {
  const CFGCIPHER_MODULE* module = cipher_module();
  if (module == nullptr || out == nullptr || n > static_cast<size_t>(INT_MAX)) return false;
  return module->random_bytes(out, static_cast<int>(n));
}

CFGCIPHER::CFGCIPHER()
    : m_variant(static_cast<uint32_t>(cfg_get_int_value(CFGCIPHER_KEY_VARIANT_SETTING, CFGCIPHER_AES128))) {}

CFGCIPHER::CFGCIPHER(uint32_t key_variant) : m_variant(key_variant) {}

CFGCIPHER_ERROR_CODE CFGCIPHER::do_something(const uint8_t* src, uint8_t* dst, uint32_t n_bits,
                                             uint32_t* produced, const uint8_t* counter,
                                             const uint8_t* key) const {
  // Zeroed before the checks, so a failed call reports no output; the real count is set only on
  // success.
  if (produced != nullptr) *produced = 0;
  if (src == nullptr || dst == nullptr || produced == nullptr || counter == nullptr || key == nullptr) {
    return CFGCIPHER_BAD_ARGUMENT;
  }
  // Bits round up to whole bytes, so 9 bits give 2. The sum is made in 64 bits because adding 7 to
  // a count near 2^32 would wrap.
  const uint64_t bytes = (static_cast<uint64_t>(n_bits) + 7) / 8;
  // The caller's 8 counter bytes form the first half of the 16-byte counter block and the second
  // half starts at zero. apply_pieces builds the same block, so both give the same output for the
  // same data.
  uint8_t block[16] = {};
  std::memcpy(block, counter, 8);
  const CFGCIPHER_ERROR_CODE rc = apply(src, dst, bytes, block, key);
  if (rc == CFGCIPHER_SUCCESS) *produced = static_cast<uint32_t>(bytes);
  return rc;
}

namespace {

// The key bytes of a variant, 0 for an unknown one.
uint32_t key_bytes_of(uint32_t variant) {
  switch (variant) {
    case CFGCIPHER_AES128: return 16;
    case CFGCIPHER_AES256: return 32;
    default: return 0;
  }
}

}  // namespace

CFGCIPHER_ERROR_CODE CFGCIPHER::apply_pieces(const std::vector<std::span<const uint8_t>>& pieces, uint8_t* dst,
                                             uint64_t n_bytes, const uint8_t* counter,
                                             const uint8_t* key) const {
  if (dst == nullptr || counter == nullptr || key == nullptr) return CFGCIPHER_BAD_ARGUMENT;
  const uint32_t key_bytes = key_bytes_of(m_variant);
  if (key_bytes == 0) return CFGCIPHER_BAD_VARIANT;
  uint64_t available = 0;
  for (const auto& piece : pieces) available += piece.size();
  if (available < n_bytes) return CFGCIPHER_BAD_ARGUMENT;
  if (n_bytes == 0) return CFGCIPHER_SUCCESS;
  uint8_t block[16] = {};
  std::memcpy(block, counter, 8);
  CTR_STREAM stream(key_bytes, key, block);
  if (!stream.ok()) return CFGCIPHER_CIPHER_FAILED;
  uint64_t done = 0;
  for (const auto& piece : pieces) {
    uint64_t at = 0;
    while (at < piece.size() && done < n_bytes) {
      const int len = static_cast<int>(std::min<uint64_t>({piece.size() - at, n_bytes - done, INT_MAX / 2}));
      if (!stream.update(piece.data() + at, dst + done, len)) {
        explicit_bzero(dst, static_cast<size_t>(n_bytes));
        return CFGCIPHER_CIPHER_FAILED;
      }
      at += static_cast<uint64_t>(len);
      done += static_cast<uint64_t>(len);
    }
  }
  return CFGCIPHER_SUCCESS;
}

CFGCIPHER_ERROR_CODE CFGCIPHER::apply(const uint8_t* src, uint8_t* dst, uint64_t bytes,
                                      const uint8_t* counter_block, const uint8_t* key) const {
  if (src == nullptr || dst == nullptr || counter_block == nullptr || key == nullptr) {
    return CFGCIPHER_BAD_ARGUMENT;
  }
  const uint32_t key_bytes = key_bytes_of(m_variant);
  if (key_bytes == 0) return CFGCIPHER_BAD_VARIANT;
  if (bytes == 0) return CFGCIPHER_SUCCESS;
  CTR_STREAM stream(key_bytes, key, counter_block);
  if (!stream.ok()) return CFGCIPHER_CIPHER_FAILED;
  // The cipher takes int lengths: feed the data in pieces.
  uint64_t done = 0;
  while (done < bytes) {
    const int piece = static_cast<int>(std::min<uint64_t>(bytes - done, INT_MAX / 2));
    if (!stream.update(src + done, dst + done, piece)) {
      explicit_bzero(dst, static_cast<size_t>(bytes));
      return CFGCIPHER_CIPHER_FAILED;
    }
    done += static_cast<uint64_t>(piece);
  }
  if (!stream.finish()) {
    explicit_bzero(dst, static_cast<size_t>(bytes));
    return CFGCIPHER_CIPHER_FAILED;
  }
  return CFGCIPHER_SUCCESS;
}
