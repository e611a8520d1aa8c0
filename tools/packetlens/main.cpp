// packetlens: shows the processor memory image carried by a boot-data object
// file (".o") or an SRAM Object File (".sof") as a readable listing.
#include <cstdio>
#include <memory>
#include <string>

#include "cmdline.h"
#include "confkit/platform/bootpack.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "sof_reader.h"

namespace {

// Dumps an image to the output path, or to standard output when there is none.
bool dump_image(MIMG_BASE& image, const std::string& output) {
  if (output.empty()) return image.dump(nullptr) != 0;
  const std::string full = FIO_PATH(output).get_full_path();
  std::printf("Info: Data is dumped to '%s'\n", full.c_str());
  std::fflush(stdout);
  return image.dump(full.c_str()) != 0;
}

bool decode_sof(const std::string& input, const std::string& output) {
  const std::string full = FIO_PATH(input).get_full_path();
  std::printf("Info: Decode memory image in '%s'\n", full.c_str());
  std::fflush(stdout);
  std::unique_ptr<MIMG_BASE> image;
  if (!packetlens_read_sof(full, image)) return false;
  if (!image) {
    std::printf("Info: File '%s' contains no memory image data.\n", full.c_str());
    return true;
  }
  return dump_image(*image, output);
}

bool decode_boot_data(const std::string& input, const std::string& output) {
  const std::string full = FIO_PATH(input).get_full_path();
  std::printf("Info: Decode boot data in '%s'\n", full.c_str());
  std::fflush(stdout);
  auto image = std::make_unique<MIMG_BOOT_DATA_SRC>(nullptr);
  if (image->read_elf(full.c_str()) == 0) return false;
  return dump_image(*image, output);
}

// Both inputs given, or the given one missing: reported, false.
bool check_inputs(const PACKETLENS_CMDLINE& cmd) {
  if (!cmd.sof_input.empty() && !cmd.object_input.empty()) {
    std::fprintf(stderr, "Error: More than one input file is specified.\n");
    return false;
  }
  for (const std::string* input : {&cmd.sof_input, &cmd.object_input}) {
    if (input->empty()) continue;
    const FIO_PATH path(*input);
    if (!FIO_FILE_SYSTEM::exists(path)) {
      std::fprintf(stderr, "Error: Input file '%s' does not exist.\n", path.get_full_path().c_str());
      return false;
    }
  }
  return true;
}

int entry(int argc, char** argv) {
  const std::string program = packetlens_program_name(argc, argv);
  PACKETLENS_CMDLINE cmd;
  if (!packetlens_parse(argc, argv, cmd)) {
    packetlens_print_usage(program, stderr);
    std::fprintf(stderr, "Info: Operation failed.\n");
    return 1;
  }
  if (cmd.help) {
    packetlens_print_version(program, stdout);
    packetlens_print_usage(program, stdout);
    return 0;
  }
  if (cmd.version) {
    packetlens_print_version(program, stdout);
    return 0;
  }

  bool ok = check_inputs(cmd);
  if (ok) {
    if (!cmd.sof_input.empty()) {
      ok = decode_sof(cmd.sof_input, cmd.output);
    } else if (!cmd.object_input.empty()) {
      ok = decode_boot_data(cmd.object_input, cmd.output);
    } else {
      std::fprintf(stderr, "Error: No input has been specified.\n");
      ok = false;
    }
  }
  std::fflush(stdout);
  if (ok) {
    std::printf("Info: All done!\n");
    return 0;
  }
  std::fprintf(stderr, "Info: Operation failed.\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  msg_set_stack_size(0);
  return msg_exe_main(argc, argv, entry);
}
