// Link state, NIC down and NIC down-fast, the device-missing check, NIC flapping and the InfiniBand
// port service. Link changes come from a NETLINK_ROUTE socket on the main poller and from polling the
// interface flags; the once-a-second NIC timer judges every device with need_check.
//
// Threads: the netlink handler runs on the dispatch thread, the NIC timer on the devmon timer thread,
// the port service on its own thread; all of them take g_eth_dev_chain_lock for every device field
// (and the bond lock inside it). Conditions leave as tag-41 NIC events.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "devmon/devmon_ctrl.h"
#include "devmon/devmon_dev.h"
#include "devmon/devmon_hooks.h"
#include "utility/nrv_types.h"

#define DEVMON_NETLINK_BUF_LEN 4096
#define DEVMON_DOWN_DEVICE_FILE "/opt/kelvane/agent/tmp/down_device"
#define DEVMON_DOWN_DEVICE_MAX 1024
#define DEVMON_BOND_DOWN_UP_TAG 71
#define DEVMON_FAULT_RECOVER_SENDS 5u

extern nrv_u64 g_subhealth_check_count;  // the NIC timer's
extern nrv_u64 g_flash_window_id;        // read and turned under g_eth_dev_chain_lock

// The monitor's clock in timer ticks (the unit of the device records' clocks; ticks times the timer's
// precision give milliseconds); tests inject their own. Null restores the timer's.
nrv_u64 devmon_now_tick();
void devmon_set_now_tick(nrv_u64 (*now_tick)());
// Whole milliseconds since a tick of that clock.
nrv_u64 devmon_ms_since(nrv_u64 tick);

// ---- Set-up and netlink ----
int nrv_init_nic_down_ctrl(nic_down_ctrl_t *down_ctrl, nrv_poller_t *poller);
int nrv_netlink_event_handler(void *data);
// Walks len bytes of netlink messages: 0, or -1 for a kernel error message. Link and address
// messages are applied (handle_link_msg, handle_addr_msg).
int nrv_netlink_walk(const void *buf, size_t len);

// ---- Link changes ----
void handle_link_msg(const char *name, int state);
void handle_addr_msg(const char *name);
// Caller holds g_eth_dev_chain_lock.
void nrv_link_down_handle(nrv_net_device_t *dev);
void nrv_link_up_handle(nrv_net_device_t *dev);
void ib_link_down_handle(nrv_net_device_t *dev);
void IbRegSwitchLinkUpHandle(nrv_net_device_t *dev);
void NrvRegSwitchLinkUpHandle(nrv_net_device_t *dev);
// The switch-on action of one device (update_nic_status; caller holds the device lock).
void devmon_link_state_handle(const char *name, int is_ib, int link_up);
// IFF_RUNNING of the interface: 1, 0, or -1.
int query_link_status(const char *name);
void loop_query_link_stat();
// Appends "name " to tmp/down_device on a link up, unless the file holds more than 1024 bytes.
void SaveNicNameToFile(const char *name, int state);

// ---- Judging ----
int nic_timer_handler(nrv_u32 arg);
void nic_down_handler();
void nic_fault_handler();
// Caller holds g_eth_dev_chain_lock.
void check_nic_down_condition(nrv_net_device_t *dev, int mark);
void check_nic_down_fast_condition(nrv_net_device_t *dev);
void DownHandleSecond(nrv_net_device_t *dev);
int devmon_nic_down_event_construct(const char *name, int state);
int devmon_nic_down_fast_event_construct(const char *name, int state);
int devmon_nic_flash_event_construct(const char *name, int state);
int bond_nic_down_up_event_handle(const char *bond_name);

// ---- Flapping ----
void check_nic_flash_condition(int mode);  // 0 short cycle, 1 long cycle
int count_nic_flash_condition_small_cycle(nrv_net_device_t *dev, nrv_u32 *count);
int count_nic_flash_condition_long_cycle(nrv_net_device_t *dev, nrv_u32 *count);
// Empties the current window's slot of every watched device. The caller holds g_eth_dev_chain_lock, in
// the same hold as the window's turn (nic_timer_handler).
void reset_nic_flash_condition_counter();

// ---- InfiniBand port service ----
void *agent_check_nic_service(void *arg);
// One walk of the port service (the thread's body between its sleeps).
void agent_check_nic_service_walk();
int agent_check_nic_service_one(nrv_net_device_t *dev, const char *script);

// The port service's sleep in seconds (null restores the real one). The manager's hooks (free ARP,
// the bond down-to-up receiver): devmon_hooks.h.
void devmon_down_set_sleep(void (*sleep_s)(nrv_u32 s));
