// Conversion setup files: writing and reading the XML document, and reading
// the older line-oriented conversion files.
#include "confkit/core/pgmio_output_file.h"
#include "confkit/conversion/pgmio_cof.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "confkit/core/pgmio_file_errors.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_jtag_info.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"
#include "confkit/platform/xmlsafe.h"

namespace {

// These family numbers choose which options are written for a POF and, for the second one, which
// section of an older conversion file is read. They are compared with get_family_type() after a
// cast to uint32_t.
constexpr uint32_t kFamilyCfi = 23;
constexpr uint32_t kFamilyLinden = 34;
// Lines written by the helpers below end in CR LF on every platform, since the characters are
// spelled out here instead of relying on a text-mode stream.
constexpr const char* kEol = "\r\n";

// The configuration device of a name given at package or die level.
const PGM_DEVICE* find_cfg_device(const std::string& name) {
  // The name is tried as it stands first. Only when the index does not know it is it turned into a
  // die name and looked up again, so a direct match wins. The result is null for an empty name, or
  // when neither lookup finds a device, and callers have to test for that.
  if (name.empty()) return nullptr;
  if (const PGM_DEVICE* d = PGM_DEVICE_INDEX::lookup_device(name)) return d;
  std::string die;
  PGM_JTAG_INFO::pgm_get_jtag_device(name, die);
  return die.empty() ? nullptr : PGM_DEVICE_INDEX::lookup_device(die);
}

std::string esc(const std::string& text) { return xml_safe_escape_attribute(text); }

// Eight upper-case digits with leading zeros, used for page addresses: 0x1F000 becomes "0001F000".
// The buffer of 16 leaves room for the 8 digits and the terminator.
std::string hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

// Lower-case digits without padding, used for user codes and the option address: 0x1F000 becomes
// "1f000". Neither this form nor the padded one has a "0x" prefix, and leading_hex reads both.
std::string hexlc(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", v);
  return buf;
}

// The value is inserted as given. Text such as names and paths has to go through esc first, or a
// character like "&" or "<" would break the document; numbers and flags need no escaping.
void element(std::string& out, int tabs, const char* name, const std::string& value) {
  out.append(static_cast<size_t>(tabs), '\t');
  out += "<";
  out += name;
  out += ">";
  out += value;
  out += "</";
  out += name;
  out += ">";
  out += kEol;
}

void open_tag(std::string& out, int tabs, const std::string& name) {
  out.append(static_cast<size_t>(tabs), '\t');
  out += "<" + name + ">" + kEol;
}

void close_tag(std::string& out, int tabs, const std::string& name) {
  out.append(static_cast<size_t>(tabs), '\t');
  out += "</" + name + ">" + kEol;
}

const char* flag01(bool on) { return on ? "1" : "0"; }

bool ext_is(const FIO_PATH& path, int type) {
  return gen_iequal(path.get_dot_extension_lower(), FIO_EXTENSION_TYPE_INFO::get_extension_string(type));
}

// Strips blanks and line ends at both ends and keeps those inside, so a path with spaces survives.
// Text made of blanks alone gives an empty string.
std::string trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// A leading decimal number (as atoi does), saturated to 32 bits; 0 when none.
uint32_t leading_decimal(const std::string& text) {
  errno = 0;
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  // A negative number keeps its 32-bit two's complement pattern: "-1" gives 0xFFFFFFFF. Anything
  // below INT32_MIN is first raised to INT32_MIN, which gives 0x80000000.
  if (v < 0) return static_cast<uint32_t>(static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v));
  // Values above 32 bits stop at the maximum instead of wrapping: "4294967296" gives 0xFFFFFFFF,
  // not 0. Text with no leading digits reaches this line as 0.
  return v > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

// A leading hexadecimal number (as "%X" reads it); false when none.
bool leading_hex(const std::string& text, uint32_t& value) {
  const char* begin = text.c_str();
  char* end = nullptr;
  const unsigned long long v = std::strtoull(begin, &end, 16);
  // strtoull leaves end at the start when it found no digits, which tells unreadable text from a
  // real zero. Trailing characters are not checked, so "1Fz" is read as 0x1F.
  if (end == begin) return false;
  // Only the low 32 bits are kept, so "100000001" gives 1.
  value = static_cast<uint32_t>(v);
  return true;
}

// The first line holding anything but blanks, looking at lines of at most
// 256 characters; "" when there is none. offset receives where it starts.
std::string first_text_line(const std::string& bytes, size_t& offset) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find('\n', pos);
    if (end == std::string::npos) end = bytes.size();
    // The cut at 256 characters applies to the copy only. The search goes on after the real end of
    // the line, so a line that starts with 256 blanks counts as blank whatever follows them.
    std::string line = bytes.substr(pos, std::min<size_t>(end - pos, 256));
    if (line.find_first_not_of(" \t\r") != std::string::npos) {
      // The offset is that of the start of the line, not of its first visible character. Leading
      // blanks therefore stay in the returned text.
      offset = pos;
      return line;
    }
    pos = end + 1;
  }
  offset = bytes.size();
  return std::string();
}

// The whole line has to equal the declaration apart from case and one trailing CR. With a blank in
// front of it or any text after it, the line is not recognised and the input is read in the older
// format.
bool is_xml_declaration(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return gen_iequal(line, PGMIO_COF_DECLARATION);
}

// A text of the file in quotes for a message, cut when long.
std::string quoted(const std::string& text) {
  constexpr size_t kShown = 40;
  return "\"" + gen_escape_text(text.size() > kShown ? text.substr(0, kShown) + "..." : text) + "\"";
}

// What a setup file must begin with.
std::string expected_setup() {
  return std::string("the declaration ") + PGMIO_COF_DECLARATION +
         " and a cof element, or the older format's [CCF Format] section";
}

}  // namespace

// ---------------------------------------------------------------------------
// Writing

std::string pgmio_cof_text(const PGMIO_CCF& ccf) {
  // Builds the document in memory from the setup without changing it. Names and paths are escaped
  // here, and PGMIO_SAX_DOC reads the elements back by name. Where two elements depend on each
  // other, the order written is the one the reader needs: start before end address, file name
  // before addressing.
  std::string out;
  out += PGMIO_COF_DECLARATION;
  out += kEol;
  out += "<cof>";
  out += kEol;
  element(out, 1, "eprom_name", esc(ccf.get_device()));
  if (!ccf.get_hlpr_device().empty()) element(out, 1, "flash_loader_device", esc(ccf.get_hlpr_device()));
  element(out, 1, "output_filename", esc(ccf.get_output_file().get_full_path()));
  if (!ccf.get_hlpr_file().empty()) element(out, 1, "flash_loader_file", esc(ccf.get_hlpr_file().get_full_path()));
  element(out, 1, "n_pages", std::to_string(ccf.get_n_pages()));
  element(out, 1, "width", std::to_string(ccf.get_width()));
  element(out, 1, "mode", std::to_string(static_cast<uint32_t>(ccf.get_passive_prog_mode())));
  for (uint32_t page = 0; page < ccf.get_n_pages(); ++page) {
    open_tag(out, 1, "sof_data");
    const PGMIO_PAGE_ADDRESS_MODE mode = ccf.get_addr_scheme(page);
    // The address elements carry the address mode, as no element names it: none for other modes,
    // the start alone for PGMIO_PAGE_START, both for PGMIO_PAGE_START_END. The reader sets the
    // mode again from which of them it meets.
    if (mode == PGMIO_PAGE_START_END || mode == PGMIO_PAGE_START) {
      element(out, 2, "start_address", hex8(ccf.get_start_address(page)));
    }
    if (mode == PGMIO_PAGE_START_END) element(out, 2, "end_address", hex8(ccf.get_end_address(page)));
    if (!ccf.get_page_user_name(page).empty()) element(out, 2, "user_name", esc(ccf.get_page_user_name(page)));
    element(out, 2, "page_flags", std::to_string(ccf.get_page_flags(page)));
    // One bitN element is written per data line even if it holds no file. N is the line index, so
    // a width of 4 gives bit0 to bit3.
    for (uint32_t line = 0; line < ccf.get_width(); ++line) {
      const std::string bit = "bit" + std::to_string(line);
      open_tag(out, 2, bit);
      for (uint32_t i = 0; i < ccf.get_n_sof_files(line, page); ++i) {
        const PGM_CHAIN_ELEMENT* e = ccf.get_sof_file(i, line, page);
        out += "\t\t\t<sof_filename>" + esc(e->get_path().get_full_path());
        // The flag is nested inside the file element, after the path. The reader registers the
        // file when this inner tag opens, so the flag can be applied to a file that already
        // exists.
        if (ccf.is_bitstream_cmp_enabled(line, page, i)) out += "<compress_bitstream>1</compress_bitstream>";
        out += "</sof_filename>";
        out += kEol;
      }
      close_tag(out, 2, bit);
    }
    close_tag(out, 1, "sof_data");
  }
  // The format has room for one HEX file per area. With two or more files the block is left out
  // here, which is why write_cof checks the counts before it asks for this text.
  if (ccf.get_n_main_block_files() == 1) {
    const HEX_FILE* f = ccf.get_main_block_file(0);
    open_tag(out, 1, "main_block");
    element(out, 2, "main_filename", esc(f->get_path().get_full_path()));
    element(out, 2, "main_addressing", f->is_absolute() ? "absolute" : "relative");
    close_tag(out, 1, "main_block");
  }
  if (ccf.get_n_bottom_boot_files() == 1) {
    const HEX_FILE* f = ccf.get_bottom_boot_file(0);
    open_tag(out, 1, "bottom_boot_block");
    element(out, 2, "bottom_boot_filename", esc(f->get_path().get_full_path()));
    element(out, 2, "bottom_addressing", f->is_absolute() ? "absolute" : "relative");
    close_tag(out, 1, "bottom_boot_block");
  }
  element(out, 1, "version", "3");
  out += kEol;
  open_tag(out, 1, "options");
  if (ccf.get_linden_hex()) element(out, 2, "cfg_hex", "1");
  if (ccf.get_cds_bin()) element(out, 2, "asp_bin", "1");
  if (ccf.is_apnd_remote_update()) {
    element(out, 2, "remote_update", "1");
    // When both update flags are set, this element is written twice with the same value, so it
    // does not matter which one the reader takes last.
    element(out, 2, "diff_file_name", esc(ccf.get_diff_path().empty() ? "" : ccf.get_diff_path().get_full_path()));
  }
  if (ccf.is_apnd_local_update()) {
    element(out, 2, "local_update", "1");
    element(out, 2, "diff_file_name", esc(ccf.get_diff_path().empty() ? "" : ccf.get_diff_path().get_full_path()));
  }
  if (ccf.get_mem_map_file()) element(out, 2, "map_file", "1");
  const PGM_DEVICE* cfg = find_cfg_device(ccf.get_device());
  // Which options are written depends on the output extension and, for a POF, on the device. An
  // unknown device counts as family 0 and die 0 and matches none of the branches, so no device
  // options are written.
  if (ext_is(ccf.get_output_file(), FIO_EXT_POF)) {
    const uint32_t family = cfg ? static_cast<uint32_t>(cfg->get_family_type()) : 0;
    const uint32_t die = cfg ? static_cast<uint32_t>(cfg->get_die_type()) : 0;
    if (family == kFamilyLinden) {
      element(out, 2, "jtag_user_code", hexlc(ccf.get_user_code()));
      element(out, 2, "disable_pullups", flag01(ccf.get_prog_res()));
      element(out, 2, "auto_usercode", flag01(ccf.is_chksum_as_usercode()));
      element(out, 2, "compression", flag01(ccf.get_use_compression()));
      const PGMIO_FILE_OPTIONS* o = ccf.get_file_options();
      element(out, 2, "use_internal_clock",
              flag01(o && o->get_option_value(PCF_OPT_INTERNAL_CLOCK).is_set()));
      element(out, 2, "clock_frequency", esc(ccf.get_int_clk_freq()));
      char buf[32];
      std::snprintf(buf, sizeof buf, "%g", ccf.get_freq_div());
      element(out, 2, "clock_divisor", buf);
    } else if (family == kFamilyCfi) {
      element(out, 2, "option_start_address", hexlc(ccf.get_option_start_address()));
    } else if (die == 54 || die == 55) {
      element(out, 2, "low_voltage", flag01(ccf.get_low_voltage_eprom()));
    } else if (die == 56) {
      element(out, 2, "jtag_user_code", hexlc(ccf.get_user_code()));
      element(out, 2, "auto_inc", flag01(ccf.get_auto_inc_user_code()));
      element(out, 2, "disable_pullups", flag01(ccf.get_prog_res()));
      element(out, 2, "auto_usercode", flag01(ccf.is_chksum_as_usercode()));
    }
  } else if (ext_is(ccf.get_output_file(), FIO_EXT_HEX)) {
    // This address is decimal, unlike the page and option addresses, and is read back with
    // leading_decimal.
    element(out, 2, "hex_start_address", std::to_string(ccf.get_hex_start_address()));
    // The element has the opposite sense of the setting: "1" means that addresses count up. The
    // reader negates it again.
    element(out, 2, "count", flag01(!ccf.get_hex_address_count_down()));
  }
  close_tag(out, 1, "options");
  out += "</cof>";
  out += kEol;
  return out;
}

// The checks come before the text is built, so a refused setup leaves the output path untouched.
// The text is then handed over complete, in one call.
bool PGMIO_CCF::write_cof(const FIO_PATH& path) const {
  // The file holds one HEX file per area; a setup that would lose files is
  // not written.
  if (get_n_main_block_files() > 1) {
    MSG_INTERNAL_ERROR::report("n_main_blk_files < 2", "PGMIO", __FILE__, __LINE__);
    return false;
  }
  if (get_n_bottom_boot_files() > 1) {
    MSG_INTERNAL_ERROR::report("n_bottom_blk_files < 2", "PGMIO", __FILE__, __LINE__);
    return false;
  }
  return pgmio_write_output_file(path, pgmio_cof_text(*this));
}

// ---------------------------------------------------------------------------
// The SAX handler

void PGMIO_SAX_DOC::parse_error() { m_ccf->set_parse_error(true); }

void PGMIO_SAX_DOC::start_element(const std::string& name, const XML_SAFE_ATTRIBUTES&) {
  OPEN_ELEMENT open;
  open.name = gen_lower(name);
  if (m_stack.empty() && m_root.empty()) {
    m_root = name;
    // Another document (a pin state file, say) is not read as a setup.
    if (open.name != "cof") {
      parse_error();
      throw XML_SAFE_STOP{"not a conversion setup file"};
    }
  }
  if (!m_stack.empty() && m_stack.back().name == "sof_filename" && !m_stack.back().handled) {
    add_sof(m_stack.back());
  }
  if (open.name == "sof_data") {
    ++m_page;
    m_start_seen = false;
    if (m_page >= static_cast<int32_t>(PGMIO_CCF::MAX_PAGES)) {
      parse_error();
      throw XML_SAFE_STOP{"element sof_data " + std::to_string(m_page + 1) + " is one page more than the " +
                          std::to_string(PGMIO_CCF::MAX_PAGES) + " pages a conversion can hold"};
    }
    if (!m_ccf->set_page(static_cast<uint32_t>(m_page))) parse_error();
    open.handled = true;
  } else if (open.name.size() == 4 && open.name.compare(0, 3, "bit") == 0 && open.name[3] >= '0' &&
             open.name[3] <= '7') {
    m_line = open.name[3] - '0';
    m_file_index = NONE;
    open.handled = true;
  } else if (open.name == "compress_bitstream") {
    if (m_stack.empty() || m_stack.back().name != "sof_filename") parse_error();
  }
  m_stack.push_back(std::move(open));
}

void PGMIO_SAX_DOC::characters(const std::string& text) {
  if (m_stack.empty()) return;
  m_stack.back().text += text;
}

void PGMIO_SAX_DOC::end_element(const std::string&) {
  if (m_stack.empty()) return;
  OPEN_ELEMENT& top = m_stack.back();
  if (top.name.size() == 4 && top.name.compare(0, 3, "bit") == 0 && top.name[3] >= '0' && top.name[3] <= '7') {
    m_line = NONE;
    m_file_index = NONE;
  } else if (!top.handled) {
    handle(top);
  }
  m_stack.pop_back();
}

void PGMIO_SAX_DOC::add_sof(OPEN_ELEMENT& element) {
  element.handled = true;
  // The index goes up before the call and is kept afterwards, because a compress_bitstream element
  // nested in this file uses it to find the file. A file outside a data line or before the first
  // page is a parse error.
  ++m_file_index;
  if (m_line < 0 || m_page < 0 ||
      !m_ccf->add_sof_file(FIO_PATH(trim(element.text)), static_cast<uint32_t>(m_file_index),
                           static_cast<uint32_t>(m_line), static_cast<uint32_t>(m_page))) {
    parse_error();
  }
}

void PGMIO_SAX_DOC::handle(OPEN_ELEMENT& element) {
  const std::string& name = element.name;
  const std::string text = trim(element.text);
  const bool on = text == "1";
  uint32_t hex = 0;
  if (name == "output_filename") {
    m_ccf->set_output_file(FIO_PATH(text));
  } else if (name == "eprom_name") {
    m_ccf->set_device(text);
  } else if (name == "width") {
    if (!m_ccf->set_width(leading_decimal(text))) {
      parse_error();
      throw XML_SAFE_STOP{"element width holds " + quoted(text) + "; a conversion has 1 to " +
                          std::to_string(PGMIO_CCF::MAX_WIDTH) + " data lines"};
    }
  } else if (name == "n_pages") {
    if (!m_ccf->set_n_pages(leading_decimal(text))) {
      parse_error();
      throw XML_SAFE_STOP{"element n_pages holds " + quoted(text) + "; a conversion has 1 to " +
                          std::to_string(PGMIO_CCF::MAX_PAGES) + " pages"};
    }
  } else if (name == "mode") {
    m_ccf->set_passive_prog_mode(static_cast<PGMIO_PASSIVE_PROGRAMMING_MODE>(leading_decimal(text)));
  } else if (name == "page_flags") {
    const uint32_t flags = leading_decimal(text);
    std::string page_name = "Page";
    for (uint32_t bit = 0; bit < 8; ++bit) {
      if ((flags & (1u << bit)) == 0) continue;
      if (m_page < 0 || !m_ccf->set_page_number(bit, static_cast<uint32_t>(m_page))) parse_error();
      page_name += "_" + std::to_string(bit);
    }
    if (m_page >= 0 && (flags & 0xFF) != 0 && m_ccf->get_page_user_name(static_cast<uint32_t>(m_page)).empty()) {
      m_ccf->set_page_user_name(page_name, static_cast<uint32_t>(m_page));
    }
  } else if (name == "sof_filename") {
    add_sof(element);
  } else if (name == "compress_bitstream") {
    if (on && m_line >= 0 && m_file_index >= 0 && m_page >= 0) {
      m_ccf->set_compress_bitstream(true, static_cast<uint32_t>(m_line), static_cast<uint32_t>(m_page),
                                    static_cast<uint32_t>(m_file_index));
    }
  } else if (name == "main_filename") {
    if (!m_ccf->add_main_block_file(HEX_FILE(FIO_PATH(text), false), 0, 0)) parse_error();
  } else if (name == "bottom_boot_filename") {
    if (!m_ccf->add_bottom_boot_file(HEX_FILE(FIO_PATH(text), false), 0, 0)) parse_error();
  } else if (name == "main_addressing") {
    if (HEX_FILE* f = m_ccf->get_main_block_file(0)) f->set_absolute(text == "absolute");
  } else if (name == "bottom_addressing") {
    if (HEX_FILE* f = m_ccf->get_bottom_boot_file(0)) f->set_absolute(text == "absolute");
  } else if (name == "jtag_user_code") {
    if (leading_hex(text, hex)) m_ccf->set_user_code(hex);
  } else if (name == "auto_inc") {
    m_ccf->set_auto_inc_user_code(on);
  } else if (name == "disable_pullups") {
    m_ccf->set_prog_res(on);
  } else if (name == "auto_usercode") {
    m_ccf->use_chksum_as_usercode(on);
  } else if (name == "low_voltage") {
    m_ccf->set_low_voltage_eprom(on);
  } else if (name == "compression") {
    m_ccf->set_use_compression(on);
  } else if (name == "use_internal_clock") {
    m_ccf->set_ext_clk(!on);
  } else if (name == "clock_frequency") {
    std::string freq = text;
    if (freq.find("Hz") == std::string::npos && freq.find("HZ") == std::string::npos &&
        freq.find("hz") == std::string::npos) {
      freq += " MHz";
    }
    m_ccf->set_int_clk_freq(freq);
  } else if (name == "clock_divisor") {
    m_ccf->set_freq_div(gen_local_atof(text));
  } else if (name == "hex_start_address") {
    m_ccf->set_hex_start_address(leading_decimal(text));
  } else if (name == "count") {
    m_ccf->set_hex_address_count_down(!on);
  } else if (name == "cfg_hex") {
    m_ccf->set_linden_hex(on);
  } else if (name == "map_file") {
    m_ccf->set_mem_map_file(on);
  } else if (name == "asc_bin") {
    m_ccf->set_cds_bin(on);
  } else if (name == "remote_update") {
    m_ccf->set_apnd_remote_update(on);
  } else if (name == "local_update") {
    m_ccf->set_apnd_local_update(on);
  } else if (name == "diff_file_name") {
    m_ccf->set_diff_path(FIO_PATH(text));
  } else if (name == "version") {
    m_ccf->set_version(leading_decimal(text));
  } else if (name == "start_address") {
    if (m_page < 0 || m_start_seen || !leading_hex(text, hex)) {
      parse_error();
    } else {
      m_start_seen = true;
      m_ccf->set_start_address(hex, static_cast<uint32_t>(m_page));
      m_ccf->set_addr_scheme(PGMIO_PAGE_START, static_cast<uint32_t>(m_page));
    }
  } else if (name == "end_address") {
    if (m_page < 0 || !m_start_seen || !leading_hex(text, hex)) {
      parse_error();
    } else {
      m_ccf->set_end_address(hex, static_cast<uint32_t>(m_page));
      m_ccf->set_addr_scheme(PGMIO_PAGE_START_END, static_cast<uint32_t>(m_page));
    }
  } else if (name == "flash_loader_device") {
    m_ccf->set_hlpr_device(text);
  } else if (name == "flash_loader_file") {
    m_ccf->set_hlpr_file(FIO_PATH(text));
  } else if (name == "user_name") {
    if (m_page >= 0) m_ccf->set_page_user_name(text, static_cast<uint32_t>(m_page));
  } else if (name == "option_start_address") {
    if (leading_hex(text, hex)) m_ccf->set_option_start_address(hex);
  }
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// Whether text in the older format holds its "[CCF Format]" section.
bool ccf_has_format_section(const std::string& bytes);

// The last step for both formats: rejects a setup with recorded parse errors, prepares an update
// conversion, and resolves the device name. The update part looks up the device itself, as it runs
// before the name is replaced.
bool finish_read(PGMIO_CCF& ccf) {
  if (ccf.is_parse_error()) return false;
  if (ccf.is_apnd_remote_update() || ccf.is_apnd_local_update()) {
    const PGM_CHAIN_ELEMENT* old = ccf.get_sof_file(0, 0, 0);
    if (old == nullptr) {
      pgmio_report(OPGMIO_NO_OLD_POF_FILE());
      return false;
    }
    // Only an enhanced configuration device carries update settings in its
    // option bits. Serial devices and flash memories take the places of the
    // old pages from the old file's flash layout when the conversion is
    // checked; a serial device only switches to active serial here.
    const PGM_DEVICE* cfg = find_cfg_device(ccf.get_device());
    const uint32_t cfg_family = cfg != nullptr ? static_cast<uint32_t>(cfg->get_family_type()) : 0;
    if (cfg_family == 7 && ccf.get_file_options() != nullptr) {
      ccf.get_file_options()->set_mode(PGMIO_ACTIVE_SERIAL);
    } else if (cfg_family != 23) {
      uint8_t page_byte = 0;
      if (!PGMIO_CCF::get_ru_info(old->get_bitfield(), cfg, ccf.get_file_options(), page_byte,
                                  ccf.is_apnd_remote_update(), nullptr)) {
        return false;
      }
    }
  }
  const PGM_DEVICE* device = find_cfg_device(ccf.get_device());
  if (device != nullptr) {
    // The name from the file may be a package or die name that find_cfg_device had to translate.
    // Storing the name of the device found makes later lookups work on one spelling. An empty name
    // passes; an unknown one fails.
    ccf.set_device(device->get_name());
  } else if (!ccf.get_device().empty()) {
    pgmio_report(EPGMIO_UNSUPPORTED_DEVICE(ccf.get_device()));
    return false;
  }
  return true;
}

}  // namespace

bool pgmio_read_cof_text(const std::string& bytes, const std::string& name, PGMIO_CCF& ccf) {
  size_t offset = 0;
  const std::string first = first_text_line(bytes, offset);
  if (!is_xml_declaration(first)) {
    if (!ccf_has_format_section(bytes)) {
      pgmio_report(EPGMIO_NOT_COF_FILE(name, expected_setup()));
      return false;
    }
    // The older reader reports why it fails.
    if (!pgmio_read_ccf_text(bytes, ccf, name)) return false;
    return finish_read(ccf);
  }
  // A declaration after blank lines or in another case is recognised here but
  // would be refused by the parser: it is blanked out (lines and columns of
  // the rest stay as they are), and the document is read as the written
  // declaration says, US-ASCII.
  std::string document;
  const std::string* input = &bytes;
  if (offset != 0 || first.compare(0, std::strlen(PGMIO_COF_DECLARATION), PGMIO_COF_DECLARATION) != 0) {
    document = bytes;
    document.replace(offset, std::strlen(PGMIO_COF_DECLARATION), std::strlen(PGMIO_COF_DECLARATION), ' ');
    input = &document;
  }
  PGMIO_SAX_DOC doc(&ccf);
  XML_SAFE_LIMITS limits;
  limits.max_file_bytes = PGMIO_COF_MAX_FILE_BYTES;
  limits.max_depth = 16;
  limits.max_text_bytes = 64u << 10;
  const XML_SAFE_RESULT result = xml_safe_parse_memory(*input, name, doc, limits);
  if (result.status == XML_SAFE_STATUS::INIT_ERROR) {
    pgmio_report(EPGMIO_XML_INIT_ERROR(name));
    return false;
  }
  if (!doc.get_root().empty() && !gen_iequal(doc.get_root(), "cof")) {
    pgmio_report(EPGMIO_NOT_COF_FILE(name, expected_setup() + "; its root element is " + quoted(doc.get_root())));
    return false;
  }
  if (!result.ok()) {
    pgmio_report(EPGMIO_XML_ERROR(name, static_cast<int32_t>(result.line), static_cast<int32_t>(result.column),
                                  result.reason));
    return false;
  }
  return finish_read(ccf);
}

bool PGMIO_CCF::read_cof(const FIO_PATH& path, PGMIO_CCF& conversion) {
  const std::string name = path.get_full_path();
  std::string bytes;
  FIO_OPEN_ERROR error;
  if (!fio_read_input_file(path, PGMIO_COF_MAX_FILE_BYTES, bytes, error)) {
    pgmio_report_read_error(path, error);
    return false;
  }
  return pgmio_read_cof_text(bytes, name, conversion);
}

// ---------------------------------------------------------------------------
// The older line-oriented format

namespace {

class CCF_TEXT {
 public:
  explicit CCF_TEXT(const std::string& bytes) {
    std::string section;
    bool in_section = false;
    size_t pos = 0;
    int32_t line_number = 0;
    while (pos < bytes.size()) {
      size_t end = bytes.find('\n', pos);
      if (end == std::string::npos) end = bytes.size();
      std::string line = bytes.substr(pos, std::min<size_t>(end - pos, 255));
      pos = end + 1;
      if (line_number < INT32_MAX) ++line_number;
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      if (line.empty()) continue;
      if (line[0] == '[') {
        section = line;
        in_section = true;
        m_section_lines.emplace(section, line_number);
        continue;
      }
      const size_t eq = line.find('=');
      if (eq == std::string::npos || eq == 0 || !in_section) continue;
      m_values[section].emplace(line.substr(0, eq), line.substr(eq + 1));
    }
  }

  // The highest i of the sections "[Input tree item i]" present; -1 when none.
  // Item numbers are at most PGMIO_CCF_MAX_TREE_ITEM: a larger one is false,
  // with its line (the first such section's) and its number as written.
  bool last_tree_item(long& last, int32_t& bad_line, std::string& bad_number) const {
    static const std::string prefix = "[Input tree item ";
    last = -1;
    for (const auto& [name, line] : m_section_lines) {
      if (name.compare(0, prefix.size(), prefix) != 0) continue;
      // Decimal digits and "]"; anything else is no tree item section.
      const size_t close = name.find(']', prefix.size());
      if (close == std::string::npos || close == prefix.size()) continue;
      const std::string digits = name.substr(prefix.size(), close - prefix.size());
      if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
      const size_t significant = std::min(digits.find_first_not_of('0'), digits.size());
      long i = 0;
      bool too_large = digits.size() - significant > 9;
      if (!too_large) {
        i = std::stol(digits.substr(significant).empty() ? "0" : digits.substr(significant));
        too_large = i > PGMIO_CCF_MAX_TREE_ITEM;
      }
      if (too_large) {
        if (bad_line < 0 || line < bad_line) {
          bad_line = line;
          bad_number = digits;
        }
        continue;
      }
      if (i > last) last = i;
    }
    return bad_line < 0;
  }

  // The first line of the section (its line as written, brackets included);
  // 0 when the file has no such section.
  int32_t section_line(const std::string& section) const {
    const auto s = m_section_lines.find(section);
    return s == m_section_lines.end() ? 0 : s->second;
  }
  const std::map<std::string, int32_t>& section_lines() const { return m_section_lines; }

  bool get_ccf_value(const std::string& section, const std::string& key, std::string& value) const {
    const auto s = m_values.find("[" + section + "]");
    if (s == m_values.end()) return false;
    const auto k = s->second.find(key);
    if (k == s->second.end()) return false;
    value = k->second;
    return true;
  }

  // The fallback covers a missing section, a missing key and text that is not a number alike.
  // Callers that must tell a missing key from a value ask get_ccf_value first.
  long get_ccf_value_int(const std::string& section, const std::string& key, long fallback) const {
    std::string text;
    long v = 0;
    if (!get_ccf_value(section, key, text) || std::sscanf(text.c_str(), "%ld", &v) != 1) return fallback;
    return v;
  }

  // Leaves value untouched when it returns false, so a setting keeps what it had if the key is
  // missing or unreadable.
  bool get_ccf_value_hex(const std::string& section, const std::string& key, uint32_t& value) const {
    std::string text;
    unsigned int v = 0;
    if (!get_ccf_value(section, key, text) || std::sscanf(text.c_str(), "%X", &v) != 1) return false;
    value = v;
    return true;
  }

 private:
  std::map<std::string, std::map<std::string, std::string>> m_values;
  // Each section's first line (counted from 1).
  std::map<std::string, int32_t> m_section_lines;
};

bool ccf_has_format_section(const std::string& bytes) {
  return CCF_TEXT(bytes).section_line("[CCF Format]") != 0;
}

// The sections the older format knows ("[Input tree item N]" aside).
bool is_known_ccf_section(const std::string& section) {
  static const char* const known[] = {"[CCF Format]",     "[Output]",          "[Input]",
                                      "[POF CDA Options]", "[POF CDB Options]", "[POF CDC Options]",
                                      "[POF CDE Options]", "[Hexout Options]"};
  for (const char* k : known)
    if (section == k) return true;
  static const std::string item = "[Input tree item ";
  return section.compare(0, item.size(), item) == 0;
}

}  // namespace

bool pgmio_read_ccf_text(const std::string& bytes, PGMIO_CCF& ccf, const std::string& name) {
  const CCF_TEXT ccf_text(bytes);
  const long version = ccf_text.get_ccf_value_int("CCF Format", "Version", 0);
  ccf.set_version(static_cast<uint32_t>(version));
  if (version == 0) return true;
  for (const auto& [section, at] : ccf_text.section_lines()) {
    if (is_known_ccf_section(section)) continue;
    pgmio_report(WPGMIO_COF_LINE_WARNING(at, name,
                                         "section " + quoted(section) + " is not part of a conversion setup file; it is "
                                         "not read"));
  }
  std::string text;
  if (ccf_text.get_ccf_value("Output", "Filename", text)) ccf.set_output_file(FIO_PATH(text));
  if (ccf_text.get_ccf_value("Output", "Configuration device", text)) ccf.set_device(text);
  PGMIO_FILE_OPTIONS* options = ccf.get_file_options();
  const std::string ext = ccf.get_output_file().get_dot_extension_lower();
  if (options != nullptr && ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_POF)) {
    const PGM_DEVICE* cfg = find_cfg_device(ccf.get_device());
    const uint32_t die = cfg ? static_cast<uint32_t>(cfg->get_die_type()) : 0;
    const uint32_t family = cfg ? static_cast<uint32_t>(cfg->get_family_type()) : 0;
    uint32_t code = 0;
    if (die == 56) {
      const char* s = "POF CDB Options";
      if (ccf_text.get_ccf_value_hex(s, "JTAG user code", code)) ccf.set_user_code(code);
      if (ccf_text.get_ccf_value_int(s, "Increment JTAG code", 0) != 0) ccf.set_auto_inc_user_code(true);
      if (ccf_text.get_ccf_value(s, "Disable CONF_DONE", text)) {
        ccf.set_prog_res(ccf_text.get_ccf_value_int(s, "Disable CONF_DONE", 0) == 0);
      }
      if (version >= 2 && ccf_text.get_ccf_value_int(s, "checksum user code", 0) != 0) ccf.use_chksum_as_usercode(true);
    } else if (die == 54 || die == 55) {
      if (ccf_text.get_ccf_value_int("POF CDA Options", "Low voltage", 0) != 0) ccf.set_low_voltage_eprom(true);
    } else if (family == kFamilyLinden) {
      const char* s = "POF CDE Options";
      if (ccf_text.get_ccf_value_hex(s, "JTAG user code", code)) ccf.set_user_code(code);
      if (ccf_text.get_ccf_value(s, "Disable CONF_DONE", text)) {
        ccf.set_prog_res(ccf_text.get_ccf_value_int(s, "Disable CONF_DONE", 0) == 0);
      }
      if (version >= 2 && ccf_text.get_ccf_value_int(s, "checksum user code", 0) != 0) ccf.use_chksum_as_usercode(true);
      if (ccf_text.get_ccf_value_int(s, "Use external clock", 0) != 0) options->set_use_external_clock(true);
      if (ccf_text.get_ccf_value_int(s, "Use internal clock", 0) != 0) options->set_use_internal_clock(true);
      if (ccf_text.get_ccf_value(s, "Clock frequency", text)) {
        if (text.find(' ') == std::string::npos) text += " MHz";
        ccf.set_int_clk_freq(text);
      }
      if (ccf_text.get_ccf_value(s, "Clock divisor", text)) ccf.set_freq_div(gen_local_atof(text));
      if (ccf_text.get_ccf_value_int(s, "Compression mode", 0) != 0) ccf.set_use_compression(true);
    } else if (cfg == nullptr) {
      // An unknown device: the read fails when the device is looked up last.
    } else {
      // Serial devices and flash memories have no option section in this
      // format; a section meant for another device is not read.
      for (const char* s : {"[POF CDA Options]", "[POF CDB Options]", "[POF CDE Options]"}) {
        if (const int32_t at = ccf_text.section_line(s)) {
          pgmio_report(WPGMIO_COF_LINE_WARNING(at, name,
                                               std::string("section ") + s + " holds no options of configuration device " +
                                                   cfg->get_name() + "; it is not read"));
        }
      }
    }
  } else if (ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_HEX)) {
    const long start = ccf_text.get_ccf_value_int("Hexout Options", "Hexout start address", 0);
    ccf.set_hex_start_address(static_cast<uint32_t>(start));
    ccf.set_hex_address_count_down(ccf_text.get_ccf_value_int("Hexout Options", "Hexout count direction", 0) != 0);
  }
  const long width = ccf_text.get_ccf_value_int("Output", "Data width", 1);
  uint32_t mode = 0;
  if (version == 1) {
    mode = width == 2 ? 1 : width == 4 ? 2 : width == 8 ? 3 : 0;
  } else {
    mode = static_cast<uint32_t>(ccf_text.get_ccf_value_int("Output", "Mode", 0));
  }
  ccf.set_passive_prog_mode(static_cast<PGMIO_PASSIVE_PROGRAMMING_MODE>(mode));
  if (mode == PGMIO_FAST_PARALLEL) {
    if (options) options->set_data_width(8u);
  } else if (width >= 1 && width <= 8) {
    ccf.set_width(static_cast<uint32_t>(width));
  }

  // Items after the last one present would only be unrecognised types: the
  // count a file claims does not make the read longer than the file.
  long last_item = -1;
  int32_t bad_line = -1;
  std::string bad_number;
  if (!ccf_text.last_tree_item(last_item, bad_line, bad_number)) {
    pgmio_report(EPGMIO_COF_LINE_ERROR(bad_line, name,
                                       "input tree item " + bad_number + " is above the largest item number " +
                                           std::to_string(PGMIO_CCF_MAX_TREE_ITEM)));
    return false;
  }
  const long n_items = std::min(ccf_text.get_ccf_value_int("Input", "File tree count", 0), last_item + 1);
  int32_t page = -1;
  int32_t line = 0;
  uint32_t file_position = 0;
  uint32_t hex_position = 0;
  int branch = -1;
  bool ok = true;
  for (long i = 0; i < n_items && ok; ++i) {
    char section[64];
    std::snprintf(section, sizeof section, "%s %ld", "Input tree item", i);
    const long type = ccf_text.get_ccf_value_int(section, "type", 7);
    switch (type) {
      case 0:
      case 1:
      case 3:
        branch = static_cast<int>(type);
        hex_position = 0;
        break;
      case 2: {
        ++page;
        if (page >= static_cast<int32_t>(PGMIO_CCF::MAX_PAGES)) {
          pgmio_report(EPGMIO_COF_LINE_ERROR(ccf_text.section_line(std::string("[") + section + "]"), name,
                                             "input tree item " + std::to_string(i) + " opens page " +
                                                 std::to_string(page + 1) + "; a conversion has at most " +
                                                 std::to_string(PGMIO_CCF::MAX_PAGES) + " pages"));
          ok = false;
          break;
        }
        if (!ccf.set_n_pages(static_cast<uint32_t>(page) + 1) || !ccf.set_page(static_cast<uint32_t>(page))) {
          ok = false;
          break;
        }
        line = ccf.get_width() > 1 ? -1 : 0;
        file_position = 0;
        for (int j = 0; j < 8; ++j) {
          char key[16];
          std::snprintf(key, sizeof key, "%s %d", "Page", j);
          if (ccf_text.get_ccf_value_int(section, key, 0) == 1) ccf.set_page_number(static_cast<uint32_t>(j));
        }
        break;
      }
      case 5:
        ++line;
        file_position = 0;
        break;
      case 6: {
        std::string path;
        ccf_text.get_ccf_value(section, "Filepath", path);
        if (line < 0 || page < 0 ||
            !ccf.add_sof_file(FIO_PATH(path), file_position, static_cast<uint32_t>(line),
                              static_cast<uint32_t>(page))) {
          ok = false;
        } else {
          ++file_position;
        }
        break;
      }
      case 4: {
        std::string path;
        ccf_text.get_ccf_value(section, "Filepath", path);
        const HEX_FILE file(FIO_PATH(path), ccf_text.get_ccf_value_int(section, "Addressing mode", 0) != 1);
        bool added = false;
        if (branch == 0) {
          added = ccf.add_top_boot_file(file, hex_position, 0);
        } else if (branch == 1) {
          added = ccf.add_main_block_file(file, hex_position, 0);
        } else if (branch == 3) {
          added = ccf.add_bottom_boot_file(file, hex_position, 0);
        } else {
          msg_local_vdebug("PGMIO", "Unknown current branch!");
          break;
        }
        if (!added) {
          ok = false;
        } else {
          ++hex_position;
        }
        break;
      }
      default:
        msg_local_vdebug("PGMIO", "Unrecognized type in tree.");
        break;
    }
  }
  if (mode == PGMIO_FAST_PARALLEL) ccf.set_width(8);
  return ok;
}

bool PGMIO_CCF::open_ccf(const FIO_PATH& path, PGMIO_CCF& conversion) {
  std::string bytes;
  FIO_OPEN_ERROR error;
  if (!fio_read_input_file(path, PGMIO_COF_MAX_FILE_BYTES, bytes, error)) return false;
  return pgmio_read_ccf_text(bytes, conversion, path.get_full_path());
}
