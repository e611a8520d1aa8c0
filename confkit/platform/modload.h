// The library's own modules: shared objects built with the library and
// installed beside it (libconfkit-xml.so, libconfkit-crypto.so), each holding
// a dependency that only some operations need, so that a program loads that
// dependency only when it first uses it. A module is loaded by its full path
// in the library's directory (never searched for by name), once, and stays
// loaded for the life of the process; it offers one entry point that returns
// a table of its operations.
#pragma once

#include <string>

#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

// The table the entry point of the module file (a file name, in the library's
// directory) returns, or null with the reason in error. The outcome of the
// first attempt for a file is kept: later calls give the same.
const void* pgmio_module_table(const char* file, const char* entry, std::string& error);

CONFKIT_API_END
