// The adapter's platform callbacks: files, the process lock shared by real processes, the log file.
#include "tesk_platform.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "tesk_test_util.h"
#include "nrv_tsan.h"

namespace {

using tesk_test::Bytes;

class TeskPlatformTest : public ::testing::Test {
 protected:
  tesk_test::SandboxRoot root_;
};

TEST_F(TeskPlatformTest, WriteModeOverwritesWithoutTruncating) {
  const std::string path = root_.File("ks");
  tesk_test::WriteFile(path, Bytes(1000, 'o'));
  void *h = Norvane_Fopen(path.c_str(), TESK_FILE_WRITE_BINARY);
  ASSERT_NE(h, nullptr);
  Bytes fresh(600, 'n');
  EXPECT_TRUE(Norvane_Fwrite(fresh.data(), fresh.size(), h));
  EXPECT_EQ(Norvane_Fclose(h), 0);
  Bytes expected(600, 'n');
  expected.insert(expected.end(), 400, 'o');
  EXPECT_EQ(tesk_test::ReadFile(path), expected);

  // A file the callbacks create is the owner's alone.
  const std::string created = root_.File("new");
  h = Norvane_Fopen(created.c_str(), TESK_FILE_READWRITE_BINARY);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Norvane_Fclose(h), 0);
  struct stat st;
  ASSERT_EQ(stat(created.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A key file that is already there with a wider mode is narrowed to the owner's alone when it is opened
// for writing; reading leaves its mode as it is.
TEST_F(TeskPlatformTest, WritingNarrowsAnExistingFileToTheOwner) {
  struct Case {
    int mode;
    mode_t after;
  };
  constexpr Case kCases[] = {{TESK_FILE_WRITE_BINARY, 0600}, {TESK_FILE_READWRITE_BINARY, 0600},
                             {TESK_FILE_READ_BINARY, 0644}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.mode);
    const std::string path = root_.File("wide");
    tesk_test::WriteFile(path, Bytes(10, 'w'));
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    void *h = Norvane_Fopen(path.c_str(), c.mode);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Norvane_Fclose(h), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.after);
  }
}

TEST_F(TeskPlatformTest, OpenModesAndReads) {
  const std::string path = root_.File("f");
  tesk_test::WriteFile(path, Bytes(10, 'x'));
  struct Case {
    int mode;
    bool opens;
  };
  constexpr Case kCases[] = {{TESK_FILE_READ_BINARY, true}, {TESK_FILE_WRITE_BINARY, true},
                             {TESK_FILE_READWRITE_BINARY, true}, {3, false}, {-1, false}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.mode);
    void *h = Norvane_Fopen(path.c_str(), c.mode);
    EXPECT_EQ(h != nullptr, c.opens);
    if (h != nullptr) {
      EXPECT_EQ(Norvane_Fclose(h), 0);
    }
  }
  EXPECT_EQ(Norvane_Fopen(root_.File("missing").c_str(), TESK_FILE_READ_BINARY), nullptr);
  EXPECT_FALSE(Norvane_Fexist(root_.File("missing").c_str()));
  EXPECT_TRUE(Norvane_Fexist(path.c_str()));

  void *h = Norvane_Fopen(path.c_str(), TESK_FILE_READ_BINARY);
  ASSERT_NE(h, nullptr);
  uint8_t buf[16];
  EXPECT_FALSE(Norvane_Fread(buf, 11, h));  // only exactly the count read is a success
  EXPECT_EQ(Norvane_Fseek(h, 0, TESK_FILE_SEEK_SET), 0);
  EXPECT_TRUE(Norvane_Fread(buf, 10, h));
  EXPECT_EQ(Norvane_Fseek(h, 0, 7), -1);
  EXPECT_EQ(Norvane_Fclose(h), 0);
  EXPECT_EQ(Norvane_Fremove(path.c_str()), 0);
  EXPECT_EQ(Norvane_Fremove(path.c_str()), -1);
}

TEST_F(TeskPlatformTest, EndOfFileKeepsThePosition) {
  const std::string path = root_.File("f");
  tesk_test::WriteFile(path, Bytes(50, 'x'));
  void *h = Norvane_Fopen(path.c_str(), TESK_FILE_READ_BINARY);
  ASSERT_NE(h, nullptr);
  int atEnd = -7;
  EXPECT_EQ(Norvane_Feof(h, &atEnd), 0);
  EXPECT_EQ(atEnd, 0);
  EXPECT_EQ(Norvane_Ftell(h), 0);
  EXPECT_EQ(Norvane_Fseek(h, 20, TESK_FILE_SEEK_SET), 20);
  EXPECT_EQ(Norvane_Feof(h, &atEnd), 0);
  EXPECT_EQ(atEnd, 0);
  EXPECT_EQ(Norvane_Ftell(h), 20);
  EXPECT_EQ(Norvane_Fseek(h, 0, TESK_FILE_SEEK_END), 50);
  EXPECT_EQ(Norvane_Feof(h, &atEnd), 0);
  EXPECT_EQ(atEnd, 1);
  EXPECT_EQ(Norvane_Ftell(h), 50);
  EXPECT_EQ(Norvane_Feof(h, nullptr), -1);
  EXPECT_EQ(Norvane_Fclose(h), 0);
}

// ---- Process lock. ----
int SemValue() {
  int id = semget(TeskIpcKey(TESK_PROC_LOCK_KEY), 0, 0);
  return id < 0 ? -1 : semctl(id, 0, GETVAL);
}
int SemWaiters() {
  int id = semget(TeskIpcKey(TESK_PROC_LOCK_KEY), 0, 0);
  return id < 0 ? -1 : semctl(id, 0, GETNCNT);
}

// Polls a condition between yields, for at most about ten seconds of a loaded machine.
template <typename Pred>
bool AwaitCondition(Pred pred) {
  for (int i = 0; i < 100000; ++i) {
    if (pred()) return true;
    usleep(100);
  }
  return pred();
}

TEST_F(TeskPlatformTest, SandboxKeysDifferFromTheNodeKeys) {
  key_t lockKey = TeskIpcKey(TESK_PROC_LOCK_KEY), shmKey = TeskIpcKey(TESK_SHM_KEY);
  EXPECT_NE(lockKey, static_cast<key_t>(TESK_PROC_LOCK_KEY));
  EXPECT_NE(lockKey, shmKey);
  EXPECT_NE(lockKey, IPC_PRIVATE);
  tesk_test::SandboxRoot other;  // sets its own root
  EXPECT_NE(TeskIpcKey(TESK_PROC_LOCK_KEY), lockKey);
  unsetenv("NORVANE_ROOT");
  EXPECT_EQ(TeskIpcKey(TESK_PROC_LOCK_KEY), static_cast<key_t>(0x20191228));
  EXPECT_EQ(TeskIpcKey(TESK_SHM_KEY), static_cast<key_t>(0x20190523));
  setenv("NORVANE_ROOT", other.path().c_str(), 1);
}

// Two processes of a sandbox root opening its lock at once: one makes the root's objects, the other waits
// for their mark and joins them; both lock and unlock the one semaphore.
TEST_F(TeskPlatformTest, TwoProcessesCreatingAtOnceShareOneSemaphore) {
  int gate[2], ids[2];
  ASSERT_EQ(pipe(gate), 0);
  ASSERT_EQ(pipe(ids), 0);
  pid_t kids[2];
  for (pid_t &kid : kids) {
    kid = fork();
    ASSERT_GE(kid, 0);
    if (kid == 0) {
      close(gate[1]);
      char c;
      (void)!read(gate[0], &c, 1);  // both start when the gate closes
      void *h = nullptr;
      if (!Norvane_Create_Pro_Lock(&h)) _exit(1);
      const int id = *static_cast<int *>(h);
      Norvane_Add_Pro_Lock(h);
      Norvane_Release_Pro_Lock(h);
      Norvane_Destroy_Pro_Lock(h);
      _exit(write(ids[1], &id, sizeof(id)) == sizeof(id) ? 0 : 2);
    }
  }
  close(gate[0]);
  close(gate[1]);
  close(ids[1]);
  for (pid_t kid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(kid, &status, 0), kid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  int got[2] = {-1, -2};
  ASSERT_EQ(read(ids[0], got, sizeof(got)), static_cast<ssize_t>(sizeof(got)));
  close(ids[0]);
  EXPECT_EQ(got[0], got[1]);
  EXPECT_EQ(got[0], semget(TeskIpcKey(TESK_PROC_LOCK_KEY), 0, 0));
  EXPECT_EQ(SemValue(), 1);
}

TEST_F(TeskPlatformTest, HolderKilledWhileHoldingDoesNotBlockTheNext) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t kid = fork();
  ASSERT_GE(kid, 0);
  if (kid == 0) {
    void *h = nullptr;
    if (!Norvane_Create_Pro_Lock(&h)) _exit(1);
    Norvane_Add_Pro_Lock(h);
    (void)!write(ready[1], "L", 1);
    for (;;) pause();
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(SemValue(), 0);
  kill(kid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(kid, &status, 0), kid);
  EXPECT_EQ(SemValue(), 1);  // the kernel gave the unit back
  void *h = nullptr;
  ASSERT_TRUE(Norvane_Create_Pro_Lock(&h));
  Norvane_Add_Pro_Lock(h);
  EXPECT_EQ(SemValue(), 0);
  Norvane_Release_Pro_Lock(h);
  Norvane_Destroy_Pro_Lock(h);
  close(ready[0]);
  close(ready[1]);
}

// A child process that takes the key-store lock and holds it until it is told to give it back.
class LockHolder {
 public:
  LockHolder() {
    if (pipe(held_) != 0 || pipe(release_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      void *h = nullptr;
      if (!Norvane_Create_Pro_Lock(&h)) _exit(1);
      Norvane_Add_Pro_Lock(h);
      (void)!write(held_[1], "L", 1);
      char c;
      (void)!read(release_[0], &c, 1);
      Norvane_Release_Pro_Lock(h);
      _exit(0);
    }
    char c = 0;
    holding_ = pid_ > 0 && read(held_[0], &c, 1) == 1;
  }
  ~LockHolder() {
    Release();
    for (int fd : {held_[0], held_[1], release_[0], release_[1]}) close(fd);
  }
  LockHolder(const LockHolder &) = delete;
  LockHolder &operator=(const LockHolder &) = delete;
  bool holding() const { return holding_; }
  pid_t pid() const { return pid_; }
  // Gives the lock back and waits for the child's end.
  void Release() {
    if (pid_ <= 0) return;
    (void)!write(release_[1], "R", 1);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  int held_[2] = {-1, -1}, release_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool holding_ = false;
};

std::atomic<int> g_noticed_pid{0};
void NoticeWait(int pid) { g_noticed_pid = pid; }

// A wait for a lock another process holds is told to the notice, with the holder; the lock is taken
// once the holder gives it back. A free lock is taken with no notice.
TEST_F(TeskPlatformTest, WaitForTheLockIsToldWithItsHolder) {
  Norvane_Set_Pro_Lock_Wait_Notice(NoticeWait);
  void *h = nullptr;
  ASSERT_TRUE(Norvane_Create_Pro_Lock(&h));
  g_noticed_pid = 0;
  Norvane_Add_Pro_Lock(h);
  EXPECT_EQ(g_noticed_pid.load(), 0);
  Norvane_Release_Pro_Lock(h);
  LockHolder holder;
  ASSERT_TRUE(holder.holding());
  const pid_t kid = holder.pid();
  std::thread taker([h] { Norvane_Add_Pro_Lock(h); });
  EXPECT_TRUE(AwaitCondition([] { return g_noticed_pid.load() != 0; }));
  EXPECT_EQ(g_noticed_pid.load(), kid);
  holder.Release();
  taker.join();
  EXPECT_EQ(SemValue(), 0);
  Norvane_Release_Pro_Lock(h);
  Norvane_Destroy_Pro_Lock(h);
  Norvane_Set_Pro_Lock_Wait_Notice(nullptr);
}

std::atomic<int> g_signals{0};
void OnSignal(int) { g_signals.fetch_add(1); }

TEST_F(TeskPlatformTest, SignalDuringAWaitKeepsWaiting) {
  NRV_SKIP_UNDER_TSAN("the sanitizer delivers the signal only once the wait has returned");
  struct sigaction sa {};
  sa.sa_handler = OnSignal;  // no SA_RESTART; semop is never restarted anyway
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  LockHolder holder;
  ASSERT_TRUE(holder.holding());
  void *h = nullptr;
  ASSERT_TRUE(Norvane_Create_Pro_Lock(&h));
  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    Norvane_Add_Pro_Lock(h);
    acquired = true;
    Norvane_Release_Pro_Lock(h);
  });
  ASSERT_TRUE(AwaitCondition([] { return SemWaiters() >= 1; }));
  g_signals = 0;
  pthread_kill(waiter.native_handle(), SIGUSR1);
  ASSERT_TRUE(AwaitCondition([] { return g_signals.load() >= 1; }));
  // Interrupted, the waiter went back to waiting instead of going on without the lock.
  ASSERT_TRUE(AwaitCondition([] { return SemWaiters() >= 1; }));
  EXPECT_FALSE(acquired.load());
  holder.Release();
  waiter.join();
  EXPECT_TRUE(acquired.load());
  EXPECT_EQ(SemValue(), 1);
  Norvane_Destroy_Pro_Lock(h);
  sigaction(SIGUSR1, &old, nullptr);
}

TEST_F(TeskPlatformTest, FailedProcessLockEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  void *h = nullptr;
  ASSERT_TRUE(Norvane_Create_Pro_Lock(&h));
  semctl(*static_cast<int *>(h), 0, IPC_RMID);  // the semaphore vanishes under its users
  // Each child (a run of this case of its own) dies by abort, past every clean-up: it removes its root
  // first, which the lock does not read, once its handle has let the root's segment go (a segment still
  // attached is kept); the lock and unlock take the semaphore's id alone as a handle.
  auto removed = [this](void *handle) {
    static int id;
    id = *static_cast<int *>(handle);
    Norvane_Destroy_Pro_Lock(handle);
    root_.Remove();
    return &id;
  };
  EXPECT_DEATH({ Norvane_Add_Pro_Lock(removed(h)); }, "");
  EXPECT_DEATH({ Norvane_Release_Pro_Lock(removed(h)); }, "");
  Norvane_Destroy_Pro_Lock(h);
}

// ---- Log. ----
class TeskLogTest : public TeskPlatformTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.File("var/log/oam/uvo/run"));
    std::ifstream comm("/proc/self/comm");
    std::getline(comm, name_);
    g_tesk_pid = getpid();
    g_tesk_node_type = 1;
    TEST_KL_TESK_ResetLogName();
  }
  void TearDown() override {
    g_tesk_pid = 0;
    g_tesk_node_type = 0;
    TEST_KL_TESK_ResetLogName();
  }
  std::string LogPath() const { return root_.File("var/log/oam/uvo/run/uvo_tesk_" + name_ + ".log.0"); }
  std::vector<std::string> Lines() const {
    std::ifstream in(LogPath());
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  std::string name_;
};

TEST_F(TeskLogTest, LevelFilterAndLineShape) {
  struct Case {
    const char *name;
    bool component;
    int level;
    bool written;
  };
  constexpr Case kCases[] = {
      {"component info", true, 0, false},     {"component warning", true, 1, false},
      {"component error", true, 2, true},     {"adapter info", false, 0, true},
      {"adapter error", false, 2, true},      {"adapter below every level", false, -1, false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(LogPath());
    if (c.component) {
      APP_WriLog(c.level, "ULSEC_CBB", "dir/ksf.cpp", 42, "(UTC) 2026-01-01 00:00:00 text\r\n");
    } else {
      KL_TESK_Wrilog(42, "dir/adapter.cpp", c.level, "value %d\n", 7);
    }
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), c.written ? 1u : 0u);
    if (!c.written) continue;
    const std::string &l = lines[0];
    EXPECT_EQ(l.rfind(c.level == 2 ? "[ERROR] " : "[INFO ] ", 0), 0u) << l;
    if (c.component) {
      EXPECT_NE(l.find("[ksf.cpp         000042] "), std::string::npos) << l;
      EXPECT_NE(l.find("[ULSEC_CBB] (UTC) 2026-01-01 00:00:00 text\r"), std::string::npos) << l;
    } else {
      EXPECT_NE(l.find("[adapter.cpp     000042] "), std::string::npos) << l;
      EXPECT_NE(l.find("[KLTESK] (UTC) "), std::string::npos) << l;
      EXPECT_EQ(l.substr(l.size() - 7), "value 7");
    }
    struct stat st;
    ASSERT_EQ(stat(LogPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST_F(TeskLogTest, OverLongLineIsDropped) {
  APP_WriLog(2, "ULSEC_CBB", "ksf.cpp", 1, "x");
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  const size_t prefix = lines[0].size() - 1;
  const size_t room = 1022 - prefix;
  std::filesystem::remove(LogPath());
  APP_WriLog(2, "ULSEC_CBB", "ksf.cpp", 1, std::string(room + 1, 'y').c_str());
  EXPECT_TRUE(Lines().empty());
  APP_WriLog(2, "ULSEC_CBB", "ksf.cpp", 1, std::string(room, 'z').c_str());
  lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 1022u);
}

TEST_F(TeskLogTest, NoNodeTypeNoLine) {
  g_tesk_node_type = 0;
  KL_TESK_Wrilog(1, "a.cpp", 2, "dropped\n");
  g_tesk_node_type = 1;
  KL_TESK_Wrilog(1, "a.cpp", 2, "kept\n");
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("kept"), std::string::npos);
}

}  // namespace
