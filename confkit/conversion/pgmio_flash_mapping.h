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
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class FIO_TEXT_OFILE;
class PGMIO_BITFIELD;
class PGMIO_CCF;
class PGMIO_PCF_FILE_INFO;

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
  virtual bool map(PGMIO_BITFIELD_LIST& output, PGMIO_CCF& conversion);
  // Assigns addresses to the main-block pages from the conversion's page
  // addressing: 0 on success, 1 when a page does not fit. The rule itself is
  // place_pages_by_rule; reading each page's addressing mode, start and end
  // from the conversion set belongs with that class, so until it supplies
  // them the base body places nothing and reports the internal error
  // "conversion page addressing != NULL" with result 1.
  virtual int place_pages(PGMIO_CCF& conversion);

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
  // Name(s) of the HEX file(s) placed in the main area.
  const std::string& get_main_hex_file_name() const { return m_main_hex_file_name; }
  void append_main_hex_file_name(const std::string& name) { m_main_hex_file_name += name; }

  // The memory map report: opens the text file (written with CR LF line ends)
  // to which compose writes its report lines; false when it cannot be opened.
  // The mapping's destruction appends the closing note and closes it.
  bool open_map_stream(const std::string& path);
  bool is_map_stream_open() const;
  // Writes text to the open report (nothing without one).
  void write_map_text(const std::string& text);

 private:
  static bool is_list_kind(int kind) { return kind >= 0 && kind <= 2; }
  void copy_blocks_from(const PGMIO_FLASH_MAPPING& other);
  void close_map_stream();

  PGMIO_FLASH_BLOCK_LIST m_bottom_boot;
  PGMIO_FLASH_BLOCK_LIST m_top_boot;
  PGMIO_FLASH_BLOCK_LIST m_main_blocks;
  std::unique_ptr<PGMIO_FLASH_BLOCK> m_option_data;
  const PGMIO_PCF_FILE_INFO* m_pcf = nullptr;
  std::unique_ptr<FIO_TEXT_OFILE> m_map_stream;
  std::string m_main_hex_file_name;
};

CONFKIT_API_END
