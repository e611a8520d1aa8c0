// "confconv stapl-compile": the byte code of a generated STAPL file, with
// and without compressed arrays, through files and standard streams, read
// by "confconv stapl-info"; refusals name the file (and line) and leave a
// previous output as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "confkit/jtag/pgmio_jbi_jtag.h"
#include "test_support.h"

namespace {

PROGRAM_RESULT confconv(const std::string& dir, const std::string& args) {
  return run_program(dir, "confconv", args, "CI=true");
}

// How many variables of the byte code are stored compressed.
size_t compressed_variables(const std::vector<uint8_t>& b) {
  size_t n = 0;
  for (uint32_t i = 0;; ++i) {
    PGMIO_JBI_VARIABLE v;
    if (PGMIO_JBI_JTAG::jbi_get_variable_at(b.data(), b.size(), i, v) != JBI_SUCCESS) return n;
    n += (v.attributes & JBI_VAR_COMPRESSED) != 0 ? 1 : 0;
  }
}

TEST(ConfconvStaplCompile, CompilesWhatJtagWrites) {
  ScratchDir dir;
  const std::string design = std::string(CONFKIT_BINARY_DIR) + "/samples/design.sof";
  PROGRAM_RESULT r = confconv(dir.path(), "jtag " + design + " -o d.jam --uncompressed");
  ASSERT_EQ(r.status, 0) << r.err;

  r = confconv(dir.path(), "stapl-compile d.jam -o d.jbc");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Wrote d.jbc (STAPL byte code)\n");
  r = confconv(dir.path(), "stapl-compile d.jam --output=p.jbc --uncompressed --quiet");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");

  // An array that compresses is stored compressed unless --uncompressed.
  write_text(dir.file("z.jam"), "DATA D;\nBOOLEAN Z[4096] = $" + std::string(1024, '0') +
                                    ";\nENDDATA;\nPROCEDURE P USES D;\nENDPROC;\n");
  ASSERT_EQ(confconv(dir.path(), "stapl-compile z.jam -o z.jbc").status, 0);
  ASSERT_EQ(confconv(dir.path(), "stapl-compile z.jam -o zp.jbc --uncompressed").status, 0);
  const std::vector<uint8_t> packed = read_bytes(dir.file("z.jbc"));
  const std::vector<uint8_t> plain = read_bytes(dir.file("zp.jbc"));
  EXPECT_EQ(compressed_variables(packed), 1u);
  EXPECT_EQ(compressed_variables(plain), 0u);
  EXPECT_LT(packed.size() + 400, plain.size());

  const PROGRAM_RESULT text = confconv(dir.path(), "stapl-info d.jam");
  ASSERT_EQ(text.status, 0) << text.err;
  for (const char* name : {"d.jbc", "p.jbc"}) {
    r = confconv(dir.path(), std::string("stapl-info ") + name);
    ASSERT_EQ(r.status, 0) << r.err;
    // Everything but the file, format and CRC lines is what the text gives.
    auto tail = [](const std::string& s) { return s.substr(s.find("\nNote:")); };
    EXPECT_EQ(tail(r.out), tail(text.out)) << name;
  }

  // Standard input to standard output gives the same bytes.
  std::string out, err;
  ASSERT_EQ(run_command("cd '" + dir.path() + "' && { '" + built_program("confconv") +
                            "' stapl-compile - -o - < d.jam; }",
                        out, err),
            0)
      << err;
  EXPECT_EQ(out, read_text(dir.file("d.jbc")));
  EXPECT_EQ(err, "Wrote standard output (STAPL byte code)\n");
}

TEST(ConfconvStaplCompile, RefusalsNameTheCauseAndKeepTheOutput) {
  ScratchDir dir;
  write_text(dir.file("bad.jam"), "PROCEDURE P;\n  IRSCAN 8 $FF;\nENDPROC;\n");
  write_text(dir.file("ok.jam"), "PROCEDURE P;\nENDPROC;\n");
  write_text(dir.file("out.jbc"), "previous");
  struct CASE {
    const char* args;
    int status;
    const char* err;  // the start of standard error
  };
  const CASE cases[] = {
      {"stapl-compile bad.jam -o out.jbc", 1,
       "confconv stapl-compile: bad.jam: line 2: expected \",\" after the length of IRSCAN, found a literal\n"},
      {"stapl-compile missing.jam -o out.jbc", 1, "confconv stapl-compile: missing.jam: No such file or directory\n"},
      {"stapl-compile ok.jam -o ok.jam", 1, "confconv stapl-compile: ok.jam: the output is the input file '"},
      {"stapl-compile ok.jam", 2, "confconv stapl-compile: missing output: -o OUT.jbc\n"},
      {"stapl-compile -o out.jbc", 2, "confconv stapl-compile: missing input: IN.jam\n"},
      {"stapl-compile - -o out.jbc", 1, "confconv stapl-compile: standard input: line 1: the text holds no PROCEDURE"},
      {"stapl-compile ok.jam -o out.jbc --compress", 2, ""},
  };
  for (const CASE& c : cases) {
    const PROGRAM_RESULT r = confconv(dir.path(), c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    EXPECT_EQ(r.err.substr(0, std::string(c.err).size()), c.err) << c.args;
    EXPECT_EQ(read_text(dir.file("out.jbc")), "previous") << c.args;
    EXPECT_EQ(read_text(dir.file("ok.jam")), "PROCEDURE P;\nENDPROC;\n");
  }
}

}  // namespace
