// Reading an SRAM Object File for packetlens.
//
// The library's device-file reader is not part of this build yet, so the read
// reports the reader as unavailable and fails; packetlens then ends with its
// usual failure. When the reader is there, this function calls it with the
// path, out-pointers for the status word, bitfield and device (released here,
// unused), an empty second path, no text output and the memory-image
// out-pointer, and hands the image to the caller.
#include "sof_reader.h"

#include "confkit/platform/notices.h"

bool packetlens_read_sof(const std::string& full_path, std::unique_ptr<MIMG_BASE>& image) {
  image.reset();
  MSG_E unavailable;
  unavailable.fill_args(
      "Can't read SRAM Object File %1!s! -- the device file reader is not available in this "
      "build/EPACKETLENS_SOF_READER_UNAVAILABLE",
      0, full_path);
  unavailable.post();
  return false;
}
