// "confconv convert IN.sof [IN2.sof ...] -o OUT [options]": converts designs
// into a programming file whose type follows OUT's extension:
//
//   .rbf  Raw Binary File        the chain's configuration bitstream, byte by byte
//   .ttf  Tabular Text File      the same bytes as decimal numbers, 16 a line
//   .hex  Intel HEX output       the same bytes from --hex-start ADDR (default 0),
//                                counting up unless --hex-count-down is given
//   .rpd  raw programming data   the memory image of one serial configuration
//                                device (its Programmer Object File) as it is
//
// The input files form one chain, first file first, whose bitstream is sent in
// that order. --mode ps|fpp|as|N picks the configuration scheme (passive
// serial 0, fast passive parallel 6, active serial 7, or any mode number 0 to
// 7); --compress has every device decompress its data on chip; --key KEYFILE
// encrypts with the key held in KEYFILE (32 or 64 hexadecimal digits, never
// shown). Each file written is reported as "<kind> ; <full path>".
//
// The outputs are first written into a private scratch directory; they replace
// their targets (whole or not at all) only when every step succeeded and no
// internal error was reported, so a failed conversion leaves nothing behind.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chain_files.h"
#include "commands.h"
#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/core/pgmio_options.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/objfiles/pgmio_raw_writers.h"
#include "confkit/platform/keymem.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"

namespace {

constexpr const char* kCommand = "confconv convert";
constexpr const char* kUsage =
    "Usage: confconv convert IN.sof [IN2.sof ...] -o OUT.rbf|OUT.ttf|OUT.hex|OUT.rpd\n"
    "         [--mode ps|fpp|as|N] [--compress] [--key KEYFILE] [--hex-start ADDR] [--hex-count-down]\n";

// The family of the serial configuration devices, whose memory image is the
// only content of a raw programming data file.
constexpr uint32_t kSerialConfigDeviceFamily = 7;

// What the command line asks for.
struct CONVERT_REQUEST {
  std::vector<std::string> inputs;
  std::string output;
  PGMIO_PASSIVE_PROGRAMMING_MODE mode = PGMIO_PASSIVE_SERIAL;
  bool compress = false;
  std::string key_file;
  uint32_t hex_start = 0;
  bool hex_start_given = false;
  bool hex_count_down = false;
};

bool parse_mode(const std::string& text, PGMIO_PASSIVE_PROGRAMMING_MODE& mode) {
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

// 0 when the arguments make a request, else 2 after printing why.
int parse_request(const std::vector<std::string>& args, CONVERT_REQUEST& req) {
  const auto usage = [](const char* why, const std::string& what) {
    if (why != nullptr) std::fprintf(stderr, "%s: %s%s\n", kCommand, why, what.c_str());
    std::fputs(kUsage, stderr);
    return 2;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "-o" && has_value && req.output.empty()) {
      req.output = args[++i];
    } else if (a == "--mode" && has_value) {
      if (!parse_mode(args[++i], req.mode)) return usage("not a programming mode: ", args[i]);
    } else if (a == "--compress") {
      req.compress = true;
    } else if (a == "--key" && has_value && req.key_file.empty()) {
      req.key_file = args[++i];
    } else if (a == "--hex-start" && has_value) {
      long long start = 0;
      if (!gen_parse_integer(args[++i], start) || start < 0 || start > 0xFFFFFFFFLL) {
        return usage("not an address (0 to 0xFFFFFFFF): ", args[i]);
      }
      req.hex_start = static_cast<uint32_t>(start);
      req.hex_start_given = true;
    } else if (a == "--hex-count-down") {
      req.hex_count_down = true;
    } else if (!a.empty() && a[0] != '-') {
      req.inputs.push_back(a);
    } else {
      return usage(nullptr, "");
    }
  }
  if (req.inputs.empty() || req.output.empty()) return usage(nullptr, "");
  return 0;
}

// How an output type is made.
enum class OUTPUT_KIND {
  RAW_BITSTREAM,         // the chain's bitstream through the raw-output stage
  RAW_PROGRAMMING_DATA,  // one configuration device's memory image as it is
};

struct OUTPUT_TYPE {
  FIO_EXTENSION_TYPE type;
  OUTPUT_KIND kind;
  void (PGMIO_FILE_OPTIONS::*request)(bool);
};

// The output types by the extension that selects them.
constexpr OUTPUT_TYPE kOutputTypes[] = {
    {FIO_EXT_RBF, OUTPUT_KIND::RAW_BITSTREAM, &PGMIO_FILE_OPTIONS::set_create_rbf_file},
    {FIO_EXT_TTF, OUTPUT_KIND::RAW_BITSTREAM, &PGMIO_FILE_OPTIONS::set_create_ttf_file},
    {FIO_EXT_HEX, OUTPUT_KIND::RAW_BITSTREAM, &PGMIO_FILE_OPTIONS::set_create_hex_file},
    {FIO_EXT_RPD, OUTPUT_KIND::RAW_PROGRAMMING_DATA, &PGMIO_FILE_OPTIONS::set_create_cds_bin_file},
};

// Sets the file type flag that the output's extension (in any case) selects
// and clears the others; null when it selects none.
const OUTPUT_TYPE* select_output_type(const FIO_PATH& output, PGMIO_FILE_OPTIONS& options) {
  const std::string ext = output.get_dot_extension_lower();
  const OUTPUT_TYPE* selected = nullptr;
  for (const OUTPUT_TYPE& t : kOutputTypes) {
    const bool match = !ext.empty() && ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(t.type);
    (options.*t.request)(match);
    if (match) selected = &t;
  }
  return selected;
}

std::string known_extensions() {
  std::string list;
  for (const OUTPUT_TYPE& t : kOutputTypes) {
    if (!list.empty()) list += ", ";
    list += FIO_EXTENSION_TYPE_INFO::get_extension_string(t.type);
  }
  return list;
}

// A private directory for the outputs until they are complete; removed with
// whatever is left in it.
class SCRATCH_DIRECTORY {
 public:
  SCRATCH_DIRECTORY() {
    std::string templ = gen_get_temp_path() + "/confconv-convert-XXXXXX";
    if (mkdtemp(templ.data()) != nullptr) {
      m_path = templ;
    } else {
      m_error = std::strerror(errno);
    }
  }
  ~SCRATCH_DIRECTORY() {
    if (m_path.empty()) return;
    if (DIR* dir = opendir(m_path.c_str())) {
      while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") unlink((m_path + "/" + name).c_str());
      }
      closedir(dir);
    }
    rmdir(m_path.c_str());
  }
  SCRATCH_DIRECTORY(const SCRATCH_DIRECTORY&) = delete;
  SCRATCH_DIRECTORY& operator=(const SCRATCH_DIRECTORY&) = delete;
  bool ok() const { return !m_path.empty(); }
  const std::string& path() const { return m_path; }
  const std::string& error() const { return m_error; }

 private:
  std::string m_path;
  std::string m_error;
};

// A file written into the scratch directory, and where it goes.
struct STAGED_FILE {
  std::string kind;  // the report line's text before " ; "
  FIO_PATH staged;
  FIO_PATH target;
};

// The files a stage reported, each to go beside the requested output under
// the name the stage gave it.
std::vector<STAGED_FILE> staged_files(const std::vector<std::string>& report, const FIO_PATH& output) {
  std::vector<STAGED_FILE> files;
  for (const std::string& line : report) {
    const size_t sep = line.find(" ; ");
    if (sep == std::string::npos) continue;
    const FIO_PATH staged(line.substr(sep + 3));
    const std::string dir = output.get_directory();
    files.push_back({line.substr(0, sep), staged,
                     dir.empty() ? FIO_PATH(staged.get_file_name()) : FIO_PATH::join(dir, staged.get_file_name())});
  }
  return files;
}

// Copies a complete staged file onto its target, whole or not at all.
bool publish(const STAGED_FILE& file, std::string& reason) {
  FIO_OPEN_ERROR error;
  const int in = fio_open_input_file(file.staged, error);
  if (in < 0) {
    reason = error.reason;
    return false;
  }
  const bool ok = fio_replace_file(
      file.target,
      [&](int out, const std::string&, std::string& why) {
        std::vector<char> buffer(1 << 16);
        for (;;) {
          const ssize_t got = read(in, buffer.data(), buffer.size());
          if (got < 0 && errno == EINTR) continue;
          if (got < 0) {
            why = std::strerror(errno);
            return false;
          }
          if (got == 0) return true;
          for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(out, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) {
              why = std::strerror(errno);
              return false;
            }
            done += put;
          }
        }
      },
      reason);
  close(in);
  return ok;
}

// The device's modes allow the request's mode; a device whose programming
// control data name no modes takes any.
bool device_supports_mode(PGM_DEVICE* device, PGMIO_PASSIVE_PROGRAMMING_MODE mode) {
  PGM_PCF_CONTAINER* info = device->get_pcf_info();
  const PGMIO_PCF_FILE_INFO* record = info != nullptr ? info->get_first(device->get_pcf()) : nullptr;
  const uint32_t mask = record != nullptr ? record->get_prog_mode_mask() : 0;
  return mask == 0 || ((mask >> static_cast<uint32_t>(mode)) & 1u) != 0;
}

// The chain's bitstream through the raw-output stage, into the scratch
// directory; report receives the stage's lines.
bool stage_raw_bitstream(const CONVERT_REQUEST& req, std::vector<CHAIN_FILE>& chain, PGMIO_FILE_OPTIONS& options,
                         const FIO_PATH& staged_output, std::vector<std::string>& report, std::string& summary) {
  const int internal_before = MSG_INTERNAL_ERROR::count();
  PGMIO_F2P::CHAIN elements = chain_elements(chain);
  PGMIO_BIT_VECTOR_LIST reversed;
  if (!PGMIO_F2P::create_concatenated_bitstream(&elements, reversed, false, false, req.mode) ||
      MSG_INTERNAL_ERROR::count() != internal_before) {
    std::fprintf(stderr, "%s: building the chain's bitstream failed\n", kCommand);
    return false;
  }
  uint64_t bits = 0;
  for (const auto& v : reversed) bits += v->get_bit_size();
  const uint64_t bytes = bits / 8;
  if (bits > 0xFFFFFFFFull) {
    std::fprintf(stderr, "%s: the chain's bitstream of %" PRIu64 " bits is too long for one file\n", kCommand,
                 bits);
    return false;
  }
  if (options.create_hex_file() && bytes > 0 &&
      (req.hex_count_down ? bytes > uint64_t{req.hex_start} + 1 : req.hex_start + bytes > 0x100000000ull)) {
    std::fprintf(stderr,
                 "%s: %" PRIu64 " bytes counting %s from 0x%08" PRIX32 " do not fit in the 32-bit address space\n",
                 kCommand, bytes, req.hex_count_down ? "down" : "up", req.hex_start);
    return false;
  }

  summary = "Chain of " + std::to_string(chain.size()) + " device(s):";
  for (const CHAIN_FILE& f : chain) summary += " " + f.element->get_device()->get_name();
  summary += "; " + std::to_string(bits) + " bits (" + std::to_string(bytes) + " bytes)";
  // The library has reported why when the stage fails.
  return write_raw_output_files(reversed, options, staged_output, &report) &&
         MSG_INTERNAL_ERROR::count() == internal_before;
}

// One serial configuration device's memory image as raw programming data.
bool stage_raw_programming_data(std::vector<CHAIN_FILE>& chain, const FIO_PATH& staged_output,
                                std::vector<std::string>& report) {
  if (chain.size() != 1) {
    std::fprintf(stderr, "%s: raw programming data are made from exactly one Programmer Object File\n", kCommand);
    return false;
  }
  const PGM_CHAIN_ELEMENT& e = *chain.front().element;
  if (static_cast<uint32_t>(e.get_device()->get_family_type()) != kSerialConfigDeviceFamily) {
    pgmio_report(OPGMIO_INVALID_SETTING_FOR_CDSBIN_FILE());
    return false;
  }
  const int internal_before = MSG_INTERNAL_ERROR::count();
  const PGMIO_BITFIELD& b = *e.get_bitfield();
  if (!write_raw_programming_data_file(staged_output, b.get_base_address(), b.get_bit_size()) ||
      MSG_INTERNAL_ERROR::count() != internal_before) {
    return false;
  }
  FIO_PATH written = staged_output;
  written.set_extension(FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_RPD));
  report.push_back(std::string(FIO_EXTENSION_TYPE_INFO::get_type_description(FIO_EXT_RPD)) + " ; " +
                   written.get_full_path());
  return true;
}

int run_convert(const std::vector<std::string>& args) {
  const int internal_at_start = MSG_INTERNAL_ERROR::count();
  CONVERT_REQUEST req;
  if (const int status = parse_request(args, req); status != 0) return status;

  const FIO_PATH output(req.output);
  PGMIO_FILE_OPTIONS options;
  const OUTPUT_TYPE* type = select_output_type(output, options);
  if (type == nullptr) {
    std::fprintf(stderr, "%s: '%s' names no programming file type this command writes (%s)\n", kCommand,
                 req.output.c_str(), known_extensions().c_str());
    return 1;
  }
  const bool raw_bitstream = type->kind == OUTPUT_KIND::RAW_BITSTREAM;
  if (!raw_bitstream && (req.compress || !req.key_file.empty())) {
    std::fprintf(stderr, "%s: --compress and --key apply to bitstream outputs only\n", kCommand);
    return 2;
  }
  if (type->type != FIO_EXT_HEX && (req.hex_start_given || req.hex_count_down)) {
    std::fprintf(stderr, "%s: --hex-start and --hex-count-down apply to Intel HEX output only\n", kCommand);
    return 2;
  }
  if (raw_bitstream && req.mode >= 1 && req.mode <= 3) {
    pgmio_report(OPGMIO_INVALID_MODE_FOR_FILE(output.get_extension()));
    return 1;
  }
  if (!cmp_enc_allowed(req.mode, req.compress, !req.key_file.empty())) return 1;
  options.set_mode(req.mode);
  options.set_hex_start_address(req.hex_start);
  options.set_hex_address_count_up(!req.hex_count_down);

  KEYMEM_SECTION digits;
  size_t n_digits = 0;
  if (!req.key_file.empty() && !read_key_file(kCommand, req.key_file, digits, n_digits)) return 1;
  std::vector<CHAIN_FILE> chain;
  CHAIN_LOAD how;
  how.command = kCommand;
  how.compress = req.compress;
  how.bitstream_only = raw_bitstream;
  how.key = &digits;
  how.n_key_digits = n_digits;
  if (!load_chain(req.inputs, how, chain)) return 1;
  digits.release();
  for (const CHAIN_FILE& f : chain) {
    if (!device_supports_mode(f.element->get_device(), req.mode)) {
      pgmio_report(OPGMIO_DEVICE_DOES_NOT_SUPPORT_MODE(f.element->get_device()->get_name()));
      return 1;
    }
  }

  SCRATCH_DIRECTORY scratch;
  if (!scratch.ok()) {
    std::fprintf(stderr, "%s: cannot make a scratch directory in '%s': %s\n", kCommand,
                 gen_get_temp_path().c_str(), scratch.error().c_str());
    return 1;
  }
  const FIO_PATH staged_output = FIO_PATH::join(scratch.path(), output.get_file_name());
  std::vector<std::string> report;
  std::string summary;
  const bool staged = raw_bitstream ? stage_raw_bitstream(req, chain, options, staged_output, report, summary)
                                    : stage_raw_programming_data(chain, staged_output, report);
  if (!staged || MSG_INTERNAL_ERROR::count() != internal_at_start) {
    std::fprintf(stderr, "%s: no file written\n", kCommand);
    return 1;
  }
  const std::vector<STAGED_FILE> files = staged_files(report, output);
  for (const STAGED_FILE& file : files) {
    std::string reason;
    if (!publish(file, reason)) {
      std::fprintf(stderr, "%s: cannot write '%s': %s\n", kCommand, file.target.str().c_str(), reason.c_str());
      return 1;
    }
  }
  if (!summary.empty()) std::printf("%s\n", summary.c_str());
  for (const STAGED_FILE& file : files) std::printf("%s ; %s\n", file.kind.c_str(), file.target.get_full_path().c_str());
  return 0;
}

const CONFCONV_COMMAND_REGISTRAR convert_cmd(
    {"convert",
     "IN.sof [IN2.sof ...] -o OUT.rbf|.ttf|.hex|.rpd [--mode ps|fpp|as|N] [--compress] [--key KEYFILE] "
     "[--hex-start ADDR] [--hex-count-down]",
     "convert designs into a programming file of the output's type", run_convert});

}  // namespace
