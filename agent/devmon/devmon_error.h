// Protocol drop and error counters, the silence period after a link-up or switch-over, and the
// InfiniBand retransmission rate. Ethernet counters come from /proc/net/dev and are judged only on the
// active member of an active-backup bond; InfiniBand counters come from the sub-health script.
//
// Threads: the timers run on the devmon timer thread and hold g_eth_dev_chain_lock while they walk and
// change device records (bond queries inside it).
#pragma once

#include <stddef.h>

#include "devmon/devmon_ctrl.h"
#include "devmon/devmon_dev.h"
#include "utility/nrv_types.h"

#define DEVMON_NETDEV_TEST_FILE "/root/netdev"

// Creates the link-error, InfiniBand link and (not on compute-only nodes) retransmission timers: 0, or
// -1 at the first that cannot be created (its id all ones; the later ones are not created).
int nrv_init_nic_error_ctrl(nic_error_ctrl_t *error_ctrl);
int link_error_timer_handler(nrv_u32 arg);
// One interval of one device (caller holds g_eth_dev_chain_lock): 0 interval done, -1 not read.
int check_nic_link_error(nrv_net_device_t *dev);
// /proc/net/dev, or the test counter file "/root/netdev" first when it exists.
int nrv_get_net_dev_counter_stub(const char *name, size_t len, nrv_net_device_stats_t *stats);
// InfiniBand counters through the script: 0, 1 unreadable answer, -1 script failure.
int ib_get_stat_data(nrv_net_device_t *dev);
void ip_link_error_drop_cal(nrv_net_device_t *dev, const nrv_net_device_stats_t *now);
void check_drop_condition(nrv_net_device_t *dev);
void check_error_condition(nrv_net_device_t *dev);
void reset_stack_condition_counter(nrv_net_device_t *dev);

int ib_retrans_check_timer_handler(nrv_u32 arg);
// Reads the ports' retransmission rates and sends one notice per known port: 0, or -1.
int ib_get_ib_retrans_rate();
void ib_check_retrans_rate_condition(const char *name, nrv_u16 rate);
