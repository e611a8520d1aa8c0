// packetlens: shows the processor memory image carried by a boot-data object
// file (".o") or an SRAM Object File (".sof") as a readable listing.
#include <sys/stat.h>
#include <unistd.h>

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

// A stream that writes to a file descriptor with CR LF line ends (the form of
// the listing files), keeping the errno of a failed write.
struct CRLF_SINK {
  int fd = -1;
  int error = 0;
};

ssize_t crlf_write(void* cookie, const char* data, size_t size) {
  auto* sink = static_cast<CRLF_SINK*>(cookie);
  std::string text;
  text.reserve(size + size / 32 + 1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') text += '\r';
    text += data[i];
  }
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(sink->fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      sink->error = n < 0 ? errno : EIO;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(size);
}

// Writes the listing to an open descriptor; false with the reason on failure.
bool dump_to_descriptor(MIMG_BASE& image, int fd, std::string& reason) {
  CRLF_SINK sink{fd, 0};
  cookie_io_functions_t functions{};
  functions.write = crlf_write;
  std::FILE* stream = fopencookie(&sink, "w", functions);
  if (stream == nullptr) {
    reason = std::strerror(errno);
    return false;
  }
  const bool dumped = image.dump_to_stream(stream);
  const bool closed = std::fclose(stream) == 0;
  if (dumped && closed) return true;
  reason = sink.error != 0 ? std::strerror(sink.error) : image.last_error();
  return false;
}

// Dumps an image to the output path, or to standard output when there is none.
// The output file is replaced whole or not at all (fio_replace_file).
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
      [&image](int fd, const std::string&, std::string& why) {
        return dump_to_descriptor(image, fd, why);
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
      if (fio_last_open_errno() != 0 && fio_last_open_errno() != ENOENT) {
        std::fprintf(stderr, "Error: Can't open input file '%s': %s.\n", path.get_full_path().c_str(),
                     fio_last_open_error().c_str());
      } else {
        std::fprintf(stderr, "Error: Input file '%s' does not exist.\n", path.get_full_path().c_str());
      }
      return false;
    }
    // Writing the listing over the input would destroy it.
    if (!cmd.output.empty() && fio_is_same_file(path, FIO_PATH(cmd.output))) {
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

  // No output of the program replaces a file it reads.
  FIO_INPUT_GUARD inputs;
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
