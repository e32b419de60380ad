// Command 0x40 / 0xffe: OSD registration to the monitor.
#include "version/v1/osd_monitor.h"

#include <pthread.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "core/agent_node.h"
#include "deploy/osd_conf_check.h"
#include "disk/disk_lists.h"
#include "handlers/osd_list_decode.h"
#include "network_subhealth/network_subhealth.h"
#include "supervision/monitor_ops.h"
#include "supervision/monitor_thread.h"
#include "supervision/process_monitor.h"
#include "supervision/script_line.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_list.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

int add_osd_to_monitor_before_checker(const add_osd_to_mdc_req *req, storage_param *storage_block) {
  if (req == nullptr || req->osd_info_len == 0 || req->osd_info == nullptr || storage_block == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "analyze_osd_info_req error, or no need add monitor osd");
    return DA_ERR_ANALYZE_REQ_HDR;
  }
  const nrv_u16 pool = req->osd_info[0].pool_id;
  if (norvane_agent_qry_pool_stoarge_info(pool, storage_block) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "no found storage pool(%hu) info", pool);
    return DA_ERR_POOL_NOT_FOUND;
  }
  if (storage_block->osd_status != 1) {
    ORU_LOG(ORU_LOG_INFO, "pool[%hu] run status is not ok.", pool);
    return 0;
  }
  (void)clear_osd_flush_cfg();
  if (check_osd_conf(pool) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check_osd_conf failed");
    return DA_ERR_OSD_CONF_IS_MISSING;
  }
  return 0;
}

int norvane_agent_add_osd_info_to_monitor(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_add_node_osd_to_monitor request");
  net_sub_health_up_nic();
  p_rsp->status = 0;
  p_rsp->length = 0;
  uint8_t reason = 0;
  int osd_num = 0;
  std::unique_ptr<add_osd_to_mdc_req, decltype(&free_add_osd_to_mdc)> req(analyze_osd_info_req(p_req, &reason, &osd_num),
                                                                           &free_add_osd_to_mdc);
  if (reason == 1 && (!req || req->osd_info == nullptr || req->osd_info_len == 0)) {
    ORU_LOG(ORU_LOG_INFO, "sub health flag and osd info is null, reason_flag=%u", reason);
    return 0;
  }
  auto pool = std::make_unique<storage_param>();
  int ret = add_osd_to_monitor_before_checker(req.get(), pool.get());
  if (ret != 0) {
    p_rsp->status = ret;
    return ret;
  }
  // One read of the HDD list serves every OSD of the request.
  auto hdd = std::make_unique<dm_dev_lis_t>();
  if (aio_dm_get_hdd_disk_info(hdd.get()) != 0) ORU_LOG(ORU_LOG_ERROR, " failed to get disk_info");
  const int n = static_cast<int>(req->osd_info_len / sizeof(osd_info_v52));
  int ok = 0, fail = 0;
  pthread_mutex_lock(&g_monitor_op_osd_mutex);
  for (int i = 0; i < n; ++i) {
    const osd_info_v52 &osd = req->osd_info[i];
    if (del_same_esn_monitor_process("OSD", osd.osd_sn, osd.pool_id, 0) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "del_same_esn_monitor_process failed");
      p_rsp->status = DA_ERR_PROCESS_MONITOR;
      ++fail;
      continue;
    }
    (void)da_clean_process_start_heartbeat("OSD", osd.osd_sn);
    if (add_monitor_process_for_osd_batch("OSD", osd.osd_sn, osd.pool_id, 0, 1,
                                          hdd.get(), "OSD_PROCESS",
                                          osd.vnode_id, 0) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "i=%d OSD(%s) is add to monitor fail~~~", i, osd.osd_sn);
      p_rsp->status = DA_ERR_PROCESS_MONITOR;
      ++fail;
    } else {
      ORU_LOG(ORU_LOG_INFO, "OSD(%s) is add to monitor OK----------", osd.osd_sn);
      ++ok;
    }
  }
  pthread_mutex_unlock(&g_monitor_op_osd_mutex);
  ORU_LOG(ORU_LOG_INFO, "%d number OSD is add to monitor successful, %d number fail----------", ok, fail);
  return p_rsp->status;
}
