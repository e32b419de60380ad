// Ending supervision for whole groups of processes: by name (stop_monitor), every ZooKeeper, MDC and
// OSD record of the node (clear_monitor), and the hand-shake between the OSD clearing of a storage
// pool and the OSD re-add from the MDC.
#pragma once

#include <pthread.h>

#include "service_stop.h"  // stop_monitor
#include "utility/nrv_types.h"

// 0 idle, 1 a storage-pool OSD clearing runs or waits, 2 the OSD re-add from the MDC runs. Read and
// set under g_clear_osd_mutex.
extern int g_delete_pool_flag;
extern pthread_mutex_t g_clear_osd_mutex;

// Frees every record of the name's list with its FIFO. 0, or 1 for an unknown name.
int clear_monitor_from_memory(const char *process_name, const char *ip);
// Ends every ZooKeeper, MDC, OSD and VFS supervision of the node; file failures are logged. 0.
int clear_monitor(const char *manager_ip, nrv_u8 controller_side);
