// Memory images: the model's rules, the packet codec (round trip, golden bytes,
// truncation, corruption and hostile fields), boot-data object files (round
// trip, acceptance by the binutils readers, refused inputs) and the listing.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "confkit/platform/byte_cursor.h"
#include "confkit/platform/byte_order.h"
#include "confkit/platform/bootpack.h"
#include "test_support.h"

namespace {

// Each value is reduced modulo 256 by the cast, so sequences wrap and a negative step counts down:
// first 0xFF with step -1 and n 8 gives FF FE FD and so on to F8. With n 0 the result is empty,
// which the region rules use for their case without bytes.
std::vector<uint8_t> iota_bytes(size_t n, uint8_t first = 0, int step = 1) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(first + static_cast<int>(i) * step);
  return out;
}

// The image the golden packet fuzz/corpus/mimg_packet/two_regions holds.
MIMG_IMAGE golden_image() {
  MIMG_IMAGE image;
  // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and so
  // compiles only in functions returning void.
  EXPECT_TRUE(image.add_region("boot", 0x00000000, iota_bytes(16)));
  // 0xFFFFFFF8 plus 8 bytes is exactly 2^32, so the golden packet also pins down a region whose
  // end address does not fit in 32 bits.
  EXPECT_TRUE(image.add_region("sram1", 0xFFFFFFF8, iota_bytes(8, 0xFF, -1)));
  EXPECT_TRUE(image.set_setting("mode", "flash"));
  // An empty value has to stay a setting of its own in the packet and in the object file, not
  // vanish as if it had never been set.
  EXPECT_TRUE(image.set_setting("empty", ""));
  return image;
}

// An image with every byte value, a region ending at the top of the address
// space and a long setting value.
MIMG_IMAGE rich_image() {
  MIMG_IMAGE image;
  EXPECT_TRUE(image.add_region("all_bytes", 0x1000, iota_bytes(256)));
  // The step 3 is odd and so shares no factor with 256: these 256 bytes also take every value
  // once, in another order than the first region. 0xFFFFFF00 plus 256 is 2^32.
  EXPECT_TRUE(image.add_region("top.of_space", 0xFFFFFF00, iota_bytes(256, 7, 3)));
  EXPECT_TRUE(image.add_region("_one", 0x10000000, {0x42}));
  EXPECT_TRUE(image.set_setting("boot_from_flash", "1"));
  // 1024 characters is the longest value the setting rules accept, and '~' (0x7E) is the highest
  // character they allow.
  EXPECT_TRUE(image.set_setting("entry-point.v2", std::string(1024, '~')));
  // The object file keeps settings as key=value text, so this value comes back whole only if the
  // reader splits at the first '=' and trims no spaces. The split is unambiguous because a key may
  // not contain '='.
  EXPECT_TRUE(image.set_setting("spaced", " a = b "));
  return image;
}

// Relative names are resolved against the source tree given at build time, so the corpus files are
// found whatever directory the test runs in.
std::string source_file(const std::string& relative) {
  return std::string(CONFKIT_SOURCE_DIR) + "/" + relative;
}

// ---------------------------------------------------------------- model

TEST(BootpackImage, RegionRules) {
  struct CASE {
    const char* what;
    std::string name;
    uint32_t address;
    size_t size;
    bool accepted;
  };
  // The addresses are chosen around "base", which fills 0x100 to 0x10F. One byte at 0xFF or 0x110
  // only touches it, while 0x10F hits its last byte. At the top, 0xFFFFFFF0 plus 16 is exactly
  // 2^32 and allowed; 0xFFFFFFF1 plus 16 is one too many. The cases with a bad name sit at 0x5000,
  // which is free, so the name is the one thing that can refuse them.
  const std::vector<CASE> cases = {
      {"plain", "sram0", 0x2000, 4, true},
      {"underscore first, dots inside", "_a.b_c9", 0x3000, 1, true},
      {"longest name", std::string(64, 'n'), 0x4000, 1, true},
      {"ends exactly at 2^32", "top", 0xFFFFFFF0, 16, true},
      {"touches the end of the existing region", "after", 0x110, 1, true},
      {"touches the start of the existing region", "before", 0xFF, 1, true},
      {"empty name", "", 0x5000, 1, false},
      {"name too long", std::string(65, 'n'), 0x5000, 1, false},
      {"leading digit", "0ram", 0x5000, 1, false},
      {"leading dot", ".text", 0x5000, 1, false},
      {"dash", "a-b", 0x5000, 1, false},
      {"space", "a b", 0x5000, 1, false},
      {"no bytes", "empty", 0x5000, 0, false},
      {"passes 2^32", "wrap", 0xFFFFFFF1, 16, false},
      {"name taken", "base", 0x9000, 1, false},
      {"overlaps the last byte", "late", 0x10F, 1, false},
      {"covers the existing region", "wide", 0xF0, 0x40, false},
      {"inside the existing region", "inner", 0x104, 2, false},
  };
  for (const auto& c : cases) {
    // A new image for each case keeps accepted regions from colliding with later cases, several of
    // which share an address.
    MIMG_IMAGE image;
    ASSERT_TRUE(image.add_region("base", 0x100, iota_bytes(16)));
    const MIMG_IMAGE before = image;
    std::string error;
    EXPECT_EQ(image.add_region(c.name, c.address, iota_bytes(c.size), &error), c.accepted) << c.what;
    if (c.accepted) {
      ASSERT_NE(image.find_region(c.name), nullptr) << c.what;
      // 16 is the size of "base", so the sum also shows that accepting a neighbour did not merge
      // with or shorten it.
      EXPECT_EQ(image.total_bytes(), 16 + c.size) << c.what;
    } else {
      EXPECT_FALSE(error.empty()) << c.what;
      EXPECT_EQ(image, before) << c.what << ": a refused region changes nothing";
    }
  }
}

TEST(BootpackImage, SettingRules) {
  struct CASE {
    const char* what;
    std::string key;
    std::string value;
    bool accepted;
  };
  // The value limits are tested from both sides: space (0x20) and '~' (0x7E) are accepted, DEL
  // (0x7F) is refused, as are 1025 characters against 1024. The bytes above ASCII are negative
  // where char is signed, so a range check has to refuse them there too.
  const std::vector<CASE> cases = {
      {"plain", "boot_mode", "flash", true},
      {"dash and dot", "a-b.c", "", true},
      {"longest value", "long", std::string(1024, 'x'), true},
      {"printable edges", "edges", " ~", true},
      {"empty key", "", "x", false},
      {"leading digit", "1key", "x", false},
      {"equals sign in key", "a=b", "x", false},
      {"value too long", "long", std::string(1025, 'x'), false},
      {"tab in value", "tab", "a\tb", false},
      {"newline in value", "nl", "a\nb", false},
      {"DEL in value", "del", "\x7f", false},
      {"byte above ASCII", "hi", "\xc3\xa9", false},
  };
  for (const auto& c : cases) {
    MIMG_IMAGE image;
    std::string error;
    EXPECT_EQ(image.set_setting(c.key, c.value, &error), c.accepted) << c.what;
    // A refused setting must not leave an entry behind, not even one with its key and an empty
    // value.
    EXPECT_EQ(image.settings().size(), c.accepted ? 1u : 0u) << c.what;
    if (!c.accepted) {
      EXPECT_FALSE(error.empty()) << c.what;
    }
  }
}

// Settings are an ordered list, not a sorted map: the order shows in the listing and in the
// encoded bytes. Setting "a" again changes entry 0 and does not move it behind "b".
TEST(BootpackImage, SettingKeepsItsPlaceWhenChanged) {
  MIMG_IMAGE image;
  ASSERT_TRUE(image.set_setting("a", "1"));
  ASSERT_TRUE(image.set_setting("b", "2"));
  ASSERT_TRUE(image.set_setting("a", "3"));
  ASSERT_EQ(image.settings().size(), 2u);
  EXPECT_EQ(image.settings()[0], (MIMG_SETTING{"a", "3"}));
  EXPECT_EQ(image.settings()[1], (MIMG_SETTING{"b", "2"}));
  ASSERT_NE(image.find_setting("b"), nullptr);
  EXPECT_EQ(*image.find_setting("b"), "2");
  EXPECT_EQ(image.find_setting("c"), nullptr);
}

TEST(BootpackImage, CountLimits) {
  MIMG_IMAGE image;
  // One-byte regions at addresses 0, 1, 2 and so on touch but never overlap, so each is accepted
  // until the count limit is reached.
  for (size_t i = 0; i < MIMG_MAX_REGIONS; ++i) {
    ASSERT_TRUE(image.add_region("r" + std::to_string(i), static_cast<uint32_t>(i), {1}));
  }
  // The name is new and the address lies clear of the others, which leaves the count as the reason
  // for the refusal.
  EXPECT_FALSE(image.add_region("one_more", 0x100000, {1}));
  for (size_t i = 0; i < MIMG_MAX_SETTINGS; ++i) {
    ASSERT_TRUE(image.set_setting("k" + std::to_string(i), "v"));
  }
  EXPECT_FALSE(image.set_setting("one_more", "v"));
  EXPECT_TRUE(image.set_setting("k0", "changed")) << "changing a known key is not adding one";
}

// ---------------------------------------------------------------- packet

// A packet around a hand-made payload, with a correct CRC, so the decoder's
// checks behind the CRC can be reached.
std::vector<uint8_t> craft_packet(const std::vector<uint8_t>& payload, uint32_t regions,
                                  uint32_t settings, uint16_t version = 1, uint16_t header = 24) {
  // The fields before the payload take 4 + 2 + 2 + 4 * 4 = 24 bytes, the default of the header
  // argument. Passing another value changes what the field claims, not how many bytes are written,
  // and the counts are likewise written as given, without a look at the payload.
  BYTE_WRITER w;
  w.raw("MIMG", 4);
  w.u16(version);
  w.u16(header);
  w.u32(regions);
  w.u32(settings);
  w.u32(static_cast<uint32_t>(payload.size()));
  // The CRC covers the payload alone. Header fields can therefore be falsified without recomputing
  // it, but the decoder has to catch them by other checks.
  w.u32(static_cast<uint32_t>(crc32(0L, payload.data(), static_cast<uInt>(payload.size()))));
  w.raw(payload.data(), payload.size());
  return w.bytes();
}

void region_record(BYTE_WRITER& w, const std::string& name, uint32_t address,
                   const std::vector<uint8_t>& bytes) {
  // The name goes out behind a 32-bit length, which huge_name below writes by hand to falsify it.
  // A region "ram" of 3 bytes thus takes 4 + 3 + 4 + 4 + 3 = 18 bytes.
  w.string(name);
  w.u32(address);
  w.u32(static_cast<uint32_t>(bytes.size()));
  w.raw(bytes.data(), bytes.size());
}

TEST(BootpackPacket, RoundTrip) {
  // The default-constructed image covers the packet with no records at all, where the payload is
  // empty.
  for (const MIMG_IMAGE& original : {rich_image(), golden_image(), MIMG_IMAGE()}) {
    MIMG_DMA_SRC source;
    source.image() = original;
    const std::unique_ptr<std::vector<uint8_t>> packet = source.pack_sof_packet();
    ASSERT_NE(packet, nullptr);

    MIMG_DMA_SRC back;
    ASSERT_TRUE(back.unpack_sof_packet(*packet, 1)) << back.last_error();
    EXPECT_EQ(back.image(), original);
    // The processor type is not part of the image: it is the second argument of the unpack call,
    // handed back here.
    EXPECT_EQ(back.processor_type(), 1);
    EXPECT_TRUE(back.last_error().empty());
  }
}

TEST(BootpackPacket, MatchesGoldenBytes) {
  const std::vector<uint8_t> golden = read_bytes(source_file("fuzz/corpus/mimg_packet/two_regions"));
  ASSERT_FALSE(golden.empty());
  // A round trip would still pass if encoder and decoder changed together. Comparing with stored
  // bytes, in both directions, catches a change of the format itself.
  EXPECT_EQ(mimg_encode_packet(golden_image()), golden);

  MIMG_DMA_SRC back;
  ASSERT_TRUE(back.unpack_sof_packet(golden, 0)) << back.last_error();
  EXPECT_EQ(back.image(), golden_image());
}

TEST(BootpackPacket, EveryTruncationRefused) {
  const std::vector<uint8_t> packet = mimg_encode_packet(rich_image());
  // One object takes all the attempts, so each failure must also leave it fit for the next call,
  // with an empty image and an error text.
  MIMG_DMA_SRC image;
  for (size_t n = 0; n < packet.size(); ++n) {
    ASSERT_FALSE(image.unpack_sof_packet(packet.data(), n, 0)) << "length " << n;
    EXPECT_TRUE(image.image().empty());
    EXPECT_FALSE(image.last_error().empty());
  }
}

TEST(BootpackPacket, EverySingleByteCorruptionRefused) {
  const std::vector<uint8_t> packet = mimg_encode_packet(golden_image());
  MIMG_DMA_SRC image;
  for (size_t i = 0; i < packet.size(); ++i) {
    // The lowest and the highest bit of each byte are flipped in turn. In the payload the CRC
    // catches this; in the header the field checks and the parse must. With the region count
    // changed from 2 to 3, for example, the setting "mode" would be read as a region whose byte
    // count is made of the letters "flas", far more than the payload holds.
    for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}}) {
      std::vector<uint8_t> bad = packet;
      bad[i] ^= flip;
      EXPECT_FALSE(image.unpack_sof_packet(bad, 0)) << "byte " << i << " ^ " << int(flip);
      EXPECT_TRUE(image.image().empty());
    }
  }
}

TEST(BootpackPacket, HostileFieldsRefused) {
  BYTE_WRITER one_region;
  region_record(one_region, "ram", 0x100, {1, 2, 3});

  // The largest 32-bit length, with 18 bytes behind it. A bounds check that added it to the read
  // position in 32 bits would wrap around and let it pass.
  BYTE_WRITER huge_name;
  huge_name.u32(0xFFFFFFFF);
  huge_name.raw("ram and more bytes", 18);

  // Address 0 plus 0xFFFFFFF0 bytes still ends below 2^32, so the address rule has no objection.
  // The decoder has to notice that just 4 bytes are left, before it sets memory aside for the
  // claimed size.
  BYTE_WRITER huge_bytes;
  huge_bytes.string("ram");
  huge_bytes.u32(0);
  huge_bytes.u32(0xFFFFFFF0);
  huge_bytes.raw("abcd", 4);

  // This extra byte is inside the payload and counted by its size and CRC, unlike the one appended
  // to with_trailer, which lies beyond the payload.
  BYTE_WRITER spare = one_region;
  spare.u8(0);

  // "ram" covers 0x100 to 0x102, so the single byte at 0x102 collides with its last one.
  BYTE_WRITER overlapping = one_region;
  region_record(overlapping, "ram2", 0x102, {9});

  BYTE_WRITER bad_name;
  region_record(bad_name, "9ram", 0x100, {1});

  // Setting a known key again is a legal change on the image itself, so the decoder must look for
  // the repeated key before it stores the second value.
  BYTE_WRITER twice;
  twice.string("k");
  twice.string("1");
  twice.string("k");
  twice.string("2");

  BYTE_WRITER bad_value;
  bad_value.string("k");
  bad_value.string("line\nbreak");

  BYTE_WRITER empty_region;
  region_record(empty_region, "ram", 0x100, {});
  // Padding so the count check does not stop it first.
  empty_region.raw("\0\0\0\0", 4);
  std::vector<uint8_t> with_trailer = craft_packet(one_region.bytes(), 1, 0);
  with_trailer.push_back(0);

  struct CASE {
    const char* what;
    std::vector<uint8_t> packet;
    const char* reason;  // part of the error text
  };
  // Counts are held against what the payload can contain. One region and one setting need at least
  // 12 + 8 = 20 bytes for their lengths and the address, but one_region is 18 bytes long.
  const std::vector<CASE> cases = {
      {"version 2", craft_packet(one_region.bytes(), 1, 0, 2), "version 2"},
      {"header size 28", craft_packet(one_region.bytes(), 1, 0, 1, 28), "header size"},
      {"region count past the limit", craft_packet(one_region.bytes(), 1025, 0), "too many"},
      {"setting count past the limit", craft_packet(one_region.bytes(), 1, 1025), "too many"},
      {"counts the payload cannot hold", craft_packet(one_region.bytes(), 2, 1), "counts"},
      {"fewer records than counted", craft_packet(one_region.bytes(), 1, 1), "counts"},
      {"name length past the payload", craft_packet(huge_name.bytes(), 1, 0), "truncated"},
      {"byte count past the payload", craft_packet(huge_bytes.bytes(), 1, 0), "truncated"},
      {"bytes after the last record", craft_packet(spare.bytes(), 1, 0), "left after"},
      {"bytes after the payload", with_trailer, "trailing"},
      {"overlapping regions", craft_packet(overlapping.bytes(), 2, 0), "overlaps"},
      {"invalid region name", craft_packet(bad_name.bytes(), 1, 0), "name"},
      {"region without bytes", craft_packet(empty_region.bytes(), 1, 0), "no bytes"},
      {"setting given twice", craft_packet(twice.bytes(), 0, 2), "twice"},
      {"control character in a value", craft_packet(bad_value.bytes(), 0, 1), "value"},
  };
  for (const auto& c : cases) {
    MIMG_DMA_SRC image;
    // Matching part of the error text ties each refusal to the intended check; a packet turned
    // down earlier for some other reason fails the test.
    EXPECT_FALSE(image.unpack_sof_packet(c.packet, 0)) << c.what;
    EXPECT_NE(image.last_error().find(c.reason), std::string::npos)
        << c.what << ": " << image.last_error();
    EXPECT_TRUE(image.image().empty()) << c.what;
  }
  // The same well-formed record is accepted, so the cases above fail for
  // their one fault.
  MIMG_DMA_SRC image;
  EXPECT_TRUE(image.unpack_sof_packet(craft_packet(one_region.bytes(), 1, 0), 0)) << image.last_error();
}

TEST(BootpackPacket, RefusedPacketReplacesEarlierImage) {
  MIMG_DMA_SRC image;
  ASSERT_TRUE(image.unpack_sof_packet(mimg_encode_packet(golden_image()), 0));
  ASSERT_FALSE(image.image().empty());
  // The magic alone is far shorter than a header. The image unpacked before must be gone
  // afterwards, so that a caller who ignores the result does not go on with old data.
  EXPECT_FALSE(image.unpack_sof_packet(std::vector<uint8_t>{'M', 'I', 'M', 'G'}, 0));
  EXPECT_TRUE(image.image().empty());
  EXPECT_FALSE(image.unpack_sof_packet(nullptr, 0, 0));
}

// ---------------------------------------------------------------- boot data

std::string write_boot_data(const ScratchDir& dir, const MIMG_IMAGE& image, const std::string& name) {
  // Returns the path even when the write failed; the failure is recorded and the caller's own read
  // then fails as well.
  const std::string path = dir.file(name);
  MIMG_BOOT_DATA_WRITER writer;
  EXPECT_TRUE(writer.write(image, path)) << writer.last_error();
  return path;
}

TEST(BootpackElf, WriteReadRoundTrip) {
  ScratchDir dir;
  for (const MIMG_IMAGE& original : {rich_image(), golden_image(), MIMG_IMAGE()}) {
    // The name "sample" is not stored in the object: the reader built with a null name still
    // reports an empty one after reading the file.
    MIMG_BOOT_DATA_SRC source("sample");
    source.image() = original;
    const std::string path = dir.file("round.o");
    // write_elf, read_elf and dump return nonzero for success and 0 for failure, the reverse of
    // the usual exit-status convention.
    ASSERT_NE(source.write_elf(path.c_str()), 0) << source.last_error();

    MIMG_BOOT_DATA_SRC back(nullptr);
    ASSERT_NE(back.read_elf(path.c_str()), 0) << back.last_error();
    EXPECT_EQ(back.image(), original);
    EXPECT_EQ(back.source_path(), path);
    EXPECT_EQ(back.name(), "");
  }
}

// True when one line of text holds every one of the parts.
bool has_line_with(const std::string& text, const std::vector<std::string>& parts) {
  // All parts must be on the same line, so that a section name from one row and an address from
  // another do not count as a match. A last line without a newline is still searched: end becomes
  // the text size, and start then moves past it and ends the loop.
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    bool all = true;
    for (const auto& p : parts) all = all && line.find(p) != std::string::npos;
    if (all) return true;
    start = end + 1;
  }
  return false;
}

TEST(BootpackElf, BinutilsReadTheObject) {
  ScratchDir dir;
  const std::string path = write_boot_data(dir, golden_image(), "tools.o");
  std::string out, err;

  ASSERT_EQ(run_command("readelf -h '" + path + "'", out, err), 0) << err;
  EXPECT_NE(out.find("ELF32"), std::string::npos) << out;
  EXPECT_NE(out.find("little endian"), std::string::npos) << out;
  EXPECT_NE(out.find("REL (Relocatable file)"), std::string::npos) << out;
  // The binutils readers can print warnings about a malformed object and still exit with 0, so the
  // error output is checked besides the status.
  EXPECT_TRUE(err.empty()) << err;

  // Each region is an allocated section at its address.
  ASSERT_EQ(run_command("readelf -W -S '" + path + "'", out, err), 0) << err;
  EXPECT_TRUE(err.empty()) << err;
  // The spaces around the parts force whole columns to match: " boot " is not found inside a
  // longer section name.
  EXPECT_TRUE(has_line_with(out, {" boot ", "PROGBITS", " 00000000 ", " WA "})) << out;
  EXPECT_TRUE(has_line_with(out, {" sram1 ", "PROGBITS", " fffffff8 ", " WA "})) << out;

  ASSERT_EQ(run_command("objdump -h '" + path + "'", out, err), 0) << err;
  EXPECT_TRUE(err.empty()) << err;
  EXPECT_NE(out.find("elf32-little"), std::string::npos) << out;
  EXPECT_NE(out.find("sram1"), std::string::npos) << out;

  ASSERT_EQ(run_command("readelf -p .mimg.settings '" + path + "'", out, err), 0) << err;
  EXPECT_NE(out.find("mode=flash"), std::string::npos) << out;
  EXPECT_NE(out.find("empty="), std::string::npos) << out;
}

TEST(BootpackElf, SectionsAddedByOtherToolsAreIgnored) {
  ScratchDir dir;
  const std::string path = write_boot_data(dir, golden_image(), "plain.o");
  write_text(dir.file("comment.txt"), "built by hand");
  const std::string with_comment = dir.file("comment.o");
  std::string out, err;
  // The input and output formats are named because the default target of the build machine's
  // objcopy may be another one. The tool writes a new object with one more section, so the reader
  // cannot count on a fixed number of sections.
  ASSERT_EQ(run_command("objcopy -I elf32-little -O elf32-little --add-section .comment='" + dir.file("comment.txt") + "' '" + path +
                            "' '" + with_comment + "'",
                        out, err),
            0)
      << err;
  MIMG_BOOT_DATA_SRC back;
  ASSERT_NE(back.read_elf(with_comment.c_str()), 0) << back.last_error();
  EXPECT_EQ(back.image(), golden_image());
}

// Offset of the first occurrence of a byte sequence in a file image.
size_t find_bytes(const std::vector<uint8_t>& hay, const std::string& needle) {
  // Adding the needle's size to i, instead of subtracting it from the file's, keeps the unsigned
  // arithmetic from wrapping when the file is shorter than the needle.
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    if (std::memcmp(hay.data() + i, needle.data(), needle.size()) == 0) return i;
  }
  ADD_FAILURE() << "not found: " << needle;
  return 0;
}

TEST(BootpackElf, CorruptedObjectsRefused) {
  ScratchDir dir;
  const std::vector<uint8_t> good = read_bytes(write_boot_data(dir, golden_image(), "good.o"));
  // The note's descriptor follows the owner text "MIMG" and its padding.
  const size_t desc = find_bytes(good, std::string("MIMG\0\0\0\0", 8)) + 8;
  // Offset of the 'm' in "mode=flash": 4 further is the '=' and 5 further the first character of
  // the value, the two places changed below.
  const size_t settings = find_bytes(good, "mode=flash");

  struct CASE {
    const char* what;
    size_t offset;
    uint8_t value;
    const char* reason;
  };
  // Offsets 4, 5 and 16 are the ELF class, the data encoding and the low byte of the object type,
  // where 2 means executable. The note's descriptor holds the version, the region count and the
  // setting count as 32-bit words. The golden image has 2 of each, so 3 and 1 disagree with the
  // sections and settings really present, once upwards and once downwards.
  const std::vector<CASE> cases = {
      {"ELF64 class", 4, 2, "32-bit"},
      {"big-endian data", 5, 2, "32-bit"},
      {"not ELF at all", 0, 'X', "not an ELF"},
      {"executable, not relocatable", 16, 2, "relocatable"},
      {"format version 2", desc, 2, "version 2"},
      {"region count off", desc + 4, 3, "count"},
      {"setting count off", desc + 8, 1, "count"},
      {"setting without '='", settings + 4, 'x', "'='"},
      {"control character in a setting", settings + 5, '\t', "value"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bad = good;
    bad[c.offset] = c.value;
    MIMG_BOOT_DATA_SRC image;
    EXPECT_FALSE(image.read_elf_memory(bad.data(), bad.size())) << c.what;
    EXPECT_NE(image.last_error().find(c.reason), std::string::npos) << c.what << ": " << image.last_error();
    EXPECT_TRUE(image.image().empty()) << c.what;
  }

  MIMG_BOOT_DATA_SRC image;
  // Each proper prefix is refused, from no bytes at all up to the file less its last byte.
  for (size_t n = 0; n < good.size(); ++n) {
    EXPECT_FALSE(image.read_elf_memory(good.data(), n)) << "length " << n;
    EXPECT_TRUE(image.image().empty());
  }
}

TEST(BootpackElf, ForeignFilesRefused) {
  ScratchDir dir;
  write_text(dir.file("text.o"), "just some text\n");
  write_bytes(dir.file("empty.o"), {});
  std::string out, err;
  // An ordinary object of the build machine: ELF, but not a boot-data object.
  ASSERT_EQ(run_command("echo 'int x = 1;' | cc -c -x c - -m32 -o '" + dir.file("cc32.o") +
                            "' 2>/dev/null || echo 'int x = 1;' | cc -c -x c - -o '" +
                            dir.file("cc32.o") + "'",
                        out, err),
            0);
  // The empty name stands for the scratch directory itself, which is no file to read. If the
  // compiler cannot build for 32 bits, cc32.o is a 64-bit object; it is refused either way, so the
  // test asks for an error text but not for a particular one.
  for (const std::string name : {"text.o", "empty.o", "cc32.o", "missing.o", ""}) {
    MIMG_BOOT_DATA_SRC image;
    const std::string path = name.empty() ? dir.path() : dir.file(name);
    EXPECT_EQ(image.read_elf(path.c_str()), 0) << name;
    EXPECT_FALSE(image.last_error().empty()) << name;
    // The source path is set by a successful read alone, so it does not name a file whose contents
    // were refused.
    EXPECT_TRUE(image.source_path().empty()) << name;
  }
  MIMG_BOOT_DATA_SRC image;
  EXPECT_EQ(image.read_elf(nullptr), 0);
}

TEST(BootpackElf, FailedWriteLeavesNoFile) {
  ScratchDir dir;
  MIMG_BOOT_DATA_WRITER writer;
  // The writer does not create missing parent directories.
  EXPECT_FALSE(writer.write(golden_image(), dir.file("no/such/dir/out.o")));
  EXPECT_FALSE(writer.last_error().empty());
  EXPECT_FALSE(writer.write(golden_image(), dir.path()));
  EXPECT_FALSE(writer.write(golden_image(), ""));

  // A write over an existing file replaces it.
  const std::string path = dir.file("again.o");
  write_text(path, "old contents that are longer than nothing");
  // The same writer has just failed three times; an earlier failure must not affect a later write.
  ASSERT_TRUE(writer.write(rich_image(), path)) << writer.last_error();
  MIMG_BOOT_DATA_SRC back;
  ASSERT_NE(back.read_elf(path.c_str()), 0) << back.last_error();
  EXPECT_EQ(back.image(), rich_image());
}

TEST(BootpackElf, WriteReplacesTheFileByRenameAndLeavesNoTemporaryFile) {
  ScratchDir dir;
  const std::string path = dir.file("out.o");
  write_text(path, "old contents");
  // A second name for the old file: a writer that truncated and rewrote the
  // file in place would change what this name shows too.
  std::filesystem::create_hard_link(path, dir.file("old_link"));
  MIMG_BOOT_DATA_WRITER writer;
  ASSERT_TRUE(writer.write(golden_image(), path)) << writer.last_error();
  // The hard link still leads to the old contents, so the new object came in under the name as a
  // new file.
  EXPECT_EQ(read_text(dir.file("old_link")), "old contents");
  EXPECT_EQ(directory_names(dir.path()), (std::vector<std::string>{"old_link", "out.o"}));
  MIMG_BOOT_DATA_SRC back;
  ASSERT_NE(back.read_elf(path.c_str()), 0) << back.last_error();
  EXPECT_EQ(back.image(), golden_image());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so these must be
  // clear too.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(BootpackElf, FailedWriteKeepsThePreviousFileAndLeavesNoTemporaryFile) {
  ScratchDir dir;
  const std::string path = dir.file("keep.o");
  MIMG_BOOT_DATA_WRITER writer;
  ASSERT_TRUE(writer.write(golden_image(), path)) << writer.last_error();
  const std::vector<uint8_t> good = read_bytes(path);
  {
    // The new object is larger than the limit, the old one is not.
    FileSizeLimit limit(good.size() + 16);
    ASSERT_TRUE(limit.ok());
    // rich_image holds 513 region bytes and a 1024-character value against 24 region bytes in
    // golden_image, far more than the 16 bytes of slack, so the write breaks off partway. The
    // limit ends with this block, which leaves the directory as the reason for the later refusal.
    EXPECT_FALSE(writer.write(rich_image(), path));
  }
  EXPECT_FALSE(writer.last_error().empty());
  EXPECT_EQ(read_bytes(path), good);
  EXPECT_EQ(directory_names(dir.path()), (std::vector<std::string>{"keep.o"}));

  // A target that cannot be replaced (a directory) leaves it and its
  // directory as they were.
  std::filesystem::create_directory(dir.file("sub"));
  EXPECT_FALSE(writer.write(golden_image(), dir.file("sub")));
  EXPECT_EQ(directory_names(dir.path()), (std::vector<std::string>{"keep.o", "sub"}));
  // No temporary file may be left inside the target either, in case the writer took the path for a
  // directory to write into.
  EXPECT_TRUE(directory_names(dir.file("sub")).empty());
}

TEST(BootpackElf, ShippedSampleSeedReads) {
  MIMG_BOOT_DATA_SRC image;
  const std::string seed = source_file("fuzz/corpus/boot_data/sample.o");
  ASSERT_NE(image.read_elf(seed.c_str()), 0) << image.last_error();
  EXPECT_EQ(image.image().regions().size(), 2u);
}

// ---------------------------------------------------------------- listing

TEST(BootpackDump, ListingLayout) {
  MIMG_DMA_SRC source;
  // 18 bytes fill one row of 16 and start a second with 2, which shows the padding that keeps the
  // text column aligned. The values run from 0x3E to 0x4F.
  std::vector<uint8_t> bytes = iota_bytes(18, 0x3E);
  // Replaces 0x3F, a printable '?', with a byte that has to show as a dot in the text column.
  bytes[1] = 0x00;
  ASSERT_TRUE(source.image().add_region("ram", 0x00001000, bytes));
  // The range is printed with its last address, 0xFFFFFFFF; an end one past that would wrap to 0.
  // Neither 0xAB nor 0x7F is printable ASCII, so both appear as dots.
  ASSERT_TRUE(source.image().add_region("top", 0xFFFFFFFE, {0xAB, 0x7F}));
  ASSERT_TRUE(source.image().set_setting("mode", "flash"));
  ASSERT_TRUE(source.image().set_setting("empty", ""));
  source.set_processor_type(1);
  const std::string expected =
      "Memory image: SRAM Object File memory-image packet\n"
      "Processor type: 1\n"
      "Regions: 2 (20 bytes)\n"
      "\n"
      "Region 'ram': 0x00001000-0x00001011, 18 bytes\n"
      "  00001000: 3E 00 40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D  |>.@ABCDEFGHIJKLM|\n"
      "  00001010: 4E 4F                                            |NO|\n"
      "\n"
      "Region 'top': 0xFFFFFFFE-0xFFFFFFFF, 2 bytes\n"
      "  FFFFFFFE: AB 7F                                            |..|\n"
      "\n"
      "Settings: 2\n"
      "  mode = flash\n"
      "  empty = \n";
  EXPECT_EQ(source.dump_text(), expected);
}

TEST(BootpackDump, EmptyImageAndBootDataHeader) {
  MIMG_BOOT_DATA_SRC unnamed(nullptr);
  // The name and file lines are left out while they are unset, and a boot-data listing has no
  // processor type line.
  EXPECT_EQ(unnamed.dump_text(), "Memory image: boot data\nRegions: 0 (0 bytes)\n\nSettings: 0\n");

  ScratchDir dir;
  const std::string path = write_boot_data(dir, MIMG_IMAGE(), "empty.o");
  MIMG_BOOT_DATA_SRC named("board");
  ASSERT_NE(named.read_elf(path.c_str()), 0) << named.last_error();
  EXPECT_EQ(named.dump_text(), "Memory image: boot data\nName: board\nFile: " + path +
                                   "\nRegions: 0 (0 bytes)\n\nSettings: 0\n");
}

TEST(BootpackDump, ToFileWithCrLfAndFailures) {
  ScratchDir dir;
  MIMG_DMA_SRC source;
  source.image() = golden_image();
  const std::string path = dir.file("listing.txt");
  ASSERT_NE(source.dump(path.c_str()), 0) << source.last_error();
  std::string expected;
  // dump writes CR LF line ends to a named file, while dump_text uses a bare LF, so the expected
  // contents are converted character by character.
  for (char c : source.dump_text()) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(read_text(path), expected);

  EXPECT_EQ(source.dump(dir.file("no/such/dir/listing.txt").c_str()), 0);
  EXPECT_FALSE(source.last_error().empty());
  // A null stream is an error here, whereas a null path given to dump selects standard output.
  EXPECT_FALSE(source.dump_to_stream(nullptr));
}

TEST(BootpackDump, ToStandardOutput) {
  MIMG_DMA_SRC source;
  source.image() = golden_image();
  testing::internal::CaptureStdout();
  // The result is kept and checked after the capture has ended; a failure message printed while it
  // is active would land in the captured text. Unlike a named file, standard output gets plain LF
  // line ends.
  const int result = source.dump(nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(result, 0);
  EXPECT_EQ(out, source.dump_text());
}

}  // namespace

// Section headers at an offset that is not a multiple of 4: read through
// copies, the object is refused (or read) without a misaligned access.
TEST(BootpackElf, MisalignedSectionHeadersAreReadSafely) {
  const std::string path =
      std::string(CONFKIT_SOURCE_DIR) + "/fuzz/corpus/boot_data/misaligned-section-headers.o";
  MIMG_BOOT_DATA_SRC source("boot");
  (void)source.read_elf(path.c_str());
  // Whether the object is accepted is left open on purpose. The test fails if the read crashes or
  // if a sanitizer stops it at a misaligned access.
  SUCCEED();
}

TEST(BootpackElf, DeviceTargetIsWrittenInPlaceWithoutAReadBack) {
  // A device cannot be read back (and must never be replaced by a file).
  struct stat before {};
  ASSERT_EQ(::stat("/dev/null", &before), 0);
  MIMG_BOOT_DATA_WRITER writer;
  // Success is expected although reading /dev/null gives no bytes, so the check by reading back
  // has to be skipped for this kind of target.
  EXPECT_TRUE(writer.write(golden_image(), "/dev/null")) << writer.last_error();
  struct stat after {};
  ASSERT_EQ(::stat("/dev/null", &after), 0);
  // A rename onto the path would have left a regular file there. Comparing the device numbers as
  // well shows that it is still the same device.
  EXPECT_TRUE(S_ISCHR(after.st_mode));
  EXPECT_EQ(after.st_rdev, before.st_rdev);
}
