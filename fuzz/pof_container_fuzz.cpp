// Fuzz target for the object-file container reader: the input is written to a
// temporary file, prechecked, and read for a catalogue device of the file
// type its header names (for each type the device with the fewest bits, so
// small inputs reach the end of the read). No input may crash, hang or read
// out of bounds; a handed-out memory image is listed as well.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/objfiles/pgmio_crc.h"
#include "confkit/objfiles/pgmio_pof.h"
#include "confkit/platform/bootpack.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"

#include "pof_targets.h"

namespace {

using namespace pof_fuzz;

// Prechecks and reads one file image for the device of its header's type.
void read_one(TARGETS& t, const uint8_t* data, size_t size) {
  if (!write_input(t, data, size)) return;
  MSG_CAPTURE quiet;  // one input's messages, dropped after it

  PGM_DEVICE* found = nullptr;
  std::string name;
  PGMIO_POFIO::precheck(t.path, &found, name);

  PGM_DEVICE* device = nullptr;
  std::string extension;
  if (!device_for_header(t, data, size, device, extension)) return;

  std::unique_ptr<PGMIO_BITFIELD> bitfield;
  std::unique_ptr<MIMG_BASE> image;
  if (PGMIO_POFIO(device, extension).read(t.path, &bitfield, &image) && image) {
    const std::string listing = image->dump_text();
    if (listing.empty()) std::abort();
  }
}

}  // namespace

// Each input is read as it is, and once more with its last two bytes made the
// checksum of everything before them, so that changed files whose checksum
// packet is last get past the checksum to the decoders behind it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TARGETS& t = targets();
  if (t.path.empty()) return 0;
  read_one(t, data, size);
  const std::vector<uint8_t> repaired = with_repaired_checksum(data, size);
  if (!repaired.empty()) read_one(t, repaired.data(), repaired.size());
  return 0;
}
