// adapterdb: writes the adapter store of a device database from adapter
// sources (JSON, see confkit/devices/pgmio_adapter_json.h) and reads it back
// to check it.
//
//   adapterdb -o DATABASE_DIR SOURCE...
//
// Exit status: 0 success, 1 bad source or a store that could not be
// written, 2 usage error.
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "confkit/devices/pgmio_adapter_data_server.h"
#include "confkit/devices/pgmio_adapter_json.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"

// Merges the adapters of all JSON sources into one map, writes them to a new store and succeeds
// only if that store reads back equal to the map. All sources are read before the database
// directory is touched, so a bad one leaves an existing store as it was. Writing and checking are
// two separate sessions of the data server, each opened with its begin call before init_adapter.
int main(int argc, char** argv) {
  std::string database;
  std::vector<std::string> sources;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // A trailing -o without a value fails this test and falls into the next branch, which prints
    // the usage. If -o is repeated, the last one counts.
    if (a == "-o" && i + 1 < argc) {
      database = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "Usage: adapterdb -o DATABASE_DIR SOURCE...\n");
      return 2;
    } else {
      sources.push_back(a);
    }
  }
  if (database.empty() || sources.empty()) {
    std::fprintf(stderr, "Usage: adapterdb -o DATABASE_DIR SOURCE...\n");
    return 2;
  }
  std::map<int32_t, PGMIO_ADAPTER_MAPPING> adapters;
  for (const std::string& source : sources) {
    std::string text, reason;
    if (!fio_read_text_file(source, text)) {
      std::fprintf(stderr, "adapterdb: cannot read %s: %s\n", source.c_str(), fio_last_open_error().c_str());
      return 1;
    }
    if (!pgmio_adapter_read_json(text, adapters, reason)) {
      std::fprintf(stderr, "adapterdb: %s: %s\n", source.c_str(), reason.c_str());
      return 1;
    }
  }
  // Redirects the device database for this process, before the first store call below.
  gen_set_device_db_fullpath(database);
  std::error_code ec;
  std::filesystem::create_directories(database + "/programmer", ec);
  // With ec, neither call throws, and a store that does not exist yet is no error. The code is not
  // examined; success is judged by init_adapter, end_write and the read-back.
  std::filesystem::remove(PGMIO_ADAPTER_DATA_SERVER::store_path(), ec);
  PGMIO_ADAPTER_DATA_SERVER::begin_write();
  if (!PGMIO_ADAPTER_DATA_SERVER::init_adapter()) {
    std::fprintf(stderr, "adapterdb: cannot open %s\n", PGMIO_ADAPTER_DATA_SERVER::store_path().c_str());
    return 1;
  }
  // Results are not looked at one by one: an adapter missing from the store makes the comparison
  // below fail.
  for (const auto& [id, mapping] : adapters) PGMIO_ADAPTER_DATA_SERVER::insert_adapter_info(id, mapping);
  if (!PGMIO_ADAPTER_DATA_SERVER::end_write()) {
    std::fprintf(stderr, "adapterdb: cannot write %s\n", PGMIO_ADAPTER_DATA_SERVER::store_path().c_str());
    return 1;
  }
  PGMIO_ADAPTER_DATA_SERVER::begin_read();
  const bool read = PGMIO_ADAPTER_DATA_SERVER::init_adapter();
  const PGMIO_ADAPTER_ENTRY* entry = PGMIO_ADAPTER_DATA_SERVER::get_entry();
  // The order of the tests keeps a null entry from being used, and the comparison is made while
  // the read session is still open.
  const bool same = read && entry != nullptr && entry->get_adapter_map() == adapters;
  PGMIO_ADAPTER_DATA_SERVER::end_read();
  if (!same) {
    std::fprintf(stderr, "adapterdb: %s does not read back as written\n",
                 PGMIO_ADAPTER_DATA_SERVER::store_path().c_str());
    return 1;
  }
  std::printf("adapterdb: %zu adapters in %s\n", adapters.size(), PGMIO_ADAPTER_DATA_SERVER::store_path().c_str());
  return 0;
}
