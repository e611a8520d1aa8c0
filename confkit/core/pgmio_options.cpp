/*
 * Keeps typed device options as small bit strings in a list searched by identifier, and turns
 * clock settings into the option values derived from them. Setters overwrite a matching entry in
 * place or append one, so an identifier appears at most once; readers get a copy. Clock calls
 * depend on each other: the external-clock option decides how a frequency is stored, and the
 * stored frequency then feeds the divisor calculation. Set them in that order, because changing an
 * earlier one does not recompute the later ones.
 */
#include "confkit/core/pgmio_options.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "confkit/platform/clockfmt.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/utilkit.h"

namespace {

// The caller passes its own __LINE__ so that the report points at the failed check and not at this
// helper.
void internal_error(const char* condition, int line) {
  MSG_INTERNAL_ERROR::report(condition, "PGMIO", __FILE__, line);
}

PGM_BIT_ARRAY flag_bits(bool value) {
  return PGM_BIT_ARRAY(1, value ? 1 : 0);
}

// A clock divider code from a computed value: truncated toward zero and kept
// within the 32-bit option value (negative and undefined results give 0).
uint32_t divider_code(double value) {
  // The negated test also catches NaN, which fails every ordered comparison. Both range checks
  // must precede the cast, since converting an out-of-range double to an integer is undefined.
  if (!(value > 0.0)) return 0;
  if (value >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(value);
}

// Nominal settings of the internal oscillator and the frequencies they give.
struct InternalClockSetting {
  double nominal_mhz;
  uint32_t index;
  double effective_mhz;
};
// The nominal values are compared exactly. 50.0 is both the effective value of index 1 and the
// nominal value of index 2, so feeding a stored effective frequency back into set_clock_frequency
// can select another index.
constexpr InternalClockSetting kInternalClock[] = {
    {10.0, 0, 12.0},
    {33.0, 1, 50.0},
    {50.0, 2, 66.7},
    {66.0, 3, 88.0},
};

}  // namespace

// ---------------------------------------------------------------------------
// PGMIO_OPTION

PGMIO_OPTION::PGMIO_OPTION() : m_option(PCF_OPT_NONE), m_value(flag_bits(false)) {}

PGMIO_OPTION::PGMIO_OPTION(PGMIO_PCF_OPTIONS_ENUM option, bool value, uint32_t n_bits)
    : m_option(option), m_value(flag_bits(value)) {
  if (n_bits != 1) internal_error("n_bits == 1", __LINE__);
}

PGMIO_OPTION::PGMIO_OPTION(PGMIO_PCF_OPTIONS_ENUM option, const uint8_t* bytes, uint32_t n_bits)
    : m_option(option) {
  if (bytes != nullptr) {
    m_value = PGM_BIT_ARRAY(bytes, n_bits, 0);
  } else {
    m_value = PGM_BIT_ARRAY(n_bits, 0);
  }
}

PGMIO_OPTION::PGMIO_OPTION(PGMIO_PCF_OPTIONS_ENUM option, const PGM_BIT_ARRAY& value)
    : m_option(option), m_value(value) {}

void PGMIO_OPTION::set_number(uint32_t value, uint32_t n_bits) {
  if (n_bits > 8 * sizeof(uint32_t)) {
    internal_error("n_bits <= (8 * sizeof(DWORD))", __LINE__);
    // Keeps the copy within the 32 bits that the source number has, should the report return.
    n_bits = 8 * sizeof(uint32_t);
  }
  PGM_BIT_ARRAY bits(n_bits, 0);
  bits.copy(value, 0, 0, n_bits);
  m_value = std::move(bits);
}

bool PGMIO_OPTION::is_set() const {
  const uint32_t n = m_value.n_bits();
  const uint8_t* data = m_value.data();
  for (uint32_t i = 0; i < n / 8u; ++i) {
    if (data[i] != 0) return true;
  }
  const uint32_t tail = n % 8u;
  // Masks off padding above the last valid bit: with n = 10, byte 0 is tested whole and byte 1
  // against 0x03. When n is a multiple of 8 the test for a tail comes first, so no byte past the
  // end is read.
  return tail != 0 && (data[n / 8u] & ((1u << tail) - 1u)) != 0;
}

uint32_t PGMIO_OPTION::get_number() const {
  const uint32_t n = m_value.n_bits();
  const uint32_t bytes = std::min<uint32_t>(4u, PGM_BIT_ARRAY::bytes_for(n));
  uint32_t value = 0;
  for (uint32_t i = 0; i < bytes; ++i) value |= static_cast<uint32_t>(m_value.data()[i]) << (8u * i);
  // With n = 12, two bytes are gathered and masked with 0xFFF. A width of 32 must skip the mask,
  // because shifting a 32-bit value by 32 is undefined.
  if (n >= 1 && n <= 31) value &= (1u << n) - 1u;
  return value;
}

// Looks at bit 0 alone, whereas is_set looks at all bits: for the number 2 both return true.
PGM_BIT PGMIO_OPTION::operator!() const {
  const bool bit0 = m_value.n_bits() != 0 && (m_value.data()[0] & 1u) != 0;
  return PGM_BIT(!bit0);
}

// The identifier stays, which lets set_option_value replace a value without touching the entry's
// key.
PGMIO_OPTION& PGMIO_OPTION::operator=(bool value) {
  m_value = flag_bits(value);
  return *this;
}

PGMIO_OPTION& PGMIO_OPTION::operator=(const PGM_BIT_ARRAY& value) {
  m_value = value;
  return *this;
}

PGMIO_OPTION& PGMIO_OPTION::operator=(const PGMIO_OPTION& other) {
  if (&other == this) return *this;
  m_option = other.m_option;
  m_value = other.m_value;
  return *this;
}

PGMIO_OPTION& PGMIO_OPTION::operator=(PGMIO_OPTION&& other) noexcept {
  m_option = other.m_option;
  m_value = std::move(other.m_value);
  return *this;
}

// ---------------------------------------------------------------------------
// PGMIO_FREQUENCY

double PGMIO_FREQUENCY::get_freq_in_mhz() const {
  const BIG_TIME value(m_text);
  return gen_local_atof(value.to_string_without_unit(BIG_TIME::UNIT_MHZ, 2, true));
}

bool PGMIO_FREQUENCY::check_valid_freq(double max_mhz) const {
  const double mhz = get_freq_in_mhz();
  // Zero is refused because it is also the result for text that does not parse.
  return mhz <= max_mhz && mhz != 0.0;
}

// ---------------------------------------------------------------------------
// PGMIO_FILE_OPTIONS

PGMIO_FILE_OPTIONS::~PGMIO_FILE_OPTIONS() {
  while (!m_option_list.empty()) m_option_list.pop_back();
}

// The list keeps ownership of the result. The pointer survives later appends, since growing the
// vector moves the owning pointers and not the options themselves.
PGMIO_OPTION* PGMIO_FILE_OPTIONS::find_option(PGMIO_PCF_OPTIONS_ENUM option) const {
  for (const auto& entry : m_option_list) {
    if (entry->get_option() == option) return entry.get();
  }
  return nullptr;
}

void PGMIO_FILE_OPTIONS::set_option_value(PGMIO_PCF_OPTIONS_ENUM option, bool value) {
  if (PGMIO_OPTION* found = find_option(option)) {
    *found = value;
    return;
  }
  m_option_list.push_back(std::make_unique<PGMIO_OPTION>(option, value, 1));
}

void PGMIO_FILE_OPTIONS::set_option_value(PGMIO_PCF_OPTIONS_ENUM option, uint32_t value) {
  if (PGMIO_OPTION* found = find_option(option)) {
    *found = value;
    return;
  }
  m_option_list.push_back(std::make_unique<PGMIO_OPTION>(option, value, 32));
}

PGMIO_OPTION PGMIO_FILE_OPTIONS::get_option_value(PGMIO_PCF_OPTIONS_ENUM option) const {
  if (const PGMIO_OPTION* found = find_option(option)) return *found;
  return PGMIO_OPTION();
}

void PGMIO_FILE_OPTIONS::set_clock_frequency(double frequency_mhz) {
  // An external clock bypasses the table, so 33 MHz is stored as 33.0 with index 0 here, but as
  // 50.0 with index 1 otherwise.
  if (get_option_value(PCF_OPT_EXTERNAL_CLOCK).is_set()) {
    set_clock_frequency_bits(0);
    m_clock_frequency = frequency_mhz;
    return;
  }
  for (const InternalClockSetting& setting : kInternalClock) {
    if (frequency_mhz == setting.nominal_mhz) {
      set_clock_frequency_bits(setting.index);
      m_clock_frequency = setting.effective_mhz;
      return;
    }
  }
  set_clock_frequency_bits(0);
  m_clock_frequency = frequency_mhz;
}

// The numeric overload leaves the stored text alone, so after a direct numeric call the text still
// shows the earlier setting.
void PGMIO_FILE_OPTIONS::set_clock_frequency(const std::string& frequency_text) {
  if (frequency_text.empty()) return;
  m_clock_freq_string = frequency_text;
  set_clock_frequency(PGMIO_FREQUENCY(frequency_text).get_freq_in_mhz());
}

void PGMIO_FILE_OPTIONS::set_clock_divisor(double divisor) {
  const bool by_1_5 = divisor == 1.5;
  const bool by_2_5 = divisor == 2.5;
  // Both flags are written on each call, so a fractional divisor set earlier is cleared. A divisor
  // of 4 gives code 3 with both flags off; 1.5 gives code 0 with the first flag on.
  set_cclkdiv15(by_1_5);
  set_cclkdiv25(by_2_5);
  set_cclkdiv(by_1_5 || by_2_5 ? 0u : divider_code(divisor - 1.0));
  // Rounds the divided clock up to whole steps of 10 MHz, then subtracts one. 12.0 / 1 gives
  // 21.9999 * 0.1 - 1 = 1.19999, hence 1; exactly 10.0 gives 0.99999, hence 0. The 9.9999 keeps
  // exact multiples of 10 from moving up a step.
  set_sclkdiv(divider_code(((m_clock_frequency / divisor) + 9.9999) * 0.1 - 1.0));
  m_clock_divisor = divisor;
}

// Overwrites the whole parameter set in place, so a pointer obtained earlier from
// get_rmt_upt_options sees the new values.
void PGMIO_FILE_OPTIONS::set_rmt_upt_options(unsigned char ru_byte, bool old_auto_usercode,
                                             bool old_bottom_boot, bool old_fast_parallel,
                                             unsigned int pof_data_size) {
  m_ru_options.m_ru_byte = ru_byte;
  m_ru_options.m_old_auto_usercode = old_auto_usercode;
  m_ru_options.m_old_bottom_boot = old_bottom_boot;
  m_ru_options.m_old_fast_parallel = old_fast_parallel;
  m_ru_options.m_pof_data_size = pof_data_size;
}
