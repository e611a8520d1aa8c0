#include "confkit/core/pgmio_file_errors.h"

#include "confkit/core/pgmio_msgs.h"
#include "confkit/platform/notices.h"

void pgmio_report_read_error(const FIO_PATH& path, const FIO_OPEN_ERROR& error) {
  const std::string full = path.empty() ? std::string() : path.get_full_path();
  if (error.reason.empty()) {
    pgmio_report(EPGMIO_FILE_IO_ERROR(full));
  } else {
    msg_local_vdebug("PGMIO", "Reading %s failed: %s", full.c_str(), error.reason.c_str());
    pgmio_report(EPGMIO_FILE_ACCESS_ERROR(full, error.reason));
  }
}

void pgmio_report_write_error(const FIO_PATH& path, const std::string& reason) {
  const std::string full = path.empty() ? std::string() : path.get_full_path();
  if (reason.empty()) {
    pgmio_report(EPGMIO_FILE_IO_ERROR(full));
  } else {
    msg_local_vdebug("PGMIO", "Writing %s failed: %s", full.c_str(), reason.c_str());
    pgmio_report(EPGMIO_FILE_WRITE_ERROR(full, reason));
  }
}

void pgmio_report_read_error(const FIO_PATH& path) {
  FIO_OPEN_ERROR error;
  error.code = fio_last_open_errno();
  error.reason = fio_last_open_error();
  pgmio_report_read_error(path, error);
}
