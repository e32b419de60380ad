#include "devmon/devmon_timer.h"

#include <pthread.h>
#include <string.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <unordered_map>

#include "utility/nrv_tick_wait.h"
#include "utility/oru_list.h"
#include "utility/oru_log.h"
#include "utility/oru_sub_health_log.h"

namespace {

constexpr nrv_u8 kIdle = 0x5A;
constexpr nrv_u8 kArmed = 0xA5;
constexpr nrv_u8 kExpired = 0xAA;
constexpr nrv_u32 kSlotMask = DEVMON_TIMER_SLOTS - 1;
constexpr nrv_u32 kTurnShift = 10;

struct nrv_timer_drv_t {
  list_head_t drv_node;  // slot list or a pass's expired list
  nrv_u32 timelen;
  nrv_u32 ticks;  // low 10 bits the slot, above them whole turns
  nrv_u8 mode;
  nrv_u8 status;
  nrv_u8 link;  // 0 short list, 1 sorted list
  nrv_u8 cur_timeout;  // 1 while the callback is being fired
};

struct nrv_timer_t {
  list_head_t timer_node;  // idle list
  nrv_timer_drv_t tmdrv;
  nrv_u32 timer_index;
  nrv_u32 timer_id;
  DEVMON_TMOUT_MSG_PROC timeout_msg_proc;
};

struct nrv_timer_active_t {
  list_head_t zero_link;
  list_head_t sorted_link;
};

nrv_timer_t *g_devmon_timer_matrix = nullptr;
nrv_timer_active_t *g_devmon_timer_active = nullptr;
list_head_t g_devmon_idle_timer_list;
std::unordered_map<nrv_u32, nrv_u32> *g_devmon_timer_map = nullptr;
nrv_u32 g_devmon_last_trig_ticks = 0;
nrv_u32 g_devmon_tick_number = 0;
std::atomic<nrv_u64> g_devmon_total_ticks{0};
nrv_u64 g_devmon_last_trig_time = 0;  // µs
nrv_u32 g_devmon_last_timer_id = 0;
// The timer thread never ends: its lock and condition live for the process, never destroyed under it.
std::mutex &g_devmon_cs_mutex = *new std::mutex;
std::condition_variable &g_devmon_cb_done = *new std::condition_variable;
int g_devmon_running_index = -1;       // the timer whose callback runs, or -1
pthread_t g_devmon_running_thread{};   // the thread running it
pthread_t g_devmon_timer_thread;

// Ticks the timer thread planned to sleep through, none holding a due timer (under the lock): a
// pass that measures them is no stall, and a create passes them up to now first.
nrv_u32 g_devmon_idle_ticks = 0;
// Never destroyed: the detached tick thread may still wait on it while the process exits.
nrv_tick_wait &g_devmon_tick_wait = *new nrv_tick_wait;

nrv_u64 RealNowUs() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<nrv_u64>(tv.tv_sec) * 1000000ull + static_cast<nrv_u64>(tv.tv_usec);
}
void RealSleepMs(nrv_u32 ms) { usleep(ms * 1000u); }
// The clock's two calls, each switched whole: the schedule clock or a test may point them elsewhere
// while the timer thread of an earlier start runs.
std::atomic<nrv_u64 (*)()> g_timer_now_us{RealNowUs};
std::atomic<void (*)(nrv_u32)> g_timer_sleep_ms{RealSleepMs};
nrv_u64 ClockNowUs() { return g_timer_now_us.load(std::memory_order_acquire)(); }

nrv_u32 Turns(nrv_u32 ticks) { return ticks >> kTurnShift; }
void SetTurns(nrv_timer_drv_t *d, nrv_u32 turns) { d->ticks = (turns << kTurnShift) | (d->ticks & kSlotMask); }
nrv_timer_t *FromDrv(list_head_t *node) {
  return list_entry(list_entry(node, nrv_timer_drv_t, drv_node), nrv_timer_t, tmdrv);
}

// Caller holds the lock.
void AddActive(nrv_timer_t *t) {
  nrv_timer_drv_t *d = &t->tmdrv;
  nrv_u32 n = d->timelen / DEVMON_TIMER_MSEC_PER_TICK;
  if (n == 0) n = 1;
  nrv_u32 slot = (n + g_devmon_last_trig_ticks) & kSlotMask;
  d->ticks = ((n - 1) & ~kSlotMask) | slot;
  nrv_timer_active_t *a = &g_devmon_timer_active[slot];
  if (n <= DEVMON_TIMER_SLOTS) {
    d->link = 0;
    list_add_tail(&d->drv_node, &a->zero_link);
    return;
  }
  d->link = 1;
  list_head_t *pos;
  list_for_each(pos, &a->sorted_link) {
    nrv_timer_drv_t *e = &FromDrv(pos)->tmdrv;
    if (Turns(d->ticks) < Turns(e->ticks)) {
      SetTurns(e, Turns(e->ticks) - Turns(d->ticks));
      list_insert_node(&d->drv_node, pos->prev, pos);
      return;
    }
    SetTurns(d, Turns(d->ticks) - Turns(e->ticks));
  }
  list_add_tail(&d->drv_node, &a->sorted_link);
}

// Caller holds the lock; the timer is in a slot list.
void DeleteActive(nrv_timer_t *t) {
  nrv_timer_drv_t *d = &t->tmdrv;
  if (d->link == 1) {
    nrv_timer_active_t *a = &g_devmon_timer_active[d->ticks & kSlotMask];
    if (d->drv_node.next != &a->sorted_link) {
      nrv_timer_drv_t *next = &FromDrv(d->drv_node.next)->tmdrv;
      SetTurns(next, Turns(next->ticks) + Turns(d->ticks));
    }
  }
  list_del_node(&d->drv_node);
}

void MakeIdle(nrv_timer_t *t) {
  t->tmdrv.status = kIdle;
  list_add_tail(&t->timer_node, &g_devmon_idle_timer_list);
}

// Caller holds the lock (lk); may wait on it for a callback running on another thread.
int ReleaseByIndex(std::unique_lock<std::mutex> &lk, nrv_u32 index) {
  if (index >= DEVMON_TIMER_MAX) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Invalid timer id [%ld] >= max [%ld]", static_cast<long>(index),
                       static_cast<long>(DEVMON_TIMER_MAX));
    return -1;
  }
  nrv_timer_t *t = &g_devmon_timer_matrix[index];
  int ret = 0;
  switch (t->tmdrv.status) {
    case kIdle:
      ret = t->tmdrv.cur_timeout != 0 ? 0 : -1;
      break;
    case kArmed:
      DeleteActive(t);
      MakeIdle(t);
      break;
    case kExpired:
      list_del_node(&t->tmdrv.drv_node);
      MakeIdle(t);
      break;
    default:
      return -3;
  }
  // A callback running on another thread ends before the delete returns; the timer's own callback
  // deleting it does not wait for itself.
  if (g_devmon_running_index == static_cast<int>(index) && !pthread_equal(g_devmon_running_thread, pthread_self())) {
    g_devmon_cb_done.wait(lk, [index] { return g_devmon_running_index != static_cast<int>(index); });
  }
  return ret;
}

// Caller holds the lock; fires one expired timer with the lock released around the callback.
void Trig(std::unique_lock<std::mutex> &lk, nrv_timer_t *t) {
  if (t->tmdrv.status != kExpired) return;
  t->tmdrv.cur_timeout = 1;
  if (t->tmdrv.mode == DEVMON_TIMER_MODE_ONESHOT) {
    g_devmon_timer_map->erase(t->timer_id);
    MakeIdle(t);
  } else {
    t->tmdrv.status = kArmed;
    AddActive(t);
  }
  DEVMON_TMOUT_MSG_PROC proc = t->timeout_msg_proc;
  g_devmon_running_index = static_cast<int>(t->timer_index);
  g_devmon_running_thread = pthread_self();
  lk.unlock();
  if (proc != nullptr) proc(0);
  lk.lock();
  t->tmdrv.cur_timeout = 0;
  g_devmon_running_index = -1;
  g_devmon_cb_done.notify_all();
}

nrv_u32 FirstTurns(const list_head_t *node) { return Turns(FromDrv(const_cast<list_head_t *>(node))->tmdrv.ticks); }

// Passes the planned idle ticks elapsed by now, so that a timer created during the thread's sleep
// counts from now. Caller holds the lock. Stops short of a slot with a due timer.
void PassIdleTicks() {
  const nrv_u64 tick_us = DEVMON_TIMER_MSEC_PER_TICK * 1000ull;
  nrv_u64 now = ClockNowUs();
  while (g_devmon_idle_ticks > 0 && now >= g_devmon_last_trig_time + tick_us) {
    nrv_timer_active_t *a = &g_devmon_timer_active[(g_devmon_last_trig_ticks + 1) & kSlotMask];
    if (!list_is_empty(&a->zero_link)) break;
    if (!list_is_empty(&a->sorted_link)) {
      nrv_timer_t *t = FromDrv(list_get_first_node(&a->sorted_link));
      if (Turns(t->tmdrv.ticks) == 0) break;
      SetTurns(&t->tmdrv, Turns(t->tmdrv.ticks) - 1);
    }
    ++g_devmon_last_trig_ticks;
    --g_devmon_idle_ticks;
    g_devmon_total_ticks.fetch_add(1);
    g_devmon_last_trig_time += tick_us;
  }
}

void *TimerService(void *) {
  pthread_setname_np(pthread_self(), "devmon_timer");
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "agent_timer service start.");
  for (;;) {
    devmon_timer_tick_trig();
    void (*sleep_ms)(nrv_u32) = g_timer_sleep_ms.load(std::memory_order_acquire);
    if (sleep_ms != RealSleepMs) {
      // A test's or a shortened clock: its own sleep, one tick at a time.
      sleep_ms(DEVMON_TIMER_MSEC_PER_TICK);
      continue;
    }
    unsigned long long gen = g_devmon_tick_wait.generation();
    g_devmon_tick_wait.wait(gen, devmon_timer_idle_wait_us());
  }
  return nullptr;
}

}  // namespace

void devmon_timer_set_clock(devmon_clock_t clock) {
  g_timer_now_us.store(clock.now_us != nullptr ? clock.now_us : RealNowUs, std::memory_order_release);
  g_timer_sleep_ms.store(clock.sleep_ms != nullptr ? clock.sleep_ms : RealSleepMs, std::memory_order_release);
}

int devmon_timer_initialize() {
  std::lock_guard<std::mutex> lk(g_devmon_cs_mutex);
  delete[] g_devmon_timer_matrix;
  delete[] g_devmon_timer_active;
  delete g_devmon_timer_map;
  g_devmon_timer_matrix = new (std::nothrow) nrv_timer_t[DEVMON_TIMER_MAX]();
  g_devmon_timer_active = new (std::nothrow) nrv_timer_active_t[DEVMON_TIMER_SLOTS]();
  g_devmon_timer_map = new (std::nothrow) std::unordered_map<nrv_u32, nrv_u32>();
  if (g_devmon_timer_matrix == nullptr || g_devmon_timer_active == nullptr || g_devmon_timer_map == nullptr) {
    oru_syslog(LOG_ERR, "Fail to alloc memory for timer %s.\n",
               g_devmon_timer_matrix == nullptr ? "matrix" : g_devmon_timer_active == nullptr ? "active" : "map");
    delete[] g_devmon_timer_matrix;
    delete[] g_devmon_timer_active;
    delete g_devmon_timer_map;
    g_devmon_timer_matrix = nullptr;
    g_devmon_timer_active = nullptr;
    g_devmon_timer_map = nullptr;
    return 1;
  }
  g_devmon_timer_map->reserve(DEVMON_TIMER_MAX);
  list_init_head(&g_devmon_idle_timer_list);
  for (nrv_u32 i = 0; i < DEVMON_TIMER_MAX; ++i) {
    nrv_timer_t *t = &g_devmon_timer_matrix[i];
    list_init_head(&t->timer_node);
    list_init_head(&t->tmdrv.drv_node);
    t->tmdrv.mode = DEVMON_TIMER_MODE_ONESHOT;
    t->tmdrv.status = kIdle;
    t->timer_index = i;
    list_add_tail(&t->timer_node, &g_devmon_idle_timer_list);
  }
  for (nrv_u32 i = 0; i < DEVMON_TIMER_SLOTS; ++i) {
    list_init_head(&g_devmon_timer_active[i].zero_link);
    list_init_head(&g_devmon_timer_active[i].sorted_link);
  }
  g_devmon_last_trig_ticks = 0;
  g_devmon_idle_ticks = 0;
  g_devmon_tick_number = 0;
  g_devmon_total_ticks.store(0);
  g_devmon_last_timer_id = 0;
  g_devmon_running_index = -1;
  g_devmon_last_trig_time = ClockNowUs();
  return 0;
}

int devmon_timer_create(DEVMON_TMOUT_MSG_PROC usr_proc, nrv_u32 millsec, long mode, nrv_u32 *timer_id) {
  if (timer_id == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Invalid parameter, timer_id is NULL.");
    return -1;
  }
  if (mode != DEVMON_TIMER_MODE_PERIODIC && mode != DEVMON_TIMER_MODE_ONESHOT) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Invalid timer mode [%ld]", mode);
    return -2;
  }
  // Arming and mapping under one hold of the lock: no tick pass can fire the timer before its
  // identifier is known.
  std::lock_guard<std::mutex> lk(g_devmon_cs_mutex);
  nrv_timer_t *t = nullptr;
  if (g_devmon_timer_matrix != nullptr) {
    list_head_t *pos;
    list_for_each(pos, &g_devmon_idle_timer_list) {
      nrv_timer_t *c = list_entry(pos, nrv_timer_t, timer_node);
      if (c->tmdrv.cur_timeout == 0) {
        t = c;
        break;
      }
    }
  }
  if (t == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "No idle timer to use.");
    return -3;
  }
  list_del_node(&t->timer_node);
  t->timeout_msg_proc = usr_proc;
  t->tmdrv.timelen = millsec;
  t->tmdrv.mode = static_cast<nrv_u8>(mode);
  t->tmdrv.status = kArmed;
  PassIdleTicks();
  AddActive(t);
  nrv_u32 id = g_devmon_last_timer_id;
  *timer_id = id;
  try {
    (*g_devmon_timer_map)[id] = t->timer_index;
  } catch (const std::bad_alloc &) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Fail to add timer to map.");
    DeleteActive(t);
    MakeIdle(t);
    return -5;
  }
  t->timer_id = id;
  g_devmon_last_timer_id = id >= 0xFFFFFFFEu ? 0 : id + 1;
  g_devmon_tick_wait.wake();  // it may fall due before the tick the thread sleeps towards
  return 0;
}

int devmon_timer_delete(nrv_u32 timer_id) {
  std::unique_lock<std::mutex> lk(g_devmon_cs_mutex);
  if (g_devmon_timer_map == nullptr) return 1;
  auto it = g_devmon_timer_map->find(timer_id);
  if (it == g_devmon_timer_map->end()) return 1;
  nrv_u32 index = it->second;
  g_devmon_timer_map->erase(it);
  (void)ReleaseByIndex(lk, index);
  return 0;
}

nrv_u64 devmon_timer_get_ticks() { return g_devmon_total_ticks.load(); }
nrv_u32 devmon_timer_get_precision() { return DEVMON_TIMER_MSEC_PER_TICK; }

int devmon_timer_idle_count() {
  std::lock_guard<std::mutex> lk(g_devmon_cs_mutex);
  int n = 0;
  list_head_t *pos;
  list_for_each(pos, &g_devmon_idle_timer_list) ++n;
  return n;
}

void devmon_timer_TEST_set_next_id(nrv_u32 id) {
  std::lock_guard<std::mutex> lk(g_devmon_cs_mutex);
  g_devmon_last_timer_id = id;
}

void devmon_timer_tick_trig() {
  std::unique_lock<std::mutex> lk(g_devmon_cs_mutex);
  if (g_devmon_timer_matrix == nullptr) return;
  // Clock step.
  nrv_u64 now = ClockNowUs();
  if (now < g_devmon_last_trig_time) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN,
                       "System clock is changed. last time: sec = %lld, usec = %lld, now: sec = %lld, usec = %lld",
                       static_cast<long long>(g_devmon_last_trig_time / 1000000),
                       static_cast<long long>(g_devmon_last_trig_time % 1000000),
                       static_cast<long long>(now / 1000000), static_cast<long long>(now % 1000000));
    g_devmon_last_trig_time = now;
  } else {
    nrv_u64 add = (now - g_devmon_last_trig_time) / (DEVMON_TIMER_MSEC_PER_TICK * 1000ull);
    if (add != 0) {
      g_devmon_tick_number += static_cast<nrv_u32>(add > 0xFFFFFFu ? 0xFFFFFFu : add);
      g_devmon_last_trig_time = now;
    }
  }
  // Event step: a forward jump is one late tick, not a burst; ticks slept through by plan hold no
  // due timer and are passed as they are.
  nrv_u32 idle = g_devmon_idle_ticks;
  g_devmon_idle_ticks = 0;
  if (g_devmon_tick_number > idle + 2) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "Lost %ld tick.", static_cast<long>(g_devmon_tick_number - idle - 1));
    g_devmon_tick_number = idle + 1;
  }
  nrv_u32 count = g_devmon_tick_number;
  g_devmon_tick_number = 0;
  g_devmon_total_ticks.fetch_add(count);
  if (count == 0) return;
  list_head_t expired;
  list_init_head(&expired);
  nrv_u32 first = g_devmon_last_trig_ticks + 1;
  g_devmon_last_trig_ticks += count;
  for (nrv_u32 k = 0; k < count; ++k) {
    nrv_timer_active_t *a = &g_devmon_timer_active[(first + k) & kSlotMask];
    while (!list_is_empty(&a->zero_link)) {
      nrv_timer_t *t = FromDrv(list_del_first_node(&a->zero_link));
      t->tmdrv.status = kExpired;
      list_add_tail(&t->tmdrv.drv_node, &expired);
    }
    while (!list_is_empty(&a->sorted_link)) {
      nrv_timer_t *t = FromDrv(list_get_first_node(&a->sorted_link));
      if (Turns(t->tmdrv.ticks) != 0) {
        SetTurns(&t->tmdrv, Turns(t->tmdrv.ticks) - 1);
        break;
      }
      list_del_node(&t->tmdrv.drv_node);
      t->tmdrv.status = kExpired;
      list_add_tail(&t->tmdrv.drv_node, &expired);
    }
  }
  // A timer deleted while waiting here leaves the list through its delete.
  while (!list_is_empty(&expired)) {
    nrv_timer_t *t = FromDrv(list_del_first_node(&expired));
    Trig(lk, t);
  }
}

long long devmon_timer_idle_wait_us() {
  std::lock_guard<std::mutex> lk(g_devmon_cs_mutex);
  if (g_devmon_timer_active == nullptr) return DEVMON_TIMER_MSEC_PER_TICK * 1000ll;
  nrv_u32 due = nrv_wheel_ticks_to_due(g_devmon_timer_active, DEVMON_TIMER_SLOTS, g_devmon_last_trig_ticks, FirstTurns);
  g_devmon_idle_ticks = due - 1;
  nrv_u64 wake = g_devmon_last_trig_time + static_cast<nrv_u64>(due) * DEVMON_TIMER_MSEC_PER_TICK * 1000ull;
  nrv_u64 now = ClockNowUs();
  return wake > now ? static_cast<long long>(wake - now) : 0;
}

int start_devmon_timer_thread_service() {
  int ret = pthread_create(&g_devmon_timer_thread, nullptr, TimerService, nullptr);
  if (ret != 0) {
    char buf[128];
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "failed to create a devmon timer thread, %s", strerror_r(ret, buf, sizeof(buf)));
    return -1;
  }
  pthread_detach(g_devmon_timer_thread);
  return 0;
}
