// "confconv bootdata-sample OUT.o": writes a small boot-data object file with
// two memory regions and a few processor settings, so the memory-image tools
// have an input without a compiled design.
#include <cstdio>

#include "commands.h"
#include "confkit/platform/bootpack.h"

namespace {

MIMG_IMAGE sample_image() {
  MIMG_IMAGE image;
  // Eight table words followed by a short text, so the listing shows both
  // unprintable and printable bytes.
  std::vector<uint8_t> boot;
  for (uint32_t i = 0; i < 8; ++i) {
    const uint32_t word = 0x5A000000u | (i * 2 + 6);
    for (int b = 0; b < 4; ++b) boot.push_back(static_cast<uint8_t>(word >> (8 * b)));
  }
  const char banner[] = "confkit sample boot data";
  boot.insert(boot.end(), banner, banner + sizeof banner - 1);
  image.add_region("boot_rom", 0x00000000, boot);

  std::vector<uint8_t> table;
  for (uint32_t i = 0; i < 40; ++i) table.push_back(static_cast<uint8_t>((i * 37 + 11) & 0xFF));
  image.add_region("sram0", 0x20000000, table);

  image.set_setting("boot_from_flash", "1");
  image.set_setting("entry_address", "0x00000000");
  image.set_setting("device_type", "0");
  return image;
}

int run_bootdata_sample(const CLI::App& app, const std::string& output) {
  if (output.empty()) return confconv_usage_error(app, "missing output: OUT.o");
  MIMG_BOOT_DATA_WRITER writer;
  if (!writer.write(sample_image(), output)) {
    std::fprintf(stderr, "confconv bootdata-sample: %s\n", writer.last_error().c_str());
    return 1;
  }
  confconv_info("Wrote sample boot data to '%s'", output.c_str());
  return 0;
}

CONFCONV_ACTION declare_bootdata_sample(CLI::App& app) {
  auto output = std::make_shared<std::string>();
  app.add_option("OUT.o", *output, "the boot-data object file to write");
  return [&app, output] { return run_bootdata_sample(app, *output); };
}

const CONFCONV_COMMAND_REGISTRAR bootdata_cmd({"bootdata-sample", "OUT.o",
                                              "write a sample boot-data object file",
                                              declare_bootdata_sample});

}  // namespace
