/*
 * Keeps a process-wide list of devices that callers can read, extend and shrink, with an optional
 * text file behind it. Once their arguments are accepted, the three list calls go through
 * current(), which loads the list when the setting names a file not yet read, so no setup step is
 * needed. A change is made in memory first; commit() then rewrites the whole file and puts the old
 * list back if that fails.
 */
#include "confkit/platform/scanlink.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <vector>

#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/tunables.h"
#include "confkit/platform/utilkit.h"

namespace {

constexpr const char* k_setting = "scanlink_device_file";
constexpr const char* k_header = "# scanlink user devices";
constexpr size_t k_max_devices = 4096;
constexpr size_t k_max_line = 1024;
constexpr size_t k_max_name = 255;
// Room for a full list of longest lines, each with its CR LF: 4096 * 1026 = 4202496 bytes. No more
// than this is taken from a larger file.
constexpr uint64_t k_max_file_bytes = k_max_devices * (k_max_line + 2);

struct ENTRY {
  uint32_t idcode;
  uint32_t dont_care;
  uint8_t ir_length;
  uint32_t features;
  std::string name;
};

struct REGISTRY {
  // Needed besides file, because an unset setting gives "" and so equals the initial file name
  // before anything was loaded.
  bool loaded = false;
  std::string file;  // the file the list was read from ("" = memory only)
  std::vector<ENTRY> entries;
};

REGISTRY& registry() {
  static REGISTRY r;
  return r;
}

bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > k_max_name) return false;
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    // Blanks must be refused because they separate the fields of a line; the upper limit keeps out
    // DEL and bytes from 0x80 up.
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

template <typename T>
bool parse_number(std::string_view text, T& value, int base) {
  if (text.empty()) return false;
  if (base == 16 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
  }
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  // The whole text must be used up and fit T: "12G" stops early and hex 100000000 overflows 32
  // bits, so both fail. value may have changed by then.
  return ec == std::errc() && ptr == end;
}

// Splits a line into exactly five blank-separated fields.
bool split_fields(std::string_view line, std::string_view (&fields)[5]) {
  size_t n = 0;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) break;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (n == 5) return false;
    fields[n++] = line.substr(i, j - i);
    i = j;
  }
  return n == 5;
}

bool parse_line(std::string_view line, ENTRY& entry) {
  if (line.size() > k_max_line) return false;
  std::string_view f[5];
  if (!split_fields(line, f)) return false;
  // Read into a wider type and range-checked before the cast to uint8_t, where 256 would turn into
  // 0.
  unsigned ir = 0;
  if (!parse_number(f[0], entry.idcode, 16) || !parse_number(f[1], entry.dont_care, 16) ||
      !parse_number(f[2], ir, 10) || !parse_number(f[3], entry.features, 16) || ir == 0 ||
      ir > 255 || !valid_name(f[4])) {
    return false;
  }
  entry.ir_length = static_cast<uint8_t>(ir);
  entry.name.assign(f[4]);
  return true;
}

void read_file(const std::string& path, std::vector<ENTRY>& entries) {
  entries.clear();
  if (path.empty() || !FIO_FILE_SYSTEM::exists(path)) return;
  FIO_BIN_IFILE file(path);
  if (!file.is_open()) return;
  const uint64_t size = file.size() < k_max_file_bytes ? file.size() : k_max_file_bytes;
  std::string text(static_cast<size_t>(size), '\0');
  if (size != 0 && !file.read(text.data(), text.size())) return;
  size_t pos = 0;
  while (pos < text.size() && entries.size() < k_max_devices) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string_view line(text.data() + pos, eol - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = eol + 1;
    if (line.empty() || line.front() == '#') continue;
    ENTRY entry;
    if (parse_line(line, entry)) {
      entries.push_back(std::move(entry));
    } else {
      msg_local_vdebug("SCANLINK", "skipping malformed line in %s", path.c_str());
    }
  }
}

// Writes the list (CR LF line ends) to a temporary file beside path and renames
// it over path once it is complete, so a failed write keeps the previous file
// whole and never leaves a half-written one.
bool write_file(const std::string& path, const std::vector<ENTRY>& entries) {
  std::string text = std::string(k_header) + "\r\n";
  char buffer[64];
  for (const auto& e : entries) {
    // This part takes at most 31 characters; the name can be 255 long, so it is appended outside
    // the buffer.
    std::snprintf(buffer, sizeof buffer, "%08X %08X %u %08X ", e.idcode, e.dont_care,
                  static_cast<unsigned>(e.ir_length), e.features);
    text += buffer + e.name + "\r\n";
  }

  std::string reason;
  if (!fio_replace_file(FIO_PATH(path), text.data(), text.size(), reason)) {
    msg_local_vdebug("SCANLINK", "cannot write %s: %s", path.c_str(), reason.c_str());
    return false;
  }
  return true;
}

// Brings the registry in line with the setting: reads the named file when it
// has not been read yet.
REGISTRY& current() {
  REGISTRY& r = registry();
  const std::string file = cfg_get_value(k_setting);
  // Another file name, even an empty one, replaces the list held so far, since read_file() clears
  // it before anything else.
  if (!r.loaded || file != r.file) {
    r.file = file;
    read_file(file, r.entries);
    r.loaded = true;
  }
  return r;
}

// Persists a change; on failure the previous list is put back.
AJI_ERROR commit(REGISTRY& r, std::vector<ENTRY> previous) {
  if (r.file.empty() || write_file(r.file, r.entries)) return AJI_NO_ERROR;
  r.entries = std::move(previous);
  return AJI_FILE_ERROR;
}

bool overlaps(const ENTRY& e, uint32_t idcode, uint32_t dont_care) {
  // A bit tells two devices apart only if neither mask ignores it. 0x020F10DD and 0x120F10DD
  // differ in 0x10000000: with a mask of 0xF0000000 on either side nothing is left and they
  // overlap; with both masks 0 they do not.
  return ((e.idcode ^ idcode) & ~(e.dont_care | dont_care)) == 0;
}

}  // namespace

AJI_ERROR aji_get_defined_devices(uint32_t* count, AJI_DEVICE* devices) {
  if (count == nullptr) return AJI_INVALID_PARAMETER;
  REGISTRY& r = current();
  const auto defined = static_cast<uint32_t>(r.entries.size());
  // With 3 devices defined and *count 2, no record is touched, and the caller learns from *count
  // that 3 are needed.
  if (devices == nullptr || *count < defined) {
    *count = defined;
    return defined == 0 ? AJI_NO_ERROR : AJI_TOO_MANY_DEVICES;
  }
  for (uint32_t i = 0; i < defined; ++i) {
    const ENTRY& e = r.entries[i];
    devices[i].device_id = e.idcode;
    devices[i].mask = e.dont_care;
    devices[i].instruction_length = e.ir_length;
    devices[i].features = e.features;
    // Borrowed from the list, so the pointer must not be used after a call that changes or reloads
    // the list.
    devices[i].device_name = e.name.c_str();
  }
  *count = defined;
  return AJI_NO_ERROR;
}

AJI_ERROR aji_define_device(const AJI_DEVICE* device) {
  if (device == nullptr || device->device_name == nullptr) return AJI_INVALID_PARAMETER;
  // Copied before current(), which may reload the list and so destroy the string behind a
  // device_name obtained from aji_get_defined_devices().
  const std::string name = device->device_name;
  if (!valid_name(name) || device->instruction_length == 0) return AJI_INVALID_PARAMETER;
  REGISTRY& r = current();
  for (const ENTRY& e : r.entries) {
    // IR length and features are not compared, so a repeat keeps the stored ones. The same name
    // with another mask becomes a further entry.
    if (e.name == name && e.idcode == device->device_id && e.dont_care == device->mask) {
      return AJI_NO_ERROR;
    }
    if (e.name != name && overlaps(e, device->device_id, device->mask)) return AJI_DUPLICATE_IDCODE;
  }
  // read_file() stops at this count, so a longer list would lose entries when read back.
  if (r.entries.size() >= k_max_devices) return AJI_FAILURE;
  std::vector<ENTRY> previous = r.entries;
  r.entries.push_back(
      {device->device_id, device->mask, device->instruction_length, device->features, name});
  return commit(r, std::move(previous));
}

AJI_ERROR aji_undefine_device(const AJI_DEVICE* device) {
  if (device == nullptr || device->device_name == nullptr) return AJI_INVALID_PARAMETER;
  REGISTRY& r = current();
  const std::string name = device->device_name;
  std::vector<ENTRY> previous = r.entries;
  // The mask is not compared, so every entry with this name and IDCODE goes, whatever its mask.
  const size_t erased = std::erase_if(r.entries, [&](const ENTRY& e) {
    return e.name == name && e.idcode == device->device_id;
  });
  if (erased == 0) return AJI_DEVICE_NOT_DEFINED;
  return commit(r, std::move(previous));
}

void scanlink_reset() {
  REGISTRY& r = registry();
  r.loaded = false;
  r.file.clear();
  r.entries.clear();
}
