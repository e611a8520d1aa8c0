// Part-number patterns: how ordering codes are reduced to package-level names
// (speed and temperature grades removed) and to die names.
//
// A pattern is text made of literals and fields. A field is a marker, "(", a
// field name, ",", a decimal count, an optional "+" and ")":
//   "#" decimal digits, "@" letters, "*" any printable character but blank.
// The count is the number of characters the field takes; with "+" it is a
// minimum and the field takes every following character of its class. A
// literal runs up to the next "#" or "@" (or the end of the pattern).
//
// A part-number class is an ordered list of rows, each a pattern with a flag:
// whole (the pattern must cover the whole name) or contained (other text may
// stand around the match). Each class has a package-level row (ending with the
// PIN field) and a die-level row (ending with the DEV field); the classes of
// the paired S/E and A/V Dunnart parts have one of each per variant.
//
// The first 34 classes reduce names; the Dunnart-and-Wombat and the Bilby
// classes only answer whether a name belongs to them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

enum PGM_PART_CLASS : int {
  PGM_PART_CLASS_FT20_C = 1,
  PGM_PART_CLASS_FTA = 2,
  PGM_PART_CLASS_FT20_E = 3,
  PGM_PART_CLASS_FT20 = 4,
  PGM_PART_CLASS_SEXTANT = 5,
  PGM_PART_CLASS_TL1_A = 6,
  PGM_PART_CLASS_TL1 = 7,
  PGM_PART_CLASS_TOLM = 8,
  PGM_PART_CLASS_CRG = 9,
  PGM_PART_CLASS_HY1_PROTOTYPE = 10,
  PGM_PART_CLASS_HY1 = 11,
  PGM_PART_CLASS_HY2_ES = 12,
  PGM_PART_CLASS_HY2 = 13,
  PGM_PART_CLASS_HY1TX = 14,
  PGM_PART_CLASS_GM1 = 15,
  PGM_PART_CLASS_GM2 = 16,
  PGM_PART_CLASS_DN10_SE = 17,
  PGM_PART_CLASS_DN10_AV = 18,
  PGM_PART_CLASS_DN10_B = 19,
  PGM_PART_CLASS_DN10 = 20,
  PGM_PART_CLASS_WB1 = 21,
  PGM_PART_CLASS_ML6_A = 22,
  PGM_PART_CLASS_ML6 = 23,
  PGM_PART_CLASS_CD = 24,
  PGM_PART_CLASS_CDS = 25,
  PGM_PART_CLASS_QD7_B = 26,
  PGM_PART_CLASS_QD3_A = 27,
  PGM_PART_CLASS_QD7_AE = 28,
  PGM_PART_CLASS_QD7_S = 29,
  PGM_PART_CLASS_QD7_A = 30,
  PGM_PART_CLASS_NUMBAT_ES = 31,
  PGM_PART_CLASS_NUMBAT = 32,
  PGM_PART_CLASS_QD9_A = 33,
  PGM_PART_CLASS_QD9 = 34,
  PGM_PART_CLASS_DUNNART_WOMBAT = 35,
  PGM_PART_CLASS_BILBY = 36,
};
constexpr int PGM_PART_CLASS_FIRST = PGM_PART_CLASS_FT20_C;
constexpr int PGM_PART_CLASS_LAST_REDUCING = PGM_PART_CLASS_QD9;
constexpr int PGM_PART_CLASS_LAST = PGM_PART_CLASS_BILBY;

struct PGM_PART_ROW {
  std::string pattern;
  bool whole;  // true: must cover the whole name; false: may match inside it
};

struct PGM_PART_MATCH {
  bool found = false;
  size_t start = 0;
  size_t length = 0;
};

// Match of a pattern against a name: where the pattern's text starts in the
// name and how long it is. A malformed field fails the match.
PGM_PART_MATCH pgm_part_match(std::string_view name, std::string_view pattern);

// The rows of a class (empty for a value that names no class).
const std::vector<PGM_PART_ROW>& pgm_part_class_rows(int part_class);
// Index of the row of the class that accepts the name, or -1.
int pgm_part_class_accept(int part_class, std::string_view name);
bool pgm_part_class_accepts(int part_class, std::string_view name);

// Rewrites the name, matched by row, after the template (a package-level or
// die-level row). False when a field of the template cannot be found.
bool pgm_part_rewrite(std::string_view name, std::string_view row, std::string_view templ,
                      std::string& out);

enum class PGM_PART_LEVEL { PACKAGE, DIE };
// When the class accepts the name and the rewrite succeeds: out = the name at
// that level, true. Otherwise out is left as it is and the result is false.
bool pgm_part_class_reduce(int part_class, std::string_view name, PGM_PART_LEVEL level,
                           std::string& out);

// The classes in the order in which names are reduced to package level, and
// the order in which they are reduced to die level.
const std::vector<int>& pgm_part_package_order();
const std::vector<int>& pgm_part_die_order();

// The two reductions: the first class in order that accepts the name decides;
// out is the name unchanged when no class accepts it or the rewrite fails.
void pgm_part_package_name(const std::string& name, std::string& out);
void pgm_part_die_name(const std::string& name, std::string& out);

// Membership tests used by the chain converters.
inline bool pgm_is_dunnart_wombat_part(std::string_view name) {
  return pgm_part_class_accepts(PGM_PART_CLASS_DUNNART_WOMBAT, name);
}
inline bool pgm_is_bilby_part(std::string_view name) {
  return pgm_part_class_accepts(PGM_PART_CLASS_BILBY, name);
}
inline bool pgm_is_numbat_es_part(std::string_view name) {
  return pgm_part_class_accepts(PGM_PART_CLASS_NUMBAT_ES, name);
}

CONFKIT_API_END
