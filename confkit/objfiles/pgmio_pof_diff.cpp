#include "confkit/objfiles/pgmio_pof_diff.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_file_errors.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/core/pgmio_options.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/jtag/pgmio_jam.h"
#include "confkit/objfiles/pgmio_raw_writers.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/utilkit.h"

namespace {

void internal_error(const char* condition, int line) {
  MSG_INTERNAL_ERROR::report(condition, "PGMIO", __FILE__, line);
}

// A page-table entry: 23 bits of 16-bit-word address, 25 bits of size in
// 4-bit units.
constexpr uint32_t kEntryBytes = 6;
constexpr uint32_t kPages = 8;
constexpr uint32_t kFlagBits = 4;
// The option bits copied with the page of a remote update.
constexpr uint32_t kOptionAreaBytes = 64;

// The device images come from files: every read of their option bits and
// page table is checked against their size first.
bool read_bits(std::span<const uint8_t> image, uint64_t position, uint32_t n, uint64_t& value) {
  if (n > 64 || position + n > uint64_t{image.size()} * 8) return false;
  value = 0;
  for (uint32_t k = 0; k < n; ++k) {
    const uint64_t bit = position + k;
    if ((image[bit / 8] >> (bit % 8)) & 1u) value |= uint64_t{1} << k;
  }
  return true;
}

bool read_entry(std::span<const uint8_t> image, uint64_t table_byte, uint32_t page, uint64_t& entry) {
  return read_bits(image, (table_byte + uint64_t{kEntryBytes} * page) * 8, kEntryBytes * 8, entry);
}

// Where a page's bytes lie: from its address up to the top address, and the
// rest (of a page that runs past the top address) from address 0.
struct EXTENT {
  uint32_t address = 0;
  uint32_t bits = 0;
  uint32_t high_bytes = 0;
  uint32_t low_bytes = 0;
};

// False when the entry places the page outside the device: a start past the
// top address, or a rest past the top that would reach into the option bits.
bool page_extent(uint64_t entry, uint32_t top, uint32_t page_area, EXTENT& extent) {
  const uint64_t address = (entry & 0x7FFFFFu) * 2;
  const uint64_t bits = ((entry >> 23) & 0x1FFFFFFu) * 4;
  const uint64_t bytes = (bits + 7) / 8;
  if (address > top) return false;
  extent.address = static_cast<uint32_t>(address);
  extent.bits = static_cast<uint32_t>(bits);
  const uint64_t room = uint64_t{top} - address + 1;
  extent.high_bytes = static_cast<uint32_t>(std::min(bytes, room));
  extent.low_bytes = static_cast<uint32_t>(bytes - extent.high_bytes);
  return extent.low_bytes <= page_area;
}

// Bit i of the mask is cleared when page i is used (its page-select bit is 0).
uint8_t page_mask(uint64_t select, uint32_t n_bits) {
  uint8_t mask = 0xFF;
  for (uint32_t i = 0; i < n_bits; ++i)
    if (((select >> i) & 1u) == 0) mask = static_cast<uint8_t>(mask & ~(1u << i));
  return mask;
}

void report_corrupted() { pgmio_report(OPGMIO_CANNT_GENERATE_DIFF_FILE()); }

}  // namespace

PGMIO_POF_DIFF::PGMIO_POF_DIFF(const PGMIO_BITFIELD* old_bitfield, const PGMIO_BITFIELD* new_bitfield,
                               PGM_DEVICE* device, const FIO_PATH& output, const FIO_PATH& new_file,
                               const FIO_PATH& old_file, bool remote)
    : m_old(old_bitfield),
      m_new(new_bitfield),
      m_device(device),
      m_output(output),
      m_new_file(new_file),
      m_old_file(old_file),
      m_remote(remote) {}

// ---------------------------------------------------------------------------
// Checks

bool PGMIO_POF_DIFF::initial_check(OUTPUT& output) {
  const std::string ext = m_output.get_dot_extension_lower();
  const auto is = [&](int type) {
    return !ext.empty() && ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(type);
  };
  if (is(FIO_EXT_JAM) || is(FIO_EXT_JBC)) {
    output = OUTPUT::STAPL;
  } else if (is(FIO_EXT_POF)) {
    output = OUTPUT::POF;
  } else if (is(FIO_EXT_HEX)) {
    output = OUTPUT::HEX;
  } else {
    pgmio_report(OPGMIO_OUTPUT_FILE_FORMAT_NOT_SUPPORTED(m_output.get_extension()));
    return false;
  }
  bool ok = true;
  if (m_device == nullptr) {
    internal_error("m_device != NULL", __LINE__);
    ok = false;
  }
  if (m_old == nullptr) {
    internal_error("m_old_bitfield != NULL", __LINE__);
    ok = false;
  }
  if (m_new == nullptr) {
    internal_error("m_new_bitfield != NULL", __LINE__);
    ok = false;
  }
  return ok;
}

bool PGMIO_POF_DIFF::read_layout(LAYOUT& layout) {
  const PGMIO_PCF_FILE_INFO* pcf =
      m_device->get_pcf_info() ? m_device->get_pcf_info()->get_first(m_device->get_pcf()) : nullptr;
  if (pcf == nullptr || pcf->get_linden_constants_list().empty()) {
    internal_error("linden != NULL", __LINE__);
    return false;
  }
  const PGMIO_LINDEN_CONSTANTS* linden = pcf->get_linden_constants(0xFFFF);
  layout.page_area = linden->m_option_bits_addr;
  layout.top = linden->m_top_address;
  const PGMIO_PCF_OPTIONS* select = nullptr;
  const PGMIO_PCF_OPTIONS* flags = nullptr;
  const PGMIO_PCF_OPTIONS* table = nullptr;
  for (const PGMIO_PCF_OPTIONS& o : pcf->get_options_list()) {
    if (o.m_option == PCF_OPT_PAGE_SELECT) select = &o;
    if (o.m_option == PCF_OPT_PAGE_FLAGS) flags = &o;
    if (o.m_option == PCF_OPT_PAGE_TABLE) table = &o;
  }
  if (select == nullptr || flags == nullptr || table == nullptr) {
    internal_error("page table options != NULL", __LINE__);
    return false;
  }
  if (table->m_position % 8 != 0) {
    internal_error("(master_page_option_address % 8) == 0", __LINE__);
    return false;
  }
  const uint64_t base = uint64_t{layout.page_area} * 8;
  layout.select_bit = base + select->m_position;
  layout.select_bits = std::min<uint32_t>(select->m_size, kPages);
  layout.flags_bit = base + flags->m_position;
  layout.table_byte = (base + table->m_position) / 8;
  // Both images must hold the whole device up to its top address, the option
  // bits included; an image read from a shorter file cannot be compared.
  const uint64_t device_bytes = uint64_t{layout.top} + 1;
  if (device_bytes * 8 > 0xFFFFFFFFu || uint64_t{layout.page_area} + kOptionAreaBytes > device_bytes) {
    internal_error("linden->m_top_address", __LINE__);
    return false;
  }
  if (m_old->get_byte_size() < device_bytes || m_new->get_byte_size() < device_bytes) {
    report_corrupted();
    return false;
  }
  return true;
}

bool PGMIO_POF_DIFF::compare_data(const LAYOUT& layout, uint32_t page) {
  const auto old_image = m_old->data();
  const auto new_image = m_new->data();
  uint64_t old_entry = 0, new_entry = 0, old_flag = 0, new_flag = 0;
  const uint64_t flag_bit = layout.flags_bit + uint64_t{kFlagBits} * page;
  if (!read_entry(old_image, layout.table_byte, page, old_entry) ||
      !read_entry(new_image, layout.table_byte, page, new_entry) ||
      !read_bits(old_image, flag_bit, kFlagBits, old_flag) ||
      !read_bits(new_image, flag_bit, kFlagBits, new_flag)) {
    report_corrupted();
    return false;
  }
  if (old_entry != new_entry || old_flag != new_flag) {
    internal_error("data do not match", __LINE__);
    return false;
  }
  EXTENT extent;
  if (!page_extent(old_entry, layout.top, layout.page_area, extent)) {
    report_corrupted();
    return false;
  }
  const uint8_t* a = old_image.data();
  const uint8_t* b = new_image.data();
  if (std::memcmp(a + extent.address, b + extent.address, extent.high_bytes) != 0 ||
      std::memcmp(a, b, extent.low_bytes) != 0) {
    internal_error("data do not match", __LINE__);
    return false;
  }
  return true;
}

bool PGMIO_POF_DIFF::prepare(PLAN& plan) {
  if (!initial_check(plan.output)) return false;
  LAYOUT layout;
  if (!read_layout(layout)) return false;
  uint64_t old_select = 0, new_select = 0;
  if (!read_bits(m_old->data(), layout.select_bit, layout.select_bits, old_select) ||
      !read_bits(m_new->data(), layout.select_bit, layout.select_bits, new_select)) {
    report_corrupted();
    return false;
  }
  uint8_t old_mask = page_mask(old_select, layout.select_bits);
  const uint8_t new_mask = page_mask(new_select, layout.select_bits);
  // A local-update base marks page 1 used before it holds anything.
  if (!m_remote && old_mask == 0xFC) old_mask = 0xFE;
  if (old_mask == 0xFF) {
    internal_error("fir_page_mask != 0xFF", __LINE__);
    return false;
  }
  if (new_mask == 0xFF) {
    internal_error("sec_page_mask != 0xFF", __LINE__);
    return false;
  }
  // A remote update that replaced its last page: the pages before it stay.
  if (m_remote && old_mask == new_mask) old_mask = static_cast<uint8_t>((old_mask >> 1) | 0x80);
  if (old_mask == new_mask) {
    internal_error("pages used are same", __LINE__);
    return false;
  }
  for (uint32_t i = 0; i < kPages; ++i)
    if (((old_mask >> i) & 1u) == 0 && !compare_data(layout, i)) return false;

  // The new page: the highest page the smaller mask uses.
  const uint8_t smaller = std::min(old_mask, new_mask);
  uint32_t page = kPages;
  for (uint32_t i = kPages; i-- > 0;) {
    if (((smaller >> i) & 1u) == 0) {
      page = i;
      break;
    }
  }
  uint64_t entry = 0;
  EXTENT extent;
  if (page == kPages || !read_entry(m_new->data(), layout.table_byte, page, entry) ||
      !page_extent(entry, layout.top, layout.page_area, extent)) {
    report_corrupted();
    return false;
  }
  plan.page_area = layout.page_area;
  plan.top = layout.top;
  plan.address = extent.address;
  plan.bits = extent.bits;
  plan.high_bytes = extent.high_bytes;
  plan.low_bytes = extent.low_bytes;
  return true;
}

bool PGMIO_POF_DIFF::check() {
  PLAN plan;
  return prepare(plan);
}

bool PGMIO_POF_DIFF::create_file() {
  PLAN plan;
  if (!prepare(plan)) return false;
  switch (plan.output) {
    case OUTPUT::STAPL: return create_jam_file(*m_new, plan);
    case OUTPUT::HEX: return create_hex_file(*m_new, plan);
    case OUTPUT::POF: return create_pof_file(*m_new, plan);
  }
  internal_error("unknown file extension", __LINE__);
  return false;
}

// ---------------------------------------------------------------------------
// Writers

bool PGMIO_POF_DIFF::create_pof_file(const PGMIO_BITFIELD& image, const PLAN& plan) {
  // The device image of the difference: erased, with the new page (and for
  // a remote update the option bits) at their addresses.
  auto diff = std::make_unique<PGMIO_BITFIELD>("Programmer", (plan.top + 1) * 8, true);
  const uint8_t* from = image.get_base_address();
  uint8_t* to = diff->get_base_address();
  std::memcpy(to + plan.address, from + plan.address, plan.high_bytes);
  std::memcpy(to, from, plan.low_bytes);
  if (m_remote) std::memcpy(to + plan.page_area, from + plan.page_area, kOptionAreaBytes);
  diff->set_upd_page_data_only(true);
  PGM_CHAIN_ELEMENT element(m_device);
  element.set_bitfield(std::move(diff));
  element.set_path(m_output);
  return element.write_pof(false);
}

bool PGMIO_POF_DIFF::create_jam_file(const PGMIO_BITFIELD& image, const PLAN& plan) {
  // The same device image as the Programmer Object File's, programmed by a
  // STAPL program (text or byte code by the output's extension) that works
  // on the difference alone: the new page, and for a remote update the
  // option bits. The other pages of the device are neither erased nor
  // written.
  auto diff = std::make_unique<PGMIO_BITFIELD>("Programmer", (plan.top + 1) * 8, true);
  const uint8_t* from = image.get_base_address();
  uint8_t* to = diff->get_base_address();
  std::memcpy(to + plan.address, from + plan.address, plan.high_bytes);
  std::memcpy(to, from, plan.low_bytes);
  std::vector<std::pair<uint64_t, uint64_t>> ranges{{plan.address, uint64_t{plan.address} + plan.high_bytes}};
  if (plan.low_bytes != 0) ranges.emplace_back(0, plan.low_bytes);
  if (m_remote) {
    std::memcpy(to + plan.page_area, from + plan.page_area, kOptionAreaBytes);
    ranges.emplace_back(plan.page_area, uint64_t{plan.page_area} + kOptionAreaBytes);
  }
  PGM_CHAIN_ELEMENT element(m_device);
  element.set_bitfield(std::move(diff));
  // The element's programming file is the new file (its name and time go
  // into the notes).
  element.set_path(m_new_file);
  element.set_operation_mask(PGM_CHAIN_ELEMENT::OP_CONFIGURE | PGM_CHAIN_ELEMENT::OP_VERIFY);
  if (!element.create_pcf_tree(false)) {
    internal_error("error while creating JAM file", __LINE__);
    return false;
  }
  PGMIO_JAM jam;
  jam.set_rmt_upd_file(m_old_file.get_full_path(), m_remote);
  jam.set_page1_addr(plan.address);
  jam.set_update_ranges(std::move(ranges));
  const std::vector<PGM_CHAIN_ELEMENT*> chain{&element};
  return jam.create_output_file(chain, m_output);
}

bool PGMIO_POF_DIFF::create_hex_file(const PGMIO_BITFIELD& image, const PLAN& plan) {
  // The pieces are composed in a private scratch file and the output is then
  // replaced in one step, so a failure part way leaves no partial file.
  const std::string full = m_output.get_full_path();
  GEN_TEMP_FILE scratch("pgmio_diff_", ".hex");
  if (!scratch.ok()) {
    pgmio_report(EPGMIO_FILE_IO_ERROR(full));
    return false;
  }
  const FIO_PATH staged(scratch.path());
  PGMIO_FILE_OPTIONS options;
  options.set_hex_address_count_up(true);
  const uint8_t* bytes = image.get_base_address();
  const auto piece = [&](uint32_t address, uint32_t n_bytes, bool append, bool end_of_file) {
    options.set_hex_start_address(address);
    return write_hexout_file(staged, bytes + address, n_bytes * 8, options, append, end_of_file, true);
  };
  const uint32_t option_bytes = m_remote ? kOptionAreaBytes : 0;
  bool ok = false;
  if (plan.low_bytes == 0) {
    ok = piece(plan.page_area, option_bytes, false, false) &&
         piece(plan.address, plan.high_bytes, true, true);
  } else {
    ok = piece(0, plan.low_bytes, false, false) && piece(plan.page_area, option_bytes, true, false) &&
         piece(plan.address, plan.high_bytes, true, true);
  }
  std::string reason;
  if (ok) {
    msg_local_vdebug("PGMIO", "Writing %s", full.c_str());
    ok = fio_replace_file_from(m_output, staged, reason);
    if (!ok) pgmio_report_write_error(m_output, reason);
  } else {
    pgmio_report(EPGMIO_FILE_IO_ERROR(full));
  }
  return ok;
}
