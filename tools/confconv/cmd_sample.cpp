// "confconv sample --device NAME [--seed N] [--sparse] [--remote-update|--local-update] OUT":
// writes a synthetic design for
// a device as an SRAM Object File, so every flow can be tried without a
// compiler. The programming bits are pseudo-random from the seed (the same
// seed gives the same file); a processor device's design also carries a small
// memory image with two regions and a few settings. With --sparse the
// programming data are mostly zero (about one byte in sixteen keeps its
// pseudo-random value), as in a design that uses little of the device. The
// bits keep the device's own rules (a column with row redundancy never sets
// both bits of a multiplexer pair), so every sample builds. With
// --remote-update or --local-update the design has that kind of update on, as
// a design made to be appended to a configuration device's image as an update
// page.
//
// A configuration device (which has Programmer Object Files and no SRAM Object
// File) gets a Programmer Object File holding an image of its whole memory:
// one configuration page of pseudo-random bits in the lower half, erased flash
// (0xFF) above it, and the flash layout that says so.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/conversion/pgmio_flash_mapping.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_data_server.h"
#include "confkit/objfiles/pgmio_pof.h"
#include "confkit/platform/bootpack.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"

namespace {

// The user family of the CFI flash memories, whose flash layout also records
// the option bits, and the size of their option block.
constexpr uint32_t kCfiFlashFamily = 23;
constexpr uint32_t kOptionBlockBits = 512;

// Tags of a Programmer Object File this command fills.
bool can_fill_pof(uint16_t tag) {
  switch (tag) {
    case 1: case 2: case 3: case 5: case 8: case 17: case 19: case 23: case 26:
      return true;
    default:
      return false;
  }
}

// Tags of an SRAM Object File this command fills; anything else in a device's
// list needs data a synthetic design does not have.
bool can_fill(uint16_t tag) {
  switch (tag) {
    case 1: case 2: case 3: case 5: case 8: case 17: case 18: case 19: case 20: case 21: case 23:
    case 24: case 25: case 29:
      return true;
    default:
      return false;
  }
}

// Pseudo-random bytes, four from each draw, least significant first.
void fill_random(GEN_RAND& rng, uint8_t* bytes, size_t n) {
  size_t i = 0;
  while (i < n) {
    const uint32_t word = rng.get_rand();
    for (int k = 0; k < 4 && i < n; ++k, ++i) bytes[i] = static_cast<uint8_t>(word >> (8 * k));
  }
}

// Pseudo-random bits; the bits of the last byte above the count stay clear,
// as in any bitfield.
void fill_bits(GEN_RAND& rng, uint8_t* bytes, uint32_t bits) {
  const size_t n = (static_cast<size_t>(bits) + 7) / 8;
  fill_random(rng, bytes, n);
  if (bits % 8 != 0) bytes[n - 1] = static_cast<uint8_t>(bytes[n - 1] & ((1u << (bits % 8)) - 1));
}

// Clears all but about one byte in sixteen.
void thin_out(GEN_RAND& rng, uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (rng.get_rand() % 16 != 0) bytes[i] = 0;
  }
}

std::vector<uint8_t> random_bytes(GEN_RAND& rng, size_t n) {
  std::vector<uint8_t> out(n);
  fill_random(rng, out.data(), n);
  return out;
}

// Bits of the configuration-flash-file section: the eight lane lengths of the
// bitstream constants, or the flash-based devices' count; some bits else.
uint32_t cff_bits_of(const PGMIO_PCF_FILE_INFO& record) {
  uint32_t bits = 0;
  for (uint32_t lane : record.get_f2p_constants().m_crag_cff_bits) bits += lane;
  if (bits == 0) bits = record.get_boreas_constants().m_n_cff_bits;
  return bits != 0 ? bits : 1024;
}

// Bits of the user flash section.
uint32_t unvm_bits_of(const PGMIO_PCF_FILE_INFO& record) {
  const uint32_t bits = record.get_boreas_constants().m_total_unvm_size;
  return bits != 0 ? bits : 8192;
}

bool lists(const std::vector<uint16_t>& tags, uint16_t tag) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

std::unique_ptr<MIMG_DMA_SRC> sample_image(GEN_RAND& rng, uint32_t seed) {
  auto source = std::make_unique<MIMG_DMA_SRC>();
  MIMG_IMAGE& image = source->image();
  image.add_region("boot_rom", 0x00000000, random_bytes(rng, 256));
  image.add_region("sram0", 0x20000000, random_bytes(rng, 64));
  image.set_setting("boot_from_flash", "0");
  image.set_setting("entry_address", "0x00000000");
  image.set_setting("sample_seed", std::to_string(seed));
  return source;
}

// Refuses a tag list with a packet that a synthetic file does not fill.
bool check_tags(const PGMIO_POFIO& pofio, const PGM_DEVICE& device, const char* file_kind,
                bool (*fillable)(uint16_t)) {
  for (uint16_t tag : pofio.tag_list()) {
    if (fillable(tag) && (tag != 19 || pofio.jtag_user_code_bytes() == 1 ||
                          pofio.jtag_user_code_bytes() == 4)) {
      continue;
    }
    std::fprintf(stderr,
                 "confconv sample: the %s of device '%s' carries packet %u, which a synthetic "
                 "design does not fill\n",
                 file_kind, gen_escape_text(device.get_name()).c_str(), tag);
    return false;
  }
  return true;
}

// An output named with another type's extension is refused rather than
// written under another name: the sample is a file of its type.
bool output_fits(const std::string& output, const PGM_DEVICE& device, const char* extension, const char* kind) {
  const std::string given = FIO_PATH(output).get_dot_extension_lower();
  if (given.empty() || given == std::string(".") + extension || confconv_is_stdio(output)) return true;
  std::fprintf(stderr,
               "confconv sample: '%s': the sample for %s is %s (.%s); name the output with that extension\n",
               gen_escape_text(output).c_str(), gen_escape_text(device.get_name()).c_str(), kind, extension);
  return false;
}

// Writes the file and prints its name and the writer's report lines.
int write_and_report(PGMIO_POFIO& pofio, const std::string& output, const PGMIO_BITFIELD& bitfield,
                     const PGM_DEVICE& device, const MIMG_DMA_SRC* image, const char* extension,
                     const std::string& what) {
  std::vector<std::string> report;
  if (!pofio.write(output, &bitfield, device.get_name(), image, &report)) return 1;
  FIO_PATH written(output);
  written.set_extension(extension);
  confconv_info("Wrote %s (%s)", written.get_full_path().c_str(), what.c_str());
  for (const std::string& line : report) confconv_info("%s", line.c_str());
  return 0;
}

// The update a design has on.
enum class SAMPLE_UPDATE { NONE, REMOTE, LOCAL };

int write_sof_sample(PGM_DEVICE* device, const PGMIO_PCF_FILE_INFO_LIST& records, uint32_t seed,
                     bool sparse, SAMPLE_UPDATE update, const std::string& output) {
  if (!output_fits(output, *device, "sof", "an SRAM Object File")) return 1;
  PGMIO_POFIO pofio(device, "sof");
  if (!check_tags(pofio, *device, "SRAM Object File", can_fill)) return 1;
  const size_t index = pofio.control_data_index() < records.size() ? pofio.control_data_index() : 0;
  const uint32_t bits = records[index].get_device_bit_count();

  const uint32_t cff_bits = lists(pofio.tag_list(), 21) ? cff_bits_of(records.front()) : 0;
  const uint32_t unvm_bits = lists(pofio.tag_list(), 24) ? unvm_bits_of(records.front()) : 0;

  GEN_RAND rng(seed);
  PGMIO_BITFIELD bitfield("confconv", bits, false, cff_bits, false, unvm_bits, false);
  fill_bits(rng, bitfield.get_base_address(), bits);
  if (sparse) thin_out(rng, bitfield.get_base_address(), bitfield.get_byte_size());
  // The design must be one the device accepts: its re-encoded columns never
  // select both inputs of a multiplexer pair.
  PGMIO_F2P::fit_redundancy_pairs(device, bitfield);
  if (cff_bits) fill_bits(rng, bitfield.get_cff_base_address(), cff_bits);
  if (unvm_bits) fill_bits(rng, bitfield.get_unvm_base_address(), unvm_bits);
  bitfield.set_comment("Synthetic design, seed " + std::to_string(seed));
  bitfield.set_remote_update(update == SAMPLE_UPDATE::REMOTE);
  bitfield.set_local_update(update == SAMPLE_UPDATE::LOCAL);
  uint32_t user_code = rng.get_rand();
  if (pofio.jtag_user_code_bytes() == 1) user_code &= 0xFF;
  bitfield.set_jtag_user_code(user_code);

  std::unique_ptr<MIMG_DMA_SRC> image;
  if (device->is_microprocessor()) image = sample_image(rng, seed);
  return write_and_report(pofio, output, bitfield, *device, image.get(), "sof",
                          std::to_string(bits) + " bits" + (image ? ", with a memory image" : "") +
                              (update == SAMPLE_UPDATE::REMOTE  ? ", remote update on"
                               : update == SAMPLE_UPDATE::LOCAL ? ", local update on"
                                                                : ""));
}

int write_pof_sample(PGM_DEVICE* device, const PGMIO_PCF_FILE_INFO& record, uint32_t seed,
                     bool sparse, const std::string& output) {
  if (!output_fits(output, *device, "pof", "a Programmer Object File")) return 1;
  PGMIO_POFIO pofio(device, "pof");
  if (!check_tags(pofio, *device, "Programmer Object File", can_fill_pof)) return 1;
  const uint32_t bits = record.get_device_bit_count();
  if (bits < 16) {
    std::fprintf(stderr, "confconv sample: device '%s' has no memory to fill\n",
                 gen_escape_text(device->get_name()).c_str());
    return 1;
  }
  // One configuration page of whole 16-bit words in the lower half of the
  // memory; the rest stays erased.
  const uint32_t page_bits = bits / 2 / 16 * 16;
  const uint32_t page_bytes = page_bits / 8;
  GEN_RAND rng(seed);
  PGMIO_BITFIELD bitfield("confconv", bits, false);
  uint8_t* memory = bitfield.get_base_address();
  fill_random(rng, memory, page_bytes);
  if (sparse) thin_out(rng, memory, page_bytes);
  std::fill(memory + page_bytes, memory + bitfield.get_byte_size(), uint8_t{0xFF});
  bitfield.set_comment("Synthetic configuration-device image, seed " + std::to_string(seed));
  if (lists(pofio.tag_list(), 19)) {
    uint32_t user_code = rng.get_rand();
    if (pofio.jtag_user_code_bytes() == 1) user_code &= 0xFF;
    bitfield.set_jtag_user_code(user_code);
  }

  if (lists(pofio.tag_list(), 26)) {
    // The layout: the page at address 0 and, where the device family keeps
    // them in the layout, erased option bits right above it.
    auto mapping = std::make_unique<PGMIO_FLASH_MAPPING>(&record);
    mapping->add_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK,
                      std::make_unique<PGMIO_FLASH_BLOCK>(0, nullptr, page_bits, page_bits,
                                                          "Page_0", 0, 0, true));
    if (device->get_user_family_type() == kCfiFlashFamily) {
      mapping->set_option_block(page_bytes, nullptr, kOptionBlockBits, "OPTION_BITS");
    }
    bitfield.set_sec_bitfield(std::make_unique<PGMIO_SEC_BITFIELD>(0, false));
    bitfield.set_flash_mapping(std::move(mapping));
  }
  return write_and_report(pofio, output, bitfield, *device, nullptr, "pof",
                          std::to_string(bits) + " bits, page 0 of " + std::to_string(page_bits) +
                              " bits");
}

int refuse_without_file(const PGM_DEVICE& device) {
  std::fprintf(stderr,
               "confconv sample: device '%s' has neither an SRAM Object File nor a Programmer "
               "Object File to sample\n",
               gen_escape_text(device.get_name()).c_str());
  return 1;
}

struct SAMPLE_ARGS {
  std::string device_name, output;
  uint32_t seed = 1;
  bool sparse = false, remote = false, local = false;
};

int run_sample(const CLI::App& app, const SAMPLE_ARGS& a) {
  if (a.device_name.empty()) return confconv_usage_error(app, "missing device: --device NAME");
  if (a.output.empty()) return confconv_usage_error(app, "missing output: OUT");
  const std::string& device_name = a.device_name;
  const std::string& output = a.output;
  const uint32_t seed = a.seed;
  const bool sparse = a.sparse;
  const SAMPLE_UPDATE update = a.remote ? SAMPLE_UPDATE::REMOTE : a.local ? SAMPLE_UPDATE::LOCAL : SAMPLE_UPDATE::NONE;

  PGM_DEVICE* device = PGM_DEVICE_INDEX::lookup_device(device_name);
  if (device == nullptr) {
    std::fprintf(stderr, "confconv sample: unknown device '%s'\n", device_name.c_str());
    return 1;
  }
  // A device without programming control data (a user-defined one) has no
  // file to sample; asking its cache for data would be an internal error.
  const bool has_control_data = !device->get_pcf().empty() && device->get_pcf() != "none";
  // A device database that lacks the device's data is the real problem.
  if (has_control_data && device->get_pcf_info() != nullptr &&
      !device->get_pcf_info()->has_file_info(device->get_pcf())) {
    pgmio_report(EPGMIO_DEVICE_DATA_MISSING(PGMIO_PCF_DATA_SERVER::store_path(device->get_pcf()),
                                            "programming control data", device->get_name()));
    return 1;
  }
  const PGMIO_PCF_FILE_INFO_LIST* records =
      has_control_data && device->get_pcf_info()
          ? device->get_pcf_info()->get_pcf_file_info(device->get_pcf())
          : nullptr;
  if (records == nullptr || records->empty()) return refuse_without_file(*device);
  // Which file the device has: the SRAM Object File's tags stand in the
  // record the container takes for it (the second one of a flash-based
  // device), the Programmer Object File's in the first.
  const bool numbat = device->get_user_family_type() == DEV_FAMILY_NUMBAT;
  const PGMIO_PCF_FILE_INFO& sof_record = (*records)[numbat && records->size() > 1 ? 1 : 0];
  if (sof_record.get_ptag_list_map().count("sof") != 0) {
    return write_sof_sample(device, *records, seed, sparse, update, output);
  }
  if (update != SAMPLE_UPDATE::NONE) {
    return confconv_usage_error(app, "--remote-update and --local-update apply to SRAM Object Files only");
  }
  if (records->front().get_ptag_list_map().count("pof") != 0) {
    return write_pof_sample(device, records->front(), seed, sparse, output);
  }
  return refuse_without_file(*device);
}

CONFCONV_ACTION declare_sample(CLI::App& app) {
  auto a = std::make_shared<SAMPLE_ARGS>();
  app.add_option("OUT", a->output, "the file to write (.sof; .pof for a configuration device)");
  app.add_option("--device", a->device_name, "the device the design is for (name or ordering code)")
      ->type_name("NAME");
  confconv_add_number(app, "--seed", a->seed, 0xFFFFFFFF, "seed of the pseudo-random programming bits (default 1)",
                      "a seed");
  app.add_flag("--sparse", a->sparse, "mostly zero programming data, as in a design that uses little of the device");
  auto* remote = app.add_flag("--remote-update", a->remote, "the design has remote update on");
  auto* local = app.add_flag("--local-update", a->local, "the design has local update on");
  remote->excludes(local);
  local->excludes(remote);
  return [&app, a] { return run_sample(app, *a); };
}

const CONFCONV_COMMAND_REGISTRAR sample_cmd({"sample",
                                            "--device NAME [--seed N] [--sparse] "
                                            "[--remote-update|--local-update] OUT",
                                            "write a synthetic SRAM Object File for a device "
                                            "(a Programmer Object File for a configuration device)",
                                            declare_sample});

}  // namespace
