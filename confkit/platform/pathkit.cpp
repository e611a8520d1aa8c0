#include "confkit/platform/pathkit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <filesystem>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "confkit/platform/byte_order.h"
#include "confkit/platform/utilkit.h"

namespace fs = std::filesystem;

// The folding is purely textual and does not look at the disk: "a/../b" becomes "b" even when "a"
// is a symbolic link to somewhere else. An empty path stays empty instead of turning into the
// current directory.
std::string FIO_PATH::get_full_path() const {
  if (m_path.empty()) return {};
  std::error_code ec;
  fs::path p(m_path);
  if (p.is_relative()) p = fs::current_path(ec) / p;
  return p.lexically_normal().string();
}

std::string FIO_PATH::get_directory() const {
  const auto slash = m_path.find_last_of('/');
  if (slash == std::string::npos) return {};
  // A file directly under the root has its only slash at index 0, where the substring would be
  // empty and read as "no directory"; "/x" must give "/".
  if (slash == 0) return "/";
  return m_path.substr(0, slash);
}

std::string FIO_PATH::get_file_name() const {
  const auto slash = m_path.find_last_of('/');
  return slash == std::string::npos ? m_path : m_path.substr(slash + 1);
}

// Splits at the last dot, as get_extension does, so "a.tar.gz" gives "a.tar" here and "gz" there.
// A name whose only dot comes first, such as ".profile", has an empty base name.
std::string FIO_PATH::get_base_name() const {
  const std::string name = get_file_name();
  const auto dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string FIO_PATH::get_extension() const {
  const std::string name = get_file_name();
  const auto dot = name.find_last_of('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string FIO_PATH::get_dot_extension_lower() const {
  const std::string ext = get_extension();
  if (ext.empty()) return {};
  return "." + gen_lower(ext);
}

FIO_PATH& FIO_PATH::set_extension(const std::string& ext) {
  const auto slash = m_path.find_last_of('/');
  const auto dot = m_path.find_last_of('.');
  // A dot before the last slash belongs to a directory. In "dir.d/file" the dot is at 3 and the
  // slash at 5, so nothing is cut and "rbf" gives "dir.d/file.rbf"; "a/b.sof" loses ".sof" first
  // and gives "a/b.rbf". An empty ext just removes the old extension.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    m_path.erase(dot);
  }
  if (!ext.empty()) {
    if (ext.front() != '.') m_path += '.';
    m_path += ext;
  }
  return *this;
}

FIO_PATH FIO_PATH::join(const std::string& directory, const std::string& name) {
  // With no directory the name is used alone; adding the separator would turn a relative name into
  // one under the root.
  if (directory.empty()) return FIO_PATH(name);
  if (directory.back() == '/') return FIO_PATH(directory + name);
  return FIO_PATH(directory + "/" + name);
}

// ---------------------------------------------------------------- opening inputs

namespace {

// Holds one record per thread, so a failure on one thread cannot replace the cause another thread
// is about to report. The reference stays valid until the thread ends.
FIO_OPEN_ERROR& last_open_error() {
  thread_local FIO_OPEN_ERROR error;
  return error;
}

void set_system_error(FIO_OPEN_ERROR& error, int code) {
  error.code = code;
  // The text is copied into the string at once because strerror may reuse its buffer on a later
  // call.
  error.reason = std::strerror(code);
}

// Records the outcome of a call as the thread's last open error and passes
// the result through.
template <typename T>
T recorded(const FIO_OPEN_ERROR& error, T result) {
  // A success is stored as well, as code 0 with an empty reason, which is how an older failure
  // gets cleared.
  last_open_error() = error;
  return result;
}

// Expects a mode already known to be neither regular nor a directory; those two would fall through
// to "special file".
const char* file_kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  if (S_ISSOCK(mode)) return "socket";
  return "special file";
}

// stat that records its failure as the thread's last open error.
bool recorded_stat(const FIO_PATH& path, struct stat& st) {
  FIO_OPEN_ERROR error;
  // An empty path is reported as ENOENT without asking the system, the same answer
  // fio_open_input_file gives.
  if (path.empty()) {
    set_system_error(error, ENOENT);
  } else if (::stat(path.str().c_str(), &st) != 0) {
    set_system_error(error, errno);
  }
  return recorded(error, !error);
}

}  // namespace

std::string fio_last_open_error() { return last_open_error().reason; }

int fio_last_open_errno() { return last_open_error().code; }

namespace {

// A file by its device and inode, with the name it was found under.
struct FILE_ID {
  dev_t device = 0;
  ino_t inode = 0;
  std::string path;
  bool is(const struct stat& st) const { return device == st.st_dev && inode == st.st_ino; }
};

// The inputs of the running command (see FIO_INPUT_GUARD) and the files it
// made itself.
struct INPUT_REGISTRY {
  int guards = 0;
  std::vector<FILE_ID> inputs;
  std::vector<FILE_ID> made;
};

INPUT_REGISTRY& input_registry() {
  static INPUT_REGISTRY registry;
  return registry;
}

bool listed(const std::vector<FILE_ID>& ids, const struct stat& st) {
  for (const FILE_ID& id : ids) {
    if (id.is(st)) return true;
  }
  return false;
}

void remember_input(const struct stat& st, const std::string& path) {
  INPUT_REGISTRY& r = input_registry();
  if (r.guards == 0 || !S_ISREG(st.st_mode) || listed(r.inputs, st) || listed(r.made, st)) return;
  r.inputs.push_back({st.st_dev, st.st_ino, FIO_PATH(path).get_full_path()});
}

// A file the file replacement has just put in place is the process's own.
void remember_made(const std::string& path) {
  INPUT_REGISTRY& r = input_registry();
  struct stat st {};
  if (r.guards == 0 || ::stat(path.c_str(), &st) != 0 || listed(r.made, st)) return;
  r.made.push_back({st.st_dev, st.st_ino, path});
}

// The directories of the living FIO_STAGING_DIRECTORY objects.
std::vector<std::string>& staging_directories() {
  static std::vector<std::string> directories;
  return directories;
}

bool is_staging_directory(const std::string& directory) {
  const std::vector<std::string>& all = staging_directories();
  return std::find(all.begin(), all.end(), directory) != all.end();
}

int descriptor_alias(const std::string& path);

int open_input(const FIO_PATH& path, FIO_OPEN_ERROR& error, uint64_t* size, bool is_input);

}  // namespace

FIO_STAGING_DIRECTORY::FIO_STAGING_DIRECTORY(std::string directory) : m_directory(std::move(directory)) {
  if (!m_directory.empty()) staging_directories().push_back(m_directory);
}

FIO_STAGING_DIRECTORY::~FIO_STAGING_DIRECTORY() {
  if (m_directory.empty()) return;
  std::vector<std::string>& all = staging_directories();
  if (const auto at = std::find(all.begin(), all.end(), m_directory); at != all.end()) all.erase(at);
}

FIO_INPUT_GUARD::FIO_INPUT_GUARD() { ++input_registry().guards; }

FIO_INPUT_GUARD::~FIO_INPUT_GUARD() {
  INPUT_REGISTRY& r = input_registry();
  if (--r.guards == 0) {
    r.inputs.clear();
    r.made.clear();
  }
}

void fio_note_input(const FIO_PATH& path) {
  struct stat st {};
  if (input_registry().guards > 0 && !path.empty() && ::stat(path.str().c_str(), &st) == 0) {
    remember_input(st, path.str());
  }
}

bool fio_check_output(const FIO_PATH& target, std::string& reason) {
  const INPUT_REGISTRY& r = input_registry();
  if (r.guards == 0 || r.inputs.empty() || target.empty()) return true;
  struct stat st {};
  const int own = descriptor_alias(target.str());
  const bool found = own >= 0 ? ::fstat(own, &st) == 0 : ::stat(target.str().c_str(), &st) == 0;
  if (!found || !S_ISREG(st.st_mode)) return true;
  for (const FILE_ID& id : r.inputs) {
    if (id.is(st)) {
      reason = "the output is the input file '" + id.path + "'";
      return false;
    }
  }
  return true;
}

int fio_open_input_file(const FIO_PATH& path, FIO_OPEN_ERROR& error, uint64_t* size) {
  return open_input(path, error, size, true);
}

namespace {

int open_input(const FIO_PATH& path, FIO_OPEN_ERROR& error, uint64_t* size, bool is_input) {
  error = FIO_OPEN_ERROR();
  if (path.empty()) {
    set_system_error(error, ENOENT);
    return recorded(error, -1);
  }
  // Without O_NONBLOCK, opening a FIFO waits for a writer (for ever, when none
  // comes); the type is only known once the descriptor is open.
  const int fd = ::open(path.str().c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    set_system_error(error, errno);
    return recorded(error, -1);
  }
  struct stat st {};
  int flags = -1;
  if (::fstat(fd, &st) != 0) {
    set_system_error(error, errno);
  } else if (S_ISDIR(st.st_mode)) {
    set_system_error(error, EISDIR);
  } else if (!S_ISREG(st.st_mode)) {
    error.code = EINVAL;
    error.reason = std::string("not a regular file (") + file_kind(st.st_mode) + ")";
  } else if ((flags = ::fcntl(fd, F_GETFL)) < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    set_system_error(error, errno);
  }
  if (error) {
    ::close(fd);
    return recorded(error, -1);
  }
  if (size != nullptr) *size = static_cast<uint64_t>(st.st_size);
  if (is_input) remember_input(st, path.str());
  return recorded(error, fd);
}

}  // namespace

FIO_OPEN_ERROR fio_file_too_large(uint64_t size, uint64_t max_bytes) {
  FIO_OPEN_ERROR error;
  error.code = EFBIG;
  error.reason = std::string(std::strerror(EFBIG)) + " (" + std::to_string(size) + " bytes; at most " +
                 std::to_string(max_bytes) + ")";
  return error;
}

bool fio_read_input_file(const FIO_PATH& path, uint64_t max_bytes, std::string& bytes, FIO_OPEN_ERROR& error) {
  uint64_t size = 0;
  const int fd = fio_open_input_file(path, error, &size);
  if (fd < 0) return false;
  const auto too_large = [&](uint64_t have) { error = fio_file_too_large(have, max_bytes); };
  bytes.clear();
  if (size > max_bytes) {
    too_large(size);
  } else {
    // What the file holds when it is read counts, at most the limit and one
    // byte: a file that grows while it is read is found too large.
    bytes.resize(static_cast<size_t>(size));
    size_t done = 0;
    for (;;) {
      if (done == bytes.size()) {
        if (bytes.size() > max_bytes) break;
        bytes.resize(static_cast<size_t>(std::min<uint64_t>(max_bytes + 1, bytes.size() + 4096)));
      }
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        set_system_error(error, errno);
        break;
      }
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    if (!error && done > max_bytes) too_large(done);
  }
  ::close(fd);
  if (error) bytes.clear();
  return recorded(error, !error);
}

bool fio_is_same_file(const FIO_PATH& a, const FIO_PATH& b) {
  struct stat sa {}, sb {};
  // A path that cannot be queried counts as different, so an output that does not exist yet never
  // matches an input. This check leaves the thread's last open error alone.
  if (a.empty() || b.empty() || ::stat(a.str().c_str(), &sa) != 0 ||
      ::stat(b.str().c_str(), &sb) != 0) {
    return false;
  }
  // Both numbers are needed, since inode numbers are unique only within one device.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool FIO_FILE_SYSTEM::exists(const FIO_PATH& path) {
  struct stat st {};
  return recorded_stat(path, st);
}

bool FIO_FILE_SYSTEM::status(const FIO_PATH& path, FIO_FILE_STATUS& status) {
  struct stat st {};
  // On failure the caller's status keeps its previous values.
  if (!recorded_stat(path, st)) return false;
  status.is_regular = S_ISREG(st.st_mode);
  status.is_directory = S_ISDIR(st.st_mode);
  status.size = static_cast<uint64_t>(st.st_size);
  status.modification_time = st.st_mtime;
  return true;
}

bool FIO_FILE_SYSTEM::remove(const FIO_PATH& path) {
  std::error_code ec;
  // False covers both an error and a path that named nothing, because the error code is dropped.
  return fs::remove(path.str(), ec);
}

bool FIO_FILE_SYSTEM::copy_file(const FIO_PATH& from, const FIO_PATH& to, bool overwrite) {
  std::error_code ec;
  // Without overwrite an existing destination is an error, so the result is false and that file is
  // kept.
  fs::copy_file(from.str(), to.str(),
                overwrite ? fs::copy_options::overwrite_existing : fs::copy_options::none, ec);
  return !ec;
}

std::string FIO_FILE_SYSTEM::current_directory() {
  std::error_code ec;
  return fs::current_path(ec).string();
}

namespace {
struct ExtensionEntry {
  int type;
  const char* extension;
  const char* description;
};

// The lookups scan this table from the top and return the first match. Extensions must be written
// in lower case with their dot, because get_type_by_extension brings its argument into that form
// before comparing. The text need not resemble the constant: FIO_EXT_KEY is ".kpf" and
// FIO_EXT_BOOT_DATA is ".o".
constexpr ExtensionEntry kExtensions[] = {
    {FIO_EXT_SOF, ".sof", "SRAM Object File"},
    {FIO_EXT_POF, ".pof", "Programmer Object File"},
    {FIO_EXT_PSOF, ".psof", "Partial SRAM Object File"},
    {FIO_EXT_JAM, ".jam", "JEDEC STAPL Format File"},
    {FIO_EXT_JBC, ".jbc", "Jam STAPL Byte Code 2.0 File"},
    {FIO_EXT_RBF, ".rbf", "Raw Binary File"},
    {FIO_EXT_HEX, ".hex", "Hexadecimal (Intel-Format) File"},
    {FIO_EXT_TTF, ".ttf", "Tabular Text File"},
    {FIO_EXT_RPD, ".rpd", "Raw Programming Data File"},
    {FIO_EXT_HEXOUT, ".hexout", "Hexadecimal (Intel-Format) Output File"},
    {FIO_EXT_SVF, ".svf", "Serial Vector Format File"},
    {FIO_EXT_ISC, ".isc", "In System Configuration File"},
    {FIO_EXT_CDF, ".cdf", "Chain Description File"},
    {FIO_EXT_JCF, ".jcf", "JTAG Chain File"},
    {FIO_EXT_DCF, ".dcf", "Dunnart Chain File"},
    {FIO_EXT_SBD, ".sbd", "System Build Descriptor"},
    {FIO_EXT_SBI, ".sbi", "Slave Binary Image"},
    {FIO_EXT_JIC, ".jic", "JTAG Indirect Configuration File"},
    {FIO_EXT_BOOT_DATA, ".o", "Boot Data Object File"},
    {FIO_EXT_MAP, ".map", "Memory Map File"},
    {FIO_EXT_COF, ".cof", "Conversion Setup File"},
    {FIO_EXT_IPS, ".ips", "I/O Pin State File"},
    {FIO_EXT_JBC_COMPRESSED, ".jbz", "Compressed Jam STAPL Byte Code 2.0 File"},
    {FIO_EXT_KEY, ".kpf", "Key Programming File"},
    {FIO_EXT_POF_TEXT, ".poftxt", "Programming Bitfield Text Dump"},
    {FIO_EXT_USER_PART_LIST, ".upl", "User Part List"},
    {FIO_EXT_DIFF, ".dif", "Update Difference File"},
};
}  // namespace

const char* FIO_EXTENSION_TYPE_INFO::get_extension_string(int type) {
  for (const auto& e : kExtensions) {
    if (e.type == type) return e.extension;
  }
  return "";
}

int FIO_EXTENSION_TYPE_INFO::get_type_by_extension(const std::string& ext) {
  if (ext.empty()) return -1;
  // Brings either spelling to the table's form: "SOF" and ".sof" both become ".sof" and give 69.
  const std::string dotted = ext.front() == '.' ? gen_lower(ext) : "." + gen_lower(ext);
  for (const auto& e : kExtensions) {
    if (dotted == e.extension) return e.type;
  }
  return -1;
}

const char* FIO_EXTENSION_TYPE_INFO::get_type_description(int type) {
  for (const auto& e : kExtensions) {
    if (e.type == type) return e.description;
  }
  return "";
}

// ---------------------------------------------------------------- FIO_BIN_IFILE

FIO_BIN_IFILE::~FIO_BIN_IFILE() { close(); }

// A stream can be reopened: the old file is closed and the failed state cleared first. The size is
// the one measured at opening, and eof, remaining and seek rely on it, so bytes appended to the
// file later are not counted.
bool FIO_BIN_IFILE::open(const FIO_PATH& path) {
  close();
  m_failed = false;
  uint64_t size = 0;
  const int fd = fio_open_input_file(path, m_open_error, &size);
  if (fd < 0) return false;
  // On success the stream owns the descriptor and fclose will close it; on failure it is still
  // ours and has to be closed by hand.
  m_file = ::fdopen(fd, "rb");
  if (m_file == nullptr) {
    set_system_error(m_open_error, errno);
    ::close(fd);
    // Recorded again because fio_open_input_file has already stored a success for this thread.
    return recorded(m_open_error, false);
  }
  m_size = size;
  return true;
}

void FIO_BIN_IFILE::close() {
  if (m_file != nullptr) std::fclose(m_file);
  m_file = nullptr;
  m_size = 0;
}

// Compares positions instead of using feof, so it turns true as soon as the last byte is consumed,
// without a read having to fail first. A closed stream counts as at its end.
bool FIO_BIN_IFILE::eof() const { return m_file == nullptr || tell() >= m_size; }

uint64_t FIO_BIN_IFILE::tell() const {
  if (m_file == nullptr) return 0;
  const long pos = std::ftell(m_file);
  return pos < 0 ? 0 : static_cast<uint64_t>(pos);
}

uint64_t FIO_BIN_IFILE::remaining() const {
  const uint64_t pos = tell();
  // The comparison comes first because the subtraction is unsigned and would wrap to a huge count
  // if the position were beyond m_size.
  return pos >= m_size ? 0 : m_size - pos;
}

// Offset m_size itself is allowed and leaves nothing to read. A refused seek sets the failed
// state, and a later good seek does not clear it; reads keep failing until the stream is opened
// again.
bool FIO_BIN_IFILE::seek(uint64_t offset) {
  if (m_file == nullptr || offset > m_size) {
    m_failed = true;
    return false;
  }
  if (std::fseek(m_file, static_cast<long>(offset), SEEK_SET) != 0) {
    m_failed = true;
    return false;
  }
  return true;
}

bool FIO_BIN_IFILE::read(void* buffer, size_t count) {
  if (!good()) return false;
  // Answered before fread because read_all on an empty file may pass the null data pointer of an
  // empty vector.
  if (count == 0) return true;
  if (std::fread(buffer, 1, count, m_file) != count) {
    m_failed = true;
    return false;
  }
  return true;
}

bool FIO_BIN_IFILE::read_u8(uint8_t& value) { return read(&value, 1); }

// The value is assigned only after both bytes arrive, so a failed read leaves it alone. The low
// byte comes first: 34 12 in the file gives 0x1234.
bool FIO_BIN_IFILE::read_u16(uint16_t& value) {
  uint8_t b[2];
  if (!read(b, 2)) return false;
  value = le_load_u16(b);
  return true;
}

bool FIO_BIN_IFILE::read_u32(uint32_t& value) {
  uint8_t b[4];
  if (!read(b, 4)) return false;
  value = le_load_u32(b);
  return true;
}

bool FIO_BIN_IFILE::read_at(uint64_t offset, void* buffer, size_t count) const {
  if (m_file == nullptr) return false;
  const int fd = ::fileno(m_file);
  auto* bytes = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    const ssize_t n = ::pread(fd, bytes, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// Replaces what bytes held and starts at the current position, not at the start of the file. When
// the read fails, the vector keeps its new size with incomplete contents, so the result must be
// checked.
bool FIO_BIN_IFILE::read_all(std::vector<uint8_t>& bytes) {
  const uint64_t n = remaining();
  bytes.resize(static_cast<size_t>(n));
  return read(bytes.data(), bytes.size());
}

// ---------------------------------------------------------------- FIO_BIN_OFILE

FIO_BIN_OFILE::~FIO_BIN_OFILE() { close(); }

bool FIO_BIN_OFILE::open(const FIO_PATH& path, size_t buffer_size) {
  close();
  m_failed = false;
  if (std::string reason; !fio_check_output(path, reason)) return false;
  m_file = std::fopen(path.str().c_str(), "wb");
  if (m_file == nullptr) return false;
  if (buffer_size > 0) {
    m_buffer = std::make_unique<char[]>(buffer_size);
    std::setvbuf(m_file, m_buffer.get(), _IOFBF, buffer_size);
  }
  return true;
}

// fwrite may merely fill the buffer, so a full disk can show up first in fclose; its result is
// part of the answer. The destructor drops that answer, so a caller who needs it must call close
// first. Closing again returns the same verdict.
bool FIO_BIN_OFILE::close() {
  if (m_file == nullptr) return !m_failed;
  if (std::fclose(m_file) != 0) m_failed = true;
  m_file = nullptr;
  // Released only after fclose, which still flushes from this buffer.
  m_buffer.reset();
  return !m_failed;
}

bool FIO_BIN_OFILE::write(const void* buffer, size_t count) {
  if (!good()) return false;
  if (count == 0) return true;
  if (std::fwrite(buffer, 1, count, m_file) != count) {
    // Once set, good() is false and later writes are refused, so a caller can issue a series of
    // writes and test the result once at close.
    m_failed = true;
    return false;
  }
  return true;
}

bool FIO_BIN_OFILE::write_u8(uint8_t value) { return write(&value, 1); }

bool FIO_BIN_OFILE::write_u16(uint16_t value) {
  uint8_t b[2];
  le_store_u16(b, value);
  return write(b, 2);
}

bool FIO_BIN_OFILE::write_u32(uint32_t value) {
  uint8_t b[4];
  le_store_u32(b, value);
  return write(b, 4);
}

// ---------------------------------------------------------------- FIO_TEXT_OFILE

FIO_TEXT_OFILE::~FIO_TEXT_OFILE() { close(); }

bool FIO_TEXT_OFILE::open(const FIO_PATH& path) {
  close();
  m_failed = false;
  if (std::string reason; !fio_check_output(path, reason)) return false;
  m_file = std::fopen(path.str().c_str(), "wb");
  return m_file != nullptr;
}

bool FIO_TEXT_OFILE::close() {
  if (m_file == nullptr) return !m_failed;
  if (std::fclose(m_file) != 0) m_failed = true;
  m_file = nullptr;
  return !m_failed;
}

bool FIO_TEXT_OFILE::write(const std::string& text) {
  if (!good()) return false;
  std::string out;
  // Reserves room for about one line end per 16 characters, so 160 characters reserve 172. It is
  // only an estimate: text with shorter lines makes the string grow.
  out.reserve(text.size() + text.size() / 16 + 2);
  for (char c : text) {
    // Input should carry bare "\n" line ends, because an existing "\r" passes through unchanged
    // and "\r\n" would be written as "\r\r\n".
    if (c == '\n') out += '\r';
    out += c;
  }
  if (std::fwrite(out.data(), 1, out.size(), m_file) != out.size()) m_failed = true;
  return !m_failed;
}

bool fio_read_text_file(const FIO_PATH& path, std::string& text, FIO_OPEN_ERROR* error) {
  FIO_BIN_IFILE in(path);
  // Copied on success too, which resets an error object the caller uses again.
  if (error != nullptr) *error = in.open_error();
  if (!in.is_open()) return false;
  std::vector<uint8_t> bytes;
  if (!in.read_all(bytes)) return false;
  text.clear();
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = static_cast<char>(bytes[i]);
    // Drops a "\r" only when "\n" follows directly; a lone one, or one that is the last byte, is
    // kept as text. The bound is tested before bytes[i + 1] is touched.
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text += c;
  }
  return true;
}

// A write may take fewer bytes than offered, so the loop goes on with the rest: if 4 of 10 bytes
// are taken, the pointer moves by 4 and 6 remain. A size of 0 succeeds without touching the
// descriptor.
bool fio_write_all(int fd, const void* data, size_t size, std::string* reason) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    // Zero is treated as failure, since retrying a descriptor that takes nothing could loop for
    // ever.
    if (n <= 0) {
      if (reason != nullptr) *reason = n < 0 ? std::strerror(errno) : "nothing written";
      return false;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool fio_reserve_space(int fd, uint64_t pending, uint64_t size, std::string* reason) {
#ifdef __linux__
  struct stat st {};
  if (size == 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return true;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_APPEND) != 0) return true;
  const off_t position = ::lseek(fd, 0, SEEK_CUR);
  if (position < 0) return true;
  const uint64_t start = static_cast<uint64_t>(position) + pending;
  constexpr uint64_t kMaxOffset = static_cast<uint64_t>(INT64_MAX);
  if (start > kMaxOffset || size > kMaxOffset - start) return true;
  int rc;
  do {
    rc = ::fallocate(fd, 0, static_cast<off_t>(start), static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno == ENOSPC) {
    if (reason != nullptr) *reason = std::strerror(errno);
    return false;
  }
#else
  (void)fd;
  (void)pending;
  (void)size;
  (void)reason;
#endif
  return true;
}

namespace {

// "<what> '<path>': <the system's text for errno>".
std::string error_text(const std::string& what, const std::string& path) {
  // Read before the message is put together, because the string allocations could change errno.
  const std::string cause = std::strerror(errno);
  return what + " '" + path + "': " + cause;
}

// Follows a chain of symbolic links from path to the name it finally leads to,
// which need not exist yet. False (with a reason) when a link cannot be read
// or the chain does not end.
bool resolve_links(const std::string& path, std::string& resolved, std::string& reason) {
  std::string current = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st {};
    // A name that lstat cannot find ends the chain successfully; this is how a dangling link
    // yields the name of the file to create.
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      resolved = current;
      return true;
    }
    std::string link(256, '\0');
    for (;;) {
      const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
      if (n < 0) {
        reason = error_text("cannot read the link", current);
        return false;
      }
      // readlink does not report truncation, so a result that fills the buffer may be cut short.
      // Exactly 256 bytes in a 256-byte buffer leads to another try with 512.
      if (static_cast<size_t>(n) < link.size()) {
        link.resize(static_cast<size_t>(n));
        break;
      }
      link.resize(link.size() * 2);
    }
    if (link.empty() || link.front() == '/') {
      current = link;
    } else {
      // A relative link is read from the directory holding the link, not from the current one:
      // "/a/b" pointing to "c" leads to "/a/c".
      current = FIO_PATH::join(FIO_PATH(current).get_directory(), link).str();
    }
  }
  // Set by hand because no system call failed here; error_text takes its cause from errno.
  errno = ELOOP;
  reason = error_text("cannot follow the links of", path);
  return false;
}

// At most the first max_bytes of a file name, not cutting a UTF-8 character.
std::string name_head(const std::string& name, size_t max_bytes) {
  if (name.size() <= max_bytes) return name;
  size_t n = max_bytes;
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return name.substr(0, n);
}

// Creates a new file with a unique name "." head "." random ".tmp" in
// directory, for writing, where head is at most the first 32 bytes of name,
// so the temporary name is short whatever the length of the final one (any
// name the file system takes can be replaced); -1 with errno when none can
// be made.
int create_temporary(const std::string& directory, const std::string& name, mode_t mode,
                     std::string& temp) {
  thread_local std::mt19937_64 rng(std::random_device{}());
  const std::string head = name_head(name, 32);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
    temp = FIO_PATH::join(directory, "." + head + "." + suffix + ".tmp").str();
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The descriptor a path names when it is one of the process's own descriptors
// ("/dev/stdout", "/dev/stderr", "/dev/fd/N", "/proc/self/fd/N"); -1 otherwise.
int descriptor_alias(const std::string& path) {
  if (path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const size_t n = std::strlen(prefix);
    // At most six digits are accepted, which keeps the sum below within int: the largest is
    // 999999. A bare prefix without digits is skipped and ends as -1.
    if (path.size() <= n || path.size() > n + 6 || path.compare(0, n, prefix) != 0) continue;
    int fd = 0;
    for (size_t i = n; i < path.size(); ++i) {
      if (path[i] < '0' || path[i] > '9') return -1;
      // For "/dev/fd/12" the value goes 1, then 1 * 10 + 2 = 12.
      fd = fd * 10 + (path[i] - '0');
    }
    return fd;
  }
  return -1;
}

// Runs the writer on a descriptor opened for path and closes it; a failed
// close (data the system could not write) fails the write.
bool write_and_close(int fd, const std::string& path, const FIO_REPLACE_WRITER& write, std::string& reason) {
  bool ok = write(fd, path, reason);
  if (::close(fd) != 0 && ok) {
    ok = false;
    reason = std::strerror(errno);
  }
  return ok;
}

// Writes through a copy of one of the process's own descriptors, so the data
// goes where that descriptor writes (after what was written there before, and
// appended when it appends), whatever it is open on.
bool write_to_descriptor(int own, const std::string& path, const FIO_REPLACE_WRITER& write,
                         std::string& reason) {
  const int fd = ::fcntl(own, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  return write_and_close(fd, path, write, reason);
}

// Writes a target that is not a regular file (a device, a FIFO) in place.
bool write_directly(const std::string& path, const FIO_REPLACE_WRITER& write,
                    std::string& reason) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  return write_and_close(fd, path, write, reason);
}

}  // namespace

bool fio_names_special_file(const FIO_PATH& path) {
  if (path.empty()) return false;
  if (descriptor_alias(path.str()) >= 0) return true;
  struct stat st {};
  return ::stat(path.str().c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

namespace {

// fio_replace_file, with the mode a new file is created with (the umask
// applies).
bool replace_file(const FIO_PATH& target, const FIO_REPLACE_WRITER& write, mode_t new_mode,
                  std::string& reason) {
  reason.clear();
  if (target.empty()) {
    reason = "no file named";
    return false;
  }
  if (!fio_check_output(target, reason)) return false;
  if (const int own = descriptor_alias(target.str()); own >= 0) {
    return write_to_descriptor(own, target.str(), write, reason);
  }
  struct stat st {};
  const bool existed = ::stat(target.str().c_str(), &st) == 0;
  if (existed && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    reason = std::strerror(errno);
    return false;
  }
  if (existed && !S_ISREG(st.st_mode)) return write_directly(target.str(), write, reason);

  std::string final_path;
  if (!resolve_links(target.str(), final_path, reason)) return false;
  std::string directory = FIO_PATH(final_path).get_directory();
  if (directory.empty()) directory = ".";
  // A new file is made with new_mode less the umask, applied by the system;
  // a replacement starts private and takes the old file's mode once it is
  // written.
  std::string temp;
  const int fd = create_temporary(directory, FIO_PATH(final_path).get_file_name(),
                                  existed ? 0600 : new_mode, temp);
  if (fd < 0) {
    reason = error_text("cannot create a file in", directory);
    return false;
  }
  // A staged file is flushed when it is put in place.
  const bool flush = !is_staging_directory(directory);
  bool ok = write(fd, temp, reason);
  if (ok && flush && ::fsync(fd) != 0) {
    ok = false;
    reason = std::strerror(errno);
  }
  // The owner too, where the process may give it (root, or a group the
  // process belongs to); changing the owner clears set-id bits, so the mode
  // comes after.
  if (ok && existed && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
  }
  if (ok && existed && ::fchmod(fd, st.st_mode & 07777) != 0) {
    ok = false;
    reason = std::string("cannot set the file's mode: ") + std::strerror(errno);
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    reason = std::strerror(errno);
  }
  if (ok && std::rename(temp.c_str(), final_path.c_str()) != 0) {
    ok = false;
    reason = std::strerror(errno);
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  remember_made(final_path);
  if (!flush) return true;
  const int dir_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    (void)::fsync(dir_fd);
    ::close(dir_fd);
  }
  return true;
}

}  // namespace

bool fio_replace_file(const FIO_PATH& target, const FIO_REPLACE_WRITER& write, std::string& reason) {
  return replace_file(target, write, 0666, reason);
}

bool fio_replace_file(const FIO_PATH& target, const void* data, size_t size, std::string& reason) {
  // The writer captures data and size by reference, which holds because it runs before this call
  // returns.
  return fio_replace_file(
      target,
      [&](int fd, const std::string&, std::string& why) {
        return fio_write_all(fd, data, size, &why);
      },
      reason);
}

bool fio_replace_private_file(const FIO_PATH& target, const void* data, size_t size, std::string& reason) {
  return replace_file(
      target,
      [&](int fd, const std::string&, std::string& why) {
        return fio_write_all(fd, data, size, &why);
      },
      0600, reason);
}

namespace {

bool flush_path(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

// Renames a staged file over a target that is absent or a regular file,
// leaving it as the writer form of fio_replace_file would; false, with the
// target untouched, when that does not apply.
bool move_into_place(const std::string& staged, const std::string& target) {
  struct stat t {};
  if (lstat(target.c_str(), &t) == 0) {
    if (!S_ISREG(t.st_mode)) return false;  // links, devices and the like are written through
    struct stat s {};
    if (stat(staged.c_str(), &s) != 0 || chmod(staged.c_str(), t.st_mode & 07777) != 0) return false;
    if ((s.st_uid != t.st_uid || s.st_gid != t.st_gid) && chown(staged.c_str(), t.st_uid, t.st_gid) != 0) {
      return false;
    }
  } else if (errno != ENOENT) {
    return false;
  } else {
    // A new file gets 0666 less the umask, whatever mode the staged one has.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (chmod(staged.c_str(), 0666 & ~mask) != 0) return false;
  }
  if (!flush_path(staged, O_RDONLY) || rename(staged.c_str(), target.c_str()) != 0) return false;
  remember_made(target);
  const std::string dir = FIO_PATH(target).get_directory();
  flush_path(dir.empty() ? "." : dir, O_RDONLY | O_DIRECTORY);
  return true;
}

}  // namespace

bool fio_copy_file_to(int fd, const FIO_PATH& source, bool missing_is_empty, std::string& reason) {
  FIO_OPEN_ERROR error;
  // The source is a file being moved into place or the old contents of a
  // target, never an input of the command.
  const int in = open_input(source, error, nullptr, false);
  if (in < 0) {
    if (missing_is_empty && error.code == ENOENT) return true;
    reason = error.reason;
    return false;
  }
  std::vector<char> buffer(1 << 20);
  bool ok = true;
  for (;;) {
    const ssize_t got = read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      reason = std::strerror(errno);
      ok = false;
    }
    if (got <= 0) break;
    if (!fio_write_all(fd, buffer.data(), static_cast<size_t>(got), &reason)) {
      ok = false;
      break;
    }
  }
  close(in);
  return ok;
}

bool fio_replace_file_from(const FIO_PATH& target, const FIO_PATH& staged, std::string& reason) {
  if (!fio_check_output(target, reason)) return false;
  if (move_into_place(staged.str(), target.str())) return true;
  const bool ok = fio_replace_file(
      target, [&](int out, const std::string&, std::string& why) { return fio_copy_file_to(out, staged, false, why); },
      reason);
  if (ok) unlink(staged.str().c_str());
  return ok;
}
