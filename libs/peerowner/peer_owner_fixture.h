// Test support: a loop-back client socket, a listener, or an accepted connection, of another user. A socket
// belongs to the file-system user that made it (an accepted one to the user that called accept), so switching
// that user around the call is enough; switching it to another user needs root. A network namespace of the
// test's own, where a test may bind fixed ports and give the node an address; sockets on one port of
// several addresses; a child process holding sockets; a program (a copy of sleep named as the case
// needs) run with a given environment, holding sockets. Header-only.
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sock_diag.h"

namespace peer_test {

// Moves the process (its calling thread and the threads it starts later) into a new network namespace
// with "lo" up. Once per process; false when the kernel refuses (not root).
inline bool OwnNetworkNamespace() {
  static int done = -1;
  if (done != -1) return done == 1;
  done = 0;
  if (unshare(CLONE_NEWNET) != 0) return false;
  sock_diag_thread_drop();  // a socket opened before answers for the namespace left behind
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  strcpy(ifr.ifr_name, "lo");
  bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  close(fd);
  done = ok ? 1 : 0;
  return ok;
}

// OwnNetworkNamespace, with the IPv4 address ip on "lo" beside the loop-back address: an address of the
// node that is not a loop-back one (as an interface's would be), which local sockets may bind. Never
// touches the namespace the process started in.
inline bool OwnNetworkNamespaceWith(const char *ip) {
  if (!OwnNetworkNamespace()) return false;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  strcpy(ifr.ifr_name, "lo:1");
  auto *a = reinterpret_cast<sockaddr_in *>(&ifr.ifr_addr);
  a->sin_family = AF_INET;
  bool ok = inet_pton(AF_INET, ip, &a->sin_addr) == 1 && ioctl(fd, SIOCSIFADDR, &ifr) == 0;
  close(fd);
  return ok;
}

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

// Sockets on one port of several addresses: make() binds the first to a port the kernel picks and the
// others to that port on their own addresses. The kernel picked a port free on the first address only;
// another program may hold it on another (bound there, or as a connection's own end). So make() returns
// false when a bind of the others failed with EADDRINUSE, having closed what it made, and is called
// again for a new port, kSamePortTries times at most; true when it made them all, or failed otherwise
// (the caller asserts what it made). False when the port was taken at every try.
constexpr int kSamePortTries = 20;

template <typename Make>
bool OnOnePort(Make make) {
  for (int i = 0; i < kSamePortTries; ++i) {
    if (make()) return true;
  }
  return false;
}

// A port free on every address of both families now, for make() to bind its sockets to: one a
// dual-stack [::] socket bound without address reuse is given (0.0.0.0 on a host without IPv6), which
// no socket on the port leaves be, a TIME-WAIT one among them, and let go at once. A port picked for the
// first of several addresses is often taken on another on a busy machine, whose connections leave
// TIME-WAIT sockets on many. 0 when none could be had.
inline uint16_t PortFreeOnEveryAddress() {
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_addr = in6addr_any;
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int off = 0;
  socklen_t len = sizeof(v6);
  if (fd >= 0 && setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off)) == 0 &&
      bind(fd, reinterpret_cast<sockaddr *>(&v6), len) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&v6), &len) == 0) {
    close(fd);
    return ntohs(v6.sin6_port);
  }
  if (fd >= 0) close(fd);
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  len = sizeof(v4);
  fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool got = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&v4), len) == 0 &&
                   getsockname(fd, reinterpret_cast<sockaddr *>(&v4), &len) == 0;
  if (fd >= 0) close(fd);
  return got ? ntohs(v4.sin_port) : 0;
}

// A TCP socket of user uid listening on ip at port want (0: any) with an accept queue of backlog, the
// port it took in *port; -1 when it could not be made.
inline int ListenAs(uint32_t uid, uint16_t *port, int backlog = 8, const char *ip = "127.0.0.1", uint16_t want = 0) {
  const int fd = SocketAs(uid);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(want);
  socklen_t len = sizeof(a);
  if (inet_pton(AF_INET, ip, &a.sin_addr) != 1 || bind(fd, reinterpret_cast<sockaddr *>(&a), len) != 0 ||
      listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// A listener of user uid on 127.0.0.1 that accepts every connection as uid and holds it until it ends: a
// port taken by a user the agent's links refuse, whichever end of the connection a check looks at.
class AcceptingListenerAs {
 public:
  explicit AcceptingListenerAs(uint32_t uid) : fd_(ListenAs(uid, &port_)) {
    if (fd_ < 0) return;
    thread_ = std::thread([this, uid] {
      // The file-system user is the calling thread's own: only this thread's accepts are uid's.
      setfsuid(uid);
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

// A listener of user uid on ip whose accept queue is full (backlog 0 and a connection of its own queued): the
// kernel drops every further SYN, so that a connect to it stays in progress until the connecting side gives
// up. What reached its queue besides its own connection is counted at the end.
class FullListenerAs {
 public:
  explicit FullListenerAs(uint32_t uid, const char *ip = "127.0.0.1", uint16_t want = 0)
      : fd_(ListenAs(uid, &port_, 0, ip, want)) {
    if (fd_ < 0) return;
    own_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    pollfd queued{fd_, POLLIN, 0};  // the listener reads ready once the connection is in its queue
    if (own_ < 0 || inet_pton(AF_INET, ip, &a.sin_addr) != 1 ||
        connect(own_, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || poll(&queued, 1, 30000) != 1) {
      Close();
    }
  }
  ~FullListenerAs() { Close(); }
  FullListenerAs(const FullListenerAs &) = delete;
  FullListenerAs &operator=(const FullListenerAs &) = delete;

  bool ok() const { return fd_ >= 0; }
  uint16_t port() const { return port_; }
  // Accepts what is queued: the connections other than its own (none, when nothing got through).
  int Strangers() {
    if (fd_ < 0 || fcntl(fd_, F_SETFL, O_NONBLOCK) != 0) return -1;
    int n = 0;
    for (int c; (c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; close(c)) ++n;
    return n - 1;
  }

 private:
  void Close() {
    if (own_ >= 0) close(own_);
    if (fd_ >= 0) close(fd_);
    own_ = fd_ = -1;
  }
  uint16_t port_ = 0;
  int fd_ = -1;
  int own_ = -1;
};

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
  // after: how long the thread is busy before it accepts (a rightful peer that accepts late).
  AcceptingThread(uint32_t uid, int listener, std::chrono::milliseconds after = std::chrono::milliseconds(0))
      : listener_(listener), thread_([this, uid, after] {
          std::this_thread::sleep_for(after);
          fd_ = AcceptAs(uid, listener_);
        }) {}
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

// Whether socket diagnosis dumps sockets that are only bound (kernels from 6.8 on).
inline bool KernelDumpsBoundSockets() {
  utsname u{};
  int major = 0;
  int minor = 0;
  return uname(&u) == 0 && sscanf(u.release, "%d.%d", &major, &minor) == 2 && (major > 6 || (major == 6 && minor >= 8));
}

// A child process named name that holds the descriptors keep (the caller closes its own copies) until it
// is let go: sockets of another program. It closes every other descriptor it inherited (another keeper's
// among them) and only waits, so a test process with threads may start it. pid() is -1 when it could not
// be started.
class SocketKeeper {
 public:
  SocketKeeper(const char *name, std::vector<int> keep) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    keep.push_back(ends[1]);
    std::sort(keep.begin(), keep.end());
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_NAME, name);
      unsigned from = 3;
      for (const int fd : keep) {
        if (static_cast<unsigned>(fd) > from) close_range(from, static_cast<unsigned>(fd) - 1, 0);
        from = static_cast<unsigned>(fd) + 1;
      }
      close_range(from, ~0U, 0);
      char c = 'r';
      if (write(ends[1], &c, 1) == 1) {
        while (read(ends[1], &c, 1) > 0) {
        }
      }
      _exit(0);
    }
    close(ends[1]);
    fd_ = ends[0];
    char c = 0;
    if (pid_ < 0 || read(fd_, &c, 1) != 1) LetGo();
  }
  ~SocketKeeper() { LetGo(); }
  SocketKeeper(const SocketKeeper &) = delete;
  SocketKeeper &operator=(const SocketKeeper &) = delete;

  pid_t pid() const { return pid_; }
  // Ends the child: its sockets are closed when this returns.
  void LetGo() {
    if (fd_ >= 0) close(fd_);  // ends the child's read
    fd_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
};

// program (a copy of sleep: NrvSleepCopyNamed of program_copy.h) run with exactly env, as user uid where it is not -1 (from
// root), holding the descriptors keep (this process's, close-on-exec here), until it is ended: running
// the program once the constructor returns, its arguments and environment in place, or pid() 0, why()
// saying why, where it could not start. Ended (SIGKILL) and reaped at destruction. The exec is awaited
// by the stop a traced child makes once the new program is set up: a close-on-exec pipe ends earlier,
// while the kernel still lays the program's stack, and a look at /proc/PID/environ then (under load)
// finds it empty.
class ProgramKeeper {
 public:
  ProgramKeeper(const std::string &program, std::vector<std::string> env, std::vector<int> keep = {},
                uid_t uid = static_cast<uid_t>(-1)) {
    // (Everything the child needs is made before the fork: the test process has threads.)
    std::vector<char *> envp;
    for (std::string &v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string path = program;
    char infinity[] = "infinity";
    char *argv[] = {path.data(), infinity, nullptr};
    int gate[2];
    if (pipe2(gate, O_CLOEXEC) != 0) {
      why_ = strerror(errno);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      // (Refused where this process is traced already, as under strace -f: the pipe's end is awaited then.)
      if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) (void)!write(gate[1], &kNotTraced, sizeof(kNotTraced));
      int err = 0;
      for (const int fd : keep) {
        if (fcntl(fd, F_SETFD, 0) != 0) err = errno;
      }
      if (err == 0 && uid != static_cast<uid_t>(-1) &&
          (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)) {
        err = errno;
      }
      if (err == 0) {
        execve(argv[0], argv, envp.data());
        err = errno;
      }
      (void)!write(gate[1], &err, sizeof(err));
      _exit(127);
    }
    close(gate[1]);
    int err = 0;
    if (pid_ < 0) {
      why_ = strerror(errno);
      pid_ = 0;
    } else {
      // The pipe's end (the exec) or the child's errno; where it is traced, then the exec's SIGTRAP stop
      // (a signal sent to it meanwhile is passed on).
      ssize_t n = read(gate[0], &err, sizeof(err));
      const bool traced = !(n == static_cast<ssize_t>(sizeof(err)) && err == kNotTraced);
      if (!traced) n = read(gate[0], &err, sizeof(err));
      if (n == static_cast<ssize_t>(sizeof(err))) {
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
        why_ = program + ": " + strerror(err);
      } else if (traced) {
        int status = 0;
        while (waitpid(pid_, &status, 0) == pid_ && WIFSTOPPED(status) && WSTOPSIG(status) != SIGTRAP) {
          ptrace(PTRACE_CONT, pid_, nullptr, reinterpret_cast<void *>(static_cast<long>(WSTOPSIG(status))));
        }
        if (WIFSTOPPED(status)) {
          ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
        } else {
          pid_ = 0;
          why_ = program + ": ended before its exec was seen";
        }
      }
    }
    close(gate[0]);
  }
  ~ProgramKeeper() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ProgramKeeper(const ProgramKeeper &) = delete;
  ProgramKeeper &operator=(const ProgramKeeper &) = delete;

  pid_t pid() const { return pid_; }
  const std::string &why() const { return why_; }

 private:
  static constexpr int kNotTraced = -1;  // said on the pipe by a child that could not be traced
  pid_t pid_ = 0;
  std::string why_;
};

}  // namespace peer_test
