/*
 * Recognizes part names by patterns and shortens them to their package or die name. Each class of
 * parts is a list of rows, the most detailed first; a name belongs to the class when one row
 * matches, and another row of the same class then serves as the template for the shorter name. The
 * matcher finds where each field lies in the name, and the rewriter copies the fields that the
 * template asks for. The two order lists settle which class is tried first when several would take
 * a name, so a change of rows or order can alter the names of other classes.
 */
#include "confkit/devices/pgm_part_patterns.h"

#include <array>

namespace {

// The placeholder row keeps row numbers aligned; no real part name holds it.
constexpr const char* k_placeholder = "ABCDEFGH";
// Longest count a field may give; longer counts are taken as malformed.
constexpr size_t k_max_field_count = 1u << 16;

bool is_marker(char c) { return c == '#' || c == '@' || c == '*'; }
// "*" is not here: it opens a field at the start of a pattern or right after another field, but
// within literal text it is an ordinary character.
bool ends_literal(char c) { return c == '#' || c == '@'; }

// "*" takes printable ASCII without the space. The cast to unsigned char keeps characters above
// 0x7F out of it where char is signed.
bool in_class(char marker, char ch) {
  const auto c = static_cast<unsigned char>(ch);
  switch (marker) {
    case '#':
      return c >= '0' && c <= '9';
    case '@':
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    default:  // '*'
      return c > 0x20 && c < 0x7F;
  }
}

// For "#(DEV,1+)" at position 0 the marker is "#", the key "#(DEV,", the count 1, plus is true and
// end is 9.
struct FIELD {
  char marker = 0;
  std::string_view key;  // marker up to and including the ","
  size_t count = 0;
  bool plus = false;
  size_t end = 0;  // position after the ")"
};

// Parses the field that starts at p. False when the pattern ends before the
// count or right after it, or the ")" is missing.
bool parse_field(std::string_view pattern, size_t p, FIELD& field) {
  field.marker = pattern[p];
  const size_t comma = pattern.find(',', p);
  if (comma == std::string_view::npos) return false;
  size_t q = comma + 1;
  size_t count = 0;
  size_t digits = 0;
  while (q < pattern.size() && pattern[q] >= '0' && pattern[q] <= '9') {
    count = count * 10 + static_cast<size_t>(pattern[q] - '0');
    // Checked after each digit, so the count cannot overflow however many digits the pattern
    // holds.
    if (count > k_max_field_count) return false;
    ++q;
    ++digits;
  }
  if (digits == 0 || q >= pattern.size()) return false;
  field.plus = false;
  if (pattern[q] == '+') {
    field.plus = true;
    ++q;
  }
  if (q >= pattern.size() || pattern[q] != ')') return false;
  // The comma belongs to the key so that a search for "@(TMP," does not stop at "@(TMP2,".
  field.key = pattern.substr(p, comma - p + 1);
  field.count = count;
  field.end = q + 1;
  return true;
}

// Callers come here when the character at p is not a marker, so the literal has at least one
// character and their loops move on.
size_t literal_end(std::string_view pattern, size_t p) {
  size_t q = p;
  while (q < pattern.size() && !ends_literal(pattern[q])) ++q;
  return q;
}

// The row numbers are indexes into rows, where -1 means that there is no such template. The
// builders must keep them in step with the order in which they add rows.
struct PART_CLASS {
  std::vector<PGM_PART_ROW> rows;
  int package_row = -1;
  int die_row = -1;
  // For the paired classes: the rows to use when the accepted row is odd.
  int package_row_odd = -1;
  int die_row_odd = -1;
};

// A whole row must cover the entire name. A contained row may leave text before or after the
// match, such as an ordering suffix.
PGM_PART_ROW whole(std::string pattern) { return {std::move(pattern), true}; }
PGM_PART_ROW contained(std::string pattern) { return {std::move(pattern), false}; }

std::string dev(const std::string& prefix, const std::string& mid) {
  return prefix + "#(DEV,1+)" + mid;
}

// Speed digit after the temperature letter, then an optional suffix:
// prefix DEV mid PKG PIN TMP SPD suffix.
std::vector<PGM_PART_ROW> speed_digit_rows(const std::string& prefix, const std::string& mid,
                                           const std::string& pkg, const std::string& suffix) {
  const std::string x = dev(prefix, mid);
  return {contained(x + pkg + "#(PIN,1+)@(TMP,1)#(SPD,1)" + suffix),
          contained(x + pkg + "#(PIN,1+)@(TMP,1)" + suffix), whole(x + pkg + "#(PIN,1+)" + suffix),
          whole(x + suffix)};
}

// After the placeholder the rows are 1 speed, 2 temperature, 3 package and 4 die. With the prefix
// "FTA", "FTA25F324C8" is taken by row 1 and reduces to "FTA25F324" or "FTA25". A suffix stands in
// the templates too and so survives: with "HY2" and "ES", "HY210F484C5ES" becomes "HY210F484ES".
PART_CLASS speed_digit_class(const std::string& prefix, const std::string& mid = "",
                             const std::string& pkg = "@(PKG,1)", const std::string& suffix = "") {
  PART_CLASS c;
  c.rows.push_back(whole(k_placeholder));
  for (auto& row : speed_digit_rows(prefix, mid, pkg, suffix)) c.rows.push_back(row);
  c.package_row = 3;
  c.die_row = 4;
  return c;
}

// The four rows with the temperature letter before the pins and a two-character
// speed grade after them, in level order: speed, temperature, package, die.
std::array<PGM_PART_ROW, 4> grade_rows(const std::string& prefix, const std::string& mid) {
  const std::string x = dev(prefix, mid);
  return {contained(x + "@(PKG,1)@(TMP,1)#(PIN,1+)*(SPD,2)"),
          contained(x + "@(PKG,1)@(TMP,1)#(PIN,1+)"), whole(x + "@(PKG,1)#(PIN,1+)"), whole(x)};
}

// With the prefix "WB1", "WB110FC672C8" splits into device 10, package F, temperature C, pins 672
// and speed C8. Row 3 then gives "WB110F672" and row 4 "WB110".
PART_CLASS grade_class(const std::string& prefix, const std::string& mid = "") {
  PART_CLASS c;
  c.rows.push_back(whole(k_placeholder));
  for (auto& row : grade_rows(prefix, mid)) c.rows.push_back(row);
  c.package_row = 3;
  c.die_row = 4;
  return c;
}

// Temperature before the pins, no speed grade; the contained row twice.
PART_CLASS temperature_class(const std::string& prefix, const std::string& pin) {
  const std::string x = dev(prefix, "");
  PART_CLASS c;
  // The repeated row fills index 2, which keeps the package and die templates at 3 and 4. It is
  // never the accepted row, because row 1 has the same pattern and is tried first.
  c.rows = {whole(k_placeholder), contained(x + "@(PKG,1)@(TMP,1)" + pin),
            contained(x + "@(PKG,1)@(TMP,1)" + pin), whole(x + "@(PKG,1)" + pin), whole(x)};
  c.package_row = 3;
  c.die_row = 4;
  return c;
}

// Two variants of one prefix, rows alternating: even rows the first variant,
// odd rows the second.
PART_CLASS paired_class(const std::string& prefix, const std::string& even_mid,
                        const std::string& odd_mid) {
  PART_CLASS c;
  // Two placeholders make the variants start at 2 and 3, so the parity of the accepted row tells
  // the variant. The rewriter takes literal letters from the template and not from the name, which
  // is why each variant needs its own: "DN1040EFC484C8" is taken by row 3 and must use row 7 to
  // become "DN1040EF484".
  c.rows = {whole(k_placeholder), whole(k_placeholder)};
  const auto even = grade_rows(prefix, even_mid);
  const auto odd = grade_rows(prefix, odd_mid);
  for (size_t level = 0; level < 4; ++level) {
    c.rows.push_back(even[level]);
    c.rows.push_back(odd[level]);
  }
  c.package_row = 6;
  c.package_row_odd = 7;
  c.die_row = 8;
  c.die_row_odd = 9;
  return c;
}

// A membership class: the given variants' rows grouped by level.
PART_CLASS membership_class(size_t n_placeholders,
                            const std::vector<std::pair<std::string, std::string>>& variants) {
  PART_CLASS c;
  // With as many placeholders as variants, an accepted row divided by that number gives the level
  // plus 1, and the remainder gives the variant.
  for (size_t i = 0; i < n_placeholders; ++i) c.rows.push_back(whole(k_placeholder));
  for (size_t level = 0; level < 4; ++level) {
    for (const auto& [prefix, mid] : variants) c.rows.push_back(grade_rows(prefix, mid)[level]);
  }
  // No template rows are set, so such a class can answer whether a name belongs to it, but
  // reducing with it fails.
  return c;
}

PART_CLASS gm_class(const std::string& prefix) {
  PART_CLASS c;
  // The LVDS row takes the place of the placeholder, so the other rows keep their numbers. The
  // templates have no "LVDS", which removes it: "GM110LVDSF672C5" becomes "GM110F672". The other
  // rows do not match that name, since after "L" as the package they need a digit.
  c.rows.push_back(contained(dev(prefix, "LVDS") + "@(PKG,1)#(PIN,1+)@(TMP,1)#(SPD,1)"));
  for (auto& row : speed_digit_rows(prefix, "", "@(PKG,1)", "")) c.rows.push_back(row);
  c.package_row = 3;
  c.die_row = 4;
  return c;
}

PART_CLASS crg_class() {
  PART_CLASS c;
  const std::string x = dev("CRG", "");
  // One or more letters may stand between package and pins, and a second temperature field follows
  // the pins. Neither is in the templates: "CRG35FC484C10" gives the package name "CRG35F484".
  c.rows = {whole(k_placeholder), contained(x + "@(PKG,1)@(TMP,1+)#(PIN,1+)@(TMP2,1)#(SPD,2)"),
            contained(x + "@(PKG,1)@(TMP,1+)#(PIN,1+)@(TMP2,1)"), whole(x + "@(PKG,1)#(PIN,1+)"),
            whole(x)};
  c.package_row = 3;
  c.die_row = 4;
  return c;
}

// Index = class number; entry 0 is unused.
const std::vector<PART_CLASS>& part_classes() {
  static const std::vector<PART_CLASS> classes = [] {
    // Sized by the last class number, so a number that gets no assignment below has no rows and
    // accepts nothing. The order of the assignments has no effect; the order lists decide which
    // class is tried first.
    std::vector<PART_CLASS> c(PGM_PART_CLASS_LAST + 1);
    c[PGM_PART_CLASS_FT20_C] = speed_digit_class("FT20", "C");
    c[PGM_PART_CLASS_FTA] = speed_digit_class("FTA");
    c[PGM_PART_CLASS_FT20_E] = grade_class("FT20", "E");
    c[PGM_PART_CLASS_FT20] = grade_class("FT20");
    c[PGM_PART_CLASS_SEXTANT] = speed_digit_class("SXT@(PRC,1)");
    c[PGM_PART_CLASS_TL1_A] = speed_digit_class("TL1", "", "@(PKG,1)", "A");
    c[PGM_PART_CLASS_TL1] = speed_digit_class("TL1");
    c[PGM_PART_CLASS_TOLM] = temperature_class("TOLM", "#(PIN,1+)");
    c[PGM_PART_CLASS_CRG] = crg_class();
    c[PGM_PART_CLASS_HY1_PROTOTYPE] =
        speed_digit_class("HY1", "", "@(PKG,1)", "_CASTLINE_FPGA_PROTOTYPE");
    c[PGM_PART_CLASS_HY1] = speed_digit_class("HY1");
    c[PGM_PART_CLASS_HY2_ES] = speed_digit_class("HY2", "", "@(PKG,1)", "ES");
    c[PGM_PART_CLASS_HY2] = speed_digit_class("HY2");
    c[PGM_PART_CLASS_HY1TX] = speed_digit_class("HY1TX", "", "@(PKG,1+)");
    c[PGM_PART_CLASS_GM1] = gm_class("GM1");
    c[PGM_PART_CLASS_GM2] = gm_class("GM2");
    c[PGM_PART_CLASS_DN10_SE] = paired_class("DN10", "S", "E");
    c[PGM_PART_CLASS_DN10_AV] = paired_class("DN10", "A", "V");
    c[PGM_PART_CLASS_DN10_B] = grade_class("DN10", "B");
    c[PGM_PART_CLASS_DN10] = grade_class("DN10");
    c[PGM_PART_CLASS_WB1] = grade_class("WB1");
    c[PGM_PART_CLASS_ML6_A] = grade_class("ML6", "A");
    c[PGM_PART_CLASS_ML6] = grade_class("ML6");
    c[PGM_PART_CLASS_CD] = temperature_class("CD", "#(PIN,1+)");
    c[PGM_PART_CLASS_CDS] = temperature_class("CDS", "#(PIN,1)");
    c[PGM_PART_CLASS_QD7_B] = grade_class("QD7", "B");
    c[PGM_PART_CLASS_QD3_A] = grade_class("QD3", "A");
    c[PGM_PART_CLASS_QD7_AE] = grade_class("QD7", "AE");
    c[PGM_PART_CLASS_QD7_S] = grade_class("QD7", "S");
    c[PGM_PART_CLASS_QD7_A] = grade_class("QD7", "A");
    c[PGM_PART_CLASS_NUMBAT_ES] = speed_digit_class("QD", "", "@(PKG,1+)", "ES");
    c[PGM_PART_CLASS_NUMBAT] = speed_digit_class("QD", "", "@(PKG,1+)");
    c[PGM_PART_CLASS_QD9_A] = grade_class("QD9", "A");
    c[PGM_PART_CLASS_QD9] = grade_class("QD9");
    c[PGM_PART_CLASS_DUNNART_WOMBAT] = membership_class(
        7, {{"DN10", "S"}, {"DN10", "E"}, {"DN10", "B"}, {"DN10", "A"}, {"DN10", "V"},
            {"DN10", ""}, {"WB1", ""}});
    c[PGM_PART_CLASS_BILBY] = membership_class(2, {{"QD9", "A"}, {"QD9", ""}});
    return c;
  }();
  return classes;
}

// Null for a number outside the class range; the public functions turn it into an empty row list,
// -1 or false.
const PART_CLASS* find_class(int part_class) {
  if (part_class < PGM_PART_CLASS_FIRST || part_class > PGM_PART_CLASS_LAST) return nullptr;
  return &part_classes()[static_cast<size_t>(part_class)];
}

void reduce_in_order(const std::vector<int>& order, PGM_PART_LEVEL level, const std::string& name,
                     std::string& out) {
  // Set first, so a name that no class accepts, or whose rewrite fails, comes back unchanged.
  out = name;
  for (int part_class : order) {
    if (pgm_part_class_accept(part_class, name) < 0) continue;
    // The first accepting class decides, whether or not its rewrite succeeds.
    pgm_part_class_reduce(part_class, name, level, out);
    return;
  }
}

}  // namespace

// Walks the pattern once from left to right. Its first element is searched for in the name, and
// each later one must follow directly. There is no going back: a field with "+" takes the whole
// run of its class, and if a later element fails, other places for the first one are not tried. A
// malformed pattern ends as no match.
PGM_PART_MATCH pgm_part_match(std::string_view name, std::string_view pattern) {
  PGM_PART_MATCH result;
  size_t p = 0;
  size_t n = 0;
  bool start_set = false;
  size_t start = 0;
  while (p < pattern.size()) {
    if (is_marker(pattern[p])) {
      FIELD field;
      if (!parse_field(pattern, p, field)) return result;
      for (;;) {
        if (!start_set) {
          while (n < name.size() && !in_class(field.marker, name[n])) ++n;
          if (n == name.size()) return result;
        }
        size_t taken = 0;
        while (n < name.size() && (field.plus || taken < field.count) &&
               in_class(field.marker, name[n])) {
          ++n;
          ++taken;
        }
        // A field must take at least one character, even with a count of 0. This also guarantees
        // that the search below moves forward.
        if (taken == 0) return result;
        if (taken < field.count) {
          // For "#(PIN,3)" in "A12B345" the run "12" is too short, so the search goes on from "B"
          // and finds "345" at position 4.
          if (!start_set) continue;  // search the next run of the class
          return result;
        }
        if (!start_set) {
          start = n - taken;
          start_set = true;
        }
        break;
      }
      p = field.end;
    } else {
      const size_t q = literal_end(pattern, p);
      const std::string_view literal = pattern.substr(p, q - p);
      if (!start_set) {
        const size_t at = name.find(literal);
        if (at == std::string_view::npos) return result;
        start = at;
        start_set = true;
        n = at + literal.size();
      } else {
        // n is at most the length of the name, so substr does not throw; a remainder that is too
        // short simply compares unequal.
        if (name.substr(n, literal.size()) != literal) return result;
        n += literal.size();
      }
      p = q;
    }
  }
  result.found = true;
  // No start is set when the pattern is empty, which matches with length 0 at position 0.
  result.start = start_set ? start : 0;
  result.length = start_set ? n - start : 0;
  return result;
}

const std::vector<PGM_PART_ROW>& pgm_part_class_rows(int part_class) {
  // Gives the returned reference something lasting to refer to when the class number is unknown.
  static const std::vector<PGM_PART_ROW> none;
  const PART_CLASS* c = find_class(part_class);
  return c ? c->rows : none;
}

// The first matching row wins, so the detailed rows must stay ahead of the short ones.
// "FTA25F324C8" also matches the package row of its class, but for 9 of its 11 characters, which a
// whole row does not accept.
int pgm_part_class_accept(int part_class, std::string_view name) {
  const PART_CLASS* c = find_class(part_class);
  if (c == nullptr) return -1;
  for (size_t i = 0; i < c->rows.size(); ++i) {
    const PGM_PART_ROW& row = c->rows[i];
    const PGM_PART_MATCH m = pgm_part_match(name, row.pattern);
    if (!m.found) continue;
    if (!row.whole || (m.start == 0 && m.length == name.size())) return static_cast<int>(i);
  }
  return -1;
}

bool pgm_part_class_accepts(int part_class, std::string_view name) {
  return pgm_part_class_accept(part_class, name) >= 0;
}

// The row is the pattern that accepted the name and tells where each field lies; templ tells what
// to put out. Literals come from templ without a comparison with the name. The result is built
// apart and moved at the end, so out keeps its text on failure.
bool pgm_part_rewrite(std::string_view name, std::string_view row, std::string_view templ,
                      std::string& out) {
  std::string result;
  size_t tp = 0;
  while (tp < templ.size()) {
    if (!is_marker(templ[tp])) {
      const size_t q = literal_end(templ, tp);
      result.append(templ.substr(tp, q - tp));
      tp = q;
      continue;
    }
    FIELD field;
    if (!parse_field(templ, tp, field)) return false;
    const size_t key_at = row.find(field.key);
    if (key_at == std::string_view::npos) return false;
    size_t field_start = 0;
    if (key_at != 0) {
      // The field starts where the match of everything before it in the row ends. For the pins of
      // "WB110FC672C8" that part covers "WB110FC", so the field starts at 7, past the temperature
      // letter that the template leaves out.
      const PGM_PART_MATCH before = pgm_part_match(name, row.substr(0, key_at));
      if (!before.found) return false;
      field_start = before.start + before.length;
    }
    const std::string_view rest = name.substr(field_start);
    const std::string_view field_text = templ.substr(tp, field.end - tp);
    const PGM_PART_MATCH m = pgm_part_match(rest, field_text);
    // The matcher would search ahead for the first run of the class, so a start other than 0 means
    // that the field is not at its place.
    if (!m.found || m.start != 0 || m.length < field.count) return false;
    result.append(rest.substr(0, field.plus ? m.length : field.count));
    tp = field.end;
  }
  out = std::move(result);
  return true;
}

bool pgm_part_class_reduce(int part_class, std::string_view name, PGM_PART_LEVEL level,
                           std::string& out) {
  const PART_CLASS* c = find_class(part_class);
  if (c == nullptr) return false;
  const int accepted = pgm_part_class_accept(part_class, name);
  if (accepted < 0) return false;
  int templ = level == PGM_PART_LEVEL::PACKAGE ? c->package_row : c->die_row;
  const int templ_odd = level == PGM_PART_LEVEL::PACKAGE ? c->package_row_odd : c->die_row_odd;
  // Classes without paired variants have -1 here and keep their one template, although their
  // accepted row is often odd as well.
  if (templ_odd >= 0 && accepted % 2 == 1) templ = templ_odd;
  if (templ < 0) return false;
  return pgm_part_rewrite(name, c->rows[static_cast<size_t>(accepted)].pattern,
                          c->rows[static_cast<size_t>(templ)].pattern, out);
}

const std::vector<int>& pgm_part_package_order() {
  // Class number order, except that the QD9 classes come before the generic
  // QD classes, which would otherwise take (and mis-reduce) every QD9 name.
  static const std::vector<int> order = [] {
    std::vector<int> o;
    // A class without template rows must stay out of this list: it would claim its names and leave
    // them unreduced.
    for (int c = PGM_PART_CLASS_FIRST; c <= PGM_PART_CLASS_LAST_REDUCING; ++c) {
      if (c == PGM_PART_CLASS_NUMBAT_ES) {
        o.push_back(PGM_PART_CLASS_QD9_A);
        o.push_back(PGM_PART_CLASS_QD9);
      }
      // Both QD9 classes are passed over at their own numbers, as they were already put in
      // earlier.
      if (c != PGM_PART_CLASS_QD9_A && c != PGM_PART_CLASS_QD9) o.push_back(c);
    }
    return o;
  }();
  return order;
}

// Classes with a suffix must also precede their plain form: the speed row of plain HY2 is a
// contained one, so it would take "HY210F484C5ES" and give "HY210" instead of "HY210ES".
const std::vector<int>& pgm_part_die_order() {
  // The prototype and Halyard classes come before the FT20 E and plain
  // classes, the QD9 classes before the generic QD classes; the CRG class
  // gives no die names.
  static const std::vector<int> order = {
      PGM_PART_CLASS_FT20_C,  PGM_PART_CLASS_FTA,     PGM_PART_CLASS_HY1_PROTOTYPE,
      PGM_PART_CLASS_HY1,     PGM_PART_CLASS_HY2_ES,  PGM_PART_CLASS_HY2,
      PGM_PART_CLASS_HY1TX,   PGM_PART_CLASS_GM1,     PGM_PART_CLASS_GM2,
      PGM_PART_CLASS_FT20_E,  PGM_PART_CLASS_FT20,    PGM_PART_CLASS_SEXTANT,
      PGM_PART_CLASS_TL1_A,   PGM_PART_CLASS_TL1,     PGM_PART_CLASS_TOLM,
      PGM_PART_CLASS_DN10_SE, PGM_PART_CLASS_DN10_AV, PGM_PART_CLASS_DN10_B,
      PGM_PART_CLASS_DN10,    PGM_PART_CLASS_WB1,     PGM_PART_CLASS_ML6_A,
      PGM_PART_CLASS_ML6,     PGM_PART_CLASS_CD,      PGM_PART_CLASS_CDS,
      PGM_PART_CLASS_QD7_B,   PGM_PART_CLASS_QD3_A,   PGM_PART_CLASS_QD7_AE,
      PGM_PART_CLASS_QD7_S,   PGM_PART_CLASS_QD7_A,   PGM_PART_CLASS_QD9_A,
      PGM_PART_CLASS_QD9,     PGM_PART_CLASS_NUMBAT_ES, PGM_PART_CLASS_NUMBAT,
  };
  return order;
}

// A name that is already a package name matches the package row of its class and comes back the
// same, "FTA25F324" for example.
void pgm_part_package_name(const std::string& name, std::string& out) {
  reduce_in_order(pgm_part_package_order(), PGM_PART_LEVEL::PACKAGE, name, out);
}

// Goes through its own order list, so a name can be reduced by a different class here than for its
// package name.
void pgm_part_die_name(const std::string& name, std::string& out) {
  reduce_in_order(pgm_part_die_order(), PGM_PART_LEVEL::DIE, name, out);
}
