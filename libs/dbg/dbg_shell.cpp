// The diagnosis shell on one machine: a UNIX socket, mode 0600, taking one command line per connection
// from a peer whose uid is allowed, running it on that connection's thread and answering with what the
// command printed.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dbg.h"

namespace {

constexpr int kPeerReadTimeoutS = 5;  // a peer that sends no line does not keep a thread

struct Shell {
  std::mutex mu;
  std::condition_variable idle;
  std::vector<uint32_t> allowed;
  bool allowed_set = false;
  int fd = -1;
  int wake[2] = {-1, -1};
  std::string path;
  std::thread acceptor;
  size_t serving = 0;
  std::string auto_path;  // where an announced agent starts the shell
};

// Never destroyed: the acceptor and the sessions may still run when the process ends (exit() destroying
// a joinable thread calls std::terminate).
Shell &shell() {
  static Shell *s = new Shell;
  return *s;
}

// Serialises starts and stops (an announcement may start the shell from any thread).
std::mutex &start_stop() {
  static std::mutex m;
  return m;
}

bool uid_allowed(uint32_t uid) {
  Shell &s = shell();
  std::lock_guard<std::mutex> g(s.mu);
  if (!s.allowed_set) return uid == static_cast<uint32_t>(geteuid()) || uid == 0;
  return std::find(s.allowed.begin(), s.allowed.end(), uid) != s.allowed.end();
}

void write_all(int fd, const std::string &text) {
  for (size_t off = 0; off < text.size();) {
    const ssize_t n = send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    off += static_cast<size_t>(n);
  }
}

// One line, up to a newline or the peer's half-close; false when it is too long or never comes.
bool read_line(int fd, std::string *line) {
  char c = 0;
  while (line->size() < DBG_LINE_MAX) {
    const ssize_t n = recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return !line->empty();
    if (c == '\n') return true;
    line->push_back(c);
  }
  return false;
}

void append(void *ctx, const char *text, size_t len) { static_cast<std::string *>(ctx)->append(text, len); }

void serve(int fd) {
  ucred peer{};
  socklen_t len = sizeof(peer);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || !uid_allowed(peer.uid)) {
    write_all(fd, "permission denied\n");
  } else {
    timeval tv{kPeerReadTimeoutS, 0};
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    std::string line;
    if (!read_line(fd, &line)) {
      write_all(fd, "bad command line\n");
    } else {
      std::string out;
      DBG_OUTPUT_FN old_fn = nullptr;
      void *old_ctx = nullptr;
      DBG_SetThreadOutput(append, &out, &old_fn, &old_ctx);
      (void)DBG_RunLine(0, line.c_str());
      DBG_SetThreadOutput(old_fn, old_ctx, nullptr, nullptr);
      write_all(fd, out);
    }
  }
  close(fd);
  Shell &s = shell();
  std::lock_guard<std::mutex> g(s.mu);
  --s.serving;
  s.idle.notify_all();
}

void accept_loop(int lfd, int wake) {
  for (;;) {
    pollfd fds[2] = {{lfd, POLLIN, 0}, {wake, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Shell &s = shell();
    {
      std::lock_guard<std::mutex> g(s.mu);
      ++s.serving;
    }
    std::thread(serve, fd).detach();
  }
}

}  // namespace

void DBG_ShellSetAllowedUids(const uint32_t *uids, size_t n) {
  Shell &s = shell();
  std::lock_guard<std::mutex> g(s.mu);
  s.allowed.assign(uids, uids + (uids == nullptr ? 0 : n));
  s.allowed_set = uids != nullptr;
}

void DBG_ShellSetPath(const char *path) {
  Shell &s = shell();
  std::lock_guard<std::mutex> g(s.mu);
  s.auto_path = path == nullptr ? "" : path;
}

void dbg_shell_agent_announced(void) {
  Shell &s = shell();
  std::string path;
  {
    std::lock_guard<std::mutex> g(s.mu);
    path = s.auto_path;
  }
  if (!path.empty()) (void)DBG_ShellStart(path.c_str());  // -1 while one serves already
}

int32_t DBG_ShellStart(const char *path) {
  std::lock_guard<std::mutex> once(start_stop());
  Shell &s = shell();
  sockaddr_un addr{};
  if (path == nullptr || strlen(path) >= sizeof(addr.sun_path) || s.fd >= 0) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path, strlen(path));
  (void)unlink(path);
  // The socket file is the shell's door: owner only (the peer check stands behind it).
  if (fchmod(fd, 0600) != 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
      chmod(path, 0600) != 0 || listen(fd, 16) != 0 || pipe2(s.wake, O_CLOEXEC) != 0) {
    close(fd);
    (void)unlink(path);
    return -1;
  }
  s.fd = fd;
  s.path = path;
  s.acceptor = std::thread(accept_loop, fd, s.wake[0]);
  return 0;
}

void DBG_ShellStop(void) {
  std::lock_guard<std::mutex> once(start_stop());
  Shell &s = shell();
  if (s.fd < 0) return;
  (void)!write(s.wake[1], "x", 1);
  s.acceptor.join();
  close(s.fd);
  close(s.wake[0]);
  close(s.wake[1]);
  s.fd = s.wake[0] = s.wake[1] = -1;
  (void)unlink(s.path.c_str());
  std::unique_lock<std::mutex> l(s.mu);
  s.idle.wait(l, [&] { return s.serving == 0; });
}
