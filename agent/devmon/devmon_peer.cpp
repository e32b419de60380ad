// Who is on the other end of a loop-back connection: the owner of the peer's socket, as the kernel's
// socket diagnostics tell it (an exact look-up by the connection's addresses and ports), or, where those
// are not available, as /proc/net/tcp (tcp6) lists it.
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <pwd.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "devmon/devmon_conf.h"
#include "devmon/devmon_ctrl.h"
#include "file_config/oru_sudo_user.h"
#include "utility/oru_sub_health_log.h"

namespace {
bool UidOfName(const std::string &name, uid_t *uid) {
  passwd pw{};
  passwd *res = nullptr;
  std::vector<char> buf(4096);
  if (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &res) != 0 || res == nullptr) return false;
  *uid = pw.pw_uid;
  return true;
}
std::atomic<bool> g_use_diag{true};
std::atomic<bool> g_use_proc{true};
std::once_flag g_neither_said;

// An address and port as /proc/net/tcp and tcp6 write them: each 32-bit word of the address and the
// port in hexadecimal of the host's order.
std::string ProcNetText(const sockaddr_storage &a) {
  char text[64];
  if (a.ss_family == AF_INET) {
    auto *v4 = reinterpret_cast<const sockaddr_in *>(&a);
    snprintf(text, sizeof(text), "%08X:%04X", v4->sin_addr.s_addr, ntohs(v4->sin_port));
  } else {
    auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&a);
    uint32_t w[4];
    memcpy(w, &v6->sin6_addr, sizeof(w));
    snprintf(text, sizeof(text), "%08X%08X%08X%08X:%04X", w[0], w[1], w[2], w[3], ntohs(v6->sin6_port));
  }
  return text;
}

// The owner of the socket whose own address is peer and whose remote one is local, from the kernel's
// table of TCP sockets of the family.
int UidFromProcNet(const sockaddr_storage &local, const sockaddr_storage &peer, uid_t *uid) {
  std::ifstream in(local.ss_family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
  if (!in) return -1;
  const std::string want_local = ProcNetText(peer), want_remote = ProcNetText(local);
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string sl, loc, rem, st, queues, timer, retr;
    unsigned long owner = 0;
    if (!(f >> sl >> loc >> rem >> st >> queues >> timer >> retr >> owner)) continue;
    if (loc == want_local && rem == want_remote) {
      *uid = static_cast<uid_t>(owner);
      return 0;
    }
  }
  return -1;
}

int UidFromDiag(const sockaddr_storage &local, const sockaddr_storage &peer, uid_t *uid) {
  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } rq{};
  rq.nlh.nlmsg_len = sizeof(rq);
  rq.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  rq.nlh.nlmsg_flags = NLM_F_REQUEST;
  rq.req.sdiag_family = static_cast<__u8>(local.ss_family);
  rq.req.sdiag_protocol = IPPROTO_TCP;
  rq.req.idiag_states = ~0u;
  rq.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  rq.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  // The peer's socket: its source is our peer address, its destination our own.
  if (local.ss_family == AF_INET) {
    auto *l = reinterpret_cast<const sockaddr_in *>(&local);
    auto *p = reinterpret_cast<const sockaddr_in *>(&peer);
    rq.req.id.idiag_sport = p->sin_port;
    rq.req.id.idiag_dport = l->sin_port;
    memcpy(rq.req.id.idiag_src, &p->sin_addr, 4);
    memcpy(rq.req.id.idiag_dst, &l->sin_addr, 4);
  } else {
    auto *l = reinterpret_cast<const sockaddr_in6 *>(&local);
    auto *p = reinterpret_cast<const sockaddr_in6 *>(&peer);
    rq.req.id.idiag_sport = p->sin6_port;
    rq.req.id.idiag_dport = l->sin6_port;
    memcpy(rq.req.id.idiag_src, &p->sin6_addr, 16);
    memcpy(rq.req.id.idiag_dst, &l->sin6_addr, 16);
  }
  int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return -1;
  timeval tv{2, 0};
  setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  int ret = -1;
  if (sendto(nl, &rq, sizeof(rq), 0, reinterpret_cast<sockaddr *>(&kernel), sizeof(kernel)) ==
      static_cast<ssize_t>(sizeof(rq))) {
    alignas(nlmsghdr) char buf[8192];
    ssize_t n = recv(nl, buf, sizeof(buf), 0);
    for (auto *h = reinterpret_cast<nlmsghdr *>(buf); n > 0 && NLMSG_OK(h, static_cast<unsigned>(n));
         h = NLMSG_NEXT(h, n)) {
      if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        *uid = static_cast<uid_t>(static_cast<inet_diag_msg *>(NLMSG_DATA(h))->idiag_uid);
        ret = 0;
        break;
      }
      if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_DONE) break;
    }
  }
  close(nl);
  return ret;
}

}  // namespace

int devmon_peer_socket_uid(int fd, uid_t *uid) {
  sockaddr_storage local{}, peer{};
  socklen_t ll = sizeof(local), pl = sizeof(peer);
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &ll) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &pl) != 0 || local.ss_family != peer.ss_family ||
      (local.ss_family != AF_INET && local.ss_family != AF_INET6)) {
    return -1;
  }
  if (g_use_diag.load() && UidFromDiag(local, peer, uid) == 0) return 0;
  if (g_use_proc.load() && UidFromProcNet(local, peer, uid) == 0) return 0;
  // Every peer is then refused, the agent's own sub-health link too: monitoring is off until this is
  // mended on the node, which the log must say.
  std::call_once(g_neither_said, [] {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR,
                       "peer owners cannot be looked up (neither socket diagnostics nor /proc/net/tcp answer): "
                       "every peer of the device-monitor port is refused");
  });
  return -1;
}

void TEST_devmon_peer_lookups(bool diag, bool proc_net) {
  g_use_diag = diag;
  g_use_proc = proc_net;
}

bool devmon_peer_uid_allowed(uid_t uid) {
  if (uid == 0 || uid == geteuid()) return true;
  std::vector<std::string> names = g_devmon_peer_users;
  pthread_rwlock_rdlock(&g_access_file_map.lock);
  if (g_access_file_map.file_map != nullptr) {
    for (nrv_u32 i = 0; i < g_access_file_map.count_num && i < FILE_MANAGEMENT_MAX_NUM; ++i) {
      names.emplace_back(g_access_file_map.file_map[i].file_user);
    }
  }
  pthread_rwlock_unlock(&g_access_file_map.lock);
  for (const std::string &name : names) {
    uid_t u;
    if (!name.empty() && UidOfName(name, &u) && u == uid) return true;
  }
  return false;
}
