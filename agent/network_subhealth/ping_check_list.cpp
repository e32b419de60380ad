// Ping-check lists: validated on a copy before the device monitor sees them, applied under the
// connection's lock, their version recorded for the heartbeat. Storage netmask queries beside them.
#include "network_subhealth/ping_check_list.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <memory>

#include "config/net_subhealth_switch.h"
#include "config/oru_sys_val.h"
#include "devmon/devmon.h"
#include "handlers/replicate_ip_check.h"
#include "utility/request_layouts.h"
#include "net_module/net_script_cmd.h"
#include "net_module/net_type.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_sub_health_log.h"

namespace {

constexpr uint32_t kEntryLen = sizeof(check_entry_v51_t);
constexpr int kCheckListScriptTimeout = 600;
constexpr uint8_t kReplicationPlane = 4;
constexpr uint32_t kNetworkIpLen = BodyLayoutSize(kStorageNetworkIpBody, 0);

// The device monitor's intake of a list already checked here.
int ApplyToDevmon(char *list, uint32_t length) {
  return HandleAgentCheckIplist(reinterpret_cast<const ip_check_req_v51 *>(list), length);
}

// Atomic, so the intake can be swapped while a request on another thread is loading it.
std::atomic<int (*)(char *, uint32_t)> g_check_iplist{ApplyToDevmon};

// Only family 1 selects the IPv6 query; any other value falls to the IPv4 one.
const char *NetmaskSubCommand() {
  return g_agent_sys_val.cluster_ip_family == 1 ? "get_netmask_by_storage_ip_v22_ipv6" : "get_netmask_by_storage_ip_v22";
}

// The entry at byte offset 52 + p, copied out (the list carries no alignment).
check_entry_v51_t EntryAt(const uint8_t *list, uint64_t p) {
  // There is no bounds check here: the caller must have made sure that 52 + p + 100 bytes lie
  // within the list.
  check_entry_v51_t e;
  memcpy(&e, list + sizeof(ip_check_req_v51) + p, sizeof(e));
  return e;
}

// 100 + 64 x ip_num more bytes past p, refused when the end of the entry would leave 32 bits.
bool GrowOffset(uint64_t &p, uint32_t ip_num, const char *tag) {
  // Summed in 64 bits so that a huge ip_num shows up as a large number and does not wrap. With p =
  // 0 and ip_num = 2 the next offset is 228, which makes the list 280 bytes long with its head. p
  // keeps its old value when the step is refused.
  uint64_t next = p + kEntryLen + uint64_t{CHECK_ENTRY_PEER_LEN} * ip_num;
  if (next + sizeof(ip_check_req_v51) > UINT32_MAX) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "%sinput para failed,ip_num=%u,sizeof_post=%u", tag, ip_num,
                       static_cast<unsigned>(p));
    return false;
  }
  p = next;
  return true;
}

}  // namespace

void net_sub_health_set_check_iplist(int (*apply)(char *list, uint32_t length)) {
  // A null pointer puts the device monitor's own intake back.
  g_check_iplist.store(apply != nullptr ? apply : ApplyToDevmon);
}

int checkParaForSubPing(const norvane_agent_req_hdr *req) {
  if (req == nullptr || req->value == nullptr || req->length < PING_LIST_MIN_LEN || req->length > PING_LIST_MAX_LEN) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ls]invalid ip_check_req length:%u", req == nullptr ? 0u : req->length);
    return DA_ERR_PARA;
  }
  return DA_OK;
}

int CheckPingMsgBody(const uint8_t *list, uint32_t length) {
  // Checked here too, since this function can be called without checkParaForSubPing and copies the
  // whole head next.
  if (list == nullptr || length < sizeof(ip_check_req_v51)) return DA_ERR_PARA;
  ip_check_req_v51 head;
  memcpy(&head, list, sizeof(head));
  if (head.local_ip_num < 1 || head.local_ip_num > PING_LIST_MAX_ENTRIES) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ls]invalid para, ip_check_list->plane_num = %d",
                       static_cast<int>(head.local_ip_num));
    return DA_ERR_PARA;
  }
  uint64_t p = 0;
  // Entries vary in length with their peer count, so an entry's place is known only after stepping
  // over those before it. Two entries with 1 and 0 peers start at p = 0 and p = 164 and end the
  // list at 52 + 264 = 316 bytes.
  for (uint32_t i = 0; i < head.local_ip_num; ++i) {
    // The fixed 100 bytes must be present before EntryAt copies them; the peers are checked
    // further down, once ip_num is known.
    if (sizeof(ip_check_req_v51) + p + kEntryLen > length) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ls]net_get_storage_ip_netmask input length failed");
      return DA_ERR_PARA;
    }
    check_entry_v51_t e = EntryAt(list, p);
    // Comes before the address is logged with %s or handed to check_replicate_ip, which would
    // otherwise get text without an end.
    if (memchr(e.ip, '\0', sizeof(e.ip)) == nullptr) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ls]strcpy_s failed: %.63s, ret=%d", e.ip, -1);
      return DA_ERR_PARA;
    }
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[uvi_ping_ls]src_ip[%u]=%s storage_net_type[%u]=%hhu plane_idx[%u]=%hhu ip_num[%u]=%u",
                       i, e.ip, i, e.storage_net_type, i, e.plane_idx, i, e.ip_num);
    // Only replication entries are compared with the node's addresses. Other plane types pass with
    // whatever address text they carry.
    if (e.storage_net_type == kReplicationPlane && check_replicate_ip(e.ip) != 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ls]ip =%s is not exist", e.ip);
      return DA_ERR_NETWORK_PORT_NOT_EXIT_IP;
    }
    if (!GrowOffset(p, e.ip_num, "[uvi_ping_ls]")) return DA_ERR_PARA;
    // GrowOffset has already bounded the sum to 32 bits, so the cast in the log below loses
    // nothing. Bytes left over after the last entry are accepted.
    if (sizeof(ip_check_req_v51) + p > length) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ls]expect_iplist_size=%u error, msg_length=%u",
                         static_cast<unsigned>(sizeof(ip_check_req_v51) + p), length);
      return DA_ERR_PARA;
    }
  }
  return DA_OK;
}

// Takes a list through length check, private copy, content check, hand-over and version record, in
// that order. Each failure returns at once, so the recorded version changes only for a list the
// device monitor accepted.
int net_subhealth_ping_check(norvane_agent_req_hdr *req) {
  int ret = checkParaForSubPing(req);
  if (ret != DA_OK) return ret;
  // Written into the request before it is copied, so the copy, the recorded version and the list
  // handed over agree on at most 15 characters.
  req->value[sizeof(ip_check_req_v51::version) - 1] = '\0';
  // What is validated is also what is applied: both work on this copy, and later changes to the
  // request cannot come between them. It is freed on each return path.
  std::unique_ptr<char, decltype(&free)> copy(static_cast<char *>(malloc(req->length)), free);
  if (copy == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ls]malloc fail");
    return DA_ERR_MALLOC_FAIL;
  }
  memcpy(copy.get(), req->value, req->length);
  ret = CheckPingMsgBody(reinterpret_cast<const uint8_t *>(copy.get()), req->length);
  if (ret != DA_OK) return ret;

  char version[sizeof(ip_check_req_v51::version)];
  memcpy(version, copy.get(), sizeof(version));
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "mesg_len is %u", req->length);
  subscribe_info *info = get_devmon_subscribe_info();
  {
    // Held over both the socket test and the hand-over, so a thread that changes the connection
    // under this lock cannot do so between the two.
    std::lock_guard<std::mutex> lk(info->lock);
    // Without a connection the device monitor is not running its probes: the list is not applied, so
    // the heartbeat keeps reporting the version it does hold.
    if (info->socket.load() < 0 || g_check_iplist.load()(copy.get(), req->length) != 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ls]send msg to devmon get ping status fail");
      return DA_ERR_INNER_ERROR;
    }
  }
  // "0" marks a one-click list: run once, never the list the device monitor keeps.
  if (strcmp(version, "0") == 0) return DA_OK;
  // Reached only after a successful hand-over of a list with a version other than "0".
  set_uvi_version(version);
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[uvi_ping_ls]check ip_list status success g_uvi_version=%s", version);
  return DA_OK;
}

// Fills out only after the script has succeeded; on an earlier failure its contents are untouched.
int agent_get_storage_ip_netmask_v51(const char *src_ip, src_netmask_ip_v51 *out) {
  if (src_ip == nullptr || out == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "src_ip or storage_ip_netmask is null");
    return 1;
  }
  NetScriptCmd cmd("network_command.sh");
  cmd.Word(NetmaskSubCommand()).Arg(src_ip);
  // Asked before Run, so a refused address is reported as such and starts no script.
  if (cmd.refused()) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "refused storage ip text, nothing run");
    return 1;
  }
  shell_rsp rsp = {};
  if (cmd.Run(&rsp, kCheckListScriptTimeout) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "failed to run cmd: %s", cmd.line().c_str());
    return 1;
  }
  // The record is later sent as raw bytes, so the space behind both texts is cleared first. Each
  // text is then limited to 63 characters and a terminator.
  memset(out, 0, sizeof(*out));
  snprintf(out->src_ip, sizeof(out->src_ip), "%.63s", src_ip);
  snprintf(out->net_mask, sizeof(out->net_mask), "%.63s", rsp.value);
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "storage_ip_netmask->src_ip=%s, storage_ip_netmask->net_mask=%s", out->src_ip,
                     out->net_mask);
  return 0;
}

// Builds the answer on the stack and attaches it to rsp only when each address has its netmask.
// One failing query therefore fails the request and leaves rsp without a partial answer.
int net_get_storage_ip_netmask_v51(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (req == nullptr || rsp == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "net_get_storage_ip_netmask_v22 input pointer empty");
    return 1;
  }
  // Same bound as a minimum of 52 bytes, which the copy of the head below needs.
  if (req->value == nullptr || req->length <= 51) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "net_get_storage_ip_netmask input value failed");
    return DA_ERR_PARA;
  }
  req->value[sizeof(ip_check_req_v51::version) - 1] = '\0';
  ip_check_req_v51 head;
  memcpy(&head, req->value, sizeof(head));
  if (head.local_ip_num < 1 || head.local_ip_num > PING_LIST_MAX_ENTRIES) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "invalid para, ip_check_list->plane_num = %d", static_cast<int>(head.local_ip_num));
    return DA_ERR_PARA;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "ip_check_list->plane_num=%u", head.local_ip_num);
  net_ping_storage_mask_resp_v51 answer = {};
  uint64_t p = 0;
  for (uint32_t i = 0; i < head.local_ip_num; ++i) {
    if (sizeof(ip_check_req_v51) + p + kEntryLen > req->length) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "net_get_storage_ip_netmask input length failed");
      return DA_ERR_PARA;
    }
    check_entry_v51_t e = EntryAt(req->value, p);
    // The entry is skipped but its bytes still have to be stepped over, or the next entry would be
    // read from the wrong offset.
    if (is_ib_net_by_type(e.storage_net_type)) {
      // A LID, not an address: no netmask.
      if (!GrowOffset(p, e.ip_num, "")) return DA_ERR_PARA;
      continue;
    }
    // One byte longer than the field: an address that fills its field still gets a terminator
    // here, where CheckPingMsgBody would refuse it.
    char ip[sizeof(e.ip) + 1] = {};
    memcpy(ip, e.ip, sizeof(e.ip));
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "src_ip[%u]=%s, ip_num[%u]=%u.", i, ip, i, e.ip_num);
    if (!GrowOffset(p, e.ip_num, "")) return DA_ERR_PARA;
    if (sizeof(ip_check_req_v51) + p > req->length) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "expect_iplist_size=%u error, msg_length=%u",
                         static_cast<unsigned>(sizeof(ip_check_req_v51) + p), req->length);
      return DA_ERR_PARA;
    }
    // Indexed by the answers so far, not by i, so skipped InfiniBand entries leave no gap: if
    // entry 0 is skipped, entry 1 fills slot 0. The index grows at most once per entry and so
    // stays below 16.
    if (agent_get_storage_ip_netmask_v51(ip, &answer.ip_mask[answer.storage_ip_num]) != 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "send msg to devmon get ping status fail");
      return DA_ERR_INNER_ERROR;
    }
    ++answer.storage_ip_num;
  }
  // Success with no body: rsp->value and rsp->length stay as the caller set them.
  if (answer.storage_ip_num == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "maybe ib net.");
    return 0;
  }
  auto *body = static_cast<uint8_t *>(malloc(sizeof(answer)));
  if (body == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "malloc p_rsp->value failed: %s", strerror(errno));
    rsp->status = DA_ERR_MALLOC_FAIL;
    return DA_ERR_MALLOC_FAIL;
  }
  memcpy(body, &answer, sizeof(answer));
  // The heap block now belongs to the response, and whoever consumes that has to free it.
  rsp->value = body;
  rsp->length = sizeof(answer);
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "net_get_storage_ip_netmask is success");
  return 0;
}

int agent_get_storage_network_ip(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  // A short body or a failing script are failures: the management service must not read an empty
  // answer as the network of the address.
  if (req == nullptr || req->value == nullptr || req->length < kNetworkIpLen) {
    ORU_LOG(ORU_LOG_ERROR, "agent_get_storage_network_ip input pointer empty or request length is not %u", kNetworkIpLen);
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  // At most 63 characters are copied, so the zero in the last byte ends even a text that fills the
  // request field.
  char ip[kNetworkIpLen] = {};
  memcpy(ip, req->value, kNetworkIpLen - 1);
  ORU_LOG(ORU_LOG_INFO, "query storage network ip, storage ip:%s.", ip);
  NetScriptCmd cmd("network_command.sh");
  cmd.Word(NetmaskSubCommand()).Arg(ip);
  // Building the command runs nothing yet. The address has to pass both the general parameter
  // check and the command's own before Run.
  if (command_parameter_check(ip) != 0 || cmd.refused()) {
    ORU_LOG(ORU_LOG_ERROR, "query network ip check parameter error, may leads to cmd intrusion.");
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  shell_rsp out = {};
  int status = cmd.Run(&out, kCheckListScriptTimeout);
  if (status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "failed to run cmd: %s", cmd.line().c_str());
    // The script's own result is passed on: an answer with result=3 gives status 3.
    rsp->status = status;
    return 1;
  }
  // Zeroed because the full 64 bytes are sent, however short the text is. A text of 64 characters
  // or more fills the body without a terminator, hence the bounded %.64s in the log.
  auto *body = static_cast<uint8_t *>(calloc(1, kNetworkIpLen));
  if (body == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Failed to malloc rsp_value: %s", strerror(errno));
    rsp->status = DA_ERR_MALLOC_FAIL;
    return 1;
  }
  memcpy(body, out.value, strnlen(out.value, kNetworkIpLen));
  rsp->value = body;
  rsp->length = kNetworkIpLen;
  ORU_LOG(ORU_LOG_INFO, "end to query network ip, result=%.64s.", reinterpret_cast<const char *>(body));
  return 0;
}
