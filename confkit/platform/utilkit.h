// Small utilities the library shares: text helpers, locale-independent number
// conversion, module and database locations, safe temporary files, local time
// formatting and a seeded pseudo-random generator.
#pragma once

#include <cstdint>
#include <ctime>
#include <random>
#include <string>
#include <string_view>
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

// ASCII case conversion and comparison (the C locale's, whatever the process locale).
std::string gen_lower(std::string_view text);
std::string gen_upper(std::string_view text);
bool gen_iequal(std::string_view a, std::string_view b);
// <0, 0, >0 as strcmp, ignoring ASCII case.
int gen_stricmp(std::string_view a, std::string_view b);

// A text taken from a file, made safe to show on a terminal: valid UTF-8 that
// is not a control character passes unchanged; every control character (C0,
// DEL and the C1 range), and every byte that is not part of valid UTF-8, is
// written as "\x" and two lower-case hexadecimal digits (ESC reads "\x1b",
// a line break "\x0a"). With keep_line_breaks, "\n" and "\t" pass unchanged
// (for multi-line texts whose line structure is the program's own).
std::string gen_escape_text(std::string_view text, bool keep_line_breaks = false);

// Locale-independent conversions. gen_parse_integer accepts an optional sign and
// decimal digits, or "0x"/"0X" and hexadecimal digits; blanks around are ignored;
// anything else (or overflow of 64 bits) gives false.
bool gen_parse_integer(std::string_view text, long long& value);
// Decimal number with '.' as decimal point, whatever the process locale.
// Leading blanks are skipped; conversion stops at the first character that
// does not belong to the number (as atof does); no number gives 0.0.
double gen_local_atof(std::string_view text);
// Formats a number with '.' as decimal point and the given number of decimals.
std::string gen_format_fixed(double value, int decimals);
// printf-style formatting into a string of whatever length the text needs.
std::string gen_format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Full path of the loaded confkit library file, and its directory.
std::string gen_get_module_fullpath();
std::string gen_get_module_dir();

// The device database directory: the environment variable CONFKIT_DEVICE_DB when
// set and not empty, otherwise "devicedb" beside the library. Tests may override
// it in-process; an empty override restores the default.
std::string gen_get_device_db_fullpath();
void gen_set_device_db_fullpath(const std::string& directory);

// The directory for temporary files: TMPDIR when set, otherwise /tmp.
std::string gen_get_temp_path();
// Creates a new empty file with a unique, unguessable name
// "<directory>/<prefix><random><extension>" (extension with or without its dot;
// may be empty) readable and writable by the owner only, and returns its path.
// Returns an empty text when no file could be created. The caller removes it.
std::string gen_get_temp_filename(const std::string& directory, const std::string& prefix,
                                  const std::string& extension = "");

// A temporary file that is removed when the object goes out of scope.
class GEN_TEMP_FILE {
 public:
  GEN_TEMP_FILE(const std::string& prefix, const std::string& extension = "");
  ~GEN_TEMP_FILE();
  GEN_TEMP_FILE(const GEN_TEMP_FILE&) = delete;
  GEN_TEMP_FILE& operator=(const GEN_TEMP_FILE&) = delete;
  const std::string& path() const { return m_path; }
  bool ok() const { return !m_path.empty(); }

 private:
  std::string m_path;
};

// The legal notice printed at the top of generated text files, one line per
// "\n"-terminated line.
std::string gen_get_legal_text();

// Local time formatted with strftime conversions ("%Y/%m/%d %H:%M:%S").
std::string gen_format_local_time(const char* format, std::time_t when);
std::string gen_format_local_time(const char* format);

// Pseudo-random generator seeded from a 32-bit value; the same seed gives the
// same sequence on every machine.
class GEN_RAND {
 public:
  explicit GEN_RAND(uint32_t seed) : m_engine(seed) {}
  uint32_t get_rand() { return static_cast<uint32_t>(m_engine()); }

 private:
  std::mt19937 m_engine;
};

CONFKIT_API_END
