#include "confkit/jtag/pgmio_jtag_kinds.h"

#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"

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
