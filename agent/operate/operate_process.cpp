#include "operate/operate_process.h"

#include <errno.h>
#include <string.h>

#include <string>

#include "nrv_root.h"
#include "rep/component_names.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr int kOperateTimeout = 600;
constexpr size_t kCmdMaxLen = 511;

enum class Script { kOperate, kCmHandle };

struct OperateProcessEntry;
using OperateFunc = int (*)(const OperateProcessEntry &);

struct OperateProcessEntry {
  const char *processType;
  const char *operateProcessType;
  Script script;
  const char *action;
  const char *subAction;
  OperateFunc func;
};

std::string ScriptPath(Script s) {
  if (s == Script::kCmHandle) return nrv_rooted("/opt/norvane/infrastructure/cm/script/cm_handle.sh");
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return std::string();
  return std::string(dir) + "operate_process.sh";
}

// Builds "<script> <word> <word> ..." with every word quoted as exactly one argument, and runs it. With
// bare_empty_tail an empty last word leaves only its blank (the start and stop line of an operation
// without sub-action), so the script sees no argument there. 1 when the line cannot be built.
int RunWords(Script s, std::initializer_list<std::string_view> words, bool bare_empty_tail = false) {
  std::string line = ScriptPath(s);
  if (line.empty()) return 1;
  size_t i = 0;
  for (std::string_view w : words) {
    line += ' ';
    if (++i == words.size() && w.empty() && bare_empty_tail) break;
    std::string q = OruShellQuote(w);
    if (q.empty()) return 1;
    line += q;
  }
  if (line.size() > kCmdMaxLen) {
    ORU_LOG(ORU_LOG_ERROR, "error number = %d, error string = %s", E2BIG, strerror(E2BIG));
    ORU_LOG(ORU_LOG_ERROR, "sprintf_s script file(%s) ... failed.", line.substr(0, line.find(' ')).c_str());
    return 1;
  }
  return OperateByShell(line.c_str(), kOperateTimeout);
}

int RestartProcess(const OperateProcessEntry &e) {
  return RunWords(e.script, {e.action, e.operateProcessType, e.processType});
}
int StartOrStopProcess(const OperateProcessEntry &e) {
  return RunWords(e.script, {e.action, e.operateProcessType, e.subAction}, true);
}
int CheckProcessStatus(const OperateProcessEntry &e) {
  return RunWords(e.script, {e.action, e.operateProcessType});
}
int CommonOperateProcessFunc(const OperateProcessEntry &e) {
  return RunWords(e.script, {e.action, e.operateProcessType});
}

constexpr Script S1 = Script::kOperate;
constexpr Script S2 = Script::kCmHandle;

// clang-format off
constexpr OperateProcessEntry g_operateProcessFuncTable[] = {
    {"cm", "vbs", S1, "restart", "", RestartProcess},
    {"cm", "EBSCtrl", S1, "restart", "", RestartProcess},
    {"cm", "ardenel", S1, "restart", "", RestartProcess},
    {"cm", "djob", S1, "restart", "", RestartProcess},
    {"cm", "dlm_vm", S1, "restart", "", RestartProcess},
    {"cm", "dlm_mm", S1, "restart", "", RestartProcess},
    {"cm", "kmm_server", S1, "restart", "", RestartProcess},
    {"cm", "cmsworker", S1, "restart", "", RestartProcess},
    {"cm", "vemraCore", S1, "restart", "", RestartProcess},
    {"cm", "cm", S1, "restart", "", RestartProcess},
    {"kmm_server", "EBSCtrl", S1, "restart", "", RestartProcess},
    {"kmm_server", "osd", S1, "restart", "", RestartProcess},
    {"kmm_server", "ls", S1, "restart", "", RestartProcess},
    {"kmm_server", "kmm_server", S1, "restart", "", RestartProcess},
    {"ccdb_server", "ccdb_server", S1, "start", "scaleup", StartOrStopProcess},
    {"ccdb_server", "ccdb_server", S1, "start", "", StartOrStopProcess},
    {"ccdb_monitor", "ccdb_monitor", S1, "start", "", StartOrStopProcess},
    {"ccdbx", "ccdbx", S1, "start", "scaleup", StartOrStopProcess},
    {"ccdbx", "ccdbx", S1, "stop", "scaleup", StartOrStopProcess},
    {"ccdb_server", "ccdb_server", S1, "stop", "scaleup", StartOrStopProcess},
    {"ccdb_server", "ccdb_server", S1, "stop", "", StartOrStopProcess},
    {"ccdb_monitor", "ccdb_monitor", S1, "stop", "", StartOrStopProcess},
    {"cm", "dlm_mm", S1, "checkStatus", "", CheckProcessStatus},
    {"cm", "cmsworker", S1, "checkStatus", "", CheckProcessStatus},
    {"cm", "cm", S1, "checkStatus", "", CheckProcessStatus},
    {"dlm_mm", "dlm_mm", S1, "checkStatus", "", CheckProcessStatus},
    {"kmm_server", "osd", S1, "checkStatus", "", CheckProcessStatus},
    {"ccdb_server", "ccdb_server", S1, "checkStatus", "", CheckProcessStatus},
    {"cm", "cm", S2, "disable_arb", "", CommonOperateProcessFunc},
    {"cm", "cm", S2, "recover_arb", "", CommonOperateProcessFunc},
    {"ccdbx", "ccdbx", S1, "stopCcdbxArb", "", CommonOperateProcessFunc},
    {"ccdbx", "ccdbx", S1, "startCcdbxArb", "", CommonOperateProcessFunc},
    {"ccdbx", "ccdbx", S1, "transCcdbxDb", "", CommonOperateProcessFunc},
    {"ccdbx", "ccdbx", S1, "rollBackTransCcdbxDb", "", CommonOperateProcessFunc},
};
// clang-format on
static_assert(sizeof(g_operateProcessFuncTable) / sizeof(g_operateProcessFuncTable[0]) == 34,
              "the allowed operations");

template <size_t N>
void ForceNul(char (&text)[N]) {
  text[N - 1] = '\0';
}

bool Legal(const char *text, size_t size) { return check_service_name_legal(text, static_cast<int>(size)) == 0; }

// The body check of the three request handlers: true when the body is a record of exactly size bytes;
// otherwise the answer status is set.
bool BodyFits(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp, size_t size, const char *null_msg) {
  if (req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "%s", null_msg);
    rsp->status = 1;
    return false;
  }
  if (req->length != size) {
    ORU_LOG(ORU_LOG_ERROR, "message length from manager error, error info: length is %d, need %d",
            static_cast<int>(req->length), static_cast<int>(size));
    rsp->status = DA_ERR_PARA;
    return false;
  }
  return true;
}

bool StartAnswer(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp, const char *func) {
  if (req == nullptr || rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "%s input pointer empty.", func);
    return false;
  }
  rsp->status = 0;
  rsp->length = 0;
  rsp->value = nullptr;
  return true;
}

}  // namespace

int TransferShellErrorCode2Agent(int result) { return result == 1 ? -1 : result; }

int OperateByShell(const char *cmd, int timeout) {
  if (cmd == nullptr) return 1;
  ORU_LOG(ORU_LOG_INFO, "start run cmd:%s", cmd);
  shell_rsp out{};
  shell_operate_by_component(cmd, &out, timeout);
  if (out.status == 0) {
    ORU_LOG(ORU_LOG_INFO, "end run cmd:%s", cmd);
    return 0;
  }
  int ret = TransferShellErrorCode2Agent(out.status);
  ORU_LOG(ORU_LOG_ERROR, "fail to run cmd: %s,result:%d,ret:%d", cmd, out.status, ret);
  return ret;
}

int OperateProcess(OperateProcessReq *req) {
  if (req == nullptr) return 1;
  ORU_LOG(ORU_LOG_INFO, "action is: %s.", req->action);
  for (const OperateProcessEntry &e : g_operateProcessFuncTable) {
    if (strcmp(e.action, req->action) != 0 || strcmp(e.processType, req->processType) != 0 ||
        strcmp(e.operateProcessType, req->operateProcessType) != 0 || strcmp(e.subAction, req->subAction) != 0) {
      continue;
    }
    int ret = e.func(e);
    if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "action is: %s, fail(%d).", req->action, ret);
    return ret;
  }
  return 0;
}

int OperateAcl(OperateAclReq *req) {
  if (req == nullptr) return 1;
  std::string id = std::to_string(req->controlClusterId);
  return RunWords(Script::kOperate, {req->action, req->clusterIp, id, req->serviceType});
}

int OperateLs(OperateLsReq *req) {
  if (req == nullptr) return 1;
  return RunWords(Script::kOperate, {req->action, req->processType, req->position});
}

int DoOperateProcess(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (!StartAnswer(req, rsp, "DoOperateProcess")) return 1;
  if (!BodyFits(req, rsp, BodyLayoutSize(kOperateProcessBody, req->version), "operate process input pointer empty")) return 1;
  OperateProcessReq body;
  memcpy(&body, req->value, sizeof body);
  ForceNul(body.processType);
  ForceNul(body.operateProcessType);
  ForceNul(body.action);
  ForceNul(body.subAction);
  if (!Legal(body.processType, sizeof body.processType) ||
      !Legal(body.operateProcessType, sizeof body.operateProcessType) || !Legal(body.action, sizeof body.action) ||
      !Legal(body.subAction, sizeof body.subAction)) {
    ORU_LOG(ORU_LOG_ERROR, "processType or operateProcessType or action or subAction illegal");
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  int ret = OperateProcess(&body);
  rsp->status = ret;
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "do operate process %s failed(%d)", body.operateProcessType, ret);
    return 1;
  }
  return 0;
}

int DoOperateAcl(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (!StartAnswer(req, rsp, "DoOperateAcl")) return 1;
  if (!BodyFits(req, rsp, BodyLayoutSize(kOperateAclBody, req->version), "operate process input pointer empty")) return 1;
  OperateAclReq body;
  memcpy(&body, req->value, sizeof body);
  ForceNul(body.serviceType);
  ForceNul(body.action);
  ForceNul(body.clusterIp);
  if (!Legal(body.serviceType, sizeof body.serviceType) || !Legal(body.action, sizeof body.action)) {
    ORU_LOG(ORU_LOG_ERROR, "serviceType or action illegal");
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "operate acl info:controlClusterId:%u, serviceType:%s, action:%s, clusterIp:%s.",
          body.controlClusterId, body.serviceType, body.action, body.clusterIp);
  int ret = OperateAcl(&body);
  rsp->status = ret;
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "operate acl serviceType(%s) failed(%d)", body.serviceType, ret);
    return 1;
  }
  return 0;
}

int DoOperateLsReq(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (!StartAnswer(req, rsp, "DoOperateLsReq")) return 1;
  if (!BodyFits(req, rsp, BodyLayoutSize(kOperateLsBody, req->version), "operate ls input pointer empty")) return 1;
  OperateLsReq body;
  memcpy(&body, req->value, sizeof body);
  ForceNul(body.processType);
  ForceNul(body.action);
  ForceNul(body.position);
  if (!Legal(body.processType, sizeof body.processType) || !Legal(body.action, sizeof body.action)) {
    ORU_LOG(ORU_LOG_ERROR, "process type or action illegal");
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "operate ls info: processType:%s, action:%s, position:%s", body.processType, body.action,
          body.position);
  int ret = OperateLs(&body);
  rsp->status = ret;
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "do operate process type(%s) ls failed(%d)", body.processType, ret);
    return 1;
  }
  return 0;
}
