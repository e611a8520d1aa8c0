// Intel HEX reader: runs joined and split, extended addresses, bit reversal,
// record types, checksum rules with their line numbers, line handling, and the
// end of a file without an end-of-file record.
#include "confkit/objfiles/pgmio_hex_reader.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "confkit/core/pgmio_msgs.h"
#include "test_support.h"

namespace {

// One record line with the standard checksum (two's complement of the sum of
// every byte after the colon).
std::string record(uint8_t type, uint16_t address, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                                static_cast<uint8_t>(address), type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  bytes.push_back(static_cast<uint8_t>(-sum));
  std::string line = ":";
  char hex[3];
  for (uint8_t b : bytes) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    line += hex;
  }
  return line + "\r\n";
}

std::string data_record(uint16_t address, const std::vector<uint8_t>& data) { return record(0, address, data); }
std::string ela(uint16_t value) { return record(4, 0, {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)}); }
std::string esa(uint16_t value) { return record(2, 0, {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)}); }
const std::string kEof = ":00000001FF\r\n";

std::vector<uint8_t> counting(size_t n, uint8_t first = 0) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

struct READ_RESULT {
  bool ok = false;
  PGMIO_HEX_SEGMENT_LIST runs;
  std::vector<MSG_DELIVERED> messages;
};

READ_RESULT read_hex(const std::string& text, bool reverse = false) {
  MSG_CAPTURE capture;
  PGMIO_HEX_READER reader;
  READ_RESULT r;
  r.ok = reader.read_text(text, "user.hex", reverse);
  r.runs = reader.take_segments();
  r.messages = capture.messages;
  return r;
}

// start, end, base and the bytes of a run, for comparison in one line.
struct RUN {
  uint32_t start, end, base;
  std::vector<uint8_t> data;
  bool operator==(const RUN&) const = default;
};

std::vector<RUN> runs_of(const PGMIO_HEX_SEGMENT_LIST& list) {
  std::vector<RUN> out;
  for (const auto& s : list) out.push_back({s.start, s.end, s.base, s.data});
  return out;
}

void PrintTo(const RUN& r, std::ostream* os) {
  *os << "{start " << r.start << ", end " << r.end << ", base " << r.base << ", " << r.data.size()
      << " bytes}";
}

TEST(HexReader, OneRecordGivesOneRun) {
  const READ_RESULT r = read_hex(data_record(0, {1, 2, 3, 4}) + kEof);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(runs_of(r.runs), (std::vector<RUN>{{0, 3, 0, {1, 2, 3, 4}}}));
  EXPECT_TRUE(r.messages.empty());
}

struct RUNS_CASE {
  const char* name;
  std::string text;
  std::vector<RUN> runs;
};

TEST(HexReader, RunsJoinWhereAddressesMeetAndSplitWhereTheyDoNot) {
  const auto a = counting(16, 0x00), b = counting(16, 0x10);
  std::vector<uint8_t> ab = a;
  ab.insert(ab.end(), b.begin(), b.end());
  const RUNS_CASE cases[] = {
      {"adjacent records join", data_record(0x0000, a) + data_record(0x0010, b) + kEof,
       {{0x0000, 0x001F, 0, ab}}},
      {"a gap splits", data_record(0x0000, a) + data_record(0x0020, b) + kEof,
       {{0x0000, 0x000F, 0, a}, {0x0020, 0x002F, 0, b}}},
      {"going back splits", data_record(0x0010, a) + data_record(0x0000, b) + kEof,
       {{0x0010, 0x001F, 0, a}, {0x0000, 0x000F, 0, b}}},
      {"a linear address record splits even where offsets meet",
       data_record(0xFFF0, a) + ela(1) + data_record(0x0000, b) + kEof,
       {{0xFFF0, 0xFFFF, 0, a}, {0x0000, 0x000F, 0x10000, b}}},
      {"a segment address record sets value * 16", esa(0x1234) + data_record(0x0100, a) + kEof,
       {{0x0100, 0x010F, 0x12340, a}}},
      {"the linear address applies to every later run",
       ela(0x0001) + data_record(0x0000, a) + data_record(0x0100, b) + kEof,
       {{0x0000, 0x000F, 0x10000, a}, {0x0100, 0x010F, 0x10000, b}}},
      {"an empty data record elsewhere only moves the next run",
       data_record(0x0000, a) + data_record(0x0400, {}) + data_record(0x0400, b) + kEof,
       {{0x0000, 0x000F, 0, a}, {0x0400, 0x040F, 0, b}}},
      {"only an end-of-file record: no run", kEof, {}},
      {"an address record just before the end: no empty run",
       data_record(0x0000, a) + ela(0x0002) + kEof, {{0x0000, 0x000F, 0, a}}},
      {"records after the end-of-file record are not read",
       data_record(0x0000, a) + kEof + data_record(0x0010, b), {{0x0000, 0x000F, 0, a}}},
      {"a run may end past the 16-bit offsets", data_record(0xFFF8, a) + kEof,
       {{0xFFF8, 0x10007, 0, a}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const READ_RESULT r = read_hex(c.text);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(runs_of(r.runs), c.runs);
    EXPECT_TRUE(r.messages.empty());
  }
}

TEST(HexReader, ExtendedLinearAddressWithStandardChecksum) {
  // :020000040001F9 is the record as every tool writes it.
  const READ_RESULT r = read_hex(":020000040001F9\r\n" + data_record(0x0000, {0xAA}) + kEof);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.runs.size(), 1u);
  EXPECT_EQ(r.runs[0].base, 0x10000u);
}

TEST(HexReader, ReverseBitsReversesEveryDataByte) {
  const READ_RESULT r = read_hex(data_record(0, {0x01, 0x80, 0x0F, 0xA5, 0x00, 0xFF}) + kEof, true);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.runs.size(), 1u);
  EXPECT_EQ(r.runs[0].data, (std::vector<uint8_t>{0x80, 0x01, 0xF0, 0xA5, 0x00, 0xFF}));
}

TEST(HexReader, BadChecksumNamesItsLine) {
  std::string text = "; user data\r\n\r\n";  // lines 1 and 2 count too
  text += data_record(0x0000, counting(4)) + data_record(0x0004, counting(4)) +
          data_record(0x0008, counting(4)) + data_record(0x000C, counting(4));
  std::string bad = data_record(0x0010, counting(4));
  bad[bad.size() - 3] = bad[bad.size() - 3] == '0' ? '1' : '0';  // line 7
  text += bad + kEof;
  const READ_RESULT r = read_hex(text);
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].identifier, "OPGMIO_HEX_FILE_CHECKSUM_ERROR");
  EXPECT_EQ(r.messages[0].text, "Checksum on line 7 does not match expected checksum");
}

struct BAD_LINE_CASE {
  const char* name;
  std::string line;
};

TEST(HexReader, MalformedAndRefusedRecordsGiveTheChecksumMessageWithTheirLine) {
  const BAD_LINE_CASE cases[] = {
      {"one digit too few", ":0400000001020304F\r\n"},
      {"one digit too many", ":0400000001020304F20\r\n"},
      {"a byte count that does not fit the line", ":FF00000001\r\n"},
      {"shorter than any record", ":000000\r\n"},
      {"a character that is not a digit", ":04000000010G0304F2\r\n"},
      {"unknown type with data", record(0x06, 0, {1, 2})},
      {"linear address record of three bytes", record(0x04, 0, {0, 1, 2})},
      {"segment address record of one byte", record(0x02, 0, {1})},
      // The address field of an address record is not summed, so a record
      // whose standard checksum covers a non-zero address field fails.
      {"linear address record with an address field", record(0x04, 0x0010, {0, 1})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const READ_RESULT r = read_hex("\n" + data_record(0, {9}) + c.line + kEof);
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].identifier, "OPGMIO_HEX_FILE_CHECKSUM_ERROR");
    EXPECT_EQ(r.messages[0].text, "Checksum on line 3 does not match expected checksum");
  }
}

TEST(HexReader, BlanksTabsAndLineEndsAnywhereAreIgnored) {
  const READ_RESULT r = read_hex(" :04 0000\t00 01020304 F2 \r\n\t:00000001FF");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(runs_of(r.runs), (std::vector<RUN>{{0, 3, 0, {1, 2, 3, 4}}}));
  EXPECT_TRUE(r.messages.empty());
}

TEST(HexReader, SkippedRecordsAndLines) {
  const std::string text = "# made by hand\r\n" + data_record(0, {1, 2}) +
                           record(0x05, 0, {0, 0, 0x01, 0x00}) +  // start linear address
                           record(0x03, 0, {0, 0, 0x01, 0x00}) +  // start segment address
                           ":03000005FFFFFF00\r\n" +              // wrong sum, not checked
                           record(0x07, 0, {}) +                  // unknown type, no data
                           "comment between records\n" + data_record(2, {3, 4}) + kEof;
  const READ_RESULT r = read_hex(text);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(runs_of(r.runs), (std::vector<RUN>{{0, 3, 0, {1, 2, 3, 4}}}));
  EXPECT_TRUE(r.messages.empty());
}

TEST(HexReader, EndRecordIsNotChecksummed) {
  const READ_RESULT r = read_hex(data_record(0, {1}) + ":00000001FE\r\n");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.runs.size(), 1u);
  EXPECT_TRUE(r.messages.empty());
}

TEST(HexReader, MissingEndRecordKeepsTheLastRunAndWarns) {
  const auto a = counting(8), b = counting(8, 0x40);
  const READ_RESULT r = read_hex(data_record(0x0000, a) + data_record(0x0100, b));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(runs_of(r.runs), (std::vector<RUN>{{0x0000, 0x0007, 0, a}, {0x0100, 0x0107, 0, b}}));
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].identifier, "WPGMIO_HEX_FILE_NO_END_RECORD");
  EXPECT_EQ(r.messages[0].kind, MSG_KIND::W);
  EXPECT_EQ(r.messages[0].text,
            "Intel HEX file user.hex ends without an end-of-file record; the file may be incomplete");
}

TEST(HexReader, LongLineIsRefusedWithItsNumberAndNeverSplit) {
  // A long comment line whose tail, cut off at the line limit, would read as
  // a valid data record.
  std::string tail = data_record(0x0000, {0xEE});
  tail.resize(tail.size() - 2);
  const std::string long_line =
      std::string(PGMIO_HEX_READER::kMaxLineChars, '#') + tail + "\r\n";
  const READ_RESULT r = read_hex(data_record(0x0100, {1}) + long_line + kEof);
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].text, "Checksum on line 2 does not match expected checksum");

  // A line of exactly the limit is a line.
  const std::string at_limit = std::string(PGMIO_HEX_READER::kMaxLineChars, '#') + "\r\n";
  const READ_RESULT fits = read_hex(at_limit + data_record(0, {1}) + kEof);
  EXPECT_TRUE(fits.ok);
  EXPECT_TRUE(fits.messages.empty());
}

TEST(HexReader, FileReadInPiecesGivesTheSameRunsAsText) {
  // Long enough to cross the reader's piece boundaries, with a long comment
  // line somewhere in the middle and Unix line ends.
  std::string text;
  uint16_t address = 0;
  for (int block = 0; block < 6; ++block) {
    text += ela(static_cast<uint16_t>(block));
    for (int i = 0; i < 4096; ++i, address = static_cast<uint16_t>(address + 16)) {
      text += data_record(address, counting(16, static_cast<uint8_t>(i + block)));
      if (i == 2000) text += std::string(1000, ';') + "\n";
    }
  }
  text += kEof;
  ScratchDir dir;
  write_text(dir.file("big.hex"), text);
  const READ_RESULT from_text = read_hex(text);
  ASSERT_TRUE(from_text.ok);
  EXPECT_EQ(from_text.runs.size(), 6u);

  MSG_CAPTURE capture;
  PGMIO_HEX_READER reader;
  ASSERT_TRUE(reader.read(FIO_PATH(dir.file("big.hex")), false));
  EXPECT_EQ(runs_of(reader.get_segments()), runs_of(from_text.runs));
  EXPECT_TRUE(capture.messages.empty());

  // A long line that straddles a piece boundary is still refused with its number.
  std::string with_long(1 << 20, '\n');
  with_long.resize((1 << 20) - 700);
  with_long += std::string(1500, ';') + "\n" + kEof;
  write_text(dir.file("long.hex"), with_long);
  EXPECT_FALSE(reader.read(FIO_PATH(dir.file("long.hex")), false));
  ASSERT_EQ(capture.messages.size(), 1u);
  EXPECT_EQ(capture.messages[0].text, "Checksum on line " + std::to_string((1 << 20) - 699) +
                                          " does not match expected checksum");
}

TEST(HexReader, MissingFileIsAnIoError) {
  ScratchDir dir;
  MSG_CAPTURE capture;
  PGMIO_HEX_READER reader;
  EXPECT_FALSE(reader.read(FIO_PATH(dir.file("absent.hex")), false));
  EXPECT_FALSE(reader.read(FIO_PATH(dir.path()), false)) << "a directory is no HEX file";
  ASSERT_EQ(capture.identifiers(),
            (std::vector<std::string>{"EPGMIO_FILE_ACCESS_ERROR", "EPGMIO_FILE_ACCESS_ERROR"}));
  EXPECT_EQ(capture.messages[0].text, "Can't read file " + dir.file("absent.hex") + ": " + std::strerror(ENOENT));
  EXPECT_EQ(capture.messages[1].text, "Can't read file " + dir.path() + ": " + std::strerror(EISDIR));
}

TEST(HexReader, RunBeyondTheCollectionBufferIsAnError) {
  MSG_CAPTURE capture;
  PGMIO_HEX_READER reader(32);
  const std::string text = data_record(0, counting(16)) + data_record(16, counting(16)) +
                           data_record(32, counting(1)) + kEof;
  EXPECT_FALSE(reader.read_text(text, "big.hex", false));
  ASSERT_EQ(capture.messages.size(), 1u);
  EXPECT_EQ(capture.messages[0].identifier, "EPGMIO_HEX_DATA_RUN_TOO_LONG");
  EXPECT_EQ(capture.messages[0].text,
            "Data record on line 3 of Intel HEX file big.hex makes a contiguous data run longer "
            "than 32 bytes");
  // With the full buffer, the longest run a file can form fits.
  PGMIO_HEX_READER full;
  std::string longest;
  for (uint32_t a = 0; a < 0xFF00; a += 0xFF) longest += data_record(static_cast<uint16_t>(a), counting(0xFF));
  longest += data_record(0xFF00, counting(0xFF)) + data_record(0xFFFF, counting(0xFF)) + kEof;
  ASSERT_TRUE(full.read_text(longest, "longest.hex", false));
  ASSERT_EQ(full.get_segments().size(), 1u);
  EXPECT_EQ(full.get_segments()[0].end, 0xFFFFu + 0xFF - 1);
}

TEST(HexReader, ASecondReadStartsAfresh) {
  MSG_CAPTURE capture;
  PGMIO_HEX_READER reader;
  ASSERT_TRUE(reader.read_text(ela(3) + data_record(0, {1}) + kEof, "a.hex", false));
  ASSERT_TRUE(reader.read_text(data_record(8, {2}) + kEof, "b.hex", false));
  EXPECT_EQ(runs_of(reader.get_segments()), (std::vector<RUN>{{8, 8, 0, {2}}}));
}

TEST(HexFileEntry, HoldsPathModeAndNumber) {
  HEX_FILE entry(FIO_PATH("boot.hex"), true, 7);
  EXPECT_EQ(entry.get_path().str(), "boot.hex");
  EXPECT_TRUE(entry.is_absolute());
  EXPECT_EQ(entry.get_number(), 7u);
  HEX_FILE_LIST list{entry, HEX_FILE(FIO_PATH("main.hex"), false)};
  EXPECT_FALSE(list[1].is_absolute());
  EXPECT_EQ(list[1].get_number(), 0u);
}

}  // namespace
