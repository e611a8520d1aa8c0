// The shipped control data for on-chip decompression and decryption: every
// device of a family that decompresses on chip says so, and every device that
// takes keys has the option entries that tell it the stream is encrypted and
// what its counter is.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/platform/notices.h"

namespace {

const PGMIO_PCF_FILE_INFO* first(PGM_DEVICE* d) {
  return d->get_pcf_info() ? d->get_pcf_info()->get_first(d->get_pcf()) : nullptr;
}

bool decompressing_family(uint32_t uf) { return uf == 6 || uf == 9 || uf == 32; }

TEST(ShippedCryptoData, DecompressingFamiliesSayCompressionIsSupported) {
  std::set<uint32_t> seen;
  for (const auto& owned : PGM_DEVICE_INDEX::get_device_list()) {
    PGM_DEVICE* d = owned.get();
    const PGMIO_PCF_FILE_INFO* rec = first(d);
    if (rec == nullptr) continue;
    const uint32_t uf = d->get_user_family_type();
    SCOPED_TRACE(d->get_name());
    EXPECT_EQ(rec->compression_supported(), decompressing_family(uf));
    PGM_CHAIN_ELEMENT e(d);
    EXPECT_EQ(e.bitstream_compression_allowed(), decompressing_family(uf));
    if (decompressing_family(uf)) seen.insert(uf);
  }
  EXPECT_EQ(seen, (std::set<uint32_t>{6, 9, 32}));
}

TEST(ShippedCryptoData, EveryDeviceThatTakesKeysHasTheEncryptionOptions) {
  size_t keyed = 0;
  for (const auto& owned : PGM_DEVICE_INDEX::get_device_list()) {
    PGM_DEVICE* d = owned.get();
    const PGMIO_PCF_FILE_INFO* rec = first(d);
    if (rec == nullptr) continue;
    SCOPED_TRACE(d->get_name());
    PGM_CHAIN_ELEMENT e(d);
    MSG_CAPTURE capture;  // the refusal's message for the others
    if (!e.init_key(0)) {
      EXPECT_NE(d->get_user_family_type(), 6u);
      continue;
    }
    ++keyed;
    uint32_t flag_bits = 0, counter_bits = 0;
    for (const PGMIO_PCF_OPTIONS& o : rec->get_options_list()) {
      if (o.m_option == 72) flag_bits += o.m_size;
      if (o.m_option == 73) {
        counter_bits += o.m_size;
        EXPECT_EQ(o.m_mask, 0xFF);  // lane form, bit-serial
        EXPECT_GE(o.m_addr, 0);
      }
    }
    EXPECT_GE(flag_bits, 1u);
    EXPECT_EQ(counter_bits, 64u);
  }
  EXPECT_GT(keyed, 0u);
}

}  // namespace
