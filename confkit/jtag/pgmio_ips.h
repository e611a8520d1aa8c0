// I/O pin state files: for one device of a chain, the state each I/O pin is
// held in while the device is programmed (driven low or high, high
// impedance, or sampled and sustained), as a small XML document:
//
//   <?xml version="1.0" encoding="US-ASCII" standalone="yes"?>
//   <ips version="2.0" default_value="Z">
//   	<device name="QD7128BT100"/>
//   	<bsr_cell pin_name="A1" user_name="" value="1" locked="0"/>
//   </ips>
//
// Written from a boundary-scan register (one bsr_cell per named cell, in cell
// order; no-connect cells are left out) and read back into it with the SAX2
// content handler PGMIO_BSR_DOC (pgmio_bsr_doc.h) on the hardened reader of
// xmlsafe.h. This header needs no XML headers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "confkit/platform/pathkit.h"
#include "confkit/platform/partsbook.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class PGM_DEVICE;
class PGM_JTAG_BSR;

// The pin name of cells that are not connected to a pin.
inline constexpr const char* PGMIO_IPS_NC_PIN = "NC";

// Writes the pin state file of a register (whole or nothing). An open or write
// failure reports EPGMIO_FILE_IO_ERROR with the full path.
bool pgmio_write_ips_file(const PGM_JTAG_BSR& bsr, const std::string& device_name,
                          const FIO_PATH& path);
// Reads a pin state file into the register of the device. Cells change as
// their elements arrive, so a failed read can leave earlier cells changed.
// Reports: EPGMIO_FILE_IO_ERROR (cannot be opened), EPGMIO_BSR_INIT_ERROR
// (platform or parse failure), the message of the handler's error state, or
// EPGMIO_IPS_DEVICE_MISMATCH (a named device other than this one, or a file
// of version 2 or later without a device element).
bool pgmio_read_ips_file(PGM_JTAG_BSR& bsr, const PGM_DEVICE& device, const FIO_PATH& path);

// Names the cells of a register whose cells are all still unnamed (all
// "NC") after the pins of the package, cell i after pin i; a register with
// any named cell is left as it is. True when the register has named cells
// afterwards.
bool pgmio_name_bsr_cells(PGM_JTAG_BSR& bsr, DEV_PKG_ENUM package);
// Applies clamp entries of a programming file ("pin,user name,setting,locked"
// each): the setting, the user name (none when empty) and the lock of the
// named cell. Entries that do not have this form or name no cell are skipped;
// the number applied is returned.
uint32_t pgmio_apply_clamps(PGM_JTAG_BSR& bsr, const std::vector<std::string>& clamps);

CONFKIT_API_END
