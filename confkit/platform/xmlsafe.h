// The one XML reading set-up of the library: Xerces-C's SAX2 reader, hardened
// for documents that come from outside (I/O pin state files, conversion setup
// files).
//
// - The file is opened through fio_open_input_file (regular files only) and
//   read whole into memory, up to XML_SAFE_LIMITS::max_file_bytes; the parser
//   never opens a path or a URL itself.
// - No external entity, external DTD subset or external parameter entity is
//   ever loaded: loading of external DTDs is off, the default entity
//   resolution is off, and the installed entity resolver refuses every
//   request, which ends the parse with an error.
// - No validation, no namespaces processing, no schema loading.
// - Internal entity expansion is bounded by Xerces' security manager, element
//   nesting by max_depth and the character data of one element (entity
//   expansions included) by max_text_bytes.
//
// The caller's handler receives the SAX2 content callbacks; errors reported by
// the parser end the parse. Texts handed to handlers are XMLCh strings; use
// xml_safe_text to turn them into byte strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>

#include "confkit/platform/pathkit.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

struct XML_SAFE_LIMITS {
  uint64_t max_file_bytes = 16u << 20;
  uint32_t max_depth = 64;
  size_t max_text_bytes = 1u << 20;
  size_t max_entity_expansions = 10000;
};

enum class XML_SAFE_STATUS {
  OK = 0,
  INIT_ERROR,   // the XML platform could not be initialised
  OPEN_ERROR,   // the file could not be opened or read (or is too large)
  PARSE_ERROR,  // not well-formed, a refused entity, a limit exceeded, or the handler gave up
};

struct XML_SAFE_RESULT {
  XML_SAFE_STATUS status = XML_SAFE_STATUS::OK;
  std::string reason;  // why, for traces and tests
  uint64_t line = 0;   // where the parser stopped (0 when unknown)
  uint64_t column = 0;
  bool ok() const { return status == XML_SAFE_STATUS::OK; }
};

// Holds the XML platform initialised for its lifetime (initialisations nest).
class XML_SAFE_PLATFORM {
 public:
  XML_SAFE_PLATFORM();
  ~XML_SAFE_PLATFORM();
  XML_SAFE_PLATFORM(const XML_SAFE_PLATFORM&) = delete;
  XML_SAFE_PLATFORM& operator=(const XML_SAFE_PLATFORM&) = delete;
  bool ok() const { return m_ok; }

 private:
  bool m_ok = false;
};

// Thrown by a handler (from any callback) to end the parse; the parse result
// is PARSE_ERROR with this reason.
struct XML_SAFE_STOP {
  std::string reason;
};

// Parses the file with the handler's content callbacks (startElement,
// endElement, characters, ...). Initialises and terminates the XML platform
// itself.
XML_SAFE_RESULT xml_safe_parse_file(const FIO_PATH& path, xercesc::DefaultHandler& handler,
                                    const XML_SAFE_LIMITS& limits = XML_SAFE_LIMITS());
// The same over a document in memory; system_id names it in errors.
XML_SAFE_RESULT xml_safe_parse_memory(const std::string& document, const std::string& system_id,
                                      xercesc::DefaultHandler& handler,
                                      const XML_SAFE_LIMITS& limits = XML_SAFE_LIMITS());

// A Xerces text as bytes: code points up to 0xFF become that byte (so a byte
// written as a character reference reads back unchanged), others '?'.
// Null gives "".
std::string xml_safe_text(const XMLCh* text);
// The value of the attribute named exactly so, as bytes; false when absent.
bool xml_safe_attribute(const xercesc::Attributes& attributes, const char* name, std::string& value);
// Case-insensitive comparison of a Xerces name with an ASCII name.
bool xml_safe_name_equals(const XMLCh* name, const char* ascii);
// Escapes a byte string for an attribute value in double quotes of a
// US-ASCII document: & < > " as entities, tab, line feed, carriage return and
// bytes above 0x7E as character references; other control bytes, which XML
// cannot carry, as '?'.
std::string xml_safe_escape_attribute(const std::string& text);

CONFKIT_API_END
