// The library side of the hardened XML reader (see xmlsafe.h): reads the
// file, loads the parser module on first use and hands the document to it.
#include "confkit/platform/xmlsafe.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "confkit/platform/modload.h"
#include "confkit/platform/xmlsafe_module.h"

XML_SAFE_HANDLER::~XML_SAFE_HANDLER() = default;
void XML_SAFE_HANDLER::start_element(const std::string&, const XML_SAFE_ATTRIBUTES&) {}
void XML_SAFE_HANDLER::end_element(const std::string&) {}
void XML_SAFE_HANDLER::characters(const std::string&) {}

namespace {

// The parser module, checked to be of this build.
const XML_SAFE_MODULE* xml_module(std::string& error) {
  const auto* table = static_cast<const XML_SAFE_MODULE*>(
      pgmio_module_table(CONFKIT_XML_MODULE_FILE, XML_SAFE_MODULE_ENTRY, error));
  if (table == nullptr) return nullptr;
  if (table->abi != XML_SAFE_MODULE_ABI || table->limits_bytes != sizeof(XML_SAFE_LIMITS) ||
      table->result_bytes != sizeof(XML_SAFE_RESULT) || table->parse_memory == nullptr) {
    error = std::string("XML module ") + CONFKIT_XML_MODULE_FILE + " is of another build";
    return nullptr;
  }
  return table;
}

}  // namespace

XML_SAFE_RESULT xml_safe_parse_memory(const std::string& document, const std::string& system_id,
                                      XML_SAFE_HANDLER& handler, const XML_SAFE_LIMITS& limits) {
  std::string error;
  const XML_SAFE_MODULE* module = xml_module(error);
  if (module == nullptr) return {XML_SAFE_STATUS::INIT_ERROR, error, 0, 0};
  return module->parse_memory(document, system_id, handler, limits);
}

XML_SAFE_RESULT xml_safe_parse_file(const FIO_PATH& path, XML_SAFE_HANDLER& handler,
                                    const XML_SAFE_LIMITS& limits) {
  FIO_OPEN_ERROR error;
  std::string document;
  if (!fio_read_input_file(path, limits.max_file_bytes, document, error)) {
    return {XML_SAFE_STATUS::OPEN_ERROR, error.reason, 0, 0};
  }
  return xml_safe_parse_memory(document, path.get_full_path(), handler, limits);
}

bool xml_safe_attribute(const XML_SAFE_ATTRIBUTES& attributes, const char* name, std::string& value) {
  for (const XML_SAFE_ATTRIBUTE& a : attributes) {
    if (a.name == name) {
      value = a.value;
      return true;
    }
  }
  return false;
}

bool xml_safe_name_equals(const std::string& name, const char* ascii) {
  if (ascii == nullptr) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  size_t i = 0;
  for (; i < name.size() && ascii[i] != '\0'; ++i) {
    if (lower(name[i]) != lower(ascii[i])) return false;
  }
  return i == name.size() && ascii[i] == '\0';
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
        // Tested before the control-byte case, which would otherwise turn tab and line breaks into
        // '?'. Written literally, these would be normalised to spaces when the attribute is read.
        // Byte 0xE9 gives "&#233;", which xml_safe_text turns back into 0xE9; the longest form,
        // six characters and the terminator, fits the buffer.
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
