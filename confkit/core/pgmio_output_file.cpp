/*
 * Hands the bytes to fio_replace_file and, on failure, sends the reason to the debug trace while
 * the report carries just the path.
 */
#include "confkit/core/pgmio_output_file.h"

#include <string>

#include "confkit/core/pgmio_msgs.h"
#include "confkit/platform/notices.h"

bool pgmio_write_output_file(const FIO_PATH& path, std::string_view bytes) {
  std::string reason;
  if (fio_replace_file(path, bytes.data(), bytes.size(), reason)) return true;
  msg_local_vdebug("PGMIO", "Writing %s failed: %s", path.get_full_path().c_str(), reason.c_str());
  pgmio_report(EPGMIO_FILE_IO_ERROR(path.get_full_path()));
  return false;
}
