// The object-file container: written and read back for every file type and
// every packet the catalogue's tag lists name; the writer's bytes against a
// container built field by field; and the reader's failures, each made by
// changing one thing in a good file built field by field.
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "confkit/conversion/pgmio_flash_mapping.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/objfiles/pgmio_pof.h"
#include "confkit/platform/bootpack.h"
#include "confkit/platform/buildstamp.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/tunables.h"
#include "objfiles/pof_bytes.h"
#include "test_support.h"

namespace {

namespace pb = pof_bytes;

// Catalogue devices, one per kind of file.
constexpr const char* kPlain = "DN1020SF484";     // FPGA: 16-bit options, 8-bit user code
constexpr const char* kWide = "FT2020CF484";      // FPGA: 32-bit options, CFF section, JIC files
constexpr const char* kProcessor = "SXTA1F484";   // processor: memory image in its SOF
constexpr const char* kNumbat = "QD240T100";      // flash-based: user flash, second record for SOF
constexpr const char* kSerial = "CDS1";           // serial configuration device
constexpr const char* kCfi = "CFI8";              // CFI flash memory behind a flash loader
constexpr const char* kEnhanced = "CDC";          // enhanced configuration device
constexpr const char* kOld = "CD1";               // older configuration device

// Looks a device up by name. A missing one is recorded as a failure but still returned as null,
// since a function with a result cannot use ASSERT; the message then names the part that the
// catalogue lacks.
PGM_DEVICE* device(const std::string& name) {
  PGM_DEVICE* d = PGM_DEVICE_INDEX::lookup_device(name);
  EXPECT_NE(d, nullptr) << name << " is not in the catalogue";
  return d;
}

// Returns the file record at index, or the first one when the list is shorter: with a single
// record, index 1 gives record 0. The device must have at least one record, as a reference has to
// be returned.
const PGMIO_PCF_FILE_INFO& record(PGM_DEVICE* d, size_t index) {
  const auto* list = d->get_pcf_info()->get_pcf_file_info(d->get_pcf());
  EXPECT_TRUE(list != nullptr && !list->empty()) << d->get_name();
  return index < list->size() ? (*list)[index] : list->front();
}

// The C++ standard fixes the output of mt19937 for a given seed, and no distribution is put in
// between, so the same seed gives the same bytes on every platform and in every call.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// Random bytes for a section of bits, the bits above the count clear.
std::vector<uint8_t> section_bytes(uint32_t bits, uint32_t seed) {
  // The byte count is rounded up: 1000 bits give 125 bytes, 2049 bits give 257.
  std::vector<uint8_t> out = random_bytes((bits + 7) / 8, seed);
  // For 2049 bits the remainder is 1 and the mask is 1, so only the lowest bit of byte 257
  // survives. Stray bits above the count would make comparisons depend on data outside the
  // section.
  if (bits % 8 != 0) out.back() = static_cast<uint8_t>(out.back() & ((1u << (bits % 8)) - 1));
  return out;
}

// The text expected in packet 1: product name, creator and full version with single spaces
// between. The writer's bytes and the creator text read back are both checked against it.
std::string creator_text(const std::string& creator) {
  return std::string(ver_get_korvex_product_name()) + " " + creator + " " + ver_get_korvex_full_version();
}

// Gives an equal image on every call because the seed is fixed. MemoryImage relies on this when it
// compares what was read with a freshly made sample.
MIMG_IMAGE sample_image() {
  MIMG_IMAGE image;
  image.add_region("boot_rom", 0x0, random_bytes(100, 5));
  image.add_region("sram0", 0x20000000, {1, 2, 3, 4});
  image.set_setting("boot_from_flash", "1");
  return image;
}

// A flash mapping of one main block.
std::unique_ptr<PGMIO_FLASH_MAPPING> one_block_mapping(const std::string& name, uint32_t bits,
                                                      bool option_block) {
  auto mapping = std::make_unique<PGMIO_FLASH_MAPPING>();
  mapping->add_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK,
                    std::make_unique<PGMIO_FLASH_BLOCK>(0x40, nullptr, bits, bits, name));
  // The address 0x2000 differs from the block's 0x40, so a container that carried the wrong one of
  // the two in its mapping packet would not match.
  if (option_block) mapping->set_option_block(0x2000, nullptr, 512, "Options");
  return mapping;
}

// ---------------------------------------------------------------- designs

// A design for one device and file type that fills every packet of the
// device's tag list with a distinctive value.
struct DESIGN {
  std::string device_name;
  std::string extension;
  // Holds the values the read is compared with, so it must stay as it was when the file was
  // written.
  std::unique_ptr<PGMIO_BITFIELD> bitfield;
  // Null unless the tag list names packet 20. A test may also reset it to describe a processor
  // design without an image.
  std::unique_ptr<MIMG_DMA_SRC> image;
  // The order counts: the expected container is built by walking this list, and its bytes are then
  // compared with the writer's.
  std::vector<uint16_t> tags;
};

// Asks the catalogue for the tag list first and then fills only what the list calls for. sec_name
// and jic_scheme are used only when the list has tag 28, so the other file types can leave them at
// their defaults.
DESIGN make_design(const std::string& name, const std::string& extension,
                   const std::string& sec_name = "", uint32_t jic_scheme = 0x0200) {
  DESIGN d;
  d.device_name = name;
  d.extension = extension;
  PGM_DEVICE* dev = device(name);
  PGMIO_POFIO pofio(dev, extension);
  d.tags = pofio.tag_list();
  // The bit count comes from the record that matches the file type, while the width of the option
  // register further down comes from record 0. The two can be different records.
  const uint32_t bits = record(dev, pofio.control_data_index()).get_device_bit_count();
  const auto has = [&](uint16_t t) { return std::find(d.tags.begin(), d.tags.end(), t) != d.tags.end(); };
  // 1000 bits end on a byte boundary and 2049 bits do not, so both kinds of section end are
  // covered. A count of 0 means that the device has no such section.
  const uint32_t cff_bits = has(21) ? 1000 : 0;
  const uint32_t unvm_bits = has(24) ? 2049 : 0;
  d.bitfield = std::make_unique<PGMIO_BITFIELD>("Test Writer", bits, false, cff_bits, false, unvm_bits);
  PGMIO_BITFIELD& b = *d.bitfield;
  // Each section gets its own seed, so two sections swapped or copied from the wrong place cannot
  // compare equal by chance.
  const auto data = section_bytes(bits, 1);
  std::copy(data.begin(), data.end(), b.get_base_address());
  if (cff_bits) {
    const auto cff = section_bytes(cff_bits, 2);
    std::copy(cff.begin(), cff.end(), b.get_cff_base_address());
  }
  if (unvm_bits) {
    const auto unvm = section_bytes(unvm_bits, 3);
    std::copy(unvm.begin(), unvm.end(), b.get_unvm_base_address());
  }
  b.set_comment("design for " + name + "." + extension);
  b.set_security(0x5AA5);
  const uint32_t width = record(dev, 0).get_n_options_bits();
  // The value fills the register's width and its bytes differ from each other, so a wrong byte
  // order or a lost upper half shows up.
  b.set_option_reg(width == 16 ? 0xBEEF : 0xCAFEF00D);
  b.set_jtag_user_code(pofio.jtag_user_code_bytes() == 1 ? 0xAB : 0x12345678);
  // Any value but 1 will do here: with 1 the writer leaves packet 23 out.
  b.set_pof_id(7);
  // The entry for pin_a has no Z in it. That keeps packet 25 in the file, since a clamp list in
  // which every entry has a Z is not written.
  b.set_clamp_vector("Z;pin_a,user_a,1,0;pin_b,user_b,Z,1;");
  // The bytes hold a zero in the middle and 0xFF, so the data survives only if it is handled by
  // its length and not as a string that ends at the first zero.
  const std::vector<uint8_t> sld = {'s', 'i', 'g', 'n', 'a', 'l', 0, 0xFF, '!'};
  b.set_sld_tag_data(static_cast<uint32_t>(sld.size()), sld.data());
  if (has(20)) {
    d.image = std::make_unique<MIMG_DMA_SRC>();
    d.image->image() = sample_image();
  }
  if (has(28)) {
    PGM_DEVICE* sec_dev = device(sec_name);
    // The secondary size is looked up with the main file's record index, but in the secondary
    // device's own list. The data made here has to have that size, because a flash of another size
    // makes the read fail.
    const uint32_t sec_bits = record(sec_dev, pofio.control_data_index()).get_device_bit_count();
    const auto sec = section_bytes(sec_bits, 4);
    EXPECT_TRUE(b.init_sec_bitfield(sec_bits, sec_name, sec.data()));
    b.get_sec_bitfield()->set_jic_scheme_tag_data(jic_scheme);
  } else if (has(26)) {
    // A list with tag 26 but not 28 gets a secondary bitfield of 0 bits along with the mapping.
    // With both tags in the list this branch is not taken and no mapping is set.
    b.set_sec_bitfield(std::make_unique<PGMIO_SEC_BITFIELD>(0, false));
    b.set_flash_mapping(one_block_mapping("Page_0", bits, dev->get_user_family_type() == 23));
  }
  return d;
}

// The container the writer must produce for a design, built field by field.
pb::CONTAINER expected_container(const DESIGN& d) {
  PGM_DEVICE* dev = device(d.device_name);
  PGMIO_POFIO pofio(dev, d.extension);
  const PGMIO_BITFIELD& b = *d.bitfield;
  pb::CONTAINER c;
  // The type in the header is the extension in capitals, and the version is 1 for pof and 0 for
  // the others. The pairs belong together: the reader rejects a SOF with version 1.
  c.type = d.extension;
  std::transform(c.type.begin(), c.type.end(), c.type.begin(), ::toupper);
  c.version = d.extension == "pof" ? 1 : 0;
  // Joins the entries again with a semicolon after each, the last one included. all_z stays true
  // only if every entry has a Z somewhere in it: "pin_b,user_b,Z,1" keeps it true,
  // "pin_a,user_a,1,0" makes it false.
  std::string clamp;
  bool all_z = true;
  for (const auto& e : b.get_clamp_vector()) {
    clamp += e + ";";
    all_z = all_z && e.find('Z') != std::string::npos;
  }
  // Null for a design without a secondary bitfield. Packets 27, 28 and 30 use it without a check,
  // so a list that names one of them must also lead make_design to set it.
  const PGMIO_SEC_BITFIELD* sec = b.get_sec_bitfield();
  // Packets are added in the order of the tag list, because the whole file is compared byte by
  // byte.
  for (uint16_t tag : d.tags) {
    switch (tag) {
      case 1: c.packets.push_back(pb::packet(1, pb::text(creator_text(b.get_creator())))); break;
      case 2: c.packets.push_back(pb::packet(2, pb::text(d.device_name))); break;
      case 3: c.packets.push_back(pb::packet(3, pb::text(b.get_comment()))); break;
      case 5: c.packets.push_back(pb::packet(5, pb::u16(b.get_security()))); break;
      // Only the place of the checksum is settled here. Its value depends on the finished bytes,
      // so it can be worked out only when the container is serialized.
      case 8: c.packets.push_back(pb::checksum()); break;
      case 17: {
        // Bit 0 is set in every data packet and the update modes are added to it: remote update
        // together with the loader flag gives 1 + 4 + 32 = 37.
        uint16_t flags = 1;
        if (b.is_remote_update()) flags |= 4;
        if (b.is_local_update()) flags |= 8;
        if (b.is_upd_page_data_only()) flags |= 16;
        if (b.get_pfl_flag()) flags |= 32;
        c.packets.push_back(pb::packet(17, pb::data(0, 0, b.get_bit_size(), flags, b.data())));
        break;
      }
      case 18:
        // The packet is 2 or 4 bytes long depending on the device's register width. The cast drops
        // the upper half for a 16-bit device.
        c.packets.push_back(pb::packet(18, record(dev, 0).get_n_options_bits() == 16
                                               ? pb::u16(static_cast<uint16_t>(b.get_option_reg()))
                                               : pb::u32(b.get_option_reg())));
        break;
      case 19:
        // The user code travels as a small data packet, with a header and then 1 or 4 bytes. In
        // the short form only the low byte is kept, so 0x123456AB is stored as 0xAB.
        c.packets.push_back(pb::packet(
            19, pofio.jtag_user_code_bytes() == 1
                    ? pb::data(0, 8, 8, 1, {static_cast<uint8_t>(b.get_jtag_user_code())})
                    : pb::data(0, 32, 32, 1, pb::u32(b.get_jtag_user_code()))));
        break;
      case 20:
        // A listed tag 20 without an image gives no packet at all, not an empty one.
        if (d.image) c.packets.push_back(pb::packet(20, *d.image->pack_sof_packet()));
        break;
      case 21: {
        std::vector<uint8_t> bytes(b.get_cff_base_address(), b.get_cff_base_address() + (b.get_cff_bit_size() + 7) / 8);
        c.packets.push_back(pb::packet(21, pb::data(0, 0, b.get_cff_bit_size(), 1, bytes)));
        break;
      }
      case 23:
        // 1 is what the reader reports when there is no such packet, so nothing is lost by leaving
        // it out.
        if (b.get_pof_id() != 1) c.packets.push_back(pb::packet(23, pb::u32(b.get_pof_id())));
        break;
      case 24: {
        std::vector<uint8_t> bytes(b.get_unvm_base_address(), b.get_unvm_base_address() + (b.get_unvm_bit_size() + 7) / 8);
        c.packets.push_back(pb::packet(24, pb::data(0, 0, b.get_unvm_bit_size(), 1, bytes)));
        break;
      }
      case 25:
        // Two cases leave the packet out: no entries at all, and entries that all contain a Z.
        if (!b.get_clamp_vector().empty() && !all_z) c.packets.push_back(pb::packet(25, pb::text(clamp)));
        break;
      case 26: {
        const std::string t = b.get_flash_mapping()->to_text(dev->get_user_family_type());
        // The mapping is carried as text within a data packet. The bit count is therefore eight
        // times the text length, 800 for 100 characters, and the header's address field holds the
        // address of the option block.
        c.packets.push_back(pb::packet(
            26, pb::data(b.get_flash_mapping()->get_option_block_address(), 0,
                         static_cast<uint32_t>(t.size() * 8), 1, {t.begin(), t.end()})));
        break;
      }
      case 27: c.packets.push_back(pb::packet(27, pb::text(sec->get_device_name()))); break;
      case 28: {
        std::vector<uint8_t> bytes(sec->get_base_address(), sec->get_base_address() + sec->get_byte_size());
        c.packets.push_back(pb::packet(28, pb::data(0, 0, sec->get_bit_size(), 1, bytes)));
        break;
      }
      case 29:
        // Without this check an empty packet would be expected, while the writer leaves the packet
        // out when there is no signal-probe data.
        if (b.get_sld_tag_size() != 0) {
          c.packets.push_back(pb::packet(29, {b.get_sld_tag_ptr(), b.get_sld_tag_ptr() + b.get_sld_tag_size()}));
        }
        break;
      case 30: c.packets.push_back(pb::packet(30, pb::u32(sec->get_jic_scheme_tag_data()))); break;
      // A tag that the catalogue gains later fails here by name, which is easier to follow than an
      // unexplained byte difference.
      default: ADD_FAILURE() << "tag " << tag << " in the list of " << d.device_name;
    }
  }
  return c;
}

// ---------------------------------------------------------------- reading

struct READ {
  bool ok = false;
  std::unique_ptr<PGMIO_BITFIELD> bitfield;
  std::unique_ptr<MIMG_BASE> image;
  std::vector<MSG_DELIVERED> messages;
  std::vector<std::string> internal_errors;
  // Gives the identifiers in the order of delivery, so one comparison checks which messages came,
  // how many and in what order.
  std::vector<std::string> identifiers() const {
    std::vector<std::string> ids;
    for (const auto& m : messages) ids.push_back(m.identifier);
    return ids;
  }
};

// The capture exists before the reader is created and ends with this function, so the messages are
// copied into the result. Nothing is asserted here, because many callers expect the read to fail.
READ read_file(const std::string& name, const std::string& extension, const std::string& path,
               bool want_image = true) {
  READ r;
  MSG_CAPTURE capture;
  PGMIO_POFIO pofio(device(name), extension);
  r.ok = pofio.read(path, &r.bitfield, want_image ? &r.image : nullptr);
  r.messages = capture.messages;
  r.internal_errors = capture.internal_errors;
  return r;
}

// Every call writes to the same case.<extension> and replaces the file before. Tests that check
// message texts build the expected path from that name.
READ read_bytes_as(const ScratchDir& dir, const std::string& name, const std::string& extension,
                   const std::vector<uint8_t>& bytes) {
  const std::string path = dir.file("case." + extension);
  write_bytes(path, bytes);
  return read_file(name, extension, path);
}

// Copies raw memory into a vector so that EXPECT_EQ compares contents; on the bare pointers it
// would compare addresses.
std::vector<uint8_t> bytes_of(const uint8_t* p, size_t n) { return std::vector<uint8_t>(p, p + n); }

// Compares what a container carries of the design with what was read back.
void expect_carried(const DESIGN& d, const READ& r, const std::vector<uint8_t>& file) {
  // A failed ASSERT leaves only this function, not the test that called it. It still keeps the
  // code below from using a null bitfield.
  ASSERT_TRUE(r.ok) << d.device_name << "." << d.extension;
  ASSERT_TRUE(r.bitfield);
  const PGMIO_BITFIELD& in = *d.bitfield;
  const PGMIO_BITFIELD& out = *r.bitfield;
  const auto has = [&](uint16_t t) { return std::find(d.tags.begin(), d.tags.end(), t) != d.tags.end(); };
  const std::string what = d.device_name + "." + d.extension;
  EXPECT_EQ(out.get_bit_size(), in.get_bit_size()) << what;
  if (has(17)) {
    EXPECT_EQ(out.data(), in.data()) << what;
  } else {
    // Without a data packet the reader still has to hand out a bitfield of the device's full size,
    // filled with zeros.
    EXPECT_EQ(out.data(), std::vector<uint8_t>(in.get_byte_size(), 0)) << what << ": no data packet";
  }
  // The creator stored in the file does not become the creator of the new bitfield. That one is
  // "Programmer", and the file's text is kept apart as the read-file creator.
  EXPECT_EQ(out.get_creator(), "Programmer") << what;
  EXPECT_EQ(out.get_read_file_creator(), has(1) ? creator_text(in.get_creator()) : "") << what;
  // An absent packet has to give a fixed default and not an error: "Untitled" for the comment, 0
  // for the security word and 1 for the POF identifier.
  EXPECT_EQ(out.get_comment(), has(3) ? in.get_comment() : "Untitled") << what;
  EXPECT_EQ(out.get_security(), has(5) ? in.get_security() : 0) << what;
  if (has(18)) {
    // A 16-bit device stores only the low half, so the design's value is cut to the same width
    // before it is compared.
    const uint32_t mask = record(device(d.device_name), 0).get_n_options_bits() == 16 ? 0xFFFF : 0xFFFFFFFF;
    EXPECT_EQ(out.get_option_reg(), in.get_option_reg() & mask) << what;
  }
  if (has(19)) {
    EXPECT_EQ(out.get_jtag_user_code(), in.get_jtag_user_code()) << what;
  }
  EXPECT_EQ(out.get_pof_id(), has(23) ? in.get_pof_id() : 1u) << what;
  if (has(21)) {
    EXPECT_EQ(out.get_cff_bit_size(), in.get_cff_bit_size()) << what;
    ASSERT_NE(out.get_cff_base_address(), nullptr) << what;
    EXPECT_EQ(bytes_of(out.get_cff_base_address(), (out.get_cff_bit_size() + 7) / 8),
              bytes_of(in.get_cff_base_address(), (in.get_cff_bit_size() + 7) / 8))
        << what;
  }
  if (has(24)) {
    EXPECT_EQ(out.get_unvm_bit_size(), in.get_unvm_bit_size()) << what;
    ASSERT_NE(out.get_unvm_base_address(), nullptr) << what;
    EXPECT_EQ(bytes_of(out.get_unvm_base_address(), (out.get_unvm_bit_size() + 7) / 8),
              bytes_of(in.get_unvm_base_address(), (in.get_unvm_bit_size() + 7) / 8))
        << what;
    // For a device with this section the reader reports the device's own name as the secondary
    // device.
    EXPECT_EQ(out.get_sec_device_name(), d.device_name) << what;
  }
  if (has(25)) {
    EXPECT_EQ(out.get_clamp_vector(), in.get_clamp_vector()) << what;
  }
  if (has(29)) {
    // The sizes have to match before the bytes are fetched, since each side is copied by its own
    // size.
    ASSERT_EQ(out.get_sld_tag_size(), in.get_sld_tag_size()) << what;
    EXPECT_EQ(bytes_of(out.get_sld_tag_ptr(), out.get_sld_tag_size()),
              bytes_of(in.get_sld_tag_ptr(), in.get_sld_tag_size()))
        << what;
  } else {
    EXPECT_EQ(out.get_sld_tag_size(), 0u) << what;
  }
  if (has(28)) {
    // Checked before the references below are formed; a reader that lost the section then gives a
    // clean failure and not a crash.
    ASSERT_NE(out.get_sec_bitfield(), nullptr) << what;
    const PGMIO_SEC_BITFIELD& s_in = *in.get_sec_bitfield();
    const PGMIO_SEC_BITFIELD& s_out = *out.get_sec_bitfield();
    EXPECT_EQ(s_out.get_bit_size(), s_in.get_bit_size()) << what;
    EXPECT_EQ(bytes_of(s_out.get_base_address(), s_out.get_byte_size()),
              bytes_of(s_in.get_base_address(), s_in.get_byte_size()))
        << what;
  }
  if (has(27)) {
    EXPECT_EQ(out.get_sec_device_name(), in.get_sec_device_name()) << what;
  }
  if (has(30)) {
    ASSERT_NE(out.get_sec_bitfield(), nullptr) << what;
    EXPECT_EQ(out.get_sec_bitfield()->get_jic_scheme_tag_data(),
              in.get_sec_bitfield()->get_jic_scheme_tag_data())
        << what;
  }
  if (has(26)) {
    ASSERT_NE(out.get_flash_mapping(), nullptr) << what;
    const uint32_t uf = device(d.device_name)->get_user_family_type();
    // Mappings are compared through their text form, made for the same family type on both sides.
    // The option block address is checked separately, because it travels in the packet header.
    EXPECT_EQ(out.get_flash_mapping()->to_text(uf), in.get_flash_mapping()->to_text(uf)) << what;
    EXPECT_EQ(out.get_flash_mapping()->get_option_block_address(),
              in.get_flash_mapping()->get_option_block_address())
        << what;
  }
  // The last two bytes of the file are the stored checksum, low byte first: 0x34 0x12 reads as
  // 0x1234. The comparison is made only for files that give no secondary bitfield.
  if (out.get_sec_bitfield() == nullptr) {
    ASSERT_GE(file.size(), 2u);
    EXPECT_EQ(out.get_crc_value(), file[file.size() - 2] | (file[file.size() - 1] << 8)) << what;
  }
  EXPECT_EQ(out.is_remote_update(), in.is_remote_update()) << what;
  EXPECT_EQ(out.is_local_update(), in.is_local_update()) << what;
  EXPECT_EQ(out.is_upd_page_data_only(), in.is_upd_page_data_only()) << what;
  EXPECT_EQ(out.get_pfl_flag(), in.get_pfl_flag()) << what;
  if (d.image) {
    ASSERT_TRUE(r.image) << what;
    EXPECT_EQ(r.image->image(), d.image->image()) << what;
  } else {
    // The other direction counts as well: an image must not appear when the design had none.
    EXPECT_FALSE(r.image) << what;
  }
}

struct FILE_CASE {
  const char* device;
  const char* extension;
  const char* secondary;   // the flash a JIC file programs
  // 0 for the file types other than JIC, where make_design does not use it.
  uint32_t jic_scheme;
};

// Together the rows have to reach all four file types and every tag that the round-trip test lists
// at its end. Removing a row can make that coverage check fail although nothing in the reader or
// writer has changed.
const FILE_CASE kFileCases[] = {
    {kPlain, "sof", "", 0},
    {kWide, "sof", "", 0},
    {kProcessor, "sof", "", 0},
    {kProcessor, "psof", "", 0},
    {kNumbat, "sof", "", 0},
    {kNumbat, "pof", "", 0},
    {kSerial, "pof", "", 0},
    {kCfi, "pof", "", 0},
    {kEnhanced, "pof", "", 0},
    {kOld, "pof", "", 0},
    {kWide, "jic", kSerial, 0x0200},   // serial flash loader, version 2
    {kNumbat, "jic", kCfi, 0x0301},    // parallel flash loader, version 3
};

// ---------------------------------------------------------------- round trips

TEST(PgmioPof, EveryFileTypeAndTagRoundTrips) {
  ScratchDir dir;
  std::set<uint16_t> tags_seen;
  std::set<std::string> types_seen;
  for (const auto& fc : kFileCases) {
    DESIGN d = make_design(fc.device, fc.extension, fc.secondary, fc.jic_scheme);
    ASSERT_FALSE(d.tags.empty()) << fc.device << " has no " << fc.extension << " tag list";
    tags_seen.insert(d.tags.begin(), d.tags.end());
    types_seen.insert(fc.extension);
    // The name carries the extension because one device appears with several file types. The path
    // ends in .bin on purpose: the sof case of DN1020SF484 has to end up in DN1020SF484_sof.sof.
    const std::string path = dir.file(std::string(fc.device) + "_" + fc.extension + ".bin");
    std::vector<std::string> report;
    {
      // The block ends the capture before the file is read, so messages from writing and reading
      // are not mixed. A good design must be written without any message.
      MSG_CAPTURE capture;
      ASSERT_TRUE(PGMIO_POFIO(device(fc.device), fc.extension)
                      .write(path, d.bitfield.get(), fc.device, d.image.get(), &report))
          << fc.device << "." << fc.extension;
      EXPECT_TRUE(capture.messages.empty()) << fc.device << "." << fc.extension;
      EXPECT_EQ(capture.internal_errors, std::vector<std::string>{}) << fc.device << "." << fc.extension;
    }
    // The extension is replaced by the file type's.
    FIO_PATH written(path);
    written.set_extension(fc.extension);
    ASSERT_TRUE(FIO_FILE_SYSTEM::exists(written)) << written.str();
    const std::vector<uint8_t> file = read_bytes(written.str());
    // Comparing with an independently built container catches an error that the writer and the
    // reader share, which a round trip alone would let through.
    EXPECT_EQ(file, expected_container(d).bytes()) << fc.device << "." << fc.extension;

    const READ r = read_file(fc.device, fc.extension, written.str());
    EXPECT_TRUE(r.messages.empty()) << fc.device << "." << fc.extension;
    EXPECT_TRUE(r.internal_errors.empty()) << fc.device << "." << fc.extension;
    expect_carried(d, r, file);

    // The report line: device, user code, checksum and the file written.
    ASSERT_EQ(report.size(), 1u);
    char line[512];
    // %08X pads the user code to eight digits, so the 8-bit code 0xAB is printed as 0x000000AB.
    std::snprintf(line, sizeof line, "Device = %s,JTAG usercode = 0x%08X,Checksum = 0x%08X ; %s",
                  fc.device, d.bitfield->get_jtag_user_code(),
                  d.bitfield->get_checksum(device(fc.device), true, false),
                  written.get_full_path().c_str());
    EXPECT_EQ(report[0], line);
  }
  // Both sets were filled from the tag lists actually used. They fail when the catalogue stops
  // exercising a packet, which would otherwise shrink the test without notice.
  EXPECT_EQ(types_seen, (std::set<std::string>{"sof", "pof", "psof", "jic"}));
  EXPECT_EQ(tags_seen, (std::set<uint16_t>{1, 2, 3, 5, 8, 17, 18, 19, 20, 21, 23, 24, 25, 26, 27, 28, 29, 30}))
      << "the catalogue's tag lists no longer name every packet the writer knows";
}

TEST(PgmioPof, UpdateFlagsRoundTrip) {
  ScratchDir dir;
  struct CASE {
    const char* device;
    bool remote, local, page_only, loader;
    // The value expected in the file, spelled out here on its own and not derived from the four
    // switches.
    uint16_t flags;
    bool warns;
  };
  const CASE cases[] = {
      {kPlain, true, false, false, false, 1 | 4, false},
      {kPlain, false, true, false, false, 1 | 8, false},
      {kPlain, false, false, true, false, 1 | 16, false},
      {kPlain, true, true, true, true, 1 | 4 | 8 | 16 | 32, true},  // loader on a non-Numbat device
      {kNumbat, false, false, false, true, 1 | 32, false},
  };
  for (const auto& c : cases) {
    DESIGN d = make_design(c.device, "sof");
    d.bitfield->set_remote_update(c.remote);
    d.bitfield->set_local_update(c.local);
    d.bitfield->set_upd_page_data_only(c.page_only);
    d.bitfield->set_pfl_flag(c.loader);
    const std::string path = dir.file("flags.sof");
    {
      MSG_CAPTURE capture;
      ASSERT_TRUE(PGMIO_POFIO(device(c.device), "sof").write(path, d.bitfield.get(), c.device, nullptr, nullptr));
      EXPECT_EQ(capture.has("WPGMIO_PFL_WITH_NON_NUMBAT_DEV"), c.warns) << c.flags;
    }
    const std::vector<uint8_t> file = read_bytes(path);
    std::vector<pb::LAYOUT> layout;
    const pb::CONTAINER expected = expected_container(d);
    EXPECT_EQ(file, expected.bytes(&layout)) << c.flags;
    // The layout has one entry per packet in container order, so the index of packet 17 also finds
    // its place in the file. The flags are at offset 10 of its payload, low byte first; all
    // switches on give 61.
    const auto& data_packet = layout[expected.find(17)];
    EXPECT_EQ(file[data_packet.payload + 10] | (file[data_packet.payload + 11] << 8), c.flags);

    const READ r = read_file(c.device, "sof", path);
    expect_carried(d, r, file);
    const std::vector<std::string> ids = r.identifiers();
    // The warning is expected twice, once on writing and once on reading. It does not stop either,
    // so the flags still have to come back as they were.
    const bool warned = std::find(ids.begin(), ids.end(), "WPGMIO_PFL_WITH_NON_NUMBAT_DEV") != ids.end();
    EXPECT_EQ(warned, c.warns) << c.flags;
    if (c.warns) {
      EXPECT_EQ(r.messages[0].text, std::string("Device ") + c.device + " does not support the Parallel Flash Loader IP");
    }
  }
}

TEST(PgmioPof, UpdateModeSettingsOverrideTheFile) {
  ScratchDir dir;
  DESIGN d = make_design(kPlain, "sof");
  d.bitfield->set_remote_update(true);  // flag 4 in the file
  const std::string path = dir.file("remote.sof");
  ASSERT_TRUE(PGMIO_POFIO(device(kPlain), "sof").write(path, d.bitfield.get(), kPlain, nullptr, nullptr));
  DESIGN plain = make_design(kPlain, "sof");
  const std::string plain_path = dir.file("plain.sof");
  ASSERT_TRUE(PGMIO_POFIO(device(kPlain), "sof").write(plain_path, plain.bitfield.get(), kPlain, nullptr, nullptr));
  {
    // Each setting gets a block of its own, so it is in force for one read only. Here the file
    // asks for remote update and the setting turns that into local update.
    CFG_SCOPED_VALUE in_local("force_remote_in_local_mode", "on");
    const READ r = read_file(kPlain, "sof", path);
    ASSERT_TRUE(r.ok);
    EXPECT_FALSE(r.bitfield->is_remote_update());
    EXPECT_TRUE(r.bitfield->is_local_update());
  }
  {
    // The plain file has neither flag, so the mode read back can only come from the setting.
    CFG_SCOPED_VALUE remote("force_remote_mode", "on");
    const READ r = read_file(kPlain, "sof", plain_path);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.bitfield->is_remote_update());
    EXPECT_FALSE(r.bitfield->is_local_update());
  }
  {
    CFG_SCOPED_VALUE local("force_local_mode", "on");
    const READ r = read_file(kPlain, "sof", plain_path);
    ASSERT_TRUE(r.ok);
    EXPECT_FALSE(r.bitfield->is_remote_update());
    EXPECT_TRUE(r.bitfield->is_local_update());
  }
}

TEST(PgmioPof, LeftOutPackets) {
  ScratchDir dir;
  struct CASE {
    const char* what;
    uint32_t pof_id;
    const char* clamp;  // null: no clamp entries
    bool sld;
    // The tags the writer must leave out. They also set the packet count expected in the header.
    std::vector<uint16_t> absent;
  };
  const CASE cases[] = {
      {"POF identifier 1", 1, "Z;pin,user,1,0;", true, {23}},
      {"all clamps Z", 9, "Z;pin,user,Z,0;x,y,Z,1;", true, {25}},
      {"no clamps", 9, nullptr, true, {25}},
      {"no signal-probe data", 9, "1;", false, {29}},
      {"all three", 1, "Z;", false, {23, 25, 29}},
  };
  for (const auto& c : cases) {
    DESIGN d = make_design(kPlain, "sof");
    d.bitfield->set_pof_id(c.pof_id);
    // make_design has already filled in clamps that would be written, so they are removed before
    // the case sets its own or leaves none.
    d.bitfield->get_clamp_vector().clear();
    if (c.clamp) d.bitfield->set_clamp_vector(c.clamp);
    if (!c.sld) d.bitfield->set_sld_tag_data(0, nullptr);
    const std::string path = dir.file("left_out.sof");
    ASSERT_TRUE(PGMIO_POFIO(device(kPlain), "sof").write(path, d.bitfield.get(), kPlain, nullptr, nullptr)) << c.what;
    const std::vector<uint8_t> file = read_bytes(path);
    EXPECT_EQ(file, expected_container(d).bytes()) << c.what;
    const uint32_t count = file[8] | (file[9] << 8) | (file[10] << 16) | (static_cast<uint32_t>(file[11]) << 24);
    // The header has to count the packets written, not the tags listed; in the last case it is
    // three less than the list.
    EXPECT_EQ(count, d.tags.size() - c.absent.size()) << c.what;
    const READ r = read_file(kPlain, "sof", path);
    ASSERT_TRUE(r.ok) << c.what;
    EXPECT_EQ(r.bitfield->get_pof_id(), c.pof_id) << c.what;
    // Clamps that were left out cannot come back: the design with only Z entries is read as one
    // without any clamps.
    const bool clamp_written = std::find(c.absent.begin(), c.absent.end(), 25) == c.absent.end();
    EXPECT_EQ(r.bitfield->get_clamp_vector(),
              clamp_written ? d.bitfield->get_clamp_vector() : std::vector<std::string>{})
        << c.what;
    EXPECT_EQ(r.bitfield->get_sld_tag_size(), c.sld ? d.bitfield->get_sld_tag_size() : 0u) << c.what;
  }
}

TEST(PgmioPof, EightBitUserCode) {
  ScratchDir dir;
  DESIGN d = make_design(kPlain, "sof");
  ASSERT_EQ(PGMIO_POFIO(device(kPlain), "sof").jtag_user_code_bytes(), 1u);
  d.bitfield->set_jtag_user_code(0x123456AB);  // only the low byte is written
  const std::string path = dir.file("code.sof");
  ASSERT_TRUE(PGMIO_POFIO(device(kPlain), "sof").write(path, d.bitfield.get(), kPlain, nullptr, nullptr));
  const READ r = read_file(kPlain, "sof", path);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.bitfield->get_jtag_user_code(), 0xABu);
}

TEST(PgmioPof, PofIdSetting) {
  ScratchDir dir;
  // Identifier 1 gives a file without packet 23 and identifier 7 one with it, so the setting is
  // shown to win in both cases.
  for (uint32_t file_id : {1u, 7u}) {
    DESIGN d = make_design(kPlain, "sof");
    d.bitfield->set_pof_id(file_id);
    const std::string path = dir.file("id.sof");
    ASSERT_TRUE(PGMIO_POFIO(device(kPlain), "sof").write(path, d.bitfield.get(), kPlain, nullptr, nullptr));
    CFG_SCOPED_VALUE id("pgm_pof_id_value", "300");
    const READ r = read_file(kPlain, "sof", path);
    ASSERT_TRUE(r.ok);
    // 300 is 256 + 44, and the low 8 bits keep the 44.
    EXPECT_EQ(r.bitfield->get_pof_id(), 44u) << "300 reduced to its low 8 bits, file id " << file_id;
  }
}

TEST(PgmioPof, MemoryImage) {
  ScratchDir dir;
  // A processor design with its memory image, and one without.
  DESIGN with = make_design(kProcessor, "sof");
  ASSERT_TRUE(with.image);
  const std::string with_path = dir.file("with.sof");
  ASSERT_TRUE(PGMIO_POFIO(device(kProcessor), "sof").write(with_path, with.bitfield.get(), kProcessor, with.image.get(), nullptr));
  READ r = read_file(kProcessor, "sof", with_path);
  ASSERT_TRUE(r.ok);
  ASSERT_TRUE(r.image);
  EXPECT_EQ(r.image->image(), sample_image());
  const auto* dma = dynamic_cast<const MIMG_DMA_SRC*>(r.image.get());
  ASSERT_NE(dma, nullptr);
  EXPECT_EQ(dma->processor_type(), 0) << "the processor devices' identifiers give type 0";
  // Not asked for: nothing handed out, the read still succeeds.
  r = read_file(kProcessor, "sof", with_path, false);
  EXPECT_TRUE(r.ok);

  DESIGN without = make_design(kProcessor, "sof");
  // Only the image is removed; tag 20 stays in the list. The writer and expected_container both
  // have to skip a listed packet that has nothing to carry.
  without.image.reset();
  const std::string without_path = dir.file("without.sof");
  ASSERT_TRUE(PGMIO_POFIO(device(kProcessor), "sof").write(without_path, without.bitfield.get(), kProcessor, nullptr, nullptr));
  const std::vector<uint8_t> file = read_bytes(without_path);
  EXPECT_EQ(file, expected_container(without).bytes()) << "no memory-image packet";
  r = read_file(kProcessor, "sof", without_path);
  ASSERT_TRUE(r.ok);
  EXPECT_FALSE(r.image);

  // A plain device's SRAM Object File has none to hand out.
  DESIGN plain = make_design(kPlain, "sof");
  const std::string plain_path = dir.file("plain.sof");
  ASSERT_TRUE(PGMIO_POFIO(device(kPlain), "sof").write(plain_path, plain.bitfield.get(), kPlain, nullptr, nullptr));
  r = read_file(kPlain, "sof", plain_path);
  ASSERT_TRUE(r.ok);
  EXPECT_FALSE(r.image);

  // A memory-image packet that bootpack refuses makes the file corrupted.
  pb::CONTAINER bad = expected_container(with);
  // The checksum is worked out over these bytes when the file is built, so the read gets past it
  // and only the content of the packet can be refused.
  bad.packets[bad.find(20)].payload = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  r = read_bytes_as(dir, kProcessor, "sof", bad.bytes());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.identifiers(), std::vector<std::string>{"EPGMIO_CRC_ERROR"});
  EXPECT_FALSE(r.image);
}

// ---------------------------------------------------------------- failures

// The good file every failure case changes: the plain device's SRAM Object
// File, built field by field.
pb::CONTAINER good_container() { return expected_container(make_design(kPlain, "sof")); }

// The failure tests below each change something in this file. Their results mean something only
// while the unchanged file reads without any message.
TEST(PgmioPofRead, TheGoodFileReads) {
  ScratchDir dir;
  const READ r = read_bytes_as(dir, kPlain, "sof", good_container().bytes());
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.messages.empty());
  EXPECT_TRUE(r.internal_errors.empty());
}

TEST(PgmioPofRead, CorruptedFiles) {
  ScratchDir dir;
  const pb::CONTAINER good = good_container();
  struct CASE {
    std::string what;
    pb::CONTAINER file;
  };
  std::vector<CASE> cases;
  // Each change works on a fresh copy of the good file, so the cases do not build on each other
  // and can be moved or removed freely.
  auto add = [&](const char* what, auto change) {
    pb::CONTAINER c = good;
    change(c);
    cases.push_back({what, c});
  };
  // Only the type changes. The version stays 0, which does not go with POF either.
  add("POF type with version 0 read as sof", [](pb::CONTAINER& c) { c.type = "POF"; });
  add("SOF with version 1", [](pb::CONTAINER& c) { c.version = 1; });
  add("unknown type", [](pb::CONTAINER& c) { c.type = "XOF"; });
  add("checksum not last", [](pb::CONTAINER& c) {
    c.packets.pop_back();
    c.packets.insert(c.packets.begin() + 3, pb::checksum());
    c.packets.push_back(pb::packet(3, pb::text("after")));
  });
  add("checksum twice", [](pb::CONTAINER& c) { c.packets.insert(c.packets.begin() + 3, pb::checksum()); });
  add("last packet not the checksum", [](pb::CONTAINER& c) { c.packets.pop_back(); });
  // Flips the lowest bit of the stored checksum and leaves everything it covers as it was.
  add("checksum value wrong", [](pb::CONTAINER& c) { c.packets.back().checksum_xor = 0x0001; });
  add("checksum of 4 bytes", [](pb::CONTAINER& c) { c.packets.back().length = 4; });
  // The reader is promised one more packet than there is and meets the end of the file. In the
  // next case the count stops one short, so the last packet counted is not the checksum.
  add("count one more than the packets", [](pb::CONTAINER& c) { c.count = static_cast<uint32_t>(c.packets.size() + 1); });
  add("count one less than the packets", [](pb::CONTAINER& c) { c.count = static_cast<uint32_t>(c.packets.size() - 1); });
  // The catalogue knows this device, but it is not the one the reader was created for. The next
  // case uses a name that no device has.
  add("device of another file", [](pb::CONTAINER& c) { c.packets[c.find(2)] = pb::packet(2, pb::text(kWide)); });
  add("unknown device", [](pb::CONTAINER& c) { c.packets[c.find(2)] = pb::packet(2, pb::text("NO_SUCH_PART")); });
  add("second data packet", [](pb::CONTAINER& c) { c.insert_before_checksum(c.packets[c.find(17)]); });
  add("early data form beside the data packet", [](pb::CONTAINER& c) {
    c.insert_before_checksum(pb::packet(7, std::vector<uint8_t>(12 + 4, 0)));
  });
  add("second signal-probe packet", [](pb::CONTAINER& c) { c.insert_before_checksum(c.packets[c.find(29)]); });
  add("data packet with fewer bits than the device", [](pb::CONTAINER& c) {
    auto& p = c.packets[c.find(17)].payload;
    p.resize(p.size() - 1);
    // The count is worked out again from the shortened payload: 111 bytes give (111 - 12) * 8 =
    // 792 bits. The packet then agrees with itself, and only the comparison with the device can
    // reject it.
    const uint32_t bits = (static_cast<uint32_t>(p.size()) - 12) * 8;
    // The bit count is at offset 6 of the payload, 4 bytes with the low byte first.
    for (int k = 0; k < 4; ++k) p[6 + k] = static_cast<uint8_t>(bits >> (8 * k));
  });
  add("option register of 4 bytes where the device has 16 bits", [](pb::CONTAINER& c) {
    // 0xBEEF would fit into 16 bits, so it is the width of the packet that is refused and not the
    // value.
    c.packets[c.find(18)] = pb::packet(18, pb::u32(0xBEEF));
  });
  add("user code of 16 bits", [](pb::CONTAINER& c) {
    c.packets[c.find(19)] = pb::packet(19, pb::data(0, 16, 16, 1, {0xAB, 0xCD}));
  });
  // Payloads shorter than their fixed part, and bit counts that disagree
  // with the length.
  add("text of length 0", [](pb::CONTAINER& c) { c.packets[c.find(3)].payload.clear(); });
  add("security word of 1 byte", [](pb::CONTAINER& c) { c.insert_before_checksum(pb::packet(5, {0x12})); });
  add("security word of 4 bytes", [](pb::CONTAINER& c) { c.insert_before_checksum(pb::packet(5, pb::u32(1))); });
  add("POF identifier of 3 bytes", [](pb::CONTAINER& c) { c.packets[c.find(23)].payload.resize(3); });
  add("option register of 0 bytes", [](pb::CONTAINER& c) { c.packets[c.find(18)].payload.clear(); });
  add("option register of 5 bytes", [](pb::CONTAINER& c) { c.packets[c.find(18)].payload.resize(5); });
  // The fixed part of a data packet is 12 bytes. 11 cut into it, while the 12 of the next case
  // hold it in full but leave none of the bits it announces.
  add("data packet under 12 bytes", [](pb::CONTAINER& c) { c.packets[c.find(17)].payload.resize(11); });
  add("data packet of exactly its header", [](pb::CONTAINER& c) { c.packets[c.find(17)].payload.resize(12); });
  add("data bit count one byte more than the length", [](pb::CONTAINER& c) {
    auto& p = c.packets[c.find(17)].payload;
    // One bit more than the bytes can hold: 100 data bytes have room for 800 bits, and 801 would
    // need byte 101.
    const uint32_t bits = (static_cast<uint32_t>(p.size()) - 12) * 8 + 1;
    for (int k = 0; k < 4; ++k) p[6 + k] = static_cast<uint8_t>(bits >> (8 * k));
  });
  add("data packet one byte longer than its bit count", [](pb::CONTAINER& c) {
    c.packets[c.find(17)].payload.push_back(0);
  });
  add("user code packet one byte long", [](pb::CONTAINER& c) { c.packets[c.find(19)].payload.push_back(0); });
  add("user code packet without its byte", [](pb::CONTAINER& c) { c.packets[c.find(19)].payload.resize(12); });
  add("data bit count near 2^32", [](pb::CONTAINER& c) {
    auto& p = c.packets[c.find(17)].payload;
    // With a count of 0xFFFFFFFF, rounding up in 32 bits would wrap: adding 7 gives 6, and 6 / 8
    // is 0 bytes. The size check must not be misled by that.
    for (int k = 0; k < 4; ++k) p[6 + k] = 0xFF;
  });
  add("length past the end of the file", [](pb::CONTAINER& c) { c.packets[c.find(3)].length = 0x7FFFFFF0; });
  add("unknown packet running past the end", [](pb::CONTAINER& c) {
    pb::PACKET p = pb::packet(9, {1, 2, 3});
    // Adding the 6-byte packet header to this length in 32 bits wraps to 5, so a careless sum
    // would look as if it fitted. Skipping an unknown packet needs the same bounds check as
    // reading a known one.
    p.length = 0xFFFFFFFF;
    c.insert_before_checksum(p);
  });
  const std::string full = FIO_PATH(dir.file("case.sof")).get_full_path();
  for (const auto& c : cases) {
    const READ r = read_bytes_as(dir, kPlain, "sof", c.file.bytes());
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_FALSE(r.bitfield) << c.what << ": nothing is handed out";
    ASSERT_FALSE(r.messages.empty()) << c.what;
    // The last message has to be the error. Notices about unknown tags may come before it, as in
    // the case that adds tag 9, but no other message may.
    EXPECT_EQ(r.messages.back().identifier, "EPGMIO_CRC_ERROR") << c.what;
    EXPECT_EQ(r.messages.back().text, "File " + full + " is corrupted") << c.what;
    for (size_t i = 0; i + 1 < r.messages.size(); ++i) {
      EXPECT_EQ(r.messages[i].identifier, "IPGMIO_UNKNOWN_TAG_ENCOUNTERED") << c.what;
    }
  }
}

TEST(PgmioPofRead, EveryFlippedByteIsCaught) {
  ScratchDir dir;
  const pb::CONTAINER good = good_container();
  std::vector<pb::LAYOUT> layout;
  const std::vector<uint8_t> bytes = good.bytes(&layout);
  // Every byte outside the data packet's bits, and a spread of those.
  std::vector<size_t> positions;
  const pb::LAYOUT& data = layout[good.find(17)];
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The first and last 16 bytes of the bits are still tested one by one, because offset errors
    // show at the edges. In between only every 251st byte is changed, which keeps the number of
    // reads down.
    const bool in_bits = i >= data.payload + 12 + 16 && i + 16 < data.payload + data.size;
    if (!in_bits || i % 251 == 0) positions.push_back(i);
  }
  for (size_t i : positions) {
    // Flips the lowest and then the highest bit, one at a time.
    for (uint8_t flip : {0x01, 0x80}) {
      std::vector<uint8_t> changed = bytes;
      changed[i] ^= flip;
      const READ r = read_bytes_as(dir, kPlain, "sof", changed);
      EXPECT_FALSE(r.ok) << "byte " << i << " ^ " << int(flip);
      ASSERT_FALSE(r.messages.empty()) << "byte " << i;
      // Only the last message is compared: a change that hits a tag can make the packet unknown
      // and bring a notice first.
      EXPECT_EQ(r.messages.back().identifier, "EPGMIO_CRC_ERROR") << "byte " << i;
    }
  }
}

TEST(PgmioPofRead, TruncatedFilesFail) {
  ScratchDir dir;
  const std::vector<uint8_t> bytes = good_container().bytes();
  // Tries every length below 200 and within 200 of the end, and every 97th in between. For 10000
  // bytes that is 0 to 200, then 297, 394 and so on until past 9800, then one by one. The full
  // length is left out, as that file is good.
  for (size_t n = 0; n < bytes.size(); n += (n < 200 || n + 200 > bytes.size()) ? 1 : 97) {
    const READ r = read_bytes_as(dir, kPlain, "sof", std::vector<uint8_t>(bytes.begin(), bytes.begin() + n));
    EXPECT_FALSE(r.ok) << n << " bytes";
    EXPECT_EQ(r.identifiers(), std::vector<std::string>{"EPGMIO_CRC_ERROR"}) << n << " bytes";
  }
}

TEST(PgmioPofRead, UnknownTagIsReportedOnceAndSkipped) {
  ScratchDir dir;
  pb::CONTAINER c = good_container();
  // The zero inside the payload must not end the skipping early; the packet's length decides where
  // the next one starts.
  c.insert_before_checksum(pb::packet(9, {'s', 'k', 'i', 'p', 0, 'm', 'e'}));
  const READ r = read_bytes_as(dir, kPlain, "sof", c.bytes());
  EXPECT_TRUE(r.ok);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].identifier, "IPGMIO_UNKNOWN_TAG_ENCOUNTERED");
  EXPECT_EQ(r.messages[0].kind, MSG_KIND::I);
  EXPECT_EQ(r.messages[0].text, "Encountered unknown file construct (tag 9) in file " +
                                    FIO_PATH(dir.file("case.sof")).get_full_path());
  // Its bytes are covered by the checksum: the same file with the checksum
  // computed without them fails.
  pb::CONTAINER spoiled = c;
  std::vector<uint8_t> bytes = spoiled.bytes();
  std::vector<uint8_t> without = good_container().bytes();
  bytes[bytes.size() - 2] = without[without.size() - 2];
  bytes[bytes.size() - 1] = without[without.size() - 1];
  EXPECT_FALSE(read_bytes_as(dir, kPlain, "sof", bytes).ok);
  // An empty unknown packet, and one with a large tag number.
  c = good_container();
  // 65535 is the largest tag that 2 bytes can hold. With an empty payload the reader has to move
  // on by just the 6 header bytes.
  c.insert_before_checksum(pb::packet(65535, {}));
  const READ r2 = read_bytes_as(dir, kPlain, "sof", c.bytes());
  EXPECT_TRUE(r2.ok);
  ASSERT_EQ(r2.messages.size(), 1u);
  EXPECT_NE(r2.messages[0].text.find("(tag 65535)"), std::string::npos);
}

TEST(PgmioPofRead, MissingOptionalTagsReadFine) {
  ScratchDir dir;
  // Every optional packet of every list of the catalogue devices used here.
  std::set<uint16_t> optional_seen;
  for (const auto& fc : kFileCases) {
    DESIGN d = make_design(fc.device, fc.extension, fc.secondary, fc.jic_scheme);
    for (uint16_t tag : {3, 5, 23, 25, 26, 29}) {
      pb::CONTAINER c = expected_container(d);
      // remove reports whether the packet was there. Files without it are passed over, and the set
      // compared at the end makes sure that each of the six tags was really removed somewhere.
      if (!c.remove(static_cast<uint16_t>(tag))) continue;
      optional_seen.insert(static_cast<uint16_t>(tag));
      const READ r = read_bytes_as(dir, fc.device, fc.extension, c.bytes());
      EXPECT_TRUE(r.ok) << fc.device << "." << fc.extension << " without tag " << tag;
      EXPECT_TRUE(r.messages.empty()) << fc.device << "." << fc.extension << " without tag " << tag;
    }
  }
  EXPECT_EQ(optional_seen, (std::set<uint16_t>{3, 5, 23, 25, 26, 29}));
}

TEST(PgmioPofRead, MissingRequiredTagsFail) {
  ScratchDir dir;
  for (const auto& fc : kFileCases) {
    DESIGN d = make_design(fc.device, fc.extension, fc.secondary, fc.jic_scheme);
    for (uint16_t tag : d.tags) {
      // These are the tags of the optional test above. The two lists have to be changed together,
      // or a tag is tested as both or as neither.
      if (tag == 3 || tag == 5 || tag == 23 || tag == 25 || tag == 26 || tag == 29) continue;
      if (tag == 20) continue;  // a processor design may come without its memory image
      pb::CONTAINER c = expected_container(d);
      // A listed packet must be present before it can be taken out. Those that expected_container
      // may leave out, 20, 23, 25 and 29, have already been passed over.
      ASSERT_TRUE(c.remove(tag));
      const READ r = read_bytes_as(dir, fc.device, fc.extension, c.bytes());
      EXPECT_FALSE(r.ok) << fc.device << "." << fc.extension << " without tag " << tag;
      EXPECT_EQ(r.identifiers(), std::vector<std::string>{"EPGMIO_CRC_ERROR"})
          << fc.device << "." << fc.extension << " without tag " << tag;
    }
  }
}

TEST(PgmioPofRead, SkipOptionRegisterWidthCheck) {
  ScratchDir dir;
  pb::CONTAINER c = good_container();
  // The value needs 17 bits, so the last check shows that all four bytes are taken and not just
  // the low half.
  c.packets[c.find(18)] = pb::packet(18, pb::u32(0x0001BEEF));
  EXPECT_FALSE(read_bytes_as(dir, kPlain, "sof", c.bytes()).ok);
  // Set only after the first read, so the same bytes are refused without the setting and accepted
  // with it.
  CFG_SCOPED_VALUE skip("skip_crg_option_check", "on");
  const READ r = read_bytes_as(dir, kPlain, "sof", c.bytes());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.bitfield->get_option_reg(), 0x0001BEEFu);
}

TEST(PgmioPofRead, JicWithWrongSecondaryFails) {
  ScratchDir dir;
  DESIGN d = make_design(kWide, "jic", kSerial, 0x0200);
  struct CASE {
    const char* what;
    std::string name;
  };
  // The first name cannot be found at all. The second stands for a flash whose size does not match
  // the secondary data, which is left unchanged in the file.
  for (const CASE& c : {CASE{"unknown flash", "NO_SUCH_FLASH"}, CASE{"flash of another size", "CDS4"}}) {
    pb::CONTAINER file = expected_container(d);
    file.packets[file.find(27)] = pb::packet(27, pb::text(c.name));
    const READ r = read_bytes_as(dir, kWide, "jic", file.bytes());
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.identifiers(), std::vector<std::string>{"EPGMIO_CRC_ERROR"}) << c.what;
  }
  pb::CONTAINER twice = expected_container(d);
  twice.insert_before_checksum(twice.packets[twice.find(28)]);
  EXPECT_FALSE(read_bytes_as(dir, kWide, "jic", twice.bytes()).ok) << "second secondary bitfield";
}

TEST(PgmioPofRead, SecondMemoryImageFails) {
  ScratchDir dir;
  DESIGN d = make_design(kProcessor, "sof");
  pb::CONTAINER c = expected_container(d);
  c.insert_before_checksum(c.packets[c.find(20)]);
  const READ r = read_bytes_as(dir, kProcessor, "sof", c.bytes());
  EXPECT_FALSE(r.ok);
  // The first image was in order, but a read that fails later must not hand it out.
  EXPECT_FALSE(r.image);
  EXPECT_EQ(r.identifiers(), std::vector<std::string>{"EPGMIO_CRC_ERROR"});
}

TEST(PgmioPofRead, MissingFile) {
  ScratchDir dir;
  const READ r = read_file(kPlain, "sof", dir.file("absent.sof"));
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].identifier, "EPGMIO_FILE_ACCESS_ERROR");
  EXPECT_EQ(r.messages[0].text,
            "Can't read file " + FIO_PATH(dir.file("absent.sof")).get_full_path() + ": " + std::strerror(ENOENT));
}

// ---------------------------------------------------------------- precheck

TEST(PgmioPofPrecheck, FindsTheDevice) {
  ScratchDir dir;
  write_bytes(dir.file("good.sof"), good_container().bytes());
  MSG_CAPTURE capture;
  PGM_DEVICE* found = nullptr;
  std::string name;
  EXPECT_TRUE(PGMIO_POFIO::precheck(dir.file("good.sof"), &found, name));
  // The pointer has to be the very object a lookup gives, not an equal copy.
  EXPECT_EQ(found, device(kPlain));
  EXPECT_EQ(name, kPlain);
  EXPECT_TRUE(capture.messages.empty());
  // The checksum is not verified.
  pb::CONTAINER spoiled = good_container();
  spoiled.packets.back().checksum_xor = 1;
  write_bytes(dir.file("spoiled.sof"), spoiled.bytes());
  EXPECT_TRUE(PGMIO_POFIO::precheck(dir.file("spoiled.sof"), &found, name));
}

TEST(PgmioPofPrecheck, Failures) {
  ScratchDir dir;
  const std::string path = dir.file("pre.bin");
  const std::string full = FIO_PATH(path).get_full_path();
  const pb::CONTAINER good = good_container();
  const std::vector<uint8_t> good_bytes = good.bytes();
  struct CASE {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string text;  // the one message
  };
  auto changed = [&](auto change) {
    pb::CONTAINER c = good;
    change(c);
    return c.bytes();
  };
  const auto invalid = [&](const std::string& word) {
    return "Can't open programming file " + full + " -- not valid " + word + " file";
  };
  const std::vector<CASE> cases = {
      {"POF version 0", changed([](pb::CONTAINER& c) { c.type = "POF"; }), invalid("POF")},
      {"SOF version 1", changed([](pb::CONTAINER& c) { c.version = 1; }), invalid("SOF")},
      {"PSOF version 1", changed([](pb::CONTAINER& c) { c.type = "PSOF"; c.version = 1; }), invalid("PSOF")},
      {"JIC version 1", changed([](pb::CONTAINER& c) { c.type = "JIC"; c.version = 1; }), invalid("JIC")},
      {"other type", changed([](pb::CONTAINER& c) { c.type = "ABC"; }), invalid("SOF")},
      {"lower-case type", changed([](pb::CONTAINER& c) { c.type = "pof"; c.version = 1; }), invalid("SOF")},
      {"no device packet", changed([](pb::CONTAINER& c) { c.remove(2); }), invalid("SOF")},
      {"device packet past the count", changed([](pb::CONTAINER& c) { c.count = 1; }), invalid("SOF")},
      {"device packet of length 0", changed([](pb::CONTAINER& c) { c.packets[c.find(2)].payload.clear(); }), invalid("SOF")},
      {"device packet past the end", changed([](pb::CONTAINER& c) { c.packets[c.find(2)].length = 1u << 30; }), invalid("SOF")},
      {"empty file", {}, invalid("SOF")},
      {"header only", std::vector<uint8_t>(good_bytes.begin(), good_bytes.begin() + 12), invalid("SOF")},
      {"unknown device", changed([](pb::CONTAINER& c) { c.packets[c.find(2)] = pb::packet(2, pb::text("NO_SUCH_PART")); }),
       "Device NO_SUCH_PART is not supported"},
  };
  for (const auto& c : cases) {
    write_bytes(path, c.bytes);
    MSG_CAPTURE capture;
    PGM_DEVICE* found = device(kWide);  // overwritten with null for an unknown device
    std::string name;
    EXPECT_FALSE(PGMIO_POFIO::precheck(path, &found, name)) << c.what;
    ASSERT_EQ(capture.messages.size(), 1u) << c.what;
    EXPECT_EQ(capture.messages[0].text, c.text) << c.what;
    if (c.text.rfind("Device", 0) == 0) {
      EXPECT_EQ(capture.messages[0].identifier, "EPGMIO_UNSUPPORTED_DEVICE");
      EXPECT_EQ(found, nullptr);
    } else {
      EXPECT_EQ(capture.messages[0].identifier, "EPGMIO_INVALID_FILE") << c.what;
    }
  }
  MSG_CAPTURE capture;
  PGM_DEVICE* found = nullptr;
  std::string name;
  EXPECT_FALSE(PGMIO_POFIO::precheck(dir.file("absent.sof"), &found, name));
  EXPECT_EQ(capture.identifiers(), std::vector<std::string>{"EPGMIO_FILE_ACCESS_ERROR"});
}

// Found by the container fuzz target: a device packet holding only its
// terminating NUL names no device.
TEST(PgmioPofPrecheck, DevicePacketOfOnlyItsTerminatorNamesAnUnknownDevice) {
  ScratchDir dir;
  pb::CONTAINER c = good_container();
  // One byte long, unlike the payload of length 0 in the table above. That one makes the file
  // invalid, while this is a proper text that happens to be empty and fails only in the lookup.
  c.packets[c.find(2)] = pb::packet(2, {0});
  write_bytes(dir.file("empty_name.sof"), c.bytes());
  MSG_CAPTURE capture;
  PGM_DEVICE* found = device(kWide);
  // Starts with some text, so the check below proves that the name was overwritten and not just
  // left alone.
  std::string name = "before";
  EXPECT_FALSE(PGMIO_POFIO::precheck(dir.file("empty_name.sof"), &found, name));
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(name, "");
  ASSERT_EQ(capture.messages.size(), 1u);
  EXPECT_EQ(capture.messages[0].identifier, "EPGMIO_UNSUPPORTED_DEVICE");
  EXPECT_EQ(capture.messages[0].text, "Device  is not supported");
}

TEST(PgmioPofPrecheck, ValidHeadersOfEveryType) {
  ScratchDir dir;
  // POF goes with version 1 and the rest with 0. All four files name the same plain device, so
  // precheck judges the header by itself and does not ask whether the device has such a file type.
  for (const auto& [type, version] : std::vector<std::pair<std::string, uint16_t>>{
           {"SOF", 0}, {"POF", 1}, {"PSOF", 0}, {"JIC", 0}}) {
    pb::CONTAINER c = good_container();
    c.type = type;
    c.version = version;
    write_bytes(dir.file("t.bin"), c.bytes());
    MSG_CAPTURE capture;
    PGM_DEVICE* found = nullptr;
    std::string name;
    EXPECT_TRUE(PGMIO_POFIO::precheck(dir.file("t.bin"), &found, name)) << type;
    EXPECT_EQ(found, device(kPlain)) << type;
  }
}

// ---------------------------------------------------------------- writing

TEST(PgmioPofWrite, FailuresReportTheOutput) {
  ScratchDir dir;
  DESIGN d = make_design(kPlain, "sof");
  {
    MSG_CAPTURE capture;
    const std::string path = dir.file("no/such/dir/x.sof");
    EXPECT_FALSE(PGMIO_POFIO(device(kPlain), "sof").write(path, d.bitfield.get(), kPlain, nullptr, nullptr));
    ASSERT_EQ(capture.messages.size(), 1u);
    EXPECT_EQ(capture.messages[0].identifier, "EPGMIO_FILE_WRITE_ERROR");
    EXPECT_EQ(capture.messages[0].text, "Can't write file " + FIO_PATH(path).get_full_path() + ": cannot create a file in '" + dir.file("no/such/dir") + "': " + std::strerror(ENOENT));
  }
  {
    MSG_CAPTURE capture;
    std::vector<std::string> report;
    EXPECT_FALSE(PGMIO_POFIO(device(kPlain), "sof").write(dir.file("x.sof"), nullptr, kPlain, nullptr, &report));
    EXPECT_EQ(capture.identifiers(), std::vector<std::string>{"EPGMIO_FILE_IO_ERROR"});
    EXPECT_EQ(capture.internal_errors, std::vector<std::string>{"bitfield != NULL"});
    EXPECT_TRUE(report.empty());
  }
}

}  // namespace
