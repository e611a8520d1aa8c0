// What the XML module (libconfkit-xml.so, built from
// confkit/platform/modules/xmlsafe_xerces.cpp) offers the library: one entry
// point that returns a table of its operations (see modload.h). The library and the module
// are built together; the table's first fields let the library refuse a
// module of another build.
#pragma once

#include <cstdint>
#include <string>

#include "confkit/platform/export.h"
#include "confkit/platform/xmlsafe.h"

CONFKIT_API_BEGIN

// Raised whenever the table or a type it passes changes.
constexpr uint32_t XML_SAFE_MODULE_ABI = 1;

struct XML_SAFE_MODULE {
  uint32_t abi;             // XML_SAFE_MODULE_ABI of the module's build
  uint32_t limits_bytes;    // sizeof(XML_SAFE_LIMITS)
  uint32_t result_bytes;    // sizeof(XML_SAFE_RESULT)
  // Parses a document in memory (see xml_safe_parse_memory); initialises and
  // terminates the XML platform itself.
  XML_SAFE_RESULT (*parse_memory)(const std::string& document, const std::string& system_id,
                                  XML_SAFE_HANDLER& handler, const XML_SAFE_LIMITS& limits);
};

// The entry point: extern "C" const void* confkit_xml_safe_module(), which
// returns the module's XML_SAFE_MODULE.
#define XML_SAFE_MODULE_ENTRY "confkit_xml_safe_module"

CONFKIT_API_END
