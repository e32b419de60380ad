#include "peer_owner.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "socket_table.h"

namespace {

// An address and port as the kernel's socket table text writes them: each 32-bit word of the address
// in hex as it lies in memory, then the port in hex.
std::string TableAddr(const void *addr, size_t len, uint16_t port_be) {
  std::string out;
  char word[9];
  for (size_t at = 0; at + 4 <= len; at += 4) {
    uint32_t w;
    memcpy(&w, static_cast<const char *>(addr) + at, 4);
    snprintf(word, sizeof(word), "%08X", w);
    out += word;
  }
  snprintf(word, sizeof(word), ":%04X", ntohs(port_be));
  return out + word;
}

}  // namespace

bool peer_ends_read(int fd, PeerEnds *e) {
  sockaddr_storage local{};
  sockaddr_storage remote{};
  socklen_t llen = sizeof(local);
  socklen_t rlen = sizeof(remote);
  if (e == nullptr || getsockname(fd, reinterpret_cast<sockaddr *>(&local), &llen) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr *>(&remote), &rlen) != 0 || local.ss_family != remote.ss_family) {
    return false;
  }
  e->family = local.ss_family;
  if (e->family == AF_INET) {
    const auto *l = reinterpret_cast<const sockaddr_in *>(&local);
    const auto *r = reinterpret_cast<const sockaddr_in *>(&remote);
    e->addr_len = sizeof(l->sin_addr);
    memcpy(e->our_addr, &l->sin_addr, e->addr_len);
    memcpy(e->peer_addr, &r->sin_addr, e->addr_len);
    e->our_port = l->sin_port;
    e->peer_port = r->sin_port;
    return true;
  }
  if (e->family == AF_INET6) {
    const auto *l = reinterpret_cast<const sockaddr_in6 *>(&local);
    const auto *r = reinterpret_cast<const sockaddr_in6 *>(&remote);
    e->addr_len = sizeof(l->sin6_addr);
    memcpy(e->our_addr, &l->sin6_addr, e->addr_len);
    memcpy(e->peer_addr, &r->sin6_addr, e->addr_len);
    e->our_port = l->sin6_port;
    e->peer_port = r->sin6_port;
    return true;
  }
  return false;
}

// The peer's socket is the row whose local end is our remote end, and the reverse.
bool peer_owner_by_table(const PeerEnds &e, uint32_t *uid) {
  if (e.family != AF_INET && e.family != AF_INET6) {
    return false;
  }
  const std::string peer_end = TableAddr(e.peer_addr, e.addr_len, e.peer_port);
  const std::string our_end = TableAddr(e.our_addr, e.addr_len, e.our_port);
  bool held = false;
  socket_table_scan(e.family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6", [&](const SocketRow &row) {
    if (peer_end != row.local || our_end != row.remote) {
      return true;
    }
    held = socket_owner_held(row.inode, row.uid, uid);
    return false;
  });
  return held;
}

// A loop-back TCP peer carries no credentials of its own: the socket table knows the owner of the
// peer's socket, asked for by the exact address pair (the peer's end as source).
bool peer_owner_by_diag(const PeerEnds &e, uint32_t *uid) {
  if (e.family != AF_INET && e.family != AF_INET6) {
    return false;
  }
  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } q{};
  q.nlh.nlmsg_len = sizeof(q);
  q.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  q.nlh.nlmsg_flags = NLM_F_REQUEST;
  q.nlh.nlmsg_seq = 1;
  q.req.sdiag_family = static_cast<uint8_t>(e.family);
  q.req.sdiag_protocol = IPPROTO_TCP;
  q.req.idiag_states = ~0u;
  q.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  q.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  q.req.id.idiag_sport = e.peer_port;
  q.req.id.idiag_dport = e.our_port;
  memcpy(q.req.id.idiag_src, e.peer_addr, e.addr_len);
  memcpy(q.req.id.idiag_dst, e.our_addr, e.addr_len);
  const int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) {
    return false;
  }
  // The kernel answers at once; a bound keeps a caller from waiting on one that does not.
  timeval tv{2, 0};
  setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  bool found = false;
  if (sendto(nl, &q, sizeof(q), 0, reinterpret_cast<sockaddr *>(&kernel), sizeof(kernel)) ==
      static_cast<ssize_t>(sizeof(q))) {
    alignas(nlmsghdr) char buf[8192];
    ssize_t n;
    do {
      n = recv(nl, buf, sizeof(buf), 0);
    } while (n < 0 && errno == EINTR);
    // An exact query is answered by the socket's record, or by an error (no such socket: the peer left).
    for (auto *h = reinterpret_cast<nlmsghdr *>(buf); n > 0 && NLMSG_OK(h, static_cast<unsigned>(n));
         h = NLMSG_NEXT(h, n)) {
      if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        const auto *m = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
        found = socket_owner_held(m->idiag_inode, m->idiag_uid, uid);
        break;
      }
      if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_DONE) {
        break;
      }
    }
  }
  close(nl);
  return found;
}

namespace {

std::atomic<bool> g_diag_works{false};  // a socket-diagnosis query has found a peer once

}  // namespace

bool peer_owner_tcp(const PeerEnds &e, uint32_t *uid) {
  if (peer_owner_by_diag(e, uid)) {
    g_diag_works = true;
    return true;
  }
  // Not found: the peer left, or this kernel answers no such query. Until one query has been answered,
  // the table's text decides (its scan is too slow to repeat for every peer that leaves at once).
  return !g_diag_works.load() && peer_owner_by_table(e, uid);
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
