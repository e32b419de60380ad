// Drop and latency probing of the storage links: the ICMP/UDP schedule and its judgement, connection
// detection of links gone silent, the InfiniBand decisions and the RoCE schedule and judgement.
//
// Threads: the three controls run as callbacks of the device monitor's timer (one at a time), so the
// counters, the send queue and the ping fault table belong to the timer thread. Connection detection
// runs on a thread of its own. Lock order: IB receive-queue mutex, g_link_mgr_lock,
// g_link_conn_detect_lock; the ping control list's lock, where taken, comes before all of them.
#pragma once

#include <stddef.h>
#include <time.h>

#include "devmon/devmon_link.h"
#include "devmon/devmon_poller.h"
#include "utility/nrv_types.h"

#define DEVMON_SMALL_PKT_LEN 64
#define DEVMON_BIG_PKT_LEN 1024
#define DEVMON_SLOT_TICKS 10
#define DEVMON_WIN_TICKS 200
#define DEVMON_JUDGE_TICK 30  // 3 seconds into each window
#define DEVMON_IB_PORT_MAX 8
#define DEVMON_IB_GROUP_MAX 2048
#define DEVMON_IB_LID_CHANGE_REQ 2113
#define DEVMON_IB_SERVICE_FAIL_MAX 11

struct drop_jitter_ctrl_t {
  nrv_u32 djc_timer_id;
  nrv_u32 djc_ib_timer_id;
  nrv_u32 djc_roce_timer_id;
  nrv_poller_t *poller;
};
extern drop_jitter_ctrl_t g_drop_jitter_ctrl;
extern nrv_u64 g_id_count, g_group_index, g_udp_group_index, g_roceIdCount;

// Neighbours of the sub-health manager, above this layer: main registers them. Unset, the storage pool
// counts as not ready and no port as overloaded.
struct devmon_drop_hooks_t {
  int (*pool_ready)();
  bool (*port_overload)(nrv_u8 plane, const char *ip);
};
void devmon_set_drop_hooks(devmon_drop_hooks_t hooks);
int devmon_storage_pool_ready();
bool devmon_storage_port_overload(nrv_u8 plane, const char *ip);

// The wall clock (seconds) of the InfiniBand cycles and the sleeps of the detection thread. Tests set
// their own; null members take the real ones.
struct devmon_drop_clock_t {
  time_t (*now_s)();
  void (*sleep_s)(nrv_u32 seconds);
};
void devmon_drop_set_clock(devmon_drop_clock_t clock);
time_t devmon_drop_now_s();
void devmon_drop_sleep_s(nrv_u32 seconds);

// Calls a function for every link of the map (the caller holds the map's lock); the walk keeps its
// position outside the map, so a nested walk of the same map is safe.
template <typename F>
void devmon_for_each_link(nrv_link_map_head_t *map, F &&fn) {
  if (map == nullptr || map->table == nullptr) return;
  int index = 0;
  nrv_map_entry_t *cur = next_collision_list(map->table, &index, map->capacity, nullptr);
  while (cur != nullptr) {
    nrv_map_entry_t *next = next_collision_list(map->table, &index, map->capacity, cur);
    fn(cur);
    cur = next;
  }
}

// ---- ICMP and UDP schedule ----
int nrv_init_drop_jitter_ctrl(nrv_poller_t *poller);
int calc_max_pkt_in_minte();
int drop_jitter_timer_handler(nrv_u32 arg);
int drop_jitter_timer_init_check();
// One gated tick on the given map (the timer callback runs it on the device monitor's map).
void drop_jitter_tick(nrv_map_ipv4_link_t *map);
void drop_jitter_timer_handler_icmp(nrv_map_ipv4_link_t *map, int win_idx, int pkt_idx);
void drop_jitter_timer_handler_udp(nrv_map_ipv4_link_t *map, int win_idx, int pkt_idx);
int check_param_is_expectation(const nrv_link_t *link);
int pkt_enqueue(nrv_link_t *link, nrv_u32 port, int seq, int win_idx, int pkt_idx);
int pkt_enqueue_for_udp(nrv_link_t *link, nrv_u32 port, int seq, int win_idx, int pkt_idx);
int big_pkt_condition(nrv_link_t *link);
int big_pkt_condition_for_udp(nrv_link_t *link);
// Sends and frees every queued probe; the number sent.
int pkt_dequeue_and_send();
void show_send_q();
int nrv_reset_link_trip_time(nrv_link_t *link, int win_idx);
// Probes queued and not sent yet, and the target and size of the n-th (tests).
size_t devmon_drop_send_q_len();
// Drops the queued probes unsent (tests).
void devmon_drop_send_q_clear();
// Resets the counters of the three schedules (tests).
void devmon_drop_reset_counters();

// ---- ICMP and UDP judgement ----
void check_ping_lat_drop_condition(nrv_map_ipv4_link_t *map, int win_idx);
nrv_u32 check_link_ping_drop_condition(nrv_link_t *link, int win_idx);
nrv_u32 check_link_ping_lat_condition(nrv_link_t *link, int win_idx);
nrv_u32 check_link_ping_drop_condition_for_udp(nrv_link_t *link, int win_idx);
nrv_u32 check_link_ping_lat_condition_for_udp(nrv_link_t *link, int win_idx);
int real_add_big_cnt(int weight);

// ---- Connection detection ----
int conn_detect_add_map_link(nrv_link_t *link, int is_init_detect, conn_detect_pkt_flag_t pkt_flag);
void *conn_detect_service(void *arg);
int conn_detect_init_check();
int is_conn_detect_map_empty();
// One pass: copy, send (one second apart), wait, check. The number of requests taken.
int conn_detect_send_and_check();
// The caller holds the ping control list's lock, then the detection lock. 0 sent, 1 not.
int conn_detect_send_link_pkt(const nrv_link_id_t *id, nrv_map_conn_detect_link_t *map);
void conn_detect_check_pkt();
void conn_detect_init_subhealth_link(nrv_link_t *link);
void check_conn_detect_drop_condition();
void check_roce_conn_detect_drop_condition();

// ---- InfiniBand ----
int nrv_init_ib_drop_jitter_ctrl(nrv_poller_t *poller);
int add_local_ib_port_info(const char *lid, nrv_u8 storage_net_type);
int add_local_ib_port_info_num(nrv_u32 lid, nrv_u8 storage_net_type);
int ib_drop_jitter_timer_handler(nrv_u32 arg);
void ibping_monitor_service();
int deal_recv_data(nrv_u16 *seq, nrv_u16 *group_id);
int judge_point(nrv_u16 cur_seq, nrv_u16 *last_seq, nrv_u16 group_id);
int arrive_decision_point(nrv_u16 cur, nrv_u16 last, nrv_u16 group_id, nrv_u16 *decision);
int ib_update_send_queue();
nrv_u32 check_link_ib_ping_drop_condition(const nrv_link_t *link, int slot);
nrv_u32 check_link_ib_ping_lat_condition(const nrv_link_t *link, int slot);
int notify_ib_lid_change_to_uvi();
// The scheduling state back to its start, the port list emptied (tests).
void devmon_ib_drop_reset();
nrv_u16 devmon_ib_port_num();
int devmon_ib_service_failed();

// ---- RoCE ----
int nrv_init_roce_drop_jitter_ctrl(nrv_poller_t *poller);
int roce_drop_jitter_timer_handler(nrv_u32 arg);
int roce_drop_jitter_timer_init_check();
void roce_drop_jitter_tick(nrv_map_ipv4_link_t *map);
void check_roce_ping_lat_drop_condition(nrv_map_ipv4_link_t *map, int win_idx);
nrv_u32 check_link_roce_ping_drop_condition(nrv_link_t *link, int win_idx);
nrv_u32 check_link_roce_ping_lat_condition(nrv_link_t *link, int win_idx);
nrv_u32 check_link_roce_ping_drop_condition_for_xor(nrv_link_t *link, int win_idx);
nrv_u32 check_link_roce_ping_lat_condition_for_xor(nrv_link_t *link, int win_idx);
void devmon_roce_drop_reset();
