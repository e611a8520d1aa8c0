// The content handler that fills a conversion set from a conversion setup file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "confkit/platform/export.h"
#include "confkit/platform/xmlsafe.h"

CONFKIT_API_BEGIN

class PGMIO_CCF;

// Bound to one conversion set. Elements are handled when they end (with their
// text); a file name is also handled when its first child element starts, so
// the child can refer to the element just added. Anything the conversion
// refuses sets its parse-error flag.
class PGMIO_SAX_DOC : public XML_SAFE_HANDLER {
 public:
  static constexpr int32_t NONE = -1;

  explicit PGMIO_SAX_DOC(PGMIO_CCF* conversion) : m_ccf(conversion) {}

  void start_element(const std::string& name, const XML_SAFE_ATTRIBUTES& attributes) override;
  void end_element(const std::string& name) override;
  void characters(const std::string& text) override;

  int32_t get_page() const { return m_page; }
  int32_t get_line() const { return m_line; }
  int32_t get_file_index() const { return m_file_index; }
  // The name of the document's root element as written ("" before it).
  const std::string& get_root() const { return m_root; }

 private:
  struct OPEN_ELEMENT {
    std::string name;  // lower case
    std::string text;
    bool handled = false;
  };

  void handle(OPEN_ELEMENT& element);
  void parse_error();
  void add_sof(OPEN_ELEMENT& element);

  PGMIO_CCF* m_ccf;
  std::vector<OPEN_ELEMENT> m_stack;
  int32_t m_page = NONE;
  int32_t m_line = NONE;
  int32_t m_file_index = NONE;
  bool m_start_seen = false;
  std::string m_root;
};

CONFKIT_API_END
