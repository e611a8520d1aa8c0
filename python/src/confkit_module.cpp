// The Python module confkit._confkit: device lookup, reading device files,
// chain bitstreams, raw outputs and Intel HEX, over the library's own calls.
//
// Every call runs with the interpreter lock released and one module lock
// held (the library keeps process-wide state and is used from one thread at
// a time). What the library reports during a call is captured and handed
// back as Message records: a failing call raises confkit.Error carrying
// them; the records of the last call are also kept for confkit.messages().
// Keys arrive as bytes-like objects: their bytes are turned into the key's
// hexadecimal digits directly in the library's locked key memory, and the
// Python object is not kept.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "confkit/conversion/pgmio_convert.h"
#include "confkit/conversion/pgmio_design_chain.h"
#include "confkit/conversion/pgmio_device_capabilities.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/core/pgmio_options.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_jtag_info.h"
#include "confkit/objfiles/pgmio_device_file_reader.h"
#include "confkit/objfiles/pgmio_hex_reader.h"
#include "confkit/objfiles/pgmio_raw_writers.h"
#include "confkit/platform/bootpack.h"
#include "confkit/platform/buildstamp.h"
#include "confkit/platform/keymem.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"

namespace py = pybind11;

namespace {

struct MESSAGE {
  std::string kind;  // "Error", "Warning", "Info", "OK", "YesNo"
  uint32_t number = 0;
  std::string identifier;
  std::string text;
};

std::mutex& library_lock() {
  static std::mutex lock;
  return lock;
}

std::vector<MESSAGE>& last_messages() {
  static std::vector<MESSAGE> messages;
  return messages;
}

// A failure of a call: what the call says, and the messages it captured.
struct CALL_FAILED {
  std::string text;
};

// Runs work on the library with the interpreter lock released and the
// library's lock held, capturing what the library reports (and the notes the
// work leaves in notes, as information). work returns
// false (with why set, or empty when a message says it) when the call fails;
// then confkit.Error is raised with the text and the messages.
template <class WORK>
void run_call(const char* what, WORK&& work, const std::vector<std::string>* notes = nullptr) {
  std::string why;
  bool ok = false;
  std::vector<MESSAGE> messages;
  {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> held(library_lock());
    const int internal_before = MSG_INTERNAL_ERROR::count();
    MSG_CAPTURE capture;
    capture.yn_answer = MSG_PROMPT::MSG_NO;
    ok = work(why);
    for (const MSG_DELIVERED& m : capture.messages) {
      messages.push_back({msg_kind_type_name(m.kind), m.number, m.identifier, m.text});
    }
    for (const std::string& condition : capture.internal_errors) {
      messages.push_back({"Error", 0, "INTERNAL_ERROR", "internal error: " + condition});
    }
    if (MSG_INTERNAL_ERROR::count() != internal_before) ok = false;
  }
  if (notes != nullptr) {
    for (const std::string& note : *notes) messages.push_back({"Info", 0, "", note});
  }
  last_messages() = messages;
  if (ok) return;
  if (why.empty()) {
    // The last error the library reported says why.
    for (auto it = messages.rbegin(); it != messages.rend() && why.empty(); ++it) {
      if (it->kind == "Error" || it->kind == "OK") why = it->text;
    }
  }
  std::string text = std::string(what) + " failed";
  if (!why.empty()) text += ": " + why;
  py::object error = py::module_::import("confkit").attr("Error");
  py::list records;
  for (const MESSAGE& m : messages) records.append(py::cast(m));
  PyErr_SetObject(error.ptr(), error(text, records).ptr());
  throw py::error_already_set();
}

// ---------------------------------------------------------------------------
// Devices

struct DEVICE_INFO {
  std::string name;
  std::string ordering_code;  // the name looked up, upper case (empty for an IDCODE lookup)
  std::optional<uint32_t> idcode;  // the IDCODE looked up
  std::string die_name;
  int die = 0, family = 0, user_family = 0, package = 0;
  uint32_t pins = 0, ir_length = 0;
  std::vector<std::pair<uint32_t, uint32_t>> idcodes;  // (IDCODE, mask)
  std::vector<uint32_t> aes_key_bits;
  std::string capabilities;  // the lines from "family:" to "JTAG:"

  std::string text() const {
    char line[256];
    std::string out;
    if (idcode) {
      std::snprintf(line, sizeof line, "%-14s 0x%08" PRIX32 "\n", "IDCODE:", *idcode);
    } else {
      std::snprintf(line, sizeof line, "%-14s %s\n", "ordering code:", ordering_code.c_str());
    }
    out += line;
    out += "device:        " + name + "\n";
    out += "die name:      " + die_name + "\n";
    std::snprintf(line, sizeof line,
                  "die %d, family %d, user family %d, package %d, %" PRIu32 " pins, IR length %" PRIu32 "\n", die,
                  family, user_family, package, pins, ir_length);
    out += line;
    std::string codes;
    for (const auto& [code, mask] : idcodes) {
      std::snprintf(line, sizeof line, "%s0x%08" PRIX32 "/0x%08" PRIX32, codes.empty() ? "" : " ", code, mask);
      codes += line;
    }
    out += "IDCODEs:       " + (codes.empty() ? std::string("-") : codes) + "\n";
    // The capability lines as confconv lookup shows them, without the last
    // line break.
    out += capabilities.substr(0, capabilities.empty() ? 0 : capabilities.size() - 1);
    return out;
  }
};

DEVICE_INFO device_info(PGM_DEVICE& device) {
  DEVICE_INFO info;
  info.name = gen_escape_text(device.get_name());
  std::string die_name;
  PGM_JTAG_INFO::pgm_get_jtag_device(device.get_name(), die_name);
  info.die_name = gen_escape_text(die_name);
  info.die = device.get_die_type();
  info.family = device.get_family_type();
  info.user_family = device.get_user_family_type();
  info.package = device.get_pkg_type();
  info.pins = device.get_n_pins();
  info.ir_length = device.ir_length();
  for (uint32_t i = 0; i < device.jtag_info()->n_idcodes(); ++i) {
    const PGM_IDCODE pair = device.jtag_info()->idcode(i);
    info.idcodes.emplace_back(pair.idcode, pair.mask);
  }
  info.aes_key_bits = PGM_CHAIN_ELEMENT::aes_key_bits(&device);
  info.capabilities = PGMIO_DEVICE_CAPABILITIES::describe(device);
  return info;
}

DEVICE_INFO lookup(const std::string& text) {
  DEVICE_INFO info;
  run_call("lookup", [&](std::string& why) {
    PGM_DEVICE_INDEX::get_user_device_list();
    PGM_DEVICE* device = nullptr;
    const bool is_idcode = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    uint32_t code = 0;
    if (is_idcode) {
      long long value = 0;
      if (!gen_parse_integer(text, value) || value < 0 || value > 0xFFFFFFFFLL) {
        why = "'" + gen_escape_text(text) + "' is not a 32-bit IDCODE";
        return false;
      }
      code = static_cast<uint32_t>(value);
      // The first listed device one of whose IDCODEs matches, among those a
      // lookup by name finds.
      for (const auto& d : PGM_DEVICE_INDEX::get_device_list()) {
        if (d->jtag_info()->compare_idcode(code) && PGM_DEVICE_INDEX::lookup_device(d->get_name()) != nullptr) {
          device = d.get();
          break;
        }
      }
    } else {
      device = PGM_DEVICE_INDEX::lookup_device(text);
    }
    if (device == nullptr) {
      why = "no device matches '" + gen_escape_text(text) + "'";
      return false;
    }
    info = device_info(*device);
    if (is_idcode) {
      info.idcode = code;
    } else {
      info.ordering_code = gen_escape_text(gen_upper(text));
    }
    return true;
  });
  return info;
}

std::vector<std::string> device_names() {
  std::vector<std::string> names;
  run_call("devices", [&](std::string&) {
    PGM_DEVICE_INDEX::get_user_device_list();
    for (const auto& d : PGM_DEVICE_INDEX::get_device_list()) {
      if (PGM_DEVICE_INDEX::lookup_device(d->get_name()) != nullptr) names.push_back(d->get_name());
    }
    return true;
  });
  return names;
}

// ---------------------------------------------------------------------------
// Device files

struct DEVICE_FILE {
  std::string path;
  DEVICE_INFO device;
  std::unique_ptr<PGMIO_BITFIELD> bitfield;
  uint32_t checksum = 0;
  std::vector<MESSAGE> messages;
};

std::unique_ptr<DEVICE_FILE> read_device_file(const std::string& path) {
  auto file = std::make_unique<DEVICE_FILE>();
  run_call("read", [&](std::string&) {
    int32_t status = 0;
    PGM_DEVICE* device = nullptr;
    std::string device_name;
    std::unique_ptr<MIMG_BASE> image;
    if (!PGMIO_DEVICE_FILE_READER::read_file(path, status, file->bitfield, device, "", &device_name, &image) ||
        file->bitfield == nullptr || device == nullptr) {
      return false;  // the reader has reported why
    }
    file->path = path;
    file->device = device_info(*device);
    file->checksum = file->bitfield->get_checksum(device, true, false);
    return true;
  });
  file->messages = last_messages();
  return file;
}

// ---------------------------------------------------------------------------
// Keys and chains

PGMIO_PASSIVE_PROGRAMMING_MODE parse_mode(const std::string& mode) {
  if (mode == "ps") return PGMIO_PASSIVE_SERIAL;
  if (mode == "fpp") return PGMIO_FAST_PARALLEL;
  if (mode == "as") return PGMIO_ACTIVE_SERIAL;
  throw py::value_error("mode must be \"ps\", \"fpp\" or \"as\"");
}

// A mode as confconv convert's --mode takes it: "ps", "fpp", "as" or a
// number from 0 to 7; ps when none is given.
PGMIO_PASSIVE_PROGRAMMING_MODE parse_mode_or_number(const py::object& mode) {
  if (mode.is_none()) return PGMIO_PASSIVE_SERIAL;
  if (py::isinstance<py::int_>(mode)) {
    const long n = mode.cast<long>();
    if (n < 0 || n > 7) throw py::value_error("mode must be \"ps\", \"fpp\", \"as\" or a number from 0 to 7");
    return static_cast<PGMIO_PASSIVE_PROGRAMMING_MODE>(n);
  }
  return parse_mode(mode.cast<std::string>());
}

// The key's bytes as hexadecimal digits in locked key memory; nothing of
// the key is kept anywhere else, and no text mentions its value.
struct KEY_DIGITS {
  KEYMEM_SECTION digits;
  size_t n_digits = 0;
};

void take_key(const py::object& key, KEY_DIGITS& out) {
  if (key.is_none()) return;
  if (py::isinstance<py::str>(key)) {
    throw py::type_error("key must be a bytes-like object of 16 or 32 bytes (an AES-128 or AES-256 key)");
  }
  py::buffer buffer = py::reinterpret_borrow<py::buffer>(key);
  const py::buffer_info view = buffer.request();
  const size_t n = static_cast<size_t>(view.size) * static_cast<size_t>(view.itemsize);
  if ((n != 16 && n != 32) || view.ndim > 1) {
    throw py::value_error("key must hold 16 or 32 bytes (an AES-128 or AES-256 key), not " + std::to_string(n));
  }
  if (!out.digits.create()) throw py::value_error("no memory for the key");
  static const char kDigits[] = "0123456789ABCDEF";
  const auto* bytes = static_cast<const uint8_t*>(view.ptr);
  for (size_t i = 0; i < n; ++i) {
    out.digits.data()[2 * i] = static_cast<uint8_t>(kDigits[bytes[i] >> 4]);
    out.digits.data()[2 * i + 1] = static_cast<uint8_t>(kDigits[bytes[i] & 15]);
  }
  out.n_digits = 2 * n;
}

std::vector<std::string> design_paths(const py::object& design) {
  if (py::isinstance<py::str>(design)) return {design.cast<std::string>()};
  if (py::hasattr(design, "__fspath__")) return {py::str(design.attr("__fspath__")()).cast<std::string>()};
  std::vector<std::string> paths;
  for (const py::handle& item : design) {
    paths.push_back(py::hasattr(item, "__fspath__") ? py::str(item.attr("__fspath__")()).cast<std::string>()
                                                    : item.cast<std::string>());
  }
  if (paths.empty()) throw py::value_error("no design given");
  return paths;
}

py::bytes bitstream(const py::object& design, const std::string& mode_text, bool compress, const py::object& key) {
  const std::vector<std::string> paths = design_paths(design);
  const PGMIO_PASSIVE_PROGRAMMING_MODE mode = parse_mode(mode_text);
  KEY_DIGITS key_digits;
  take_key(key, key_digits);
  std::vector<uint8_t> bytes;
  run_call("bitstream", [&](std::string& why) {
    if (!pgmio_cmp_enc_allowed(mode, compress, key_digits.n_digits != 0)) return false;
    const PGMIO_AES_KEY_MODE key_mode(key_digits.n_digits);
    PGMIO_CHAIN_LOAD how;
    how.compress = compress;
    how.key = &key_digits.digits;
    how.n_key_digits = key_digits.n_digits;
    std::vector<PGMIO_CHAIN_DESIGN> chain;
    if (!pgmio_load_design_chain(paths, how, chain, why)) return false;
    key_digits.digits.release();
    return pgmio_chain_bitstream_bytes(chain, mode, bytes, why);
  });
  return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// ---------------------------------------------------------------------------
// Conversions

std::string path_text(const py::handle& item) {
  if (py::hasattr(item, "__fspath__")) return py::str(item.attr("__fspath__")()).cast<std::string>();
  return item.cast<std::string>();
}

// A path, or a list of paths; none for None.
std::vector<std::string> path_list(const py::object& given) {
  if (given.is_none()) return {};
  if (py::isinstance<py::str>(given) || py::hasattr(given, "__fspath__")) return {path_text(given)};
  std::vector<std::string> paths;
  for (const py::handle& item : given) paths.push_back(path_text(item));
  return paths;
}

// A number argument within 0 to max.
template <class T>
std::optional<T> number_arg(const py::object& given, uint64_t max, const char* name) {
  if (given.is_none()) return std::nullopt;
  if (!py::isinstance<py::int_>(given) || py::isinstance<py::bool_>(given)) {
    throw py::type_error(std::string(name) + " must be an int");
  }
  const long long n = given.cast<long long>();
  if (n < 0 || static_cast<uint64_t>(n) > max) {
    throw py::value_error(std::string(name) + " must lie from 0 to " + std::to_string(max));
  }
  return static_cast<T>(n);
}

// The designs and settings of one page: a path or a list of paths (data line
// 0), or a dict with "designs" (data line 0) or "lines" (a list of lists of
// paths, one per data line) and the page's "start", "end", "flags" and
// "name".
void take_page(uint32_t page, bool page_given, const py::object& given, PGMIO_CONVERT_REQUEST& req) {
  const auto add = [&](const py::object& paths, uint32_t line) {
    for (const std::string& path : path_list(paths)) req.designs.push_back({page, line, page_given, path});
  };
  if (!py::isinstance<py::dict>(given)) {
    add(given, 0);
    return;
  }
  const py::dict settings = given.cast<py::dict>();
  for (const auto& [key, value] : settings) {
    const std::string name = py::str(key).cast<std::string>();
    const py::object v = py::reinterpret_borrow<py::object>(value);
    PGMIO_CONVERT_PAGE_SETTINGS& p = req.pages[page];
    if (name == "designs") {
      add(v, 0);
    } else if (name == "lines") {
      uint32_t line = 0;
      for (const py::handle& paths : v) {
        if (line >= PGMIO_CCF::MAX_WIDTH) throw py::value_error("a page has at most 8 data lines");
        add(py::reinterpret_borrow<py::object>(paths), line++);
      }
    } else if (name == "start") {
      p.start = number_arg<uint32_t>(v, 0xFFFFFFFF, "start");
    } else if (name == "end") {
      p.end = number_arg<uint32_t>(v, 0xFFFFFFFF, "end");
    } else if (name == "flags") {
      p.flags = number_arg<uint8_t>(v, 0xFF, "flags");
    } else if (name == "name") {
      const std::string text = v.cast<std::string>();
      if (text.empty() || text.size() > 255 ||
          std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
        throw py::value_error("not a page name: " + gen_escape_text(text));
      }
      p.name = text;
    } else {
      throw py::value_error("a page takes designs, lines, start, end, flags and name, not " + gen_escape_text(name));
    }
  }
  if (req.pages[page].end && !req.pages[page].start) {
    throw py::value_error("end needs start for page " + std::to_string(page));
  }
  if (req.pages[page].end && *req.pages[page].end < *req.pages[page].start) {
    throw py::value_error("end lies before start for page " + std::to_string(page));
  }
}

// The HEX files of an area: a path, or a list of paths or (path, absolute)
// pairs.
void take_hex_files(PGMIO_CONVERT_HEX::AREA area, const py::object& given, PGMIO_CONVERT_REQUEST& req) {
  if (given.is_none()) return;
  if (py::isinstance<py::str>(given) || py::hasattr(given, "__fspath__")) {
    req.hex_files.push_back({area, path_text(given), false});
    return;
  }
  for (const py::handle& item : given) {
    if (py::isinstance<py::tuple>(item)) {
      const py::tuple pair = item.cast<py::tuple>();
      if (pair.size() != 2) throw py::value_error("a HEX file is a path or a (path, absolute) pair");
      req.hex_files.push_back({area, path_text(pair[0]), pair[1].cast<bool>()});
    } else {
      req.hex_files.push_back({area, path_text(item), false});
    }
  }
}

// A file option's value as the conversion takes it: a flag as 0 or 1, a
// number in decimal, a text as it is.
std::string option_value(const py::handle& value) {
  if (py::isinstance<py::bool_>(value)) return value.cast<bool>() ? "1" : "0";
  if (py::isinstance<py::int_>(value)) return std::to_string(value.cast<long long>());
  if (py::isinstance<py::float_>(value)) return py::str(value).cast<std::string>();
  return value.cast<std::string>();
}

// The lines of the conversion: the files written are handed back; the
// summary and notes join the call's messages as information, and what
// failed says why the call failed.
struct PYTHON_CONVERT_SINK : PGMIO_CONVERT_SINK {
  std::vector<std::string> files;
  std::vector<std::string> notes;
  void info(const std::string& line) override {
    (line.find(" ; ") != std::string::npos ? files : notes).push_back(line);
  }
};

// Converts designs into the programming file the output's extension selects,
// as "confconv convert" does with the same options: Programmer Object Files
// of configuration devices, JTAG Indirect Configuration files, the flash HEX
// output, raw outputs and flash images. Returns the lines of the files
// written ("<kind> ; <path>").
std::vector<std::string> convert(const py::object& design, const py::object& output_given, const py::kwargs& kw) {
  static const char* const kNames[] = {
      "mode", "compress", "key", "key_file", "aes", "key_program_file", "hex_start", "hex_count_down", "fill", "type", "device",
      "pages", "bottom_boot", "main_block", "top_boot", "flash_loader", "options", "map", "map_svg",
      "remote_update", "local_update", "diff", "setup", "save_setup", "check"};
  for (const auto& [key, value] : kw) {
    const std::string name = py::str(key).cast<std::string>();
    if (std::none_of(std::begin(kNames), std::end(kNames), [&](const char* n) { return name == n; })) {
      throw py::type_error("convert() got an unexpected keyword argument '" + name + "'");
    }
  }
  const auto arg = [&](const char* name) { return kw.contains(name) ? py::object(kw[name]) : py::object(py::none()); };
  const auto flag = [&](const char* name) { return kw.contains(name) && py::bool_(kw[name]).cast<bool>(); };
  const auto text = [&](const char* name) {
    const py::object v = arg(name);
    return v.is_none() ? std::string() : path_text(v);
  };

  PGMIO_CONVERT_REQUEST req;
  req.output = output_given.is_none() ? std::string() : path_text(output_given);
  const std::string remote = text("remote_update"), local = text("local_update");
  if (!remote.empty() && !local.empty()) throw py::value_error("give remote_update or local_update, not both");
  if (!remote.empty() || !local.empty()) {
    req.update = !remote.empty() ? PGMIO_CONVERT_REQUEST::REMOTE : PGMIO_CONVERT_REQUEST::LOCAL;
    req.old_file = !remote.empty() ? remote : local;
  }
  // Designs without a page go into the default page (1 with an update,
  // whose page 0 is the old file).
  take_page(req.default_page(), false, design.is_none() ? py::object(py::list()) : design, req);
  if (const py::object pages = arg("pages"); !pages.is_none()) {
    for (const auto& [key, value] : pages.cast<py::dict>()) {
      const uint32_t page = *number_arg<uint32_t>(py::reinterpret_borrow<py::object>(key), PGMIO_CCF::MAX_PAGES - 1,
                                                  "a page number");
      take_page(page, true, py::reinterpret_borrow<py::object>(value), req);
    }
  }
  if (const py::object mode = arg("mode"); !mode.is_none()) req.mode = parse_mode_or_number(mode);
  req.compress = flag("compress");
  req.key_file = text("key_file");
  req.key_program_file = text("key_program_file");
  if (const py::object aes = arg("aes"); !aes.is_none()) {
    const long bits = aes.cast<long>();
    if (bits != 128 && bits != 256) throw py::value_error("aes must be 128 or 256");
    req.aes_bits = static_cast<uint32_t>(bits);
  }
  req.hex_start = number_arg<uint32_t>(arg("hex_start"), 0xFFFFFFFF, "hex_start");
  req.hex_count_down = flag("hex_count_down");
  req.fill = number_arg<uint8_t>(arg("fill"), 0xFF, "fill");
  req.type = text("type");
  req.device = text("device");
  take_hex_files(PGMIO_CONVERT_HEX::BOTTOM_BOOT, arg("bottom_boot"), req);
  take_hex_files(PGMIO_CONVERT_HEX::MAIN_BLOCK, arg("main_block"), req);
  take_hex_files(PGMIO_CONVERT_HEX::TOP_BOOT, arg("top_boot"), req);
  req.flash_loader = text("flash_loader");
  if (const py::object options = arg("options"); !options.is_none()) {
    for (const auto& [key, value] : options.cast<py::dict>()) {
      const std::string name = py::str(key).cast<std::string>();
      const std::string v = option_value(value);
      if (std::string problem; !pgmio_check_convert_option(name, v, problem)) throw py::value_error(problem);
      req.file_options.emplace_back(name, v);
    }
  }
  req.map = flag("map");
  req.map_svg = text("map_svg");
  req.diff = text("diff");
  req.setup = text("setup");
  req.save_setup = text("save_setup");
  req.check_only = flag("check");
  if (req.setup.empty() && req.output.empty()) throw py::value_error("no output given");
  if (!pgmio_convert_output_type_known(req)) {
    throw py::value_error("'" + gen_escape_text(req.output) + "' names no programming file type convert writes (" +
                          pgmio_convert_output_extensions() + ")");
  }
  if (req.setup.empty() && req.designs.empty() && req.update == PGMIO_CONVERT_REQUEST::NO_UPDATE) {
    throw py::value_error("no design given (or a setup file)");
  }
  if (req.aes_bits && !req.has_key() && arg("key").is_none()) throw py::value_error("aes gives the size of the key");
  if (!req.diff.empty() && req.update == PGMIO_CONVERT_REQUEST::NO_UPDATE && req.setup.empty()) {
    throw py::value_error("diff names the difference file of remote_update or local_update");
  }
  if (!req.key_file.empty() && !arg("key").is_none()) throw py::value_error("give key or key_file, not both");
  if (!req.key_program_file.empty() && req.key_file.empty() && arg("key").is_none()) {
    throw py::value_error("key_program_file writes the program of the key given with key or key_file");
  }

  KEY_DIGITS key_digits;
  take_key(arg("key"), key_digits);
  req.key = &key_digits.digits;
  req.n_key_digits = key_digits.n_digits;
  PYTHON_CONVERT_SINK sink;
  int status = 0;
  run_call("convert", [&](std::string& why) {
    // No output replaces one of the conversion's inputs.
    status = pgmio_convert(req, sink);
    key_digits.digits.release();
    if (!sink.errors.empty()) why = sink.errors.back();
    // A request the conversion does not take is a ValueError, raised below.
    return status == 0 || status == 2;
  }, &sink.notes);
  if (status == 2) throw py::value_error(sink.errors.empty() ? "the conversion does not take this request" : sink.errors.back());
  return sink.files;
}

// ---------------------------------------------------------------------------
// Intel HEX

void write_hex(const py::buffer& data, const std::string& path, uint32_t start, bool count_down) {
  const py::buffer_info view = data.request();
  const uint64_t n = static_cast<uint64_t>(view.size) * static_cast<uint64_t>(view.itemsize);
  if (n > 0xFFFFFFFFull / 8) throw py::value_error("data of more than 512 MiB do not fit one Intel HEX file");
  if (n > 0 && (count_down ? n > uint64_t{start} + 1 : start + n > 0x100000000ull)) {
    throw py::value_error("the data do not fit in the 32-bit address space from that start address");
  }
  run_call("write_hex", [&](std::string&) {
    PGMIO_FILE_OPTIONS options;
    options.set_hex_start_address(start);
    options.set_hex_address_count_up(!count_down);
    return write_hexout_file(FIO_PATH(path), static_cast<const uint8_t*>(view.ptr), static_cast<uint32_t>(n * 8),
                             options, false, true, true);
  });
}

py::list read_hex(const std::string& path) {
  PGMIO_HEX_READER reader;
  run_call("read_hex", [&](std::string&) { return reader.read(FIO_PATH(path), false); });
  py::list runs;
  for (const PGMIO_HEX_SEGMENT& s : reader.get_segments()) {
    runs.append(py::make_tuple(uint64_t{s.base} + s.start,
                               py::bytes(reinterpret_cast<const char*>(s.data.data()), s.data.size())));
  }
  return runs;
}

}  // namespace

PYBIND11_MODULE(_confkit, m) {
  m.doc() = "confkit: programming files of programmable logic devices";
  m.attr("__version__") = ver_get_korvex_short_version();

  py::class_<MESSAGE>(m, "Message", "One message a call reported")
      .def_readonly("kind", &MESSAGE::kind, "\"Error\", \"Warning\", \"Info\", \"OK\" or \"YesNo\"")
      .def_readonly("number", &MESSAGE::number)
      .def_readonly("identifier", &MESSAGE::identifier)
      .def_readonly("text", &MESSAGE::text)
      .def("__repr__", [](const MESSAGE& msg) {
        return "Message(kind=" + py::repr(py::str(msg.kind)).cast<std::string>() +
               ", number=" + std::to_string(msg.number) + ", text=" + py::repr(py::str(msg.text)).cast<std::string>() +
               ")";
      });

  py::class_<DEVICE_INFO>(m, "Device", "A device of the catalogue")
      .def_readonly("name", &DEVICE_INFO::name)
      .def_readonly("ordering_code", &DEVICE_INFO::ordering_code)
      .def_readonly("idcode", &DEVICE_INFO::idcode)
      .def_readonly("die_name", &DEVICE_INFO::die_name)
      .def_readonly("die", &DEVICE_INFO::die)
      .def_readonly("family", &DEVICE_INFO::family)
      .def_readonly("user_family", &DEVICE_INFO::user_family)
      .def_readonly("package", &DEVICE_INFO::package)
      .def_readonly("pins", &DEVICE_INFO::pins)
      .def_readonly("ir_length", &DEVICE_INFO::ir_length)
      .def_readonly("idcodes", &DEVICE_INFO::idcodes)
      .def_readonly("aes_key_bits", &DEVICE_INFO::aes_key_bits)
      .def("__str__", &DEVICE_INFO::text)
      .def("__repr__", [](const DEVICE_INFO& d) { return "<confkit.Device " + d.name + ">"; });

  py::class_<DEVICE_FILE>(m, "DeviceFile", py::buffer_protocol(),
                          "A device file read whole: its device and programming data")
      .def_readonly("path", &DEVICE_FILE::path)
      .def_readonly("device", &DEVICE_FILE::device)
      .def_property_readonly("user_code", [](const DEVICE_FILE& f) { return f.bitfield->get_jtag_user_code(); })
      .def_readonly("checksum", &DEVICE_FILE::checksum)
      .def_property_readonly("bit_count", [](const DEVICE_FILE& f) { return f.bitfield->get_bit_size(); })
      // The programming data as a read-only view of the bytes this object
      // holds: no copy, and the view keeps the object alive.
      .def_buffer([](DEVICE_FILE& f) {
        PGMIO_BITFIELD& b = *f.bitfield;
        return py::buffer_info(b.get_base_address(), 1, py::format_descriptor<uint8_t>::format(), 1,
                               {static_cast<ssize_t>(b.get_byte_size())}, {1}, true);
      })
      .def_property_readonly("data", [](py::object self) { return py::memoryview(self); })
      .def_readonly("messages", &DEVICE_FILE::messages)
      .def("__repr__", [](const DEVICE_FILE& f) {
        return "<confkit.DeviceFile " + py::repr(py::str(f.path)).cast<std::string>() + " for " + f.device.name + ">";
      });

  m.def("lookup", &lookup, py::arg("name"),
        "The device of an ordering code or device name (any letter case), or of an IDCODE (\"0x...\")");
  m.def("devices", &device_names, "The names of the devices of the catalogue");
  m.def("read", &read_device_file, py::arg("path"),
        "Reads a device file (SRAM Object File, Programmer Object File, partial SRAM Object File, JTAG Indirect "
        "Configuration file)");
  m.def("bitstream", &bitstream, py::arg("design"), py::arg("mode") = "ps", py::arg("compress") = false,
        py::arg("key") = py::none(),
        "The configuration bitstream of a design, or of a chain of designs (a list, first device first)");
  m.def("convert", &convert, py::arg("design"), py::arg("output") = py::none(),
        "Converts designs (a chain: a list, first device first) into the programming file the output's "
        "extension selects, as confconv convert does with the same options as keyword arguments: .pof, .jic, "
        ".hexout, .rbf, .ttf, .hex, .rpd, .bin; returns the lines of the files written");
  m.def("write_hex", &write_hex, py::arg("data"), py::arg("path"), py::arg("start") = 0,
        py::arg("count_down") = false, "Writes bytes as an Intel HEX file");
  m.def("read_hex", &read_hex, py::arg("path"), "The data runs of an Intel HEX file: a list of (address, bytes)");
  m.def("messages", [] { return last_messages(); }, "The messages of the last call");
}
