#include "deploy/post_clear_osd.h"

#include "disk/disk_treat.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

int post_process_clear_osd(const post_process_clear_osd_node_req *record) {
  if (record == nullptr) return 1;
  const int main_count = record->main_storage.param_len / static_cast<int>(sizeof(disk_esn_stru));
  const int cache_count = record->cache.param_len / static_cast<int>(sizeof(disk_esn_stru));
  ORU_LOG(ORU_LOG_INFO, "post_process_clear_osd main_storage_count(%d) cache_storage_count(%d)", main_count,
          cache_count);
  const main_storage_cache_parameter *lists[] = {&record->main_storage, &record->cache};
  for (const main_storage_cache_parameter *list : lists) {
    const int count = list->param_len / static_cast<int>(sizeof(disk_esn_stru));
    for (int i = 0; i < count; ++i) ORU_LOG(ORU_LOG_INFO, "disk esn[%d]=%s", i, list->para[i].esn);
  }
  for (const main_storage_cache_parameter *list : lists) {
    const int count = list->param_len / static_cast<int>(sizeof(disk_esn_stru));
    for (int i = 0; i < count; ++i) {
      if (posttreatment_disk(list->para[i].esn) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "posttreatment_disk(%s) failed.", list->para[i].esn);
        return 1;
      }
    }
  }
  ORU_LOG(ORU_LOG_INFO, "posttreatment_disk all disks ok");
  return 0;
}

int post_process_clear_osd_node(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (rsp == nullptr) return 1;
  if (req == nullptr || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "post_process_clear_osd_node value input pointer empty");
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  post_process_clear_osd_node_req *record = analyze_post_process_clear_osd_req(req);
  if (record == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "post_process_clear_osd_node req null");
    rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return 1;
  }
  rsp->status = 0;
  rsp->length = 0;
  rsp->value = nullptr;
  ORU_LOG(ORU_LOG_INFO, "post_process_clear_osd_node:poolId=%d", record->poolId);
  const int ret = post_process_clear_osd(record);
  free_post_process_clear_osd_req(record);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "post_process_clear_osd_node failed");
    rsp->status = DA_FAIL;
    return 1;
  }
  return 0;
}
