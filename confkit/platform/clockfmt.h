// Time and frequency values with units.
//
// BIG_TIME parses a number with an optional unit. Frequency units: "Hz", "kHz",
// "MHz", "GHz" (compared without regard to case; a blank between number and unit
// is allowed). Time units: "s", "ms", "us", "ns", "ps". A number without unit is
// taken as megahertz. The value is kept in hertz for frequencies and seconds for
// times; a text that does not parse gives an invalid value of 0.
#pragma once

#include <string>
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class BIG_TIME {
 public:
  // Unit numbers for to_string_without_unit.
  enum UNIT {
    UNIT_PS = 1, UNIT_NS = 2, UNIT_US = 3, UNIT_MS = 4, UNIT_S = 5,
    UNIT_HZ = 6, UNIT_KHZ = 7, UNIT_MHZ_OLD = 8, UNIT_MHZ = 9, UNIT_GHZ = 10
  };

  BIG_TIME() = default;
  explicit BIG_TIME(const std::string& text);

  bool is_valid() const { return m_valid; }
  bool is_frequency() const { return m_frequency; }
  // The value in hertz (frequencies) or seconds (times).
  double base_value() const { return m_value; }

  // The value in the given unit, formatted with the given number of decimals
  // ('.' as decimal point). Frequencies convert to time units as periods and
  // times to frequency units as rates. round: round to nearest, else truncate.
  std::string to_string_without_unit(int unit, int decimals, bool round) const;

 private:
  bool m_valid = false;
  bool m_frequency = true;
  double m_value = 0.0;
};

// Parses a frequency text into megahertz; 0 when it does not parse.
double clk_parse_mhz(const std::string& text);

CONFKIT_API_END
