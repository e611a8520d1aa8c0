// How confconv's commands write their outputs: no output replaces one of the
// command's inputs (by name, through a symbolic or hard link, or through a
// descriptor such as /dev/fd/N open on it: refused with a message naming the
// input, exit status 1, before any file is written); outputs with names of
// 255 bytes are written by every writer, because the files they are staged
// in have short names of their own; and a conversion that cannot write its
// output names the user's path and the cause, never its scratch directory.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

using RESULT = PROGRAM_RESULT;

RESULT confconv(const ScratchDir& dir, const std::string& args) {
  return run_program(dir.path(), "confconv", args, "OSTREL_INI=");
}

// A design d.sof, a binary file x.bin and its Intel HEX form x.hex, and a
// chain file c.cdf naming the design.
void write_inputs(const ScratchDir& dir) {
  ASSERT_EQ(confconv(dir, "sample --device HY215F484 d.sof").status, 0);
  write_bytes(dir.file("x.bin"), std::vector<uint8_t>(64, 0x5A));
  ASSERT_EQ(confconv(dir, "hex x.bin -o x.hex").status, 0);
  write_text(dir.file("c.cdf"),
             "JedecChain;\nFileRevision(JESD32A);\nDefaultMfr(7F);\n"
             "P ActionCode(Cfg)\nDevice PartName(HY215F484) File(\"d.sof\");\n"
             "ChainEnd;\nKorvexBegin;ChainType(JTAG);KorvexEnd;\n");
}

struct FILES {
  std::string name;
  std::vector<uint8_t> bytes;
};

std::vector<FILES> snapshot(const ScratchDir& dir) {
  std::vector<FILES> files;
  for (const std::string& name : directory_names(dir.path())) {
    files.push_back({name, read_bytes(dir.file(name))});
  }
  return files;
}

bool same(const std::vector<FILES>& a, const std::vector<FILES>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].bytes != b[i].bytes) return false;
  }
  return true;
}

TEST(ConfconvOutputIsInput, EveryCommandRefusesToReplaceAnInput) {
  ScratchDir dir;
  write_inputs(dir);
  ASSERT_EQ(confconv(dir, "sample --device HY120F484 --seed 4 --remote-update factory.sof").status, 0);
  ASSERT_EQ(confconv(dir, "sample --device HY120F484 --seed 5 --remote-update app.sof").status, 0);
  RESULT made = confconv(dir, "convert factory.sof -o base.pof --device CDE");
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_EQ(::symlink("d.sof", dir.file("link.rbf").c_str()), 0);
  ASSERT_EQ(::symlink("c.cdf", dir.file("link.cdf").c_str()), 0);
  ASSERT_EQ(::symlink("d.sof", dir.file("link.svf").c_str()), 0);
  ASSERT_EQ(::link(dir.file("d.sof").c_str(), dir.file("d.map").c_str()), 0);
  ASSERT_EQ(::link(dir.file("x.bin").c_str(), dir.file("x_bin.hex").c_str()), 0);

  struct CASE {
    const char* what;
    std::string args;
    std::string input;  // the input the output would replace
  };
  const CASE cases[] = {
      {"raw output through a link", "convert d.sof -o link.rbf", "d.sof"},
      {"memory map picture", "convert d.sof -o s.pof --map-svg d.sof", "d.sof"},
      {"setup file", "convert d.sof -o s.pof --save-setup d.sof", "d.sof"},
      {"default memory map report, a hard link", "convert d.sof -o d.pof --map", "d.sof"},
      {"old file of a remote update", "convert --remote-update base.pof app.sof -o base.pof", "base.pof"},
      {"difference file", "convert --remote-update base.pof app.sof -o up.pof --diff base.pof", "base.pof"},
      {"design of an update", "convert --remote-update base.pof app.sof -o up.pof --diff app.sof", "app.sof"},
      {"hex", "hex x.hex -o x.hex", "x.hex"},
      {"hex through a hard link", "hex x.bin -o x_bin.hex", "x.bin"},
      {"unhex", "unhex x.hex -o x.hex", "x.hex"},
      {"unhex to a descriptor open on the input", "unhex x.hex -o /dev/fd/3 3>>x.hex", "x.hex"},
      {"chain --write", "chain c.cdf --write c.cdf", "c.cdf"},
      {"chain --write through a link", "chain c.cdf --write link.cdf", "c.cdf"},
      {"chain --write over a design it names", "chain c.cdf --write d.sof", "d.sof"},
      {"pins", "pins d.sof -o d.sof", "d.sof"},
      {"jtag through a link", "jtag d.sof -o link.svf", "d.sof"},
      {"jtag over a design the chain names", "jtag c.cdf -o link.svf", "d.sof"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<FILES> before = snapshot(dir);
    const RESULT r = confconv(dir, c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("the output is the input file '" + dir.file(c.input) + "'"), std::string::npos) << r.err;
    EXPECT_TRUE(same(snapshot(dir), before)) << "no file changed";
  }
  // The same outputs elsewhere are written.
  EXPECT_EQ(confconv(dir, "unhex x.hex -o y.bin").status, 0);
  EXPECT_EQ(read_bytes(dir.file("y.bin")), read_bytes(dir.file("x.bin")));
  const RESULT ok = confconv(dir, "convert d.sof -o s.pof --map-svg s.svg --save-setup s.cof");
  EXPECT_EQ(ok.status, 0) << ok.err;
}

// A file name of exactly 255 bytes with the extension given.
std::string longest(char c, const std::string& ext) { return std::string(255 - ext.size(), c) + ext; }

TEST(ConfconvLongNames, EveryWriterTakesTheLongestName) {
  ScratchDir dir;
  write_inputs(dir);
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
      {"jtag d.sof -o " + longest('v', ".svf"), {longest('v', ".svf")}},
      {"bootdata-sample " + longest('o', ".o"), {longest('o', ".o")}},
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
