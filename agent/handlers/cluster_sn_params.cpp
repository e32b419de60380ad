#include "handlers/cluster_sn_params.h"

#include <string.h>

#include <atomic>
#include <mutex>
#include <string>

#include "handlers/agent_cluster_check.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

std::mutex g_sn_mutex;
bool g_sn_known = false;
std::string g_sn;  // empty: unknown, any value accepted

// The node's cluster serial, asked once; a failed query is asked again next time.
std::string cluster_sn() {
  std::lock_guard<std::mutex> lock(g_sn_mutex);
  if (g_sn_known) return g_sn;
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return "";
  std::string cmd = std::string(dir) + "norvane_agent_handle.sh query_cluster_sn";
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, 60);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "query cluster sn error");
    return "";
  }
  // "null" (or nothing): the node has no serial yet; any serial passes and the script is asked again.
  if (rsp.value[0] == '\0' || strncmp(rsp.value, "null", 32) == 0) return "";
  g_sn_known = true;
  g_sn = rsp.value;
  return g_sn;
}

std::atomic<uint64_t> g_sn_mismatches{0};

}  // namespace

int norvane_agent_check_esn(const char *esn) {
  std::string mine = cluster_sn();
  if (mine.empty()) return 0;
  const char *remote = esn != nullptr ? esn : "";
  if (strncmp(mine.c_str(), remote, 32) == 0) return 0;
  // The heartbeat asks on every answer: the first mismatch and every tenth after it are logged.
  if (g_sn_mismatches.fetch_add(1) % 10 == 0) {
    ORU_LOG(ORU_LOG_ERROR, "Cluster sn not match, local cluster sn  is %s, remote cluster sn is %.32s.", mine.c_str(),
            remote);
  }
  return 1;
}

void TEST_reset_cluster_sn() {
  std::lock_guard<std::mutex> lock(g_sn_mutex);
  g_sn_known = false;
  g_sn.clear();
}

int norvane_agent_check_esn4params(nrv_u32 length, parameter *records) {
  if (records == nullptr) return 0;
  const char *base = reinterpret_cast<const char *>(records);
  nrv_u32 off = 0;
  while (length - off >= PARAMETER_HEAD_LEN && off < length) {
    const char *key = base + off;
    nrv_u16 len = 0;
    memcpy(&len, key + PARAMETER_KEY_LEN, sizeof(len));
    if (len > length - off - PARAMETER_HEAD_LEN) break;
    if (strncmp(key, "g_cluster_sn", PARAMETER_KEY_LEN) == 0) {
      std::string value(key + PARAMETER_HEAD_LEN, strnlen(key + PARAMETER_HEAD_LEN, len));
      if (norvane_agent_check_esn(value.c_str()) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "Cluster sn conflicts, my esn:%s", cluster_sn().c_str());
        return DA_ERR_NODE_ESN_NOT_SAME;
      }
      return 0;
    }
    off += PARAMETER_HEAD_LEN + len;
  }
  return 0;
}
