#include "agent_shm_handle.h"

#include <stdio.h>
#include <sys/un.h>
#include <syslog.h>

#include <algorithm>
#include <string>

#include "monitor/agent_watchdog.h"
#include "nrv_shm_comm.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "config/oru_sys_val.h"
#include "rootpath/nrv_root.h"
#include "shm_control.h"
#include "shm_mem_class.h"
#include "shm_sock.h"
#include "shm_wrap_log.h"

namespace {

constexpr int kScriptTimeout = 600;
constexpr size_t kDirMax = 256;
constexpr size_t kCmdMax = 512;
constexpr int kInitShmTries = 3;
constexpr uint32_t kWatchdogTimeout = 10;

uint8_t g_agent_shm_master_service_t = AGENT_SHM_MASTER_WATCHDOG_SLOT;

// "<script folder><name>", or false after logging the formatting failure.
bool script_command(const char *name, std::string *cmd) {
  char dir[kDirMax] = {};
  bool ok = DumpOruScriptDirPath(dir, sizeof dir) == 0;
  *cmd = std::string(dir) + name;
  if (!ok || cmd->size() >= kCmdMax) {
    ORU_LOG(ORU_LOG_ERROR, "sprintf_s failed. command = %s.", cmd->c_str());
    return false;
  }
  return true;
}

// The script's status; its answer's value, which says why it failed, in *said.
int run_script(const std::string &cmd, std::string *said = nullptr) {
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, kScriptTimeout);
  if (said != nullptr) *said = rsp.value;
  return rsp.status;
}

// The shm library's last line on this thread: its failures say why only there.
thread_local std::string t_shm_last_line;

}  // namespace

void agent_shm_log_writer(const char *text, int) {
  t_shm_last_line = text != nullptr ? text : "";
  while (!t_shm_last_line.empty() && t_shm_last_line.back() == '\n') t_shm_last_line.pop_back();
  oru_syslog(LOG_INFO, "[%s,%d] %s:[shm]%s\n", "agent_shm_handle", __LINE__, __func__, text);
}

void agent_shm_master_thread_set_hb(void *arg) {
  if (arg != nullptr) agent_thread_set_hb(*static_cast<uint8_t *>(arg));
}

int agent_create_defult_shm(void) {
  std::string cmd;
  if (!script_command("plog_init_shm.sh", &cmd)) return 1;
  for (int left = kInitShmTries - 1;; --left) {
    int err = run_script(cmd);
    if (err == 0) break;
    ORU_LOG(ORU_LOG_ERROR, "Failed to create default shm! err=%d.", err);
    if (left == 0) return 1;
    ORU_LOG(ORU_LOG_INFO, "Retry to init default shm! times=%d", left);
  }
  // The instance file lies under the agent's root, as every fixed path of the product does.
  std::string file = nrv_rooted(AGENT_DEFAULT_SHM_FILE);
  // Its control socket lies beside it: under a long root (a sandbox's) that path passes what a local
  // socket takes, and the instance cannot be made. Said here, once: the shared-memory library's own
  // line goes to the system log.
  const std::string sock = file.substr(0, file.rfind('/') + 1) + SHM_UNIX_SOCK_NAME;
  if (sock.size() >= sizeof(sockaddr_un::sun_path)) {
    ORU_LOG(ORU_LOG_WARN, "socket path %s is longer than the %zu bytes a local socket takes: no default shm instance",
            sock.c_str(), sizeof(sockaddr_un::sun_path) - 1);
  }
  int ret = p_shm_master_ins_add(AGENT_DEFAULT_SHM_INS_ID, file.c_str(), SHM_DEFAULT_INS_SIZE);
  if (ret == 0) {
    int err = run_script(cmd);
    if (err != 0) {
      ORU_LOG(ORU_LOG_ERROR, "Failed to create default shm! err=%d.", err);
      return 1;
    }
  }
  ORU_LOG(ORU_LOG_INFO, "Create default shm instence ret[%d].", ret);
  return ret;
}

// The largest block any class gives, fixed or buddy: no message buffer can be larger.
uint32_t largest_block_class() {
  int32_t largest = 0;
  for (const shm_mem_class_t *table : {p_shm_get_fixed_mem_class(), p_shm_get_variable_mem_class()}) {
    for (int i = 0; i < SHM_FIXED_CLASS_NUM; ++i) largest = std::max(largest, table[i].size);
  }
  return static_cast<uint32_t>(largest);
}

int agent_shm_init(void) {
  std::string cmd;
  if (!script_command("create_shm_dir.sh", &cmd)) return 1;
  std::string said;
  int err = run_script(cmd, &said);
  if (err != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Failed to create shm dir! err=%d. create_shm_dir.sh says: %s", err,
            said.empty() ? "(nothing)" : said.c_str());
    return 1;
  }
  p_shm_set_client_log_writer(agent_shm_log_writer);
  p_shm_set_log_writer(agent_shm_log_writer);
  const char *conf = g_agent_sys_val.client_shm_array_conf;
  if (conf[0] != '\0' && p_shm_analysis_conf(conf) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Failed to init shm conf! conf value=%s.", conf);
    return 1;
  }
  shm_sock_set_max_seg_len(largest_block_class());
  plog_client_shm_master_set_hb(6, agent_shm_master_thread_set_hb, &g_agent_shm_master_service_t);
  agent_regsiter_inner_thread(g_agent_shm_master_service_t, kWatchdogTimeout, nullptr);
  t_shm_last_line.clear();
  int ret = p_shm_master_init();
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Failed to init shm master! error=%d. The shm library's last line: %s", ret,
            t_shm_last_line.empty() ? "(none)" : t_shm_last_line.c_str());
    return 1;
  }
  agent_create_defult_shm();
  return 0;
}

int InitUvoShmModule(void) { return agent_shm_init() != 0 ? 1 : 0; }
