// Adapter sources: the JSON form in which the product's adapters are kept
// (data/adapters) and from which the adapter store is built.
//
//   { "adapters": [ {
//       "id": 1,                         adapter identifier
//       "package": "T44",                package name (partsbook)
//       "dies": ["QD364A", "QD7064S"],   die names (partsbook)
//       "channel_groups": 2,
//       "exclusive_channels": [62, 63],  optional
//       "wiring": [["1", 0], ["2", 1]],  optional: pin and channel pairs, or
//       "wire_all_pins": 0,              optional: every package pin in pin
//                                        order to consecutive channels from
//                                        this one (after "wiring" entries)
//       "compatible": [["QD7064S", 44]], optional: die and pin count
//       "die_wiring": {"QD364A": [["1", 5]]},          optional
//       "sdin": {"QD364A": [[0, "0x00000010"]]},       optional: per die, or
//       "rdin": {...}, "sco": {...}, "rdo_sdo": {...}  "*" for every die
//   } ] }
//
// Pin names are stored in upper case; the pin count is the package's.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "confkit/devices/pgmio_adapter_info.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

// Reads the adapters of one source into out (an identifier given twice, in
// this source or one read before, is an error). False with a reason naming
// the adapter on any error.
bool pgmio_adapter_read_json(const std::string& text, std::map<int32_t, PGMIO_ADAPTER_MAPPING>& out,
                             std::string& reason);

CONFKIT_API_END
