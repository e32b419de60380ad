/*
 * Brings up the MDC in a fixed order: the FIFO, the start command, polling for the start result,
 * then supervision, the cluster file entry and the USB copies. start_add_mdc_monitor owns that
 * order and the FIFO, while start_and_check_mdc_status builds one command line and may run it
 * again while it polls. Apart from the heartbeat cleaning, whose result is ignored, a failed step
 * ends the sequence with a status code.
 */
#include "mdc_start.h"

#include <string>

#include "config/oru_conf_file.h"
#include "handlers/cluster_info_entries.h"
#include "node_clear.h"
#include "supervision/heartbeat_fifo.h"
#include "supervision/monitor_ops.h"
#include "supervision/monitor_thread.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_clock.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr int kMdcCmdLen = 512;
constexpr int kMdcStartTimeout = 600;
constexpr int kMdcPollSeconds = 2;
constexpr int kMdcWaitSeconds = 60;

// Start results of the MDC's heartbeat or the status script.
constexpr int kMdcStarted = 0;
constexpr int kMdcStarting = -1;
constexpr int kMdcNotRunning = 5;

std::string mdc_start_command() {
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return "";
  std::string cfg = OruShellQuote(std::string(g_uvo_p_dir) + "/mdc/conf/mdc_conf.cfg");
  std::string line = std::string(dir) + "norvane_agent_handle.sh add_mdc " + cfg + " 0";
  // An empty result means refused: the quoting gave nothing, or the line has 512 characters or
  // more, so 511 is the longest accepted.
  return cfg.empty() || line.size() >= static_cast<size_t>(kMdcCmdLen) ? "" : line;
}

// Gives 1 when the path cannot be built, leaving *file_out as it was, and otherwise the result of
// the backup itself.
int copy_to_usb(int (*dump)(char *, size_t), std::string *file_out) {
  char file[ORU_DIR_LEN] = {0};
  if (dump(file, sizeof(file)) != 0) return 1;
  *file_out = file;
  return refresh_file_to_usb(file);
}

}  // namespace

int start_and_check_mdc_status() {
  const std::string cmd = mdc_start_command();
  if (cmd.empty()) return DA_ERR_ADD_MDC;
  shell_rsp rsp{};
  shell_operate_by_component(cmd.c_str(), &rsp, kMdcStartTimeout);
  ORU_LOG(ORU_LOG_INFO, "start mdc operate cmd:%s cmd_rsp.status:%d", cmd.c_str(), rsp.status);
  if (rsp.status != 0) return DA_ERR_ADD_MDC;
  int retcode = -1;
  int detail = DA_ERR_ADD_MDC;
  // Waiting is counted in poll intervals, not read from a clock: 60 / 2 gives at most 30 polls,
  // the first one 2 s after the start command returned. Time spent in a repeated start does not
  // count.
  for (int elapsed = 0; elapsed < kMdcWaitSeconds;) {
    nrv_wait_sleep_ms(kMdcPollSeconds * 1000UL);
    elapsed += kMdcPollSeconds;
    if (get_process_start_return("MDC", "", &retcode, &detail) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "error, check mdc start status fail, para= %s", "");
      return DA_ERR_ADD_MDC;
    }
    ORU_LOG(ORU_LOG_INFO, "get mdc start status:time=%d retcode=%d, detail_retcode=%d", elapsed, retcode, detail);
    switch (retcode) {
      case kMdcStarted:
        return 0;
      case kMdcStarting:
      case kMdcNotRunning:
        break;
      // Final results: the detail code goes to the caller and no further start is tried.
      case 1:
      case 3:
      case 4:
        return detail;
      // Another result, such as 2, runs the same command again and goes on polling in the time
      // that is left: aborted at poll 2 and started at poll 4 returns 0 after 8 s.
      default: {
        shell_rsp again{};
        shell_operate_without_return(cmd.c_str(), &again, kMdcStartTimeout);
        if (again.status != 0) {
          ORU_LOG(ORU_LOG_ERROR, "error to run cmd: %s", cmd.c_str());
          return DA_ERR_ADD_MDC;
        }
      }
    }
  }
  ORU_LOG(ORU_LOG_ERROR, "fail to start mdc for timeout");
  return DA_ERR_START_PROCESS_TIMEOUT;
}

int start_add_mdc_monitor() {
  // Made before the start command runs, so the pipe exists by the time the new process reports.
  int fd = create_fifo_for_process("MDC", "");
  if (fd < 0) {
    ORU_LOG(ORU_LOG_ERROR, "create fifo fail for mdc");
    return DA_ERR_ADD_MDC;
  }
  (void)da_clean_process_start_heartbeat("MDC", "");
  int ret = start_and_check_mdc_status();
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "start_and_check_mdc_status failed");
    (void)delete_fifo_for_only("MDC", "", fd);
    return ret;
  }
  // The start FIFO goes before supervision begins, because a supervised MDC gets a FIFO of the
  // monitor's own at the same path.
  if (delete_fifo_for_only("MDC", "", fd) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "delete_fifo_for_only failed");
    return DA_ERR_ADD_MDC;
  }
  if (add_monitor_process("MDC", "", CLEAR_NODE_ALL_POOLS, 1, 0) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "add monitor process=%s failed", "MDC");
    return DA_ERR_PROCESS_MONITOR;
  }
  std::string file;
  if (copy_to_usb(DumpOruConfMonitorFilePath, &file) == 1) {
    ORU_LOG(ORU_LOG_ERROR, "refresh file to (%s) usb fail", file.c_str());
    return DA_ERR_PROCESS_MONITOR;
  }
  if (set_norvane_cluster_mdc_info(1) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set_norvane_cluster_mdc_info failed, zk_status is %d", 1);
    return DA_ERR_WRITE_NRV_CLUSTER_FILE_FAIL;
  }
  if (copy_to_usb(DumpOruConfClusterInfoFilePath, &file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "refresh file to (%s) usb fail", file.c_str());
    return DA_ERR_WRITE_NRV_CLUSTER_FILE_FAIL;
  }
  return 0;
}
