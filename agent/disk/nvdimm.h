// The NVDIMM checks before an OSD of a pool that uses the NVDIMM starts or grows: the NVDIMM is the
// first medium of type 6 in the DIDO scan, its health that medium's hw_status (0 healthy, 4 not ready
// yet, any other a fault), and the pool's "p_nvdimm_switch" says whether the pool uses it.
//
// Threads: every check scans afresh; the readiness wait's retry counter is one atomic count for the
// process, shared by concurrent waits.
#pragma once

#include <stdint.h>

#include <atomic>

#include "disk/dido_types.h"

#define NVDIMM_HEALTH_NOT_READY 4

typedef struct {
  uint32_t health;
} nvdimm_alarm_info_t;

// The retries and their wait. Tests shorten them; sleep_s (null: real sleep) is called for each wait.
struct NvdimmLimits {
  unsigned max_retries = 10;
  unsigned wait_s = 30;
  void (*sleep_s)(unsigned s) = nullptr;
};
void TEST_nvdimm_set_limits(const NvdimmLimits &limits);
extern std::atomic<unsigned> g_nvdimm_wait_count;

// The NVDIMM medium into the caller's record: 0; 1 (no argument, no memory, no NVDIMM); the scan's code.
int agent_nvdimm_query_dev(dido_media_intf_t *nvdimm_info);
// Its health: 0, 1 for no argument, or the query's code.
int agent_ioctl_nvdimm_info(nvdimm_alarm_info_t *nvdimm);
// The readiness check: 0 (switch off, healthy, or a fault), 502001 not ready, 1 switch unreadable or
// query failed.
int agent_check_nvdimm_invalid_unfill_alarm(uint16_t poolId);
// The fault check tolerating "not ready": 0, 502000 fault, 502002 unknown.
int agent_check_nvdimm_not_invalid_unfill_alarms(uint16_t poolId);
// The fault check refusing "not ready" too: 0, 502000, 502002.
int agent_check_nvdimm_all_alarms(uint16_t poolId);
// The readiness wait: at most max_retries waits of wait_s while the NVDIMM is not ready, counted in the
// shared counter (reset when it passes the limit, with 502001). 0, 1 when the first check failed.
int agent_start_osd_check_nvdimm(uint16_t poolId);
