// Listening sockets of the plain and the TLS port and their listener threads.
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "config/oru_sys_val.h"
#include "safemem/safemem.h"
#include "core/agent_epoll.h"
#include "core/agent_intake.h"
#include "config/agent_ip.h"
#include "bindrule/bind_rule.h"
#include "config/listen_ip.h"
#include "core/agent_listen.h"
#include "core/agent_peer_admit.h"
#include "core/agent_rx_conn.h"
#include "core/agent_sockio.h"
#include "core/agent_tls.h"
#include "core/core_settings.h"
#include "utility/oru_log.h"
#include "utility/oru_peer_state.h"
#include "utility/oru_timer.h"
#include "utility/oru_util.h"

agent_socket g_agent_socket = {0, {-1, -1}, 0};
agent_socket g_openssl_socket = {0, {-1, -1}, 0};
volatile uint8_t g_agent_manager_ip_changed = 0;
volatile uint8_t g_openssl_manager_ip_changed = 0;

namespace {

std::atomic<bool> g_listeners_run{true};
pthread_t g_plain_thread;
pthread_t g_tls_thread;
bool g_plain_started = false;
bool g_tls_started = false;
uint32_t g_ctx_verify_timer_id = 0;

// The connection time-out each listening socket of the two listeners carries (ms -1: none known). An
// accepted socket inherits SO_RCVTIMEO and SO_SNDTIMEO from its listening socket on Linux, so they are
// set once there instead of twice per connection.
struct ListenTimeout {
  int fd = -1;
  long ms = -1;
};
ListenTimeout g_listen_timeout[2][2];  // [plain, TLS][slot]

ListenTimeout *listen_timeout_of(const agent_socket *s, int i) {
  if (i < 0 || i >= 2) return nullptr;
  if (s == &g_agent_socket) return &g_listen_timeout[0][i];
  if (s == &g_openssl_socket) return &g_listen_timeout[1][i];
  return nullptr;
}

// True when connections accepted from listen_fd now come with the current time-out. Otherwise the
// listening socket gets it for the connections still to come, and the caller sets it on those it
// accepts in this pass (queued before the change, they were made with the old one).
// True while the listening socket holds a connection not yet accepted. The kernel makes a socket and
// its file before it looks at the queue and frees them again when the queue is empty, so an accept
// that fails costs as much as one that succeeds; a look with poll costs neither.
bool connection_pending(int listen_fd) {
  struct pollfd p = {listen_fd, POLLIN, 0};
  return poll(&p, 1, 0) != 0;  // an error: let accept say what it is
}

bool listener_carries_timeout(int listen_fd, int ssl_flag) {
  const agent_socket *s = ssl_flag != 0 ? &g_openssl_socket : &g_agent_socket;
  const long want = nrv_core::conn_timeout_ms();
  for (int i = 0; i < 2; ++i) {
    ListenTimeout *t = listen_timeout_of(s, i);
    if (s->socket_fd[i] != listen_fd || t->fd != listen_fd) continue;
    if (want > 0 && t->ms == want) return true;
    t->ms = want > 0 && net_set_timeout(listen_fd, want) == 0 ? want : -1;
    return false;
  }
  return false;
}

// Each listener waits on an epoll instance of its own: its listening sockets stay registered from cycle
// to cycle instead of a select that registers and removes them on every wait. `armed` holds the
// descriptor registered for each slot (-1: none); a slot that gets a new descriptor or is closed
// forgets it, and a descriptor left beyond socket_num is taken out.
struct ListenWait {
  int epfd = -1;
  int armed[2] = {-1, -1};
};
ListenWait g_listen_wait[2];  // [plain, TLS]

ListenWait *listen_wait_of(const agent_socket *s) {
  if (s == &g_agent_socket) return &g_listen_wait[0];
  if (s == &g_openssl_socket) return &g_listen_wait[1];
  return nullptr;
}

void forget_armed(const agent_socket *s, int i) {
  if (ListenWait *w = listen_wait_of(s); w != nullptr && i >= 0 && i < 2) w->armed[i] = -1;
}

// Registers the slots to wait on; false when the epoll instance cannot serve this cycle.
bool arm_slots(ListenWait *w, const agent_socket *s) {
  if (w->epfd < 0) {
    w->epfd = epoll_create1(EPOLL_CLOEXEC);
    if (w->epfd < 0) return false;
  }
  for (int i = 0; i < 2; ++i) {
    const bool wanted = i < s->socket_num && s->socket_fd[i] >= 0;
    if (w->armed[i] >= 0 && (!wanted || w->armed[i] != s->socket_fd[i])) {
      (void)epoll_ctl(w->epfd, EPOLL_CTL_DEL, w->armed[i], nullptr);
      w->armed[i] = -1;
    }
    if (!wanted || w->armed[i] >= 0) continue;
    struct epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.u32 = static_cast<uint32_t>(i);
    if (epoll_ctl(w->epfd, EPOLL_CTL_ADD, s->socket_fd[i], &ev) != 0 && errno != EEXIST) return false;
    w->armed[i] = s->socket_fd[i];
  }
  return true;
}

const nrv_ip_family_t &mgmt_family() {
  return g_inet_family[g_agent_sys_val.manager_ip_family == IP_FAMILY_IPV6 ? 1 : 0];
}

// The node's management address counts as loop-back when the family's loop-back text begins with it
// (an empty address therefore does).
bool manager_ip_is_loop() {
  const nrv_ip_family_t &fam = mgmt_family();
  size_t n = strnlen(g_agent_sys_val.node_manager_ip, fam.ip_lenth);
  return strncmp(fam.loop_ip, g_agent_sys_val.node_manager_ip, n) == 0;
}

// The name of a listening address in the once-per-absence log state.
std::string listen_address_text(const char *ip, int port) {
  return std::string("listen ") + ip + ":" + std::to_string(port);
}

void close_slot(agent_socket *s, int i) {
  if (s->socket_fd[i] >= 0) OruCloseFd(s->socket_fd[i], __func__, __LINE__);  // leaves the epoll set too
  s->socket_fd[i] = -1;
  forget_armed(s, i);
  if (ListenTimeout *t = listen_timeout_of(s, i)) *t = ListenTimeout{};
}

// `what` and the port as the warning of a held port names them: whoever read that warning finds here
// when the port was taken at last.
void reopen_slots(agent_socket *s, int port, const char *name, const char *what) {
  for (int i = 0; i < s->socket_num && i < 2; ++i) {
    if (s->socket_fd[i] != -1 || agent_socket_slot_repeats(s, i)) continue;
    if (agent_transport_socket_init(s, i, port) == 0) {
      ORU_LOG(ORU_LOG_INFO, "recreate socket %s.socket_fd[%d] sucess: %s %d served on %s", name, i, what, port,
              GetSocketIpStrig(s, i));
    } else {
      ORU_LOG(ORU_PEER_ECHO(ORU_LOG_ERROR), "create socket %s.socket_fd[%d] failure", name, i);
    }
  }
}

// A cycle's work before its wait: the reaction to a management address change, then the reopening.
void listener_prepare(agent_socket *s, int ssl_flag) {
  if (ssl_flag == 0) {
    check_manage_ip_change();
    reopen_slots(s, g_agent_sys_val.listen_port, "g_agent_socket", "plain port");
  } else {
    if (g_openssl_manager_ip_changed == 1) {
      close_slot(s, 0);
      s->socket_num = 2;
      g_openssl_manager_ip_changed = 0;
    }
    reopen_slots(s, g_agent_sys_val.listen_port - 1, "g_openssl_socket", "TLS port");
  }
}

void listener_cycle(agent_socket *s, int ssl_flag) {
  sched_yield();
  listener_prepare(s, ssl_flag);
  if (ssl_flag != 0) clear_openssl_ctx_list();
  fd_set set;
  FD_ZERO(&set);
  SetSelectSocket(&set, s, ssl_flag);
}

}  // namespace

void set_agent_socket_num() {
  g_agent_socket.socket_fd[0] = -1;
  g_agent_socket.socket_fd[1] = -1;
  if (manager_ip_is_loop()) {
    g_agent_socket.socket_num = 1;
    g_agent_socket.is_loop_ip = 1;
  } else if (g_agent_sys_val.norvane_openssl_switch != 0) {
    g_agent_socket.socket_num = 1;
    g_agent_socket.is_loop_ip = 0;
  } else {
    g_agent_socket.socket_num = 2;
    g_agent_socket.is_loop_ip = 0;
  }
}

void set_openssl_socket_num() {
  g_openssl_socket.socket_fd[0] = -1;
  g_openssl_socket.socket_fd[1] = -1;
  if (manager_ip_is_loop()) {
    g_openssl_socket.socket_num = 1;
    g_openssl_socket.is_loop_ip = 1;
  } else {
    g_openssl_socket.socket_num = 2;
    g_openssl_socket.is_loop_ip = 0;
  }
}

const char *GetSocketIpStrig(agent_socket *p_socket, int index) {
  const nrv_ip_family_t &fam = mgmt_family();
  const int32_t family = g_agent_sys_val.manager_ip_family;
  // A sandbox (NORVANE_ROOT set) keeps to its machine: nrv_listen_ip turns every address that is not a
  // loop-back one to the loop-back address, the one a command named among them.
  if (p_socket->socket_num == 2) {
    return index == 0 ? nrv_listen_ip(g_agent_sys_val.node_manager_ip, family, "the node's management address")
                      : fam.loop_ip;
  }
  if (p_socket->is_loop_ip == 1) {
    // While TLS is on the plain port carries the unauthenticated tool commands: it stays on the
    // loop-back address even where the plan would bind every address.
    if (p_socket == &g_agent_socket && g_agent_sys_val.norvane_openssl_switch != 0) return fam.loop_ip;
    return nrv_listen_ip(fam.address_family == AF_INET6 ? "::" : "0.0.0.0", family, nullptr);
  }
  return fam.loop_ip;
}

bool agent_socket_slot_repeats(agent_socket *p_socket, int index) {
  const int32_t family = g_agent_sys_val.manager_ip_family;
  nrv_sockaddr_t mine;
  if (nrv_inet_pton(GetSocketIpStrig(p_socket, index), 0, &mine, family) != 0) return false;
  // A lower slot has its address first; a higher one only while it is open (it kept the address from a
  // plan before the change, as slot 1 keeps the loop-back address when slot 0 is turned to it).
  for (int j = 0; j < p_socket->socket_num && j < 2; ++j) {
    if (j == index || (j > index && p_socket->socket_fd[j] < 0)) continue;
    nrv_sockaddr_t other;
    if (nrv_inet_pton(GetSocketIpStrig(p_socket, j), 0, &other, family) != 0) continue;
    const bool same = family == IP_FAMILY_IPV6
                          ? memcmp(&mine.v6.sin6_addr, &other.v6.sin6_addr, sizeof(in6_addr)) == 0
                          : mine.v4.sin_addr.s_addr == other.v4.sin_addr.s_addr;
    if (same) return true;
  }
  return false;
}

int agent_transport_socket_init(agent_socket *p_socket, int index, int listen_port) {
  oru_peer_try();
  if (p_socket == nullptr || index < 0 || index >= 2) {
    ORU_LOG(ORU_LOG_ERROR, "input para error");
    return 1;
  }
  const nrv_ip_family_t &fam = mgmt_family();
  int fd = socket(static_cast<int>(fam.address_family), SOCK_STREAM, 0);
  if (fd < 0) {
    ORU_LOG(ORU_LOG_ERROR, "transport  service can't create a socket");
    return 1;
  }
  int on = 1;
  // The connection time-out is set here, where every accepted connection inherits it.
  const long timeout_ms = nrv_core::conn_timeout_ms();
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 || set_dupfd_cloesec(fd) != 0 ||
      set_non_blocking(fd) != 0 || net_set_timeout(fd, timeout_ms) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "transport  service setsockopt failed.");
    close(fd);
    return 1;
  }
  char ip[64];
  snprintf(ip, sizeof(ip), "%s", GetSocketIpStrig(p_socket, index));
  nrv_sockaddr_t addr;
  if (nrv_inet_pton(ip, listen_port, &addr, g_agent_sys_val.manager_ip_family) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "nrv_inet_pton failed");
    close(fd);
    return -1;
  }
  // A port another program holds is tried again every cycle until it is free: said once while it is
  // held, then at debug, like a peer that is away. errno is kept for the caller, which names the port's
  // holder when it is in use.
  const std::string where = listen_address_text(ip, listen_port);
  if (nrv_bind(fd, reinterpret_cast<sockaddr *>(&addr), fam.sockaddr_size) != 0) {
    const int err = errno;
    ORU_LOG(oru_peer_failed(where.c_str(), ORU_LOG_ERROR), "errno=%d, transport service bind failed", err);
    close(fd);
    errno = err;
    return 1;
  }
  if (listen(fd, 128) != 0) {
    const int err = errno;
    ORU_LOG(oru_peer_failed(where.c_str(), ORU_LOG_ERROR), "transport service can't listen a socket");
    close(fd);
    errno = err;
    return 1;
  }
  (void)oru_peer_reached(where.c_str());  // the caller says that the socket is back
  p_socket->socket_fd[index] = fd;
  forget_armed(p_socket, index);
  if (ListenTimeout *t = listen_timeout_of(p_socket, index)) *t = {fd, timeout_ms > 0 ? timeout_ms : -1};
  return 0;
}

int agent_transport_service_init(int initType) {
  agent_socket *s;
  int port;
  if (initType == 1) {
    set_agent_socket_num();
    s = &g_agent_socket;
    port = g_agent_sys_val.listen_port;
  } else if (initType == 2) {
    set_openssl_socket_num();
    s = &g_openssl_socket;
    port = g_agent_sys_val.listen_port - 1;
  } else {
    ORU_LOG(ORU_LOG_ERROR, "not expect socket type(%d)", initType);
    return 1;
  }
  for (int i = 0; i < s->socket_num; ++i) {
    if (agent_socket_slot_repeats(s, i)) continue;
    if (agent_transport_socket_init(s, i, port) != 0) {
      const int err = errno;
      // Neither port fails the start: the TLS port is the management service's way in, the plain one the
      // node's tools'. Each is retried every cycle, and whoever holds it is said once, where the person
      // who started the agent sees it.
      if (err == EADDRINUSE) {
        listen_port_held_warn(initType == 2 ? "TLS port" : "plain port", GetSocketIpStrig(s, i), port);
      }
      if (initType == 1) {
        ORU_LOG(ORU_LOG_ERROR, "init g_agent_socket g_agent_sys_val.listen_port=%d fail~~~", port);
      } else {
        ORU_LOG(ORU_LOG_ERROR, "init g_openssl_socket by openssl_listen_port=%d fail~~~", port);
      }
    }
    ORU_LOG(ORU_LOG_DEBUG, "socket_fd[%d]=%d", i, s->socket_fd[i]);  // a slot that failed has its error line
  }
  return 0;
}

int InitUvoTransportService() {
  if (agent_transport_service_init(1) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Init agent transport service(no openssl) failed.");
    return 1;
  }
  if (agent_transport_service_init(2) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Init agent transport service(openssl) failed.");
    return 1;
  }
  return 0;
}

void check_manage_ip_change() {
  if (g_agent_manager_ip_changed != 1) return;
  if (g_agent_sys_val.norvane_openssl_switch != 0) {
    g_agent_socket.socket_num = 1;
    if (g_agent_socket.is_loop_ip == 1) close_slot(&g_agent_socket, 0);
  } else {
    close_slot(&g_agent_socket, 0);
    g_agent_socket.socket_num = 2;
  }
  g_agent_manager_ip_changed = 0;
  g_agent_socket.is_loop_ip = 0;
}

int agent_transport_accept_socket(int listen_fd, int ssl_flag) {
  const bool inherited = listener_carries_timeout(listen_fd, ssl_flag);
  for (;;) {
    nrv_sockaddr_t peer;
    socklen_t len = sizeof(peer);
    // Close-on-exec from the start (no window in which a script started meanwhile inherits it), and a
    // TLS connection non-blocking for the handshake on the loop: two fcntl calls each fewer.
    int fd = accept4(listen_fd, reinterpret_cast<sockaddr *>(&peer), &len,
                     SOCK_CLOEXEC | (ssl_flag != 0 ? SOCK_NONBLOCK : 0));
    if (fd < 0) {
      int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK) return 0;
      if (err == EINTR || err == ECONNABORTED) {
        ORU_LOG(ORU_LOG_ERROR, "%s, accept failed", strerror(err));
        return 0;
      }
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        // Out of descriptors or memory: the listening socket itself is fine; try again next cycle.
        ORU_LOG(ORU_LOG_ERROR, "%s, accept failed", strerror(err));
        return 0;
      }
      ORU_LOG(ORU_LOG_ERROR, "%s, client accept failed", strerror(err));
      return 1;
    }
    char ip[64] = {0};
    int port = 0;
    int32_t fam = peer.v4.sin_family == AF_INET6 ? IP_FAMILY_IPV6 : IP_FAMILY_IPV4;
    if (nrv_inet_ntop(ip, &port, &peer, fam) == 0) {
      ORU_LOG(ORU_LOG_DEBUG, "accept peer %s:%d", ip, port);
    } else {
      ip[0] = '\0';
    }
    // Tool commands only while TLS is on: the plain port is then on the loop-back address, and its peers
    // are owner-checked.
    const bool tool_only = ssl_flag == 0 && g_agent_sys_val.norvane_openssl_switch != 0;
    const nrv_core::mgmt_peer who =
        nrv_core::mgmt_peer_judge(fd, reinterpret_cast<const sockaddr *>(&peer), ip, tool_only);
    if (!who.admitted) {
      close(fd);
      continue;
    }
    if (!inherited && net_set_timeout(fd, nrv_core::conn_timeout_ms()) != 0) {
      close(fd);
      continue;
    }
    auto *ud = static_cast<ev_user_data_t *>(calloc(1, sizeof(ev_user_data_t)));
    if (ud == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "%s, malloc p_user_data failed", strerror(errno));
      close(fd);
      continue;
    }
    ud->peer_len = static_cast<uint8_t>(std::min<size_t>(len, sizeof(ud->peer)));
    memcpy(ud->peer, &peer, ud->peer_len);
    (void)strncpy_s(ud->peer_text, sizeof(ud->peer_text), ip, sizeof(ud->peer_text) - 1);
    if (ssl_flag != 0) {
      // The handshake itself runs on the event loop, many at once, on a non-blocking socket (a plain
      // connection is read with MSG_DONTWAIT instead). A stalled peer never holds this thread.
      SSL *ssl = openssl_accept_prepare(fd);
      if (ssl == nullptr) {
        ORU_LOG(ORU_LOG_ERROR, "get ssl is null pointer");
        close(fd);
        free(ud);
        continue;
      }
      ud->openssl_flag = 1;
      ud->p_ssl = ssl;
    }
    if (!nrv_core::rx_conn_admit(fd, ud, ssl_flag != 0, tool_only, who)) free_ssl_data(ud, fd);
    if (!connection_pending(listen_fd)) return 0;  // every pending connection taken
  }
}

void SetSelectSocket(fd_set *set, agent_socket *socket, int sslFlage) {
  ListenWait *w = listen_wait_of(socket);
  if (w != nullptr && arm_slots(w, socket)) {
    struct epoll_event ev[2];
    int n = epoll_wait(w->epfd, ev, 2, 1000);
    if (n < 0) {
      if (errno != EINTR) ORU_LOG(ORU_LOG_ERROR, "%s, select error", strerror(errno));
      return;
    }
    for (int k = 0; k < n; ++k) {
      const int i = static_cast<int>(ev[k].data.u32);
      if (i >= socket->socket_num || i > 1 || socket->socket_fd[i] < 0) continue;
      if (agent_transport_accept_socket(socket->socket_fd[i], sslFlage) == 1) close_slot(socket, i);
    }
    return;
  }
  // Without the epoll instance: the select of old, on the slots it can hold.
  int maxfd = -1;
  for (int i = 0; i < socket->socket_num && i < 2; ++i) {
    int fd = socket->socket_fd[i];
    if (fd >= 0 && fd < FD_SETSIZE) {
      FD_SET(fd, set);
      if (fd > maxfd) maxfd = fd;
    }
  }
  struct timeval tv = {1, 0};
  int ret = select(maxfd + 1, set, nullptr, nullptr, &tv);
  if (ret < 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s, select error", strerror(errno));
    return;
  }
  if (ret == 0) return;
  for (int i = 0; i < socket->socket_num && i <= 1; ++i) {
    int fd = socket->socket_fd[i];
    if (fd < 0 || fd >= FD_SETSIZE || !FD_ISSET(fd, set)) continue;
    if (agent_transport_accept_socket(fd, sslFlage) == 1) close_slot(socket, i);
  }
}

void *agent_transport_service_handle(void *arg) {
  (void)arg;
  pthread_setname_np(pthread_self(), "agent_listen");
  (void)ev_thread_batch();
  while (g_listeners_run.load()) listener_cycle(&g_agent_socket, 0);
  return nullptr;
}

void *agent_transport_openssl_handle(void *arg) {
  (void)arg;
  pthread_setname_np(pthread_self(), "agent_tls_lsn");  // at most 15 characters, or the name is refused
  (void)ev_thread_batch();
  while (g_listeners_run.load()) listener_cycle(&g_openssl_socket, 1);
  return nullptr;
}

int start_transport_thread_service() {
  g_listeners_run = true;
  if (pthread_create(&g_plain_thread, nullptr, agent_transport_service_handle, nullptr) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "failed to create a transport thread");
    return 1;
  }
  g_plain_started = true;
  return 0;
}

int start_transport_openssl_service() {
  g_listeners_run = true;
  if (pthread_create(&g_tls_thread, nullptr, agent_transport_openssl_handle, nullptr) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "failed to create a transport openssl thread");
    return 1;
  }
  g_tls_started = true;
  if (agent_nrv_timer_create(check_ctx_verify_Callback, 3600000, NRV_TIMER_MODE_PERIODIC, &g_ctx_verify_timer_id) !=
      0) {
    ORU_LOG(ORU_LOG_ERROR, "failed to create a ctx_verify timer,");
    return 1;
  }
  return 0;
}

void TEST_agent_transport_reopen(int ssl_flag) {
  if (ssl_flag == 0) {
    reopen_slots(&g_agent_socket, g_agent_sys_val.listen_port, "g_agent_socket", "plain port");
  } else {
    reopen_slots(&g_openssl_socket, g_agent_sys_val.listen_port - 1, "g_openssl_socket", "TLS port");
  }
}

void TEST_agent_transport_cycle(int ssl_flag) {
  listener_prepare(ssl_flag == 0 ? &g_agent_socket : &g_openssl_socket, ssl_flag);
}

void TEST_agent_transport_stop() {
  g_listeners_run = false;
  if (g_plain_started) pthread_join(g_plain_thread, nullptr);
  if (g_tls_started) pthread_join(g_tls_thread, nullptr);
  g_plain_started = g_tls_started = false;
  for (agent_socket *s : {&g_agent_socket, &g_openssl_socket}) {
    close_slot(s, 0);
    close_slot(s, 1);
  }
}
