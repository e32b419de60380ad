// "mdc info change" (1093): the MDC list becomes URL texts written into the configuration files of the
// process types concerned, which are then told to re-read them.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "config/oru_runtime_cfg.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

constexpr const char *kGlobal = "global";
constexpr size_t kUrlLenV0 = 4096;
constexpr size_t kEntryLenV0 = 64;
constexpr size_t kUrlLenFe = 12288;
constexpr size_t kUrlLenBe = 24576;
constexpr size_t kEntryLen = 288;

constexpr mdc_url_map_entry MDC_URL_MAPS[] = {
    {CHANGE_CFG_OSD, "osd_mdc_url", ADDR_FE},
    {CHANGE_CFG_VBS, "vbs_mdc_url", ADDR_FE},
    {CHANGE_CFG_VBS, "client_mdc_url", ADDR_FE},
    {CHANGE_CFG_MDC, "mdc_url", ADDR_FE},
    {CHANGE_CFG_VFS, "vfs_mdc_url", ADDR_FE},
    {CHANGE_CFG_VFS_VBS, "vbs_mdc_url", ADDR_FE},
    {CHANGE_CFG_VFS_VBS, "client_mdc_url", ADDR_FE},
    {CHANGE_CFG_VFS_VBS, "vfs_mdc_url", ADDR_FE},
    {CHANGE_CFG_KVS, "kvs_mdc_url", ADDR_FE},
    {CHANGE_CFG_KVS, "client_mdc_url", ADDR_FE},
    {CHANGE_CFG_PLOGCLIENT, "vbs_mdc_url_2", ADDR_FE},
    {CHANGE_CFG_PLOGCLIENT, "client_mdc_url_2", ADDR_FE},
};

constexpr mdc_url_map_entry_v52_t MDC_URL_MAPS_V1[] = {
    {CHANGE_CFG_OSD, "global", "osd_mdc_url_2", ADDR_FE},
    {CHANGE_CFG_OSD, "global", "osd_mdc_be_url_2", ADDR_BE},
    {CHANGE_CFG_VBS, "global", "vbs_mdc_url_2", ADDR_FE},
    {CHANGE_CFG_VBS, "NRV_MID_PLOGCLIENT", "plogclient_mdc_url_2", ADDR_FE},
    {CHANGE_CFG_VBS, "NRV_MID_PLOGCLIENT_CLIENT", "plog_client_mdc_url_2", ADDR_FE},
    {CHANGE_CFG_VBS, "global", "client_mdc_url_2", ADDR_FE},
    {CHANGE_CFG_MDC, "global", "mdc_url_2", ADDR_FE},
    {CHANGE_CFG_MDC, "global", "mdc_be_url_2", ADDR_BE},
    {CHANGE_CFG_VFS, "global", "vfs_mdc_url_2", ADDR_FE},
    {CHANGE_CFG_VFS_VBS, "global", "vbs_mdc_url_2", ADDR_FE},
    {CHANGE_CFG_VFS_VBS, "global", "client_mdc_url_2", ADDR_FE},
    {CHANGE_CFG_VFS_VBS, "global", "vfs_mdc_url_2", ADDR_FE},
    {CHANGE_CFG_KVS, "global", "kvs_mdc_url_2", ADDR_FE},
    {CHANGE_CFG_KVS, "global", "client_mdc_url_2", ADDR_FE},
    {CHANGE_CFG_PLOGCLIENT, "global", "vbs_mdc_url_2", ADDR_FE},
    {CHANGE_CFG_PLOGCLIENT, "global", "vbs_mdc_be_url_2", ADDR_BE},
    {CHANGE_CFG_PLOGCLIENT, "global", "client_mdc_url_2", ADDR_FE},
    {CHANGE_CFG_PLOGCLIENT, "global", "client_mdc_be_url_2", ADDR_BE},
};

bool row_matches(nrv_u16 row_type, nrv_u16 process_type) {
  return process_type == CHANGE_CFG_ALL || row_type == process_type;
}

// Joins "id:address:port" entries with commas. An entry longer than entry_len - 1 characters or a list
// longer than len - 1 is refused whole: a cut URL would silently drop controllers from the processes'
// configuration.
template <typename Rec>
int construct_url(const Rec *records, int num, char *buff, size_t len, size_t entry_len,
                  const char *(*addr)(const Rec &)) {
  if (records == nullptr || buff == nullptr || len == 0) return 1;
  buff[0] = '\0';
  std::string url;
  for (int i = 0; i < num; ++i) {
    char entry[kEntryLen];
    int n = snprintf(entry, entry_len, "%d:%s:%d,", records[i].mdc_id, addr(records[i]), records[i].mdc_port);
    if (n < 0 || static_cast<size_t>(n) >= entry_len) {
      ORU_LOG(ORU_LOG_ERROR, "snprintf_s error");
      return 1;
    }
    if (url.size() + static_cast<size_t>(n) >= len) {
      ORU_LOG(ORU_LOG_ERROR, "strcat_s error");
      return 1;
    }
    url += entry;
  }
  if (!url.empty()) url.pop_back();
  memcpy(buff, url.c_str(), url.size() + 1);
  return 0;
}

const char *fe_v0(const mdc_info &r) { return r.mdc_ip; }
const char *be_v0(const mdc_info &r) { return r.mdc_be_ip; }
const char *fe_v52(const mdc_info_v52_from_v1 &r) { return r.mdc_ips; }
const char *be_v52(const mdc_info_v52_from_v1 &r) { return r.mdc_be_ips; }

int notify_mdc_change(const char *uviip, nrv_u16 process_type, norvane_agent_rsp_hdr *p_rsp) {
  if (dynamic_conf_notify_process_by_sig(ALL_POOL, uviip, process_type, ORU_NOTIFY_SIGNAL) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "notify process fail");
    p_rsp->status = DA_ERR_NOTIFY_PROCESS_FAIL;
    p_rsp->length = 0;
    return DA_ERR_NOTIFY_PROCESS_FAIL;
  }
  p_rsp->status = 0;
  return 0;
}

}  // namespace

int dynamic_construct_mdc_url(const mdc_info *records, int num, char *buff, size_t len, ADDR_TYPE type) {
  return construct_url<mdc_info>(records, num, buff, len, kEntryLenV0, type == ADDR_BE ? be_v0 : fe_v0);
}

int dynamic_construct_mdc_url_v52(const mdc_info_v52_from_v1 *records, int num, char *buff, size_t len,
                                  ADDR_TYPE type) {
  return construct_url<mdc_info_v52_from_v1>(records, num, buff, len, kEntryLen, type == ADDR_BE ? be_v52 : fe_v52);
}

int norvane_agent_change_mdc_info(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input para failed");
    return 1;
  }
  if (p_req->value == nullptr || check_change_mdc_req(p_req, 0) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "input para failed");
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  p_rsp->status = 0;
  p_rsp->length = 0;
  if (change_mdc_msg_ntoh(p_req) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "input para failed");
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  mdc_change *head = reinterpret_cast<mdc_change *>(p_req->value);
  nrv_u16 process_type = head->process_type;
  int num = head->mdc_info_len / static_cast<int>(BodyRecordSize(kMdcChangeBody, 0));
  char url[kUrlLenV0];
  if (dynamic_construct_mdc_url(head->info, num, url, sizeof(url), ADDR_FE) != 0) {
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "mdc url:%s", url);
  for (const mdc_url_map_entry &row : MDC_URL_MAPS) {
    if (!row_matches(row.type, process_type)) continue;
    int ret = dynamic_write_param(ALL_POOL, head->uviip, row.type, row.key, url, kGlobal, 0);
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "uviip=%s,process_type=%hu,key=%s,value=%s", head->uviip, row.type, row.key, url);
      ORU_LOG(ORU_LOG_ERROR, "uviip=%s,process_type=%hu,key=%s,value=%s", head->uviip, process_type, row.key, url);
      p_rsp->status = ret;
      p_rsp->length = 0;
      ORU_LOG(ORU_LOG_ERROR, "change mdc url fail (ret=%d)", ret);
      return ret;
    }
  }
  return notify_mdc_change(head->uviip, process_type, p_rsp);
}

int norvane_agent_change_mdc_info_v52(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr || p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input para failed");
    return 1;
  }
  if (check_change_mdc_req(p_req, p_req->version) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "input para failed");
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  p_rsp->status = 0;
  p_rsp->length = 0;
  mdc_change_v52 head;
  int num = 0;
  int offset = 0;
  if (analyze_mdc_msg_v52(p_req, &head, &num, &offset) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "analyze_mdc_msg_v52 failed");
    p_rsp->status = DA_FAIL;
    return 1;
  }
  size_t size = static_cast<size_t>(num) * sizeof(mdc_info_v52_from_v1);
  auto *records = static_cast<mdc_info_v52_from_v1 *>(ORU_ZMALLOC(size));
  if (records == nullptr) {
    ORU_LOG_ERRNO(errno);
    ORU_LOG(ORU_LOG_ERROR, "malloc mdc_info failed, size=%d", static_cast<int>(size));
    p_rsp->status = DA_ERR_MALLOC_FAIL;
    return 1;
  }
  change_mdc_msg_ntoh_v52(p_req, offset, records, num);
  std::string fe(kUrlLenFe, '\0');
  std::string be(kUrlLenBe, '\0');
  if (dynamic_construct_mdc_url_v52(records, num, fe.data(), fe.size(), ADDR_FE) != 0 ||
      dynamic_construct_mdc_url_v52(records, num, be.data(), be.size(), ADDR_BE) != 0) {
    UVO_MEM_FREE(records);
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  UVO_MEM_FREE(records);
  ORU_LOG(ORU_LOG_INFO, "mdc url:%s, mdc be url:%s", fe.c_str(), be.c_str());
  for (const mdc_url_map_entry_v52_t &row : MDC_URL_MAPS_V1) {
    if (!row_matches(row.type, head.process_type)) continue;
    const char *url = row.addrType == ADDR_BE ? be.c_str() : fe.c_str();
    int ret = dynamic_write_param(ALL_POOL, head.uviip, row.type, row.key, url, row.section, 0);
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "uviip=%s,process_type=%hu,key=%s,value=%s", head.uviip, row.type, row.key, fe.c_str());
      ORU_LOG(ORU_LOG_ERROR, "uviip=%s,process_type=%hu,key=%s,value=%s", head.uviip, row.type, row.key, be.c_str());
      p_rsp->status = ret;
      p_rsp->length = 0;
      ORU_LOG(ORU_LOG_ERROR, "change mdc url fail (ret=%d)", ret);
      return ret;
    }
  }
  return notify_mdc_change(head.uviip, head.process_type, p_rsp);
}
