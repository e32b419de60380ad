#include "osd_disk_calls.h"

#include <string.h>

#include <string>

#include "disk/disk_treat.h"

int osd_rebind_disk_driver(const char *osd_esn, nrv_u16 pool_id) {
  if (osd_esn == nullptr) return 1;
  std::string para(osd_esn, strnlen(osd_esn, 64));
  return repace_osd_and_cache_disk_driver(para.data(), pool_id);
}

int osd_disk_name(const char *osd_esn, char *disk_name, int len) { return get_diskname(osd_esn, disk_name, len); }

void TEST_osd_disk_driver_wait_polls(int polls) {
  DiskTreatLimits limits;
  if (polls > 0) {
    limits.ready_polls = polls;
    limits.sleep_ms = [](unsigned) {};
  }
  TEST_disk_treat_set_limits(limits);
}
