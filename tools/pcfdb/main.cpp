// pcfdb: writes one programming-control store per PCF name into a device
// database directory, from the catalogue's JSON sources and from binary
// control files, and reads every store back to check it.
//
//   pcfdb [-o DATABASE_DIR] [--control FILE]... [--prune] [--check] [SOURCE]...
//
// SOURCE is a JSON file or a directory of them. Exit status: 0 success, 1 bad
// input or a store that could not be written, 2 usage error.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "confkit/devices/pgmio_pcf_catalog.h"
#include "confkit/devices/pgmio_pcf_data_server.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"

namespace {

struct PCFDB_ARGS {
  std::string database;
  std::vector<std::string> sources;
  std::vector<std::string> control_files;
  bool prune = false;
  bool check_only = false;
};

void usage(std::FILE* stream) {
  std::fprintf(stream,
               "Usage: pcfdb [-o DATABASE_DIR] [--control FILE]... [--prune] [--check] [SOURCE]...\n"
               "  SOURCE          a catalogue source (.json) or a directory of them\n"
               "  -o DIR          the device database directory the stores go to\n"
               "  --control FILE  also build the store of a binary control file (.pcf)\n"
               "  --prune         remove stores of PCF names no longer built\n"
               "  --check         read and check the sources; write nothing\n");
}

// 0 when the arguments are usable, else the exit status.
int parse_args(int argc, char** argv, PCFDB_ARGS& args) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      usage(stdout);
      return -1;
    } else if (a == "-o" || a == "--control") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "pcfdb: %s needs a value\n", a.c_str());
        return 2;
      }
      const std::string value = argv[++i];
      if (a == "-o") {
        args.database = value;
      } else {
        args.control_files.push_back(value);
      }
    } else if (a == "--prune") {
      args.prune = true;
    } else if (a == "--check") {
      args.check_only = true;
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "pcfdb: unknown option %s\n", a.c_str());
      return 2;
    } else {
      args.sources.push_back(a);
    }
  }
  if (args.sources.empty() && args.control_files.empty()) {
    std::fprintf(stderr, "pcfdb: no sources given\n");
    return 2;
  }
  if (!args.check_only && args.database.empty()) {
    std::fprintf(stderr, "pcfdb: no database directory given (-o)\n");
    return 2;
  }
  return 0;
}

// Writes the store of one PCF name and reads it back.
bool write_store(const std::string& name, const PGMIO_PCF_FILE_INFO_LIST& list) {
  const std::string path = PGMIO_PCF_DATA_SERVER::store_path(name);
  // An old store is replaced, never read: it may be of an older layout.
  FIO_FILE_SYSTEM::remove(FIO_PATH(path));
  PGMIO_PCF_DATA_SERVER::begin_write();
  std::unique_ptr<PGMIO_PCF_ENTRY> entry;
  if (!PGMIO_PCF_DATA_SERVER::insert_pcf_file_info(name, list, entry) || !entry ||
      !PGMIO_PCF_DATA_SERVER::end_write(*entry)) {
    std::fprintf(stderr, "pcfdb: error: cannot write the store %s\n", path.c_str());
    return false;
  }
  PGMIO_PCF_DATA_SERVER::begin_read();
  std::unique_ptr<PGMIO_PCF_ENTRY> back;
  const PGMIO_PCF_FILE_INFO_LIST* read = PGMIO_PCF_DATA_SERVER::get_pcf_file_info(name, back, true);
  if (read == nullptr || !(*read == list)) {
    std::fprintf(stderr, "pcfdb: error: the store %s does not read back as written\n", path.c_str());
    return false;
  }
  return true;
}

// Builds the store of a binary control file; its PCF name is the file's base name.
bool write_control_file(const std::string& file, std::set<std::string>& written) {
  if (!FIO_FILE_SYSTEM::exists(FIO_PATH(file))) {
    std::fprintf(stderr, "pcfdb: error: %s: no such file\n", file.c_str());
    return false;
  }
  const std::string name = gen_lower(FIO_PATH(file).get_base_name());
  PGMIO_PCF_DATA_SERVER::begin_write();
  if (!PGMIO_PCF_DATA_SERVER::read_from_file(file, true, false)) {
    std::fprintf(stderr, "pcfdb: error: %s: not a control file (\"pcf\" header, version 16)\n",
                 file.c_str());
    return false;
  }
  PGMIO_PCF_DATA_SERVER::begin_read();
  std::unique_ptr<PGMIO_PCF_ENTRY> back;
  if (PGMIO_PCF_DATA_SERVER::get_pcf_file_info(name, back, true) == nullptr) {
    std::fprintf(stderr, "pcfdb: error: %s: no record could be read from it\n", file.c_str());
    return false;
  }
  written.insert(name);
  return true;
}

// Removes the stores whose PCF names were not written in this run.
void prune(const std::set<std::string>& written) {
  const std::filesystem::path dir = std::filesystem::path(gen_get_device_db_fullpath()) / "programmer";
  std::error_code ec;
  std::vector<std::filesystem::path> stale;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string file = e.path().filename().string();
    const std::string suffix = "_pcf";
    if (!e.is_regular_file(ec) || file.size() <= suffix.size() ||
        file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    if (written.count(file.substr(0, file.size() - suffix.size())) == 0) stale.push_back(e.path());
  }
  for (const auto& p : stale) {
    std::printf("pcfdb: removing %s\n", p.string().c_str());
    std::filesystem::remove(p, ec);
  }
}

int entry(int argc, char** argv) {
  PCFDB_ARGS args;
  if (const int status = parse_args(argc, argv, args); status != 0) {
    if (status == 2) usage(stderr);
    return status < 0 ? 0 : status;
  }
  PGMIO_PCF_CATALOG catalog;
  std::string error;
  for (const auto& source : args.sources) {
    if (!catalog.add_path(source, error)) {
      std::fprintf(stderr, "pcfdb: error: %s\n", error.c_str());
      return 1;
    }
  }
  PGMIO_PCF_CATALOG_ENTRIES entries;
  if (!catalog.expand_all(entries, error)) {
    std::fprintf(stderr, "pcfdb: error: %s\n", error.c_str());
    return 1;
  }
  if (args.check_only) {
    std::printf("pcfdb: %zu catalogue entries are consistent\n", entries.size());
    return 0;
  }
  gen_set_device_db_fullpath(FIO_PATH(args.database).get_full_path());
  const int internal_errors = MSG_INTERNAL_ERROR::count();
  std::set<std::string> written;
  for (const auto& [name, list] : entries) {
    if (!write_store(name, list)) return 1;
    written.insert(name);
  }
  for (const auto& file : args.control_files) {
    if (!write_control_file(file, written)) return 1;
  }
  if (MSG_INTERNAL_ERROR::count() != internal_errors) {
    std::fprintf(stderr, "pcfdb: error: internal errors while writing the stores\n");
    return 1;
  }
  if (args.prune) prune(written);
  std::printf("pcfdb: %zu stores written to %s\n", written.size(),
              (gen_get_device_db_fullpath() + "/programmer").c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  msg_set_stack_size(0);
  return msg_exe_main(argc, argv, entry);
}
