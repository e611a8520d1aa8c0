/*
 * Recognises devices on a JTAG chain by masked IDCODE, hands out their instruction codes, and
 * models a boundary-scan register from which scan vectors are built. An identity holds a list of
 * IDCODEs and a table of pointers to instruction codes; the pointers start at a bypass code stored
 * inside the object, which decides how copying has to work. The register keeps three bits per cell
 * in one bit array: settings given as characters become bits, and make_bsr_vector lays them out as
 * a vector, where the output-enable polarity is applied.
 */
#include "confkit/devices/pgmio_jtag_info.h"

#include <algorithm>

#include "confkit/devices/pgm_part_patterns.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/utilkit.h"

namespace {

bool valid_slot(PGM_INSTR_NAME name) {
  return static_cast<int>(name) >= 0 && static_cast<int>(name) < PGM_INSTR_COUNT;
}

// Both sides are masked, so entry bits outside the mask do not matter. With entry 0x01234567 and
// mask 0x0FFFFFFF, code 0xA1234567 matches, since both reduce to 0x01234567. A mask of 0 matches
// every code.
bool idcode_matches(const PGM_IDCODE& entry, uint32_t code) {
  return (code & entry.mask) == (entry.idcode & entry.mask);
}

}  // namespace

// ---------------------------------------------------------------------------
// PGM_JTAG_INFO

PGM_JTAG_INFO::PGM_JTAG_INFO(uint32_t ir_length, bool allow_none, uint32_t ir_capture,
                             uint32_t ir_capture_mask, uint32_t aji_flags)
    : m_ir_length(ir_length),
      m_ir_capture(ir_capture),
      m_ir_capture_mask(ir_capture_mask),
      m_aji_flags(aji_flags),
      m_bypass(ir_length, 1),
      m_allow_none(allow_none) {
  // The slots need a target from the start because instr dereferences them without a null test.
  std::fill(std::begin(m_instr), std::end(m_instr), &m_bypass);
}

PGM_JTAG_INFO::PGM_JTAG_INFO(uint32_t ir_length, uint32_t idcode, uint32_t mask,
                             uint32_t ir_capture, uint32_t ir_capture_mask, uint32_t aji_flags)
    : PGM_JTAG_INFO(ir_length, false, ir_capture, ir_capture_mask, aji_flags) {
  m_idcodes.push_back({idcode, mask});
}

PGM_JTAG_INFO::PGM_JTAG_INFO(const PGM_JTAG_INFO& other)
    : m_ir_length(other.m_ir_length),
      m_ir_capture(other.m_ir_capture),
      m_ir_capture_mask(other.m_ir_capture_mask),
      m_aji_flags(other.m_aji_flags),
      m_bypass(other.m_ir_length, 1),
      m_idcodes(other.m_idcodes),
      m_allow_none(other.m_allow_none) {
  // A plain member copy would leave slots pointing at the bypass code inside the other object,
  // which dangles once that object is destroyed. Such slots are moved to this object's own code;
  // slots aimed at an outside table go on sharing it.
  for (int i = 0; i < PGM_INSTR_COUNT; ++i) {
    m_instr[i] = other.m_instr[i] == &other.m_bypass ? &m_bypass : other.m_instr[i];
  }
}

PGM_JTAG_INFO& PGM_JTAG_INFO::operator=(const PGM_JTAG_INFO& other) {
  (void)other;
  MSG_INTERNAL_ERROR::report("PGM_JTAG_INFO : copy not allowed", "PGMIO", __FILE__, __LINE__);
  return *this;
}

bool PGM_JTAG_INFO::add_idcode(uint32_t idcode, uint32_t mask) {
  m_idcodes.push_back({idcode, mask});
  return true;
}

bool PGM_JTAG_INFO::add_idcode(const PGM_IDCODE& idcode) { return add_idcode(idcode.idcode, idcode.mask); }

// Entries are compared by exact IDCODE and mask, so the same IDCODE with another mask stays. The
// result is true even when nothing was removed.
bool PGM_JTAG_INFO::del_idcode(uint32_t idcode, uint32_t mask) {
  const PGM_IDCODE pair{idcode, mask};
  std::erase(m_idcodes, pair);
  return true;
}

bool PGM_JTAG_INFO::del_idcode(const PGM_IDCODE& idcode) { return del_idcode(idcode.idcode, idcode.mask); }

bool PGM_JTAG_INFO::compare_idcode(uint32_t code) const {
  return std::any_of(m_idcodes.begin(), m_idcodes.end(),
                     [code](const PGM_IDCODE& entry) { return idcode_matches(entry, code); });
}

bool PGM_JTAG_INFO::compare_idcode(const PGM_IDCODE& code) const { return compare_idcode(code.idcode); }

bool PGM_JTAG_INFO::compare_idcode(const PGM_BIT_ARRAY& code) const {
  if (code.n_bits() != 32) {
    MSG_INTERNAL_ERROR::report("idcode.n_bits() == 32", "PGMIO", __FILE__, __LINE__);
    return false;
  }
  return compare_idcode(code.get_data_in_dword(0, 32));
}

PGM_IDCODE PGM_JTAG_INFO::idcode(uint32_t i) const {
  if (i >= m_idcodes.size()) return {0, 0};
  return m_idcodes[i];
}

const PGM_BIT_ARRAY& PGM_JTAG_INFO::instr(PGM_INSTR_NAME name) const {
  if (!valid_slot(name)) {
    MSG_INTERNAL_ERROR::report("name < PGM_INSTR_COUNT", "PGMIO", __FILE__, __LINE__);
    return m_bypass;
  }
  return *m_instr[name];
}

void PGM_JTAG_INFO::set_instr(PGM_INSTR_NAME name, const PGM_BIT_ARRAY* code) {
  if (!valid_slot(name)) {
    MSG_INTERNAL_ERROR::report("name < PGM_INSTR_COUNT", "PGMIO", __FILE__, __LINE__);
    return;
  }
  m_instr[name] = code != nullptr ? code : &m_bypass;
}

void PGM_JTAG_INFO::set_instruction_table(const PGM_BIT_ARRAY* table) {
  // Just the addresses of the table entries are stored, so the table must have 27 entries and
  // outlive this identity and its copies.
  for (int i = 0; i < PGM_INSTR_COUNT; ++i) m_instr[i] = table != nullptr ? &table[i] : &m_bypass;
}

// The test compares addresses, not bits: a slot pointing at an all-ones code in a family table
// gives false. So does an invalid slot, here without a report.
bool PGM_JTAG_INFO::instr_is_bypass(PGM_INSTR_NAME name) const {
  return valid_slot(name) && m_instr[name] == &m_bypass;
}

void PGM_JTAG_INFO::strip_speed_grade(const std::string& name, std::string& out) {
  pgm_part_package_name(name, out);
}

void PGM_JTAG_INFO::pgm_get_jtag_device(const std::string& name, std::string& out) {
  pgm_part_die_name(name, out);
}

// ---------------------------------------------------------------------------
// PGM_JTAG_BSR

namespace {
constexpr uint32_t k_max_cells = 0x55555555u;  // 3 x cells must fit in 32 bits

// Three distinct values below 3 can only be 0, 1 and 2 in some order, so the bits of a cell do not
// overlap: 2, 1, 0 passes and 0, 0, 1 fails.
bool valid_offsets(uint32_t input, uint32_t oe, uint32_t output) {
  return input < 3 && oe < 3 && output < 3 && input != oe && input != output && oe != output;
}
}  // namespace

PGM_JTAG_BSR::PGM_JTAG_BSR(uint32_t n_cells, uint8_t polarity, uint32_t input_offset,
                           uint32_t oe_offset, uint32_t output_offset)
    : m_n_bsr_cells(n_cells),
      m_input_offset(input_offset),
      m_oe_offset(oe_offset),
      m_output_offset(output_offset),
      m_polarity(polarity) {
  if (!valid_offsets(input_offset, oe_offset, output_offset)) {
    MSG_INTERNAL_ERROR::report("valid cell bit offsets", "PGMIO", __FILE__, __LINE__);
    m_n_bsr_cells = 0;
  } else if (n_cells > k_max_cells) {
    MSG_INTERNAL_ERROR::report("n_bsr_cells <= 0x55555555", "PGMIO", __FILE__, __LINE__);
    m_n_bsr_cells = 0;
  }
  // The containers are sized after the checks, because a refused register has had its cell count
  // set to 0 by then. The limit keeps this product from wrapping: 0x55555555 cells need 0xFFFFFFFF
  // bits, while one more cell would wrap to 2.
  m_cells = PGM_BIT_ARRAY(m_n_bsr_cells * 3u, 0);
  m_editable = PGM_BIT_ARRAY(m_n_bsr_cells, 0);
  m_pin_names.assign(m_n_bsr_cells, "NC");
  m_user_names.assign(m_n_bsr_cells, std::nullopt);
}

bool PGM_JTAG_BSR::check_index(uint32_t index) const {
  if (index < m_n_bsr_cells) return true;
  MSG_INTERNAL_ERROR::report("index < m_n_bsr_cells", "PGMIO", __FILE__, __LINE__);
  return false;
}

uint32_t PGM_JTAG_BSR::get_bsr_index(const char* name) const {
  if (name == nullptr || *name == '\0') return ILLEGAL_INDEX;
  for (uint32_t i = 0; i < m_n_bsr_cells; ++i) {
    if (gen_iequal(m_pin_names[i], name)) return i;
  }
  return ILLEGAL_INDEX;
}

const char* PGM_JTAG_BSR::get_pin_name(uint32_t index) const {
  if (!check_index(index)) return nullptr;
  return m_pin_names[index].c_str();
}

void PGM_JTAG_BSR::set_pin_name(uint32_t index, const char* name) {
  if (!check_index(index)) return;
  m_pin_names[index] = name != nullptr ? name : "";
}

// A user name set to empty text gives a pointer to "", a missing one gives null, so callers can
// tell the two apart.
const char* PGM_JTAG_BSR::get_user_name(uint32_t index) const {
  if (!check_index(index)) return nullptr;
  return m_user_names[index] ? m_user_names[index]->c_str() : nullptr;
}

void PGM_JTAG_BSR::set_user_name(uint32_t index, const char* text) {
  if (!check_index(index)) return;
  if (text == nullptr) {
    m_user_names[index].reset();
  } else {
    m_user_names[index] = std::string(text);
  }
}

bool PGM_JTAG_BSR::get_is_editable(uint32_t index) const {
  if (!check_index(index)) return false;
  return m_editable[index];
}

void PGM_JTAG_BSR::set_is_editable(uint32_t index, bool editable) {
  if (!check_index(index)) return;
  m_editable[index] = editable;
}

// The bit accessors do no range check of their own; their callers must have tested the index. Cell
// 4 with offset 2 uses bit 4 * 3 + 2 = 14.
bool PGM_JTAG_BSR::get_input(uint32_t index) const { return m_cells[bit_index(index, m_input_offset)]; }
void PGM_JTAG_BSR::set_input(uint32_t index, bool value) {
  m_cells[bit_index(index, m_input_offset)] = value;
}
bool PGM_JTAG_BSR::get_oe(uint32_t index) const { return m_cells[bit_index(index, m_oe_offset)]; }
void PGM_JTAG_BSR::set_oe(uint32_t index, bool value) { m_cells[bit_index(index, m_oe_offset)] = value; }
bool PGM_JTAG_BSR::get_output(uint32_t index) const {
  return m_cells[bit_index(index, m_output_offset)];
}
void PGM_JTAG_BSR::set_output(uint32_t index, bool value) {
  m_cells[bit_index(index, m_output_offset)] = value;
}

// The input bit wins over the other two, and the output bit counts only while output enable is
// set: input 0, enable 0, output 1 still reads as 'Z'.
char PGM_JTAG_BSR::get_bsr_setting(uint32_t index) const {
  if (!check_index(index)) return 'Z';
  if (get_input(index)) return 'S';
  if (!get_oe(index)) return 'Z';
  return get_output(index) ? '1' : '0';
}

void PGM_JTAG_BSR::set_bsr_setting(uint32_t index, char setting) {
  if (!check_index(index)) return;
  bool output = false;
  bool oe = false;
  bool input = false;
  switch (setting) {
    case '0':
      oe = true;
      break;
    case '1':
      output = true;
      oe = true;
      break;
    case 'S':
    case 's':
      input = true;
      break;
    case 'Z':
    case 'z':
      break;
    default:
      MSG_INTERNAL_ERROR::report("PGM_JTAG_BSR : Invalid BSR state", "PGMIO", __FILE__, __LINE__);
      return;
  }
  // All three bits are written, so nothing of the previous setting remains: going from '1' to 'S'
  // clears output and enable.
  set_output(index, output);
  set_oe(index, oe);
  set_input(index, input);
}

uint32_t PGM_JTAG_BSR::get_input_offset(uint32_t index) const {
  return check_index(index) ? m_input_offset : 0;
}
uint32_t PGM_JTAG_BSR::get_oe_offset(uint32_t index) const {
  return check_index(index) ? m_oe_offset : 0;
}
uint32_t PGM_JTAG_BSR::get_output_offset(uint32_t index) const {
  return check_index(index) ? m_output_offset : 0;
}

void PGM_JTAG_BSR::make_bsr_vector(PGM_BIT_ARRAY& vector, bool sample) const {
  if (vector.n_bits() < m_n_bsr_cells * 3u) {
    MSG_INTERNAL_ERROR::report("bsr_vector.n_bits() >= 3 * m_n_bsr_cells", "PGMIO", __FILE__,
                               __LINE__);
    return;
  }
  // The cells store enable as 1 for a driven pin whatever the polarity. With polarity 2 and enable
  // offset 1 the enable is active low, so in the vector a '1' cell gets output 1 and enable 0, and
  // a 'Z' cell gets enable 1.
  const bool oe_active_low = ((m_polarity >> m_oe_offset) & 1u) != 0;
  const bool enabled = !oe_active_low;
  const bool disabled = oe_active_low;
  for (uint32_t i = 0; i < m_n_bsr_cells; ++i) {
    const uint32_t in_bit = bit_index(i, m_input_offset);
    const uint32_t oe_bit = bit_index(i, m_oe_offset);
    const uint32_t out_bit = bit_index(i, m_output_offset);
    bool output = false;
    bool oe = disabled;
    bool input = false;
    switch (get_bsr_setting(i)) {
      case '0':
        oe = enabled;
        break;
      case '1':
        output = true;
        oe = enabled;
        break;
      case 'S':
        if (sample) {
          input = true;
        } else {
          // The sampled value has to be read before the writes at the end of this pass clear the
          // same input bit. A second call therefore needs a vector with a fresh sample.
          output = static_cast<const PGM_BIT_ARRAY&>(vector)[in_bit];
          oe = enabled;
        }
        break;
      default:  // 'Z'
        break;
    }
    vector[out_bit] = output;
    vector[oe_bit] = oe;
    vector[in_bit] = input;
  }
}

// An output bit without its enable does not count, as such a cell reads as 'Z'.
bool PGM_JTAG_BSR::use_isp_clamp() const {
  for (uint32_t i = 0; i < m_n_bsr_cells; ++i) {
    if (get_oe(i) || get_input(i)) return true;
  }
  return false;
}
