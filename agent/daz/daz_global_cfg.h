// Command 0xb24 "update process global cfg": one process type and action looked up in a fixed table;
// the row's handler rewrites the process's configuration file (section GLOBAL) and, for the two-phase
// type "ccdbx", tells the process through its notification script (check, pre_transfer, transfer,
// notify_fail). The agent keeps no state between the phases: their order is the manager's.
//
// A file is rewritten whole under g_conf_file_mutex or left as it was; scripts run outside the lock.
#pragma once

#include <stddef.h>

#include "utility/nrv_req.h"
#include "utility/nrv_types.h"
#include "utility/oru_util.h"

#define CFG_CHANGE_TEXT_LEN 32
#define CFG_ACTION_OP_NUM 19

#pragma pack(push, 1)
struct OperateCfgChangeReq {
  char processType[CFG_CHANGE_TEXT_LEN];
  char action[CFG_CHANGE_TEXT_LEN];
  char failedAction[CFG_CHANGE_TEXT_LEN];
  nrv_u8 reserved[192];
};
#pragma pack(pop)
static_assert(sizeof(OperateCfgChangeReq) == 288, "global cfg change head is 288 bytes");

// (request head, bytes after the head, their number, the row's operation) -> status.
using CfgActionFunc = int (*)(const OperateCfgChangeReq *req, const uint8_t *rest, nrv_u32 rest_len,
                              const char *operation);

struct CfgActionOpEntry {
  char processType[CFG_CHANGE_TEXT_LEN];
  char action[CFG_CHANGE_TEXT_LEN];
  char operation[CFG_CHANGE_TEXT_LEN];
  CfgActionFunc func;
};

extern const CfgActionOpEntry g_cfgActionOpEntry[CFG_ACTION_OP_NUM];

// The row's operation of (process type, action) into operation (32 bytes). 0, or 1 without a row.
int GetOperationByAction(const char *process_type, const char *action, char *operation);

// Replaces (add false) or adds (add true) each record in section of one ini file. 0, -1 (buffer or
// load), 501009 (a record refused; the file unchanged) or the writer's code.
int RefreshFileGlobalParams(const char *file, const char *section, const parameter *params, nrv_u32 params_len,
                            bool add);

// The 0xb24 handler: the status is the answer.
int OprerateGlobalCfgChange(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
