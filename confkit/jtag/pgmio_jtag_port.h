// Driving a JTAG chain (the TAP states are those of pgmio_jtag_sim.h): a
// cable (the bit-level TCK/TMS/TDI -> TDO primitive, with bulk forms a
// remote transport batches), and the engine on top that keeps track of the
// state, walks state paths, and runs instruction and data scans with their
// padding, stop states, waits and TRST.
//
// Bit order everywhere: bit i of a scan is bit (i % 8) of byte i / 8 and is
// the i-th bit shifted; the first bit shifted leaves the chain first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "confkit/jtag/pgmio_jtag_sim.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

// RESET, IDLE, DRPAUSE and IRPAUSE: the states a chain can be left in.
bool pgmio_tap_is_stable(PGMIO_TAP_STATE state);
// The TMS values of the shortest path between two states (empty when they
// are the same). RESET is always reached with five TMS=1 clocks, from any
// state, so it also brings a chain whose state is unknown into step.
std::vector<bool> pgmio_tap_path(PGMIO_TAP_STATE from, PGMIO_TAP_STATE to);

// A bit string, packed least significant bit first.
struct PGMIO_JTAG_BITS {
  std::vector<uint8_t> bytes;
  size_t size = 0;

  PGMIO_JTAG_BITS() = default;
  explicit PGMIO_JTAG_BITS(size_t n, bool value = false) { resize(n, value); }
  void resize(size_t n, bool value = false);
  bool get(size_t i) const { return (bytes[i >> 3] >> (i & 7)) & 1; }
  void set(size_t i, bool v) {
    if (v) bytes[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
    else bytes[i >> 3] &= static_cast<uint8_t>(~(1u << (i & 7)));
  }
  // Copies n bits from source bit `from` to bit `to` of this.
  void copy_from(const PGMIO_JTAG_BITS& source, size_t from, size_t to, size_t n);
  // Hexadecimal, most significant digit first ("" for no bits).
  std::string hex() const;
  bool operator==(const PGMIO_JTAG_BITS& other) const;
};

// A JTAG cable. Cycles may be queued and run later (a remote one sends them
// in batches); flush() runs everything queued and fills the TDO buffers that
// were handed over, which must live until then. A failure is sticky: later
// calls do nothing and flush() returns false with error() set.
class PGMIO_JTAG_CABLE {
 public:
  virtual ~PGMIO_JTAG_CABLE() = default;
  // n TCK cycles with TDI low, cycle i with TMS = tms[i].
  virtual void move(const std::vector<bool>& tms) = 0;
  // n TCK cycles shifting tdi (bits from bit `first`), TMS low but on the
  // last cycle, which takes last_tms. When tdo is not null, TDO of cycle i
  // (as the chain drives it before that cycle's rising edge) goes to bit
  // tdo_first + i of tdo.
  virtual void shift(const PGMIO_JTAG_BITS& tdi, size_t first, size_t n, bool last_tms,
                     PGMIO_JTAG_BITS* tdo, size_t tdo_first) = 0;
  // Pulses TRST: every TAP goes to Test-Logic-Reset.
  virtual void trst() = 0;
  // Lets at least usec microseconds pass (after the cycles queued before).
  virtual void delay_usec(uint64_t usec) = 0;
  virtual bool flush() = 0;
  virtual std::string error() const = 0;

  // One cycle, run at once: TDO as driven before the rising edge.
  bool clock(bool tms, bool tdi);
};

// A cable over a function that runs one cycle (an in-process chain model):
// everything runs at once and a delay takes no time.
class PGMIO_JTAG_CLOCK_CABLE : public PGMIO_JTAG_CABLE {
 public:
  using CLOCK = std::function<bool(bool tms, bool tdi)>;
  PGMIO_JTAG_CLOCK_CABLE(CLOCK clock, std::function<void()> trst)
      : m_clock(std::move(clock)), m_trst(std::move(trst)) {}
  void move(const std::vector<bool>& tms) override;
  void shift(const PGMIO_JTAG_BITS& tdi, size_t first, size_t n, bool last_tms, PGMIO_JTAG_BITS* tdo,
             size_t tdo_first) override;
  void trst() override;
  void delay_usec(uint64_t) override {}
  bool flush() override { return true; }
  std::string error() const override { return {}; }

 private:
  CLOCK m_clock;
  std::function<void()> m_trst;
};

// A cable over the simulated chain: cycles run at once, straight into the
// chain model, and a delay takes no time.
class PGMIO_JTAG_SIM_CABLE : public PGMIO_JTAG_CABLE {
 public:
  explicit PGMIO_JTAG_SIM_CABLE(PGMIO_JTAG_SIM_CHAIN& chain) : m_chain(chain) {}
  void move(const std::vector<bool>& tms) override;
  void shift(const PGMIO_JTAG_BITS& tdi, size_t first, size_t n, bool last_tms, PGMIO_JTAG_BITS* tdo,
             size_t tdo_first) override;
  void trst() override { m_chain.reset(); }
  void delay_usec(uint64_t) override {}
  bool flush() override { return true; }
  std::string error() const override { return {}; }

 private:
  PGMIO_JTAG_SIM_CHAIN& m_chain;
};

// One scan as it went over the wire, for a trace.
struct PGMIO_JTAG_SCAN_RECORD {
  bool ir = false;
  PGMIO_JTAG_BITS tdi;  // the whole scan, padding included
  PGMIO_JTAG_BITS tdo;  // what came back (empty unless read)
  size_t data_first = 0;  // where the scan's own data begin (after the PRE padding)
  size_t data_bits = 0;
};

// The engine: tracks the TAP state and turns STAPL's JTAG statements into
// cable cycles. Every operation returns false once the cable has failed
// (error() gives the cause) or for a request that cannot be met.
class PGMIO_JTAG_ENGINE {
 public:
  explicit PGMIO_JTAG_ENGINE(PGMIO_JTAG_CABLE& cable) : m_cable(cable) {}

  // Five TMS=1 clocks: the chain is in RESET whatever its state was.
  bool reset();
  PGMIO_TAP_STATE state() const { return m_state; }
  // To a state by the shortest path.
  bool go_to(PGMIO_TAP_STATE target);
  // Through the states in turn, each by the shortest path from the one
  // before (a STATE statement).
  bool walk(const std::vector<PGMIO_TAP_STATE>& states);

  // The states scans end in (IRSTOP, DRSTOP); false for a state that is not
  // stable.
  bool set_ir_stop(PGMIO_TAP_STATE state);
  bool set_dr_stop(PGMIO_TAP_STATE state);
  // Padding shifted before (PRE, nearest TDO) and after (POST) the data of
  // every instruction or data scan.
  void set_pre_ir(PGMIO_JTAG_BITS bits) { m_pre_ir = std::move(bits); }
  void set_post_ir(PGMIO_JTAG_BITS bits) { m_post_ir = std::move(bits); }
  void set_pre_dr(PGMIO_JTAG_BITS bits) { m_pre_dr = std::move(bits); }
  void set_post_dr(PGMIO_JTAG_BITS bits) { m_post_dr = std::move(bits); }

  // An instruction or data scan of data (padding around it). The path into
  // the shift state always passes the register's capture state, so a scan
  // that starts from a pause state captures afresh. When tdo is not null it
  // receives the bits that came out at the data's positions (data.size
  // bits) and the cable is flushed.
  bool ir_scan(const PGMIO_JTAG_BITS& data, PGMIO_JTAG_BITS* tdo);
  bool dr_scan(const PGMIO_JTAG_BITS& data, PGMIO_JTAG_BITS* tdo);

  // WAIT: to wait_state (stable), cycles clocks there, at least usec
  // microseconds, then to end_state (stable).
  bool wait(PGMIO_TAP_STATE wait_state, uint64_t cycles, uint64_t usec, PGMIO_TAP_STATE end_state);
  // With a frequency, a wait of N microseconds is clocked as N * hz /
  // 1000000 TCK cycles (at least the cycles asked for) instead of a pause:
  // for a cable whose TCK runs no faster than hz, the time passes all the
  // same, without a round trip per wait.
  void set_wait_clock_hz(uint64_t hz) { m_wait_clock_hz = hz; }
  // TRST, then five TMS=1 clocks so the state is RESET even where the cable
  // has no TRST line.
  bool trst();
  bool flush();
  std::string error() const { return m_cable.error(); }

  // With an observer, every scan reads TDO back and is handed over once
  // done.
  void set_observer(std::function<void(const PGMIO_JTAG_SCAN_RECORD&)> observer) {
    m_observer = std::move(observer);
  }
  // TCK cycles run so far.
  uint64_t cycles() const { return m_cycles; }

 private:
  bool scan(bool ir, const PGMIO_JTAG_BITS& data, PGMIO_JTAG_BITS* tdo);
  void move(const std::vector<bool>& tms);

  PGMIO_JTAG_CABLE& m_cable;
  PGMIO_TAP_STATE m_state = PGMIO_TAP_RESET;
  PGMIO_TAP_STATE m_ir_stop = PGMIO_TAP_IDLE;
  PGMIO_TAP_STATE m_dr_stop = PGMIO_TAP_IDLE;
  PGMIO_JTAG_BITS m_pre_ir, m_post_ir, m_pre_dr, m_post_dr;
  std::function<void(const PGMIO_JTAG_SCAN_RECORD&)> m_observer;
  uint64_t m_cycles = 0;
  uint64_t m_wait_clock_hz = 0;
};

CONFKIT_API_END
