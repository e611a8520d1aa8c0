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

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
// library's lock held, capturing what the library reports. work returns
// false (with why set, or empty when a message says it) when the call fails;
// then confkit.Error is raised with the text and the messages.
template <class WORK>
void run_call(const char* what, WORK&& work) {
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
// Raw outputs

// The family of the serial configuration devices, whose memory image is the
// only content of a raw programming data file.
constexpr uint32_t kSerialConfigDeviceFamily = 7;

// Converts designs into the raw output the output's extension selects, as
// "confconv convert IN... -o OUTPUT" does: a Raw Binary File, Tabular Text
// File or Intel HEX output of the chain's bitstream, or the raw programming
// data of one serial configuration device's Programmer Object File. The
// file replaces its target whole or not at all. Returns the report lines.
std::vector<std::string> convert(const py::object& design, const std::string& output,
                                 const py::object& mode_given, bool compress, const py::object& key,
                                 std::optional<uint32_t> hex_start, bool hex_count_down) {
  const std::vector<std::string> paths = design_paths(design);
  const FIO_PATH target(output);
  const std::string ext = target.get_dot_extension_lower();
  const auto is = [&](FIO_EXTENSION_TYPE type) {
    return !ext.empty() && ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(type);
  };
  PGMIO_FILE_OPTIONS options;
  options.set_create_rbf_file(is(FIO_EXT_RBF));
  options.set_create_ttf_file(is(FIO_EXT_TTF));
  options.set_create_hex_file(is(FIO_EXT_HEX));
  const bool raw_bitstream = options.create_rbf_file() || options.create_ttf_file() || options.create_hex_file();
  if (!raw_bitstream && !is(FIO_EXT_RPD)) {
    throw py::value_error("the output's extension names no raw output (rbf, ttf, hex, rpd)");
  }
  if (!raw_bitstream && (compress || !key.is_none())) {
    throw py::value_error("compress and key apply to bitstream outputs only");
  }
  if (!options.create_hex_file() && (hex_start || hex_count_down)) {
    throw py::value_error("hex_start and hex_count_down apply to Intel HEX output only");
  }
  const PGMIO_PASSIVE_PROGRAMMING_MODE mode = parse_mode_or_number(mode_given);
  options.set_mode(mode);
  options.set_hex_start_address(hex_start.value_or(0));
  options.set_hex_address_count_up(!hex_count_down);
  KEY_DIGITS key_digits;
  take_key(key, key_digits);
  std::vector<std::string> report;
  run_call("convert", [&](std::string& why) {
    // Every file the conversion reads is remembered, so the output never
    // replaces one of them.
    FIO_INPUT_GUARD inputs;
    for (const std::string& path : paths) fio_note_input(FIO_PATH(path));
    if (!pgmio_cmp_enc_allowed(mode, compress, key_digits.n_digits != 0)) return false;
    const PGMIO_AES_KEY_MODE key_mode(key_digits.n_digits);
    PGMIO_CHAIN_LOAD how;
    how.compress = compress;
    how.bitstream_only = raw_bitstream;
    how.key = &key_digits.digits;
    how.n_key_digits = key_digits.n_digits;
    std::vector<PGMIO_CHAIN_DESIGN> chain;
    if (!pgmio_load_design_chain(paths, how, chain, why)) return false;
    key_digits.digits.release();
    if (!fio_check_output(target, why)) {
      why = "cannot write '" + gen_escape_text(output) + "': " + why;
      return false;
    }
    if (!raw_bitstream) {
      const PGM_CHAIN_ELEMENT* e = chain.front().element.get();
      if (chain.size() != 1) {
        why = "raw programming data are made from exactly one Programmer Object File";
        return false;
      }
      if (static_cast<uint32_t>(e->get_device()->get_family_type()) != kSerialConfigDeviceFamily) {
        pgmio_report(OPGMIO_INVALID_SETTING_FOR_CDSBIN_FILE());
        return false;
      }
      const PGMIO_BITFIELD& b = *e->get_bitfield();
      if (!write_raw_programming_data_file(target, b.get_base_address(), b.get_bit_size())) return false;
      report.push_back(std::string(FIO_EXTENSION_TYPE_INFO::get_type_description(FIO_EXT_RPD)) + " ; " +
                       target.get_full_path());
      return true;
    }
    // Raw programming data are a configuration device's own image, which no
    // mode configures; a bitstream is made in a mode every device takes.
    if (mode >= 1 && mode <= 3) {
      pgmio_report(OPGMIO_INVALID_MODE_FOR_FILE(target.get_extension()));
      return false;
    }
    for (const PGMIO_CHAIN_DESIGN& f : chain) {
      if (!pgmio_device_supports_mode(f.element->get_device(), mode)) {
        pgmio_report(OPGMIO_DEVICE_DOES_NOT_SUPPORT_MODE(f.element->get_device()->get_name()));
        return false;
      }
    }
    std::string summary;
    return pgmio_write_chain_raw_output(chain, mode, options, target, &report, summary, why);
  });
  return report;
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
  m.def("convert", &convert, py::arg("design"), py::arg("output"), py::kw_only(), py::arg("mode") = py::none(),
        py::arg("compress") = false, py::arg("key") = py::none(), py::arg("hex_start") = py::none(),
        py::arg("hex_count_down") = false,
        "Converts designs (a chain: a list, first device first) into the raw output the output's extension "
        "selects (.rbf, .ttf, .hex, or .rpd of a serial configuration device's Programmer Object File); "
        "returns the report lines");
  m.def("write_hex", &write_hex, py::arg("data"), py::arg("path"), py::arg("start") = 0,
        py::arg("count_down") = false, "Writes bytes as an Intel HEX file");
  m.def("read_hex", &read_hex, py::arg("path"), "The data runs of an Intel HEX file: a list of (address, bytes)");
  m.def("messages", [] { return last_messages(); }, "The messages of the last call");
}
