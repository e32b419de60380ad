// nrv_fake_peer: a storage peer node for the device monitor's probes, alone in a network namespace of
// its own (root only). A test joins it with a veth pair and drives it a line at a time on standard
// input; each command is answered by one line, "ok[ value]" or "error <why>". The program ends when
// standard input closes, and its namespace (with the veth pair) goes with it. Started with "--here" it
// stays in its caller's namespace, for a peer on loop-back addresses there (whose ICMP "stop" silences
// that namespace: one of the caller's own).
//
//   addr DEV CIDR   puts the address on DEV and brings DEV up
//   echo ADDR [PORT]  answers probes on ADDR, port PORT (10901 when left out): a datagram from ports
//                   10902 to 10910 whose signature and length field hold is returned unchanged, anything
//                   else dropped
//   drop N          drops N of every 100 probes that would be answered (0 to 100)
//   delay MS        holds every answer MS milliseconds
//   stop | start    falls silent (no answer, the kernel's ICMP echo off) or answers again
//   down DEV | up DEV  takes the link down or up (up answers once the link carries again)
//   answered        the number of probes answered so far
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint16_t kEchoPort = 10901;
constexpr uint16_t kFirstSourcePort = 10902;
constexpr uint16_t kLastSourcePort = 10910;
constexpr uint32_t kSignature = 0x5A5A5A5Au;
constexpr size_t kSignatureAt = 8;
constexpr size_t kLengthAt = 12;

std::atomic<int> g_drop_per_100{0};
std::atomic<int> g_delay_ms{0};
std::atomic<bool> g_silent{false};
std::atomic<uint64_t> g_answered{0};
std::atomic<uint64_t> g_seen{0};
// Held by the echo around its last look at the silence switch, its answer and its count, and by the
// commands that silence the peer: once one has answered "ok", no answer is on its way.
std::mutex g_answer_mu;

// Runs a program with its arguments (no shell); its exit status, or -1.
int Run(const std::vector<std::string> &argv) {
  // Built before the fork: the child of a threaded process only calls what is safe there.
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Standard output carries the answers: the command's own output goes nowhere.
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) dup2(null, 1);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WriteFile(const char *path, const char *text) {
  std::ofstream f(path);
  f << text;
  f.flush();
  return static_cast<bool>(f);
}

bool LoopbackUp() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  strcpy(ifr.ifr_name, "lo");
  bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  close(fd);
  return ok;
}

bool Running(const std::string &dev) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || dev.size() >= IFNAMSIZ) {
    if (fd >= 0) close(fd);
    return false;
  }
  ifreq ifr{};
  memcpy(ifr.ifr_name, dev.c_str(), dev.size());
  bool running = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags & IFF_RUNNING) != 0;
  close(fd);
  return running;
}

// Whether a datagram is a probe to answer: the signature and the length field as the pinger writes
// them (host byte order), the length equal to what arrived.
bool IsProbe(const uint8_t *buf, size_t n) {
  if (n < kLengthAt + 4) return false;
  uint32_t sig = 0, len = 0;
  memcpy(&sig, buf + kSignatureAt, 4);
  memcpy(&len, buf + kLengthAt, 4);
  return sig == kSignature && len == n;
}

void Echo(int fd) {
  std::vector<uint8_t> buf(65536);
  for (;;) {
    sockaddr_storage from{};
    socklen_t flen = sizeof(from);
    ssize_t n = recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&from), &flen);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    uint16_t port = from.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&from)->sin6_port)
                                               : ntohs(reinterpret_cast<sockaddr_in *>(&from)->sin_port);
    if (port < kFirstSourcePort || port > kLastSourcePort) continue;
    if (!IsProbe(buf.data(), static_cast<size_t>(n)) || g_silent.load()) continue;
    uint64_t seen = g_seen++;
    if (static_cast<int>(seen % 100) < g_drop_per_100.load()) continue;
    int delay = g_delay_ms.load();
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    std::lock_guard<std::mutex> answering(g_answer_mu);
    if (g_silent.load()) continue;
    if (sendto(fd, buf.data(), static_cast<size_t>(n), MSG_CONFIRM, reinterpret_cast<sockaddr *>(&from), flen) == n)
      ++g_answered;
  }
}

std::string StartEcho(const std::string &addr, uint16_t port) {
  sockaddr_storage sa{};
  socklen_t len = 0;
  if (addr.find(':') != std::string::npos) {
    auto *s6 = reinterpret_cast<sockaddr_in6 *>(&sa);
    s6->sin6_family = AF_INET6;
    s6->sin6_port = htons(port);
    if (inet_pton(AF_INET6, addr.c_str(), &s6->sin6_addr) != 1) return "error bad address";
    len = sizeof(*s6);
  } else {
    auto *s4 = reinterpret_cast<sockaddr_in *>(&sa);
    s4->sin_family = AF_INET;
    s4->sin_port = htons(port);
    if (inet_pton(AF_INET, addr.c_str(), &s4->sin_addr) != 1) return "error bad address";
    len = sizeof(*s4);
  }
  int fd = socket(sa.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("error socket: ") + strerror(errno);
  // The address may still be tentative right after it was added: retry the bind briefly.
  for (int i = 0; bind(fd, reinterpret_cast<sockaddr *>(&sa), len) != 0; ++i) {
    if (errno != EADDRNOTAVAIL || i >= 300) {
      std::string e = std::string("error bind: ") + strerror(errno);
      close(fd);
      return e;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::thread(Echo, fd).detach();
  return "ok";
}

bool SetIcmpSilent(bool silent) {
  const char *v = silent ? "1" : "0";
  bool ok = WriteFile("/proc/sys/net/ipv4/icmp_echo_ignore_all", v);
  (void)WriteFile("/proc/sys/net/ipv6/icmp/echo_ignore_all", v);  // absent on older kernels
  return ok;
}

std::string Handle(const std::string &line) {
  std::istringstream in(line);
  std::string cmd, a, b;
  in >> cmd >> a >> b;
  if (cmd == "addr" && !a.empty() && !b.empty()) {
    if (Run({"ip", "addr", "add", b, "dev", a}) != 0) return "error ip addr";
    if (Run({"ip", "link", "set", a, "up"}) != 0) return "error ip link";
    return "ok";
  }
  if (cmd == "echo" && !a.empty()) {
    if (b.empty()) return StartEcho(a, kEchoPort);
    if (b.size() > 5 || b.find_first_not_of("0123456789") != std::string::npos) return "error port";
    const int port = std::stoi(b);
    if (port < 1 || port > 65535) return "error port";
    return StartEcho(a, static_cast<uint16_t>(port));
  }
  if ((cmd == "drop" || cmd == "delay") && !a.empty()) {
    int v = 0;
    try {
      v = std::stoi(a);
    } catch (...) {
      return "error number";
    }
    if (v < 0 || (cmd == "drop" && v > 100)) return "error range";
    (cmd == "drop" ? g_drop_per_100 : g_delay_ms).store(v);
    return "ok";
  }
  if (cmd == "stop" || cmd == "start") {
    std::lock_guard<std::mutex> answering(g_answer_mu);
    g_silent = cmd == "stop";
    return SetIcmpSilent(cmd == "stop") ? "ok" : "error icmp setting";
  }
  if ((cmd == "down" || cmd == "up") && !a.empty()) {
    std::unique_lock<std::mutex> answering(g_answer_mu, std::defer_lock);
    if (cmd == "down") answering.lock();
    if (Run({"ip", "link", "set", a, cmd}) != 0) return "error ip link";
    if (answering.owns_lock()) answering.unlock();
    // "up" answers once the link carries again (both ends up), so that the next probe can pass.
    for (int i = 0; cmd == "up" && !Running(a); ++i) {
      if (i >= 500) return "error no carrier";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "ok";
  }
  if (cmd == "answered") return "ok " + std::to_string(g_answered.load());
  return "error unknown command";
}

}  // namespace

int main(int argc, char **argv) {
  const bool here = argc > 1 && strcmp(argv[1], "--here") == 0;
  if (!here && unshare(CLONE_NEWNET) != 0) {
    printf("error unshare: %s\n", strerror(errno));
    return 1;
  }
  if (!here && !LoopbackUp()) {
    printf("error loop-back\n");
    return 1;
  }
  printf("ready %d\n", static_cast<int>(getpid()));
  fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    printf("%s\n", Handle(line).c_str());
    fflush(stdout);
  }
  return 0;
}
