#include "node_info.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "root_conf.h"
#include "root_log.h"
#include "root_path.h"
#include "root_shell.h"
#include "safemem.h"

bool g_roleIsStorage = false;
bool g_roleIsManagement = false;
bool g_roleIsVbsCompute = false;
bool g_roleIsDpcCompute = false;
bool g_roleIsCompute = false;
bool g_roleIsDpcComputeOnly = false;
int g_serverBaseboardType = 0;
int g_rootLoopFlag = 1;

void TEST_ResetNodeInfo() {
  g_roleIsStorage = g_roleIsManagement = g_roleIsVbsCompute = false;
  g_roleIsDpcCompute = g_roleIsCompute = g_roleIsDpcComputeOnly = false;
  g_serverBaseboardType = 0;
}

void OruGetNodeRole() {
  std::string path = RootRooted(ROOT_NODE_ROLE_FILE);
  char *role = nullptr;
  if (access(path.c_str(), F_OK) != 0 || OruGetConfVar(path.c_str(), "role", &role) != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "Can't get role from %s file,maybe normal", path.c_str());
    return;
  }
  bool compute = false;
  bool dpc = false;
  bool storage = false;
  char *ctx = nullptr;
  for (char *tok = strtok_r(role, ",", &ctx); tok != nullptr; tok = strtok_r(nullptr, ",", &ctx)) {
    if (strncmp(tok, "compute", 7) == 0) {
      g_roleIsVbsCompute = true;
      compute = true;
      ROOT_LogText(ROOT_LOG_INFO, " get role from %s file,is compute node", path.c_str());
    } else if (strncmp(tok, "dpc_compute", 11) == 0) {
      g_roleIsDpcCompute = true;
      compute = true;
      dpc = true;
      ROOT_LogText(ROOT_LOG_INFO, " get role from %s file,is %s node", path.c_str(), "dpc_compute");
    } else if (strncmp(tok, "storage", 7) == 0) {
      g_roleIsStorage = true;
      storage = true;
      ROOT_LogText(ROOT_LOG_INFO, " get role from %s file,is storage node", path.c_str());
    } else if (strncmp(tok, "management", 10) == 0) {
      g_roleIsManagement = true;
      ROOT_LogText(ROOT_LOG_INFO, " get role from %s file,is Management node", path.c_str());
    }
  }
  free(role);
  g_roleIsCompute = compute && !storage;
  g_roleIsDpcComputeOnly = dpc && !storage;
  ROOT_LogText(ROOT_LOG_INFO, "Load node role success!");
}

void LoadNodeBaseBoard() {
  char dir[ROOT_PATH_LEN] = {0};
  char cmd[ROOT_PATH_LEN] = {0};
  if (DumpOruRootScriptDirPath(dir, sizeof(dir)) != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "dump script path failed");
    return;
  }
  int n = snprintf_s(cmd, sizeof(cmd), sizeof(cmd) - 1, "%s%s %s ", dir, ROOT_SYS_DISK_SCRIPT, "load_baseboard_type");
  if (n < 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "snprintf_s, error %d", n);
    return;
  }
  char value[256] = {0};
  int scriptRet = -1;
  (void)RootShellOperateFixedCmd(&scriptRet, value, sizeof(value), ROOT_SHELL_TIMEOUT_SEC, cmd);
  if (scriptRet != 0) {
    ROOT_LogText(ROOT_LOG_INFO, "load_baseboard_type failed, command=%s", cmd);
    SetNodeBoardType(0);
    return;
  }
  SetNodeBoardType((int)RootParseDecimal(value));
  ROOT_LogText(ROOT_LOG_INFO, "Load node baseboard success, type is %d.", GetNodeBoardType());
}

int InitNodeInfo() {
  OruGetNodeRole();
  LoadNodeBaseBoard();
  return 0;
}

int GetNodeBoardType() { return g_serverBaseboardType; }
void SetNodeBoardType(int type) { g_serverBaseboardType = type; }

bool IsProprietaryServer() {
  switch (g_serverBaseboardType) {
    case 1: case 2: case 3: case 4: case 9: case 10: return true;
    default: return false;
  }
}
