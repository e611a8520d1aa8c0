// Conversion setup files: the exact layout of the written document, a setup
// written and read back, the reader's element rules and parse errors, hostile
// documents (external entities, deep nesting, huge text), the older
// line-oriented format, and the final device lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ccf_fixture.h"
#include "confkit/conversion/pgmio_cof.h"
#include "confkit/conversion/pgmio_flash_mapping.h"
#include "confkit/core/pgmio_options.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/platform/notices.h"

namespace {

// Pairs a conversion with the options it works on. The options must be declared before ccf:
// members are built in declaration order and ccf takes their address in its constructor. The
// reader and the precheck leave results in these options, which some tests look at through this
// struct, so both must live equally long.
struct Conversion {
  // The defaults serve the write tests. Read tests pass two empty strings, so any device or output
  // name found afterwards came from the document and not from the constructor.
  explicit Conversion(const std::string& output = "out.pof", const std::string& device = "CDS16")
      : ccf(FIO_PATH(output), device, &options, 1, 1) {}
  PGMIO_FILE_OPTIONS options;
  PGMIO_CCF ccf;
};

// Wraps a body in the declaration and the cof element. The body goes in unchanged, so callers
// supply their own tabs and line ends. An empty body gives a document with an empty cof element.
std::string cof(const std::string& body) {
  return std::string(PGMIO_COF_DECLARATION) + "\r\n<cof>\r\n" + body + "</cof>\r\n";
}

// Reads a document from memory into a fresh conversion; true when the read
// succeeds.
bool read_doc(const std::string& text, Conversion& c, MSG_CAPTURE* capture = nullptr) {
  (void)capture;
  // The second argument is only a name to go with the text; this helper creates no file called
  // setup.cof.
  return pgmio_read_cof_text(text, "setup.cof", c.ccf);
}

TEST(CofWrite, DocumentLayoutIsExact) {
  ScratchDir dir;
  const std::string hy = ccf_write_sof(dir, "HY215F484");
  Conversion c(dir.file("out.pof"), "CDS16");
  // This mode is written as the number 7 in the mode element below.
  c.ccf.set_passive_prog_mode(PGMIO_ACTIVE_SERIAL);
  ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(hy), 0, 0, 0));
  // The compression flag belongs to one design file. It is written as a child element inside
  // sof_filename, directly after the path, so that element mixes text and markup.
  c.ccf.set_compress_bitstream(true, 0, 0, 0);
  // The first argument is a page number, the second the index of the page that gets it. A number n
  // sets bit n of the page's flags, so number 0 gives 1 << 0 = 1 in page_flags.
  c.ccf.set_page_number(0, 0);
  c.ccf.set_mem_map_file(true);
  // The whole document is compared as one string, so element order, tabs, CRLF line ends and the
  // blank line before options are all fixed here. The paths are joined in without escaping, so the
  // test relies on a scratch directory whose name needs none.
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"US-ASCII\" standalone=\"yes\"?>\r\n"
      "<cof>\r\n"
      "\t<eprom_name>CDS16</eprom_name>\r\n"
      "\t<output_filename>" + dir.file("out.pof") + "</output_filename>\r\n"
      "\t<n_pages>1</n_pages>\r\n"
      "\t<width>1</width>\r\n"
      "\t<mode>7</mode>\r\n"
      "\t<sof_data>\r\n"
      "\t\t<page_flags>1</page_flags>\r\n"
      "\t\t<bit0>\r\n"
      "\t\t\t<sof_filename>" + hy + "<compress_bitstream>1</compress_bitstream></sof_filename>\r\n"
      "\t\t</bit0>\r\n"
      "\t</sof_data>\r\n"
      "\t<version>3</version>\r\n"
      "\r\n"
      "\t<options>\r\n"
      "\t\t<map_file>1</map_file>\r\n"
      "\t</options>\r\n"
      "</cof>\r\n";
  EXPECT_EQ(pgmio_cof_text(c.ccf), expected);
}

TEST(CofWrite, OptionElementsFollowTheDeviceClass) {
  // The present strings are whole elements with their values. The absent strings are bare element
  // names, so such an element fails the case whatever value it holds.
  struct CASE { const char* device; const char* output; std::vector<std::string> present; std::vector<std::string> absent; };
  const std::vector<CASE> cases = {
      {"CDE", "o.pof",
       {"<jtag_user_code>beef</jtag_user_code>", "<disable_pullups>1</disable_pullups>", "<auto_usercode>0</auto_usercode>",
        "<compression>1</compression>", "<use_internal_clock>1</use_internal_clock>",
        "<clock_frequency>10 MHz</clock_frequency>", "<clock_divisor>2.5</clock_divisor>"},
       {"low_voltage", "option_start_address", "hex_start_address"}},
      {"CFI32", "o.pof", {"<option_start_address>2000</option_start_address>"}, {"jtag_user_code"}},
      {"CD1", "o.pof", {"<low_voltage>1</low_voltage>"}, {"jtag_user_code"}},
      {"CDB", "o.pof",
       {"<jtag_user_code>beef</jtag_user_code>", "<auto_inc>1</auto_inc>", "<disable_pullups>1</disable_pullups>",
        "<auto_usercode>0</auto_usercode>"},
       {"low_voltage", "clock_frequency"}},
      {"CDS16", "o.pof", {}, {"jtag_user_code", "low_voltage", "option_start_address", "hex_start_address"}},
      {"CDE", "o.hex", {"<hex_start_address>4096</hex_start_address>", "<count>0</count>"}, {"jtag_user_code"}},
  };
  // Each case gets the same full set of settings, so a difference in the text can only come from
  // the device or the output name. CDE appears twice to show this: with o.pof it writes its user
  // code, with o.hex it writes the HEX settings and leaves the user code out.
  for (const CASE& k : cases) {
    Conversion c(k.output, k.device);
    // The user code is written in lower-case hexadecimal without a prefix, so 0xBEEF becomes beef.
    c.ccf.set_user_code(0xBEEF);
    c.ccf.set_prog_res(true);
    c.ccf.set_use_compression(true);
    // The element states the opposite of the setter: no external clock is written as
    // use_internal_clock 1.
    c.ccf.set_ext_clk(false);
    c.ccf.set_int_clk_freq("10 MHz");
    c.ccf.set_freq_div(2.5);
    // The two addresses use different bases. This one is written in hexadecimal, so 0x2000 becomes
    // 2000, while the HEX start address set below is written in decimal and 4096 stays 4096.
    c.ccf.set_option_start_address(0x2000);
    c.ccf.set_low_voltage_eprom(true);
    c.ccf.set_auto_inc_user_code(true);
    c.ccf.set_hex_start_address(4096);
    // Counting down is written as count 0, so the element's value is the reverse of this flag.
    c.ccf.set_hex_address_count_down(true);
    const std::string text = pgmio_cof_text(c.ccf);
    // The two tabs and the line end are part of the search, so the element must stand alone on its
    // line at the depth of the options.
    for (const std::string& p : k.present) EXPECT_NE(text.find("\t\t" + p + "\r\n"), std::string::npos) << k.device << " " << p;
    for (const std::string& a : k.absent) EXPECT_EQ(text.find("<" + a + ">"), std::string::npos) << k.device << " " << a;
  }
}

// Compares every field a setup file carries.
void expect_same_setup(const PGMIO_CCF& a, const PGMIO_CCF& b) {
  EXPECT_EQ(a.get_device(), b.get_device());
  EXPECT_EQ(a.get_hlpr_device(), b.get_hlpr_device());
  EXPECT_EQ(a.get_output_file().get_full_path(), b.get_output_file().get_full_path());
  EXPECT_EQ(a.get_hlpr_file().get_full_path(), b.get_hlpr_file().get_full_path());
  EXPECT_EQ(a.get_n_pages(), b.get_n_pages());
  EXPECT_EQ(a.get_width(), b.get_width());
  EXPECT_EQ(a.get_passive_prog_mode(), b.get_passive_prog_mode());
  // The loops run over the page count and width of the first setup. The checks above don't stop
  // the function when those counts differ, so the first failure reported is the one to look at.
  for (uint32_t p = 0; p < a.get_n_pages(); ++p) {
    SCOPED_TRACE("page " + std::to_string(p));
    EXPECT_EQ(a.get_addr_scheme(p), b.get_addr_scheme(p));
    // A sequential page has no address of its own to carry, so addresses are compared only where
    // the scheme uses them: the start for both addressed schemes, the end only for start and end.
    if (a.get_addr_scheme(p) != PGMIO_PAGE_SEQUENTIAL) {
      EXPECT_EQ(a.get_start_address(p), b.get_start_address(p));
    }
    if (a.get_addr_scheme(p) == PGMIO_PAGE_START_END) {
      EXPECT_EQ(a.get_end_address(p), b.get_end_address(p));
    }
    // A page without a name is named from its flags when read.
    if (!a.get_page_user_name(p).empty()) {
      EXPECT_EQ(a.get_page_user_name(p), b.get_page_user_name(p));
    }
    EXPECT_EQ(a.get_page_flags(p), b.get_page_flags(p));
    for (uint32_t l = 0; l < a.get_width(); ++l) {
      // This check has to stop the function, because the next loop uses the first setup's file
      // count to index both setups and dereferences what it gets.
      ASSERT_EQ(a.get_n_sof_files(l, p), b.get_n_sof_files(l, p));
      for (uint32_t i = 0; i < a.get_n_sof_files(l, p); ++i) {
        // Mind the argument order: get_sof_file takes file, line, page, while
        // is_bitstream_cmp_enabled takes line, page, file. All are plain integers here, so a swap
        // would still compile.
        EXPECT_EQ(a.get_sof_file(i, l, p)->get_path().get_full_path(), b.get_sof_file(i, l, p)->get_path().get_full_path());
        EXPECT_EQ(a.is_bitstream_cmp_enabled(l, p, i), b.is_bitstream_cmp_enabled(l, p, i));
      }
    }
  }
  EXPECT_EQ(a.get_main_block_files(), b.get_main_block_files());
  EXPECT_EQ(a.get_bottom_boot_files(), b.get_bottom_boot_files());
  EXPECT_EQ(a.get_linden_hex(), b.get_linden_hex());
  EXPECT_EQ(a.is_apnd_remote_update(), b.is_apnd_remote_update());
  EXPECT_EQ(a.is_apnd_local_update(), b.is_apnd_local_update());
  EXPECT_EQ(a.get_mem_map_file(), b.get_mem_map_file());
  EXPECT_EQ(a.get_option_start_address(), b.get_option_start_address());
  EXPECT_EQ(a.get_user_code(), b.get_user_code());
  EXPECT_EQ(a.get_prog_res(), b.get_prog_res());
  EXPECT_EQ(a.is_chksum_as_usercode(), b.is_chksum_as_usercode());
  EXPECT_EQ(a.get_use_compression(), b.get_use_compression());
  EXPECT_EQ(a.get_ext_clk(), b.get_ext_clk());
  EXPECT_EQ(a.get_int_clk_freq(), b.get_int_clk_freq());
  EXPECT_EQ(a.get_freq_div(), b.get_freq_div());
}

TEST(CofRoundTrip, CfiFlashWithTwoPagesTwoLinesAndHexData) {
  ScratchDir dir;
  const std::string hy = ccf_write_sof(dir, "HY215F484");
  const std::string ft = ccf_write_sof(dir, "FT2020CF484");
  Conversion c(dir.file("flash.pof"), "CFI32");
  ASSERT_TRUE(c.ccf.set_n_pages(2));
  ASSERT_TRUE(c.ccf.set_width(2));
  c.ccf.set_hlpr_device("HY215F484");
  c.ccf.set_hlpr_file(FIO_PATH(dir.file("loader.sof")));
  ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(hy), 0, 0, 0));
  ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(ft), 1, 0, 0));
  ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(ft), 0, 1, 0));
  ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(hy), 0, 0, 1));
  c.ccf.set_compress_bitstream(true, 0, 0, 1);
  // The two pages use different schemes, so one file covers both the start-and-end form and the
  // start-only form. Start addresses are written as eight hexadecimal digits, which is why 0x20000
  // shows up as 00020000 below.
  c.ccf.set_start_address(0x20000, 0);
  c.ccf.set_end_address(0x3FFFF, 0);
  c.ccf.set_addr_scheme(PGMIO_PAGE_START_END, 0);
  c.ccf.set_start_address(0x100000, 1);
  c.ccf.set_addr_scheme(PGMIO_PAGE_START, 1);
  // The ampersand and angle brackets force the writer to escape the name. Both this reader and
  // xmllint must give back the plain characters.
  c.ccf.set_page_user_name("factory & <safe>", 0);
  c.ccf.set_page_number(0, 0);
  c.ccf.set_page_number(1, 1);
  // A second number adds to the page's flags and does not replace the first. Numbers 1 and 3 give
  // 2 + 8 = 10, and the reader builds the name Page_1_3 from those bits.
  c.ccf.set_page_number(3, 1);
  ASSERT_TRUE(c.ccf.add_main_block_file(HEX_FILE(FIO_PATH(dir.file("user.hex")), true)));
  ASSERT_TRUE(c.ccf.add_bottom_boot_file(HEX_FILE(FIO_PATH(dir.file("boot.hex")), false)));
  c.ccf.set_option_start_address(0x1F0000);
  c.ccf.set_mem_map_file(true);
  const std::string path = dir.file("setup.cof");
  ASSERT_TRUE(c.ccf.write_cof(FIO_PATH(path)));

  // The target starts with no device, no output and default counts, so whatever matches later was
  // carried by the file.
  Conversion back("", "");
  ASSERT_TRUE(PGMIO_CCF::read_cof(FIO_PATH(path), back.ccf));
  expect_same_setup(c.ccf, back.ccf);
  // The comparison above skips names that are empty in the original, so the name made up for the
  // unnamed second page is checked here.
  EXPECT_EQ(back.ccf.get_page_user_name(1), "Page_1_3");  // named from its flags
  EXPECT_EQ(back.ccf.get_version(), 3u);

  // An independent reader accepts the file and sees the order and values.
  std::string out, err;
  // This needs the xmllint tool on the path of the machine running the tests. The single quotes
  // protect blanks in the file name but not a single quote within it.
  EXPECT_EQ(run_command("xmllint --noout '" + path + "'", out, err), 0) << err;
  ASSERT_EQ(run_command("xmllint --xpath 'concat(name(/cof/*[1]),\",\",name(/cof/*[2]),\",\",name(/cof/*[3]),\",\","
                        "/cof/sof_data[1]/start_address,\",\",/cof/sof_data[2]/bit1/sof_filename,\",\","
                        "/cof/sof_data[1]/user_name,\",\",/cof/options/option_start_address)' '" + path + "'",
                        out, err),
            0)
      << err;
  // Cuts the line end that the tool prints. If there was no output, find_last_not_of returns npos,
  // npos + 1 wraps to 0 and the result is an empty string, so the comparison fails normally
  // instead of throwing.
  EXPECT_EQ(out.substr(0, out.find_last_not_of('\n') + 1),
            "eprom_name,flash_loader_device,output_filename,00020000,,factory & <safe>,1f0000");
}

TEST(CofRoundTrip, LindenOptionsSurvive) {
  ScratchDir dir;
  const std::string hy = ccf_write_sof(dir, "HY215F484");
  Conversion c(dir.file("cde.pof"), "CDE");
  ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(hy), 0, 0, 0));
  c.ccf.set_user_code(0x12AB);
  c.ccf.set_prog_res(true);
  c.ccf.use_chksum_as_usercode(true);
  c.ccf.set_use_compression(true);
  c.ccf.set_ext_clk(true);
  c.ccf.set_int_clk_freq("25 MHz");
  // 1.5 has an exact binary form, so the equality check on the divisor needs no tolerance. A value
  // such as 0.1 could make it depend on rounding.
  c.ccf.set_freq_div(1.5);
  // The update stays off because it needs an old output file among the inputs. The
  // linden_options.cof seed at the end of this file shows the error a setup gives without one.
  c.ccf.set_apnd_remote_update(false);
  const std::string path = dir.file("cde.cof");
  ASSERT_TRUE(c.ccf.write_cof(FIO_PATH(path)));
  Conversion back("", "");
  ASSERT_TRUE(PGMIO_CCF::read_cof(FIO_PATH(path), back.ccf));
  expect_same_setup(c.ccf, back.ccf);
}

TEST(CofRoundTrip, HexOutputSettingsSurvive) {
  ScratchDir dir;
  const std::string hy = ccf_write_sof(dir, "HY215F484");
  for (const bool down : {false, true}) {
    Conversion c(dir.file("user.hex"), "CDE");
    ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(hy), 0, 0, 0));
    // The value tells the bases apart. It is written in decimal as 74565, and a reader taking
    // those digits as hexadecimal would return 0x74565.
    c.ccf.set_hex_start_address(0x12345);
    c.ccf.set_hex_address_count_down(down);
    c.ccf.set_linden_hex(true);
    Conversion back("", "");
    ASSERT_TRUE(pgmio_read_cof_text(pgmio_cof_text(c.ccf), "s.cof", back.ccf));
    expect_same_setup(c.ccf, back.ccf);
    // The shared comparison does not look at the two HEX address settings, so they are checked
    // here.
    EXPECT_EQ(back.ccf.get_hex_start_address(), 0x12345u);
    EXPECT_EQ(back.ccf.get_hex_address_count_down(), down);
  }
}

TEST(CofRoundTrip, RawProgrammingDataFlagComesBackFromTheExtension) {
  ScratchDir dir;
  const std::string ft = ccf_write_sof(dir, "FT2020CF484");
  Conversion c(dir.file("out.rpd"), "CDS16");
  c.ccf.set_cds_bin(true);
  ASSERT_TRUE(c.ccf.add_sof_file(FIO_PATH(ft), 0, 0, 0));
  const std::string text = pgmio_cof_text(c.ccf);
  EXPECT_NE(text.find("\t\t<asp_bin>1</asp_bin>\r\n"), std::string::npos);
  Conversion back("", "");
  ASSERT_TRUE(pgmio_read_cof_text(text, "s.cof", back.ccf));
  EXPECT_FALSE(back.ccf.get_cds_bin());  // the element the writer writes is not the one the reader reads
  MSG_CAPTURE capture;
  // The read left the conversion's own flag off. The precheck then turns the option on in the
  // shared options, working from the .rpd output name. Its return value is not part of this test.
  back.ccf.precheck_list();
  EXPECT_TRUE(back.options.create_cds_bin_file());
  // The reader's own name sets it.
  Conversion asc("", "");
  ASSERT_TRUE(read_doc(cof("\t<eprom_name>CDS16</eprom_name>\r\n\t<options><asc_bin>1</asc_bin></options>\r\n"), asc));
  EXPECT_TRUE(asc.ccf.get_cds_bin());
}

TEST(CofWrite, FailureWritesNothingAndReports) {
  ScratchDir dir;
  Conversion c;
  MSG_CAPTURE capture;
  EXPECT_FALSE(c.ccf.write_cof(FIO_PATH(dir.file("no/such/dir/x.cof"))));
  EXPECT_TRUE(capture.has("EPGMIO_FILE_WRITE_ERROR"));
  // Two main-block files cannot be carried: nothing is written.
  c.ccf.add_main_block_file(HEX_FILE(FIO_PATH("a.hex"), true));
  c.ccf.add_main_block_file(HEX_FILE(FIO_PATH("b.hex"), true));
  capture.clear();
  EXPECT_FALSE(c.ccf.write_cof(FIO_PATH(dir.file("two.cof"))));
  EXPECT_EQ(capture.internal_errors, std::vector<std::string>{"n_main_blk_files < 2"});
  EXPECT_TRUE(directory_names(dir.path()).empty());
}

// ---- reading

TEST(CofRead, ElementRules) {
  ScratchDir dir;
  const std::string hy = ccf_write_sof(dir, "HY215F484");
  const std::string page = "\t<sof_data><page_flags>1</page_flags><bit0><sof_filename>" + hy +
                           "</sof_filename></bit0></sof_data>\r\n";
  struct CASE { const char* what; std::string body; bool ok; };
  std::string nine;
  // Nine complete pages go with a declared count of 8, so the first eight have a place and the
  // ninth does not.
  for (int i = 0; i < 9; ++i) nine += page;
  // The bodies are well-formed XML, so each failure comes from a rule on the elements. An end
  // address needs a start before it in the same page, a start may appear once, compression belongs
  // inside a file name, and a file name belongs inside a bit element. Elements with unknown names
  // are passed over.
  const std::vector<CASE> cases = {
      {"plain", "\t<eprom_name>CDS16</eprom_name><n_pages>1</n_pages>" + page, true},
      {"end before start", "\t<eprom_name>CFI32</eprom_name><sof_data><end_address>0000FFFF</end_address></sof_data>", false},
      {"two starts", "\t<eprom_name>CFI32</eprom_name><sof_data><start_address>0</start_address>"
                     "<start_address>2000</start_address></sof_data>", false},
      {"nine pages", "\t<eprom_name>CDS16</eprom_name><n_pages>8</n_pages>" + nine, false},
      {"compression outside a file", "\t<eprom_name>CDS16</eprom_name><compress_bitstream>1</compress_bitstream>", false},
      {"width refused", "\t<eprom_name>CDS16</eprom_name><width>9</width>", false},
      {"pages refused", "\t<eprom_name>CDS16</eprom_name><n_pages>0</n_pages>", false},
      {"missing design", "\t<eprom_name>CDS16</eprom_name><sof_data><bit0><sof_filename>" + dir.file("none.sof") +
                             "</sof_filename></bit0></sof_data>", false},
      {"file outside a line", "\t<eprom_name>CDS16</eprom_name><sof_data><sof_filename>" + hy +
                                  "</sof_filename></sof_data>", false},
      {"unknown elements", "\t<eprom_name>CDS16</eprom_name><whatever>1</whatever>", true},
  };
  for (const CASE& k : cases) {
    Conversion c("", "");
    MSG_CAPTURE capture;
    EXPECT_EQ(read_doc(cof(k.body), c), k.ok) << k.what;
    // A failed read stays recorded in the conversion. The precheck called next returns the parse
    // error from that record, so a setup that was only partly read cannot go on to be converted.
    EXPECT_EQ(c.ccf.is_parse_error(), !k.ok) << k.what;
    if (!k.ok) {
      EXPECT_EQ(c.ccf.precheck_list(), PGMIO_SRAM_PARSE_ERROR);
      EXPECT_TRUE(capture.has("OPGMIO_COF_PARSE_ERROR"));
    }
  }
}

// Counts over their limits name the element, the limit and the place.
TEST(CofRead, CountsOverTheirLimitsNameTheElementAndTheLimit) {
  ScratchDir dir;
  const std::string hy = ccf_write_sof(dir, "HY215F484");
  const std::string page = "\t<sof_data><bit0><sof_filename>" + hy + "</sof_filename></bit0></sof_data>\r\n";
  std::string nine;
  for (int i = 0; i < 9; ++i) nine += page;
  struct CASE {
    std::string body;
    std::string message;  // after "Error in file setup.cof at line "
  };
  const CASE cases[] = {
      {"\t<eprom_name>CDS16</eprom_name>\r\n\t<n_pages>9</n_pages>\r\n",
       "4 and column 22 -- element n_pages holds \"9\"; a conversion has 1 to 8 pages"},
      {"\t<width>12</width>\r\n", "3 and column 19 -- element width holds \"12\"; a conversion has 1 to 8 data lines"},
      {nine, "11 and column 12 -- element sof_data 9 is one page more than the 8 pages a conversion can hold"},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.message);
    Conversion c("", "");
    MSG_CAPTURE capture;
    EXPECT_FALSE(read_doc(cof(k.body), c));
    ASSERT_EQ(capture.identifiers(), std::vector<std::string>{"EPGMIO_XML_ERROR"});
    EXPECT_EQ(capture.messages[0].text, "Error in file setup.cof at line " + k.message);
  }
}

// A file of neither form says so and what a setup file holds, whatever
// device name or declaration it happens to carry.
TEST(CofRead, FileOfNeitherFormIsNoSetupFile) {
  const std::string expected =
      "setup.cof is not a conversion setup file -- expected the declaration "
      "<?xml version=\"1.0\" encoding=\"US-ASCII\" standalone=\"yes\"?> and a cof element, or the older "
      "format's [CCF Format] section";
  struct CASE {
    const char* what;
    std::string text;
    std::string message;
  };
  const CASE cases[] = {
      {"plain text", "just some text\nDevice=CDS16\n", expected},
      {"empty", "", expected},
      {"sections of another format", "[Output]\nFilename=x.pof\nConfiguration device=CDS16\n", expected},
      {"a pin state file", std::string(PGMIO_COF_DECLARATION) + "\n<ips version=\"2.0\">\n<device name=\"CDS16\"/>\n</ips>\n",
       expected + "; its root element is \"ips\""},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.what);
    Conversion c("", "");
    MSG_CAPTURE capture;
    EXPECT_FALSE(read_doc(k.text, c));
    ASSERT_EQ(capture.identifiers(), std::vector<std::string>{"EPGMIO_NOT_COF_FILE"});
    EXPECT_EQ(capture.messages[0].text, k.message);
  }
}

TEST(CofRead, PagesAddressesAndNames) {
  ScratchDir dir;
  const std::string hy = ccf_write_sof(dir, "HY215F484");
  Conversion c("", "");
  // Three pages show the three schemes: no address is sequential, a start alone is start-only, and
  // both make a fixed range. Addresses are read as hexadecimal. Flags 5 are bits 0 and 2 and give
  // the name Page_0_2, flags 0 have no bits and give no name, and a name in the document wins over
  // one made from flags.
  const std::string body =
      "\t<eprom_name>cfi32</eprom_name><n_pages>3</n_pages>\r\n"
      "\t<sof_data><page_flags>0</page_flags><bit0><sof_filename>" + hy + "</sof_filename></bit0></sof_data>\r\n"
      "\t<sof_data><start_address>00010000</start_address><page_flags>5</page_flags></sof_data>\r\n"
      "\t<sof_data><start_address>00020000</start_address><end_address>0002FFFF</end_address>"
      "<user_name>mine</user_name><page_flags>2</page_flags></sof_data>\r\n";
  ASSERT_TRUE(read_doc(cof(body), c));
  EXPECT_EQ(c.ccf.get_device(), "CFI32");  // the device's own name
  EXPECT_EQ(c.ccf.get_addr_scheme(0), PGMIO_PAGE_SEQUENTIAL);
  EXPECT_EQ(c.ccf.get_page_user_name(0), "");
  EXPECT_EQ(c.ccf.get_addr_scheme(1), PGMIO_PAGE_START);
  EXPECT_EQ(c.ccf.get_start_address(1), 0x10000u);
  EXPECT_EQ(c.ccf.get_page_user_name(1), "Page_0_2");
  EXPECT_EQ(c.ccf.get_page_flags(1), 5);
  EXPECT_EQ(c.ccf.get_addr_scheme(2), PGMIO_PAGE_START_END);
  EXPECT_EQ(c.ccf.get_end_address(2), 0x2FFFFu);
  EXPECT_EQ(c.ccf.get_page_user_name(2), "mine");
}

TEST(CofRead, UpperCaseDeclarationIsXml) {
  Conversion c("", "");
  // XML is case-sensitive and allows nothing before its declaration, so a strict parser would
  // refuse this text as it stands. The reader has to accept both the blank lines in front and the
  // upper-case declaration.
  const std::string text = "\r\n   \r\n<?XML VERSION=\"1.0\" ENCODING=\"US-ASCII\" STANDALONE=\"YES\"?>\r\n"
                           "<cof><eprom_name>CDS16</eprom_name><width>2</width></cof>\r\n";
  MSG_CAPTURE capture;
  ASSERT_TRUE(read_doc(text, c)) << testing::PrintToString(capture.identifiers());
  // A true result alone would prove little: text taken for the older format without a version also
  // reads as true and fills in nothing. The width and device show that the elements were really
  // read.
  EXPECT_EQ(c.ccf.get_width(), 2u);
  EXPECT_EQ(c.ccf.get_device(), "CDS16");
}

TEST(CofRead, ClockFrequencyForms) {
  struct CASE { const char* text; const char* stored; };
  // A bare number gets the unit MHz added. Text that already names a unit is kept exactly,
  // including its case and a missing blank.
  for (const CASE k : {CASE{"25", "25 MHz"}, CASE{"500 kHz", "500 kHz"}, CASE{"40MHZ", "40MHZ"}}) {
    Conversion c("", "");
    ASSERT_TRUE(read_doc(cof(std::string("<eprom_name>CDE</eprom_name><options><clock_frequency>") + k.text +
                             "</clock_frequency></options>"),
                         c));
    EXPECT_EQ(c.ccf.get_int_clk_freq(), k.stored);
  }
}

TEST(CofRead, UnknownDeviceFails) {
  Conversion c("", "");
  MSG_CAPTURE capture;
  EXPECT_FALSE(read_doc(cof("<eprom_name>NOSUCH</eprom_name>"), c));
  EXPECT_TRUE(capture.has("EPGMIO_UNSUPPORTED_DEVICE"));
}

TEST(CofRead, AppendedUpdateReadsForEveryDeviceThatTakesOne) {
  // Serial devices and flash memories place an appended update from the old
  // file's layout, so their setup files read; an older configuration device
  // takes no update and its setup fails with the device's name.
  ScratchDir dir;
  struct CASE {
    const char* device;
    bool reads;
    PGMIO_PASSIVE_PROGRAMMING_MODE mode;
  };
  for (const CASE& k : {CASE{"CDS16", true, PGMIO_ACTIVE_SERIAL}, CASE{"CFI32", true, PGMIO_PASSIVE_SERIAL},
                        CASE{"CD4", false, PGMIO_PASSIVE_SERIAL}}) {
    SCOPED_TRACE(k.device);
    PGM_DEVICE* d = PGM_DEVICE_INDEX::lookup_device(k.device);
    ASSERT_NE(d, nullptr);
    // The image is sized from the device's own programming data, so the file written from it fits
    // the device being tested.
    PGMIO_BITFIELD image("Programmer", d->get_pcf_info()->get_first(d->get_pcf())->get_device_bit_count(), true);
    image.set_remote_update(true);
    image.set_sec_bitfield(std::make_unique<PGMIO_SEC_BITFIELD>(0, false));
    auto layout = std::make_unique<PGMIO_FLASH_MAPPING>();
    layout->add_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK,
                     std::make_unique<PGMIO_FLASH_BLOCK>(0, nullptr, 1000, 1000, "Page_0"));
    layout->set_option_block(0x3F0000, nullptr, 32, "OPTION_BITS");
    // The layout is handed over here, so its page and option block must be added before this line;
    // afterwards the local pointer is empty.
    image.set_flash_mapping(std::move(layout));
    // The device name goes into the file name because all cases share one scratch directory.
    const std::string old_pof = dir.file(gen_lower(k.device) + "_old.pof");
    ASSERT_TRUE(PGMIO_CCF::write_pof(FIO_PATH(old_pof), &image, d));
    Conversion c("", "");
    MSG_CAPTURE capture;
    // The old output file takes the place of a design in sof_filename, and the remote_update
    // option asks for the append. The document has no mode element.
    const bool read = read_doc(cof(std::string("<eprom_name>") + k.device + "</eprom_name>\r\n<sof_data>\r\n<bit0>\r\n"
                                   "<sof_filename>" + old_pof + "</sof_filename>\r\n</bit0>\r\n</sof_data>\r\n"
                                   "<options>\r\n<remote_update>1</remote_update>\r\n</options>\r\n"),
                               c);
    EXPECT_EQ(read, k.reads) << testing::PrintToString(capture.identifiers());
    if (k.reads) {
      EXPECT_TRUE(c.ccf.is_apnd_remote_update());
      // The mode is read from the options object and not from the conversion, since the read
      // stores it there.
      EXPECT_EQ(c.options.get_mode(), k.mode);
    } else {
      EXPECT_TRUE(capture.has("OPGMIO_CFG_DEVICE_DONT_SUP_RU")) << testing::PrintToString(capture.identifiers());
    }
  }
}

TEST(CofRead, MissingFileAndMalformedXml) {
  ScratchDir dir;
  Conversion c("", "");
  MSG_CAPTURE capture;
  EXPECT_FALSE(PGMIO_CCF::read_cof(FIO_PATH(dir.file("none.cof")), c.ccf));
  EXPECT_TRUE(capture.has("EPGMIO_FILE_ACCESS_ERROR"));
  capture.clear();
  const std::string path = dir.file("bad.cof");
  write_text(path, std::string(PGMIO_COF_DECLARATION) + "\n<cof>\n<width>1</wid>\n</cof>\n");
  EXPECT_FALSE(PGMIO_CCF::read_cof(FIO_PATH(path), c.ccf));
  ASSERT_EQ(capture.messages.size(), 1u);
  EXPECT_EQ(capture.messages[0].identifier, "EPGMIO_XML_ERROR");
  EXPECT_NE(capture.messages[0].text.find(path), std::string::npos) << capture.messages[0].text;
  EXPECT_NE(capture.messages[0].text.find("3"), std::string::npos) << capture.messages[0].text;  // line
}

TEST(CofRead, ExternalEntityIsNeverFetched) {
  ScratchDir dir;
  const std::string secret = dir.file("secret.txt");
  write_text(secret, "TOPSECRET-CONTENT");
  const std::string path = dir.file("evil.cof");
  // The entity is used inside output_filename, so if it were expanded the file's content would end
  // up in the output name. That is why the output name is searched below, along with each message,
  // which could also quote it.
  write_text(path, std::string(PGMIO_COF_DECLARATION) + "\n<!DOCTYPE cof [ <!ENTITY x SYSTEM \"file://" + secret +
                       "\"> ]>\n<cof><eprom_name>CDS16</eprom_name><output_filename>&x;</output_filename></cof>\n");
  Conversion c("", "");
  MSG_CAPTURE capture;
  EXPECT_FALSE(PGMIO_CCF::read_cof(FIO_PATH(path), c.ccf));
  EXPECT_TRUE(capture.has("EPGMIO_XML_ERROR"));
  EXPECT_EQ(c.ccf.get_output_file().str().find("TOPSECRET"), std::string::npos);
  for (const MSG_DELIVERED& m : capture.messages) EXPECT_EQ(m.text.find("TOPSECRET"), std::string::npos);
}

TEST(CofRead, DeepNestingAndHugeTextEndWithAnError) {
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<a>";
  // All elements are closed again, so the document is well-formed and depth is the only reason to
  // refuse it. The other body is shallow but holds 8 << 20 = 8388608 characters in one element.
  for (int i = 0; i < 5000; ++i) deep += "</a>";
  const std::string huge = "<output_filename>" + std::string(8u << 20, 'x') + "</output_filename>";
  for (const std::string& body : {deep, huge}) {
    Conversion c("", "");
    MSG_CAPTURE capture;
    EXPECT_FALSE(read_doc(cof(body), c));
    EXPECT_TRUE(capture.has("EPGMIO_XML_ERROR"));
    // An oversized value must not be stored in part, so the output name is still empty after the
    // error.
    EXPECT_TRUE(c.ccf.get_output_file().empty());
  }
}

// ---- the older format

TEST(CcfRead, OlderFormatFillsTheConversion) {
  ScratchDir dir;
  const std::string hy = ccf_write_sof(dir, "HY215F484");
  // The input tree is a flat list in which an item applies to the page opened before it: type 2
  // opens a page, and a type 6 item puts its design on it. The text has no page count, so the two
  // pages come from the two type 2 items. The last lines lack a key or an equals sign and must be
  // ignored.
  const std::string text =
      "[CCF Format]\r\nVersion=2\r\n\r\n"
      "[Output]\r\nFilename=" + dir.file("old.pof") + "\r\nConfiguration device=CDE\r\nData width=1\r\nMode=0\r\n"
      "[POF CDE Options]\r\nJTAG user code=ABCD\r\nDisable CONF_DONE=0\r\nchecksum user code=1\r\n"
      "Use internal clock=1\r\nClock frequency=25\r\nClock divisor=2\r\nCompression mode=1\r\n"
      "[Input]\r\nFile tree count=7\r\n"
      "[Input tree item 0]\r\ntype=2\r\nPage 0=1\r\n"
      "[Input tree item 1]\r\ntype=6\r\nFilepath=" + hy + "\r\n"
      "[Input tree item 2]\r\ntype=2\r\nPage 1=1\r\nPage 2=1\r\n"
      "[Input tree item 3]\r\ntype=6\r\nFilepath=" + hy + "\r\n"
      "[Input tree item 4]\r\ntype=1\r\n"
      "[Input tree item 5]\r\ntype=4\r\nFilepath=user.hex\r\nAddressing mode=1\r\n"
      "[Input tree item 6]\r\ntype=9\r\n"
      "=ignored\r\nno equals sign\r\n";
  const std::string path = dir.file("old.cof");
  write_text(path, text);
  Conversion c("", "");
  MSG_CAPTURE capture;
  ASSERT_TRUE(PGMIO_CCF::read_cof(FIO_PATH(path), c.ccf));
  EXPECT_EQ(c.ccf.get_version(), 2u);
  EXPECT_EQ(c.ccf.get_device(), "CDE");
  EXPECT_EQ(c.ccf.get_n_pages(), 2u);
  EXPECT_EQ(c.ccf.get_n_sof_files(0, 0), 1u);
  EXPECT_EQ(c.ccf.get_n_sof_files(0, 1), 1u);
  EXPECT_EQ(c.ccf.get_page_flags(0), 0x01);
  // Page 1 and Page 2 are both set in the second page item, which gives 2 + 4 = 6.
  EXPECT_EQ(c.ccf.get_page_flags(1), 0x06);
  EXPECT_EQ(c.ccf.get_user_code(), 0xABCDu);
  EXPECT_TRUE(c.ccf.get_prog_res());
  EXPECT_TRUE(c.ccf.is_chksum_as_usercode());
  EXPECT_TRUE(c.ccf.get_use_compression());
  EXPECT_EQ(c.ccf.get_int_clk_freq(), "25 MHz");
  EXPECT_EQ(c.ccf.get_freq_div(), 2.0);
  ASSERT_EQ(c.ccf.get_n_main_block_files(), 1u);
  EXPECT_FALSE(c.ccf.get_main_block_file(0)->is_absolute());
  // Type 9 is not known. It leaves a trace and the read still succeeds, unlike a design that
  // cannot be read.
  EXPECT_NE(std::find(capture.traces.begin(), capture.traces.end(), "Unrecognized type in tree."), capture.traces.end());
}

TEST(CcfRead, OlderFormatEdgeCases) {
  ScratchDir dir;
  {
    Conversion c("", "");  // version 0: nothing more read
    EXPECT_TRUE(pgmio_read_ccf_text("[Output]\nFilename=x.pof\n", c.ccf));
    EXPECT_TRUE(c.ccf.get_output_file().empty());
  }
  {
    Conversion c("", "");  // a frequency holding a blank stands as it is; mode from width in version 1
    EXPECT_TRUE(pgmio_read_ccf_text("[CCF Format]\nVersion=1\n[Output]\nFilename=x.pof\nConfiguration device=CDE\n"
                                    "Data width=4\n[POF CDE Options]\nClock frequency=500 kHz\n",
                                    c.ccf));
    EXPECT_EQ(c.ccf.get_int_clk_freq(), "500 kHz");
    // No Mode key is given. In version 1 the mode follows from the data width, and a width of 4
    // gives mode 2.
    EXPECT_EQ(c.ccf.get_passive_prog_mode(), 2u);
    EXPECT_EQ(c.ccf.get_width(), 4u);
  }
  {
    Conversion c("", "");  // a design that cannot be read stops the read
    MSG_CAPTURE capture;
    EXPECT_FALSE(pgmio_read_ccf_text("[CCF Format]\nVersion=2\n[Input]\nFile tree count=2\n[Input tree item 0]\ntype=2\n"
                                     "[Input tree item 1]\ntype=6\nFilepath=" + dir.file("none.sof") + "\n",
                                     c.ccf));
  }
  {
    Conversion c("", "");  // a claimed item count far beyond the items present ends with the file
    MSG_CAPTURE capture;
    // The read must stop once no items are left, and not count up to the claimed two billion.
    EXPECT_TRUE(pgmio_read_ccf_text("[CCF Format]\nVersion=2\n[Input]\nFile tree count=2000000000\n"
                                    "[Input tree item 0]\ntype=2\n[Input tree item 3]\ntype=8\n",
                                    c.ccf));
    // Items 1 and 2 are gaps before the last item present and count as unrecognized, as does item
    // 3 with its type 8. That makes three traces, and nothing is traced beyond item 3.
    EXPECT_EQ(std::count(capture.traces.begin(), capture.traces.end(), "Unrecognized type in tree."), 3);
  }
  {
    Conversion c("", "");  // HEX output options
    EXPECT_TRUE(pgmio_read_ccf_text("[CCF Format]\nVersion=2\n[Output]\nFilename=x.hex\n"
                                    "[Hexout Options]\nHexout start address=256\nHexout count direction=1\n",
                                    c.ccf));
    // The address is decimal here too; read as hexadecimal, 256 would be 598.
    EXPECT_EQ(c.ccf.get_hex_start_address(), 256u);
    // A direction of 1 means counting down in this format, whereas the XML format writes count 0
    // for the same setting. The two values must not be passed from one format to the other
    // unchanged.
    EXPECT_TRUE(c.ccf.get_hex_address_count_down());
  }
}

}  // namespace

namespace {

// The fuzz seeds are setup files of both formats: each reads without harm, the
// well-formed ones up to their design files (absent here), the hostile one
// with the XML error.
TEST(CofFuzzSeeds, EachSeedReads) {
  const std::string dir = std::string(CONFKIT_SOURCE_DIR) + "/fuzz/corpus/cof";
  const std::vector<std::string> names = directory_names(dir);
  // Without this check an empty or misplaced corpus directory would let the loop run zero times
  // and the test pass.
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    Conversion c("", "");
    MSG_CAPTURE capture;
    // Both formats go through the same call. Seeds not named below have no expected result; they
    // only have to be read without a crash. The writer then runs on whatever the read left behind,
    // so it must cope with a half-filled conversion after a failure.
    const bool ok = PGMIO_CCF::read_cof(FIO_PATH(dir + "/" + name), c.ccf);
    if (name == "entity_and_errors.cof") {
      EXPECT_FALSE(ok);
      EXPECT_TRUE(capture.has("EPGMIO_XML_ERROR"));
    } else if (name == "linden_options.cof") {  // an update without its old file
      EXPECT_FALSE(ok);
      EXPECT_TRUE(capture.has("OPGMIO_NO_OLD_POF_FILE"));
    } else if (name == "older_hex.ccf") {
      EXPECT_TRUE(ok) << name << testing::PrintToString(capture.identifiers());
    }
    (void)pgmio_cof_text(c.ccf);
  }
}

// Item numbers of the older format are bounded: a larger one is refused with
// its line, whatever its size (the largest 64-bit number once overflowed the
// item count).
TEST(CcfRead, OlderFormatItemNumbersAreBounded) {
  struct CASE {
    std::string number;
    bool accepted;
  };
  const CASE cases[] = {
      {"4095", true},
      {"0004095", true},
      {"4096", false},
      {"9223372036854775807", false},
      {"99999999999999999999999999", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    Conversion conversion("", "");
    MSG_CAPTURE capture;
    const std::string text = "[CCF Format]\nVersion=2\n[Input]\nFile tree count=9\n\n[Input tree item 0]\ntype=2\n"
                             "[Input tree item " + c.number + "]\ntype=8\n";
    EXPECT_EQ(pgmio_read_cof_text(text, "old.ccf", conversion.ccf), c.accepted);
    if (c.accepted) {
      EXPECT_TRUE(capture.messages.empty());
      continue;
    }
    ASSERT_FALSE(capture.messages.empty());
    EXPECT_EQ(capture.messages[0].identifier, "EPGMIO_COF_LINE_ERROR");
    EXPECT_EQ(capture.messages[0].text, "Line 8 of conversion setup file old.ccf: input tree item " + c.number +
                                            " is above the largest item number 4095");
  }
}

// The older format: a ninth page is refused with the line of its item; a
// configuration device without an option section in this format reads no
// options (no internal error), and sections the format does not know or that
// belong to another device are warned about with their lines.
TEST(CcfRead, OlderFormatPagesSectionsAndDevices) {
  {
    std::string text = "[CCF Format]\nVersion=2\n[Input]\nFile tree count=9\n";
    for (int i = 0; i < 9; ++i) text += "[Input tree item " + std::to_string(i) + "]\ntype=2\nPage 0=1\n";
    Conversion c("", "");
    MSG_CAPTURE capture;
    EXPECT_FALSE(pgmio_read_cof_text(text, "old.ccf", c.ccf));
    ASSERT_EQ(capture.identifiers(), std::vector<std::string>{"EPGMIO_COF_LINE_ERROR"});
    EXPECT_EQ(capture.messages[0].text,
              "Line 29 of conversion setup file old.ccf: input tree item 8 opens page 9; a conversion has at most "
              "8 pages");
  }
  {
    Conversion c("", "");
    MSG_CAPTURE capture;
    EXPECT_TRUE(pgmio_read_cof_text("[CCF Format]\nVersion=2\n[Output]\nFilename=x.pof\nConfiguration device=CDS16\n"
                                    "[POF CDE Options]\nJTAG user code=1234\n[Extra]\nkey=1\n",
                                    "old.ccf", c.ccf));
    EXPECT_TRUE(capture.internal_errors.empty());
    EXPECT_FALSE(c.ccf.get_file_options()->get_option_value(PCF_OPT_JTAG_USER_CODE).is_set());
    ASSERT_EQ(capture.identifiers(), (std::vector<std::string>{"WPGMIO_COF_LINE_WARNING", "WPGMIO_COF_LINE_WARNING"}));
    EXPECT_EQ(capture.messages[0].text,
              "Line 8 of conversion setup file old.ccf: section \"[Extra]\" is not part of a conversion setup file; "
              "it is not read");
    EXPECT_EQ(capture.messages[1].text,
              "Line 6 of conversion setup file old.ccf: section [POF CDE Options] holds no options of configuration "
              "device CDS16; it is not read");
  }
}

}  // namespace
