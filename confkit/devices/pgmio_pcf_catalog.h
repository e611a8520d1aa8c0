// The device catalogue's programming control data in its reviewable form.
//
// The sources are JSON files (data/pcf/*.json), each an object with two
// optional members:
//
//   "templates": { NAME: RECORD, ... }   records other records build on
//   "devices":   { PCF_NAME: ENTRY, ... } one entry per PCF name
//
// A RECORD is a PGMIO_PCF_FILE_INFO in the JSON form of pgmio_pcf_json.h with
// three additions that the expansion removes:
//   "extends"      a template name, or a list of them applied left to right;
//                  the record's own members are laid over them
//   "device_bits"  the device bit count, written into the first data field's
//                  rows (high 16 bits) and columns (low 16 bits)
//   "note"         free text for reviewers
// Laying one record over another merges objects member by member; arrays,
// numbers and texts are replaced; null removes an inherited member.
//
// An ENTRY is a RECORD (an entry of one variant) or {"records": [RECORD, ...]}
// for an entry with several variants. Template names live in one namespace
// across all sources; a PCF name is lower case letters, digits and "_".
//
// The counters that merely repeat a list's length (m_n_fields,
// m_n_exceptions, m_n_jedec_fields, m_sequence_length, m_n_sid_values,
// m_n_eram_locations, the Linden records' m_n_blocks, the ASC record's
// m_n_siid, the flash-array record's m_n_siid_bits) are filled in from the
// lists when a source leaves them out; a source that gives one must agree.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

using PGMIO_PCF_CATALOG_ENTRIES = std::map<std::string, PGMIO_PCF_FILE_INFO_LIST>;

class PGMIO_PCF_CATALOG {
 public:
  PGMIO_PCF_CATALOG();
  ~PGMIO_PCF_CATALOG();
  PGMIO_PCF_CATALOG(const PGMIO_PCF_CATALOG&) = delete;
  PGMIO_PCF_CATALOG& operator=(const PGMIO_PCF_CATALOG&) = delete;

  // Adds the templates and devices of one source text; source_name names it
  // in errors. A template or PCF name given twice (in any sources) is an error.
  bool add_source(const std::string& source_name, const std::string& json_text,
                  std::string& error);
  // Adds a source file, or every "*.json" file of a directory in name order.
  bool add_path(const std::string& path, std::string& error);

  // PCF names of the devices added so far, in order.
  std::vector<std::string> pcf_names() const;
  // Where a PCF name was defined ("" when unknown).
  std::string source_of(const std::string& pcf_name) const;

  // Expands one entry: templates applied, counters filled in, the records
  // read and checked with pgmio_pcf_check_record. Errors read
  // "<source>: devices.<name>.<field path>: <what>".
  bool expand(const std::string& pcf_name, PGMIO_PCF_FILE_INFO_LIST& list,
              std::string& error) const;
  // Expands every entry; stops at the first error.
  bool expand_all(PGMIO_PCF_CATALOG_ENTRIES& entries, std::string& error) const;

 private:
  struct IMPL;
  std::unique_ptr<IMPL> m_impl;
};

// The tags a container writer knows (tag 7 is only read, never written).
bool pgmio_pcf_is_writable_tag(uint16_t tag);
// The container extensions that tag lists are kept for: "sof", "pof", "psof", "jic".
const std::vector<std::string>& pgmio_pcf_tag_list_names();

// Checks what holds for every record whatever its device:
// - tag lists only under the four extension names, not empty, only writable
//   tags, each at most once, ending with the checksum tag 8;
// - the option register size (sum of the option sizes) is a multiple of 8;
// - m_n_option_bits is 16 or 32 when a list carries the option register (tag
//   18), else 0; options that read the option register read bits below that
//   width, and there are such options only when a list carries tag 18;
// - m_jtag_user_code_bytes is 1 or 4 when a list carries the user code (tag 19);
// - every counter agrees with its list, and the fixed-size texts fit;
// - the silicon-ID values hold m_n_sid_values x m_sid_length values and the
//   data-position table side x side entries.
// On failure error names the field and the rule.
bool pgmio_pcf_check_record(const PGMIO_PCF_FILE_INFO& record, std::string& error);
// Only the structural part of the checks: every counter agrees with its list
// and the fixed-size texts fit. The store reader refuses records that fail it,
// so code may trust the counters.
bool pgmio_pcf_check_counts(const PGMIO_PCF_FILE_INFO& record, std::string& error);

CONFKIT_API_END
