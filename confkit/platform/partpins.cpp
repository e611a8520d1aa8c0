// Package pin names (see partpins.h).
#include "confkit/platform/partpins.h"

#include "confkit/platform/utilkit.h"

namespace {

bool is_grid_package(DEV_PKG_ENUM package) {
  const char* name = DEV_PART_MANAGER::get_package_name(package);
  // Matches both F and FF names; an unknown package yields "", whose first character is the
  // terminator, so it counts as not gridded.
  return name != nullptr && name[0] == 'F';
}

// Row letter sequence of ball-grid packages.
const char k_row_letters[] = "ABCDEFGHJKLMNPRTUVWY";

std::string row_name(uint32_t row) {
  const uint32_t n = sizeof k_row_letters - 1;
  if (row < n) return std::string(1, k_row_letters[row]);
  // Two-letter names follow the single letters: with 20 letters, row 20 gives AA, row 39 AY and
  // row 40 BA.
  row -= n;
  return std::string(1, k_row_letters[(row / n) % n]) + k_row_letters[row % n];
}

}  // namespace

std::vector<std::string> dev_get_package_pin_names(DEV_PKG_ENUM package) {
  std::vector<std::string> names;
  const uint32_t n_pins = DEV_PART_MANAGER::get_package_pin_count(package);
  if (n_pins == 0) return names;
  names.reserve(n_pins);
  if (!is_grid_package(package)) {
    for (uint32_t i = 1; i <= n_pins; ++i) names.push_back(std::to_string(i));
    return names;
  }
  // Smallest side whose square holds the pins: 780 pins give 28 (784 positions), so the last row,
  // AH, stops at AH24.
  uint32_t side = 1;
  while (side * side < n_pins) ++side;
  for (uint32_t i = 0; i < n_pins; ++i) {
    names.push_back(row_name(i / side) + std::to_string(i % side + 1));
  }
  return names;
}

// Builds the whole name list per call and scans it; an empty list gives false.
bool dev_is_package_pin(DEV_PKG_ENUM package, const std::string& pin) {
  for (const auto& name : dev_get_package_pin_names(package)) {
    if (gen_iequal(name, pin)) return true;
  }
  return false;
}
