// STAPL text reader and the byte-code layout of what it read; see
// pgmio_stapl_text.h.
#include "confkit/jtag/pgmio_stapl_text.h"

#include <cctype>

#include "confkit/jtag/pgmio_jbi_jtag.h"
#include "confkit/objfiles/pgmio_crc.h"

namespace {

bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// One statement: its text with comments removed, where it starts.
struct STATEMENT {
  std::string text;
  size_t offset = 0;  // of its first character in the file
  uint32_t line = 0;
};

// Cuts a statement into words: names and numbers, quoted strings (kept with
// their quotes) and single punctuation characters.
std::vector<std::string> words_of(std::string_view s) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (is_space(c)) {
      ++i;
    } else if (c == '"') {
      const size_t end = s.find('"', i + 1);
      const size_t stop = end == std::string_view::npos ? s.size() : end + 1;
      words.emplace_back(s.substr(i, stop - i));
      i = stop;
    } else if (is_name_char(c)) {
      size_t j = i;
      while (j < s.size() && is_name_char(s[j])) ++j;
      words.emplace_back(s.substr(i, j - i));
      i = j;
    } else {
      words.emplace_back(1, c);
      ++i;
    }
  }
  return words;
}

bool quoted(const std::string& w) { return w.size() >= 2 && w.front() == '"' && w.back() == '"'; }
std::string unquote(const std::string& w) { return w.substr(1, w.size() - 2); }

bool parse_decimal(std::string_view s, int64_t& value) {
  s = trim(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
    s = trim(s);
  }
  if (s.empty() || s.size() > 10) return false;
  int64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  value = negative ? -v : v;
  return value >= -2147483648LL && value <= 4294967295LL;
}

int six_bit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 36;
  if (c == '_') return 62;
  if (c == '@') return 63;
  return -1;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The literal initial value of a declaration, into v.data; false (no data)
// for anything else (an expression) or a value that does not fit the count.
// max_plain_elements bounds what is allocated from the declared count.
bool read_initial_value(std::string_view init, PGMIO_STAPL_VARIABLE& v, uint64_t max_plain_elements) {
  init = trim(init);
  if (init.empty()) return false;
  const char first = init.front();
  if (first == '@') {
    if (v.type != JBI_TYPE_BOOLEAN) return false;
    std::vector<uint8_t> stream;
    uint64_t bits = 0;
    for (const char c : init.substr(1)) {
      if (is_space(c)) continue;
      const int value = six_bit_value(c);
      if (value < 0) return false;
      for (int b = 0; b < 6; ++b, ++bits) {
        if (bits % 8 == 0) stream.push_back(0);
        if ((value >> b) & 1) stream.back() = static_cast<uint8_t>(stream.back() | (1u << (bits % 8)));
      }
    }
    // A last byte only partly filled by six-bit groups is padding.
    if (bits % 8 != 0) stream.pop_back();
    v.data = std::move(stream);
    v.compressed = true;
    return true;
  }
  if (first == '$' || first == '#') {
    if (v.type != JBI_TYPE_BOOLEAN || v.count > max_plain_elements) return false;
    const int bits_per_digit = first == '$' ? 4 : 1;
    std::vector<uint8_t> plain((static_cast<size_t>(v.count) + 7) / 8, 0);
    uint64_t element = 0;  // the rightmost digit holds element 0
    for (size_t i = init.size(); i > 1; --i) {
      const char c = init[i - 1];
      if (is_space(c)) continue;
      const int value = first == '$' ? hex_value(c) : (c == '0' ? 0 : c == '1' ? 1 : -1);
      if (value < 0) return false;
      for (int b = 0; b < bits_per_digit; ++b, ++element) {
        if (((value >> b) & 1) == 0) continue;
        if (element >= v.count) return false;  // more bits than elements
        plain[element / 8] = static_cast<uint8_t>(plain[element / 8] | (1u << (element % 8)));
      }
    }
    v.data = std::move(plain);
    return true;
  }
  // A list of numbers, element 0 first.
  std::vector<int64_t> values;
  size_t start = 0;
  while (start <= init.size()) {
    size_t comma = init.find(',', start);
    if (comma == std::string_view::npos) comma = init.size();
    int64_t value = 0;
    if (!parse_decimal(init.substr(start, comma - start), value)) return false;
    values.push_back(value);
    if (values.size() > v.count) return false;
    start = comma + 1;
  }
  if (values.size() != v.count) return false;
  if (v.type == JBI_TYPE_BOOLEAN) {
    std::vector<uint8_t> plain((values.size() + 7) / 8, 0);
    for (size_t i = 0; i < values.size(); ++i) {
      if (values[i] != 0 && values[i] != 1) return false;
      if (values[i] != 0) plain[i / 8] = static_cast<uint8_t>(plain[i / 8] | (1u << (i % 8)));
    }
    v.data = std::move(plain);
    return true;
  }
  v.data.clear();
  for (const int64_t value : values) {
    const uint32_t u = static_cast<uint32_t>(value);
    v.data.push_back(static_cast<uint8_t>(u >> 24));
    v.data.push_back(static_cast<uint8_t>(u >> 16));
    v.data.push_back(static_cast<uint8_t>(u >> 8));
    v.data.push_back(static_cast<uint8_t>(u));
  }
  return true;
}

std::string at_line(uint32_t line, const std::string& what) {
  return "line " + std::to_string(line) + ": " + what;
}

bool read_statement(const STATEMENT& st, std::string_view text, PGMIO_STAPL_TEXT_INFO& info,
                    std::string& error) {
  const std::vector<std::string> w = words_of(st.text);
  if (w.empty()) return true;
  const std::string keyword = upper(w[0]);
  if (info.has_crc) {
    error = at_line(st.line, "statement after the CRC statement");
    return false;
  }
  if (keyword == "NOTE") {
    if (w.size() != 3 || !quoted(w[2]) || (!quoted(w[1]) && !is_name_char(w[1][0]))) {
      error = at_line(st.line, "a NOTE statement is NOTE \"key\" \"value\"");
      return false;
    }
    info.notes.emplace_back(quoted(w[1]) ? unquote(w[1]) : w[1], unquote(w[2]));
    return true;
  }
  if (keyword == "ACTION") {
    if (w.size() < 3 || !is_name_char(w[1][0])) {
      error = at_line(st.line, "an ACTION statement names the action and its procedures");
      return false;
    }
    PGMIO_STAPL_ACTION action{w[1], {}};
    size_t next = 2;
    if (quoted(w[next])) action.description = unquote(w[next++]);
    if (next >= w.size() || w[next] != "=") {
      error = at_line(st.line, "ACTION " + w[1] + " has no \"=\" before its procedures");
      return false;
    }
    info.actions.push_back(std::move(action));
    return true;
  }
  if (keyword == "PROCEDURE" || keyword == "DATA") {
    if (w.size() < 2 || !is_name_char(w[1][0])) {
      error = at_line(st.line, keyword + " has no name");
      return false;
    }
    info.procedures.push_back(w[1]);
    return true;
  }
  if (keyword == "CRC") {
    const std::string_view digits = trim(std::string_view(st.text).substr(3));
    uint32_t value = 0;
    if (digits.empty() || digits.size() > 4) {
      error = at_line(st.line, "the CRC statement is CRC and four hexadecimal digits");
      return false;
    }
    for (const char c : digits) {
      const int d = hex_value(c);
      if (d < 0) {
        error = at_line(st.line, "the CRC statement is CRC and four hexadecimal digits");
        return false;
      }
      value = value * 16 + static_cast<uint32_t>(d);
    }
    info.has_crc = true;
    info.crc_line = st.line;
    info.stored_crc = static_cast<uint16_t>(value);
    info.computed_crc = pgmio_stapl_text_crc(text.substr(0, st.offset));
    return true;
  }
  if (keyword == "BOOLEAN" || keyword == "INTEGER") {
    PGMIO_STAPL_VARIABLE v;
    v.type = keyword == "BOOLEAN" ? JBI_TYPE_BOOLEAN : JBI_TYPE_INTEGER;
    if (w.size() < 2 || !is_name_char(w[1][0])) {
      error = at_line(st.line, keyword + " declaration without a name");
      return false;
    }
    v.name = w[1];
    size_t next = 2;
    if (next < w.size() && w[next] == "[") {
      int64_t count = 0;
      if (next + 2 >= w.size() || w[next + 2] != "]" || !parse_decimal(w[next + 1], count) ||
          count <= 0) {
        error = at_line(st.line, "array " + v.name + " needs a size from 1 to 4294967295");
        return false;
      }
      v.array = true;
      v.count = static_cast<uint32_t>(count);
      next += 3;
    }
    if (next < w.size()) {
      if (w[next] != "=") {
        error = at_line(st.line, "declaration of " + v.name + " is not followed by \"=\" or \";\"");
        return false;
      }
      const size_t eq = st.text.find('=');
      v.has_data = read_initial_value(std::string_view(st.text).substr(eq + 1), v,
                                      static_cast<uint64_t>(text.size()) * 4 + 64);
      if (!v.has_data) {
        v.data.clear();
        v.compressed = false;
      }
    }
    info.variables.push_back(std::move(v));
    return true;
  }
  return true;  // a statement of a procedure body: not needed here
}

}  // namespace

uint16_t pgmio_stapl_text_crc(std::string_view text) {
  uint16_t crc = 0xFFFF;
  size_t start = 0;
  while (start < text.size()) {
    size_t cr = text.find('\r', start);
    if (cr == std::string_view::npos) cr = text.size();
    crc = pgmio_crc16_update(crc, reinterpret_cast<const uint8_t*>(text.data()) + start, cr - start);
    start = cr + 1;
  }
  return static_cast<uint16_t>(~crc);
}

bool pgmio_read_stapl_text(std::string_view text, PGMIO_STAPL_TEXT_INFO& info, std::string& error) {
  info = PGMIO_STAPL_TEXT_INFO{};
  error.clear();
  STATEMENT st;
  bool started = false;
  bool in_string = false;
  uint32_t line = 1;
  uint32_t string_line = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '"') in_string = false;
      if (c == '\n') {
        error = at_line(string_line, "string not closed on its line");
        return false;
      }
      st.text += c;
      continue;
    }
    if (c == '\'') {  // a comment to the end of the line
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
      continue;
    }
    if (c == '\n') ++line;
    if (c == ';') {
      if (!read_statement(st, text, info, error)) return false;
      st = STATEMENT{};
      started = false;
      continue;
    }
    if (!started) {
      if (is_space(c)) continue;
      started = true;
      st.offset = i;
      st.line = line;
    }
    if (c == '"') {
      in_string = true;
      string_line = line;
    }
    st.text += c;
  }
  if (started && !trim(st.text).empty()) {
    error = at_line(st.line, "statement not ended by \";\"");
    return false;
  }
  return true;
}

namespace {

void put32(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 24));
  b.push_back(static_cast<uint8_t>(v >> 16));
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 24);
  b[at + 1] = static_cast<uint8_t>(v >> 16);
  b[at + 2] = static_cast<uint8_t>(v >> 8);
  b[at + 3] = static_cast<uint8_t>(v);
}

}  // namespace

std::vector<uint8_t> pgmio_stapl_tables_to_jbc(const PGMIO_STAPL_TEXT_INFO& info) {
  std::vector<uint8_t> strings;
  auto add = [&](const std::string& s) {
    const uint64_t at = strings.size();
    strings.insert(strings.end(), s.begin(), s.end());
    strings.push_back(0);
    return static_cast<uint32_t>(at);
  };
  std::vector<uint32_t> note_names, action_names, procedure_names, variable_names;
  for (const auto& [key, value] : info.notes) {
    note_names.push_back(add(key));
    note_names.push_back(add(value));
  }
  std::vector<uint32_t> descriptions;
  for (const PGMIO_STAPL_ACTION& a : info.actions) {
    action_names.push_back(add(a.name));
    descriptions.push_back(a.description.empty() ? 0xFFFFFFFFu : add(a.description));
  }
  for (const std::string& p : info.procedures) procedure_names.push_back(add(p));
  for (const PGMIO_STAPL_VARIABLE& v : info.variables) variable_names.push_back(add(v.name));

  uint64_t data_size = 0;
  for (const PGMIO_STAPL_VARIABLE& v : info.variables) data_size += v.has_data ? v.data.size() : 0;
  const uint64_t string_table = JBI_HEADER_SIZE_V1;
  const uint64_t note_table = string_table + strings.size();
  const uint64_t action_table = note_table + JBI_NOTE_ENTRY_SIZE * info.notes.size();
  const uint64_t procedure_table = action_table + JBI_ACTION_ENTRY_SIZE * info.actions.size();
  const uint64_t variable_table = procedure_table + JBI_PROCEDURE_ENTRY_SIZE * info.procedures.size();
  const uint64_t data_start = variable_table + JBI_VARIABLE_ENTRY_SIZE * info.variables.size();
  const uint64_t crc_offset = data_start + data_size;
  if (crc_offset + 2 > 0xFFFFFFFFull) return {};

  std::vector<uint8_t> b(JBI_HEADER_SIZE_V1, 0);
  b.reserve(static_cast<size_t>(crc_offset + 2));
  b[0] = 'J';
  b[1] = 'A';
  b[2] = 'M';
  b[3] = 1;
  for (const uint8_t c : strings) b.push_back(c);
  for (const uint32_t o : note_names) put32(b, o);
  for (size_t i = 0; i < info.actions.size(); ++i) {
    put32(b, action_names[i]);
    put32(b, descriptions[i]);
    put32(b, 0);  // procedure list: none without a code section
  }
  for (const uint32_t o : procedure_names) {
    put32(b, o);
    put32(b, 0);
    put32(b, 0);
  }
  uint64_t data_at = data_start;
  for (size_t i = 0; i < info.variables.size(); ++i) {
    const PGMIO_STAPL_VARIABLE& v = info.variables[i];
    const bool data = v.has_data && !v.data.empty();
    const uint32_t attributes = (v.array ? JBI_VAR_ARRAY : 0u) | (data ? JBI_VAR_INITIALISED : 0u) |
                                (data && v.compressed ? JBI_VAR_COMPRESSED : 0u);
    put32(b, variable_names[i]);
    put32(b, v.type);
    put32(b, attributes);
    put32(b, v.count);
    put32(b, data ? static_cast<uint32_t>(data_at) : 0u);
    put32(b, data ? static_cast<uint32_t>(v.data.size()) : 0u);
    if (data) data_at += v.data.size();
  }
  for (const PGMIO_STAPL_VARIABLE& v : info.variables) {
    if (v.has_data) b.insert(b.end(), v.data.begin(), v.data.end());
  }
  set32(b, 4, info.actions.empty() ? 0 : static_cast<uint32_t>(action_table));
  set32(b, 8, info.procedures.empty() ? 0 : static_cast<uint32_t>(procedure_table));
  set32(b, 12, static_cast<uint32_t>(string_table));
  set32(b, 16, static_cast<uint32_t>(string_table));
  set32(b, 20, info.notes.empty() ? 0 : static_cast<uint32_t>(note_table));
  set32(b, 24, info.variables.empty() ? 0 : static_cast<uint32_t>(variable_table));
  set32(b, 32, static_cast<uint32_t>(strings.size()));
  set32(b, 40, static_cast<uint32_t>(crc_offset));
  set32(b, 44, static_cast<uint32_t>(info.variables.size()));
  set32(b, 48, static_cast<uint32_t>(info.actions.size()));
  set32(b, 52, static_cast<uint32_t>(info.procedures.size()));
  set32(b, 60, static_cast<uint32_t>(info.notes.size()));
  const uint16_t crc = static_cast<uint16_t>(~pgmio_crc16_update(0xFFFF, b.data(), b.size()));
  b.push_back(static_cast<uint8_t>(crc >> 8));
  b.push_back(static_cast<uint8_t>(crc));
  return b;
}
