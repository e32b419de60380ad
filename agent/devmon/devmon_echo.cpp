// The UDP echo servers: per TCP storage plane one socket on the local storage address and port 10901,
// and one real-time thread that returns every well-formed probe from ports 10902-10910 unchanged.
#include <arpa/inet.h>
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include "config/agent_ip.h"
#include "config/oru_sys_val.h"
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

void do_echo(int fd) {
  char *buf = static_cast<char *>(malloc(PING_RECV_BUF_LEN));
  if (buf == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "malloc failed! size = %d", PING_RECV_BUF_LEN);
    return;
  }
  for (;;) {
    memset(buf, 0, PING_RECV_BUF_LEN);
    (void)DoEchoInner(fd, buf);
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
  do_echo(link->udp_listen_fd);
  return nullptr;
}

}  // namespace

int devmon_init_echo_server(int *fd, const char *ip) {
  int family = g_agent_sys_val.cluster_ip_family == 1 ? 1 : 0;
  char eb[128];
  int s = socket(g_inet_family[family].address_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "socket faild, errno = %d, str = %s", errno, ErrText(errno, eb, sizeof(eb)));
    return -1;
  }
  nrv_sockaddr_t addr;
  if (nrv_inet_pton(ip, DEVMON_UDP_ECHO_PORT, &addr, family) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s, error number = %d, error string = %s", "nrv_inet_pton failed", errno,
            ErrText(errno, eb, sizeof(eb)));
    OruCloseFd(s, __func__, __LINE__);
    return -1;
  }
  if (bind(s, reinterpret_cast<sockaddr *>(&addr), g_inet_family[family].sockaddr_size) != 0) {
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
  int family = g_agent_sys_val.cluster_ip_family == 1 ? 1 : 0;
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
  ssize_t sent = sendto(fd, buf, static_cast<size_t>(n), MSG_CONFIRM, reinterpret_cast<sockaddr *>(&from), from_len);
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
  if (link == nullptr) return -1;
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
  free(link);
}

udp_ping_link_t *devmon_init_udp_link(const char *local_ip, int port) {
  auto *link = static_cast<udp_ping_link_t *>(calloc(1, sizeof(udp_ping_link_t)));
  if (link == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ls]udp_ping_link_t failed.\n");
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
  *slot = devmon_init_udp_link(ip, port);
  if (*slot == nullptr) return nullptr;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "Init udp link success,ip:%s, net_type:%d", ip, net_type);
  return *slot;
}
