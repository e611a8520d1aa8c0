// Feeds arbitrary text to the flash mapping's text-form reader. Whatever it
// rebuilds must be written and read back to the same block layout, and the
// blocks' data are made only when asked for (so huge sizes cost nothing).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "confkit/conversion/pgmio_flash_mapping.h"
#include "confkit/platform/notices.h"

namespace {

bool same_layout(const PGMIO_FLASH_MAPPING& a, const PGMIO_FLASH_MAPPING& b) {
  for (int kind = 0; kind <= 2; ++kind) {
    if (a.get_n_pages(kind) != b.get_n_pages(kind)) return false;
    for (size_t i = 0; i < a.get_n_pages(kind); ++i) {
      const PGMIO_FLASH_BLOCK* x = a.get_page(kind, i);
      const PGMIO_FLASH_BLOCK* y = b.get_page(kind, i);
      if (x->get_name() != y->get_name() || x->get_address() != y->get_address() ||
          x->get_size() != y->get_size() || x->get_n_bits_used() != y->get_n_bits_used() ||
          x->is_locked() != y->is_locked())
        return false;
    }
  }
  const PGMIO_FLASH_BLOCK* x = a.get_option_block();
  const PGMIO_FLASH_BLOCK* y = b.get_option_block();
  if (!x || !y) return !x && !y;
  return x->get_name() == y->get_name() && x->get_address() == y->get_address() &&
         x->get_size() == y->get_size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MSG_CAPTURE capture;  // malformed pieces are internal-error reports; keep them quiet
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool locked = size > 0 && (data[0] & 1) != 0;
  PGMIO_FLASH_MAPPING first;
  first.from_text(text, locked);
  // The option entry is written for user family 23 only (where it must exist).
  const uint32_t family = first.get_option_block() ? 23 : 34;
  const std::string written = first.to_text(family);
  PGMIO_FLASH_MAPPING second;
  second.from_text(written, locked);
  if (!same_layout(first, second) || second.to_text(family) != written) std::abort();
  // Walk every block the way the chain element does.
  for (size_t i = 0; i <= first.get_n_pages(3) + 1; ++i) (void)first.get_page_size(3, i);
  return 0;
}
