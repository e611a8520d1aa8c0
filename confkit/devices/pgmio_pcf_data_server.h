// The programming-data server: opens the persistent store of a PCF name, reads
// its root PGMIO_PCF_ENTRY, and builds stores from binary control files. All
// operations are static; at most one store is open at a time. Used from one
// thread.
//
// Store location of PCF name N: <device database>/programmer/<N in lower case,
// without a trailing ".pcf">_pcf.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class FIO_BIN_IFILE;

class PGMIO_PCF_DATA_SERVER {
 public:
  static void begin_read();
  static void begin_write();
  // Releases the open store.
  static void end_read();
  static bool is_init() { return false; }
  static bool is_read_only();

  // Opens the store of the name and reads its entry into entry (replacing what
  // it held). When there is no readable entry, entry becomes a new empty entry
  // and the result is true only in write mode.
  static bool init_pcf(const std::string& pcf_name, std::unique_ptr<PGMIO_PCF_ENTRY>& entry);
  // The entry's file-record list for the name (lower-cased), falling back to a
  // binary control file in the database; null when there is none. With
  // close_store the store is released afterwards.
  static PGMIO_PCF_FILE_INFO_LIST* get_pcf_file_info(const std::string& pcf_name,
                                                     std::unique_ptr<PGMIO_PCF_ENTRY>& entry,
                                                     bool close_store);
  // Fills the entry as get_pcf_file_info does and says whether it holds file
  // records, without the internal error of an entry that has none.
  static bool fetch_pcf_file_info(const std::string& pcf_name, std::unique_ptr<PGMIO_PCF_ENTRY>& entry,
                                  bool close_store);
  static bool insert_pcf_file_info(const std::string& pcf_name,
                                   const PGMIO_PCF_FILE_INFO_LIST& list,
                                   std::unique_ptr<PGMIO_PCF_ENTRY>& entry);
  // Writes the entry as the root of the open store, then releases the store.
  // A failed write is the internal error "Didn't Write"; the result tells.
  static bool end_write(const PGMIO_PCF_ENTRY& entry);

  // Builds the file-record list of a binary control file (name, or path when
  // in_database is false) and installs it into the store of the name; with
  // write the store is written.
  static bool read_from_file(const std::string& pcf_name, bool write, bool in_database);
  // Checks the 8-byte header ("pcf" in any case, version 16). On a wrong magic
  // the file is rewound to its start.
  static bool ge_fread_header(FIO_BIN_IFILE& file);
  // Reads every record from byte 8 on; none when a record cannot be read.
  static std::optional<PGMIO_PCF_FILE_INFO_LIST> examine_control_file(FIO_BIN_IFILE& file);

  // The store file name of a PCF name: the name in lower case, without a
  // trailing ".pcf", followed by "_pcf". Every store is opened, read and
  // written under this name, so a name in any case finds the same store.
  static std::string store_name(const std::string& pcf_name);
  // The store path of a PCF name: <device database>/programmer/<store_name>.
  static std::string store_path(const std::string& pcf_name);
  // The path of the store that is open, or "" when none is.
  static std::string open_store_path();
};

// The persistent store of PCF entries (one root entry per store file).
// Reading refuses a missing, truncated, corrupted or foreign store.
bool pgmio_pcf_store_read(const std::string& path, PGMIO_PCF_ENTRY& entry);
bool pgmio_pcf_store_write(const std::string& path, const PGMIO_PCF_ENTRY& entry);
// The same over a store file's bytes in memory.
bool pgmio_pcf_store_read_image(const uint8_t* data, size_t size, PGMIO_PCF_ENTRY& entry);

CONFKIT_API_END
