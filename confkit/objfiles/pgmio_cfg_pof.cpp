#include "confkit/objfiles/pgmio_cfg_pof.h"

#include "confkit/conversion/pgmio_ccf.h"
#include "confkit/conversion/pgmio_flash_block.h"

bool write_conversion_files(PGMIO_PAGE_RECORDS& records, PGMIO_CCF& conversion,
                            std::vector<std::string>* report) {
  (void)records;
  (void)conversion;
  (void)report;
  return false;
}

bool build_page_block(const PGMIO_PAGE_RECORD& lines, std::unique_ptr<PGMIO_FLASH_BLOCK>& block,
                      PGMIO_CCF& conversion) {
  (void)lines;
  (void)block;
  (void)conversion;
  return false;
}
