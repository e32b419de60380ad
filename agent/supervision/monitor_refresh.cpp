// Reloading supervision from the monitored-process file, and command 0x781.
#include "monitor_refresh.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "monitor_load.h"
#include "monitor_ops.h"
#include "presence.h"
#include "process_monitor.h"
#include "refresh_body.h"
#include "supervision_seams.h"
#include "config/oru_ini.h"
#include "monitor/agent_exit_hook.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"
#include "supervision_helpers.h"

namespace {

constexpr int kRefreshMaxPools = 128;

using supervision_helpers::monitor_file;

[[noreturn]] void end_agent(bool close_fds) { agent_exit(0, close_fds); }

}  // namespace

int get_process_param(const char *section, const char *process_type, int para_flag, char *param) {
  if (section == nullptr || process_type == nullptr || param == nullptr) return 1;
  if (para_flag != 2) {
    param[0] = '\0';
    ORU_LOG(ORU_LOG_INFO, "no param =%s", process_type);
    return 0;
  }
  std::string key = std::string(process_type) + "_para";
  if (read_profile_string(section, key.c_str(), param, MONITOR_PARAM_LEN, "0", monitor_file().c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "read_profile_string failed, process_para=%s", param);
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "read_profile_string success, process_para=%s", param);
  return 0;
}

int refresh_process_to_memory(const char *section, const char *process_name, const char *process_type,
                              nrv_u16 poolId, int para_flag, int need_start_flag, nrv_u16 vnode_id, nrv_u16 add_flag) {
  if (section == nullptr || process_name == nullptr || process_type == nullptr) return -1;
  ORU_LOG(ORU_LOG_INFO, "refresh_process_to_memory start, process_section=%s, process_type=%s, para_flag=%d", section,
          process_type, para_flag);
  monitor_flag_t flag{0, need_start_flag, 0};
  std::string key = std::string(process_type) + "_is_monitor";
  char value[MONITOR_PARAM_LEN] = {0};
  int result = 0;
  if (read_profile_string(section, key.c_str(), value, sizeof(value), "0", monitor_file().c_str()) != 0) {
    // Nothing says whether it is supervised: report it, change nothing.
    ORU_LOG(ORU_LOG_ERROR, "process isn't monitored when read file, process_name=%s, process_type=%s", process_name,
            process_type);
    result = -1;
  } else {
    bool monitored = strcmp(value, "True") == 0;
    ORU_LOG(ORU_LOG_INFO, "process %s, process_name=%s, process_type=%s",
            monitored ? "is monitored" : "isn't monitored", process_name, process_type);
    char para[MONITOR_PARAM_LEN] = {0};
    if (get_process_param(section, process_type, para_flag, para) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "add_monitor_process_to_memory failed, p_name=%s", process_name);
      return -1;
    }
    result = monitored ? add_monitor_process_to_memory(process_name, para, poolId, &flag, vnode_id, add_flag)
                       : del_monitor_process_from_memory(process_name, para);
  }
  if (result != 0) ORU_LOG(ORU_LOG_ERROR, "refresh_process_to_memory failed.");
  return result;
}

int one_monitor_process_refresh(const char *process_name, nrv_u16 poolId, int need_start_flag) {
  if (process_name == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "process_name is NULL.");
    return -1;
  }
  ORU_LOG(ORU_LOG_DEBUG, "start to refresh process: %s to memory.", process_name);
  char type[PROCESS_NAME_LEN] = {0};
  if (string_upper_to_lower(process_name, type, sizeof(type)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "string_upper_to_lower failed.");
    return -1;
  }
  int para_flag = check_process_para(process_name, "NOT_NULL");
  if (para_flag != 2 && para_flag != 3) {
    ORU_LOG(ORU_LOG_ERROR, "failed to check the process_name para: %s", process_name);
    return -1;
  }
  std::string num_key = poolId == NO_POOL_ID ? std::string(type) + "_num"
                                             : std::string(type) + "_" + std::to_string(poolId) + "_num";
  std::string section = std::string(process_name) + "_PROCESS";
  char value[MONITOR_PARAM_LEN] = {0};
  int r = read_profile_string(section.c_str(), num_key.c_str(), value, sizeof(value), "0", monitor_file().c_str());
  if (r == 0) {
    if (refresh_multi_process_to_memory(section.c_str(), process_name, type, poolId, need_start_flag) == -1) {
      ORU_LOG(ORU_LOG_ERROR, "Refresh [%s] process failed.", process_name);
      return -1;
    }
  } else if (r == 1) {
    int single = refresh_process_to_memory(section.c_str(), process_name, type, poolId, para_flag, need_start_flag, 0, 0);
    if (single != 0) {
      ORU_LOG(ORU_LOG_ERROR, "Refresh [%s] process failed,%d.", process_name, single);
      return single;
    }
  } else {
    ORU_LOG(ORU_LOG_ERROR, "Read %s from %s failed.", num_key.c_str(), section.c_str());
    return -1;
  }
  ORU_LOG(ORU_LOG_DEBUG, "end to refresh process: %s to memory.", process_name);
  return 0;
}

int start_refresh_process_by_poolId(const char *process_name, int need_start_flag) {
  if (process_name == nullptr) return -1;
  if (strcmp(process_name, "OSD") != 0) {
    int r = one_monitor_process_refresh(process_name, NO_POOL_ID, need_start_flag);
    if (r != 0) ORU_LOG(ORU_LOG_ERROR, "Refresh %s process failed %d.", process_name, r);
    return r;
  }
  nrv_u16 ids[kRefreshMaxPools];
  if (get_storage_pool_array("osd", 1, ids, kRefreshMaxPools) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "failed to get pool array: osd");
    return -1;
  }
  for (int i = 0; i < kRefreshMaxPools && ids[i] != NO_POOL_ID; ++i) {
    if (one_monitor_process_refresh("OSD", ids[i], need_start_flag) == -1) {
      ORU_LOG(ORU_LOG_ERROR, "Refresh OSD process failed, pool_id[%hu]", ids[i]);
    }
  }
  return 0;
}

int monitor_process_refresh(int need_start_flag, const char *action) {
  char dir[ORU_DIR_LEN] = {0};
  std::string quoted = OruShellQuote(action == nullptr ? "" : action);
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0 || quoted.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "snprintf_s error");
    end_agent(false);
  }
  std::string cmd =
      std::string(dir) + "norvane_agent_handle_monitor_process.sh monitor_process check_other_process_exist " + quoted;
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, 600);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "failed to run cmd: %s", cmd.c_str());
    ORU_LOG(ORU_LOG_ERROR, "cannot get process for monitor thread.now agent exit.");
    end_agent(false);
  }
  char names[MONITOR_PROCESS_NAMES_LEN] = {0};
  if (query_all_monitor_process(names, sizeof(names)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "failed to query all monitor process_name.");
    ORU_LOG(ORU_LOG_ERROR, "cannot get process for monitor thread.now agent exit.");
    end_agent(false);
  }
  char name[PROCESS_NAME_LEN] = {0};
  size_t collected = 0;
  for (size_t i = 0; names[i] != '\0'; ++i) {
    if (names[i] != '@') {
      if (collected >= PROCESS_NAME_LEN - 1) {
        ORU_LOG(ORU_LOG_ERROR, "failed to get one monitor process_name, the length is out.");
        return 1;
      }
      name[collected++] = names[i];
      continue;
    }
    name[collected] = '\0';
    int r = start_refresh_process_by_poolId(name, need_start_flag);
    if (r != 0) {
      ORU_LOG(ORU_LOG_ERROR, "Failed to Refresh [%s] process to memory.", name);
      if (r == -4 && need_start_flag == 0) end_agent(true);
    }
    collected = 0;
    memset(name, 0, sizeof(name));
  }
  return 0;
}

int norvane_agent_refresh_monitor_process_list(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane agent start norvane_agent_refresh_monitor_process_list.");
  if (req == nullptr || rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s", req == nullptr ? "p_req" : "p_rsp");
    return DA_ERR_PARA;
  }
  rsp->status = 0;
  rsp->length = 0;
  if (req->value == nullptr || req->length == 0) {
    ORU_LOG(ORU_LOG_ERROR, "invalid req no msg");
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  std::string action;
  switch (monitor_refresh_read_action(req->value, req->length, &action)) {
    case RefreshBody::kNotJson:
      ORU_LOG(ORU_LOG_ERROR, "malloc pJson failed");
      rsp->status = DA_ERR_MALLOC_FAIL;
      rsp->length = 0;
      return DA_ERR_MALLOC_FAIL;
    case RefreshBody::kNoAction:
      ORU_LOG(ORU_LOG_ERROR, "invalid string json object.");
      rsp->status = DA_ERR_MALLOC_FAIL;
      return 1;
    case RefreshBody::kOk:
      break;
  }
  ORU_LOG(ORU_LOG_INFO, "pAction %s", action.c_str());
  if (action == "delete_host") send_jbod_resume_alarm();
  if (monitor_process_refresh(1, action.c_str()) != 0) ORU_LOG(ORU_LOG_ERROR, "monitor_process_refresh failed");
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_refresh_monitor_process_list succeed.");
  rsp->status = 0;
  return 0;
}
