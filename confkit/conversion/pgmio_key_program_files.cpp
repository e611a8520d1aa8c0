// Key programming files of a conversion's elements; see pgmio_key_program_files.h.
#include "confkit/conversion/pgmio_key_program_files.h"

#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/utilkit.h"

bool pgmio_plan_key_program_files(const PGMIO_CCF& ccf, const std::string& out,
                                  std::vector<PGMIO_KEY_PROGRAM_FILE>& files, std::string& error) {
  files.clear();
  error.clear();
  for (uint32_t page = 0; page < ccf.get_n_pages(); ++page) {
    for (uint32_t line = 0; line < ccf.get_width(); ++line) {
      for (uint32_t index = 0; index < ccf.get_n_sof_files(line, page); ++index) {
        const PGM_CHAIN_ELEMENT* e = ccf.get_sof_file(index, line, page);
        if (e == nullptr || !e->encrypt_bitstream()) continue;
        if (!PGMIO_CCF::takes_key_prog_file(e->get_device())) {
          error = (e->get_device() ? e->get_device()->get_name() : std::string("the device")) +
                  " takes no design-security key programmed over JTAG; no file written";
          return false;
        }
        files.push_back({line, page, index, FIO_PATH()});
      }
    }
  }
  if (files.empty()) {
    error = "no design holds a key to program (give --key KEYFILE)";
    return false;
  }
  const FIO_PATH given(out);
  const std::string bare = given.get_extension();
  const std::string ext = bare.empty() ? std::string() : "." + bare;
  const std::string& text = given.str();
  for (size_t k = 0; k < files.size(); ++k) {
    files[k].path =
        files.size() == 1 ? given : FIO_PATH(text.substr(0, text.size() - ext.size()) + "_" + std::to_string(k + 1) + ext);
  }
  return true;
}

std::vector<FIO_PATH> pgmio_key_program_targets(const std::vector<PGMIO_KEY_PROGRAM_FILE>& files, uint8_t flags) {
  std::vector<FIO_PATH> targets;
  for (const PGMIO_KEY_PROGRAM_FILE& f : files) {
    targets.push_back(f.path);
    if ((flags & 0x01) != 0) {
      targets.emplace_back(f.path.str() + FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_JAM));
    }
    if ((flags & 0x04) != 0) {
      targets.emplace_back(f.path.str() + FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_SVF));
    }
  }
  return targets;
}

bool pgmio_key_targets_writable(const std::vector<PGMIO_KEY_PROGRAM_FILE>& files, uint8_t flags,
                                std::string& error) {
  for (const FIO_PATH& t : pgmio_key_program_targets(files, flags)) {
    std::string reason;
    if (!fio_check_output(t, reason)) {
      error = gen_format("cannot write '%s': %s; no file written", gen_escape_text(t.str()).c_str(), reason.c_str());
      return false;
    }
  }
  return true;
}

bool pgmio_write_key_program_files(PGMIO_CCF& ccf, const std::vector<PGMIO_KEY_PROGRAM_FILE>& files,
                                   std::vector<std::string>& report, std::string& error) {
  const int internal_at_start = MSG_INTERNAL_ERROR::count();
  for (const PGMIO_KEY_PROGRAM_FILE& f : files) {
    ccf.set_gen_kpf(true, f.line, f.page, f.index);
    ccf.set_kpf_path(f.path, f.line, f.page, f.index);
  }
  const bool written = ccf.generate_key_prog_file(&report);
  if (!written || MSG_INTERNAL_ERROR::count() != internal_at_start) {
    error = "the key programming files were not all written";
    return false;
  }
  return true;
}
