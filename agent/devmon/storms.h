// PFC and pause storms of the storage ports, and InfiniBand link errors. Two threads, one per kind,
// ask the network-QoS library every two seconds for each port's storm state; a port entering the storm
// state gets flow control switched off once and a storm event. The InfiniBand link check runs on the
// devmon timer thread.
//
// Threads: each storm list's lock guards its entries (held across the scripts of a pass and of the
// recovery); the link check holds the device list's lock across its scripts.
#pragma once

#include <stddef.h>

#include <atomic>
#include <mutex>

#include "utility/nrv_types.h"
#include "utility/oru_list.h"

enum storm_check_type { PFC_STORM_TYPE = 0, PAUSE_STORM_TYPE = 1 };

struct dev_pfc_stat_t {
  list_head_t other_pfc_stat;
  char name[16];
  int pfc_storm_dect;  // 1 once the library's monitor was set up
  int pfc_stat;        // 0 unknown, 1 normal, 2 storm
  int dev_type;
};
struct dev_pfc_list_t {
  list_head_t head;
  int nic_num;
  char network_type[32];  // "RoCE", "Ethernet"; empty until first built
  std::mutex p_lock;
};
extern dev_pfc_list_t g_dev_pfc_list, g_dev_pause_list;
extern std::atomic<int> g_pfc_nic_list_reflash, g_pause_nic_list_reflash;
extern std::atomic<nrv_u16> g_pfcStormPortUpCount, g_recover_init_time;

// Reads both storage networks' types and starts the storm threads that apply.
void start_storm_timer_thread_service();
int start_pfc_storm_thread_service(const char *fe, size_t fe_len, const char *be, size_t be_len);
int start_pause_storm_thread_service(const char *fe, size_t fe_len, const char *be, size_t be_len);
// Restores the ports of one kind after storms (the operator switched monitoring on); always 0.
int recover_pfc_storm_detect(int type);
// The network type of "FE_NET" or "BE_NET": 0 with the text, or the script's status.
int get_network_type(char *out, size_t len, const char *net);
// Rebuilds a list from the port-list script and sets the library monitors up: 0, or -1.
int storm_resource_init(dev_pfc_list_t *list, int kind);
void check_pfc_storm(dev_pfc_list_t *list, int kind);
// One loop pass of a storm thread; the seconds to sleep before the next.
nrv_u32 storm_thread_pass(int kind);
// Frees a list's entries (tests, rebuild).
void storm_list_clear(dev_pfc_list_t *list);
// The PFC priority mask of a network type: 1 << (RDMA priority & 31), 8 bits, for "RoCE...", else 0.
int generate_pfc_prio(const char *network_type, nrv_u8 *mask);

// InfiniBand link errors, every "ib_subhealth_link_interval" seconds.
int ib_link_timer_handler(nrv_u32 arg);
// Counts one symbol-error reading of a device (caller holds the device lock).
struct nrv_net_device_t;
void ib_check_link_condition(nrv_net_device_t *dev, nrv_u32 errors);

// Seams: the RoCE statistics monitor of the statistics subsystem (registered by it; unset: logged),
// and the storm threads' sleep in seconds (null restores the real one).
void devmon_storm_set_roce_monitor(void (*set_switch)(int on), void (*check)(void *arg));
void devmon_storm_set_sleep(void (*sleep_s)(nrv_u32 s));
