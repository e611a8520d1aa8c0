// The option set that steers every writer of programming files.
//
// PGMIO_FILE_OPTIONS holds two kinds of settings: plain fields (which output
// files to create, the configuration device, programming mode, clock, Intel HEX
// addressing, remote/local update parameters) and device options, typed values
// keyed by PGMIO_PCF_OPTIONS_ENUM and held as PGMIO_OPTION (an identifier and a
// bit string, least significant bit first). Device options end up in the option
// bits of a configuration device or a bitstream; where and how wide a given
// option is in a device comes from the device's programming control data. An
// option the set does not hold reads as identifier 0, and the consumer then uses
// the device's default.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "confkit/core/pgm_bit_array.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

// Device option identifiers. The programming control data of each device store
// these numbers; identifiers without a name here are carried as opaque bit
// strings (use PGMIO_PCF_OPTIONS_ENUM(n)).
enum PGMIO_PCF_OPTIONS_ENUM : uint32_t {
  PCF_OPT_NONE = 0,  // no option

  // Options of configuration devices (identifiers 1 to 36).
  PCF_OPT_DATA_WIDTH = 1,         // data width in bits (1 to 8), or a width code
  PCF_OPT_DISABLE_PULLUPS = 2,    // disable weak pull-ups during configuration
  PCF_OPT_SOF_OPTION_FLAG = 3,    // an object file of the conversion has option bit 0 clear
  PCF_OPT_INTERNAL_CLOCK = 5,     // configuration clock from the internal oscillator
  PCF_OPT_EXTERNAL_CLOCK = 6,     // configuration clock from an external source
  PCF_OPT_DATA_LENGTH = 9,        // configuration data length of older devices
  PCF_OPT_JTAG_USER_CODE = 10,    // JTAG user code of the configuration device
  PCF_OPT_UPDATE_FLAGS = 11,      // 3 update flags of an enhanced device image
  PCF_OPT_LOW_VOLTAGE = 15,       // low-voltage operation
  PCF_OPT_SCLKDIV = 22,           // serial clock divider code
  PCF_OPT_CCLKDIV = 24,           // configuration clock divider code (divisor - 1)
  PCF_OPT_CCLKDIV15 = 26,         // divide the configuration clock by 1.5
  PCF_OPT_CCLKDIV25 = 27,         // divide the configuration clock by 2.5
  PCF_OPT_COMPRESSION = 28,       // compress the data in the configuration device
  PCF_OPT_CLOCK_FREQUENCY = 29,   // internal oscillator frequency index (0 to 3)
  PCF_OPT_PAGE_SELECT = 30,       // page-select bits, 0 when the page is used
  PCF_OPT_PAGE_FLAGS = 31,        // per page slot: valid bits of the last word - 1
  PCF_OPT_PAGE_TABLE = 35,        // per page slot: 23-bit word address, 25-bit size
  PCF_OPT_LAST_CFG_DEVICE_OPTION = 36,

  // Fields of a programmable device's own option register and frames.
  PCF_OPT_CBI_SKIP_BLOCK = 37,    // bytes of ones ahead of the header option block
  PCF_OPT_CBI_BITSTREAM_LENGTH = 43,
  PCF_OPT_BITSTREAM_LENGTH = 52,  // bitstream length, spread over several entries
  PCF_OPT_POF_ID = 63,
  PCF_OPT_DEVICE_ID = 64,
  PCF_OPT_CRAM_CRC = 65,
  PCF_OPT_USER_CODE_BITS = 67,    // JTAG user code, spread over several entries
  PCF_OPT_ENCRYPTION_COUNTER = 73,
  PCF_OPT_FRAME_CRC = 74,         // where the option frame's CRC goes
  PCF_OPT_FLASH_IMAGE_FIELD = 83,
};

// Programming mode of the configuration scheme. Modes 1, 2 and 3 are further
// passive modes derived from a data-width code; setup files store the numbers.
enum PGMIO_PASSIVE_PROGRAMMING_MODE : uint32_t {
  PGMIO_PASSIVE_SERIAL = 0,
  PGMIO_FAST_PARALLEL = 6,
  PGMIO_ACTIVE_SERIAL = 7,
};

template <typename T>
concept PGMIO_OPTION_NUMBER = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// One device option: an identifier and its value as n bits.
class PGMIO_OPTION {
 public:
  // Identifier 0 and a single 0 bit: "no option".
  PGMIO_OPTION();
  // A flag; n_bits must be 1 (internal error otherwise; the flag is 1 bit).
  PGMIO_OPTION(PGMIO_PCF_OPTIONS_ENUM option, bool value, uint32_t n_bits = 1);
  // The n_bits low bits of a 32-bit number; n_bits at most 32 (internal error
  // otherwise; 32 bits are kept).
  template <PGMIO_OPTION_NUMBER T>
  PGMIO_OPTION(PGMIO_PCF_OPTIONS_ENUM option, T value, uint32_t n_bits = 32)
      : m_option(option) {
    set_number(static_cast<uint32_t>(value), n_bits);
  }
  // n_bits bits copied from a byte array (zero bits when bytes is null).
  PGMIO_OPTION(PGMIO_PCF_OPTIONS_ENUM option, const uint8_t* bytes, uint32_t n_bits);
  PGMIO_OPTION(PGMIO_PCF_OPTIONS_ENUM option, const PGM_BIT_ARRAY& value);
  PGMIO_OPTION(const PGMIO_OPTION& other) = default;
  PGMIO_OPTION(PGMIO_OPTION&& other) noexcept = default;
  ~PGMIO_OPTION() = default;

  PGMIO_PCF_OPTIONS_ENUM get_option() const { return m_option; }
  void set_option(PGMIO_PCF_OPTIONS_ENUM option) { m_option = option; }
  uint32_t n_bits() const { return m_value.n_bits(); }
  // The value's bits.
  const PGM_BIT_ARRAY& get_value() const { return m_value; }

  // The raw bytes of the value (ceil(n_bits / 8) of them).
  explicit operator unsigned char*() { return m_value.data(); }
  explicit operator const unsigned char*() const { return m_value.data(); }

  // True when any of the n bits is 1, however the truth value is asked for
  // ("if (opt)", "bool b = opt;", a bool argument). A template restricted to
  // bool, so that it beats the number conversion only where a bool is wanted
  // and leaves every other arithmetic use to the number conversion.
  template <std::same_as<bool> B>
  operator B() const {
    return is_set();
  }
  bool is_set() const;
  // The first four bytes of the value, least significant first, keeping the
  // low n bits when n is 1 to 31 and all 32 bits otherwise. Bytes the value
  // does not have read as 0.
  operator uint32_t() const { return get_number(); }
  uint32_t get_number() const;
  // A copy of the bits.
  operator PGM_BIT_ARRAY() const { return m_value; }
  // A free-standing bit: the negation of bit 0 (true when there is no bit).
  PGM_BIT operator!() const;

  // A flag: the value becomes 1 bit.
  PGMIO_OPTION& operator=(bool value);
  // A number: the value becomes 32 bits.
  template <PGMIO_OPTION_NUMBER T>
  PGMIO_OPTION& operator=(T value) {
    set_number(static_cast<uint32_t>(value), 32);
    return *this;
  }
  // The bits as they are.
  PGMIO_OPTION& operator=(const PGM_BIT_ARRAY& value);
  // Identifier and value.
  PGMIO_OPTION& operator=(const PGMIO_OPTION& other);
  PGMIO_OPTION& operator=(PGMIO_OPTION&& other) noexcept;

 private:
  void set_number(uint32_t value, uint32_t n_bits);

  PGMIO_PCF_OPTIONS_ENUM m_option = PCF_OPT_NONE;
  PGM_BIT_ARRAY m_value;
};

// Remote and local update parameters (as the remote-update reader fills them
// from an existing image).
struct PGMIO_RU_OPTIONS {
  uint8_t m_ru_byte = 0;            // 0xFF once read from an image
  bool m_old_auto_usercode = false;  // the old image used the automatic user code
  bool m_old_bottom_boot = false;    // the old image holds bottom-boot data
  bool m_old_fast_parallel = false;  // the old image was made for fast passive parallel mode
  uint32_t m_pof_data_size = 0;      // data size of the old image
};

// Turns a frequency text with unit ("10 MHz", "500 kHz", "33") into a number.
class PGMIO_FREQUENCY {
 public:
  explicit PGMIO_FREQUENCY(const std::string& text) : m_text(text) {}

  // The value in MHz, rounded to 2 decimals; 0 when the text does not parse.
  double get_freq_in_mhz() const;
  double get_freq_in_khz() const { return get_freq_in_mhz() * 1000.0; }
  // True when the value is at most max_mhz and not 0.
  bool check_valid_freq(double max_mhz) const;
  const std::string& get_text() const { return m_text; }

 private:
  std::string m_text;
};

class PGMIO_FILE_OPTIONS {
 public:
  using OPTION_LIST = std::vector<std::unique_ptr<PGMIO_OPTION>>;

  PGMIO_FILE_OPTIONS() = default;
  virtual ~PGMIO_FILE_OPTIONS();
  PGMIO_FILE_OPTIONS(const PGMIO_FILE_OPTIONS&) = delete;
  PGMIO_FILE_OPTIONS& operator=(const PGMIO_FILE_OPTIONS&) = delete;

  // Device options. Setting replaces the value of the first option with the
  // identifier (a flag makes it 1 bit long, a number 32 bits) or appends a new
  // option. Reading returns a copy of the first option with the identifier, or
  // identifier 0 with a single 0 bit when the set does not hold it.
  void set_option_value(PGMIO_PCF_OPTIONS_ENUM option, bool value);
  void set_option_value(PGMIO_PCF_OPTIONS_ENUM option, uint32_t value);
  template <PGMIO_OPTION_NUMBER T>
  void set_option_value(PGMIO_PCF_OPTIONS_ENUM option, T value) {
    set_option_value(option, static_cast<uint32_t>(value));
  }
  PGMIO_OPTION get_option_value(PGMIO_PCF_OPTIONS_ENUM option) const;
  // The device options in insertion order, at most one per identifier.
  const OPTION_LIST& get_option_list() const { return m_option_list; }

  // Device-option shortcuts.
  void set_data_width(uint32_t width) { set_option_value(PCF_OPT_DATA_WIDTH, width); }
  void set_prog_res(bool value) { set_option_value(PCF_OPT_DISABLE_PULLUPS, value); }
  void set_use_internal_clock(bool value) { set_option_value(PCF_OPT_INTERNAL_CLOCK, value); }
  void set_use_external_clock(bool value) { set_option_value(PCF_OPT_EXTERNAL_CLOCK, value); }
  void set_eprom_jtag_code(uint32_t code) { set_option_value(PCF_OPT_JTAG_USER_CODE, code); }
  void set_low_voltage(bool value) { set_option_value(PCF_OPT_LOW_VOLTAGE, value); }
  void set_sclkdiv(uint32_t code) { set_option_value(PCF_OPT_SCLKDIV, code); }
  void set_cclkdiv(uint32_t code) { set_option_value(PCF_OPT_CCLKDIV, code); }
  void set_cclkdiv15(bool value) { set_option_value(PCF_OPT_CCLKDIV15, value); }
  void set_cclkdiv25(bool value) { set_option_value(PCF_OPT_CCLKDIV25, value); }
  void set_use_compression(bool value) { set_option_value(PCF_OPT_COMPRESSION, value); }
  void set_clock_frequency_bits(uint32_t index) { set_option_value(PCF_OPT_CLOCK_FREQUENCY, index); }

  // Output files and flags.
  bool create_pof_file() const { return m_create_pof_file; }
  void set_create_pof_file(bool value) { m_create_pof_file = value; }
  bool create_pld_pof_file() const { return m_create_pld_pof_file; }
  void set_create_pld_pof_file(bool value) { m_create_pld_pof_file = value; }
  const std::string& get_configuration_eprom() const { return m_configuration_eprom; }
  void set_configuration_eprom(const std::string& name) { m_configuration_eprom = name; }
  bool is_increment_jtag_eprom() const { return m_increment_jtag_eprom; }
  void set_increment_jtag_eprom(bool value) { m_increment_jtag_eprom = value; }
  bool is_disable_confdone_eprom() const { return m_disable_confdone_eprom; }
  bool create_ttf_file() const { return m_create_ttf_file; }
  void set_create_ttf_file(bool value) { m_create_ttf_file = value; }
  bool create_rbf_file() const { return m_create_rbf_file; }
  void set_create_rbf_file(bool value) { m_create_rbf_file = value; }
  bool create_pfl_file() const { return m_create_pfl_file; }
  void set_create_pfl_file(bool value) { m_create_pfl_file = value; }
  bool create_flhex_file() const { return m_create_flhex_file; }
  void set_create_flhex_file(bool value) { m_create_flhex_file = value; }
  bool create_hexpof_file() const { return m_create_hexpof_file; }
  void set_create_hexpof_file(bool value) { m_create_hexpof_file = value; }
  bool create_jam_file() const { return m_create_jam_file; }
  void set_create_jam_file(bool value) { m_create_jam_file = value; }
  bool create_jbc_file() const { return m_create_jbc_file; }
  void set_create_jbc_file(bool value) { m_create_jbc_file = value; }
  bool create_svf_file() const { return m_create_svf_file; }
  void set_create_svf_file(bool value) { m_create_svf_file = value; }
  bool create_isc_file() const { return m_create_isc_file; }
  void set_create_isc_file(bool value) { m_create_isc_file = value; }
  bool create_cds_bin_file() const { return m_create_cds_bin_file; }
  void set_create_cds_bin_file(bool value) { m_create_cds_bin_file = value; }
  bool create_cfg_jam_file() const { return m_create_cfg_jam_file; }
  void set_create_cfg_jam_file(bool value) { m_create_cfg_jam_file = value; }
  bool create_cfg_jbc_file() const { return m_create_cfg_jbc_file; }
  void set_create_cfg_jbc_file(bool value) { m_create_cfg_jbc_file = value; }
  bool create_cfg_svf_file() const { return m_create_cfg_svf_file; }
  void set_create_cfg_svf_file(bool value) { m_create_cfg_svf_file = value; }
  bool create_cfg_isc_file() const { return m_create_cfg_isc_file; }
  void set_create_cfg_isc_file(bool value) { m_create_cfg_isc_file = value; }
  bool create_hex_file() const { return m_create_hex_file; }
  void set_create_hex_file(bool value) { m_create_hex_file = value; }
  uint32_t get_hex_start_address() const { return m_hex_start_address; }
  void set_hex_start_address(uint32_t address) { m_hex_start_address = address; }
  // The most data bytes an Intel HEX output record holds: 128 unless set
  // (1 to 255; other values keep 128).
  uint32_t get_hex_record_bytes() const { return m_hex_record_bytes; }
  void set_hex_record_bytes(uint32_t n) { m_hex_record_bytes = n >= 1 && n <= 255 ? n : 128; }
  bool hex_address_count_up() const { return m_hex_address_count_up; }
  void set_hex_address_count_up(bool value) { m_hex_address_count_up = value; }
  bool create_psof_file() const { return m_create_psof_file; }
  void set_create_psof_file(bool value) { m_create_psof_file = value; }
  bool create_sof_file() const { return m_create_sof_file; }
  void set_create_sof_file(bool value) { m_create_sof_file = value; }
  bool create_sbi_file() const { return m_create_sbi_file; }
  void set_create_sbi_file(bool value) { m_create_sbi_file = value; }
  bool is_passive_bitslice_mode() const { return m_passive_bitslice_mode; }
  void set_passive_bitslice_mode(bool value) { m_passive_bitslice_mode = value; }
  bool get_use_auto_usercode() const { return m_use_auto_usercode; }
  void set_use_auto_usercode(bool value) { m_use_auto_usercode = value; }
  bool get_use_eprom_auto_usercode() const { return m_use_eprom_auto_usercode; }
  void set_use_eprom_auto_usercode(bool value) { m_use_eprom_auto_usercode = value; }
  bool allow_partial_frame() const { return m_allow_partial_frame; }
  void allow_partial_frame(bool value) { m_allow_partial_frame = value; }

  // Clock. set_clock_frequency(MHz) stores the effective frequency: with an
  // external clock (option 6) the given one and option 29 = 0; otherwise the
  // nominal internal settings 10, 33, 50 and 66 MHz select option 29 = 0 to 3
  // and store 12.0, 50.0, 66.7 and 88.0; any other value stores itself with
  // option 29 = 0. The text form stores the text and converts it (an empty text
  // changes nothing). set_clock_divisor derives options 22, 24, 26 and 27 from
  // the divisor and the stored frequency, so set the frequency first.
  void set_clock_frequency(double frequency_mhz);
  void set_clock_frequency(const std::string& frequency_text);
  void set_clock_divisor(double divisor);
  double get_clock_frequency() const { return m_clock_frequency; }
  const std::string& get_clock_freq_string() const { return m_clock_freq_string; }
  double get_clock_divisor() const { return m_clock_divisor; }

  // Programming mode.
  void set_mode(PGMIO_PASSIVE_PROGRAMMING_MODE mode) { m_mode = mode; }
  PGMIO_PASSIVE_PROGRAMMING_MODE get_mode() const { return m_mode; }
  void set_use_parallel_config() { m_mode = PGMIO_FAST_PARALLEL; }
  void set_use_asc_config() { m_mode = PGMIO_ACTIVE_SERIAL; }

  // Remote/local update parameters, in the order of PGMIO_RU_OPTIONS.
  void set_rmt_upt_options(unsigned char ru_byte, bool old_auto_usercode, bool old_bottom_boot,
                           bool old_fast_parallel, unsigned int pof_data_size);
  const PGMIO_RU_OPTIONS* get_rmt_upt_options() const { return &m_ru_options; }

  uint8_t get_n_pof_files() const { return m_n_pof_files; }
  void set_n_pof_files(uint8_t n) { m_n_pof_files = n; }

 private:
  PGMIO_OPTION* find_option(PGMIO_PCF_OPTIONS_ENUM option) const;

  OPTION_LIST m_option_list;
  bool m_create_pof_file = false;
  bool m_create_pld_pof_file = false;
  std::string m_configuration_eprom;
  bool m_increment_jtag_eprom = false;
  bool m_disable_confdone_eprom = false;
  bool m_create_ttf_file = false;
  bool m_create_rbf_file = false;
  bool m_create_pfl_file = false;
  bool m_create_flhex_file = false;
  bool m_create_hexpof_file = false;
  bool m_create_jam_file = false;
  bool m_create_jbc_file = false;
  bool m_create_svf_file = false;
  bool m_create_isc_file = false;
  bool m_create_cds_bin_file = false;
  bool m_create_cfg_jam_file = false;
  bool m_create_cfg_jbc_file = false;
  bool m_create_cfg_svf_file = false;
  bool m_create_cfg_isc_file = false;
  bool m_create_hex_file = false;
  uint32_t m_hex_start_address = 0;
  uint32_t m_hex_record_bytes = 128;
  bool m_hex_address_count_up = false;
  bool m_create_psof_file = false;
  bool m_create_sof_file = false;
  bool m_create_sbi_file = false;
  bool m_passive_bitslice_mode = false;
  double m_clock_frequency = 12.0;
  std::string m_clock_freq_string = "10 MHz";
  double m_clock_divisor = 1.0;
  bool m_use_auto_usercode = false;
  bool m_use_eprom_auto_usercode = false;
  bool m_allow_partial_frame = false;
  PGMIO_PASSIVE_PROGRAMMING_MODE m_mode = PGMIO_PASSIVE_SERIAL;
  PGMIO_RU_OPTIONS m_ru_options;
  uint8_t m_n_pof_files = 1;
};

CONFKIT_API_END
