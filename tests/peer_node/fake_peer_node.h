// Test side of nrv_fake_peer: starts the program (its own network namespace), joins it to the calling
// process's namespace with a veth pair, numbers both ends and starts its probe answering; or starts it in
// the calling process's namespace, answering on a loop-back address there (StartHere). Root only; call
// it from a process already in a namespace of its own, so that the pair's names, and the ICMP switch
// that "stop" turns, are its own.
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace nrv_test {

class FakePeerNode {
 public:
  FakePeerNode() = default;
  FakePeerNode(const FakePeerNode &) = delete;
  FakePeerNode &operator=(const FakePeerNode &) = delete;
  ~FakePeerNode() { Stop(); }

  // Starts `program` and the pair: `here` (e.g. "nrvp0") takes `here_cidr` in this namespace, `there`
  // takes `there_cidr` in the peer's, where probes to `there_ip` are answered. Error() says why not.
  bool Start(const std::string &program, const std::string &here, const std::string &here_cidr,
             const std::string &there, const std::string &there_cidr, const std::string &there_ip) {
    if (!Launch(program, false)) return false;
    if (Run({"ip", "link", "add", here, "type", "veth", "peer", "name", there, "netns", std::to_string(pid_)}) != 0)
      return Fail("ip link add");
    here_ = here;
    if (Run({"ip", "addr", "add", here_cidr, "dev", here}) != 0) return Fail("ip addr add");
    if (Run({"ip", "link", "set", here, "up"}) != 0) return Fail("ip link set up");
    std::string a = Ask("addr " + there + " " + there_cidr);
    if (a != "ok") return Fail("peer addr: " + a);
    a = Ask("echo " + there_ip);
    if (a != "ok") return Fail("peer echo: " + a);
    return true;
  }

  // Starts `program` in this namespace, answering probes to echo_ip (a loop-back address) on echo_port.
  bool StartHere(const std::string &program, const std::string &echo_ip, int echo_port) {
    if (!Launch(program, true)) return false;
    std::string a = Ask("echo " + echo_ip + " " + std::to_string(echo_port));
    return a == "ok" || Fail("peer echo: " + a);
  }

  // One command and its answer line ("" when the peer does not answer within the deadline).
  std::string Ask(const std::string &cmd) {
    std::string line = cmd + "\n";
    if (to_ < 0 || write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    return Line();
  }

  void Stop() {
    // The pair goes now, both ends at once: left to the end of the peer's namespace, it went some time
    // later (later still on a loaded machine), and the next case's pair of the same name was refused.
    if (!here_.empty()) (void)Run({"ip", "link", "del", here_});
    here_.clear();
    if (to_ >= 0) close(to_);
    to_ = -1;
    if (pid_ > 0) {
      // Closing its input ends it; the kill covers a peer stuck in a command.
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (from_ >= 0) close(from_);
    from_ = -1;
  }

  const std::string &Error() const { return error_; }

  // Whether `dev` in the calling process's namespace carries: after the peer's end comes up, the
  // kernel marks this end running (and lets it send) a moment later, on a loaded machine much later.
  static bool Carries(const std::string &dev) {
    if (dev.size() >= IFNAMSIZ) return false;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq ifr{};
    memcpy(ifr.ifr_name, dev.c_str(), dev.size());
    bool running = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags & IFF_RUNNING) != 0;
    close(fd);
    return running;
  }

  // Runs a program with its arguments (no shell); its exit status, or -1.
  static int Run(const std::vector<std::string> &argv) {
    // Built before the fork: the child of a threaded process only calls what is safe there.
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      execvp(args[0], args.data());
      _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  // Starts the program (with "--here": in this namespace) and reads its ready line.
  bool Launch(const std::string &program, bool here) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return Fail("pipe");
    pid_ = fork();
    if (pid_ < 0) return Fail("fork");
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      execl(program.c_str(), program.c_str(), here ? "--here" : static_cast<char *>(nullptr),
            static_cast<char *>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    std::string ready = Line();
    return ready.rfind("ready ", 0) == 0 || Fail("peer did not start: " + ready);
  }
  bool Fail(const std::string &why) {
    error_ = why;
    return false;
  }
  std::string Line(int deadline_ms = 10000) {
    for (;;) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, deadline_ms) <= 0) return "";
      char b[256];
      ssize_t n = read(from_, b, sizeof b);
      if (n <= 0) return "";
      buf_.append(b, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buf_;
  std::string error_;
  std::string here_;  // this end of the pair, while it exists
};

}  // namespace nrv_test
