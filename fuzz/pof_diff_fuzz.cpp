// Feeds arbitrary bytes as the option areas of an old and a new enhanced
// configuration device image (the first half and the second half) to the
// checks of an update difference file, remote and local. The checks read the
// page-select field, the page table and the pages of both images; nothing is
// written.
//
// Both images are the device's full size (the checks refuse any shorter
// image), erased to 0xFF as a blank device is; each half of the input lies at
// the option bits' address, so the page-select field and the page table come
// from the input, and a longer input also fills the pages after them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/objfiles/pgmio_pof_diff.h"
#include "confkit/platform/notices.h"
#include "linden_device.h"

namespace {

struct IMAGES {
  PGM_DEVICE* device = nullptr;
  uint32_t option_address = 0;
  uint32_t device_bytes = 0;
  std::unique_ptr<PGMIO_BITFIELD> old_image, new_image;
};

// The device and two erased full-size images, made once: the checks only
// read the images, and each input's bytes are erased again after its run.
IMAGES* images() {
  static IMAGES* made = [] {
    auto* m = new IMAGES;
    if (!fuzz_linden_device(m->device, m->option_address)) return m;
    const uint32_t bits = m->device->get_pcf_info()->get_first(m->device->get_pcf())->get_device_bit_count();
    m->device_bytes = bits / 8;
    if (m->device_bytes <= m->option_address) return m;
    m->old_image = std::make_unique<PGMIO_BITFIELD>("Programmer", bits, true);
    m->new_image = std::make_unique<PGMIO_BITFIELD>("Programmer", bits, true);
    return m;
  }();
  return made;
}

// Copies bytes to the image at the option bits, as many as fit; the count.
size_t place(PGMIO_BITFIELD& image, const IMAGES& m, const uint8_t* bytes, size_t n) {
  const size_t fit = std::min<size_t>(n, m.device_bytes - m.option_address);
  if (fit > 0) std::memcpy(image.get_base_address() + m.option_address, bytes, fit);
  return fit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MSG_CAPTURE capture;
  IMAGES* m = images();
  if (m->old_image == nullptr) return 0;

  const size_t half = size / 2;
  const size_t old_bytes = place(*m->old_image, *m, data, half);
  const size_t new_bytes = place(*m->new_image, *m, data + half, size - half);
  for (bool remote : {true, false}) {
    for (const char* output : {"diff.pof", "diff.hex"}) {
      PGMIO_POF_DIFF diff(m->old_image.get(), m->new_image.get(), m->device, FIO_PATH(output),
                          FIO_PATH("new.pof"), FIO_PATH("old.pof"), remote);
      (void)diff.check();
    }
  }
  std::memset(m->old_image->get_base_address() + m->option_address, 0xFF, old_bytes);
  std::memset(m->new_image->get_base_address() + m->option_address, 0xFF, new_bytes);
  return 0;
}
