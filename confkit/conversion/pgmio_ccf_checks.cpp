// The checks of a conversion set: output name and type, modes of the devices,
// encryption keys, the configuration device and its pages.
#include <algorithm>
#include <cstring>

#include "confkit/conversion/pgmio_ccf.h"
#include "confkit/conversion/pgmio_flash_mapping.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_jtag_info.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/objfiles/pgmio_hex_reader.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/tunables.h"
#include "confkit/platform/utilkit.h"

namespace {

// These numbers are compared with what family() or user_family() returns. 7 is used with both:
// precheck_file_type compares it with the family, precheck_cfg_device with the user family.
constexpr uint32_t kFamilySerialCfg = 7;
constexpr uint32_t kFamilyMulgara = 20;
constexpr uint32_t kFamilyCfi = 23;
constexpr uint32_t kFamilyLinden = 34;

// A null device yields 0, which equals none of the family constants, so callers can compare
// without a null test of their own.
uint32_t family(const PGM_DEVICE* d) { return d ? static_cast<uint32_t>(d->get_family_type()) : 0; }
uint32_t user_family(const PGM_DEVICE* d) { return d ? static_cast<uint32_t>(d->get_user_family_type()) : 0; }
// A null device counts as user family 0. No list passed in these checks contains 0, so a null
// device is in none of them.
bool user_family_in(const PGM_DEVICE* d, std::initializer_list<uint32_t> set) {
  const uint32_t uf = user_family(d);
  for (uint32_t f : set) {
    if (f == uf) return true;
  }
  return false;
}

bool ext_is(const FIO_PATH& path, int type) {
  return gen_iequal(path.get_dot_extension_lower(), FIO_EXTENSION_TYPE_INFO::get_extension_string(type));
}

// Gives the first control record for the device's own pcf value, or null when the device or its
// info is missing. It takes a non-const device, which is why the checks that hold a const one cast
// it.
const PGMIO_PCF_FILE_INFO* pcf_record(PGM_DEVICE* d) {
  if (d == nullptr || d->get_pcf_info() == nullptr) return nullptr;
  return d->get_pcf_info()->get_first(d->get_pcf());
}

std::string device_name(const PGM_CHAIN_ELEMENT* e) {
  return e && e->get_device() ? e->get_device()->get_name() : std::string();
}

// The flash mapping of an appended update's old file (the first element of
// line 0, page 0), rebuilt from its Programmer Object File into the secondary
// bitfield; null after an internal error when it has none.
const PGMIO_FLASH_MAPPING* old_file_mapping(const PGM_CHAIN_ELEMENT* old) {
  // The secondary bitfield is only tested for presence here; the mapping itself is asked of the
  // primary bitfield. Callers turn a null result into PGMIO_SRAM_NO_OLD_POF.
  const PGMIO_BITFIELD* b = old ? old->get_bitfield() : nullptr;
  if (b == nullptr || b->get_sec_bitfield() == nullptr) {
    MSG_INTERNAL_ERROR::report("element->get_bitfield()->get_sec_bitfield() != NULL", "PGMIO", __FILE__, __LINE__);
    return nullptr;
  }
  const PGMIO_FLASH_MAPPING* mapping = b->get_flash_mapping();
  if (mapping == nullptr) MSG_INTERNAL_ERROR::report("old_flash_map != NULL", "PGMIO", __FILE__, __LINE__);
  return mapping;
}

// The page takes the place of an old page, given by start and end: from its
// first byte to the last byte of its 16-bit words, which the mappings place
// it in. False when that place does not lie inside the device's n_bytes (the
// old file is outside input).
bool take_old_place(CCF_PAGE& page, const PGMIO_FLASH_BLOCK& old_page, uint64_t n_bytes) {
  // The sums are done in 64 bits, so a start near the top of the 32-bit range cannot wrap round
  // and pass the size test below.
  const uint64_t start = old_page.get_address();
  // The size in bits is rounded up to 16-bit words, with one word as the minimum. A page of 100
  // bits takes (100 + 15) / 16 = 7 words and ends at start + 13; an empty page ends at start + 1.
  const uint64_t words = std::max<uint64_t>((uint64_t{old_page.get_size()} + 15) / 16, 1);
  const uint64_t end = start + 2 * words - 1;
  // The end is inclusive, so it has to be below n_bytes. The test comes before the first
  // assignment, so a refused page keeps its old settings, and an n_bytes of 0 refuses every place.
  if (end >= n_bytes) return false;
  page.m_start_address = static_cast<uint32_t>(start);
  page.m_end_address = static_cast<uint32_t>(end);
  page.m_addr_mode = PGMIO_PAGE_START_END;
  return true;
}

}  // namespace

PGMIO_SRAM_ERROR_CODE PGMIO_CCF::precheck_list() {
  PGMIO_SRAM_ERROR_CODE result = is_parse_error() ? PGMIO_SRAM_PARSE_ERROR : PGMIO_SRAM_SUCCESS;
  if (m_options == nullptr) {
    MSG_INTERNAL_ERROR::report("m_options != NULL", "PGMIO", __FILE__, __LINE__);
    return PGMIO_SRAM_CFG_DEVICE_ERROR;
  }
  if (result == PGMIO_SRAM_SUCCESS && !compiler_flow()) {
    if (m_output.get_file_name().size() < 4) {
      pgmio_report(OPGMIO_NO_FILE_NAME());
      result = PGMIO_SRAM_FILE_NAME_ERROR;
    } else {
      m_options->set_create_pof_file(ext_is(m_output, FIO_EXT_POF));
      m_options->set_create_rbf_file(ext_is(m_output, FIO_EXT_RBF));
      m_options->set_create_pfl_file(ext_is(m_output, FIO_EXT_JIC));
      m_options->set_create_flhex_file(ext_is(m_output, FIO_EXT_HEXOUT));
      const bool hex = ext_is(m_output, FIO_EXT_HEX);
      m_options->set_create_hexpof_file(hex && get_linden_hex());
      m_options->set_create_hex_file(hex && !get_linden_hex());
      m_options->set_create_cds_bin_file(ext_is(m_output, FIO_EXT_RPD));
      m_options->set_create_ttf_file(ext_is(m_output, FIO_EXT_TTF));
    }
  }
  const uint32_t mode = m_options->get_mode();
  if (mode == 4 || mode == 5 || mode == 6) set_width(1);
  if (result == PGMIO_SRAM_PARSE_ERROR) {
    pgmio_report(OPGMIO_COF_PARSE_ERROR());
  } else if (result == PGMIO_SRAM_SUCCESS) {
    result = precheck_pld_mode();
    if (result == PGMIO_SRAM_SUCCESS) {
      if (m_options->create_pof_file() || m_options->create_pfl_file()) {
        result = precheck_cfg_device();
      } else {
        result = precheck_file_type();
      }
    }
    if (result == PGMIO_SRAM_SUCCESS) result = precheck_hex_files();
  }
  return result;
}

// Every Intel HEX file of the conversion must land in the output: an area
// the output cannot hold is refused, and each file is read through once so
// that a file with bad records fails the check, not only the conversion.
PGMIO_SRAM_ERROR_CODE PGMIO_CCF::precheck_hex_files() {
  struct AREA {
    const HEX_FILE_LIST& files;
    const char* name;
    bool held;
  };
  const bool image = m_options->create_pof_file() || m_options->create_pfl_file();
  const PGM_DEVICE* cfg = image ? PGM_DEVICE_INDEX::lookup_device(m_device) : nullptr;
  const uint32_t cfg_family = user_family(cfg);
  // The mappings place the main-block and top-boot data of serial, flash and
  // Linden devices, and bottom-boot data only below a Linden device's option
  // bits; the older devices take no user data.
  const bool main_held = cfg_family == kFamilySerialCfg || cfg_family == kFamilyCfi || cfg_family == kFamilyLinden;
  const AREA areas[] = {
      {m_bottom_boot, "Bottom Boot", cfg_family == kFamilyLinden},
      {m_main_block, "Main Block", main_held},
      {m_top_boot, "Top Boot", main_held},
  };
  for (const AREA& area : areas) {
    if (area.files.empty() || area.held) continue;
    const std::string file = area.files.front().get_path().get_full_path();
    if (!image) {
      pgmio_report(OPGMIO_HEX_FILE_NOT_FOR_FILE_TYPE(m_output.get_dot_extension_lower(), file));
    } else {
      pgmio_report(OPGMIO_HEX_AREA_NOT_ON_DEVICE(cfg ? cfg->get_name() : m_device, area.name, file));
    }
    return PGMIO_SRAM_FILE_ERROR;
  }
  for (const AREA& area : areas) {
    for (const HEX_FILE& f : area.files) {
      PGMIO_HEX_READER reader;
      if (!reader.read(f.get_path(), false)) return PGMIO_SRAM_FILE_ERROR;
    }
  }
  return PGMIO_SRAM_SUCCESS;
}

PGMIO_SRAM_ERROR_CODE PGMIO_CCF::precheck_pld_mode() {
  const uint32_t mode = m_options->get_mode();
  const bool appended = is_apnd_remote_update() || is_apnd_local_update();
  const bool only_sof = m_options->create_hexpof_file() || m_options->create_cds_bin_file() || appended;
  for (uint32_t page = 0; page < m_n_pages; ++page) {
    for (uint32_t line = 0; line < m_width; ++line) {
      const PGM_ELEMENT_CHAIN* chain = get_device_chain(line, page);
      if (chain == nullptr) continue;
      for (const PGM_CHAIN_ELEMENT_PTR& e : *chain) {
        if (!compiler_flow() && only_sof && !ext_is(e->get_path(), FIO_EXT_SOF) &&
            !ext_is(e->get_path(), FIO_EXT_POF)) {
          pgmio_report(OPGMIO_ONLY_SOF_FILE(e->get_path().get_file_name()));
          return PGMIO_SRAM_MODE_ERROR;
        }
        // The old file of an appended update is the configuration device's
        // own image, not a design that the configuration device configures.
        const bool old_file = appended && page == 0 && line == 0 && e.get() == chain->front().get();
        // A configuration device's own image (the input of a HEX or raw
        // programming data output) is not configured in any mode.
        const bool cfg_image = user_family_in(e->get_device(), {7, 12, 13, 23, 34});
        const PGMIO_PCF_FILE_INFO* rec = pcf_record(e->get_device());
        if (!old_file && !cfg_image &&
            (rec == nullptr || mode >= 8 || (rec->get_prog_mode_mask() & (1u << mode)) == 0)) {
          pgmio_report(OPGMIO_DEVICE_DOES_NOT_SUPPORT_MODE(device_name(e.get())));
          return PGMIO_SRAM_MODE_ERROR;
        }
        if (e->encrypt_bitstream()) {
          const PGMIO_SRAM_ERROR_CODE keys = check_element_key(*e, get_aes_support_level());
          if (keys != PGMIO_SRAM_SUCCESS) return keys;
        }
      }
    }
  }
  return PGMIO_SRAM_SUCCESS;
}

PGMIO_SRAM_ERROR_CODE PGMIO_CCF::check_element_key(PGM_CHAIN_ELEMENT& e, CFGCIPHER_TYPE_SUPPORTED key_mode) {
  if (!e.encrypt_bitstream()) return PGMIO_SRAM_SUCCESS;
  e.initialize_aes_counter();
  // Only which key is missing is reported, never a key's value.
  uint8_t* key0 = e.get_key(0);
  if (key0 == nullptr) {
    pgmio_report(EPGMIO_ENCRYPTION_KEY_MISSING(e.get_path().get_file_name(), 0, device_name(&e)));
    return PGMIO_SRAM_MODE_ERROR;
  }
  if (key_mode != CFGCIPHER_TYPE_AES128) {
    const uint8_t* key1 = e.get_key(1);
    if (key1 == nullptr) {
      pgmio_report(EPGMIO_ENCRYPTION_KEY_MISSING(e.get_path().get_file_name(), 1, device_name(&e)));
      return PGMIO_SRAM_MODE_ERROR;
    }
    std::memcpy(key0 + 16, key1, 16);
  }
  return PGMIO_SRAM_SUCCESS;
}

PGMIO_SRAM_ERROR_CODE PGMIO_CCF::precheck_file_type() {
  PGMIO_SRAM_ERROR_CODE result = PGMIO_SRAM_SUCCESS;
  if (compiler_flow()) return result;
  const uint32_t mode = m_options->get_mode();
  if (m_options->create_ttf_file() || m_options->create_rbf_file() || m_options->create_hex_file()) {
    // These formats carry one page and exclude modes 1, 2 and 3. The page count is tested first,
    // so a set that breaks both rules returns the page count error.
    if (m_n_pages > 1) {
      pgmio_report(OPGMIO_INVALID_PAGE_NUMBER_FOR_FILE());
      result = PGMIO_SRAM_PAGE_COUNT_ERROR;
    } else if (mode == 1 || mode == 2 || mode == 3) {
      pgmio_report(OPGMIO_INVALID_MODE_FOR_FILE(m_output.get_dot_extension_lower()));
      result = PGMIO_SRAM_MODE_ERROR;
    }
    if (result == PGMIO_SRAM_SUCCESS && get_n_sof_files(0, 0) == 0) {
      pgmio_report(OPGMIO_NO_SOF_FILE());
      result = PGMIO_SRAM_FILE_ERROR;
    }
    return result;
  }
  const bool hexpof = m_options->create_hexpof_file();
  const bool cds_bin = m_options->create_cds_bin_file();
  if (!hexpof && !cds_bin) return result;
  if (hexpof) set_linden_hex(true);
  if (get_n_sof_files(0, 0) != 1) return PGMIO_SRAM_FILE_ERROR;
  const PGM_CHAIN_ELEMENT* first = get_sof_file(0, 0, 0);
  // The input image must come from the family that matches the output: 34 for the HEX form, 7 for
  // raw programming data. A wrong family returns the same page count error as too many pages or
  // lines.
  const uint32_t wanted = hexpof ? kFamilyLinden : kFamilySerialCfg;
  if (m_n_pages > 1 || m_width > 1 || family(first->get_device()) != wanted) {
    if (hexpof) {
      pgmio_report(OPGMIO_INVALID_SETTING_FOR_HEXPOF_FILE());
    } else {
      pgmio_report(OPGMIO_INVALID_SETTING_FOR_CDSBIN_FILE());
    }
    result = PGMIO_SRAM_PAGE_COUNT_ERROR;
  }
  return result;
}

// Reports the mismatch and returns its code, so a caller can do both in one statement. Without a
// configuration device object the message falls back to the name in m_device.
PGMIO_SRAM_ERROR_CODE PGMIO_CCF::device_mismatch(const PGM_DEVICE* device, const PGM_DEVICE* cfg) const {
  const std::string name = device ? device->get_name() : std::string();
  const std::string cfg_name = cfg ? cfg->get_name() : m_device;
  if (compiler_flow()) {
    pgmio_report(EPGMIO_PGMIO_ASM_DEVICE_MISMATCH(name, cfg_name));
  } else {
    pgmio_report(OPGMIO_DEVICE_MISMATCH(name, cfg_name));
  }
  return PGMIO_SRAM_DEVICE_MISMATCH;
}

namespace {

enum class CFG_KIND { NONE, SERIAL, OLDER, CFI, LINDEN };

CFG_KIND cfg_kind(const PGM_DEVICE* cfg) {
  const uint32_t die = cfg ? static_cast<uint32_t>(cfg->get_die_type()) : 0;
  if (die >= 30 && die <= 34) return CFG_KIND::SERIAL;
  if (die >= 54 && die <= 56) return CFG_KIND::OLDER;
  if (die >= 101 && die <= 107) return CFG_KIND::CFI;
  if (die >= 169 && die <= 172) return CFG_KIND::LINDEN;
  return CFG_KIND::NONE;
}

}  // namespace

bool PGMIO_CCF::is_checked_cfg_device(const PGM_DEVICE* cfg) { return cfg_kind(cfg) != CFG_KIND::NONE; }

uint32_t PGMIO_CCF::cfg_device_modes(const PGM_DEVICE* cfg) {
  const PGMIO_PCF_FILE_INFO* rec = pcf_record(const_cast<PGM_DEVICE*>(cfg));
  const uint32_t mask = rec ? rec->get_prog_mode_mask() & 0xFFu : 0;
  return mask == 0x80 ? mask | 1u : mask;
}

bool PGMIO_CCF::cfg_device_takes(const PGM_DEVICE* cfg, const PGM_DEVICE* device) {
  const uint32_t die = cfg ? static_cast<uint32_t>(cfg->get_die_type()) : 0;
  switch (cfg_kind(cfg)) {
    case CFG_KIND::SERIAL:
      return user_family_in(device, {32, 6, 9});
    case CFG_KIND::OLDER:
      return family(device) != kFamilyMulgara || die == 54 || die == 55 || cfg_is_on("CDB_FOR_MULGARA", false);
    case CFG_KIND::CFI:
      return true;
    case CFG_KIND::LINDEN:
      return family(device) != kFamilyMulgara || cfg_is_on("ENH_CFG_FOR_MULGARA", false);
    case CFG_KIND::NONE:
      break;
  }
  return false;
}

bool PGMIO_CCF::cfg_device_takes_update(const PGM_DEVICE* cfg) { return family(cfg) == kFamilyLinden; }

PGMIO_SRAM_ERROR_CODE PGMIO_CCF::precheck_cfg_device() {
  const PGM_CHAIN_ELEMENT* first = get_sof_file(0, 0, 0);
  const uint32_t mode = m_options->get_mode();
  if (compiler_flow() && first != nullptr && user_family_in(first->get_device(), {32, 9}) && mode == 0) {
    const PGM_DEVICE* cfg = PGM_DEVICE_INDEX::lookup_device(m_device);
    if (cfg != nullptr && user_family(cfg) == kFamilySerialCfg) {
      m_device = "CDB";
      msg_local_vdebug("PGMIO", "Configuration EPROM is %s", m_device.c_str());
    }
  }
  std::string die_name;
  PGM_JTAG_INFO::pgm_get_jtag_device(m_device, die_name);
  PGM_DEVICE* cfg = PGM_DEVICE_INDEX::lookup_device(die_name.empty() ? m_device : die_name);
  if (cfg == nullptr) cfg = PGM_DEVICE_INDEX::lookup_device(m_device);
  const PGMIO_PCF_FILE_INFO* rec = pcf_record(cfg);
  if (cfg == nullptr || rec == nullptr) {
    pgmio_report(EPGMIO_UNSUPPORTED_DEVICE(m_device));
    return PGMIO_SRAM_CFG_DEVICE_ERROR;
  }
  PGMIO_SRAM_ERROR_CODE result = PGMIO_SRAM_SUCCESS;
  if (is_apnd_remote_update() || is_apnd_local_update()) {
    if (get_n_sof_files(0, 0) == 0) {
      pgmio_report(OPGMIO_NO_OLD_POF_FILE());
      result = PGMIO_SRAM_NO_OLD_POF;
    } else if (m_n_pages > 2) {
      MSG_INTERNAL_ERROR::report("remote or local update cann't have more than two sof_data items", "PGMIO",
                                 __FILE__, __LINE__);
    }
  }
  const bool mode_ok = mode < 8 && (cfg_device_modes(cfg) & (1u << mode)) != 0;
  if (!mode_ok && result == PGMIO_SRAM_SUCCESS) {
    if (compiler_flow()) {
      pgmio_report(EPGMIO_INVALID_ASM_MODE_FOR_DEVICE(cfg->get_name()));
    } else {
      pgmio_report(OPGMIO_INVALID_MODE_FOR_DEVICE(cfg->get_name()));
    }
    result = PGMIO_SRAM_MODE_ERROR;
  }
  if (result != PGMIO_SRAM_SUCCESS) return result;
  switch (cfg_kind(cfg)) {
    case CFG_KIND::SERIAL:
      return precheck_asc_device(cfg);
    case CFG_KIND::OLDER:
      return precheck_cdb_device(cfg);
    case CFG_KIND::CFI:
      return precheck_cfi_device(cfg);
    case CFG_KIND::LINDEN:
      return precheck_linden_device(cfg);
    case CFG_KIND::NONE:
      break;
  }
  return PGMIO_SRAM_CFG_DEVICE_ERROR;
}

PGMIO_SRAM_ERROR_CODE PGMIO_CCF::precheck_cdb_device(const PGM_DEVICE* cfg) {
  if (m_n_pages > 1 && !compiler_flow()) {
    pgmio_report(OPGMIO_INVALID_PAGE_NUMBER_FOR_DEVICE(cfg->get_name()));
    return PGMIO_SRAM_PAGE_COUNT_ERROR;
  }
  if (is_apnd_remote_update() || is_apnd_local_update()) {
    pgmio_report(OPGMIO_INVALID_CFG_DEVICE_FOR_RMT_UPD(cfg->get_name()));
    return PGMIO_SRAM_CFG_DEVICE_ERROR;
  }
  const bool skip_elements = cfg_is_on("CDB_FOR_MULGARA", false);
  for (uint32_t page = 0; page < m_n_pages; ++page) {
    for (uint32_t line = 0; line < m_width; ++line) {
      const PGM_ELEMENT_CHAIN* chain = get_device_chain(line, page);
      if (chain == nullptr || chain->empty()) {
        pgmio_report(OPGMIO_NO_SOF_FILE());
        return PGMIO_SRAM_FILE_ERROR;
      }
      if (skip_elements) continue;
      for (const PGM_CHAIN_ELEMENT_PTR& e : *chain) {
        const PGM_DEVICE* d = e->get_device();
        if (!cfg_device_takes(cfg, d)) return device_mismatch(d, cfg);
        if (user_family_in(d, {36, 8, 6, 9, 32})) m_options->allow_partial_frame(true);
        const PGMIO_BITFIELD* b = e->get_bitfield();
        if (!compiler_flow() && b != nullptr && (b->is_remote_update() || b->is_local_update())) {
          pgmio_report(WPGMIO_CFG_DEV_DO_NOT_SUPPORT_UPDATE(cfg->get_name()));
        }
      }
    }
  }
  return PGMIO_SRAM_SUCCESS;
}

PGMIO_SRAM_ERROR_CODE PGMIO_CCF::precheck_linden_device(const PGM_DEVICE* cfg) {
  if (!check_file_options(cfg)) return PGMIO_SRAM_CFG_DEVICE_ERROR;
  PGM_DEVICE* cfg_device = const_cast<PGM_DEVICE*>(cfg);
  const PGMIO_PCF_FILE_INFO* rec = pcf_record(cfg_device);
  const uint32_t top = rec ? rec->get_linden_constants(0xFFFF)->m_top_address : 0;
  PGMIO_SRAM_ERROR_CODE result = PGMIO_SRAM_SUCCESS;
  uint8_t used_flags = 0;
  uint8_t local_mask = 0;
  bool remote_file = false;
  for (uint32_t page = 0; page < m_n_pages && result == PGMIO_SRAM_SUCCESS; ++page) {
    CCF_PAGE* p = page_at(page);
    const bool has_start = p->m_addr_mode != PGMIO_PAGE_SEQUENTIAL;
    const bool has_end = p->m_addr_mode == PGMIO_PAGE_START_END;
    if ((has_start && p->m_start_address > top) || (has_end && p->m_end_address > top)) {
      pgmio_report(OPGMIO_BAD_ADDR_SPECIFIED());
      result = PGMIO_SRAM_PAGE_ERROR;
      break;
    }
    if (has_start && (rec == nullptr || !rec->check_for_flash_boundry(kFamilyLinden, p->m_start_address / 2))) {
      pgmio_report(OPGMIO_INVALID_START_ADDR(static_cast<int32_t>(p->m_start_address)));
      result = PGMIO_SRAM_PAGE_ERROR;
      break;
    }
    if ((used_flags & p->m_page_flags) != 0) {
      if (!is_apnd_remote_update()) {
        pgmio_report(OPGMIO_INVALID_PAGES());
        result = PGMIO_SRAM_PAGE_ERROR;
        break;
      }
      // An appended remote update reads its page byte from the old file.
      const PGM_CHAIN_ELEMENT* old = get_sof_file(0, 0, 0);
      uint8_t page_byte = static_cast<uint8_t>(~(p->m_page_flags - 1));
      if (old != nullptr) {
        get_ru_info(old->get_bitfield(), cfg, m_options, page_byte, true, nullptr);
      }
    }
    used_flags = static_cast<uint8_t>(used_flags | p->m_page_flags);
    bool any_file = false;
    for (uint32_t line = 0; line < m_width && result == PGMIO_SRAM_SUCCESS; ++line) {
      const PGM_ELEMENT_CHAIN* chain = p->get_chain(line);
      if (chain == nullptr || chain->empty()) continue;
      any_file = true;
      if (user_family_in((*chain)[0]->get_device(), {36, 6, 8})) {
        p->m_padding_mask = static_cast<uint8_t>(p->m_padding_mask | (1u << line));
      }
      for (const PGM_CHAIN_ELEMENT_PTR& e : *chain) {
        const PGM_DEVICE* d = e->get_device();
        if (!cfg_device_takes(cfg, d)) {
          result = device_mismatch(d, cfg);
          break;
        }
        const PGMIO_BITFIELD* b = e->get_bitfield();
        if (m_options->get_mode() == PGMIO_FAST_PARALLEL && user_family(d) == 6 &&
            ((b != nullptr && b->is_on_chip_cmp()) || e->encrypt_bitstream())) {
          pgmio_report(OPGMIO_PGMIO_CMP_ENC_NOT_ALLOWED_IN_FPP());
          result = PGMIO_SRAM_MODE_ERROR;
          break;
        }
        if (b == nullptr) continue;
        if (!compiler_flow() && page + 1 == m_n_pages && !remote_file && b->is_remote_update()) {
          remote_file = true;
        }
        if (b->is_local_update()) {
          if (p->m_page_flags == 3) {
            pgmio_report(OPGMIO_LOCAL_UPDATE_PAGE_SETTINGS());
            result = PGMIO_SRAM_PAGE_ERROR;
            break;
          }
          local_mask = static_cast<uint8_t>(local_mask | used_flags);
        }
      }
    }
    if (result == PGMIO_SRAM_SUCCESS && !any_file) {
      pgmio_report(OPGMIO_NO_SOF_FILE());
      result = PGMIO_SRAM_FILE_ERROR;
    }
  }
  if (!compiler_flow() && result == PGMIO_SRAM_SUCCESS) {
    if (remote_file && local_mask != 0) {
      pgmio_report(OPGMIO_BOTH_REMOTE_LOCAL_FOUND());
      result = PGMIO_SRAM_FILE_ERROR;
    } else if (local_mask == 1 || local_mask == 3) {
      if (m_n_pages != 2 && !(cfg_is_on("pgm_allow_page0_only_local_file", false) && m_n_pages == 1)) {
        pgmio_report(OPGMIO_LOCAL_UPDATE_SHOULD_HAVE_TWO_PAGES());
        result = PGMIO_SRAM_PAGE_ERROR;
      }
    } else if (local_mask != 0) {
      pgmio_report(OPGMIO_LOCAL_UPDATE_PAGE_SETTINGS());
      result = PGMIO_SRAM_PAGE_ERROR;
    }
    if (result == PGMIO_SRAM_SUCCESS) {
      if (remote_file && !is_apnd_remote_update()) set_base_remote_update(true);
      if (!is_apnd_local_update()) {
        if (local_mask == 1) set_base_local_update(true);
        if (local_mask == 3) set_complete_local_update(true);
      }
    }
    if (result == PGMIO_SRAM_SUCCESS) {
      if (is_apnd_remote_update() && !remote_file) {
        pgmio_report(OPGMIO_MISSING_REMOTE_UPDATE_FILE("remote"));
        result = PGMIO_SRAM_FILE_ERROR;
      } else if (!is_apnd_remote_update() && is_apnd_local_update() && local_mask != 3) {
        pgmio_report(OPGMIO_MISSING_REMOTE_UPDATE_FILE("local"));
        result = PGMIO_SRAM_FILE_ERROR;
      }
    }
  }
  if ((!m_main_block.empty() || !m_top_boot.empty()) && get_update_flags() != 0) {
    pgmio_report(OPGMIO_HEX_DATA_IN_MAIN_BLOCK());
    if (result == PGMIO_SRAM_SUCCESS) result = PGMIO_SRAM_FILE_ERROR;
  }
  return result;
}

// Requires a device with a control record, which precheck_cfg_device has already established; the
// boundary test below uses the record without testing it.
PGMIO_SRAM_ERROR_CODE PGMIO_CCF::precheck_cfi_device(const PGM_DEVICE* cfg) {
  m_options->set_use_eprom_auto_usercode(false);
  const PGMIO_PCF_FILE_INFO* rec = pcf_record(const_cast<PGM_DEVICE*>(cfg));
  const uint32_t n_bytes = rec ? rec->get_device_bit_count() / 8 : 0;
  const uint32_t last_byte = n_bytes ? n_bytes - 1 : 0;
  uint8_t used_flags = 0;
  for (uint32_t page = 0; page < m_n_pages; ++page) {
    const CCF_PAGE* p = page_at(page);
    // Two pages may share a page number only in an appended update, remote or local.
    if ((used_flags & p->m_page_flags) != 0 && !is_apnd_remote_update() && !is_apnd_local_update()) {
      pgmio_report(OPGMIO_INVALID_PAGES());
      return PGMIO_SRAM_PAGE_ERROR;
    }
    used_flags = static_cast<uint8_t>(used_flags | p->m_page_flags);
    // Outside the compiler flow every data line needs a file, so one empty line fails the whole
    // conversion.
    for (uint32_t line = 0; line < m_width && !compiler_flow(); ++line) {
      const PGM_ELEMENT_CHAIN* chain = p->get_chain(line);
      if (chain == nullptr || chain->empty()) {
        pgmio_report(OPGMIO_NO_SOF_FILE());
        return PGMIO_SRAM_FILE_ERROR;
      }
    }
    const bool has_start = p->m_addr_mode != PGMIO_PAGE_SEQUENTIAL;
    const bool has_end = p->m_addr_mode == PGMIO_PAGE_START_END;
    if ((has_start && p->m_start_address > last_byte) || (has_end && p->m_end_address > last_byte)) {
      pgmio_report(OPGMIO_BAD_ADDR_SPECIFIED());
      return PGMIO_SRAM_PAGE_ERROR;
    }
    if (has_start && !rec->check_for_flash_boundry(kFamilyCfi, p->m_start_address)) {
      pgmio_report(OPGMIO_INVALID_START_ADDR(static_cast<int32_t>(p->m_start_address)));
      return PGMIO_SRAM_PAGE_ERROR;
    }
  }
  // This runs after the address tests on purpose: the old places replace whatever start, end and
  // address mode the pages had. Take_old_place makes its own range test, and pages beyond the old
  // file's count keep their settings.
  if (is_apnd_remote_update()) {
    // Each page keeps the place of the old file's page of the same index.
    const PGMIO_FLASH_MAPPING* old_map = old_file_mapping(get_sof_file(0, 0, 0));
    if (old_map == nullptr) return PGMIO_SRAM_NO_OLD_POF;
    const size_t n_old = old_map->get_n_pages(PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK);
    for (uint32_t page = 0; page < m_n_pages && page < n_old; ++page) {
      if (!take_old_place(*page_at(page), *old_map->get_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK, page),
                          n_bytes)) {
        pgmio_report(OPGMIO_BAD_ADDR_SPECIFIED());
        return PGMIO_SRAM_PAGE_ERROR;
      }
    }
  }
  // An address of 0 is not tested. Otherwise it must lie below the last byte: a device of 0x800000
  // bytes accepts 0x7FFFFE but not 0x7FFFFF.
  if (m_option_start_address != 0 && m_option_start_address >= last_byte) {
    pgmio_report(OPGMIO_ILLEGAL_OPTION_ADDRESS());
    return PGMIO_SRAM_PAGE_ERROR;
  }
  return PGMIO_SRAM_SUCCESS;
}

PGMIO_SRAM_ERROR_CODE PGMIO_CCF::precheck_asc_device(const PGM_DEVICE* cfg) {
  m_options->set_use_eprom_auto_usercode(false);
  for (uint32_t page = is_apnd_remote_update() ? 1 : 0; page < m_n_pages; ++page) {
    for (uint32_t line = 0; line < m_width; ++line) {
      const PGM_ELEMENT_CHAIN* chain = get_device_chain(line, page);
      if (chain == nullptr || chain->empty()) {
        if (compiler_flow()) continue;
        pgmio_report(OPGMIO_NO_SOF_FILE());
        return PGMIO_SRAM_FILE_ERROR;
      }
      const PGM_DEVICE* first = (*chain)[0]->get_device();
      if (line == 0 && m_n_pages > 1 && user_family(first) != 6) {
        pgmio_report(OPGMIO_INVALID_PAGE_NUMBER_FOR_DEVICE(cfg->get_name()));
        return PGMIO_SRAM_DEVICE_MISMATCH;
      }
      if (!cfg_device_takes(cfg, first)) return device_mismatch(first, cfg);
      if (compiler_flow()) continue;
      for (const PGM_CHAIN_ELEMENT_PTR& e : *chain) {
        const PGMIO_BITFIELD* b = e->get_bitfield();
        if (b != nullptr && (b->is_remote_update() || b->is_local_update())) {
          pgmio_report(WPGMIO_CFG_DEV_DO_NOT_SUPPORT_UPDATE(cfg->get_name()));
        }
      }
    }
  }
  if (m_options->create_pfl_file()) {
    const PGM_DEVICE* hlpr = m_hlpr_device.empty() ? nullptr : PGM_DEVICE_INDEX::lookup_device(m_hlpr_device);
    if (hlpr == nullptr) {
      pgmio_report(OPGMIO_SFL_HLPR_DEVICE_MISSING());
      return PGMIO_SRAM_HLPR_ERROR;
    }
    if (!user_family_in(hlpr, {32, 6, 9})) {
      pgmio_report(OPGMIO_ILLEGAL_HLPR_DEVICE(hlpr->get_name()));
      return PGMIO_SRAM_HLPR_ERROR;
    }
  }
  if (is_apnd_remote_update()) {
    if (m_n_pages != 2) MSG_INTERNAL_ERROR::report("m_n_pages == 2", "PGMIO", __FILE__, __LINE__);
    const PGMIO_FLASH_MAPPING* old_map = old_file_mapping(get_sof_file(0, 0, 0));
    if (old_map == nullptr) return PGMIO_SRAM_NO_OLD_POF;
    // The old pages that the new page does not replace keep their places.
    const PGMIO_PCF_FILE_INFO* rec = pcf_record(const_cast<PGM_DEVICE*>(cfg));
    const uint64_t n_bytes = rec ? rec->get_device_bit_count() / 8 : 0;
    const uint8_t new_flags = get_page_flags(1);
    const size_t n_old = old_map->get_n_pages(PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK);
    for (uint32_t i = 0; i < n_old && i < m_n_pages; ++i) {
      if ((new_flags >> i) & 1u) continue;
      if (!take_old_place(*page_at(i), *old_map->get_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK, i), n_bytes)) {
        pgmio_report(OPGMIO_BAD_ADDR_SPECIFIED());
        return PGMIO_SRAM_PAGE_ERROR;
      }
    }
  }
  return PGMIO_SRAM_SUCCESS;
}

// Returns false only for clock settings that a device of family 34 cannot use. For other devices,
// including a null one, update flags draw a warning and the result is true.
bool PGMIO_CCF::check_file_options(const PGM_DEVICE* device) {
  if (family(device) == kFamilyLinden) {
    static constexpr double kDivisors[] = {1, 1.5, 2, 2.5, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const double divisor = m_options->get_clock_divisor();
    bool ok = false;
    // An exact comparison works here because whole and half numbers are represented exactly in a
    // double. The half steps end at 2.5, so 3.5 is refused.
    for (double d : kDivisors) ok = ok || d == divisor;
    if (ok) {
      // The clock source decides the rule: the internal clock must be one of four fixed
      // frequencies, while an external one is tested from its text against 133.0. Neither is
      // looked at when the divisor has already failed.
      if (!m_options->get_option_value(PCF_OPT_EXTERNAL_CLOCK).is_set()) {
        const double f = m_options->get_clock_frequency();
        ok = f == 12.0 || f == 50.0 || f == 66.7 || f == 88.0;
      } else {
        ok = PGMIO_FREQUENCY(m_options->get_clock_freq_string()).check_valid_freq(133.0);
      }
    }
    if (!ok) {
      pgmio_report(WPGMIO_ILLEGAL_FREQ_SETTINGS());
      return false;
    }
    return true;
  }
  if (get_update_flags() != 0) {
    pgmio_report(WPGMIO_CFG_DEV_DO_NOT_SUPPORT_UPDATE(device ? device->get_name() : m_device));
  }
  return true;
}
