// A TCP connection to a server, as a client: connect by host and port, send
// and receive without blocking past a time limit, close. Errors come back as
// texts that name the server as "host:port" and the cause.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class TCP_LINE {
 public:
  TCP_LINE() = default;
  ~TCP_LINE();
  TCP_LINE(const TCP_LINE&) = delete;
  TCP_LINE& operator=(const TCP_LINE&) = delete;

  // Splits "HOST:PORT" (an IPv6 host in brackets: "[::1]:4444"); false when
  // the port is missing or not a number from 1 to 65535.
  static bool split_address(const std::string& address, std::string& host, uint16_t& port);

  // Connects, trying each address the host name resolves to, within
  // timeout_ms. False with error() set ("cannot connect to HOST:PORT: cause").
  bool connect(const std::string& host, uint16_t port, int timeout_ms);
  bool is_open() const { return m_fd >= 0; }
  void close();

  // Waits until the connection can take more bytes (want_write) or has bytes
  // to read (want_read), at most timeout_ms. Returns a bit set: 1 writable,
  // 2 readable; 0 on time-out; -1 on a failure (error() set).
  int wait(bool want_write, bool want_read, int timeout_ms);
  // Sends what the connection takes now; returns the byte count (0 when it
  // takes nothing), -1 on a failure (error() set: a closed connection says
  // so).
  long send_some(const void* data, size_t size);
  // Receives what has arrived, at most size bytes; 0 when nothing has, -1
  // on a failure or when the server closed the connection (error() set).
  long receive_some(void* data, size_t size);

  // "HOST:PORT" of the connection.
  const std::string& name() const { return m_name; }
  const std::string& error() const { return m_error; }
  void set_error(const std::string& error) { m_error = error; }

 private:
  int m_fd = -1;
  std::string m_name;
  std::string m_error;
};

CONFKIT_API_END
