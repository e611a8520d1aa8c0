// jtag_sim_server FILE|bypass:DEVICE|DEVICE ...|CHAIN.cdf --port-file F
//                 [--idcode-of N=HEX] [--report R]
// Serves OpenOCD's remote_bitbang protocol for the simulated JTAG chain of
// confkit/jtag/pgmio_jtag_sim.h (positions nearest TDI first). It listens on
// 127.0.0.1 at a free port, which it writes to F (whole, through a rename)
// once it listens, serves one connection until 'Q' or end of input, then
// writes the chain's report to R and exits 0. --idcode-of makes device N
// (from 0) answer another IDCODE.
//
// The protocol: '0' to '7' set TCK, TMS and TDI (bits 2, 1, 0), a rising TCK
// edge clocks the chain; 'R' answers '0' or '1', the TDO the chain drives;
// 't' and 'u' assert TRST; 'Q' ends. Everything else ('r', 's', 'B', 'b')
// changes nothing. Input is taken as fast as it comes and answers are queued,
// so the player never waits on a full socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "confkit/jtag/pgmio_jtag_sim.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: jtag_sim_server FILE|bypass:DEVICE|DEVICE ...|CHAIN.cdf --port-file F [--idcode-of N=HEX] "
               "[--report R]\n");
  return 2;
}

bool write_whole(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !ok) return false;
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// Everything the player has sent and not yet worked through. OpenOCD gives
// up when its socket to us is full, so a thread of its own takes in what
// arrives at once while the chain works through it (a chain built with the
// sanitizers clocks far slower than the player sends).
struct INBOX {
  std::mutex mutex;
  std::condition_variable arrived;
  std::string data;
  bool closed = false;
};

void receive(int conn, INBOX& inbox) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = recv(conn, buffer.data(), buffer.size(), 0);
    std::lock_guard<std::mutex> lock(inbox.mutex);
    if (n <= 0) {
      inbox.closed = true;
      inbox.arrived.notify_one();
      return;
    }
    inbox.data.append(buffer.data(), static_cast<size_t>(n));
    inbox.arrived.notify_one();
  }
}

bool send_all(int conn, const std::string& out) {
  size_t sent = 0;
  while (sent < out.size()) {
    const ssize_t n = send(conn, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Serves one connection; false when it broke off or the player went silent.
bool serve(int conn, PGMIO_JTAG_SIM_CHAIN& chain) {
  INBOX inbox;
  std::thread receiver(receive, conn, std::ref(inbox));
  std::string chunk, out;
  bool tck = false, quit = false, served = true;
  while (!quit) {
    {
      std::unique_lock<std::mutex> lock(inbox.mutex);
      if (!inbox.arrived.wait_for(lock, std::chrono::seconds(120),
                                  [&] { return !inbox.data.empty() || inbox.closed; })) {
        served = false;
        break;
      }
      if (inbox.data.empty()) break;  // closed and nothing left
      chunk.swap(inbox.data);
      inbox.data.clear();
    }
    for (size_t k = 0; k < chunk.size() && !quit; ++k) {
      const char c = chunk[k];
      if (c >= '0' && c <= '7') {
        const int v = c - '0';
        const bool new_tck = (v & 4) != 0;
        if (new_tck && !tck) chain.clock((v & 2) != 0, (v & 1) != 0);
        tck = new_tck;
      } else if (c == 'R') {
        out += chain.tdo() ? '1' : '0';
      } else if (c == 't' || c == 'u') {
        chain.reset();
      } else if (c == 'Q') {
        quit = true;
      }
    }
    chunk.clear();
    if (!out.empty()) {
      if (!send_all(conn, out)) served = false;
      out.clear();
    }
  }
  // The receiving thread ends once the connection no longer reads.
  shutdown(conn, SHUT_RDWR);
  receiver.join();
  return served;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positions;
  std::string port_file, report;
  std::vector<std::pair<size_t, uint32_t>> idcodes;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const std::string& name, std::string& to) {
      if (a == name && i + 1 < argc) return to = argv[++i], true;
      if (a.rfind(name + "=", 0) == 0) return to = a.substr(name.size() + 1), true;
      return false;
    };
    std::string v;
    if (value("--port-file", port_file) || value("--report", report)) continue;
    if (value("--idcode-of", v)) {
      const size_t eq = v.find('=');
      if (eq == std::string::npos) return usage();
      char* end = nullptr;
      const unsigned long n = std::strtoul(v.c_str(), &end, 10);
      const unsigned long code = std::strtoul(v.c_str() + eq + 1, &end, 16);
      if (*end != '\0') return usage();
      idcodes.emplace_back(n, static_cast<uint32_t>(code));
      continue;
    }
    if (a.rfind("--", 0) == 0) return usage();
    positions.push_back(a);
  }
  if (positions.empty() || port_file.empty()) return usage();
  std::string error;
  std::unique_ptr<PGMIO_JTAG_SIM_CHAIN> chain = PGMIO_JTAG_SIM_CHAIN::create(positions, error);
  if (chain == nullptr) {
    std::fprintf(stderr, "jtag_sim_server: %s\n", error.c_str());
    return 1;
  }
  for (const auto& [n, code] : idcodes) {
    if (n >= chain->size()) return usage();
    chain->set_idcode(n, code);
  }

  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::fprintf(stderr, "jtag_sim_server: cannot listen: %s\n", std::strerror(errno));
    return 1;
  }
  if (!write_whole(port_file, std::to_string(ntohs(addr.sin_port)))) {
    std::fprintf(stderr, "jtag_sim_server: cannot write '%s'\n", port_file.c_str());
    return 1;
  }
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, 120000) <= 0) {
    std::fprintf(stderr, "jtag_sim_server: no player connected\n");
    return 1;
  }
  const int conn = accept(listener, nullptr, nullptr);
  if (conn < 0) return 1;
  const int one = 1;
  setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const bool served = serve(conn, *chain);
  close(conn);
  close(listener);
  if (!report.empty() && !write_whole(report, chain->report())) {
    std::fprintf(stderr, "jtag_sim_server: cannot write '%s'\n", report.c_str());
    return 1;
  }
  if (!served) std::fprintf(stderr, "jtag_sim_server: the player went silent\n");
  return served ? 0 : 1;
}
