// The NIC plugin: the watched NICs and PCIe devices, the subscription batches that fill them, and the
// one-second error timer whose passes check NIC speeds and PCIe links.
//
// Threads: batches run on the sub-health event thread; the passes run on the plugin's pass worker,
// which the error timer (device monitor's timer thread) wakes, one pass at a time. The NIC watcher set
// is read and changed only under g_reg_nic_lock, the PCIe watcher set only under g_reg_pcie_lock; no
// function holds both. The device table is never locked under either the other way round.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <mutex>

#include "devmon/devmon_ctrl.h"
#include "devmon/devmon_dev.h"
#include "devmon/devmon_records.h"
#include "utility/nrv_types.h"

#define DEVMON_NIC_NAME_LEN 16
#define DEVMON_PCIE_TEXT_LEN 32
#define DEVMON_SPEED_DOWN_NEWS 0x8000000000000000ull
#define DEVMON_IB_SPEED_MAX 8
#define DEVMON_IB_SPEED_REQ 2104  // 0x838
#define DEVMON_ETHTOOL_MASK 0x1FFFFFull

struct nrv_watcher_nic {
  nrv_watcher_t watcher;
  nrv_u64 mask;
  char nic_name[DEVMON_NIC_NAME_LEN];
  list_head_t nic_set;
  nrv_u64 speed_down_status;
  nrv_net_dev_type_t link_type;
  nrv_u64 max_history_speed;
  bool down_status;
  nrv_u32 no_down_counter;
  nrv_u32 is_not_check;
};

struct nrv_watcher_pcie {
  nrv_watcher_t watcher;
  char dev_name[DEVMON_NIC_NAME_LEN];
  nrv_u32 is_nic_dev;
  nrv_u64 mask;
  nrv_u32 pcie_id;
  list_head_t pcie_set;
  nrv_u32 speed_down_status;
  nrv_u32 is_not_check;
};

extern list_head_t g_reg_nic_set;
extern std::mutex g_reg_nic_lock;
extern list_head_t g_reg_pcie_set;
extern std::mutex g_reg_pcie_lock;
extern int g_nic_plugin_started;
extern nrv_u32 g_nic_plugin_timer_id;  // (nrv_u32)-1 when there is none

// ---- Plugin ----
void devmon_inner_nic_plugin_init();
void devmon_inner_nic_plugin_exit();
int nic_plugin_probe(void *priv);
int nic_plugin_remove(void *priv);
int nic_plugin_monitor_start_fn(void *priv);
int nic_plugin_monitor_stop_fn(void *priv);
int nic_plugin_report_cap_fn(void *priv);
int nic_plugin_report_target_fn(void *priv);

// ---- NIC and link subscriptions ----
// Batches by class, with the entries of a queued batch: 0, or -1 (missing entries, a link entry whose
// plane has no storage bond).
int handle_subcribe_nic_msg(const void *entries, nrv_u32 num);
int handle_subcribe_link_msg(const void *entries, nrv_u32 num);
int handle_subcribe_pcie_msg(const void *entries, nrv_u32 num);
// Entries of a batch (133 bytes apart). 1 when every entry is a deletion (also for none), else 0.
int HandleDelSubcribeNicMsg(const void *entries, nrv_u32 num);
void HandleSubcribeOneNicMsg(const void *entry);
int DevmonAddNicEventWatcher(const char *nic_name, nrv_u64 event_mask, nrv_bool is_bond);
nrv_watcher_nic *devmon_create_nic_watcher(const char *nic_name, nrv_u64 event_mask);
int CheckNicExist(const char *nic_name);
int SetNicWatcher(const char *nic_name, nrv_u32 value);
int SetNicPcieWatcher(const char *pcie_id_text, const char *dev_name, nrv_u32 value);
void devmon_nic_fnz_from_client_node(nrv_watcher_t *watcher);
void devmon_nic_watcher_self_destory(nrv_watcher_t *watcher);
// Empties both watcher sets (tests).
void devmon_nic_TEST_reset();

// ---- PCIe ----
int string_to_pcie_id(const char *text, nrv_u32 *id);
int pcie_id_to_string(nrv_u32 id, char *text);  // text of DEVMON_PCIE_TEXT_LEN bytes
int check_pcie_id(nrv_u32 domain, nrv_u32 bus, nrv_u32 device, nrv_u32 function);
void show_pcie_id(nrv_u32 id);
int get_pcie_id_run_command(const char *nic_name, char *text, size_t text_len);
int DevmonCheckAndAddPecieWatcher(const char *text, nrv_u64 event_mask, const char *dev_name, nrv_u32 is_nic_dev);
int devmon_add_pcie_event_watcher(const char *dev_name, nrv_u32 is_nic_dev, nrv_u32 id, nrv_u64 event_mask);
nrv_watcher_pcie *devmon_create_pcie_watcher(const char *dev_name, nrv_u32 is_nic_dev, nrv_u32 id, nrv_u64 event_mask);
void devmon_pcie_fnz_from_client_node(nrv_watcher_t *watcher);
void devmon_pcie_watcher_self_destory(nrv_watcher_t *watcher);
// The script's answer for one device into its packed status: 0, or -1 (nothing stored).
int pcie_parse_speed(const char *text, nrv_u32 *status);
void PCIe_error_timer_handler(void *data);
int devmon_pcie_event_construct(const nrv_watcher_pcie *watcher);
devmon_subscribe_reg_rsp *mk_pcie_event_ack(nrv_u32 id, nrv_u32 status);
int check_pcie_already_checked(nrv_u32 id, const char *dev_name);
int add_one_pcie_to_checked_list(nrv_u32 id, const char *dev_name);
void drain_already_checked_pcie_list();

// ---- NIC speed ----
nrv_u64 spd_string_to_spd(const char *text);
nrv_u64 spd_string_to_local_bitmap(const char *text);
nrv_u64 spd_to_ethtool_bitmap(nrv_u64 speed);
nrv_u64 ethtool_to_local_bitmap(nrv_u64 bits);
nrv_u64 local_bitmap_to_spd(nrv_u64 bitmap);
int nic_split_result(char *text, char *target, size_t target_len);
int query_nic_speed(const char *nic_name, char *speed, size_t speed_len, char *mode);
int nic_legacy_ethtool_bitmap(const char *nic_name, nrv_u64 *bits);
int query_brother_spd(const char *nic_name, nrv_u64 *speed);
nrv_u64 generate_curr_local_bitmap(nrv_watcher_nic *watcher);
nrv_u64 generate_max_local_bitmap(nrv_watcher_nic *watcher);
int nic_run_command(nrv_watcher_nic *watcher, devmon_nic_event_param *param);
int ib_nic_get_speed(const nrv_watcher_nic *watcher, nrv_u32 *cur, nrv_u32 *max);
int ib_nic_run_command(nrv_watcher_nic *watcher, devmon_nic_event_param *param);

#pragma pack(push, 1)
struct IB_speed_event_t {
  char nic_name[16];
  nrv_u16 reserved[3];
  nrv_u64 origin_speed;
  nrv_u64 curr_speed;
};
struct nic_speed_down_event_t {
  char nic_name[16];
  char manager_ip[64];
  nrv_u64 origin_speed;
  nrv_u64 curr_speed;
  char reserved[32];
};
#pragma pack(pop)
static_assert(sizeof(nic_speed_down_event_t) == 128);
struct IB_speed_event_info_set {
  int num;
  IB_speed_event_t info[DEVMON_IB_SPEED_MAX];
};
void fill_ib_speed_info(IB_speed_event_info_set *ib_set, const devmon_nic_event_param *param);
int net_sub_health_special_speed_down_handler(const IB_speed_event_info_set *ib_set);
int net_sub_health_send_to_uvi(int type, const void *body, nrv_u32 len);
void NIC_error_timer_handler_one(nrv_watcher_nic *watcher, IB_speed_event_info_set *ib_set);
void NIC_error_timer_handler(void *data);
int check_nic_already_checked(const char *name, size_t len);
int add_one_nic_to_checked_list(const char *name, size_t len);
void drain_already_checked_nic_list();

// ---- The error timer and its pass worker ----
// The timer's callback: decides which passes fall due and hands them to the worker; a pass falling
// due while one runs is skipped (logged).
int error_timer_handler(nrv_u32 arg);
// Stops and joins the pass worker (plugin stop); a later due pass starts it again.
void devmon_error_pass_worker_stop();
// Tests: waits until the worker has nothing to do; passes started and skipped so far; counter reset.
bool devmon_error_pass_wait_idle(int timeout_ms);
int devmon_error_passes_run();
int devmon_error_passes_skipped();
void devmon_error_timer_TEST_reset();
