// Programming control records: the constants the writers need to lay out one
// device's programming data (bitstream frame sizes, option bits, flash blocks,
// JTAG constants, EPROM algorithm parameters, configuration-memory maps).
//
// Every persistent record begins with a 32-bit object identity managed by the
// persistent store; a freshly constructed record holds 0x80000000. Records own
// their sub-records and arrays by value, so copying a record copies everything
// it owns. Setters that install a sub-record take a pointer: a null pointer is
// an internal error and leaves the record unchanged; otherwise the previous
// sub-record is replaced by a copy of the argument.
//
// Each record's serialize(ARCHIVE&) lists its fields in persisted order; the
// same code reads and writes.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "confkit/core/pgmio_options.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

constexpr uint32_t PGMIO_PDB_NEW_OBJECT_ID = 0x80000000u;

// Base of every persistent record: the object identity word.
struct PGMIO_PDB_OBJECT {
  uint32_t m_pdb_object_id = PGMIO_PDB_NEW_OBJECT_ID;
  // Records compare by content: the identity only says where a record was stored.
  bool operator==(const PGMIO_PDB_OBJECT&) const { return true; }
};

struct PGMIO_F2P_CONSTANTS : PGMIO_PDB_OBJECT {
  uint32_t m_frame_bits = 0;
  uint32_t m_device_id = 0;
  uint32_t m_embedded_device_id = 0;
  std::array<uint32_t, 8> m_parallel_padding_bits{};
  std::array<uint32_t, 8> m_crag_cff_bits{};
  uint32_t m_parallel_frame_size = 0;
  // Text of at most 15 characters (a 16-byte field in the original layout).
  std::string m_default_cfg_dev;

  // Sets the default configuration device; a text of 15 or more characters is
  // refused ("gen_strlen(cfg) < 15") and leaves the field unchanged.
  void set_default_cfg_dev(const std::string& cfg);
  const std::string& get_default_cfg_dev() const { return m_default_cfg_dev; }
  bool operator==(const PGMIO_F2P_CONSTANTS&) const = default;

  template <class A> void serialize(A& a) {
    a.field("m_frame_bits", m_frame_bits);
    a.field("m_device_id", m_device_id);
    a.field("m_embedded_device_id", m_embedded_device_id);
    a.field("m_parallel_padding_bits", m_parallel_padding_bits);
    a.field("m_crag_cff_bits", m_crag_cff_bits);
    a.field("m_parallel_frame_size", m_parallel_frame_size);
    a.field("m_default_cfg_dev", m_default_cfg_dev);
  }
};

struct PGMIO_BOREAS_CONSTANTS : PGMIO_PDB_OBJECT {
  uint16_t m_n_cols = 0, m_n_rows = 0, m_n_long_cols = 0;
  uint8_t m_n_words_per_short_col = 0, m_n_words_per_long_col = 0, m_n_bits_per_shift = 0,
          m_n_error_verify_bits = 0;
  uint16_t m_n_cff_bits = 0;
  uint32_t m_total_unvm_size = 0, m_unvm_start_addr = 0;
  uint8_t m_cff_bit_index = 0, m_addr_reg_length = 0, m_program_done_index = 0,
          m_security_index = 0, m_test_security_index = 0, m_n_siid = 0;
  uint16_t m_n_siid_bits = 0;
  // m_n_siid_bits bits in (bits + 7) / 8 bytes, bit i in bit i % 8 of byte i / 8.
  std::vector<uint8_t> m_siid;
  bool operator==(const PGMIO_BOREAS_CONSTANTS&) const = default;

  template <class A> void serialize(A& a) {
    a.field("m_n_cols", m_n_cols);
    a.field("m_n_rows", m_n_rows);
    a.field("m_n_long_cols", m_n_long_cols);
    a.field("m_n_words_per_short_col", m_n_words_per_short_col);
    a.field("m_n_words_per_long_col", m_n_words_per_long_col);
    a.field("m_n_bits_per_shift", m_n_bits_per_shift);
    a.field("m_n_error_verify_bits", m_n_error_verify_bits);
    a.field("m_n_cff_bits", m_n_cff_bits);
    a.field("m_total_unvm_size", m_total_unvm_size);
    a.field("m_unvm_start_addr", m_unvm_start_addr);
    a.field("m_cff_bit_index", m_cff_bit_index);
    a.field("m_addr_reg_length", m_addr_reg_length);
    a.field("m_program_done_index", m_program_done_index);
    a.field("m_security_index", m_security_index);
    a.field("m_test_security_index", m_test_security_index);
    a.field("m_n_siid", m_n_siid);
    a.field("m_n_siid_bits", m_n_siid_bits);
    a.field("m_siid", m_siid);
  }
};

struct PGMIO_JTAG_CONSTANTS : PGMIO_PDB_OBJECT {
  uint32_t m_jtag_user_code_bytes = 0;
  uint32_t m_dr_length = 0;
  uint32_t m_condone_index = 0;
  bool operator==(const PGMIO_JTAG_CONSTANTS&) const = default;
  template <class A> void serialize(A& a) {
    a.field("m_jtag_user_code_bytes", m_jtag_user_code_bytes);
    a.field("m_dr_length", m_dr_length);
    a.field("m_condone_index", m_condone_index);
  }
};

struct PGMIO_GIA_MASK : PGMIO_PDB_OBJECT {
  uint32_t m_index = 0;
  uint32_t m_gia_mask = 0;
  bool operator==(const PGMIO_GIA_MASK&) const = default;
  template <class A> void serialize(A& a) {
    a.field("m_index", m_index);
    a.field("m_gia_mask", m_gia_mask);
  }
};

struct PGMIO_DEVICE_CONSTANTS : PGMIO_PDB_OBJECT {
  uint32_t m_mode = 0;
  int32_t m_jam_device_type = 0;
  bool m_sram_configurable = false;
  bool m_programmable = true;
  uint32_t m_n_labs_in_device = 0, m_n_rows_in_device = 0;
  int32_t m_n_gia_bits = 0, m_n_adsr_bits = 0, m_n_pdsr_bits = 0, m_n_mcsc_bits = 0,
          m_n_wlsr_bits = 0, m_n_msrwl_bits = 0, m_n_status_bits = 0, m_n_ghdsr_bits = 0,
          m_n_ghiodsr_bits = 0;
  std::vector<PGMIO_GIA_MASK> m_gia_mask_list;

  PGMIO_DEVICE_CONSTANTS() = default;
  // Built from mode, STAPL device type and SRAM flag: not programmable.
  PGMIO_DEVICE_CONSTANTS(uint32_t mode, int32_t jam_device_type, bool sram_configurable)
      : m_mode(mode), m_jam_device_type(jam_device_type),
        m_sram_configurable(sram_configurable), m_programmable(false) {}
  bool operator==(const PGMIO_DEVICE_CONSTANTS&) const = default;

  template <class A> void serialize(A& a) {
    a.field("m_mode", m_mode);
    a.field("m_jam_device_type", m_jam_device_type);
    a.field("m_sram_configurable", m_sram_configurable);
    a.field("m_programmable", m_programmable);
    a.field("m_n_labs_in_device", m_n_labs_in_device);
    a.field("m_n_rows_in_device", m_n_rows_in_device);
    a.field("m_n_gia_bits", m_n_gia_bits);
    a.field("m_n_adsr_bits", m_n_adsr_bits);
    a.field("m_n_pdsr_bits", m_n_pdsr_bits);
    a.field("m_n_mcsc_bits", m_n_mcsc_bits);
    a.field("m_n_wlsr_bits", m_n_wlsr_bits);
    a.field("m_n_msrwl_bits", m_n_msrwl_bits);
    a.field("m_n_status_bits", m_n_status_bits);
    a.field("m_n_ghdsr_bits", m_n_ghdsr_bits);
    a.field("m_n_ghiodsr_bits", m_n_ghiodsr_bits);
    a.field("m_gia_mask_list", m_gia_mask_list);
  }
};

struct PGMIO_LINDEN_CONSTANTS : PGMIO_PDB_OBJECT {
  uint32_t m_option_bits_addr = 0;
  uint32_t m_top_address = 0;
  int16_t m_n_blocks = 0;
  uint16_t m_siid = 0;
  // m_n_blocks 16-bit word addresses of the flash blocks.
  std::vector<uint32_t> m_block_address;
  bool operator==(const PGMIO_LINDEN_CONSTANTS&) const = default;
  template <class A> void serialize(A& a) {
    a.field("m_option_bits_addr", m_option_bits_addr);
    a.field("m_top_address", m_top_address);
    a.field("m_n_blocks", m_n_blocks);
    a.field("m_siid", m_siid);
    a.field("m_block_address", m_block_address);
  }
};

struct PGMIO_CFI_CONSTANTS : PGMIO_PDB_OBJECT {
  std::array<uint32_t, 2> m_siid{};
  std::string m_device_name;  // at most 63 characters (a 64-byte field)
  bool operator==(const PGMIO_CFI_CONSTANTS&) const = default;
  template <class A> void serialize(A& a) {
    a.field("m_siid", m_siid);
    a.field("m_device_name", m_device_name);
  }
};

struct PGMIO_ASC_INFO : PGMIO_PDB_OBJECT {
  uint16_t m_page_size = 0;
  uint16_t m_sector_size = 0;
  uint8_t m_n_siid = 0;
  std::vector<uint8_t> m_siid_values;  // m_n_siid values
  bool operator==(const PGMIO_ASC_INFO&) const = default;
  template <class A> void serialize(A& a) {
    a.field("m_page_size", m_page_size);
    a.field("m_sector_size", m_sector_size);
    a.field("m_n_siid", m_n_siid);
    a.field("m_siid_values", m_siid_values);
  }
};

struct PGMIO_ERAM_LOCATIONS : PGMIO_PDB_OBJECT {
  uint16_t m_start_column = 0, m_start_row = 0;
  uint8_t m_row_step = 0, m_n_row = 0, m_col_size = 0, m_row_size = 0;
  bool operator==(const PGMIO_ERAM_LOCATIONS&) const = default;
  template <class A> void serialize(A& a) {
    a.field("m_start_column", m_start_column);
    a.field("m_start_row", m_start_row);
    a.field("m_row_step", m_row_step);
    a.field("m_n_row", m_n_row);
    a.field("m_col_size", m_col_size);
    a.field("m_row_size", m_row_size);
  }
};

struct PGMIO_USERCODE_INFO : PGMIO_PDB_OBJECT {
  uint8_t m_bit_index = 0, m_word_line = 0, m_gia = 0, m_gia_offset = 0;
  bool operator==(const PGMIO_USERCODE_INFO&) const = default;
  template <class A> void serialize(A& a) {
    a.field("m_bit_index", m_bit_index);
    a.field("m_word_line", m_word_line);
    a.field("m_gia", m_gia);
    a.field("m_gia_offset", m_gia_offset);
  }
};

struct PGMIO_S4_I_STAGE_ADDR : PGMIO_PDB_OBJECT {
  uint16_t m_x_cord = 0, m_y_cord = 0;
  uint8_t m_dist = 0;
  bool m_dir_up = false;
  bool operator==(const PGMIO_S4_I_STAGE_ADDR&) const = default;
  template <class A> void serialize(A& a) {
    a.field("m_x_cord", m_x_cord);
    a.field("m_y_cord", m_y_cord);
    a.field("m_dist", m_dist);
    a.field("m_dir_up", m_dir_up);
  }
};

struct PGMIO_S4_II_STAGE : PGMIO_PDB_OBJECT {
  uint16_t m_y_cord = 0;
  std::vector<PGMIO_S4_I_STAGE_ADDR> m_first_stage_mux_list;
  bool operator==(const PGMIO_S4_II_STAGE&) const = default;
  template <class A> void serialize(A& a) {
    a.field("m_y_cord", m_y_cord);
    a.field("m_first_stage_mux_list", m_first_stage_mux_list);
  }
};

struct PGMIO_ARM_REDUNDANCY : PGMIO_PDB_OBJECT {
  std::map<uint16_t, std::vector<PGMIO_S4_II_STAGE>> m_s4_cram_map;
  std::array<uint16_t, 4> m_spare_rows{};
  uint8_t m_n_spare_rows = 0;  // at most 4
  bool operator==(const PGMIO_ARM_REDUNDANCY&) const = default;
  template <class A> void serialize(A& a) {
    a.field("m_s4_cram_map", m_s4_cram_map);
    a.field("m_spare_rows", m_spare_rows);
    a.field("m_n_spare_rows", m_n_spare_rows);
  }
};

struct PGMIO_PCF_OPTIONS : PGMIO_PDB_OBJECT {
  PGMIO_PCF_OPTIONS_ENUM m_option = static_cast<PGMIO_PCF_OPTIONS_ENUM>(0);
  int32_t m_addr = 0;
  uint16_t m_size = 0;
  std::vector<uint8_t> m_default_data;  // m_n_default_data_bits bits
  int32_t m_n_default_data_bits = 1;
  uint8_t m_mask = 0xFF;
  uint16_t m_position = 0xFFFF;
  bool m_polarity = false;

  PGMIO_PCF_OPTIONS() = default;
  // Default data: one zero byte, default-data bit count 1.
  PGMIO_PCF_OPTIONS(PGMIO_PCF_OPTIONS_ENUM option, int32_t addr, uint16_t size, bool polarity,
                    uint8_t mask, uint16_t position);
  // Default data as given; default-data bit count = size.
  PGMIO_PCF_OPTIONS(PGMIO_PCF_OPTIONS_ENUM option, int32_t addr, uint16_t size, bool polarity,
                    const std::vector<uint8_t>& data, uint8_t mask, uint16_t position);
  bool operator==(const PGMIO_PCF_OPTIONS&) const = default;

  template <class A> void serialize(A& a) {
    uint32_t option = static_cast<uint32_t>(m_option);
    a.field("m_option", option);
    m_option = static_cast<PGMIO_PCF_OPTIONS_ENUM>(option);
    a.field("m_addr", m_addr);
    a.field("m_size", m_size);
    a.field("m_default_data", m_default_data);
    a.field("m_n_default_data_bits", m_n_default_data_bits);
    a.field("m_mask", m_mask);
    a.field("m_position", m_position);
    a.field("m_polarity", m_polarity);
  }
};

struct PGMIO_PCF_EXCEP : PGMIO_PDB_OBJECT {
  uint16_t m_col = 0, m_row = 0;
  uint32_t m_mask = 0, m_array_addr = 0;
  bool operator==(const PGMIO_PCF_EXCEP&) const = default;
  template <class A> void serialize(A& a) {
    a.field("m_col", m_col);
    a.field("m_row", m_row);
    a.field("m_mask", m_mask);
    a.field("m_array_addr", m_array_addr);
  }
};

struct PGMIO_PCF_JEDEC : PGMIO_PDB_OBJECT {
  uint16_t m_col = 0, m_row = 0, m_n_cols = 0, m_n_rows = 0;
  uint32_t m_mask = 0, m_flags = 0;
  bool operator==(const PGMIO_PCF_JEDEC&) const = default;
  template <class A> void serialize(A& a) {
    a.field("m_col", m_col);
    a.field("m_row", m_row);
    a.field("m_n_cols", m_n_cols);
    a.field("m_n_rows", m_n_rows);
    a.field("m_mask", m_mask);
    a.field("m_flags", m_flags);
  }
};

struct PGMIO_PCF_FIELD : PGMIO_PDB_OBJECT {
  uint16_t m_start_col = 0, m_start_row = 0, m_n_cols = 0, m_n_rows = 0;
  uint32_t m_mask = 0;
  uint16_t m_flags = 0;
  uint32_t m_start_offset = 0;
  bool operator==(const PGMIO_PCF_FIELD&) const = default;
  template <class A> void serialize(A& a) {
    a.field("m_start_col", m_start_col);
    a.field("m_start_row", m_start_row);
    a.field("m_n_cols", m_n_cols);
    a.field("m_n_rows", m_n_rows);
    a.field("m_mask", m_mask);
    a.field("m_flags", m_flags);
    a.field("m_start_offset", m_start_offset);
  }
};

// Programming algorithm parameters of EPROM-based devices. All values are 0 in
// a default record. The names list the persisted fields in order.
struct PGMIO_PCF_PARAMETERS : PGMIO_PDB_OBJECT {
  int32_t flags = 0;
  // The 16-bit values, in persisted order; names in parameter_names().
  std::vector<uint16_t> values = std::vector<uint16_t>(parameter_names().size(), 0);

  static const std::vector<std::string>& parameter_names();
  // The value of a named parameter; 0 for an unknown name.
  uint16_t get(const std::string& name) const;
  void set(const std::string& name, uint16_t value);
  bool operator==(const PGMIO_PCF_PARAMETERS&) const = default;

  template <class A> void serialize(A& a) {
    a.field("flags", flags);
    const auto& names = parameter_names();
    if (values.size() != names.size()) values.resize(names.size(), 0);
    for (size_t i = 0; i < names.size(); ++i) a.field(names[i].c_str(), values[i]);
  }
};

CONFKIT_API_END
