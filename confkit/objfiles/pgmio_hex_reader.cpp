#include "confkit/objfiles/pgmio_hex_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "confkit/core/pgmio_file_errors.h"
#include "confkit/core/pgmio_msgs.h"

namespace {

// Value of a hexadecimal digit (either case), -1 for any other character.
constexpr std::array<int8_t, 256> make_hex_values() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<int8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<int8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<int8_t>(c - 'a' + 10);
  return t;
}
constexpr std::array<int8_t, 256> kHexValue = make_hex_values();

constexpr std::array<uint8_t, 256> make_reversed() {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    int r = 0;
    for (int i = 0; i < 8; ++i) {
      if (b & (1 << i)) r |= 1 << (7 - i);
    }
    t[b] = static_cast<uint8_t>(r);
  }
  return t;
}
constexpr std::array<uint8_t, 256> kReversed = make_reversed();

// The byte of two hexadecimal digits; false when either is not one.
bool hex_byte(const char* text, uint8_t& value) {
  const int hi = kHexValue[static_cast<uint8_t>(text[0])];
  const int lo = kHexValue[static_cast<uint8_t>(text[1])];
  if ((hi | lo) < 0) return false;
  value = static_cast<uint8_t>((hi << 4) | lo);
  return true;
}

bool is_removed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Size of the pieces a file is read in.
constexpr size_t kChunkBytes = size_t{1} << 20;

}  // namespace

PGMIO_HEX_READER::PGMIO_HEX_READER(size_t collection_bytes)
    : m_collection(collection_bytes), m_capacity(collection_bytes) {}

void PGMIO_HEX_READER::reset(const std::string& name, bool reverse_bits) {
  m_segments.clear();
  m_fill = 0;
  m_base = 0;
  m_start = 0;
  m_next_offset = 0;
  m_new_run_pending = true;
  m_reverse_bits = reverse_bits;
  m_line = 0;
  m_name = name;
  m_saw_data = false;
  m_long_line = LONG_LINE::NONE;
}

void PGMIO_HEX_READER::close_run() {
  // A run without bytes is not a run: it would claim end = start - 1 and
  // lend its base to the placement of the data.
  if (m_fill > 0) {
    PGMIO_HEX_SEGMENT segment;
    segment.start = m_start;
    segment.end = m_next_offset - 1;
    segment.base = m_base;
    segment.data.assign(m_collection.begin(), m_collection.begin() + static_cast<ptrdiff_t>(m_fill));
    m_segments.push_back(std::move(segment));
  }
  m_fill = 0;
}

PGMIO_HEX_READER::LINE_RESULT PGMIO_HEX_READER::record_error(const std::string& cause) {
  pgmio_report(EPGMIO_HEX_RECORD_ERROR(m_line, m_name, cause));
  return LINE_RESULT::FAILED;
}

PGMIO_HEX_READER::LINE_RESULT PGMIO_HEX_READER::process_record(const char* text, size_t length) {
  // Every character after the colon must be a hexadecimal digit.
  for (size_t i = 1; i < length; ++i) {
    if (kHexValue[static_cast<uint8_t>(text[i])] < 0) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      char shown[16];
      if (c >= 0x21 && c < 0x7F)
        std::snprintf(shown, sizeof shown, "'%c'", c);
      else
        std::snprintf(shown, sizeof shown, "byte 0x%02X", c);
      return record_error(std::string(shown) + " at character " + std::to_string(i + 1) +
                          " is not a hexadecimal digit");
    }
  }
  if (length < 11) {
    return record_error("a record has at least 11 characters (colon, byte count, address, type and "
                        "checksum), this one has " + std::to_string(length));
  }
  uint8_t n = 0, addr_hi = 0, addr_lo = 0, type = 0;
  hex_byte(text + 1, n);
  hex_byte(text + 3, addr_hi);
  hex_byte(text + 5, addr_lo);
  hex_byte(text + 7, type);
  const size_t wanted = 2 * static_cast<size_t>(n) + 2;
  if (length - 9 != wanted) {
    return record_error("byte count " + std::to_string(n) + " needs " + std::to_string(wanted) +
                        " digits of data and checksum after the type, the record has " +
                        std::to_string(length - 9));
  }
  // n data bytes and the checksum byte.
  uint8_t bytes[256];
  for (size_t i = 0; i <= n; ++i) hex_byte(text + 9 + 2 * i, bytes[i]);
  const uint8_t checksum = bytes[n];
  const uint16_t address = static_cast<uint16_t>((addr_hi << 8) | addr_lo);
  const auto bad_checksum = [this] {
    pgmio_report(OPGMIO_HEX_FILE_CHECKSUM_ERROR(m_line));
    return LINE_RESULT::FAILED;
  };
  // The record type is compared as the text of its two digits.
  const char t0 = text[7], t1 = text[8];

  if (t0 == '0' && t1 == '0') {
    uint32_t sum = n + addr_hi + address + 0u + checksum;
    for (size_t i = 0; i < n; ++i) sum += bytes[i];
    if ((sum & 0xFF) != 0) return bad_checksum();
    if (!m_new_run_pending && address != m_next_offset) {
      close_run();
      m_start = address;
    }
    if (m_new_run_pending) m_start = address;
    m_next_offset = address;
    m_new_run_pending = false;
    if (m_fill + n > m_capacity) {
      pgmio_report(EPGMIO_HEX_DATA_RUN_TOO_LONG(m_name, m_line, static_cast<int32_t>(m_capacity)));
      return LINE_RESULT::FAILED;
    }
    uint8_t* out = m_collection.data() + m_fill;
    if (m_reverse_bits) {
      for (size_t i = 0; i < n; ++i) out[i] = kReversed[bytes[i]];
    } else {
      std::memcpy(out, bytes, n);
    }
    m_fill += n;
    m_next_offset += n;
    if (n > 0) m_saw_data = true;
    return LINE_RESULT::CONTINUE;
  }
  if (t0 == '0' && (t1 == '2' || t1 == '4')) {
    // The value is the record's two data bytes.
    if (n != 2) {
      return record_error("an extended address record (type 0" + std::string(1, t1) +
                          ") holds 2 data bytes, this one " + std::to_string(n));
    }
    const uint32_t sum = n + type + bytes[0] + bytes[1] + checksum;
    if ((sum & 0xFF) != 0) return bad_checksum();
    if (m_fill > 0) close_run();
    const uint32_t value = (static_cast<uint32_t>(bytes[0]) << 8) | bytes[1];
    m_base = t1 == '2' ? value * 16 : value << 16;
    m_new_run_pending = true;
    m_fill = 0;
    m_next_offset = 0;
    return LINE_RESULT::CONTINUE;
  }
  if (t0 == '0' && t1 == '1') {
    close_run();
    return LINE_RESULT::END_RECORD;
  }
  if (t0 == '0' && (t1 == '3' || t1 == '5')) return LINE_RESULT::CONTINUE;
  // A record of a type this reader does not know is ignored only when it
  // holds no data; one that holds data cannot be placed.
  if (n != 0) {
    return record_error("record type " + std::string(text + 7, 2) +
                        " is not known (known are 00 to 05)");
  }
  return LINE_RESULT::CONTINUE;
}

PGMIO_HEX_READER::LINE_RESULT PGMIO_HEX_READER::process_line(std::string_view line, bool complete) {
  // The rest of a line too long to be a record: skipped up to its line end.
  if (m_long_line != LONG_LINE::NONE) {
    size_t first = 0;
    while (first < line.size() && is_removed(line[first])) ++first;
    if (m_long_line == LONG_LINE::UNDECIDED && first < line.size()) {
      if (line[first] == ':') return record_error(too_long_cause());
      m_long_line = LONG_LINE::SKIPPING;
    }
    if (complete) m_long_line = LONG_LINE::NONE;
    return LINE_RESULT::CONTINUE;
  }
  ++m_line;
  size_t length = line.size();
  if (length > 0 && line[length - 1] == '\n') --length;
  if (length > 0 && line[length - 1] == '\r') --length;
  // Lines that do not begin with a colon (comments, empty lines) are skipped
  // whatever their length; only record lines are held to the line limit.
  size_t first = 0;
  while (first < length && is_removed(line[first])) ++first;
  if (first < length && line[first] != ':') {
    if (!complete) m_long_line = LONG_LINE::SKIPPING;
    return LINE_RESULT::CONTINUE;
  }
  if (length > kMaxLineChars || !complete) {
    if (first < length) return record_error(too_long_cause());
    // Nothing but blanks so far: the rest of the line decides.
    if (!complete) m_long_line = LONG_LINE::UNDECIDED;
    return LINE_RESULT::CONTINUE;
  }
  if (first == length) return LINE_RESULT::CONTINUE;
  const char* text = line.data();
  size_t kept = 0;
  while (kept < length && !is_removed(text[kept])) ++kept;
  char compact[kMaxLineChars];
  if (kept < length) {
    std::memcpy(compact, text, kept);
    for (size_t i = kept; i < length; ++i) {
      if (!is_removed(text[i])) compact[kept++] = text[i];
    }
    text = compact;
  }
  return process_record(text, kept);
}

std::string PGMIO_HEX_READER::too_long_cause() {
  return "a record line has at most " + std::to_string(kMaxLineChars) + " characters";
}

bool PGMIO_HEX_READER::finish(LINE_RESULT last) {
  switch (last) {
    case LINE_RESULT::FAILED:
      m_fill = 0;
      return false;
    case LINE_RESULT::END_RECORD:
      break;
    case LINE_RESULT::CONTINUE:
      close_run();
      // A file without any data is not an Intel HEX file left unfinished.
      if (m_saw_data) pgmio_report(WPGMIO_HEX_FILE_NO_END_RECORD(m_name));
      break;
  }
  if (!m_saw_data) pgmio_report(WPGMIO_HEX_FILE_NO_DATA(m_name));
  return true;
}

namespace {

// Hands the lines of text to process one by one: every line that ends in a
// line feed and, at the end of the input, the rest. A rest longer than any
// line may be is handed on too, so that it is refused rather than split.
// Returns the characters consumed.
template <class PROCESS>
size_t for_each_line(std::string_view text, bool at_end, size_t max_line, bool& stopped,
                     PROCESS&& process) {
  size_t pos = 0;
  stopped = false;
  while (pos < text.size()) {
    const void* found = std::memchr(text.data() + pos, '\n', text.size() - pos);
    if (found == nullptr) {
      // CR LF may follow a line of max_line characters.
      if (!at_end && text.size() - pos <= max_line + 1) break;
      // At the end of the input the rest is the last line; before it, the
      // first part of a line longer than any record.
      stopped = !process(text.substr(pos), at_end);
      return text.size();
    }
    const size_t end = static_cast<size_t>(static_cast<const char*>(found) - text.data()) + 1;
    if (!process(text.substr(pos, end - pos), true)) {
      stopped = true;
      return end;
    }
    pos = end;
  }
  return pos;
}

}  // namespace

bool PGMIO_HEX_READER::read_text(std::string_view text, const std::string& name, bool reverse_bits) {
  reset(name, reverse_bits);
  LINE_RESULT last = LINE_RESULT::CONTINUE;
  bool stopped = false;
  for_each_line(text, true, kMaxLineChars, stopped, [&](std::string_view line, bool complete) {
    last = process_line(line, complete);
    return last == LINE_RESULT::CONTINUE;
  });
  return finish(last);
}

bool PGMIO_HEX_READER::read(const FIO_PATH& path, bool reverse_bits) {
  reset(path.str(), reverse_bits);
  FIO_BIN_IFILE in;
  if (!in.open(path)) {
    pgmio_report_read_error(path, in.open_error());
    return false;
  }
  std::vector<char> buffer(kChunkBytes + kMaxLineChars + 2);
  size_t held = 0;
  uint64_t left = in.size();
  LINE_RESULT last = LINE_RESULT::CONTINUE;
  while (true) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, buffer.size() - held));
    if (want > 0 && !in.read(buffer.data() + held, want)) {
      FIO_OPEN_ERROR error;
      error.code = EIO;
      error.reason = "the file ended before its " + std::to_string(in.size()) + " bytes were read";
      pgmio_report_read_error(path, error);
      m_fill = 0;
      return false;
    }
    held += want;
    left -= want;
    const bool at_end = left == 0;
    bool stopped = false;
    const size_t used = for_each_line(std::string_view(buffer.data(), held), at_end, kMaxLineChars,
                                      stopped, [&](std::string_view line, bool complete) {
                                        last = process_line(line, complete);
                                        return last == LINE_RESULT::CONTINUE;
                                      });
    if (stopped || at_end) break;
    std::memmove(buffer.data(), buffer.data() + used, held - used);
    held -= used;
  }
  return finish(last);
}
