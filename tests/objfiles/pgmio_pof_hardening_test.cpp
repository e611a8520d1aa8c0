// The object-file container against files that claim more than they hold and
// against failures around writing: claimed sizes are checked before anything
// is allocated, bytes after the checksum packet are named, a missing device
// database is named as such, and a write that fails for any reason leaves the
// previous file whole and nothing beside it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_data_server.h"
#include "confkit/objfiles/pgmio_pof.h"
#include "confkit/platform/bootpack.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"
#include "objfiles/child_limits.h"
#include "objfiles/pof_bytes.h"
#include "test_support.h"

namespace {

namespace pb = pof_bytes;

constexpr const char* kPlain = "DN1020SF484";    // FPGA SOF: 1, 2, 3, 17, ...
constexpr const char* kProcessor = "SXTA1F484";  // processor: memory image in its SOF
constexpr const char* kWide = "FT2020CF484";     // JIC files: 1, 2, 3, 27, 28, ...
constexpr const char* kSerial = "CDS1";          // the flash behind a JIC file

constexpr uint64_t kMiB = 1ull << 20;

class PofHardening : public ::testing::Test {
 protected:
  void SetUp() override {
    PGM_DEVICE_INDEX::reset();
    gen_set_device_db_fullpath("");
    PGMIO_PCF_DATA_SERVER::begin_read();
  }
  // Restores the default database path and a clean index, since the database test points the path
  // at a scratch directory and can leave early through a failed ASSERT.
  void TearDown() override {
    gen_set_device_db_fullpath("");
    PGM_DEVICE_INDEX::reset();
  }
  static PGM_DEVICE* device(const std::string& name) {
    PGM_DEVICE* d = PGM_DEVICE_INDEX::lookup_device(name);
    // Reports an unknown name but still returns the null pointer, so tests assert on the result
    // before using it.
    EXPECT_NE(d, nullptr) << name;
    return d;
  }
  // Takes the size from the first control-data record, so d must be non-null and its control data
  // must be present.
  static uint32_t device_bits(PGM_DEVICE* d) {
    return d->get_pcf_info()->get_first(d->get_pcf())->get_device_bit_count();
  }
  // A bitfield of the device's size with a recognisable pattern.
  static std::unique_ptr<PGMIO_BITFIELD> design(PGM_DEVICE* d, uint8_t seed) {
    auto b = std::make_unique<PGMIO_BITFIELD>("Test", device_bits(d), false);
    // The factor 7 is odd, so the pattern runs through 256 values before it repeats. Designs with
    // seeds 1 and 9 differ by 8 in every full byte, so one cannot pass for the other.
    for (size_t i = 0; i < b->data().size(); ++i) b->data()[i] = static_cast<uint8_t>(seed + i * 7);
    // Bits past the device size are cleared because tests compare whole bytes: with 12 bits the
    // last byte keeps its low 4.
    if (device_bits(d) % 8 != 0) b->data().back() &= static_cast<uint8_t>((1u << (device_bits(d) % 8)) - 1);
    return b;
  }
  ScratchDir dir;
};

// ---------------------------------------------------------------- claimed sizes

// A file that holds the packets given and then the head of one packet whose
// length claims `length` bytes; the claimed payload is there (the file is made
// that long), as zeros the file system does not store.
std::string huge_claim_file(const std::string& path, const std::string& type,
                            std::vector<pb::PACKET> before, uint16_t tag, uint32_t length,
                            const std::vector<uint8_t>& payload_start) {
  pb::CONTAINER c;
  c.type = type;
  c.version = type == "POF" ? 1 : 0;
  // The packets are counted here, before the next statement moves them away; the other order could
  // count zero. The two added packets include the one whose head is written below.
  c.count = static_cast<uint32_t>(before.size() + 2);
  c.packets = std::move(before);
  std::vector<uint8_t> bytes = c.bytes();
  pb::put_u16(bytes, tag);
  pb::put_u32(bytes, length);
  // Measured behind the packet head and before payload_start goes in, so those bytes count towards
  // the claimed length. The cast keeps the sum 64 bits wide whatever the width of size_t.
  const uint64_t end = bytes.size() + static_cast<uint64_t>(length);
  bytes.insert(bytes.end(), payload_start.begin(), payload_start.end());
  write_bytes(path, bytes);
  // Growing a file with truncate adds a hole that reads as zeros, so the file is really as long as
  // the packet claims, and a check against the file length alone would let the claim through.
  EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(end)), 0);
  return path;
}

std::vector<pb::PACKET> leading_packets(const std::string& device_name) {
  return {pb::packet(1, pb::text("Test")), pb::packet(2, pb::text(device_name)),
          pb::packet(3, pb::text("comment"))};
}

TEST_F(PofHardening, ClaimedSizesAreCheckedBeforeAllocating) {
  struct CASE {
    const char* what;
    const char* device;
    const char* extension;
    std::vector<pb::PACKET> before;
    uint16_t tag;
    uint32_t length;
    std::vector<uint8_t> payload_start;
    // Chooses whether read gets a place for the memory image. The 2 GiB packet has to be refused
    // either way.
    bool want_image;
  };
  // The largest multiple of 8 that fits in 32 bits. Its payload comes to 12 + 0x1FFFFFFF =
  // 536870923 bytes, so the packet length itself does not overflow.
  const uint32_t most_bits = 0xFFFFFFF8u;
  const uint32_t most_bits_length = 12 + most_bits / 8;
  std::vector<pb::PACKET> jic_before = leading_packets(kWide);
  // The second memory's data in packet 28 follows the packet that names its device, so the name
  // goes last among the leading packets.
  jic_before.push_back(pb::packet(27, pb::text(kSerial)));
  const CASE cases[] = {
      {"data packet of 2^32 - 8 bits", kPlain, "sof", leading_packets(kPlain), 17,
       most_bits_length, pb::data(0, 0, most_bits, 1, std::vector<uint8_t>{}), false},
      {"early data form of 2^32 - 8 bits", kPlain, "sof", leading_packets(kPlain), 7,
       most_bits_length, std::vector<uint8_t>(12, 0), false},
      {"memory-image packet of 2 GiB", kProcessor, "sof", leading_packets(kProcessor), 20,
       0x80000000u, {'M', 'I', 'M', 'G'}, true},
      {"memory-image packet of 2 GiB not asked for", kProcessor, "sof",
       leading_packets(kProcessor), 20, 0x80000000u, {'M', 'I', 'M', 'G'}, false},
      {"second memory of 2^32 - 8 bits after its name", kWide, "jic", jic_before, 28,
       most_bits_length, pb::data(0, 0, most_bits, 1, std::vector<uint8_t>{}), false},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string type = c.extension == std::string("jic") ? "JIC" : "SOF";
    const std::string path = huge_claim_file(dir.file(std::string("huge.") + c.extension), type,
                                             c.before, c.tag, c.length, c.payload_start);
    PGM_DEVICE* dev = device(c.device);
    ASSERT_NE(dev, nullptr);
    const std::string full = FIO_PATH(path).get_full_path();
    // The smallest claim is about 512 MiB, so with 256 MiB of address space a buffer of the
    // claimed size cannot be had. The lambda folds its checks into one bool, the one result used
    // out here, so a failure does not tell which check it was.
    const bool refused_small = in_child_with_address_limit(256 * kMiB, [&] {
      MSG_CAPTURE capture;
      std::unique_ptr<PGMIO_BITFIELD> bitfield;
      std::unique_ptr<MIMG_BASE> image;
      const bool read = PGMIO_POFIO(dev, c.extension).read(path, &bitfield, c.want_image ? &image : nullptr);
      return !read && !bitfield && !image &&
             capture.identifiers() == std::vector<std::string>{"EPGMIO_CRC_ERROR"} &&
             capture.messages[0].text == "File " + full + " is corrupted";
    });
    EXPECT_TRUE(refused_small) << "refused with the corrupted-file message, in little memory";
  }
}

// ---------------------------------------------------------------- after the checksum

TEST_F(PofHardening, BytesAfterTheChecksumAreNamedAndNotRead) {
  PGM_DEVICE* dev = device(kPlain);
  ASSERT_NE(dev, nullptr);
  const auto b = design(dev, 3);
  const std::string path = dir.file("padded.sof");
  ASSERT_TRUE(PGMIO_POFIO(dev, "sof").write(path, b.get(), kPlain, nullptr, nullptr));
  const std::vector<uint8_t> good = read_bytes(path);
  const std::string full = FIO_PATH(path).get_full_path();
  struct CASE {
    const char* what;
    uint64_t tail;
    bool stored;  // written out, or left to the file system as a hole
  };
  const CASE cases[] = {
      {"one byte", 1, true},
      {"4000 bytes", 4000, true},
      {"a 2 GiB tail", 2048 * kMiB, false},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    if (c.stored) bytes.insert(bytes.end(), c.tail, 0xFF);
    write_bytes(path, bytes);
    // For the stored tails the file already has this length and truncate changes nothing; for the
    // 2 GiB tail it adds the hole.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(good.size() + c.tail)), 0);
    const bool read_small = in_child_with_address_limit(256 * kMiB, [&] {
      MSG_CAPTURE capture;
      std::unique_ptr<PGMIO_BITFIELD> back;
      const bool read = PGMIO_POFIO(dev, "sof").read(path, &back, nullptr);
      // Extra bytes do not make the read fail: the design comes back whole and the one message is
      // a warning.
      return read && back && back->data() == b->data() &&
             capture.identifiers() == std::vector<std::string>{"WPGMIO_DATA_AFTER_CHECKSUM"} &&
             capture.messages[0].kind == MSG_KIND::W &&
             capture.messages[0].text == "File " + full + " holds " + std::to_string(c.tail) +
                                             " byte(s) after its checksum packet; they are ignored";
    });
    EXPECT_TRUE(read_small) << "read with one warning naming the bytes, in little memory";
  }
}

// ---------------------------------------------------------------- device database

TEST_F(PofHardening, MissingOrDamagedDeviceDatabaseIsNamed) {
  PGM_DEVICE* dev = device(kPlain);
  ASSERT_NE(dev, nullptr);
  const auto b = design(dev, 5);
  const std::string path = dir.file("good.sof");
  ASSERT_TRUE(PGMIO_POFIO(dev, "sof").write(path, b.get(), kPlain, nullptr, nullptr));
  // A copy, because the loop resets the index that dev came from and looks the device up afresh;
  // dev is not used after that.
  const std::string pcf = dev->get_pcf();
  const std::vector<uint8_t> good = read_bytes(path);

  struct CASE {
    const char* what;
    bool damaged_store;
  };
  for (const CASE c : {CASE{"no database", false}, CASE{"a damaged store", true}}) {
    SCOPED_TRACE(c.what);
    ScratchDir db;
    if (c.damaged_store) {
      ASSERT_EQ(::mkdir((db.path() + "/programmer").c_str(), 0755), 0);
    }
    PGM_DEVICE_INDEX::reset();
    gen_set_device_db_fullpath(db.path());
    const std::string store = PGMIO_PCF_DATA_SERVER::store_path(pcf);
    // Stops the test before the write below if the store path is outside the scratch directory, so
    // the damaged store cannot land in the real database.
    ASSERT_EQ(store.rfind(db.path() + "/programmer/", 0), 0u);
    if (c.damaged_store) write_bytes(store, {'n', 'o', 't', ' ', 'a', ' ', 's', 't', 'o', 'r', 'e'});
    PGM_DEVICE* fresh = device(kPlain);
    // The lookup succeeds without control data; its absence shows up when a container is read or
    // written.
    ASSERT_NE(fresh, nullptr);
    const std::string missing =
        "Device database " + store + " holds no programming control data for device " + kPlain;

    MSG_CAPTURE capture;
    PGMIO_POFIO pofio(fresh, "sof");
    std::unique_ptr<PGMIO_BITFIELD> back;
    EXPECT_FALSE(pofio.read(path, &back, nullptr));
    EXPECT_FALSE(back);
    // The cause comes first and the general refusal second. The file itself is intact, so without
    // the first message the second would point at the wrong thing.
    ASSERT_EQ(capture.identifiers(),
              (std::vector<std::string>{"EPGMIO_DEVICE_DATA_MISSING", "EPGMIO_CRC_ERROR"}));
    EXPECT_EQ(capture.messages[0].text, missing);

    // The writer names the same cause and leaves the file it would replace.
    capture.clear();
    EXPECT_FALSE(pofio.write(path, b.get(), kPlain, nullptr, nullptr));
    ASSERT_EQ(capture.identifiers(),
              (std::vector<std::string>{"EPGMIO_DEVICE_DATA_MISSING", "EPGMIO_FILE_IO_ERROR"}));
    EXPECT_EQ(capture.messages[0].text, missing);
    EXPECT_EQ(read_bytes(path), good);
    gen_set_device_db_fullpath("");
    PGM_DEVICE_INDEX::reset();
  }
}

// ---------------------------------------------------------------- writing

TEST_F(PofHardening, FailedWritesLeaveThePreviousFileWhole) {
  PGM_DEVICE* dev = device(kPlain);
  ASSERT_NE(dev, nullptr);
  const auto old_design = design(dev, 1);
  const std::string path = dir.file("x.sof");
  ASSERT_TRUE(PGMIO_POFIO(dev, "sof").write(path, old_design.get(), kPlain, nullptr, nullptr));
  const std::vector<uint8_t> old_bytes = read_bytes(path);
  ASSERT_GT(old_bytes.size(), 8192u);

  const auto new_design = design(dev, 9);

  struct CASE {
    const char* what;
    const PGMIO_BITFIELD* bitfield;
    std::string device_name;
    rlim_t file_size_limit;  // 0: none
    std::vector<std::string> messages;
    std::vector<std::string> internal_errors;
  };
  const CASE cases[] = {
      {"no bitfield", nullptr, kPlain, 0, {"EPGMIO_FILE_IO_ERROR"}, {"bitfield != NULL"}},
      {"unknown device", new_design.get(), "NO_SUCH_PART", 0,
       {"EPGMIO_UNSUPPORTED_DEVICE", "EPGMIO_FILE_IO_ERROR"}, {}},
      {"file-size limit reached part way", new_design.get(), kPlain, 4096,
       {"EPGMIO_FILE_WRITE_ERROR"}, {}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    MSG_CAPTURE capture;
    bool written = true;
    {
      std::unique_ptr<FileSizeLimit> limit;
      if (c.file_size_limit) {
        limit = std::make_unique<FileSizeLimit>(c.file_size_limit);
        ASSERT_TRUE(limit->ok());
      }
      written = PGMIO_POFIO(dev, "sof").write(path, c.bitfield, c.device_name, nullptr, nullptr);
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(capture.identifiers(), c.messages);
    EXPECT_EQ(capture.internal_errors, c.internal_errors);
    EXPECT_EQ(read_bytes(path), old_bytes) << "the previous file is untouched";
    EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{"x.sof"}) << "nothing left beside it";
  }
  // And a write that succeeds replaces it.
  ASSERT_TRUE(PGMIO_POFIO(dev, "sof").write(path, new_design.get(), kPlain, nullptr, nullptr));
  std::unique_ptr<PGMIO_BITFIELD> back;
  ASSERT_TRUE(PGMIO_POFIO(dev, "sof").read(path, &back, nullptr));
  EXPECT_EQ(back->data(), new_design->data());
  EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{"x.sof"});
}

TEST_F(PofHardening, DeviceWithoutATagListWritesNoFile) {
  PGM_DEVICE* dev = device(kPlain);
  ASSERT_NE(dev, nullptr);
  const auto b = design(dev, 4);
  MSG_CAPTURE capture;
  PGMIO_POFIO pofio(dev, "jic");
  // The rest of the test depends on this gap in the device's control data; if a JIC list existed,
  // the write would take another path.
  ASSERT_TRUE(pofio.tag_list().empty()) << kPlain << " has no JIC tag list";
  EXPECT_FALSE(pofio.write(dir.file("x.jic"), b.get(), kPlain, nullptr, nullptr));
  ASSERT_EQ(capture.identifiers(),
            (std::vector<std::string>{"EPGMIO_DEVICE_DATA_MISSING", "EPGMIO_FILE_IO_ERROR"}));
  EXPECT_EQ(capture.messages[0].text, "Device database " +
                                          PGMIO_PCF_DATA_SERVER::store_path(dev->get_pcf()) +
                                          " holds no tag list of .jic files for device " + kPlain);
  EXPECT_EQ(capture.internal_errors, std::vector<std::string>{"No tag list Found"});
  EXPECT_TRUE(directory_names(dir.path()).empty());
}

TEST_F(PofHardening, BitfieldDumpFailureLeavesThePreviousDump) {
  PGM_DEVICE* dev = device(kPlain);
  ASSERT_NE(dev, nullptr);
  const auto b = design(dev, 6);
  const std::string path = dir.file("d.sof");
  // dump is given d.sof but writes beside it as d.poftxt; the final listing shows that d.sof
  // itself is not created.
  b->dump(path, nullptr, true);
  const std::string dump_path = dir.file("d.poftxt");
  const std::vector<uint8_t> old_dump = read_bytes(dump_path);
  ASSERT_GT(old_dump.size(), 8192u);
  const auto other = design(dev, 8);
  MSG_CAPTURE capture;
  {
    FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.ok());
    // This design has the device's size too but other contents, so the limit strikes part way and
    // a partly replaced dump would show in the comparison.
    other->dump(path, nullptr, true);
  }
  // The test learns of the failure through this internal error; nothing is taken from the dump
  // call itself.
  EXPECT_EQ(capture.internal_errors, std::vector<std::string>{"dump_file.good()"});
  EXPECT_EQ(read_bytes(dump_path), old_dump);
  EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{"d.poftxt"});
}

}  // namespace
