// A JTAG cable that drives a remote_bitbang server over TCP (a chain
// simulator, an HDL simulation or an adapter bridge). Each TCK cycle is sent
// as the protocol's one-byte commands: '0' to '7' set TCK, TMS and TDI (4, 2
// and 1 added to '0'), 'R' asks for TDO, which comes back as '0' or '1';
// 't' and 'r' assert and release TRST; 'Q' ends the session. Cycles are
// queued and sent in batches, and TDO answers are read as they arrive while
// more is sent, so a megabit scan is a stream, not a round trip per bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "confkit/jtag/pgmio_jtag_port.h"
#include "confkit/platform/tcpline.h"

CONFKIT_API_BEGIN

class PGMIO_JTAG_REMOTE_CABLE : public PGMIO_JTAG_CABLE {
 public:
  PGMIO_JTAG_REMOTE_CABLE() = default;
  ~PGMIO_JTAG_REMOTE_CABLE() override;

  // Connects to "HOST:PORT". False with error() set: a malformed address,
  // or the connection's failure naming host:port.
  bool open(const std::string& address);
  // Sends what is queued and 'Q', and closes (also on destruction).
  void close();
  // How long a server may take to accept data or to answer before the
  // cable fails (10 s unless set).
  void set_timeout_ms(int ms) { m_timeout_ms = ms; }

  void move(const std::vector<bool>& tms) override;
  void shift(const PGMIO_JTAG_BITS& tdi, size_t first, size_t n, bool last_tms, PGMIO_JTAG_BITS* tdo,
             size_t tdo_first) override;
  void trst() override;
  // Runs what is queued, waits for the server to have done it, then sleeps.
  void delay_usec(uint64_t usec) override;
  bool flush() override;
  std::string error() const override { return m_error; }

  // Bytes sent so far.
  uint64_t bytes_sent() const { return m_bytes_sent; }

 private:
  struct PENDING {
    PGMIO_JTAG_BITS* tdo;  // null: an answer that is dropped
    size_t bit;
    size_t count;
  };
  void cycle(bool tms, bool tdi);
  void queue_read(PGMIO_JTAG_BITS* tdo, size_t bit);
  // Sends the queue; with all_answers also waits for every answer.
  bool pump(bool all_answers);
  bool take_answers(const char* data, size_t n);
  void fail(const std::string& why);

  TCP_LINE m_line;
  std::string m_out;
  size_t m_out_sent = 0;
  std::deque<PENDING> m_pending;
  uint64_t m_outstanding = 0;
  int m_timeout_ms = 10000;
  std::string m_error;
  uint64_t m_bytes_sent = 0;
};

CONFKIT_API_END
