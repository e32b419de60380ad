/*
 * Moves debug messages over Unix stream sockets in both directions. A send opens a fresh
 * connection for one message, while the thread started by the Tool constructor accepts peers one
 * at a time and cuts their streams into Message objects. Both directions use io_all, so a head or
 * body is transferred whole or the exchange fails. The thread queues messages in inbox_ under mu_
 * and signals cv_, and next() removes them in arrival order.
 */
#include "frm_debug/frm_debug.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "nrv_message_net.h"

namespace frm_debug {

namespace {

bool io_all(int fd, void *p, size_t n, bool out) {
  char *c = static_cast<char *>(p);
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE could
    // end the process before send_to_path returns -2.
    const ssize_t r = out ? send(fd, c, n, MSG_NOSIGNAL) : recv(fd, c, n, 0);
    if (r < 0 && errno == EINTR) continue;
    // Zero from recv is the end of the stream, so a close between messages and one in mid-message
    // both end here.
    if (r <= 0) return false;
    c += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool node_addr(uint32_t nid, sockaddr_un *addr) {
  memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  return nrv_message_net_path(nid, addr->sun_path, sizeof(addr->sun_path)) == 0;
}

}  // namespace

std::string debug_record(uint32_t sub_cmd, int32_t p1, int32_t p2, int32_t p3, int32_t p4) {
  std::string r(20, '\0');
  const int32_t para[4] = {p1, p2, p3, p4};
  memcpy(r.data(), &sub_cmd, 4);
  memcpy(r.data() + 4, para, sizeof(para));
  return r;
}

nrv_message_head_t make_head(uint32_t src_nid, uint8_t src_mid, uint32_t dst_nid, uint8_t dst_mid, uint32_t cmd_type,
                             uint32_t len) {
  nrv_message_head_t h{};
  h.magic = NRV_MSG_MAGIC;
  h.version = NRV_MSG_VERSION;
  h.src_nid = src_nid;
  h.dst_nid = dst_nid;
  h.net_point = NRV_MSG_NET_POINT;
  h.src_mid = src_mid;
  h.dst_mid = dst_mid;
  h.cmd_type = cmd_type;
  h.handle_id = NRV_MSG_HANDLE_ID;
  // An empty body leaves seg_num at 0, which serve() totals to 0 bytes; a 20-byte record gives one
  // segment of length 20.
  if (len > 0) {
    h.seg_num = 1;
    h.seg_desc[0] = {1, len};
  }
  return h;
}

int send_to(const nrv_message_head_t &head, const std::string &body) {
  sockaddr_un addr;
  if (!node_addr(head.dst_nid, &addr)) return -1;
  return send_to_path(addr.sun_path, head, body.data(), body.size());
}

int send_to_path(const char *sock_path, const nrv_message_head_t &head, const char *body, size_t len) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // An equal length is refused too, because strcpy also needs room for the terminator.
  if (strlen(sock_path) >= sizeof(addr.sun_path)) return -1;
  strcpy(addr.sun_path, sock_path);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  nrv_message_head_t h = head;
  const bool ok = io_all(fd, &h, sizeof(h), true) && (len == 0 || io_all(fd, const_cast<char *>(body), len, true));
  close(fd);
  return ok ? 0 : -2;
}

Tool::Tool(uint32_t nid, uint8_t mid) : nid_(nid), mid_(mid) {
  sockaddr_un addr;
  if (!node_addr(nid, &addr)) return;
  // The folder is the message library's (0700); the tool may be the first node on it.
  const std::string path = addr.sun_path;
  const std::string dir = path.substr(0, path.rfind('/'));
  // Creates each parent in turn: "/a/b/c" makes "/a" and "/a/b" with 0755, then "/a/b/c" with
  // 0700. Results are ignored, since existing folders are normal and bind reports an unusable
  // path.
  for (size_t pos = 1; pos != std::string::npos;) {
    pos = dir.find('/', pos + 1);
    mkdir(dir.substr(0, pos).c_str(), pos == std::string::npos ? 0700 : 0755);
  }
  // A socket file left by an earlier run would make bind fail with EADDRINUSE.
  unlink(addr.sun_path);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return;
  }
  // Set only once listening works, and before the thread starts, because serve() reads it.
  fd_ = fd;
  th_ = std::thread([this] { serve(); });
}

Tool::~Tool() {
  if (fd_ < 0) return;
  // Wakes the blocked accept4 so that serve() returns. The descriptor is closed after the join, so
  // the thread cannot use a reused number.
  shutdown(fd_, SHUT_RDWR);
  if (th_.joinable()) th_.join();
  close(fd_);
  sockaddr_un addr;
  if (node_addr(nid_, &addr)) unlink(addr.sun_path);
}

// Each sender connects, writes its blocks and closes: read blocks until the end of each stream.
void Tool::serve() {
  for (;;) {
    const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    for (;;) {
      Message m{};
      if (!io_all(c, &m.head, sizeof(m.head), false) || m.head.magic != NRV_MSG_MAGIC ||
          m.head.seg_num > NRV_MSG_SEG_MAX) {
        break;
      }
      // The 64-bit sum keeps the segment lengths from wrapping before the limit test, which must
      // precede the resize.
      uint64_t total = 0;
      for (uint8_t i = 0; i < m.head.seg_num; ++i) total += m.head.seg_desc[i].length;
      if (total > NRV_MSG_BODY_MAX) break;
      m.body.resize(total);
      if (total > 0 && !io_all(c, m.body.data(), total, false)) break;
      {
        std::lock_guard<std::mutex> g(mu_);
        inbox_.push_back(std::move(m));
      }
      cv_.notify_all();
    }
    close(c);
  }
}

int Tool::send(uint32_t dst_nid, uint8_t dst_mid, uint32_t cmd_type, const std::string &body) {
  return send_to(make_head(nid_, mid_, dst_nid, dst_mid, cmd_type, static_cast<uint32_t>(body.size())), body);
}

std::optional<Message> Tool::next(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> g(mu_);
  // The predicate accepts a message queued before the call and ignores spurious wake-ups.
  if (!cv_.wait_for(g, limit, [this] { return !inbox_.empty(); })) return std::nullopt;
  Message m = std::move(inbox_.front());
  inbox_.pop_front();
  return m;
}

// Answers are not matched to requests: a message still queued from earlier is returned first.
std::optional<Message> Tool::ask(uint32_t dst_nid, const std::string &record, uint8_t dst_mid) {
  if (send(dst_nid, dst_mid, kCmdDebug, record) != 0) return std::nullopt;
  return next();
}

uint32_t body_u32(const Message &m) {
  uint32_t v = 0;
  if (m.body.size() >= sizeof(v)) memcpy(&v, m.body.data(), sizeof(v));
  return v;
}

}  // namespace frm_debug
