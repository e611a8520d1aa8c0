// Filling a conversion set from a conversion request: the configuration
// device and mode, the designs by page and data line, the page settings,
// user data, file options, updates, compression and the key.
#include "confkit/conversion/pgmio_convert.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "confkit/conversion/pgmio_cfi_mapping.h"
#include "confkit/conversion/pgmio_design_chain.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/objfiles/pgmio_device_file_reader.h"
#include "confkit/platform/bootpack.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"

namespace {

constexpr uint32_t kFamilySerialCfg = 7;
constexpr uint32_t kFamilyCfi = 23;
constexpr uint32_t kFamilyLinden = 34;

// The file options a setup file carries, by the class of configuration
// device whose Programmer Object File takes them.
enum OPTION_VALUE { FLAG, HEX_NUMBER, TEXT, NUMBER };
struct FILE_OPTION {
  const char* name;
  OPTION_VALUE value;
  bool linden, cfi, cd_low_voltage, cdb;  // dies 54/55 and 56 of the older devices
};
constexpr FILE_OPTION kFileOptions[] = {
    {"jtag_user_code", HEX_NUMBER, true, false, false, true},
    {"auto_inc", FLAG, false, false, false, true},
    {"disable_pullups", FLAG, true, false, false, true},
    {"auto_usercode", FLAG, true, false, false, true},
    {"low_voltage", FLAG, false, false, true, false},
    {"compression", FLAG, true, false, false, false},
    {"use_internal_clock", FLAG, true, false, false, false},
    {"clock_frequency", TEXT, true, false, false, false},
    {"clock_divisor", NUMBER, true, false, false, false},
    {"option_start_address", HEX_NUMBER, false, true, false, false},
};

const FILE_OPTION* find_file_option(const std::string& name) {
  for (const FILE_OPTION& o : kFileOptions) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

// A number of an option's value: "0x" and hexadecimal digits, else decimal
// digits, with no sign or space before it, up to 32 bits.
bool parse_option_number(const std::string& text, uint32_t& value) {
  if (text.empty() || text.front() == '+' || text.front() == '-' || text.front() == ' ') return false;
  long long n = 0;
  if (!gen_parse_integer(text, n) || n < 0 || n > 0xFFFFFFFFLL) return false;
  value = static_cast<uint32_t>(n);
  return true;
}

bool value_is_valid(const FILE_OPTION& o, const std::string& value) {
  uint32_t hex = 0;
  switch (o.value) {
    case FLAG:
      return value == "0" || value == "1";
    case HEX_NUMBER:
      return parse_option_number(value, hex);
    case TEXT:
      return !value.empty() && value.size() < 64;
    case NUMBER: {
      const double d = gen_local_atof(value);
      return d > 0 && d < 1000;
    }
  }
  return false;
}

}  // namespace

bool PGMIO_CONVERT_REQUEST::needs_conversion_set() const {
  bool pages_set = false;
  for (const PGMIO_CONVERT_PAGE_SETTINGS& p : pages) pages_set = pages_set || p.any();
  const bool placed = std::any_of(designs.begin(), designs.end(),
                                  [](const PGMIO_CONVERT_DESIGN& d) { return d.page != 0 || d.line != 0; });
  return placed || pages_set || !device.empty() || !hex_files.empty() || !flash_loader.empty() ||
         !file_options.empty() || map || !map_svg.empty() || update != NO_UPDATE || !diff.empty() ||
         !setup.empty() || !save_setup.empty() || check_only;
}

bool pgmio_parse_convert_mode(const std::string& text, PGMIO_PASSIVE_PROGRAMMING_MODE& mode) {
  long long n = -1;
  if (text == "ps") {
    n = PGMIO_PASSIVE_SERIAL;
  } else if (text == "fpp") {
    n = PGMIO_FAST_PARALLEL;
  } else if (text == "as") {
    n = PGMIO_ACTIVE_SERIAL;
  } else if (!gen_parse_integer(text, n)) {
    return false;
  }
  if (n < 0 || n > 7) return false;
  mode = static_cast<PGMIO_PASSIVE_PROGRAMMING_MODE>(n);
  return true;
}

std::string pgmio_convert_option_names() {
  std::string names;
  for (const FILE_OPTION& o : kFileOptions) names += std::string(names.empty() ? "" : ", ") + o.name;
  return names;
}

bool pgmio_check_convert_option(const std::string& name, const std::string& value, std::string& problem) {
  const FILE_OPTION* o = find_file_option(name);
  if (o == nullptr) {
    problem = "not an option (" + pgmio_convert_option_names() + "): " + gen_escape_text(name);
    return false;
  }
  if (!value_is_valid(*o, value)) {
    problem = "not a value of option " + std::string(o->name) + ": " + gen_escape_text(value);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Filling the conversion set

namespace {

const PGMIO_PCF_FILE_INFO* first_record(PGM_DEVICE* d) {
  if (d == nullptr || d->get_pcf().empty() || d->get_pcf() == "none" || d->get_pcf_info() == nullptr) return nullptr;
  return d->get_pcf_info()->get_first(d->get_pcf());
}

uint32_t family_of(const PGM_DEVICE* d) { return d ? static_cast<uint32_t>(d->get_family_type()) : 0; }
uint32_t die_of(const PGM_DEVICE* d) { return d ? static_cast<uint32_t>(d->get_die_type()) : 0; }

// The device a design file is for; null (with a message) when it holds none.
PGM_DEVICE* device_of_file(const std::string& path, PGMIO_CONVERT_SINK& sink) {
  int32_t time = 0;
  std::unique_ptr<PGMIO_BITFIELD> bitfield;
  std::unique_ptr<MIMG_BASE> image;
  PGM_DEVICE* device = nullptr;
  if (!PGMIO_DEVICE_FILE_READER::read_file(path, time, bitfield, device, "", nullptr, &image) || device == nullptr) {
    sink.error(gen_format("cannot read a design from '%s'", gen_escape_text(path).c_str()));
    return nullptr;
  }
  return device;
}

// The configuration device of a conversion whose request names none:
// the old file's device for an update (the old file is a Programmer Object
// File of it), else the default configuration device of the first design.
bool default_cfg_device(const PGMIO_CONVERT_REQUEST& req, std::string& name, PGMIO_CONVERT_SINK& sink) {
  const std::string& first = req.update != PGMIO_CONVERT_REQUEST::NO_UPDATE ? req.old_file : req.designs.front().path;
  PGM_DEVICE* device = device_of_file(first, sink);
  if (device == nullptr) return false;
  if (req.update != PGMIO_CONVERT_REQUEST::NO_UPDATE) {
    name = device->get_name();
    return true;
  }
  const PGMIO_PCF_FILE_INFO* record = first_record(device);
  // Without a mode the device's stored default is taken (the one it keeps
  // for active serial configuration); the mode then follows the device.
  const uint32_t mode = req.mode ? static_cast<uint32_t>(*req.mode) : static_cast<uint32_t>(PGMIO_ACTIVE_SERIAL);
  if (record != nullptr) record->get_default_cfg_dev(static_cast<uint32_t>(device->get_user_family_type()), mode, name);
  // A configuration device's own Programmer Object File (to be written as
  // HEX or raw programming data) is for that device.
  const uint32_t uf = static_cast<uint32_t>(device->get_user_family_type());
  if (name.empty() && (uf == 7 || uf == 12 || uf == 13 || uf == kFamilyCfi || uf == kFamilyLinden)) {
    name = device->get_name();
  }
  if (name.empty()) {
    sink.error(
        gen_format("%s has no default configuration device; name one with --device", device->get_name().c_str()));
    return false;
  }
  return true;
}

// A known device's own spelling of its name; an unknown name as given (the
// conversion's check reports it).
std::string device_name(const std::string& name) {
  const PGM_DEVICE* d = PGM_DEVICE_INDEX::lookup_device(name);
  return d != nullptr ? d->get_name() : name;
}

void clear_pages(PGMIO_CCF& ccf) {
  for (uint32_t p = 0; p < ccf.get_n_pages(); ++p) {
    for (uint32_t l = 0; l < ccf.get_width(); ++l) {
      while (ccf.get_n_sof_files(l, p) > 0) ccf.del_sof_file(0, l, p);
    }
    ccf.set_addr_scheme(PGMIO_PAGE_SEQUENTIAL, p);
    ccf.set_start_address(0, p);
    ccf.set_end_address(0, p);
    ccf.set_page_user_name("", p);
    for (uint32_t bit = 0; bit < 8; ++bit) ccf.clr_page_number(bit, p);
  }
}

// The page name a setup file's reader gives a page that has page-number
// flags and no name: "Page" and "_<n>" for every flag set.
std::string flags_page_name(uint8_t flags) {
  std::string name = "Page";
  for (uint32_t bit = 0; bit < 8; ++bit) {
    if ((flags & (1u << bit)) != 0) name += "_" + std::to_string(bit);
  }
  return name;
}

bool apply_page_settings(const PGMIO_CONVERT_REQUEST& req, PGMIO_CCF& ccf, const PGM_DEVICE* cfg,
                         PGMIO_CONVERT_SINK& sink) {
  for (uint32_t p = 0; p < PGMIO_CCF::MAX_PAGES; ++p) {
    const PGMIO_CONVERT_PAGE_SETTINGS& s = req.pages[p];
    if (!s.any()) continue;
    if (p >= ccf.get_n_pages()) {
      sink.error(gen_format("page %u has no designs (the conversion has %u page(s))", p, ccf.get_n_pages()));
      return false;
    }
    if (s.start) {
      const PGMIO_PAGE_ADDRESS_MODE mode = s.end ? PGMIO_PAGE_START_END : PGMIO_PAGE_START;
      ccf.set_addr_scheme(mode, p);
      if (ccf.get_addr_scheme(p) != mode) {
        sink.error(gen_format(
            "page 0 of %s begins where the device's layout puts it; only a CFI flash takes an address for page 0",
            cfg ? cfg->get_name().c_str() : "this configuration device"));
        return false;
      }
      ccf.set_start_address(*s.start, p);
      ccf.set_end_address(s.end ? *s.end : 0, p);
    }
    if (s.flags) {
      for (uint32_t bit = 0; bit < 8; ++bit) {
        if ((*s.flags & (1u << bit)) != 0) {
          ccf.set_page_number(bit, p);
        } else {
          ccf.clr_page_number(bit, p);
        }
      }
    }
    if (s.name) ccf.set_page_user_name(*s.name, p);
  }
  return true;
}

bool apply_file_option(const std::string& name, const std::string& value, PGMIO_CCF& ccf, const PGM_DEVICE* cfg,
                       PGMIO_CONVERT_SINK& sink) {
  const FILE_OPTION* o = find_file_option(name);
  const uint32_t family = family_of(cfg), die = die_of(cfg);
  const bool applies = o != nullptr && ((o->linden && family == kFamilyLinden) || (o->cfi && family == kFamilyCfi) ||
                                        (o->cd_low_voltage && (die == 54 || die == 55)) || (o->cdb && die == 56));
  if (!applies) {
    sink.error(gen_format("option %s does not apply to configuration device %s", name.c_str(),
                          cfg ? cfg->get_name().c_str() : ccf.get_device().c_str()));
    return false;
  }
  const bool on = value == "1";
  uint32_t hex = 0;
  if (name == "jtag_user_code") {
    parse_option_number(value, hex);
    ccf.set_user_code(hex);
  } else if (name == "auto_inc") {
    ccf.set_auto_inc_user_code(on);
  } else if (name == "disable_pullups") {
    ccf.set_prog_res(on);
  } else if (name == "auto_usercode") {
    ccf.use_chksum_as_usercode(on);
  } else if (name == "low_voltage") {
    ccf.set_low_voltage_eprom(on);
  } else if (name == "compression") {
    ccf.set_use_compression(on);
  } else if (name == "use_internal_clock") {
    ccf.set_ext_clk(!on);
  } else if (name == "clock_frequency") {
    // As a setup file gives it: a bare number is in MHz.
    const bool unit = value.find("Hz") != std::string::npos || value.find("HZ") != std::string::npos ||
                      value.find("hz") != std::string::npos;
    ccf.set_int_clk_freq(unit ? value : value + " MHz");
  } else if (name == "clock_divisor") {
    ccf.set_freq_div(gen_local_atof(value));
  } else if (name == "option_start_address") {
    parse_option_number(value, hex);
    ccf.set_option_start_address(hex);
  }
  return true;
}

// Values a fresh conversion starts from where the library's defaults do not
// suit a programming file: no JTAG user code (all ones) and the internal
// oscillator as configuration clock.
void set_fresh_defaults(PGMIO_CCF& ccf, const PGM_DEVICE* cfg) {
  if (family_of(cfg) == kFamilyLinden || die_of(cfg) == 56) ccf.set_user_code(0xFFFFFFFFu);
  if (family_of(cfg) == kFamilyLinden) ccf.set_ext_clk(false);
}

// Sets every file option a setup file carries for the device to the value
// the file would give it on reading, so that a conversion from a request
// and one from its setup file are the same.
void settle_setup_options(PGMIO_CCF& ccf, const PGM_DEVICE* cfg) {
  const uint32_t family = family_of(cfg), die = die_of(cfg);
  const PGMIO_FILE_OPTIONS* o = ccf.get_file_options();
  if (o == nullptr || !gen_iequal(ccf.get_output_file().get_dot_extension_lower(),
                                  FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_POF))) {
    return;
  }
  if (family == kFamilyLinden) {
    ccf.set_user_code(ccf.get_user_code());
    ccf.set_prog_res(ccf.get_prog_res());
    ccf.use_chksum_as_usercode(ccf.is_chksum_as_usercode());
    ccf.set_use_compression(ccf.get_use_compression());
    ccf.set_ext_clk(!o->get_option_value(PCF_OPT_INTERNAL_CLOCK).is_set());
    std::string freq = ccf.get_int_clk_freq();
    if (freq.find("Hz") == std::string::npos && freq.find("HZ") == std::string::npos &&
        freq.find("hz") == std::string::npos) {
      freq += " MHz";
    }
    ccf.set_int_clk_freq(freq);
    ccf.set_freq_div(ccf.get_freq_div());
  } else if (die == 54 || die == 55) {
    ccf.set_low_voltage_eprom(ccf.get_low_voltage_eprom());
  } else if (die == 56) {
    ccf.set_user_code(ccf.get_user_code());
    ccf.set_auto_inc_user_code(ccf.get_auto_inc_user_code());
    ccf.set_prog_res(ccf.get_prog_res());
    ccf.use_chksum_as_usercode(ccf.is_chksum_as_usercode());
  }
}

// A CFI flash whose conversion names neither the option area's address nor
// where a page starts would put page 0 and the option area both at 0: page 0
// then starts at the first flash sector after the option area, and the
// report says so. A place the user chose stays as it is.
void place_cfi_default(const PGMIO_CONVERT_REQUEST& req, PGMIO_CCF& ccf, const PGM_DEVICE* cfg,
                       PGMIO_CONVERT_SINK& sink) {
  if (family_of(cfg) != kFamilyCfi || ccf.get_n_pages() == 0 ||
      ccf.get_output_file().get_dot_extension_lower() != FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_POF)) {
    return;
  }
  if (std::any_of(req.file_options.begin(), req.file_options.end(),
                  [](const auto& o) { return o.first == "option_start_address"; })) {
    return;
  }
  for (uint32_t p = 0; p < ccf.get_n_pages(); ++p) {
    if (ccf.get_addr_scheme(p) != PGMIO_PAGE_SEQUENTIAL) return;
  }
  const uint32_t option_start = ccf.get_option_start_address();
  const uint32_t start = PGMIO_CFI_MAPPING::first_page_after_option_area(option_start, ccf.get_n_pages());
  if (start == 0) return;
  ccf.set_addr_scheme(PGMIO_PAGE_START, 0);
  ccf.set_start_address(start, 0);
  const std::string name = ccf.get_page_user_name(0).empty() ? "Page_0" : ccf.get_page_user_name(0);
  sink.info(
      gen_format("%s starts at 0x%08X, after the flash sector of the option area at 0x%08X (choose with --start ADDR "
                 "or --option option_start_address=ADDR)",
                 name.c_str(), start, option_start));
}

bool readable(const std::string& path, const char* what, PGMIO_CONVERT_SINK& sink) {
  FIO_OPEN_ERROR error;
  const int fd = fio_open_input_file(FIO_PATH(path), error);
  if (fd < 0) {
    sink.error(gen_format("cannot read %s '%s': %s", what, gen_escape_text(path).c_str(), error.reason.c_str()));
    return false;
  }
  close(fd);
  return true;
}

}  // namespace

void pgmio_apply_convert_defaults(PGMIO_CCF& ccf, const PGM_DEVICE* cfg) {
  set_fresh_defaults(ccf, cfg);
  settle_setup_options(ccf, cfg);
}

bool pgmio_fill_conversion_set(const PGMIO_CONVERT_REQUEST& req, PGMIO_CCF& ccf, const KEYMEM_SECTION* key,
                               size_t n_key_digits, PGMIO_CONVERT_SINK& sink) {
  const bool designs_given = !req.designs.empty() || req.update != PGMIO_CONVERT_REQUEST::NO_UPDATE;
  if (!req.output.empty()) ccf.set_output_file(FIO_PATH(req.output));
  for (const PGMIO_CONVERT_DESIGN& d : req.designs) {
    if (PGMIO_DEVICE_FILE_READER::is_stapl_file(d.path)) {
      sink.error(PGMIO_DEVICE_FILE_READER::stapl_is_not_a_design(d.path));
      return false;
    }
  }

  // The configuration device and the mode come first: the designs are read
  // for the mode, and the page settings depend on the device.
  std::string device = req.device;
  if (device.empty() && (req.setup.empty() || (designs_given && ccf.get_device().empty()))) {
    if (!default_cfg_device(req, device, sink)) return false;
  }
  if (!device.empty()) ccf.set_device(device_name(device));
  const PGM_DEVICE* cfg = PGM_DEVICE_INDEX::lookup_device(ccf.get_device());
  if (req.mode) {
    ccf.set_passive_prog_mode(*req.mode);
  } else if (req.setup.empty()) {
    ccf.set_passive_prog_mode(family_of(cfg) == kFamilySerialCfg ? PGMIO_ACTIVE_SERIAL : PGMIO_PASSIVE_SERIAL);
  }

  if (designs_given) {
    clear_pages(ccf);
    uint32_t n_pages = req.update != PGMIO_CONVERT_REQUEST::NO_UPDATE ? 1 : 0, width = 1;
    for (const PGMIO_CONVERT_DESIGN& d : req.designs) {
      n_pages = std::max(n_pages, d.page + 1);
      width = std::max(width, d.line + 1);
    }
    for (uint32_t p = 0; p < PGMIO_CCF::MAX_PAGES; ++p) {
      if (req.pages[p].any()) n_pages = std::max(n_pages, p + 1);
    }
    ccf.set_n_pages(std::max(n_pages, 1u));
    ccf.set_width(width);
    ccf.set_page(0);
    // Page n serves slot n of the configuration device unless told otherwise.
    for (uint32_t p = 0; p < ccf.get_n_pages(); ++p) ccf.set_page_number(p, p);
    const auto add = [&](const std::string& path, uint32_t line, uint32_t page) {
      if (ccf.add_sof_file(FIO_PATH(path), PGMIO_CCF::APPEND, line, page)) return true;
      sink.error(gen_format("cannot add the design '%s' to the conversion", gen_escape_text(path).c_str()));
      return false;
    };
    if (req.update != PGMIO_CONVERT_REQUEST::NO_UPDATE && !add(req.old_file, 0, 0)) return false;
    for (const PGMIO_CONVERT_DESIGN& d : req.designs) {
      if (!add(d.path, d.line, d.page)) return false;
    }
  }
  // Intel HEX output of a Linden device's Programmer Object File is the
  // image written as HEX.
  if (designs_given && gen_iequal(ccf.get_output_file().get_dot_extension_lower(),
                                  FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_HEX))) {
    const PGM_CHAIN_ELEMENT* first = ccf.get_sof_file(0, 0, 0);
    ccf.set_linden_hex(first != nullptr && family_of(first->get_device()) == kFamilyLinden);
  }
  if (!apply_page_settings(req, ccf, cfg, sink)) return false;
  // Pages of the request are named as a setup file's reader names them.
  for (uint32_t p = 0; designs_given && p < ccf.get_n_pages(); ++p) {
    if (ccf.get_page_user_name(p).empty() && ccf.get_page_flags(p) != 0) {
      ccf.set_page_user_name(flags_page_name(ccf.get_page_flags(p)), p);
    }
  }

  // HEX files given for an area replace the area's files.
  for (const PGMIO_CONVERT_HEX::AREA area :
       {PGMIO_CONVERT_HEX::BOTTOM_BOOT, PGMIO_CONVERT_HEX::MAIN_BLOCK, PGMIO_CONVERT_HEX::TOP_BOOT}) {
    if (std::none_of(req.hex_files.begin(), req.hex_files.end(),
                     [&](const PGMIO_CONVERT_HEX& h) { return h.area == area; })) {
      continue;
    }
    switch (area) {
      case PGMIO_CONVERT_HEX::BOTTOM_BOOT:
        while (ccf.get_n_bottom_boot_files() > 0) ccf.del_bottom_boot_file(0);
        break;
      case PGMIO_CONVERT_HEX::MAIN_BLOCK:
        while (ccf.get_n_main_block_files() > 0) ccf.del_main_block_file(0);
        break;
      case PGMIO_CONVERT_HEX::TOP_BOOT:
        while (ccf.get_n_top_boot_files() > 0) ccf.del_top_boot_file(0);
        break;
    }
    for (const PGMIO_CONVERT_HEX& h : req.hex_files) {
      if (h.area != area) continue;
      if (!readable(h.path, "the HEX file", sink)) return false;
      const HEX_FILE file(FIO_PATH(FIO_PATH(h.path).get_full_path()), h.absolute);
      const bool added = area == PGMIO_CONVERT_HEX::BOTTOM_BOOT  ? ccf.add_bottom_boot_file(file)
                         : area == PGMIO_CONVERT_HEX::MAIN_BLOCK ? ccf.add_main_block_file(file)
                                                           : ccf.add_top_boot_file(file);
      if (!added) return false;
    }
  }

  if (req.setup.empty()) set_fresh_defaults(ccf, cfg);
  if (!req.flash_loader.empty()) ccf.set_hlpr_device(device_name(req.flash_loader));
  for (const auto& [name, value] : req.file_options) {
    if (!apply_file_option(name, value, ccf, cfg, sink)) return false;
  }
  if (designs_given && req.setup.empty() && req.update == PGMIO_CONVERT_REQUEST::NO_UPDATE)
    place_cfi_default(req, ccf, cfg, sink);
  if (req.map) ccf.set_mem_map_file(true);
  if (req.update != PGMIO_CONVERT_REQUEST::NO_UPDATE) {
    ccf.set_apnd_remote_update(req.update == PGMIO_CONVERT_REQUEST::REMOTE);
    ccf.set_apnd_local_update(req.update == PGMIO_CONVERT_REQUEST::LOCAL);
  }
  if (!req.diff.empty()) ccf.set_diff_path(FIO_PATH(FIO_PATH(req.diff).get_full_path()));
  if (req.hex_start) ccf.set_hex_start_address(*req.hex_start);
  // Intel HEX addresses count up unless asked otherwise (or the setup says so).
  if (req.hex_count_down || req.setup.empty()) ccf.set_hex_address_count_down(req.hex_count_down);

  // Compression and the key go to every design that is built anew (not the
  // old file of an update).
  const bool update = ccf.is_apnd_remote_update() || ccf.is_apnd_local_update();
  for (uint32_t p = update ? 1 : 0; p < ccf.get_n_pages(); ++p) {
    for (uint32_t l = 0; l < ccf.get_width(); ++l) {
      for (uint32_t i = 0; i < ccf.get_n_sof_files(l, p); ++i) {
        PGM_CHAIN_ELEMENT& e = *ccf.get_sof_file(i, l, p);
        if (req.compress) {
          if (!e.bitstream_compression_allowed()) {
            pgmio_report(EPGMIO_COMPRESSION_NOT_SUPPORTED(e.get_device()->get_name()));
            return false;
          }
          ccf.set_compress_bitstream(true, l, p, i);
        }
        if (key != nullptr && n_key_digits != 0) {
          std::string error;
          if (!pgmio_set_element_key(e, *key, n_key_digits, error)) {
            if (!error.empty()) sink.error(error);
            return false;
          }
        }
      }
    }
  }
  settle_setup_options(ccf, cfg);
  if (PGMIO_FILE_OPTIONS* options = ccf.get_file_options()) options->set_configuration_eprom(ccf.get_device());
  return true;
}
