#include "dbg_client/dbg_client.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace nrv_test {

std::string DbgShellLine(const std::string &path, const std::string &line) {
  sockaddr_un addr{};
  if (path.size() >= sizeof(addr.sun_path)) return "";
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.data(), path.size());
  // A shell that never answers fails the case rather than hanging it.
  timeval tv{30, 0};
  (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  std::string out;
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0) {
    // A refusing shell may answer and close before the line is sent: the send then fails, but the answer
    // is still queued for us, so read it either way.
    const std::string sent = line + "\n";
    (void)send(fd, sent.data(), sent.size(), MSG_NOSIGNAL);
    char buf[4096];
    for (;;) {
      const ssize_t n = recv(fd, buf, sizeof(buf), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  return out;
}

}  // namespace nrv_test
