// Fuzz target for the inspection read of the object-file container (the
// outline mode, which checks every packet and the checksum but skips the bulk
// data): each input is read for the catalogue device of its header's type in
// both modes, which must agree on every input. Either both fail, or both
// succeed with the same sizes, texts, numbers and memory image, the outline
// without its data. No input may crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "confkit/core/pgmio_bitfield.h"
#include "confkit/objfiles/pgmio_pof.h"
#include "confkit/platform/bootpack.h"
#include "confkit/platform/notices.h"

#include "pof_targets.h"

namespace {

using namespace pof_fuzz;

std::string shown(const PGMIO_BITFIELD& bitfield, PGM_DEVICE* device) {
  std::ostringstream out;
  bitfield.dump(out, device, false);
  out << bitfield.get_bit_size() << ' ' << bitfield.get_sec_bit_size() << ' '
      << bitfield.get_cff_byte_size() << ' ' << bitfield.get_unvm_byte_size() << ' '
      << bitfield.get_crc_value() << ' ' << (bitfield.get_flash_mapping() != nullptr);
  return out.str();
}

void read_both(TARGETS& t, const uint8_t* data, size_t size) {
  PGM_DEVICE* device = nullptr;
  std::string extension;
  if (!device_for_header(t, data, size, device, extension) || !write_input(t, data, size)) return;
  MSG_CAPTURE quiet;  // one input's messages, dropped after it
  std::unique_ptr<PGMIO_BITFIELD> whole, outline;
  std::unique_ptr<MIMG_BASE> whole_image, outline_image;
  const bool whole_ok = PGMIO_POFIO(device, extension).read(t.path, &whole, &whole_image);
  const bool outline_ok = PGMIO_POFIO(device, extension)
                              .read(t.path, &outline, &outline_image, PGMIO_POFIO::READ_MODE::OUTLINE);
  if (whole_ok != outline_ok) std::abort();
  if (!whole_ok) return;
  if (!whole || !outline || !whole->has_data() || outline->has_data() || outline->get_byte_size() != 0) {
    std::abort();
  }
  if (shown(*whole, device) != shown(*outline, device)) std::abort();
  if ((whole_image == nullptr) != (outline_image == nullptr)) std::abort();
  if (whole_image && whole_image->dump_text() != outline_image->dump_text()) std::abort();
}

}  // namespace

// Each input is read as it is, and once more with its checksum repaired.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TARGETS& t = targets();
  if (t.path.empty()) return 0;
  read_both(t, data, size);
  const std::vector<uint8_t> repaired = with_repaired_checksum(data, size);
  if (!repaired.empty()) read_both(t, repaired.data(), repaired.size());
  return 0;
}
