// Writing one whole output file from memory, as every writer of a text file
// does: the file replaces its target whole or not at all, and a failure is
// traced with its reason and reported as EPGMIO_FILE_IO_ERROR with the path.
#pragma once

#include <string_view>

#include "confkit/platform/pathkit.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

bool pgmio_write_output_file(const FIO_PATH& path, std::string_view bytes);

CONFKIT_API_END
