// The timer store: the record array, the idle list, the 1024-slot wheel with its delta lists, the id
// map, the re-entrant timer lock and the notification gate that orders deletion against expiry.
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "core/nrv_frm_hooks.h"
#include "core/nrv_timer.h"
#include "core/nrv_timer_internal.h"
#include "om/nrv_frm_log.h"
#include "om/nrv_om_assert.h"
#include "utility/oru_list.h"

namespace nrv_frm {

nrv_timer_t *g_timer_matrixs_single = nullptr;
nrv_timer_active_t *g_timer_actives_single = nullptr;
nrv_u32 g_timer_ready_single = 0;
nrv_u64 g_last_trig_tickss_single = 0;
nrv_map_timer_t *g_timer_maps_single = nullptr;
nrv_u32 g_last_timer_ids_single = 0;

namespace {

list_head_t g_idle_timer_lists_single = {&g_idle_timer_lists_single, &g_idle_timer_lists_single};
pthread_mutex_t g_cs_mutexs_single = PTHREAD_MUTEX_INITIALIZER;
nrv_u32 g_cur_task_ids_single = 0;  // holder's kernel thread id; 0: none
sem_t g_tm_sems_single;

constexpr nrv_u64 kSlotMask = NRV_TIMER_WHEEL_SLOTS - 1;
constexpr nrv_u64 kTurnsMask = ~kSlotMask;
constexpr nrv_u32 kIdMax = 0xFFFFFFFFu;  // never handed out


nrv_u8 cur_timeout_of(const nrv_timer_drv_t *d) { return __atomic_load_n(&d->cur_timeout, __ATOMIC_ACQUIRE); }
void set_cur_timeout(nrv_timer_drv_t *d, nrv_u8 v) { __atomic_store_n(&d->cur_timeout, v, __ATOMIC_RELEASE); }

nrv_timer_t *timer_of(nrv_timer_drv_t *drv) { return list_entry(drv, nrv_timer_t, tmdrv); }
nrv_timer_drv_t *drv_of(list_head_t *node) { return list_entry(node, nrv_timer_drv_t, drv_node); }

int timer_hash(const nrv_map_timer_key_t *key) { return static_cast<int>(key->timer_id); }
nrv_bool timer_equal(const nrv_map_timer_key_t *a, const nrv_map_timer_key_t *b) {
  return a->timer_id == b->timer_id;
}
size_t bucket_of(const nrv_map_timer_t *map, int hash) {
  return static_cast<size_t>(static_cast<unsigned>(hash < 0 ? -static_cast<long>(hash) : hash) & 0x7FFFFFFFu) %
         static_cast<size_t>(map->capacity);
}

nrv_u64 map_block_size(nrv_u64 max_timer) { return sizeof(nrv_map_timer_t) + max_timer * sizeof(void *); }

// Arms, removes and looks up under the caller's hold of the timer lock.
nrv_s32 arm_and_enter(nrv_timer_t *t, nrv_u32 *timer_id) {
  nrv_int cs = enter_critical_section();
  if (add_active_timer(&t->tmdrv) != 0) {
    leave_critical_section(cs);
    __timer_delete(t->timer_index);
    NRV_TIMER_LOG(NRV_FRM_ERROR, "Fail to add active timer, ret[%d]", -1);
    return -4;
  }
  *timer_id = g_last_timer_ids_single;
  nrv_int ret = nrv_timer_map_add(g_timer_maps_single, g_last_timer_ids_single, t->timer_index);
  t->timer_id = g_last_timer_ids_single;
  if (ret == 0) g_last_timer_ids_single = get_available_timer_id(g_last_timer_ids_single);
  leave_critical_section(cs);
  if (ret != 0) {
    __timer_delete(t->timer_index);
    NRV_TIMER_LOG(NRV_FRM_ERROR, "Fail to add timer to map.");
    return -5;
  }
  return 0;
}

nrv_s32 create_timer(nrv_u32 mid, nrv_timeout_usrdata_t usr_data, nrv_u64 millsec, nrv_u8 mode, nrv_u32 *timer_id,
                     nrv_u8 permanent) {
  if (timer_id == nullptr) {
    NRV_TIMER_LOG(NRV_FRM_ERROR, "Invalid parameter, timer_is is NULL.");
    return -1;
  }
  if (mode != 0 && mode != 1) {
    NRV_TIMER_LOG(NRV_FRM_ERROR, "Invalid timer mode [%ld]", static_cast<long>(mode));
    return -2;
  }
  nrv_timer_t *t = get_idle_timer();
  if (t == nullptr) {
    NRV_TIMER_LOG(NRV_FRM_ERROR, "No idle timer to use.");
    return -3;
  }
  t->module_id = mid;
  t->usr_data = usr_data;
  t->trace_flag = 0;
  t->delete_falg = permanent;
  t->tmdrv.timelen = millsec;
  t->tmdrv.mode = mode;
  t->tmdrv.status = NRV_TIMER_STATUS_ARMED;
  return arm_and_enter(t, timer_id);
}

}  // namespace

bool nrv_timer_tables_fit(nrv_u32 max_timer) {
  const nrv_u64 n = max_timer;
  return n * sizeof(nrv_timer_t) <= 0xFFFFFFF8ull && map_block_size(n) <= 0xFFFFFFF8ull &&
         max_timer <= 0x3FFFFFFFu;
}

nrv_int enter_critical_section(void) {
  const nrv_u32 me = nrv_timer_kernel_tid();
  if (__atomic_load_n(&g_cur_task_ids_single, __ATOMIC_ACQUIRE) == me) return 0;
  while (__atomic_load_n(&g_is_clock_ups_single, __ATOMIC_ACQUIRE) == 1 &&
         __atomic_load_n(&g_clock_task_ids_single, __ATOMIC_ACQUIRE) != me) {
    nrv_nanosleep(0);  // spin: the tick source gets the lock next
  }
  int rc = pthread_mutex_lock(&g_cs_mutexs_single);
  NRV_ASSERT(rc == 0 || rc == EDEADLK);
  __atomic_store_n(&g_cur_task_ids_single, me, __ATOMIC_RELEASE);
  return 1;
}

void leave_critical_section(nrv_int entered) {
  if (entered != 1) return;
  __atomic_store_n(&g_cur_task_ids_single, 0u, __ATOMIC_RELEASE);
  int rc = pthread_mutex_unlock(&g_cs_mutexs_single);
  NRV_ASSERT(rc == 0 || rc == EPERM);
}

void nrv_g_timer_init(void) {
  __atomic_store_n(&g_timer_ready_single, 0u, __ATOMIC_RELEASE);
  g_timer_matrixs_single = nullptr;
  g_timer_actives_single = nullptr;
  g_timer_maps_single = nullptr;
  g_last_trig_tickss_single = 0;
  g_cur_task_ids_single = 0;
  g_clock_task_ids_single = 0;
  __atomic_store_n(&g_is_clock_ups_single, 0u, __ATOMIC_RELEASE);
  g_last_trig_times_single = {};
  list_init_head(&g_idle_timer_lists_single);
}

nrv_s32 nrv_timer_initialize(void) {
  nrv_g_timer_init();
  const nrv_u32 max = g_timer_m_confs_single.max_timer;
  if (!nrv_timer_tables_fit(max)) {
    NRV_TIMER_LOG(NRV_FRM_ERROR, "Timer number [%u] is too large.", max);
    return -1;
  }
  if (max == 0 || (g_timer_matrixs_single = static_cast<nrv_timer_t *>(nrv_frm_module_mem_get_heap(
                       NRV_MID_TIMER, static_cast<nrv_u32>(max * sizeof(nrv_timer_t))))) == nullptr) {
    NRV_TIMER_LOG(NRV_FRM_ERROR, "Fail to alloc memory for timer matrix.");
    return -1;
  }
  g_timer_actives_single = static_cast<nrv_timer_active_t *>(
      nrv_frm_module_mem_get_heap(NRV_MID_TIMER, NRV_TIMER_WHEEL_SLOTS * sizeof(nrv_timer_active_t)));
  if (g_timer_actives_single == nullptr) {
    NRV_TIMER_LOG(NRV_FRM_ERROR, "Fail to alloc memory for timer active.");
    return -1;
  }
  memset(static_cast<void *>(g_timer_matrixs_single), 0, max * sizeof(nrv_timer_t));
  memset(static_cast<void *>(g_timer_actives_single), 0, NRV_TIMER_WHEEL_SLOTS * sizeof(nrv_timer_active_t));
  for (nrv_u32 i = 0; i < max; ++i) {
    nrv_timer_t *t = &g_timer_matrixs_single[i];
    t->tmdrv.mode = 1;
    t->tmdrv.status = NRV_TIMER_STATUS_IDLE;
    t->timer_index = i;
    list_init_head(&t->tmdrv.drv_node);
    list_add_tail(&t->timer_node, &g_idle_timer_lists_single);
  }
  for (nrv_u32 s = 0; s < NRV_TIMER_WHEEL_SLOTS; ++s) {
    list_init_head(&g_timer_actives_single[s].zero_link);
    list_init_head(&g_timer_actives_single[s].sorted_link);
  }
  auto *block = static_cast<char *>(
      nrv_frm_module_mem_get_heap(NRV_MID_TIMER, static_cast<nrv_u32>(map_block_size(max))));
  if (block == nullptr) {
    NRV_TIMER_LOG(NRV_FRM_ERROR, "Fail to alloc memory for timer map.");
    return -1;
  }
  memset(block, 0, map_block_size(max));
  g_timer_maps_single = reinterpret_cast<nrv_map_timer_t *>(block);
  g_timer_maps_single->table = reinterpret_cast<nrv_map_timer_entry_t **>(block + sizeof(nrv_map_timer_t));
  g_timer_maps_single->capacity = static_cast<int>(max);
  g_timer_maps_single->factor = 0.75f;
  g_timer_maps_single->threshold = static_cast<int>(static_cast<double>(max) * 0.75);
  g_timer_maps_single->hashf = timer_hash;
  g_timer_maps_single->equalf = timer_equal;
  g_timer_maps_single->freef = nullptr;
  if (sem_init(&g_tm_sems_single, 0, 1) != 0) {
    NRV_TIMER_LOG(NRV_FRM_ERROR, "Fail to init sem.");
    return -1;
  }
  __atomic_store_n(&g_timer_ready_single, 1u, __ATOMIC_RELEASE);
  return 0;
}

nrv_timer_t *get_idle_timer(void) {
  if (list_is_empty(&g_idle_timer_lists_single)) return nullptr;
  nrv_int cs = enter_critical_section();
  nrv_timer_t *found = nullptr;
  list_head_t *pos;
  list_for_each(pos, &g_idle_timer_lists_single) {
    nrv_timer_t *t = list_entry(pos, nrv_timer_t, timer_node);
    if (cur_timeout_of(&t->tmdrv) == 0) {  // its expiry is still being notified otherwise
      list_del_node(&t->timer_node);
      found = t;
      break;
    }
  }
  leave_critical_section(cs);
  return found;
}

nrv_int free_timer(nrv_timer_t *timer) {
  if (timer == nullptr) return -1;
  list_del_node(&timer->timer_node);
  list_add_tail(&timer->timer_node, &g_idle_timer_lists_single);
  return 0;
}

nrv_int add_active_timer(nrv_timer_drv_t *drv) {
  if (drv == nullptr) return -1;
  const nrv_u32 precision = g_timer_m_confs_single.msec_per_tick;
  nrv_u64 n = precision != 0 ? drv->timelen / precision : 0;
  if (n == 0) n = 1;
  const nrv_u64 slot = (n + g_last_trig_tickss_single) & kSlotMask;
  drv->ticks = slot | ((n - 1) & kTurnsMask);
  nrv_timer_active_t *a = &g_timer_actives_single[slot];
  if (n <= NRV_TIMER_WHEEL_SLOTS) {
    drv->link = 0;
    list_add_tail(&drv->drv_node, &a->zero_link);
    return 0;
  }
  drv->link = 1;
  list_head_t *head = &a->sorted_link;
  if (list_is_empty(head)) {
    list_add_tail(&drv->drv_node, head);
    return 0;
  }
  nrv_timer_drv_t *first = drv_of(head->next);
  if (drv->ticks < first->ticks) {
    first->ticks -= drv->ticks & kTurnsMask;
    list_add_first(&drv->drv_node, head);
    return 0;
  }
  drv->ticks -= first->ticks & kTurnsMask;
  for (list_head_t *pos = first->drv_node.next; pos != head; pos = pos->next) {
    nrv_timer_drv_t *p = drv_of(pos);
    if (p->ticks > drv->ticks) {
      p->ticks -= drv->ticks & kTurnsMask;
      list_insert_node(&drv->drv_node, pos->prev, pos);
      return 0;
    }
    drv->ticks -= p->ticks & kTurnsMask;
  }
  list_add_tail(&drv->drv_node, head);
  return 0;
}

nrv_int delete_active_timer(nrv_timer_drv_t *drv) {
  if (drv == nullptr) return -1;
  if (drv->status == NRV_TIMER_STATUS_ARMED && drv->link == 1) {
    list_head_t *head = &g_timer_actives_single[drv->ticks & kSlotMask].sorted_link;
    if (drv->drv_node.next != head) drv_of(drv->drv_node.next)->ticks += drv->ticks & kTurnsMask;
  }
  list_del_node(&drv->drv_node);
  return 0;
}

void tick_trig(nrv_u32 runover_ticks) {
  list_head_t batch;
  list_init_head(&batch);
  nrv_int cs = enter_critical_section();
  nrv_u64 t = g_last_trig_tickss_single;
  g_last_trig_tickss_single += runover_ticks;
  for (nrv_u32 i = 0; i < runover_ticks; ++i) {
    ++t;
    nrv_timer_active_t *a = &g_timer_actives_single[t & kSlotMask];
    while (!list_is_empty(&a->zero_link)) {
      list_head_t *node = list_del_first_node(&a->zero_link);
      drv_of(node)->status = NRV_TIMER_STATUS_EXPIRED;
      list_add_tail(node, &batch);
    }
    while (!list_is_empty(&a->sorted_link)) {
      nrv_timer_drv_t *first = drv_of(a->sorted_link.next);
      if (first->ticks >= NRV_TIMER_WHEEL_SLOTS) {
        first->ticks -= NRV_TIMER_WHEEL_SLOTS;
        break;
      }
      list_del_node(&first->drv_node);
      first->status = NRV_TIMER_STATUS_EXPIRED;
      list_add_tail(&first->drv_node, &batch);
    }
  }
  while (!list_is_empty(&batch)) {
    nrv_timer_drv_t *drv = drv_of(list_del_first_node(&batch));
    leave_critical_section(cs);
    timer_trig(drv);
    cs = enter_critical_section();
  }
  leave_critical_section(cs);
}

void timer_trig(nrv_timer_drv_t *drv) {
  nrv_timer_t *t = timer_of(drv);
  nrv_int cs = enter_critical_section();
  set_cur_timeout(drv, 1);
  if (drv->status != NRV_TIMER_STATUS_EXPIRED) {  // deleted after the tick collected it
    set_cur_timeout(drv, 0);
    leave_critical_section(cs);
    return;
  }
  if (drv->mode == 0) {
    drv->status = NRV_TIMER_STATUS_ARMED;
    if (add_active_timer(drv) != 0) NRV_TIMER_LOG(NRV_FRM_ERROR, "Failed to add active timer.");
  } else {
    nrv_timer_map_del(g_timer_maps_single, t->timer_id);
    drv->status = NRV_TIMER_STATUS_IDLE;
    free_timer(t);
  }
  leave_critical_section(cs);
  sem_wait(&g_tm_sems_single);
  if (cur_timeout_of(drv) == 1) {
    timer_timeout_notify(t);
    set_cur_timeout(drv, 0);
  }
  sem_post(&g_tm_sems_single);
}

nrv_u32 get_available_timer_id(nrv_u32 last_timer_id) {
  nrv_u32 id = last_timer_id;
  for (;;) {
    id = id + 1 == kIdMax ? 0 : id + 1;
    NRV_ASSERT(id != last_timer_id);
    nrv_u32 index;
    if (nrv_timer_map_get(g_timer_maps_single, id, &index) != 0) return id;
  }
}

nrv_s32 nrv_timer_create(nrv_u32 mid, nrv_timeout_usrdata_t usr_data, nrv_u64 millsec, nrv_u8 mode,
                         nrv_u32 *timer_id) {
  nrv_s32 ret = create_timer(mid, usr_data, millsec, mode, timer_id, 0);
  if (ret == 0) {
    NRV_TIMER_LOG(NRV_FRM_DEBUG, "timer id is [%d] timeout is [%d]", static_cast<int>(*timer_id),
              static_cast<int>(millsec));
  }
  return ret;
}

nrv_s32 nrv_permanent_timer_create(nrv_u32 mid, nrv_timeout_usrdata_t usr_data, nrv_u64 millsec, nrv_u8 mode,
                                   nrv_u32 *timer_id) {
  return create_timer(mid, usr_data, millsec, mode, timer_id, 1);
}

nrv_s32 nrv_timer_delete(nrv_u32 timer_id) {
  NRV_FRM_LOG_NOLIMIT_AT(NRV_FRM_LOG_MODULE_CORE, NRV_FRM_INFO, "try to delete timer, timer_id:%u", timer_id);
  nrv_int cs = enter_critical_section();
  nrv_u32 index = 0;
  if (nrv_timer_map_get(g_timer_maps_single, timer_id, &index) != 0) {
    leave_critical_section(cs);
    return -1;
  }
  if (g_timer_matrixs_single[index].delete_falg == 1) {
    leave_critical_section(cs);
    NRV_TIMER_LOG(NRV_FRM_ERROR, "delete permanent timer failed, timer_id:%u", timer_id);
    return -1;
  }
  nrv_timer_map_del(g_timer_maps_single, timer_id);
  __timer_delete(index);
  leave_critical_section(cs);
  return 0;
}

nrv_s32 __timer_delete(nrv_u32 timer_index) {
  const nrv_u32 max = g_timer_m_confs_single.max_timer;
  if (timer_index >= max) {
    NRV_TIMER_LOG(NRV_FRM_ERROR, "Invalid timer id [%ld] >= max [%ld]", static_cast<long>(timer_index),
              static_cast<long>(max));
    return -1;
  }
  nrv_timer_t *t = &g_timer_matrixs_single[timer_index];
  nrv_timer_drv_t *drv = &t->tmdrv;
  nrv_s32 ret = 0;
  nrv_int cs = enter_critical_section();
  switch (drv->status) {
    case NRV_TIMER_STATUS_IDLE:
      if (cur_timeout_of(drv) == 1) {
        sem_wait(&g_tm_sems_single);  // an expiry is being notified: wait for it
        set_cur_timeout(drv, 0);
        sem_post(&g_tm_sems_single);
      } else {
        NRV_TIMER_LOG(NRV_FRM_ERROR, "Status(%u), cur_timeout(%u).", drv->status, cur_timeout_of(drv));
        ret = -1;
      }
      break;
    case NRV_TIMER_STATUS_ARMED:
      if (cur_timeout_of(drv) == 1) {
        sem_wait(&g_tm_sems_single);
        delete_active_timer(drv);
        drv->status = NRV_TIMER_STATUS_IDLE;
        set_cur_timeout(drv, 0);
        free_timer(t);
        sem_post(&g_tm_sems_single);
      } else {
        delete_active_timer(drv);
        drv->status = NRV_TIMER_STATUS_IDLE;
        free_timer(t);
      }
      break;
    case NRV_TIMER_STATUS_EXPIRED:
      list_del_node(&drv->drv_node);  // out of its tick's batch
      drv->status = NRV_TIMER_STATUS_IDLE;
      set_cur_timeout(drv, 0);
      free_timer(t);
      break;
    default:
      NRV_TIMER_LOG(NRV_FRM_ERROR, "Invalid status(%u).", drv->status);
      ret = -1;
      break;
  }
  leave_critical_section(cs);
  return ret;
}

nrv_int nrv_timer_map_add(nrv_map_timer_t *map, nrv_u32 timer_id, nrv_u32 timer_index) {
  if (map == nullptr) {
    NRV_TIMER_LOG(NRV_FRM_ERROR, "Invalid parameter: timer_map[0x%x]", 0u);
    return -1;
  }
  auto *e = static_cast<nrv_map_timer_entry_t *>(nrv_frm_module_mem_alloc(NRV_MID_TIMER, sizeof(nrv_map_timer_entry_t)));
  if (e == nullptr) {
    NRV_TIMER_LOG(NRV_FRM_ERROR, "Fail to alloc memory.");
    return -1;
  }
  e->key.timer_id = timer_id;
  e->value = timer_index;
  e->hash = map->hashf(&e->key);
  nrv_map_timer_entry_t **bucket = &map->table[bucket_of(map, e->hash)];
  nrv_map_timer_entry_t *old = nullptr;
  for (nrv_map_timer_entry_t **pp = bucket; *pp != nullptr; pp = &(*pp)->next) {
    if ((*pp)->hash == e->hash && map->equalf(&(*pp)->key, &e->key)) {
      old = *pp;
      *pp = old->next;
      --map->size;
      break;
    }
  }
  e->next = *bucket;
  *bucket = e;
  ++map->size;
  if (old != nullptr) nrv_frm_module_mem_free(old);
  return 0;
}

nrv_int nrv_timer_map_get(nrv_map_timer_t *map, nrv_u32 timer_id, nrv_u32 *timer_index) {
  if (map == nullptr || timer_index == nullptr) {
    NRV_TIMER_LOG(NRV_FRM_ERROR, "Invalid parameter: timer_map[0x%x], timer_index[0x%x]", 0u, 0u);
    return -1;
  }
  const nrv_map_timer_key_t key = {timer_id};
  const int hash = map->hashf(&key);
  for (nrv_map_timer_entry_t *e = map->table[bucket_of(map, hash)]; e != nullptr; e = e->next) {
    if (e->hash == hash && map->equalf(&e->key, &key)) {
      *timer_index = e->value;
      return 0;
    }
  }
  return -1;
}

nrv_int nrv_timer_map_del(nrv_map_timer_t *map, nrv_u32 timer_id) {
  if (map == nullptr) {
    NRV_TIMER_LOG(NRV_FRM_ERROR, "Invalid parameter: timer_map[0x%x]", 0u);
    return -1;
  }
  const nrv_map_timer_key_t key = {timer_id};
  const int hash = map->hashf(&key);
  for (nrv_map_timer_entry_t **pp = &map->table[bucket_of(map, hash)]; *pp != nullptr; pp = &(*pp)->next) {
    nrv_map_timer_entry_t *e = *pp;
    if (e->hash == hash && map->equalf(&e->key, &key)) {
      *pp = e->next;
      --map->size;
      nrv_frm_module_mem_free(e);
      break;
    }
  }
  return 0;
}

}  // namespace nrv_frm
