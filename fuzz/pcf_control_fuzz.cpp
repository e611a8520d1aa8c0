// Feeds arbitrary bytes, as a binary control file, to the header check and
// the record reader.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "confkit/devices/pgmio_pcf_data_server.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static GEN_TEMP_FILE file("fuzz-control", "pcf");
  {
    FIO_BIN_OFILE out(file.path());
    out.write(data, size);
    out.close();
  }
  MSG_CAPTURE quiet;
  FIO_BIN_IFILE in(file.path());
  if (PGMIO_PCF_DATA_SERVER::ge_fread_header(in)) {
    (void)PGMIO_PCF_DATA_SERVER::examine_control_file(in);
  }
  return 0;
}
