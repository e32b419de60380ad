// Forwarders to the MDC, the check before a deletion and the pool deletion.
#include "handlers/storage_node_requests.h"

#include <cjson/cJSON.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include "handlers/handler_util.h"
#include "handlers/mdc_query.h"
#include "handlers/storage_pool_mdc.h"
#include "rootpath/nrv_root.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_cmd_check.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr int kStorageCheckTimeout = 600;
constexpr uint32_t kDelPoolReplyLeast = 102;  // head and retcode
// The reply text starts with the 98-byte head, so the four-byte result ends at 102, the least
// length above.
constexpr size_t kRetcodeOffset = 98;

using handler_util::JsonFree;

}  // namespace

// Null pointers and empty bodies are left to the shared forwarder, which also writes the status.
// Only the command code differs between the three forwarders here.
int norvane_agent_add_storage_node(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane agent start handle add_storage_node request");
  if (agent_post_osd_cache_info_to_mdc(req, rsp, NRV_CMD_AGENT_EXPAND_CAPACITY) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_add_storage_node failed");
    return 1;
  }
  return 0;
}

int norvane_query_power_off_requirement(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane agent start handle query_power_off_requirement request");
  // The forwarder would answer null pointers with a plain 1; this handler returns DA_ERR_PARA for
  // them.
  if (req == nullptr || rsp == nullptr) return DA_ERR_PARA;
  if (req->value == nullptr || req->length == 0) {
    rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return 1;
  }
  if (agent_post_osd_cache_info_to_mdc(req, rsp, NRV_CMD_AGENT_QRY_POWER_OFF_CONDITION) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "query_power_off_requirement failed");
    return 1;
  }
  return 0;
}

int norvane_agent_change_disk(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_change_disk request");
  if (agent_post_osd_cache_info_to_mdc(req, rsp, NRV_CMD_AGENT_REPLACE_OSD) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_change_disk failed");
    return 1;
  }
  return 0;
}

// Checks the text, parses it, checks the script against the allow-list and only then runs it. A
// refusal at any step returns before a command has been started.
int norvane_agent_check_before_del(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane agent check before del start...");
  if (req == nullptr || rsp == nullptr) return DA_ERR_PARA;
  if (req->value == nullptr || req->length == 0) {
    ORU_LOG(ORU_LOG_ERROR, "invalid request");
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  // cJSON_Parse reads up to a terminator and is given no length, so one must lie inside the body.
  // "{}" sent as two bytes is refused, while the same text with its null byte as a third goes on.
  if (memchr(req->value, '\0', req->length) == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "invalid request value: without terminator");
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  rsp->status = 0;
  rsp->length = 0;
  rsp->value = nullptr;
  // A null result covers malformed text as well as lack of memory, so a body of "{" is also
  // answered with DA_ERR_MALLOC_FAIL.
  std::unique_ptr<cJSON, JsonFree> json(cJSON_Parse(reinterpret_cast<const char *>(req->value)));
  if (json == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc pJson failed");
    rsp->status = DA_ERR_MALLOC_FAIL;
    return 1;
  }
  // path points into the parsed tree, so json has to outlive its last use below.
  const cJSON *path = cJSON_GetObjectItemCaseSensitive(json.get(), "processScriptPath");
  // A missing key, a number and an empty string all end here with DA_FAIL.
  if (!cJSON_IsString(path) || path->valuestring == nullptr || path->valuestring[0] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "invalid string json object %s", "script_name");
    rsp->status = DA_FAIL;
    return 1;
  }
  // The test sees the whole text as it was sent, before the root is applied. An allowed path
  // followed by " ; reboot" is therefore refused.
  if (!is_script_in_white_list(path->valuestring)) {
    ORU_LOG(ORU_LOG_ERROR, "invalid script to be execute [%s]", path->valuestring);
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  // The allowed product path, under the sandbox root when one is set.
  const std::string script = nrv_rooted(oru_unrooted_path(path->valuestring));
  char cmd[512] = {0};
  int n = snprintf(cmd, sizeof(cmd), "%s", script.c_str());
  // A cut path would name another file, so it is not run.
  if (n < 0 || static_cast<size_t>(n) >= sizeof(cmd)) {
    ORU_LOG(ORU_LOG_ERROR, "snprintf_s error.");
    rsp->status = DA_FAIL;
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "begin to exec command %s  .", cmd);
  shell_rsp out{};
  int ret = shell_operate_with_return(cmd, &out, kStorageCheckTimeout);
  ORU_LOG(ORU_LOG_INFO, "end to exec command %s  status %d value %s.", cmd, out.status, out.value);
  // Two results are kept apart: ret is the runner's own failure, out.status what the script
  // reported. An unreadable script reply shows up in ret, a script result of 4 in out.status.
  if (ret != 0) {
    rsp->status = ret;
    return 1;
  }
  if (out.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check before delete failed: %d", out.status);
    rsp->status = out.status;
    return 1;
  }
  return 0;
}

int norvane_agent_del_storage_pool(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (req == nullptr || rsp == nullptr) return DA_ERR_PARA;
  rsp->status = 0;
  rsp->length = 0;
  // Zeroed because the six reserved bytes are sent to the MDC too.
  agt_del_storage_pool_body_t body{};
  // The pool id alone, or the whole layout with both flags.
  constexpr uint32_t kShort = BodyFieldSize(kDelPoolFields[0], 0);
  constexpr uint32_t kFull = BodyLayoutSize(kDelPoolBody, 0);
  // Exactly two or four bytes are accepted; three or five are an error, not a shorter or longer
  // form.
  if (req->value == nullptr || (req->length != kShort && req->length != kFull)) {
    ORU_LOG(ORU_LOG_ERROR, "analyze norvane_agent_del_storage_pool (req_value_length)error, req_value_length is %d",
            static_cast<int>(req->length));
    rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return 1;
  }
  // The request has the id big-endian and the MDC body wants host order: bytes 01 02 become 258.
  body.pool_id = static_cast<uint16_t>((req->value[0] << 8) | req->value[1]);
  // The short form means forced and no rollback. In the long form 00 07 00 01 gives pool 7, not
  // forced, with rollback.
  body.force_flag = req->length == kFull ? req->value[BodyFieldOffset(kDelPoolBody, 1, 0)] : 1;
  body.is_rollback_del = req->length == kFull ? req->value[BodyFieldOffset(kDelPoolBody, 2, 0)] : 0;
  std::string reply;
  if (mdc_query_exchange(NRV_CMD_AGENT_DEL_POOL, &body, sizeof(body), &reply, rsp) != 0) return 1;
  if (reply.size() < kDelPoolReplyLeast) {
    ORU_LOG(ORU_LOG_ERROR, "recv data len(%d) is small than need.", static_cast<int>(reply.size()));
    rsp->status = DA_ERR_NET_RECV;
    return 1;
  }
  int32_t retcode = 0;
  // Offset 98 is not a multiple of four, so the value is copied out rather than read through a
  // pointer.
  memcpy(&retcode, reply.data() + kRetcodeOffset, sizeof(retcode));
  ORU_LOG(ORU_LOG_INFO, "mdc_res=%d", retcode);
  rsp->status = retcode;
  // The status keeps the MDC's full code; the return value only says whether it was zero.
  return retcode == 0 ? 0 : 1;
}
