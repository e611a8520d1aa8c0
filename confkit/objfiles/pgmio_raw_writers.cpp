#include "confkit/objfiles/pgmio_raw_writers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_file_errors.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/core/pgmio_options.h"
#include "confkit/objfiles/pgmio_device_file_reader.h"
#include "confkit/platform/bootpack.h"
#include "confkit/platform/notices.h"

namespace {

// Callers do not count on this to stop them: where going on would read through a null pointer or
// overrun a buffer, they return by themselves.
void internal_error(const char* condition, int line) {
  MSG_INTERNAL_ERROR::report(condition, "PGMIO", __FILE__, line);
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Records of at most this many data bytes; with 64 KB segments this keeps
// every segment change on a record boundary.

// Byte index of a Linden image whose bit 5 is cleared in its HEX output.
constexpr uint32_t kLindenPatchedByte = 0x10001;

// The byte count of a bit count; not whole bytes is an internal error.
uint32_t whole_bytes(uint32_t bit_count) {
  // With 12 bits the error is reported and the division still yields 1, so the odd 4 bits are
  // dropped.
  if (bit_count % 8 != 0) internal_error("bitstream_bit_count % 8 == 0", __LINE__);
  return bit_count / 8;
}

using EMIT = std::function<void(PGMIO_RAW_OSTREAM&)>;

// True when the descriptor is a new file that is to replace out (not out
// itself, or a device or descriptor written in place).
bool writes_a_new_file(int fd, const FIO_PATH& out) {
  struct stat mine {}, target {};
  // A device or FIFO ends here, so its old contents are not read back and sent to it again.
  if (::fstat(fd, &mine) != 0 || !S_ISREG(mine.st_mode)) return false;
  if (::stat(out.str().c_str(), &target) != 0) return true;
  // The same device and inode mean that the descriptor is the target itself; copying the old bytes
  // would then append the file to itself.
  return mine.st_dev != target.st_dev || mine.st_ino != target.st_ino;
}

// Writes a file whole or not at all; the previous file stays on failure. With
// keep, the new bytes follow what the file already holds (the
// update-difference writer builds one HEX file from several calls): a regular
// file is replaced by its old bytes and the new ones, and a device or FIFO,
// written in place, just receives the new ones.
bool write_file(const FIO_PATH& out, const EMIT& emit, bool keep) {
  const std::string full = out.get_full_path();
  msg_local_vdebug("PGMIO", "Writing %s", full.c_str());
  std::string reason;
  const FIO_REPLACE_WRITER writer = [&](int fd, const std::string&, std::string& why) {
    if (keep && writes_a_new_file(fd, out) && !fio_copy_file_to(fd, out, true, why)) return false;
    PGMIO_RAW_OSTREAM stream(fd);
    emit(stream);
    stream.flush();
    if (!stream.good()) why = stream.reason();
    return stream.good();
  };
  if (!fio_replace_file(out, writer, reason)) {
    pgmio_report_write_error(out, reason);
    return false;
  }
  return true;
}

bool write_new_file(const FIO_PATH& out, const EMIT& emit) { return write_file(out, emit, false); }

// A name without an extension gets the flash HEX output's, unless it names
// an existing file of another type (a device such as /dev/stdout, a FIFO):
// that is written as it is named.
FIO_PATH hexout_path(const FIO_PATH& path) {
  FIO_PATH out = path;
  if (out.get_extension().empty() && !fio_names_special_file(out)) out.set_extension("hexout");
  return out;
}

// Records of n bytes for addresses from start, counting up or down, with an
// address record at every 64 KB segment change (and first when first_ela).
// Addresses are 32-bit: counting down from a low start wraps around to the top
// of the address space.
void write_hex_bytes(PGMIO_RAW_OSTREAM& stream, const uint8_t* bytes, uint32_t n, uint32_t start,
                     bool count_up, bool first_ela, bool end_of_file, uint32_t record_bytes) {
  uint32_t address = start;
  uint32_t last_ela_address = address;
  if (first_ela) write_hex_ela_record(stream, address);
  uint32_t room = count_up ? 0x10000 - (address & 0xFFFF) : (address & 0xFFFF) + 1;
  uint32_t i = 0;
  while (i < n && stream.good()) {
    if (room == 0) {
      if ((address >> 16) == (last_ela_address >> 16)) {
        internal_error("(address >> 16) != last_ela_address >> 16", __LINE__);
      }
      write_hex_ela_record(stream, address);
      last_ela_address = address;
      room = 0x10000;
      continue;
    }
    const uint32_t k = std::min({record_bytes, room, n - i});
    write_hex_data_record(stream, k, address, bytes, i, count_up);
    address = count_up ? address + k : address - k;
    i += k;
    room -= k;
  }
  if (end_of_file) write_hex_eof_record(stream);
}
}  // namespace

// ------------------------------------------------------------ PGMIO_RAW_OSTREAM

PGMIO_RAW_OSTREAM::PGMIO_RAW_OSTREAM(int fd) : m_fd(fd), m_buffer(kBufferBytes) {}
// The descriptor -1 is what makes drain append to m_memory.
PGMIO_RAW_OSTREAM::PGMIO_RAW_OSTREAM() : m_fd(-1), m_buffer(kBufferBytes) {}

bool PGMIO_RAW_OSTREAM::write(const void* data, size_t n) {
  if (!m_ok) return false;
  if (n == 0) return true;
  const char* bytes = static_cast<const char*>(data);
  // Flushing first keeps the bytes in order. With 32760 bytes pending, a write of 20 flushes those
  // and then starts the buffer afresh.
  if (m_used + n > m_buffer.size()) {
    if (!flush()) return false;
    // A block of at least the buffer's size skips the copy; the buffer is empty by now, so nothing
    // is overtaken.
    if (n >= m_buffer.size()) return drain(bytes, n);
  }
  std::memcpy(m_buffer.data() + m_used, bytes, n);
  m_used += n;
  return true;
}

bool PGMIO_RAW_OSTREAM::flush() {
  if (!m_ok) return false;
  const size_t n = m_used;
  // Cleared before the drain, so the same bytes are not sent twice. If the drain fails they are
  // lost, but the stream then refuses further output anyway.
  m_used = 0;
  return drain(m_buffer.data(), n);
}

bool PGMIO_RAW_OSTREAM::drain(const char* data, size_t n) {
  if (m_fd < 0) {
    m_memory.append(data, n);
    return true;
  }
  // Clearing m_ok is what makes the failure sticky, as write and flush both test it first.
  if (!fio_write_all(m_fd, data, n, &m_reason)) m_ok = false;
  return m_ok;
}

// ------------------------------------------------------------ records

void write_hex_record(PGMIO_RAW_OSTREAM& stream, uint8_t length, uint16_t address, uint8_t type,
                      const uint8_t* data) {
  // Room for the longest record: the colon, two digits for each of 4 head bytes, 255 data bytes
  // and the checksum, then CR LF, 523 characters in all. There is no terminating NUL.
  char line[1 + 2 * (4 + 255 + 1) + 2];
  char* p = line;
  uint8_t sum = 0;
  const auto put = [&](uint8_t b) {
    *p++ = kHexDigits[b >> 4];
    *p++ = kHexDigits[b & 0xF];
    sum = static_cast<uint8_t>(sum + b);
  };
  *p++ = ':';
  put(length);
  put(static_cast<uint8_t>(address >> 8));
  put(static_cast<uint8_t>(address));
  put(type);
  for (uint32_t i = 0; i < length; ++i) put(data[i]);
  // The argument is computed before put adds it to sum. All bytes of a record then add up to 0
  // modulo 256: the end-of-file record sums to 1, so its checksum is FF.
  put(static_cast<uint8_t>(-sum));
  *p++ = '\r';
  *p++ = '\n';
  stream.write(line, static_cast<size_t>(p - line));
}

void write_hex_data_record(PGMIO_RAW_OSTREAM& stream, uint32_t length, uint32_t address,
                           const uint8_t* source, uint32_t offset, bool count_up) {
  // The length field is a single byte, and the reversal buffer below holds 255.
  if (length >= 256) {
    internal_error("data_length < 256", __LINE__);
    return;
  }
  if (count_up) {
    write_hex_record(stream, static_cast<uint8_t>(length), static_cast<uint16_t>(address), 0,
                     source + offset);
    return;
  }
  uint8_t ascending[255];
  // For length 3 at address 0x100, the source bytes belong at 0x100, 0xFF and 0xFE. They are
  // stored in reverse, and the record's address field becomes 0x100 - 3 + 1 = 0xFE.
  for (uint32_t j = 0; j < length; ++j) ascending[j] = source[offset + length - 1 - j];
  write_hex_record(stream, static_cast<uint8_t>(length),
                   static_cast<uint16_t>(address - length + 1), 0, ascending);
}

void write_hex_data_record(PGMIO_RAW_OSTREAM& stream, uint32_t length, uint32_t address,
                           const PGMIO_BIT_VECTOR& source, uint32_t offset, bool count_up) {
  // The sum is taken in 64 bits so that a large offset cannot wrap around and pass the check.
  if (static_cast<uint64_t>(offset) + length > source.get_byte_size()) {
    internal_error("offset + data_length <= bitstream byte size", __LINE__);
    return;
  }
  write_hex_data_record(stream, length, address, source.get_base_address(), offset, count_up);
}

void write_hex_ela_record(PGMIO_RAW_OSTREAM& stream, uint32_t address) {
  // Address 0x00021234 gives the bytes 00 02; the low half is left to the data records that
  // follow.
  const uint8_t value[2] = {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16)};
  write_hex_record(stream, 2, 0, 4, value);
}

void write_hex_eof_record(PGMIO_RAW_OSTREAM& stream) { write_hex_record(stream, 0, 0, 1, nullptr); }

// ------------------------------------------------------------ file writers

bool write_hexout_file(const FIO_PATH& path, const uint8_t* data, uint32_t bit_count,
                       const PGMIO_FILE_OPTIONS& options, bool append, bool end_of_file,
                       bool plain_data) {
  const FIO_PATH out = hexout_path(path);
  const uint32_t n = whole_bytes(bit_count);
  if (n > 0 && data == nullptr) {
    internal_error("data != NULL", __LINE__);
    return false;
  }
  const uint8_t* bytes = data;
  std::unique_ptr<uint8_t[]> patched;  // the image with its patched byte; data stays as it is
  if (!plain_data) {
    if (n > kLindenPatchedByte) {  // the image holds byte 65537
      patched = std::make_unique<uint8_t[]>(n);
      std::memcpy(patched.get(), data, n);
      patched[kLindenPatchedByte] &= 0xDF;
      bytes = patched.get();
    } else {
      internal_error("bit_count/8 > 65537", __LINE__);
    }
  }
  const bool count_up = options.hex_address_count_up() || options.create_hexpof_file();
  const uint32_t start = options.get_hex_start_address();
  const EMIT emit = [&](PGMIO_RAW_OSTREAM& stream) {
    write_hex_bytes(stream, bytes, n, start, count_up, n > 0, end_of_file, options.get_hex_record_bytes());
  };
  return write_file(out, emit, append);
}

bool write_hexout_file(const FIO_PATH& path, const PGMIO_BIT_VECTOR& bitstream,
                       const PGMIO_FILE_OPTIONS& options) {
  const FIO_PATH out = hexout_path(path);
  const uint32_t n = whole_bytes(bitstream.get_bit_size());
  const bool count_up = options.hex_address_count_up();
  const uint32_t start = options.get_hex_start_address();
  return write_new_file(out, [&](PGMIO_RAW_OSTREAM& stream) {
    write_hex_bytes(stream, bitstream.get_base_address(), n, start, count_up, true, true,
                    options.get_hex_record_bytes());
  });
}

bool write_ttf_file(const FIO_PATH& path, const PGMIO_BIT_VECTOR& bitstream) {
  FIO_PATH out = path;
  out.set_extension("ttf");
  const uint32_t n = whole_bytes(bitstream.get_bit_size());
  const uint8_t* bytes = bitstream.get_base_address();
  return write_new_file(out, [&](PGMIO_RAW_OSTREAM& stream) {
    // A full line: sixteen numbers of three characters with their commas, CR LF.
    char line[16 * 4 + 2];
    // The inner loop advances i; each outer pass builds one line and writes it in one go.
    for (uint32_t i = 0; i < n && stream.good();) {
      char* p = line;
      const uint32_t line_end = std::min(n, i + 16);
      for (; i < line_end; ++i) {
        // Leading zeros become spaces but inner ones stay: 7 gives two spaces and 7, while 205
        // gives 2, 0, 5.
        const uint8_t b = bytes[i];
        *p++ = b >= 100 ? static_cast<char>('0' + b / 100) : ' ';
        *p++ = b >= 10 ? static_cast<char>('0' + b / 10 % 10) : ' ';
        *p++ = static_cast<char>('0' + b % 10);
        // The test is against the whole data, so a full line that is not the last ends in a comma
        // before its CR LF. With 18 bytes, the second line holds two numbers and ends without
        // comma or CR LF.
        if (i + 1 < n) *p++ = ',';
        if (i % 16 == 15) {
          *p++ = '\r';
          *p++ = '\n';
        }
      }
      stream.write(line, static_cast<size_t>(p - line));
    }
  });
}

bool write_rbf_file(const FIO_PATH& path, const PGMIO_BIT_VECTOR& bitstream) {
  FIO_PATH out = path;
  out.set_extension("rbf");
  const uint32_t n = whole_bytes(bitstream.get_bit_size());
  return write_new_file(out, [&](PGMIO_RAW_OSTREAM& stream) {
    stream.write(bitstream.get_base_address(), n);
  });
}

bool write_raw_programming_data_file(const FIO_PATH& path, const uint8_t* data, uint32_t bit_count) {
  FIO_PATH out = path;
  out.set_extension(FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_RPD));
  const uint32_t n = whole_bytes(bit_count);
  if (n > 0 && data == nullptr) {
    internal_error("data != NULL", __LINE__);
    return false;
  }
  return write_new_file(out, [&](PGMIO_RAW_OSTREAM& stream) { stream.write(data, n); });
}

// ------------------------------------------------------------ conversion stage

bool write_raw_output_files(const PGMIO_BIT_VECTOR_LIST& bitstream, const PGMIO_FILE_OPTIONS& options,
                            const FIO_PATH& path, std::vector<std::string>* report) {
  const bool ttf = options.create_ttf_file();
  const bool rbf = options.create_rbf_file();
  const bool flhex = options.create_flhex_file();
  const bool hex = options.create_hex_file();
  // Leaves before the vectors are joined, so a conversion without raw output does no work here and
  // counts as a success.
  if (!ttf && !rbf && !flhex && !hex) return true;

  const std::unique_ptr<PGMIO_BIT_VECTOR> joined =
      PGMIO_BIT_VECTOR::reverse_byte_stitch(bitstream, flhex);
  // All the writers below share joined, so the length word made for the flash HEX file would also
  // stand at the front of the others.
  if (flhex && (ttf || rbf || hex)) internal_error("error while creating flhex file - Illegal option", __LINE__);

  // A failure is remembered rather than returned at once, so the remaining files are still
  // attempted and report lists just those that were written.
  bool ok = true;
  const auto add_line = [&](const char* kind, FIO_PATH written) {
    if (report != nullptr) report->push_back(std::string(kind) + " ; " + written.get_full_path());
  };
  if (ttf) {
    if (write_ttf_file(path, *joined)) {
      // The writer changes its own copy of the path, so the extension is set again here and must
      // match the one used there.
      add_line("Tabular Text File", FIO_PATH(path).set_extension("ttf"));
    } else {
      ok = false;
    }
  }
  if (rbf) {
    if (write_rbf_file(path, *joined)) {
      add_line("Raw Binary File", FIO_PATH(path).set_extension("rbf"));
    } else {
      ok = false;
    }
  }
  // Both options lead to one file at the same path, so a single call serves them; they differ in
  // whether joined starts with the length word.
  if (flhex || hex) {
    if (write_hexout_file(path, *joined, options)) {
      add_line("Hexadecimal (Intel-format) File", hexout_path(path));
    } else {
      ok = false;
    }
  }
  return ok;
}

// ------------------------------------------------------------ signal-probe data

extern "C" bool pgmio_export_sld_data(const char* path, uint32_t* sld_data_size,
                                      std::string* sld_data_ptr) {
  // Each pointer has its own check so that both are reported when both are null; the return
  // follows after them.
  if (sld_data_size == nullptr) internal_error("sld_data_size != NULL", __LINE__);
  if (sld_data_ptr == nullptr) internal_error("sld_data_ptr != NULL", __LINE__);
  if (sld_data_size == nullptr || sld_data_ptr == nullptr) return false;
  const FIO_PATH file(path);
  if (file.get_dot_extension_lower() != FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_SOF)) {
    return false;
  }
  int32_t status = 0;
  std::unique_ptr<PGMIO_BITFIELD> bitfield;
  PGM_DEVICE* device = nullptr;
  std::unique_ptr<MIMG_BASE> image;
  const bool ok =
      PGMIO_DEVICE_FILE_READER::read_file(file.str(), status, bitfield, device, "", nullptr, &image);
  // A successful read without a bitfield leaves both outputs untouched and still returns true, so
  // callers should initialise them.
  if (ok && bitfield) {
    *sld_data_size = bitfield->get_sld_tag_size();
    if (*sld_data_size != 0) {
      sld_data_ptr->clear();
      const char* text = reinterpret_cast<const char*>(bitfield->get_sld_tag_ptr());
      // The search for a zero byte stops at the tag size, so data without a terminator is not
      // overrun. The text may be shorter than the reported size: 10 bytes starting with "abc" and
      // a zero give 3 characters, while sld_data_size stays 10.
      if (text != nullptr) sld_data_ptr->assign(text, strnlen(text, *sld_data_size));
    }
  }
  return ok;
}
