// Every writer takes any name the file system takes: outputs whose names are
// 255 bytes long (the most a directory entry holds) are written, because the
// files they are staged in have short names of their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

using RESULT = PROGRAM_RESULT;

RESULT confconv(const ScratchDir& dir, const std::string& args) {
  return run_program(dir.path(), "confconv", args, "OSTREL_INI=");
}

// A file name of exactly 255 bytes with the extension given.
std::string longest(char c, const std::string& ext) { return std::string(255 - ext.size(), c) + ext; }

TEST(ConfconvLongNames, EveryWriterTakesTheLongestName) {
  ScratchDir dir;
  ASSERT_EQ(confconv(dir, "sample --device HY215F484 d.sof").status, 0);
  write_bytes(dir.file("x.bin"), std::vector<uint8_t>(64, 0x5A));
  ASSERT_EQ(confconv(dir, "hex x.bin -o x.hex").status, 0);
  write_text(dir.file("c.cdf"),
             "JedecChain;\nFileRevision(JESD32A);\nDefaultMfr(7F);\n"
             "P ActionCode(Cfg)\nDevice PartName(HY215F484) File(\"d.sof\");\n"
             "ChainEnd;\nKorvexBegin;ChainType(JTAG);KorvexEnd;\n");
  struct CASE {
    std::string args;
    std::vector<std::string> written;
  };
  const CASE cases[] = {
      {"convert d.sof -o " + longest('r', ".rbf"), {longest('r', ".rbf")}},
      {"convert d.sof -o " + longest('t', ".ttf"), {longest('t', ".ttf")}},
      {"convert d.sof -o " + longest('h', ".hex"), {longest('h', ".hex")}},
      {"convert d.sof -o " + longest('p', ".pof") + " --map --map-svg " + longest('s', ".svg") + " --save-setup " +
           longest('c', ".cof"),
       {longest('p', ".pof"), longest('p', ".map"), longest('s', ".svg"), longest('c', ".cof")}},
      {"convert d.sof -o " + longest('j', ".jic") + " --device CDS16 --flash-loader HY215F484",
       {longest('j', ".jic")}},
      {"convert d.sof -o " + longest('f', ".hexout") + " --device CFI64", {longest('f', ".hexout")}},
      {"hex x.bin -o " + longest('x', ".hex"), {longest('x', ".hex")}},
      {"unhex x.hex -o " + longest('u', ".bin"), {longest('u', ".bin")}},
      {"pins d.sof -o " + longest('i', ".ips"), {longest('i', ".ips")}},
      {"chain c.cdf --write " + longest('w', ".cdf"), {longest('w', ".cdf")}},
      {"sample --device HY215F484 " + longest('d', ".sof"), {longest('d', ".sof")}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.args.substr(0, 40));
    const RESULT r = confconv(dir, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& name : c.written) {
      EXPECT_FALSE(read_bytes(dir.file(name)).empty()) << name.substr(250);
    }
  }
}

}  // namespace

namespace {

// A conversion that cannot write its output names the output the user gave
// and the system's cause, never the private directory it stages files in.
TEST(ConfconvConvertFailures, NameTheUsersOutputAndTheCause) {
  ScratchDir dir;
  ASSERT_EQ(confconv(dir, "sample --device HY215F484 d.sof").status, 0);
  for (const char* output : {"big.rbf", "big.ttf", "big.hex", "big.pof"}) {
    SCOPED_TRACE(output);
    RESULT r;
    // At most 2 blocks of the shell's ulimit -f: less than any of the outputs.
    r.status = run_command("cd '" + dir.path() + "' && ulimit -f 2 && OSTREL_INI= '" + built_program("confconv") +
                               "' convert d.sof -o " + output,
                           r.out, r.err);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Can't write file " + dir.file(output) + ": File too large"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("confconv-convert-"), std::string::npos) << r.err;
    EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{"d.sof"});
  }
}

}  // namespace
