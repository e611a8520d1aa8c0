// An independent SVF player reads what confconv jtag writes: OpenOCD's svf
// command plays every program the build can make from its sample designs
// (one per device kind, with samples written for the kinds the build has
// none of, and a chain mixing kinds with a bypassed device)
// through its dummy adapter. The dummy adapter answers every scan with ones,
// so the expected-TDO checks fail by design and are let through; any other
// complaint (a statement, number or value OpenOCD cannot take) fails the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

std::string samples() { return std::string(CONFKIT_BINARY_DIR) + "/samples"; }

TEST(SvfOpenOcd, PlaysTheProgramOfEverySampleDesign) {
  if (!have_openocd()) GTEST_SKIP() << "openocd is not installed";
  ScratchDir dir;
  std::vector<std::string> designs = {samples() + "/design.sof", samples() + "/processor.sof"};
  for (const std::string& name : directory_names(samples() + "/bitstream")) {
    if (name == "ml630af256.sof") continue;  // user family 20 can only be bypassed
    designs.push_back(samples() + "/bitstream/" + name);
  }
  // The kinds whose devices have no sample of the build: samples written here.
  for (const char* device : {"QD364AT44", "QD7160AT100", "CDB", "CDC"}) {
    const PROGRAM_RESULT r = run_program(dir.path(), "confconv", std::string("sample --device ") + device + " s_" + device);
    ASSERT_EQ(r.status, 0) << device << "\n" << r.err;
    const std::vector<std::string> names = directory_names(dir.path());
    for (const std::string& n : names) {
      if (n.rfind(std::string("s_") + device + ".", 0) == 0) designs.push_back(dir.file(n));
    }
  }
  // A serial flash behind its loader: a JTAG Indirect Configuration file.
  const PROGRAM_RESULT jic = run_program(dir.path(), "confconv",
                                         "convert '" + samples() + "/design.sof' -o loader.jic --device CDS4 "
                                         "--flash-loader FT2020CF484");
  ASSERT_EQ(jic.status, 0) << jic.err;
  designs.push_back(dir.file("loader.jic"));
  ASSERT_GE(designs.size(), 25u);
  for (const std::string& design : designs) {
    const std::string svf = dir.file("out.svf");
    const PROGRAM_RESULT r = run_program(dir.path(), "confconv", "jtag '" + design + "' --frequency 1MHz -o out.svf");
    ASSERT_EQ(r.status, 0) << design << "\n" << r.err;
    EXPECT_EQ(openocd_complaints(dir, svf, 1), std::vector<std::string>{}) << design;
  }
}

TEST(SvfOpenOcd, PlaysALindenProgramErasedBlockByBlock) {
  if (!have_openocd()) GTEST_SKIP() << "openocd is not installed";
  ScratchDir dir;
  const PROGRAM_RESULT r = run_program(dir.path(), "confconv", "sample --device CDC s_cdc");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string design;
  for (const std::string& n : directory_names(dir.path())) {
    if (n.rfind("s_cdc.", 0) == 0) design = n;
  }
  ASSERT_FALSE(design.empty());
  write_text(dir.file("block.ini"), "SVF_EPV_USE_MDBEI=on\n");
  const PROGRAM_RESULT j = run_program(dir.path(), "confconv", "jtag " + design + " --frequency 1MHz -o out.svf",
                                       "OSTREL_INI=" + dir.file("block.ini"));
  ASSERT_EQ(j.status, 0) << j.err;
  ASSERT_NE(read_text(dir.file("out.svf")).find("!LINDEN ISC MODE: BLOCK ERASE"), std::string::npos);
  EXPECT_EQ(openocd_complaints(dir, dir.file("out.svf"), 1), std::vector<std::string>{});
}

TEST(SvfOpenOcd, PlaysAChainMixingKindsWithABypassedDevice) {
  if (!have_openocd()) GTEST_SKIP() << "openocd is not installed";
  ScratchDir dir;
  const std::string s = samples() + "/bitstream/";
  const PROGRAM_RESULT r =
      run_program(dir.path(), "confconv",
                  "jtag '" + s + "qd7128bt100.sof' bypass:HY120F484 '" + s + "qd240t100.sof' '" + s +
                      "dn1020sf484.sof' -o chain.svf");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(openocd_complaints(dir, dir.file("chain.svf"), 4), std::vector<std::string>{});
}

}  // namespace
