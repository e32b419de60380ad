// The device monitor port's bound on open connections and its shares.
#include "devmon/devmon_bounds.h"

#include <time.h>

#include <algorithm>

#include "core/agent_fd_budget.h"
#include "devmon/devmon_ctrl.h"
#include "file_config/oru_peer_users.h"
#include "utility/oru_log.h"

namespace {

// The full bound, or the monitor port's part of the descriptors the agent was started with.
devmon_conn_counts DevmonSizedCounts() {
  const nrv_core::fd_port_bound b = nrv_core::fd_budget_now().devmon;
  if (b.bound <= 0) return devmon_conn_counts();
  return devmon_conn_counts(static_cast<uint32_t>(b.bound), static_cast<uint32_t>(b.reserve), DEVMON_PEER_SHARE);
}

// Sized at the first accept, after the start has sized the ports. Never destroyed: the monitor's
// dispatch thread counts connections until the process ends (main.cpp).
devmon_conn_counts &DevmonCounts() {
  static devmon_conn_counts &counts = *new devmon_conn_counts(DevmonSizedCounts());
  return counts;
}

// Refusals are said at most once per this many seconds: a flood of connections must not flood the log.
constexpr long kRefusalLineSec = 10;
long g_refusal_said_at = -1;  // monotonic second of the last line, -1 before the first
unsigned long g_refused = 0;  // refusals since that line

long MonoSec() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long>(ts.tv_sec);
}

const char *Why(devmon_take t) {
  switch (t) {
    case devmon_take::kBound:
      return "the port's connection bound reached";
    case devmon_take::kPool:
      return "the other users' pool reached, the rest kept for root and the agent's user";
    case devmon_take::kShare:
      return "the peer user's share reached";
    case devmon_take::kTaken:
      break;
  }
  return "";
}

void SayRefused(devmon_take why, uid_t uid, int fd) {
  ++g_refused;
  const long now = MonoSec();
  if (g_refusal_said_at >= 0 && now - g_refusal_said_at < kRefusalLineSec) return;
  // In the run log beside the other ports' refusals: the sub-health log has no flood control, and the
  // flood's own accept lines would crowd this one out of it.
  const devmon_conn_counts &counts = DevmonCounts();
  ORU_LOG(ORU_LOG_ERROR, "device monitor port: connection refused (%s, peer user %u, %u open of %u). fd=%#x; %lu "
          "refusals since the last such line", Why(why), static_cast<unsigned>(uid), counts.open(), counts.bound(),
          static_cast<unsigned>(fd), g_refused);
  g_refused = 0;
  g_refusal_said_at = now;
}

}  // namespace

devmon_conn_counts::devmon_conn_counts(uint32_t bound, uint32_t reserve, uint32_t share_pct) {
  shares_.bound = bound;
  shares_.others_max = bound - std::min(bound, reserve);
  shares_.per_key = std::max(1L, shares_.others_max * static_cast<long>(share_pct) / 100);
}

devmon_take devmon_conn_counts::Take(uint32_t uid, bool reserved) {
  auto it = per_uid_.find(uid);
  const long held = it == per_uid_.end() ? 0 : it->second;
  if (!nrv_core::mgmt_share_fits(shares_, reserved, true, open_, others_, held, 1)) {
    if (open_ + 1 > shares_.bound) return devmon_take::kBound;
    return held + 1 > shares_.per_key ? devmon_take::kShare : devmon_take::kPool;
  }
  ++open_;
  ++per_uid_[uid];
  if (!reserved) ++others_;
  return devmon_take::kTaken;
}

void devmon_conn_counts::GiveBack(uint32_t uid, bool reserved) {
  auto it = per_uid_.find(uid);
  if (it == per_uid_.end()) return;
  if (--it->second <= 0) per_uid_.erase(it);
  --open_;
  if (!reserved) --others_;
}

uint32_t devmon_conn_counts::of(uint32_t uid) const {
  auto it = per_uid_.find(uid);
  return it == per_uid_.end() ? 0 : static_cast<uint32_t>(it->second);
}

bool devmon_conn_take(nrv_client_node *cn, uid_t uid) {
  const bool reserved = OruRootOrAgentUser(static_cast<uint32_t>(uid));
  const devmon_take t = DevmonCounts().Take(static_cast<uint32_t>(uid), reserved);
  if (t != devmon_take::kTaken) {
    SayRefused(t, uid, cn->fd);
    return false;
  }
  cn->peer_uid = uid;
  cn->counted = true;
  return true;
}

void devmon_conn_give_back(nrv_client_node *cn) {
  if (!cn->counted) return;
  // Root and the agent's user stay who they are for the process's life: the same answer as at the take.
  const uint32_t uid = static_cast<uint32_t>(cn->peer_uid);
  DevmonCounts().GiveBack(uid, OruRootOrAgentUser(uid));
  cn->counted = false;
}

uint32_t devmon_conn_open() { return DevmonCounts().open(); }

uint32_t devmon_conn_bound() { return DevmonCounts().bound(); }

void TEST_devmon_conn_counts_reset() {
  DevmonCounts() = DevmonSizedCounts();
  g_refusal_said_at = -1;
  g_refused = 0;
}
