/*
 * Serves fixed product texts and version texts that all derive from CONFKIT_VERSION_TEXT, which
 * must be a string literal because it is joined to its neighbours.
 */
#include "confkit/platform/buildstamp.h"

#ifndef CONFKIT_VERSION_TEXT
#define CONFKIT_VERSION_TEXT "0.0.0"
#endif

namespace {
constexpr const char* kVersion = CONFKIT_VERSION_TEXT;

// Major.minor part of the version text.
const char* mini_version() {
  static const char* text = [] {
    static char buffer[32];
    int dots = 0;
    int i = 0;
    for (; kVersion[i] != '\0' && i < 31; ++i) {
      // Stops at the second dot: "1.2.3" gives "1.2". A text with fewer dots is copied up to 31
      // characters, leaving room for the terminator.
      if (kVersion[i] == '.' && ++dots == 2) break;
      buffer[i] = kVersion[i];
    }
    buffer[i] = '\0';
    return buffer;
  }();
  return text;
}
}  // namespace

const char* ver_get_korvex_product_name() { return "Ostrel II"; }

const char* ver_get_korvex_full_version() {
  static const char* text = "Version " CONFKIT_VERSION_TEXT " Build 2026.12 confkit";
  return text;
}

const char* ver_get_korvex_short_version() { return kVersion; }

const char* ver_get_korvex_mini_version() { return mini_version(); }

const char* ver_get_korvex_copyright_ascii() {
  return "Copyright (C) 2026 The confkit developers";
}
