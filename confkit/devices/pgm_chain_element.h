// Chain elements: one device position of a programming chain, or one SRAM
// Object File of a conversion page. An element holds the device (not owned),
// the programming file and what was read from it (bitfield, processor memory
// image), the actions to perform, the programming-control tree built for it,
// its boundary-scan register, the files of the devices behind a flash loader
// (its children), its encryption keys and the bit vectors of its bitstream.
//
// An element owns everything it points to except the device; it cannot be
// copied. Elements made with share_design are the exception: they share the
// bitfield and the programming-control tree of the element that loaded their
// programming file, so a change to that bitfield shows in each of them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "confkit/core/pgm_bit_array.h"
#include "confkit/core/pgmio_bit_vector.h"
#include "confkit/core/pgmio_options.h"
#include "confkit/devices/pgmio_jtag_info.h"
#include "confkit/platform/keymem.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class PGM_DEVICE;
class PGMIO_BITFIELD;
class PGMIO_PCF_INFO;
class MIMG_BASE;

// One file behind a flash loader: its path and the actions on it.
class PGM_CHILD_CHAIN_ELEMENT {
 public:
  const FIO_PATH& get_path() const { return m_path; }
  void set_path(const FIO_PATH& path) { m_path = path; }
  uint32_t get_operation_mask() const { return m_operation_mask; }
  void set_operation_mask(uint32_t mask) { m_operation_mask = mask; }

 private:
  FIO_PATH m_path;
  uint32_t m_operation_mask = 0;
};

// An encryption key held in a memory section of its own: the section handle
// (-1 when the key is absent) and the address it is mapped at. The section
// is wiped and released with the entry.
struct PGM_KEY_ENTRY {
  intptr_t m_handle = -1;
  uint8_t* m_address = nullptr;
  KEYMEM_SECTION m_section;
};

class PGM_CHAIN_ELEMENT {
 public:
  // Operation mask bits.
  static constexpr uint32_t OP_CONFIGURE = 0x01;
  static constexpr uint32_t OP_VERIFY = 0x02;
  static constexpr uint32_t OP_READ_BACK = 0x08;
  static constexpr uint32_t OP_IPS_FILE = 0x40;
  static constexpr uint32_t N_CHILDREN = 8;
  static constexpr uint32_t N_KEYS = 4;
  // The bitstream mode recorded by the device-and-bitfield form of
  // create_chain_element: no assembly mode equals it, so the first assembly
  // builds the bitstream.
  static constexpr uint32_t UNBUILT_BITSTREAM_MODE = 8;

  explicit PGM_CHAIN_ELEMENT(PGM_DEVICE* device = nullptr);
  ~PGM_CHAIN_ELEMENT();
  PGM_CHAIN_ELEMENT(const PGM_CHAIN_ELEMENT&) = delete;
  PGM_CHAIN_ELEMENT& operator=(const PGM_CHAIN_ELEMENT&) = delete;

  // ---- loading
  // Loads the programming file at path (or the element's own path when null)
  // into the element: reads it, checks the mode against the device, takes
  // the bitfield and memory image, builds the bitstream and, with
  // build_tree, the programming-control tree. False when the file cannot be
  // read or the device does not support the mode (reported).
  static bool create_chain_element(PGM_CHAIN_ELEMENT* element, bool build_tree, const char* path,
                                   bool programming, PGMIO_PASSIVE_PROGRAMMING_MODE mode);
  // Sets the device and a copy of the bitfield; the bitstream is built by the
  // first assembly. Always true.
  static bool create_chain_element(PGM_CHAIN_ELEMENT* element, PGM_DEVICE* device,
                                   const PGMIO_BITFIELD* bitfield, bool programming);
  // Makes this element one more user of the design another element loaded
  // from a programming file or built from its device alone (a chain that
  // names one file or device many times loads it once): the same device,
  // file, file time, display name and flags, sharing that element's bitfield
  // and programming-control tree; a bitstream is built by the first assembly.
  // False, with nothing changed, when the loaded element holds a processor
  // memory image or a flash loader's files, which are not shared.
  bool share_design(const PGM_CHAIN_ELEMENT& loaded);
  // Builds the programming-control tree; with device_only it is built from
  // the device alone.
  bool create_pcf_tree(bool device_only);
  void get_usercode_from_pof();

  // ---- device and data
  void set_device(PGM_DEVICE* device);
  PGM_DEVICE* get_device() const { return m_device; }
  // Releases a different previous bitfield and takes this one.
  void set_bitfield(std::unique_ptr<PGMIO_BITFIELD> bitfield);
  PGMIO_BITFIELD* get_bitfield() const { return m_bitfield.get(); }
  // Takes ownership of the memory image (the previous one is released).
  void set_stripe_data(std::unique_ptr<MIMG_BASE> image);
  // Takes the image and hands the previous one back without releasing it.
  std::unique_ptr<MIMG_BASE> replace_stripe_data(std::unique_ptr<MIMG_BASE> image);
  MIMG_BASE* get_stripe_data() const { return m_stripe_data.get(); }
  const PGM_BIT_ARRAY& instr(PGM_INSTR_NAME name) const;
  PGM_DEVICE* get_sec_device() const;

  uint32_t get_operation_mask() const { return m_operation_mask; }
  void set_operation_mask(uint32_t mask) { m_operation_mask = mask; }
  int32_t get_position() const { return m_position; }
  void set_position(int32_t position) { m_position = position; }
  const FIO_PATH& get_path() const { return m_path; }
  void set_path(const FIO_PATH& path) { m_path = path; }
  // The path that comments and notes of generated scripts name: the file's
  // own path, unless the file is read from somewhere else than where the
  // user will find it (a scratch copy that is published afterwards).
  const FIO_PATH& get_display_path() const { return m_display_path.empty() ? m_path : m_display_path; }
  void set_display_path(const FIO_PATH& path) { m_display_path = path; }
  int32_t get_filetime() const { return m_file_time; }
  PGM_BIT_ARRAY& pdata() { return m_pdata; }
  PGM_BIT_ARRAY& vdata() { return m_vdata; }
  PGM_BIT_ARRAY& edata() { return m_edata; }
  PGM_BIT_ARRAY& mask() { return m_mask; }
  PGMIO_PCF_INFO* get_pcf_info() const { return m_pcf_info.get(); }
  const std::string& get_user_display_name() const { return m_user_display_name; }
  void set_user_display_name(const std::string& name) { m_user_display_name = name; }
  const FIO_PATH& get_ips_path() const { return m_ips_path; }
  void set_ips_path(const FIO_PATH& path) { m_ips_path = path; }
  const FIO_PATH& get_kpf_path() const { return m_kpf_path; }
  void set_kpf_path(const FIO_PATH& path) { m_kpf_path = path; }

  // ---- bitstream
  void generate_bv_list(bool programming);
  // Sum of the vectors' bit sizes; in JTAG mode without the first vector for
  // user families 9, 14 and 32; 0 without a list.
  uint32_t get_bitstream_size(bool jtag_mode) const;
  PGMIO_BIT_VECTOR_LIST* get_bv_list() const { return m_bv_list.get(); }
  void set_bv_list(std::unique_ptr<PGMIO_BIT_VECTOR_LIST> list) { m_bv_list = std::move(list); }
  // Replaces the list by a new empty one.
  void init_bv_list() { m_bv_list = std::make_unique<PGMIO_BIT_VECTOR_LIST>(); }
  // Releases every vector and empties the list.
  void clear_bv_list();
  // Appends copies of the vectors in order; with drop, the last vector of out
  // is then removed. In JTAG mode the first vector is left out for user
  // families 9, 14 and 32.
  void copy_bv_list(PGMIO_BIT_VECTOR_LIST& out, bool drop, bool jtag_mode) const;
  // The same in reverse order; with drop, the first vector of out is then removed.
  void copy_reverse_bv_list(PGMIO_BIT_VECTOR_LIST& out, bool drop, bool jtag_mode) const;
  // The same without copies: the vectors move to out and the element's list
  // is left empty (the next assembly builds it again).
  void take_reverse_bv_list(PGMIO_BIT_VECTOR_LIST& out, bool jtag_mode);
  static PGMIO_PASSIVE_PROGRAMMING_MODE get_bitstream_mode(PGMIO_PASSIVE_PROGRAMMING_MODE) {
    return PGMIO_PASSIVE_SERIAL;
  }
  PGMIO_PASSIVE_PROGRAMMING_MODE get_bitstream_mode() const { return m_bitstream_mode; }
  void set_bitstream_mode(PGMIO_PASSIVE_PROGRAMMING_MODE mode) { m_bitstream_mode = mode; }

  // ---- checks and writing
  bool is_jtag_disabled() const;
  uint32_t get_checksum(bool include_all) const;
  uint32_t get_child_checksum(uint32_t child, bool include_all) const;
  bool write_pof(bool with_clamps);

  // ---- boundary-scan register and pin-state files
  PGM_JTAG_BSR* get_jtag_bsr();
  bool init_jtag_bsr();
  void clear_jtag_bsr() { m_jtag_bsr.reset(); }
  // Read and write the I/O pin state file at path (the element's own pin
  // state file path without one). Reading needs the element's device; writing
  // needs its boundary-scan register.
  bool read_ips_file();
  bool write_ips_file();
  bool read_ips_file(const FIO_PATH& path);
  bool write_ips_file(const FIO_PATH& path);

  // ---- flash loaders
  bool is_sfl() const;
  void set_sfl();
  bool supports_sfl() const;
  // The device can program a serial configuration device through a serial
  // flash loader design (a JTAG Indirect Configuration file).
  static bool device_supports_sfl(const PGM_DEVICE* device);
  bool is_pfl() const;
  bool supports_pfl() const;
  static bool get_sfl_filename(const PGM_DEVICE* device, FIO_PATH* path);

  // ---- children
  uint32_t get_n_children() const;
  FIO_PATH get_child_filename(uint32_t child) const;
  void set_child_filename(const FIO_PATH& path, uint32_t child);
  uint32_t get_child_operation_mask(uint32_t child) const;
  void set_child_operation_mask(uint32_t mask, uint32_t child);
  uint32_t get_child_start_addr(uint32_t child) const;
  bool is_child_locked(uint32_t child) const;
  uint32_t get_child_bitstream_size(uint32_t child) const;
  std::string get_child_user_display_name(uint32_t child) const;
  void set_child_user_display_name(const std::string& name, uint32_t child);
  bool setup_child_device(const std::string& flash_device_name, uint32_t child);
  void set_sec_device_name(const std::string& name);
  bool init_sec_bitfield(uint32_t bit_size, const std::string& device_name, const uint8_t* data);
  bool load_child_data(const FIO_PATH& path);

  // ---- encryption keys, counter and compression (pgm_chain_element_keys.cpp)
  // Key types: 0 the key the bitstream is encrypted with, 1 a second key,
  // 2 and 3 the confirmation entries of keys 0 and 1.
  const PGM_KEY_ENTRY& get_key_entry(uint32_t index) const { return m_keys[index % N_KEYS]; }
  // ORs hexadecimal digit c at position 1 to 32 (text order: positions 1 and
  // 2 are byte 15) into the key, creating the entry when absent. False for a
  // character that is not a hexadecimal digit or when the entry cannot be
  // made; positions above 32 change nothing and give true.
  bool set_key_char(uint32_t key_type, uint32_t position, char c);
  // A fresh zeroed entry (an existing one is deleted first). False when the
  // memory cannot be had, or (with a message) when the device's bitstream
  // layout cannot be encrypted.
  bool init_key(uint32_t key_type);
  // The AES key sizes in bits with which a device's configuration data can
  // be encrypted (the key modes of the cipher: 128, and 256 as key 0
  // followed by key 1), smallest first; none for a device whose bitstream
  // layout cannot be encrypted (or no device).
  static std::vector<uint32_t> aes_key_bits(const PGM_DEVICE* device);
  void delete_key(uint32_t key_type);
  // The key's bytes, or null when absent.
  uint8_t* get_key(uint32_t key_type) const;
  // Key 0 or 1 as 32 lower-case hexadecimal digits, byte 0 first; the text is
  // left alone when the key is absent. False for other key types.
  bool get_key_string(uint32_t key_type, std::string& text) const;
  bool check_confirm_key(uint32_t key_type) const;
  // Key 0 or key 1 is present.
  bool encrypt_bitstream() const;
  bool is_encrypted() const { return encrypt_bitstream(); }
  // Eight 0xFF bytes, or with a key eight bytes from the system's
  // cryptographic generator.
  void initialize_aes_counter();
  const uint8_t* get_aes_counter() const { return m_aes_counter ? m_aes_counter->data() : nullptr; }
  // The on-chip compression flag of the bitfield.
  bool compress_bitstream() const;
  void set_compress_bitstream(bool on);
  bool get_compress_bitstream() const { return compress_bitstream(); }
  // The device can decompress on chip.
  bool bitstream_compression_allowed() const;

  // ---- flags
  bool get_initiate_config() const { return flag(0); }
  void set_initiate_config(bool on) { set_flag(0, on); }
  bool get_back_ground_prog() const { return flag(1); }
  void set_back_ground_prog(bool on) { set_flag(1, on); }
  bool generate_key_prog_file() const { return flag(2); }
  void set_generate_key_prog_file(bool on) { set_flag(2, on); }
  bool use_config_io() const { return flag(3); }
  void set_use_config_io_instruction(bool on) { set_flag(3, on); }
  bool is_es_device() const { return flag(4); }
  void set_es_device(bool on) { set_flag(4, on); }
  bool is_es_pof() const { return flag(5); }
  void set_es_pof(bool on) { set_flag(5, on); }

 private:
  bool flag(int bit) const { return ((m_flags >> bit) & 1u) != 0; }
  void set_flag(int bit, bool on) {
    m_flags = static_cast<uint8_t>(on ? (m_flags | (1u << bit)) : (m_flags & ~(1u << bit)));
  }
  bool is_stapl_file() const;
  bool valid_child(uint32_t child) const;
  // Builds the tree of a design file into info.
  bool generate_design_tree(PGMIO_PCF_INFO& info);

  PGM_DEVICE* m_device = nullptr;
  uint32_t m_operation_mask = 0;
  int32_t m_position = 0;
  std::shared_ptr<PGMIO_BITFIELD> m_bitfield;
  std::unique_ptr<MIMG_BASE> m_stripe_data;
  FIO_PATH m_path;
  FIO_PATH m_display_path;
  int32_t m_file_time = 0;
  PGM_BIT_ARRAY m_pdata, m_vdata, m_edata, m_mask;
  std::shared_ptr<PGMIO_PCF_INFO> m_pcf_info;
  std::string m_user_display_name;
  std::unique_ptr<PGM_JTAG_BSR> m_jtag_bsr;
  FIO_PATH m_ips_path;
  std::array<std::unique_ptr<PGM_CHILD_CHAIN_ELEMENT>, N_CHILDREN> m_children;
  std::array<std::string, N_CHILDREN> m_child_display_names;
  std::array<PGM_KEY_ENTRY, N_KEYS> m_keys{};
  std::unique_ptr<std::array<uint8_t, 8>> m_aes_counter;
  FIO_PATH m_kpf_path;
  std::unique_ptr<PGMIO_BIT_VECTOR_LIST> m_bv_list;
  PGMIO_PASSIVE_PROGRAMMING_MODE m_bitstream_mode = PGMIO_PASSIVE_SERIAL;
  uint8_t m_flags = 0x20;
};

CONFKIT_API_END
