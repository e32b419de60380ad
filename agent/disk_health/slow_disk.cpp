// Slow system disks: service time per 3-second sample, judged over a window of 100 samples.
#include <string.h>

#include "config/oru_sys_val.h"
#include "disk/board_identity.h"
#include "disk/disk_records.h"
#include "disk_health/disk_health.h"
#include "supervision/sys_disk_alarm.h"
#include "utility/oru_log.h"

namespace {

constexpr uint32_t kSlowPeriod = 3;
constexpr uint64_t kSlowSamples = 59;     // above: slow
constexpr uint64_t kSeriousSamples = 9;   // above: slow
constexpr uint64_t kRestoreSamples = 20;  // at or above: restored
constexpr uint64_t kIoSamples = 90;
constexpr uint64_t kSlowShare = 60;

// Service time in milliseconds from which a sample counts as slow. A type other than 1 or 2,
// including the -1 of an unset type, gets the hard disk limit.
int Standard(int disk_type) {
  if (disk_type == 1) return g_agent_sys_val.ssd_slow_disk_std;
  if (disk_type == 2) return g_agent_sys_val.sata_ssd_slow_disk_std;
  return g_agent_sys_val.hdd_slow_disk_std;
}

// Judges the counters after a sample: 0 no verdict, 1 slow, 2 restored. A verdict or a full window
// resets the counters, so the next judgement starts from nothing.
int CheckSlowDisk(ds_slow_disk_count_t *c) {
  // The two counters differ in kind: slow samples add up over the window, while serious ones must
  // follow each other. Ten serious samples in a row, about 30 seconds, are enough.
  if (c->slow_disk_counter > kSlowSamples || c->serious_slow_disk_counter > kSeriousSamples) {
    ORU_LOG(ORU_LOG_WARN, "slow disk happens, slow disk in serious slow case. slow_disk_counter=%lu, "
            "serious_slow_disk_counter=%lu", static_cast<unsigned long>(c->slow_disk_counter),
            static_cast<unsigned long>(c->serious_slow_disk_counter));
    ds_reset_slow_disk_count(c);
    return 1;
  }
  // Twenty samples in a row that are not slow, about a minute, count as restored without waiting
  // for the window to fill.
  if (c->no_slow_disk_counter >= kRestoreSamples) {
    ORU_LOG(ORU_LOG_DEBUG, "slow disk restore.");
    ds_reset_slow_disk_count(c);
    return 2;
  }
  if (c->max_loop_period_counter < DS_SLOW_WINDOW) return 0;
  int ret = 0;
  // Catches disks that stay below the 60 slow samples tested above: 54 slow out of 90 with IO is
  // 60 percent, hence slow. The first condition also keeps the divisor from being zero.
  if (c->has_io_period_counter >= kIoSamples && c->slow_disk_counter * 100 / c->has_io_period_counter >= kSlowShare) {
    ORU_LOG(ORU_LOG_WARN, "slow disk happens, has_io_period_counter=%lu, slow_disk_counter=%lu",
            static_cast<unsigned long>(c->has_io_period_counter), static_cast<unsigned long>(c->slow_disk_counter));
    ret = 1;
  }
  ds_reset_slow_disk_count(c);
  return ret;
}

}  // namespace

// Clears the counters and the flag but keeps the IO and tick totals, which are the base for the
// next difference.
void ds_reset_slow_disk_count(ds_slow_disk_count_t *c) {
  if (c == nullptr) return;
  c->max_loop_slipping_flag = 0;
  c->slow_disk_counter = 0;
  c->serious_slow_disk_counter = 0;
  c->has_io_period_counter = 0;
  c->max_loop_period_counter = 0;
  c->no_slow_disk_counter = 0;
}

// Gives the mean service time in milliseconds per request since the previous sample, and moves the
// totals in old forward. The result is 0 when there was no IO or the disk was not busy enough.
uint64_t ds_slow_disk_check_min_period(const char *disk_name, ds_slow_disk_count_t *old) {
  if (disk_name == nullptr || old == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "slow disk sample: null argument");
    return 1;
  }
  ds_slow_disk_count_t now{};
  (void)ds_query_diskstats(disk_name, &now);  // a failed read counts as a sample without IO
  // Signed, so that totals which went down give a negative count and are treated as no IO rather
  // than as a huge number.
  int64_t ios_delta = static_cast<int64_t>(now.rd_ios + now.wr_ios) - static_cast<int64_t>(old->rd_ios) -
                      static_cast<int64_t>(old->wr_ios);
  uint32_t ticks_delta = now.tot_ticks - old->tot_ticks;
  uint64_t util = static_cast<uint64_t>(ticks_delta) * 100 / DS_SLOW_SAMPLE_MS;
  uint64_t svctm = 0;
  if (ios_delta > 0 && ticks_delta > 0 && util > static_cast<uint64_t>(g_agent_sys_val.slow_disk_util_std)) {
    // For example, 2700 busy milliseconds over 90 requests give 30. The division drops fractions,
    // so a mean below one millisecond becomes 0 and counts as a sample without IO.
    svctm = ticks_delta / static_cast<uint64_t>(ios_delta);
  }
  old->rd_ios = now.rd_ios;
  old->wr_ios = now.wr_ios;
  old->tot_ticks = now.tot_ticks;
  old->rq_ticks = now.rq_ticks;
  return svctm;
}

// Adds one sample to the counters and returns the verdict of CheckSlowDisk. A sample of 0 still
// uses up a place in the window and, with a limit above 0, counts towards the restore, so an idle
// disk is restored too.
int ds_slow_disk_check_max_period(uint64_t svctm, const char *dev_name, ds_slow_disk_count_t *c, int disk_type) {
  (void)dev_name;
  if (c == nullptr) return 0;
  uint64_t standard = static_cast<uint64_t>(Standard(disk_type));
  c->max_loop_period_counter += 1;
  if (svctm != 0) c->has_io_period_counter += 1;
  if (svctm >= standard) {
    c->slow_disk_counter += 1;
    c->no_slow_disk_counter = 0;
  } else {
    c->no_slow_disk_counter += 1;
  }
  if (svctm >= DS_SLOW_SERIOUS_MS) {
    c->serious_slow_disk_counter += 1;
  } else {
    c->serious_slow_disk_counter = 0;
  }
  return CheckSlowDisk(c);
}

void ds_sys_slow_disk_check(uint32_t count, int check_flag, ds_slow_disk_count_t *c, int *notify_flag) {
  if (count % kSlowPeriod != 0 || c == nullptr || notify_flag == nullptr) return;
  if (is_server_proprietary_hardware()) {
    ORU_LOG(ORU_LOG_DEBUG, "ds_is_default_server: false.");
    return;
  }
  int slot = -1, type = -1;
  char esn[DS_DISK_TEXT_LEN] = {0}, name[DS_DISK_TEXT_LEN] = {0};
  if (ds_get_sysdisk_info(&slot, esn, name, &type, check_flag) != 0) {
    ORU_LOG(ORU_LOG_DEBUG, "get sys disk info failed.");
    return;
  }
  // The first sample only stores the totals, since a difference needs an earlier reading.
  if (c->max_loop_slipping_flag == 0) {
    (void)ds_query_diskstats(name, c);
  } else {
    uint64_t svctm = ds_slow_disk_check_min_period(name, c);
    int result = ds_slow_disk_check_max_period(svctm, name, c, type);
    if (result != 0) {
      int category = result == 1 ? DS_SEND : DS_RESUME;
      // The flag changes only after a successful report, so a report that failed is tried again
      // when the same verdict next comes up. A verdict equal to the last reported one sends
      // nothing.
      if (notify_flag[DS_DISK_SLOW] != category &&
          ReportSysDiskStatus(DS_PROCESS_SYS_DISK, DS_NOTIFY_SLOW, category, slot, esn, name) == 0) {
        notify_flag[DS_DISK_SLOW] = category;
        set_sys_disk_status(DS_SYS_DISK_SLOW, category, check_flag);
      }
    }
  }
  // A verdict clears this flag through the reset. Setting it again keeps the stored totals in use,
  // so the next sample is measured instead of being spent on a new base.
  c->max_loop_slipping_flag = 1;
}
