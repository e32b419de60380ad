// Ping-mesh library: UDP probes between address pairs, measured per port, window and packet.
//
// On one machine: the server list (entries whose destination is the loop-back address) starts one
// responder per source address on QORLIN_PORT; every other entry set is the probed set. A send call
// probes every entry from its source address to its destination, once per active port (port_num, at
// most 8), carrying the position; a receiver thread records each answer's round trip in microseconds.
// Responders and probes bind their addresses by the bind rule (bindrule/bind_rule.h): a sandbox's on
// loop-back, where its source addresses share one responder.
// An injected latency (microseconds) delays the responder's answers to probes from that source
// address. The read-out gives, per entry, the trip times of the positions since the last read-out:
// 0 sent without an answer, 0xFFFFFFFF not sent. Thread-safe.
//
// Connection detection keeps a second entry set of its own (signed as a drop list): a send probes one
// entry of it once, at port 0, window 0, packet 0, and its read-out works as the probed set's.
//
// The automatic QoS set-up is not part of this build: with a sandbox root (NORVANE_ROOT) it records its
// call to ROOT/calls as the stand-in scripts do; on a real node it answers failure.
//
// Tests: qorlin_test_script_plan makes the next read-outs answer a given plan instead; qorlin_test_fail
// makes the named operation fail once.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QORLIN_PORT 10950
#define QORLIN_PORT_MAX 8
#define QORLIN_WIN_MAX 4
#define QORLIN_PKT_MAX 20
#define QORLIN_ITEMS_PER_DATA 600
#define QORLIN_DATA_PER_PLAN 16

typedef union {
  char ipv4_addr[16];
  char ipv6_addr[46];
} qorlin_pingmesh_ip_addr;

enum qorlin_pingmesh_type { QORLIN_PINGMESH_TYPE_AP = 0, QORLIN_PINGMESH_TYPE_AA = 1, QORLIN_PINGMESH_TYPE_SINGLE = 2 };
enum qorlin_pingmesh_pkt_size_flag { QORLIN_PINGMESH_SMALL_PKT = 0, QORLIN_PINGMESH_BIG_PKT = 1 };

typedef struct {
  int32_t af;
  qorlin_pingmesh_ip_addr src_ip_addr;
  qorlin_pingmesh_ip_addr dest_ip_addr;
  uint32_t pingmesh_type;
  uint32_t port_num;
} qorlin_pingmesh_ping_entry;

typedef struct {
  uint32_t entry_num;
  qorlin_pingmesh_ping_entry *ping_entrys;
} qorlin_pingmesh_ping_list;

typedef struct {
  int32_t af;
  qorlin_pingmesh_ip_addr src_ip_addr;
  qorlin_pingmesh_ip_addr dest_ip_addr;
  uint32_t trip_time[QORLIN_PORT_MAX][QORLIN_WIN_MAX][QORLIN_PKT_MAX];
  uint32_t pkt_size_flag[QORLIN_PORT_MAX][QORLIN_WIN_MAX][QORLIN_PKT_MAX];
} qorlin_pingmesh_monitor_item;

typedef struct {
  uint32_t item_num;
  qorlin_pingmesh_monitor_item monitor_item[QORLIN_ITEMS_PER_DATA];
} qorlin_pingmesh_monitor_data;

typedef struct {
  uint32_t plan_num;
  qorlin_pingmesh_monitor_data monitor_data[QORLIN_DATA_PER_PLAN];
} qorlin_pingmesh_monitor_plan;

int qorlin_pingmesh_init_ctrl(void);
int qorlin_pingmesh_deinit_ctrl(void);
int qorlin_pingmesh_update_ping_entry(const qorlin_pingmesh_ping_list *list);
int qorlin_pingmesh_lat_inject(const char *src_ip, int32_t delay_us);
int qorlin_pingmesh_jitter_monitor(uint32_t win_idx, uint32_t pkt_idx, uint32_t size_flag);
int qorlin_pingmesh_get_monitor_data(qorlin_pingmesh_monitor_plan *plan);
int qorlin_pingmesh_sign_drop_ping_entry(const qorlin_pingmesh_ping_list *list);
// One probe of a drop-list entry (matched by family and addresses); -1 for an entry not in the list.
int qorlin_pingmesh_drop_jitter_monitor(const qorlin_pingmesh_ping_entry *entry, uint32_t size_flag);
int qorlin_pingmesh_get_drop_monitor_data(qorlin_pingmesh_monitor_plan *plan);

#define AUTOQOS_PORT_MAX 12
enum auto_qos_mode { BW_QOS_MODE = 0, LAT_QOS_MODE = 1, BALANCED_QOS_MODE = 2 };
typedef struct {
  int32_t mode[AUTOQOS_PORT_MAX];
  int32_t auto_qos_num;
  char total_dev_name[AUTOQOS_PORT_MAX][16];
} autoqos_usr_param;
// The automatic QoS set-up of the named back-end ports: 0, or -1.
int autoqos_heuristic_main(const autoqos_usr_param *para);

// Storm monitors of physical ports (PFC on RoCE ports, pause on Ethernet ports). On one machine a port's
// state is the number in ROOT/run/qorlin/pfc_storm/<port> (resp. pause_storm/<port>): 0 unknown, 1
// normal, 2 storm; a missing file reads as 0. Set-up refuses a port absent from the rooted
// /sys/class/net, and a port whose monitor was not set up cannot be asked.
#define QORLIN_STORM_DIR "/run/qorlin"
int qorlin_pfc_storm_monitor_init(const char *port, uint8_t prio_mask);
int qorlin_pause_storm_monitor_init(const char *port);
// 0 with *state, or -1.
int qorlin_pfc_storm_monitor(const char *port, int *state);
int qorlin_pause_storm_monitor(const char *port, int *state);

// Tests.
void qorlin_test_storm_reset(void);  // forgets every storm monitor set up
void qorlin_test_script_plan(const qorlin_pingmesh_monitor_plan *plan);  // null: measured again
void qorlin_test_fail(const char *operation);
// Entries of the probed set and of the drop list, and answers recorded so far (both sets).
uint32_t qorlin_test_entry_count(void);
uint32_t qorlin_test_drop_entry_count(void);
uint32_t qorlin_test_answers(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(qorlin_pingmesh_ping_entry) == 104);
static_assert(sizeof(qorlin_pingmesh_ping_list) == 16);
static_assert(sizeof(qorlin_pingmesh_monitor_item) == 5216);
static_assert(sizeof(qorlin_pingmesh_monitor_data) == 3129604);
static_assert(sizeof(qorlin_pingmesh_monitor_plan) == 50073668);
#endif
