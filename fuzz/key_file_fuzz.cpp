// Feeds arbitrary bytes to the key file reader as a key file, with the key
// size asked for taken from the first byte (none, 128 or 256 bits). A key
// read is 32 or 64 hexadecimal digits of the size asked for; a refusal says
// why without any of the file's text.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "confkit/conversion/pgmio_design_chain.h"
#include "confkit/platform/keymem.h"

namespace {

const std::string& key_path() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/confkit-key-fuzz-" + std::to_string(::getpid()) + ".txt";
  }();
  return path;
}

bool is_hex_digit(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t bits[] = {0, 128, 256};
  const uint32_t aes_bits = bits[data[0] % 3];
  const std::string& path = key_path();
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size > 1) std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  }
  KEYMEM_SECTION digits;
  size_t n_digits = 0;
  std::string error;
  if (pgmio_read_key_file(path, aes_bits, digits, n_digits, error)) {
    if (n_digits != 32 && n_digits != 64) std::abort();
    if (aes_bits != 0 && 4 * n_digits != aes_bits) std::abort();
    for (size_t i = 0; i < n_digits; ++i) {
      if (!is_hex_digit(digits.data()[i])) std::abort();
    }
  } else {
    if (error.empty() || n_digits != 0) std::abort();
    // The reason names the file, never its contents.
    if (error.find(path) == std::string::npos) std::abort();
  }
  return 0;
}
