// The conversion of a request into its programming files: the road each
// output type takes (a flash image, the raw outputs of one chain, or the
// whole conversion through a conversion set), the checks made before any
// file is written, the staging of every output in a private directory and
// its publication once every step succeeded.
#include "confkit/conversion/pgmio_convert.h"
#include "confkit/conversion/pgmio_key_program_files.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/conversion/pgmio_ccf.h"
#include "confkit/conversion/pgmio_convert_output.h"
#include "confkit/conversion/pgmio_design_chain.h"
#include "confkit/conversion/pgmio_map_svg.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/core/pgmio_options.h"
#include "confkit/core/pgmio_output_file.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/devices/pgmio_pcf_records.h"
#include "confkit/objfiles/pgmio_flash_image.h"
#include "confkit/objfiles/pgmio_raw_writers.h"
#include "confkit/platform/keymem.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/tunables.h"
#include "confkit/platform/utilkit.h"

PGMIO_CONVERT_SINK::~PGMIO_CONVERT_SINK() = default;
void PGMIO_CONVERT_SINK::info(const std::string& line) { lines.push_back(line); }
void PGMIO_CONVERT_SINK::error(const std::string& text) { errors.push_back(text); }
int PGMIO_CONVERT_SINK::usage(const std::string& text) {
  error(text);
  return 2;
}
bool PGMIO_CONVERT_SINK::write_failure_is_silent(const FIO_PATH&) { return false; }

namespace {

// Standard output, as an output's name gives it, and the path it is written
// through (which the file replacement writes through the process's own
// descriptor).
bool is_stdio(const std::string& path) { return path == "-"; }
std::string output_path(const std::string& given) { return is_stdio(given) ? "/dev/stdout" : given; }

// False, with the reason said, when the private directory the outputs are
// first written into could not be made.
bool scratch_ready(const PGMIO_CONVERT_SCRATCH& scratch, PGMIO_CONVERT_SINK& sink) {
  if (scratch.ok()) return true;
  sink.error(
      gen_format("cannot make a scratch directory in '%s': %s", gen_get_temp_path().c_str(), scratch.error().c_str()));
  return false;
}

// The family of the serial configuration devices, whose memory image is the
// only content of a raw programming data file.
constexpr uint32_t kSerialConfigDeviceFamily = 7;
constexpr uint32_t kLindenFamily = 34;

// How an output type is made.
enum class OUTPUT_KIND {
  RAW_BITSTREAM,         // the chain's bitstream through the raw-output stage
  RAW_PROGRAMMING_DATA,  // one configuration device's memory image as it is
  CONVERSION,            // only through the whole conversion
};

struct OUTPUT_TYPE {
  FIO_EXTENSION_TYPE type;
  OUTPUT_KIND kind;
  void (PGMIO_FILE_OPTIONS::*request)(bool);
};

// The output types by the extension that selects them.
constexpr OUTPUT_TYPE kOutputTypes[] = {
    {FIO_EXT_POF, OUTPUT_KIND::CONVERSION, &PGMIO_FILE_OPTIONS::set_create_pof_file},
    {FIO_EXT_JIC, OUTPUT_KIND::CONVERSION, &PGMIO_FILE_OPTIONS::set_create_pfl_file},
    {FIO_EXT_HEXOUT, OUTPUT_KIND::CONVERSION, &PGMIO_FILE_OPTIONS::set_create_flhex_file},
    {FIO_EXT_RBF, OUTPUT_KIND::RAW_BITSTREAM, &PGMIO_FILE_OPTIONS::set_create_rbf_file},
    {FIO_EXT_TTF, OUTPUT_KIND::RAW_BITSTREAM, &PGMIO_FILE_OPTIONS::set_create_ttf_file},
    {FIO_EXT_HEX, OUTPUT_KIND::RAW_BITSTREAM, &PGMIO_FILE_OPTIONS::set_create_hex_file},
    {FIO_EXT_RPD, OUTPUT_KIND::RAW_PROGRAMMING_DATA, &PGMIO_FILE_OPTIONS::set_create_cds_bin_file},
};

// Sets the file type flag that the output's extension (in any case) selects
// and clears the others; null when it selects none.
const OUTPUT_TYPE* select_output_type(const FIO_PATH& output, PGMIO_FILE_OPTIONS& options) {
  const std::string ext = output.get_dot_extension_lower();
  const OUTPUT_TYPE* selected = nullptr;
  for (const OUTPUT_TYPE& t : kOutputTypes) {
    const bool match = !ext.empty() && ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(t.type);
    (options.*t.request)(match);
    if (match) selected = &t;
  }
  return selected;
}

std::string known_extensions() {
  std::string list;
  for (const OUTPUT_TYPE& t : kOutputTypes) {
    if (!list.empty()) list += ", ";
    list += FIO_EXTENSION_TYPE_INFO::get_extension_string(t.type);
  }
  return list;
}

// Reports an output whose extension selects no type; the exit status.
int unknown_output_type(const std::string& output, PGMIO_CONVERT_SINK& sink) {
  sink.error(gen_format(
      "'%s' names no programming file type this command writes (%s); .bin for a configuration device's flash image",
      gen_escape_text(output).c_str(), known_extensions().c_str()));
  return 1;
}

// The files a stage reported, each to go beside the requested output under
// the name the stage gave it.
std::vector<PGMIO_STAGED_FILE> staged_files(const std::vector<std::string>& report, const FIO_PATH& output) {
  std::vector<PGMIO_STAGED_FILE> files;
  for (const std::string& line : report) {
    const size_t sep = line.find(" ; ");
    if (sep == std::string::npos) continue;
    const FIO_PATH staged(line.substr(sep + 3));
    const std::string dir = output.get_directory();
    files.push_back({line.substr(0, sep), staged,
                     dir.empty() ? FIO_PATH(staged.get_file_name()) : FIO_PATH::join(dir, staged.get_file_name())});
  }
  return files;
}

// Publishes every staged file; false (with a message) at the first that
// cannot be written. No file is put in place when any of them would replace
// an input.
bool publish_all(const std::vector<PGMIO_STAGED_FILE>& files, PGMIO_CONVERT_SINK& sink) {
  std::string error;
  if (pgmio_publish_all_staged(files, error,
                               [&](const FIO_PATH& target) { return sink.write_failure_is_silent(target); })) {
    return true;
  }
  if (!error.empty()) sink.error(error);
  return false;
}

// Writes the key programming files, each with its line in sink; false (said
// in sink) when not all were written.
bool write_key_files(PGMIO_CCF& ccf, const std::vector<PGMIO_KEY_PROGRAM_FILE>& files, PGMIO_CONVERT_SINK& sink) {
  std::vector<std::string> report;
  std::string error;
  const bool written = pgmio_write_key_program_files(ccf, files, report, error);
  for (const std::string& line : report) sink.info(line);
  if (!written) sink.error(error);
  return written;
}

// The key of a request: its key file read into own, or the digits it holds.
// False (said in sink) when the key file cannot be read or does not make a
// key of the size asked for.
bool request_key(const PGMIO_CONVERT_REQUEST& req, KEYMEM_SECTION& own, const KEYMEM_SECTION*& key, size_t& n_digits,
                 PGMIO_CONVERT_SINK& sink) {
  key = nullptr;
  n_digits = 0;
  if (!req.key_file.empty()) {
    std::string error;
    if (!pgmio_read_key_file(req.key_file, req.aes_bits.value_or(0), own, n_digits, error)) {
      sink.error(error);
      return false;
    }
    key = &own;
    return true;
  }
  if (req.key == nullptr || req.n_key_digits == 0) return true;
  if (req.n_key_digits != 32 && req.n_key_digits != 64) {
    sink.error("a key is a 128-bit or 256-bit AES key (32 or 64 hexadecimal digits)");
    return false;
  }
  if (req.aes_bits && *req.aes_bits != 4 * req.n_key_digits) {
    sink.error(gen_format("the key has %zu bits, not the %u asked for", 4 * req.n_key_digits,
                          static_cast<unsigned>(*req.aes_bits)));
    return false;
  }
  key = req.key;
  n_digits = req.n_key_digits;
  return true;
}


// ---------------------------------------------------------------------------
// Raw outputs of one chain

// The chain's bitstream through the raw-output stage, into the scratch
// directory; report receives the stage's lines.
bool stage_raw_bitstream(PGMIO_PASSIVE_PROGRAMMING_MODE mode, std::vector<PGMIO_CHAIN_DESIGN>& chain,
                         PGMIO_FILE_OPTIONS& options, const FIO_PATH& staged_output, std::vector<std::string>& report,
                         std::string& summary, PGMIO_CONVERT_SINK& sink) {
  std::string error;
  if (pgmio_write_chain_raw_output(chain, mode, options, staged_output, &report, summary, error)) return true;
  if (!error.empty()) sink.error(error);
  return false;
}

// One serial configuration device's memory image as raw programming data.
bool stage_raw_programming_data(std::vector<PGMIO_CHAIN_DESIGN>& chain, const FIO_PATH& staged_output,
                                std::vector<std::string>& report, PGMIO_CONVERT_SINK& sink) {
  if (chain.size() != 1) {
    sink.error("raw programming data are made from exactly one Programmer Object File");
    return false;
  }
  const PGM_CHAIN_ELEMENT& e = *chain.front().element;
  if (static_cast<uint32_t>(e.get_device()->get_family_type()) != kSerialConfigDeviceFamily) {
    pgmio_report(OPGMIO_INVALID_SETTING_FOR_CDSBIN_FILE());
    sink.error(gen_format("the whole memory of %s is written as a flash image: -o FILE.bin or FILE.hex",
                          e.get_device()->get_name().c_str()));
    return false;
  }
  const int internal_before = MSG_INTERNAL_ERROR::count();
  const PGMIO_BITFIELD& b = *e.get_bitfield();
  if (!write_raw_programming_data_file(staged_output, b.get_base_address(), b.get_bit_size()) ||
      MSG_INTERNAL_ERROR::count() != internal_before) {
    return false;
  }
  FIO_PATH written = staged_output;
  written.set_extension(FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_RPD));
  report.push_back(std::string(FIO_EXTENSION_TYPE_INFO::get_type_description(FIO_EXT_RPD)) + " ; " +
                   written.get_full_path());
  return true;
}

// The name that selects the output's type: the output's own, or with a type
// its name with that type's extension ("standard-output.rbf" for standard output, "-").
FIO_PATH typed_output(const PGMIO_CONVERT_REQUEST& req) {
  if (req.type.empty()) return FIO_PATH(req.output);
  const FIO_PATH given(is_stdio(req.output) ? "standard-output" : req.output);
  const std::string dir = given.get_directory();
  const std::string name = given.get_file_name() + "." + req.type;
  return dir.empty() ? FIO_PATH(name) : FIO_PATH::join(dir, name);
}

int run_raw_outputs(const PGMIO_CONVERT_REQUEST& req, PGMIO_CONVERT_SINK& sink) {
  const int internal_at_start = MSG_INTERNAL_ERROR::count();
  const FIO_PATH output = typed_output(req);
  // Where the output goes: the name as given (or standard output).
  const FIO_PATH target(output_path(req.output));
  PGMIO_FILE_OPTIONS options;
  const OUTPUT_TYPE* type = select_output_type(output, options);
  if (type == nullptr) return unknown_output_type(req.output, sink);
  const PGMIO_PASSIVE_PROGRAMMING_MODE mode = req.mode.value_or(PGMIO_PASSIVE_SERIAL);
  const bool raw_bitstream = type->kind == OUTPUT_KIND::RAW_BITSTREAM;
  if (!raw_bitstream && (req.compress || req.has_key())) {
    sink.error("--compress and --key apply to bitstream outputs only");
    return 2;
  }
  if (type->type != FIO_EXT_HEX && (req.hex_start || req.hex_count_down)) {
    sink.error("--hex-start and --hex-count-down apply to Intel HEX output only");
    return 2;
  }
  if (raw_bitstream && mode >= 1 && mode <= 3) {
    pgmio_report(OPGMIO_INVALID_MODE_FOR_FILE(output.get_extension()));
    return 1;
  }
  if (!pgmio_cmp_enc_allowed(mode, req.compress, req.has_key())) return 1;
  options.set_mode(mode);
  options.set_hex_start_address(req.hex_start.value_or(0));
  options.set_hex_address_count_up(!req.hex_count_down);

  KEYMEM_SECTION own_key;
  const KEYMEM_SECTION* key = nullptr;
  size_t n_digits = 0;
  if (!request_key(req, own_key, key, n_digits, sink)) return 1;
  const PGMIO_AES_KEY_MODE key_mode(n_digits);
  std::vector<std::string> inputs;
  for (const PGMIO_CONVERT_DESIGN& d : req.designs) inputs.push_back(d.path);
  std::vector<PGMIO_CHAIN_DESIGN> chain;
  PGMIO_CHAIN_LOAD how;
  how.compress = req.compress;
  how.bitstream_only = raw_bitstream;
  how.key = key;
  how.n_key_digits = n_digits;
  if (std::string error; !pgmio_load_design_chain(inputs, how, chain, error)) {
    if (!error.empty()) sink.error(error);
    return 1;
  }
  own_key.release();
  // Raw programming data are a configuration device's own image, which no
  // mode configures.
  for (const PGMIO_CHAIN_DESIGN& f : chain) {
    if (raw_bitstream && !pgmio_device_supports_mode(f.element->get_device(), mode)) {
      pgmio_report(OPGMIO_DEVICE_DOES_NOT_SUPPORT_MODE(f.element->get_device()->get_name()));
      return 1;
    }
  }

  if (std::string reason; !fio_check_output(target, reason)) {
    sink.error(
        gen_format("cannot write '%s': %s; no file written", gen_escape_text(req.output).c_str(), reason.c_str()));
    return 1;
  }
  // The key programming files of the chain's designs, asked of a conversion
  // set that holds the chain's elements (not owning them).
  PGMIO_FILE_OPTIONS key_options;
  PGMIO_CCF key_ccf(FIO_PATH(req.key_program_file), "", &key_options);
  std::vector<PGMIO_KEY_PROGRAM_FILE> key_files;
  if (!req.key_program_file.empty()) {
    for (size_t i = 0; i < chain.size(); ++i) {
      key_ccf.add_chain_element(PGM_CHAIN_ELEMENT_PTR(chain[i].element.get(), [](PGM_CHAIN_ELEMENT*) {}),
                                static_cast<uint32_t>(i), 0, 0);
    }
    key_ccf.get_aes_support_level();
    std::string error;
    if (!pgmio_plan_key_program_files(key_ccf, req.key_program_file, key_files, error) ||
        !pgmio_key_targets_writable(key_files, key_ccf.get_kpf_output_flags(), error)) {
      sink.error(error);
      return 1;
    }
  }

  PGMIO_CONVERT_SCRATCH scratch;
  if (!scratch_ready(scratch, sink)) return 1;
  const FIO_PATH staged_output = FIO_PATH::join(scratch.path(), output.get_file_name());
  std::vector<std::string> report;
  std::string summary;
  bool staged = false;
  {
    // What the library says about the staged file is shown with the name the
    // file ends up with, never the private scratch directory.
    MSG_CAPTURE capture;
    capture.yn_answer = cfg_is_on("msg_auto_answer_yes") ? MSG_PROMPT::MSG_YES : MSG_PROMPT::MSG_NO;
    staged = raw_bitstream ? stage_raw_bitstream(mode, chain, options, staged_output, report, summary, sink)
                           : stage_raw_programming_data(chain, staged_output, report, sink);
    pgmio_replay_messages(capture, scratch.path(), {{"", staged_output, target}}, {});
  }
  if (!staged || MSG_INTERNAL_ERROR::count() != internal_at_start) {
    sink.error("no file written");
    return 1;
  }
  std::vector<PGMIO_STAGED_FILE> files = staged_files(report, output);
  // The output itself goes under the name given.
  for (PGMIO_STAGED_FILE& f : files) {
    if (f.staged.get_file_name() == staged_output.get_file_name()) f.target = target;
  }
  if (!publish_all(files, sink)) return 1;
  if (!summary.empty()) sink.info(summary);
  for (const PGMIO_STAGED_FILE& file : files) {
    sink.info(gen_format("%s ; %s", file.kind.c_str(),
                  is_stdio(req.output) && file.target == target ? "standard output"
                                                                         : file.target.get_full_path().c_str()));
  }
  return key_files.empty() || write_key_files(key_ccf, key_files, sink) ? 0 : 1;
}

// ---------------------------------------------------------------------------
// The whole conversion

// The configuration device's size in bytes (for a Linden device: up to its
// top address, where a page that runs past continues at 0); 0 when unknown.
uint64_t device_bytes(const std::string& name) {
  PGM_DEVICE* device = PGM_DEVICE_INDEX::lookup_device(name);
  if (device == nullptr || device->get_pcf_info() == nullptr) return 0;
  const PGMIO_PCF_FILE_INFO* record = device->get_pcf_info()->get_first(device->get_pcf());
  if (record == nullptr) return 0;
  if (static_cast<uint32_t>(device->get_family_type()) == kLindenFamily) {
    if (const PGMIO_LINDEN_CONSTANTS* c = record->get_linden_constants(0xFFFF); c != nullptr && c->m_top_address) {
      return uint64_t{c->m_top_address} + 1;
    }
  }
  return record->get_device_bit_count() / 8;
}

std::string layout_text(const PGMIO_CCF& ccf) {
  std::string text = std::to_string(ccf.get_n_pages()) + " page(s)";
  if (ccf.get_width() > 1) text += ", " + std::to_string(ccf.get_width()) + " data lines";
  return text;
}

// A setup file cannot hold every conversion: refuse one that would lose
// files rather than write a setup that converts differently.
bool setup_can_hold(const PGMIO_CCF& ccf, PGMIO_CONVERT_SINK& sink) {
  if (ccf.get_n_top_boot_files() > 0) {
    sink.error("a setup file holds no top-boot HEX files; give the user data with --main-block");
    return false;
  }
  if (ccf.get_n_main_block_files() > 1 || ccf.get_n_bottom_boot_files() > 1) {
    sink.error("a setup file holds one main-block and one bottom-boot HEX file");
    return false;
  }
  return true;
}

// The conversion writes an update difference file as a Programmer Object
// File, Intel HEX or a STAPL program (text or byte code); false (saying so)
// for any other name.
bool diff_type_written(const FIO_PATH& diff, PGMIO_CONVERT_SINK& sink) {
  if (diff.empty()) return true;
  const std::string ext = diff.get_dot_extension_lower();
  if (ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_POF) ||
      ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_HEX) ||
      ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_JAM) ||
      ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_JBC)) {
    return true;
  }
  const int t = FIO_EXTENSION_TYPE_INFO::get_type_by_extension(ext);
  const std::string kind = t >= 0 ? FIO_EXTENSION_TYPE_INFO::get_type_description(t) : "";
  sink.error(gen_format(
      "--diff %s: the update difference file is written as a Programmer Object File (.pof), an Intel HEX file "
      "(.hex) or a STAPL program (.jam, .jbc)%s; no file written",
      gen_escape_text(diff.get_file_name()).c_str(),
      kind.empty() ? "" : ("; " + ext + " (" + kind + ") is a type this conversion does not write").c_str()));
  return false;
}

// Requests the conversion cannot fulfil, refused before it starts, saying
// what would be accepted: a JTAG Indirect Configuration file without its
// flash loader, an update for a configuration device that takes none. 0 when
// none.
int refuse_early(const PGMIO_CCF& ccf, const OUTPUT_TYPE& type, PGMIO_CONVERT_SINK& sink) {
  if (type.type == FIO_EXT_JIC && ccf.get_hlpr_device().empty()) {
    return sink.usage("a .jic output needs the device that programs the serial flash: "
                                     "--flash-loader DEVICE");
  }
  const PGM_DEVICE* cfg = PGM_DEVICE_INDEX::lookup_device(ccf.get_device());
  const bool update = ccf.is_apnd_remote_update() || ccf.is_apnd_local_update();
  if (update && cfg != nullptr && static_cast<uint32_t>(cfg->get_family_type()) != kLindenFamily) {
    pgmio_report(OPGMIO_CFG_DEVICE_DONT_SUP_RU(cfg->get_name()));
    sink.error(
        "remote and local updates are appended to the image of an enhanced configuration device (CDC, CDD, CDE, CDG); "
        "no file written");
    return 1;
  }
  return 0;
}

int run_conversion(const PGMIO_CONVERT_REQUEST& req, PGMIO_CONVERT_SINK& sink) {
  const int internal_at_start = MSG_INTERNAL_ERROR::count();
  if (!req.output.empty()) {
    PGMIO_FILE_OPTIONS probe;
    if (select_output_type(FIO_PATH(req.output), probe) == nullptr) return unknown_output_type(req.output, sink);
  }
  KEYMEM_SECTION own_key;
  const KEYMEM_SECTION* key = nullptr;
  size_t n_digits = 0;
  if (!request_key(req, own_key, key, n_digits, sink)) return 1;
  const PGMIO_AES_KEY_MODE key_mode(n_digits);

  PGMIO_FILE_OPTIONS options;
  PGMIO_CCF ccf(FIO_PATH(req.output), "", &options);
  if (!req.setup.empty() && !PGMIO_CCF::read_cof(FIO_PATH(req.setup), ccf)) {
    sink.error(gen_format("cannot take the conversion from setup file '%s'", gen_escape_text(req.setup).c_str()));
    return 1;
  }
  if (!req.setup.empty() && ccf.get_output_file().empty() && ccf.get_n_sof_files(0, 0) == 0) {
    sink.error(gen_format("setup file '%s' holds no conversion", gen_escape_text(req.setup).c_str()));
    return 1;
  }
  if (!pgmio_fill_conversion_set(req, ccf, key, n_digits, sink)) return 1;
  own_key.release();
  const FIO_PATH output = ccf.get_output_file();
  if (output.empty()) {
    sink.error("the setup file names no output file; give -o");
    return 2;
  }
  const OUTPUT_TYPE* type = select_output_type(output, options);
  if (type == nullptr) return unknown_output_type(output.str(), sink);
  if (!pgmio_cmp_enc_allowed(ccf.get_passive_prog_mode(), req.compress, n_digits != 0)) return 1;
  if (!req.save_setup.empty() && !setup_can_hold(ccf, sink)) return 1;
  // What the conversion would refuse late, or in other words, is refused at
  // once with what would be accepted.
  if (const int status = refuse_early(ccf, *type, sink); status != 0) return status;
  // Every output is made from the designs' bitstreams (Intel HEX of a
  // Linden device's own file, and the old file an update is appended to,
  // aside).
  const bool from_bitstreams = !(type->type == FIO_EXT_HEX && ccf.get_linden_hex());
  const bool update = ccf.is_apnd_remote_update() || ccf.is_apnd_local_update();
  for (uint32_t p = update ? 1 : 0; from_bitstreams && p < ccf.get_n_pages(); ++p) {
    for (uint32_t l = 0; l < ccf.get_width(); ++l) {
      for (uint32_t i = 0; i < ccf.get_n_sof_files(l, p); ++i) {
        const PGM_CHAIN_ELEMENT* e = ccf.get_sof_file(i, l, p);
        if (!PGMIO_F2P::has_bitstream_layout(static_cast<uint32_t>(e->get_device()->get_user_family_type()))) {
          sink.error(pgmio_no_bitstream_reason(*e->get_device(), e->get_path().str()));
          return 1;
        }
      }
    }
  }

  PGMIO_CONVERT_SCRATCH scratch;
  if (!scratch_ready(scratch, sink)) return 1;
  // The files to publish, by where they are staged.
  std::vector<PGMIO_STAGED_FILE> files;
  // Files written here beside the conversion set's own (the setup file, the
  // picture) are staged under a short name of their own (a name the
  // conversion set's files never have, and one that stays short however
  // long the target's name is).
  const auto stage = [&](const FIO_PATH& target, const std::string& kind, const char* own_name = "") {
    const std::string name = *own_name ? own_name + target.get_dot_extension_lower() : target.get_file_name();
    const FIO_PATH staged = FIO_PATH::join(scratch.path(), name);
    for (const PGMIO_STAGED_FILE& f : files) {
      if (f.staged == staged) {
        sink.error(gen_format("'%s' and '%s' would have the same file name", gen_escape_text(f.target.str()).c_str(),
                              gen_escape_text(target.str()).c_str()));
        return FIO_PATH();
      }
    }
    files.push_back({kind, staged, FIO_PATH(target.get_full_path())});
    return staged;
  };

  // The setup is the conversion as given, before the checks adjust it.
  if (!req.save_setup.empty()) {
    const FIO_PATH staged = stage(FIO_PATH(req.save_setup), pgmio_file_kind_of(FIO_PATH("x.cof")), ".setup");
    if (staged.empty() || !ccf.write_cof(staged)) return 1;
  }
  if (!req.save_setup.empty() && req.has_key()) {
    sink.info("Note: the setup file does not hold the key; give --key again with --setup");
  }
  // The conversion checks again before it writes; what these checks said is
  // not shown twice.
  std::vector<MSG_DELIVERED> checked;
  PGMIO_SRAM_ERROR_CODE code = PGMIO_SRAM_SUCCESS;
  {
    MSG_CAPTURE capture;
    capture.yn_answer = cfg_is_on("msg_auto_answer_yes") ? MSG_PROMPT::MSG_YES : MSG_PROMPT::MSG_NO;
    code = ccf.precheck_list();
    pgmio_replay_messages(capture, scratch.path(), {}, {});
    checked = capture.messages;
  }
  if (code != PGMIO_SRAM_SUCCESS) {
    sink.error(gen_format("the conversion failed its checks (code %u); no file written", static_cast<unsigned>(code)));
    return 1;
  }
  if (MSG_INTERNAL_ERROR::count() != internal_at_start) {
    sink.error("no file written");
    return 1;
  }
  const std::string device = ccf.get_device();
  // The older configuration devices keep no layout of their own: each holds
  // its option bits and then its share of the one page.
  const PGM_DEVICE* cfg = PGM_DEVICE_INDEX::lookup_device(device);
  const uint32_t cfg_family = cfg ? static_cast<uint32_t>(cfg->get_user_family_type()) : 0;
  const bool no_layout = cfg_family == 12 || cfg_family == 13;
  if (no_layout && !req.map_svg.empty()) {
    sink.error(gen_format("%s has no memory layout to draw (--map-svg); no file written", device.c_str()));
    return 1;
  }
  if (req.check_only) {
    if (!publish_all(files, sink)) return 1;
    for (const PGMIO_STAGED_FILE& f : files)
      sink.info(gen_format("%s ; %s", f.kind.c_str(), f.target.get_full_path().c_str()));
    sink.info(gen_format("Checked the conversion for %s: %s; no programming file written", device.c_str(),
                layout_text(ccf).c_str()));
    return 0;
  }

  // Where everything goes, checked before the conversion runs: the output,
  // its memory map report, the difference file and the picture.
  const bool map_wanted = ccf.get_mem_map_file();
  FIO_PATH map_target = output;
  map_target.set_extension(FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_MAP));
  std::vector<FIO_PATH> targets = {output};
  if (map_wanted) targets.push_back(map_target);
  if (!ccf.get_diff_path().empty()) targets.push_back(ccf.get_diff_path());
  if (!req.map_svg.empty()) targets.push_back(FIO_PATH(req.map_svg));
  if (!req.save_setup.empty()) targets.push_back(FIO_PATH(req.save_setup));
  std::vector<PGMIO_KEY_PROGRAM_FILE> key_files;
  if (!req.key_program_file.empty()) {
    if (std::string error; !pgmio_plan_key_program_files(ccf, req.key_program_file, key_files, error)) {
      sink.error(error);
      return 1;
    }
    for (const FIO_PATH& t : pgmio_key_program_targets(key_files, ccf.get_kpf_output_flags())) targets.push_back(t);
  }
  for (size_t i = 0; i < targets.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (targets[i].get_full_path() == targets[j].get_full_path()) {
        sink.error(gen_format("two outputs would be '%s'; no file written",
                              gen_escape_text(targets[i].get_full_path()).c_str()));
        return 1;
      }
    }
  }
  for (const FIO_PATH& t : targets) {
    std::string reason;
    if (!fio_check_output(t, reason) || !pgmio_can_write_target(t, reason)) {
      sink.error(
          gen_format("cannot write '%s': %s; no file written", gen_escape_text(t.str()).c_str(), reason.c_str()));
      return 1;
    }
  }
  if (!diff_type_written(ccf.get_diff_path(), sink)) return 1;

  // The conversion writes into the scratch directory. Its memory map report
  // is always made there: the summary and the picture read the layout from
  // it; it is published only when asked for.
  const FIO_PATH staged_output = stage(output, "");
  if (staged_output.empty()) return 1;
  ccf.set_output_file(staged_output);
  if (!ccf.get_diff_path().empty()) {
    const FIO_PATH staged_diff = stage(ccf.get_diff_path(), "");
    if (staged_diff.empty()) return 1;
    ccf.set_diff_path(staged_diff);
  }
  FIO_PATH staged_map = staged_output;
  staged_map.set_extension(FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_MAP));
  ccf.set_mem_map_file(true);

  std::vector<std::string> report;
  bool converted = false;
  {
    MSG_CAPTURE capture;
    capture.yn_answer = cfg_is_on("msg_auto_answer_yes") ? MSG_PROMPT::MSG_YES : MSG_PROMPT::MSG_NO;
    converted = PGMIO_F2P::convert_sram_files(ccf, &report);
    // Every file the conversion wrote is published beside its target.
    for (const std::string& name : scratch.names()) {
      const FIO_PATH staged = FIO_PATH::join(scratch.path(), name);
      const bool known =
          std::any_of(files.begin(), files.end(), [&](const PGMIO_STAGED_FILE& f) { return f.staged == staged; });
      if (!known && !(staged == staged_map)) {
        files.push_back({"", staged, FIO_PATH::join(FIO_PATH(output.get_full_path()).get_directory(), name)});
      }
    }
    if (map_wanted) files.push_back({"", staged_map, FIO_PATH(map_target.get_full_path())});
    const std::vector<std::string> skip =
        map_wanted ? std::vector<std::string>{} : std::vector<std::string>{"IPGMIO_MAP_FILE_INFO"};
    pgmio_replay_messages(capture, scratch.path(), files, skip, checked);
  }
  if (!converted || MSG_INTERNAL_ERROR::count() != internal_at_start) {
    sink.error("the conversion failed; no file written");
    return 1;
  }
  // The kinds of the files: as the report lines give them, else by type.
  for (PGMIO_STAGED_FILE& f : files) {
    for (const std::string& line : report) {
      const size_t sep = line.find(" ; ");
      if (sep != std::string::npos && FIO_PATH(line.substr(sep + 3)).get_full_path() == f.staged.get_full_path()) {
        f.kind = line.substr(0, sep);
      }
    }
    if (f.kind.empty()) f.kind = pgmio_file_kind_of(f.target);
  }
  // Files the conversion should have written and did not are a failure.
  for (const PGMIO_STAGED_FILE& f : files) {
    FIO_FILE_STATUS status;
    if (!FIO_FILE_SYSTEM::status(f.staged, status) || !status.is_regular) {
      if (f.staged == staged_map) continue;  // devices without a layout write no report
      sink.error(gen_format("the conversion wrote no '%s'; no file written",
                            gen_escape_text(f.target.get_file_name()).c_str()));
      return 1;
    }
  }

  if (no_layout && map_wanted) {
    sink.info(gen_format("Note: %s has no memory layout; no memory map report written", device.c_str()));
  }
  std::vector<PGMIO_MAP_REPORT_LINE> layout;
  const bool have_layout = pgmio_read_map_report(staged_map, layout);
  const uint64_t size = device_bytes(device);
  if (!req.map_svg.empty()) {
    if (!have_layout) {
      sink.error(gen_format("%s has no memory layout to draw; no file written", device.c_str()));
      return 1;
    }
    const FIO_PATH staged_svg = stage(FIO_PATH(req.map_svg), "Memory map picture", ".picture");
    if (staged_svg.empty()) return 1;
    const auto mapping = pgmio_mapping_of_report(layout, ccf, size);
    if (!pgmio_write_map_svg(staged_svg, *mapping, size, device + " - " + output.get_file_name())) return 1;
  }
  // A map report asked for but not made (a device without a layout) is
  // dropped from the list.
  std::erase_if(files, [&](const PGMIO_STAGED_FILE& f) {
    FIO_FILE_STATUS status;
    return f.staged == staged_map && !FIO_FILE_SYSTEM::status(f.staged, status);
  });
  if (!publish_all(files, sink)) return 1;

  for (const PGMIO_STAGED_FILE& f : files)
    sink.info(gen_format("%s ; %s", f.kind.c_str(), f.target.get_full_path().c_str()));
  if (!key_files.empty() && !write_key_files(ccf, key_files, sink)) return 1;
  std::string summary = "Wrote " + std::to_string(files.size()) + " file(s) for " + device + ": " + layout_text(ccf);
  if (options.get_n_pof_files() > 1) summary += ", " + std::to_string(options.get_n_pof_files()) + " devices";
  if (have_layout && size > 0) {
    const uint64_t used = std::min(pgmio_bytes_of_report(layout, size), size);
    char share[32];
    std::snprintf(share, sizeof share, "%.1f%%", 100.0 * static_cast<double>(used) / static_cast<double>(size));
    summary += "; " + std::to_string(used) + " of " + std::to_string(size) + " bytes used (" + share + ")";
  }
  sink.info(summary);
  return 0;
}

// ---------------------------------------------------------------------------
// The flash image of a configuration device's Programmer Object File


std::string extension_of(const PGMIO_CONVERT_REQUEST& req) {
  return req.type.empty() ? FIO_PATH(req.output).get_dot_extension_lower() : "." + req.type;
}

bool is_pof(const std::string& path) {
  return FIO_PATH(path).get_dot_extension_lower() == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_POF);
}

bool wants_flat_image(const PGMIO_CONVERT_REQUEST& req) {
  const std::string ext = extension_of(req);
  if (ext == ".bin") return true;
  return ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_HEX) && req.designs.size() == 1 &&
         is_pof(req.designs.front().path) && !req.needs_conversion_set();
}

int run_flat_image(const PGMIO_CONVERT_REQUEST& req, PGMIO_CONVERT_SINK& sink) {
  const bool hex = extension_of(req) != ".bin";
  if (req.designs.size() != 1 || !is_pof(req.designs.front().path)) {
    sink.error(
        gen_format("'%s': a .bin output is the whole memory of a configuration device, made from one Programmer Object "
                   "File (.pof); a design's bitstream is written as .rbf",
                   gen_escape_text(req.output).c_str()));
    return 1;
  }
  if (req.needs_conversion_set() || req.compress || req.has_key() || req.mode || req.hex_count_down ||
      (!hex && req.hex_start)) {
    sink.error(
        "a flash image is the memory of one configuration device's .pof as it is; it takes --fill BYTE, and "
        "--hex-start ADDR for .hex");
    return 2;
  }
  const int internal_at_start = MSG_INTERNAL_ERROR::count();
  std::vector<PGMIO_CHAIN_DESIGN> chain;
  PGMIO_CHAIN_LOAD how;
  how.bitstream_only = false;
  if (std::string error; !pgmio_load_design_chain({req.designs.front().path}, how, chain, error)) {
    if (!error.empty()) sink.error(error);
    return 1;
  }
  if (chain.size() != 1) return 1;
  PGM_DEVICE& device = *chain.front().element->get_device();
  // Intel HEX of an enhanced configuration device's file is that device's
  // HEX form, which the conversion writes.
  if (hex && static_cast<uint32_t>(device.get_user_family_type()) == kLindenFamily && !req.fill) return -1;
  PGMIO_FLASH_IMAGE image;
  std::string why;
  if (!PGMIO_FLASH_IMAGE::build(*chain.front().element->get_bitfield(), device, req.fill, image, why)) {
    sink.error(gen_format("'%s': %s; no file written", gen_escape_text(req.designs.front().path).c_str(), why.c_str()));
    return 1;
  }
  if (hex && uint64_t{req.hex_start.value_or(0)} + image.bytes.size() > 0x100000000ull) {
    sink.error(gen_format("%zu bytes from 0x%08" PRIX32 " do not fit in the 32-bit address space", image.bytes.size(),
                          req.hex_start.value_or(0)));
    return 1;
  }
  const FIO_PATH target(output_path(req.output));
  if (std::string reason; !fio_check_output(target, reason)) {
    sink.error(
        gen_format("cannot write '%s': %s; no file written", gen_escape_text(req.output).c_str(), reason.c_str()));
    return 1;
  }
  bool written = false;
  if (hex) {
    PGMIO_FILE_OPTIONS options;
    options.set_hex_start_address(req.hex_start.value_or(0));
    options.set_hex_address_count_up(true);
    written = write_hexout_file(target, image.bytes.data(), static_cast<uint32_t>(image.bytes.size() * 8), options,
                                false, true, true);
  } else {
    written = pgmio_write_output_file(
        target, std::string_view(reinterpret_cast<const char*>(image.bytes.data()), image.bytes.size()));
  }
  if (!written || MSG_INTERNAL_ERROR::count() != internal_at_start) {
    sink.error("no file written");
    return 1;
  }
  for (const PGMIO_FLASH_IMAGE::AREA& a : image.areas) {
    sink.info(gen_format("%-16s 0x%08" PRIX64 " - 0x%08" PRIX64, a.name.c_str(), a.first, a.last));
  }
  char fill[64];
  if (req.fill) {
    std::snprintf(fill, sizeof fill, "bytes outside its layout 0x%02X", *req.fill);
  } else {
    std::snprintf(fill, sizeof fill, "erased bytes 0xFF");
  }
  const uint32_t start = hex ? req.hex_start.value_or(0) : 0;
  sink.info(gen_format("Flash image of %s ; %s", device.get_name().c_str(),
                is_stdio(req.output) ? "standard output" : target.get_full_path().c_str()));
  sink.info(gen_format("Wrote the whole memory of %s: %zu bytes at 0x%08" PRIX32 " - 0x%08" PRIX64 " (%s)",
                device.get_name().c_str(), image.bytes.size(), start,
                uint64_t{start} + image.bytes.size() - (image.bytes.empty() ? 0 : 1), fill));
  return 0;
}

}  // namespace

bool pgmio_convert_output_type_known(const PGMIO_CONVERT_REQUEST& req) {
  if (req.output.empty()) return true;
  PGMIO_FILE_OPTIONS probe;
  return wants_flat_image(req) || select_output_type(typed_output(req), probe) != nullptr;
}

std::string pgmio_convert_output_extensions() { return known_extensions() + ", .bin"; }

int pgmio_convert(const PGMIO_CONVERT_REQUEST& req, PGMIO_CONVERT_SINK& sink) {
  // Every file the request names or the conversion reads is remembered, so
  // that no output replaces one of them.
  FIO_INPUT_GUARD inputs;
  for (const PGMIO_CONVERT_DESIGN& d : req.designs) fio_note_input(FIO_PATH(d.path));
  for (const std::string& path : {req.old_file, req.setup, req.key_file}) {
    if (!path.empty()) fio_note_input(FIO_PATH(path));
  }
  for (const PGMIO_CONVERT_HEX& h : req.hex_files) fio_note_input(FIO_PATH(h.path));
  if (is_stdio(req.output) && req.type.empty()) {
    return sink.usage("-o - (standard output) needs the output's type: --type rbf|ttf|hex|rpd");
  }
  if (wants_flat_image(req)) {
    if (const int status = run_flat_image(req, sink); status >= 0) return status;
  } else if (req.fill) {
    return sink.usage("--fill applies to a flash image: -o FILE.bin or FILE.hex of a configuration device's .pof");
  }
  // Raw outputs of one chain take the direct road unless the request needs
  // a conversion set.
  PGMIO_FILE_OPTIONS probe;
  const OUTPUT_TYPE* type = select_output_type(typed_output(req), probe);
  if (!req.type.empty() && type != nullptr && type->kind == OUTPUT_KIND::CONVERSION &&
      FIO_PATH(req.output).get_dot_extension_lower() != "." + req.type) {
    return sink.usage("a ." + req.type + " output is named by its extension: -o NAME." + req.type);
  }
  // Intel HEX of a Programmer Object File is the conversion's (a Linden
  // device's image).
  const bool hex_of_pof = type != nullptr && type->type == FIO_EXT_HEX && !req.designs.empty() &&
                          FIO_PATH(req.designs.front().path).get_dot_extension_lower() ==
                              FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_POF);
  if (type != nullptr && type->kind != OUTPUT_KIND::CONVERSION && !req.needs_conversion_set() && !hex_of_pof) {
    return run_raw_outputs(req, sink);
  }
  if (!req.type.empty() && FIO_PATH(req.output).get_dot_extension_lower() != "." + req.type) {
    return sink.usage("--type and -o - write the raw outputs of a chain; a conversion's output is named by its "
                      "extension");
  }
  return run_conversion(req, sink);
}
