// Helpers shared by the client tables (not part of the folder's public face).
#pragma once

#include <pthread.h>
#include <string.h>

#include <string>
#include <vector>

#include "config/agent_ip.h"
#include "config/oru_sys_val.h"

struct send_to_vbs_msg;
struct norvane_agent_rsp_hdr;

namespace client_pool {

class Locked {
 public:
  explicit Locked(pthread_mutex_t *m) : m_(m) { pthread_mutex_lock(m_); }
  ~Locked() { pthread_mutex_unlock(m_); }
  Locked(const Locked &) = delete;
  Locked &operator=(const Locked &) = delete;

 private:
  pthread_mutex_t *m_;
};

inline const char *ClusterLoopIp() {
  return g_inet_family[g_agent_sys_val.cluster_ip_family == IP_FAMILY_IPV6 ? 1 : 0].loop_ip;
}

// The loop-back rule: an IP text that begins with the loop-back text of the manager family.
inline bool IsManagerLoopIp(const char *ip) {
  const char *loop = g_inet_family[g_agent_sys_val.manager_ip_family == IP_FAMILY_IPV6 ? 1 : 0].loop_ip;
  return strncmp(ip, loop, strlen(loop)) == 0;
}

inline bool SameIp(const char *a, const char *b) { return strncmp(a, b, 64) == 0; }

// Pieces between separators; empty pieces are skipped (an empty list has none).
inline std::vector<std::string> Split(const std::string &text, char sep) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t next = text.find(sep, pos);
    if (next == std::string::npos) next = text.size();
    if (next > pos) out.push_back(text.substr(pos, next - pos));
    pos = next + 1;
  }
  return out;
}

// Runs "<script folder><script> <words...>", every word quoted so that it reaches the script as one
// argument: 0 when the script answered status 0, 1 otherwise (a word that cannot be quoted included).
int RunAgentScript(const char *script, const std::vector<std::string> &words, int timeout);
// The same, answering the script's own status (1 when it could not be run).
int RunAgentScriptStatus(const char *script, const std::vector<std::string> &words, int timeout);

// The VBS configuration file of this cluster (sandbox-rooted), or "" when the path cannot be made.
inline std::string VbsConfigFile() {
  char path[512];
  return OruDumpVbsConfigFilePath(path, sizeof(path)) == 0 ? std::string(path) : std::string();
}

// Takes what a synchronous VBS exchange answered (ret its result; reply, which is freed here, and
// reply_len what it read): 0 with msg->p_recv (the caller frees it) and msg->recv_len holding the body
// behind the head; 1 with the reason in rsp->status: ret, DA_ERR_NET_RECV for a reply without head and
// return code, DA_ERR_MALLOC_FAIL.
int TakeVbsReply(int ret, char *reply, uint32_t reply_len, send_to_vbs_msg *msg, norvane_agent_rsp_hdr *rsp);

// Copies at most 63 characters and terminates.
inline void CopyIp(char *dst, const char *src) { snprintf(dst, 64, "%s", src); }

}  // namespace client_pool
