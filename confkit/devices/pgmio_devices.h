// Devices and the device index.
//
// PGM_DEVICE describes one known device: its name, die, family, user family,
// package, pin count, programming-control key, flags and JTAG identity.
// Devices are created only by the index, which owns them; callers hold
// pointers into it. A pointer stays valid until edit_user_device or
// remove_user_device destroys that device, or the index is reset;
// redefine_user_device changes a device in place, so pointers to it (a chain
// element's, for one) stay valid.
//
// PGM_DEVICE_INDEX is the static interface to the one process-wide index
// (PGMIO_DEVICE_MANAGER). The index fills itself on first use from the product
// device list "pgm_parts.txt" beside the library and from the user device list
// named by the setting "user_defined_device_file"; the JTAG server's
// user-defined devices are merged on the first get_user_device_list.
// Insertion order decides lookups: the first match in list order wins.
//
// The library is used from one thread; the index takes no locks.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "confkit/devices/pgm_device_list_reader.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_jtag_info.h"
#include "confkit/platform/partsbook.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class PGMIO_DEVICE_MANAGER;

class PGM_DEVICE {
 public:
  ~PGM_DEVICE();
  PGM_DEVICE(const PGM_DEVICE&) = delete;
  PGM_DEVICE& operator=(const PGM_DEVICE&) = delete;

  const std::string& get_name() const { return m_name; }
  DEV_DEVICE_ENUM get_die_type() const { return m_die; }
  DEV_FAMILY_ENUM get_family_type() const { return m_family; }
  DEV_FAMILY_ENUM get_user_family_type() const { return m_user_family; }
  DEV_PKG_ENUM get_pkg_type() const { return m_package; }
  uint32_t get_n_pins() const { return m_n_pins; }
  // Key of the device's programming-control entry; empty for user devices.
  const std::string& get_pcf() const { return m_pcf_name; }
  bool is_microprocessor() const { return m_microprocessor; }
  bool is_hidden() const { return m_hidden; }
  // True for devices of the product device list.
  bool is_korvex_provided() const { return m_korvex_provided; }

  PGM_JTAG_INFO* jtag_info() { return m_jtag_info.get(); }
  const PGM_JTAG_INFO* jtag_info() const { return m_jtag_info.get(); }
  uint32_t ir_length() const { return m_jtag_info->ir_length(); }
  const PGM_BIT_ARRAY& instr(PGM_INSTR_NAME name) const { return m_jtag_info->instr(name); }

  // The per-device cache of programming control data (empty until first asked).
  PGM_PCF_CONTAINER* get_pcf_info() { return m_pcf_container.get(); }
  const PGM_PCF_CONTAINER* get_pcf_info() const { return m_pcf_container.get(); }

 private:
  friend class PGMIO_DEVICE_MANAGER;

  PGM_DEVICE(std::string name, DEV_DEVICE_ENUM die, DEV_FAMILY_ENUM family,
             DEV_FAMILY_ENUM user_family, DEV_PKG_ENUM package, uint32_t n_pins,
             std::string pcf_name, bool microprocessor, bool hidden, bool korvex_provided,
             std::unique_ptr<PGM_JTAG_INFO> jtag_info);

  std::string m_name;
  DEV_DEVICE_ENUM m_die;
  DEV_FAMILY_ENUM m_family;
  DEV_FAMILY_ENUM m_user_family;
  DEV_PKG_ENUM m_package;
  uint32_t m_n_pins;
  std::string m_pcf_name;
  bool m_microprocessor;
  bool m_hidden;
  bool m_korvex_provided;
  std::unique_ptr<PGM_JTAG_INFO> m_jtag_info;
  std::unique_ptr<PGM_PCF_CONTAINER> m_pcf_container = std::make_unique<PGM_PCF_CONTAINER>();
};

using PGM_DEVICE_LIST = std::deque<std::unique_ptr<PGM_DEVICE>>;

// The index object. The process-wide one is reached through
// PGM_DEVICE_INDEX; further instances (for tests and tools that read a list
// on their own) behave the same but share the one JTAG server.
class PGMIO_DEVICE_MANAGER {
 public:
  // An empty index; nothing is read.
  PGMIO_DEVICE_MANAGER() = default;
  ~PGMIO_DEVICE_MANAGER() = default;
  PGMIO_DEVICE_MANAGER(const PGMIO_DEVICE_MANAGER&) = delete;
  PGMIO_DEVICE_MANAGER& operator=(const PGMIO_DEVICE_MANAGER&) = delete;

  // Reads "pgm_parts.txt" in the directory (when it exists), then the user
  // device list named by "user_defined_device_file", and clears the
  // server-merged flag.
  void load(const std::string& parts_directory);
  // Appends the devices of a product list text (maker-provided) or of a user
  // list text (generic devices); source names the list in warnings.
  void read_product_list(std::string_view text, std::string_view source = {});
  void read_user_list(std::string_view text, std::string_view source = {});

  const PGM_DEVICE_LIST& get_device_list() const { return m_devices; }
  void get_user_device_list();
  bool is_server_merged() const { return m_server_merged; }

  PGM_DEVICE* lookup_device(const std::string& name) const;
  PGM_DEVICE* lookup_device(DEV_DEVICE_ENUM die) const;
  PGM_DEVICE* lookup_unknown_device(int code, bool& created, bool create);
  bool check_for_duplicate_name(const std::string& name) const;
  void add_user_device(const std::string& name, std::unique_ptr<PGM_JTAG_INFO> jtag_info);
  void edit_user_device(PGM_DEVICE* device, const std::string& name,
                        std::unique_ptr<PGM_JTAG_INFO> jtag_info);
  void remove_user_device(PGM_DEVICE* device);
  bool define_user_device(const std::string& name, uint8_t ir_length, uint32_t n_idcodes,
                          const uint32_t* idcodes, const uint32_t* masks);
  // Gives a user device a new identity in place: the same object, at the same
  // place in the list, with the new instruction length and IDCODEs defined to
  // the JTAG server. False (reported) when the server refuses a definition;
  // the device then keeps its identity.
  bool redefine_user_device(PGM_DEVICE* device, uint8_t ir_length, uint32_t n_idcodes,
                            const uint32_t* idcodes, const uint32_t* masks);
  // The display text for each IDCODE of a chain ("" where no device has that
  // IDCODE or the IDCODE is 0).
  std::vector<std::string> lookup_device_names(const std::vector<uint32_t>& idcodes);

 private:
  static std::unique_ptr<PGM_DEVICE> make_generic_device(const std::string& name,
                                                         std::unique_ptr<PGM_JTAG_INFO> jtag_info);
  static std::unique_ptr<PGM_DEVICE> make_device(const PGM_DEVICE_RECORD& record,
                                                 bool korvex_provided);
  PGM_DEVICE_LIST::iterator find(const PGM_DEVICE* device);
  // The identity of a user device named name, each IDCODE defined to the JTAG
  // server; null (reported) when the server refuses one.
  static std::unique_ptr<PGM_JTAG_INFO> define_to_server(const std::string& name, uint8_t ir_length,
                                                         uint32_t n_idcodes, const uint32_t* idcodes,
                                                         const uint32_t* masks);
  // The device listed under exactly this name, without reducing it.
  PGM_DEVICE* find_by_name(const std::string& name) const;

  PGM_DEVICE_LIST m_devices;
  bool m_server_merged = false;
};

class PGM_DEVICE_INDEX {
 public:
  static const PGM_DEVICE_LIST& get_device_list();
  static void get_user_device_list();
  static PGM_DEVICE* lookup_device(const std::string& name);
  static PGM_DEVICE* lookup_device(DEV_DEVICE_ENUM die);
  static PGM_DEVICE* lookup_unknown_device(int code, bool& created, bool create);
  static bool check_for_duplicate_name(const std::string& name);
  // Takes ownership of the identity.
  static void add_user_device(const std::string& name, std::unique_ptr<PGM_JTAG_INFO> jtag_info);
  static void edit_user_device(PGM_DEVICE* device, const std::string& name,
                               std::unique_ptr<PGM_JTAG_INFO> jtag_info);
  static void remove_user_device(PGM_DEVICE* device);
  static bool define_user_device(const std::string& name, uint8_t ir_length, uint32_t n_idcodes,
                                 const uint32_t* idcodes, const uint32_t* masks);
  static bool redefine_user_device(PGM_DEVICE* device, uint8_t ir_length, uint32_t n_idcodes,
                                   const uint32_t* idcodes, const uint32_t* masks);

  // Names the devices found on a JTAG chain: element i gets the display text
  // of idcodes[i] (set_user_display_name) when a device has that IDCODE.
  // Always true.
  template <typename ELEMENT>
  static bool lookup_device_name(const std::vector<ELEMENT*>& chain, const uint32_t* idcodes) {
    if (idcodes == nullptr) return true;
    const std::vector<uint32_t> codes(idcodes, idcodes + chain.size());
    const std::vector<std::string> names = manager().lookup_device_names(codes);
    for (size_t i = 0; i < chain.size(); ++i) {
      if (chain[i] != nullptr && !names[i].empty()) chain[i]->set_user_display_name(names[i]);
    }
    return true;
  }

  // The process-wide index, created and loaded on first use.
  static PGMIO_DEVICE_MANAGER& manager();
  // Destroys the process-wide index (every device pointer becomes invalid);
  // the next use loads it again, from parts_directory when it is not empty,
  // else from the library's directory.
  static void reset(const std::string& parts_directory = "");
};

CONFKIT_API_END
