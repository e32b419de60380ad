// The page pool: whole pages handed out one by one, with the time each went out.
#include <sys/mman.h>

#include <stdlib.h>

#include <map>
#include <mutex>
#include <vector>

#include "tvax_time.h"
#include "tvlog.h"
#include "tvmm.h"
#include "tvumm.h"

namespace {

// Hands out 4 KiB pages from a single mapping and falls back to the heap when no index is left in
// free_list. Allocating moves an index from free_list to a time stamp in since, and freeing
// reverses that; heap pages live in overflow instead. One mutex guards all of it, and used counts
// both kinds. Before the pool is created free_list is empty, so pages come from the heap.
struct PagePool {
  std::mutex mu;
  char *base = nullptr;
  uint64_t total = 0, used = 0;
  std::vector<uint64_t> since;  // ms + 1 when out, 0 when free
  std::vector<uint64_t> free_list;
  std::map<void *, uint64_t> overflow;  // pages lent beyond the pool, with their time
  pool_info_t *io_pool = nullptr;
};

PagePool g_pages;

// The added 1 keeps a clock reading of 0 from looking like the free mark in since.
uint64_t now_stamp() { return tvax_time_getmillisec() + 1; }

}  // namespace

int32_t tvumm_cmm_pool_info_set(pool_info_t *io_pool, uint32_t) {
  if (io_pool == nullptr) return -1;
  std::lock_guard<std::mutex> g(g_pages.mu);
  g_pages.io_pool = io_pool;
  return 0;
}

int32_t tvumm_cmm_page_create(void) {
  config_info_t info;
  if (tvumm_cmm_config_info_get(&info) != 0) return -1;
  std::lock_guard<std::mutex> g(g_pages.mu);
  if (g_pages.base != nullptr) return 0;
  // The remainder is dropped: 20000 / 4096 gives 4 pages, and 3616 bytes go unused.
  uint64_t n = info.page_size / TVUMM_PAGE_SIZE;
  // base stays null here, so a later call reads the configuration again and may still create the
  // pool.
  if (n == 0) return 0;  // no pages configured: an empty pool
  void *mem = mmap(nullptr, n * TVUMM_PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
  if (mem == MAP_FAILED) return -1;
  g_pages.base = static_cast<char *>(mem);
  g_pages.total = n;
  g_pages.since.assign(n, 0);
  g_pages.free_list.reserve(n);
  // Indexes go in from high to low because allocation takes from the back: with 4 pages the list
  // is 3, 2, 1, 0 and page 0 goes out first.
  for (uint64_t i = n; i > 0; --i) g_pages.free_list.push_back(i - 1);
  return 0;
}

void *tvumm_page_alloc(void) {
  std::lock_guard<std::mutex> g(g_pages.mu);
  if (g_pages.free_list.empty()) {
    void *p = aligned_alloc(TVUMM_PAGE_SIZE, TVUMM_PAGE_SIZE);
    if (p == nullptr) return nullptr;
    g_pages.overflow.emplace(p, now_stamp());
    ++g_pages.used;
    return p;
  }
  uint64_t i = g_pages.free_list.back();
  g_pages.free_list.pop_back();
  g_pages.since[i] = now_stamp();
  ++g_pages.used;
  return g_pages.base + i * TVUMM_PAGE_SIZE;
}

int32_t tvumm_page_free(void *page) {
  std::lock_guard<std::mutex> g(g_pages.mu);
  char *p = static_cast<char *>(page);
  // Lent pages are looked up first, since their addresses lie outside the mapping and would fail
  // the range check below. A null pointer matches neither and gets -1.
  auto lent = g_pages.overflow.find(page);
  if (lent != g_pages.overflow.end()) {
    g_pages.overflow.erase(lent);
    free(page);
    --g_pages.used;
    return 0;
  }
  if (g_pages.base == nullptr || p < g_pages.base || p >= g_pages.base + g_pages.total * TVUMM_PAGE_SIZE ||
      (p - g_pages.base) % TVUMM_PAGE_SIZE != 0) {
    return -1;
  }
  uint64_t i = static_cast<uint64_t>(p - g_pages.base) / TVUMM_PAGE_SIZE;
  // A zero stamp means the page is already free; pushing its index again would hand the same page
  // to two callers.
  if (g_pages.since[i] == 0) return -1;
  g_pages.since[i] = 0;
  g_pages.free_list.push_back(i);
  --g_pages.used;
  return 0;
}

int32_t tvumm_page_useinfo_get(uint64_t *total, uint64_t *used, uint64_t *free_pages) {
  if (total == nullptr || used == nullptr || free_pages == nullptr) return -1;
  std::lock_guard<std::mutex> g(g_pages.mu);
  *total = g_pages.total;
  *used = g_pages.used;
  *free_pages = g_pages.free_list.size();
  return 0;
}

uint64_t tvumm_page_leak_size_get(void) {
  uint64_t age = tvmm_leak_age_ms_get(), now = now_stamp(), leaked = 0;
  std::lock_guard<std::mutex> g(g_pages.mu);
  // Both stamps carry the extra 1, so it cancels out. A page taken at 5000 ms counts from 6000 ms
  // on when the age is 1000. Free entries must be skipped, as their 0 would look very old.
  for (uint64_t s : g_pages.since) leaked += s != 0 && now - s >= age ? TVUMM_PAGE_SIZE : 0;
  for (const auto &o : g_pages.overflow) leaked += now - o.second >= age ? TVUMM_PAGE_SIZE : 0;
  return leaked;
}

void tvumm_page_usage_dump(void) {
  uint64_t total = 0, used = 0, free_pages = 0;
  // The counts are taken under the lock, which is released again before the log is written.
  tvumm_page_useinfo_get(&total, &used, &free_pages);
  tvlog_write(1, TVLOG_LEVEL_WARNING, __FILE__, __LINE__, __func__,
              "tvumm: page pool %llu pages of %u bytes, %llu used, %llu free",
              static_cast<unsigned long long>(total), TVUMM_PAGE_SIZE, static_cast<unsigned long long>(used),
              static_cast<unsigned long long>(free_pages));
}
