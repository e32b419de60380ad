// The free-ARP period, the OSC configuration clean-up and the reverse-path filter setting.
#include "handlers/arp_osc_rp_filter.h"

#include <arpa/inet.h>
#include <string.h>

#include <atomic>

#include "rootpath/nrv_root.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_req.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

std::atomic<free_arp_period_fn> g_free_arp_period{nullptr};

constexpr int kScriptTimeout = 60;
constexpr const char *kRpFilterCmd =
    "/opt/kelvane/agent_safe/script/rootScript/agent_operate_sys.sh change_sys_rp_filter_for_qirt";

}  // namespace

void NrvSetFreeArpPeriodSetter(free_arp_period_fn fn) { g_free_arp_period.store(fn); }

int ModifyFreeArpPeriod(nrv_u32 period) {
  free_arp_period_fn fn = g_free_arp_period.load();
  if (fn == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "[free_arp] no free-ARP sender to take the period %u", period);
    return DA_FAIL;
  }
  return fn(period);
}

int NorvaneAgentModifyArpPeriod(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  p_rsp->length = 0;
  if (p_req == nullptr || p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "agent query parameter is null.");
    p_rsp->status = DA_ERR_PARA;
    return p_rsp->status;
  }
  if (p_req->length < BodyLayoutSize(kArpPeriodBody, 0)) {
    ORU_LOG(ORU_LOG_ERROR, "msessage length is too short %d.", static_cast<int>(p_req->length));
    p_rsp->status = DA_ERR_PARA;
    return p_rsp->status;
  }
  nrv_u32 be = 0;
  memcpy(&be, p_req->value, sizeof(be));
  nrv_u32 period = ntohl(be);
  ORU_LOG(ORU_LOG_INFO, "norvane agent modify arp period. period=%d", static_cast<int>(period));
  p_rsp->status = ModifyFreeArpPeriod(period);
  return p_rsp->status;
}

int clean_osc_related_conf_files(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  (void)p_req;
  ORU_LOG(ORU_LOG_INFO, "clean_osc_related_conf_files start.");
  if (p_rsp == nullptr) return DA_ERR_PARA;
  p_rsp->length = 0;
  char handler[ORU_DIR_LEN];
  shell_rsp rsp{};
  rsp.status = DA_FAIL;
  if (DumpOruScriptHandlerPath(handler, sizeof(handler)) == 0) {
    char cmd[ORU_DIR_LEN + 64];
    snprintf(cmd, sizeof(cmd), "%s %s", handler, "clean_osc_related_conf");
    shell_operate(cmd, &rsp, kScriptTimeout);
  }
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "clean_osc_related_conf_files error");
    p_rsp->status = DA_FAIL;
    return p_rsp->status;
  }
  p_rsp->status = DA_OK;
  return DA_OK;
}

void SetSystemRpFliterPara(void) {
  shell_rsp rsp{};
  shell_operate_without_return(nrv_rooted(kRpFilterCmd).c_str(), &rsp, kScriptTimeout);
}
