// The dispatchers and the name lookups over the dispatch tables.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "core/agent_dispatch.h"
#include "core/agent_intake.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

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

// The installed tables and their index, built once by nrv_dispatch_install before any request. A key is
// the row's code with its service version above it (the component table: its whole type word); the
// rows of a key keep their table order.
using RowList = std::vector<uint32_t>;
using KeyIndex = std::unordered_map<uint32_t, RowList>;

struct Installed {
  nrv_dispatch_tables tables{};
  KeyIndex op;         // by service version and code
  KeyIndex tool;       // by service version and code
  KeyIndex component;  // by type word
  KeyIndex async;      // by service version and code
  std::unordered_map<uint16_t, uint32_t> op_first, tool_first, async_first;  // first row of a code
  std::unordered_map<uint16_t, bool> needheader;
};
// Never destroyed: the queue threads dispatch through it until the process ends, and an exit that runs
// static destructors does not stop them first (main.cpp).
Installed &g_installed = *new Installed;

uint32_t key_of(uint16_t service_version, uint16_t code) { return (uint32_t{service_version} << 16) | code; }

// The version rule shared by the synchronous and component tables: the exact version at once, else
// the last row of the highest version not above the request's.
template <typename Row>
int find_row(const Row *rows, const KeyIndex &index, uint32_t key, uint8_t version) {
  auto it = index.find(key);
  if (it == index.end()) return -1;
  int best = -1;
  int best_version = 0;
  for (uint32_t i : it->second) {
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
template <typename Row>
bool copy_row_name(const Row *rows, const std::unordered_map<uint16_t, uint32_t> &first, uint16_t code, int type,
                   char *code_meaning, int len) {
  auto it = first.find(code);
  if (it == first.end()) return false;
  const Row &row = rows[it->second];
  if (row.name == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Failed to get the code meaning of cmd  [ %d ] , the name is NULL.", type);
  } else {
    copy_name(code_meaning, len, row.name);
  }
  return true;
}

// Indexes rows by key; false (logged, naming the table and the row) on two rows of one key and one
// structure version.
template <typename Row, typename Key>
bool index_rows(const char *table, const Row *rows, size_t n, Key key, KeyIndex *index,
                std::unordered_map<uint16_t, uint32_t> *first) {
  for (size_t i = 0; i < n; ++i) {
    RowList &list = (*index)[key(rows[i])];
    for (uint32_t j : list) {
      if (rows[j].version == rows[i].version) {
        ORU_LOG(ORU_LOG_ERROR, "dispatch table %s: rows %zu and %u both hold code 0x%x of version %hhu", table, i, j,
                static_cast<unsigned>(key(rows[i])), rows[i].version);
        return false;
      }
    }
    list.push_back(static_cast<uint32_t>(i));
    if (first != nullptr) first->emplace(static_cast<uint16_t>(rows[i].type), static_cast<uint32_t>(i));
  }
  return true;
}

}  // namespace

int nrv_dispatch_install(const nrv_dispatch_tables &tables) {
  Installed next;
  next.tables = tables;
  const auto by_code = [](const auto &r) { return key_of(r.service_version, r.type); };
  bool ok = index_rows("op_func", tables.op, tables.op_rows, by_code, &next.op, &next.op_first) &&
            index_rows("tool", tables.tool, tables.tool_rows, by_code, &next.tool, &next.tool_first) &&
            index_rows("component", tables.component, tables.component_rows,
                       [](const norvane_service_op_func &r) { return uint32_t{r.type}; }, &next.component, nullptr) &&
            index_rows("async", tables.async, tables.async_rows, by_code, &next.async, &next.async_first);
  if (!ok) return 1;
  for (size_t i = 0; i < tables.needheader_rows; ++i) next.needheader[tables.needheader[i].type] = true;
  g_installed = std::move(next);
  return 0;
}

bool nrv_dispatch_has_row(uint16_t code) {
  return g_installed.op_first.count(code) != 0 || g_installed.tool_first.count(code) != 0 ||
         g_installed.async_first.count(code) != 0;
}

namespace {

// A fresh answer for a request; null when there is no request (logged) or no memory.
norvane_agent_rsp_hdr *answer_for(const norvane_agent_req_hdr *req) {
  if (req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_handle input para failed");
    return nullptr;
  }
  return new_rsp();
}

// An installed table and its row count, or null (count untouched) when there is nowhere to put the count.
template <typename Row>
const Row *table_with_count(const Row *rows, size_t count, uint64_t *num) {
  if (num == nullptr) return nullptr;
  *num = count;
  return rows;
}

}  // namespace

const norvane_agent_op_func *GetOpFunc(uint64_t *num) {
  return table_with_count(g_installed.tables.op, g_installed.tables.op_rows, num);
}

const norvane_agent_op_func *GetOpToolApiFunc(uint64_t *num) {
  return table_with_count(g_installed.tables.tool, g_installed.tables.tool_rows, num);
}

const norvane_service_op_func *GetComponentOpFunc(uint64_t *num) {
  return table_with_count(g_installed.tables.component, g_installed.tables.component_rows, num);
}

const norvane_agent_async_op_func *GetAsyncOpFunc(uint64_t *num) {
  return table_with_count(g_installed.tables.async, g_installed.tables.async_rows, num);
}

int GetOpFuncIndex(uint16_t type, uint8_t version, uint16_t service_version) {
  return find_row(g_installed.tables.op, g_installed.op, key_of(service_version, type), version);
}

norvane_agent_rsp_hdr *norvane_agent_handle(norvane_agent_req_hdr *req) {
  norvane_agent_rsp_hdr *rsp = answer_for(req);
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
    auto rows = g_installed.tool.find(key_of(service_version, code));
    if (rows == g_installed.tool.end()) return rsp;
    for (uint32_t i : rows->second) {
      const norvane_agent_op_func &row = g_installed.tables.tool[i];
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
  const norvane_agent_op_func &row = g_installed.tables.op[idx];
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
  norvane_agent_rsp_hdr *rsp = answer_for(req);
  if (rsp == nullptr) return nullptr;
  uint32_t word = static_cast<uint32_t>(req->type);
  const norvane_service_op_func *rows = g_installed.tables.component;
  int idx = word > 0xFFFF ? -1 : find_row(rows, g_installed.component, word, req->version);
  if (idx < 0) {
    ORU_LOG(ORU_LOG_ERROR, "no find call function,version=%hhu, request type=%x", req->version, word);
    rsp->status = DA_ERR_NOT_SUPPORT_FUNCTION;
    return rsp;
  }
  if (rows[idx].func == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "regist call function error, request type=%x", word);
    rsp->status = DA_ERR_NOT_SUPPORT_FUNCTION;
    return rsp;
  }
  rsp->status = DA_OK;
  rows[idx].func(req, rsp);
  return rsp;
}

int norvane_agent_get_msg_op_type(uint32_t code) {
  uint16_t c = get_code_type_from_req(code);
  return g_installed.async_first.count(c) != 0 ? 1 : 0;
}

int async_ev_bussiness_handle(norvane_agent_req_hdr *req, int fd, ev_user_data_t *p_user_data) {
  if (req == nullptr || p_user_data == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "%s", req == nullptr ? "req is null" : "p_user_data is null");
    return DA_ERR_PARA;
  }
  uint32_t word = static_cast<uint32_t>(req->type);
  uint16_t code = get_code_type_from_req(word);
  uint16_t service_version = get_service_version_from_req(word);
  const norvane_agent_async_op_func *rows = g_installed.tables.async;
  int best = -1;
  auto found = g_installed.async.find(key_of(service_version, code));
  if (found != g_installed.async.end()) {
    for (uint32_t i : found->second) {
      const auto &row = rows[i];
      if (row.version == req->version) {
        best = static_cast<int>(i);
        break;
      }
      if (best < 0 || row.version >= rows[best].version) best = static_cast<int>(i);
    }
  }
  if (best < 0) {
    ORU_LOG(ORU_LOG_ERROR, "no found function.(version=%hhu,type=0x%x)", req->version, word);
    return DA_ERR_TYPE;
  }
  if (rows[best].func == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "regist call function error, request type=[0x%x]", word);
    return DA_ERR_NOT_SUPPORT_FUNCTION;
  }
  ORU_LOG(ORU_LOG_INFO, "handle async msg ,type=0x%x)", word);
  return rows[best].func(req, fd, p_user_data);
}

int norvane_agent_msg_need_header(uint16_t type) {
  return g_installed.needheader.count(type) != 0 ? 0 : 1;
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
  return copy_row_name(g_installed.tables.op, g_installed.op_first, code, req->type, code_meaning, len) ? 0 : 1;
}

int get_op_tool_api_func_name_by_type(int type, char *code_meaning, int len) {
  if (code_meaning == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Parameter is NULL.");
    return 1;
  }
  uint16_t code = get_code_type_from_req(static_cast<uint32_t>(type));
  return copy_row_name(g_installed.tables.tool, g_installed.tool_first, code, type, code_meaning, len) ? 0 : 1;
}

int get_async_op_func_name_by_type(norvane_agent_req_hdr *req, char *code_meaning, int len) {
  if (code_meaning == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Parameter is NULL.");
    return 1;
  }
  if (req == nullptr) return 0;
  uint16_t code = get_code_type_from_req(static_cast<uint32_t>(req->type));
  if (norvane_agent_msg_need_header(code) == 0) return get_needheader_op_func_name_by_type(req, code_meaning, len);
  copy_row_name(g_installed.tables.async, g_installed.async_first, code, req->type, code_meaning, len);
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
