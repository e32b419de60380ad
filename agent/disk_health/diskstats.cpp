// The counters of one disk from /proc/diskstats (under the sandbox root when one is set).
#include <stdio.h>
#include <string.h>

#include "disk_health/disk_health.h"
#include "disk_health/disk_health_parse.h"
#include "rootpath/nrv_root.h"
#include "utility/oru_log.h"

namespace {

constexpr char kDevPrefix[] = "/dev/";

int ReadCounters(const char *dev_name, DiskstatsCounters *out) {
  // The table in /proc lists devices without their directory, so "/dev/sda" is looked up as "sda".
  // sizeof includes the terminator, hence the - 1 for a prefix of five characters; a bare "/dev/"
  // is refused.
  if (dev_name == nullptr || strncmp(dev_name, kDevPrefix, sizeof(kDevPrefix) - 1) != 0 ||
      dev_name[sizeof(kDevPrefix) - 1] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "get short dev name failed. dev_name=%s", dev_name != nullptr ? dev_name : "");
    return 1;
  }
  const char *short_name = dev_name + sizeof(kDevPrefix) - 1;
  // The "e" mode sets close-on-exec, so programs started by this process do not inherit the
  // descriptor.
  FILE *f = fopen(nrv_rooted("/proc/diskstats").c_str(), "re");
  if (f == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "cannot find dev name in /proc/diskstats. short_dev_name=%s", short_name);
    return 1;
  }
  int ret = DiskstatsFind(f, short_name, out);
  fclose(f);
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "cannot find dev name in /proc/diskstats. short_dev_name=%s", short_name);
  return ret;
}

// Serves both record types through their four equally named counters. The record is written only
// after a successful read, so on failure it keeps its previous values.
template <typename Record>
int Fill(const char *dev_name, Record *rec) {
  if (rec == nullptr) return 1;
  DiskstatsCounters c;
  if (ReadCounters(dev_name, &c) != 0) return 1;
  rec->rd_ios = c.rd_ios;
  rec->wr_ios = c.wr_ios;
  rec->tot_ticks = c.tot_ticks;
  rec->rq_ticks = c.rq_ticks;
  return 0;
}

}  // namespace

int ds_query_diskstats(const char *dev_name, ds_slow_disk_count_t *slow_disk_count) {
  return Fill(dev_name, slow_disk_count);
}

int ds_get_diskstats(const char *dev_name, ds_io_block_count_t *io_block_count) {
  return Fill(dev_name, io_block_count);
}
