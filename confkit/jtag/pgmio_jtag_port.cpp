#include "confkit/jtag/pgmio_jtag_port.h"

#include <array>
#include <deque>

namespace {

constexpr size_t kStates = 16;

size_t index_of(PGMIO_TAP_STATE s) { return static_cast<size_t>(s); }

}  // namespace

bool pgmio_tap_is_stable(PGMIO_TAP_STATE state) {
  return state == PGMIO_TAP_RESET || state == PGMIO_TAP_IDLE || state == PGMIO_TAP_DRPAUSE || state == PGMIO_TAP_IRPAUSE;
}

std::vector<bool> pgmio_tap_path(PGMIO_TAP_STATE from, PGMIO_TAP_STATE to) {
  if (to == PGMIO_TAP_RESET) return std::vector<bool>(5, true);
  if (from == to) return {};
  // Breadth-first over the sixteen states, TMS 0 tried first.
  std::array<int, kStates> previous;
  std::array<bool, kStates> via_tms{};
  previous.fill(-1);
  std::deque<PGMIO_TAP_STATE> queue{from};
  previous[index_of(from)] = static_cast<int>(index_of(from));
  while (!queue.empty()) {
    PGMIO_TAP_STATE s = queue.front();
    queue.pop_front();
    if (s == to) break;
    for (int tms = 0; tms < 2; ++tms) {
      PGMIO_TAP_STATE n = pgmio_tap_next_state(s, tms != 0);
      if (previous[index_of(n)] >= 0) continue;
      previous[index_of(n)] = static_cast<int>(index_of(s));
      via_tms[index_of(n)] = tms != 0;
      queue.push_back(n);
    }
  }
  std::vector<bool> path;
  for (size_t s = index_of(to); s != index_of(from); s = static_cast<size_t>(previous[s])) {
    path.insert(path.begin(), via_tms[s]);
  }
  return path;
}

// ---------------------------------------------------------------- bits

void PGMIO_JTAG_BITS::resize(size_t n, bool value) {
  size_t old = size;
  bytes.resize((n + 7) / 8, value ? 0xFF : 0x00);
  size = n;
  for (size_t i = old; i < n && i < ((old + 7) / 8) * 8; ++i) set(i, value);
  // Bits past the end are kept clear, so equal strings compare equal.
  if (n % 8) bytes.back() &= static_cast<uint8_t>((1u << (n % 8)) - 1);
}

void PGMIO_JTAG_BITS::copy_from(const PGMIO_JTAG_BITS& source, size_t from, size_t to, size_t n) {
  if (from % 8 == 0 && to % 8 == 0) {
    size_t whole = n / 8;
    for (size_t k = 0; k < whole; ++k) bytes[to / 8 + k] = source.bytes[from / 8 + k];
    for (size_t i = whole * 8; i < n; ++i) set(to + i, source.get(from + i));
    return;
  }
  for (size_t i = 0; i < n; ++i) set(to + i, source.get(from + i));
}

std::string PGMIO_JTAG_BITS::hex() const {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  size_t n_digits = (size + 3) / 4;
  text.reserve(n_digits);
  for (size_t d = n_digits; d-- > 0;) {
    unsigned v = 0;
    for (size_t b = 0; b < 4; ++b) {
      size_t i = d * 4 + b;
      if (i < size && get(i)) v |= 1u << b;
    }
    text += digits[v];
  }
  return text;
}

bool PGMIO_JTAG_BITS::operator==(const PGMIO_JTAG_BITS& other) const {
  return size == other.size && bytes == other.bytes;
}

// ---------------------------------------------------------------- cables

bool PGMIO_JTAG_CABLE::clock(bool tms, bool tdi) {
  PGMIO_JTAG_BITS in(1, tdi);
  PGMIO_JTAG_BITS out(1);
  shift(in, 0, 1, tms, &out, 0);
  flush();
  return out.get(0);
}

void PGMIO_JTAG_CLOCK_CABLE::move(const std::vector<bool>& tms) {
  for (bool t : tms) m_clock(t, false);
}

void PGMIO_JTAG_CLOCK_CABLE::shift(const PGMIO_JTAG_BITS& tdi, size_t first, size_t n, bool last_tms,
                                   PGMIO_JTAG_BITS* tdo, size_t tdo_first) {
  for (size_t i = 0; i < n; ++i) {
    bool out = m_clock(i + 1 == n ? last_tms : false, tdi.get(first + i));
    if (tdo) tdo->set(tdo_first + i, out);
  }
}

void PGMIO_JTAG_CLOCK_CABLE::trst() {
  if (m_trst) m_trst();
}

void PGMIO_JTAG_SIM_CABLE::move(const std::vector<bool>& tms) {
  for (bool t : tms) m_chain.clock(t, false);
}

void PGMIO_JTAG_SIM_CABLE::shift(const PGMIO_JTAG_BITS& tdi, size_t first, size_t n, bool last_tms,
                                 PGMIO_JTAG_BITS* tdo, size_t tdo_first) {
  if (n == 0) return;
  // All but the last cycle with TMS low; without TDO to sample, in one call.
  const size_t body = n - 1;
  size_t i = 0;
  if (!tdo) {
    m_chain.clock_bits(tdi.bytes.data(), first, body);
    i = body;
  }
  for (; i < body; ++i) {
    const bool out = m_chain.clock(false, tdi.get(first + i));
    if (tdo) tdo->set(tdo_first + i, out);
  }
  const bool out = m_chain.clock(last_tms, tdi.get(first + body));
  if (tdo) tdo->set(tdo_first + body, out);
}

// ---------------------------------------------------------------- engine

void PGMIO_JTAG_ENGINE::move(const std::vector<bool>& tms) {
  if (tms.empty()) return;
  m_cable.move(tms);
  for (bool t : tms) m_state = pgmio_tap_next_state(m_state, t);
  m_cycles += tms.size();
}

bool PGMIO_JTAG_ENGINE::reset() {
  move(std::vector<bool>(5, true));
  return m_cable.error().empty();
}

bool PGMIO_JTAG_ENGINE::go_to(PGMIO_TAP_STATE target) {
  move(pgmio_tap_path(m_state, target));
  return m_cable.error().empty();
}

bool PGMIO_JTAG_ENGINE::walk(const std::vector<PGMIO_TAP_STATE>& states) {
  for (PGMIO_TAP_STATE s : states) {
    if (!go_to(s)) return false;
  }
  return true;
}

bool PGMIO_JTAG_ENGINE::set_ir_stop(PGMIO_TAP_STATE state) {
  if (!pgmio_tap_is_stable(state)) return false;
  m_ir_stop = state;
  return true;
}

bool PGMIO_JTAG_ENGINE::set_dr_stop(PGMIO_TAP_STATE state) {
  if (!pgmio_tap_is_stable(state)) return false;
  m_dr_stop = state;
  return true;
}

bool PGMIO_JTAG_ENGINE::ir_scan(const PGMIO_JTAG_BITS& data, PGMIO_JTAG_BITS* tdo) { return scan(true, data, tdo); }

bool PGMIO_JTAG_ENGINE::dr_scan(const PGMIO_JTAG_BITS& data, PGMIO_JTAG_BITS* tdo) { return scan(false, data, tdo); }

bool PGMIO_JTAG_ENGINE::scan(bool ir, const PGMIO_JTAG_BITS& data, PGMIO_JTAG_BITS* tdo) {
  const PGMIO_JTAG_BITS& pre = ir ? m_pre_ir : m_pre_dr;
  const PGMIO_JTAG_BITS& post = ir ? m_post_ir : m_post_dr;
  const PGMIO_TAP_STATE capture = ir ? PGMIO_TAP_IRCAPTURE : PGMIO_TAP_DRCAPTURE;
  const PGMIO_TAP_STATE update = ir ? PGMIO_TAP_IRUPDATE : PGMIO_TAP_DRUPDATE;
  const PGMIO_TAP_STATE stop = ir ? m_ir_stop : m_dr_stop;

  // Inside this register's scan already (a pause): finish it first, so the
  // new scan captures.
  const size_t s = static_cast<size_t>(m_state);
  const size_t lo = static_cast<size_t>(ir ? PGMIO_TAP_IRCAPTURE : PGMIO_TAP_DRCAPTURE);
  if (s >= lo && s < static_cast<size_t>(update)) go_to(update);
  go_to(capture);

  const size_t total = pre.size + data.size + post.size;
  const bool read_back = tdo != nullptr || static_cast<bool>(m_observer);
  PGMIO_JTAG_SCAN_RECORD record;
  record.ir = ir;
  record.data_first = pre.size;
  record.data_bits = data.size;
  if (total == 0) {
    // Nothing to shift: capture, then on to the stop state.
    go_to(stop);
  } else {
    move({false});  // capture -> shift
    PGMIO_JTAG_BITS whole;
    const PGMIO_JTAG_BITS* wire = &data;
    if (pre.size || post.size || m_observer) {
      whole.resize(total);
      whole.copy_from(pre, 0, 0, pre.size);
      whole.copy_from(data, 0, pre.size, data.size);
      whole.copy_from(post, 0, pre.size + data.size, post.size);
      wire = &whole;
    }
    if (read_back) record.tdo.resize(total);
    m_cable.shift(*wire, 0, total, true, read_back ? &record.tdo : nullptr, 0);
    m_cycles += total;
    m_state = ir ? PGMIO_TAP_IREXIT1 : PGMIO_TAP_DREXIT1;
    go_to(stop);
    if (read_back && !m_cable.flush()) return false;
    if (tdo) {
      tdo->resize(0);
      tdo->resize(data.size);
      tdo->copy_from(record.tdo, pre.size, 0, data.size);
    }
    if (m_observer) record.tdi = std::move(whole);
  }
  if (m_observer) m_observer(record);
  return m_cable.error().empty();
}

bool PGMIO_JTAG_ENGINE::wait(PGMIO_TAP_STATE wait_state, uint64_t cycles, uint64_t usec,
                             PGMIO_TAP_STATE end_state) {
  if (!pgmio_tap_is_stable(wait_state) || !pgmio_tap_is_stable(end_state)) return false;
  if (wait_state != m_state) go_to(wait_state);
  if (usec && m_wait_clock_hz) {
    const uint64_t clocked = (usec * m_wait_clock_hz + 999999) / 1000000;
    if (clocked > cycles) cycles = clocked;
    usec = 0;
  }
  if (cycles) {
    // The state holds with TMS 1 in RESET and 0 in the others.
    const bool hold = wait_state == PGMIO_TAP_RESET;
    const uint64_t chunk = 1u << 16;
    while (cycles && m_cable.error().empty()) {
      uint64_t n = cycles < chunk ? cycles : chunk;
      m_cable.move(std::vector<bool>(static_cast<size_t>(n), hold));
      m_cycles += n;
      cycles -= n;
    }
  }
  if (usec) m_cable.delay_usec(usec);
  if (end_state != m_state) go_to(end_state);
  return m_cable.error().empty();
}

bool PGMIO_JTAG_ENGINE::trst() {
  m_cable.trst();
  m_state = PGMIO_TAP_RESET;
  return reset();
}

bool PGMIO_JTAG_ENGINE::flush() { return m_cable.flush(); }
