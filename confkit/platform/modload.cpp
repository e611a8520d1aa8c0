// Loading the library's own modules (see modload.h).
#include "confkit/platform/modload.h"

#include <dlfcn.h>

#include <filesystem>
#include <map>

#include "confkit/platform/notices.h"
#include "confkit/platform/utilkit.h"

namespace {

struct LOADED {
  const void* table = nullptr;
  std::string error;
};

LOADED load(const std::string& file, const char* entry) {
  LOADED m;
  const std::string path = (std::filesystem::path(gen_get_module_dir()) / file).string();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    m.error = "module " + path + " not loaded: " + (why != nullptr ? why : "unknown error");
  } else if (void* symbol = ::dlsym(handle, entry); symbol == nullptr) {
    m.error = "module " + path + " has no entry point " + entry;
  } else {
    using ENTRY = const void* (*)();
    m.table = reinterpret_cast<ENTRY>(symbol)();
    if (m.table == nullptr) m.error = "module " + path + " gave no table";
  }
  if (m.table == nullptr) msg_local_vdebug("PGMIO", "%s", m.error.c_str());
  return m;
}

}  // namespace

const void* pgmio_module_table(const char* file, const char* entry, std::string& error) {
  // The library is used from one thread (its process-wide state is unguarded).
  static std::map<std::string, LOADED> loaded;
  auto it = loaded.find(file);
  if (it == loaded.end()) it = loaded.emplace(file, load(file, entry)).first;
  error = it->second.error;
  return it->second.table;
}
