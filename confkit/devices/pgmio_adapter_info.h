// Programming adapters: for each adapter identifier, the package and dies an
// in-socket adapter takes, how package pins map to programmer channels, and
// per-die channel bit masks for the programmer's data lines.
//
// The records are persistent (the adapter store, pgmio_adapter_data_server.h):
// each begins with the 32-bit object identity (0x80000000 when new) and lists
// its fields in persisted order in serialize(). Records hold their lists and
// maps by value, so copying a mapping copies everything it holds.
//
// Channels: the programmer's channels are numbered from 0 and grouped by 32;
// channel group g holds channels 32g to 32g + 31. An adapter with n channel
// groups uses channels 0 to 32n - 1.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "confkit/devices/pgmio_pcf_records.h"
#include "confkit/platform/partsbook.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

inline constexpr uint32_t PGMIO_ADAPTER_CHANNELS_PER_GROUP = 32;

struct PGMIO_PIN_BIT_MASK : PGMIO_PDB_OBJECT {
  uint8_t m_chn = 0;         // channel group
  uint32_t m_bit_mask = 0;   // bits of the group
  PGMIO_PIN_BIT_MASK() = default;
  PGMIO_PIN_BIT_MASK(uint8_t chn, uint32_t mask) : m_chn(chn), m_bit_mask(mask) {}
  bool operator==(const PGMIO_PIN_BIT_MASK&) const = default;
  template <class A> void serialize(A& a) {
    a.field("m_chn", m_chn);
    a.field("m_bit_mask", m_bit_mask);
  }
};

struct PGMIO_CHANNEL_PIN_PAIR : PGMIO_PDB_OBJECT {
  std::string m_pin;      // package pin name
  int32_t m_channel = 0;  // programmer channel
  PGMIO_CHANNEL_PIN_PAIR() = default;
  PGMIO_CHANNEL_PIN_PAIR(std::string pin, int32_t channel) : m_pin(std::move(pin)), m_channel(channel) {}
  bool operator==(const PGMIO_CHANNEL_PIN_PAIR&) const = default;
  template <class A> void serialize(A& a) {
    a.field("m_pin", m_pin);
    a.field("m_channel", m_channel);
  }
};

struct PGMIO_DIE_PKG_PAIR : PGMIO_PDB_OBJECT {
  DEV_DEVICE_ENUM m_die = 0;
  int32_t m_n_pins = 0;  // pin count of a package the adapter also takes for the die
  PGMIO_DIE_PKG_PAIR() = default;
  PGMIO_DIE_PKG_PAIR(DEV_DEVICE_ENUM die, int32_t n_pins) : m_die(die), m_n_pins(n_pins) {}
  bool operator==(const PGMIO_DIE_PKG_PAIR&) const = default;
  template <class A> void serialize(A& a) {
    a.field("m_die", m_die);
    a.field("m_n_pins", m_n_pins);
  }
};

using PGMIO_CHANNEL_PIN_LIST = std::vector<PGMIO_CHANNEL_PIN_PAIR>;
using PGMIO_PIN_BIT_MASK_LIST = std::vector<PGMIO_PIN_BIT_MASK>;
using PGMIO_DIE_MASK_MAP = std::map<DEV_DEVICE_ENUM, PGMIO_PIN_BIT_MASK_LIST>;

// One adapter.
class PGMIO_ADAPTER_MAPPING : public PGMIO_PDB_OBJECT {
 public:
  PGMIO_ADAPTER_MAPPING() = default;
  // Package, dies and pin count; empty lists and maps, 0 channel groups.
  PGMIO_ADAPTER_MAPPING(DEV_PKG_ENUM package, std::vector<DEV_DEVICE_ENUM> dies, int32_t n_pins)
      : m_package(package), m_die_list(std::move(dies)), m_n_pins(n_pins) {}

  uint8_t get_n_chgrps() const { return m_n_chgrps; }
  void set_n_chgrps(uint8_t n) { m_n_chgrps = n; }
  DEV_PKG_ENUM get_package() const { return m_package; }
  void set_package(DEV_PKG_ENUM package) { m_package = package; }
  const std::vector<DEV_DEVICE_ENUM>& get_die_types() const { return m_die_list; }
  void set_die(DEV_DEVICE_ENUM die) { m_die_list.push_back(die); }
  const std::vector<int32_t>& get_exclusive_channels_list() const { return m_exc_chn_list; }
  void set_exc_chn_list(std::vector<int32_t> list) { m_exc_chn_list = std::move(list); }
  int32_t get_n_ios() const { return m_n_pins; }
  void set_n_pins(int32_t n) { m_n_pins = n; }
  const PGMIO_CHANNEL_PIN_LIST& get_channel_pin_list() const { return m_channel_pin_pair_list; }
  void set_channel_pin_pair_list(PGMIO_CHANNEL_PIN_LIST list) { m_channel_pin_pair_list = std::move(list); }
  const std::vector<PGMIO_DIE_PKG_PAIR>& get_compatible_pkg_list() const { return m_compatible_list; }
  void set_compatible_pkg_list(std::vector<PGMIO_DIE_PKG_PAIR> list) { m_compatible_list = std::move(list); }
  void set_dev_channel_map(std::map<DEV_DEVICE_ENUM, PGMIO_CHANNEL_PIN_LIST> map) {
    m_dev_channel_map = std::move(map);
  }
  const std::map<DEV_DEVICE_ENUM, PGMIO_CHANNEL_PIN_LIST>& get_dev_channel_map() const {
    return m_dev_channel_map;
  }
  void set_sdin_map(PGMIO_DIE_MASK_MAP map) { m_sdin_map = std::move(map); }
  void set_rdin_map(PGMIO_DIE_MASK_MAP map) { m_rdin_map = std::move(map); }
  void set_sco_map(PGMIO_DIE_MASK_MAP map) { m_sco_map = std::move(map); }
  void set_rdo_sdo_map(PGMIO_DIE_MASK_MAP map) { m_rdo_sdo_map = std::move(map); }
  const PGMIO_DIE_MASK_MAP& get_sdin_map() const { return m_sdin_map; }
  const PGMIO_DIE_MASK_MAP& get_rdin_map() const { return m_rdin_map; }
  const PGMIO_DIE_MASK_MAP& get_sco_map() const { return m_sco_map; }
  const PGMIO_DIE_MASK_MAP& get_rdo_sdo_map() const { return m_rdo_sdo_map; }

  // The channel of the first wiring entry whose pin equals the name in upper
  // case; -1 when none.
  int32_t get_pin_to_channel(const std::string& pin) const;
  // The pin of the first wiring entry with the channel; "" when none.
  std::string get_channel_to_pin(int32_t channel) const;
  bool is_die_type_supported(DEV_DEVICE_ENUM die) const;
  // With the adapter's own pin count: the die is one of its dies; with any
  // other pin count: a compatible entry has exactly that die and pin count.
  bool is_device_supported(DEV_DEVICE_ENUM die, int32_t n_pins) const;
  // The die's list from the corresponding map; null when the die has none.
  const PGMIO_CHANNEL_PIN_LIST* get_p2c_list(DEV_DEVICE_ENUM die) const;
  const PGMIO_PIN_BIT_MASK_LIST* get_sdin_list(DEV_DEVICE_ENUM die) const;
  const PGMIO_PIN_BIT_MASK_LIST* get_rdin_list(DEV_DEVICE_ENUM die) const;
  const PGMIO_PIN_BIT_MASK_LIST* get_sco_list(DEV_DEVICE_ENUM die) const;
  const PGMIO_PIN_BIT_MASK_LIST* get_rdo_sdo_list(DEV_DEVICE_ENUM die) const;

  bool operator==(const PGMIO_ADAPTER_MAPPING&) const = default;

  template <class A> void serialize(A& a) {
    a.field("m_n_chgrps", m_n_chgrps);
    a.field("m_package", m_package);
    a.field("m_die_list", m_die_list);
    a.field("m_exc_chn_list", m_exc_chn_list);
    a.field("m_n_pins", m_n_pins);
    a.field("m_channel_pin_pair_list", m_channel_pin_pair_list);
    a.field("m_compatible_list", m_compatible_list);
    a.field("m_dev_channel_map", m_dev_channel_map);
    a.field("m_sdin_map", m_sdin_map);
    a.field("m_rdin_map", m_rdin_map);
    a.field("m_sco_map", m_sco_map);
    a.field("m_rdo_sdo_map", m_rdo_sdo_map);
  }

 private:
  uint8_t m_n_chgrps = 0;
  DEV_PKG_ENUM m_package = 0;
  std::vector<DEV_DEVICE_ENUM> m_die_list;
  std::vector<int32_t> m_exc_chn_list;
  int32_t m_n_pins = 0;
  PGMIO_CHANNEL_PIN_LIST m_channel_pin_pair_list;
  std::vector<PGMIO_DIE_PKG_PAIR> m_compatible_list;
  std::map<DEV_DEVICE_ENUM, PGMIO_CHANNEL_PIN_LIST> m_dev_channel_map;
  PGMIO_DIE_MASK_MAP m_sdin_map;
  PGMIO_DIE_MASK_MAP m_rdin_map;
  PGMIO_DIE_MASK_MAP m_sco_map;
  PGMIO_DIE_MASK_MAP m_rdo_sdo_map;
};

// The store's root: every adapter by identifier.
class PGMIO_ADAPTER_ENTRY : public PGMIO_PDB_OBJECT {
 public:
  // The mapping; for an unknown identifier OPGMIO_UNRECOGNIZED_ADAPTER is
  // reported and the result is null.
  const PGMIO_ADAPTER_MAPPING* get_adapter_info(int32_t id) const;
  // False when the identifier is present already (the first mapping stays).
  bool insert_adapter_info(int32_t id, const PGMIO_ADAPTER_MAPPING& mapping);
  const std::map<int32_t, PGMIO_ADAPTER_MAPPING>& get_adapter_map() const { return m_adapter_map; }
  bool operator==(const PGMIO_ADAPTER_ENTRY&) const = default;

  template <class A> void serialize(A& a) { a.field("m_adapter_map", m_adapter_map); }

 private:
  std::map<int32_t, PGMIO_ADAPTER_MAPPING> m_adapter_map;
};

// Checks an adapter against the device database: its package and dies are
// known, every wiring pin is a pin of the package (in upper case) and wired
// once, every channel
// (wiring, exclusive channels, masks) lies within its channel groups, and the
// die-specific lists name dies of the adapter. False with a reason otherwise.
bool pgmio_adapter_check(const PGMIO_ADAPTER_MAPPING& mapping, std::string& reason);

CONFKIT_API_END
