#include "confkit/jtag/pgmio_jtag_remote.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// The queue is sent once it holds this many bytes.
constexpr size_t kBatchBytes = 1u << 16;
// Answers outstanding before the client stops to read them (the server
// blocks once its own sending buffer is full).
constexpr uint64_t kMaxOutstanding = 1u << 15;

}  // namespace

PGMIO_JTAG_REMOTE_CABLE::~PGMIO_JTAG_REMOTE_CABLE() { close(); }

bool PGMIO_JTAG_REMOTE_CABLE::open(const std::string& address) {
  std::string host;
  uint16_t port = 0;
  if (!TCP_LINE::split_address(address, host, port)) {
    m_error = "'" + address + "' is not HOST:PORT with a port from 1 to 65535";
    return false;
  }
  if (!m_line.connect(host, port, m_timeout_ms)) {
    m_error = m_line.error();
    return false;
  }
  m_error.clear();
  return true;
}

void PGMIO_JTAG_REMOTE_CABLE::close() {
  if (!m_line.is_open()) return;
  if (m_error.empty()) {
    flush();
    m_out += 'Q';
    pump(false);
  }
  m_line.close();
}

void PGMIO_JTAG_REMOTE_CABLE::fail(const std::string& why) {
  if (m_error.empty()) m_error = why;
  m_out.clear();
  m_out_sent = 0;
  m_pending.clear();
  m_outstanding = 0;
}

void PGMIO_JTAG_REMOTE_CABLE::queue_read(PGMIO_JTAG_BITS* tdo, size_t bit) {
  m_out += 'R';
  ++m_outstanding;
  if (!m_pending.empty()) {
    PENDING& last = m_pending.back();
    if (last.tdo == tdo && tdo && last.bit + last.count == bit) {
      ++last.count;
      return;
    }
  }
  m_pending.push_back({tdo, bit, 1});
}

void PGMIO_JTAG_REMOTE_CABLE::cycle(bool tms, bool tdi) {
  const char low = static_cast<char>('0' + (tms ? 2 : 0) + (tdi ? 1 : 0));
  m_out += low;
  m_out += static_cast<char>(low + 4);
}

void PGMIO_JTAG_REMOTE_CABLE::move(const std::vector<bool>& tms) {
  if (!m_error.empty()) return;
  for (bool t : tms) cycle(t, false);
  if (m_out.size() - m_out_sent >= kBatchBytes) pump(false);
}

void PGMIO_JTAG_REMOTE_CABLE::shift(const PGMIO_JTAG_BITS& tdi, size_t first, size_t n, bool last_tms,
                                    PGMIO_JTAG_BITS* tdo, size_t tdo_first) {
  for (size_t i = 0; i < n && m_error.empty(); ++i) {
    const bool tms = i + 1 == n ? last_tms : false;
    const bool in = tdi.get(first + i);
    const char low = static_cast<char>('0' + (tms ? 2 : 0) + (in ? 1 : 0));
    m_out += low;
    // TDO is read while TCK is low, before the rising edge.
    if (tdo) queue_read(tdo, tdo_first + i);
    m_out += static_cast<char>(low + 4);
    if (m_out.size() - m_out_sent >= kBatchBytes || m_outstanding >= kMaxOutstanding) pump(false);
  }
}

void PGMIO_JTAG_REMOTE_CABLE::trst() {
  if (!m_error.empty()) return;
  m_out += "tr";
}

void PGMIO_JTAG_REMOTE_CABLE::delay_usec(uint64_t usec) {
  if (!m_error.empty()) return;
  // One answer more: once it is in, the server has run every cycle before.
  queue_read(nullptr, 0);
  if (!flush()) return;
  std::this_thread::sleep_for(std::chrono::microseconds(usec));
}

bool PGMIO_JTAG_REMOTE_CABLE::flush() {
  if (!m_error.empty()) return false;
  return pump(true);
}

bool PGMIO_JTAG_REMOTE_CABLE::take_answers(const char* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const char c = data[i];
    if ((c != '0' && c != '1') || m_pending.empty()) {
      char text[8];
      std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
      fail("unexpected answer " + std::string(text) + " from " + m_line.name());
      return false;
    }
    PENDING& p = m_pending.front();
    if (p.tdo) p.tdo->set(p.bit, c == '1');
    ++p.bit;
    --m_outstanding;
    if (--p.count == 0) m_pending.pop_front();
  }
  return true;
}

bool PGMIO_JTAG_REMOTE_CABLE::pump(bool all_answers) {
  if (!m_line.is_open()) {
    fail("not connected to a remote_bitbang server");
    return false;
  }
  char in[1 << 14];
  // Without all_answers: send everything, and read just enough answers that
  // the server is never stuck on a full buffer.
  while (m_out_sent < m_out.size() || (m_outstanding > 0 && (all_answers || m_outstanding >= kMaxOutstanding))) {
    const bool want_write = m_out_sent < m_out.size();
    const bool want_read = m_outstanding > 0;
    int ready = m_line.wait(want_write, want_read, m_timeout_ms);
    if (ready < 0) {
      fail(m_line.error());
      return false;
    }
    if (ready == 0) {
      const double seconds = m_timeout_ms / 1000.0;
      char limit[32];
      std::snprintf(limit, sizeof limit, "%g s", seconds);
      fail(want_read ? "no answer from " + m_line.name() + " within " + limit
                     : m_line.name() + " took no data within " + std::string(limit));
      return false;
    }
    if (ready & 2) {
      long got = m_line.receive_some(in, sizeof in);
      if (got < 0) {
        fail(m_line.error());
        return false;
      }
      if (got > 0 && !take_answers(in, static_cast<size_t>(got))) return false;
    }
    if ((ready & 1) && want_write) {
      long sent = m_line.send_some(m_out.data() + m_out_sent, m_out.size() - m_out_sent);
      if (sent < 0) {
        fail(m_line.error());
        return false;
      }
      m_out_sent += static_cast<size_t>(sent);
      m_bytes_sent += static_cast<uint64_t>(sent);
    }
  }
  if (m_out_sent == m_out.size()) {
    m_out.clear();
    m_out_sent = 0;
  }
  return true;
}
