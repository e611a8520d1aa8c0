// No command replaces one of its inputs with an output: by name, through a
// symbolic or hard link, or through a descriptor (/dev/fd/N) open on it. Each refuses with
// a message naming the input, exit status 1, before any file is written.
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
  ASSERT_EQ(confconv(dir, "sample --device HY215F484 d.sof").status, 0);
  ASSERT_EQ(confconv(dir, "sample --device HY120F484 --seed 4 --remote-update factory.sof").status, 0);
  ASSERT_EQ(confconv(dir, "sample --device HY120F484 --seed 5 --remote-update app.sof").status, 0);
  RESULT made = confconv(dir, "convert factory.sof -o base.pof --device CDE");
  ASSERT_EQ(made.status, 0) << made.err;
  write_bytes(dir.file("x.bin"), std::vector<uint8_t>(64, 0x5A));
  ASSERT_EQ(confconv(dir, "hex x.bin -o x.hex").status, 0);
  write_text(dir.file("c.cdf"),
             "JedecChain;\nFileRevision(JESD32A);\nDefaultMfr(7F);\n"
             "P ActionCode(Cfg)\nDevice PartName(HY215F484) File(\"d.sof\");\n"
             "ChainEnd;\nKorvexBegin;ChainType(JTAG);KorvexEnd;\n");
  ASSERT_EQ(::symlink("d.sof", dir.file("link.rbf").c_str()), 0);
  ASSERT_EQ(::symlink("c.cdf", dir.file("link.cdf").c_str()), 0);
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

}  // namespace
