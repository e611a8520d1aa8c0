// Configuration-device programming files: the page images of a conversion
// laid into a configuration device and written as Programmer Object Files
// (or a JTAG Indirect Configuration file), and the update page appended to
// an existing Programmer Object File.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "confkit/core/pgmio_bit_vector.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class PGMIO_CCF;
class PGMIO_FLASH_BLOCK;

// One page of a conversion: per data line, the line's chain bitstream as a
// list in reverse sending order (as create_concatenated_bitstream makes it).
using PGMIO_PAGE_RECORD = std::vector<PGMIO_BIT_VECTOR_LIST>;
using PGMIO_PAGE_RECORDS = std::vector<PGMIO_PAGE_RECORD>;

// Builds every page's block, lays the pages into the conversion's
// configuration device and writes its Programmer Object File(s) (or JTAG
// Indirect Configuration file), then the raw outputs of page 0. report (when
// given) receives one line per file written.
bool write_conversion_files(PGMIO_PAGE_RECORDS& records, PGMIO_CCF& conversion,
                            std::vector<std::string>* report);

// Interleaves the data lines of one page bit by bit into one page image,
// pads it, compresses it when asked and hands it out as a main-block page of
// the conversion's current page.
bool build_page_block(const PGMIO_PAGE_RECORD& lines, std::unique_ptr<PGMIO_FLASH_BLOCK>& block,
                      PGMIO_CCF& conversion);

// Adds the update page (record 1) to the old Programmer Object File of page
// 0 and writes the new file and, when the conversion names one, the update
// difference file. report (when given) receives one line per file written.
bool append_update_files(PGMIO_PAGE_RECORDS& records, PGMIO_CCF& conversion,
                         std::vector<std::string>* report = nullptr);

CONFKIT_API_END
