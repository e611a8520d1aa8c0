// The cipher module (see confkit/platform/cfgcipher_module.h): AES-CTR through
// OpenSSL's EVP interface and RAND_bytes. Only this module links libcrypto.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "confkit/platform/cfgcipher_module.h"

namespace {

void* ctr_begin(uint32_t key_bytes, const uint8_t* key, const uint8_t* counter_block) {
  const EVP_CIPHER* cipher = key_bytes == 16 ? EVP_aes_128_ctr() : key_bytes == 32 ? EVP_aes_256_ctr() : nullptr;
  if (cipher == nullptr || key == nullptr || counter_block == nullptr) return nullptr;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return nullptr;
  if (EVP_EncryptInit_ex(ctx, cipher, nullptr, key, counter_block) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

bool ctr_update(void* ctx, const uint8_t* src, uint8_t* dst, int n) {
  int out_len = 0;
  return ctx != nullptr && n > 0 &&
         EVP_EncryptUpdate(static_cast<EVP_CIPHER_CTX*>(ctx), dst, &out_len, src, n) == 1 && out_len == n;
}

bool ctr_finish(void* ctx) {
  uint8_t final_block[32];
  int tail = 0;
  return ctx != nullptr && EVP_EncryptFinal_ex(static_cast<EVP_CIPHER_CTX*>(ctx), final_block, &tail) == 1 &&
         tail == 0;
}

// EVP_CIPHER_CTX_free wipes the key schedule it holds.
void ctr_end(void* ctx) { EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx)); }

bool random_bytes(uint8_t* out, int n) { return out != nullptr && n >= 0 && RAND_bytes(out, n) == 1; }

const CFGCIPHER_MODULE k_module = {CFGCIPHER_MODULE_ABI, &ctr_begin, &ctr_update, &ctr_finish, &ctr_end,
                                   &random_bytes};

}  // namespace

extern "C" __attribute__((visibility("default"))) const void* confkit_cfgcipher_module() { return &k_module; }
