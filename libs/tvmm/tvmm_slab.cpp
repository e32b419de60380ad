// Slabs of fixed-size blocks: chunks mapped as the slab grows, free blocks spread over shards, and a
// small per-thread keep of free blocks in front of the shards.
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <sys/mman.h>

#include <array>
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "tvax_time.h"
#include "tvlog.h"
#include "tvmm.h"
#include "tvmm_internal.h"

namespace {

constexpr uint32_t kSlots = 1u << 16;  // live slabs at once
constexpr uint32_t kShards = 16;
constexpr uint32_t kMaxChunks = 64;
// A thread keeps at most this many freed blocks of a slab, and never more than 1/kKeepShare of the
// slab's max_number; all threads' keeps of a slab hold at most 1/kKeepBudgetShare of it (threads past
// that keep nothing of it), so that little of a slab can sit unused in other threads' keeps.
constexpr uint32_t kKeepMax = 32;
constexpr uint64_t kKeepShare = 64;
constexpr uint64_t kKeepBudgetShare = 8;

struct FreeBlock {
  FreeBlock *next;
};

// One free list with its own lock; shards sit on cache lines of their own.
struct alignas(64) Shard {
  std::atomic<bool> locked{false};
  FreeBlock *head = nullptr;
  uint64_t count = 0;

  void lock() {
    for (unsigned spins = 0;; ++spins) {
      if (!locked.load(std::memory_order_relaxed) && !locked.exchange(true, std::memory_order_acquire)) return;
      if (spins >= 64) sched_yield();
    }
  }
  void unlock() { locked.store(false, std::memory_order_release); }
};

// A block's record: the module it is charged to (high 16 bits) and when it was handed out (low 48
// bits, ms + 1; the whole record 0 while the block is free), so that a hand-out and a free write one word.
using Record = std::atomic<uint64_t>;
constexpr unsigned kOwnerShift = 48;
constexpr uint64_t kSinceMask = (1ull << kOwnerShift) - 1;

constexpr uint64_t record_of(uint32_t module_id, uint64_t since) {
  return static_cast<uint64_t>(static_cast<uint16_t>(module_id)) << kOwnerShift | (since & kSinceMask);
}
constexpr uint64_t record_since(uint64_t r) { return r & kSinceMask; }
constexpr uint32_t record_owner(uint64_t r) { return static_cast<uint32_t>(r >> kOwnerShift); }

struct Chunk {
  char *base;
  size_t blocks;
  size_t bytes;
  Record *records;  // one per block
};

struct Slab {
  tvmm_slab_id_t id;
  char name[32];
  uint32_t module;
  uint64_t attribute;
  size_t size;  // block size as laid out
  uint64_t size_inverse;  // 2^64 / size rounded up: tells a block start without a division
  size_t align;
  tvmm_pool_id_t pool;  // 0: chunks mapped on their own
  uint64_t min_number, max_number;
  std::mutex grow_mu;
  uint64_t created = 0;  // under grow_mu
  bool mlocked = true;   // under grow_mu
  std::array<Chunk, kMaxChunks> chunks{};
  std::atomic<uint32_t> nchunks{0};  // published after the chunk is filled in
  std::array<Shard, kShards> shards;
  bool in_partition = false;  // created while the partition was held: keeps it from release
  uint64_t serial = 0;        // unique to this slab, so a thread's keep of a slot's earlier slab shows
  uint32_t keep_max = 0;      // blocks a thread may keep; 0: none
  std::atomic<uint64_t> keep_budget{0};  // keep room not yet taken by a thread
};

std::atomic<uint64_t> g_serial{0};

std::array<std::atomic<Slab *>, kSlots> g_slabs{};
std::atomic<uint64_t> g_leak_age_ms{600000};

// A hand-out time of the platform clock (ns) as a record's stamp; never 0, which marks a free block.
inline uint64_t stamp_of(uint64_t now_ns) {
  const uint64_t st = (now_ns / 1000000ull + 1) & kSinceMask;
  return st != 0 ? st : 1;
}

// Whether off is a multiple of the slab's block size: for offsets below 2^32 by one multiplication
// (off * ceil(2^64 / size) wraps below the inverse exactly for multiples), else by division.
bool block_start(const Slab *s, size_t off) {
  if (off < (1ull << 32) && s->size < (1ull << 32)) return off * s->size_inverse <= s->size_inverse - 1;
  return off % s->size == 0;
}

// The block index of a block start off bytes into a chunk: below 2^32 the high half of off times the
// inverse (exact there, as the inverse is at most size - 1 above 2^64 / size), else a division.
inline size_t block_index(const Slab *s, size_t off) {
  if (off < (1ull << 32) && s->size < (1ull << 32)) {
    return static_cast<size_t>((static_cast<unsigned __int128>(off) * s->size_inverse) >> 64);
  }
  return off / s->size;
}

// The record of p, when p is a block's start in one of s's chunks; else null.
inline Record *locate(Slab *s, const void *p) {
  const char *c = static_cast<const char *>(p);
  uint32_t n = s->nchunks.load(std::memory_order_acquire);
  for (uint32_t i = 0; i < n; ++i) {
    const Chunk &k = s->chunks[i];
    if (c < k.base || c >= k.base + k.bytes) continue;
    size_t off = static_cast<size_t>(c - k.base);
    if (!block_start(s, off)) return nullptr;
    return &k.records[block_index(s, off)];
  }
  return nullptr;
}

void release_chunks(Slab *s) {
  for (uint32_t i = 0; i < s->nchunks.load(); ++i) {
    Chunk &k = s->chunks[i];
    if (s->pool == 0) munmap(k.base, k.bytes);
    delete[] k.records;
  }
  if (s->pool != 0) tvmm_inner::pool_release_user(s->pool);
}
std::mutex g_slots_mu;

// The process's memory partition: its users and the live slabs created inside it. Its user is the CM
// memory, under whose module a refused release is logged.
constexpr uint32_t kPartitionModule = 392;
std::mutex g_partition_mu;
int32_t g_partition_users = 0;
uint64_t g_partition_slabs = 0;

void partition_adopt(Slab *s) {
  std::lock_guard<std::mutex> g(g_partition_mu);
  if (g_partition_users > 0 && (s->attribute & TVMM_ATTR_MEMORY_HOLD) == 0) {
    s->in_partition = true;
    ++g_partition_slabs;
  }
}

void partition_release(Slab *s) {
  if (!s->in_partition) return;
  std::lock_guard<std::mutex> g(g_partition_mu);
  --g_partition_slabs;
}

inline Slab *find(tvmm_slab_id_t id) {
  uint64_t slot = (id & 0xFFFFFFFFull) - 1;
  if (id == 0 || slot >= kSlots) return nullptr;
  Slab *s = g_slabs[slot].load(std::memory_order_acquire);
  return s != nullptr && s->id == id ? s : nullptr;
}

// Threads take shards in turn; kShards stands for "none yet" (a constant start, so no per-call guard).
constinit thread_local uint32_t t_shard = kShards;

inline Shard &my_shard(Slab *s) {
  if (t_shard == kShards) {
    static std::atomic<uint32_t> next{0};
    t_shard = next.fetch_add(1, std::memory_order_relaxed) % kShards;
  }
  return s->shards[t_shard];
}


// A thread's keep of one slab: freed blocks handed out again without a lock. Only the owning thread
// changes it; count is atomic so that listings and destroys (under g_keeps_mu) can add it up.
struct Keep {
  std::atomic<uint64_t> serial{0};  // the slab kept for; 0: none yet
  FreeBlock *head = nullptr;
  std::atomic<uint32_t> count{0};
  uint32_t cap = 0;  // room taken from the slab's budget; 0: this thread keeps nothing of the slab
};

struct ThreadKeeps {
  std::vector<Keep> by_slot;  // grown only under g_keeps_mu
  ThreadKeeps *prev = nullptr, *next = nullptr;
};

std::mutex g_keeps_mu;
ThreadKeeps *g_keeps = nullptr;  // under g_keeps_mu
constinit thread_local ThreadKeeps *t_keeps = nullptr;
constinit thread_local bool t_keeps_ended = false;

void return_keeps(ThreadKeeps *tk);

// Gives the thread's kept blocks back to their slabs and drops its keeps when the thread ends.
struct KeepsLeaver {
  ThreadKeeps *tk = nullptr;
  ~KeepsLeaver() {
    if (tk == nullptr) return;
    return_keeps(tk);
    {
      std::lock_guard<std::mutex> g(g_keeps_mu);
      if (tk->prev != nullptr) tk->prev->next = tk->next;
      if (tk->next != nullptr) tk->next->prev = tk->prev;
      if (g_keeps == tk) g_keeps = tk->next;
    }
    delete tk;
    t_keeps = nullptr;
    t_keeps_ended = true;
  }
};

// The calling thread's keep of s, fresh when the slot held another slab before; null when the slab
// keeps nothing or the thread has ended.
Keep *my_keep_slow(Slab *s, size_t slot);

__attribute__((always_inline)) inline Keep *my_keep(Slab *s) {
  if (s->keep_max == 0) return nullptr;
  ThreadKeeps *tk = t_keeps;
  const size_t slot = static_cast<size_t>((s->id & 0xFFFFFFFFull) - 1);
  if (tk != nullptr && slot < tk->by_slot.size()) {
    Keep &k = tk->by_slot[slot];
    if (k.serial.load(std::memory_order_relaxed) == s->serial) return k.cap != 0 ? &k : nullptr;
  }
  return my_keep_slow(s, slot);
}

// The first use of a slot by this thread, or of a slot whose slab changed.
__attribute__((noinline)) Keep *my_keep_slow(Slab *s, size_t slot) {
  ThreadKeeps *tk = t_keeps;
  if (tk == nullptr || tk->by_slot.size() <= slot) {
    if (t_keeps_ended) return nullptr;
    thread_local KeepsLeaver leaver;
    std::lock_guard<std::mutex> g(g_keeps_mu);
    if (tk == nullptr) {
      tk = new (std::nothrow) ThreadKeeps;
      if (tk == nullptr) return nullptr;
      tk->next = g_keeps;
      if (g_keeps != nullptr) g_keeps->prev = tk;
      g_keeps = tk;
      leaver.tk = tk;
      t_keeps = tk;
    }
    if (tk->by_slot.size() <= slot) {
      std::vector<Keep> grown(slot + 1);
      for (size_t i = 0; i < tk->by_slot.size(); ++i) {
        grown[i].serial.store(tk->by_slot[i].serial.load(std::memory_order_relaxed), std::memory_order_relaxed);
        grown[i].head = tk->by_slot[i].head;
        grown[i].count.store(tk->by_slot[i].count.load(std::memory_order_relaxed), std::memory_order_relaxed);
        grown[i].cap = tk->by_slot[i].cap;
      }
      tk->by_slot.swap(grown);
    }
  }
  Keep &k = tk->by_slot[slot];
  if (k.serial.load(std::memory_order_relaxed) != s->serial) {  // none yet, or the slot's earlier slab is gone
    k.serial.store(s->serial, std::memory_order_relaxed);
    k.head = nullptr;
    k.count.store(0, std::memory_order_relaxed);
    uint64_t left = s->keep_budget.load(std::memory_order_relaxed);
    while (left >= s->keep_max &&
           !s->keep_budget.compare_exchange_weak(left, left - s->keep_max, std::memory_order_relaxed)) {
    }
    k.cap = left >= s->keep_max ? s->keep_max : 0;
  }
  return k.cap != 0 ? &k : nullptr;
}

// Under g_keeps_mu: the blocks of s that threads keep.
uint64_t kept_blocks(const Slab *s) {
  uint64_t n = 0;
  const size_t slot = static_cast<size_t>((s->id & 0xFFFFFFFFull) - 1);
  for (ThreadKeeps *tk = g_keeps; tk != nullptr; tk = tk->next) {
    if (tk->by_slot.size() > slot && tk->by_slot[slot].serial.load(std::memory_order_relaxed) == s->serial) {
      n += tk->by_slot[slot].count.load(std::memory_order_relaxed);
    }
  }
  return n;
}

// Moves n blocks (a chain from head) into shard.
void push_chain(Shard &shard, FreeBlock *head, uint32_t n) {
  if (n == 0) return;
  FreeBlock *last = head;
  for (uint32_t i = 1; i < n; ++i) last = last->next;
  shard.lock();
  last->next = shard.head;
  shard.head = head;
  shard.count += n;
  shard.unlock();
}

// Takes up to n blocks of shard into the keep.
void fill_keep(Keep &k, Shard &shard, uint32_t n) {
  shard.lock();
  uint32_t got = 0;
  while (got < n && shard.head != nullptr) {
    FreeBlock *b = shard.head;
    shard.head = b->next;
    b->next = k.head;
    k.head = b;
    ++got;
  }
  shard.count -= got;
  shard.unlock();
  k.count.store(k.count.load(std::memory_order_relaxed) + got, std::memory_order_relaxed);
}

// Maps a chunk of n blocks and links all but the first into shard; returns the first. Under grow_mu.
void *add_chunk(Slab *s, uint64_t n, Shard &shard) {
  uint32_t idx = s->nchunks.load(std::memory_order_relaxed);
  if (idx >= kMaxChunks || n == 0) return nullptr;
  size_t bytes = static_cast<size_t>(n) * s->size;
  void *mem;
  if (s->pool != 0) {
    mem = tvmm_inner::pool_carve(s->pool, bytes, s->align);
    if (mem == nullptr) return nullptr;
  } else {
    mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) return nullptr;
  }
  auto *records = new (std::nothrow) Record[n]();
  if (records == nullptr) {
    if (s->pool == 0) munmap(mem, bytes);  // carved pool memory stays with the pool
    return nullptr;
  }
  if ((s->attribute & TVMM_ATTR_RESERVED_MEM_MLOCK) != 0 && mlock(mem, bytes) != 0) {
    if (s->mlocked) {
      tvlog_write(s->module, TVLOG_LEVEL_WARNING, __FILE__, __LINE__, __func__,
                  "tvmm: slab %s: memory not locked (%d), kept unlocked", s->name, errno);
    }
    s->mlocked = false;
  }
  if ((s->attribute & TVMM_ATTR_RESERVED_MEM_MLOCK) == 0) s->mlocked = false;
  char *base = static_cast<char *>(mem);
  s->chunks[idx] = Chunk{base, static_cast<size_t>(n), bytes, records};
  s->nchunks.store(idx + 1, std::memory_order_release);
  s->created += n;
  if (n > 1) {
    FreeBlock *first = reinterpret_cast<FreeBlock *>(base + s->size);
    FreeBlock *last = first;
    for (uint64_t i = 2; i < n; ++i) {
      FreeBlock *b = reinterpret_cast<FreeBlock *>(base + i * s->size);
      last->next = b;
      last = b;
    }
    shard.lock();
    last->next = shard.head;
    shard.head = first;
    shard.count += n - 1;
    shard.unlock();
  }
  return base;
}

void *pop(Shard &shard) {
  shard.lock();
  FreeBlock *b = shard.head;
  if (b != nullptr) {
    shard.head = b->next;
    --shard.count;
  }
  shard.unlock();
  return b;
}

// Takes half of another shard's blocks into mine and returns one of them. Both shards are held while
// the blocks move (the lower one first), so that a thread scanning the shards never misses them.
void *steal(Slab *s, Shard &mine) {
  for (Shard &other : s->shards) {
    if (&other == &mine) continue;
    other.lock();
    const bool empty = other.head == nullptr;
    other.unlock();
    if (empty) continue;
    Shard &first_locked = &other < &mine ? other : mine;
    Shard &second_locked = &other < &mine ? mine : other;
    first_locked.lock();
    second_locked.lock();
    if (other.head == nullptr) {
      second_locked.unlock();
      first_locked.unlock();
      continue;
    }
    uint64_t take = (other.count + 1) / 2;
    FreeBlock *first = other.head, *last = first;
    for (uint64_t i = 1; i < take; ++i) last = last->next;
    other.head = last->next;
    other.count -= take;
    if (take > 1) {
      last->next = mine.head;
      mine.head = first->next;
      mine.count += take - 1;
    }
    second_locked.unlock();
    first_locked.unlock();
    return first;
  }
  return nullptr;
}

// One free block of any shard, with all shards held (in order) at once: blocks that other threads
// move between shards meanwhile cannot slip past. Under grow_mu.
void *take_any(Slab *s) {
  for (Shard &sh : s->shards) sh.lock();
  FreeBlock *b = nullptr;
  for (Shard &sh : s->shards) {
    if (sh.head == nullptr) continue;
    b = sh.head;
    sh.head = b->next;
    --sh.count;
    break;
  }
  for (Shard &sh : s->shards) sh.unlock();
  return b;
}

std::atomic<void (*)()> g_before_grow{nullptr};  // tvmm_test_before_grow

// A new chunk: twice the last step (the first min_number, else 16), kept to 16 MiB a chunk where the
// blocks allow, and one block when the memory for the full step is missing. A free block is taken first
// (another thread may have grown the slab while this one waited here, or blocks moved between shards
// behind this thread's scan): the slab neither grows nor reports itself exhausted while one is left.
void *grow(Slab *s, Shard &mine) {
  if (void (*hook)() = g_before_grow.load(std::memory_order_relaxed)) hook();
  std::lock_guard<std::mutex> g(s->grow_mu);
  if (void *b = take_any(s)) return b;
  if (s->created >= s->max_number) return nullptr;
  uint32_t n = s->nchunks.load(std::memory_order_relaxed);
  uint64_t last = n == 0 ? 0 : s->chunks[n - 1].blocks;
  uint64_t step = last == 0 ? (s->min_number > 0 ? s->min_number : 16) : last * 2;
  uint64_t cap = (16ull << 20) / s->size;
  if (step > cap) step = cap > 0 ? cap : 1;
  if (step > s->max_number - s->created) step = s->max_number - s->created;
  void *b = add_chunk(s, step, mine);
  if (b == nullptr && step > 1) b = add_chunk(s, 1, mine);
  return b;
}

}  // namespace

int32_t tvmm_slab_param_init(tvmm_slab_param_t *param) {
  if (param == nullptr) return -1;
  param->magic = TVMM_SLAB_PARAM_MAGIC;
  param->alignment = 8;
  param->pool_id = 0;
  param->allocator_lite = nullptr;
  param->recycle = 1;
  param->numa_node_mask = ~0ull;
  return 0;
}

tvmm_slab_id_t tvmm_create_slab(const tvmm_slab_param_t *param, uint32_t module_id, const char *owner) {
  if (param == nullptr || param->magic != TVMM_SLAB_PARAM_MAGIC || param->object_size == 0 ||
      param->max_number == 0 || param->max_number < param->min_number || param->object_size > (1ull << 32) ||
      param->alignment > 4096 || (param->alignment & (param->alignment - 1)) != 0 ||
      (param->pool_id != 0 && !tvmm_inner::pool_add_user(param->pool_id))) {
    tvlog_write(module_id, TVLOG_LEVEL_ERROR, __FILE__, __LINE__, __func__, "tvmm: bad slab parameters from %s",
                owner == nullptr ? "" : owner);
    return 0;
  }
  Slab *s = new (std::nothrow) Slab;
  if (s == nullptr) return 0;
  memcpy(s->name, param->name, sizeof(s->name));
  s->name[sizeof(s->name) - 1] = '\0';
  s->module = module_id;
  s->attribute = param->attribute;
  uint64_t align = param->alignment < 8 ? 8 : param->alignment;
  s->size = static_cast<size_t>((param->object_size + align - 1) / align * align);
  s->size_inverse = UINT64_MAX / s->size + 1;
  s->serial = g_serial.fetch_add(1, std::memory_order_relaxed) + 1;
  const uint64_t share = param->max_number / kKeepShare;
  s->keep_max = static_cast<uint32_t>(share < kKeepMax ? share : kKeepMax);
  s->keep_budget.store(param->max_number / kKeepBudgetShare, std::memory_order_relaxed);
  s->align = static_cast<size_t>(align);
  s->pool = param->pool_id;
  s->min_number = param->min_number;
  s->max_number = param->max_number;
  if (s->min_number > 0) {
    void *first = add_chunk(s, s->min_number, s->shards[0]);
    if (first == nullptr) {
      release_chunks(s);
      delete s;
      return 0;
    }
    Shard &home = s->shards[0];
    home.lock();
    static_cast<FreeBlock *>(first)->next = home.head;
    home.head = static_cast<FreeBlock *>(first);
    ++home.count;
    home.unlock();
  }
  std::lock_guard<std::mutex> g(g_slots_mu);
  for (uint32_t slot = 0; slot < kSlots; ++slot) {
    if (g_slabs[slot].load(std::memory_order_relaxed) != nullptr) continue;
    s->id = slot + 1;
    partition_adopt(s);
    g_slabs[slot].store(s, std::memory_order_release);
    return s->id;
  }
  release_chunks(s);
  delete s;
  return 0;
}

int32_t tvmm_destory_slab(tvmm_slab_id_t slab, uint32_t module_id, const char *owner) {
  Slab *s;
  {
    std::lock_guard<std::mutex> g(g_slots_mu);
    s = find(slab);
    if (s == nullptr) {
      tvlog_write(module_id, TVLOG_LEVEL_ERROR, __FILE__, __LINE__, __func__,
                  "tvmm: destroy of unknown slab 0x%llx by %s", static_cast<unsigned long long>(slab),
                  owner == nullptr ? "" : owner);
      return -1;
    }
    g_slabs[(slab & 0xFFFFFFFFull) - 1].store(nullptr, std::memory_order_release);
  }
  uint64_t free_blocks = 0;
  for (Shard &sh : s->shards) free_blocks += sh.count;
  {
    std::lock_guard<std::mutex> g(g_keeps_mu);
    free_blocks += kept_blocks(s);
  }
  if ((s->attribute & TVMM_ATTR_LEAK_DETECTABLE) != 0 && free_blocks != s->created) {
    tvlog_write(module_id, TVLOG_LEVEL_WARNING, __FILE__, __LINE__, __func__,
                "tvmm: slab %s destroyed by %s with %llu blocks in use", s->name, owner == nullptr ? "" : owner,
                static_cast<unsigned long long>(s->created - free_blocks));
  }
  release_chunks(s);
  partition_release(s);
  delete s;
  return 0;
}

int32_t tv_mm_pool_init(int32_t) {
  std::lock_guard<std::mutex> g(g_partition_mu);
  ++g_partition_users;
  return 0;
}

int32_t tv_mm_pool_exit(void) {
  std::lock_guard<std::mutex> g(g_partition_mu);
  if (g_partition_users == 0) return -1;
  if (g_partition_users == 1 && g_partition_slabs != 0) {
    tvlog_write(kPartitionModule, TVLOG_LEVEL_ERROR, __FILE__, __LINE__, __func__,
                "tvmm: partition release refused: %llu slabs still live in it",
                static_cast<unsigned long long>(g_partition_slabs));
    return -1;
  }
  --g_partition_users;
  return 0;
}

namespace {

// Past the thread's keep (k, when it has one, is empty): the keep filled from the thread's shard, the
// shard itself, then blocks other threads freed into theirs, before the slab grows.
__attribute__((noinline)) FreeBlock *take_slow(Slab *s, Keep *k) {
  Shard &mine = my_shard(s);
  if (k != nullptr) {
    fill_keep(*k, mine, (k->cap + 1) / 2);
    const uint32_t n = k->count.load(std::memory_order_relaxed);
    if (n != 0) {
      FreeBlock *f = k->head;
      k->head = f->next;
      k->count.store(n - 1, std::memory_order_relaxed);
      return f;
    }
  }
  void *b = pop(mine);
  if (b == nullptr) b = steal(s, mine);
  if (b == nullptr) b = grow(s, mine);
  return static_cast<FreeBlock *>(b);
}

// A freed block that the keep has no room for: a full keep hands its older half to the shard first;
// without a keep the block goes to the shard.
__attribute__((noinline)) void give_slow(Slab *s, Keep *k, FreeBlock *block) {
  if (k == nullptr) {
    Shard &mine = my_shard(s);
    mine.lock();
    block->next = mine.head;
    mine.head = block;
    ++mine.count;
    mine.unlock();
    return;
  }
  const uint32_t n = k->count.load(std::memory_order_relaxed);
  const uint32_t stay = k->cap / 2;
  FreeBlock *last_staying = k->head;
  for (uint32_t i = 1; i < stay; ++i) last_staying = last_staying->next;
  FreeBlock *rest = stay == 0 ? k->head : last_staying->next;
  if (stay == 0) {
    k->head = nullptr;
  } else {
    last_staying->next = nullptr;
  }
  push_chain(my_shard(s), rest, n - stay);
  block->next = k->head;
  k->head = block;
  k->count.store(stay + 1, std::memory_order_relaxed);
}

__attribute__((noinline, cold)) void *exhausted(Slab *s, uint32_t module_id, const char *owner) {
  if ((s->attribute & TVMM_ATTR_EXHAUST_DETECTABLE) != 0) {
    tvlog_write(module_id, TVLOG_LEVEL_WARNING, __FILE__, __LINE__, __func__,
                "tvmm: slab %s exhausted (%llu blocks) for %s", s->name,
                static_cast<unsigned long long>(s->max_number), owner == nullptr ? "" : owner);
  }
  return nullptr;
}

}  // namespace

void *tvmm_slab_malloc_at(tvmm_slab_id_t slab, uint32_t module_id, const char *owner, uint64_t now_ns) {
  Slab *s = find(slab);
  if (s == nullptr) return nullptr;
  Keep *k = my_keep(s);
  FreeBlock *b;
  uint32_t n;
  if (k != nullptr && (n = k->count.load(std::memory_order_relaxed)) != 0) {
    b = k->head;
    k->head = b->next;
    k->count.store(n - 1, std::memory_order_relaxed);
  } else {
    b = take_slow(s, k);
    if (b == nullptr) return exhausted(s, module_id, owner);
  }
  if (Record *r = locate(s, b)) r->store(record_of(module_id, stamp_of(now_ns)), std::memory_order_relaxed);
  return b;
}

void *tvmm_slab_malloc(tvmm_slab_id_t slab, uint32_t module_id, const char *owner) {
  return tvmm_slab_malloc_at(slab, module_id, owner, tvax_time_getnanosec_coarse());
}

int32_t tvmm_slab_free(tvmm_slab_id_t slab, void *block, uint32_t module_id, const char *owner) {
  Slab *s = find(slab);
  Record *r = s == nullptr || block == nullptr ? nullptr : locate(s, block);
  if (r == nullptr) {
    tvlog_write(module_id, TVLOG_LEVEL_ERROR, __FILE__, __LINE__, __func__,
                "tvmm: free of %p to slab 0x%llx refused: not a block of it (by %s)", block,
                static_cast<unsigned long long>(slab), owner == nullptr ? "" : owner);
    return -1;
  }
  r->store(0, std::memory_order_relaxed);
  Keep *k = my_keep(s);
  auto *f = static_cast<FreeBlock *>(block);
  uint32_t n;
  if (k != nullptr && (n = k->count.load(std::memory_order_relaxed)) < k->cap) {
    f->next = k->head;
    k->head = f;
    k->count.store(n + 1, std::memory_order_relaxed);
    return 0;
  }
  give_slow(s, k, f);
  return 0;
}

namespace {

// Gives every kept block and the keep's room back to its slab, unless the slab is gone; the thread's
// next use of a slab takes room anew. Holds g_slots_mu, so that no slab is destroyed meanwhile.
void return_keeps(ThreadKeeps *tk) {
  std::lock_guard<std::mutex> slots(g_slots_mu);
  for (size_t slot = 0; slot < tk->by_slot.size(); ++slot) {
    Keep &k = tk->by_slot[slot];
    if (k.serial.load(std::memory_order_relaxed) == 0) continue;
    Slab *s = g_slabs[slot].load(std::memory_order_acquire);
    if (s != nullptr && s->serial == k.serial.load(std::memory_order_relaxed)) {
      push_chain(my_shard(s), k.head, k.count.load(std::memory_order_relaxed));
      s->keep_budget.fetch_add(k.cap, std::memory_order_relaxed);
    }
    k.serial.store(0, std::memory_order_relaxed);
    k.head = nullptr;
    k.count.store(0, std::memory_order_relaxed);
    k.cap = 0;
  }
}

}  // namespace

int32_t tvmm_slab_get_info(tvmm_slab_id_t slab, tvmm_slab_info_t *info) {
  Slab *s = find(slab);
  if (s == nullptr || info == nullptr) return -1;
  std::lock_guard<std::mutex> g(s->grow_mu);
  info->object_size = s->size;
  info->created = s->created;
  info->free_blocks = 0;
  for (Shard &sh : s->shards) {
    sh.lock();
    info->free_blocks += sh.count;
    sh.unlock();
  }
  {
    std::lock_guard<std::mutex> k(g_keeps_mu);
    info->free_blocks += kept_blocks(s);
  }
  info->max_number = s->max_number;
  info->chunks = s->nchunks.load();
  info->mlocked = s->created > 0 && s->mlocked ? 1 : 0;
  return 0;
}

void tvmm_test_before_grow(void (*hook)()) { g_before_grow.store(hook); }

void tvmm_threadcache_clean(void) {
  if (t_keeps != nullptr) return_keeps(t_keeps);
}

int32_t tvmm_slab_dump_usageinfo(tvmm_slab_id_t slab, uint32_t module_id, const char *owner) {
  tvmm_slab_info_t info;
  if (tvmm_slab_get_info(slab, &info) != 0) return -1;
  Slab *s = find(slab);
  tvlog_write(module_id, TVLOG_LEVEL_WARNING, __FILE__, __LINE__, __func__,
              "tvmm: slab %s(0x%llx) object %llu bytes, %llu created, %llu in use, %u chunks, %llu leaked (for %s)",
              s->name, static_cast<unsigned long long>(slab), static_cast<unsigned long long>(info.object_size),
              static_cast<unsigned long long>(info.created),
              static_cast<unsigned long long>(info.created - info.free_blocks), info.chunks,
              static_cast<unsigned long long>(tvmm_slab_get_leak_number(slab)), owner == nullptr ? "" : owner);
  return 0;
}

void tvmm_set_leak_age_ms(uint64_t ms) { g_leak_age_ms.store(ms); }
uint64_t tvmm_leak_age_ms_get(void) { return g_leak_age_ms.load(); }

uint64_t tvmm_slab_get_leak_number(tvmm_slab_id_t slab) {
  Slab *s = find(slab);
  if (s == nullptr) return 0;
  uint64_t now = stamp_of(tvax_time_getnanosec_coarse()), age = g_leak_age_ms.load(), leaked = 0;
  uint32_t n = s->nchunks.load(std::memory_order_acquire);
  for (uint32_t i = 0; i < n; ++i) {
    const Chunk &k = s->chunks[i];
    for (size_t b = 0; b < k.blocks; ++b) {
      uint64_t since = record_since(k.records[b].load(std::memory_order_relaxed));
      leaked += since != 0 && now - since >= age ? 1 : 0;
    }
  }
  return leaked;
}

int32_t tvmm_slab_traverse_object(tvmm_slab_id_t slab, tvmm_object_handler_t handler, void *context) {
  Slab *s = find(slab);
  if (s == nullptr || handler == nullptr) return -1;
  uint32_t n = s->nchunks.load(std::memory_order_acquire);
  for (uint32_t i = 0; i < n; ++i) {
    const Chunk &k = s->chunks[i];
    for (size_t b = 0; b < k.blocks; ++b) {
      if (k.records[b].load(std::memory_order_relaxed) == 0) continue;
      if (handler(k.base + b * s->size, context) != 0) return -1;
    }
  }
  return 0;
}

int32_t tvmm_object_update_owner(tvmm_slab_id_t slab, void *block, uint32_t module_id, const char *owner) {
  Slab *s = find(slab);
  Record *r = s == nullptr ? nullptr : locate(s, block);
  uint64_t was = r == nullptr ? 0 : r->load();
  // The stamp stays; a free meanwhile (the record 0) ends the update.
  while (was != 0 && !r->compare_exchange_weak(was, record_of(module_id, record_since(was)))) {
  }
  if (was == 0) {
    tvlog_write(module_id, TVLOG_LEVEL_ERROR, __FILE__, __LINE__, __func__,
                "tvmm: owner update of %p in slab 0x%llx refused: not a live block (by %s)", block,
                static_cast<unsigned long long>(slab), owner == nullptr ? "" : owner);
    return -1;
  }
  return 0;
}

int32_t tvmm_object_get_owner(tvmm_slab_id_t slab, void *block) {
  Slab *s = find(slab);
  Record *r = s == nullptr ? nullptr : locate(s, block);
  const uint64_t rec = r == nullptr ? 0 : r->load();
  return rec == 0 ? -1 : static_cast<int32_t>(record_owner(rec));
}
