#include "rep/component_clear.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "component_monitor/component_mon.h"
#include "component_monitor/component_script.h"
#include "component_monitor/component_service.h"
#include "component_monitor/mon_cfg.h"
#include "config/oru_ini.h"
#include "nrv_root.h"
#include "rep/component_names.h"
#include "rep/lvm_flow.h"
#include "rep/rep_text.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

constexpr int kFileActionTimeout = 10;

using rep_text::copy_text;

// The install directory: 0 found, 1 read failure, 2 not installed (both logged).
int install_of(const char *component_type, char *buf, int size) {
  int ret = get_component_install_path(component_type, buf, size);
  if (ret == 2) {
    ORU_LOG(ORU_LOG_INFO, "not find %s install path", component_type);
  } else if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "read %s install path fail", component_type);
    ret = 1;
  }
  return ret;
}

process_logo record_of(const char *component_type, const char *process_type, nrv_u32 cluster_id, const char *install) {
  process_logo r{};
  copy_text(r.component_type, component_type);
  copy_text(r.process_type, process_type);
  copy_text(r.install_path, install);
  r.clusterId = cluster_id;
  return r;
}

void ccdb_server_cleared(const char *process_type) {
  if (strcmp(process_type, "ccdb_server") != 0) return;
  g_ds_need_resume_rep_ccdb = true;
  g_ds_ccdb_ok = false;
}

}  // namespace

int for_each_list_item(const std::string &list, const std::function<int(const std::string &)> &each) {
  size_t start = 0;
  while (true) {
    size_t at = list.find('@', start);
    int ret = each(list.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (ret != 0) return ret;
    if (at == std::string::npos) return 0;
    start = at + 1;
  }
}

int clear_component_process_by_type(const char *component_type, const char *process_type, nrv_u32 cluster_id,
                                    const process_info *process_array, int num) {
  char install[256] = {0};
  int ret = install_of(component_type, install, sizeof(install));
  if (ret != 0) return ret == 2 ? 0 : 1;
  process_logo r = record_of(component_type, process_type, cluster_id, install);
  for (int i = 0; i < num; ++i) {
    snprintf(r.para, sizeof(r.para), "%u", process_array[i].nodeId);
    r.mon_type = process_array[i].monitor_type == 1 ? shell_type : fifo_type;
    if (component_mon_del_process(&r) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "mon process fail. component type=%s clusterId=%u process type=%s nodeId=%s",
              component_type, cluster_id, process_type, r.para);
      return 1;
    }
    if (component_stop_process(&r) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "stop process fail. component type=%s clusterId=%u process type=%s nodeId=%s",
              component_type, cluster_id, process_type, r.para);
      return 1;
    }
    if (component_clear_process(&r) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "clear process fail. component type=%s clusterId=%u process type=%s nodeId=%s",
              component_type, cluster_id, process_type, r.para);
      return 1;
    }
  }
  return 0;
}

int clear_process_mon_cfg_by_type(const char *component_type, const char *process_type, nrv_u32 cluster_id) {
  const std::string file = component_mon_file(component_type, cluster_id);
  if (component_monitor_script("remove", "clear_cfg_by_type",
                               {file, process_type, component_type, std::to_string(cluster_id)},
                               kFileActionTimeout) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "remove cfg fail");
    return 1;
  }
  return 0;
}

int clear_process_cluster_info_by_type(const char *component_type, const char *process_type, nrv_u32 cluster_id) {
  ORU_LOG(ORU_LOG_INFO, "clear process cluster info begin");
  const std::string file = component_mon_file(component_type, cluster_id);
  if (component_monitor_script("remove", "clear_cluster_info",
                               {file, process_type, component_type, std::to_string(cluster_id)},
                               kFileActionTimeout) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "remove cfg fail");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "clear process cluster info successfully");
  return 0;
}

int clear_process_mon_cfg(const process_logo *record) {
  if (record == nullptr) return 1;
  const std::string file = component_mon_file(record->component_type, record->clusterId);
  if (component_monitor_script("remove", "clear_one_process",
                               {file, record->process_type, record->para, record->component_type,
                                std::to_string(record->clusterId)},
                               kFileActionTimeout) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "remove mon_cfg fail");
    return 1;
  }
  return 0;
}

int clear_process_cfg(const char *component_type, const char *process_type, nrv_u32 cluster_id) {
  char install[256] = {0};
  int ret = install_of(component_type, install, sizeof(install));
  if (ret != 0) return ret == 2 ? 0 : 1;
  if (remove_file(process_cfg_file(install, process_type).c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "remove cfg fail");
    return 1;
  }
  if (clear_process_cluster_info_by_type(component_type, process_type, cluster_id) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "clear cfg fail");
    return 1;
  }
  if (strcmp(process_type, "ccdb_server") == 0 && clear_lvm_flow_control("dr_ccdb") != 0) {
    ORU_LOG(ORU_LOG_ERROR, "clear lvm fail");
  }
  return 0;
}

int norvane_agent_rollback_process_by_type(const char *component_type, const char *process_type, nrv_u32 cluster_id,
                                           const process_info *process_array, int num) {
  if (component_type == nullptr || process_type == nullptr || process_array == nullptr || num <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "param is wrong");
    return DA_ERR_PARA;
  }
  ORU_LOG(ORU_LOG_INFO, "to be clear process by type. component_type=%s cluster=%u process_name=%s", component_type,
          cluster_id, process_type);
  if (clear_component_process_by_type(component_type, process_type, cluster_id, process_array, num) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fail to clear process.");
    return DA_ERR_CLEAR_NODE;
  }
  if (clear_process_mon_cfg_by_type(component_type, process_type, cluster_id) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fail to clear process monitor configuration file.");
    return DA_ERR_CLEAR_NODE;
  }
  if (clear_process_cfg(component_type, process_type, cluster_id) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fail to clear process configuration file.");
    return DA_ERR_CLEAR_NODE;
  }
  ccdb_server_cleared(process_type);
  ORU_LOG(ORU_LOG_INFO, "rollback process by type successfully");
  return 0;
}

int stop_component_process(const component_delete_process_req_t *body, const nrv_u32 *node_ids, int num) {
  if (body == nullptr || (num > 0 && node_ids == nullptr)) return 1;
  char install[256] = {0};
  int ret = install_of(body->component_type, install, sizeof(install));
  if (ret != 0) return ret == 2 ? 0 : 1;
  process_logo r = record_of(body->component_type, body->process_type, body->controlClusterId, install);
  const bool delete_cluster = strcmp(body->process_type, "cm") == 0 &&
                              strncmp(body->reserved, "deleteCluster", sizeof(body->reserved)) == 0;
  for (int i = 0; i < num; ++i) {
    nrv_u32 id = 0;
    memcpy(&id, node_ids + i, sizeof(id));
    snprintf(r.para, sizeof(r.para), "%u", id);
    const char *failed = nullptr;
    if (set_mem_mon_status(&r, 1) != 0) {
      failed = "set mem monitor status fail.";
    } else if (component_stop_process(&r) != 0) {
      failed = "stop process fail.";
    } else if (delete_cluster && component_clear_process_data(&r) != 0) {
      failed = "clear process data fail.";
    } else if (component_clear_process(&r) != 0) {
      failed = "clear process fail.";
    } else if (component_mon_del_process(&r) != 0) {
      failed = "mon process fail.";
    } else if (clear_process_mon_cfg(&r) != 0) {
      failed = "clear monitor configuration file fail.";
    }
    if (failed != nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "%s component type=%s clusterId=%u process type=%s nodeId=%s", failed, r.component_type,
              r.clusterId, r.process_type, r.para);
      return 1;
    }
  }
  return 0;
}

int clear_process_by_type(const char *component_type, nrv_u32 cluster_id, const char *process_type) {
  if (component_type == nullptr || process_type == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param is wrong");
    return DA_ERR_PARA;
  }
  process_info *list = nullptr;
  int count = 0;
  int ret = read_process_cfg(component_type, cluster_id, process_type, &list, &count);
  if (ret == 0 && count > 0) {
    ret = norvane_agent_rollback_process_by_type(component_type, process_type, cluster_id, list, count);
    free(list);
    return ret;
  }
  free(list);
  if (ret != 0 && count != 0 && ret != DA_ERR_PROCESS_MONITOR) return DA_ERR_READ_NORVANE_FILE;
  ORU_LOG(ORU_LOG_INFO, "monitor file read error, file will be clear");
  if (clear_process_mon_cfg_by_type(component_type, process_type, cluster_id) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fail to clear process monitor configuration file.");
    return DA_ERR_CLEAR_NODE;
  }
  if (clear_process_cfg(component_type, process_type, cluster_id) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fail to clear process configuration file.");
    return DA_ERR_CLEAR_NODE;
  }
  return 0;
}

int remove_component_cfg(const char *component_type, nrv_u32 cluster_id) {
  const std::string file = component_mon_file(component_type, cluster_id);
  if (remove_file(file.c_str()) != 0 ||
      component_monitor_script("remove", "clear_component", {std::to_string(cluster_id), component_type},
                               kFileActionTimeout) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "remove cfg fail");
    return 1;
  }
  return 0;
}

int remove_component_list_cfg(const char *component_type) {
  if (component_monitor_script("remove", "clear_component_list", {component_type}, kFileActionTimeout) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "remove cfg fail");
    return 1;
  }
  return 0;
}

int clear_component_by_type(const char *component_type, nrv_u32 cluster_id) {
  const std::string file = nrv_rooted(COMPONENT_CLUSTER_INFO_FILE);
  const std::string key = std::string(component_type) + "_" + std::to_string(cluster_id) + "_process_type";
  char value[1024] = {0};
  int ret = read_profile_string("DEFAULT", key.c_str(), value, sizeof(value), "0", file.c_str());
  if (ret == 1) {
    ORU_LOG(ORU_LOG_INFO, "not_find_profile_string failed, file=%s,key=%s", file.c_str(), key.c_str());
    if (remove_component_cfg(component_type, cluster_id) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "remove component config fail");
      return DA_ERR_REMOVE_FILE;
    }
    return 0;
  }
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "read_profile_string failed, file=%s,key=%s", file.c_str(), key.c_str());
    return DA_ERR_READ_NORVANE_FILE;
  }
  return for_each_list_item(value, [&](const std::string &piece) {
    ORU_LOG(ORU_LOG_INFO, "clear process by type:%s", piece.c_str());
    int r = clear_process_by_type(component_type, cluster_id, piece.c_str());
    if (r != 0) ORU_LOG(ORU_LOG_ERROR, "fail to clear process by type.");
    return r;
  });
}

int clear_process_by_type_with_cluster_id(const char *component_type, nrv_u32 cluster_id, const char *process_type) {
  if (process_type != nullptr && strncmp(process_type, "ALL_PROCESS", 32) == 0) {
    return clear_component_by_type(component_type, cluster_id);
  }
  return clear_process_by_type(component_type, cluster_id, process_type);
}

int norvane_agent_clear_process_by_type(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp, int clear_flag) {
  if (p_req == nullptr || p_rsp == nullptr || p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param is wrong");
    return 1;
  }
  p_rsp->status = 0;
  p_rsp->length = 0;
  const nrv_u32 need = sizeof(component_delete_process_req_t);
  if (p_req->length != need) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,need_len=%u real_len=%u", need, p_req->length);
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  auto *body = reinterpret_cast<component_delete_process_req_t *>(p_req->value);
  ORU_LOG(ORU_LOG_INFO, "to be clear process. component_type=%s cluster=%u process_name=%s", body->component_type,
          body->controlClusterId, body->process_type);
  int ret = 0;
  if (clear_flag != 0) {
    ret = clear_process_by_type(body->component_type, body->controlClusterId, body->process_type);
    if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "fail to clear process by type.");
  } else {
    ret = clear_component_by_type(body->component_type, body->controlClusterId);
    if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "fail to clear component by type.");
  }
  if (ret != 0) {
    p_rsp->status = ret;
    return 1;
  }
  return 0;
}

int CheckClearProcessPara(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp,
                          component_delete_process_req_t **clear_req) {
  if (p_req == nullptr || p_rsp == nullptr || p_req->value == nullptr || clear_req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param is wrong");
    return 1;
  }
  const nrv_u32 need = sizeof(component_delete_process_req_t);
  if (p_req->length < need) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong, need_len=%u real_len=%u", need, p_req->length);
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  auto *body = reinterpret_cast<component_delete_process_req_t *>(p_req->value);
  nrv_s16 num = 0;
  memcpy(&num, p_req->value + offsetof(component_delete_process_req_t, num), sizeof(num));
  if (p_req->length > need && num != -1) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,need_len=%u real_len=%u", need, p_req->length);
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  if (check_service_name_legal(body->component_type, 64) != 0 || check_service_name_legal(body->process_type, 32) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "component_type or process_type illegal");
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  *clear_req = body;
  return 0;
}
