/*
 * Runs a command and, only if it succeeds, copies the changed file to the backup medium.
 */
#include "handlers/sys_para_backup.h"

#include "config/oru_conf_file.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

int refresh_sys_para_to_usb(const char *command, const char *file_name) {
  if (command == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "para command input error");
    return DA_ERR_PARA;
  }
  if (file_name == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "file name input error");
    return DA_ERR_PARA;
  }
  shell_rsp rsp{};
  shell_operate(command, &rsp, 600);
  // Returned unchanged because callers tell script statuses apart, such as 2 for the storage
  // network mark.
  if (rsp.status != 0) return rsp.status;
  if (refresh_file_to_usb(file_name) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "refresh file %s to usb fail~~", file_name);
    return DA_ERR_SET_SYS_PARA;
  }
  return 0;
}
