// The arithmetic of the management ports' shares.
#include <algorithm>

#include "core/agent_shares.h"

namespace {

constexpr long kReserveDiv = 8;      // root's and the agent user's reserve: an eighth of the bound
constexpr int kDefaultSharePct = 25; // one other peer: a quarter of the pool, so three leave a quarter

}  // namespace

namespace nrv_core {

mgmt_shares mgmt_shares_of(long bound, int share_pct) {
  if (share_pct <= 0 || share_pct > 100) share_pct = kDefaultSharePct;
  mgmt_shares s;
  s.bound = std::max(0L, bound);
  const long reserve = s.bound > 1 ? std::max(1L, s.bound / kReserveDiv) : 0;
  s.others_max = s.bound - reserve;
  s.per_key = std::max(1L, s.others_max * share_pct / 100);
  return s;
}

bool mgmt_share_fits(const mgmt_shares &s, bool reserved, bool keyed, long total, long others, long key, long more) {
  if (total + more > s.bound) return false;
  if (reserved) return true;
  if (others + more > s.others_max) return false;
  return !keyed || key + more <= s.per_key;
}

}  // namespace nrv_core
