// The steps shared by every configuration device's mapping: creation by
// user family, page placement from a conversion, option bits, the automatic
// user code, Intel HEX user data and the memory map report.
#include <gtest/gtest.h>

#include "confkit/conversion/pgmio_asc_mapping.h"
#include "confkit/conversion/pgmio_cfi_mapping.h"
#include "confkit/conversion/pgmio_flash_mapping.h"
#include "confkit/conversion/pgmio_linden_mapping.h"
#include "confkit/conversion/pgmio_old_cfg_mapping.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/tunables.h"
#include "mapping_test_support.h"

using namespace mapping_test;
using MAP = PGMIO_FLASH_MAPPING;

namespace {

// Control data with a hand-made option register of 64 bits.
PGMIO_PCF_FILE_INFO synthetic_pcf(std::vector<PGMIO_PCF_OPTIONS> options) {
  // Wraps the given options as control data, so a case can choose fields and widths freely instead
  // of depending on a catalogue device.
  PGMIO_PCF_FILE_INFO pcf;
  pcf.set_options_list(options);
  return pcf;
}

// The identifier is cast unchecked, which lets a case pass one that the mapping must refuse. The
// default's bit count is set by hand because it selects the rule: 1 means a flag repeated over the
// field, a count equal to the width means a stored value.
PGMIO_PCF_OPTIONS def(uint32_t id, uint16_t pos, uint16_t size, std::vector<uint8_t> data,
                      int32_t bits) {
  PGMIO_PCF_OPTIONS o(static_cast<PGMIO_PCF_OPTIONS_ENUM>(id), pos, size, false, data, 0xFF, pos);
  o.m_n_default_data_bits = bits;
  return o;
}

// Copies the option block, or gives an empty vector if there is none, so a missing block shows as
// a failed comparison and not as a null access.
std::vector<uint8_t> option_bytes(const MAP& m) {
  const PGMIO_FLASH_BLOCK* o = m.get_option_block();
  return o ? std::vector<uint8_t>(o->get_data(), o->get_data() + o->get_data_bytes())
           : std::vector<uint8_t>{};
}

}  // namespace

TEST(FlashMappingCreate, ClassFollowsTheUserFamilyOfTheConfigurationDevice) {
  struct CASE {
    const char* eprom;
    // The lambdas capture nothing and so convert to plain function pointers. The dynamic_cast asks
    // for the actual class behind the base pointer.
    bool (*is)(const MAP*);
  };
  const CASE cases[] = {
      {"CDS16", [](const MAP* m) { return dynamic_cast<const PGMIO_ASC_MAPPING*>(m) != nullptr; }},
      {"CD1", [](const MAP* m) { return dynamic_cast<const PGMIO_OLD_CFG_DEV_MAPPING*>(m) != nullptr; }},
      {"CDB", [](const MAP* m) { return dynamic_cast<const PGMIO_OLD_CFG_DEV_MAPPING*>(m) != nullptr; }},
      {"CFI512", [](const MAP* m) { return dynamic_cast<const PGMIO_CFI_MAPPING*>(m) != nullptr; }},
      {"CDC", [](const MAP* m) { return dynamic_cast<const PGMIO_LINDEN_MAPPING*>(m) != nullptr; }},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.eprom);
    Conversion conv(c.eprom);
    PGM_CHAIN_ELEMENT element(device(c.eprom));
    // The control data must exist before create(), since the mapping takes the front entry of this
    // tree.
    ASSERT_TRUE(element.create_pcf_tree(true));
    MSG_CAPTURE capture;
    auto m = MAP::create(conv.request, &element);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(c.is(m.get()));
    // The addresses are compared, not the contents: the mapping points into the element's tree, so
    // the element must outlive it.
    EXPECT_EQ(m->get_pcf(), &element.get_pcf_info()->get_tree()->front());
    EXPECT_EQ(m->get_device(), device(c.eprom));
    const auto copy = m->clone();  // a copy of the same class for the same device
    EXPECT_TRUE(c.is(copy.get()));
    EXPECT_EQ(copy->get_device(), device(c.eprom));
    // Exactly one trace is expected although a clone was made in between, so cloning must not
    // announce the device again.
    EXPECT_EQ(capture.traces, std::vector<std::string>{std::string("Configuration EPROM is ") + c.eprom});
    EXPECT_TRUE(capture.internal_errors.empty());
  }
}

TEST(FlashMappingCreate, WhatCannotBeMappedIsAnInternalErrorAndGivesNothing) {
  struct CASE {
    const char* eprom;
    bool element;
    const char* error;
  };
  // In the first row the name is mappable and the missing element is the sole cause.
  // NO_SUCH_DEVICE fails the lookup, while HY215F484 gets past it and is turned down for what it
  // is.
  const CASE cases[] = {
      {"CDC", false, "device != NULL"},
      {"NO_SUCH_DEVICE", true, "eprom_device != NULL"},
      {"HY215F484", true, "unknown configuration device"},
  };
  for (const CASE& c : cases) {
    Conversion conv(c.eprom);
    PGM_CHAIN_ELEMENT element(device("CDC"));
    MSG_CAPTURE capture;
    EXPECT_EQ(MAP::create(conv.request, c.element ? &element : nullptr), nullptr) << c.eprom;
    // One error for each row shows that creation stops at the first thing wrong.
    EXPECT_EQ(capture.internal_errors, std::vector<std::string>{c.error}) << c.eprom;
  }
}

// The base class is used directly here, so none of the sector rules of a flash memory apply.
// Result 0 means placed and 1 means that a page does not fit its range.
TEST(FlashMappingPlacePages, BaseRuleReadsEachPageOfTheConversion) {
  struct CASE {
    const char* what;
    std::vector<uint32_t> bits;
    std::vector<PGMIO_MAPPING_REQUEST::PAGE> pages;
    int result;
    std::vector<uint32_t> addresses;
  };
  // 100 bits round up to 13 bytes, 0 to 12, and the next page goes to the even address 14. 800
  // bits are 100 bytes: they fill 0 to 99 and the next page starts at 100, already even. The range
  // 0 to 98 holds 99 bytes, so placement stops and both addresses stay 0.
  const CASE cases[] = {
      {"sequential 100 and 24 bits", {100, 24}, {{}, {}}, 0, {0, 14}},
      {"mode 1 that fits", {800, 8}, {{PGMIO_PAGE_START_AND_END, 0, 99, 1, ""}, {}}, 0, {0, 100}},
      {"mode 1 a byte short", {800, 8}, {{PGMIO_PAGE_START_AND_END, 0, 98, 1, ""}, {}}, 1, {0, 0}},
  };
  for (const CASE& c : cases) {
    Conversion conv("CDS16", static_cast<uint32_t>(c.pages.size()));
    conv.request.pages = c.pages;
    MAP m;
    for (uint32_t bits : c.bits) m.add_page(MAP::PGMIO_MAIN_BLOCK, page(bits));
    EXPECT_EQ(m.place_pages(conv.request), c.result) << c.what;
    std::vector<uint32_t> addresses;
    for (size_t i = 0; i < c.bits.size(); ++i)
      addresses.push_back(m.get_page_address(MAP::PGMIO_MAIN_BLOCK, i));
    EXPECT_EQ(addresses, c.addresses) << c.what;
  }
}

TEST(FlashMappingOptionBits, EveryIdentifierRuleAndTheCascadeFill) {
  // A 96-bit register: a 32-bit mode field whose first byte takes the mode
  // code (so the fill shows in the others), then the other rules.
  const PGMIO_PCF_FILE_INFO pcf = synthetic_pcf({
      def(1, 0, 32, {0}, 1),        // mode code
      def(3, 32, 1, {0}, 1),        // forced to ones by "force_cd_no_error"
      def(22, 33, 3, {0}, 1),       // a single 0 flag repeated
      def(2, 36, 4, {0x5}, 4),      // a stored default as wide as the field
      def(5, 40, 4, {1}, 1),        // a single 1 flag repeated over the width
      def(29, 44, 4, {0}, 4),       // the option set's value
      def(27, 48, 16, {0}, 1),
      def(10, 64, 32, {0xFF}, 1),   // the user code
  });
  struct CASE {
    const char* what;
    bool first;
    uint32_t mode;
    bool force;
    std::vector<uint8_t> expected;
  };
  // Appends what does not depend on the mode. The 0x3F is the repeated 1 flag in the low half and
  // the option value 3 in the high half, then two zero bytes of the 16-bit field, then the user
  // code 0x12345678 low byte first.
  auto bytes = [](std::vector<uint8_t> head, uint8_t b4) {
    head.insert(head.end(), {b4, 0x3F, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12});
    return head;
  };
  // Byte 4 holds 5 in its upper half from the stored default, giving 0x50; the forced bit is its
  // lowest and makes it 0x51. The cascade row asks for mode 2, yet its first byte is 0xFF: a
  // further device takes the erased fill instead of a mode code.
  const CASE cases[] = {
      {"first device, mode 0", true, 0, false, bytes({0x00, 0x00, 0x00, 0x00}, 0x50)},
      {"mode 1 adds 4", true, 1, false, bytes({0x04, 0x00, 0x00, 0x00}, 0x50)},
      {"mode 2 adds 2", true, 2, false, bytes({0x02, 0x00, 0x00, 0x00}, 0x50)},
      {"mode 3 adds 6", true, 3, false, bytes({0x06, 0x00, 0x00, 0x00}, 0x50)},
      {"mode 6 adds 6", true, 6, false, bytes({0x06, 0x00, 0x00, 0x00}, 0x50)},
      {"forced no error", true, 0, true, bytes({0x00, 0x00, 0x00, 0x00}, 0x51)},
      // A further device of a cascade: erased bytes with byte 3 set to 1.
      {"cascade device", false, 2, false, bytes({0xFF, 0xFF, 0xFF, 0x01}, 0x50)},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    Conversion conv("CDB");
    conv.options.set_mode(static_cast<PGMIO_PASSIVE_PROGRAMMING_MODE>(c.mode));
    // This value is read by identifier 29 and ends up in bits 44 to 47.
    conv.options.set_option_value(PCF_OPT_CLOCK_FREQUENCY, uint32_t{3});
    // Set in both directions, so that the rows do not depend on what the setting was before.
    CFG_SCOPED_VALUE force("force_cd_no_error", c.force ? "on" : "off");
    MAP m(&pcf);
    MSG_CAPTURE capture;
    m.build_option_bits(conv.request, c.first, 0x12345678, 0x40);
    EXPECT_EQ(option_bytes(m), c.expected);
    EXPECT_EQ(m.get_option_block()->get_name(), "OPTION BITS");
    EXPECT_EQ(m.get_option_block_address(), 0x40u);
    // The block is as long as the register reaches: the last field starts at bit 64 and is 32
    // wide.
    EXPECT_EQ(m.get_option_block()->get_size(), 96u);
    EXPECT_TRUE(capture.internal_errors.empty());
  }
}

// A wrong field does not stop the others: both errors appear, in the order of the definitions. The
// refused fields stay zero, even though identifier 37 has a default of 0xAA.
TEST(FlashMappingOptionBits, IllegalIdentifiersAndModesAreInternalErrors) {
  const PGMIO_PCF_FILE_INFO pcf = synthetic_pcf({def(1, 0, 8, {0}, 8), def(37, 8, 8, {0xAA}, 8)});
  // (identifier 37 belongs to a device's own option register, not here)
  Conversion conv("CDB");
  conv.options.set_mode(PGMIO_ACTIVE_SERIAL);
  MAP m(&pcf);
  MSG_CAPTURE capture;
  m.build_option_bits(conv.request, true, 0, 0);
  EXPECT_EQ(capture.internal_errors, (std::vector<std::string>{"illegal mode", "Illegal option bit"}));
  EXPECT_EQ(option_bytes(m), (std::vector<uint8_t>{0x00, 0x00}));
}

TEST(FlashMappingOptionBits, CatalogueCascadeDeviceReadsItsDefaults) {
  // CDB: data length (9) and user code (10) then clock and pull-up options.
  Conversion conv("CDB");
  // The catalogue's own control data are used here, so this case changes if the catalogue entry
  // does.
  auto m = mapping_for<PGMIO_OLD_CFG_DEV_MAPPING>("CDB");
  m->build_option_bits(conv.request, true, 0xCAFEF00D, 0);
  const std::vector<uint8_t> bytes = option_bytes(*m);
  // Ten bytes are the same 80 bits that a cascaded device loses to option data. The length field
  // keeps its default at this step; the real length is seen after a full map.
  ASSERT_EQ(bytes.size(), 10u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4),
            (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));  // a one-bit default of 1, repeated
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 4, bytes.begin() + 8),
            (std::vector<uint8_t>{0x0D, 0xF0, 0xFE, 0xCA}));
  // Bit 65 is bit 1 of byte 8, since 65 = 8 * 8 + 1, hence 0x02.
  EXPECT_EQ(bytes[8], 0x02);  // option 5 (internal clock) defaults to 1 at bit 65
}

TEST(FlashMappingAutoUserCode, ChecksumOfEverythingButTheFieldGoesIntoIt) {
  const PGMIO_PCF_FILE_INFO pcf = synthetic_pcf({def(10, 32, 32, {0xFF}, 1)});
  MAP m(&pcf);
  // No data are passed, because only the place of the block matters: the user code is found from
  // its address and the field's position.
  m.set_option_block(4, nullptr, 64, "OPTION BITS");
  PGMIO_BITFIELD image("Programmer", 16 * 8, true);
  uint8_t* bytes = image.get_base_address();
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
  // The field: bytes 8 to 11 (option block at byte 4, field at its bit 32).
  uint32_t expected = 0;
  // The bytes 1 to 16 add up to 136. The field's own 9 + 10 + 11 + 12 = 42 are left out, which
  // gives 94. If the field counted, the result would depend on its earlier content.
  for (int i = 0; i < 16; ++i)
    if (i < 8 || i > 11) expected += static_cast<uint32_t>(i + 1);
  m.apply_auto_usercode(image);
  EXPECT_EQ(bytes[8] | bytes[9] << 8 | bytes[10] << 16 | static_cast<uint32_t>(bytes[11]) << 24,
            expected);
  // The neighbours on both sides keep their values, so exactly four bytes were written.
  EXPECT_EQ(bytes[7], 8);
  EXPECT_EQ(bytes[12], 13);

  // Bit 36 is not on a byte boundary, 36 % 8 being 4, and the user code is stored by whole bytes.
  // The block of 72 bits is long enough for the field, which ends at bit 68, so the position alone
  // is at fault.
  const PGMIO_PCF_FILE_INFO odd = synthetic_pcf({def(10, 36, 32, {0xFF}, 1)});
  MAP n(&odd);
  n.set_option_block(0, nullptr, 72, "OPTION BITS");
  MSG_CAPTURE capture;
  n.apply_auto_usercode(image);
  EXPECT_EQ(capture.internal_errors, std::vector<std::string>{"(addr % 8) == 0"});
}

namespace {

// One HEX placement. The kind is 0 for the bottom boot, 1 for the top boot and 2 for the main
// block files; first and last are inclusive byte addresses of the area.
struct HexCase {
  const char* what;
  int kind;
  uint32_t first, last;
  bool absolute;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> runs;
  int result;
  uint32_t address;                 // of the placed block
  std::vector<uint8_t> placed;      // its bytes (empty: no block)
  std::vector<std::string> messages;
};

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

// The results are 0 for placed, 1 for data that do not fit and 4 for an address that is not
// allowed. The last also raises a notice, while a plain misfit leaves the message to the caller.
TEST(FlashMappingHexData, PlacementRelativeAndAbsolute) {
  const std::vector<uint8_t> a = counting(16, 0x10), b = counting(16, 0x40);
  // The gap between two runs is filled with the erased value, since both runs end up in one block.
  const std::vector<uint8_t> gap16(16, 0xFF);
  // Relative data move as a whole: 0x100 bytes ending at 0x1FFF start at 0x1F00, and 0x101 bytes
  // start at the odd 0x1EFF, which warns but is placed. For the bottom boot, the run at 0x500
  // moves to 0. Absolute data stay put: 16 bytes from 0x1FF8 end at 0x2007, past 0x1FFF, and runs
  // at 0x2000 and 0x2008 share eight bytes.
  const HexCase cases[] = {
      {"relative data end at the top of the main area", 2, 0x1000, 0x1FFF, false,
       {{0, counting(0x100)}}, 0, 0x1F00, counting(0x100), {}},
      {"relative odd start warns", 1, 0x1000, 0x1FFF, false, {{0, counting(0x101)}}, 0, 0x1EFF,
       counting(0x101), {"WPGMIO_HEX_FILE_NOT_WORD_ALIGN"}},
      {"relative bottom boot starts the area", 0, 0x0, 0xFFFF, false, {{0x500, counting(0x11)}}, 0,
       0, counting(0x11), {}},
      {"relative runs keep their gap", 0, 0x100, 0x1FF, false, {{0x10, a}, {0x30, b}}, 0, 0x100,
       cat({a, gap16, b}), {}},
      {"relative data larger than the area", 2, 0x1000, 0x1FFF, false, {{0, counting(0x1001)}}, 1,
       0, {}, {}},
      {"absolute runs with a gap", 2, 0x1000, 0xFFFF, true, {{0x2000, a}, {0x2020, b}}, 0, 0x2000,
       cat({a, gap16, b}), {}},
      {"absolute run below the area", 2, 0x1000, 0xFFFF, true, {{0x0FFF, a}}, 4, 0, {},
       {"OPGMIO_INVALID_ABS_ADDR"}},
      {"absolute run past the area", 2, 0x1000, 0x1FFF, true, {{0x1FF8, a}}, 1, 0, {}, {}},
      {"absolute runs far apart are refused before filling the gap", 2, 0x1000, 0x1FFF, true,
       {{0x1000, a}, {0xF0000000, b}}, 1, 0, {}, {}},
      {"runs that overlap each other", 2, 0x1000, 0xFFFF, true, {{0x2000, a}, {0x2008, b}}, 4, 0,
       {}, {"OPGMIO_INVALID_ABS_ADDR"}},
  };
  for (const HexCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string path = dir.file("user.hex");
    write_text(path, hex_text(c.runs));
    Conversion conv("CDC");
    const HEX_FILE file(FIO_PATH(path), c.absolute);
    if (c.kind == 0)
      conv.request.bottom_boot_files.push_back(file);
    else if (c.kind == 1)
      conv.request.top_boot_files.push_back(file);
    else
      conv.request.main_block_files.push_back(file);
    auto m = mapping_for<PGMIO_LINDEN_MAPPING>("CDC");
    MSG_CAPTURE capture;
    EXPECT_EQ(m->place_hex_files(c.kind, c.first, c.last, conv.request), c.result);
    EXPECT_EQ(capture.identifiers(), c.messages);
    // Main block files land in the top boot list as well, so kinds 1 and 2 are looked up in the
    // same place.
    const int list = c.kind == 0 ? MAP::PGMIO_BOTTOM_BOOT : MAP::PGMIO_TOP_BOOT;
    // A refused file must leave no block behind, not even an empty one.
    if (c.placed.empty()) {
      EXPECT_EQ(m->get_n_pages(list), 0u);
      continue;
    }
    ASSERT_EQ(m->get_n_pages(list), 1u);
    const PGMIO_FLASH_BLOCK* block = m->get_page(list, 0);
    EXPECT_EQ(block->get_address(), c.address);
    // The block is named after the file without its directory, which is what the layout and the
    // report show.
    EXPECT_EQ(block->get_name(), "user.hex");
    EXPECT_EQ(block->get_size(), c.placed.size() * 8);
    EXPECT_EQ(std::vector<uint8_t>(block->get_data(), block->get_data() + block->get_data_bytes()),
              c.placed);
    // The name is checked for the two kinds that share the top boot list; for a bottom boot file
    // nothing is expected of it here.
    if (c.kind != 0) {
      EXPECT_EQ(m->get_main_hex_file_name(), "user.hex");
    }
  }
}

TEST(FlashMappingHexData, FileCountsUnreadableFilesAndUnknownKinds) {
  ScratchDir dir;
  const std::string path = dir.file("a.hex");
  write_text(path, hex_text({{0, counting(4)}}));
  // One mapping serves the blocks below, so the last check proves that none of these calls left a
  // page behind.
  auto m = mapping_for<PGMIO_LINDEN_MAPPING>("CDC");
  {
    Conversion conv("CDC");
    conv.request.main_block_files.push_back(HEX_FILE(FIO_PATH(path), false));
    conv.request.top_boot_files.push_back(HEX_FILE(FIO_PATH(path), false));
    MSG_CAPTURE capture;
    // Top boot and main block files count together: one of each is already too many, although kind
    // 1 was asked for.
    EXPECT_EQ(m->place_hex_files(1, 0x1000, 0x1FFF, conv.request), 4);
    EXPECT_EQ(capture.identifiers(), std::vector<std::string>{"OPGMIO_MULTIPLE_HEX_FILES"});
  }
  {
    Conversion conv("CDC");
    conv.request.top_boot_files.push_back(HEX_FILE(FIO_PATH(dir.file("missing.hex")), false));
    MSG_CAPTURE capture;
    // An unreadable file has its own result, 3, distinct from a misfit or a bad address.
    EXPECT_EQ(m->place_hex_files(1, 0x1000, 0x1FFF, conv.request), 3);
  }
  {
    Conversion conv("CDC");
    EXPECT_EQ(m->place_hex_files(0, 0, 0xFF, conv.request), 0);  // no file: nothing to place
    MSG_CAPTURE capture;
    // There is no file in the request, so the error comes from the kind itself and not from any
    // data.
    EXPECT_EQ(m->place_hex_files(5, 0, 0xFF, conv.request), 4);
    EXPECT_EQ(capture.internal_errors, std::vector<std::string>{"unknown flash sector type"});
  }
  EXPECT_EQ(m->get_n_pages(MAP::PGMIO_TOP_BOOT), 0u);
}

TEST(FlashMappingReport, HeaderUpdateNoteAndClosingNoteWrittenWhole) {
  ScratchDir dir;
  for (uint8_t flags : {uint8_t{0}, PGMIO_MAPPING_SOURCE::FLAG_B_APND_LOCAL}) {
    Conversion conv("CDS16");
    conv.request.output_file = FIO_PATH(dir.file("design.pof"));
    conv.request.flag_byte_a = PGMIO_MAPPING_SOURCE::FLAG_A_MEM_MAP_FILE;
    conv.request.flag_byte_b = flags;
    MSG_CAPTURE capture;
    {
      MAP m;
      ASSERT_TRUE(m.open_map_report(conv.request));
      EXPECT_TRUE(capture.identifiers().empty()) << "announced only once written";
      m.write_map_text("Page_0\t\t0x00000000\t\t0x0000000F\n");
      ASSERT_TRUE(m.finish_map_report());
    }
    const std::string note = flags ? "Please note that this file only contains the\r\n"
                                     "address information for the update data\r\n\r\n"
                                   : "";
    EXPECT_EQ(read_text(dir.file("design.map")),
              note + "BLOCK\t\tSTART ADDRESS\t\tEND ADDRESS\r\n\r\n"
                     "Page_0\t\t0x00000000\t\t0x0000000F\r\n\r\n\r\n\r\n"
                     "NOTE:All the addresses in this file are Byte addresses");
    EXPECT_EQ(capture.identifiers(), std::vector<std::string>{"IPGMIO_MAP_FILE_INFO"});
  }
}

TEST(FlashMappingReport, NoRequestNoReportAndAnUnwritableDirectoryFails) {
  ScratchDir dir;
  Conversion conv("CDS16");
  conv.request.output_file = FIO_PATH(dir.file("design.pof"));
  {
    MAP m;
    // True means that nothing failed, not that a report is open. Code that needs to know has to
    // ask is_map_stream_open().
    EXPECT_TRUE(m.open_map_report(conv.request));
    EXPECT_FALSE(m.is_map_stream_open());
  }
  // Opening without the flag must not create a file, nor leave a temporary one.
  EXPECT_TRUE(directory_names(dir.path()).empty());
  conv.request.flag_byte_a = PGMIO_MAPPING_SOURCE::FLAG_A_MEM_MAP_FILE;
  conv.request.output_file = FIO_PATH(dir.file("no/such/dir/design.pof"));
  MAP m;
  MSG_CAPTURE capture;
  EXPECT_FALSE(m.open_map_report(conv.request));
  EXPECT_EQ(capture.identifiers(), std::vector<std::string>{"EPGMIO_FILE_IO_ERROR"});
}

TEST(FlashMappingReport, DiscardedReportLeavesTheEarlierFile) {
  ScratchDir dir;
  write_text(dir.file("design.map"), "earlier report");
  Conversion conv("CDS16");
  conv.request.output_file = FIO_PATH(dir.file("design.pof"));
  conv.request.flag_byte_a = PGMIO_MAPPING_SOURCE::FLAG_A_MEM_MAP_FILE;
  {
    MAP m;
    MSG_CAPTURE capture;
    ASSERT_TRUE(m.open_map_report(conv.request));
    m.write_map_text("half a report");
    m.discard_map_report();
    EXPECT_TRUE(capture.identifiers().empty()) << "a report that is not written is not announced";
  }
  EXPECT_EQ(read_text(dir.file("design.map")), "earlier report");
}
