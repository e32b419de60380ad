// Opening, testing and closing loop-back connections to storage processes.
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "config/agent_ip.h"
#include "config/oru_ini.h"
#include "config/oru_sys_val.h"
#include "config/oru_time_out.h"
#include "file_config/oru_outbound_peer.h"
#include "net/agent_net_conn.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_peer_state.h"
#include "utility/oru_util.h"

namespace {

constexpr int kDefaultRecvTimeout = 120;  // seconds, when the time-out table lacks the key
constexpr int kSynRetries = 4;

int ClusterFamily() { return g_agent_sys_val.cluster_ip_family == IP_FAMILY_IPV6 ? IP_FAMILY_IPV6 : IP_FAMILY_IPV4; }

int RecvTimeoutSeconds() {
  int t = 0;
  if (agent_time_out_get("agent_recv_time_out", &t) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get agent receive time out from conf fail.");
    return kDefaultRecvTimeout;
  }
  ORU_LOG(ORU_LOG_DEBUG, "agent receive time out %d", t);
  return t;
}

void LogErrno(const char *what, int level = ORU_LOG_ERROR) {
  int err = errno;
  ORU_LOG(level, "%s, error number = %d, error string = %s", what, err, strerror(err));
}

std::string PeerName(const char *ip, int port) { return std::string(ip) + ":" + std::to_string(port); }

// A listener the link may not use leaves the storage process as absent as no listener at all: the
// refusal has said so (once), and the callers' lines that carry it up follow the peer's state.
void RefusedListener(const char *ip, int port) { (void)oru_peer_failed(PeerName(ip, port).c_str(), ORU_LOG_ERROR); }

// How long a connection waits to be accepted before anything is sent: as long as its answer may take (a
// storage process busy for a while accepts late). A limit of 0 (no time-out on the socket) waits the
// default.
std::chrono::milliseconds AcceptWait(const timeval &lim) {
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::seconds(lim.tv_sec) +
                                                                          std::chrono::microseconds(lim.tv_usec));
  return wait.count() > 0 ? wait : std::chrono::seconds(kDefaultRecvTimeout);
}

// What a receive time-out of lim leaves for the first read after the accept's wait: the two share it, as
// the first read waited for a late accept before the owner check. A limit of 0 (none) stays none.
timeval LeftForTheRead(const timeval &lim, std::chrono::milliseconds left) {
  if (lim.tv_sec <= 0 && lim.tv_usec <= 0) return lim;
  return timeval{static_cast<time_t>(left.count() / 1000), static_cast<suseconds_t>(left.count() % 1000 * 1000)};
}

// A refused link: the refusal's errno (ETIMEDOUT: not accepted within its time) outlives the close.
void DropRefused(const char *ip, int port, int fd, const char *func) {
  const int err = errno;
  RefusedListener(ip, port);
  OruCloseFd(fd, func, __LINE__);
  errno = err;
}

int SetInt(int fd, int level, int opt, int value) { return setsockopt(fd, level, opt, &value, sizeof(value)); }

// Socket of the cluster family with its address filled, or -1.
int NewSocket(const char *ip, int port, nrv_sockaddr_t *addr, const char *create_fail) {
  int family = ClusterFamily();
  if (ip == nullptr || !is_ip_valid_with_family(ip, family)) {
    ORU_LOG(ORU_LOG_ERROR, "%s is invalid ip", ip == nullptr ? "(null)" : ip);
    return -1;
  }
  int fd = socket(static_cast<int>(g_inet_family[family].address_family), SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    LogErrno(create_fail);
    return -1;
  }
  if (fd == 0) ORU_LOG(ORU_LOG_INFO, "south_socket=0");
  memset(addr, 0, sizeof(*addr));
  if (nrv_inet_pton(ip, port, addr, family) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "nrv_inet_pton failed");
    OruCloseFd(fd, __func__, __LINE__);
    return -1;
  }
  return fd;
}

}  // namespace

int get_ip_port_mdc_nid(char ip_out[64], int *port, uint32_t *mdc_nid) {
  if (ip_out == nullptr || port == nullptr || mdc_nid == nullptr) {
    ORU_LOG(ORU_LOG_INFO, "get_ip_port_mdc_nid para error");
    return -1;
  }
  char file[256];
  char id[64] = {0};
  char port_text[64] = {0};
  if (DumpMdcConfigFilePath(file, sizeof(file)) != 0 ||
      read_profile_string("NRV_MID_MDC", "mdc_id", id, sizeof(id), "", file) != 0 ||
      read_profile_string("NRV_MID_MDC", "mdc_port", port_text, sizeof(port_text), "", file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get mdc ip and port from profile failed");
    return -1;
  }
  const char *loop = g_inet_family[ClusterFamily()].loop_ip;
  snprintf(ip_out, 64, "%s", loop);
  *mdc_nid = static_cast<uint32_t>(atoi(id));
  *port = atoi(port_text);
  return 0;
}

int connect_services_node(const char *ip, int port) {
  oru_peer_try();
  int timeout = RecvTimeoutSeconds();
  nrv_sockaddr_t addr;
  int fd = NewSocket(ip, port, &addr, "Create socket failed");
  if (fd < 0) return -1;
  // The kernel's SYN count still ends a connect nobody answers no later than a blocking one did; the
  // receive time-out bounds the connect and the wait for its accept together.
  if (SetInt(fd, IPPROTO_TCP, TCP_SYNCNT, kSynRetries) != 0) LogErrno("setockopt(SO_SNDTIMEO).");
  ORU_LOG(ORU_LOG_DEBUG, "connect start");
  socklen_t len = g_inet_family[ClusterFamily()].sockaddr_size;
  std::chrono::milliseconds left(0);
  const OruConnect made = OruOutboundConnect(fd, reinterpret_cast<sockaddr *>(&addr), len, OruLinkPeers::kMapUsers,
                                             "storage process link", AcceptWait(timeval{timeout, 0}), &left);
  if (made == OruConnect::kFailed) {
    int err = errno;
    nrv_sockaddr_t local;
    socklen_t local_len = sizeof(local);
    char local_ip[64] = "";
    int local_port = 0;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &local_len) != 0 ||
        nrv_inet_ntop(local_ip, &local_port, &local, ClusterFamily()) != 0) {
      local_ip[0] = '\0';
    }
    // A storage process that is not running is tried again by its callers every cycle: its absence is
    // logged once per change of its state, the repeats at debug level.
    int level = oru_peer_failed(PeerName(ip, port).c_str(), ORU_LOG_ERROR);
    ORU_LOG(level, "connect fail: [%s]:[%d] can't connect to [%s]:[%d] on localhost.", local_ip, local_port, ip,
            port);
    errno = err;
    LogErrno("connect", level);
    OruCloseFd(fd, __func__, __LINE__);
    errno = err;
    return -1;
  }
  if (made == OruConnect::kRefused) {
    DropRefused(ip, port, fd, __func__);
    return -1;
  }
  if (oru_peer_reached(PeerName(ip, port).c_str())) {
    ORU_LOG(ORU_LOG_INFO, "connect to [%s]:[%d] on localhost again.", ip, port);
  }
  struct timeval tv = LeftForTheRead(timeval{timeout, 0}, left);
  if (SetInt(fd, SOL_SOCKET, SO_KEEPALIVE, 1) != 0) {
    LogErrno("setsockopt SO_KEEPALIVE.");
  } else if (SetInt(fd, IPPROTO_TCP, TCP_NODELAY, 1) != 0) {
    LogErrno("setsockopt TCP_NODELAY failed.");
  } else if (SetInt(fd, SOL_SOCKET, SO_REUSEADDR, 1) != 0) {
    LogErrno("setockopt(SO_REUSEADDR).");
  } else if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) {
    LogErrno("setockopt(SO_RCVTIMEO).");
  } else {
    return fd;
  }
  OruCloseFd(fd, __func__, __LINE__);
  return -1;
}

int connect_services_node_with_timeout(const char *ip, int port, struct timeval lim) {
  oru_peer_try();
  nrv_sockaddr_t addr;
  int fd = NewSocket(ip, port, &addr, "Can't create socket");
  if (fd < 0) return -1;
  bool ok = false;
  std::chrono::milliseconds left(0);
  OruConnect made = OruConnect::kFailed;
  // The limit bounds the connect and the wait for its accept together, as it bounded the connect alone.
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &lim, sizeof(lim)) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &lim, sizeof(lim)) != 0) {
    LogErrno("setockopt(SO_RCVTIMEO).");
  } else if (SetInt(fd, SOL_SOCKET, SO_KEEPALIVE, 1) != 0) {
    LogErrno("setsockopt SO_KEEPALIVE.");
  } else if (SetInt(fd, IPPROTO_TCP, TCP_NODELAY, 1) != 0) {
    LogErrno("setsockopt TCP_NODELAY failed.");
  } else if (SetInt(fd, SOL_SOCKET, SO_REUSEADDR, 1) != 0) {
    LogErrno("setockopt(SO_REUSEADDR).");
  } else if ((made = OruOutboundConnect(fd, reinterpret_cast<sockaddr *>(&addr),
                                        g_inet_family[ClusterFamily()].sockaddr_size, OruLinkPeers::kMapUsers,
                                        "storage process link", AcceptWait(lim), &left)) == OruConnect::kFailed) {
    const int err = errno;
    ORU_LOG(oru_peer_failed(PeerName(ip, port).c_str(), ORU_LOG_ERROR), "Can't connect to %s:%d on localhost.", ip,
            port);
    errno = err;
  } else if (made == OruConnect::kOk) {
    if (oru_peer_reached(PeerName(ip, port).c_str())) {
      ORU_LOG(ORU_LOG_INFO, "connect to [%s]:[%d] on localhost again.", ip, port);
    }
    const timeval read_lim = LeftForTheRead(lim, left);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &read_lim, sizeof(read_lim)) != 0) {
      LogErrno("setockopt(SO_RCVTIMEO).");
    } else {
      ok = true;
    }
  } else {
    DropRefused(ip, port, fd, __func__);
    return -1;
  }
  if (ok) return fd;
  const int err = errno;
  OruCloseFd(fd, __func__, __LINE__);
  errno = err;
  return -1;
}

int net_recv_timeout_seconds() {
  const int t = RecvTimeoutSeconds();
  return t > 0 ? t : kDefaultRecvTimeout;
}

int get_node_connect(const char *ip, int port) {
  int fd = connect_services_node(ip, port);
  if (fd < 0) {
    const int err = errno;
    ORU_LOG(ORU_PEER_ECHO(ORU_LOG_ERROR), "connect to local port failed.");
    errno = err;
    return -1;
  }
  ORU_LOG(ORU_LOG_DEBUG, "connect info, ip is %s, port is %d, fd is %d", ip, port, fd);
  return fd;
}

int get_node_connect_with_timeout(const char *ip, int port, struct timeval lim) {
  int fd = connect_services_node_with_timeout(ip, port, lim);
  if (fd < 0) {
    const int err = errno;
    ORU_LOG(ORU_PEER_ECHO(ORU_LOG_ERROR), "connect to local port failed.");
    errno = err;
    return -1;
  }
  ORU_LOG(ORU_LOG_DEBUG, "connect info, ip is %s, port is %d, fd is %d", ip, port, fd);
  return fd;
}

int close_node_connect(int fd) {
  if (shutdown(fd, SHUT_RDWR) != 0) LogErrno("shutdown failed.");
  if (OruCloseFd(fd, __func__, __LINE__) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "close failed.");
    return -1;
  }
  return 0;
}

int net_set_nonblocking(int fd) {
  if (fd < 0) {
    ORU_LOG(ORU_LOG_ERROR, "Invalid parameter, fd[%d]", fd);
    return -1;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) {
    LogErrno("fcntl(F_GETFL)");
    return -1;
  }
  if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    LogErrno("fcntl(F_SETFL)");
    return -1;
  }
  return 0;
}

int net_set_blocking(int fd) {
  if (fd < 0) {
    ORU_LOG(ORU_LOG_ERROR, "Invalid parameter, fd[%d]", fd);
    return -1;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) {
    LogErrno("fcntl(F_GETFL) error");
    return -1;
  }
  if (fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    LogErrno("fcntl(F_SETFL) error");
    return -1;
  }
  return 0;
}

int net_set_recvtimeo(int fd) {
  struct timeval tv = {RecvTimeoutSeconds(), 0};
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) {
    LogErrno("setockopt(SO_RCVTIMEO) error");
    return -1;
  }
  return 0;
}

int get_sock_opt(int fd) {
  int value = 0;
  socklen_t len = sizeof(value);
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &value, &len) != 0) {
    LogErrno("getsockopt SO_ERROR:");
    return -1;
  }
  return 0;
}

int is_live_connection(int fd) {
  if (fd < 0 || fd >= FD_SETSIZE) {
    ORU_LOG(ORU_LOG_ERROR, " error sockfd  =%d", fd);
    return -1;
  }
  if (get_sock_opt(fd) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get_sock_opt error");
    return -1;
  }
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(fd, &readable);
  struct timeval zero = {0, 0};
  if (select(fd + 1, &readable, nullptr, nullptr, &zero) <= 0) return 0;
  char byte;
  ssize_t n = recv(fd, &byte, 1, MSG_PEEK);
  if (n <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "recv errno fd=%d %s", fd, n == 0 ? "peer closed" : strerror(errno));
    return -1;
  }
  return 0;
}
