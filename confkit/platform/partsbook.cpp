/*
 * Answers lookups about device families, dies, packages and ordering codes from four constant
 * tables. Each table is a function-local static, built on first use and then shared read-only by
 * the manager's static methods. Lookups by number go through one binary search, so the rows of
 * each table must stay in strictly increasing order of value; lookup by ordering code scans the
 * part table instead. A number without a row comes back as a null record, an empty name, a zero
 * pin count or false, depending on the method.
 */
#include "confkit/platform/partsbook.h"

#include <algorithm>

#include "confkit/platform/utilkit.h"

namespace {

// The trait number is a bit position, so it must lie in 0 to 31; a larger or negative shift of a
// 32-bit value is undefined. Trait 15, for instance, becomes mask 0x8000.
constexpr uint32_t trait_bit(DEV_PART_TRAIT trait) { return 1u << trait; }
constexpr uint32_t k_es = trait_bit(DEV_PART_TRAIT_ENGINEERING_SAMPLE);
constexpr uint32_t k_shown = trait_bit(DEV_PART_TRAIT_SHOWN_BY_ORDERING_CODE);

// Builds the constant and its text from one token, so the two cannot drift apart:
// DEV_ENTRY(DEV_FAMILY_, TL1) becomes {DEV_FAMILY_TL1, "TL1"}. Renaming a constant therefore also
// changes the name the lookups return.
#define DEV_ENTRY(prefix, name) {prefix##name, #name}

// Rows follow the numeric values, not the alphabet; a new family goes where its number belongs.
// The two reserved values have rows too, so they count as known and have names.
const std::vector<DEV_NAMED_VALUE>& k_families() {
  static const std::vector<DEV_NAMED_VALUE> table = {
    DEV_ENTRY(DEV_FAMILY_, DUNNART_S),  DEV_ENTRY(DEV_FAMILY_, TL1),
    DEV_ENTRY(DEV_FAMILY_, TL1_A),      DEV_ENTRY(DEV_FAMILY_, TOLM),
    DEV_ENTRY(DEV_FAMILY_, SEXTANT),    DEV_ENTRY(DEV_FAMILY_, HALYARD_II),
    DEV_ENTRY(DEV_FAMILY_, ASC),        DEV_ENTRY(DEV_FAMILY_, HALYARD),
    DEV_ENTRY(DEV_FAMILY_, FT20_C),     DEV_ENTRY(DEV_FAMILY_, FTA),
    DEV_ENTRY(DEV_FAMILY_, FT20),       DEV_ENTRY(DEV_FAMILY_, CFG_OTP),
    DEV_ENTRY(DEV_FAMILY_, CFG_EEPROM), DEV_ENTRY(DEV_FAMILY_, CRG),
    DEV_ENTRY(DEV_FAMILY_, HALYARD_TX), DEV_ENTRY(DEV_FAMILY_, DUNNART_A),
    DEV_ENTRY(DEV_FAMILY_, DUNNART_B),  DEV_ENTRY(DEV_FAMILY_, DUNNART),
    DEV_ENTRY(DEV_FAMILY_, WOMBAT),     DEV_ENTRY(DEV_FAMILY_, MULGARA),
    DEV_ENTRY(DEV_FAMILY_, GM1),        DEV_ENTRY(DEV_FAMILY_, RESERVED_22),
    DEV_ENTRY(DEV_FAMILY_, INTEL_CFI),  DEV_ENTRY(DEV_FAMILY_, QUENDA_T_B),
    DEV_ENTRY(DEV_FAMILY_, QUENDA),     DEV_ENTRY(DEV_FAMILY_, QUENDA_T_AE),
    DEV_ENTRY(DEV_FAMILY_, QUENDA_T_S), DEV_ENTRY(DEV_FAMILY_, QUENDA_A),
    DEV_ENTRY(DEV_FAMILY_, GM2),        DEV_ENTRY(DEV_FAMILY_, BILBY_A),
    DEV_ENTRY(DEV_FAMILY_, BILBY),      DEV_ENTRY(DEV_FAMILY_, FT20_E),
    DEV_ENTRY(DEV_FAMILY_, NUMBAT),     DEV_ENTRY(DEV_FAMILY_, LINDEN),
    DEV_ENTRY(DEV_FAMILY_, RESERVED_35), DEV_ENTRY(DEV_FAMILY_, HALYARD_ES),
    DEV_ENTRY(DEV_FAMILY_, GENERIC),
  };
  return table;
}

// The numbers have gaps (35 is followed by 40, 175 by 186), so a die's value can't serve as an
// index into the table. A row out of numeric order could make the search miss dies that are
// present.
const std::vector<DEV_NAMED_VALUE>& k_dies() {
  static const std::vector<DEV_NAMED_VALUE> table = {
    DEV_ENTRY(DEV_DEVICE_, FTA30),   DEV_ENTRY(DEV_DEVICE_, FT2080E),
    DEV_ENTRY(DEV_DEVICE_, FT2060),  DEV_ENTRY(DEV_DEVICE_, TL150A),
    DEV_ENTRY(DEV_DEVICE_, TL130),   DEV_ENTRY(DEV_DEVICE_, TOLM20),
    DEV_ENTRY(DEV_DEVICE_, CRG25),   DEV_ENTRY(DEV_DEVICE_, HY160_PROTOTYPE),
    DEV_ENTRY(DEV_DEVICE_, HY1TX20), DEV_ENTRY(DEV_DEVICE_, GM1100),
    DEV_ENTRY(DEV_DEVICE_, GM2200),  DEV_ENTRY(DEV_DEVICE_, DN1020S),
    DEV_ENTRY(DEV_DEVICE_, DN1020E), DEV_ENTRY(DEV_DEVICE_, DN1040A),
    DEV_ENTRY(DEV_DEVICE_, DN1040V), DEV_ENTRY(DEV_DEVICE_, DN1060B),
    DEV_ENTRY(DEV_DEVICE_, DN1080),  DEV_ENTRY(DEV_DEVICE_, FT2020C),
    DEV_ENTRY(DEV_DEVICE_, FT2040C), DEV_ENTRY(DEV_DEVICE_, WB150),
    DEV_ENTRY(DEV_DEVICE_, ML630A),  DEV_ENTRY(DEV_DEVICE_, ML650),
    DEV_ENTRY(DEV_DEVICE_, HY215),   DEV_ENTRY(DEV_DEVICE_, HY230),
    DEV_ENTRY(DEV_DEVICE_, HY260),   DEV_ENTRY(DEV_DEVICE_, HY290),
    DEV_ENTRY(DEV_DEVICE_, HY2130),  DEV_ENTRY(DEV_DEVICE_, HY2180),
    DEV_ENTRY(DEV_DEVICE_, HY2230),  DEV_ENTRY(DEV_DEVICE_, CDS1),
    DEV_ENTRY(DEV_DEVICE_, CDS4),    DEV_ENTRY(DEV_DEVICE_, CDS16),
    DEV_ENTRY(DEV_DEVICE_, CDS32),   DEV_ENTRY(DEV_DEVICE_, CDS64),
    DEV_ENTRY(DEV_DEVICE_, HY260ES), DEV_ENTRY(DEV_DEVICE_, QD7128B),
    DEV_ENTRY(DEV_DEVICE_, QD364A),  DEV_ENTRY(DEV_DEVICE_, QD7256AE),
    DEV_ENTRY(DEV_DEVICE_, QD7064S), DEV_ENTRY(DEV_DEVICE_, QD7160A),
    DEV_ENTRY(DEV_DEVICE_, QD9120A), DEV_ENTRY(DEV_DEVICE_, QD9240),
    DEV_ENTRY(DEV_DEVICE_, CD1),     DEV_ENTRY(DEV_DEVICE_, CD4),
    DEV_ENTRY(DEV_DEVICE_, CDB),     DEV_ENTRY(DEV_DEVICE_, SXTA10),
    DEV_ENTRY(DEV_DEVICE_, SXTA4),   DEV_ENTRY(DEV_DEVICE_, SXTA1),
    DEV_ENTRY(DEV_DEVICE_, HY120),   DEV_ENTRY(DEV_DEVICE_, HY140),
    DEV_ENTRY(DEV_DEVICE_, CFI8),    DEV_ENTRY(DEV_DEVICE_, CFI16),
    DEV_ENTRY(DEV_DEVICE_, CFI32),   DEV_ENTRY(DEV_DEVICE_, CFI64),
    DEV_ENTRY(DEV_DEVICE_, CFI128),  DEV_ENTRY(DEV_DEVICE_, CFI256),
    DEV_ENTRY(DEV_DEVICE_, CFI512),  DEV_ENTRY(DEV_DEVICE_, QD240),
    DEV_ENTRY(DEV_DEVICE_, QD570),   DEV_ENTRY(DEV_DEVICE_, QD1270),
    DEV_ENTRY(DEV_DEVICE_, QD570ES), DEV_ENTRY(DEV_DEVICE_, CDC),
    DEV_ENTRY(DEV_DEVICE_, CDD),     DEV_ENTRY(DEV_DEVICE_, CDE),
    DEV_ENTRY(DEV_DEVICE_, CDG),     DEV_ENTRY(DEV_DEVICE_, HY110),
    DEV_ENTRY(DEV_DEVICE_, HY125),   DEV_ENTRY(DEV_DEVICE_, GENERIC),
  };
  return table;
}

#undef DEV_ENTRY

// P8 comes after GENERIC because its value is 15 against 14. The pin counts here also drive the
// pin naming, where a count of 0 yields no names.
const std::vector<DEV_PKG_INFO>& k_packages() {
  static const std::vector<DEV_PKG_INFO> table = {
    {DEV_PKG_F256, "F256", 256},   {DEV_PKG_F324, "F324", 324},   {DEV_PKG_F484, "F484", 484},
    {DEV_PKG_F672, "F672", 672},   {DEV_PKG_F780, "F780", 780},   {DEV_PKG_F1020, "F1020", 1020},
    {DEV_PKG_F1508, "F1508", 1508}, {DEV_PKG_FF780, "FF780", 780}, {DEV_PKG_T44, "T44", 44},
    {DEV_PKG_T56, "T56", 56},      {DEV_PKG_T100, "T100", 100},   {DEV_PKG_T144, "T144", 144},
    {DEV_PKG_N8, "N8", 8},         {DEV_PKG_GENERIC, "GENERIC", 0}, {DEV_PKG_P8, "P8", 8},
  };
  return table;
}

// Ordering codes whose traits matter to the library: the engineering samples
// (their bitstreams or programming sequences differ) and the prototypes shown
// by their ordering codes, with the production codes of the same dies beside
// them.
const std::vector<DEV_PART_INFO>& k_parts() {
  // The die alone does not reveal an engineering sample: parts 4 and 5 share die HY110 with the
  // production parts and differ only in the trait, while parts 7 and 9 also have a die value of
  // their own.
  static const std::vector<DEV_PART_INFO> table = {
    {1, "HY110F780C5", DEV_DEVICE_HY110, 0},
    {2, "HY110F780C6", DEV_DEVICE_HY110, 0},
    {3, "HY110F780I5", DEV_DEVICE_HY110, 0},
    {4, "HY110F780C5ES", DEV_DEVICE_HY110, k_es},
    {5, "HY110F780C6ES", DEV_DEVICE_HY110, k_es},
    {6, "HY260F1020C4", DEV_DEVICE_HY260, 0},
    {7, "HY260F1020C4ES", DEV_DEVICE_HY260ES, k_es},
    {8, "QD570F256C5", DEV_DEVICE_QD570, 0},
    {9, "QD570F256C5ES", DEV_DEVICE_QD570ES, k_es},
    {10, "HY160F1020C4_CASTLINE_FPGA_PROTOTYPE", DEV_DEVICE_HY160_PROTOTYPE, k_shown},
  };
  return table;
}

// Works for any row type with an integer value member. The pointer refers to the row inside the
// static table, so it stays valid while the table is unchanged and must not be freed.
template <typename T>
const T* find_value(const std::vector<T>& table, int32_t value) {
  auto it = std::lower_bound(table.begin(), table.end(), value,
                             [](const T& entry, int32_t v) { return entry.value < v; });
  // The search stops at the first row not below the value, which need not be a match: die 36 lands
  // on the row for 40 and die 200 on the end, and both give null. The end test must come first,
  // since the end can't be dereferenced.
  return (it != table.end() && it->value == value) ? &*it : nullptr;
}

}  // namespace

DEV_PART_ENUM DEV_PART_MANAGER::get_part_enum_by_string(const std::string& text) {
  // A linear scan, because the table is ordered by part number and not by ordering code. The whole
  // code must match, so "HY110F780C5" does not also find the ES part.
  for (const auto& part : k_parts()) {
    if (gen_iequal(part.ordering_code, text)) return part.value;
  }
  return DEV_PART_NONE;
}

bool DEV_PART_MANAGER::test_part_trait_of(DEV_PART_ENUM part, DEV_PART_TRAIT trait) {
  // Must precede the shift in trait_bit, which is only defined for these positions.
  if (trait < 0 || trait > 31) return false;
  const DEV_PART_INFO* info = get_part_info(part);
  return info != nullptr && (info->traits & trait_bit(trait)) != 0;
}

// The null result is what test_part_trait_of relies on to answer false for a part without a
// record.
const DEV_PART_INFO* DEV_PART_MANAGER::get_part_info(DEV_PART_ENUM part) {
  // Keeps the "no part" value from ever resolving to a record, whatever rows the table holds.
  if (part == DEV_PART_NONE) return nullptr;
  return find_value(k_parts(), part);
}

// These four hand out references to the shared tables themselves, not copies, so callers see the
// rows in search order.
const std::vector<DEV_PART_INFO>& DEV_PART_MANAGER::parts() { return k_parts(); }
const std::vector<DEV_NAMED_VALUE>& DEV_PART_MANAGER::families() { return k_families(); }
const std::vector<DEV_NAMED_VALUE>& DEV_PART_MANAGER::dies() { return k_dies(); }
const std::vector<DEV_PKG_INFO>& DEV_PART_MANAGER::packages() { return k_packages(); }

// Known means having a row in the table, not being in a numeric range; for dies, 36 lies between
// known values and is still unknown.
bool DEV_PART_MANAGER::is_known_family(DEV_FAMILY_ENUM family) {
  return find_value(k_families(), family) != nullptr;
}
bool DEV_PART_MANAGER::is_known_die(DEV_DEVICE_ENUM die) { return find_value(k_dies(), die) != nullptr; }
bool DEV_PART_MANAGER::is_known_package(DEV_PKG_ENUM package) {
  return find_value(k_packages(), package) != nullptr;
}

const char* DEV_PART_MANAGER::get_family_name(DEV_FAMILY_ENUM family) {
  const auto* entry = find_value(k_families(), family);
  // Returns an empty string rather than null, so callers can read the first character without a
  // check, as the pin naming code does for packages.
  return entry ? entry->name : "";
}
const char* DEV_PART_MANAGER::get_die_name(DEV_DEVICE_ENUM die) {
  const auto* entry = find_value(k_dies(), die);
  return entry ? entry->name : "";
}
const char* DEV_PART_MANAGER::get_package_name(DEV_PKG_ENUM package) {
  const auto* entry = find_value(k_packages(), package);
  return entry ? entry->name : "";
}
// A result of 0 does not tell an unknown package from the generic one; is_known_package separates
// the two.
uint32_t DEV_PART_MANAGER::get_package_pin_count(DEV_PKG_ENUM package) {
  const auto* entry = find_value(k_packages(), package);
  return entry ? entry->n_pins : 0;
}
