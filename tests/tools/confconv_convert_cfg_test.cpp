// confconv convert through the built executable for configuration devices:
// from the shipped samples, a serial configuration device's Programmer
// Object File, a CFI flash with two pages and Intel HEX user data, a Linden
// device with two pages, an older device that needs a cascade and a JTAG
// Indirect Configuration file through a serial flash loader and a remote
// update appended with its difference file, each with its memory map report
// and picture. Every file is read back with the library's
// own reader: the images hold the pages' bitstreams where the report says,
// and the layout stored in the file names the same blocks as the report.
// A setup file saved with a conversion gives the same files again; failures
// of the layout write nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "confkit/conversion/pgmio_flash_mapping.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/jtag/pgmio_jtag_kinds.h"
#include "confkit/objfiles/pgmio_device_file_reader.h"
#include "test_support.h"

namespace {

using BYTES = std::vector<uint8_t>;

std::string sample(const std::string& name) {
  return std::string(CONFKIT_BINARY_DIR) + "/samples/bitstream/" + name + ".sof";
}

PROGRAM_RESULT run(const std::string& dir, const std::string& args) {
  ScratchDir temp;
  const PROGRAM_RESULT r = run_program(dir, "confconv", args, "CI=true TMPDIR='" + temp.path() + "'");
  EXPECT_TRUE(directory_names(temp.path()).empty()) << args;
  return r;
}

// A file read back with the library's device file reader.
struct READ_FILE {
  std::unique_ptr<PGMIO_BITFIELD> bitfield;
  PGM_DEVICE* device = nullptr;
  BYTES bytes(uint32_t from, uint32_t n) const {
    const uint8_t* base = bitfield->get_base_address();
    return BYTES(base + from, base + from + n);
  }
};

READ_FILE read_back(const std::string& path) {
  READ_FILE f;
  int32_t time = 0;
  EXPECT_TRUE(PGMIO_DEVICE_FILE_READER::read_file(path, time, f.bitfield, f.device, "", nullptr, nullptr)) << path;
  return f;
}

// One block line of a memory map report: name, first and last byte.
struct LINE {
  std::string name;
  uint32_t first, last;
  bool operator==(const LINE&) const = default;
};

std::vector<LINE> report_lines(const std::string& path) {
  std::vector<LINE> lines;
  std::istringstream in(read_text(path));
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    unsigned first = 0, last = 0;
    if (tab == std::string::npos || tab == 0 ||
        std::sscanf(line.c_str() + tab, " 0x%X 0x%X", &first, &last) != 2) {
      continue;
    }
    lines.push_back({line.substr(0, tab), first, last});
  }
  return lines;
}

// The chain bitstream of a design as the raw path writes it.
BYTES bitstream(const std::string& dir, const std::string& design, const std::string& mode) {
  const PROGRAM_RESULT r = run(dir, "convert '" + design + "' --mode " + mode + " -o bits.rbf");
  EXPECT_EQ(r.status, 0) << r.err;
  return read_bytes(dir + "/bits.rbf");
}

class ConfconvConvertCfg : public ::testing::Test {
 protected:
  void SetUp() override {
    BYTES user(4096);
    for (size_t i = 0; i < user.size(); ++i) user[i] = static_cast<uint8_t>(i * 7 + 1);
    write_bytes(dir.file("user.bin"), user);
    ASSERT_EQ(run(dir.path(), "hex user.bin -o user.hex").status, 0);
  }
  ScratchDir dir;
};

// Every sample with a configuration bitstream converts into a Programmer
// Object File for its default configuration device in passive serial mode,
// the mode every such device is configured in: the default is one that can
// configure it.
TEST_F(ConfconvConvertCfg, EverySampleConvertsForItsDefaultConfigurationDevice) {
  const std::vector<std::string> names = {"crg25f672", "dn1020sf484", "ft2040cf780", "fta30f256", "hy120f484",
                                          "hy215f484", "ml630af256",  "sxta4f672",   "tl130f484", "tl150f256a",
                                          "tolm20t144", "wb150f484"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const PROGRAM_RESULT r = run(dir.path(), "convert '" + sample(name) + "' -o " + name + ".pof");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Wrote "), std::string::npos) << r.out;
  }
}

TEST_F(ConfconvConvertCfg, SerialConfigurationDeviceWithMapAndPicture) {
  PROGRAM_RESULT r =
      run(dir.path(), "convert '" + sample("hy215f484") + "' -o serial.pof --map --map-svg serial.svg --save-setup s.cof");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Memory Map File ; " + dir.file("serial.map") + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Memory map picture ; " + dir.file("serial.svg") + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Wrote 4 file(s) for CDS16: 1 page(s); 198272 of 2097152 bytes used (9.5%)\n"),
            std::string::npos)
      << r.out;
  // The library's message names the files where they end up.
  EXPECT_NE(r.out.find("Memory Map File " + dir.file("serial.map") + " contains memory usage information for file " +
                       dir.file("serial.pof")),
            std::string::npos)
      << r.out;
  const READ_FILE pof = read_back(dir.file("serial.pof"));
  ASSERT_NE(pof.bitfield, nullptr);
  EXPECT_EQ(pof.device->get_name(), "CDS16");
  const BYTES bits = bitstream(dir.path(), sample("hy215f484"), "as");
  EXPECT_EQ(pof.bytes(0, static_cast<uint32_t>(bits.size())), bits);
  const BYTES rest = pof.bytes(static_cast<uint32_t>(bits.size()), 2097152 - static_cast<uint32_t>(bits.size()));
  EXPECT_TRUE(std::all_of(rest.begin(), rest.end(), [](uint8_t b) { return b == 0xFF; }));
  // The layout stored in the file is the report's.
  EXPECT_EQ(report_lines(dir.file("serial.map")), (std::vector<LINE>{{"Page_0", 0, 198271}}));
  const PGMIO_FLASH_MAPPING* mapping = pof.bitfield->get_flash_mapping();
  ASSERT_NE(mapping, nullptr);
  ASSERT_EQ(mapping->get_n_pages(PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK), 1u);
  EXPECT_EQ(mapping->get_page_name(PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK, 0), "Page_0");
  EXPECT_EQ(mapping->get_page_address(PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK, 0), 0u);
  EXPECT_EQ(mapping->get_page_size(PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK, 0), 198272u * 8);
  std::string out, err;
  EXPECT_EQ(run_command("xmllint --noout '" + dir.file("serial.svg") + "'", out, err), 0) << err;
  EXPECT_NE(read_text(dir.file("serial.svg")).find("Page_0 0x00000000 - 0x0003067F"), std::string::npos);

  // The saved setup gives the same files.
  r = run(dir.path(), "convert --setup s.cof -o again.pof --map-svg again.svg");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_bytes(dir.file("again.pof")), read_bytes(dir.file("serial.pof")));
  EXPECT_EQ(read_bytes(dir.file("again.map")), read_bytes(dir.file("serial.map")));
}

TEST_F(ConfconvConvertCfg, CfiFlashWithTwoPagesAndUserData) {
  const std::string args = "'" + sample("hy215f484") + "' --page 1 '" + sample("ft2040cf780") +
                           "' --device CFI64 --main-block user.hex --option option_start_address=0x80000 --map";
  PROGRAM_RESULT r = run(dir.path(), "convert " + args + " -o cfi.pof --map-svg cfi.svg --save-setup cfi.cof");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Wrote 4 file(s) for CFI64: 2 page(s); 387587 of 8388608 bytes used (4.6%)\n"),
            std::string::npos)
      << r.out;
  const std::vector<LINE> expected = {{"Page_0", 0, 0x3067F},
                                      {"Page_1", 0x40000, 0x6D37E},
                                      {"user.hex", 0x7FF000, 0x7FFFFF},
                                      {"OPTION BITS", 0x80000, 0x80003}};
  EXPECT_EQ(report_lines(dir.file("cfi.map")), expected);
  const READ_FILE pof = read_back(dir.file("cfi.pof"));
  ASSERT_NE(pof.bitfield, nullptr);
  const BYTES page0 = bitstream(dir.path(), sample("hy215f484"), "ps");
  const BYTES page1 = bitstream(dir.path(), sample("ft2040cf780"), "ps");
  EXPECT_EQ(pof.bytes(0, static_cast<uint32_t>(page0.size())), page0);
  EXPECT_EQ(pof.bytes(0x40000, static_cast<uint32_t>(page1.size())), page1);
  EXPECT_EQ(pof.bytes(0x7FF000, 4096), read_bytes(dir.file("user.bin")));
  // The option area lists the pages' addresses (shifted by 12).
  EXPECT_EQ(pof.bytes(0x80000, 4), (BYTES{0x00, 0x00, 0x40, 0x00}));
  const PGMIO_FLASH_MAPPING* mapping = pof.bitfield->get_flash_mapping();
  ASSERT_NE(mapping, nullptr);
  ASSERT_EQ(mapping->get_n_pages(PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK), 2u);
  EXPECT_EQ(mapping->get_page_address(PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK, 1), 0x40000u);
  ASSERT_EQ(mapping->get_n_pages(PGMIO_FLASH_MAPPING::PGMIO_TOP_BOOT), 1u);
  EXPECT_EQ(mapping->get_page_address(PGMIO_FLASH_MAPPING::PGMIO_TOP_BOOT, 0), 0x7FF000u);
  ASSERT_NE(mapping->get_option_block(), nullptr);
  EXPECT_EQ(mapping->get_option_block_address(), 0x80000u);
  const std::string svg = read_text(dir.file("cfi.svg"));
  EXPECT_NE(svg.find("user.hex 0x007FF000 - 0x007FFFFF"), std::string::npos);
  EXPECT_NE(svg.find("OPTION BITS 0x00080000 - 0x00080003"), std::string::npos);

  // The setup gives the same files, and so does the command line again.
  ASSERT_EQ(run_command("mkdir '" + dir.file("again") + "'", r.out, r.err), 0);
  r = run(dir.path(), "convert --setup cfi.cof -o again/cfi.pof --map-svg again/cfi.svg");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"cfi.pof", "cfi.map", "cfi.svg"}) {
    EXPECT_EQ(read_bytes(dir.file(std::string("again/") + name)), read_bytes(dir.file(name))) << name;
  }
}

TEST_F(ConfconvConvertCfg, LindenDeviceWithTwoPages) {
  const std::string args = "'" + sample("hy120f484") + "' --page 1 '" + sample("hy125") +
                           "' --device CDE --option clock_frequency=50 --map";
  PROGRAM_RESULT r = run(dir.path(), "convert " + args + " -o linden.pof --map-svg linden.svg --save-setup l.cof");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<LINE> lines = report_lines(dir.file("linden.map"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].name, "OPTION BITS");
  EXPECT_EQ(lines[1].name, "Page_0");
  EXPECT_EQ(lines[2].name, "Page_1");
  EXPECT_EQ(lines[1].first, lines[0].last + 1);
  EXPECT_EQ(lines[2].first, (lines[1].last + 2) / 2 * 2);  // the next even address
  const READ_FILE pof = read_back(dir.file("linden.pof"));
  ASSERT_NE(pof.bitfield, nullptr);
  EXPECT_EQ(pof.device->get_name(), "CDE");
  const BYTES page0 = bitstream(dir.path(), sample("hy120f484"), "ps");
  EXPECT_EQ(pof.bytes(lines[1].first, static_cast<uint32_t>(page0.size())), page0);
  const std::string svg = read_text(dir.file("linden.svg"));
  for (const LINE& l : lines) EXPECT_NE(svg.find(l.name), std::string::npos) << l.name;

  r = run(dir.path(), "convert --setup l.cof -o again.pof");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_bytes(dir.file("again.pof")), read_bytes(dir.file("linden.pof")));
  EXPECT_EQ(read_bytes(dir.file("again.map")), read_bytes(dir.file("linden.map")));

  // The device's image as Intel HEX, read back by srec_cat.
  r = run(dir.path(), "convert linden.pof -o linden.hex");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Hexadecimal (Intel-format) File ; " + dir.file("linden.hex") + "\n"), std::string::npos);
  std::string out, err;
  ASSERT_EQ(run_command("srec_info '" + dir.file("linden.hex") + "' -intel", out, err), 0) << err;
  ASSERT_EQ(run_command("srec_cat '" + dir.file("linden.hex") + "' -intel -o '" + dir.file("image.bin") + "' -binary",
                        out, err),
            0)
      << err;
  // The HEX form of a Linden image has bit 5 of byte 65537 cleared.
  BYTES image = pof.bytes(0, pof.bitfield->get_bit_size() / 8);
  image[65537] = static_cast<uint8_t>(image[65537] & ~0x20);
  EXPECT_EQ(read_bytes(dir.file("image.bin")), image);
}

TEST_F(ConfconvConvertCfg, OlderDeviceCascade) {
  const PROGRAM_RESULT r = run(dir.path(), "convert '" + sample("ft2040cf780") + "' -o cascade.pof --device CD1 --map");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Note: CD1 has no memory layout; no memory map report written\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Wrote 2 file(s) for CD1: 1 page(s), 2 devices\n"), std::string::npos) << r.out;
  EXPECT_EQ(directory_names(dir.path()), (std::vector<std::string>{"cascade.pof", "cascade_1.pof", "user.bin", "user.hex"}));
  // Each device holds its 8 bytes of option bits and then its share of the
  // page: the first the bitstream's first bytes.
  const READ_FILE first = read_back(dir.file("cascade.pof")), second = read_back(dir.file("cascade_1.pof"));
  ASSERT_NE(first.bitfield, nullptr);
  ASSERT_NE(second.bitfield, nullptr);
  EXPECT_EQ(first.device->get_name(), "CD1");
  EXPECT_EQ(second.device->get_name(), "CD1");
  const BYTES bits = bitstream(dir.path(), sample("ft2040cf780"), "ps");
  EXPECT_EQ(first.bytes(8, 4096), BYTES(bits.begin(), bits.begin() + 4096));
}

TEST_F(ConfconvConvertCfg, JtagIndirectConfigurationFileThroughAFlashLoader) {
  PROGRAM_RESULT r = run(dir.path(), "convert '" + sample("hy215f484") + "' -o serial.pof --device CDS16");
  ASSERT_EQ(r.status, 0) << r.err;
  r = run(dir.path(), "convert '" + sample("hy215f484") +
                          "' -o flash.jic --device CDS16 --flash-loader HY215F484 --map --map-svg flash.svg");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Wrote 3 file(s) for CDS16: 1 page(s); 198272 of 2097152 bytes used (9.5%)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(report_lines(dir.file("flash.map")), (std::vector<LINE>{{"Page_0", 0, 198271}}));
  const READ_FILE jic = read_back(dir.file("flash.jic"));
  ASSERT_NE(jic.bitfield, nullptr);
  const PGMIO_SEC_BITFIELD* sec = jic.bitfield->get_sec_bitfield();
  ASSERT_NE(sec, nullptr);
  EXPECT_TRUE(sec->is_sfl());
  // The serial device's image travels in the file whole.
  const READ_FILE pof = read_back(dir.file("serial.pof"));
  ASSERT_NE(pof.bitfield, nullptr);
  ASSERT_EQ(sec->get_bit_size(), pof.bitfield->get_bit_size());
  EXPECT_TRUE(std::equal(sec->get_base_address(), sec->get_base_address() + sec->get_bit_size() / 8,
                         pof.bitfield->get_base_address()));
}

// The difference file as a STAPL program works on the difference alone:
// read by the STAPL scan extractor (tests/jtag/sim/scan_trace.py), its
// PROGRAM action programs exactly the word lines that hold the new page or
// the option bits, with the update's bytes there and ones (no change)
// elsewhere, and erases nothing outside the new page, so the old page keeps
// what it holds. The byte-code form is the same program.
TEST_F(ConfconvConvertCfg, RemoteUpdateDifferenceAsStaplTouchesOnlyTheNewPage) {
  for (const char* design : {"factory", "app"}) {
    const std::string seed = design == std::string("factory") ? "4" : "5";
    ASSERT_EQ(run(dir.path(), "sample --device HY120F484 --seed " + seed + " --remote-update " + design + ".sof").status,
              0);
  }
  ASSERT_EQ(run(dir.path(), "convert factory.sof -o base.pof --device CDE").status, 0);
  PROGRAM_RESULT r = run(dir.path(), "convert --remote-update base.pof app.sof -o update.pof --diff diff.jam --map");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Update difference file ; " + dir.file("diff.jam") + "\n"), std::string::npos) << r.out;
  const std::vector<LINE> lines = report_lines(dir.file("update.map"));
  ASSERT_EQ(lines.size(), 3u);
  const READ_FILE update = read_back(dir.file("update.pof"));
  ASSERT_NE(update.bitfield, nullptr);
  auto changed = [&](uint64_t byte) {
    return (byte >= lines[0].first && byte <= lines[0].last) || (byte >= lines[2].first && byte <= lines[2].last);
  };

  // The device's word lines and instructions, as the programs use them.
  PGM_DEVICE* cde = PGM_DEVICE_INDEX::lookup_device("CDE");
  ASSERT_NE(cde, nullptr);
  const PGMIO_PCF_FILE_INFO* record = cde->get_pcf_info()->get_first(cde->get_pcf());
  ASSERT_NE(record, nullptr);
  PGMIO_WORD_LINE_FLASH flash;
  ASSERT_TRUE(pgmio_word_line_flash(*record, update.bitfield->get_bit_size(), flash));
  PGMIO_WORD_FLASH_CODES codes;
  ASSERT_TRUE(pgmio_word_flash_codes(*cde, *record, PGMIO_JTAG_KIND_LINDEN, codes));
  const uint32_t line_bytes = flash.width / 8, ir = cde->ir_length();
  auto ir_text = [&](uint32_t code) {
    std::string t;
    for (uint32_t b = 0; b < ir; ++b) t += ((code >> b) & 1u) ? '1' : '0';
    return "IR " + t;
  };

  for (const char* action : {"PROGRAM", "ERASE"}) {
    std::string trace, err;
    ASSERT_EQ(run_command("python3 '" + std::string(CONFKIT_SOURCE_DIR) + "/tests/jtag/sim/scan_trace.py' stapl '" +
                              dir.file("diff.jam") + "' " + action,
                          trace, err),
              0)
        << err;
    std::istringstream in(trace);
    std::string line, last_ir;
    int64_t wl = -1;
    std::vector<int64_t> programmed;
    size_t erases = 0;
    while (std::getline(in, line)) {
      if (line.rfind("IR ", 0) == 0) {
        last_ir = line;
        if (line == ir_text(codes.erase)) {
          // Only a block wholly inside the new page is erased.
          ++erases;
          ASSERT_GE(wl, 0) << "a bulk erase";
          EXPECT_TRUE(changed(uint64_t(wl) * line_bytes) && changed(uint64_t(wl + 1) * line_bytes - 1)) << wl;
        }
        continue;
      }
      if (line.rfind("DR ", 0) != 0) continue;
      const std::string bits = line.substr(3, line.find(' ', 3) - 3);
      if (last_ir == ir_text(codes.address_shift)) {
        ASSERT_EQ(bits.size(), flash.address_bits);
        wl = 0;
        for (size_t b = 0; b < bits.size(); ++b) wl |= int64_t(bits[b] == '1') << b;
      } else if (last_ir == ir_text(codes.program)) {
        ASSERT_EQ(bits.size(), flash.width);
        programmed.push_back(wl);
        const uint8_t* image = update.bitfield->get_base_address();
        for (uint32_t b = 0; b < flash.width; ++b) {
          const uint64_t byte = uint64_t(wl) * line_bytes + b / 8;
          const bool expected = changed(byte) ? ((image[byte] >> (b % 8)) & 1u) != 0 : true;
          ASSERT_EQ(bits[b] == '1', expected) << "word line " << wl << " bit " << b;
        }
      }
    }
    if (std::string(action) == "ERASE") {
      EXPECT_TRUE(programmed.empty());
      continue;
    }
    std::vector<int64_t> expected;
    for (uint64_t w = 0; w < flash.n_word_lines; ++w) {
      bool any = false;
      for (uint64_t k = 0; k < line_bytes; ++k) any = any || changed(w * line_bytes + k);
      if (any) expected.push_back(int64_t(w));
    }
    EXPECT_EQ(programmed, expected);
    EXPECT_LT(expected.size(), flash.n_word_lines / 2);
  }

  // Byte code of the same program.
  r = run(dir.path(), "convert --remote-update base.pof app.sof -o update2.pof --diff diff.jbc");
  ASSERT_EQ(r.status, 0) << r.err;
  r = run(dir.path(), "stapl-info diff.jbc");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Note: FILE = \"Difference between update2.pof and " + dir.file("base.pof") + "\""),
            std::string::npos)
      << r.out;
}

// A remote update appended to an enhanced configuration device's image:
// the old page stays as it was, the new page follows it, and the difference
// file (a Programmer Object File or Intel HEX) holds the new page and the
// option bits. The setup file repeats it; bad updates write nothing.
TEST_F(ConfconvConvertCfg, RemoteUpdateAppendWithDifferenceFile) {
  for (const char* design : {"factory", "app"}) {
    const std::string seed = design == std::string("factory") ? "4" : "5";
    ASSERT_EQ(run(dir.path(), "sample --device HY120F484 --seed " + seed + " --remote-update " + design + ".sof").status,
              0);
  }
  PROGRAM_RESULT r = run(dir.path(), "convert factory.sof -o base.pof --device CDE --map");
  ASSERT_EQ(r.status, 0) << r.err;
  r = run(dir.path(), "convert --remote-update base.pof app.sof -o update.pof --diff diff.pof --map "
                      "--map-svg update.svg --save-setup u.cof");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Update difference file ; " + dir.file("diff.pof") + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Wrote 5 file(s) for CDE: 2 page(s); "), std::string::npos) << r.out;
  EXPECT_EQ(read_text(dir.file("update.map")).rfind("Please note that this file only contains the\r\n"
                                                    "address information for the update data\r\n\r\n",
                                                    0),
            0u);
  const std::vector<LINE> old_lines = report_lines(dir.file("base.map")), lines = report_lines(dir.file("update.map"));
  ASSERT_EQ(old_lines.size(), 2u);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], old_lines[0]);  // the option bits
  EXPECT_EQ(lines[1], old_lines[1]);  // page 0 where it was
  EXPECT_EQ(lines[2].name, "Page_1");
  EXPECT_GT(lines[2].first, lines[1].last);

  const READ_FILE base = read_back(dir.file("base.pof")), update = read_back(dir.file("update.pof")),
                  diff = read_back(dir.file("diff.pof"));
  ASSERT_NE(base.bitfield, nullptr);
  ASSERT_NE(update.bitfield, nullptr);
  ASSERT_NE(diff.bitfield, nullptr);
  const uint32_t page0 = lines[1].last - lines[1].first + 1, page1 = lines[2].last - lines[2].first + 1;
  EXPECT_EQ(update.bytes(lines[1].first, page0), base.bytes(lines[1].first, page0));
  const BYTES bits = bitstream(dir.path(), dir.file("app.sof"), "ps");
  EXPECT_EQ(update.bytes(lines[2].first, static_cast<uint32_t>(bits.size())), bits);
  EXPECT_EQ(diff.bytes(lines[2].first, page1), update.bytes(lines[2].first, page1));
  const BYTES outside = diff.bytes(lines[1].first, page0);
  EXPECT_TRUE(std::all_of(outside.begin(), outside.end(), [](uint8_t b) { return b == 0xFF; }));

  // The difference file as Intel HEX holds the option bits and the new page.
  r = run(dir.path(), "convert --remote-update base.pof app.sof -o update2.pof --diff diff.hex");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_bytes(dir.file("update2.pof")), read_bytes(dir.file("update.pof")));
  std::string out, err;
  ASSERT_EQ(run_command("srec_info '" + dir.file("diff.hex") + "' -intel", out, err), 0) << err;
  char range[64];
  std::snprintf(range, sizeof range, "%06X - %06X", lines[2].first, lines[2].last);
  EXPECT_NE(out.find(range), std::string::npos) << out;
  ASSERT_EQ(run_command("srec_cat '" + dir.file("diff.hex") + "' -intel -crop " + std::to_string(lines[2].first) + " " +
                            std::to_string(lines[2].last + 1) + " -offset -" + std::to_string(lines[2].first) +
                            " -o '" + dir.file("page.bin") + "' -binary",
                        out, err),
            0)
      << err;
  EXPECT_EQ(read_bytes(dir.file("page.bin")), update.bytes(lines[2].first, page1));

  // The setup repeats the update.
  r = run(dir.path(), "convert --setup u.cof -o again.pof --diff again-diff.pof");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_bytes(dir.file("again.pof")), read_bytes(dir.file("update.pof")));
  EXPECT_EQ(read_bytes(dir.file("again-diff.pof")), read_bytes(dir.file("diff.pof")));

  // Updates that cannot be made write nothing.
  ASSERT_EQ(run(dir.path(), "sample --device HY215F484 --remote-update serial.sof").status, 0);
  ASSERT_EQ(run(dir.path(), "convert serial.sof -o serial.pof").status, 0);
  ASSERT_EQ(run(dir.path(), "convert factory.sof --page 1 app.sof -o plain.pof --device CDE").status, 0);
  write_text(dir.file("out.pof"), "the previous output");
  struct CASE {
    const char* name;
    std::string args;
    std::string message;
  };
  const CASE cases[] = {
      {"update at a wrong start address", "--remote-update base.pof --start 0x12345 app.sof",
       "New page start address 74565 does not match original page start address"},
      {"old file without an update", "--local-update base.pof app.sof", "does not have local update turned on"},
      {"difference file of an unknown type", "--remote-update base.pof app.sof --diff d.rbf",
       "--diff d.rbf: the update difference file is written as a Programmer Object File (.pof), an Intel HEX "
       "file (.hex) or a STAPL program (.jam, .jbc); .rbf (Raw Binary File) is a type this conversion does not write"},
      {"difference file named as the type list names it", "--remote-update base.pof app.sof --diff d.dif",
       "--diff d.dif: the update difference file is written as a Programmer Object File (.pof), an Intel HEX "
       "file (.hex) or a STAPL program (.jam, .jbc); .dif (Update Difference File) is a type this conversion does not write"},
      {"difference file over the output", "--remote-update base.pof app.sof --diff out.pof",
       "two outputs would be '" + dir.file("out.pof") + "'"},
      {"difference file of a serial device", "--remote-update serial.pof serial.sof --diff d.pof",
       "Error (61): Configuration device CDS16 does not support remote or local update\n"
       "confconv convert: remote and local updates are appended to the image of an enhanced configuration device "
       "(CDC, CDD, CDE, CDG); no file written\n"},
      {"update of a serial device", "--remote-update serial.pof serial.sof",
       "Error (61): Configuration device CDS16 does not support remote or local update\n"},
  };
  const std::vector<std::string> before = directory_names(dir.path());
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    r = run(dir.path(), "convert " + c.args + " -o out.pof --map");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(directory_names(dir.path()), before);
    EXPECT_EQ(read_text(dir.file("out.pof")), "the previous output");
  }
}

// The flash HEX output of a design for its configuration device is an Intel
// HEX file that srec_info takes.
TEST_F(ConfconvConvertCfg, FlashHexOutput) {
  const PROGRAM_RESULT r = run(dir.path(), "convert '" + sample("hy215f484") + "' -o flash.hexout");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Hexadecimal (Intel-format) File ; " + dir.file("flash.hexout") +
                       "\nWrote 1 file(s) for CDS16: 1 page(s)\n");
  std::string out, err;
  ASSERT_EQ(run_command("srec_info '" + dir.file("flash.hexout") + "' -intel", out, err), 0) << err;
  EXPECT_NE(out.find("Data:   000000 - "), std::string::npos) << out;
}

// A key encrypts the pages of a configuration device's file and is never
// shown, not even in the traces; a setup file does not keep it.
TEST_F(ConfconvConvertCfg, KeyEncryptsThePagesAndIsNeverShown) {
  const std::string key = "3a5f0c81d29e47b6a0c3f5e1d7b92468";
  write_text(dir.file("key.txt"), key + "\n");
  ScratchDir temp;
  const PROGRAM_RESULT r =
      run_program(dir.path(), "confconv",
                  "convert '" + sample("hy215f484") + "' -o enc.pof --key key.txt --save-setup enc.cof",
                  "CI=true CONFKIT_DEBUG=1 TMPDIR='" + temp.path() + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Note: the setup file does not hold the key"), std::string::npos) << r.out;
  std::string upper = key;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (const std::string& text : {key, upper}) {
    EXPECT_EQ(r.out.find(text), std::string::npos);
    EXPECT_EQ(r.err.find(text), std::string::npos);
    EXPECT_EQ(read_text(dir.file("enc.cof")).find(text), std::string::npos);
  }
  ASSERT_EQ(run(dir.path(), "convert '" + sample("hy215f484") + "' -o plain.pof").status, 0);
  const READ_FILE enc = read_back(dir.file("enc.pof")), plain = read_back(dir.file("plain.pof"));
  ASSERT_NE(enc.bitfield, nullptr);
  ASSERT_NE(plain.bitfield, nullptr);
  const BYTES bits = bitstream(dir.path(), sample("hy215f484"), "as");
  EXPECT_EQ(plain.bytes(0, static_cast<uint32_t>(bits.size())), bits);
  const BYTES tail(bits.end() - 64, bits.end());
  const BYTES image = enc.bytes(0, static_cast<uint32_t>(bits.size()) + 4096);
  EXPECT_EQ(std::search(image.begin(), image.end(), tail.begin(), tail.end()), image.end());
}

// The outputs are moved into place as the file replacement would leave
// them: an earlier output keeps its permission bits, a link stays a link and
// its target gets the new file.
TEST_F(ConfconvConvertCfg, OutputsReplaceEarlierFilesAndFollowLinks) {
  write_text(dir.file("kept.pof"), "earlier");
  ASSERT_EQ(chmod(dir.file("kept.pof").c_str(), 0640), 0);
  write_text(dir.file("real.pof"), "earlier");
  ASSERT_EQ(symlink("real.pof", dir.file("link.pof").c_str()), 0);
  for (const char* name : {"kept.pof", "link.pof"}) {
    const PROGRAM_RESULT r = run(dir.path(), "convert '" + sample("hy215f484") + "' -o " + name);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  struct stat st {};
  ASSERT_EQ(stat(dir.file("kept.pof").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(lstat(dir.file("link.pof").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  const READ_FILE kept = read_back(dir.file("kept.pof")), real = read_back(dir.file("real.pof"));
  ASSERT_NE(kept.bitfield, nullptr);
  ASSERT_NE(real.bitfield, nullptr);
  EXPECT_EQ(real.bytes(0, 4096), kept.bytes(0, 4096));
}

// A CFI flash conversion that names neither the option area's address nor
// a page start puts page 0 at the first sector after the option area at 0
// and says so; the option entry lists that address. A place the user
// chose is kept as given.
TEST_F(ConfconvConvertCfg, CfiFlashByDefaultPutsThePageAfterTheOptionSector) {
  const std::string design = sample("hy215f484");
  const BYTES page0 = bitstream(dir.path(), design, "ps");
  for (const char* device : {"CFI8", "CFI64", "CFI512"}) {
    SCOPED_TRACE(device);
    const PROGRAM_RESULT r =
        run(dir.path(), "convert '" + design + "' --device " + device + " -o f.pof --map --save-setup f.cof");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Page_0 starts at 0x00020000, after the flash sector of the option area at 0x00000000"),
              std::string::npos)
        << r.out;
    const std::vector<LINE> expected = {{"Page_0", 0x20000, 0x20000 + static_cast<uint32_t>(page0.size()) - 1},
                                        {"OPTION BITS", 0, 1}};
    EXPECT_EQ(report_lines(dir.file("f.map")), expected);
    const READ_FILE pof = read_back(dir.file("f.pof"));
    ASSERT_NE(pof.bitfield, nullptr);
    EXPECT_EQ(pof.bytes(0x20000, static_cast<uint32_t>(page0.size())), page0);
    EXPECT_EQ(pof.bytes(0, 2), (BYTES{0x20, 0x00}));
    // The saved setup holds the place, so it converts the same way.
    const PROGRAM_RESULT again = run(dir.path(), "convert --setup f.cof -o g.pof");
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(read_bytes(dir.file("g.pof")), read_bytes(dir.file("f.pof")));
  }
  // Explicit places stay: an option area elsewhere leaves page 0 at 0, and a
  // page start is taken as it is.
  struct CASE {
    const char* args;
    uint32_t page_at;
  };
  for (const CASE& c : {CASE{"--option option_start_address=0x100000", 0}, CASE{"--start 0x40000", 0x40000}}) {
    SCOPED_TRACE(c.args);
    const PROGRAM_RESULT r = run(dir.path(), "convert '" + design + "' --device CFI64 -o f.pof --map " + c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("starts at"), std::string::npos) << r.out;
    const std::vector<LINE> lines = report_lines(dir.file("f.map"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().first, c.page_at);
  }
}

// Conversions that fail in the layout leave nothing behind.
TEST_F(ConfconvConvertCfg, LayoutFailuresWriteNothing) {
  BYTES big(400 * 1024, 0x3C);
  write_bytes(dir.file("big.bin"), big);
  ASSERT_EQ(run(dir.path(), "hex big.bin -o big.hex").status, 0);
  write_text(dir.file("old.pof"), "the previous output");
  const std::string hy215 = sample("hy215f484"), ft2040 = sample("ft2040cf780");
  struct CASE {
    const char* name;
    std::string args;
    std::string message;
  };
  const CASE cases[] = {
      {"overlapping pages", "'" + hy215 + "' --page 1 --start 0x10000 '" + ft2040 +
                                "' -o old.pof --device CFI64 --option option_start_address=0x7F0000",
       "overlaps with the address range for page Page_0"},
      {"option bits inside a page", "'" + hy215 + "' -o old.pof --device CFI64 --start 0",
       "Option address specified (0x00000000 - 0x00000001) overlaps"},
      {"a HEX file that does not fit", "'" + hy215 + "' -o old.pof --device CDS4 --main-block big.hex",
       "exceeds memory capacity"},
      {"a design that does not fit", "'" + hy215 + "' -o old.pof --device CDS1", "exceeds memory capacity"},
      {"a picture of a device without layout", "'" + ft2040 + "' -o old.pof --device CD1 --map-svg m.svg",
       "CD1 has no memory layout to draw"},
  };
  const std::vector<std::string> before = directory_names(dir.path());
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    const PROGRAM_RESULT r = run(dir.path(), "convert " + c.args + " --map");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(directory_names(dir.path()), before);
    EXPECT_EQ(read_text(dir.file("old.pof")), "the previous output");
  }
}

// Intel HEX user data either land in the output or the conversion fails its
// checks: an area the configuration device has no place for, or an output
// that holds no user data, is refused (also by --check), and a HEX file with
// a bad record fails the check before anything is converted.
TEST_F(ConfconvConvertCfg, UserDataTheOutputCannotHoldAreRefused) {
  write_text(dir.file("bad.hex"), ":0400000001020304F3\n:00000001FF\n");
  write_text(dir.file("old.pof"), "the previous output");
  const std::string design = "'" + sample("hy215f484") + "'";
  struct CASE {
    std::string args;
    std::string message;
  };
  const std::string cfi_bottom = "has no Bottom Boot Data item for Hexadecimal (Intel-Format) File " + dir.file("user.hex");
  const std::string not_held = "can't hold Hexadecimal (Intel-Format) File " + dir.file("user.hex");
  const CASE cases[] = {
      {"-o old.pof --device CFI32 --start 0x20000 --bottom-boot user.hex --absolute --map", "CFI32 " + cfi_bottom},
      {"-o old.pof --device CFI8 --start 0x20000 --bottom-boot user.hex", "CFI8 " + cfi_bottom},
      {"-o old.pof --device CFI64 --start 0x20000 --bottom-boot user.hex --check", "CFI64 " + cfi_bottom},
      {"-o old.pof --device CFI512 --start 0x20000 --bottom-boot user.hex --absolute", "CFI512 " + cfi_bottom},
      {"-o old.pof --device CDS16 --bottom-boot user.hex", "CDS16 " + cfi_bottom},
      {"-o old.pof --device CD1 --main-block user.hex", "CD1 has no Main Block Data item"},
      {"-o old.hexout --device CFI64 --main-block user.hex --bottom-boot user.hex", ".hexout programming file type " + not_held},
      {"-o old.rbf --device CFI64 --main-block user.hex", ".rbf programming file type " + not_held},
      {"-o old.ttf --main-block user.hex", ".ttf programming file type " + not_held},
      {"-o old.hex --top-boot user.hex", ".hex programming file type " + not_held},
      {"-o old.pof --device CFI64 --main-block bad.hex --check", "Checksum on line 1 does not match"},
  };
  const std::vector<std::string> before = directory_names(dir.path());
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.args);
    const PROGRAM_RESULT r = run(dir.path(), "convert " + design + " " + c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("failed its checks (code 7)"), std::string::npos) << r.err;
    EXPECT_EQ(directory_names(dir.path()), before);
    EXPECT_EQ(read_text(dir.file("old.pof")), "the previous output");
  }
}

}  // namespace
