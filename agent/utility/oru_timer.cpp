// The timer service: a 1,024-slot wheel with a 100 ms tick, driven and served by one tick thread.
//
// Lock order: the callback semaphore before the service lock. The lock is never held while a callback
// runs, and a delete that must wait for a callback waits outside the lock, then looks at the record
// again.
#include "utility/oru_timer.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "utility/nrv_tick_wait.h"
#include "utility/oru_list.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

constexpr nrv_u32 kMaxTimer = 100;
constexpr nrv_u32 kMsecPerTick = 100;
constexpr nrv_u32 kSlotMask = NRV_TIMER_WHEEL_SLOTS - 1;
constexpr nrv_u32 kRoundsMask = ~kSlotMask;
constexpr nrv_u32 kMaxPendingTicks = 2;
constexpr nrv_u32 kLastTimerId = 0xFFFFFFFEU;

struct nrv_map_timer_key_t {
  nrv_u32 timer_id;
};

struct nrv_map_timer_entry_t {
  nrv_map_timer_entry_t *next;
  int hash;
  nrv_map_timer_key_t key;
  nrv_u32 value;  // record index
};

// Chained id -> record-index map, placed with its bucket array in one block; it never grows.
struct nrv_map_timer_t {
  nrv_map_timer_entry_t **table;
  int size;
  int threshold;
  int capacity;
  float factor;
  nrv_u32 (*hashf)(nrv_map_timer_key_t);
  int (*equalf)(nrv_map_timer_key_t, nrv_map_timer_key_t);
};

nrv_u32 hash_timer_f(nrv_map_timer_key_t key) { return key.timer_id; }
int equal_timer_f(nrv_map_timer_key_t a, nrv_map_timer_key_t b) { return a.timer_id == b.timer_id; }

nrv_timer_t *g_agent_timer_matrix = nullptr;
nrv_timer_active_t *g_agent_timer_active = nullptr;
nrv_map_timer_t *g_agent_timer_map = nullptr;
list_head_t g_agent_idle_timer_list = {&g_agent_idle_timer_list, &g_agent_idle_timer_list};

nrv_u32 g_agent_last_trig_ticks = 0;   // last tick processed
nrv_u32 g_agent_tick_number = 0;       // measured, not yet processed
nrv_u32 g_agent_proc_tick_number = 0;  // handed to the processing step
std::atomic<nrv_u64> g_agent_total_ticks{0};
nrv_s64 g_agent_last_trig_time = 0;  // wall clock of the last counted tick, microseconds
nrv_u32 g_agent_last_timer_id = 0;

pthread_mutex_t g_agent_cs_mutex = PTHREAD_MUTEX_INITIALIZER;
std::atomic<pid_t> g_agent_cur_task_id{0};
std::atomic<int> g_agent_is_clock_up{0};
std::atomic<pid_t> g_agent_clock_task_id{0};
sem_t g_agent_tm_sem;
bool g_agent_tm_sem_ready = false;

// The timer whose callback runs now on the tick thread (kMaxTimer: none), so that the callback may
// delete its own timer without waiting for itself.
std::atomic<nrv_u32> g_agent_running_timer{kMaxTimer};

// Deletes waiting for a record's callback semaphore: while one waits, the record's callback is not
// called again even when the tick thread gets the semaphore first.
nrv_u32 g_agent_delete_waiters[kMaxTimer];

nrv_s64 (*g_now_us)(void) = nullptr;

// Ticks the tick thread planned to sleep through because no timer falls due in them (under the
// lock). A wake-up that measures them is no stall, and a create passes them up to now first.
nrv_u32 g_agent_idle_ticks = 0;
// Never destroyed: the detached tick thread may still wait on it while the process exits.
nrv_tick_wait &g_agent_tick_wait = *new nrv_tick_wait;

pid_t current_tid() {
  static thread_local pid_t tid = (pid_t)syscall(SYS_gettid);
  return tid;
}

nrv_s64 wall_clock_us() {
  if (g_now_us != nullptr) return g_now_us();
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return (nrv_s64)tv.tv_sec * 1000000 + tv.tv_usec;
}

// Microseconds from one wall-clock reading to a later one (negative when the clock was set back).
nrv_s64 agent_timer_time_elapsed(nrv_s64 from_us, nrv_s64 to_us) { return to_us - from_us; }

// ---- Service lock: re-entrant for its owner, the clock step first ----

int agent_enter_critical_section() {
  pid_t self = current_tid();
  if (g_agent_cur_task_id.load() == self) return 0;
  while (g_agent_is_clock_up.load() != 0 && g_agent_clock_task_id.load() != self) sched_yield();
  int rc = pthread_mutex_lock(&g_agent_cs_mutex);
  if (rc != 0 && rc != EDEADLK) abort();
  g_agent_cur_task_id.store(self);
  return 1;
}

void agent_leave_critical_section(int s) {
  if (s != 1) return;
  g_agent_cur_task_id.store(0);
  int rc = pthread_mutex_unlock(&g_agent_cs_mutex);
  if (rc != 0 && rc != EPERM) abort();
}

// ---- Map ----

nrv_u32 map_bucket(nrv_u32 id) {
  nrv_s32 v = (nrv_s32)id;
  nrv_u32 magnitude = v < 0 ? (nrv_u32)(-(nrv_s64)v) : (nrv_u32)v;
  return magnitude % kMaxTimer;
}

int agent_nrv_timer_map_del(nrv_map_timer_t *map, nrv_u32 id) {
  if (map == nullptr) {
    ORU_LOG(ORU_LOG_INFO, "Invalid parameter: timer_map[0x%x]", 0U);
    return 1;
  }
  nrv_map_timer_key_t key = {id};
  nrv_map_timer_entry_t **pp = &map->table[map_bucket(map->hashf(key))];
  while (*pp != nullptr) {
    if (map->equalf((*pp)->key, key)) {
      nrv_map_timer_entry_t *gone = *pp;
      *pp = gone->next;
      free(gone);
      map->size--;
      return 0;
    }
    pp = &(*pp)->next;
  }
  return 0;
}

int agent_nrv_timer_map_add(nrv_map_timer_t *map, nrv_u32 id, nrv_u32 index) {
  if (map == nullptr) {
    ORU_LOG(ORU_LOG_INFO, "Invalid parameter: timer_map[0x%x]", 0U);
    return 1;
  }
  (void)agent_nrv_timer_map_del(map, id);
  auto *entry = (nrv_map_timer_entry_t *)calloc(1, sizeof(nrv_map_timer_entry_t));
  if (entry == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Fail to alloc memory.");
    return 1;
  }
  nrv_map_timer_key_t key = {id};
  nrv_u32 bucket = map_bucket(map->hashf(key));
  entry->hash = (int)map->hashf(key);
  entry->key = key;
  entry->value = index;
  entry->next = map->table[bucket];
  map->table[bucket] = entry;
  map->size++;
  return 0;
}

// 0 and the index when the id is known, 1 otherwise.
int agent_nrv_timer_map_get(nrv_map_timer_t *map, nrv_u32 id, nrv_u32 *index) {
  if (map == nullptr) {
    ORU_LOG(ORU_LOG_INFO, "Invalid parameter: timer_map[0x%x]", 0U);
    return 1;
  }
  nrv_map_timer_key_t key = {id};
  for (nrv_map_timer_entry_t *e = map->table[map_bucket(map->hashf(key))]; e != nullptr; e = e->next) {
    if (map->equalf(e->key, key)) {
      *index = e->value;
      return 0;
    }
  }
  return 1;
}

void map_free_entries(nrv_map_timer_t *map) {
  for (nrv_u32 b = 0; b < kMaxTimer; ++b) {
    while (map->table[b] != nullptr) {
      nrv_map_timer_entry_t *e = map->table[b];
      map->table[b] = e->next;
      free(e);
    }
  }
  map->size = 0;
}

// ---- Records and wheel (all under the service lock) ----

nrv_timer_t *drv_to_timer(list_head_t *node) { return list_entry(node, nrv_timer_t, tmdrv.drv_node); }

nrv_timer_t *agent_get_idle_timer() {
  int s = agent_enter_critical_section();
  nrv_timer_t *found = nullptr;
  list_head_t *pos;
  list_for_each(pos, &g_agent_idle_timer_list) {
    nrv_timer_t *t = list_entry(pos, nrv_timer_t, timer_node);
    // A record whose callback is still pending or running is not reused yet.
    if (t->tmdrv.cur_timeout == 0) {
      found = t;
      break;
    }
  }
  if (found != nullptr) list_del_node(&found->timer_node);
  agent_leave_critical_section(s);
  return found;
}

void agent_free_timer(nrv_timer_t *t) {
  t->tmdrv.status = NRV_TIMER_STATUS_IDLE;
  list_add_tail(&t->timer_node, &g_agent_idle_timer_list);
}

// Inserts into a slot's sorted list, kept as a delta list of rounds.
void agent_nrv_process_plink(nrv_timer_t *t, list_head_t *head) {
  nrv_timer_drv_t *drv = &t->tmdrv;
  nrv_timer_t *first = drv_to_timer(head->next);
  if (drv->ticks < first->tmdrv.ticks) {
    list_add_first(&drv->drv_node, head);
    first->tmdrv.ticks -= drv->ticks & kRoundsMask;
    return;
  }
  drv->ticks -= first->tmdrv.ticks & kRoundsMask;
  for (list_head_t *pos = head->next->next; pos != head; pos = pos->next) {
    nrv_timer_t *e = drv_to_timer(pos);
    if (e->tmdrv.ticks > drv->ticks) {
      list_insert_node(&drv->drv_node, pos->prev, pos);
      e->tmdrv.ticks -= drv->ticks & kRoundsMask;
      return;
    }
    drv->ticks -= e->tmdrv.ticks & kRoundsMask;
  }
  list_add_tail(&drv->drv_node, head);
}

int agent_add_active_timer(nrv_timer_t *t) {
  nrv_timer_drv_t *drv = &t->tmdrv;
  nrv_u32 ticks = drv->timelen / g_agent_timer_m_conf.msec_per_tick;
  if (ticks == 0) ticks = 1;
  nrv_u32 slot = (ticks + g_agent_last_trig_ticks) & kSlotMask;
  drv->ticks = ((ticks - 1) & kRoundsMask) + slot;
  nrv_timer_active_t *wheel_slot = &g_agent_timer_active[slot];
  if (ticks <= NRV_TIMER_WHEEL_SLOTS) {
    drv->link = 0;
    list_add_tail(&drv->drv_node, &wheel_slot->zero_link);
  } else {
    drv->link = 1;
    if (list_is_empty(&wheel_slot->sorted_link)) {
      list_add_tail(&drv->drv_node, &wheel_slot->sorted_link);
    } else {
      agent_nrv_process_plink(t, &wheel_slot->sorted_link);
    }
  }
  return 0;
}

void agent_delete_active_timer(nrv_timer_t *t) {
  nrv_timer_drv_t *drv = &t->tmdrv;
  if (drv->link == 1) {
    list_head_t *head = &g_agent_timer_active[drv->ticks & kSlotMask].sorted_link;
    if (drv->drv_node.next != head) drv_to_timer(drv->drv_node.next)->tmdrv.ticks += drv->ticks & kRoundsMask;
  }
  list_del_node(&drv->drv_node);
}

// Deletes the record at index; entered with the service lock held (token s). When the timer's callback
// is pending or running on another thread, the lock is dropped while waiting for the callback semaphore,
// then the record is looked at again. -1 for an index out of range or an idle record, else 0.
nrv_s32 agent___timer_delete(nrv_u32 index, int &s) {
  if (index >= g_agent_timer_m_conf.max_timer) {
    ORU_LOG(ORU_LOG_ERROR, "Invalid timer id [%ld] >= max [%ld]", (long)index, (long)g_agent_timer_m_conf.max_timer);
    return -1;
  }
  nrv_timer_t *t = &g_agent_timer_matrix[index];
  bool own_callback = g_agent_running_timer.load() == t->timer_index && g_agent_clock_task_id.load() == current_tid();
  bool sem_taken = false;
  nrv_s32 ret = 0;
  for (;;) {
    nrv_timer_drv_t *drv = &t->tmdrv;
    if (drv->status == NRV_TIMER_STATUS_ACTIVE) {
      // A callback deleting its own timer must not wait for itself; it is not called again since
      // the record leaves the wheel here.
      if (drv->cur_timeout == 1 && !sem_taken && !own_callback && s == 1) {
        g_agent_delete_waiters[t->timer_index]++;
        agent_leave_critical_section(s);
        while (sem_wait(&g_agent_tm_sem) != 0 && errno == EINTR) {
        }
        sem_taken = true;
        s = agent_enter_critical_section();
        g_agent_delete_waiters[t->timer_index]--;
        continue;
      }
      agent_delete_active_timer(t);
      drv->cur_timeout = 0;
      agent_free_timer(t);
    } else if (drv->status == NRV_TIMER_STATUS_DUE) {
      list_del_node(&drv->drv_node);
      drv->cur_timeout = 0;
      agent_free_timer(t);
    } else {
      ret = -1;
    }
    break;
  }
  if (sem_taken) {
    agent_leave_critical_section(s);
    sem_post(&g_agent_tm_sem);
    s = agent_enter_critical_section();
  }
  return ret;
}

// Runs one due timer: re-arms a periodic one, retires a one-shot one, then calls it.
void agent_timer_trig(nrv_timer_t *t) {
  nrv_timer_drv_t *drv = &t->tmdrv;
  int s = agent_enter_critical_section();
  // A timer deleted between collection and now is no longer due, and its callback must not run.
  bool due = drv->status == NRV_TIMER_STATUS_DUE;
  if (due) {
    drv->cur_timeout = 1;
    if (drv->mode == NRV_TIMER_MODE_PERIODIC) {
      drv->status = NRV_TIMER_STATUS_ACTIVE;
      (void)agent_add_active_timer(t);
    } else {
      (void)agent_nrv_timer_map_del(g_agent_timer_map, t->timer_id);
      agent_free_timer(t);
    }
  }
  agent_leave_critical_section(s);
  if (!due) return;

  while (sem_wait(&g_agent_tm_sem) != 0 && errno == EINTR) {
  }
  s = agent_enter_critical_section();
  NRV_M_TMOUT_MSG_PROC proc =
      (drv->cur_timeout == 1 && g_agent_delete_waiters[t->timer_index] == 0) ? t->timeout_msg_proc : nullptr;
  agent_leave_critical_section(s);
  if (proc != nullptr) {
    g_agent_running_timer.store(t->timer_index);
    proc(nullptr);
    g_agent_running_timer.store(kMaxTimer);
  }
  s = agent_enter_critical_section();
  drv->cur_timeout = 0;
  agent_leave_critical_section(s);
  sem_post(&g_agent_tm_sem);
}

// Processes n ticks: collects the due timers tick by tick, then triggers them in that order.
void agent_tick_trig(nrv_u32 n) {
  list_head_t due;
  list_init_head(&due);
  int s = agent_enter_critical_section();
  nrv_u32 t = g_agent_last_trig_ticks;
  g_agent_last_trig_ticks = t + n;
  for (nrv_u32 i = 0; i < n; ++i) {
    ++t;
    nrv_timer_active_t *slot = &g_agent_timer_active[t & kSlotMask];
    while (!list_is_empty(&slot->zero_link)) {
      list_head_t *node = list_del_first_node(&slot->zero_link);
      drv_to_timer(node)->tmdrv.status = NRV_TIMER_STATUS_DUE;
      list_add_tail(node, &due);
    }
    while (!list_is_empty(&slot->sorted_link)) {
      nrv_timer_t *first = drv_to_timer(slot->sorted_link.next);
      if ((first->tmdrv.ticks & kRoundsMask) != 0) {
        first->tmdrv.ticks -= NRV_TIMER_WHEEL_SLOTS;
        break;
      }
      list_del_node(&first->tmdrv.drv_node);
      first->tmdrv.status = NRV_TIMER_STATUS_DUE;
      list_add_tail(&first->tmdrv.drv_node, &due);
    }
  }
  while (!list_is_empty(&due)) {
    nrv_timer_t *timer = drv_to_timer(list_del_first_node(&due));
    agent_leave_critical_section(s);
    agent_timer_trig(timer);
    s = agent_enter_critical_section();
  }
  agent_leave_critical_section(s);
}

// Measures the ticks elapsed since the last counted one (wall clock). Under the service lock.
void agent_timer_isr() {
  nrv_s64 now = wall_clock_us();
  nrv_s64 elapsed = agent_timer_time_elapsed(g_agent_last_trig_time, now);
  if (elapsed < 0) {
    ORU_LOG(ORU_LOG_WARN, "System clock is changed.");
    g_agent_last_trig_time = now;
    return;
  }
  nrv_u32 n = (nrv_u32)elapsed / (g_agent_timer_m_conf.msec_per_tick * 1000U);
  g_agent_tick_number += n;
  // The remainder below one tick is dropped; with no whole tick, time keeps accumulating.
  if (n > 0) g_agent_last_trig_time = now;
}

// Catch-up: a stall collapses to one tick instead of firing timers in a burst.
// Ticks slept through by plan are passed as they are: none of them holds a due timer.
void agent_timer_event() {
  int s = agent_enter_critical_section();
  nrv_u32 pending = g_agent_tick_number;
  nrv_u32 idle = g_agent_idle_ticks;
  g_agent_idle_ticks = 0;
  if (pending > idle + kMaxPendingTicks) {
    ORU_LOG(ORU_LOG_DEBUG, "Lost %ld tick.", (long)(pending - idle - 1));
    pending = idle + 1;
  }
  g_agent_total_ticks.fetch_add(pending);
  g_agent_proc_tick_number = pending;
  g_agent_tick_number = 0;
  agent_leave_critical_section(s);
  if (pending > 0) agent_tick_trig(pending);
  s = agent_enter_critical_section();
  g_agent_proc_tick_number = 0;
  agent_leave_critical_section(s);
}

nrv_u32 first_turns(const list_head_t *node) {
  return drv_to_timer(const_cast<list_head_t *>(node))->tmdrv.ticks & kRoundsMask;
}

// Passes the planned idle ticks that have elapsed by now, so that a timer created while the tick
// thread sleeps counts its period from now, not from the last tick the thread processed. Under the
// lock. Stops short of a slot with a due timer, which is the thread's to process.
void agent_timer_pass_idle_ticks() {
  if (g_agent_idle_ticks == 0) return;
  const nrv_s64 tick_us = (nrv_s64)g_agent_timer_m_conf.msec_per_tick * 1000;
  nrv_s64 elapsed = wall_clock_us() - g_agent_last_trig_time;
  for (; elapsed >= tick_us && g_agent_idle_ticks > 0; elapsed -= tick_us) {
    nrv_timer_active_t *slot = &g_agent_timer_active[(g_agent_last_trig_ticks + 1) & kSlotMask];
    if (!list_is_empty(&slot->zero_link)) break;
    if (!list_is_empty(&slot->sorted_link)) {
      nrv_timer_t *first = drv_to_timer(slot->sorted_link.next);
      if ((first->tmdrv.ticks & kRoundsMask) == 0) break;
      first->tmdrv.ticks -= NRV_TIMER_WHEEL_SLOTS;
    }
    ++g_agent_last_trig_ticks;
    --g_agent_idle_ticks;
    g_agent_total_ticks.fetch_add(1);
    g_agent_last_trig_time += tick_us;
  }
}

void reset_state() {
  list_init_head(&g_agent_idle_timer_list);
  g_agent_last_trig_ticks = 0;
  g_agent_tick_number = 0;
  g_agent_proc_tick_number = 0;
  g_agent_total_ticks.store(0);
  g_agent_last_trig_time = 0;
  g_agent_last_timer_id = 0;
  g_agent_running_timer.store(kMaxTimer);
  g_agent_idle_ticks = 0;
  memset(g_agent_delete_waiters, 0, sizeof(g_agent_delete_waiters));
}

// Marks every record of the table idle and puts it on the idle list, in index order.
void agent_nrv_process_idle_timer() {
  for (nrv_u32 i = 0; i < kMaxTimer; ++i) {
    nrv_timer_t *t = &g_agent_timer_matrix[i];
    t->timer_index = i;
    t->tmdrv.mode = NRV_TIMER_MODE_ONE_SHOT;
    t->tmdrv.status = NRV_TIMER_STATUS_IDLE;
    list_init_head(&t->tmdrv.drv_node);
    list_add_tail(&t->timer_node, &g_agent_idle_timer_list);
  }
}

// Frees the timer map's block and the active and matrix tables (not the map's entries).
void free_tables() {
  free(g_agent_timer_map);
  free(g_agent_timer_active);
  free(g_agent_timer_matrix);
  g_agent_timer_map = nullptr;
  g_agent_timer_active = nullptr;
  g_agent_timer_matrix = nullptr;
}

}  // namespace

nrv_timer_m_conf_t g_agent_timer_m_conf = {0, 0};

nrv_s32 agent_nrv_timer_initialize(void) {
  g_agent_timer_m_conf.max_timer = kMaxTimer;
  g_agent_timer_m_conf.msec_per_tick = kMsecPerTick;
  reset_state();

  g_agent_timer_matrix = (nrv_timer_t *)calloc(kMaxTimer, sizeof(nrv_timer_t));
  if (g_agent_timer_matrix == nullptr) {
    oru_syslog(6, "Fail to alloc memory for timer matrix.\n");
    return -1;
  }
  g_agent_timer_active = (nrv_timer_active_t *)calloc(NRV_TIMER_WHEEL_SLOTS, sizeof(nrv_timer_active_t));
  if (g_agent_timer_active == nullptr) {
    oru_syslog(6, " Fail to alloc memory for timer active.\n");
    free(g_agent_timer_matrix);
    g_agent_timer_matrix = nullptr;
    return -2;
  }
  // The map and its bucket array in one zeroed block.
  void *block = calloc(1, sizeof(nrv_map_timer_t) + kMaxTimer * sizeof(nrv_map_timer_entry_t *));
  if (block == nullptr) {
    oru_syslog(6, "Fail to alloc memory for timer map.\n");
    free(g_agent_timer_active);
    free(g_agent_timer_matrix);
    g_agent_timer_active = nullptr;
    g_agent_timer_matrix = nullptr;
    return -3;
  }
  g_agent_timer_map = (nrv_map_timer_t *)block;
  g_agent_timer_map->table = (nrv_map_timer_entry_t **)((char *)block + sizeof(nrv_map_timer_t));
  g_agent_timer_map->capacity = (int)kMaxTimer;
  g_agent_timer_map->factor = 0.75F;
  g_agent_timer_map->threshold = (int)(kMaxTimer * 3 / 4);
  g_agent_timer_map->hashf = hash_timer_f;
  g_agent_timer_map->equalf = equal_timer_f;

  agent_nrv_process_idle_timer();
  for (nrv_u32 i = 0; i < NRV_TIMER_WHEEL_SLOTS; ++i) {
    list_init_head(&g_agent_timer_active[i].zero_link);
    list_init_head(&g_agent_timer_active[i].sorted_link);
  }
  pthread_mutex_init(&g_agent_cs_mutex, nullptr);
  if (sem_init(&g_agent_tm_sem, 0, 1) != 0) {
    oru_syslog(6, " Fail to init sem.\n");
    free_tables();
    return -4;
  }
  g_agent_tm_sem_ready = true;
  return 0;
}

nrv_s32 agent_nrv_timer_create(NRV_M_TMOUT_MSG_PROC usr_proc, nrv_u32 millsec, nrv_u8 mode, nrv_u32 *timer_id) {
  if (timer_id == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Invalid parameter, timer_id is NULL.");
    return -1;
  }
  if (mode != NRV_TIMER_MODE_PERIODIC && mode != NRV_TIMER_MODE_ONE_SHOT) {
    ORU_LOG(ORU_LOG_ERROR, "Invalid timer mode [%ld]", (long)mode);
    return -2;
  }
  if (g_agent_timer_matrix == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "No idle timer to use.");
    return -3;
  }
  nrv_timer_t *t = agent_get_idle_timer();
  if (t == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "No idle timer to use.");
    return -3;
  }
  t->timeout_msg_proc = usr_proc;
  t->tmdrv.timelen = millsec;
  t->tmdrv.mode = mode;
  t->tmdrv.status = NRV_TIMER_STATUS_ACTIVE;

  // One hold of the lock, so that the timer cannot fall due before its id is in the map.
  int s = agent_enter_critical_section();
  agent_timer_pass_idle_ticks();
  int ret = agent_add_active_timer(t);
  if (ret != 0) {
    t->tmdrv.status = NRV_TIMER_STATUS_IDLE;
    agent_free_timer(t);
    agent_leave_critical_section(s);
    ORU_LOG(ORU_LOG_ERROR, "Fail to add active timer, ret[%d]", ret);
    return -4;
  }
  nrv_u32 id = g_agent_last_timer_id;
  if (agent_nrv_timer_map_add(g_agent_timer_map, id, t->timer_index) != 0) {
    agent_delete_active_timer(t);
    agent_free_timer(t);
    agent_leave_critical_section(s);
    ORU_LOG(ORU_LOG_ERROR, "Fail to add timer to map.");
    return -5;
  }
  t->timer_id = id;
  g_agent_last_timer_id = id >= kLastTimerId ? 0 : id + 1;
  agent_leave_critical_section(s);
  *timer_id = id;
  g_agent_tick_wait.wake();  // it may fall due before the tick the thread sleeps towards
  return 0;
}

nrv_s32 agent_nrv_timer_delete(nrv_u32 timer_id) {
  if (g_agent_timer_map == nullptr) return 1;
  // Look-up and removal under one hold, so that a timer falling due meanwhile cannot fire after
  // its delete has returned.
  int s = agent_enter_critical_section();
  nrv_u32 index = 0;
  int ret = agent_nrv_timer_map_get(g_agent_timer_map, timer_id, &index);
  if (ret == 0) {
    (void)agent_nrv_timer_map_del(g_agent_timer_map, timer_id);
    (void)agent___timer_delete(index, s);
  }
  agent_leave_critical_section(s);
  return ret;
}

nrv_u32 agent_nrv_timer_get_precision(void) { return g_agent_timer_m_conf.msec_per_tick; }

nrv_u64 agent_nrv_timer_get_ticks(void) { return g_agent_total_ticks.load(); }

nrv_u64 agent_nrv_timer_current_ticks(void) {
  int s = agent_enter_critical_section();
  agent_timer_pass_idle_ticks();
  nrv_u64 ticks = g_agent_total_ticks.load();
  agent_leave_critical_section(s);
  return ticks;
}

bool agent_nrv_timer_caller_inside(void) { return g_agent_cur_task_id.load() == current_tid(); }

namespace {

bool arm_span(nrv_second_span_t *span, NRV_M_TMOUT_MSG_PROC proc, nrv_u64 start, nrv_u32 seconds, nrv_u32 ms) {
  span->start = start;
  span->seconds = seconds;
  span->armed = agent_nrv_timer_create(proc, ms, NRV_TIMER_MODE_ONE_SHOT, &span->timer_id) == 0;
  return span->armed;
}

}  // namespace

bool nrv_second_span_arm(nrv_second_span_t *span, NRV_M_TMOUT_MSG_PROC proc, nrv_u32 seconds) {
  if (seconds == 0) seconds = 1;
  return arm_span(span, proc, agent_nrv_timer_get_ticks(), seconds, seconds * 1000u);
}

int nrv_second_span_end_next_second(nrv_second_span_t *span, NRV_M_TMOUT_MSG_PROC proc) {
  if (!span->armed || span->seconds <= 1) return 1;
  if (agent_nrv_timer_delete(span->timer_id) != 0) return 1;  // fired: its job is on its way
  const nrv_u32 ms = agent_nrv_timer_get_precision();
  const nrv_u64 per_second = ms == 0 || ms > 1000 ? 1 : 1000 / ms;
  const nrv_u64 now = agent_nrv_timer_current_ticks();
  const nrv_u64 gone = std::min<nrv_u64>((now - span->start) / per_second, span->seconds - 1);
  const nrv_u64 due = span->start + (gone + 1) * per_second;
  const nrv_u64 ticks = due > now ? due - now : 1;
  return arm_span(span, proc, span->start, static_cast<nrv_u32>(gone + 1), static_cast<nrv_u32>(ticks * (ms == 0 ? 1 : ms)))
             ? 0
             : -1;
}

void nrv_second_span_stop(nrv_second_span_t *span) {
  if (span->armed) (void)agent_nrv_timer_delete(span->timer_id);
  span->armed = false;
  span->seconds = 1;
}

nrv_s32 agent_get_sys_uptime_seconds(nrv_u64 *uptime_seconds) {
  struct sysinfo info;
  if (uptime_seconds == nullptr) return -1;
  if (sysinfo(&info) != 0) {
    int err = errno;
    ORU_LOG(ORU_LOG_ERROR, "Failed to get sysinfo, errno:%u, reason:%s\n", (unsigned)err, strerror(err));
    return -1;
  }
  *uptime_seconds = (nrv_u64)info.uptime;
  return 0;
}

void agent_nrv_timer_agent_tick_trig(void) {
  g_agent_clock_task_id.store(current_tid());
  g_agent_is_clock_up.store(1);
  int s = agent_enter_critical_section();
  agent_timer_isr();
  g_agent_is_clock_up.store(0);
  agent_leave_critical_section(s);
  agent_timer_event();
}

nrv_s64 agent_nrv_timer_idle_wait_us(void) {
  int s = agent_enter_critical_section();
  nrv_u32 due = nrv_wheel_ticks_to_due(g_agent_timer_active, NRV_TIMER_WHEEL_SLOTS, g_agent_last_trig_ticks,
                                       first_turns);
  g_agent_idle_ticks = due - 1;
  nrv_s64 wake = g_agent_last_trig_time + (nrv_s64)due * g_agent_timer_m_conf.msec_per_tick * 1000;
  nrv_s64 us = wake - wall_clock_us();
  agent_leave_critical_section(s);
  return us > 0 ? us : 0;
}

void *agent_nrv_timer_service(void *arg) {
  (void)arg;
  pthread_setname_np(pthread_self(), "agent_timer");
  ORU_LOG(ORU_LOG_DEBUG, "agent_timer service start.");
  for (;;) {
    agent_nrv_timer_agent_tick_trig();
    unsigned long long gen = g_agent_tick_wait.generation();
    g_agent_tick_wait.wait(gen, agent_nrv_timer_idle_wait_us());
  }
  return nullptr;
}

void agent_nrv_timer_exit(void) {
  if (g_agent_timer_map != nullptr) map_free_entries(g_agent_timer_map);
  free_tables();
  if (g_agent_tm_sem_ready) sem_destroy(&g_agent_tm_sem);
  g_agent_tm_sem_ready = false;
  reset_state();
  g_agent_timer_m_conf = {0, 0};  // no service: a later start lays the tables anew
}

void agent_nrv_timer_TEST_set_clock(nrv_s64 (*now_us)(void)) { g_now_us = now_us; }

void agent_nrv_timer_TEST_set_next_id(nrv_u32 id) {
  int s = agent_enter_critical_section();
  g_agent_last_timer_id = id;
  agent_leave_critical_section(s);
}

nrv_u32 agent_nrv_timer_TEST_delete_waiters(void) {
  int s = agent_enter_critical_section();
  nrv_u32 n = 0;
  for (nrv_u32 w : g_agent_delete_waiters) n += w;
  agent_leave_critical_section(s);
  return n;
}
