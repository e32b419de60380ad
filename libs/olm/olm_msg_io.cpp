/*
 * Holds the socket and pipe helpers that both ends use: locked whole-frame writes, the rooted
 * socket path, the registration switch and the wake pipe.
 */
#include "olm_msg_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "nrv_root.h"
#include "olm.h"

namespace olm {

Conn::~Conn() {
  if (fd >= 0) close(fd);
}

// The lock spans the whole loop, so frames from two threads cannot interleave when a send is
// partial. A send that hits the time-out returns -1 and ends the connection too.
int Conn::WriteFrame(const std::string &frame) {
  std::lock_guard<std::mutex> g(write_lock);
  size_t off = 0;
  while (off < frame.size()) {
    ssize_t n = send(fd, frame.data() + off, frame.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A frame cut short would break every later one: no more writes on this connection.
      shutdown(fd, SHUT_RDWR);
      return -1;
    }
    off += static_cast<size_t>(n);
  }
  return 0;
}

std::string MsgSocketPath() { return nrv_rooted(OLM_MSG_SOCKET); }

bool RegistrationRefused() {
  struct stat st{};
  return stat(nrv_rooted(OLM_REG_FAIL_FILE).c_str(), &st) == 0;
}

void SetSendTimeout(int fd) {
  timeval tv{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool WakePipe::Open() {
  int p[2];
  // With O_NONBLOCK a Wake on a full pipe returns instead of blocking its caller.
  if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  rd = p[0];
  wr = p[1];
  return true;
}

void WakePipe::Close() {
  if (rd >= 0) close(rd);
  if (wr >= 0) close(wr);
  rd = wr = -1;
}

void WakePipe::Wake() const {
  char c = 1;
  if (wr >= 0) (void)!write(wr, &c, 1);
}

}  // namespace olm
