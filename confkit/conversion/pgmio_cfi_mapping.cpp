#include "confkit/conversion/pgmio_cfi_mapping.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/tunables.h"

namespace {

void internal_error(const char* condition, int line) {
  MSG_INTERNAL_ERROR::report(condition, "PGMIO", __FILE__, line);
}

struct RANGE {
  uint64_t start;
  uint64_t end;  // last byte
};

// Both ends are inclusive: 0-13 and 14-20 do not overlap, 0-13 and 13-20 do.
bool overlap(const RANGE& a, const RANGE& b) { return !(a.end < b.start || b.end < a.start); }

}  // namespace

uint32_t PGMIO_CFI_MAPPING::get_sector_size() {
  const std::string text = cfg_get_value("PGMIO_FLASH_SECTOR_SIZE");
  unsigned value = 0;
  char rest = 0;
  bool read = false;
  // The trailing %c catches leftover text: "65536" converts one item and is taken, while "65536K"
  // converts two and is refused.
  if (std::sscanf(text.c_str(), "0x%X%c", &value, &rest) == 1 ||
      std::sscanf(text.c_str(), "0X%X%c", &value, &rest) == 1)
    read = true;
  else if (std::sscanf(text.c_str(), "%u%c", &value, &rest) == 1)
    read = true;
  // Zero would make place_pages divide by zero. A value that is not a power of two, such as
  // 0x18000, also falls back to the default.
  if (read && value != 0 && (value & (value - 1)) == 0) return value;
  return kDefaultSectorSize;
}

uint32_t PGMIO_CFI_MAPPING::first_page_after_option_area(uint32_t option_start, uint32_t n_pages) {
  const uint64_t sector = get_sector_size();
  const uint64_t last = uint64_t{option_start} + 2 * uint64_t{n_pages > 0 ? n_pages : 1} - 1;
  const uint64_t first = (last / sector + 1) * sector;
  return first > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(first);
}

std::string PGMIO_CFI_MAPPING::range_text(uint64_t start, uint64_t end) {
  char text[48];
  std::snprintf(text, sizeof text, "0x%08X - 0x%08X", static_cast<uint32_t>(start),
                static_cast<uint32_t>(end));
  return text;
}

// Addresses are set on the pages as the loop runs, so a failed call can leave some of them
// changed. Index i must name the same page in this mapping and in conversion. An overlap is
// reported here before 4 is returned; 1 is left for the caller to report.
int PGMIO_CFI_MAPPING::place_pages(PGMIO_MAPPING_SOURCE& conversion) {
  const uint64_t sector = get_sector_size();
  PGMIO_FLASH_BLOCK_LIST& pages = *get_page_list(PGMIO_MAIN_BLOCK);
  std::vector<RANGE> ranges;
  ranges.reserve(pages.size() + 1);
  uint64_t running = 0;
  int previous_mode = PGMIO_PAGE_SEQUENTIAL;
  for (uint32_t i = 0; i < pages.size(); ++i) {
    PGMIO_FLASH_BLOCK* page = pages[i].get();
    const uint64_t bits = page ? page->get_size() : 0;
    const int mode = conversion.get_addr_scheme(i);
    uint64_t start = 0;
    if (mode == PGMIO_PAGE_SEQUENTIAL) {
      // Needed only after a page with its own address, since a sequential page already leaves
      // running at a sector start. With 0x10000-byte sectors, 14 becomes 0x10000.
      if (previous_mode != PGMIO_PAGE_SEQUENTIAL) running = (running + sector - 1) / sector * sector;
      start = running;
    } else {
      start = conversion.get_start_address(i);
    }
    // Data takes whole 16-bit words: 100 bits make 7 words, or 14 bytes, so a page at 0 ends at
    // 13.
    const uint64_t bytes = (bits + 15) / 16 * 2;
    const uint64_t end = mode == PGMIO_PAGE_START_AND_END ? uint64_t{conversion.get_end_address(i)}
                                                          : start + bytes - (bytes > 0 ? 1 : 0);
    // The first test keeps the unsigned subtraction from wrapping when a given end lies before the
    // start.
    if (end + 1 < start || end + 1 - start < bytes) return 1;
    if (end > 0xFFFFFFFFu) return 1;  // beyond the 32-bit address space
    if (page) page->set_address(static_cast<uint32_t>(start));
    // The next sequential page starts in a new sector: with 0x10000-byte sectors, ends 13 and
    // 0xFFFF both give 0x10000. An empty page still uses up a sector.
    if (mode == PGMIO_PAGE_SEQUENTIAL)
      running = (end + sector) / sector * sector;
    else
      running = (end % 2 != 0) ? end + 1 : end + 2;
    previous_mode = mode;
    ranges.push_back({start, end});
  }
  const uint64_t option_start = conversion.get_option_start_address();
  const uint64_t n_pages = pages.size();
  ranges.push_back({option_start, option_start + 2 * n_pages - (n_pages > 0 ? 1 : 0)});
  // The option range goes last, so i always names a page and only j needs testing against this
  // index.
  const size_t option_index = ranges.size() - 1;
  for (size_t i = 0; i < ranges.size(); ++i) {
    for (size_t j = i + 1; j < ranges.size(); ++j) {
      if (j == option_index && n_pages == 0) continue;
      if (!overlap(ranges[i], ranges[j])) continue;
      const std::string range_i = range_text(ranges[i].start, ranges[i].end);
      const std::string range_j = range_text(ranges[j].start, ranges[j].end);
      const std::string name_i = conversion.get_page_user_name(static_cast<uint32_t>(i));
      if (j == option_index)
        pgmio_report(OPGMIO_BAD_OPTION_ADDRESS(range_j, name_i, range_i));
      else
        pgmio_report(OPGMIO_DATA_OVERLAP(conversion.get_page_user_name(static_cast<uint32_t>(j)),
                                         range_j, name_i, range_i));
      return 4;
    }
  }
  return 0;
}

bool PGMIO_CFI_MAPPING::map(PGMIO_BITFIELD_LIST& output, PGMIO_MAPPING_SOURCE& conversion) {
  const uint32_t bit_count = get_pcf() ? get_pcf()->get_device_bit_count() : 0;
  if (bit_count % 8 != 0) internal_error("(eprom_bit_count % 8) == 0", __LINE__);
  const uint64_t device_bytes = bit_count / 8;
  const PGM_DEVICE* eprom = PGM_DEVICE_INDEX::lookup_device(conversion.get_device());
  if (eprom == nullptr) {
    internal_error("eprom_device != NULL", __LINE__);
    return false;
  }
  const std::string device_name = eprom->get_name();
  const bool print = conversion.get_mem_map_file();
  const uint32_t n_pages = static_cast<uint32_t>(get_n_pages(PGMIO_MAIN_BLOCK));
  const uint64_t option_start = conversion.get_option_start_address();
  const uint64_t option_end = option_start + 2 * uint64_t{n_pages} - (n_pages > 0 ? 1 : 0);

  auto image = std::make_unique<PGMIO_BITFIELD>("Programmer", bit_count, true);
  int code = place_pages(conversion);
  if (code == 0 && n_pages > 0 && option_end >= device_bytes) {
    // The option entries must be written inside the device.
    pgmio_report(OPGMIO_ILLEGAL_OPTION_ADDRESS());
    code = 4;
  }
  if (code == 0 && !open_map_report(conversion)) code = 4;

  uint32_t highest = 0;
  if (code == 0) {
    const bool does_not_fit =
        compose(*get_page_list(PGMIO_MAIN_BLOCK), highest, image->data(), print);
    if (does_not_fit || highest + uint64_t{1} > device_bytes) code = 1;
  }
  if (code == 0 && conversion.get_n_main_block_files() + conversion.get_n_top_boot_files() > 0) {
    // A highest of 0 cannot tell a used byte 0 from no pages at all, so the page count decides
    // whether byte 0 is free.
    const uint64_t first = n_pages > 0 ? uint64_t{highest} + 1 : 0;
    if (device_bytes == 0 || first > device_bytes - 1) {
      code = 1;
    } else {
      code = place_hex_files(PGMIO_TOP_BOOT, static_cast<uint32_t>(first),
                             static_cast<uint32_t>(device_bytes - 1), conversion);
    }
    if (code == 0 && n_pages > 0) {
      // User data must leave the option entries alone.
      for (const auto& b : *get_page_list(PGMIO_TOP_BOOT)) {
        const RANGE data{b->get_address(),
                         uint64_t{b->get_address()} + PGMIO_FLASH_BLOCK::byte_count(b->get_size()) - 1};
        // place_pages compared only pages with the option range, which may lie above the last
        // page, where this data goes.
        if (b->get_size() > 0 && overlap(data, {option_start, option_end})) {
          pgmio_report(OPGMIO_BAD_OPTION_ADDRESS(range_text(option_start, option_end),
                                                 b->get_name(), range_text(data.start, data.end)));
          code = 4;
          break;
        }
      }
    }
    if (code == 0) {
      const bool does_not_fit =
          compose(*get_page_list(PGMIO_TOP_BOOT), highest, image->data(), print);
      if (does_not_fit || highest + uint64_t{1} > device_bytes) code = 1;
    }
  }

  // This also runs when place_pages failed before a report was opened. Only code 1 still needs its
  // message; address clashes have reported theirs.
  if (code != 0) {
    discard_map_report();
    if (code == 1) report_cant_fit(conversion, device_name);
    return false;
  }

  auto sec = std::make_unique<PGMIO_SEC_BITFIELD>(0, true);
  sec->set_device_name(device_name);
  sec->set_fl_ver(0);
  sec->set_pfl(true);
  auto plain = std::make_unique<PGMIO_FLASH_MAPPING>();
  plain->add_layout_copies(PGMIO_TOP_BOOT, *get_page_list(PGMIO_TOP_BOOT));
  plain->add_layout_copies(PGMIO_MAIN_BLOCK, *get_page_list(PGMIO_MAIN_BLOCK));
  std::vector<uint8_t> entries(2 * size_t{n_pages}, 0xFF);
  for (uint32_t k = 0; k < n_pages; ++k) {
    const uint16_t entry = option_entry(get_page_address(PGMIO_MAIN_BLOCK, k));
    // Low byte first: 0x1234 is stored as 34 12, and page 2 fills bytes 4 and 5.
    entries[2 * k] = static_cast<uint8_t>(entry);
    entries[2 * k + 1] = static_cast<uint8_t>(entry >> 8);
  }
  plain->set_option_block(static_cast<uint32_t>(option_start),
                          entries.empty() ? nullptr : entries.data(), 16 * n_pages, "OPTION_BITS");
  // The checks above keep the entries inside the device and clear of page and user data. With no
  // pages, option_start was never checked against the device size, so nothing may be written
  // there.
  if (!entries.empty())
    std::memcpy(image->get_base_address() + option_start, entries.data(), entries.size());
  if (is_map_stream_open()) {
    char line[64];
    std::snprintf(line, sizeof line, "OPTION BITS\t0x%.8X\t\t0x%.8X\n",
                  static_cast<uint32_t>(option_start), static_cast<uint32_t>(option_end));
    write_map_text(line);
  }
  sec->set_flash_mapping(std::move(plain));
  image->set_sec_bitfield(std::move(sec));
  if (!finish_map_report()) return false;
  output.push_back(std::move(image));
  return true;
}
