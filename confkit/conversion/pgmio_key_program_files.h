// Which elements of a conversion get a key programming file and under which
// names, the files that makes, and the writing with its report lines: what
// confconv keyfile and a conversion's --key-program-file share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "confkit/conversion/pgmio_ccf.h"
#include "confkit/platform/export.h"
#include "confkit/platform/pathkit.h"

CONFKIT_API_BEGIN

// One element's key programming file.
struct PGMIO_KEY_PROGRAM_FILE {
  uint32_t line = 0, page = 0, index = 0;
  FIO_PATH path;
};

// The elements of the conversion that hold a key, page by page, line by
// line, in chain order, each with its key programming file: out itself when
// there is one, out with _1, _2, ... before its extension when there are
// several. False, with error saying why, when none holds a key or one's
// device takes no key programmed over JTAG.
bool pgmio_plan_key_program_files(const PGMIO_CCF& ccf, const std::string& out,
                                  std::vector<PGMIO_KEY_PROGRAM_FILE>& files, std::string& error);

// The paths those files are written at under the output flags (bit 0 the
// STAPL text beside each, bit 2 the SVF program beside each).
std::vector<FIO_PATH> pgmio_key_program_targets(const std::vector<PGMIO_KEY_PROGRAM_FILE>& files, uint8_t flags);

// Every target can be written (fio_check_output): none is an input. False,
// with error naming the file and the cause, when one cannot.
bool pgmio_key_targets_writable(const std::vector<PGMIO_KEY_PROGRAM_FILE>& files, uint8_t flags,
                                std::string& error);

// Asks the conversion for the files and writes them (generate_key_prog_file);
// report receives a line for each file written. False, with error, when not
// all were written or an internal error was reported.
bool pgmio_write_key_program_files(PGMIO_CCF& ccf, const std::vector<PGMIO_KEY_PROGRAM_FILE>& files,
                                   std::vector<std::string>& report, std::string& error);

CONFKIT_API_END
