// Restarts of supervised processes through the product's scripts, and the ZooKeeper disk statistics
// collector that brackets a ZooKeeper restart. Monitor thread, under the record's list mutex (ZooKeeper:
// on the caller's copy). A start only asks for it: MDC, VFS and KVS are marked as starting and the start
// evaluation decides later; the script-started types are judged again by their status scripts.
#pragma once

#include "process_monitor.h"

#define ZK_SLOT_M2 500
#define CLOSE_CACHE_ALARM_CODE 0x40403D18  // stands for a close that answered 1

// ZooKeeper ("zk_start"), OPENSM ("start_opensm") or the other list ("<name>_start" in lower case).
void start_process(process_node_s *p_process, const char *p_para);
void start_mdc_process(process_node_s *p_process);
void start_vfs_process(process_node_s *p_process);
void start_kvs_process(process_node_s *p_process);
void stop_zk_disk_stat();
// 0, or 1 when the stop or the start failed (no start after a failed stop).
int restart_zk_disk_stat();
