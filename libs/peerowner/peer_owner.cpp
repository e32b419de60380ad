#include "peer_owner.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/inet_diag.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "sock_diag.h"
#include "socket_table.h"

bool peer_ends_of(const sockaddr *ours, const sockaddr *peer, PeerEnds *e) {
  if (e == nullptr || ours == nullptr || peer == nullptr || ours->sa_family != peer->sa_family) return false;
  e->family = ours->sa_family;
  if (e->family == AF_INET) {
    const auto *l = reinterpret_cast<const sockaddr_in *>(ours);
    const auto *r = reinterpret_cast<const sockaddr_in *>(peer);
    e->addr_len = sizeof(l->sin_addr);
    memcpy(e->our_addr, &l->sin_addr, e->addr_len);
    memcpy(e->peer_addr, &r->sin_addr, e->addr_len);
    e->our_port = l->sin_port;
    e->peer_port = r->sin_port;
    return true;
  }
  if (e->family == AF_INET6) {
    const auto *l = reinterpret_cast<const sockaddr_in6 *>(ours);
    const auto *r = reinterpret_cast<const sockaddr_in6 *>(peer);
    e->addr_len = sizeof(l->sin6_addr);
    memcpy(e->our_addr, &l->sin6_addr, e->addr_len);
    memcpy(e->peer_addr, &r->sin6_addr, e->addr_len);
    e->our_port = l->sin6_port;
    e->peer_port = r->sin6_port;
    return true;
  }
  return false;
}

bool peer_ends_read(int fd, PeerEnds *e) {
  sockaddr_storage local{};
  sockaddr_storage remote{};
  socklen_t llen = sizeof(local);
  socklen_t rlen = sizeof(remote);
  return getsockname(fd, reinterpret_cast<sockaddr *>(&local), &llen) == 0 &&
         getpeername(fd, reinterpret_cast<sockaddr *>(&remote), &rlen) == 0 &&
         peer_ends_of(reinterpret_cast<const sockaddr *>(&local), reinterpret_cast<const sockaddr *>(&remote), e);
}

namespace {

std::atomic<bool> g_diag_works{false};  // a socket-diagnosis query has found a peer once
std::atomic<bool> g_use_diag{true};
std::atomic<bool> g_use_table{true};

// An IPv4 address as a mapped IPv6 one (::ffff:a.b.c.d).
void MapV4(const uint8_t *v4, uint8_t *v6) {
  memset(v6, 0, 10);
  v6[10] = 0xff;
  v6[11] = 0xff;
  memcpy(v6 + 12, v4, 4);
}

// The peer's socket is the row whose local end is our remote end, and the reverse. A dual-stack
// listener's IPv4 peer shows in our ends as mapped IPv6 addresses, but its own socket is in the IPv4
// table; the other way round, what a dual-stack listener accepted from our IPv4 socket is in the IPv6
// table, with mapped addresses.
PeerFind FindByTable(const PeerEnds &e, PeerSocket *sock) {
  if (e.family != AF_INET && e.family != AF_INET6) {
    return PeerFind::kCannotAsk;
  }
  struct Look {
    const char *path;
    std::string peer_end;
    std::string our_end;
  };
  std::vector<Look> looks;
  if (e.family == AF_INET6 && ip_v4_mapped(e.peer_addr) && ip_v4_mapped(e.our_addr)) {
    looks.push_back({socket_table_path(AF_INET), socket_table_addr(e.peer_addr + 12, 4, e.peer_port),
                     socket_table_addr(e.our_addr + 12, 4, e.our_port)});
  }
  looks.push_back({socket_table_path(e.family),
                   socket_table_addr(e.peer_addr, e.addr_len, e.peer_port),
                   socket_table_addr(e.our_addr, e.addr_len, e.our_port)});
  if (e.family == AF_INET) {
    uint8_t peer6[16];
    uint8_t our6[16];
    MapV4(e.peer_addr, peer6);
    MapV4(e.our_addr, our6);
    looks.push_back({socket_table_path(AF_INET6), socket_table_addr(peer6, 16, e.peer_port), socket_table_addr(our6, 16, e.our_port)});
  }
  bool read = false;
  for (const Look &l : looks) {
    bool seen = false;
    read = socket_table_scan(l.path, [&](const SocketRow &row) {
             if (l.peer_end != row.local || l.our_end != row.remote || row.state == kTcpListen) {
               return true;
             }
             seen = true;
             // A half-open row shows the user of the listener that holds it (socket diagnosis shows none).
             *sock = PeerSocket{row.state, row.uid, row.inode, row.state == kTcpSynRecv};
             return false;
           }) || read;
    if (seen) return PeerFind::kFound;
  }
  return read ? PeerFind::kGone : PeerFind::kCannotAsk;
}

// A loop-back TCP peer carries no credentials of its own: the socket table knows the owner of the
// peer's socket, asked for by the exact address pair (the peer's end as source).
PeerFind FindByDiag(const PeerEnds &e, PeerSocket *sock) {
  if (e.family != AF_INET && e.family != AF_INET6) {
    return PeerFind::kCannotAsk;
  }
  inet_diag_req_v2 req{};
  req.sdiag_family = static_cast<uint8_t>(e.family);
  req.sdiag_protocol = IPPROTO_TCP;
  req.idiag_states = ~0u;
  req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  req.id.idiag_sport = e.peer_port;
  req.id.idiag_dport = e.our_port;
  memcpy(req.id.idiag_src, e.peer_addr, e.addr_len);
  memcpy(req.id.idiag_dst, e.our_addr, e.addr_len);
  PeerFind found = PeerFind::kGone;
  const DiagStatus status = sock_diag_ask(req, false, [&](const inet_diag_msg &m) {
    // When the exact pair is gone the kernel may answer with the socket listening on the peer's old port:
    // its owner is not the peer's. Only the connection itself, by its own ports, tells.
    if (m.idiag_state != kTcpListen && m.id.idiag_sport == e.peer_port && m.id.idiag_dport == e.our_port) {
      found = PeerFind::kFound;
      *sock = PeerSocket{m.idiag_state, m.idiag_uid, m.idiag_inode};
    }
    return false;
  });
  return status == DiagStatus::kAnswered ? found : PeerFind::kCannotAsk;
}

// Where a connection leads, as a listener would be bound to take it: an IPv4 address (a v4-mapped one
// taken as such), or an IPv6 one.
struct ListenAt {
  bool v4 = false;
  uint8_t addr[16] = {};
  uint16_t port_be = 0;
};

ListenAt ListenAtOf(const PeerEnds &e) {
  ListenAt d;
  d.port_be = e.peer_port;
  if (e.family == AF_INET || ip_v4_mapped(e.peer_addr)) {
    d.v4 = true;
    memcpy(d.addr, e.family == AF_INET ? e.peer_addr : e.peer_addr + 12, 4);
  } else {
    memcpy(d.addr, e.peer_addr, 16);
  }
  return d;
}

// The wildcard address, of either family.
constexpr uint8_t kZero[16] = {};

DiagStatus ListenersByDiag(const ListenAt &d, int family, std::vector<PeerListener> *out) {
  inet_diag_req_v2 req{};
  req.sdiag_family = static_cast<uint8_t>(family);
  req.sdiag_protocol = IPPROTO_TCP;
  req.idiag_states = 1u << kTcpListen;
  std::vector<PeerListener> found;
  const DiagStatus status = sock_diag_ask_records(req, true, [&](const DiagRecord &r) {
    const inet_diag_msg &m = *r.msg;
    if (m.idiag_state == kTcpListen && m.id.idiag_sport == d.port_be &&
        socket_takes(d.v4, d.addr, m.idiag_family, reinterpret_cast<const uint8_t *>(m.id.idiag_src),
                     r.U8(INET_DIAG_SKV6ONLY))) {
      found.push_back(PeerListener{m.idiag_uid, m.idiag_inode});
    }
    return true;
  });
  if (status == DiagStatus::kAnswered) out->insert(out->end(), found.begin(), found.end());
  return status;
}

// The table's text: the listening rows whose local end is one of the ends that take d.
bool ListenersByTable(const ListenAt &d, int family, std::vector<PeerListener> *out) {
  std::vector<std::string> ends;
  if (family == AF_INET) {
    ends = {socket_table_addr(d.addr, 4, d.port_be), socket_table_addr(kZero, 4, d.port_be)};
  } else if (d.v4) {
    uint8_t mapped[16];
    uint8_t mapped_any[16];
    MapV4(d.addr, mapped);
    MapV4(kZero, mapped_any);
    ends = {socket_table_addr(mapped, 16, d.port_be), socket_table_addr(mapped_any, 16, d.port_be),
            socket_table_addr(kZero, 16, d.port_be)};
  } else {
    ends = {socket_table_addr(d.addr, 16, d.port_be), socket_table_addr(kZero, 16, d.port_be)};
  }
  std::vector<PeerListener> found;
  const bool read = socket_table_scan(socket_table_path(family), [&](const SocketRow &row) {
    if (row.state == kTcpListen && std::find(ends.begin(), ends.end(), row.local) != ends.end()) {
      found.push_back(PeerListener{row.uid, row.inode});
    }
    return true;
  });
  if (read) out->insert(out->end(), found.begin(), found.end());
  // A kernel without IPv6 has no such table, and no IPv6 socket listens.
  return read || (family == AF_INET6 && errno == ENOENT);
}

OwnerAnswer OwnerOf(PeerFind found, const PeerSocket &sock, uint32_t *uid) {
  if (found == PeerFind::kCannotAsk) return OwnerAnswer::kCannotAsk;
  return found == PeerFind::kFound && socket_owner_held(sock.inode, sock.uid, uid) ? OwnerAnswer::kHeld
                                                                                     : OwnerAnswer::kNone;
}

}  // namespace

OwnerAnswer peer_owner_ask_table(const PeerEnds &e, uint32_t *uid) {
  PeerSocket sock;
  const PeerFind found = FindByTable(e, &sock);
  return OwnerOf(found, sock, uid);
}

bool peer_owner_by_table(const PeerEnds &e, uint32_t *uid) { return peer_owner_ask_table(e, uid) == OwnerAnswer::kHeld; }

OwnerAnswer peer_owner_ask_diag(const PeerEnds &e, uint32_t *uid) {
  PeerSocket sock;
  const PeerFind found = FindByDiag(e, &sock);
  return OwnerOf(found, sock, uid);
}

bool peer_owner_by_diag(const PeerEnds &e, uint32_t *uid) { return peer_owner_ask_diag(e, uid) == OwnerAnswer::kHeld; }

PeerFind peer_socket_find(const PeerEnds &e, PeerSocket *sock) {
  const PeerFind by_diag = g_use_diag.load() ? FindByDiag(e, sock) : PeerFind::kCannotAsk;
  if (by_diag == PeerFind::kFound) {
    g_diag_works = true;
    return by_diag;
  }
  // Not found: the peer left, or this kernel answers no such query. Until one query has been answered,
  // the table's text decides (its scan is too slow to repeat for every peer that leaves at once).
  if (by_diag == PeerFind::kGone && g_diag_works.load()) return by_diag;
  PeerSocket by_row;
  const PeerFind by_table = g_use_table.load() ? FindByTable(e, &by_row) : PeerFind::kCannotAsk;
  if (by_table == PeerFind::kCannotAsk) return by_diag;
  *sock = by_row;
  return by_table;
}

PeerFind peer_listeners_find(const PeerEnds &e, std::vector<PeerListener> *out) {
  if (out == nullptr || (e.family != AF_INET && e.family != AF_INET6)) return PeerFind::kCannotAsk;
  out->clear();
  const ListenAt d = ListenAtOf(e);
  // An IPv4 connection may be taken by an IPv6 socket too (dual-stack, or bound to a mapped address).
  for (const int family : {AF_INET, AF_INET6}) {
    if (family == AF_INET && !d.v4) continue;
    const bool asked = g_use_diag.load() && ListenersByDiag(d, family, out) == DiagStatus::kAnswered;
    if (!asked && !(g_use_table.load() && ListenersByTable(d, family, out))) return PeerFind::kCannotAsk;
  }
  return out->empty() ? PeerFind::kGone : PeerFind::kFound;
}

OwnerAnswer peer_owner_ask_tcp(const PeerEnds &e, uint32_t *uid) {
  PeerSocket sock;
  const PeerFind found = peer_socket_find(e, &sock);
  return OwnerOf(found, sock, uid);
}

bool peer_owner_tcp(const PeerEnds &e, uint32_t *uid) { return peer_owner_ask_tcp(e, uid) == OwnerAnswer::kHeld; }

void peer_owner_test_lookups(bool diag, bool table) {
  g_use_diag = diag;
  g_use_table = table;
}

bool peer_owner(int fd, uint32_t *uid) {
  if (uid == nullptr) return false;
  if (peer_owner_unix(fd, uid)) return true;
  PeerEnds e;
  return peer_ends_read(fd, &e) && peer_owner_tcp(e, uid);
}

bool peer_owner_unix(int fd, uint32_t *uid) {
  sockaddr_storage local{};
  socklen_t len = sizeof(local);
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &len) != 0 || local.ss_family != AF_UNIX) {
    return false;
  }
  ucred cred{};
  socklen_t clen = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &clen) != 0 || clen != sizeof(cred)) {
    return false;
  }
  *uid = cred.uid;
  return true;
}
