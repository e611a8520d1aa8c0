// What the commands that write key programming files share (confconv
// keyfile, confconv convert --key-program-file): which elements of a
// conversion get one and under which names, the files that makes, and the
// writing with its report lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "confkit/conversion/pgmio_ccf.h"
#include "confkit/platform/pathkit.h"

// One element's key programming file.
struct KEY_PROGRAM_FILE {
  uint32_t line = 0, page = 0, index = 0;
  FIO_PATH path;
};

// The elements of the conversion that hold a key, page by page, line by
// line, in chain order, each with its key programming file: out itself when
// there is one, out with _1, _2, ... before its extension when there are
// several. False, with a message headed by command, when none holds a key or
// one's device takes no key programmed over JTAG.
bool plan_key_program_files(const char* command, const PGMIO_CCF& ccf, const std::string& out,
                            std::vector<KEY_PROGRAM_FILE>& files);

// The paths those files are written at under the output flags (bit 0 the
// STAPL text beside each, bit 2 the SVF program beside each).
std::vector<FIO_PATH> key_program_targets(const std::vector<KEY_PROGRAM_FILE>& files, uint8_t flags);

// Every target can be written (fio_check_output): none is an input. False,
// with a message naming the file, when one cannot.
bool key_targets_writable(const char* command, const std::vector<KEY_PROGRAM_FILE>& files, uint8_t flags);

// Asks the conversion for the files and writes them, printing a report line
// for each file written. False, with a message, when not all were written.
bool write_key_program_files(const char* command, PGMIO_CCF& ccf, const std::vector<KEY_PROGRAM_FILE>& files);
