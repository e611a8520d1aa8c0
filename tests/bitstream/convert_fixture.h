// Whole conversions for tests: synthetic designs written with the project's
// own container writer, a conversion set over them, and the read-back of the
// files a conversion wrote.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/conversion/pgmio_ccf.h"
#include "confkit/conversion/pgmio_flash_mapping.h"
#include "confkit/core/pgmio_bit_vector.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/objfiles/pgmio_pof.h"
#include "confkit/platform/utilkit.h"
#include "test_support.h"

namespace convert_test {

// Writes an SRAM Object File of pseudo-random programming bits for the
// device (the same seed gives the same file); empty on failure.
inline std::string write_design(const ScratchDir& dir, const std::string& device, uint32_t seed,
                                const std::string& name) {
  PGM_DEVICE* d = PGM_DEVICE_INDEX::lookup_device(device);
  if (d == nullptr) return std::string();
  const PGMIO_PCF_FILE_INFO* rec = d->get_pcf_info()->get_first(d->get_pcf());
  uint32_t cff = 0;
  for (uint32_t lane : rec->get_f2p_constants().m_crag_cff_bits) cff += lane;
  PGMIO_BITFIELD bitfield("test", rec->get_device_bit_count(), false, cff, false);
  GEN_RAND rng(seed);
  uint8_t* bytes = bitfield.get_base_address();
  for (uint32_t i = 0; i < bitfield.get_byte_size(); ++i) bytes[i] = static_cast<uint8_t>(rng.get_rand());
  if (rec->get_device_bit_count() % 8 != 0)
    bytes[bitfield.get_byte_size() - 1] &= static_cast<uint8_t>((1u << (rec->get_device_bit_count() % 8)) - 1);
  bitfield.set_option_reg(1);
  const std::string path = dir.file(name);
  PGMIO_POFIO writer(d, "sof");
  if (!writer.write(path, &bitfield, d->get_name(), nullptr, nullptr)) return std::string();
  return path;
}

// The bits of a chain's bitstream in sending order, one after the other,
// without the padding of its last vector.
inline std::vector<uint8_t> sent_bits(const PGMIO_BIT_VECTOR_LIST& reversed, uint64_t& n_bits) {
  std::vector<const PGMIO_BIT_VECTOR*> order;
  for (auto it = reversed.rbegin(); it != reversed.rend(); ++it) order.push_back(it->get());
  const auto joined = PGMIO_BIT_VECTOR::bit_stitch(order);
  n_bits = joined->get_bit_size() - (reversed.empty() ? 0 : reversed.front()->get_padding());
  return std::vector<uint8_t>(joined->get_base_address(), joined->get_base_address() + (n_bits + 7) / 8);
}

// The bitstream of one data line of a conversion, as the conversion builds it.
inline PGMIO_BIT_VECTOR_LIST line_bitstream(const PGMIO_CCF& ccf, uint32_t line, uint32_t page) {
  PGMIO_F2P::CHAIN chain;
  for (const auto& e : *ccf.get_device_chain(line, page)) chain.push_back(e.get());
  PGMIO_BIT_VECTOR_LIST list;
  PGMIO_F2P::create_concatenated_bitstream(&chain, list, false, false, ccf.get_file_options()->get_mode());
  return list;
}

// A Programmer Object File read back with the container reader.
inline std::unique_ptr<PGMIO_BITFIELD> read_pof(const std::string& path, const std::string& extension = "pof") {
  PGM_DEVICE* device = nullptr;
  std::string name;
  if (!PGMIO_POFIO::precheck(path, &device, name) || device == nullptr) return nullptr;
  PGMIO_POFIO reader(device, extension);
  std::unique_ptr<PGMIO_BITFIELD> bitfield;
  if (!reader.read(path, &bitfield, nullptr)) return nullptr;
  return bitfield;
}

struct BLOCK {
  char kind;
  std::string name;
  uint32_t address;
  uint32_t size;
  bool operator==(const BLOCK&) const = default;
};

inline std::vector<BLOCK> blocks_of(const PGMIO_FLASH_MAPPING& m) {
  std::vector<BLOCK> out;
  const struct { int kind; char letter; } kinds[] = {{PGMIO_FLASH_MAPPING::PGMIO_BOTTOM_BOOT, 'b'},
                                                   {PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK, 'm'},
                                                   {PGMIO_FLASH_MAPPING::PGMIO_TOP_BOOT, 't'}};
  for (const auto& k : kinds) {
    for (size_t i = 0; i < m.get_n_pages(k.kind); ++i)
      out.push_back({k.letter, m.get_page_name(k.kind, i), m.get_page_address(k.kind, i), m.get_page_size(k.kind, i)});
  }
  return out;
}

inline std::ostream& operator<<(std::ostream& os, const BLOCK& b) {
  return os << b.kind << b.name << "@" << b.address << "/" << b.size;
}

}  // namespace convert_test
