// The conversion request as the library takes it: what the library reports
// on the way reaches the caller's capture under the names the files end up
// with (never the private scratch directory), the sink gets the lines of
// the files written, and refused requests write nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "confkit/conversion/pgmio_convert.h"
#include "confkit/platform/keymem.h"
#include "confkit/platform/notices.h"
#include "test_support.h"

namespace {

const std::string kDesign = std::string(CONFKIT_BINARY_DIR) + "/samples/design.sof";

PGMIO_CONVERT_REQUEST request_for(const std::string& output) {
  PGMIO_CONVERT_REQUEST req;
  req.designs.push_back({.path = kDesign});
  req.output = output;
  return req;
}

TEST(PgmioConvert, MessagesReachTheCallersCaptureUnderTheFinalNames) {
  ScratchDir dir;
  PGMIO_CONVERT_REQUEST req = request_for(dir.file("a.pof"));
  req.map = true;
  PGMIO_CONVERT_SINK sink;
  MSG_CAPTURE capture;
  ASSERT_EQ(pgmio_convert(req, sink), 0);
  const std::vector<std::string> lines = {
      "Device = CDS1,JTAG usercode = 0x00000000,Checksum = 0x01370356 ; " + dir.file("a.pof"),
      "Memory Map File ; " + dir.file("a.map"),
      "Wrote 2 file(s) for CDS1: 1 page(s); 100795 of 131072 bytes used (76.9%)"};
  EXPECT_EQ(sink.lines, lines);
  EXPECT_TRUE(sink.errors.empty());
  ASSERT_EQ(capture.identifiers(), std::vector<std::string>{"IPGMIO_MAP_FILE_INFO"});
  EXPECT_EQ(capture.messages.front().text, "Memory Map File " + dir.file("a.map") +
                                               " contains memory usage information for file " + dir.file("a.pof"));
  EXPECT_EQ(directory_names(dir.path()), (std::vector<std::string>{"a.map", "a.pof"}));
}

TEST(PgmioConvert, RefusedRequestsSayWhyAndWriteNothing) {
  KEYMEM_SECTION short_key;
  ASSERT_TRUE(short_key.create());
  struct CASE {
    const char* output;
    void (*change)(PGMIO_CONVERT_REQUEST&, const KEYMEM_SECTION&);
    int status;
    const char* error;
  };
  const CASE cases[] = {
      {"a.jic", [](PGMIO_CONVERT_REQUEST&, const KEYMEM_SECTION&) {}, 2, "--flash-loader DEVICE"},
      {"a.xyz", [](PGMIO_CONVERT_REQUEST&, const KEYMEM_SECTION&) {}, 1, "names no programming file type"},
      {"a.pof", [](PGMIO_CONVERT_REQUEST& r, const KEYMEM_SECTION&) { r.file_options = {{"use_internal_clock", "1"}}; },
       1, "option use_internal_clock does not apply to configuration device CDS1"},
      {"a.pof",
       [](PGMIO_CONVERT_REQUEST& r, const KEYMEM_SECTION& k) {
         r.key = &k;
         r.n_key_digits = 40;
       },
       1, "a key is a 128-bit or 256-bit AES key"},
      {"a.pof",
       [](PGMIO_CONVERT_REQUEST& r, const KEYMEM_SECTION& k) {
         r.key = &k;
         r.n_key_digits = 32;
         r.aes_bits = 256;
       },
       1, "the key has 128 bits, not the 256 asked for"},
      {"a.rbf", [](PGMIO_CONVERT_REQUEST& r, const KEYMEM_SECTION&) { r.fill = 0; }, 2, "--fill applies to a flash image"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.error);
    ScratchDir dir;
    PGMIO_CONVERT_REQUEST req = request_for(dir.file(c.output));
    c.change(req, short_key);
    PGMIO_CONVERT_SINK sink;
    MSG_CAPTURE capture;
    EXPECT_EQ(pgmio_convert(req, sink), c.status);
    ASSERT_FALSE(sink.errors.empty());
    EXPECT_NE(sink.errors.back().find(c.error), std::string::npos) << sink.errors.back();
    EXPECT_TRUE(sink.lines.empty());
    EXPECT_TRUE(directory_names(dir.path()).empty());
  }
}

// A caller that keeps no record of its inputs is kept from writing over
// them all the same: an output that leads to a design is refused.
TEST(PgmioConvert, NoOutputReplacesAnInput) {
  ScratchDir dir;
  const std::vector<uint8_t> design = read_bytes(kDesign);
  write_bytes(dir.file("design.rbf"), design);
  ASSERT_EQ(symlink("design.rbf", dir.file("design.sof").c_str()), 0);
  PGMIO_CONVERT_REQUEST req;
  req.designs.push_back({.path = dir.file("design.sof")});
  req.output = dir.file("design.rbf");
  PGMIO_CONVERT_SINK sink;
  MSG_CAPTURE capture;
  EXPECT_EQ(pgmio_convert(req, sink), 1);
  ASSERT_FALSE(sink.errors.empty());
  EXPECT_NE(sink.errors.back().find("the output is the input file"), std::string::npos) << sink.errors.back();
  EXPECT_EQ(read_bytes(dir.file("design.rbf")), design);
}

}  // namespace
