// The simulated JTAG chain driven clock by clock in process: the TAP state
// diagram, IDCODE and BYPASS through a chain, a design's configuration scan
// of megabits, and the design-security key sequence of a key programming
// file (IR codes 0x00D, 0x010, 0x310, 0x013, 0x0E5) with its status checks.
#include "confkit/jtag/pgmio_jtag_sim.h"


#include <gtest/gtest.h>
#include <zlib.h>

#include "confkit/platform/notices.h"
#include "test_support.h"

#include <memory>
#include <string>
#include <vector>

namespace {

std::string samples() { return std::string(CONFKIT_BINARY_DIR) + "/samples/bitstream/"; }

std::unique_ptr<PGMIO_JTAG_SIM_CHAIN> make(const std::vector<std::string>& positions) {
  std::string error;
  auto chain = PGMIO_JTAG_SIM_CHAIN::create(positions, error);
  EXPECT_NE(chain, nullptr) << error;
  return chain;
}

// A player of IR and DR scans from Run-Test/Idle back to Run-Test/Idle.
struct PLAYER {
  PGMIO_JTAG_SIM_CHAIN& c;
  void idle() {
    for (int i = 0; i < 5; ++i) c.clock(true, false);
    c.clock(false, false);
  }
  // Shifts bits (bit 0 first) and returns what TDO gave, bit 0 first.
  std::vector<bool> scan(bool ir, const std::vector<bool>& bits) {
    c.clock(true, false);
    if (ir) c.clock(true, false);
    c.clock(false, false);  // Capture
    c.clock(false, false);  // Shift
    std::vector<bool> out;
    for (size_t i = 0; i < bits.size(); ++i) out.push_back(c.clock(i + 1 == bits.size(), bits[i]));
    c.clock(true, false);   // Update
    c.clock(false, false);  // Idle
    return out;
  }
  uint64_t scan_value(bool ir, uint32_t n, uint64_t value) {
    std::vector<bool> bits;
    for (uint32_t i = 0; i < n; ++i) bits.push_back(i < 64 && ((value >> i) & 1u) != 0);
    const std::vector<bool> out = scan(ir, bits);
    uint64_t v = 0;
    for (uint32_t i = 0; i < n && i < 64; ++i) v |= (out[i] ? uint64_t{1} : 0) << i;
    return v;
  }
  void run(int cycles) {
    for (int i = 0; i < cycles; ++i) c.clock(false, false);
  }
};

TEST(JtagSimChain, FollowsTheTapStateDiagram) {
  struct CASE {
    std::vector<int> tms;  // from Test-Logic-Reset
    PGMIO_TAP_STATE state;
  };
  const CASE cases[] = {
      {{0}, PGMIO_TAP_IDLE},
      {{0, 0, 0}, PGMIO_TAP_IDLE},
      {{0, 1}, PGMIO_TAP_DRSELECT},
      {{0, 1, 0}, PGMIO_TAP_DRCAPTURE},
      {{0, 1, 0, 0}, PGMIO_TAP_DRSHIFT},
      {{0, 1, 0, 0, 0}, PGMIO_TAP_DRSHIFT},
      {{0, 1, 0, 1}, PGMIO_TAP_DREXIT1},
      {{0, 1, 0, 1, 0}, PGMIO_TAP_DRPAUSE},
      {{0, 1, 0, 1, 0, 1}, PGMIO_TAP_DREXIT2},
      {{0, 1, 0, 1, 0, 1, 0}, PGMIO_TAP_DRSHIFT},
      {{0, 1, 0, 1, 0, 1, 1}, PGMIO_TAP_DRUPDATE},
      {{0, 1, 0, 1, 1}, PGMIO_TAP_DRUPDATE},
      {{0, 1, 0, 1, 1, 0}, PGMIO_TAP_IDLE},
      {{0, 1, 0, 1, 1, 1}, PGMIO_TAP_DRSELECT},
      {{0, 1, 1}, PGMIO_TAP_IRSELECT},
      {{0, 1, 1, 0}, PGMIO_TAP_IRCAPTURE},
      {{0, 1, 1, 0, 0}, PGMIO_TAP_IRSHIFT},
      {{0, 1, 1, 0, 1}, PGMIO_TAP_IREXIT1},
      {{0, 1, 1, 0, 1, 0}, PGMIO_TAP_IRPAUSE},
      {{0, 1, 1, 0, 1, 0, 1}, PGMIO_TAP_IREXIT2},
      {{0, 1, 1, 0, 1, 0, 1, 0}, PGMIO_TAP_IRSHIFT},
      {{0, 1, 1, 0, 1, 1}, PGMIO_TAP_IRUPDATE},
      {{0, 1, 1, 0, 1, 1, 0}, PGMIO_TAP_IDLE},
      {{0, 1, 1, 1}, PGMIO_TAP_RESET},
      {{0, 1, 0, 0, 1, 1, 1, 1, 1}, PGMIO_TAP_RESET},
      {{1}, PGMIO_TAP_RESET},
  };
  auto chain = make({"QD7128BT100"});
  ASSERT_NE(chain, nullptr);
  for (const CASE& c : cases) {
    chain->reset();
    std::string path;
    for (const int t : c.tms) {
      chain->clock(t != 0, false);
      path += static_cast<char>('0' + t);
    }
    EXPECT_EQ(chain->device_state(0).tap, c.state) << path;
  }
}

TEST(JtagSimChain, AnswersIdcodesAndBypassesThroughAChain) {
  // Nearest TDI first: the last device's IDCODE leaves first.
  auto chain = make({"QD7128BT100", "bypass:HY120F484", samples() + "qd240t100.sof"});
  ASSERT_NE(chain, nullptr);
  ASSERT_EQ(chain->size(), 3u);
  PLAYER p{*chain};
  p.idle();
  const std::vector<bool> none(96, false);
  auto ids = [&] {
    const std::vector<bool> out = p.scan(false, none);
    std::vector<uint32_t> v(3, 0);
    for (size_t i = 0; i < 96; ++i) v[i / 32] |= (out[i] ? 1u : 0u) << (i % 32);
    return v;
  };
  EXPECT_EQ(ids(), (std::vector<uint32_t>{0x020A00FF, 0x020450FF, 0x020280FF}));
  chain->set_idcode(1, 0x12345677);
  EXPECT_EQ(ids(), (std::vector<uint32_t>{0x020A00FF, 0x12345677, 0x020280FF}));

  // The instruction registers capture 0000000001 each; all ones selects
  // BYPASS, which delays TDI by one bit per device.
  EXPECT_EQ(p.scan_value(true, 30, (uint64_t{1} << 30) - 1), (uint64_t{1} << 20) | (uint64_t{1} << 10) | 1u);
  EXPECT_EQ(p.scan_value(false, 16, 0xA5C3), (uint64_t{0xA5C3} << 3) & 0xFFFF);
  // TRST brings IDCODE back.
  chain->reset();
  EXPECT_EQ(chain->device_state(2).tap, PGMIO_TAP_RESET);
  p.idle();
  EXPECT_EQ(ids(), (std::vector<uint32_t>{0x020A00FF, 0x12345677, 0x020280FF}));
}

TEST(JtagSimChain, TakesADesignsConfigurationOfMegabits) {
  auto chain = make({samples() + "hy2180f1508.sof"});
  ASSERT_NE(chain, nullptr);
  PLAYER p{*chain};
  p.idle();
  p.scan_value(true, 10, 0x002);  // the configuration instruction of the family
  const PGMIO_JTAG_SIM_DEVICE_STATE before = chain->device_state(0);
  EXPECT_EQ(before.config_bits, 0u);
  // A configuration register of megabits holds exactly what went in.
  std::vector<bool> bits;
  uint32_t x = 12345;
  for (size_t i = 0; i < 8409216; ++i) {
    x = x * 1103515245u + 12345u;
    bits.push_back(((x >> 16) & 1u) != 0);
  }
  p.scan(false, bits);
  std::vector<uint8_t> bytes((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i) bytes[i / 8] = static_cast<uint8_t>(bytes[i / 8] | (bits[i] << (i % 8)));
  const uint32_t crc = static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
  p.scan_value(true, 10, 0x003);  // start-up
  const PGMIO_JTAG_SIM_DEVICE_STATE s = chain->device_state(0);
  EXPECT_EQ(s.config_bits, 8409216u);
  EXPECT_EQ(s.config_crc32, crc);
  EXPECT_TRUE(s.started);
  EXPECT_EQ(s.programmed, 1u);
}

TEST(JtagSimChain, ProgramsTheDesignSecurityKeyAsTheKeyFileChecksIt) {
  // The scans of a key programming file, step by step; each case leaves out
  // or changes one thing, and the status register (bit 3: key, bit 2:
  // key-secure fuse) shows it.
  struct CASE {
    const char* what;
    bool arm;           // 0x00D before the fuse and key scans
    bool secure_fuse;   // the fuse scan's first bit (the file's fuse bit 143) is 1
    uint32_t key_bits;  // the length of the key scan
    uint64_t status_after_key, status_after_fuse;
  };
  const CASE cases[] = {
      {"a 128-bit key", true, true, 128, 0x8, 0xC},
      {"a 256-bit key", true, true, 256, 0x8, 0xC},
      {"key programming not armed", false, true, 128, 0x0, 0x0},
      {"the key-secure fuse not asked for", true, false, 256, 0x8, 0x8},
      {"a key of neither size", true, true, 192, 0x0, 0x0},
  };
  for (const CASE& c : cases) {
    auto chain = make({"HY2230F1508"});
    ASSERT_NE(chain, nullptr);
    PLAYER p{*chain};
    p.idle();
    p.scan_value(true, 10, 0x001);
    if (c.arm) p.scan_value(true, 10, 0x00D);
    p.scan_value(true, 10, 0x010);
    std::vector<bool> fuses(144, false);
    fuses[0] = c.secure_fuse;
    p.scan(false, fuses);
    p.run(256);
    p.idle();
    p.scan_value(true, 10, 0x310);
    std::vector<bool> key;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < c.key_bits; ++i) key.push_back(((i * 7 + i / 5) & 1u) != 0);
    for (uint32_t b = 0; b < c.key_bits / 8; ++b) {
      uint32_t byte = 0;
      for (uint32_t k = 0; k < 8; ++k) byte |= (key[8 * b + k] ? 1u : 0u) << k;
      sum += byte;
    }
    p.scan(false, key);
    p.run(256);
    p.scan_value(true, 10, 0x001);
    p.scan_value(true, 10, 0x013);
    EXPECT_EQ(p.scan_value(false, 4, 0), c.status_after_key) << c.what;
    p.scan_value(true, 10, 0x0E5);
    p.run(1);
    p.scan_value(true, 10, 0x001);
    p.scan_value(true, 10, 0x013);
    EXPECT_EQ(p.scan_value(false, 4, 0), c.status_after_fuse) << c.what;
    const PGMIO_JTAG_SIM_DEVICE_STATE s = chain->device_state(0);
    EXPECT_EQ(s.key_bits, c.status_after_key != 0 ? c.key_bits : 0u) << c.what;
    if (s.key_bits != 0) {
      EXPECT_EQ(s.key_checksum, sum) << c.what;
    }
  }
}

TEST(JtagSimChain, ModelsTheDevicesOfAChainFile) {
  ScratchDir dir;
  const PROGRAM_RESULT r = run_program(dir.path(), "confconv",
                                       "chain --create '" + samples() + "qd7128bt100.sof' bypass:HY120F484 '" +
                                           samples() + "dn1020sf484.sof' -o chain.cdf");
  ASSERT_EQ(r.status, 0) << r.err;
  auto chain = make({dir.file("chain.cdf")});
  ASSERT_NE(chain, nullptr);
  ASSERT_EQ(chain->size(), 3u);
  const char* kinds[] = {"word_flash", "bypass", "dunnart"};
  const char* names[] = {"QD7128BT100", "HY120F484", "DN1020SF484"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(chain->device_state(i).kind, kinds[i]) << i;
    EXPECT_EQ(chain->device_state(i).name, names[i]) << i;
  }
}

// A STAPL program stands for the device its DEVICE note names, alone or in
// a chain file, and is modelled as that device (its data are the program's).
TEST(JtagSimChain, ModelsTheDeviceOfAStaplProgram) {
  ScratchDir dir;
  for (const char* out : {"p.jam", "p.jbc"}) {
    ASSERT_EQ(run_program(dir.path(), "confconv", "jtag '" + samples() + "dn1020sf484.sof' -o " + out).status, 0);
  }
  ASSERT_EQ(run_program(dir.path(), "confconv", "chain --create p.jam bypass:HY120F484 -o c.cdf").status, 0);
  for (const std::string& p : {dir.file("p.jam"), dir.file("p.jbc"), dir.file("c.cdf")}) {
    SCOPED_TRACE(p);
    const int internal_before = MSG_INTERNAL_ERROR::count();
    auto chain = make({p});
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(MSG_INTERNAL_ERROR::count(), internal_before);
    EXPECT_EQ(chain->device_state(0).kind, "dunnart");
    EXPECT_EQ(chain->device_state(0).name, "DN1020SF484");
  }
}

TEST(JtagSimChain, RefusesPositionsItCannotModel) {
  for (const std::string& p : {std::string("NO_SUCH_DEVICE"), std::string("bypass:NO_SUCH_DEVICE"),
                               std::string(CONFKIT_BINARY_DIR) + "/no/such/file.sof"}) {
    std::string error;
    EXPECT_EQ(PGMIO_JTAG_SIM_CHAIN::create({p}, error), nullptr) << p;
    EXPECT_TRUE(error.find("NO_SUCH_DEVICE") != std::string::npos || error.find("file.sof") != std::string::npos)
        << error;
  }
}

}  // namespace
