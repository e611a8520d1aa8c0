#include "confkit/conversion/pgmio_convert_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "confkit/platform/utilkit.h"

PGMIO_CONVERT_SCRATCH::PGMIO_CONVERT_SCRATCH() {
  std::string templ = gen_get_temp_path() + "/confconv-convert-XXXXXX";
  if (mkdtemp(templ.data()) != nullptr) {
    m_path = templ;
    m_staging = std::make_unique<FIO_STAGING_DIRECTORY>(m_path);
  } else {
    m_error = std::strerror(errno);
  }
}

PGMIO_CONVERT_SCRATCH::~PGMIO_CONVERT_SCRATCH() {
  if (m_path.empty()) return;
  m_staging.reset();
  for (const std::string& name : names()) unlink((m_path + "/" + name).c_str());
  rmdir(m_path.c_str());
}

std::vector<std::string> PGMIO_CONVERT_SCRATCH::names() const {
  std::vector<std::string> names;
  if (DIR* dir = opendir(m_path.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}


bool pgmio_publish_staged_file(const PGMIO_STAGED_FILE& file, std::string& reason) {
  return fio_replace_file_from(file.target, file.staged, reason);
}

bool pgmio_publish_all_staged(const std::vector<PGMIO_STAGED_FILE>& files, std::string& error,
                              const std::function<bool(const FIO_PATH&)>& silent) {
  error.clear();
  for (const PGMIO_STAGED_FILE& file : files) {
    std::string reason;
    if (!fio_check_output(file.target, reason)) {
      error = "cannot write '" + gen_escape_text(file.target.str()) + "': " + reason + "; no file written";
      return false;
    }
  }
  for (const PGMIO_STAGED_FILE& file : files) {
    std::string reason;
    if (!pgmio_publish_staged_file(file, reason)) {
      if (!silent || !silent(file.target))
        error = "cannot write '" + gen_escape_text(file.target.str()) + "': " + reason;
      return false;
    }
  }
  return true;
}

bool pgmio_can_write_target(const FIO_PATH& target, std::string& reason) {
  struct stat st {};
  std::string dir = target.get_directory();
  if (stat(target.str().c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      reason = "Is a directory";
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      // A device or pipe is written directly.
      if (access(target.str().c_str(), W_OK) == 0) return true;
      reason = std::strerror(errno);
      return false;
    }
    // A regular file is replaced beside the file a link leads to.
    if (char* real = realpath(target.str().c_str(), nullptr)) {
      dir = FIO_PATH(real).get_directory();
      std::free(real);
    }
  }
  if (dir.empty()) dir = ".";
  if (stat(dir.c_str(), &st) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    reason = "Not a directory";
    return false;
  }
  if (access(dir.c_str(), W_OK | X_OK) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  return true;
}

std::string pgmio_file_kind_of(const FIO_PATH& path) {
  const int type = FIO_EXTENSION_TYPE_INFO::get_type_by_extension(path.get_dot_extension_lower());
  return type < 0 ? std::string() : std::string(FIO_EXTENSION_TYPE_INFO::get_type_description(type));
}

namespace {

// The text with every staged path replaced by its target's, and what is
// left of the scratch directory by the first target's directory.
std::string retarget(std::string text, const std::string& scratch, const std::vector<PGMIO_STAGED_FILE>& files) {
  const auto replace_all = [&](const std::string& from, const std::string& to) {
    if (from.empty()) return;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  };
  for (const PGMIO_STAGED_FILE& f : files) replace_all(f.staged.get_full_path(), f.target.get_full_path());
  if (!files.empty())
    replace_all(scratch, files.front().target.get_directory().empty() ? FIO_PATH(".").get_full_path()
                                                                      : files.front().target.get_directory());
  return text;
}

}  // namespace

void pgmio_replay_messages(const MSG_CAPTURE& capture, const std::string& scratch,
                           const std::vector<PGMIO_STAGED_FILE>& files, const std::vector<std::string>& skip,
                           const std::vector<MSG_DELIVERED>& shown) {
  for (const std::string& trace : capture.traces) capture.pass_on_trace("PGMIO", retarget(trace, scratch, files));
  for (const MSG_DELIVERED& m : capture.messages) {
    if (std::find(skip.begin(), skip.end(), m.identifier) != skip.end()) continue;
    const std::string text = retarget(m.text, scratch, files);
    if (std::any_of(shown.begin(), shown.end(), [&](const MSG_DELIVERED& s) {
          return s.kind == m.kind && s.number == m.number && s.text == text;
        })) {
      continue;
    }
    capture.pass_on({m.kind, m.number, m.identifier, text});
  }
  for (const std::string& condition : capture.internal_errors) {
    capture.pass_on_internal_error("PGMIO", condition);
  }
  std::fflush(stdout);
  std::fflush(stderr);
}

bool pgmio_read_map_report(const FIO_PATH& path, std::vector<PGMIO_MAP_REPORT_LINE>& lines) {
  std::string text;
  if (!fio_read_text_file(path, text)) return false;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    // "<name>\t[\t]0x<first>\t\t0x<last>[ wrapped around]"
    const size_t first_at = line.find("\t0x");
    if (first_at == 0 || first_at == std::string::npos) continue;
    const size_t last_at = line.find("\t\t0x", first_at + 3);
    if (last_at == std::string::npos) continue;
    PGMIO_MAP_REPORT_LINE l;
    l.name = line.substr(0, first_at);
    while (!l.name.empty() && l.name.back() == '\t') l.name.pop_back();
    unsigned first = 0, last = 0;
    if (std::sscanf(line.c_str() + first_at + 1, "0x%8X", &first) != 1 ||
        std::sscanf(line.c_str() + last_at + 2, "0x%8X", &last) != 1) {
      continue;
    }
    l.first = first;
    l.last = last;
    l.wrapped = line.find(" wrapped around", last_at) != std::string::npos;
    lines.push_back(l);
  }
  return true;
}

namespace {

uint64_t bytes_of(const PGMIO_MAP_REPORT_LINE& l, uint64_t device_bytes) {
  if (l.wrapped && device_bytes > l.first) return device_bytes - l.first + uint64_t{l.last} + 1;
  return l.last >= l.first ? uint64_t{l.last} - l.first + 1 : 0;
}

}  // namespace

uint64_t pgmio_bytes_of_report(const std::vector<PGMIO_MAP_REPORT_LINE>& lines, uint64_t device_bytes) {
  uint64_t bytes = 0;
  for (const PGMIO_MAP_REPORT_LINE& l : lines) bytes += bytes_of(l, device_bytes);
  return bytes;
}

std::unique_ptr<PGMIO_FLASH_MAPPING> pgmio_mapping_of_report(const std::vector<PGMIO_MAP_REPORT_LINE>& lines,
                                                       const PGMIO_CCF& ccf, uint64_t device_bytes) {
  std::vector<std::string> page_names;
  for (uint32_t p = 0; p < ccf.get_n_pages(); ++p) {
    const std::string user = ccf.get_page_user_name(p);
    page_names.push_back(user.empty() ? "Page_" + std::to_string(p) : user);
  }
  std::vector<std::string> bottom_names = {"bottom_boot"};
  for (const HEX_FILE& f : ccf.get_bottom_boot_files()) bottom_names.push_back(f.get_path().get_file_name());
  const auto named = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };

  auto mapping = std::make_unique<PGMIO_FLASH_MAPPING>();
  for (const PGMIO_MAP_REPORT_LINE& l : lines) {
    const uint64_t bytes = bytes_of(l, device_bytes);
    if (bytes == 0 || bytes * 8 > 0xFFFFFFFFull) continue;
    const uint32_t bits = static_cast<uint32_t>(bytes * 8);
    if (l.name == "OPTION BITS" || l.name == "OPTION_BITS") {
      mapping->set_option_block(l.first, nullptr, bits, l.name);
      continue;
    }
    const int kind = named(page_names, l.name)     ? PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK
                     : named(bottom_names, l.name) ? PGMIO_FLASH_MAPPING::PGMIO_BOTTOM_BOOT
                                                   : PGMIO_FLASH_MAPPING::PGMIO_TOP_BOOT;
    mapping->add_page(kind, std::make_unique<PGMIO_FLASH_BLOCK>(l.first, nullptr, bits, bits, l.name, 0, 0, true));
  }
  return mapping;
}
