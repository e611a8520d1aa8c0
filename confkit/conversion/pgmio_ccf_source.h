// The conversion set seen by a flash mapping: the mappings read a conversion
// through PGMIO_MAPPING_SOURCE, and this view answers from a PGMIO_CCF.
#pragma once

#include "confkit/conversion/pgmio_ccf.h"
#include "confkit/conversion/pgmio_mapping_source.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class PGMIO_CCF_MAPPING_SOURCE final : public PGMIO_MAPPING_SOURCE {
 public:
  // The view refers to the conversion set, which must outlive it.
  explicit PGMIO_CCF_MAPPING_SOURCE(PGMIO_CCF& conversion) : m_ccf(conversion) {}

  PGMIO_CCF& conversion() const { return m_ccf; }

  PGMIO_FILE_OPTIONS* get_file_options() const override { return m_ccf.get_file_options(); }
  std::string get_device() const override { return m_ccf.get_device(); }
  std::string get_hlpr_device() const override { return m_ccf.get_hlpr_device(); }
  FIO_PATH get_output_file() const override { return m_ccf.get_output_file(); }
  uint32_t get_n_pages() const override { return m_ccf.get_n_pages(); }
  bool set_page(uint32_t page) override { return m_ccf.set_page(page); }
  int get_addr_scheme(uint32_t page) const override;
  uint32_t get_start_address(uint32_t page) const override;
  void set_start_address(uint32_t page, uint32_t address) override;
  uint32_t get_end_address(uint32_t page) const override;
  uint8_t get_page_flags(uint32_t page) const override;
  std::string get_page_user_name(uint32_t page) const override;
  uint32_t get_option_start_address() const override { return m_ccf.get_option_start_address(); }
  size_t get_n_bottom_boot_files() const override { return m_ccf.get_n_bottom_boot_files(); }
  const HEX_FILE* get_bottom_boot_file(size_t index) const override;
  size_t get_n_main_block_files() const override { return m_ccf.get_n_main_block_files(); }
  const HEX_FILE* get_main_block_file(size_t index) const override;
  size_t get_n_top_boot_files() const override { return m_ccf.get_n_top_boot_files(); }
  const HEX_FILE* get_top_boot_file(size_t index) const override;
  uint8_t get_flag_byte_a() const override { return m_ccf.get_flag_byte_a(); }
  uint8_t get_flag_byte_b() const override { return m_ccf.get_flag_byte_b(); }
  PGM_CHAIN_ELEMENT* get_first_element() const override { return m_ccf.get_sof_file(0, 0, 0); }
  // The update settings of the old file, read with PGMIO_CCF::get_ru_info
  // for the old file's configuration device into the option set, with one
  // main block per page the old file uses added to pages.
  bool read_old_pages(bool remote, PGMIO_FLASH_MAPPING& pages) override;

 private:
  PGMIO_CCF& m_ccf;
};

CONFKIT_API_END
