// The UDP echo servers: per TCP storage plane one socket on the local storage address and the echo port
// (devmon.conf's devmon_echo_port, the node's 10901), and one real-time thread that returns every
// well-formed probe from ports 10902-10910 unchanged. Two planes whose addresses give one socket address
// share one server, and so do two planes of which one is on the unspecified address, whichever plane
// comes first. The address goes through the bind rule (bindrule/bind_rule.h): a sandbox binds loop-back
// addresses only, whatever the script named.
#include <arpa/inet.h>
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <new>

#include "bindrule/bind_rule.h"
#include "bindrule/dest_rule.h"
#include "config/agent_ip.h"
#include "config/oru_sys_val.h"
#include "devmon/devmon_conf.h"
#include "devmon/devmon_ping.h"
#include "devmon/devmon_rt_thread.h"
#include "utility/oru_log.h"
#include "utility/oru_sub_health_log.h"
#include "utility/oru_util.h"

namespace {

std::mutex g_udp_link_lock;
udp_ping_link_t *g_be_udp_ping_link = nullptr;
udp_ping_link_t *g_fe_udp_ping_link = nullptr;
pthread_t g_devmon_udp_echo_thread;

const char *ErrText(int err, char *buf, size_t len) { return strerror_r(err, buf, len); }

int EchoFamily() { return g_agent_sys_val.cluster_ip_family == 1 ? 1 : 0; }

// The socket address an echo server for ip binds: the bind rule's address for it, the echo port. 0, or
// -1 for a text that is no address of the family (on a node; a sandbox binds loop-back whatever it is).
int EchoBindAddr(const char *ip, nrv_sockaddr_t *addr) {
  const int family = EchoFamily();
  const char *bound = nrv_bind_text(ip, static_cast<int>(g_inet_family[family].address_family));
  return nrv_inet_pton(bound, static_cast<int32_t>(g_devmon_echo_port), addr, family);
}

bool IsUnspecified(const nrv_sockaddr_t &a) {
  return a.v4.sin_family == AF_INET6 ? IN6_IS_ADDR_UNSPECIFIED(&a.v6.sin6_addr)
                                      : a.v4.sin_addr.s_addr == htonl(INADDR_ANY);
}

// How a server for ip meets the server of link, which is on a port and address of its own.
enum class EchoMeet {
  kApart,   // other addresses (or ports): a socket of its own
  kServes,  // link answers there: the same address, or link's is the unspecified one (0.0.0.0, ::: a
            // node's plane whose script named it), which answers on every address of the node
  kCovers,  // ip gives the unspecified address and link's is a specific one: a socket on ip would answer
            // on link's address too, and cannot be bound beside it
};

EchoMeet EchoMeets(const udp_ping_link_t *link, const char *ip) {
  nrv_sockaddr_t want;
  nrv_sockaddr_t have;
  socklen_t len = sizeof(have);
  if (link->udp_listen_fd < 0 || EchoBindAddr(ip, &want) != 0 ||
      getsockname(link->udp_listen_fd, reinterpret_cast<sockaddr *>(&have), &len) != 0 ||
      have.v4.sin_family != want.v4.sin_family) {
    return EchoMeet::kApart;
  }
  const bool v6 = want.v4.sin_family == AF_INET6;
  if ((v6 ? have.v6.sin6_port != want.v6.sin6_port : have.v4.sin_port != want.v4.sin_port)) return EchoMeet::kApart;
  const bool same = v6 ? memcmp(&have.v6.sin6_addr, &want.v6.sin6_addr, sizeof(in6_addr)) == 0
                       : have.v4.sin_addr.s_addr == want.v4.sin_addr.s_addr;
  if (same || IsUnspecified(have)) return EchoMeet::kServes;
  return IsUnspecified(want) ? EchoMeet::kCovers : EchoMeet::kApart;
}

void do_echo(udp_ping_link_t *link) {
  while (!link->retired.load()) {
    memset(link->buf.get(), 0, PING_RECV_BUF_LEN);
    (void)DoEchoInner(link->udp_listen_fd, link->buf.get());
  }
}

void *devmon_udp_echo_service(void *arg) {
  auto *link = static_cast<udp_ping_link_t *>(arg);
  if (link == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "NULL pointer.");
    return nullptr;
  }
  pthread_setname_np(pthread_self(), "devmon_echo");
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "devmon_udp_echo_service start. local = %s udp_fd=%d", link->ip, link->udp_listen_fd);
  do_echo(link);
  // The socket is closed here, once no read of it can follow, so that its number cannot reach a read
  // after being given to another file.
  OruCloseFd(link->udp_listen_fd, __func__, __LINE__);
  // Said under the lock: the retiring thread frees link once it sees the end.
  std::lock_guard<std::mutex> lk(link->end_lock);
  link->ended = true;
  link->end_cv.notify_all();
  return nullptr;
}

// Ends the thread of link, which then closes its socket, and frees link.
void RetireEchoServer(udp_ping_link_t *link) {
  // Wakes the thread's read, and makes each later one return at once: a UDP socket that is not
  // connected takes the shutdown (ENOTCONN said) all the same. Before the flag: once the thread sees
  // the flag it closes the socket, and its number may then be another file's.
  (void)shutdown(link->udp_listen_fd, SHUT_RD);
  link->retired = true;
  {
    std::unique_lock<std::mutex> lk(link->end_lock);
    link->end_cv.wait(lk, [link] { return link->ended; });
  }
  nrv_destroy_udp_ping_link(link);
}

}  // namespace

int devmon_init_echo_server(int *fd, const char *ip) {
  int family = EchoFamily();
  char eb[128];
  int s = socket(g_inet_family[family].address_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "socket faild, errno = %d, str = %s", errno, ErrText(errno, eb, sizeof(eb)));
    return -1;
  }
  nrv_sockaddr_t addr;
  if (EchoBindAddr(ip, &addr) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s, error number = %d, error string = %s", "nrv_inet_pton failed", errno,
            ErrText(errno, eb, sizeof(eb)));
    OruCloseFd(s, __func__, __LINE__);
    return -1;
  }
  const char *bound = nrv_bind_text(ip, static_cast<int>(g_inet_family[family].address_family));
  if (bound != ip) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO,
                       "udp echo server of %s on %s port %u: NORVANE_ROOT is set (a sandbox, which binds loop-back "
                       "addresses only)",
                       ip, bound, g_devmon_echo_port);
  }
  if (nrv_bind(s, reinterpret_cast<sockaddr *>(&addr), g_inet_family[family].sockaddr_size) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "bind error. errno = %d, str = %s", errno, ErrText(errno, eb, sizeof(eb)));
    OruCloseFd(s, __func__, __LINE__);
    return -1;
  }
  *fd = s;
  return 0;
}

int check_echo_msg(const ping_pkt_s *pkt, int len) {
  if (pkt->signature != PING_SIGNATURE) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "signature(%#x) error! recv len = %d, pkt len = %u, cmd = %x\n", pkt->signature,
                       len, pkt->len, pkt->cmd);
    return -1;
  }
  if (static_cast<long>(pkt->len) != len) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "len error! recv len(%d) != pkt len(%u), signature = %#x, cmd = %x\n", len,
                       pkt->len, pkt->signature, pkt->cmd);
    return -1;
  }
  return 0;
}

int DoEchoInner(int fd, char *buf) {
  int family = EchoFamily();
  nrv_sockaddr_t from;
  memset(&from, 0, sizeof(from));
  socklen_t from_len = family == 1 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  ssize_t n = recvfrom(fd, buf, PING_RECV_BUF_LEN, 0, reinterpret_cast<sockaddr *>(&from), &from_len);
  char eb[128];
  if (n < 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "UDP recvfrom error. errno = %d, str = %s", errno, ErrText(errno, eb, sizeof(eb)));
    sleep(5);
    return -1;
  }
  char remote[64] = "";
  int port;
  if (family == 1) {
    inet_ntop(AF_INET6, &from.v6.sin6_addr, remote, sizeof(remote));
    port = ntohs(from.v6.sin6_port);
  } else {
    inet_ntop(AF_INET, &from.v4.sin_addr, remote, sizeof(remote));
    port = ntohs(from.v4.sin_port);
  }
  if (port < DEVMON_UDP_PORT_BASE || port > DEVMON_UDP_CONN_DETECT_PORT) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[ping_detect][remote] pkt port=%d from remote=%s is invalid", port, remote);
    return -1;
  }
  ping_pkt_s head{};
  memcpy(&head, buf, sizeof(head));  // the buffer is zeroed: a short datagram reads as zeros past its end
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG,
                     "[ping_detect][remote] remote=%s, icmp_type=%d, port=%d pkg_seq=%d len=%d win_id=%d pkt_id=%d",
                     remote, head.icmp_type, port, ntohs(head.icmp_seq), static_cast<int>(n),
                     static_cast<int>(head.win_id), static_cast<int>(head.pkt_id));
  if (check_echo_msg(&head, static_cast<int>(n)) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Recv an unknown msg.DROP!,errno = %d, str = %s", errno,
                       ErrText(errno, eb, sizeof(eb)));
    return -1;
  }
  ssize_t sent = nrv_sendto(fd, buf, static_cast<size_t>(n), MSG_CONFIRM, reinterpret_cast<sockaddr *>(&from), from_len);
  if (sent != n) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "send to sockfd error %d", errno);
    return -1;
  }
  return 0;
}

int nrv_task_set_priority_uvo(pthread_attr_t *attr) {
  char eb[128];
  int inherit = 0;
  int ret = pthread_attr_getinheritsched(attr, &inherit);
  if (ret != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Fail to get inherist sched: %s", ErrText(ret, eb, sizeof(eb)));
    return -1;
  }
  if ((ret = pthread_attr_setinheritsched(attr, PTHREAD_EXPLICIT_SCHED)) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Fail to set inherist sched: %s", ErrText(ret, eb, sizeof(eb)));
    return -1;
  }
  if ((ret = pthread_attr_setschedpolicy(attr, SCHED_RR)) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Fail to set sched policy: %s", ErrText(ret, eb, sizeof(eb)));
    return -1;
  }
  int max = sched_get_priority_max(SCHED_RR);
  int min = sched_get_priority_min(SCHED_RR);
  if (max == -1 || min == -1) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Fail to get priority range: %s", ErrText(errno, eb, sizeof(eb)));
    return -1;
  }
  sched_param param{};
  param.sched_priority = (max + min) / 2 - 1;
  if ((ret = pthread_attr_setschedparam(attr, &param)) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Fail to set priority %s", ErrText(ret, eb, sizeof(eb)));
    return -1;
  }
  if ((ret = pthread_attr_setdetachstate(attr, PTHREAD_CREATE_DETACHED)) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Fail to set detach state, %s", ErrText(ret, eb, sizeof(eb)));
    return -1;
  }
  return 0;
}

int devmon_start_udp_echo_thread_service(udp_ping_link_t *link) {
  if (link == nullptr || link->buf == nullptr) return -1;
  if (devmon_init_echo_server(&link->udp_listen_fd, link->ip) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "devmon_init_echo_server failed.");
    return -1;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int ret = -1;
  if (nrv_task_set_priority_uvo(&attr) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "%s: set task priority error.\n", __func__);
  } else {
    int err = devmon_create_rt_thread(&g_devmon_udp_echo_thread, &attr, devmon_udp_echo_service, link);
    if (err != 0) {
      char eb[128];
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "failed to create a dev mon thread, %s ", ErrText(err, eb, sizeof(eb)));
    } else {
      ret = 0;
    }
  }
  pthread_attr_destroy(&attr);
  if (ret != 0) {
    OruCloseFd(link->udp_listen_fd, __func__, __LINE__);
    link->udp_listen_fd = -1;
  }
  return ret;
}

void nrv_destroy_udp_ping_link(udp_ping_link_t *link) {
  if (link == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "Param error.NULL pointer.\n");
    return;
  }
  delete link;
}

udp_ping_link_t *devmon_init_udp_link(const char *local_ip, int port) {
  auto *link = new (std::nothrow) udp_ping_link_t{};
  if (link == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ls]udp_ping_link_t failed.\n");
    return nullptr;
  }
  // Had before the thread starts, so that the thread, once it runs, answers until it is retired.
  link->buf.reset(new (std::nothrow) char[PING_RECV_BUF_LEN]);
  if (link->buf == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "malloc failed! size = %d", PING_RECV_BUF_LEN);
    nrv_destroy_udp_ping_link(link);
    return nullptr;
  }
  memcpy(link->ip, local_ip, strnlen(local_ip, sizeof(link->ip) - 1));
  link->port = static_cast<nrv_u32>(port);
  link->udp_listen_fd = -1;
  if (devmon_start_udp_echo_thread_service(link) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "start_udp_echo_thread_service failed");
    nrv_destroy_udp_ping_link(link);
    return nullptr;
  }
  return link;
}

void *devmon_create_ping_link(const char *ip, int port, int net_type) {
  if (ip == nullptr) return nullptr;
  udp_ping_link_t **slot = net_type == 0 ? &g_be_udp_ping_link : net_type == 1 ? &g_fe_udp_ping_link : nullptr;
  if (slot == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Get udp server fd failed. ip:%s, plane_type:%d", ip, net_type);
    return nullptr;
  }
  std::lock_guard<std::mutex> lk(g_udp_link_lock);
  if (*slot != nullptr) return *slot;
  if (g_devmon_echo_port == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR,
                       "no udp echo server for net_type %d, ip:%s: %s, and NORVANE_ROOT is set (a sandbox, which "
                       "takes no default for it: the node's %u would be every sandbox's; sandbox/lay writes the "
                       "root's own); the device monitor goes on without echo servers",
                       net_type, ip, g_devmon_echo_port_refusal.c_str(), DEVMON_ECHO_PORT_DEFAULT);
    return nullptr;
  }
  // A node whose planes share an address or whose other plane's server is on the unspecified address,
  // and a sandbox, whose planes all bind loop-back: the other plane's server already answers there, and
  // a second socket could not bind it.
  udp_ping_link_t **other_slot = net_type == 0 ? &g_fe_udp_ping_link : &g_be_udp_ping_link;
  udp_ping_link_t *other = *other_slot;
  const EchoMeet meet = other == nullptr ? EchoMeet::kApart : EchoMeets(other, ip);
  if (meet == EchoMeet::kServes) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "udp echo server of %s (udp_fd=%d) serves net_type %d too, ip:%s", other->ip,
                       other->udp_listen_fd, net_type, ip);
    *slot = other;
    return other;
  }
  if (meet == EchoMeet::kCovers) {
    // The other plane's address is one of those the unspecified address answers on: one server there
    // answers the probes of both planes.
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "udp echo server of %s (udp_fd=%d) gives way to one on %s for net_type %d, "
                       "which serves both planes", other->ip, other->udp_listen_fd, ip, net_type);
    *other_slot = nullptr;
    RetireEchoServer(other);
  }
  *slot = devmon_init_udp_link(ip, port);
  if (*slot == nullptr) return nullptr;
  if (meet == EchoMeet::kCovers) *other_slot = *slot;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "Init udp link success,ip:%s, net_type:%d", ip, net_type);
  return *slot;
}

void TEST_devmon_forget_ping_links() {
  std::lock_guard<std::mutex> lk(g_udp_link_lock);
  g_be_udp_ping_link = nullptr;
  g_fe_udp_ping_link = nullptr;
}

void *TEST_devmon_ping_link(int net_type) {
  std::lock_guard<std::mutex> lk(g_udp_link_lock);
  return net_type == 0 ? g_be_udp_ping_link : net_type == 1 ? g_fe_udp_ping_link : nullptr;
}
