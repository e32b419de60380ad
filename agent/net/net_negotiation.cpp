// The handshake every new storage-process connection starts with, and the ready-made connect
// sequences built on it.
#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "core/agent_sockio.h"
#include "net/agent_net_conn.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_peer_state.h"
#include "utility/oru_util.h"

// Called by init_net_conn after a failed connect to a VFS node, to replace port and nid before the
// next attempt. While it is null, or when it returns non-zero, the first failure ends the
// attempts.
int (*g_net_next_vfs)(int *port, uint32_t *nid) = nullptr;

namespace {

constexpr int kConnectAttempts = 3;
constexpr useconds_t kVbsRetryPauseUs = 1000 * 1000;

// A KVS node is addressed as NRV_MID_VBSHB, and a type not listed here goes out as NRV_MID_DGW
// instead of being refused.
uint8_t DstMidOf(int node_type) {
  switch (node_type) {
    case NRV_NODE_TYPE_VBS:
      return NRV_MID_VBS;
    case NRV_NODE_TYPE_VFS:
      return NRV_MID_VFS;
    case NRV_NODE_TYPE_KVS:
      return NRV_MID_VBSHB;
    case NRV_NODE_TYPE_MDC:
      return NRV_MID_MDC;
    default:
      return NRV_MID_DGW;
  }
}

uint32_t DstNidOf(uint32_t nid, int node_type) {
  // Here the type is itself the complete node id, so it must not be shifted or joined with nid.
  if (static_cast<uint32_t>(node_type) == NRV_NODE_ID_DGW) return NRV_NODE_ID_DGW;
  // The type is ORed in from bit 16 without masking, so nid must leave its bits clear and already
  // carry the cluster id above them: nid 0x500004 with type 2 gives 0x520004.
  return (static_cast<uint32_t>(node_type) << 16) | nid;
}

bool AckPasses(const nrv_message_head_t &ack) {
  // Only command and magic are compared. The answer's node ids and request id are not matched with
  // the request.
  return ack.cmd_type == NRV_CMD_NEGOTIATION_ACK && ack.magic == NRV_MSG_MAGIC;
}

// Drops a kept descriptor that is dead; true when a live one remains to be reused.
bool KeepLive(int *fd) {
  // Only -1 means that there is no connection, so a caller must set that before the first call; a
  // 0 would be tested as a real descriptor. The test does not wait and leaves pending bytes
  // unread.
  if (*fd != -1 && is_live_connection(*fd) != 0) {
    close_node_connect(*fd);
    *fd = -1;
    ORU_LOG(ORU_LOG_ERROR, "is_live_connection failed");
  }
  return *fd != -1;
}

// Sends the negotiation head and checks the answer head read by read_head: 0, or -1 (logged).
template <typename ReadHead>
int Exchange(int fd, nrv_message_head_t &head, int node_type, ReadHead read_head) {
  ssize_t n = write_to_node(fd, &head, NRV_MSG_HEAD_LEN);
  if (n != static_cast<ssize_t>(NRV_MSG_HEAD_LEN)) {
    ORU_LOG(ORU_LOG_ERROR, "send connection negotiation failed, written=%d, nodetype=%d", static_cast<int>(n),
            node_type);
    return -1;
  }
  // The same head takes the answer, so the request is wiped first and none of its fields can be
  // read as part of the answer.
  memset(&head, 0, sizeof(head));
  // The reader is passed in because the callers differ in how they wait. Either way less than a
  // full head fails, including the short count returned when the peer closes early.
  n = read_head(fd, &head, NRV_MSG_HEAD_LEN);
  if (n != static_cast<ssize_t>(NRV_MSG_HEAD_LEN)) {
    ORU_LOG(ORU_LOG_ERROR, "read connection negotiation ACK failed, rlen=%d, nodetype=%d", static_cast<int>(n),
            node_type);
    return -1;
  }
  if (!AckPasses(head)) {
    ORU_LOG(ORU_LOG_ERROR, "Read a wrong message,connection negotiation failed, msg_h.cmd_type=%u, nodetype=%d",
            head.cmd_type, node_type);
    return -1;
  }
  return 0;
}

}  // namespace

int net_connection_negotiation(int fd, uint32_t nid, int node_type, uint32_t agent_id) {
  nrv_message_head_t head;
  memset(&head, 0, sizeof(head));
  uint8_t dst_mid = DstMidOf(node_type);
  uint32_t dst_nid = DstNidOf(nid, node_type);
  uint64_t request_id = 0;
  if (node_type == NRV_NODE_TYPE_MDC) {
    // For an MDC node the request id carries the current time in seconds; for the other types it
    // stays 0.
    request_id = static_cast<uint64_t>(time(nullptr));
    ORU_LOG(ORU_LOG_DEBUG, "write info to mdc s_mid:%u, d_mid:%u, s_nid:%u, d_nid:%u, send_time:%llu", NRV_MID_AGENT,
            dst_mid, agent_id, dst_nid, static_cast<unsigned long long>(request_id));
  }
  agent_set_msg_head(&head, NRV_MID_AGENT, agent_id, dst_mid, dst_nid, NRV_CMD_NEGOTIATION_REQ, NRV_MSG_NET_POINT,
                     request_id);
  return Exchange(fd, head, node_type,
                  [](int f, void *b, size_t l) { return read_from_node(f, b, static_cast<uint32_t>(l)); });
}

// Sends the same head as net_connection_negotiation, except that the request id is 0 for an MDC
// node as well.
int net_connection_negotiation_timeout(int fd, uint32_t nid, int node_type, uint32_t agent_id) {
  nrv_message_head_t head;
  memset(&head, 0, sizeof(head));
  agent_set_msg_head(&head, NRV_MID_AGENT, agent_id, DstMidOf(node_type), DstNidOf(nid, node_type),
                     NRV_CMD_NEGOTIATION_REQ, NRV_MSG_NET_POINT, 0);
  // Bounded by the socket's receive time-out rather than read_from_node's retries.
  return Exchange(fd, head, node_type, [](int f, void *b, size_t l) { return do_read(f, b, l); });
}

int net_vbs_connection_negotiation(int fd, uint32_t vbs_nid) {
  nrv_message_head_t head;
  memset(&head, 0, sizeof(head));
  // Does not use DstMidOf, which would give NRV_MID_VBS: this link speaks to the iSCSI module on a
  // VBS node. The source is the fixed agent node id, so no id has to be allocated for it.
  agent_set_msg_head(&head, NRV_MID_AGENT, NRV_AGENT_FIXED_NID, NRV_MID_ISCSI, (NRV_NODE_TYPE_VBS << 16) | vbs_nid,
                     NRV_CMD_NEGOTIATION_REQ, NRV_MSG_NET_POINT, 0);
  if (write_to_node(fd, &head, NRV_MSG_HEAD_LEN) != static_cast<ssize_t>(NRV_MSG_HEAD_LEN)) {
    ORU_LOG(ORU_LOG_ERROR, "send connection negotiation failed.");
    return -1;
  }
  memset(&head, 0, sizeof(head));
  if (read_from_node(fd, &head, NRV_MSG_HEAD_LEN) != static_cast<ssize_t>(NRV_MSG_HEAD_LEN)) {
    ORU_LOG(ORU_LOG_ERROR, "read connection negotiation ACK failed.");
    return -1;
  }
  if (!AckPasses(head)) {
    ORU_LOG(ORU_LOG_ERROR, "Read a wrong message,connection negotiation failed.");
    return -1;
  }
  return 0;
}

int init_net_conn(const char *ip, int port, uint32_t nid, int *fd, int node_type, uint32_t agent_id) {
  if (fd == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "fd is null");
    return -1;
  }
  // From here on *fd is -1 and is set only after handshake and time-out have both succeeded, so a
  // caller finds either a usable connection or -1.
  if (KeepLive(fd)) return 0;
  // Only a failed connect is tried again, and without a pause. Once connected, a failed handshake
  // ends the call, as another attempt would meet the same process.
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    // On failure errno still holds the reason for the connect's end, and the ETIMEDOUT test below
    // relies on it. A call added in between could overwrite it.
    int s = get_node_connect(ip, port);
    if (s >= 0) {
      net_set_blocking(s);
      // The handshake's answer reads with what the accept's wait left of the receive time-out; the
      // answers after it with the whole time-out again.
      if (net_connection_negotiation(s, nid, node_type, agent_id) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "net_connection_negotiation failed,ip is %s,port is %d,fd is %d,connect_id is %u", ip,
                port, s, nid);
        close_node_connect(s);
        *fd = -1;
        return -1;
      }
      // Left on the remainder (1 ms at worst), every later read of the link would fail.
      if (net_set_recvtimeo(s) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "net_set_recvtimeo failed,ip is %s,port is %d,fd is %d", ip, port, s);
        close_node_connect(s);
        *fd = -1;
        return -1;
      }
      *fd = s;
      return 0;
    }
    // Not accepted within the receive time-out: the time this call may take is spent.
    if (errno == ETIMEDOUT) return -1;
    if (node_type == NRV_NODE_TYPE_VFS) {
      // Changes the local port and nid, so the next attempt goes to another VFS node at the same
      // ip. Both must change together, as the handshake names the node by nid.
      if (g_net_next_vfs == nullptr || g_net_next_vfs(&port, &nid) != 0) return -1;
    }
  }
  return -1;
}

int init_net_conn_with_timeout(const char *ip, int port, uint32_t nid, int *fd, const process_net_info *net_info) {
  if (fd == nullptr || net_info == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "fd is null");
    return -1;
  }
  if (KeepLive(fd)) return 0;
  // One second covers the connect and the wait for its accept; what is left of it bounds the
  // handshake's read. There is a single attempt, so a node that is down costs the caller little
  // time.
  struct timeval lim = {1, 0};
  int s = get_node_connect_with_timeout(ip, port, lim);
  if (s < 0) return -1;
  net_set_blocking(s);
  if (net_connection_negotiation_timeout(s, nid, net_info->nodetype, net_info->agent_id) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "net connection_negotiation failed");
    close_node_connect(s);
    *fd = -1;
    return -1;
  }
  // The handshake's answer shared the limit with the accept's wait; the answers after it get all of it.
  if (setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &lim, sizeof(lim)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "setsockopt(SO_RCVTIMEO) failed, errno=%d", errno);
    close_node_connect(s);
    *fd = -1;
    return -1;
  }
  *fd = s;
  return 0;
}

// Unlike init_net_conn it does not look at a descriptor already in *fd: success overwrites it and
// failure leaves it as it was. The caller must have closed an old connection before.
int init_vbs_conn(const char *ip, int port, uint32_t vbs_nid, int *fd) {
  if (fd == nullptr) return -1;
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    int s = get_node_connect(ip, port);
    if (s < 0 && errno == ETIMEDOUT) {
      ORU_LOG(ORU_PEER_ECHO(ORU_LOG_ERROR), "connect vbs fail,ip=%s,port=%d,vbs_nid=%u", ip, port, vbs_nid);
      return -1;  // not accepted within the receive time-out: the time this call may take is spent
    }
    if (s < 0) {
      ORU_LOG(ORU_PEER_ECHO(ORU_LOG_ERROR), "connect vbs fail,will sleep 1 second,ip=%s,port=%d,vbs_nid=%u", ip, port,
              vbs_nid);
      // Blocks the calling thread. Three failed connects add three seconds of pauses to the time
      // of the connects themselves.
      usleep(kVbsRetryPauseUs);
      continue;
    }
    const char *failed = nullptr;
    // As in init_net_conn: the whole receive time-out again once the handshake is answered.
    if (net_set_blocking(s) != 0) {
      failed = "net_set_blocking failed";
    } else if (net_vbs_connection_negotiation(s, vbs_nid) != 0) {
      failed = "net_vbs_connection_negotiation failed";
    } else if (net_set_recvtimeo(s) != 0) {
      failed = "net_set_recvtimeo failed";
    }
    // The steps share one exit, so the new socket is closed whichever of them failed. There is no
    // further attempt after a connect that worked.
    if (failed != nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "%s", failed);
      close_node_connect(s);
      return -1;
    }
    *fd = s;
    return 0;
  }
  return -1;
}

int net_get_mdc_socket(const char *ip, int port, uint32_t mdc_nid, int *fd, uint32_t agent_id) {
  if (ip == nullptr || fd == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param is null");
    return DA_ERR_PARA;
  }
  // Starting from -1 rules out reuse, so each call opens a new connection, which the caller then
  // owns. The caller's *fd changes only on success.
  int s = -1;
  if (init_net_conn(ip, port, mdc_nid, &s, NRV_NODE_TYPE_MDC, agent_id) != 0) {
    ORU_LOG(ORU_PEER_ECHO(ORU_LOG_ERROR), "cannt connect mdc: ip=%s,port=%d,mdc_nid=%u", ip, port, mdc_nid);
    // Every failure of connect or handshake becomes this one code, apart from DA_ERR_PARA for a
    // null argument.
    return NRV_MDC_CONNECT_FAILED;
  }
  *fd = s;
  return 0;
}
