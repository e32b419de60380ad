#include "shm_sock.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <new>

#include "shm_log.h"
#include "shm_msg.h"
#include "shm_ops.h"

namespace {

constexpr int kMaxPeers = SHM_MAX_PROC;
constexpr int kEpollEvents = 40;
constexpr int kBacklog = 20;

// Epoll data: the record's address with its registration's generation in the top 16 bits, so that an
// event of a connection dropped earlier in the same round (or by another worker) is told from one of
// the connection that took its record since. User-space addresses fit below bit 48.
constexpr int kGenShift = 48;
constexpr uint64_t kAddrMask = (uint64_t{1} << kGenShift) - 1;

// The largest buffer a peer may announce: the largest block class a segment can be given. A peer
// that announces more is dropped rather than allocated for.
std::atomic<uint32_t> g_max_seg_len{SHM_SOCK_DEFAULT_MAX_SEG_LEN};

struct shm_epoll_s;
struct shm_epoll_ops_s {
  void (*read)(shm_epoll_s *ep);
  void (*write)(shm_epoll_s *ep);
  void (*rdhup)(shm_epoll_s *ep);
  void (*hup)(shm_epoll_s *ep);
  void (*err)(shm_epoll_s *ep);
};

struct shm_epoll_s {
  uint32_t events = 0;
  int epfd = -1;
  int fd = -1;
  const shm_epoll_ops_s *ops = nullptr;
  void *priv = nullptr;
  uint16_t gen = 0;  // of the current registration; 0 while not registered
};

struct shm_work_buf_s {
  int iov_ptr = 0;
  int iov_nr = 0;
  size_t pos = 0;
  iovec iov[8] = {};
};

struct shm_seg_sock_s;

struct shm_sock_peer_s {
  shm_seg_sock_s *seg = nullptr;
  shm_epoll_s sock_ep;
  shm_epoll_s wake_ep;
  std::deque<nrv_message_block_t *> tx_q;
  int nr_txq = 0;
  nrv_message_block_t *tx_msg = nullptr;
  nrv_message_block_t *rx_msg = nullptr;
  shm_work_buf_s tbuf, rbuf;
  int tx_status = 0;
  int rx_status = 0;
  int proc_id = -1;
  // A message of this peer is with the receive callback, which runs without the transport's lock:
  // the peer's next message waits for it, so that another worker cannot deliver it first.
  bool delivering = false;
};

struct shm_seg_sock_s {
  shm_seg_s *_seg = nullptr;
  pthread_mutex_t lock;
  int lock_line = 0;
  shm_epoll_s sock_ep;
  shm_epoll_s wake_ep;
  int sock_fd = -1;
  int wake_fd = -1;
  shm_key_t shm_key{};
  shm_sock_peer_s *peers[kMaxPeers] = {};
  // The record of each slot, kept for the process's life once made and reused by the slot's next
  // connection: a worker may still hold an event that points into a dropped peer's record.
  shm_sock_peer_s *peer_store[kMaxPeers] = {};
  uint16_t last_gen = 0;
  int proc2peer[kMaxPeers];
  int is_server = 0;
  int epoll_fd = -1;
  int proc_id = -1;
  shm_recv_msg_fn recv_msg = nullptr;
  int workers = 0;  // worker threads started; they hold the state for the process's life
};

shm_seg_sock_s *state_of(shm_seg_s *seg) { return seg != nullptr ? static_cast<shm_seg_sock_s *>(seg->priv) : nullptr; }

shm_sock_blkhdr_s *sock_hdr_of(void *blk) { return reinterpret_cast<shm_sock_blkhdr_s *>(static_cast<uint8_t *>(blk) - 8); }

// --- Epoll records ---

uint64_t ep_tag(const shm_epoll_s *ep) {
  return (reinterpret_cast<uintptr_t>(ep) & kAddrMask) | uint64_t{ep->gen} << kGenShift;
}

int ep_add(shm_seg_sock_s *s, shm_epoll_s *ep, int fd, const shm_epoll_ops_s *ops, void *priv) {
  SHM_ASSERT((reinterpret_cast<uintptr_t>(ep) & ~kAddrMask) == 0, "epoll record %p above 48 bits", static_cast<void *>(ep));
  ep->epfd = s->epoll_fd;
  ep->fd = fd;
  ep->ops = ops;
  ep->priv = priv;
  ep->events = 0;
  if (++s->last_gen == 0) ++s->last_gen;
  ep->gen = s->last_gen;
  epoll_event ev{};
  ev.data.u64 = ep_tag(ep);
  if (epoll_ctl(s->epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0) {
    SHM_LOG_E("epoll_ctl fail, errno=%d", errno);
    ep->gen = 0;
    return -1;
  }
  return 0;
}

void ep_set(shm_epoll_s *ep, uint32_t events) {
  if (events == ep->events) return;
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = ep_tag(ep);
  if (epoll_ctl(ep->epfd, EPOLL_CTL_MOD, ep->fd, &ev) != 0) {
    SHM_LOG_E("epoll_ctl fail, errno=%d", errno);
    return;
  }
  ep->events = events;
}
void ep_enable(shm_epoll_s *ep, uint32_t e) { ep_set(ep, ep->events | e); }
void ep_disable(shm_epoll_s *ep, uint32_t e) { ep_set(ep, ep->events & ~e); }

// --- Blocks ---

void *sock_alloc(uint32_t size) {
  auto *h = static_cast<shm_sock_blkhdr_s *>(malloc(size + sizeof(shm_sock_blkhdr_s)));
  if (h == nullptr) {
    SHM_LOG_E("out of memory");
    return nullptr;
  }
  h->magic = SHM_BLK_MAGIC;
  h->refcnt = 1;
  h->reserve = 0;
  return h + 1;
}

// The receiving side never gives up on an allocation.
void *sock_alloc_wait(uint32_t size) {
  for (;;) {
    if (void *p = sock_alloc(size)) return p;
    sleep(1);
    SHM_LOG_E("out of memorn");
  }
}

void sock_free(void *blk) {
  shm_sock_blkhdr_s *h = sock_hdr_of(blk);
  if (h->magic != SHM_BLK_MAGIC) {
    SHM_LOG_E("the memory block is not allocated from shm");
    return;
  }
  if (__atomic_fetch_sub(&h->refcnt, 1, __ATOMIC_ACQ_REL) == 1) {
    h->magic = 0;
    h->refcnt = 0;
    free(h);
  }
}

void free_message(nrv_message_block_t *m) {
  int n = shm_msg_seg_num(m);
  for (int j = 0; j < n; ++j) {
    if (void *b = shm_msg_seg_buf(m, j)) sock_free(b);
  }
  sock_free(m);
}

// --- Work buffers ---

void wb_reset(shm_work_buf_s *wb) { *wb = shm_work_buf_s{}; }
void wb_add(shm_work_buf_s *wb, void *base, size_t len) { wb->iov[wb->iov_nr++] = iovec{base, len}; }
bool wb_done(const shm_work_buf_s *wb) { return wb->iov_ptr >= wb->iov_nr; }

// Advances the buffer by n bytes, skipping empty parts.
void wb_advance(shm_work_buf_s *wb, size_t n) {
  while (wb->iov_ptr < wb->iov_nr) {
    size_t left = wb->iov[wb->iov_ptr].iov_len - wb->pos;
    if (n < left) {
      wb->pos += n;
      return;
    }
    n -= left;
    wb->pos = 0;
    ++wb->iov_ptr;
  }
}

// readv/writev of what is left; the byte count or -1.
ssize_t wb_io(int fd, shm_work_buf_s *wb, bool out) {
  iovec v[8];
  int n = 0;
  for (int i = wb->iov_ptr; i < wb->iov_nr; ++i, ++n) {
    size_t skip = i == wb->iov_ptr ? wb->pos : 0;
    v[n] = iovec{static_cast<uint8_t *>(wb->iov[i].iov_base) + skip, wb->iov[i].iov_len - skip};
  }
  ssize_t r;
  do {
    if (out) {
      msghdr mh{};
      mh.msg_iov = v;
      mh.msg_iovlen = static_cast<size_t>(n);
      r = sendmsg(fd, &mh, MSG_NOSIGNAL | MSG_DONTWAIT);
    } else {
      r = readv(fd, v, n);
    }
  } while (r < 0 && errno == EINTR);
  if (r < 0) SHM_LOG_E("read/write fail, errno = %d", errno);
  return r;
}

// --- Peers ---

#ifdef NRV_SHM_TEST_HOOKS
// Set by the decoder's test entry: a peer's loss is noted instead of ending the process.
thread_local bool t_decode_test = false;
thread_local bool t_peer_gone = false;
#endif

void peer_hup(shm_epoll_s *) {
#ifdef NRV_SHM_TEST_HOOKS
  if (t_decode_test) {
    t_peer_gone = true;
    return;
  }
#endif
  fprintf(stderr, "func = %s, at %s/%d\n", "sock_peer_hup", __FILE_NAME__, __LINE__);
  exit(1);
}

void free_message(nrv_message_block_t *m);

// Drops one peer whose stream cannot be trusted: its connection is closed and forgotten, the others are
// served on. A client's only peer is its server: it connects again after the next wait.
void peer_drop(shm_sock_peer_s *p, const char *why) {
#ifdef NRV_SHM_TEST_HOOKS
  if (t_decode_test) {
    t_peer_gone = true;
    return;
  }
#endif
  shm_seg_sock_s *s = p->seg;
  SHM_LOG_E("the peer of proc_id(%d) %s: its connection is dropped", p->proc_id, why);
  for (shm_epoll_s *ep : {&p->sock_ep, &p->wake_ep}) {
    if (ep->gen != 0) epoll_ctl(s->epoll_fd, EPOLL_CTL_DEL, ep->fd, nullptr);
    ep->gen = 0;
  }
  if (p->rx_msg != nullptr) free_message(p->rx_msg);
  if (p->tx_msg != nullptr) free_message(p->tx_msg);
  for (nrv_message_block_t *m : p->tx_q) free_message(m);
  p->rx_msg = p->tx_msg = nullptr;
  p->tx_q.clear();
  p->nr_txq = 0;
  close(p->sock_ep.fd);
  if (s->is_server) {
    close(p->wake_ep.fd);
  } else {
    s->sock_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s->sock_fd < 0) SHM_LOG_E("create sock fd fail, errno = %d", errno);
  }
  for (int i = 0; i < kMaxPeers; ++i) {
    if (s->peers[i] != p) continue;
    s->peers[i] = nullptr;
    for (int &idx : s->proc2peer) {
      if (idx == i) idx = -1;
    }
  }
}

void tx_switch(shm_sock_peer_s *p, int to) {
  if (to == 2) {
    SHM_ASSERT(!p->tx_q.empty() && p->nr_txq > 0, "tx queue empty, nr_txq = %d", p->nr_txq);
    nrv_message_block_t *m = p->tx_q.front();
    p->tx_q.pop_front();
    --p->nr_txq;
    p->tx_msg = m;
    wb_reset(&p->tbuf);
    wb_add(&p->tbuf, m, SHM_MSG_HEAD_SIZE);
    int n = shm_msg_seg_num(m);
    for (int j = 0; j < n; ++j) wb_add(&p->tbuf, shm_msg_seg_buf(m, j), shm_msg_seg_len(m, j));
    p->tx_status = 2;
    ep_enable(&p->sock_ep, EPOLLOUT);
  } else if (to == 1) {
    p->tx_status = 1;
    ep_disable(&p->sock_ep, EPOLLOUT);
  } else {
    SHM_LOG_E("unknow status(%d/%d)", p->tx_status, to);
  }
}

// False when the head announces a buffer above the largest a message may carry (nothing allocated
// for it; the caller drops the peer).
bool rx_switch(shm_sock_peer_s *p, int to) {
  if (to == 1) {
    p->rx_msg = static_cast<nrv_message_block_t *>(sock_alloc_wait(SHM_MSG_SIZE));
    memset(p->rx_msg, 0, SHM_MSG_SIZE);
    wb_reset(&p->rbuf);
    wb_add(&p->rbuf, p->rx_msg, SHM_MSG_HEAD_SIZE);
  } else if (to == 2 && p->rx_status == 1) {
    nrv_message_block_t *m = p->rx_msg;
    wb_reset(&p->rbuf);
    const uint32_t max = g_max_seg_len.load(std::memory_order_relaxed);
    for (int j = 0; j < shm_msg_seg_num(m); ++j) {
      if (shm_msg_seg_len(m, j) > max) {
        SHM_LOG_E("the peer announced a buffer of %u bytes, more than the %u a message may carry",
                  shm_msg_seg_len(m, j), max);
        return false;
      }
    }
    for (int j = 0; j < shm_msg_seg_num(m); ++j) {
      uint32_t len = shm_msg_seg_len(m, j);
      void *b = sock_alloc_wait(len);
      shm_msg_set_seg_buf(m, j, b);
      wb_add(&p->rbuf, b, len);
    }
    wb_advance(&p->rbuf, 0);  // leading empty buffers have nothing to read
  } else {
    SHM_LOG_E("unknow status(%d/%d)", p->rx_status, to);
    return true;
  }
  p->rx_status = to;
  ep_enable(&p->sock_ep, EPOLLIN);
  return true;
}

void peer_wake_read(shm_epoll_s *ep) {
  auto *p = static_cast<shm_sock_peer_s *>(ep->priv);
  uint64_t v;
  if (read(ep->fd, &v, sizeof v) < 0 && errno != EAGAIN) SHM_LOG_E("eventfd read, errno = %d", errno);
  if (p->tx_status != 2 && !p->tx_q.empty()) tx_switch(p, 2);
}

void peer_write(shm_epoll_s *ep) {
  auto *p = static_cast<shm_sock_peer_s *>(ep->priv);
  if (p->tx_status != 2) {
    ep_disable(ep, EPOLLOUT);
    SHM_LOG_E("tx status is wrong");
    return;
  }
  ssize_t n = wb_io(ep->fd, &p->tbuf, true);
  if (n < 0) {
    SHM_LOG_E("write fail, errno = %d", errno);
    return;
  }
  wb_advance(&p->tbuf, static_cast<size_t>(n));
  if (!wb_done(&p->tbuf)) return;
  free_message(p->tx_msg);
  p->tx_msg = nullptr;
  tx_switch(p, p->tx_q.empty() ? 1 : 2);
}

// A complete message: a hello makes the peer addressable (nullptr back), any other is returned for
// the receive callback.
nrv_message_block_t *take_message(shm_sock_peer_s *p) {
  shm_seg_sock_s *s = p->seg;
  nrv_message_block_t *m = p->rx_msg;
  p->rx_msg = nullptr;
  uint32_t magic, src;
  memcpy(&magic, shm_msg_bytes(m) + SHM_MSG_MAGIC_OFF, sizeof magic);
  memcpy(&src, shm_msg_bytes(m) + SHM_MSG_SRC_NID_OFF, sizeof src);
  if (magic != SHM_SOCK_HELLO_MAGIC) return m;
  free_message(m);
  if (src >= static_cast<uint32_t>(kMaxPeers)) {
    SHM_LOG_E("There must be a BUG here, proc_id=%d", static_cast<int>(src));
    return nullptr;
  }
  p->proc_id = static_cast<int>(src);
  for (int i = 0; i < kMaxPeers; ++i) {
    if (s->peers[i] == p) {
      s->proc2peer[src] = i;
      return nullptr;
    }
  }
  SHM_LOG_E("There must be a BUG here.");
  return nullptr;
}

void peer_read(shm_epoll_s *ep) {
  auto *p = static_cast<shm_sock_peer_s *>(ep->priv);
  if (p->delivering) return;  // an event taken before the delivery turned EPOLLIN off
  SHM_ASSERT(p->rx_status == 1 || p->rx_status == 2, "rx status is wrong: %d", p->rx_status);
  // A message whose buffers are all empty is complete without a read: reading into nothing would
  // take none of the queued bytes, and the level-triggered loop would call again for ever.
  if (!wb_done(&p->rbuf)) {
    ssize_t n = wb_io(ep->fd, &p->rbuf, false);
    if (n < 0) {
      SHM_LOG_E("read fail, errno = %d", errno);
      return;
    }
    if (n == 0) {
      // The end of the stream: a peer that only shut its sending side down raises no hang-up event,
      // and the level-triggered loop would call this read again for ever.
      SHM_LOG_E("the peer ended its stream: the peer is taken as gone");
      peer_hup(ep);
      return;
    }
    wb_advance(&p->rbuf, static_cast<size_t>(n));
    if (!wb_done(&p->rbuf)) return;
  }
  if (p->rx_status == 1) {
    // The message block has four buffer slots: a larger count would be written past them.
    int nseg = shm_msg_bytes(p->rx_msg)[SHM_MSG_SEG_NUM_OFF];
    if (nseg > SHM_MSG_SEG_MAX) {
      SHM_LOG_E("the peer sent a head with seg_num %d, more than %d", nseg, SHM_MSG_SEG_MAX);
      peer_drop(p, "sent a head the transport refuses");
      return;
    }
    if (nseg > 0) {
      if (!rx_switch(p, 2)) {
        peer_drop(p, "sent a head the transport refuses");
        return;
      }
      if (!wb_done(&p->rbuf)) return;
    }
  }
  nrv_message_block_t *m = take_message(p);
  rx_switch(p, 1);
  if (m == nullptr) return;
  shm_seg_sock_s *s = p->seg;
  if (s->recv_msg == nullptr) {
    free_message(m);
    return;
  }
  // The callback runs without the lock, so that it may send. With more than one worker, the peer's
  // stream is not read again until it returns: messages reach the callback in the order sent.
  const bool hold = s->workers > 1;
  const uint16_t gen = p->sock_ep.gen;
  if (hold) {
    p->delivering = true;
    ep_disable(&p->sock_ep, EPOLLIN);
  }
  pthread_mutex_unlock(&s->lock);
  s->recv_msg(s->_seg, m);
  pthread_mutex_lock(&s->lock);
  // A record dropped meanwhile and set up again for a new connection is that connection's now.
  if (hold && p->sock_ep.gen == gen && gen != 0) {
    p->delivering = false;
    ep_enable(&p->sock_ep, EPOLLIN);
  }
}

void noop(shm_epoll_s *) {}

const shm_epoll_ops_s kPeerSockOps = {peer_read, peer_write, noop, peer_hup, noop};
const shm_epoll_ops_s kPeerWakeOps = {peer_wake_read, nullptr, nullptr, nullptr, nullptr};

void send_hello(shm_sock_peer_s *p) {
  auto *m = static_cast<nrv_message_block_t *>(sock_alloc_wait(SHM_MSG_SIZE));
  memset(m, 0, SHM_MSG_SIZE);
  uint32_t magic = SHM_SOCK_HELLO_MAGIC;
  uint32_t src = static_cast<uint32_t>(p->seg->proc_id);
  memcpy(shm_msg_bytes(m) + SHM_MSG_MAGIC_OFF, &magic, sizeof magic);
  memcpy(shm_msg_bytes(m) + SHM_MSG_SRC_NID_OFF, &src, sizeof src);
  p->tx_q.push_back(m);
  ++p->nr_txq;
  tx_switch(p, 2);
}

// Sets a peer up on a connection and its wake descriptor; false (nothing registered kept) on failure.
bool peer_setup(shm_seg_sock_s *s, shm_sock_peer_s *p, int fd, int wake) {
  p->seg = s;
  if (ep_add(s, &p->sock_ep, fd, &kPeerSockOps, p) != 0) return false;
  if (ep_add(s, &p->wake_ep, wake, &kPeerWakeOps, p) != 0) {
    epoll_ctl(s->epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
    return false;
  }
  ep_enable(&p->wake_ep, EPOLLIN);
  rx_switch(p, 1);
  send_hello(p);
  return true;
}

// The slot's record, fresh for a new connection; null when it cannot be made.
shm_sock_peer_s *slot_record(shm_seg_sock_s *s, int slot) {
  shm_sock_peer_s *&p = s->peer_store[slot];
  if (p == nullptr) {
    p = new (std::nothrow) shm_sock_peer_s{};
  } else {
    *p = shm_sock_peer_s{};
  }
  return p;
}

void server_accept(shm_epoll_s *ep) {
  auto *s = static_cast<shm_seg_sock_s *>(ep->priv);
  int fd = accept4(ep->fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    SHM_LOG_E("accept fail, errno = %d", errno);
    return;
  }
  int slot = -1;
  for (int i = 0; i < kMaxPeers && slot < 0; ++i) {
    if (s->peers[i] == nullptr) slot = i;
  }
  if (slot < 0) {
    SHM_LOG_E("I cannot find a empty peer slot");
    close(fd);
    return;
  }
  shm_sock_peer_s *p = slot_record(s, slot);
  if (p == nullptr) {
    SHM_LOG_E("out of memory");
    close(fd);
    return;
  }
  int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    SHM_LOG_E("eventfd fail, errno = %d", errno);
    close(fd);
    return;
  }
  s->peers[slot] = p;
  if (!peer_setup(s, p, fd, wake)) {
    s->peers[slot] = nullptr;
    close(wake);
    close(fd);
  }
}

void server_wake_read(shm_epoll_s *) { SHM_LOG_E("The sock_server_wake_read() is in the coding... "); }

const shm_epoll_ops_s kServerSockOps = {server_accept, nullptr, nullptr, nullptr, nullptr};
const shm_epoll_ops_s kServerWakeOps = {server_wake_read, nullptr, nullptr, nullptr, nullptr};

bool unix_addr(const shm_seg_sock_s *s, sockaddr_un *addr) {
  *addr = sockaddr_un{};
  addr->sun_family = AF_UNIX;
  size_t n = strnlen(s->shm_key.unix_name, sizeof s->shm_key.unix_name);
  if (n >= sizeof addr->sun_path) return false;
  memcpy(addr->sun_path, s->shm_key.unix_name, n);
  return true;
}

void client_connect(shm_seg_sock_s *s) {
  sockaddr_un addr;
  if (!unix_addr(s, &addr) || connect(s->sock_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    SHM_LOG_E("connect fail, errno = %d", errno);
    SHM_LOG_E("shm_connect fail, errno = %d", errno);
    return;
  }
  shm_sock_peer_s *p = slot_record(s, 0);
  if (p == nullptr) {
    SHM_LOG_E("out of memory");
    return;
  }
  s->peers[0] = p;
  if (!peer_setup(s, p, s->sock_fd, s->wake_fd)) s->peers[0] = nullptr;
}

void *shm_sock_proc_func(void *arg) {
  auto *s = static_cast<shm_seg_sock_s *>(arg);
  epoll_event evs[kEpollEvents];
  pthread_mutex_lock(&s->lock);
  for (;;) {
    pthread_mutex_unlock(&s->lock);
    int n;
    do {
      n = epoll_wait(s->epoll_fd, evs, kEpollEvents, 1000);
    } while (n < 0 && errno == EINTR);
    pthread_mutex_lock(&s->lock);
    if (n < 0) {
      SHM_LOG_E("epoll_wait fail, errno = %d", errno);
      SHM_LOG_E("shm_epoll_wait fail, errno = %d", errno);
      break;
    }
    for (int i = 0; i < n; ++i) {
      auto *ep = reinterpret_cast<shm_epoll_s *>(static_cast<uintptr_t>(evs[i].data.u64 & kAddrMask));
      const auto gen = static_cast<uint16_t>(evs[i].data.u64 >> kGenShift);
      if (ep == nullptr || ep->ops == nullptr) {
        SHM_LOG_E("ep(%p) or ops(%p) is NULL", static_cast<void *>(ep),
                  ep != nullptr ? static_cast<const void *>(ep->ops) : nullptr);
        continue;
      }
      // Each handler may drop the connection (and another worker may have, or may have given the record
      // to a new connection): the rest of a dropped registration's events are not handled.
      auto live = [&] { return ep->gen == gen; };
      uint32_t e = evs[i].events;
      if (live() && (e & EPOLLIN) && ep->ops->read) ep->ops->read(ep);
      if (live() && (e & EPOLLOUT) && ep->ops->write) ep->ops->write(ep);
      if (live() && (e & EPOLLRDHUP) && ep->ops->rdhup) ep->ops->rdhup(ep);
      if (live() && (e & EPOLLHUP) && ep->ops->hup) ep->ops->hup(ep);
      if (live() && (e & EPOLLERR) && ep->ops->err) ep->ops->err(ep);
    }
    if (!s->is_server && s->peers[0] == nullptr) client_connect(s);
  }
  pthread_mutex_unlock(&s->lock);
  return nullptr;
}

}  // namespace

shm_seg_s *shm_sock_init(shm_key_t *key, int is_server, void **addr) {
  if (addr != nullptr) *addr = nullptr;
  if (key->type != SHM_KEY_UNIX) {
    // A vsock key's port and cid are no socket path; this build has no vsock connection for them.
    SHM_LOG_E("shm socket transport: key type %d has no connection in this build", key->type);
    return nullptr;
  }
  auto *h = new (std::nothrow) shm_seg_s{};
  auto *s = new (std::nothrow) shm_seg_sock_s{};
  if (h == nullptr || s == nullptr) {
    SHM_LOG_E("out of memory");
    delete h;
    delete s;
    return nullptr;
  }
  h->type = key->type;
  h->ops = &g_shm_vsock_ops;
  h->priv = s;
  s->_seg = h;
  s->is_server = is_server;
  s->shm_key = *key;
  for (int &p : s->proc2peer) p = -1;
  bool ok = pthread_mutex_init(&s->lock, nullptr) == 0;
  if (ok && (s->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) < 0) {
    SHM_LOG_E("create event fd fail, errno = %d", errno);
    ok = false;
  }
  if (ok && (s->sock_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) < 0) {
    SHM_LOG_E("create sock fd fail, errno = %d", errno);
    SHM_LOG_E("shm_socket fail, errno = %d", errno);
    ok = false;
  }
  if (ok && (s->epoll_fd = epoll_create1(EPOLL_CLOEXEC)) < 0) {
    SHM_LOG_E("create epoll fd fail, errno = %d", errno);
    ok = false;
  }
  if (!ok) {
    if (s->wake_fd >= 0) close(s->wake_fd);
    if (s->sock_fd >= 0) close(s->sock_fd);
    delete s;
    delete h;
    return nullptr;
  }
  return h;
}

void shm_sock_set_max_seg_len(uint32_t len) { g_max_seg_len.store(len); }

uint32_t shm_sock_max_seg_len(void) { return g_max_seg_len.load(); }

int sock_is_shm(shm_seg_s *, void *blk) { return blk != nullptr && sock_hdr_of(blk)->magic == SHM_BLK_MAGIC ? 1 : 0; }

void *shm_sock_alloc(shm_seg_s *, uint32_t size) { return sock_alloc(size); }

void shm_sock_add_ref(shm_seg_s *, void *blk) {
  shm_sock_blkhdr_s *h = sock_hdr_of(blk);
  if (h->magic != SHM_BLK_MAGIC) {
    SHM_LOG_E("the memory block is not allocated from shm");
    return;
  }
  __atomic_add_fetch(&h->refcnt, 1, __ATOMIC_ACQ_REL);
}

void shm_sock_free(shm_seg_s *, void *blk) { sock_free(blk); }

int shm_sock_proc_alive(shm_seg_s *seg, int proc_id) {
  if (proc_id < 0 || proc_id >= kMaxPeers) {
    SHM_LOG_E("proc_id(%d) invalid", proc_id);
    return -1;
  }
  shm_seg_sock_s *s = state_of(seg);
  pthread_mutex_lock(&s->lock);
  int alive = s->proc2peer[proc_id] >= 0 ? 1 : 0;
  pthread_mutex_unlock(&s->lock);
  return alive;
}

int shm_sock_proc_start(shm_seg_s *seg, int proc_id, int thread_num, shm_recv_msg_fn recv) {
  shm_seg_sock_s *s = state_of(seg);
  pthread_mutex_lock(&s->lock);
  s->recv_msg = recv;
  s->proc_id = proc_id;
  if (s->is_server) {
    sockaddr_un addr;
    bool fits = unix_addr(s, &addr);
    if (ep_add(s, &s->wake_ep, s->wake_fd, &kServerWakeOps, s) != 0 ||
        ep_add(s, &s->sock_ep, s->sock_fd, &kServerSockOps, s) != 0) {
      pthread_mutex_unlock(&s->lock);
      return -1;
    }
    ep_enable(&s->sock_ep, EPOLLIN);
    if (!fits || bind(s->sock_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
      SHM_LOG_E("bind fail, errno = %d", errno);
      SHM_LOG_E("listen fail, errno = %d", errno);
      pthread_mutex_unlock(&s->lock);
      return -1;
    }
    if (listen(s->sock_fd, kBacklog) != 0) {
      SHM_LOG_E("listen fail, errno = %d", errno);
      pthread_mutex_unlock(&s->lock);
      return -1;
    }
  }
  pthread_mutex_unlock(&s->lock);
  for (int i = 0; i < thread_num; ++i) {
    pthread_t t;
    int rc = pthread_create(&t, nullptr, shm_sock_proc_func, s);
    if (rc != 0) {
      SHM_LOG_E("pthread_create fail, errno = %d", rc);
      return -1;
    }
    pthread_detach(t);
    pthread_mutex_lock(&s->lock);
    ++s->workers;
    pthread_mutex_unlock(&s->lock);
  }
  return 0;
}

void shm_sock_seg_exit(shm_seg_s *seg) {
  shm_seg_sock_s *s = state_of(seg);
  if (s == nullptr) return;
  pthread_mutex_lock(&s->lock);
  int workers = s->workers;
  pthread_mutex_unlock(&s->lock);
  // Peers live until the process ends (a hang-up ends it); with workers running the state stays theirs.
  if (workers > 0) return;
  close(s->epoll_fd);
  close(s->sock_fd);
  close(s->wake_fd);
  pthread_mutex_destroy(&s->lock);
  delete s;
  delete seg;
}

int shm_sock_send_msg(shm_seg_s *seg, int proc_id, nrv_message_block_t *msg) {
  shm_seg_sock_s *s = state_of(seg);
  if (proc_id < 0 || proc_id >= kMaxPeers) {
    SHM_LOG_E("proc_id(%d) invalid", proc_id);
    return -1;
  }
  int nseg = shm_msg_bytes(msg)[SHM_MSG_SEG_NUM_OFF];
  if (nseg > SHM_MSG_SEG_MAX) {
    SHM_LOG_E("the message has %d segment buffers, more than %d", nseg, SHM_MSG_SEG_MAX);
    return -1;
  }
  pthread_mutex_lock(&s->lock);
  int idx = s->proc2peer[proc_id];
  if (idx < 0 || idx >= kMaxPeers) {
    SHM_LOG_E("The connection is not established, or peer_id is invalid(%d)", idx);
    pthread_mutex_unlock(&s->lock);
    return -1;
  }
  shm_sock_peer_s *p = s->peers[idx];
  if (p == nullptr) {
    SHM_LOG_E("peer is NULL");
    pthread_mutex_unlock(&s->lock);
    return -1;
  }
  for (int j = 0; j < nseg; ++j) shm_sock_add_ref(seg, shm_msg_seg_buf(msg, j));
  shm_sock_add_ref(seg, msg);
  p->tx_q.push_back(msg);
  ++p->nr_txq;
  if (p->tx_status != 2) {
    uint64_t one = 1;
    if (write(p->wake_ep.fd, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
      SHM_LOG_E("write eventfd fail, errno = %d", errno);
    }
  }
  pthread_mutex_unlock(&s->lock);
  return 0;
}

#ifdef NRV_SHM_TEST_HOOKS
void shm_sock_set_recv_for_test(shm_seg_s *seg, shm_recv_msg_fn recv) { state_of(seg)->recv_msg = recv; }

int shm_sock_fd_for_test(shm_seg_s *seg) { return state_of(seg)->sock_fd; }

int shm_sock_decode_for_test(shm_seg_s *seg, int fd) {
  shm_seg_sock_s *s = state_of(seg);
  int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (s == nullptr || wake < 0) return -1;
  auto *p = new shm_sock_peer_s{};
  pthread_mutex_lock(&s->lock);
  s->peers[0] = p;
  t_decode_test = true;
  t_peer_gone = false;
  int rc = peer_setup(s, p, fd, wake) ? 0 : -1;
  while (rc == 0 && !t_peer_gone) {
    pollfd pf{fd, POLLIN, 0};
    char c;
    if (poll(&pf, 1, 1000) != 1 || recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) break;
    int queued = 0, left = 0;
    (void)ioctl(fd, FIONREAD, &queued);
    peer_read(&p->sock_ep);
    // A read that takes nothing of what is queued would take nothing on the next turn either.
    (void)ioctl(fd, FIONREAD, &left);
    if (!t_peer_gone && left == queued) break;
  }
  int gone = t_peer_gone ? 1 : 0;
  t_decode_test = false;
  if (p->rx_msg != nullptr) free_message(p->rx_msg);
  if (p->tx_msg != nullptr) free_message(p->tx_msg);
  for (nrv_message_block_t *m : p->tx_q) free_message(m);
  epoll_ctl(s->epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
  epoll_ctl(s->epoll_fd, EPOLL_CTL_DEL, wake, nullptr);
  close(wake);
  for (int &i : s->proc2peer) i = -1;
  s->peers[0] = nullptr;
  pthread_mutex_unlock(&s->lock);
  delete p;
  return rc < 0 ? -1 : gone;
}
#endif
