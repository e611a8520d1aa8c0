// Whole conversions of synthetic designs into configuration-device
// programming files, each file read back with the container reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "convert_fixture.h"
#include "conversion/mapping_test_support.h"
#include "confkit/devices/pgmio_jtag_info.h"
#include "confkit/devices/pgmio_pcf_records.h"
#include "confkit/objfiles/pgmio_raw_writers.h"
#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/conversion/pgmio_ccf.h"
#include "confkit/conversion/pgmio_flash_mapping.h"
#include "confkit/core/pgmio_options.h"
#include "confkit/platform/notices.h"

using namespace convert_test;

namespace {

using MAP = PGMIO_FLASH_MAPPING;

// Keeps the options and the conversion file together for one output. `options` is declared before
// `ccf` because members are built in that order and destroyed in reverse, and `ccf` receives the
// address of `options`. Swapping them would hand over an object that is not yet constructed.
struct Conversion {
  Conversion(const std::string& output, const std::string& eprom, uint32_t width = 1, uint32_t pages = 1)
      : ccf(FIO_PATH(output), eprom, &options, width, pages) {
    // The configuration device's name goes into the options as well as into `ccf`; a test that
    // sets up only one of them would not match what the others convert.
    options.set_configuration_eprom(eprom);
  }
  PGMIO_FILE_OPTIONS options;
  PGMIO_CCF ccf;
};

// Runs the checks and the conversion; the messages go to the capture.
bool convert(Conversion& c, std::vector<std::string>& report, MSG_CAPTURE& capture) {
  // The checks run first because they also set up output choices in the options. Tests that skip
  // them have to set the matching option by hand. ADD_FAILURE is used since this function returns
  // a value.
  if (c.ccf.precheck_list() != PGMIO_SRAM_SUCCESS) {
    ADD_FAILURE() << "precheck: " << testing::PrintToString(capture.identifiers());
    return false;
  }
  const bool ok = PGMIO_F2P::convert_sram_files(c.ccf, &report);
  // Checked whatever the result, so a conversion that returns true with an internal error still
  // fails the test. The capture has to be created by the caller before this call.
  EXPECT_TRUE(capture.internal_errors.empty()) << testing::PrintToString(capture.internal_errors);
  return ok;
}

// The device image holds the page's bitstream bits from its address, the
// bits up to the next 16-bit word set, then erased flash.
void expect_page_at(const PGMIO_BITFIELD& image, uint32_t address, const std::vector<uint8_t>& bits,
                    uint64_t n_bits) {
  // The bound counts a partly filled last byte, so the reads below stay inside the image.
  ASSERT_LE(address + (n_bits + 7) / 8, image.get_byte_size());
  const uint8_t* at = image.get_base_address() + address;
  ASSERT_EQ(std::memcmp(at, bits.data(), n_bits / 8), 0);
  // For 3 leftover bits `keep` is 0x07: the low three bits must equal the bitstream's, and OR-ing
  // 0x07 into the image byte must give 0xFF, which means the upper five bits are ones.
  if (n_bits % 8) {
    const uint8_t keep = static_cast<uint8_t>((1u << (n_bits % 8)) - 1);
    EXPECT_EQ(at[n_bits / 8] & keep, bits[n_bits / 8] & keep);
    EXPECT_EQ(at[n_bits / 8] | keep, 0xFF);
  }
}

TEST(ConvertSramFiles, SerialConfigurationDevicePof) {
  ScratchDir dir;
  const std::string sof = write_design(dir, "HY215F484", 7, "design.sof");
  ASSERT_FALSE(sof.empty());
  Conversion c(dir.file("out.pof"), "CDS16");
  // The serial devices here are converted in active serial mode; it is set before the file is
  // added.
  c.ccf.set_passive_prog_mode(PGMIO_ACTIVE_SERIAL);
  ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(sof), 0, 0));
  MSG_CAPTURE capture;
  std::vector<std::string> report;
  ASSERT_TRUE(convert(c, report, capture)) << testing::PrintToString(capture.identifiers());
  ASSERT_EQ(report.size(), 1u);
  EXPECT_NE(report[0].find(dir.file("out.pof")), std::string::npos) << report[0];
  EXPECT_EQ(c.options.get_n_pof_files(), 1u);

  const auto back = read_pof(dir.file("out.pof"));
  ASSERT_NE(back, nullptr);
  PGM_DEVICE* cds_device = PGM_DEVICE_INDEX::lookup_device("CDS16");
  const PGMIO_PCF_FILE_INFO* cds = cds_device->get_pcf_info()->get_first(cds_device->get_pcf());
  ASSERT_NE(cds, nullptr);
  // The image covers the whole device, not just the part the design fills.
  EXPECT_EQ(back->get_bit_size(), cds->get_device_bit_count());
  uint64_t n_bits = 0;
  // The expected bits are built from the same `ccf` that was converted, so they follow the
  // settings in force after the conversion.
  const std::vector<uint8_t> bits = sent_bits(line_bitstream(c.ccf, 0, 0), n_bits);
  // Guards against an empty or tiny expected bitstream, with which the comparison below would pass
  // without proving much.
  ASSERT_GT(n_bits, 100000u);
  expect_page_at(*back, 0, bits, n_bits);
  // The first byte after the 16-bit word that holds the last bit is erased flash. With 100001 bits
  // the last bit is in byte 12500, the word ends at byte 12501, and (100001 + 15) / 16 * 2 gives
  // 12502.
  EXPECT_EQ(back->get_base_address()[(n_bits + 15) / 16 * 2], 0xFF);
  ASSERT_NE(back->get_flash_mapping(), nullptr);
  // The address is in bytes, the size in bits.
  EXPECT_EQ(blocks_of(*back->get_flash_mapping()),
            (std::vector<BLOCK>{{'m', "Page_0", 0, static_cast<uint32_t>(n_bits)}}));
}


// The image size of a device in bytes, from its first PCF record. The device and the record must
// exist.
uint32_t device_bytes(const std::string& name) {
  PGM_DEVICE* d = PGM_DEVICE_INDEX::lookup_device(name);
  return d->get_pcf_info()->get_first(d->get_pcf())->get_device_bit_count() / 8;
}

// The device image as Intel HEX, written by the raw writers, is accepted by
// srec_info, and srec_cat gives the image bytes back.
void expect_hex_clients_read(const ScratchDir& dir, const PGMIO_BITFIELD& image) {
  PGMIO_FILE_OPTIONS options;
  // Set before writing, as the options are passed to the writer.
  options.set_hex_address_count_up(true);
  const std::string hex = dir.file("image.hex");
  // The writer takes the length in bits, hence the factor 8.
  ASSERT_TRUE(write_hexout_file(FIO_PATH(hex), image.get_base_address(), image.get_byte_size() * 8, options,
                                false, true, true));
  std::string out, err;
  // Needs the srec tools on the machine; a missing program fails here with the command's error
  // text.
  ASSERT_EQ(run_command("srec_info '" + hex + "' -intel", out, err), 0) << err;
  ASSERT_EQ(run_command("srec_cat '" + hex + "' -intel -o '" + dir.file("image.bin") + "' -binary", out, err), 0)
      << err;
  const std::vector<uint8_t> bytes = read_bytes(dir.file("image.bin"));
  // The sizes are compared first so that the memcmp below cannot read past the shorter buffer.
  ASSERT_EQ(bytes.size(), image.get_byte_size());
  EXPECT_EQ(std::memcmp(bytes.data(), image.get_base_address(), bytes.size()), 0);
}

TEST(ConvertSramFiles, SerialConfigurationDeviceImageAsIntelHex) {
  ScratchDir dir;
  const std::string sof = write_design(dir, "HY215F484", 3, "design.sof");
  Conversion c(dir.file("out.pof"), "CDS16");
  c.ccf.set_passive_prog_mode(PGMIO_ACTIVE_SERIAL);
  ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(sof), 0, 0));
  MSG_CAPTURE capture;
  std::vector<std::string> report;
  ASSERT_TRUE(convert(c, report, capture));
  // The image comes from the written file, so both the Programmer Object File and the HEX writer
  // are exercised.
  const auto back = read_pof(dir.file("out.pof"));
  ASSERT_NE(back, nullptr);
  expect_hex_clients_read(dir, *back);
}

// Two pages of a CFI flash, the second at the next flash sector, and a HEX
// file of user data that ends at the device's last byte.
TEST(ConvertSramFiles, CfiFlashWithTwoPagesAndUserData) {
  ScratchDir dir;
  const std::string sof0 = write_design(dir, "HY215F484", 11, "page0.sof");
  const std::string sof1 = write_design(dir, "HY230F672", 12, "page1.sof");
  // 0x1000 bytes of counting data. The HEX file places them at address 0, but the conversion is
  // expected to put them at the top of the flash.
  const std::vector<uint8_t> user = mapping_test::counting(0x1000, 0x40);
  write_text(dir.file("user.hex"), mapping_test::hex_text({{0, user}}));
  Conversion c(dir.file("flash.pof"), "CFI32", 1, 2);
  // The last argument is the page, so the two designs share a data line and differ in page.
  ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(sof0), 0, 0, 0));
  ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(sof1), 0, 0, 1));
  c.ccf.set_page_number(0, 0);
  c.ccf.set_page_number(1, 1);
  c.ccf.set_option_start_address(0x100000);
  ASSERT_TRUE(c.ccf.add_main_block_file(HEX_FILE(FIO_PATH(dir.file("user.hex")), false)));
  // Asks for the memory map report that is read back as flash.map below.
  c.ccf.set_mem_map_file(true);
  MSG_CAPTURE capture;
  std::vector<std::string> report;
  ASSERT_TRUE(convert(c, report, capture)) << testing::PrintToString(capture.identifiers());
  ASSERT_EQ(report.size(), 1u);

  const auto back = read_pof(dir.file("flash.pof"));
  ASSERT_NE(back, nullptr);
  const uint32_t size = device_bytes("CFI32");
  ASSERT_EQ(back->get_byte_size(), size);
  uint64_t bits0 = 0, bits1 = 0;
  const auto page0 = sent_bits(line_bitstream(c.ccf, 0, 0), bits0);
  const auto page1 = sent_bits(line_bitstream(c.ccf, 0, 1), bits1);
  // Page 0's length is rounded up to a 16-bit word and then to the next 0x20000-byte sector. For
  // 2,000,000 bits that is 250,000 bytes, and the second page starts at 0x40000. A page that ends
  // exactly on a sector boundary leaves no gap.
  const uint32_t at1 = static_cast<uint32_t>(((bits0 + 15) / 16 * 2 + 0x1FFFF) / 0x20000 * 0x20000);
  expect_page_at(*back, 0, page0, bits0);
  expect_page_at(*back, at1, page1, bits1);
  EXPECT_EQ(std::memcmp(back->get_base_address() + size - user.size(), user.data(), user.size()), 0);
  ASSERT_NE(back->get_flash_mapping(), nullptr);
  // The user data is a block of another kind, 't', which starts 0x1000 bytes below the end. Sizes
  // are in bits, so its 0x1000 bytes appear as 0x1000 * 8.
  EXPECT_EQ(blocks_of(*back->get_flash_mapping()),
            (std::vector<BLOCK>{{'m', "Page_0", 0, static_cast<uint32_t>(bits0)},
                                {'m', "Page_1", at1, static_cast<uint32_t>(bits1)},
                                {'t', "user.hex", size - 0x1000, 0x1000 * 8}}));
  // The memory map report beside it lists the same blocks.
  const std::string map = read_text(dir.file("flash.map"));
  char line[96];
  // The report gives the first and the last byte of a block, both inclusive, hence the - 1. Lines
  // use tabs and end in CR LF, which the search text must match exactly.
  std::snprintf(line, sizeof line, "Page_1\t\t0x%.8X\t\t0x%.8X\r\n", at1,
                at1 + static_cast<uint32_t>((bits1 + 7) / 8) - 1);
  EXPECT_NE(map.find(line), std::string::npos) << map;
  std::snprintf(line, sizeof line, "user.hex\t\t0x%.8X\t\t0x%.8X\r\n", size - 0x1000, size - 1);
  EXPECT_NE(map.find(line), std::string::npos) << map;
  expect_hex_clients_read(dir, *back);
}

// Two pages of an enhanced configuration device.
TEST(ConvertSramFiles, LindenDeviceWithTwoPages) {
  ScratchDir dir;
  const std::string sof0 = write_design(dir, "HY215F484", 21, "page0.sof");
  const std::string sof1 = write_design(dir, "HY215F484", 22, "page1.sof");
  Conversion c(dir.file("ecd.pof"), "CDE", 1, 2);
  ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(sof0), 0, 0, 0));
  ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(sof1), 0, 0, 1));
  c.ccf.set_page_number(0, 0);
  c.ccf.set_page_number(1, 1);
  MSG_CAPTURE capture;
  std::vector<std::string> report;
  ASSERT_TRUE(convert(c, report, capture)) << testing::PrintToString(capture.identifiers());
  ASSERT_EQ(report.size(), 1u);
  const auto back = read_pof(dir.file("ecd.pof"));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->get_byte_size(), device_bytes("CDE"));
  uint64_t bits0 = 0, bits1 = 0;
  const auto page0 = sent_bits(line_bitstream(c.ccf, 0, 0), bits0);
  const auto page1 = sent_bits(line_bitstream(c.ccf, 0, 1), bits1);
  // The device keeps its layout in the page table of its option bits: per
  // used slot a 23-bit word address and a 25-bit size in 4-bit units.
  PGM_DEVICE* cde = PGM_DEVICE_INDEX::lookup_device("CDE");
  const PGMIO_PCF_FILE_INFO* rec = cde->get_pcf_info()->get_first(cde->get_pcf());
  const PGMIO_LINDEN_CONSTANTS* linden = rec->get_linden_constants(0xFFFF);
  ASSERT_NE(linden, nullptr);
  // A mapping built on the device's record is needed only to look up where the page table lies
  // among the option bits.
  const PGMIO_FLASH_MAPPING with_pcf(rec);
  const PGMIO_PCF_OPTIONS* table = with_pcf.find_option_definition(PCF_OPT_PAGE_TABLE);
  ASSERT_NE(table, nullptr);
  // Reads an n-bit number from the option area of the image, lowest bit first. `at` is a bit
  // offset, while the area's address is in bytes, so the address is multiplied by 8 in 64 bits
  // before the two are added.
  const auto field = [&](uint64_t at, uint32_t n) {
    uint32_t v = 0;
    for (uint32_t k = 0; k < n; ++k) {
      const uint64_t b = uint64_t{linden->m_option_bits_addr} * 8 + at + k;
      v |= static_cast<uint32_t>((back->get_base_address()[b / 8] >> (b % 8)) & 1u) << k;
    }
    return v;
  };
  std::vector<BLOCK> pages;
  for (uint32_t slot = 0; slot < 2; ++slot) {
    // A slot takes 48 bits: 23 for the address followed by 25 for the size.
    const uint64_t at = table->m_position + slot * 48;
    // Word addresses are doubled to bytes and 4-bit units multiplied by 4 to bits, so the entries
    // can be compared in the same form as the other mapping tests.
    pages.push_back({'m', "Page_" + std::to_string(slot), field(at, 23) * 2, field(at + 23, 25) * 4});
  }
  // The first page starts right after the option bits, whose length is rounded up to whole bytes.
  const uint32_t at0 = linden->m_option_bits_addr + (rec->get_size_of_option_register() + 7) / 8;
  // The second page follows directly on the first; unlike the CFI flash there is no step to the
  // next sector.
  const uint32_t at1 = at0 + static_cast<uint32_t>((bits0 + 7) / 8);
  // Rounds a bit count up to 16-bit words, so 17 bits are recorded as 32. The table therefore
  // holds the padded size, not the exact one.
  const auto words = [](uint64_t bits) { return static_cast<uint32_t>((bits + 15) / 16 * 16); };
  EXPECT_EQ(pages, (std::vector<BLOCK>{{'m', "Page_0", at0, words(bits0)}, {'m', "Page_1", at1, words(bits1)}}));
  expect_page_at(*back, at0, page0, bits0);
  expect_page_at(*back, at1, page1, bits1);
}

// A design larger than the older configuration device goes into a cascade:
// one file per device, P, P_1, P_2, whose data parts put together give the
// design's bitstream (frames split at the device boundaries).
TEST(ConvertSramFiles, OlderDeviceCascadeWritesOneFilePerDevice) {
  ScratchDir dir;
  const std::string sof = write_design(dir, "HY290F1020", 31, "big.sof");
  Conversion c(dir.file("chain.pof"), "CDB");
  ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(sof), 0, 0));
  MSG_CAPTURE capture;
  std::vector<std::string> report;
  ASSERT_TRUE(convert(c, report, capture)) << testing::PrintToString(capture.identifiers());
  EXPECT_EQ(c.options.get_n_pof_files(), 3u);
  ASSERT_EQ(report.size(), 3u);
  uint64_t n_bits = 0;
  const auto bits = sent_bits(line_bitstream(c.ccf, 0, 0), n_bits);
  PGM_DEVICE* cdb = PGM_DEVICE_INDEX::lookup_device("CDB");
  const PGMIO_PCF_FILE_INFO* rec = cdb->get_pcf_info()->get_first(cdb->get_pcf());
  const uint32_t option_bytes = rec->get_size_of_option_register() / 8;
  // The bytes of one device left for the design after its option bits. Each file of the cascade
  // carries this much.
  const uint32_t share = device_bytes("CDB") - option_bytes;
  std::vector<uint8_t> joined;
  for (const char* name : {"chain.pof", "chain_1.pof", "chain_2.pof"}) {
    SCOPED_TRACE(name);
    // `joined` grows by one share per file, so its length divided by the share is 0, 1 and 2 in
    // turn and picks the report line of the current file.
    EXPECT_NE(report[joined.size() / share].find(dir.file(name)), std::string::npos);
    const auto back = read_pof(dir.file(name));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->get_byte_size(), device_bytes("CDB"));
    // The option bits at the start of each image are left out, so that the data parts join without
    // a gap.
    joined.insert(joined.end(), back->get_base_address() + option_bytes, back->get_base_address() + back->get_byte_size());
  }
  // More than two shares of data, so the third file is really needed and holds part of the design.
  ASSERT_GT(n_bits, 2ull * share * 8);
  EXPECT_EQ(std::memcmp(joined.data(), bits.data(), n_bits / 8), 0);
  // The cascade stops at the last device that receives data.
  EXPECT_FALSE(std::filesystem::exists(dir.file("chain_3.pof")));
}

// Through a serial flash loader the file is a JTAG Indirect Configuration
// file for the loader's device, holding the serial device's image.
TEST(ConvertSramFiles, JicForTheFlashLoaderDevice) {
  ScratchDir dir;
  const std::string sof = write_design(dir, "HY215F484", 41, "design.sof");
  Conversion c(dir.file("out.jic"), "CDS16");
  c.ccf.set_passive_prog_mode(PGMIO_ACTIVE_SERIAL);
  // Naming a helper device is what leads to the loader's file; the configuration device is still
  // the serial one.
  c.ccf.set_hlpr_device("HY230F672");
  ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(sof), 0, 0));
  MSG_CAPTURE capture;
  std::vector<std::string> report;
  ASSERT_TRUE(convert(c, report, capture)) << testing::PrintToString(capture.identifiers());
  ASSERT_EQ(report.size(), 1u);
  PGM_DEVICE* found = nullptr;
  std::string name;
  // Identifies the device from the file alone, without reading the image.
  ASSERT_TRUE(PGMIO_POFIO::precheck(dir.file("out.jic"), &found, name));
  // The file names the loader by its JTAG (die-level) name and reads back
  // as that device.
  std::string jtag_name;
  PGM_JTAG_INFO::pgm_get_jtag_device("HY230F672", jtag_name);
  EXPECT_EQ(name, jtag_name);
  EXPECT_NE(name, "HY230F672");
  EXPECT_EQ(found, PGM_DEVICE_INDEX::lookup_device("HY230F672"));
  EXPECT_NE(report[0].find("Device = " + name), std::string::npos) << report[0];
  const auto back = read_pof(dir.file("out.jic"), "jic");
  ASSERT_NE(back, nullptr);
  // The serial device's image sits in the secondary bitfield, and its size is that of CDS16, not
  // of the loader device.
  ASSERT_NE(back->get_sec_bitfield(), nullptr);
  EXPECT_EQ(back->get_sec_bitfield()->get_byte_size(), device_bytes("CDS16"));
  uint64_t n_bits = 0;
  const auto bits = sent_bits(line_bitstream(c.ccf, 0, 0), n_bits);
  EXPECT_EQ(std::memcmp(back->get_sec_bitfield()->get_base_address(), bits.data(), n_bits / 8), 0);
  // The indirect file takes the place of a Programmer Object File; none is written beside it.
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.pof")));
}

// A conversion that fails writes no file and says why.
TEST(ConvertSramFiles, FailingConversionsWriteNothing) {
  struct CASE {
    const char* name;
    const char* design;
    const char* eprom;
    const char* output;  // in the scratch directory
    bool run_checks;     // false: the conversion runs its checks itself
    const char* message;
    uint32_t n_pof_files;  // files attempted
  };
  const CASE cases[] = {
      {"a device the serial device cannot configure", "TL130F484", "CDS16", "out.pof", false,
       "OPGMIO_DEVICE_MISMATCH", 0},
      {"a design larger than the device", "HY2230F1508", "CDS4", "out.pof", true, "OPGMIO_CANT_FIT", 0},
      {"a cascade of a device that cannot cascade", "HY290F1020", "CD4", "out.pof", true, "OPGMIO_CANT_FIT", 0},
      {"an output directory that does not exist", "HY215F484", "CDS16", "missing/out.pof", true,
       "EPGMIO_FILE_WRITE_ERROR", 1},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.name);
    ScratchDir dir;
    const std::string sof = write_design(dir, k.design, 5, "design.sof");
    Conversion c(dir.file(k.output), k.eprom);
    if (std::string(k.eprom) == "CDS16" && std::string(k.design) != "TL130F484")
      c.ccf.set_passive_prog_mode(PGMIO_ACTIVE_SERIAL);
    ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(sof), 0, 0));
    MSG_CAPTURE capture;
    if (k.run_checks) {
      ASSERT_EQ(c.ccf.precheck_list(), PGMIO_SRAM_SUCCESS) << testing::PrintToString(capture.identifiers());
    } else {
      c.options.set_create_pof_file(true);
    }
    std::vector<std::string> report;
    EXPECT_FALSE(PGMIO_F2P::convert_sram_files(c.ccf, &report));
    EXPECT_TRUE(capture.has(k.message)) << testing::PrintToString(capture.identifiers());
    EXPECT_TRUE(report.empty());
    EXPECT_EQ(c.options.get_n_pof_files(), k.n_pof_files);
    EXPECT_FALSE(std::filesystem::exists(dir.file(k.output)));
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"design.sof"});
  }
}

// Option 3 of the option set tells the configuration device that a design
// of the conversion has option bit 0 clear.
TEST(ConvertSramFiles, DesignWithOptionBitZeroClearSetsOptionThree) {
  // The value 1 has bit 0 set and 2 has it clear, so only the second must turn the option on.
  for (const uint32_t option_reg : {1u, 2u}) {
    SCOPED_TRACE(option_reg);
    ScratchDir dir;
    const std::string sof = write_design(dir, "HY215F484", 5, "design.sof", option_reg);
    Conversion c(dir.file("out.pof"), "CDS16");
    c.ccf.set_passive_prog_mode(PGMIO_ACTIVE_SERIAL);
    ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(sof), 0, 0));
    MSG_CAPTURE capture;
    std::vector<std::string> report;
    ASSERT_TRUE(convert(c, report, capture));
    EXPECT_EQ(c.options.get_option_value(PCF_OPT_SOF_OPTION_FLAG).is_set(), option_reg == 2u);
  }
}

// Raw outputs of a design: a Raw Binary File of its bitstream; the HEX
// output and raw programming data of a configuration device's Programmer
// Object File are its image bytes. (The last two are converted without the
// checks, which refuse a configuration device's file as a page's design.)
TEST(ConvertSramFiles, RawOutputsOfADesignAndOfAConfigurationDeviceFile) {
  ScratchDir dir;
  const std::string sof = write_design(dir, "HY215F484", 9, "design.sof");
  std::vector<uint8_t> image;
  {
    Conversion c(dir.file("design.rbf"), "CDS16");
    ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(sof), 0, 0));
    MSG_CAPTURE capture;
    std::vector<std::string> report;
    ASSERT_TRUE(convert(c, report, capture));
    EXPECT_EQ(report, std::vector<std::string>{"Raw Binary File ; " + FIO_PATH(dir.file("design.rbf")).get_full_path()});
    // The raw binary file holds the vectors joined with reverse_byte_stitch, so the expected bytes
    // are built the same way and not with the plain byte_stitch.
    const auto joined = PGMIO_BIT_VECTOR::reverse_byte_stitch(line_bitstream(c.ccf, 0, 0), false);
    EXPECT_TRUE(read_bytes(dir.file("design.rbf")) ==
                std::vector<uint8_t>(joined->get_base_address(), joined->get_base_address() + joined->get_byte_size()));
  }
  {
    Conversion c(dir.file("ecd.pof"), "CDE");
    ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(sof), 0, 0));
    c.ccf.set_page_number(0, 0);
    MSG_CAPTURE capture;
    std::vector<std::string> report;
    ASSERT_TRUE(convert(c, report, capture)) << testing::PrintToString(capture.identifiers());
    const auto back = read_pof(dir.file("ecd.pof"));
    ASSERT_NE(back, nullptr);
    // Kept outside this block, because the HEX conversion below is compared with it.
    image.assign(back->get_base_address(), back->get_base_address() + back->get_byte_size());
  }
  {
    Conversion c(dir.file("ecd.hex"), "CDE");
    // The input is now the ecd.pof written by the block above, so these blocks depend on their
    // order.
    c.ccf.set_linden_hex(true);
    c.options.set_create_hexpof_file(true);  // as the checks set it for a .hex output
    ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(dir.file("ecd.pof")), 0, 0));
    MSG_CAPTURE capture;
    std::vector<std::string> report;
    ASSERT_TRUE(PGMIO_F2P::convert_sram_files(c.ccf, &report)) << testing::PrintToString(capture.identifiers());
    EXPECT_EQ(report, std::vector<std::string>{"Hexadecimal (Intel-format) File ; " +
                                               FIO_PATH(dir.file("ecd.hex")).get_full_path()});
    std::string out, err;
    ASSERT_EQ(run_command("srec_cat '" + dir.file("ecd.hex") + "' -intel -o '" + dir.file("ecd.bin") + "' -binary",
                          out, err), 0) << err;
    std::vector<uint8_t> expected = image;
    // Only the expected copy is changed: bit 5 of byte 65537 is cleared, so 0xFF there would
    // become 0xDF. The HEX output differs from the stored image in that bit.
    expected[65537] = static_cast<uint8_t>(expected[65537] & ~0x20);  // as the device reads it
    EXPECT_TRUE(read_bytes(dir.file("ecd.bin")) == expected);
  }
  {
    Conversion serial(dir.file("serial.pof"), "CDS16");
    serial.ccf.set_passive_prog_mode(PGMIO_ACTIVE_SERIAL);
    ASSERT_TRUE(serial.ccf.add_sof_file(FIO_PATH(sof), 0, 0));
    MSG_CAPTURE capture;
    std::vector<std::string> report;
    ASSERT_TRUE(convert(serial, report, capture));
    Conversion c(dir.file("serial.rpd"), "CDS16");
    c.ccf.set_cds_bin(true);
    ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(dir.file("serial.pof")), 0, 0));
    // The report still holds the line of the first conversion, and the check below expects only
    // the new one.
    report.clear();
    ASSERT_TRUE(PGMIO_F2P::convert_sram_files(c.ccf, &report)) << testing::PrintToString(capture.identifiers());
    EXPECT_EQ(report, std::vector<std::string>{"Raw Programming Data File ; " +
                                               FIO_PATH(dir.file("serial.rpd")).get_full_path()});
    const auto back = read_pof(dir.file("serial.pof"));
    ASSERT_NE(back, nullptr);
    // The raw programming data repeats the image byte for byte, in the same bit order and over the
    // full size of the device.
    EXPECT_TRUE(read_bytes(dir.file("serial.rpd")) ==
                std::vector<uint8_t>(back->get_base_address(), back->get_base_address() + back->get_byte_size()));
  }
}

// Compressed pages of an enhanced configuration device: a sparse design
// gains and the conversion writes the smaller page; a design of
// pseudo-random bits does not, and the conversion fails with the prompt,
// writes nothing and leaves compression off.
TEST(ConvertSramFiles, LindenPagesAreCompressedOnlyWhenThatGains) {
  for (const bool sparse : {true, false}) {
    SCOPED_TRACE(sparse);
    ScratchDir dir;
    const std::string sof = write_design(dir, "HY215F484", 51, "design.sof", 1, sparse);
    Conversion c(dir.file("ecd.pof"), "CDE");
    ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(sof), 0, 0));
    c.ccf.set_page_number(0, 0);
    c.ccf.set_use_compression(true);
    MSG_CAPTURE capture;
    ASSERT_EQ(c.ccf.precheck_list(), PGMIO_SRAM_SUCCESS) << testing::PrintToString(capture.identifiers());
    std::vector<std::string> report;
    // The result, the messages, the option and the file all have to agree with `sparse`, so a
    // failed compression cannot leave the option on or a file behind.
    EXPECT_EQ(PGMIO_F2P::convert_sram_files(c.ccf, &report), sparse);
    EXPECT_EQ(capture.has("OPGMIO_COMPRESSION_FAILED"), !sparse);
    EXPECT_EQ(c.options.get_option_value(PCF_OPT_COMPRESSION).is_set(), sparse);
    EXPECT_EQ(std::filesystem::exists(dir.file("ecd.pof")), sparse);
    if (!sparse) continue;
    uint64_t n_bits = 0;
    // Called only for the bit count; the returned bits are not needed.
    sent_bits(line_bitstream(c.ccf, 0, 0), n_bits);
    const auto back = read_pof(dir.file("ecd.pof"));
    ASSERT_NE(back, nullptr);
    // The page table's size field counts 4-bit units of the compressed page.
    PGM_DEVICE* cde = PGM_DEVICE_INDEX::lookup_device("CDE");
    const PGMIO_PCF_FILE_INFO* rec = cde->get_pcf_info()->get_first(cde->get_pcf());
    const PGMIO_FLASH_MAPPING with_pcf(rec);
    const PGMIO_PCF_OPTIONS* table = with_pcf.find_option_definition(PCF_OPT_PAGE_TABLE);
    ASSERT_NE(table, nullptr);
    uint32_t units = 0;
    for (uint32_t k = 0; k < 25; ++k) {
      // Slot 0's size field starts 23 bits into the page table, right after the address field.
      const uint64_t b = uint64_t{rec->get_linden_constants(0xFFFF)->m_option_bits_addr} * 8 + table->m_position + 23 + k;
      units |= static_cast<uint32_t>((back->get_base_address()[b / 8] >> (b % 8)) & 1u) << k;
    }
    // Without this check a size field of 0 would pass the upper limit below.
    EXPECT_GT(units, 0u);
    EXPECT_LT(uint64_t{units} * 4, n_bits / 2);
  }
}

// Two data lines of different lengths: the page interleaves them bit by bit,
// the shorter line behind leading ones so that both end together.
TEST(ConvertSramFiles, TwoDataLinesAreSlicedIntoOnePage) {
  ScratchDir dir;
  const std::string long_sof = write_design(dir, "HY215F484", 61, "long.sof");
  const std::string short_sof = write_design(dir, "FT2020CF484", 62, "short.sof");
  Conversion c(dir.file("ecd.pof"), "CDE");
  ASSERT_TRUE(c.ccf.set_width(2));
  ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(long_sof), 0, 0));
  // The third argument is the data line here. line_bitstream below takes the line as its first
  // number instead.
  ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(short_sof), 0, 1));
  c.ccf.set_page_number(0, 0);
  MSG_CAPTURE capture;
  std::vector<std::string> report;
  ASSERT_TRUE(convert(c, report, capture)) << testing::PrintToString(capture.identifiers());
  const auto back = read_pof(dir.file("ecd.pof"));
  ASSERT_NE(back, nullptr);
  uint64_t n0 = 0, n1 = 0;
  const auto line0 = sent_bits(line_bitstream(c.ccf, 0, 0), n0);
  const auto line1 = sent_bits(line_bitstream(c.ccf, 1, 0), n1);
  ASSERT_GT(n0, n1);
  PGM_DEVICE* cde = PGM_DEVICE_INDEX::lookup_device("CDE");
  const PGMIO_PCF_FILE_INFO* rec = cde->get_pcf_info()->get_first(cde->get_pcf());
  // Bit position of the page in the image: the start of the option area plus its length in whole
  // bytes, times 8.
  const uint64_t first = (uint64_t{rec->get_linden_constants(0xFFFF)->m_option_bits_addr} +
                          (rec->get_size_of_option_register() + 7) / 8) * 8;
  const auto image_bit = [&](uint64_t i) { return (back->get_base_address()[(first + i) / 8] >> ((first + i) % 8)) & 1; };
  const auto line_bit = [](const std::vector<uint8_t>& v, uint64_t i) { return (v[i / 8] >> (i % 8)) & 1; };
  const uint64_t lead = n0 - n1;
  // Mismatches are counted, not asserted bit by bit, so a wrong layout gives three numbers and not
  // a message for each bit.
  uint64_t wrong0 = 0, wrong1 = 0, lead_zeros = 0;
  for (uint64_t s = 0; s < n0; ++s) {
    wrong0 += image_bit(2 * s) != line_bit(line0, s);
    if (s < lead)
      lead_zeros += image_bit(2 * s + 1) == 0;
    else
      wrong1 += image_bit(2 * s + 1) != line_bit(line1, s - lead);
  }
  EXPECT_EQ(wrong0, 0u);
  EXPECT_EQ(wrong1, 0u);
  EXPECT_EQ(lead_zeros, 0u);
}

}  // namespace
