// The library side of the hardened XML reader (see xmlsafe.h): reads the
// file, loads the parser module on first use and hands the document to it.
#include "confkit/platform/xmlsafe.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "confkit/platform/notices.h"
#include "confkit/platform/utilkit.h"
#include "confkit/platform/xmlsafe_module.h"

XML_SAFE_HANDLER::~XML_SAFE_HANDLER() = default;
void XML_SAFE_HANDLER::start_element(const std::string&, const XML_SAFE_ATTRIBUTES&) {}
void XML_SAFE_HANDLER::end_element(const std::string&) {}
void XML_SAFE_HANDLER::characters(const std::string&) {}

namespace {

struct LOADED_MODULE {
  const XML_SAFE_MODULE* table = nullptr;
  std::string error;  // why it could not be loaded
};

// The parser module, loaded once by its full path beside the library (never
// searched for by name) and kept loaded for the life of the process.
const LOADED_MODULE& xml_module() {
  static const LOADED_MODULE loaded = [] {
    LOADED_MODULE m;
    const std::string path =
        (std::filesystem::path(gen_get_module_dir()) / CONFKIT_XML_MODULE_FILE).string();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      m.error = "XML module " + path + " not loaded: " + (why != nullptr ? why : "unknown error");
    } else if (auto entry = reinterpret_cast<XML_SAFE_MODULE_ENTRY_FN>(::dlsym(handle, XML_SAFE_MODULE_ENTRY));
               entry == nullptr) {
      m.error = "XML module " + path + " has no entry point";
    } else if (const XML_SAFE_MODULE* table = entry();
               table == nullptr || table->abi != XML_SAFE_MODULE_ABI ||
               table->limits_bytes != sizeof(XML_SAFE_LIMITS) ||
               table->result_bytes != sizeof(XML_SAFE_RESULT) || table->parse_memory == nullptr) {
      m.error = "XML module " + path + " is of another build";
    } else {
      m.table = table;
    }
    if (m.table == nullptr) msg_local_vdebug("PGMIO", "%s", m.error.c_str());
    return m;
  }();
  return loaded;
}

}  // namespace

XML_SAFE_RESULT xml_safe_parse_memory(const std::string& document, const std::string& system_id,
                                      XML_SAFE_HANDLER& handler, const XML_SAFE_LIMITS& limits) {
  const LOADED_MODULE& module = xml_module();
  if (module.table == nullptr) return {XML_SAFE_STATUS::INIT_ERROR, module.error, 0, 0};
  return module.table->parse_memory(document, system_id, handler, limits);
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
