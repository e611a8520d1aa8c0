// Settings lookup in the suite's settings file "ostrel.ini".
//
// Where the file is found: the path in the environment variable OSTREL_INI when
// it is set (an empty value means "no settings file"), otherwise "ostrel.ini" in
// the current directory. The file is read once, on first lookup.
//
// File form: one "key=value" per line; blanks around key and value are ignored;
// lines starting with '#' or ';' and "[section]" lines are skipped. Keys are
// compared without regard to case. The last assignment of a key wins.
//
// Only a regular file of at most CFG_MAX_SETTINGS_FILE_BYTES is read: a FIFO,
// a device or a larger file is not read at all, with the warning
// WCFG_SETTINGS_FILE_NOT_READ naming the cause (so is a file that exists but
// cannot be opened; a file that is not there is no settings file, silently).
// Each line that is neither a setting, a comment, a section nor blank is
// reported once, with its line number, as the warning WCFG_SETTINGS_LINE_IGNORED
// (the first CFG_MAX_LINE_WARNINGS of them; the rest are counted in one
// WCFG_SETTINGS_LINES_IGNORED). Warnings go through the message layer.
//
// Every key is off, 0 or empty by default, except the few with product defaults
// ("bitslice_padding_value" 1, "ignore_condone_checks" on,
// "PGM_POST_CHAIN_BITSTREAM_PAD_BYTES" -1, "PGMIO_FLASH_SECTOR_SIZE" 0x20000).
// A default passed by the caller is used when the key is neither set nor has a
// product default.
#pragma once

#include <cstdint>
#include <string>
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

constexpr uint64_t CFG_MAX_SETTINGS_FILE_BYTES = 1u << 20;
constexpr int32_t CFG_MAX_LINE_WARNINGS = 20;
// Numbers of the settings reader's own warnings.
constexpr uint32_t CFG_MSG_SETTINGS_FILE_NOT_READ = 20001;
constexpr uint32_t CFG_MSG_SETTINGS_LINE_IGNORED = 20002;
constexpr uint32_t CFG_MSG_SETTINGS_LINES_IGNORED = 20003;
constexpr uint32_t CFG_MSG_SETTINGS_VALUE_IGNORED = 20004;

// True when the key is set to a true value ("on", "1", "true", "yes").
bool cfg_is_on(const char* key, bool default_value = false);
// The key's value as an integer (decimal, or hexadecimal with "0x").
int cfg_get_int_value(const char* key, int default_value = 0);
// The key's text value; empty when unset.
std::string cfg_get_value(const char* key);

// In-process overrides, for tests and embedding programs. An override hides the
// file's value until it is cleared.
void cfg_set_value(const char* key, const std::string& value);
void cfg_clear_value(const char* key);
// Forget every override and re-read the settings file on next lookup.
void cfg_reset();

// Scoped override: sets a value for the lifetime of the object, then restores
// what was there before.
class CFG_SCOPED_VALUE {
 public:
  CFG_SCOPED_VALUE(const char* key, const std::string& value);
  ~CFG_SCOPED_VALUE();
  CFG_SCOPED_VALUE(const CFG_SCOPED_VALUE&) = delete;
  CFG_SCOPED_VALUE& operator=(const CFG_SCOPED_VALUE&) = delete;

 private:
  std::string m_key;
  bool m_had_override;
  std::string m_previous;
};

CONFKIT_API_END
