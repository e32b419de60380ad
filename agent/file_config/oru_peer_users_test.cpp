// The map's users as the node's user database changes: resolved off the map's lock, again on each
// periodic resolve, and the ports told when a user leaves the admitted set.
#include "file_config/oru_peer_users.h"

#include <errno.h>
#include <pthread.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "file_config/oru_sudo_user.h"
#include "utility/oru_test_sandbox.h"
#include "utility/oru_test_support.h"
#include "utility/oru_timer.h"
#include "utility/timer_test_support.h"

namespace {

// The node's user database as the test sets it.
std::mutex g_db_mu;
std::map<std::string, uint32_t> g_db;
std::map<std::string, int> g_db_errors;  // names whose look-up fails, with the error
size_t g_entry_len = 0;                  // the room an entry needs (a user of many groups or a long home)
int g_lookups_under_lock = 0;            // look-ups made while someone held the map's lock
int g_left_calls = 0;
bool g_hold = false;                     // a look-up waits while it is set
bool g_held = false;                     // a look-up has waited
std::condition_variable g_hold_cv;

int FakeGetpwnam(const char *name, passwd *pw, char *buf, size_t len, passwd **found) {
  *found = nullptr;
  // Someone holds the map's lock (a writer, or this very thread) when a writer cannot take it now.
  if (pthread_rwlock_trywrlock(&g_access_file_map.lock) == 0) {
    pthread_rwlock_unlock(&g_access_file_map.lock);
  } else {
    std::lock_guard<std::mutex> lock(g_db_mu);
    ++g_lookups_under_lock;
  }
  std::unique_lock<std::mutex> lock(g_db_mu);
  if (g_hold) {
    g_held = true;
    g_hold_cv.notify_all();
    g_hold_cv.wait(lock, [] { return !g_hold; });
  }
  if (auto e = g_db_errors.find(name); e != g_db_errors.end()) return e->second;
  auto user = g_db.find(name);
  if (user == g_db.end()) return 0;
  if (len < g_entry_len) return ERANGE;
  *pw = passwd{};
  pw->pw_name = buf;
  pw->pw_uid = user->second;
  *found = pw;
  return 0;
}

void SetDb(std::map<std::string, uint32_t> db, std::map<std::string, int> errors = {}, size_t entry_len = 0) {
  std::lock_guard<std::mutex> lock(g_db_mu);
  g_db = std::move(db);
  g_db_errors = std::move(errors);
  g_entry_len = entry_len;
}

std::condition_variable g_left_cv;

void OnLeft() {
  std::lock_guard<std::mutex> lock(g_db_mu);
  ++g_left_calls;
  g_left_cv.notify_all();
}

std::atomic<nrv_s64> g_now_us{0};
nrv_s64 FakeNow() { return g_now_us.load(); }

// The timer service on a fake clock that starts now.
void StartFakeClock() {
  g_now_us = std::chrono::duration_cast<std::chrono::microseconds>(
                 std::chrono::system_clock::now().time_since_epoch()).count();
  agent_nrv_timer_TEST_set_clock(FakeNow);
  agent_nrv_timer_agent_tick_trig();
}

// Runs the timers due within the refresh period, as the fake clock passes it.
void PassTheRefreshPeriod() {
  nrv_s64 waited_us = 0;
  while (waited_us < ORU_PEER_USERS_REFRESH_MS * 1000LL) {
    const nrv_s64 us = agent_nrv_timer_idle_wait_us();
    g_now_us += us;
    waited_us += us;
    agent_nrv_timer_agent_tick_trig();
  }
}

class PeerUsersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sb_.laid());
    TEST_OruPeerUsersGetpwnam(FakeGetpwnam);
    OruPeerUsersOnLeave(OnLeft);
    SetDb({});
    g_lookups_under_lock = 0;
    (void)LeftCalls();
  }
  void TearDown() override {
    clear_file_acess_map();
    TEST_OruPeerUsersGetpwnam(nullptr);
  }
  static int LeftCalls() {
    std::lock_guard<std::mutex> lock(g_db_mu);
    const int n = g_left_calls;
    g_left_calls = 0;
    return n;
  }
  void Load(const std::string &map) {
    oru_test::WriteFile(sb_.Path(ORU_SUDO_USER_FILE), map);
    ASSERT_EQ(ReloadAccessFile(nullptr, nullptr), 0);
  }
  oru_test::SandboxRoot sb_;
};

// The look-ups of a load run after the map's lock is given back, so a slow name service holds up no
// script run and no port.
TEST_F(PeerUsersTest, NamesAreResolvedOffTheMapsLock) {
  SetDb({{"opsuser", 3001}, {"dpcuser", 3002}});
  oru_test::WriteFile(sb_.Path(ORU_SUDO_USER_FILE), "/opt/a.sh=opsuser\n/opt/b.sh=dpcuser\n");
  ASSERT_EQ(InitFileManagement(), 0);
  Load("/opt/a.sh=opsuser\n/opt/b.sh=dpcuser\n/opt/c.sh=opsuser\n");
  EXPECT_TRUE(OruMapNamesUser(3001));
  EXPECT_TRUE(OruMapNamesUser(3002));
  EXPECT_EQ(0, g_lookups_under_lock);
}

// Each step changes the node's users or the map, then resolves as the periodic timer or a load does.
TEST_F(PeerUsersTest, TheAdmittedSetFollowsTheNodesUsersAndTheMap) {
  struct Step {
    const char *what;
    std::map<std::string, uint32_t> db;
    const char *map;  // null: not reloaded, a periodic resolve instead
    bool ops_admitted;
    uint32_t ops_uid;
    bool left;  // whether the ports are told that users left
  };
  const Step kSteps[] = {
      {"loaded before the user exists", {}, "/opt/a.sh=opsuser\n", false, 3001, false},
      {"the product install adds the user", {{"opsuser", 3001}}, nullptr, true, 3001, false},
      {"nothing changed", {{"opsuser", 3001}}, nullptr, true, 3001, false},
      {"the user is deleted", {}, nullptr, false, 3001, true},
      {"made again under another id", {{"opsuser", 3005}}, nullptr, true, 3005, false},
      {"the reload drops the user", {{"opsuser", 3005}}, "/opt/a.sh=root\n", false, 3005, true},
  };
  uint32_t freed = 0;
  for (const Step &s : kSteps) {
    SCOPED_TRACE(s.what);
    SetDb(s.db);
    if (s.map != nullptr) {
      Load(s.map);
    } else {
      OruPeerUsersResolve(false);
    }
    EXPECT_EQ(s.ops_admitted, OruMapNamesUser(s.ops_uid));
    EXPECT_EQ(s.ops_admitted, OruLocalPeerAllowed(s.ops_uid));
    EXPECT_EQ(s.left ? 1 : 0, LeftCalls());
    if (freed != 0 && freed != s.ops_uid) {
      EXPECT_FALSE(OruMapNamesUser(freed)) << "an id freed by a deleted user stays admitted";
    }
    if (s.ops_admitted) freed = s.ops_uid;
  }
}

// A user database that cannot be read says nothing about the map's users: a name keeps the id it had
// (and its connections) until the database answers that the user is gone; an entry too large for the
// first buffer is asked again with more room.
TEST_F(PeerUsersTest, OnlyAUserTheDatabaseHasNotLeavesTheAdmittedSet) {
  struct Step {
    const char *what;
    std::map<std::string, uint32_t> db;
    std::map<std::string, int> errors;
    size_t entry_len;
    bool ops_admitted;
    bool dev_admitted;
    bool left;  // whether the ports are told that users left
  };
  const Step kSteps[] = {
      {"both resolved", {{"opsuser", 3001}}, {}, 0, true, false, false},
      {"the name service fails", {}, {{"opsuser", EIO}, {"devuser", EAGAIN}}, 0, true, false, false},
      {"it fails on and the user is made meanwhile", {{"devuser", 3002}}, {{"opsuser", ENOMEM}}, 0, true, true, false},
      {"an entry larger than the first buffer", {{"opsuser", 3001}, {"devuser", 3002}}, {}, 100000, true, true, false},
      {"an entry larger than any buffer", {{"opsuser", 3001}, {"devuser", 3002}}, {}, size_t{1} << 30, true, true,
       false},
      {"the database answers again: the user is gone", {{"devuser", 3002}}, {}, 0, false, true, true},
  };
  SetDb(kSteps[0].db);
  Load("/opt/a.sh=opsuser\n/opt/b.sh=devuser\n");
  for (const Step &s : kSteps) {
    SCOPED_TRACE(s.what);
    SetDb(s.db, s.errors, s.entry_len);
    OruPeerUsersResolve(false);
    EXPECT_EQ(s.ops_admitted, OruMapNamesUser(3001));
    EXPECT_EQ(s.dev_admitted, OruMapNamesUser(3002));
    EXPECT_EQ(s.left ? 1 : 0, LeftCalls());
  }
}

// On the timer service's clock: a minute after the start the names are looked up again, so a user
// deleted meanwhile leaves the admitted set and the ports are told.
TEST_F(PeerUsersTest, TheNamesAreLookedUpAgainEveryMinute) {
  oru_test::TimerService timers;
  ASSERT_TRUE(timers.ok());
  StartFakeClock();
  SetDb({{"opsuser", 3001}});
  Load("/opt/a.sh=opsuser\n");
  ASSERT_TRUE(OruMapNamesUser(3001));
  ASSERT_EQ(0, LeftCalls());
  ASSERT_EQ(0, OruPeerUsersStartRefresh());
  SetDb({});
  PassTheRefreshPeriod();
  {
    std::unique_lock<std::mutex> lock(g_db_mu);
    EXPECT_TRUE(g_left_cv.wait_for(lock, std::chrono::seconds(20), [] { return g_left_calls > 0; }));
  }
  EXPECT_EQ(1, LeftCalls());
  EXPECT_FALSE(OruMapNamesUser(3001));
  agent_nrv_timer_TEST_set_clock(nullptr);
}

void LetTheLookUpGo() {
  std::lock_guard<std::mutex> lock(g_db_mu);
  g_hold = false;
  g_hold_cv.notify_all();
}

// Whether a thread of this process carries the name.
bool AThreadIsNamed(const std::string &name) {
  std::error_code ec;
  for (const auto &task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string got;
    if (std::getline(comm, got) && got == name) return true;
  }
  return false;
}

// What holds the periodic resolve up when the process exits.
enum class Held {
  kLookUpUntilTheExit,  // its look-up, which goes on once the exit has begun (the exit's first step)
  kLookUp,              // its look-up, until the exit's wait for it ended (never to end before)
  kLeaveHook,           // a port's reaction to the user leaving, until the exit's wait ended
  kIdsStep,             // its step that takes the ids in, begun while the exit waits, paused before it
                        // writes until the exit went on (or a second, ten times the exit's bound, passed)
};

// The exit went on (what it does after its wait for the resolve has begun), and whether the resolve's
// step that takes the ids in went on after that.
std::mutex g_exit_mu;
std::condition_variable g_exit_cv;
bool g_exit_went_on = false;     // under g_exit_mu
bool g_step_after_exit = false;  // under g_exit_mu

void PauseInTheIdsStep(const char *where) {
  const std::string at = where;
  if (at == "the exit waits") {
    // The look-up returns only now: the resolve's next step begins while the exit waits.
    LetTheLookUpGo();
  } else if (at == "writes the ids") {
    // Inside the step, not at its start: a step that let go of the gate once begun lets the exit go on here.
    std::unique_lock<std::mutex> lock(g_exit_mu);
    g_exit_cv.wait_for(lock, std::chrono::seconds(1), [] { return g_exit_went_on; });
    g_step_after_exit = g_exit_went_on;
  }
}

// A port's reaction that hangs until the exit has gone on, and one registered after it.
std::mutex g_hook_mu;
std::condition_variable g_hook_cv;
bool g_hook_hung = false;   // under g_hook_mu
bool g_hook_freed = false;  // under g_hook_mu
int g_after_hook_calls = 0;  // under g_hook_mu

void HangingOnLeft() {
  std::unique_lock<std::mutex> lock(g_hook_mu);
  g_hook_hung = true;
  g_hook_cv.notify_all();
  g_hook_cv.wait(lock, [] { return g_hook_freed; });
}

void AfterTheHangingOne() {
  std::lock_guard<std::mutex> lock(g_hook_mu);
  ++g_after_hook_calls;
}

void FreeTheHook() {
  std::lock_guard<std::mutex> lock(g_hook_mu);
  g_hook_freed = true;
  g_hook_cv.notify_all();
}

// Made before the periodic resolve starts, so destroyed after the exit's wait for it and before the
// objects a resolve uses: removes the child's sandbox root and ends the process with 0 when the resolve
// went as expected, else with the number of the check that failed.
// - a resolve that ended in time: it told the ports of the user that left (1);
// - a resolve left running in its look-up (which goes on only now): it ends (2) without touching
//   anything, so neither are the ports told nor does the user leave the admitted set (3), and the run
//   log says that the exit went on without it (4);
// - a resolve left running in a port's reaction (which returns only now): it ends (2), and no reaction
//   registered after that one runs (5); the run log says what held it (4);
// - a resolve in its step that takes the ids in past the exit's bound: the exit went on only once that
//   step had written (6), and the resolve ends (2).
struct ResolveAtExitVerdict {
  std::string root;
  Held held = Held::kLookUpUntilTheExit;
  ~ResolveAtExitVerdict() {
    int code = 0;
    const std::string said = "the exit went on after 100 ms without the resolve of the script user map's users, "
                             "which still " +
                             std::string(held == Held::kLeaveHook ? "runs a port's reaction" : "waits for the name");
    if (held == Held::kLookUpUntilTheExit) {
      std::lock_guard<std::mutex> lock(g_db_mu);
      if (g_left_calls != 1) code = 1;
    } else if (held == Held::kIdsStep) {
      {
        std::lock_guard<std::mutex> lock(g_exit_mu);
        g_exit_went_on = true;
        g_exit_cv.notify_all();
      }
      if (!PeerUsersThreadEnded()) {
        code = 2;
      } else {
        std::lock_guard<std::mutex> lock(g_exit_mu);
        if (g_step_after_exit) code = 6;
      }
    } else {
      LetTheLookUpGo();
      FreeTheHook();
      if (!PeerUsersThreadEnded()) {
        code = 2;
      } else if (held == Held::kLookUp && (LeftCallsNow() != 0 || !OruMapNamesUser(3001))) {
        code = 3;
      } else if (oru_test::ReadFile(root + "/var/log/oam/uvo/run/norvane_agent.log").find(said) ==
                 std::string::npos) {
        code = 4;
      } else if (held == Held::kLeaveHook && AfterHookCallsNow() != 0) {
        code = 5;
      }
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    _exit(code);
  }
  // Whether the resolve's thread ended within a bound far above what it needs.
  static bool PeerUsersThreadEnded() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (AThreadIsNamed("peer_users") && std::chrono::steady_clock::now() < until) usleep(1000);
    return !AThreadIsNamed("peer_users");
  }
  static int LeftCallsNow() {
    std::lock_guard<std::mutex> lock(g_db_mu);
    return g_left_calls;
  }
  static int AfterHookCallsNow() {
    std::lock_guard<std::mutex> lock(g_hook_mu);
    return g_after_hook_calls;
  }
};

// In a child: exit while a periodic resolve is held up as held says.
void ExitDuringAResolve(const oru_test::SandboxRoot &sb, Held held) {
  // A hang of the exit itself ends the child with SIGALRM.
  alarm(60);
  TEST_OruPeerUsersExitWaitMs(held == Held::kLookUpUntilTheExit ? 60000 : 100);
  if (held == Held::kLeaveHook) {
    OruPeerUsersOnLeave(HangingOnLeft);
    OruPeerUsersOnLeave(AfterTheHangingOne);
  }
  if (held == Held::kIdsStep) TEST_OruPeerUsersPause(PauseInTheIdsStep);
  oru_test::WriteFile(sb.Path(ORU_SUDO_USER_FILE), "/opt/a.sh=opsuser\n");
  SetDb({{"opsuser", 3001}});
  if (ReloadAccessFile(nullptr, nullptr) != 0 || !OruMapNamesUser(3001)) _exit(10);
  nrv_test::RunLog log(sb.root());  // the timer service too
  if (!log.ok()) _exit(10);
  StartFakeClock();
  static ResolveAtExitVerdict verdict{sb.root(), held};
  if (OruPeerUsersStartRefresh() != 0) _exit(10);
  {
    std::lock_guard<std::mutex> lock(g_db_mu);
    g_db.clear();
    g_hold = held != Held::kLeaveHook;
  }
  PassTheRefreshPeriod();
  if (held == Held::kLeaveHook) {
    std::unique_lock<std::mutex> lock(g_hook_mu);
    g_hook_cv.wait(lock, [] { return g_hook_hung; });
  } else {
    std::unique_lock<std::mutex> lock(g_db_mu);
    g_hold_cv.wait(lock, [] { return g_held; });
  }
  if (held == Held::kLookUpUntilTheExit) atexit(LetTheLookUpGo);  // registered last: the first thing the exit does
  exit(0);
}

// The objects a resolve uses are destroyed at the exit: a resolve still running then is waited for.
TEST_F(PeerUsersTest, TheExitWaitsForAResolveStillRunning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitDuringAResolve(sb_, Held::kLookUpUntilTheExit), ::testing::ExitedWithCode(0), "");
}

// A name service that does not answer, or a port's reaction to users leaving that hangs, holds the exit
// no longer than its wait: the resolve is left running, and when it returns at last it touches none of
// the objects the exit destroys and runs no further reaction. A step on those objects that is under way
// when the wait ends is not left behind: the exit goes on once it has ended.
TEST_F(PeerUsersTest, TheExitGoesOnWithoutAResolveThatHangs) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (Held held : {Held::kLookUp, Held::kLeaveHook, Held::kIdsStep}) {
    SCOPED_TRACE(held == Held::kLookUp      ? "in its look-up"
                 : held == Held::kLeaveHook ? "in a port's reaction"
                                            : "in its step that takes the ids in");
    EXPECT_EXIT(ExitDuringAResolve(sb_, held), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
