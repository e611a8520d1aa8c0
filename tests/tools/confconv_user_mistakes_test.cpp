// A user's mistake ends in one message naming the real problem, never in a
// cascade of internal errors or a message that blames a sound input.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

using RESULT = PROGRAM_RESULT;

RESULT confconv(const ScratchDir& dir, const std::string& args, const std::string& env = "") {
  return run_program(dir.path(), "confconv", args, "OSTREL_INI=" + std::string(env.empty() ? "" : " ") + env);
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ConfconvUserMistakes, ADesignRenamedAsAProgrammerObjectFileIsNamedOnce) {
  ScratchDir dir;
  ASSERT_EQ(confconv(dir, "sample --device HY120F484 --seed 5 --remote-update app.sof").status, 0);
  write_bytes(dir.file("old.pof"), read_bytes(dir.file("app.sof")));
  const std::string refused = "Can't open programming file " + dir.file("old.pof") + " -- not valid POF file";
  for (const char* args : {"convert --remote-update old.pof app.sof -o up.pof", "info old.pof"}) {
    SCOPED_TRACE(args);
    const RESULT r = confconv(dir, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(count(r.err, refused), 1u) << r.err;
    EXPECT_EQ(r.err.find("Internal Error"), std::string::npos) << r.err;
    EXPECT_TRUE(read_bytes(dir.file("up.pof")).empty());
  }
}

TEST(ConfconvUserMistakes, ADeviceDatabaseWithoutTheDeviceIsNamedNotTheDesign) {
  ScratchDir dir;
  ASSERT_EQ(confconv(dir, "sample --device HY215F484 d.sof").status, 0);
  ASSERT_EQ(::mkdir(dir.file("empty-db").c_str(), 0755), 0);
  const std::string missing = "Device database " + dir.file("empty-db") +
                              "/programmer/hy215f484_pcf holds no programming control data for device HY215F484";
  for (const char* args : {"convert d.sof -o d.rbf", "convert d.sof -o d.pof --device CDS16", "info d.sof",
                           "pins d.sof -o d.ips", "sample --device HY215F484 again.sof"}) {
    SCOPED_TRACE(args);
    const RESULT r = confconv(dir, args, "CONFKIT_DEVICE_DB=" + dir.file("empty-db"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(count(r.err, missing), 1u) << r.err;
    EXPECT_EQ(r.err.find("Internal Error"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("corrupted"), std::string::npos) << r.err;
  }
}

// A STAPL program stands for its device in a chain, but holds no design: a
// command that builds a bitstream from a design says so instead of building
// one from the program's data.
TEST(ConfconvUserMistakes, AStaplProgramGivenAsADesignIsNamed) {
  ScratchDir dir;
  ASSERT_EQ(confconv(dir, "sample --device DN1020SF484 design.sof").status, 0);
  ASSERT_EQ(confconv(dir, "jtag design.sof -o design.jam").status, 0);
  ASSERT_EQ(confconv(dir, "jtag design.sof -o design.jbc").status, 0);
  for (const char* args : {"bitstream design.jam", "convert design.jam -o out.rbf", "convert design.jbc -o out.pof",
                           "assemble design.jbc -o out --rbf", "bitstream --chain design.sof,design.jam"}) {
    SCOPED_TRACE(args);
    const RESULT r = confconv(dir, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is a STAPL program, not a design"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Internal Error"), std::string::npos) << r.err;
    EXPECT_TRUE(read_bytes(dir.file("out.rbf")).empty());
  }
}

}  // namespace
