// The user ids of the script user map's users, for the owner check of the agent's local ports.
#include "file_config/oru_peer_users.h"

#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "file_config/oru_sudo_user.h"
#include "utility/oru_log.h"
#include "utility/oru_log_fold.h"

namespace {

std::vector<uint32_t> g_map_uids;  // sorted; under g_access_file_map.lock

}  // namespace

bool OruUidOfName(const char *name, uint32_t *uid) {
  passwd pw{};
  passwd *found = nullptr;
  std::vector<char> buf(4096);
  if (name == nullptr || getpwnam_r(name, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return false;
  *uid = static_cast<uint32_t>(pw.pw_uid);
  return true;
}

void OruPeerUsersClearLocked() { g_map_uids.clear(); }

void OruPeerUsersRefreshLocked() {
  g_map_uids.clear();
  if (g_access_file_map.file_map == nullptr) return;
  std::vector<const char *> unknown;
  for (nrv_u32 i = 0; i < g_access_file_map.count_num && i < FILE_MANAGEMENT_MAX_NUM; ++i) {
    const char *name = g_access_file_map.file_map[i].file_user;
    uint32_t uid = 0;
    if (OruUidOfName(name, &uid)) {
      g_map_uids.push_back(uid);
    } else if (std::none_of(unknown.begin(), unknown.end(), [name](const char *u) { return strcmp(u, name) == 0; })) {
      unknown.push_back(name);
    }
  }
  std::sort(g_map_uids.begin(), g_map_uids.end());
  g_map_uids.erase(std::unique(g_map_uids.begin(), g_map_uids.end()), g_map_uids.end());
  // One line for all of them: a node without the product's users misses several at once.
  OruLogFold missing = ORU_LOG_FOLD(ORU_LOG_WARN,
                                    "script user map names users who are not on this node (their peers are refused): ",
                                    ", ");
  for (const char *name : unknown) missing.Add("%s", name);
}

bool OruMapNamesUser(uint32_t uid) {
  pthread_rwlock_rdlock(&g_access_file_map.lock);
  const bool named = std::binary_search(g_map_uids.begin(), g_map_uids.end(), uid);
  pthread_rwlock_unlock(&g_access_file_map.lock);
  return named;
}

bool OruRootOrAgentUser(uint32_t uid) { return uid == 0 || uid == static_cast<uint32_t>(geteuid()); }

bool OruLocalPeerAllowed(uint32_t uid) { return OruRootOrAgentUser(uid) || OruMapNamesUser(uid); }
