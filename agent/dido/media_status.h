// Whether an OSD's main-storage disk and cache medium can run, asked by the process supervision when an
// OSD reports an error code: the code is sorted into unrecoverable, checkable and unclassified codes, and
// the checkable ones query the media through the DIDO driver (or the user-mode DIDO service when the
// node uses it) or read the disk's temperature through the persistence layer's DIDO tool.
#pragma once

#include <stdint.h>

// Natural alignment: the caller's record of 320 bytes.
typedef struct {
  char esn[64];
  char vendor[16];
  char model[32];
  char disk_esn[64];
  char cache_esn[64];
  char cache_type[64];
  int err_code;
  int status;  // out: 1 ready, 0 not
  uint8_t disk_temp;
  uint32_t pool_id;
} agt_dido_qry_media_health_t;
static_assert(sizeof(agt_dido_qry_media_health_t) == 320, "media health query");

#define DIDO_QRY_DISK_TEMP_CMD 80
#define DIDO_QRY_HIGH_TEMP_CMD 81

// 0 with status set, or -1 (not ready).
int agent_qry_media_status(agt_dido_qry_media_health_t *media_health);
int dido_check_media_err_code(int err_code, agt_dido_qry_media_health_t *media_health);
// status 1 when the medium reports hw_status 0; a serial holding "no_cache" is not queried (1). 0 or -1.
int dido_qry_media_status(const char *esn, int *status);
int dido_get_media_hw_status(const char *esn, uint32_t *hw_status);
int dido_check_media_temperature(agt_dido_qry_media_health_t *media_health);
// Whether the kernel's AIO pool has room for the pool's OSD (io depth x 40 events): status 1 or 0.
// 0, or -1 when the depth or a kernel limit cannot be read. Reached only through
// dido_check_media_err_code: agent_qry_media_status classes its code unrecoverable first.
int dido_check_aio_max_nr(agt_dido_qry_media_health_t *media_health);
int dido_qry_disk_temp(agt_dido_qry_media_health_t *media_health);
int dido_send_ioctl_cmd(const char *dev_name, unsigned long cmd, void *info);
// One output line of the command (run by /bin/sh) into result (1,024 bytes). 0 or -1.
int dido_execute_shell_cmd(const char *cmd, char *result);
bool __is_unrecovrable_error(int error);
bool __is_internel_cmd_code(int cmd);
