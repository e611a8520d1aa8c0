// JTAG identity of a device and its boundary-scan register model.
//
// PGM_JTAG_INFO: instruction-register length, IR capture value and mask, the
// IDCODEs (with masks) by which the device is recognised, flags for the JTAG
// server, and a table of 27 instruction codes by name. The table refers to
// codes it does not own: every slot starts out referring to the identity's own
// all-ones (bypass) code; the device index points the slots at the constant
// instruction table of the device's user family.
//
// PGM_JTAG_BSR: one cell per I/O pin, three state bits per cell (input,
// output enable, output), a pin name, an optional user name, an editable flag
// and a setting derived from the bits ('0', '1', 'Z' or 'S').
//
// Misuse (an index at or beyond the cell count, an invalid setting, an IDCODE
// bit array that is not 32 bits long, assigning an identity) is reported as an
// internal error; the operation then does nothing further.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "confkit/core/pgm_bit_array.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

// Instruction slots. Codes differ per user family; a slot a family does not
// use holds the bypass code. PGM_INSTR_NONE holds an empty code in every table.
enum PGM_INSTR_NAME : int {
  PGM_INSTR_BYPASS = 0,
  PGM_INSTR_SAMPLE = 1,
  PGM_INSTR_IDCODE = 2,
  PGM_INSTR_USERCODE = 3,
  PGM_INSTR_ISP_ENABLE = 4,
  PGM_INSTR_ISP_ENABLE_CLAMP = 5,  // taken instead of PGM_INSTR_ISP_ENABLE when pins are clamped
  PGM_INSTR_ISP_DISABLE = 6,
  PGM_INSTR_ISC_INIT = 7,
  PGM_INSTR_ISC_ADDRESS_INCREMENT = 8,
  PGM_INSTR_ISC_ADDRESS_SHIFT = 9,
  PGM_INSTR_ISC_ERASE = 10,
  PGM_INSTR_ISC_PROGRAM = 11,
  PGM_INSTR_ISC_DATA_SHIFT = 12,
  PGM_INSTR_ISC_VERIFY = 13,
  PGM_INSTR_ISC_READ = 14,
  PGM_INSTR_CHECK_STATUS = 15,
  PGM_INSTR_ISC_DONE = 16,
  PGM_INSTR_ISC_SECURE = 17,
  PGM_INSTR_STARTUP = 18,
  PGM_INSTR_CLAMP = 19,
  PGM_INSTR_ISC_OPTION = 20,
  PGM_INSTR_USER0 = 21,
  PGM_INSTR_USER1 = 22,
  PGM_INSTR_FACTORY = 23,
  PGM_INSTR_BACKGROUND_ENABLE = 24,
  PGM_INSTR_BACKGROUND_DISABLE = 25,
  PGM_INSTR_NONE = 26,
};
constexpr int PGM_INSTR_COUNT = 27;

struct PGM_IDCODE {
  uint32_t idcode = 0;
  // Set bit: that bit of a captured IDCODE must equal the IDCODE's bit.
  uint32_t mask = 0;

  bool operator==(const PGM_IDCODE& other) const = default;
};

class PGM_JTAG_INFO {
 public:
  // No IDCODEs.
  PGM_JTAG_INFO(uint32_t ir_length, bool allow_none, uint32_t ir_capture, uint32_t ir_capture_mask,
                uint32_t aji_flags);
  // One IDCODE; allow none false.
  PGM_JTAG_INFO(uint32_t ir_length, uint32_t idcode, uint32_t mask, uint32_t ir_capture,
                uint32_t ir_capture_mask, uint32_t aji_flags);
  // Copies the scalars, allow none and the IDCODE list. The copy has its own
  // bypass code; slots that referred to the source's bypass code refer to the
  // copy's, the others to the same codes as the source's.
  PGM_JTAG_INFO(const PGM_JTAG_INFO& other);
  // Refused: reports the internal error "PGM_JTAG_INFO : copy not allowed" and
  // leaves this identity unchanged.
  PGM_JTAG_INFO& operator=(const PGM_JTAG_INFO& other);
  ~PGM_JTAG_INFO() = default;

  // Append the pair (duplicates allowed); true.
  bool add_idcode(uint32_t idcode, uint32_t mask);
  bool add_idcode(const PGM_IDCODE& idcode);
  // Remove every entry equal to the pair; true.
  bool del_idcode(uint32_t idcode, uint32_t mask);
  bool del_idcode(const PGM_IDCODE& idcode);

  // True when some entry has (code & mask) == (entry IDCODE & mask); false for
  // an empty list, whatever allow_none() says.
  bool compare_idcode(uint32_t code) const;
  // Uses only the IDCODE value of the argument.
  bool compare_idcode(const PGM_IDCODE& code) const;
  // The array must hold exactly 32 bits (byte 0 giving bits 0 to 7).
  bool compare_idcode(const PGM_BIT_ARRAY& code) const;

  // Entry i; (0, 0) for i at or beyond the count.
  PGM_IDCODE idcode(uint32_t i) const;
  uint32_t n_idcodes() const { return static_cast<uint32_t>(m_idcodes.size()); }
  const std::vector<PGM_IDCODE>& idcodes() const { return m_idcodes; }

  uint32_t ir_length() const { return m_ir_length; }
  uint32_t ir_capture() const { return m_ir_capture; }
  uint32_t ir_capture_mask() const { return m_ir_capture_mask; }
  uint32_t aji_flags() const { return m_aji_flags; }
  bool allow_none() const { return m_allow_none; }

  // The code of a slot. An invalid slot is an internal error and gives the
  // bypass code.
  const PGM_BIT_ARRAY& instr(PGM_INSTR_NAME name) const;
  // Points a slot at a code that outlives the identity; null points it back at
  // the identity's own bypass code.
  void set_instr(PGM_INSTR_NAME name, const PGM_BIT_ARRAY* code);
  // Points all 27 slots at table[0..26]; null points them all at the bypass code.
  void set_instruction_table(const PGM_BIT_ARRAY* table);
  // The identity's own all-ones code of IR length bits.
  const PGM_BIT_ARRAY& bypass_code() const { return m_bypass; }
  // True when the slot refers to the identity's own bypass code.
  bool instr_is_bypass(PGM_INSTR_NAME name) const;

  // Reduce an ordering code to its package-level name (speed and temperature
  // grades removed) and to its die name; out is the name unchanged when no
  // part-number class reduces it.
  static void strip_speed_grade(const std::string& name, std::string& out);
  static void pgm_get_jtag_device(const std::string& name, std::string& out);

 private:
  uint32_t m_ir_length;
  uint32_t m_ir_capture;
  uint32_t m_ir_capture_mask;
  uint32_t m_aji_flags;
  PGM_BIT_ARRAY m_bypass;
  std::vector<PGM_IDCODE> m_idcodes;
  const PGM_BIT_ARRAY* m_instr[PGM_INSTR_COUNT];
  bool m_allow_none;
};

class PGM_JTAG_BSR {
 public:
  static constexpr uint32_t ILLEGAL_INDEX = 0xFFFFFFFFu;

  // Cells all "Z" (bits 0), pin names "NC", no user names, nothing editable,
  // default setting 'Z'. Offsets must be distinct values below 3 and the
  // register at most 0x55555555 cells long: otherwise an internal error is
  // reported and the register has no cells. Offsets are the positions (0 to 2) of the input,
  // output-enable and output bits within a cell; polarity bit k set means the
  // cell bit at offset k is active low (only the output enable's is used).
  PGM_JTAG_BSR(uint32_t n_cells, uint8_t polarity, uint32_t input_offset, uint32_t oe_offset,
               uint32_t output_offset);
  PGM_JTAG_BSR(const PGM_JTAG_BSR& other) = default;
  PGM_JTAG_BSR& operator=(const PGM_JTAG_BSR& other) = default;
  ~PGM_JTAG_BSR() = default;

  uint32_t n_bsr_cells() const { return m_n_bsr_cells; }

  // First cell whose pin name equals the name ignoring case; ILLEGAL_INDEX for
  // a null or empty name or no match.
  uint32_t get_bsr_index(const char* name) const;

  // Null for an index out of range.
  const char* get_pin_name(uint32_t index) const;
  // Null when the cell has no user name (or the index is out of range).
  const char* get_user_name(uint32_t index) const;
  // Replaces the cell's user name with a copy; null removes it.
  void set_user_name(uint32_t index, const char* text);
  bool get_is_editable(uint32_t index) const;
  void set_is_editable(uint32_t index, bool editable);
  // '0', '1', 'Z' or 'S' from the cell's bits; 'Z' for an index out of range.
  char get_bsr_setting(uint32_t index) const;
  // '0', '1', 'S'/'s', 'Z'/'z'; anything else is the internal error
  // "PGM_JTAG_BSR : Invalid BSR state" and changes nothing.
  void set_bsr_setting(uint32_t index, char setting);
  uint32_t get_input_offset(uint32_t index) const;
  uint32_t get_oe_offset(uint32_t index) const;
  uint32_t get_output_offset(uint32_t index) const;

  char get_default_bsr_setting() const { return m_default_setting; }
  void set_default_bsr_setting(char setting) { m_default_setting = setting; }
  uint8_t get_polarity() const { return m_polarity; }

  // Fills a scan vector laid out like the cells (three bits per cell at the
  // same offsets); it must hold at least 3 x cells bits. With sample false an
  // "S" cell drives the value found at its input position in the vector (the
  // sampled pin), so the vector must arrive holding the sample.
  void make_bsr_vector(PGM_BIT_ARRAY& vector, bool sample) const;
  // True when some cell is not "Z" (its output-enable or input bit is set).
  bool use_isp_clamp() const;

 private:
  // The pin names come from the package description; the chain element that
  // builds the register sets them.
  friend class PGM_CHAIN_ELEMENT;
  friend struct PGM_JTAG_BSR_BUILDER;

  bool check_index(uint32_t index) const;
  void set_pin_name(uint32_t index, const char* name);
  bool get_input(uint32_t index) const;
  void set_input(uint32_t index, bool value);
  bool get_oe(uint32_t index) const;
  void set_oe(uint32_t index, bool value);
  bool get_output(uint32_t index) const;
  void set_output(uint32_t index, bool value);
  uint32_t bit_index(uint32_t index, uint32_t offset) const {
    return index * 3u + offset;
  }

  PGM_BIT_ARRAY m_cells;
  uint32_t m_n_bsr_cells;
  uint32_t m_input_offset;
  uint32_t m_oe_offset;
  uint32_t m_output_offset;
  char m_default_setting = 'Z';
  std::vector<std::string> m_pin_names;
  std::vector<std::optional<std::string>> m_user_names;
  PGM_BIT_ARRAY m_editable;
  uint8_t m_polarity;
};

// Sets the pin names of a register; used by the code that builds a register
// from a package description (and by tests).
struct PGM_JTAG_BSR_BUILDER {
  static void set_pin_name(PGM_JTAG_BSR& bsr, uint32_t index, const char* name) {
    bsr.set_pin_name(index, name);
  }
};

CONFKIT_API_END
