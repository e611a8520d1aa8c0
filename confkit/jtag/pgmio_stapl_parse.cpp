// STAPL lexer and parser; see pgmio_stapl_parse.h.
#include "confkit/jtag/pgmio_stapl_parse.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "confkit/jtag/pgmio_jbi_jtag.h"
#include "confkit/jtag/pgmio_stapl_text.h"

namespace {

using K = PGMIO_STAPL_STMT_KIND;
using EK = PGMIO_STAPL_EXPR_KIND;
using OP = PGMIO_STAPL_OP;

// ---------------------------------------------------------------- lexer

enum class TOK : uint8_t {
  END,      // end of the text
  NAME,     // a name or keyword; also a word that starts with a digit (numbers, CRC digits)
  STRING,   // "text": text without the quotes
  LITERAL,  // $hex, #binary, @packed: the marker and the characters, blanks included
  PUNCT,    // ; , = [ ] ( ) : .. and the operators
};

struct TOKEN {
  TOK type = TOK::END;
  std::string_view text;
  uint32_t line = 0;
  size_t offset = 0;  // of its first character
};

bool is_name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool is_packed_char(char c) { return is_word_char(c) || c == '@'; }

std::string at_line(uint32_t line, const std::string& what) {
  return "line " + std::to_string(line) + ": " + what;
}

bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Cuts the text into tokens one at a time, as the parser asks for them:
// each token is a view into the text, and the parser holds two at most.
class LEXER {
 public:
  explicit LEXER(std::string_view text) : m_text(text) {}
  // The next token (END at the end of the text); false with error at a
  // lexical fault.
  bool next(TOKEN& out, std::string& error);

 private:
  std::string_view m_text;
  size_t m_i = 0;
  uint32_t m_line = 1;
};

bool LEXER::next(TOKEN& out, std::string& error) {
  static constexpr std::array<std::string_view, 9> two_char = {"..", "<<", ">>", "<=", ">=", "==", "!=", "&&", "||"};
  const std::string_view text = m_text;
  uint32_t& line = m_line;
  size_t& i = m_i;
  const size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      ++i;
      continue;
    }
    if (is_blank(c)) {
      ++i;
      continue;
    }
    if (c == '\0') {
      error = at_line(line, "a NUL character in the text");
      return false;
    }
    if (c == '\'') {  // comment to the end of the line
      while (i < n && text[i] != '\n') ++i;
      continue;
    }
    TOKEN t;
    t.line = line;
    t.offset = i;
    if (c == '"') {
      size_t j = i + 1;
      while (j < n && text[j] != '"' && text[j] != '\n' && text[j] != '\0') ++j;
      if (j >= n || text[j] != '"') {
        error = at_line(line, "string not closed on its line");
        return false;
      }
      t.type = TOK::STRING;
      t.text = text.substr(i + 1, j - i - 1);
      i = j + 1;
      out = t;
      return true;
    }
    if (is_word_char(c)) {
      size_t j = i;
      while (j < n && is_word_char(text[j])) ++j;
      // CHR$ is one word.
      if (j < n && text[j] == '$' && same_word(text.substr(i, j - i), "CHR")) ++j;
      t.type = TOK::NAME;
      t.text = text.substr(i, j - i);
      i = j;
      out = t;
      return true;
    }
    if (c == '$' || c == '#' || c == '@') {
      // The digits of a literal may be broken over lines.
      size_t j = i + 1;
      size_t last = i + 1;  // one past the last digit
      uint32_t lines = 0;
      while (j < n) {
        const char d = text[j];
        const bool digit = c == '$' ? is_hex(d) : c == '#' ? (d == '0' || d == '1') : is_packed_char(d);
        if (digit) {
          last = ++j;
        } else if (is_blank(d)) {
          ++j;
        } else {
          break;
        }
      }
      for (size_t k = i; k < last; ++k) lines += text[k] == '\n' ? 1 : 0;
      if (last == i + 1) {
        error = at_line(line, std::string("no digits after \"") + c + "\"");
        return false;
      }
      t.type = TOK::LITERAL;
      t.text = text.substr(i, last - i);
      line += lines;
      i = last;
      out = t;
      return true;
    }
    bool two = false;
    if (i + 1 < n) {
      const std::string_view pair = text.substr(i, 2);
      two = std::find(two_char.begin(), two_char.end(), pair) != two_char.end();
    }
    if (two || std::string_view(";,=[]():+-*/%<>&|^!~").find(c) != std::string_view::npos) {
      t.type = TOK::PUNCT;
      t.text = text.substr(i, two ? 2 : 1);
      i += two ? 2 : 1;
      out = t;
      return true;
    }
    error = at_line(line, std::string("unexpected character \"") + c + "\"");
    return false;
  }
  out = TOKEN{};
  out.type = TOK::END;
  out.line = line;
  out.offset = n;
  return true;
}

// ---------------------------------------------------------------- parser

struct FUNCTION_NAME {
  std::string_view name;
  OP op;
};
constexpr FUNCTION_NAME kFunctions[] = {
    {"ABS", OP::ABS},   {"BOOL", OP::BOOL}, {"INT", OP::INT},   {"CHR$", OP::CHR},
    {"LOG2", OP::LOG2}, {"SQRT", OP::SQRT}, {"CEIL", OP::CEIL}, {"FLOOR", OP::FLOOR},
};

constexpr std::string_view kStateNames[] = {
    "RESET",  "IDLE",    "DRSELECT", "DRCAPTURE", "DRSHIFT",  "DREXIT1", "DRPAUSE", "DREXIT2",
    "DRUPDATE", "IRSELECT", "IRCAPTURE", "IRSHIFT", "IREXIT1", "IRPAUSE", "IREXIT2", "IRUPDATE",
};

// Binary operators by binding level, loosest first.
struct BINARY_OP {
  std::string_view text;
  OP op;
  int level;
};
constexpr BINARY_OP kBinary[] = {
    {"||", OP::LOR, 0}, {"&&", OP::LAND, 1}, {"|", OP::OR, 2},  {"^", OP::XOR, 3},  {"&", OP::AND, 4},
    {"==", OP::EQ, 5},  {"!=", OP::NE, 5},   {"<", OP::LT, 6},  {"<=", OP::LE, 6},  {">", OP::GT, 6},
    {">=", OP::GE, 6},  {"<<", OP::SHL, 7},  {">>", OP::SHR, 7}, {"+", OP::ADD, 8}, {"-", OP::SUB, 8},
    {"*", OP::MUL, 9},  {"/", OP::DIV, 9},   {"%", OP::MOD, 9},
};
constexpr int kLevels = 10;

// Words that begin statements; they are not taken as the target of an
// assignment without LET.
constexpr std::string_view kKeywords[] = {
    "ACTION", "BOOLEAN", "CALL",   "CRC",    "DATA",   "DRSCAN",  "DRSTOP",    "ENDDATA", "ENDPROC",
    "EXIT",   "EXPORT",  "FOR",    "FREQUENCY", "GOTO", "IF",     "INTEGER",   "IRSCAN",  "IRSTOP",
    "LET",    "NEXT",    "NOTE",   "POP",    "POSTDR", "POSTIR",  "PREDR",     "PREIR",   "PRINT",
    "PROCEDURE", "PUSH", "STATE",  "TRST",   "VECTOR", "VMAP",    "WAIT",
};

bool is_keyword(std::string_view w) {
  return std::any_of(std::begin(kKeywords), std::end(kKeywords), [&](std::string_view k) { return same_word(w, k); });
}

class PARSER {
 public:
  explicit PARSER(std::string_view text) : m_text(text), m_lexer(text) {
    // Hex and binary initial data allocated from declared sizes stay within
    // a budget proportional to the text (digits may be left out in front).
    // Compressed data are bounded by their own stream instead: a match of
    // 10 bits and more gives at most 255 bytes, so a stream cannot stand for
    // more than about 200 times its size (the erased image of a
    // configuration device comes close to that).
    m_data_budget = static_cast<uint64_t>(text.size()) * 4 + 65536;
  }

  bool program(PGMIO_STAPL_PROGRAM& p);
  const std::string& error() const { return m_error; }

 private:
  std::string_view m_text;
  LEXER m_lexer;
  // The current token and the one after it, when it has been read.
  TOKEN m_cur;
  TOKEN m_next;
  bool m_have_next = false;
  bool m_started = false;
  std::string m_error;
  uint32_t m_depth = 0;
  uint64_t m_data_budget = 0;

  // A lexical fault ends the text: the fault is the error, whatever the
  // parser finds wrong after it.
  TOKEN lexed() {
    TOKEN t;
    std::string error;
    if (!m_lexer.next(t, error)) {
      if (m_error.empty()) m_error = error;
      t = TOKEN{};
      t.type = TOK::END;
      t.offset = m_text.size();
    }
    return t;
  }
  const TOKEN& cur() {
    if (!m_started) {
      m_started = true;
      m_cur = lexed();
    }
    return m_cur;
  }
  const TOKEN& peek() {
    cur();
    if (!m_have_next) {
      m_next = m_cur.type == TOK::END ? m_cur : lexed();
      m_have_next = true;
    }
    return m_next;
  }
  void advance() {
    cur();
    if (m_cur.type == TOK::END) return;
    m_cur = m_have_next ? m_next : lexed();
    m_have_next = false;
  }
  bool fail(const std::string& what) { return fail_at(cur().line, what); }
  bool fail_at(uint32_t line, const std::string& what) {
    if (m_error.empty()) m_error = at_line(line, what);
    return false;
  }
  bool is_punct(std::string_view p) { return cur().type == TOK::PUNCT && cur().text == p; }
  bool is_word(std::string_view w) { return cur().type == TOK::NAME && same_word(cur().text, w); }
  bool accept(std::string_view p) {
    if (!is_punct(p)) return false;
    advance();
    return true;
  }
  bool expect(std::string_view p, const std::string& after) {
    if (accept(p)) return true;
    return fail("expected \"" + std::string(p) + "\" " + after + describe_current());
  }
  std::string describe_current() {
    switch (cur().type) {
      case TOK::END: return ", found the end of the text";
      case TOK::STRING: return ", found a string";
      case TOK::LITERAL: return ", found a literal";
      default: return ", found \"" + std::string(cur().text) + "\"";
    }
  }
  bool end_statement(const std::string& what) { return expect(";", "after " + what); }
  bool name(std::string& out, const std::string& what) {
    if (cur().type != TOK::NAME || !is_name_start(cur().text[0])) return fail("expected " + what + describe_current());
    out = std::string(cur().text);
    advance();
    return true;
  }
  bool number(uint32_t& out, const std::string& what) {
    if (cur().type != TOK::NAME || !std::isdigit(static_cast<unsigned char>(cur().text[0]))) {
      return fail("expected " + what + describe_current());
    }
    uint64_t v = 0;
    for (const char c : cur().text) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return fail("\"" + std::string(cur().text) + "\" is not a number");
      v = v * 10 + static_cast<uint64_t>(c - '0');
      if (v > 0xFFFFFFFFull) return fail("number " + std::string(cur().text) + " does not fit 32 bits");
    }
    out = static_cast<uint32_t>(v);
    advance();
    return true;
  }

  bool note(PGMIO_STAPL_PROGRAM& p);
  bool action(PGMIO_STAPL_PROGRAM& p);
  bool block(PGMIO_STAPL_PROGRAM& p, bool data);
  bool crc(PGMIO_STAPL_PROGRAM& p);
  bool statement(PGMIO_STAPL_STATEMENT& s, bool in_if);
  bool declaration(PGMIO_STAPL_STATEMENT& s);
  bool initial_value(PGMIO_STAPL_STATEMENT& s);
  bool scan(PGMIO_STAPL_STATEMENT& s);
  bool wait(PGMIO_STAPL_STATEMENT& s, bool trst);
  bool state_list(PGMIO_STAPL_STATEMENT& s, bool one);
  bool target(PGMIO_STAPL_EXPR& e, bool slice_allowed);
  bool expr(PGMIO_STAPL_EXPR& e) { return binary(e, 0); }
  bool binary(PGMIO_STAPL_EXPR& e, int level);
  bool unary(PGMIO_STAPL_EXPR& e);
  bool primary(PGMIO_STAPL_EXPR& e);
  bool literal(PGMIO_STAPL_EXPR& e);
  bool enter() {
    if (++m_depth > PGMIO_STAPL_MAX_DEPTH) return fail("nested more than " + std::to_string(PGMIO_STAPL_MAX_DEPTH) + " deep");
    return true;
  }
  void leave() { --m_depth; }
  bool state_word(PGMIO_STAPL_STATE& st) {
    if (cur().type != TOK::NAME) return false;
    st = pgmio_stapl_state_by_name(cur().text);
    return st != PGMIO_STAPL_STATE::NONE;
  }
  bool check_names(PGMIO_STAPL_PROGRAM& p);
};

bool PARSER::program(PGMIO_STAPL_PROGRAM& p) {
  while (cur().type != TOK::END) {
    if (p.has_crc) return fail("statement after the CRC statement");
    if (cur().type != TOK::NAME) return fail("expected a statement" + describe_current());
    if (is_word("NOTE")) {
      if (!note(p)) return false;
    } else if (is_word("ACTION")) {
      if (!action(p)) return false;
    } else if (is_word("PROCEDURE")) {
      if (!block(p, false)) return false;
    } else if (is_word("DATA")) {
      if (!block(p, true)) return false;
    } else if (is_word("CRC")) {
      if (!crc(p)) return false;
    } else if (is_word("ENDPROC") || is_word("ENDDATA")) {
      return fail(upper(cur().text) + " without its block");
    } else {
      return fail("\"" + std::string(cur().text) + "\" outside a PROCEDURE or DATA block");
    }
  }
  if (p.blocks.empty()) return fail("the text holds no PROCEDURE or DATA block");
  return check_names(p);
}

bool PARSER::note(PGMIO_STAPL_PROGRAM& p) {
  PGMIO_STAPL_NOTE n;
  n.line = cur().line;
  advance();
  if (cur().type == TOK::STRING || (cur().type == TOK::NAME && is_name_start(cur().text[0]))) {
    n.key = std::string(cur().text);
    advance();
  } else {
    return fail("a NOTE statement is NOTE \"key\" \"value\"");
  }
  if (cur().type != TOK::STRING) return fail("a NOTE statement is NOTE \"key\" \"value\"");
  n.value = std::string(cur().text);
  advance();
  if (!end_statement("the NOTE statement")) return false;
  p.notes.push_back(std::move(n));
  return true;
}

bool PARSER::action(PGMIO_STAPL_PROGRAM& p) {
  PGMIO_STAPL_ACTION_DEF a;
  a.line = cur().line;
  advance();
  if (!name(a.name, "the action's name")) return false;
  if (cur().type == TOK::STRING) {
    a.description = std::string(cur().text);
    advance();
  }
  if (!expect("=", "before the procedures of ACTION " + a.name)) return false;
  do {
    PGMIO_STAPL_ACTION_STEP step;
    if (!name(step.procedure, "a procedure of ACTION " + a.name)) return false;
    if (is_word("OPTIONAL")) {
      step.usage = PGMIO_STAPL_USAGE::OPTIONAL;
      advance();
    } else if (is_word("RECOMMENDED")) {
      step.usage = PGMIO_STAPL_USAGE::RECOMMENDED;
      advance();
    }
    a.steps.push_back(std::move(step));
  } while (accept(","));
  if (!end_statement("ACTION " + a.name)) return false;
  p.actions.push_back(std::move(a));
  return true;
}

bool PARSER::block(PGMIO_STAPL_PROGRAM& p, bool data) {
  PGMIO_STAPL_BLOCK b;
  b.data = data;
  b.line = cur().line;
  const std::string kind = data ? "DATA" : "PROCEDURE";
  const std::string end = data ? "ENDDATA" : "ENDPROC";
  advance();
  if (!name(b.name, "the name of the " + kind + " block")) return false;
  if (!data && is_word("USES")) {
    advance();
    do {
      std::string used;
      if (!name(used, "a name after USES")) return false;
      b.uses.push_back(std::move(used));
    } while (accept(","));
  }
  if (!end_statement(kind + " " + b.name)) return false;
  for (;;) {
    if (cur().type == TOK::END) return fail_at(b.line, kind + " " + b.name + " has no " + end);
    if (is_word(end) && !(peek().type == TOK::PUNCT && peek().text == ":")) {
      advance();
      if (!end_statement(end)) return false;
      break;
    }
    if (is_word("PROCEDURE") || is_word("DATA") || is_word("ACTION") || is_word("NOTE") || is_word("CRC")) {
      if (!(peek().type == TOK::PUNCT && (peek().text == "=" || peek().text == "[" || peek().text == ":"))) {
        return fail(upper(cur().text) + " inside " + kind + " " + b.name + " (no " + end + " before it)");
      }
    }
    if (data) {
      if (!is_word("BOOLEAN") && !is_word("INTEGER")) {
        return fail("only BOOLEAN and INTEGER declarations belong in DATA block " + b.name);
      }
      PGMIO_STAPL_STATEMENT s;
      s.line = cur().line;
      if (!declaration(s)) return false;
      b.statements.push_back(std::move(s));
      continue;
    }
    PGMIO_STAPL_STATEMENT s;
    s.line = cur().line;
    // A label: NAME ':'.
    if (cur().type == TOK::NAME && peek().type == TOK::PUNCT && peek().text == ":") {
      if (!is_name_start(cur().text[0])) return fail("a label is a name");
      s.label = std::string(cur().text);
      advance();
      advance();
      // A label before the end of the procedure or before another label
      // stands on an empty statement.
      if ((is_word(end) && !(peek().type == TOK::PUNCT && peek().text == ":")) ||
          (cur().type == TOK::NAME && peek().type == TOK::PUNCT && peek().text == ":")) {
        s.kind = K::EMPTY;
        b.statements.push_back(std::move(s));
        continue;
      }
      s.line = cur().line;
    }
    if (!statement(s, false)) return false;
    b.statements.push_back(std::move(s));
  }
  p.blocks.push_back(std::move(b));
  return true;
}

bool PARSER::crc(PGMIO_STAPL_PROGRAM& p) {
  const TOKEN start = cur();
  advance();
  const std::string bad = "the CRC statement is CRC and four hexadecimal digits";
  if (cur().type != TOK::NAME || cur().text.size() != 4) return fail(bad);
  uint32_t value = 0;
  for (const char c : cur().text) {
    if (!is_hex(c)) return fail(bad);
    value = value * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10);
  }
  advance();
  if (!end_statement("the CRC statement")) return false;
  p.has_crc = true;
  p.crc_line = start.line;
  p.stored_crc = static_cast<uint16_t>(value);
  p.computed_crc = pgmio_stapl_text_crc(m_text.substr(0, start.offset));
  return true;
}

bool PARSER::statement(PGMIO_STAPL_STATEMENT& s, bool in_if) {
  if (cur().type != TOK::NAME) return fail("expected a statement" + describe_current());
  const std::string word = upper(cur().text);
  const bool assignment_ahead = peek().type == TOK::PUNCT && (peek().text == "=" || peek().text == "[");
  if (!is_keyword(word) || (assignment_ahead && word != "LET" && word != "FOR")) {
    // An assignment without LET.
    s.kind = K::ASSIGN;
    s.args.resize(2);
    if (!target(s.args[0], true)) return false;
    if (!expect("=", "in the assignment")) return false;
    if (!expr(s.args[1])) return false;
    return end_statement("the assignment");
  }
  if (word == "BOOLEAN" || word == "INTEGER") {
    if (in_if) return fail("a declaration cannot follow THEN");
    return declaration(s);
  }
  advance();
  if (word == "LET") {
    s.kind = K::ASSIGN;
    s.args.resize(2);
    if (!target(s.args[0], true)) return false;
    if (!expect("=", "in the LET statement")) return false;
    if (!expr(s.args[1])) return false;
    return end_statement("the LET statement");
  }
  if (word == "CALL" || word == "GOTO") {
    s.kind = word == "CALL" ? K::CALL : K::GOTO;
    if (!name(s.name, word == "CALL" ? "the procedure to call" : "the label to go to")) return false;
    return end_statement(word);
  }
  if (word == "EXIT" || word == "PUSH") {
    s.kind = word == "EXIT" ? K::EXIT : K::PUSH;
    s.args.resize(1);
    if (!expr(s.args[0])) return false;
    return end_statement(word);
  }
  if (word == "POP") {
    s.kind = K::POP;
    s.args.resize(1);
    if (!target(s.args[0], false)) return false;
    return end_statement(word);
  }
  if (word == "IF") {
    s.kind = K::IF;
    s.args.resize(1);
    if (!expr(s.args[0])) return false;
    if (!is_word("THEN")) return fail("expected THEN after the condition of IF" + describe_current());
    advance();
    if (!enter()) return false;
    PGMIO_STAPL_STATEMENT inner;
    inner.line = cur().line;
    const bool ok = statement(inner, true);
    leave();
    if (!ok) return false;
    s.body.push_back(std::move(inner));
    return true;
  }
  if (word == "FOR") {
    s.kind = K::FOR;
    if (!name(s.name, "the loop variable")) return false;
    if (!expect("=", "after the loop variable")) return false;
    s.args.resize(2);
    if (!expr(s.args[0])) return false;
    if (!is_word("TO")) return fail("expected TO in the FOR statement" + describe_current());
    advance();
    if (!expr(s.args[1])) return false;
    if (is_word("STEP")) {
      advance();
      s.args.emplace_back();
      if (!expr(s.args[2])) return false;
    }
    return end_statement("the FOR statement");
  }
  if (word == "NEXT") {
    s.kind = K::NEXT;
    if (!name(s.name, "the loop variable")) return false;
    return end_statement(word);
  }
  if (word == "IRSCAN" || word == "DRSCAN") {
    s.kind = word == "IRSCAN" ? K::IRSCAN : K::DRSCAN;
    return scan(s);
  }
  if (word == "IRSTOP" || word == "DRSTOP") {
    s.kind = word == "IRSTOP" ? K::IRSTOP : K::DRSTOP;
    return state_list(s, true);
  }
  if (word == "STATE") {
    s.kind = K::STATE;
    return state_list(s, false);
  }
  if (word == "PREIR" || word == "POSTIR" || word == "PREDR" || word == "POSTDR") {
    s.kind = word == "PREIR" ? K::PREIR : word == "POSTIR" ? K::POSTIR : word == "PREDR" ? K::PREDR : K::POSTDR;
    s.args.resize(2);
    if (!expr(s.args[0])) return false;
    if (accept(",") && !expr(s.args[1])) return false;
    return end_statement(word);
  }
  if (word == "WAIT" || word == "TRST") {
    s.kind = word == "WAIT" ? K::WAIT : K::TRST;
    return wait(s, word == "TRST");
  }
  if (word == "FREQUENCY") {
    s.kind = K::FREQUENCY;
    s.args.resize(1);
    if (!is_punct(";") && !expr(s.args[0])) return false;
    return end_statement(word);
  }
  if (word == "PRINT") {
    s.kind = K::PRINT;
    if (is_punct(";")) return end_statement(word);
    do {
      PGMIO_STAPL_EXPR item;
      if (cur().type == TOK::STRING) {
        item.kind = EK::STRING;
        item.name = std::string(cur().text);
        advance();
      } else if (!expr(item)) {
        return false;
      }
      s.args.push_back(std::move(item));
    } while (accept(","));
    return end_statement(word);
  }
  if (word == "EXPORT") {
    s.kind = K::EXPORT;
    if (cur().type != TOK::STRING) return fail("EXPORT needs a quoted key" + describe_current());
    s.name = std::string(cur().text);
    advance();
    while (accept(",")) {
      PGMIO_STAPL_EXPR value;
      if (!expr(value)) return false;
      s.args.push_back(std::move(value));
    }
    return end_statement(word);
  }
  if (word == "VECTOR" || word == "VMAP") return fail(word + " statements are not supported");
  if (in_if) return fail(word + " cannot follow THEN");
  return fail(word + " cannot stand inside a procedure");
}

bool PARSER::declaration(PGMIO_STAPL_STATEMENT& s) {
  s.kind = K::DECLARE;
  s.decl.type = is_word("BOOLEAN") ? PGMIO_STAPL_BOOLEAN : PGMIO_STAPL_INTEGER;
  const std::string type = s.decl.type == PGMIO_STAPL_BOOLEAN ? "BOOLEAN" : "INTEGER";
  advance();
  if (!name(s.name, "the name of the " + type + " variable")) return false;
  if (accept("[")) {
    if (!number(s.decl.count, "the size of array " + s.name)) return false;
    if (s.decl.count == 0) return fail("array " + s.name + " needs a size from 1 to 4294967295");
    if (!expect("]", "after the size of array " + s.name)) return false;
    s.decl.array = true;
  }
  if (accept("=")) {
    if (!initial_value(s)) return false;
  }
  return end_statement("the declaration of " + s.name);
}

bool PARSER::initial_value(PGMIO_STAPL_STATEMENT& s) {
  PGMIO_STAPL_DECL& d = s.decl;
  const uint32_t line = cur().line;
  if (!d.array) {
    d.init = PGMIO_STAPL_INIT::EXPR;
    d.values.resize(1);
    return expr(d.values[0]);
  }
  const bool literal = cur().type == TOK::LITERAL && !(peek().type == TOK::PUNCT && peek().text != ";");
  if (literal) {
    const char marker = cur().text[0];
    if (d.type != PGMIO_STAPL_BOOLEAN) return fail(std::string("a \"") + marker + "\" value needs a BOOLEAN array, not INTEGER " + s.name);
    const uint64_t bytes = (static_cast<uint64_t>(d.count) + 7) / 8;
    const std::string too_large = "array " + s.name + " of " + std::to_string(d.count) + " elements is too large for the text's initial data";
    if (marker != '@') {
      if (bytes > m_data_budget) return fail(too_large);
      m_data_budget -= bytes;
      d.data.assign(static_cast<size_t>(bytes), 0);
    }
    std::string digits;
    for (const char c : cur().text.substr(1)) {
      if (!is_blank(c)) digits.push_back(c);
    }
    if (marker == '@') {
      d.init = PGMIO_STAPL_INIT::PACKED;
      std::vector<uint8_t> stream;
      uint64_t bits = 0;
      for (const char c : digits) {
        const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : (c >= 'A' && c <= 'Z')                   ? c - 'A' + 10
                      : (c >= 'a' && c <= 'z')                   ? c - 'a' + 36
                      : c == '_'                                 ? 62
                                                                 : 63;
        for (int b = 0; b < 6; ++b, ++bits) {
          if (bits % 8 == 0) stream.push_back(0);
          if ((v >> b) & 1) stream.back() = static_cast<uint8_t>(stream.back() | (1u << (bits % 8)));
        }
      }
      if (bits % 8 != 0) stream.pop_back();  // a last partial byte is padding
      uint32_t stated = 0;
      if (!PGMIO_JBI_JTAG::jbi_uncompressed_length(stream.data(), stream.size(), stated)) {
        return fail_at(line, "compressed data of " + s.name + " is too short");
      }
      if (stated != bytes) {
        return fail_at(line, "compressed data of " + s.name + " holds " + std::to_string(stated) + " bytes, the array " +
                                 std::to_string(bytes));
      }
      if (bytes > static_cast<uint64_t>(stream.size()) * 8 / 10 * 255 + 3) return fail_at(line, too_large);
      d.data.assign(static_cast<size_t>(bytes), 0);
      size_t produced = 0;
      if (PGMIO_JBI_JTAG::jbi_uncompress(stream.data(), stream.size(), d.data.data(), d.data.size(), 1 /* the window of version 1 */,
                                         produced) != JBI_SUCCESS ||
          produced != bytes) {
        return fail_at(line, "compressed data of " + s.name + " is damaged");
      }
      if (d.count % 8 != 0 && (d.data.back() >> (d.count % 8)) != 0) {
        return fail_at(line, "compressed data of " + s.name + " has more bits than the array's " + std::to_string(d.count));
      }
    } else {
      d.init = marker == '$' ? PGMIO_STAPL_INIT::HEX : PGMIO_STAPL_INIT::BINARY;
      const int per = marker == '$' ? 4 : 1;
      uint64_t element = 0;
      for (size_t i = digits.size(); i > 0; --i) {
        const char c = digits[i - 1];
        const int v = per == 4 ? (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10)
                               : c - '0';
        for (int b = 0; b < per; ++b, ++element) {
          if (((v >> b) & 1) == 0) continue;
          if (element >= d.count) return fail_at(line, "the value of " + s.name + " has more bits than its " + std::to_string(d.count) + " elements");
          d.data[static_cast<size_t>(element / 8)] = static_cast<uint8_t>(d.data[static_cast<size_t>(element / 8)] | (1u << (element % 8)));
        }
      }
    }
    advance();
    return true;
  }
  d.init = PGMIO_STAPL_INIT::LIST;
  do {
    PGMIO_STAPL_EXPR v;
    if (!expr(v)) return false;
    d.values.push_back(std::move(v));
    if (d.values.size() > d.count) {
      return fail_at(line, "array " + s.name + " has more than its " + std::to_string(d.count) + " initial values");
    }
  } while (accept(","));
  if (d.values.size() != d.count) {
    return fail_at(line, "array " + s.name + " of " + std::to_string(d.count) + " elements has " +
                             std::to_string(d.values.size()) + " initial values");
  }
  return true;
}

bool PARSER::scan(PGMIO_STAPL_STATEMENT& s) {
  const std::string word = s.kind == K::IRSCAN ? "IRSCAN" : "DRSCAN";
  s.args.resize(6);
  if (!expr(s.args[0])) return false;
  if (!expect(",", "after the length of " + word)) return false;
  if (!expr(s.args[1])) return false;
  bool capture = false;
  bool compare = false;
  while (accept(",")) {
    if (is_word("CAPTURE") && !capture) {
      advance();
      capture = true;
      if (!target(s.args[2], true)) return false;
    } else if (is_word("COMPARE") && !compare) {
      advance();
      compare = true;
      if (!expr(s.args[3])) return false;
      if (!expect(",", "after the expected data of COMPARE")) return false;
      if (!expr(s.args[4])) return false;
      if (!expect(",", "after the mask of COMPARE")) return false;
      if (!target(s.args[5], false)) return false;
    } else {
      return fail("expected CAPTURE or COMPARE in " + word + describe_current());
    }
  }
  return end_statement(word);
}

bool PARSER::state_list(PGMIO_STAPL_STATEMENT& s, bool one) {
  const std::string word = s.kind == K::STATE ? "STATE" : s.kind == K::IRSTOP ? "IRSTOP" : "DRSTOP";
  do {
    PGMIO_STAPL_STATE st = PGMIO_STAPL_STATE::NONE;
    if (!state_word(st)) return fail("expected a JTAG state in " + word + describe_current());
    s.states.push_back(st);
    advance();
    if (one) break;
    accept(",");
  } while (!is_punct(";") && cur().type != TOK::END);
  return end_statement(word);
}

bool PARSER::wait(PGMIO_STAPL_STATEMENT& s, bool trst) {
  const std::string word = trst ? "TRST" : "WAIT";
  s.args.resize(2);
  if (!trst) s.states.assign(2, PGMIO_STAPL_STATE::NONE);
  bool cycles = false;
  bool usec = false;
  do {
    PGMIO_STAPL_STATE st = PGMIO_STAPL_STATE::NONE;
    if (!trst && state_word(st) && peek().type == TOK::PUNCT && (peek().text == "," || peek().text == ";")) {
      const bool before = !cycles && !usec;
      PGMIO_STAPL_STATE& slot = before ? s.states[0] : s.states[1];
      if (slot != PGMIO_STAPL_STATE::NONE || (before && s.states[1] != PGMIO_STAPL_STATE::NONE)) {
        return fail("too many states in WAIT");
      }
      slot = st;
      advance();
      continue;
    }
    if (!trst && s.states[1] != PGMIO_STAPL_STATE::NONE) return fail("the end state closes the WAIT statement");
    PGMIO_STAPL_EXPR count;
    if (!expr(count)) return false;
    if (is_word("CYCLES") && !cycles) {
      cycles = true;
      s.args[0] = std::move(count);
    } else if (is_word("USEC") && !usec) {
      usec = true;
      s.args[1] = std::move(count);
    } else {
      return fail("expected CYCLES or USEC in " + word + describe_current());
    }
    advance();
  } while (accept(","));
  if (!cycles && !usec) return fail(word + " needs a count of CYCLES or USEC");
  return end_statement(word);
}

// A variable, an element or (slice_allowed) a range of an array.
bool PARSER::target(PGMIO_STAPL_EXPR& e, bool slice_allowed) {
  if (!name(e.name, "a variable")) return false;
  e.kind = EK::VARIABLE;
  if (!accept("[")) return true;
  e.args.resize(1);
  if (!expr(e.args[0])) return false;
  if (accept("..")) {
    if (!slice_allowed) return fail("a range of " + e.name + " cannot stand here");
    e.kind = EK::SLICE;
    e.args.emplace_back();
    if (!expr(e.args[1])) return false;
  } else {
    e.kind = EK::INDEX;
  }
  return expect("]", "after the index of " + e.name);
}

bool PARSER::binary(PGMIO_STAPL_EXPR& e, int level) {
  if (level >= kLevels) return unary(e);
  if (!binary(e, level + 1)) return false;
  // Each operator of a chain deepens the tree by one: the chain counts
  // towards the nesting bound while it is read.
  uint32_t chain = 0;
  for (;;) {
    const BINARY_OP* found = nullptr;
    if (cur().type == TOK::PUNCT) {
      for (const BINARY_OP& b : kBinary) {
        if (b.level == level && cur().text == b.text) found = &b;
      }
    }
    if (found == nullptr) break;
    advance();
    if (!enter()) return false;
    ++chain;
    PGMIO_STAPL_EXPR rhs;
    if (!binary(rhs, level + 1)) return false;
    PGMIO_STAPL_EXPR node;
    node.kind = EK::BINARY;
    node.op = found->op;
    node.args.push_back(std::move(e));
    node.args.push_back(std::move(rhs));
    e = std::move(node);
  }
  m_depth -= chain;
  return true;
}

bool PARSER::unary(PGMIO_STAPL_EXPR& e) {
  OP op = OP::NONE;
  if (is_punct("-")) op = OP::NEGATE;
  if (is_punct("!")) op = OP::NOT;
  if (is_punct("~")) op = OP::INVERT;
  if (op == OP::NONE) return primary(e);
  advance();
  if (!enter()) return false;
  PGMIO_STAPL_EXPR operand;
  if (!unary(operand)) return false;
  leave();
  if (op == OP::NEGATE && operand.kind == EK::NUMBER) {
    // A negative number is one number.
    e = std::move(operand);
    e.number = static_cast<int32_t>(0u - static_cast<uint32_t>(e.number));
    return true;
  }
  e.kind = EK::UNARY;
  e.op = op;
  e.args.push_back(std::move(operand));
  return true;
}

bool PARSER::literal(PGMIO_STAPL_EXPR& e) {
  const char marker = cur().text[0];
  if (marker == '@') return fail("compressed \"@\" data belong in a declaration's initial value");
  e.kind = EK::LITERAL;
  e.radix = marker;
  std::string digits;
  for (const char c : cur().text.substr(1)) {
    if (!is_blank(c)) digits.push_back(c);
  }
  const int per = marker == '$' ? 4 : 1;
  e.bits = static_cast<uint32_t>(std::min<uint64_t>(digits.size() * static_cast<uint64_t>(per), 0xFFFFFFFFu));
  if (digits.size() * static_cast<uint64_t>(per) > 0xFFFFFFFFull) return fail("literal too long");
  e.data.assign((static_cast<size_t>(e.bits) + 7) / 8, 0);
  uint64_t element = 0;
  for (size_t i = digits.size(); i > 0; --i) {
    const char c = digits[i - 1];
    const int v = per == 4 ? (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10)
                           : c - '0';
    for (int b = 0; b < per; ++b, ++element) {
      if ((v >> b) & 1) e.data[static_cast<size_t>(element / 8)] = static_cast<uint8_t>(e.data[static_cast<size_t>(element / 8)] | (1u << (element % 8)));
    }
  }
  advance();
  return true;
}

bool PARSER::primary(PGMIO_STAPL_EXPR& e) {
  const TOKEN& t = cur();
  if (t.type == TOK::LITERAL) return literal(e);
  if (t.type == TOK::PUNCT && t.text == "(") {
    advance();
    if (!enter()) return false;
    if (!expr(e)) return false;
    leave();
    return expect(")", "to close the parenthesis");
  }
  if (t.type == TOK::STRING) return fail("a string cannot stand in an expression");
  if (t.type != TOK::NAME) return fail("expected an expression" + describe_current());
  if (std::isdigit(static_cast<unsigned char>(t.text[0]))) {
    uint32_t v = 0;
    if (!number(v, "a number")) return false;
    e.kind = EK::NUMBER;
    e.number = static_cast<int32_t>(v);
    return true;
  }
  for (const FUNCTION_NAME& f : kFunctions) {
    if (same_word(t.text, f.name) && peek().type == TOK::PUNCT && peek().text == "(") {
      advance();
      advance();
      e.kind = EK::FUNCTION;
      e.op = f.op;
      e.args.resize(1);
      if (!enter()) return false;
      if (!expr(e.args[0])) return false;
      leave();
      return expect(")", "after the argument of " + std::string(f.name));
    }
  }
  if (is_keyword(t.text) && !(peek().type == TOK::PUNCT && peek().text == "[")) {
    return fail("expected an expression, found the keyword \"" + std::string(t.text) + "\"");
  }
  if (!enter()) return false;
  const bool ok = target(e, true);
  leave();
  return ok;
}

// Names are unique per kind, every ACTION, USES and CALL names a block of
// the right kind, every GOTO a label of its procedure. The procedures of
// an ACTION and of USES take the spelling of the block's own name (byte
// code names them by the block's index).
bool PARSER::check_names(PGMIO_STAPL_PROGRAM& p) {
  std::map<std::string, const PGMIO_STAPL_BLOCK*> blocks;
  for (const PGMIO_STAPL_BLOCK& b : p.blocks) {
    if (!blocks.emplace(upper(b.name), &b).second) return fail_at(b.line, "block " + b.name + " is defined twice");
  }
  std::set<std::string> actions;
  for (PGMIO_STAPL_ACTION_DEF& a : p.actions) {
    if (!actions.insert(upper(a.name)).second) return fail_at(a.line, "ACTION " + a.name + " is defined twice");
    for (PGMIO_STAPL_ACTION_STEP& step : a.steps) {
      const auto it = blocks.find(upper(step.procedure));
      if (it == blocks.end() || it->second->data) {
        return fail_at(a.line, "ACTION " + a.name + " names " + step.procedure + ", which is no PROCEDURE");
      }
      step.procedure = it->second->name;
    }
  }
  for (PGMIO_STAPL_BLOCK& b : p.blocks) {
    for (std::string& u : b.uses) {
      const auto it = blocks.find(upper(u));
      if (it == blocks.end()) return fail_at(b.line, "PROCEDURE " + b.name + " uses " + u + ", which is not defined");
      u = it->second->name;
    }
    std::set<std::string> labels;
    for (const PGMIO_STAPL_STATEMENT& s : b.statements) {
      if (!s.label.empty() && !labels.insert(upper(s.label)).second) {
        return fail_at(s.line, "label " + s.label + " is defined twice in " + b.name);
      }
    }
    // CALL and GOTO may stand alone or after THEN (IF nests to a bounded depth).
    for (const PGMIO_STAPL_STATEMENT& top : b.statements) {
      const PGMIO_STAPL_STATEMENT* s = &top;
      while (s != nullptr) {
        if (s->kind == K::CALL) {
          const auto it = blocks.find(upper(s->name));
          if (it == blocks.end() || it->second->data) return fail_at(s->line, "CALL " + s->name + ": no such PROCEDURE");
        }
        if (s->kind == K::GOTO && labels.count(upper(s->name)) == 0) {
          return fail_at(s->line, "GOTO " + s->name + ": no such label in " + b.name);
        }
        s = s->kind == K::IF && !s->body.empty() ? &s->body[0] : nullptr;
      }
    }
  }
  return true;
}

}  // namespace

const char* pgmio_stapl_state_name(PGMIO_STAPL_STATE state) {
  const auto i = static_cast<size_t>(state);
  return i < std::size(kStateNames) ? kStateNames[i].data() : "NONE";
}

PGMIO_STAPL_STATE pgmio_stapl_state_by_name(std::string_view name) {
  for (size_t i = 0; i < std::size(kStateNames); ++i) {
    if (same_word(name, kStateNames[i])) return static_cast<PGMIO_STAPL_STATE>(i);
  }
  return PGMIO_STAPL_STATE::NONE;
}

bool pgmio_parse_stapl(std::string_view text, PGMIO_STAPL_PROGRAM& program, std::string& error) {
  program = PGMIO_STAPL_PROGRAM{};
  error.clear();
  PARSER parser(text);
  PGMIO_STAPL_PROGRAM p;
  if (!parser.program(p) || !parser.error().empty()) {
    error = parser.error();
    return false;
  }
  program = std::move(p);
  return true;
}
