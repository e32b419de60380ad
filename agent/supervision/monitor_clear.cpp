/*
 * Ends supervision of whole process groups in two stages: the records in memory first, then the
 * entries in the monitor file. clear_monitor drives both and carries on after a failed step, so
 * one missing group does not keep the others supervised.
 */
#include "monitor_clear.h"

#include <string.h>

#include "heartbeat_fifo.h"
#include "monitor_file.h"
#include "presence.h"
#include "process_monitor.h"
#include "supervision_seams.h"
#include "config/oru_conf_file.h"
#include "core/agent_node.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_list.h"
#include "utility/oru_log.h"

int g_delete_pool_flag = 0;
pthread_mutex_t g_clear_osd_mutex = PTHREAD_MUTEX_INITIALIZER;

int clear_monitor_from_memory(const char *process_name, const char *ip) {
  (void)ip;
  process_monitor_t *m = nullptr;
  if (process_name == nullptr || get_process_monitor(process_name, &m) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Not found process monitor by process name %s", process_name == nullptr ? "null" : process_name);
    return 1;
  }
  // The epoll mutex is taken before the list mutex; code that needs both must keep this order, or
  // two threads can block each other.
  PthreadLock epoll_lock(&g_monitor_epoll_fd_mutex);
  std::lock_guard<std::mutex> lock(m->process_monitor_lock);
  list_head_t *pos = nullptr;
  list_head_t *next = nullptr;
  // The safe form is needed because the body frees the node it stands on.
  list_for_each_safe(pos, next, &m->process_monitor_list) {
    // The FIFO is found by the record's name and parameter, so it has to go before the node is
    // deleted.
    process_node_s *node = list_entry(pos, process_node_s, head);
    (void)delete_fifo_for_process_no_safe(node->process.name, node->process.para);
    list_del_node(&node->head);
    delete node;
  }
  return 0;
}

int clear_monitor(const char *manager_ip, nrv_u8 controller_side) {
  ORU_LOG(ORU_LOG_INFO, "clear_monitor_process start.");
  for (const char *name : {"ZK", "MDC", "OSD"}) (void)clear_monitor_from_memory(name, manager_ip);
  (void)stop_monitor("VFS", manager_ip, NO_POOL_ID);
  nrv_u16 pools[128];
  // A failure is taken as a node without OSDs, and the other groups are still cleared.
  if (get_storage_pool_array("osd", controller_side, pools, 128) != 0) {
    ORU_LOG(ORU_LOG_INFO, "meybe no have osd.");
  } else {
    for (nrv_u16 pool : pools) {
      // The list ends at the first NO_POOL_ID, or after 128 pools when all places are used.
      if (pool == NO_POOL_ID) break;
      if (clear_monitor_process_from_file("OSD", nullptr, pool, controller_side) != 0) {
        ORU_LOG(ORU_LOG_INFO, "clear_monitor_process_from_file error.");
      }
    }
  }
  struct {
    const char *name;
    const char *ip;
  } const files[] = {{"MDC", nullptr}, {"ZK", nullptr}, {"VFS", manager_ip}};
  for (const auto &f : files) {
    if (clear_monitor_process_from_file(f.name, f.ip, NO_POOL_ID, 1) != 0) {
      ORU_LOG(ORU_LOG_INFO, "clear_monitor_process_from_file error.");
    }
  }
  ORU_LOG(ORU_LOG_INFO, "clear_monitor_process end.");
  return 0;
}
