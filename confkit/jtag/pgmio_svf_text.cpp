#include "confkit/jtag/pgmio_svf_text.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"

namespace {

constexpr const char* kKeywords[] = {"ENDDR", "ENDIR",   "TRST", "HDR",   "HIR", "SDR", "SIR",
                                     "TDR",   "TIR",     "RUNTEST", "WAIT", "STATE", "!"};
constexpr size_t kFlushBytes = 1u << 16;
constexpr char kDigits[] = "0123456789ABCDEF";

}  // namespace

const char* svfe_keyword(SVFE_STATEMENT kind) {
  const int k = static_cast<int>(kind);
  return k >= 0 && k <= SVFE_COMMENT ? kKeywords[k] : "";
}

bool svfe_is_scan(SVFE_STATEMENT kind) { return kind >= SVFE_HDR && kind <= SVFE_TIR; }

// ---- PGMIO_SCAN_BITS

void PGMIO_SCAN_BITS::append_bits(const uint8_t* data, uint64_t first, uint64_t count) {
  if (count == 0) return;
  PIECE p;
  p.start = m_n_bits;
  p.count = count;
  p.data = data;
  p.first = first;
  m_pieces.push_back(p);
  m_n_bits += count;
}

void PGMIO_SCAN_BITS::append_fill(bool value, uint64_t count) {
  if (count == 0) return;
  if (!m_pieces.empty() && m_pieces.back().fill && (m_pieces.back().value != 0) == value) {
    m_pieces.back().count += count;
  } else {
    PIECE p;
    p.start = m_n_bits;
    p.count = count;
    p.fill = true;
    p.value = value ? 1 : 0;
    m_pieces.push_back(p);
  }
  m_n_bits += count;
}

void PGMIO_SCAN_BITS::append_value(uint64_t value, uint32_t count) {
  if (count == 0) return;
  PGMIO_INTERNAL_CHECK(count <= 64);
  count = std::min<uint32_t>(count, 64);
  PIECE p;
  p.start = m_n_bits;
  p.count = count;
  p.value = count == 64 ? value : (value & ((uint64_t{1} << count) - 1));
  m_pieces.push_back(p);
  m_n_bits += count;
}

void PGMIO_SCAN_BITS::append_copy(const std::vector<bool>& bits) {
  if (bits.empty()) return;
  PIECE p;
  p.start = m_n_bits;
  p.count = bits.size();
  p.copy_index = m_copies.size();
  m_copies.push_back(bits);
  m_pieces.push_back(p);
  m_n_bits += bits.size();
}

bool PGMIO_SCAN_BITS::piece_bit(const PIECE& p, uint64_t offset) const {
  if (p.data != nullptr) {
    const uint64_t b = p.first + offset;
    return ((p.data[b >> 3] >> (b & 7)) & 1u) != 0;
  }
  if (p.fill) return p.value != 0;
  if (p.copy_index != SIZE_MAX) return m_copies[p.copy_index][offset];
  return ((p.value >> offset) & 1u) != 0;
}

bool PGMIO_SCAN_BITS::bit(uint64_t index) const {
  if (index >= m_n_bits) return false;
  auto it = std::upper_bound(m_pieces.begin(), m_pieces.end(), index,
                             [](uint64_t i, const PIECE& p) { return i < p.start; });
  const PIECE& p = *(it - 1);
  return piece_bit(p, index - p.start);
}

bool PGMIO_SCAN_BITS::all(bool value) const {
  for (const PIECE& p : m_pieces) {
    if (p.fill) {
      if ((p.value != 0) != value) return false;
      continue;
    }
    for (uint64_t k = 0; k < p.count; ++k) {
      if (piece_bit(p, k) != value) return false;
    }
  }
  return true;
}

// ---- PGMIO_SVF_WRITER

PGMIO_SVF_WRITER::PGMIO_SVF_WRITER(std::string* text) : m_text(text) {}

PGMIO_SVF_WRITER::PGMIO_SVF_WRITER(int fd) : m_fd(fd) { m_buffer.reserve(kFlushBytes + 512); }

PGMIO_SVF_WRITER::~PGMIO_SVF_WRITER() { flush(); }

void PGMIO_SVF_WRITER::drain() {
  if (m_buffer.empty()) return;
  if (m_good) {
    if (m_text != nullptr) {
      m_text->append(m_buffer);
    } else {
      std::string reason;
      if (!fio_write_all(m_fd, m_buffer.data(), m_buffer.size(), &reason)) {
        m_good = false;
        m_failure = reason;
      }
    }
  }
  m_bytes += m_buffer.size();
  m_buffer.clear();
}

bool PGMIO_SVF_WRITER::flush() {
  drain();
  return m_good;
}

void PGMIO_SVF_WRITER::put(char c) {
  m_buffer.push_back(c);
  ++m_column;
  if (m_buffer.size() >= kFlushBytes) drain();
}

void PGMIO_SVF_WRITER::put(const std::string& text) {
  m_buffer.append(text);
  m_column += text.size();
  if (m_buffer.size() >= kFlushBytes) drain();
}

void PGMIO_SVF_WRITER::line_end() {
  m_buffer.append("\r\n");
  m_column = 0;
  if (m_buffer.size() >= kFlushBytes) drain();
}

void PGMIO_SVF_WRITER::wrap() {
  line_end();
  put('\t');
}

void PGMIO_SVF_WRITER::token(const std::string& text) {
  if (m_column > 1 && m_column + text.size() > SVF_MAX_LINE_CHARS) wrap();
  put(text);
}

std::string PGMIO_SVF_WRITER::hex_digits(const PGMIO_SCAN_BITS& bits) {
  std::string text;
  PGMIO_SVF_WRITER w(&text);
  w.m_column = 0;
  w.hex_value(bits);
  w.flush();
  // A value written alone never wraps unless it is longer than a line.
  std::string digits;
  for (char c : text) {
    if (c != '\r' && c != '\n' && c != '\t') digits.push_back(c);
  }
  return digits;
}

void PGMIO_SVF_WRITER::hex_value(const PGMIO_SCAN_BITS& bits) {
  const uint64_t n = bits.n_bits();
  if (n == 0) {
    token("0");
    return;
  }
  const uint64_t n_digits = (n + 3) / 4;
  const auto& pieces = bits.pieces();
  size_t pi = pieces.size() - 1;
  for (uint64_t d = n_digits; d-- > 0;) {
    const uint64_t low = d * 4;
    const uint64_t high = std::min<uint64_t>(low + 4, n);  // exclusive
    unsigned nibble = 0;
    while (pieces[pi].start > high - 1) --pi;
    const auto& p = pieces[pi];
    if (p.data != nullptr && low >= p.start && high == low + 4 && high <= p.start + p.count &&
        ((p.first + (low - p.start)) & 3) == 0) {
      const uint64_t b = p.first + (low - p.start);
      nibble = (p.data[b >> 3] >> (b & 7)) & 0xFu;
    } else {
      size_t qi = pi;
      for (uint64_t i = high; i-- > low;) {
        while (pieces[qi].start > i) --qi;
        const auto& q = pieces[qi];
        nibble = (nibble << 1) | (bits.piece_bit(q, i - q.start) ? 1u : 0u);
      }
    }
    if (m_column + 2 > SVF_MAX_LINE_CHARS) wrap();
    put(kDigits[nibble]);
  }
}

void PGMIO_SVF_WRITER::comment_text(const std::string& text, bool own_line) {
  // A comment runs to the end of its line: a long one continues on comment
  // lines of its own.
  size_t at = 0;
  bool first = true;
  while (first || at < text.size()) {
    if (!first) {
      line_end();
      put('!');
    } else if (!own_line) {
      if (m_column + 2 > SVF_MAX_LINE_CHARS) {
        line_end();
      } else {
        put(' ');
      }
      put('!');
    } else {
      put('!');
    }
    first = false;
    const size_t room = SVF_MAX_LINE_CHARS > m_column ? SVF_MAX_LINE_CHARS - m_column : 0;
    const size_t take = std::min(room == 0 ? size_t{1} : room, text.size() - at);
    for (size_t k = 0; k < take; ++k) {
      const char c = text[at + k];
      put(c == '\r' || c == '\n' ? ' ' : c);
    }
    at += take;
  }
}

bool PGMIO_SVF_WRITER::write_frequency(uint32_t hz) {
  char text[64];
  std::snprintf(text, sizeof text, "FREQUENCY %.2E HZ;", static_cast<double>(hz));
  put(text);
  line_end();
  return m_good;
}

bool PGMIO_SVF_WRITER::write(const SVF_STATEMENT& s) {
  switch (s.kind) {
    case SVFE_COMMENT:
      comment_text(s.comment, true);
      line_end();
      return m_good;
    case SVFE_ENDDR:
    case SVFE_ENDIR:
    case SVFE_TRST:
      put(svfe_keyword(s.kind));
      put(' ');
      put(s.argument);
      put(';');
      break;
    case SVFE_STATE:
      put("STATE");
      for (const std::string& state : s.states) token(" " + state);
      put(';');
      break;
    case SVFE_RUNTEST:
    case SVFE_WAIT:
      put(svfe_keyword(s.kind));
      if (!s.run_state.empty()) put(" " + s.run_state);
      put(" " + std::to_string(s.n_tcks) + " TCK");
      if (!s.end_state.empty()) put(" ENDSTATE " + s.end_state);
      put(';');
      break;
    default: {
      if (!svfe_is_scan(s.kind)) return m_good;
      put(svfe_keyword(s.kind));
      put(" " + std::to_string(s.n_bits));
      const std::pair<const char*, const PGMIO_SCAN_BITS*> values[] = {
          {" TDI (", s.tdi}, {" TDO (", s.tdo}, {" MASK (", s.mask}, {" SMASK (", s.smask}};
      for (const auto& [head, bits] : values) {
        if (bits == nullptr) continue;
        token(head);
        hex_value(*bits);
        token(")");
      }
      put(';');
      break;
    }
  }
  if (!s.comment.empty()) comment_text(s.comment, false);
  line_end();
  return m_good;
}
