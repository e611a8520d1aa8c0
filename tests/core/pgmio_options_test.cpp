/*
 * These tests cover an option value, the option set that stores such values, and the frequency
 * type. A PGMIO_OPTION pairs an identifier with a bit array whose width depends on how it was
 * written, and its conversions to bool, number, bytes and bit array each follow their own rule.
 * PGMIO_FILE_OPTIONS keeps a list of these options next to plain flags and fields, and some
 * setters write both. The clock tests depend on call order: the clock source comes before the
 * frequency and the frequency before the divisor, because each later step uses what the earlier
 * one stored.
 */
#include "confkit/core/pgmio_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "confkit/platform/notices.h"

namespace {

// Reads the stored option by name instead of by conversion, so the checks on list contents do not
// depend on which conversion operator the compiler selects.
uint32_t number_of(const PGMIO_FILE_OPTIONS& o, PGMIO_PCF_OPTIONS_ENUM id) {
  return o.get_option_value(id).get_number();
}
bool flag_of(const PGMIO_FILE_OPTIONS& o, PGMIO_PCF_OPTIONS_ENUM id) {
  return o.get_option_value(id).is_set();
}

// ---------------------------------------------------------------------------
// PGMIO_OPTION

bool takes_flag(bool value) { return value; }

// The truth value of an option is "any of its bits is 1" whichever way it is
// written, also for a value wider than the 32 bits of the number conversion.
TEST(PgmioOptionTest, TruthValueLooksAtEveryBit) {
  uint8_t bytes[6] = {0, 0, 0, 0, 0x01, 0};  // bit 40 only
  const PGMIO_OPTION high(PCF_OPT_PAGE_TABLE, bytes, 48);
  // From here each line reaches bool by a different route: copy initialization, direct
  // initialization, a cast, a parameter, a condition and an operand of &&. Going through the
  // 32-bit number on any of them would give false, since the four low bytes are zero.
  const bool copied = high;
  const bool direct(high);
  EXPECT_TRUE(copied);
  EXPECT_TRUE(direct);
  EXPECT_TRUE(static_cast<bool>(high));
  EXPECT_TRUE(takes_flag(high));
  EXPECT_TRUE(high ? true : false);
  EXPECT_TRUE(high && true);
  // The number conversion still gives the low 32 bits.
  const uint32_t low = high;
  EXPECT_EQ(low, 0u);
  // Comparing with an unsigned looks at the low word, so the same option is true as a flag and
  // equal to 0u as a number.
  EXPECT_TRUE(high == 0u);
  // The temporary vector is gone after this statement, so the reads below need the option to hold
  // its own copy of the bytes.
  const PGMIO_OPTION none(PCF_OPT_PAGE_TABLE, std::vector<uint8_t>(6, 0).data(), 48);
  const bool none_set = none;
  EXPECT_FALSE(none_set);
  EXPECT_FALSE(takes_flag(none));
}

TEST(PgmioOptionTest, ConstructionAndConversions) {
  // A default option carries PCF_OPT_NONE and a single clear bit. The list returns the same state
  // for an identifier it does not hold.
  const PGMIO_OPTION none;
  EXPECT_EQ(none.get_option(), PCF_OPT_NONE);
  EXPECT_EQ(none.n_bits(), 1u);
  EXPECT_FALSE(none);

  const PGMIO_OPTION flag(PCF_OPT_COMPRESSION, true);
  EXPECT_EQ(flag.get_option(), PCF_OPT_COMPRESSION);
  EXPECT_EQ(flag.n_bits(), 1u);
  EXPECT_TRUE(flag);
  EXPECT_EQ(static_cast<uint32_t>(flag), 1u);
  EXPECT_FALSE(!flag);

  const PGMIO_OPTION number(PCF_OPT_JTAG_USER_CODE, 0xCAFE0002u);
  EXPECT_EQ(number.n_bits(), 32u);
  EXPECT_EQ(static_cast<uint32_t>(number), 0xCAFE0002u);
  // 0xCAFE0002 is nonzero but has bit 0 clear, so the option and its negation are both true. For
  // values wider than one bit, !o is not the opposite of testing o.
  EXPECT_TRUE(number);
  EXPECT_TRUE(!number);  // negation of bit 0 only
  const unsigned char* raw = static_cast<const unsigned char*>(number);
  // The byte view runs from the lowest byte up: 0xCAFE0002 starts with 0x02 and ends with 0xCA.
  EXPECT_EQ(raw[0], 0x02);
  EXPECT_EQ(raw[3], 0xCA);

  // n low bits of the value; the conversion keeps only those.
  const PGMIO_OPTION narrow(PCF_OPT_SCLKDIV, 0xFFu, 3);
  EXPECT_EQ(narrow.n_bits(), 3u);
  EXPECT_EQ(static_cast<uint32_t>(narrow), 7u);
  const PGMIO_OPTION zero_wide(PCF_OPT_SCLKDIV, 0x100u, 8);
  EXPECT_FALSE(zero_wide);  // bit 8 lies outside the 8 bits

  // Byte and bit-array forms; a value wider than 32 bits converts to its low word.
  const uint8_t table[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  const PGMIO_OPTION wide(PCF_OPT_PAGE_TABLE, table, 48);
  EXPECT_EQ(wide.n_bits(), 48u);
  // Bytes enter with the first one lowest, so 01 02 03 04 reads as 0x04030201, and 05 06 lie above
  // the 32 bits that the conversion returns.
  EXPECT_EQ(static_cast<uint32_t>(wide), 0x04030201u);
  const PGM_BIT_ARRAY bits = wide;
  EXPECT_EQ(bits.n_bits(), 48u);
  // Bits 32 to 47 are the bytes 05 and 06, which read as 0x0605. The upper part that the number
  // conversion drops is still there in the bit array.
  EXPECT_EQ(bits.get_data_in_dword(32, 16), 0x0605u);
  // Takes 12 bits starting at bit 4. The first three bytes form 0x030201; shifted right by 4 that
  // is 0x3020, and its low 12 bits are 0x020.
  const PGMIO_OPTION from_array(PCF_OPT_PAGE_FLAGS, PGM_BIT_ARRAY(table, 12, 4));
  EXPECT_EQ(from_array.n_bits(), 12u);
  EXPECT_EQ(static_cast<uint32_t>(from_array), 0x020u);
  const PGMIO_OPTION top_bit(PCF_OPT_PAGE_SELECT, table + 5, 3);  // 0x06: bits 1, 2
  EXPECT_TRUE(top_bit);
  EXPECT_TRUE(!top_bit);

  // A single byte value reads without touching bytes it lacks.
  const PGMIO_OPTION one_byte(PCF_OPT_DATA_WIDTH, table + 4, 8);
  EXPECT_EQ(static_cast<uint32_t>(one_byte), 0x05u);
}

// The type of the assigned value sets the new width: 32 bits for a number, 1 for a bool, the
// array's own width for a bit array. These assignments keep the identifier, whereas assigning
// another option replaces it too.
TEST(PgmioOptionTest, AssignmentsSetTheWidth) {
  PGMIO_OPTION o(PCF_OPT_CCLKDIV, true);
  o = 5u;
  EXPECT_EQ(o.n_bits(), 32u);
  EXPECT_EQ(static_cast<uint32_t>(o), 5u);
  o = false;
  EXPECT_EQ(o.n_bits(), 1u);
  EXPECT_FALSE(o);
  // Nine bits, all set, give 0x1FF. The width is neither 1 nor 32, so it can only have come from
  // the array.
  o = PGM_BIT_ARRAY(9, 1);
  EXPECT_EQ(o.n_bits(), 9u);
  EXPECT_EQ(static_cast<uint32_t>(o), 0x1FFu);
  EXPECT_EQ(o.get_option(), PCF_OPT_CCLKDIV);

  const PGMIO_OPTION other(PCF_OPT_LOW_VOLTAGE, true);
  o = other;
  EXPECT_EQ(o.get_option(), PCF_OPT_LOW_VOLTAGE);
  EXPECT_EQ(o.n_bits(), 1u);
  o.set_option(PCF_OPT_INTERNAL_CLOCK);
  EXPECT_EQ(o.get_option(), PCF_OPT_INTERNAL_CLOCK);
  EXPECT_EQ(other.get_option(), PCF_OPT_LOW_VOLTAGE);
}

// A width that does not suit the value is reported as an internal error carrying the text of the
// failed condition, and construction goes on with the width cut to the limit: 1 for a bool, 32 for
// a number. Each block has its own capture, so errors from one do not show up in the next.
TEST(PgmioOptionTest, WidthViolationsAreInternalErrors) {
  {
    MSG_CAPTURE capture;
    const PGMIO_OPTION o(PCF_OPT_COMPRESSION, true, 4);
    EXPECT_EQ(capture.internal_errors, (std::vector<std::string>{"n_bits == 1"}));
    EXPECT_EQ(o.n_bits(), 1u);
  }
  {
    MSG_CAPTURE capture;
    const PGMIO_OPTION o(PCF_OPT_DATA_LENGTH, 0xFFFFFFFFu, 40);
    EXPECT_EQ(capture.internal_errors, (std::vector<std::string>{"n_bits <= (8 * sizeof(DWORD))"}));
    EXPECT_EQ(o.n_bits(), 32u);
    EXPECT_EQ(static_cast<uint32_t>(o), 0xFFFFFFFFu);
  }
  {
    MSG_CAPTURE capture;
    // Widths exactly at the limits, 32 and 1, must raise nothing.
    const PGMIO_OPTION o(PCF_OPT_DATA_LENGTH, 7, 32);
    const PGMIO_OPTION f(PCF_OPT_COMPRESSION, false, 1);
    EXPECT_TRUE(capture.internal_errors.empty());
  }
}

// ---------------------------------------------------------------------------
// Option list

TEST(PgmioFileOptionsTest, OptionListKeepsOneEntryPerIdentifier) {
  PGMIO_FILE_OPTIONS o;
  const PGMIO_OPTION absent = o.get_option_value(PCF_OPT_CCLKDIV);
  EXPECT_EQ(absent.get_option(), PCF_OPT_NONE);
  EXPECT_FALSE(absent);
  EXPECT_EQ(absent.n_bits(), 1u);

  // Three writes to one identifier follow. Each replaces the entry along with its width, so the
  // width goes from 1 to 32 and back to 1 without leftover bits.
  o.set_option_value(PCF_OPT_CCLKDIV, true);
  EXPECT_EQ(o.get_option_value(PCF_OPT_CCLKDIV).n_bits(), 1u);
  o.set_option_value(PCF_OPT_CCLKDIV, 3u);
  EXPECT_EQ(o.get_option_value(PCF_OPT_CCLKDIV).n_bits(), 32u);
  EXPECT_EQ(number_of(o, PCF_OPT_CCLKDIV), 3u);
  o.set_option_value(PCF_OPT_CCLKDIV, false);
  EXPECT_EQ(o.get_option_value(PCF_OPT_CCLKDIV).n_bits(), 1u);
  o.set_option_value(PCF_OPT_PAGE_SELECT, 0xFE);  // int: the number form
  EXPECT_EQ(o.get_option_value(PCF_OPT_PAGE_SELECT).n_bits(), 32u);

  // Four writes leave two entries, in the order in which their identifiers were first set.
  // Rewriting an option does not move it to the end.
  ASSERT_EQ(o.get_option_list().size(), 2u);
  EXPECT_EQ(o.get_option_list()[0]->get_option(), PCF_OPT_CCLKDIV);
  EXPECT_EQ(o.get_option_list()[1]->get_option(), PCF_OPT_PAGE_SELECT);

  // The returned option is a copy.
  PGMIO_OPTION copy = o.get_option_value(PCF_OPT_PAGE_SELECT);
  copy = 1u;
  EXPECT_EQ(number_of(o, PCF_OPT_PAGE_SELECT), 0xFEu);
}

// Runs each shortcut setter on a fresh object and checks which identifier, width and value it
// stores. Switches store 1 bit and numeric settings 32, even for small values such as 8.
TEST(PgmioFileOptionsTest, ShortcutsUseTheirIdentifiers) {
  struct Case {
    // The lambdas capture nothing, so they convert to plain function pointers and the table needs
    // no std::function.
    void (*apply)(PGMIO_FILE_OPTIONS&);
    PGMIO_PCF_OPTIONS_ENUM id;
    uint32_t n_bits;
    uint32_t value;
  };
  const Case cases[] = {
      {[](PGMIO_FILE_OPTIONS& o) { o.set_data_width(8); }, PCF_OPT_DATA_WIDTH, 32, 8},
      {[](PGMIO_FILE_OPTIONS& o) { o.set_prog_res(true); }, PCF_OPT_DISABLE_PULLUPS, 1, 1},
      {[](PGMIO_FILE_OPTIONS& o) { o.set_use_internal_clock(true); }, PCF_OPT_INTERNAL_CLOCK, 1, 1},
      {[](PGMIO_FILE_OPTIONS& o) { o.set_use_external_clock(true); }, PCF_OPT_EXTERNAL_CLOCK, 1, 1},
      {[](PGMIO_FILE_OPTIONS& o) { o.set_eprom_jtag_code(0xFFFFFFFFu); }, PCF_OPT_JTAG_USER_CODE, 32,
       0xFFFFFFFFu},
      {[](PGMIO_FILE_OPTIONS& o) { o.set_low_voltage(true); }, PCF_OPT_LOW_VOLTAGE, 1, 1},
      {[](PGMIO_FILE_OPTIONS& o) { o.set_sclkdiv(4); }, PCF_OPT_SCLKDIV, 32, 4},
      {[](PGMIO_FILE_OPTIONS& o) { o.set_cclkdiv(1); }, PCF_OPT_CCLKDIV, 32, 1},
      {[](PGMIO_FILE_OPTIONS& o) { o.set_cclkdiv15(true); }, PCF_OPT_CCLKDIV15, 1, 1},
      {[](PGMIO_FILE_OPTIONS& o) { o.set_cclkdiv25(true); }, PCF_OPT_CCLKDIV25, 1, 1},
      {[](PGMIO_FILE_OPTIONS& o) { o.set_use_compression(true); }, PCF_OPT_COMPRESSION, 1, 1},
      {[](PGMIO_FILE_OPTIONS& o) { o.set_clock_frequency_bits(3); }, PCF_OPT_CLOCK_FREQUENCY, 32, 3},
  };
  for (const auto& c : cases) {
    PGMIO_FILE_OPTIONS o;
    c.apply(o);
    // A list of exactly one entry shows that the shortcut wrote its own option and no other.
    ASSERT_EQ(o.get_option_list().size(), 1u) << c.id;
    const PGMIO_OPTION got = o.get_option_value(c.id);
    EXPECT_EQ(got.get_option(), c.id);
    EXPECT_EQ(got.n_bits(), c.n_bits) << c.id;
    EXPECT_EQ(static_cast<uint32_t>(got), c.value) << c.id;
  }
}

// Fixes the state of an untouched object. The stored frequency is 12.0 while its text says "10
// MHz"; these are separate fields, and 12.0 is also what a request for 10 on the internal clock is
// stored as.
TEST(PgmioFileOptionsTest, Defaults) {
  const PGMIO_FILE_OPTIONS o;
  EXPECT_TRUE(o.get_option_list().empty());
  EXPECT_DOUBLE_EQ(o.get_clock_frequency(), 12.0);
  EXPECT_EQ(o.get_clock_freq_string(), "10 MHz");
  EXPECT_DOUBLE_EQ(o.get_clock_divisor(), 1.0);
  EXPECT_EQ(o.get_mode(), PGMIO_PASSIVE_SERIAL);
  EXPECT_EQ(o.get_n_pof_files(), 1u);
  EXPECT_EQ(o.get_hex_start_address(), 0u);
  EXPECT_TRUE(o.get_configuration_eprom().empty());
  const bool flags[] = {
      o.create_pof_file(),     o.create_pld_pof_file(),  o.is_increment_jtag_eprom(),
      o.is_disable_confdone_eprom(), o.create_ttf_file(), o.create_rbf_file(),
      o.create_pfl_file(),     o.create_flhex_file(),    o.create_hexpof_file(),
      o.create_jam_file(),     o.create_jbc_file(),      o.create_svf_file(),
      o.create_isc_file(),     o.create_cds_bin_file(),  o.create_cfg_jam_file(),
      o.create_cfg_jbc_file(), o.create_cfg_svf_file(),  o.create_cfg_isc_file(),
      o.create_hex_file(),     o.hex_address_count_up(), o.create_psof_file(),
      o.create_sof_file(),     o.create_sbi_file(),      o.is_passive_bitslice_mode(),
      o.get_use_auto_usercode(), o.get_use_eprom_auto_usercode(), o.allow_partial_frame(),
  };
  for (bool f : flags) EXPECT_FALSE(f);
  // The update options are available even before they have been set, with every checked field zero
  // or false.
  const PGMIO_RU_OPTIONS* ru = o.get_rmt_upt_options();
  EXPECT_EQ(ru->m_ru_byte, 0u);
  EXPECT_FALSE(ru->m_old_auto_usercode || ru->m_old_bottom_boot || ru->m_old_fast_parallel);
  EXPECT_EQ(ru->m_pof_data_size, 0u);
}

TEST(PgmioFileOptionsTest, FlagSettersAreIndependent) {
  using Get = bool (PGMIO_FILE_OPTIONS::*)() const;
  using Set = void (PGMIO_FILE_OPTIONS::*)(bool);
  struct Pair {
    // The member pointer types also settle overloads: allow_partial_frame names both a getter and
    // a setter, and each field of Pair selects the one with its signature.
    Get get;
    Set set;
  };
  const Pair pairs[] = {
      {&PGMIO_FILE_OPTIONS::create_pof_file, &PGMIO_FILE_OPTIONS::set_create_pof_file},
      {&PGMIO_FILE_OPTIONS::create_pld_pof_file, &PGMIO_FILE_OPTIONS::set_create_pld_pof_file},
      {&PGMIO_FILE_OPTIONS::is_increment_jtag_eprom, &PGMIO_FILE_OPTIONS::set_increment_jtag_eprom},
      {&PGMIO_FILE_OPTIONS::create_ttf_file, &PGMIO_FILE_OPTIONS::set_create_ttf_file},
      {&PGMIO_FILE_OPTIONS::create_rbf_file, &PGMIO_FILE_OPTIONS::set_create_rbf_file},
      {&PGMIO_FILE_OPTIONS::create_pfl_file, &PGMIO_FILE_OPTIONS::set_create_pfl_file},
      {&PGMIO_FILE_OPTIONS::create_flhex_file, &PGMIO_FILE_OPTIONS::set_create_flhex_file},
      {&PGMIO_FILE_OPTIONS::create_hexpof_file, &PGMIO_FILE_OPTIONS::set_create_hexpof_file},
      {&PGMIO_FILE_OPTIONS::create_jam_file, &PGMIO_FILE_OPTIONS::set_create_jam_file},
      {&PGMIO_FILE_OPTIONS::create_jbc_file, &PGMIO_FILE_OPTIONS::set_create_jbc_file},
      {&PGMIO_FILE_OPTIONS::create_svf_file, &PGMIO_FILE_OPTIONS::set_create_svf_file},
      {&PGMIO_FILE_OPTIONS::create_isc_file, &PGMIO_FILE_OPTIONS::set_create_isc_file},
      {&PGMIO_FILE_OPTIONS::create_cds_bin_file, &PGMIO_FILE_OPTIONS::set_create_cds_bin_file},
      {&PGMIO_FILE_OPTIONS::create_cfg_jam_file, &PGMIO_FILE_OPTIONS::set_create_cfg_jam_file},
      {&PGMIO_FILE_OPTIONS::create_cfg_jbc_file, &PGMIO_FILE_OPTIONS::set_create_cfg_jbc_file},
      {&PGMIO_FILE_OPTIONS::create_cfg_svf_file, &PGMIO_FILE_OPTIONS::set_create_cfg_svf_file},
      {&PGMIO_FILE_OPTIONS::create_cfg_isc_file, &PGMIO_FILE_OPTIONS::set_create_cfg_isc_file},
      {&PGMIO_FILE_OPTIONS::create_hex_file, &PGMIO_FILE_OPTIONS::set_create_hex_file},
      {&PGMIO_FILE_OPTIONS::hex_address_count_up, &PGMIO_FILE_OPTIONS::set_hex_address_count_up},
      {&PGMIO_FILE_OPTIONS::create_psof_file, &PGMIO_FILE_OPTIONS::set_create_psof_file},
      {&PGMIO_FILE_OPTIONS::create_sof_file, &PGMIO_FILE_OPTIONS::set_create_sof_file},
      {&PGMIO_FILE_OPTIONS::create_sbi_file, &PGMIO_FILE_OPTIONS::set_create_sbi_file},
      {&PGMIO_FILE_OPTIONS::is_passive_bitslice_mode, &PGMIO_FILE_OPTIONS::set_passive_bitslice_mode},
      {&PGMIO_FILE_OPTIONS::get_use_auto_usercode, &PGMIO_FILE_OPTIONS::set_use_auto_usercode},
      {&PGMIO_FILE_OPTIONS::get_use_eprom_auto_usercode,
       &PGMIO_FILE_OPTIONS::set_use_eprom_auto_usercode},
      {&PGMIO_FILE_OPTIONS::allow_partial_frame, &PGMIO_FILE_OPTIONS::allow_partial_frame},
  };
  for (size_t i = 0; i < std::size(pairs); ++i) {
    PGMIO_FILE_OPTIONS o;
    (o.*pairs[i].set)(true);
    // Reads every flag after setting one, so two accessors sharing a field, or a setter writing to
    // a neighbour, fail with both indexes shown. Only the flag with j equal to i may be true.
    for (size_t j = 0; j < std::size(pairs); ++j) {
      EXPECT_EQ((o.*pairs[j].get)(), i == j) << "set " << i << ", read " << j;
    }
    (o.*pairs[i].set)(false);
    EXPECT_FALSE((o.*pairs[i].get)()) << i;
  }
}

TEST(PgmioFileOptionsTest, PlainFieldsModeAndUpdateOptions) {
  PGMIO_FILE_OPTIONS o;
  o.set_configuration_eprom("CDE");
  EXPECT_EQ(o.get_configuration_eprom(), "CDE");
  o.set_hex_start_address(0x20000u);
  EXPECT_EQ(o.get_hex_start_address(), 0x20000u);
  o.set_n_pof_files(3);
  EXPECT_EQ(o.get_n_pof_files(), 3u);

  o.set_use_parallel_config();
  EXPECT_EQ(o.get_mode(), PGMIO_FAST_PARALLEL);
  // The numeric values are checked next to the names, so reordering the enumeration would fail
  // here: parallel is 6 and the asc setting is 7.
  EXPECT_EQ(static_cast<uint32_t>(o.get_mode()), 6u);
  o.set_use_asc_config();
  EXPECT_EQ(static_cast<uint32_t>(o.get_mode()), 7u);
  o.set_mode(PGMIO_PASSIVE_PROGRAMMING_MODE(2));
  EXPECT_EQ(static_cast<uint32_t>(o.get_mode()), 2u);

  // The three flags alternate between true and false so that an argument landing in a neighbouring
  // field is noticed.
  o.set_rmt_upt_options(0xFF, true, false, true, 123456u);
  const PGMIO_RU_OPTIONS* ru = o.get_rmt_upt_options();
  EXPECT_EQ(ru->m_ru_byte, 0xFFu);
  EXPECT_TRUE(ru->m_old_auto_usercode);
  EXPECT_FALSE(ru->m_old_bottom_boot);
  EXPECT_TRUE(ru->m_old_fast_parallel);
  EXPECT_EQ(ru->m_pof_data_size, 123456u);
  const PGMIO_RU_OPTIONS copied = *ru;
  EXPECT_EQ(copied.m_pof_data_size, 123456u);
}

// ---------------------------------------------------------------------------
// Clock frequency and divisor

TEST(PgmioFileOptionsTest, ClockFrequencySelectsInternalOscillatorSetting) {
  // One request and what must be stored for it. On the internal clock, 10, 33, 50 and 66 become
  // 12, 50, 66.7 and 88 with codes 0 to 3. Other frequencies, and all those on an external clock,
  // stay as given with code 0.
  struct Case {
    double requested;
    bool external;
    double stored;
    uint32_t option29;
  };
  const Case cases[] = {
      {10.0, false, 12.0, 0}, {33.0, false, 50.0, 1}, {50.0, false, 66.7, 2},
      {66.0, false, 88.0, 3}, {34.0, false, 34.0, 0}, {12.0, false, 12.0, 0},
      {33.0, true, 33.0, 0},  {66.0, true, 66.0, 0},  {100.0, true, 100.0, 0},
  };
  for (const auto& c : cases) {
    PGMIO_FILE_OPTIONS o;
    // The clock source has to be chosen first: set_clock_frequency replaces the value at the
    // moment of the call, and an external clock must prevent that.
    if (c.external) o.set_use_external_clock(true);
    // Starting from 2 proves that code 0 is actively written. Without this, a setter that skipped
    // the option would still read as 0.
    o.set_clock_frequency_bits(2);  // overwritten
    o.set_clock_frequency(c.requested);
    EXPECT_DOUBLE_EQ(o.get_clock_frequency(), c.stored) << c.requested << " ext " << c.external;
    EXPECT_EQ(number_of(o, PCF_OPT_CLOCK_FREQUENCY), c.option29) << c.requested;
    EXPECT_EQ(o.get_option_value(PCF_OPT_CLOCK_FREQUENCY).n_bits(), 32u);
    EXPECT_EQ(o.get_clock_freq_string(), "10 MHz");  // the number form leaves the text
  }
}

// The text form is parsed to MHz and then follows the same replacement as the number form: "66000
// kHz" is 66, stored as 88 with code 3. A text without a unit counts as MHz, so "50" gives 66.7.
TEST(PgmioFileOptionsTest, ClockFrequencyText) {
  struct Case {
    const char* text;
    double stored;
    uint32_t option29;
  };
  const Case cases[] = {
      {"33 MHz", 50.0, 1},     {"33MHz", 50.0, 1},  {"10 MHz", 12.0, 0},
      {"66000 kHz", 88.0, 3},  {"50", 66.7, 2},     {"40 MHz", 40.0, 0},
      {"33.004 MHz", 50.0, 1},  // rounded to 2 decimals before the comparison
      {"0.05 GHz", 66.7, 2},
  };
  for (const auto& c : cases) {
    PGMIO_FILE_OPTIONS o;
    o.set_clock_frequency(std::string(c.text));
    // The text is kept exactly as written, so "33MHz" stays without a space and does not follow
    // the stored value of 50.0.
    EXPECT_EQ(o.get_clock_freq_string(), c.text);
    EXPECT_DOUBLE_EQ(o.get_clock_frequency(), c.stored) << c.text;
    EXPECT_EQ(number_of(o, PCF_OPT_CLOCK_FREQUENCY), c.option29) << c.text;
  }

  // An empty text changes nothing, not even option 29.
  PGMIO_FILE_OPTIONS o;
  // Sets up a state that differs from the defaults, so that a reset by the empty text would be
  // visible as well as a change.
  o.set_clock_frequency(33.0);
  o.set_clock_frequency(std::string());
  EXPECT_DOUBLE_EQ(o.get_clock_frequency(), 50.0);
  EXPECT_EQ(o.get_clock_freq_string(), "10 MHz");
  EXPECT_EQ(number_of(o, PCF_OPT_CLOCK_FREQUENCY), 1u);
  ASSERT_EQ(o.get_option_list().size(), 1u);
}

TEST(PgmioFileOptionsTest, ClockDivisorDerivesDividerCodes) {
  // Expected divider settings for a frequency and divisor. Option 24 is the divisor minus 1, cut
  // to a whole number and never below 0: 3.7 gives 2. Divisors 1.5 and 2.5 set their own flag and
  // leave option 24 at 0. Option 22 is (f / divisor + 9.9999) * 0.1 - 1, also cut, so a quotient
  // of exactly 50 gives 4 and anything clearly above it gives 5.
  struct Case {
    double frequency;  // set first
    double divisor;
    bool by_1_5;
    bool by_2_5;
    uint32_t cclkdiv;  // option 24
    uint32_t sclkdiv;  // option 22
  };
  const Case cases[] = {
      {12.0, 2.0, false, false, 1, 0},   // (6 + 9.9999) * 0.1 - 1 = 0.59999
      {33.0, 1.0, false, false, 0, 4},   // stored 50.0: 4.99999
      {10.0, 1.5, true, false, 0, 0},    // 8 + 9.9999 -> 0.79999
      {66.0, 2.5, false, true, 0, 3},    // 88 / 2.5 = 35.2 -> 3.51999
      {66.0, 1.0, false, false, 0, 8},   // 88 -> 8.79999
      {34.0, 16.0, false, false, 15, 0}, // 2.125 -> 0.21249
      {50.0, 3.7, false, false, 2, 1},   // 66.7 / 3.7 = 18.03 -> 1.8027
      {12.0, 0.5, false, false, 0, 2},   // d - 1 < 0 gives 0; 24 -> 2.39999
      {12.0, 0.0, false, false, 0, 0xFFFFFFFFu},  // division by zero stays within 32 bits
  };
  for (const auto& c : cases) {
    PGMIO_FILE_OPTIONS o;
    // The frequency must be set before the divisor, which works from the stored value: 33.0 is
    // stored as 50.0 and gives code 4, while 33 itself would give 3.29999 and so 3.
    o.set_clock_frequency(c.frequency);
    o.set_clock_divisor(c.divisor);
    const std::string what = std::to_string(c.frequency) + " / " + std::to_string(c.divisor);
    EXPECT_EQ(flag_of(o, PCF_OPT_CCLKDIV15), c.by_1_5) << what;
    EXPECT_EQ(flag_of(o, PCF_OPT_CCLKDIV25), c.by_2_5) << what;
    // Checked in every row, so the flag option has to be present as a 1-bit value even when it is
    // false; an option written as a number would be 32 bits wide.
    EXPECT_EQ(o.get_option_value(PCF_OPT_CCLKDIV15).n_bits(), 1u);
    EXPECT_EQ(number_of(o, PCF_OPT_CCLKDIV), c.cclkdiv) << what;
    EXPECT_EQ(o.get_option_value(PCF_OPT_CCLKDIV).n_bits(), 32u);
    EXPECT_EQ(number_of(o, PCF_OPT_SCLKDIV), c.sclkdiv) << what;
    // The divisor is returned as given, including 0.0 and values that the whole-number codes can
    // only approximate.
    EXPECT_DOUBLE_EQ(o.get_clock_divisor(), c.divisor);
  }
}

// ---------------------------------------------------------------------------
// PGMIO_FREQUENCY

TEST(PgmioFrequencyTest, ConvertsAndChecks) {
  // Expected parse result and verdict for a text and an upper limit. A frequency is valid when it
  // is above 0 and no higher than the limit, so 133 passes against 133 and 133.01 does not. Text
  // that cannot be parsed, or is empty, becomes 0 and so fails the same check as "0 MHz".
  struct Case {
    const char* text;
    double mhz;
    double max;
    bool valid;
  };
  const Case cases[] = {
      {"10 MHz", 10.0, 133.0, true},    {"133 MHz", 133.0, 133.0, true},
      {"133.01 MHz", 133.01, 133.0, false}, {"500 kHz", 0.5, 1.0, true},
      {"1234567 Hz", 1.23, 2.0, true},  {"0 MHz", 0.0, 1000.0, false},
      {"0 MHz", 0.0, -1.0, false},      {"fast", 0.0, 133.0, false},
      {"", 0.0, 133.0, false},          {"25", 25.0, 24.0, false},
  };
  for (const auto& c : cases) {
    const PGMIO_FREQUENCY f{std::string(c.text)};
    EXPECT_DOUBLE_EQ(f.get_freq_in_mhz(), c.mhz) << c.text;
    // The kHz value comes from the MHz value after rounding to two decimals: "1234567 Hz" is held
    // as 1.23 MHz and reads as 1230 kHz, not 1234.567.
    EXPECT_DOUBLE_EQ(f.get_freq_in_khz(), c.mhz * 1000.0) << c.text;
    EXPECT_EQ(f.check_valid_freq(c.max), c.valid) << c.text;
    const PGMIO_FREQUENCY copy = f;
    EXPECT_DOUBLE_EQ(copy.get_freq_in_mhz(), c.mhz);
  }
}

}  // namespace
