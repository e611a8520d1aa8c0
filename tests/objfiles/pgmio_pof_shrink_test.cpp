// Reading a container whose file is shorter than it claims: cut at any point
// before it is read, or cut by another process while the read is under way.
// Either gives a read error (or, when the cut came too late, the whole data),
// never a crash.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "confkit/conversion/pgmio_flash_mapping.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_data_server.h"
#include "confkit/objfiles/pgmio_pof.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/utilkit.h"
#include "test_support.h"

namespace {

constexpr const char* kLarge = "CFI512";  // a 64 MiB configuration flash

class PofShrink : public ::testing::Test {
 protected:
  void SetUp() override {
    PGM_DEVICE_INDEX::reset();
    gen_set_device_db_fullpath("");
    PGMIO_PCF_DATA_SERVER::begin_read();
  }
  void TearDown() override { PGM_DEVICE_INDEX::reset(); }

  // Writes a patterned design and returns its path. bytes receives the finished file and data the
  // bitfield's own bytes, so a caller can restore the file or judge what was read back; either may
  // be null.
  std::string write_design(PGM_DEVICE* dev, const std::string& ext, std::vector<uint8_t>* bytes,
                           std::vector<uint8_t>* data = nullptr) {
    const uint32_t bits = dev->get_pcf_info()->get_first(dev->get_pcf())->get_device_bit_count();
    PGMIO_BITFIELD b("Test", bits, false);
    // 13 is odd, so the pattern 5, 18, 31 and so on runs through 256 different values before it
    // repeats, and a short shift of the data shows up.
    for (size_t i = 0; i < b.data().size(); ++i) b.data()[i] = static_cast<uint8_t>(i * 13 + 5);
    // The last byte keeps only the bits the device has: with bits % 8 equal to 3 the mask is 7.
    // Bits above the count stay clear.
    if (bits % 8) b.data().back() &= static_cast<uint8_t>((1u << (bits % 8)) - 1);
    if (ext == "pof") {
      // A configuration-device file carries its page layout.
      auto mapping = std::make_unique<PGMIO_FLASH_MAPPING>();
      mapping->add_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK,
                        std::make_unique<PGMIO_FLASH_BLOCK>(0, nullptr, bits, bits, "Page_0"));
      mapping->set_option_block(0, nullptr, 512, "Options");
      b.set_sec_bitfield(std::make_unique<PGMIO_SEC_BITFIELD>(0, false));
      b.set_flash_mapping(std::move(mapping));
    }
    const std::string path = dir.file("design." + ext);
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(PGMIO_POFIO(dev, ext).write(path, &b, dev->get_name(), nullptr, nullptr));
    if (bytes) *bytes = read_bytes(path);
    if (data) data->assign(b.data().begin(), b.data().end());
    return path;
  }
  ScratchDir dir;
};

TEST_F(PofShrink, EveryCutBeforeTheReadIsAReadError) {
  PGM_DEVICE* dev = PGM_DEVICE_INDEX::lookup_device("DN1020SF484");
  ASSERT_NE(dev, nullptr);
  std::vector<uint8_t> whole;
  const std::string path = write_design(dev, "sof", &whole);
  // The largest fixed cut below is 60, so this keeps begin() + cut inside the vector.
  ASSERT_GT(whole.size(), 64u);
  // Inside the header, inside each early packet, inside the data, before the checksum.
  std::vector<size_t> cuts = {0, 1, 5, 11, 12, 13, 20, 40, 60, whole.size() / 2, whole.size() - 3,
                              whole.size() - 1};
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    write_bytes(path, std::vector<uint8_t>(whole.begin(), whole.begin() + cut));
    MSG_CAPTURE capture;
    std::unique_ptr<PGMIO_BITFIELD> back;
    EXPECT_FALSE(PGMIO_POFIO(dev, "sof").read(path, &back, nullptr));
    EXPECT_EQ(back, nullptr);
    EXPECT_FALSE(capture.identifiers().empty()) << "a cut file is reported";
  }
}

TEST_F(PofShrink, FileCutWhileItIsReadGivesAnErrorOrTheWholeData) {
  PGM_DEVICE* dev = PGM_DEVICE_INDEX::lookup_device(kLarge);
  ASSERT_NE(dev, nullptr);
  std::vector<uint8_t> whole, data;
  const std::string path = write_design(dev, "pof", &whole, &data);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // The round before may have left the file truncated, so each round starts by writing it whole
    // again.
    write_bytes(path, whole);
    std::atomic<bool> started{false};
    std::thread cutter([&] {
      while (!started.load()) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::microseconds(200 * round));
      // Rounds 0 to 3 wait 0, 200, 400 and 600 microseconds and cut to a half, a third, a quarter
      // and a fifth, so the cut meets the read at different stages.
      ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(whole.size() / (2 + round))), 0);
    });
    MSG_CAPTURE capture;
    std::unique_ptr<PGMIO_BITFIELD> back;
    // Raised right before the read, so that the cut does not come while this thread is still
    // setting up.
    started = true;
    const bool ok = PGMIO_POFIO(dev, "pof").read(path, &back, nullptr);
    // The thread uses path, whole, started and round by reference and must end before they change
    // or go away. Joining before the assertions also matters: a fatal one returns, and destroying
    // a thread that is still joinable terminates the program.
    cutter.join();
    if (ok) {
      ASSERT_NE(back, nullptr);
      EXPECT_TRUE(back->data() == data) << "a read that succeeds has every byte";
    } else {
      EXPECT_EQ(back, nullptr);
      EXPECT_FALSE(capture.identifiers().empty());
    }
  }
}

// A large erased image with a few bytes written (at page borders, in the
// last byte) is written without its untouched pages being read: the file and
// the report line are those of the same bytes held in memory of their own.
TEST_F(PofShrink, ErasedImagesWriteLikeTheirCopies) {
  PGM_DEVICE* dev = PGM_DEVICE_INDEX::lookup_device(kLarge);
  ASSERT_NE(dev, nullptr);
  const uint32_t bits = dev->get_pcf_info()->get_first(dev->get_pcf())->get_device_bit_count();
  const auto make = [bits](PGMIO_BITFIELD& b) {
    auto mapping = std::make_unique<PGMIO_FLASH_MAPPING>();
    mapping->add_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK,
                      std::make_unique<PGMIO_FLASH_BLOCK>(0, nullptr, bits, bits, "Page_0"));
    mapping->set_option_block(0, nullptr, 512, "Options");
    b.set_sec_bitfield(std::make_unique<PGMIO_SEC_BITFIELD>(0, false));
    b.set_flash_mapping(std::move(mapping));
  };
  PGMIO_BITFIELD erased("Test", bits, true);
  const size_t n = erased.get_byte_size();
  for (size_t at : {size_t{0}, size_t{4095}, size_t{4096}, size_t{1} << 21, n / 2 + 3, n - 2, n - 1})
    erased.data()[at] = static_cast<uint8_t>(at * 7 + 1);
  ASSERT_FALSE(erased.untouched_erased_runs().empty());
  PGMIO_BITFIELD copy("Test", bits, false);
  std::copy(erased.data().begin(), erased.data().end(), copy.data().begin());
  ASSERT_TRUE(copy.untouched_erased_runs().empty());
  make(erased);
  make(copy);
  std::vector<std::string> erased_report, copy_report;
  ASSERT_TRUE(PGMIO_POFIO(dev, "pof").write(dir.file("erased.pof"), &erased, dev->get_name(), nullptr, &erased_report));
  ASSERT_TRUE(PGMIO_POFIO(dev, "pof").write(dir.file("copy.pof"), &copy, dev->get_name(), nullptr, &copy_report));
  EXPECT_TRUE(read_bytes(dir.file("erased.pof")) == read_bytes(dir.file("copy.pof")));
  ASSERT_EQ(erased_report.size(), 1u);
  ASSERT_EQ(copy_report.size(), 1u);
  EXPECT_EQ(erased_report[0].substr(0, erased_report[0].find(" ; ")),
            copy_report[0].substr(0, copy_report[0].find(" ; ")));
  std::unique_ptr<PGMIO_BITFIELD> back;
  ASSERT_TRUE(PGMIO_POFIO(dev, "pof").read(dir.file("erased.pof"), &back, nullptr));
  EXPECT_TRUE(back->data() == copy.data());
}

}  // namespace
