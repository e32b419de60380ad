#include "core/nrv_boot.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "core/nrv_agent_channel.h"
#include "core/nrv_frm_hooks.h"
#include "core/nrv_node.h"
#include "core/nrv_sys_init.h"
#include "core/nrv_task.h"
#include "mem/nrv_mem_adapter.h"
#include "om/nrv_frm_log.h"
#include "om/nrv_om_log_file.h"
#include "om/nrv_om_loop.h"
#include "tvlog.h"
#include "tvumm.h"

namespace nrv_frm {

extern const char *g_nrv_core_version;
extern const char *g_nrv_core_buildtime;

char g_cfg_file_single[NRV_BOOT_PATH_LEN] = "";
char g_cfg_path[NRV_CFG_PATH_LEN] = "";

namespace {

std::atomic<bool> g_norvane_system_init{false};
std::atomic<bool> g_is_norvane_core_init{false};

}  // namespace

void print_version(void) { printf("version:%s\nbuildtime:%s\n", g_nrv_core_version, g_nrv_core_buildtime); }

nrv_int nrv_boot_daemonize(void) {
  pid_t pid = fork();
  if (pid < 0) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "fork first failed, quit parent process (errorno = %d, %s).", errno, strerror(errno));
    return -1;
  }
  if (pid > 0) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_INFO, "fork first success, quit parent process.");
    exit(0);
  }
  setsid();
  pid = fork();
  if (pid > 0) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_INFO, "fork second success, quit parent process.");
    exit(0);
  }
  if (chdir("/") != 0) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "chdir failed, quit child process. (errorno = %d, %s)", errno, strerror(errno));
    return -10001;
  }
  umask(0);
  return 0;
}

bool nrv_is_norvane_system_init_flow(void) { return g_norvane_system_init.load(); }

int system_init(nrv_boot_param_t *b) {
  const nrv_u8 t = b->node_type;
  if (!(t <= 4 || (t >= 12 && t <= 14))) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "Invalid node type: %d", static_cast<int>(t));
    return -1;
  }
  NRV_FRM_LOG_NOLIMIT(NRV_FRM_INFO, "Start system, node type is %d", static_cast<int>(t));
  g_norvane_system_init = true;
  nrv_node_set_node_type(t);
  if (t == 1) nrv_node_set_esn(b->disk_esn);
  if (b->fnConfig != nullptr) {
    const int rc = b->fnConfig(b);
    if (rc != 0) {
      NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "Invoke fnConfig fail: retval=%d", rc);
      return -1;
    }
  }
  g_create_task_single = b->create_task;
  const size_t n = strnlen(b->cfg_file, NRV_BOOT_PATH_LEN);
  if (n >= NRV_BOOT_PATH_LEN) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "copy config file name fail: retval=%d", -1);
    return -1;
  }
  memcpy(g_cfg_file_single, b->cfg_file, n + 1);
  if (norvane_init_system(b->app_module_table, b->cfg_file) != 0) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "System initialize fail.");
    return -1;
  }
  return 0;
}

void nrv_snd_fml_before_err_exit(void) {
  const nrv_u32 pending = nrv_frm_alarm_pending();
  if (pending == 0) return;
  NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "init error,will send alarm, flm node num: %d", static_cast<int>(pending));
  nrv_frm_alarm_drain_on_exit();
}

nrv_int nrv_boot_fail_proc(nrv_boot_param_t *b) {
  nrv_snd_fml_before_err_exit();
  nrv_om_log_flush_both();
  nrv_om_log_flush_wait();
  tvlog_flush_signal_safe();
  const nrv_u32 retcode = static_cast<nrv_u32>(nrv_get_exit_code());
  nrv_u32 detail = nrv_error_get();
  if (detail == 0) detail = static_cast<nrv_u32>(-1);
  nrv_boot_snd_state_to_agent(b, retcode, detail);
  return 0;
}

static int boot(int argc, char **argv, nrv_boot_param_t *b, bool any_node_type) {
  const nrv_int parsed = b->fnParamParse != nullptr ? b->fnParamParse(argc, argv, b) : nrv_boot_param_parse(argc, argv, b);
  if (parsed == NRV_BOOT_STOP) return 0;
  if (parsed != NRV_BOOT_GO_ON) {
    nrv_boot_fail_proc(b);
    return 0;
  }
  const bool kind = any_node_type || (b->node_type != 0 && b->node_type != 1 && b->node_type != 2);
  if (nrv_daemon_switch_get() == 1 && b->create_task == 1 && kind && nrv_boot_daemonize() != 0) {
    nrv_boot_fail_proc(b);
    return 0;
  }
  nrv_task_bind_cpu(nullptr);
  const int rc = system_init(b);
  if (rc == 0) {
    nrv_boot_snd_state_to_agent(b, 0, 0);
    if (b->create_task == 1) {
      if (b->keep_run != nullptr) {
        b->keep_run(b);
      } else {
        nrv_om_do_run();
      }
    }
  } else if (b->node_type == 1 && b->system_init_failed_proc != nullptr) {
    b->system_init_failed_proc(b);
  }
  if (b->run_exit != nullptr) {
    b->run_exit(b);
  } else {
    nrv_boot_fail_proc(b);
  }
  return rc;
}

int nrv_boot_and_run(int argc, char **argv, nrv_boot_param_t *b) { return boot(argc, argv, b, false); }
int nrv_boot_and_run_proc(int argc, char **argv, nrv_boot_param_t *b) { return boot(argc, argv, b, true); }

int32_t nrv_core_init(void *, int32_t, char *cfg_file) {
  if (g_norvane_system_init) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_INFO, "Nrv system already initialized.");
    return 0;
  }
  if (g_is_norvane_core_init.exchange(true)) return 0;
  NRV_FRM_LOG_NOLIMIT(NRV_FRM_INFO, "Nrv core init start.");
  nrv_node_set_node_type(0);
  if (nrv_init_infra_mem() != 0) return -1;
  if (tvumm_config_path_get(g_cfg_path, sizeof g_cfg_path) != 0) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "Nrv config path get fail.");
    return -1;
  }
  NRV_FRM_LOG_NOLIMIT(NRV_FRM_INFO, "Nrv config path get success, g_cfg_path(%s), cfg_file(%s).", g_cfg_path,
                      cfg_file != nullptr ? cfg_file : "");
  if (norvane_init_system(nullptr, g_cfg_path) != 0) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "System initialize fail.");
    return -1;
  }
  NRV_FRM_LOG_NOLIMIT(NRV_FRM_INFO, "Nrv core init success.");
  return 0;
}

}  // namespace nrv_frm
