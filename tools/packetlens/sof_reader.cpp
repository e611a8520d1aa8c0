// Reading an SRAM Object File for packetlens: through the library's device-file
// reader, which finds the file, checks the container and, for a processor
// device, hands back the memory image the file carries. The programming data
// are checked and skipped, not kept (the inspection read), so memory stays
// small whatever the size of the design.
#include "sof_reader.h"

#include <cstdint>

#include "confkit/core/pgmio_bitfield.h"
#include "confkit/objfiles/pgmio_device_file_reader.h"

bool packetlens_read_sof(const std::string& full_path, std::unique_ptr<MIMG_BASE>& image) {
  image.reset();
  // The status word, bitfield and device are not used here; the bitfield is
  // released when this function returns.
  int32_t status = 0;
  std::unique_ptr<PGMIO_BITFIELD> bitfield;
  PGM_DEVICE* device = nullptr;
  std::unique_ptr<MIMG_BASE> read_image;
  if (!PGMIO_DEVICE_FILE_READER::inspect_file(full_path, status, bitfield, device, "", nullptr,
                                              &read_image)) {
    return false;
  }
  image = std::move(read_image);
  return true;
}
