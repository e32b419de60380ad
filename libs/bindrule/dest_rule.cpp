#include "dest_rule.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "bind_rule.h"

namespace {

constexpr size_t kSaidMax = 256;
constexpr size_t kTextMax = 96;  // of a named target, in its line

std::atomic<nrv_dest_log_sink_t> g_sink{nullptr};

struct Said {
  std::mutex mu;
  std::set<std::string> dests;
};

Said &S() {
  static Said *s = new Said;  // outlives every thread that still connects at exit
  return *s;
}

// A v4-mapped IPv6 address reaches its IPv4 address on a dual-stack socket: judged as that one.
bool Loopback(const sockaddr *sa) {
  if (nrv_bind_is_loopback(sa)) return true;
  if (sa->sa_family != AF_INET6) return false;
  const in6_addr &a = reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr;
  return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
}

// An inet address whole enough for the kernel to act on (an IPv6 one without its scope, as RFC 2133 laid
// it out, is taken too); anything else is left to it.
bool Judged(const sockaddr *sa, socklen_t len) {
  if (sa == nullptr) return false;
  if (sa->sa_family == AF_INET) return len >= sizeof(sockaddr_in);
  if (sa->sa_family == AF_INET6) return len >= offsetof(sockaddr_in6, sin6_scope_id);
  return false;
}

std::string SockText(const sockaddr *sa) {
  char ip[INET6_ADDRSTRLEN] = "?";
  char out[INET6_ADDRSTRLEN + 16];
  if (sa->sa_family == AF_INET6) {
    const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(sa);
    inet_ntop(AF_INET6, &v6->sin6_addr, ip, sizeof ip);
    snprintf(out, sizeof out, "[%s]:%u", ip, static_cast<unsigned>(ntohs(v6->sin6_port)));
  } else {
    const auto *v4 = reinterpret_cast<const sockaddr_in *>(sa);
    inet_ntop(AF_INET, &v4->sin_addr, ip, sizeof ip);
    snprintf(out, sizeof out, "%s:%u", ip, static_cast<unsigned>(ntohs(v4->sin_port)));
  }
  return out;
}

// A named target as its line shows it: a control character as '?', a long one cut, so that a name from
// a command cannot break the log's lines.
std::string NamedText(const char *target) {
  if (target == nullptr) return "(no target)";
  std::string out;
  for (const char *p = target; *p != '\0' && out.size() < kTextMax; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    out += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
  }
  if (strlen(target) > kTextMax) out += "...";
  return out;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool PortText(std::string_view p) {
  if (p.empty() || p.size() > 5) return false;
  unsigned v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v <= 65535;
}

// "ADDRESS:PORT" or "[ADDRESS]:PORT" of a loop-back address (no scheme).
bool LoopbackHostPort(std::string_view t) {
  std::string host;
  std::string_view port;
  int af = AF_INET;
  if (StartsWith(t, "[")) {
    const size_t close = t.find("]:");
    if (close == std::string_view::npos) return false;
    host.assign(t.substr(1, close - 1));
    port = t.substr(close + 2);
    af = AF_INET6;
  } else {
    const size_t colon = t.find(':');
    if (colon == std::string_view::npos || t.find(':', colon + 1) != std::string_view::npos) return false;
    host.assign(t.substr(0, colon));
    port = t.substr(colon + 1);
  }
  if (!PortText(port)) return false;
  sockaddr_storage ss{};
  if (af == AF_INET6) {
    ss.ss_family = AF_INET6;
    if (inet_pton(AF_INET6, host.c_str(), &reinterpret_cast<sockaddr_in6 &>(ss).sin6_addr) != 1) return false;
  } else {
    ss.ss_family = AF_INET;
    if (inet_pton(AF_INET, host.c_str(), &reinterpret_cast<sockaddr_in &>(ss).sin_addr) != 1) return false;
  }
  return Loopback(reinterpret_cast<const sockaddr *>(&ss));
}

// The refusal's line, once loudly per destination.
void Refused(const std::string &dest, const char *what, const char *func, const char *file, int line) {
  bool repeat = true;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    if (S().dests.size() < kSaidMax) repeat = !S().dests.insert(dest).second;
  }
  char text[256];
  snprintf(text, sizeof text,
           "%s is not a loop-back address and NORVANE_ROOT is set (a sandbox, which reaches loop-back addresses "
           "only): %s",
           dest.c_str(), what);
  if (nrv_dest_log_sink_t sink = g_sink.load(std::memory_order_acquire); sink != nullptr) {
    sink(file != nullptr ? file : "?", line, func != nullptr ? func : "?", repeat, text);
  } else if (!repeat) {
    fprintf(stderr, "%s:%d: %s: %s\n", file != nullptr ? file : "?", line, func != nullptr ? func : "?", text);
  }
  errno = kNrvDestRefusedErrno;
}

// True when sa may be reached; else the refusal is said and errno set. An IPv4 socket sends a datagram
// to an AF_UNSPEC address as to an IPv4 one (a connect to it only dissolves the association): a send's
// is judged so.
bool Check(const sockaddr *sa, socklen_t len, bool send, const char *what, const char *func, const char *file,
           int line) {
  sockaddr_in as_v4{};
  if (send && sa != nullptr && sa->sa_family == AF_UNSPEC && len >= sizeof as_v4) {
    memcpy(&as_v4, sa, sizeof as_v4);
    as_v4.sin_family = AF_INET;
    sa = reinterpret_cast<const sockaddr *>(&as_v4);
  }
  if (nrv_dest_allowed(sa, len)) return true;
  Refused(SockText(sa), what, func, file, line);
  return false;
}

}  // namespace

bool nrv_dest_allowed(const sockaddr *sa, socklen_t len) {
  if (!Judged(sa, len) || !nrv_bind_confined()) return true;
  return Loopback(sa);
}

bool nrv_dest_text_allowed(const char *target) {
  if (!nrv_bind_confined()) return true;
  if (target == nullptr) return false;
  std::string_view t(target);
  if (StartsWith(t, "unix:") || StartsWith(t, "unix-abstract:")) return true;
  if (StartsWith(t, "ipv4:") || StartsWith(t, "ipv6:")) t.remove_prefix(5);
  return LoopbackHostPort(t);
}

int nrv_connect(int fd, const sockaddr *sa, socklen_t len, const char *func, const char *file, int line) {
  if (!Check(sa, len, false, "no connection made", func, file, line)) return -1;
  return connect(fd, sa, len);
}

ssize_t nrv_sendto(int fd, const void *buf, size_t n, int flags, const sockaddr *to, socklen_t len, const char *func,
                   const char *file, int line) {
  if (!Check(to, len, true, "no datagram sent", func, file, line)) return -1;
  return sendto(fd, buf, n, flags, to, len);
}

ssize_t nrv_sendmsg(int fd, const msghdr *msg, int flags, const char *func, const char *file, int line) {
  if (msg != nullptr &&
      !Check(static_cast<const sockaddr *>(msg->msg_name), msg->msg_namelen, true, "no datagram sent", func, file,
             line)) {
    return -1;
  }
  return sendmsg(fd, msg, flags);
}

bool nrv_dest_text_check(const char *target, const char *what, const char *func, const char *file, int line) {
  if (nrv_dest_text_allowed(target)) return true;
  Refused(NamedText(target), what != nullptr ? what : "refused", func, file, line);
  return false;
}

void nrv_dest_set_log_sink(nrv_dest_log_sink_t sink) { g_sink.store(sink, std::memory_order_release); }

void nrv_dest_TEST_forget() {
  std::lock_guard<std::mutex> lock(S().mu);
  S().dests.clear();
}
