// Raw programming-data writers: the Tabular Text File layout, Intel HEX record
// layouts (segments, counting down, empty data, appending, the flash HEX length
// word, the Linden patch), raw binary files, the raw-output stage of a
// conversion, write failures and the signal-probe export.
#include "confkit/objfiles/pgmio_raw_writers.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/core/pgmio_options.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/objfiles/pgmio_hex_reader.h"
#include "confkit/objfiles/pgmio_pof.h"
#include "test_support.h"

namespace {

// Bytes that run upward from first and wrap modulo 256, so counting(300) starts again at 0 from
// index 256 and counting(40, 0xF0) passes from 0xFF to 0x00. The value tells a byte's position
// within a stretch of 256, which makes a shifted or reversed byte show up in a comparison.
std::vector<uint8_t> counting(size_t n, uint8_t first = 0) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

// Builds the bit vector the bitstream forms take. The vector is sized at eight bits a byte before
// the copy, since the copy goes straight into its storage and does not make it grow.
PGMIO_BIT_VECTOR vector_of(const std::vector<uint8_t>& bytes) {
  PGMIO_BIT_VECTOR v(static_cast<uint32_t>(bytes.size() * 8), false);
  std::copy(bytes.begin(), bytes.end(), v.get_base_address());
  return v;
}

// The writers take their length in bits, not bytes: 300 bytes are passed as 2400.
uint32_t bits(const std::vector<uint8_t>& bytes) { return static_cast<uint32_t>(bytes.size() * 8); }

// The lines of a text written with CR LF line ends; a line feed without its
// carriage return, or text after the last line end, fails the test.
std::vector<std::string> crlf_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find("\r\n", pos);
    // An EXPECT does not leave the function, so the break below is what ends the loop when no line
    // end is left; without it pos would be computed from npos.
    EXPECT_NE(end, std::string::npos) << "text after the last line end";
    if (end == std::string::npos) break;
    lines.push_back(text.substr(pos, end - pos));
    // A bare line feed does not end a line here, so it would stay inside the piece cut out above;
    // searching the piece is how it is found.
    EXPECT_EQ(lines.back().find('\n'), std::string::npos);
    pos = end + 2;
  }
  return lines;
}

// Record fields of one line: length, address, type and data.
struct FIELDS {
  unsigned length = 0, address = 0, type = 0;
  std::vector<uint8_t> data;
};

// Decodes one record by turning the hex digit pairs after the colon into bytes: length, two
// address bytes with the high one first, type, data, checksum. The line needs at least these five
// non-data bytes, because the indexing below relies on them. The checks are EXPECTs, so a bad
// record fails the calling test but the fields are still returned.
FIELDS fields(const std::string& line) {
  FIELDS f;
  EXPECT_EQ(line[0], ':');
  std::vector<uint8_t> bytes;
  for (size_t i = 1; i + 1 < line.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
  // The checksum byte is chosen so that all bytes of a record add up to 0 modulo 256. For
  // :020000040000FA that is 02 + 04 + FA = 0x100, which leaves 0 in eight bits.
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  EXPECT_EQ(sum, 0) << "checksum of " << line;
  f.length = bytes[0];
  f.address = (bytes[1] << 8) | bytes[2];
  f.type = bytes[3];
  // Four header bytes come before the data and the checksum follows it, so both ends are cut off;
  // the size is then compared with the length the record states.
  f.data.assign(bytes.begin() + 4, bytes.end() - 1);
  EXPECT_EQ(f.data.size(), f.length) << line;
  return f;
}

// GoogleTest makes a new fixture object for each test, so options set or messages captured in one
// test do not reach the next. Tests that set no count direction therefore run with the default,
// which counts down.
class RawWriters : public ::testing::Test {
 protected:
  std::string hex_text(const std::string& name) { return read_text(dir.file(name)); }
  std::vector<std::string> hex_lines(const std::string& name) { return crlf_lines(hex_text(name)); }

  ScratchDir dir;
  PGMIO_FILE_OPTIONS options;
  MSG_CAPTURE capture;
};

TEST_F(RawWriters, TabularTextLayout) {
  struct CASE {
    size_t n;
    std::string expected;
  };
  std::string sixteen;
  // Each value is padded to three columns and followed by a comma, except the last: "  9," then "
  // 10,". The comma after 15 is left to the cases below, because it depends on whether more data
  // follow.
  for (int i = 0; i < 16; ++i) sixteen += (i < 10 ? "  " : " ") + std::to_string(i) + (i < 15 ? "," : "");
  // The sizes sit around the sixteen values of a full line. A full line gets its CR LF even when
  // it is the last, but then without a comma; a partly filled last line gets neither. So 16 bytes
  // end in "15" and CR LF, while 17 bytes give "15,", CR LF and " 16" with nothing after it.
  const CASE cases[] = {
      {0, ""},
      {1, "  0"},
      {16, sixteen + "\r\n"},
      {17, sixteen + ",\r\n 16"},
      {32, sixteen + ",\r\n" + " 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    // The name goes in as t.pof and the text is read back from t.ttf: the writer replaces an
    // extension that is already there.
    ASSERT_TRUE(write_ttf_file(FIO_PATH(dir.file("t.pof")), vector_of(counting(c.n))));
    EXPECT_EQ(read_text(dir.file("t.ttf")), c.expected);
  }
  // One, two and three digit values together, to show that the width stays at three columns and
  // that 255 follows its comma without a space.
  ASSERT_TRUE(write_ttf_file(FIO_PATH(dir.file("v")), vector_of({7, 42, 255, 100, 99})));
  EXPECT_EQ(read_text(dir.file("v.ttf")), "  7, 42,255,100, 99");
  EXPECT_TRUE(capture.messages.empty());
}

TEST_F(RawWriters, HexOfThreeHundredBytesCountingUp) {
  options.set_hex_address_count_up(true);
  const auto data = counting(300);
  // The three flags after the options are: append to the file, write the end-of-file record, and
  // leave the image unpatched. Here a new, complete and unpatched file is asked for.
  ASSERT_TRUE(write_hexout_file(FIO_PATH(dir.file("a.hexout")), data.data(), bits(data), options,
                                false, true, true));
  const auto lines = hex_lines("a.hexout");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], ":020000040000FA");
  // A data record carries up to 128 bytes, so 300 bytes split into 128 + 128 + 44, and each
  // address is the sum of the lengths before it: 0, 0x80, 0x100.
  const unsigned lengths[] = {128, 128, 44}, addresses[] = {0x0000, 0x0080, 0x0100};
  size_t at = 0;
  for (int r = 0; r < 3; ++r) {
    const FIELDS f = fields(lines[1 + r]);
    EXPECT_EQ(f.type, 0u);
    EXPECT_EQ(f.length, lengths[r]);
    EXPECT_EQ(f.address, addresses[r]);
    EXPECT_EQ(f.data, std::vector<uint8_t>(data.begin() + at, data.begin() + at + f.length));
    at += f.length;
  }
  EXPECT_EQ(lines[4], ":00000001FF");
  // Records are upper-case hexadecimal.
  EXPECT_EQ(hex_text("a.hexout").find_first_of("abcdef"), std::string::npos);
}

TEST_F(RawWriters, HexCountingUpAcrossA64KBoundary) {
  options.set_hex_address_count_up(true);
  // Sixteen bytes below a 64K boundary. A record's own address has 16 bits, so the upper half
  // comes from an extended address record, and data must not run across the boundary: bytes 0 to
  // 15 fill 0x1FFF0 to 0x1FFFF, and byte 16 needs a new segment at 0x20000.
  options.set_hex_start_address(0x1FFF0);
  const auto data = counting(32);
  ASSERT_TRUE(write_hexout_file(FIO_PATH(dir.file("b.hex")), data.data(), bits(data), options, false,
                                true, true));
  const auto lines = hex_lines("b.hex");
  ASSERT_EQ(lines.size(), 5u);
  // The checksum follows the segment number: 02 + 04 + 01 = 07, and 0x100 - 07 = F9. Segment 2
  // gives F8 in the same way.
  EXPECT_EQ(lines[0], ":020000040001F9");
  EXPECT_EQ(fields(lines[1]).address, 0xFFF0u);
  EXPECT_EQ(fields(lines[1]).data, counting(16));
  EXPECT_EQ(lines[2], ":020000040002F8");
  EXPECT_EQ(fields(lines[3]).address, 0x0000u);
  EXPECT_EQ(fields(lines[3]).data, counting(16, 16));
  EXPECT_EQ(lines[4], ":00000001FF");
}

TEST_F(RawWriters, HexCountingDown) {
  // Counting down puts byte i at the start address minus i, so four bytes from 0x7F take 0x7F to
  // 0x7C. Addresses inside a record still rise, so the record starts at the lowest one, 0x7C, and
  // holds the bytes in reverse.
  options.set_hex_start_address(0x7F);
  const std::vector<uint8_t> data = {0xB0, 0xB1, 0xB2, 0xB3};
  ASSERT_TRUE(write_hexout_file(FIO_PATH(dir.file("c.hex")), data.data(), bits(data), options, false,
                                true, true));
  const auto lines = hex_lines("c.hex");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], ":020000040000FA");
  EXPECT_EQ(fields(lines[1]).address, 0x007Cu);
  EXPECT_EQ(fields(lines[1]).data, (std::vector<uint8_t>{0xB3, 0xB2, 0xB1, 0xB0}));

  // Down across a segment start: byte i at 0x10001 - i.
  options.set_hex_start_address(0x10001);
  ASSERT_TRUE(write_hexout_file(FIO_PATH(dir.file("d.hex")), data.data(), bits(data), options, false,
                                true, true));
  const auto down = hex_lines("d.hex");
  ASSERT_EQ(down.size(), 5u);
  // Bytes 0 and 1 land on 0x10001 and 0x10000, and bytes 2 and 3 on 0xFFFF and 0xFFFE. The upper
  // segment is written first because the records follow the order of the data, not that of the
  // addresses.
  EXPECT_EQ(down[0], ":020000040001F9");
  EXPECT_EQ(fields(down[1]).address, 0x0000u);
  EXPECT_EQ(fields(down[1]).data, (std::vector<uint8_t>{0xB1, 0xB0}));
  EXPECT_EQ(down[2], ":020000040000FA");
  EXPECT_EQ(fields(down[3]).address, 0xFFFEu);
  EXPECT_EQ(fields(down[3]).data, (std::vector<uint8_t>{0xB3, 0xB2}));
}

TEST_F(RawWriters, CountDirectionOfBothForms) {
  // The byte form counts up for a HEX file made from a POF too; the bitstream
  // form only with hex_address_count_up.
  options.set_create_hexpof_file(true);
  // With two bytes the directions are told apart by the record address alone: counting up covers
  // 0x100 and 0x101 and starts at 0x100, counting down covers 0x100 and 0xFF and starts at 0xFF.
  options.set_hex_start_address(0x100);
  const auto data = counting(2);
  ASSERT_TRUE(write_hexout_file(FIO_PATH(dir.file("bytes.hex")), data.data(), bits(data), options,
                                false, true, true));
  ASSERT_TRUE(write_hexout_file(FIO_PATH(dir.file("stream.hex")), vector_of(data), options));
  EXPECT_EQ(fields(hex_lines("bytes.hex")[1]).address, 0x0100u);
  EXPECT_EQ(fields(hex_lines("stream.hex")[1]).address, 0x00FFu);
}

TEST_F(RawWriters, EmptyDataInBothForms) {
  // A start address outside segment 0 makes an extended address record visible in its number. With
  // no data the byte form leaves that record out, while the bitstream form still writes it, as
  // 0003.
  options.set_hex_start_address(0x30000);
  // A null pointer is accepted here because the bit count is 0; with a count above 0 it is
  // refused.
  ASSERT_TRUE(write_hexout_file(FIO_PATH(dir.file("e1.hex")), nullptr, 0, options, false, true, true));
  EXPECT_EQ(hex_text("e1.hex"), ":00000001FF\r\n");
  ASSERT_TRUE(write_hexout_file(FIO_PATH(dir.file("e2.hex")), vector_of({}), options));
  EXPECT_EQ(hex_text("e2.hex"), ":020000040003F7\r\n:00000001FF\r\n");
  // Without data and without the end-of-file record there is nothing to write, and the call still
  // succeeds.
  ASSERT_TRUE(write_hexout_file(FIO_PATH(dir.file("e3.hex")), nullptr, 0, options, false, false, true));
  EXPECT_EQ(hex_text("e3.hex"), "");
}

TEST_F(RawWriters, HexoutExtensionOnlyWhenThereIsNone) {
  const auto data = counting(1);
  ASSERT_TRUE(write_hexout_file(FIO_PATH(dir.file("plain")), data.data(), 8, options, false, true, true));
  ASSERT_TRUE(write_hexout_file(FIO_PATH(dir.file("named.hex")), vector_of(data), options));
  // The HEX writer keeps an extension it is given and adds .hexout to a bare name, unlike the text
  // and raw binary writers, which put their own in place of the old one.
  EXPECT_EQ(directory_names(dir.path()), (std::vector<std::string>{"named.hex", "plain.hexout"}));
}

TEST_F(RawWriters, AppendingKeepsEarlierRecords) {
  options.set_hex_address_count_up(true);
  const auto first = counting(4), second = counting(4, 0x80);
  // The first piece leaves out the end-of-file record, so that later pieces can follow it in the
  // same file.
  ASSERT_TRUE(write_hexout_file(FIO_PATH(dir.file("u.hex")), first.data(), bits(first), options, false,
                                false, true));
  const std::string before = hex_text("u.hex");
  options.set_hex_start_address(0x20000);
  ASSERT_TRUE(write_hexout_file(FIO_PATH(dir.file("u.hex")), second.data(), bits(second), options, true,
                                false, true));
  const std::string after = hex_text("u.hex");
  // The earlier text must be an exact prefix of the new one; only then does cutting it off below
  // leave just the added records.
  ASSERT_EQ(after.substr(0, before.size()), before);
  const auto added = crlf_lines(after.substr(before.size()));
  // One extended address record for 0x20000 and one data record: an appended piece states its own
  // segment and does not rely on the one last set in the file.
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0], ":020000040002F8");
  EXPECT_EQ(fields(added[1]).data, second);
  // The last piece closes the file.
  ASSERT_TRUE(write_hexout_file(FIO_PATH(dir.file("u.hex")), nullptr, 0, options, true, true, true));
  PGMIO_HEX_READER reader;
  ASSERT_TRUE(reader.read(FIO_PATH(dir.file("u.hex")), false));
  // The pieces lie at 0 and at 0x20000 with a gap between them, so the reader keeps them as two
  // segments.
  ASSERT_EQ(reader.get_segments().size(), 2u);
  EXPECT_EQ(reader.get_segments()[1].base, 0x20000u);
  EXPECT_TRUE(capture.messages.empty());
}

TEST_F(RawWriters, LindenImagePatchClearsBitFiveOfOneByte) {
  options.set_hex_address_count_up(true);
  const std::vector<uint8_t> image(0x10010, 0xFF);
  const std::vector<uint8_t> copy = image;
  ASSERT_TRUE(write_hexout_file(FIO_PATH(dir.file("plain.hex")), image.data(), bits(image), options,
                                false, true, true));
  ASSERT_TRUE(write_hexout_file(FIO_PATH(dir.file("linden.hex")), image.data(), bits(image), options,
                                false, true, false));
  EXPECT_EQ(image, copy) << "the caller's data stay as they are";
  const auto flat = [&](const std::string& name) {
    PGMIO_HEX_READER reader;
    EXPECT_TRUE(reader.read(FIO_PATH(dir.file(name)), false));
    std::vector<uint8_t> bytes;
    for (const auto& s : reader.get_segments()) bytes.insert(bytes.end(), s.data.begin(), s.data.end());
    return bytes;
  };
  const auto plain = flat("plain.hex"), linden = flat("linden.hex");
  ASSERT_EQ(plain, image);
  ASSERT_EQ(linden.size(), image.size());
  for (size_t i = 0; i < image.size(); ++i) {
    if (i == 0x10001) {
      EXPECT_EQ(linden[i], 0xDF);
    } else if (linden[i] != plain[i]) {
      ADD_FAILURE() << "byte " << i << " differs";
      break;
    }
  }
  EXPECT_TRUE(capture.internal_errors.empty());

  // An image of 65537 bytes or fewer has nothing patched.
  const std::vector<uint8_t> small(0x10001, 0xFF);
  ASSERT_TRUE(write_hexout_file(FIO_PATH(dir.file("small.hex")), small.data(), bits(small), options,
                                false, true, false));
  EXPECT_EQ(capture.internal_errors, (std::vector<std::string>{"bit_count/8 > 65537"}));
  EXPECT_EQ(flat("small.hex"), small);

  // The smallest image that holds byte 65537 (65538 bytes) is patched, with no internal error.
  capture.internal_errors.clear();
  const std::vector<uint8_t> least(0x10002, 0xFF);
  ASSERT_TRUE(write_hexout_file(FIO_PATH(dir.file("least.hex")), least.data(), bits(least), options,
                                false, true, false));
  EXPECT_TRUE(capture.internal_errors.empty()) << testing::PrintToString(capture.internal_errors);
  std::vector<uint8_t> expected = least;
  expected[0x10001] = 0xDF;
  EXPECT_EQ(flat("least.hex"), expected);
}

TEST_F(RawWriters, BitCountNotWholeBytesIsAnInternalError) {
  const auto data = counting(3);
  // 20 bits are two whole bytes and four bits over. The vector's storage has to hold the third,
  // partly used byte too, since three bytes are copied in.
  PGMIO_BIT_VECTOR v(20, false);
  std::copy(data.begin(), data.end(), v.get_base_address());
  ASSERT_TRUE(write_rbf_file(FIO_PATH(dir.file("x")), v));
  EXPECT_EQ(read_bytes(dir.file("x.rbf")), counting(2)) << "the whole bytes are written";
  ASSERT_TRUE(write_hexout_file(FIO_PATH(dir.file("x.hex")), data.data(), 20, options, false, true, true));
  // One entry for each of the two calls. The uneven count is reported but does not make either
  // call fail.
  EXPECT_EQ(capture.internal_errors,
            (std::vector<std::string>{"bitstream_bit_count % 8 == 0", "bitstream_bit_count % 8 == 0"}));
}

TEST_F(RawWriters, MissingByteDataIsAnInternalErrorNotACrash) {
  // Here the count is 64 bits, so the null pointer is an error, and it is found before a file is
  // made: the directory is still empty at the end.
  EXPECT_FALSE(write_hexout_file(FIO_PATH(dir.file("n.hex")), nullptr, 64, options, false, true, true));
  EXPECT_FALSE(write_raw_programming_data_file(FIO_PATH(dir.file("n")), nullptr, 64));
  EXPECT_EQ(capture.internal_errors, (std::vector<std::string>{"data != NULL", "data != NULL"}));
  EXPECT_TRUE(directory_names(dir.path()).empty());
}

TEST_F(RawWriters, BinaryFilesAndTheirExtensions) {
  // The 40 values run from 0xF0 through 0xFF and on from 0x00 to 0x17, so the files contain zero
  // bytes, line-end characters and bytes above 0x7F, which must come back unchanged.
  const auto data = counting(40, 0xF0);
  ASSERT_TRUE(write_rbf_file(FIO_PATH(dir.file("design.sof")), vector_of(data)));
  ASSERT_TRUE(write_raw_programming_data_file(FIO_PATH(dir.file("design.pof")), data.data(), bits(data)));
  EXPECT_EQ(read_bytes(dir.file("design.rbf")), data);
  EXPECT_EQ(read_bytes(dir.file("design.rpd")), data);
  ASSERT_TRUE(write_rbf_file(FIO_PATH(dir.file("empty")), vector_of({})));
  EXPECT_TRUE(read_bytes(dir.file("empty.rbf")).empty());
  // Each traces the file it writes.
  ASSERT_GE(capture.traces.size(), 3u);
  EXPECT_NE(capture.traces[0].find("Writing " + dir.file("design.rbf")), std::string::npos)
      << capture.traces[0];
}

TEST_F(RawWriters, RecordWritersIntoMemory) {
  PGMIO_RAW_OSTREAM stream;
  // Only the upper 16 bits, ABCD, go into the record; the lower 1234 is dropped. The checksum is
  // 02 + 04 + AB + CD = 0x17E, of which 7E stays, and 0x100 - 7E = 82.
  write_hex_ela_record(stream, 0xABCD1234);
  const uint8_t data[] = {0x01, 0x02, 0x03, 0x04};
  write_hex_record(stream, 4, 0x1234, 0x00, data);
  // Three bytes counting down from 0x0102, taken from index 1 of the array: 02, 03 and 04 go to
  // 0x0102, 0x0101 and 0x0100. The record therefore starts at 0x0100 and reads 04 03 02.
  write_hex_data_record(stream, 3, 0x0102, data, 1, false);
  const std::vector<uint8_t> big(300, 0);
  // A record's length field is one byte, so 255 is the most it can state. The call adds no text to
  // the stream, which is why four lines are expected from five calls.
  write_hex_data_record(stream, 256, 0, big.data(), 0, true);  // refused
  write_hex_eof_record(stream);
  ASSERT_TRUE(stream.flush());
  const auto lines = crlf_lines(stream.text());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], ":02000004ABCD82");
  EXPECT_EQ(lines[1], ":0412340001020304AC");
  EXPECT_EQ(fields(lines[2]).address, 0x0100u);
  EXPECT_EQ(fields(lines[2]).data, (std::vector<uint8_t>{0x04, 0x03, 0x02}));
  EXPECT_EQ(lines[3], ":00000001FF");
  EXPECT_EQ(capture.internal_errors, (std::vector<std::string>{"data_length < 256"}));
}

TEST_F(RawWriters, FailedWriteKeepsThePreviousFileAndLeavesNoOther) {
  const std::vector<uint8_t> old_hex = {'o', 'l', 'd'};
  write_bytes(dir.file("f.hex"), old_hex);
  write_bytes(dir.file("f.ttf"), old_hex);
  const auto data = counting(20000);
  {
    FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.ok());
    EXPECT_FALSE(write_hexout_file(FIO_PATH(dir.file("f.hex")), data.data(), bits(data), options, false,
                                   true, true));
    EXPECT_FALSE(write_ttf_file(FIO_PATH(dir.file("f.hex")), vector_of(data)));
  }
  EXPECT_EQ(read_bytes(dir.file("f.hex")), old_hex);
  EXPECT_EQ(read_bytes(dir.file("f.ttf")), old_hex);
  EXPECT_EQ(directory_names(dir.path()), (std::vector<std::string>{"f.hex", "f.ttf"}));
  EXPECT_EQ(capture.identifiers(),
            (std::vector<std::string>{"EPGMIO_FILE_WRITE_ERROR", "EPGMIO_FILE_WRITE_ERROR"}));
  EXPECT_EQ(capture.messages[0].text, "Can't write file " + dir.file("f.hex") + ": " + std::strerror(EFBIG));
  EXPECT_EQ(capture.messages[1].text, "Can't write file " + dir.file("f.ttf") + ": " + std::strerror(EFBIG));
}

TEST_F(RawWriters, AppendMakesAMissingFileWithTheUsualMode) {
  const auto data = counting(4);
  // The mask belongs to the whole process. It is put back before the first ASSERT, which may leave
  // the test early and would otherwise pass the changed mask on to later tests.
  const mode_t saved = ::umask(002);
  const bool written = write_hexout_file(FIO_PATH(dir.file("new.hex")), data.data(), bits(data), options,
                                         true, true, true);
  ::umask(saved);
  ASSERT_TRUE(written);
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("new.hex").c_str(), &st), 0);
  // The usual 0666 less the mask 002 gives 0664. A stricter mode such as 0600, common for
  // temporary files, would show here.
  EXPECT_EQ(st.st_mode & 0777, 0664u);
}

TEST_F(RawWriters, FailedAppendKeepsThePreviousFile) {
  const std::string head = ":00000001FF\r\n";
  write_text(dir.file("g.hex"), head);
  const auto data = counting(20000);
  {
    FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.ok());
    EXPECT_FALSE(write_hexout_file(FIO_PATH(dir.file("g.hex")), data.data(), bits(data), options, true,
                                   true, true));
  }
  // Appending replaces the file whole too: a failure part way keeps it as it
  // was, with no part of the new records and no temporary file.
  EXPECT_EQ(read_text(dir.file("g.hex")), head);
  EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{"g.hex"});
  EXPECT_EQ(capture.identifiers(), (std::vector<std::string>{"EPGMIO_FILE_WRITE_ERROR"}));
}

TEST_F(RawWriters, AppendFollowsALinkAndWritesDevicesInPlace) {
  options.set_hex_address_count_up(true);
  const auto data = counting(4);
  write_text(dir.file("real.hex"), ":00000001FF\r\n");
  // The link target is relative, so it is resolved in the directory that holds the link.
  ASSERT_EQ(::symlink("real.hex", dir.file("link.hex").c_str()), 0);
  ASSERT_TRUE(write_hexout_file(FIO_PATH(dir.file("link.hex")), data.data(), bits(data), options, true, true, true));
  struct stat st {};
  // lstat looks at the link itself where stat would follow it. If appending had put a regular file
  // in place of the link, S_ISLNK would be false.
  ASSERT_EQ(::lstat(dir.file("link.hex").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  const auto lines = crlf_lines(read_text(dir.file("real.hex")));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], ":00000001FF");
  // The data record is searched for, not expected at a fixed place, because an extended address
  // record may stand before it. The old end-of-file record stays first; appending does not take it
  // out.
  EXPECT_TRUE(std::any_of(lines.begin() + 1, lines.end(), [&](const std::string& l) { return fields(l).data == data; }));
  // A device cannot be replaced by a new file the way a regular file can, so it has to be opened
  // and written directly.
  EXPECT_TRUE(write_hexout_file(FIO_PATH("/dev/null"), data.data(), bits(data), options, true, true, true));
  EXPECT_TRUE(capture.identifiers().empty());
}

TEST_F(RawWriters, UnwritablePathIsAnIoError) {
  const std::string missing = dir.file("no/such/dir/out");
  const auto data = counting(4);
  EXPECT_FALSE(write_rbf_file(FIO_PATH(missing), vector_of(data)));
  EXPECT_FALSE(write_hexout_file(FIO_PATH(missing), data.data(), 32, options, true, true, true));
  EXPECT_FALSE(write_raw_programming_data_file(FIO_PATH(missing), data.data(), 32));
  EXPECT_EQ(capture.identifiers(), (std::vector<std::string>(3, "EPGMIO_FILE_WRITE_ERROR")));
  EXPECT_EQ(capture.messages[0].text, "Can't write file " + missing + ".rbf: cannot create a file in '" + dir.file("no/such/dir") + "': " + std::strerror(ENOENT));
  EXPECT_EQ(capture.messages[1].text, "Can't write file " + missing + ".hexout: cannot create a file in '" + dir.file("no/such/dir") + "': " + std::strerror(ENOENT));
  EXPECT_TRUE(directory_names(dir.path()).empty());
}

// A conversion's page 0, data line 0: vectors in reverse sending order.
PGMIO_BIT_VECTOR_LIST reversed_list(const std::vector<std::vector<uint8_t>>& in_sending_order) {
  PGMIO_BIT_VECTOR_LIST list;
  // push_front turns the order round, so the vector sent first ends up at the back of the list.
  // The list owns the vectors through unique_ptr.
  for (const auto& bytes : in_sending_order) list.push_front(std::make_unique<PGMIO_BIT_VECTOR>(vector_of(bytes)));
  return list;
}

TEST_F(RawWriters, RawOutputStageWritesInOrderAndReportsEachFile) {
  // Vectors of unequal length, so that a wrong order changes the joined bytes: read from the
  // front, the list would give 4, 5, 6, 3, 1, 2.
  const auto list = reversed_list({{1, 2}, {3}, {4, 5, 6}});
  const std::vector<uint8_t> sent = {1, 2, 3, 4, 5, 6};
  options.set_create_ttf_file(true);
  options.set_create_rbf_file(true);
  options.set_create_hex_file(true);
  options.set_hex_address_count_up(true);
  // A line already in the report must stay in front; the stage adds to the vector and does not
  // clear it.
  std::vector<std::string> report = {"earlier line"};
  const FIO_PATH out(dir.file("conv"));
  ASSERT_TRUE(write_raw_output_files(list, options, out, &report));
  EXPECT_EQ(report, (std::vector<std::string>{"earlier line", "Tabular Text File ; " + dir.file("conv.ttf"),
                                              "Raw Binary File ; " + dir.file("conv.rbf"),
                                              "Hexadecimal (Intel-format) File ; " + dir.file("conv.hexout")}));
  EXPECT_EQ(read_bytes(dir.file("conv.rbf")), sent);
  EXPECT_EQ(read_text(dir.file("conv.ttf")), "  1,  2,  3,  4,  5,  6");
  PGMIO_HEX_READER reader;
  ASSERT_TRUE(reader.read(FIO_PATH(dir.file("conv.hexout")), false));
  ASSERT_EQ(reader.get_segments().size(), 1u);
  EXPECT_EQ(reader.get_segments()[0].data, sent);
  EXPECT_TRUE(capture.internal_errors.empty());
  // The traces show the order.
  std::vector<std::string> written;
  for (const auto& t : capture.traces) {
    // Cuts the extension off the end of each trace, which works because the file name comes last
    // in it. Other traces are passed over.
    if (t.find("Writing ") != std::string::npos) written.push_back(t.substr(t.rfind('.')));
  }
  EXPECT_EQ(written, (std::vector<std::string>{".ttf", ".rbf", ".hexout"}));
}

TEST_F(RawWriters, RawOutputStageFlashHexCarriesTheLengthWord) {
  const auto list = reversed_list({{0xA1, 0xA2}, {0xA3}});
  options.set_create_flhex_file(true);
  options.set_hex_address_count_up(true);
  std::vector<std::string> report;
  ASSERT_TRUE(write_raw_output_files(list, options, FIO_PATH(dir.file("flash.hex")), &report));
  EXPECT_EQ(report, (std::vector<std::string>{"Hexadecimal (Intel-format) File ; " + dir.file("flash.hex")}));
  PGMIO_HEX_READER reader;
  ASSERT_TRUE(reader.read(FIO_PATH(dir.file("flash.hex")), false));
  ASSERT_EQ(reader.get_segments().size(), 1u);
  // The word in front is the data length in bits, four bytes with the lowest first: 3 bytes are 24
  // bits, 0x18. The word does not count itself.
  EXPECT_EQ(reader.get_segments()[0].data, (std::vector<uint8_t>{0x18, 0, 0, 0, 0xA1, 0xA2, 0xA3}));
  EXPECT_TRUE(capture.internal_errors.empty());
}

TEST_F(RawWriters, RawOutputStageFlashHexWithOthersStillWritesAll) {
  const auto list = reversed_list({{7, 8}});
  options.set_create_flhex_file(true);
  options.set_create_rbf_file(true);
  // A null report is allowed and the files are written just the same. Asking for another format
  // beside the flash HEX file gives an internal error, but the call still returns true.
  ASSERT_TRUE(write_raw_output_files(list, options, FIO_PATH(dir.file("both")), nullptr));
  EXPECT_EQ(capture.internal_errors,
            (std::vector<std::string>{"error while creating flhex file - Illegal option"}));
  // The length word goes into the raw binary file as well, since the data get it before the
  // formats are written: 2 bytes are 16 bits.
  EXPECT_EQ(read_bytes(dir.file("both.rbf")), (std::vector<uint8_t>{16, 0, 0, 0, 7, 8}));
  EXPECT_EQ(directory_names(dir.path()), (std::vector<std::string>{"both.hexout", "both.rbf"}));
}

TEST_F(RawWriters, RawOutputStageGoesOnAfterAFailure) {
  const auto list = reversed_list({{1}});
  options.set_create_ttf_file(true);
  options.set_create_rbf_file(true);
  ::mkdir(dir.file("busy.ttf").c_str(), 0755);  // a directory where the text file would go
  std::vector<std::string> report;
  EXPECT_FALSE(write_raw_output_files(list, options, FIO_PATH(dir.file("busy")), &report));
  EXPECT_EQ(report, (std::vector<std::string>{"Raw Binary File ; " + dir.file("busy.rbf")}));
  EXPECT_EQ(capture.identifiers(), (std::vector<std::string>{"EPGMIO_FILE_WRITE_ERROR"}));

  // Nothing asked for: nothing written.
  PGMIO_FILE_OPTIONS none;
  EXPECT_TRUE(write_raw_output_files(list, none, FIO_PATH(dir.file("none")), &report));
  EXPECT_EQ(report.size(), 1u);
}

// An SRAM Object File with signal-probe data, written through the container.
bool write_sof_with_sld(const std::string& path, const std::vector<uint8_t>& sld) {
  PGM_DEVICE* device = PGM_DEVICE_INDEX::lookup_device("DN1020SF484");
  // Gives false when the device is not known, which the ASSERT_TRUE around each call turns into a
  // test failure before a file is read.
  if (device == nullptr) return false;
  PGMIO_POFIO pofio(device, "sof");
  const auto* records = device->get_pcf_info()->get_pcf_file_info(device->get_pcf());
  // The bitfield must have the bit count the device records for its control data, so the size is
  // looked up and not written as a number here.
  const uint32_t n_bits = (*records)[pofio.control_data_index()].get_device_bit_count();
  PGMIO_BITFIELD bitfield("test", n_bits, false);
  bitfield.set_sld_tag_data(static_cast<uint32_t>(sld.size()), sld.empty() ? nullptr : sld.data());
  return pofio.write(path, &bitfield, device->get_name(), nullptr, nullptr);
}

TEST_F(RawWriters, SignalProbeExport) {
  // The zero byte in the middle separates the two outputs: the size counts all eight bytes, while
  // the text stops after the five before the zero.
  ASSERT_TRUE(write_sof_with_sld(dir.file("probe.sof"), {'p', 'r', 'o', 'b', 'e', 0, 'x', 'y'}));
  uint32_t size = 99;
  std::string text = "untouched";
  EXPECT_TRUE(pgmio_export_sld_data(dir.file("probe.sof").c_str(), &size, &text));
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(text, "probe") << "the text ends at the first zero byte";

  // Another extension: false, outputs untouched, no message.
  write_bytes(dir.file("probe.pof"), read_bytes(dir.file("probe.sof")));
  capture.clear();
  size = 99;
  text = "untouched";
  EXPECT_FALSE(pgmio_export_sld_data(dir.file("probe.pof").c_str(), &size, &text));
  EXPECT_EQ(size, 99u);
  EXPECT_EQ(text, "untouched");
  EXPECT_TRUE(capture.messages.empty());

  // Upper-case extension counts as the same type.
  write_bytes(dir.file("UPPER.SOF"), read_bytes(dir.file("probe.sof")));
  EXPECT_TRUE(pgmio_export_sld_data(dir.file("UPPER.SOF").c_str(), &size, &text));

  // Without signal-probe data the size is 0 and the text stays.
  ASSERT_TRUE(write_sof_with_sld(dir.file("bare.sof"), {}));
  text = "untouched";
  EXPECT_TRUE(pgmio_export_sld_data(dir.file("bare.sof").c_str(), &size, &text));
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(text, "untouched");

  // A missing file: the reader's message, false.
  capture.clear();
  EXPECT_FALSE(pgmio_export_sld_data(dir.file("absent.sof").c_str(), &size, &text));
  EXPECT_FALSE(capture.messages.empty());

  // Missing outputs are internal errors and give false without reading.
  capture.clear();
  // One output is left out at a time, so each check is reached and gives its own internal error.
  EXPECT_FALSE(pgmio_export_sld_data(dir.file("probe.sof").c_str(), nullptr, &text));
  EXPECT_FALSE(pgmio_export_sld_data(dir.file("probe.sof").c_str(), &size, nullptr));
  EXPECT_EQ(capture.internal_errors,
            (std::vector<std::string>{"sld_data_size != NULL", "sld_data_ptr != NULL"}));
}

}  // namespace
