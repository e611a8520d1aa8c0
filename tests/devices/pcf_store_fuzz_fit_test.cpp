// The control-store fuzz target reads each input a second time with its
// payload length and CRC-32 made to fit: a mutation of the seed store must
// then pass the checksum and reach the record reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "confkit/devices/pgmio_pcf_data_server.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/objarchive.h"
#include "fuzz/store_fit.h"
#include "test_support.h"

namespace {

// Why the store reader refuses the image (its report); "" when it takes it.
std::string refusal(const std::vector<uint8_t>& image) {
  MSG_CAPTURE capture;
  PDB_ARCHIVE archive;
  archive.open_image(image.data(), image.size(), "test");
  std::string why;
  for (const auto& e : capture.internal_errors) why += e;
  return why;
}

TEST(PcfStoreFuzzFit, MutatedStoresPassTheChecksumOnceFitted) {
  const auto seed = read_bytes(std::string(CONFKIT_SOURCE_DIR) + "/fuzz/corpus/pcf_store/small.store");
  ASSERT_GT(seed.size(), PDB_ARCHIVE::PDB_HEADER_BYTES + PDB_ARCHIVE::PDB_TRAILER_BYTES);
  EXPECT_EQ(pdb_fit_store_image(seed.data(), seed.size()), seed) << "a valid store already fits";
  {
    MSG_CAPTURE quiet;
    PGMIO_PCF_ENTRY entry;
    const auto fitted = pdb_fit_store_image(seed.data(), seed.size());
    EXPECT_TRUE(pgmio_pcf_store_read_image(fitted.data(), fitted.size(), entry));
  }

  // A changed byte in the payload, and bytes added before the trailer: as
  // they are, the checksum or the length refuses them; fitted, they reach the
  // segment decoder (which takes the first and refuses the second for what it
  // finds there).
  std::vector<uint8_t> changed = seed;
  changed.at(seed.size() - PDB_ARCHIVE::PDB_TRAILER_BYTES - 1) ^= 0x01;
  std::vector<uint8_t> longer = seed;
  longer.insert(longer.end() - PDB_ARCHIVE::PDB_TRAILER_BYTES, {0, 0, 0, 0});
  const std::string refused = "object store test refused: ";
  struct CASE {
    const std::vector<uint8_t>& bytes;
    std::string as_is;
    std::string fitted;
  };
  const CASE cases[] = {
      {changed, refused + "checksum mismatch", ""},
      {longer, refused + "bytes after the end of the store", refused + "bytes after the last segment"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(c.bytes), c.as_is);
    EXPECT_EQ(refusal(pdb_fit_store_image(c.bytes.data(), c.bytes.size())), c.fitted);
  }
  EXPECT_TRUE(pdb_fit_store_image(seed.data(), PDB_ARCHIVE::PDB_HEADER_BYTES).empty());
}

}  // namespace
