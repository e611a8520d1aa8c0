// The STAPL composer sends a design's configuration data over JTAG as the
// SVF converter does: a design with the on-chip compression flag (meant for
// configuration devices) with its plain bitstream, the element keeping its
// flag; a design with an encryption key with its encrypted data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "confkit/devices/pgm_chain_element.h"
#include "confkit/jtag/pgmio_cdf.h"
#include "confkit/jtag/pgmio_jam.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "test_support.h"

namespace {

std::string samples() { return std::string(CONFKIT_BINARY_DIR) + "/samples"; }

struct STAPL_OF {
  std::vector<PGM_CHAIN_ELEMENT*> chain;
  ~STAPL_OF() { pgmio_free_chain(chain); }
};

TEST(JtagElementData, TheComposerConfiguresCompressedAndEncryptedDesigns) {
  ScratchDir dir;
  for (const char* design : {"/bitstream/hy215f484.sof", "/design.sof"}) {
    STAPL_OF s;
    auto* e = new PGM_CHAIN_ELEMENT();
    s.chain.push_back(e);
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(e, true, (samples() + design).c_str(), true,
                                                        PGMIO_PASSIVE_SERIAL));
    e->set_operation_mask(PGM_CHAIN_ELEMENT::OP_CONFIGURE | PGM_CHAIN_ELEMENT::OP_VERIFY);
    ASSERT_TRUE(PGMIO_JAM().create_output_file(s.chain, FIO_PATH(dir.file("plain.jam")))) << design;
    ASSERT_TRUE(e->bitstream_compression_allowed()) << design;
    e->set_compress_bitstream(true);
    MSG_CAPTURE capture;
    EXPECT_TRUE(PGMIO_JAM().create_output_file(s.chain, FIO_PATH(dir.file("compressed.jam")))) << design;
    EXPECT_EQ(capture.internal_errors, std::vector<std::string>{}) << design;
    EXPECT_EQ(read_text(dir.file("compressed.jam")), read_text(dir.file("plain.jam"))) << design;
    EXPECT_TRUE(e->compress_bitstream()) << design;
  }
  // Only the first design's device decrypts on chip.
  STAPL_OF s;
  auto* e = new PGM_CHAIN_ELEMENT();
  s.chain.push_back(e);
  ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(e, true, (samples() + "/bitstream/hy215f484.sof").c_str(), true,
                                                      PGMIO_PASSIVE_SERIAL));
  e->set_operation_mask(PGM_CHAIN_ELEMENT::OP_CONFIGURE);
  ASSERT_TRUE(PGMIO_JAM().create_output_file(s.chain, FIO_PATH(dir.file("plain.jam"))));
  const std::string key = "00112233445566778899AABBCCDDEEFF";
  for (uint32_t i = 0; i < key.size(); ++i) ASSERT_TRUE(e->set_key_char(0, i + 1, key[i]));
  MSG_CAPTURE capture;
  EXPECT_TRUE(PGMIO_JAM().create_output_file(s.chain, FIO_PATH(dir.file("encrypted.jam"))));
  EXPECT_EQ(capture.internal_errors, std::vector<std::string>{});
  const std::string encrypted = read_text(dir.file("encrypted.jam"));
  EXPECT_NE(encrypted, read_text(dir.file("plain.jam")));
  EXPECT_EQ(encrypted.find(key), std::string::npos);
}

}  // namespace
