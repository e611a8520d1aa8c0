// The STAPL program and the SVF program of the same chain program a device
// identically: an action of the STAPL program shifts the same instruction
// and data scans, with the same waits, as the SVF program written for the
// same operations. Both are read by one extractor
// (tests/jtag/sim/scan_trace.py: an SVF reader and a small STAPL
// interpreter), which prints every scan as whole-chain bit strings.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/jtag/pgmio_cdf.h"
#include "confkit/jtag/pgmio_jam.h"
#include "confkit/jtag/pgmio_jtag_kinds.h"
#include "confkit/jtag/pgmio_svf.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/tunables.h"
#include "test_support.h"

namespace {

const std::string kSamples = std::string(CONFKIT_BINARY_DIR) + "/samples/";

std::string scan_trace(const std::string& args, int& status) {
  std::string out, err;
  status = run_command("python3 '" + std::string(CONFKIT_SOURCE_DIR) + "/tests/jtag/sim/scan_trace.py' " + args, out,
                       err);
  return status == 0 ? out : err;
}

// How a chain element of a row is made.
struct ITEM {
  std::string file = "";  // a sample ("@NAME": written by "confconv sample --device NAME")
  std::string bypass = "";  // or a device without file
  bool secure = false;  // the design asks for its security bit
  std::string ips = "";  // a pin-state file's text
};

struct ROW {
  const char* name;
  std::vector<ITEM> items;
  const char* setting;  // a setting switched on for both programs
  std::vector<const char*> actions;
  const char* step = nullptr;  // a step comment the SVF program of PROGRAM holds
};

// The SVF operations of an action.
uint32_t operations_of(const std::string& action) {
  if (action == "PROGRAM") return PGM_CHAIN_ELEMENT::OP_CONFIGURE | PGM_CHAIN_ELEMENT::OP_VERIFY;
  if (action == "VERIFY") return PGM_CHAIN_ELEMENT::OP_VERIFY;
  return PGMIO_JTAG_OP_BLANK_CHECK;
}

const char* kClampPins =
    "<?xml version=\"1.0\"?>\n<ips version=\"2.0\" default_value=\"Z\">\n<device name=\"QD7128BT100\"/>\n"
    "<bsr_cell pin_name=\"3\" value=\"1\"/>\n<bsr_cell pin_name=\"5\" value=\"0\"/>\n</ips>\n";

class StaplScans : public ::testing::TestWithParam<ROW> {
 protected:
  ScratchDir dir;
  std::vector<PGM_CHAIN_ELEMENT*> chain;
  void TearDown() override { pgmio_free_chain(chain); }

  std::string sample(const std::string& device) {
    const PROGRAM_RESULT r = run_program(dir.path(), "confconv", "sample --device " + device + " s_" + device);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* ext : {".sof", ".pof"}) {
      if (!read_bytes(dir.file("s_" + device + ext)).empty()) return dir.file("s_" + device + ext);
    }
    return "";
  }
  void build(const ROW& row) {
    for (const ITEM& item : row.items) {
      auto* e = new PGM_CHAIN_ELEMENT();
      chain.push_back(e);
      if (!item.bypass.empty()) {
        PGM_DEVICE* d = PGM_DEVICE_INDEX::lookup_device(item.bypass);
        ASSERT_NE(d, nullptr) << item.bypass;
        e->set_device(d);
        ASSERT_TRUE(e->create_pcf_tree(false));
        continue;
      }
      std::string file = item.file;
      if (file[0] == '@') file = sample(file.substr(1));
      if (file == "loader.jic") {
        const PROGRAM_RESULT r = run_program(dir.path(), "confconv",
                                             "convert '" + kSamples + "design.sof' -o loader.jic --device CDS4 "
                                             "--flash-loader FT2020CF484");
        ASSERT_EQ(r.status, 0) << r.err;
        file = dir.file("loader.jic");
      }
      ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(e, true, file.c_str(), true, PGMIO_PASSIVE_SERIAL)) << file;
      if (item.secure) e->get_bitfield()->set_security(1);
      if (!item.ips.empty()) {
        write_text(dir.file("pins.ips"), item.ips);
        e->set_ips_path(FIO_PATH(dir.file("pins.ips")));
      }
    }
  }
  void set_operations(uint32_t ops) {
    const ROW& row = GetParam();
    for (size_t k = 0; k < chain.size(); ++k) {
      if (!row.items[k].bypass.empty()) continue;
      chain[k]->set_operation_mask(ops | (row.items[k].ips.empty() ? 0u : uint32_t{PGM_CHAIN_ELEMENT::OP_IPS_FILE}));
    }
  }
};

TEST_P(StaplScans, ActionsShiftTheScansOfTheSvfProgram) {
  const ROW& row = GetParam();
  std::optional<CFG_SCOPED_VALUE> setting;
  if (row.setting != nullptr) setting.emplace(row.setting, "on");
  build(row);
  if (HasFatalFailure()) return;
  set_operations(operations_of("PROGRAM"));
  {
    MSG_CAPTURE capture;
    PGMIO_JAM jam;
    jam.gen_cmp_file(false);
    ASSERT_TRUE(jam.create_output_file(chain, FIO_PATH(dir.file("p.jam")))) << row.name;
    EXPECT_EQ(capture.internal_errors, std::vector<std::string>{}) << row.name;
  }
  for (const std::string action : row.actions) {
    set_operations(operations_of(action));
    std::string svf;
    {
      MSG_CAPTURE capture;
      PGMIO_SVF writer(0, true, 10000, PGMIO_SVF_3V3);
      ASSERT_TRUE(writer.create_output(chain, "1 MHz", -1, &svf)) << row.name << " " << action;
    }
    if (row.step != nullptr && action == "PROGRAM") {
      EXPECT_NE(svf.find(row.step), std::string::npos) << row.name;
    }
    write_text(dir.file("p.svf"), svf);
    int status = 0;
    const std::string from_svf = scan_trace("svf '" + dir.file("p.svf") + "'", status);
    ASSERT_EQ(status, 0) << from_svf;
    const std::string from_stapl = scan_trace("stapl '" + dir.file("p.jam") + "' " + action, status);
    ASSERT_EQ(status, 0) << row.name << " " << action << ": " << from_stapl;
    ASSERT_FALSE(from_svf.empty());
    if (from_svf != from_stapl) {
      // The first scan that differs, for the report.
      size_t line = 1, at = 0;
      while (at < from_svf.size() && at < from_stapl.size() && from_svf[at] == from_stapl[at]) line += from_svf[at++] == '\n';
      auto line_at = [&](const std::string& t) { return t.substr(t.rfind('\n', at) + 1, 160); };
      ADD_FAILURE() << row.name << " " << action << ": scan " << line << " differs\nSVF:   " << line_at(from_svf)
                    << "\nSTAPL: " << line_at(from_stapl);
    }
  }
}

const ROW kRows[] = {
    {"QuendaT", {{kSamples + "bitstream/qd7128bt100.sof"}}, nullptr, {"PROGRAM", "VERIFY", "BLANKCHECK"}},
    {"QuendaTClamp",
     {{kSamples + "bitstream/qd7128bt100.sof", "", false, kClampPins}},
     nullptr,
     {"PROGRAM"},
     "!Quenda T/Wirra/Quenda V clamp vector"},
    {"QuendaR", {{"@QD364AT44"}}, nullptr, {"PROGRAM", "VERIFY"}, "!loading margin low instruction"},
    {"Numbat", {{kSamples + "bitstream/qd240t100.sof"}}, nullptr, {"PROGRAM", "BLANKCHECK"}},
    {"SramDevice", {{kSamples + "bitstream/dn1020sf484.sof"}}, nullptr, {"PROGRAM"}},
    {"ProcessorMemory", {{kSamples + "processor.sof"}}, nullptr, {"PROGRAM"}, "!memory writes through configuration DMA"},
    {"SerialFlash", {{"loader.jic"}}, nullptr, {"PROGRAM"}, "!sfl_siid"},
    {"SerialFlashSkippingOnes", {{"loader.jic"}}, "pgm_skip_all_ones_sfl_block", {"PROGRAM", "BLANKCHECK"}},
    {"Cd", {{"@CDB", "", true}}, nullptr, {"PROGRAM"}, "!PROGRAMMING SECURITY BIT"},
    {"LindenBulkErase", {{"@CDC"}}, nullptr, {"PROGRAM", "VERIFY"}},
    {"LindenBlockErase",
     {{"@CDC", "", true}},
     "SVF_EPV_USE_MDBEI",
     {"PROGRAM"},
     "!LINDEN ISC MODE: BLOCK ERASE"},
    {"MixedChain",
     {{kSamples + "bitstream/qd7128bt100.sof"}, {"", "HY120F484"}, {kSamples + "bitstream/qd240t100.sof"},
      {kSamples + "bitstream/dn1020sf484.sof"}, {"@QD364AT44"}},
     nullptr,
     {"PROGRAM", "VERIFY"}},
};

INSTANTIATE_TEST_SUITE_P(Kinds, StaplScans, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<ROW>& info) { return std::string(info.param.name); });

// An engineering-sample part of die 174 answers with its second IDCODE: the
// STAPL notes and the IDCODE arrays carry it, and both programs check it.
TEST(StaplIdcode, EngineeringSampleOfDie174UsesTheSecondIdcode) {
  ScratchDir dir;
  const PROGRAM_RESULT r = run_program(dir.path(), "confconv", "sample --device HY110F780 h");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<PGM_CHAIN_ELEMENT*> chain{new PGM_CHAIN_ELEMENT()};
  ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(chain[0], true, dir.file("h.sof").c_str(), true,
                                                      PGMIO_PASSIVE_SERIAL));
  chain[0]->set_operation_mask(PGM_CHAIN_ELEMENT::OP_CONFIGURE);
  // The catalogue's two codes of the die (data/devices/pgm_parts.txt).
  for (const auto& [part, code] : std::vector<std::pair<std::string, std::string>>{
           {"", "020AE0FF"}, {"HY110F780C5", "020AE0FF"}, {"HY110F780C5ES", "030AE0FF"}}) {
    chain[0]->set_user_display_name(part);
    ASSERT_TRUE(PGMIO_JAM().create_output_file(chain, FIO_PATH(dir.file("h.jam")))) << part;
    const std::string text = read_text(dir.file("h.jam"));
    EXPECT_NE(text.find("NOTE \"IDCODE\" \"" + code + "\";"), std::string::npos) << part;
    EXPECT_NE(text.find("INTEGER A61[1] = " + std::to_string(std::stoul(code, nullptr, 16)) + ";"),
              std::string::npos)
        << part;
    std::string svf;
    ASSERT_TRUE(PGMIO_SVF(0, true, 10000, PGMIO_SVF_3V3).create_output(chain, "1 MHz", -1, &svf)) << part;
    EXPECT_NE(svf.find("TDO (" + code + ") MASK (0FFFFFFF)"), std::string::npos) << part;
  }
  pgmio_free_chain(chain);
}

}  // namespace
