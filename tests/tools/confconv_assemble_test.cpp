// confconv assemble through the built executable: for the sample of every
// family, every file type the family allows, each read back (container
// reader, OpenOCD for SVF) and equal to what confconv convert and confconv
// jtag write for the same design; the warning for a type the device does not
// allow; and a failed run leaving nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/jtag/pgmio_stapl_info.h"
#include "confkit/objfiles/pgmio_assembler_scribe.h"
#include "confkit/objfiles/pgmio_pof.h"
#include "confkit/platform/bootpack_config.h"
#include "test_support.h"

namespace {

using BYTES = std::vector<uint8_t>;

std::string samples() { return std::string(CONFKIT_BINARY_DIR) + "/samples"; }

// Runs confconv in dir with a temporary directory of its own, which the
// command must leave empty.
PROGRAM_RESULT confconv(const std::string& dir, const std::string& args) {
  ScratchDir temp;
  PROGRAM_RESULT r = run_program(dir, "confconv", args, "TMPDIR='" + temp.path() + "'");
  if (!directory_names(temp.path()).empty()) r.err += "\n[left in the temporary directory]";
  return r;
}

std::unique_ptr<PGMIO_BITFIELD> read_container(const std::string& path, std::string ext, PGM_DEVICE** device_out) {
  PGM_DEVICE* device = nullptr;
  std::string name;
  if (!PGMIO_POFIO::precheck(path, &device, name) || device == nullptr) return nullptr;
  PGMIO_POFIO reader(device, ext);
  std::unique_ptr<PGMIO_BITFIELD> bitfield;
  if (!reader.read(path, &bitfield, nullptr)) return nullptr;
  if (device_out) *device_out = device;
  return bitfield;
}

BYTES bytes_of(const PGMIO_BITFIELD& b) {
  return BYTES(b.get_base_address(), b.get_base_address() + b.get_byte_size());
}

// The flags of the file types a device allows, and the files they give.
struct PLAN {
  std::string flags;
  std::set<std::string> files;
  std::string cfg_device;
};

PLAN plan_for(PGM_DEVICE* device) {
  const uint32_t allowed = PGMIO_SUPPORTED_FILE::allowed_mask(device);
  const auto allows = [&](uint32_t code) { return (allowed & (1u << code)) != 0; };
  const PGMIO_PCF_FILE_INFO* record = device->get_pcf_info()->get_first(device->get_pcf());
  PLAN plan;
  plan.flags = "--sof";
  plan.files.insert("out.sof");
  if (device->is_microprocessor()) {
    plan.flags += " --psof --sbi";
    plan.files.insert("out.psof");
  }
  if (allows(PGMIO_FT_PLD_POF)) {
    plan.flags += " --pld-pof";
    plan.files.insert("out.pof");
  }
  if (!record->get_enable_f2p()) return plan;
  if (allows(PGMIO_FT_SVF)) {
    plan.flags += " --svf";
    plan.files.insert("out.svf");
  }
  if (allows(PGMIO_FT_JAM)) {
    plan.flags += " --jam";
    plan.files.insert("out.jam");
  }
  if (allows(PGMIO_FT_JBC)) {
    plan.flags += " --jbc";
    plan.files.insert("out.jbc");
  }
  if (allows(PGMIO_FT_PLD_POF)) return plan;
  if (device->is_microprocessor()) plan.files.insert("out.sbi");
  const std::pair<uint32_t, const char*> raw[] = {
      {PGMIO_FT_RBF, "rbf"}, {PGMIO_FT_TTF, "ttf"}, {PGMIO_FT_HEXOUT, "hexout"}};
  for (const auto& [code, ext] : raw) {
    if (!allows(code)) continue;
    plan.flags += std::string(" --") + ext;
    plan.files.insert(std::string("out.") + ext);
  }
  if (allows(PGMIO_FT_POF)) {
    record->get_default_cfg_dev(static_cast<uint32_t>(device->get_user_family_type()), 0, plan.cfg_device);
    PGM_DEVICE* eprom = PGM_DEVICE_INDEX::lookup_device(plan.cfg_device);
    if (eprom != nullptr) {
      plan.flags += " --pof --cfg-device " + plan.cfg_device;
      plan.files.insert("out.pof");
      if ((PGMIO_SUPPORTED_FILE::allowed_mask(eprom) & (1u << PGMIO_FT_CFG_SVF)) != 0) {
        plan.flags += " --cfg-svf";
        plan.files.insert("out_cd.svf");
      }
      if ((PGMIO_SUPPORTED_FILE::allowed_mask(eprom) & (1u << PGMIO_FT_CFG_JAM)) != 0) {
        plan.flags += " --cfg-jam";
        plan.files.insert("out_cd.jam");
      }
      if ((PGMIO_SUPPORTED_FILE::allowed_mask(eprom) & (1u << PGMIO_FT_CFG_JBC)) != 0) {
        plan.flags += " --cfg-jbc";
        plan.files.insert("out_cd.jbc");
      }
    } else {
      plan.cfg_device.clear();
    }
  }
  return plan;
}

// The sample designs: the build's two and one of every family with a
// bitstream layout.
std::vector<std::string> sample_designs() {
  std::vector<std::string> designs = {"design.sof", "processor.sof"};
  for (const std::string& name : directory_names(samples() + "/bitstream")) designs.push_back("bitstream/" + name);
  return designs;
}

TEST(ConfconvAssemble, SamplesCoverTheFamilies) {
  std::set<uint32_t> families;
  for (const std::string& design : sample_designs()) {
    PGM_DEVICE* device = nullptr;
    ASSERT_NE(read_container(samples() + "/" + design, "sof", &device), nullptr) << design;
    families.insert(static_cast<uint32_t>(device->get_user_family_type()));
  }
  EXPECT_GE(families.size(), 15u);
}
class ConfconvAssembleSample : public ::testing::TestWithParam<std::string> {};

TEST_P(ConfconvAssembleSample, WritesEveryTypeItAllowsAsTheSingleCommandsDo) {
  const bool openocd = have_openocd();
  const std::string design = samples() + "/" + GetParam();
  {
    SCOPED_TRACE(design);
    PGM_DEVICE* device = nullptr;
    const auto input = read_container(design, "sof", &device);
    ASSERT_NE(input, nullptr);
    const PLAN plan = plan_for(device);
    ScratchDir dir;
    const PROGRAM_RESULT r = confconv(dir.path(), "assemble '" + design + "' -o out " + plan.flags);
    ASSERT_EQ(r.status, 0) << plan.flags << "\n" << r.err;
    std::set<std::string> written;
    for (const std::string& n : directory_names(dir.path())) written.insert(n);
    EXPECT_EQ(written, plan.files) << plan.flags;
    // One report line per file, then the summary.
    EXPECT_NE(r.out.find("Wrote " + std::to_string(plan.files.size()) + " file(s) for " + device->get_name()),
              std::string::npos)
        << r.out;
    for (const std::string& f : plan.files) {
      EXPECT_NE(r.out.find(" ; " + FIO_PATH(dir.file(f)).get_full_path()), std::string::npos) << f << "\n" << r.out;
    }

    // The object file holds the design.
    const auto sof = read_container(dir.file("out.sof"), "sof", nullptr);
    ASSERT_NE(sof, nullptr);
    EXPECT_EQ(bytes_of(*sof), bytes_of(*input));
    // The raw outputs are those of confconv convert.
    const std::pair<const char*, const char*> raw[] = {{"out.rbf", "ref.rbf"}, {"out.ttf", "ref.ttf"},
                                                       {"out.hexout", "ref.hex"}};
    for (const auto& [mine, ref] : raw) {
      if (plan.files.count(mine) == 0) continue;
      const PROGRAM_RESULT c = confconv(dir.path(), "convert '" + design + "' -o " + ref);
      ASSERT_EQ(c.status, 0) << c.err;
      EXPECT_EQ(read_bytes(dir.file(mine)), read_bytes(dir.file(ref))) << mine;
    }
    // The configuration device's file is that of confconv convert.
    if (!plan.cfg_device.empty()) {
      const PROGRAM_RESULT c = confconv(dir.path(), "convert '" + design + "' -o ref.pof --device " + plan.cfg_device);
      ASSERT_EQ(c.status, 0) << c.err;
      EXPECT_EQ(read_bytes(dir.file("out.pof")), read_bytes(dir.file("ref.pof")));
    }
    // The device's own flash image.
    if (plan.flags.find("--pld-pof") != std::string::npos) {
      const auto pof = read_container(dir.file("out.pof"), "pof", nullptr);
      ASSERT_NE(pof, nullptr);
      std::unique_ptr<PGMIO_BITFIELD> flash;
      PGMIO_F2P::create_quoll_flash_data(input.get(), flash, device, false);
      ASSERT_NE(flash, nullptr);
      EXPECT_EQ(bytes_of(*pof), bytes_of(*flash));
    }
    // The scripts are those of confconv jtag for the published files, to the
    // comments that name those files (never the scratch copies assemble
    // wrote them from), and OpenOCD plays them.
    const std::pair<std::string, std::string> scripts[] = {{"out.svf", "out.sof"}, {"out_cd.svf", "out.pof"}};
    for (const auto& [mine, from] : scripts) {
      if (plan.files.count(mine) == 0) continue;
      const PROGRAM_RESULT j =
          confconv(dir.path(), "jtag " + from + " --frequency '10.0 MHz' --voltage 5.0v --no-comments -o ref.svf");
      ASSERT_EQ(j.status, 0) << j.err;
      EXPECT_EQ(read_text(dir.file(mine)), read_text(dir.file("ref.svf"))) << mine;
      if (openocd) {
        EXPECT_EQ(openocd_complaints(dir, dir.file(mine), 1), std::vector<std::string>{}) << mine;
      }
    }
    const std::pair<std::string, std::string> stapl[] = {
        {"out.jam", "out.sof"}, {"out_cd.jam", "out.pof"}, {"out.jbc", "out.sof"}, {"out_cd.jbc", "out.pof"}};
    for (const auto& [mine, from] : stapl) {
      if (plan.files.count(mine) == 0) continue;
      const std::string ref = "ref" + FIO_PATH(mine).get_dot_extension_lower();
      const PROGRAM_RESULT j = confconv(dir.path(), "jtag " + from + " -o " + ref);
      ASSERT_EQ(j.status, 0) << j.err;
      EXPECT_TRUE(read_bytes(dir.file(mine)) == read_bytes(dir.file(ref))) << mine << " differs from " << ref;
      // Our own STAPL reader takes it: the CRC holds, it names the device
      // and offers the program action.
      PGMIO_STAPL_INFO info;
      std::string error;
      ASSERT_TRUE(pgmio_stapl_inspect(dir.file(mine), info, error)) << mine << ": " << error;
      EXPECT_TRUE(info.crc_matches()) << mine;
      EXPECT_FALSE(info.device.empty()) << mine;
      EXPECT_NE(std::find(info.actions.begin(), info.actions.end(), "PROGRAM"), info.actions.end()) << mine;
    }
    // The slave binary image: its header and the bitstream.
    if (plan.files.count("out.sbi") != 0) {
      const BYTES sbi = read_bytes(dir.file("out.sbi"));
      ASSERT_GT(sbi.size(), kMimgSbiHeaderBytes);
      EXPECT_EQ(std::string(sbi.begin(), sbi.begin() + 4), "SBI1");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, ConfconvAssembleSample, ::testing::ValuesIn(sample_designs()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name;
                           for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

TEST(ConfconvAssemble, DisallowedTypeWarnsAndTheOthersAreWritten) {
  ScratchDir dir;
  const std::string design = samples() + "/bitstream/ml630af256.sof";  // user family 20: no scripts
  const PROGRAM_RESULT r = confconv(dir.path(), "assemble '" + design + "' -o out --sof --rbf --svf");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE((r.out + r.err).find("does not support svf file type"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(directory_names(dir.path()), (std::vector<std::string>{"out.rbf", "out.sof"}));
}

TEST(ConfconvAssemble, DeviceWithoutFurtherOutputsWritesItsObjectFilesWithANote) {
  ScratchDir dir;
  const std::string design = samples() + "/bitstream/qd7128bt100.sof";
  PGM_DEVICE* device = nullptr;
  ASSERT_NE(read_container(design, "sof", &device), nullptr);
  if (device->get_pcf_info()->get_first(device->get_pcf())->get_enable_f2p()) {
    GTEST_SKIP() << "the device's control data leave its further outputs on";
  }
  const PROGRAM_RESULT r = confconv(dir.path(), "assemble '" + design + "' -o out --sof --pld-pof --svf");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Note: QD7128BT100: only the object files are written"), std::string::npos) << r.out;
  EXPECT_EQ(directory_names(dir.path()), (std::vector<std::string>{"out.pof", "out.sof"}));
}

TEST(ConfconvAssemble, FailedRunLeavesNothingBehind) {
  const std::string design = samples() + "/design.sof";
  const struct {
    const char* what;
    std::string args;
    int status;
    const char* message;
  } cases[] = {
      {"unknown configuration device", "--sof --pof --cfg-device NOPE", 1, "Device NOPE is not supported"},
      {"missing output", "--sof", 2, "missing output"},
      {"nothing asked for", "-o out", 2, "no file type asked for"},
      {"bad mode", "-o out --sof --mode xyz", 2, "is not a programming mode"},
      {"script without its object file", "-o out --svf", 2, "add --sof or --pld-pof"},
      {"configuration script without its file", "-o out --sof --cfg-svf", 2, "add --pof"},
      {"missing directory", "-o nodir/out --sof --rbf", 1, "nodir"},
      {"flash image of a device without one", "--sof --pld-pof --svf", 1, "has no flash image of its own"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const std::string args = std::string("assemble '") + design + "' " +
                             (c.args.find("-o ") == std::string::npos && c.status != 2 ? "-o out " : "") + c.args;
    const PROGRAM_RESULT r = confconv(dir.path(), args);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << r.err;
    EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{}) << c.what;
  }
  // The design itself is never an output.
  ScratchDir dir;
  const PROGRAM_RESULT copy = confconv(dir.path(), "sample --device HY230F672 out.sof");
  ASSERT_EQ(copy.status, 0);
  const BYTES before = read_bytes(dir.file("out.sof"));
  const PROGRAM_RESULT r = confconv(dir.path(), "assemble out.sof -o out --sof --rbf");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(read_bytes(dir.file("out.sof")), before);
  EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{"out.sof"});
}

TEST(ConfconvAssemble, HelpListsEveryFileType) {
  ScratchDir dir;
  const PROGRAM_RESULT r = confconv(dir.path(), "assemble --help");
  ASSERT_EQ(r.status, 0);
  for (const char* flag : {"--sof", "--psof", "--pld-pof", "--pof", "--cfg-device", "--rbf", "--ttf", "--hexout",
                           "--sbi", "--jam", "--jbc", "--isc", "--svf", "--cfg-jam", "--cfg-jbc", "--cfg-svf",
                           "--hexpof", "--auto-usercode", "--mode"}) {
    EXPECT_NE(r.out.find(flag), std::string::npos) << flag;
  }
}

}  // namespace
