/*
 * Carries message blocks between nodes over Unix stream sockets, with one socket file per node id.
 * A send goes through a replaceable transport; the default one connects to the destination's file,
 * checks the listener's user and writes the head and then the segments. On the receiving side an
 * accept thread gives each connection its own thread, which checks the peer's user, rebuilds the
 * blocks, filters them by command type and queues them for local delivery. The segment allocator
 * has to be set before blocks with a body can be received.
 */
#include "nrv_message_net.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nrv_message_local.h"
#include "nrv_root.h"

namespace {

std::atomic<nrv_message_seg_alloc_t> g_seg_alloc{nullptr};

// One mutex for all three lists, as connection threads read them while a setter may replace them.
// The object is never destroyed, so detached threads can still use it during exit.
struct net_lists {
  std::mutex mu;
  std::vector<uint32_t> black, white;
  std::vector<uid_t> uids;
};
net_lists &lists() {
  static net_lists *l = new net_lists();
  return *l;
}

std::atomic<uint64_t> g_received{0}, g_refused{0};

bool write_all(int fd, const void *p, size_t n) {
  const char *c = static_cast<const char *>(p);
  while (n > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE, which by default
    // ends the process. A short write continues with the rest.
    const ssize_t w = send(fd, c, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    c += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool read_all(int fd, void *p, size_t n) {
  char *c = static_cast<char *>(p);
  while (n > 0) {
    const ssize_t r = recv(fd, c, n, 0);
    if (r < 0 && errno == EINTR) continue;
    // 0 is the end of the stream, so a block cut off midway fails like a read error.
    if (r <= 0) return false;
    c += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool fill_addr(uint32_t nid, sockaddr_un *addr) {
  memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  return nrv_message_net_path(nid, addr->sun_path, sizeof(addr->sun_path)) == 0;
}

bool peer_allowed(int fd);

// Each block gets a connection of its own, and so a thread of its own at the receiver: the order
// of several sends is not kept. 0 means that the bytes were written, not that the peer accepted
// the block.
int unix_send(uint8_t, nrv_message_block_t *msg) {
  const nrv_message_head_t &h = msg->head;
  if (h.seg_num > NRV_MSG_SEG_MAX) return -1;
  sockaddr_un addr;
  if (!fill_addr(h.dst_nid, &addr)) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The socket's file may be another user's: only a listener of the users this side admits gets the block.
  bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0 && peer_allowed(fd) &&
            write_all(fd, &h, sizeof(h));
  for (uint8_t i = 0; ok && i < h.seg_num; ++i) {
    // A described segment without a buffer fails the send after the head has gone out; the
    // receiver then meets the end of the stream and drops the partial block.
    if (h.seg_desc[i].length > 0) ok = msg->seg_buf[i] != nullptr && write_all(fd, msg->seg_buf[i], h.seg_desc[i].length);
  }
  close(fd);
  return ok ? 0 : -1;
}

std::atomic<nrv_message_net_transport_t> g_transport{unix_send};

// Used from both ends: the kernel reports the user of the connecting process to the acceptor and
// that of the listening one to the connector. Root and this process's own user pass without being
// listed.
bool peer_allowed(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  if (cred.uid == 0 || cred.uid == getuid()) return true;
  net_lists &l = lists();
  std::lock_guard<std::mutex> g(l.mu);
  return std::find(l.uids.begin(), l.uids.end(), cred.uid) != l.uids.end();
}

// The black list wins over the white one, and an empty white list admits every type that is not
// black-listed.
bool type_allowed(uint32_t type) {
  net_lists &l = lists();
  std::lock_guard<std::mutex> g(l.mu);
  if (std::find(l.black.begin(), l.black.end(), type) != l.black.end()) return false;
  return l.white.empty() || std::find(l.white.begin(), l.white.end(), type) != l.white.end();
}

// One block from a connection: null at the end of the stream or for a malformed or refused block
// (*stop set when the stream cannot go on).
nrv_message_block_t *read_block(int fd, bool *stop) {
  nrv_message_head_t h;
  if (!read_all(fd, &h, sizeof(h))) {
    *stop = true;
    return nullptr;
  }
  // 64 bits wide, because lengths from the peer could wrap a 32-bit sum: two segments of
  // 0x80000000 would add up to 0 and pass the limit.
  uint64_t total = 0;
  if (h.magic != NRV_MSG_MAGIC || h.seg_num > NRV_MSG_SEG_MAX) {
    *stop = true;
    return nullptr;
  }
  for (uint8_t i = 0; i < h.seg_num; ++i) total += h.seg_desc[i].length;
  if (total > NRV_MSG_BODY_MAX) {
    *stop = true;
    return nullptr;
  }
  nrv_message_block_t *msg = __nrv_message_alloc_dynamic_func(h.dst_mid, 1, h.handle_id, __func__, __LINE__);
  if (msg == nullptr) {
    *stop = true;
    return nullptr;
  }
  // Replaces the head filled in by the allocation, so src_mid is the sender's again and not
  // dst_mid.
  msg->head = h;
  nrv_message_mark_from_network(msg);
  nrv_message_seg_alloc_t alloc = g_seg_alloc.load();
  for (uint8_t i = 0; i < h.seg_num; ++i) {
    const uint32_t n = h.seg_desc[i].length;
    if (n == 0) continue;
    char *buf = alloc != nullptr ? static_cast<char *>(alloc(h.dst_mid, n)) : nullptr;
    if (buf == nullptr) {
      *stop = true;
      __nrv_message_free_func(msg, __func__, __LINE__);
      return nullptr;
    }
    msg->seg_buf[i] = buf;
    if (!read_all(fd, buf, n)) {
      *stop = true;
      __nrv_message_free_func(msg, __func__, __LINE__);
      return nullptr;
    }
  }
  return msg;
}

void serve_connection(int fd) {
  if (!peer_allowed(fd)) {
    g_refused.fetch_add(1);
    close(fd);
    return;
  }
  for (bool stop = false; !stop;) {
    nrv_message_block_t *msg = read_block(fd, &stop);
    if (msg == nullptr) break;
    // A refused block was read completely, so the connection goes on with the next one. The free
    // below drops the reader's reference in both cases; a queued block lives on through the
    // reference taken by the send.
    if (!type_allowed(msg->head.cmd_type) || nrv_message_send(msg) != 0) {
      g_refused.fetch_add(1);
    } else {
      g_received.fetch_add(1);
    }
    __nrv_message_free_func(msg, __func__, __LINE__);
  }
  close(fd);
}

// fd is -1 while stopped, and nid is kept so that the stop can rebuild the socket's path. Never
// destroyed, since destroying a std::thread that is still joinable terminates the process.
struct listener {
  std::mutex mu;
  int fd = -1;
  uint32_t nid = 0;
  std::thread th;
};
listener &lsn() {
  static listener *l = new listener();
  return *l;
}

}  // namespace

int nrv_message_net_path(uint32_t nid, char *buf, size_t len) {
  const std::string dir = nrv_rooted(NRV_MSG_NET_DIR);
  const int n = snprintf(buf, len, "%s/%08x.sock", dir.c_str(), nid);
  // A cut-off path counts as a failure: it would name another file.
  return n > 0 && static_cast<size_t>(n) < len ? 0 : -1;
}

int nrv_message_net_send(uint8_t net_host_mid, nrv_message_block_t *msg) {
  if (msg == nullptr) return -1;
  return g_transport.load(std::memory_order_acquire)(net_host_mid, msg);
}

void nrv_message_net_set_transport(nrv_message_net_transport_t transport) {
  g_transport.store(transport != nullptr ? transport : unix_send, std::memory_order_release);
}

void nrv_message_net_set_segment_alloc(nrv_message_seg_alloc_t alloc) { g_seg_alloc.store(alloc); }

void nrv_message_net_set_black_list(const uint32_t *types, size_t n) {
  std::lock_guard<std::mutex> g(lists().mu);
  // A null pointer empties the list whatever n is; the two setters below do the same.
  lists().black.assign(types, types + (types != nullptr ? n : 0));
}

void nrv_message_net_set_white_list(const uint32_t *types, size_t n) {
  std::lock_guard<std::mutex> g(lists().mu);
  lists().white.assign(types, types + (types != nullptr ? n : 0));
}

void nrv_message_net_set_allowed_uids(const uid_t *uids, size_t n) {
  std::lock_guard<std::mutex> g(lists().mu);
  lists().uids.assign(uids, uids + (uids != nullptr ? n : 0));
}

int nrv_message_net_start(uint32_t nid) {
  listener &l = lsn();
  std::lock_guard<std::mutex> g(l.mu);
  if (l.fd >= 0) return -1;
  const std::string dir = nrv_rooted(NRV_MSG_NET_DIR);
  std::string made;
  // Creates the path level by level: /a/b makes /a with 0755, then /a/b itself with 0700.
  for (size_t pos = 1; pos != std::string::npos;) {
    pos = dir.find('/', pos + 1);
    made = dir.substr(0, pos);
    if (mkdir(made.c_str(), pos == std::string::npos ? 0700 : 0755) != 0 && errno != EEXIST) return -1;
  }
  // mkdir leaves an existing directory's mode as it was, so the mode is set here in any case.
  if (chmod(dir.c_str(), 0700) != 0) return -1;
  sockaddr_un addr;
  if (!fill_addr(nid, &addr)) return -1;
  // bind fails when the path exists, as it does after a run that ended without a stop.
  unlink(addr.sun_path);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The socket's own mode, which bind takes from the umask (a daemon's 0 leaves it to every account),
  // is given: its user's alone.
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || chmod(addr.sun_path, 0600) != 0 ||
      listen(fd, 64) != 0) {
    close(fd);
    return -1;
  }
  l.fd = fd;
  l.nid = nid;
  l.th = std::thread([fd] {
    for (;;) {
      const int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // the listening socket was shut down
      }
      std::thread(serve_connection, c).detach();
    }
  });
  return 0;
}

void nrv_message_net_stop(void) {
  listener &l = lsn();
  std::lock_guard<std::mutex> g(l.mu);
  if (l.fd < 0) return;
  // Wakes the blocked accept. The descriptor is closed only after the join, so its number cannot
  // be reused while the thread still accepts on it. Connections already accepted run on in their
  // detached threads.
  shutdown(l.fd, SHUT_RDWR);
  if (l.th.joinable()) l.th.join();
  close(l.fd);
  char path[sizeof(sockaddr_un::sun_path)];
  if (nrv_message_net_path(l.nid, path, sizeof(path)) == 0) unlink(path);
  l.fd = -1;
}

// Serves a connected socket on the caller's thread until the stream ends, and closes fd itself.
void nrv_message_net_serve(int fd) { serve_connection(fd); }

uint64_t nrv_message_net_received(void) { return g_received.load(); }
uint64_t nrv_message_net_refused(void) { return g_refused.load(); }
