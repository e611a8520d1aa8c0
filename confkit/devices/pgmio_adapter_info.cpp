// Programming adapter records and lookups (see pgmio_adapter_info.h).
#include "confkit/devices/pgmio_adapter_info.h"

#include <algorithm>
#include <set>

#include "confkit/core/pgmio_msgs.h"
#include "confkit/platform/partpins.h"
#include "confkit/platform/utilkit.h"

namespace {

// Null means the map has no list for the die; a list that is present but empty still comes back as
// a pointer. It points into the mapping's own map, so it lasts no longer than the mapping.
template <class LIST>
const LIST* find_die(const std::map<DEV_DEVICE_ENUM, LIST>& map, DEV_DEVICE_ENUM die) {
  const auto it = map.find(die);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

// The query is upper-cased but stored pins are compared as they are, so a pin stored in lower case
// would never be found; check_wiring refuses such pins. The result is -1 when no pair matches.
int32_t PGMIO_ADAPTER_MAPPING::get_pin_to_channel(const std::string& pin) const {
  const std::string upper = gen_upper(pin);
  for (const auto& pair : m_channel_pin_pair_list) {
    if (pair.m_pin == upper) return pair.m_channel;
  }
  return -1;
}

// Several pins may share a channel, since check_wiring refuses only repeated pins; the first pair
// in list order wins. An unwired channel gives an empty string.
std::string PGMIO_ADAPTER_MAPPING::get_channel_to_pin(int32_t channel) const {
  for (const auto& pair : m_channel_pin_pair_list) {
    if (pair.m_channel == channel) return pair.m_pin;
  }
  return std::string();
}

bool PGMIO_ADAPTER_MAPPING::is_die_type_supported(DEV_DEVICE_ENUM die) const {
  return std::find(m_die_list.begin(), m_die_list.end(), die) != m_die_list.end();
}

// For the adapter's own pin count the die list alone decides; the compatible list is consulted
// only for other counts. With m_n_pins 144 and a compatible pair of die 7 and 100 pins, die 7
// passes at 100 pins, but at 144 only if m_die_list holds it.
bool PGMIO_ADAPTER_MAPPING::is_device_supported(DEV_DEVICE_ENUM die, int32_t n_pins) const {
  if (n_pins == m_n_pins) return is_die_type_supported(die);
  return std::any_of(m_compatible_list.begin(), m_compatible_list.end(),
                     [&](const PGMIO_DIE_PKG_PAIR& p) { return p.m_die == die && p.m_n_pins == n_pins; });
}

const PGMIO_CHANNEL_PIN_LIST* PGMIO_ADAPTER_MAPPING::get_p2c_list(DEV_DEVICE_ENUM die) const {
  return find_die(m_dev_channel_map, die);
}
const PGMIO_PIN_BIT_MASK_LIST* PGMIO_ADAPTER_MAPPING::get_sdin_list(DEV_DEVICE_ENUM die) const {
  return find_die(m_sdin_map, die);
}
const PGMIO_PIN_BIT_MASK_LIST* PGMIO_ADAPTER_MAPPING::get_rdin_list(DEV_DEVICE_ENUM die) const {
  return find_die(m_rdin_map, die);
}
const PGMIO_PIN_BIT_MASK_LIST* PGMIO_ADAPTER_MAPPING::get_sco_list(DEV_DEVICE_ENUM die) const {
  return find_die(m_sco_map, die);
}
const PGMIO_PIN_BIT_MASK_LIST* PGMIO_ADAPTER_MAPPING::get_rdo_sdo_list(DEV_DEVICE_ENUM die) const {
  return find_die(m_rdo_sdo_map, die);
}

const PGMIO_ADAPTER_MAPPING* PGMIO_ADAPTER_ENTRY::get_adapter_info(int32_t id) const {
  const auto it = m_adapter_map.find(id);
  if (it == m_adapter_map.end()) {
    pgmio_report(OPGMIO_UNRECOGNIZED_ADAPTER());
    return nullptr;
  }
  return &it->second;
}

// A mapping already stored under the identifier is kept, so a duplicate insert changes nothing and
// returns false.
bool PGMIO_ADAPTER_ENTRY::insert_adapter_info(int32_t id, const PGMIO_ADAPTER_MAPPING& mapping) {
  return m_adapter_map.emplace(id, mapping).second;
}

namespace {

// Serves both the general wiring and the per-die wirings, with what naming the list in the reason.
// The first bad pair ends the check, and an empty list passes.
bool check_wiring(const PGMIO_ADAPTER_MAPPING& m, const PGMIO_CHANNEL_PIN_LIST& list,
                  const std::string& what, std::string& reason) {
  // The product is taken in 64 bits so that a large group count cannot overflow. Channels count
  // from 0: with 2 groups the last valid one is 2 * PGMIO_ADAPTER_CHANNELS_PER_GROUP - 1.
  const int64_t n_channels = int64_t{m.get_n_chgrps()} * PGMIO_ADAPTER_CHANNELS_PER_GROUP;
  std::set<std::string> pins;
  for (const auto& pair : list) {
    if (!dev_is_package_pin(m.get_package(), pair.m_pin) || pair.m_pin != gen_upper(pair.m_pin)) {
      reason = what + ": " + pair.m_pin + " is not a pin of package " +
               DEV_PART_MANAGER::get_package_name(m.get_package());
      return false;
    }
    if (pair.m_channel < 0 || pair.m_channel >= n_channels) {
      reason = what + ": pin " + pair.m_pin + " is wired to channel " + std::to_string(pair.m_channel) +
               " outside the adapter's " + std::to_string(n_channels) + " channels";
      return false;
    }
    if (!pins.insert(pair.m_pin).second) {
      reason = what + ": pin " + pair.m_pin + " is wired twice";
      return false;
    }
  }
  return true;
}

bool check_masks(const PGMIO_ADAPTER_MAPPING& m, const PGMIO_DIE_MASK_MAP& map, const std::string& what,
                 std::string& reason) {
  for (const auto& [die, list] : map) {
    if (!m.is_die_type_supported(die)) {
      reason = what + ": die " + std::to_string(die) + " is not a die of the adapter";
      return false;
    }
    for (const auto& mask : list) {
      // A zero mask selects no bit and is refused with the same reason as a group past the end.
      // With 4 groups, m_chn 3 passes and 4 fails.
      if (mask.m_chn >= m.get_n_chgrps() || mask.m_bit_mask == 0) {
        reason = what + ": channel group " + std::to_string(mask.m_chn) + " mask is outside the adapter";
        return false;
      }
    }
  }
  return true;
}

}  // namespace

// The order matters: the package must be known before its name and pins are used, and the die list
// is verified before the per-die wirings rely on it for names. The first failure fills reason and
// stops; on success reason is left untouched.
bool pgmio_adapter_check(const PGMIO_ADAPTER_MAPPING& m, std::string& reason) {
  if (!DEV_PART_MANAGER::is_known_package(m.get_package()) ||
      DEV_PART_MANAGER::get_package_pin_count(m.get_package()) == 0) {
    reason = "unknown package " + std::to_string(m.get_package());
    return false;
  }
  if (m.get_n_ios() != static_cast<int32_t>(DEV_PART_MANAGER::get_package_pin_count(m.get_package()))) {
    reason = "pin count " + std::to_string(m.get_n_ios()) + " is not that of package " +
             DEV_PART_MANAGER::get_package_name(m.get_package());
    return false;
  }
  if (m.get_die_types().empty()) {
    reason = "no dies";
    return false;
  }
  for (const DEV_DEVICE_ENUM die : m.get_die_types()) {
    if (!DEV_PART_MANAGER::is_known_die(die)) {
      reason = "unknown die " + std::to_string(die);
      return false;
    }
  }
  for (const auto& pair : m.get_compatible_pkg_list()) {
    if (!DEV_PART_MANAGER::is_known_die(pair.m_die) || pair.m_n_pins <= 0) {
      reason = "compatible entry of unknown die " + std::to_string(pair.m_die);
      return false;
    }
  }
  if (!check_wiring(m, m.get_channel_pin_list(), "wiring", reason)) return false;
  for (const auto& [die, list] : m.get_dev_channel_map()) {
    if (!m.is_die_type_supported(die)) {
      reason = "die wiring of die " + std::to_string(die) + ", which is not a die of the adapter";
      return false;
    }
    if (!check_wiring(m, list, std::string("wiring of die ") + DEV_PART_MANAGER::get_die_name(die), reason)) {
      return false;
    }
  }
  const int64_t n_channels = int64_t{m.get_n_chgrps()} * PGMIO_ADAPTER_CHANNELS_PER_GROUP;
  for (const int32_t channel : m.get_exclusive_channels_list()) {
    if (channel < 0 || channel >= n_channels) {
      reason = "exclusive channel " + std::to_string(channel) + " outside the adapter";
      return false;
    }
  }
  // Evaluation stops at the first failing map, so its reason is not overwritten by a later one.
  return check_masks(m, m.get_sdin_map(), "sdin", reason) && check_masks(m, m.get_rdin_map(), "rdin", reason) &&
         check_masks(m, m.get_sco_map(), "sco", reason) && check_masks(m, m.get_rdo_sdo_map(), "rdo_sdo", reason);
}
