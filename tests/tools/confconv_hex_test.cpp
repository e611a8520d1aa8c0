// confconv hex and confconv unhex through the built executable: round trips,
// other programs reading and writing the files, gap filling, the run list, and
// bad input with its messages, exit statuses and untouched outputs.
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using RESULT = PROGRAM_RESULT;

RESULT confconv(const std::string& dir, const std::string& args) {
  return run_program(dir, "confconv", args, "CI=true");
}

// A xorshift generator: the same seed gives the same bytes on every run, so a failure can be
// repeated. The state must not start at 0, where the shifts would keep it for good; the seeds used
// here, 1 and 3, avoid that.
std::vector<uint8_t> pseudo_random(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 7;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 7);
  }
  return v;
}

// --record-size sets the data bytes of the records (1 to 255, 128 unless
// given): no record is longer, records stop at 64 KiB segments as before, and
// srec_cat reads the same bytes back; counting down too.
TEST(ConfconvHex, RecordSize) {
  ScratchDir dir;
  const auto data = pseudo_random(70000, 5);
  write_bytes(dir.file("in.bin"), data);
  struct CASE {
    const char* options;
    size_t longest;
  };
  for (const CASE& c : {CASE{"", 128}, CASE{" --record-size 1", 1}, CASE{" --record-size 0x10", 16},
                        CASE{" --record-size 255", 255}, CASE{" --record-size 255 --count-down", 255}}) {
    SCOPED_TRACE(c.options);
    const bool down = std::string(c.options).find("count-down") != std::string::npos;
    // Counting down from 70015, byte i lies at 70015 - i: the same addresses.
    const RESULT r = confconv(dir.path(), std::string("hex in.bin -o out.hex --start ") + (down ? "70015" : "0x10") +
                                              c.options);
    ASSERT_EQ(r.status, 0) << r.err;
    size_t longest = 0;
    for (const std::string& line : [&] {
           std::vector<std::string> lines;
           const std::string text = read_text(dir.file("out.hex"));
           for (size_t at = 0; at < text.size();) {
             const size_t end = text.find('\n', at);
             lines.push_back(text.substr(at, end - at));
             at = end == std::string::npos ? text.size() : end + 1;
           }
           return lines;
         }()) {
      if (line.size() >= 9 && line.compare(7, 2, "00") == 0) {
        longest = std::max<size_t>(longest, std::stoul(line.substr(1, 2), nullptr, 16));
      }
    }
    EXPECT_EQ(longest, c.longest);
    std::string out, err;
    ASSERT_EQ(run_command("srec_cat '" + dir.file("out.hex") + "' -intel -offset -0x10" +
                              " -o '" + dir.file("srec.bin") + "' -binary",
                          out, err),
              0)
        << err;
    std::vector<uint8_t> expected = data;
    if (down) std::reverse(expected.begin(), expected.end());
    EXPECT_TRUE(read_bytes(dir.file("srec.bin")) == expected);
  }
  for (const char* bad : {"0", "256", "x"}) {
    const RESULT r = confconv(dir.path(), std::string("hex in.bin -o bad.hex --record-size ") + bad);
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.err.find("'" + std::string(bad) + "' is not a record size (1 to 255 data bytes)"), std::string::npos)
        << r.err;
  }
}

TEST(ConfconvHex, RoundTripAndOtherPrograms) {
  ScratchDir dir;
  const auto data = pseudo_random(300000, 3);
  write_bytes(dir.file("in.bin"), data);

  // 300000 is 0x493E0, so the data end at 0x2FFF0 + 0x493E0 - 1 = 0x793CF. They cross the first 64
  // KB boundary, 0x30000, after 16 bytes and four more after that, so the file must change its
  // upper address several times.
  RESULT r = confconv(dir.path(), "hex in.bin -o up.hex --start 0x2FFF0");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Wrote " + dir.file("up.hex") + " (300000 bytes from 0x0002FFF0 counting up)\n");
  EXPECT_EQ(r.err, "");
  std::string out, err;
  // srec_info must accept the file by itself before srec_cat turns it back into bytes, so the
  // writer is not checked with our own reader alone.
  ASSERT_EQ(run_command("srec_info '" + dir.file("up.hex") + "' -intel", out, err), 0) << err;
  ASSERT_EQ(run_command("srec_cat '" + dir.file("up.hex") + "' -intel -offset -0x2FFF0 -o '" +
                            dir.file("srec.bin") + "' -binary",
                        out, err),
            0)
      << err;
  EXPECT_EQ(read_bytes(dir.file("srec.bin")), data);

  r = confconv(dir.path(), "unhex up.hex -o back.bin");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Wrote " + dir.file("back.bin") + " (300000 bytes, addresses 0x0002FFF0-0x000793CF)\n");
  EXPECT_EQ(read_bytes(dir.file("back.bin")), data);

  // Counting down, byte i lies at the start address - i.
  r = confconv(dir.path(), "hex in.bin -o down.hexout --start 300001 --count-down");
  // Byte 0 lies at 300001 and the last one at 300001 - 299999 = 2. The lowest address is thus not
  // 0, and both readers must begin their binary there without filler in front.
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(run_command("objcopy -I ihex -O binary '" + dir.file("down.hexout") + "' '" +
                            dir.file("objcopy.bin") + "'",
                        out, err),
            0)
      << err;
  EXPECT_EQ(read_bytes(dir.file("objcopy.bin")), std::vector<uint8_t>(data.rbegin(), data.rend()));
  // unhex writes in rising address order and does not know that the file was counted down, so it
  // too gives the bytes reversed.
  r = confconv(dir.path(), "unhex down.hexout -o down.bin");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_bytes(dir.file("down.bin")), std::vector<uint8_t>(data.rbegin(), data.rend()));

  // A file srec_cat writes reads back into the same bytes.
  ASSERT_EQ(run_command("srec_cat '" + dir.file("in.bin") + "' -binary -offset 0x100 -o '" +
                            dir.file("theirs.hex") + "' -intel",
                        out, err),
            0)
      << err;
  // The offset of 0x100 must not show in the result, as the output starts at the lowest address
  // that holds data.
  r = confconv(dir.path(), "unhex theirs.hex -o theirs.bin");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_bytes(dir.file("theirs.bin")), data);

  // An output without an extension becomes a HEX output file.
  r = confconv(dir.path(), "hex in.bin -o plain");
  ASSERT_EQ(r.status, 0) << r.err;
  // The text must open with an upper address of 0, so the default start is 0. Its checksum is FA
  // because 02 + 04 = 06 and 06 + FA ends in 00. Then comes a data record of 0x80 = 128 bytes at
  // offset 0000.
  EXPECT_EQ(read_text(dir.file("plain.hexout")).rfind(":020000040000FA\r\n:80000000", 0), 0u);
}

TEST(ConfconvHex, GapsAreFilledAndRunsListed) {
  ScratchDir dir;
  // The first record sets the upper address half to 0x01F0, hence the base 0x01F00000. Two bytes
  // lie at offset 0x0010 and one at 0x0020, so the span is 0x20 - 0x10 + 1 = 17 bytes, 14 of them
  // a gap.
  write_text(dir.file("gaps.hex"),
             ":0200000401F009\r\n"
             ":020010000102EB\r\n"
             ":0100200003DC\r\n"
             ":00000001FF\r\n");
  // Run without --fill, so this also fixes 0xFF as the default for the gap.
  RESULT r = confconv(dir.path(), "unhex gaps.hex -o ff.bin --list");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "2 data runs in file order\n"
            "  1: 0x01F00010-0x01F00011, 2 bytes (base 0x01F00000, offsets 0x0010-0x0011)\n"
            "  2: 0x01F00020-0x01F00020, 1 byte (base 0x01F00000, offsets 0x0020-0x0020)\n"
            "Wrote " + dir.file("ff.bin") + " (17 bytes, addresses 0x01F00010-0x01F00020)\n");
  std::vector<uint8_t> expected(17, 0xFF);
  expected[0] = 1;
  expected[1] = 2;
  expected[16] = 3;
  EXPECT_EQ(read_bytes(dir.file("ff.bin")), expected);

  r = confconv(dir.path(), "unhex gaps.hex -o zero.bin --fill 0");
  ASSERT_EQ(r.status, 0) << r.err;
  // Indexes 2 to 15 are the gap; the three data bytes at 0, 1 and 16 must stay as they are.
  std::fill(expected.begin() + 2, expected.begin() + 16, 0);
  EXPECT_EQ(read_bytes(dir.file("zero.bin")), expected);

  // The list alone writes nothing.
  r = confconv(dir.path(), "unhex gaps.hex --list");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("2 data runs", 0), 0u);
  // The exact list of names also shows that the two earlier runs left nothing but their outputs.
  EXPECT_EQ(directory_names(dir.path()), (std::vector<std::string>{"ff.bin", "gaps.hex", "zero.bin"}));
}

TEST(ConfconvHex, MissingEndRecordWarnsAndKeepsTheData) {
  ScratchDir dir;
  write_text(dir.file("cut.hex"), ":020000000102FB\r\n:0200020003" "04F5\r\n");
  const RESULT r = confconv(dir.path(), "unhex cut.hex -o cut.bin");
  // A missing end record is a warning and not an error: the status stays 0 and the four bytes of
  // the two adjoining records are written.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("ends without an end-of-file record"), std::string::npos) << r.err;
  EXPECT_EQ(read_bytes(dir.file("cut.bin")), (std::vector<uint8_t>{1, 2, 3, 4}));
}

// A few records can span 4 GiB: outputs above --max-size (256 MiB unless
// given) are refused before anything is written, and mostly-fill outputs are
// warned about with their span and fill.
TEST(ConfconvHex, UnhexSpanIsBoundedAndLargeFillWarned) {
  ScratchDir dir;
  // One byte at 0, one at 0xFFFFFFFF.
  write_text(dir.file("span4g.hex"), ":0100000001FE\r\n:02000004FFFFFC\r\n:01FFFF0002FF\r\n:00000001FF\r\n");
  // One byte at 0, one at 0x001FFFFF: 2 MiB.
  write_text(dir.file("span2m.hex"), ":0100000001FE\r\n:02000004001FDB\r\n:01FFFF0002FF\r\n:00000001FF\r\n");
  const std::vector<std::string> before = directory_names(dir.path());
  struct REFUSED {
    std::string args, message;
  };
  const REFUSED refused[] = {
      {"unhex span4g.hex -o out.bin",
       "'span4g.hex' spans 4294967296 bytes (addresses 0x00000000-0xFFFFFFFF), 4294967294 of them fill; "
       "that is above the largest output, 268435456 bytes (raise it with --max-size)"},
      {"unhex span2m.hex -o out.bin --max-size 2097151", "'span2m.hex' spans 2097152 bytes"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.args);
    const RESULT r = confconv(dir.path(), c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(directory_names(dir.path()), before);
  }
  RESULT r = confconv(dir.path(), "unhex span2m.hex -o out.bin --max-size 2097152 --fill 0");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("warning: 'span2m.hex' spans 2097152 bytes (addresses 0x00000000-0x001FFFFF) for 2 "
                       "bytes of data; 2097150 bytes are fill 0x00"),
            std::string::npos)
      << r.err;
  std::vector<uint8_t> expected(2097152, 0);
  expected.front() = 1;
  expected.back() = 2;
  EXPECT_EQ(read_bytes(dir.file("out.bin")), expected);
  r = confconv(dir.path(), "unhex span2m.hex -o out.bin --max-size 0x100010001");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("is not a size in bytes"), std::string::npos) << r.err;
}

// The message is searched for as a part of standard error, so a row can leave out the text around
// it. Status 2 is for a faulty command line, 1 for input or output that cannot be used.
struct BAD_CASE {
  const char* name;
  std::string args;
  int status;
  std::string message;  // part of standard error
};

TEST(ConfconvHex, BadInputFailsClearlyAndWritesNothing) {
  ScratchDir dir;
  write_bytes(dir.file("in.bin"), pseudo_random(1000, 1));
  write_text(dir.file("bad.hex"), ":0100000001FE\r\n:0100010002FF\r\n:00000001FF\r\n");
  write_text(dir.file("overlap.hex"), ":020000000102FB\r\n:0100010009F5\r\n:00000001FF\r\n");
  write_text(dir.file("data.txt"), ":00000001FF\r\n");
  write_text(dir.file("empty.hex"), ":00000001FF\r\n");
  write_text(dir.file("text.hex"), "not Intel HEX at all\n");
  write_text(dir.file("type6.hex"), ":020000060102F5\r\n:00000001FF\r\n");
  write_text(dir.file("keep.hex"), "previous");
  write_text(dir.file("keep.bin"), "previous");
  const std::vector<std::string> before = directory_names(dir.path());
  const BAD_CASE cases[] = {
      {"hex: missing input", "hex absent.bin -o out.hex", 1,
       "Can't read file " + dir.file("absent.bin") + ": " + std::strerror(ENOENT)},
      {"hex: output of unknown extension", "hex in.bin -o out.txt", 1,
       "'out.txt' does not name an Intel HEX file"},
      {"hex: unwritable output", "hex in.bin -o no/such/dir/out.hex", 1,
       "Can't write file " + dir.file("no/such/dir/out.hex") + ": cannot create a file in 'no/such/dir'"},
      {"hex: too many bytes counting down", "hex in.bin -o keep.hex --start 998 --count-down", 1,
       "1000 bytes counting down from 0x000003E6 do not fit"},
      {"hex: too many bytes counting up", "hex in.bin -o keep.hex --start 0xFFFFFFF0", 1,
       "1000 bytes counting up from 0xFFFFFFF0 do not fit"},
      {"hex: bad address", "hex in.bin -o keep.hex --start 0x100000000", 2, "is not an address"},
      {"hex: no output", "hex in.bin", 2, "Usage: confconv hex"},
      {"unhex: missing input", "unhex absent.hex -o keep.bin", 1,
       "Can't read file " + dir.file("absent.hex") + ": " + std::strerror(ENOENT)},
      {"unhex: input of unknown extension", "unhex data.txt -o keep.bin", 1,
       "'data.txt' does not name an Intel HEX file"},
      {"unhex: bad checksum", "unhex bad.hex -o keep.bin", 1,
       "Checksum on line 2 does not match expected checksum"},
      {"unhex: overlapping data", "unhex overlap.hex -o keep.bin", 1,
       "holds data for address 0x00000001 more than once"},
      {"unhex: no data record", "unhex empty.hex -o keep.bin", 1,
       "Intel HEX file empty.hex holds no data record"},
      {"unhex: no record at all", "unhex text.hex -o keep.bin", 1, "'text.hex' holds no data; nothing written"},
      {"unhex: unknown record type", "unhex type6.hex -o keep.bin", 1,
       "Line 1 of Intel HEX file type6.hex is not a valid record: record type 06 is not known"},
      {"unhex: bad fill byte", "unhex bad.hex -o keep.bin --fill 256", 2, "is not a byte"},
      {"unhex: neither output nor list", "unhex bad.hex", 2, "Usage: confconv unhex"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RESULT r = confconv(dir.path(), c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(directory_names(dir.path()), before);
    EXPECT_EQ(read_text(dir.file("keep.hex")), "previous");
    EXPECT_EQ(read_text(dir.file("keep.bin")), "previous");
  }
  // A good source written to an unwritable place.
  write_text(dir.file("good.hex"), ":0100000001FE\r\n:00000001FF\r\n");
  const RESULT r = confconv(dir.path(), "unhex good.hex -o no/such/dir/out.bin");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot write 'no/such/dir/out.bin'"), std::string::npos) << r.err;
}

}  // namespace
