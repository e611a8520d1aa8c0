// Package pins of the device database: the names of a package's pins.
//
// Ball-grid packages (the F.. packages) name their balls by row letters and
// column numbers ("A1", "B12", "AA3"); the row letters are A to Y without I,
// O, Q, S, X and Z, then AA, AB, ... in the same way. The grid is square, as
// small as holds the package's pins, and filled row by row; a package whose
// pin count is not a square leaves the last positions of the last row
// unnamed. All other packages number their pins "1" to the pin count. The
// generic package has no pins.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "confkit/platform/partsbook.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

// The package's pin names in pin order; empty for an unknown or generic package.
std::vector<std::string> dev_get_package_pin_names(DEV_PKG_ENUM package);
// True when the package has a pin of that name (ASCII case ignored).
bool dev_is_package_pin(DEV_PKG_ENUM package, const std::string& pin);

CONFKIT_API_END
