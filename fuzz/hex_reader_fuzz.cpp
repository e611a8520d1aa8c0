// Feeds arbitrary text to the Intel HEX reader, once as it stands and once with
// bit reversal. Every run must hold exactly end - start + 1 bytes (at least
// one), no run may hold more than the collection buffer, the runs together
// cannot hold more bytes than the text has digit pairs, and the reversed read
// must give the same runs with every byte's bits reversed. A third read with a
// small collection buffer (hex_small_reader.h) reaches the refusal of a run
// longer than the buffer: it must fail exactly when a run of the first read
// is longer than that buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "confkit/objfiles/pgmio_hex_reader.h"
#include "confkit/platform/notices.h"
#include "fuzz/hex_small_reader.h"

namespace {

uint8_t reversed(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | (((b >> i) & 1) << (7 - i)));
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MSG_CAPTURE capture;  // checksum prompts and warnings stay quiet
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  PGMIO_HEX_READER plain, flipped;
  const bool ok = plain.read_text(text, "fuzz.hex", false);
  const bool ok_flipped = flipped.read_text(text, "fuzz.hex", true);
  if (ok != ok_flipped) std::abort();
  if (!ok) return 0;
  const auto& a = plain.get_segments();
  const auto& b = flipped.get_segments();
  if (a.size() != b.size()) std::abort();
  size_t total = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const PGMIO_HEX_SEGMENT& s = a[i];
    if (s.data.empty() || s.data.size() > PGMIO_HEX_READER::kCollectionBytes) std::abort();
    if (static_cast<uint64_t>(s.end) - s.start + 1 != s.data.size()) std::abort();
    if (b[i].start != s.start || b[i].end != s.end || b[i].base != s.base) std::abort();
    for (size_t k = 0; k < s.data.size(); ++k) {
      if (b[i].data[k] != reversed(s.data[k])) std::abort();
    }
    total += s.data.size();
  }
  if (total > size / 2) std::abort();
  PGMIO_HEX_READER small(kFuzzHexSmallCollectionBytes);
  bool longer = false;
  for (const PGMIO_HEX_SEGMENT& s : a) longer = longer || s.data.size() > kFuzzHexSmallCollectionBytes;
  if (small.read_text(text, "fuzz.hex", false) == longer) std::abort();
  return 0;
}
