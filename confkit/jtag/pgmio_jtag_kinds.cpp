#include "confkit/jtag/pgmio_jtag_kinds.h"

#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_jtag_info.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/partsbook.h"
#include "confkit/platform/tunables.h"

uint32_t pgmio_jtag_min_dr_length(uint32_t uf) {
  if (uf == 1 || (uf >= 16 && uf <= 19)) return 32;
  if ((uf >= 2 && uf <= 6) || (uf >= 8 && uf <= 10) || uf == 14 || uf == 32 || uf == 36) return 176;
  return 0;
}

PGMIO_JTAG_KIND pgmio_jtag_kind_of(uint32_t uf, uint32_t dr_length) {
  switch (uf) {
    case 25: case 28: return PGMIO_JTAG_KIND_QUENDA;
    case 24: case 26: case 27: return PGMIO_JTAG_KIND_QUENDA_T;
    case 13: return PGMIO_JTAG_KIND_CD;
    case 33: return PGMIO_JTAG_KIND_NUMBAT;
    case 34: return PGMIO_JTAG_KIND_LINDEN;
    case 7: return PGMIO_JTAG_KIND_SFL;
    default: break;
  }
  const uint32_t min = pgmio_jtag_min_dr_length(uf);
  return min != 0 && dr_length >= min ? PGMIO_JTAG_KIND_DUNNART : PGMIO_JTAG_KIND_NONE;
}

const PGM_DEVICE* pgmio_jtag_kind_device(const PGM_CHAIN_ELEMENT& element) {
  if (element.is_sfl()) {
    if (const PGM_DEVICE* flash = element.get_sec_device()) return flash;
  }
  return element.get_device();
}

PGMIO_JTAG_KIND pgmio_jtag_kind(const PGM_CHAIN_ELEMENT& element) {
  const PGM_DEVICE* device = pgmio_jtag_kind_device(element);
  if (device == nullptr) return PGMIO_JTAG_KIND_NONE;
  const uint32_t uf = static_cast<uint32_t>(device->get_user_family_type());
  if (uf == 7 && !element.is_sfl()) return PGMIO_JTAG_KIND_NONE;
  return pgmio_jtag_kind_of_device(*device);
}

PGMIO_JTAG_KIND pgmio_jtag_kind_of_device(const PGM_DEVICE& d) {
  const PGM_DEVICE* device = &d;
  const uint32_t uf = static_cast<uint32_t>(device->get_user_family_type());
  uint32_t dr_length = 0;
  if (pgmio_jtag_min_dr_length(uf) != 0 && device->is_korvex_provided()) {
    auto* container = const_cast<PGM_DEVICE*>(device)->get_pcf_info();
    const PGMIO_PCF_FILE_INFO* record = container ? container->get_first(device->get_pcf()) : nullptr;
    if (record != nullptr) dr_length = record->get_jtag_constants().m_dr_length;
  }
  return pgmio_jtag_kind_of(uf, dr_length);
}

const char* pgmio_jtag_kind_name(PGMIO_JTAG_KIND kind) {
  switch (kind) {
    case PGMIO_JTAG_KIND_QUENDA: return "Quenda R/Bilby";
    case PGMIO_JTAG_KIND_QUENDA_T: return "Quenda T/Wirra/Quenda V";
    case PGMIO_JTAG_KIND_CD: return "CD";
    case PGMIO_JTAG_KIND_DUNNART: return "Dunnart";
    case PGMIO_JTAG_KIND_LINDEN: return "Linden";
    case PGMIO_JTAG_KIND_NUMBAT: return "Numbat";
    case PGMIO_JTAG_KIND_SFL: return "serial flash loader";
    default: return "bypass";
  }
}

bool pgmio_word_line_flash(const PGMIO_PCF_FILE_INFO& record, uint64_t device_bits, PGMIO_WORD_LINE_FLASH& out) {
  out = PGMIO_WORD_LINE_FLASH{};
  const int32_t width = record.get_size_of_shift_register();
  if (width < 16 || device_bits == 0 || device_bits % static_cast<uint64_t>(width) != 0 ||
      device_bits / static_cast<uint64_t>(width) >= (1u << 30)) {
    return false;
  }
  out.width = static_cast<uint32_t>(width);
  out.n_word_lines = static_cast<uint32_t>(device_bits / out.width);
  out.address_bits = 1;
  while ((uint64_t{1} << out.address_bits) <= out.n_word_lines) ++out.address_bits;
  return true;
}

uint32_t pgmio_numbat_siid_address(const PGMIO_BOREAS_CONSTANTS& k) {
  return k.m_total_unvm_size / 16 + 32 + k.m_unvm_start_addr;
}

std::vector<uint8_t> pgmio_numbat_siid(const PGMIO_BOREAS_CONSTANTS& k, bool last) {
  if (k.m_n_siid == 0) return {};
  const uint32_t id_bits = k.m_n_siid_bits / k.m_n_siid;
  const uint32_t from = last ? (k.m_n_siid - 1u) * id_bits : 0;
  std::vector<uint8_t> id((id_bits + 7) / 8, 0);
  for (uint32_t b = 0; b < id_bits; ++b) {
    const uint32_t i = from + b;
    if (i / 8 < k.m_siid.size() && ((k.m_siid[i / 8] >> (i % 8)) & 1u) != 0) {
      id[b / 8] = static_cast<uint8_t>(id[b / 8] | (1u << (b % 8)));
    }
  }
  return id;
}

const char* const PGMIO_QUENDA_MARGINS[3] = {"high", "normal", "low"};

namespace {

uint32_t code_of(const PGM_DEVICE& d, PGM_INSTR_NAME slot) {
  const PGM_BIT_ARRAY& a = d.instr(slot);
  uint32_t v = 0;
  for (uint32_t b = 0; b < a.n_bits() && b < 32; ++b) v |= (a[b] ? 1u : 0u) << b;
  return v;
}

}  // namespace

bool pgmio_word_flash_codes(const PGM_DEVICE& d, const PGMIO_PCF_FILE_INFO& r, PGMIO_JTAG_KIND kind,
                            PGMIO_WORD_FLASH_CODES& out) {
  out = PGMIO_WORD_FLASH_CODES{};
  const auto& params = r.get_parameters();
  const uint32_t erase_ms = params.empty() ? 0 : params.front().get("bulk_erase_pulse_length");
  const uint32_t prog_ms = params.empty() ? 0 : params.front().get("prog1_pulse_length");
  switch (kind) {
    case PGMIO_JTAG_KIND_QUENDA:
      // No instruction table: the kind's own ISP instructions.
      out.enable = 0x071;
      out.disable = 0x079;
      out.address_shift = 0x074;
      out.erase = 0x072;
      out.program = 0x075;
      out.read = 0x076;
      out.advance = 0x077;
      out.margin[0] = 0x07A;
      out.margin[1] = 0x07B;
      out.margin[2] = 0x07C;
      out.mcsc[0] = 0x07D;
      out.mcsc[1] = 0x07E;
      out.erase_ms = erase_ms ? erase_ms : 100;
      out.program_us = (prog_ms ? prog_ms : 1) * 1000;
      break;
    case PGMIO_JTAG_KIND_QUENDA_T:
      out.enable = 0x332;
      out.disable = 0x006;
      out.erase_ms = erase_ms ? erase_ms : 100;
      out.program_us = (prog_ms ? prog_ms : 1) * 1000;
      break;
    case PGMIO_JTAG_KIND_CD:
      out.enable = 0x044;
      out.disable = 0x04A;
      out.erase_ms = 500;
      out.program_us = 100;
      break;
    case PGMIO_JTAG_KIND_LINDEN:
      out.enable = 0x044;
      out.disable = 0x04A;
      out.erase_ms = 1000;
      out.program_us = 20;
      break;
    default:
      return false;
  }
  if (kind != PGMIO_JTAG_KIND_QUENDA) {
    out.address_shift = code_of(d, PGM_INSTR_ISC_ADDRESS_SHIFT);
    out.erase = code_of(d, PGM_INSTR_ISC_ERASE);
    out.program = code_of(d, PGM_INSTR_ISC_PROGRAM);
    out.read = code_of(d, PGM_INSTR_ISC_READ);
  }
  if (kind == PGMIO_JTAG_KIND_CD || kind == PGMIO_JTAG_KIND_LINDEN) {
    out.check_status = code_of(d, PGM_INSTR_CHECK_STATUS);
    out.secure = code_of(d, PGM_INSTR_ISC_SECURE);
  }
  if (kind == PGMIO_JTAG_KIND_LINDEN) {
    if (!r.get_linden_constants_list().empty()) {
      out.has_silicon_id = true;
      out.silicon_id = r.get_linden_constants_list().front().m_siid;
    }
  } else if (!r.get_sid_values().empty()) {
    out.has_silicon_id = true;
    out.silicon_id = r.get_sid_values().front();
  }
  return true;
}

bool pgmio_sfl_geometry(const PGMIO_PCF_FILE_INFO& r, uint64_t flash_bits, PGMIO_SFL_GEOMETRY& out) {
  out = PGMIO_SFL_GEOMETRY{};
  const uint32_t page_bytes = r.get_asc_info().m_page_size;
  if (page_bytes == 0 || flash_bits == 0 || flash_bits % (uint64_t{page_bytes} * 8) != 0 ||
      flash_bits / (uint64_t{page_bytes} * 8) > (1u << 24)) {
    return false;
  }
  out.page_bits = page_bytes * 8;
  out.n_pages = static_cast<uint32_t>(flash_bits / out.page_bits);
  if (!r.get_asc_info().m_siid_values.empty()) {
    out.has_silicon_id = true;
    out.silicon_id = r.get_asc_info().m_siid_values.front();
  }
  // A bulk erase takes about a second per megabit; a page program 5 ms.
  out.erase_ms = static_cast<uint32_t>(flash_bits / 1048576 + 1) * 1000;
  out.program_us = 5000;
  return true;
}

PGM_IDCODE pgmio_jtag_idcode(const PGM_CHAIN_ELEMENT& element) {
  const PGM_DEVICE* device = element.get_device();
  const PGM_JTAG_INFO* info = device ? device->jtag_info() : nullptr;
  if (info == nullptr || info->n_idcodes() == 0) return PGM_IDCODE{};
  if (info->n_idcodes() > 1 && device->get_die_type() == DEV_DEVICE_HY110) {
    const DEV_PART_ENUM part = DEV_PART_MANAGER::get_part_enum_by_string(element.get_user_display_name());
    if (part != DEV_PART_NONE && DEV_PART_MANAGER::test_part_trait_of(part, DEV_PART_TRAIT_ENGINEERING_SAMPLE)) {
      return info->idcode(1);
    }
  }
  return info->idcode(0);
}

bool pgmio_linden_block_erase(const PGM_CHAIN_ELEMENT& element, const PGMIO_PCF_FILE_INFO& record) {
  return pgmio_jtag_kind(element) == PGMIO_JTAG_KIND_LINDEN && cfg_is_on("SVF_EPV_USE_MDBEI") &&
         !cfg_is_on("SVF_EPV_FULL_CHIP_ERASE") && !record.get_linden_constants_list().empty();
}

bool pgmio_jtag_bitstream(PGM_CHAIN_ELEMENT& element, PGMIO_BIT_VECTOR_LIST& out) {
  out.clear();
  const int before = MSG_INTERNAL_ERROR::count();
  const PGMIO_F2P::CHAIN one{&element};
  const bool compressed = element.compress_bitstream();
  if (compressed) {
    element.set_compress_bitstream(false);
    element.clear_bv_list();
  }
  const bool status = PGMIO_F2P::create_concatenated_bitstream(&one, out, true, true, PGMIO_PASSIVE_SERIAL, true);
  if (compressed) element.set_compress_bitstream(true);
  element.clear_bv_list();
  if (!status || out.empty() || MSG_INTERNAL_ERROR::count() != before) {
    out.clear();
    return false;
  }
  return true;
}
