// The dispatchers and the name lookups over the dispatch tables.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "core/agent_intake.h"
#include "core/dispatch_tables.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

using namespace nrv_core;

namespace {

norvane_agent_rsp_hdr *new_rsp() {
  auto *rsp = static_cast<norvane_agent_rsp_hdr *>(calloc(1, sizeof(norvane_agent_rsp_hdr)));
  if (rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "errno=%d, norvane_agent_handle malloc norvane_agent_rsp failed", errno);
    return nullptr;
  }
  rsp->status = DA_ERR_TYPE;
  return rsp;
}

// The version rule shared by the synchronous and component tables: the exact version at once, else
// the last row of the highest version not above the request's.
template <typename Row, size_t N, typename Match>
int find_row(const Row (&rows)[N], uint8_t version, Match match) {
  int best = -1;
  int best_version = 0;
  for (size_t i = 0; i < N; ++i) {
    if (!match(rows[i])) continue;
    if (rows[i].version == version) return static_cast<int>(i);
    if (rows[i].version <= version && rows[i].version >= best_version) {
      best = static_cast<int>(i);
      best_version = rows[i].version;
    }
  }
  return best;
}

void copy_name(char *dst, int len, const char *name) {
  if (len <= 0) return;
  size_t n = strnlen(name, static_cast<size_t>(len - 1));
  memcpy(dst, name, n);
  dst[n] = '\0';
}

// The name of the first row of code, copied into code_meaning (a row without a name is logged and
// leaves it as it was); false when no row has the code.
template <typename Row, size_t N>
bool copy_row_name(const Row (&rows)[N], uint16_t code, int type, char *code_meaning, int len) {
  for (const auto &row : rows) {
    if (row.type != code) continue;
    if (row.name == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "Failed to get the code meaning of cmd  [ %d ] , the name is NULL.", type);
    } else {
      copy_name(code_meaning, len, row.name);
    }
    return true;
  }
  return false;
}

}  // namespace

const norvane_agent_op_func *GetOpFunc(uint64_t *num) {
  if (num == nullptr) return nullptr;
  *num = kOpFuncRows;
  return kOpFunc;
}

const norvane_agent_op_func *GetOpToolApiFunc(uint64_t *num) {
  if (num == nullptr) return nullptr;
  *num = kOpToolApiFuncRows;
  return kOpToolApiFunc;
}

const norvane_service_op_func *GetComponentOpFunc(uint64_t *num) {
  if (num == nullptr) return nullptr;
  *num = kComponentOpFuncRows;
  return kComponentOpFunc;
}

const norvane_agent_async_op_func *GetAsyncOpFunc(uint64_t *num) {
  if (num == nullptr) return nullptr;
  *num = kAsyncOpFuncRows;
  return kAsyncOpFunc;
}

int GetOpFuncIndex(uint16_t type, uint8_t version, uint16_t service_version) {
  return find_row(kOpFunc, version, [&](const norvane_agent_op_func &r) {
    return r.type == type && r.service_version == service_version;
  });
}

norvane_agent_rsp_hdr *norvane_agent_handle(norvane_agent_req_hdr *req) {
  if (req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_handle input para failed");
    return nullptr;
  }
  norvane_agent_rsp_hdr *rsp = new_rsp();
  if (rsp == nullptr) return nullptr;
  uint32_t word = static_cast<uint32_t>(req->type);
  uint16_t code = get_code_type_from_req(word);
  uint16_t service_version = get_service_version_from_req(word);
  if (g_agent_core_hooks.checkUpgradeMode != nullptr) {
    int upgrade = g_agent_core_hooks.checkUpgradeMode(word);
    if (upgrade != 0) {
      ORU_LOG(ORU_LOG_ERROR, "commands(0x%x) are not allowed in upgrade mode.", word);
      rsp->status = upgrade;
      return rsp;
    }
  }
  if (code >= NRV_TOOL_TYPE_MIN && code <= NRV_TOOL_TYPE_MAX) {
    for (const auto &row : kOpToolApiFunc) {
      if (row.type != code || row.service_version != service_version) continue;
      if (row.func == nullptr) {
        ORU_LOG(ORU_LOG_ERROR, "regist call function error, request type=[0x%x]", word);
        rsp->status = DA_ERR_NOT_SUPPORT_FUNCTION;
        continue;
      }
      rsp->status = DA_OK;
      row.func(req, rsp);
    }
    return rsp;
  }
  int idx = GetOpFuncIndex(code, req->version, service_version);
  if (idx < 0) {
    ORU_LOG(ORU_LOG_ERROR, "no find call function,version=%hhu, request type=0x%x", req->version, word);
    rsp->status = DA_ERR_NOT_SUPPORT_FUNCTION;
    return rsp;
  }
  const norvane_agent_op_func &row = kOpFunc[idx];
  if (row.func == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "regist call function error, request type=[0x%x]", word);
    rsp->status = DA_ERR_NOT_SUPPORT_FUNCTION;
    return rsp;
  }
  rsp->status = DA_OK;
  ORU_LOG(ORU_LOG_INFO, "begin to handle type[0x%x]", word);
  row.func(req, rsp);
  ORU_LOG(ORU_LOG_INFO, "end to handle type[0x%x]", word);
  return rsp;
}

norvane_agent_rsp_hdr *norvane_agent_handle_component(norvane_agent_req_hdr *req) {
  if (req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_handle input para failed");
    return nullptr;
  }
  norvane_agent_rsp_hdr *rsp = new_rsp();
  if (rsp == nullptr) return nullptr;
  uint32_t word = static_cast<uint32_t>(req->type);
  int idx = find_row(kComponentOpFunc, req->version,
                     [&](const norvane_service_op_func &r) { return static_cast<uint32_t>(r.type) == word; });
  if (idx < 0) {
    ORU_LOG(ORU_LOG_ERROR, "no find call function,version=%hhu, request type=%x", req->version, word);
    rsp->status = DA_ERR_NOT_SUPPORT_FUNCTION;
    return rsp;
  }
  if (kComponentOpFunc[idx].func == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "regist call function error, request type=%x", word);
    rsp->status = DA_ERR_NOT_SUPPORT_FUNCTION;
    return rsp;
  }
  rsp->status = DA_OK;
  kComponentOpFunc[idx].func(req, rsp);
  return rsp;
}

int norvane_agent_get_msg_op_type(uint32_t code) {
  uint16_t c = get_code_type_from_req(code);
  for (const auto &row : kAsyncOpFunc) {
    if (row.type == c) return 1;
  }
  return 0;
}

int async_ev_bussiness_handle(norvane_agent_req_hdr *req, int fd, ev_user_data_t *p_user_data) {
  if (req == nullptr || p_user_data == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "%s", req == nullptr ? "req is null" : "p_user_data is null");
    return DA_ERR_PARA;
  }
  uint32_t word = static_cast<uint32_t>(req->type);
  uint16_t code = get_code_type_from_req(word);
  uint16_t service_version = get_service_version_from_req(word);
  int best = -1;
  for (size_t i = 0; i < kAsyncOpFuncRows; ++i) {
    const auto &row = kAsyncOpFunc[i];
    if (row.type != code || row.service_version != service_version) continue;
    if (row.version == req->version) {
      best = static_cast<int>(i);
      break;
    }
    if (best < 0 || row.version >= kAsyncOpFunc[best].version) best = static_cast<int>(i);
  }
  if (best < 0) {
    ORU_LOG(ORU_LOG_ERROR, "no found function.(version=%hhu,type=0x%x)", req->version, word);
    return DA_ERR_TYPE;
  }
  if (kAsyncOpFunc[best].func == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "regist call function error, request type=[0x%x]", word);
    return DA_ERR_NOT_SUPPORT_FUNCTION;
  }
  ORU_LOG(ORU_LOG_INFO, "handle async msg ,type=0x%x)", word);
  return kAsyncOpFunc[best].func(req, fd, p_user_data);
}

int norvane_agent_msg_need_header(uint16_t type) {
  for (const auto &row : kNeedHeaderOpFunc) {
    if (row.type == type) return 0;
  }
  return 1;
}

int get_needheader_op_func_name_by_type(norvane_agent_req_hdr *req, char *code_meaning, int len) {
  if (code_meaning == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Parameter is NULL.");
    return 1;
  }
  if (req == nullptr) return 1;
  constexpr uint32_t kNameBodyMin = 128;
  if (req->value != nullptr && req->length >= kNameBodyMin) {
    char name[kNameBodyMin + 1];
    memcpy(name, req->value, kNameBodyMin);
    name[kNameBodyMin] = '\0';
    copy_name(code_meaning, len, name);
    return 0;
  }
  ORU_LOG(ORU_LOG_ERROR, "Failed to get the code meaning of cmd  [ %d ] , the name is NULL.", req->type);
  return 1;
}

int get_op_func_name_by_type(norvane_agent_req_hdr *req, char *code_meaning, int len) {
  if (code_meaning == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Parameter is NULL.");
    return 1;
  }
  if (req == nullptr) return 1;
  uint16_t code = get_code_type_from_req(static_cast<uint32_t>(req->type));
  if (norvane_agent_msg_need_header(code) == 0) return get_needheader_op_func_name_by_type(req, code_meaning, len);
  return copy_row_name(kOpFunc, code, req->type, code_meaning, len) ? 0 : 1;
}

int get_op_tool_api_func_name_by_type(int type, char *code_meaning, int len) {
  if (code_meaning == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Parameter is NULL.");
    return 1;
  }
  uint16_t code = get_code_type_from_req(static_cast<uint32_t>(type));
  return copy_row_name(kOpToolApiFunc, code, type, code_meaning, len) ? 0 : 1;
}

int get_async_op_func_name_by_type(norvane_agent_req_hdr *req, char *code_meaning, int len) {
  if (code_meaning == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Parameter is NULL.");
    return 1;
  }
  if (req == nullptr) return 0;
  uint16_t code = get_code_type_from_req(static_cast<uint32_t>(req->type));
  if (norvane_agent_msg_need_header(code) == 0) return get_needheader_op_func_name_by_type(req, code_meaning, len);
  copy_row_name(kAsyncOpFunc, code, req->type, code_meaning, len);
  return 0;
}

int get_op_name_by_req_type(norvane_agent_req_hdr *req, char *code_meaning, int len) {
  if (code_meaning == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Parameter is NULL.");
    return 1;
  }
  if (get_op_func_name_by_type(req, code_meaning, len) == 0) return 0;
  if (req != nullptr && get_op_tool_api_func_name_by_type(req->type, code_meaning, len) == 0) return 0;
  return get_async_op_func_name_by_type(req, code_meaning, len);
}
