#include "convert_flat_image.h"

#include <cinttypes>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "chain_files.h"
#include "commands.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_options.h"
#include "confkit/core/pgmio_output_file.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/objfiles/pgmio_flash_image.h"
#include "confkit/objfiles/pgmio_raw_writers.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"

namespace {

constexpr uint32_t kLindenFamily = 34;

std::string extension_of(const CONVERT_REQUEST& req) {
  return req.type.empty() ? FIO_PATH(req.output).get_dot_extension_lower() : "." + req.type;
}

bool is_pof(const std::string& path) {
  return FIO_PATH(path).get_dot_extension_lower() == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_POF);
}

}  // namespace

bool wants_flat_image(const CONVERT_REQUEST& req) {
  const std::string ext = extension_of(req);
  if (ext == ".bin") return true;
  return ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_HEX) && req.designs.size() == 1 &&
         is_pof(req.designs.front().path) && !req.needs_conversion_set();
}

int run_flat_image(const CONVERT_REQUEST& req) {
  const char* const command = kConvertCommand;
  const bool hex = extension_of(req) != ".bin";
  if (req.designs.size() != 1 || !is_pof(req.designs.front().path)) {
    std::fprintf(stderr,
                 "%s: '%s': a .bin output is the whole memory of a configuration device, made from one Programmer "
                 "Object File (.pof); a design's bitstream is written as .rbf\n",
                 command, gen_escape_text(req.output).c_str());
    return 1;
  }
  if (req.needs_conversion_set() || req.compress || !req.key_file.empty() || req.mode || req.hex_count_down ||
      (!hex && req.hex_start)) {
    std::fprintf(stderr,
                 "%s: a flash image is the memory of one configuration device's .pof as it is; it takes --fill "
                 "BYTE, and --hex-start ADDR for .hex\n",
                 command);
    return 2;
  }
  const int internal_at_start = MSG_INTERNAL_ERROR::count();
  std::vector<CHAIN_FILE> chain;
  CHAIN_LOAD how;
  how.command = command;
  how.bitstream_only = false;
  if (!load_chain({req.designs.front().path}, how, chain) || chain.size() != 1) return 1;
  PGM_DEVICE& device = *chain.front().element->get_device();
  // Intel HEX of an enhanced configuration device's file is that device's
  // HEX form, which the conversion writes.
  if (hex && static_cast<uint32_t>(device.get_user_family_type()) == kLindenFamily && !req.fill) return -1;
  PGMIO_FLASH_IMAGE image;
  std::string why;
  if (!PGMIO_FLASH_IMAGE::build(*chain.front().element->get_bitfield(), device, req.fill, image, why)) {
    std::fprintf(stderr, "%s: '%s': %s; no file written\n", command, gen_escape_text(req.designs.front().path).c_str(),
                 why.c_str());
    return 1;
  }
  if (hex && uint64_t{req.hex_start.value_or(0)} + image.bytes.size() > 0x100000000ull) {
    std::fprintf(stderr, "%s: %zu bytes from 0x%08" PRIX32 " do not fit in the 32-bit address space\n", command,
                 image.bytes.size(), req.hex_start.value_or(0));
    return 1;
  }
  const FIO_PATH target(confconv_output_path(req.output));
  if (std::string reason; !fio_check_output(target, reason)) {
    std::fprintf(stderr, "%s: cannot write '%s': %s; no file written\n", command, gen_escape_text(req.output).c_str(),
                 reason.c_str());
    return 1;
  }
  bool written = false;
  if (hex) {
    PGMIO_FILE_OPTIONS options;
    options.set_hex_start_address(req.hex_start.value_or(0));
    options.set_hex_address_count_up(true);
    written = write_hexout_file(target, image.bytes.data(), static_cast<uint32_t>(image.bytes.size() * 8), options,
                                false, true, true);
  } else {
    written = pgmio_write_output_file(
        target, std::string_view(reinterpret_cast<const char*>(image.bytes.data()), image.bytes.size()));
  }
  if (!written || MSG_INTERNAL_ERROR::count() != internal_at_start) {
    std::fprintf(stderr, "%s: no file written\n", command);
    return 1;
  }
  for (const PGMIO_FLASH_IMAGE::AREA& a : image.areas) {
    confconv_info("%-16s 0x%08" PRIX64 " - 0x%08" PRIX64, a.name.c_str(), a.first, a.last);
  }
  char fill[64];
  if (req.fill) {
    std::snprintf(fill, sizeof fill, "bytes outside its layout 0x%02X", *req.fill);
  } else {
    std::snprintf(fill, sizeof fill, "erased bytes 0xFF");
  }
  const uint32_t start = hex ? req.hex_start.value_or(0) : 0;
  confconv_info("Flash image of %s ; %s", device.get_name().c_str(),
                confconv_is_stdio(req.output) ? "standard output" : target.get_full_path().c_str());
  confconv_info("Wrote the whole memory of %s: %zu bytes at 0x%08" PRIX32 " - 0x%08" PRIX64 " (%s)",
                device.get_name().c_str(), image.bytes.size(), start,
                uint64_t{start} + image.bytes.size() - (image.bytes.empty() ? 0 : 1), fill);
  return 0;
}
