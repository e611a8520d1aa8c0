/*
 * Answers a mapping's queries from the vectors of a plain request, checking each index so that one
 * out of range yields a neutral value instead of an invalid access.
 */
#include "confkit/conversion/pgmio_mapping_source.h"

PGMIO_MAPPING_SOURCE::~PGMIO_MAPPING_SOURCE() = default;

// A refused index leaves current_page as it was; with no pages even 0 is refused.
bool PGMIO_MAPPING_REQUEST::set_page(uint32_t page) {
  if (page >= pages.size()) return false;
  current_page = page;
  return true;
}

int PGMIO_MAPPING_REQUEST::get_addr_scheme(uint32_t page) const {
  return page < pages.size() ? pages[page].mode : PGMIO_PAGE_SEQUENTIAL;
}

uint32_t PGMIO_MAPPING_REQUEST::get_start_address(uint32_t page) const {
  return page < pages.size() ? pages[page].start_address : 0;
}

// An index past the end is ignored and does not grow the list.
void PGMIO_MAPPING_REQUEST::set_start_address(uint32_t page, uint32_t address) {
  if (page < pages.size()) pages[page].start_address = address;
}

uint32_t PGMIO_MAPPING_REQUEST::get_end_address(uint32_t page) const {
  return page < pages.size() ? pages[page].end_address : 0;
}

uint8_t PGMIO_MAPPING_REQUEST::get_page_flags(uint32_t page) const {
  return page < pages.size() ? pages[page].flags : 0;
}

std::string PGMIO_MAPPING_REQUEST::get_page_user_name(uint32_t page) const {
  return page < pages.size() ? pages[page].user_name : std::string();
}

// The pointer refers into the vector, so adding or removing files may invalidate it.
const HEX_FILE* PGMIO_MAPPING_REQUEST::get_bottom_boot_file(size_t index) const {
  return index < bottom_boot_files.size() ? &bottom_boot_files[index] : nullptr;
}

const HEX_FILE* PGMIO_MAPPING_REQUEST::get_main_block_file(size_t index) const {
  return index < main_block_files.size() ? &main_block_files[index] : nullptr;
}

const HEX_FILE* PGMIO_MAPPING_REQUEST::get_top_boot_file(size_t index) const {
  return index < top_boot_files.size() ? &top_boot_files[index] : nullptr;
}

// Calling an empty std::function would throw, so without a reader the result is false and
// pages_out stays untouched.
bool PGMIO_MAPPING_REQUEST::read_old_pages(bool remote, PGMIO_FLASH_MAPPING& pages_out) {
  return old_pages ? old_pages(remote, pages_out) : false;
}
