// The statistics state: the watch lists of the statistics thread (the pids of the running storage
// processes, the OSD and cache disks with each disk's measured values), and the pool and node-wide
// ("cluster") I/O summaries in their working and published copies.
//
// Threads: the statistics thread alone writes the watch lists, the working tables, g_sztime,
// g_bchanged and g_agent_stat_info. The measured values and object ids of io_dev_list are written and
// read under g_disk_io_result_mutex; the published copies under g_pool_result_mutex and
// g_cluster_result_mutex (cluster_stat_num with the latter). The sampling callbacks of the
// performance-statistics library read only under those locks. The atomics are written by other
// threads (the interval setter, the pool usage answer).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <mutex>

#include "utility/nrv_types.h"

#define STAT_TOP_PID_MAX 128
#define STAT_IO_DEV_MAX 120
#define STAT_CACHE_DEV_MAX 4
#define STAT_POOL_MAX 128
#define STAT_HOST_ID_LEN 32

// One watched disk.
struct device_path {
  char device_name[32];  // device path as the OSD record gives it (/dev/sdb), or a cache device's name
  char sn[64];           // the real serial the disk is known by
  char objchar[96];      // statistics object id: host id, ':', sn
  double r_iops, w_iops;
  double r_mbps, w_mbps;  // kB/s
  double await, r_await, w_await;  // ms
  double util;                     // %
  double iops, mbps;
  double r_avg_size, w_avg_size;
};

struct agent_stat_comm_list {
  nrv_u16 top_num;
  int top_pid_list[STAT_TOP_PID_MAX];  // ascending
  nrv_u16 io_num;                      // OSD disks at the head of io_dev_list
  nrv_u16 include_cache_io_num;        // io_num plus the cache devices behind them
  device_path io_dev_list[STAT_IO_DEV_MAX];
  nrv_u16 disk_change_flag;  // 1: the disk list was rebuilt, its objects are to be added
  nrv_u16 pool_stat_num;
  std::atomic<nrv_u16> pool_usage_num;  // written by the pool usage answer's thread
  nrv_u16 pool_change_flag;  // 1: a new pool entered the pool table
};

struct agent_stat_cache_disk {
  nrv_u16 cache_io_num;
  nrv_u16 max_data_valid_period;
  device_path io_dev_list[STAT_CACHE_DEV_MAX];  // device_name and sn only
};

// The I/O summary of one pool or of the node.
struct quato_info {
  nrv_u16 pool_id;  // 0 in the node-wide record
  nrv_u32 volume_num;
  char objchar[32];  // pool id in decimal, or the host id for the node
  double all_data;   // below 0.01: no I/O at all
  double r_iops, w_iops, total_iops;
  double r_mbps, w_mbps, total_mbps;
  double await, r_await, w_await;  // SUMS of the volumes' waits: a reader divides by volume_num
};

struct pool_statistics {
  nrv_u16 pool_num;
  nrv_u16 sync_silence;  // consecutive all-zero cycles held back
  quato_info iostat_info[STAT_POOL_MAX];
};

struct cluster_statistics {
  nrv_u16 sync_silence;
  quato_info iostat_info;
};

struct agent_stat_info {
  nrv_u8 stat_memflag;  // 1 after the first cycle
  char stat_name[16];
  char node_manager_ip[16];  // binary IPv6 form on an IPv6 management network, else the text's head
  nrv_u16 vmstat_len, tcpstat_len, topstat_len, topstat_num, iostat_len, iostat_num, pool_stat_len;
  nrv_u32 pool_stat_num;
  nrv_u16 pool_usage_len, pool_usage_num, cluster_stat_len;
  nrv_u16 cluster_stat_num;  // 1 when the last cycle found a pool; written under g_cluster_result_mutex
  nrv_u16 eth_port_stat_len, eth_port_stat_num;
};

extern agent_stat_comm_list g_stat_comm_list;
extern agent_stat_cache_disk g_cache_disk_list;
extern pool_statistics g_pool_stat_info;        // working
extern cluster_statistics g_cluster_stat_info;  // working
extern pool_statistics g_pool_result_info;      // published
extern cluster_statistics g_cluster_result_info;
extern std::mutex g_pool_result_mutex;
extern std::mutex g_cluster_result_mutex;
extern std::mutex g_disk_io_result_mutex;
extern agent_stat_info g_agent_stat_info;

extern std::atomic<int> g_stat_terminated;  // the statistics loops run while it is 0
extern int g_bchanged;                       // the last list refresh found a change
extern std::atomic<int> new_sys_agent_interval_flag;  // 1: restart the collectors
extern int g_iostat_exist;                   // the host has iostat: disk and volume I/O are collected
extern char g_sztime[32];                    // this cycle's time stamp, ms since the epoch

// g_sztime's writer and the reader on other threads (the pool usage answer): under one lock, so that a
// reader never sees a half-written stamp. The statistics thread reads it directly.
void stat_set_sztime(nrv_u64 now_ms);
// Copies the stamp into out (cut to len - 1): 0, or -1 for a null or empty buffer.
int stat_copy_sztime(char *out, size_t len);

// A statistic as the tables and the library keep it: truncated toward zero to 64 bits (a value outside
// that range, or no number, becomes the most negative one), of which the low 32 bits are kept.
inline nrv_u32 stat_to_u32(double v) {
  constexpr double kTwo63 = 9223372036854775808.0;
  int64_t i = (v >= -kTwo63 && v < kTwo63) ? static_cast<int64_t>(v) : INT64_MIN;
  return static_cast<nrv_u32>(static_cast<uint64_t>(i));
}

// Zeroes the watch lists (pool_usage_num included) and the cache devices.
void stat_comm_list_clear();

// The node's host id ("" until loaded); once set it never changes, so any thread may keep the pointer.
const char *stat_host_id();
// Sets it once (later calls do nothing). Statistics thread.
void stat_set_host_id(const char *id);
// Tests: forgets it.
void stat_TEST_clear_host_id();
