// confconv convert through the built executable, for the whole conversion:
// the conversion set the command line fills, read back from the setup file
// it saves (and the setup file saved again from that one, byte for byte);
// options beside --setup; bad usage; and conversions that fail their checks,
// after which nothing is left behind.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "confkit/conversion/pgmio_ccf.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/objfiles/pgmio_device_file_reader.h"
#include "confkit/core/pgmio_options.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/platform/notices.h"
#include "test_support.h"

namespace {

// Builds the path of a sample design below the build directory. Nothing here creates these files,
// so the samples must be built before the tests run. The tests compare this same string with what
// get_full_path() returns for a setup file read back, so it must already be in the form that
// function gives.
std::string sample(const std::string& name) {
  return std::string(CONFKIT_BINARY_DIR) + "/samples/bitstream/" + name + ".sof";
}

// Runs confconv convert in dir with a temporary directory of its own, which
// the command must leave empty.
PROGRAM_RESULT convert(const std::string& dir, const std::string& args) {
  // The child process gets this directory through TMPDIR. It has to outlive both the run and the
  // check below, since a leftover can only be seen while the directory still exists.
  ScratchDir temp;
  const PROGRAM_RESULT r = run_program(dir, "confconv", "convert " + args, "CI=true TMPDIR='" + temp.path() + "'");
  // EXPECT rather than ASSERT, because a fatal Google Test assertion cannot be used in a function
  // that returns a value. The check runs whatever the exit status, so refused conversions must
  // clean up their temporary files too.
  EXPECT_TRUE(directory_names(temp.path()).empty()) << args;
  return r;
}

// A conversion set read from a setup file, with the option set it fills.
struct READ_BACK {
  // Must stay declared before ccf: members are initialised in declaration order and ccf's
  // initialiser takes this address. Destruction goes the other way round, so the options also
  // outlive the set that was given them.
  PGMIO_FILE_OPTIONS options;
  PGMIO_CCF ccf{FIO_PATH(), "", &options};
};

std::vector<std::string> files_of(const PGMIO_CCF& ccf, uint32_t line, uint32_t page) {
  std::vector<std::string> paths;
  for (uint32_t i = 0; i < ccf.get_n_sof_files(line, page); ++i) {
    paths.push_back(ccf.get_sof_file(i, line, page)->get_path().get_full_path());
  }
  return paths;
}

// Google Test makes a new fixture object for each test, so each one starts with a scratch
// directory holding just user.bin and user.hex.
class ConfconvConvertSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string out, err;
    // The HEX input is made by the program's own hex command from 4096 equal bytes. The tests look
    // at how the file is referred to and not at its data. A fatal failure here keeps the test body
    // from running.
    write_bytes(dir.file("user.bin"), std::vector<uint8_t>(4096, 0x5A));
    ASSERT_EQ(run_command(built_program("confconv") + " hex '" + dir.file("user.bin") + "' -o '" +
                              dir.file("user.hex") + "'",
                          out, err),
              0)
        << err;
  }
  // The commands run in this directory, so relative names in their arguments, such as user.hex or
  // serial.pof, land here. Setup files are expected to hold the full path, which is why the checks
  // compare with dir.file().
  ScratchDir dir;
};

TEST_F(ConfconvConvertSetup, SavedSetupHoldsTheCommandLinesConversion) {
  const std::string hy215 = sample("hy215f484"), ft2040 = sample("ft2040cf780"), hy120 = sample("hy120f484"),
                    hy125 = sample("hy125"), dn = sample("dn1020sf484");
  struct CASE {
    const char* name;
    std::string args;
    std::function<void(const PGMIO_CCF&)> check;
  };
  const CASE cases[] = {
      {"serial configuration device by default", "'" + hy215 + "' -o serial.pof",
       [&](const PGMIO_CCF& c) {
         EXPECT_EQ(c.get_device(), "CDS16");  // the design's default configuration device
         EXPECT_EQ(c.get_passive_prog_mode(), PGMIO_ACTIVE_SERIAL);
         EXPECT_EQ(c.get_output_file().get_full_path(), dir.file("serial.pof"));
         EXPECT_EQ(c.get_n_pages(), 1u);
         EXPECT_EQ(c.get_width(), 1u);
         EXPECT_EQ(files_of(c, 0, 0), std::vector<std::string>{hy215});
         EXPECT_EQ(c.get_page_flags(0), 1u);
         EXPECT_EQ(c.get_page_user_name(0), "Page_0");
         EXPECT_FALSE(c.get_mem_map_file());
       }},
      {"CFI flash, two pages, addresses and HEX data",
       "'" + hy215 + "' --page 1 --start 0x200000 --end 0x2FFFFF '" + ft2040 +
           "' -o cfi.pof --device cfi64 --main-block user.hex --absolute --map "
           "--option option_start_address=0x3F0000",
       [&](const PGMIO_CCF& c) {
         EXPECT_EQ(c.get_device(), "CFI64");
         EXPECT_EQ(c.get_passive_prog_mode(), PGMIO_PASSIVE_SERIAL);
         EXPECT_EQ(c.get_n_pages(), 2u);
         EXPECT_EQ(files_of(c, 0, 0), std::vector<std::string>{hy215});
         EXPECT_EQ(files_of(c, 0, 1), std::vector<std::string>{ft2040});
         EXPECT_EQ(c.get_addr_scheme(0), PGMIO_PAGE_SEQUENTIAL);
         EXPECT_EQ(c.get_addr_scheme(1), PGMIO_PAGE_START_END);
         EXPECT_EQ(c.get_start_address(1), 0x200000u);
         EXPECT_EQ(c.get_end_address(1), 0x2FFFFFu);
         EXPECT_EQ(c.get_page_flags(1), 2u);
         ASSERT_EQ(c.get_n_main_block_files(), 1u);
         EXPECT_EQ(c.get_main_block_file(0)->get_path().get_full_path(), dir.file("user.hex"));
         EXPECT_TRUE(c.get_main_block_file(0)->is_absolute());
         EXPECT_EQ(c.get_n_bottom_boot_files(), 0u);
         EXPECT_TRUE(c.get_mem_map_file());
         EXPECT_EQ(c.get_option_start_address(), 0x3F0000u);
       }},
      {"Linden device, two pages, two data lines, file options",
       "'" + hy120 + "' --line 1 '" + hy125 + "' --page 1 --page-flags 6 --page-name second '" + hy125 +
           "' -o linden.pof --device CDE --option jtag_user_code=0x1234ABCD --option clock_frequency=50 "
           "--option clock_divisor=2.5 --option compression=1 --option disable_pullups=1 --bottom-boot user.hex",
       [&](const PGMIO_CCF& c) {
         EXPECT_EQ(c.get_device(), "CDE");
         EXPECT_EQ(c.get_passive_prog_mode(), PGMIO_PASSIVE_SERIAL);
         EXPECT_EQ(c.get_n_pages(), 2u);
         EXPECT_EQ(c.get_width(), 2u);
         EXPECT_EQ(files_of(c, 0, 0), std::vector<std::string>{hy120});
         EXPECT_EQ(files_of(c, 1, 0), std::vector<std::string>{hy125});
         EXPECT_EQ(files_of(c, 0, 1), std::vector<std::string>{hy125});
         EXPECT_TRUE(files_of(c, 1, 1).empty());
         EXPECT_EQ(c.get_page_flags(1), 6u);
         EXPECT_EQ(c.get_page_user_name(1), "second");
         EXPECT_EQ(c.get_user_code(), 0x1234ABCDu);
         EXPECT_EQ(c.get_int_clk_freq(), "50 MHz");
         EXPECT_DOUBLE_EQ(c.get_freq_div(), 2.5);
         EXPECT_TRUE(c.get_use_compression());
         EXPECT_TRUE(c.get_prog_res());
         EXPECT_FALSE(c.get_ext_clk());  // the internal oscillator unless told otherwise
         ASSERT_EQ(c.get_n_bottom_boot_files(), 1u);
         EXPECT_EQ(c.get_bottom_boot_file(0)->get_path().get_full_path(), dir.file("user.hex"));
         EXPECT_FALSE(c.get_bottom_boot_file(0)->is_absolute());
       }},
      {"older configuration device with its options",
       "'" + dn + "' -o old.pof --device CD1 --option low_voltage=1",
       [&](const PGMIO_CCF& c) {
         EXPECT_EQ(c.get_device(), "CD1");  // also the design's default
         EXPECT_EQ(c.get_passive_prog_mode(), PGMIO_PASSIVE_SERIAL);
         EXPECT_TRUE(c.get_low_voltage_eprom());
       }},
      {"JTAG Indirect Configuration file through a flash loader",
       "'" + hy215 + "' -o flash.jic --device CDS64 --flash-loader hy215f484",
       [&](const PGMIO_CCF& c) {
         EXPECT_EQ(c.get_device(), "CDS64");
         EXPECT_EQ(c.get_hlpr_device(), "HY215F484");
         EXPECT_EQ(c.get_passive_prog_mode(), PGMIO_ACTIVE_SERIAL);
       }},
      {"device HEX output settings", "'" + hy215 + "' -o image.hex --device CDS16 --hex-start 0x10000 --hex-count-down",
       [&](const PGMIO_CCF& c) {
         EXPECT_EQ(c.get_hex_start_address(), 0x10000u);
         EXPECT_TRUE(c.get_hex_address_count_down());
       }},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    PROGRAM_RESULT r = convert(dir.path(), c.args + " --check --save-setup first.cof");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Conversion Setup File ; " + dir.file("first.cof") + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("no programming file written"), std::string::npos) << r.out;
    std::string out, err;
    EXPECT_EQ(run_command("xmllint --noout '" + dir.file("first.cof") + "'", out, err), 0) << err;
    READ_BACK back;
    ASSERT_TRUE(PGMIO_CCF::read_cof(FIO_PATH(dir.file("first.cof")), back.ccf));
    c.check(back.ccf);
    // The setup file gives the same conversion again.
    r = convert(dir.path(), "--setup first.cof --check --save-setup second.cof");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_bytes(dir.file("second.cof")), read_bytes(dir.file("first.cof")));
  }
  // Nothing but the setup files and the inputs.
  EXPECT_EQ(directory_names(dir.path()), (std::vector<std::string>{"first.cof", "second.cof", "user.bin", "user.hex"}));
}

TEST_F(ConfconvConvertSetup, OptionsBesideTheSetupWin) {
  const std::string hy215 = sample("hy215f484"), ft2040 = sample("ft2040cf780");
  PROGRAM_RESULT r = convert(dir.path(), "'" + hy215 + "' --page 1 '" + ft2040 +
                                             "' -o cfi.pof --device CFI64 --main-block user.hex --option "
                                             "option_start_address=0x3F0000 --check --save-setup base.cof");
  ASSERT_EQ(r.status, 0) << r.err;
  // Scalars replace the setup's; page settings change the setup's page; the
  // rest stays.
  r = convert(dir.path(), "--setup base.cof -o other.pof --device CFI128 --page 1 --start 0x400000 --map "
                          "--main-block user.hex --absolute --check --save-setup changed.cof");
  ASSERT_EQ(r.status, 0) << r.err;
  READ_BACK back;
  ASSERT_TRUE(PGMIO_CCF::read_cof(FIO_PATH(dir.file("changed.cof")), back.ccf));
  const PGMIO_CCF& c = back.ccf;
  EXPECT_EQ(c.get_device(), "CFI128");
  EXPECT_EQ(c.get_output_file().get_full_path(), dir.file("other.pof"));
  EXPECT_EQ(c.get_n_pages(), 2u);
  EXPECT_EQ(files_of(c, 0, 1), std::vector<std::string>{ft2040});
  EXPECT_EQ(c.get_addr_scheme(1), PGMIO_PAGE_START);
  EXPECT_EQ(c.get_start_address(1), 0x400000u);
  EXPECT_TRUE(c.get_mem_map_file());
  // HEX files given for an area replace the setup's files of that area.
  ASSERT_EQ(c.get_n_main_block_files(), 1u);
  EXPECT_TRUE(c.get_main_block_file(0)->is_absolute());
  EXPECT_EQ(c.get_option_start_address(), 0x3F0000u);

  // Designs given replace every page of the setup.
  r = convert(dir.path(), "--setup base.cof '" + ft2040 + "' --check --save-setup replaced.cof");
  ASSERT_EQ(r.status, 0) << r.err;
  READ_BACK replaced;
  ASSERT_TRUE(PGMIO_CCF::read_cof(FIO_PATH(dir.file("replaced.cof")), replaced.ccf));
  EXPECT_EQ(replaced.ccf.get_device(), "CFI64");
  EXPECT_EQ(replaced.ccf.get_n_pages(), 1u);
  EXPECT_EQ(files_of(replaced.ccf, 0, 0), std::vector<std::string>{ft2040});
  EXPECT_EQ(replaced.ccf.get_output_file().get_full_path(), dir.file("cfi.pof"));
}

// A setup in the older line-oriented format is read too.
TEST_F(ConfconvConvertSetup, OlderSetupFormat) {
  // Each Filepath item belongs to the Page item before it: item 1 goes to page 0 and item 3 to
  // page 1. The user code is hexadecimal without a prefix, so 1234ABCD is read as 0x1234ABCD.
  write_text(dir.file("old.ccf"), "[CCF Format]\nVersion=2\n[Output]\nFilename=" + dir.file("old.pof") +
                                      "\nConfiguration device=cde\nData width=1\nMode=0\n"
                                      "[POF CDE Options]\nJTAG user code=1234ABCD\nUse internal clock=1\n"
                                      "Clock frequency=50\n[Input]\nFile tree count=4\n"
                                      "[Input tree item 0]\ntype=2\nPage 0=1\n"
                                      "[Input tree item 1]\ntype=6\nFilepath=" + sample("hy120f484") + "\n"
                                      "[Input tree item 2]\ntype=2\nPage 1=1\n"
                                      "[Input tree item 3]\ntype=6\nFilepath=" + sample("hy125") + "\n");
  // Saving turns the older format into the XML one, so the result can be read with read_cof like
  // the other setups.
  const PROGRAM_RESULT r = convert(dir.path(), "--setup old.ccf --check --save-setup new.cof");
  ASSERT_EQ(r.status, 0) << r.err;
  READ_BACK back;
  ASSERT_TRUE(PGMIO_CCF::read_cof(FIO_PATH(dir.file("new.cof")), back.ccf));
  const PGMIO_CCF& c = back.ccf;
  EXPECT_EQ(c.get_device(), "CDE");
  EXPECT_EQ(c.get_output_file().get_full_path(), dir.file("old.pof"));
  EXPECT_EQ(c.get_n_pages(), 2u);
  EXPECT_EQ(files_of(c, 0, 0), std::vector<std::string>{sample("hy120f484")});
  EXPECT_EQ(files_of(c, 0, 1), std::vector<std::string>{sample("hy125")});
  EXPECT_EQ(c.get_page_flags(1), 2u);
  EXPECT_EQ(c.get_user_code(), 0x1234ABCDu);
  // The older file says "Use internal clock=1", and the conversion set holds the opposite sense,
  // so the value must be inverted when it is read.
  EXPECT_FALSE(c.get_ext_clk());
  EXPECT_EQ(c.get_int_clk_freq(), "50 MHz");
}

TEST_F(ConfconvConvertSetup, HelpListsTheOptions) {
  // Help is a success: status 0, with the text on standard output and nothing on standard error.
  const PROGRAM_RESULT r = convert(dir.path(), "--help");
  EXPECT_EQ(r.status, 0);
  for (const char* option : {"--device", "--page", "--line", "--start", "--end", "--bottom-boot", "--main-block",
                             "--top-boot", "--absolute", "--flash-loader", "--option", "--map", "--map-svg",
                             "--remote-update", "--local-update", "--diff", "--setup", "--save-setup"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(r.err, "");
}

// The designs an update flow needs: "confconv sample" with the update on.
TEST_F(ConfconvConvertSetup, SampleDesignsWithAnUpdateOn) {
  struct CASE {
    const char* option;
    bool remote, local;
  };
  // Each round overwrites u.sof. The plain design comes first to show that neither flag is set
  // unless asked for, and the other two show that each option sets its own flag and leaves the
  // other clear.
  for (const CASE& c : {CASE{"", false, false}, CASE{"--remote-update", true, false}, CASE{"--local-update", false, true}}) {
    SCOPED_TRACE(c.option);
    std::string out, err;
    ASSERT_EQ(run_command(built_program("confconv") + " sample --device HY120F484 " + c.option + " '" +
                              dir.file("u.sof") + "'",
                          out, err),
              0)
        << err;
    int32_t time = 0;
    std::unique_ptr<PGMIO_BITFIELD> bitfield;
    PGM_DEVICE* device = nullptr;
    ASSERT_TRUE(PGMIO_DEVICE_FILE_READER::read_file(dir.file("u.sof"), time, bitfield, device, "", nullptr, nullptr));
    EXPECT_EQ(bitfield->is_remote_update(), c.remote);
    EXPECT_EQ(bitfield->is_local_update(), c.local);
  }
  std::string out, err;
  // A configuration device's sample is not an SRAM Object File, so the update option is refused as
  // bad usage, with status 2 rather than 1.
  EXPECT_EQ(run_command(built_program("confconv") + " sample --device CDS4 --remote-update '" + dir.file("c.pof") + "'",
                        out, err),
            2)
      << err;
  EXPECT_NE(err.find("apply to SRAM Object Files only"), std::string::npos) << err;
}

// Every refusal names its cause, fails, and leaves the directory as it was.
TEST_F(ConfconvConvertSetup, RefusalsWriteNothing) {
  const std::string hy215 = sample("hy215f484"), hy120 = sample("hy120f484"), hy125 = sample("hy125"),
                    dn = sample("dn1020sf484");
  write_text(dir.file("empty.cof"), "[CCF Format]\nVersion=0\n");
  write_text(dir.file("text.cof"), "no setup in here\n");
  write_text(dir.file("bad.cof"), "<?xml version=\"1.0\" encoding=\"US-ASCII\" standalone=\"yes\"?>\n<cof><width>");
  write_text(dir.file("old.pof"), "the previous output");
  struct CASE {
    const char* name;
    std::string args;
    int status;
    std::string message;
  };
  const CASE cases[] = {
      {"unknown configuration device", "'" + hy215 + "' -o out.pof --device CDX9", 1,
       "Device CDX9 is not supported"},
      {"a design the device cannot configure", "'" + dn + "' -o out.pof --device CDS16 --mode ps", 1,
       "Configuration device CDS16 cannot configure device DN1020SF484"},
      {"a mode the configuration device does not serve", "'" + hy215 + "' -o out.pof --device CDS16 --mode fpp", 1,
       "Configuration device CDS16 cannot be used with selected programming mode"},
      {"an older device in active serial mode", "'" + hy215 + "' -o out.pof --device CDB --mode as", 1,
       "Configuration device CDB cannot be used with selected programming mode"},
      {"pages serving the same page", "'" + hy120 + "' --page 1 --page-flags 1 '" + hy125 + "' -o out.pof --device CDE",
       1, "SOF Data items must have unique page numbers"},
      {"two pages in a raw output", "'" + hy215 + "' --page 1 '" + hy215 + "' -o out.rbf", 1,
       "do not support multiple pages"},
      {"an option of another device", "'" + hy215 + "' -o out.pof --option low_voltage=1", 1,
       "option low_voltage does not apply to configuration device CDS16"},
      {"an address for page 0 of a serial device", "'" + hy215 + "' --start 0x1000 -o out.pof", 1,
       "only a CFI flash takes an address for page 0"},
      {"a missing HEX file", "'" + hy215 + "' -o out.pof --device CFI64 --main-block none.hex", 1,
       "cannot read the HEX file 'none.hex'"},
      {"a missing design", "none.sof -o out.pof", 1, "cannot read a design from 'none.sof'"},
      {"unwritable output", "'" + hy215 + "' -o no-dir/out.pof", 1, "cannot write 'no-dir/out.pof'"},
      {"two outputs of one name", "'" + hy215 + "' -o out.pof --map --save-setup out.map", 1,
       "two outputs would be '" + dir.file("out.map") + "'"},
      {"unwritable picture", "'" + hy215 + "' -o out.pof --map-svg no-dir/map.svg", 1, "cannot write 'no-dir/map.svg'"},
      {"top-boot data in a setup", "'" + hy215 + "' -o out.pof --device CFI64 --top-boot user.hex --save-setup s.cof",
       1, "a setup file holds no top-boot HEX files"},
      {"missing setup file", "--setup none.cof", 1, "cannot take the conversion from setup file 'none.cof'"},
      {"setup without a conversion", "--setup empty.cof", 1, "holds no conversion"},
      {"a file that is no setup file", "--setup text.cof", 1,
       dir.file("text.cof") + " is not a conversion setup file -- expected the declaration"},
      {"broken setup file", "--setup bad.cof", 1, "cannot take the conversion from setup file 'bad.cof'"},
      {"unknown output type", "'" + hy215 + "' -o out.xyz --device CDS16", 1, "names no programming file type"},
      {"--end without --start", "'" + hy215 + "' --page 1 --end 0x1000 '" + hy215 + "' -o out.pof", 2,
       "--end needs --start for page 1"},
      {"--end before --start", "'" + hy215 + "' --page 1 --start 0x2000 --end 0x1000 '" + hy215 + "' -o out.pof", 2,
       "--end lies before --start for page 1"},
      {"--absolute alone", "'" + hy215 + "' --absolute -o out.pof", 2, "--absolute follows"},
      {"unknown file option", "'" + hy215 + "' --option speed=1 -o out.pof", 2, "not an option"},
      {"bad file option value", "'" + hy215 + "' --option low_voltage=2 -o out.pof", 2,
       "not a value of option low_voltage: 2"},
      {"page 8", "'" + hy215 + "' --page 8 -o out.pof", 2, "--page: '8' is not a page number (0 to 7)"},
      {"line 8", "'" + hy215 + "' --line=8 -o out.pof", 2, "--line: '8' is not a data line (0 to 7)"},
      {"difference file without update", "'" + hy215 + "' --diff d.pof -o out.pof", 2,
       "--diff names the difference file"},
      {"two updates", "--remote-update old.pof --local-update old.pof '" + hy215 + "' -o out.pof", 2,
       "--remote-update excludes --local-update"},
      {"no output", "'" + hy215 + "' --device CDS16", 2, "Usage: confconv convert"},
  };
  const std::vector<std::string> before = directory_names(dir.path());
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    const PROGRAM_RESULT r = convert(dir.path(), c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(directory_names(dir.path()), before);
    EXPECT_EQ(read_text(dir.file("old.pof")), "the previous output");
  }
}

}  // namespace
