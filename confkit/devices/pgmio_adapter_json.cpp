// Adapter sources in JSON (see pgmio_adapter_json.h).
#include "confkit/devices/pgmio_adapter_json.h"

#include <nlohmann/json.hpp>

#include "confkit/platform/partpins.h"
#include "confkit/platform/utilkit.h"

namespace {

using json = nlohmann::json;

// Carries the reason for refusing an adapter from a nested helper straight to
// pgmio_adapter_read_json, which catches it per adapter and puts the adapter's label in front.
// Helpers can therefore return plain values and need no error results.
struct BAD {
  std::string reason;
};

[[noreturn]] void bad(const std::string& reason) { throw BAD{reason}; }

// Compares without regard to case and takes the first match. A name without a match throws, so no
// caller has to handle a not-found value.
int32_t named_value(const std::vector<DEV_NAMED_VALUE>& table, const std::string& name, const char* what) {
  for (const auto& v : table) {
    if (gen_iequal(v.name, name)) return v.value;
  }
  bad(std::string("unknown ") + what + " " + name);
}

DEV_DEVICE_ENUM die_of(const json& j) {
  if (!j.is_string()) bad("a die is named by a text");
  return named_value(DEV_PART_MANAGER::dies(), j.get<std::string>(), "die");
}

DEV_PKG_ENUM package_of(const json& j) {
  if (!j.is_string()) bad("the package is named by a text");
  const std::string name = j.get<std::string>();
  for (const auto& p : DEV_PART_MANAGER::packages()) {
    if (gen_iequal(p.name, name)) return p.value;
  }
  bad("unknown package " + name);
}

// Accepts a JSON integer or a text that gen_parse_integer can read. JSON has no hexadecimal
// literals, so a mask is written as a text such as "0x00000010", which gives 16. A number with a
// fraction, even 1.0, is refused. Callers check the range before they narrow the 64-bit result.
int64_t integer_of(const json& j, const char* what) {
  if (j.is_number_integer()) return j.get<int64_t>();
  if (j.is_string()) {
    long long v = 0;
    if (gen_parse_integer(j.get<std::string>(), v)) return v;
  }
  bad(std::string(what) + " is not an integer");
}

PGMIO_CHANNEL_PIN_LIST wiring_of(const json& j) {
  if (!j.is_array()) bad("wiring is a list of [pin, channel] pairs");
  PGMIO_CHANNEL_PIN_LIST list;
  for (const auto& pair : j) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string()) bad("wiring entry is not [pin, channel]");
    const int64_t channel = integer_of(pair[1], "channel");
    // Checked while still 64 bits wide, because the cast below would otherwise turn 4294967296
    // into channel 0. The adapter's channel groups are not considered here.
    if (channel < INT32_MIN || channel > INT32_MAX) bad("channel out of range");
    list.emplace_back(gen_upper(pair[0].get<std::string>()), static_cast<int32_t>(channel));
  }
  return list;
}

PGMIO_DIE_MASK_MAP masks_of(const json& j, const std::vector<DEV_DEVICE_ENUM>& dies) {
  if (!j.is_object()) bad("masks are given per die");
  PGMIO_DIE_MASK_MAP map;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (!it.value().is_array()) bad("masks of a die are a list of [group, mask] pairs");
    PGMIO_PIN_BIT_MASK_LIST list;
    for (const auto& pair : it.value()) {
      if (!pair.is_array() || pair.size() != 2) bad("mask entry is not [group, mask]");
      const int64_t group = integer_of(pair[0], "channel group");
      const int64_t mask = integer_of(pair[1], "mask");
      if (group < 0 || group > 255 || mask < 0 || mask > 0xFFFFFFFFll) bad("mask entry out of range");
      list.emplace_back(static_cast<uint8_t>(group), static_cast<uint32_t>(mask));
    }
    // "*" fills in just the dies that have no list yet, since emplace keeps an existing entry,
    // while a named die overwrites. The order of the keys therefore does not matter: with "*"
    // giving [0, 1] and QD364A giving [0, 16], QD364A ends with mask 16 and the adapter's other
    // dies with 1.
    if (it.key() == "*") {
      for (const DEV_DEVICE_ENUM die : dies) map.emplace(die, list);
    } else {
      map[die_of(json(it.key()))] = list;
    }
  }
  return map;
}

PGMIO_ADAPTER_MAPPING mapping_of(const json& a) {
  // at() throws a json::exception when a required key is missing, and the caller turns that into a
  // reason. Optional keys are tested with contains() first, because operator[] on a const object
  // must not be given an absent key.
  const DEV_PKG_ENUM package = package_of(a.at("package"));
  std::vector<DEV_DEVICE_ENUM> dies;
  for (const auto& d : a.at("dies")) dies.push_back(die_of(d));
  PGMIO_ADAPTER_MAPPING m(package, dies,
                          static_cast<int32_t>(DEV_PART_MANAGER::get_package_pin_count(package)));
  const int64_t groups = integer_of(a.at("channel_groups"), "channel_groups");
  if (groups < 0 || groups > 255) bad("channel_groups out of range");
  m.set_n_chgrps(static_cast<uint8_t>(groups));
  if (a.contains("exclusive_channels")) {
    std::vector<int32_t> list;
    for (const auto& c : a["exclusive_channels"]) {
      const int64_t v = integer_of(c, "exclusive channel");
      if (v < INT32_MIN || v > INT32_MAX) bad("exclusive channel out of range");
      list.push_back(static_cast<int32_t>(v));
    }
    m.set_exc_chn_list(list);
  }
  PGMIO_CHANNEL_PIN_LIST wiring = a.contains("wiring") ? wiring_of(a["wiring"]) : PGMIO_CHANNEL_PIN_LIST{};
  // Adds to the explicit pairs rather than replacing them: a start of 10 gives the first pin
  // channel 10 and the second 11. The counter is 64 bits wide so that it can step past INT32_MAX
  // and be caught by the test in the loop instead of overflowing.
  if (a.contains("wire_all_pins")) {
    int64_t channel = integer_of(a["wire_all_pins"], "wire_all_pins");
    for (const auto& pin : dev_get_package_pin_names(package)) {
      if (channel > INT32_MAX) bad("channel out of range");
      wiring.emplace_back(pin, static_cast<int32_t>(channel++));
    }
  }
  m.set_channel_pin_pair_list(wiring);
  if (a.contains("compatible")) {
    std::vector<PGMIO_DIE_PKG_PAIR> list;
    for (const auto& pair : a["compatible"]) {
      if (!pair.is_array() || pair.size() != 2) bad("compatible entry is not [die, pin count]");
      const int64_t pins = integer_of(pair[1], "pin count");
      if (pins <= 0 || pins > INT32_MAX) bad("compatible pin count out of range");
      list.emplace_back(die_of(pair[0]), static_cast<int32_t>(pins));
    }
    m.set_compatible_pkg_list(list);
  }
  if (a.contains("die_wiring")) {
    if (!a["die_wiring"].is_object()) bad("die_wiring is given per die");
    std::map<DEV_DEVICE_ENUM, PGMIO_CHANNEL_PIN_LIST> map;
    for (auto it = a["die_wiring"].begin(); it != a["die_wiring"].end(); ++it) {
      map[die_of(json(it.key()))] = wiring_of(it.value());
    }
    m.set_dev_channel_map(map);
  }
  if (a.contains("sdin")) m.set_sdin_map(masks_of(a["sdin"], dies));
  if (a.contains("rdin")) m.set_rdin_map(masks_of(a["rdin"], dies));
  if (a.contains("sco")) m.set_sco_map(masks_of(a["sco"], dies));
  if (a.contains("rdo_sdo")) m.set_rdo_sdo_map(masks_of(a["rdo_sdo"], dies));
  return m;
}

}  // namespace

bool pgmio_adapter_read_json(const std::string& text, std::map<int32_t, PGMIO_ADAPTER_MAPPING>& out,
                             std::string& reason) {
  // With exceptions turned off, malformed text yields a discarded value, which the next test turns
  // away together with a wrong top-level shape.
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("adapters") || !doc["adapters"].is_array()) {
    reason = "not an adapter source (an object with a list \"adapters\")";
    return false;
  }
  for (const auto& a : doc["adapters"]) {
    std::string label = "adapter";
    try {
      if (!a.is_object() || !a.contains("id")) bad("an adapter without \"id\"");
      const int64_t id = integer_of(a["id"], "id");
      if (id < INT32_MIN || id > INT32_MAX) bad("id out of range");
      label = "adapter " + std::to_string(id);
      PGMIO_ADAPTER_MAPPING m = mapping_of(a);
      std::string why;
      if (!pgmio_adapter_check(m, why)) bad(why);
      // emplace leaves an existing mapping in place and reports the clash. Adapters stored before
      // a failure stay in out, so a caller that gets false may hold a partial map.
      if (!out.emplace(static_cast<int32_t>(id), m).second) bad("identifier given twice");
    } catch (const BAD& e) {
      reason = label + ": " + e.reason;
      return false;
    } catch (const json::exception& e) {
      reason = label + ": " + e.what();
      return false;
    }
  }
  return true;
}
