/*
 * Asks the node's script for its PCIe ids and turns the '@'-separated answer into subscription
 * entries. The walk uses a string_view over the script's answer and copies each id into its fixed
 * field. reg->num is written last, so after a failing script reg is as the caller left it.
 */
#include "network_subhealth/pcie_subscribe.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <string_view>

#include "net_module/net_script_cmd.h"
#include "utility/oru_sub_health_log.h"

namespace {
constexpr int kSubscribeScriptTimeout = 600;
// One less than the field, so an id cut to this length still ends in a zero byte.
constexpr size_t kPcieIdMax = sizeof(devmon_reg_class_PCIe::pcie_id) - 1;
}  // namespace

int get_pcie_subscribe_msg(devmon_subcribe_reg *reg) {
  if (reg == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "parameter is null");
    return 1;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "start to get pcie subscribe message...");
  NetScriptCmd cmd("net_sub_health/pcie_op.sh");
  cmd.Word("query_pcie_id");
  shell_rsp rsp = {};
  if (cmd.Run(&rsp, kSubscribeScriptTimeout) != 0) return 1;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "query devices pcie_id, value=%s", rsp.value);

  // Ids separated by '@', each usually followed by one. An id longer than its field keeps its first
  // 31 characters and the walk goes on at the next '@', never inside the cut id.
  std::string_view rest(rsp.value);
  uint32_t num = 0;
  while (!rest.empty()) {
    if (num >= DEVMON_SUBSCRIBE_MAX) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "pcie id is too much, only return max number");
      break;
    }
    size_t at = rest.find('@');
    std::string_view id = rest.substr(0, at);
    // An empty id ends the list without failing the call: the answer "@" gives 0 entries and
    // return value 0.
    if (id.empty()) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "can't find pcie-ids, value:%s", rsp.value);
      break;
    }
    devmon_reg_class_PCIe &e = reg->entry[num].pcie;
    // Has to come before the copy: the zeroes left behind the id are its terminator.
    memset(&reg->entry[num], 0, sizeof(reg->entry[num]));
    memcpy(e.pcie_id, id.data(), std::min(id.size(), kPcieIdMax));
    e.event_mask = 0xFFFFFFFFu;
    ++num;
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "num:%u, pcid_id:%s", num, e.pcie_id);
    rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
  }
  reg->num = num;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "register pcie device successfully, number:%u", num);
  return 0;
}
