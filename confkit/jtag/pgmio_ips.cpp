// I/O pin state files (see pgmio_ips.h).
#include "confkit/core/pgmio_output_file.h"
#include "confkit/jtag/pgmio_ips.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <charconv>
#include <cstring>

#include "confkit/core/pgmio_file_errors.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/jtag/pgmio_bsr_doc.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_jtag_info.h"
#include "confkit/platform/partpins.h"
#include "confkit/platform/utilkit.h"
#include "confkit/platform/xmlsafe.h"

namespace {

// Parses with from_chars and then checks that the rest of the text is acceptable: " 2.0 " gives 2,
// and "2." passes because the fraction may be empty. "2.0b" stops at the b and returns false,
// although version already holds 2 by then, so callers must go by the result.
bool parse_version(const std::string& text, int& version) {
  // "2.0": the integer part; nothing but digits, an optional fraction and blanks.
  const char* first = text.data();
  const char* last = first + text.size();
  while (first < last && (*first == ' ' || *first == '\t')) ++first;
  const auto [end, ec] = std::from_chars(first, last, version);
  if (ec != std::errc() || end == first) return false;
  const char* p = end;
  if (p < last && *p == '.') {
    ++p;
    while (p < last && *p >= '0' && *p <= '9') ++p;
  }
  while (p < last && (*p == ' ' || *p == '\t')) ++p;
  return p == last;
}

}  // namespace

void PGMIO_BSR_DOC::start_element(const std::string& qname, const XML_SAFE_ATTRIBUTES& attrs) {
  std::string value;
  if (xml_safe_name_equals(qname, "ips")) {
    m_ips_seen = true;
    if (xml_safe_attribute(attrs, "default_value", value) && !value.empty() && m_bsr != nullptr) {
      m_bsr->set_default_bsr_setting(value[0]);
    }
    if (!xml_safe_attribute(attrs, "version", value)) {
      m_error_state = VERSION_MISSING;
    } else if (!parse_version(value, m_version)) {
      m_error_state = UNKNOWN_ERROR;
    }
  } else if (xml_safe_name_equals(qname, "device")) {
    if (xml_safe_attribute(attrs, "name", value)) {
      m_has_device = true;
      m_device_name = value;
      m_device = value.empty() ? nullptr : PGM_DEVICE_INDEX::lookup_device(value);
    }
  } else if (xml_safe_name_equals(qname, "bsr_cell")) {
    if (!m_ips_seen) {
      m_error_state = IPS_TAG_MISSING;
      return;
    }
    std::string pin;
    if (!xml_safe_attribute(attrs, "pin_name", pin)) {
      m_error_state = PIN_NAME_MISSING;
      return;
    }
    std::string setting;
    if (!xml_safe_attribute(attrs, "value", setting) || setting.empty()) {
      m_error_state = VALUE_MISSING;
      return;
    }
    if (m_bsr == nullptr) {
      m_error_state = UNKNOWN_ERROR;
      return;
    }
    const uint32_t index = m_bsr->get_bsr_index(pin.c_str());
    if (index == PGM_JTAG_BSR::ILLEGAL_INDEX) {
      m_error_state = UNKNOWN_PIN;
      return;
    }
    // The register takes 0, 1, Z and S (either case); any other value is the
    // file's fault: the parse ends here, where its line is known, and the
    // cell keeps its setting.
    if (std::strchr("01ZzSs", setting[0]) == nullptr || setting[0] == '\0') {
      m_error_state = INVALID_VALUE;
      m_invalid_pin = pin;
      m_invalid_value = setting;
      throw XML_SAFE_STOP{"invalid pin state"};
    }
    if (xml_safe_attribute(attrs, "user_name", value)) {
      m_bsr->set_user_name(index, value.empty() ? nullptr : value.c_str());
    }
    m_bsr->set_bsr_setting(index, setting[0]);
    std::string locked;
    const bool is_locked = xml_safe_attribute(attrs, "locked", locked) && locked == "1";
    m_bsr->set_is_editable(index, !is_locked);
  }
}

bool pgmio_write_ips_file(const PGM_JTAG_BSR& bsr, const std::string& device_name,
                          const FIO_PATH& path) {
  std::string text = "<?xml version=\"1.0\" encoding=\"US-ASCII\" standalone=\"yes\"?>\n";
  text += "<ips version=\"2.0\" default_value=\"";
  text += xml_safe_escape_attribute(std::string(1, bsr.get_default_bsr_setting()));
  text += "\">\n";
  text += "\t<device name=\"" + xml_safe_escape_attribute(device_name) + "\"/>\n";
  for (uint32_t i = 0; i < bsr.n_bsr_cells(); ++i) {
    const char* pin = bsr.get_pin_name(i);
    // The reader finds cells by pin name, so a cell without a usable one could not be matched
    // again.
    if (pin == nullptr || *pin == '\0' || std::string(pin) == PGMIO_IPS_NC_PIN) continue;
    const char* user = bsr.get_user_name(i);
    text += "\t<bsr_cell";
    text += " pin_name=\"" + xml_safe_escape_attribute(pin) + "\"";
    // A null user name is written as an empty attribute, which the reader turns back into null.
    text += " user_name=\"" + xml_safe_escape_attribute(user ? user : "") + "\"";
    text += " value=\"" + std::string(1, bsr.get_bsr_setting(i)) + "\"";
    text += std::string(" locked=\"") + (bsr.get_is_editable(i) ? "0" : "1") + "\"";
    text += "/>\n";
  }
  text += "</ips>\n";
  return pgmio_write_output_file(path, text);
}

bool pgmio_read_ips_file(PGM_JTAG_BSR& bsr, const PGM_DEVICE& device, const FIO_PATH& path) {
  const std::string full = path.get_full_path();
  PGMIO_BSR_DOC doc(&bsr);
  const XML_SAFE_RESULT result = xml_safe_parse_file(path, doc);
  if (result.status == XML_SAFE_STATUS::OPEN_ERROR) {
    FIO_OPEN_ERROR error;
    error.code = EIO;
    error.reason = result.reason;
    pgmio_report_read_error(path, error);
    return false;
  }
  if (result.status == XML_SAFE_STATUS::INIT_ERROR) {
    pgmio_report(EPGMIO_BSR_INIT_ERROR(full));
    return false;
  }
  const auto clamp = [](uint64_t n) { return static_cast<int32_t>(std::min<uint64_t>(n, INT32_MAX)); };
  if (doc.get_error_state() == PGMIO_BSR_DOC::INVALID_VALUE) {
    pgmio_report(EPGMIO_PGMIO_BSR_INVALID_VALUE(full, clamp(result.line),
                                                "\"" + gen_escape_text(doc.get_invalid_pin()) + "\"",
                                                "\"" + gen_escape_text(doc.get_invalid_value()) + "\""));
    return false;
  }
  if (!result.ok()) {
    // The parser's own reason and place, as for conversion setup files.
    pgmio_report(EPGMIO_XML_ERROR(full, clamp(result.line), clamp(result.column), result.reason));
    return false;
  }
  int state = doc.get_error_state();
  // A document without an ips element at all is no pin state file either.
  if (state == PGMIO_BSR_DOC::NO_ERROR && !doc.ips_seen()) state = PGMIO_BSR_DOC::IPS_TAG_MISSING;
  switch (state) {
    case PGMIO_BSR_DOC::NO_ERROR: break;
    case PGMIO_BSR_DOC::VERSION_MISSING: pgmio_report(EPGMIO_PGMIO_BSR_VERION_MISSING(full)); return false;
    case PGMIO_BSR_DOC::PIN_NAME_MISSING: pgmio_report(EPGMIO_PGMIO_BSR_DEV_PIN_MISSING(full)); return false;
    case PGMIO_BSR_DOC::VALUE_MISSING: pgmio_report(EPGMIO_PGMIO_BSR_VALUE_MISSING(full)); return false;
    case PGMIO_BSR_DOC::IPS_TAG_MISSING: pgmio_report(EPGMIO_PGMIO_BSR_IPS_TAG_MISING(full)); return false;
    case PGMIO_BSR_DOC::UNKNOWN_PIN: pgmio_report(EPGMIO_PGMIO_BSR_UNKNOWN_PIN(full)); return false;
    default: pgmio_report(EPGMIO_PGMIO_BSR_UNKNOWN_ERROR(full)); return false;
  }
  bool same = false;
  if (doc.has_device()) {
    same = doc.get_device() == &device || gen_iequal(doc.get_device_name(), device.get_name());
  } else {
    same = doc.get_version() == 1;
  }
  if (!same) {
    pgmio_report(EPGMIO_IPS_DEVICE_MISMATCH(device.get_name(), full));
    return false;
  }
  return true;
}

bool pgmio_name_bsr_cells(PGM_JTAG_BSR& bsr, DEV_PKG_ENUM package) {
  for (uint32_t i = 0; i < bsr.n_bsr_cells(); ++i) {
    const char* pin = bsr.get_pin_name(i);
    // One named cell is enough to leave the whole register alone; a null name counts as unnamed,
    // just like "NC".
    if (pin != nullptr && std::string(pin) != PGMIO_IPS_NC_PIN) return true;
  }
  const std::vector<std::string> names = dev_get_package_pin_names(package);
  bool named = false;
  // Stops at the shorter of the two: with 100 cells and 80 pin names, cells 80 to 99 stay unnamed.
  // If the package yields no names, the result is false.
  for (uint32_t i = 0; i < bsr.n_bsr_cells() && i < names.size(); ++i) {
    PGM_JTAG_BSR_BUILDER::set_pin_name(bsr, i, names[i].c_str());
    named = true;
  }
  return named;
}

uint32_t pgmio_apply_clamps(PGM_JTAG_BSR& bsr, const std::vector<std::string>& clamps) {
  uint32_t applied = 0;
  for (const std::string& entry : clamps) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
      const size_t comma = entry.find(',', start);
      // Empty fields are kept, so "A1,,Z,1" gives four parts with an empty user name. A comma
      // inside the user name would give five, and the entry is skipped.
      parts.push_back(entry.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (parts.size() != 4 || parts[2].size() != 1) continue;
    const char setting = parts[2][0];
    // The size test above makes sure exactly one character is looked up here; an empty string
    // would be found at position 0 and pass.
    if (std::string("01ZzSs").find(setting) == std::string::npos) continue;
    const uint32_t index = bsr.get_bsr_index(parts[0].c_str());
    if (index == PGM_JTAG_BSR::ILLEGAL_INDEX) continue;
    bsr.set_bsr_setting(index, setting);
    bsr.set_user_name(index, parts[1].empty() ? nullptr : parts[1].c_str());
    bsr.set_is_editable(index, parts[3] != "1");
    // Counts entries rather than cells: two entries for the same pin add 2, and the later one
    // decides the cell's final state.
    ++applied;
  }
  return applied;
}
