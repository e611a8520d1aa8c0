#include "confkit/platform/tunables.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <map>
#include <optional>

#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"

namespace {

struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return gen_lower(a) < gen_lower(b);
  }
};

using ValueMap = std::map<std::string, std::string, CaseLess>;

struct Settings {
  bool loaded = false;
  ValueMap file_values;
  ValueMap overrides;
  ValueMap warned;  // keys whose value was warned about, with that value
};

Settings& settings() {
  static Settings s;
  return s;
}

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

constexpr const char k_not_read[] = "Settings file %1!s! is not read: %2!s!/WCFG_SETTINGS_FILE_NOT_READ";
constexpr const char k_line_ignored[] =
    "Line %2!d! of settings file %1!s! is ignored: %3!s!/WCFG_SETTINGS_LINE_IGNORED";
constexpr const char k_value_ignored[] =
    "Value '%2!s!' of setting %1!s! is not %3!s!; the setting is taken as %4!s!/WCFG_SETTINGS_VALUE_IGNORED";
constexpr const char k_more_ignored[] =
    "Settings file %1!s! has %2!d! more lines that are ignored/WCFG_SETTINGS_LINES_IGNORED";

template <typename... Args>
void warn(const char* stored, uint32_t number, Args&&... args) {
  MSG_W msg;
  msg.fill_args(stored, number, std::forward<Args>(args)...);
  msg.post();
}

// Reads the whole file into text; false (after a warning, except for a file
// that is simply not there) when it cannot be read.
bool read_settings_text(const std::string& path, std::string& text) {
  FIO_OPEN_ERROR error;
  uint64_t size = 0;
  const int fd = fio_open_input_file(FIO_PATH(path), error, &size);
  if (fd < 0) {
    if (error.code != ENOENT) warn(k_not_read, CFG_MSG_SETTINGS_FILE_NOT_READ, path, error.reason);
    return false;
  }
  // Read at most one byte more than allowed, whatever size the file claimed
  // when it was opened: it may grow while it is read.
  text.assign(static_cast<size_t>(size < CFG_MAX_SETTINGS_FILE_BYTES ? size : 0), '\0');
  // The spare byte lets the loop see the end without growing: a 100-byte file fills 100 of 101
  // bytes, and the next read returns 0. It also keeps the buffer from being empty, so read is not
  // asked for 0 bytes.
  text.resize(text.size() + 1);
  size_t got = 0;
  std::string reason;
  while (reason.empty()) {
    if (got == text.size()) {
      // Full at 1048577 bytes means one over the limit, so reading stops; a file of exactly
      // 1048576 bytes still ends at a read of 0.
      if (got > CFG_MAX_SETTINGS_FILE_BYTES) break;
      text.resize(std::min<size_t>(text.size() * 2 + 4096, CFG_MAX_SETTINGS_FILE_BYTES + 1));
    }
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) reason = std::strerror(errno);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (reason.empty() && got > CFG_MAX_SETTINGS_FILE_BYTES) {
    reason = "larger than " + std::to_string(CFG_MAX_SETTINGS_FILE_BYTES) + " bytes";
  }
  if (!reason.empty()) {
    warn(k_not_read, CFG_MSG_SETTINGS_FILE_NOT_READ, path, reason);
    text.clear();
    return false;
  }
  text.resize(got);
  return true;
}

void load_file(Settings& s) {
  s.loaded = true;
  s.file_values.clear();
  std::string path = "ostrel.ini";
  if (const char* env = std::getenv("OSTREL_INI")) path = env;
  if (path.empty()) return;
  std::string text;
  if (!read_settings_text(path, text)) return;
  // A file saved with a UTF-8 byte-order mark is read as the text after it.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  int32_t line_number = 0;
  int32_t reported = 0;
  int32_t unreported = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    const std::string t = trim(text.substr(pos, eol - pos));
    pos = eol + 1;
    ++line_number;
    if (t.empty() || t[0] == '#' || t[0] == ';' || t[0] == '[') continue;
    const auto eq = t.find('=');
    const std::string key = eq == std::string::npos ? std::string() : trim(t.substr(0, eq));
    if (!key.empty()) {
      s.file_values[key] = trim(t.substr(eq + 1));
      continue;
    }
    // A file that is not a settings file at all would give a warning a line:
    // the first few are shown, the rest counted.
    if (reported == CFG_MAX_LINE_WARNINGS) {
      ++unreported;
      continue;
    }
    ++reported;
    warn(k_line_ignored, CFG_MSG_SETTINGS_LINE_IGNORED, path, line_number,
         eq == std::string::npos ? "not of the form key=value" : "no key before '='");
  }
  if (unreported > 0) warn(k_more_ignored, CFG_MSG_SETTINGS_LINES_IGNORED, path, unreported);
}

// Product defaults for keys that are not off/0/empty when unset.
std::optional<std::string> product_default(const std::string& key) {
  static const ValueMap defaults = {
      {"bitslice_padding_value", "1"},
      {"ignore_condone_checks", "on"},
      {"PGM_POST_CHAIN_BITSTREAM_PAD_BYTES", "-1"},
      {"PGMIO_FLASH_SECTOR_SIZE", "0x20000"},
  };
  const auto it = defaults.find(key);
  if (it == defaults.end()) return std::nullopt;
  return it->second;
}

// An empty value counts as found, so "key=" in the file hides a built-in default. nullopt means
// that no layer has the key, or that key is null.
std::optional<std::string> lookup(const char* key) {
  if (key == nullptr) return std::nullopt;
  Settings& s = settings();
  if (const auto it = s.overrides.find(key); it != s.overrides.end()) return it->second;
  if (!s.loaded) load_file(s);
  if (const auto it = s.file_values.find(key); it != s.file_values.end()) return it->second;
  return product_default(key);
}

}  // namespace

namespace {

// A value the key cannot take is said once per key and value.
void warn_value(const char* key, const std::string& value, const char* expected, const std::string& taken) {
  Settings& s = settings();
  if (const auto it = s.warned.find(key); it != s.warned.end() && it->second == value) return;
  s.warned[key] = value;
  warn(k_value_ignored, CFG_MSG_SETTINGS_VALUE_IGNORED, std::string(key), value, std::string(expected), taken);
}

}  // namespace

bool cfg_is_on(const char* key, bool default_value) {
  const auto value = lookup(key);
  if (!value) return default_value;
  const std::string v = gen_lower(*value);
  if (v == "on" || v == "1" || v == "true" || v == "yes") return true;
  if (v == "off" || v == "0" || v == "false" || v == "no" || v.empty()) return false;
  long long n = 0;
  if (gen_parse_integer(v, n)) return n != 0;
  warn_value(key, *value, "a switch value (on, off, yes, no, true, false or a number)",
             default_value ? "on" : "off");
  return default_value;
}

int cfg_get_int_value(const char* key, int default_value) {
  const auto value = lookup(key);
  if (!value) return default_value;
  long long n = 0;
  if (!gen_parse_integer(*value, n)) {
    warn_value(key, *value, "a number", std::to_string(default_value));
    return default_value;
  }
  return static_cast<int>(n);
}

std::string cfg_get_value(const char* key) {
  const auto value = lookup(key);
  return value ? *value : std::string();
}

void cfg_set_value(const char* key, const std::string& value) {
  if (key != nullptr) settings().overrides[key] = value;
}

void cfg_clear_value(const char* key) {
  if (key != nullptr) settings().overrides.erase(key);
}

void cfg_reset() {
  Settings& s = settings();
  s.overrides.clear();
  s.warned.clear();
  s.loaded = false;
  s.file_values.clear();
}

CFG_SCOPED_VALUE::CFG_SCOPED_VALUE(const char* key, const std::string& value)
    : m_key(key), m_had_override(false) {
  auto& overrides = settings().overrides;
  // Only an override is saved, not a value from the file or the defaults; otherwise the destructor
  // would turn that value into an override. Nested objects for one key must end in reverse order.
  if (const auto it = overrides.find(m_key); it != overrides.end()) {
    m_had_override = true;
    m_previous = it->second;
  }
  overrides[m_key] = value;
}

CFG_SCOPED_VALUE::~CFG_SCOPED_VALUE() {
  if (m_had_override) {
    settings().overrides[m_key] = m_previous;
  } else {
    // No override was there before, so dropping this one uncovers the file's value or the default.
    settings().overrides.erase(m_key);
  }
}
