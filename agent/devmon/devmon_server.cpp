/*
 * Serves the device monitor's loopback TCP port: a poller event on the listening socket accepts a
 * connection, and later events on that connection receive or send one message at a time. A message
 * is a fixed-length head followed by the segments it describes, and each connection's node keeps
 * the byte counts that let a transfer cut short resume on the next event. Queued messages go out
 * in order, with write interest held while there is something to send. Closing has two stages:
 * nrv_net_conn_pre_close_uvo takes the connection out of use and parks its node on a release list,
 * and nrv_check_delay_release_conn frees it after a delay. The poller, the connection map and that
 * list sit in g_sub_health_ctrl, so they must be set up before InitServerSocket and
 * nrv_dev_mon_dispatch run.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "bindrule/bind_rule.h"
#include "config/oru_sys_val.h"
#include "core/agent_epoll.h"
#include "devmon/devmon_bounds.h"
#include "devmon/devmon_conf.h"
#include "devmon/devmon_ctrl.h"
#include "utility/oru_list.h"
#include "utility/oru_sub_health_log.h"

sub_health_ctrl_t g_sub_health_ctrl;
std::mutex g_link_mgr_lock;
std::mutex g_link_conn_detect_lock;

namespace {
nrv_event_t g_local_tcp_event;
// Takes the payload of messages being dropped. All connections share it, because what lands here
// is never read.
char g_drop_buf[DEVMON_DROP_BUF_LEN];

// This is the GNU strerror_r, which may return a static string and leave buf untouched, so callers
// must print the returned pointer and not buf.
const char *ServerErrText(int err, char *buf, size_t len) { return strerror_r(err, buf, len); }

// Wall-clock seconds, which can jump either way. 0 stands for an unreadable clock, and
// nrv_check_delay_release_conn treats it as such.
long NowSec() {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
  return ts.tv_sec;
}

// 1 all moved; 0 some or none for now; 2 peer closed; -1 error.
int nrv_tcp_read_uvo(int fd, void *buf, long count, nrv_u32 *out) {
  *out = 0;
  if (count < 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "len should not less than 0!");
    return -1;
  }
  ssize_t n = recv(fd, buf, static_cast<size_t>(count), 0);
  if (n < 0) {
    // Nothing to read now, or a signal came first: neither is a failure, and the caller goes on
    // from its saved counts at a later event.
    if (errno == EAGAIN || errno == EINPROGRESS || errno == EINTR) return 0;
    char eb[128];
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "recv failed, errno=%d, %s", errno, ServerErrText(errno, eb, sizeof(eb)));
    return -1;
  }
  // recv also returns 0 when 0 bytes were asked for, so only a positive count makes it mean that
  // the peer closed.
  if (n == 0 && count > 0) return 2;
  *out = static_cast<nrv_u32>(n);
  // With 100 bytes asked for and 60 arrived, this returns 0 with *out at 60. Callers must
  // therefore add *out to their count before they look at the result.
  return n == count ? 1 : 0;
}

// Gives the same results as nrv_tcp_read_uvo, *out included, for bytes handed to the socket.
int nrv_tcp_write_uvo(int fd, const void *buf, long count, nrv_u32 *out) {
  *out = 0;
  if (count < 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "len should not less than 0!");
    return -1;
  }
  // Without MSG_NOSIGNAL, writing to a connection the peer has closed raises SIGPIPE, which by
  // default ends the process; with it the call fails with EPIPE.
  ssize_t n = send(fd, buf, static_cast<size_t>(count), MSG_NOSIGNAL);
  if (n < 0) {
    if (errno == EAGAIN || errno == EINPROGRESS || errno == EINTR) return 0;
    char eb[128];
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "send failed, errno=%d, %s", errno, ServerErrText(errno, eb, sizeof(eb)));
    return -1;
  }
  if (n == 0 && count > 0) return 2;
  *out = static_cast<nrv_u32>(n);
  return n == count ? 1 : 0;
}

// Frees the segments but leaves the head as it is: a receiver dropping the message still needs the
// segment count and lengths to skip the rest of it.
void FreeSegBufs(nrv_message_block_t *msg) {
  bool key = nrv_message_carries_key(msg);
  for (int i = 0; i < NRV_MESSAGE_SEGMENT_DESC_NUM_MAX; ++i) {
    // A cut-short key blob is zeroed too (see nrv_message_free).
    if (key && msg->seg_buf[i] != nullptr && i < msg->head.seg_num) {
      // A plain memset just before free may be removed by the compiler; explicit_bzero may not.
      explicit_bzero(msg->seg_buf[i], msg->head.seg_desc[i].length);
    }
    free(msg->seg_buf[i]);
    // Cleared so that freeing the whole message later does not free the segment twice.
    msg->seg_buf[i] = nullptr;
  }
}

// A message being received is ours whatever its head says: a head cut short or failing its check
// does not keep it from being freed.
void DiscardRecv(nrv_client_node *cn) {
  if (cn->rcving_msg == nullptr) return;
  cn->rcving_msg->head.magic = NRV_MSG_MAGIC;
  nrv_message_free(cn->rcving_msg);
  cn->rcving_msg = nullptr;
}

// Only forgets the message and does not free it: the caller must have freed it or hold its own
// pointer to it.
void ResetRecv(nrv_client_node *cn) {
  cn->rcving_msg = nullptr;
  cn->rlen_rcved = 0;
  cn->cur_rcvbuf_id = 0;
  memset(cn->rlen_segbuf_rcved, 0, sizeof(cn->rlen_segbuf_rcved));
}

// As with ResetRecv, the message itself stays with the caller.
void ResetSend(nrv_client_node *cn) {
  cn->snding_msg = nullptr;
  cn->wlen_sent = 0;
  cn->cur_sndbuf_id = 0;
  memset(cn->wlen_segbuf_sent, 0, sizeof(cn->wlen_segbuf_sent));
}

// A ts of all ones marks a message that is being dropped. Failure is reported through that mark
// and not through the result, which is always 0. The receiver calls this again each time it
// resumes, so segments that already have a buffer are passed over.
int tcp_conn_prepare_rcv_buf_uvo(nrv_message_block_t *msg) {
  if (msg->ts == ~0ull) return 0;
  for (int i = 0; i < msg->head.seg_num; ++i) {
    if (msg->seg_buf[i] != nullptr) continue;
    nrv_u32 len = msg->head.seg_desc[i].length;
    bool bad = false;
    if (len == 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "seg[%d].length is 0, not match seg_num:%hhu cmd_type:0x%x", i,
                         msg->head.seg_num, msg->head.cmd_type);
      bad = true;
    } else if ((msg->seg_buf[i] = static_cast<char *>(malloc(len))) == nullptr) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "tcp_conn_rcv_buf_palloc faild. size = %u", len);
      bad = true;
    }
    if (bad) {
      // Buffers obtained for earlier segments go too: a message is received whole or dropped
      // whole.
      FreeSegBufs(msg);
      msg->ts = ~0ull;
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "tcp_conn_prepare_rcv_buf_uvo failed, begin to drop message!\n");
      return 0;
    }
  }
  return 0;
}

int tcp_conn_recv_ev_handle_uvo(void *data);
int tcp_conn_send_ev_handle_uvo(void *data);
int TcpConnCloseEventHandle(void *data);

// Sends at most one message per call and returns 1 once it is fully out; otherwise it passes on
// the code of the write that stopped it, or 0 with nothing to send. Write interest stays on after
// a finished message, so the next writable event takes the next one from the queue.
int tcp_conn_msg_send_uvo(nrv_client_node *cn) {
  if (cn->snding_msg == nullptr) {
    while (!list_is_empty(&cn->send_msg_list)) {
      auto *m = list_entry(list_del_first_node(&cn->send_msg_list), nrv_message_block_t, msg_node);
      if (nrv_message_header_check_uvo(&m->head) == 0) {
        cn->snding_msg = m;
        break;
      }
      ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "Invalid msg.");
      nrv_message_free(m);
    }
    // An idle socket is nearly always writable, so keeping write interest with an empty queue
    // would wake the poller without end.
    if (cn->snding_msg == nullptr) {
      (void)NrvPollerUpdateEvent(cn->poller, &cn->event, NRV_EV_READ | NRV_EV_HUP);
      return 0;
    }
    (void)NrvPollerUpdateEvent(cn->poller, &cn->event, NRV_EV_READ | NRV_EV_WRITE | NRV_EV_HUP);
  }
  if (!cn->event.active) return 0;
  nrv_message_block_t *msg = cn->snding_msg;
  nrv_u32 moved = 0;
  // wlen_sent counts the head first and then each finished segment, so it is below the head length
  // only while part of the head is still unsent.
  if (cn->wlen_sent < NRV_MSG_HEAD_LEN) {
    int r = nrv_tcp_write_uvo(cn->fd, reinterpret_cast<char *>(&msg->head) + cn->wlen_sent,
                              NRV_MSG_HEAD_LEN - cn->wlen_sent, &moved);
    cn->wlen_sent += moved;
    if (r != 1) return r;
  }
  // The segment index lives in the node, so a later call resumes in the segment where the last one
  // stopped. With segments of 100 and 50 bytes and 30 of the second sent, it comes back at index
  // 1, offset 30, with 20 bytes to go.
  for (; cn->cur_sndbuf_id < msg->head.seg_num; ++cn->cur_sndbuf_id) {
    int i = cn->cur_sndbuf_id;
    nrv_u32 len = msg->head.seg_desc[i].length;
    if (cn->wlen_segbuf_sent[i] < len) {
      int r = nrv_tcp_write_uvo(cn->fd, msg->seg_buf[i] + cn->wlen_segbuf_sent[i], len - cn->wlen_segbuf_sent[i],
                                &moved);
      cn->wlen_segbuf_sent[i] += moved;
      if (r != 1) return r;
    }
    cn->wlen_sent += len;
  }
  // The node lets go of the message before it is freed, so nrv_destory_client_node cannot free it
  // again.
  ResetSend(cn);
  nrv_message_free(msg);
  return 1;
}

// A failed send is logged and returned as -1; closing the connection is left to the receive and
// close handlers.
int nrv_tcp_conn_send_uvo(nrv_client_node *cn) {
  int r = tcp_conn_msg_send_uvo(cn);
  if (r == 1) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "send success fd=%#x\n", static_cast<unsigned>(cn->fd));
    return 0;
  }
  if (r == 0) return 0;
  if (r == 2 || r == -1) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Peer closed. when send fd=%#x, ret=%d\n", static_cast<unsigned>(cn->fd), r);
  } else {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Unkown send_ret: %d. fd=%#x\n", r, static_cast<unsigned>(cn->fd));
  }
  return -1;
}

// Hands on at most one complete message per event. What nrv_handle_msg returns does not affect the
// connection; only a failed or ended read closes it.
int nrv_tcp_conn_recv_uvo(nrv_client_node *cn) {
  nrv_message_block_t *msg = nullptr;
  int r = tcp_conn_msg_recv_uvo(cn, &msg);
  if (r == 1) {
    (void)nrv_handle_msg(cn, msg);
    return 0;
  }
  if (r == 0) return 0;
  if (r == 2 || r == -1) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Peer closed when recv. fd=%#x, ret=%d\n", static_cast<unsigned>(cn->fd), r);
  } else {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Unkown recv ret: %d. fd=%#x", r, static_cast<unsigned>(cn->fd));
  }
  // A peer that closed its side, or a stream that cannot be read on, is closed here: left open it
  // would be readable again at once, a busy loop.
  (void)nrv_net_conn_pre_close_uvo(cn);
  return -1;
}

int tcp_conn_recv_ev_handle_uvo(void *data) { return nrv_tcp_conn_recv_uvo(static_cast<nrv_client_node *>(data)); }
int tcp_conn_send_ev_handle_uvo(void *data) { return nrv_tcp_conn_send_uvo(static_cast<nrv_client_node *>(data)); }
// Closes on hang-up without reading what may still be waiting in the socket.
int TcpConnCloseEventHandle(void *data) {
  auto *cn = static_cast<nrv_client_node *>(data);
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "recv close msg. fd=%#x, status=%d\n", static_cast<unsigned>(cn->fd), cn->cn_status);
  return nrv_net_conn_pre_close_uvo(cn);
}

// Binds to the loopback address only, so other hosts cannot connect. The family follows the
// cluster's, and local clients have to use the same one: ::1 when cluster_ip_family is 1,
// otherwise 127.0.0.1. The caller owns the returned descriptor; -1 means failure.
int nrv_init_local_listen() {
  bool v6 = g_agent_sys_val.cluster_ip_family == 1;
  int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    char eb[128];
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "socket failed, errno = %d, %s", errno, ServerErrText(errno, eb, sizeof(eb)));
    return -1;
  }
  int on = 1;
  // SO_REUSEADDR lets a restarted agent bind while connections of the previous run are still in
  // TIME_WAIT.
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "set failed.");
    close(fd);
    return -1;
  }
  sockaddr_storage ss{};
  socklen_t len;
  int rc;
  if (v6) {
    auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(g_devmon_loop_port));
    rc = inet_pton(AF_INET6, "::1", &a->sin6_addr);
    len = sizeof(*a);
  } else {
    auto *a = reinterpret_cast<sockaddr_in *>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(g_devmon_loop_port));
    rc = inet_pton(AF_INET, "127.0.0.1", &a->sin_addr);
    len = sizeof(*a);
  }
  char eb[128];
  if (rc != 1) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "pton faild, errno = %d, str = %s", errno, ServerErrText(errno, eb, sizeof(eb)));
    close(fd);
    return -1;
  }
  if ((rc = nrv_bind(fd, reinterpret_cast<sockaddr *>(&ss), len)) != 0) {
    // Saved before logging and close, either of which may change errno.
    const int err = errno;  // the late start tells a port taken (EADDRINUSE) from other failures
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "bind failed. ret=%d", rc);
    close(fd);
    errno = err;
    return -1;
  }
  if (listen(fd, 1024) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "listen failed! errno=%d, err: %s", errno, ServerErrText(errno, eb, sizeof(eb)));
    close(fd);
    return -1;
  }
  return fd;
}

// Accept's socket options: 0, or -1 after logging.
int SetAcceptedOptions(int fd) {
  int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "set keepalive failed. fd=%#x", static_cast<unsigned>(fd));
    return -1;
  }
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "set reuseaddr failed. fd=%#x", static_cast<unsigned>(fd));
    return -1;
  }
  // Connections share the dispatching thread, so a blocking read on a half-arrived message would
  // hold up all the others. The flags are read first so that the ones already set are kept.
  int fl = fcntl(fd, F_GETFL);
  if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "set nonblock failed. fd=%#x", static_cast<unsigned>(fd));
    return -1;
  }
  // Head and segments go out in separate sends; without TCP_NODELAY a small one could wait for the
  // peer to acknowledge the one before it.
  if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "set nodelay failed. fd=%#x", static_cast<unsigned>(fd));
    return -1;
  }
  return 0;
}

// The agent's event table registers descriptors below EV_MAX_FD only, and the management ports take
// theirs there: a monitor connection moves above it when the descriptor limit leaves room, so that the
// monitor's connections never take a descriptor a management connection needs. Without room it stays
// where it is (the port's bound holds it).
int AboveEventTable(int fd) {
  // Picks the lowest free descriptor at or above EV_MAX_FD. A duplicate does not inherit
  // close-on-exec, hence the CLOEXEC form. Both numbers refer to the same socket, so closing the
  // old one leaves the connection open, and the caller must use the returned number from then on.
  const int high = fcntl(fd, F_DUPFD_CLOEXEC, EV_MAX_FD);
  if (high < 0) return fd;
  close(fd);
  return high;
}
}  // namespace

// The capacity sizes the table in advance and is not a limit: nrv_map_client_node_put does not
// check it. Zero and anything from 2^30 up are refused.
nrv_map_client_node_t *nrv_create_client_node_map(nrv_u32 capacity) {
  if (capacity == 0 || capacity >= (1u << 30)) return nullptr;
  auto *map = new (std::nothrow) nrv_map_client_node_t();
  if (map == nullptr) return nullptr;
  map->capacity = capacity;
  map->table.reserve(capacity);
  return map;
}

// A descriptor already in the map keeps its node, and the call returns -1. The map holds plain
// pointers and does not own the nodes.
int nrv_map_client_node_put(nrv_map_client_node_t *map, int fd, nrv_client_node *cn) {
  if (map == nullptr || cn == nullptr) return -1;
  return map->table.emplace(fd, cn).second ? 0 : -1;
}

nrv_client_node *nrv_map_client_node_get(nrv_map_client_node_t *map, int fd) {
  if (map == nullptr) return nullptr;
  auto it = map->table.find(fd);
  return it == map->table.end() ? nullptr : it->second;
}

// Takes the node out without freeing it; null when the descriptor is not in the map, so removing
// it twice does no harm.
nrv_client_node *nrv_map_client_node_del(nrv_map_client_node_t *map, int fd) {
  if (map == nullptr) return nullptr;
  auto it = map->table.find(fd);
  if (it == map->table.end()) return nullptr;
  nrv_client_node *cn = it->second;
  map->table.erase(it);
  return cn;
}

nrv_client_node *nrv_create_client_node(nrv_poller_t *poller) {
  auto *cn = static_cast<nrv_client_node *>(calloc(1, sizeof(nrv_client_node)));
  if (cn == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "No Mem for client node.\n");
    return nullptr;
  }
  // These are the fields whose empty state is not the zero that calloc leaves: 0 is a valid
  // descriptor, and user 0 is root.
  cn->fd = -1;
  cn->peer_uid = static_cast<uid_t>(-1);
  cn->poller = poller;
  nrv_init_event_uvo(&cn->event);
  list_init_head(&cn->send_msg_list);
  list_init_head(&cn->link_watch_set);
  list_init_head(&cn->delay_release_node);
  return cn;
}

// Neither closes the descriptor nor unlinks the node from the map or the release list; both must
// be done before this call.
void nrv_destory_client_node(nrv_client_node *cn) {
  if (cn == nullptr) return;
  // What a closed connection still held is freed with it.
  DiscardRecv(cn);
  nrv_message_free(cn->snding_msg);
  while (!list_is_empty(&cn->send_msg_list)) {
    nrv_message_free(list_entry(list_del_first_node(&cn->send_msg_list), nrv_message_block_t, msg_node));
  }
  free(cn);
}

// Returns 1 with a whole message in *out, which then belongs to the caller; 0 when more bytes are
// needed or a message was dropped; 2 when the peer closed; -1 on an error. Progress is kept in the
// node, so a message may arrive over any number of calls.
int tcp_conn_msg_recv_uvo(nrv_client_node *cn, nrv_message_block_t **out) {
  *out = nullptr;
  if (cn->rcving_msg == nullptr) {
    cn->rcving_msg = nrv_message_alloc();
    if (cn->rcving_msg == nullptr) return -1;
  }
  if (!cn->event.active) return 0;
  nrv_message_block_t *msg = cn->rcving_msg;
  nrv_u32 moved = 0;
  // Once the head is complete rlen_rcved no longer falls below its length, so the head is checked
  // once per message and later calls go straight to the segments.
  if (cn->rlen_rcved < NRV_MSG_HEAD_LEN) {
    int r = nrv_tcp_read_uvo(cn->fd, reinterpret_cast<char *>(&msg->head) + cn->rlen_rcved,
                             NRV_MSG_HEAD_LEN - cn->rlen_rcved, &moved);
    cn->rlen_rcved += moved;
    if (r != 1) return r;
    // A head failing its check is never used to read on: the stream cannot be trusted past it.
    if (nrv_message_header_check_uvo(&msg->head) != 0) return -1;
  }
  tcp_conn_prepare_rcv_buf_uvo(msg);
  for (; cn->cur_rcvbuf_id < msg->head.seg_num; ++cn->cur_rcvbuf_id) {
    int i = cn->cur_rcvbuf_id;
    nrv_u32 len = msg->head.seg_desc[i].length;
    // A reference, so adding to it updates the progress kept in the node.
    nrv_u32 &got = cn->rlen_segbuf_rcved[i];
    if (got < len) {
      nrv_u32 want = len - got;
      char *dst;
      // The bytes of a dropped message still have to be read, or the next head would be looked for
      // in the middle of its payload.
      if (msg->ts == ~0ull) {
        if (want > DEVMON_DROP_BUF_LEN) want = DEVMON_DROP_BUF_LEN;
        dst = g_drop_buf;
      } else {
        dst = msg->seg_buf[i] + got;
      }
      int r = nrv_tcp_read_uvo(cn->fd, dst, want, &moved);
      got += moved;
      if (got > len) {
        ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "seg buf rcved len(%u) should not bigger than len in seg desc(%u)!", got, len);
        return -1;
      }
      if (r != 1) return r;
      // Reached only while dropping, when the scratch buffer was filled but the segment goes on;
      // otherwise a full read completes the segment. A segment two and a half times the buffer's
      // size takes at least three events.
      if (got < len) return 0;
    }
    cn->rlen_rcved += len;
  }
  // From here the message belongs to this call alone, and the next call starts a new one.
  ResetRecv(cn);
  // The dropped message has been read to its end, so the stream stands at the next head and the
  // connection stays usable.
  if (msg->ts == ~0ull) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "no mem for the received message, drop!");
    nrv_message_free(msg);
    return 0;
  }
  *out = msg;
  return 1;
}

// Takes ownership of msg in every case: it is either queued or freed, and the caller must not use
// it afterwards. Queueing alone sends nothing; nrv_msg_put starts that.
void nrv_add_devmon_msg(nrv_client_node *cn, nrv_message_block_t *msg) {
  if (cn == nullptr || msg == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "%s:Param err. NULL pointer.\n", __func__);
    nrv_message_free(msg);
    return;
  }
  if (cn->cn_status == CN_CLOSING) {  // nobody would ever send or free it
    nrv_message_free(msg);
    return;
  }
  list_add_tail(&msg->msg_node, &cn->send_msg_list);
}

// Tries to send at once. This first attempt also turns on write interest, which an idle connection
// does not have, so that whatever is left goes out on later events.
void nrv_msg_put(nrv_client_node *cn) {
  if (cn == nullptr || cn->cn_status == CN_CLOSING) return;
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "send msg to agent fd=%#x\n", static_cast<unsigned>(cn->fd));
  (void)nrv_tcp_conn_send_uvo(cn);
}

// The node stays allocated after this returns, so handlers further up the call chain may still
// look at it. A second call on a closing connection does nothing and returns 0.
int nrv_net_conn_pre_close_uvo(nrv_client_node *cn) {
  if (cn == nullptr) return -1;
  if (cn->cn_status == CN_CLOSING) return 0;
  // Set before the rest, so that from here on nrv_add_devmon_msg frees what it is given and
  // nrv_msg_put does nothing.
  cn->cn_status = CN_CLOSING;
  devmon_conn_give_back(cn);
  (void)nrv_map_client_node_del(g_sub_health_ctrl.map_cn, cn->fd);
  DiscardRecv(cn);
  ResetRecv(cn);
  if (cn->fd >= 0) {
    // A descriptor that could not be unregistered is left open here and closed when the node is
    // released.
    if (NrvPollerStopEvent(cn->poller, &cn->event) != 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "failed. tcp_conn = %#lx\n", reinterpret_cast<unsigned long>(cn));
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "net_conn stop failed");
    } else {
      close(cn->fd);
      // Only now, since the map removal above looks the node up by this number. The -1 also tells
      // the release step that nothing is left to close.
      cn->fd = -1;
    }
  }
  // Linking a node that is already in the list would corrupt the list.
  if (list_check_in_queue(&cn->delay_release_node)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "is in release list %p, fd:%d,status:%d", static_cast<void *>(cn), cn->fd,
                       cn->cn_status);
    return -1;
  }
  cn->releaseTime = NowSec();
  list_add_tail(&cn->delay_release_node, &g_sub_health_ctrl.delay_release_list);
  return 0;
}

// Nodes are appended as they close, so the oldest comes first and the loop stops at the first one
// not yet due.
void nrv_check_delay_release_conn(sub_health_ctrl_t *shc) {
  long now = NowSec();
  while (!list_is_empty(&shc->delay_release_list)) {
    auto *cn = list_entry(list_get_first_node(&shc->delay_release_list), nrv_client_node, delay_release_node);
    long diff = now - cn->releaseTime;
    // An unreadable clock at either end (0) releases the node at once. The negative bound covers a
    // clock set back: a node closed at 10000 with the clock now at 2000 gives -8000, and without
    // that test it would wait until the clock caught up.
    bool due = cn->releaseTime == 0 || now == 0 || diff > DEVMON_RELEASE_DELAY_SEC || diff < -DEVMON_RELEASE_DELAY_SEC;
    if (!due) break;
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "release time=%d, current time%d", static_cast<int>(cn->releaseTime),
                       static_cast<int>(now));
    list_del_node(&cn->delay_release_node);
    // A watcher sits in two lists and leaves both before its callbacks run. The finalizer comes
    // first, and the watcher is not touched after the destroy callback.
    while (!list_is_empty(&cn->link_watch_set)) {
      auto *w = list_entry(list_del_first_node(&cn->link_watch_set), nrv_watcher_t, link_watch_set);
      list_del_node(&w->watcher_chain);
      if (w->watcher_fnz != nullptr) w->watcher_fnz(w);
      if (w->watcher_self_destory != nullptr) w->watcher_self_destory(w);
    }
    if (cn->fd >= 0) close(cn->fd);  // its unregistration had failed
    nrv_destory_client_node(cn);
  }
}

int InitServerSocket() {
  int fd = nrv_init_local_listen();
  if (fd < 0) return -1;
  // Stored before the event is registered, because nrv_net_loop_server_accept takes the listening
  // descriptor from here.
  g_sub_health_ctrl.loop_fd = fd;
  NrvInitEventData(&g_local_tcp_event, fd, &g_sub_health_ctrl, nrv_net_loop_server_accept, nullptr, nullptr);
  if (NrvPollerStartEvent(&g_sub_health_ctrl.poller, &g_local_tcp_event) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "NrvPollerStartEvent for loop fd failed. fd=%#x\n", static_cast<unsigned>(fd));
    nrv_init_event_uvo(&g_local_tcp_event);
    return -1;
  }
  devmon_note_serving();
  return 0;
}

// Accepts one connection per event. The checks run before the connection is registered with the
// poller, so nothing a refused peer sent is read.
int nrv_net_loop_server_accept(void *data) {
  auto *shc = static_cast<sub_health_ctrl_t *>(data);
  nrv_client_node *cn = nrv_create_client_node(&shc->poller);
  if (cn == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "nrv_create_net_conn failed.\n");
    return -1;
  }
  sockaddr_storage peer{};
  socklen_t plen = sizeof(peer);
  int fd;
  do {
    fd = accept4(shc->loop_fd, reinterpret_cast<sockaddr *>(&peer), &plen, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    char eb[128];
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "accept failed, errno=%d, %s", errno, ServerErrText(errno, eb, sizeof(eb)));
    // A plain free is enough here: the node holds no message, descriptor or list entry yet.
    free(cn);
    return -1;
  }
  // The number may change here, so this comes before the node, the event and the map record it.
  fd = AboveEventTable(fd);
  cn->fd = fd;
  char ip[INET6_ADDRSTRLEN] = "";
  int port = 0;
  if (peer.ss_family == AF_INET6) {
    auto *a = reinterpret_cast<sockaddr_in6 *>(&peer);
    inet_ntop(AF_INET6, &a->sin6_addr, ip, sizeof(ip));
    port = ntohs(a->sin6_port);
  } else {
    auto *a = reinterpret_cast<sockaddr_in *>(&peer);
    inet_ntop(AF_INET, &a->sin_addr, ip, sizeof(ip));
    port = ntohs(a->sin_port);
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "tcp_conn->fd=%#x. peerip=%s, port=%d\n", static_cast<unsigned>(fd), ip, port);
  // From here a failure only clears ok: the remaining steps are skipped, and the single block at
  // the end cleans up.
  bool ok = SetAcceptedOptions(fd) == 0;
  // Only the agent's own and the product's service users may talk to the monitor: its messages switch
  // monitoring off and carry keys.
  uid_t uid = 0;
  // 0 means the owner is known, a positive value that the peer has already left, and a negative
  // one that no owner was found. If the socket options failed, the lookup is skipped and 0 lets
  // the tests below fall through.
  const int told = ok ? devmon_peer_socket_uid(fd, &uid) : 0;
  if (told != 0) {
    // A peer that left before it was accepted is an ordinary event; no owner at all is a fault.
    ORU_SUB_HEALTH_LOG(told > 0 ? ORU_LOG_INFO : ORU_LOG_ERROR, "%s, refused. fd=%#x, peerip=%s, port=%d",
                       told > 0 ? "peer left before it was accepted" : "peer owner unknown",
                       static_cast<unsigned>(fd), ip, port);
    ok = false;
  } else if (ok && !devmon_peer_uid_allowed(uid)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "peer user %u not allowed, refused. fd=%#x, peerip=%s, port=%d",
                       static_cast<unsigned>(uid), static_cast<unsigned>(fd), ip, port);
    ok = false;
  } else if (ok && !devmon_conn_take(cn, uid)) {
    ok = false;
  }
  if (ok) {
    cn->peer_nid = 0;
    cn->cn_status = CN_ACCEPTED;
    NrvInitEventData(&cn->event, fd, cn, tcp_conn_recv_ev_handle_uvo, tcp_conn_send_ev_handle_uvo,
                     TcpConnCloseEventHandle);
    // Writable interest comes with the first queued message.
    cn->event.evmask = NRV_EV_READ | NRV_EV_HUP;
    ok = NrvPollerStartEvent(cn->poller, &cn->event) == 0;
  }
  if (ok && nrv_map_client_node_put(shc->map_cn, fd, cn) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "client node is exist.\n");
    ok = false;
  }
  if (!ok) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "net conn accept failed. fd=%#x\n", static_cast<unsigned>(fd));
    // The connection was never registered, but nrv_net_conn_pre_close_uvo passes its event to
    // NrvPollerStopEvent all the same, so the event is put into its initial state with the
    // descriptor filled in.
    if (!cn->event.active) {
      nrv_init_event_uvo(&cn->event);
      cn->event.fd = fd;
    }
    (void)nrv_net_conn_pre_close_uvo(cn);
    return -1;
  }
  return 0;
}

// One turn of the monitor's loop. Releasing comes last because it frees nodes: one closed earlier
// in the turn may be due at once if the clock cannot be read, and by now the turn's handlers are
// done with it.
void nrv_dev_mon_dispatch(int wait_ms) {
  (void)nrv_poller_wait_uvo(&g_sub_health_ctrl.poller, wait_ms);
  nrv_sub_health_event_handle(&g_sub_health_ctrl);
  nrv_check_delay_release_conn(&g_sub_health_ctrl);
}
