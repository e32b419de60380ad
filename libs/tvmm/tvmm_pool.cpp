// Pools of memory ranges: a reserve mapped at creation, growth steps up to a maximum, or outside segments.
#include <string.h>
#include <sys/mman.h>

#include <map>
#include <mutex>
#include <vector>

#include "tvlog.h"
#include "tvmm.h"
#include "tvmm_internal.h"

namespace {

// Hands out memory to slabs from ranges that belong to a pool, looked up by id in one table under
// one mutex. A pool starts with a mapped reserve or with the caller's segments; pool_carve cuts
// pieces from the ranges in order and, for a mapped pool, adds a range when none has room. Pieces
// are not returned singly: ranges are unmapped only when the pool is destroyed, which is refused
// while slabs are registered as users.
constexpr uint64_t kPoolPage = 4096;

struct Range {
  char *base;
  uint64_t length;
  // Offset of the first byte not yet carved, alignment gaps included, so it can run ahead of what
  // the pool counts as used.
  uint64_t used;
  uint32_t numa_id;
  bool mapped;  // ours to unmap
};

struct Pool {
  char name[32];
  tvmm_pool_param_t param;
  uint64_t max_size;
  uint64_t used = 0;
  // Bytes mapped by add_mapped, held against max_size when the pool grows; it stays 0 for a
  // segment pool.
  uint64_t mapped_total = 0;
  uint32_t users = 0;  // slabs drawing from it
  bool grows = true;
  std::vector<Range> ranges;
};

std::mutex g_pools_mu;
// Never destroyed: a process's exit must not free the table under the exhaustion check's timer thread.
std::map<tvmm_pool_id_t, Pool> &g_pools = *new std::map<tvmm_pool_id_t, Pool>();
tvmm_pool_id_t g_next_id = 0x5000;

uint64_t pool_round_page(uint64_t n) { return (n + kPoolPage - 1) / kPoolPage * kPoolPage; }

const char *pool_owner(const char *owner) { return owner == nullptr ? "" : owner; }

// Maps length bytes as a new range; the expand_handle sees every range after the first. Under g_pools_mu.
bool add_mapped(tvmm_pool_id_t id, Pool &p, uint64_t length) {
  void *mem = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mem == MAP_FAILED) return false;
  // The handle runs with g_pools_mu held, and that mutex is not recursive, so a handle must not
  // call back into the pool functions. A refused range is unmapped before the pool has recorded
  // it, which leaves the pool as it was.
  if (!p.ranges.empty() && p.param.expand_handle != nullptr && p.param.expand_handle(id, 0, mem, length) != 0) {
    tvlog_write(1, TVLOG_LEVEL_ERROR, __FILE__, __LINE__, __func__,
                "tvmm: pool %s: expand handle refused range %p (%llu bytes)", p.name, mem,
                static_cast<unsigned long long>(length));
    munmap(mem, length);
    return false;
  }
  p.ranges.push_back(Range{static_cast<char *>(mem), length, 0, 0, true});
  p.mapped_total += length;
  return true;
}

void *carve_from(Range &r, uint64_t bytes, uint64_t align) {
  // The address is aligned, not the offset, since a segment may start anywhere. With base 4096,
  // used 100 and align 64, the address 4196 goes up to 4224, so start is 128.
  uint64_t start = (reinterpret_cast<uintptr_t>(r.base) + r.used + align - 1) / align * align -
                   reinterpret_cast<uintptr_t>(r.base);
  // Alignment can push start past the end; testing that first keeps the unsigned subtraction from
  // wrapping.
  if (start > r.length || r.length - start < bytes) return nullptr;
  r.used = start + bytes;
  return r.base + start;
}

Pool *find_pool(tvmm_pool_id_t id) {
  auto it = g_pools.find(id);
  return it == g_pools.end() ? nullptr : &it->second;
}

Pool pool_from(const tvmm_pool_param_t &param) {
  Pool p;
  memcpy(p.name, param.name, sizeof(p.name));
  p.name[sizeof(p.name) - 1] = '\0';
  p.param = param;
  return p;
}

tvmm_pool_id_t refuse(uint32_t module_id, const char *what, const char *owner) {
  tvlog_write(module_id, TVLOG_LEVEL_ERROR, __FILE__, __LINE__, __func__, "tvmm: bad pool %s from %s", what,
              pool_owner(owner));
  return 0;
}

}  // namespace

int32_t tvmm_init(uint32_t) { return 0; }

// Leaves reserved_size and max_size at 0, which tvmm_pool_create_by_param refuses, so the caller
// has to set both.
int32_t tvmm_pool_param_init(tvmm_pool_param_t *param) {
  if (param == nullptr) return -1;
  memset(param, 0, sizeof(*param));
  param->magic = TVMM_POOL_PARAM_MAGIC;
  param->pool_type = TVMM_POOL_TYPE_TCP;
  param->expand_size = 20ull << 20;
  param->numa_node_mask = ~0ull;
  return 0;
}

tvmm_pool_id_t tvmm_pool_create_by_param(const tvmm_pool_param_t *param, uint32_t module_id, const char *owner) {
  if (param == nullptr || param->magic != TVMM_POOL_PARAM_MAGIC || param->reserved_size == 0 ||
      param->reserved_size > param->max_size) {
    return refuse(module_id, "parameters", owner);
  }
  Pool p = pool_from(*param);
  p.max_size = pool_round_page(param->max_size);
  std::lock_guard<std::mutex> g(g_pools_mu);
  // The number is used up even when the mapping below fails. Ids count upward from 0x5001, which
  // leaves 0 free to mean failure.
  tvmm_pool_id_t id = ++g_next_id;
  if (!add_mapped(id, p, pool_round_page(param->reserved_size))) {
    tvlog_write(module_id, TVLOG_LEVEL_ERROR, __FILE__, __LINE__, __func__,
                "tvmm: pool %s: reserve of %llu bytes not mapped (by %s)", p.name,
                static_cast<unsigned long long>(param->reserved_size), pool_owner(owner));
    return 0;
  }
  g_pools.emplace(id, std::move(p));
  return id;
}

tvmm_pool_id_t tvmm_pool_create_by_segment(const tvmm_pool_param_t *param, const tvmm_pool_segment_info_t *segs,
                                           uint32_t module_id, const char *owner) {
  bool ok = param != nullptr && param->magic == TVMM_POOL_PARAM_MAGIC && segs != nullptr && segs->segment_num > 0 &&
            segs->segment_num <= TVMM_POOL_SEGMENTS;
  // Having ok in the condition keeps a null segs from being read and ends the loop at the first
  // bad segment.
  for (uint64_t i = 0; ok && i < segs->segment_num; ++i) {
    ok = segs->segments[i].address != nullptr && segs->segments[i].length > 0;
  }
  if (!ok) return refuse(module_id, "segments", owner);
  Pool p = pool_from(*param);
  p.grows = false;
  p.max_size = 0;
  for (uint64_t i = 0; i < segs->segment_num; ++i) {
    const tvmm_pool_segment_t &s = segs->segments[i];
    // Marked as not mapped, so destroying the pool leaves the memory to the caller, who must keep
    // it valid as long as the pool is in use.
    p.ranges.push_back(Range{static_cast<char *>(s.address), s.length, 0, s.numa_id, false});
    p.max_size += s.length;
  }
  std::lock_guard<std::mutex> g(g_pools_mu);
  tvmm_pool_id_t id = ++g_next_id;
  g_pools.emplace(id, std::move(p));
  return id;
}

int32_t tvmm_pool_destory(tvmm_pool_id_t pool, uint32_t module_id, const char *owner) {
  std::lock_guard<std::mutex> g(g_pools_mu);
  Pool *p = find_pool(pool);
  // A slab's chunks lie inside these ranges, so unmapping them under a live slab would leave its
  // blocks pointing at nothing.
  if (p == nullptr || p->users != 0) {
    tvlog_write(module_id, TVLOG_LEVEL_ERROR, __FILE__, __LINE__, __func__,
                "tvmm: destroy of pool 0x%llx refused: %s (by %s)", static_cast<unsigned long long>(pool),
                p == nullptr ? "unknown" : "slabs still draw from it", pool_owner(owner));
    return -1;
  }
  for (Range &r : p->ranges) {
    if (r.mapped) munmap(r.base, r.length);
  }
  g_pools.erase(pool);
  return 0;
}

// Reports only the first range of the node. Mapped ranges are all recorded under node 0, so other
// nodes can match only in a segment pool.
int32_t tvmm_pool_get_address(tvmm_pool_id_t pool, uint32_t numa_id, void **start, uint64_t *length) {
  std::lock_guard<std::mutex> g(g_pools_mu);
  Pool *p = find_pool(pool);
  if (p == nullptr || start == nullptr || length == nullptr) return -1;
  for (const Range &r : p->ranges) {
    if (r.numa_id != numa_id) continue;
    *start = r.base;
    *length = r.length;
    return 0;
  }
  return -1;
}

uint64_t tvmm_pool_get_used_size(tvmm_pool_id_t pool) {
  std::lock_guard<std::mutex> g(g_pools_mu);
  Pool *p = find_pool(pool);
  return p == nullptr ? 0 : p->used;
}

uint64_t tvmm_pool_get_max_size(tvmm_pool_id_t pool) {
  std::lock_guard<std::mutex> g(g_pools_mu);
  Pool *p = find_pool(pool);
  return p == nullptr ? 0 : p->max_size;
}

int32_t tvmm_pool_expand(tvmm_pool_id_t pool, uint64_t size) {
  std::lock_guard<std::mutex> g(g_pools_mu);
  Pool *p = find_pool(pool);
  if (p == nullptr || !p->grows || size == 0) return -1;
  uint64_t length = pool_round_page(size);
  if (!add_mapped(pool, *p, length)) return -1;
  // An explicit expansion may pass the maximum, which then rises to the mapped total. Without
  // this, max_size - mapped_total in pool_carve could wrap.
  if (p->mapped_total > p->max_size) p->max_size = p->mapped_total;
  return 0;
}

void tvmm_pool_dump_usageinfo(tvmm_pool_id_t pool, uint32_t module_id, const char *owner) {
  std::lock_guard<std::mutex> g(g_pools_mu);
  Pool *p = find_pool(pool);
  if (p == nullptr) return;
  tvlog_write(module_id, TVLOG_LEVEL_WARNING, __FILE__, __LINE__, __func__,
              "tvmm: pool %s(0x%llx) used %llu of max %llu, mapped %llu in %zu ranges, %u slabs (for %s)", p->name,
              static_cast<unsigned long long>(pool), static_cast<unsigned long long>(p->used),
              static_cast<unsigned long long>(p->max_size), static_cast<unsigned long long>(p->mapped_total),
              p->ranges.size(), p->users, pool_owner(owner));
}

namespace tvmm_inner {

// First fit over the ranges, so a small piece can still land in the tail of an early range after a
// larger one has moved on to a newer range.
void *pool_carve(tvmm_pool_id_t pool, size_t bytes, size_t align) {
  std::lock_guard<std::mutex> g(g_pools_mu);
  Pool *p = find_pool(pool);
  if (p == nullptr || bytes == 0) return nullptr;
  // Slack at a range's end is not counted as used: only what slabs hold is.
  for (Range &r : p->ranges) {
    if (void *m = carve_from(r, bytes, align)) {
      p->used += bytes;
      return m;
    }
  }
  if (!p->grows) return nullptr;
  // Grows by expand_size, or by the request when that is larger, in whole pages.
  uint64_t step = pool_round_page(bytes) > p->param.expand_size ? pool_round_page(bytes) : pool_round_page(p->param.expand_size);
  if (p->mapped_total >= p->max_size) return nullptr;
  // The last step shrinks to what the maximum leaves: with 2.5 of 3 MiB mapped, a 1 MiB step
  // becomes 512 KiB. If that is less than the request, nothing is mapped.
  if (step > p->max_size - p->mapped_total) step = p->max_size - p->mapped_total;
  if (step < bytes || !add_mapped(pool, *p, step)) return nullptr;
  void *m = carve_from(p->ranges.back(), bytes, align);
  if (m != nullptr) p->used += bytes;
  return m;
}

bool pool_add_user(tvmm_pool_id_t pool) {
  std::lock_guard<std::mutex> g(g_pools_mu);
  Pool *p = find_pool(pool);
  if (p == nullptr) return false;
  ++p->users;
  return true;
}

void pool_release_user(tvmm_pool_id_t pool) {
  std::lock_guard<std::mutex> g(g_pools_mu);
  // Pairs with one successful pool_add_user; an extra call would take the unsigned count below 0
  // and block the pool's destruction.
  if (Pool *p = find_pool(pool)) --p->users;
}

}  // namespace tvmm_inner
