// The sample of every catalogue device, as "confconv sample" writes it, is a
// design the device accepts: it reads back, and a design of a bitstream
// family builds its bitstream in every mode the device supports (a flash
// CPLD's design its flash image) without a single internal error; the image
// of a serial or an enhanced configuration device converts to the raw form
// that device is programmed from.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/objfiles/pgmio_device_file_reader.h"
#include "confkit/platform/bootpack.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/tunables.h"
#include "test_support.h"

namespace {

constexpr uint32_t kFlashCpldFamily = 33;
constexpr uint32_t kSerialConfigFamily = 7;
constexpr uint32_t kLindenFamily = 34;

struct DESIGN {
  std::unique_ptr<PGMIO_BITFIELD> bitfield;
  PGM_DEVICE* device = nullptr;
  std::unique_ptr<MIMG_BASE> image;
};

bool read_design(const std::string& path, DESIGN& d) {
  int32_t status = 0;
  return PGMIO_DEVICE_FILE_READER::read_file(path, status, d.bitfield, d.device, "", nullptr, &d.image) &&
         d.bitfield != nullptr && d.device != nullptr;
}

// Reads the design and builds its bitstream in one mode; the internal
// errors reported.
std::vector<std::string> build(const std::string& path, uint32_t mode, size_t& frames) {
  DESIGN design;
  if (!read_design(path, design)) return {"the design reads back"};
  MSG_CAPTURE capture;
  PGM_CHAIN_ELEMENT element(design.device);
  element.set_bitfield(std::move(design.bitfield));
  element.set_stripe_data(std::move(design.image));
  element.init_bv_list();
  std::vector<std::string> messages;
  PGMIO_F2P f2p(design.device, design.device->get_name(), false);
  f2p.set_pgm_mode(static_cast<PGMIO_PASSIVE_PROGRAMMING_MODE>(mode));
  f2p.create_bitstream(&element, &messages);
  frames = 0;
  for (const auto& v : *element.get_bv_list()) frames += v->get_type() == PGMIO_CORE_FRAME;
  return capture.internal_errors;
}

TEST(ConfconvSampleBuilds, EveryCatalogueDeviceSampleBuildsInEveryModeItSupports) {
  ScratchDir dir;
  // Devices that the catalogue lists only with a setting on are sampled too.
  write_text(dir.file("ostrel.ini"), "pgm_allow_cds32=on\n");
  const CFG_SCOPED_VALUE allow("pgm_allow_cds32", "on");
  size_t designs = 0, bitstreams = 0, images = 0;
  for (const auto& owned : PGM_DEVICE_INDEX::get_device_list()) {
    PGM_DEVICE* d = owned.get();
    SCOPED_TRACE(d->get_name());
    for (const char* ext : {".sof", ".pof"}) std::filesystem::remove(dir.file(std::string("sample") + ext));
    const PROGRAM_RESULT r =
        run_program(dir.path(), "confconv", "sample --device " + d->get_name() + " --seed 7 sample",
                    "OSTREL_INI=" + dir.file("ostrel.ini"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const bool sof = std::filesystem::exists(dir.file("sample.sof"));
    DESIGN design;
    ASSERT_TRUE(read_design(dir.file(sof ? "sample.sof" : "sample.pof"), design));
    EXPECT_EQ(design.device, d);
    if (!sof) {
      // A configuration device's image: a serial device's image becomes raw
      // programming data, an enhanced device's image Intel HEX.
      const uint32_t uf = d->get_user_family_type();
      const char* output = uf == kSerialConfigFamily ? "out.rpd" : uf == kLindenFamily ? "out.hex" : nullptr;
      if (output != nullptr) {
        const PROGRAM_RESULT c = run_program(dir.path(), "confconv", std::string("convert sample.pof -o ") + output,
                                             "OSTREL_INI=" + dir.file("ostrel.ini"));
        EXPECT_EQ(c.status, 0) << c.err;
        EXPECT_TRUE(std::filesystem::exists(dir.file(output)));
        ++images;
      }
      continue;
    }
    ++designs;
    const uint32_t uf = d->get_user_family_type();
    const PGMIO_PCF_FILE_INFO* rec = d->get_pcf_info()->get_first(d->get_pcf());
    ASSERT_NE(rec, nullptr);
    if (uf == kFlashCpldFamily) {
      MSG_CAPTURE capture;
      std::unique_ptr<PGMIO_BITFIELD> flash;
      PGMIO_F2P::create_quoll_flash_data(design.bitfield.get(), flash, d, false);
      EXPECT_TRUE(capture.internal_errors.empty()) << testing::PrintToString(capture.internal_errors);
      EXPECT_NE(flash, nullptr);
      continue;
    }
    if (!rec->get_enable_f2p()) continue;  // programmed over JTAG only, no bitstream
    const uint32_t mask = rec->get_prog_mode_mask();
    const uint32_t n_frames = rec->get_device_bit_count() / rec->get_f2p_constants().m_frame_bits;
    for (uint32_t mode = 0; mode < 8; ++mode) {
      if ((mask & (1u << mode)) == 0) continue;
      // A processor memory image is sent ahead of the frames, which fast
      // passive parallel configuration does not take.
      if (mode == PGMIO_FAST_PARALLEL && design.image != nullptr) continue;
      SCOPED_TRACE(testing::Message() << "mode " << mode);
      size_t frames = 0;
      const auto errors = build(dir.file("sample.sof"), mode, frames);
      EXPECT_TRUE(errors.empty()) << testing::PrintToString(errors);
      EXPECT_EQ(frames, n_frames);
      ++bitstreams;
    }
  }
  EXPECT_GE(designs, 40u);
  EXPECT_GE(bitstreams, 50u);
  EXPECT_GE(images, 8u);
}

}  // namespace
