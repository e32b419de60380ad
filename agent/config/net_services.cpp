// The node's cluster address and the storage-network layout.
#include <cstdio>
#include <cstring>

#include "config/net_services.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_sub_health_log.h"

int g_storage_network_separate = -1;

int get_node_cluster_ip(char *ip) {
  if (ip == nullptr) return 1;
  char dir[ORU_DIR_LEN];
  if (DumpOruScriptSubHealthDirPath(dir, sizeof(dir)) != 0) return 1;
  char cmd[512];
  int n = snprintf(cmd, sizeof(cmd), "%s%s %s", dir, "sub_health_handler.sh", "get_node_cluster_ip");
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(cmd)) return 1;
  shell_rsp rsp{};
  shell_operate(cmd, &rsp, 5);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Failed to execute shell(%s), status=(%d), ret=(%s).", cmd, rsp.status, rsp.value);
    return 1;
  }
  char word[60] = {};
  if (sscanf(rsp.value, "%59s", word) != 1) {
    ORU_LOG(ORU_LOG_ERROR, "get_node_ip failed.");
    return 1;
  }
  memcpy(ip, word, strlen(word) + 1);
  return 0;
}

int check_is_three_net_env() {
  if (g_storage_network_separate != -1) return 0;
  char dir[ORU_DIR_LEN];
  if (DumpOruScriptSubHealthDirPath(dir, sizeof(dir)) != 0) return 1;
  char cmd[512];
  int n = snprintf(cmd, sizeof(cmd), "%s%s %s", dir, "sub_health_handler.sh", "is_three_net_env");
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(cmd)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "snprintf_s error");
    return 1;
  }
  shell_rsp rsp{};
  shell_operate(cmd, &rsp, 30);
  if (rsp.status == 0) {
    g_storage_network_separate = 3;
    return 0;
  }
  if (rsp.status == 2) {
    g_storage_network_separate = 2;
    return 0;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Failed to execute shell(%s), status(%d), ret(%s).", cmd, rsp.status, rsp.value);
  return 1;
}
