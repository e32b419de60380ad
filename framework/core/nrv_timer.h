// The timer module (module 2): its configuration, the tick source and the timer store.
//
// Time comes from the module's own tick thread "frm-timer" (self_gen_tick 1) or from the process's own
// calls of nrv_timer_tick_trig, one per tick period. Each tick event counts the ticks elapsed on the
// wall clock, drops a backlog of more than two, and advances a wheel of 1024 slots; a timer due beyond
// one turn waits in its slot's delta list. Each expiry goes to the owning module as a message of type 6
// whose segment holds nrv_timeout_msg_t; the owner's handler runs the callback on its own thread.
// Once nrv_timer_delete has returned, no expiry of that timer is sent any more.
#pragma once

#include <sys/time.h>

#include "attrib/nrv_attrib.h"
#include "core/nrv_module.h"
#include "nrv_list_head.h"
#include "nrv_message_block.h"
#include "utility/nrv_types.h"

namespace nrv_frm {

#define NRV_CMD_TIMEOUT 6u
#define NRV_CMD_CORE_DEBUG 15u
#define NRV_TIMER_WHEEL_SLOTS 1024u
#define NRV_TIMER_MIN_PRECISION 10u  // ms per tick

#define NRV_TIMER_STATUS_IDLE 0x5Au
#define NRV_TIMER_STATUS_ARMED 0xA5u
#define NRV_TIMER_STATUS_EXPIRED 0xAAu

typedef void (*NRV_M_TMOUT_MSG_PROC)(void *data);

typedef struct nrv_timeout_usrdata {
  NRV_M_TMOUT_MSG_PROC timeout_msg_proc;
  void *data;
} nrv_timeout_usrdata_t;

// The payload of an expiry message; pointers, so meaningful inside the process only.
typedef struct nrv_timeout_msg {
  nrv_u32 timer_id;
  nrv_timeout_usrdata_t usr_data;
} nrv_timeout_msg_t;
static_assert(sizeof(nrv_timeout_msg_t) == 24, "expiry payload is 24 bytes");

typedef struct nrv_timer_m_conf {
  nrv_u32 self_gen_tick;  // 1: the module's own tick thread
  nrv_u32 max_timer;      // timers that can exist at once
  nrv_u32 msec_per_tick;  // at least 10
} nrv_timer_m_conf_t;

// The wheel part of a timer.
typedef struct nrv_timer_drv {
  list_head_t drv_node;  // in a wheel list or a tick's expiry batch
  nrv_u64 timelen;       // ms
  nrv_u64 ticks;         // bits 0-9: slot; above: whole turns x 1024, in a delta list from the predecessor
  nrv_u8 mode;           // 0 periodic, 1 one-shot
  nrv_u8 status;
  nrv_u8 link;         // 0 zero_link, 1 sorted_link
  nrv_u8 cur_timeout;  // 1 while an expiry is being handled, until sent or cancelled
} nrv_timer_drv_t;

typedef struct nrv_timer {
  list_head_t timer_node;  // in the idle list
  nrv_timer_drv_t tmdrv;
  nrv_u32 timer_index;
  nrv_u32 timer_id;
  nrv_u32 module_id;
  nrv_timeout_usrdata_t usr_data;
  nrv_u8 trace_flag;
  nrv_u8 delete_falg;  // 1: permanent
} nrv_timer_t;

typedef struct nrv_timer_active {
  list_head_t zero_link;    // due the next time the wheel reaches the slot
  list_head_t sorted_link;  // due after further turns, a delta list
} nrv_timer_active_t;

typedef struct nrv_map_timer_key {
  nrv_u32 timer_id;
} nrv_map_timer_key_t;

typedef struct nrv_map_timer_entry {
  struct nrv_map_timer_entry *next;
  int hash;
  nrv_map_timer_key_t key;
  nrv_u32 value;  // timer index
} nrv_map_timer_entry_t;

typedef struct nrv_map_timer {
  nrv_map_timer_entry_t **table;
  int size;
  int threshold;
  int capacity;
  float factor;
  int (*hashf)(const nrv_map_timer_key_t *key);
  nrv_bool (*equalf)(const nrv_map_timer_key_t *a, const nrv_map_timer_key_t *b);
  void (*freef)(void *);
} nrv_map_timer_t;

extern nrv_timer_m_conf_t g_timer_m_confs_single;
extern nrv_attrib_config_table_t g_timer_m_cfg_tbl[];
extern nrv_timer_t *g_timer_matrixs_single;
extern nrv_timer_active_t *g_timer_actives_single;
extern nrv_u64 g_last_trig_tickss_single;  // the wheel position
extern nrv_map_timer_t *g_timer_maps_single;
extern nrv_u32 g_last_timer_ids_single;
extern struct timeval g_last_trig_times_single;
extern nrv_u32 g_tick_numbers_single;
extern nrv_u64 g_total_tickss_single;  // atomic
extern nrv_u32 g_is_clock_ups_single;  // atomic
extern nrv_u32 g_timer_ready_single;   // atomic: 1 once every table of the wheel is laid
extern nrv_u32 g_clock_task_ids_single;
extern nrv_int is_runnings_single;

// Module entry points.
nrv_int timer_m_root(void);
void *timer_m_create_conf(void);
void timer_m_set_conf(nrv_u32 self_gen_tick, nrv_u32 precision);
nrv_int timer_m_conf_post(void);
nrv_u32 timer_m_calc_heap_size(void);
nrv_int timer_m_init(nrv_u8 phase);
nrv_int timer_m_msg_handler(nrv_message_block_t *msg);
nrv_int clock_task_entry(void *arg);
// -1 while the tick thread makes the ticks, or before the timer store is laid out.
nrv_int nrv_timer_tick_trig(void);
nrv_int nrv_cancel_timer_thrd(void);
nrv_u32 nrv_timer_get_precision(void);
nrv_u64 nrv_timer_get_ticks(void);

// Tick source internals.
void timer_isr(void);
void timer_event(void);
void timer_timeout_notify(nrv_timer_t *timer);
nrv_s64 timer_time_elapsed(const struct timeval *tv1, const struct timeval *tv2);
nrv_int nrv_gettimeofday(struct timeval *tp);
nrv_int nrv_nanosleep(nrv_u64 nanosecond);
nrv_u64 nrv_get_now_usec(void);
// The wall clock behind nrv_gettimeofday (0 or -1, as gettimeofday); null restores gettimeofday.
typedef int (*nrv_wall_clock_t)(struct timeval *tv);
void nrv_timer_set_wall_clock(nrv_wall_clock_t clock);

// The timer API. Codes of create: 0; -1 null timer_id; -2 mode not 0 or 1; -3 no idle timer; -4
// arming failed; -5 the id map refused it. delete: 0; -1 unknown id or permanent timer.
nrv_s32 nrv_timer_create(nrv_u32 mid, nrv_timeout_usrdata_t usr_data, nrv_u64 millsec, nrv_u8 mode,
                         nrv_u32 *timer_id);
nrv_s32 nrv_permanent_timer_create(nrv_u32 mid, nrv_timeout_usrdata_t usr_data, nrv_u64 millsec, nrv_u8 mode,
                                   nrv_u32 *timer_id);
nrv_s32 nrv_timer_delete(nrv_u32 timer_id);
nrv_s32 __timer_delete(nrv_u32 timer_index);

// The store.
nrv_s32 nrv_timer_initialize(void);
void nrv_g_timer_init(void);
nrv_timer_t *get_idle_timer(void);
nrv_int free_timer(nrv_timer_t *timer);
nrv_int add_active_timer(nrv_timer_drv_t *drv);
nrv_int delete_active_timer(nrv_timer_drv_t *drv);
void tick_trig(nrv_u32 runover_ticks);
void timer_trig(nrv_timer_drv_t *drv);
nrv_u32 get_available_timer_id(nrv_u32 last_timer_id);
nrv_int nrv_timer_map_add(nrv_map_timer_t *map, nrv_u32 timer_id, nrv_u32 timer_index);
nrv_int nrv_timer_map_get(nrv_map_timer_t *map, nrv_u32 timer_id, nrv_u32 *timer_index);
nrv_int nrv_timer_map_del(nrv_map_timer_t *map, nrv_u32 timer_id);
nrv_int enter_critical_section(void);
void leave_critical_section(nrv_int entered);
// True when max_timer's array and map block stay within 32-bit sizes.
bool nrv_timer_tables_fit(nrv_u32 max_timer);

}  // namespace nrv_frm
