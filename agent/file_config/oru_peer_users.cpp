// The user ids of the script user map's users, for the owner check of the agent's local ports.
#include "file_config/oru_peer_users.h"

#include <pthread.h>
#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "file_config/oru_sudo_user.h"
#include "utility/oru_log.h"
#include "utility/oru_log_fold.h"
#include "utility/oru_timer.h"

namespace {

using UidSet = std::vector<uint32_t>;  // sorted, unique

// The ids in force: replaced whole by a resolve, read by the ports' threads. The mutex guards only the
// pointer's copy, never a name look-up.
std::mutex g_uids_mu;
std::shared_ptr<const UidSet> g_uids = std::make_shared<const UidSet>();

// One resolve at a time, so that a slow one cannot swap older names in over a newer load's.
std::mutex g_resolve_mu;
std::vector<std::string> g_unknown_said;  // under g_resolve_mu

std::atomic<bool (*)(const char *, uint32_t *)> g_lookup{nullptr};

std::mutex g_leave_mu;
std::vector<void (*)()> g_on_leave;

std::shared_ptr<const UidSet> CurrentUids() {
  std::lock_guard<std::mutex> lock(g_uids_mu);
  return g_uids;
}

// The map's user names as loaded now, each once, in map order.
std::vector<std::string> MapUserNames() {
  std::vector<std::string> names;
  pthread_rwlock_rdlock(&g_access_file_map.lock);
  for (nrv_u32 i = 0; g_access_file_map.file_map != nullptr && i < g_access_file_map.count_num &&
                      i < FILE_MANAGEMENT_MAX_NUM;
       ++i) {
    std::string name = g_access_file_map.file_map[i].file_user;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  pthread_rwlock_unlock(&g_access_file_map.lock);
  return names;
}

// The timer thread runs every timer of the agent: a slow name service must not hold it up, so the
// periodic resolve runs on a short-lived thread of its own, one at a time.
std::atomic<bool> g_refreshing{false};

void *RefreshThread(void *) {
  pthread_setname_np(pthread_self(), "peer_users");
  OruPeerUsersResolve(false);
  g_refreshing = false;
  return nullptr;
}

void RefreshTimer(const void *) {
  if (g_refreshing.exchange(true)) return;  // the last one is still looking names up
  pthread_t t;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  const int err = pthread_create(&t, &attr, RefreshThread, nullptr);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    ORU_LOG(ORU_LOG_ERROR, "the script user map's users cannot be resolved again now: no thread (%d)", err);
    g_refreshing = false;
  }
}

}  // namespace

bool OruUidOfName(const char *name, uint32_t *uid) {
  passwd pw{};
  passwd *found = nullptr;
  std::vector<char> buf(4096);
  if (name == nullptr || getpwnam_r(name, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return false;
  *uid = static_cast<uint32_t>(pw.pw_uid);
  return true;
}

void OruPeerUsersResolve(bool after_load) {
  std::lock_guard<std::mutex> serial(g_resolve_mu);
  bool (*lookup)(const char *, uint32_t *) = g_lookup.load();
  if (lookup == nullptr) lookup = OruUidOfName;
  auto uids = std::make_shared<UidSet>();
  std::vector<std::string> unknown;
  for (const std::string &name : MapUserNames()) {
    uint32_t uid = 0;
    if (lookup(name.c_str(), &uid)) {
      uids->push_back(uid);
    } else {
      unknown.push_back(name);
    }
  }
  std::sort(uids->begin(), uids->end());
  uids->erase(std::unique(uids->begin(), uids->end()), uids->end());
  std::shared_ptr<const UidSet> before;
  {
    std::lock_guard<std::mutex> lock(g_uids_mu);
    before = std::move(g_uids);
    g_uids = uids;
  }
  if (after_load || unknown != g_unknown_said) {
    // One line for all of them: a node without the product's users misses several at once.
    OruLogFold missing = ORU_LOG_FOLD(
        ORU_LOG_WARN, "script user map names users who are not on this node (their peers are refused): ", ", ");
    for (const std::string &name : unknown) missing.Add("%s", name.c_str());
    g_unknown_said = std::move(unknown);
  }
  UidSet left;
  std::set_difference(before->begin(), before->end(), uids->begin(), uids->end(), std::back_inserter(left));
  if (left.empty()) return;
  OruLogFold gone = ORU_LOG_FOLD(ORU_LOG_INFO,
                                 "users no longer admitted by the script user map (their connections are closed): ",
                                 ", ");
  for (uint32_t uid : left) gone.Add("%u", uid);
  gone.Write();
  std::vector<void (*)()> hooks;
  {
    std::lock_guard<std::mutex> lock(g_leave_mu);
    hooks = g_on_leave;
  }
  for (void (*fn)() : hooks) fn();
}

void OruPeerUsersOnLeave(void (*fn)()) {
  if (fn == nullptr) return;
  std::lock_guard<std::mutex> lock(g_leave_mu);
  if (std::find(g_on_leave.begin(), g_on_leave.end(), fn) == g_on_leave.end()) g_on_leave.push_back(fn);
}

int OruPeerUsersStartRefresh() {
  nrv_u32 id = 0;
  if (agent_nrv_timer_create(RefreshTimer, ORU_PEER_USERS_REFRESH_MS, NRV_TIMER_MODE_PERIODIC, &id) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "the script user map's users cannot be resolved again periodically: no timer");
    return 1;
  }
  return 0;
}

void TEST_OruPeerUsersLookup(bool (*lookup)(const char *name, uint32_t *uid)) { g_lookup = lookup; }

bool OruMapNamesUser(uint32_t uid) {
  const std::shared_ptr<const UidSet> uids = CurrentUids();
  return std::binary_search(uids->begin(), uids->end(), uid);
}

bool OruRootOrAgentUser(uint32_t uid) { return uid == 0 || uid == static_cast<uint32_t>(geteuid()); }

bool OruLocalPeerAllowed(uint32_t uid) { return OruRootOrAgentUser(uid) || OruMapNamesUser(uid); }
