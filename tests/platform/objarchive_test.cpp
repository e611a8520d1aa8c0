// The persistent object store: round trips of a registered record tree with
// every field type, identities and sharing, and refusal of truncated,
// corrupted, foreign and hostile stores.
#include "confkit/platform/objarchive.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "confkit/platform/byte_order.h"
#include "confkit/platform/notices.h"
#include "platform/objarchive_sample.h"
#include "test_support.h"

namespace {

// The extension under which these tests write and look up their segments. A segment is found by
// name and extension together, so a reader given another extension does not find it.
const std::string kExt = ".ddb";

// The store image holding root as the unnamed ".ddb" segment's root.
template <class T> std::vector<uint8_t> image_of(T& root) {
  // The archive is only kept in memory here: commit_to_archive() puts the finished segment into it
  // and to_image() returns the bytes. The checks are EXPECT and not ASSERT because a fatal
  // assertion cannot be used in a function that returns a value. Writing also sets the identities
  // of root and what it holds, hence the non-const reference.
  PDB_ARCHIVE archive;
  EXPECT_TRUE(archive.create("memory"));
  PDB_SEGMENT_WRITER writer(archive, PDB_DDB_SEG_BASE, "", kExt);
  EXPECT_TRUE(writer.open());
  EXPECT_TRUE(writer.write_root("pdb_root", root));
  EXPECT_TRUE(writer.commit_to_archive());
  return archive.to_image();
}

// Reads the root of the unnamed ".ddb" segment of a store image.
template <class T> std::unique_ptr<T> read_image(const std::vector<uint8_t>& image) {
  // Returns null for any refusal, whether the image, the segment or an object was the cause, so
  // callers look at the captured message to tell which. With T as PDB_OBJECT the root may be of
  // any registered object class. The root is written as "pdb_root" and read as "p_ref", and the
  // two names need not agree.
  PDB_ARCHIVE archive;
  archive.open_image(image.data(), image.size(), "memory");
  PDB_SEGMENT_READER reader(archive, PDB_DDB_SEG_BASE, "", kExt);
  std::unique_ptr<T> root;
  if (reader.open()) reader.read_root("p_ref", root);
  return root;
}

// A store image around a hand-made segment body (valid framing and checksum).
std::vector<uint8_t> image_with_body(const std::vector<uint8_t>& body,
                                     uint32_t kind = PDB_DDB_SEG_BASE.code) {
  // Builds the payload first because its size goes into the header. It holds a segment count of 1,
  // then name, extension, kind, body length and body. Since the framing is valid, a refusal in a
  // test that uses this comes from the body or the kind.
  BYTE_WRITER payload;
  payload.u32(1);
  payload.string("");
  payload.string(kExt);
  payload.u32(kind);
  payload.u32(static_cast<uint32_t>(body.size()));
  payload.raw(body.data(), body.size());
  BYTE_WRITER image;
  image.raw(PDB_ARCHIVE::PDB_MAGIC, 8);
  image.u16(PDB_ARCHIVE::PDB_FORMAT_VERSION);
  image.u16(0);
  image.u32(static_cast<uint32_t>(payload.bytes().size()));
  image.raw(payload.bytes().data(), payload.bytes().size());
  // The checksum covers header and payload, that is, all bytes written so far; it is computed
  // before these last four are appended.
  image.u32(static_cast<uint32_t>(crc32(0, image.bytes().data(), image.bytes().size())));
  return image.bytes();
}

// The body of the single segment of a store image written by the store.
std::vector<uint8_t> body_of(const std::vector<uint8_t>& image) {
  // Skips the 16 header bytes (8 magic, 2 version, 2 flags, 4 payload size) and leaves out the 4
  // checksum bytes at the end, 20 in all. The image must be at least that long, or the subtraction
  // wraps around.
  BYTE_CURSOR in(image.data() + 16, image.size() - 20);
  uint32_t n = 0, kind = 0, size = 0;
  std::string name, ext;
  std::vector<uint8_t> body;
  // The reads depend on their order: && runs them left to right, and size has to be known before
  // the body can be read.
  EXPECT_TRUE(in.read_u32(n) && in.read_string(name) && in.read_string(ext) &&
              in.read_u32(kind) && in.read_u32(size) && in.read_bytes(body, size));
  return body;
}

// Needed after changing a header field on purpose: with the old checksum the image could be
// refused for the mismatch and not for the field under test. The last four bytes are left out of
// the sum and then overwritten.
void refix_checksum(std::vector<uint8_t>& image) {
  const size_t at = image.size() - 4;
  le_store_u32(image.data() + at, static_cast<uint32_t>(crc32(0, image.data(), at)));
}

// True when exactly one internal error was reported and it names the reason.
::testing::AssertionResult refused_with(const MSG_CAPTURE& capture, const std::string& reason) {
  // The capture must cover one refusal only, as errors add up over its lifetime. The count is
  // checked first, so index 0 exists below.
  if (capture.internal_errors.size() != 1)
    return ::testing::AssertionFailure()
           << capture.internal_errors.size() << " internal errors reported";
  if (capture.internal_errors[0].find(reason) == std::string::npos)
    return ::testing::AssertionFailure() << "reported: " << capture.internal_errors[0];
  return ::testing::AssertionSuccess();
}

}  // namespace

TEST(ObjArchive, RoundTripOfEveryFieldTypeThroughAFile) {
  ScratchDir dir;
  const std::string path = dir.file("programmer/sample_pcf");
  auto original = make_sample_record();
  EXPECT_EQ(original->get_pdb_id(), PDB_OBJECT::PDB_NEW_OBJECT_ID);
  MSG_CAPTURE capture;
  {
    // The inner scope ends writer and archive before the file is opened again, so the second half
    // can rely only on what reached the disk.
    PDB_ARCHIVE archive;
    ASSERT_TRUE(archive.open(path));  // no store yet: empty, no report
    EXPECT_FALSE(archive.is_refused());
    PDB_SEGMENT_WRITER writer(archive, PDB_DDB_SEG_BASE, "", kExt);
    ASSERT_TRUE(writer.open());
    ASSERT_TRUE(writer.write_root("pdb_root", *original));
    // Unlike commit_to_archive(), which image_of() uses, this also writes the store file.
    ASSERT_TRUE(writer.finish_writing_all());
    archive.close();
  }
  EXPECT_EQ(original->get_pdb_id(), 1u);  // the root is the first object written

  PDB_ARCHIVE archive;
  ASSERT_TRUE(archive.open(path));
  EXPECT_FALSE(archive.is_refused());
  PDB_SEGMENT_READER reader(archive, PDB_DDB_SEG_BASE, "", kExt);
  ASSERT_TRUE(reader.open());
  std::unique_ptr<SAMPLE_RECORD> copy;
  ASSERT_TRUE(reader.read_root("p_ref", copy));
  EXPECT_TRUE(reader.finish_reading_all());
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(same_record(*original, *copy));
  EXPECT_TRUE(capture.internal_errors.empty());

  // Identities are the objects' numbers in the store, in the order reached.
  EXPECT_EQ(copy->get_pdb_id(), 1u);
  // Identity 2 belongs to the leaf with value 70: the root took 1, and the empty list under key 0
  // used up no number.
  EXPECT_EQ(copy->m_by_number.at(7)[0]->get_pdb_id(), 2u);
  // The derived class comes back as itself through a base-class pointer.
  EXPECT_NE(dynamic_cast<SAMPLE_LEAF_EX*>(copy->m_poly.get()), nullptr);
  EXPECT_EQ(copy->m_none, nullptr);
  EXPECT_EQ(copy->m_missing_list, nullptr);
  // An object reached twice is one object again.
  ASSERT_NE(copy->m_shared_a, nullptr);
  // Compared by address, since same_record() would also accept two separate nodes with equal tags.
  EXPECT_EQ(copy->m_shared_a->m_next.get(), copy->m_shared_b.get());
  // The two owners are head's m_next and m_shared_b. The reader is still in scope here, so a
  // reference kept by it would raise the count to 3.
  EXPECT_EQ(copy->m_shared_b.use_count(), 2);
  // A copy of a stored object is a new object.
  SAMPLE_LEAF leaf_copy(*copy->m_owned);
  EXPECT_EQ(leaf_copy.get_pdb_id(), PDB_OBJECT::PDB_NEW_OBJECT_ID);
}

TEST(ObjArchive, ValueRecordsRoundTripWithTheirIdentitiesAndClassCodes) {
  SAMPLE_VALUE_ROOT root;
  root.m_list = std::make_unique<std::vector<SAMPLE_VALUE>>(2);
  (*root.m_list)[0].m_name = "first";
  (*root.m_list)[1].m_points = {{1, 2}, {3, 4}};
  root.m_map[9].resize(1);
  root.m_map[9][0].m_col = 99;
  root.m_single.m_name = "single";
  MSG_CAPTURE capture;
  const std::vector<uint8_t> image = image_of(root);
  // Writing fills in the identity of the original too, not just that of the copy read later.
  EXPECT_EQ(root.m_pdb_object_id, 1u);

  PDB_ARCHIVE archive;
  archive.open_image(image.data(), image.size(), "memory");
  PDB_SEGMENT_READER reader(archive, PDB_DDB_SEG_BASE, "", kExt);
  ASSERT_TRUE(reader.open());
  // A value root is read into an object of the caller, not through a unique_ptr as the persistent
  // classes are.
  SAMPLE_VALUE_ROOT copy;
  ASSERT_TRUE(reader.read_root("p_ref", copy));
  ASSERT_NE(copy.m_list, nullptr);
  EXPECT_EQ(*copy.m_list, *root.m_list);
  EXPECT_EQ(copy.m_map, root.m_map);
  EXPECT_EQ(copy.m_single, root.m_single);
  // Numbered in the order reached: the root, its list, the map's record, the single one.
  EXPECT_EQ(copy.m_pdb_object_id, 1u);
  EXPECT_EQ((*copy.m_list)[0].m_pdb_object_id, 2u);
  EXPECT_EQ((*copy.m_list)[1].m_pdb_object_id, 3u);
  EXPECT_EQ(copy.m_map[9][0].m_pdb_object_id, 4u);
  EXPECT_EQ(copy.m_single.m_pdb_object_id, 5u);
  EXPECT_TRUE(capture.internal_errors.empty());

  // A record of another class where this one is expected is refused, and the
  // root is left as a default value.
  std::vector<uint8_t> body = body_of(image);
  // The body starts with the root's identity in bytes 0 to 3, and its class code follows at offset
  // 4. The new code is a registered one, so the refusal is about the expected class and not about
  // an unknown code.
  le_store_u32(body.data() + 4, g_sample_value_info.get_schema_code());
  const std::vector<uint8_t> wrong = image_with_body(body);
  PDB_ARCHIVE bad;
  bad.open_image(wrong.data(), wrong.size(), "memory");
  PDB_SEGMENT_READER bad_reader(bad, PDB_DDB_SEG_BASE, "", kExt);
  ASSERT_TRUE(bad_reader.open());
  SAMPLE_VALUE_ROOT none;
  // Set beforehand so that the check below can tell a root that was reset from one that was left
  // untouched.
  none.m_single.m_name = "stale";
  EXPECT_FALSE(bad_reader.read_root("p_ref", none));
  EXPECT_TRUE(none.m_single.m_name.empty());
  // The capture dates from before the first write, but it was still empty at the check above, so
  // the one error counted here belongs to the bad image.
  EXPECT_TRUE(refused_with(capture, "record of class SAMPLE_VALUE where SAMPLE_VALUE_ROOT is expected"));
}

TEST(ObjArchive, WritingIsDeterministicAndReReadingGivesTheSameImage) {
  auto original = make_sample_record();
  const std::vector<uint8_t> first = image_of(*original);
  auto copy = read_image<SAMPLE_RECORD>(first);
  ASSERT_NE(copy, nullptr);
  // The copy already carries identities from being read, and the image must not depend on that.
  // Comparing bytes also covers what same_record() skips, such as whether shared nodes are still
  // shared.
  EXPECT_EQ(image_of(*copy), first);
}

TEST(ObjArchive, MissingStoreOrSegmentIsNotAnError) {
  ScratchDir dir;
  MSG_CAPTURE capture;
  PDB_ARCHIVE archive;
  ASSERT_TRUE(archive.open(dir.file("absent_pcf")));
  EXPECT_TRUE(archive.is_open());
  EXPECT_FALSE(archive.is_refused());
  PDB_SEGMENT_READER reader(archive, PDB_DDB_SEG_BASE, "", kExt);
  // A store that does not exist opens as an empty one, so the first failure is the search for the
  // segment. Both this and the read after it return false without a report, which lets callers
  // treat a missing store as normal.
  EXPECT_FALSE(reader.open());
  std::unique_ptr<SAMPLE_RECORD> root;
  EXPECT_FALSE(reader.read_root("p_ref", root));
  EXPECT_EQ(root, nullptr);
  EXPECT_TRUE(capture.internal_errors.empty());
  EXPECT_FALSE(PDB_ARCHIVE().open(""));
}

TEST(ObjArchive, SegmentsAreKeptApartAndRewritingOneKeepsTheOthers) {
  ScratchDir dir;
  const std::string path = dir.file("two_segments");
  auto leaf = make_sample_leaf(1, "first");
  auto other = make_sample_leaf(2, "second");
  {
    PDB_ARCHIVE archive;
    archive.open(path);
    // Both writers work on the same archive. The second one writes the file again after the first,
    // and must carry the first one's segment along.
    PDB_SEGMENT_WRITER a(archive, PDB_DDB_SEG_BASE, "", kExt);
    PDB_SEGMENT_WRITER b(archive, PDB_DDB_SEG_BASE, "other", kExt);
    ASSERT_TRUE(a.open() && a.write_root("pdb_root", *leaf) && a.finish_writing_all());
    ASSERT_TRUE(b.open() && b.write_root("pdb_root", *other) && b.finish_writing_all());
  }
  {
    // The leaf still has the identity from its first write, so this also stores an object that is
    // no longer new.
    leaf->m_label = "rewritten";
    PDB_ARCHIVE archive;
    archive.open(path);
    EXPECT_EQ(archive.get_n_segments(), 2u);
    PDB_SEGMENT_WRITER a(archive, PDB_DDB_SEG_BASE, "", kExt);
    ASSERT_TRUE(a.open() && a.write_root("pdb_root", *leaf) && a.finish_writing_all());
  }
  PDB_ARCHIVE archive;
  archive.open(path);
  std::unique_ptr<SAMPLE_LEAF> first, second;
  PDB_SEGMENT_READER a(archive, PDB_DDB_SEG_BASE, "", kExt);
  PDB_SEGMENT_READER b(archive, PDB_DDB_SEG_BASE, "other", kExt);
  ASSERT_TRUE(a.open() && a.read_root("p_ref", first));
  ASSERT_TRUE(b.open() && b.read_root("p_ref", second));
  EXPECT_EQ(first->m_label, "rewritten");
  EXPECT_EQ(second->m_label, "second");
  // The name matches but the extension does not, so no segment is found.
  EXPECT_FALSE(PDB_SEGMENT_READER(archive, PDB_DDB_SEG_BASE, "", ".other").open());
  // No temporary files are left beside the store.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    // Counts entries without looking at their names: a leftover from any of the three file writes
    // would make the total more than 1.
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

TEST(ObjArchive, SegmentOfAnotherKindIsRefused) {
  auto leaf = make_sample_leaf(1, "x");
  // The body is a good one and only the kind in the framing differs. Name and extension still
  // match, so the segment is found and then refused by open().
  const std::vector<uint8_t> image = image_with_body(body_of(image_of(*leaf)), 0x12345678u);
  MSG_CAPTURE capture;
  PDB_ARCHIVE archive;
  archive.open_image(image.data(), image.size(), "memory");
  EXPECT_FALSE(PDB_SEGMENT_READER(archive, PDB_DDB_SEG_BASE, "", kExt).open());
  EXPECT_TRUE(refused_with(capture, "is not of kind ddb"));
}

TEST(ObjArchive, TruncatedAtEveryLengthIsRefused) {
  auto original = make_sample_record();
  const std::vector<uint8_t> image = image_of(*original);
  // Runs from the empty image to the one that lacks just its last byte.
  for (size_t length = 0; length < image.size(); ++length) {
    MSG_CAPTURE capture;
    const std::vector<uint8_t> prefix(image.begin(), image.begin() + length);
    // Opens the archive directly instead of through read_image(), to show that the refusal comes
    // when the image is opened, before any reader exists.
    PDB_ARCHIVE archive;
    archive.open_image(prefix.data(), prefix.size(), "memory");
    EXPECT_TRUE(archive.is_refused()) << length;
    EXPECT_EQ(archive.get_n_segments(), 0u);
    // Fatal, because the next line reads element 0.
    ASSERT_EQ(capture.internal_errors.size(), 1u) << length;
    EXPECT_NE(capture.internal_errors[0].find("object store memory refused"), std::string::npos);
  }
}

TEST(ObjArchive, EveryFlippedByteIsRefused) {
  auto original = make_sample_record();
  const std::vector<uint8_t> image = image_of(*original);
  for (size_t at = 0; at < image.size(); ++at) {
    // The masks flip the lowest bit, the highest bit and all eight. The checksum is left as it
    // was: CRC-32 detects any change confined to one byte, so even a flip inside a text or number
    // that would still parse is refused. Flips in the header or in the checksum itself must also
    // give exactly one report.
    for (uint8_t mask : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
      std::vector<uint8_t> bad = image;
      bad[at] ^= mask;
      MSG_CAPTURE capture;
      auto root = read_image<SAMPLE_RECORD>(bad);
      EXPECT_EQ(root, nullptr) << at;
      EXPECT_EQ(capture.internal_errors.size(), 1u) << at;
    }
  }
}

TEST(ObjArchive, ForeignOrOtherVersionStoresAreRefusedWithTheirReason) {
  auto leaf = make_sample_leaf(3, "x");
  const std::vector<uint8_t> image = image_of(*leaf);
  struct CASE {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* reason;
  };
  std::vector<uint8_t> magic = image;
  // No new checksum is needed here, since the expected reason is the magic.
  magic[1] = 'X';
  std::vector<uint8_t> version = image;
  // The version is the 16-bit value at offset 8 and the flags follow at offset 10. Both images get
  // a matching checksum afterwards, so only the changed field can be the reason.
  le_store_u16(version.data() + 8, 2);
  refix_checksum(version);
  std::vector<uint8_t> flags = image;
  le_store_u16(flags.data() + 10, 1);
  refix_checksum(flags);
  std::vector<uint8_t> longer = image;
  // Added after the checksum. The payload size in the header still gives the old end, so the byte
  // is reported as surplus and not as a mismatch.
  longer.push_back(0);
  std::vector<uint8_t> checksum = image;
  // Offset 20 lies in the payload, just past the 4-byte segment count that starts at 16. The
  // checksum stays old on purpose.
  checksum[20] ^= 0x10;
  const std::string text = "# a text file\n";
  // The reasons also fix the order of the checks. The 14-byte text is shorter than a header, yet
  // it is refused for its magic, while the first 12 bytes of a good image pass that check and are
  // refused as truncated.
  const CASE cases[] = {
      {"wrong magic", magic, "not an object store"},
      {"text file", std::vector<uint8_t>(text.begin(), text.end()), "not an object store"},
      {"empty file", {}, "not an object store"},
      {"other version", version, "format version 2 is not 1"},
      {"unknown flags", flags, "unknown flags"},
      {"extra byte", longer, "bytes after the end"},
      {"payload changed", checksum, "checksum mismatch"},
      {"header only", std::vector<uint8_t>(image.begin(), image.begin() + 12), "truncated"},
  };
  for (const CASE& c : cases) {
    MSG_CAPTURE capture;
    EXPECT_EQ(read_image<SAMPLE_LEAF>(c.bytes), nullptr) << c.what;
    EXPECT_TRUE(refused_with(capture, c.reason)) << c.what;
  }
}

namespace {

// Takes the first vector by value and returns it extended, so calls can be nested and a vector
// such as tail can be used in many cases.
std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<uint8_t> u32s(std::initializer_list<uint32_t> values) {
  BYTE_WRITER w;
  for (uint32_t v : values) w.u32(v);
  return w.bytes();
}

// An object reference followed by the object: identity, class code, length, body.
std::vector<uint8_t> object(uint32_t id, uint32_t code, const std::vector<uint8_t>& body) {
  // The length counts the body alone, digest included, and not the 12 bytes of identity, class
  // code and length before it.
  return cat(u32s({id, code, static_cast<uint32_t>(body.size())}), body);
}

// A complete, valid stored leaf object with the given identity.
std::vector<uint8_t> valid_leaf(uint32_t id) {
  auto leaf = make_sample_leaf(9, "leaf");
  // Lets the store write the leaf, so that its digest is right, then overwrites the identity in
  // the first four bytes. A stand-alone leaf is a root with identity 1, but inside another object
  // it needs the next number of that body.
  std::vector<uint8_t> bytes = body_of(image_of(*leaf));
  le_store_u32(bytes.data(), id);
  return bytes;
}

}  // namespace

TEST(ObjArchive, HostileObjectDataIsRefusedWithItsReason) {
  const uint32_t leaf = g_sample_leaf_info.get_schema_code();
  const uint32_t holder = g_sample_holder_info.get_schema_code();
  const uint32_t node = g_sample_node_info.get_schema_code();
  const uint32_t shared_node = g_sample_shared_node_info.get_schema_code();
  // One flag byte, four for m_code and four for the digest make 9 bytes. The zero digest is not
  // that of the class, so a body with this tail has to be refused for its own reason before the
  // digest is reached, except in the case that is about the digest.
  const std::vector<uint8_t> tail = {0, 'A', 'B', 0, 0, 0, 0, 0, 0};  // flag, code, digest

  // A chain of 100 owned nodes, deeper than the nesting limit.
  std::vector<uint8_t> deep = u32s({0});
  // Built from the inside out: the innermost node has identity 100 and a null next, and each round
  // wraps the result so far. The last round makes node 1, so the identities rise in the order a
  // reader meets them.
  for (uint32_t id = 100; id >= 1; --id) deep = object(id, node, cat(deep, u32s({0})));

  struct CASE {
    const char* what;
    std::vector<uint8_t> body;
    const char* reason;
  };
  // A reference is an identity: 0 means null, a new number is followed by the object, and a known
  // number stands alone. In "owned object referenced twice" the holder has 0 items, m_first is a
  // complete leaf with identity 2, and m_second is the bare number 2. In "owner referenced from
  // inside" the single list item is number 1, the holder that is still being read. The huge counts
  // must be refused against the data left: 0x40000000 items are announced with no bytes after
  // them.
  const CASE cases[] = {
      {"huge text length", object(1, leaf, u32s({1, 0xFFFFFFF0u, 0})), "count 4294967280 exceeds"},
      {"huge list count", object(1, holder, u32s({0x40000000u})), "exceeds the data"},
      {"unknown class", object(1, 0x0BADC0DEu, u32s({1, 0, 0})), "unknown class code 0x0BADC0DE"},
      {"identity out of sequence", object(5, leaf, u32s({1, 0, 0})), "out of sequence"},
      {"value record where an object is expected",
       object(1, g_sample_value_info.get_schema_code(), u32s({0})),
       "class SAMPLE_VALUE is a value record, not an object"},
      {"object longer than the data", u32s({1, leaf, 0x7FFFFFFFu, 1, 0, 0}), "truncated"},
      {"null root", u32s({0}), "no root object"},
      {"bytes after the root", cat(valid_leaf(1), {0}), "bytes after the root object"},
      {"leaf where a holder is expected", valid_leaf(1),
       "object of class SAMPLE_LEAF where another is expected"},
      {"null object in a list", object(1, holder, u32s({1, 0})), "null object in a list"},
      {"owned object referenced twice",
       object(1, holder, cat(cat(u32s({0}), valid_leaf(2)), cat(u32s({2}), tail))),
       "object 2 referenced twice where it is owned"},
      {"owner referenced from inside", object(1, holder, cat(u32s({1, 1}), tail)),
       "object 1 referenced twice where it is owned"},
      {"boolean of 2", object(1, holder, cat(u32s({0, 0, 0}), {2, 'A', 0, 0, 0, 0, 0, 0, 0})),
       "boolean value 2 (at SAMPLE_HOLDER.m_flag)"},
      {"text field without an end",
       object(1, holder, cat(u32s({0, 0, 0}), {0, 'A', 'B', 'C', 'D', 0, 0, 0, 0})),
       "text field without an end (at SAMPLE_HOLDER.m_code)"},
      {"wrong digest", object(1, holder, cat(u32s({0, 0, 0}), tail)),
       "stored field list differs from the class's"},
      {"nesting too deep", deep, "nesting deeper than 64"},
      {"shared node refers to itself",
       object(1, holder,
              cat(u32s({0}),
                  // m_first: a shared node class where a leaf is expected
                  object(2, shared_node, cat({1, 0}, u32s({2, 0}))))),
       "object of class SAMPLE_SHARED_NODE where another is expected"},
  };
  // Each case gets its own capture, so a refusal is counted for that case alone.
  for (const CASE& c : cases) {
    MSG_CAPTURE capture;
    // Read as any persistent class, except where the root's class is the point.
    const std::vector<uint8_t> image = image_with_body(c.body);
    // Reading as PDB_OBJECT accepts any object class, which lets the damage inside the body be
    // found. In this one case the leaf is intact, and only a reader that asks for a SAMPLE_HOLDER
    // can refuse it.
    if (std::string(c.what) == "leaf where a holder is expected")
      EXPECT_EQ(read_image<SAMPLE_HOLDER>(image), nullptr) << c.what;
    else
      EXPECT_EQ(read_image<PDB_OBJECT>(image), nullptr) << c.what;
    EXPECT_TRUE(refused_with(capture, c.reason)) << c.what;
  }
}

TEST(ObjArchive, CyclesOfSharedObjectsAreRefused) {
  const uint32_t shared_node = g_sample_shared_node_info.get_schema_code();
  // The root (owned) refers to shared node 2, whose next is node 2 itself.
  const std::vector<uint8_t> inner = object(2, shared_node, cat({2, 0}, u32s({2, 0})));
  // The root's m_next is the reference together with the whole of node 2, and inside node 2 the
  // next is the bare number 2. Node 2 is not finished at that point. The zero digests come later
  // in the data and are not reached.
  const std::vector<uint8_t> body = object(1, shared_node, cat(cat({1, 0}, inner), u32s({0})));
  MSG_CAPTURE capture;
  EXPECT_EQ(read_image<SAMPLE_SHARED_NODE>(image_with_body(body)), nullptr);
  EXPECT_TRUE(refused_with(capture, "object 2 refers to itself"));

  auto node = std::make_shared<SAMPLE_SHARED_NODE>();
  // Same shape in memory: the root leads to a node that is its own next. Writing has to notice
  // this, or it would follow the pointer without end.
  node->m_next = node;
  SAMPLE_SHARED_NODE root;
  root.m_next = node;
  PDB_ARCHIVE archive;
  archive.create("memory");
  PDB_SEGMENT_WRITER writer(archive, PDB_DDB_SEG_BASE, "", kExt);
  ASSERT_TRUE(writer.open());
  // A second capture, because the first one already holds the error of the read above.
  MSG_CAPTURE write_capture;
  EXPECT_FALSE(writer.write_root("pdb_root", root));
  // After a failed write_root() the segment cannot be committed either, and the attempt adds no
  // second report.
  EXPECT_FALSE(writer.commit_to_archive());
  EXPECT_TRUE(refused_with(write_capture, "object refers to itself"));
  // The node owns itself through m_next, so it would never be freed without this.
  node->m_next.reset();
}

TEST(ObjArchive, ChangedFieldListOfAClassIsRefused) {
  SAMPLE_LEAF::s_extra_field = true;
  auto leaf = make_sample_leaf(1, "x");
  const std::vector<uint8_t> image = image_of(*leaf);
  // Switched back between writing and reading, so the image holds the longer field list while the
  // class again has the shorter one. Nothing between the two assignments may leave the test early,
  // or later tests would see the flag still set.
  SAMPLE_LEAF::s_extra_field = false;
  MSG_CAPTURE capture;
  EXPECT_EQ(read_image<SAMPLE_LEAF>(image), nullptr);
  EXPECT_TRUE(refused_with(capture, "stored field list differs"));
}

TEST(ObjArchive, ObjectsThatCannotBeStoredAreInternalErrorsAndWriteNothing) {
  ScratchDir dir;
  const std::string path = dir.file("store");
  auto good = make_sample_leaf(1, "good");
  {
    PDB_ARCHIVE archive;
    archive.open(path);
    PDB_SEGMENT_WRITER writer(archive, PDB_DDB_SEG_BASE, "", kExt);
    ASSERT_TRUE(writer.open() && writer.write_root("pdb_root", *good) &&
                writer.finish_writing_all());
  }
  // Taken after one good write, so the cases below are compared with a real store and not with a
  // missing file.
  const std::vector<uint8_t> before = read_bytes(path);

  // A class that was never registered.
  class UNREGISTERED : public SAMPLE_LEAF {
    const PDB_CLASS_INFO& pdb_class_info() const override {
      // Calling the constructor directly describes the class without entering it in the registry.
      // It is static because the function returns a reference to it.
      static const PDB_CLASS_INFO info("UNREGISTERED", sizeof(UNREGISTERED), 0x7E57FFFFu,
                                       PDB_DDB_SEG_BASE, nullptr);
      return info;
    }
  };
  SAMPLE_HOLDER with_null;
  with_null.m_items.emplace_back();
  SAMPLE_HOLDER with_unregistered;
  with_unregistered.m_first = std::make_unique<UNREGISTERED>();
  SAMPLE_HOLDER owned_twice;
  owned_twice.m_first = make_sample_leaf(1, "a");
  // Both pointers now own the same leaf, which ordinary use of unique_ptr prevents. The release()
  // at the end of the test gives one of them up, since otherwise the leaf would be deleted twice.
  owned_twice.m_second.reset(owned_twice.m_first.get());
  SAMPLE_NODE deep;
  SAMPLE_NODE* last = &deep;
  // 80 links and the starting node make a chain of 81, well past the limit of 64.
  for (int i = 0; i < 80; ++i) {
    last->m_next = std::make_unique<SAMPLE_NODE>();
    last = last->m_next.get();
  }
  SAMPLE_RECORD long_text;
  // 64 characters fill the field completely and leave no byte for the end mark. The m_cfg of the
  // next record has the same problem, with 16 bytes and no zero among them.
  long_text.m_device_name = std::string(64, 'x');
  SAMPLE_RECORD unterminated;
  std::memset(unterminated.m_cfg, 'x', sizeof unterminated.m_cfg);

  struct CASE {
    const char* what;
    PDB_OBJECT* root;
    const char* reason;
  };
  const CASE cases[] = {
      {"null in a list", &with_null, "null object in a list (at SAMPLE_HOLDER.m_items)"},
      {"unregistered class", &with_unregistered, "class UNREGISTERED is not registered"},
      {"owned twice", &owned_twice, "object stored twice where it is owned"},
      {"too deep", &deep, "nesting deeper than 64"},
      {"text too long", &long_text, "text longer than its field of 64 bytes"},
      {"char field without end", &unterminated, "text longer than its field of 16 bytes"},
  };
  for (const CASE& c : cases) {
    PDB_ARCHIVE archive;
    archive.open(path);
    PDB_SEGMENT_WRITER writer(archive, PDB_DDB_SEG_BASE, "", kExt);
    ASSERT_TRUE(writer.open());
    // Created after the writer is open, so it holds only what the failed write and the attempt to
    // finish report. Together they must give one error.
    MSG_CAPTURE capture;
    EXPECT_FALSE(writer.write_root("pdb_root", *c.root)) << c.what;
    EXPECT_FALSE(writer.finish_writing_all()) << c.what;
    EXPECT_TRUE(refused_with(capture, c.reason)) << c.what;
    // Checked in every round, so a case that damaged the file is named by its own message.
    EXPECT_EQ(read_bytes(path), before) << c.what;
  }
  (void)owned_twice.m_second.release();
}

TEST(ObjArchive, ChainsWithinTheNestingLimitRoundTrip) {
  SAMPLE_NODE root;
  SAMPLE_NODE* last = &root;
  // Starts at 1 because the root is the first level: this adds PDB_MAX_DEPTH - 1 nodes and ends
  // exactly on the limit. One more would be refused.
  for (int i = 1; i < PDB_SEGMENT::PDB_MAX_DEPTH; ++i) {
    last->m_next = std::make_unique<SAMPLE_NODE>();
    last = last->m_next.get();
  }
  auto copy = read_image<SAMPLE_NODE>(image_of(root));
  ASSERT_NE(copy, nullptr);
  int length = 0;
  // Counts the nodes of the copy, so a chain cut short on reading would show even though the root
  // is not null.
  for (const SAMPLE_NODE* n = copy.get(); n; n = n->m_next.get()) ++length;
  EXPECT_EQ(length, PDB_SEGMENT::PDB_MAX_DEPTH);
}

TEST(ObjArchive, CorruptStoreFileIsReplacedByTheNextWrite) {
  ScratchDir dir;
  const std::string path = dir.file("store");
  write_text(path, "not a store");
  auto leaf = make_sample_leaf(4, "new");
  MSG_CAPTURE capture;
  PDB_ARCHIVE archive;
  // open() returns true although the content is refused: the archive can still be used, as an
  // empty one, and is_refused() tells the difference.
  ASSERT_TRUE(archive.open(path));
  EXPECT_TRUE(archive.is_refused());
  EXPECT_TRUE(refused_with(capture, "not an object store"));
  PDB_SEGMENT_WRITER writer(archive, PDB_DDB_SEG_BASE, "", kExt);
  ASSERT_TRUE(writer.open() && writer.write_root("pdb_root", *leaf) && writer.finish_writing_all());
  // A successful write replaces the bad content and clears the refused state of the same archive
  // object.
  EXPECT_FALSE(archive.is_refused());
  // A fresh archive, so the leaf comes from the file and not from what the first archive holds in
  // memory.
  PDB_ARCHIVE again;
  again.open(path);
  std::unique_ptr<SAMPLE_LEAF> copy;
  PDB_SEGMENT_READER reader(again, PDB_DDB_SEG_BASE, "", kExt);
  ASSERT_TRUE(reader.open() && reader.read_root("p_ref", copy));
  EXPECT_EQ(copy->m_label, "new");
}

TEST(ObjArchive, FailedFileWriteLeavesNoTemporaryFile) {
  ScratchDir dir;
  // The store's path is a directory: the rename over it fails.
  const std::string path = dir.file("occupied");
  std::filesystem::create_directory(path);
  auto leaf = make_sample_leaf(1, "x");
  PDB_ARCHIVE archive;
  // Uses create() and not open(), so the existing path is not read first and the failure comes
  // when the file is written.
  archive.create(path);
  PDB_SEGMENT_WRITER writer(archive, PDB_DDB_SEG_BASE, "", kExt);
  ASSERT_TRUE(writer.open() && writer.write_root("pdb_root", *leaf));
  // The object itself is stored without trouble; only the last step, putting the file in place,
  // fails and is passed on as false.
  EXPECT_FALSE(writer.finish_writing_all());
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    // The directory must be the only entry. A temporary file left behind would fail both here, by
    // its name, and in the count below.
    EXPECT_EQ(entry.path().filename(), "occupied");
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

TEST(ObjArchive, RegistrationKeepsTheFirstClassOfACode) {
  MSG_CAPTURE capture;
  // Offers a code that is already taken, under another name. The call returns the earlier
  // registration and reports one error, so the registry that the other tests share is not changed.
  const PDB_CLASS_INFO& again = PDB_CLASS_INFO::register_class<SAMPLE_LEAF>("SAMPLE_LEAF_AGAIN",
                                                                            0x7E570001u);
  EXPECT_EQ(&again, &g_sample_leaf_info);
  EXPECT_EQ(capture.internal_errors.size(), 1u);
  EXPECT_EQ(PDB_CLASS_INFO::find(0x7E570005u), &g_sample_record_info);
  // A code that nobody registered gives null and not an error.
  EXPECT_EQ(PDB_CLASS_INFO::find(0x7E57FFFEu), nullptr);
  const auto classes = PDB_CLASS_INFO::get_registered_classes();
  auto leaf_at = std::find(classes.begin(), classes.end(), &g_sample_leaf_info);
  auto record_at = std::find(classes.begin(), classes.end(), &g_sample_record_info);
  ASSERT_NE(leaf_at, classes.end());
  // Checks just the order of these two entries, so other classes may be registered before, between
  // or after them.
  EXPECT_LT(leaf_at, record_at);
}

// The seed stores of the store's fuzz target are the images of a few sample
// trees. They are compared byte for byte, so a change of the store format (or
// of the sample classes) shows here; CONFKIT_WRITE_FUZZ_SEEDS=1 rewrites them.
TEST(ObjArchive, FuzzSeedsAreTheCurrentImagesOfTheSampleTrees) {
  const std::string seeds = std::string(CONFKIT_SOURCE_DIR) + "/fuzz/corpus/objarchive/";
  auto record = make_sample_record();
  SAMPLE_HOLDER holder;
  holder.m_items.push_back(make_sample_leaf(1, "one"));
  holder.m_first = make_sample_leaf(2, "two");
  holder.m_flag = true;
  // Two characters and the end mark fit the four bytes; the last one is zero from the member's
  // initializer, so the image does not vary.
  std::strcpy(holder.m_code, "ab");
  SAMPLE_NODE chain;
  chain.m_next = std::make_unique<SAMPLE_NODE>();
  chain.m_next->m_next = std::make_unique<SAMPLE_NODE>();
  // Pairs the largest value with an empty label.
  auto leaf = make_sample_leaf(0xFFFFFFFFu, "");
  // The images are built anew on each run. Comparing them with files works because writing the
  // same tree gives the same bytes each time.
  const std::pair<const char*, std::vector<uint8_t>> images[] = {
      {"record.store", image_of(*record)},
      {"holder.store", image_of(holder)},
      {"chain.store", image_of(chain)},
      {"leaf.store", image_of(*leaf)},
  };
  const char* rewrite = std::getenv("CONFKIT_WRITE_FUZZ_SEEDS");
  for (const auto& [name, image] : images) {
    // Only the exact value 1 rewrites the files; an unset variable or any other value leaves them
    // alone. The comparison below runs in either case, so after a rewrite it checks that the file
    // really holds the new image.
    if (rewrite && std::string(rewrite) == "1") write_bytes(seeds + name, image);
    EXPECT_EQ(read_bytes(seeds + name), image)
        << name << " differs from the current store image; rerun with CONFKIT_WRITE_FUZZ_SEEDS=1";
  }
}
