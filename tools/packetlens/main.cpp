// packetlens: shows the processor memory image carried by a boot-data object
// file (".o") or an SRAM Object File (".sof") as a readable listing.
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cmdline.h"
#include "confkit/platform/bootpack.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"
#include "sof_reader.h"

namespace {

// A failure's cause, on standard error; file texts in it are shown escaped.
void report_error(const std::string& text) {
  std::fprintf(stderr, "Error: %s\n", gen_escape_text(text).c_str());
}

// Dumps an image to the output path, or to standard output when there is none.
// The output file is replaced whole or not at all: the listing goes into a
// temporary file beside it that is renamed over it once complete.
bool dump_image(MIMG_BASE& image, const std::string& output) {
  if (output.empty()) {
    if (image.dump(nullptr) != 0) return true;
    report_error(image.last_error());
    return false;
  }
  const std::string full = FIO_PATH(output).get_full_path();
  std::printf("Info: Data is dumped to '%s'\n", full.c_str());
  std::fflush(stdout);
  std::string reason;
  const bool written = fio_replace_file(
      FIO_PATH(full),
      [&image](int, const std::string& temp_path, std::string& why) {
        errno = 0;
        if (image.dump(temp_path.c_str()) != 0) return true;
        why = errno != 0 ? std::strerror(errno) : image.last_error();
        return false;
      },
      reason);
  if (!written) report_error("Can't write '" + full + "': " + reason);
  return written;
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
  if (image->read_elf(full.c_str()) == 0) {
    report_error(image->last_error());
    return false;
  }
  return dump_image(*image, output);
}

// True when both paths name one existing file (the same device and inode, so
// links and other spellings of the path count too).
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Both inputs given, the given one missing, or the output naming the input:
// reported, false.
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
    // Writing the listing over the input would destroy it.
    if (!cmd.output.empty() && same_file(*input, cmd.output)) {
      std::fprintf(stderr, "Error: Output file '%s' is the input file '%s'.\n",
                   FIO_PATH(cmd.output).get_full_path().c_str(), path.get_full_path().c_str());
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
  // A write past the file-size limit or into a pipe that nobody reads fails
  // with EFBIG or EPIPE instead of killing the process, so the writer removes
  // its temporary file and the failure is reported with exit status 1.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  msg_set_stack_size(0);
  return msg_exe_main(argc, argv, entry);
}
