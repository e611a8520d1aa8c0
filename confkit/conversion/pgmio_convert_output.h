// How a conversion hands over its outputs: written first into a private
// scratch directory, then copied onto their targets (each whole or not at
// all) once every step succeeded; the library's messages about the scratch
// files passed on with the names the files end up with; and the layout of
// the configuration device read back from its memory map report.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "confkit/conversion/pgmio_ccf.h"
#include "confkit/conversion/pgmio_flash_mapping.h"
#include "confkit/platform/export.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"

CONFKIT_API_BEGIN

// A private directory for the outputs until they are complete; removed with
// whatever is left in it. What is written there is flushed only when it is
// put in place (pgmio_publish_staged_file), not also while it is staged.
class PGMIO_CONVERT_SCRATCH {
 public:
  PGMIO_CONVERT_SCRATCH();
  ~PGMIO_CONVERT_SCRATCH();
  PGMIO_CONVERT_SCRATCH(const PGMIO_CONVERT_SCRATCH&) = delete;
  PGMIO_CONVERT_SCRATCH& operator=(const PGMIO_CONVERT_SCRATCH&) = delete;
  bool ok() const { return !m_path.empty(); }
  const std::string& path() const { return m_path; }
  const std::string& error() const { return m_error; }
  // The names of the files in it, sorted.
  std::vector<std::string> names() const;

 private:
  std::string m_path;
  std::string m_error;
  std::unique_ptr<FIO_STAGING_DIRECTORY> m_staging;
};

// A file written into the scratch directory and where it goes.
struct PGMIO_STAGED_FILE {
  std::string kind;  // the report line's text before " ; "
  FIO_PATH staged;
  FIO_PATH target;
};

// Puts a complete staged file in place, whole or not at all, through the
// file replacement (fio_replace_file_from: moved when it can be, else copied).
bool pgmio_publish_staged_file(const PGMIO_STAGED_FILE& file, std::string& reason);

// Publishes every staged file; false at the first that cannot be written,
// with error saying why (empty when silent(target) says the failure needs no
// report, as for a reader of standard output that stopped early). No file is
// put in place when any of them would replace an input.
bool pgmio_publish_all_staged(const std::vector<PGMIO_STAGED_FILE>& files, std::string& error,
                              const std::function<bool(const FIO_PATH&)>& silent = {});

// Whether a file can be written at target (its directory exists and takes
// new files, and target is not a directory); reason says why not.
bool pgmio_can_write_target(const FIO_PATH& target, std::string& reason);

// The description of the file type an extension selects ("Memory Map File");
// empty when none.
std::string pgmio_file_kind_of(const FIO_PATH& path);

// Passes on the messages, internal errors and (when tracing) traces a capture
// recorded, with every mention of the scratch directory replaced by the
// directory each file ends up in: to the capture that encloses this one, or
// to the console as it would have shown them. Messages whose identifier is
// in skip, and messages equal to one in shown (already passed on), are left
// out.
void pgmio_replay_messages(const MSG_CAPTURE& capture, const std::string& scratch,
                           const std::vector<PGMIO_STAGED_FILE>& files, const std::vector<std::string>& skip,
                           const std::vector<MSG_DELIVERED>& shown = {});

// One block line of a memory map report.
struct PGMIO_MAP_REPORT_LINE {
  std::string name;
  uint32_t first = 0;
  uint32_t last = 0;
  bool wrapped = false;
};

// Reads the block lines of a memory map report; false when it cannot be read.
bool pgmio_read_map_report(const FIO_PATH& path, std::vector<PGMIO_MAP_REPORT_LINE>& lines);

// The layout of a report as a plain flash mapping for the picture: the option
// bits, the pages of the conversion (by their names), the bottom-boot HEX
// data and the user data after the pages. device_bytes is the device's size,
// past which a wrapped block continues at 0.
std::unique_ptr<PGMIO_FLASH_MAPPING> pgmio_mapping_of_report(const std::vector<PGMIO_MAP_REPORT_LINE>& lines,
                                                             const PGMIO_CCF& ccf, uint64_t device_bytes);

// Bytes a report's blocks occupy.
uint64_t pgmio_bytes_of_report(const std::vector<PGMIO_MAP_REPORT_LINE>& lines, uint64_t device_bytes);

CONFKIT_API_END
