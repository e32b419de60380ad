// Liveness into the client tables, and the OSD status script.
#include "process_status.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>

#include "client_pool/agent_client_pool.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr int kOsdStatusTimeout = 30;
constexpr size_t kCmdMax = 255;

void store_byte(uint8_t &b, nrv_u8 v) { std::atomic_ref<uint8_t>(b).store(v, std::memory_order_relaxed); }

}  // namespace

void set_vfs_status(const char *p_para, nrv_u8 status) {
  if (p_para == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "set_vfs_status input para error");
    return;
  }
  int id = atoi(p_para);
  int index = -1;
  vfs_op_info_s_m *info = get_vfs_op_info_by_vfs_id(static_cast<uint32_t>(id), &index);
  if (info == nullptr || index < 0 || index >= CLIENT_POOL_MAX_INSTANCES) {
    ORU_LOG(ORU_LOG_WARN, "can't find match vfs , vfs id is %d", id);
    return;
  }
  store_byte(info->vfs_sock_info[index].vfs_status, status);
}

void set_kvs_status(const char *p_para, nrv_u8 status) {
  if (p_para == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "set_kvs_status input para error");
    return;
  }
  int id = atoi(p_para);
  int index = -1;
  process_op_info_s_m *info = get_process_op_info_by_process_id(static_cast<uint32_t>(id), &index, NODE_PROCESS_KVS);
  if (info == nullptr || index < 0 || index >= CLIENT_POOL_MAX_INSTANCES) {
    ORU_LOG(ORU_LOG_WARN, "can't find match kvs , kvs id is %d", id);
    return;
  }
  store_byte(info->process_sock_info[index].process_status, status);
}

int isOsdProcessInTstate(process_node_s *) {
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return 0;
  std::string cmd = std::string(dir) + "norvane_agent_handle_monitor_process.sh monitor_process osd_process_status";
  if (cmd.size() > kCmdMax) return 0;
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, kOsdStatusTimeout);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fail to run cmd: %s", cmd.c_str());
    return 0;
  }
  if (strcmp(rsp.value, "dead") == 0) {
    ORU_LOG(ORU_LOG_INFO, "OSD process is dead, go on killing");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "OSD process is not dead, give up killing");
  return 0;
}
