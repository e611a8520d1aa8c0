// Conversion setup files: a conversion set saved as a small XML document (root
// element cof) and read back, and the older line-oriented conversion files.
//
// The XML is read with the hardened reader of xmlsafe.h: no external entity or
// DTD is ever fetched, nesting and element text are bounded. Parse errors are
// reported with EPGMIO_XML_ERROR (file, line, column, reason).
#pragma once

#include <string>

#include "confkit/conversion/pgmio_ccf.h"
#include "confkit/conversion/pgmio_xml.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

// The first line of every setup file written.
inline constexpr const char* PGMIO_COF_DECLARATION =
    "<?xml version=\"1.0\" encoding=\"US-ASCII\" standalone=\"yes\"?>";
// Largest setup file read.
inline constexpr uint64_t PGMIO_COF_MAX_FILE_BYTES = 16u << 20;

// The document write_cof writes, with CR LF line ends.
std::string pgmio_cof_text(const PGMIO_CCF& conversion);
// read_cof over a file's bytes in memory; name stands for the file in messages.
bool pgmio_read_cof_text(const std::string& bytes, const std::string& name, PGMIO_CCF& conversion);
// The largest item number of the older format's "[Input tree item N]"
// sections; a file with a larger one is refused.
inline constexpr long PGMIO_CCF_MAX_TREE_ITEM = 4095;
// open_ccf over a file's bytes in memory; name stands for the file in messages.
bool pgmio_read_ccf_text(const std::string& bytes, PGMIO_CCF& conversion, const std::string& name = "");

CONFKIT_API_END
