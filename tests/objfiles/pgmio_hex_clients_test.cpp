// Intel HEX against other programs that read and write it: srec_cat and
// objcopy turn our output back into the original bytes and srec_info accepts
// it, across 64 KB boundaries and from non-zero start addresses; files those
// programs write read back through our reader into the same bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "confkit/core/pgmio_options.h"
#include "confkit/objfiles/pgmio_hex_reader.h"
#include "confkit/objfiles/pgmio_raw_writers.h"
#include "confkit/platform/notices.h"
#include "test_support.h"

namespace {

std::vector<uint8_t> pseudo_random(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 11);
  }
  return v;
}

std::string hex_number(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

void run_ok(const std::string& command) {
  std::string out, err;
  ASSERT_EQ(run_command(command, out, err), 0) << command << "\n" << err;
}

// The bytes of a HEX file as our reader sees them, from the lowest absolute
// address to the highest, with the lowest address. Runs must not overlap or
// leave gaps here.
bool flat_image(const std::string& path, uint32_t& low, std::vector<uint8_t>& bytes) {
  MSG_CAPTURE capture;
  PGMIO_HEX_READER reader;
  if (!reader.read(FIO_PATH(path), false)) return false;
  std::map<uint64_t, const PGMIO_HEX_SEGMENT*> by_address;
  for (const auto& s : reader.get_segments()) by_address[uint64_t{s.base} + s.start] = &s;
  bytes.clear();
  if (by_address.empty()) return true;
  low = static_cast<uint32_t>(by_address.begin()->first);
  uint64_t next = low;
  for (const auto& [address, s] : by_address) {
    EXPECT_EQ(address, next) << "runs must meet";
    bytes.insert(bytes.end(), s->data.begin(), s->data.end());
    next = address + s->data.size();
  }
  EXPECT_TRUE(capture.messages.empty());
  return true;
}

struct LAYOUT {
  const char* name;
  size_t n;
  uint32_t start;
  bool count_up;
};

const LAYOUT kLayouts[] = {
    {"from 0 across two boundaries", 150000, 0, true},
    {"from a non-zero start across boundaries", 200000, 0x1234567, true},
    {"one byte short of a boundary", 70000, 0x2FFFF, true},
    {"counting down across boundaries", 150000, 0x7FFFF, false},
    {"counting down to address 0", 0x10001, 0x10000, false},
};

TEST(HexClients, OtherProgramsReadOurOutput) {
  ScratchDir dir;
  for (const auto& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    const auto data = pseudo_random(layout.n, static_cast<uint32_t>(layout.n));
    PGMIO_FILE_OPTIONS options;
    options.set_hex_start_address(layout.start);
    options.set_hex_address_count_up(layout.count_up);
    const std::string hex = dir.file("ours.hex");
    {
      MSG_CAPTURE capture;
      ASSERT_TRUE(write_hexout_file(FIO_PATH(hex), data.data(), static_cast<uint32_t>(data.size() * 8),
                                    options, false, true, true));
      EXPECT_TRUE(capture.internal_errors.empty());
    }
    // Counting down, byte i lies at start - i: the file holds the bytes
    // reversed from the lowest address up.
    const uint32_t low = layout.count_up ? layout.start : layout.start - static_cast<uint32_t>(layout.n) + 1;
    const std::vector<uint8_t> expected =
        layout.count_up ? data : std::vector<uint8_t>(data.rbegin(), data.rend());

    run_ok("srec_info '" + hex + "' -intel");
    run_ok("srec_cat '" + hex + "' -intel -offset -" + hex_number(low) + " -o '" + dir.file("srec.bin") +
           "' -binary");
    EXPECT_EQ(read_bytes(dir.file("srec.bin")), expected);
    run_ok("objcopy -I ihex -O binary '" + hex + "' '" + dir.file("objcopy.bin") + "'");
    EXPECT_EQ(read_bytes(dir.file("objcopy.bin")), expected);
  }
}

TEST(HexClients, OurReaderReadsOtherProgramsOutput) {
  ScratchDir dir;
  const struct {
    size_t n;
    uint32_t start;
  } cases[] = {{100000, 0}, {70001, 0xFFF0}, {131072, 0x40000}, {50000, 0x1000000 - 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    const auto data = pseudo_random(c.n, c.start + 1);
    const std::string bin = dir.file("in.bin");
    write_bytes(bin, data);
    // srec_cat writes linear address records; objcopy writes segment address
    // records below 1 MB.
    run_ok("srec_cat '" + bin + "' -binary -offset " + hex_number(c.start) + " -o '" + dir.file("srec.hex") +
           "' -intel");
    run_ok("objcopy -I binary -O ihex --change-addresses " + hex_number(c.start) + " '" + bin + "' '" +
           dir.file("objcopy.hex") + "'");
    for (const char* name : {"srec.hex", "objcopy.hex"}) {
      SCOPED_TRACE(name);
      uint32_t low = 0;
      std::vector<uint8_t> bytes;
      ASSERT_TRUE(flat_image(dir.file(name), low, bytes));
      EXPECT_EQ(low, c.start);
      EXPECT_EQ(bytes, data);
    }
  }
}

}  // namespace
