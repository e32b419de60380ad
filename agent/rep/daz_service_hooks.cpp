#include "rep/daz_service_hooks.h"

#include <string>

#include "nrv_root.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

int not_here(const char *what, norvane_agent_rsp_hdr *p_rsp) {
  ORU_LOG(ORU_LOG_ERROR, "%s: no data-service process handler registered", what);
  if (p_rsp != nullptr) {
    p_rsp->status = DA_ERR_NOT_SUPPORT_FUNCTION;
    p_rsp->length = 0;
  }
  return DA_ERR_NOT_SUPPORT_FUNCTION;
}

}  // namespace

daz_service_hooks_t g_daz_service_hooks = {};

int norvane_agent_add_daz_service_process(const uint8_t *body, nrv_u32 length, norvane_agent_rsp_hdr *p_rsp) {
  if (g_daz_service_hooks.add == nullptr) return not_here("data service process add", p_rsp);
  return g_daz_service_hooks.add(body, length, p_rsp);
}

int norvane_agent_del_daz_service_process(const uint8_t *body, nrv_u32 length, norvane_agent_rsp_hdr *p_rsp) {
  if (g_daz_service_hooks.del == nullptr) return not_here("data service process delete", p_rsp);
  return g_daz_service_hooks.del(body, length, p_rsp);
}

int norvane_agent_stop_daz_service_process_power_off(const uint8_t *body, nrv_u32 length, norvane_agent_rsp_hdr *p_rsp) {
  if (g_daz_service_hooks.stop_power_off == nullptr) return not_here("data service process stop", p_rsp);
  return g_daz_service_hooks.stop_power_off(body, length, p_rsp);
}

int norvane_agent_start_daz_service_process_power_on(const uint8_t *body, nrv_u32 length, norvane_agent_rsp_hdr *p_rsp) {
  if (g_daz_service_hooks.start_power_on == nullptr) return not_here("data service process start", p_rsp);
  return g_daz_service_hooks.start_power_on(body, length, p_rsp);
}

int norvane_agent_start_daz_service_process(const char *process_type, const char *script_path, int *error_code) {
  if (g_daz_service_hooks.restart != nullptr) return g_daz_service_hooks.restart(process_type, script_path, error_code);
  if (error_code != nullptr) *error_code = DA_ERR_NOT_SUPPORT_FUNCTION;
  return not_here("data service process restart", nullptr);
}

int norvane_agent_clear_service_driver_cfg(const char *component_type, int cluster_id) {
  if (component_type == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input component_type is illegal");
    return 1;
  }
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return 1;
  const std::string driver =
      OruShellQuote(nrv_rooted(std::string("/opt/norvane/vbs/conf/") + component_type + "_driver.cfg"));
  if (driver.empty()) return 1;
  std::string cmd = std::string(dir) + "norvane_agent_handle.sh clear_service_driver_cfg " + driver + " " +
                    std::to_string(cluster_id);
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, 60);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "clear %s_driver.cfg faild.clear clusterID=%d", component_type, cluster_id);
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "clear %s_driver.cfg success.clear clusterID=%d", component_type, cluster_id);
  cmd = std::string(dir) + "multi_pool_oper.sh notify_all_vbs_clear_driver 12";
  shell_rsp notify{};
  shell_operate(cmd.c_str(), &notify, 600);
  if (notify.status != 0) {
    ORU_LOG(ORU_LOG_INFO, "command:%s", cmd.c_str());
    return 1;
  }
  ORU_LOG(ORU_LOG_DEBUG, "send kill -%d to vbs succeed.", 12);
  return 0;
}
