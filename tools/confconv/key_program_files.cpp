#include "key_program_files.h"

#include <cstdio>

#include "commands.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/utilkit.h"

bool plan_key_program_files(const char* command, const PGMIO_CCF& ccf, const std::string& out,
                            std::vector<KEY_PROGRAM_FILE>& files) {
  files.clear();
  for (uint32_t page = 0; page < ccf.get_n_pages(); ++page) {
    for (uint32_t line = 0; line < ccf.get_width(); ++line) {
      for (uint32_t index = 0; index < ccf.get_n_sof_files(line, page); ++index) {
        const PGM_CHAIN_ELEMENT* e = ccf.get_sof_file(index, line, page);
        if (e == nullptr || !e->encrypt_bitstream()) continue;
        if (!PGMIO_CCF::takes_key_prog_file(e->get_device())) {
          std::fprintf(stderr, "%s: %s takes no design-security key programmed over JTAG; no file written\n",
                       command, e->get_device() ? e->get_device()->get_name().c_str() : "the device");
          return false;
        }
        files.push_back({line, page, index, FIO_PATH()});
      }
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "%s: no design holds a key to program (give --key KEYFILE)\n", command);
    return false;
  }
  const FIO_PATH given(out);
  for (size_t k = 0; k < files.size(); ++k) {
    if (files.size() == 1) {
      files[k].path = given;
      continue;
    }
    const std::string bare = given.get_extension();
    const std::string ext = bare.empty() ? std::string() : "." + bare;
    const std::string& text = given.str();
    files[k].path = FIO_PATH(text.substr(0, text.size() - ext.size()) + "_" + std::to_string(k + 1) + ext);
  }
  return true;
}

std::vector<FIO_PATH> key_program_targets(const std::vector<KEY_PROGRAM_FILE>& files, uint8_t flags) {
  std::vector<FIO_PATH> targets;
  for (const KEY_PROGRAM_FILE& f : files) {
    targets.push_back(f.path);
    if ((flags & 0x01) != 0) targets.emplace_back(f.path.str() + FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_JAM));
    if ((flags & 0x04) != 0) targets.emplace_back(f.path.str() + FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_SVF));
  }
  return targets;
}

bool key_targets_writable(const char* command, const std::vector<KEY_PROGRAM_FILE>& files, uint8_t flags) {
  for (const FIO_PATH& t : key_program_targets(files, flags)) {
    std::string reason;
    if (!fio_check_output(t, reason)) {
      std::fprintf(stderr, "%s: cannot write '%s': %s; no file written\n", command, gen_escape_text(t.str()).c_str(),
                   reason.c_str());
      return false;
    }
  }
  return true;
}

bool write_key_program_files(const char* command, PGMIO_CCF& ccf, const std::vector<KEY_PROGRAM_FILE>& files) {
  const int internal_at_start = MSG_INTERNAL_ERROR::count();
  for (const KEY_PROGRAM_FILE& f : files) {
    ccf.set_gen_kpf(true, f.line, f.page, f.index);
    ccf.set_kpf_path(f.path, f.line, f.page, f.index);
  }
  std::vector<std::string> report;
  const bool written = ccf.generate_key_prog_file(&report);
  for (const std::string& line : report) confconv_info("%s", line.c_str());
  if (!written || MSG_INTERNAL_ERROR::count() != internal_at_start) {
    std::fprintf(stderr, "%s: the key programming files were not all written\n", command);
    return false;
  }
  return true;
}
