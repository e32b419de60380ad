// Ping sockets and the ping control list. One mutex guards the list: controls are added on the
// link-creation path, released on the check-list path, looked up on the send path and checked by the
// receive handler. A send and a receive hold the lock while they use a control's socket, so the release
// never closes a descriptor in use. A released control is kept on the retired list until the ping
// thread's next pass ends (devmon_ping_reap_retired), because that pass may still hold its event.
#include <errno.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <linux/icmp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "bindrule/bind_rule.h"
#include "config/agent_ip.h"
#include "config/oru_sys_val.h"
#include "devmon/devmon_ping.h"
#include "net_module/net_script_cmd.h"
#include "net_module/net_type.h"
#include "utility/oru_list.h"
#include "utility/oru_log.h"
#include "utility/oru_sub_health_log.h"
#include "utility/oru_util.h"

namespace {

std::mutex g_ping_ctrl_lock;
list_head_t g_ping_ctrl_list = {&g_ping_ctrl_list, &g_ping_ctrl_list};
list_head_t g_ping_ctrl_retired = {&g_ping_ctrl_retired, &g_ping_ctrl_retired};
std::atomic<bool> g_rmem_max_set{false};
std::atomic<nrv_poller_t *> g_ping_poller{nullptr};

// The kernel takes a datagram ICMP socket's port as the echo identifier, in network order on the
// wire; this port gives the wire bytes of PING_ICMP_ID in host order.
nrv_u16 DgramIcmpPort() {
  nrv_u16 id = PING_ICMP_ID;
  nrv_u16 port;
  memcpy(&port, &id, sizeof(port));
  return ntohs(port);
}

void LogErrno(const char *what) {
  char eb[128];
  ORU_LOG(ORU_LOG_ERROR, "%s, error number = %d, error string = %s", what, errno, strerror_r(errno, eb, sizeof(eb)));
}

}  // namespace

list_head_t *devmon_ping_ctrl_list() { return &g_ping_ctrl_list; }
std::mutex &devmon_ping_ctrl_lock() { return g_ping_ctrl_lock; }
void devmon_set_ping_poller(nrv_poller_t *poller) { g_ping_poller = poller; }
nrv_poller_t *devmon_ping_poller() {
  nrv_poller_t *poller = g_ping_poller.load();
  return poller != nullptr ? poller : &g_sub_health_ctrl.ping_poller;
}

int check_rmem_max() {
  if (g_rmem_max_set.load()) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[ping_check]sys_rmem_max=%d is setted", PING_RMEM_MAX);
    return 0;
  }
  NetScriptCmd cmd("norvane_agent_handle.sh");
  cmd.Word("check_rmem_max").Num(PING_RMEM_MAX);
  shell_rsp rsp{};
  if (cmd.Run(&rsp, 600) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ping_check]check_rmem_max failed, hope not less value %d", PING_RMEM_MAX);
    return 1;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[ping_check]set sys_rmem_max=%d success", PING_RMEM_MAX);
  g_rmem_max_set = true;
  return 0;
}

int devmon_init_ping(int *fd, const char *ip, int port, int bond_mode, int family, bool *dgram) {
  if (fd == nullptr || ip == nullptr) return -1;
  *fd = 0;
  if (dgram != nullptr) *dgram = false;
  int domain = family == 1 ? AF_INET6 : AF_INET;
  bool udp = devmon_ping::IsUdpMode(bond_mode);
  bool icmp_dgram = false;
  int s;
  if (udp) {
    s = socket(domain, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  } else {
    int proto = family == 1 ? static_cast<int>(IPPROTO_ICMPV6) : static_cast<int>(IPPROTO_ICMP);
    s = socket(domain, SOCK_RAW | SOCK_CLOEXEC, proto);
    if (s < 0 && (errno == EPERM || errno == EACCES)) {
      // No raw sockets for this process: the kernel's datagram ICMP socket, where its group may use it.
      s = socket(domain, SOCK_DGRAM | SOCK_CLOEXEC, proto);
      icmp_dgram = s >= 0;
      if (icmp_dgram) ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[ping_check]raw socket refused, datagram icmp socket for %s", ip);
    }
  }
  if (s < 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "socket error %s", ip);
    return -1;
  }
  // The bind rule: a sandbox probes from a loop-back address, whatever the link's local address.
  nrv_sockaddr_t addr;
  if (nrv_inet_pton(nrv_bind_text(ip, domain), icmp_dgram ? DgramIcmpPort() : port, &addr, family) != 0) {
    LogErrno("nrv_inet_pton failed");
    OruCloseFd(s, __func__, __LINE__);
    return -1;
  }
  if (icmp_dgram) {
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  }
  if (nrv_bind(s, reinterpret_cast<sockaddr *>(&addr), g_inet_family[family == 1 ? 1 : 0].sockaddr_size) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "bind error %d. ip=%s", errno, ip);
    OruCloseFd(s, __func__, __LINE__);
    return -1;
  }
  if (!udp && !icmp_dgram) {
    if (family == 1) {
      icmp6_filter filt;
      ICMP6_FILTER_SETBLOCKALL(&filt);
      ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filt);
      if (setsockopt(s, IPPROTO_ICMPV6, ICMP6_FILTER, &filt, sizeof(filt)) != 0)
        ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[ping6_check]setsockopt(ICMP6_FILTER) error!");
      bpf_ipv6_filter(s, PING_ICMP_ID);
    } else {
      icmp_filter filt{0xFFFFFFFEu};  // echo replies (type 0) only
      if (setsockopt(s, SOL_RAW, ICMP_FILTER, &filt, sizeof(filt)) != 0)
        ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[ping_check]setsockopt(ICMP_FILTER) error!");
      bpf_ipv4_filter(s, PING_ICMP_ID);
    }
  }
  int stamp = 1;
  if (setsockopt(s, SOL_SOCKET, SO_TIMESTAMPNS, &stamp, sizeof(stamp)) != 0)
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[ping_check]setsockopt(SO_TIMESTAMPNS) error %d: answers stamped when read",
                       errno);
  (void)check_rmem_max();
  int rcvbuf = PING_SO_RCVBUF;
  if (setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf)) != 0)
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[ping_check]setsockopt(SO_RCVBUF) error!");
  *fd = s;
  if (dgram != nullptr) *dgram = icmp_dgram;
  return 0;
}

ping_event_ctrl_s *devmon_create_ping_ctrl() {
  auto *ctrl = static_cast<ping_event_ctrl_s *>(calloc(1, sizeof(ping_event_ctrl_s)));
  if (ctrl == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ls]devmon_create_ping_ctrl failed.\n");
    return nullptr;
  }
  ctrl->ifd = -1;
  nrv_init_event_uvo(&ctrl->event);
  list_init_head(&ctrl->node);
  return ctrl;
}

void devmon_destory_ping_ctrl(ping_event_ctrl_s *ctrl) { free(ctrl); }

int devmon_init_ping_ctrl(ping_event_ctrl_s *ctrl, nrv_poller_t *poller, const char *local_ip, nrv_u32 port,
                          nrv_u8 storage_net_type, int bond_mode) {
  int fd = -1;
  bool dgram = false;
  if (devmon_init_ping(&fd, local_ip, static_cast<int>(port), bond_mode, g_agent_sys_val.cluster_ip_family, &dgram) !=
      0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ls]devmon_init_ping error");
    return -1;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[uvi_ping_ls]ctrl->ifd=%d", fd);
  memset(ctrl->local, 0, sizeof(ctrl->local));
  memcpy(ctrl->local, local_ip, strnlen(local_ip, sizeof(ctrl->local) - 1));
  ctrl->ifd = fd;
  ctrl->icmp_dgram = dgram;
  ctrl->port = port;
  ctrl->poller = poller;
  ctrl->storage_net_type = storage_net_type;
  ctrl->bond_mode = bond_mode;
  NrvInitEventData(&ctrl->event, fd, ctrl, devmon_ping_event_handler, nullptr, nullptr);
  if (poller == nullptr || NrvPollerStartEvent(poller, &ctrl->event) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ls]NrvPollerStartEvent for icmp failed. fd=%#x\n", fd);
    OruCloseFd(fd, __func__, __LINE__);
    ctrl->ifd = -1;
    return -1;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[uvi_ping_ls]ctrl->ifd=%d, local ip addr = %s, port = %d\n", fd, ctrl->local,
                     static_cast<int>(port));
  return 0;
}

ping_event_ctrl_s *devmon_get_ping_ctrl(list_head_t *list, const char *local_ip, nrv_u32 port) {
  if (list == nullptr || local_ip == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ls]Param err. NULL pointer.");
    return nullptr;
  }
  for (list_head_t *n = list->next; n != list; n = n->next) {
    ping_event_ctrl_s *c = list_entry(n, ping_event_ctrl_s, node);
    if (strncmp(c->local, local_ip, sizeof(c->local)) == 0 && c->port == port) return c;
  }
  return nullptr;
}

void devmon_show_ping_ctrl(list_head_t *list) {
  for (list_head_t *n = list->next; n != list; n = n->next) {
    ping_event_ctrl_s *c = list_entry(n, ping_event_ctrl_s, node);
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[uvi_ping_ls]ping ctrl local=%s port=%u fd=%d bond_mode=%d", c->local, c->port,
                       c->ifd, c->bond_mode);
  }
}

namespace {
// The caller holds g_ping_ctrl_lock.
int AddOnePortLocked(const char *local, nrv_u32 port, nrv_u8 plane, int bond_mode) {
  ping_event_ctrl_s *ctrl = devmon_create_ping_ctrl();
  if (ctrl == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ls]devmon_create_ping_ctrl error");
    return -1;
  }
  nrv_poller_t *poller = g_ping_poller.load();
  if (poller == nullptr) poller = &g_sub_health_ctrl.ping_poller;
  if (devmon_init_ping_ctrl(ctrl, poller, local, port, plane, bond_mode) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ls]devmon_init_ping_ctrl for icmp failed.\n");
    devmon_destory_ping_ctrl(ctrl);
    devmon_show_ping_ctrl(&g_ping_ctrl_list);
    return -1;
  }
  list_add_tail(&ctrl->node, &g_ping_ctrl_list);
  devmon_show_ping_ctrl(&g_ping_ctrl_list);
  return 0;
}
}  // namespace

int devmon_add_ping_ctrl_for_one_port(const char *local, nrv_u32 port, nrv_u8 storage_net_type, int bond_mode) {
  std::lock_guard<std::mutex> lk(g_ping_ctrl_lock);
  return AddOnePortLocked(local, port, storage_net_type, bond_mode);
}

int devmon_add_ping_ctrl(const char *local_ip, nrv_u8 storage_net_type, int bond_mode) {
  if (local_ip == nullptr) return -1;
  if (!is_tcp_net_by_type(storage_net_type)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "net_type=%d is not tcp", storage_net_type);
    return 0;
  }
  if (strcmp(local_ip, "127.0.0.1") == 0 || strcmp(local_ip, "::1") == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[uvi_ping_ls]loop addr ip.");
    return 0;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[uvi_ping_ls]local=%s", local_ip);
  std::lock_guard<std::mutex> lk(g_ping_ctrl_lock);
  if (devmon_ping::IsUdpMode(bond_mode)) {
    for (nrv_u32 port = DEVMON_UDP_PORT_BASE; port < DEVMON_UDP_PORT_BASE + PING_UDP_SRC_PORT_NUM; ++port) {
      ping_event_ctrl_s *c = devmon_get_ping_ctrl(&g_ping_ctrl_list, local_ip, port);
      if (c != nullptr) {
        c->storage_net_type = storage_net_type;
        return 0;
      }
      if (AddOnePortLocked(local_ip, port, storage_net_type, bond_mode) != 0) {
        ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ls]fail to add the icmp ctrl.");
        return -1;
      }
    }
    return 0;
  }
  ping_event_ctrl_s *c = devmon_get_ping_ctrl(&g_ping_ctrl_list, local_ip, 0);
  if (c != nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[uvi_ping_ls]the ping echo ctrl already exist. local = %s", local_ip);
    c->storage_net_type = storage_net_type;
    return 0;
  }
  if (AddOnePortLocked(local_ip, 0, storage_net_type, bond_mode) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ls]fail to add the icmp ctrl.");
    return -1;
  }
  return 0;
}

int GetPingListNum() {
  std::lock_guard<std::mutex> lk(g_link_mgr_lock);
  nrv_map_ipv4_link_t *map = nrv_get_sub_health_ipv4_link_mgr();
  return map == nullptr ? 0 : map->size;
}

void FreePingCtrlResource() {
  if (GetPingListNum() != 0) return;
  std::lock_guard<std::mutex> lk(g_ping_ctrl_lock);
  while (list_is_empty(&g_ping_ctrl_list) == 0) {
    ping_event_ctrl_s *c = list_entry(g_ping_ctrl_list.next, ping_event_ctrl_s, node);
    list_del_node(&c->node);
    // The ping thread may be inside this control's handler: the poller closes the socket after it.
    if (c->ifd >= 0 && (c->poller == nullptr || NrvPollerCloseEvent(c->poller, &c->event) != 0)) {
      OruCloseFd(c->ifd, __func__, __LINE__);
    }
    c->ifd = -1;
    list_add_tail(&c->node, &g_ping_ctrl_retired);
  }
}

void devmon_ping_reap_retired() {
  std::lock_guard<std::mutex> lk(g_ping_ctrl_lock);
  while (list_is_empty(&g_ping_ctrl_retired) == 0) {
    ping_event_ctrl_s *c = list_entry(g_ping_ctrl_retired.next, ping_event_ctrl_s, node);
    list_del_node(&c->node);
    devmon_destory_ping_ctrl(c);
  }
}

bool devmon_ping_ctrl_live_locked(const ping_event_ctrl_s *ctrl) {
  for (list_head_t *n = g_ping_ctrl_list.next; n != &g_ping_ctrl_list; n = n->next) {
    if (list_entry(n, ping_event_ctrl_s, node) == ctrl) return true;
  }
  return false;
}
