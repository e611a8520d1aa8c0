#include "confkit/devices/pgm_device_list_reader.h"

#include <limits>
#include <memory>

#include "confkit/core/pgmio_msgs.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"

namespace {

// Counted from the end of the name token. What lies beyond the limit on the same line is read as
// ordinary tokens.
constexpr size_t k_comment_skip = 1023;
constexpr uint32_t k_max_ir_length = 255;

// Whitespace-separated tokens with a sticky failure: once a value cannot be
// read, every later read fails too.
class TOKEN_STREAM {
 public:
  explicit TOKEN_STREAM(std::string_view text) : m_text(text) {}

  bool failed() const { return m_failed; }
  // Why a value could not be read ("" when the text ended).
  const std::string& stop_reason() const { return m_stop; }

  // The token is a view into the text given to the constructor, so that text must outlive it. Line
  // ends are counted while skipping towards a token, which leaves m_line on the token's own line.
  bool token(std::string_view& out) {
    if (m_failed) return false;
    while (m_pos < m_text.size() && is_space(m_text[m_pos])) {
      if (m_text[m_pos] == '\n') ++m_line;
      ++m_pos;
    }
    // Reaching the end sets the failure mark. Before a name this is the normal end of the list;
    // inside a record it is a missing value.
    if (m_pos == m_text.size()) return fail();
    const size_t start = m_pos;
    while (m_pos < m_text.size() && !is_space(m_text[m_pos])) ++m_pos;
    out = m_text.substr(start, m_pos - start);
    return true;
  }

  // Skips the rest of the line: at most `limit` characters, the line end
  // included.
  void skip_line(size_t limit) {
    for (size_t n = 0; n < limit && m_pos < m_text.size(); ++n) {
      if (m_text[m_pos++] == '\n') {
        ++m_line;
        break;
      }
    }
  }

  // The line (from 1) of the last token read.
  uint32_t line() const { return m_line; }

  bool integer(long long low, long long high, long long& value) {
    std::string_view text;
    // A list that ends inside a record keeps the record with its defaults.
    if (!token(text)) return false;
    long long v = 0;
    if (!gen_parse_integer(text, v) || v < low || v > high) {
      m_stop = "'" + gen_escape_text(std::string(text)) + "' is not a number of the record";
      return fail();
    }
    value = v;
    return true;
  }

  // Each reader leaves the target unchanged when the value cannot be read.
  void read_i32(int32_t& target) {
    long long v = 0;
    if (integer(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), v)) {
      target = static_cast<int32_t>(v);
    }
  }
  bool read_u32(uint32_t& target, uint32_t high = std::numeric_limits<uint32_t>::max()) {
    long long v = 0;
    if (!integer(0, high, v)) return false;
    target = static_cast<uint32_t>(v);
    return true;
  }
  void read_flag(bool& target) {
    long long v = 0;
    if (integer(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), v)) {
      target = v != 0;
    }
  }
  // The count comes from the file, so nothing is reserved for it and the loop stops at the first
  // failed read. With n = 1000 and three numbers left, one pair is kept and the third number is
  // dropped with its missing mask.
  void read_pairs(uint32_t n, std::vector<PGM_IDCODE>& out) {
    for (uint32_t i = 0; i < n && !m_failed; ++i) {
      PGM_IDCODE pair;
      if (!read_u32(pair.idcode) || !read_u32(pair.mask)) break;
      out.push_back(pair);
    }
  }

 private:
  static bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  }
  bool fail() {
    m_failed = true;
    return false;
  }

  std::string_view m_text;
  size_t m_pos = 0;
  uint32_t m_line = 1;
  bool m_failed = false;
  std::string m_stop;
};

// The IR length: any unsigned 32-bit value reads; one the JTAG server cannot
// take (above 255) marks the record to be skipped. The record is still read to
// its end, so the next record starts where it should.
bool read_ir_length(TOKEN_STREAM& in, uint32_t& target, uint32_t& line) {
  uint32_t value = target;
  // An unreadable length gives true: the record is kept with its default, and the stream's failure
  // mark ends the reading later. False is left for a value that was read but is too large, such as
  // 300, and target then stays as it was.
  if (!in.read_u32(value)) return true;
  line = in.line();
  if (value > k_max_ir_length) return false;
  target = value;
  return true;
}

void warn_skipped(std::string_view source, uint32_t line, const std::string& name) {
  pgmio_report(WPGMIO_DEVICE_LIST_IR_LENGTH(
      static_cast<int32_t>(line), source.empty() ? std::string("(text)") : std::string(source), name));
}

// "F" is 70 - 55 = 15 and "f" gives the same; "G" is not refused and counts as 16.
uint32_t capture_digit(char ch) {
  if (ch >= '0' && ch <= '9') return static_cast<uint32_t>(ch - '0');
  const auto upper = static_cast<unsigned char>((ch >= 'a' && ch <= 'z') ? ch - 'a' + 'A' : ch);
  return static_cast<uint32_t>(upper) - 55u;  // wraps for characters below 'A' - 10
}

// "1F" gives 1 * 16 + 15 = 31. The arithmetic is modulo 2^32, so of more than eight hexadecimal
// digits the last eight remain.
uint32_t capture_number(std::string_view digits) {
  uint32_t value = 0;
  for (char ch : digits) value = value * 16u + capture_digit(ch);
  return value;
}

}  // namespace

// "155/3FF" gives the value 0x155 and the mask 0x3FF.
void pgm_parse_capture_token(std::string_view token, uint32_t& value, uint32_t& mask) {
  const size_t slash = token.find('/');
  value = capture_number(token.substr(0, slash));
  mask = slash == std::string_view::npos ? 0 : capture_number(token.substr(slash + 1));
}

std::vector<PGM_DEVICE_RECORD> pgm_read_product_device_list(std::string_view text,
                                                             std::string_view source) {
  std::vector<PGM_DEVICE_RECORD> records;
  TOKEN_STREAM in(text);
  for (;;) {
    std::string_view name;
    if (!in.token(name)) break;
    // The test is made where a name is expected. A token beginning with "#" inside a record is
    // read as that field's value.
    if (name.front() == '#') {
      in.skip_line(k_comment_skip);
      continue;
    }
    PGM_DEVICE_RECORD r;
    r.name.assign(name);
    in.read_i32(r.die);
    in.read_i32(r.family);
    in.read_i32(r.user_family);
    in.read_i32(r.package);
    in.read_u32(r.n_pins);
    std::string_view pcf;
    if (in.token(pcf)) r.pcf_name.assign(pcf);
    in.read_flag(r.microprocessor);
    in.read_flag(r.hidden);
    uint32_t ir_line = 0;
    // The result is held back so that the fields after the length are still consumed; leaving here
    // would make the next one look like a name.
    const bool ir_ok = read_ir_length(in, r.ir_length, ir_line);
    in.read_flag(r.allow_none);
    uint32_t n = 0;
    in.read_u32(n);
    in.read_pairs(n, r.idcodes);
    in.read_u32(r.aji_flags);
    std::string_view capture;
    if (in.token(capture)) pgm_parse_capture_token(capture, r.ir_capture, r.ir_capture_mask);
    // Storing comes before the failure check, which is what keeps a record cut off by the end of
    // the text. A name alone at the end gives a record of defaults.
    if (ir_ok) {
      records.push_back(std::move(r));
    } else {
      warn_skipped(source, ir_line, r.name);
    }
    if (in.failed()) break;
  }
  return records;
}

std::vector<PGM_DEVICE_RECORD> pgm_read_user_device_list(std::string_view text,
                                                          std::string_view source) {
  std::vector<PGM_DEVICE_RECORD> records;
  TOKEN_STREAM in(text);
  for (;;) {
    std::string_view name;
    if (!in.token(name)) break;
    PGM_DEVICE_RECORD r;
    r.name = gen_upper(name);
    uint32_t ir_line = 0;
    const bool ir_ok = read_ir_length(in, r.ir_length, ir_line);
    in.read_flag(r.allow_none);
    uint32_t n = 0;
    in.read_u32(n);
    in.read_pairs(n, r.idcodes);
    if (ir_ok) {
      records.push_back(std::move(r));
    } else {
      warn_skipped(source, ir_line, r.name);
    }
    if (in.failed()) break;
  }
  // A list the user wrote that is not a device list (or is cut short) is said
  // once, where the reading stopped.
  if (!in.stop_reason().empty()) {
    pgmio_report(WPGMIO_DEVICE_LIST_BAD_VALUE(static_cast<int32_t>(in.line()),
                                              source.empty() ? std::string("(text)") : std::string(source),
                                              in.stop_reason()));
  }
  return records;
}

bool pgm_read_device_list_file(const std::string& path, std::string& text) {
  text.clear();
  // Only a regular file opens; on failure fio_last_open_error() tells why.
  FIO_BIN_IFILE file(path);
  if (!file.is_open()) return false;
  // The cut at the limit can fall inside a record or even inside a token.
  const uint64_t size = file.size() < PGM_DEVICE_LIST_MAX_BYTES ? file.size() : PGM_DEVICE_LIST_MAX_BYTES;
  text.resize(static_cast<size_t>(size));
  // An empty file skips the read and gives true with an empty text. A failed read clears the
  // buffer, so the caller gets no partial list.
  if (size != 0 && !file.read(text.data(), text.size())) {
    text.clear();
    return false;
  }
  return true;
}
