// Small deployment services other handlers call: the pre-deployment node check, the MDC and
// ZooKeeper maintenance operations, the management service's address and the system-parameter backup.
#pragma once

#include "handlers/sys_para_backup.h"  // refresh_sys_para_to_usb
#include "utility/nrv_types.h"

typedef struct {
  char type[16];  // "mdc", "osd", "vbs", "vfs" or "kvs"
  nrv_u16 poolId;
} agent_check_node;

typedef struct {
  char info[16];          // "zkFtCheck", "mdcFtCheck", "zkClear" or "mdcClear"
  char meteDiskType[64];  // the metadata disk's type, for the ZooKeeper clear
} mdc_zk_operate_req;

typedef void (*manage_ip_hook)(const char *ip);

// 0 when the kind is absent from the node, else its "exists" code or DA_ERR_CHECK_NODE.
int check_node(const agent_check_node *node, const char *manager_ip);
int check_main_node(const agent_check_node *node, const char *manager_ip);
// A fault check or clear of the MDC or ZooKeeper through the deployment script. Status code.
int mdc_operate(const mdc_zk_operate_req *req);
// 0, or 1 when a hook is already attached (the first one stays).
int attach_manage_ip_hook(manage_ip_hook hook);
void update_memory_manage_ip(const char *p_ip);
// 0 (also when the address is unchanged: nothing written, no hook called), 1, or the backup copy's
// result. conf/norvane_manager_ip is replaced whole, never truncated in place.
int update_manage_ip(const char *p_ip);
// Forgets the attached hook (tests).
void detach_manage_ip_hook_for_test();
