// Contexts: arenas whose blocks are released together.
#include <sys/mman.h>

#include <map>
#include <mutex>
#include <vector>

#include "tvlog.h"
#include "tvmm.h"

namespace {

// Keeps a table of contexts, each a list of mapped areas from which blocks are cut by moving an
// offset forward. Creation may map a first area; later blocks come from the last area, or from a
// new one when that is too full. A single block cannot be given back: destroying the context
// unmaps its areas together. One mutex guards the table and the contexts in it.
struct Area {
  char *base;
  uint64_t length;
  uint64_t used;
};

struct Context {
  uint64_t step;
  std::vector<Area> areas;
};

std::mutex g_contexts_mu;
std::map<tvmm_context_id_t, Context> g_contexts;
tvmm_context_id_t g_next = 0x7000;

uint64_t context_round_page(uint64_t n) { return (n + 4095) / 4096 * 4096; }

bool add_area(Context &c, uint64_t length) {
  void *mem = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mem == MAP_FAILED) return false;
  c.areas.push_back(Area{static_cast<char *>(mem), length, 0});
  return true;
}

}  // namespace

tvmm_context_id_t tvmm_context_create(uint64_t size, uint64_t step, const char *, uint32_t module_id,
                                      const char *owner) {
  Context c;
  // A step of 0 falls back to size, and to one page when both are 0, so create(0, 0) maps nothing
  // yet but gets a 4096-byte step.
  c.step = context_round_page(step == 0 ? (size == 0 ? 4096 : size) : step);
  if (size > (1ull << 46) || (size > 0 && !add_area(c, context_round_page(size)))) {
    tvlog_write(module_id, TVLOG_LEVEL_ERROR, __FILE__, __LINE__, __func__,
                "tvmm: context of %llu bytes not created (by %s)", static_cast<unsigned long long>(size),
                owner == nullptr ? "" : owner);
    return 0;
  }
  std::lock_guard<std::mutex> g(g_contexts_mu);
  tvmm_context_id_t id = ++g_next;
  g_contexts.emplace(id, std::move(c));
  return id;
}

void *tvmm_context_malloc(tvmm_context_id_t ctx, uint64_t size, uint32_t, const char *) {
  if (size == 0 || size > (1ull << 46)) return nullptr;
  uint64_t need = (size + 15) / 16 * 16;
  std::lock_guard<std::mutex> g(g_contexts_mu);
  auto it = g_contexts.find(ctx);
  if (it == g_contexts.end()) return nullptr;
  Context &c = it->second;
  Area *a = c.areas.empty() ? nullptr : &c.areas.back();
  if (a == nullptr || a->length - a->used < need) {
    // Only the last area is tried, so its tail is given up here. With a step of 8192 and 4000 of
    // 4096 bytes used, a request for 100000 maps an area of 102400.
    if (!add_area(c, context_round_page(need > c.step ? need : c.step))) return nullptr;
    a = &c.areas.back();
  }
  void *p = a->base + a->used;
  a->used += need;
  return p;
}

int32_t tvmm_context_destory(tvmm_context_id_t ctx, uint32_t module_id, const char *owner) {
  std::lock_guard<std::mutex> g(g_contexts_mu);
  auto it = g_contexts.find(ctx);
  if (it == g_contexts.end()) {
    tvlog_write(module_id, TVLOG_LEVEL_ERROR, __FILE__, __LINE__, __func__,
                "tvmm: destroy of unknown context 0x%llx (by %s)", static_cast<unsigned long long>(ctx),
                owner == nullptr ? "" : owner);
    return -1;
  }
  for (Area &a : it->second.areas) munmap(a.base, a.length);
  g_contexts.erase(it);
  return 0;
}
