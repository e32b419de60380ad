#include "outbound_check.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "peer_owner.h"
#include "socket_table.h"

namespace {

using Clock = std::chrono::steady_clock;

// A rightful peer accepts within microseconds; a second leaves room for one busy with other work.
std::atomic<Clock::duration> g_accept_wait{std::chrono::seconds(1)};

// An IPv4 (a mapped IPv6 address counts as one) or IPv6 address and port.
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

OutboundVerdict Owned(OutboundVerdict v, uint32_t uid) {
  v.owner_known = true;
  v.owner = uid;
  return v;
}

bool Allowed(uint32_t uid, bool (*allow)(uint32_t uid)) {
  return uid == 0 || uid == geteuid() || (allow != nullptr && allow(uid));
}

// The user that took the connection of ends, or why none can be named (the refusal's words).
struct Taker {
  bool told = false;
  uint32_t uid = 0;
  std::string why;
};

// Waits while the connection sits in its listener's queue: only an accept gives its server end an owner.
// A connection still queued carries its listener's user (the kernel copies it to the new socket): on a
// listener of a user not allowed it is refused at once, not after the wait.
Taker AcceptingUser(const PeerEnds &ends, bool (*allow)(uint32_t uid)) {
  const Clock::duration wait = g_accept_wait.load();
  const Clock::time_point deadline = Clock::now() + wait;
  Clock::duration pause = std::chrono::microseconds(50);
  PeerSocket taken;  // the last answer that showed an accepted socket
  constexpr int kMaxRereads = 8;
  int rereads = 0;
  for (;;) {
    PeerSocket sock;
    const PeerFind found = peer_socket_find(ends, &sock);
    if (found == PeerFind::kCannotAsk) {
      return {false, 0, "cannot be judged (neither socket diagnosis nor the socket tables answer)"};
    }
    if (found == PeerFind::kFound && sock.inode != 0) {
      // An accept gives the socket its inode a moment before its owner: an answer read in between shows
      // the listener's user. Taken only when a second answer agrees (the accept has ended by then).
      if (sock.inode == taken.inode && sock.uid == taken.uid) return {true, static_cast<uint32_t>(sock.uid), ""};
      if (++rereads > kMaxRereads) return {false, 0, "has a far end whose owner does not settle"};
      taken = sock;
      continue;
    }
    const bool queued = found == PeerFind::kFound && (sock.state == kTcpEstablished || sock.state == kTcpSynRecv);
    if (!queued) return {false, 0, "has no process holding its far end"};
    if (sock.state == kTcpEstablished && !Allowed(static_cast<uint32_t>(sock.uid), allow)) {
      return {false, 0, "is queued on a listener of user " + std::to_string(sock.uid) + ", not a user that runs this link's peer"};
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
      return {false, 0, "was not accepted within " + std::to_string(ms) + " ms"};
    }
    std::this_thread::sleep_for(std::min(pause, deadline - now));
    pause = std::min<Clock::duration>(pause * 2, std::chrono::milliseconds(10));
  }
}

}  // namespace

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
  if (peer.ss_family == AF_UNIX) {
    // The credentials are those the listener this very connection reached gave when it listened, fixed at
    // the connect: a path unlinked and bound again afterwards changes nothing.
    const auto *un = reinterpret_cast<const sockaddr_un *>(&peer);
    const std::string path(un->sun_path, strnlen(un->sun_path, len > offsetof(sockaddr_un, sun_path)
                                                                   ? len - offsetof(sockaddr_un, sun_path)
                                                                   : 0));
    uint32_t uid = 0;
    const bool told = peer_owner_unix(fd, &uid);
    if (told && Allowed(uid, allow)) return Owned(Verdict(path, true, ""), uid);
    return Verdict(path, false,
                   "socket " + path + ": " + (told ? "listener's user " + std::to_string(uid) : "listener's user unknown") +
                       " runs none of this link's peers: closed, nothing sent");
  }
  const auto *sa = reinterpret_cast<const sockaddr *>(&peer);
  if (!address_is_local(sa, len)) return OutboundVerdict{true, false, ""};
  Dest d;
  DestOf(sa, len, &d);
  const std::string port = "port " + std::to_string(ntohs(d.port_be));
  PeerEnds ends;
  if (!peer_ends_read(fd, &ends)) {
    return Verdict(port, false, "local " + port + ": the link's ends cannot be read: closed, nothing sent");
  }
  const Taker taker = AcceptingUser(ends, allow);
  if (taker.told && Allowed(taker.uid, allow)) return Owned(Verdict(port, true, ""), taker.uid);
  const std::string why =
      taker.told ? "was accepted by user " + std::to_string(taker.uid) + ", not a user that runs this link's peer" : taker.why;
  return Verdict(port, false, "local " + port + ": the connection " + why + ": closed, nothing sent");
}

void outbound_check_test_accept_wait(std::chrono::milliseconds wait) { g_accept_wait = wait; }
