#include "confkit/platform/tcpline.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::string system_text(int code) { return std::strerror(code); }

}  // namespace

TCP_LINE::~TCP_LINE() { close(); }

bool TCP_LINE::split_address(const std::string& address, std::string& host, uint16_t& port) {
  size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon + 1 >= address.size()) return false;
  std::string h = address.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h.empty()) return false;
  const char* first = address.data() + colon + 1;
  const char* last = address.data() + address.size();
  unsigned value = 0;
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last || value == 0 || value > 65535) return false;
  host = h;
  port = static_cast<uint16_t>(value);
  return true;
}

void TCP_LINE::close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

bool TCP_LINE::connect(const std::string& host, uint16_t port, int timeout_ms) {
  close();
  m_name = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  m_error.clear();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  if (rc != 0) {
    m_error = "cannot connect to " + m_name + ": " + ::gai_strerror(rc);
    return false;
  }
  std::string cause = "no address";
  for (addrinfo* a = list; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      cause = system_text(errno);
      continue;
    }
    int err = 0;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      err = errno;
      if (err == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int n = ::poll(&p, 1, timeout_ms);
        if (n == 0) {
          err = ETIMEDOUT;
        } else if (n < 0) {
          err = errno;
        } else {
          socklen_t len = sizeof err;
          if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        }
      }
    }
    if (err == 0) {
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      m_fd = fd;
      break;
    }
    cause = err == ETIMEDOUT ? "no answer within " + std::to_string(timeout_ms) + " ms" : system_text(err);
    ::close(fd);
  }
  ::freeaddrinfo(list);
  if (m_fd < 0) {
    m_error = "cannot connect to " + m_name + ": " + cause;
    return false;
  }
  return true;
}

int TCP_LINE::wait(bool want_write, bool want_read, int timeout_ms) {
  if (m_fd < 0) {
    m_error = m_name + ": not connected";
    return -1;
  }
  pollfd p{m_fd, static_cast<short>((want_write ? POLLOUT : 0) | (want_read ? POLLIN : 0)), 0};
  for (;;) {
    int n = ::poll(&p, 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      m_error = m_name + ": " + system_text(errno);
      return -1;
    }
    if (n == 0) return 0;
    int result = 0;
    if (p.revents & POLLOUT) result |= 1;
    // A hang-up or an error shows as readable: the read reports it.
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) result |= 2;
    if (result == 0) result = 2;
    return result;
  }
}

long TCP_LINE::send_some(const void* data, size_t size) {
  if (m_fd < 0) {
    m_error = m_name + ": not connected";
    return -1;
  }
  for (;;) {
    ssize_t n = ::send(m_fd, data, size, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    m_error = errno == EPIPE || errno == ECONNRESET ? m_name + " closed the connection"
                                                     : m_name + ": " + system_text(errno);
    return -1;
  }
}

long TCP_LINE::receive_some(void* data, size_t size) {
  if (m_fd < 0) {
    m_error = m_name + ": not connected";
    return -1;
  }
  for (;;) {
    ssize_t n = ::recv(m_fd, data, size, 0);
    if (n > 0) return static_cast<long>(n);
    if (n == 0) {
      m_error = m_name + " closed the connection";
      return -1;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    m_error = errno == ECONNRESET ? m_name + " closed the connection" : m_name + ": " + system_text(errno);
    return -1;
  }
}
