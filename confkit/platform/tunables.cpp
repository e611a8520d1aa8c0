#include "confkit/platform/tunables.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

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

void load_file(Settings& s) {
  s.loaded = true;
  s.file_values.clear();
  std::string path = "ostrel.ini";
  if (const char* env = std::getenv("OSTREL_INI")) path = env;
  if (path.empty()) return;
  std::ifstream in(path);
  if (!in) return;
  std::string line;
  while (std::getline(in, line)) {
    const std::string t = trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';' || t[0] == '[') continue;
    const auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(t.substr(0, eq));
    if (key.empty()) continue;
    s.file_values[key] = trim(t.substr(eq + 1));
  }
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

std::optional<std::string> lookup(const char* key) {
  if (key == nullptr) return std::nullopt;
  Settings& s = settings();
  if (const auto it = s.overrides.find(key); it != s.overrides.end()) return it->second;
  if (!s.loaded) load_file(s);
  if (const auto it = s.file_values.find(key); it != s.file_values.end()) return it->second;
  return product_default(key);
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
  return default_value;
}

int cfg_get_int_value(const char* key, int default_value) {
  const auto value = lookup(key);
  if (!value) return default_value;
  long long n = 0;
  if (!gen_parse_integer(*value, n)) return default_value;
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
  s.loaded = false;
  s.file_values.clear();
}

CFG_SCOPED_VALUE::CFG_SCOPED_VALUE(const char* key, const std::string& value)
    : m_key(key), m_had_override(false) {
  auto& overrides = settings().overrides;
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
    settings().overrides.erase(m_key);
  }
}
