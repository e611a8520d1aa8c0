// Formats the listing of a memory image.
#include "confkit/platform/bootpack_dump.h"

#include <algorithm>
#include <cstdio>

namespace {

// Turns a memory image into a text listing: title and header items first, then each region as
// hexadecimal lines with an ASCII column, then the settings. Text gathers in one LISTING_BUFFER,
// which passes it to the caller's sink in pieces and remembers a refusal, so the writing functions
// stop early and return false. mimg_format_listing runs the same path with a sink that appends to
// a string.
constexpr size_t k_bytes_per_line = 16;
// This is a threshold, not a cap: a piece is handed over after the line that reaches 64 KiB, so it
// can be slightly longer.
constexpr size_t k_piece_bytes = 64 * 1024;

// Collects text and hands it to the sink whenever a piece is full.
class LISTING_BUFFER {
 public:
  explicit LISTING_BUFFER(const MIMG_DUMP_SINK& sink) : m_sink(sink) {}
  std::string& text() { return m_text; }
  bool maybe_flush() { return m_text.size() < k_piece_bytes || flush(); }
  // Once the sink has refused, m_ok stays false and the sink is not called again.
  bool flush() {
    if (!m_ok) return false;
    if (!m_text.empty()) m_ok = m_sink(m_text);
    m_text.clear();
    return m_ok;
  }

 private:
  const MIMG_DUMP_SINK& m_sink;
  std::string m_text;
  bool m_ok = true;
};

std::string hex8(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%08llX", static_cast<unsigned long long>(v));
  return buf;
}

bool append_hex_lines(LISTING_BUFFER& buffer, const MIMG_REGION& region) {
  static const char digits[] = "0123456789ABCDEF";
  for (size_t offset = 0; offset < region.bytes.size(); offset += k_bytes_per_line) {
    std::string& out = buffer.text();
    const size_t n = std::min(k_bytes_per_line, region.bytes.size() - offset);
    out += "  ";
    // With address 0x1000 and 20 bytes, the lines start at 00001000 (n = 16) and 00001010 (n = 4,
    // then 12 blank cells of three spaces).
    out += hex8(region.address + offset);
    out += ':';
    for (size_t i = 0; i < k_bytes_per_line; ++i) {
      if (i < n) {
        const uint8_t b = region.bytes[offset + i];
        out += ' ';
        out += digits[b >> 4];
        out += digits[b & 0xF];
      } else {
        out += "   ";
      }
    }
    out += "  |";
    for (size_t i = 0; i < n; ++i) {
      const uint8_t b = region.bytes[offset + i];
      out += (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '.';
    }
    out += "|\n";
    if (!buffer.maybe_flush()) return false;
  }
  return true;
}

}  // namespace

bool mimg_write_listing(const std::string& title, const MIMG_DUMP_HEADER& header,
                        const MIMG_IMAGE& image, const MIMG_DUMP_SINK& sink) {
  LISTING_BUFFER buffer(sink);
  std::string& out = buffer.text();
  out += "Memory image: " + title + "\n";
  for (const auto& [label, value] : header) out += label + ": " + value + "\n";
  out += "Regions: " + std::to_string(image.regions().size()) + " (" +
         std::to_string(image.total_bytes()) + " bytes)\n";
  for (const auto& region : image.regions()) {
    // The end address is exclusive, hence the minus one: a region ending at 2^32 shows FFFFFFFF as
    // its last address.
    buffer.text() += "\nRegion '" + region.name + "': 0x" + hex8(region.address) + "-0x" +
                     hex8(region.end_address() - 1) + ", " + std::to_string(region.bytes.size()) +
                     " bytes\n";
    if (!append_hex_lines(buffer, region)) return false;
  }
  buffer.text() += "\nSettings: " + std::to_string(image.settings().size()) + "\n";
  for (const auto& s : image.settings()) {
    buffer.text() += "  " + s.key + " = " + s.value + "\n";
    if (!buffer.maybe_flush()) return false;
  }
  // Hands over the remainder that never filled a piece.
  return buffer.flush();
}

std::string mimg_format_listing(const std::string& title, const MIMG_DUMP_HEADER& header,
                                const MIMG_IMAGE& image) {
  std::string text;
  mimg_write_listing(title, header, image, [&text](const std::string& piece) {
    text += piece;
    return true;
  });
  return text;
}
