// The commands' names for the library's staged outputs
// (confkit/conversion/pgmio_convert_output.h), and their publication with
// the refusals printed.
#pragma once

#include <string>
#include <vector>

#include "confkit/conversion/pgmio_convert_output.h"

using CONVERT_SCRATCH = PGMIO_CONVERT_SCRATCH;
using STAGED_FILE = PGMIO_STAGED_FILE;
using MAP_REPORT_LINE = PGMIO_MAP_REPORT_LINE;

inline bool publish_staged_file(const STAGED_FILE& file, std::string& reason) {
  return pgmio_publish_staged_file(file, reason);
}
inline bool can_write_target(const FIO_PATH& target, std::string& reason) {
  return pgmio_can_write_target(target, reason);
}
inline std::string file_kind_of(const FIO_PATH& path) { return pgmio_file_kind_of(path); }
inline void replay_messages(const MSG_CAPTURE& capture, const std::string& scratch,
                            const std::vector<STAGED_FILE>& files, const std::vector<std::string>& skip,
                            const std::vector<MSG_DELIVERED>& shown = {}) {
  pgmio_replay_messages(capture, scratch, files, skip, shown);
}

// Publishes every staged file; false (with a message naming command) at the
// first that cannot be written. No file is put in place when any of them
// would replace an input of the command.
bool publish_all_staged(const char* command, const std::vector<STAGED_FILE>& files);

// A failure to write standard output whose reader stopped early, which is
// no error to report.
bool stdout_reader_stopped(const FIO_PATH& target);
