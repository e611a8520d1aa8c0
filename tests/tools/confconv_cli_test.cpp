// The command line every confconv command shares: help on standard output
// for every command (--help, -h and "confconv help COMMAND" alike, every
// option explained), usage errors that say what is wrong before the short
// usage, --opt=value, one number rule and --quiet.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using RESULT = PROGRAM_RESULT;

RESULT confconv(const std::string& dir, const std::string& args) {
  return run_program(dir, "confconv", args, "CI=true");
}

std::string sample(const std::string& name) {
  return std::string(CONFKIT_BINARY_DIR) + "/samples/bitstream/" + name + ".sof";
}

// The command names "confconv help" lists.
std::vector<std::string> command_names() {
  ScratchDir dir;
  const RESULT r = confconv(dir.path(), "help");
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> names;
  std::istringstream lines(r.out);
  bool in_list = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == "Commands:") {
      in_list = true;
    } else if (in_list && line.size() > 2 && line.compare(0, 2, "  ") == 0) {
      names.push_back(line.substr(2, line.find(' ', 2) - 2));
    } else {
      in_list = false;
    }
  }
  return names;
}

TEST(ConfconvCli, EveryCommandExplainsItselfOnStandardOutput) {
  ScratchDir dir;
  const std::vector<std::string> names = command_names();
  ASSERT_GE(names.size(), 10u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const RESULT help = confconv(dir.path(), name + " --help");
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("Usage: confconv " + name, 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--quiet"), std::string::npos) << help.out;
    // Every argument and option line carries its explanation.
    std::istringstream lines(help.out);
    std::string previous;
    for (std::string line; std::getline(lines, line); previous = line) {
      const bool entry = line.size() > 2 && line.compare(0, 2, "  ") == 0 && line[2] != ' ';
      if (entry && line.size() <= 28) {
        // A long name puts its explanation on the next line.
        std::string next;
        const std::streampos at = lines.tellg();
        std::getline(lines, next);
        lines.seekg(at);
        EXPECT_TRUE(next.size() > 28 && next.compare(0, 28, std::string(28, ' ')) == 0) << line;
      }
    }
    EXPECT_EQ(confconv(dir.path(), name + " -h").out, help.out);
    const RESULT by_help = confconv(dir.path(), "help " + name);
    EXPECT_EQ(by_help.status, 0);
    EXPECT_EQ(by_help.out, help.out);
  }
  EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{});
}

TEST(ConfconvCli, UsageErrorsSayWhatIsWrongBeforeTheShortUsage) {
  ScratchDir dir;
  write_text(dir.file("in.bin"), "data");
  // An unknown option, for every command.
  for (const std::string& name : command_names()) {
    SCOPED_TRACE(name);
    const RESULT r = confconv(dir.path(), name + " --bogus");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("confconv " + name + ": unknown option '--bogus'\nUsage: confconv " + name, 0), 0u)
        << r.err;
  }
  struct CASE {
    const char* args;
    const char* what;
  };
  const CASE cases[] = {
      {"hex in.bin -o", "confconv hex: missing value for '-o'\n"},
      {"hex in.bin --output", "confconv hex: missing value for '--output'\n"},
      {"hex in.bin", "confconv hex: missing output: -o FILE\n"},
      {"hex -o out.hex", "confconv hex: missing input: IN\n"},
      {"hex in.bin -o a.hex -o b.hex", "confconv hex: give '-o' once\n"},
      {"hex in.bin -o a.hex --start 0x100000000", "confconv hex: --start: '0x100000000' is not an address (0 to 0xFFFFFFFF)\n"},
      {"hex in.bin -o a.hex --start=-1", "confconv hex: --start: '-1' is not an address (0 to 0xFFFFFFFF)\n"},
      {"unhex a.hex -o b.bin --fill=0x100", "confconv unhex: --fill: '0x100' is not a byte (0 to 255)\n"},
      {"unhex a.hex", "confconv unhex: missing output: -o FILE (or --list)\n"},
      {"bitstream", "confconv bitstream: missing input: IN.sof (or --chain A.sof,B.sof,...)\n"},
      {"pins d.sof", "confconv pins: missing output: -o OUT.ips\n"},
      {"adapters 1 2", "confconv adapters: unexpected argument '2'\n"},
      {"lookup", "confconv lookup: missing NAME: an ordering code or an IDCODE (0x...)\n"},
      {"help nosuch", "confconv help: unknown command 'nosuch'\n"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.args);
    const RESULT r = confconv(dir.path(), c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(c.what, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\nUsage: confconv "), std::string::npos) << r.err;
  }
  EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{"in.bin"});
}

TEST(ConfconvCli, OptionValuesMayFollowAnEqualsSign) {
  ScratchDir dir;
  write_text(dir.file("in.bin"), "0123456789");
  const RESULT spaced = confconv(dir.path(), "hex in.bin -o a.hex --start 0x10 --count-down");
  ASSERT_EQ(spaced.status, 0) << spaced.err;
  const RESULT joined = confconv(dir.path(), "hex --output=b.hex in.bin --start=0x10 --count-down");
  ASSERT_EQ(joined.status, 0) << joined.err;
  EXPECT_EQ(read_text(dir.file("a.hex")), read_text(dir.file("b.hex")));
  ASSERT_EQ(confconv(dir.path(), "unhex a.hex --output=a.bin --fill=0").status, 0);
  EXPECT_EQ(read_text(dir.file("a.bin")), "9876543210");
}

// "0x" and hexadecimal digits, else decimal: leading zeros are no octal, and
// a file option's number follows the same rule as any other.
TEST(ConfconvCli, NumbersFollowOneRule) {
  ScratchDir dir;
  write_text(dir.file("in.bin"), "x");
  RESULT r = confconv(dir.path(), "hex in.bin -o a.hex --start 010");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Wrote " + dir.file("a.hex") + " (1 bytes from 0x0000000A counting up)\n");

  const std::string design = "'" + sample("hy215f484") + "' --device CFI64 --check -o f.pof";
  r = confconv(dir.path(), "convert " + design + " --option option_start_address=0x80000 --save-setup hex.cof");
  ASSERT_EQ(r.status, 0) << r.err;
  r = confconv(dir.path(), "convert " + design + " --option option_start_address=524288 --save-setup dec.cof");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_text(dir.file("dec.cof")), read_text(dir.file("hex.cof")));
}

TEST(ConfconvCli, QuietPrintsNoInformationLines) {
  ScratchDir dir;
  write_text(dir.file("in.bin"), "data");
  struct CASE {
    std::string args;
    std::string written;
  };
  const CASE cases[] = {
      {"hex in.bin -o a.hex", "a.hex"},
      {"sample --device DN1020SF484 d.sof", "d.sof"},
      {"bootdata-sample b.o", "b.o"},
      {"convert '" + sample("hy215f484") + "' -o r.rbf", "r.rbf"},
      {"convert '" + sample("hy215f484") + "' -o c.pof --device CDS16 --map", "c.pof"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.args);
    const RESULT loud = confconv(dir.path(), c.args);
    ASSERT_EQ(loud.status, 0) << loud.err;
    EXPECT_NE(loud.out, "");
    for (const char* quiet : {" --quiet", " -q"}) {
      std::remove(dir.file(c.written).c_str());
      const RESULT r = confconv(dir.path(), c.args + quiet);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "");
      EXPECT_FALSE(read_text(dir.file(c.written)).empty());
    }
  }
}

// The README's table of commands is what the commands' own help texts make
// of it (scripts/readme-commands.sh writes it).
TEST(ConfconvCli, ReadmeTableOfCommandsIsTheHelpTexts) {
  ScratchDir dir;
  const RESULT r = confconv(dir.path(), "help --markdown");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string& name : command_names()) {
    EXPECT_NE(r.out.find("| `confconv " + name), std::string::npos) << name;
  }
  const std::string readme = read_text(std::string(CONFKIT_SOURCE_DIR) + "/README.md");
  const size_t marker = readme.find("<!-- confconv commands:");
  ASSERT_NE(marker, std::string::npos);
  const size_t begin = readme.find('\n', marker) + 1;
  const size_t end = readme.find("<!-- end of confconv commands -->", begin);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(readme.substr(begin, end - begin), r.out) << "run scripts/readme-commands.sh";
}

}  // namespace
