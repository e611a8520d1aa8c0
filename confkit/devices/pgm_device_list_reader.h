// Readers of the two device list files: the product device list
// "pgm_parts.txt" and the user device list named by the setting
// "user_defined_device_file".
//
// Both are whitespace-separated tokens, one record after another.
//
// Product list record:
//   name die family user-family package pins pcf-name microprocessor hidden
//   ir-length allow-none n { idcode mask } x n  aji-flags capture
// A name token beginning with "#" starts a comment: the rest of its line (at
// most 1023 characters) is skipped. The capture token is the IR capture value
// in hexadecimal, "/", and the IR capture mask in hexadecimal.
//
// User list record (names are upper-cased):
//   name ir-length allow-none n { idcode mask } x n
//
// Integer fields are decimal (with an optional sign) or hexadecimal with "0x".
// A value that cannot be read (malformed, out of range, or missing at the end
// of the text) ends the reading: the record being read is kept, with the
// defaults for that value and every value after it, and no further record is
// read. IDCODE/mask pairs are kept only when both values of the pair were read.
// A record whose IR length is above 255 (the JTAG server takes 8 bits) is read
// to its end and skipped, with a warning naming its line and the source; the
// records after it are read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "confkit/devices/pgmio_jtag_info.h"
#include "confkit/platform/partsbook.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

struct PGM_DEVICE_RECORD {
  std::string name;
  DEV_DEVICE_ENUM die = DEV_DEVICE_GENERIC;
  DEV_FAMILY_ENUM family = DEV_FAMILY_GENERIC;
  DEV_FAMILY_ENUM user_family = DEV_FAMILY_GENERIC;
  DEV_PKG_ENUM package = DEV_PKG_GENERIC;
  uint32_t n_pins = 0;
  std::string pcf_name;
  bool microprocessor = false;
  bool hidden = false;
  uint32_t ir_length = 0;
  bool allow_none = true;
  std::vector<PGM_IDCODE> idcodes;
  uint32_t aji_flags = 0;
  uint32_t ir_capture = 0;
  uint32_t ir_capture_mask = 0;
};

// Largest list file read; a longer file is read up to this size.
constexpr uint64_t PGM_DEVICE_LIST_MAX_BYTES = 16u << 20;

// source names the list in warnings (its file path).
std::vector<PGM_DEVICE_RECORD> pgm_read_product_device_list(std::string_view text,
                                                             std::string_view source = {});
std::vector<PGM_DEVICE_RECORD> pgm_read_user_device_list(std::string_view text,
                                                          std::string_view source = {});

// Reads a list file into text; false when it does not exist or cannot be read.
bool pgm_read_device_list_file(const std::string& path, std::string& text);

// The capture token: value up to the first "/", mask after it (0 without a
// "/"). Digits are "0" to "9" and letters of either case; any other character
// counts as its upper-case code minus 55.
void pgm_parse_capture_token(std::string_view token, uint32_t& value, uint32_t& mask);

CONFKIT_API_END
