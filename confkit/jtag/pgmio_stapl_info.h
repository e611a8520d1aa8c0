// What a STAPL file holds, for an inspection (confconv stapl-info): text
// (.jam), byte code (.jbc) or compressed byte code (.jbz; a key programming
// file .kpf holds either form of byte code), read through the
// STAPL text reader or the byte-code readers, with the CRC compared but not
// stopping the reading.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

struct PGMIO_STAPL_INFO {
  std::string format;           // "STAPL text", "STAPL byte code", "compressed STAPL byte code"
  uint32_t version = 0;         // byte code: the version byte
  bool has_crc = false;         // text: a CRC statement was found
  uint16_t stored_crc = 0;
  uint16_t computed_crc = 0;
  std::vector<std::pair<std::string, std::string>> notes;
  std::vector<std::string> actions;
  std::string device;           // the device name (empty without a DEVICE note)
  std::vector<std::string> devices;  // the names the DEVICE note lists
  uint32_t user_code = 0;
  uint32_t checksum = 0;
  uint32_t device_type = 0;     // PGMIO_JBI_DEVICE_BITS
  bool crc_matches() const { return has_crc && stored_crc == computed_crc; }
};

// Reads the file; false with error naming the cause (unreadable, not a
// STAPL file of its kind, the line of a text fault) for a file it cannot
// read. A CRC mismatch is not an error here: see crc_matches.
bool pgmio_stapl_inspect(const std::string& path, PGMIO_STAPL_INFO& info, std::string& error);

CONFKIT_API_END
