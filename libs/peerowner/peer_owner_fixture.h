// Test support: a loop-back client socket, a listener, or an accepted connection, of another user. A socket
// belongs to the file-system user that made it (an accepted one to the user that called accept), so switching
// that user around the call is enough; switching it to another user needs root. Header-only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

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

// The next connection queued on listener, accepted as user uid (its server end then belongs to uid whoever
// made the listener: a user that took the port, accepted and let the port go again); -1 on failure.
inline int AcceptAs(uint32_t uid, int listener) {
  const int before = setfsuid(uid);
  const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  setfsuid(before);
  return fd;
}

// AcceptAs on a thread of its own, for code under test that connects and waits for its accept on the
// test's thread. Take() gives the accepted socket (-1 on failure); a test that ends before anything
// connected releases the accept by shutting the listener down.
class AcceptingThread {
 public:
  AcceptingThread(uint32_t uid, int listener)
      : listener_(listener), thread_([this, uid] { fd_ = AcceptAs(uid, listener_); }) {}
  ~AcceptingThread() {
    if (thread_.joinable()) {
      shutdown(listener_, SHUT_RDWR);
      thread_.join();
    }
  }
  AcceptingThread(const AcceptingThread &) = delete;
  AcceptingThread &operator=(const AcceptingThread &) = delete;
  int Take() {
    if (thread_.joinable()) thread_.join();
    return fd_;
  }

 private:
  int listener_;
  int fd_ = -1;
  std::thread thread_;
};

}  // namespace peer_test
