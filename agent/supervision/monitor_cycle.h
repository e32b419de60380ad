// One monitor cycle over the process lists: judge every record, restart the failed processes, and
// remove the records given up from conf/agentMonitor and from memory. Monitor thread only.
//
// Order: OPENSM, other, ZK, MDC, VFS, KVS (each under its own list mutex; ZooKeeper judged on a copy
// outside it), then under g_monitor_op_osd_mutex the OSD step and the re-adding from the MDC, and the
// removals; last the VBS status refresh.
#pragma once

#include <string>
#include <vector>

#include "process_monitor.h"

// A record due for removal at the end of the cycle, kept by its keys: a record removed meanwhile by
// a request is simply not found again.
struct deleted_process {
  std::string name;
  std::string para;
  nrv_u16 poolId;
};
using deletion_list = std::vector<deleted_process>;

// The OSD part of the cycle. An empty hook does nothing.
struct osd_cycle_hooks_t {
  void (*nom_process_operation_osd)(deletion_list &del);
  void (*check_add_monitor_from_mdc)();
};
extern osd_cycle_hooks_t g_osd_cycle_hooks;

void process_operation();
void process_operation_opensm(deletion_list &del);
void process_operation_other_process(deletion_list &del);
void process_operation_zk(deletion_list &del);
void process_operation_mdc(deletion_list &del);
void process_operation_vfs(deletion_list &del);
void process_operation_kvs(deletion_list &del);
// Removes the records of the list (MDC: clears the MDC of its pool). 0, or 1 when a removal failed:
// the rest of the list stays for the next cycle.
int delete_given_up_processes(const deletion_list &del);
