// Dispatch tables and the dispatchers. The tables are the program's (agent/program/table_*.cpp), handed
// over once at start. A row with a null handler (the program's have none) answers
// DA_ERR_NOT_SUPPORT_FUNCTION.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/agent_frame.h"

using norvane_agent_op_handler = int (*)(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
using norvane_agent_async_handler = int (*)(norvane_agent_req_hdr *req, int fd, ev_user_data_t *p_user_data);

struct norvane_agent_op_func {
  uint16_t service_version;
  uint16_t type;
  const char *name;
  norvane_agent_op_handler func;
  uint8_t version;
};

struct norvane_agent_async_op_func {
  uint16_t service_version;
  uint16_t type;
  const char *name;
  norvane_agent_async_handler func;
  uint8_t version;
};

struct norvane_service_op_func {
  uint16_t type;
  const char *name;
  norvane_agent_op_handler func;
  uint8_t version;
};

struct norvane_agent_needheader_op_func {
  uint16_t type;
  const char *name;
};

struct nrv_dispatch_tables {
  const norvane_agent_op_func *op;
  size_t op_rows;
  const norvane_agent_op_func *tool;
  size_t tool_rows;
  const norvane_service_op_func *component;
  size_t component_rows;
  const norvane_agent_needheader_op_func *needheader;
  size_t needheader_rows;
  const norvane_agent_async_op_func *async;
  size_t async_rows;
};

// Takes the tables (which must outlive the process's requests) and builds their index, before any
// request is read. 0; 1 when two rows of one table share service version, code and structure version
// (logged naming both; the tables installed before stay).
[[nodiscard]] int nrv_dispatch_install(const nrv_dispatch_tables &tables);
// True when the op_func, tool or async table has a row of the code.
bool nrv_dispatch_has_row(uint16_t code);

// Table access: the table, its row count in *num; null when num is null.
const norvane_agent_op_func *GetOpFunc(uint64_t *num);
const norvane_agent_op_func *GetOpToolApiFunc(uint64_t *num);
const norvane_service_op_func *GetComponentOpFunc(uint64_t *num);
const norvane_agent_async_op_func *GetAsyncOpFunc(uint64_t *num);

// The synchronous dispatcher: a new answer record (null only for a null request or no memory).
norvane_agent_rsp_hdr *norvane_agent_handle(norvane_agent_req_hdr *req);
// Row index in op_func: the exact version, else the highest version not above the request's; -1.
int GetOpFuncIndex(uint16_t type, uint8_t version, uint16_t service_version);
// The component dispatcher (whole type word must equal the row's code).
norvane_agent_rsp_hdr *norvane_agent_handle_component(norvane_agent_req_hdr *req);

// Asynchronous table: 1 when some row has the code (low 16 bits of `code`).
int norvane_agent_get_msg_op_type(uint32_t code);
// Runs the asynchronous handler of the request's row; 500001 without a row, 0x3000003 for null
// arguments, 0x203227D for a row without a handler; else the handler's result (0 = taken over).
int async_ev_bussiness_handle(norvane_agent_req_hdr *req, int fd, ev_user_data_t *p_user_data);

// 0 when the code is in needheader_op_func, else 1.
int norvane_agent_msg_need_header(uint16_t type);

// Name lookups for the logs (at most len - 1 characters). 0 when found.
int get_op_name_by_req_type(norvane_agent_req_hdr *req, char *code_meaning, int len);
int get_op_func_name_by_type(norvane_agent_req_hdr *req, char *code_meaning, int len);
int get_op_tool_api_func_name_by_type(int type, char *code_meaning, int len);
int get_needheader_op_func_name_by_type(norvane_agent_req_hdr *req, char *code_meaning, int len);
int get_async_op_func_name_by_type(norvane_agent_req_hdr *req, char *code_meaning, int len);
