// What the clears call above this folder: the clear of the data-service processes, registered by the
// program at start. Unregistered (unit tests) it answers failure with a log line, so a clear that needs
// it ends in DA_ERR_CLEAR_NODE rather than reporting a node it did not clear.
#pragma once

#include "opensm.h"
#include "supervision/disk_monitor.h"  // stop_disk_monitor_service
#include "supervision/storage_pool_conf.h"  // the pool clears
#include "utility/nrv_types.h"

// 0 or 501002: through g_clear_daz_process_hook (the data-service processes, set by the program); unset
// it answers 501002.
extern int (*g_clear_daz_process_hook)(const char *type);
int clearDazProcess(const char *type);
