// The readable listing of a memory image:
//
//   Memory image: <title>
//   <label>: <value>                      (one line per header item)
//   Regions: <count> (<total> bytes)
//
//   Region '<name>': 0x<first>-0x<last>, <size> bytes
//     <address>: <up to 16 bytes in hexadecimal>  |<printable ASCII or '.'>|
//     ...
//
//   Settings: <count>
//     <key> = <value>
//
// Addresses are eight upper-case hexadecimal digits; each hexadecimal line
// starts at the region's address plus a multiple of 16; a short last line is
// padded so the text column stays aligned.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "confkit/platform/bootpack_image.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

using MIMG_DUMP_HEADER = std::vector<std::pair<std::string, std::string>>;
// Receives the listing piece by piece ("\n" line ends); returns false to stop.
using MIMG_DUMP_SINK = std::function<bool(const std::string& piece)>;

// Writes the listing through the sink in pieces of a few kilobytes, so a large
// image is never held as text in one piece. False when the sink refused.
bool mimg_write_listing(const std::string& title, const MIMG_DUMP_HEADER& header,
                        const MIMG_IMAGE& image, const MIMG_DUMP_SINK& sink);
// The whole listing as one text.
std::string mimg_format_listing(const std::string& title, const MIMG_DUMP_HEADER& header,
                                const MIMG_IMAGE& image);

CONFKIT_API_END
