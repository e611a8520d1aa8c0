// Per-device cache of programming control data: the device's database entry,
// fetched from the programming-data server on first use and kept.
#pragma once

#include <memory>
#include <string>

#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class PGM_PCF_CONTAINER {
 public:
  // The entry's file records; null (internal error) when there are none. The
  // list stays owned by the container.
  const PGMIO_PCF_FILE_INFO_LIST* get_pcf_file_info(const std::string& pcf_name);
  // The first record, or null.
  const PGMIO_PCF_FILE_INFO* get_first(const std::string& pcf_name);
  // Whether the device database holds file records for the name (fetched as
  // get_pcf_file_info does, without an internal error when there are none:
  // a database that lacks a device is the user's setting, not a fault).
  bool has_file_info(const std::string& pcf_name);
  // Forgets the cached entry (the next request fetches it again).
  void reset() { m_pcf_entry.reset(); }
  bool has_entry() const { return m_pcf_entry != nullptr; }

 private:
  std::unique_ptr<PGMIO_PCF_ENTRY> m_pcf_entry;
};

CONFKIT_API_END
