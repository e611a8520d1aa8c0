#include "confkit/core/pgmio_output_file.h"

#include <string>

#include "confkit/core/pgmio_file_errors.h"

bool pgmio_write_output_file(const FIO_PATH& path, std::string_view bytes) {
  std::string reason;
  if (fio_replace_file(path, bytes.data(), bytes.size(), reason)) return true;
  pgmio_report_write_error(path, reason);
  return false;
}
