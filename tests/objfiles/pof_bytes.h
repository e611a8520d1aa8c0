// Object-file containers built field by field for the tests, independently of
// the library's writer: a header, packets in the order given, and checksum
// packets whose value is computed at their position with a bitwise fold of
// its own. Each test case starts from a good file and changes one thing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <span>
#include <vector>

namespace pof_bytes {

inline void put_u16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

inline void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The container checksum register after folding bytes, bit by bit.
inline uint16_t fold(uint16_t crc, const uint8_t* data, size_t size) {
  for (size_t k = 0; k < size; ++k) {
    uint8_t byte = data[k];
    for (int i = 0; i < 8; ++i) {
      const bool bit = ((crc ^ byte) & 1) != 0;
      crc = static_cast<uint16_t>(crc >> 1);
      if (bit) crc ^= 0x8408;
      byte = static_cast<uint8_t>(byte >> 1);
    }
  }
  return crc;
}

// Payloads.
inline std::vector<uint8_t> text(const std::string& t) {
  std::vector<uint8_t> out(t.begin(), t.end());
  out.push_back(0);
  return out;
}
inline std::vector<uint8_t> u16(uint16_t v) {
  std::vector<uint8_t> out;
  put_u16(out, v);
  return out;
}
inline std::vector<uint8_t> u32(uint32_t v) {
  std::vector<uint8_t> out;
  put_u32(out, v);
  return out;
}
// A data packet: auxiliary word, auxiliary half-word, bit count, flags, bytes.
inline std::vector<uint8_t> data(uint32_t aux_word, uint16_t aux_half, uint32_t n_bits,
                                 uint16_t flags, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out;
  put_u32(out, aux_word);
  put_u16(out, aux_half);
  put_u32(out, n_bits);
  put_u16(out, flags);
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}
inline std::vector<uint8_t> data(uint32_t aux_word, uint16_t aux_half, uint32_t n_bits,
                                 uint16_t flags, std::span<const uint8_t> bytes) {
  return data(aux_word, aux_half, n_bits, flags, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

struct PACKET {
  uint16_t tag = 0;
  std::vector<uint8_t> payload;
  bool is_checksum = false;               // payload computed where the packet stands
  std::optional<uint32_t> length;         // a length field that lies about the payload
  uint16_t checksum_xor = 0;              // spoils a computed checksum value
};

inline PACKET packet(uint16_t tag, std::vector<uint8_t> payload) {
  PACKET p;
  p.tag = tag;
  p.payload = std::move(payload);
  return p;
}
inline PACKET checksum() {
  PACKET p;
  p.tag = 8;
  p.is_checksum = true;
  return p;
}

// Where each packet landed in the bytes.
struct LAYOUT {
  size_t head = 0;     // offset of the packet's tag
  size_t payload = 0;  // offset of its payload
  size_t size = 0;     // payload bytes
};

struct CONTAINER {
  std::string type = "SOF";
  uint16_t version = 0;
  std::optional<uint32_t> count;  // the number of packets when not given
  std::vector<PACKET> packets;

  std::vector<uint8_t> bytes(std::vector<LAYOUT>* layout = nullptr) const {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < 6; ++i) out.push_back(i < type.size() ? static_cast<uint8_t>(type[i]) : 0);
    put_u16(out, version);
    put_u32(out, count ? *count : static_cast<uint32_t>(packets.size()));
    if (layout) layout->clear();
    for (const PACKET& p : packets) {
      LAYOUT l;
      l.head = out.size();
      put_u16(out, p.tag);
      if (p.is_checksum) {
        put_u32(out, p.length ? *p.length : 2);
        const uint16_t value =
            static_cast<uint16_t>(~fold(0xFFFF, out.data(), out.size()) ^ p.checksum_xor);
        l.payload = out.size();
        l.size = 2;
        put_u16(out, value);
      } else {
        put_u32(out, p.length ? *p.length : static_cast<uint32_t>(p.payload.size()));
        l.payload = out.size();
        l.size = p.payload.size();
        out.insert(out.end(), p.payload.begin(), p.payload.end());
      }
      if (layout) layout->push_back(l);
    }
    return out;
  }

  // Index of the first packet with the tag, or -1.
  int find(uint16_t tag) const {
    for (size_t i = 0; i < packets.size(); ++i) {
      if (packets[i].tag == tag) return static_cast<int>(i);
    }
    return -1;
  }
  bool remove(uint16_t tag) {
    const int i = find(tag);
    if (i < 0) return false;
    packets.erase(packets.begin() + i);
    return true;
  }
  // Inserts before the closing checksum packet.
  void insert_before_checksum(PACKET p) {
    const int i = find(8);
    packets.insert(i < 0 ? packets.end() : packets.begin() + i, std::move(p));
  }
};

}  // namespace pof_bytes
