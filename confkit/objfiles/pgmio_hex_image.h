// The library's Intel HEX reader (pgmio_hex_reader.h) as the source through
// which a memory-image configuration loads HEX files into its memories.
#pragma once

#include "confkit/platform/bootpack_config.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

// Each data run of the file at its absolute address (the extended segment or
// linear address in force plus the record offset). The reader reports a bad
// file through the message catalogue, with the line.
MIMG_HEX_SOURCE pgmio_hex_image_source();

CONFKIT_API_END
