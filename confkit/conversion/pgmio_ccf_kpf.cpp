// Key programming files of a conversion: for each chain element that asks
// for one, a STAPL program that checks the device's IDCODE, programs the
// design-security key and the key-secure fuse and verifies both, compiled to
// byte code (compressed with zlib unless asked otherwise), with the STAPL
// text and an SVF program of the same scans beside it.
//
// The key is a secret. Its text, and every buffer that holds a text or a
// file with it, lives in key memory (locked, out of core dumps, wiped on
// release); nothing with the key is ever logged or reported. The STAPL text
// is written to a file of its own (0600) in a private directory (0700) made
// for the call, which is emptied and removed on every path. The files made
// for the user replace their targets whole or not at all, and a new one is
// the owner's alone (0600).
#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "confkit/conversion/pgmio_ccf.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_jtag_info.h"
#include "confkit/jtag/pgmio_jam.h"
#include "confkit/platform/keymem.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"
#include "confkit/platform/staplcc.h"

namespace {

constexpr uint32_t kFuseBits = 144;
// Room for the STAPL text of a 256-bit key with a long device name: the
// text is about 2 KB.
constexpr size_t kTextCapacity = 3 * KEYMEM_SECTION::SECTION_BYTES;
// The longest line read back from the temporary STAPL text.
constexpr size_t kMaxLine = 1023;

// A text in key memory, appended to piece by piece. An append past the
// capacity fails the text (ok() false) and leaves it as it was.
class SECRET_TEXT {
 public:
  explicit SECRET_TEXT(size_t capacity) : m_ok(m_memory.create(capacity)) {}
  void add(std::string_view text) {
    if (!m_ok || text.size() > m_memory.size() - m_size) {
      m_ok = false;
      return;
    }
    std::memcpy(m_memory.data() + m_size, text.data(), text.size());
    m_size += text.size();
  }
  void add(uint32_t number) { add(std::string_view(std::to_string(number))); }
  // value as digits upper-case hexadecimal digits, most significant first.
  void add_hex(uint32_t value, int digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int d = digits - 1; d >= 0; --d) {
      const char c = kDigits[(value >> (4 * d)) & 0xF];
      add(std::string_view(&c, 1));
    }
  }
  bool ok() const { return m_ok; }
  std::string_view view() const {
    return m_ok ? std::string_view(reinterpret_cast<const char*>(m_memory.data()), m_size) : std::string_view();
  }
  const uint8_t* data() const { return m_memory.data(); }
  size_t size() const { return m_size; }

 private:
  KEYMEM_SECTION m_memory;
  size_t m_size = 0;
  bool m_ok;
};

// A whole file read into key memory, with extra bytes of room after it.
struct SECRET_FILE {
  KEYMEM_SECTION memory;
  size_t size = 0;
};

// Reads one of the call's own files (never an input of the command).
bool read_secret_file(const std::string& path, size_t extra, SECRET_FILE& file) {
  file.size = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
            static_cast<uint64_t>(st.st_size) < (uint64_t{1} << 30) &&
            file.memory.create(static_cast<size_t>(st.st_size) + extra);
  const size_t want = ok ? static_cast<size_t>(st.st_size) : 0;
  while (ok && file.size < want) {
    const ssize_t got = ::read(fd, file.memory.data() + file.size, want - file.size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = false;
      break;
    }
    file.size += static_cast<size_t>(got);
  }
  ::close(fd);
  if (!ok) file.memory.release();
  return ok;
}

// Writes bytes to one of the call's own files (made 0600 when new),
// replacing or appending.
bool write_own_file(const std::string& path, const void* data, size_t size, bool append) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC), 0600);
  if (fd < 0) return false;
  const bool written = fio_write_all(fd, data, size);
  return ::close(fd) == 0 && written;
}

// The call's private directory for the STAPL text and the byte code before
// it is published: made on first use (mode 0700), emptied and removed when
// the object goes.
class KPF_SCRATCH {
 public:
  KPF_SCRATCH() = default;
  KPF_SCRATCH(const KPF_SCRATCH&) = delete;
  KPF_SCRATCH& operator=(const KPF_SCRATCH&) = delete;
  ~KPF_SCRATCH() {
    if (m_path.empty()) return;
    if (DIR* dir = ::opendir(m_path.c_str())) {
      std::vector<std::string> names;
      while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      ::closedir(dir);
      for (const std::string& name : names) ::unlink((m_path + "/" + name).c_str());
    }
    ::rmdir(m_path.c_str());
  }
  // The directory; empty when it cannot be made.
  const std::string& path() {
    if (m_path.empty() && !m_failed) {
      std::string pattern = gen_get_temp_path() + "/confkit-kpf-XXXXXX";
      if (::mkdtemp(pattern.data()) != nullptr) {
        m_path = pattern;
      } else {
        m_failed = true;
      }
    }
    return m_path;
  }

 private:
  std::string m_path;
  bool m_failed = false;
};

// A file of the scratch directory, removed when the object goes.
class SCRATCH_FILE {
 public:
  explicit SCRATCH_FILE(std::string path) : m_path(std::move(path)) {}
  SCRATCH_FILE(const SCRATCH_FILE&) = delete;
  SCRATCH_FILE& operator=(const SCRATCH_FILE&) = delete;
  ~SCRATCH_FILE() { remove(); }
  void remove() {
    if (!m_path.empty()) ::unlink(m_path.c_str());
    m_path.clear();
  }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

// The texts of one element's programs.
struct KPF_TEXTS {
  uint32_t n_key_bits = 0;
  SECRET_TEXT key{KEYMEM_SECTION::SECTION_BYTES};       // n / 4 digits
  SECRET_TEXT checksum{KEYMEM_SECTION::SECTION_BYTES};  // "%08X" of the sum of the key bytes
  std::string fuse;                                     // 35 zeros and "1"
  std::string idcode;                                   // "%08X"
  std::string mask;                                     // "0%07X"
  std::string die;
};

// Key bit i is bit i % 8 of key byte i / 8; the digits run from the most
// significant bit down, so the last byte comes first.
void build_key_texts(const uint8_t* key, uint32_t n_bits, KPF_TEXTS& t) {
  uint32_t sum = 0;
  for (uint32_t b = n_bits / 8; b-- > 0;) {
    t.key.add_hex(key[b], 2);
    sum += key[b];
  }
  t.checksum.add_hex(sum, 8);
  explicit_bzero(&sum, sizeof sum);
}

void add_line(SECRET_TEXT& text, std::string_view line, std::string_view eol) {
  text.add(line);
  text.add(eol);
}

void add_note(SECRET_TEXT& text, std::string_view key, std::string_view value, std::string_view prefix,
              std::string_view eol) {
  text.add(prefix);
  text.add("NOTE \"");
  text.add(key);
  text.add("\" \"");
  text.add(value);
  text.add("\";");
  text.add(eol);
}

// The STAPL program, without its CRC line.
void build_stapl_text(const KPF_TEXTS& t, SECRET_TEXT& s) {
  constexpr std::string_view eol = "\r\n";
  const uint32_t n = t.n_key_bits;
  add_note(s, "STAPL_VERSION", "JESD71", "", eol);
  add_note(s, "DEVICE", t.die, "", eol);
  add_note(s, "NOM_FREQUENCY", "10000", "", eol);
  add_note(s, "MAX_FREQUENCY", "10100", "", eol);
  add_note(s, "MIN_FREQUENCY", "9900", "", eol);
  add_note(s, "KEY", t.key.view(), "", eol);
  add_note(s, "CHECKSUM", t.checksum.view(), "", eol);
  for (const char* line : {"ACTION CONFIGURE = EXECUTE;", "ACTION PROGRAM = EXECUTE;", "PROCEDURE EXECUTE;",
                           "INTEGER error_code = 0;", "BOOLEAN compare_status = 0;"}) {
    add_line(s, line, eol);
  }
  s.add("BOOLEAN key_data[");
  s.add(n);
  s.add("] = $");
  s.add(t.key.view());
  add_line(s, ";", eol);
  s.add("BOOLEAN fuse_data[");
  s.add(kFuseBits);
  s.add("] = $");
  s.add(t.fuse);
  add_line(s, ";", eol);
  for (const char* line : {"DRSTOP IDLE;", "IRSTOP IDLE;", "STATE RESET;", "STATE IDLE;"}) add_line(s, line, eol);
  s.add("DRSCAN 32, $FFFFFFFF, COMPARE $");
  s.add(t.idcode);
  s.add(", $");
  s.add(t.mask);
  add_line(s, ", compare_status;", eol);
  for (const char* line : {"IF(compare_status == 1) THEN PRINT \"IDCODE verified\";",
                           "IF(compare_status == 0) THEN PRINT \"Error: Incorrect IDCODE\";",
                           "IF(compare_status == 0) THEN GOTO ABORT;", "IRSCAN 10, $001;", "WAIT 100 USEC;",
                           "IRSCAN 10, $00D;", "WAIT 100 USEC;", "EXPORT \"SET_NCS\", 0;", "WAIT 1000 USEC;",
                           "IRSCAN 10, $010;", "WAIT 100 USEC;"}) {
    add_line(s, line, eol);
  }
  s.add("DRSCAN ");
  s.add(kFuseBits);
  s.add(", fuse_data[");
  s.add(kFuseBits - 1);
  add_line(s, "..0];", eol);
  for (const char* line : {"WAIT IDLE,  256 CYCLES, IDLE;", "STATE RESET;", "STATE IDLE;", "IRSCAN 10, $310;",
                           "WAIT 100 USEC;"}) {
    add_line(s, line, eol);
  }
  s.add("DRSCAN ");
  s.add(n);
  s.add(", key_data[");
  s.add(n - 1);
  add_line(s, "..0];", eol);
  for (const char* line : {
           "WAIT IDLE,  256 CYCLES, IDLE;",
           "EXPORT \"SET_NCS\", 1;",
           "WAIT 1000 USEC;",
           "IRSCAN 10, $001;",
           "WAIT 100 USEC;",
           "IRSCAN 10, $013;",
           "DRSCAN 4, $0, COMPARE $8, $8, compare_status;",
           "IF(compare_status == 0) THEN PRINT \"Error: Failed to program the key\";",
           "IF(compare_status == 0) THEN GOTO ABORT;",
           "EXPORT \"SET_NCS\", 0;",
           "WAIT 1000 USEC;",
           "IRSCAN 10, $0E5;",
           "WAIT IDLE, 1 CYCLES, IDLE;",
           "EXPORT \"SET_NCS\", 1;",
           "WAIT 1000 USEC;",
           "IRSCAN 10, $001;",
           "WAIT 100 USEC;",
           "IRSCAN 10, $013;",
           "DRSCAN 4, $0, COMPARE $C, $C, compare_status;",
           "IF(compare_status == 0) THEN PRINT \"Error: Failed to program the key-secure bit\";",
           "IF(compare_status == 0) THEN GOTO ABORT;",
           "PRINT \"Security key programming successful\";",
           "GOTO DONE;",
           "ABORT:",
           "error_code = 10;",
           "DONE:",
           "EXIT error_code;",
           "ENDPROC;",
       }) {
    add_line(s, line, eol);
  }
}

// The SVF program of the same scans (LF line ends).
void build_svf_text(const KPF_TEXTS& t, SECRET_TEXT& s) {
  constexpr std::string_view eol = "\n";
  add_note(s, "KEY", t.key.view(), "!", eol);
  add_note(s, "CHECKSUM", t.checksum.view(), "!", eol);
  for (const char* line : {"FREQUENCY 10000.00 HZ;", "ENDDR IDLE;", "ENDIR IDLE;", "STATE RESET;", "STATE IDLE;"}) {
    add_line(s, line, eol);
  }
  s.add("SDR 32 TDI (FFFFFFFF) TDO (");
  s.add(t.idcode);
  s.add(") MASK (");
  s.add(t.mask);
  add_line(s, ");", eol);
  for (const char* line : {"SIR 10 TDI (001);", "RUNTEST 1 TCK;", "SIR 10 TDI (00D);", "RUNTEST 1 TCK;",
                           "SIR 10 TDI (010);", "RUNTEST 1 TCK;"}) {
    add_line(s, line, eol);
  }
  s.add("SDR ");
  s.add(kFuseBits);
  s.add(" TDI (");
  s.add(t.fuse);
  add_line(s, ");", eol);
  for (const char* line : {"RUNTEST 256 TCK;", "STATE RESET;", "STATE IDLE;", "SIR 10 TDI (310);", "RUNTEST 1 TCK;"}) {
    add_line(s, line, eol);
  }
  s.add("SDR ");
  s.add(t.n_key_bits);
  s.add(" TDI (");
  s.add(t.key.view());
  add_line(s, ");", eol);
  for (const char* line : {"RUNTEST 256 TCK;", "SIR 10 TDI (001);", "RUNTEST 1 TCK;", "SIR 10 TDI (013);",
                           "SDR 4 TDI (0) TDO (8) MASK (8);", "SIR 10 TDI (0E5);",
                           "RUNTEST IDLE 1 TCK ENDSTATE IDLE;", "SIR 10 TDI (001);", "RUNTEST 1 TCK;",
                           "SIR 10 TDI (013);", "SDR 4 TDI (0) TDO (C) MASK (C);"}) {
    add_line(s, line, eol);
  }
}

// The CRC line of a STAPL text: the CRC-16 of every line (up to its line
// end) followed by one LF, as "CRC %04X;" and a CR LF. False for a line
// longer than the reader takes.
bool crc_line(std::string_view text, std::string& line) {
  uint16_t crc = 0xFFFF;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    size_t stop = end;
    if (stop > at && text[stop - 1] == '\r') --stop;
    if (stop - at > kMaxLine) return false;
    crc = pgmio_jam_crc_update(crc, text.data() + at, stop - at);
    crc = pgmio_jam_crc_update(crc, "\n", 1);
    at = end + 1;
  }
  line = gen_format("CRC %04X;\r\n", static_cast<unsigned>(static_cast<uint16_t>(~crc)));
  return true;
}

void internal_error(const std::string& condition, int line) {
  MSG_INTERNAL_ERROR::report(condition.c_str(), "PGMIO", __FILE__, line);
}

std::string display_name(const PGM_CHAIN_ELEMENT& e) {
  if (!e.get_user_display_name().empty()) return e.get_user_display_name();
  return e.get_device() != nullptr ? e.get_device()->get_name() : std::string();
}

// Publishes a file made for the user, whole or not at all, its owner's
// alone when new; false with EPGMIO_FILE_IO_ERROR posted.
bool publish(const FIO_PATH& target, const void* data, size_t size, const char* kind,
             std::vector<std::string>* report) {
  msg_local_vdebug("PGMIO", "Writing %s", target.get_full_path().c_str());
  std::string reason;
  if (!fio_replace_private_file(target, data, size, reason)) {
    pgmio_report(EPGMIO_FILE_IO_ERROR(target.get_full_path()));
    return false;
  }
  if (report != nullptr) report->push_back(std::string(kind) + " ; " + target.get_full_path());
  return true;
}

// The key programming file path followed by a file type's extension.
FIO_PATH beside(const FIO_PATH& path, int type) {
  return FIO_PATH(path.str() + FIO_EXTENSION_TYPE_INFO::get_extension_string(type));
}

}  // namespace

bool PGMIO_CCF::takes_key_prog_file(const PGM_DEVICE* device) {
  const uint32_t die = device != nullptr ? static_cast<uint32_t>(device->get_die_type()) : 0;
  return die >= 23 && die <= 29;
}

bool PGMIO_CCF::generate_key_prog_file(std::vector<std::string>* report) {
  bool result = true;
  bool failed = false;  // steps 5, 8 and 9 are left out after a failure
  KPF_SCRATCH scratch;
  for (uint32_t page = 0; page < m_n_pages; ++page) {
    for (uint32_t line = 0; line < m_width; ++line) {
      const PGM_ELEMENT_CHAIN* chain = get_device_chain(line, page);
      if (chain == nullptr) continue;
      for (uint32_t index = 0; index < chain->size(); ++index) {
        if (!is_gen_kpf(line, page, index)) continue;
        const PGM_CHAIN_ELEMENT& e = *(*chain)[index];
        const PGM_DEVICE* device = e.get_device();
        if (!takes_key_prog_file(device)) {
          internal_error(gen_format("Device %s doesn't support encryption", display_name(e).c_str()), __LINE__);
          result = false;
          continue;
        }
        KPF_TEXTS t;
        t.n_key_bits = m_key_mode == CFGCIPHER_TYPE_AES128 ? 128 : 256;
        const uint8_t* key = e.get_key(0);
        if (key == nullptr) {
          internal_error("key_ptr != NULL", __LINE__);
          result = false;
          continue;
        }
        build_key_texts(key, t.n_key_bits, t);
        if (!t.key.ok() || t.key.size() != t.n_key_bits / 4) {
          internal_error("gen_strlen(key_str) == n_key_bits/4", __LINE__);
          result = false;
          continue;
        }
        t.fuse = std::string(kFuseBits / 4 - 1, '0') + "1";
        const PGM_IDCODE id = device->jtag_info() != nullptr ? device->jtag_info()->idcode(0) : PGM_IDCODE{};
        t.idcode = gen_format("%08X", static_cast<unsigned>(id.idcode));
        t.mask = gen_format("0%07X", static_cast<unsigned>(id.mask & 0x0FFFFFFFu));
        PGM_JTAG_INFO::pgm_get_jtag_device(device->get_name(), t.die);
        const FIO_PATH kpf(e.get_kpf_path().get_full_path());

        // The STAPL text, in a private file of the private directory.
        const std::string& dir = scratch.path();
        SCRATCH_FILE text_file(dir.empty() ? std::string() : gen_get_temp_filename(dir, "JAM", "jam"));
        SECRET_TEXT text(kTextCapacity);
        build_stapl_text(t, text);
        if (text_file.path().empty() || !text.ok() ||
            !write_own_file(text_file.path(), text.data(), text.size(), false)) {
          pgmio_report(EPGMIO_FILE_IO_ERROR(text_file.path().empty() ? gen_get_temp_path() + "/JAM" : text_file.path()));
          result = false;
          failed = true;
          continue;
        }
        // Its CRC line, over the text as read back.
        if (!failed) {
          SECRET_FILE back;
          std::string crc;
          if (!read_secret_file(text_file.path(), 0, back) ||
              !crc_line(std::string_view(reinterpret_cast<const char*>(back.memory.data()), back.size), crc) ||
              !write_own_file(text_file.path(), crc.data(), crc.size(), true)) {
            pgmio_report(EPGMIO_FILE_IO_ERROR(text_file.path()));
            result = false;
            failed = true;
          }
        }
        if ((m_kpf_flags & 0x01) != 0) {
          SECRET_FILE copy;
          const FIO_PATH target = beside(kpf, FIO_EXT_JAM);
          if (!read_secret_file(text_file.path(), 0, copy)) {
            pgmio_report(EPGMIO_FILE_IO_ERROR(text_file.path()));
            result = false;
            failed = true;
          } else if (!publish(target, copy.memory.data(), copy.size,
                              FIO_EXTENSION_TYPE_INFO::get_type_description(FIO_EXT_JAM), report)) {
            result = false;
            failed = true;
          }
        }
        // The byte code, compiled beside the text and published from there.
        SCRATCH_FILE code_file(text_file.path().substr(0, text_file.path().size() - 3) + "jbc");
        std::string compiler_report;
        const int compiled = jbc2_compile(text_file.path(), code_file.path(), 0, 0, 0, compiler_report);
        // The compiler's text may quote the program; it is not shown.
        explicit_bzero(compiler_report.data(), compiler_report.size());
        text_file.remove();
        if (compiled != 0) {
          pgmio_report(EPGMIO_FILE_IO_ERROR(kpf.get_full_path()));
          result = false;
          failed = true;
          continue;
        }
        const bool compress_code = !failed && (m_kpf_flags & 0x02) == 0;
        SECRET_FILE code;
        if (!read_secret_file(code_file.path(), 256, code)) {
          pgmio_report(EPGMIO_FILE_IO_ERROR(kpf.get_full_path()));
          result = false;
          failed = true;
          continue;
        }
        code_file.remove();
        const char* kind = FIO_EXTENSION_TYPE_INFO::get_type_description(FIO_EXT_KEY);
        if (compress_code) {
          KEYMEM_SECTION zipped;
          uLongf zipped_length = static_cast<uLongf>(2 * code.size + 12);
          if (!zipped.create(zipped_length) ||
              ::compress(zipped.data(), &zipped_length, code.memory.data(), static_cast<uLong>(code.size)) != Z_OK) {
            pgmio_report(EPGMIO_FILE_IO_ERROR(kpf.get_full_path()));
            result = false;
            failed = true;
            continue;
          }
          if (zipped_length == 0) {
            internal_error("zipped_length > 0", __LINE__);
            result = false;
            failed = true;
            continue;
          }
          if (!publish(kpf, zipped.data(), zipped_length, kind, report)) {
            result = false;
            failed = true;
            continue;
          }
        } else if (!publish(kpf, code.memory.data(), code.size, kind, report)) {
          result = false;
          failed = true;
          continue;
        }
        // The SVF program beside it.
        if (!failed && (m_kpf_flags & 0x04) != 0) {
          SECRET_TEXT svf(kTextCapacity);
          build_svf_text(t, svf);
          if (!svf.ok()) {
            pgmio_report(EPGMIO_FILE_IO_ERROR(beside(kpf, FIO_EXT_SVF).get_full_path()));
            result = false;
            failed = true;
          } else if (!publish(beside(kpf, FIO_EXT_SVF), svf.data(), svf.size(),
                              FIO_EXTENSION_TYPE_INFO::get_type_description(FIO_EXT_SVF), report)) {
            result = false;
            failed = true;
          }
        }
      }
    }
  }
  return result;
}
