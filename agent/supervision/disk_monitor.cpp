// The disk monitor thread: its start and stop, the cycle and the HDD and NVMe passes.
#include "disk_monitor.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "config/oru_ini.h"
#include "config/oru_op_log.h"
#include "config/oru_sys_val.h"
#include "disk/node_ip.h"
#include "disk/zk_slot_file.h"
#include "media_white_list.h"
#include "monitor/agent_watchdog.h"
#include "monitor_load.h"
#include "monitor_thread.h"
#include "script_line.h"
#include "supervision_seams.h"
#include "utility/agent_thread_slots.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_timer.h"

// The stop clears it under g_ctl_mutex, because the wait between cycles tests it under that mutex.
std::atomic<int> g_disk_monitor_create{0};
uint32_t g_auto_in_timer_id = 0;

// The initialisers follow the field order of DiskMonitorTasks. Swapped entries can compile
// unnoticed, since a load and its pass share one signature, as do the two cache tasks.
const DiskMonitorTasks kDiskMonitorTasks = {high_temperature_shutdown_handle,    agent_osd_disk_cache_monitor,
                                            agent_zk_disk_cache_monitor,         agent_check_media_white_list,
                                            aio_dm_get_hdd_disk_info_with_sector, check_node_disk,
                                            query_nvme_info_for_auto_in,         check_nvme_dev_info};

namespace {

constexpr int kOsdNumTimeout = 600;
constexpr uint32_t kWatchdogCycles = 20;
// Serials are compared over their first 32 characters, so two that differ only later count as the
// same disk, while a report carries the whole 64-byte field.
constexpr size_t kEsnCompareLen = 32;
constexpr uint16_t kNoPool = 0xFFFF;

// Start and stop of the thread; the wait between cycles ends early on a stop.
std::mutex g_ctl_mutex;
// Never destroyed: a thread may still wait on it while the process exits.
std::condition_variable &g_ctl_cv = *new std::condition_variable;
pthread_t g_monitor_thread = 0;  // guarded by g_ctl_mutex; 0: none to join
bool g_list_ready = false;       // the kernel modules of the inquiry were loaded once
bool g_timer_created = false;    // guarded by g_ctl_mutex

std::string esn32(const char *sn) { return std::string(sn, strnlen(sn, kEsnCompareLen)); }

// The node's first storage address, at most 64 characters into the 64-byte field. False when the
// address list cannot be read or is empty.
bool storage_ip(char out[64]) {
  query_node_ip_rsp ips{};
  if (get_multi_storage_ip(&ips) != 0 || ips.ip_num == 0) return false;
  // No terminating zero is copied: the caller passes a zeroed buffer, or the rest of the field
  // would carry stack bytes into the report.
  memcpy(out, ips.ip_info[0].ip, strnlen(ips.ip_info[0].ip, sizeof(ips.ip_info[0].ip)));
  return true;
}

// The fields common to both records, from a disk record and the node's storage address.
template <typename Record>
void fill_record(Record *r, const dm_disk_info_t &d, const char ip[64]) {
  memcpy(r->disk_sn, d.disk_serial, sizeof(r->disk_sn));
  r->slot_no = static_cast<uint16_t>(d.disk_slot_id);
  // disk_size counts 512-byte sectors: 7814037168 >> 21 gives 3726 GiB here, and the same number
  // << 9 gives 4000787030016 bytes below.
  r->disk_capacity = static_cast<uint16_t>(d.disk_size >> 21);
  snprintf(r->disk_type, sizeof(r->disk_type), "%u", static_cast<unsigned>(d.disk_type));
  memcpy(r->osd_storage_ip, ip, sizeof(r->osd_storage_ip));
  r->disk_size = d.disk_size << 9;
}

// Without a storage address it returns before touching the record, and the caller skips the
// report. The expander is set here and not in fill_record, which leaves it at the request's zero
// for NVMe disks.
int copy_dm_to_disk(const disk_info_with_sector_t &cur, agent_hdd_disk_info *out) {
  char ip[64] = {0};
  if (!storage_ip(ip)) return 1;
  fill_record(out, cur.dm_disk_info, ip);
  out->expander_id = cur.dm_disk_info.expander_id;
  out->sector_size = cur.sector_size;
  out->logic_sector_size = cur.logic_sector_size;
  return 0;
}

void refresh_osd_if_due(bool hdd) {
  if (get_refresh_timer() >= 100) {
    if (hdd) ORU_LOG(ORU_LOG_INFO, "doing do_refresh_osd_process_to_mem");
    do_refresh_osd_process_to_mem();
  }
}

// Slot and serial must both match for a disk to be known, so a disk swapped in its slot and a disk
// moved to another slot both count as new. With an empty snapshot nothing is new: the current list
// becomes the snapshot without reports.
bool is_new_hdd(const dev_list_with_sector_t &snapshot, const dm_disk_info_t &cur) {
  if (snapshot.dev_disk_num <= 0) return false;
  // The snapshot keeps the count exactly as the inventory gave it, so the loop needs the array
  // bound as well.
  for (int i = 0; i < snapshot.dev_disk_num && i < DM_MAX_DISK_NUM; ++i) {
    const dm_disk_info_t &old = snapshot.dev_disk_info[i].dm_disk_info;
    if (old.disk_slot_id == cur.disk_slot_id && strncmp(old.disk_serial, cur.disk_serial, kEsnCompareLen) == 0) {
      return false;
    }
  }
  return true;
}

// The table takes the current list: every disk present, none seen in a pass yet.
void replace_nvme_table(nvme_dev_lis_t *table, const dm_dev_lis_t &cur) {
  int n = cur.dev_disk_num < 0 ? 0 : (cur.dev_disk_num > DM_MAX_DISK_NUM ? DM_MAX_DISK_NUM : cur.dev_disk_num);
  memset(table->check_status, 0, sizeof(table->check_status));
  memset(table->nvme_status, 0, sizeof(table->nvme_status));
  for (int i = 0; i < n; ++i) {
    table->dev_disk_info[i] = cur.dev_disk_info[i];
    // Present from the start: with 0 here the next pass would take the disk for one that came back
    // and report it.
    table->nvme_status[i] = 1;
  }
  table->dev_disk_num = n;
}

// Waits up to secs or until a stop; true when the monitor is still wanted.
bool wait_cycle(uint32_t secs) {
  std::unique_lock<std::mutex> lock(g_ctl_mutex);
  // The predicate ignores spurious wake-ups and ends the wait at once if the stop came before it.
  // The lock is released while waiting, which lets stop_disk_monitor_service change the flag.
  g_ctl_cv.wait_for(lock, std::chrono::seconds(secs), [] { return g_disk_monitor_create.load() == 0; });
  return g_disk_monitor_create.load() != 0;
}

// Runs under g_ctl_mutex, held by the start. A failed load leaves g_list_ready false, so the next
// start tries again; a success is kept across stops.
int disk_change_init() {
  if (!g_list_ready) {
    if (norvane_agent_load_ko("load_inquiry_disk_ko", kNoPool) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "INQUIRY_DISK, load ko failed.");
      return DA_ERR_PARA;
    }
    g_list_ready = true;
  }
  return 0;
}

}  // namespace

// Works on a fresh list and overwrites the snapshot last, so an unreadable inventory leaves the
// old one to compare with. Disks that vanished are not looked for.
int check_node_disk(dev_list_with_sector_t *snapshot) {
  if (snapshot == nullptr) return 1;
  auto cur = std::make_unique<dev_list_with_sector_t>();
  if (aio_dm_get_hdd_disk_info_with_sector(cur.get()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check_node_disk get hdd disk_info failed");
    return 1;
  }
  int n = cur->dev_disk_num > DM_MAX_DISK_NUM ? DM_MAX_DISK_NUM : cur->dev_disk_num;
  for (int i = 0; i < n; ++i) {
    const disk_info_with_sector_t &c = cur->dev_disk_info[i];
    int slot = c.dm_disk_info.disk_slot_id;
    // Skipped before the comparison, yet their disks still enter the snapshot with the rest of the
    // list.
    if (slot == ZK_SLOT_PARTITION || slot == ZK_SLOT_DIR_A || slot == ZK_SLOT_DIR_B) {
      ORU_LOG(ORU_LOG_INFO, "%d slot,no need report to uvi", slot);
      continue;
    }
    if (!is_new_hdd(*snapshot, c.dm_disk_info)) continue;
    disk_change_req req{};
    if (copy_dm_to_disk(c, &req.disk_info) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "copy_dm_to_disk failed, disk_sn is %s", esn32(c.dm_disk_info.disk_serial).c_str());
      continue;
    }
    refresh_osd_if_due(true);
    if (disk_change_handle(&req, DISK_CHANGE_OP_ADD) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "send disk_change_handle to manage failed, slot_no[%u] disk_sn[%s]",
              static_cast<unsigned>(req.disk_info.slot_no), esn32(c.dm_disk_info.disk_serial).c_str());
    }
  }
  *snapshot = *cur;
  return 0;
}

// Entries are found by slot and stay when a disk is pulled; nvme_status then drops to 0, which
// tells its return from a disk that never left. check_status marks the disks seen in the running
// pass.
int check_nvme_dev_info(nvme_dev_lis_t *table) {
  if (table == nullptr) return 1;
  auto cur = std::make_unique<dm_dev_lis_t>();
  if (aio_dm_query_nvme_card_info(cur.get()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "aio_dm_query_nvme_card_info failed");
    return 1;
  }
  int n = cur->dev_disk_num > DM_MAX_DISK_NUM ? DM_MAX_DISK_NUM : cur->dev_disk_num;
  for (int i = 0; i < n; ++i) {
    const dm_disk_info_t &c = cur->dev_disk_info[i];
    // Read again for each disk, because a new slot handled earlier in this pass has made the table
    // longer.
    int count = table->dev_disk_num;
    int idx = -1;
    for (int j = 0; j < count && j < DM_MAX_DISK_NUM; ++j) {
      if (table->dev_disk_info[j].disk_slot_id == c.disk_slot_id) {
        idx = j;
        break;
      }
    }
    bool changed = false;
    if (idx >= 0) {
      const dm_disk_info_t &old = table->dev_disk_info[idx];
      if (strncmp(old.disk_serial, c.disk_serial, kEsnCompareLen) != 0) {
        ORU_LOG(ORU_LOG_INFO, "slot id is same, old_nvme_esn[%s], new_nvme_esn[%s]", esn32(old.disk_serial).c_str(),
                esn32(c.disk_serial).c_str());
        changed = true;
      } else if (table->nvme_status[idx] != 1) {
        ORU_LOG(ORU_LOG_INFO, "the nvme[%s] not exist last time, need to send to uvi", esn32(c.disk_serial).c_str());
        changed = true;
      }
    } else {
      ORU_LOG(ORU_LOG_INFO, "new nvme_dev_info, and slot_no is new, ");
      idx = count;
      changed = true;
    }
    // A new slot beyond the table's room has no entry to take it.
    if (idx < 0 || idx > count || idx >= DM_MAX_DISK_NUM) {
      ORU_LOG(ORU_LOG_ERROR, "get_nvme_index is invalid");
      // The current list has no entries for pulled disks, which a full table may be holding. The
      // next pass compares with this list.
      replace_nvme_table(table, *cur);
      return 1;
    }
    // Set for unchanged disks too; otherwise the closing loop would mark them as gone.
    table->check_status[idx] = 1;
    table->nvme_status[idx] = 1;
    if (!changed) continue;

    nvme_dev_change_req req{};
    char ip[64] = {0};
    if (!storage_ip(ip)) {
      ORU_LOG(ORU_LOG_ERROR, "copy_nvme_dev_info failed, disk_sn is %s", esn32(c.disk_serial).c_str());
      replace_nvme_table(table, *cur);
      return 1;
    }
    fill_record(&req.nvme_info.new_nvme_dev, c, ip);
    // A new slot has no predecessor, so the new record is sent in both places. The count grows
    // here, after the address was read.
    if (idx == count) {
      req.nvme_info.old_nvme_dev = req.nvme_info.new_nvme_dev;
      table->dev_disk_num = count + 1;
    } else {
      // The old record has to be built before the table entry is overwritten below. For a disk
      // that came back both records name the same serial.
      fill_record(&req.nvme_info.old_nvme_dev, table->dev_disk_info[idx], ip);
    }
    table->dev_disk_info[idx] = c;
    refresh_osd_if_due(false);
    if (nvme_dev_change_handle(&req) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "send disk_change_handle to manage failed, slot_no[%u] disk_sn[%s]",
              static_cast<unsigned>(req.nvme_info.new_nvme_dev.slot_no), esn32(c.disk_serial).c_str());
    }
  }
  // Settles the pass: a pulled disk's check_status is still 0 here, so its nvme_status becomes 0,
  // and the next pass that finds it again reports it. The marks are then cleared for that pass.
  for (int j = 0; j < table->dev_disk_num && j < DM_MAX_DISK_NUM; ++j) {
    ORU_LOG(ORU_LOG_DEBUG, "check_status:%d, nvme_status:%d, esn:%s, slot:%d", table->check_status[j],
            table->nvme_status[j], esn32(table->dev_disk_info[j].disk_serial).c_str(),
            table->dev_disk_info[j].disk_slot_id);
    if (table->check_status[j] == 0) table->nvme_status[j] = 0;
    table->check_status[j] = 0;
  }
  return 0;
}

void disk_monitor_cycle(DiskMonitorRun *run, const DiskMonitorTasks &tasks) {
  if (run == nullptr || run->secs == 0) return;
  run->ht += 1;
  run->cc += 1;
  // Whole cycles between checks: a setting of 60 with 10-second cycles gives 6. A setting of 0 or
  // less, or one below the cycle length, gives 0 and the check runs every cycle.
  uint64_t ht_limit = static_cast<uint64_t>(g_agent_sys_val.node_high_temp_check_period > 0
                                                ? g_agent_sys_val.node_high_temp_check_period
                                                : 0) /
                      run->secs;
  if (run->ht >= ht_limit) {
    if (tasks.high_temp != nullptr) (void)tasks.high_temp();
    run->ht = 0;
  }
  // The counter was raised first, so 10-second cycles reach 3600 / 10 = 360 after an hour; a cycle
  // longer than an hour gives 0 and runs the checks each time.
  if (run->cc >= DISK_MONITOR_CACHE_PERIOD / run->secs) {
    ORU_LOG(ORU_LOG_INFO, "begin cache closed check.");
    if (tasks.osd_cache != nullptr) tasks.osd_cache();
    if (tasks.zk_cache != nullptr) tasks.zk_cache();
    run->cc = 0;
  }
  // A failed load is tried again next cycle and holds back just its own pass; the NVMe side below
  // goes on by itself.
  if (!run->hdd_loaded && tasks.hdd_load != nullptr && tasks.hdd_load(&run->hdd) == 0) {
    run->hdd_loaded = true;
    ORU_LOG(ORU_LOG_INFO, "disk_change_init  aio_dm_get_hdd_disk_info  succeed.");
  }
  if (run->hdd_loaded && tasks.hdd_pass != nullptr) (void)tasks.hdd_pass(&run->hdd);
  if (!run->nvme_loaded && tasks.nvme_load != nullptr && tasks.nvme_load(&run->nvme) == 0) {
    run->nvme_loaded = true;
    ORU_LOG(ORU_LOG_INFO, "disk_change_init  query_nvme_info_for_auto_in  succeed.");
  }
  if (run->nvme_loaded && tasks.nvme_pass != nullptr) (void)tasks.nvme_pass(&run->nvme);
  // wl is raised after this test, so the first cycle matches at 0. The product must be a multiple
  // of 900: with 10 seconds every 90th cycle, with 4000 seconds every 9th, as 36000 is the first
  // such multiple.
  if ((static_cast<uint64_t>(run->secs) * run->wl) % DISK_MONITOR_WHITE_LIST_PERIOD == 0) {
    if (tasks.white_list != nullptr) (void)tasks.white_list();
  }
  run->wl += 1;
}

void *agent_disk_monitor_service(void *) {
  pthread_setname_np(pthread_self(), "disk_monitor");
  ORU_LOG(ORU_LOG_INFO, "Starting disk monitor server thread....g_disk_monitor_create=%d",
          g_disk_monitor_create.load());
  int period = g_agent_sys_val.disk_monitor_time;
  if (period <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "failed to get disk_monitor_time");
    return nullptr;
  }
  // About 300 KB of snapshots: on the heap rather than on the thread's stack.
  auto run = std::make_unique<DiskMonitorRun>();
  run->secs = static_cast<uint32_t>(period);
  agent_regsiter_inner_thread(AGENT_DISK_MON_T, run->secs * kWatchdogCycles, nullptr);
  while (g_disk_monitor_create.load() != 0) {
    agent_thread_set_hb(AGENT_DISK_MON_T);
    // Waiting first puts the first cycle one period after the start, and a stop during the wait
    // ends the thread without another cycle.
    if (!wait_cycle(run->secs)) break;
    disk_monitor_cycle(run.get(), kDiskMonitorTasks);
  }
  agent_unregsiter_inner_thread(AGENT_DISK_MON_T);
  ORU_LOG(ORU_LOG_INFO, "disk monitor server thread exit");
  return nullptr;
}

int start_disk_monitor_thread_service() {
  std::string cmd = script_line("norvane_agent_handle.sh", {"get_osd_num_in_monitor_file"});
  shell_rsp rsp{};
  if (cmd.empty()) {
    rsp.status = DA_ERR_INNER_ERROR;
  } else {
    shell_operate(cmd.c_str(), &rsp, kOsdNumTimeout);
  }
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s failed, shell result=%u", cmd.c_str(), static_cast<unsigned>(rsp.status));
    return 1;
  }
  int osd_num = atoi(rsp.value);
  ORU_LOG(ORU_LOG_INFO, "OSD_IN_FILE_NUM is %d", osd_num);
  if (osd_num <= 0) {
    ORU_LOG(ORU_LOG_INFO, "OK, no OSD config, need not start disk_monitor thread service");
    return 0;
  }
  std::unique_lock<std::mutex> lock(g_ctl_mutex);
  if (g_disk_monitor_create.load() == 1) {
    ORU_LOG(ORU_LOG_INFO, "no need create, disk monitor thread service have been create");
    return 0;
  }
  if (disk_change_init() != 0) {
    ORU_LOG(ORU_LOG_ERROR, "ERROR, call disk_change_init fail!");
    return 1;
  }
  // A thread of an earlier start has been told to stop: it ends before the new one takes its slot.
  if (g_monitor_thread != 0) {
    pthread_t old = g_monitor_thread;
    g_monitor_thread = 0;
    // The old thread locks g_ctl_mutex in wait_cycle, so joining it with the lock held would
    // deadlock. Its id was cleared first, which keeps it from being joined twice.
    lock.unlock();
    (void)pthread_join(old, nullptr);
    lock.lock();
  }
  // Set before the thread exists, since its loop ends at once when it reads 0.
  g_disk_monitor_create.store(1);
  pthread_t tid = 0;
  int rc = pthread_create(&tid, nullptr, agent_disk_monitor_service, nullptr);
  if (rc != 0) {
    ORU_LOG(ORU_LOG_ERROR, "error number = %d, error string = %s", rc, strerror(rc));
    ORU_LOG(ORU_LOG_ERROR, "failed to create a disk monitor thread");
    g_disk_monitor_create.store(0);
    return 0;
  }
  g_monitor_thread = tid;
  // The timer outlives a stop, so a restart must not create a second one, which would age the
  // changed-disk list twice as fast.
  if (!g_timer_created) {
    uint32_t id = 0;
    if (agent_nrv_timer_create(auto_in_Callback, AUTO_IN_TIMER_MS, 0, &id) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "failed to create a auto_in timer,");
      return 1;
    }
    g_auto_in_timer_id = id;
    g_timer_created = true;
  }
  return 0;
}

void stop_disk_monitor_service() {
  {
    // Without the lock the store and the notify could fall between the thread's test of the flag
    // and its sleep, and the thread would sleep out its period. It is not joined here; the next
    // start does that.
    std::lock_guard<std::mutex> lock(g_ctl_mutex);
    g_disk_monitor_create.store(0);
  }
  g_ctl_cv.notify_all();
}

int StartDiskMonitorService() {
  if (g_node_role_is_compute) return 0;
  return start_disk_monitor_thread_service();
}

int InitUvoDiskMonitorService() {
  ORU_LOG(ORU_LOG_INFO, "agent_disk_monitor_service_init start");
  // A missing slot file counts as success here; the monitor file is consulted when the slot file
  // is there but unreadable.
  if (get_zk_disk_slot(nullptr) == 0) return 0;
  char path[ORU_DIR_LEN] = {0};
  char value[16] = {0};
  if (DumpOruConfMonitorFilePath(path, sizeof(path)) != 0 ||
      read_profile_string("ZK_PROCESS", "zk_is_monitor", value, sizeof(value), "0", path) != 0) {
    ORU_LOG(ORU_LOG_INFO, "no need monitor but zk_slot_info  file is exist");
    return 0;
  }
  if (strcmp(value, "True") == 0) {
    ORU_LOG(ORU_LOG_ERROR, "need monitor zk but can't get slot");
    return 1;
  }
  return 0;
}

int high_temperature_shutdown_handle() {
  auto list = std::make_unique<dm_dev_lis_t>();
  if (aio_dm_get_hdd_disk_info(list.get()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get_hdd_disk_info failed");
    return 1;
  }
  memset(list.get(), 0, sizeof(*list));
  if (aio_dm_query_ssd_card_and_nvme_info(list.get()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check_node_disk get ssd disk_info failed");
    return 1;
  }
  return 0;
}

void TEST_disk_monitor_join() {
  pthread_t tid = 0;
  {
    std::lock_guard<std::mutex> lock(g_ctl_mutex);
    tid = g_monitor_thread;
    g_monitor_thread = 0;
  }
  // Joined outside the lock, which the ending thread may still need; the cleared id makes a second
  // call do nothing.
  if (tid != 0) (void)pthread_join(tid, nullptr);
}
