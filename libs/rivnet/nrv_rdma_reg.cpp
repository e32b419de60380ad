// The registered-memory table of the message library.
#include "nrv_rdma_reg.h"

#include <map>
#include <mutex>

namespace {

std::mutex g_mu;
std::map<uintptr_t, uint64_t> g_ranges;  // start -> length, never overlapping

}  // namespace

int nrv_rdma_mem_register(void *start, uint64_t len) {
  const uintptr_t s = reinterpret_cast<uintptr_t>(start);
  if (start == nullptr || len == 0 || s + len < s) return -1;
  std::lock_guard<std::mutex> g(g_mu);
  auto next = g_ranges.lower_bound(s);
  if (next != g_ranges.end() && next->first < s + len) return -1;
  if (next != g_ranges.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second > s) return -1;
  }
  g_ranges.emplace(s, len);
  return 0;
}

int nrv_rdma_mem_is_registered(const void *start, uint64_t len) {
  const uintptr_t s = reinterpret_cast<uintptr_t>(start);
  std::lock_guard<std::mutex> g(g_mu);
  auto it = g_ranges.upper_bound(s);
  if (it == g_ranges.begin()) return 0;
  --it;
  return s + len >= s && s + len <= it->first + it->second ? 1 : 0;
}

uint64_t nrv_rdma_mem_registered_count(void) {
  std::lock_guard<std::mutex> g(g_mu);
  return g_ranges.size();
}

void nrv_rdma_mem_deregister_all(void) {
  std::lock_guard<std::mutex> g(g_mu);
  g_ranges.clear();
}
