#include "confkit/objfiles/pgmio_hex_image.h"

#include "confkit/objfiles/pgmio_hex_reader.h"

MIMG_HEX_SOURCE pgmio_hex_image_source() {
  return [](const std::string& path, std::vector<MIMG_DATA_RUN>& runs, std::string& reason) {
    runs.clear();
    PGMIO_HEX_READER reader;
    if (!reader.read(FIO_PATH(path), false)) {
      reason = "the Intel HEX file cannot be read";
      return false;
    }
    for (PGMIO_HEX_SEGMENT& segment : reader.take_segments()) {
      runs.push_back(MIMG_DATA_RUN{uint64_t{segment.base} + segment.start, std::move(segment.data)});
    }
    return true;
  };
}
