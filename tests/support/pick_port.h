// Ports a test takes for something that binds them later (an agent it starts, a server made after the
// pick): drawn at random below the kernel's ephemeral range, which other sockets draw from meanwhile
// (other tests' servers and connections on port 0), so that nothing takes the port before it is bound.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

// A port above 10000 and below the ephemeral range for which free(port) holds, or -1.
template <typename Free>
int NrvPickBelowEphemeral(Free free) {
  int lo = 32768;
  if (FILE *f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (fscanf(f, "%d", &lo) != 1) lo = 32768;
    fclose(f);
  }
  const int first = 10000;
  if (lo - first < 100) return -1;
  unsigned seed = static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr)) ^
                  static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int i = 0; i < 500; ++i) {
    int p = first + 1 + static_cast<int>(rand_r(&seed) % static_cast<unsigned>(lo - first - 1));
    if (free(p)) return p;
  }
  return -1;
}

// A listener on 127.0.0.1 at a port the kernel gives, close-on-exec (the programs a test runs meanwhile
// must not hold it as well): its descriptor and, in *port, its port; -1 when it can't be made.
inline int NrvListenOnLoopback(int *port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// A UDP port that no address holds now (its wildcard binds), none of the node's fixed UDP ports of the
// device monitor (10901-10910) and the ping mesh (10950); -1 when none is found.
inline int NrvPickUdpPort() {
  return NrvPickBelowEphemeral([](int port) {
    if (port >= 10900 && port <= 10960) return false;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
  });
}

// A loop-back TCP port on which nothing listens and which no other socket can take while this lives:
// bound, never listened on, close-on-exec; a connection to it is refused. A port bound and closed
// again is no such port: the next socket bound to port 0 (the server a case makes next, another
// program's) may be given it, and a connection from the ephemeral range can even reach itself on it.
//
// ip: the address the code under test connects to. The port is held on that address only: the same
// port on another loop-back address (a stand-in manager's 127.0.0.2) is anyone's.
// server_shares: SO_REUSEADDR and SO_REUSEPORT set, so that a server of the case that sets one of them
// as well (a gRPC one, one of the message library's) can listen on the port while it is held, and the
// port is refused, and still no one else's, once that server stops. A bind to port 0 and a connect
// are never given it; only a bind naming the port with one of the two options could share it.
class NrvRefusedPort {
 public:
  explicit NrvRefusedPort(const char *ip = "127.0.0.1", bool server_shares = false) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t len = sizeof(a);
    const int one = 1;
    if (fd_ >= 0 && inet_pton(AF_INET, ip, &a.sin_addr) == 1 &&
        (!server_shares || (setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) == 0 &&
                            setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one)) == 0)) &&
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) == 0) {
      port_ = ntohs(a.sin_port);
    }
  }
  ~NrvRefusedPort() {
    if (fd_ >= 0) close(fd_);
  }
  NrvRefusedPort(const NrvRefusedPort &) = delete;
  NrvRefusedPort &operator=(const NrvRefusedPort &) = delete;
  // -1 when no port could be bound.
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = -1;
};
