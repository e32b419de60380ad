// What the sub-health manager asks the device monitor to watch: the node's ports and storage bonds and
// its PCIe functions (subscription batches queued to the monitor's in-process handler), the ports it
// stops watching when an iSCSI or object-service address goes, and the storage-pool ready flag.
#pragma once

#include <stdint.h>

#include "devmon/devmon_records.h"
#include "net_module/net_subhealth.h"  // net_sub_health_del_reg_nic, net_sub_health_resubscribe_trelm_event

enum NET_SUBHEALTH_IP_OP : int { NET_SUBHEALTH_ISCSI_IP = 0, NET_SUBHEALTH_TRELM_BUSINESS_IP = 1 };

// Status of query_need_monitor_port_by_ip when the port also carries the storage or management network.
inline constexpr int NET_SUBHEALTH_PUBLIC_PORT = 103;

// 1 once the node's cluster-plane addresses were found; never goes back to 0.
int GetStoragePoolReadyFlag();
// Cluster-plane addresses: 1 to 4 set the ready flag (0); otherwise 1.
int NetSubHealthRegLocalStorageIp();
// Subscribes the monitored ports and the storage bonds. 0, or 1.
int NetSubHealthRegNic();
// Subscribes the PCIe functions. 0 (also when there is nothing to subscribe), or 1.
int NetSubHealthRegPCIe();
// The three above in order, stopping at the first failure (1).
int net_sub_health_resubscribe_by_storage_ip();
// Asks for the subscriptions to be sent again (reg_flag).
void net_sub_health_resubscribe_event();
// Body builders. The "@"-separated names fill reg's entries (capacity: reg->num on entry; a name keeps
// 15 characters; a repeat takes no entry; an empty name ends the list); reg->num becomes the count.
void parse_need_monitor_nic_info(const char *names, devmon_subcribe_reg *reg, uint32_t del_reg);
// 1 when name (over 16 characters) is among the first num entries.
int nic_is_exist(const devmon_subcribe_reg *reg, uint32_t num, const char *name);
// query_need_monitor_port plus the storage bonds into reg. 0, or 1 when the script fails.
int get_nic_subscribe_msg(devmon_subcribe_reg *reg);
// Queues reg as a NIC batch to the device monitor. 0, or 1.
int SendNicRegMsgToDevmon(devmon_subcribe_reg *reg);

// Tests: the handler batches are queued to (HandleAgentSubcribeMsg unless replaced); null restores it.
void net_sub_health_set_subscribe_handler(void (*handler)(uint32_t tag, const void *body, uint32_t len));
