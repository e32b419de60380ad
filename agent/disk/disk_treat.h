// The treatments of a disk around an OSD's life: before the OSD takes it (stale semaphores destroyed,
// disk formatted for the persistence layer), the move of NVMe and SSD disks to the persistence
// layer's user-mode driver with the wait for them to come up there, and the hand-back after the OSD
// is cleared; with the small conversions from an OSD parameter to an ESN or a device name.
//
// Results are int, 0 success unless said. Threads: no shared state; the readiness wait blocks the
// caller for up to ready_polls x poll_ms, each script up to 600 s.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "disk/dido_types.h"
#include "handlers/deploy_records.h"
#include "utility/nrv_req.h"

#define DISK_TREAT_FORMAT_FAIL 0x2032268
#define DISK_TREAT_MAX_ESN 100  // cache ESNs and the OSD ESN of one replacement

// The readiness wait's poll count and interval. Tests shorten them; sleep_ms (null: real sleep) is
// called before every poll.
struct DiskTreatLimits {
  int ready_polls = 420;
  unsigned poll_ms = 500;
  void (*sleep_ms)(unsigned ms) = nullptr;
};
void TEST_disk_treat_set_limits(const DiskTreatLimits &limits);

// Pre-treatment: a disk the driver does not know succeeds without a script; semaphores destroyed
// (their failure code returned), then formatted: 0, -20 and -21 succeed, any other gives
// DISK_TREAT_FORMAT_FAIL. 1 for a null ESN or a failed existence check.
int pretreatment_disk(const char *esn);
// The same for a replacement disk, the flag passed to the format script; 0 or 1.
int pretreatment_disk_for_change_disk(const char *esn, int formatFlag);
// Runs sem_destroy.sh with the ESN: 0, 1 when the command cannot be built, or the script's code.
int SemToolDestroySo(const char *esn);
// Every main-storage ESN, then every cache ESN; without a main-storage list the main ESNs come from the
// OSD records (the request then owns a new list). The first failure is returned.
int pretreatment_add_osd_disk_v52(add_osd_req_v52 *req);
// Frees the two ESN lists of a request.
void free_add_osd_req_v52_lists(add_osd_req_v52 *req);
// Hands a disk back to the kernel driver (service command 15); 0 or 1.
int posttreatment_disk(const char *esn);

// Driver replacement of an OSD's disk and its pool's cache disks (conf/agentMonitor "OSD_PROCESS"
// osd_<pool>_cache); 0 or 1.
int repace_osd_and_cache_disk_driver(char *osd_para, uint16_t pool_id);
// The same for a '@'-separated cache list (cut up in place) plus one OSD ESN: known cache disks and the
// OSD disk are moved (command 16), then those answered 0 are awaited until the service lists them in
// user mode. 0 or 1; a list that would pass 100 ESNs fails before any request.
int replace_disk_kernel_driver(char *cache_esn, char *osd_esn);
int replace_disk_kernel_driver_by_esn(char *esn, int *detail_code);
// 0 when the service answers the ESN in user mode, else the query's code (1 without memory).
int check_pretreatment_ready_by_esn(const char *esn);

// disk_type not 0: the parameter cut at its last '_' within its first 63 characters; 0: unchanged. At
// most buff_len - 1 characters. 1 on a copy failure.
int get_esn_from_osd_para(const char *osd_para, int disk_type, char *osd_esn, int buff_len);
// The device name of the disk behind an OSD parameter; 0 or 1.
int get_diskname(const char *osd_para, char *diskname, int disk_name_len);
// media (its esn set by the caller) from the driver, retried once with the ESN cut at its last '_'.
int query_media_info_from_dido(const char *esn, dido_media_intf_t *media);
