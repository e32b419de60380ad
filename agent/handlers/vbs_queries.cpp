#include "handlers/vbs_queries.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <cjson/cJSON.h>

#include <memory>
#include <string>

#include "client_pool/agent_client_pool.h"
#include "config/agent_ip.h"
#include "config/oru_sys_val.h"
#include "core/agent_node.h"
#include "handlers/mdc_exchange.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {


using DestructorMsgPtr = std::unique_ptr<send_to_mdc_msg, decltype(&send_to_mdc_msg_destructor)>;

std::string text_of(const char (&field)[CLIENT_POOL_IP_LEN]) { return std::string(field, strnlen(field, sizeof(field))); }

class VbsTableLock {
 public:
  VbsTableLock() { pthread_mutex_lock(&g_vbs_mutex); }
  ~VbsTableLock() { pthread_mutex_unlock(&g_vbs_mutex); }
};

// Calls fn(record, entry) for each connected VBS, record by record; the caller holds g_vbs_mutex.
template <typename Fn>
bool each_vbs(Fn fn) {
  const vbs_op_info_s_m *rec = g_vbs_op_info.head;
  for (int m = 0; m < g_vbs_op_info.vbs_manager_num && rec != nullptr; ++m, rec = rec->next) {
    const int n = rec->vbs_num < CLIENT_POOL_MAX_INSTANCES ? rec->vbs_num : CLIENT_POOL_MAX_INSTANCES;
    for (int i = 0; i < n; ++i) {
      if (!fn(*rec, rec->vbs_sock_info[i])) return false;
    }
  }
  return true;
}

}  // namespace

int norvane_agent_query_vbs_view(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane agent start handle quiry_vbs_view request");
  if (p_req == nullptr || p_rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null param %s", p_req == nullptr ? "p_req" : "p_rsp");
    return 1;
  }
  p_rsp->status = 0;
  p_rsp->length = 0;
  DestructorMsgPtr msg(send_to_mdc_msg_constructor(1), &send_to_mdc_msg_destructor);
  if (!msg) {
    ORU_LOG(ORU_LOG_ERROR, "alloc send msg failed");
    p_rsp->status = DA_ERR_MALLOC_FAIL;
    return 1;
  }
  msg->cmd = static_cast<int32_t>(NRV_CMD_AGENT_QRY_VBS_VIEW);
  msg->len = 0;  // the head alone
  if (norvane_agent_send_message_to_mdc(msg.get(), p_rsp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "call handle_mdc_service error %d", p_rsp->status);
    return 1;
  }
  // The checks read offsets of the whole reply: the head goes back in front of the body.
  const uint32_t recv_len = msg->recv_len + NRV_MSG_HEAD_LEN;
  std::unique_ptr<char, decltype(&free)> reply(static_cast<char *>(calloc(1, recv_len)), &free);
  if (!reply) {
    p_rsp->status = DA_ERR_MALLOC_FAIL;
    return 1;
  }
  memcpy(reply.get() + NRV_MSG_HEAD_LEN, msg->p_recv, msg->recv_len);
  int code = norvane_agent_query_vbs_view_check_mdc_resp(reply.get(), recv_len);
  if (code == 0) code = norvane_agent_query_vbs_view_gen_resp(reply.get(), p_rsp);
  if (code != 0) {
    p_rsp->status = code;
    p_rsp->length = 0;
    return 1;
  }
  return 0;
}

int norvane_agent_query_vbs_info(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_query_vbs_info start");
  if (p_req == nullptr || p_rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_query_vbs_info input para error. p_req=%p, p_rsp=%p",
            static_cast<void *>(p_req), static_cast<void *>(p_rsp));
    return 1;
  }
  auto fail = [p_rsp](cJSON *tree) {
    ORU_LOG(ORU_LOG_ERROR, "malloc pJson failed");
    cJSON_Delete(tree);
    p_rsp->status = DA_ERR_MALLOC_FAIL;
    p_rsp->length = 0;
    return static_cast<int>(DA_ERR_MALLOC_FAIL);
  };
  cJSON *list = cJSON_CreateArray();
  if (list == nullptr) return fail(nullptr);
  p_rsp->status = 0;
  p_rsp->length = 0;
  bool built;
  {
    VbsTableLock lock;
    built = each_vbs([list](const vbs_op_info_s_m &rec, const vbs_sock_info_t &vbs) {
      cJSON *item = cJSON_CreateObject();
      if (item == nullptr) return false;
      cJSON_AddItemToArray(list, item);
      const uint32_t nid = vbs.vbs_id_port_info.vbs_nid;
      if (cJSON_AddStringToObject(item, "manager_ip", text_of(rec.manager_ip).c_str()) == nullptr ||
          cJSON_AddNumberToObject(item, "vbs_num", rec.vbs_num) == nullptr ||
          cJSON_AddStringToObject(item, "vbs_ip", text_of(rec.vbs_ip).c_str()) == nullptr ||
          cJSON_AddNumberToObject(item, "vbs_nid", nid) == nullptr ||
          cJSON_AddNumberToObject(item, "vbs_port", vbs.vbs_id_port_info.vbs_port) == nullptr) {
        return false;
      }
      ORU_LOG(ORU_LOG_INFO, "norvane agent query vbs id list, get nid %d", static_cast<int>(nid));
      return true;
    });
  }
  if (!built) return fail(list);
  cJSON *root = cJSON_CreateObject();
  if (root == nullptr) return fail(list);
  cJSON_AddItemToObject(root, "vbs_list", list);
  char *text = cJSON_PrintUnformatted(root);
  cJSON_Delete(root);
  if (text == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc p_rsp->value failed");
    p_rsp->status = DA_ERR_MALLOC_FAIL;
    p_rsp->length = 0;
    return DA_ERR_MALLOC_FAIL;
  }
  // The answer owns a malloc'd copy: the text's allocator is cJSON's.
  const size_t len = strlen(text) + 1;
  auto *value = static_cast<uint8_t *>(malloc(len));
  if (value != nullptr) memcpy(value, text, len);
  cJSON_free(text);
  if (value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc p_rsp->value failed");
    p_rsp->status = DA_ERR_MALLOC_FAIL;
    return DA_ERR_MALLOC_FAIL;
  }
  p_rsp->value = value;
  p_rsp->length = static_cast<uint32_t>(len);
  ORU_LOG(ORU_LOG_INFO, "norvane agent query vbs id list, p_rsp->length=%d", static_cast<int>(p_rsp->length));
  return 0;
}

int norvane_agent_query_vbs_id_list(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane agent query vbs id list request");
  if (p_req == nullptr || p_rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Failed to parse input parameters, it is NULL.");
    return 1;
  }
  p_rsp->status = 0;
  p_rsp->length = 0;
  ORU_LOG(ORU_LOG_INFO, "g_vbs_mutex waitting.");
  VbsTableLock lock;
  ORU_LOG(ORU_LOG_INFO, "g_vbs_mutex getting.");
  uint32_t count = 0;
  each_vbs([&count](const vbs_op_info_s_m &, const vbs_sock_info_t &) {
    ++count;
    return true;
  });
  ORU_LOG(ORU_LOG_INFO, "g_vbs_mutex get.%d", g_vbs_op_info.vbs_manager_num);
  const uint32_t length = 4 + 4 * count;
  auto *body = static_cast<uint8_t *>(calloc(1, length));
  if (body == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Failed to malloc rsp_value.");
    p_rsp->status = DA_ERR_MALLOC_FAIL;
    return 1;
  }
  memcpy(body, &count, sizeof(count));
  uint32_t at = 4;
  each_vbs([&](const vbs_op_info_s_m &, const vbs_sock_info_t &vbs) {
    const uint32_t nid = vbs.vbs_id_port_info.vbs_nid;
    memcpy(body + at, &nid, sizeof(nid));
    at += 4;
    ORU_LOG(ORU_LOG_INFO, "norvane agent query vbs id list, get nid %d", static_cast<int>(nid));
    return true;
  });
  p_rsp->value = body;
  p_rsp->length = length;
  ORU_LOG(ORU_LOG_INFO, "g_vbs_mutex release.%d", g_vbs_op_info.vbs_manager_num);
  ORU_LOG(ORU_LOG_INFO, "norvane agent query vbs id list, p_rsp->length=%d", static_cast<int>(length));
  return 0;
}
