// The ports' share of the agent's descriptors.
#include "core/agent_fd_budget.h"

#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <optional>

#include "utility/oru_log.h"

namespace {

// Kept: a quarter of the limit, at most kFdKeptMost. An idle agent holds about 60 descriptors and a
// busy one a few hundred more for a while (scripts with their pipes, links to storage processes,
// requests waiting in the worker queues with their connections), so a limit that small keeps at least
// 128, or half of a limit below 256.
constexpr long kFdKeptDiv = 4;
constexpr long kFdKeptLeast = 128;

long FdKept(long limit) {
  return std::min(nrv_core::kFdKeptMost, std::max(limit / kFdKeptDiv, std::min(kFdKeptLeast, limit / 2)));
}

// A share of part of a room of whole: the bound in proportion, its reserve in the same proportion of
// the bound, at least one while the bound leaves a pool beside it.
nrv_core::fd_port_bound FdScaled(const nrv_core::fd_port_bound &full, long part, long whole) {
  nrv_core::fd_port_bound b;
  if (full.bound <= 0 || whole <= 0) return b;
  b.bound = std::max(1L, full.bound * part / whole);
  if (full.reserve > 0 && b.bound > 1) b.reserve = std::clamp(full.reserve * b.bound / full.bound, 1L, b.bound - 1);
  return b;
}

std::mutex g_fd_budget_mu;
std::optional<nrv_core::fd_budget> g_fd_budget_started;  // under g_fd_budget_mu
std::optional<nrv_core::fd_budget> g_fd_budget_test;     // under g_fd_budget_mu

void SayFdBudgetShort(const nrv_core::fd_budget &b, const nrv_core::fd_wants &full) {
  ORU_LOG(ORU_LOG_WARN, "open files limit %ld is below the %ld that the connection bounds want: management ports "
          "%ld of %ld connections, device monitor port %ld of %ld, components' port %ld of %ld (each keeping "
          "its part for root and the agent's user), %ld kept for files, logs and links",
          b.limit, nrv_core::fd_budget_wanted(full), b.mgmt, full.mgmt, b.devmon.bound, full.devmon.bound,
          b.components.bound, full.components.bound, b.kept);
}

}  // namespace

namespace nrv_core {

long fd_budget_wanted(const fd_wants &full) {
  return full.mgmt + full.devmon.bound + full.components.bound + kFdKeptMost;
}

fd_budget fd_budget_for(long limit, const fd_wants &full) {
  fd_budget b;
  b.mgmt = full.mgmt;
  b.devmon = full.devmon;
  b.components = full.components;
  b.kept = kFdKeptMost;
  if (limit <= 0 || limit >= fd_budget_wanted(full)) return b;
  b.limit = limit;
  b.full = false;
  b.kept = FdKept(limit);
  const long room = limit - b.kept;
  const long node = full.devmon.bound + full.components.bound;
  const long node_room = node <= room / 2 ? node : room / 2;
  b.devmon = FdScaled(full.devmon, node_room, node);
  b.components = FdScaled(full.components, node_room, node);
  b.mgmt = full.mgmt > 0 ? std::clamp(room - b.devmon.bound - b.components.bound, 1L, full.mgmt) : 0;
  return b;
}

long fd_soft_limit() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 0;
  return rl.rlim_cur > static_cast<rlim_t>(LONG_MAX) ? 0 : static_cast<long>(rl.rlim_cur);
}

fd_budget fd_budget_start(const fd_wants &full) {
  std::lock_guard<std::mutex> lk(g_fd_budget_mu);
  if (!g_fd_budget_started) {
    g_fd_budget_started = fd_budget_for(fd_soft_limit(), full);
    if (!g_fd_budget_started->full) SayFdBudgetShort(*g_fd_budget_started, full);
  }
  return *g_fd_budget_started;
}

fd_budget fd_budget_now() {
  {
    std::lock_guard<std::mutex> lk(g_fd_budget_mu);
    if (g_fd_budget_test) return *g_fd_budget_test;
    if (g_fd_budget_started) return *g_fd_budget_started;
  }
  fd_wants mgmt_alone;
  mgmt_alone.mgmt = kMgmtFullBound;
  return fd_budget_for(fd_soft_limit(), mgmt_alone);
}

void TEST_set_fd_budget(const fd_budget *b) {
  std::lock_guard<std::mutex> lk(g_fd_budget_mu);
  if (b == nullptr) {
    g_fd_budget_test.reset();
    g_fd_budget_started.reset();
  } else {
    g_fd_budget_test = *b;
  }
}

}  // namespace nrv_core
