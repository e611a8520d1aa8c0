// The processor memory image: named memory regions (an address and the bytes
// stored from it) and processor settings (key/value texts), and MIMG_BASE, the
// common base of the image sources (a memory-image packet, a boot-data object
// file).
//
// The model keeps its invariants on every change, so whatever holds an image
// can encode it:
//   - a region name is 1 to 64 characters of [A-Za-z0-9_.], not starting with
//     a digit or '.'; names are unique;
//   - a region holds at least one byte and ends at or below 2^32; regions do
//     not overlap;
//   - a setting key is 1 to 64 characters of [A-Za-z0-9_.-], starting with a
//     letter or '_'; keys are unique; a value is 0 to 1024 printable ASCII
//     characters (0x20 to 0x7E);
//   - at most 1024 regions, 1024 settings and 1 GiB of region bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

struct MIMG_REGION {
  std::string name;
  uint32_t address = 0;
  std::vector<uint8_t> bytes;

  // One past the last address (may be 2^32).
  uint64_t end_address() const { return static_cast<uint64_t>(address) + bytes.size(); }
  bool operator==(const MIMG_REGION&) const = default;
};

struct MIMG_SETTING {
  std::string key;
  std::string value;
  bool operator==(const MIMG_SETTING&) const = default;
};

class MIMG_IMAGE {
 public:
  // Adds a region. False, with the reason in *error when given, when the name
  // is invalid or taken, the bytes are empty, the region passes 2^32, overlaps
  // another region or a limit would be exceeded; the image is then unchanged.
  bool add_region(const std::string& name, uint32_t address, std::vector<uint8_t> bytes,
                  std::string* error = nullptr);
  // Sets a setting: a new key is appended, a known key keeps its place and
  // takes the new value. False (image unchanged) for an invalid key or value
  // or when the limit would be exceeded.
  bool set_setting(const std::string& key, const std::string& value, std::string* error = nullptr);
  // Stores n bytes from address into the regions that hold those addresses
  // (a run may cross from one region into the next). False, with the first
  // address no region holds in *error when given, when any byte lies outside
  // every region; the image is then unchanged.
  bool store(uint64_t address, const uint8_t* data, size_t n, std::string* error = nullptr);

  const std::vector<MIMG_REGION>& regions() const { return m_regions; }
  const std::vector<MIMG_SETTING>& settings() const { return m_settings; }
  const MIMG_REGION* find_region(const std::string& name) const;
  // The value of a setting, or null when the key is not set.
  const std::string* find_setting(const std::string& key) const;
  uint64_t total_bytes() const { return m_total_bytes; }
  bool empty() const { return m_regions.empty() && m_settings.empty(); }
  void clear();

  bool operator==(const MIMG_IMAGE&) const = default;

  static bool is_valid_region_name(const std::string& name);
  static bool is_valid_setting_key(const std::string& key);
  static bool is_valid_setting_value(const std::string& value);

 private:
  std::vector<MIMG_REGION> m_regions;  // in the order they were added
  std::vector<MIMG_SETTING> m_settings;
  uint64_t m_total_bytes = 0;
};

// Base of every memory-image source. Sources are made for one job, handed out
// by pointer and destroyed through the virtual destructor by whoever owns them.
// Nothing here prints: dump writes only to the path or stream it is given, and
// a refused input leaves its reason in last_error() (also traced on the debug
// channel under the module name "MIMG").
class MIMG_BASE {
 public:
  MIMG_BASE() = default;
  virtual ~MIMG_BASE();
  MIMG_BASE(const MIMG_BASE&) = delete;
  MIMG_BASE& operator=(const MIMG_BASE&) = delete;

  MIMG_IMAGE& image() { return m_image; }
  const MIMG_IMAGE& image() const { return m_image; }

  // Writes the readable listing of the image to the file at path (text, CR LF
  // line ends), or to standard output when path is null. Non-zero on success.
  virtual int dump(const char* path);
  // Writes the listing to an open stream ("\n" line ends). True on success.
  bool dump_to_stream(std::FILE* stream);
  // The listing as text with "\n" line ends.
  std::string dump_text() const;

  // Why the last read or dump failed ("" after a success).
  const std::string& last_error() const { return m_last_error; }

 protected:
  // The title line of the listing and the "label: value" lines that follow it.
  virtual std::string dump_title() const = 0;
  virtual std::vector<std::pair<std::string, std::string>> dump_header() const = 0;

  void clear_error() { m_last_error.clear(); }
  // Records the reason of a failure and traces it; always returns false.
  bool fail(const std::string& reason);

 private:
  MIMG_IMAGE m_image;
  std::string m_last_error;
};

CONFKIT_API_END
