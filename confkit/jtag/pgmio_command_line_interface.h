// The one call through which a command-line tool writes a program for a JTAG
// chain: STAPL text or byte code (the STAPL composer), or SVF (the SVF
// converter). Each call makes its own converter and destroys it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "confkit/platform/pathkit.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class PGM_CHAIN_ELEMENT;

class PGMIO_CMD_LN_INTERFACE {
 public:
  PGMIO_CMD_LN_INTERFACE() = default;
  ~PGMIO_CMD_LN_INTERFACE() = default;
  PGMIO_CMD_LN_INTERFACE(const PGMIO_CMD_LN_INTERFACE&) = default;
  PGMIO_CMD_LN_INTERFACE& operator=(const PGMIO_CMD_LN_INTERFACE&) = default;

  // A STAPL program (text, byte code or IEEE 1532 data, by the path's
  // extension) from the STAPL composer; byte code and IEEE 1532 data are
  // not part of this build (an internal error and false).
  bool create_output_file(const std::vector<PGM_CHAIN_ELEMENT*>& chain, const FIO_PATH& path);
  // An SVF program at the frequency text, with the programming voltage
  // "1.8v", "3.3v" or "5.0v" (anything else is the internal error "Invalid
  // programming voltage" and 3.3 V); comments as with_comments says; bit 1
  // (value 2) of flags sets the converter's mode flag.
  bool create_output_file(const std::vector<PGM_CHAIN_ELEMENT*>& chain, std::string frequency,
                          std::string voltage, const FIO_PATH& path, bool with_comments, uint32_t flags);

  // The voltage code and mode flag the SVF form hands to the converter.
  static uint32_t voltage_code(const std::string& voltage);
  static uint32_t mode_flag(uint32_t flags) { return (flags & 2u) != 0 ? 1u : 0u; }
};

CONFKIT_API_END
