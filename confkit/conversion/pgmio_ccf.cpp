// The conversion set: its data model and accessors.
#include "confkit/conversion/pgmio_ccf.h"

#include <algorithm>
#include <utility>

#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/platform/cfgcipher.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/tunables.h"

namespace {

constexpr uint32_t kFamilyCfi = 23;

// Moves the entry at position one place towards the front (up) or the back.
template <class LIST>
bool move_entry(LIST& list, uint32_t position, bool up) {
  if (position >= list.size()) return false;
  if (up) {
    if (position == 0) return false;
    std::swap(list[position - 1], list[position]);
  } else {
    // The last entry has nothing behind it to change places with: in a list of three, moving
    // position 2 back returns false and changes nothing.
    if (position + 1 >= list.size()) return false;
    std::swap(list[position], list[position + 1]);
  }
  return true;
}

// Adds a copy of the file at the end or before the entry at position. With two entries, position 2
// appends and 3 is refused. The number is applied just to an insertion before an existing entry;
// an appended file keeps its own.
bool add_hex(HEX_FILE_LIST& list, const HEX_FILE& file, uint32_t position, uint32_t number) {
  // APPEND is tested before the range check so that it is not judged as a position.
  if (position == PGMIO_CCF::APPEND || position == list.size()) {
    list.push_back(file);
    return true;
  }
  if (position > list.size()) return false;
  HEX_FILE copy = file;
  copy.set_number(number);
  list.insert(list.begin() + position, copy);
  return true;
}

// Later entries move down by one, so positions a caller remembers beyond this one are out of date
// afterwards.
bool del_hex(HEX_FILE_LIST& list, uint32_t position) {
  if (position >= list.size()) return false;
  list.erase(list.begin() + position);
  return true;
}

}  // namespace

// ---- CCF_PAGE

bool CCF_PAGE::set_width(uint32_t width) {
  // A refused width leaves the lines as they were. Narrowing drops the chains of the lines cut off
  // together with their entries, and widening adds empty chains.
  if (width < 1 || width > MAX_LINES) return false;
  m_lines.resize(width);
  return true;
}

// Gives a pointer into the page's own storage. It should not be kept across set_width(), whose
// resize can invalidate it.
PGM_ELEMENT_CHAIN* CCF_PAGE::get_chain(uint32_t line) {
  return line < m_lines.size() ? &m_lines[line] : nullptr;
}

const PGM_ELEMENT_CHAIN* CCF_PAGE::get_chain(uint32_t line) const {
  return line < m_lines.size() ? &m_lines[line] : nullptr;
}

// ---- construction

PGMIO_CCF::PGMIO_CCF(const FIO_PATH& output, const std::string& device, PGMIO_FILE_OPTIONS* options,
                     uint32_t width, uint32_t n_pages)
    : m_options(options), m_width(width), m_n_pages(n_pages), m_output(output), m_device(device) {
  // Page objects are created for the whole array, not just for n_pages, so raising the count later
  // needs no allocation and page_at() finds no empty slot.
  for (auto& page : m_pages) page = std::make_unique<CCF_PAGE>();
}

PGMIO_CCF::~PGMIO_CCF() = default;

// The pages must exist before the assignment runs, because operator= copies into page objects and
// does not create them.
PGMIO_CCF::PGMIO_CCF(const PGMIO_CCF& other) {
  for (auto& page : m_pages) page = std::make_unique<CCF_PAGE>();
  *this = other;
}

// Copies member by member, so a new data member has to be added here as well, which also serves
// the copy constructor. The options are copied as a pointer: both sets then read and change the
// same options object.
PGMIO_CCF& PGMIO_CCF::operator=(const PGMIO_CCF& other) {
  if (this == &other) return *this;
  m_options = other.m_options;
  m_width = other.m_width;
  m_n_pages = other.m_n_pages;
  m_current_page = other.m_current_page;
  m_option_start_address = other.m_option_start_address;
  m_top_boot = other.m_top_boot;
  m_main_block = other.m_main_block;
  m_bottom_boot = other.m_bottom_boot;
  m_output = other.m_output;
  m_hlpr_file = other.m_hlpr_file;
  m_hlpr_device = other.m_hlpr_device;
  m_device = other.m_device;
  // Pages beyond the current count are copied too, as set_n_pages() can bring them back into use.
  // Contents are assigned and the page objects stay separate.
  for (uint32_t i = 0; i < MAX_PAGES; ++i) *m_pages[i] = *other.m_pages[i];
  m_version = other.m_version;
  m_diff_path = other.m_diff_path;
  m_flags_a = other.m_flags_a;
  m_flags_b = other.m_flags_b;
  m_mode = other.m_mode;
  m_kpf_flags = other.m_kpf_flags;
  m_key_mode = other.m_key_mode;
  return *this;
}

// ---- pages

CCF_PAGE* PGMIO_CCF::page_at(uint32_t page) {
  // The argument goes through resolve_page() before it is checked. The test against MAX_PAGES is
  // needed besides the page count, since the constructor stores its n_pages unchecked. Callers
  // turn the null result into false, a default value or no action.
  const uint32_t p = resolve_page(page);
  return p < m_n_pages && p < MAX_PAGES ? m_pages[p].get() : nullptr;
}

const CCF_PAGE* PGMIO_CCF::page_at(uint32_t page) const {
  const uint32_t p = resolve_page(page);
  return p < m_n_pages && p < MAX_PAGES ? m_pages[p].get() : nullptr;
}

// Lowering the count hides the pages above it without clearing them, so their contents return when
// the count is raised again. The current page is pulled back into range: with page 5 current, a
// count of 3 makes page 2 current.
bool PGMIO_CCF::set_n_pages(uint32_t n) {
  if (n < 1 || n > MAX_PAGES) return false;
  m_n_pages = n;
  if (m_current_page >= n) m_current_page = n - 1;
  return true;
}

bool PGMIO_CCF::set_page(uint32_t page) {
  // The current page is checked against the count in use, not against MAX_PAGES, and a refused
  // call leaves it unchanged.
  if (page >= m_n_pages) return false;
  m_current_page = page;
  return true;
}

void PGMIO_CCF::set_start_address(uint32_t address, uint32_t page) {
  if (CCF_PAGE* p = page_at(page)) p->m_start_address = address;
}

void PGMIO_CCF::set_end_address(uint32_t address, uint32_t page) {
  if (CCF_PAGE* p = page_at(page)) p->m_end_address = address;
}

uint32_t PGMIO_CCF::get_start_address(uint32_t page) const {
  const CCF_PAGE* p = page_at(page);
  // A missing page gives 0, which the caller cannot tell from a real start address of 0.
  return p ? p->m_start_address : 0;
}

uint32_t PGMIO_CCF::get_end_address(uint32_t page) const {
  const CCF_PAGE* p = page_at(page);
  return p ? p->m_end_address : 0;
}

// The device is looked up by name at each call, so the answer follows the current m_device. An
// unknown name counts as no CFI device.
bool PGMIO_CCF::cfg_is_cfi() const {
  const PGM_DEVICE* device = PGM_DEVICE_INDEX::lookup_device(m_device);
  return device != nullptr && static_cast<uint32_t>(device->get_family_type()) == kFamilyCfi;
}

void PGMIO_CCF::set_addr_scheme(PGMIO_PAGE_ADDRESS_MODE mode, uint32_t page) {
  CCF_PAGE* p = page_at(page);
  if (p == nullptr) return;
  // The first page may leave sequential addressing only on a CFI device, while other pages take
  // any mode. Comparing the page pointer, not the argument, tests the page that was really
  // selected. The refusal is silent, so a caller that needs to know must read the mode back.
  if (p == m_pages[0].get() && mode != PGMIO_PAGE_SEQUENTIAL && !cfg_is_cfi()) return;
  p->m_addr_mode = mode;
}

PGMIO_PAGE_ADDRESS_MODE PGMIO_CCF::get_addr_scheme(uint32_t page) const {
  const CCF_PAGE* p = page_at(page);
  return p ? p->m_addr_mode : PGMIO_PAGE_SEQUENTIAL;
}

void PGMIO_CCF::set_page_user_name(const std::string& name, uint32_t page) {
  if (CCF_PAGE* p = page_at(page)) p->m_user_name = name;
}

std::string PGMIO_CCF::get_page_user_name(uint32_t page) const {
  const CCF_PAGE* p = page_at(page);
  return p ? p->m_user_name : std::string();
}

// Marks number n in the flags of the selected page. The flags are one byte with one bit per
// number, hence the limit of 8. A page may hold several numbers: flags 0x01 with n=3 become 0x09.
bool PGMIO_CCF::set_page_number(uint32_t n, uint32_t page) {
  CCF_PAGE* p = page_at(page);
  if (p == nullptr || n >= 8) return false;
  p->m_page_flags = static_cast<uint8_t>(p->m_page_flags | (1u << n));
  return true;
}

bool PGMIO_CCF::clr_page_number(uint32_t n, uint32_t page) {
  CCF_PAGE* p = page_at(page);
  if (p == nullptr || n >= 8) return false;
  // Only bit n is cleared, so 0x09 with n=0 becomes 0x08. Clearing a number that was not set also
  // returns true.
  p->m_page_flags = static_cast<uint8_t>(p->m_page_flags & ~(1u << n));
  return true;
}

uint8_t PGMIO_CCF::get_page_flags(uint32_t page) const {
  const CCF_PAGE* p = page_at(page);
  // A missing page gives the same 0 as a page without numbers.
  return p ? p->m_page_flags : 0;
}

void PGMIO_CCF::set_padding_mask(uint8_t mask, uint32_t page) {
  if (CCF_PAGE* p = page_at(page)) p->m_padding_mask = mask;
}

uint8_t PGMIO_CCF::get_padding_mask(uint32_t page) const {
  const CCF_PAGE* p = page_at(page);
  return p ? p->m_padding_mask : 0;
}

// ---- SRAM Object Files

bool PGMIO_CCF::add_sof_file(const FIO_PATH& path, uint32_t position, uint32_t line, uint32_t page) {
  CCF_PAGE* p = page_at(page);
  // Both limits are checked because m_width and the page's number of lines are stored separately.
  // The target is tested before the element is built, so a bad line or page is refused without
  // that work.
  if (p == nullptr || line >= m_width || p->get_chain(line) == nullptr) return false;
  auto element = std::make_shared<PGM_CHAIN_ELEMENT>();
  // The mode held by the options wins, and m_mode is used when the set has no options.
  const PGMIO_PASSIVE_PROGRAMMING_MODE mode = m_options ? m_options->get_mode() : m_mode;
  if (!PGM_CHAIN_ELEMENT::create_chain_element(element.get(), false, path.str().c_str(), false, mode)) {
    return false;
  }
  return add_chain_element(std::move(element), position, line, page);
}

// Inserts a finished element into the chain of one line. It is also the last step of
// add_sof_file(). A position at or past the end appends, unlike in the HEX lists, where a position
// past the end is refused.
bool PGMIO_CCF::add_chain_element(PGM_CHAIN_ELEMENT_PTR element, uint32_t position, uint32_t line,
                                  uint32_t page) {
  CCF_PAGE* p = page_at(page);
  if (p == nullptr || element == nullptr || line >= m_width) return false;
  PGM_ELEMENT_CHAIN* chain = p->get_chain(line);
  if (chain == nullptr) return false;
  if (position == APPEND || position >= chain->size()) {
    chain->push_back(std::move(element));
  } else {
    chain->insert(chain->begin() + position, std::move(element));
  }
  return true;
}

bool PGMIO_CCF::del_sof_file(uint32_t position, uint32_t line, uint32_t page) {
  CCF_PAGE* p = page_at(page);
  PGM_ELEMENT_CHAIN* chain = p ? p->get_chain(line) : nullptr;
  if (chain == nullptr || position >= chain->size()) return false;
  // The chain gives up its hold on the element here, so a raw pointer obtained earlier from
  // get_sof_file() may no longer be valid.
  chain->erase(chain->begin() + position);
  return true;
}

// The pointer is borrowed from the chain, and the caller must not delete it. The method is const,
// yet the element can be changed through the pointer, which the setters for compression and key
// files use.
PGM_CHAIN_ELEMENT* PGMIO_CCF::get_sof_file(uint32_t position, uint32_t line, uint32_t page) const {
  const PGM_ELEMENT_CHAIN* chain = get_device_chain(line, page);
  return chain != nullptr && position < chain->size() ? (*chain)[position].get() : nullptr;
}

uint32_t PGMIO_CCF::get_n_sof_files(uint32_t line, uint32_t page) const {
  const PGM_ELEMENT_CHAIN* chain = get_device_chain(line, page);
  // A count of 0 means either an empty chain or a line or page that does not exist.
  return chain ? static_cast<uint32_t>(chain->size()) : 0;
}

// Exchanges the entry with the one before it in the same line. It returns false at position 0,
// past the end, or when the page or line does not exist.
bool PGMIO_CCF::move_up_sof_files(uint32_t position, uint32_t line, uint32_t page) {
  CCF_PAGE* p = page_at(page);
  PGM_ELEMENT_CHAIN* chain = p ? p->get_chain(line) : nullptr;
  return chain != nullptr && move_entry(*chain, position, true);
}

bool PGMIO_CCF::move_down_sof_files(uint32_t position, uint32_t line, uint32_t page) {
  CCF_PAGE* p = page_at(page);
  PGM_ELEMENT_CHAIN* chain = p ? p->get_chain(line) : nullptr;
  return chain != nullptr && move_entry(*chain, position, false);
}

const PGM_ELEMENT_CHAIN* PGMIO_CCF::get_device_chain(uint32_t line, uint32_t page) const {
  const CCF_PAGE* p = page_at(page);
  return p ? p->get_chain(line) : nullptr;
}

// ---- HEX lists

bool PGMIO_CCF::add_top_boot_file(const HEX_FILE& f, uint32_t pos, uint32_t n) { return add_hex(m_top_boot, f, pos, n); }
bool PGMIO_CCF::add_main_block_file(const HEX_FILE& f, uint32_t pos, uint32_t n) { return add_hex(m_main_block, f, pos, n); }
bool PGMIO_CCF::add_bottom_boot_file(const HEX_FILE& f, uint32_t pos, uint32_t n) { return add_hex(m_bottom_boot, f, pos, n); }
bool PGMIO_CCF::del_top_boot_file(uint32_t pos) { return del_hex(m_top_boot, pos); }
bool PGMIO_CCF::del_main_block_file(uint32_t pos) { return del_hex(m_main_block, pos); }
bool PGMIO_CCF::del_bottom_boot_file(uint32_t pos) { return del_hex(m_bottom_boot, pos); }
// These lookups return the address of the entry inside the list. Adding or deleting files can
// invalidate it, and a move exchanges the entries, so the same address may then show another file.
const HEX_FILE* PGMIO_CCF::get_top_boot_file(uint32_t pos) const { return pos < m_top_boot.size() ? &m_top_boot[pos] : nullptr; }
const HEX_FILE* PGMIO_CCF::get_main_block_file(uint32_t pos) const { return pos < m_main_block.size() ? &m_main_block[pos] : nullptr; }
const HEX_FILE* PGMIO_CCF::get_bottom_boot_file(uint32_t pos) const { return pos < m_bottom_boot.size() ? &m_bottom_boot[pos] : nullptr; }
// The overloads without const let a caller edit an entry in place, without removing and adding it
// again.
HEX_FILE* PGMIO_CCF::get_top_boot_file(uint32_t pos) { return pos < m_top_boot.size() ? &m_top_boot[pos] : nullptr; }
HEX_FILE* PGMIO_CCF::get_main_block_file(uint32_t pos) { return pos < m_main_block.size() ? &m_main_block[pos] : nullptr; }
HEX_FILE* PGMIO_CCF::get_bottom_boot_file(uint32_t pos) { return pos < m_bottom_boot.size() ? &m_bottom_boot[pos] : nullptr; }
bool PGMIO_CCF::move_up_top_boot_files(uint32_t pos) { return move_entry(m_top_boot, pos, true); }
bool PGMIO_CCF::move_up_main_block_files(uint32_t pos) { return move_entry(m_main_block, pos, true); }
bool PGMIO_CCF::move_up_bottom_files(uint32_t pos) { return move_entry(m_bottom_boot, pos, true); }
bool PGMIO_CCF::move_down_top_boot_files(uint32_t pos) { return move_entry(m_top_boot, pos, false); }
bool PGMIO_CCF::move_down_main_block_files(uint32_t pos) { return move_entry(m_main_block, pos, false); }
bool PGMIO_CCF::move_down_bottom_files(uint32_t pos) { return move_entry(m_bottom_boot, pos, false); }

// ---- width and options

bool PGMIO_CCF::set_width(uint32_t width) {
  // The width is kept in the set, in the options and as the number of lines of each page, so it
  // has to be changed through this method to keep them in step. An invalid width changes none of
  // them.
  if (width < 1 || width > MAX_WIDTH) return false;
  m_width = width;
  if (m_options) m_options->set_data_width(width);
  // Unused pages are resized as well, so that they have the right lines when the page count is
  // raised. A smaller width drops the chains of the removed lines on all pages.
  for (auto& page : m_pages) page->set_width(width);
  return true;
}

// This and the following settings live in the options object, not in the set. Without options a
// setter does nothing and a getter returns a default, so a value set then is lost.
void PGMIO_CCF::set_user_code(uint32_t code) {
  if (m_options) m_options->set_eprom_jtag_code(code);
}
uint32_t PGMIO_CCF::get_user_code() const {
  return m_options ? m_options->get_option_value(PCF_OPT_JTAG_USER_CODE).get_number() : 0;
}
void PGMIO_CCF::set_auto_inc_user_code(bool on) {
  if (m_options) m_options->set_increment_jtag_eprom(on);
}
bool PGMIO_CCF::get_auto_inc_user_code() const { return m_options && m_options->is_increment_jtag_eprom(); }
void PGMIO_CCF::set_ext_clk(bool external) {
  if (m_options == nullptr) return;
  // The internal and the external clock are separate options and are written as a pair, so that
  // exactly one is requested. get_ext_clk() reads back the external one alone.
  m_options->set_use_internal_clock(!external);
  m_options->set_use_external_clock(external);
}
bool PGMIO_CCF::get_ext_clk() const {
  return m_options && m_options->get_option_value(PCF_OPT_EXTERNAL_CLOCK).is_set();
}
void PGMIO_CCF::set_int_clk_freq(const std::string& text) {
  if (m_options) m_options->set_clock_frequency(text);
}
std::string PGMIO_CCF::get_int_clk_freq() const {
  return m_options ? m_options->get_clock_freq_string() : std::string();
}
void PGMIO_CCF::set_freq_div(double divisor) {
  if (m_options) m_options->set_clock_divisor(divisor);
}
// Without options the divisor reads as 1.0, which leaves a frequency unchanged and is safe to
// divide by.
double PGMIO_CCF::get_freq_div() const { return m_options ? m_options->get_clock_divisor() : 1.0; }
void PGMIO_CCF::set_prog_res(bool on) {
  if (m_options) m_options->set_prog_res(on);
}
bool PGMIO_CCF::get_prog_res() const {
  // The value is read back through the option for disabled pull-ups, although it is written with
  // set_prog_res().
  return m_options && m_options->get_option_value(PCF_OPT_DISABLE_PULLUPS).is_set();
}
void PGMIO_CCF::set_use_compression(bool on) {
  if (m_options) m_options->set_use_compression(on);
}
bool PGMIO_CCF::get_use_compression() const {
  return m_options && m_options->get_option_value(PCF_OPT_COMPRESSION).is_set();
}
void PGMIO_CCF::set_low_voltage_eprom(bool on) {
  if (m_options) m_options->set_low_voltage(on);
}
bool PGMIO_CCF::get_low_voltage_eprom() const {
  return m_options && m_options->get_option_value(PCF_OPT_LOW_VOLTAGE).is_set();
}
void PGMIO_CCF::set_hex_start_address(uint32_t address) {
  if (m_options) m_options->set_hex_start_address(address);
}
uint32_t PGMIO_CCF::get_hex_start_address() const { return m_options ? m_options->get_hex_start_address() : 0; }
void PGMIO_CCF::set_hex_address_count_down(bool down) {
  // The options store the opposite sense, counting up, so the flag is inverted here and again when
  // it is read.
  if (m_options) m_options->set_hex_address_count_up(!down);
}
// With no options the answer is false, the same as for counting up.
bool PGMIO_CCF::get_hex_address_count_down() const { return m_options && !m_options->hex_address_count_up(); }
void PGMIO_CCF::set_passive_prog_mode(PGMIO_PASSIVE_PROGRAMMING_MODE mode) {
  // The mode is kept in the set as well as in the options, because add_sof_file() falls back on
  // this copy when there are no options.
  m_mode = mode;
  if (m_options) m_options->set_mode(mode);
}
void PGMIO_CCF::use_chksum_as_usercode(bool on) {
  if (m_options) m_options->set_use_eprom_auto_usercode(on);
}
bool PGMIO_CCF::is_chksum_as_usercode() const { return m_options && m_options->get_use_eprom_auto_usercode(); }
void PGMIO_CCF::set_cds_bin(bool on) {
  if (m_options) m_options->set_create_cds_bin_file(on);
}
bool PGMIO_CCF::get_cds_bin() const { return m_options && m_options->create_cds_bin_file(); }

// ---- key programming files

CFGCIPHER_TYPE_SUPPORTED PGMIO_CCF::get_aes_support_level() {
  // Asks the cipher for its key variant and stores the matching level in m_key_mode. Although it
  // is named as a getter, the call changes the set: it renews m_key_mode and, when a variant is
  // supported, m_kpf_flags.
  msg_local_vdebug("PGMIO", "aes_check");
  const CFGCIPHER cipher;
  switch (cipher.key_variant()) {
    case CFGCIPHER_AES128: m_key_mode = CFGCIPHER_TYPE_AES128; break;
    case CFGCIPHER_AES256: m_key_mode = CFGCIPHER_TYPE_AES256; break;
    // Returns at once, so the output flags keep their earlier value when no key variant is
    // supported.
    default: m_key_mode = CFGCIPHER_TYPE_NOT_SUPPORTED; return m_key_mode;
  }
  // Collects one bit for each kind of output in a local value that then replaces the old flags as
  // a whole. With the first and third settings on and the second off, the result is 0x01 | 0x04 =
  // 0x05.
  uint8_t flags = 0;
  if (cfg_is_on("kpf_write_stapl_text", true)) flags |= 0x01;
  if (cfg_is_on("kpf_uncompressed_byte_code", false)) flags |= 0x02;
  if (cfg_is_on("kpf_write_svf", true)) flags |= 0x04;
  m_kpf_flags = flags;
  return m_key_mode;
}

PGM_CHAIN_ELEMENT* PGMIO_CCF::element_at(uint32_t line, uint32_t page, uint32_t index) const {
  // The argument order differs between the two methods: index comes last here but first in
  // get_sof_file(). All three are plain integers, so the compiler would not notice a mix-up.
  return get_sof_file(index, line, page);
}

void PGMIO_CCF::set_compress_bitstream(bool on, uint32_t line, uint32_t page, uint32_t index) {
  // Compression does not depend on key file support, unlike the key file settings below. An index
  // without an element is ignored.
  if (PGM_CHAIN_ELEMENT* e = element_at(line, page, index)) e->set_compress_bitstream(on);
}

bool PGMIO_CCF::is_bitstream_cmp_enabled(uint32_t line, uint32_t page, uint32_t index) const {
  const PGM_CHAIN_ELEMENT* e = element_at(line, page, index);
  return e != nullptr && e->compress_bitstream();
}

void PGMIO_CCF::set_gen_kpf(bool on, uint32_t line, uint32_t page, uint32_t index) {
  // Without key file support the request is dropped silently and the element keeps its earlier
  // setting.
  if (!key_files_supported()) return;
  if (PGM_CHAIN_ELEMENT* e = element_at(line, page, index)) e->set_generate_key_prog_file(on);
}

bool PGMIO_CCF::is_gen_kpf(uint32_t line, uint32_t page, uint32_t index) const {
  // The support test comes before the element's own flag, so an element that was marked for a key
  // file still reads as false when support is absent.
  if (!key_files_supported()) return false;
  const PGM_CHAIN_ELEMENT* e = element_at(line, page, index);
  return e != nullptr && e->generate_key_prog_file();
}

void PGMIO_CCF::set_kpf_path(const FIO_PATH& path, uint32_t line, uint32_t page, uint32_t index) {
  if (!key_files_supported()) return;
  if (PGM_CHAIN_ELEMENT* e = element_at(line, page, index)) e->set_kpf_path(path);
}

FIO_PATH PGMIO_CCF::get_kpf_path(uint32_t line, uint32_t page, uint32_t index) const {
  // An empty path can mean no support, no such element, or an element whose path was never set, so
  // it does not tell the caller which.
  if (!key_files_supported()) return FIO_PATH();
  const PGM_CHAIN_ELEMENT* e = element_at(line, page, index);
  return e ? e->get_kpf_path() : FIO_PATH();
}
