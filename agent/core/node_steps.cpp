#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "alarm/oru_agent_alarm.h"
#include "config/oru_conf_mutex.h"
#include "core/agent_epoll.h"
#include "core/agent_intake.h"
#include "core/agent_node.h"
#include "core/agent_queue.h"
#include "utility/oru_audit_log.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_sub_health_log.h"

pthread_mutex_t g_vbs_mutex;
pthread_mutex_t g_vfs_mutex;
pthread_mutex_t g_mdc_mutex;
pthread_mutex_t g_process_mutex;
pthread_mutex_t g_refresh_osd_list_mutex;
pthread_mutex_t g_monitor_epoll_fd_mutex;
pthread_mutex_t g_monitor_op_osd_mutex;
pthread_mutex_t g_op_fault_info_mutex;
pthread_mutex_t g_ssd_disk_info_mutex;

int g_is_hx_scenario = 0;
int (*g_smartdata_path_check)() = nullptr;
int (*g_local_node_info_init)() = nullptr;

namespace {

constexpr int kNodeScriptTimeout = 600;

// Runs "<script dir><script> <args>"; the status of the reply, or 1 when the command can't be built.
int run_node_script(const char *script, const char *args, shell_rsp *rsp) {
  char dir[256] = {0};
  if (DumpOruScriptDirPath(dir, sizeof dir) != 0) return 1;
  std::memset(rsp, 0, sizeof *rsp);
  return ShellOperateCmdArgList(rsp, kNodeScriptTimeout, "%s%s%s%s", dir, script, args[0] != '\0' ? " " : "", args);
}

struct ServerTypeRow {
  const char *text;
  int type;
};
constexpr ServerTypeRow kServerTypes[] = {
    {"Aarch64-SDI", 0},         {"Aarch64-Server", 1},       {"X86-Server", 2},
    {"Aarch64-6181-Server", 3}, {"Aarch64-6185-Server", 4}, {"Aarch64-6185s-Server", 5},
};

}  // namespace

int InitUvoGlobalMutex() {
  pthread_mutex_t *mutexes[] = {&g_vbs_mutex,      &g_vfs_mutex,          &g_mdc_mutex,
                                &g_process_mutex,  &g_refresh_osd_list_mutex, &g_conf_file_mutex,
                                &g_monitor_epoll_fd_mutex, &g_monitor_op_osd_mutex, &g_op_fault_info_mutex,
                                &g_ssd_disk_info_mutex};
  for (pthread_mutex_t *m : mutexes) pthread_mutex_init(m, nullptr);
  return 0;
}

int agent_node_init() {
  shell_rsp rsp;
  if (run_node_script("norvane_agent_handle.sh", "node_init", &rsp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "node init failed");
    return 1;
  }
  if (run_node_script("norvane_agent_handle.sh", "check_is_hx_sceanrio", &rsp) != 0) {
    g_is_hx_scenario = 1;
    ORU_LOG(ORU_LOG_INFO, "node is a virtualisation host, g_is_hx_scenario(%d)", g_is_hx_scenario);
  }
  if (g_smartdata_path_check != nullptr) (void)g_smartdata_path_check();
  return 0;
}

int InitUvoNodeInfo() {
  if (g_local_node_info_init != nullptr) (void)g_local_node_info_init();
  if (agent_node_init() != 0) {
    ORU_LOG(ORU_LOG_ERROR, "agent node init failed.");
  }
  return 0;
}

int agent_check_sdi_env() {
  shell_rsp rsp;
  int ret = run_node_script("norvane_handle_sdi_platform.sh", "check_sdi_env", &rsp);
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "sdi env is not ready");
  return ret;
}

int GetUvoServerType() {
  shell_rsp rsp;
  int ret = run_node_script("norvane_inqury_server_type.sh", "", &rsp);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get server type failed");
    return ret;
  }
  std::memset(g_agent_server_flag.str_server_type, 0, sizeof g_agent_server_flag.str_server_type);
  const ServerTypeRow *match = nullptr;
  for (const ServerTypeRow &row : kServerTypes) {
    if (std::strcmp(rsp.value, row.text) == 0) {
      match = &row;
      break;
    }
  }
  if (match == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "unsupport server type, type=%s", rsp.value);
    return 1;
  }
  g_agent_server_flag.server_type = match->type;
  if (match->type == AGENT_SERVER_TYPE_SDI && agent_check_sdi_env() != 0) {
    // Start-up goes on either way; the alarm tells the operator the card isn't ready.
    ORU_LOG(ORU_LOG_ERROR, "agent check sdi environment failed");
    (void)send_sdi_alarm(ORU_SDI_ENV_ALARM_ID, ORU_ALARM_TYPE_RAISE, "sdi environment is not ready");
  }
  std::memcpy(g_agent_server_flag.str_server_type, match->text, std::strlen(match->text) + 1);
  ORU_LOG(ORU_LOG_INFO, "get server type success, type=%s", g_agent_server_flag.str_server_type);
  return 0;
}

int InitUvoEpoll() {
  g_p_event_loop = ev_loop_init();
  if (g_p_event_loop == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "epool init failed");
    return 1;
  }
  pending_msg_que_init();
  return 0;
}

void (*g_agent_exit_first)() = nullptr;

void norvane_agent_exit() {
  if (g_agent_exit_first != nullptr) g_agent_exit_first();
  oru_log_exit();
  oru_audit_log_exit();
  oru_sub_health_log_exit();
}
