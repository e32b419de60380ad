// Dynamic memory with a header that marks blocks this library handed out.
#include <stdlib.h>

#include <atomic>

#include "tvlog.h"
#include "tvmm.h"

namespace {

// Puts a 16-byte header in front of each malloc block, so that a free can check the mark and find
// the size and module to take off the count. The count is lowered for the module in the header,
// whatever module id the caller of tvmm_free passes.
constexpr uint64_t kLive = 0x74766d6d6c697665ull;  // "tvmmlive"

struct alignas(16) Header {
  uint64_t magic;
  uint32_t size_low;  // the size is kept as 48 bits beside the module, for the per-module counts
  uint16_t size_high;
  uint16_t module;
};
static_assert(sizeof(Header) == 16, "dynamic blocks keep 16-byte alignment");

std::atomic<int64_t> g_fail_after{-1};  // tvmm_test_fail_dynamic_after
std::atomic<uint64_t> g_module_used[256];

// Ids above 255 share the last slot, and so one count.
uint16_t module_slot(uint32_t module_id) { return static_cast<uint16_t>(module_id > 255 ? 255 : module_id); }

bool fail_injected() {
  // A count of 2 lets two allocations through (2 to 1, 1 to 0); the third finds 0, fails and puts
  // 0 back, so later ones fail too until a negative count is set.
  if (g_fail_after.load(std::memory_order_relaxed) < 0) return false;
  if (g_fail_after.fetch_sub(1) > 0) return false;
  g_fail_after.store(0);
  return true;
}

}  // namespace

void *tvmm_malloc(size_t size, uint32_t module_id, const char *) {
  // The header has 48 bits for the size; a larger one could not be taken off the count again.
  if (size >= (1ull << 48) || fail_injected()) return nullptr;
  auto *h = static_cast<Header *>(malloc(sizeof(Header) + size));
  if (h == nullptr) return nullptr;
  h->magic = kLive;
  h->size_low = static_cast<uint32_t>(size);
  h->size_high = static_cast<uint16_t>(size >> 32);
  h->module = module_slot(module_id);
  g_module_used[h->module].fetch_add(size, std::memory_order_relaxed);
  return h + 1;
}

int32_t tvmm_free(void *p, uint32_t module_id, const char *owner) {
  if (p == nullptr) return -1;
  Header *h = static_cast<Header *>(p) - 1;
  if (h->magic != kLive) {
    tvlog_write(module_id, TVLOG_LEVEL_ERROR, __FILE__, __LINE__, __func__,
                "tvmm: free of %p refused: not a live dynamic block (by %s)", p, owner == nullptr ? "" : owner);
    return -1;
  }
  h->magic = 0;
  g_module_used[h->module].fetch_sub(h->size_low | static_cast<uint64_t>(h->size_high) << 32,
                                     std::memory_order_relaxed);
  free(h);
  return 0;
}

void tvmm_test_fail_dynamic_after(int64_t after) { g_fail_after.store(after < 0 ? -1 : after); }

uint64_t tvmm_module_dynamic_used(uint32_t module_id) { return g_module_used[module_slot(module_id)].load(); }
