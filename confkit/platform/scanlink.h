// The JTAG server's list of user-defined devices.
//
// The server keeps, for the running process, the devices that users have
// defined by IDCODE (from chain description files or the device index). When
// the setting "scanlink_device_file" names a file, the list is read from that
// file on first use (and again whenever the setting names another file) and
// written back after every change, so definitions survive the run; without the
// setting the list lives in memory only.
//
// File form (text, CR LF line ends when written): a header line
// "# scanlink user devices", then one device per line:
//   <IDCODE hex> <don't-care mask hex> <IR length decimal> <features hex> <name>
// Lines that do not have this form are skipped; at most 4096 devices and lines
// of at most 1024 characters are read; names are 1 to 255 printable
// characters without blanks.
//
// A definition is refused when its name is empty or invalid, its IR length is
// 0, or another name already holds the same IDCODE under an overlapping mask
// (the server could not tell the two apart). Defining the same name and IDCODE
// again is accepted and changes nothing.
#pragma once

#include <cstdint>
#include <string>
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

enum AJI_ERROR : int32_t {
  AJI_NO_ERROR = 0,
  AJI_FAILURE = 1,
  AJI_INVALID_PARAMETER = 5,
  AJI_DEVICE_NOT_DEFINED = 31,
  AJI_DUPLICATE_IDCODE = 34,
  AJI_FILE_ERROR = 38,
  AJI_TOO_MANY_DEVICES = 47,  // the caller's record buffer is too small
};

// One user-defined device as exchanged with the server.
struct AJI_DEVICE {
  uint32_t device_id = 0;    // IDCODE
  uint32_t mask = 0;         // don't-care mask: a set bit is not compared
  uint8_t instruction_length = 0;
  uint32_t features = 0;     // zero unless the definer sets it
  const char* device_name = nullptr;  // zero-terminated
};

// Two-call protocol: with *count below the number of defined devices (or no
// buffer), *count is set to that number and the result is
// AJI_TOO_MANY_DEVICES (AJI_NO_ERROR when there are none); otherwise the first
// *count records are filled, *count is set to the number filled and the result
// is AJI_NO_ERROR. The names stay valid until the list changes.
AJI_ERROR aji_get_defined_devices(uint32_t* count, AJI_DEVICE* devices);
// Adds a device to the list (see the refusal rules above).
AJI_ERROR aji_define_device(const AJI_DEVICE* device);
// Removes the device with the same name and IDCODE; AJI_DEVICE_NOT_DEFINED
// when there is none.
AJI_ERROR aji_undefine_device(const AJI_DEVICE* device);

// Forgets every definition held in memory (the file is left as it is) and
// reads the file again on next use. For tests.
void scanlink_reset();

CONFKIT_API_END
