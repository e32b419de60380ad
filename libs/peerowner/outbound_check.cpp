#include "outbound_check.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bindrule/dest_rule.h"
#include "peer_owner.h"
#include "socket_table.h"

namespace {

using Clock = std::chrono::steady_clock;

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

// 0.0.0.0, :: or ::ffff:0.0.0.0: a connect to it goes to this node's own listeners.
bool Unspecified(const Dest &d) {
  static constexpr uint8_t kZero[16] = {};
  return memcmp(d.addr, kZero, d.family == AF_INET ? 4 : 16) == 0;
}

// Where the kernel sends a connect to the unspecified address, which a socket in SYN-SENT does not tell
// (it has no peer name yet): an IPv4 one (0.0.0.0, or ::ffff:0.0.0.0 on an IPv6 socket) to the socket's
// own source address (127.0.0.1 unless it is bound elsewhere), an IPv6 one (::) to ::1, or to the mapped
// 127.0.0.1 from a socket bound to a v4-mapped address. own: the socket's name, of dest's family.
void UnspecifiedGoesTo(const sockaddr_storage &own, sockaddr_storage *dest) {
  if (dest->ss_family == AF_INET) {
    reinterpret_cast<sockaddr_in *>(dest)->sin_addr = reinterpret_cast<const sockaddr_in *>(&own)->sin_addr;
    return;
  }
  auto *to = &reinterpret_cast<sockaddr_in6 *>(dest)->sin6_addr;
  const auto *from = &reinterpret_cast<const sockaddr_in6 *>(&own)->sin6_addr;
  const bool own_mapped = ip_v4_mapped(reinterpret_cast<const uint8_t *>(from));
  if (ip_v4_mapped(reinterpret_cast<const uint8_t *>(to))) {
    *to = *from;
  } else if (own_mapped) {
    static constexpr uint8_t kMappedLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    memcpy(to, kMappedLoopback, 16);
  } else {
    *to = in6addr_loopback;
  }
}

// Refused links, by port or socket path and the user found there ("" when none is named), until the
// link goes on again: each refusal is said once, and a second user taking the same port is named too.
// Never destroyed: the links' threads (the message library's, a configuration call's) judge until the
// process ends, and an exit() runs the static destructors under them.
std::mutex g_refused_mu;
std::map<std::string, std::set<std::string>> &g_refused = *new std::map<std::string, std::set<std::string>>;

OutboundVerdict Verdict(const std::string &link, bool go, std::string text, std::string who) {
  OutboundVerdict v;
  v.go = go;
  std::lock_guard<std::mutex> lock(g_refused_mu);
  if (go) {
    g_refused.erase(link);
  } else {
    v.first = g_refused[link].insert(std::move(who)).second;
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

// A refusal's reason, and the user it names ("" none).
struct Refusal {
  std::string why;
  std::string who;
};

// A half-open server end (the handshake its listener has not finished: one that defers its accept until
// data comes keeps it so as long as it likes) has no owner of its own: the listener that holds it does,
// as for a connection queued on it. Which of several listeners on the port holds it is not shown, so every
// one that could must be allowed. A connect still in progress (its SYN dropped at a full queue) goes to
// the same listeners. holder, when known: the user of the listener that holds it (the table's text names
// it exactly), judged instead of every listener's. Empty when the link may wait.
Refusal ListenerRefusal(const PeerEnds &ends, bool (*allow)(uint32_t uid), bool half_open, const uint32_t *holder) {
  const auto not_allowed = [half_open](uint32_t uid) {
    return Refusal{(half_open ? "is held half-open by a listener of user " : "is being made to a listener of user ") +
                       std::to_string(uid) + ", not a user that runs this link's peer",
                   std::to_string(uid)};
  };
  if (holder != nullptr && !Allowed(*holder, allow)) return not_allowed(*holder);
  std::vector<PeerListener> listeners;
  const PeerFind found = peer_listeners_find(ends, &listeners);
  if (found == PeerFind::kCannotAsk) {
    return {half_open ? "is half-open and its listener cannot be looked up"
                      : "is being made and its listener cannot be looked up",
            ""};
  }
  // A listener that closed leaves its half-open connections behind until their next packet or timer:
  // nothing would ever accept them.
  if (found == PeerFind::kGone) {
    return {half_open ? "is half-open and nothing listens on its port any more"
                      : "is being made and nothing listens on its port",
            ""};
  }
  if (holder != nullptr) return {};  // the one that holds it was judged: the others beside it do not matter
  for (const PeerListener &l : listeners) {
    uint32_t uid = 0;
    if (!socket_owner_held(l.inode, l.uid, &uid)) {
      return {half_open ? "is half-open on a listener whose owner cannot be told"
                        : "is being made to a listener whose owner cannot be told",
              ""};
    }
    if (!Allowed(uid, allow)) return not_allowed(uid);
  }
  return {};
}

constexpr Clock::duration kFirstPause = std::chrono::microseconds(50);
constexpr Clock::duration kLongestPause = std::chrono::milliseconds(10);
// An accept gives the socket its inode a moment before its owner: at most this many answers are read
// again for two in a row that agree.
constexpr int kMaxRereads = 8;

}  // namespace

bool address_is_local(const sockaddr *addr, socklen_t len) {
  Dest d;
  if (!DestOf(addr, len, &d)) return false;
  if (Loopback(d) || Unspecified(d)) return true;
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

OutboundJudge::OutboundJudge(int fd, bool (*allow)(uint32_t uid)) : allow_(allow), pause_(kFirstPause) { Begin(fd); }

OutboundJudge::OutboundJudge(int fd, const sockaddr *dest, socklen_t dest_len, bool (*allow)(uint32_t uid))
    : allow_(allow), pause_(kFirstPause), fd_(fd), connecting_(true) {
  Dest d;
  if (!DestOf(dest, dest_len, &d)) {
    // A UNIX connect does not stay in progress: nothing to judge before it is made.
    link_ = "fd";
    Decide(false, "the link's destination is no TCP address: closed, nothing sent");
    return;
  }
  link_ = "port " + std::to_string(ntohs(d.port_be));
  local_ = address_is_local(dest, dest_len);
  if (!local_) return;
  // In SYN-SENT the socket has no peer name yet but its own end is set: the far end is the destination,
  // the address the kernel sends it to for the unspecified one.
  sockaddr_storage own{};
  socklen_t own_len = sizeof(own);
  sockaddr_storage far{};
  memcpy(&far, dest, std::min<size_t>(dest_len, sizeof(far)));
  const bool named = getsockname(fd, reinterpret_cast<sockaddr *>(&own), &own_len) == 0 &&
                     own.ss_family == dest->sa_family;
  if (named && Unspecified(d)) UnspecifiedGoesTo(own, &far);
  if (!named || !peer_ends_of(reinterpret_cast<const sockaddr *>(&own), reinterpret_cast<const sockaddr *>(&far),
                              &ends_)) {
    Decide(false, "local " + link_ + ": the link's ends cannot be read: closed, nothing sent");
  }
}

void OutboundJudge::Begin(int fd) {
  sockaddr_storage peer{};
  socklen_t len = sizeof(peer);
  if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len) != 0) {
    link_ = "fd";
    Decide(false, "the link's far end cannot be read: closed, nothing sent");
    return;
  }
  if (peer.ss_family == AF_UNIX) {
    // The credentials are those the listener this very connection reached gave when it listened, fixed at
    // the connect: a path unlinked and bound again afterwards changes nothing.
    const auto *un = reinterpret_cast<const sockaddr_un *>(&peer);
    link_.assign(un->sun_path, strnlen(un->sun_path, len > offsetof(sockaddr_un, sun_path)
                                                         ? len - offsetof(sockaddr_un, sun_path)
                                                         : 0));
    uint32_t uid = 0;
    const bool told = peer_owner_unix(fd, &uid);
    if (told && Allowed(uid, allow_)) {
      Decide(true, "");
      verdict_ = Owned(verdict_, uid);
      return;
    }
    Decide(false,
           "socket " + link_ + ": " + (told ? "listener's user " + std::to_string(uid) : "listener's user unknown") +
               " runs none of this link's peers: closed, nothing sent",
           told ? std::to_string(uid) : "");
    return;
  }
  const auto *sa = reinterpret_cast<const sockaddr *>(&peer);
  if (!address_is_local(sa, len)) {
    done_ = true;
    verdict_.go = true;
    return;
  }
  Dest d;
  DestOf(sa, len, &d);
  link_ = "port " + std::to_string(ntohs(d.port_be));
  ReadEnds(fd);
}

void OutboundJudge::ReadEnds(int fd) {
  if (!peer_ends_read(fd, &ends_)) {
    Decide(false, "local " + link_ + ": the link's ends cannot be read: closed, nothing sent");
    return;
  }
  // A connect to a free port of the ephemeral range may be given that very port as its own (a
  // simultaneous open with itself): no process accepted it, and the socket holds the port against the
  // peer that would listen there. Its far end is this socket, which the look-up would take as ours.
  if (ends_.our_port == ends_.peer_port && memcmp(ends_.our_addr, ends_.peer_addr, ends_.addr_len) == 0) {
    Decide(false, "local " + link_ + ": the connection reached itself (nothing listens there): closed, nothing sent");
  }
}

void OutboundJudge::Decide(bool go, std::string text, std::string who) {
  done_ = true;
  verdict_ = Verdict(link_, go, std::move(text), std::move(who));
}

bool OutboundJudge::ConnectEnded() {
  pollfd p{fd_, POLLOUT, 0};
  if (poll(&p, 1, 0) <= 0 || p.revents == 0) return false;
  int err = 0;
  socklen_t len = sizeof(err);
  if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err == 0 && (p.revents & POLLOUT) == 0) err = ECONNRESET;  // hung up without an error of its own
  connecting_ = false;
  if (err != 0) {
    // Not an owner refusal: the caller says it as its connect failure; nothing is remembered of it.
    done_ = true;
    verdict_ = OutboundVerdict{};
    verdict_.connect_error = err;
    verdict_.text = std::string("the connect failed: ") + strerror(err);
    return true;
  }
  // Where the destination is was told when the connect began: a remote one goes on, a local one is judged.
  if (local_) {
    ReadEnds(fd_);
  } else {
    done_ = true;
    verdict_.go = true;
  }
  return true;
}

// While the connection sits in its listener's queue only an accept gives its server end an owner. A
// connection still queued carries its listener's user (the kernel copies it to the new socket), a
// half-open one is judged by its listener's: on a listener of a user not allowed it is refused at once,
// not after the wait.
bool OutboundJudge::Look() {
  if (done_) return true;
  const auto refuse = [this](const std::string &why, std::string who = "") {
    Decide(false, "local " + link_ + ": the connection " + why + ": closed, nothing sent", std::move(who));
    return true;
  };
  if (connecting_) {
    if (!ConnectEnded()) {
      if (local_) {
        Refusal r = ListenerRefusal(ends_, allow_, false, nullptr);
        // A connect that failed meanwhile (nothing listens: the reset came) is said as the connect's failure.
        if (!r.why.empty() && !ConnectEnded()) {
          connecting_ = false;
          return refuse(r.why, r.who);
        }
      }
      if (connecting_) {
        pause_ = looks_++ == 0 ? kFirstPause : std::min(pause_ * 2, kLongestPause);
        return false;
      }
    }
    if (done_) return true;
    looks_ = 0;
    pause_ = kFirstPause;
  }
  for (;;) {
    PeerSocket sock;
    const PeerFind found = peer_socket_find(ends_, &sock);
    if (found == PeerFind::kCannotAsk) {
      return refuse("cannot be judged (neither socket diagnosis nor the socket tables answer)");
    }
    if (found == PeerFind::kFound && sock.inode != 0) {
      // Taken only when a second answer agrees on the accepted socket (the accept has ended by then).
      if (sock.inode == taken_.inode && sock.uid == taken_.uid) {
        const auto uid = static_cast<uint32_t>(sock.uid);
        if (!Allowed(uid, allow_)) {
          return refuse("was accepted by user " + std::to_string(uid) + ", not a user that runs this link's peer",
                        std::to_string(uid));
        }
        Decide(true, "");
        verdict_ = Owned(verdict_, uid);
        return true;
      }
      if (++rereads_ > kMaxRereads) return refuse("has a far end whose owner does not settle");
      taken_ = sock;
      continue;
    }
    const bool queued = found == PeerFind::kFound && (sock.state == kTcpEstablished || sock.state == kTcpSynRecv);
    if (!queued) return refuse("has no process holding its far end");
    if (sock.state == kTcpEstablished && !Allowed(static_cast<uint32_t>(sock.uid), allow_)) {
      return refuse("is queued on a listener of user " + std::to_string(sock.uid) +
                        ", not a user that runs this link's peer",
                    std::to_string(sock.uid));
    }
    if (sock.state == kTcpSynRecv) {
      const auto holder = static_cast<uint32_t>(sock.uid);
      if (Refusal r = ListenerRefusal(ends_, allow_, true, sock.listener_uid ? &holder : nullptr); !r.why.empty()) {
        return refuse(r.why, r.who);
      }
    }
    pause_ = looks_++ == 0 ? kFirstPause : std::min(pause_ * 2, kLongestPause);
    return false;
  }
}

void OutboundJudge::GiveUp(std::chrono::milliseconds waited) {
  if (done_) return;
  if (connecting_) {
    // A connect the kernel has not ended: as a blocking connect that timed out.
    done_ = true;
    connecting_ = false;
    verdict_ = OutboundVerdict{};
    verdict_.connect_error = ETIMEDOUT;
    verdict_.late = true;
    verdict_.text = (local_ ? "local " : "") + link_ + ": the connect did not end within " +
                    std::to_string(waited.count()) + " ms";
    return;
  }
  Decide(false, "local " + link_ + ": the connection was not accepted within " + std::to_string(waited.count()) +
                    " ms: closed, nothing sent");
  verdict_.late = true;
}

OutboundVerdict outbound_link_check(int fd, bool (*allow)(uint32_t uid), std::chrono::milliseconds wait) {
  OutboundJudge judge(fd, allow);
  const Clock::time_point deadline = Clock::now() + wait;
  while (!judge.Look()) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      judge.GiveUp(wait);
      break;
    }
    std::this_thread::sleep_for(std::min(judge.pause(), deadline - now));
  }
  return judge.verdict();
}

OutboundVerdict outbound_connect_check(int fd, const sockaddr *dest, socklen_t dest_len, bool (*allow)(uint32_t uid),
                                       std::chrono::milliseconds wait, std::chrono::milliseconds connect_wait) {
  const auto failed = [](int err) {
    OutboundVerdict v;
    v.connect_error = err;
    v.text = std::string("the connect failed: ") + strerror(err);
    return v;
  };
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || ((flags & O_NONBLOCK) == 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)) return failed(errno);
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + wait;
  const Clock::time_point connect_deadline = start + std::min(wait, connect_wait);
  OutboundVerdict v;
  const bool made = nrv_connect(fd, dest, dest_len) == 0;
  if (!made && errno != EINPROGRESS) {
    v = failed(errno);
  } else {
    OutboundJudge judge = made ? OutboundJudge(fd, allow) : OutboundJudge(fd, dest, dest_len, allow);
    while (!judge.Look()) {
      const Clock::time_point now = Clock::now();
      const Clock::time_point until = judge.connecting() ? connect_deadline : deadline;
      if (now >= until) {
        judge.GiveUp(judge.connecting() ? std::min(wait, connect_wait) : wait);  // the limit that ended it
        break;
      }
      const auto pause = std::chrono::duration_cast<std::chrono::nanoseconds>(std::min(judge.pause(), until - now));
      if (judge.connecting()) {
        // Woken by the connect's end: a peer that answers at once is not left to the next pause.
        pollfd p{fd, POLLOUT, 0};
        const timespec ts{static_cast<time_t>(pause.count() / 1000000000), static_cast<long>(pause.count() % 1000000000)};
        (void)ppoll(&p, 1, &ts, nullptr);
      } else {
        std::this_thread::sleep_for(pause);
      }
    }
    v = judge.verdict();
  }
  const int err = errno;
  if ((flags & O_NONBLOCK) == 0) (void)fcntl(fd, F_SETFL, flags);
  errno = err;
  return v;
}

void outbound_check_test_forget_refusals() {
  std::lock_guard<std::mutex> lock(g_refused_mu);
  g_refused.clear();
}
