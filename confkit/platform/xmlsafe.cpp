// Hardened SAX2 reading with Xerces-C (see xmlsafe.h).
#include "confkit/platform/xmlsafe.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

using namespace xercesc;

XML_SAFE_PLATFORM::XML_SAFE_PLATFORM() {
  try {
    XMLPlatformUtils::Initialize();
    m_ok = true;
  } catch (...) {
    m_ok = false;
  }
}

XML_SAFE_PLATFORM::~XML_SAFE_PLATFORM() {
  if (m_ok) XMLPlatformUtils::Terminate();
}

namespace {

// Stands between the parser and the caller's handler: enforces nesting and
// text limits, refuses every entity request and turns parser errors into
// the end of the parse.
class GUARD : public DefaultHandler {
 public:
  GUARD(DefaultHandler& inner, const XML_SAFE_LIMITS& limits) : m_inner(inner), m_limits(limits) {}

  void setDocumentLocator(const Locator* const locator) override {
    m_locator = locator;
    m_inner.setDocumentLocator(locator);
  }
  void startDocument() override { m_inner.startDocument(); }
  void endDocument() override { m_inner.endDocument(); }
  void startElement(const XMLCh* const uri, const XMLCh* const localname, const XMLCh* const qname,
                    const Attributes& attrs) override {
    if (++m_depth > m_limits.max_depth) stop("elements nested too deeply");
    m_text_bytes = 0;
    m_inner.startElement(uri, localname, qname, attrs);
  }
  void endElement(const XMLCh* const uri, const XMLCh* const localname,
                  const XMLCh* const qname) override {
    if (m_depth > 0) --m_depth;
    m_text_bytes = 0;
    m_inner.endElement(uri, localname, qname);
  }
  void characters(const XMLCh* const chars, const XMLSize_t length) override {
    m_text_bytes += length;
    if (m_text_bytes > m_limits.max_text_bytes) stop("text too long");
    m_inner.characters(chars, length);
  }
  void ignorableWhitespace(const XMLCh* const chars, const XMLSize_t length) override {
    m_text_bytes += length;
    if (m_text_bytes > m_limits.max_text_bytes) stop("text too long");
    m_inner.ignorableWhitespace(chars, length);
  }
  void processingInstruction(const XMLCh* const target, const XMLCh* const data) override {
    m_inner.processingInstruction(target, data);
  }

  // Entities: nothing outside the document is ever read.
  InputSource* resolveEntity(const XMLCh* const, const XMLCh* const system_id) override {
    stop("external entity refused: " + xml_safe_text(system_id));
  }

  void warning(const SAXParseException&) override {}
  void error(const SAXParseException& e) override { throw e; }
  void fatalError(const SAXParseException& e) override { throw e; }

  // Where the parse was ended (0 when it was not ended here). The locator
  // is only valid while the parser runs, so the place is taken on the way out.
  uint64_t line() const { return m_line; }
  uint64_t column() const { return m_column; }

  [[noreturn]] void stop(const std::string& reason) {
    if (m_locator != nullptr) {
      m_line = m_locator->getLineNumber();
      m_column = m_locator->getColumnNumber();
    }
    throw XML_SAFE_STOP{reason};
  }

 private:
  DefaultHandler& m_inner;
  const XML_SAFE_LIMITS& m_limits;
  const Locator* m_locator = nullptr;
  uint32_t m_depth = 0;
  size_t m_text_bytes = 0;
  uint64_t m_line = 0;
  uint64_t m_column = 0;
};

XML_SAFE_RESULT parse_error(const std::string& reason, uint64_t line, uint64_t column) {
  XML_SAFE_RESULT r;
  r.status = XML_SAFE_STATUS::PARSE_ERROR;
  r.reason = reason;
  r.line = line;
  r.column = column;
  return r;
}

}  // namespace

XML_SAFE_RESULT xml_safe_parse_memory(const std::string& document, const std::string& system_id,
                                      DefaultHandler& handler, const XML_SAFE_LIMITS& limits) {
  XML_SAFE_PLATFORM platform;
  if (!platform.ok()) return {XML_SAFE_STATUS::INIT_ERROR, "XML platform not initialised", 0, 0};
  XML_SAFE_RESULT result;
  try {
    std::unique_ptr<SAX2XMLReader> reader(XMLReaderFactory::createXMLReader());
    reader->setFeature(XMLUni::fgSAX2CoreValidation, false);
    reader->setFeature(XMLUni::fgSAX2CoreNameSpaces, false);
    reader->setFeature(XMLUni::fgSAX2CoreNameSpacePrefixes, false);
    reader->setFeature(XMLUni::fgXercesDynamic, false);
    reader->setFeature(XMLUni::fgXercesSchema, false);
    reader->setFeature(XMLUni::fgXercesLoadSchema, false);
    reader->setFeature(XMLUni::fgXercesSchemaFullChecking, false);
    reader->setFeature(XMLUni::fgXercesIdentityConstraintChecking, false);
    reader->setFeature(XMLUni::fgXercesLoadExternalDTD, false);
    reader->setFeature(XMLUni::fgXercesSkipDTDValidation, true);
    reader->setFeature(XMLUni::fgXercesDisableDefaultEntityResolution, true);
    SecurityManager security;
    security.setEntityExpansionLimit(limits.max_entity_expansions);
    reader->setProperty(XMLUni::fgXercesSecurityManager, &security);

    GUARD guard(handler, limits);
    reader->setContentHandler(&guard);
    reader->setErrorHandler(&guard);
    reader->setEntityResolver(&guard);
    reader->setDTDHandler(nullptr);
    reader->setLexicalHandler(nullptr);
    reader->setDeclarationHandler(nullptr);

    MemBufInputSource source(reinterpret_cast<const XMLByte*>(document.data()), document.size(),
                             system_id.c_str(), false);
    try {
      reader->parse(source);
    } catch (const SAXParseException& e) {
      result = parse_error(xml_safe_text(e.getMessage()), e.getLineNumber(), e.getColumnNumber());
    } catch (const XML_SAFE_STOP& stop) {
      // A handler's own stop carries no place; the guard's does.
      result = parse_error(stop.reason, guard.line(), guard.column());
    } catch (const SAXException& e) {
      result = parse_error(xml_safe_text(e.getMessage()), guard.line(), guard.column());
    } catch (const XMLException& e) {
      result = parse_error(xml_safe_text(e.getMessage()), guard.line(), guard.column());
    }
  } catch (const XMLException& e) {
    result = parse_error(xml_safe_text(e.getMessage()), 0, 0);
  } catch (const std::bad_alloc&) {
    result = parse_error("out of memory", 0, 0);
  } catch (...) {
    result = parse_error("XML reader failed", 0, 0);
  }
  return result;
}

XML_SAFE_RESULT xml_safe_parse_file(const FIO_PATH& path, DefaultHandler& handler,
                                    const XML_SAFE_LIMITS& limits) {
  FIO_OPEN_ERROR error;
  std::string document;
  if (!fio_read_input_file(path, limits.max_file_bytes, document, error)) {
    return {XML_SAFE_STATUS::OPEN_ERROR, error.reason, 0, 0};
  }
  return xml_safe_parse_memory(document, path.get_full_path(), handler, limits);
}

std::string xml_safe_text(const XMLCh* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const XMLCh* p = text; *p != 0; ++p) {
    out += *p <= 0xFF ? static_cast<char>(*p) : '?';
  }
  return out;
}

bool xml_safe_attribute(const Attributes& attributes, const char* name, std::string& value) {
  for (XMLSize_t i = 0; i < attributes.getLength(); ++i) {
    if (xml_safe_text(attributes.getQName(i)) == name) {
      value = xml_safe_text(attributes.getValue(i));
      return true;
    }
  }
  return false;
}

bool xml_safe_name_equals(const XMLCh* name, const char* ascii) {
  if (name == nullptr || ascii == nullptr) return false;
  const XMLCh* p = name;
  const char* q = ascii;
  for (; *p != 0 && *q != 0; ++p, ++q) {
    XMLCh a = *p;
    char b = *q;
    if (a >= 'A' && a <= 'Z') a = static_cast<XMLCh>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != static_cast<unsigned char>(b)) return false;
  }
  return *p == 0 && *q == 0;
}

std::string xml_safe_escape_attribute(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  char buffer[8];
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        if (c == '\t' || c == '\n' || c == '\r' || c > 0x7E) {
          std::snprintf(buffer, sizeof buffer, "&#%u;", static_cast<unsigned>(c));
          out += buffer;
        } else if (c < 0x20) {
          out += '?';
        } else {
          out += ch;
        }
    }
  }
  return out;
}
