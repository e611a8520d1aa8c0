#include "confkit/conversion/pgmio_flash_mapping.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "confkit/core/pgmio_output_file.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"

namespace {

// A fixed set of characters, so parsing does not depend on the locale as isspace would.
bool is_text_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void skip_blanks(std::string_view text, size_t& at) {
  while (at < text.size() && is_text_blank(text[at])) ++at;
}

// A run of characters that are not blanks, after leading blanks.
bool read_word(std::string_view text, size_t& at, std::string& word) {
  skip_blanks(text, at);
  const size_t start = at;
  while (at < text.size() && !is_text_blank(text[at])) ++at;
  word.assign(text.substr(start, at - start));
  return at > start;
}

// A hexadecimal number of at most width characters ("0x" counted), after
// leading blanks.
bool read_hex(std::string_view text, size_t& at, size_t width, uint32_t& value) {
  skip_blanks(text, at);
  // The width counts from the first character after the blanks and includes any "0x". With width
  // 8, "0x123456" is read whole, while a ninth character is left for the next read.
  size_t end = std::min(text.size(), at + width);
  size_t p = at;
  // The prefix is skipped only when a hex digit follows it within the width; otherwise the "0" is
  // itself read as the number and reading stops at the "x".
  if (end - p >= 3 && text[p] == '0' && (text[p + 1] == 'x' || text[p + 1] == 'X') &&
      hex_digit(text[p + 2]) >= 0)
    p += 2;
  uint32_t v = 0;
  const size_t first_digit = p;
  while (p < end && hex_digit(text[p]) >= 0) {
    // With the width of 8 that from_text passes, at most 32 bits are shifted in, so no digit is
    // lost.
    v = (v << 4) | static_cast<uint32_t>(hex_digit(text[p]));
    ++p;
  }
  // value stays untouched on failure, but at has already moved past the blanks.
  if (p == first_digit) return false;
  at = p;
  value = v;
  return true;
}

// A block name as the text form can carry it.
std::string text_name(const std::string& name) {
  std::string out = name;
  for (char& c : out)
    if (is_text_blank(c) || c == ';' || c == '\0') c = '_';
  return out;
}

// A main block "Page 0" at 0x10000 with 2048 bits becomes "mPage_0 00010000 00000800;". The buffer
// holds only the numbers, so the length of the name does not matter.
std::string block_line(char prefix, const PGMIO_FLASH_BLOCK& block) {
  char numbers[32];
  std::snprintf(numbers, sizeof numbers, " %08X %08X;", block.get_address(), block.get_size());
  return std::string(1, prefix) + text_name(block.get_name()) + numbers;
}

}  // namespace

PGMIO_FLASH_MAPPING::PGMIO_FLASH_MAPPING(const PGMIO_PCF_FILE_INFO* pcf) : m_pcf(pcf) {}

// The report members keep their defaults, so destroying a copy does not write the source's report.
// Declaring the copy operations and the destructor also suppresses the implicit moves, so
// std::move on a mapping still copies.
PGMIO_FLASH_MAPPING::PGMIO_FLASH_MAPPING(const PGMIO_FLASH_MAPPING& other)
    : m_pcf(other.m_pcf), m_device(other.m_device),
      m_main_hex_file_name(other.m_main_hex_file_name) {
  copy_blocks_from(other);
}

// An open report of the assigned-to mapping stays open and keeps its text.
PGMIO_FLASH_MAPPING& PGMIO_FLASH_MAPPING::operator=(const PGMIO_FLASH_MAPPING& other) {
  if (this != &other) {
    m_pcf = other.m_pcf;
    m_device = other.m_device;
    m_main_hex_file_name = other.m_main_hex_file_name;
    copy_blocks_from(other);
  }
  return *this;
}

// The result of the write is dropped here. Call finish_map_report first to learn of a failure, or
// discard_map_report to write nothing.
PGMIO_FLASH_MAPPING::~PGMIO_FLASH_MAPPING() { finish_map_report(); }

std::unique_ptr<PGMIO_FLASH_MAPPING> PGMIO_FLASH_MAPPING::clone() const {
  // This builds a base object, so a derived mapping has to override clone to keep its class and
  // its own members.
  return std::make_unique<PGMIO_FLASH_MAPPING>(*this);
}

// Each block is copied deeply. Null entries are dropped, so blocks after one move to a lower index
// in the copy.
void PGMIO_FLASH_MAPPING::copy_blocks_from(const PGMIO_FLASH_MAPPING& other) {
  auto copy_list = [](const PGMIO_FLASH_BLOCK_LIST& from) {
    PGMIO_FLASH_BLOCK_LIST to;
    to.reserve(from.size());
    for (const auto& block : from)
      if (block) to.push_back(std::make_unique<PGMIO_FLASH_BLOCK>(*block));
    return to;
  };
  m_bottom_boot = copy_list(other.m_bottom_boot);
  m_top_boot = copy_list(other.m_top_boot);
  m_main_blocks = copy_list(other.m_main_blocks);
  m_option_data =
      other.m_option_data ? std::make_unique<PGMIO_FLASH_BLOCK>(*other.m_option_data) : nullptr;
}

// ---------------------------------------------------------------------------
// Composing, mapping and placing

bool PGMIO_FLASH_MAPPING::compose(const PGMIO_FLASH_BLOCK_LIST& list, uint32_t& highest_address,
                                  std::span<uint8_t> image, bool print) {
  bool does_not_fit = false;
  for (const auto& block : list) {
    if (!block) continue;
    const uint32_t offset = block->get_offset();
    if (offset % 8 != 0) {
      MSG_INTERNAL_ERROR::report("(offset % 8) == 0", "PGMIO", __FILE__, __LINE__);
      continue;
    }
    // The count comes from the size, not from the presence of data, so a block without data still
    // takes up its range, is reported and can raise highest_address.
    const size_t data_bytes = PGMIO_FLASH_BLOCK::byte_count(block->get_size());
    const size_t skipped = offset / 8;
    if (skipped >= data_bytes) continue;  // no data inside the block's area
    // A 20-bit block at 0x100 with offset 8 has 3 data bytes and skips 1, giving first 0x101,
    // count 2 and last 0x102. The 64-bit arithmetic keeps addresses near 2^32 from wrapping below
    // the image size.
    const uint64_t first = uint64_t{block->get_address()} + skipped;
    const uint64_t count = data_bytes - skipped;
    const uint64_t last = first + count - 1;
    if (last >= image.size()) {
      does_not_fit = true;
      continue;
    }
    const uint8_t* data = block->get_data();
    if (data) std::copy_n(data, count, image.begin() + static_cast<ptrdiff_t>(first));
    if (print) {
      char line[64];
      std::snprintf(line, sizeof line, "\t\t0x%.8X\t\t0x%.8X\n", static_cast<uint32_t>(first),
                    static_cast<uint32_t>(last));
      write_map_text(block->get_name() + line);
    }
    // The value is only ever raised, so the caller must initialize it and can carry it through
    // several compose calls. Blocks that do not fit never reach this line.
    if (last > highest_address) highest_address = static_cast<uint32_t>(last);
  }
  return does_not_fit;
}

bool PGMIO_FLASH_MAPPING::map(PGMIO_BITFIELD_LIST& output, PGMIO_MAPPING_SOURCE& conversion) {
  (void)output;
  (void)conversion;
  return true;
}

int PGMIO_FLASH_MAPPING::place_pages(PGMIO_MAPPING_SOURCE& conversion) {
  std::vector<PGMIO_PAGE_PLACEMENT> placements;
  placements.reserve(m_main_blocks.size());
  // Null pages get an entry too, so that placement i still belongs to page i in
  // place_pages_by_rule.
  for (uint32_t i = 0; i < m_main_blocks.size(); ++i) {
    PGMIO_PAGE_PLACEMENT p;
    p.mode = conversion.get_addr_scheme(i);
    p.start_address = conversion.get_start_address(i);
    p.end_address = conversion.get_end_address(i);
    placements.push_back(p);
  }
  return place_pages_by_rule(placements);
}

int PGMIO_FLASH_MAPPING::place_pages_by_rule(const std::vector<PGMIO_PAGE_PLACEMENT>& placements) {
  // 64 bits wide, so that the address just past the last 32-bit byte can be represented.
  uint64_t running = 0;
  for (size_t i = 0; i < m_main_blocks.size(); ++i) {
    PGMIO_FLASH_BLOCK* page = m_main_blocks[i].get();
    if (!page) continue;
    const PGMIO_PAGE_PLACEMENT placement =
        i < placements.size() ? placements[i] : PGMIO_PAGE_PLACEMENT{};
    const uint64_t bytes = PGMIO_FLASH_BLOCK::byte_count(page->get_size());
    switch (placement.mode) {
      case PGMIO_PAGE_PLACEMENT::START_AND_END: {
        // Start 0x100 and end 0x1FF give room for 256 bytes, so a page of up to 2048 bits fits. An
        // end before the start gives zero or less and is refused before the cast to unsigned.
        const int64_t room = int64_t{placement.end_address} - placement.start_address + 1;
        if (room <= 0 || uint64_t{page->get_size()} > static_cast<uint64_t>(room) * 8) return 1;
        // The whole range stays reserved even when the page is smaller, so a following sequential
        // page starts after the end address.
        running = uint64_t{placement.end_address} + 1;
        break;
      }
      case PGMIO_PAGE_PLACEMENT::START:
        // The end is worked out from the address the page already has, not from the placement's
        // start_address.
        running = uint64_t{page->get_address()} + bytes;
        break;
      default:
        // A page may end exactly at the top of the 32-bit space. On failure, pages placed earlier
        // in the loop keep their new addresses.
        if (running + bytes > uint64_t{0xFFFFFFFFu} + 1) return 1;
        page->set_address(static_cast<uint32_t>(running));
        running += bytes;
        break;
    }
    // A 20-bit page at 0 takes 3 bytes, so the next sequential page starts at 4 rather than 3.
    running += running & 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Block lists

void PGMIO_FLASH_MAPPING::add_page(int kind, std::unique_ptr<PGMIO_FLASH_BLOCK> block) {
  PGMIO_FLASH_BLOCK_LIST* list = get_page_list(kind);
  // The lists hold pointers, so a block's own address stays valid while its list grows. A null
  // block is ignored without a message.
  if (list && block) list->push_back(std::move(block));
}

size_t PGMIO_FLASH_MAPPING::get_n_pages(int kind) const {
  switch (kind) {
    case PGMIO_BOTTOM_BOOT:
      return m_bottom_boot.size();
    case PGMIO_TOP_BOOT:
      return m_top_boot.size();
    case PGMIO_MAIN_BLOCK:
      return m_main_blocks.size();
    default:
      // The option block is not counted. A walk over all blocks that should include it must go one
      // index further.
      return m_bottom_boot.size() + m_main_blocks.size() + m_top_boot.size();
  }
}

const PGMIO_FLASH_BLOCK* PGMIO_FLASH_MAPPING::get_page(int kind, size_t index) const {
  if (is_list_kind(kind)) {
    const PGMIO_FLASH_BLOCK_LIST& list = kind == PGMIO_BOTTOM_BOOT ? m_bottom_boot
                                         : kind == PGMIO_TOP_BOOT  ? m_top_boot
                                                                   : m_main_blocks;
    return index < list.size() ? list[index].get() : nullptr;
  }
  // With 1 bottom, 2 main and 1 top block, index 2 is the second main block, 3 the top block, 4
  // the option block and 5 null. This order differs from the numbering of the kinds.
  for (const PGMIO_FLASH_BLOCK_LIST* list : {&m_bottom_boot, &m_main_blocks, &m_top_boot}) {
    if (index < list->size()) return (*list)[index].get();
    index -= list->size();
  }
  return index == 0 ? m_option_data.get() : nullptr;
}

PGMIO_FLASH_BLOCK* PGMIO_FLASH_MAPPING::get_page(int kind, size_t index) {
  // The cast only takes back the const that as_const added, since this overload runs on a
  // non-const mapping.
  return const_cast<PGMIO_FLASH_BLOCK*>(std::as_const(*this).get_page(kind, index));
}

const PGMIO_FLASH_BLOCK_LIST* PGMIO_FLASH_MAPPING::get_page_list(int kind) const {
  switch (kind) {
    case PGMIO_BOTTOM_BOOT:
      return &m_bottom_boot;
    case PGMIO_TOP_BOOT:
      return &m_top_boot;
    case PGMIO_MAIN_BLOCK:
      return &m_main_blocks;
    default:
      // Unlike get_page, which walks all blocks for another kind, a list request has no fallback,
      // and add_page depends on the null to drop its block.
      MSG_INTERNAL_ERROR::report("error", "PGMIO", __FILE__, __LINE__);
      return nullptr;
  }
}

PGMIO_FLASH_BLOCK_LIST* PGMIO_FLASH_MAPPING::get_page_list(int kind) {
  return const_cast<PGMIO_FLASH_BLOCK_LIST*>(std::as_const(*this).get_page_list(kind));
}

// These getters cannot tell a missing block from one whose field is 0; use get_page where that
// matters.
uint32_t PGMIO_FLASH_MAPPING::get_page_size(int kind, size_t index) const {
  const PGMIO_FLASH_BLOCK* block = get_page(kind, index);
  return block ? block->get_size() : 0;
}

uint32_t PGMIO_FLASH_MAPPING::get_page_address(int kind, size_t index) const {
  const PGMIO_FLASH_BLOCK* block = get_page(kind, index);
  return block ? block->get_address() : 0;
}

uint32_t PGMIO_FLASH_MAPPING::get_page_n_bits_used(int kind, size_t index) const {
  const PGMIO_FLASH_BLOCK* block = get_page(kind, index);
  return block ? block->get_n_bits_used() : 0;
}

uint8_t PGMIO_FLASH_MAPPING::get_page_flag(int kind, size_t index) const {
  const PGMIO_FLASH_BLOCK* block = get_page(kind, index);
  return block ? block->get_flag() : 0;
}

std::string PGMIO_FLASH_MAPPING::get_page_name(int kind, size_t index) const {
  const PGMIO_FLASH_BLOCK* block = get_page(kind, index);
  return block ? block->get_name() : std::string();
}

// Reading an erased block through here allocates its bytes, although the method is const.
const uint8_t* PGMIO_FLASH_MAPPING::get_page_data(int kind, size_t index) const {
  const PGMIO_FLASH_BLOCK* block = get_page(kind, index);
  return block ? block->get_data() : nullptr;
}

void PGMIO_FLASH_MAPPING::set_page_address(int kind, size_t index, uint32_t address) {
  if (PGMIO_FLASH_BLOCK* block = get_page(kind, index)) block->set_address(address);
}

// Shrinking also cuts the block's bits used, and growing again does not restore them.
void PGMIO_FLASH_MAPPING::set_page_size(int kind, size_t index, uint32_t size) {
  if (PGMIO_FLASH_BLOCK* block = get_page(kind, index)) block->set_size(size);
}

// Any value is accepted here, but compose reports and skips a block whose offset is not a multiple
// of 8.
void PGMIO_FLASH_MAPPING::set_page_offset(int kind, size_t index, uint32_t offset) {
  if (PGMIO_FLASH_BLOCK* block = get_page(kind, index)) block->set_offset(offset);
}

void PGMIO_FLASH_MAPPING::set_page_flag(int kind, size_t index, uint8_t flag) {
  if (PGMIO_FLASH_BLOCK* block = get_page(kind, index)) block->set_flag(flag);
}

void PGMIO_FLASH_MAPPING::set_page_name(int kind, size_t index, const std::string& name) {
  if (PGMIO_FLASH_BLOCK* block = get_page(kind, index)) block->set_name(name);
}

// ---------------------------------------------------------------------------
// Option block

void PGMIO_FLASH_MAPPING::set_option_block(uint32_t address, const uint8_t* data,
                                           uint32_t size_bits, const std::string& name) {
  // Assigning into the existing object keeps its flag, offset and lock, and pointers from
  // get_option_block stay valid. from_text instead swaps in a new object, which ends such
  // pointers.
  if (m_option_data) {
    *m_option_data = PGMIO_FLASH_BLOCK(address, data, size_bits, size_bits, name,
                                       m_option_data->get_flag(), m_option_data->get_offset(),
                                       m_option_data->is_locked());
  } else {
    m_option_data = std::make_unique<PGMIO_FLASH_BLOCK>(address, data, size_bits, size_bits, name);
  }
}

uint32_t PGMIO_FLASH_MAPPING::get_option_block_address() const {
  return m_option_data ? m_option_data->get_address() : 0;
}

void PGMIO_FLASH_MAPPING::set_option_block_address(uint32_t address) {
  if (m_option_data) m_option_data->set_address(address);
}

// ---------------------------------------------------------------------------
// Text form

std::string PGMIO_FLASH_MAPPING::to_text(uint32_t user_family) const {
  std::string text;
  for (const auto& block : m_bottom_boot)
    if (block) text += block_line('b', *block);
  for (const auto& block : m_main_blocks)
    if (block) text += block_line('m', *block);
  for (const auto& block : m_top_boot)
    if (block) text += block_line('t', *block);
  // For other families an existing option block is left out without a message, so it does not
  // survive a round trip through the text.
  if (user_family == 23) {
    if (m_option_data)
      text += block_line('o', *m_option_data);
    else
      MSG_INTERNAL_ERROR::report("m_option_data != NULL", "PGMIO", __FILE__, __LINE__);
  }
  return text;
}

void PGMIO_FLASH_MAPPING::from_text(std::string_view text, bool locked) {
  const size_t end = text.find('\0');
  if (end != std::string_view::npos) text = text.substr(0, end);
  size_t start = 0;
  // The <= lets the empty piece after a final ";" be seen and skipped; start then becomes size + 1
  // and the loop ends.
  while (start <= text.size()) {
    size_t stop = text.find(';', start);
    if (stop == std::string_view::npos) stop = text.size();
    const std::string_view piece = text.substr(start, stop - start);
    start = stop + 1;

    size_t at = 0;
    skip_blanks(piece, at);
    if (at == piece.size()) continue;  // a blank piece (such as the one after the last ";")
    std::string field;
    uint32_t address = 0;
    uint32_t size = 0;
    int count = 0;
    // The reads are nested so that count tells how many fields were read in order. Anything after
    // the size within the piece is ignored.
    if (read_word(piece, at, field)) {
      ++count;
      if (read_hex(piece, at, 8, address)) {
        ++count;
        if (read_hex(piece, at, 8, size)) ++count;
      }
    }
    if (count != 3) {
      MSG_INTERNAL_ERROR::report("count == 3", "PGMIO", __FILE__, __LINE__);
      continue;
    }

    int kind = -1;
    bool option = false;
    std::string name;
    // Tested before the letters because the whole field is the name here. It cannot clash with
    // entries from to_text, which begin with a lower-case b, m, t or o.
    if (field.size() >= 3 && gen_iequal(std::string_view(field).substr(0, 3), "CDS")) {
      kind = PGMIO_MAIN_BLOCK;
      name = field;
    } else {
      // read_word succeeded, so field has at least one character. The letters are case-sensitive:
      // an "M" entry is skipped without a message.
      switch (field[0]) {
        case 'b':
          kind = PGMIO_BOTTOM_BOOT;
          break;
        case 't':
          kind = PGMIO_TOP_BOOT;
          break;
        case 'm':
          kind = PGMIO_MAIN_BLOCK;
          break;
        case 'o':
          option = true;
          break;
        default:
          continue;  // not a block of this layout
      }
      name = field.substr(1);
    }
    if (name.empty()) MSG_INTERNAL_ERROR::report("!name.empty()", "PGMIO", __FILE__, __LINE__);
    // The null data makes an erased block, so restoring a large layout allocates no contents until
    // they are asked for.
    auto block =
        std::make_unique<PGMIO_FLASH_BLOCK>(address, nullptr, size, size, name, 0, 0, locked);
    if (option)
      m_option_data = std::move(block);
    else
      add_page(kind, std::move(block));
  }
}

// ---------------------------------------------------------------------------
// Memory map report

bool PGMIO_FLASH_MAPPING::open_map_stream(const std::string& path) {
  // An earlier open report is dropped unwritten, even when the checks below then fail.
  discard_map_report();
  const FIO_PATH target(path);
  std::string directory = target.get_directory();
  if (directory.empty()) directory = ".";
  struct stat st {};
  // Creating a file needs both write and search permission on its directory. Nothing is created
  // yet; the file is written only by finish_map_report.
  if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      ::access(directory.c_str(), W_OK | X_OK) != 0)
    return false;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
  m_map_path = path;
  m_map_text.clear();
  m_map_open = true;
  return true;
}

void PGMIO_FLASH_MAPPING::write_map_text(const std::string& text) {
  if (m_map_open) m_map_text += text;
}

bool PGMIO_FLASH_MAPPING::finish_map_report() {
  if (!m_map_open) return true;
  std::string text;
  text.reserve(m_map_text.size() + 128);
  const std::string body = m_map_text + "\n\n\nNOTE:All the addresses in this file are Byte addresses";
  for (char c : body) {
    if (c == '\n') text += '\r';
    text += c;
  }
  const FIO_PATH target(m_map_path);
  const std::string described = m_map_output;
  discard_map_report();
  if (!pgmio_write_output_file(target, text)) return false;
  if (!described.empty()) pgmio_report(IPGMIO_MAP_FILE_INFO(target.get_full_path(), described));
  return true;
}

void PGMIO_FLASH_MAPPING::discard_map_report() {
  m_map_open = false;
  m_map_path.clear();
  m_map_output.clear();
  m_map_text.clear();
  m_map_text.shrink_to_fit();
}

bool PGMIO_FLASH_MAPPING::open_map_report(const PGMIO_MAPPING_SOURCE& conversion) {
  if (!conversion.get_mem_map_file()) return true;
  const FIO_PATH output = conversion.get_output_file();
  FIO_PATH report = output;
  report.set_extension("map");
  if (!open_map_stream(report.str())) {
    pgmio_report(EPGMIO_FILE_IO_ERROR(report.get_full_path()));
    return false;
  }
  if (conversion.has_flag_b(PGMIO_MAPPING_SOURCE::FLAG_B_APND_REMOTE |
                            PGMIO_MAPPING_SOURCE::FLAG_B_APND_LOCAL)) {
    write_map_text("Please note that this file only contains the\n");
    write_map_text("address information for the update data\n\n");
  }
  write_map_text("BLOCK\t\tSTART ADDRESS\t\tEND ADDRESS\n\n");
  m_map_output = output.get_full_path();
  return true;
}
