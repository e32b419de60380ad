#include "deploy/vbs_deploy_seams.h"

#include <atomic>

#include "deploy/vbs_monitor_add.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

using Deploy = int (*)(add_vbs_req_v52 *, uint8_t);
using Remove = int (*)(const char *, const vbs_id_port_info *, int);
std::atomic<Deploy> g_add{nullptr};
std::atomic<Deploy> g_expand{nullptr};
std::atomic<Remove> g_remove{nullptr};

using WriteCfg = int (*)(add_vbs_req_v52 *, const char *, uint8_t);
using WritePg = int (*)(portgroup_info *, const char *);
using Rollback = int (*)(const char *, int32_t, const char *);
std::atomic<WriteCfg> g_write_cfg{nullptr};
std::atomic<WriteCfg> g_write_expansion_cfg{nullptr};
std::atomic<WritePg> g_write_port_groups{nullptr};
std::atomic<Rollback> g_rollback_expansion_cfg{nullptr};

}  // namespace

int start_add_vbs_to_monitor_v52(add_vbs_req_v52 *req, uint8_t version) {
  if (auto fn = g_add.load()) return fn(req, version);
  return vbs_monitor_add_v52(req, version);
}

int start_expansion_vbs_to_monitor_v52(add_vbs_req_v52 *req, uint8_t version) {
  if (auto fn = g_expand.load()) return fn(req, version);
  return vbs_monitor_expansion_v52(req, version);
}

int remove_vbs_process(const char *manager_ip, const vbs_id_port_info *vbs, int vbs_num) {
  if (auto fn = g_remove.load()) return fn(manager_ip, vbs, vbs_num);
  return vbs_monitor_remove(manager_ip, vbs, vbs_num);
}

void set_vbs_cfg_writers(const vbs_cfg_writers &writers) {
  g_write_cfg = writers.write_cfg;
  g_write_expansion_cfg = writers.write_expansion_cfg;
  g_write_port_groups = writers.write_port_groups;
  g_rollback_expansion_cfg = writers.rollback_expansion_cfg;
}

int vbs_deploy_write_cfg(add_vbs_req_v52 *req, const char *vbs_conf_file, uint8_t version) {
  if (auto fn = g_write_cfg.load()) return fn(req, vbs_conf_file, version);
  ORU_LOG(ORU_LOG_ERROR, "vbs config file writer: none registered");
  return DA_ERR_WRITE_NORVANE_FILE;
}

int vbs_deploy_write_expansion_cfg(add_vbs_req_v52 *req, const char *vbs_conf_file, uint8_t version) {
  if (auto fn = g_write_expansion_cfg.load()) return fn(req, vbs_conf_file, version);
  ORU_LOG(ORU_LOG_ERROR, "vbs expansion config file writer: none registered");
  return DA_ERR_WRITE_NORVANE_FILE;
}

int vbs_deploy_write_port_groups(portgroup_info *pg_info, const char *vbs_conf_file) {
  if (auto fn = g_write_port_groups.load()) return fn(pg_info, vbs_conf_file);
  ORU_LOG(ORU_LOG_ERROR, "vbs port group writer: none registered");
  return DA_ERR_WRITE_NORVANE_FILE;
}

int vbs_deploy_rollback_expansion_cfg(const char *manager_ip, int32_t vbs_id, const char *vbs_conf_file) {
  if (auto fn = g_rollback_expansion_cfg.load()) return fn(manager_ip, vbs_id, vbs_conf_file);
  ORU_LOG(ORU_LOG_ERROR, "vbs expansion config roll-back: none registered");
  return DA_ERR_WRITE_NORVANE_FILE;
}

void TEST_set_start_add_vbs_to_monitor_v52(Deploy fn) { g_add = fn; }
void TEST_set_start_expansion_vbs_to_monitor_v52(Deploy fn) { g_expand = fn; }
void TEST_set_remove_vbs_process(Remove fn) { g_remove = fn; }
