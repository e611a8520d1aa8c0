// The device database's enumerations and part table.
//
// Dies (DEV_DEVICE_ENUM), families (DEV_FAMILY_ENUM, used both for a device's
// family and for its user family) and packages (DEV_PKG_ENUM) are plain
// numbers: the product device list and programming files carry them as such.
// Every value the library gives a meaning of its own is named here, so that no
// other module spells a bare number.
//
// Families. A device's user family selects its bitstream layout and its JTAG
// instruction table; for the devices the product ships, family and user family
// are equal except where noted. Values without a device are reserved (no value
// is ever reused for another meaning).
//
// Parts. A part is one ordering code (speed and temperature grades included).
// DEV_PART_MANAGER knows the parts whose traits change what the library does;
// any other text is "no part" (DEV_PART_NONE).
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

using DEV_DEVICE_ENUM = int32_t;
using DEV_FAMILY_ENUM = int32_t;
using DEV_PKG_ENUM = int32_t;
using DEV_PART_ENUM = int32_t;
using DEV_PART_TRAIT = int32_t;

// ---------------------------------------------------------------------------
// Families (and user families)
constexpr DEV_FAMILY_ENUM DEV_FAMILY_DUNNART_S = 1;     // DN10..S / DN10..E parts
constexpr DEV_FAMILY_ENUM DEV_FAMILY_TL1 = 2;           // TL1.. parts
constexpr DEV_FAMILY_ENUM DEV_FAMILY_TL1_A = 3;         // TL1..A parts
constexpr DEV_FAMILY_ENUM DEV_FAMILY_TOLM = 4;          // TOLM.. parts
constexpr DEV_FAMILY_ENUM DEV_FAMILY_SEXTANT = 5;       // processor-bearing SXT.. parts
constexpr DEV_FAMILY_ENUM DEV_FAMILY_HALYARD_II = 6;    // HY2.. parts (on-chip decompression, encryption)
constexpr DEV_FAMILY_ENUM DEV_FAMILY_ASC = 7;           // serial configuration devices
constexpr DEV_FAMILY_ENUM DEV_FAMILY_HALYARD = 8;       // HY1.. parts
constexpr DEV_FAMILY_ENUM DEV_FAMILY_FT20_C = 9;        // FT20..C parts
constexpr DEV_FAMILY_ENUM DEV_FAMILY_FTA = 10;          // FTA.. parts
constexpr DEV_FAMILY_ENUM DEV_FAMILY_FT20 = 11;         // FT20.. parts (no instruction table)
constexpr DEV_FAMILY_ENUM DEV_FAMILY_CFG_OTP = 12;      // older one-time configuration devices
constexpr DEV_FAMILY_ENUM DEV_FAMILY_CFG_EEPROM = 13;   // older EEPROM configuration devices
constexpr DEV_FAMILY_ENUM DEV_FAMILY_CRG = 14;          // CRG.. parts
constexpr DEV_FAMILY_ENUM DEV_FAMILY_HALYARD_TX = 15;   // HY1TX.. parts (no instruction table)
constexpr DEV_FAMILY_ENUM DEV_FAMILY_DUNNART_A = 16;    // DN10..A / DN10..V parts
constexpr DEV_FAMILY_ENUM DEV_FAMILY_DUNNART_B = 17;    // DN10..B parts
constexpr DEV_FAMILY_ENUM DEV_FAMILY_DUNNART = 18;      // DN10.. parts
constexpr DEV_FAMILY_ENUM DEV_FAMILY_WOMBAT = 19;       // WB1.. parts
constexpr DEV_FAMILY_ENUM DEV_FAMILY_MULGARA = 20;      // ML6.. parts
constexpr DEV_FAMILY_ENUM DEV_FAMILY_GM1 = 21;          // GM1.. parts (no instruction table)
constexpr DEV_FAMILY_ENUM DEV_FAMILY_RESERVED_22 = 22;  // reserved
constexpr DEV_FAMILY_ENUM DEV_FAMILY_INTEL_CFI = 23;    // flash memories with a common flash interface
constexpr DEV_FAMILY_ENUM DEV_FAMILY_QUENDA_T_B = 24;   // QD7..B parts
constexpr DEV_FAMILY_ENUM DEV_FAMILY_QUENDA = 25;       // QD3..A parts
constexpr DEV_FAMILY_ENUM DEV_FAMILY_QUENDA_T_AE = 26;  // QD7..AE parts
constexpr DEV_FAMILY_ENUM DEV_FAMILY_QUENDA_T_S = 27;   // QD7..S parts
constexpr DEV_FAMILY_ENUM DEV_FAMILY_QUENDA_A = 28;     // QD7..A parts
constexpr DEV_FAMILY_ENUM DEV_FAMILY_GM2 = 29;          // GM2.. parts (no STAPL or SVF support)
constexpr DEV_FAMILY_ENUM DEV_FAMILY_BILBY_A = 30;      // QD9..A parts
constexpr DEV_FAMILY_ENUM DEV_FAMILY_BILBY = 31;        // QD9.. parts
constexpr DEV_FAMILY_ENUM DEV_FAMILY_FT20_E = 32;       // FT20..E parts
constexpr DEV_FAMILY_ENUM DEV_FAMILY_NUMBAT = 33;       // flash-based QD.. parts
constexpr DEV_FAMILY_ENUM DEV_FAMILY_LINDEN = 34;       // flash-based enhanced configuration devices
constexpr DEV_FAMILY_ENUM DEV_FAMILY_RESERVED_35 = 35;  // reserved
constexpr DEV_FAMILY_ENUM DEV_FAMILY_HALYARD_ES = 36;   // user family of the frame geometry that
                                                        // carries HY110 engineering-sample data
constexpr DEV_FAMILY_ENUM DEV_FAMILY_GENERIC = 37;      // user-defined devices

// ---------------------------------------------------------------------------
// Dies
constexpr DEV_DEVICE_ENUM DEV_DEVICE_FTA30 = 1;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_FT2080E = 2;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_FT2060 = 3;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_TL150A = 4;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_TL130 = 5;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_TOLM20 = 6;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_CRG25 = 7;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_HY160_PROTOTYPE = 8;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_HY1TX20 = 9;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_GM1100 = 10;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_GM2200 = 11;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_DN1020S = 12;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_DN1020E = 13;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_DN1040A = 14;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_DN1040V = 15;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_DN1060B = 16;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_DN1080 = 17;
// Dies that take 64 extra clock bits with "use_dclk".
constexpr DEV_DEVICE_ENUM DEV_DEVICE_FT2020C = 18;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_FT2040C = 19;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_WB150 = 20;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_ML630A = 21;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_ML650 = 22;
// Dies 23 to 29: the devices that take a design-security key.
constexpr DEV_DEVICE_ENUM DEV_DEVICE_HY215 = 23;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_HY230 = 24;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_HY260 = 25;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_HY290 = 26;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_HY2130 = 27;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_HY2180 = 28;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_HY2230 = 29;
// Dies 30 to 34: serial configuration devices.
constexpr DEV_DEVICE_ENUM DEV_DEVICE_CDS1 = 30;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_CDS4 = 31;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_CDS16 = 32;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_CDS32 = 33;  // the 32-megabit device
constexpr DEV_DEVICE_ENUM DEV_DEVICE_CDS64 = 34;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_HY260ES = 35;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_QD7128B = 40;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_QD364A = 41;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_QD7256AE = 42;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_QD7064S = 43;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_QD7160A = 44;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_QD9120A = 45;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_QD9240 = 46;
// Dies 54 to 56: the older configuration devices.
constexpr DEV_DEVICE_ENUM DEV_DEVICE_CD1 = 54;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_CD4 = 55;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_CDB = 56;
// Dies 57 to 59: the processor-bearing devices (descriptor types 2, 1, 0).
constexpr DEV_DEVICE_ENUM DEV_DEVICE_SXTA10 = 57;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_SXTA4 = 58;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_SXTA1 = 59;
// Dies 69 and 74: option 60 is written as 0 for them.
constexpr DEV_DEVICE_ENUM DEV_DEVICE_HY120 = 69;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_HY140 = 74;
// Dies 101 to 107: flash memories with a common flash interface.
constexpr DEV_DEVICE_ENUM DEV_DEVICE_CFI8 = 101;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_CFI16 = 102;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_CFI32 = 103;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_CFI64 = 104;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_CFI128 = 105;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_CFI256 = 106;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_CFI512 = 107;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_QD240 = 160;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_QD570 = 161;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_QD1270 = 162;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_QD570ES = 163;  // engineering-sample flash-based die
// Dies 169 to 172: the flash-based enhanced configuration devices.
constexpr DEV_DEVICE_ENUM DEV_DEVICE_CDC = 169;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_CDD = 170;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_CDE = 171;  // the one that also writes HEX output
constexpr DEV_DEVICE_ENUM DEV_DEVICE_CDG = 172;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_HY110 = 174;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_HY125 = 175;
constexpr DEV_DEVICE_ENUM DEV_DEVICE_GENERIC = 186;  // user-defined devices

// ---------------------------------------------------------------------------
// Packages (letters and pin count as in the ordering codes)
constexpr DEV_PKG_ENUM DEV_PKG_F256 = 1;
constexpr DEV_PKG_ENUM DEV_PKG_F324 = 2;
constexpr DEV_PKG_ENUM DEV_PKG_F484 = 3;
constexpr DEV_PKG_ENUM DEV_PKG_F672 = 4;
constexpr DEV_PKG_ENUM DEV_PKG_F780 = 5;
constexpr DEV_PKG_ENUM DEV_PKG_F1020 = 6;
constexpr DEV_PKG_ENUM DEV_PKG_F1508 = 7;
constexpr DEV_PKG_ENUM DEV_PKG_FF780 = 8;
constexpr DEV_PKG_ENUM DEV_PKG_T44 = 9;
constexpr DEV_PKG_ENUM DEV_PKG_T56 = 10;
constexpr DEV_PKG_ENUM DEV_PKG_T100 = 11;
constexpr DEV_PKG_ENUM DEV_PKG_T144 = 12;
constexpr DEV_PKG_ENUM DEV_PKG_N8 = 13;
constexpr DEV_PKG_ENUM DEV_PKG_GENERIC = 14;  // user-defined devices
constexpr DEV_PKG_ENUM DEV_PKG_P8 = 15;

// ---------------------------------------------------------------------------
// Parts and their traits
constexpr DEV_PART_ENUM DEV_PART_NONE = 2005;
constexpr DEV_PART_TRAIT DEV_PART_TRAIT_ENGINEERING_SAMPLE = 15;
// The part is shown to users by its own ordering code rather than the device name.
constexpr DEV_PART_TRAIT DEV_PART_TRAIT_SHOWN_BY_ORDERING_CODE = 19;

struct DEV_NAMED_VALUE {
  int32_t value;
  const char* name;  // the identifier without its DEV_..._ prefix
};

struct DEV_PKG_INFO {
  DEV_PKG_ENUM value;
  const char* name;
  uint32_t n_pins;  // 0 for the generic package
};

struct DEV_PART_INFO {
  DEV_PART_ENUM value;
  const char* ordering_code;
  DEV_DEVICE_ENUM die;
  uint32_t traits;  // bit t set: the part has trait t
};

class DEV_PART_MANAGER {
 public:
  // The part whose ordering code equals the text (ASCII case ignored);
  // DEV_PART_NONE when there is none.
  static DEV_PART_ENUM get_part_enum_by_string(const std::string& text);
  // True when the part has the trait; false for DEV_PART_NONE, unknown parts
  // and traits outside 0 to 31.
  static bool test_part_trait_of(DEV_PART_ENUM part, DEV_PART_TRAIT trait);
  // The part's record, or null.
  static const DEV_PART_INFO* get_part_info(DEV_PART_ENUM part);
  static const std::vector<DEV_PART_INFO>& parts();

  // The named values, in increasing order.
  static const std::vector<DEV_NAMED_VALUE>& families();
  static const std::vector<DEV_NAMED_VALUE>& dies();
  static const std::vector<DEV_PKG_INFO>& packages();

  static bool is_known_family(DEV_FAMILY_ENUM family);
  static bool is_known_die(DEV_DEVICE_ENUM die);
  static bool is_known_package(DEV_PKG_ENUM package);
  // Name of a value ("" when unknown).
  static const char* get_family_name(DEV_FAMILY_ENUM family);
  static const char* get_die_name(DEV_DEVICE_ENUM die);
  static const char* get_package_name(DEV_PKG_ENUM package);
  // Pins of a package; 0 when unknown or generic.
  static uint32_t get_package_pin_count(DEV_PKG_ENUM package);
};

CONFKIT_API_END
