// Readers of STAPL byte code; see pgmio_jbi_jtag.h and docs/stapl-bytecode.md.
#include "confkit/jtag/pgmio_jbi_jtag.h"

#include <algorithm>
#include <cstring>

#include "confkit/objfiles/pgmio_crc.h"

namespace {

uint32_t be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// True when [offset, offset + count * entry) lies inside [begin, end).
bool table_fits(uint64_t offset, uint64_t count, uint64_t entry, uint64_t begin, uint64_t end) {
  if (count == 0) return true;
  return offset >= begin && offset <= end && count * entry <= end - offset;
}

// The zero-terminated text at base + offset, which must start and end inside
// the string table. Cut to capacity - 1 characters when capacity is given.
bool read_string(const uint8_t* buffer, const PGMIO_JBI_HEADER& h, uint64_t base, uint64_t offset,
                 std::string& out, size_t capacity) {
  const uint64_t begin = h.string_table;
  const uint64_t end = begin + h.string_table_size;
  const uint64_t at = base + offset;
  if (at < begin || at >= end) return false;
  const uint8_t* p = buffer + at;
  const void* nul = std::memchr(p, 0, static_cast<size_t>(end - at));
  if (nul == nullptr) return false;
  size_t n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - p);
  if (capacity != 0 && n > capacity - 1) n = capacity - 1;
  out.assign(reinterpret_cast<const char*>(p), n);
  return true;
}

bool equal_nocase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         PGMIO_JBI_JTAG::jbi_stricmp(a.c_str(), b.c_str()) == 0;
}

// The read position of jbi_read_packed, in bits.
uint64_t& packed_position() {
  static uint64_t position = 0;
  return position;
}

}  // namespace

int PGMIO_JBI_JTAG::jbi_read_header(const uint8_t* buffer, size_t length, PGMIO_JBI_HEADER& h) {
  h = PGMIO_JBI_HEADER{};
  if (buffer == nullptr || length < JBI_MIN_FILE_SIZE) return JBI_ILLEGAL_FILE;
  if (buffer[0] != 'J' || buffer[1] != 'A' || buffer[2] != 'M') return JBI_ILLEGAL_FILE;
  h.version = buffer[3];
  if (h.version > 1) return JBI_ILLEGAL_FILE;
  h.header_size = h.version == 0 ? JBI_HEADER_SIZE_V0 : JBI_HEADER_SIZE_V1;
  if (length < static_cast<size_t>(h.header_size) + 2) return JBI_ILLEGAL_FILE;
  auto at = [&](uint32_t offset) { return be32(buffer + offset); };
  if (h.version == 0) {
    h.procedure_table = at(4);
    h.string_table = at(8);
    h.note_table = at(12);
    h.variable_table = at(16);
    h.code_section = at(20);
    h.string_table_size = at(24);
    h.code_size = at(28);
    h.crc_offset = at(32);
    h.variable_count = at(36);
    h.procedure_count = at(40);
    h.note_count = at(44);
  } else {
    h.action_table = at(4);
    h.procedure_table = at(8);
    h.action_name_base = at(12);
    h.string_table = at(16);
    h.note_table = at(20);
    h.variable_table = at(24);
    h.code_section = at(28);
    h.string_table_size = at(32);
    h.code_size = at(36);
    h.crc_offset = at(40);
    h.variable_count = at(44);
    h.action_count = at(48);
    h.procedure_count = at(52);
    h.note_count = at(60);
  }
  // Everything between the header and the stored CRC; the CRC is 2 bytes.
  const uint64_t begin = h.header_size;
  const uint64_t end = h.crc_offset;
  if (end < begin || end + 2 > length) return JBI_ILLEGAL_FILE;
  if (!table_fits(h.string_table, h.string_table_size, 1, begin, end) ||
      !table_fits(h.note_table, h.note_count, JBI_NOTE_ENTRY_SIZE, begin, end) ||
      !table_fits(h.action_table, h.action_count, JBI_ACTION_ENTRY_SIZE, begin, end) ||
      !table_fits(h.procedure_table, h.procedure_count, JBI_PROCEDURE_ENTRY_SIZE, begin, end) ||
      !table_fits(h.variable_table, h.variable_count, JBI_VARIABLE_ENTRY_SIZE, begin, end) ||
      !table_fits(h.code_section, h.code_size, 1, begin, end)) {
    return JBI_ILLEGAL_FILE;
  }
  // Names need a string table.
  if ((h.note_count | h.action_count | h.procedure_count | h.variable_count) != 0 &&
      h.string_table_size == 0) {
    return JBI_ILLEGAL_FILE;
  }
  return JBI_SUCCESS;
}

int PGMIO_JBI_JTAG::jbi_check_crc(const uint8_t* buffer, size_t length, uint16_t* stored,
                                  uint16_t* computed) {
  PGMIO_JBI_HEADER h;
  if (const int rc = jbi_read_header(buffer, length, h); rc != JBI_SUCCESS) return rc;
  const uint16_t stored_crc =
      static_cast<uint16_t>((buffer[h.crc_offset] << 8) | buffer[h.crc_offset + 1]);
  const uint16_t computed_crc =
      static_cast<uint16_t>(~pgmio_crc16_update(0xFFFF, buffer, h.crc_offset));
  if (stored != nullptr) *stored = stored_crc;
  if (computed != nullptr) *computed = computed_crc;
  return stored_crc == computed_crc ? JBI_SUCCESS : JBI_CRC_ERROR;
}

int PGMIO_JBI_JTAG::jbi_get_note(const uint8_t* buffer, size_t length, int32_t* index,
                                 std::string& key, std::string& value, size_t value_capacity) {
  PGMIO_JBI_HEADER h;
  if (const int rc = jbi_read_header(buffer, length, h); rc != JBI_SUCCESS) return rc;
  auto read_entry = [&](uint32_t i, std::string& k, std::string& v) {
    const uint8_t* e = buffer + h.note_table + static_cast<uint64_t>(i) * JBI_NOTE_ENTRY_SIZE;
    return read_string(buffer, h, h.string_table, be32(e), k, 0) &&
           read_string(buffer, h, h.string_table, be32(e + 4), v, value_capacity);
  };
  if (index != nullptr) {
    if (*index < 0 || static_cast<uint32_t>(*index) >= h.note_count) return JBI_NOTE_NOT_FOUND;
    if (!read_entry(static_cast<uint32_t>(*index), key, value)) return JBI_ILLEGAL_FILE;
    ++*index;
    return JBI_SUCCESS;
  }
  for (uint32_t i = 0; i < h.note_count; ++i) {
    std::string k, v;
    if (!read_entry(i, k, v)) return JBI_ILLEGAL_FILE;
    if (equal_nocase(k, key)) {
      value = v;
      return JBI_SUCCESS;
    }
  }
  return JBI_NOTE_NOT_FOUND;
}

int PGMIO_JBI_JTAG::jbi_get_action(const uint8_t* buffer, size_t length, int32_t* index,
                                   std::string& name, size_t capacity) {
  PGMIO_JBI_HEADER h;
  if (const int rc = jbi_read_header(buffer, length, h); rc != JBI_SUCCESS) return rc;
  if (h.version == 0) return JBI_ACTION_NOT_FOUND;
  auto read_name = [&](uint32_t i, std::string& n) {
    const uint8_t* e = buffer + h.action_table + static_cast<uint64_t>(i) * JBI_ACTION_ENTRY_SIZE;
    return read_string(buffer, h, h.action_name_base, be32(e), n, capacity);
  };
  if (index != nullptr) {
    if (*index < 0 || static_cast<uint32_t>(*index) >= h.action_count) return JBI_ACTION_NOT_FOUND;
    if (!read_name(static_cast<uint32_t>(*index), name)) return JBI_ILLEGAL_FILE;
    ++*index;
    return JBI_SUCCESS;
  }
  for (uint32_t i = 0; i < h.action_count; ++i) {
    std::string n;
    if (!read_name(i, n)) return JBI_ILLEGAL_FILE;
    if (equal_nocase(n, name)) return JBI_SUCCESS;
  }
  return JBI_ACTION_NOT_FOUND;
}

int PGMIO_JBI_JTAG::jbi_get_procedure(const uint8_t*, size_t, int32_t*, std::string&, size_t) {
  return JBI_ACTION_NOT_FOUND;
}

namespace {

// The variable-table entry of that name: JBI_SUCCESS with entry, type and
// count checked; JBI_ACTION_NOT_FOUND when there is none.
int find_variable(const uint8_t* buffer, const PGMIO_JBI_HEADER& h, const std::string& name,
                  const uint8_t*& entry, uint32_t& type, uint32_t& count) {
  for (uint32_t i = 0; i < h.variable_count; ++i) {
    const uint8_t* e =
        buffer + h.variable_table + static_cast<uint64_t>(i) * JBI_VARIABLE_ENTRY_SIZE;
    std::string n;
    if (!read_string(buffer, h, h.string_table, be32(e), n, 0)) return JBI_ILLEGAL_FILE;
    if (!equal_nocase(n, name)) continue;
    type = be32(e + 4);
    count = be32(e + 12);
    if (type > JBI_TYPE_INTEGER || count == 0) return JBI_ILLEGAL_FILE;
    if ((be32(e + 8) & JBI_VAR_ARRAY) == 0 && count != 1) return JBI_ILLEGAL_FILE;
    entry = e;
    return JBI_SUCCESS;
  }
  return JBI_ACTION_NOT_FOUND;
}

}  // namespace

int PGMIO_JBI_JTAG::jbi_get_variable(const uint8_t* buffer, size_t length, const std::string& name,
                                     uint32_t& type, uint32_t& element_count) {
  PGMIO_JBI_HEADER h;
  if (const int rc = jbi_read_header(buffer, length, h); rc != JBI_SUCCESS) return rc;
  const uint8_t* e = nullptr;
  return find_variable(buffer, h, name, e, type, element_count);
}

namespace {

// The initial data of the variable-table entry e (type t, count elements),
// in plain form; empty when it has none.
int read_initial_data(const uint8_t* buffer, const PGMIO_JBI_HEADER& h, const uint8_t* e, uint32_t t,
                      uint32_t count, std::vector<uint8_t>& data) {
  data.clear();
  const uint32_t attributes = be32(e + 8);
  const uint64_t offset = be32(e + 16);
  const uint64_t stored = be32(e + 20);
  if ((attributes & JBI_VAR_INITIALISED) == 0) return JBI_SUCCESS;
  if (!table_fits(offset, stored, 1, h.header_size, h.crc_offset)) return JBI_ILLEGAL_FILE;
  const uint64_t plain = t == JBI_TYPE_BOOLEAN ? (static_cast<uint64_t>(count) + 7) / 8
                                               : static_cast<uint64_t>(count) * 4;
  if ((attributes & JBI_VAR_COMPRESSED) == 0) {
    if (stored != plain) return JBI_ILLEGAL_FILE;
    data.assign(buffer + offset, buffer + offset + stored);
    return JBI_SUCCESS;
  }
  // A compressed stream states its length; it must be the plain size, and
  // no stream of this size can give more (a 10-bit reference gives at most
  // 255 bytes), so nothing is allocated beyond what the data can fill.
  uint32_t stated = 0;
  if (!PGMIO_JBI_JTAG::jbi_uncompressed_length(buffer + offset, static_cast<size_t>(stored), stated) ||
      stated != plain || plain > stored * 8 / 10 * 255 + 3) {
    return JBI_ILLEGAL_FILE;
  }
  data.resize(static_cast<size_t>(plain));
  size_t produced = 0;
  if (PGMIO_JBI_JTAG::jbi_uncompress(buffer + offset, static_cast<size_t>(stored), data.data(), data.size(),
                                     h.version, produced) != JBI_SUCCESS ||
      produced != plain) {
    data.clear();
    return JBI_ILLEGAL_FILE;
  }
  return JBI_SUCCESS;
}

}  // namespace

int PGMIO_JBI_JTAG::jbi_get_data(const uint8_t* buffer, size_t length, const std::string& name,
                                 uint32_t& type, uint32_t& element_count,
                                 std::vector<uint8_t>& data) {
  data.clear();
  PGMIO_JBI_HEADER h;
  if (const int rc = jbi_read_header(buffer, length, h); rc != JBI_SUCCESS) return rc;
  const uint8_t* e = nullptr;
  uint32_t t = 0, count = 0;
  if (const int rc = find_variable(buffer, h, name, e, t, count); rc != JBI_SUCCESS) return rc;
  type = t;
  element_count = count;
  return read_initial_data(buffer, h, e, t, count, data);
}

int PGMIO_JBI_JTAG::jbi_get_variable_at(const uint8_t* buffer, size_t length, uint32_t index,
                                        PGMIO_JBI_VARIABLE& variable) {
  variable = PGMIO_JBI_VARIABLE{};
  PGMIO_JBI_HEADER h;
  if (const int rc = jbi_read_header(buffer, length, h); rc != JBI_SUCCESS) return rc;
  if (index >= h.variable_count) return JBI_ACTION_NOT_FOUND;
  const uint8_t* e = buffer + h.variable_table + static_cast<uint64_t>(index) * JBI_VARIABLE_ENTRY_SIZE;
  if (!read_string(buffer, h, h.string_table, be32(e), variable.name, 0)) return JBI_ILLEGAL_FILE;
  variable.type = be32(e + 4);
  variable.attributes = be32(e + 8);
  variable.count = be32(e + 12);
  if (variable.type > JBI_TYPE_INTEGER || variable.count == 0) return JBI_ILLEGAL_FILE;
  if ((variable.attributes & JBI_VAR_ARRAY) == 0 && variable.count != 1) return JBI_ILLEGAL_FILE;
  return read_initial_data(buffer, h, e, variable.type, variable.count, variable.data);
}

uint32_t PGMIO_JBI_JTAG::jbi_bits_required(uint32_t n) {
  uint32_t bits = 0;
  while (n != 0) {
    ++bits;
    n >>= 1;
  }
  return bits == 0 ? 1 : bits;
}

bool PGMIO_JBI_JTAG::jbi_read_packed(const uint8_t* in, size_t in_length, uint32_t n_bits,
                                     uint32_t& value) {
  uint64_t& position = packed_position();
  value = 0;
  if (n_bits > 32 || static_cast<uint64_t>(in_length) * 8 < position + n_bits) return false;
  for (uint32_t b = 0; b < n_bits; ++b, ++position) {
    if ((in[position / 8] >> (position % 8)) & 1u) value |= 1u << b;
  }
  return true;
}

bool PGMIO_JBI_JTAG::jbi_uncompressed_length(const uint8_t* in, size_t in_length,
                                             uint32_t& length) {
  if (in == nullptr || in_length < 4) return false;
  length = static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
           (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
  return true;
}

int PGMIO_JBI_JTAG::jbi_uncompress(const uint8_t* in, size_t in_length, uint8_t* out,
                                   size_t capacity, uint32_t version, size_t& out_length) {
  out_length = 0;
  packed_position() = 0;
  uint32_t length = 0;
  if (in == nullptr || !jbi_read_packed(in, in_length, 32, length)) return JBI_ILLEGAL_FILE;
  if (length > capacity) return JBI_ILLEGAL_FILE;
  const size_t window = version == 1 ? JBI_WINDOW_V1 : JBI_WINDOW_V0;
  size_t position = 0;
  while (position < length) {
    uint32_t kind = 0;
    if (!jbi_read_packed(in, in_length, 1, kind)) return JBI_ILLEGAL_FILE;
    if (kind == 0) {
      // Three literal bytes; those past the length are filler.
      for (int i = 0; i < 3 && position < length; ++i) {
        uint32_t byte = 0;
        if (!jbi_read_packed(in, in_length, 8, byte)) return JBI_ILLEGAL_FILE;
        out[position++] = static_cast<uint8_t>(byte);
      }
      continue;
    }
    uint32_t distance = 0, count = 0;
    const uint32_t distance_bits = jbi_bits_required(static_cast<uint32_t>(std::min(position, window)));
    if (!jbi_read_packed(in, in_length, distance_bits, distance) ||
        !jbi_read_packed(in, in_length, 8, count)) {
      return JBI_ILLEGAL_FILE;
    }
    if (distance == 0 || distance > position || distance > window) return JBI_ILLEGAL_FILE;
    for (uint32_t i = 0; i < count && position < length; ++i, ++position) {
      out[position] = out[position - distance];
    }
  }
  out_length = position;
  return JBI_SUCCESS;
}

size_t PGMIO_JBI_JTAG::jbi_strlen(const char* text) { return text == nullptr ? 0 : std::strlen(text); }

long PGMIO_JBI_JTAG::jbi_atol(const char* text) {
  if (text == nullptr) return 0;
  bool negative = false;
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  unsigned long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + static_cast<unsigned long>(*text - '0');
  return negative ? -static_cast<long>(value) : static_cast<long>(value);
}

void PGMIO_JBI_JTAG::jbi_ltoa(char* buffer, long value) {
  char digits[24];
  int n = 0;
  unsigned long magnitude = value < 0 ? 0ul - static_cast<unsigned long>(value)
                                      : static_cast<unsigned long>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *buffer++ = '-';
  while (n > 0) *buffer++ = digits[--n];
  *buffer = '\0';
}

char PGMIO_JBI_JTAG::jbi_toupper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

int PGMIO_JBI_JTAG::jbi_stricmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const int ca = static_cast<unsigned char>(jbi_toupper(*a));
    const int cb = static_cast<unsigned char>(jbi_toupper(*b));
    if (ca != cb || ca == 0) return ca - cb;
  }
}

void PGMIO_JBI_JTAG::jbi_strncpy(char* to, const char* from, size_t n) {
  if (n == 0) return;
  size_t i = 0;
  for (; i + 1 < n && from[i] != '\0'; ++i) to[i] = from[i];
  to[i] = '\0';
}

void PGMIO_JBI_JTAG::jbi_make_dword(uint8_t* buffer, uint32_t value) {
  buffer[0] = static_cast<uint8_t>(value >> 24);
  buffer[1] = static_cast<uint8_t>(value >> 16);
  buffer[2] = static_cast<uint8_t>(value >> 8);
  buffer[3] = static_cast<uint8_t>(value);
}

uint32_t PGMIO_JBI_JTAG::jbi_get_dword(const uint8_t* buffer) { return be32(buffer); }
