// "confconv hex IN -o OUT.hex [--start ADDR] [--count-down]": writes any
// binary file as Intel HEX output (plain data). Counting up, byte i lies at
// ADDR + i; counting down, at ADDR - i.
//
// "confconv unhex IN.hex [-o OUT] [--fill BYTE] [--max-size BYTES] [--list]":
// reads an Intel HEX file and writes its data from the lowest to the highest
// address, the gaps filled with BYTE (0xFF unless given); --list prints the
// data runs. A few records can span 4 GiB: an output larger than BYTES
// (256 MiB unless given) is refused, and one that is mostly fill is warned
// about with its span and fill. A file without data writes nothing and fails.
//
// Output files replace their targets whole or not at all.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "convert_output.h"
#include "confkit/core/pgmio_file_errors.h"
#include "confkit/core/pgmio_options.h"
#include "confkit/objfiles/pgmio_hex_reader.h"
#include "confkit/objfiles/pgmio_raw_writers.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"

namespace {

// The largest output unhex writes unless --max-size says otherwise.
constexpr uint64_t kUnhexDefaultMaxSize = 256ull << 20;
// Fill above this many bytes, and above the data's own size, is warned about.
constexpr uint64_t kUnhexFillWarning = 1ull << 20;

// The extensions of Intel HEX files: the HEX file type's and the HEX output type's.
bool is_hex_extension(const FIO_PATH& path) {
  const std::string ext = path.get_dot_extension_lower();
  return ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_HEX) ||
         ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_HEXOUT);
}

int write_hex(const FIO_PATH& out, const std::string& output, const std::vector<uint8_t>& data,
              unsigned long long start, bool count_down, uint32_t record_size);

struct HEX_ARGS {
  std::string input, output, type;
  uint32_t start = 0;
  uint32_t record_size = 0;  // 0: the default
  bool count_down = false;
};

int run_hex(const CLI::App& app, const HEX_ARGS& a) {
  if (a.input.empty()) return confconv_usage_error(app, "missing input: IN");
  if (a.output.empty()) return confconv_usage_error(app, "missing output: -o FILE");
  const std::string& input = a.input;
  const std::string& output = a.output;
  const unsigned long long start = a.start;
  const bool count_down = a.count_down;
  if (confconv_writes_stdout(output)) confconv_data_to_stdout();
  FIO_PATH out(confconv_output_path(output));
  // A device, a FIFO or standard output is written as it is named; so is any
  // output whose type --type gives.
  if (a.type.empty() && !confconv_is_stdio(output) && !confconv_names_special_file(out.str())) {
    if (out.get_extension().empty()) out.set_extension("hexout");
    if (!is_hex_extension(out)) {
      std::fprintf(stderr,
                   "confconv hex: '%s' does not name an Intel HEX file (.hex or .hexout; --type hex writes it "
                   "under any name)\n",
                   output.c_str());
      return 1;
    }
  }

  std::vector<uint8_t> data;
  if (confconv_is_stdio(input)) {
    // Standard input is read whole, as much as a file may hold.
    std::string bytes, reason;
    if (!confconv_read_stdin(0xFFFFFFFFull / 8, bytes, reason)) {
      std::fprintf(stderr, "confconv hex: cannot read standard input: %s\n", reason.c_str());
      return 1;
    }
    data.assign(bytes.begin(), bytes.end());
    return write_hex(out, output, data, start, count_down, a.record_size);
  }
  FIO_BIN_IFILE in;
  if (!in.open(FIO_PATH(input))) {
    pgmio_report_read_error(FIO_PATH(input), in.open_error());
    return 1;
  }
  // The writer counts bits in 32 bits.
  if (in.size() > 0xFFFFFFFFull / 8) {
    std::fprintf(stderr, "confconv hex: '%s' holds %" PRIu64 " bytes; at most %llu fit\n", input.c_str(),
                 in.size(), 0xFFFFFFFFull / 8);
    return 1;
  }
  errno = 0;
  if (!in.read_all(data)) {
    FIO_OPEN_ERROR error;
    error.code = errno != 0 ? errno : EIO;
    error.reason = std::strerror(error.code);
    pgmio_report_read_error(FIO_PATH(input), error);
    return 1;
  }
  in.close();
  return write_hex(out, output, data, start, count_down, a.record_size);
}

int write_hex(const FIO_PATH& out, const std::string& output, const std::vector<uint8_t>& data,
              unsigned long long start, bool count_down, uint32_t record_size) {
  const uint64_t n = data.size();
  const uint64_t first = static_cast<uint64_t>(start);
  if (n > 0 && (count_down ? n > first + 1 : first + n > 0x100000000ull)) {
    std::fprintf(stderr,
                 "confconv hex: %" PRIu64 " bytes counting %s from 0x%08llX do not fit in the 32-bit "
                 "address space\n",
                 n, count_down ? "down" : "up", start);
    return 1;
  }

  PGMIO_FILE_OPTIONS options;
  options.set_hex_start_address(static_cast<uint32_t>(start));
  options.set_hex_address_count_up(!count_down);
  if (record_size != 0) options.set_hex_record_bytes(record_size);
  const int internal_errors = MSG_INTERNAL_ERROR::count();
  bool written = false;
  {
    // What the library says about a failed write is shown, unless the
    // failure is a reader of standard output that stopped early.
    MSG_CAPTURE capture;
    written = write_hexout_file(out, data.data(), static_cast<uint32_t>(n * 8), options, false, true, true);
    if (written || !confconv_writes_stdout(out.str()) || !confconv_stdout_reader_gone()) {
      replay_messages(capture, "", {}, {});
    }
  }
  if (!written) return 1;
  if (MSG_INTERNAL_ERROR::count() != internal_errors) return 1;
  confconv_info("Wrote %s (%" PRIu64 " bytes from 0x%08llX counting %s)",
                confconv_is_stdio(output) ? "standard output" : out.get_full_path().c_str(), n, start,
                count_down ? "down" : "up");
  return 0;
}

// A data run with its sort key. The run pointer is borrowed from the reader's segment list, so the
// reader must outlive the entries.
struct PLACED {
  uint64_t address;  // absolute address of the first byte
  const PGMIO_HEX_SEGMENT* run;
};

// Writes the runs from the lowest address to the highest with the gaps filled.
bool write_flat(int fd, const std::vector<PLACED>& runs, uint8_t fill, std::string& reason) {
  // Needs runs sorted and free of overlaps: otherwise p.address - next would wrap around to a huge
  // gap.
  PGMIO_RAW_OSTREAM stream(fd);
  const std::vector<uint8_t> gap(PGMIO_RAW_OSTREAM::kBufferBytes, fill);
  // Output begins at the first run's address, so nothing is written for the addresses below it.
  // After a 16-byte run at 0x100, next is 0x110, and a run at 0x120 is preceded by 16 fill bytes.
  uint64_t next = runs.empty() ? 0 : runs.front().address;
  for (const PLACED& p : runs) {
    // A gap can span much of the address space, so it is written in pieces from one buffer, and
    // the loop stops as soon as the stream fails.
    for (uint64_t left = p.address - next; left > 0 && stream.good();) {
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, gap.size()));
      stream.write(gap.data(), piece);
      left -= piece;
    }
    stream.write(p.run->data.data(), p.run->data.size());
    next = p.address + p.run->data.size();
  }
  // Flushed before the final test so that a failure on the last buffered bytes is also seen.
  stream.flush();
  if (!stream.good()) reason = stream.reason();
  return stream.good();
}

struct UNHEX_ARGS {
  std::string input, output;
  uint8_t fill = 0xFF;
  uint64_t max_size = kUnhexDefaultMaxSize;
  bool list = false;
};

int run_unhex(const CLI::App& app, const UNHEX_ARGS& a) {
  if (a.input.empty()) return confconv_usage_error(app, "missing input: IN.hex");
  if (a.output.empty() && !a.list) return confconv_usage_error(app, "missing output: -o FILE (or --list)");
  const std::string& input = a.input;
  const std::string& output = a.output;
  const uint8_t fill = a.fill;
  const uint64_t max_size = a.max_size;
  const bool list = a.list;
  const bool from_stdin = confconv_is_stdio(input);
  // With the data on standard output, the run list goes to standard error.
  std::FILE* listing = stdout;
  if (!output.empty() && confconv_writes_stdout(output)) {
    confconv_data_to_stdout();
    listing = stderr;
  }
  if (!from_stdin && !is_hex_extension(FIO_PATH(input))) {
    std::fprintf(stderr, "confconv unhex: '%s' does not name an Intel HEX file (.hex or .hexout)\n",
                 input.c_str());
    return 1;
  }

  PGMIO_HEX_READER reader;
  if (from_stdin) {
    // Standard input is held whole: at most the text of the largest output
    // in the longest records (under 2.9 characters a byte) and a margin.
    std::string text, reason;
    if (!confconv_read_stdin(3 * max_size + (1u << 20), text, reason)) {
      std::fprintf(stderr, "confconv unhex: cannot read standard input: %s\n", reason.c_str());
      return 1;
    }
    if (!reader.read_text(text, "standard input", false)) return 1;
  } else if (!reader.read(FIO_PATH(input), false)) {
    // The reader has reported why.
    return 1;
  }
  const PGMIO_HEX_SEGMENT_LIST& segments = reader.get_segments();

  if (list) {
    std::fprintf(listing, "%zu data run%s in file order\n", segments.size(), segments.size() == 1 ? "" : "s");
    for (size_t i = 0; i < segments.size(); ++i) {
      const PGMIO_HEX_SEGMENT& s = segments[i];
      const uint64_t first = uint64_t{s.base} + s.start;
      std::fprintf(listing,
                   "  %zu: 0x%08" PRIX64 "-0x%08" PRIX64 ", %zu byte%s (base 0x%08" PRIX32
                   ", offsets 0x%04" PRIX32 "-0x%04" PRIX32 ")\n",
                   i + 1, first, first + s.data.size() - 1, s.data.size(), s.data.size() == 1 ? "" : "s",
                  s.base, s.start, s.end);
    }
  }
  if (output.empty()) return 0;
  // The reader has warned that the file holds no data; an empty output
  // would pass for a converted file.
  if (segments.empty()) {
    std::fprintf(stderr, "confconv unhex: '%s' holds no data; nothing written\n", input.c_str());
    return 1;
  }

  std::vector<PLACED> runs;
  runs.reserve(segments.size());
  for (const auto& s : segments) runs.push_back({uint64_t{s.base} + s.start, &s});
  std::stable_sort(runs.begin(), runs.end(),
                   [](const PLACED& a, const PLACED& b) { return a.address < b.address; });
  for (size_t i = 1; i < runs.size(); ++i) {
    const uint64_t previous_end = runs[i - 1].address + runs[i - 1].run->data.size();
    if (runs[i].address < previous_end) {
      std::fprintf(stderr, "confconv unhex: '%s' holds data for address 0x%08" PRIX64 " more than once\n",
                   input.c_str(), runs[i].address);
      return 1;
    }
  }
  uint64_t low = 0, high = 0, data_bytes = 0;
  if (!runs.empty()) {
    low = high = runs.front().address;
    for (const auto& p : runs) {
      high = std::max<uint64_t>(high, p.address + p.run->data.size());
      data_bytes += p.run->data.size();
    }
  }
  const uint64_t span = high - low;
  const uint64_t fill_bytes = span - data_bytes;
  if (span > static_cast<uint64_t>(max_size)) {
    std::fprintf(stderr,
                 "confconv unhex: '%s' spans %" PRIu64 " bytes (addresses 0x%08" PRIX64 "-0x%08" PRIX64
                 "), %" PRIu64 " of them fill; that is above the largest output, %" PRIu64 " bytes "
                 "(raise it with --max-size)\n",
                 input.c_str(), span, low, high - 1, fill_bytes, max_size);
    return 1;
  }
  if (fill_bytes > kUnhexFillWarning && fill_bytes > data_bytes) {
    std::fprintf(stderr,
                 "confconv unhex: warning: '%s' spans %" PRIu64 " bytes (addresses 0x%08" PRIX64
                 "-0x%08" PRIX64 ") for %" PRIu64 " bytes of data; %" PRIu64 " bytes are fill 0x%02X\n",
                 input.c_str(), span, low, high - 1, data_bytes, fill_bytes, fill);
  }
  std::string reason;
  const FIO_PATH out(confconv_output_path(output));
  if (!fio_replace_file(
          out, [&](int fd, const std::string&, std::string& why) {
            return write_flat(fd, runs, static_cast<uint8_t>(fill), why);
          },
          reason)) {
    // A reader that stopped early is no error to report.
    if (confconv_writes_stdout(output) && confconv_stdout_reader_gone()) return 1;
    std::fprintf(stderr, "confconv unhex: cannot write '%s': %s\n", output.c_str(), reason.c_str());
    return 1;
  }
  confconv_info("Wrote %s (%" PRIu64 " bytes, addresses 0x%08" PRIX64 "-0x%08" PRIX64 ")",
                confconv_is_stdio(output) ? "standard output" : out.get_full_path().c_str(), high - low, low,
                high - 1);
  return 0;
}

CONFCONV_ACTION declare_hex(CLI::App& app) {
  auto a = std::make_shared<HEX_ARGS>();
  app.add_option("IN", a->input, "the binary file to write as Intel HEX (- for standard input)");
  app.add_option("-o,--output", a->output,
                 "the Intel HEX file to write (.hex or .hexout; .hexout added to a new name without one; - for "
                 "standard output)")
      ->type_name("FILE");
  app.add_option("--type", a->type, "write Intel HEX under the output's name whatever its extension")
      ->check(confconv_one_of({"hex", "hexout"}, "an output type of hex"))
      ->type_name("hex|hexout");
  confconv_add_number(app, "--start", a->start, 0xFFFFFFFF, "the address of the first byte (default 0)", "an address")
      ->type_name("ADDR");
  app.add_flag("--count-down", a->count_down, "byte i lies at ADDR - i instead of ADDR + i");
  app.add_option_function<std::string>(
         "--record-size",
         [a](const std::string& text) {
           uint64_t n = 0;
           confconv_parse_number(text, 255, n);
           a->record_size = static_cast<uint32_t>(n);
         },
         "data bytes a record holds, 1 to 255 (default 128)")
      ->check(CLI::Validator(
          [](std::string& text) {
            uint64_t n = 0;
            if (confconv_parse_number(text, 255, n) && n >= 1) return std::string();
            return "'" + gen_escape_text(text) + "' is not a record size (1 to 255 data bytes)";
          },
          ""))
      ->type_name("N");
  return [&app, a] { return run_hex(app, *a); };
}

CONFCONV_ACTION declare_unhex(CLI::App& app) {
  auto a = std::make_shared<UNHEX_ARGS>();
  app.add_option("IN.hex", a->input, "the Intel HEX file to read (.hex or .hexout; - for standard input)");
  app.add_option("-o,--output", a->output,
                 "the binary file to write: the data from the lowest to the highest address (- for standard "
                 "output)")
      ->type_name("FILE");
  confconv_add_number(app, "--fill", a->fill, 0xFF, "the byte the gaps between the data are filled with (default 0xFF)",
                      "a byte")
      ->type_name("BYTE");
  // The widest span HEX records reach: 4 GiB and one 64 KiB segment.
  confconv_add_number(app, "--max-size", a->max_size, 0x100010000ull,
                      "the largest output written (default 256 MiB); a wider span of addresses is refused",
                      "a size in bytes")
      ->type_name("BYTES");
  app.add_flag("--list", a->list, "print the data runs in file order");
  return [&app, a] { return run_unhex(app, *a); };
}

const CONFCONV_COMMAND_REGISTRAR hex_cmd({"hex", "IN -o OUT.hex [--start ADDR] [--count-down] [--record-size N] [--type hex|hexout]",
                                         "write a binary file as Intel HEX", declare_hex});
const CONFCONV_COMMAND_REGISTRAR unhex_cmd({"unhex", "IN.hex [-o OUT] [--fill BYTE] [--max-size BYTES] [--list]",
                                           "write the data of an Intel HEX file as a binary file",
                                           declare_unhex});

}  // namespace
