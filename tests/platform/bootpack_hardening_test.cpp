// Boot-data objects and memory-image listings against large inputs and failed
// writes: an object file's regions are read into the image in pieces, never
// with the file held whole, and a listing that cannot be written whole
// leaves the previous file as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "confkit/platform/byte_order.h"
#include "confkit/platform/bootpack.h"
#include "objfiles/child_limits.h"
#include "test_support.h"

namespace {

constexpr uint64_t kMiB = 1ull << 20;

// The 52-byte header of an empty ELF32 little-endian relocatable object: no
// sections, no program headers.
std::vector<uint8_t> empty_elf32_header() {
  std::vector<uint8_t> h(52, 0);
  h[0] = 0x7F;
  h[1] = 'E';
  h[2] = 'L';
  h[3] = 'F';
  h[4] = 1;  // 32-bit
  h[5] = 1;  // little-endian
  h[6] = 1;  // current version
  le_store_u16(&h[16], 1);   // relocatable
  le_store_u32(&h[20], 1);   // current version
  le_store_u16(&h[40], 52);  // header size
  le_store_u16(&h[46], 40);  // section header size
  return h;
}

TEST(BootpackHardening, BootDataObjectIsReadOnce) {
  // A 256 MiB object (zeros after its header, not stored by the file system)
  // is read within little more than its own size.
  ScratchDir dir;
  const std::string path = dir.file("big.elf");
  write_bytes(path, empty_elf32_header());
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(256 * kMiB)), 0);
  const bool read_once = in_child_with_address_limit(384 * kMiB, [&] {
    MIMG_BOOT_DATA_SRC source;
    return source.read_elf(path.c_str()) == 0 && source.image().empty() &&
           source.last_error() == "boot-data object refused: no format note";
  });
  EXPECT_TRUE(read_once);
}

TEST(BootpackHardening, BootDataRegionsAreReadInPiecesBesideTheImage) {
  // The regions of an object file are read straight into the image in
  // bounded pieces: a 64 MiB region costs its image and little more, not the
  // file held whole beside it.
  ScratchDir dir;
  const std::string path = dir.file("region.elf");
  const uint64_t region_bytes = 64 * kMiB;
  {
    MIMG_IMAGE image;
    std::vector<uint8_t> bytes(region_bytes);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
    ASSERT_TRUE(image.add_region("flash", 0x100000, std::move(bytes)));
    ASSERT_TRUE(image.set_setting("entry", "1"));
    MIMG_BOOT_DATA_WRITER writer;
    ASSERT_TRUE(writer.write(image, path)) << writer.last_error();
  }
  const bool in_pieces = in_child_with_address_limit(region_bytes + 40 * kMiB, [&] {
    MIMG_BOOT_DATA_SRC source;
    if (source.read_elf(path.c_str()) == 0 || source.image().regions().size() != 1) return false;
    const auto& bytes = source.image().regions()[0].bytes;
    return bytes.size() == region_bytes && bytes[5 * kMiB + 3] == static_cast<uint8_t>((5 * kMiB + 3) * 7 + 1280);
  });
  EXPECT_TRUE(in_pieces);
}

TEST(BootpackHardening, BootDataWriterHoldsTheImageAndOneReadBack) {
  // Writing checks the file by reading it back: the image, the file read back
  // and the image decoded from it are all the memory it needs.
  ScratchDir dir;
  const std::string path = dir.file("big.elf");
  const uint64_t region_bytes = 128 * kMiB;
  const bool written_small = in_child_with_address_limit(512 * kMiB, [&] {
    MIMG_IMAGE image;
    std::vector<uint8_t> bytes(region_bytes);
    for (size_t i = 0; i < bytes.size(); i += 4096) bytes[i] = static_cast<uint8_t>(i >> 12);
    if (!image.add_region("flash", 0, std::move(bytes))) return false;
    MIMG_BOOT_DATA_WRITER writer;
    return writer.write(image, path);
  });
  EXPECT_TRUE(written_small);
  MIMG_BOOT_DATA_SRC source;
  ASSERT_NE(source.read_elf(path.c_str()), 0) << source.last_error();
  ASSERT_EQ(source.image().regions().size(), 1u);
  EXPECT_EQ(source.image().regions()[0].bytes.size(), region_bytes);
  EXPECT_EQ(source.image().regions()[0].bytes[4096 * 3], 3);
}

TEST(BootpackHardening, FailedListingKeepsThePreviousFile) {
  ScratchDir dir;
  MIMG_DMA_SRC source;
  std::vector<uint8_t> bytes(64 * 1024);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13);
  ASSERT_TRUE(source.image().add_region("flash", 0x1000, bytes));
  const std::string path = dir.file("listing.txt");
  ASSERT_NE(source.dump(path.c_str()), 0) << source.last_error();
  const std::vector<uint8_t> before = read_bytes(path);
  ASSERT_GT(before.size(), 8192u);

  ASSERT_TRUE(source.image().set_setting("mode", "flash"));
  {
    FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.ok());
    EXPECT_EQ(source.dump(path.c_str()), 0);
  }
  EXPECT_NE(source.last_error().find("cannot write '" + path + "'"), std::string::npos)
      << source.last_error();
  EXPECT_EQ(read_bytes(path), before);
  EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{"listing.txt"});
}

}  // namespace
