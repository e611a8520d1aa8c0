// The device file reader: where it looks for a file, how the extension picks
// the reader, what it hands out (status, bitfield, device, name, memory
// image), and its messages.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/objfiles/pgmio_device_file_reader.h"
#include "confkit/objfiles/pgmio_pof.h"
#include "confkit/platform/bootpack.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/tunables.h"
#include "test_support.h"

namespace {

constexpr const char* kPlain = "DN1020SF484";
constexpr const char* kProcessor = "SXTA1F484";

// Runs a block with another current directory.
class IN_DIRECTORY {
 public:
  // The initializer list runs before the body, so m_old holds the directory in force before chdir
  // changes it.
  explicit IN_DIRECTORY(const std::string& dir) : m_old(FIO_FILE_SYSTEM::current_directory()) {
    EXPECT_EQ(::chdir(dir.c_str()), 0) << dir;
  }
  // The current directory belongs to the whole process, so without this step later tests would run
  // in the directory chosen here. Declared after the ScratchDir, the object is also destroyed
  // before it, so the process has left the scratch directory by the time that one goes.
  ~IN_DIRECTORY() { EXPECT_EQ(::chdir(m_old.c_str()), 0); }

 private:
  std::string m_old;
};

// Takes the size from the first entry of the device's file list, so the device must be non-null
// and its list must not be empty.
uint32_t sof_bits(PGM_DEVICE* d) {
  const auto* list = d->get_pcf_info()->get_pcf_file_info(d->get_pcf());
  return list->front().get_device_bit_count();
}

// Writes an SRAM Object File for the device (with a memory image when one is
// given) and returns its path.
std::string write_sof(const std::string& path, const std::string& name, const MIMG_DMA_SRC* image = nullptr) {
  PGM_DEVICE* d = PGM_DEVICE_INDEX::lookup_device(name);
  // ASSERT_NE can't be used in a function that returns a value, and EXPECT_NE does not stop it, so
  // name has to be a device the index knows.
  EXPECT_NE(d, nullptr) << name;
  PGMIO_BITFIELD bitfield("reader test", sof_bits(d), false);
  // The fixed seed gives the same contents on each run, so a failure can be repeated.
  std::mt19937 rng(3);
  for (auto& b : bitfield.data()) b = static_cast<uint8_t>(rng());
  // Clears the bits of the last byte that lie beyond the bit count: 13 bits leave 13 % 8 = 5 used,
  // and the mask is (1 << 5) - 1 = 0x1F. The test for a remainder matters, because with whole
  // bytes the mask would be 0 and would wipe the last byte.
  if (bitfield.get_bit_size() % 8) bitfield.data().back() &= (1u << (bitfield.get_bit_size() % 8)) - 1;
  // ReadsAContainerAndHandsOutItsParts looks for this comment again after the read.
  bitfield.set_comment("from " + name);
  EXPECT_TRUE(PGMIO_POFIO(d, "sof").write(path, &bitfield, name, image, nullptr)) << path;
  return path;
}

// One small region and one setting are enough for ProcessorMemoryImage to compare the image read
// back with the one written.
std::unique_ptr<MIMG_DMA_SRC> sample_image() {
  auto image = std::make_unique<MIMG_DMA_SRC>();
  image->image().add_region("boot_rom", 0, {1, 2, 3, 4, 5});
  image->image().set_setting("boot_from_flash", "1");
  return image;
}

// What one read gave back. The unique_ptr members make it movable but not copyable, which is why
// the tests assign a fresh read() result to an existing RESULT.
struct RESULT {
  bool ok = false;
  // The starting values differ from what a good read gives, so a test can tell an output the
  // reader filled in from one it left alone.
  int32_t status = -1;
  std::unique_ptr<PGMIO_BITFIELD> bitfield;
  PGM_DEVICE* device = nullptr;
  std::string device_name = "untouched";
  std::unique_ptr<MIMG_BASE> image;
  std::vector<MSG_DELIVERED> messages;
};

// Runs one read with its own message capture, so the messages in the result belong to this call
// alone. With want_image false the reader gets a null pointer in place of the image output.
RESULT read(const std::string& path, const std::string& chain = "", bool want_image = true) {
  RESULT r;
  MSG_CAPTURE capture;
  r.ok = PGMIO_DEVICE_FILE_READER::read_file(path, r.status, r.bitfield, r.device, chain,
                                             &r.device_name, want_image ? &r.image : nullptr);
  // Copied out here because the capture ends with this function.
  r.messages = capture.messages;
  return r;
}

void rename_file(const std::string& from, const std::string& to) {
  // A failed ASSERT_EQ returns only from this helper, and the calling test goes on to its read.
  ASSERT_EQ(std::rename(from.c_str(), to.c_str()), 0) << from << " -> " << to;
}

TEST(PgmioDeviceFileReader, ReadsAContainerAndHandsOutItsParts) {
  ScratchDir dir;
  const std::string path = write_sof(dir.file("design.sof"), kPlain);
  const RESULT r = read(path);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.messages.empty());
  EXPECT_EQ(r.device, PGM_DEVICE_INDEX::lookup_device(kPlain));
  EXPECT_EQ(r.device_name, kPlain);
  ASSERT_TRUE(r.bitfield);
  EXPECT_EQ(r.bitfield->get_comment(), std::string("from ") + kPlain);
  FIO_FILE_STATUS st;
  ASSERT_TRUE(FIO_FILE_SYSTEM::status(path, st));
  // The status output is the file's modification time cut to 32 bits, so the same cast is applied
  // to the value from the file system.
  EXPECT_EQ(r.status, static_cast<int32_t>(st.modification_time));
  EXPECT_FALSE(r.image) << "a plain device's SRAM Object File has no memory image";
}

TEST(PgmioDeviceFileReader, ExtensionIsComparedInLowerCase) {
  ScratchDir dir;
  write_sof(dir.file("design.sof"), kPlain);
  // Renaming keeps the contents valid, so the upper-case name is the only thing that differs from
  // a file known to read.
  rename_file(dir.file("design.sof"), dir.file("DESIGN.SOF"));
  const RESULT r = read(dir.file("DESIGN.SOF"));
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.messages.empty());
}

TEST(PgmioDeviceFileReader, FindsTheFileBesideTheChainFileOrInTheCurrentDirectory) {
  ScratchDir dir;
  const std::string chain_dir = dir.file("chain");
  const std::string work_dir = dir.file("work");
  ASSERT_EQ(::mkdir(chain_dir.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(work_dir.c_str(), 0700), 0);
  const std::string chain = chain_dir + "/board.cdf";
  // The lookup needs only the chain file's directory, so empty contents do.
  write_text(chain, "");
  write_sof(chain_dir + "/beside.sof", kPlain);
  write_sof(work_dir + "/here.sof", kPlain);
  // Entered only after the files are written, and kept to the end of the test, so every read below
  // has work_dir as its current directory.
  IN_DIRECTORY in(work_dir);

  // Beside the chain file: the name as given (in another directory) does not
  // exist, its file name does next to the chain file.
  RESULT r = read(dir.file("elsewhere/beside.sof"), chain);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.messages.empty());
  // In the current directory.
  r = read(dir.file("elsewhere/here.sof"), chain);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.messages.empty());

  // Neither: the search text names the file, the directories tried and the
  // chain file.
  r = read(dir.file("elsewhere/none.sof"), chain);
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].identifier, "EPGMIO_MISSING_FILE");
  // The brackets hold the directory of the path as given and the chain file's directory, parted by
  // a semicolon. The current directory is searched too but does not appear in the text.
  EXPECT_EQ(r.messages[0].text, "Can't locate programming file none.sof (" + dir.file("elsewhere") + ";" +
                                    chain_dir + ") in Chain Description File " + chain);

  // With "pgmio_regtest" on only the path as given is tried.
  CFG_SCOPED_VALUE regtest("pgmio_regtest", "on");
  // These are the two names found above through the chain file's directory and the current
  // directory. Both must now fail, and the second place in the brackets stays empty while its
  // semicolon remains.
  for (const char* name : {"beside.sof", "here.sof"}) {
    r = read(dir.file(std::string("elsewhere/") + name), chain);
    EXPECT_FALSE(r.ok) << name;
    ASSERT_EQ(r.messages.size(), 1u) << name;
    EXPECT_EQ(r.messages[0].text, std::string("Can't locate programming file ") + name + " (" +
                                      dir.file("elsewhere") + ";) in Chain Description File " + chain);
  }
  EXPECT_TRUE(read(work_dir + "/here.sof", chain).ok) << "the path as given is still found";
}

TEST(PgmioDeviceFileReader, ProcessorMemoryImage) {
  ScratchDir dir;
  const auto image = sample_image();
  const std::string with = write_sof(dir.file("with.sof"), kProcessor, image.get());
  RESULT r = read(with);
  ASSERT_TRUE(r.ok);
  ASSERT_TRUE(r.image);
  // Compares the image contents, not the pointers: the reader built its own object from the file.
  EXPECT_EQ(r.image->image(), image->image());
  // Not asked for: the read succeeds all the same.
  EXPECT_TRUE(read(with, "", false).ok);

  // Without a memory-image packet: success and no image.
  const std::string without = write_sof(dir.file("without.sof"), kProcessor);
  r = read(without);
  ASSERT_TRUE(r.ok);
  EXPECT_FALSE(r.image);

  // The same bytes named as another container type never hand out an image.
  for (const char* other : {"copy.pof", "copy.psof", "copy.jic"}) {
    // Copies the file that does hold an image, so a missing image can only come from the
    // extension. Whether the read itself succeeds is left open, and r.ok is not checked.
    write_bytes(dir.file(other), read_bytes(with));
    r = read(dir.file(other));
    EXPECT_FALSE(r.image) << other;
  }
}

TEST(PgmioDeviceFileReader, FailedPrecheckReportsAndFails) {
  ScratchDir dir;
  write_text(dir.file("junk.sof"), "not a container at all");
  RESULT r = read(dir.file("junk.sof"));
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].identifier, "EPGMIO_INVALID_FILE");
  // Precheck fails before a device is settled, so the pointer keeps the null it started with.
  EXPECT_EQ(r.device, nullptr);
  EXPECT_EQ(r.device_name, "untouched") << "the name is given out on success only";
}

TEST(PgmioDeviceFileReader, UnsupportedExtension) {
  ScratchDir dir;
  write_sof(dir.file("design.sof"), kPlain);
  // The contents remain a valid container, so the refusal rests on the extension alone.
  rename_file(dir.file("design.sof"), dir.file("design.txt"));
  const RESULT r = read(dir.file("design.txt"));
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].identifier, "EPGMIO_UNSUPPORTED_FILE_EXTENSION");
  EXPECT_EQ(r.messages[0].text, "Can't use programming file " + dir.file("design.txt") +
                                    " because it contains an unsupported file extension");
}

std::vector<uint8_t> compressed(const std::vector<uint8_t>& plain) {
  // compressBound gives the largest size the output can need. compress then overwrites size with
  // the length really used, and the resize below drops the rest; without it the file would carry
  // trailing zeros and the ratios in the test would be wrong.
  uLongf size = compressBound(plain.size());
  std::vector<uint8_t> out(size);
  EXPECT_EQ(compress(out.data(), &size, plain.data(), plain.size()), Z_OK);
  out.resize(size);
  return out;
}

// Decompresses and removes the temporary file again, whatever the result.
bool decompresses(const std::string& path) {
  std::string jbc;
  const bool ok = PGMIO_DEVICE_FILE_READER::decompress_byte_code(path, jbc);
  // The path can be set even when the call fails, so removal depends on the path and not on ok.
  if (!jbc.empty()) FIO_FILE_SYSTEM::remove(jbc);
  return ok;
}

TEST(PgmioDeviceFileReader, CompressedByteCode) {
  ScratchDir dir;
  // Random bytes barely compress: they expand well under 100 times.
  std::mt19937 rng(9);
  std::vector<uint8_t> plain(5000);
  for (auto& b : plain) b = static_cast<uint8_t>(rng());
  write_bytes(dir.file("small.jbz"), compressed(plain));
  std::string jbc;
  ASSERT_TRUE(PGMIO_DEVICE_FILE_READER::decompress_byte_code(dir.file("small.jbz"), jbc));
  // The reader chooses the temporary file's name and hands it back with the byte code extension;
  // removing the file is left to the caller.
  EXPECT_EQ(FIO_PATH(jbc).get_dot_extension_lower(), ".jbc");
  EXPECT_EQ(read_bytes(jbc), plain);
  FIO_FILE_SYSTEM::remove(jbc);

  // Random bytes followed by zeros, with as many zeros as give a ratio of
  // expansion of about 60 (accepted) and about 150 (refused without a
  // message).
  const auto of_ratio = [&](double wanted) {
    // The 200 random bytes fix a compressed size that added zeros hardly raise, so the ratio
    // climbs in small steps with each 2000 zeros. The loop ends at the first size that reaches the
    // wanted ratio, which lands only a little above it.
    std::vector<uint8_t> data(plain.begin(), plain.begin() + 200);
    while (true) {
      data.resize(data.size() + 2000, 0);
      // The cast keeps the fraction; integer division would round the ratio down.
      const double ratio = static_cast<double>(data.size()) / compressed(data).size();
      if (ratio >= wanted) return std::make_pair(data, ratio);
    }
  };
  const auto [fits, fits_ratio] = of_ratio(60);
  // Checks the test's own data: if a step jumped past 100, the file would no longer stand for the
  // accepted side.
  ASSERT_LT(fits_ratio, 100);
  write_bytes(dir.file("fits.jbz"), compressed(fits));
  ASSERT_TRUE(PGMIO_DEVICE_FILE_READER::decompress_byte_code(dir.file("fits.jbz"), jbc));
  EXPECT_EQ(read_bytes(jbc), fits);
  FIO_FILE_SYSTEM::remove(jbc);
  const auto [bomb, bomb_ratio] = of_ratio(150);
  // Keeps the refused sample fairly near the limit; the zeros further down cover the extreme case.
  ASSERT_LT(bomb_ratio, 200);
  write_bytes(dir.file("bomb.jbz"), compressed(bomb));
  EXPECT_FALSE(decompresses(dir.file("bomb.jbz")));
  // The same file goes through the full read path, to show that the refusal reaches the caller as
  // a plain failure with no message.
  RESULT r = read(dir.file("bomb.jbz"));
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.messages.empty());
  // A megabyte of zeros, about a thousand times.
  write_bytes(dir.file("zeros.jbz"), compressed(std::vector<uint8_t>(1 << 20, 0)));
  EXPECT_FALSE(decompresses(dir.file("zeros.jbz")));

  // Not zlib data, and an empty file.
  write_text(dir.file("plain.jbz"), "no compressed data here");
  EXPECT_FALSE(decompresses(dir.file("plain.jbz")));
  write_text(dir.file("empty.jbz"), "");
  EXPECT_FALSE(decompresses(dir.file("empty.jbz")));
}

// The DEVICE note is the file's text: a device the index lacks is named as
// not supported, not taken for a fault of the program.
TEST(PgmioDeviceFileReader, AStaplFileOfAnUnknownDeviceIsNamed) {
  ScratchDir dir;
  write_text(dir.file("other.jam"), "NOTE \"DEVICE\" \"NOSUCHDIE\";\nACTION RUN = P;\nPROCEDURE P;\nENDPROC;\n");
  const RESULT r = read(dir.file("other.jam"));
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].identifier, "EPGMIO_UNSUPPORTED_DEVICE");
  EXPECT_NE(r.messages[0].text.find("NOSUCHDIE"), std::string::npos) << r.messages[0].text;
  EXPECT_TRUE(PGMIO_DEVICE_FILE_READER::is_stapl_file(dir.file("other.JAM")));
  EXPECT_FALSE(PGMIO_DEVICE_FILE_READER::is_stapl_file(dir.file("other.sof")));
}

// Numbat programs whose constants carry the engineering-sample mark stand for
// the sample device where the die has one, else for the die the note names.
TEST(PgmioDeviceFileReader, AMarkedNumbatProgramStandsForADeviceOfItsDie) {
  ScratchDir dir;
  const struct {
    const char* note;
    const char* device;
  } cases[] = {{"QD240", "QD240T100"}, {"QD570", "QD570F256ES"}};
  for (const auto& c : cases) {
    const std::string path = dir.file(std::string(c.note) + ".jam");
    write_text(path, std::string("NOTE \"DEVICE\" \"") + c.note +
                         "\";\nACTION RUN = P;\nDATA D;\nBOOLEAN A99[2];\nINTEGER A13[1] = 64;\nENDDATA;\n"
                         "PROCEDURE P USES D;\nENDPROC;\n");
    const RESULT r = read(path);
    ASSERT_TRUE(r.ok) << c.note;
    ASSERT_NE(r.device, nullptr) << c.note;
    EXPECT_EQ(r.device->get_name(), c.device);
    EXPECT_TRUE(r.messages.empty()) << c.note;
  }
}

TEST(PgmioDeviceFileReader, StaplFilesFailWithAMessage) {
  ScratchDir dir;
  for (const char* name : {"program.jam", "program.jbc"}) {
    write_text(dir.file(name), "' not read by this build\n");
    const RESULT r = read(dir.file(name));
    EXPECT_FALSE(r.ok) << name;
    // Only the number of messages is fixed here, so their wording may change without touching this
    // test.
    EXPECT_EQ(r.messages.size(), 1u) << name;
  }
}

}  // namespace

TEST(PgmioDeviceFileReader, AFileThatCannotBeReachedIsNamedWithItsCause) {
  ScratchDir dir;
  write_sof(dir.file("design.sof"), kPlain);
  ASSERT_EQ(::symlink("loop_b.sof", dir.file("loop_a.sof").c_str()), 0);
  ASSERT_EQ(::symlink("loop_a.sof", dir.file("loop_b.sof").c_str()), 0);
  CFG_SCOPED_VALUE regtest("pgmio_regtest", "on");  // only the path as given
  struct CASE {
    std::string path;
    std::string cause;  // "" when the file is simply missing
  };
  const CASE cases[] = {
      {dir.file("absent.sof"), ""},
      {dir.file("loop_a.sof"), std::strerror(ELOOP)},
      {dir.file("design.sof/inner.sof"), std::strerror(ENOTDIR)},
      {dir.file(std::string(300, 'n') + ".sof"), std::strerror(ENAMETOOLONG)},
  };
  const std::string chain_file = dir.file("chain.cdf");
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.path);
    // Named by itself: one message with the cause, no chain file mentioned.
    RESULT r = read(c.path, "");
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].identifier, "EPGMIO_FILE_ACCESS_ERROR");
    const std::string cause = c.cause.empty() ? std::strerror(ENOENT) : c.cause;
    EXPECT_EQ(r.messages[0].text, "Can't read file " + c.path + ": " + cause);
    // Named by a chain file: missing from it, with the cause when there is more to say.
    r = read(c.path, chain_file);
    EXPECT_FALSE(r.ok);
    ASSERT_FALSE(r.messages.empty());
    EXPECT_EQ(r.messages.back().identifier, "EPGMIO_MISSING_FILE");
    EXPECT_NE(r.messages.back().text.find(chain_file), std::string::npos) << r.messages.back().text;
    if (c.cause.empty()) {
      EXPECT_EQ(r.messages.size(), 1u);
    } else {
      ASSERT_EQ(r.messages.size(), 2u);
      EXPECT_EQ(r.messages[0].identifier, "EPGMIO_FILE_ACCESS_ERROR");
      EXPECT_NE(r.messages[0].text.find(c.cause), std::string::npos) << r.messages[0].text;
    }
  }
}
