// The disk monitor: one thread on nodes that carry OSDs. Each cycle it compares the node's HDD and NVMe
// inventories with the previous ones and reports every newly appeared or replaced disk to the
// management service (one outbound connection per report), closes the OSD and ZooKeeper disks' write
// caches once an hour and runs the node high-temperature and media white-list checks on their own
// cadences. A changed-disk list debounces the reports: one ESN is reported at most three times while
// its entry lives (144 ageing calls, 24 hours).
//
// Threads: the snapshots belong to the monitor thread (or to the test driving a cycle); the changed-disk
// list is shared with the auto-in timer and used only under its mutex; g_disk_monitor_create is atomic.
// A start after a stop reuses the one changed-disk list and the one auto-in timer.
#pragma once

#include <stdint.h>

#include <atomic>

#include "disk/disk_lists.h"

#define DISK_CHANGE_TYPE_HDD 1    // message type of an HDD report
#define DISK_CHANGE_TYPE_NVME 8   // message type of an NVMe report
#define DISK_CHANGE_OP_ADD 1
#define DISK_CHANGE_SEND_LIMIT 3  // g_check_send_count
#define DISK_CHANGE_ENTRY_LIFE 1440
#define DISK_CHANGE_AGE_STEP 10
#define DISK_CHANGE_REMOVE_MAX 30
#define DISK_MONITOR_CACHE_PERIOD 3600
#define DISK_MONITOR_WHITE_LIST_PERIOD 900
#define AUTO_IN_TIMER_MS 600000
#define DISK_SN_LEN 64

#pragma pack(push, 1)
// The body of an HDD report; host byte order.
typedef struct {
  char disk_sn[DISK_SN_LEN];
  uint16_t slot_no;
  uint16_t disk_capacity;  // GiB: sectors >> 21
  char disk_type[64];      // the DIDO media type as decimal text
  uint8_t expander_id;
  char osd_storage_ip[64];
  uint64_t disk_size;      // bytes: sectors << 9
  uint16_t sector_size;
  uint16_t logic_sector_size;
} agent_hdd_disk_info;

// An NVMe disk: the first 205 bytes of the HDD record.
typedef struct {
  char disk_sn[DISK_SN_LEN];
  uint16_t slot_no;
  uint16_t disk_capacity;
  char disk_type[64];
  uint8_t expander_id;  // always 0
  char osd_storage_ip[64];
  uint64_t disk_size;
} agent_disk_info;

typedef struct {
  agent_disk_info old_nvme_dev;
  agent_disk_info new_nvme_dev;
} nvme_change_info;

typedef struct {
  uint16_t type;  // not sent
  uint16_t length;
  agent_hdd_disk_info disk_info;
} disk_change_req;

typedef struct {
  uint16_t type;
  uint16_t length;
  nvme_change_info nvme_info;
} nvme_dev_change_req;
#pragma pack(pop)

static_assert(sizeof(agent_hdd_disk_info) == 209, "HDD report body");
static_assert(sizeof(agent_disk_info) == 205, "NVMe disk record");
static_assert(sizeof(nvme_change_info) == 410, "NVMe report body");
static_assert(sizeof(disk_change_req) == 213, "HDD change request");
static_assert(sizeof(nvme_dev_change_req) == 414, "NVMe change request");

extern std::atomic<int> g_disk_monitor_create;  // 1 while the thread is wanted
extern uint32_t g_auto_in_timer_id;

// Step "StartDiskMonitor": 0 on a compute-only node, else start_disk_monitor_thread_service().
int StartDiskMonitorService();
// Starts the thread when the monitor file holds OSDs and it is not wanted yet: 0 (started, not needed,
// or a thread that could not be created); 1 when the OSD-count script fails, the list initialisation
// fails or the auto-in timer cannot be created.
int start_disk_monitor_thread_service();
// The thread leaves its loop at the next test of the flag; the wait between cycles ends at once.
void stop_disk_monitor_service();
// Step "DiskMonitor": 1 only when the ZooKeeper slot file cannot be read while the monitor file wants
// the ZooKeeper process supervised ("zk_is_monitor" = "True"), else 0.
int InitUvoDiskMonitorService();
void *agent_disk_monitor_service(void *arg);

// ---- The changed-disk list ----
// 1 when the ESN has been reported DISK_CHANGE_SEND_LIMIT times (or is null), else 0.
int check_shake_time(const char *disk_sn);
// Counts one report of the ESN, appending a new entry when needed.
void add_disk_info_to_list(const char *disk_sn);
// Ages every entry by DISK_CHANGE_AGE_STEP and removes at most DISK_CHANGE_REMOVE_MAX of those that
// reached DISK_CHANGE_ENTRY_LIFE, in list order.
void check_chang_disk_status();
// The auto-in timer's tick: ages the OSDs' automatic-return damping, then the changed-disk list.
void auto_in_Callback(const void *arg);

// ---- Reports ----
// Filters (ZooKeeper disk slot and ESN, debounce for operate 1), sends and counts one HDD change: 0 when
// sent or not to be sent, else the link's 1 or the manager's status.
int disk_change_handle(disk_change_req *req, int operate);
// Debounces (0x3000003 when reported enough), sends and counts one NVMe change.
int nvme_dev_change_handle(nvme_dev_change_req *req);
// One report over a new connection: 0, 1 when the link fails, else the manager's non-zero status.
int disk_change_to_manage(disk_change_req *req);
int nvme_change_to_manage(nvme_dev_change_req *req);

// ---- Passes ----
// One HDD pass against the snapshot (reports new disks, then takes the current list as the snapshot).
// 0, or 1 when the inventory cannot be read (snapshot kept).
int check_node_disk(dev_list_with_sector_t *snapshot);
// One NVMe pass against the slot table. 0, or 1 when the inventory cannot be read (table kept) or a
// change cannot be formed (table replaced by the current list).
int check_nvme_dev_info(nvme_dev_lis_t *table);

// ---- Write caches ----
void agent_osd_disk_cache_monitor();
void agent_zk_disk_cache_monitor();

// ---- The node high-temperature check: reads the HDD and the SSD/NVMe lists. 0 or 1. ----
int high_temperature_shutdown_handle();

// What a cycle runs; tests replace the parts. A null task is skipped (a null load never loads).
struct DiskMonitorTasks {
  int (*high_temp)();
  void (*osd_cache)();
  void (*zk_cache)();
  int (*white_list)();
  int (*hdd_load)(dev_list_with_sector_t *);  // 0 when the snapshot was read
  int (*hdd_pass)(dev_list_with_sector_t *);
  int (*nvme_load)(nvme_dev_lis_t *);
  int (*nvme_pass)(nvme_dev_lis_t *);
};
extern const DiskMonitorTasks kDiskMonitorTasks;

// The state of one monitor thread: counters, load flags and the two snapshots.
struct DiskMonitorRun {
  uint32_t secs = 0;  // the period
  uint64_t ht = 0;    // high-temperature cycles
  uint64_t cc = 0;    // cache cycles
  uint64_t wl = 0;    // white-list cycles
  bool hdd_loaded = false;
  bool nvme_loaded = false;
  dev_list_with_sector_t hdd{};
  nvme_dev_lis_t nvme{};
};

// One cycle after the sleep: counters, high-temperature check, hourly caches, HDD and NVMe passes
// (loading the snapshot in the first successful cycle and comparing in the same one), white-list check.
void disk_monitor_cycle(DiskMonitorRun *run, const DiskMonitorTasks &tasks);

// Test hooks.
// Empties the changed-disk list.
void TEST_disk_change_list_reset();
// (send_count, avoid_shake_time) of an ESN's entry, or (-1, -1) when there is none; and the entry count.
void TEST_disk_change_entry(const char *disk_sn, int *send_count, int *age);
int TEST_disk_change_list_size();
// Waits for the last monitor thread to end (after stop_disk_monitor_service).
void TEST_disk_monitor_join();
