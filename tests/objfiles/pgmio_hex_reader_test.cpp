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
#include "fuzz/hex_small_reader.h"
#include "test_support.h"

namespace {

// One record line with the standard checksum (two's complement of the sum of
// every byte after the colon).
std::string record(uint8_t type, uint16_t address, const std::vector<uint8_t>& data) {
  // The order is that of the format: byte count, address high byte, address low byte, type. The
  // count is one byte, so data can hold at most 255 bytes.
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                                static_cast<uint8_t>(address), type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  // The checksum brings the sum of all bytes to 0 modulo 256. For an end-of-file record the sum is
  // 1, so the checksum is 0xFF, as in kEof.
  bytes.push_back(static_cast<uint8_t>(-sum));
  std::string line = ":";
  // Two digits and the terminating null that snprintf writes.
  char hex[3];
  for (uint8_t b : bytes) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    line += hex;
  }
  return line + "\r\n";
}

std::string data_record(uint16_t address, const std::vector<uint8_t>& data) { return record(0, address, data); }
// The value is the upper 16 bits of the addresses that follow: ela(1) gives :020000040001F9 (2 + 4
// + 1 = 7, negated 0xF9) and a base of 0x10000.
std::string ela(uint16_t value) { return record(4, 0, {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)}); }
// The value counts in units of 16 bytes, so esa(0x1234) gives a base of 0x12340.
std::string esa(uint16_t value) { return record(2, 0, {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)}); }
const std::string kEof = ":00000001FF\r\n";

std::vector<uint8_t> counting(size_t n, uint8_t first = 0) {
  std::vector<uint8_t> v(n);
  // The cast wraps after 0xFF, so long runs repeat every 256 bytes.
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
  // Takes the runs out of the reader, which ends with this function.
  r.runs = reader.take_segments();
  r.messages = capture.messages;
  return r;
}

// start, end, base and the bytes of a run, for comparison in one line.
struct RUN {
  // start and end are offsets from base, and end is the last byte's offset, not one past it: four
  // bytes at 0 give start 0 and end 3. They are 32 bits wide because a run may pass 0xFFFF.
  uint32_t start, end, base;
  std::vector<uint8_t> data;
  // Lets EXPECT_EQ compare whole vectors of runs, bytes included.
  bool operator==(const RUN&) const = default;
};

std::vector<RUN> runs_of(const PGMIO_HEX_SEGMENT_LIST& list) {
  std::vector<RUN> out;
  for (const auto& s : list) out.push_back({s.start, s.end, s.base, s.data});
  return out;
}

// GoogleTest finds this by argument lookup, so it must stay in the namespace of RUN. It prints the
// byte count only, to keep failures of long runs readable.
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
  // The record is spelled out by hand, so this check does not depend on the checksum worked out by
  // record().
  EXPECT_EQ(r.runs[0].base, 0x10000u);
}

TEST(HexReader, ReverseBitsReversesEveryDataByte) {
  const READ_RESULT r = read_hex(data_record(0, {0x01, 0x80, 0x0F, 0xA5, 0x00, 0xFF}) + kEof, true);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.runs.size(), 1u);
  // 0x0F turns into 0xF0, while 0xA5 (10100101) reads the same both ways, as do 0x00 and 0xFF.
  EXPECT_EQ(r.runs[0].data, (std::vector<uint8_t>{0x80, 0x01, 0xF0, 0xA5, 0x00, 0xFF}));
}

TEST(HexReader, BadChecksumNamesItsLine) {
  std::string text = "; user data\r\n\r\n";  // lines 1 and 2 count too
  text += data_record(0x0000, counting(4)) + data_record(0x0004, counting(4)) +
          data_record(0x0008, counting(4)) + data_record(0x000C, counting(4));
  std::string bad = data_record(0x0010, counting(4));
  // The line ends in CR and LF, so size() - 3 is the last checksum digit. The choice between '0'
  // and '1' makes sure the digit really changes; here the checksum E6 becomes E0.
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
  std::string cause;  // empty: the checksum message
};

// Each malformed record is refused with its line and what is wrong with it;
// only a checksum that does not match gives the checksum message.
TEST(HexReader, MalformedRecordsNameTheirLineAndCause) {
  const BAD_LINE_CASE cases[] = {
      {"one digit too few", ":0400000001020304F\r\n",
       "byte count 4 needs 10 digits of data and checksum after the type, the record has 9"},
      {"one digit too many", ":0400000001020304F20\r\n",
       "byte count 4 needs 10 digits of data and checksum after the type, the record has 11"},
      {"a byte count that does not fit the line", ":FF00000001\r\n",
       "byte count 255 needs 512 digits of data and checksum after the type, the record has 2"},
      {"shorter than any record", ":000000\r\n",
       "a record has at least 11 characters (colon, byte count, address, type and checksum), this one has 7"},
      {"a character that is not a digit, with a right checksum", ":04000000010G0304F2\r\n",
       "'G' at character 13 is not a hexadecimal digit"},
      {"a control character", ":0400000001\x01" "20304F2\r\n", "byte 0x01 at character 12 is not a hexadecimal digit"},
      {"unknown type with data and a right checksum", record(0x06, 0, {1, 2}),
       "record type 06 is not known (known are 00 to 05)"},
      {"linear address record of three bytes", record(0x04, 0, {0, 1, 2}),
       "an extended address record (type 04) holds 2 data bytes, this one 3"},
      {"segment address record of one byte", record(0x02, 0, {1}),
       "an extended address record (type 02) holds 2 data bytes, this one 1"},
      {"a record line over the line limit",
       ":01000000" + std::string(PGMIO_HEX_READER::kMaxLineChars, ' ') + "00FF\r\n",
       "a record line has at most 1024 characters"},
      // The address field of an address record is not summed, so a record
      // whose standard checksum covers a non-zero address field fails.
      {"linear address record with an address field", record(0x04, 0x0010, {0, 1}), ""},
      {"a data record with a wrong checksum", ":0400000001020304F3\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const READ_RESULT r = read_hex("\n" + data_record(0, {9}) + c.line + kEof);
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.messages.size(), 1u);
    if (c.cause.empty()) {
      EXPECT_EQ(r.messages[0].identifier, "OPGMIO_HEX_FILE_CHECKSUM_ERROR");
      EXPECT_EQ(r.messages[0].text, "Checksum on line 3 does not match expected checksum");
    } else {
      EXPECT_EQ(r.messages[0].identifier, "EPGMIO_HEX_RECORD_ERROR");
      EXPECT_EQ(r.messages[0].text, "Line 3 of Intel HEX file user.hex is not a valid record: " + c.cause);
    }
  }
}

// A file without any data record is read, with a warning that it holds no
// data (and no second warning about its missing end-of-file record).
TEST(HexReader, FileWithoutDataWarnsThatItHoldsNone) {
  const std::string cases[] = {"", "no colon on any line\r\njust text\n", kEof, data_record(0x10, {}) + kEof,
                               ela(1) + "comment\n"};
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    const READ_RESULT r = read_hex(text);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.runs.empty());
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].identifier, "WPGMIO_HEX_FILE_NO_DATA");
    EXPECT_EQ(r.messages[0].kind, MSG_KIND::W);
    EXPECT_EQ(r.messages[0].text, "Intel HEX file user.hex holds no data record");
  }
}

TEST(HexReader, BlanksTabsAndLineEndsAnywhereAreIgnored) {
  // The blanks split the record even between its fields, and the last record has no line end, so
  // the reader must also handle what is left when the text stops.
  const READ_RESULT r = read_hex(" :04 0000\t00 01020304 F2 \r\n\t:00000001FF");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(runs_of(r.runs), (std::vector<RUN>{{0, 3, 0, {1, 2, 3, 4}}}));
  EXPECT_TRUE(r.messages.empty());
}

TEST(HexReader, SkippedRecordsAndLines) {
  // The two data records meet at offset 2, so a single run from 0 to 3 proves that nothing between
  // them ended the run. An unknown type passes here only because it has no data; with data it is
  // refused, as the test of malformed records shows.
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
  // The right checksum would be FF. The record still ends the file, since there is no warning
  // about a missing end.
  const READ_RESULT r = read_hex(data_record(0, {1}) + ":00000001FE\r\n");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.runs.size(), 1u);
  EXPECT_TRUE(r.messages.empty());
}

TEST(HexReader, MissingEndRecordKeepsTheLastRunAndWarns) {
  const auto a = counting(8), b = counting(8, 0x40);
  const READ_RESULT r = read_hex(data_record(0x0000, a) + data_record(0x0100, b));
  ASSERT_TRUE(r.ok);
  // The gap closes the first run, but nothing follows the second, so the reader has to store it
  // when the text runs out.
  EXPECT_EQ(runs_of(r.runs), (std::vector<RUN>{{0x0000, 0x0007, 0, a}, {0x0100, 0x0107, 0, b}}));
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].identifier, "WPGMIO_HEX_FILE_NO_END_RECORD");
  EXPECT_EQ(r.messages[0].kind, MSG_KIND::W);
  EXPECT_EQ(r.messages[0].text,
            "Intel HEX file user.hex ends without an end-of-file record; the file may be incomplete");
}

TEST(HexReader, LongCommentLineIsSkippedWholeAndNeverSplit) {
  // A long comment line whose tail, cut off at the line limit, would read as
  // a valid data record: the whole line is a comment, and the next line
  // keeps its number.
  std::string tail = data_record(0x0000, {0xEE});
  tail.resize(tail.size() - 2);
  const std::string long_line =
      std::string(PGMIO_HEX_READER::kMaxLineChars, '#') + tail + "\r\n";
  const READ_RESULT r = read_hex(data_record(0x0100, {1}) + long_line + kEof);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(runs_of(r.runs), (std::vector<RUN>{{0x0100, 0x0100, 0, {1}}}));
  EXPECT_TRUE(r.messages.empty());
  const READ_RESULT bad = read_hex(long_line + ":0400000001020304F3\r\n" + kEof);
  ASSERT_EQ(bad.messages.size(), 1u);
  EXPECT_EQ(bad.messages[0].text, "Checksum on line 2 does not match expected checksum");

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

  // Long lines that straddle a piece boundary or span several pieces: a
  // comment is skipped whole, a record line is refused with its number.
  const size_t at = (1 << 20) - 700;
  struct LONG_CASE {
    std::string line;
    bool ok;
  };
  const LONG_CASE long_cases[] = {
      {std::string(1500, ';') + "\n", true},
      {std::string(3 << 20, ';') + data_record(0x40, {7}), true},
      {std::string(2 << 20, ' ') + "; a comment after many blanks\n", true},
      {std::string(2 << 20, ' ') + data_record(0x40, {7}), false},
      {":" + std::string(1500, '0') + "\n", false},
  };
  for (const LONG_CASE& c : long_cases) {
    SCOPED_TRACE(c.line.size());
    std::string with_long(at, '\n');
    with_long += c.line + data_record(0, {5}) + ":0400000001020304F3\r\n" + kEof;
    write_text(dir.file("long.hex"), with_long);
    capture.messages.clear();
    EXPECT_FALSE(reader.read(FIO_PATH(dir.file("long.hex")), false));
    ASSERT_EQ(capture.messages.size(), 1u);
    // The bad checksum two lines after the long line, or the long line.
    EXPECT_EQ(capture.messages[0].text,
              c.ok ? "Checksum on line " + std::to_string(at + 3) + " does not match expected checksum"
                   : "Line " + std::to_string(at + 1) +
                         " of Intel HEX file " + dir.file("long.hex") +
                         " is not a valid record: a record line has at most 1024 characters");
  }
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
  // 255 is the most a record can hold. The loop writes 256 records from 0 to 0xFE01, each starting
  // where the one before ended, and the last of them stops at 0xFEFF.
  for (uint32_t a = 0; a < 0xFF00; a += 0xFF) longest += data_record(static_cast<uint16_t>(a), counting(0xFF));
  // The record at 0xFF00 ends at 0xFFFE, so the next can start at 0xFFFF, the highest offset there
  // is. Its 255 bytes bring the end to 0x100FD, for a run of 65790 bytes.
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
  // Neither the run nor the base of 0x30000 from the first text may carry over into the second.
  EXPECT_EQ(runs_of(reader.get_segments()), (std::vector<RUN>{{8, 8, 0, {2}}}));
}

TEST(HexFileEntry, HoldsPathModeAndNumber) {
  HEX_FILE entry(FIO_PATH("boot.hex"), true, 7);
  EXPECT_EQ(entry.get_path().str(), "boot.hex");
  EXPECT_TRUE(entry.is_absolute());
  EXPECT_EQ(entry.get_number(), 7u);
  HEX_FILE_LIST list{entry, HEX_FILE(FIO_PATH("main.hex"), false)};
  EXPECT_FALSE(list[1].is_absolute());
  // The number is 0 when the constructor is not given one.
  EXPECT_EQ(list[1].get_number(), 0u);
}

// The longest run the default buffer can be asked to hold (a full 64 KiB of
// offsets, the last record starting at 0xFFFF) fits it; the fuzz target's
// small reader is what reaches the refusal, and its seed does so.
TEST(HexReader, LongestRunFitsAndTheFuzzSeedReachesTheSmallBuffer) {
  MSG_CAPTURE capture;
  std::string text;
  for (uint32_t address = 0; address < 0xFF00; address += 0xFF) {
    text += record(0, static_cast<uint16_t>(address), std::vector<uint8_t>(0xFF, 0x5A));
  }
  text += record(0, 0xFF00, std::vector<uint8_t>(0xFF, 0x5A)) + record(0, 0xFFFF, std::vector<uint8_t>(0xFF, 0xA5)) +
          kEof;
  PGMIO_HEX_READER reader;
  ASSERT_TRUE(reader.read_text(text, "longest.hex", false)) << ::testing::PrintToString(capture.identifiers());
  ASSERT_EQ(reader.get_segments().size(), 1u);
  EXPECT_EQ(reader.get_segments()[0].data.size(), 0x10000u + 0xFE);

  const std::string seed = read_text(std::string(CONFKIT_SOURCE_DIR) + "/fuzz/corpus/hex_reader/long_run");
  ASSERT_TRUE(reader.read_text(seed, "long_run", false));
  ASSERT_EQ(reader.get_segments().size(), 1u);
  EXPECT_GT(reader.get_segments()[0].data.size(), kFuzzHexSmallCollectionBytes);
  PGMIO_HEX_READER small(kFuzzHexSmallCollectionBytes);
  capture.clear();
  EXPECT_FALSE(small.read_text(seed, "long_run", false));
  EXPECT_EQ(capture.identifiers(), std::vector<std::string>{"EPGMIO_HEX_DATA_RUN_TOO_LONG"});
}

}  // namespace
