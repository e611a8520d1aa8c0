#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/conversion/pgmio_ccf.h"

bool PGMIO_F2P::convert_sram_files(PGMIO_CCF& conversion, std::vector<std::string>* report) {
  (void)conversion;
  (void)report;
  return false;
}
