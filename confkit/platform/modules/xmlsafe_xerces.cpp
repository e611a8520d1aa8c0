// The parser side of the hardened XML reader (see confkit/platform/xmlsafe.h):
// Xerces-C's SAX2 reader set up so that nothing outside the document is ever
// read, with the caller's byte-string handler behind a guard that bounds
// nesting and text. Built as the module libconfkit-xml.so, which the library
// loads on its first XML parse; only this module links Xerces-C.
#include <memory>
#include <string>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "confkit/platform/xmlsafe_module.h"

using namespace xercesc;

namespace {

// A Xerces text as bytes: code points up to 0xFF become that byte, others
// '?'. Null gives "".
std::string bytes_of(const XMLCh* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const XMLCh* p = text; *p != 0; ++p) out += *p <= 0xFF ? static_cast<char>(*p) : '?';
  return out;
}

std::string bytes_of(const XMLCh* text, XMLSize_t length) {
  std::string out;
  out.reserve(length);
  for (XMLSize_t i = 0; i < length; ++i) out += text[i] <= 0xFF ? static_cast<char>(text[i]) : '?';
  return out;
}

// Holds the XML platform initialised for its lifetime (initialisations nest).
class XML_PLATFORM {
 public:
  XML_PLATFORM() {
    try {
      XMLPlatformUtils::Initialize();
      m_ok = true;
    } catch (...) {
      m_ok = false;
    }
  }
  ~XML_PLATFORM() {
    if (m_ok) XMLPlatformUtils::Terminate();
  }
  XML_PLATFORM(const XML_PLATFORM&) = delete;
  XML_PLATFORM& operator=(const XML_PLATFORM&) = delete;
  bool ok() const { return m_ok; }

 private:
  bool m_ok = false;
};

// Stands between the parser and the caller's handler: enforces nesting and
// text limits, hands names, attributes and text on as bytes, refuses every
// entity request and turns parser errors into the end of the parse.
class GUARD : public DefaultHandler {
 public:
  GUARD(XML_SAFE_HANDLER& inner, const XML_SAFE_LIMITS& limits) : m_inner(inner), m_limits(limits) {}

  void setDocumentLocator(const Locator* const locator) override { m_locator = locator; }
  void startElement(const XMLCh* const, const XMLCh* const, const XMLCh* const qname,
                    const Attributes& attrs) override {
    if (++m_depth > m_limits.max_depth) stop("elements nested too deeply");
    m_text_bytes = 0;
    m_attributes.clear();
    for (XMLSize_t i = 0; i < attrs.getLength(); ++i) {
      m_attributes.push_back({bytes_of(attrs.getQName(i)), bytes_of(attrs.getValue(i))});
    }
    placed([&] { m_inner.start_element(bytes_of(qname), m_attributes); });
  }
  void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const qname) override {
    if (m_depth > 0) --m_depth;
    m_text_bytes = 0;
    placed([&] { m_inner.end_element(bytes_of(qname)); });
  }
  void characters(const XMLCh* const chars, const XMLSize_t length) override {
    m_text_bytes += length;
    if (m_text_bytes > m_limits.max_text_bytes) stop("text too long");
    placed([&] { m_inner.characters(bytes_of(chars, length)); });
  }
  void ignorableWhitespace(const XMLCh* const, const XMLSize_t length) override {
    m_text_bytes += length;
    if (m_text_bytes > m_limits.max_text_bytes) stop("text too long");
  }

  // Entities: nothing outside the document is ever read.
  InputSource* resolveEntity(const XMLCh* const, const XMLCh* const system_id) override {
    stop("external entity refused: " + bytes_of(system_id));
  }

  void warning(const SAXParseException&) override {}
  void error(const SAXParseException& e) override { throw e; }
  void fatalError(const SAXParseException& e) override { throw e; }

  // Where the parse was ended (0 when it was not ended here). The locator
  // is only valid while the parser runs, so the place is taken on the way out.
  uint64_t line() const { return m_line; }
  uint64_t column() const { return m_column; }

  [[noreturn]] void stop(const std::string& reason) {
    mark_place();
    throw XML_SAFE_STOP{reason};
  }

 private:
  void mark_place() {
    if (m_locator != nullptr) {
      m_line = m_locator->getLineNumber();
      m_column = m_locator->getColumnNumber();
    }
  }
  // Runs a callback of the caller's handler; a stop it throws ends the parse
  // at the place of the callback.
  template <class CALL>
  void placed(CALL&& call) {
    try {
      call();
    } catch (const XML_SAFE_STOP&) {
      mark_place();
      throw;
    }
  }

  XML_SAFE_HANDLER& m_inner;
  const XML_SAFE_LIMITS& m_limits;
  const Locator* m_locator = nullptr;
  XML_SAFE_ATTRIBUTES m_attributes;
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

XML_SAFE_RESULT parse_memory(const std::string& document, const std::string& system_id,
                             XML_SAFE_HANDLER& handler, const XML_SAFE_LIMITS& limits) {
  XML_PLATFORM platform;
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
      result = parse_error(bytes_of(e.getMessage()), e.getLineNumber(), e.getColumnNumber());
    } catch (const XML_SAFE_STOP& stop) {
      // The place of the callback that stopped, the guard's or the handler's.
      result = parse_error(stop.reason, guard.line(), guard.column());
    } catch (const SAXException& e) {
      result = parse_error(bytes_of(e.getMessage()), guard.line(), guard.column());
    } catch (const XMLException& e) {
      result = parse_error(bytes_of(e.getMessage()), guard.line(), guard.column());
    }
  } catch (const XMLException& e) {
    result = parse_error(bytes_of(e.getMessage()), 0, 0);
  } catch (const std::bad_alloc&) {
    result = parse_error("out of memory", 0, 0);
  } catch (...) {
    result = parse_error("XML reader failed", 0, 0);
  }
  return result;
}

const XML_SAFE_MODULE k_module = {XML_SAFE_MODULE_ABI, sizeof(XML_SAFE_LIMITS), sizeof(XML_SAFE_RESULT),
                                  &parse_memory};

}  // namespace

extern "C" __attribute__((visibility("default"))) const void* confkit_xml_safe_module() {
  return &k_module;
}
