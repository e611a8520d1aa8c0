// What a flash mapping reads from (and writes back to) a conversion: the
// configuration device, the pages with their addressing, the Intel HEX files
// of the boot and main areas, the option set, the flag bytes and the output
// file. The conversion set implements it; PGMIO_MAPPING_REQUEST is a plain
// implementation whose fields are filled directly (by programs that lay data
// into a configuration device without a whole conversion, and by tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "confkit/objfiles/pgmio_hex_reader.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class PGM_CHAIN_ELEMENT;
class PGMIO_FILE_OPTIONS;
class PGMIO_FLASH_MAPPING;

// How a page is placed: one after the other, between a given start and end
// address, or from a given start address.
enum PGMIO_PAGE_ADDRESS_MODE : int {
  PGMIO_PAGE_SEQUENTIAL = 0,
  PGMIO_PAGE_START_AND_END = 1,
  PGMIO_PAGE_START_END = PGMIO_PAGE_START_AND_END,
  PGMIO_PAGE_START = 2,
};

class PGMIO_MAPPING_SOURCE {
 public:
  // Flag byte A.
  static constexpr uint8_t FLAG_A_LINDEN_HEX = 0x01;
  static constexpr uint8_t FLAG_A_MEM_MAP_FILE = 0x02;
  // Flag byte B.
  static constexpr uint8_t FLAG_B_APND_REMOTE = 0x01;
  static constexpr uint8_t FLAG_B_BASE_REMOTE = 0x02;
  static constexpr uint8_t FLAG_B_BASE_LOCAL = 0x04;
  static constexpr uint8_t FLAG_B_APND_LOCAL = 0x08;
  static constexpr uint8_t FLAG_B_COMPLETE_LOCAL = 0x10;
  static constexpr uint8_t FLAG_B_COMPILER_FLOW = 0x20;

  virtual ~PGMIO_MAPPING_SOURCE();

  // The option set the conversion fills (never null while mapping).
  virtual PGMIO_FILE_OPTIONS* get_file_options() const = 0;
  // Name of the configuration device and of the flash loader device (empty
  // without one).
  virtual std::string get_device() const = 0;
  virtual std::string get_hlpr_device() const = 0;
  // The programming file to write (the memory map report goes beside it).
  virtual FIO_PATH get_output_file() const = 0;

  // Pages: the count in use, the current page, and per page (by index) its
  // addressing mode, start and end byte address, page-number flags and user
  // name. An index at or beyond the count reads 0 or "".
  virtual uint32_t get_n_pages() const = 0;
  virtual bool set_page(uint32_t page) = 0;
  virtual int get_addr_scheme(uint32_t page) const = 0;
  virtual uint32_t get_start_address(uint32_t page) const = 0;
  virtual void set_start_address(uint32_t page, uint32_t address) = 0;
  virtual uint32_t get_end_address(uint32_t page) const = 0;
  virtual uint8_t get_page_flags(uint32_t page) const = 0;
  virtual std::string get_page_user_name(uint32_t page) const = 0;
  // Byte address of the option area of a flash memory.
  virtual uint32_t get_option_start_address() const = 0;

  // Intel HEX user data of the three areas.
  virtual size_t get_n_bottom_boot_files() const = 0;
  virtual const HEX_FILE* get_bottom_boot_file(size_t index) const = 0;
  virtual size_t get_n_main_block_files() const = 0;
  virtual const HEX_FILE* get_main_block_file(size_t index) const = 0;
  virtual size_t get_n_top_boot_files() const = 0;
  virtual const HEX_FILE* get_top_boot_file(size_t index) const = 0;

  virtual uint8_t get_flag_byte_a() const = 0;
  virtual uint8_t get_flag_byte_b() const = 0;

  // The first chain element of data line 0, page 0 (null when there is none):
  // the old Programmer Object File of an appended update, or the first device
  // that the configuration device configures.
  virtual PGM_CHAIN_ELEMENT* get_first_element() const = 0;
  // Reads the update settings of the old Programmer Object File (the first
  // element) into the option set and one main block per page the old file
  // uses into pages (byte address, size in bits); false when they cannot be
  // read (already reported).
  virtual bool read_old_pages(bool remote, PGMIO_FLASH_MAPPING& pages) = 0;

  // Shorthands over the flag bytes.
  bool get_mem_map_file() const { return (get_flag_byte_a() & FLAG_A_MEM_MAP_FILE) != 0; }
  bool compiler_flow() const { return (get_flag_byte_b() & FLAG_B_COMPILER_FLOW) != 0; }
  bool has_flag_b(uint8_t bits) const { return (get_flag_byte_b() & bits) != 0; }
};

// A conversion given field by field.
class PGMIO_MAPPING_REQUEST : public PGMIO_MAPPING_SOURCE {
 public:
  struct PAGE {
    int mode = PGMIO_PAGE_SEQUENTIAL;
    uint32_t start_address = 0;
    uint32_t end_address = 0;
    uint8_t flags = 0;
    std::string user_name;
  };

  PGMIO_FILE_OPTIONS* options = nullptr;
  std::string device;
  std::string hlpr_device;
  FIO_PATH output_file;
  std::vector<PAGE> pages;
  uint32_t current_page = 0;
  uint32_t option_start_address = 0;
  std::vector<HEX_FILE> bottom_boot_files;
  std::vector<HEX_FILE> main_block_files;
  std::vector<HEX_FILE> top_boot_files;
  uint8_t flag_byte_a = 0;
  uint8_t flag_byte_b = 0;
  PGM_CHAIN_ELEMENT* first_element = nullptr;
  // Stands in for reading the old file's settings (none: the read fails).
  std::function<bool(bool remote, PGMIO_FLASH_MAPPING& pages)> old_pages;

  PGMIO_FILE_OPTIONS* get_file_options() const override { return options; }
  std::string get_device() const override { return device; }
  std::string get_hlpr_device() const override { return hlpr_device; }
  FIO_PATH get_output_file() const override { return output_file; }
  uint32_t get_n_pages() const override { return static_cast<uint32_t>(pages.size()); }
  bool set_page(uint32_t page) override;
  int get_addr_scheme(uint32_t page) const override;
  uint32_t get_start_address(uint32_t page) const override;
  void set_start_address(uint32_t page, uint32_t address) override;
  uint32_t get_end_address(uint32_t page) const override;
  uint8_t get_page_flags(uint32_t page) const override;
  std::string get_page_user_name(uint32_t page) const override;
  uint32_t get_option_start_address() const override { return option_start_address; }
  size_t get_n_bottom_boot_files() const override { return bottom_boot_files.size(); }
  const HEX_FILE* get_bottom_boot_file(size_t index) const override;
  size_t get_n_main_block_files() const override { return main_block_files.size(); }
  const HEX_FILE* get_main_block_file(size_t index) const override;
  size_t get_n_top_boot_files() const override { return top_boot_files.size(); }
  const HEX_FILE* get_top_boot_file(size_t index) const override;
  uint8_t get_flag_byte_a() const override { return flag_byte_a; }
  uint8_t get_flag_byte_b() const override { return flag_byte_b; }
  PGM_CHAIN_ELEMENT* get_first_element() const override { return first_element; }
  bool read_old_pages(bool remote, PGMIO_FLASH_MAPPING& pages_out) override;
};

CONFKIT_API_END
