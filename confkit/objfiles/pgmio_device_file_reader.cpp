#include "confkit/objfiles/pgmio_device_file_reader.h"

#include <zlib.h>

#include <cerrno>
#include <vector>

#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_file_errors.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_jtag_info.h"
#include "confkit/devices/pgmio_pcf_data_server.h"
#include "confkit/jtag/pgmio_jam.h"
#include "confkit/jtag/pgmio_jbi_data.h"
#include "confkit/objfiles/pgmio_pof.h"
#include "confkit/platform/bootpack.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/tunables.h"
#include "confkit/platform/utilkit.h"

namespace {

std::string ext_of(int type) { return FIO_EXTENSION_TYPE_INFO::get_extension_string(type); }

// Finds the file: as named; else (unless "pgmio_regtest" is on) beside the
// chain file; else in the current directory. Fills the search text used in
// the not-found message.
bool locate(const FIO_PATH& path, const FIO_PATH& chain_file, std::string& located) {
  std::string search = path.get_file_name() + " (";
  const std::string full = path.get_full_path();
  msg_local_vdebug("PGMIO", "%s", full.c_str());
  if (FIO_FILE_SYSTEM::exists(path)) {
    msg_local_vdebug("PGMIO", "passed");
    located = path.str();
    return true;
  }
  // A file that is there but cannot be reached (no permission, a name too
  // long, a loop of links) is named with its cause, not only as missing.
  const int cause = fio_last_open_errno();
  const std::string cause_text = fio_last_open_error();
  search += FIO_PATH(full).get_directory() + ";";
  msg_local_vdebug("PGMIO", "failed");
  if (!cfg_is_on("pgmio_regtest")) {
    const std::string chain_dir = FIO_PATH(chain_file.get_full_path()).get_directory();
    if (!chain_file.empty()) {
      const FIO_PATH beside = FIO_PATH::join(chain_dir, path.get_file_name());
      msg_local_vdebug("PGMIO", "%s", beside.str().c_str());
      if (FIO_FILE_SYSTEM::exists(beside)) {
        msg_local_vdebug("PGMIO", "passed");
        located = beside.str();
        return true;
      }
    }
    search += chain_dir;
    msg_local_vdebug("PGMIO", "failed");
    const FIO_PATH here(path.get_file_name());
    if (FIO_FILE_SYSTEM::exists(here)) {
      msg_local_vdebug("PGMIO", "%s", here.get_full_path().c_str());
      located = here.str();
      return true;
    }
  }
  search += ")";
  FIO_OPEN_ERROR error;
  error.code = cause;
  error.reason = cause_text;
  // A file named by itself (no chain file) is reported once, with its cause;
  // one a chain file names is also reported as missing from that chain.
  if (chain_file.empty()) {
    pgmio_report_read_error(path, error);
    return false;
  }
  if (cause != 0 && cause != ENOENT) pgmio_report_read_error(path, error);
  pgmio_report(EPGMIO_MISSING_FILE(search, chain_file.get_full_path()));
  return false;
}

}  // namespace

bool PGMIO_DEVICE_FILE_READER::inflate_byte_code(const std::vector<uint8_t>& input,
                                                 std::vector<uint8_t>& output) {
  output.clear();
  if (input.empty()) return false;
  // The output may be at most 100 times the input; it is inflated in pieces,
  // so memory follows what the data really expands to.
  if (input.size() > 0xFFFFFFFFu) return false;
  const uint64_t limit = static_cast<uint64_t>(input.size()) * 100;
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  zs.next_in = const_cast<Bytef*>(input.data());
  zs.avail_in = static_cast<uInt>(input.size());
  std::vector<uint8_t> chunk(65536);
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = chunk.data();
    zs.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    const size_t got = chunk.size() - zs.avail_out;
    if (output.size() + got > limit) {
      rc = Z_BUF_ERROR;
      break;
    }
    output.insert(output.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(got));
    if (rc == Z_OK && got == 0 && zs.avail_in == 0) {
      rc = Z_DATA_ERROR;  // the stream was cut short
      break;
    }
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) {
    output.clear();
    return false;
  }
  return true;
}

bool PGMIO_DEVICE_FILE_READER::decompress_byte_code(const std::string& path,
                                                    std::string& jbc_path) {
  FIO_FILE_STATUS st;
  if (!FIO_FILE_SYSTEM::status(path, st) || !st.is_regular) return false;
  FIO_BIN_IFILE in(path);
  std::vector<uint8_t> input;
  if (!in.is_open() || !in.read_all(input) || input.empty()) return false;
  std::vector<uint8_t> output;
  if (!inflate_byte_code(input, output)) return false;
  const size_t out_size = output.size();
  const std::string temp = gen_get_temp_filename(gen_get_temp_path(), "JBC", ".jbc");
  if (temp.empty()) return false;
  // Written whole or not at all, so no part of a byte-code file is left.
  std::string reason;
  if (!fio_replace_file(FIO_PATH(temp), output.data(), out_size, reason)) {
    FIO_FILE_SYSTEM::remove(temp);
    return false;
  }
  jbc_path = temp;
  return true;
}

namespace {

bool read_device_file(const std::string& path_text, int32_t& status,
                      std::unique_ptr<PGMIO_BITFIELD>& bitfield, PGM_DEVICE*& device,
                      const std::string& chain_file_path, std::string* device_name,
                      std::unique_ptr<MIMG_BASE>* memory_image, PGMIO_POFIO::READ_MODE mode) {
  const FIO_PATH path(path_text);
  std::string located;
  if (!locate(path, FIO_PATH(chain_file_path), located)) return false;
  const std::string ext = FIO_PATH(located).get_dot_extension_lower();
  std::string name;

  const bool container = ext == ext_of(FIO_EXT_POF) || ext == ext_of(FIO_EXT_SOF) ||
                         ext == ext_of(FIO_EXT_JIC) || ext == ext_of(FIO_EXT_PSOF);
  const bool stapl = ext == ext_of(FIO_EXT_JAM) || ext == ext_of(FIO_EXT_JBC) ||
                     ext == ext_of(FIO_EXT_JBC_COMPRESSED);
  if (container) {
    PGM_DEVICE* found = nullptr;
    std::string header_type;
    if (!PGMIO_POFIO::precheck(located, &found, name, &header_type)) {
      device = found;
      return false;
    }
    device = found;
    if (gen_lower(found->get_pcf()) == "none") {
      pgmio_report(EPGMIO_UNSUPPORTED_DEVICE(name));
      return false;
    }
    // Without the device's programming control data no file of it can be
    // judged: that is said once, naming the database, not blamed on the file.
    if (found->get_pcf_info() == nullptr || !found->get_pcf_info()->has_file_info(found->get_pcf())) {
      pgmio_report(EPGMIO_DEVICE_DATA_MISSING(PGMIO_PCF_DATA_SERVER::store_path(found->get_pcf()),
                                              "programming control data", found->get_name()));
      return false;
    }
    FIO_FILE_STATUS st;
    if (!FIO_FILE_SYSTEM::status(located, st)) return false;
    status = static_cast<int32_t>(st.modification_time);
    std::string type;
    bool pass_image = false;
    if (found->is_microprocessor()) {
      if (ext == ext_of(FIO_EXT_SOF)) {
        type = "sof";
        pass_image = true;
      } else if (ext == ext_of(FIO_EXT_POF)) {
        type = "pof";
      } else {
        type = "psof";
      }
    } else if (ext == ext_of(FIO_EXT_SOF)) {
      type = "sof";
    } else if (ext == ext_of(FIO_EXT_JIC)) {
      type = "jic";
    } else {
      type = "pof";
    }
    // A file whose header says it is another kind of file than its name (a
    // design renamed .pof) is not valid as the kind its name gives, and is
    // not read as one.
    if (const std::string named = gen_upper(ext.substr(1)); named != header_type) {
      pgmio_report(EPGMIO_INVALID_FILE(FIO_PATH(located).get_full_path(), named));
      return false;
    }
    PGMIO_POFIO pofio(found, type);
    if (memory_image != nullptr) memory_image->reset();
    if (!pofio.read(located, &bitfield, pass_image ? memory_image : nullptr, mode)) return false;
  } else if (stapl) {
    // A STAPL program: text is compiled and compressed byte code expanded
    // into a temporary byte-code file, which is removed after use; the
    // byte code is read and checked by the STAPL loader.
    std::string code = located;
    bool temporary = false;
    if (ext == ext_of(FIO_EXT_JAM)) {
      if (!PGMIO_JAM::convert_jam_to_jbc(FIO_PATH(located), code, status)) return false;
      temporary = true;
    } else if (ext == ext_of(FIO_EXT_JBC_COMPRESSED)) {
      if (!PGMIO_DEVICE_FILE_READER::decompress_byte_code(located, code)) return false;
      temporary = true;
    }
    PGMIO_JBI_DATA jbi;
    const bool loaded = jbi.load_jam_file(code, status, bitfield);
    if (temporary) FIO_FILE_SYSTEM::remove(FIO_PATH(code));
    if (!loaded) return false;
    if (!jbi.precheck_jam_file(name)) {
      pgmio_report(EPGMIO_INVALID_FILE(FIO_PATH(located).get_full_path(), "STAPL"));
      return false;
    }
    // The DEVICE note names devices by their JTAG (die-level) names: the
    // first device of that die stands for the file. The name with the
    // engineering-sample mark is tried first; a die without such a variant
    // is the one the note itself names.
    const auto find_device = [](const std::string& wanted) -> PGM_DEVICE* {
      if (PGM_DEVICE* d = PGM_DEVICE_INDEX::lookup_device(wanted)) return d;
      for (const auto& d : PGM_DEVICE_INDEX::get_device_list()) {
        std::string die_name;
        PGM_JTAG_INFO::pgm_get_jtag_device(d->get_name(), die_name);
        if (gen_iequal(die_name, wanted)) return d.get();
      }
      return nullptr;
    };
    device = find_device(name);
    if (const std::vector<std::string> noted = jbi.get_device_list();
        device == nullptr && noted.size() == 1 && noted.front() != name) {
      device = find_device(noted.front());
      if (device != nullptr) name = noted.front();
    }
    if (device == nullptr) {
      // The DEVICE note is the file's own text: a device it names that the
      // index does not hold is the file's fault, said as such.
      pgmio_report(EPGMIO_UNSUPPORTED_DEVICE(name));
      return false;
    }
  } else {
    pgmio_report(EPGMIO_UNSUPPORTED_FILE_EXTENSION(FIO_PATH(located).get_full_path()));
    return false;
  }
  if (device_name != nullptr) *device_name = name;
  return true;
}

}  // namespace

bool PGMIO_DEVICE_FILE_READER::is_stapl_file(const std::string& path) {
  const std::string ext = FIO_PATH(path).get_dot_extension_lower();
  return ext == ext_of(FIO_EXT_JAM) || ext == ext_of(FIO_EXT_JBC) || ext == ext_of(FIO_EXT_JBC_COMPRESSED);
}

std::string PGMIO_DEVICE_FILE_READER::stapl_is_not_a_design(const std::string& path) {
  return "'" + gen_escape_text(path) +
         "' is a STAPL program, not a design: give the design's SRAM Object File (.sof)";
}

bool PGMIO_DEVICE_FILE_READER::read_file(const std::string& path, int32_t& status,
                                         std::unique_ptr<PGMIO_BITFIELD>& bitfield,
                                         PGM_DEVICE*& device, const std::string& chain_file_path,
                                         std::string* device_name,
                                         std::unique_ptr<MIMG_BASE>* memory_image) {
  return read_device_file(path, status, bitfield, device, chain_file_path, device_name,
                          memory_image, PGMIO_POFIO::READ_MODE::WHOLE);
}

bool PGMIO_DEVICE_FILE_READER::inspect_file(const std::string& path, int32_t& status,
                                            std::unique_ptr<PGMIO_BITFIELD>& bitfield,
                                            PGM_DEVICE*& device, const std::string& chain_file_path,
                                            std::string* device_name,
                                            std::unique_ptr<MIMG_BASE>* memory_image) {
  return read_device_file(path, status, bitfield, device, chain_file_path, device_name,
                          memory_image, PGMIO_POFIO::READ_MODE::OUTLINE);
}
