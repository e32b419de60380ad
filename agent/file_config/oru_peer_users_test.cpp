// The map's users as the node's user database changes: resolved off the map's lock, again on each
// periodic resolve, and the ports told when a user leaves the admitted set.
#include "file_config/oru_peer_users.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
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
int g_lookups_under_lock = 0;  // look-ups made while someone held the map's lock
int g_left_calls = 0;

bool FakeLookup(const char *name, uint32_t *uid) {
  // Someone holds the map's lock (a writer, or this very thread) when a writer cannot take it now.
  if (pthread_rwlock_trywrlock(&g_access_file_map.lock) == 0) {
    pthread_rwlock_unlock(&g_access_file_map.lock);
  } else {
    std::lock_guard<std::mutex> lock(g_db_mu);
    ++g_lookups_under_lock;
  }
  std::lock_guard<std::mutex> lock(g_db_mu);
  auto found = g_db.find(name);
  if (found == g_db.end()) return false;
  *uid = found->second;
  return true;
}

std::condition_variable g_left_cv;

void OnLeft() {
  std::lock_guard<std::mutex> lock(g_db_mu);
  ++g_left_calls;
  g_left_cv.notify_all();
}

std::atomic<nrv_s64> g_now_us{0};
nrv_s64 FakeNow() { return g_now_us.load(); }

class PeerUsersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sb_.laid());
    TEST_OruPeerUsersLookup(FakeLookup);
    OruPeerUsersOnLeave(OnLeft);
    SetDb({});
    g_lookups_under_lock = 0;
    (void)LeftCalls();
  }
  void TearDown() override {
    clear_file_acess_map();
    TEST_OruPeerUsersLookup(nullptr);
  }
  static void SetDb(std::map<std::string, uint32_t> db) {
    std::lock_guard<std::mutex> lock(g_db_mu);
    g_db = std::move(db);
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

// On the timer service's clock: a minute after the start the names are looked up again, so a user
// deleted meanwhile leaves the admitted set and the ports are told.
TEST_F(PeerUsersTest, TheNamesAreLookedUpAgainEveryMinute) {
  oru_test::TimerService timers;
  ASSERT_TRUE(timers.ok());
  g_now_us = std::chrono::duration_cast<std::chrono::microseconds>(
                 std::chrono::system_clock::now().time_since_epoch()).count();
  agent_nrv_timer_TEST_set_clock(FakeNow);
  agent_nrv_timer_agent_tick_trig();
  SetDb({{"opsuser", 3001}});
  Load("/opt/a.sh=opsuser\n");
  ASSERT_TRUE(OruMapNamesUser(3001));
  ASSERT_EQ(0, LeftCalls());
  ASSERT_EQ(0, OruPeerUsersStartRefresh());
  SetDb({});
  nrv_s64 waited_us = 0;
  while (waited_us < ORU_PEER_USERS_REFRESH_MS * 1000LL) {
    const nrv_s64 us = agent_nrv_timer_idle_wait_us();
    g_now_us += us;
    waited_us += us;
    agent_nrv_timer_agent_tick_trig();
  }
  {
    std::unique_lock<std::mutex> lock(g_db_mu);
    EXPECT_TRUE(g_left_cv.wait_for(lock, std::chrono::seconds(20), [] { return g_left_calls > 0; }));
  }
  EXPECT_EQ(1, LeftCalls());
  EXPECT_FALSE(OruMapNamesUser(3001));
  agent_nrv_timer_TEST_set_clock(nullptr);
}

}  // namespace
