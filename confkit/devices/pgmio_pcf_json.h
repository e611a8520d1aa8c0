// Readable form of programming control records: JSON with the records'
// persisted field names. The device catalogue's control data are written in it
// (data/pcf), the database builder reads it, and "confconv pcf" prints it.
//
// Reading starts from each record's defaults: a field left out keeps its
// default value. Unknown field names, wrong types and out-of-range numbers are
// errors, reported with the path of the offending field.
#pragma once

#include <string>

#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

// One JSON object (a PGMIO_PCF_FILE_INFO) into a record.
bool pgmio_pcf_record_from_json(const std::string& json_text, PGMIO_PCF_FILE_INFO& record,
                                std::string& error);
// A JSON array of records, or an object {"records": [...]}, into a list.
bool pgmio_pcf_list_from_json(const std::string& json_text, PGMIO_PCF_FILE_INFO_LIST& list,
                              std::string& error);
// The list as indented JSON, every field present.
std::string pgmio_pcf_list_to_json(const PGMIO_PCF_FILE_INFO_LIST& list);

CONFKIT_API_END
