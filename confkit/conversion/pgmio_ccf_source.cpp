/*
 * Answers the queries of a flash mapping by forwarding them to one PGMIO_CCF, with no copy of its
 * data, so each answer reflects the conversion at the time of the call. The page calls defined
 * here filter out CURRENT_PAGE, and the file calls check the index, before anything is forwarded.
 * Reading the old pages also changes the conversion, because the settings found go into its option
 * set.
 */
#include "confkit/conversion/pgmio_ccf_source.h"

#include <limits>

#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/platform/notices.h"

namespace {
// Pages addressed one by one through the view never mean "the current page".
bool addressable(uint32_t page) { return page != PGMIO_CCF::CURRENT_PAGE; }
}  // namespace

int PGMIO_CCF_MAPPING_SOURCE::get_addr_scheme(uint32_t page) const {
  return addressable(page) ? static_cast<int>(m_ccf.get_addr_scheme(page)) : PGMIO_PAGE_SEQUENTIAL;
}

uint32_t PGMIO_CCF_MAPPING_SOURCE::get_start_address(uint32_t page) const {
  return addressable(page) ? m_ccf.get_start_address(page) : 0;
}

// The page comes first here but second in PGMIO_CCF. Both are uint32_t here, so a swapped pair
// would compile unnoticed.
void PGMIO_CCF_MAPPING_SOURCE::set_start_address(uint32_t page, uint32_t address) {
  if (addressable(page)) m_ccf.set_start_address(address, page);
}

uint32_t PGMIO_CCF_MAPPING_SOURCE::get_end_address(uint32_t page) const {
  return addressable(page) ? m_ccf.get_end_address(page) : 0;
}

uint8_t PGMIO_CCF_MAPPING_SOURCE::get_page_flags(uint32_t page) const {
  return addressable(page) ? m_ccf.get_page_flags(page) : 0;
}

std::string PGMIO_CCF_MAPPING_SOURCE::get_page_user_name(uint32_t page) const {
  return addressable(page) ? m_ccf.get_page_user_name(page) : std::string();
}

// The index is compared as size_t before the narrowing cast, so a large value cannot wrap onto a
// valid file. With 2 files, index 2 already gives null.
const HEX_FILE* PGMIO_CCF_MAPPING_SOURCE::get_bottom_boot_file(size_t index) const {
  return index < m_ccf.get_n_bottom_boot_files() ? m_ccf.get_bottom_boot_file(static_cast<uint32_t>(index))
                                                 : nullptr;
}

const HEX_FILE* PGMIO_CCF_MAPPING_SOURCE::get_main_block_file(size_t index) const {
  return index < m_ccf.get_n_main_block_files() ? m_ccf.get_main_block_file(static_cast<uint32_t>(index))
                                                : nullptr;
}

const HEX_FILE* PGMIO_CCF_MAPPING_SOURCE::get_top_boot_file(size_t index) const {
  return index < m_ccf.get_n_top_boot_files() ? m_ccf.get_top_boot_file(static_cast<uint32_t>(index))
                                              : nullptr;
}

bool PGMIO_CCF_MAPPING_SOURCE::read_old_pages(bool remote, PGMIO_FLASH_MAPPING& pages) {
  const PGM_CHAIN_ELEMENT* old_file = get_first_element();
  // The settings lie in the option bits of the old file's own configuration
  // device.
  const PGM_DEVICE* device = old_file && old_file->get_device() ? old_file->get_device()
                                                                : PGM_DEVICE_INDEX::lookup_device(m_ccf.get_device());
  if (old_file == nullptr || old_file->get_bitfield() == nullptr || device == nullptr) {
    MSG_INTERNAL_ERROR::report("old_file != NULL", "PGMIO", __FILE__, __LINE__);
    return false;
  }
  // Zero lets get_ru_info derive the used pages from the page-select bits; a non-zero byte would
  // be kept instead. After a false return, options and pages may already be partly filled.
  uint8_t page_byte = 0;
  return PGMIO_CCF::get_ru_info(old_file->get_bitfield(), device, m_ccf.get_file_options(), page_byte, remote,
                                &pages);
}
