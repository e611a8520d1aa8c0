// packetlens through the built executable: its command line, every message with
// its stream, the usage text and version block, and the exit status.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/objfiles/pgmio_pof.h"
#include "confkit/platform/bootpack.h"
#include "confkit/platform/buildstamp.h"
#include "confkit/platform/pathkit.h"
#include "test_support.h"

namespace {

using RESULT = PROGRAM_RESULT;

// Runs packetlens with the arguments (shell words) in the directory.
RESULT run_packetlens(const std::string& dir, const std::string& args) {
  return run_program(dir, "packetlens", args);
}

std::string version_block(const std::string& name) {
  return "\n" + name + "\n" + ver_get_korvex_full_version() + "\n" + ver_get_korvex_copyright_ascii() + "\n";
}

// The text is compared byte for byte, so each space counts. The program name is inserted without
// padding: a shorter name such as "lens" shortens its line but leaves the columns before it alone.
std::string usage_text(const std::string& n) {
  return "\n"
         "Usage:\n"
         "------\n\n" +
         n + " [-v | --version]\n\n" +
         n + " [-h | ? | --help]\n\n"
             "          ** or **\n\n" +
         n + " <file name>.o [-o <file name>\n"
             "                               | --output <file name>]\n\n" +
         n + " <file name>.sof [-o <file name>\n"
             "                                 | --output <file name>]\n\n"
             "Option:                Action:\n"
             "-------                -------\n\n"
             "-v | --version         Displays the version of the\n"
             "                       " + n + " utility you are\n"
             "                       using.\n\n"
             "-h | ? | --help        Displays this help information.\n\n"
             "<file name>.o          Specifies the boot data file you want\n"
             "  [-o <file name>      to use as an input file, and where\n"
             "  | --output           you want the " + n + " utility\n"
             "    <file name>]       to place the output data. If you do\n"
             "                       not specify a file for the output\n"
             "                       data, the " + n + " utility\n"
             "                       sends the data to stdout.\n\n"
             "<file name>.sof        Specifies the SRAM Object File (.sof)\n"
             "  [-o <file name>      you want to use as an input file, and\n"
             "  | --output           where you want the " + n + "\n"
             "    <file name>]       utility to place the output data. If\n"
             "                       you do not specify a file for the\n"
             "                       output data, the " + n + "\n"
             "                       utility sends the data to stdout.\n";
}

// This is the last line on standard error in the failures tested here, after the specific messages
// and, for a bad command line, after the usage text.
const std::string k_failed = "Info: Operation failed.\n";

// A small boot-data object and the listing packetlens must print for it.
std::string write_sample(const ScratchDir& dir, const std::string& name) {
  // The two regions hold 5 bytes at address 0 and 20 bytes at 0x20000000. A listing shows the last
  // address included, so the second one ends at 0x20000000 + 20 - 1 = 0x20000013.
  MIMG_IMAGE image;
  image.add_region("boot", 0x0, {0x10, 0x20, 0x30, 'h', 'i'});
  image.add_region("sram0", 0x20000000, std::vector<uint8_t>(20, 0xEE));
  image.set_setting("boot_from_flash", "1");
  MIMG_BOOT_DATA_WRITER writer;
  EXPECT_TRUE(writer.write(image, dir.file(name))) << writer.last_error();
  return dir.file(name);
}

// The expected listing comes from the library's own reader, so the comparison shows that the tool
// passes the text on unchanged. The wording of the listing is pinned separately, by the searches
// for single lines in the tests.
std::string listing_of(const std::string& path) {
  MIMG_BOOT_DATA_SRC source(nullptr);
  EXPECT_NE(source.read_elf(path.c_str()), 0) << source.last_error();
  return source.dump_text();
}

// Listings written to a file end their lines with CR LF, while standard output keeps LF. "a\nb"
// becomes "a\r\nb"; a CR already in the text would be kept and gain a second one.
std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// Help and version requests succeed and write to standard output only. When both are given, the
// version block is printed once, followed by the usage text, whatever the order or number of the
// options.
TEST(PacketlensTool, HelpAndVersion) {
  ScratchDir dir;
  const std::string v = version_block("packetlens");
  const std::string u = usage_text("packetlens");
  struct CASE {
    const char* args;
    std::string out;
  };
  // The arguments are shell words, so the question mark is quoted: bare, it would be a pattern
  // that matches any file name of one character.
  const std::vector<CASE> cases = {
      {"", v + u},            // no arguments at all
      {"-v", v},
      {"-V", v},              // not in the usage text, works the same
      {"--version", v},
      {"-h", v + u},
      {"'?'", v + u},
      {"--help", v + u},
      {"-v -h", v + u},       // help wins over version
      {"-h -h -V -v", v + u}, // repeating is harmless
      {"-v a.o", v},          // no input is looked at
  };
  for (const auto& c : cases) {
    const RESULT r = run_packetlens(dir.path(), c.args);
    EXPECT_EQ(r.status, 0) << c.args;
    EXPECT_EQ(r.out, c.out) << c.args;
    EXPECT_EQ(r.err, "") << c.args;
  }
}

// A bad command line prints nothing on standard output, not even the version block. Standard error
// carries the errors in argument order, then the usage text, then the failure line.
TEST(PacketlensTool, ParseErrorsPrintUsageAndFail) {
  ScratchDir dir;
  // This file exists, so the errors in the cases that name it come from the command line and not
  // from a missing input.
  write_sample(dir, "present.o");
  struct CASE {
    const char* args;
    std::string errors;
  };
  // A refused option does not take its value. In "-o a -o b" the second -o is an error, and b is
  // then judged as an input of its own. In "--output a -o b.o present.o" the same happens to b.o,
  // which fills the single slot for .o files, so present.o is the one reported. Extensions are
  // compared and shown in upper case, and "file." counts as having none.
  const std::vector<CASE> cases = {
      {"-h x.txt", "Error: 'x.txt': Un-recognised option/input, or re-specify 'TXT' file.\n"},
      {"-o", "Error: No value is provided for the option '-o'\n"},
      {"present.o --output", "Error: No value is provided for the option '--output'\n"},
      {"-o a -o b",
       "Error: '-o': Un-recognisied/re-specified option.\n"
       "Error: 'b': Un-recognised option/input.\n"},
      {"--output a -o b.o present.o",
       "Error: '-o': Un-recognisied/re-specified option.\n"
       "Error: 'present.o': Un-recognised option/input, or re-specify 'O' file.\n"},
      {"a.sof b.sof", "Error: 'b.sof': Un-recognised option/input, or re-specify 'SOF' file.\n"},
      {"a.o B.O", "Error: 'B.O': Un-recognised option/input, or re-specify 'O' file.\n"},
      {"-z", "Error: '-z': Un-recognised option/input.\n"},
      {"file.", "Error: 'file.': Un-recognised option/input.\n"},
      // Every argument is examined, and every error reported in order.
      {"x.txt noext a.sof b.Sof -o",
       "Error: 'x.txt': Un-recognised option/input, or re-specify 'TXT' file.\n"
       "Error: 'noext': Un-recognised option/input.\n"
       "Error: 'b.Sof': Un-recognised option/input, or re-specify 'SOF' file.\n"
       "Error: No value is provided for the option '-o'\n"},
  };
  for (const auto& c : cases) {
    const RESULT r = run_packetlens(dir.path(), c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    // The whole stream is compared, so an extra, missing or reordered message fails the case.
    EXPECT_EQ(r.err, c.errors + usage_text("packetlens") + k_failed) << c.args;
  }
}

// These command lines parse without error, since each extension is given at most once. They fail
// in the later check of the inputs, which reports one error and leaves the usage text out.
TEST(PacketlensTool, InputChecks) {
  ScratchDir dir;
  write_sample(dir, "b.o");
  write_text(dir.file("a.sof"), "");
  // The two links point at each other, so opening either one fails with ELOOP although the name is
  // present in the directory. That separates "cannot be opened" from "does not exist".
  ASSERT_EQ(::symlink("loop2.o", dir.file("loop1.o").c_str()), 0);
  ASSERT_EQ(::symlink("loop1.o", dir.file("loop2.o").c_str()), 0);
  const std::string more = "Error: More than one input file is specified.\n";
  struct CASE {
    const char* args;
    std::string err;
  };
  // Messages show the full, reduced path: "./sub/../missing.o" is reported as missing.o in the
  // scratch directory, though no sub directory exists there. The count of inputs is checked before
  // their existence, so two missing files still give the message about too many.
  const std::vector<CASE> cases = {
      {"a.sof b.o", more},                // both exist
      {"missing.sof gone.o", more},       // neither exists: still two inputs
      {"-o out.txt", "Error: No input has been specified.\n"},
      {"x.SOF", "Error: Input file '" + dir.file("x.SOF") + "' does not exist.\n"},
      {"./sub/../missing.o", "Error: Input file '" + dir.file("missing.o") + "' does not exist.\n"},
      // A file that is there but cannot be reached is named with the cause.
      {"loop1.o", "Error: Can't open input file '" + dir.file("loop1.o") + "': " + std::strerror(ELOOP) + ".\n"},
  };
  for (const auto& c : cases) {
    const RESULT r = run_packetlens(dir.path(), c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_EQ(r.err, c.err + k_failed) << c.args;
  }
  EXPECT_FALSE(FIO_FILE_SYSTEM::exists(dir.file("out.txt"))) << "nothing is written without an input";
}

// The argument is relative, but the first line must name the full path. The listing stands between
// that line and the closing one, all on standard output.
TEST(PacketlensTool, DecodesBootDataToStandardOutput) {
  ScratchDir dir;
  const std::string path = write_sample(dir, "Sample.O");  // the extension is compared in lower case
  const RESULT r = run_packetlens(dir.path(), "Sample.O");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Info: Decode boot data in '" + path + "'\n" + listing_of(path) + "Info: All done!\n");
  EXPECT_EQ(r.err, "");
  // The expected listing comes from the library, so these two searches make sure that it really
  // holds the region and the setting and is not empty on both sides.
  EXPECT_NE(r.out.find("Region 'sram0': 0x20000000-0x20000013, 20 bytes"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("boot_from_flash = 1"), std::string::npos) << r.out;
}

TEST(PacketlensTool, DecodesBootDataToOutputFile) {
  ScratchDir dir;
  const std::string path = write_sample(dir, "sample.o");
  // Each pair holds the argument as typed and the file it must end up as. The sub directory is
  // never created, so the second case works only when the path is reduced before the file is
  // opened.
  const std::vector<std::pair<std::string, std::string>> outputs = {
      {"out.txt", "out.txt"}, {"./sub/../out2.txt", "out2.txt"}};
  for (const auto& [output, name] : outputs) {
    const std::string full = dir.file(name);
    const RESULT r = run_packetlens(dir.path(), "-o " + output + " sample.o");
    EXPECT_EQ(r.status, 0) << output;
    EXPECT_EQ(r.out, "Info: Decode boot data in '" + path + "'\nInfo: Data is dumped to '" + full +
                         "'\nInfo: All done!\n")
        << output;
    EXPECT_EQ(r.err, "") << output;
    // The file holds the listing alone, with CR LF line ends; the Info lines go to standard
    // output.
    EXPECT_EQ(read_text(full), crlf(listing_of(path))) << output;
  }
}

// An SRAM Object File written by the library for a catalogue device, with the
// memory image when one is given.
std::string write_sof(const ScratchDir& dir, const std::string& name, const std::string& device_name,
                      const MIMG_DMA_SRC* image) {
  // The function returns a value, so it cannot use the ASSERT macros, which return nothing. It
  // records the failure with EXPECT and leaves early, so that a null device is never dereferenced.
  PGM_DEVICE* device = PGM_DEVICE_INDEX::lookup_device(device_name);
  EXPECT_NE(device, nullptr) << device_name;
  if (device == nullptr) return dir.file(name);
  // The bitfield takes its length from the device's own data, so the same helper serves devices of
  // different sizes.
  const uint32_t bits = device->get_pcf_info()->get_first(device->get_pcf())->get_device_bit_count();
  PGMIO_BITFIELD bitfield("packetlens test", bits, false);
  EXPECT_TRUE(PGMIO_POFIO(device, "sof").write(dir.file(name), &bitfield, device_name, image, nullptr));
  return dir.file(name);
}

TEST(PacketlensTool, BootDataFailuresNameTheirCause) {
  ScratchDir dir;
  const std::string good = write_sample(dir, "good.o");
  write_text(dir.file("bad.o"), "this is not an object file\n");
  ASSERT_EQ(::mkdir(dir.file("folder.o").c_str(), 0700), 0);
  struct CASE {
    const char* args;
    std::string out;
    std::string err;
  };
  const std::string decode_good = "Info: Decode boot data in '" + good + "'\n";
  const std::vector<CASE> cases = {
      {"bad.o -o listing.txt", "Info: Decode boot data in '" + dir.file("bad.o") + "'\n",
       "Error: boot-data object refused: not an ELF object file\n"},
      {"folder.o", "Info: Decode boot data in '" + dir.file("folder.o") + "'\n",
       "Error: '" + dir.file("folder.o") + "' is not a readable file\n"},
      {"good.o --output no/such/dir/listing.txt",
       decode_good + "Info: Data is dumped to '" + dir.file("no/such/dir/listing.txt") + "'\n",
       "Error: Can't write '" + dir.file("no/such/dir/listing.txt") +
           "': cannot create a file in '" + dir.file("no/such/dir") +
           "': No such file or directory\n"},
  };
  for (const CASE& c : cases) {
    const RESULT r = run_packetlens(dir.path(), c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.out, c.out) << c.args;
    EXPECT_EQ(r.err, c.err + k_failed) << c.args;
  }
  EXPECT_FALSE(FIO_FILE_SYSTEM::exists(dir.file("listing.txt"))) << "no listing for an unreadable input";
}

// Writing the listing over its own input would destroy the only copy, so the tool has to notice
// every alias tried here: the same name, an unreduced path, a symbolic link on either side and a
// hard link. The check comes before the first Info line, hence the empty standard output.
TEST(PacketlensTool, RefusesAnOutputThatIsTheInput) {
  ScratchDir dir;
  const std::string input = write_sample(dir, "data.o");
  const std::vector<uint8_t> before = read_bytes(input);
  ASSERT_EQ(::symlink("data.o", dir.file("link.o").c_str()), 0);
  // A hard link has a path of its own that resolves to nothing else, so comparing paths cannot
  // reveal it; only the identity of the file can.
  ASSERT_EQ(::link(input.c_str(), dir.file("hard.o").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
  struct CASE {
    const char* args;
    // The message names the output as given, once reduced, and does not follow links: "-o link.o"
    // is reported as link.o and not as data.o.
    const char* output;  // as the message shows it, below the directory
  };
  const CASE cases[] = {
      {"data.o -o data.o", "data.o"},
      {"-o ./sub/../data.o data.o", "data.o"},
      {"data.o -o link.o", "link.o"},
      {"link.o --output data.o", "data.o"},
      {"data.o -o hard.o", "hard.o"},
  };
  for (const CASE& c : cases) {
    const RESULT r = run_packetlens(dir.path(), c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    // Only the start of the message is checked, because more text may follow it.
    EXPECT_NE(r.err.find("Error: Output file '" + dir.file(c.output) + "' is the input file"),
              std::string::npos)
        << c.args << ": " << r.err;
    // The input is read again after each case, so a run that reports the error but has already
    // truncated the file is caught too.
    EXPECT_EQ(read_bytes(input), before) << c.args;
  }
  // The same for an SRAM Object File.
  const std::string sof = write_sof(dir, "design.sof", "DN1020SF484", nullptr);
  // The contents are kept from before the run, since exit status 1 alone would not show that the
  // file survived.
  const std::vector<uint8_t> sof_before = read_bytes(sof);
  const RESULT r = run_packetlens(dir.path(), "design.sof -o design.sof");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_bytes(sof), sof_before);
}

// A file without a memory image is no failure: the tool says so and exits with 0. No output file
// is created even though -o asks for one, and the line about dumped data is not printed.
TEST(PacketlensTool, SofWithoutMemoryImage) {
  ScratchDir dir;
  // A plain device's file, and a processor device's file written without its image.
  const std::vector<std::pair<std::string, std::string>> files = {{"plain.sof", "DN1020SF484"},
                                                                  {"bare.sof", "SXTA1F484"}};
  for (const auto& [name, device_name] : files) {
    const std::string path = write_sof(dir, name, device_name, nullptr);
    const RESULT r = run_packetlens(dir.path(), name + " -o listing.txt");
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.out, "Info: Decode memory image in '" + path + "'\nInfo: File '" + path +
                         "' contains no memory image data.\nInfo: All done!\n")
        << name;
    EXPECT_EQ(r.err, "") << name;
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(dir.file("listing.txt"))) << name;
  }
}

// One file is decoded twice, first to standard output and then to a listing file, and both must
// carry the same text apart from line ends.
TEST(PacketlensTool, DecodesProcessorSof) {
  ScratchDir dir;
  MIMG_DMA_SRC image;
  image.image().add_region("boot_rom", 0x0, {0x10, 0x20, 0x30, 'h', 'i'});
  image.image().add_region("sram0", 0x20000000, std::vector<uint8_t>(20, 0xEE));
  image.image().set_setting("boot_from_flash", "1");
  const std::string path = write_sof(dir, "design.sof", "SXTA1F484", &image);
  // The listing of the image as the file carries it, for processor type 0.
  MIMG_DMA_SRC expected;
  // The expected image is packed and unpacked again, not listed directly, so that it contains just
  // what survives the trip through the file's packet.
  ASSERT_TRUE(expected.unpack_sof_packet(*image.pack_sof_packet(), 0));
  const std::string listing = expected.dump_text();
  // Both sides of the later comparison come from library code, so this fixed line shows that the
  // listing has real content.
  EXPECT_NE(listing.find("Region 'sram0': 0x20000000-0x20000013, 20 bytes"), std::string::npos) << listing;

  RESULT r = run_packetlens(dir.path(), "design.sof");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Info: Decode memory image in '" + path + "'\n" + listing + "Info: All done!\n");
  EXPECT_EQ(r.err, "");

  r = run_packetlens(dir.path(), "--output listing.txt design.sof");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Info: Decode memory image in '" + path + "'\nInfo: Data is dumped to '" +
                       dir.file("listing.txt") + "'\nInfo: All done!\n");
  EXPECT_EQ(r.err, "");
  // The option stands before the input here, so this also covers the other argument order.
  EXPECT_EQ(read_text(dir.file("listing.txt")), crlf(listing));
}

// The container's own error text is left open. The test fixes only the last line on standard
// error, the exit status and the absence of a listing file.
TEST(PacketlensTool, UnreadableSofFails) {
  ScratchDir dir;
  write_text(dir.file("broken.sof"), "not a container");
  const RESULT r = run_packetlens(dir.path(), "broken.sof -o listing.txt");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Info: Decode memory image in '" + dir.file("broken.sof") + "'\n");
  // The size is asserted first because the subtraction below is unsigned: with shorter text it
  // would wrap round and make substr throw.
  ASSERT_GE(r.err.size(), k_failed.size());
  EXPECT_EQ(r.err.substr(r.err.size() - k_failed.size()), k_failed);
  EXPECT_FALSE(FIO_FILE_SYSTEM::exists(dir.file("listing.txt")));
}

// The name in the texts follows the name the program was started by. Started through a link called
// lens.bin, it calls itself "lens", without directory or extension.
TEST(PacketlensTool, ProgramNameFromArgumentZero) {
  ScratchDir dir;
  std::string out, err;
  ASSERT_EQ(run_command("ln -s '" + built_program("packetlens") + "' '" + dir.file("lens.bin") + "'", out, err), 0);
  RESULT r;
  // The link is started directly, since the usual helper takes the name of a built program. No
  // arguments are given, so both the version block and the usage text show the name.
  r.status = run_command("cd '" + dir.path() + "' && ./lens.bin", r.out, r.err);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, version_block("lens") + usage_text("lens"));

  // Without a program name the texts use "packetlens".
  r.status = run_command("bash -c \"exec -a '' '" + built_program("packetlens") + "' -v\"", r.out, r.err);
  // The name is set with exec -a, which belongs to bash and not to every shell, so the command
  // starts bash explicitly.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, version_block("packetlens"));
}

}  // namespace
