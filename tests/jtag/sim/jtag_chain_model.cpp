// jtag_chain_model FILE ...: prints, as JSON, what each design must leave in
// its device once a program has run, read from the file by the library's own
// readers: for a serial flash behind its loader the CRC-32 of the flash
// data ("flash_crc32"), for a processor-bearing design the CRC-32 of the
// processor memory over the image's regions ("memory_crc32"). The simulator
// (confkit/jtag/pgmio_jtag_sim.h) reports the same CRCs of what it received,
// so a test compares the two.
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/jtag/pgmio_cdf.h"
#include "confkit/jtag/pgmio_jtag_kinds.h"
#include "confkit/platform/bootpack_image.h"

int main(int argc, char** argv) {
  std::vector<PGM_CHAIN_ELEMENT*> chain;
  std::printf("[");
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    auto* e = new PGM_CHAIN_ELEMENT();
    chain.push_back(e);
    if (!PGM_CHAIN_ELEMENT::create_chain_element(e, true, argv[i], true, PGMIO_PASSIVE_SERIAL)) {
      status = 1;
      break;
    }
    const PGM_DEVICE& d = *e->get_device();
    std::printf("%s{\"name\": \"%s\"", i > 1 ? ", " : "", d.get_name().c_str());
    if (pgmio_jtag_kind(*e) == PGMIO_JTAG_KIND_SFL) {
      const PGMIO_SEC_BITFIELD* flash = e->get_bitfield()->get_sec_bitfield();
      const PGM_DEVICE* fd = pgmio_jtag_kind_device(*e);
      const auto* fr = const_cast<PGM_DEVICE*>(fd)->get_pcf_info()->get_first(fd->get_pcf());
      PGMIO_SFL_GEOMETRY g;
      if (pgmio_sfl_geometry(*fr, flash->get_bit_size(), g)) {
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), flash->get_base_address(),
                                static_cast<uInt>(uint64_t{g.n_pages} * g.page_bits / 8));
        std::printf(", \"flash_crc32\": %lu", crc);
      }
    }
    if (d.is_microprocessor() && e->get_stripe_data() != nullptr && !e->get_stripe_data()->image().regions().empty()) {
      uLong crc = crc32(0L, Z_NULL, 0);
      for (const MIMG_REGION& region : e->get_stripe_data()->image().regions()) {
        crc = crc32(crc, region.bytes.data(), static_cast<uInt>(region.bytes.size()));
      }
      std::printf(", \"memory_crc32\": %lu", crc);
    }
    std::printf("}");
  }
  std::printf("]\n");
  pgmio_free_chain(chain);
  return status;
}
