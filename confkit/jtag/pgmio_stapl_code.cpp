// The byte-code layout of a STAPL program and its decoder; see
// pgmio_stapl_code.h and docs/stapl-bytecode.md ("Code section").
#include "confkit/jtag/pgmio_stapl_code.h"

#include <cctype>
#include <map>
#include <utility>

#include "confkit/jtag/pgmio_jam.h"
#include "confkit/jtag/pgmio_jbi_jtag.h"
#include "confkit/jtag/pgmio_stapl_parse.h"
#include "confkit/objfiles/pgmio_crc.h"

namespace {

using K = PGMIO_STAPL_STMT_KIND;
using EK = PGMIO_STAPL_EXPR_KIND;
using OP = PGMIO_STAPL_OP;

constexpr uint32_t kCrcPresent = 0x80000000u;
// Deepest nesting the decoder takes. The parser bounds what it reads at
// once; a chain of operators read after a deep left operand adds to that
// operand's depth, so a parsed tree is at most twice as deep.
constexpr uint32_t kMaxDecodeDepth = 2 * PGMIO_STAPL_MAX_DEPTH + 4;

std::string upper(const std::string& s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

void put_word(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 24));
  b.push_back(static_cast<uint8_t>(v >> 16));
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void set_word(std::vector<uint8_t>& b, size_t at, uint32_t v) { PGMIO_JBI_JTAG::jbi_make_dword(b.data() + at, v); }

// Unsigned numbers of the code section: 7 bits per byte, least significant
// group first, bit 7 set on every byte but the last.
void put_uv(std::vector<uint8_t>& b, uint32_t v) {
  while (v >= 0x80) {
    b.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  b.push_back(static_cast<uint8_t>(v));
}

bool valid_op(EK kind, uint8_t op) {
  switch (kind) {
    case EK::UNARY: return op >= 1 && op <= 3;
    case EK::BINARY: return op >= 10 && op <= 27;
    case EK::FUNCTION: return op >= 40 && op <= 47;
    default: return op == 0;
  }
}

// Plain initial data of a declaration stored in the variable table, or
// false when its value is an expression the code section carries.
bool table_data(const PGMIO_STAPL_DECL& d, std::vector<uint8_t>& plain) {
  plain.clear();
  switch (d.init) {
    case PGMIO_STAPL_INIT::HEX:
    case PGMIO_STAPL_INIT::BINARY:
    case PGMIO_STAPL_INIT::PACKED:
      plain = d.data;
      return true;
    case PGMIO_STAPL_INIT::EXPR:
    case PGMIO_STAPL_INIT::LIST:
      break;
    default:
      return false;
  }
  for (const PGMIO_STAPL_EXPR& v : d.values) {
    if (v.kind != EK::NUMBER || (d.type == PGMIO_STAPL_BOOLEAN && v.number != 0 && v.number != 1)) return false;
  }
  if (d.values.size() != d.count) return false;
  if (d.type == PGMIO_STAPL_BOOLEAN) {
    plain.assign((d.values.size() + 7) / 8, 0);
    for (size_t i = 0; i < d.values.size(); ++i) {
      if (d.values[i].number != 0) plain[i / 8] = static_cast<uint8_t>(plain[i / 8] | (1u << (i % 8)));
    }
  } else {
    for (const PGMIO_STAPL_EXPR& v : d.values) put_word(plain, static_cast<uint32_t>(v.number));
  }
  return true;
}

// ---------------------------------------------------------------- encoder

struct VARIABLE_ENTRY {
  uint32_t name = 0;
  uint32_t type = 0;
  uint32_t attributes = 0;
  uint32_t count = 0;
  std::vector<uint8_t> stored;
};

class ENCODER {
 public:
  explicit ENCODER(bool compress) : m_compress(compress) {}
  bool run(const PGMIO_STAPL_PROGRAM& p, std::vector<uint8_t>& out, std::string& error);

 private:
  bool m_compress;
  std::vector<uint8_t> m_strings;
  std::map<std::string, uint32_t> m_string_at;
  std::vector<VARIABLE_ENTRY> m_variables;
  std::map<std::string, uint32_t> m_block_index;
  std::vector<uint8_t> m_code;
  std::string m_error;

  bool string(const std::string& s, uint32_t& at) {
    if (s.find('\0') != std::string::npos) {
      m_error = "a text holds a zero byte";
      return false;
    }
    const auto it = m_string_at.find(s);
    if (it != m_string_at.end()) {
      at = it->second;
      return true;
    }
    if (m_strings.size() + s.size() + 1 > 0x7FFFFFFFu) {
      m_error = "the string table is larger than byte code can hold";
      return false;
    }
    at = static_cast<uint32_t>(m_strings.size());
    m_strings.insert(m_strings.end(), s.begin(), s.end());
    m_strings.push_back(0);
    m_string_at.emplace(s, at);
    return true;
  }
  bool put_string(const std::string& s) {
    uint32_t at = 0;
    if (!string(s, at)) return false;
    put_uv(m_code, at);
    return true;
  }
  bool put_optional_string(const std::string& s) {
    if (s.empty()) {
      put_uv(m_code, 0);
      return true;
    }
    uint32_t at = 0;
    if (!string(s, at)) return false;
    put_uv(m_code, at + 1);
    return true;
  }
  bool block_index(const std::string& name, uint32_t& index) {
    const auto it = m_block_index.find(upper(name));
    if (it == m_block_index.end()) {
      m_error = "no block is named " + name;
      return false;
    }
    index = it->second;
    return true;
  }
  bool expr(const PGMIO_STAPL_EXPR& e);
  bool statement(const PGMIO_STAPL_STATEMENT& s);
  bool declaration(const PGMIO_STAPL_STATEMENT& s);
};

bool ENCODER::expr(const PGMIO_STAPL_EXPR& e) {
  m_code.push_back(static_cast<uint8_t>(e.kind));
  switch (e.kind) {
    case EK::NONE: return true;
    case EK::NUMBER: put_word(m_code, static_cast<uint32_t>(e.number)); return true;
    case EK::LITERAL:
      m_code.push_back(static_cast<uint8_t>(e.radix));
      put_uv(m_code, e.bits);
      if (e.data.size() != (static_cast<uint64_t>(e.bits) + 7) / 8) {
        m_error = "a literal's data do not match its bits";
        return false;
      }
      m_code.insert(m_code.end(), e.data.begin(), e.data.end());
      return true;
    case EK::VARIABLE:
    case EK::STRING: return put_string(e.name);
    case EK::INDEX:
    case EK::SLICE:
      if (!put_string(e.name)) return false;
      break;
    case EK::UNARY:
    case EK::BINARY:
    case EK::FUNCTION: m_code.push_back(static_cast<uint8_t>(e.op)); break;
  }
  const size_t arity = e.kind == EK::BINARY || e.kind == EK::SLICE ? 2 : 1;
  if (e.args.size() != arity) {
    m_error = "an expression without its operands";
    return false;
  }
  for (const PGMIO_STAPL_EXPR& a : e.args) {
    if (!expr(a)) return false;
  }
  return true;
}

bool ENCODER::declaration(const PGMIO_STAPL_STATEMENT& s) {
  const PGMIO_STAPL_DECL& d = s.decl;
  VARIABLE_ENTRY v;
  if (!string(s.name, v.name)) return false;
  v.type = d.type;
  v.count = d.count;
  v.attributes = d.array ? JBI_VAR_ARRAY : 0;
  std::vector<uint8_t> plain;
  const bool in_table = table_data(d, plain);
  if (in_table) {
    v.attributes |= JBI_VAR_INITIALISED;
    v.stored = std::move(plain);
    if (m_compress && d.array && !v.stored.empty()) {
      std::vector<uint8_t> packed = pgmio_jam_compress(v.stored.data(), v.stored.size(), SVF_JBC_2);
      if (packed.size() < v.stored.size()) {
        v.stored = std::move(packed);
        v.attributes |= JBI_VAR_COMPRESSED;
      }
    }
  }
  put_uv(m_code, static_cast<uint32_t>(m_variables.size()));
  m_variables.push_back(std::move(v));
  m_code.push_back(static_cast<uint8_t>(d.init));
  if (!in_table && (d.init == PGMIO_STAPL_INIT::EXPR || d.init == PGMIO_STAPL_INIT::LIST)) {
    put_uv(m_code, static_cast<uint32_t>(d.values.size()));
    for (const PGMIO_STAPL_EXPR& e : d.values) {
      if (!expr(e)) return false;
    }
  }
  return true;
}

bool ENCODER::statement(const PGMIO_STAPL_STATEMENT& s) {
  m_code.push_back(static_cast<uint8_t>(s.kind));
  put_uv(m_code, s.line);
  if (!put_optional_string(s.label)) return false;
  if (s.kind == K::DECLARE) return declaration(s);
  if (!put_optional_string(s.name)) return false;
  put_uv(m_code, static_cast<uint32_t>(s.args.size()));
  for (const PGMIO_STAPL_EXPR& e : s.args) {
    if (!expr(e)) return false;
  }
  put_uv(m_code, static_cast<uint32_t>(s.states.size()));
  for (const PGMIO_STAPL_STATE st : s.states) m_code.push_back(static_cast<uint8_t>(st));
  put_uv(m_code, static_cast<uint32_t>(s.body.size()));
  for (const PGMIO_STAPL_STATEMENT& b : s.body) {
    if (!statement(b)) return false;
  }
  return true;
}

bool ENCODER::run(const PGMIO_STAPL_PROGRAM& p, std::vector<uint8_t>& out, std::string& error) {
  out.clear();
  for (size_t i = 0; i < p.blocks.size(); ++i) m_block_index.emplace(upper(p.blocks[i].name), static_cast<uint32_t>(i));

  // The code section: its own header, the actions' lists, the blocks.
  put_word(m_code, PGMIO_STAPL_CODE_FORMAT);
  put_word(m_code, static_cast<uint32_t>(p.notes.size()));
  for (const PGMIO_STAPL_NOTE& n : p.notes) put_word(m_code, n.line);
  put_word(m_code, p.has_crc ? kCrcPresent | p.stored_crc : 0u);
  put_word(m_code, p.has_crc ? p.computed_crc : 0u);
  put_word(m_code, p.has_crc ? p.crc_line : 0u);

  std::vector<uint32_t> action_lists;
  for (const PGMIO_STAPL_ACTION_DEF& a : p.actions) {
    action_lists.push_back(static_cast<uint32_t>(m_code.size()));
    put_word(m_code, static_cast<uint32_t>(a.steps.size()));
    for (const PGMIO_STAPL_ACTION_STEP& step : a.steps) {
      uint32_t index = 0;
      if (!block_index(step.procedure, index)) {
        error = m_error;
        return false;
      }
      put_word(m_code, index);
      put_word(m_code, static_cast<uint32_t>(step.usage));
    }
    put_word(m_code, a.line);
  }
  std::vector<std::pair<uint32_t, uint32_t>> block_code;  // offset, size
  for (const PGMIO_STAPL_BLOCK& b : p.blocks) {
    const size_t start = m_code.size();
    m_code.push_back(b.data ? 1 : 0);
    put_uv(m_code, b.line);
    put_uv(m_code, static_cast<uint32_t>(b.uses.size()));
    for (const std::string& u : b.uses) {
      uint32_t index = 0;
      if (!block_index(u, index)) {
        error = m_error;
        return false;
      }
      put_uv(m_code, index);
    }
    put_uv(m_code, static_cast<uint32_t>(b.statements.size()));
    for (const PGMIO_STAPL_STATEMENT& s : b.statements) {
      if (!statement(s)) {
        error = m_error;
        return false;
      }
    }
    block_code.emplace_back(static_cast<uint32_t>(start), static_cast<uint32_t>(m_code.size() - start));
  }

  // Names of the tables (the code section's strings are in already).
  std::vector<uint32_t> note_names, action_names, action_texts, block_names;
  bool ok = true;
  for (const PGMIO_STAPL_NOTE& n : p.notes) {
    uint32_t k = 0, v = 0;
    ok = ok && string(n.key, k) && string(n.value, v);
    note_names.push_back(k);
    note_names.push_back(v);
  }
  for (const PGMIO_STAPL_ACTION_DEF& a : p.actions) {
    uint32_t n = 0, d = 0xFFFFFFFFu;
    ok = ok && string(a.name, n) && (a.description.empty() || string(a.description, d));
    action_names.push_back(n);
    action_texts.push_back(d);
  }
  for (const PGMIO_STAPL_BLOCK& b : p.blocks) {
    uint32_t n = 0;
    ok = ok && string(b.name, n);
    block_names.push_back(n);
  }
  if (!ok) {
    error = m_error;
    return false;
  }

  uint64_t data_size = 0;
  for (const VARIABLE_ENTRY& v : m_variables) data_size += v.stored.size();
  const uint64_t string_table = JBI_HEADER_SIZE_V1;
  const uint64_t note_table = string_table + m_strings.size();
  const uint64_t action_table = note_table + uint64_t{JBI_NOTE_ENTRY_SIZE} * p.notes.size();
  const uint64_t procedure_table = action_table + uint64_t{JBI_ACTION_ENTRY_SIZE} * p.actions.size();
  const uint64_t variable_table = procedure_table + uint64_t{JBI_PROCEDURE_ENTRY_SIZE} * p.blocks.size();
  const uint64_t data_start = variable_table + uint64_t{JBI_VARIABLE_ENTRY_SIZE} * m_variables.size();
  const uint64_t code_start = data_start + data_size;
  const uint64_t crc_offset = code_start + m_code.size();
  if (crc_offset + 2 > 0xFFFFFFFFull) {
    error = "the program is larger than byte code can hold (4 GiB)";
    return false;
  }

  std::vector<uint8_t> b(JBI_HEADER_SIZE_V1, 0);
  b.reserve(static_cast<size_t>(crc_offset + 2));
  b[0] = 'J';
  b[1] = 'A';
  b[2] = 'M';
  b[3] = 1;
  b.insert(b.end(), m_strings.begin(), m_strings.end());
  for (const uint32_t o : note_names) put_word(b, o);
  for (size_t i = 0; i < p.actions.size(); ++i) {
    put_word(b, action_names[i]);
    put_word(b, action_texts[i]);
    put_word(b, action_lists[i]);
  }
  for (size_t i = 0; i < p.blocks.size(); ++i) {
    put_word(b, block_names[i]);
    put_word(b, block_code[i].first);
    put_word(b, block_code[i].second);
  }
  uint64_t data_at = data_start;
  for (const VARIABLE_ENTRY& v : m_variables) {
    put_word(b, v.name);
    put_word(b, v.type);
    put_word(b, v.attributes);
    put_word(b, v.count);
    put_word(b, v.stored.empty() ? 0u : static_cast<uint32_t>(data_at));
    put_word(b, static_cast<uint32_t>(v.stored.size()));
    data_at += v.stored.size();
  }
  for (const VARIABLE_ENTRY& v : m_variables) b.insert(b.end(), v.stored.begin(), v.stored.end());
  b.insert(b.end(), m_code.begin(), m_code.end());
  set_word(b, 4, p.actions.empty() ? 0 : static_cast<uint32_t>(action_table));
  set_word(b, 8, p.blocks.empty() ? 0 : static_cast<uint32_t>(procedure_table));
  set_word(b, 12, static_cast<uint32_t>(string_table));
  set_word(b, 16, static_cast<uint32_t>(string_table));
  set_word(b, 20, p.notes.empty() ? 0 : static_cast<uint32_t>(note_table));
  set_word(b, 24, m_variables.empty() ? 0 : static_cast<uint32_t>(variable_table));
  set_word(b, 28, static_cast<uint32_t>(code_start));
  set_word(b, 32, static_cast<uint32_t>(m_strings.size()));
  set_word(b, 36, static_cast<uint32_t>(m_code.size()));
  set_word(b, 40, static_cast<uint32_t>(crc_offset));
  set_word(b, 44, static_cast<uint32_t>(m_variables.size()));
  set_word(b, 48, static_cast<uint32_t>(p.actions.size()));
  set_word(b, 52, static_cast<uint32_t>(p.blocks.size()));
  set_word(b, 60, static_cast<uint32_t>(p.notes.size()));
  const uint16_t crc = static_cast<uint16_t>(~pgmio_crc16_update(0xFFFF, b.data(), b.size()));
  b.push_back(static_cast<uint8_t>(crc >> 8));
  b.push_back(static_cast<uint8_t>(crc));
  out = std::move(b);
  return true;
}

// ---------------------------------------------------------------- decoder

class DECODER {
 public:
  DECODER(const uint8_t* buffer, size_t length) : m_buffer(buffer), m_length(length) {}
  bool run(PGMIO_STAPL_PROGRAM& p);
  std::string m_error;

 private:
  const uint8_t* m_buffer;
  size_t m_length;
  PGMIO_JBI_HEADER m_h;
  // The code section being read: [m_at, m_end) of the buffer.
  uint64_t m_at = 0;
  uint64_t m_end = 0;
  uint32_t m_depth = 0;
  std::vector<PGMIO_JBI_VARIABLE> m_variables;
  std::vector<bool> m_variable_used;

  bool fail(const std::string& what) {
    if (m_error.empty()) m_error = what;
    return false;
  }
  bool fail_code(const std::string& what) {
    return fail(what + " at code byte " + std::to_string(m_at - m_h.code_section));
  }
  // Positions the reader at offset..offset+size of the code section.
  bool seek(uint64_t offset, uint64_t size) {
    if (offset > m_h.code_size || size > m_h.code_size - offset) return fail("a code offset outside the code section");
    m_at = m_h.code_section + offset;
    m_end = m_at + size;
    return true;
  }
  bool u8(uint8_t& v) {
    if (m_at >= m_end) return fail_code("the code ends early");
    v = m_buffer[m_at++];
    return true;
  }
  bool word(uint32_t& v) {
    if (m_end - m_at < 4) return fail_code("the code ends early");
    v = PGMIO_JBI_JTAG::jbi_get_dword(m_buffer + m_at);
    m_at += 4;
    return true;
  }
  bool uv(uint32_t& v) {
    v = 0;
    for (int i = 0; i < 5; ++i) {
      uint8_t b = 0;
      if (!u8(b)) return false;
      if (i == 4 && b > 0x0F) return fail_code("a number above 32 bits");
      v |= static_cast<uint32_t>(b & 0x7F) << (7 * i);
      if ((b & 0x80) == 0) return true;
    }
    return fail_code("a number above 32 bits");
  }
  bool string_at(uint64_t offset, std::string& out) {
    const uint64_t begin = m_h.string_table;
    const uint64_t end = begin + m_h.string_table_size;
    if (offset >= m_h.string_table_size) return fail("a string offset outside the string table");
    const uint8_t* p = m_buffer + begin + offset;
    size_t n = 0;
    while (begin + offset + n < end && p[n] != 0) ++n;
    if (begin + offset + n >= end) return fail("a string without its zero byte");
    out.assign(reinterpret_cast<const char*>(p), n);
    return true;
  }
  bool string(std::string& out) {
    uint32_t at = 0;
    return uv(at) && string_at(at, out);
  }
  bool optional_string(std::string& out) {
    uint32_t at = 0;
    if (!uv(at)) return false;
    out.clear();
    return at == 0 || string_at(static_cast<uint64_t>(at) - 1, out);
  }
  bool enter() {
    if (++m_depth > kMaxDecodeDepth) return fail_code("nesting deeper than " + std::to_string(kMaxDecodeDepth));
    return true;
  }
  bool expr(PGMIO_STAPL_EXPR& e);
  bool statement(PGMIO_STAPL_STATEMENT& s, const std::vector<PGMIO_STAPL_BLOCK>& blocks);
  bool declaration(PGMIO_STAPL_STATEMENT& s);
};

bool DECODER::expr(PGMIO_STAPL_EXPR& e) {
  if (!enter()) return false;
  uint8_t kind = 0;
  if (!u8(kind)) return false;
  if (kind > static_cast<uint8_t>(EK::STRING)) return fail_code("an unknown expression kind " + std::to_string(kind));
  e.kind = static_cast<EK>(kind);
  size_t arity = 0;
  switch (e.kind) {
    case EK::NONE: break;
    case EK::NUMBER: {
      uint32_t v = 0;
      if (!word(v)) return false;
      e.number = static_cast<int32_t>(v);
      break;
    }
    case EK::LITERAL: {
      uint8_t radix = 0;
      if (!u8(radix) || !uv(e.bits)) return false;
      if (radix != '$' && radix != '#') return fail_code("a literal of an unknown radix");
      e.radix = static_cast<char>(radix);
      const uint64_t bytes = (static_cast<uint64_t>(e.bits) + 7) / 8;
      if (bytes > m_end - m_at) return fail_code("the code ends early");
      e.data.assign(m_buffer + m_at, m_buffer + m_at + bytes);
      m_at += bytes;
      if (e.bits % 8 != 0 && (e.data.back() >> (e.bits % 8)) != 0) return fail_code("a literal with bits beyond its length");
      break;
    }
    case EK::VARIABLE:
    case EK::STRING:
      if (!string(e.name)) return false;
      break;
    case EK::INDEX:
    case EK::SLICE:
      if (!string(e.name)) return false;
      arity = e.kind == EK::SLICE ? 2 : 1;
      break;
    case EK::UNARY:
    case EK::BINARY:
    case EK::FUNCTION: {
      uint8_t op = 0;
      if (!u8(op)) return false;
      if (!valid_op(e.kind, op)) return fail_code("an unknown operator " + std::to_string(op));
      e.op = static_cast<OP>(op);
      arity = e.kind == EK::BINARY ? 2 : 1;
      break;
    }
  }
  e.args.resize(arity);
  for (PGMIO_STAPL_EXPR& a : e.args) {
    if (!expr(a)) return false;
  }
  --m_depth;
  return true;
}

bool DECODER::declaration(PGMIO_STAPL_STATEMENT& s) {
  uint32_t index = 0;
  uint8_t init = 0;
  if (!uv(index) || !u8(init)) return false;
  if (index >= m_variables.size()) return fail_code("a variable index outside the variable table");
  if (m_variable_used[index]) return fail_code("variable " + std::to_string(index) + " declared twice");
  m_variable_used[index] = true;
  if (init > static_cast<uint8_t>(PGMIO_STAPL_INIT::PACKED)) return fail_code("an unknown kind of initial value");
  PGMIO_JBI_VARIABLE& v = m_variables[index];
  PGMIO_STAPL_DECL& d = s.decl;
  s.name = v.name;
  d.type = static_cast<uint8_t>(v.type);
  d.array = (v.attributes & JBI_VAR_ARRAY) != 0;
  d.count = v.count;
  d.init = static_cast<PGMIO_STAPL_INIT>(init);
  const bool in_table = (v.attributes & JBI_VAR_INITIALISED) != 0;
  switch (d.init) {
    case PGMIO_STAPL_INIT::NONE:
      if (in_table) return fail_code("initial data for a variable declared without a value");
      return true;
    case PGMIO_STAPL_INIT::HEX:
    case PGMIO_STAPL_INIT::BINARY:
    case PGMIO_STAPL_INIT::PACKED:
      if (!in_table || !d.array || d.type != PGMIO_STAPL_BOOLEAN) return fail_code("a Boolean array literal without its data");
      if (d.count % 8 != 0 && (v.data.back() >> (d.count % 8)) != 0) return fail_code("initial data beyond the array");
      d.data = std::move(v.data);
      return true;
    case PGMIO_STAPL_INIT::EXPR:
    case PGMIO_STAPL_INIT::LIST:
      break;
  }
  if ((d.init == PGMIO_STAPL_INIT::EXPR) == d.array) return fail_code("an initial value of the wrong form");
  if (in_table) {
    // One number per element.
    for (uint32_t i = 0; i < d.count; ++i) {
      PGMIO_STAPL_EXPR n;
      n.kind = EK::NUMBER;
      n.number = d.type == PGMIO_STAPL_BOOLEAN
                     ? static_cast<int32_t>(pgmio_stapl_bit(v.data, i))
                     : static_cast<int32_t>(PGMIO_JBI_JTAG::jbi_get_dword(v.data.data() + 4 * static_cast<size_t>(i)));
      d.values.push_back(std::move(n));
    }
    if (d.type == PGMIO_STAPL_BOOLEAN && d.count % 8 != 0 && (v.data.back() >> (d.count % 8)) != 0) {
      return fail_code("initial data beyond the array");
    }
    return true;
  }
  uint32_t n = 0;
  if (!uv(n)) return false;
  if (n != (d.array ? d.count : 1u)) return fail_code("an initial value list not of the array's size");
  for (uint32_t i = 0; i < n; ++i) {
    PGMIO_STAPL_EXPR e;
    if (!expr(e)) return false;  // each reads at least one byte: the loop ends with the code
    d.values.push_back(std::move(e));
  }
  return true;
}

bool DECODER::statement(PGMIO_STAPL_STATEMENT& s, const std::vector<PGMIO_STAPL_BLOCK>& blocks) {
  if (!enter()) return false;
  uint8_t kind = 0;
  if (!u8(kind)) return false;
  if (kind > static_cast<uint8_t>(K::POP)) return fail_code("an unknown statement kind " + std::to_string(kind));
  s.kind = static_cast<K>(kind);
  if (!uv(s.line) || !optional_string(s.label)) return false;
  if (s.kind == K::DECLARE) {
    if (!declaration(s)) return false;
    --m_depth;
    return true;
  }
  uint32_t n = 0;
  if (!optional_string(s.name) || !uv(n)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    PGMIO_STAPL_EXPR e;
    if (!expr(e)) return false;
    s.args.push_back(std::move(e));
  }
  if (!uv(n)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t st = 0;
    if (!u8(st)) return false;
    if (st > static_cast<uint8_t>(PGMIO_STAPL_STATE::IRUPDATE) && st != static_cast<uint8_t>(PGMIO_STAPL_STATE::NONE)) {
      return fail_code("an unknown JTAG state " + std::to_string(st));
    }
    s.states.push_back(static_cast<PGMIO_STAPL_STATE>(st));
  }
  if (!uv(n)) return false;
  if (n > 1 || (n == 1) != (s.kind == K::IF)) return fail_code("a statement body where none belongs");
  for (uint32_t i = 0; i < n; ++i) {
    PGMIO_STAPL_STATEMENT b;
    if (!statement(b, blocks)) return false;
    s.body.push_back(std::move(b));
  }
  --m_depth;
  return true;
}

bool DECODER::run(PGMIO_STAPL_PROGRAM& p) {
  if (PGMIO_JBI_JTAG::jbi_read_header(m_buffer, m_length, m_h) != JBI_SUCCESS) return fail("not a valid byte-code file");
  if (m_h.version != 1) return fail("byte code of version " + std::to_string(m_h.version) + " holds no code section");
  if (m_h.code_size == 0) return fail("the file has no code section");

  // Notes, actions, blocks and variables from their tables.
  for (int32_t i = 0; static_cast<uint32_t>(i) < m_h.note_count;) {
    PGMIO_STAPL_NOTE n;
    if (PGMIO_JBI_JTAG::jbi_get_note(m_buffer, m_length, &i, n.key, n.value, 0) != JBI_SUCCESS) {
      return fail("a damaged note table");
    }
    p.notes.push_back(std::move(n));
  }
  for (uint32_t i = 0; i < m_h.variable_count; ++i) {
    PGMIO_JBI_VARIABLE v;
    if (PGMIO_JBI_JTAG::jbi_get_variable_at(m_buffer, m_length, i, v) != JBI_SUCCESS) {
      return fail("variable " + std::to_string(i) + " of the variable table is damaged");
    }
    m_variables.push_back(std::move(v));
  }
  m_variable_used.assign(m_variables.size(), false);

  if (!seek(0, m_h.code_size)) return false;
  uint32_t format = 0, note_lines = 0;
  if (!word(format) || !word(note_lines)) return false;
  if (format != PGMIO_STAPL_CODE_FORMAT) return fail("a code section of format " + std::to_string(format));
  if (note_lines != p.notes.size()) return fail("the code section's note lines do not match the note table");
  for (PGMIO_STAPL_NOTE& n : p.notes) {
    if (!word(n.line)) return false;
  }
  uint32_t crc = 0, computed = 0, crc_line = 0;
  if (!word(crc) || !word(computed) || !word(crc_line)) return false;
  // Without a CRC statement the record is all zero.
  if ((crc & ~(kCrcPresent | 0xFFFFu)) != 0 || computed > 0xFFFF ||
      ((crc & kCrcPresent) == 0 && (crc | computed | crc_line) != 0)) {
    return fail("a damaged CRC record");
  }
  p.has_crc = (crc & kCrcPresent) != 0;
  p.stored_crc = static_cast<uint16_t>(crc);
  p.computed_crc = static_cast<uint16_t>(computed);
  p.crc_line = crc_line;

  // Block names first: the actions and USES name blocks by index. Names
  // are unique, as in a text.
  const uint8_t* const table = m_buffer + m_h.procedure_table;
  std::map<std::string, uint32_t> names;
  for (uint32_t i = 0; i < m_h.procedure_count; ++i) {
    PGMIO_STAPL_BLOCK b;
    if (!string_at(PGMIO_JBI_JTAG::jbi_get_dword(table + 12 * static_cast<size_t>(i)), b.name)) return false;
    if (!names.emplace(upper(b.name), i).second) return fail("block " + b.name + " is defined twice");
    p.blocks.push_back(std::move(b));
  }
  const uint8_t* const actions = m_buffer + m_h.action_table;
  for (uint32_t i = 0; i < m_h.action_count; ++i) {
    const uint8_t* e = actions + 12 * static_cast<size_t>(i);
    PGMIO_STAPL_ACTION_DEF a;
    const uint64_t name = static_cast<uint64_t>(m_h.action_name_base) + PGMIO_JBI_JTAG::jbi_get_dword(e);
    if (name < m_h.string_table || !string_at(name - m_h.string_table, a.name)) return fail("a damaged action name");
    const uint32_t text = PGMIO_JBI_JTAG::jbi_get_dword(e + 4);
    if (text != 0xFFFFFFFFu && !string_at(text, a.description)) return false;
    const uint32_t list = PGMIO_JBI_JTAG::jbi_get_dword(e + 8);
    if (!seek(list, m_h.code_size - static_cast<uint64_t>(std::min(list, m_h.code_size)))) return false;
    uint32_t steps = 0;
    if (!word(steps)) return false;
    if (steps > (m_end - m_at) / 8) return fail_code("an action list longer than the code");
    for (uint32_t k = 0; k < steps; ++k) {
      uint32_t index = 0, usage = 0;
      if (!word(index) || !word(usage)) return false;
      if (index >= p.blocks.size() || usage > 2) return fail_code("a damaged action list");
      a.steps.push_back({p.blocks[index].name, static_cast<PGMIO_STAPL_USAGE>(usage)});
    }
    if (!word(a.line)) return false;
    p.actions.push_back(std::move(a));
  }
  for (uint32_t i = 0; i < m_h.procedure_count; ++i) {
    PGMIO_STAPL_BLOCK& b = p.blocks[i];
    const uint8_t* e = table + 12 * static_cast<size_t>(i);
    if (!seek(PGMIO_JBI_JTAG::jbi_get_dword(e + 4), PGMIO_JBI_JTAG::jbi_get_dword(e + 8))) return false;
    uint8_t data = 0;
    uint32_t n = 0;
    if (!u8(data) || !uv(b.line) || !uv(n)) return false;
    if (data > 1) return fail_code("a block of an unknown kind");
    b.data = data == 1;
    for (uint32_t k = 0; k < n; ++k) {
      uint32_t index = 0;
      if (!uv(index)) return false;
      if (index >= p.blocks.size()) return fail_code("USES names no block");
      b.uses.push_back(p.blocks[index].name);
    }
    if (!uv(n)) return false;
    for (uint32_t k = 0; k < n; ++k) {
      PGMIO_STAPL_STATEMENT s;
      if (!statement(s, p.blocks)) return false;
      b.statements.push_back(std::move(s));
    }
    if (m_at != m_end) return fail_code("bytes left over in block " + b.name);
  }
  return true;
}

}  // namespace

bool pgmio_stapl_to_jbc(const PGMIO_STAPL_PROGRAM& program, bool compress, std::vector<uint8_t>& out,
                        std::string& error) {
  error.clear();
  ENCODER encoder(compress);
  return encoder.run(program, out, error);
}

bool pgmio_jbc_to_stapl(const uint8_t* buffer, size_t length, PGMIO_STAPL_PROGRAM& program, std::string& error) {
  program = PGMIO_STAPL_PROGRAM{};
  error.clear();
  DECODER decoder(buffer, length);
  PGMIO_STAPL_PROGRAM p;
  if (!decoder.run(p)) {
    error = decoder.m_error;
    return false;
  }
  program = std::move(p);
  return true;
}
