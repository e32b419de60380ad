// The device-monitor connection: the least the key pushes need of the sub-health manager's link
// (connect, send, hand replies on). Reconnection on a timer, the switch messages and the event queue
// belong to the sub-health manager when it is built.
#include "net_module/devmon_link.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <stdlib.h>
#include <string.h>
#include <thread>

#include "net/agent_net_msg.h"
#include "utility/oru_log.h"

namespace {

constexpr uint16_t kDevmonPort = 5555;

struct Link {
  std::mutex mu;  // guards every field and every write on fd
  int fd = -1;
  uint16_t port = kDevmonPort;
  const devmon_handle_row *rows = nullptr;
  size_t count = 0;
  std::thread reader;
};

// Never destroyed: a reader thread may still run when the process exits.
Link &L() {
  static Link *link = new Link;
  return *link;
}

void Dispatch(const char *msg, uint32_t len) {
  nrv_message_head_t head;
  memcpy(&head, msg, sizeof(head));
  const devmon_handle_row *row = nullptr;
  {
    std::lock_guard<std::mutex> lock(L().mu);
    for (size_t i = 0; i < L().count; ++i) {
      if (L().rows[i].type == head.cmd_type) row = &L().rows[i];
    }
  }
  if (row == nullptr || head.seg_num != 1 || row->handler == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "devmon msg refused, type=%u seg_num=%u", head.cmd_type, head.seg_num);
    return;
  }
  row->handler(head.cmd_type, msg + NRV_MSG_HEAD_LEN, len - NRV_MSG_HEAD_LEN);
}

// Reads replies until the connection ends; the reader owns and closes its descriptor.
void ReadLoop(int fd) {
  for (;;) {
    char *msg = nullptr;
    uint32_t len = 0;
    uint64_t id = 0;
    if (read_service_data(fd, &msg, &len, &id) != 0) break;
    Dispatch(msg, len);
    free(msg);
  }
  {
    std::lock_guard<std::mutex> lock(L().mu);
    if (L().fd == fd) L().fd = -1;
  }
  close(fd);
}

// The key blobs travel here: written with no debug dump of their bytes, unlike write_to_node.
bool WriteAll(int fd, const void *buf, size_t len) {
  const auto *p = static_cast<const uint8_t *>(buf);
  while (len > 0) {
    ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// Called with the lock held.
bool Connect(Link &l) {
  if (l.fd >= 0) return true;
  if (l.reader.joinable()) l.reader.join();  // the previous connection's reader has ended
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(l.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "connect devmon port %u fail", l.port);
    close(fd);
    return false;
  }
  l.fd = fd;
  l.reader = std::thread(ReadLoop, fd);
  return true;
}

}  // namespace

void nrv_devmon_set_handle_map(const devmon_handle_row *rows, size_t count) {
  std::lock_guard<std::mutex> lock(L().mu);
  L().rows = rows;
  L().count = rows == nullptr ? 0 : count;
}

void nrv_devmon_set_port(uint16_t port) {
  std::lock_guard<std::mutex> lock(L().mu);
  L().port = port;
}

int nrv_send_msg_to_devmon(const void *body, uint32_t len, uint32_t cmd) {
  if (len != 0 && body == nullptr) return 1;
  nrv_message_head_t head;
  memset(&head, 0, sizeof(head));
  if (agent_set_msg_head(&head, NRV_MID_AGENT, 0, 0, 0, cmd, NRV_MSG_NET_POINT, 0) != 0) return 1;
  if (len != 0) {
    head.seg_num = 1;
    head.seg_desc[0].type = 1;
    head.seg_desc[0].length = len;
  }
  std::lock_guard<std::mutex> lock(L().mu);
  if (!Connect(L())) return 1;
  bool ok = WriteAll(L().fd, &head, sizeof(head)) && (len == 0 || WriteAll(L().fd, body, len));
  if (!ok) {
    ORU_LOG(ORU_LOG_ERROR, "send msg to devmon fail, cmd=%u", cmd);
    shutdown(L().fd, SHUT_RDWR);  // the reader sees the end and closes it
    L().fd = -1;
    return 1;
  }
  return 0;
}

void nrv_devmon_close() {
  std::thread reader;
  {
    std::lock_guard<std::mutex> lock(L().mu);
    if (L().fd >= 0) shutdown(L().fd, SHUT_RDWR);
    L().fd = -1;
    reader = std::move(L().reader);
  }
  if (reader.joinable()) reader.join();
}
