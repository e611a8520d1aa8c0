// "confconv pcf NAME": a device's programming control record from the device
// database, as a readable summary followed by its JSON form. NAME is a device
// name or ordering code (resolved through the device index) or a PCF name.
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>

#include "commands.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_data_server.h"
#include "confkit/devices/pgmio_pcf_json.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"

namespace {

// Digits is a minimum width filled with zeros: hex(5, 2) gives 0x05, and the default of 0 adds no
// padding. The buffer holds the longest result in use here, 0x with eight digits and the
// terminator, 11 of its 16 bytes.
std::string hex(uint32_t value, int digits = 0) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%0*" PRIX32, digits, value);
  return buffer;
}

// The text is empty only before the first value, so each later one gets a space in front: 3 and 7
// give "3 7". An empty list gives an empty string.
template <class LIST> std::string joined(const LIST& values) {
  std::string text;
  for (const auto& v : values) text += (text.empty() ? "" : " ") + std::to_string(v);
  return text;
}

std::string yes_no(bool value) { return value ? "yes" : "no"; }

// Prints the register's size line, then one table row per option. A record without options stops
// after the first line, so no header stands over an empty table.
void print_options(const PGMIO_PCF_FILE_INFO& r) {
  const auto& options = r.m_options_list;
  std::printf("  Option register:   %" PRIu32 " bits in %zu options", r.get_size_of_option_register(),
              options.size());
  // The first printf leaves its line open for this second count, which comes from a separate field
  // and is shown only when it is not zero.
  if (r.get_n_options_bits() != 0) {
    std::printf("; the object file's option register holds %u bits", r.get_n_options_bits());
  }
  std::printf("\n");
  if (options.empty()) return;
  std::printf("      %4s %8s %6s %6s %8s  %s\n", "id", "address", "size", "mask", "position", "default");
  for (const auto& o : options) {
    // 0xFFFF marks an option without a position. Both this and a missing default are shown as "-",
    // which is why these columns are built as strings.
    std::string position = o.m_position == 0xFFFF ? "-" : std::to_string(o.m_position);
    std::string fallback = "-";
    if (!o.m_default_data.empty()) {
      fallback.clear();
      for (uint8_t b : o.m_default_data) fallback += (fallback.empty() ? "" : " ") + hex(b, 2);
      // The bit count has its own field because the default need not fill its last byte: bytes 01
      // and 80 with 9 bits show as "0x01 0x80 (9 bits)".
      fallback += " (" + std::to_string(o.m_n_default_data_bits) +
                  (o.m_n_default_data_bits == 1 ? " bit)" : " bits)");
    }
    std::printf("      %4" PRIu32 " %8" PRId32 " %6u %6s %8s  %s\n", static_cast<uint32_t>(o.m_option),
                o.m_addr, o.m_size, hex(o.m_mask, 2).c_str(), position.c_str(), fallback.c_str());
  }
}

// Prints one record of the list. Sections that only some devices have are guarded by a count, a
// size or a list, so a zero or an empty list leaves the section out instead of printing zeros.
void print_record(const PGMIO_PCF_FILE_INFO& r, size_t index) {
  const uint32_t bits = r.get_device_bit_count();
  std::printf("\nRecord %zu\n", index);
  // Rounds up to whole bytes, so 17 bits are 3 bytes.
  std::printf("  Device bits:       %" PRIu32 " (%" PRIu32 " bytes)\n", bits, (bits + 7) / 8);
  print_options(r);
  std::printf("  Tag lists:\n");
  for (const auto& [name, tags] : r.get_ptag_list_map()) {
    std::printf("      %-5s %s\n", gen_escape_text(name).c_str(), joined(tags).c_str());
  }
  std::printf("  JTAG:              IDCODE %s mask %s, user code %" PRIu32 " bytes\n",
              hex(r.get_jtag_idcode(), 8).c_str(), hex(r.get_jtag_idmask(), 8).c_str(),
              r.get_jtag_constants().m_jtag_user_code_bytes);
  const PGMIO_F2P_CONSTANTS& f = r.get_f2p_constants();
  std::printf("  Bitstream:         %s", r.get_enable_f2p() ? "built" : "not built");
  // Zero frame bits leave out all bitstream details. The line is still open here: each
  // continuation below starts with its own line break, and the printf after this block ends the
  // last line whichever parts were printed.
  if (f.m_frame_bits != 0) {
    std::printf("; frame bits %" PRIu32 ", device identifier %s", f.m_frame_bits,
                hex(f.m_device_id, 2).c_str());
    if (f.m_embedded_device_id != 0) std::printf(", embedded %s", hex(f.m_embedded_device_id, 2).c_str());
    if (f.m_parallel_frame_size != 0) {
      // The paddings are listed lane by lane with their total, so 2, 0 and 3 show as "2 0 3 (sum
      // 5)".
      uint32_t sum = 0;
      for (uint32_t p : f.m_parallel_padding_bits) sum += p;
      std::printf("\n                     lanes of %" PRIu32 " bits, padding %s (sum %" PRIu32 ")",
                  f.m_parallel_frame_size, joined(f.m_parallel_padding_bits).c_str(), sum);
    }
    // This sum is not printed. It only tells whether some lane has a length, so that a row of
    // zeros is not shown.
    uint32_t cff = 0;
    for (uint32_t c : f.m_crag_cff_bits) cff += c;
    if (cff != 0) std::printf("\n                     CFF lanes %s", joined(f.m_crag_cff_bits).c_str());
  }
  std::printf("\n");
  if (!f.m_default_cfg_dev.empty()) {
    std::printf("  Default configuration device: %s\n", gen_escape_text(f.m_default_cfg_dev).c_str());
  }
  std::printf("  Mode mask:         %s; compression %s; IEEE 1532 %s\n",
              hex(r.get_prog_mode_mask(), 2).c_str(), yes_no(r.compression_supported()).c_str(),
              yes_no(r.is_1532_compliant()).c_str());
  if (r.get_n_eram_locations() != 0) {
    std::printf("  Embedded RAM:      %u blocks\n", r.get_n_eram_locations());
  }
  const PGMIO_ARM_REDUNDANCY& red = r.get_redundancy_info();
  // The number of frame columns is the size of the map, so an empty map means there is no
  // redundancy to show.
  if (!red.m_s4_cram_map.empty()) {
    std::printf("  Row redundancy:    %zu frame columns, %u spare rows\n", red.m_s4_cram_map.size(),
                red.m_n_spare_rows);
  }
  // One line for each entry; this list and the CFI list below print nothing when empty.
  for (const auto& l : r.get_linden_constants_list()) {
    std::printf("  Linden:            silicon ID %s, option bits at %s, top address %s, %d blocks\n",
                hex(l.m_siid, 4).c_str(), hex(l.m_option_bits_addr).c_str(),
                hex(l.m_top_address).c_str(), l.m_n_blocks);
  }
  for (const auto& c : r.get_cfi_constants_list()) {
    std::printf("  CFI flash:         %s, silicon IDs %s %s\n", gen_escape_text(c.m_device_name).c_str(),
                hex(c.m_siid[0], 4).c_str(), hex(c.m_siid[1], 4).c_str());
  }
  const PGMIO_ASC_INFO& asc = r.get_asc_info();
  if (asc.m_page_size != 0) {
    std::printf("  Serial device:     page size %u, sector size %u, silicon IDs %s\n", asc.m_page_size,
                asc.m_sector_size, joined(asc.m_siid_values).c_str());
  }
  const PGMIO_BOREAS_CONSTANTS& k = r.get_boreas_constants();
  if (k.m_n_cols != 0) {
    std::printf("  Flash array:       %u columns (%u long) of %u rows, %u-bit words with %u "
                "error-verify bits, %u CFF bits, %" PRIu32 " user flash bits\n",
                k.m_n_cols, k.m_n_long_cols, k.m_n_rows, k.m_n_bits_per_shift,
                k.m_n_error_verify_bits, k.m_n_cff_bits, k.m_total_unvm_size);
  }
}

int run_pcf(const CLI::App& app, const std::string& name, bool summary_only) {
  if (name.empty()) return confconv_usage_error(app, "missing NAME: a device or PCF name");
  const PGM_DEVICE* device = PGM_DEVICE_INDEX::lookup_device(name);
  std::string pcf = gen_lower(name);
  if (device != nullptr) {
    if (device->get_pcf().empty() || device->get_pcf() == "none") {
      std::fprintf(stderr, "confconv pcf: device %s has no programming control data\n",
                   gen_escape_text(device->get_name()).c_str());
      return 1;
    }
    pcf = gen_lower(device->get_pcf());
  }
  // Ask the server only for a store or control file that is there, so that a
  // wrong name is one plain message.
  const std::string store = PGMIO_PCF_DATA_SERVER::store_path(pcf);
  const std::string base = pcf.size() > 4 && pcf.compare(pcf.size() - 4, 4, ".pcf") == 0
                               ? pcf.substr(0, pcf.size() - 4)
                               : pcf;
  const std::string control = gen_get_device_db_fullpath() + "/programmer/" + base + ".pcf";
  if (!FIO_FILE_SYSTEM::exists(FIO_PATH(store)) && !FIO_FILE_SYSTEM::exists(FIO_PATH(control))) {
    std::fprintf(stderr, "confconv pcf: no device or programming control data named '%s' in %s\n",
                 name.c_str(), gen_get_device_db_fullpath().c_str());
    return 1;
  }
  PGMIO_PCF_DATA_SERVER::begin_read();
  std::unique_ptr<PGMIO_PCF_ENTRY> entry;
  const PGMIO_PCF_FILE_INFO_LIST* list = PGMIO_PCF_DATA_SERVER::get_pcf_file_info(pcf, entry, true);
  if (list == nullptr) {
    std::fprintf(stderr, "confconv pcf: the programming control data of '%s' cannot be read\n",
                 name.c_str());
    return 1;
  }
  std::printf("PCF name:            %s\n", base.c_str());
  if (device != nullptr) {
    std::printf("Device:              %s (die %d, family %d, user family %d)\n",
                gen_escape_text(device->get_name()).c_str(), device->get_die_type(), device->get_family_type(),
                device->get_user_family_type());
  }
  std::printf("Records:             %zu\n", list->size());
  for (size_t i = 0; i < list->size(); ++i) print_record((*list)[i], i);
  if (!summary_only) std::printf("\n%s\n", pgmio_pcf_list_to_json(*list).c_str());
  return 0;
}

CONFCONV_ACTION declare_pcf(CLI::App& app) {
  struct ARGS {
    std::string name;
    bool summary_only = false;
  };
  auto a = std::make_shared<ARGS>();
  app.add_option("NAME", a->name, "a device name or ordering code, or the name of programming control data");
  app.add_flag("--summary", a->summary_only, "the readable summary only, without the JSON form");
  return [&app, a] { return run_pcf(app, a->name, a->summary_only); };
}

const CONFCONV_COMMAND_REGISTRAR pcf_cmd({"pcf", "NAME [--summary]",
                                          "show a device's programming control data", declare_pcf});

}  // namespace
