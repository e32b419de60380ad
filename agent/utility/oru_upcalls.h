// Services of the layers above this one that the logs, the script runner and the worker pool call:
// the command names and settings for the audit and run logs, the script user map of the runner and
// the thread watchdog of the pool. The program registers them once in main, before any thread starts;
// a service left unregistered takes the fallback written beside it, so that a unit test of a lower
// folder runs without the layers above.
#pragma once

#include <stddef.h>

#include "utility/nrv_req.h"
#include "utility/nrv_types.h"

struct OruUpcalls {
  // The name of a request's command for the audit log: a common command's name first, else the
  // dispatch tables' name. 0 when found. Unset: the command is logged without a name.
  int (*common_cmd_name)(int code, char *name, long len, char *data) = nullptr;
  int (*op_name)(norvane_agent_req_hdr *req, char *name, int len) = nullptr;
  // False for a request type left out of the audit log (the command's traits row). Unset: all are
  // recorded.
  bool (*audited)(uint32_t type) = nullptr;
  // The audit log backup's script line (with the script's user). Unset: the backup fails.
  int (*shell_script_line)(char *buff, int len, const char *script, const char *format, ...) = nullptr;
  // Settings read by the logs. Unset: IPv4 and the default capacity threshold.
  int (*manager_ip_family)() = nullptr;
  int (*log_capacity_threshold)() = nullptr;
  // The script user map: the line with "sudo " / "sudo -u <user> " in front where the map names the
  // script. Unset: the line runs as it stands.
  int (*insert_user)(const char *cmd, char *buff, int buff_len) = nullptr;
  int (*insert_su)(char *cmd, size_t cmd_buf_len) = nullptr;
  // The worker pool's watchdog slots. Unset: the pool's threads run unwatched.
  void (*thread_register)(nrv_u8 slot, nrv_u32 time_out, void (*func)(void)) = nullptr;
  void (*thread_beat)(nrv_u8 slot) = nullptr;
  void (*thread_unregister)(nrv_u8 slot) = nullptr;
};

// Replaces the registered services (before threads start, or in a test between cases).
void OruSetUpcalls(const OruUpcalls &upcalls);
const OruUpcalls &OruGetUpcalls();
