// The bitstream builder: turns the configuration data of one SRAM-based
// device (a programming bitfield loaded into a chain element) into its
// configuration bitstream, a list of bit vectors that, sent in order,
// configure the device. The builder knows the frame layouts by user family
// and takes every device constant from the device's programming control data
// (bitstream constants, option list, embedded-RAM list, redundancy map).
//
// Also here: the frame CRCs and the configuration-RAM CRC, and the flash
// image of the JTAG-programmed CPLDs.
//
// Failures are internal errors (MSG_INTERNAL_ERROR); the build carries on
// with what it has. Callers that must not hand out a damaged result compare
// MSG_INTERNAL_ERROR::count() before and after the build.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "confkit/core/pgmio_bit_vector.h"
#include "confkit/core/pgmio_options.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class PGM_DEVICE;
class PGM_CHAIN_ELEMENT;
class PGMIO_CCF;
class PGMIO_BITFIELD;
class PGMIO_PCF_FILE_INFO;
struct PGMIO_PCF_OPTIONS;
struct PGMIO_BOREAS_CONSTANTS;
struct PGMIO_S4_II_STAGE;
struct PGMIO_S4_I_STAGE_ADDR;
struct PGMIO_ERAM_LOCATIONS;

class PGMIO_F2P {
 public:
  // Texts a build appends to its message list.
  using MESSAGE_LIST = std::vector<std::string>;

  PGMIO_F2P(PGM_DEVICE* device, const std::string& design_name, bool create_pgm_bitstream);
  PGMIO_F2P(const PGMIO_F2P&) = default;
  PGMIO_F2P& operator=(const PGMIO_F2P&) = default;
  virtual ~PGMIO_F2P();

  // Whether devices of the user family have a configuration bitstream layout
  // (false for the flash-programmed CPLDs and the configuration devices).
  static bool has_bitstream_layout(uint32_t user_family);

  void set_create_pgm_bitstream(bool on) { m_create_pgm_bitstream = on; }
  void set_pgm_mode(PGMIO_PASSIVE_PROGRAMMING_MODE mode) { m_mode = mode; }
  void set_device_id(uint32_t id) { m_device_id = id; }

  // Builds the element's bit-vector list for the current mode.
  void create_bitstream(PGM_CHAIN_ELEMENT* element, MESSAGE_LIST* messages);
  // The passive serial build, appended to the element's list.
  void create_serial_bitstream(PGM_CHAIN_ELEMENT* element, MESSAGE_LIST* messages);
  // The fast passive parallel build, appended to the element's list
  // (pgmio_f2p_fpp.cpp).
  void create_fpp_bitstream(PGM_CHAIN_ELEMENT* element, MESSAGE_LIST* messages);

  // Fills the (zeroed) header frame from the option list.
  void make_option_frame(PGMIO_BIT_VECTOR* frame, PGM_CHAIN_ELEMENT* element, uint32_t count_value,
                         uint32_t cram_crc) const;
  // Fills the header block of user families 9 and 32.
  void make_cbi_header_frame(const PGMIO_BITFIELD* bitfield, uint8_t* header,
                             uint32_t count_value) const;
  // Appends the configuration-flash-field frames.
  void make_cff_frame(PGM_CHAIN_ELEMENT* element) const;

  // Writes count bits of value at an option address with the option mask:
  // mask 0xFF bit-serially from bit address addr; a single-bit mask sets or
  // clears that bit in bytes addr, addr + 1, ... Returns false (internal
  // error) for more than 32 bits or another mask.
  static bool copy_option_data(uint8_t* frame, uint32_t value, uint32_t addr, uint8_t mask,
                               uint32_t count);
  // The same with the bits taken from a byte array (bit k of the array for
  // value bit k).
  static bool copy_option_data(uint8_t* frame, const uint8_t* bits, uint32_t addr, uint8_t mask,
                               uint32_t count);
  // Lane form: the bits are read from the array from bit offset src_offset.
  static bool copy_option_data(uint8_t* frame, const uint8_t* bits, uint32_t src_offset,
                               uint32_t addr, uint8_t mask, uint32_t count);

  // ---- row redundancy (user family 6)
  const std::vector<PGMIO_S4_II_STAGE>* engage_s4_red(
      const std::map<uint16_t, std::vector<PGMIO_S4_II_STAGE>>* s4_map, uint16_t column) const;
  void create_s4_red_frame(const PGMIO_BITFIELD* bitfield, const std::vector<PGMIO_S4_II_STAGE>& list,
                           const PGMIO_BIT_VECTOR& frame, PGMIO_BIT_VECTOR& output) const;
  uint32_t s4_encoding(const PGMIO_BITFIELD* bitfield,
                       const std::vector<PGMIO_S4_I_STAGE_ADDR>& first_stage, uint32_t code) const;
  // Makes configuration data acceptable to the re-encoding: in every column
  // of the device's redundancy map, of each lane's bit pair that holds two
  // ones (a design selects one multiplexer input of the two, never both) the
  // second bit is cleared. Nothing changes for a device without a map.
  // Returns the number of bits cleared.
  static uint64_t fit_redundancy_pairs(PGM_DEVICE* device, PGMIO_BITFIELD& bitfield);

  // ---- engineering-sample adjusted bitstream (HY110 data in the HY125 geometry)
  void create_crg1es_adjusted_bitstream(PGM_CHAIN_ELEMENT* element, MESSAGE_LIST* messages);
  void create_crg1es_bitstream(PGM_CHAIN_ELEMENT* element, MESSAGE_LIST* messages);
  void make_crg1es_cff_frame(PGM_CHAIN_ELEMENT* element) const;

  // ---- CRCs
  // The frame CRC of a user family over bits first .. first + n - 1: the
  // 16-bit form for user families 6, 8, 9, 32 and 36, else the 8-bit form.
  static uint16_t calculate_crc(const uint8_t* data, uint32_t first_bit, uint32_t n_bits,
                                uint32_t user_family);
  // The checks fold whole bytes of the range at a time and only the bits of
  // its last partial byte one by one; the *_bitwise forms fold every bit as
  // the checks are defined, and are the reference the fast forms are tested
  // against.
  static uint8_t calculate_short_crc(const uint8_t* data, uint32_t first_bit, uint32_t n_bits);
  static uint16_t calculate_crg_crc(const uint8_t* data, uint32_t first_bit, uint32_t n_bits);
  static uint8_t calculate_short_crc_bitwise(const uint8_t* data, uint32_t first_bit, uint32_t n_bits);
  static uint16_t calculate_crg_crc_bitwise(const uint8_t* data, uint32_t first_bit, uint32_t n_bits);
  // Folds one data frame (of frame column `column`) into the running CRAM CRC.
  // Bits of the frame at or beyond frame_bit_size read as 0 (a lane's
  // position may reach past the frame's end).
  void calculate_crg_cram_crc(const uint8_t* frame, uint32_t first_bit, uint16_t column,
                              uint32_t n_bits, uint32_t& crc,
                              uint32_t frame_bit_size = 0xFFFFFFFFu) const;
  void calculate_crg_cram_crc_bitwise(const uint8_t* frame, uint32_t first_bit, uint16_t column,
                                      uint32_t n_bits, uint32_t& crc,
                                      uint32_t frame_bit_size = 0xFFFFFFFFu) const;

  // ---- flash images of JTAG-programmed CPLDs
  static void create_quoll_flash_data(const PGMIO_BITFIELD* bitfield,
                                      std::unique_ptr<PGMIO_BITFIELD>& result, PGM_DEVICE* device,
                                      bool auto_usercode);
  static uint32_t get_cram_mapped_flash_addr(uint32_t row, uint32_t column,
                                             const PGMIO_BOREAS_CONSTANTS& consts);
  static void init_bor_error_verify_bits(uint32_t flash_size, const PGMIO_BOREAS_CONSTANTS& consts,
                                         uint8_t* image);

  // ---- compression and encryption (pgmio_encrypt.cpp)
  // Replaces the data part of a bitstream (all after the header vectors of
  // user families 6, 9 and 32) by one compressed block. no_gain is set when
  // the compressed data are no shorter than the data.
  static void compress_bitstream(bool& no_gain, PGMIO_BIT_VECTOR_LIST& list, PGM_DEVICE* device,
                                 PGMIO_PASSIVE_PROGRAMMING_MODE mode);
  // Replaces the data and postamble vectors of a user family 6 bitstream by
  // one encrypted block and 136 ones; the list is emptied when the cipher
  // fails.
  static void encrypt(PGMIO_BIT_VECTOR_LIST& list, const uint8_t* key, const uint8_t* counter);
  // Encrypts n_bits of src into dst (sized here: n_bits rounded up to 128
  // bits, plus 256 bytes); produced receives the bytes the cipher wrote.
  // False (dst emptied) when the cipher fails.
  static bool encrypt(const uint8_t* src, uint32_t n_bits, std::vector<uint8_t>& dst,
                      uint32_t& produced, const uint8_t* key, const uint8_t* counter);

  // ---- chain assembly (pgmio_chain_bitstream.cpp)
  using CHAIN = std::vector<PGM_CHAIN_ELEMENT*>;
  // The chain's bitstream as a list in reverse sending order (out must be
  // empty). False, with out emptied, when an element has no data. With take,
  // an element's vectors that go out unchanged are moved, not copied, and
  // its list is left empty.
  static bool create_concatenated_bitstream(const CHAIN* chain, PGMIO_BIT_VECTOR_LIST& out,
                                            bool jtag_mode, bool programming,
                                            PGMIO_PASSIVE_PROGRAMMING_MODE mode, bool take = false);
  // The same stitched into one vector in sending order; null when it fails.
  static std::unique_ptr<PGMIO_BIT_VECTOR> create_concatenated_bitstream(
      const CHAIN* chain, bool* status, bool jtag_mode, bool programming,
      PGMIO_PASSIVE_PROGRAMMING_MODE mode);
  // One element's bitstream; with prefix, 176 ones go before it.
  static std::unique_ptr<PGMIO_BIT_VECTOR> create_concatenated_bitstream(
      PGM_CHAIN_ELEMENT* element, bool* status, bool jtag_mode, bool programming, bool prefix,
      PGMIO_PASSIVE_PROGRAMMING_MODE mode);
  // Writes the length of the bitstream in `reversed` into the header of its
  // first-sent vector.
  void update_bitstream_count(PGM_CHAIN_ELEMENT* element, PGMIO_BIT_VECTOR_LIST& reversed,
                              bool compressed_tail) const;
  // Interleaves eight lane vectors of equal length into one frame: bit l of
  // frame byte k is bit k of lane l. padding receives the lanes' padding sum.
  std::unique_ptr<PGMIO_BIT_VECTOR> convert_into_fpp_frame(
      const std::array<std::unique_ptr<PGMIO_BIT_VECTOR>, 8>& lanes, uint32_t& padding) const;
  // The old whole-chain conversion entry: an internal error, nothing done.
  static bool convert_sram_files(const CHAIN* chain, const PGMIO_FILE_OPTIONS* options,
                                 const char* path);
  // Runs a whole conversion: builds the bitstreams of every page and data
  // line and hands them to the configuration-device writers (or writes the
  // HEX or raw programming data of a Programmer Object File). report (when
  // given) receives one line per file written. (pgmio_f2p_convert.cpp)
  static bool convert_sram_files(PGMIO_CCF& conversion, std::vector<std::string>* report = nullptr);

  // ---- read-only access (tools and tests)
  PGM_DEVICE* get_device() const { return m_device; }
  uint32_t get_frame_bits() const { return m_frame_bits; }
  uint32_t get_frame_padding_bits() const { return m_frame_padding_bits; }
  uint32_t get_preamble_bits() const { return m_preamble_bits; }
  uint32_t get_num_device_postamble_bits() const { return m_num_device_postamble_bits; }
  uint32_t get_first_frame_remainder() const { return m_first_frame_remainder; }
  uint32_t get_parallel_header_remainder() const { return m_parallel_header_remainder; }
  uint32_t get_parallel_frame_size() const { return m_parallel_frame_size; }
  uint32_t get_frame_parallel_end_padding_bits() const { return m_frame_parallel_end_padding_bits; }
  uint32_t get_n_phantom_bits() const { return m_n_phantom_bits; }
  uint8_t get_start_bits() const { return m_start_bits; }
  uint8_t get_crc_bits() const { return m_crc_bits; }
  uint32_t get_device_id() const { return m_device_id; }
  bool is_es_device() const { return m_es_device; }
  PGMIO_PASSIVE_PROGRAMMING_MODE get_pgm_mode() const { return m_mode; }

 private:
  const PGMIO_PCF_FILE_INFO* first_record() const;
  // The embedded-RAM entries whose column range holds the column (the CRAM
  // CRC reads their rows as 0), and the rows the lanes above each lane carry.
  std::vector<const PGMIO_ERAM_LOCATIONS*> eram_entries_of_column(uint16_t column) const;
  std::array<int64_t, 8> rows_above_lanes() const;
  uint32_t user_family() const;
  // Appends the frames of the configuration flash field, built from lanes
  // given by their lengths and the bit at which each lane is placed.
  void append_cff_frames(PGM_CHAIN_ELEMENT* element, const std::array<uint32_t, 8>& lane_bits,
                         uint32_t n_frames, const std::array<uint32_t, 8>& lane_start,
                         uint32_t crc_bits) const;
  void append_postamble(PGM_CHAIN_ELEMENT* element, uint32_t option_reg, bool use_dclk) const;
  // Reads "pgm_force_cram_crc"; false (with nothing changed) when it is set
  // but is not a hexadecimal number.
  static bool forced_cram_crc(uint32_t& crc);

  PGM_DEVICE* m_device = nullptr;
  std::string m_design_name;
  uint32_t m_frame_bits = 0;
  uint32_t m_frame_padding_bits = 0;
  uint32_t m_preamble_bits = 0;
  uint32_t m_header_id_bits = 0;
  uint32_t m_option_reg_bits = 0;
  uint32_t m_first_frame_remainder = 0;
  uint32_t m_device_id_bits = 0;
  uint32_t m_pof_id_bits = 0;
  uint32_t m_user_code_bits = 0;
  uint32_t m_num_device_postamble_bits = 0;
  uint32_t m_header_id = 0x62;
  uint32_t m_device_id = 0;
  uint32_t m_embedded_device_id = 0;
  std::array<uint32_t, 8> m_parallel_padding_bits{};
  std::array<uint32_t, 8> m_crag_cff_bits{};
  uint32_t m_parallel_frame_size = 0;
  uint32_t m_parallel_header_remainder = 0;
  uint32_t m_frame_parallel_end_padding_bits = 0;
  uint8_t m_start_bits = 0;
  uint8_t m_parallel_start_bits = 0;
  uint8_t m_crc_bits = 0;
  uint8_t m_parallel_crc_bits = 0;
  uint32_t m_n_phantom_bits = 0;
  bool m_es_device = false;
  std::array<uint8_t, 6> m_cbi_header_widths{8, 106, 64, 8, 0, 128};
  bool m_create_pgm_bitstream = false;
  PGMIO_PASSIVE_PROGRAMMING_MODE m_mode = PGMIO_PASSIVE_SERIAL;
};

CONFKIT_API_END
