// Calls into device-monitor work built later (links, pingers, the bond subscription, the link-down,
// error, drop and storm controls, the key plugin, the NIC plugin, InfiniBand and RoCE pings). Each logs
// that the work is not in this build and answers failure.
#pragma once

#include <stddef.h>

#include "devmon/devmon_bond.h"
#include "devmon/devmon_ctrl.h"
#include "devmon/devmon_tesk.h"
#include "utility/nrv_types.h"


// Calls that reached work not built yet, by name (tests see that a path reached its end).
int devmon_later_calls(const char *name);

int nrv_init_nic_down_ctrl(nic_down_ctrl_t *down_ctrl, nrv_poller_t *poller);
int nrv_init_nic_error_ctrl(nic_error_ctrl_t *error_ctrl);
int nrv_init_drop_jitter_ctrl(nrv_poller_t *poller);
int nrv_init_ib_drop_jitter_ctrl(nrv_poller_t *poller);
int nrv_init_roce_drop_jitter_ctrl(nrv_poller_t *poller);
void start_storm_timer_thread_service();
int recover_pfc_storm_detect(int type);
void *devmon_ha_poll_active_port_thread_service(void *arg);
void loop_query_link_stat();
void devmon_link_state_handle(const char *name, int is_ib, int link_up);
int add_local_ib_port_info(const char *lid, nrv_u8 plane);
// The bond mode and member count of the device carrying an address on that plane: 0, or -1.
int nrv_get_bond_mode_and_port_num_by_type(nrv_u8 plane, const char *ip, int *mode, int *ports);
// Bond monitoring of a newly subscribed bond.
int devmon_add_bond_monitor(const char *bond_name);

// The one-click check list.
struct ip_check_req_v51;
int UpdatePingListOnce(const ip_check_req_v51 *list);

// Bond manager: the list itself is devmon_bond.h.
int nrv_get_bond_mode_by_storage_type(nrv_u8 plane);
