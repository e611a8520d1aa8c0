// confconv with standard input and output as its files: "-" for the one
// file hex, unhex, info and convert (to a raw output) read or write, the
// output type from --type, devices such as /dev/stdout written as named
// (never with an extension added), reports on standard error while the data
// go to standard output, and named FIFOs still refused.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "confkit/platform/pathkit.h"
#include "test_support.h"

namespace {

using RESULT = PROGRAM_RESULT;

// Runs a shell command in dir, with $C naming confconv; the command's own
// redirections take precedence over the capture of its output.
RESULT shell(const ScratchDir& dir, const std::string& command) {
  RESULT r;
  r.status = run_command("cd '" + dir.path() + "' && { C='" + built_program("confconv") + "'; export CI=true; " +
                             command + "; }",
                         r.out, r.err);
  return r;
}

std::string sample(const std::string& name) {
  return std::string(CONFKIT_BINARY_DIR) + "/samples/bitstream/" + name + ".sof";
}

std::vector<uint8_t> some_bytes(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 37 + 5);
  return v;
}

TEST(ConfconvStreams, HexWritesDevicesAsNamedAndReadsStandardInput) {
  ScratchDir dir;
  write_bytes(dir.file("d.rbf"), some_bytes(1000));
  ASSERT_EQ(shell(dir, "$C hex d.rbf -o file.hex").status, 0);
  const std::string expected = read_text(dir.file("file.hex"));
  // The report names what was written; it goes to standard error while the
  // data go to standard output.
  const std::string report = " (1000 bytes from 0x00000000 counting up)\n";
  struct CASE {
    const char* args;
    std::string out, err;
  };
  const CASE cases[] = {
      {"$C hex d.rbf -o /dev/stdout > out.hex", "", "Wrote /dev/stdout" + report},
      {"$C hex d.rbf -o - > out.hex", "", "Wrote standard output" + report},
      {"$C hex - -o - < d.rbf > out.hex", "", "Wrote standard output" + report},
      {"$C hex - -o out.hex < d.rbf", "Wrote " + dir.file("out.hex") + report, ""},
      {"$C hex d.rbf --output=/dev/fd/1 > out.hex", "", "Wrote /dev/fd/1" + report},
      {"$C hex d.rbf -o out.hex.txt --type hex && mv out.hex.txt out.hex", "Wrote " + dir.file("out.hex.txt") + report,
       ""},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.args);
    std::remove(dir.file("out.hex").c_str());
    const RESULT r = shell(dir, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_text(dir.file("out.hex")), expected);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // A device takes the data under its own name.
  const RESULT r = shell(dir, "$C hex d.rbf -o /dev/null");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Wrote /dev/null" + report);
  EXPECT_EQ(directory_names(dir.path()), (std::vector<std::string>{"d.rbf", "file.hex", "out.hex"}));
}

TEST(ConfconvStreams, UnhexThroughStandardInputAndOutput) {
  ScratchDir dir;
  write_bytes(dir.file("d.bin"), some_bytes(3000));
  ASSERT_EQ(shell(dir, "$C hex d.bin -o d.hex --start 0x100").status, 0);
  RESULT r = shell(dir, "$C unhex - -o - < d.hex > back.bin");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_bytes(dir.file("back.bin")), read_bytes(dir.file("d.bin")));
  EXPECT_EQ(r.err, "Wrote standard output (3000 bytes, addresses 0x00000100-0x00000CB7)\n");
  // The run list goes to standard error beside binary data on standard output.
  r = shell(dir, "$C unhex d.hex -o - --list > back.bin");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_bytes(dir.file("back.bin")), read_bytes(dir.file("d.bin")));
  EXPECT_NE(r.err.find("1 data run in file order\n"), std::string::npos) << r.err;
  // A bad record read from standard input is named as such.
  r = shell(dir, "printf ':zz\\n' | $C unhex - -o out.bin");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("standard input"), std::string::npos) << r.err;
  EXPECT_FALSE(FIO_FILE_SYSTEM::exists(FIO_PATH(dir.file("out.bin"))));
}

TEST(ConfconvStreams, ConvertWritesOneRawOutputOfTheTypeGiven) {
  ScratchDir dir;
  const std::string design = "'" + sample("hy215f484") + "'";
  ASSERT_EQ(shell(dir, "$C convert " + design + " -o f.rbf").status, 0);
  ASSERT_EQ(shell(dir, "$C convert " + design + " -o f.ttf").status, 0);
  const std::vector<uint8_t> rbf = read_bytes(dir.file("f.rbf"));
  RESULT r = shell(dir, "$C convert " + design + " -o - --type rbf > out");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_bytes(dir.file("out")), rbf);
  EXPECT_NE(r.err.find("Raw Binary File ; standard output\n"), std::string::npos) << r.err;
  r = shell(dir, "$C convert " + design + " -o - --type=ttf > out");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_bytes(dir.file("out")), read_bytes(dir.file("f.ttf")));
  // Any name takes the type --type gives.
  r = shell(dir, "$C convert " + design + " -o image.bin --type rbf");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_bytes(dir.file("image.bin")), rbf);
  EXPECT_NE(r.out.find("Raw Binary File ; " + dir.file("image.bin") + "\n"), std::string::npos) << r.out;

  struct CASE {
    std::string args;
    const char* says;
  };
  const CASE refusals[] = {
      {"$C convert " + design + " -o -", "-o - (standard output) needs the output's type: --type rbf|ttf|hex|rpd"},
      {"$C convert " + design + " -o x.bin --type pof --device CDS16", "a .pof output is named by its extension"},
      {"$C convert " + design + " -o x.rbf --type bin", "--type: 'bin' is not an output type"},
  };
  for (const CASE& c : refusals) {
    SCOPED_TRACE(c.args);
    r = shell(dir, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  EXPECT_EQ(directory_names(dir.path()), (std::vector<std::string>{"f.rbf", "f.ttf", "image.bin", "out"}));
}

TEST(ConfconvStreams, InfoReadsStandardInputOfTheTypeGiven) {
  ScratchDir dir;
  ASSERT_EQ(shell(dir, "$C sample --device DN1020SF484 s.sof").status, 0);
  const RESULT from_file = shell(dir, "$C info s.sof");
  ASSERT_EQ(from_file.status, 0) << from_file.err;
  RESULT r = shell(dir, "$C info - --type sof < s.sof");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Device: DN1020SF484");
  EXPECT_EQ(r.out.size(), from_file.out.size());
  // A broken file on standard input is named as such.
  r = shell(dir, "head -c 100 s.sof | $C info - --type sof");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error (40): File standard input is corrupted\n");
  r = shell(dir, "$C info - < s.sof");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("standard input needs its file type: --type sof|pof|jic|psof"), std::string::npos);
}

// Standard input may be a pipe; a FIFO named as a path stays refused, so a
// name can neither hang a command nor feed it endless data.
TEST(ConfconvStreams, PipesOnStandardInputNamedFifosRefused) {
  ScratchDir dir;
  write_bytes(dir.file("d.rbf"), some_bytes(10));
  RESULT r = shell(dir, "$C hex - -o a.hex < /dev/null");
  EXPECT_EQ(r.status, 0) << r.err;
  r = shell(dir, "cat d.rbf | $C hex - -o b.hex");
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(shell(dir, "$C hex d.rbf -o direct.hex").status, 0);
  EXPECT_EQ(read_text(dir.file("b.hex")), read_text(dir.file("direct.hex")));
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  r = shell(dir, "$C hex fifo -o c.hex");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("fifo"), std::string::npos) << r.err;
  EXPECT_FALSE(FIO_FILE_SYSTEM::exists(FIO_PATH(dir.file("c.hex"))));
}

// Work that runs over about a second says so on standard error, only when
// that is a terminal (here a pseudo-terminal of script(1)) and --quiet is
// not given; the line is cleared before the command ends.
TEST(ConfconvStreams, LongWorkShowsProgressOnATerminal) {
  ScratchDir dir;
  std::string out, err;
  if (run_command("script --version", out, err) != 0) GTEST_SKIP() << "script is not installed";
  ASSERT_EQ(shell(dir, "$C sample --device DN1020SF484 s.sof").status, 0);
  // Standard input that comes late keeps the command busy past a second.
  const auto on_terminal = [&](const std::string& options) {
    return shell(dir, "script -qec \"(sleep 1.6; cat s.sof) | $C info - --type sof " + options +
                          " > listing.txt\" /dev/null");
  };
  RESULT r = on_terminal("");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("confconv info: reading and listing ... 1 s"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\r\033[K"), std::string::npos) << r.out;
  EXPECT_EQ(read_text(dir.file("listing.txt")).rfind("Device: DN1020SF484\n", 0), 0u);
  r = on_terminal("--quiet");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("confconv info:"), std::string::npos) << r.out;
  // Without a terminal nothing is shown.
  r = shell(dir, "(sleep 1.6; cat s.sof) | $C info - --type sof > listing.txt");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

}  // namespace
