// Said once per window per refused peer user.
#include "core/refusal_said.h"

#include <time.h>

#include "utility/oru_log.h"

namespace nrv_core {

namespace {
// Keys whose window has ended are forgotten once this many are kept (a node has few local users).
constexpr size_t kKeysKept = 64;
}  // namespace

refusal_said::say refusal_said::next(int64_t key, long now_ms, int level) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = keys_.find(key);
  if (it != keys_.end() && now_ms - it->second.said_at_ms < window_ms_) {
    ++it->second.since;
    return {ORU_LOG_DEBUG, it->second.since};
  }
  if (it == keys_.end() && keys_.size() >= kKeysKept) {
    for (auto k = keys_.begin(); k != keys_.end();) {
      k = now_ms - k->second.said_at_ms >= window_ms_ ? keys_.erase(k) : std::next(k);
    }
  }
  const unsigned long since = it != keys_.end() ? it->second.since : 0;
  keys_[key] = entry{now_ms, 0};
  return {level, since};
}

void refusal_said::forget() {
  std::lock_guard<std::mutex> lock(mu_);
  keys_.clear();
}

refusal_said &plain_port_refusals() {
  static refusal_said said(10000);
  return said;
}

long refusal_now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace nrv_core
