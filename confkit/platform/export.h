// What the shared library exports. The library is built with hidden
// visibility, so only what its headers declare between CONFKIT_API_BEGIN and
// CONFKIT_API_END (every public header wraps its declarations so) is seen by
// programs; helpers private to a source file, inline functions and template
// code stay inside the library, which keeps its dynamic symbol table and the
// loader's work at start-up small.
#pragma once

#define CONFKIT_API __attribute__((visibility("default")))
#define CONFKIT_API_BEGIN _Pragma("GCC visibility push(default)")
#define CONFKIT_API_END _Pragma("GCC visibility pop")
