// jtag_chain_model FILE|bypass:DEVICE ...: prints, as JSON, the JTAG model of
// a chain that the simulator (jtag_sim.py) plays: per position (the first
// nearest TDI) the IR length and capture, the IDCODE, the device kind and
// what the kind's registers need: instruction codes, register lengths and
// the read-only words (silicon IDs). Everything comes from the library's own
// catalogue and the same geometry functions the converter uses, so the
// simulator holds a device the way the programs address it.
#include <zlib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/core/pgmio_bit_vector.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/jtag/pgmio_cdf.h"
#include "confkit/jtag/pgmio_jtag_kinds.h"
#include "confkit/platform/bootpack_image.h"

namespace {

uint32_t code_of(const PGM_DEVICE& d, PGM_INSTR_NAME slot) {
  const PGM_BIT_ARRAY& a = d.instr(slot);
  uint32_t v = 0;
  for (uint32_t b = 0; b < a.n_bits() && b < 32; ++b) v |= (a[b] ? 1u : 0u) << b;
  return v;
}

std::string kind_word(PGMIO_JTAG_KIND k) {
  switch (k) {
    case PGMIO_JTAG_KIND_DUNNART: return "dunnart";
    case PGMIO_JTAG_KIND_QUENDA:
    case PGMIO_JTAG_KIND_QUENDA_T:
    case PGMIO_JTAG_KIND_CD:
    case PGMIO_JTAG_KIND_LINDEN: return "word_flash";
    case PGMIO_JTAG_KIND_NUMBAT: return "numbat";
    case PGMIO_JTAG_KIND_SFL: return "sfl";
    default: return "bypass";
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<PGM_CHAIN_ELEMENT*> chain;
  std::printf("{\"devices\": [\n");
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto* e = new PGM_CHAIN_ELEMENT();
    chain.push_back(e);
    bool has_file = false;
    if (arg.rfind("bypass:", 0) == 0) {
      PGM_DEVICE* d = PGM_DEVICE_INDEX::lookup_device(arg.substr(7));
      if (d == nullptr) return 1;
      e->set_device(d);
    } else {
      if (!PGM_CHAIN_ELEMENT::create_chain_element(e, true, arg.c_str(), true, PGMIO_PASSIVE_SERIAL)) return 1;
      has_file = true;
    }
    const PGM_DEVICE& d = *e->get_device();
    const auto* r = const_cast<PGM_DEVICE&>(d).get_pcf_info()->get_first(d.get_pcf());
    const PGMIO_JTAG_KIND kind = has_file ? pgmio_jtag_kind(*e) : PGMIO_JTAG_KIND_NONE;
    const PGM_IDCODE id = d.jtag_info()->idcode(0);
    std::printf("%s  {\"name\": \"%s\", \"ir_length\": %u, \"ir_capture\": %u, \"idcode\": %u, \"kind\": \"%s\",\n",
                i > 1 ? ",\n" : "", d.get_name().c_str(), d.ir_length(), d.jtag_info()->ir_capture(), id.idcode,
                kind_word(kind).c_str());
    std::printf("   \"idcode_instruction\": %u", code_of(d, PGM_INSTR_IDCODE));
    if (kind == PGMIO_JTAG_KIND_DUNNART) {
      bool status = false;
      auto stream = PGMIO_F2P::create_concatenated_bitstream(e, &status, true, true, false, PGMIO_PASSIVE_SERIAL);
      std::printf(",\n   \"program\": %u, \"startup\": %u, \"config_bits\": %u", code_of(d, PGM_INSTR_ISC_PROGRAM),
                  code_of(d, PGM_INSTR_STARTUP), stream ? stream->get_bit_size() : 0);
      if (d.is_microprocessor() && e->get_stripe_data() != nullptr && !e->get_stripe_data()->image().regions().empty()) {
        // The processor memory the design's image fills, and its bytes' CRC.
        std::printf(",\n   \"stripe\": {\"user0\": %u, \"user1\": %u, \"regions\": [", code_of(d, PGM_INSTR_USER0),
                    code_of(d, PGM_INSTR_USER1));
        unsigned long crc = crc32(0L, Z_NULL, 0);
        bool first = true;
        for (const MIMG_REGION& region : e->get_stripe_data()->image().regions()) {
          std::printf("%s[%u, %zu]", first ? "" : ", ", region.address, region.bytes.size());
          crc = crc32(crc, region.bytes.data(), static_cast<uInt>(region.bytes.size()));
          first = false;
        }
        std::printf("], \"memory_crc32\": %lu}", crc);
      }
    } else if (kind == PGMIO_JTAG_KIND_SFL) {
      bool status = false;
      auto stream = PGMIO_F2P::create_concatenated_bitstream(e, &status, true, true, false, PGMIO_PASSIVE_SERIAL);
      const PGMIO_SEC_BITFIELD* flash = e->get_bitfield()->get_sec_bitfield();
      const PGM_DEVICE* fd = pgmio_jtag_kind_device(*e);
      const auto* fr = const_cast<PGM_DEVICE*>(fd)->get_pcf_info()->get_first(fd->get_pcf());
      PGMIO_SFL_GEOMETRY g;
      pgmio_sfl_geometry(*fr, flash->get_bit_size(), g);
      // The flash as it must be after programming, for the simulator's report.
      const unsigned long crc = crc32(0L, flash->get_base_address(), static_cast<uInt>(uint64_t{g.n_pages} * g.page_bits / 8));
      std::printf(",\n   \"program\": %u, \"startup\": %u, \"config_bits\": %u, \"user0\": %u, \"user1\": %u,\n"
                  "   \"page_bits\": %u, \"pages\": %u, \"silicon_id\": %d, \"flash_crc32\": %lu",
                  code_of(d, PGM_INSTR_ISC_PROGRAM), code_of(d, PGM_INSTR_STARTUP), stream ? stream->get_bit_size() : 0,
                  code_of(d, PGM_INSTR_USER0), code_of(d, PGM_INSTR_USER1), g.page_bits, g.n_pages,
                  g.has_silicon_id ? g.silicon_id : -1, crc);
    } else if (kind_word(kind) == "word_flash" && r != nullptr) {
      PGMIO_WORD_LINE_FLASH f;
      PGMIO_WORD_FLASH_CODES c;
      pgmio_word_line_flash(*r, e->get_bitfield()->get_bit_size(), f);
      pgmio_word_flash_codes(d, *r, kind, c);
      std::printf(",\n   \"enable\": %u, \"disable\": %u, \"address_shift\": %u, \"erase\": %u, \"program\": %u, "
                  "\"read\": %u,\n   \"width\": %u, \"word_lines\": %u, \"address_bits\": %u, \"silicon_id\": %d",
                  c.enable, c.disable, c.address_shift, c.erase, c.program, c.read, f.width, f.n_word_lines,
                  f.address_bits, c.has_silicon_id ? static_cast<int>(c.silicon_id) : -1);
      std::printf(",\n   \"check_status\": %u, \"status_bits\": %u, \"margins\": [%u, %u, %u], \"mcsc\": [%u, %u], "
                  "\"advance\": %u, \"mode_bits\": %u",
                  c.check_status, PGMIO_FLASH_STATUS_BITS, c.margin[0], c.margin[1], c.margin[2], c.mcsc[0], c.mcsc[1],
                  c.advance, kind == PGMIO_JTAG_KIND_LINDEN ? PGMIO_LINDEN_MODE_BITS : 0u);
    } else if (kind == PGMIO_JTAG_KIND_NUMBAT && r != nullptr) {
      const auto& k = r->get_boreas_constants();
      const uint32_t L = static_cast<uint32_t>(r->get_size_of_shift_register());
      // Each identification word as the register holds it: bit b is data bit L - 1 - b.
      std::printf(",\n   \"enable\": [%u, %u], \"disable\": [%u, %u], \"address_shift\": %u, \"erase\": %u, "
                  "\"program\": %u, \"read\": %u,\n   \"word_bits\": %u, \"address_bits\": %u, \"ufm_start\": %u, "
                  "\"ufm_words\": %u, \"siid_address\": %u, \"siid_words\": [",
                  0x2CCu, 0x199u, 0x201u, 0x166u, 0x203u, 0x2F2u, 0x2F4u, 0x205u, L, k.m_addr_reg_length,
                  k.m_unvm_start_addr, k.m_total_unvm_size / L, pgmio_numbat_siid_address(k));
      for (int es = 0; es < 2; ++es) {
        const std::vector<uint8_t> idb = pgmio_numbat_siid(k, es == 1);
        std::printf("%s[", es ? ", " : "");
        const uint32_t bits = static_cast<uint32_t>(idb.size() * 8);
        for (uint32_t w = 0; w * L < bits; ++w) {
          uint32_t raw = 0;
          for (uint32_t b = 0; b < L; ++b) {
            const uint32_t i = L * w + (L - 1 - b);
            if (((idb[i / 8] >> (i % 8)) & 1u) != 0) raw |= 1u << b;
          }
          std::printf("%s%u", w ? ", " : "", raw);
        }
        std::printf("]");
      }
      std::printf("]");
    }
    std::printf("}");
  }
  std::printf("\n]}\n");
  pgmio_free_chain(chain);
  return 0;
}
