// Small helpers shared by the request handlers: answer resets, buffer owners, script and
// configuration paths, body lengths, plain script runs.
#pragma once

#include <cjson/cJSON.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "handlers/mdc_exchange.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_req.h"
#include "utility/nrv_types.h"
#include "utility/oru_dir.h"
#include "utility/oru_shell.h"

namespace handler_util {

// An answer with status 0 and no body.
inline void Clear(norvane_agent_rsp_hdr *rsp) {
  rsp->status = 0;
  rsp->length = 0;
  rsp->value = nullptr;
}

// Owners of a malloc'd buffer, an MDC message and a cJSON tree.
struct CFree {
  void operator()(void *p) const { free(p); }
};
struct MsgFree {
  void operator()(send_to_mdc_msg *m) const { send_to_mdc_msg_destructor(m); }
};
struct JsonFree {
  void operator()(cJSON *j) const { cJSON_Delete(j); }
};

// The agent's script folder with its trailing slash, or empty when it cannot be had.
inline std::string ScriptDir() {
  char dir[ORU_DIR_LEN] = {0};
  return DumpOruScriptDirPath(dir, sizeof dir) == 0 ? dir : "";
}

// A file of the agent's configuration folder, or empty when the folder cannot be had.
inline std::string ConfFile(const char *name) {
  char dir[ORU_DIR_LEN] = {0};
  return DumpOruConfigDirPath(dir, sizeof dir) == 0 ? std::string(dir) + name : "";
}

// The request's body length: 0 without a request or a body.
inline nrv_u32 BodyLen(const norvane_agent_req_hdr *req) {
  return (req == nullptr || req->value == nullptr) ? 0 : req->length;
}

// Runs a command line: the script's status, DA_ERR_RUN_SHELL for an empty line.
inline int Run(const std::string &cmd, int timeout) {
  if (cmd.empty()) return DA_ERR_RUN_SHELL;
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, timeout);
  return rsp.status;
}

// An i32 in host order at p, which need not be aligned.
inline int32_t read_i32(const char *p) {
  int32_t v = 0;
  memcpy(&v, p, sizeof(v));
  return v;
}

}  // namespace handler_util
