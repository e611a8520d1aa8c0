#include "confkit/objfiles/pgmio_cfg_pof.h"

#include "confkit/conversion/pgmio_ccf.h"

bool append_update_files(PGMIO_PAGE_RECORDS& records, PGMIO_CCF& conversion,
                         std::vector<std::string>* report) {
  (void)records;
  (void)conversion;
  (void)report;
  return false;
}
