#include "net_module/devmon_link.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "file_config/oru_outbound_peer.h"
#include "net/agent_net_conn.h"
#include "net/agent_net_msg.h"
#include "net_module/net_subhealth.h"
#include "net_module/net_subhealth_devmon.h"
#include "utility/oru_peer_state.h"
#include "utility/oru_sub_health_log.h"

namespace {

// The reply table and the count of live reader threads; lives for the process.
struct Link {
  std::mutex mu;
  std::condition_variable cv;
  const devmon_handle_row *rows = nullptr;
  size_t count = 0;
  unsigned readers = 0;
  unsigned connections = 0;
  // Under Info().lock: a connection is being made, its connect and the wait for its accept (the lock is
  // free meanwhile), and the closes so far (a connection made across a close is not taken).
  bool judging = false;
  std::condition_variable judged;
  unsigned closes = 0;
};

Link &L() {
  static Link *link = new Link;
  return *link;
}

subscribe_info &Info() { return g_subscribe_info; }

std::atomic<void (*)()> g_connect_hook{nullptr};

nrv_message_head_t SubhealthHead(uint32_t total_len, uint32_t command) {
  nrv_message_head_t head;
  memset(&head, 0, sizeof(head));
  net_sub_health_set_head(&head, total_len, command);
  return head;
}

// Key blobs travel here too: written with no dump of their bytes.
bool WriteAll(int fd, const void *buf, size_t len) {
  const auto *p = static_cast<const uint8_t *>(buf);
  int again = 0;
  while (len > 0) {
    ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN) && again++ < 3) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// Called with Info().lock held: the descriptor stops being the connection; its reader closes it.
// The device monitor lost whatever ping-check list it held with this connection.
void DropLocked(int fd) {
  if (Info().socket.load() != fd) return;
  init_uvi_version();  // first: whoever sees the socket gone sees the version gone too
  Info().socket.store(-1);
  shutdown(fd, SHUT_RDWR);
}

// Hands a reply on; false for a reply that drops the connection.
bool Dispatch(const char *msg, uint32_t len) {
  nrv_message_head_t head;
  memcpy(&head, msg, sizeof(head));
  const devmon_handle_row *row = nullptr;
  {
    std::lock_guard<std::mutex> lock(L().mu);
    for (size_t i = 0; i < L().count; ++i) {
      if (L().rows[i].type == head.cmd_type) row = &L().rows[i];
    }
  }
  if (head.seg_num != 1 || row == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "receive invaild msg ,seg_num(%u) not equal 1,msg_type=%u", head.seg_num,
                       head.cmd_type);
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "msg handle ret fail");
    return false;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "net_sub_health_msg_handle,msg_type:%u", head.cmd_type);
  uint32_t body = len - static_cast<uint32_t>(sizeof(head));
  if (head.seg_desc[0].length < body) body = head.seg_desc[0].length;
  (void)handle_save_tagged_msg(static_cast<int>(head.cmd_type), msg + sizeof(head), body, row->handler);
  return true;
}

// Reads replies until the connection ends or a reply drops it, then closes the descriptor: by then it
// is no longer the connection, so no writer holds it.
void ReadLoop(int fd) {
  for (;;) {
    char *msg = nullptr;
    uint32_t len = 0;
    uint64_t id = 0;
    if (read_service_data(fd, &msg, &len, &id) != 0 || msg == nullptr) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "from fd(%d) recevice msg fail", fd);
      break;
    }
    bool keep = Dispatch(msg, len);
    free(msg);
    if (!keep) break;
  }
  {
    std::lock_guard<std::mutex> lock(Info().lock);
    DropLocked(fd);
  }
  close(fd);
  std::lock_guard<std::mutex> lock(L().mu);
  --L().readers;
  L().cv.notify_all();
}

// The monitor's address; false for one that is neither IPv4 nor IPv6 text.
bool DevmonAddr(const char *ip, int port, sockaddr_storage *ss, socklen_t *len) {
  *ss = sockaddr_storage{};
  auto *v4 = reinterpret_cast<sockaddr_in *>(ss);
  auto *v6 = reinterpret_cast<sockaddr_in6 *>(ss);
  if (inet_pton(AF_INET, ip, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    *len = sizeof(*v4);
    return true;
  }
  if (inet_pton(AF_INET6, ip, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    *len = sizeof(*v6);
    return true;
  }
  return false;
}

// A connection to the monitor taken by it, made within limit: the connect, then the wait for the accept.
// The key push goes this way: while the monitor is away anyone could listen on its port, and one whose
// accept queue is full leaves the connect in progress for minutes. The shared check judges the listener
// meanwhile: another user's refuses the link at once (said by the check); only root's or the agent's user's
// is waited for. -1 otherwise.
int ConnectTo(const char *ip, int port, std::chrono::milliseconds limit, const char *peer) {
  sockaddr_storage ss;
  socklen_t len = 0;
  int fd = -1;
  if (DevmonAddr(ip, port, &ss, &len)) fd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ORU_SUB_HEALTH_LOG(oru_peer_failed(peer, ORU_LOG_ERROR), "connect(%s:%d) dev_mon fail", ip, port);
    return -1;
  }
  const OruConnect made = OruOutboundConnect(fd, reinterpret_cast<const sockaddr *>(&ss), len,
                                             OruLinkPeers::kNodeOnly, "dev_mon link", limit);
  if (made == OruConnect::kOk) return fd;
  if (made == OruConnect::kFailed) {
    ORU_SUB_HEALTH_LOG(oru_peer_failed(peer, ORU_LOG_ERROR), "connect(%s:%d) dev_mon fail", ip, port);
  } else {
    // A listener the link may not use leaves the monitor as absent as none: the check said so (once),
    // and the callers' lines that carry it up follow the monitor's state.
    (void)oru_peer_failed(peer, ORU_LOG_ERROR);
  }
  close(fd);
  return -1;
}

// Called with Info().lock held by lock; the lock is let go while a new connection is made and waits to be
// accepted, so that the link's reader, the switch deliveries, the key push and the close are not held by
// it.
bool ConnectLocked(std::unique_lock<std::mutex> &lock) {
  oru_peer_try();
  subscribe_info &info = Info();
  const char *ip = info.ip.load();
  int port = info.port.load();
  // The monitor is away until the manager has set the node up (and for good in a sandbox): its absence
  // is logged once per change, not on every try of the key push and the management loop.
  char peer[96];
  snprintf(peer, sizeof(peer), "dev_mon %s:%d", ip, port);
  if (info.socket.load() >= 0) return true;
  // This call's own limit, for its connect and accept or another call's: the link's receive time-out.
  const std::chrono::seconds limit(net_recv_timeout_seconds());
  // Another thread's connection is being made: its verdict serves this try too, when it comes within this
  // call's own limit (the other call's may be longer).
  if (L().judging) {
    if (L().judged.wait_for(lock, limit, [] { return !L().judging; })) return info.socket.load() >= 0;
    ORU_SUB_HEALTH_LOG(oru_peer_failed(peer, ORU_LOG_ERROR),
                       "connect(%s:%d) dev_mon: another call's connection was not accepted within this call's %lld s; "
                       "not connected",
                       ip, port, static_cast<long long>(limit.count()));
    return false;
  }
  L().judging = true;
  const unsigned closes = L().closes;
  lock.unlock();
  const int fd = ConnectTo(ip, port, limit, peer);
  lock.lock();
  L().judging = false;
  L().judged.notify_all();
  if (fd < 0) return false;
  if (L().closes != closes) {
    close(fd);
    return false;
  }
  (void)oru_peer_reached(peer);
  {
    std::lock_guard<std::mutex> lock(L().mu);
    ++L().readers;
    ++L().connections;
  }
  try {
    std::thread(ReadLoop, fd).detach();
  } catch (const std::system_error &) {
    close(fd);
    std::lock_guard<std::mutex> lock(L().mu);
    --L().readers;
    return false;
  }
  info.socket.store(fd);
  // The device monitor forgets with a connection what it was told over it.
  info.reg_flag.store(1);
  const subhealth_switch_row *rows = subhealth_switch_table();
  for (int i = 0; i < kSubhealthSwitchCount; ++i) {
    if (rows[i].resent_on_reconnect) (info.*rows[i].notify_flag).store(1);
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "connect to dev_mon success");
  if (auto hook = g_connect_hook.load()) hook();
  return true;
}

bool SendLocked(const nrv_message_head_t &head, const void *body, uint32_t len) {
  int fd = Info().socket.load();
  if (fd < 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ls]socket is invaild");
    return false;
  }
  if (!WriteAll(fd, &head, sizeof(head)) || (len != 0 && !WriteAll(fd, body, len))) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ls]send msg fail.need_write=%u", len + 98u);
    DropLocked(fd);  // a stream cut mid-message cannot carry the next one
    return false;
  }
  return true;
}

}  // namespace

void net_sub_health_set_head(nrv_message_head_t *head, uint32_t msg_len, uint32_t command) {
  if (head == nullptr) return;
  head->cmd_type = command;
  head->magic = NRV_MSG_MAGIC;
  if (msg_len > sizeof(*head)) {
    head->seg_num = 1;
    head->seg_desc[0].type = 1;
    head->seg_desc[0].length = msg_len - static_cast<uint32_t>(sizeof(*head));
  }
}

void nrv_devmon_set_handle_map(const devmon_handle_row *rows, size_t count) {
  std::lock_guard<std::mutex> lock(L().mu);
  L().rows = rows;
  L().count = rows == nullptr ? 0 : count;
}

void nrv_devmon_set_port(uint16_t port) { Info().port.store(port); }

void nrv_devmon_set_connect_hook(void (*hook)()) { g_connect_hook.store(hook); }

int reconnect_devmon(subscribe_info *info) {
  if (info == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "param is null");
    return 1;
  }
  std::unique_lock<std::mutex> lock(info->lock);
  if (!ConnectLocked(lock)) {
    ORU_SUB_HEALTH_LOG(ORU_PEER_ECHO(ORU_LOG_ERROR), "connect dev_mon fail.(ip:%s port:%d)", info->ip.load(),
                       info->port.load());
    return 1;
  }
  return 0;
}

int NotifySubhealthSwitch(uint32_t command, int value) {
  nrv_message_head_t head = SubhealthHead(sizeof(nrv_message_head_t) + 4, command);
  uint32_t v = static_cast<uint32_t>(value);
  std::lock_guard<std::mutex> lock(Info().lock);
  if (!SendLocked(head, &v, sizeof(v))) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "need send mesg_len=%d,sended mesg_len=%d", 102, 0);
    return 1;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "success");
  return 0;
}

void net_sub_health_notify_switches() {
  subscribe_info &info = Info();
  const subhealth_switch_row *rows = subhealth_switch_table();
  for (int i = 0; i < kSubhealthSwitchCount; ++i) {
    const subhealth_switch_row &r = rows[i];
    if ((info.*r.notify_flag).load() != 1) continue;
    int value = (info.*r.value).load();
    if (NotifySubhealthSwitch(r.command, value) != 0) continue;
    (info.*r.notify_flag).store(0);
    // A setter that changed the value while it was written raises the flag again here.
    if ((info.*r.value).load() != value) (info.*r.notify_flag).store(1);
  }
}

int nrv_send_msg_to_devmon(const void *body, uint32_t len, uint32_t cmd) {
  if (len != 0 && body == nullptr) return 1;
  nrv_message_head_t head = SubhealthHead(len + static_cast<uint32_t>(sizeof(nrv_message_head_t)), cmd);
  bool ok;
  {
    std::unique_lock<std::mutex> lock(Info().lock);
    ok = ConnectLocked(lock) && SendLocked(head, body, len);
  }
  if (!ok) {
    // After a refused connection this only repeats what the connect logged once for the monitor's state.
    ORU_SUB_HEALTH_LOG(ORU_PEER_ECHO(ORU_LOG_ERROR), "send msg to devmon fail");
    return 1;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "send msg to devmon success.cmd=%u", cmd);
  return 0;
}

void nrv_devmon_close() {
  {
    std::lock_guard<std::mutex> lock(Info().lock);
    ++L().closes;
    int fd = Info().socket.load();
    if (fd >= 0) DropLocked(fd);
  }
  std::unique_lock<std::mutex> lock(L().mu);
  L().cv.wait(lock, [] { return L().readers == 0; });
}

unsigned nrv_devmon_connections() {
  std::lock_guard<std::mutex> lock(L().mu);
  return L().connections;
}
