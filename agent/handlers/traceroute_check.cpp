// The traceroute check: the request's groups batched, each batch one script run.
#include "handlers/traceroute_check.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "handlers/handler_util.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr int kTracerouteTimeout = 600;
constexpr size_t kTracerouteAnswer = 2048;

using handler_util::JsonFree;

// The group's port: the first element of its "dst_port" array when that is a number.
const cJSON *GroupPort(const cJSON *group, const cJSON *dst_port) {
  if (group->string == nullptr || group->child == nullptr) return nullptr;
  const cJSON *ports = cJSON_GetObjectItemCaseSensitive(dst_port, group->string);
  if (!cJSON_IsArray(ports) || ports->child == nullptr || !cJSON_IsNumber(ports->child)) return nullptr;
  return ports->child;
}

}  // namespace

int IsParameterNull(const cJSON *dst_port, const cJSON *dst_addr, const cJSON *protocol, const cJSON *addr_type) {
  return dst_port == nullptr || dst_addr == nullptr || protocol == nullptr || addr_type == nullptr ? 1 : 0;
}

void batch_storage_ip(traceroute_batch *batch, const cJSON *group, const cJSON *dst_port) {
  const cJSON *port = GroupPort(group, dst_port);
  if (port == nullptr) return;
  char number[32];
  snprintf(number, sizeof number, "%.0f", port->valuedouble);
  int taken = 0;
  for (const cJSON *addr = group->child; addr != nullptr && taken < kTracerouteGroupAddrs; addr = addr->next, ++taken) {
    if (addr->string == nullptr) continue;
    batch->ips += addr->string;
    batch->ips += ",";
    batch->ports += number;
    batch->ports += ",";
    ++batch->count;
  }
}

int traceroute_plan(const char *body, size_t length, std::vector<traceroute_batch> *batches, std::string *protocol,
                    std::string *addr_type) {
  std::unique_ptr<cJSON, JsonFree> req(cJSON_ParseWithLength(body, length));
  if (req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "traceroute request is not JSON");
    return DA_ERR_PARA;
  }
  const cJSON *dst_port = cJSON_GetObjectItemCaseSensitive(req.get(), "dst_port");
  const cJSON *dst_addr = cJSON_GetObjectItemCaseSensitive(req.get(), "dst_addr");
  const cJSON *proto = cJSON_GetObjectItemCaseSensitive(req.get(), "protocol");
  const cJSON *type = cJSON_GetObjectItemCaseSensitive(req.get(), "addr_type");
  if (IsParameterNull(dst_port, dst_addr, proto, type) != 0 || !cJSON_IsString(proto) || !cJSON_IsString(type)) {
    ORU_LOG(ORU_LOG_ERROR, "dst_port or dst_addr or protocol or addr_type is NULL");
    return DA_ERR_PARA;
  }
  *protocol = proto->valuestring;
  *addr_type = type->valuestring;
  traceroute_batch batch;
  for (const cJSON *group = dst_addr->child; group != nullptr; group = group->next) {
    batch_storage_ip(&batch, group, dst_port);
    if (batch.count > kTracerouteBatchAbove) {
      batches->push_back(std::move(batch));
      batch = traceroute_batch();
    }
  }
  // What the last groups gathered runs too, even when the very last group was skipped.
  if (batch.count > 0) batches->push_back(std::move(batch));
  return 0;
}

int parser_traceroute_result(char *value, cJSON *answer, t_traceroute_check *records, int max_records) {
  static const shell_rsp_parser_body kFields[] = {
      {"%s", offsetof(t_traceroute_check, storage_ip), 64},
      {"%s", offsetof(t_traceroute_check, src_ip), 64},
      {"%d", offsetof(t_traceroute_check, result), 0},
  };
  memset(records, 0, sizeof(t_traceroute_check) * static_cast<size_t>(max_records));
  std::string text = value;
  int n = parser_shell_rsp_with_size(value, records, sizeof(t_traceroute_check), max_records, kFields, 3);
  if (n <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "analyze shell command response failed return string=%s ret=%d", text.c_str(), n);
    return DA_ERR_RUN_SHELL;
  }
  for (int i = 0; i < n; ++i) {
    if (records[i].result == 0) continue;
    ORU_LOG(ORU_LOG_WARN, "Some traceroute check failed,to ip: %s,result: %d", records[i].storage_ip, records[i].result);
    if (cJSON_AddStringToObject(answer, records[i].storage_ip, records[i].src_ip) == nullptr) return DA_ERR_MALLOC_FAIL;
  }
  return 0;
}

namespace {

// One batch's script run, its failures added to answer: 0 or the answer's status.
int RunBatch(const traceroute_batch &batch, const std::string &protocol, const std::string &addr_type, cJSON *answer) {
  char dir[ORU_DIR_LEN] = {0};
  std::string words[] = {OruShellQuote(batch.ports), OruShellQuote(batch.ips), OruShellQuote(protocol),
                         OruShellQuote(addr_type)};
  bool ok = DumpOruScriptDirPath(dir, sizeof dir) == 0;
  for (const std::string &w : words) ok = ok && !w.empty();
  if (!ok) {
    ORU_LOG(ORU_LOG_ERROR, "format traceroute_check command failed");
    return DA_ERR_PARA;
  }
  std::string cmd = std::string(dir) + "network_command.sh traceroute_check " + words[0] + " " + words[1] + " " +
                    words[2] + " " + words[3];
  std::vector<char> value(kTracerouteAnswer, '\0');
  nrv_s32 status = -1;
  shell_operate_with_size(cmd.c_str(), &status, value.data(), value.size(), kTracerouteTimeout);
  if (status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "traceroute_check script failed, status %d", status);
    return DA_ERR_RUN_SHELL;
  }
  value.back() = '\0';
  t_traceroute_check records[kTracerouteMaxRecords];
  return parser_traceroute_result(value.data(), answer, records, kTracerouteMaxRecords);
}

}  // namespace

int traceroute_check(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "traceroute_check start");
  rsp->status = DA_ERR_PARA;
  rsp->length = 0;
  rsp->value = nullptr;
  if (req == nullptr || req->value == nullptr || req->length == 0) return DA_ERR_PARA;
  std::vector<traceroute_batch> batches;
  std::string protocol;
  std::string addr_type;
  if (traceroute_plan(reinterpret_cast<const char *>(req->value), req->length, &batches, &protocol, &addr_type) != 0) {
    return DA_ERR_PARA;
  }
  std::unique_ptr<cJSON, JsonFree> answer(cJSON_CreateObject());
  if (answer == nullptr) return DA_ERR_PARA;
  for (const traceroute_batch &batch : batches) {
    int ret = RunBatch(batch, protocol, addr_type, answer.get());
    if (ret != 0) {
      rsp->status = ret;
      return ret;
    }
  }
  char *text = cJSON_PrintUnformatted(answer.get());
  if (text == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc p_rsp->value failed");
    rsp->status = DA_ERR_MALLOC_FAIL;
    return DA_ERR_MALLOC_FAIL;
  }
  size_t len = strlen(text) + 1;
  auto *body = static_cast<uint8_t *>(malloc(len));
  if (body == nullptr) {
    cJSON_free(text);
    rsp->status = DA_ERR_MALLOC_FAIL;
    return DA_ERR_MALLOC_FAIL;
  }
  memcpy(body, text, len);
  cJSON_free(text);
  rsp->status = 0;
  rsp->length = static_cast<uint32_t>(len);
  rsp->value = body;
  ORU_LOG(ORU_LOG_INFO, "traceroute_check end");
  return 0;
}
