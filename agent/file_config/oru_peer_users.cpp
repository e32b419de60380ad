// The user ids of the script user map's users, for the owner check of the agent's local ports.
#include "file_config/oru_peer_users.h"

#include <errno.h>
#include <pthread.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "file_config/oru_sudo_user.h"
#include "utility/oru_log.h"
#include "utility/oru_log_fold.h"
#include "utility/oru_timer.h"
#include "utility/oru_util.h"

#if defined(__SANITIZE_THREAD__)
#define ORU_PEER_USERS_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORU_PEER_USERS_TSAN 1
#endif
#endif
#ifdef ORU_PEER_USERS_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace {

using UidSet = std::vector<uint32_t>;  // sorted, unique

// What the resolves keep and the ports' threads read. Made once and never destroyed: a periodic resolve
// that the exit left behind may still be in a step that writes it while the static destructors run (see
// the exit gate below), and a port's thread may still ask for the ids then.
struct PeerUsers {
  // The ids in force: replaced whole by a resolve, read by the ports' threads. uids_mu guards only the
  // pointer's copy, never a name look-up.
  std::mutex uids_mu;
  std::shared_ptr<const UidSet> uids = std::make_shared<const UidSet>();
  // One resolve at a time, so that a slow one cannot swap older names in over a newer load's.
  std::mutex resolve_mu;
  std::vector<std::string> unknown_said;     // under resolve_mu
  std::vector<std::string> failed_said;      // under resolve_mu
  std::map<std::string, uint32_t> last_ids;  // under resolve_mu: each name's id as last resolved
  std::mutex leave_mu;
  std::vector<void (*)()> on_leave;  // under leave_mu
};

PeerUsers &Users() {
  static PeerUsers &users = *new PeerUsers;
  return users;
}

std::atomic<uint64_t> g_generation{0};  // bumped after a swap that took ids out

std::atomic<OruGetpwnamFn> g_getpwnam{nullptr};

enum class Lookup {
  kFound,
  kNotFound,  // the user database answered that it has no such user
  kFailed,    // the user database could not be read: says nothing about the user
};

// An entry that does not fit is asked again with twice the room, up to a bound far above any real one.
constexpr size_t kPwBufStart = 4096;
constexpr size_t kPwBufMax = 1u << 20;

Lookup LookUpUser(const char *name, uint32_t *uid, int *err) {
  if (name == nullptr) return Lookup::kNotFound;
  OruGetpwnamFn getpw = g_getpwnam.load();
  if (getpw == nullptr) getpw = getpwnam_r;
  const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  size_t len = std::max(kPwBufStart, hint > 0 ? static_cast<size_t>(hint) : size_t{0});
  for (;;) {
    std::vector<char> buf(len);
    passwd pw{};
    passwd *found = nullptr;
    const int rc = getpw(name, &pw, buf.data(), buf.size(), &found);
    if (rc == 0) {
      if (found == nullptr) return Lookup::kNotFound;
      *uid = static_cast<uint32_t>(pw.pw_uid);
      return Lookup::kFound;
    }
    if (rc != ERANGE || len >= kPwBufMax) {
      *err = rc;
      return Lookup::kFailed;
    }
    len *= 2;
  }
}

std::string ErrText(int err) {
  char text[128];
  if (oru_strerror(err, text, sizeof(text)) == 0) return text;
  return "error " + std::to_string(err);
}

std::shared_ptr<const UidSet> CurrentUids() {
  PeerUsers &users = Users();
  std::lock_guard<std::mutex> lock(users.uids_mu);
  return users.uids;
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
// periodic resolve runs on a short-lived thread of its own, one at a time. The thread is joined by the
// next timer (it has ended by then) or at the process's exit. The exit waits for it a few seconds at
// most, so that a name service that does not answer, or a port's reaction to users leaving that hangs,
// cannot hold up the end of the process; a resolve still running then is left to it. The resolve holds
// the exit gate across each step that touches this file's objects and lets go of it only around the name
// look-ups and each port's reaction, so the exit goes on only between steps: shut behind it, the gate
// lets the resolve take no further step (nor run a further reaction). A step in progress at the exit's
// bound is finished first: steps work on memory alone. Only when the gate was held for the whole of the
// exit's bound does the exit go on during a step, which then finishes on objects that outlive the exit
// (PeerUsers, and the gate's plain C objects, which no exit destroys).
std::mutex g_refresh_mu;
pthread_t g_refresh_thread;         // under g_refresh_mu
bool g_refresh_joinable = false;    // under g_refresh_mu
bool g_refresh_ended = false;       // under g_refresh_mu: the process is ending, no resolve starts
bool g_refresh_exit_joins = false;  // under g_refresh_mu: JoinRefreshAtExit registered
std::atomic<bool> g_refreshing{false};
std::atomic<long> g_exit_wait_ms{ORU_PEER_USERS_EXIT_WAIT_MS};

pthread_mutex_t g_gate_mu = PTHREAD_MUTEX_INITIALIZER;  // held by the periodic resolve across each step
pthread_cond_t g_gate_cv = PTHREAD_COND_INITIALIZER;    // waited on against the monotonic clock
// The exit went on without the resolve. Set under g_gate_mu, unless the exit could not take it within its
// bound.
std::atomic<bool> g_gate_shut{false};
bool g_refresh_done = true;  // under g_gate_mu: no periodic resolve runs
// What the periodic resolve does, for the exit's line: the step it holds the gate for, or what it does
// off the gate. Atomic: the exit reads it also when it could not take the gate.
std::atomic<const char *> g_gate_step{nullptr};

std::atomic<void (*)(const char *)> g_test_pause{nullptr};

void TestPause(const char *where) {
  if (void (*fn)(const char *) = g_test_pause.load()) fn(where);
}

// A resolve's way to this file's objects, one step at a time: the periodic one, which the exit may leave
// running, holds the gate across each step; a load's goes straight through.
class ExitGate {
 public:
  explicit ExitGate(bool gated) : gated_(gated) {}
  ExitGate(const ExitGate &) = delete;
  ExitGate &operator=(const ExitGate &) = delete;
  ~ExitGate() { Leave(nullptr); }
  // Takes the gate (kept when already held) for a step, held until Leave. False once the exit has gone on
  // without this resolve: it must touch nothing more. step: for the exit's line.
  bool Enter(const char *step) {
    if (!gated_) return true;
    if (!in_) pthread_mutex_lock(&g_gate_mu);
    in_ = true;
    if (g_gate_shut.load()) {
      Leave(nullptr);
      return false;
    }
    g_gate_step = step;
    TestPause(step);
    return true;
  }
  // Lets go of the gate; next: what the resolve does off it until its next step.
  void Leave(const char *next) {
    if (!in_) return;
    g_gate_step = next;
    pthread_mutex_unlock(&g_gate_mu);
    in_ = false;
  }
  // Passes the gate, to go on off it with next: false once the exit has gone on.
  bool Pass(const char *next) {
    if (!Enter(next)) return false;
    Leave(next);
    return true;
  }

 private:
  bool gated_;
  bool in_ = false;
};

// periodic: on the refresh thread, which the exit may leave running.
void Resolve(bool after_load, bool periodic);

void SetRefreshDone(bool done) {
  pthread_mutex_lock(&g_gate_mu);
  g_refresh_done = done;
  if (!done) g_gate_step = nullptr;
  if (done) pthread_cond_broadcast(&g_gate_cv);
  pthread_mutex_unlock(&g_gate_mu);
}

void *RefreshThread(void *) {
  pthread_setname_np(pthread_self(), "peer_users");
  Resolve(false, true);
  g_refreshing = false;
  SetRefreshDone(true);
  return nullptr;
}

void RefreshTimer(const void *) {
  std::lock_guard<std::mutex> lock(g_refresh_mu);
  if (g_refresh_ended || g_refreshing.load()) return;  // ending, or the last one still looking names up
  if (g_refresh_joinable) pthread_join(g_refresh_thread, nullptr);
  g_refresh_joinable = false;
  g_refreshing = true;
  SetRefreshDone(false);
  const int err = pthread_create(&g_refresh_thread, nullptr, RefreshThread, nullptr);
  if (err != 0) {
    ORU_LOG(ORU_LOG_ERROR, "the script user map's users cannot be resolved again now: no thread (%d)", err);
    g_refreshing = false;
    SetRefreshDone(true);
    return;
  }
  g_refresh_joinable = true;
}

// Takes the gate, giving up at until on the monotonic clock: pthread_mutex_clocklock's result.
int GateClockLock(const timespec *until) {
#ifdef ORU_PEER_USERS_TSAN
  // ThreadSanitizer (clang 14) does not intercept pthread_mutex_clocklock: told of the lock here, it
  // sees the gate held until the unlock, as after any other lock of it.
  __tsan_mutex_pre_lock(&g_gate_mu, __tsan_mutex_try_lock);
#endif
  const int rc = pthread_mutex_clocklock(&g_gate_mu, CLOCK_MONOTONIC, until);
#ifdef ORU_PEER_USERS_TSAN
  __tsan_mutex_post_lock(&g_gate_mu, __tsan_mutex_try_lock | (rc == 0 ? 0 : __tsan_mutex_try_lock_failed), 0);
#endif
  return rc;
}

void JoinRefreshAtExit() {
  pthread_t t;
  {
    std::lock_guard<std::mutex> lock(g_refresh_mu);
    g_refresh_ended = true;
    if (!g_refresh_joinable) return;
    g_refresh_joinable = false;
    t = g_refresh_thread;
  }
  if (pthread_equal(t, pthread_self())) return;
  const long wait_ms = g_exit_wait_ms.load();
  timespec until{};
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += wait_ms / 1000;
  until.tv_nsec += (wait_ms % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  bool done = false;
  // Bounded too: a step that holds the gate for the whole of the limit does not hold up the exit.
  if (GateClockLock(&until) == 0) {
    TestPause("the exit waits");
    int rc = 0;
    // At the bound the wait takes the gate back only once a step in progress has ended.
    while (!g_refresh_done && rc != ETIMEDOUT) {
      rc = pthread_cond_clockwait(&g_gate_cv, &g_gate_mu, CLOCK_MONOTONIC, &until);
    }
    done = g_refresh_done;
    if (!done) g_gate_shut = true;
    pthread_mutex_unlock(&g_gate_mu);
  } else {
    g_gate_shut = true;
  }
  const char *step = g_gate_step.load();
  if (step == nullptr) step = "waits for the name service";
  if (done) {
    pthread_join(t, nullptr);
    return;
  }
  // The run log may be closed by now: the line is written out here.
  ORU_LOG(ORU_LOG_WARN, "the exit went on after %ld ms without the resolve of the script user map's users, which "
          "still %s", wait_ms, step);
  oru_log_buf_to_file();
}

}  // namespace

bool OruUidOfName(const char *name, uint32_t *uid) {
  int err = 0;
  return LookUpUser(name, uid, &err) == Lookup::kFound;
}

void OruPeerUsersResolve(bool after_load) { Resolve(after_load, false); }

namespace {

void Resolve(bool after_load, bool periodic) {
  PeerUsers &users = Users();
  std::lock_guard<std::mutex> serial(users.resolve_mu);
  ExitGate gate(periodic);
  if (!gate.Enter("reads the map")) return;
  const std::vector<std::string> names = MapUserNames();
  // The look-ups alone may take long (a name service that does not answer): off the gate, they use
  // nothing the exit destroys.
  gate.Leave("waits for the name service");
  struct Found {
    Lookup how = Lookup::kNotFound;
    uint32_t uid = 0;
    int err = 0;
  };
  std::vector<Found> found(names.size());
  for (size_t i = 0; i < names.size(); ++i) found[i].how = LookUpUser(names[i].c_str(), &found[i].uid, &found[i].err);
  if (!gate.Enter("takes the ids in")) return;
  std::map<std::string, uint32_t> ids;
  std::vector<std::string> unknown;
  std::vector<std::string> failed;
  std::vector<std::string> failed_why;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string &name = names[i];
    switch (found[i].how) {
      case Lookup::kFound:
        ids[name] = found[i].uid;
        break;
      case Lookup::kNotFound:
        unknown.push_back(name);
        break;
      case Lookup::kFailed: {
        // A name service that fails for a moment says nothing about the user: its peers stay admitted.
        const auto last = users.last_ids.find(name);
        if (last != users.last_ids.end()) ids[name] = last->second;
        failed.push_back(name);
        failed_why.push_back(name + " (" + ErrText(found[i].err) + ")");
        break;
      }
    }
  }
  if (periodic) TestPause("writes the ids");
  users.last_ids = ids;
  auto uids = std::make_shared<UidSet>();
  for (const auto &[name, uid] : ids) uids->push_back(uid);
  std::sort(uids->begin(), uids->end());
  uids->erase(std::unique(uids->begin(), uids->end()), uids->end());
  std::shared_ptr<const UidSet> before;
  {
    std::lock_guard<std::mutex> lock(users.uids_mu);
    before = std::move(users.uids);
    users.uids = uids;
  }
  if (after_load || unknown != users.unknown_said) {
    // One line for all of them: a node without the product's users misses several at once.
    OruLogFold missing = ORU_LOG_FOLD(
        ORU_LOG_WARN, "script user map names users who are not on this node (their peers are refused): ", ", ");
    for (const std::string &name : unknown) missing.Add("%s", name.c_str());
    users.unknown_said = std::move(unknown);
  }
  if (after_load || failed != users.failed_said) {
    OruLogFold unread = ORU_LOG_FOLD(ORU_LOG_WARN,
                                     "the user database could not be read for script user map users (the ids they "
                                     "had stay admitted): ",
                                     ", ");
    for (const std::string &why : failed_why) unread.Add("%s", why.c_str());
    users.failed_said = std::move(failed);
  }
  UidSet left;
  std::set_difference(before->begin(), before->end(), uids->begin(), uids->end(), std::back_inserter(left));
  if (left.empty()) return;
  // After the swap: a port that reads the new generation judges by the new set.
  ++g_generation;
  {
    OruLogFold gone = ORU_LOG_FOLD(
        ORU_LOG_INFO, "users no longer admitted by the script user map (their connections are closed): ", ", ");
    for (uint32_t uid : left) gone.Add("%u", uid);
  }
  std::vector<void (*)()> hooks;
  {
    std::lock_guard<std::mutex> lock(users.leave_mu);
    hooks = users.on_leave;
  }
  // Each port's reaction runs off the gate (it may hang) and passes it first: once the exit has gone on,
  // no further one runs.
  for (void (*fn)() : hooks) {
    if (!gate.Pass("runs a port's reaction to users leaving")) return;
    fn();
  }
}

}  // namespace

void OruPeerUsersOnLeave(void (*fn)()) {
  if (fn == nullptr) return;
  PeerUsers &users = Users();
  std::lock_guard<std::mutex> lock(users.leave_mu);
  if (std::find(users.on_leave.begin(), users.on_leave.end(), fn) == users.on_leave.end()) {
    users.on_leave.push_back(fn);
  }
}

int OruPeerUsersStartRefresh() {
  {
    std::lock_guard<std::mutex> lock(g_refresh_mu);
    // Registered once the process's static objects are made, so run before any of them is destroyed.
    if (!g_refresh_exit_joins) {
      g_refresh_exit_joins = atexit(JoinRefreshAtExit) == 0;
      if (!g_refresh_exit_joins) {
        ORU_LOG(ORU_LOG_WARN, "the exit will not wait for a resolve of the script user map's users");
      }
    }
  }
  nrv_u32 id = 0;
  if (agent_nrv_timer_create(RefreshTimer, ORU_PEER_USERS_REFRESH_MS, NRV_TIMER_MODE_PERIODIC, &id) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "the script user map's users cannot be resolved again periodically: no timer");
    return 1;
  }
  return 0;
}

uint64_t OruPeerUsersGeneration() { return g_generation.load(); }

void TEST_OruPeerUsersGetpwnam(OruGetpwnamFn fn) { g_getpwnam = fn; }

void TEST_OruPeerUsersExitWaitMs(long ms) { g_exit_wait_ms = ms; }

void TEST_OruPeerUsersPause(void (*fn)(const char *where)) { g_test_pause = fn; }

bool OruMapNamesUser(uint32_t uid) {
  const std::shared_ptr<const UidSet> uids = CurrentUids();
  return std::binary_search(uids->begin(), uids->end(), uid);
}

bool OruRootOrAgentUser(uint32_t uid) { return uid == 0 || uid == static_cast<uint32_t>(geteuid()); }

bool OruLocalPeerAllowed(uint32_t uid) { return OruRootOrAgentUser(uid) || OruMapNamesUser(uid); }
