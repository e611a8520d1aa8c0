// The assembler scribe: which file types a device allows, what one call
// writes for a design (and what it leaves out), the report lines, and the
// option-set changes the caller sees afterwards.
#include <gtest/gtest.h>

#include <memory>
#include <cstdio>
#include <algorithm>
#include <tuple>
#include <string>
#include <vector>

#include "../bitstream/convert_fixture.h"
#include "confkit/core/pgmio_options.h"
#include "confkit/objfiles/pgmio_assembler_scribe.h"
#include "confkit/objfiles/pgmio_device_file_reader.h"
#include "confkit/platform/bootpack_config.h"
#include "confkit/platform/byte_order.h"
#include "confkit/platform/notices.h"
#include "test_support.h"

namespace {

// The default-family device, a flash-programmed CPLD, a processor device
// and a Linden configuration device.
constexpr const char* kFpga = "HY230F672";
constexpr const char* kCpld = "QD7128BT100";
constexpr const char* kProcessor = "SXTA1F484";

std::unique_ptr<PGMIO_BITFIELD> design_of(const std::string& path) {
  std::unique_ptr<PGMIO_BITFIELD> bitfield;
  std::string name;
  if (!PGMIO_ASSEMBLER_SCRIBE::read_pof(path, bitfield, name)) return nullptr;
  return bitfield;
}

bool exists(const std::string& path) { return FIO_FILE_SYSTEM::exists(FIO_PATH(path)); }

bool has_line(const std::vector<std::string>& report, const std::string& line) {
  return std::find(report.begin(), report.end(), line) != report.end();
}

struct RUN {
  std::vector<std::string> report;
  std::vector<std::string> messages;  // identifiers
  std::vector<std::string> texts;
  std::vector<std::string> internal_errors;
  bool result = false;
};

RUN assemble(const std::string& base, PGMIO_BITFIELD* bitfield, const std::string& device,
             PGMIO_FILE_OPTIONS& options, MIMG_CONFIG* memory = nullptr) {
  RUN run;
  MSG_CAPTURE capture;
  run.result = PGMIO_ASSEMBLER_SCRIBE::write_all_files(FIO_PATH(base), bitfield, memory, device, &options, &run.report);
  run.messages = capture.identifiers();
  for (const MSG_DELIVERED& m : capture.messages) run.texts.push_back(m.text);
  run.internal_errors = capture.internal_errors;
  return run;
}

TEST(PgmioSupportedFile, AllowedCodesFollowTheUserFamily) {
  const auto mask = [](std::initializer_list<uint32_t> codes) {
    uint32_t m = 0;
    for (uint32_t c : codes) m |= 1u << c;
    return m;
  };
  const struct {
    const char* device;
    uint32_t allowed;
  } cases[] = {
      {"HY230F672", mask({1, 2, 4, 5, 6, 7, 13, 14})},  // default
      {"ML630AF256", mask({4, 5, 6, 13, 14})},          // 20
      {"CDS1", mask({14})},                             // 7
      {"CD1", mask({14})},                              // 12
      {"CDB", mask({8, 9, 12, 14})},                    // 13
      {"QD7128BT100", mask({1, 2, 3, 7, 15})},          // 24
      {"QD240T100", mask({1, 2, 3, 7, 15})},            // 33
      {"CDC", mask({8, 9, 12, 14})},                    // 34, not die 171
  };
  for (const auto& c : cases) {
    PGM_DEVICE* device = PGM_DEVICE_INDEX::lookup_device(c.device);
    ASSERT_NE(device, nullptr) << c.device;
    uint32_t expected = c.allowed;
    if (device->get_user_family_type() == 34 && device->get_die_type() == 171) expected |= 1u << 11;
    EXPECT_EQ(PGMIO_SUPPORTED_FILE::allowed_mask(device), expected) << c.device;
  }
  // Code 10 is never allowed, code 3 only for the CPLD families.
  for (const char* name : {"HY230F672", "CDB", "CDC", "QD7128BT100", "ML630AF256"}) {
    const uint32_t allowed = PGMIO_SUPPORTED_FILE::allowed_mask(PGM_DEVICE_INDEX::lookup_device(name));
    EXPECT_EQ(allowed & (1u << 10), 0u) << name;
  }
}

TEST(PgmioSupportedFile, RequestedTypeNotAllowedWarnsOnce) {
  PGMIO_FILE_OPTIONS options;
  options.set_create_isc_file(true);
  options.set_create_rbf_file(true);
  PGM_DEVICE* device = PGM_DEVICE_INDEX::lookup_device(kFpga);
  const PGMIO_SUPPORTED_FILE supported(device, &options);
  MSG_CAPTURE capture;
  EXPECT_TRUE(supported.check(PGMIO_FT_RBF, "rbf"));
  EXPECT_FALSE(supported.check(PGMIO_FT_TTF, "ttf"));  // not asked: no warning
  EXPECT_FALSE(supported.check(PGMIO_FT_ISC, "isc"));
  ASSERT_EQ(capture.messages.size(), 1u);
  EXPECT_EQ(capture.messages[0].identifier, "WPGMIO_ILLEGAL_FILE_TYPE_REQUESTED");
  EXPECT_EQ(capture.messages[0].text, std::string("Device ") + kFpga + " does not support isc file type");
}

TEST(PgmioAssemblerScribe, ObjectFileThenScriptReadFromIt) {
  ScratchDir dir;
  const std::string src = convert_test::write_design(dir, kFpga, 3, "in.sof");
  auto bitfield = design_of(src);
  ASSERT_NE(bitfield, nullptr);
  const std::string base = dir.file("P");
  PGMIO_FILE_OPTIONS options;
  options.set_create_sof_file(true);
  options.set_create_svf_file(true);
  options.set_create_jam_file(true);
  const RUN run = assemble(base, bitfield.get(), kFpga, options);
  ASSERT_GE(run.report.size(), 1u);
  EXPECT_EQ(run.report[0].rfind(std::string("Device = ") + kFpga + ",", 0), 0u) << run.report[0];
  EXPECT_NE(run.report[0].find(" ; " + FIO_PATH(base + ".sof").get_full_path()), std::string::npos);
  EXPECT_TRUE(has_line(run.report, "SVF file ; " + FIO_PATH(base + ".svf").get_full_path()));
  // The object file holds the design.
  auto back = design_of(base + ".sof");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(back->get_base_address(), back->get_base_address() + back->get_byte_size()),
            std::vector<uint8_t>(bitfield->get_base_address(), bitfield->get_base_address() + bitfield->get_byte_size()));
  if (!run.internal_errors.empty() && run.internal_errors[0] == "STAPL composer not built yet") {
    EXPECT_FALSE(run.result);
    EXPECT_FALSE(exists(base + ".jam"));
    GTEST_SKIP() << "the STAPL composer is not part of this build: no STAPL file to check";
  }
  EXPECT_TRUE(run.result);
  EXPECT_TRUE(has_line(run.report, "JEDEC STAPL ASCII file ; " + FIO_PATH(base + ".jam").get_full_path()));
  EXPECT_TRUE(exists(base + ".jam"));
}

TEST(PgmioAssemblerScribe, DisallowedScriptWarnsAndTheOthersAreWritten) {
  ScratchDir dir;
  auto bitfield = design_of(convert_test::write_design(dir, kFpga, 4, "in.sof"));
  ASSERT_NE(bitfield, nullptr);
  const std::string base = dir.file("P");
  PGMIO_FILE_OPTIONS options;
  options.set_create_sof_file(true);
  options.set_create_isc_file(true);
  options.set_create_rbf_file(true);
  const RUN run = assemble(base, bitfield.get(), kFpga, options);
  EXPECT_TRUE(run.result);
  EXPECT_TRUE(std::find(run.texts.begin(), run.texts.end(),
                        std::string("Device ") + kFpga + " does not support isc file type") != run.texts.end());
  EXPECT_FALSE(exists(base + ".isc"));
  EXPECT_TRUE(exists(base + ".sof"));
  EXPECT_TRUE(exists(base + ".rbf"));
  EXPECT_TRUE(has_line(run.report, "Raw Binary File ; " + FIO_PATH(base + ".rbf").get_full_path()));
}

TEST(PgmioAssemblerScribe, DeviceFlashImageWritesOnlyObjectFilesAndScripts) {
  // The bitstream outputs are asked for too: none is written beside the
  // device's own flash image.
  for (const char* device : {kFpga, kCpld}) {
    ScratchDir dir;
    auto bitfield = design_of(convert_test::write_design(dir, device, 5, "in.sof"));
    ASSERT_NE(bitfield, nullptr) << device;
    const std::string base = dir.file("P");
    PGMIO_FILE_OPTIONS options;
    options.set_create_sof_file(true);
    options.set_create_pld_pof_file(true);
    options.set_create_svf_file(true);
    options.set_create_rbf_file(true);
    options.set_create_ttf_file(true);
    options.set_create_pof_file(true);
    options.set_configuration_eprom("auto");
    assemble(base, bitfield.get(), device, options);
    std::vector<std::string> allowed = {"P.pof", "P.sof", "P.svf"};
    for (const std::string& name : directory_names(dir.path())) {
      if (name == "in.sof") continue;
      EXPECT_NE(std::find(allowed.begin(), allowed.end(), name), allowed.end()) << device << ": " << name;
    }
    EXPECT_TRUE(exists(base + ".sof")) << device;
  }
}

TEST(PgmioAssemblerScribe, AutoConfigurationDeviceInAnyCase) {
  for (const char* spelling : {"auto", "AUTO", "AuTo"}) {
    ScratchDir dir;
    // A sparse design, so that compression gains and stays on.
    auto bitfield = design_of(convert_test::write_design(dir, kFpga, 6, "in.sof", 1, true));
    ASSERT_NE(bitfield, nullptr);
    PGMIO_FILE_OPTIONS options;
    options.set_create_pof_file(true);
    options.set_configuration_eprom(spelling);
    const RUN run = assemble(dir.file("P"), bitfield.get(), kFpga, options);
    EXPECT_TRUE(run.result) << spelling;
    PGM_DEVICE* device = PGM_DEVICE_INDEX::lookup_device(kFpga);
    std::string expected;
    device->get_pcf_info()->get_first(device->get_pcf())->get_default_cfg_dev(
        static_cast<uint32_t>(device->get_user_family_type()), options.get_mode(), expected);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(options.get_configuration_eprom(), expected) << spelling;
    EXPECT_TRUE(options.get_option_value(PCF_OPT_COMPRESSION).is_set()) << spelling;
    auto pof = convert_test::read_pof(dir.file("P.pof"));
    ASSERT_NE(pof, nullptr) << spelling;
  }
}

TEST(PgmioAssemblerScribe, UnknownConfigurationDeviceWritesNoConfigurationOrBitstreamFile) {
  ScratchDir dir;
  auto bitfield = design_of(convert_test::write_design(dir, kFpga, 7, "in.sof"));
  ASSERT_NE(bitfield, nullptr);
  PGMIO_FILE_OPTIONS options;
  options.set_create_sof_file(true);
  options.set_create_pof_file(true);
  options.set_create_rbf_file(true);
  options.set_configuration_eprom("NO_SUCH_DEVICE");
  const RUN run = assemble(dir.file("P"), bitfield.get(), kFpga, options);
  EXPECT_FALSE(run.result);
  EXPECT_TRUE(std::find(run.messages.begin(), run.messages.end(), "EPGMIO_UNSUPPORTED_DEVICE") != run.messages.end());
  EXPECT_TRUE(exists(dir.file("P.sof")));
  EXPECT_FALSE(exists(dir.file("P.pof")));
  EXPECT_FALSE(exists(dir.file("P.rbf")));
}

TEST(PgmioAssemblerScribe, NullBitfieldWritesNothing) {
  ScratchDir dir;
  PGMIO_FILE_OPTIONS options;
  options.set_create_sof_file(true);
  const RUN run = assemble(dir.file("P"), nullptr, kFpga, options);
  EXPECT_TRUE(run.report.empty());
  EXPECT_TRUE(run.messages.empty());
  EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{});
}

TEST(PgmioAssemblerScribe, ConfigurationScriptsReadEveryProgrammerObjectFile) {
  // Two configuration devices hold the design: the scripts program the
  // chain P.pof, P_1.pof and are written as P_cd.
  ScratchDir dir;
  for (const char* name : {"P.pof", "P_1.pof"}) {
    const PROGRAM_RESULT r = run_program(dir.path(), "confconv", std::string("sample --device CDC ") + name);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  PGMIO_FILE_OPTIONS options;
  options.set_create_cfg_svf_file(true);
  options.set_n_pof_files(2);
  std::vector<std::string> report;
  MSG_CAPTURE capture;
  ASSERT_TRUE(PGMIO_ASSEMBLER_SCRIBE::write_script_files(FIO_PATH(dir.file("P")), &options, true, true, &report));
  ASSERT_EQ(report, std::vector<std::string>{"SVF file ; " + FIO_PATH(dir.file("P_cd.svf")).get_full_path()});
  const PROGRAM_RESULT ref = run_program(
      dir.path(), "confconv", "jtag P.pof P_1.pof --frequency '10.0 MHz' --voltage 5.0v --no-comments -o ref.svf");
  ASSERT_EQ(ref.status, 0) << ref.err;
  EXPECT_EQ(read_bytes(dir.file("P_cd.svf")), read_bytes(dir.file("ref.svf")));
  // A missing second file: no scripts.
  std::remove(dir.file("P_1.pof").c_str());
  std::remove(dir.file("P_cd.svf").c_str());
  report.clear();
  EXPECT_FALSE(PGMIO_ASSEMBLER_SCRIBE::write_script_files(FIO_PATH(dir.file("P")), &options, true, true, &report));
  EXPECT_TRUE(report.empty());
  EXPECT_FALSE(exists(dir.file("P_cd.svf")));
}

std::unique_ptr<MIMG_CONFIG> processor_image(uint8_t boot_from_flash) {
  auto config = std::make_unique<MIMG_CONFIG>();
  config->image().add_region("boot_rom", 0, std::vector<uint8_t>(64, 0x5A));
  config->set_boot_from_flash(boot_from_flash);
  return config;
}

TEST(PgmioAssemblerScribe, ProcessorBootingFromFlash) {
  for (const uint8_t flag : {uint8_t{0}, uint8_t{1}}) {
    ScratchDir dir;
    auto bitfield = design_of(convert_test::write_design(dir, kProcessor, 8, "in.sof"));
    ASSERT_NE(bitfield, nullptr);
    auto config = processor_image(flag);
    ASSERT_NE(config->get_boot_settings(), 0);
    const std::string base = dir.file("P");
    PGMIO_FILE_OPTIONS options;
    options.set_create_psof_file(true);
    options.set_create_sof_file(true);
    options.set_create_sbi_file(true);
    options.set_create_rbf_file(true);
    options.set_create_pof_file(true);
    options.set_configuration_eprom("auto");
    const RUN run = assemble(base, bitfield.get(), kProcessor, options, config.get());
    EXPECT_TRUE(run.result) << int(flag);
    EXPECT_TRUE(exists(base + ".psof"));
    EXPECT_TRUE(exists(base + ".sbi"));
    EXPECT_EQ(exists(base + ".sof"), flag == 0);
    EXPECT_EQ(exists(base + ".rbf"), flag == 0);
    EXPECT_EQ(exists(base + ".pof"), flag == 0);
    // The slave binary image: header, then the bitstream of the raw file.
    const std::vector<uint8_t> sbi = read_bytes(base + ".sbi");
    ASSERT_GE(sbi.size(), kMimgSbiHeaderBytes);
    EXPECT_EQ(std::string(sbi.begin(), sbi.begin() + 4), "SBI1");
    PGM_DEVICE* device = PGM_DEVICE_INDEX::lookup_device(kProcessor);
    EXPECT_EQ(sbi[4] | sbi[5] << 8 | sbi[6] << 16 | uint32_t(sbi[7]) << 24, device->jtag_info()->idcode(0).idcode);
    EXPECT_EQ(sbi[8] | sbi[9] << 8 | sbi[10] << 16 | uint32_t(sbi[11]) << 24, sbi.size() - kMimgSbiHeaderBytes);
    if (flag == 0) {
      // The processor's memory image goes with the SRAM Object File.
      int32_t status = 0;
      std::unique_ptr<PGMIO_BITFIELD> back;
      PGM_DEVICE* d = nullptr;
      std::unique_ptr<MIMG_BASE> image;
      ASSERT_TRUE(PGMIO_DEVICE_FILE_READER::read_file(base + ".sof", status, back, d, "", nullptr, &image));
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(image->image(), config->image());
    }
  }
}

TEST(MimgConfig, BootSettingsQuery) {
  MIMG_CONFIG config;
  EXPECT_EQ(config.get_boot_settings(), 0);
  EXPECT_EQ(config.get_boot_from_flash(), 0);
  for (const auto& [text, answers, flag] : std::vector<std::tuple<std::string, int, int>>{
           {"0", 1, 0}, {"1", 1, 1}, {"255", 1, 255}, {"256", 0, 0}, {"yes", 0, 0}, {"", 0, 0}}) {
    config.image().set_setting(MIMG_CONFIG::kBootFromFlashKey, text);
    EXPECT_EQ(config.get_boot_settings() != 0, answers != 0) << text;
    EXPECT_EQ(config.get_boot_from_flash(), flag) << text;
  }
}

}  // namespace
