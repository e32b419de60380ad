// The outbound link: one connection per request to the management service, plain or TLS.
#include <errno.h>
#include <stdio.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>

#include "config/oru_sys_val.h"
#include "config/agent_ip.h"
#include "core/agent_manage_link.h"
#include "core/agent_sockio.h"
#include "core/agent_tls.h"
#include "file_config/oru_outbound_peer.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_peer_state.h"
#include "utility/oru_util.h"

namespace {
constexpr int kDefaultManageTimeout = 180;  // seconds: node_connect_manage_timeout's default
}  // namespace

void oru_set_conn_timeout(int socket, int seconds) {
  struct timeval tv = {seconds, 0};
  if (setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "setsockopt(SO_SNDTIMEO) error");
  }
}

int oru_connect_to_manage(int port, char *ip) {
  if (ip == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "connect_norvane_to_manage input para failed");
    return DA_ERR_PARA;
  }
  int family = g_agent_sys_val.manager_ip_family == IP_FAMILY_IPV6 ? IP_FAMILY_IPV6 : IP_FAMILY_IPV4;
  const nrv_ip_family_t &row = g_inet_family[family];
  // The management service never runs behind this node's own loop-back address; an empty address
  // counts as loop-back too.
  if (is_loop_ip(ip, 0)) {
    ORU_LOG(oru_peer_failed(kNoManagerPeer, ORU_LOG_ERROR), "manager ip is %s, operation failed", row.loop_ip);
    return -1;
  }
  int fd = socket(static_cast<int>(row.address_family), SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ORU_LOG(ORU_LOG_ERROR, "Can't create socket");
    return -1;
  }
  nrv_sockaddr_t addr;
  if (nrv_inet_pton(ip, port, &addr, family) != 0) {
    ORU_LOG_ERRNO(errno);
    ORU_LOG(ORU_LOG_ERROR, "nrv_inet_pton failed");
    OruCloseFd(fd, __func__, __LINE__);
    return -1;
  }
  oru_set_conn_timeout(fd, g_agent_sys_val.connect_timeout);
  char peer[SYS_VAL_IP_LEN + 32];
  snprintf(peer, sizeof(peer), "management service %s:%d", ip, port);
  // The connect keeps its own bound (connect_timeout); it and, for a management address that is one of
  // this node's own (only the node's users may listen there), the wait for a service busy for a while to
  // accept are one wait as long as the answer may take (no time-out set: the setting's default).
  const int answer_limit = g_agent_sys_val.sent_recv_manage_timeout > 0 ? g_agent_sys_val.sent_recv_manage_timeout
                                                                         : kDefaultManageTimeout;
  const auto connect_limit = g_agent_sys_val.connect_timeout > 0
                                 ? std::chrono::milliseconds(std::chrono::seconds(g_agent_sys_val.connect_timeout))
                                 : std::chrono::milliseconds::max();
  std::chrono::milliseconds left(0);
  const OruConnect made =
      OruOutboundConnect(fd, reinterpret_cast<sockaddr *>(&addr), row.sockaddr_size, OruLinkPeers::kMapUsers,
                         "management service link", std::chrono::seconds(answer_limit), &left, connect_limit);
  if (made == OruConnect::kFailed) {
    ORU_LOG(oru_peer_failed(peer, ORU_LOG_ERROR), "Can't connect to ip=%s,port =%d on localhost", ip, port);
    OruCloseFd(fd, __func__, __LINE__);
    return -1;
  }
  if (made == OruConnect::kRefused) {
    OruCloseFd(fd, __func__, __LINE__);
    return -1;
  }
  if (oru_peer_reached(peer)) ORU_LOG(ORU_LOG_INFO, "%s reached again", peer);
  int on = 1;
  if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "setsockopt TCP_NODELAY failed");
    OruCloseFd(fd, __func__, __LINE__);
    return -1;
  }
  // The link's one exchange (with its TLS handshake) gets what the connect and the accept's wait left of
  // the setting's time-out, so that a late accept does not lengthen the request.
  const long io_ms = g_agent_sys_val.sent_recv_manage_timeout > 0
                         ? static_cast<long>(left.count())
                         : static_cast<long>(g_agent_sys_val.sent_recv_manage_timeout) * 1000L;
  if (net_set_timeout(fd, io_ms) != 0) {
    OruCloseFd(fd, __func__, __LINE__);
    return -1;
  }
  return fd;
}

void free_ssl_and_close_fd(ev_user_data_t *user_data, int socket_fd) {
  if (user_data == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "parameter is null");
  } else if (user_data->openssl_flag == 1 && user_data->p_ssl != nullptr) {
    norvane_ssl_free(user_data->p_ssl);
    user_data->p_ssl = nullptr;
  }
  OruCloseFd(socket_fd, __func__, __LINE__);
}

int oru_check_input_para(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  return check_input_para(p_req, p_rsp);
}

int send_req_to_manage(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_DEBUG, "send req to manage start");
  if (req == nullptr || rsp == nullptr) {
    if (rsp != nullptr) rsp->status = DA_ERR_PARA;
    ORU_LOG(ORU_LOG_ERROR, "param is NULL");
    return 1;
  }
  if (req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "req value is NULL!");
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  const bool tls = g_agent_sys_val.norvane_openssl_switch != 0;
  int port = g_agent_sys_val.manager_port + (tls ? 1 : 0);
  // A try repeated while the service stays away names the port once more, then at debug level.
  if (tls) ORU_LOG(ORU_PEER_ECHO(ORU_LOG_INFO), "send req to manage port=%d", port);

  int need = get_ip_len_from_version(req->version);
  if (req->length < static_cast<uint32_t>(need)) {
    ORU_LOG(ORU_LOG_ERROR, "check request msg length failed, msg_length=%u, need length:%d", req->length, need);
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  char manager_ip[SYS_VAL_IP_LEN];
  memcpy(manager_ip, g_agent_sys_val.manager_ip, sizeof(manager_ip));
  manager_ip[sizeof(manager_ip) - 1] = '\0';
  if (command_parameter_check(manager_ip) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check request msg manager_ip failed");
    rsp->status = DA_ERR_PARA;
    return 1;
  }

  oru_peer_try();
  int fd = oru_connect_to_manage(port, manager_ip);
  if (fd < 0) {
    ORU_LOG(ORU_PEER_ECHO(ORU_LOG_ERROR), "oru_connect_to_manage failed");
    return 1;
  }
  ev_user_data_t link = {tls ? 1 : 0, nullptr};
  if (tls) {
    link.p_ssl = openssl_connect(fd);
    if (link.p_ssl == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "openssl_connect fail");
      OruCloseFd(fd, __func__, __LINE__);
      return 1;
    }
  }

  int result = 1;
  // The request header goes out in host order, {type, length}, exactly as the response writer lays
  // out {status, length}.
  uvi_agent_comm_struct out = {req->type, req->length, req->value};
  uvi_agent_comm_struct in = {0, 0, nullptr};
  uint8_t version = 0;
  if (write_data_to_client(fd, &out, &link) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write agent req to manage failed");
  } else if (read_data_from_client(fd, &in, &link, &version) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "read data from manager failed");
    free(in.value);
  } else {
    rsp->status = in.reserved;
    rsp->length = in.length;
    rsp->value = in.value;
    result = 0;
  }
  free_ssl_and_close_fd(&link, fd);
  return result;
}
