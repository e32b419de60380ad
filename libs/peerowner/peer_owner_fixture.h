// Test support: a loop-back client socket, or a listener, of another user. A socket belongs to the file-system user that
// made it, so switching that user around socket() is enough; switching it to another user needs root.
// Header-only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace peer_test {

// An IPv4 TCP socket of user uid; -1 when it could not be made.
inline int SocketAs(uint32_t uid) {
  const int before = setfsuid(uid);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  setfsuid(before);
  return fd;
}

// A TCP socket of user uid, bound to the loop-back address src (port 0) and connected to port on
// 127.0.0.1; -1 when it could not be made or connected.
inline int ConnectAs(uint32_t uid, uint16_t port, const char *src = "127.0.0.1") {
  const int fd = SocketAs(uid);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (inet_pton(AF_INET, src, &a.sin_addr) != 1 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A TCP socket of user uid listening on 127.0.0.1 (any port: *port gets it); -1 when it could not be made.
inline int ListenAs(uint32_t uid, uint16_t *port) {
  const int fd = SocketAs(uid);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), len) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// A listener of user uid on 127.0.0.1 that accepts every connection and holds it until it ends: a port
// taken by a user the agent's links refuse, whichever end of the connection a check looks at.
class AcceptingListenerAs {
 public:
  explicit AcceptingListenerAs(uint32_t uid) : fd_(ListenAs(uid, &port_)) {
    if (fd_ < 0) return;
    thread_ = std::thread([this] {
      for (int c; (c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) held_.push_back(c);
    });
  }
  ~AcceptingListenerAs() {
    if (fd_ < 0) return;
    shutdown(fd_, SHUT_RDWR);  // ends the blocked accept
    thread_.join();
    close(fd_);
    for (int c : held_) close(c);
  }
  AcceptingListenerAs(const AcceptingListenerAs &) = delete;
  AcceptingListenerAs &operator=(const AcceptingListenerAs &) = delete;

  bool ok() const { return fd_ >= 0; }
  uint16_t port() const { return port_; }

 private:
  uint16_t port_ = 0;
  int fd_ = -1;
  std::vector<int> held_;  // the accepting thread's until it is joined
  std::thread thread_;
};

}  // namespace peer_test
