// Commands 0xf06 (add OSD) and 0x913 (refresh old SSD OSD information).
#include "version/v1/osd_add.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "config/agent_ip.h"
#include "deploy/osd_deploy_seams.h"
#include "disk/disk_treat.h"
#include "disk/ssd_slots.h"
#include "handlers/body_decode.h"
#include "handlers/cluster_sn_params.h"
#include "handlers/deploy_req_decode.h"
#include "rep/vol_check.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"
#include "version/v1/osd_add_body.h"
#include "version/v1/versioned_body.h"

namespace {

constexpr int kOsdAddScriptTimeout = 600;
constexpr size_t kRefreshReplyLen = 4096;

}  // namespace

add_osd_req_v52 *pretreatment_add_osd_v52(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  p_rsp->length = 0;
  p_rsp->status = 0;
  add_osd_req_v52 *rec = analyze_add_osd_req_v52_from_v1(p_req, "add_osd");
  if (rec == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "add_osd_v1 input para failed");
    p_rsp->status = DA_ERR_PARA;
    return nullptr;
  }
  if (rec->own_side == 0) return rec;
  const int n = static_cast<int>(rec->osd_info_len / sizeof(osd_info_v52));
  const int ret = check_osd_legal_by_component(rec->osd_info, n, true);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check_osd_legal_by_component fail");
    free_add_osd_req_v52(rec);
    p_rsp->status = ret == 1 ? DA_ERR_PARA : ret;
    return nullptr;
  }
  return rec;
}

int add_osd_v52(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  p_rsp->length = 0;
  ORU_LOG(ORU_LOG_INFO, "add_osd_v51 begin");
  if (p_req == nullptr || p_req->value == nullptr || p_req->length == 0) {
    ORU_LOG(ORU_LOG_ERROR, "add osd input value failed");
    p_rsp->status = DA_ERR_PARA;
    return DA_ERR_PARA;
  }
  add_osd_req_v52 *rec = pretreatment_add_osd_v52(p_req, p_rsp);
  if (rec == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "pretreatment add osd error");
    return p_rsp->status;
  }
  std::unique_ptr<add_osd_req_v52, decltype(&free_add_osd_req_v52)> hold(rec, &free_add_osd_req_v52);
  ORU_LOG(ORU_LOG_INFO, "osd_req->own_side(%u)", rec->own_side);
  if (p_req->version > 42) {
    const int sn = norvane_agent_check_esn4params(rec->global_parameter_len, rec->global_parameter);
    if (sn != 0) {
      p_rsp->status = sn;
      return sn;
    }
  }
  const int ret = start_add_osd_to_monitor_v52(rec, p_req->version);
  if (ret == 0) {
    ORU_LOG(ORU_LOG_INFO, "add_osd_v51 end");
    p_rsp->status = 0;
  } else if (ret == DA_ERR_START_PROCESS_TIMEOUT || ret == DISK_TREAT_FORMAT_FAIL) {
    p_rsp->status = ret;
  } else {
    p_rsp->status = DA_ERR_ADD_OSD;
  }
  return p_rsp->status;
}

int add_osd_v5(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) { return add_osd_v52(p_req, p_rsp); }

int tavirn_switch_osd_v51() {
  ORU_LOG(ORU_LOG_INFO, "switch_osd_v51 begin");
  if (tavirn_start_switch_osd_to_monitor_v51() != 0) return 1;
  ORU_LOG(ORU_LOG_INFO, "add_osd_v51 end");
  return 0;
}

// ---- 0x913 ----

uint32_t refresh_old_osd_info_req_need_length(const norvane_agent_req_hdr *p_req) {
  return sizeof(uint16_t) + mdc_info_wire_width_v1(p_req->version);
}

namespace {

// Appends one "vSlot=..@slot=..@esn=.." piece to the SSD slot table. 0 or 1.
int record_old_ssd_osd(const char *piece) {
  int vslot = 0, slot = 0;
  char esn[64] = {0};
  ORU_LOG(ORU_LOG_INFO, "there is osd info:%s.", piece);
  if (sscanf(piece, "vSlot=%d@slot=%d@esn=%63[^@]", &vslot, &slot, esn) != 3) {
    ORU_LOG(ORU_LOG_ERROR, "get osd info fail");
    return 1;
  }
  pthread_mutex_lock(&g_ssd_list_mutex);
  int ret = 0;
  if (ssd_osd_info_list.ssd_osd_num < 0 || ssd_osd_info_list.ssd_osd_num >= SSD_OSD_MAX_NUM) {
    // A full table stops the refresh: what was added before stays.
    ORU_LOG(ORU_LOG_ERROR, "ssd osd table is full (%d), osd %s_%d not recorded", ssd_osd_info_list.ssd_osd_num, esn,
            vslot);
    ret = 1;
  } else {
    ssd_osd_info_t &e = ssd_osd_info_list.ssd_osd_info[ssd_osd_info_list.ssd_osd_num];
    memset(&e, 0, sizeof(e));
    e.phy_no = slot;
    e.slot_no = vslot;
    snprintf(e.phy_esn, sizeof(e.phy_esn), "%s", esn);
    snprintf(e.esn, sizeof(e.esn), "%s_%d", esn, vslot);
    ORU_LOG(ORU_LOG_INFO, "there is osd info: phy_esn: %s, esn: %s, slot: %d, vSlot: %d.", e.phy_esn, e.esn, slot, vslot);
    ++ssd_osd_info_list.ssd_osd_num;
  }
  pthread_mutex_unlock(&g_ssd_list_mutex);
  return ret;
}

}  // namespace

int norvane_agent_refresh_old_osd_info(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  p_rsp->length = 0;
  ORU_LOG(ORU_LOG_INFO, "doing refresh osd info to agent!");
  auto answer = [p_rsp](int status) {
    p_rsp->status = status;
    return status;
  };
  if (p_req == nullptr || p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input parameter p_req failed.");
    return answer(DA_ERR_PARA);
  }
  const uint32_t need = refresh_old_osd_info_req_need_length(p_req);
  ORU_LOG(ORU_LOG_DEBUG, "refresh osd info cmd,need req length=%d,actual req length=%d.", static_cast<int>(need),
          static_cast<int>(p_req->length));
  if (p_req->length < need) {
    ORU_LOG(ORU_LOG_ERROR, "input parameter p_req failed.");
    return answer(DA_ERR_PARA);
  }
  uint16_t pool_id = 0;
  // Every version reads the 644-byte entry, checked, so a body too short for it is refused.
  std::unique_ptr<mdc_info_v52_from_v1, decltype(&free)> mdc(
      analyze_uint16_t_v1(p_req, 0, &pool_id) == 0
          ? analyze_mdc_info_v52_from_v1(p_req, 2, static_cast<uint16_t>(sizeof(mdc_info_v52_from_v1)))
          : nullptr,
      &free);
  if (!mdc) {
    ORU_LOG(ORU_LOG_ERROR, "analyze req info failed.");
    return answer(DA_ERR_PARA);
  }
  if (pool_id == 0xFFFF) {
    ORU_LOG(ORU_LOG_ERROR, "get parameter pool id failed.");
    return answer(DA_ERR_PARA);
  }
  char dir[ORU_DIR_LEN] = {0};
  const std::string ips = OruShellQuote(std::string(mdc->mdc_ips, strnlen(mdc->mdc_ips, sizeof(mdc->mdc_ips))));
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0 || ips.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "sprintf_s error");
    return answer(DA_ERR_INNER_ERROR);
  }
  // The MDC address comes from the request: it reaches the script as one argument.
  const std::string cmd = std::string(dir) + "norvane_agent_handle.sh get_osd_info " + std::to_string(pool_id) + " " +
                          std::to_string(mdc->mdc_id) + " " + ips + " " + std::to_string(mdc->mdc_port);
  std::unique_ptr<char[]> value(new (std::nothrow) char[kRefreshReplyLen + 1]());
  if (!value) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_refresh_old_osd_info malloc cmd_rsp fail");
    return answer(DA_ERR_MALLOC_FAIL);
  }
  nrv_s32 status = 0;
  shell_operate_with_size(cmd.c_str(), &status, value.get(), kRefreshReplyLen, kOsdAddScriptTimeout);
  if (status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "run command not return 0  cmd:%s", cmd.c_str());
    return answer(1);
  }
  ORU_LOG(ORU_LOG_INFO, "ret=%d, len=%d, value=%s", status, static_cast<int>(strlen(value.get())), value.get());
  std::unique_ptr<char[]> text(new (std::nothrow) char[kRefreshReplyLen]());
  if (!text) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_refresh_old_osd_info malloc p_buf fail");
    return answer(DA_ERR_MALLOC_FAIL);
  }
  if (sscanf(value.get(), "osd_info:%4095s", text.get()) != 1) {
    ORU_LOG(ORU_LOG_ERROR, "shell command rsp failed,rsp=%s", value.get());
    return answer(1);
  }
  char *save = nullptr;
  for (char *piece = strtok_r(text.get(), "#", &save); piece != nullptr; piece = strtok_r(nullptr, "#", &save)) {
    if (record_old_ssd_osd(piece) != 0) return answer(1);
  }
  ORU_LOG(ORU_LOG_INFO, "doing refresh osd info to agent end!");
  return answer(0);
}
