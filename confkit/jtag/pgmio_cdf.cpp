// Chain files (see pgmio_cdf.h).
#include "confkit/jtag/pgmio_cdf.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "confkit/core/pgmio_file_errors.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/platform/buildstamp.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/scanlink.h"
#include "confkit/platform/tunables.h"
#include "confkit/platform/utilkit.h"

namespace {

void internal_error(const char* condition, int line) {
  MSG_INTERNAL_ERROR::report(condition, "PGMIO", __FILE__, line);
}

std::string ext_of(int type) { return FIO_EXTENSION_TYPE_INFO::get_extension_string(type); }

std::string mfr_code_lower() {
  char text[8];
  std::snprintf(text, sizeof text, "%02x", PGMIO_CDF_JEDEC_MFR_CODE);
  return text;
}

std::string mfr_code_upper() {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", PGMIO_CDF_JEDEC_MFR_CODE);
  return text;
}

bool parse_decimal(const std::string& word, uint32_t& value) {
  if (word.empty()) return false;
  uint64_t v = 0;
  for (const char c : word) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
    if (v > 0xFFFFFFFFu) return false;
  }
  value = static_cast<uint32_t>(v);
  return true;
}

bool parse_hex(std::string word, uint32_t& value) {
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) word = word.substr(2);
  if (word.empty() || word.size() > 8) return false;
  uint32_t v = 0;
  for (const char c : word) {
    uint32_t d;
    if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
    else return false;
    v = (v << 4) | d;
  }
  value = v;
  return true;
}

bool contains_device_word(const std::string& word) { return word.find("device_") != std::string::npos; }

// A programming file named in a chain file: a relative name is taken from
// the chain file's own directory.
std::string resolve_against(const FIO_PATH& chain_file, const std::string& name) {
  if (name.empty() || name[0] == '/') return FIO_PATH(name).get_full_path();
  const std::string dir = FIO_PATH(chain_file.get_full_path()).get_directory();
  return FIO_PATH::join(dir, name).get_full_path();
}

bool replace_with_text(const FIO_PATH& path, const std::string& text) {
  std::string reason;
  const bool ok = fio_replace_file(path, text.data(), text.size(), reason);
  if (!ok) pgmio_report_write_error(path, reason);
  return ok;
}

// A path that a quoted chain-file word cannot carry: the reader ends a quote
// at '"' and starts a comment at "/*".
bool quotable(const std::string& text) {
  return text.find('"') == std::string::npos && text.find("/*") == std::string::npos;
}

// The programming files one chain read has loaded, by full path, and the
// devices it built elements for without a file: a file or device a chain
// names again is not loaded again, its element shares the design.
using LOADED_FILES = std::map<std::string, const PGM_CHAIN_ELEMENT*>;

// Loads a chain element from a programming file (or, without one, from the
// device index by part name). The element is the caller's on success; the
// caller keeps it alive as long as loaded is used.
std::unique_ptr<PGM_CHAIN_ELEMENT> make_element(const std::string& file, const std::string& part_name,
                                                uint32_t operation_mask, LOADED_FILES& loaded) {
  auto element = std::make_unique<PGM_CHAIN_ELEMENT>(nullptr);
  element->set_operation_mask(operation_mask);
  if (!file.empty()) {
    const auto earlier = loaded.find(file);
    if (earlier != loaded.end() && element->share_design(*earlier->second)) return element;
    if (!PGM_CHAIN_ELEMENT::create_chain_element(element.get(), true, file.c_str(), true,
                                                 PGMIO_PASSIVE_SERIAL)) {
      return nullptr;
    }
    element->set_operation_mask(operation_mask);
    if (earlier == loaded.end()) loaded.emplace(file, element.get());
    return element;
  }
  PGM_DEVICE* device = PGM_DEVICE_INDEX::lookup_device(part_name);
  if (device == nullptr) {
    pgmio_report(EPGMIO_UNSUPPORTED_DEVICE(part_name));
    return nullptr;
  }
  // Keyed apart from the files, whose keys are full paths.
  const std::string key = "device " + device->get_name();
  const auto earlier = loaded.find(key);
  if (earlier != loaded.end() && element->share_design(*earlier->second)) return element;
  element->set_device(device);
  if (!element->create_pcf_tree(false)) return nullptr;
  if (earlier == loaded.end()) loaded.emplace(key, element.get());
  return element;
}

}  // namespace

// ---------------------------------------------------------------- tokenizer

PGMIO_CDF_IFILE::PGMIO_CDF_IFILE(const FIO_PATH& path, DIALECT dialect) : m_dialect(dialect) {
  m_fd = fio_open_input_file(path, m_open_error, nullptr);
  if (m_fd >= 0) m_buffer.resize(BUFFER_SIZE);
}

PGMIO_CDF_IFILE::~PGMIO_CDF_IFILE() {
  if (m_fd >= 0) ::close(m_fd);
}

bool PGMIO_CDF_IFILE::is_word_char(int c) const {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
      c == '_') {
    return true;
  }
  if (m_dialect == JCF || m_dialect == DCF) return c == '.' || c == '\\' || c == '/' || c == ':';
  return false;
}

int PGMIO_CDF_IFILE::raw_char() {
  if (m_fd < 0 || m_eof || m_failed) return -1;
  if (m_pos == m_length) {
    ssize_t n;
    do {
      n = ::read(m_fd, m_buffer.data(), m_buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      m_failed = true;
      return -1;
    }
    if (n == 0) {
      m_eof = true;
      return -1;
    }
    m_total_bytes += static_cast<uint64_t>(n);
    if (m_total_bytes > MAX_FILE_BYTES) {
      m_failed = true;
      return -1;
    }
    m_pos = 0;
    m_length = static_cast<size_t>(n);
  }
  const int c = m_buffer[m_pos++];
  if (c == '\n') ++m_line_count;
  return c;
}

int PGMIO_CDF_IFILE::get_char() {
  if (m_has_pushed) {
    m_has_pushed = false;
    return m_pushed;
  }
  return raw_char();
}

int PGMIO_CDF_IFILE::next_char() {
  while (true) {
    // The end of the file also ends a comment left open.
    const int c = get_char();
    if (c < 0) return -1;
    if (!m_in_comment) {
      if (c != '/') return c;
      const int d = get_char();
      if (d == '*') {
        m_in_comment = true;
        return ' ';
      }
      if (d >= 0) push_back(d);
      return '/';
    }
    if (c == '*') {
      const int d = get_char();
      if (d == '/') {
        m_in_comment = false;
      } else if (d >= 0) {
        push_back(d);
      }
    }
  }
}

std::string PGMIO_CDF_IFILE::read_word() {
  std::string word;
  if (m_failed) return word;
  int c;
  do {
    c = next_char();
    if (c < 0) {
      // No word before the end of the file: it is missing after the last line.
      m_word_line = m_line_count + 1;
      return word;
    }
  } while (c != '"' && !is_word_char(c));
  // The character just read is the word's first; a line feed is never one.
  m_word_line = m_line_count + 1;
  if (c == '"') {
    while (true) {
      c = next_char();
      // The end of the file ends a quoted word as it ends any other word.
      if (c < 0) return m_failed ? std::string() : word;
      if (c == '"') return word;
      if (word.size() >= MAX_WORD_BYTES) {
        m_failed = true;
        return std::string();
      }
      word += static_cast<char>(c);
    }
  }
  while (true) {
    if (word.size() >= MAX_WORD_BYTES) {
      m_failed = true;
      return std::string();
    }
    word += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    c = next_char();
    if (c < 0 || !is_word_char(c)) return word;
  }
}

bool PGMIO_CDF_IFILE::read_number(uint32_t& value) {
  const std::string word = read_word();
  return !m_failed && parse_decimal(word, value);
}

// ---------------------------------------------------------------- helpers

void pgmio_free_chain(std::vector<PGM_CHAIN_ELEMENT*>& chain) {
  for (PGM_CHAIN_ELEMENT* e : chain) delete e;
  chain.clear();
}

const char* pgmio_chain_type_word(int chain_type) {
  switch (chain_type) {
    case PGM_PROGRAMMING_MODE_DOWNLOAD: return "Download";
    case PGM_PROGRAMMING_MODE_IN_SOCKET: return "In-Socket";
    case PGM_PROGRAMMING_MODE_JTAG: return "JTAG";
    case PGM_PROGRAMMING_MODE_ASC: return "asc";
    default: return nullptr;
  }
}

// ---------------------------------------------------------------- reading

bool PGMIO_CDF::read(const FIO_PATH& path, PGM_PROGRAMMING_MODE& chain_type,
                     std::vector<PGM_CHAIN_ELEMENT*>& chain, const PGM_UPDATE_DEVICE_CALLBACK& callback) {
  if (!chain.empty()) {
    internal_error("chain.size() == 0", __LINE__);
    return false;
  }
  const std::string ext = path.get_dot_extension_lower();
  if (ext == ext_of(FIO_EXT_JCF)) return read_jcf_file(path, chain_type, chain, callback);
  if (ext == ext_of(FIO_EXT_CDF)) return read_cdf_file(path, chain_type, chain);
  if (ext == ext_of(FIO_EXT_DCF)) return read_dcf_file(path, chain_type, chain);
  pgmio_report(EPGMIO_UNSUPPORTED_CONFIG_FILE(path.get_full_path()));
  return false;
}

namespace {

// The values of one CDF device line.
struct CDF_DEVICE_LINE {
  std::string action, mfr, part, path, file, ips, pfl;
  bool has_mfrspec = false;
  uint32_t opmask = 0;
  uint32_t n_children = 0;
  uint32_t child_masks[PGM_CHAIN_ELEMENT::N_CHILDREN] = {};
  uint32_t action_line = 0;  // the line of the action code
  uint32_t part_line = 0;    // the line of the part name: the device line
};

// Header and defaults; false on a syntax error. word receives the first word
// after the defaults.
// default_mfr_line receives the line of the default manufacturer's value.
bool read_header(PGMIO_CDF_IFILE& in, std::string& default_mfr, uint32_t& default_mfr_line, std::string& word) {
  if (in.read_word() != "jedecchain") return false;
  if (in.read_word() != "filerevision") return false;
  if (in.read_word() != "jesd32a") return false;
  while (true) {
    word = in.read_word();
    if (word == "defaultpath") {
      in.read_word();
    } else if (word == "defaultmfr") {
      default_mfr = in.read_word();
      default_mfr_line = in.word_line();
    } else {
      return !in.failed();
    }
  }
}

bool check_manufacturer(const std::string& mfr_code, const std::string& default_mfr) {
  const std::string& mfr = mfr_code.empty() ? default_mfr : mfr_code;
  return !mfr.empty() && gen_lower(mfr) == mfr_code_lower();
}

// The operation mask of an action code; false for an unknown code.
bool action_mask(const std::string& action, uint32_t& mask, bool& needs_file) {
  needs_file = true;
  if (action == "cfg") mask = PGM_CHAIN_ELEMENT::OP_CONFIGURE;
  else if (action == "vfy") mask = PGM_CHAIN_ELEMENT::OP_VERIFY;
  else if (action == "rd") mask = PGM_CHAIN_ELEMENT::OP_READ_BACK;
  else if (action == "uid" || action == "mid" || action == "ign" || action == "ext") {
    mask = 0;
    needs_file = false;
  } else {
    return false;
  }
  return true;
}

// The words of one device entry (see read_cdf_device_line); error_line is
// set only where the failing word is not the last one read.
bool read_cdf_device_words(PGMIO_CDF_IFILE& in, const std::string& default_mfr, uint32_t default_mfr_line,
                           CDF_DEVICE_LINE& line, std::string& word, uint32_t& error_line) {
  if (in.read_word() != "actioncode") return false;
  line.action = in.read_word();
  line.action_line = in.word_line();
  // Unknown codes are refused here, where the line count is still that of
  // the code, also when a MfrSpec gives the operation mask.
  uint32_t mask = 0;
  bool needs_file = false;
  if (!action_mask(line.action, mask, needs_file)) return false;
  if (in.read_word() != "device") return false;
  word = in.read_word();
  std::string mfr_code;
  uint32_t mfr_line = 0;
  if (word == "mfrcode") {
    mfr_code = in.read_word();
    mfr_line = in.word_line();
    word = in.read_word();
  }
  if (!check_manufacturer(mfr_code, default_mfr)) {
    // The code that is wrong, or the word where one is missing.
    if (!mfr_code.empty()) error_line = mfr_line;
    else if (!default_mfr.empty()) error_line = default_mfr_line;
    return false;
  }
  if (word != "partname") return false;
  line.part = in.read_word();
  line.part_line = in.word_line();
  if (line.part.empty()) return false;
  word = in.read_word();
  if (word == "path") {
    line.path = in.read_word();
    word = in.read_word();
  }
  if (word == "file") {
    line.file = in.read_word();
    word = in.read_word();
  }
  if (word == "mfrspec") {
    line.has_mfrspec = true;
    if (in.read_word() != "opmask") return false;
    if (!in.read_number(line.opmask)) return false;
    word = in.read_word();
    if (word == "child_opmask") {
      if (!in.read_number(line.n_children) || line.n_children > PGM_CHAIN_ELEMENT::N_CHILDREN) return false;
      for (uint32_t i = 0; i < line.n_children; ++i) {
        if (!in.read_number(line.child_masks[i])) return false;
      }
      word = in.read_word();
    }
    if (word == "fullpath") {
      line.path.clear();
      line.file = in.read_word();
      word = in.read_word();
    }
    if (word == "ipspath") {
      line.ips = in.read_word();
      word = in.read_word();
    }
    if (word == "pflpath") {
      line.pfl = in.read_word();
      word = in.read_word();
    }
  }
  return !in.failed();
}

// One device entry after its "p"; word receives the word after the entry.
// On a syntax error error_line is the line of the word that causes it (for a
// manufacturer code taken from the defaults, the default's line).
bool read_cdf_device_line(PGMIO_CDF_IFILE& in, const std::string& default_mfr, uint32_t default_mfr_line,
                          CDF_DEVICE_LINE& line, std::string& word, uint32_t& error_line) {
  const bool read = read_cdf_device_words(in, default_mfr, default_mfr_line, line, word, error_line);
  if (!read && error_line == 0) error_line = in.failed() ? in.line_count() + 1 : in.word_line();
  return read;
}

bool chain_type_of(const std::string& word, PGM_PROGRAMMING_MODE& type) {
  if (word == "download") type = PGM_PROGRAMMING_MODE_DOWNLOAD;
  else if (word == "in-socket") type = PGM_PROGRAMMING_MODE_IN_SOCKET;
  else if (word == "jtag") type = PGM_PROGRAMMING_MODE_JTAG;
  else if (word == "asc") type = PGM_PROGRAMMING_MODE_ASC;
  else return false;
  return true;
}

}  // namespace

bool PGMIO_CDF::read_cdf_file(const FIO_PATH& path, PGM_PROGRAMMING_MODE& chain_type,
                              std::vector<PGM_CHAIN_ELEMENT*>& chain) {
  chain_type = PGM_PROGRAMMING_MODE_JTAG;
  PGM_DEVICE_INDEX::get_user_device_list();
  const std::string full = path.get_full_path();
  PGMIO_CDF_IFILE in(path, PGMIO_CDF_IFILE::CDF);
  if (!in.is_open()) {
    pgmio_report_read_error(path, in.open_error());
    return false;
  }
  msg_local_vdebug("PGMIO", "Reading %s", full.c_str());
  bool syntax_error = false;
  bool failed = false;
  std::string default_mfr, word;
  uint32_t default_mfr_line = 0;
  // The line of the word that causes a syntax error.
  uint32_t error_line = 0;
  if (!read_header(in, default_mfr, default_mfr_line, word)) syntax_error = true;
  LOADED_FILES loaded;
  while (!syntax_error && !failed && word == "p") {
    if (chain.size() >= PGMIO_CDF::MAX_CHAIN_DEVICES) {
      pgmio_report(EPGMIO_CHAIN_TOO_LONG(full, static_cast<int32_t>(PGMIO_CDF::MAX_CHAIN_DEVICES)));
      failed = true;
      break;
    }
    CDF_DEVICE_LINE line;
    if (!read_cdf_device_line(in, default_mfr, default_mfr_line, line, word, error_line)) {
      syntax_error = true;
      break;
    }
    uint32_t mask = line.opmask;
    if (!line.has_mfrspec) {
      bool needs_file = false;
      if (!action_mask(line.action, mask, needs_file) || (needs_file && line.file.empty())) {
        // An unknown code is wrong where it stands; a file the code asks for
        // is missing from the device line.
        error_line = needs_file && line.file.empty() && line.part_line != 0 ? line.part_line : line.action_line;
        syntax_error = true;
        break;
      }
    }
    const std::string file = line.file.empty() ? "" : resolve_against(path, line.path + line.file);
    std::unique_ptr<PGM_CHAIN_ELEMENT> element = make_element(file, line.part, mask, loaded);
    if (element == nullptr) {
      failed = true;
      break;
    }
    for (uint32_t i = 0; i < line.n_children; ++i) element->set_child_operation_mask(line.child_masks[i], i);
    if (!line.ips.empty()) element->set_ips_path(FIO_PATH(resolve_against(path, line.ips)));
    if (!line.pfl.empty()) element->load_child_data(FIO_PATH(resolve_against(path, line.pfl)));
    element->set_position(static_cast<int32_t>(chain.size()));
    chain.push_back(element.release());
  }
  if (!syntax_error && !failed) {
    if (word != "chainend") {
      syntax_error = true;
    } else {
      word = in.read_word();
      if (word == "korvexbegin") {
        PGM_PROGRAMMING_MODE type = chain_type;
        if (in.read_word() != "chaintype" || !chain_type_of(in.read_word(), type) ||
            in.read_word() != "korvexend") {
          syntax_error = true;
        } else {
          chain_type = type;
        }
      }
    }
  }
  if (in.failed()) {
    syntax_error = true;
    error_line = in.line_count() + 1;
  }
  if (syntax_error) {
    if (error_line == 0) error_line = in.word_line();
    pgmio_report(EPGMIO_SYNTAX_ERROR(static_cast<int32_t>(error_line), full));
  }
  if (syntax_error || failed) {
    pgmio_free_chain(chain);
    return false;
  }
  return true;
}

bool PGMIO_CDF::add_user_device(const std::string& name, uint32_t ir_length, uint32_t idcode) {
  const uint32_t mask = 0xFFFFFFFFu;
  return PGM_DEVICE_INDEX::define_user_device(gen_upper(name), static_cast<uint8_t>(ir_length), 1,
                                              &idcode, &mask);
}

bool PGMIO_CDF::read_user_device_from_jcf(PGMIO_CDF_IFILE& in, const std::string& part_name,
                                          const PGM_UPDATE_DEVICE_CALLBACK& callback,
                                          bool& syntax_error, bool& next_entry_in_place) {
  std::string words[3];
  for (auto& w : words) {
    w = in.read_word();
    if (w.empty() || contains_device_word(w)) {
      syntax_error = true;
      next_entry_in_place = contains_device_word(w);
      return false;
    }
  }
  uint32_t ir_length = 0, unused = 0, idcode = 0;
  if (!parse_decimal(words[0], ir_length) || ir_length == 0 || ir_length > 255 ||
      !parse_decimal(words[1], unused) || !parse_hex(words[2], idcode)) {
    syntax_error = true;
    return false;
  }
  PGM_DEVICE* device = PGM_DEVICE_INDEX::lookup_device(part_name);
  if (device == nullptr) return add_user_device(part_name, ir_length, idcode);

  const PGM_JTAG_INFO& jtag = *device->jtag_info();
  char jcf_text[64], db_text[64];
  if (!jtag.compare_idcode(idcode)) {
    std::snprintf(jcf_text, sizeof jcf_text, "JTAG ID 0x%08X", idcode);
    std::snprintf(db_text, sizeof db_text, "JTAG ID 0x%08X", jtag.idcode(0).idcode);
  } else if (jtag.ir_length() != ir_length) {
    std::snprintf(jcf_text, sizeof jcf_text, "instruction length %d", static_cast<int>(ir_length));
    std::snprintf(db_text, sizeof db_text, "instruction length %d", static_cast<int>(jtag.ir_length()));
  } else {
    return true;
  }
  PGM_UPDATE_DEVICE_CODE answer = PGM_UPDATE_DEVICE_NO_ANSWER;
  if (callback) answer = callback(part_name, jcf_text, db_text);
  switch (answer) {
    case PGM_UPDATE_DEVICE_REPLACE: {
      const std::string name = device->get_name();
      for (uint32_t i = 0; i < jtag.n_idcodes(); ++i) {
        AJI_DEVICE record;
        record.device_id = jtag.idcode(i).idcode;
        record.mask = ~jtag.idcode(i).mask;
        record.instruction_length = static_cast<uint8_t>(jtag.ir_length());
        record.device_name = name.c_str();
        if (aji_undefine_device(&record) != AJI_NO_ERROR) return true;  // the old definition stays
      }
      // Redefined in place: elements read from earlier lines hold this device.
      const uint32_t mask = 0xFFFFFFFFu;
      return PGM_DEVICE_INDEX::redefine_user_device(device, static_cast<uint8_t>(ir_length), 1,
                                                    &idcode, &mask);
    }
    case PGM_UPDATE_DEVICE_KEEP: return true;
    case PGM_UPDATE_DEVICE_STOP: return false;
    default:
      pgmio_report(EPGMIO_JCF_DEVICE_MISMATCH(part_name, jcf_text, db_text));
      return false;
  }
}

namespace {

// Builds the chain from the elements in position order; false (reported)
// when a position is missing. The elements are released either way.
bool order_chain(std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>>& entries,
                 std::vector<PGM_CHAIN_ELEMENT*>& chain) {
  std::vector<PGM_CHAIN_ELEMENT*> ordered;
  for (size_t position = 0; position < entries.size(); ++position) {
    PGM_CHAIN_ELEMENT* found = nullptr;
    for (auto& e : entries) {
      if (e != nullptr && e->get_position() == static_cast<int32_t>(position)) {
        found = e.get();
        break;
      }
    }
    if (found == nullptr) {
      pgmio_report(EPGMIO_INCOMPLETE_CHAIN(static_cast<int32_t>(position + 1)));
      return false;
    }
    ordered.push_back(found);
  }
  for (PGM_CHAIN_ELEMENT* e : ordered) {
    for (auto& owned : entries) {
      if (owned.get() == e) owned.release();
    }
  }
  chain = std::move(ordered);
  return true;
}

// The chain position of a "device_N" word; false when it has no number.
bool device_position(const std::string& word, int32_t& position) {
  const size_t underscore = word.find('_');
  uint32_t n = 0;
  if (underscore == std::string::npos || !parse_decimal(word.substr(underscore + 1), n) ||
      n > 0x7FFFFFFFu) {
    return false;
  }
  position = static_cast<int32_t>(n) - 1;
  return true;
}

}  // namespace

namespace {

// What reading the rest of one chain entry gives: its element, or the line of
// a syntax error, or a failure that has been reported.
struct CHAIN_ENTRY {
  std::unique_ptr<PGM_CHAIN_ELEMENT> element;
  int32_t error_line = -1;
  bool failed = false;
};
// Reads the rest of an entry after its device word and name; leaves the word
// after the entry in word.
using CHAIN_ENTRY_READER = std::function<CHAIN_ENTRY(const std::string& name, std::string& word)>;

// The frame both chain files share: two header words, then entries that each
// start with a device word carrying the position and a name, read in file
// order and put into chain order. A syntax error is reported with its line.
bool read_positioned_chain(const FIO_PATH& path, PGMIO_CDF_IFILE& in, const char* format_word,
                           const char* chain_word, const CHAIN_ENTRY_READER& read_entry,
                           std::vector<PGM_CHAIN_ELEMENT*>& chain) {
  std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> entries;
  int32_t error_line = -1;
  bool failed = false;
  if (in.read_word() != format_word || in.read_word() != chain_word) {
    error_line = static_cast<int32_t>(in.line_count());
  }
  std::string word = error_line < 0 ? in.read_word() : "";
  while (error_line < 0 && !failed && !word.empty()) {
    int32_t position = 0;
    if (!contains_device_word(word) || !device_position(word, position)) {
      error_line = static_cast<int32_t>(in.line_count());
      break;
    }
    if (entries.size() >= PGMIO_CDF::MAX_CHAIN_DEVICES) {
      pgmio_report(EPGMIO_CHAIN_TOO_LONG(path.get_full_path(), static_cast<int32_t>(PGMIO_CDF::MAX_CHAIN_DEVICES)));
      failed = true;
      break;
    }
    const std::string name = in.read_word();
    if (name.empty() || contains_device_word(name)) {
      error_line = static_cast<int32_t>(in.line_count()) - (name.empty() ? 0 : 1);
      break;
    }
    CHAIN_ENTRY entry = read_entry(name, word);
    error_line = entry.error_line;
    failed = entry.failed || (error_line < 0 && entry.element == nullptr);
    if (error_line >= 0 || failed) break;
    entry.element->set_position(position);
    entries.push_back(std::move(entry.element));
  }
  if (error_line < 0 && in.failed()) error_line = static_cast<int32_t>(in.line_count());
  if (error_line >= 0) {
    pgmio_report(EPGMIO_VARROW_SYNTAX_ERROR(error_line));
    return false;
  }
  if (failed) return false;
  return order_chain(entries, chain);
}

}  // namespace

bool PGMIO_CDF::read_jcf_file(const FIO_PATH& path, PGM_PROGRAMMING_MODE& chain_type,
                              std::vector<PGM_CHAIN_ELEMENT*>& chain,
                              const PGM_UPDATE_DEVICE_CALLBACK& callback) {
  chain_type = PGM_PROGRAMMING_MODE_JTAG;
  PGM_DEVICE_INDEX::get_user_device_list();
  PGMIO_CDF_IFILE in(path, PGMIO_CDF_IFILE::JCF);
  // A chain file that cannot be opened is an error, not an empty chain.
  if (!in.is_open()) {
    pgmio_report_read_error(path, in.open_error());
    return false;
  }
  LOADED_FILES loaded;
  return read_positioned_chain(
      path, in, "jcf002", "jtag_chain",
      [&](const std::string& part, std::string& word) {
        CHAIN_ENTRY entry;
        PGM_DEVICE* device = PGM_DEVICE_INDEX::lookup_device(part);
        std::string file;
        if (device != nullptr && device->is_korvex_provided()) {
          word = in.read_word();
          if (!word.empty() && !contains_device_word(word)) {
            file = resolve_against(path, word);
            word = in.read_word();
          }
        } else {
          bool syntax_error = false, in_place = false;
          if (!read_user_device_from_jcf(in, part, callback, syntax_error, in_place)) {
            if (syntax_error) {
              entry.error_line = static_cast<int32_t>(in.line_count()) - (in_place ? 1 : 0);
            } else {
              entry.failed = true;
            }
            return entry;
          }
          word = in.read_word();
        }
        entry.element = make_element(file, part, 0, loaded);
        return entry;
      },
      chain);
}

bool PGMIO_CDF::read_dcf_file(const FIO_PATH& path, PGM_PROGRAMMING_MODE& chain_type,
                              std::vector<PGM_CHAIN_ELEMENT*>& chain) {
  chain_type = PGM_PROGRAMMING_MODE_DOWNLOAD;
  PGM_DEVICE_INDEX::get_user_device_list();
  PGMIO_CDF_IFILE in(path, PGMIO_CDF_IFILE::DCF);
  if (!in.is_open()) {
    pgmio_report_read_error(path, in.open_error());
    return false;
  }
  LOADED_FILES loaded;
  return read_positioned_chain(
      path, in, "dcf002", "dunnart_chain",
      [&](const std::string&, std::string& word) {
        CHAIN_ENTRY entry;
        const std::string file = in.read_word();
        if (file.empty() || contains_device_word(file) || file.size() <= 5) {
          entry.error_line = static_cast<int32_t>(in.line_count()) - (contains_device_word(file) ? 1 : 0);
          return entry;
        }
        entry.element = make_element(resolve_against(path, file), "", 0, loaded);
        if (entry.element == nullptr) {
          entry.failed = true;
          return entry;
        }
        word = in.read_word();
        return entry;
      },
      chain);
}

// ---------------------------------------------------------------- writing

namespace {

std::string version_comment() {
  return std::string("/* ") + ver_get_korvex_product_name() + " " + ver_get_korvex_full_version() + " */\n";
}

std::string chain_header() {
  return "JedecChain;\n\tFileRevision(JESD32A);\n\tDefaultMfr(" + mfr_code_upper() + ");\n\n";
}

std::string chain_trailer(const char* type_word) {
  return std::string("\nChainEnd;\n\nKorvexBegin;\n\tChainType(") + type_word + ");\nKorvexEnd;\n";
}

}  // namespace

bool PGMIO_CDF::write(const FIO_PATH& path, PGM_PROGRAMMING_MODE chain_type,
                      const std::vector<PGM_CHAIN_ELEMENT*>& chain) {
  const std::string full = path.get_full_path();
  std::string text;
  if (!cfg_is_on("pgmio_regtest", false)) text += version_comment();
  text += chain_header();
  bool ok = true;
  for (const PGM_CHAIN_ELEMENT* e : chain) {
    if (e == nullptr || e->get_device() == nullptr) {
      internal_error("element->get_device() != NULL", __LINE__);
      ok = false;
      break;
    }
    const uint32_t mask = e->get_operation_mask();
    const bool cfg = (mask & PGM_CHAIN_ELEMENT::OP_CONFIGURE) != 0;
    const bool vfy = (mask & PGM_CHAIN_ELEMENT::OP_VERIFY) != 0;
    text += cfg ? "\tP ActionCode(Cfg)\n" : vfy ? "\tP ActionCode(Vfy)\n" : "\tP ActionCode(Ign)\n";
    text += "\t\tDevice PartName(" + e->get_device()->get_name() + ") ";
    const std::string file = e->get_path().empty() ? "" : e->get_path().get_full_path();
    if (!quotable(file)) {
      ok = false;
      break;
    }
    if (cfg || vfy) {
      const FIO_PATH fp(file);
      text += "Path(\"" + fp.get_directory() + "/\") File(\"" + fp.get_file_name() + "\") ";
    }
    text += "MfrSpec(OpMask(" + std::to_string(mask) + ")";
    const uint32_t n_children = e->get_n_children();
    if (n_children > 0) {
      text += " Child_OpMask(" + std::to_string(n_children);
      for (uint32_t i = 0; i < n_children; ++i) text += " " + std::to_string(e->get_child_operation_mask(i));
      text += ")";
    }
    if (!cfg && !vfy && !file.empty()) text += " FullPath(\"" + file + "\")";
    if ((mask & PGM_CHAIN_ELEMENT::OP_IPS_FILE) != 0 && !e->get_ips_path().empty()) {
      const std::string ips = e->get_ips_path().get_full_path();
      if (!quotable(ips)) {
        ok = false;
        break;
      }
      text += " IPSPath(\"" + ips + "\")";
    }
    if (e->is_pfl()) {
      const FIO_PATH child = e->get_child_filename(0);
      const std::string pfl = child.empty() ? "" : child.get_full_path();
      if (!pfl.empty()) {
        if (!quotable(pfl)) {
          ok = false;
          break;
        }
        text += " PFLPath(\"" + pfl + "\")";
      }
    }
    text += ");\n";
  }
  const char* type_word = pgmio_chain_type_word(chain_type);
  if (type_word == nullptr) internal_error("Unsupported Chain type", __LINE__);
  text += chain_trailer(type_word ? type_word : "");
  if (!ok) {
    pgmio_report(EPGMIO_FILE_IO_ERROR(full));
    return false;
  }
  return replace_with_text(path, text);
}

// ---------------------------------------------------------------- user part list

bool PGMIO_CDF::write_usr_parts(const FIO_PATH& path) {
  PGM_DEVICE_INDEX::get_user_device_list();
  std::string text = version_comment() + chain_header();
  char hex[16];
  for (const auto& device : PGM_DEVICE_INDEX::get_device_list()) {
    if (device->is_korvex_provided()) continue;
    const PGM_JTAG_INFO& jtag = *device->jtag_info();
    text += "\tP ActionCode(Ign)\n";
    text += "\t\tDevice PartName(" + gen_upper(device->get_name()) + ") ";
    text += "InstructionReg(" + std::to_string(jtag.ir_length()) + ") ";
    text += "MfrSpec(n_idcodes(" + std::to_string(jtag.n_idcodes()) + ")";
    for (uint32_t i = 0; i < jtag.n_idcodes(); ++i) {
      std::snprintf(hex, sizeof hex, "%08x", jtag.idcode(i).idcode);
      text += std::string("JTAGId(") + hex + ")";
      std::snprintf(hex, sizeof hex, "%08x", jtag.idcode(i).mask);
      text += std::string("mask(") + hex + ")";
    }
    text += ");\n";
  }
  text += "\nChainEnd;\n\nKorvexBegin;\n\tChainType(User_part_list);\nKorvexEnd;\n";
  return replace_with_text(path, text);
}

bool PGMIO_CDF::read_usr_parts(const FIO_PATH& path) {
  PGM_DEVICE_INDEX::get_user_device_list();
  PGMIO_CDF_IFILE in(path, PGMIO_CDF_IFILE::USER_PART_LIST);
  struct ADDED {
    std::string name;
    std::vector<uint32_t> idcodes, masks;
    uint32_t ir_length;
  };
  std::vector<ADDED> added;
  bool ok = in.is_open();
  std::string default_mfr, word;
  uint32_t default_mfr_line = 0;
  if (ok) ok = read_header(in, default_mfr, default_mfr_line, word);
  while (ok && word == "p") {
    ok = false;
    if (in.read_word() != "actioncode" || in.read_word() != "ign" || in.read_word() != "device") break;
    word = in.read_word();
    std::string mfr_code;
    if (word == "mfrcode") {
      mfr_code = in.read_word();
      word = in.read_word();
    }
    if (!check_manufacturer(mfr_code, default_mfr) || word != "partname") break;
    const std::string name = gen_upper(in.read_word());
    if (name.empty()) break;
    word = in.read_word();
    uint32_t ir_length = 0;
    if (word == "instructionreg") {
      if (!in.read_number(ir_length) || ir_length > 255) break;
      word = in.read_word();
    }
    std::vector<uint32_t> idcodes, masks;
    if (word == "mfrspec") {
      uint32_t count = 0;
      if (in.read_word() != "n_idcodes" || !in.read_number(count) || count > 4096) break;
      bool pairs_ok = true;
      for (uint32_t i = 0; i < count && pairs_ok; ++i) {
        uint32_t id = 0, mask = 0;
        pairs_ok = in.read_word() == "jtagid" && parse_hex(in.read_word(), id) &&
                   in.read_word() == "mask" && parse_hex(in.read_word(), mask);
        idcodes.push_back(id);
        masks.push_back(mask);
      }
      if (!pairs_ok) break;
      word = in.read_word();
    }
    const bool existed = PGM_DEVICE_INDEX::check_for_duplicate_name(name) ||
                         PGM_DEVICE_INDEX::lookup_device(name) != nullptr;
    const bool defined = PGM_DEVICE_INDEX::define_user_device(
        name, static_cast<uint8_t>(ir_length), static_cast<uint32_t>(idcodes.size()), idcodes.data(),
        masks.data());
    if (!existed && PGM_DEVICE_INDEX::check_for_duplicate_name(name)) {
      added.push_back({name, idcodes, masks, ir_length});
    }
    if (!defined) break;
    ok = !in.failed();
  }
  if (ok) {
    ok = word == "chainend" && in.read_word() == "korvexbegin" && in.read_word() == "chaintype" &&
         in.read_word() == "user_part_list" && in.read_word() == "korvexend" && !in.failed();
  }
  if (ok) return true;
  pgmio_report(EPGMIO_SYNTAX_ERROR(static_cast<int32_t>(in.line_count() + 1), path.get_full_path()));
  for (const ADDED& a : added) {
    for (size_t i = 0; i < a.idcodes.size(); ++i) {
      AJI_DEVICE record;
      record.device_id = a.idcodes[i];
      record.mask = ~a.masks[i];
      record.instruction_length = static_cast<uint8_t>(a.ir_length);
      record.device_name = a.name.c_str();
      aji_undefine_device(&record);
    }
    for (const auto& device : PGM_DEVICE_INDEX::get_device_list()) {
      if (!device->is_korvex_provided() && device->get_name() == a.name) {
        PGM_DEVICE_INDEX::remove_user_device(device.get());
        break;
      }
    }
  }
  return false;
}

// ---------------------------------------------------------------- identity string

char* PGMIO_CDF::get_cdf_jtag_info_str(const char* path) {
  if (path == nullptr) return nullptr;
  PGM_PROGRAMMING_MODE type = PGM_PROGRAMMING_MODE_JTAG;
  std::vector<PGM_CHAIN_ELEMENT*> chain;
  if (!read(FIO_PATH(path), type, chain, nullptr)) return nullptr;
  std::string text;
  for (const PGM_CHAIN_ELEMENT* e : chain) {
    const std::string part = e->get_device() ? e->get_device()->get_name() : e->get_user_display_name();
    const std::string file = e->get_path().empty() ? "" : e->get_path().get_full_path();
    text += part + "," + file + ",10;";
  }
  pgmio_free_chain(chain);
  char* out = new char[text.size() + 1];
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

void PGMIO_CDF::free_cdf_jtag_info_str(char** text) {
  if (text == nullptr || *text == nullptr) return;
  delete[] *text;
  *text = nullptr;
}
