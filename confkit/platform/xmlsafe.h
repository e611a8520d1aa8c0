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
// The parser itself lives in a module of its own beside the library
// (libconfkit-xml.so), loaded by its full path on the first parse and kept
// loaded: a program that reads no XML never loads Xerces-C and the libraries
// it pulls in (an HTTP client, TLS, Unicode tables). This header and the
// library need no XML headers or library.
//
// The caller's handler receives the content callbacks with names, attribute
// values and character data as bytes: code points up to 0xFF become that byte
// (so a byte written as a character reference reads back unchanged), others
// '?'. Errors reported by the parser end the parse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
  INIT_ERROR,   // the XML module could not be loaded or the XML platform initialised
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

// One attribute of an element as written (name as given, value with its
// references resolved), as bytes.
struct XML_SAFE_ATTRIBUTE {
  std::string name;
  std::string value;
};
using XML_SAFE_ATTRIBUTES = std::vector<XML_SAFE_ATTRIBUTE>;

// The content callbacks of a parse, each with its texts as bytes. Element
// names are the names as written (qualified names; no namespace processing).
// Character data of one element may arrive in several pieces.
class XML_SAFE_HANDLER {
 public:
  virtual ~XML_SAFE_HANDLER();
  virtual void start_element(const std::string& name, const XML_SAFE_ATTRIBUTES& attributes);
  virtual void end_element(const std::string& name);
  virtual void characters(const std::string& text);
};

// Thrown by a handler (from any callback) to end the parse; the parse result
// is PARSE_ERROR with this reason.
struct XML_SAFE_STOP {
  std::string reason;
};

// Parses the file with the handler's content callbacks.
XML_SAFE_RESULT xml_safe_parse_file(const FIO_PATH& path, XML_SAFE_HANDLER& handler,
                                    const XML_SAFE_LIMITS& limits = XML_SAFE_LIMITS());
// The same over a document in memory; system_id names it in errors.
XML_SAFE_RESULT xml_safe_parse_memory(const std::string& document, const std::string& system_id,
                                      XML_SAFE_HANDLER& handler,
                                      const XML_SAFE_LIMITS& limits = XML_SAFE_LIMITS());

// The value of the attribute named exactly so; false when absent.
bool xml_safe_attribute(const XML_SAFE_ATTRIBUTES& attributes, const char* name, std::string& value);
// Case-insensitive comparison of a name with an ASCII name.
bool xml_safe_name_equals(const std::string& name, const char* ascii);
// Escapes a byte string for an attribute value in double quotes of a
// US-ASCII document: & < > " as entities, tab, line feed, carriage return and
// bytes above 0x7E as character references; other control bytes, which XML
// cannot carry, as '?'.
std::string xml_safe_escape_attribute(const std::string& text);

CONFKIT_API_END
