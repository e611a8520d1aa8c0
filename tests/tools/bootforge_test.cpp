// bootforge through the built executable: its command line, every message
// with its stream, the checks against the boot mode, the files of both boot
// modes read back by our readers and by outside tools, and the exit status.
#include <gtest/gtest.h>

#include <gelf.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/objfiles/pgmio_device_file_reader.h"
#include "confkit/platform/bootpack.h"
#include "confkit/platform/buildstamp.h"
#include "confkit/platform/pathkit.h"
#include "test_support.h"

namespace {

using RESULT = PROGRAM_RESULT;

std::string samples() { return std::string(CONFKIT_BINARY_DIR) + "/samples/boot"; }

RESULT run_bootforge(const std::string& dir, const std::string& args) { return run_program(dir, "bootforge", args); }

std::string version_block(const std::string& name) {
  return "\n" + name + "\n" + ver_get_korvex_full_version() + "\n" + ver_get_korvex_copyright_ascii() + "\n";
}

std::string usage_text(const std::string& n) {
  return std::string("") +
         "\n" +
         "Usage:\n" +
         "------\n" +
         "\n" +
         "" + n + " -v | --version\n" +
         "\n" +
         "" + n + " -h | ? | --help\n" +
         "\n" +
         "        ** or **\n" +
         "\n" +
         "" + n + " <flash programming file options> <file name>.sbd\n" +
         "             [<file name>.sbi] [<file name>.hex]\n" +
         "\n" +
         "" + n + " <passive programming file options> <file name>.sbd\n" +
         "             <file name>.psof [<file name>.hex]\n" +
         "\n" +
         "" + n + " <Simulator initialization file options>\n" +
         "             <file name>.sbd [<file name>.hex]\n" +
         "\n" +
         "\n" +
         "Option:                 Action:\n" +
         "-------                 -------\n" +
         "\n" +
         "-v | --version          Displays the version of the " + n + "\n" +
         "                        utility you are using.\n" +
         "\n" +
         "-h | ? | --help         Displays this help information.\n" +
         "\n" +
         "<file name>.sbd         Specifies the System Build Descriptor\n" +
         "                        File (.sbd) you want to use as an input\n" +
         "                        file.\n" +
         "\n" +
         "<file name>.hex         Specifies a Hexadecimal (Intel-Format)\n" +
         "                        File (.hex) you want to use as an input\n" +
         "                        file. You can use multiple HEX Files as\n" +
         "                        input files by using this command\n" +
         "                        multiple times.\n" +
         "\n" +
         "<file name>.sbi         Specifies the Slave Binary Image\n" +
         "                        File (.sbi) you want to use as an\n" +
         "                        input file for generating a boot data file.\n" +
         "\n" +
         "<file name>.psof        Specifies the programmable logic Partial\n" +
         "                        SRAM Object File (.psof) you want to use\n" +
         "                        as an input file for generating a\n" +
         "                        Hexadecimal (Intel-Format) Output File\n" +
         "                        (.hexout), Programmer Object File (.pof),\n" +
         "                        Raw Binary File (.rbf), SRAM Object\n" +
         "                        File (.sof), or Tabular Text File (.ttf).\n" +
         "\n" +
         "\n" +
         "<flash programming file options>\n" +
         "\n" +
         "Option:                 Action:\n" +
         "-------                 -------\n" +
         "\n" +
         "-b <filename>.o         Specifies that you want to generate a\n" +
         "  | --bootdata          boot data file with the specified\n" +
         "    <file name>.o       name.\n" +
         "\n" +
         "-nc |--no-compression   Specifies that you do not want the\n" +
         "                        " + n + " utility to compress the\n" +
         "                        boot data in the boot data file.\n" +
         "\n" +
         "\n" +
         "<passive programming file options>\n" +
         "\n" +
         "Option:                Action:\n" +
         "-------                -------\n" +
         "\n" +
         "-x <file name>.hexout   Specifies that you want to generate a\n" +
         "  | --hexout <file      Hexadecimal (Intel-Format) Output\n" +
         "    name>.hexout        File (.hexout) with the specified name.\n" +
         "                        When you use this option, you must use\n" +
         "                        the -a <address> or\n" +
         "                        --hexout-addr <address> option\n" +
         "                        described below.\n" +
         "\n" +
         "-a <address>            Specifies the start address for the\n" +
         "  | --hexout-addr       Hexadecimal(Intel-Format) Output\n" +
         "    <address>           File (.hexout) you want to generate.\n" +
         "                        You must use this option when you use\n" +
         "                        the -x <file name>.hexout or\n" +
         "                        --hexout <file name>.hexout option\n" +
         "                        described above.\n" +
         "\n" +
         "-p <file name>.pof      Specifies that you want to generate a\n" +
         "  | --pof <file         Programmer Object File (.pof) with the\n" +
         "    name>.pof           specified name. When you use this\n" +
         "                        option, you can use the -e or\n" +
         "                        --serial-eprom option described below,\n" +
         "                        and the CDB, CDC, CDD or CDE option\n" +
         "                        described below.\n" +
         "\n" +
         "-e | --serial-eprom     Specifies that you want to generate a\n" +
         "                        Programmer Object File (.pof) to\n" +
         "                        program a serial EPROM configuration\n" +
         "                        device. You must use this option when\n" +
         "                        you use the -p <file name>.pof or\n" +
         "                        --pof <file name>.pof option\n" +
         "                        described above. When you use this\n" +
         "                        option, you must use the CDB, CDC,\n" +
         "                        CDD or CDE option described below.\n" +
         "\n" +
         "CDB | CDC | CDD      Specifies the type of serial EPROM\n" +
         "  | CDE               configuration device for which you\n" +
         "                        want to generate a Programmer Object\n" +
         "                        File (.pof). You must use this option\n" +
         "                        if you use the -e or --serial-eprom\n" +
         "                        option described above.\n" +
         "\n" +
         "-r <file name>.rbf      Specifies that you want to generate a\n" +
         "  | --rbf <file         Raw Binary File (.rbf) with the\n" +
         "    name>.rbf           specified name.\n" +
         "\n" +
         "-s <file name>.sof      Specifies that you want to generate an\n" +
         "  | --sof <file         SRAM Object File (.sof) with the\n" +
         "    name>.sof           specified name.\n" +
         "\n" +
         "-t <file name>.ttf      Specifies that you want to generate a\n" +
         "  | --ttf <file         Tabular Text File (.ttf) with the\n" +
         "    name>.ttf           specified name.\n" +
         "\n" +
         "\n" +
         "<Simulator initialization file options>\n" +
         "\n" +
         "Option:                 Action:\n" +
         "-------                 -------\n" +
         "\n" +
         "-m <name>               Specifies that you want to generate\n" +
         "  | --model-init        Simulator initialization files that use\n" +
         "    <name>              the specified name as part of each file\n" +
         "                        name. For example, if you use the\n" +
         "                        command-line command '-m example', the\n" +
         "                        " + n + " utility generates Simulator\n" +
         "                        initialization files where each file\n" +
         "                        has the name 'example.<extension>'. The\n" +
         "                        " + n + " utility determines the\n" +
         "                        extensions of the files it generates.\n" +
         "\n";

}

const std::string k_failed = "Info: Operation failed\n";
const std::string k_done = "Info: All done!\n";

// An Intel HEX data record, with its checksum worked out here.
std::string hex_record(uint16_t address, uint8_t type, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                                static_cast<uint8_t>(address), type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  std::string line = ":";
  char digits[3];
  for (uint8_t b : bytes) {
    sum += b;
    std::snprintf(digits, sizeof digits, "%02X", b);
    line += digits;
  }
  std::snprintf(digits, sizeof digits, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  return line + digits + "\n";
}

// A descriptor of the smallest processor device with four small memories.
std::string descriptor(const std::string& boot, int type = 0, const std::string& device = "SXTA1F484",
                       const std::string& extra = "config_device CDC\n") {
  return "# test design\n"
         "device " + device + "\n"
         "device_type " + std::to_string(type) + "\n"
         "boot " + boot + "\n" + extra +
         "memory sram0  0x0000 0x100\n"
         "memory sram1  0x1000 0x40\n"
         "memory dpram0 0x2000 0x20\n"
         "memory dpram1 0x3000 0x10\n";
}

// The scratch directory holds flash.sbd, serial.sbd, data.hex (four bytes in
// sram0, two in dpram0) and copies of the smallest sample's files.
struct FIXTURE {
  ScratchDir dir;
  FIXTURE() {
    write_text(dir.file("flash.sbd"), descriptor("flash"));
    write_text(dir.file("serial.sbd"), descriptor("serial"));
    write_text(dir.file("data.hex"), hex_record(0, 0, {1, 2, 3, 4}) + hex_record(0x2000, 0, {0xAA, 0xBB}) +
                                         hex_record(0, 1, {}));
    FIO_FILE_SYSTEM::copy_file(FIO_PATH(samples() + "/sxta1f484.psof"), FIO_PATH(dir.file("d.psof")), true);
    FIO_FILE_SYSTEM::copy_file(FIO_PATH(samples() + "/sxta1f484.sbi"), FIO_PATH(dir.file("d.sbi")), true);
  }
  std::string f(const std::string& name) const { return dir.file(name); }
  bool has(const std::string& name) const { return FIO_FILE_SYSTEM::exists(FIO_PATH(dir.file(name))); }
};

std::string command_out(const std::string& command) {
  std::string out, err;
  EXPECT_EQ(run_command(command, out, err), 0) << command << "\n" << err;
  return out;
}

TEST(BootforgeTool, HelpAndVersion) {
  ScratchDir dir;
  const std::string v = version_block("bootforge");
  const std::string u = usage_text("bootforge");
  struct CASE {
    const char* args;
    std::string out;
  };
  const std::vector<CASE> cases = {
      {"", v + u},  // no arguments at all
      {"-v", v},
      {"-V", v},  // not in the usage text, works the same
      {"--version", v},
      {"-h", v + u},
      {"'?'", v + u},
      {"--help", v + u},
      {"-v -h", v + u},  // help wins over version
      {"-v missing.sbd", v},  // nothing is looked at
  };
  for (const auto& c : cases) {
    const RESULT r = run_bootforge(dir.path(), c.args);
    EXPECT_EQ(r.status, 0) << c.args;
    EXPECT_EQ(r.out, c.out) << c.args;
    EXPECT_EQ(r.err, "") << c.args;
  }
}

TEST(BootforgeTool, ParseErrorsPrintUsageAndFail) {
  ScratchDir dir;
  struct CASE {
    const char* args;
    std::string errors;
    std::string out = k_failed;
  };
  const std::vector<CASE> cases = {
      {"-s", "Error: No value is provided for the option '-s'\n"},
      {"a.sbd --hexout-addr", "Error: No value is provided for the option '--hexout-addr'\n"},
      {"-e XYZ a.sbd", "Error: Option '-e' has an invalid value 'XYZ'\n"},
      {"-a -5 a.sbd", "Error: Option '-a' has an invalid value '-5'\n"},
      // The re-specified error has no line break; the value is not taken
      // and becomes a HEX input.
      {"-s a -s b", "Error: '-s': Un-recognisied/re-specified option"},
      {"-a 1 --hexout-addr 2", "Error: '--hexout-addr': Un-recognisied/re-specified option"},
      {"-e cde --serial-eprom CDB", "Error: '--serial-eprom': Un-recognisied/re-specified option"},
      {"-d one --device-name two", "Error: '--device-name': Un-recognisied/re-specified option"},
      {"a.sbd B.SBD", "Error: 'B.SBD': Un-recognised option, or re-specify 'SBD' file\n"},
      {"x.psof y.Psof", "Error: 'y.Psof': Un-recognised option, or re-specify 'PSOF' file\n"},
      {"x.sbi y.sbi", "Error: 'y.sbi': Un-recognised option, or re-specify 'SBI' file\n"},
      {"m.hex ./sub/../m.hex", "Error: './sub/../m.hex': Un-recognised option, or re-specify 'HEX' file\n"},
      {"-z -z", "Error: '-z': Un-recognised option.\n"},
      {"-h -s", "Error: No value is provided for the option '-s'\n"},  // the error wins over help
      {"-q -e XYZ", "Error: Option '-e' has an invalid value 'XYZ'\n", ""},  // quiet: no information line
      // Every argument is examined.
      {"x.sbd y.sbd -e no -a -1 -m",
       "Error: 'y.sbd': Un-recognised option, or re-specify 'SBD' file\n"
       "Error: Option '-e' has an invalid value 'no'\n"
       "Error: Option '-a' has an invalid value '-1'\n"
       "Error: No value is provided for the option '-m'\n"},
  };
  for (const auto& c : cases) {
    const RESULT r = run_bootforge(dir.path(), c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.out, c.out) << c.args;
    EXPECT_EQ(r.err, c.errors + usage_text("bootforge")) << c.args;
  }
}

TEST(BootforgeTool, DescriptorMissingOrRefused) {
  FIXTURE fx;
  const std::string missing = "Error: No SBD file is specified, or the specified SBD file does not exsit.\n";
  for (const char* args : {"-b out", "gone.sbd -b out", "data.hex -m sim"}) {
    const RESULT r = run_bootforge(fx.dir.path(), args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.err, missing + usage_text("bootforge")) << args;
    EXPECT_EQ(r.out, k_failed) << args;
  }
  write_text(fx.f("bad.sbd"), "device SXTA1F484\ndevice_type 0\nboot sometimes\n");
  const RESULT r = run_bootforge(fx.dir.path(), "bad.sbd -m sim");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: " + fx.f("bad.sbd") +
                       ": line 3: boot mode 'sometimes' is not 'flash' or 'serial'\n"
                       "Error: Failed to create memory image from SBD file. There may be invalid settings in SBD "
                       "file.\n");
  EXPECT_EQ(r.out, k_failed);
  EXPECT_FALSE(fx.has("sim.regs"));
}

TEST(BootforgeTool, OptionsAgainstTheBootMode) {
  FIXTURE fx;
  const std::string d = fx.dir.path() + "/";
  const std::string flash = "Info: Boot mode is: boot-from-flash.\n";
  const std::string serial = "Info: Boot mode is: boot-from-serial.\n";
  const std::string no_hex = "Info: No input Hex file is provided.\n";
  const std::string sims = "Info: Writing simulation initialization files. Base name: sim\n";
  struct CASE {
    std::string args;
    int status;
    std::string out;
    std::string err;
    std::vector<std::string> written;  // the files the run leaves
  };
  const std::vector<CASE> cases = {
      {"flash.sbd -s x -p x -r x -t x -x x -a 0 -b boot", 1,
       flash + "Error: SBD file specifies boot-from-flash mode. Cannot generate '" + d + "x.sof'\n" +
           "Error: SBD file specifies boot-from-flash mode. Cannot generate '" + d + "x.pof'\n" +
           "Error: SBD file specifies boot-from-flash mode. Cannot generate '" + d + "x.rbf'\n" +
           "Error: SBD file specifies boot-from-flash mode. Cannot generate '" + d + "x.ttf'\n" +
           "Error: SBD file specifies boot-from-flash mode. Cannot generate '" + d + "x.hexout'\n" + k_failed,
       "", {}},
      {"flash.sbd d.sbi", 1, flash + k_failed,
       "Error: SBD file specifies boot-from-flash mode, but no boot data file or model initialization files are "
       "specified.\n",
       {}},
      {"flash.sbd d.psof -e cdd -m sim", 0,
       flash + "Warning: SBD file specifies boot-from-flash mode. Input '" + d + "d.psof' is ignored.\n" +
           "Warning: SBD file specifies boot-from-flash mode. Input 'cdd' is ignored.\n" + no_hex + sims + k_done,
       "", {"sim.regs", "sim.sram0", "sim.sram1", "sim.dpram0", "sim.dpram1"}},
      {"serial.sbd d.psof -b boot -r x", 1,
       serial + "Error: SBD file specifies boot-from-serial mode. Cannot generate '" + d + "boot.o'\n" + k_failed, "",
       {}},
      {"serial.sbd d.psof d.sbi", 1, serial + k_failed,
       "Error: SBD file specifies boot-from-serial mode, but no output programming file or model initialization "
       "files are specified.\n",
       {}},
      {"serial.sbd d.psof -x x", 1, serial + k_failed,
       "Error: No start address associated with Hex-output is specified.\n", {}},
      {"serial.sbd -r x", 1, serial + k_failed,
       "Error: SBD file specifies boot-from-serial mode, but no PSOF file is specified, or the specifed PSOF file "
       "doesn't exist.\n",
       {}},
      {"serial.sbd gone.psof -r x", 1, serial + k_failed,
       "Error: SBD file specifies boot-from-serial mode, but no PSOF file is specified, or the specifed PSOF file "
       "doesn't exist.\n",
       {}},
      // Only the simulation files: the partial SRAM Object File is dropped.
      {"serial.sbd d.psof -m sim", 0,
       serial + "Warning: PSOF file is not needed for generating model initialization files. Input '" + d +
           "d.psof' is ignored.\n" + no_hex + sims + k_done,
       "", {"sim.regs", "sim.sram0", "sim.sram1", "sim.dpram0", "sim.dpram1"}},
      {"serial.sbd d.psof d.sbi -a 16 -r x", 0,
       serial + "Warning: SBD file specifies boot-from-serial mode. Input '" + d + "d.sbi' is ignored.\n" +
           "Warning: Specify hex-out start address, but no hex-out file. Hex-out start address is ignored.\n" +
           no_hex + "Info: PSOF says the device name is: SXTA1F484\n" + "Info: Writing '" + d + "x.rbf'\n" + k_done,
       "", {"x.rbf"}},
  };
  const std::set<std::string> inputs = {"flash.sbd", "serial.sbd", "data.hex", "d.psof", "d.sbi"};
  for (const auto& c : cases) {
    const RESULT r = run_bootforge(fx.dir.path(), c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.out, c.out) << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
    std::vector<std::string> left;
    for (const std::string& name : directory_names(fx.dir.path())) {
      if (inputs.count(name) == 0) {
        left.push_back(name);
        FIO_FILE_SYSTEM::remove(FIO_PATH(fx.f(name)));
      }
    }
    std::vector<std::string> want = c.written;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(left, want) << c.args;
  }
}

// The boot data of a flash run read back three ways: by our reader, by
// packetlens and by readelf, compressed and not.
TEST(BootforgeTool, FlashBootDataReadBack) {
  FIXTURE fx;
  const std::string d = fx.dir.path() + "/";
  const RESULT r = run_bootforge(fx.dir.path(), "flash.sbd d.sbi data.hex -b boot");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Info: Boot mode is: boot-from-flash.\n"
                   "Info: Reading '" + d + "data.hex'\n"
                   "Info: Writing boot data to: " + d + "boot.o\n"
                   "Info: Object (boot data) file contains PLD data from '" + d + "d.sbi'\n" + k_done);
  EXPECT_EQ(r.err, "");

  MIMG_BOOT_DATA_SRC back(nullptr);
  ASSERT_NE(back.read_elf(fx.f("boot.o").c_str()), 0) << back.last_error();
  EXPECT_TRUE(back.extras().compressed);
  EXPECT_EQ(back.extras().pld, read_bytes(fx.f("d.sbi")));
  const MIMG_REGION* sram0 = back.image().find_region("sram0");
  ASSERT_NE(sram0, nullptr);
  std::vector<uint8_t> want(0x100, 0);
  want[0] = 1, want[1] = 2, want[2] = 3, want[3] = 4;
  EXPECT_EQ(sram0->bytes, want);
  EXPECT_EQ(*back.image().find_setting("boot_from_flash"), "1");
  EXPECT_EQ(*back.image().find_setting("device"), "SXTA1F484");
  EXPECT_EQ(*back.image().find_setting("design"), "flash");  // the descriptor's base name

  const RESULT lens = run_program(fx.dir.path(), "packetlens", "boot.o");
  EXPECT_EQ(lens.status, 0) << lens.err;
  for (const char* line : {"Compression: zlib\n", "PLD data: 154931 bytes for IDCODE 0x0203B0FF\n",
                           "Region 'dpram0': 0x00002000-0x0000201F, 32 bytes\n",
                           "  00002000: AA BB 00 00 00 00 00 00 00 00 00 00 00 00 00 00  |................|\n"}) {
    EXPECT_NE(lens.out.find(line), std::string::npos) << line << lens.out;
  }
  // readelf inflates the sections itself.
  const std::string sections = command_out("readelf -S -W '" + fx.f("boot.o") + "'");
  for (const char* name : {"sram0", "sram1", "dpram0", "dpram1", ".mimg.pld"}) {
    const size_t at = sections.find(std::string(" ") + name + " ");
    ASSERT_NE(at, std::string::npos) << name << sections;
    const std::string line = sections.substr(at, sections.find('\n', at) - at);
    EXPECT_NE(line.find("  C "), std::string::npos) << line;
  }
  const std::string dpram0 = command_out("readelf -z -x dpram0 '" + fx.f("boot.o") + "'");
  EXPECT_NE(dpram0.find("0x00002000 aabb0000 00000000 00000000 00000000"), std::string::npos) << dpram0;

  // -nc: the regions are allocated sections with the bytes as they are.
  const RESULT plain = run_bootforge(fx.dir.path(), "-q flash.sbd d.sbi data.hex -b plain -nc");
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, "");
  MIMG_BOOT_DATA_SRC uncompressed(nullptr);
  ASSERT_NE(uncompressed.read_elf(fx.f("plain.o").c_str()), 0) << uncompressed.last_error();
  EXPECT_FALSE(uncompressed.extras().compressed);
  EXPECT_EQ(uncompressed.image(), back.image());
  EXPECT_EQ(uncompressed.extras().pld, back.extras().pld);
  const std::string plain_sections = command_out("readelf -S -W '" + fx.f("plain.o") + "'");
  const size_t at = plain_sections.find(" sram0 ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(plain_sections.substr(at, plain_sections.find('\n', at) - at).find(" WA "), std::string::npos);
  EXPECT_NE(command_out("readelf -x sram0 '" + fx.f("plain.o") + "'").find("0x00000000 01020304 00000000"),
            std::string::npos);
}

TEST(BootforgeTool, FlashBootWithoutProgrammableLogicData) {
  FIXTURE fx;
  const std::string d = fx.dir.path() + "/";
  struct CASE {
    std::string args;
    std::string line;
  };
  const std::vector<CASE> cases = {
      {"flash.sbd -b boot", "Info: No SBI file is provided. The object (boot data) file contains no PLD data\n"},
      {"flash.sbd gone.sbi -b boot",
       "Warning: '" + d + "gone.sbi' does not exist. The object (boot data) file contains no PLD data\n"},
  };
  for (const auto& c : cases) {
    const RESULT r = run_bootforge(fx.dir.path(), c.args);
    EXPECT_EQ(r.status, 0) << c.args << r.err;
    EXPECT_EQ(r.out, "Info: Boot mode is: boot-from-flash.\n"
                     "Info: No input Hex file is provided.\n"
                     "Info: Writing boot data to: " + d + "boot.o\n" + c.line + k_done)
        << c.args;
    MIMG_BOOT_DATA_SRC back(nullptr);
    ASSERT_NE(back.read_elf(fx.f("boot.o").c_str()), 0) << back.last_error();
    EXPECT_TRUE(back.extras().pld.empty()) << c.args;
    EXPECT_EQ(back.image().regions().size(), 4u);
  }
  // A slave binary image of another device is refused.
  FIO_FILE_SYSTEM::copy_file(FIO_PATH(samples() + "/sxta4f672.sbi"), FIO_PATH(fx.f("other.sbi")), true);
  FIO_FILE_SYSTEM::remove(FIO_PATH(fx.f("boot.o")));
  const RESULT r = run_bootforge(fx.dir.path(), "-q flash.sbd other.sbi -b boot");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: '" + d + "other.sbi' was made for the device with IDCODE 0x0203A0FF, not for 0x0203B0FF\n");
  EXPECT_FALSE(fx.has("boot.o"));
}

// Every programming file of a serial run, each read back by another reader.
TEST(BootforgeTool, SerialProgrammingFilesReadBack) {
  FIXTURE fx;
  const std::string d = fx.dir.path() + "/";
  const RESULT r = run_bootforge(fx.dir.path(), "serial.sbd d.psof data.hex -s o -p o -r o -t o -x o -a 0x10000 -e cde");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Info: Boot mode is: boot-from-serial.\n"
                   "Info: Reading '" + d + "data.hex'\n"
                   "Info: PSOF says the device name is: SXTA1F484\n"
                   "Info: Writing '" + d + "o.sof'\n"
                   "Info: Writing '" + d + "o.pof'\n"
                   "Info: Writing '" + d + "o.rbf'\n"
                   "Info: Writing '" + d + "o.ttf'\n"
                   "Info: Writing '" + d + "o.hexout'; Start address = 0x10000\n" + k_done);
  EXPECT_EQ(r.err, "");

  // The SRAM Object File carries the memory image with the HEX data.
  const RESULT lens = run_program(fx.dir.path(), "packetlens", "o.sof");
  EXPECT_EQ(lens.status, 0) << lens.err;
  EXPECT_NE(lens.out.find("  00000000: 01 02 03 04 00 00"), std::string::npos) << lens.out;
  EXPECT_NE(lens.out.find("  00002000: AA BB 00 00"), std::string::npos) << lens.out;

  // "-e cde" is matched in any case and the Programmer Object File is for CDE.
  int32_t status = 0;
  std::unique_ptr<PGMIO_BITFIELD> bitfield;
  PGM_DEVICE* device = nullptr;
  ASSERT_TRUE(PGMIO_DEVICE_FILE_READER::read_file(fx.f("o.pof"), status, bitfield, device, "", nullptr, nullptr));
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->get_name(), "CDE");

  // The raw outputs hold one bitstream: the Tabular Text File's numbers and
  // the HEX output (read by srecord, from its start address) are the RBF.
  const std::vector<uint8_t> rbf = read_bytes(fx.f("o.rbf"));
  ASSERT_FALSE(rbf.empty());
  std::vector<uint8_t> ttf;
  {
    const std::string text = read_text(fx.f("o.ttf"));
    unsigned value = 0;
    bool in_number = false;
    for (char c : text) {
      if (c >= '0' && c <= '9') {
        value = value * 10 + static_cast<unsigned>(c - '0');
        in_number = true;
      } else if (in_number) {
        ttf.push_back(static_cast<uint8_t>(value));
        value = 0;
        in_number = false;
      }
    }
    if (in_number) ttf.push_back(static_cast<uint8_t>(value));
  }
  EXPECT_EQ(ttf, rbf);
  const std::string info = command_out("srec_info '" + fx.f("o.hexout") + "' -intel");
  EXPECT_NE(info.find("Data:   010000 - "), std::string::npos) << info;
  command_out("srec_cat '" + fx.f("o.hexout") + "' -intel -offset -0x10000 -o '" + fx.f("hex.bin") + "' -binary");
  EXPECT_EQ(read_bytes(fx.f("hex.bin")), rbf);
  // The bitstream is the one the conversion flow builds from the SRAM Object
  // File written beside it, and carries the memory image: without the HEX
  // data it differs.
  const RESULT converted = run_program(fx.dir.path(), "confconv", "convert o.sof -o converted.rbf");
  ASSERT_EQ(converted.status, 0) << converted.err;
  EXPECT_EQ(read_bytes(fx.f("converted.rbf")), rbf);
  const RESULT without = run_bootforge(fx.dir.path(), "-q serial.sbd d.psof -r plain");
  ASSERT_EQ(without.status, 0) << without.err;
  EXPECT_NE(read_bytes(fx.f("plain.rbf")), rbf);
}

TEST(BootforgeTool, HexOutputStartAddress) {
  FIXTURE fx;
  struct CASE {
    const char* value;
    const char* shown;
    const char* first;  // srec_info's first data address
  };
  const std::vector<CASE> cases = {
      {"0x10000", "0x10000", "010000"},
      {"010", "0x8", "000008"},  // octal
      {"65536", "0x10000", "010000"},
      {"32abc", "0x20", "000020"},  // the number stops at the first character that does not fit
  };
  for (const auto& c : cases) {
    const RESULT r = run_bootforge(fx.dir.path(), std::string("serial.sbd d.psof -x o -a ") + c.value);
    ASSERT_EQ(r.status, 0) << c.value << r.err;
    EXPECT_NE(r.out.find(std::string("; Start address = ") + c.shown + "\n"), std::string::npos) << r.out;
    const std::string info = command_out("srec_info '" + fx.f("o.hexout") + "' -intel");
    EXPECT_NE(info.find(std::string("Data:   ") + c.first + " - "), std::string::npos) << c.value << info;
  }
}

TEST(BootforgeTool, PartialSramObjectFileMustMatchTheDeviceType) {
  FIXTURE fx;
  const std::vector<std::string> devices = {"sxta1f484", "sxta4f672", "sxta10f1020"};
  const std::vector<std::string> names = {"SXTA1F484", "SXTA4F672", "SXTA10F1020"};
  for (size_t file = 0; file < devices.size(); ++file) {
    FIO_FILE_SYSTEM::copy_file(FIO_PATH(samples() + "/" + devices[file] + ".psof"), FIO_PATH(fx.f("p.psof")), true);
    for (int type = 0; type < 3; ++type) {
      write_text(fx.f("t.sbd"), descriptor("serial", type, names[type]));
      const RESULT r = run_bootforge(fx.dir.path(), "t.sbd p.psof -r o");
      if (static_cast<size_t>(type) == file) {
        EXPECT_EQ(r.status, 0) << names[file] << r.err;
        EXPECT_NE(r.out.find("Info: PSOF says the device name is: " + names[file] + "\n"), std::string::npos);
      } else {
        EXPECT_EQ(r.status, 1) << names[file] << " type " << type;
        EXPECT_EQ(r.err, "Error: SBD file specifies the device type '" + names[type] +
                             "', but the PSOF was generated for device '" + names[file] +
                             "'. No programming file is generated.\n");
        EXPECT_FALSE(fx.has("o.rbf"));
      }
      FIO_FILE_SYSTEM::remove(FIO_PATH(fx.f("o.rbf")));
    }
  }
  write_text(fx.f("bad.psof"), "not an object file");
  const RESULT r = run_bootforge(fx.dir.path(), "serial.sbd bad.psof -r o -m sim");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: Invalid/unsupported PSOF file. No programming file is generated.\n"), std::string::npos)
      << r.err;
  EXPECT_TRUE(fx.has("sim.regs")) << "the simulation files are written whatever the programming files gave";
}

TEST(BootforgeTool, HexInputs) {
  FIXTURE fx;
  const std::string d = fx.dir.path() + "/";
  // An unknown option is a HEX input that is not there: warned and skipped.
  {
    const RESULT r = run_bootforge(fx.dir.path(), "flash.sbd -z -m sim");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Info: Boot mode is: boot-from-flash.\n"
                     "Warning Hex file '" + d + "-z' does not exist. No data is loaded from this file.\n"
                     "Info: Writing simulation initialization files. Base name: sim\n" + k_done);
  }
  // A HEX input that fails to load stops the run before anything is written.
  write_text(fx.f("sum.hex"), ":0400000001020304F3\n:00000001FF\n");                     // bad checksum
  write_text(fx.f("far.hex"), hex_record(0x8000, 0, {9}) + hex_record(0, 1, {}));      // in no memory
  struct CASE {
    const char* file;
    std::string cause;
  };
  const std::vector<CASE> cases = {
      {"sum.hex", ""},
      {"far.hex", "Error: '" + d + "far.hex': no memory region holds address 0x00008000 (no memory of the descriptor "
                  "holds the data there)\n"},
  };
  for (const auto& c : cases) {
    for (const char* sbd : {"flash.sbd -b boot", "serial.sbd d.psof -r o"}) {
      const RESULT r = run_bootforge(fx.dir.path(), std::string(sbd) + " data.hex " + c.file + " -m late");
      EXPECT_EQ(r.status, 1) << c.file;
      EXPECT_NE(r.out.find("Info: Reading '" + d + c.file + "'\n" + k_failed), std::string::npos) << r.out;
      if (!c.cause.empty()) {
        EXPECT_EQ(r.err, c.cause);
      }
      for (const char* out : {"boot.o", "o.rbf", "late.regs", "late.sram0"}) EXPECT_FALSE(fx.has(out)) << out;
    }
  }
}

// A programming file the library does not write fails the run.
TEST(BootforgeTool, UnwrittenProgrammingFileFailsTheRun) {
  FIXTURE fx;
  const std::string d = fx.dir.path() + "/";
  const RESULT r = run_bootforge(fx.dir.path(), "serial.sbd d.psof -r o -s nowhere/o -m sim");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: '" + d + "nowhere/o.sof' was not generated.\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.substr(r.out.size() - k_failed.size()), k_failed);
  EXPECT_EQ(r.out.find(k_done), std::string::npos);
  EXPECT_TRUE(fx.has("o.rbf"));
  EXPECT_TRUE(fx.has("sim.regs"));
}

// No output replaces an input, whatever its name: the run fails before it
// writes anything and the input stays as it was.
TEST(BootforgeTool, OutputsNeverReplaceInputs) {
  FIXTURE fx;
  const std::string d = fx.dir.path() + "/";
  const std::string hex = read_text(fx.f("data.hex"));
  struct CASE {
    std::string input;  // a HEX input named like an output
    std::string args;
    std::string cause;
  };
  const std::vector<CASE> cases = {
      {"sim.sram0", "flash.sbd sim.sram0 -b boot -m sim", "sim.sram0"},
      {"o.hexout", "serial.sbd d.psof o.hexout -r o -x o -a 0", "o.hexout"},
  };
  for (const auto& c : cases) {
    write_text(fx.f(c.input), hex);
    const RESULT r = run_bootforge(fx.dir.path(), c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.err, "Error: cannot write '" + d + c.cause + "': the output is the input file '" + d + c.cause + "'\n");
    EXPECT_EQ(read_text(fx.f(c.input)), hex) << c.args;
    for (const char* out : {"boot.o", "o.rbf", "sim.regs"}) EXPECT_FALSE(fx.has(out)) << c.args << " wrote " << out;
    FIO_FILE_SYSTEM::remove(FIO_PATH(fx.f(c.input)));
  }
}

// "-d" names the design in the boot data and the simulator files.
TEST(BootforgeTool, DesignName) {
  FIXTURE fx;
  const RESULT r = run_bootforge(fx.dir.path(), "-q flash.sbd -d board_a -b boot -m sim");
  ASSERT_EQ(r.status, 0) << r.err;
  MIMG_BOOT_DATA_SRC back(nullptr);
  ASSERT_NE(back.read_elf(fx.f("boot.o").c_str()), 0) << back.last_error();
  EXPECT_EQ(*back.image().find_setting("design"), "board_a");
  const std::string regs = read_text(fx.f("sim.regs"));
  EXPECT_EQ(regs.substr(0, regs.find('\n')),
            "// Register initialisation of 'board_a' (SXTA1F484, device type 0) for $readmemh: one 32-bit word per "
            "entry");
}

// The shipped samples: both boot modes of each processor device.
TEST(BootforgeTool, ShippedSamplesRunBothBootModes) {
  ScratchDir dir;
  for (const char* device : {"sxta1f484", "sxta4f672", "sxta10f1020"}) {
    const std::string s = samples() + "/" + device;
    const RESULT flash = run_bootforge(dir.path(), "-q " + s + "_flash.sbd " + s + ".sbi " + samples() +
                                                       "/memory.hex -b boot -m fsim");
    EXPECT_EQ(flash.status, 0) << device << flash.err;
    const RESULT serial = run_bootforge(dir.path(), "-q " + s + "_serial.sbd " + s + ".psof " + samples() +
                                                        "/memory.hex -p out -r out -m ssim");
    EXPECT_EQ(serial.status, 0) << device << serial.err;
    MIMG_BOOT_DATA_SRC back(nullptr);
    ASSERT_NE(back.read_elf(dir.file("boot.o").c_str()), 0) << back.last_error();
    const MIMG_REGION* mailbox = back.image().find_region("dpram0");
    ASSERT_NE(mailbox, nullptr);
    const std::string text = "confkit sample mailbox";
    EXPECT_EQ(std::string(mailbox->bytes.begin(), mailbox->bytes.begin() + text.size()), text) << device;
    // Both modes load the same memories; only the design named in the first line differs.
    const auto data_lines = [](const std::string& text) { return text.substr(text.find('\n')); };
    EXPECT_TRUE(data_lines(read_text(dir.file("fsim.dpram0"))) == data_lines(read_text(dir.file("ssim.dpram0"))))
        << device;
  }
}

}  // namespace
