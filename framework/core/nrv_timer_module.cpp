// The timer module: configuration, heap size, phase 0, the tick source (the "frm-timer" thread or the
// process's own calls) and the expiry messages of type 6.
#include <errno.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>

#include "attrib/nrv_attrib.h"
#include "core/nrv_frm_hooks.h"
#include "core/nrv_node.h"
#include "core/nrv_timer.h"
#include "core/nrv_timer_internal.h"
#include "nrv_message_local.h"
#include "om/nrv_frm_log.h"
#include "om/nrv_om_assert.h"
#include "tvax_time.h"

namespace nrv_frm {

nrv_timer_m_conf_t g_timer_m_confs_single = {1, 5000, 100};
nrv_attrib_config_table_t g_timer_m_cfg_tbl[] = {
    {"self_gen_tick", nrv_attrib_set_number_s32, nullptr,
     static_cast<nrv_s32>(offsetof(nrv_timer_m_conf_t, self_gen_tick))},
    {"max_timer", nrv_attrib_set_number_s32, nullptr, static_cast<nrv_s32>(offsetof(nrv_timer_m_conf_t, max_timer))},
    {"msec_per_tick", nrv_attrib_set_number_s32, nullptr,
     static_cast<nrv_s32>(offsetof(nrv_timer_m_conf_t, msec_per_tick))},
    {nullptr, nullptr, nullptr, 0},
};

struct timeval g_last_trig_times_single = {};
nrv_u32 g_tick_numbers_single = 0;
nrv_u64 g_total_tickss_single = 0;
nrv_u32 g_is_clock_ups_single = 0;
nrv_u32 g_clock_task_ids_single = 0;
nrv_int is_runnings_single = 1;

namespace {

nrv_int s_local_ticks_came_single = 0;
nrv_wall_clock_t g_wall_clock = nullptr;


nrv_u64 align8(nrv_u64 size) {
  NRV_ASSERT(size < 0xFFFFFFF8ull);
  return (size + 7u) & ~7ull;
}

// One tick event on the tick source: count under the lock, then hand the ticks to the wheel.
void tick_event_on_source() {
  __atomic_exchange_n(&g_is_clock_ups_single, 1u, __ATOMIC_ACQ_REL);
  nrv_int cs = enter_critical_section();
  timer_isr();
  __atomic_exchange_n(&g_is_clock_ups_single, 0u, __ATOMIC_ACQ_REL);
  leave_critical_section(cs);
  timer_event();
}

nrv_int timer_m_init_phase0() {
  if (nrv_timer_initialize() != 0) return -1;
  if (g_timer_m_confs_single.msec_per_tick < NRV_TIMER_MIN_PRECISION) {
    NRV_TIMER_LOG(NRV_FRM_ERROR, "Timer precision [%d] is too small.", static_cast<int>(g_timer_m_confs_single.msec_per_tick));
    return -1;
  }
  if (g_timer_m_confs_single.self_gen_tick != 0 &&
      nrv_module_register_task_info(NRV_MID_TIMER, "frm-timer", -1, ~0ull, clock_task_entry, nullptr) != 0) {
    return -1;
  }
  if (nrv_frm_msg_cmdtype_lists() != 0) return -1;
  if (nrv_frm_pool_exhaust_check() != 0) return -1;
  return 0;
}

}  // namespace

void nrv_timer_set_wall_clock(nrv_wall_clock_t clock) { g_wall_clock = clock; }

nrv_int nrv_gettimeofday(struct timeval *tp) {
  int ret = g_wall_clock != nullptr ? g_wall_clock(tp) : gettimeofday(tp, nullptr);
  if (ret != 0) {
    NRV_TIMER_LOG(NRV_FRM_ERROR, "gettimeofday failed, retval[%d]", ret);
    return -1;
  }
  return 0;
}

nrv_int nrv_nanosleep(nrv_u64 nanosecond) {
  if (nanosecond == 0) return -1;
  struct timespec ts = {static_cast<time_t>(nanosecond / 1000000000ull), static_cast<long>(nanosecond % 1000000000ull)};
  return nanosleep(&ts, nullptr);
}

nrv_u64 nrv_get_now_usec(void) {
  struct timeval tv = {};
  if (nrv_gettimeofday(&tv) != 0) return 0;
  return static_cast<nrv_u64>(tv.tv_sec) * 1000000ull + static_cast<nrv_u64>(tv.tv_usec);
}

nrv_s64 timer_time_elapsed(const struct timeval *tv1, const struct timeval *tv2) {
  return (static_cast<nrv_s64>(tv2->tv_sec) - tv1->tv_sec) * 1000000 + (static_cast<nrv_s64>(tv2->tv_usec) - tv1->tv_usec);
}

void *timer_m_create_conf(void) {
  g_timer_m_confs_single = {1, 5000, 100};
  return &g_timer_m_confs_single;
}

void timer_m_set_conf(nrv_u32 self_gen_tick, nrv_u32 precision) {
  g_timer_m_confs_single.self_gen_tick = self_gen_tick;
  g_timer_m_confs_single.max_timer = 5000;
  g_timer_m_confs_single.msec_per_tick = precision;
}

nrv_int timer_m_conf_post(void) {
  switch (nrv_node_get_node_type()) {
    case 0: case 1: case 2: case 3: case 12:
      g_timer_m_confs_single = {0, 5000, 100};
      break;
    case 13:
      g_timer_m_confs_single = {1, 50, 100};
      break;
    default:
      break;
  }
  return 0;
}

nrv_u32 timer_m_calc_heap_size(void) {
  const nrv_u64 max = g_timer_m_confs_single.max_timer;
  if (!nrv_timer_tables_fit(g_timer_m_confs_single.max_timer)) return 0;  // refused at set-up
  nrv_u64 size = align8(max * sizeof(nrv_timer_t)) + align8(NRV_TIMER_WHEEL_SLOTS * sizeof(nrv_timer_active_t)) +
                 align8(sizeof(nrv_u32)) + align8(max == 0 ? 0 : sizeof(nrv_map_timer_t) + max * sizeof(void *));
  return static_cast<nrv_u32>(align8(size));
}

nrv_int timer_m_root(void) {
  return nrv_module_register_base_info(NRV_MID_TIMER, timer_m_init, timer_m_msg_handler) +
         nrv_module_register_config_info(NRV_MID_TIMER, timer_m_create_conf, timer_m_conf_post) +
         nrv_module_register_heap_info(NRV_MID_TIMER, timer_m_calc_heap_size);
}

nrv_int timer_m_init(nrv_u8 phase) { return phase == 0 ? timer_m_init_phase0() : 0; }

nrv_int timer_m_msg_handler(nrv_message_block_t *msg) {
  if (msg == nullptr) {
    NRV_TIMER_LOG(NRV_FRM_ERROR, "Param input error, frm_msg(%p).", static_cast<void *>(msg));
    return -1;
  }
  if (msg->head.cmd_type == NRV_CMD_CORE_DEBUG) {
    nrv_frm_om_debug(msg);
  } else {
    NRV_TIMER_LOG(NRV_FRM_ERROR, "Not support type of cmd[%#X]", static_cast<unsigned>(msg->head.cmd_type));
  }
  nrv_message_free(msg);
  return 0;
}

nrv_int clock_task_entry(void *) {
  __atomic_store_n(&g_clock_task_ids_single, nrv_timer_kernel_tid(), __ATOMIC_RELEASE);
  if (nrv_gettimeofday(&g_last_trig_times_single) != 0) {
    NRV_TIMER_LOG(NRV_FRM_ERROR, "gettimeofday failed: errno=%d, %s", errno, strerror(errno));
    return -1;
  }
  // A sleep of one tick on the platform clock; every wake-up is a tick event.
  while (__atomic_load_n(&is_runnings_single, __ATOMIC_ACQUIRE) != 0) {
    tvax_msleep(g_timer_m_confs_single.msec_per_tick);
    tick_event_on_source();
  }
  return 0;
}

nrv_int nrv_timer_tick_trig(void) {
  if (g_timer_m_confs_single.self_gen_tick != 0) return -1;
  // An outside tick source may start before the module's set-up has laid the wheel: its ticks until
  // then are refused, not walked over half-made lists.
  if (__atomic_load_n(&g_timer_ready_single, __ATOMIC_ACQUIRE) == 0) return -1;
  __atomic_store_n(&g_clock_task_ids_single, nrv_timer_kernel_tid(), __ATOMIC_RELEASE);
  tick_event_on_source();
  return 0;
}

nrv_int nrv_cancel_timer_thrd(void) { return __atomic_exchange_n(&is_runnings_single, 0, __ATOMIC_ACQ_REL); }

nrv_u32 nrv_timer_get_precision(void) { return g_timer_m_confs_single.msec_per_tick; }

nrv_u64 nrv_timer_get_ticks(void) { return __atomic_load_n(&g_total_tickss_single, __ATOMIC_ACQUIRE); }

void timer_isr(void) {
  struct timeval now = {};
  if (nrv_gettimeofday(&now) != 0) return;
  const nrv_s64 passed = timer_time_elapsed(&g_last_trig_times_single, &now);
  const nrv_s64 tick = static_cast<nrv_s64>(g_timer_m_confs_single.msec_per_tick) * 1000;
  if (passed >= 0) {
    nrv_u32 ticks = static_cast<nrv_u32>(passed / tick);
    const nrv_s64 rest = passed % tick - tick;
    if (rest >= -10000 && rest <= 10000) ++ticks;  // due within 10 ms: counted now
    g_tick_numbers_single += ticks;
    if (ticks != 0) g_last_trig_times_single = now;
  } else if (passed + tick >= 0) {
    NRV_TIMER_LOG_NOLIMIT(NRV_FRM_WARN, "System clock change tolerate scope[%lld].", static_cast<long long>(passed));
  } else {
    NRV_TIMER_LOG_NOLIMIT(NRV_FRM_WARN, "System clock is changed. passed_time[%lld]", static_cast<long long>(passed));
    g_last_trig_times_single = now;
  }
}

void timer_event(void) {
  if (g_tick_numbers_single > 2) {
    NRV_TIMER_LOG(NRV_FRM_WARN, "Lost %u tick.", g_tick_numbers_single - 1);
    g_tick_numbers_single = 1;
  }
  __atomic_add_fetch(&g_total_tickss_single, static_cast<nrv_u64>(g_tick_numbers_single), __ATOMIC_ACQ_REL);
  nrv_int cs = enter_critical_section();
  s_local_ticks_came_single += static_cast<nrv_int>(g_tick_numbers_single);
  g_tick_numbers_single = 0;
  leave_critical_section(cs);
  const nrv_u64 before = tvax_time_getnanosec() / 1000000000ull;
  tick_trig(static_cast<nrv_u32>(s_local_ticks_came_single));
  const nrv_u64 after = tvax_time_getnanosec() / 1000000000ull;
  if (after - before > 1) NRV_TIMER_LOG_NOLIMIT(NRV_FRM_WARN, "tick_trig costs %d sec.", static_cast<int>(after - before));
  cs = enter_critical_section();
  s_local_ticks_came_single = 0;
  leave_critical_section(cs);
}

void timer_timeout_notify(nrv_timer_t *timer) {
  nrv_message_block_t *msg = __nrv_message_alloc_dynamic_func(NRV_MID_TIMER, 1, 0xFFFF, __func__, __LINE__);
  if (msg == nullptr) {
    NRV_TIMER_LOG(NRV_FRM_ERROR, "Fail to get mem unit.");
    return;
  }
  auto *payload = static_cast<nrv_timeout_msg_t *>(nrv_frm_module_mem_alloc(NRV_MID_TIMER, sizeof(nrv_timeout_msg_t)));
  if (payload == nullptr) {
    nrv_message_free(msg);
    NRV_TIMER_LOG(NRV_FRM_ERROR, "Fail to get mem unit.");
    return;
  }
  payload->timer_id = timer->timer_id;
  payload->usr_data = timer->usr_data;
  msg->head.request_id = 0;
  msg->head.src_nid = msg->head.dst_nid = nrv_node_get_current_nid();
  msg->head.cmd_type = NRV_CMD_TIMEOUT;
  msg->head.src_mid = NRV_MID_TIMER;
  msg->head.dst_mid = static_cast<nrv_u8>(timer->module_id);
  msg->head.seg_num = 1;
  msg->head.seg_desc[0].type = 1;
  msg->head.seg_desc[0].length = sizeof(nrv_timeout_msg_t);
  msg->seg_buf[0] = reinterpret_cast<char *>(payload);
  if (nrv_message_send(msg) != 0) NRV_TIMER_LOG(NRV_FRM_ERROR, "Fail to send msg.");
  nrv_message_free(msg);
}

}  // namespace nrv_frm
