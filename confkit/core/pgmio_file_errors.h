// How the library reports a file it could not read or write: one message
// naming the file's full path and the cause the system gave (a directory, a
// FIFO or device, a loop of links, a missing or unreadable file, a file too
// large for its reader, a full disk). Every reader and writer reports through
// these, so no failure is reported without its cause.
#pragma once

#include <string>

#include "confkit/platform/pathkit.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

// Reports EPGMIO_FILE_ACCESS_ERROR ("Can't read file <full path>: <cause>");
// EPGMIO_FILE_IO_ERROR with the full path when no cause is known.
void pgmio_report_read_error(const FIO_PATH& path, const FIO_OPEN_ERROR& error);
// The same with the cause of the thread's most recent failed open or read
// (fio_last_open_error).
void pgmio_report_read_error(const FIO_PATH& path);

// Reports EPGMIO_FILE_WRITE_ERROR ("Can't write file <full path>: <reason>")
// for an output that could not be written (the reason the file replacement
// gave: the system's cause, or that the output is one of the inputs);
// EPGMIO_FILE_IO_ERROR with the full path when no reason is known.
void pgmio_report_write_error(const FIO_PATH& path, const std::string& reason);

CONFKIT_API_END
