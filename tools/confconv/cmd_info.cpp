// "confconv info FILE [--data]": reads any device file the library reads
// (SRAM Object File, Programmer Object File, partial SRAM Object File, JTAG
// Indirect Configuration file) and prints its device and the bitfield's text
// dump; with --data the dump lists every data byte. A processor device's SRAM
// Object File also gets a summary of the memory image it carries.
#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "commands.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/objfiles/pgmio_device_file_reader.h"
#include "confkit/platform/bootpack.h"

namespace {

void print_image_summary(const MIMG_IMAGE& image) {
  std::printf("Memory image: %zu region%s (%" PRIu64 " bytes), %zu setting%s\n",
              image.regions().size(), image.regions().size() == 1 ? "" : "s", image.total_bytes(),
              image.settings().size(), image.settings().size() == 1 ? "" : "s");
  for (const MIMG_REGION& r : image.regions()) {
    std::printf("  Region '%s': 0x%08" PRIX32 "-0x%08" PRIX64 ", %zu bytes\n", r.name.c_str(),
                r.address, r.end_address() - 1, r.bytes.size());
  }
  for (const MIMG_SETTING& s : image.settings()) {
    std::printf("  Setting %s = %s\n", s.key.c_str(), s.value.c_str());
  }
}

int run_info(const std::vector<std::string>& args) {
  std::string file;
  bool with_data = false;
  for (const std::string& a : args) {
    if (a == "--data") {
      with_data = true;
    } else if (file.empty() && !a.empty() && a[0] != '-') {
      file = a;
    } else {
      file.clear();
      break;
    }
  }
  if (file.empty()) {
    std::fprintf(stderr, "Usage: confconv info FILE [--data]\n");
    return 2;
  }

  int32_t status = 0;
  std::unique_ptr<PGMIO_BITFIELD> bitfield;
  PGM_DEVICE* device = nullptr;
  std::string device_name;
  std::unique_ptr<MIMG_BASE> image;
  // The reader has reported why when it fails.
  if (!PGMIO_DEVICE_FILE_READER::read_file(file, status, bitfield, device, "", &device_name,
                                           &image) ||
      !bitfield) {
    return 1;
  }
  std::fflush(stdout);
  bitfield->dump(std::cout, device, with_data);
  std::cout.flush();
  if (image) print_image_summary(image->image());
  return 0;
}

const CONFCONV_COMMAND_REGISTRAR info_cmd({"info", "FILE [--data]",
                                          "show the device and the bitfield of a device file",
                                          run_info});

}  // namespace
