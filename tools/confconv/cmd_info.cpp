// "confconv info FILE [--data [--offset N] [--length N]]": reads any device
// file the library reads (SRAM Object File, Programmer Object File, partial
// SRAM Object File, JTAG Indirect Configuration file) and prints its device
// and the bitfield's text dump; with --data a hexadecimal dump of its data
// follows, as xxd shows a file: the address, 16 bytes in pairs and their
// printable characters, for each memory the file holds. A processor
// device's SRAM Object File also gets a summary of the memory image it
// carries.
#include <cinttypes>
#include <cstdio>
#include <ostream>
#include <streambuf>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "commands.h"
#include "convert_output.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/objfiles/pgmio_device_file_reader.h"
#include "confkit/platform/bootpack.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"

namespace {

// Passes the dump to standard output with the file's texts shown escaped
// (gen_escape_text); the dump's own line breaks and tabs stay. Whole lines are
// escaped, so a character is never cut apart between two pieces.
class ESCAPING_STDOUT : public std::streambuf {
 public:
  ESCAPING_STDOUT() { setp(m_buffer, m_buffer + sizeof m_buffer); }
  ~ESCAPING_STDOUT() override { sync(); }

 protected:
  int overflow(int c) override {
    take_buffer();
    if (c != traits_type::eof()) m_pending += static_cast<char>(c);
    return write_lines(false) ? traits_type::not_eof(c) : traits_type::eof();
  }
  int sync() override {
    take_buffer();
    return write_lines(true) ? 0 : -1;
  }

 private:
  void take_buffer() {
    m_pending.append(pbase(), pptr());
    setp(m_buffer, m_buffer + sizeof m_buffer);
  }
  // Writes the complete lines of the pending text, or all of it.
  bool write_lines(bool everything) {
    size_t end = m_pending.size();
    if (!everything) {
      const size_t last_break = m_pending.rfind('\n');
      end = last_break == std::string::npos ? 0 : last_break + 1;
    }
    if (end == 0) return true;
    const std::string shown = gen_escape_text(std::string_view(m_pending).substr(0, end), true);
    m_pending.erase(0, end);
    return std::fwrite(shown.data(), 1, shown.size(), stdout) == shown.size();
  }

  char m_buffer[65536];
  std::string m_pending;
};

// The texts a file gives its bitfield, each made one escaped line, so that no
// file can start a line of its own in the dump.
void escape_file_texts(PGMIO_BITFIELD& bitfield) {
  bitfield.set_read_file_creator(gen_escape_text(bitfield.get_read_file_creator()));
  bitfield.set_comment(gen_escape_text(bitfield.get_comment()));
  for (std::string& entry : bitfield.get_clamp_vector()) entry = gen_escape_text(entry);
}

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

// The bytes from offset (at most length of them) as xxd prints them: the
// address in 8 hexadecimal digits, ": ", 16 bytes in groups of two, two
// blanks and the bytes as characters ('.' for those that do not print).
void print_hex_dump(const uint8_t* bytes, uint64_t n, uint64_t offset, std::optional<uint64_t> length) {
  if (offset >= n) return;
  const uint64_t end = length ? std::min<uint64_t>(n, offset + std::min<uint64_t>(*length, n - offset)) : n;
  char line[96];
  for (uint64_t at = offset; at < end; at += 16) {
    const uint64_t count = std::min<uint64_t>(16, end - at);
    char* p = line + std::snprintf(line, 16, "%08" PRIx64 ":", at);
    for (uint64_t i = 0; i < 16; ++i) {
      if (i % 2 == 0) *p++ = ' ';
      if (i < count) {
        p += std::snprintf(p, 3, "%02x", bytes[at + i]);
      } else {
        *p++ = ' ';
        *p++ = ' ';
      }
    }
    *p++ = ' ';
    *p++ = ' ';
    for (uint64_t i = 0; i < count; ++i) {
      const uint8_t c = bytes[at + i];
      *p++ = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
    }
    *p++ = '\n';
    std::fwrite(line, 1, static_cast<size_t>(p - line), stdout);
  }
}

void print_data(const PGMIO_BITFIELD& b, uint64_t offset, std::optional<uint64_t> length) {
  struct MEMORY {
    const char* name;
    const uint8_t* bytes;
    uint64_t n;
  };
  const PGMIO_SEC_BITFIELD* sec = b.get_sec_bitfield();
  const MEMORY memories[] = {
      {"Data", b.get_base_address(), b.get_byte_size()},
      {"CFF data", b.get_cff_base_address(), b.get_cff_byte_size()},
      {"UNVM data", b.get_unvm_base_address(), b.get_unvm_byte_size()},
      {"Second memory", sec ? sec->get_base_address() : nullptr, sec ? sec->get_byte_size() : 0},
  };
  for (const MEMORY& m : memories) {
    if (m.bytes == nullptr || m.n == 0) continue;
    std::printf("%s (%" PRIu64 " bytes):\n", m.name, m.n);
    print_hex_dump(m.bytes, m.n, offset, length);
  }
}

// The largest device file read from standard input.
constexpr uint64_t kMaxStdinBytes = 1ull << 30;

int run_info(const CLI::App& app, const std::string& given, bool with_data, const std::string& type,
             std::optional<uint64_t> offset, std::optional<uint64_t> length) {
  if (given.empty()) return confconv_usage_error(app, "missing input: FILE");
  if ((offset || length) && !with_data) return confconv_usage_error(app, "--offset and --length choose what --data shows");
  // Reading (standard input may be slow to come) and listing may take a while.
  const CONFCONV_PROGRESS progress("confconv info: reading and listing");
  std::string file = given;
  // Standard input is read into a private file named by its type, which the
  // reader goes by. The scratch directory is made only then: a file named on
  // the command line is read where it is.
  std::optional<CONVERT_SCRATCH> scratch;
  if (confconv_is_stdio(given)) {
    if (type.empty()) return confconv_usage_error(app, "standard input needs its file type: --type sof|pof|jic|psof");
    std::string bytes, reason;
    if (!confconv_read_stdin(kMaxStdinBytes, bytes, reason)) {
      std::fprintf(stderr, "confconv info: cannot read standard input: %s\n", reason.c_str());
      return 1;
    }
    scratch.emplace();
    if (!scratch->ok()) {
      std::fprintf(stderr, "confconv info: cannot make a scratch directory: %s\n", scratch->error().c_str());
      return 1;
    }
    file = FIO_PATH::join(scratch->path(), "standard-input." + type).str();
    if (std::string why; !fio_replace_file(FIO_PATH(file), bytes.data(), bytes.size(), why)) {
      std::fprintf(stderr, "confconv info: cannot keep standard input in '%s': %s\n", file.c_str(), why.c_str());
      return 1;
    }
  } else if (!type.empty() && FIO_PATH(given).get_dot_extension_lower() != "." + type) {
    return confconv_usage_error(app, "--type gives the type of standard input (-); '" + gen_escape_text(given) +
                                         "' is read by its extension");
  }

  int32_t status = 0;
  std::unique_ptr<PGMIO_BITFIELD> bitfield;
  PGM_DEVICE* device = nullptr;
  std::string device_name;
  std::unique_ptr<MIMG_BASE> image;
  // The reader has reported why when it fails.
  // Without --data the file is read for inspection: every packet and the
  // checksum are checked, the programming data are skipped, and memory stays
  // small whatever the file's size.
  const auto read = with_data ? PGMIO_DEVICE_FILE_READER::read_file
                              : PGMIO_DEVICE_FILE_READER::inspect_file;
  bool ok = false;
  {
    // What the reader says about the private copy of standard input names
    // standard input.
    MSG_CAPTURE capture;
    ok = read(file, status, bitfield, device, "", &device_name, &image) && bitfield;
    for (const MSG_DELIVERED& m : capture.messages) {
      std::string text = m.text;
      if (file != given) {
        for (size_t at = text.find(file); at != std::string::npos; at = text.find(file, at)) {
          text.replace(at, file.size(), "standard input");
        }
      }
      msg_console_show(m.kind, m.number, text);
    }
    for (const std::string& condition : capture.internal_errors) {
      std::fprintf(stderr, "Internal Error: Sub-system: PGMIO\n%s\n", gen_escape_text(condition).c_str());
    }
  }
  if (!ok) return 1;
  escape_file_texts(*bitfield);
  {
    ESCAPING_STDOUT sink;
    std::ostream out(&sink);
    bitfield->dump(out, device, false);
  }
  if (with_data) print_data(*bitfield, offset.value_or(0), length);
  if (image) print_image_summary(image->image());
  return 0;
}

CONFCONV_ACTION declare_info(CLI::App& app) {
  struct ARGS {
    std::string file, type;
    bool with_data = false;
    std::optional<uint64_t> offset, length;
  };
  auto a = std::make_shared<ARGS>();
  app.add_option("FILE", a->file,
                 "the device file to read (SRAM Object File, Programmer Object File, partial SRAM Object File, "
                 "JTAG Indirect Configuration file; - for standard input)");
  app.add_flag("--data", a->with_data,
               "dump the data too, as xxd does: address, 16 bytes, their characters (each memory the file holds)");
  confconv_add_number(app, "--offset", a->offset, UINT64_MAX >> 1, "with --data: start the dump at byte N",
                      "a byte offset");
  confconv_add_number(app, "--length", a->length, UINT64_MAX >> 1, "with --data: dump at most N bytes",
                      "a byte count");
  app.add_option("--type", a->type, "the file type of standard input")
      ->check(confconv_one_of({"sof", "pof", "jic", "psof"}, "a device file type"))
      ->type_name("sof|pof|jic|psof");
  return [&app, a] { return run_info(app, a->file, a->with_data, a->type, a->offset, a->length); };
}

const CONFCONV_COMMAND_REGISTRAR info_cmd({"info", "FILE [--data [--offset N] [--length N]] [--type sof|pof|jic|psof]",
                                          "show the device and the bitfield of a device file",
                                          declare_info});

}  // namespace
