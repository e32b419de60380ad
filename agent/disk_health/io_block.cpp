// Blocked system disks: weighted IO time moving while no read or write completes.
#include "disk/board_identity.h"
#include "disk/disk_records.h"
#include "disk_health/disk_health.h"
#include "supervision/sys_disk_alarm.h"
#include "utility/oru_log.h"

namespace {

constexpr uint32_t kIoBlockPeriod = 5;
constexpr int32_t kSysDiskSamples = 11;  // at most: keep counting

}  // namespace

// Compares the current counters with those of the previous call and then stores the current ones,
// so each result covers the time between two calls. A failed read leaves the old sample in place.
int ds_get_disk_io_state(const char *disk_name, ds_io_block_count_t *old) {
  if (old == nullptr) return 1;
  ds_io_block_count_t now{};
  if (ds_get_diskstats(disk_name, &now) != 0) return 1;
  // An idle disk is not blocked, because its weighted time stands still too. For example, rq_ticks
  // going from 100 to 600 with both completion counts unchanged is a block; one finished read
  // makes it none.
  bool blocked = now.rq_ticks != old->rq_ticks && now.rd_ios == old->rd_ios && now.wr_ios == old->wr_ios;
  old->rq_ticks = now.rq_ticks;
  old->rd_ios = now.rd_ios;
  old->wr_ios = now.wr_ios;
  old->tot_ticks = now.tot_ticks;
  return blocked ? 0 : 1;
}

// Returns 0 when a verdict is reached, with need_notify 1 for healthy and 0 for blocked, and 1
// while samples are still being gathered.
int ds_disk_io_block_notify(int process_type, int io_stat, int *need_notify, ds_io_block_count_t *c,
                            int *notify_flag) {
  if (need_notify == nullptr || c == nullptr) return 1;
  if (io_stat != 0) {
    c->io_block_count = 0;
    c->io_no_block_count += 1;
    // For a system disk, samples 1 to 11 only count and the twelfth gives the verdict; at one
    // sample per 5 counts that spans 12 samples. Other process types get a verdict from each
    // sample.
    if (process_type == DS_PROCESS_SYS_DISK && c->io_no_block_count <= kSysDiskSamples) return 1;
    c->io_no_block_count = 0;
    *need_notify = 1;
    return 0;
  }
  ORU_LOG(ORU_LOG_WARN, "metadisk io block happens. process_type=%d, io_stat=%d, io_block_count=%d, notify_flag=%d",
          process_type, io_stat, c->io_block_count, notify_flag != nullptr ? notify_flag[DS_DISK_IO_BLOCK] : -1);
  // One sample of the other kind resets the run, so the samples behind a verdict are consecutive.
  c->io_no_block_count = 0;
  c->io_block_count += 1;
  if (process_type == DS_PROCESS_SYS_DISK && c->io_block_count <= kSysDiskSamples) return 1;
  c->io_block_count = 0;
  *need_notify = 0;
  return 0;
}

void ds_sysdisk_io_block_check(uint32_t count, int check_flag, int process_type, ds_io_block_count_t *c,
                               int *notify_flag) {
  if (count % kIoBlockPeriod != 0 || c == nullptr || notify_flag == nullptr) return;
  if (is_server_proprietary_hardware()) {
    ORU_LOG(ORU_LOG_DEBUG, "ds_is_default_server: false.");
    return;
  }
  int slot = -1, type = -1;
  char esn[DS_DISK_TEXT_LEN] = {0}, name[DS_DISK_TEXT_LEN] = {0};
  if (ds_get_sysdisk_info(&slot, esn, name, &type, check_flag) != 0) return;
  int io_stat = ds_get_disk_io_state(name, c);
  int need_notify = -1;
  if (ds_disk_io_block_notify(process_type, io_stat, &need_notify, c, notify_flag) != 0) return;
  int category = need_notify == 1 ? DS_RESUME : DS_SEND;
  // The flag holds the last category reported, so a verdict that repeats it sends nothing.
  if (notify_flag[DS_DISK_IO_BLOCK] == category) return;
  if (ReportSysDiskStatus(process_type, DS_NOTIFY_IO_BLOCK, category, slot, esn, name) == 0) {
    // The flag and the status bit change only after the report succeeded; otherwise the flag is
    // reset below so that the next verdict is reported again.
    notify_flag[DS_DISK_IO_BLOCK] = category;
    set_sys_disk_status(DS_SYS_DISK_IO_BLOCK, category, check_flag);
  } else {
    notify_flag[DS_DISK_IO_BLOCK] = -1;
  }
}
