// The counters of one disk from /proc/diskstats (under the sandbox root when one is set).
#include <stdio.h>
#include <string.h>

#include "disk_health/disk_health.h"
#include "rootpath/nrv_root.h"
#include "utility/oru_log.h"

namespace {

struct Counters {
  uint64_t rd_ios = 0;
  uint64_t wr_ios = 0;
  uint32_t tot_ticks = 0;
  uint32_t rq_ticks = 0;
};

constexpr size_t kLineLen = 256;
constexpr char kDevPrefix[] = "/dev/";

int ReadCounters(const char *dev_name, Counters *out) {
  if (dev_name == nullptr || strncmp(dev_name, kDevPrefix, sizeof(kDevPrefix) - 1) != 0 ||
      dev_name[sizeof(kDevPrefix) - 1] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "get short dev name failed. dev_name=%s", dev_name != nullptr ? dev_name : "");
    return 1;
  }
  const char *short_name = dev_name + sizeof(kDevPrefix) - 1;
  FILE *f = fopen(nrv_rooted("/proc/diskstats").c_str(), "re");
  if (f == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "cannot find dev name in /proc/diskstats. short_dev_name=%s", short_name);
    return 1;
  }
  char line[kLineLen];
  int ret = 1;
  while (fgets(line, sizeof(line), f) != nullptr) {
    unsigned major = 0, minor = 0, in_flight = 0, ms_io = 0, weighted = 0, ms_write = 0;
    char name[kLineLen];
    unsigned long rd = 0, rd_merged = 0, rd_sectors = 0, ms_read = 0, wr = 0, wr_merged = 0, wr_sectors = 0;
    int n = sscanf(line, "%u %u %255s %lu %lu %lu %lu %lu %lu %lu %u %u %u %u", &major, &minor, name, &rd,
                   &rd_merged, &rd_sectors, &ms_read, &wr, &wr_merged, &wr_sectors, &ms_write, &in_flight, &ms_io,
                   &weighted);
    if (n != 14 || strcmp(name, short_name) != 0) continue;
    out->rd_ios = rd;
    out->wr_ios = wr;
    out->tot_ticks = ms_io;
    out->rq_ticks = weighted;
    ret = 0;
    break;
  }
  fclose(f);
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "cannot find dev name in /proc/diskstats. short_dev_name=%s", short_name);
  return ret;
}

template <typename Record>
int Fill(const char *dev_name, Record *rec) {
  if (rec == nullptr) return 1;
  Counters c;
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
