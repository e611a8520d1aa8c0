// The flash mapping: how the data of a conversion lie in the memory of one
// configuration device. It holds the configuration pages (main blocks), the
// user data of the bottom-boot and top-boot areas and the option bits, and
// can write and rebuild its block layout as a short text (kept inside
// Programmer Object Files).
//
// This is the base class shared by the mappings of every kind of
// configuration device; a mapping rebuilt from text is a plain base mapping
// without programming control data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "confkit/conversion/pgmio_flash_block.h"
#include "confkit/conversion/pgmio_mapping_source.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class PGM_CHAIN_ELEMENT;
class PGM_DEVICE;
class PGMIO_BITFIELD;
class PGMIO_PCF_FILE_INFO;
struct PGMIO_PCF_OPTIONS;

// The bitfields a mapping builds for its configuration device.
using PGMIO_BITFIELD_LIST = std::vector<std::unique_ptr<PGMIO_BITFIELD>>;

// How one page of a conversion is addressed, for the base page placement.
struct PGMIO_PAGE_PLACEMENT {
  enum MODE : int { SEQUENTIAL = 0, START_AND_END = 1, START = 2 };
  int mode = SEQUENTIAL;
  uint32_t start_address = 0;  // modes 1 and 2
  uint32_t end_address = 0;    // mode 1, the page's last byte
};

class PGMIO_FLASH_MAPPING {
 public:
  // Block kinds (the three block lists). Lookups by index with any other kind
  // walk all blocks (see get_page).
  enum PGMIO_FLASH_SECTOR_TYPE : int {
    PGMIO_BOTTOM_BOOT = 0,  // text letter "b"
    PGMIO_TOP_BOOT = 1,     // text letter "t"
    PGMIO_MAIN_BLOCK = 2,   // text letter "m"
  };

  // A mapping for a configuration device with its programming control data
  // (not owned; null for a plain mapping that only records a block layout).
  explicit PGMIO_FLASH_MAPPING(const PGMIO_PCF_FILE_INFO* pcf = nullptr);
  // Copies every block and the option block; a copy has no open report.
  PGMIO_FLASH_MAPPING(const PGMIO_FLASH_MAPPING& other);
  PGMIO_FLASH_MAPPING& operator=(const PGMIO_FLASH_MAPPING& other);
  // Finishes and closes an open memory map report.
  virtual ~PGMIO_FLASH_MAPPING();
  // A copy of the same class.
  virtual std::unique_ptr<PGMIO_FLASH_MAPPING> clone() const;

  // ---- the three operations of every kind of configuration device

  // Copies every block of the list into the device image, whose bytes are the
  // device's memory. A block's first byte is its address + offset / 8, its
  // byte count (size + 7) / 8 - offset / 8 (none when the offset lies past
  // its data). A block whose last byte lies beyond the image does not fit: it
  // is skipped and the result is true; the others are still copied. With
  // print, each copied block writes the report line "name\t\t0x<first>\t\t
  // 0x<last>" to the open memory map report. highest_address becomes the last
  // byte address of a copied block when that is larger. An offset that is not
  // a multiple of 8 is an internal error ("(offset % 8) == 0"); the block is
  // then skipped.
  virtual bool compose(const PGMIO_FLASH_BLOCK_LIST& list, uint32_t& highest_address,
                       std::span<uint8_t> image, bool print);
  // Builds the configuration device's bitfield(s) from the conversion and
  // appends them to output. The base mapping builds nothing and succeeds.
  virtual bool map(PGMIO_BITFIELD_LIST& output, PGMIO_MAPPING_SOURCE& conversion);
  // Assigns addresses to the main-block pages from the conversion's page
  // addressing (place_pages_by_rule with each page's mode, start and end):
  // 0 on success, 1 when a page does not fit.
  virtual int place_pages(PGMIO_MAPPING_SOURCE& conversion);

  // The base placement rule over the main-block pages, one placement per page
  // (pages without a placement are sequential). A running byte address starts
  // at 0. Sequential: the page's address becomes the running address, which
  // advances by (bits + 7) / 8. Start and end given: a page of more than
  // (end - start + 1) x 8 bits does not fit (result 1), otherwise the running
  // address becomes end + 1. Start given: the running address becomes the
  // page's end, its address + (bits + 7) / 8. Pages in modes 1 and 2 keep the
  // address they were built with. After each page the running address is
  // rounded up to an even number. A page that would lie past the 32-bit
  // address space does not fit. Stops at the first failure.
  int place_pages_by_rule(const std::vector<PGMIO_PAGE_PLACEMENT>& placements);

  // ---- creation

  // The mapping of the configuration device that the conversion's option set
  // names, for its user family: 7 serial, 12 and 13 older, 23 flash memory
  // with a common flash interface, 34 enhanced configuration device. The
  // mapping takes the first programming control data entry of the chain
  // element (the configuration device's element). A null element, an unknown
  // device and any other user family are internal errors ("device != NULL",
  // "eprom_device != NULL", "unknown configuration device") and give null.
  static std::unique_ptr<PGMIO_FLASH_MAPPING> create(PGMIO_MAPPING_SOURCE& conversion,
                                                     PGM_CHAIN_ELEMENT* device);

  // ---- block lists

  // Appends a block to a kind's list (the mapping owns it). Another kind is
  // an internal error ("error") and the block is dropped.
  void add_page(int kind, std::unique_ptr<PGMIO_FLASH_BLOCK> block);
  // The number of blocks of a kind; for any other kind, of all three lists.
  size_t get_n_pages(int kind) const;
  // Block i of a kind. With any other kind the blocks are walked in the order
  // bottom boot, main block, top boot, and the index just past the last of
  // them names the option block. An index beyond the blocks yields null.
  PGMIO_FLASH_BLOCK* get_page(int kind, size_t index);
  const PGMIO_FLASH_BLOCK* get_page(int kind, size_t index) const;
  // A kind's list; another kind is an internal error ("error") and null.
  const PGMIO_FLASH_BLOCK_LIST* get_page_list(int kind) const;
  PGMIO_FLASH_BLOCK_LIST* get_page_list(int kind);

  // Fields of block i of a kind (as get_page); 0, an empty name or null data
  // for a block that does not exist.
  uint32_t get_page_size(int kind, size_t index) const;
  uint32_t get_page_address(int kind, size_t index) const;
  uint32_t get_page_n_bits_used(int kind, size_t index) const;
  uint8_t get_page_flag(int kind, size_t index) const;
  std::string get_page_name(int kind, size_t index) const;
  const uint8_t* get_page_data(int kind, size_t index) const;
  // Setters of block i of a kind; no effect for a block that does not exist.
  void set_page_address(int kind, size_t index, uint32_t address);
  void set_page_size(int kind, size_t index, uint32_t size);
  void set_page_offset(int kind, size_t index, uint32_t offset);
  void set_page_flag(int kind, size_t index, uint8_t flag);
  void set_page_name(int kind, size_t index, const std::string& name);

  // ---- option block

  // Replaces the option block's address, data, size (and bits used) and name,
  // or creates the option block (not locked) when there is none. data holds
  // (size + 7) / 8 bytes, or is null for erased option bits.
  void set_option_block(uint32_t address, const uint8_t* data, uint32_t size_bits,
                        const std::string& name);
  PGMIO_FLASH_BLOCK* get_option_block() { return m_option_data.get(); }
  const PGMIO_FLASH_BLOCK* get_option_block() const { return m_option_data.get(); }
  // The option block's address, 0 without one; setting it does nothing
  // without one. Programmer Object Files keep this word beside the text form.
  uint32_t get_option_block_address() const;
  void set_option_block_address(uint32_t address);

  // ---- text form of the block layout

  // "b<name> <address> <size>;" for every bottom-boot block, then "m..." for
  // the main blocks and "t..." for the top-boot blocks, address and size in
  // bits as 8 upper-case hexadecimal digits; for user family 23 also the
  // option block as "o..." (internal error "m_option_data != NULL" and no
  // entry when there is none). Blanks, ";" and zero bytes in a name would
  // break the text apart and are written as "_".
  std::string to_text(uint32_t user_family) const;
  // Adds the blocks of a text form (as written by to_text) to the mapping:
  // pieces between ";" (the text ends at its first zero byte) each give a
  // block without data (erased) whose size and bits used are the given size,
  // flag and offset 0 and the given locked value. The first letter of the
  // first field is the kind: "b", "t", "m", or "o" for the option block (which
  // replaces any option block); a first field beginning with "CDS" (any case)
  // is a main block named by the whole field; other letters are skipped.
  // A piece that is not a name and two hexadecimal numbers (at most 8
  // characters each, "0x" allowed) is an internal error ("count == 3") and
  // skipped; an empty name is an internal error ("name[0] != 0") but the
  // block is added. Blank pieces are ignored.
  void from_text(std::string_view text, bool locked);

  // ---- the rest of the mapping's state

  const PGMIO_PCF_FILE_INFO* get_pcf() const { return m_pcf; }
  // The configuration device (null for a plain mapping).
  const PGM_DEVICE* get_device() const { return m_device; }
  void set_device(const PGM_DEVICE* device) { m_device = device; }
  uint32_t get_user_family() const;

  // ---- the steps every kind of configuration device shares

  // The option definition with an identifier in the programming control
  // data, or null.
  const PGMIO_PCF_OPTIONS* find_option_definition(uint32_t identifier) const;
  // Builds the option bits of the configuration device into the option block
  // (named "OPTION BITS", at address): the option register's bytes, 0x00 for
  // the first device of a conversion, 0xFF with byte 3 set to 1 for each
  // further device of a cascade; then every option definition in list order:
  // identifier 10 takes user_code, identifier 1 gets the programming mode's
  // code ORed into its first byte, every other identifier the option set's
  // value or the definition's default ("force_cd_no_error" sets identifier 3
  // to ones). An identifier outside 1 to 36 is an internal error ("Illegal
  // option bit") and skipped; so is a field that lies outside the register.
  void build_option_bits(const PGMIO_MAPPING_SOURCE& conversion, bool first, uint32_t user_code,
                         uint32_t address);
  // Writes the checksum of the image, without the user-code field (option 10
  // at the option block's address), into that field, least significant byte
  // first.
  void apply_auto_usercode(PGMIO_BITFIELD& image) const;
  // Places the Intel HEX user data of an area (kind 0 bottom boot: the
  // bottom-boot file; kinds 1 and 2: the main-block or top-boot file) between
  // the byte addresses first and last, both inside the area, as one block
  // "user" of the bottom-boot or top-boot list, named after the file. 0 on
  // success (also without a file), 1 when the data do not fit the area, 3
  // when the file cannot be read, 4 for more than one file, an absolute run
  // below the area or runs that overlap each other.
  int place_hex_files(int kind, uint32_t first, uint32_t last,
                      const PGMIO_MAPPING_SOURCE& conversion);
  // Appends to the list of a kind a copy of every block of list without its
  // data (a plain layout: names, addresses, sizes, flags, offsets, locks).
  void add_layout_copies(int kind, const PGMIO_FLASH_BLOCK_LIST& list);
  // The configuration device's name for messages.
  std::string get_device_name(const PGMIO_MAPPING_SOURCE& conversion) const;
  // Reports that data do not fit (code 1): OPGMIO_CANT_FIT with the area, or
  // WPGMIO_CANT_FIT_ASM in the compiler flow.
  static void report_cant_fit(const PGMIO_MAPPING_SOURCE& conversion, const std::string& area);
  // Name(s) of the HEX file(s) placed in the main area.
  const std::string& get_main_hex_file_name() const { return m_main_hex_file_name; }
  void append_main_hex_file_name(const std::string& name) { m_main_hex_file_name += name; }

  // The memory map report. It is gathered in memory and written whole (with
  // CR LF line ends, replacing an earlier report only when complete) by
  // finish_map_report or, while still open, by the mapping's destruction;
  // the closing note is appended then. open_map_stream starts a report to a
  // path and fails when that path cannot be written (a missing or read-only
  // directory, a directory of that name).
  bool open_map_stream(const std::string& path);
  bool is_map_stream_open() const { return m_map_open; }
  // Adds text to the open report (nothing without one).
  void write_map_text(const std::string& text);
  // The report's text so far (without the closing note).
  const std::string& get_map_text() const { return m_map_text; }
  // Writes the open report with its closing note; false (with
  // EPGMIO_FILE_IO_ERROR) when it cannot be written. Closes the report. A
  // report opened by open_map_report is announced (IPGMIO_MAP_FILE_INFO)
  // here, once it is written.
  bool finish_map_report();
  // Drops the open report: an earlier file keeps what it held.
  void discard_map_report();
  // Opens the report that the conversion asks for (flag A bit 1) beside its
  // output file with the extension "map", with the update note when an
  // update is appended and the header. True without a request; false with
  // EPGMIO_FILE_IO_ERROR when it cannot be written. IPGMIO_MAP_FILE_INFO
  // follows when finish_map_report writes it; a discarded report (a mapping
  // that failed) is not announced.
  bool open_map_report(const PGMIO_MAPPING_SOURCE& conversion);

 private:
  static bool is_list_kind(int kind) { return kind >= 0 && kind <= 2; }
  void copy_blocks_from(const PGMIO_FLASH_MAPPING& other);

  PGMIO_FLASH_BLOCK_LIST m_bottom_boot;
  PGMIO_FLASH_BLOCK_LIST m_top_boot;
  PGMIO_FLASH_BLOCK_LIST m_main_blocks;
  std::unique_ptr<PGMIO_FLASH_BLOCK> m_option_data;
  const PGMIO_PCF_FILE_INFO* m_pcf = nullptr;
  const PGM_DEVICE* m_device = nullptr;
  bool m_map_open = false;
  std::string m_map_path;
  // The output file the report describes (set by open_map_report).
  std::string m_map_output;
  std::string m_map_text;
  std::string m_main_hex_file_name;
};

CONFKIT_API_END
