// The conversion set: one conversion of compiled designs into programming
// files for a configuration device. It names the SRAM Object Files of every
// page and data line, the Intel HEX user data, the configuration device, the
// programming mode, the options and update settings and the output file;
// precheck_list validates it before any file is written.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "confkit/conversion/pgmio_mapping_source.h"
#include "confkit/core/pgmio_options.h"
#include "confkit/objfiles/pgmio_hex_reader.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class PGM_CHAIN_ELEMENT;
class PGM_DEVICE;
class PGMIO_BITFIELD;
class PGMIO_FLASH_MAPPING;

// Result of every check of a conversion; 0 means success.
enum PGMIO_SRAM_ERROR_CODE : uint32_t {
  PGMIO_SRAM_SUCCESS = 0,
  PGMIO_SRAM_CFG_DEVICE_ERROR = 1,   // unknown class of configuration device, clock settings
  PGMIO_SRAM_PAGE_COUNT_ERROR = 2,   // page or data-line count not allowed
  PGMIO_SRAM_DEVICE_MISMATCH = 4,    // a device the configuration device cannot configure
  PGMIO_SRAM_FILE_NAME_ERROR = 5,    // output file name too short
  PGMIO_SRAM_NO_OLD_POF = 6,         // update without an old Programmer Object File
  PGMIO_SRAM_FILE_ERROR = 7,         // missing or surplus files, update kinds, HEX data
  PGMIO_SRAM_PAGE_ERROR = 8,         // page addresses and page settings
  PGMIO_SRAM_MODE_ERROR = 9,         // mode, file type in a page, encryption keys
  PGMIO_SRAM_PARSE_ERROR = 10,       // the setup file had a parse error
  PGMIO_SRAM_HLPR_ERROR = 11,        // flash loader device missing or unsuitable
};

// Key mode of the cipher layer: 0 a 256-bit key (key 0 then key 1), 1 one
// 128-bit key, 2 key programming files not supported.
enum CFGCIPHER_TYPE_SUPPORTED : uint32_t {
  CFGCIPHER_TYPE_AES256 = 0,
  CFGCIPHER_TYPE_AES128 = 1,
  CFGCIPHER_TYPE_NOT_SUPPORTED = 2,
};

// Chain elements are shared: a copy of a conversion set refers to the same
// loaded designs (their bitfields are large and their keys live in sections
// of their own).
using PGM_CHAIN_ELEMENT_PTR = std::shared_ptr<PGM_CHAIN_ELEMENT>;
using PGM_ELEMENT_CHAIN = std::vector<PGM_CHAIN_ELEMENT_PTR>;

// One page of a conversion: a chain of designs per data line and the page's
// placement.
class CCF_PAGE {
 public:
  static constexpr uint32_t MAX_LINES = 8;

  CCF_PAGE() : m_lines(1) {}

  // 1 to 8 lines; existing chains of the kept lines stay.
  bool set_width(uint32_t width);
  uint32_t get_width() const { return static_cast<uint32_t>(m_lines.size()); }
  // The chain of a line; null beyond the width.
  PGM_ELEMENT_CHAIN* get_chain(uint32_t line);
  const PGM_ELEMENT_CHAIN* get_chain(uint32_t line) const;

  uint32_t m_start_address = 0;
  uint32_t m_end_address = 0;
  PGMIO_PAGE_ADDRESS_MODE m_addr_mode = PGMIO_PAGE_SEQUENTIAL;
  std::string m_user_name;
  uint8_t m_page_flags = 0;
  uint8_t m_padding_mask = 0;

 private:
  std::vector<PGM_ELEMENT_CHAIN> m_lines;
};

class PGMIO_CCF {
 public:
  static constexpr uint32_t MAX_PAGES = 8;
  static constexpr uint32_t MAX_WIDTH = 8;
  static constexpr uint32_t CURRENT_PAGE = 0xFFFFFFFFu;
  static constexpr uint32_t APPEND = 0xFFFFFFFFu;

  PGMIO_CCF(const FIO_PATH& output, const std::string& device, PGMIO_FILE_OPTIONS* options,
            uint32_t width = 1, uint32_t n_pages = 1);
  virtual ~PGMIO_CCF();
  PGMIO_CCF(const PGMIO_CCF& other);
  PGMIO_CCF& operator=(const PGMIO_CCF& other);

  void set_file_options(PGMIO_FILE_OPTIONS* options) { m_options = options; }
  PGMIO_FILE_OPTIONS* get_file_options() const { return m_options; }

  // ---- output, devices, flash loader
  void set_output_file(const FIO_PATH& path) { m_output = path; }
  const FIO_PATH& get_output_file() const { return m_output; }
  void set_device(const std::string& name) { m_device = name; }
  const std::string& get_device() const { return m_device; }
  void set_hlpr_file(const FIO_PATH& path) { m_hlpr_file = path; }
  const FIO_PATH& get_hlpr_file() const { return m_hlpr_file; }
  void set_hlpr_device(const std::string& name) { m_hlpr_device = name; }
  const std::string& get_hlpr_device() const { return m_hlpr_device; }

  // ---- pages (page CURRENT_PAGE is the current page)
  bool set_n_pages(uint32_t n);
  uint32_t get_n_pages() const { return m_n_pages; }
  bool set_page(uint32_t page);
  uint32_t get_page() const { return m_current_page; }
  bool set_next_page() { return set_page(m_current_page + 1); }
  bool set_prev_page() { return m_current_page > 0 && set_page(m_current_page - 1); }
  void set_start_address(uint32_t address, uint32_t page = CURRENT_PAGE);
  void set_end_address(uint32_t address, uint32_t page = CURRENT_PAGE);
  uint32_t get_start_address(uint32_t page = CURRENT_PAGE) const;
  uint32_t get_end_address(uint32_t page = CURRENT_PAGE) const;
  // Page 0 stays sequential unless the configuration device is a CFI flash.
  void set_addr_scheme(PGMIO_PAGE_ADDRESS_MODE mode, uint32_t page = CURRENT_PAGE);
  PGMIO_PAGE_ADDRESS_MODE get_addr_scheme(uint32_t page = CURRENT_PAGE) const;
  void set_page_user_name(const std::string& name, uint32_t page = CURRENT_PAGE);
  std::string get_page_user_name(uint32_t page = CURRENT_PAGE) const;
  // Bit n of the page-number flags; n of 8 or more changes nothing (false).
  bool set_page_number(uint32_t n, uint32_t page = CURRENT_PAGE);
  bool clr_page_number(uint32_t n, uint32_t page = CURRENT_PAGE);
  uint8_t get_page_flags(uint32_t page = CURRENT_PAGE) const;
  void set_padding_mask(uint8_t mask, uint32_t page = CURRENT_PAGE);
  uint8_t get_padding_mask(uint32_t page = CURRENT_PAGE) const;

  // ---- SRAM Object Files per (line, page); position APPEND appends
  bool add_sof_file(const FIO_PATH& path, uint32_t position, uint32_t line, uint32_t page = CURRENT_PAGE);
  bool add_chain_element(PGM_CHAIN_ELEMENT_PTR element, uint32_t position, uint32_t line,
                         uint32_t page = CURRENT_PAGE);
  bool del_sof_file(uint32_t position, uint32_t line, uint32_t page = CURRENT_PAGE);
  PGM_CHAIN_ELEMENT* get_sof_file(uint32_t position, uint32_t line, uint32_t page = CURRENT_PAGE) const;
  uint32_t get_n_sof_files(uint32_t line, uint32_t page = CURRENT_PAGE) const;
  bool move_up_sof_files(uint32_t position, uint32_t line, uint32_t page = CURRENT_PAGE);
  bool move_down_sof_files(uint32_t position, uint32_t line, uint32_t page = CURRENT_PAGE);
  const PGM_ELEMENT_CHAIN* get_device_chain(uint32_t line, uint32_t page = CURRENT_PAGE) const;

  // ---- HEX user data; position APPEND (or the list's length) appends
  bool add_top_boot_file(const HEX_FILE& file, uint32_t position = APPEND, uint32_t number = 0);
  bool add_main_block_file(const HEX_FILE& file, uint32_t position = APPEND, uint32_t number = 0);
  bool add_bottom_boot_file(const HEX_FILE& file, uint32_t position = APPEND, uint32_t number = 0);
  bool del_top_boot_file(uint32_t position);
  bool del_main_block_file(uint32_t position);
  bool del_bottom_boot_file(uint32_t position);
  const HEX_FILE* get_top_boot_file(uint32_t position) const;
  const HEX_FILE* get_main_block_file(uint32_t position) const;
  const HEX_FILE* get_bottom_boot_file(uint32_t position) const;
  HEX_FILE* get_top_boot_file(uint32_t position);
  HEX_FILE* get_main_block_file(uint32_t position);
  HEX_FILE* get_bottom_boot_file(uint32_t position);
  uint32_t get_n_top_boot_files() const { return static_cast<uint32_t>(m_top_boot.size()); }
  uint32_t get_n_main_block_files() const { return static_cast<uint32_t>(m_main_block.size()); }
  uint32_t get_n_bottom_boot_files() const { return static_cast<uint32_t>(m_bottom_boot.size()); }
  bool move_up_top_boot_files(uint32_t position);
  bool move_up_main_block_files(uint32_t position);
  bool move_up_bottom_files(uint32_t position);
  bool move_down_top_boot_files(uint32_t position);
  bool move_down_main_block_files(uint32_t position);
  bool move_down_bottom_files(uint32_t position);
  const HEX_FILE_LIST& get_top_boot_files() const { return m_top_boot; }
  const HEX_FILE_LIST& get_main_block_files() const { return m_main_block; }
  const HEX_FILE_LIST& get_bottom_boot_files() const { return m_bottom_boot; }

  // ---- width: 1 to 8; sets option 1 and every page's width
  bool set_width(uint32_t width);
  uint32_t get_width() const { return m_width; }

  // ---- options passed on to the option set
  void set_user_code(uint32_t code);
  uint32_t get_user_code() const;
  void set_auto_inc_user_code(bool on);
  bool get_auto_inc_user_code() const;
  void set_ext_clk(bool external);
  bool get_ext_clk() const;
  void set_int_clk_freq(const std::string& text);
  std::string get_int_clk_freq() const;
  void set_freq_div(double divisor);
  double get_freq_div() const;
  void set_prog_res(bool on);
  bool get_prog_res() const;
  void set_use_compression(bool on);
  bool get_use_compression() const;
  void set_low_voltage_eprom(bool on);
  bool get_low_voltage_eprom() const;
  void set_hex_start_address(uint32_t address);
  uint32_t get_hex_start_address() const;
  void set_hex_address_count_down(bool down);
  bool get_hex_address_count_down() const;
  void set_passive_prog_mode(PGMIO_PASSIVE_PROGRAMMING_MODE mode);
  PGMIO_PASSIVE_PROGRAMMING_MODE get_passive_prog_mode() const { return m_mode; }
  void use_chksum_as_usercode(bool on);
  bool is_chksum_as_usercode() const;
  void set_option_start_address(uint32_t address) { m_option_start_address = address; }
  uint32_t get_option_start_address() const { return m_option_start_address; }
  void set_cds_bin(bool on);
  bool get_cds_bin() const;

  // ---- flag byte A
  void set_linden_hex(bool on) { set_bit(m_flags_a, 0, on); }
  bool get_linden_hex() const { return (m_flags_a & 0x01) != 0; }
  void set_mem_map_file(bool on) { set_bit(m_flags_a, 1, on); }
  bool get_mem_map_file() const { return (m_flags_a & 0x02) != 0; }
  // ---- flag byte B
  void set_apnd_remote_update(bool on) { set_bit(m_flags_b, 0, on); }
  bool is_apnd_remote_update() const { return (m_flags_b & 0x01) != 0; }
  void set_base_remote_update(bool on) { set_bit(m_flags_b, 1, on); }
  bool is_base_remote_update() const { return (m_flags_b & 0x02) != 0; }
  void set_base_local_update(bool on) { set_bit(m_flags_b, 2, on); }
  bool is_base_local_update() const { return (m_flags_b & 0x04) != 0; }
  void set_apnd_local_update(bool on) { set_bit(m_flags_b, 3, on); }
  bool is_apnd_local_update() const { return (m_flags_b & 0x08) != 0; }
  void set_complete_local_update(bool on) { set_bit(m_flags_b, 4, on); }
  bool is_complete_local_update() const { return (m_flags_b & 0x10) != 0; }
  void set_compiler_flow(bool on) { set_bit(m_flags_b, 5, on); }
  bool compiler_flow() const { return (m_flags_b & 0x20) != 0; }
  void set_start_from_next_block(bool on) { set_bit(m_flags_b, 6, on); }
  bool is_start_from_next_block() const { return (m_flags_b & 0x40) != 0; }
  void set_parse_error(bool on) { set_bit(m_flags_b, 7, on); }
  bool is_parse_error() const { return (m_flags_b & 0x80) != 0; }
  uint8_t get_update_flags() const { return m_flags_b & 0x1F; }
  uint8_t get_flag_byte_a() const { return m_flags_a; }
  uint8_t get_flag_byte_b() const { return m_flags_b; }
  void set_version(uint32_t version) { m_version = version; }
  uint32_t get_version() const { return m_version; }
  void set_diff_path(const FIO_PATH& path) { m_diff_path = path; }
  const FIO_PATH& get_diff_path() const { return m_diff_path; }

  // ---- key programming files
  CFGCIPHER_TYPE_SUPPORTED get_aes_support_level();
  // The key check of one element that encrypts, in the given key mode: its
  // counter is set anew; key 0 must be present and, in any key mode but
  // CFGCIPHER_TYPE_AES128, key 1 too, whose 16 bytes then become bytes 16
  // to 31 of key 0. A missing key is reported (EPGMIO_ENCRYPTION_KEY_MISSING,
  // naming which key, never a value) with PGMIO_SRAM_MODE_ERROR. An element
  // that does not encrypt passes. The conversion's precheck and the raw
  // outputs built straight from a chain take this same check.
  static PGMIO_SRAM_ERROR_CODE check_element_key(PGM_CHAIN_ELEMENT& element, CFGCIPHER_TYPE_SUPPORTED key_mode);
  // Bit 0 also the STAPL text, bit 1 leave the byte code uncompressed, bit 2
  // also the SVF file.
  uint8_t get_kpf_output_flags() const { return m_kpf_flags; }
  void set_kpf_output_flags(uint8_t flags) { m_kpf_flags = flags & 0x07; }
  // Writes the key programming file of every element that asks for one
  // (pgmio_ccf_kpf.cpp), page by page, line by line, in chain order: a
  // STAPL program that checks the device's IDCODE and programs and verifies
  // its key (key 0 in the key mode of the last get_aes_support_level) and
  // its key-secure fuse, compiled to byte code at the element's key
  // programming file path, compressed unless flag bit 1 is set; with flag
  // bit 0 the STAPL text beside it (the path followed by ".jam"), with bit
  // 2 an SVF program of the same scans (the path followed by ".svf"). A new
  // file is its owner's alone (0600); the key reaches only these files.
  // True when every file was written; failures are reported. Each file
  // written adds "<kind> ; <full path>" to report when one is given.
  bool generate_key_prog_file(std::vector<std::string>* report = nullptr);
  // The device takes a key programmed by a key programming file (dies 23
  // to 29); any other device is an internal error there.
  static bool takes_key_prog_file(const PGM_DEVICE* device);

  // ---- per-element settings, by (line, page, element index)
  void set_compress_bitstream(bool on, uint32_t line, uint32_t page, uint32_t index);
  bool is_bitstream_cmp_enabled(uint32_t line, uint32_t page, uint32_t index) const;
  void set_gen_kpf(bool on, uint32_t line, uint32_t page, uint32_t index);
  bool is_gen_kpf(uint32_t line, uint32_t page, uint32_t index) const;
  void set_kpf_path(const FIO_PATH& path, uint32_t line, uint32_t page, uint32_t index);
  FIO_PATH get_kpf_path(uint32_t line, uint32_t page, uint32_t index) const;

  // ---- checks
  // What the checks ask of a configuration device and the designs it holds,
  // for callers that show a device's capabilities without a conversion.
  // cfg is a configuration device the checks know (serial, older, CFI or
  // enhanced configuration device, by die).
  static bool is_checked_cfg_device(const PGM_DEVICE* cfg);
  // The modes (bit n: mode n) cfg configures its targets in: its mode mask,
  // where a device of the active serial scheme alone also takes mode 0.
  static uint32_t cfg_device_modes(const PGM_DEVICE* cfg);
  // cfg holds designs for device (the first device of a data line): the
  // device rules of the checks, before modes and pages.
  static bool cfg_device_takes(const PGM_DEVICE* cfg, const PGM_DEVICE* device);
  // cfg takes a remote or local update appended to its file.
  static bool cfg_device_takes_update(const PGM_DEVICE* cfg);
  PGMIO_SRAM_ERROR_CODE precheck_list();
  bool check_file_options(const PGM_DEVICE* device);

  // Reads the remote or local update settings an enhanced configuration
  // device image carries in its option bits into the option set, as the
  // device's mapping writes them; page_byte (0: read it from the image)
  // marks the pages the image uses (bit s clear), and with a mapping one main
  // block per used page is added to it. False (after the message or an
  // internal error) for another kind of update or device, or when a field
  // lies outside the image's data.
  static bool get_ru_info(const PGMIO_BITFIELD* bitfield, const PGM_DEVICE* device,
                          PGMIO_FILE_OPTIONS* options, uint8_t& page_byte, bool remote,
                          PGMIO_FLASH_MAPPING* mapping);

  // The size in bits of the data a Linden device image uses from its option
  // bits to the end of its last page, from its page table: data holds n_bytes
  // bytes of the image, page_byte marks the used pages (bit s clear),
  // table_position is the page table's bit position (option 35) and base the
  // option register's bit position in the image. With a mapping, a main
  // block "Page_<s>" is added for every used page. 0 without a page past the
  // option bits, and (after an internal error, adding no block) for a table
  // that is not byte aligned or a used entry outside the data.
  static uint32_t get_size_of_pof_data(const uint8_t* data, size_t n_bytes, uint8_t page_byte,
                                       uint32_t table_position, uint32_t base, PGMIO_FLASH_MAPPING* mapping);
  // Writes one bitfield as a Programmer Object File for a device; report
  // (when given) receives the line for the file.
  static bool write_pof(const FIO_PATH& path, const PGMIO_BITFIELD* bitfield, PGM_DEVICE* device,
                        std::vector<std::string>* report = nullptr);

  // ---- conversion setup files
  bool write_cof(const FIO_PATH& path) const;
  static bool read_cof(const FIO_PATH& path, PGMIO_CCF& conversion);
  static bool open_ccf(const FIO_PATH& path, PGMIO_CCF& conversion);

  // The page addressed by an index (CURRENT_PAGE: the current page); null at
  // or beyond the page count.
  CCF_PAGE* page_at(uint32_t page);
  const CCF_PAGE* page_at(uint32_t page) const;

 private:
  static void set_bit(uint8_t& byte, int bit, bool on) {
    byte = static_cast<uint8_t>(on ? (byte | (1u << bit)) : (byte & ~(1u << bit)));
  }
  uint32_t resolve_page(uint32_t page) const { return page == CURRENT_PAGE ? m_current_page : page; }
  PGM_CHAIN_ELEMENT* element_at(uint32_t line, uint32_t page, uint32_t index) const;
  bool cfg_is_cfi() const;
  bool key_files_supported() const { return m_key_mode != CFGCIPHER_TYPE_NOT_SUPPORTED; }

  PGMIO_SRAM_ERROR_CODE precheck_pld_mode();
  PGMIO_SRAM_ERROR_CODE precheck_file_type();
  PGMIO_SRAM_ERROR_CODE precheck_hex_files();
  PGMIO_SRAM_ERROR_CODE precheck_cfg_device();
  PGMIO_SRAM_ERROR_CODE precheck_cdb_device(const PGM_DEVICE* cfg);
  PGMIO_SRAM_ERROR_CODE precheck_linden_device(const PGM_DEVICE* cfg);
  PGMIO_SRAM_ERROR_CODE precheck_cfi_device(const PGM_DEVICE* cfg);
  PGMIO_SRAM_ERROR_CODE precheck_asc_device(const PGM_DEVICE* cfg);
  PGMIO_SRAM_ERROR_CODE device_mismatch(const PGM_DEVICE* device, const PGM_DEVICE* cfg) const;

  PGMIO_FILE_OPTIONS* m_options = nullptr;
  uint32_t m_width = 1;
  uint32_t m_n_pages = 1;
  uint32_t m_current_page = 0;
  uint32_t m_option_start_address = 0;
  HEX_FILE_LIST m_top_boot;
  HEX_FILE_LIST m_main_block;
  HEX_FILE_LIST m_bottom_boot;
  FIO_PATH m_output;
  FIO_PATH m_hlpr_file;
  std::string m_hlpr_device;
  std::string m_device;
  std::array<std::unique_ptr<CCF_PAGE>, MAX_PAGES> m_pages;
  uint32_t m_version = 0;
  FIO_PATH m_diff_path;
  uint8_t m_flags_a = 0;
  uint8_t m_flags_b = 0;
  PGMIO_PASSIVE_PROGRAMMING_MODE m_mode = PGMIO_PASSIVE_SERIAL;
  uint8_t m_kpf_flags = 0x05;
  CFGCIPHER_TYPE_SUPPORTED m_key_mode = CFGCIPHER_TYPE_AES128;
};

CONFKIT_API_END
