/*
 * Tests PGMIO_BITFIELD and PGMIO_SEC_BITFIELD in two parts. The first builds them directly and
 * checks fill, copying, checksums, tags and the text dump. The second passes them devices: its
 * fixture writes a part list and one record per device into a scratch directory, points the shared
 * device index and data server at it, and undoes that after each test. A test there sets a few
 * data bytes by hand, looks up a device, and checks the user code and checksum worked out from
 * those bytes.
 */
#include "confkit/core/pgmio_bitfield.h"

#include <gtest/gtest.h>

#include <sstream>

#include "confkit/conversion/pgmio_flash_mapping.h"
#include "confkit/platform/notices.h"
#include "test_support.h"

namespace {

// Writes straight into the buffer after construction, so bits above the size can be set, as with
// 0xFF in the last byte of a 20-bit field. The bytes must not outnumber the size rounded up to
// bytes, because std::copy does not check.
PGMIO_BITFIELD with_bytes(const std::vector<uint8_t>& bytes, uint32_t bits) {
  PGMIO_BITFIELD b("Test", bits, false);
  std::copy(bytes.begin(), bytes.end(), b.get_base_address());
  return b;
}

TEST(BitfieldTest, ConstructionFillsAndClearsBitsAboveTheSize) {
  // The arguments after the name are size and fill value for the main, CFF and UNVM sections. Each
  // section clears the bits above its own size: 10 ones give 0xFF 0x03, and 12 ones end in 0x0F.
  const PGMIO_BITFIELD ones("Test", 10, true, 12, true, 3, false);
  EXPECT_EQ(ones.data(), (std::vector<uint8_t>{0xFF, 0x03}));
  ASSERT_NE(ones.get_cff_base_address(), nullptr);
  EXPECT_EQ(ones.get_cff_base_address()[1], 0x0F);
  EXPECT_EQ(ones.get_unvm_base_address()[0], 0x00);
  EXPECT_EQ(ones.get_comment(), "Untitled");
  EXPECT_EQ(ones.get_pof_id(), 1u);
  // 20 bits round up to three bytes.
  EXPECT_EQ(PGMIO_BITFIELD("JAM", 20, false).get_byte_size(), 3u);
  PGMIO_BITFIELD jam("JAM", 20, false);
  EXPECT_NE(jam.get_jam_buffer(), nullptr);
  // Without a CFF size the section does not exist, and its pointer is null rather than pointing to
  // an empty buffer.
  EXPECT_EQ(PGMIO_BITFIELD("Other", 20, false).get_cff_base_address(), nullptr);
}

// Device data and identifiers (option register, user code, POF ID, remote update, SLD tag) travel
// with a copy. The texts, clamp vector, checksum action and CRC value fall back to their defaults,
// and the creator becomes "Programmer" whatever the source had. Code that copies a bitfield must
// set these again if it needs them.
TEST(BitfieldTest, CopyKeepsDataButNotTexts) {
  PGMIO_BITFIELD a("Compiler", 16, true);
  a.set_comment("mine");
  a.set_read_file_creator("someone");
  a.set_option_reg(0x1234);
  a.set_jtag_user_code(0xCAFE);
  a.set_pof_id(7);
  a.set_remote_update(true);
  a.set_checksum_action(true);
  a.set_clamp_vector("Z;");
  a.set_crc_value(0x55);
  const uint8_t sld[3] = {1, 2, 3};
  a.set_sld_tag_data(3, sld);
  const PGMIO_BITFIELD b(a);
  EXPECT_EQ(b.data(), a.data());
  EXPECT_EQ(b.get_creator(), "Programmer");
  EXPECT_EQ(b.get_comment(), "Untitled");
  EXPECT_EQ(b.get_read_file_creator(), "");
  EXPECT_EQ(b.get_option_reg(), 0x1234u);
  EXPECT_EQ(b.get_jtag_user_code(), 0xCAFEu);
  EXPECT_EQ(b.get_pof_id(), 7u);
  EXPECT_TRUE(b.is_remote_update());
  EXPECT_FALSE(b.get_checksum_action());
  EXPECT_TRUE(b.get_clamp_vector().empty());
  EXPECT_EQ(b.get_crc_value(), 0);
  EXPECT_EQ(b.get_sld_tag_size(), 3u);
}

// The arguments are include all, start and count. When not everything is included, the bits from
// start on are left out, and the bytes at both ends keep their bits outside the range. Leaving out
// bits 4 to 11 keeps 0x0F of byte 0 and 0xF0 of byte 1. A count of 0 still drops the bits of the
// start byte from the start position up.
TEST(BitfieldTest, ByteSumChecksum) {
  // 0x01 0x02 0xFF with 20 valid bits: 1 + 2 + 0x0F.
  EXPECT_EQ(with_bytes({0x01, 0x02, 0xFF}, 20).compute_checksum(true, 0, 0), 18u);
  // Bits 8..15 left out: 1 + 3.
  EXPECT_EQ(with_bytes({0x01, 0x02, 0x03}, 24).compute_checksum(false, 8, 8), 4u);
  // Start 0, count 0, not all: byte 0 does not count.
  EXPECT_EQ(with_bytes({0x10, 0x02, 0x03}, 24).compute_checksum(false, 0, 0), 5u);
  // Partial start and end bytes keep the bits outside the range.
  EXPECT_EQ(with_bytes({0xFF, 0xFF, 0xFF, 0xFF}, 32).compute_checksum(false, 4, 8),
            0x0Fu + 0xF0u + 0xFFu + 0xFFu);
}

TEST(BitfieldTest, ClampVectorSignalProbeAndJicScheme) {
  PGMIO_BITFIELD b("Test", 8, false);
  // The string is split at semicolons, and the trailing one adds no empty entry. The formatter
  // joins its fields with commas and writes false as 0.
  b.set_clamp_vector(("Z;" + PGMIO_BITFIELD::format_clamp_tag_string("a", "b", '1', false) + ";")
                         .c_str());
  EXPECT_EQ(b.get_clamp_vector(), (std::vector<std::string>{"Z", "a,b,1,0"}));
  // Setting again replaces the earlier entries instead of adding to them.
  b.set_clamp_vector("x;y");
  EXPECT_EQ(b.get_clamp_vector(), (std::vector<std::string>{"x", "y"}));
  const uint8_t sld[4] = {'a', 'b', 'c', 'd'};
  b.set_sld_tag_data(4, sld);
  uint8_t out[5] = {0};
  EXPECT_TRUE(b.get_sld_tag_data(4, out));
  // Asking for more bytes than are stored fails, here 5 of 4, without an internal error being
  // expected; a null target below also fails but reports its condition.
  EXPECT_FALSE(b.get_sld_tag_data(5, out));
  MSG_CAPTURE capture;
  EXPECT_FALSE(b.get_sld_tag_data(1, nullptr));
  EXPECT_EQ(capture.internal_errors, std::vector<std::string>{"ptr != NULL"});

  PGMIO_SEC_BITFIELD one(8, false);
  one.set_jic_scheme_tag_data(0x0201);
  EXPECT_EQ(one.get_jic_scheme_tag_data(), 0x0201u);
  EXPECT_TRUE(one.is_pfl());
  PGMIO_SEC_BITFIELD two(8, false);
  two.set_jic_scheme_tag_data(0x0300);
  EXPECT_EQ(two.get_jic_scheme_tag_data(), 0x0300u);
  EXPECT_TRUE(two.is_sfl());
  PGMIO_SEC_BITFIELD neither(8, false);
  // This value selects neither loader kind, so reading the tag back reports an error. The stored
  // kind is needed to rebuild the tag.
  neither.set_jic_scheme_tag_data(0x0105);
  // Drops the earlier null-pointer report and anything the setter may have reported, so the
  // comparison sees the getter's message alone.
  capture.clear();
  neither.get_jic_scheme_tag_data();
  EXPECT_EQ(capture.internal_errors, std::vector<std::string>{"flash loader type is not set"});
}

TEST(BitfieldTest, UnvmSectionCreatesSecondaryBitfieldOnce) {
  PGMIO_BITFIELD b("Test", 8, false);
  // Handing over UNVM data creates both the secondary bitfield and the flash mapping, though the
  // secondary size stays 0 because no secondary data was given.
  b.set_unvm_base_address(std::make_unique<std::vector<uint8_t>>(4, 0xAA));
  ASSERT_NE(b.get_sec_bitfield(), nullptr);
  ASSERT_NE(b.get_flash_mapping(), nullptr);
  EXPECT_EQ(b.get_sec_bit_size(), 0u);
  MSG_CAPTURE capture;
  // A second call is reported as an error but still takes effect: the new bytes replace the old
  // ones.
  b.set_unvm_base_address(std::make_unique<std::vector<uint8_t>>(4, 0xBB));
  EXPECT_EQ(capture.internal_errors, std::vector<std::string>{"ufm data is copied twice"});
  EXPECT_EQ(b.get_unvm_base_address()[0], 0xBB);
}

TEST(BitfieldTest, DumpLayout) {
  PGMIO_BITFIELD b("Test", 12, false);
  b.get_base_address()[0] = 0xAB;
  b.set_read_file_creator("maker");
  b.set_option_reg(0x1F);
  b.set_jtag_user_code(0);
  // Each entry is dumped followed by a semicolon, a line break and two tabs, so two more tabs
  // precede the byte table even after the last entry.
  b.set_clamp_vector("Z;p,u,1,0;");
  std::ostringstream out;
  // The last argument asks for the byte table. 12 bits make two rows, with the values in hex.
  b.dump(out, nullptr, true);
  EXPECT_EQ(out.str(),
            "Creator: maker\nComment: Untitled\nOption Register: 0x1f\nJTAG User Code: 0x0\n"
            "Security: 0\nPOF ID: 1\nBits: 12\nCFF Bits: 0\nUNVM Bits: 0\n"
            "Remote Update: OFF\nLocal Update: OFF\nISP Clamp: Z;\n\t\tp,u,1,0;\n\t\t"
            "\tbyte address\tb7 b6 b5 b4 b3 b2 b1 b0\n\t____________\t_______________________\n\n"
            "\t       0\tab\n\t       1\t00\n");
  ScratchDir dir;
  // The file form replaces the extension, turning x.sof into x.poftxt, and ends lines with
  // carriage return and line feed, where the stream form writes line feeds.
  b.dump(dir.file("x.sof"), nullptr, false);
  const std::string text = read_text(dir.file("x.poftxt"));
  // rfind with position 0 can match at the very start only, so this is a prefix test.
  EXPECT_EQ(text.rfind("Creator: maker\r\n", 0), 0u);
}

}  // namespace

// ---------------------------------------------------------------- with devices

#include <filesystem>

#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_data_server.h"
#include "confkit/platform/utilkit.h"

namespace {

// A device list and database of our own: devices whose family and user family
// select each checksum and user-code rule.
class BitfieldDeviceTest : public ::testing::Test {
 protected:
  // The order matters: the part list must be on disk before the index is reset to this directory,
  // and the records are stored between begin_write and begin_read.
  void SetUp() override {
    std::filesystem::create_directories(dir.path() + "/programmer");
    // The lower-case name in each row is the key under which that device's record is stored below.
    write_text(dir.file("pgm_parts.txt"),
               "TQ24 40 24 24 11 100 tq24 0 0 10 0 1 0x0AAA10FF 0x0FFFFFFF 0 1/3\n"
               "TQ25 40 25 25 11 100 tq25 0 0 10 0 1 0x0AAA20FF 0x0FFFFFFF 0 1/3\n"
               "TQ13 56 13 13 15 8 tq13 0 0 10 0 1 0x0AAA30FF 0x0FFFFFFF 0 1/3\n"
               "TQ33 160 33 33 11 100 tq33 0 0 10 0 1 0x0AAA40FF 0x0FFFFFFF 0 1/3\n"
               "TQ10 1 10 10 1 256 tq10 0 0 10 0 1 0x0AAA50FF 0x0FFFFFFF 0 1/3\n"
               "TQ34 169 34 34 11 100 tq34 0 0 10 0 1 0x0AAA60FF 0x0FFFFFFF 0 1/3\n"
               "TQ7 30 7 7 13 8 tq7 0 0 10 0 1 0x0AAA70FF 0x0FFFFFFF 0 1/3\n");
    gen_set_device_db_fullpath(dir.path());
    PGM_DEVICE_INDEX::reset(dir.path());
    PGMIO_PCF_DATA_SERVER::begin_write();
    store("tq24", record(64, {}));
    store("tq25", record(48, {}));
    // User code in option bits 8..15 (an 8-bit code at position 8).
    store("tq13", record(32, {PGMIO_PCF_OPTIONS(PGMIO_PCF_OPTIONS_ENUM(10), 0, 8, false, 0xFF, 8)}));
    // Builds the 32-bit user code from 32 one-bit options. Option i selects bit i % 8 of byte i /
    // 8, so option 10 has mask 0x04 in byte 1, and together they cover bytes 0 to 3.
    std::vector<PGMIO_PCF_OPTIONS> bits;
    for (uint16_t i = 0; i < 32; ++i) {
      bits.emplace_back(PGMIO_PCF_OPTIONS_ENUM(67), 0, 1, false, uint8_t(1u << (i % 8)),
                        uint16_t(i / 8));
    }
    store("tq33", record(64, bits));
    store("tq10", record(24, {}));
    // Option register at byte 2 (Linden option-bits address), user code at bit 4 of it.
    PGMIO_PCF_FILE_INFO linden =
        record(48, {PGMIO_PCF_OPTIONS(PGMIO_PCF_OPTIONS_ENUM(10), 0, 8, false, 0xFF, 4)});
    linden.m_linden_constants.resize(1);
    linden.m_linden_constants[0].m_option_bits_addr = 2;
    store("tq34", linden);
    store("tq7", record(24, {}));
    PGMIO_PCF_DATA_SERVER::begin_read();
  }
  // The index, data server and database path are reached through static or free functions and
  // outlive the fixture, so they are reset here, before the dir member is destroyed.
  void TearDown() override {
    PGMIO_PCF_DATA_SERVER::end_read();
    PGM_DEVICE_INDEX::reset();
    gen_set_device_db_fullpath("");
  }
  // Makes a record with a single data field of the given size. m_n_fields must agree with the
  // number of entries in m_data_fields.
  static PGMIO_PCF_FILE_INFO record(uint16_t bits, const std::vector<PGMIO_PCF_OPTIONS>& options) {
    PGMIO_PCF_FILE_INFO r;
    r.m_n_fields = 1;
    r.m_data_fields.push_back({{}, 0, 0, bits, 0, 0, 0, 0});
    r.set_options_list(options);
    return r;
  }
  // Needs begin_write to have been called. insert_pcf_file_info fills the entry and end_write
  // completes it. A failed ASSERT returns from this function but not from its caller.
  static void store(const std::string& name, const PGMIO_PCF_FILE_INFO& r) {
    std::unique_ptr<PGMIO_PCF_ENTRY> entry;
    ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::insert_pcf_file_info(name, {r}, entry));
    ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::end_write(*entry));
  }
  // Uses EXPECT because ASSERT cannot be used in a function returning a value; an unknown name
  // therefore gives a failure and a null pointer to the caller.
  static PGM_DEVICE* device(const char* name) {
    PGM_DEVICE* d = PGM_DEVICE_INDEX::lookup_device(name);
    EXPECT_NE(d, nullptr) << name;
    return d;
  }
  ScratchDir dir;
};

TEST_F(BitfieldDeviceTest, AutoUserCodeWritesTheSumIntoTheLastWord) {
  PGMIO_BITFIELD b("Test", 64, false);
  const uint8_t head[4] = {0x10, 0x20, 0x30, 0x40};
  std::copy(head, head + 4, b.get_base_address());
  b.get_base_address()[5] = 0x77;  // overwritten by the code
  PGM_DEVICE* d = device("TQ24");
  // The code is the byte sum without the last 32 bits: 0x10 + 0x20 + 0x30 + 0x40 = 0xA0. The 0x77
  // in byte 5 lies in that word, so it is not counted and is then overwritten. The result is
  // stored low byte first.
  b.set_auto_usercode(d);
  EXPECT_EQ(b.get_jtag_user_code(), 0xA0u);
  EXPECT_EQ(std::vector<uint8_t>(b.data().begin() + 4, b.data().end()),
            (std::vector<uint8_t>{0xA0, 0x00, 0x00, 0x00}));
  // Clears the stored member so that the next call has to read the code from the data; that call
  // also stores what it found.
  b.set_jtag_user_code(0);
  EXPECT_EQ(b.get_jtag_user_code(d), 0xA0u);
  EXPECT_EQ(b.get_jtag_user_code(), 0xA0u);
  EXPECT_EQ(b.get_checksum(d, false, false), 0xA0u);  // the last 32 bits left out

  PGMIO_BITFIELD c("Test", 48, false);
  c.get_base_address()[0] = 0xFF;
  c.get_base_address()[1] = 0xFF;
  c.get_base_address()[2] = 0x02;
  // Here the code fills the last two bytes. 0xFF + 0xFF + 0x02 = 0x200 puts 0x00 in byte 4 and
  // 0x02 in byte 5, and byte 2 still counts.
  c.set_auto_usercode(device("TQ25"));
  EXPECT_EQ(c.get_jtag_user_code(), 0x200u);
  EXPECT_EQ(c.data()[4], 0x00);
  EXPECT_EQ(c.data()[5], 0x02);
  EXPECT_EQ(c.get_jtag_user_code(device("TQ25")), 0x200u);
}

TEST_F(BitfieldDeviceTest, UserCodeFromOptionBits) {
  PGMIO_BITFIELD b("Test", 32, false);
  // The option's position 8 with mask 0xFF selects byte 1, so this byte is the whole code.
  b.get_base_address()[1] = 0x5A;
  EXPECT_EQ(b.get_jtag_user_code(device("TQ13")), 0x5Au);
  // Checksum of user family 13: over the option's bits only.
  EXPECT_EQ(b.get_checksum(device("TQ13"), true, false), 0x5Au);
}

TEST_F(BitfieldDeviceTest, FlashCplcUserCodeIsComplementOfMaskedBits) {
  // The code bits read from the data are 0x80000001, and the result is their complement,
  // 0x7FFFFFFE. Byte 6 lies beyond the 32 code bits and must not affect it.
  PGMIO_BITFIELD b("Test", 64, false);
  b.get_base_address()[0] = 0x01;  // bit 0 of the code
  b.get_base_address()[3] = 0x80;  // bit 31
  b.get_base_address()[6] = 0x33;  // not a code byte
  EXPECT_EQ(b.get_jtag_user_code(device("TQ33")), ~0x80000001u);
  // The Boreas checksum leaves the code bits out unless everything is included.
  EXPECT_EQ(b.compute_boreas_checksum(device("TQ33"), false, false), 0x33u);
  EXPECT_EQ(b.compute_boreas_checksum(device("TQ33"), true, false), 0x01u + 0x80u + 0x33u);
  // With everything included, get_checksum matches the direct call above: 0x01 + 0x80 + 0x33 =
  // 0xB4.
  EXPECT_EQ(b.get_checksum(device("TQ33"), true, false), 0xB4u);
}

TEST_F(BitfieldDeviceTest, OtherFamiliesKeepTheStoredCode) {
  PGMIO_BITFIELD b("Test", 24, false);
  b.get_base_address()[0] = 9;
  b.get_base_address()[2] = 1;
  b.set_jtag_user_code(0x1234);
  // For this device the code is not looked up in the data: the value set by hand comes back.
  EXPECT_EQ(b.get_jtag_user_code(device("TQ10")), 0x1234u);
  EXPECT_EQ(b.get_checksum(device("TQ10"), true, false), 10u);
  // Replaces the stored 0x1234 with the sum 0 + 1 of bytes 1 and 2.
  b.set_auto_usercode(device("TQ10"));
  EXPECT_EQ(b.get_jtag_user_code(), 1u);  // byte 0 is not counted
}

TEST_F(BitfieldDeviceTest, LindenOptionRegisterOffsetPlacesTheUserCode) {
  PGMIO_BITFIELD b("Test", 48, false);
  // Bits 16 + 4 .. 16 + 11 hold the code 0xC3.
  b.get_base_address()[2] = 0x30;
  // Bits 2 and 3 of byte 3 are bits 26 and 27 of the data, or bits 6 and 7 of a code that begins
  // at bit 20. Bits 20 and 21, set in byte 2, supply its bits 0 and 1, which makes 0xC3.
  b.get_base_address()[3] = 0x0C;
  EXPECT_EQ(b.get_jtag_user_code(device("TQ34")), 0xC3u);
  // Its checksum covers the code's bits (bytes 2 and 3, whole, with include all).
  EXPECT_EQ(b.get_checksum(device("TQ34"), true, false), 0x3Cu);
}

TEST_F(BitfieldDeviceTest, SerialDeviceChecksumIgnoresIncludeAllAndAddsTheCffSection) {
  // The main section is 24 zero bits and the CFF section 12 ones, stored as 0xFF 0x0F.
  PGMIO_BITFIELD b("Test", 24, false, 12, true);
  b.get_base_address()[0] = 5;
  // Byte 0 counts even when not everything is included; the CFF section adds
  // 0xFF + its 4 valid bits.
  EXPECT_EQ(b.get_checksum(device("TQ7"), false, false), 5u + 0xFFu + 0x0Fu);
  // The plain call drops byte 0 of the main section, so the 5 is gone, but the left-out range does
  // not touch the CFF bytes.
  EXPECT_EQ(b.compute_checksum(false, 0, 0), 0xFFu + 0x0Fu);
}

TEST_F(BitfieldDeviceTest, FlashCpldUserCodeNeedsThirtyTwoBits) {
  // A record of the flash-based line with one user-code option only.
  PGMIO_PCF_DATA_SERVER::begin_write();
  // Replaces the fixture's 32-option record under the same name, so a single code bit remains.
  store("tq33", record(64, {PGMIO_PCF_OPTIONS(PGMIO_PCF_OPTIONS_ENUM(67), 0, 1, false, 1, 0)}));
  PGMIO_PCF_DATA_SERVER::begin_read();
  // Resets the index after the record has changed, so the lookup below starts from a fresh index.
  PGM_DEVICE_INDEX::reset(dir.path());
  PGMIO_BITFIELD b("Test", 64, false);
  b.set_jtag_user_code(0x77);
  MSG_CAPTURE capture;
  // On this error the code set by hand is returned, not a partly assembled one.
  EXPECT_EQ(b.get_jtag_user_code(device("TQ33")), 0x77u);  // unchanged
  EXPECT_FALSE(capture.internal_errors.empty());
}

TEST_F(BitfieldDeviceTest, InternalErrorsOfNullArguments) {
  MSG_CAPTURE capture;
  PGMIO_BITFIELD b("Test", 8, false);
  b.set_clamp_vector(nullptr);
  PGMIO_SEC_BITFIELD sec(8, false);
  sec.set_flash_mapping(nullptr);
  const uint8_t data[1] = {1};
  // An unknown device name is reported, yet the call returns true. Callers cannot detect a missing
  // device from the result.
  EXPECT_TRUE(b.init_sec_bitfield(8, "NO_SUCH_DEVICE", data));
  EXPECT_EQ(capture.internal_errors,
            (std::vector<std::string>{"clamp_string != NULL", "option != NULL", "dev != NULL"}));
}

TEST_F(BitfieldDeviceTest, SecondaryBitfieldForADevice) {
  PGMIO_BITFIELD b("Test", 8, false);
  const uint8_t data[3] = {1, 2, 3};
  // A size of 0 or null data is refused before anything is created, so the secondary bitfield is
  // still null afterwards.
  EXPECT_FALSE(b.init_sec_bitfield(0, "TQ10", data));
  EXPECT_FALSE(b.init_sec_bitfield(24, "TQ10", nullptr));
  EXPECT_EQ(b.get_sec_bitfield(), nullptr);
  // Success also creates the flash mapping, with one page named after the device.
  ASSERT_TRUE(b.init_sec_bitfield(24, "TQ10", data));
  EXPECT_EQ(b.get_sec_device_name(), "TQ10");
  EXPECT_EQ(b.get_sec_bit_size(), 24u);
  ASSERT_NE(b.get_flash_mapping(), nullptr);
  EXPECT_EQ(b.get_flash_mapping()->get_n_pages(2), 1u);
  EXPECT_EQ(b.get_flash_mapping()->get_page_name(2, 0), "TQ10");
  // Copies are deep.
  const PGMIO_BITFIELD copy(b);
  ASSERT_NE(copy.get_flash_mapping(), nullptr);
  EXPECT_NE(copy.get_flash_mapping(), b.get_flash_mapping());
  // The secondary data is carried along with the mapping: byte 2 of the copy still holds 3.
  EXPECT_EQ(copy.get_sec_base_address()[2], 3);
}

}  // namespace
