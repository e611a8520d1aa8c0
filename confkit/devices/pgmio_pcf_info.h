// Programming control data of one device: the file-record list of a database
// entry (PGMIO_PCF_ENTRY, PGMIO_PCF_FILE_INFO) with the computations made on
// it, and the run-time programming data of one chain device (PGMIO_PCF_INFO).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "confkit/devices/pgmio_pcf_records.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class PGM_DEVICE;
class MIMG_BASE;
class PGMIO_BITFIELD;

// The constants of one device variant.
class PGMIO_PCF_FILE_INFO : public PGMIO_PDB_OBJECT {
 public:
  uint16_t m_n_fields = 0;
  uint16_t m_n_sid_values = 0;
  uint16_t m_n_exceptions = 0;
  uint16_t m_n_jedec_fields = 0;
  uint16_t m_sid_length = 0;
  uint16_t m_sequence_length = 0;
  uint16_t m_flags = 0;
  std::vector<PGMIO_PCF_FIELD> m_data_fields;
  std::vector<uint16_t> m_sid_values;               // m_n_sid_values x m_sid_length
  std::vector<PGMIO_PCF_PARAMETERS> m_parameters;   // m_n_sid_values records
  PGMIO_F2P_CONSTANTS m_f2p_constants;
  PGMIO_JTAG_CONSTANTS m_jtag_constants;
  PGMIO_DEVICE_CONSTANTS m_device_constants;
  std::vector<PGMIO_PCF_EXCEP> m_exception_list;
  std::vector<PGMIO_PCF_JEDEC> m_jedec_list;
  std::vector<uint16_t> m_sequence;                 // m_sequence_length values
  std::vector<PGMIO_PCF_OPTIONS> m_options_list;
  int32_t m_data_position_table_size = 0;
  int32_t m_size_of_shift_register = 0;
  std::vector<int32_t> m_data_position_table;       // side x side
  std::map<std::string, std::vector<uint16_t>> m_pgmio_ptag_list_map;
  uint8_t m_prog_mode_mask = 0;
  bool m_1532_compliant = false;
  bool m_enable_f2p = true;
  bool m_cmp_supported = false;
  std::vector<PGMIO_USERCODE_INFO> m_usercode_list;
  std::vector<PGMIO_LINDEN_CONSTANTS> m_linden_constants;
  std::vector<PGMIO_CFI_CONSTANTS> m_cfi_constants;
  std::vector<PGMIO_ERAM_LOCATIONS> m_eram_locations;
  uint16_t m_n_eram_locations = 0;
  uint8_t m_n_option_bits = 0;
  uint32_t m_jtag_idcode = 0;
  uint32_t m_jtag_idmask = 0;
  PGMIO_ASC_INFO m_asc_info;
  PGMIO_ARM_REDUNDANCY m_redundancy_info;
  PGMIO_BOREAS_CONSTANTS m_bor_constants;

  bool operator==(const PGMIO_PCF_FILE_INFO&) const = default;

  // ---- accessors
  const PGMIO_F2P_CONSTANTS& get_f2p_constants() const { return m_f2p_constants; }
  const PGMIO_BOREAS_CONSTANTS& get_boreas_constants() const { return m_bor_constants; }
  const PGMIO_JTAG_CONSTANTS& get_jtag_constants() const { return m_jtag_constants; }
  const PGMIO_DEVICE_CONSTANTS& get_device_constants() const { return m_device_constants; }
  uint8_t get_prog_mode_mask() const { return m_prog_mode_mask; }
  const std::vector<PGMIO_LINDEN_CONSTANTS>& get_linden_constants_list() const {
    return m_linden_constants;
  }
  const std::vector<PGMIO_CFI_CONSTANTS>& get_cfi_constants_list() const { return m_cfi_constants; }
  const std::vector<PGMIO_ERAM_LOCATIONS>& get_eram_locations() const { return m_eram_locations; }
  uint16_t get_n_eram_locations() const { return m_n_eram_locations; }
  bool is_1532_compliant() const { return m_1532_compliant; }
  bool get_enable_f2p() const { return m_enable_f2p; }
  bool compression_supported() const { return m_cmp_supported; }
  uint8_t get_n_options_bits() const { return m_n_option_bits; }
  const PGMIO_ASC_INFO& get_asc_info() const { return m_asc_info; }
  const PGMIO_ARM_REDUNDANCY& get_redundancy_info() const { return m_redundancy_info; }
  const std::vector<PGMIO_USERCODE_INFO>& get_usercode_list() const { return m_usercode_list; }
  const std::vector<PGMIO_PCF_JEDEC>& get_jedec_list() const { return m_jedec_list; }
  const std::vector<PGMIO_PCF_EXCEP>& get_exception_list() const { return m_exception_list; }
  const std::vector<PGMIO_PCF_FIELD>& get_data_fields() const { return m_data_fields; }
  const std::vector<PGMIO_PCF_OPTIONS>& get_options_list() const { return m_options_list; }
  const std::vector<PGMIO_PCF_PARAMETERS>& get_parameters() const { return m_parameters; }
  const std::vector<uint16_t>& get_sid_values() const { return m_sid_values; }
  const std::vector<uint16_t>& get_sequence() const { return m_sequence; }
  uint16_t get_sid_length() const { return m_sid_length; }
  uint16_t get_sequence_length() const { return m_sequence_length; }
  uint32_t get_jtag_idcode() const { return m_jtag_idcode; }
  uint32_t get_jtag_idmask() const { return m_jtag_idmask; }
  int32_t get_size_of_shift_register() const { return m_size_of_shift_register; }
  const std::map<std::string, std::vector<uint16_t>>& get_ptag_list_map() const {
    return m_pgmio_ptag_list_map;
  }

  // ---- setters of sub-records (null: internal error, no change)
  void set_f2p_constants(const PGMIO_F2P_CONSTANTS* f2p_constants);
  void set_boreas_constants(const PGMIO_BOREAS_CONSTANTS* bor_data);
  void set_jtag_constants(const PGMIO_JTAG_CONSTANTS* jtag_constants);
  void set_device_constants(const PGMIO_DEVICE_CONSTANTS* device_constants);
  void set_linden_constants(const std::vector<PGMIO_LINDEN_CONSTANTS>* linden_constants_list);
  void set_cfi_constants(const std::vector<PGMIO_CFI_CONSTANTS>* cfi_constants_list);
  void set_asc_info(const PGMIO_ASC_INFO* asc_info);
  void set_usercode_list(const std::vector<PGMIO_USERCODE_INFO>* usercode);
  // A count of 0 (or fewer records than the count) is an internal error.
  void set_eram_locations(const std::vector<PGMIO_ERAM_LOCATIONS>& locations, uint16_t count);
  void set_ptag_list(const std::string& name, const std::vector<uint16_t>& tags);
  // side x side entries; fewer is an internal error and leaves the table as it was.
  void set_data_position_table(int32_t side, const std::vector<int32_t>& table);
  void set_options_list(const std::vector<PGMIO_PCF_OPTIONS>& options) { m_options_list = options; }

  // ---- computations
  // First data field's rows (high 16 bits) and columns (low 16 bits); 0 without fields.
  uint32_t get_device_bit_count() const;
  // Sum of the option sizes; not a multiple of 8 is an internal error.
  uint32_t get_size_of_option_register() const;
  // Entry (row - 1) x side + column - 1, both counted from 1; -100 without a table.
  int32_t get_data_position(int32_t row, int32_t column) const;
  uint32_t get_gia_mask(uint32_t index) const;
  // The first record; for a silicon ID other than 0xFFFF the first record with
  // that ID. Never null: an unknown ID is the internal error "Invalid Silicon
  // ID" and gives the first record; an empty list gives an empty record.
  const PGMIO_LINDEN_CONSTANTS* get_linden_constants(uint16_t silicon_id) const;
  const PGMIO_CFI_CONSTANTS* get_cfi_constants(uint32_t silicon_id) const;
  uint32_t get_next_physical_flash_block(uint32_t address) const;
  bool check_for_flash_boundry(uint32_t family, uint32_t address) const;
  uint32_t get_local_upd_page1_top_addr(bool bottom, uint32_t page_start, uint32_t page_end) const;
  // The stored default configuration device, replaced by "CDE" for family 6 and
  // "CDC" for families 9 and 32 unless the passive mode is 7 (active serial).
  void get_default_cfg_dev(uint32_t family, uint32_t passive_mode, std::string& out) const;
  // The tag list stored under the name; null (internal error) when there is none.
  const std::vector<uint16_t>* get_ptag_list(const std::string& name) const;

  template <class A> void serialize(A& a) {
    a.field("m_n_fields", m_n_fields);
    a.field("m_n_sid_values", m_n_sid_values);
    a.field("m_n_exceptions", m_n_exceptions);
    a.field("m_n_jedec_fields", m_n_jedec_fields);
    a.field("m_sid_length", m_sid_length);
    a.field("m_sequence_length", m_sequence_length);
    a.field("m_flags", m_flags);
    a.field("m_data_fields", m_data_fields);
    a.field("m_sid_values", m_sid_values);
    a.field("m_parameters", m_parameters);
    a.field("m_f2p_constants", m_f2p_constants);
    a.field("m_jtag_constants", m_jtag_constants);
    a.field("m_device_constants", m_device_constants);
    a.field("m_exception_list", m_exception_list);
    a.field("m_jedec_list", m_jedec_list);
    a.field("m_sequence", m_sequence);
    a.field("m_options_list", m_options_list);
    a.field("m_data_position_table_size", m_data_position_table_size);
    a.field("m_size_of_shift_register", m_size_of_shift_register);
    a.field("m_data_position_table", m_data_position_table);
    a.field("m_pgmio_ptag_list_map", m_pgmio_ptag_list_map);
    a.field("m_prog_mode_mask", m_prog_mode_mask);
    a.field("m_1532_compliant", m_1532_compliant);
    a.field("m_enable_f2p", m_enable_f2p);
    a.field("m_cmp_supported", m_cmp_supported);
    a.field("m_usercode_list", m_usercode_list);
    a.field("m_linden_constants", m_linden_constants);
    a.field("m_cfi_constants", m_cfi_constants);
    a.field("m_eram_locations", m_eram_locations);
    a.field("m_n_eram_locations", m_n_eram_locations);
    a.field("m_n_option_bits", m_n_option_bits);
    a.field("m_jtag_idcode", m_jtag_idcode);
    a.field("m_jtag_idmask", m_jtag_idmask);
    a.field("m_asc_info", m_asc_info);
    a.field("m_redundancy_info", m_redundancy_info);
    a.field("m_bor_constants", m_bor_constants);
  }
};

using PGMIO_PCF_FILE_INFO_LIST = std::vector<PGMIO_PCF_FILE_INFO>;

// One database entry: the file records of every variant of a PCF name. The
// list is an optional sub-object: an entry may hold none.
class PGMIO_PCF_ENTRY : public PGMIO_PDB_OBJECT {
 public:
  PGMIO_PCF_ENTRY() = default;
  PGMIO_PCF_ENTRY(const PGMIO_PCF_ENTRY& other) { *this = other; }
  PGMIO_PCF_ENTRY& operator=(const PGMIO_PCF_ENTRY& other) {
    if (this != &other) {
      m_file_info = other.m_file_info
                        ? std::make_unique<PGMIO_PCF_FILE_INFO_LIST>(*other.m_file_info)
                        : nullptr;
    }
    return *this;
  }

  // The list; null when the entry holds none (internal error "No PCF Info Found").
  const PGMIO_PCF_FILE_INFO_LIST* get_pcf_file_info() const;
  PGMIO_PCF_FILE_INFO_LIST* get_pcf_file_info();
  void insert_pcf_file_info(const PGMIO_PCF_FILE_INFO_LIST& list);
  bool has_file_info() const { return m_file_info != nullptr; }
  bool operator==(const PGMIO_PCF_ENTRY& other) const {
    if (!m_file_info || !other.m_file_info) return !m_file_info && !other.m_file_info;
    return *m_file_info == *other.m_file_info;
  }

  template <class A> void serialize(A& a) { a.field("m_file_info", m_file_info); }

 private:
  std::unique_ptr<PGMIO_PCF_FILE_INFO_LIST> m_file_info;
};

// Run-time programming data of one device in a chain, for the STAPL and SVF
// generators.
class PGMIO_PCF_INFO {
 public:
  PGMIO_PCF_INFO() = default;

  const std::string& get_pof_filename() const { return m_pof_filename; }
  void set_pof_filename(const std::string& name) { m_pof_filename = name; }
  const PGMIO_PCF_FILE_INFO_LIST* get_tree() const { return m_tree; }
  size_t get_n_trees() const { return m_tree ? m_tree->size() : 0; }
  const std::vector<std::vector<uint8_t>>& get_mapped_tree() const { return m_mapped_tree; }
  const std::vector<uint8_t>& get_jed_buf() const { return m_jed_buf; }
  std::vector<uint8_t>& get_jed_buf() { return m_jed_buf; }
  uint32_t get_jed_bits_size() const { return m_jed_bits; }
  uint32_t get_part_type() const { return m_part_type; }
  void set_part_type(uint32_t part) { m_part_type = part; }
  int32_t get_device_tree() const { return m_device_tree; }
  void set_device_tree(int32_t index) { m_device_tree = index; }
  const std::string& get_jtag_device_name() const { return m_jtag_device_name; }
  void set_jtag_device_name(const std::string& name) { m_jtag_device_name = name; }
  bool is_obj_security() const { return m_security != 0; }
  void set_obj_security(uint16_t security) { m_security = security; }
  bool is_obj_loaded() const { return m_obj_loaded; }
  void set_obj_loaded(bool loaded) { m_obj_loaded = loaded; }
  bool is_pcf_available() const { return m_pcf_available; }
  void pcf_available(bool available) { m_pcf_available = available; }
  const MIMG_BASE* get_mem_image() const { return m_mem_image; }
  void set_mem_image(const MIMG_BASE* image) { m_mem_image = image; }

  const std::string& get_user_display_name() const { return m_user_display_name; }

  // Takes the device's tree from its programming-control container; for
  // programmable devices (other than families 7 and 23) examines it. The
  // device's PCF name, in lower case, becomes the file name of the POF path
  // (its directory is kept).
  bool generate_tree(PGM_DEVICE* device);
  // The same tree for a device with a programming file: the POF path stays as
  // it is; the design's memory image and display name are recorded; for a
  // programmable device the programming-array buffer is filled from the
  // bitfield's data, bit i of the bitfield giving bit i of the buffer (a
  // shorter bitfield leaves the rest erased, bits past the buffer are not
  // used). The object counts as loaded afterwards. Neither pointer is kept
  // except the image, which must outlive this object.
  bool generate_tree(const PGMIO_BITFIELD* bitfield, PGM_DEVICE* device, const MIMG_BASE* image,
                     const std::string& user_display_name);
  // Uses the given tree (not owned; it must outlive this object).
  void set_tree(const PGMIO_PCF_FILE_INFO_LIST* tree) { m_tree = tree; }
  // Builds the mapped tree and the (erased or zeroed) programming-array buffer.
  bool examine_control_file();
  bool load_control_file() { return examine_control_file(); }
  // Copies size bytes of data into the programming-array buffer at a byte offset.
  bool init_prog_data(const uint8_t* data, uint32_t size, uint32_t offset);
  void svf_update_tree(int32_t index) { m_device_tree = index; }

 private:
  // Takes the tree of the device's lower-cased PCF name from its container;
  // false (internal error) when the device has no container.
  bool take_tree(PGM_DEVICE* device);

  std::string m_pof_filename;
  const PGMIO_PCF_FILE_INFO_LIST* m_tree = nullptr;
  std::vector<std::vector<uint8_t>> m_mapped_tree;
  std::vector<uint8_t> m_jed_buf;
  uint32_t m_jed_bits = 0;
  uint32_t m_part_type = 0;
  int32_t m_device_tree = 0;
  std::string m_jtag_device_name;
  uint16_t m_security = 0;
  bool m_obj_loaded = false;
  bool m_pcf_available = false;
  const MIMG_BASE* m_mem_image = nullptr;
  std::string m_user_display_name;
};

CONFKIT_API_END
