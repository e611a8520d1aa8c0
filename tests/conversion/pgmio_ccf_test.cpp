// The conversion set: page and list accessors with their limits, options
// passed to the option set, the key mode, and the checks run before a
// conversion (output name and type, modes, configuration devices and their
// pages, clock settings).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ccf_fixture.h"
#include "confkit/conversion/pgmio_ccf.h"
#include "confkit/core/pgmio_options.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/tunables.h"

namespace {

// Pairs an option set with the conversion that works on it, so a test can set a value through ccf
// and read it back through options. The defaults describe a Programmer Object File output for
// CDS16 with one data line and one page.
struct Conversion {
  explicit Conversion(const std::string& output = "out.pof", const std::string& device = "CDS16",
                      uint32_t width = 1, uint32_t pages = 1)
      : ccf(FIO_PATH(output), device, &options, width, pages) {}
  // Must stay declared before ccf. Members are constructed in declaration order and destroyed in
  // reverse, so the option set exists before ccf receives its address and is destroyed after it.
  PGMIO_FILE_OPTIONS options;
  PGMIO_CCF ccf;
};

TEST(Ccf, LimitsOfPagesAndWidthChangeNothing) {
  Conversion c;
  // Zero and nine are both refused, and a refused call has to leave the earlier value in place,
  // which is why each pair is followed by a read.
  EXPECT_FALSE(c.ccf.set_n_pages(9));
  EXPECT_FALSE(c.ccf.set_n_pages(0));
  EXPECT_EQ(c.ccf.get_n_pages(), 1u);
  EXPECT_FALSE(c.ccf.set_width(0));
  EXPECT_FALSE(c.ccf.set_width(9));
  EXPECT_EQ(c.ccf.get_width(), 1u);
  // An option that was not set comes back with an id other than the one asked for. This shows that
  // neither the refused widths nor the constructor's width of 1 was written to the option set.
  EXPECT_FALSE(c.options.get_option_value(PCF_OPT_DATA_WIDTH).get_option() == PCF_OPT_DATA_WIDTH);

  ASSERT_TRUE(c.ccf.set_width(4));
  EXPECT_EQ(c.options.get_option_value(PCF_OPT_DATA_WIDTH).get_number(), 4u);
  ASSERT_TRUE(c.ccf.set_n_pages(3));
  // The width was set while one page existed. Pages added afterwards have to take over the width
  // of 4, or the pages would disagree on the number of data lines.
  for (uint32_t p = 0; p < 3; ++p) EXPECT_EQ(c.ccf.page_at(p)->get_width(), 4u);
  // Pages count from 0, so with three pages index 3 is refused and 2 is the last. Stepping on from
  // 2 therefore fails without moving, and stepping back ends at 1.
  EXPECT_FALSE(c.ccf.set_page(3));
  EXPECT_TRUE(c.ccf.set_page(2));
  EXPECT_FALSE(c.ccf.set_next_page());
  EXPECT_TRUE(c.ccf.set_prev_page());
  EXPECT_EQ(c.ccf.get_page(), 1u);
}

TEST(Ccf, PageIndexMinusOneIsTheCurrentPageAndBeyondIsIgnored) {
  Conversion c("out.pof", "CFI32");
  ASSERT_TRUE(c.ccf.set_n_pages(2));
  ASSERT_TRUE(c.ccf.set_page(1));
  // The call without a page argument and the one with CURRENT_PAGE both act on page 1, which
  // set_page has just selected. Page 0 keeps its start address of 0.
  c.ccf.set_start_address(0x4000);
  c.ccf.set_end_address(0x7FFF, PGMIO_CCF::CURRENT_PAGE);
  EXPECT_EQ(c.ccf.get_start_address(1), 0x4000u);
  EXPECT_EQ(c.ccf.get_end_address(1), 0x7FFFu);
  EXPECT_EQ(c.ccf.get_start_address(0), 0u);
  c.ccf.set_start_address(0x1234, 2);  // beyond the page count
  // A getter past the last page answers with a neutral value, 0 here and an empty name below, so
  // callers get no failure signal from it. The setters return nothing either.
  EXPECT_EQ(c.ccf.get_start_address(2), 0u);
  c.ccf.set_page_user_name("boot", 5);
  EXPECT_EQ(c.ccf.get_page_user_name(5), "");

  // A page number is a bit index into the page's flag byte. Numbers 0 and 2 give 0x01 + 0x04 =
  // 0x05, clearing number 0 leaves 0x04, and 8 is refused because a byte has no such bit.
  EXPECT_TRUE(c.ccf.set_page_number(0));
  EXPECT_TRUE(c.ccf.set_page_number(2));
  EXPECT_FALSE(c.ccf.set_page_number(8));
  EXPECT_EQ(c.ccf.get_page_flags(1), 0x05);
  EXPECT_TRUE(c.ccf.clr_page_number(0));
  EXPECT_FALSE(c.ccf.clr_page_number(9));
  EXPECT_EQ(c.ccf.get_page_flags(), 0x04);
}

TEST(Ccf, PageZeroStaysSequentialUnlessTheDeviceIsACfiFlash) {
  // The field page0 is the scheme expected on page 0 after the test has asked for
  // PGMIO_PAGE_START_END there.
  struct CASE { const char* device; PGMIO_PAGE_ADDRESS_MODE page0; };
  for (const CASE k : {CASE{"CDE", PGMIO_PAGE_SEQUENTIAL}, CASE{"CDS16", PGMIO_PAGE_SEQUENTIAL},
                       CASE{"CFI32", PGMIO_PAGE_START_END}}) {
    Conversion c("out.pof", k.device, 1, 2);
    // The setter reports nothing when it drops a request, so the result has to be read back. The
    // second call shows that page 1 accepts another scheme on the same devices, which ties the
    // restriction to page 0.
    c.ccf.set_addr_scheme(PGMIO_PAGE_START_END, 0);
    c.ccf.set_addr_scheme(PGMIO_PAGE_START, 1);
    EXPECT_EQ(c.ccf.get_addr_scheme(0), k.page0) << k.device;
    EXPECT_EQ(c.ccf.get_addr_scheme(1), PGMIO_PAGE_START) << k.device;
  }
}

TEST(Ccf, HexListsInsertAppendAndMove) {
  Conversion c;
  // The last argument is the file's own number. Distinct numbers 7, 8 and 9 let the checks below
  // tell whether an entry kept its own number or took the one passed to the add call.
  const HEX_FILE a(FIO_PATH("a.hex"), true, 7), b(FIO_PATH("b.hex"), false, 8), x(FIO_PATH("x.hex"), false, 9);
  EXPECT_TRUE(c.ccf.add_main_block_file(a, PGMIO_CCF::APPEND, 1));  // appended as given
  EXPECT_TRUE(c.ccf.add_main_block_file(b, 1, 2));                  // the list's length appends too
  EXPECT_FALSE(c.ccf.add_main_block_file(x, 3, 3));                 // beyond the end
  EXPECT_TRUE(c.ccf.add_main_block_file(x, 0, 42));                 // an existing entry: number stored
  // The list is now x, a, b, since inserting at 0 pushed a to index 1. The number 42 replaced the
  // 9 that x came with, while a still has its 7 and not the 1 passed along with APPEND.
  ASSERT_EQ(c.ccf.get_n_main_block_files(), 3u);
  EXPECT_EQ(c.ccf.get_main_block_file(0)->get_path().str(), "x.hex");
  EXPECT_EQ(c.ccf.get_main_block_file(0)->get_number(), 42u);
  EXPECT_EQ(c.ccf.get_main_block_file(1)->get_number(), 7u);
  // Swaps x with its successor and gives a, x, b. The last entry has nothing below it and the
  // first nothing above it, so the two moves that follow are refused.
  EXPECT_TRUE(c.ccf.move_down_main_block_files(0));
  EXPECT_EQ(c.ccf.get_main_block_file(1)->get_path().str(), "x.hex");
  EXPECT_FALSE(c.ccf.move_down_main_block_files(2));
  EXPECT_FALSE(c.ccf.move_up_main_block_files(0));
  // Removes x and closes the gap: a and b are left at indexes 0 and 1, so deleting index 2 fails
  // and the count is 2.
  EXPECT_TRUE(c.ccf.del_main_block_file(1));
  EXPECT_FALSE(c.ccf.del_main_block_file(2));
  EXPECT_EQ(c.ccf.get_n_main_block_files(), 2u);
  EXPECT_EQ(c.ccf.get_main_block_file(5), nullptr);
  EXPECT_TRUE(c.ccf.add_bottom_boot_file(a));
  EXPECT_TRUE(c.ccf.add_top_boot_file(b));
  EXPECT_EQ(c.ccf.get_n_bottom_boot_files() + c.ccf.get_n_top_boot_files(), 2u);
}

TEST(Ccf, SofFilesByLineAndPage) {
  ScratchDir dir;
  const std::string hy = ccf_write_sof(dir, "HY215F484");
  const std::string ft = ccf_write_sof(dir, "FT2020CF484");
  // Stop here if a design could not be written, because the add calls below would otherwise fail
  // for a reason that has nothing to do with lines or pages.
  ASSERT_FALSE(hy.empty());
  ASSERT_FALSE(ft.empty());
  Conversion c;
  ASSERT_TRUE(c.ccf.set_width(2));
  ASSERT_TRUE(c.ccf.set_n_pages(2));
  // The arguments after the path are index, line and page. Width and page count were raised to 2
  // first, since a line or page outside them is refused.
  EXPECT_TRUE(c.ccf.add_sof_file(FIO_PATH(hy), 0, 0, 0));
  EXPECT_TRUE(c.ccf.add_sof_file(FIO_PATH(ft), 0, 0, 0));  // inserted in front
  EXPECT_TRUE(c.ccf.add_sof_file(FIO_PATH(hy), PGMIO_CCF::APPEND, 1, 1));
  EXPECT_FALSE(c.ccf.add_sof_file(FIO_PATH(hy), 0, 2, 0));  // line beyond the width
  EXPECT_FALSE(c.ccf.add_sof_file(FIO_PATH(hy), 0, 0, 2));  // page beyond the count
  EXPECT_FALSE(c.ccf.add_sof_file(FIO_PATH(dir.file("missing.sof")), 0, 0, 0));
  ASSERT_EQ(c.ccf.get_n_sof_files(0, 0), 2u);
  EXPECT_EQ(c.ccf.get_sof_file(0, 0, 0)->get_device()->get_name(), "FT2020CF484");
  EXPECT_TRUE(c.ccf.move_down_sof_files(0, 0, 0));
  EXPECT_EQ(c.ccf.get_sof_file(0, 0, 0)->get_device()->get_name(), "HY215F484");
  EXPECT_FALSE(c.ccf.move_up_sof_files(0, 0, 0));
  EXPECT_EQ(c.ccf.get_n_sof_files(1, 1), 1u);
  EXPECT_EQ(c.ccf.get_device_chain(1, 1)->size(), 1u);
  EXPECT_EQ(c.ccf.get_device_chain(2, 1), nullptr);
  // Deletes FT2020CF484, which the move left at index 1. Repeating the call fails because index 0
  // is the last one remaining.
  EXPECT_TRUE(c.ccf.del_sof_file(1, 0, 0));
  EXPECT_FALSE(c.ccf.del_sof_file(1, 0, 0));

  // Per-element settings follow the element; a copy refers to the same designs.
  c.ccf.set_compress_bitstream(true, 1, 1, 0);
  EXPECT_TRUE(c.ccf.is_bitstream_cmp_enabled(1, 1, 0));
  EXPECT_FALSE(c.ccf.is_bitstream_cmp_enabled(0, 0, 0));
  c.ccf.set_compress_bitstream(true, 0, 7, 0);  // a page beyond the last changes nothing
  // Copied after the setting was made, so the copy has to bring along the element's flag, the
  // width and the remaining file. It points at the same option set instead of owning one, so
  // c.options must outlive it too.
  PGMIO_CCF copy(c.ccf);
  EXPECT_EQ(copy.get_n_sof_files(0, 0), 1u);
  EXPECT_TRUE(copy.is_bitstream_cmp_enabled(1, 1, 0));
  EXPECT_EQ(copy.get_width(), 2u);
  EXPECT_EQ(copy.get_file_options(), &c.options);
}

TEST(Ccf, KeyModeFollowsTheCipherVariant) {
  ScratchDir dir;
  const std::string hy = ccf_write_sof(dir, "HY215F484");
  // The variant chooses the key mode: 1 gives the 128-bit mode, 0 the 256-bit mode and 5 none. The
  // field kpf tells whether key file settings are expected to stick in that mode.
  struct CASE { const char* variant; CFGCIPHER_TYPE_SUPPORTED mode; bool kpf; };
  for (const CASE k : {CASE{"1", CFGCIPHER_TYPE_AES128, true}, CASE{"0", CFGCIPHER_TYPE_AES256, true},
                       CASE{"5", CFGCIPHER_TYPE_NOT_SUPPORTED, false}}) {
    // Put in place before the conversion is built, so construction, adding the design and the mode
    // query all run under the same variant.
    CFG_SCOPED_VALUE variant("cfgcipher_key_variant", k.variant);
    Conversion c;
    ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(hy), 0, 0));
    MSG_CAPTURE capture;
    EXPECT_EQ(c.ccf.get_aes_support_level(), k.mode);
    EXPECT_NE(std::find(capture.traces.begin(), capture.traces.end(), "aes_check"), capture.traces.end());
    // Without a supported key mode both setters have to leave the element unchanged: the flag
    // reads false and the path stays empty. In the two supported modes the same calls are stored.
    c.ccf.set_gen_kpf(true, 0, 0, 0);
    c.ccf.set_kpf_path(FIO_PATH("k.jbc"), 0, 0, 0);
    EXPECT_EQ(c.ccf.is_gen_kpf(0, 0, 0), k.kpf) << k.variant;
    EXPECT_EQ(c.ccf.get_kpf_path(0, 0, 0).str(), k.kpf ? "k.jbc" : "") << k.variant;
  }
  Conversion c;
  EXPECT_EQ(c.ccf.get_kpf_output_flags(), 0x05);
  CFG_SCOPED_VALUE svf("kpf_write_svf", "off");
  CFG_SCOPED_VALUE raw("kpf_uncompressed_byte_code", "on");
  // The query runs once more with both tunables changed before the flags are read again. From 0x05
  // to 0x03 the bit 0x04 goes and 0x02 comes, matching one output switched off and one switched
  // on, while 0x01 stays.
  c.ccf.get_aes_support_level();
  EXPECT_EQ(c.ccf.get_kpf_output_flags(), 0x03);
}

TEST(Ccf, OptionsPassToTheOptionSet) {
  Conversion c;
  c.ccf.set_user_code(0xCAFE);
  // The clock source is a pair of options that must stay opposite. Choosing the external clock has
  // to clear the internal one, and the call with false near the end has to set the internal one
  // again.
  c.ccf.set_ext_clk(true);
  c.ccf.set_prog_res(true);
  c.ccf.set_use_compression(true);
  c.ccf.set_low_voltage_eprom(true);
  c.ccf.set_passive_prog_mode(PGMIO_FAST_PARALLEL);
  c.ccf.set_hex_address_count_down(true);
  EXPECT_EQ(c.options.get_option_value(PCF_OPT_JTAG_USER_CODE).get_number(), 0xCAFEu);
  EXPECT_TRUE(c.options.get_option_value(PCF_OPT_EXTERNAL_CLOCK).is_set());
  EXPECT_FALSE(c.options.get_option_value(PCF_OPT_INTERNAL_CLOCK).is_set());
  EXPECT_TRUE(c.options.get_option_value(PCF_OPT_DISABLE_PULLUPS).is_set());
  EXPECT_TRUE(c.options.get_option_value(PCF_OPT_COMPRESSION).is_set());
  EXPECT_TRUE(c.options.get_option_value(PCF_OPT_LOW_VOLTAGE).is_set());
  EXPECT_EQ(c.options.get_mode(), PGMIO_FAST_PARALLEL);
  EXPECT_EQ(c.ccf.get_passive_prog_mode(), PGMIO_FAST_PARALLEL);
  // The option set holds the direction in the opposite sense, so asking for counting down must
  // read as not counting up.
  EXPECT_FALSE(c.options.hex_address_count_up());
  c.ccf.set_ext_clk(false);
  EXPECT_TRUE(c.options.get_option_value(PCF_OPT_INTERNAL_CLOCK).is_set());
}

// ---- checks

TEST(CcfPrecheck, ShortOutputNameLeavesTheFileTypesAlone) {
  Conversion c("a.b");
  c.options.set_create_pof_file(true);
  c.options.set_create_rbf_file(true);
  MSG_CAPTURE capture;
  // The step that derives file types from the extension sets or clears the type flags. Both flags
  // are still true afterwards, so the name check has to return before that step is reached.
  EXPECT_EQ(c.ccf.precheck_list(), PGMIO_SRAM_FILE_NAME_ERROR);
  EXPECT_TRUE(capture.has("OPGMIO_NO_FILE_NAME"));
  EXPECT_TRUE(c.options.create_pof_file());
  EXPECT_TRUE(c.options.create_rbf_file());
}

TEST(CcfPrecheck, OutputTypeFollowsTheExtensionWithoutRegardToCase) {
  // The eight numbers stand in the order of the checks below, and each row has one of them set.
  // With linden_hex the extension hex moves from the plain HEX flag to the hexpof flag, hence two
  // rows with the same name.
  struct CASE { const char* name; bool pof, rbf, jic, flhex, hex, hexpof, rpd, ttf; bool linden_hex; };
  for (const CASE k : {CASE{"OUT.POF", 1, 0, 0, 0, 0, 0, 0, 0, false}, CASE{"o.rbf", 0, 1, 0, 0, 0, 0, 0, 0, false},
                       CASE{"o.Jic", 0, 0, 1, 0, 0, 0, 0, 0, false}, CASE{"o.hexout", 0, 0, 0, 1, 0, 0, 0, 0, false},
                       CASE{"o.hex", 0, 0, 0, 0, 1, 0, 0, 0, false}, CASE{"o.hex", 0, 0, 0, 0, 0, 1, 0, 0, true},
                       CASE{"o.rpd", 0, 0, 0, 0, 0, 0, 1, 0, false}, CASE{"o.ttf", 0, 0, 0, 0, 0, 0, 0, 1, false}}) {
    Conversion c(k.name);
    c.options.set_create_pof_file(!k.pof);  // every flag is set or cleared
    c.ccf.set_linden_hex(k.linden_hex);
    MSG_CAPTURE capture;
    // The result is not looked at, since these conversions have no input design. The type flags
    // depend on the output name and linden_hex alone.
    c.ccf.precheck_list();
    EXPECT_EQ(c.options.create_pof_file(), k.pof) << k.name;
    EXPECT_EQ(c.options.create_rbf_file(), k.rbf) << k.name;
    EXPECT_EQ(c.options.create_pfl_file(), k.jic) << k.name;
    EXPECT_EQ(c.options.create_flhex_file(), k.flhex) << k.name;
    EXPECT_EQ(c.options.create_hex_file(), k.hex) << k.name;
    EXPECT_EQ(c.options.create_hexpof_file(), k.hexpof) << k.name;
    EXPECT_EQ(c.options.create_cds_bin_file(), k.rpd) << k.name;
    EXPECT_EQ(c.options.create_ttf_file(), k.ttf) << k.name;
  }
}

TEST(CcfPrecheck, RawOutputsAllowOnePageAndSerialModes) {
  ScratchDir dir;
  const std::string hy = ccf_write_sof(dir, "HY215F484");
  {
    Conversion c("out.rbf");
    // There is no input design here either, yet the page count is what gets reported. The page
    // limit for raw outputs is therefore tested before the search for a design, and swapping the
    // two would change the error.
    ASSERT_TRUE(c.ccf.set_n_pages(2));
    MSG_CAPTURE capture;
    EXPECT_EQ(c.ccf.precheck_list(), PGMIO_SRAM_PAGE_COUNT_ERROR);
    EXPECT_TRUE(capture.has("OPGMIO_INVALID_PAGE_NUMBER_FOR_FILE"));
  }
  {
    // One page and a valid name pass the earlier steps, so the missing design is the first thing
    // to fail.
    Conversion c("out.ttf");
    MSG_CAPTURE capture;
    EXPECT_EQ(c.ccf.precheck_list(), PGMIO_SRAM_FILE_ERROR);
    EXPECT_TRUE(capture.has("OPGMIO_NO_SOF_FILE"));
  }
  {
    Conversion c("out.rbf");
    ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(hy), 0, 0));
    MSG_CAPTURE capture;
    EXPECT_EQ(c.ccf.precheck_list(), PGMIO_SRAM_SUCCESS) << capture.identifiers().size();
  }
}

TEST(CcfPrecheck, ParallelModesForceOneDataLine) {
  Conversion c("out.rbf");
  ASSERT_TRUE(c.ccf.set_width(4));
  c.ccf.set_passive_prog_mode(static_cast<PGMIO_PASSIVE_PROGRAMMING_MODE>(5));
  MSG_CAPTURE capture;
  c.ccf.precheck_list();
  // The width was 4 before the check. The conversion and the option set each hold the width, so
  // both have to drop to 1 together or later steps would see different line counts.
  EXPECT_EQ(c.ccf.get_width(), 1u);
  EXPECT_EQ(c.options.get_option_value(PCF_OPT_DATA_WIDTH).get_number(), 1u);
}

TEST(CcfPrecheck, ParseErrorIsReportedFirst) {
  Conversion c("x");  // a short name is not looked at
  c.ccf.set_parse_error(true);
  MSG_CAPTURE capture;
  EXPECT_EQ(c.ccf.precheck_list(), PGMIO_SRAM_PARSE_ERROR);
  // Comparing the whole list proves that the check stopped at the parse error. Had it gone on, the
  // one-letter name would have added OPGMIO_NO_FILE_NAME.
  EXPECT_EQ(capture.identifiers(), std::vector<std::string>{"OPGMIO_COF_PARSE_ERROR"});
}

TEST(CcfPrecheck, DevicesMustSupportTheMode) {
  ScratchDir dir;
  const std::string dn = ccf_write_sof(dir, "DN1020SF484");  // passive serial only
  Conversion c("out.pof", "CDS16");
  ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(dn), 0, 0));
  // The design supports passive serial alone, so asking for active serial sets up a conflict that
  // the check must find by looking at the device of the chain element.
  c.ccf.set_passive_prog_mode(PGMIO_ACTIVE_SERIAL);
  MSG_CAPTURE capture;
  EXPECT_EQ(c.ccf.precheck_list(), PGMIO_SRAM_MODE_ERROR);
  EXPECT_TRUE(capture.has("OPGMIO_DEVICE_DOES_NOT_SUPPORT_MODE"));
}

// Each kind of configuration device serves the modes it configures its
// targets in, and no other (a serial device's active serial scheme also
// serves mode 0).
TEST(CcfPrecheck, ConfigurationDevicesServeTheirModesOnly) {
  ScratchDir dir;
  const std::string hy = ccf_write_sof(dir, "HY215F484");  // modes 0 to 3, 6 and 7
  struct CASE {
    const char* device;
    std::vector<uint32_t> modes;
  };
  const CASE cases[] = {
      {"CDS16", {0, 7}}, {"CDS64", {0, 7}},         {"CD1", {0}},      {"CDB", {0}},
      {"CFI32", {0, 6}}, {"CDC", {0, 1, 2, 3, 6}}, {"CDE", {0, 1, 2, 3, 6}},
  };
  for (const CASE& k : cases) {
    for (const uint32_t mode : {0u, 1u, 2u, 3u, 6u, 7u}) {
      SCOPED_TRACE(std::string(k.device) + " mode " + std::to_string(mode));
      Conversion c("out.pof", k.device);
      ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(hy), 0, 0));
      c.ccf.set_passive_prog_mode(static_cast<PGMIO_PASSIVE_PROGRAMMING_MODE>(mode));
      MSG_CAPTURE capture;
      const PGMIO_SRAM_ERROR_CODE result = c.ccf.precheck_list();
      const bool served = std::find(k.modes.begin(), k.modes.end(), mode) != k.modes.end();
      EXPECT_EQ(capture.has("OPGMIO_INVALID_MODE_FOR_DEVICE"), !served)
          << testing::PrintToString(capture.identifiers());
      if (!served) {
        EXPECT_EQ(result, PGMIO_SRAM_MODE_ERROR);
        ASSERT_FALSE(capture.messages.empty());
        EXPECT_NE(capture.messages.back().text.find(std::string("Configuration device ") + k.device +
                                                    " cannot be used with selected programming mode"),
                  std::string::npos);
      }
    }
  }
}

TEST(CcfPrecheck, HexFromPofAndRawDataNeedOnlyObjectFiles) {
  PGM_DEVICE* hy = PGM_DEVICE_INDEX::lookup_device("HY215F484");
  ASSERT_NE(hy, nullptr);
  // Both passes use an identical element and change nothing but the extension of its path, so the
  // extension is what decides whether OPGMIO_ONLY_SOF_FILE is reported.
  for (const char* name : {"design.jic", "design.sof"}) {
    Conversion c("out.rpd");
    auto element = std::make_shared<PGM_CHAIN_ELEMENT>();
    PGMIO_BITFIELD bitfield("test", 64, false, 0, false);
    PGM_CHAIN_ELEMENT::create_chain_element(element.get(), hy, &bitfield, false);
    element->set_path(FIO_PATH(name));
    ASSERT_TRUE(c.ccf.add_chain_element(element, 0, 0));
    MSG_CAPTURE capture;
    c.ccf.precheck_list();
    EXPECT_EQ(capture.has("OPGMIO_ONLY_SOF_FILE"), std::string(name) == "design.jic") << name;
  }
}

TEST(CcfPrecheck, ConfigurationDeviceImagesPassTheModeCheck) {
  // The Programmer Object File of a HEX or raw programming data output is a
  // configuration device's own image: its device restricts no mode.
  struct CASE {
    const char* output;
    const char* device;
    bool linden_hex;
  };
  for (const CASE& k : {CASE{"out.rpd", "CDS16", false}, CASE{"out.hex", "CDC", true}}) {
    SCOPED_TRACE(k.output);
    PGM_DEVICE* d = PGM_DEVICE_INDEX::lookup_device(k.device);
    ASSERT_NE(d, nullptr);
    Conversion c(k.output, k.device);
    // For the hex row this turns the output into the hexpof kind, which takes a Programmer Object
    // File as input. Without it the name would select plain HEX output.
    c.ccf.set_linden_hex(k.linden_hex);
    auto element = std::make_shared<PGM_CHAIN_ELEMENT>();
    PGMIO_BITFIELD bitfield("Programmer", 64, true);
    PGM_CHAIN_ELEMENT::create_chain_element(element.get(), d, &bitfield, false);
    element->set_path(FIO_PATH("image.pof"));
    ASSERT_TRUE(c.ccf.add_chain_element(element, 0, 0));
    MSG_CAPTURE capture;
    EXPECT_EQ(c.ccf.precheck_list(), PGMIO_SRAM_SUCCESS) << testing::PrintToString(capture.identifiers());
  }
}

TEST(CcfPrecheck, EncryptedDesignsNeedTheirKeys) {
  ScratchDir dir;
  const std::string hy = ccf_write_sof(dir, "HY215F484");
  // With variant 1 key 0 is enough, and key 1 cannot stand in for it. With variant 0 both keys are
  // needed, so key 0 alone ends in the mode error.
  struct CASE { const char* variant; bool key0, key1; PGMIO_SRAM_ERROR_CODE result; };
  for (const CASE k : {CASE{"1", true, false, PGMIO_SRAM_SUCCESS}, CASE{"1", false, true, PGMIO_SRAM_MODE_ERROR},
                       CASE{"0", true, false, PGMIO_SRAM_MODE_ERROR}, CASE{"0", true, true, PGMIO_SRAM_SUCCESS}}) {
    CFG_SCOPED_VALUE variant("cfgcipher_key_variant", k.variant);
    Conversion c("out.rbf");
    ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(hy), 0, 0));
    PGM_CHAIN_ELEMENT* e = c.ccf.get_sof_file(0, 0);
    MSG_CAPTURE capture;
    for (uint32_t key = 0; key < 2; ++key) {
      if (!(key == 0 ? k.key0 : k.key1)) continue;
      ASSERT_TRUE(e->init_key(key)) << testing::PrintToString(capture.identifiers());
      // Key characters are numbered from 1. The 32 characters fill the 16 bytes of one key, and
      // the different characters for the two keys let the comparison below tell them apart.
      for (uint32_t pos = 1; pos <= 32; ++pos) ASSERT_TRUE(e->set_key_char(key, pos, key == 0 ? 'A' : '5'));
    }
    EXPECT_EQ(c.ccf.precheck_list(), k.result) << k.variant << k.key0 << k.key1;
    EXPECT_EQ(capture.has("EPGMIO_ENCRYPTION_KEY_MISSING"), k.result != PGMIO_SRAM_SUCCESS);
    // Key text must not appear in a message, even when a key is reported missing. A run of four A
    // characters would come from key 0.
    for (const MSG_DELIVERED& m : capture.messages) EXPECT_EQ(m.text.find("AAAA"), std::string::npos);
    if (k.key0 && k.key1 && k.result == PGMIO_SRAM_SUCCESS) {
      // For the 256-bit mode the second 16 bytes behind key 0 have to equal key 1, so that one
      // buffer holds the joined key. The next check makes sure that the first half was not
      // overwritten as well.
      EXPECT_EQ(std::memcmp(e->get_key(0) + 16, e->get_key(1), 16), 0);
      EXPECT_NE(std::memcmp(e->get_key(0), e->get_key(1), 16), 0);
    }
  }
}

TEST(CcfPrecheck, UnknownConfigurationDevice) {
  Conversion c("out.pof", "NOSUCHDEVICE");
  MSG_CAPTURE capture;
  EXPECT_EQ(c.ccf.precheck_list(), PGMIO_SRAM_CFG_DEVICE_ERROR);
  EXPECT_TRUE(capture.has("EPGMIO_UNSUPPORTED_DEVICE"));
}

TEST(CcfPrecheck, OlderDevicesTakeOnePage) {
  ScratchDir dir;
  const std::string hy = ccf_write_sof(dir, "HY215F484");
  // Two pages are requested but page 0 alone gets a design. The error follows from the page count,
  // not from how many pages are filled.
  Conversion c("out.pof", "CDB", 1, 2);
  ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(hy), 0, 0, 0));
  MSG_CAPTURE capture;
  EXPECT_EQ(c.ccf.precheck_list(), PGMIO_SRAM_PAGE_COUNT_ERROR);
  EXPECT_TRUE(capture.has("OPGMIO_INVALID_PAGE_NUMBER_FOR_DEVICE"));
}

TEST(CcfPrecheck, CfiPagesNeedDistinctFlagsAndBlockStarts) {
  ScratchDir dir;
  const std::string hy = ccf_write_sof(dir, "HY215F484");
  // Each failing row has its own message: equal flags 0x01 on both pages, start 0x10001 one byte
  // past a block start, and start 0xFFFFFFF0 beyond the flash. The last row keeps flag 0x02 and
  // start 0x10000 and passes.
  struct CASE { uint8_t flags1; uint32_t start1; PGMIO_SRAM_ERROR_CODE result; const char* message; };
  for (const CASE k : {CASE{0x01, 0x10000, PGMIO_SRAM_PAGE_ERROR, "OPGMIO_INVALID_PAGES"},
                       CASE{0x02, 0x10001, PGMIO_SRAM_PAGE_ERROR, "OPGMIO_INVALID_START_ADDR"},
                       CASE{0x02, 0xFFFFFFF0, PGMIO_SRAM_PAGE_ERROR, "OPGMIO_BAD_ADDR_SPECIFIED"},
                       CASE{0x02, 0x10000, PGMIO_SRAM_SUCCESS, nullptr}}) {
    Conversion c("out.pof", "CFI32", 1, 2);
    ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(hy), 0, 0, 0));
    ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(hy), 0, 0, 1));
    c.ccf.set_page_number(0, 0);
    // Flags are set through page numbers, so the wanted byte is taken apart bit by bit: 0x02
    // becomes page number 1.
    for (uint32_t b = 0; b < 8; ++b) {
      if (k.flags1 & (1u << b)) c.ccf.set_page_number(b, 1);
    }
    c.ccf.set_start_address(k.start1, 1);
    // Gives page 1 a scheme with a fixed start, so that the address set above takes part in the
    // check.
    c.ccf.set_addr_scheme(PGMIO_PAGE_START, 1);
    MSG_CAPTURE capture;
    EXPECT_EQ(c.ccf.precheck_list(), k.result) << k.start1;
    if (k.message) {
      EXPECT_TRUE(capture.has(k.message)) << k.message;
    }
  }
}

TEST(CcfPrecheck, SerialDevicesConfigureTheirFamiliesOnly) {
  ScratchDir dir;
  const std::string hy = ccf_write_sof(dir, "HY215F484");  // user family 6
  const std::string tl = ccf_write_sof(dir, "TL130F484");  // user family 2
  for (const auto& [path, result] :
       {std::pair{hy, PGMIO_SRAM_SUCCESS}, std::pair{tl, PGMIO_SRAM_DEVICE_MISMATCH}}) {
    Conversion c("out.pof", "CDS16");
    ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(path), 0, 0));
    MSG_CAPTURE capture;
    EXPECT_EQ(c.ccf.precheck_list(), result) << path << testing::PrintToString(capture.identifiers());
    if (result == PGMIO_SRAM_DEVICE_MISMATCH) {
      EXPECT_TRUE(capture.has("OPGMIO_DEVICE_MISMATCH"));
    }
  }
}

TEST(CcfPrecheck, CompilerFlowPostsErrorsAndPicksTheOlderDevice) {
  ScratchDir dir;
  const std::string ft = ccf_write_sof(dir, "FT2020CF484");  // user family 9
  const std::string tl = ccf_write_sof(dir, "TL130F484");    // user family 2
  {
    Conversion c("out.pof", "CDS16");
    c.ccf.set_compiler_flow(true);
    c.options.set_create_pof_file(true);
    ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(ft), 0, 0));
    MSG_CAPTURE capture;
    c.ccf.precheck_list();
    // The configured CDS16 does not go with a family 9 design. In the compiler flow the check
    // replaces it with CDB, so callers must read the device name again after the check.
    EXPECT_EQ(c.ccf.get_device(), "CDB");
  }
  {
    Conversion c("out.pof", "CDS16");
    c.ccf.set_compiler_flow(true);
    c.options.set_create_pof_file(true);
    ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(tl), 0, 0));
    MSG_CAPTURE capture;
    EXPECT_EQ(c.ccf.precheck_list(), PGMIO_SRAM_DEVICE_MISMATCH);
    // No replacement is made for family 2: the name stays CDS16 and the mismatch is an error. The
    // compiler flow posts its own E message for this in place of the O message seen in the
    // ordinary flow.
    EXPECT_EQ(c.ccf.get_device(), "CDS16");
    EXPECT_TRUE(capture.has("EPGMIO_PGMIO_ASM_DEVICE_MISMATCH"));
    EXPECT_FALSE(capture.has("OPGMIO_DEVICE_MISMATCH"));
  }
}

TEST(CcfPrecheck, LindenMarksLinesThatNeedPadding) {
  ScratchDir dir;
  const std::string hy = ccf_write_sof(dir, "HY215F484");  // user family 6
  const std::string ft = ccf_write_sof(dir, "FT2020CF484");
  Conversion c("out.pof", "CDE");
  ASSERT_TRUE(c.ccf.set_width(2));
  ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(ft), 0, 0));
  ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(hy), 0, 1));
  c.ccf.set_page_number(0);
  MSG_CAPTURE capture;
  EXPECT_EQ(c.ccf.precheck_list(), PGMIO_SRAM_SUCCESS) << testing::PrintToString(capture.identifiers());
  EXPECT_EQ(c.ccf.get_padding_mask(0), 0x02);
}

TEST(CcfPrecheck, LindenUpdateKindsFromTheDesigns) {
  ScratchDir dir;
  const std::string hy = ccf_write_sof(dir, "HY215F484");
  // local0 marks the design on page 0 and remote_last the one on the last page. flags_b is checked
  // on failures too: the row with HEX data still has 0x02, so the update kind is recorded before
  // the main block is examined.
  struct CASE {
    const char* what; uint32_t pages; bool local0, remote_last, main_hex;
    PGMIO_SRAM_ERROR_CODE result; const char* message; uint8_t flags_b;
  };
  for (const CASE k : {
           CASE{"local alone", 1, true, false, false, PGMIO_SRAM_PAGE_ERROR, "OPGMIO_LOCAL_UPDATE_SHOULD_HAVE_TWO_PAGES", 0},
           CASE{"base local", 2, true, false, false, PGMIO_SRAM_SUCCESS, nullptr, 0x04},
           CASE{"base remote", 2, false, true, false, PGMIO_SRAM_SUCCESS, nullptr, 0x02},
           CASE{"both", 2, true, true, false, PGMIO_SRAM_FILE_ERROR, "OPGMIO_BOTH_REMOTE_LOCAL_FOUND", 0},
           CASE{"hex with update", 2, false, true, true, PGMIO_SRAM_FILE_ERROR, "OPGMIO_HEX_DATA_IN_MAIN_BLOCK", 0x02},
       }) {
    Conversion c("out.pof", "CDE", 1, k.pages);
    for (uint32_t p = 0; p < k.pages; ++p) {
      ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(hy), 0, 0, p));
      // Gives page p the flag bit p. Pages with equal flags would be refused for that reason
      // before the update kinds matter.
      c.ccf.set_page_number(p, p);
    }
    c.ccf.get_sof_file(0, 0, 0)->get_bitfield()->set_local_update(k.local0);
    c.ccf.get_sof_file(0, 0, k.pages - 1)->get_bitfield()->set_remote_update(k.remote_last);
    if (k.main_hex) c.ccf.add_main_block_file(HEX_FILE(FIO_PATH("user.hex"), true));
    MSG_CAPTURE capture;
    EXPECT_EQ(c.ccf.precheck_list(), k.result) << k.what << testing::PrintToString(capture.identifiers());
    if (k.message) {
      EXPECT_TRUE(capture.has(k.message)) << k.what;
    }
    EXPECT_EQ(c.ccf.get_update_flags(), k.flags_b) << k.what;
  }
}

TEST(CcfCheckFileOptions, LindenClockSettings) {
  const PGM_DEVICE* cde = PGM_DEVICE_INDEX::lookup_device("CDE");
  ASSERT_NE(cde, nullptr);
  // An internal clock of 10 MHz passes and 20 MHz does not, while an external clock passes at 100
  // MHz and fails at 150 MHz. Divisor 2.5 is accepted but 2.25 is not.
  struct CASE { bool external; const char* freq; double divisor; bool ok; };
  for (const CASE k : {CASE{false, "10 MHz", 1.0, true}, CASE{false, "10 MHz", 2.25, false},
                       CASE{false, "10 MHz", 2.5, true}, CASE{true, "150 MHz", 1.0, false},
                       CASE{true, "100 MHz", 1.0, true}, CASE{false, "20 MHz", 1.0, false}}) {
    Conversion c("out.pof", "CDE");
    c.ccf.set_ext_clk(k.external);
    c.ccf.set_int_clk_freq(k.freq);
    c.ccf.set_freq_div(k.divisor);
    MSG_CAPTURE capture;
    EXPECT_EQ(c.ccf.check_file_options(cde), k.ok) << k.freq << " / " << k.divisor;
    // The message is a warning by its prefix, yet the function returns false with it. Callers have
    // to use the return value to learn that the settings were refused.
    EXPECT_EQ(capture.has("WPGMIO_ILLEGAL_FREQ_SETTINGS"), !k.ok);
  }
  // Other devices only warn about update flags.
  Conversion c("out.pof", "CDS16");
  c.ccf.set_apnd_remote_update(true);
  MSG_CAPTURE capture;
  EXPECT_TRUE(c.ccf.check_file_options(PGM_DEVICE_INDEX::lookup_device("CDS16")));
  EXPECT_TRUE(capture.has("WPGMIO_CFG_DEV_DO_NOT_SUPPORT_UPDATE"));
}

TEST(CcfPrecheck, LindenPagesNeedDistinctFlags) {
  ScratchDir dir;
  const std::string hy = ccf_write_sof(dir, "HY215F484");
  Conversion c("out.pof", "CDE", 1, 2);
  ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(hy), 0, 0, 0));
  ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(hy), 0, 0, 1));
  c.ccf.set_page_number(0, 0);
  c.ccf.set_page_number(0, 1);
  MSG_CAPTURE capture;
  EXPECT_EQ(c.ccf.precheck_list(), PGMIO_SRAM_PAGE_ERROR) << testing::PrintToString(capture.identifiers());
  EXPECT_TRUE(capture.has("OPGMIO_INVALID_PAGES"));
}

TEST(CcfGetRuInfo, OldFileMustCarryTheUpdateKind) {
  PGMIO_FILE_OPTIONS options;
  PGMIO_BITFIELD bitfield("old", 64, false, 0, false);
  uint8_t page_byte = 0;
  MSG_CAPTURE capture;
  // The argument true asks for a remote update. The old image carries no such mark yet, so it is
  // refused even though CDE itself supports updates.
  EXPECT_FALSE(PGMIO_CCF::get_ru_info(&bitfield, PGM_DEVICE_INDEX::lookup_device("CDE"), &options, page_byte,
                                      true, nullptr));
  EXPECT_TRUE(capture.has("OPGMIO_NON_RMT_UPD_POF"));
  bitfield.set_remote_update(true);
  // Drops the first message, so the next check can be satisfied only by what the second call
  // reports.
  capture.clear();
  EXPECT_FALSE(PGMIO_CCF::get_ru_info(&bitfield, PGM_DEVICE_INDEX::lookup_device("CDS16"), &options, page_byte,
                                      true, nullptr));
  EXPECT_TRUE(capture.has("OPGMIO_CFG_DEVICE_DONT_SUP_RU"));
  // The mode was changed although the call returned false. A refusal does not mean that the option
  // set was left untouched.
  EXPECT_EQ(options.get_mode(), PGMIO_ACTIVE_SERIAL);
}

}  // namespace
