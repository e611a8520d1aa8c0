// The memory-image packet fuzz target decodes each input a second time with
// its payload length and CRC-32 made to fit: a mutation of the seed packet
// must then pass the checksum and reach the record decoders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "confkit/platform/bootpack.h"
#include "confkit/platform/bootpack_packet.h"
#include "fuzz/packet_fit.h"
#include "test_support.h"

namespace {

// Why the decoder refuses the packet; "" when it takes it.
std::string refusal(const std::vector<uint8_t>& packet) {
  MIMG_IMAGE image;
  std::string error;
  return mimg_decode_packet(packet.data(), packet.size(), image, error) ? "" : error;
}

TEST(MimgPacketFuzzFit, MutatedPacketsPassTheChecksumOnceFitted) {
  const auto seed = read_bytes(std::string(CONFKIT_SOURCE_DIR) + "/fuzz/corpus/mimg_packet/two_regions");
  ASSERT_GT(seed.size(), 0x4Bu);
  EXPECT_EQ(refusal(seed), "");
  EXPECT_EQ(mimg_fit_packet(seed.data(), seed.size()), seed) << "a valid packet already fits";

  // A changed byte of region data, and bytes added after the last record: as
  // they are, the checksum or the length refuses them; fitted, they reach the
  // record decoders (which take the first and refuse the second for what
  // they find there).
  std::vector<uint8_t> changed = seed;
  changed.at(0x4A) ^= 0x01;
  std::vector<uint8_t> longer = seed;
  longer.insert(longer.end(), {0, 0, 0, 0});
  const std::string refused = "memory-image packet refused: ";
  struct CASE {
    const std::vector<uint8_t>& bytes;
    std::string as_is;
    std::string fitted;
  };
  const CASE cases[] = {
      {changed, refused + "CRC mismatch", ""},
      {longer, refused + "trailing bytes after the payload", refused + "bytes left after the last record"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(c.bytes), c.as_is);
    EXPECT_EQ(refusal(mimg_fit_packet(c.bytes.data(), c.bytes.size())), c.fitted);
  }
  EXPECT_TRUE(mimg_fit_packet(seed.data(), MIMG_PACKET_HEADER_BYTES - 1).empty());
}

}  // namespace
