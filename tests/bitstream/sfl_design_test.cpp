// Serial flash loader designs: every catalogue device that supports a serial
// flash loader has its design in the device database, a valid SRAM Object
// File of the device's size whose bitstream builds.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/objfiles/pgmio_device_file_reader.h"
#include "confkit/platform/bootpack.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"

namespace {

TEST(SerialFlashLoaderDesigns, EverySupportingDeviceHasOne) {
  size_t checked = 0;
  // An ASSERT that fails in this loop ends the whole test, so devices later in the catalogue are
  // not examined in that run.
  for (const auto& owned : PGM_DEVICE_INDEX::get_device_list()) {
    PGM_DEVICE* d = owned.get();
    PGM_CHAIN_ELEMENT probe(d);
    const int32_t family = d->get_family_type();
    // The answer is compared for each device before the skip below, so a family that wrongly gains
    // support fails here as well as one that loses it.
    EXPECT_EQ(probe.supports_sfl(), family == 6 || family == 9 || family == 32) << d->get_name();
    if (!probe.supports_sfl()) continue;
    SCOPED_TRACE(d->get_name());
    FIO_PATH path;
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::get_sfl_filename(d, &path));
    ASSERT_TRUE(FIO_FILE_SYSTEM::exists(path)) << path.str();
    // A fresh capture per device keeps one device's internal errors from being counted against the
    // next.
    MSG_CAPTURE capture;
    int32_t time = 0;
    std::unique_ptr<PGMIO_BITFIELD> design;
    std::unique_ptr<MIMG_BASE> image;
    PGM_DEVICE* read_device = nullptr;
    std::string name;
    ASSERT_TRUE(PGMIO_DEVICE_FILE_READER::read_file(path.str(), time, design, read_device, "", &name, &image));
    EXPECT_EQ(read_device, d);
    EXPECT_EQ(design->get_bit_size(), d->get_pcf_info()->get_first(d->get_pcf())->get_device_bit_count());
    PGM_CHAIN_ELEMENT e(d);
    // The move leaves design null, so the size check on it has to stay above this line.
    e.set_bitfield(std::move(design));
    e.init_bv_list();
    PGMIO_F2P(d, d->get_name(), true).create_bitstream(&e, nullptr);
    EXPECT_GT(e.get_bitstream_size(false), 0u);
    EXPECT_TRUE(capture.internal_errors.empty()) << capture.internal_errors.front();
    ++checked;
  }
  // A lower bound is needed because the loop would also pass with no supporting device in the
  // catalogue.
  EXPECT_GE(checked, 11u);
}

}  // namespace
