// Paths, file-type extensions, file-system queries and binary file streams.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

// A file-system path with its parts. The extension is the text after the last
// dot of the last component, without the dot ("" when there is none).
class FIO_PATH {
 public:
  FIO_PATH() = default;
  FIO_PATH(const std::string& path) : m_path(path) {}
  FIO_PATH(const char* path) : m_path(path ? path : "") {}

  bool empty() const { return m_path.empty(); }
  const std::string& str() const { return m_path; }
  // Absolute form (the current directory joined in front when relative),
  // with "." and ".." components folded.
  std::string get_full_path() const;
  // Directory part, without a trailing separator ("" when there is none).
  std::string get_directory() const;
  // Last component without its extension.
  std::string get_base_name() const;
  // Last component with its extension.
  std::string get_file_name() const;
  std::string get_extension() const;
  // Lower-cased extension with "." in front (".sof"); "" when there is none.
  std::string get_dot_extension_lower() const;
  // Replaces (or adds) the extension; ext may be given with or without its dot.
  FIO_PATH& set_extension(const std::string& ext);
  // Joins a file name onto a directory.
  static FIO_PATH join(const std::string& directory, const std::string& name);

  bool operator==(const FIO_PATH& other) const { return m_path == other.m_path; }

 private:
  std::string m_path;
};

struct FIO_FILE_STATUS {
  bool is_regular = false;
  bool is_directory = false;
  uint64_t size = 0;
  std::time_t modification_time = 0;
};

// Why a file could not be opened or queried.
struct FIO_OPEN_ERROR {
  // The system's error number (errno), or EINVAL when the path names something
  // other than a regular file; 0 when nothing failed.
  int code = 0;
  // The cause as a short text: the system's error text ("Permission denied",
  // "File name too long", "Too many levels of symbolic links", ...) or
  // "not a regular file (FIFO)" and the like.
  std::string reason;
  explicit operator bool() const { return code != 0; }
};

// The cause of the most recent failure, on this thread, of
// fio_open_input_file, FIO_BIN_IFILE::open, fio_read_text_file,
// FIO_FILE_SYSTEM::exists and FIO_FILE_SYSTEM::status; "" when the most recent
// of those calls succeeded. Callers show it beside their own message, so a
// file that cannot be read is not reported as missing when it is not.
std::string fio_last_open_error();
int fio_last_open_errno();

// Opens a file named from outside (an input, the settings file, a device list)
// for reading. The file is opened without blocking, its type is checked on the
// open descriptor, and anything but a regular file (a FIFO, a device, a socket,
// a directory) is refused before a single byte is read, so such a name can
// neither hang the reader nor feed it endless data. The descriptor returned is
// in blocking mode, close-on-exec, and is the caller's to close. Returns -1
// and fills error (and the thread's last open error) on failure; size, when
// given, receives the file's size.
int fio_open_input_file(const FIO_PATH& path, FIO_OPEN_ERROR& error, uint64_t* size = nullptr);

// Reads a whole regular file (opened as fio_open_input_file opens it) of at
// most max_bytes into bytes. False with the cause in error (and as the
// thread's last open error): the system's reason for a failed open or read,
// or EFBIG with "File too large (N bytes; at most M)".
bool fio_read_input_file(const FIO_PATH& path, uint64_t max_bytes, std::string& bytes, FIO_OPEN_ERROR& error);
// The error of a file of size bytes that is larger than a reader takes.
FIO_OPEN_ERROR fio_file_too_large(uint64_t size, uint64_t max_bytes);

// True when both paths name the same existing file (same device and inode,
// after following symbolic links): a program can refuse an output that is one
// of its inputs.
bool fio_is_same_file(const FIO_PATH& a, const FIO_PATH& b);

// The inputs of a command, so that no output ever replaces one of them.
//
// While a FIO_INPUT_GUARD lives (a command line program holds one for the
// whole command), every regular file opened through fio_open_input_file (and
// so FIO_BIN_IFILE, fio_read_text_file, fio_read_input_file) and every path
// given to fio_note_input is remembered by its device and inode. Files the
// process made itself through the file replacement are not inputs. Every
// output then goes through fio_check_output: fio_replace_file and
// fio_replace_file_from refuse a target that leads (after links, or as a hard
// link, or as /dev/stdout and the like open on it) to a remembered input,
// before anything is written, with a reason naming the input. Without a guard
// nothing is remembered and nothing refused (a library caller may save over
// the file it opened).
class FIO_INPUT_GUARD {
 public:
  FIO_INPUT_GUARD();
  ~FIO_INPUT_GUARD();
  FIO_INPUT_GUARD(const FIO_INPUT_GUARD&) = delete;
  FIO_INPUT_GUARD& operator=(const FIO_INPUT_GUARD&) = delete;
};
// Remembers an existing file as an input (a file named on the command line
// before it is read, or one read by other means); nothing when no guard lives
// or the path names no regular file.
void fio_note_input(const FIO_PATH& path);
// False, with reason "the output is the input file '<input's full path>'",
// when target leads to a remembered input; true otherwise (also when no guard
// lives).
bool fio_check_output(const FIO_PATH& target, std::string& reason);

class FIO_FILE_SYSTEM {
 public:
  // False when the path names nothing, or when it cannot be queried; then
  // fio_last_open_error() says why ("No such file or directory",
  // "Permission denied", ...).
  static bool exists(const FIO_PATH& path);
  // False when the path cannot be queried (fio_last_open_error() says why).
  static bool status(const FIO_PATH& path, FIO_FILE_STATUS& status);
  static bool remove(const FIO_PATH& path);
  static bool copy_file(const FIO_PATH& from, const FIO_PATH& to, bool overwrite);
  static std::string current_directory();
};

// File types with their extension texts. One table; the numbers are the type
// numbers the rest of the library uses.
enum FIO_EXTENSION_TYPE : int {
  FIO_EXT_SOF = 69,               // SRAM Object File
  FIO_EXT_POF = 70,               // Programmer Object File
  FIO_EXT_PSOF = 71,              // partial SRAM Object File
  FIO_EXT_JAM = 72,               // STAPL text file
  FIO_EXT_JBC = 73,               // STAPL byte-code file
  FIO_EXT_RBF = 74,               // Raw Binary File
  FIO_EXT_HEX = 75,               // Intel HEX file
  FIO_EXT_TTF = 76,               // Tabular Text File
  FIO_EXT_RPD = 77,               // raw programming data
  FIO_EXT_HEXOUT = 78,            // Intel HEX output file
  FIO_EXT_SVF = 79,               // Serial Vector Format file
  FIO_EXT_ISC = 80,               // IEEE 1532 data file
  FIO_EXT_CDF = 81,               // chain description file
  FIO_EXT_JCF = 82,               // JTAG chain file
  FIO_EXT_DCF = 83,               // Dunnart chain file
  FIO_EXT_SBD = 84,               // System Build Descriptor
  FIO_EXT_SBI = 85,               // slave binary image
  FIO_EXT_JIC = 86,               // JTAG Indirect Configuration file
  FIO_EXT_BOOT_DATA = 87,         // boot-data object file
  FIO_EXT_MAP = 88,               // memory map report
  FIO_EXT_COF = 89,               // conversion setup file
  FIO_EXT_IPS = 90,               // I/O pin state file
  FIO_EXT_JBC_COMPRESSED = 91,    // compressed STAPL byte-code file
  FIO_EXT_KEY = 92,               // key programming file
  FIO_EXT_POF_TEXT = 93,          // bitfield text dump
  FIO_EXT_USER_PART_LIST = 94,    // user part list
  FIO_EXT_DIFF = 95,              // update difference file
};

class FIO_EXTENSION_TYPE_INFO {
 public:
  // The extension text of a type with its dot (".sof"); "" for an unknown type.
  static const char* get_extension_string(int type);
  // The type whose extension equals ext (with or without dot, any case); -1 when none.
  static int get_type_by_extension(const std::string& ext);
  // A readable name of the type ("SRAM Object File").
  static const char* get_type_description(int type);
};

// Binary input stream over a file. Reads never go past the end: a short read
// sets the failed state and the reading functions return false. Opening goes
// through fio_open_input_file: only regular files open, and open_error() says
// why one did not.
class FIO_BIN_IFILE {
 public:
  FIO_BIN_IFILE() = default;
  explicit FIO_BIN_IFILE(const FIO_PATH& path) { open(path); }
  ~FIO_BIN_IFILE();
  FIO_BIN_IFILE(const FIO_BIN_IFILE&) = delete;
  FIO_BIN_IFILE& operator=(const FIO_BIN_IFILE&) = delete;

  bool open(const FIO_PATH& path);
  void close();
  bool is_open() const { return m_file != nullptr; }
  bool good() const { return m_file != nullptr && !m_failed; }
  const FIO_OPEN_ERROR& open_error() const { return m_open_error; }
  bool eof() const;
  uint64_t size() const { return m_size; }
  uint64_t tell() const;
  bool seek(uint64_t offset);
  uint64_t remaining() const;

  bool read(void* buffer, size_t count);
  bool read_u8(uint8_t& value);
  bool read_u16(uint16_t& value);  // little-endian
  bool read_u32(uint32_t& value);  // little-endian
  // Reads the whole remaining file.
  bool read_all(std::vector<uint8_t>& bytes);
  // Reads count bytes at offset without moving the stream or changing its
  // state, so another thread may call it while the stream is read; false when
  // fewer bytes are there.
  bool read_at(uint64_t offset, void* buffer, size_t count) const;

 private:
  std::FILE* m_file = nullptr;
  uint64_t m_size = 0;
  bool m_failed = false;
  FIO_OPEN_ERROR m_open_error;
};

// Binary output stream over a file; write failures are sticky.
class FIO_BIN_OFILE {
 public:
  FIO_BIN_OFILE() = default;
  explicit FIO_BIN_OFILE(const FIO_PATH& path, size_t buffer_size = 0) { open(path, buffer_size); }
  ~FIO_BIN_OFILE();
  FIO_BIN_OFILE(const FIO_BIN_OFILE&) = delete;
  FIO_BIN_OFILE& operator=(const FIO_BIN_OFILE&) = delete;

  bool open(const FIO_PATH& path, size_t buffer_size = 0);
  // Flushes and closes; false when anything written was lost.
  bool close();
  bool is_open() const { return m_file != nullptr; }
  bool good() const { return m_file != nullptr && !m_failed; }

  bool write(const void* buffer, size_t count);
  bool write_u8(uint8_t value);
  bool write_u16(uint16_t value);  // little-endian
  bool write_u32(uint32_t value);  // little-endian

 private:
  std::FILE* m_file = nullptr;
  std::unique_ptr<char[]> m_buffer;
  bool m_failed = false;
};

// Text output file written with CR LF line ends: every "\n" written becomes
// "\r\n" on disk.
class FIO_TEXT_OFILE {
 public:
  FIO_TEXT_OFILE() = default;
  explicit FIO_TEXT_OFILE(const FIO_PATH& path) { open(path); }
  ~FIO_TEXT_OFILE();
  FIO_TEXT_OFILE(const FIO_TEXT_OFILE&) = delete;
  FIO_TEXT_OFILE& operator=(const FIO_TEXT_OFILE&) = delete;

  bool open(const FIO_PATH& path);
  bool close();
  bool is_open() const { return m_file != nullptr; }
  bool good() const { return m_file != nullptr && !m_failed; }
  bool write(const std::string& text);

 private:
  std::FILE* m_file = nullptr;
  bool m_failed = false;
};

// Replaces a file whole or not at all, without changing what it replaces.
//
// A regular file (or a name not yet taken): the new contents are written into
// a unique temporary file beside it, flushed to disk and renamed over it, and
// the directory is flushed so the rename lasts. An existing file keeps its
// permission bits (and its owner and group, as far as the process may give
// them); a new file gets 0666 less the process's umask. When the
// path is a symbolic link (or a chain of them) the file it leads to is
// replaced and the link stays as it is; a dangling link's target is created.
//
// Anything else that exists under the name (a device such as /dev/null or a
// terminal, a FIFO) is opened and written directly: it is never truncated,
// unlinked or replaced. "/dev/stdout", "/dev/stderr", "/dev/fd/N" and
// "/proc/self/fd/N" are written through the process's own descriptor, so the
// data lands where that descriptor writes (a pipe, a terminal, or a file the
// shell opened, after what the program wrote there before and appended when it
// appends), and no file is replaced under the shell. A directory is refused.
//
// write receives the open descriptor and the path it belongs to (the temporary
// file, or the target itself when written directly) and returns false with a
// reason to give up. On any failure the temporary file is removed, the target
// keeps what it held before (a directly written target may have received part
// of the data), and reason says why.
// True when a path names one of the process's own descriptors ("/dev/stdout",
// "/dev/stderr", "/dev/fd/N", "/proc/self/fd/N") or an existing file that is
// not a regular file (a device, a FIFO, a socket, a directory, after links).
// A writer never adds an extension to such a name: it is written as named.
bool fio_names_special_file(const FIO_PATH& path);

using FIO_REPLACE_WRITER = std::function<bool(int fd, const std::string& temp_path, std::string& reason)>;
bool fio_replace_file(const FIO_PATH& target, const FIO_REPLACE_WRITER& write, std::string& reason);
bool fio_replace_file(const FIO_PATH& target, const void* data, size_t size, std::string& reason);
// The same for a file that holds a secret (a key programming file): a new
// file is readable and writable by its owner alone (0600 less the umask,
// from its creation on); a replaced file keeps its mode, as above.
bool fio_replace_private_file(const FIO_PATH& target, const void* data, size_t size, std::string& reason);
// The same with the new contents in a complete file written elsewhere
// (staged), which the call uses up. When the target is absent or a regular
// file and staged lies on the same file system, staged itself takes the
// target's permission bits, owner and group, is flushed and renamed over it
// (no copy); otherwise its bytes are copied with the form above. On failure
// the target keeps what it held and staged is left where it was.
bool fio_replace_file_from(const FIO_PATH& target, const FIO_PATH& staged, std::string& reason);

// While one lives, the private directory it names holds staged files only:
// files the process writes there and then puts in place with
// fio_replace_file_from, which flushes each before renaming it (or copies it
// through a flushed replacement). Replacements made directly in that
// directory skip their own flushes of the file and of the directory, which
// would only be repeated; what they put in place is flushed all the same
// before it reaches its target. A file that is never put in place is
// scratch and needs none. Nested and several at once are fine.
class FIO_STAGING_DIRECTORY {
 public:
  explicit FIO_STAGING_DIRECTORY(std::string directory);
  ~FIO_STAGING_DIRECTORY();
  FIO_STAGING_DIRECTORY(const FIO_STAGING_DIRECTORY&) = delete;
  FIO_STAGING_DIRECTORY& operator=(const FIO_STAGING_DIRECTORY&) = delete;

 private:
  std::string m_directory;
};

// Writes the bytes of the regular file source to the descriptor. A missing
// source counts as empty when missing_is_empty. False with the reason when
// the source cannot be read or the descriptor takes no more.
bool fio_copy_file_to(int fd, const FIO_PATH& source, bool missing_is_empty, std::string& reason);

// Writes all size bytes to the descriptor, retrying interrupted writes; false
// with the system's reason (or "nothing written") when it takes no more.
bool fio_write_all(int fd, const void* data, size_t size, std::string* reason = nullptr);

// Gives a regular file, opened for writing without appending, the disk blocks
// of the size bytes that follow its current position plus the pending bytes
// the caller has yet to write before them; the file's size grows to their end.
// Bytes then written there need no block reservation one page at a time, the
// flush that follows is cheaper, and a full disk shows before they are
// written. The caller writes every one of those bytes (or discards the file).
// Does nothing for another descriptor or where the file system has no such
// reservation; false with the system's reason only when the disk lacks room.
bool fio_reserve_space(int fd, uint64_t pending, uint64_t size, std::string* reason = nullptr);

// Reads a text file as its logical lines: "\r\n" and "\n" both end a line and
// the result holds each line followed by one "\n" (as a text-mode read gives).
// Only regular files are read (see fio_open_input_file); error, when given,
// receives the cause of a failure to open.
bool fio_read_text_file(const FIO_PATH& path, std::string& text, FIO_OPEN_ERROR* error = nullptr);

CONFKIT_API_END
