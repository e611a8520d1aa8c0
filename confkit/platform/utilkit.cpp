#include "confkit/platform/utilkit.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

// Folds A to Z only, whatever the locale, so UTF-8 bytes from 0x80 up pass unchanged and the
// length stays the same.
std::string gen_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string gen_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

int gen_stricmp(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[i]);
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  // A text that is the start of the other sorts first: "ab" against "ABC" gives -1.
  return a.size() < b.size() ? -1 : 1;
}

bool gen_iequal(std::string_view a, std::string_view b) { return gen_stricmp(a, b) == 0; }

namespace {

// Length of the valid UTF-8 sequence at text[i] (1 to 4), or 0 when the bytes
// there are not one (stray continuation byte, overlong form, surrogate, past
// U+10FFFF, cut short). code receives the code point.
size_t utf8_sequence(std::string_view text, size_t i, uint32_t& code) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t n = 0;
  uint32_t min = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    // 0xC0 and 0xC1 are left out because they could only start overlong forms. min is the smallest
    // code point that needs this length, checked at the end.
    n = 2, code = lead & 0x1Fu, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3, code = lead & 0x0Fu, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4, code = lead & 0x07u, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    code = (code << 6) | (byte(i + k) & 0x3Fu);
  }
  // The lead byte alone does not rule these out: E0 80 80 gives 0, below 0x800; F4 90 80 80 gives
  // 0x110000; ED A0 80 gives the surrogate 0xD800.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

void append_hex_byte(std::string& out, unsigned char b) {
  static const char digits[] = "0123456789abcdef";
  out += "\\x";
  out += digits[b >> 4];
  out += digits[b & 0x0F];
}

}  // namespace

std::string gen_escape_text(std::string_view text, bool keep_line_breaks) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    uint32_t code = 0;
    const size_t n = utf8_sequence(text, i, code);
    // Only one byte is escaped and skipped, so a valid sequence right after a bad byte is still
    // recognised.
    if (n == 0) {
      append_hex_byte(out, static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    // 0x80 to 0x9F are controls too, coded in two bytes: U+0085 comes out as \xc2\x85.
    const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
    if (control && !(keep_line_breaks && (code == '\n' || code == '\t'))) {
      for (size_t k = 0; k < n; ++k) append_hex_byte(out, static_cast<unsigned char>(text[i + k]));
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

namespace {
std::string_view trim_view(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}
}  // namespace

bool gen_parse_integer(std::string_view text, long long& value) {
  text = trim_view(text);
  bool negative = false;
  // The sign is taken off here, because from_chars into an unsigned type accepts none; that also
  // makes a second sign fail. "-0x10" gives -16.
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  unsigned long long magnitude = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (ec != std::errc() || ptr != text.data() + text.size()) return false;
  if (negative) {
    if (magnitude > 0x8000000000000000ULL) return false;
    // 2^63 does not fit a long long, so INT64_MIN is given directly instead of negating a cast.
    value = magnitude == 0x8000000000000000ULL ? INT64_MIN : -static_cast<long long>(magnitude);
  } else {
    if (magnitude > 0x7FFFFFFFFFFFFFFFULL) return false;
    value = static_cast<long long>(magnitude);
  }
  return true;
}

// Takes the leading number and ignores what follows: "2.5ns" gives 2.5. Text without a number and
// a number out of range, such as "1e400", both give 0.0, which the caller cannot tell from a real
// zero. The decimal sign is '.' in every locale.
double gen_local_atof(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value,
                                         std::chars_format::general);
  (void)ptr;
  if (ec != std::errc()) return 0.0;
  return value;
}

std::string gen_format_fixed(double value, int decimals) {
  char buffer[64];
  const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                       std::chars_format::fixed, decimals);
  // Values too long for the buffer fail: 1e70 has 71 digits, so the result is empty.
  if (ec != std::errc()) return {};
  return std::string(buffer, ptr);
}

std::string gen_format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string text;
  if (n > 0) {
    text.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), fmt, again);
    text.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return text;
}

std::string gen_get_module_fullpath() {
  Dl_info info{};
  // The function's own address leads to the file it was loaded from: the shared library if it is
  // in one, else the program.
  if (dladdr(reinterpret_cast<void*>(&gen_get_module_fullpath), &info) != 0 &&
      info.dli_fname != nullptr) {
    std::error_code ec;
    auto full = std::filesystem::weakly_canonical(info.dli_fname, ec);
    if (!ec) return full.string();
    return info.dli_fname;
  }
  return {};
}

std::string gen_get_module_dir() {
  const std::string full = gen_get_module_fullpath();
  if (full.empty()) return ".";
  return std::filesystem::path(full).parent_path().string();
}

namespace {
std::string& device_db_override() {
  static std::string value;
  return value;
}
}  // namespace

// The override comes first, then a non-empty CONFKIT_DEVICE_DB, then "devicedb" beside the module.
// None of them is checked for existence.
std::string gen_get_device_db_fullpath() {
  if (!device_db_override().empty()) return device_db_override();
  if (const char* env = std::getenv("CONFKIT_DEVICE_DB"); env != nullptr && *env != '\0') {
    return env;
  }
  return (std::filesystem::path(gen_get_module_dir()) / "devicedb").string();
}

// An empty directory removes the override, since the lookup takes empty as not set.
void gen_set_device_db_fullpath(const std::string& directory) { device_db_override() = directory; }

std::string gen_get_temp_path() {
  if (const char* env = std::getenv("TMPDIR"); env != nullptr && *env != '\0') return env;
  return "/tmp";
}

std::string gen_get_temp_filename(const std::string& directory, const std::string& prefix,
                                  const std::string& extension) {
  std::string suffix = extension;
  // The dot must be in place before the suffix length goes to mkstemps, which expects the X's
  // right before that many characters: "log" becomes ".log", length 4.
  if (!suffix.empty() && suffix.front() != '.') suffix.insert(suffix.begin(), '.');
  // mkstemps replaces the X's with random characters and creates the file with
  // O_EXCL and mode 0600, so the name can be neither guessed nor raced.
  std::string pattern = (directory.empty() ? gen_get_temp_path() : directory);
  if (pattern.back() != '/') pattern += '/';
  pattern += prefix + "XXXXXXXXXX" + suffix;
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = mkstemps(buffer.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return {};
  ::close(fd);
  // The file exists now, empty and closed; deleting it is up to the caller, as GEN_TEMP_FILE does.
  return std::string(buffer.data());
}

GEN_TEMP_FILE::GEN_TEMP_FILE(const std::string& prefix, const std::string& extension)
    : m_path(gen_get_temp_filename(gen_get_temp_path(), prefix, extension)) {}

GEN_TEMP_FILE::~GEN_TEMP_FILE() {
  if (!m_path.empty()) std::remove(m_path.c_str());
}

std::string gen_get_legal_text() {
  return "Copyright (C) 2026 The confkit developers.\n"
         "This file was generated by confkit and may be used, copied and distributed\n"
         "freely together with the design it belongs to. It is provided \"as is\",\n"
         "without warranty of any kind.\n";
}

std::string gen_format_local_time(const char* format, std::time_t when) {
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) return {};
  char buffer[256];
  // strftime returns 0 when the text and its zero do not fit in 256 bytes, which gives an empty
  // string.
  const size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

std::string gen_format_local_time(const char* format) {
  return gen_format_local_time(format, std::time(nullptr));
}
