// Feeds arbitrary bytes to the object store reader as a store image, once as
// they are and once with the payload length and checksum made to fit (so the
// mutations reach the segment and object decoders). Whatever is read must be
// writable again and read back to the same image; anything else must be
// refused without a crash, a leak or a read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <zlib.h>

#include "confkit/platform/byte_order.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/objarchive.h"
#include "tests/platform/objarchive_sample.h"

namespace {

std::vector<uint8_t> image_of(PDB_OBJECT& root) {
  PDB_ARCHIVE archive;
  archive.create("fuzz-rewrite");
  PDB_SEGMENT_WRITER writer(archive, PDB_DDB_SEG_BASE, "", ".ddb");
  if (!writer.open() || !writer.write_root("pdb_root", root) || !writer.commit_to_archive())
    std::abort();  // what was read must be writable
  return archive.to_image();
}

void read_store(const uint8_t* data, size_t size) {
  PDB_ARCHIVE archive;
  archive.open_image(data, size, "fuzz");
  PDB_SEGMENT_READER reader(archive, PDB_DDB_SEG_BASE, "", ".ddb");
  if (!reader.open()) return;
  std::unique_ptr<PDB_OBJECT> root;
  if (!reader.read_root("p_ref", root)) return;
  const std::vector<uint8_t> first = image_of(*root);
  PDB_ARCHIVE again;
  again.open_image(first.data(), first.size(), "fuzz-again");
  PDB_SEGMENT_READER reread(again, PDB_DDB_SEG_BASE, "", ".ddb");
  std::unique_ptr<PDB_OBJECT> copy;
  if (!reread.open() || !reread.read_root("p_ref", copy)) std::abort();
  if (image_of(*copy) != first) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MSG_CAPTURE capture;  // refusals are internal-error reports; keep them quiet
  read_store(data, size);
  if (size >= PDB_ARCHIVE::PDB_HEADER_BYTES + PDB_ARCHIVE::PDB_TRAILER_BYTES) {
    std::vector<uint8_t> fitted(data, data + size);
    const size_t crc_at = size - PDB_ARCHIVE::PDB_TRAILER_BYTES;
    le_store_u32(fitted.data() + 12, static_cast<uint32_t>(crc_at - PDB_ARCHIVE::PDB_HEADER_BYTES));
    le_store_u32(fitted.data() + crc_at, static_cast<uint32_t>(crc32(0, fitted.data(), crc_at)));
    read_store(fitted.data(), fitted.size());
  }
  return 0;
}
