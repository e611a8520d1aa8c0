// Writes the seed inputs of the control-data fuzz targets when
// CONFKIT_WRITE_FUZZ_SEEDS is set; otherwise checks that the seeds are read.
#include <gtest/gtest.h>

#include <cstdlib>

#include "confkit/devices/pgmio_pcf_data_server.h"
#include "confkit/platform/notices.h"
#include "test_support.h"

namespace {

TEST(PcfFuzzSeeds, SeedStoreIsReadable) {
  const std::string seed = std::string(CONFKIT_SOURCE_DIR) + "/fuzz/corpus/pcf_store/small.store";
  if (std::getenv("CONFKIT_WRITE_FUZZ_SEEDS") != nullptr) {
    PGMIO_PCF_FILE_INFO r;
    r.m_n_fields = 1;
    r.m_data_fields.resize(1);
    r.m_data_fields[0].m_n_cols = 64;
    r.set_ptag_list("sof", {1, 2, 17, 8});
    r.m_linden_constants.resize(1);
    r.m_linden_constants[0].m_n_blocks = 2;
    r.m_linden_constants[0].m_block_address = {0, 8};
    PGMIO_PCF_ENTRY entry;
    entry.insert_pcf_file_info({r});
    ASSERT_TRUE(pgmio_pcf_store_write(seed, entry));
  }
  const auto bytes = read_bytes(seed);
  PGMIO_PCF_ENTRY entry;
  MSG_CAPTURE capture;
  ASSERT_TRUE(pgmio_pcf_store_read_image(bytes.data(), bytes.size(), entry));
  EXPECT_TRUE(entry.has_file_info());
}

}  // namespace
