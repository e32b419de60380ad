// The uplink port rule of an iSCSI address on a VLAN, applied by the network script.
#include <arpa/inet.h>
#include <string.h>

#include <string>

#include "client_pool/table_common.h"
#include "config/agent_ip.h"
#include "utility/request_layouts.h"
#include "iscsi/agent_iscsi.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

constexpr uint32_t kOpTypeLen = kUplinkRuleFields[0].size;
static_assert(BodyFieldOffset(kUplinkRuleBody, 1, 0) == kOpTypeLen && kUplinkRuleFields[1].size == 4 &&
              BodyFieldOffset(kUplinkRuleBody, 2, 0) == kOpTypeLen + 4 && kUplinkRuleFields[2].address);
constexpr uint32_t kMaxVlan = 4095;

bool Begins(const char *text, const char *word) { return strncmp(text, word, strlen(word)) == 0; }

}  // namespace

int get_error_code(int script_status) {
  switch (script_status) {
    case 45: return 501045;
    case 46: return 501046;
    case 47: return 501047;
    default: return 501044;
  }
}

int config_port_rule(const char *op_type, uint32_t vlan_id, const char *iscsi_ip) {
  ORU_LOG(ORU_LOG_INFO, "start to config uplink port rule, type:%s, vlanId:%u, iscsi_ip:%s", op_type, vlan_id,
          iscsi_ip);
  return client_pool::RunAgentScriptStatus("network_command.sh",
                                           {"config_uplink_port_rule", op_type, std::to_string(vlan_id), iscsi_ip},
                                           600);
}

int config_uplink_port_rule(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane agent config uplink port rule start");
  if (req == nullptr || rsp == nullptr || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input request msg or response msg is NULL");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "request msg cmd code:0x%x, length:%u", req->type, req->length);
  uint32_t ip_len = static_cast<uint32_t>(get_ip_len_from_version(req->version));
  uint32_t need = BodyLayoutSize(kUplinkRuleBody, req->version);
  if (req->length < need) {
    ORU_LOG(ORU_LOG_ERROR, "check request msg length failed, msg_length=%u, need length:%u", req->length, need);
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  char op_type[kOpTypeLen];
  memcpy(op_type, req->value, kOpTypeLen);
  op_type[kOpTypeLen - 1] = '\0';
  uint32_t vlan;
  memcpy(&vlan, req->value + kOpTypeLen, sizeof(vlan));
  vlan = ntohl(vlan);
  char ip[64] = {0};
  memcpy(ip, req->value + kOpTypeLen + 4, ip_len < 64 ? ip_len : 63);
  ip[63] = '\0';
  if (!Begins(op_type, "forbid") && !Begins(op_type, "cancelforbid")) {
    ORU_LOG(ORU_LOG_ERROR, "op_type is invalid");
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  if (vlan > kMaxVlan) {
    ORU_LOG(ORU_LOG_ERROR, "vlanId is invalid");
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  if (command_parameter_check(ip) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "iscsi ip is invalid");
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  int status = config_port_rule(op_type, vlan, ip);
  if (status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "run shell script to config uplink port rule failed");
    rsp->status = get_error_code(status);
    return 1;
  }
  rsp->status = 0;
  ORU_LOG(ORU_LOG_INFO, "norvane agent config uplink port rule end");
  return 0;
}
