// The memory-image configuration of a processor design: System Build
// Descriptors (what they say and every refusal with its line), HEX data
// placed into the memories, slave binary images, compressed boot data with
// programmable-logic data (and hostile compressed sections), and the texts of
// the simulator initialisation files, read by a Verilog simulator.
#include <gtest/gtest.h>

#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "confkit/platform/bootpack.h"
#include "confkit/platform/byte_order.h"
#include "confkit/platform/pathkit.h"
#include "test_support.h"

namespace {

const std::string k_head = "device SXTA4F672\ndevice_type 1\nboot serial\n";

TEST(BootpackDescriptor, ReadsWhatTheDescriptorSays) {
  const std::string text =
      "# a design\r\n"
      "\r\n"
      "Device   SXTA4F672   # the catalogue name\r\n"
      "DEVICE_TYPE 1\r\n"
      "\tboot\tFlash\r\n"
      "config_device cdd\r\n"
      "memory sram0 0 0x10000\r\n"
      "Memory dpram1 0xFFFFF000 4096\r\n"
      "memory sram1 0x10000 16#no space needed before a comment\r\n";
  MIMG_SBD sbd;
  std::string error;
  ASSERT_TRUE(mimg_parse_sbd(text, sbd, error)) << error;
  EXPECT_EQ(sbd.device, "SXTA4F672");
  EXPECT_EQ(sbd.device_type, 1);
  EXPECT_EQ(sbd.boot_from_flash, 1);
  EXPECT_EQ(sbd.config_device, "cdd");
  const std::vector<MIMG_SBD_MEMORY> memories = {
      {"sram0", 0, 0x10000}, {"dpram1", 0xFFFFF000, 4096}, {"sram1", 0x10000, 16}};
  EXPECT_EQ(sbd.memories, memories);

  ASSERT_TRUE(mimg_parse_sbd(k_head, sbd, error)) << error;
  EXPECT_EQ(sbd.boot_from_flash, 0);
  EXPECT_EQ(sbd.config_device, "");
  EXPECT_TRUE(sbd.memories.empty());
}

TEST(BootpackDescriptor, RefusalsNameTheLine) {
  std::string many;
  for (int i = 0; i < 65; ++i) many += "memory m" + std::to_string(i) + " " + std::to_string(i * 16) + " 16\n";
  struct CASE {
    std::string text;
    std::string error;
  };
  const std::vector<CASE> cases = {
      {"", "no 'device' statement"},
      {"device A\nboot flash\n", "no 'device_type' statement"},
      {"device A\ndevice_type 2\n", "no 'boot' statement"},
      {k_head + "frobnicate 1\n", "line 4: unknown statement 'frobnicate'"},
      {"device A B\n", "line 1: 'device' takes one device name"},
      {"device A\n# again\ndevice B\n", "line 3: 'device' is given twice"},
      {"device A/B\n", "line 1: bad device name 'A/B'"},
      {"device_type\n", "line 1: 'device_type' takes one number: 0, 1 or 2"},
      {"device_type 3\n", "line 1: device type '3' is not 0, 1 or 2"},
      {"device_type 01\n", "line 1: device type '01' is not 0, 1 or 2"},
      {"boot sometimes\n", "line 1: boot mode 'sometimes' is not 'flash' or 'serial'"},
      {"config_device C D\n", "line 1: 'config_device' takes one device name"},
      {"memory m 0\n", "line 1: 'memory' takes a name, a base address and a size"},
      {"memory 9m 0 1\n", "line 1: bad memory name '9m'"},
      {"memory m 0x 1\n", "line 1: bad base address '0x'"},
      {"memory m 0x100000000 1\n", "line 1: bad base address '0x100000000'"},
      {"memory m 0 0\n", "line 1: bad size '0'"},
      {"memory m 0 -1\n", "line 1: bad size '-1'"},
      {"memory m 0 1K\n", "line 1: bad size '1K'"},
      {"memory m 0xFFFFFFFF 2\n", "line 1: memory 'm' runs past the 32-bit address space"},
      {"memory a 0 16\nmemory a 32 16\n", "line 2: memory 'a' is given twice"},
      {"memory a 0x10 16\nmemory b 0x1F 1\n", "line 2: memory 'b' overlaps memory 'a'"},
      {"memory a 0 0x3FFFFFF\nmemory b 0x4000000 2\n", "line 2: the memories hold more than 67108864 bytes"},
      {many, "line 65: more than 64 memories"},
      {"device A\n" + std::string(1025, ' ') + "\n", "line 2: longer than 1024 characters"},
      {"device A\x01\n", "line 1: control character in the text"},
      {std::string("device A\0\n", 10), "line 1: control character in the text"},
      {std::string(kMimgSbdMaxBytes + 1, '#'), "the descriptor is larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    MIMG_SBD sbd;
    sbd.device = "left over";
    std::string error;
    EXPECT_FALSE(mimg_parse_sbd(c.text, sbd, error)) << c.error;
    EXPECT_EQ(error, c.error) << c.text.substr(0, 80);
    EXPECT_EQ(sbd.device, "") << c.error;
  }
}

TEST(BootpackDescriptor, CreateMakesTheConfiguration) {
  ScratchDir dir;
  write_text(dir.file("d.sbd"), k_head + "config_device CDD\nmemory sram0 0x100 4\nmemory code 0x200 2\n");
  MIMG_CONFIG_INFO info;
  ASSERT_NE(info.create(0, dir.file("d.sbd").c_str(), "my design"), 0) << info.last_error();
  const MIMG_CONFIG* config = info.get_config();
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->get_device_type(), 1);
  EXPECT_EQ(config->get_device_name(), "SXTA4F672");
  EXPECT_EQ(config->get_default_config_device(), "CDD");
  EXPECT_EQ(config->get_boot_from_flash(), 0);
  EXPECT_NE(config->get_boot_settings(), 0);  // the scribe finds the boot mode in the image
  EXPECT_EQ(config->processor_type(), 1);
  ASSERT_EQ(config->image().regions().size(), 2u);
  EXPECT_EQ(config->image().regions()[0], (MIMG_REGION{"sram0", 0x100, {0, 0, 0, 0}}));
  EXPECT_EQ(config->image().regions()[1], (MIMG_REGION{"code", 0x200, {0, 0}}));
  const std::vector<MIMG_SETTING> settings = {{"boot_from_flash", "0"},
                                              {"device_type", "1"},
                                              {"device", "SXTA4F672"},
                                              {"config_device", "CDD"},
                                              {"design", "my design"}};
  EXPECT_EQ(config->image().settings(), settings);

  struct CASE {
    int kind;
    std::string path;
    std::string error;
  };
  write_text(dir.file("bad.sbd"), k_head + "memory x 0 0\n");
  const std::vector<CASE> cases = {
      {0, dir.file("gone.sbd"), "cannot read '" + dir.file("gone.sbd") + "': No such file or directory"},
      {0, dir.file("bad.sbd"), dir.file("bad.sbd") + ": line 4: bad size '0'"},
      {1, dir.file("d.sbd"), "unknown configuration kind 1"},
  };
  for (const auto& c : cases) {
    MIMG_CONFIG_INFO refused;
    EXPECT_EQ(refused.create(c.kind, c.path.c_str(), "x"), 0) << c.error;
    EXPECT_EQ(refused.last_error(), c.error);
    EXPECT_EQ(refused.get_config(), nullptr);
  }
}

// A configuration with sram0 at 0x100 (4 bytes) and sram1 right after it (4 bytes).
std::unique_ptr<MIMG_CONFIG> two_memories(const std::string& design = "t") {
  MIMG_SBD sbd;
  sbd.device = "SXTA1F484";
  sbd.device_type = 0;
  sbd.boot_from_flash = 1;
  sbd.memories = {{"sram0", 0x100, 4}, {"sram1", 0x104, 4}};
  auto config = std::make_unique<MIMG_CONFIG>();
  std::string error;
  EXPECT_TRUE(config->configure(sbd, design, error)) << error;
  return config;
}

TEST(BootpackConfig, HexDataGoIntoTheMemories) {
  std::vector<MIMG_DATA_RUN> runs;
  std::string refusal;
  const MIMG_HEX_SOURCE source = [&](const std::string& path, std::vector<MIMG_DATA_RUN>& out,
                                     std::string& reason) {
    EXPECT_EQ(path, "f.hex");
    out = runs;
    reason = refusal;
    return refusal.empty();
  };
  auto config = two_memories();
  config->set_hex_source(source);
  // A run may cross from one memory into the next; later data replace earlier.
  runs = {{0x102, {1, 2, 3, 4}}, {0x107, {9}}, {0x102, {7}}};
  ASSERT_NE(config->load_hex("f.hex"), 0) << config->last_error();
  EXPECT_EQ(config->image().find_region("sram0")->bytes, (std::vector<uint8_t>{0, 0, 7, 2}));
  EXPECT_EQ(config->image().find_region("sram1")->bytes, (std::vector<uint8_t>{3, 4, 0, 9}));

  struct CASE {
    std::vector<MIMG_DATA_RUN> runs;
    std::string refusal;
    std::string error;
  };
  const std::string outside = " (no memory of the descriptor holds the data there)";
  const std::vector<CASE> cases = {
      {{{0x106, {1, 2, 3}}}, "", "'f.hex': no memory region holds address 0x00000108" + outside},
      {{{0xFF, {1}}}, "", "'f.hex': no memory region holds address 0x000000FF" + outside},
      {{{0x100000100, {1}}}, "", "'f.hex': no memory region holds address 0x100000100" + outside},
      {{}, "bad checksum", "cannot load 'f.hex': bad checksum"},
  };
  for (const auto& c : cases) {
    auto fresh = two_memories();
    runs = c.runs;
    refusal = c.refusal;
    fresh->set_hex_source(source);
    EXPECT_EQ(fresh->load_hex("f.hex"), 0) << c.error;
    EXPECT_EQ(fresh->last_error(), c.error);
    // A refused run leaves the memories as they were.
    EXPECT_EQ(fresh->image().find_region("sram1")->bytes, (std::vector<uint8_t>{0, 0, 0, 0})) << c.error;
  }
  auto without_reader = two_memories();
  EXPECT_EQ(without_reader->load_hex("f.hex"), 0);
  EXPECT_EQ(without_reader->last_error(), "no Intel HEX reader is installed");
}

std::vector<uint8_t> sbi_bytes(uint32_t idcode, const std::vector<uint8_t>& bitstream) {
  std::vector<uint8_t> out(12 + bitstream.size());
  std::memcpy(out.data(), "SBI1", 4);
  le_store_u32(out.data() + 4, idcode);
  le_store_u32(out.data() + 8, static_cast<uint32_t>(bitstream.size()));
  std::copy(bitstream.begin(), bitstream.end(), out.begin() + 12);
  return out;
}

TEST(BootpackConfig, SlaveBinaryImageChecks) {
  const std::vector<uint8_t> good = sbi_bytes(0x0203B0FF, {1, 2, 3});
  MIMG_SBI_VIEW view;
  std::string reason;
  ASSERT_TRUE(mimg_parse_sbi(good.data(), good.size(), view, reason)) << reason;
  EXPECT_EQ(view.idcode, 0x0203B0FFu);
  EXPECT_EQ(view.n_bytes, 3u);
  EXPECT_EQ(view.bitstream, good.data() + 12);
  struct CASE {
    std::vector<uint8_t> bytes;
    std::string reason;
  };
  std::vector<uint8_t> long_one = good;
  long_one.push_back(0);
  std::vector<uint8_t> other_magic = good;
  other_magic[3] = '2';
  const std::vector<CASE> cases = {
      {{}, "not a slave binary image (shorter than its header)"},
      {std::vector<uint8_t>(good.begin(), good.begin() + 11), "not a slave binary image (shorter than its header)"},
      {other_magic, "not a slave binary image (no \"SBI1\" at its start)"},
      {std::vector<uint8_t>(good.begin(), good.end() - 1),
       "slave binary image damaged: its header counts 3 bitstream bytes, 2 follow"},
      {long_one, "slave binary image damaged: its header counts 3 bitstream bytes, 4 follow"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(mimg_parse_sbi(c.bytes.data(), c.bytes.size(), view, reason)) << c.reason;
    EXPECT_EQ(reason, c.reason);
  }

  ScratchDir dir;
  write_bytes(dir.file("d.sbi"), good);
  write_bytes(dir.file("bad.sbi"), other_magic);
  auto config = two_memories();
  const std::string boot = dir.file("boot.o");
  EXPECT_EQ(config->write_boot_data(boot.c_str(), dir.file("d.sbi").c_str(), 0x0203A0FF, 1), 0);
  EXPECT_EQ(config->last_error(),
            "'" + dir.file("d.sbi") + "' was made for the device with IDCODE 0x0203B0FF, not for 0x0203A0FF");
  EXPECT_EQ(config->write_boot_data(boot.c_str(), dir.file("bad.sbi").c_str(), 0, 1), 0);
  EXPECT_EQ(config->last_error(), "'" + dir.file("bad.sbi") + "': not a slave binary image (no \"SBI1\" at its start)");
  EXPECT_FALSE(FIO_FILE_SYSTEM::exists(FIO_PATH(boot)));
  // The writer refuses programmable-logic data that are not a slave binary image.
  MIMG_BOOT_DATA_WRITER writer;
  EXPECT_FALSE(writer.write(config->image(), boot, MIMG_BOOT_DATA_EXTRAS{false, {1, 2, 3}}));
  EXPECT_EQ(writer.last_error(), "PLD data: not a slave binary image (shorter than its header)");
  EXPECT_FALSE(FIO_FILE_SYSTEM::exists(FIO_PATH(boot)));
}

// The file offset of a section's contents, found by libelf.
size_t section_offset(const std::vector<uint8_t>& file, const std::string& name) {
  std::vector<uint8_t> copy = file;
  elf_version(EV_CURRENT);
  Elf* elf = elf_memory(reinterpret_cast<char*>(copy.data()), copy.size());
  size_t names = 0;
  elf_getshdrstrndx(elf, &names);
  size_t offset = 0;
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr shdr;
    gelf_getshdr(scn, &shdr);
    if (name == elf_strptr(elf, names, shdr.sh_name)) offset = shdr.sh_offset;
  }
  elf_end(elf);
  return offset;
}

TEST(BootpackConfig, CompressedBootDataRoundTripAndHostileSections) {
  ScratchDir dir;
  auto config = two_memories();
  config->set_hex_source([](const std::string&, std::vector<MIMG_DATA_RUN>& out, std::string&) {
    out = {{0x100, {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4}}};
    return true;
  });
  ASSERT_NE(config->load_hex("x"), 0);
  std::vector<uint8_t> bitstream(5000);
  for (size_t i = 0; i < bitstream.size(); ++i) bitstream[i] = static_cast<uint8_t>(i % 7 == 0 ? i : 0xFF);
  write_bytes(dir.file("d.sbi"), sbi_bytes(0x0203B0FF, bitstream));
  const std::string boot = dir.file("boot.o");
  ASSERT_NE(config->write_boot_data(boot.c_str(), dir.file("d.sbi").c_str(), 0x0203B0FF, 1), 0)
      << config->last_error();
  const std::vector<uint8_t> file = read_bytes(boot);
  MIMG_IMAGE image;
  MIMG_BOOT_DATA_EXTRAS extras;
  std::string error;
  ASSERT_TRUE(mimg_read_boot_data(file.data(), file.size(), image, error, &extras)) << error;
  EXPECT_EQ(image, config->image());
  EXPECT_TRUE(extras.compressed);
  EXPECT_EQ(extras.pld, read_bytes(dir.file("d.sbi")));
  EXPECT_LT(file.size(), bitstream.size()) << "the PLD data are stored compressed";

  // Each compressed section starts with the ELF compression header: type,
  // size, alignment. Damaged ones are refused before their size is
  // allocated.
  const size_t sram1 = section_offset(file, "sram1");
  const size_t pld = section_offset(file, ".mimg.pld");
  ASSERT_NE(sram1, 0u);
  ASSERT_NE(pld, 0u);
  EXPECT_EQ(le_load_u32(file.data() + sram1), 1u);  // ELFCOMPRESS_ZLIB
  EXPECT_EQ(le_load_u32(file.data() + sram1 + 4), 4u);
  struct CASE {
    size_t at;
    uint32_t value;  // stored little-endian at 'at'
    std::string error;
  };
  const std::vector<CASE> cases = {
      {sram1, 2, "boot-data object refused: section 'sram1': compression type 2 is not zlib"},
      {sram1 + 4, 0, "boot-data object refused: section 'sram1': compressed section holds no bytes"},
      {sram1 + 4, 0xFFFFFFF0u,
       "boot-data object refused: section 'sram1': compressed section claims 4294967280 bytes, more than it can "
       "hold"},
      {sram1 + 4, 5, "boot-data object refused: section 'sram1': compressed data damaged"},
      {sram1 + 12, 0x12345678, "boot-data object refused: section 'sram1': compressed data damaged"},
      {pld + 4, 5001, "boot-data object refused: section '.mimg.pld': compressed data damaged"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bad = file;
    le_store_u32(bad.data() + c.at, c.value);
    EXPECT_FALSE(mimg_read_boot_data(bad.data(), bad.size(), image, error, &extras)) << c.error;
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(image.empty());
    EXPECT_TRUE(extras.pld.empty());
  }
}

TEST(BootpackConfig, SimulatorFileTexts) {
  MIMG_SBD sbd;
  sbd.device = "SXTA10F1020";
  sbd.device_type = 2;
  sbd.boot_from_flash = 0;
  sbd.memories = {{"dpram0", 0x20000000, 18}, {"sram0", 0x40, 2}, {"other", 0x1000, 1}};
  MIMG_CONFIG config;
  std::string error;
  ASSERT_TRUE(config.configure(sbd, "demo", error)) << error;
  config.set_hex_source([](const std::string&, std::vector<MIMG_DATA_RUN>& out, std::string&) {
    out = {{0x20000000, {0x00, 0x01, 0x7F, 0x80, 0xFF}}, {0x20000010, {0xAB, 0xCD}}, {0x41, {0x5A}}};
    return true;
  });
  ASSERT_NE(config.load_hex("x"), 0);
  ScratchDir dir;
  const std::vector<std::string> names = {"s.regs", "s.sram0", "s.sram1", "s.dpram0", "s.dpram1"};
  ASSERT_NE(config.write_sim_init_files(dir.file(names[0]).c_str(), dir.file(names[1]).c_str(),
                                        dir.file(names[2]).c_str(), dir.file(names[3]).c_str(),
                                        dir.file(names[4]).c_str()),
            0)
      << config.last_error();
  const std::vector<std::string> texts = {
      "// Register initialisation of 'demo' (SXTA10F1020, device type 2) for $readmemh: one 32-bit word per entry\n"
      "00000000 // boot_from_flash\n"
      "00000002 // device_type\n"
      "00000040 // sram0 base\n"
      "00000002 // sram0 size\n"
      "00000000 // sram1 base\n"
      "00000000 // sram1 size\n"
      "20000000 // dpram0 base\n"
      "00000012 // dpram0 size\n"
      "00000000 // dpram1 base\n"
      "00000000 // dpram1 size\n",
      "// Memory 'sram0' of 'demo': 0x00000040-0x00000041, 2 bytes, for $readmemh: one byte per entry from the base "
      "address\n"
      "00 5A\n",
      "// Memory 'sram1' is not in the descriptor of 'demo'\n",
      "// Memory 'dpram0' of 'demo': 0x20000000-0x20000011, 18 bytes, for $readmemh: one byte per entry from the "
      "base address\n"
      "00 01 7F 80 FF 00 00 00 00 00 00 00 00 00 00 00\n"
      "AB CD\n",
      "// Memory 'dpram1' is not in the descriptor of 'demo'\n",
  };
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(read_text(dir.file(names[i])), texts[i]) << names[i];

  // A file that cannot be written fails the call.
  EXPECT_EQ(config.write_sim_init_files(dir.file("s.regs").c_str(), dir.file("gone/s.sram0").c_str(), "a", "b",
                                        "c"),
            0);
  EXPECT_NE(config.last_error().find("cannot write '" + dir.file("gone/s.sram0") + "'"), std::string::npos)
      << config.last_error();
}

// A Verilog simulator loads the five files with $readmemh into memories of
// the sizes the register file gives.
TEST(BootpackConfig, SimulatorLoadsTheFiles) {
  std::string out, err;
  if (run_command("iverilog -V", out, err) != 0 && run_command("iverilog -V 2>&1", out, err) != 0) {
    GTEST_SKIP() << "iverilog is not installed";
  }
  MIMG_SBD sbd;
  sbd.device = "SXTA1F484";
  sbd.device_type = 0;
  sbd.boot_from_flash = 1;
  sbd.memories = {{"sram0", 0, 40}, {"sram1", 0x100, 16}, {"dpram0", 0x200, 3}, {"dpram1", 0x300, 1}};
  MIMG_CONFIG config;
  std::string error;
  ASSERT_TRUE(config.configure(sbd, "sim", error)) << error;
  config.set_hex_source([](const std::string&, std::vector<MIMG_DATA_RUN>& runs, std::string&) {
    runs = {{0, {0x11}}, {39, {0x99}}, {0x10F, {0xEE}}, {0x202, {0x42}}, {0x300, {0xC3}}};
    return true;
  });
  ASSERT_NE(config.load_hex("x"), 0);
  ScratchDir dir;
  const auto f = [&](const char* ext) { return dir.file(std::string("m.") + ext); };
  ASSERT_NE(config.write_sim_init_files(f("regs").c_str(), f("sram0").c_str(), f("sram1").c_str(),
                                        f("dpram0").c_str(), f("dpram1").c_str()),
            0);
  write_text(dir.file("load.v"),
             "module load;\n"
             "  reg [31:0] regs [0:9];\n"
             "  reg [7:0] sram0 [0:39];\n"
             "  reg [7:0] sram1 [0:15];\n"
             "  reg [7:0] dpram0 [0:2];\n"
             "  reg [7:0] dpram1 [0:0];\n"
             "  initial begin\n"
             "    $readmemh(\"m.regs\", regs);\n"
             "    $readmemh(\"m.sram0\", sram0);\n"
             "    $readmemh(\"m.sram1\", sram1);\n"
             "    $readmemh(\"m.dpram0\", dpram0);\n"
             "    $readmemh(\"m.dpram1\", dpram1);\n"
             "    $display(\"%h %h %h %h %h\", regs[0], regs[1], regs[2], regs[3], regs[9]);\n"
             "    $display(\"%h %h %h %h %h %h\", sram0[0], sram0[1], sram0[39], sram1[15], dpram0[2], dpram1[0]);\n"
             "  end\n"
             "endmodule\n");
  ASSERT_EQ(run_command("cd '" + dir.path() + "' && iverilog -o load.vvp load.v && vvp -n load.vvp", out, err), 0)
      << err;
  EXPECT_EQ(out, "00000001 00000000 00000000 00000028 00000001\n11 00 99 ee 42 c3\n");
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
}

}  // namespace
