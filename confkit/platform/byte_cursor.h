// Bounds-checked sequential reader over a byte span with a sticky error: once a
// read fails (not enough bytes left), every later read does nothing and returns
// false, and the caller checks ok() once at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "confkit/platform/byte_order.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class BYTE_CURSOR {
 public:
  BYTE_CURSOR(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  explicit BYTE_CURSOR(const std::vector<uint8_t>& bytes)
      : m_data(bytes.data()), m_size(bytes.size()) {}

  bool ok() const { return m_ok; }
  size_t offset() const { return m_offset; }
  size_t remaining() const { return m_ok ? m_size - m_offset : 0; }
  bool at_end() const { return m_offset == m_size; }
  void fail() { m_ok = false; }

  // True when count bytes can be read from the current offset.
  bool can_read(size_t count) const { return m_ok && count <= m_size - m_offset; }

  bool skip(size_t count) {
    if (!can_read(count)) return fail_read();
    m_offset += count;
    return true;
  }
  bool read_bytes(void* out, size_t count) {
    if (!can_read(count)) return fail_read();
    if (count) std::memcpy(out, m_data + m_offset, count);
    m_offset += count;
    return true;
  }
  bool read_bytes(std::vector<uint8_t>& out, size_t count) {
    if (!can_read(count)) return fail_read();
    out.assign(m_data + m_offset, m_data + m_offset + count);
    m_offset += count;
    return true;
  }
  // Pointer to the next count bytes (not copied), or null when they are not there.
  const uint8_t* view(size_t count) {
    if (!can_read(count)) {
      fail_read();
      return nullptr;
    }
    const uint8_t* p = m_data + m_offset;
    m_offset += count;
    return p;
  }
  bool read_u8(uint8_t& v) { return read_bytes(&v, 1); }
  bool read_u16(uint16_t& v) {
    const uint8_t* p = view(2);
    if (!p) return false;
    v = le_load_u16(p);
    return true;
  }
  bool read_u32(uint32_t& v) {
    const uint8_t* p = view(4);
    if (!p) return false;
    v = le_load_u32(p);
    return true;
  }
  bool read_u64(uint64_t& v) {
    const uint8_t* p = view(8);
    if (!p) return false;
    v = le_load_u64(p);
    return true;
  }
  // Length-prefixed text (32-bit length), refused when longer than max_length.
  bool read_string(std::string& out, size_t max_length = 1u << 20) {
    uint32_t n = 0;
    if (!read_u32(n) || n > max_length || !can_read(n)) return fail_read();
    out.assign(reinterpret_cast<const char*>(m_data + m_offset), n);
    m_offset += n;
    return true;
  }

 private:
  bool fail_read() {
    m_ok = false;
    return false;
  }
  const uint8_t* m_data;
  size_t m_size;
  size_t m_offset = 0;
  bool m_ok = true;
};

// Appends little-endian fields to a byte vector.
class BYTE_WRITER {
 public:
  std::vector<uint8_t>& bytes() { return m_bytes; }
  const std::vector<uint8_t>& bytes() const { return m_bytes; }
  void u8(uint8_t v) { m_bytes.push_back(v); }
  void u16(uint16_t v) {
    uint8_t b[2];
    le_store_u16(b, v);
    m_bytes.insert(m_bytes.end(), b, b + 2);
  }
  void u32(uint32_t v) {
    uint8_t b[4];
    le_store_u32(b, v);
    m_bytes.insert(m_bytes.end(), b, b + 4);
  }
  void u64(uint64_t v) {
    uint8_t b[8];
    le_store_u64(b, v);
    m_bytes.insert(m_bytes.end(), b, b + 8);
  }
  void raw(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), p, p + n);
  }
  void string(const std::string& s) {
    u32(static_cast<uint32_t>(s.size()));
    raw(s.data(), s.size());
  }

 private:
  std::vector<uint8_t> m_bytes;
};

CONFKIT_API_END
