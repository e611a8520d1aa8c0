/*
 * Builds the programming image of a user family 34 device, with map() in charge. It places bottom
 * boot data below the option bits, then the configuration pages, then the remaining user data, and
 * composes each group into the image before it places the next. The member m_wrapped lets at most
 * one block run past the top address and go on at address 0. The option bits are built last, since
 * the page table in them needs the final page addresses. The placement steps return 0 on success,
 * and code 1 makes map() report that the data do not fit.
 */
#include "confkit/conversion/pgmio_linden_mapping.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/core/pgmio_options.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/platform/notices.h"

namespace {

void internal_error(const char* condition, int line) {
  MSG_INTERNAL_ERROR::report(condition, "PGMIO", __FILE__, line);
}

constexpr uint8_t kAnyUpdate = PGMIO_MAPPING_SOURCE::FLAG_B_APND_REMOTE |
                               PGMIO_MAPPING_SOURCE::FLAG_B_BASE_REMOTE |
                               PGMIO_MAPPING_SOURCE::FLAG_B_BASE_LOCAL |
                               PGMIO_MAPPING_SOURCE::FLAG_B_APND_LOCAL |
                               PGMIO_MAPPING_SOURCE::FLAG_B_COMPLETE_LOCAL;
constexpr uint8_t kAppendedUpdate =
    PGMIO_MAPPING_SOURCE::FLAG_B_APND_REMOTE | PGMIO_MAPPING_SOURCE::FLAG_B_APND_LOCAL;
constexpr uint8_t kLocalUpdateFit =
    PGMIO_MAPPING_SOURCE::FLAG_B_APND_LOCAL | PGMIO_MAPPING_SOURCE::FLAG_B_COMPLETE_LOCAL;

bool compression_on(const PGMIO_MAPPING_SOURCE& conversion) {
  const PGMIO_FILE_OPTIONS* options = conversion.get_file_options();
  return options && options->get_option_value(PCF_OPT_COMPRESSION).is_set();
}

}  // namespace

const PGMIO_LINDEN_CONSTANTS* PGMIO_LINDEN_MAPPING::linden() const {
  if (!get_pcf() || get_pcf()->get_linden_constants_list().empty()) return nullptr;
  return get_pcf()->get_linden_constants(0xFFFF);
}

uint32_t PGMIO_LINDEN_MAPPING::option_register_bytes() const {
  return get_pcf() ? (get_pcf()->get_size_of_option_register() + 7) / 8 : 0;
}

// ---------------------------------------------------------------------------
// Composing with one wrap past the top address

bool PGMIO_LINDEN_MAPPING::compose(const PGMIO_FLASH_BLOCK_LIST& list, uint32_t& highest_address,
                                   std::span<uint8_t> image, bool print) {
  // Copies the blocks of a list into the image and raises highest_address to the last address
  // used. A result of true means failure, the reverse of what map() returns. Blocks copied before
  // the failure stay in the image, so the caller has to drop it.
  const PGMIO_LINDEN_CONSTANTS* l = linden();
  if (!l) {
    internal_error("linden != NULL", __LINE__);
    return true;
  }
  const uint64_t top = l->m_top_address;
  const uint64_t option_address = l->m_option_bits_addr;
  for (const auto& block : list) {
    if (!block) continue;
    const uint32_t offset = block->get_offset();
    if (offset % 8 != 0) {
      internal_error("(offset % 8) == 0", __LINE__);
      continue;
    }
    const uint64_t data_bytes = PGMIO_FLASH_BLOCK::byte_count(block->get_size());
    const uint64_t skipped = offset / 8;
    // Also keeps count at 1 or more, without which last would fall below first.
    if (skipped >= data_bytes) continue;
    // The offset is free space in front of the data, not a position within them, so the data are
    // read from their first byte while the address moves up.
    const uint64_t first = uint64_t{block->get_address()} + skipped;
    const uint64_t count = data_bytes - skipped;
    const uint64_t last = first + count - 1;
    const uint8_t* data = block->get_data();
    bool wrapped = false;
    // With top at 0xFFFF, 0x20 bytes from 0xFFF0 on give a high part of 0x10 bytes and a rest of
    // 0x10 that goes to address 0 and must end below the option bits. A second wrap would
    // overwrite the first, so m_wrapped refuses it.
    if (last > top) {
      if (m_wrapped || first > top) return true;
      const uint64_t high_part = top - first + 1;
      const uint64_t rest = count - high_part;
      if (rest > option_address || top >= image.size()) return true;
      if (data) {
        std::copy_n(data, high_part, image.begin() + static_cast<ptrdiff_t>(first));
        std::copy_n(data + high_part, rest, image.begin());
      }
      m_wrapped = true;
      wrapped = true;
      // After a wrap the top counts as used, so map() finds no room for user data behind the
      // pages.
      highest_address = std::max<uint32_t>(highest_address, static_cast<uint32_t>(top));
    } else {
      if (last >= image.size()) return true;
      if (data) std::copy_n(data, count, image.begin() + static_cast<ptrdiff_t>(first));
      highest_address = std::max<uint32_t>(highest_address, static_cast<uint32_t>(last));
    }
    if (print) {
      char line[80];
      // The modulo turns the end of a wrapped block into its real address: 0x1000F with a top of
      // 0xFFFF prints as 0x0000000F.
      std::snprintf(line, sizeof line, "\t\t0x%.8X\t\t0x%.8X%s\n", static_cast<uint32_t>(first),
                    static_cast<uint32_t>(last % (top + 1)), wrapped ? " wrapped around" : " ");
      write_map_text(block->get_name() + line);
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Page placement

int PGMIO_LINDEN_MAPPING::fit_local_update_page(PGMIO_MAPPING_SOURCE& conversion, uint32_t i,
                                                uint64_t& running) {
  // Stretches page i over its whole flash area and moves the bitstream to the upper end by way of
  // the offset. On success running is the page's start, which place_pages() then stores; on
  // failure it is unchanged.
  const PGMIO_LINDEN_CONSTANTS* l = linden();
  PGMIO_FLASH_BLOCK* page = get_page(PGMIO_MAIN_BLOCK, i);
  if (!l || !page) return 1;
  const uint64_t option_address = l->m_option_bits_addr;
  uint64_t start = running;
  if (conversion.get_addr_scheme(i) == PGMIO_PAGE_START_AND_END) {
    start = conversion.get_start_address(i);
  } else if (conversion.has_flag_b(kLocalUpdateFit)) {
    // running is the first free byte, so the last used one is passed on, with a guard so that 0
    // does not wrap.
    const uint32_t before = running > 0 ? static_cast<uint32_t>(running - 1) : 0;
    start = get_pcf()->get_next_physical_flash_block(before);
    conversion.set_start_address(i, static_cast<uint32_t>(start));
  }
  const uint64_t end = conversion.get_end_address(i);
  // An end at or below the option bits may be smaller than the start, as it is for a page that
  // wraps past the top; an end above them must follow the start.
  if (end > option_address && end <= start) return 1;
  const PGMIO_FILE_OPTIONS* options = conversion.get_file_options();
  const bool bottom = conversion.get_n_bottom_boot_files() > 0 ||
                      (options && options->get_rmt_upt_options()->m_old_bottom_boot);
  // The result is used as a size in bytes, not as an address.
  const uint64_t available = get_pcf()->get_local_upd_page1_top_addr(
      bottom, static_cast<uint32_t>(start), static_cast<uint32_t>(end));
  if (available * 8 > 0xFFFFFFFFu) return 1;
  if ((available * 8) % 80 != 0) internal_error("(size*8 % 80) == 0", __LINE__);
  const uint64_t bitstream = PGMIO_FLASH_BLOCK::byte_count(page->get_size());
  if (available < bitstream) return 1;
  const uint64_t space = available - bitstream;
  if (compression_on(conversion) && conversion.has_flag_b(kLocalUpdateFit) &&
      (space * 8) % 80 != 0)
    internal_error("((size - bitstream_size)*8 % 80) == 0", __LINE__);
  // An area of 0x1000 bytes with a bitstream of 0xC00 gets an offset of 0x400 bytes, so compose()
  // writes the bitstream to the top 0xC00 bytes.
  page->set_size(static_cast<uint32_t>(available * 8));
  // write_page_table() stores the flag less one, so 16 becomes 15 there.
  page->set_flag(16);
  page->set_offset(static_cast<uint32_t>(space * 8));
  running = start;
  return 0;
}

int PGMIO_LINDEN_MAPPING::place_pages(PGMIO_MAPPING_SOURCE& conversion) {
  const PGMIO_LINDEN_CONSTANTS* l = linden();
  if (!l) {
    internal_error("linden != NULL", __LINE__);
    return 1;
  }
  // Pages follow the option bits unless an address scheme says otherwise. The sum is kept in 64
  // bits so that the test in the loop can see it pass the 32-bit range.
  uint64_t running = uint64_t{l->m_option_bits_addr} + option_register_bytes();
  const uint32_t n_pages = static_cast<uint32_t>(get_n_pages(PGMIO_MAIN_BLOCK));
  for (uint32_t i = 0; i < n_pages; ++i) {
    PGMIO_FLASH_BLOCK* page = get_page(PGMIO_MAIN_BLOCK, i);
    if (!page) continue;
    conversion.set_page(i);
    const int mode = conversion.get_addr_scheme(i);
    // Page 0 is stretched when both its start and its end are given; for a local update the later
    // pages are stretched as well.
    if (mode == PGMIO_PAGE_START_AND_END || (conversion.has_flag_b(kLocalUpdateFit) && i != 0)) {
      if (fit_local_update_page(conversion, i, running) != 0) return 1;
    } else if (mode == PGMIO_PAGE_START) {
      running = conversion.get_start_address(i);
    }
    if (running > 0xFFFFFFFFu) return 1;
    page->set_address(static_cast<uint32_t>(running));
    running += PGMIO_FLASH_BLOCK::byte_count(page->get_size());
    // The page table holds addresses divided by 2, so the running address is made even: 0x101
    // becomes 0x102.
    running += running & 1;
  }
  if (conversion.has_flag_b(kAppendedUpdate)) return compare_with_old_file(conversion);
  return 0;
}

int PGMIO_LINDEN_MAPPING::compare_with_old_file(PGMIO_MAPPING_SOURCE& conversion) {
  // An update with appended pages is accepted when the old file's pages keep their place and size.
  // A failure returns 2, so map() does not add its message about space.
  const PGM_CHAIN_ELEMENT* old_file = conversion.get_first_element();
  if (!old_file || !old_file->get_device() ||
      static_cast<uint32_t>(old_file->get_device()->get_family_type()) != 34) {
    internal_error("(*iter)->get_device()->get_family_type() == DEV_FAMILY_LINDEN", __LINE__);
    return 2;
  }
  PGMIO_FLASH_MAPPING old_pages;
  const bool remote = conversion.has_flag_b(PGMIO_MAPPING_SOURCE::FLAG_B_APND_REMOTE |
                                            PGMIO_MAPPING_SOURCE::FLAG_B_BASE_REMOTE);
  if (!conversion.read_old_pages(remote, old_pages)) return 2;
  // Sizes are compared in 16-bit words, so 17 and 32 bits count as equal.
  auto words = [](uint64_t bits) { return (bits + 15) / 16; };
  // The loop runs over the old pages, so additional new pages pass without a check.
  for (size_t k = 0; k < old_pages.get_n_pages(PGMIO_MAIN_BLOCK); ++k) {
    const PGMIO_FLASH_BLOCK* old_page = old_pages.get_page(PGMIO_MAIN_BLOCK, k);
    const PGMIO_FLASH_BLOCK* new_page = get_page(PGMIO_MAIN_BLOCK, k);
    const uint32_t old_start = old_page->get_address();
    const uint32_t old_bits = old_page->get_size();
    // A conversion with fewer pages than the old file would drop an old page.
    const uint32_t new_start = new_page ? new_page->get_address() : 0;
    const uint32_t new_bits = new_page ? new_page->get_size() : 0;
    if (!new_page || old_start != new_start || words(old_bits) != words(new_bits)) {
      pgmio_report(OPGMIO_INVALID_ADDR_SPECIFIED(
          static_cast<int32_t>(old_start), static_cast<int32_t>(new_start),
          static_cast<int32_t>(PGMIO_FLASH_BLOCK::byte_count(old_bits)),
          static_cast<int32_t>(PGMIO_FLASH_BLOCK::byte_count(new_bits))));
      return 2;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Page table and update flags

void PGMIO_LINDEN_MAPPING::write_page_table(const PGMIO_MAPPING_SOURCE& conversion) {
  // Edits the option block in place, so it must run after build_option_bits() has created it and
  // before map() copies it into the image.
  PGMIO_FLASH_BLOCK* options_block = get_option_block();
  if (!options_block) {
    internal_error("option_data != NULL", __LINE__);
    return;
  }
  const PGMIO_PCF_OPTIONS* o11 = find_option_definition(PCF_OPT_UPDATE_FLAGS);
  const PGMIO_PCF_OPTIONS* o30 = find_option_definition(PCF_OPT_PAGE_SELECT);
  const PGMIO_PCF_OPTIONS* o31 = find_option_definition(PCF_OPT_PAGE_FLAGS);
  const PGMIO_PCF_OPTIONS* o35 = find_option_definition(PCF_OPT_PAGE_TABLE);
  const bool compressed = compression_on(conversion);
  const uint64_t unit = compressed ? 4 : 16;
  const bool local_base = conversion.has_flag_b(PGMIO_MAPPING_SOURCE::FLAG_B_BASE_LOCAL |
                                                PGMIO_MAPPING_SOURCE::FLAG_B_COMPLETE_LOCAL);
  for (uint32_t p = 0; p < get_n_pages(PGMIO_MAIN_BLOCK); ++p) {
    const PGMIO_FLASH_BLOCK* page = get_page(PGMIO_MAIN_BLOCK, p);
    // One bit per table entry: flags of 0x05 put the same page into entries 0 and 2.
    const uint8_t slots = conversion.get_page_flags(p);
    // The size is in units of 4 bits, rounded up to 16-bit words unless the data are compressed:
    // 1000 bits are 63 words and give 252, or 250 when compressed.
    const uint64_t size_field = (uint64_t{page->get_size()} + unit - 1) / unit * (unit / 4);
    for (uint32_t s = 0; s < 8; ++s) {
      if (((slots >> s) & 1u) == 0) continue;
      if (o35) {
        // An entry takes an eighth of the field and starts with 23 bits of the address in 16-bit
        // words, followed by 25 bits of size. Address 0x10000 is stored as 0x8000.
        const uint32_t at = o35->m_position + s * (o35->m_size / 8);
        options_block->set_bits(at, 23, (page->get_address() / 2) & 0x7FFFFFu);
        options_block->set_bits(at + 23, 25, static_cast<uint32_t>(size_field & 0x1FFFFFFu));
      }
      if (o30) {
        // A used entry is marked by a 0 bit. A local base also clears the bit of entry 1, even if
        // that page does not use entry 1.
        options_block->set_bits(o30->m_position + s, 1, 0);
        if (local_base) options_block->set_bits(o30->m_position + 1, 1, 0);
      }
      if (o31) {
        const uint32_t width = o31->m_size / 8;
        options_block->set_bits(o31->m_position + s * width, width,
                                static_cast<uint8_t>(page->get_flag() - 1));
      }
    }
  }
  if (o11 && conversion.has_flag_b(kAnyUpdate)) {
    const PGMIO_FILE_OPTIONS* options = conversion.get_file_options();
    if (options && options->get_mode() == PGMIO_FAST_PARALLEL)
      options_block->set_bits(o11->m_position, 1, 0);
    if (options && options->get_use_eprom_auto_usercode())
      options_block->set_bits(o11->m_position + 1, 1, 0);
    if (get_n_pages(PGMIO_BOTTOM_BOOT) > 0) options_block->set_bits(o11->m_position + 2, 1, 0);
  }
}

// ---------------------------------------------------------------------------
// The device image

bool PGMIO_LINDEN_MAPPING::map(PGMIO_BITFIELD_LIST& output, PGMIO_MAPPING_SOURCE& conversion) {
  const uint32_t bit_count = get_pcf() ? get_pcf()->get_device_bit_count() : 0;
  if (bit_count % 8 != 0) internal_error("(eprom_bit_count % 8) == 0", __LINE__);
  const uint64_t device_bytes = bit_count / 8;
  const PGMIO_LINDEN_CONSTANTS* l = linden();
  if (!l) {
    internal_error("this->get_pcf()->get_linden_constants() != NULL", __LINE__);
    return false;
  }
  const uint64_t option_address = l->m_option_bits_addr;
  const uint64_t option_bytes = option_register_bytes();
  const uint64_t top = l->m_top_address;
  const bool print = conversion.get_mem_map_file();
  std::string area = "Bottom Boot";
  int code = 0;
  if (!open_map_report(conversion)) code = 4;
  if (code == 0 && is_map_stream_open()) {
    char line[64];
    std::snprintf(line, sizeof line, "OPTION BITS\t0x%.8X\t\t0x%.8X\n",
                  static_cast<uint32_t>(option_address),
                  static_cast<uint32_t>(option_address + option_bytes - 1));
    write_map_text(line);
  }
  auto image = std::make_unique<PGMIO_BITFIELD>("Programmer", bit_count, true);
  image->set_remote_update(conversion.has_flag_b(PGMIO_MAPPING_SOURCE::FLAG_B_APND_REMOTE |
                                                 PGMIO_MAPPING_SOURCE::FLAG_B_BASE_REMOTE));
  image->set_local_update(conversion.has_flag_b(PGMIO_MAPPING_SOURCE::FLAG_B_BASE_LOCAL |
                                                PGMIO_MAPPING_SOURCE::FLAG_B_APND_LOCAL |
                                                PGMIO_MAPPING_SOURCE::FLAG_B_COMPLETE_LOCAL));
  uint32_t highest = 0;
  if (code == 0 && conversion.get_n_bottom_boot_files() > 0) {
    // With the option bits at 0 there is no room below them, and option_address - 1 would wrap to
    // the largest address.
    if (option_address == 0)
      code = 1;
    else
      code = place_hex_files(PGMIO_BOTTOM_BOOT, 0, static_cast<uint32_t>(option_address - 1),
                             conversion);
  }
  if (code == 0) {
    if (compose(*get_page_list(PGMIO_BOTTOM_BOOT), highest, image->data(), print)) code = 1;
    // Bottom boot data hold the low addresses, so a page may no longer wrap onto them.
    if (highest != 0) m_wrapped = true;
    if (code == 0 && (highest + uint64_t{1} > device_bytes ||
                      (highest != 0 && highest + uint64_t{1} > option_address)))
      code = 1;
  }
  if (code == 0) {
    code = place_pages(conversion);
    area = "Main block";
    // A page given a start inside the option bits would be overwritten by them.
    for (size_t i = 0; code == 0 && i < get_n_pages(PGMIO_MAIN_BLOCK); ++i) {
      const PGMIO_FLASH_BLOCK* p = get_page(PGMIO_MAIN_BLOCK, i);
      const uint64_t bytes = PGMIO_FLASH_BLOCK::byte_count(p->get_size());
      const uint64_t first = uint64_t{p->get_address()} + p->get_offset() / 8;
      // The end is cut at the top because compose() checks the wrapped part itself.
      const uint64_t last = std::min(uint64_t{p->get_address()} + bytes, top + 1) - 1;
      if (first < option_address + option_bytes && last >= option_address && first <= last)
        code = 1;
    }
    if (code == 0) {
      if (compose(*get_page_list(PGMIO_MAIN_BLOCK), highest, image->data(), print)) code = 1;
      // Pages may wrap, but the user data placed after them may not.
      m_wrapped = true;
      if (code == 0 && highest + uint64_t{1} > device_bytes) code = 1;
    }
    if (code == 0 && conversion.get_n_main_block_files() + conversion.get_n_top_boot_files() > 0) {
      // The user data follow the pages, never below the end of the option bits.
      const uint64_t first = std::max<uint64_t>(uint64_t{highest} + 1, option_address + option_bytes);
      if (first > top) {
        code = 1;
      } else {
        code = place_hex_files(PGMIO_TOP_BOOT, static_cast<uint32_t>(first),
                               static_cast<uint32_t>(top), conversion);
        if (code == 0) {
          if (compose(*get_page_list(PGMIO_TOP_BOOT), highest, image->data(), print)) code = 1;
          if (code == 0 && highest + uint64_t{1} > device_bytes) code = 1;
        }
      }
    }
  }
  // Makes sure that the whole register fits and that device_bytes - option_address in the copy
  // below does not go negative.
  if (code == 0 && option_address + option_bytes > device_bytes) code = 1;

  if (code != 0) {
    // The text written so far describes a layout that failed, so it is dropped. User data above
    // the pages are reported under the main block, since area is not changed for them.
    discard_map_report();
    if (code == 1) report_cant_fit(conversion, area);
    return false;
  }
  uint32_t user_code = 0;
  const PGMIO_FILE_OPTIONS* options = conversion.get_file_options();
  if (options) {
    const PGMIO_OPTION held = options->get_option_value(PCF_OPT_JTAG_USER_CODE);
    if (held.get_option() != PCF_OPT_NONE) {
      user_code = held.get_number();
      image->set_jtag_user_code(user_code);
    }
  }
  build_option_bits(conversion, true, user_code, static_cast<uint32_t>(option_address));
  write_page_table(conversion);
  if (const PGMIO_FLASH_BLOCK* o = get_option_block(); o && o->get_data())
    std::memcpy(image->get_base_address() + option_address, o->get_data(),
                std::min<uint64_t>(o->get_data_bytes(), device_bytes - option_address));
  if (options && options->get_use_eprom_auto_usercode()) apply_auto_usercode(*image);
  if (!finish_map_report()) return false;
  output.push_back(std::move(image));
  return true;
}
