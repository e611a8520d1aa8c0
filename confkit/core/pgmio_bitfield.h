// The programming bitfield: one device's programming data with everything a
// programming file carries beside it (creator, comment, option register, JTAG
// user code, security word, update flags, clamp settings, signal-probe data,
// extra flash sections), and the secondary bitfield of a second memory with
// its flash mapping.
//
// Bit order: bit i is bit (i mod 8) of byte i / 8.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "confkit/core/pgmio_data_buffer.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class PGM_DEVICE;
class PGMIO_FLASH_MAPPING;

// The data of a second memory (the configuration flash a JTAG Indirect
// Configuration file programs, or the flash of a flash-based device).
// Marks a bitfield (or secondary bitfield) made by an inspection read: it
// carries the size of its data but not the data, which the reader checked and
// skipped. Such a bitfield has no data bytes (get_byte_size() 0,
// get_base_address() null) and has_data() false; it serves to show what a
// file holds, not to program or convert.
struct PGMIO_DATA_NOT_READ {};

class PGMIO_SEC_BITFIELD {
 public:
  PGMIO_SEC_BITFIELD(uint32_t bit_size, bool fill);
  PGMIO_SEC_BITFIELD(uint32_t bit_size, PGMIO_DATA_NOT_READ);
  PGMIO_SEC_BITFIELD(const PGMIO_SEC_BITFIELD& other);
  PGMIO_SEC_BITFIELD& operator=(const PGMIO_SEC_BITFIELD& other);
  ~PGMIO_SEC_BITFIELD();

  uint8_t* get_base_address() { return m_data.data(); }
  const uint8_t* get_base_address() const { return m_data.data(); }
  uint32_t get_bit_size() const { return m_bit_size; }
  uint32_t get_byte_size() const { return static_cast<uint32_t>(m_data.size()); }
  bool has_data() const { return m_has_data; }
  const std::string& get_device_name() const { return m_device_name; }
  void set_device_name(const std::string& name) { m_device_name = name; }

  PGMIO_FLASH_MAPPING* get_flash_mapping() { return m_flash_mapping.get(); }
  const PGMIO_FLASH_MAPPING* get_flash_mapping() const { return m_flash_mapping.get(); }
  // Takes ownership; a null mapping is an internal error and changes nothing.
  void set_flash_mapping(std::unique_ptr<PGMIO_FLASH_MAPPING> mapping);
  // Keeps a copy of the given mapping.
  void copy_flash_mapping(const PGMIO_FLASH_MAPPING& mapping);

  uint8_t get_fl_ver() const { return m_fl_ver; }
  void set_fl_ver(uint8_t version) { m_fl_ver = version; }
  bool is_sfl() const { return m_sfl; }
  void set_sfl(bool sfl) { m_sfl = sfl; }
  bool is_pfl() const { return m_pfl; }
  void set_pfl(bool pfl) { m_pfl = pfl; }

  // The JIC scheme word: flash loader version x 256, plus 1 for a parallel
  // flash loader. Neither flag set is an internal error.
  uint32_t get_jic_scheme_tag_data() const;
  // Low byte 0: serial flash loader; 1: parallel; other: neither. Second byte:
  // the flash loader version.
  void set_jic_scheme_tag_data(uint32_t value);

 private:
  std::vector<uint8_t> m_data;
  uint32_t m_bit_size;
  std::string m_device_name;
  std::unique_ptr<PGMIO_FLASH_MAPPING> m_flash_mapping;
  uint8_t m_fl_ver = 0;
  bool m_sfl = false;
  bool m_pfl = false;
  bool m_has_data = true;
};

class PGMIO_BITFIELD {
 public:
  PGMIO_BITFIELD(const std::string& creator, uint32_t bit_size, bool fill_data,
                 uint32_t cff_bit_size = 0, bool fill_cff = false, uint32_t unvm_bit_size = 0,
                 bool fill_unvm = false);
  // A bitfield whose data bytes are left unwritten, for a reader that fills
  // every one of them next (no sections, no JAM buffer).
  PGMIO_BITFIELD(const std::string& creator, uint32_t bit_size, PGMIO_DATA_BUFFER::UNFILLED);
  // A bitfield of bit_size bits without its data (see PGMIO_DATA_NOT_READ).
  PGMIO_BITFIELD(const std::string& creator, uint32_t bit_size, PGMIO_DATA_NOT_READ);
  // Copies the data and numbers, not the texts: the copy's creator is
  // "Programmer", its comment "Untitled", no clamp entries, CRC value 0.
  PGMIO_BITFIELD(const PGMIO_BITFIELD& other);
  PGMIO_BITFIELD& operator=(const PGMIO_BITFIELD&) = delete;
  virtual ~PGMIO_BITFIELD();

  // ---- data and sections
  uint32_t get_bit_size() const { return m_bit_size; }
  uint32_t get_byte_size() const { return static_cast<uint32_t>(m_data.size()); }
  // False for a bitfield an inspection read made (see PGMIO_DATA_NOT_READ).
  bool has_data() const { return m_has_data; }
  uint8_t* get_base_address() { return m_data.data(); }
  const uint8_t* get_base_address() const { return m_data.data(); }
  // The runs of data bytes that are erased still, never written since the
  // bitfield was made with its data filled (see
  // PGMIO_DATA_BUFFER::untouched_erased_runs).
  std::vector<PGMIO_DATA_BUFFER::RUN> untouched_erased_runs() const { return m_data.untouched_erased_runs(); }
  PGMIO_BYTES_VIEW<uint8_t> data() { return m_data.span(); }
  PGMIO_BYTES_VIEW<const uint8_t> data() const { return m_data.span(); }

  uint8_t* get_cff_base_address() { return m_cff ? m_cff->data() : nullptr; }
  const uint8_t* get_cff_base_address() const { return m_cff ? m_cff->data() : nullptr; }
  // Takes ownership of the section (null removes it).
  void set_cff_base_address(std::unique_ptr<std::vector<uint8_t>> section);
  uint32_t get_cff_bit_size() const { return m_cff_bit_size; }
  size_t get_cff_byte_size() const { return m_cff ? m_cff->size() : 0; }
  void set_cff_bit_size(uint32_t bits) { m_cff_bit_size = bits; }
  uint8_t* get_unvm_base_address() { return m_unvm ? m_unvm->data() : nullptr; }
  const uint8_t* get_unvm_base_address() const { return m_unvm ? m_unvm->data() : nullptr; }
  // Takes ownership of the section; creates the secondary bitfield with its
  // "CFM" and "UFM" blocks when there is none (internal error when there is).
  void set_unvm_base_address(std::unique_ptr<std::vector<uint8_t>> section);
  uint32_t get_unvm_bit_size() const { return m_unvm_bit_size; }
  size_t get_unvm_byte_size() const { return m_unvm ? m_unvm->size() : 0; }
  void set_unvm_bit_size(uint32_t bits) { m_unvm_bit_size = bits; }

  // ---- texts and numbers
  const std::string& get_creator() const { return m_creator; }
  const std::string& get_read_file_creator() const { return m_read_file_creator; }
  void set_read_file_creator(const std::string& text) { m_read_file_creator = text; }
  const std::string& get_comment() const { return m_comment; }
  void set_comment(const std::string& text) { m_comment = text; }
  uint32_t get_option_reg() const { return m_option_reg; }
  void set_option_reg(uint32_t value) { m_option_reg = value; }
  uint32_t get_jtag_user_code() const { return m_jtag_user_code; }
  void set_jtag_user_code(uint32_t code) { m_jtag_user_code = code; }
  uint16_t get_security() const { return m_security; }
  void set_security(uint16_t value) { m_security = value; }
  uint8_t* get_jam_buffer() { return m_jam_buffer.empty() ? nullptr : m_jam_buffer.data(); }
  uint32_t get_jam_device_type() const { return m_jam_device_type; }
  void set_jam_device_type(uint32_t value) { m_jam_device_type = value; }
  uint32_t get_jam_checksum() const { return m_jam_checksum; }
  void set_jam_checksum(uint32_t value) { m_jam_checksum = value; }
  uint16_t get_crc_value() const { return m_crc_value; }
  void set_crc_value(uint16_t value) { m_crc_value = value; }
  uint32_t get_pof_id() const { return m_pof_id; }
  void set_pof_id(uint32_t value) { m_pof_id = value; }

  // ---- clamp entries
  std::vector<std::string>& get_clamp_vector() { return m_clamp_vector; }
  const std::vector<std::string>& get_clamp_vector() const { return m_clamp_vector; }
  // Cuts the text at each ';' into entries (a last piece without ';' too).
  void set_clamp_vector(const char* clamp_string);
  static std::string format_clamp_tag_string(const std::string& pin_name,
                                             const std::string& user_name, char setting,
                                             bool flag);

  // ---- secondary bitfield
  PGMIO_SEC_BITFIELD* get_sec_bitfield() { return m_sec.get(); }
  const PGMIO_SEC_BITFIELD* get_sec_bitfield() const { return m_sec.get(); }
  void set_sec_bitfield(std::unique_ptr<PGMIO_SEC_BITFIELD> sec) { m_sec = std::move(sec); }
  uint32_t get_sec_bit_size() const { return m_sec ? m_sec->get_bit_size() : 0; }
  const uint8_t* get_sec_base_address() const { return m_sec ? m_sec->get_base_address() : nullptr; }
  std::string get_sec_device_name() const { return m_sec ? m_sec->get_device_name() : ""; }
  void set_sec_device_name(const std::string& name) {
    if (m_sec) m_sec->set_device_name(name);
  }
  PGMIO_FLASH_MAPPING* get_flash_mapping() { return m_sec ? m_sec->get_flash_mapping() : nullptr; }
  const PGMIO_FLASH_MAPPING* get_flash_mapping() const {
    return m_sec ? m_sec->get_flash_mapping() : nullptr;
  }
  // Passes the mapping to the secondary bitfield; does nothing without one.
  void set_flash_mapping(std::unique_ptr<PGMIO_FLASH_MAPPING> mapping);
  // Replaces the secondary bitfield by one holding a copy of the data, with a
  // flash mapping for the device's control data; false (nothing changed) for
  // null data or 0 bits.
  bool init_sec_bitfield(uint32_t bit_size, const std::string& device_name, const uint8_t* data);

  // ---- flags
  bool get_checksum_action() const { return flag(0); }
  void set_checksum_action(bool on) { set_flag(0, on); }
  bool is_remote_update() const { return flag(1); }
  void set_remote_update(bool on) { set_flag(1, on); }
  bool is_local_update() const { return flag(2); }
  void set_local_update(bool on) { set_flag(2, on); }
  bool is_upd_page_data_only() const { return flag(3); }
  void set_upd_page_data_only(bool on) { set_flag(3, on); }
  bool is_on_chip_cmp() const { return flag(5); }
  void set_on_chip_cmp(bool on) { set_flag(5, on); }
  bool get_pfl_flag() const { return flag(6); }
  void set_pfl_flag(bool on) { set_flag(6, on); }

  // ---- signal-probe data
  void set_sld_tag_data(uint32_t size, const uint8_t* bytes);
  bool get_sld_tag_data(uint32_t size, uint8_t* destination) const;
  const uint8_t* get_sld_tag_ptr() const { return m_sld.empty() ? nullptr : m_sld.data(); }
  uint32_t get_sld_tag_size() const { return m_sld_size; }

  // ---- checksums and user codes
  uint32_t compute_checksum(bool include_all, uint32_t start_bit, uint32_t bit_count) const;
  uint32_t get_checksum(PGM_DEVICE* device, bool include_all, bool user_flash) const;
  // The value get_checksum(device, true, false) gives, from body_sum, the
  // 32-bit sum of the data bytes but the last, which a writer adds up as the
  // bytes pass (so the data are not read a second time for it). Data whose
  // byte count is not that of the bit size are summed here instead.
  uint32_t get_checksum_from_body_sum(PGM_DEVICE* device, uint32_t body_sum) const;
  // The 32-bit sum of the bytes, added to sum (the checksums' byte sum).
  static uint32_t add_bytes(uint32_t sum, const uint8_t* data, size_t size);
  uint32_t compute_boreas_checksum(PGM_DEVICE* device, bool include_all, bool user_flash) const;
  uint32_t get_jtag_user_code(PGM_DEVICE* device);
  void set_auto_usercode(PGM_DEVICE* device);

  // ---- text dump
  virtual void dump(std::ostream& out, PGM_DEVICE* device, bool with_data) const;
  // Writes the dump to the path with its extension replaced by "poftxt".
  virtual void dump(const std::string& path, PGM_DEVICE* device, bool with_data) const;

 private:
  bool flag(int bit) const { return (m_flags >> bit) & 1u; }
  void set_flag(int bit, bool on) {
    m_flags = static_cast<uint8_t>(on ? (m_flags | (1u << bit)) : (m_flags & ~(1u << bit)));
  }

  // get_checksum and get_checksum_from_body_sum: with body_sum given (and
  // include_all), it stands for the sum of the data bytes but the last.
  uint32_t checksum(PGM_DEVICE* device, bool include_all, bool user_flash, const uint32_t* body_sum) const;
  uint32_t summed_checksum(bool include_all, uint32_t start_bit, uint32_t bit_count,
                           const uint32_t* body_sum) const;
  uint32_t boreas_checksum(PGM_DEVICE* device, bool include_all, bool user_flash,
                           const uint32_t* body_sum) const;

  uint32_t m_bit_size;
  uint32_t m_cff_bit_size;
  uint32_t m_unvm_bit_size;
  uint32_t m_sld_size = 0;
  PGMIO_DATA_BUFFER m_data;
  std::unique_ptr<std::vector<uint8_t>> m_cff;
  std::unique_ptr<std::vector<uint8_t>> m_unvm;
  std::vector<uint8_t> m_sld;
  std::string m_creator;
  std::string m_read_file_creator;
  std::string m_comment = "Untitled";
  uint32_t m_option_reg = 0;
  uint32_t m_jtag_user_code = 0;
  uint16_t m_security = 0;
  std::vector<uint8_t> m_jam_buffer;
  uint32_t m_jam_device_type = 0;
  uint32_t m_jam_checksum = 0;
  uint16_t m_crc_value = 0;
  uint32_t m_pof_id = 1;
  std::vector<std::string> m_clamp_vector;
  std::unique_ptr<PGMIO_SEC_BITFIELD> m_sec;
  uint8_t m_flags = 0;
  bool m_has_data = true;
};

CONFKIT_API_END
