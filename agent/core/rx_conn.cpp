// The table of connections still being read, with its sweep and bounds.
#include <errno.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/agent_epoll.h"
#include "core/agent_fd_budget.h"
#include "core/agent_intake.h"
#include "core/agent_rx_conn.h"
#include "config/oru_sys_val.h"
#include "core/core_settings.h"
#include "utility/oru_log.h"
#include "utility/oru_mem_trim.h"

namespace {

constexpr unsigned kMaxSweepMs = 1000;
constexpr unsigned kMinSweepMs = 20;

// One slot per descriptor. A listener fills an empty slot and registers the descriptor; only the loop
// thread empties slots, before it closes or hands over the descriptor, so a slot is never filled twice.
// The registration's lock orders the filling before the loop's first look at the slot.
std::vector<std::atomic<nrv_rx_conn *>> g_table(EV_MAX_FD);
std::atomic<int> g_count{0};
size_t g_held = 0;  // loop thread only
std::atomic<ev_loop_t *> g_swept_loop{nullptr};
oru_mem_trim_gate &g_trim = oru_mgmt_trim_gate();  // free heap back after a burst or large bodies

unsigned sweep_period_ms() {
  long t = nrv_core::conn_timeout_ms() / 4;
  return static_cast<unsigned>(std::clamp<long>(t, kMinSweepMs, kMaxSweepMs));
}

void sweep_cb(ev_time_t *, int, void *data) {
  auto *evlp = static_cast<ev_loop_t *>(data);
  const int64_t now = nrv_core::rx_now_ms();
  (void)nrv_core::rx_conn_sweep(now);
  oru_mem_trim_if_due(&g_trim, g_count.load(), now);
  if (ev_timer_add(evlp, sweep_period_ms(), sweep_cb, evlp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "idle connection sweep could not be re-armed");
    g_swept_loop = nullptr;
  }
}

// Arms the sweep on the current loop once.
void arm_sweep() {
  ev_loop_t *evlp = g_p_event_loop;
  if (evlp == nullptr || g_swept_loop.load() == evlp) return;
  ev_loop_t *prev = g_swept_loop.exchange(evlp);
  if (prev == evlp) return;
  if (ev_timer_add(evlp, sweep_period_ms(), sweep_cb, evlp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "idle connection sweep could not be armed");
    g_swept_loop = nullptr;
  }
}

// Connections per share key and of the other peers together, so that no set of other peers takes
// root's reserve and one of them not the whole pool: listeners count on admission, the loop on removal.
std::mutex g_peer_mu;
std::unordered_map<std::string, int> g_peer_counts;
int g_others = 0;  // under g_peer_mu

// Bytes held per share key and by the other peers together (loop thread only).
std::unordered_map<std::string, size_t> g_held_by_key;
size_t g_held_others = 0;

void peer_release(const nrv_rx_conn &c) {
  if (!c.shared) return;
  std::lock_guard<std::mutex> lk(g_peer_mu);
  --g_others;
  if (c.peer.empty()) return;
  auto it = g_peer_counts.find(c.peer);
  if (it != g_peer_counts.end() && --it->second <= 0) g_peer_counts.erase(it);
}

std::unique_ptr<nrv_rx_conn> take(int fd) {
  std::unique_ptr<nrv_rx_conn> c(g_table[static_cast<size_t>(fd)].exchange(nullptr));
  if (c) {
    --g_count;
    peer_release(*c);
  }
  return c;
}

std::atomic<int> g_limit{0};  // computed on the first admission, or set by a test

// A connection whose descriptor lies past the event table cannot be registered and is dropped: said once,
// then at debug until a connection is admitted again (descriptors are back).
std::atomic<bool> g_fd_drop_said{false};

void say_fd_drop(int fd) {
  if (!g_fd_drop_said.exchange(true)) {
    ORU_LOG(ORU_LOG_ERROR, "management connection fd(%d) dropped for want of a descriptor: the event table takes "
            "descriptors below %d only (said once until a connection is admitted again)", fd, EV_MAX_FD);
  } else {
    ORU_LOG(ORU_LOG_DEBUG, "management connection fd(%d) dropped for want of a descriptor", fd);
  }
}

std::mutex g_ruled_mu;  // rx_conn_hold_ruled

int limit() {
  int l = g_limit.load();
  if (l == 0) {
    l = nrv_core::rx_conn_limit();
    g_limit = l;
  }
  return l;
}

int rx_conn_peer_count_locked(const std::string &peer) {
  auto it = g_peer_counts.find(peer);
  return it == g_peer_counts.end() ? 0 : it->second;
}

void unaccount(nrv_rx_conn *c) {
  g_held -= std::min(g_held, c->held);
  if (c->shared) {
    g_held_others -= std::min(g_held_others, c->held);
    auto it = g_held_by_key.find(c->peer);
    if (it != g_held_by_key.end()) {
      it->second -= std::min(it->second, c->held);
      if (it->second == 0) g_held_by_key.erase(it);
    }
  }
  c->held = 0;
}

// The handshake and the request's own header are in (a flow-trace frame before it does not count).
bool header_in(const nrv_rx_conn &c) {
  return !c.handshaking && c.st.hdr_got >= NRV_FRAME_HDR_LEN && (c.st.second || c.st.type != NRV_FLOW_TRACE_TYPE);
}

}  // namespace

namespace nrv_core {

int64_t rx_now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int rx_conn_limit() { return static_cast<int>(std::clamp<long>(fd_budget_now().mgmt, 1, kMgmtFullBound)); }

int rx_conn_count() { return g_count.load(); }

mgmt_shares rx_conn_shares() { return mgmt_shares_of(limit(), g_agent_sys_val.mgmt_conn_peer_share); }

int rx_conn_peer_limit() { return static_cast<int>(rx_conn_shares().per_key); }

int rx_conn_others_count() {
  std::lock_guard<std::mutex> lk(g_peer_mu);
  return g_others;
}

mgmt_shares rx_held_shares() {
  return mgmt_shares_of(static_cast<long>(rx_held_max_bytes()), g_agent_sys_val.mgmt_conn_peer_share);
}

size_t rx_held_bytes_of(const std::string &peer) {
  auto it = g_held_by_key.find(peer);
  return it == g_held_by_key.end() ? 0 : it->second;
}

int rx_conn_peer_count(const std::string &peer) {
  std::lock_guard<std::mutex> lk(g_peer_mu);
  return rx_conn_peer_count_locked(peer);
}

void TEST_set_rx_conn_limit(int limit) { g_limit = limit; }

std::unique_lock<std::mutex> rx_conn_hold_ruled() { return std::unique_lock<std::mutex>(g_ruled_mu); }

size_t rx_held_bytes() { return g_held; }

bool rx_conn_admit(int fd, ev_user_data_t *ud, bool tls, bool tool_only, const mgmt_peer &who) {
  if (fd < 0 || ud == nullptr) return false;
  if (fd >= EV_MAX_FD) {
    say_fd_drop(fd);
    return false;
  }
  // Until registered: the owner recheck (mgmt_peers_recheck_now) must not close a connection being filled in.
  std::unique_lock<std::mutex> ruled(g_ruled_mu, std::defer_lock);
  if (tool_only) {
    ruled.lock();
    if (!mgmt_peer_still_admitted(fd, who)) return false;
  }
  arm_sweep();
  const std::string &peer = who.share;
  if (g_count.load() >= limit()) {
    ORU_LOG(ORU_LOG_ERROR, "management connections at their bound (%d), new connection fd(%d) refused",
            g_count.load(), fd);
    return false;
  }
  if (!who.reserved) {
    const mgmt_shares s = rx_conn_shares();
    std::lock_guard<std::mutex> lk(g_peer_mu);
    const int held = peer.empty() ? 0 : rx_conn_peer_count_locked(peer);
    if (!mgmt_share_fits(s, false, !peer.empty(), 0, g_others, held, 1)) {
      if (g_others >= s.others_max) {
        ORU_LOG(ORU_LOG_ERROR, "management connections of peers other than root's at their pool (%d of %ld, %ld kept for "
                "root and the agent's user), new connection fd(%d) from %s refused",
                g_others, s.others_max, s.bound - s.others_max, fd, peer.empty() ? "an unknown address" : peer.c_str());
      } else {
        ORU_LOG(ORU_LOG_ERROR, "management connections from %s at their share (%d of %ld), new connection fd(%d) refused",
                peer.c_str(), held, s.per_key, fd);
      }
      return false;
    }
    ++g_others;
    if (!peer.empty()) ++g_peer_counts[peer];
  }
  auto c = std::make_unique<nrv_rx_conn>();
  c->peer = peer;
  c->reserved = who.reserved;
  c->shared = !who.reserved;
  c->fd = fd;
  c->ud = ud;
  c->handshaking = tls;
  c->last_ms = rx_now_ms();
  c->accept_ms = c->last_ms;
  c->st.tool_only = tool_only;
  nrv_rx_conn *expected = nullptr;
  if (!g_table[static_cast<size_t>(fd)].compare_exchange_strong(expected, c.get())) {
    ORU_LOG(ORU_LOG_ERROR, "fd(%d) is still in the connection table", fd);
    peer_release(*c);
    return false;
  }
  const int64_t admitted_ms = c->last_ms;
  c.release();  // the slot owns it now
  if (g_fd_drop_said.load(std::memory_order_relaxed)) g_fd_drop_said = false;
  g_trim.Admitted(++g_count, admitted_ms);
  // A plain connection reads its one request in one event as a rule: registered one-shot, it leaves
  // the loop without an epoll call (rx_conn_release). A handshake takes several events, each of which
  // would need a re-arm, so a TLS connection stays level-triggered.
  const unsigned mask = tls ? EV_READ : EV_READ | EV_ONESHOT;
  if (ev_io_add(g_p_event_loop, fd, mask, rx_handle, ud) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "epoll add failed");
    ev_io_del(g_p_event_loop, fd, EV_READ);
    // Not registered, so the loop never saw it; the sweep leaves entries this young alone.
    (void)take(fd);
    return false;
  }
  return true;
}

void rx_conn_touch(nrv_rx_conn *c, int64_t now_ms) {
  c->last_ms = now_ms;
  if (c->first_ms == 0) c->first_ms = now_ms;
}

nrv_rx_conn *rx_conn_find(int fd) {
  if (fd < 0 || fd >= EV_MAX_FD) return nullptr;
  return g_table[static_cast<size_t>(fd)].load();
}

nrv_rx_conn *rx_conn_adopt(int fd, ev_user_data_t *ud) {
  if (fd < 0 || fd >= EV_MAX_FD || ud == nullptr) return nullptr;
  arm_sweep();
  auto c = std::make_unique<nrv_rx_conn>();
  c->fd = fd;
  c->ud = ud;
  c->last_ms = rx_now_ms();
  c->accept_ms = c->last_ms;
  nrv_rx_conn *expected = nullptr;
  if (!g_table[static_cast<size_t>(fd)].compare_exchange_strong(expected, c.get())) return nullptr;
  ++g_count;
  return c.release();
}

void rx_conn_wait(nrv_rx_conn *c) {
  if (ev_io_rearm(g_p_event_loop, c->fd) != 0) {
    // A registration that can never fire again would hold the connection until the sweep.
    ORU_LOG(ORU_LOG_ERROR, "fd(%d) could not wait for more bytes, closed", c->fd);
    rx_conn_close(c);
  }
}

bool rx_conn_account(nrv_rx_conn *c) {
  size_t now = c->st.body_cap;
  if (now <= c->held) return true;
  size_t grow = now - c->held;
  const mgmt_shares s = rx_held_shares();
  const size_t key_held = c->shared ? rx_held_bytes_of(c->peer) : 0;
  const bool fits = mgmt_share_fits(s, !c->shared, !c->peer.empty(), static_cast<long>(g_held),
                                    static_cast<long>(g_held_others), static_cast<long>(key_held),
                                    static_cast<long>(grow));
  // Counted even when it does not fit: the caller closes the connection, which gives it all back.
  g_held += grow;
  if (c->shared) {
    g_held_others += grow;
    g_held_by_key[c->peer] += grow;
  }
  c->held = now;
  if (fits) return true;
  if (g_held > static_cast<size_t>(s.bound)) {
    ORU_LOG(ORU_LOG_ERROR, "bytes held for half-received requests at their bound (%zu of %ld), fd(%d) closed", g_held,
            s.bound, c->fd);
  } else if (g_held_others > static_cast<size_t>(s.others_max)) {
    ORU_LOG(ORU_LOG_ERROR, "bytes held for half-received requests of peers other than root's at their pool (%zu of %ld, "
            "%ld kept for root and the agent's user), fd(%d) closed", g_held_others, s.others_max,
            s.bound - s.others_max, c->fd);
  } else {
    ORU_LOG(ORU_LOG_ERROR, "bytes held for half-received requests from %s at their share (%zu of %ld), fd(%d) closed",
            c->peer.c_str(), g_held_by_key[c->peer], s.per_key, c->fd);
  }
  return false;
}

void rx_conn_release(nrv_rx_conn *c) {
  int fd = c->fd;
  std::unique_ptr<nrv_rx_conn> own = take(fd);
  unaccount(c);
  // Called after the event that completed the request: a one-shot registration is silent now.
  ev_io_forget(g_p_event_loop, fd);
  nrv_rx_clear(&c->st);
}

void rx_conn_close(nrv_rx_conn *c) {
  int fd = c->fd;
  ev_user_data_t *ud = c->ud;
  std::unique_ptr<nrv_rx_conn> own = take(fd);
  unaccount(c);
  ev_io_del(g_p_event_loop, fd, EV_READ);
  g_trim.Freed(c->st.body_cap);
  nrv_rx_clear(&c->st);
  free_ssl_data(ud, fd);
}

int rx_conn_sweep(int64_t now_ms) {
  const long timeout = conn_timeout_ms();
  const long grace = login_grace_ms();
  // A listener may fill an empty slot meanwhile; such an entry is too young to be taken here.
  std::vector<std::unique_ptr<nrv_rx_conn>> expired;
  for (size_t fd = 0; fd < g_table.size(); ++fd) {
    nrv_rx_conn *c = g_table[fd].load();
    // Silence, a handshake and header not done within the grace time of the accept, or a request still
    // not whole a time-out after its first byte: bytes that trickle in must not hold a slot for ever.
    if (c != nullptr && (now_ms - c->last_ms >= timeout || (!header_in(*c) && now_ms - c->accept_ms >= grace) ||
                         (c->first_ms != 0 && now_ms - c->first_ms >= timeout))) {
      expired.push_back(take(static_cast<int>(fd)));
    }
  }
  for (auto &c : expired) {
    if (now_ms - c->last_ms >= timeout) {
      ORU_LOG(ORU_LOG_ERROR, "fd(%d) sent nothing for %ld ms (%s, %u of %u header bytes, %u of %u body bytes), closed",
              c->fd, timeout, c->handshaking ? "in handshake" : "reading", c->st.hdr_got, NRV_FRAME_HDR_LEN,
              c->st.body_got, c->st.length);
    } else if (!header_in(*c) && now_ms - c->accept_ms >= grace) {
      ORU_LOG(ORU_LOG_ERROR, "fd(%d) had no %s within the login grace time of %ld ms (%u of %u header bytes), closed",
              c->fd, c->handshaking ? "TLS handshake" : "request header", grace, c->st.hdr_got, NRV_FRAME_HDR_LEN);
    } else {
      ORU_LOG(ORU_LOG_ERROR,
              "fd(%d) sent no whole request within %ld ms of its first byte (%s, %u of %u header bytes, %u of %u body "
              "bytes), closed",
              c->fd, timeout, c->handshaking ? "in handshake" : "reading", c->st.hdr_got, NRV_FRAME_HDR_LEN,
              c->st.body_got, c->st.length);
    }
    unaccount(c.get());
    ev_io_del(g_p_event_loop, c->fd, EV_READ);
    g_trim.Freed(c->st.body_cap);
    nrv_rx_clear(&c->st);
    free_ssl_data(c->ud, c->fd);
  }
  return static_cast<int>(expired.size());
}

}  // namespace nrv_core
