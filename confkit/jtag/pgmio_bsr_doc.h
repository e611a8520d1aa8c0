// The content handler that reads an I/O pin state file into a
// boundary-scan register (see pgmio_ips.h).
#pragma once

#include <string>

#include "confkit/platform/export.h"
#include "confkit/platform/xmlsafe.h"

CONFKIT_API_BEGIN

class PGM_DEVICE;
class PGM_JTAG_BSR;

// Fills a register as the elements of a pin state file arrive. Element names
// are compared without regard to case, attribute names as written.
class PGMIO_BSR_DOC : public XML_SAFE_HANDLER {
 public:
  enum ERROR_STATE : int {
    NO_ERROR = 0,
    VERSION_MISSING = 1,
    PIN_NAME_MISSING = 2,
    VALUE_MISSING = 3,
    IPS_TAG_MISSING = 4,
    UNKNOWN_PIN = 5,
    INVALID_VALUE = 6,  // a value whose first character is no pin state; ends the parse
    UNKNOWN_ERROR = 8,
  };

  explicit PGMIO_BSR_DOC(PGM_JTAG_BSR* bsr) : m_bsr(bsr) {}

  void start_element(const std::string& name, const XML_SAFE_ATTRIBUTES& attrs) override;

  int get_error_state() const { return m_error_state; }
  // The pin name and value of the cell with an invalid value.
  const std::string& get_invalid_pin() const { return m_invalid_pin; }
  const std::string& get_invalid_value() const { return m_invalid_value; }
  int get_version() const { return m_version; }
  bool ips_seen() const { return m_ips_seen; }
  bool has_device() const { return m_has_device; }
  // The name of the device element, and the index's device of that name (null
  // when the index does not know it).
  const std::string& get_device_name() const { return m_device_name; }
  PGM_DEVICE* get_device() const { return m_device; }

 private:
  PGM_JTAG_BSR* m_bsr;
  int m_version = 0;
  bool m_ips_seen = false;
  bool m_has_device = false;
  std::string m_device_name;
  PGM_DEVICE* m_device = nullptr;
  int m_error_state = NO_ERROR;
  std::string m_invalid_pin;
  std::string m_invalid_value;
};

CONFKIT_API_END
