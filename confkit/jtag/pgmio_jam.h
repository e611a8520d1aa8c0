// The STAPL composer: a STAPL (JESD71) text program for a whole JTAG chain.
// The programming algorithms come from a template shipped next to the library
// ("jam2.jam", or "jam2_ic.jam"; see docs/stapl-templates.md); the composer
// copies it, expands its control statements (#IF, #ELSE, #ENDIF, #GENERATE,
// #ERROR) by the device kinds of the chain, fills in the notes, the chain's
// constants and the programming data of every device, and appends the STAPL
// CRC. The text is built in memory and written whole or not at all.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "confkit/devices/pgmio_pcf_data.h"
#include "confkit/jtag/pgmio_jtag_kinds.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class PGM_CHAIN_ELEMENT;
class PGM_DEVICE;
class PGMIO_PCF_FILE_INFO;

// Conversion modes, by the output's extension.
enum PGMIO_JAM_MODE : uint32_t { SVF_JAM_2 = 1, SVF_JBC_2 = 3, SVF_ISC = 5 };

// Family flags of the template conditions (one per device kind).
enum PGMIO_JAM_FAMILY : uint32_t {
  PGMIO_JAM_QUENDA = 0x01,
  PGMIO_JAM_BILBY = 0x02,
  PGMIO_JAM_QUENDA_T = 0x04,
  PGMIO_JAM_CD = 0x08,
  PGMIO_JAM_DUNNART = 0x10,
  PGMIO_JAM_EPV = 0x20,
  PGMIO_JAM_NUMBAT = 0x40,
  PGMIO_JAM_SFL = 0x80,
};

// Template statement kinds.
enum PGMIO_JAM_STATEMENT : uint32_t {
  PGMIO_JAM_TEXT = 0,
  PGMIO_JAM_GENERATE,
  PGMIO_JAM_IF,
  PGMIO_JAM_ELSE,
  PGMIO_JAM_ENDIF,
  PGMIO_JAM_ERROR,
  PGMIO_JAM_UNKNOWN,
};

// The STAPL CRC (CRC-16, reflected polynomial 0x8408, initial 0xFFFF) over
// text, carriage returns not counted; the result is not complemented.
uint16_t pgmio_jam_crc_update(uint16_t crc, const char* text, size_t size);

// The compressed-array (ACA) stream of data: a 32-bit length, then literal
// groups of 3 bytes and back references; window 8191 in modes 1 and 3, 8192
// otherwise. Bits are packed least significant first. With give_up_at, the
// attempt stops and returns an empty stream as soon as the stream cannot end
// shorter than give_up_at bytes. Data beyond 2^31 - 1 bytes are not
// compressed (an empty stream).
std::vector<uint8_t> pgmio_jam_compress(const uint8_t* data, size_t size, uint32_t mode, size_t give_up_at = 0);

class PGMIO_JAM : public PGMIO_PCF_DATA {
 public:
  PGMIO_JAM();
  ~PGMIO_JAM() override;

  // The entry: writes the program for the chain into path (its extension
  // chooses the mode). False, with the message, when a check fails or the
  // file cannot be written; then nothing is written and a previous file stays.
  bool create_output_file(const std::vector<PGM_CHAIN_ELEMENT*>& chain, const FIO_PATH& path);
  using PGMIO_PCF_DATA::create_output_file;

  // ---- settings made before the call
  void set_rmt_upd_file(const std::string& old_base_file, bool remote);
  void set_page1_addr(uint32_t address) { m_page1_addr = address; }
  void gen_cmp_file(bool compressed) { m_compress = compressed; }
  void set_exam_only_file(bool value) { m_exam_only = value; }
  void set_blank_check_only_file(bool value) { m_blank_check_only = value; }
  void set_exam_device_index(uint32_t index) { m_exam_device_index = index; }
  void set_column_address(uint32_t address) { m_column_address = address; }
  // The bytes an update difference file changes, as [first, end) byte
  // ranges of the configuration device's image: a Linden device of such a
  // file has only the word lines that hold them worked on, and only the
  // erase blocks wholly inside one of them erased.
  void set_update_ranges(std::vector<std::pair<uint64_t, uint64_t>> ranges) { m_update_ranges = std::move(ranges); }
  bool is_rmt_upd_file() const { return m_remote_update; }
  bool is_local_upd_file() const { return m_local_update; }
  const std::string& get_old_rmt_base_file() const { return m_old_base_file; }
  uint32_t get_page1_addr() const { return m_page1_addr; }
  bool is_cmp_file() const { return m_compress; }
  bool is_exam_only_file() const { return m_exam_only; }
  bool is_blank_check_only_file() const { return m_blank_check_only; }

  // Compiles the STAPL text at path into a new temporary byte-code file,
  // whose name goes to jbc_path (the caller removes it); status receives the
  // compiler's result (0 on success) and the compiler's message text goes to
  // the debug log. False when the text could not be compiled (no file is
  // left then).
  static bool convert_jam_to_jbc(const FIO_PATH& path, std::string& jbc_path, int32_t& status);

  // ---- template processing (public for the template checks)
  // Runs the template text through the filter for the family flags; the
  // generated text goes to out. False (with an internal error) on a template
  // fault or a failed block.
  bool jam2_filter(const std::string& template_text, uint32_t family_flags, std::string& out);
  static PGMIO_JAM_STATEMENT jam2_get_statement_type(const std::string& line);
  // The condition of an #IF line for the flags; false with ok false on a
  // faulty condition (reported).
  bool jam2_process_if(const std::string& line, uint32_t family_flags, bool& ok);
  bool jam2_process_generate(const std::string& line, std::string& out);
  // The template's path: "jam2.jam" (or "jam2_ic.jam" with
  // "pgmio_gen_ic_comp_jam_file") beside the library.
  static FIO_PATH template_path();

  // ---- blocks
  void jam2_generate_notes(std::string& out);
  void jam2_generate_global_data(std::string& out);
  void jam2_generate_temp_data(std::string& out);
  // The data arrays of one kind.
  bool jam2_generate_kind_data(uint32_t family_flag, std::string& out);

  // One Boolean array "BOOLEAN A<number>[<bits>] = <data>;" in the
  // compressed form (when compression is on and it is shorter) or plain.
  void apl_write_buffer(uint32_t number, const uint8_t* data, uint64_t n_bits, std::string& out) const;
  static void write_plain_array(const uint8_t* data, uint64_t n_bits, std::string& out);
  static void write_compressed_array(const std::vector<uint8_t>& stream, std::string& out);
  uint32_t mode() const { return m_mode; }
  void set_mode(uint32_t mode) { m_mode = mode; }
  uint32_t family_flags() const { return m_family_flags; }

  // Adds the CRC line to a text: "CRC %04X;\n" over the text.
  static void append_crc(std::string& text);

  // ---- IEEE 1532 data files (mode 5)
  bool create_isc_file(const FIO_PATH& path);
  // The data array: rows of row_bits bits, the first init_count + 1 in
  // INITIALIZE; positions_of gives a row's user-code bit positions. False
  // (internal error) when the data are not whole rows or a row has more than
  // 32 positions.
  static bool write_isc_data(const uint8_t* data, uint64_t n_bits, uint32_t row_bits, uint32_t init_count,
                             const std::function<std::vector<uint32_t>(uint32_t)>& positions_of, std::string& out);
  // One item: count bits from first, most significant first.
  static void write_isc_item(const uint8_t* row, uint32_t first, uint32_t count, std::string& out);
  // Appends "\n%04X": the CRC of every character but the line feeds before
  // the last line feed.
  static void finish_isc_text(std::string& text);

  // One chain element as the composer sees it.
  struct DEVICE {
    PGM_CHAIN_ELEMENT* element = nullptr;
    const PGM_DEVICE* device = nullptr;
    const PGMIO_PCF_FILE_INFO* record = nullptr;
    PGMIO_JTAG_KIND kind = PGMIO_JTAG_KIND_NONE;
    bool has_file = false;    // a programming file
    bool target = false;      // a programming file and an algorithm for it
    uint32_t ir_length = 0;
    std::string jtag_name;
    // The programming data: the bits the kind's procedures shift.
    std::vector<uint8_t> data;
    uint64_t data_bits = 0;
    uint32_t width = 0;       // bits per word line (flash kinds), per page (serial flash)
    std::vector<int64_t> params;  // the kind's per-device constants
    // Quenda T: the clamp vector shifted before ISP (pin-state file).
    std::vector<uint8_t> clamp;
    uint64_t clamp_bits = 0;
    // Linden with block erase: the first word line of each erase block.
    std::vector<int64_t> blocks;
    // Linden in an update difference file: the word lines worked on (their
    // data in order in data) and the bits of the difference among them.
    std::vector<int64_t> update_word_lines;
    std::vector<uint8_t> update_mask;
  };
  const std::vector<DEVICE>& devices() const { return m_devices; }

  // Gathers the chain (steps 1 to 3 of the checks) and builds each target's
  // data; false with the message on a refusal.
  bool prepare(const std::vector<PGM_CHAIN_ELEMENT*>& chain);

  // The PGMIO_PCF_DATA slots.
  bool create_vectors() override;

 private:
  bool build_device_data(DEVICE& d);
  bool build_numbat_data(DEVICE& d);
  bool build_sfl_data(DEVICE& d);
  // Mode 3: the text compiled into byte code at path.
  bool compile_text(const std::string& text, const FIO_PATH& path);
  int internal_errors() const;

  uint32_t m_mode = SVF_JAM_2;
  bool m_compress = true;
  bool m_remote_update = false;
  bool m_local_update = false;
  bool m_exam_only = false;
  bool m_blank_check_only = false;
  uint32_t m_exam_device_index = 0;
  uint32_t m_column_address = 0;
  uint32_t m_page1_addr = 0;
  std::string m_old_base_file;
  std::vector<std::pair<uint64_t, uint64_t>> m_update_ranges;
  uint32_t m_family_flags = 0;
  uint32_t m_total_ir = 0;
  bool m_checksum_flag = false;
  bool m_regtest = false;
  std::vector<DEVICE> m_devices;
  std::vector<PGM_CHAIN_ELEMENT*> m_chain;
  int m_errors_at_start = 0;
};

CONFKIT_API_END
