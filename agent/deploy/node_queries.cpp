#include "node_queries.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "client_pool/agent_sync_service.h"
#include "config/agent_ip.h"
#include "config/oru_ini.h"
#include "config/oru_sys_val.h"
#include "supervision/presence.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"

namespace {

int answer(norvane_agent_rsp_hdr *rsp, int status) {
  rsp->status = status;
  rsp->length = 0;
  return status == 0 ? 0 : 1;
}

}  // namespace

int norvane_agent_inquiry_primary_mdc(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (req == nullptr || rsp == nullptr) return 1;
  rsp->value = nullptr;
  const std::string file = std::string(g_uvo_p_dir) + "/mdc/conf/mdc_conf.cfg";
  char id[32] = {0};
  char port[32] = {0};
  // An absent key takes its default; only a file that cannot be read fails.
  if (read_profile_string("NRV_MID_MDC", "mdc_id", id, sizeof(id), "0", file.c_str()) == -1 ||
      read_profile_string("NRV_MID_MDC", "mdc_port", port, sizeof(port), "10001", file.c_str()) == -1) {
    ORU_LOG(ORU_LOG_ERROR, "get mdc ip and port failed.");
    return answer(rsp, DA_ERR_READ_NORVANE_FILE);
  }
  const char *loop = g_inet_family[g_agent_sys_val.cluster_ip_family == IP_FAMILY_IPV6 ? 1 : 0].loop_ip;
  char master[64] = {0};
  if (query_mdc_master(loop, atoi(port), static_cast<uint32_t>(atoi(id)), master) == -1) {
    return answer(rsp, DA_ERR_QRY_PRIMARY_MDC);
  }
  int width = get_ip_len_from_version(req->version);
  auto *buf = static_cast<uint8_t *>(calloc(1, static_cast<size_t>(width)));
  if (buf == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc message body to save mdc_master ip failed.");
    return answer(rsp, DA_ERR_MALLOC_FAIL);
  }
  memcpy(buf, master, strnlen(master, static_cast<size_t>(width) - 1));
  rsp->status = 0;
  rsp->length = static_cast<uint32_t>(width);
  rsp->value = buf;
  ORU_LOG(ORU_LOG_INFO, "query master mdc success");
  return 0;
}

int norvane_agent_query_node_env_info(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (req == nullptr || rsp == nullptr) return 1;
  rsp->value = nullptr;
  nrv_u32 flags[5] = {0};  // MDC, ZooKeeper, OSD, VBS, KVS
  if (check_node_process_existence(&flags[0], &flags[1], &flags[2], &flags[3], &flags[4]) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check check_node_process_existence failed.");
    return answer(rsp, DA_ERR_INNER_ERROR);
  }
  size_t width = static_cast<size_t>(get_ip_len_from_version(req->version));
  auto *buf = static_cast<uint8_t *>(calloc(1, width + sizeof(flags)));
  if (buf == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "%s", strerror(errno));
    ORU_LOG(ORU_LOG_ERROR, "malloc message body to save mdc role failed.");
    return answer(rsp, DA_ERR_MALLOC_FAIL);
  }
  memcpy(buf, g_agent_sys_val.manager_ip, strnlen(g_agent_sys_val.manager_ip, width));
  memcpy(buf + width, flags, sizeof(flags));
  rsp->status = 0;
  rsp->length = static_cast<uint32_t>(width + sizeof(flags));
  rsp->value = buf;
  ORU_LOG(ORU_LOG_INFO, "query node env info success, mdc:%u,zk:%u,osd:%u,vbs:%u,kvs:%u.", flags[0], flags[1], flags[2],
          flags[3], flags[4]);
  return 0;
}
