// Writing one whole output file from memory, as every writer of a text file
// does: the file replaces its target whole or not at all, and a failure is
// reported with the path and the reason (pgmio_report_write_error).
#pragma once

#include <string_view>

#include "confkit/platform/pathkit.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

bool pgmio_write_output_file(const FIO_PATH& path, std::string_view bytes);

CONFKIT_API_END
