// Reading System Build Descriptors (format in bootpack_sbd.h).
#include "confkit/platform/bootpack_sbd.h"

#include <algorithm>
#include <charconv>

#include "confkit/platform/bootpack_format.h"
#include "confkit/platform/bootpack_image.h"
#include "confkit/platform/utilkit.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The words of a line up to its comment.
std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i >= line.size() || line[i] == '#') break;
    const size_t start = i;
    while (i < line.size() && !is_blank(line[i]) && line[i] != '#') ++i;
    words.push_back(line.substr(start, i - start));
  }
  return words;
}

// A decimal or "0x" hexadecimal number below 2^32 (no sign).
bool parse_number(std::string_view text, uint64_t& value) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size() && value <= UINT32_MAX;
}

// A device name: 1 to 64 letters, digits, "_" and "-".
bool is_device_name(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string shown(std::string_view word) { return "'" + gen_escape_text(word) + "'"; }

class SBD_PARSER {
 public:
  bool parse(std::string_view text, MIMG_SBD& sbd, std::string& error);

 private:
  bool statement(const std::vector<std::string_view>& words);
  bool fail(const std::string& cause) {
    m_error = "line " + std::to_string(m_line) + ": " + cause;
    return false;
  }
  // A statement given once: false when it was seen before.
  bool once(bool& seen, std::string_view keyword) {
    if (seen) return fail(shown(keyword) + " is given twice");
    seen = true;
    return true;
  }

  MIMG_SBD m_sbd;
  size_t m_line = 0;
  std::string m_error;
  bool m_device = false, m_type = false, m_boot = false, m_config = false;
  uint64_t m_memory_bytes = 0;
};

bool SBD_PARSER::statement(const std::vector<std::string_view>& words) {
  const std::string keyword = gen_lower(words[0]);
  const auto want = [&](size_t n, const char* form) {
    return words.size() == n + 1 ? true : fail(shown(words[0]) + " takes " + form);
  };
  if (keyword == "device") {
    if (!want(1, "one device name") || !once(m_device, words[0])) return false;
    if (!is_device_name(words[1])) return fail("bad device name " + shown(words[1]));
    m_sbd.device = std::string(words[1]);
    return true;
  }
  if (keyword == "device_type") {
    if (!want(1, "one number: 0, 1 or 2") || !once(m_type, words[0])) return false;
    if (words[1] != "0" && words[1] != "1" && words[1] != "2") {
      return fail("device type " + shown(words[1]) + " is not 0, 1 or 2");
    }
    m_sbd.device_type = words[1][0] - '0';
    return true;
  }
  if (keyword == "boot") {
    if (!want(1, "'flash' or 'serial'") || !once(m_boot, words[0])) return false;
    const std::string mode = gen_lower(words[1]);
    if (mode != "flash" && mode != "serial") return fail("boot mode " + shown(words[1]) + " is not 'flash' or 'serial'");
    m_sbd.boot_from_flash = mode == "flash" ? 1 : 0;
    return true;
  }
  if (keyword == "config_device") {
    if (!want(1, "one device name") || !once(m_config, words[0])) return false;
    if (!is_device_name(words[1])) return fail("bad configuration device name " + shown(words[1]));
    m_sbd.config_device = std::string(words[1]);
    return true;
  }
  if (keyword == "memory") {
    if (!want(3, "a name, a base address and a size")) return false;
    const std::string name(words[1]);
    uint64_t base = 0, size = 0;
    if (!MIMG_IMAGE::is_valid_region_name(name)) return fail("bad memory name " + shown(words[1]));
    if (!parse_number(words[2], base)) return fail("bad base address " + shown(words[2]));
    if (!parse_number(words[3], size) || size == 0) return fail("bad size " + shown(words[3]));
    if (base + size > MIMG_ADDRESS_SPACE) return fail("memory '" + name + "' runs past the 32-bit address space");
    if (m_sbd.memories.size() >= kMimgSbdMaxMemories) {
      return fail("more than " + std::to_string(kMimgSbdMaxMemories) + " memories");
    }
    if (size > kMimgSbdMaxMemoryBytes - m_memory_bytes) {
      return fail("the memories hold more than " + std::to_string(kMimgSbdMaxMemoryBytes) + " bytes");
    }
    for (const auto& m : m_sbd.memories) {
      if (m.name == name) return fail("memory '" + name + "' is given twice");
      if (base < uint64_t{m.base} + m.size && m.base < base + size) {
        return fail("memory '" + name + "' overlaps memory '" + m.name + "'");
      }
    }
    m_memory_bytes += size;
    m_sbd.memories.push_back(MIMG_SBD_MEMORY{name, static_cast<uint32_t>(base), static_cast<uint32_t>(size)});
    return true;
  }
  return fail("unknown statement " + shown(words[0]));
}

bool SBD_PARSER::parse(std::string_view text, MIMG_SBD& sbd, std::string& error) {
  sbd = MIMG_SBD{};
  if (text.size() > kMimgSbdMaxBytes) {
    error = "the descriptor is larger than " + std::to_string(kMimgSbdMaxBytes) + " bytes";
    return false;
  }
  size_t pos = 0;
  while (pos < text.size()) {
    ++m_line;
    const size_t end = std::min(text.find('\n', pos), text.size());
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMimgSbdMaxLineChars) {
      error = "line " + std::to_string(m_line) + ": longer than " + std::to_string(kMimgSbdMaxLineChars) +
              " characters";
      return false;
    }
    for (char c : line) {
      if ((c < 0x20 && c != '\t') || c == 0x7F) {
        error = "line " + std::to_string(m_line) + ": control character in the text";
        return false;
      }
    }
    const std::vector<std::string_view> words = split_words(line);
    if (!words.empty() && !statement(words)) {
      error = m_error;
      return false;
    }
  }
  const char* missing = !m_device ? "device" : !m_type ? "device_type" : !m_boot ? "boot" : nullptr;
  if (missing) {
    error = std::string("no '") + missing + "' statement";
    return false;
  }
  sbd = std::move(m_sbd);
  return true;
}

}  // namespace

bool mimg_parse_sbd(std::string_view text, MIMG_SBD& sbd, std::string& error) {
  SBD_PARSER parser;
  return parser.parse(text, sbd, error);
}
