// The JTAG engine over a cable: state paths, scans with padding and stop
// states, waits and TRST, on a small chain of TAPs; and the remote_bitbang
// cable against a server in the test that plays the same chain, including a
// server that closes, one that never answers and one that answers a byte at
// a time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "confkit/jtag/pgmio_jtag_port.h"
#include "confkit/jtag/pgmio_jtag_remote.h"
#include "jtag/fake_tap_chain.h"

namespace {


PGMIO_JTAG_BITS bits_of(uint64_t value, size_t n) {
  PGMIO_JTAG_BITS b(n);
  for (size_t i = 0; i < n && i < 64; ++i) b.set(i, (value >> i) & 1);
  return b;
}

uint64_t value_of(const PGMIO_JTAG_BITS& b, size_t first, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(b.get(first + i)) << i;
  return v;
}

FAKE_TAP_CHAIN three_taps() {
  FAKE_TAP_CHAIN chain;
  chain.taps.emplace_back(4, 0x11111093u, 16);
  chain.taps.emplace_back(10, 0x0222A0DDu, 40);
  chain.taps.emplace_back(8, 0x03333001u, 24);
  return chain;
}

PGMIO_JTAG_CLOCK_CABLE cable_on(FAKE_TAP_CHAIN& chain) {
  return PGMIO_JTAG_CLOCK_CABLE([&chain](bool tms, bool tdi) { return chain.clock(tms, tdi); },
                                [&chain] { chain.reset(); });
}

TEST(JtagStatePaths, KnownPathsAndEveryPairReachesItsTarget) {
  struct CASE {
    PGMIO_TAP_STATE from, to;
    std::vector<bool> tms;
  };
  const std::vector<CASE> cases = {
      {PGMIO_TAP_RESET, PGMIO_TAP_IDLE, {0}},
      {PGMIO_TAP_IDLE, PGMIO_TAP_DRSHIFT, {1, 0, 0}},
      {PGMIO_TAP_IDLE, PGMIO_TAP_IRSHIFT, {1, 1, 0, 0}},
      {PGMIO_TAP_DREXIT1, PGMIO_TAP_DRPAUSE, {0}},
      {PGMIO_TAP_DRPAUSE, PGMIO_TAP_IDLE, {1, 1, 0}},
      {PGMIO_TAP_IRPAUSE, PGMIO_TAP_DRPAUSE, {1, 1, 1, 0, 1, 0}},
      {PGMIO_TAP_IREXIT1, PGMIO_TAP_IDLE, {1, 0}},
      {PGMIO_TAP_IDLE, PGMIO_TAP_RESET, {1, 1, 1, 1, 1}},
      {PGMIO_TAP_RESET, PGMIO_TAP_RESET, {1, 1, 1, 1, 1}},
      {PGMIO_TAP_DRSHIFT, PGMIO_TAP_DRSHIFT, {}},
  };
  for (const CASE& c : cases) {
    EXPECT_EQ(pgmio_tap_path(c.from, c.to), c.tms)
        << int(c.from) << " -> " << int(c.to);
  }
  // Every pair, walked on the independent state table of the fake TAP.
  for (int a = 0; a < 16; ++a) {
    for (int b = 0; b < 16; ++b) {
      auto s = static_cast<FAKE_TAP::State>(a);
      const std::vector<bool> path = pgmio_tap_path(static_cast<PGMIO_TAP_STATE>(a), static_cast<PGMIO_TAP_STATE>(b));
      for (bool t : path) s = FAKE_TAP::next(s, t);
      EXPECT_EQ(static_cast<int>(s), b) << a << " -> " << b;
    }
  }
}

TEST(JtagBits, HexIsMostSignificantDigitFirst) {
  EXPECT_EQ(bits_of(0x1A5, 9).hex(), "1A5");
  EXPECT_EQ(bits_of(0x5, 3).hex(), "5");
  EXPECT_EQ(PGMIO_JTAG_BITS().hex(), "");
  PGMIO_JTAG_BITS grown = bits_of(0x3, 3);
  grown.resize(12, true);
  EXPECT_EQ(grown.hex(), "FFB");
  grown.resize(2);
  EXPECT_EQ(grown, bits_of(0x3, 2));
}

// Reads every IDCODE with one whole-chain scan: the last TAP's comes out
// first.
void expect_idcodes(PGMIO_JTAG_ENGINE& engine) {
  ASSERT_TRUE(engine.reset());
  PGMIO_JTAG_BITS tdo;
  ASSERT_TRUE(engine.dr_scan(PGMIO_JTAG_BITS(96), &tdo));
  EXPECT_EQ(value_of(tdo, 0, 32), 0x03333001u);
  EXPECT_EQ(value_of(tdo, 32, 32), 0x0222A0DDu);
  EXPECT_EQ(value_of(tdo, 64, 32), 0x11111093u);
  EXPECT_EQ(engine.state(), PGMIO_TAP_IDLE);
}

TEST(JtagEngine, PaddingSelectsOneDeviceOfAChain) {
  FAKE_TAP_CHAIN chain = three_taps();
  PGMIO_JTAG_CLOCK_CABLE cable = cable_on(chain);
  PGMIO_JTAG_ENGINE engine(cable);
  expect_idcodes(engine);

  // The middle TAP's user register, the others in BYPASS: PRE pads the TAP
  // nearest TDO, POST the one nearest TDI.
  engine.set_pre_ir(PGMIO_JTAG_BITS(8, true));
  engine.set_post_ir(PGMIO_JTAG_BITS(4, true));
  engine.set_pre_dr(PGMIO_JTAG_BITS(1));
  engine.set_post_dr(PGMIO_JTAG_BITS(1));
  PGMIO_JTAG_BITS captured_ir;
  ASSERT_TRUE(engine.ir_scan(bits_of(0x8, 10), &captured_ir));
  EXPECT_EQ(value_of(captured_ir, 0, 10), 1u);  // the capture value ...01
  EXPECT_EQ(chain.taps[0].ir, 0xFu);
  EXPECT_EQ(chain.taps[1].ir, 0x8u);
  EXPECT_EQ(chain.taps[2].ir, 0xFFu);
  ASSERT_TRUE(engine.dr_scan(bits_of(0xC0FFEE1234ull, 40), nullptr));
  PGMIO_JTAG_BITS back;
  ASSERT_TRUE(engine.dr_scan(PGMIO_JTAG_BITS(40), &back));
  EXPECT_EQ(value_of(back, 0, 40), 0xC0FFEE1234ull);
  EXPECT_EQ(chain.taps[1].updates, 2u);
}

TEST(JtagEngine, ScansFromAPauseStateCaptureAfresh) {
  FAKE_TAP_CHAIN chain;
  chain.taps.emplace_back(4, 0x0123ABCDu, 8);
  PGMIO_JTAG_CLOCK_CABLE cable = cable_on(chain);
  PGMIO_JTAG_ENGINE engine(cable);
  ASSERT_TRUE(engine.reset());
  ASSERT_TRUE(engine.set_dr_stop(PGMIO_TAP_DRPAUSE));
  EXPECT_FALSE(engine.set_dr_stop(PGMIO_TAP_DRSHIFT));
  PGMIO_JTAG_BITS first, second;
  ASSERT_TRUE(engine.dr_scan(bits_of(0x55555555u, 32), &first));
  EXPECT_EQ(engine.state(), PGMIO_TAP_DRPAUSE);
  // Resuming the shift from the pause would give back what went in.
  ASSERT_TRUE(engine.dr_scan(bits_of(0, 32), &second));
  EXPECT_EQ(value_of(first, 0, 32), 0x0123ABCDu);
  EXPECT_EQ(value_of(second, 0, 32), 0x0123ABCDu);

  // An instruction left in IRPAUSE is not in force; the next data scan's
  // path passes Update-IR.
  ASSERT_TRUE(engine.set_ir_stop(PGMIO_TAP_IRPAUSE));
  ASSERT_TRUE(engine.ir_scan(bits_of(0x8, 4), nullptr));
  EXPECT_EQ(engine.state(), PGMIO_TAP_IRPAUSE);
  EXPECT_EQ(chain.taps[0].ir, 0x6u);
  ASSERT_TRUE(engine.set_dr_stop(PGMIO_TAP_IDLE));
  ASSERT_TRUE(engine.dr_scan(bits_of(0xA5, 8), nullptr));
  EXPECT_EQ(chain.taps[0].ir, 0x8u);
  EXPECT_EQ(chain.taps[0].user, std::vector<bool>({1, 0, 1, 0, 0, 1, 0, 1}));
}

TEST(JtagEngine, WaitClocksInItsStateAndTrstResets) {
  FAKE_TAP_CHAIN chain = three_taps();
  PGMIO_JTAG_CLOCK_CABLE cable = cable_on(chain);
  PGMIO_JTAG_ENGINE engine(cable);
  ASSERT_TRUE(engine.reset());
  ASSERT_TRUE(engine.go_to(PGMIO_TAP_IDLE));
  const uint64_t before = chain.cycles;
  ASSERT_TRUE(engine.wait(PGMIO_TAP_IDLE, 100, 5000, PGMIO_TAP_DRPAUSE));
  // 100 clocks in IDLE, then IDLE -> DRPAUSE (four), no clocks for the time.
  EXPECT_EQ(chain.cycles - before, 104u);
  EXPECT_EQ(chain.taps[0].state, FAKE_TAP::PADR);
  EXPECT_FALSE(engine.wait(PGMIO_TAP_DRSHIFT, 1, 0, PGMIO_TAP_IDLE));
  ASSERT_TRUE(engine.walk({PGMIO_TAP_DREXIT2, PGMIO_TAP_DRUPDATE, PGMIO_TAP_IRSELECT}));
  EXPECT_EQ(chain.taps[2].state, FAKE_TAP::SELIR);
  ASSERT_TRUE(engine.trst());
  EXPECT_EQ(chain.trsts, 1u);
  EXPECT_EQ(engine.state(), PGMIO_TAP_RESET);
  EXPECT_EQ(chain.taps[1].state, FAKE_TAP::TLR);
  EXPECT_EQ(engine.cycles(), chain.cycles);
}

// ---------------------------------------------------------------- remote

// A remote_bitbang server on 127.0.0.1 playing a fake chain, one connection.
class FAKE_SERVER {
 public:
  enum MODE { NORMAL, BYTE_AT_A_TIME, CLOSE_EARLY, SILENT };
  FAKE_SERVER(FAKE_TAP_CHAIN& chain, MODE mode) : m_chain(chain), m_mode(mode) {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(m_listener, 1);
    socklen_t len = sizeof a;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { serve(); });
  }
  // Waits until the server has seen the end of its connection.
  void finish() {
    if (m_thread.joinable()) m_thread.join();
  }
  ~FAKE_SERVER() {
    finish();
    ::close(m_listener);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }
  uint16_t port() const { return m_port; }
  bool quit_seen() const { return m_quit; }
  std::string resets() const { return m_resets; }

 private:
  void serve() {
    int fd = ::accept(m_listener, nullptr, nullptr);
    if (fd < 0) return;
    bool tck = false;
    char buf[4096];
    size_t total = 0;
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      std::string out;
      for (ssize_t i = 0; i < n; ++i) {
        const char c = buf[i];
        if (c >= '0' && c <= '7') {
          const int v = c - '0';
          const bool new_tck = v & 4;
          if (new_tck && !tck) m_chain.clock(v & 2, v & 1);
          tck = new_tck;
        } else if (c == 'R') {
          out += m_chain.taps.back().tdo() ? '1' : '0';
        } else if (c == 'Q') {
          m_quit = true;
        } else if (c >= 'r' && c <= 'u') {
          m_resets += c;
          if (c == 't' || c == 'u') m_chain.reset();
        }
      }
      total += static_cast<size_t>(n);
      if (m_mode == CLOSE_EARLY && total > 200) break;
      if (m_mode == SILENT) continue;
      if (m_mode == BYTE_AT_A_TIME) {
        for (char c : out) ::send(fd, &c, 1, MSG_NOSIGNAL);
      } else if (!out.empty()) {
        ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
      }
      if (m_quit) break;
    }
    ::close(fd);
  }

  FAKE_TAP_CHAIN& m_chain;
  MODE m_mode;
  int m_listener = -1;
  uint16_t m_port = 0;
  std::thread m_thread;
  std::atomic<bool> m_quit{false};
  std::string m_resets;
};

TEST(JtagRemoteCable, PlaysTheChainLikeTheInProcessCable) {
  for (FAKE_SERVER::MODE mode : {FAKE_SERVER::NORMAL, FAKE_SERVER::BYTE_AT_A_TIME}) {
    FAKE_TAP_CHAIN chain = three_taps();
    // A long user register: its megabit scan streams through the batches.
    chain.taps[1].user.assign(1u << 20, false);
    FAKE_SERVER server(chain, mode);
    {
      PGMIO_JTAG_REMOTE_CABLE cable;
      ASSERT_TRUE(cable.open(server.address())) << cable.error();
      PGMIO_JTAG_ENGINE engine(cable);
      expect_idcodes(engine);
      engine.set_pre_ir(PGMIO_JTAG_BITS(8, true));
      engine.set_post_ir(PGMIO_JTAG_BITS(4, true));
      engine.set_pre_dr(PGMIO_JTAG_BITS(1));
      engine.set_post_dr(PGMIO_JTAG_BITS(1));
      ASSERT_TRUE(engine.ir_scan(bits_of(0x8, 10), nullptr));
      PGMIO_JTAG_BITS pattern(1u << 20);
      for (size_t i = 0; i < pattern.size; i += 3) pattern.set(i, true);
      ASSERT_TRUE(engine.dr_scan(pattern, nullptr));
      PGMIO_JTAG_BITS back;
      ASSERT_TRUE(engine.dr_scan(PGMIO_JTAG_BITS(1u << 20), &back)) << engine.error();
      EXPECT_TRUE(back == pattern);
      ASSERT_TRUE(engine.trst());
      cable.close();
      EXPECT_EQ(cable.error(), "");
    }
    server.finish();
    EXPECT_TRUE(server.quit_seen());
    EXPECT_EQ(server.resets(), "tr");
    EXPECT_EQ(chain.trsts, 1u);
  }
}

TEST(JtagRemoteCable, FailuresNameTheServer) {
  {
    FAKE_TAP_CHAIN chain = three_taps();
    FAKE_SERVER server(chain, FAKE_SERVER::CLOSE_EARLY);
    PGMIO_JTAG_REMOTE_CABLE cable;
    ASSERT_TRUE(cable.open(server.address()));
    PGMIO_JTAG_ENGINE engine(cable);
    engine.reset();
    PGMIO_JTAG_BITS tdo;
    EXPECT_FALSE(engine.dr_scan(PGMIO_JTAG_BITS(4096), &tdo));
    EXPECT_EQ(engine.error(), server.address() + " closed the connection");
    // Sticky: later work fails without touching the connection.
    EXPECT_FALSE(engine.dr_scan(PGMIO_JTAG_BITS(8), &tdo));
  }
  {
    FAKE_TAP_CHAIN chain = three_taps();
    FAKE_SERVER server(chain, FAKE_SERVER::SILENT);
    PGMIO_JTAG_REMOTE_CABLE cable;
    cable.set_timeout_ms(200);
    ASSERT_TRUE(cable.open(server.address()));
    PGMIO_JTAG_ENGINE engine(cable);
    PGMIO_JTAG_BITS tdo;
    EXPECT_FALSE(engine.dr_scan(PGMIO_JTAG_BITS(8), &tdo));
    EXPECT_EQ(engine.error(), "no answer from " + server.address() + " within 0.2 s");
    cable.close();  // lets the server see the end of the connection
  }
  {
    // A port nobody listens on: bind one, close it, connect to it.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string address = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    ::close(fd);
    PGMIO_JTAG_REMOTE_CABLE cable;
    EXPECT_FALSE(cable.open(address));
    EXPECT_EQ(cable.error(), "cannot connect to " + address + ": Connection refused");
  }
  for (const char* bad : {"localhost", "localhost:", "localhost:0", "localhost:70000", ":4444", "h:44x"}) {
    PGMIO_JTAG_REMOTE_CABLE cable;
    EXPECT_FALSE(cable.open(bad));
    EXPECT_EQ(cable.error(), "'" + std::string(bad) + "' is not HOST:PORT with a port from 1 to 65535");
  }
}

}  // namespace
