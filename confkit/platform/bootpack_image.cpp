// The memory-image model and the common part of every image source.
#include "confkit/platform/bootpack_image.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "confkit/platform/bootpack_dump.h"
#include "confkit/platform/bootpack_format.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"

namespace {

// Returns false so that a failing check can set the reason and leave in one statement. A null
// error pointer is allowed, and a call that succeeds leaves the caller's text alone.
bool set_error(std::string* error, const std::string& reason) {
  if (error) *error = reason;
  return false;
}

// Plain ASCII ranges, so the result does not depend on the locale and bytes of 0x80 and above
// never count as letters.
bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string hex32(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%08llX", static_cast<unsigned long long>(v));
  return buf;
}

}  // namespace

bool MIMG_IMAGE::is_valid_region_name(const std::string& name) {
  if (name.empty() || name.size() > MIMG_MAX_NAME_CHARS) return false;
  if (!is_alpha(name[0]) && name[0] != '_') return false;
  for (char c : name) {
    if (!is_alpha(c) && !is_digit(c) && c != '_' && c != '.') return false;
  }
  return true;
}

bool MIMG_IMAGE::is_valid_setting_key(const std::string& key) {
  if (key.empty() || key.size() > MIMG_MAX_NAME_CHARS) return false;
  if (!is_alpha(key[0]) && key[0] != '_') return false;
  for (char c : key) {
    if (!is_alpha(c) && !is_digit(c) && c != '_' && c != '.' && c != '-') return false;
  }
  return true;
}

bool MIMG_IMAGE::is_valid_setting_value(const std::string& value) {
  if (value.size() > MIMG_MAX_VALUE_CHARS) return false;
  for (char c : value) {
    // Bytes from 0x80 up are refused whether char is signed or not: as negative values they fail
    // the first test, as positive ones the second.
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// Every check comes before the first change to the members, which is what leaves the image as it
// was on a refusal.
bool MIMG_IMAGE::add_region(const std::string& name, uint32_t address, std::vector<uint8_t> bytes,
                            std::string* error) {
  if (!is_valid_region_name(name)) return set_error(error, "invalid region name");
  if (find_region(name)) return set_error(error, "region '" + name + "' given twice");
  if (bytes.empty()) return set_error(error, "region '" + name + "' holds no bytes");
  if (m_regions.size() >= MIMG_MAX_REGIONS) return set_error(error, "too many regions");
  const uint64_t size = bytes.size();
  // Subtracting from the limit cannot wrap, because m_total_bytes never passes it.
  if (size > MIMG_MAX_IMAGE_BYTES - m_total_bytes) return set_error(error, "image too large");
  // Summed in 64 bits: address 0xFFFFFFF0 with 16 bytes ends at 0x100000000, which is allowed,
  // where a 32-bit sum would wrap to 0.
  const uint64_t end = static_cast<uint64_t>(address) + size;
  if (end > MIMG_ADDRESS_SPACE) {
    return set_error(error, "region '" + name + "' runs past the 32-bit address space");
  }
  for (const auto& r : m_regions) {
    // Half-open ranges: a region at 0x100 with 16 bytes ends at 0x110, so one starting at 0x110
    // touches it without overlapping.
    if (address < r.end_address() && r.address < end) {
      return set_error(error, "region '" + name + "' at " + hex32(address) + " overlaps region '" +
                                  r.name + "' at " + hex32(r.address));
    }
  }
  m_total_bytes += size;
  m_regions.push_back(MIMG_REGION{name, address, std::move(bytes)});
  return true;
}

bool MIMG_IMAGE::set_setting(const std::string& key, const std::string& value, std::string* error) {
  if (!is_valid_setting_key(key)) return set_error(error, "invalid setting key");
  if (!is_valid_setting_value(value)) return set_error(error, "invalid value of setting '" + key + "'");
  // Known keys are handled before the limit is tested, so a full image still accepts new values
  // for them.
  for (auto& s : m_settings) {
    if (s.key == key) {
      s.value = value;
      return true;
    }
  }
  if (m_settings.size() >= MIMG_MAX_SETTINGS) return set_error(error, "too many settings");
  m_settings.push_back(MIMG_SETTING{key, value});
  return true;
}

bool MIMG_IMAGE::store(uint64_t address, const uint8_t* data, size_t n, std::string* error) {
  // Every byte's region is found before the first one is written.
  struct PIECE {
    MIMG_REGION* region;
    size_t offset;  // into the region
    size_t from;    // into data
    size_t count;
  };
  std::vector<PIECE> pieces;
  for (size_t done = 0; done < n;) {
    const uint64_t at = address + done;
    MIMG_REGION* holder = nullptr;
    for (auto& r : m_regions) {
      if (at >= r.address && at < r.end_address()) {
        holder = &r;
        break;
      }
    }
    if (holder == nullptr) return set_error(error, "no memory region holds address " + hex32(at));
    const size_t offset = static_cast<size_t>(at - holder->address);
    const size_t count = std::min(n - done, holder->bytes.size() - offset);
    pieces.push_back(PIECE{holder, offset, done, count});
    done += count;
  }
  for (const auto& p : pieces) std::memcpy(p.region->bytes.data() + p.offset, data + p.from, p.count);
  return true;
}

// Scans in order of addition. The pointer aims into m_regions, so a later add_region or clear can
// invalidate it.
const MIMG_REGION* MIMG_IMAGE::find_region(const std::string& name) const {
  for (const auto& r : m_regions) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

const std::string* MIMG_IMAGE::find_setting(const std::string& key) const {
  for (const auto& s : m_settings) {
    if (s.key == key) return &s.value;
  }
  return nullptr;
}

void MIMG_IMAGE::clear() {
  m_regions.clear();
  m_settings.clear();
  m_total_bytes = 0;
}

MIMG_BASE::~MIMG_BASE() = default;

std::string MIMG_BASE::dump_text() const {
  return mimg_format_listing(dump_title(), dump_header(), m_image);
}

bool MIMG_BASE::dump_to_stream(std::FILE* stream) {
  clear_error();
  if (!stream) return fail("no output stream");
  const bool written = mimg_write_listing(
      dump_title(), dump_header(), m_image, [stream](const std::string& piece) {
        return std::fwrite(piece.data(), 1, piece.size(), stream) == piece.size();
      });
  // fwrite may only fill the stream's buffer; the flush brings out errors that show up when the
  // data is really written.
  if (!written || std::fflush(stream) != 0 || std::ferror(stream)) {
    return fail("cannot write the listing");
  }
  return true;
}

int MIMG_BASE::dump(const char* path) {
  if (!path) return dump_to_stream(stdout) ? 1 : 0;
  clear_error();
  // The listing replaces the file whole or not at all: a listing cut short is
  // never left behind and an earlier file stays as it was.
  const auto write = [&](int fd, const std::string&, std::string& why) {
    std::string pending;
    bool ok = true;
    const auto flush = [&] {
      // ok latches the first failure: later calls write nothing and drop what has gathered.
      if (ok && !fio_write_all(fd, pending.data(), pending.size(), &why)) ok = false;
      pending.clear();
      return ok;
    };
    const bool listed = mimg_write_listing(dump_title(), dump_header(), m_image,
                                           [&](const std::string& piece) {
                                             for (char c : piece) {
                                               if (c == '\n') pending += '\r';
                                               pending += c;
                                             }
                                             // Output gathers to at least 64 KiB before it is
                                             // written, which saves a write for each small piece.
                                             return pending.size() < 65536 || flush();
                                           });
    // The rest below the threshold still has to go out here; a failed listing skips it.
    return listed && flush();
  };
  std::string reason;
  if (!fio_replace_file(FIO_PATH(path), write, reason)) {
    fail(std::string("cannot write '") + path + "': " + reason);
    return 0;
  }
  return 1;
}

bool MIMG_BASE::fail(const std::string& reason) {
  m_last_error = reason;
  // The reason is an argument, not the format, because it can hold a path with percent signs.
  msg_local_vdebug("MIMG", "%s", reason.c_str());
  return false;
}
