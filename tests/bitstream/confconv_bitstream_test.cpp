// "confconv bitstream" on the shipped samples of every bitstream family and
// flash-image family, on a redundancy-carrying design, and on bad inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/objfiles/pgmio_pof.h"
#include "confkit/platform/utilkit.h"
#include "test_support.h"

namespace {

// Samples come from the build tree, so the build must have produced them before these tests run.
std::string samples_dir() { return std::string(CONFKIT_BINARY_DIR) + "/samples"; }

// Returns the command's exit status, which the tests compare with 0, 1 or 2. The program is named
// first, so a test that needs an environment setting in front of it calls run_command itself.
int run(const std::string& args, std::string& out, std::string& err) {
  return run_command(built_program("confconv") + " bitstream " + args, out, err);
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes one character after a match, not after its end, because patterns such as
  // "\nframe ... padding 0\n" share a newline with the next line. Skipping the whole match would
  // miss every second one of a run of equal lines, giving 700 instead of 1400 frames.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ConfconvBitstream, EverySampleBuilds) {
  const std::vector<std::string> names = directory_names(samples_dir() + "/bitstream");
  // Without a minimum, a missing or half-built sample directory would let the loop pass on few or
  // no files.
  ASSERT_GE(names.size(), 19u) << "the bitstream samples are made by the build (confkit_bitstream_samples)";
  std::vector<std::string> paths;
  for (const std::string& n : names) paths.push_back(samples_dir() + "/bitstream/" + n);
  paths.push_back(samples_dir() + "/design.sof");
  paths.push_back(samples_dir() + "/processor.sof");
  for (const std::string& path : paths) {
    std::string out, err;
    ASSERT_EQ(run(path, out, err), 0) << path << "\n" << err;
    EXPECT_TRUE(err.empty()) << path << "\n" << err;
    // A flash image report is accepted for two devices and ends the checks here, since the vector
    // total and frame lines below belong to the bitstream form.
    if (out.find("flash image of ") != std::string::npos) {
      EXPECT_TRUE(path.find("qd240t100") != std::string::npos || path.find("qd7128bt100") != std::string::npos) << path;
      continue;
    }
    EXPECT_NE(out.find("\nTotal: "), std::string::npos) << path;
    // The leading newline keeps "cff-frame" lines out of the count.
    EXPECT_GT(count(out, "\nframe "), 100u) << path;
  }
}

TEST(ConfconvBitstream, ListsVectorsAndDumpsBytes) {
  std::string out, err;
  const std::string path = samples_dir() + "/bitstream/ft2040cf780.sof";
  ASSERT_EQ(run(path, out, err), 0) << err;
  // rfind with position 0 can match at the very start alone, so this is a prefix test. The 1407
  // vectors are 1 cbi-header, 1 header, 3 cff-frames, 1400 frames and 2 postambles.
  EXPECT_EQ(out.rfind("Device FT2040CF780: 1407 vectors\n", 0), 0u) << out.substr(0, 200);
  EXPECT_NE(out.find("\ncbi-header        352 bits  padding 0\n"), std::string::npos);
  EXPECT_NE(out.find("\nheader           1304 bits  padding 0\n"), std::string::npos);
  EXPECT_EQ(count(out, "\ncff-frame        4192 bits  padding 0\n"), 3u);
  EXPECT_EQ(count(out, "\nframe            1048 bits  padding 0\n"), 1400u);
  EXPECT_NE(out.find("\npostamble         272 bits  padding 0\npostamble          16 bits  padding 0\n"),
            std::string::npos);
  // The two postambles give 272 + 16 = 288 bits. The sum is 1481720 bits, which divides evenly
  // into 185215 bytes.
  const uint64_t total = 352 + 1304 + 3 * 4192 + 1400 * 1048 + 288;
  EXPECT_NE(out.find("\nTotal: " + std::to_string(total) + " bits (" + std::to_string(total / 8) + " bytes)\n"),
            std::string::npos);
  EXPECT_NE(out.find("\nCRAM CRC = 0x"), std::string::npos);
  std::string dumped;
  ASSERT_EQ(run(path + " --dump", dumped, err), 0) << err;
  // The header block starts with its skip byte and the option block.
  EXPECT_NE(dumped.find("\ncbi-header        352 bits  padding 0\n  FF51"), std::string::npos);
  // Each byte is dumped as two hex digits, so total / 8 bytes add total / 4 = 370430 characters
  // before any spacing or line breaks.
  EXPECT_GT(dumped.size(), out.size() + total / 4);
}

TEST(ConfconvBitstream, FlashImageSizeOfAFlashBasedDevice) {
  std::string out, err;
  ASSERT_EQ(run(samples_dir() + "/bitstream/qd240t100.sof", out, err), 0) << err;
  // 5648 / 8 = 706 bytes. The match stops after "0x", leaving the user code's value unchecked.
  EXPECT_EQ(out.rfind("Device QD240T100: flash image of 5648 bits (706 bytes), user code 0x", 0), 0u) << out;
}

// HY2180F1508 re-encodes three columns of its frames.
TEST(ConfconvBitstream, RedundancyDesignEndToEnd) {
  PGM_DEVICE* d = PGM_DEVICE_INDEX::lookup_device("HY2180F1508");
  ASSERT_NE(d, nullptr);
  const auto& rec = *d->get_pcf_info()->get_first(d->get_pcf());
  // With an empty map the design would have no columns to re-encode, and the frame lengths below
  // would prove nothing.
  ASSERT_FALSE(rec.get_redundancy_info().m_s4_cram_map.empty());
  uint32_t cff = 0;
  for (uint32_t l : rec.get_f2p_constants().m_crag_cff_bits) cff += l;
  PGMIO_BITFIELD b("test", rec.get_device_bit_count(), false, cff, false);
  // A pattern in which no lane pair of a re-encoded column holds two ones:
  // every fourth row set.
  const uint32_t n = 3600;
  for (uint64_t row = 0; row < 2300; row += 4) {
    for (uint64_t col = 0; col < n; col += 7) {
      const uint64_t k = row * n + col;
      // Bit k is bit k % 8, lowest first, of byte k / 8. Row 4, column 7 gives k = 14407, which is
      // bit 7 of byte 1800.
      b.get_base_address()[k / 8] = static_cast<uint8_t>(b.get_base_address()[k / 8] | (1u << (k % 8)));
    }
    // None of these columns is a multiple of 7, so the loop above leaves them clear and they need
    // setting here.
    for (uint64_t col : {720u, 1800u, 2880u}) {
      const uint64_t k = row * n + col;
      b.get_base_address()[k / 8] = static_cast<uint8_t>(b.get_base_address()[k / 8] | (1u << (k % 8)));
    }
  }
  ScratchDir dir;
  const std::string path = dir.file("hy2180.sof");
  PGMIO_POFIO writer(d, "sof");
  ASSERT_TRUE(writer.write(path, &b, d->get_name(), nullptr, nullptr));
  std::string out, err;
  ASSERT_EQ(run(path, out, err), 0) << err;
  // The three re-encoded frames are 2304 bits longer than the ordinary ones.
  EXPECT_EQ(count(out, "\nframe            4632 bits  padding 0\n"), 3u);
  EXPECT_EQ(count(out, "\nframe            2328 bits  padding 0\n"), 3597u);
}

// A design whose re-encoded columns hold an impossible pair (here every bit
// set) trips the consistency check: the command fails instead of printing a
// damaged bitstream.
TEST(ConfconvBitstream, InternalErrorsMakeTheCommandFail) {
  ScratchDir dir;
  std::string out, err;
  const std::string path = dir.file("impossible.sof");
  {
    PGM_DEVICE* d = PGM_DEVICE_INDEX::lookup_device("HY2180F1508");
    ASSERT_NE(d, nullptr);
    const auto& rec = *d->get_pcf_info()->get_first(d->get_pcf());
    uint32_t cff = 0;
    for (uint32_t l : rec.get_f2p_constants().m_crag_cff_bits) cff += l;
    PGMIO_BITFIELD b("test", rec.get_device_bit_count(), false, cff, false);
    std::fill(b.get_base_address(), b.get_base_address() + b.get_byte_size(), uint8_t{0xFF});
    PGMIO_POFIO writer(d, "sof");
    ASSERT_TRUE(writer.write(path, &b, d->get_name(), nullptr, nullptr));
  }
  EXPECT_EQ(run(path, out, err), 1);
  EXPECT_NE(err.find("two_bit_value != 0x03"), std::string::npos);
  EXPECT_NE(err.find("confconv bitstream: building the bitstream of HY2180F1508 failed"), std::string::npos);
  EXPECT_EQ(out.find("Total:"), std::string::npos);
  // A forced CRAM CRC that is not hexadecimal fails the build too.
  const std::string ini = dir.file("ostrel.ini");
  write_text(ini, "pgm_force_cram_crc=12x4\n");
  EXPECT_EQ(run_command("OSTREL_INI=" + ini + " " + built_program("confconv") + " bitstream " +
                            samples_dir() + "/bitstream/hy120f484.sof", out, err), 1);
  EXPECT_NE(err.find("pgm_force_cram_crc"), std::string::npos);
  write_text(ini, "pgm_force_cram_crc=0x0badf00d\n");
  ASSERT_EQ(run_command("OSTREL_INI=" + ini + " " + built_program("confconv") + " bitstream " +
                            samples_dir() + "/bitstream/hy120f484.sof", out, err), 0) << err;
  EXPECT_NE(out.find("\nCRAM CRC = 0x0BADF00D\n"), std::string::npos);
}

TEST(ConfconvBitstream, BadInputsGiveAMessageAndAFailingStatus) {
  ScratchDir dir;
  std::string out, err;
  EXPECT_EQ(run("", out, err), 2);
  EXPECT_NE(err.find("Usage: confconv bitstream"), std::string::npos);
  EXPECT_EQ(run(samples_dir() + "/design.sof --mode xyz", out, err), 2);
  // A user family 9 design has no parallel layout: the mode is refused
  // before the build, as a message that names the device (no internal
  // error), alone and in a chain.
  for (const std::string& args : {samples_dir() + "/design.sof --mode fpp",
                                  "--chain " + samples_dir() + "/design.sof --mode=fpp"}) {
    EXPECT_EQ(run(args, out, err), 1);
    EXPECT_EQ(err, "Error (39): Device FT2020CF484 does not support selected mode\n") << args;
    EXPECT_EQ(out, "");
  }
  EXPECT_EQ(run(dir.file("missing.sof"), out, err), 1);
  EXPECT_NE(err.find("cannot read a design from"), std::string::npos);
  write_text(dir.file("junk.sof"), "not a container");
  EXPECT_EQ(run(dir.file("junk.sof"), out, err), 1);
  EXPECT_NE(err.find("cannot read a design from"), std::string::npos);
  write_text(dir.file("notes.txt"), "text");
  EXPECT_EQ(run(dir.file("notes.txt"), out, err), 1);
  EXPECT_TRUE(out.empty());
}

}  // namespace
