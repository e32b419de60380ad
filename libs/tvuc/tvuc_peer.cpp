// Who owns the other end of an accepted connection.
#include <arpa/inet.h>
#include <errno.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "tvuc_internal.h"

namespace {

std::atomic<bool> g_diag_works{false};  // a socket-diagnosis query has found a peer once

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

// The two ends of a loop-back TCP connection, the peer's and ours (port in network order).
struct Ends {
  int family = 0;
  size_t addr_len = 0;
  uint8_t peer_addr[16] = {};
  uint8_t our_addr[16] = {};
  uint16_t peer_port = 0;
  uint16_t our_port = 0;
};

bool ReadEnds(int fd, Ends *e) {
  sockaddr_storage local{};
  sockaddr_storage remote{};
  socklen_t llen = sizeof(local);
  socklen_t rlen = sizeof(remote);
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &llen) != 0 ||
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

// The owner from the socket table's text, for a kernel that answers no socket-diagnosis query: the
// peer's socket is the line whose local end is our remote end, and the reverse.
bool OwnerInTable(const Ends &e, uint32_t *uid) {
  const std::string peer_end = TableAddr(e.peer_addr, e.addr_len, e.peer_port);
  const std::string our_end = TableAddr(e.our_addr, e.addr_len, e.our_port);
  FILE *f = fopen(e.family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6", "re");
  if (f == nullptr) {
    return false;
  }
  bool found = false;
  char line[512];
  char local[64];
  char remote[64];
  unsigned long owner = 0;
  while (!found && fgets(line, sizeof(line), f) != nullptr) {
    // sl local rem st tx:rx tr:when retrnsmt uid ...
    if (sscanf(line, " %*s %63s %63s %*s %*s %*s %*s %lu", local, remote, &owner) == 3 && peer_end == local &&
        our_end == remote) {
      *uid = static_cast<uint32_t>(owner);
      found = true;
    }
  }
  fclose(f);
  return found;
}

// A loop-back TCP peer carries no credentials of its own: the kernel's socket table knows the owner of
// the peer's socket, asked for by the exact address pair (the peer's end as source).
bool TcpOwner(const Ends &e, uint32_t *uid) {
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
  bool found = false;
  if (nl >= 0) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(nl, &q, sizeof(q), 0, reinterpret_cast<sockaddr *>(&kernel), sizeof(kernel)) ==
        static_cast<ssize_t>(sizeof(q))) {
      alignas(nlmsghdr) char buf[8192];
      ssize_t n;
      do {
        n = recv(nl, buf, sizeof(buf), 0);
      } while (n < 0 && errno == EINTR);
      // One record answers an exact query: the socket, or an error (no such socket: the peer left already).
      const auto *h = reinterpret_cast<const nlmsghdr *>(buf);
      if (n >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg))) && h->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
          h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)) && h->nlmsg_len <= static_cast<size_t>(n)) {
        *uid = static_cast<const inet_diag_msg *>(NLMSG_DATA(h))->idiag_uid;
        found = true;
      }
    }
    close(nl);
  }
  if (found) {
    g_diag_works = true;
    return true;
  }
  // Not found: the peer left, or this kernel answers no such query. Until one query has been answered,
  // the table's text decides (its scan is too slow to repeat for every peer that leaves at once).
  return !g_diag_works.load() && OwnerInTable(e, uid);
}

}  // namespace

bool tvuc_peer_owner(int fd, uint32_t *uid) {
  sockaddr_storage local{};
  socklen_t len = sizeof(local);
  if (uid == nullptr || getsockname(fd, reinterpret_cast<sockaddr *>(&local), &len) != 0) {
    return false;
  }
  if (local.ss_family == AF_UNIX) {
    ucred cred{};
    socklen_t clen = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &clen) != 0 || clen != sizeof(cred)) {
      return false;
    }
    *uid = cred.uid;
    return true;
  }
  Ends e;
  return ReadEnds(fd, &e) && TcpOwner(e, uid);
}

bool tvuc_peer_owner_in_table(int fd, uint32_t *uid) {
  Ends e;
  return ReadEnds(fd, &e) && OwnerInTable(e, uid);
}

bool tvuc_peer_allowed(uint32_t peer_uid, uint32_t own_uid) { return peer_uid == 0 || peer_uid == own_uid; }
