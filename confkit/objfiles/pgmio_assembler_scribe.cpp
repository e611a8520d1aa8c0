#include "confkit/objfiles/pgmio_assembler_scribe.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/conversion/pgmio_ccf.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_file_errors.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/core/pgmio_options.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/jtag/pgmio_command_line_interface.h"
#include "confkit/objfiles/pgmio_cfg_pof.h"
#include "confkit/objfiles/pgmio_device_file_reader.h"
#include "confkit/objfiles/pgmio_pof.h"
#include "confkit/objfiles/pgmio_raw_writers.h"
#include "confkit/platform/bootpack_config.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/tunables.h"

namespace {

void internal_error(const char* condition, int line) {
  MSG_INTERNAL_ERROR::report(condition, "PGMIO", __FILE__, line);
}

constexpr uint32_t bit(uint32_t code) { return 1u << code; }

constexpr uint32_t bits(std::initializer_list<uint32_t> codes) {
  uint32_t mask = 0;
  for (uint32_t c : codes) mask |= bit(c);
  return mask;
}

// The device whose die value 171 allows the HEX file of its configuration
// device's Programmer Object File among the Linden family.
constexpr uint32_t kHexpofDie = 171;

const PGMIO_PCF_FILE_INFO* first_record(PGM_DEVICE* device) {
  PGM_PCF_CONTAINER* container = device->get_pcf_info();
  if (container == nullptr) {
    internal_error("device->get_pcf_info() != NULL", __LINE__);
    return nullptr;
  }
  const PGMIO_PCF_FILE_INFO* record = container->get_first(device->get_pcf());
  if (record == nullptr) internal_error("tree_list != NULL", __LINE__);
  return record;
}

// Frees the elements of a chain read for the scripts.
struct SCRIPT_CHAIN {
  std::vector<PGM_CHAIN_ELEMENT*> elements;
  ~SCRIPT_CHAIN() {
    for (PGM_CHAIN_ELEMENT* e : elements) delete e;
  }
};

// The scripts in the order they are written: codes for the device and for
// the configuration device, extension, report text.
struct SCRIPT_TYPE {
  uint32_t device_code;
  uint32_t cfg_code;
  const char* extension;
  const char* kind;
  bool svf;
};

constexpr SCRIPT_TYPE kScripts[] = {
    {PGMIO_FT_JAM, PGMIO_FT_CFG_JAM, "jam", "JEDEC STAPL ASCII file", false},
    {PGMIO_FT_JBC, PGMIO_FT_CFG_JBC, "jbc", "STAPL Byte Code file", false},
    {PGMIO_FT_ISC, PGMIO_FT_CFG_ISC, "isc", "IEEE-1532 data file", false},
    {PGMIO_FT_SVF, PGMIO_FT_CFG_SVF, "svf", "SVF file", true},
};

// The SVF scripts are written at 10.0 MHz with 5.0 V programming voltage
// and without step comments.
constexpr const char* kSvfFrequency = "10.0 MHz";
constexpr const char* kSvfVoltage = "5.0v";

// The configuration eprom name in lower case.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// PGMIO_SUPPORTED_FILE

uint32_t PGMIO_SUPPORTED_FILE::allowed_mask(const PGM_DEVICE* device) {
  if (device == nullptr) return 0;
  const uint32_t family = static_cast<uint32_t>(device->get_user_family_type());
  if (family == 20) return bits({4, 5, 6, 13, 14});
  if (family == 7 || family == 12) return bits({14});
  if (family == 13) return bits({8, 9, 12, 14});
  if ((family >= 24 && family <= 28) || family == 33) return bits({1, 2, 3, 7, 15});
  if (family == 34) {
    uint32_t mask = bits({8, 9, 12, 14});
    if (static_cast<uint32_t>(device->get_die_type()) == kHexpofDie) mask |= bit(11);
    return mask;
  }
  return bits({1, 2, 4, 5, 6, 7, 13, 14});
}

uint32_t PGMIO_SUPPORTED_FILE::requested_mask(const PGMIO_FILE_OPTIONS* options) {
  if (options == nullptr) return 0;
  const std::pair<uint32_t, bool> flags[] = {
      {PGMIO_FT_JAM, options->create_jam_file()},         {PGMIO_FT_JBC, options->create_jbc_file()},
      {PGMIO_FT_ISC, options->create_isc_file()},         {PGMIO_FT_RBF, options->create_rbf_file()},
      {PGMIO_FT_TTF, options->create_ttf_file()},         {PGMIO_FT_HEXOUT, options->create_hex_file()},
      {PGMIO_FT_SVF, options->create_svf_file()},         {PGMIO_FT_CFG_JAM, options->create_cfg_jam_file()},
      {PGMIO_FT_CFG_JBC, options->create_cfg_jbc_file()}, {PGMIO_FT_CFG_ISC, options->create_cfg_isc_file()},
      {PGMIO_FT_HEXPOF, options->create_hexpof_file()},   {PGMIO_FT_CFG_SVF, options->create_cfg_svf_file()},
      {PGMIO_FT_SOF, options->create_sof_file()},         {PGMIO_FT_POF, options->create_pof_file()},
      {PGMIO_FT_PLD_POF, options->create_pld_pof_file()},
  };
  uint32_t mask = 0;
  for (const auto& [code, on] : flags) {
    if (on) mask |= bit(code);
  }
  return mask;
}

PGMIO_SUPPORTED_FILE::PGMIO_SUPPORTED_FILE(const PGM_DEVICE* device, const PGMIO_FILE_OPTIONS* options)
    : m_requested_mask(requested_mask(options)),
      m_supported_mask(m_requested_mask & allowed_mask(device)),
      m_device_name(device != nullptr ? device->get_name() : std::string()) {}

bool PGMIO_SUPPORTED_FILE::check(uint32_t code, const std::string& type_text) const {
  if (code >= 32) return false;
  if ((m_supported_mask & bit(code)) != 0) return true;
  if ((m_requested_mask & bit(code)) != 0) pgmio_report(WPGMIO_ILLEGAL_FILE_TYPE_REQUESTED(m_device_name, type_text));
  return false;
}

// ---------------------------------------------------------------------------
// PGMIO_ASSEMBLER_SCRIBE

FIO_PATH PGMIO_ASSEMBLER_SCRIBE::renamed(const FIO_PATH& path, const std::string& suffix, const std::string& ext) {
  const std::string bare = !ext.empty() && ext.front() == '.' ? ext.substr(1) : ext;
  const std::string name = path.get_base_name() + suffix + (bare.empty() ? "" : "." + bare);
  const std::string dir = path.get_directory();
  return dir.empty() ? FIO_PATH(name) : FIO_PATH::join(dir, name);
}

bool PGMIO_ASSEMBLER_SCRIBE::read_pof(const std::string& path, std::unique_ptr<PGMIO_BITFIELD>& bitfield,
                                      std::string& device_name) {
  int32_t status = 0;
  PGM_DEVICE* device = nullptr;
  std::unique_ptr<MIMG_BASE> image;
  const bool ok = PGMIO_DEVICE_FILE_READER::read_file(path, status, bitfield, device, "", &device_name, &image);
  image.reset();
  return ok;
}

bool PGMIO_ASSEMBLER_SCRIBE::continue_for_create_bitstream(PGMIO_FILE_OPTIONS* options,
                                                           const PGMIO_SUPPORTED_FILE& supported) {
  if (!supported.check(PGMIO_FT_POF, "pof")) options->set_create_pof_file(false);
  if (!supported.check(PGMIO_FT_RBF, "rbf")) options->set_create_rbf_file(false);
  if (!supported.check(PGMIO_FT_HEXOUT, "hexout")) options->set_create_hex_file(false);
  if (!supported.check(PGMIO_FT_TTF, "ttf")) options->set_create_ttf_file(false);
  return true;
}

bool PGMIO_ASSEMBLER_SCRIBE::write_single_page_files(const std::vector<PGMIO_BIT_VECTOR_LIST>& lists,
                                                     PGMIO_CCF& conversion, std::vector<std::string>* report) {
  const uint32_t width = std::max<uint32_t>(conversion.get_width(), 1);
  PGMIO_PAGE_RECORDS records(1);
  records[0].resize(width);
  for (size_t i = 0; i < lists.size(); ++i) {
    const size_t line = lists.size() == 1 ? width - 1 : i;
    if (line >= width) {
      internal_error("line < width", __LINE__);
      return false;
    }
    for (const auto& vector : lists[i]) {
      auto copy = std::make_unique<PGMIO_BIT_VECTOR>(*vector);
      copy->set_type(PGMIO_RAW_BLOCK);
      records[0][line].push_back(std::move(copy));
    }
  }
  return write_conversion_files(records, conversion, report);
}

bool PGMIO_ASSEMBLER_SCRIBE::write_script_files(const FIO_PATH& path, PGMIO_FILE_OPTIONS* options,
                                                bool for_cfg_device, bool from_pof,
                                                std::vector<std::string>* report,
                                                const std::string& published_directory) {
  if (options == nullptr) {
    internal_error("file_options != NULL", __LINE__);
    return false;
  }
  const bool asked = for_cfg_device
                         ? options->create_cfg_jam_file() || options->create_cfg_jbc_file() ||
                               options->create_cfg_svf_file() || options->create_cfg_isc_file() ||
                               options->create_hexpof_file()
                         : options->create_jam_file() || options->create_jbc_file() || options->create_svf_file() ||
                               options->create_isc_file();
  if (!asked) return true;
  const std::string script_suffix = for_cfg_device ? "_cd" : "";

  bool result = true;
  SCRIPT_CHAIN chain;
  const uint32_t n_files = std::max<uint32_t>(options->get_n_pof_files(), 1);
  for (uint32_t k = 0; k < n_files && result; ++k) {
    const FIO_PATH file =
        renamed(path, k > 0 ? "_" + std::to_string(k) : std::string(), from_pof ? "pof" : "sof");
    auto element = std::make_unique<PGM_CHAIN_ELEMENT>();
    if (!PGM_CHAIN_ELEMENT::create_chain_element(element.get(), true, file.get_full_path().c_str(), true,
                                                 PGMIO_PASSIVE_SERIAL)) {
      result = false;
      break;
    }
    // The scripts program the device and verify it, as a programmer does
    // by default.
    element->set_operation_mask(PGM_CHAIN_ELEMENT::OP_CONFIGURE | PGM_CHAIN_ELEMENT::OP_VERIFY);
    if (!published_directory.empty()) {
      element->set_display_path(FIO_PATH::join(published_directory, file.get_file_name()));
    }
    element->set_position(static_cast<int32_t>(chain.elements.size()));
    chain.elements.push_back(element.release());
  }
  if (!result || chain.elements.empty()) return result;

  const PGMIO_SUPPORTED_FILE supported(chain.elements.front()->get_device(), options);
  for (const SCRIPT_TYPE& script : kScripts) {
    if (!supported.check(for_cfg_device ? script.cfg_code : script.device_code, script.extension)) continue;
    const FIO_PATH out = renamed(path, script_suffix, script.extension);
    PGMIO_CMD_LN_INTERFACE writer;
    const bool written = script.svf ? writer.create_output_file(chain.elements, kSvfFrequency, kSvfVoltage, out,
                                                                false, 0)
                                    : writer.create_output_file(chain.elements, out);
    if (!written) {
      result = false;
      continue;
    }
    if (report) report->push_back(std::string(script.kind) + " ; " + out.get_full_path());
  }

  if (for_cfg_device && supported.check(PGMIO_FT_HEXPOF, "hexout")) {
    const FIO_PATH out = renamed(path, script_suffix, "hexout");
    const PGMIO_BITFIELD* b = chain.elements.front()->get_bitfield();
    if (b == nullptr) {
      internal_error("element->get_bitfield() != NULL", __LINE__);
      result = false;
    } else if (write_hexout_file(out, b->get_base_address(), b->get_bit_size(), *options, false, true, false)) {
      if (report) report->push_back("Intel Hexadecimal file ; " + out.get_full_path());
    } else {
      result = false;
    }
  }
  return result;
}

bool PGMIO_ASSEMBLER_SCRIBE::write_all_files(const FIO_PATH& path, PGMIO_BITFIELD* bitfield,
                                             MIMG_CONFIG* memory_config, const std::string& device_name,
                                             PGMIO_FILE_OPTIONS* options, std::vector<std::string>* report,
                                             const std::string& published_directory) {
  // 1. The device, the options and the report list.
  PGM_DEVICE* device = PGM_DEVICE_INDEX::lookup_device(device_name);
  if (device == nullptr) {
    internal_error("device != NULL", __LINE__);
    return false;
  }
  if (options == nullptr) {
    internal_error("file_options != NULL", __LINE__);
    return false;
  }
  if (report == nullptr) {
    internal_error("asm_receipt != NULL", __LINE__);
    return false;
  }

  // 2. A processor device, and whether it boots from flash.
  const bool processor = device->is_microprocessor();
  uint8_t boot_from_flash = 0;
  if (processor && memory_config != nullptr && memory_config->get_boot_settings() != 0) {
    boot_from_flash = memory_config->get_boot_from_flash();
  }

  // 3. The automatic user code.
  if (options->get_use_auto_usercode() && bitfield != nullptr) bitfield->set_auto_usercode(device);

  // 4. Nothing to write without a design.
  if (bitfield == nullptr) return true;

  // 5. The object files.
  bool result = true;
  if (processor) {
    if (options->create_psof_file()) {
      PGMIO_POFIO writer(device, "psof");
      result = writer.write(path.str(), bitfield, device_name, nullptr, report);
    }
    if (boot_from_flash == 0 && memory_config != nullptr && options->create_sof_file()) {
      PGMIO_POFIO writer(device, "sof");
      result = writer.write(path.str(), bitfield, device_name, memory_config, report);
    }
  } else {
    if (options->create_sof_file()) {
      PGMIO_POFIO writer(device, "sof");
      result = writer.write(path.str(), bitfield, device_name, nullptr, report);
    }
    if (result && options->create_pld_pof_file()) {
      std::unique_ptr<PGMIO_BITFIELD> flash;
      PGMIO_F2P::create_quoll_flash_data(bitfield, flash, device, options->get_use_auto_usercode());
      if (flash == nullptr) {
        result = false;
      } else {
        PGMIO_POFIO writer(device, "pof");
        result = writer.write(path.str(), flash.get(), device_name, nullptr, report);
      }
    }
  }

  // 6. What the device's control data and the settings allow beyond them.
  if (cfg_is_on("pgmio_suppress_f2p_after_compile", false)) return result;
  const PGMIO_PCF_FILE_INFO* record = first_record(device);
  if (record == nullptr) return false;
  if (!record->get_enable_f2p()) {
    msg_local_vdebug("PGMIO", "F2P Automatically Disabled");
    return result;
  }

  // 7. The device's scripts.
  if (result &&
      !write_script_files(path, options, false, options->create_pld_pof_file(), report, published_directory)) {
    result = false;
  }

  // 8. A flash-programmed device has no bitstream outputs.
  if (options->create_pld_pof_file() || !result) return result;

  // 9. to 11. The configuration device and the one-page conversion.
  const PGMIO_SUPPORTED_FILE supported(device, options);
  PGMIO_F2P builder(device, device_name, false);
  // "auto" in any case selects the device's default; any other name is kept
  // as given (the device index matches names in any case).
  std::string cfg_device = options->get_configuration_eprom();
  if (lower(cfg_device) == "auto") {
    msg_local_vdebug("PGMIO", "AUTO is selected");
    std::string buffer;
    record->get_default_cfg_dev(static_cast<uint32_t>(device->get_user_family_type()), options->get_mode(), buffer);
    if (buffer.empty()) {
      internal_error("buffer.size() > 0", __LINE__);
      return false;
    }
    options->set_configuration_eprom(buffer);
    cfg_device = buffer;
    options->set_use_compression(true);
  }
  PGMIO_CCF conversion(path, cfg_device, options, 1, 1);
  conversion.set_compiler_flow(true);
  conversion.set_width(1);
  conversion.set_n_pages(1);
  conversion.set_page(0);
  conversion.set_passive_prog_mode(options->get_mode());

  // 12. The design as the conversion's one chain element.
  auto owned = std::make_shared<PGM_CHAIN_ELEMENT>();
  PGM_CHAIN_ELEMENT* element = owned.get();
  result = PGM_CHAIN_ELEMENT::create_chain_element(element, device, bitfield, false) &&
           conversion.add_chain_element(owned, PGMIO_CCF::APPEND, 0, 0);
  if (element->get_bv_list() != nullptr && !element->get_bv_list()->empty()) {
    internal_error("element->get_bv_list() == NULL", __LINE__);
  }

  // 13. The configuration device.
  if (result && options->create_pof_file()) {
    PGM_DEVICE* eprom = PGM_DEVICE_INDEX::lookup_device(cfg_device);
    if (eprom == nullptr) {
      pgmio_report(EPGMIO_UNSUPPORTED_DEVICE(cfg_device));
      result = false;
    } else {
      conversion.set_base_remote_update(bitfield->is_remote_update());
      conversion.set_base_local_update(bitfield->is_local_update());
      conversion.set_page(0);
      conversion.set_page_number(0, 0);
      conversion.set_use_compression(options->get_option_value(PCF_OPT_COMPRESSION).is_set());
    }
  }
  if (!result) return false;

  // 14. The bitstream, the configuration device's files and scripts, the raw
  // outputs and the slave binary image.
  builder.set_pgm_mode(options->get_mode());
  if (!processor) {
    continue_for_create_bitstream(options, supported);
    std::vector<PGMIO_BIT_VECTOR_LIST> lists(conversion.get_width());
    for (uint32_t d = 0; d < conversion.get_width() && result; ++d) {
      element->init_bv_list();
      builder.create_bitstream(element, report);
      const PGMIO_F2P::CHAIN chain{element};
      result = PGMIO_F2P::create_concatenated_bitstream(&chain, lists[d], false, false, options->get_mode());
    }
    if (result) result = write_single_page_files(lists, conversion, report);
    if (result && options->create_pof_file()) {
      result = write_script_files(path, options, true, true, report, published_directory);
    }
    return result;
  }

  if (options->create_sbi_file()) {
    const FIO_PATH sbi = renamed(path, "", FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_SBI));
    element->init_bv_list();
    bool built = result;
    std::unique_ptr<PGMIO_BIT_VECTOR> stream =
        PGMIO_F2P::create_concatenated_bitstream(element, &built, false, false, false, PGMIO_PASSIVE_SERIAL);
    const PGM_JTAG_INFO* jtag = device->jtag_info();
    if (!built || stream == nullptr || jtag == nullptr) {
      result = false;
    } else {
      std::string reason;
      if (MIMG_CONFIG::write_sbi(sbi.get_full_path().c_str(), jtag->idcode(0).idcode, stream->get_base_address(),
                                 (stream->get_bit_size() + 7) / 8, &reason) == 0) {
        pgmio_report_write_error(sbi, reason);
        result = false;
      } else {
        report->push_back("Slave Binary Image file ; " + sbi.get_full_path());
      }
    }
  }
  if (boot_from_flash == 0 && memory_config != nullptr && result) {
    continue_for_create_bitstream(options, supported);
    element->init_bv_list();
    element->set_stripe_data(memory_config->copy_source());
    builder.create_bitstream(element, report);
    std::vector<PGMIO_BIT_VECTOR_LIST> lists(1);
    const PGMIO_F2P::CHAIN chain{element};
    result = PGMIO_F2P::create_concatenated_bitstream(&chain, lists[0], false, false, options->get_mode());
    if (result) result = write_single_page_files(lists, conversion, report);
    // The configuration device's scripts read its Programmer Object Files,
    // which exist only when they were written.
    if (result && options->create_pof_file()) {
      result = write_script_files(path, options, true, true, report, published_directory);
    }
    element->replace_stripe_data(nullptr);
  }
  return result;
}
