// The watch lists of the statistics thread, compared with the supervised storage processes at the end
// of every cycle: the pids of the running processes and the disks of the running OSDs (device path and
// real serial: for an OSD on a pool's SSD the pool's SSD serial its parameter begins with), with the
// node's cache devices behind them. A changed list is rebuilt; the statistics service then restarts the
// collectors, and a rebuilt disk list is flagged for its statistics objects.
//
// Threads: the statistics thread. The disk list is replaced under g_disk_io_result_mutex.
#pragma once

#include <stddef.h>

#include "supervision/process_monitor.h"
#include "supervision/storage_pool.h"

// The refresh: 0 when nothing was rebuilt, the rebuild succeeded or the process list cannot be had;
// 1 when a rebuild failed (that list is then empty). Sets g_bchanged.
int update_agent_stat();

// 0 when the pid list still matches the running records, else 1.
int compare_stat_topinfo(const process_s *list, size_t n);
// Rebuilds the pid list: 0, or 1 when more than STAT_TOP_PID_MAX pids would be walked (list left empty).
int coverage_stat_toppid(const process_s *list, size_t n);
// 0 when the OSD disk list still matches, else 1 (also when a serial cannot be found).
int compare_stat_ioinfo(const process_s *list, size_t n);
// Rebuilds the OSD disk list (cache devices not yet appended): 0, or 1 when more than STAT_IO_DEV_MAX
// distinct disks would be watched (list left empty).
int coverage_stat_iodev(const process_s *list, size_t n);

// The real serial of an OSD disk from its parameter into real_sn (len bytes): 1, or -1 when the OSD
// pools cannot be read or a pool's record is unusable.
int get_real_esn(const char *para_sn, char *real_sn, size_t len);
// 1 when the parameter begins with one of the pool's SSD serials (real_sn is then that serial; an
// empty serial matches every parameter), 2 when none does (real_sn is the parameter), -1 for a null
// argument.
int agent_get_real_esn_from_pool_info(const storage_param *pool, const char *para_sn, char *real_sn, size_t len);

// Reads the cache devices into g_cache_disk_list: 0, or 1 when the script failed.
int get_cache_dev_info();
// Appends the cache devices behind the OSD disks while the list has room and sets
// include_cache_io_num (io_num when the script failed).
void update_cache_dev_info();
