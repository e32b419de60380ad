// The timer manager: its thread, passes, creation, deletion, statistics and hang check.
#include "cm_timer.h"

#include <string.h>

#include "cm_log.h"
#include "cm_mem.h"
#include "cm_thread.h"
#include "cm_tracepoint.h"
#include "dbg.h"
#include "tvax_time.h"

tvax_atomic_t g_cm_timer_ref_count = TVAX_ATOMIC_INIT(0);

namespace {

cm_timer_mgr_s m_cm_timer_mgr;

constexpr u32 kMaxSkipped = 300;  // timers not due passed over before a pass gives up
constexpr u64 kLateUs = 300000;
constexpr u64 kLongPassUs = 1000000;
constexpr u64 kHangUs = 60000000;
constexpr u64 kStaleId = CM_TIMER_FIRST_ID - 1;  // ids up to this were never handed out

CM_TIMER_S *find_handle(cm_timer_id id) {
  list_head *pos;
  tvax_list_for_each(pos, &m_cm_timer_mgr.list_busy) {
    CM_TIMER_S *t = tvax_list_entry(pos, CM_TIMER_S, list_node);
    if (t->id == id) return t;
  }
  return nullptr;
}

// Unlinks a copy (under the mutex).
void inner_del(CM_TIMER_S *t) {
  if (t->list_node.next == nullptr || t->list_node.next == TVAX_LIST_POISON1) {
    CM_LOG(CM_LOG_WARN, "timer deleted null, %p, name %s", static_cast<void *>(t), t->name);
    return;
  }
  tvax_list_del(&t->list_node);
  m_cm_timer_mgr.num_busy -= 1;
  CM_LOG_NOLIMIT(CM_LOG_DEBUG, "delete. %p, name %s, us %lu, mode %u", static_cast<void *>(t), t->name,
                 t->interval_us, t->mode);
}

void free_copy(CM_TIMER_S *t) { cm_mem_free(CM_MPOOL_cm_timer_s, t); }

s32 inner_create(CM_TIMER_S *handle) {
  cm_timer_mgr_s &m = m_cm_timer_mgr;
  tvax_mtx_lock(&m.mutex);
  if (CM_TIMER_S *old = find_handle(handle->id)) {
    CM_LOG_NOLIMIT(CM_LOG_DEBUG, "name %s, delete previous id %lu", handle->name, handle->id);
    inner_del(old);
    free_copy(old);
  }
  auto *copy = static_cast<CM_TIMER_S *>(cm_mem_malloc(CM_MPOOL_cm_timer_s, sizeof(CM_TIMER_S)));
  if (copy == nullptr) {
    tvax_mtx_unlock(&m.mutex);
    CM_LOG(CM_LOG_ERR, "malloc timer error, name %s", handle->name);
    return CM_ERR_NO_MEMORY;
  }
  const cm_timer_id id = m.timer_id;
  m.timer_id += 1;
  copy->id = id;
  handle->id = id;
  tvax_list_add_tail(&copy->list_node, &m.list_busy);
  m.num_busy += 1;
  if (static_cast<u64>(m.num_busy) > m.max_timers) m.max_timers = static_cast<u64>(m.num_busy);
  memcpy(copy->name, handle->name, sizeof(copy->name));
  copy->name[sizeof(copy->name) - 1] = '\0';
  copy->arg = handle->arg;
  copy->handler = handle->handler;
  copy->mode = handle->mode;
  copy->interval_us = handle->interval_us;
  copy->start_time = cm_get_cur_time();
  CM_LOG_NOLIMIT(CM_LOG_DEBUG, "create. %p, name %s, us %lu, mode %u, id %lu", static_cast<void *>(copy), copy->name,
                 copy->interval_us, copy->mode, copy->id);
  tvax_mtx_unlock(&m.mutex);
  return 0;
}

void inner_delete(cm_timer_id id) {
  if (id <= kStaleId) return;
  cm_timer_mgr_s &m = m_cm_timer_mgr;
  tvax_mtx_lock(&m.mutex);
  CM_TIMER_S *t = find_handle(id);
  if (t == nullptr) {
    tvax_mtx_unlock(&m.mutex);
    CM_LOG(CM_LOG_ERR, "timer not found, id %lu", id);
    return;
  }
  tvax_list_del(&t->list_node);
  m.num_busy -= 1;
  CM_LOG_NOLIMIT(CM_LOG_DEBUG, "delete. %p, name %s, us %lu, mode %u, id %lu", static_cast<void *>(t), t->name,
                 t->interval_us, t->mode, t->id);
  free_copy(t);
  tvax_mtx_unlock(&m.mutex);
}

// Runs a due copy: entered and left with the mutex held, which is released around the handler.
void exec(CM_TIMER_S *t, u64 now) {
  cm_timer_mgr_s &m = m_cm_timer_mgr;
  CM_TIMER_HANDLER handler = t->handler;
  void *arg = t->arg;
  const cm_timer_id id = t->id;
  char name[CM_TIMER_NAME_LEN];
  memcpy(name, t->name, sizeof(name));
  const u64 late = now - t->start_time - t->interval_us;
  if (late > m.max_diff) m.max_diff = late;
  if (late > kLateUs) CM_LOG(CM_LOG_INFO, "exec diff %lu us, %p, name %s", late, static_cast<void *>(t), name);
  tvax_mtx_unlock(&m.mutex);
  const u64 begin = cm_get_cur_time();
  if (handler != nullptr) {
    handler(arg);
  } else {
    CM_LOG(CM_LOG_INFO, "handler null, %p, name %s", static_cast<void *>(t), name);
  }
  const u64 run = cm_get_cur_time() - begin;
  tvax_mtx_lock(&m.mutex);
  CM_TIMER_S *live = find_handle(id);
  if (live == nullptr) {
    CM_LOG_NOLIMIT(CM_LOG_DEBUG, "timer %u has been deleted.", static_cast<u32>(id));
    return;
  }
  m.exec_total_num += 1;
  m.exec_time_total += run;
  if (run > m.exec_time_max) {
    m.exec_time_max = run;
    memcpy(m.exec_max_name, name, sizeof(m.exec_max_name));
    CM_LOG(CM_LOG_INFO, "exec max %lu us, %p, name %s", run, static_cast<void *>(live), name);
  }
  CM_LOG_CONT(CM_LOG_DEBUG, 120, 2, "exec ok, %p, name %s, id %lu", static_cast<void *>(live), name, id);
}

s32 timer_thread(void *) {
  cm_timer_mgr_s &m = m_cm_timer_mgr;
  tvax_thrd_setname("cm_timer");
  CM_LOG(CM_LOG_INFO, "thread cm_timer start");
  while (__atomic_load_n(&m.start_flag, __ATOMIC_ACQUIRE) == 1) {
    const u64 start = cm_get_cur_time();
    const s32 ran = cm_timer_proc();
    const u64 end = cm_get_cur_time();
    const u64 d = end - start;
    if (ran == 0) {
      if (d <= CM_TIMER_PERIOD_US) tvax_usleep(CM_TIMER_PERIOD_US - d);
    } else {
      CM_LOG_NOLIMIT(CM_LOG_DEBUG, "continue proc");
    }
    if (d > kLongPassUs) CM_LOG(CM_LOG_WARN, "timer proc longtime %lu", d);
    __atomic_store_n(&m.thread_last_run, end, __ATOMIC_RELEASE);
  }
  CM_LOG_NOLIMIT(CM_LOG_INFO, "thread cm_timer exit");
  return 0;
}

}  // namespace

u64 cm_get_cur_time(void) { return tvax_time_getnanosec() / 1000ull; }

cm_timer_mgr_s *cm_get_timer_mgr(void) { return &m_cm_timer_mgr; }

s32 cm_timer_init(u32 createType) {
  cm_timer_mgr_s &m = m_cm_timer_mgr;
  if (m.start_flag != 0) {
    CM_LOG(CM_LOG_INFO, "inited.");
    tvax_atomic_inc(&g_cm_timer_ref_count);
    return 0;
  }
  tvax_list_init(&m.list_busy);
  (void)tvax_mtx_init(&m.mutex, nullptr);
  m.num_busy = 0;
  m.thread_last_run = cm_get_cur_time();
  // Ids run on across a restart: a handle still holding the id of a timer the last exit freed (a
  // global one, say) must not name, and so replace or delete, a timer of this run.
  if (m.timer_id < CM_TIMER_FIRST_ID) m.timer_id = CM_TIMER_FIRST_ID;
  m.start_flag = 1;
  m.reserve = 0;
  if (cm_pthreadCreate(&m.thread, timer_thread, nullptr, createType) != 0) {
    CM_LOG(CM_LOG_ERR, "pthread_create cm_timer failed.");
    m.start_flag = 0;
    tvax_mtx_destroy(&m.mutex);
    return -1;
  }
  tvax_atomic_set(&g_cm_timer_ref_count, 1);
  return 0;
}

s32 cm_timer_exit(void) {
  cm_timer_mgr_s &m = m_cm_timer_mgr;
  if (m.start_flag == 0) return 0;  // no user: nothing to stop
  s32 left = tvax_atomic_dec_return(&g_cm_timer_ref_count);
  if (left != 0) {
    CM_LOG(CM_LOG_INFO, "cm timer ref count=%d, directly return ok", left);
    return 0;
  }
  __atomic_store_n(&m.start_flag, 0u, __ATOMIC_RELEASE);
  (void)tvax_thrd_join(m.thread, nullptr);
  tvax_mtx_lock(&m.mutex);
  list_head *pos, *n;
  tvax_list_for_each_safe(pos, n, &m.list_busy) {
    CM_TIMER_S *t = tvax_list_entry(pos, CM_TIMER_S, list_node);
    CM_LOG(CM_LOG_INFO, "delete. %p, name %s, us %lu, mode %u, id %lu", static_cast<void *>(t), t->name,
           t->interval_us, t->mode, t->id);
    inner_del(t);
    free_copy(t);
  }
  tvax_mtx_unlock(&m.mutex);
  tvax_mtx_destroy(&m.mutex);
  CM_LOG(CM_LOG_INFO, "exit ok.");
  return 0;
}

s32 cm_timer_create(CM_TIMER_S *timer, const char *name, CM_TIMER_HANDLER handler, void *arg, u32 mode,
                    u64 interval_us) {
  if (timer == nullptr || name == nullptr || handler == nullptr) {
    CM_LOG(CM_LOG_ERR, "param null");
    return -1;
  }
  if (m_cm_timer_mgr.start_flag == 0) {
    CM_LOG(CM_LOG_ERR, "cm_timer start_flag is FALSE");
    return -1;
  }
  if (interval_us % CM_TIMER_PERIOD_US != 0) {
    CM_LOG(CM_LOG_ERR, "useconds param error, interval_us: %lu, timer_period:%u.", interval_us, CM_TIMER_PERIOD_US);
    return -1;
  }
  if (strnlen(name, CM_TIMER_NAME_LEN) >= CM_TIMER_NAME_LEN - 1) {
    CM_LOG(CM_LOG_ERR, "name length error");
    return -1;
  }
  timer->handler = handler;
  timer->arg = arg;
  timer->mode = mode;
  timer->interval_us = interval_us;
  memset(timer->name, 0, sizeof(timer->name));
  memcpy(timer->name, name, strlen(name));
  timer->start_time = cm_get_cur_time();
  s32 ret = inner_create(timer);
  if (ret != 0) CM_LOG(CM_LOG_ERR, "create timer:%s failed", name);
  return ret;
}

void cm_timer_delete(CM_TIMER_S *timer) {
  if (timer == nullptr) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "%s is NULL.", "timer");
    return;
  }
  inner_delete(timer->id);
  timer->id = 0;
}

s32 CmCheckTimerIsRunningById(cm_timer_id id) {
  cm_timer_mgr_s &m = m_cm_timer_mgr;
  if (m.start_flag == 0) return 0;
  tvax_mtx_lock(&m.mutex);
  s32 running = find_handle(id) != nullptr ? 1 : 0;
  tvax_mtx_unlock(&m.mutex);
  return running;
}

s32 cm_timer_proc(void) {
  cm_timer_mgr_s &m = m_cm_timer_mgr;
  tvax_mtx_lock(&m.mutex);
  u32 num = 0;
  u32 skipped = 0;
  list_head *pos;
  tvax_list_for_each(pos, &m.list_busy) {
    CM_TIMER_S *t = tvax_list_entry(pos, CM_TIMER_S, list_node);
    CM_LOG_NOLIMIT(CM_LOG_DEBUG, "num %u, %p, name %s, start %lu, us %lu.", num, static_cast<void *>(t), t->name,
                   t->start_time, t->interval_us);
    ++num;
    const u64 now = cm_get_cur_time();
    if (t->start_time + t->interval_us < now) {
      CM_LOG_NOLIMIT(CM_LOG_DEBUG, "delete. num %u, %p, name %s, start %lu, us %lu, mode %u", num,
                     static_cast<void *>(t), t->name, t->start_time, t->interval_us, t->mode);
      const cm_timer_id id = t->id;
      exec(t, now);
      // The handler may have deleted or restarted the timer: only the id still tells.
      if (CM_TIMER_S *live = find_handle(id)) {
        if (live->mode != CM_TIMER_ONE_SHOT) {
          live->start_time = cm_get_cur_time();
        } else {
          inner_del(live);
          free_copy(live);
        }
      }
      tvax_mtx_unlock(&m.mutex);
      return 1;
    }
    if (++skipped > kMaxSkipped) {
      CM_LOG(CM_LOG_INFO, "num %u exceed break", skipped);
      break;
    }
  }
  tvax_mtx_unlock(&m.mutex);
  CM_LOG_NOLIMIT(CM_LOG_DEBUG, "proc %u timers", num);
  return 0;
}

s32 cm_timer_check_hang(void) {
  const u64 last = __atomic_load_n(&m_cm_timer_mgr.thread_last_run, __ATOMIC_ACQUIRE);
  if (last == 0) return 0;
  const u64 now = cm_get_cur_time();
  (void)CM_TRACEPOINT("CM_WATCH_DOG_TIMER_SLEEP_392_0_1", CM_TP_NOTICES);
  if (last < now && now - last > kHangUs) {
    CM_LOG(CM_LOG_ERR, "thread cm_timer hang, cur_time=%lu last_time=%lu", now, last);
    return -1;
  }
  return 0;
}

void cm_timer_show(void) {
  cm_timer_mgr_s &m = m_cm_timer_mgr;
  DBG_PrintBuf("current busy num %ld, exec %lu, cur_time %lu [ms]\n", static_cast<long>(m.num_busy), m.exec_total_num,
               cm_get_cur_time() / 1000);
  DBG_PrintBuf("idx  name                           mode          start[ms]      interval[ms]        id\n");
  if (m.start_flag != 0) {
    tvax_mtx_lock(&m.mutex);
    u32 idx = 0;
    list_head *pos;
    tvax_list_for_each(pos, &m.list_busy) {
      CM_TIMER_S *t = tvax_list_entry(pos, CM_TIMER_S, list_node);
      DBG_PrintBuf("%03u  %30s %4u  %16lu  %16lu %10lu\n", idx++, t->name, t->mode, t->start_time / 1000,
                   t->interval_us / 1000, t->id);
    }
    tvax_mtx_unlock(&m.mutex);
  }
  DBG_PrintBuf("max exec name %s, use %lu us\n", m.exec_max_name, m.exec_time_max);
  DBG_PrintBuf("max exec diff %lu\n", m.max_diff);
  DBG_PrintBuf("max timer num %lu\n", m.max_timers);
}
