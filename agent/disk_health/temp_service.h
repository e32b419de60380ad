// The two temperature threads: CPU and inlet every 10 s with the BMC alarm state (authentication
// failure, check exception: at most one raised, and only after the same failure three times in a row),
// and the storage disks every 20 s (600 s for HDD pools). Their cycles are callable for tests.
#pragma once

#include <stdint.h>

#define LUMAC_STATE_START (-1)
#define LUMAC_STATE_NONE 0
#define LUMAC_STATE_EXCEP 1
#define LUMAC_STATE_AUTH 2

// A result to act on: 0 at once (the ring empties), any other after three equal results in a row.
bool ShouldHandleResult(int *ring, int size, int *index, int result);
void handle_check_result(int result);
// The storage pool's media type 1 to 4; -1 when the query fails.
int GetStorageMediaType();

// Seconds between two readings of the CPU thread: cpu_temp_check_period of conf/disk_monitor.cfg,
// read by the step "DiskMonitorConf" (10 when missing or invalid).
extern uint32_t g_cpu_temp_check_period;

void *agent_cpu_tuyere_temp_mon_service(void *arg);
void *agent_disk_temp_check_service(void *arg);
// One pass of the disk thread; the seconds to sleep before the next.
int agent_disk_temp_cycle();
// One pass of the CPU thread after the sleep.
void agent_cpu_temp_cycle();

// Tests: the BMC state, the ring and the disk thread's threshold back to start.
void TEST_temp_service_reset();
int TEST_lumac_alarm_flag();
