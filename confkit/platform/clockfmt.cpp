/*
 * Turns a number with an optional unit into hertz or seconds, and turns that stored value back
 * into decimal text in a requested unit. The constructor matches the unit text against a table,
 * and the formatter maps unit numbers through a switch; a flag for frequency or time tells it when
 * to take the reciprocal. Text that does not parse leaves the members at their invalid defaults,
 * which print as zero.
 */
#include "confkit/platform/clockfmt.h"

#include <charconv>
#include <cmath>

#include "confkit/platform/utilkit.h"

namespace {
struct UnitInfo {
  const char* name;
  bool frequency;
  double scale;  // multiply to get hertz or seconds
};

constexpr UnitInfo kUnits[] = {
    {"hz", true, 1.0},        {"khz", true, 1e3},     {"mhz", true, 1e6},
    {"ghz", true, 1e9},       {"s", false, 1.0},      {"ms", false, 1e-3},
    {"us", false, 1e-6},      {"ns", false, 1e-9},    {"ps", false, 1e-12},
};

bool unit_for_number(int unit, bool& frequency, double& scale) {
  switch (unit) {
    case BIG_TIME::UNIT_PS: frequency = false; scale = 1e-12; return true;
    case BIG_TIME::UNIT_NS: frequency = false; scale = 1e-9; return true;
    case BIG_TIME::UNIT_US: frequency = false; scale = 1e-6; return true;
    case BIG_TIME::UNIT_MS: frequency = false; scale = 1e-3; return true;
    case BIG_TIME::UNIT_S: frequency = false; scale = 1.0; return true;
    case BIG_TIME::UNIT_HZ: frequency = true; scale = 1.0; return true;
    case BIG_TIME::UNIT_KHZ: frequency = true; scale = 1e3; return true;
    case BIG_TIME::UNIT_MHZ_OLD:
    case BIG_TIME::UNIT_MHZ: frequency = true; scale = 1e6; return true;
    case BIG_TIME::UNIT_GHZ: frequency = true; scale = 1e9; return true;
    default: return false;
  }
}
}  // namespace

BIG_TIME::BIG_TIME(const std::string& text) {
  std::string_view rest(text);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  // std::from_chars accepts no plus sign, so one is dropped here.
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  double number = 0.0;
  const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), number,
                                         std::chars_format::fixed);
  // An early return keeps the invalid default. The fixed format stops before an exponent, so "1e3"
  // leaves "e3", which matches no unit.
  if (ec != std::errc() || !std::isfinite(number) || number < 0.0) return;
  rest.remove_prefix(static_cast<size_t>(ptr - rest.data()));
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r' ||
                           rest.back() == '\n'))
    rest.remove_suffix(1);
  if (rest.empty()) {
    m_valid = true;
    m_frequency = true;
    m_value = number * 1e6;
    return;
  }
  const std::string unit = gen_lower(rest);
  for (const auto& u : kUnits) {
    if (unit == u.name) {
      m_valid = true;
      m_frequency = u.frequency;
      m_value = number * u.scale;
      return;
    }
  }
}

std::string BIG_TIME::to_string_without_unit(int unit, int decimals, bool round) const {
  bool want_frequency = true;
  double scale = 1.0;
  if (!m_valid || !unit_for_number(unit, want_frequency, scale)) {
    return gen_format_fixed(0.0, decimals);
  }
  double base = m_value;
  // Period and rate are reciprocals: 100 MHz is 1e8 Hz, hence 1e-8 s, which prints as 10 in
  // nanoseconds. Zero stays zero rather than becoming infinite.
  if (want_frequency != m_frequency) base = base == 0.0 ? 0.0 : 1.0 / base;
  double value = base / scale;
  const double factor = std::pow(10.0, decimals);
  // With 2 decimals, 2.678 rounds to 2.68 and truncates to 2.67.
  value = round ? std::round(value * factor) / factor : std::trunc(value * factor) / factor;
  return gen_format_fixed(value, decimals);
}

// A time is accepted too and becomes its rate, so "10 ns" gives 100; the six decimals round the
// result to whole hertz.
double clk_parse_mhz(const std::string& text) {
  const BIG_TIME t(text);
  if (!t.is_valid()) return 0.0;
  return gen_local_atof(t.to_string_without_unit(BIG_TIME::UNIT_MHZ, 6, true));
}
