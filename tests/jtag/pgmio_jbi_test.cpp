// STAPL byte-code readers: the header and its tables checked against the
// buffer, notes, actions, data variables (plain and compressed), the
// decompression, the CRC question, "MULTIPLE" and the engineering-sample
// rule. Fixtures are built byte by byte after docs/stapl-bytecode.md.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/jtag/pgmio_jbi_data.h"
#include "confkit/jtag/pgmio_jbi_jtag.h"
#include "confkit/objfiles/pgmio_crc.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/tunables.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put32(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  b[at] = static_cast<uint8_t>(v >> 24);
  b[at + 1] = static_cast<uint8_t>(v >> 16);
  b[at + 2] = static_cast<uint8_t>(v >> 8);
  b[at + 3] = static_cast<uint8_t>(v);
}
void put_text(Bytes& b, size_t at, const char* text) {
  const size_t n = std::strlen(text) + 1;
  if (b.size() < at + n) b.resize(at + n);
  std::memcpy(b.data() + at, text, n);
}
// The CRC of every byte before crc_at, by the bitwise fold, stored there
// big-endian.
void seal(Bytes& b, size_t crc_at) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < crc_at; ++i) crc = pgmio_crc16_fold_bitwise(crc, b[i]);
  crc = static_cast<uint16_t>(~crc);
  b.resize(crc_at + 2);
  b[crc_at] = static_cast<uint8_t>(crc >> 8);
  b[crc_at + 1] = static_cast<uint8_t>(crc);
}

// A version-1 file: one note DEVICE = "DEV1", one action PROGRAM, one
// Boolean array A42[16] with plain initial data A5 5A.
Bytes minimal_v1() {
  Bytes b(0x86, 0);
  // ---- header (64 bytes, big-endian words)
  b[0] = 'J'; b[1] = 'A'; b[2] = 'M'; b[3] = 1;  // magic, version 1
  put32(b, 4, 0x60);   // action table offset
  put32(b, 8, 0);      // procedure table offset (no procedures)
  put32(b, 12, 0x40);  // base of action names (the string table)
  put32(b, 16, 0x40);  // string table offset
  put32(b, 20, 0x58);  // note table offset
  put32(b, 24, 0x6C);  // variable table offset
  put32(b, 28, 0);     // code section offset (no code)
  put32(b, 32, 24);    // string table size
  put32(b, 36, 0);     // code section size
  put32(b, 40, 0x86);  // offset of the stored CRC
  put32(b, 44, 1);     // variable count
  put32(b, 48, 1);     // action count
  put32(b, 52, 0);     // procedure count
  put32(b, 56, 0);     // reserved
  put32(b, 60, 1);     // note count
  // ---- string table at 0x40 (24 bytes)
  put_text(b, 0x40 + 0, "DEVICE");    // 0..6
  put_text(b, 0x40 + 7, "DEV1");      // 7..11
  put_text(b, 0x40 + 12, "PROGRAM");  // 12..19
  put_text(b, 0x40 + 20, "A42");      // 20..23
  // ---- note table at 0x58: key, value
  put32(b, 0x58, 0);
  put32(b, 0x5C, 7);
  // ---- action table at 0x60: name, description (none), procedure list
  put32(b, 0x60, 12);
  put32(b, 0x64, 0xFFFFFFFF);
  put32(b, 0x68, 0);
  // ---- variable table at 0x6C: name, type, attributes, count, data, size
  put32(b, 0x6C, 20);
  put32(b, 0x70, JBI_TYPE_BOOLEAN);
  put32(b, 0x74, JBI_VAR_ARRAY | JBI_VAR_INITIALISED);
  put32(b, 0x78, 16);
  put32(b, 0x7C, 0x84);
  put32(b, 0x80, 2);
  // ---- initial data at 0x84
  b[0x84] = 0xA5;
  b[0x85] = 0x5A;
  // ---- CRC at 0x86
  seal(b, 0x86);
  return b;
}

// The same content in version 0 (48-byte header, no action table): note
// DEVICE = "DEV1" only.
Bytes minimal_v0() {
  Bytes b(0x30, 0);
  b[0] = 'J'; b[1] = 'A'; b[2] = 'M'; b[3] = 0;
  put32(b, 4, 0);      // procedure table offset
  put32(b, 8, 0x30);   // string table offset
  put32(b, 12, 0x3C);  // note table offset
  put32(b, 16, 0);     // variable table offset
  put32(b, 20, 0);     // code section offset
  put32(b, 24, 12);    // string table size
  put32(b, 28, 0);     // code section size
  put32(b, 32, 0x44);  // offset of the stored CRC
  put32(b, 36, 0);     // variable count
  put32(b, 40, 0);     // procedure count
  put32(b, 44, 1);     // note count
  put_text(b, 0x30, "DEVICE");
  put_text(b, 0x37, "DEV1");
  put32(b, 0x3C, 0);
  put32(b, 0x40, 7);
  seal(b, 0x44);
  return b;
}

// A layout helper for the scenarios: the sections in the documented order.
struct VARIABLE {
  std::string name;
  uint32_t type;
  uint32_t attributes;
  uint32_t count;
  Bytes data;
};
Bytes build_v1(const std::vector<std::pair<std::string, std::string>>& notes,
               const std::vector<std::string>& actions, const std::vector<VARIABLE>& variables) {
  Bytes strings;
  auto add = [&](const std::string& s) {
    const uint32_t at = static_cast<uint32_t>(strings.size());
    strings.insert(strings.end(), s.begin(), s.end());
    strings.push_back(0);
    return at;
  };
  std::vector<uint32_t> note_offsets, action_offsets, variable_offsets;
  for (const auto& [k, v] : notes) {
    note_offsets.push_back(add(k));
    note_offsets.push_back(add(v));
  }
  for (const auto& a : actions) action_offsets.push_back(add(a));
  for (const auto& v : variables) variable_offsets.push_back(add(v.name));
  const uint32_t string_table = 64;
  const uint32_t note_table = string_table + static_cast<uint32_t>(strings.size());
  const uint32_t action_table = note_table + 8 * static_cast<uint32_t>(notes.size());
  const uint32_t variable_table = action_table + 12 * static_cast<uint32_t>(actions.size());
  uint32_t data_at = variable_table + 24 * static_cast<uint32_t>(variables.size());
  Bytes b(64, 0);
  b[0] = 'J'; b[1] = 'A'; b[2] = 'M'; b[3] = 1;
  for (const uint8_t c : strings) b.push_back(c);
  for (uint32_t o : note_offsets) put32(b, b.size(), o);
  for (uint32_t o : action_offsets) {
    put32(b, b.size(), o);
    put32(b, b.size(), 0xFFFFFFFF);
    put32(b, b.size(), 0);
  }
  for (size_t i = 0; i < variables.size(); ++i) {
    const VARIABLE& v = variables[i];
    put32(b, b.size(), variable_offsets[i]);
    put32(b, b.size(), v.type);
    put32(b, b.size(), v.attributes);
    put32(b, b.size(), v.count);
    put32(b, b.size(), v.data.empty() ? 0 : data_at);
    put32(b, b.size(), static_cast<uint32_t>(v.data.size()));
    data_at += static_cast<uint32_t>(v.data.size());
  }
  for (const VARIABLE& v : variables) b.insert(b.end(), v.data.begin(), v.data.end());
  const uint32_t crc_at = static_cast<uint32_t>(b.size());
  put32(b, 4, actions.empty() ? 0 : action_table);
  put32(b, 12, string_table);
  put32(b, 16, string_table);
  put32(b, 20, notes.empty() ? 0 : note_table);
  put32(b, 24, variables.empty() ? 0 : variable_table);
  put32(b, 32, static_cast<uint32_t>(strings.size()));
  put32(b, 40, crc_at);
  put32(b, 44, static_cast<uint32_t>(variables.size()));
  put32(b, 48, static_cast<uint32_t>(actions.size()));
  put32(b, 60, static_cast<uint32_t>(notes.size()));
  seal(b, crc_at);
  return b;
}

// Bits least significant first, as the compressed-array stream holds them.
struct BIT_STREAM {
  Bytes bytes;
  size_t bits = 0;
  void put(uint32_t value, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i, ++bits) {
      if (bits % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1u) bytes.back() = static_cast<uint8_t>(bytes.back() | (1u << (bits % 8)));
    }
  }
};

// "ABCAB": length 5, a literal group "ABC", then 2 bytes from 3 back
// (distance in bits_required(3) = 2 bits).
Bytes abcab_stream() {
  BIT_STREAM s;
  s.put(5, 32);                                       // length field
  s.put(0, 1); s.put('A', 8); s.put('B', 8); s.put('C', 8);  // literal group
  s.put(1, 1); s.put(3, 2); s.put(2, 8);              // reference: distance 3, count 2
  return s.bytes;
}

int rc_of(const Bytes& b) { return PGMIO_JBI_JTAG::jbi_check_crc(b.data(), b.size(), nullptr, nullptr); }

TEST(JbiJtag, HandBuiltFileReadsBack) {
  const Bytes b = minimal_v1();
  // The layout helper lays out the same file as the bytes written by hand.
  EXPECT_EQ(build_v1({{"DEVICE", "DEV1"}}, {"PROGRAM"},
                     {{"A42", JBI_TYPE_BOOLEAN, JBI_VAR_ARRAY | JBI_VAR_INITIALISED, 16, {0xA5, 0x5A}}}),
            b);
  uint16_t stored = 0, computed = 1;
  EXPECT_EQ(PGMIO_JBI_JTAG::jbi_check_crc(b.data(), b.size(), &stored, &computed), JBI_SUCCESS);
  EXPECT_EQ(stored, computed);

  std::string key, value;
  int32_t index = 0;
  ASSERT_EQ(PGMIO_JBI_JTAG::jbi_get_note(b.data(), b.size(), &index, key, value, 100), JBI_SUCCESS);
  EXPECT_EQ(key, "DEVICE");
  EXPECT_EQ(value, "DEV1");
  EXPECT_EQ(index, 1);
  EXPECT_EQ(PGMIO_JBI_JTAG::jbi_get_note(b.data(), b.size(), &index, key, value, 100), JBI_NOTE_NOT_FOUND);
  key = "device";  // keys match case-insensitively
  EXPECT_EQ(PGMIO_JBI_JTAG::jbi_get_note(b.data(), b.size(), nullptr, key, value, 3), JBI_SUCCESS);
  EXPECT_EQ(value, "DE");  // cut to the capacity
  key = "CREATOR";
  EXPECT_EQ(PGMIO_JBI_JTAG::jbi_get_note(b.data(), b.size(), nullptr, key, value, 100), JBI_NOTE_NOT_FOUND);

  std::string name = "program";
  EXPECT_EQ(PGMIO_JBI_JTAG::jbi_get_action(b.data(), b.size(), nullptr, name, 0), JBI_SUCCESS);
  name = "VERIFY";
  EXPECT_EQ(PGMIO_JBI_JTAG::jbi_get_action(b.data(), b.size(), nullptr, name, 0), JBI_ACTION_NOT_FOUND);
  index = 0;
  EXPECT_EQ(PGMIO_JBI_JTAG::jbi_get_action(b.data(), b.size(), &index, name, 0), JBI_SUCCESS);
  EXPECT_EQ(name, "PROGRAM");
  EXPECT_EQ(PGMIO_JBI_JTAG::jbi_get_procedure(b.data(), b.size(), nullptr, name, 0), JBI_ACTION_NOT_FOUND);

  uint32_t type = 9, count = 0;
  Bytes data;
  ASSERT_EQ(PGMIO_JBI_JTAG::jbi_get_data(b.data(), b.size(), "A42", type, count, data), JBI_SUCCESS);
  EXPECT_EQ(type, JBI_TYPE_BOOLEAN);
  EXPECT_EQ(count, 16u);
  EXPECT_EQ(data, (Bytes{0xA5, 0x5A}));
  EXPECT_EQ(PGMIO_JBI_JTAG::jbi_get_data(b.data(), b.size(), "A43", type, count, data), JBI_ACTION_NOT_FOUND);
}

TEST(JbiJtag, VersionByteAndVersionZero) {
  Bytes b = minimal_v1();
  b[3] = 2;  // version 2 does not exist
  EXPECT_EQ(rc_of(b), JBI_ILLEGAL_FILE);
  std::string key = "DEVICE", value;
  EXPECT_EQ(PGMIO_JBI_JTAG::jbi_get_note(b.data(), b.size(), nullptr, key, value, 100), JBI_ILLEGAL_FILE);

  const Bytes v0 = minimal_v0();
  EXPECT_EQ(rc_of(v0), JBI_SUCCESS);
  EXPECT_EQ(PGMIO_JBI_JTAG::jbi_get_note(v0.data(), v0.size(), nullptr, key, value, 100), JBI_SUCCESS);
  EXPECT_EQ(value, "DEV1");
  std::string name = "PROGRAM";
  int32_t index = 0;
  EXPECT_EQ(PGMIO_JBI_JTAG::jbi_get_action(v0.data(), v0.size(), nullptr, name, 0), JBI_ACTION_NOT_FOUND);
  EXPECT_EQ(PGMIO_JBI_JTAG::jbi_get_action(v0.data(), v0.size(), &index, name, 0), JBI_ACTION_NOT_FOUND);
}

TEST(JbiJtag, EveryOffsetAndCountIsCheckedAgainstTheBuffer) {
  struct CASE {
    const char* what;
    size_t at;       // header word changed
    uint32_t value;
  };
  const CASE cases[] = {
      {"CRC offset past the end", 40, 0x200},
      {"CRC offset inside the header", 40, 0x20},
      {"CRC offset leaves no room for the CRC", 40, 0x87},
      {"string table past the CRC", 16, 0x80},
      {"string table size past the CRC", 32, 0x1000},
      {"note table past the CRC", 20, 0x84},
      {"note count overflowing 32 bits", 60, 0x20000001},
      {"action table inside the header", 4, 0x10},
      {"action count past the CRC", 48, 4},
      {"variable count past the CRC", 44, 0x40000000},
      {"procedures without a table inside the file", 52, 1},
      {"code section past the CRC", 36, 0x100},
  };
  for (const CASE& c : cases) {
    Bytes b = minimal_v1();
    put32(b, c.at, c.value);
    seal(b, std::min<size_t>(0x86, b.size()));
    EXPECT_EQ(rc_of(b), JBI_ILLEGAL_FILE) << c.what;
  }
  // Truncated files: every length below the whole.
  const Bytes whole = minimal_v1();
  for (size_t n = 0; n < whole.size(); ++n) {
    EXPECT_NE(PGMIO_JBI_JTAG::jbi_check_crc(whole.data(), n, nullptr, nullptr), JBI_SUCCESS) << n;
  }
  EXPECT_EQ(PGMIO_JBI_JTAG::jbi_check_crc(whole.data(), 52, nullptr, nullptr), JBI_ILLEGAL_FILE);
}

TEST(JbiJtag, StringsAndDataStayInsideTheirTables) {
  struct CASE {
    const char* what;
    size_t at;
    uint32_t value;
  };
  // Each a field of a table entry; the header stays valid, the lookup fails.
  const CASE cases[] = {
      {"note value past the string table", 0x5C, 24},
      {"note key far past the string table", 0x58, 0xFFFFFFF0},
      {"action name past the string table", 0x60, 30},
      {"variable name past the string table", 0x6C, 0x7FFFFFFF},
      {"variable type unknown", 0x70, 7},
      {"scalar with 16 elements", 0x74, JBI_VAR_INITIALISED},
      {"initial data past the CRC", 0x7C, 0x85},
      {"initial data size not the plain size", 0x80, 1},
      {"no elements", 0x78, 0},
  };
  for (const CASE& c : cases) {
    Bytes b = minimal_v1();
    put32(b, c.at, c.value);
    seal(b, 0x86);
    std::string key = "DEVICE", value, name = "PROGRAM";
    uint32_t type = 0, count = 0;
    Bytes data;
    const int note = PGMIO_JBI_JTAG::jbi_get_note(b.data(), b.size(), nullptr, key, value, 100);
    const int action = PGMIO_JBI_JTAG::jbi_get_action(b.data(), b.size(), nullptr, name, 0);
    const int var = PGMIO_JBI_JTAG::jbi_get_data(b.data(), b.size(), "A42", type, count, data);
    EXPECT_TRUE(note == JBI_ILLEGAL_FILE || action == JBI_ILLEGAL_FILE || var == JBI_ILLEGAL_FILE)
        << c.what;
    if (var == JBI_ILLEGAL_FILE) {
      EXPECT_TRUE(data.empty()) << c.what;
    }
  }
  // A string that runs to the end of the string table without its zero.
  Bytes b = minimal_v1();
  b[0x40 + 23] = 'X';  // "A42" loses its terminator
  seal(b, 0x86);
  uint32_t type = 0, count = 0;
  Bytes data;
  EXPECT_EQ(PGMIO_JBI_JTAG::jbi_get_data(b.data(), b.size(), "A42", type, count, data), JBI_ILLEGAL_FILE);
}

TEST(JbiJtag, Decompression) {
  EXPECT_EQ(PGMIO_JBI_JTAG::jbi_bits_required(0), 1u);
  EXPECT_EQ(PGMIO_JBI_JTAG::jbi_bits_required(1), 1u);
  EXPECT_EQ(PGMIO_JBI_JTAG::jbi_bits_required(3), 2u);
  EXPECT_EQ(PGMIO_JBI_JTAG::jbi_bits_required(8191), 13u);
  EXPECT_EQ(PGMIO_JBI_JTAG::jbi_bits_required(8192), 14u);

  const Bytes s = abcab_stream();
  Bytes out(5, 0);
  size_t n = 0;
  ASSERT_EQ(PGMIO_JBI_JTAG::jbi_uncompress(s.data(), s.size(), out.data(), out.size(), 1, n), JBI_SUCCESS);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(std::string(out.begin(), out.end()), "ABCAB");

  // A length field above the capacity fails before anything is written.
  Bytes small(4, 0xEE);
  EXPECT_EQ(PGMIO_JBI_JTAG::jbi_uncompress(s.data(), s.size(), small.data(), small.size(), 1, n),
            JBI_ILLEGAL_FILE);
  EXPECT_EQ(small, Bytes(4, 0xEE));
  EXPECT_EQ(n, 0u);

  struct CASE {
    const char* what;
    Bytes stream;
  };
  auto stream = [](auto fill) {
    BIT_STREAM b;
    fill(b);
    return b.bytes;
  };
  const CASE bad[] = {
      {"cut inside the length field", {5, 0}},
      {"cut inside a literal group", stream([](BIT_STREAM& b) { b.put(5, 32); b.put(0, 1); b.put('A', 8); })},
      {"reference before any byte", stream([](BIT_STREAM& b) { b.put(5, 32); b.put(1, 1); b.put(1, 1); b.put(3, 8); })},
      {"reference further back than produced",
       stream([](BIT_STREAM& b) { b.put(5, 32); b.put(0, 1); b.put(0x414243, 24); b.put(1, 1); b.put(0, 2); b.put(2, 8); })},
      {"references of no bytes until the stream ends",
       stream([](BIT_STREAM& b) { b.put(5, 32); b.put(0, 1); b.put(0x414243, 24); for (int i = 0; i < 4; ++i) { b.put(1, 1); b.put(1, 2); b.put(0, 8); } })},
  };
  for (const CASE& c : bad) {
    Bytes o(5, 0);
    EXPECT_EQ(PGMIO_JBI_JTAG::jbi_uncompress(c.stream.data(), c.stream.size(), o.data(), o.size(), 1, n),
              JBI_ILLEGAL_FILE) << c.what;
  }

  // Window: a reference of 8192 back is valid in version 0, not in version 1.
  BIT_STREAM w;
  w.put(8195, 32);
  for (uint32_t pos = 0; pos < 8193; pos += 3) {  // 2731 literal groups: 8193 bytes
    w.put(0, 1);
    w.put(pos & 0xFF, 8); w.put((pos + 1) & 0xFF, 8); w.put((pos + 2) & 0xFF, 8);
  }
  w.put(1, 1);
  w.put(8192, 14);  // min(8193, window 8192) needs 14 bits in version 0
  w.put(2, 8);
  Bytes big(8195);
  EXPECT_EQ(PGMIO_JBI_JTAG::jbi_uncompress(w.bytes.data(), w.bytes.size(), big.data(), big.size(), 0, n),
            JBI_SUCCESS);
  EXPECT_EQ(big[8193], big[1]);
  EXPECT_EQ(PGMIO_JBI_JTAG::jbi_uncompress(w.bytes.data(), w.bytes.size(), big.data(), big.size(), 1, n),
            JBI_ILLEGAL_FILE);
}

TEST(JbiJtag, CompressedInitialData) {
  const Bytes stream = abcab_stream();
  // A Boolean array of 40 elements is 5 plain bytes.
  const Bytes b = build_v1({}, {}, {{"A21", JBI_TYPE_BOOLEAN, JBI_VAR_ARRAY | JBI_VAR_INITIALISED | JBI_VAR_COMPRESSED, 40, stream}});
  uint32_t type = 0, count = 0;
  Bytes data;
  ASSERT_EQ(PGMIO_JBI_JTAG::jbi_get_data(b.data(), b.size(), "A21", type, count, data), JBI_SUCCESS);
  EXPECT_EQ(std::string(data.begin(), data.end()), "ABCAB");
  // The stream's length must be the array's plain size.
  const Bytes wrong = build_v1({}, {}, {{"A21", JBI_TYPE_BOOLEAN, JBI_VAR_ARRAY | JBI_VAR_INITIALISED | JBI_VAR_COMPRESSED, 48, stream}});
  EXPECT_EQ(PGMIO_JBI_JTAG::jbi_get_data(wrong.data(), wrong.size(), "A21", type, count, data), JBI_ILLEGAL_FILE);
  EXPECT_TRUE(data.empty());
  // A huge stated length in a tiny stream is refused before allocating.
  BIT_STREAM huge;
  huge.put(0xFFFFFFF0u, 32);
  huge.put(0, 1);
  const Bytes h = build_v1({}, {}, {{"A21", JBI_TYPE_INTEGER, JBI_VAR_ARRAY | JBI_VAR_INITIALISED | JBI_VAR_COMPRESSED, 0x3FFFFFFC, huge.bytes}});
  EXPECT_EQ(PGMIO_JBI_JTAG::jbi_get_data(h.data(), h.size(), "A21", type, count, data), JBI_ILLEGAL_FILE);
}

TEST(JbiJtag, StringRoutines) {
  char buffer[24];
  PGMIO_JBI_JTAG::jbi_ltoa(buffer, -120);
  EXPECT_STREQ(buffer, "-120");
  PGMIO_JBI_JTAG::jbi_ltoa(buffer, 0);
  EXPECT_STREQ(buffer, "0");
  EXPECT_EQ(PGMIO_JBI_JTAG::jbi_atol("-42x"), -42);
  EXPECT_EQ(PGMIO_JBI_JTAG::jbi_atol("17"), 17);
  EXPECT_EQ(PGMIO_JBI_JTAG::jbi_stricmp("Device", "DEVICE"), 0);
  EXPECT_LT(PGMIO_JBI_JTAG::jbi_stricmp("DEV", "DEVICE"), 0);
  PGMIO_JBI_JTAG::jbi_strncpy(buffer, "ABCDEF", 4);
  EXPECT_STREQ(buffer, "ABC");
  EXPECT_EQ(PGMIO_JBI_JTAG::jbi_strlen("ABC"), 3u);
  uint8_t word[4];
  PGMIO_JBI_JTAG::jbi_make_dword(word, 0x12345678);
  EXPECT_EQ(word[0], 0x12);
  EXPECT_EQ(word[3], 0x78);
  EXPECT_EQ(PGMIO_JBI_JTAG::jbi_get_dword(word), 0x12345678u);
}

// ---- PGMIO_JBI_DATA

TEST(JbiData, WrongCrcOutsideAnInteractiveRunIsRefusedWithoutAQuestion) {
  Bytes b = minimal_v1();
  b[0x84] ^= 1;  // data changed, CRC not
  {
    MSG_CAPTURE capture;
    capture.user_present = false;
    capture.yn_answer = MSG_PROMPT::MSG_YES;  // would be taken if asked
    PGMIO_JBI_DATA jbi;
    EXPECT_FALSE(jbi.load_buffer(b, "bad.jbc", nullptr));
    EXPECT_TRUE(capture.has("EPGMIO_CRC_ERROR"));
    EXPECT_FALSE(capture.has("YNPGMIO_CRC_MISMATCH"));
    EXPECT_NE(jbi.get_stored_crc(), jbi.get_computed_crc());
  }
  for (const auto answer : {MSG_PROMPT::MSG_YES, MSG_PROMPT::MSG_NO}) {
    MSG_CAPTURE capture;
    capture.yn_answer = answer;
    PGMIO_JBI_DATA jbi;
    EXPECT_EQ(jbi.load_buffer(b, "bad.jbc", nullptr), answer == MSG_PROMPT::MSG_YES);
    EXPECT_TRUE(capture.has("YNPGMIO_CRC_MISMATCH"));
  }
  MSG_CAPTURE capture;
  Bytes v2 = minimal_v1();
  v2[3] = 2;
  PGMIO_JBI_DATA jbi;
  EXPECT_FALSE(jbi.load_buffer(v2, "v2.jbc", nullptr));
  EXPECT_TRUE(capture.has("EPGMIO_INVALID_FILE"));
}

TEST(JbiData, NotesCapabilitiesAndKinds) {
  MSG_CAPTURE capture;
  const Bytes one = Bytes{0, 0, 0, 0};
  const Bytes b = build_v1(
      {{"CREATOR", "TEST COMPOSER"}, {"DEVICE", "DEV1"}, {"USERCODE", "0000ABCD"}, {"CHECKSUM", "00F00D12"}},
      {"CONFIGURE", "READ_CHECKSUM"},
      {{"A42", JBI_TYPE_BOOLEAN, JBI_VAR_ARRAY | JBI_VAR_INITIALISED, 16, {1, 2}},
       {"A53", JBI_TYPE_BOOLEAN, JBI_VAR_ARRAY, 1, {}},  // one element: no kind
       {"DO_ERASE", JBI_TYPE_BOOLEAN, 0, 1, {}},
       {"DO_BLANKCHECK", JBI_TYPE_BOOLEAN, 0, 1, {}},
       {"DO_PROGRAM", JBI_TYPE_BOOLEAN, 0, 1, {}},
       {"DO_VERIFY", JBI_TYPE_BOOLEAN, 0, 1, {}}});
  PGMIO_BITFIELD bitfield("JAM", static_cast<uint32_t>(b.size() * 8), false);
  {
    CFG_SCOPED_VALUE on("jam_read_checksum", "on");
    PGMIO_JBI_DATA jbi;
    ASSERT_TRUE(jbi.load_buffer(b, "a.jbc", &bitfield));
    EXPECT_EQ(jbi.get_device_type(), JBI_DEVICE_SINGLE | JBI_CAN_PROGRAM | JBI_CAN_CONFIGURE |
                                         JBI_CAN_READ_CHECKSUM | JBI_KIND_DUNNART);
    EXPECT_TRUE(jbi.is_checksum_action());
    EXPECT_EQ(bitfield.get_read_file_creator(), "TEST COMPOSER");
    EXPECT_EQ(bitfield.get_jtag_user_code(), 0xABCDu);
    EXPECT_EQ(bitfield.get_jam_checksum(), 0xF00D12u);
    EXPECT_EQ(bitfield.get_jam_device_type(), jbi.get_device_type());
    EXPECT_TRUE(bitfield.get_checksum_action());
  }
  PGMIO_JBI_DATA off;
  ASSERT_TRUE(off.load_buffer(b, "a.jbc", nullptr));
  EXPECT_FALSE(off.is_checksum_action());
  EXPECT_EQ(off.get_device_type() & JBI_CAN_READ_CHECKSUM, 0u);

  // No DEVICE note: taken to program and configure, no single-device bit.
  PGMIO_JBI_DATA none;
  ASSERT_TRUE(none.load_buffer(build_v1({{"CREATOR", "X"}}, {}, {}), "b.jbc", nullptr));
  EXPECT_EQ(none.get_device_type(), JBI_NO_DEVICE_NOTE_BITS);
  std::string name;
  EXPECT_FALSE(none.precheck_jam_file(name));
  (void)one;
}

TEST(JbiData, DeviceNamesMultipleAndEngineeringSample) {
  MSG_CAPTURE capture;
  {
    PGMIO_JBI_DATA jbi;
    ASSERT_TRUE(jbi.load_buffer(build_v1({{"DEVICE", "DEV1, DEV2"}, {"USERCODE", "1, 2"}}, {}, {}),
                                "two.jbc", nullptr));
    std::string name;
    ASSERT_TRUE(jbi.precheck_jam_file(name));
    EXPECT_EQ(name, "MULTIPLE");
    EXPECT_EQ(jbi.get_device_list(), (std::vector<std::string>{"DEV1", "DEV2"}));
    EXPECT_EQ(jbi.get_device_type() & JBI_DEVICE_SINGLE, 0u);
    EXPECT_EQ(jbi.get_user_code(), 0u);  // user codes are read for one device only
    PGM_DEVICE* multiple = PGM_DEVICE_INDEX::lookup_device("MULTIPLE");
    ASSERT_NE(multiple, nullptr);
    // A second file does not add a second device.
    const size_t devices = PGM_DEVICE_INDEX::get_device_list().size();
    ASSERT_TRUE(jbi.precheck_jam_file(name));
    EXPECT_EQ(PGM_DEVICE_INDEX::get_device_list().size(), devices);
  }
  struct CASE {
    const char* device;
    uint8_t a13_byte1;
    const char* expected;
  };
  const CASE cases[] = {
      {"NB100", 0x00, "NB100ES"},  // bit 4 clear: engineering sample
      {"NB100", 0x10, "NB100"},    // bit 4 set: production part
      {"NB1ES", 0x00, "NB1ES"},    // already named so
      {"N", 0x00, "N"},            // too short to carry the suffix
  };
  for (const CASE& c : cases) {
    const Bytes b = build_v1({{"DEVICE", c.device}}, {},
                             {{"A99", JBI_TYPE_BOOLEAN, JBI_VAR_ARRAY | JBI_VAR_INITIALISED, 2, {3}},
                              {"A13", JBI_TYPE_INTEGER, JBI_VAR_ARRAY | JBI_VAR_INITIALISED, 1, {0, c.a13_byte1, 0, 0}}});
    PGMIO_JBI_DATA jbi;
    ASSERT_TRUE(jbi.load_buffer(b, "n.jbc", nullptr)) << c.device;
    std::string name;
    ASSERT_TRUE(jbi.precheck_jam_file(name));
    EXPECT_EQ(name, c.expected) << c.device << " " << int(c.a13_byte1);
    EXPECT_NE(jbi.get_device_type() & JBI_KIND_NUMBAT, 0u);
  }
}

TEST(JbiData, LoadJamFile) {
  ScratchDir dir;
  MSG_CAPTURE capture;
  PGMIO_JBI_DATA jbi;
  std::unique_ptr<PGMIO_BITFIELD> bitfield;
  int32_t size = -1;
  EXPECT_FALSE(jbi.load_jam_file(dir.file("missing.jbc"), size, bitfield));
  EXPECT_TRUE(capture.has("EPGMIO_FILE_IO_ERROR"));
  const Bytes b = minimal_v1();
  write_bytes(dir.file("a.jbc"), b);
  ASSERT_TRUE(jbi.load_jam_file(dir.file("a.jbc"), size, bitfield));
  EXPECT_EQ(size, static_cast<int32_t>(b.size()));
  ASSERT_NE(bitfield, nullptr);
  EXPECT_EQ(bitfield->get_bit_size(), b.size() * 8);
  ASSERT_NE(bitfield->get_jam_buffer(), nullptr);
  EXPECT_EQ(Bytes(bitfield->get_jam_buffer(), bitfield->get_jam_buffer() + b.size()), b);
  EXPECT_EQ(bitfield->get_jam_device_type(), JBI_DEVICE_SINGLE | JBI_CAN_PROGRAM | JBI_KIND_DUNNART);
}

}  // namespace
