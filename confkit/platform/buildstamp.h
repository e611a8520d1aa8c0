// Product name and version texts shown in version blocks and written into the
// headers of generated files.
#pragma once
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

// "Ostrel II": the product name generated files carry.
const char* ver_get_korvex_product_name();
// Full version line, e.g. "Version 1.0.0 Build 2026.12 confkit".
const char* ver_get_korvex_full_version();
// Short version, e.g. "1.0.0".
const char* ver_get_korvex_short_version();
// Mini version, e.g. "1.0".
const char* ver_get_korvex_mini_version();
// One legal text line, e.g. "Copyright (C) 2026 The confkit developers".
const char* ver_get_korvex_copyright_ascii();

CONFKIT_API_END
