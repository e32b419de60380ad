#include "outbound_check.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/un.h>
#include <unistd.h>

#include <mutex>
#include <set>

#include "sock_diag.h"
#include "socket_table.h"

namespace {

// A TCP destination as the look-ups compare it: IPv4 (a mapped IPv6 address counts as one) or IPv6.
struct Dest {
  int family = 0;
  uint8_t addr[16] = {};
  uint16_t port_be = 0;
};

bool DestOf(const sockaddr *sa, socklen_t len, Dest *d) {
  if (sa == nullptr) return false;
  if (sa->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto *v4 = reinterpret_cast<const sockaddr_in *>(sa);
    d->family = AF_INET;
    memcpy(d->addr, &v4->sin_addr, 4);
    d->port_be = v4->sin_port;
    return true;
  }
  if (sa->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(sa);
    const auto *bytes = reinterpret_cast<const uint8_t *>(&v6->sin6_addr);
    d->port_be = v6->sin6_port;
    if (ip_v4_mapped(bytes)) {
      d->family = AF_INET;
      memcpy(d->addr, bytes + 12, 4);
    } else {
      d->family = AF_INET6;
      memcpy(d->addr, bytes, 16);
    }
    return true;
  }
  return false;
}

// How closely a listener bound to bound (of family) takes connections to d, as the kernel chooses:
// 3 bound to d's address, 2 the wildcard of d's family, 1 a dual-stack IPv6 wildcard for IPv4; 0 not at all.
int ListenerRank(const Dest &d, int family, const uint8_t *bound) {
  static constexpr uint8_t kZero[16] = {};
  if (family == AF_INET) {
    if (d.family != AF_INET) return 0;
    if (memcmp(bound, d.addr, 4) == 0) return 3;
    return memcmp(bound, kZero, 4) == 0 ? 2 : 0;
  }
  if (d.family == AF_INET6) {
    if (memcmp(bound, d.addr, 16) == 0) return 3;
    return memcmp(bound, kZero, 16) == 0 ? 2 : 0;
  }
  if (ip_v4_mapped(bound) && memcmp(bound + 12, d.addr, 4) == 0) return 3;
  return memcmp(bound, kZero, 16) == 0 ? 1 : 0;
}

// The families whose listeners may take a connection to d.
int Families(const Dest &d, int *out) {
  out[0] = d.family;
  out[1] = AF_INET6;
  return d.family == AF_INET ? 2 : 1;
}

struct Best {
  int rank = 0;
  OwnerAnswer answer = OwnerAnswer::kNone;
  uint32_t uid = 0;
  void Offer(int r, unsigned long inode, unsigned long owner) {
    if (r <= rank) return;
    uint32_t u = 0;
    rank = r;
    answer = socket_owner_held(inode, owner, &u) ? OwnerAnswer::kHeld : OwnerAnswer::kNone;
    uid = u;
  }
};

bool ByDiag(const Dest &d, Best *best) {
  int families[2];
  const int n = Families(d, families);
  for (int i = 0; i < n; ++i) {
    inet_diag_req_v2 req{};
    req.sdiag_family = static_cast<uint8_t>(families[i]);
    req.sdiag_protocol = IPPROTO_TCP;
    req.idiag_states = 1u << kTcpListen;
    req.id.idiag_sport = d.port_be;  // the kernel leaves out listeners of other ports
    req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    const DiagStatus status = sock_diag_ask(req, true, [&](const inet_diag_msg &m) {
      if (m.idiag_state == kTcpListen && m.id.idiag_sport == d.port_be) {
        best->Offer(ListenerRank(d, m.idiag_family, reinterpret_cast<const uint8_t *>(m.id.idiag_src)), m.idiag_inode,
                    m.idiag_uid);
      }
      return true;
    });
    if (status != DiagStatus::kAnswered) return false;
  }
  return true;
}

// The table's text: "ADDR:PORT" with the address's words in hex as they lie in memory.
bool ByTable(const Dest &d, Best *best) {
  int families[2];
  const int n = Families(d, families);
  for (int i = 0; i < n; ++i) {
    const int family = families[i];
    const size_t alen = family == AF_INET ? 4 : 16;
    const bool read = socket_table_scan(family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6", [&](const SocketRow &row) {
      if (row.state != kTcpListen || strlen(row.local) != alen * 2 + 5) return true;
      uint8_t bound[16];
      for (size_t w = 0; w < alen / 4; ++w) {
        uint32_t word = static_cast<uint32_t>(strtoul(std::string(row.local + w * 8, 8).c_str(), nullptr, 16));
        memcpy(bound + w * 4, &word, 4);
      }
      if (socket_table_addr(bound, alen, d.port_be) == row.local) {
        best->Offer(ListenerRank(d, family, bound), row.inode, row.uid);
      }
      return true;
    });
    if (!read) return false;
  }
  return true;
}

bool Loopback(const Dest &d) {
  if (d.family == AF_INET) return d.addr[0] == 127;
  return memcmp(d.addr, &in6addr_loopback, 16) == 0;
}

// Refused links, by port or socket path, until one goes on again: their refusals are said once.
std::mutex g_refused_mu;
std::set<std::string> g_refused;

OutboundVerdict Verdict(const std::string &link, bool go, std::string text) {
  OutboundVerdict v;
  v.go = go;
  std::lock_guard<std::mutex> lock(g_refused_mu);
  if (go) {
    g_refused.erase(link);
  } else {
    v.first = g_refused.insert(link).second;
    v.text = std::move(text);
  }
  return v;
}

std::string UserText(OwnerAnswer answer, uint32_t uid) {
  if (answer == OwnerAnswer::kHeld) return "listener's user " + std::to_string(uid);
  if (answer == OwnerAnswer::kNone) return "no listener a process holds";
  return "listener's user unknown (neither socket diagnosis nor the socket tables answer)";
}

}  // namespace

OwnerAnswer listener_owner(const sockaddr *addr, socklen_t len, uint32_t *uid) {
  Dest d;
  if (uid == nullptr || !DestOf(addr, len, &d)) return OwnerAnswer::kCannotAsk;
  Best best;
  if (!owner_lookup_diag_on() || !ByDiag(d, &best)) {
    best = Best{};
    if (!owner_lookup_table_on() || !ByTable(d, &best)) return OwnerAnswer::kCannotAsk;
  }
  if (best.answer == OwnerAnswer::kHeld) *uid = best.uid;
  return best.answer;
}

bool address_is_local(const sockaddr *addr, socklen_t len) {
  Dest d;
  if (!DestOf(addr, len, &d)) return false;
  if (Loopback(d)) return true;
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return true;  // cannot tell: checked as local, the safe side
  bool local = false;
  for (const ifaddrs *i = list; i != nullptr && !local; i = i->ifa_next) {
    Dest own;
    if (i->ifa_addr != nullptr &&
        DestOf(i->ifa_addr, i->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6), &own)) {
      local = own.family == d.family && memcmp(own.addr, d.addr, d.family == AF_INET ? 4 : 16) == 0;
    }
  }
  freeifaddrs(list);
  return local;
}

OutboundVerdict outbound_link_check(int fd, bool (*allow)(uint32_t uid)) {
  sockaddr_storage peer{};
  socklen_t len = sizeof(peer);
  if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len) != 0) {
    return Verdict("fd", false, "the link's far end cannot be read: closed, nothing sent");
  }
  const auto allowed = [allow](uint32_t uid) { return uid == 0 || uid == geteuid() || (allow != nullptr && allow(uid)); };
  if (peer.ss_family == AF_UNIX) {
    const auto *un = reinterpret_cast<const sockaddr_un *>(&peer);
    const std::string path(un->sun_path, strnlen(un->sun_path, len > offsetof(sockaddr_un, sun_path)
                                                                   ? len - offsetof(sockaddr_un, sun_path)
                                                                   : 0));
    uint32_t uid = 0;
    const bool told = peer_owner_unix(fd, &uid);
    if (told && allowed(uid)) return Verdict(path, true, "");
    return Verdict(path, false,
                   "socket " + path + ": " + (told ? UserText(OwnerAnswer::kHeld, uid) : "listener's user unknown") +
                       " runs none of this link's peers: closed, nothing sent");
  }
  const auto *sa = reinterpret_cast<const sockaddr *>(&peer);
  if (!address_is_local(sa, len)) return OutboundVerdict{true, false, ""};
  Dest d;
  DestOf(sa, len, &d);
  const std::string port = std::to_string(ntohs(d.port_be));
  uint32_t uid = 0;
  const OwnerAnswer answer = listener_owner(sa, len, &uid);
  if (answer == OwnerAnswer::kHeld && allowed(uid)) return Verdict("port " + port, true, "");
  return Verdict("port " + port, false,
                 "local port " + port + ": " + UserText(answer, uid) + ", not a user that runs this link's peer: closed, nothing sent");
}
