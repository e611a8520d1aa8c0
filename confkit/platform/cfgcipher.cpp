// AES-CTR through EVP; nothing of the key is kept once a call returns.
#include "confkit/platform/cfgcipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "confkit/platform/tunables.h"

namespace {

struct CTX_FREE {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

CFGCIPHER::CFGCIPHER()
    : m_variant(static_cast<uint32_t>(cfg_get_int_value(CFGCIPHER_KEY_VARIANT_SETTING, CFGCIPHER_AES128))) {}

CFGCIPHER::CFGCIPHER(uint32_t key_variant) : m_variant(key_variant) {}

CFGCIPHER_ERROR_CODE CFGCIPHER::do_something(const uint8_t* src, uint8_t* dst, uint32_t n_bits,
                                             uint32_t* produced, const uint8_t* counter,
                                             const uint8_t* key) const {
  if (produced != nullptr) *produced = 0;
  if (src == nullptr || dst == nullptr || produced == nullptr || counter == nullptr || key == nullptr) {
    return CFGCIPHER_BAD_ARGUMENT;
  }
  const uint64_t bytes = (static_cast<uint64_t>(n_bits) + 7) / 8;
  uint8_t block[16] = {};
  std::memcpy(block, counter, 8);
  const CFGCIPHER_ERROR_CODE rc = apply(src, dst, bytes, block, key);
  if (rc == CFGCIPHER_SUCCESS) *produced = static_cast<uint32_t>(bytes);
  return rc;
}

namespace {

const EVP_CIPHER* cipher_of(uint32_t variant) {
  switch (variant) {
    case CFGCIPHER_AES128: return EVP_aes_128_ctr();
    case CFGCIPHER_AES256: return EVP_aes_256_ctr();
    default: return nullptr;
  }
}

}  // namespace

CFGCIPHER_ERROR_CODE CFGCIPHER::apply_pieces(const std::vector<std::span<const uint8_t>>& pieces, uint8_t* dst,
                                             uint64_t n_bytes, const uint8_t* counter,
                                             const uint8_t* key) const {
  if (dst == nullptr || counter == nullptr || key == nullptr) return CFGCIPHER_BAD_ARGUMENT;
  const EVP_CIPHER* cipher = cipher_of(m_variant);
  if (cipher == nullptr) return CFGCIPHER_BAD_VARIANT;
  uint64_t available = 0;
  for (const auto& piece : pieces) available += piece.size();
  if (available < n_bytes) return CFGCIPHER_BAD_ARGUMENT;
  if (n_bytes == 0) return CFGCIPHER_SUCCESS;
  uint8_t block[16] = {};
  std::memcpy(block, counter, 8);
  std::unique_ptr<EVP_CIPHER_CTX, CTX_FREE> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key, block) != 1) return CFGCIPHER_CIPHER_FAILED;
  uint64_t done = 0;
  for (const auto& piece : pieces) {
    uint64_t at = 0;
    while (at < piece.size() && done < n_bytes) {
      const int len = static_cast<int>(std::min<uint64_t>({piece.size() - at, n_bytes - done, INT_MAX / 2}));
      int out_len = 0;
      if (EVP_EncryptUpdate(ctx.get(), dst + done, &out_len, piece.data() + at, len) != 1 || out_len != len) {
        OPENSSL_cleanse(dst, static_cast<size_t>(n_bytes));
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
  const EVP_CIPHER* cipher = nullptr;
  switch (m_variant) {
    case CFGCIPHER_AES128: cipher = EVP_aes_128_ctr(); break;
    case CFGCIPHER_AES256: cipher = EVP_aes_256_ctr(); break;
    default: return CFGCIPHER_BAD_VARIANT;
  }
  if (bytes == 0) return CFGCIPHER_SUCCESS;
  std::unique_ptr<EVP_CIPHER_CTX, CTX_FREE> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key, counter_block) != 1) {
    return CFGCIPHER_CIPHER_FAILED;
  }
  // EVP takes int lengths: feed the data in pieces.
  uint64_t done = 0;
  while (done < bytes) {
    const int piece = static_cast<int>(std::min<uint64_t>(bytes - done, INT_MAX / 2));
    int out_len = 0;
    if (EVP_EncryptUpdate(ctx.get(), dst + done, &out_len, src + done, piece) != 1 || out_len != piece) {
      OPENSSL_cleanse(dst, static_cast<size_t>(bytes));
      return CFGCIPHER_CIPHER_FAILED;
    }
    done += static_cast<uint64_t>(piece);
  }
  int tail = 0;
  uint8_t final_block[32];
  if (EVP_EncryptFinal_ex(ctx.get(), final_block, &tail) != 1 || tail != 0) {
    OPENSSL_cleanse(dst, static_cast<size_t>(bytes));
    return CFGCIPHER_CIPHER_FAILED;
  }
  return CFGCIPHER_SUCCESS;
}
