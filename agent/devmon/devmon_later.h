// The device monitor's controls in one include for its own files (the bond subscription, the link-down,
// error, drop and storm controls, the key plugin, InfiniBand port records), and the one-click check run,
// which belongs to the sub-health manager above this folder and is registered at that manager's start.
#pragma once

#include <stddef.h>

#include "devmon/devmon_bond.h"
#include "devmon/devmon_ctrl.h"
#include "devmon/devmon_down.h"
#include "devmon/devmon_error.h"
#include "devmon/storms.h"
#include "devmon/devmon_tesk.h"
#include "utility/nrv_types.h"


// Calls refused because nothing was registered to take them, by name (tests see that a path reached
// its end).
int devmon_later_calls(const char *name);

int nrv_init_drop_jitter_ctrl(nrv_poller_t *poller);
int nrv_init_ib_drop_jitter_ctrl(nrv_poller_t *poller);
int nrv_init_roce_drop_jitter_ctrl(nrv_poller_t *poller);
int add_local_ib_port_info(const char *lid, nrv_u8 plane);

// The one-click check list of length bytes: handed to the run the sub-health manager registers at its
// start; before that refused (-1, logged).
struct ip_check_req_v51;
typedef int (*devmon_one_click_runner_t)(const ip_check_req_v51 *list, nrv_u32 length);
void devmon_set_one_click_runner(devmon_one_click_runner_t runner);
int UpdatePingListOnce(const ip_check_req_v51 *list, nrv_u32 length);
