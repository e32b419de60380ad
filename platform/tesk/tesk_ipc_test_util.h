// Helpers of the cases on a sandbox root's System V objects: roots whose keys meet another's (or take a
// given key), found by running the key hash backwards, and objects planted by another user.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tesk_platform.h"
#include "tesk_root_ipc.h"
#include "tesk_test_util.h"

namespace tesk_test {

inline constexpr uid_t kNobody = 65534;

// The key hash of TeskIpcKeyOf (FNV-1a), step by step, forwards and backwards: the prime is odd, so each
// step can be undone.
inline constexpr uint32_t kFnvBasis = 2166136261U;
inline constexpr uint32_t kFnvPrime = 16777619U;
constexpr uint32_t FnvInverse() {
  uint32_t x = kFnvPrime;  // Newton's steps double the bits right each time
  for (int i = 0; i < 5; ++i) x *= 2 - kFnvPrime * x;
  return x;
}
static_assert(kFnvPrime * FnvInverse() == 1U);
inline uint32_t FnvOf(const std::string &text, uint32_t h = kFnvBasis) {
  for (unsigned char c : text) h = (h ^ c) * kFnvPrime;
  return h;
}

// prefix and six characters of [A-Za-z0-9_-] after which the hash stands at `state`: the first three
// from the prefix forwards, the last three from the state backwards, met in the middle in a table of
// the forward ones. Empty when none meet (about sixteen pairs do for a state taken at random).
inline std::string NameReaching(const std::string &prefix, uint32_t state) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
  constexpr uint32_t kThree = 1U << 18;  // three characters of 64
  constexpr uint32_t kSlots = 1U << 20;
  auto at = [](uint32_t i, int n) { return static_cast<uint8_t>(kChars[(i >> (6 * n)) & 63]); };
  auto slot = [](uint32_t h) { return (h * 2654435761U) >> 12; };
  // Each slot: the state after three characters, and 1 + their number; 0 for none.
  std::vector<uint64_t> table(kSlots, 0);
  const uint32_t start = FnvOf(prefix);
  for (uint32_t i = 0; i < kThree; ++i) {
    uint32_t h = start;
    for (int n = 0; n < 3; ++n) h = (h ^ at(i, n)) * kFnvPrime;
    uint32_t s = slot(h);
    while (table[s] != 0) s = (s + 1) & (kSlots - 1);
    table[s] = static_cast<uint64_t>(h) << 32 | (i + 1);
  }
  constexpr uint32_t kInverse = FnvInverse();
  for (uint32_t i = 0; i < kThree; ++i) {
    uint32_t h = state;
    for (int n = 2; n >= 0; --n) h = (h * kInverse) ^ at(i, n);
    for (uint32_t s = slot(h); table[s] != 0; s = (s + 1) & (kSlots - 1)) {
      if (static_cast<uint32_t>(table[s] >> 32) != h) continue;
      const uint32_t j = static_cast<uint32_t>(table[s]) - 1;
      std::string name = prefix;
      for (int n = 0; n < 3; ++n) name += static_cast<char>(at(j, n));
      for (int n = 0; n < 3; ++n) name += static_cast<char>(at(i, n));
      return name;
    }
  }
  return "";
}

// A path beside `root` (prefix, then six characters) whose keys are root's, for every fixed key.
inline std::string CollidingRoot(const std::string &root, const std::string &prefix) {
  return NameReaching(prefix, FnvOf(root));
}

// A path (prefix, then six characters) whose hash for fixedKey is `raw`, before TeskIpcKeyOf keeps it off
// the keys it must never take.
inline std::string RootHashingTo(const std::string &prefix, uint32_t fixedKey, uint32_t raw) {
  uint32_t h = raw;
  for (int i = 3; i >= 0; --i) h = (h * FnvInverse()) ^ static_cast<uint8_t>(fixedKey >> (8 * i));
  return NameReaching(prefix, h);
}

// Runs plant in a child process (as user uid, group uid and no other groups, when uid is given), which
// has ended when this returns: true when plant returned true.
inline bool InChild(const std::function<bool()> &plant, uid_t uid = static_cast<uid_t>(-1)) {
  const pid_t kid = fork();
  if (kid == 0) {
    const bool as = uid == static_cast<uid_t>(-1) || (setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0);
    _exit(as && plant() ? 0 : 1);
  }
  int status = 0;
  return kid > 0 && waitpid(kid, &status, 0) == kid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline std::string KeyHex(key_t key) {
  char text[16];
  snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned>(key));
  return text;
}

// "user nobody (uid 65534)", as the refusals name an owner.
inline std::string UserNamed(uid_t uid) {
  const passwd *pw = getpwuid(uid);
  return std::string("user ") + (pw != nullptr ? pw->pw_name : "?") + " (uid " + std::to_string(uid) + ")";
}

// The ids of the objects at a root's keys, -1 for none.
struct AtKeys {
  int shm, sem;
  bool operator==(const AtKeys &) const = default;
};
inline AtKeys ObjectsOf(const std::string &root) {
  return {shmget(TeskIpcKeyOf(root.c_str(), TESK_SHM_KEY), 0, 0),
          semget(TeskIpcKeyOf(root.c_str(), TESK_PROC_LOCK_KEY), 0, 0)};
}
inline void RemoveObjects(const AtKeys &at) {
  if (at.shm >= 0) shmctl(at.shm, IPC_RMID, nullptr);
  if (at.sem >= 0) semctl(at.sem, 0, IPC_RMID);
}

// The root's objects made and left as a process of the root leaves them.
inline bool MakeObjects(const std::string &root) {
  TeskRootObjects o;
  const bool ok = TeskRootObjectsOpen(root.c_str(), &o, nullptr);
  TeskRootObjectsClose(&o);
  return ok;
}

// The objects of user uid at the root's keys, as that user's programs make them: by a process of theirs
// while the root is theirs (it is root's again afterwards).
inline bool MakeObjectsAs(uid_t uid, const std::string &root) {
  const bool made = chown(root.c_str(), uid, uid) == 0 && InChild([&] { return MakeObjects(root); }, uid);
  return chown(root.c_str(), 0, 0) == 0 && made;
}

// The root's objects, their segment's mode then set to mode (as another program of this user's could).
inline bool MakeObjectsOfMode(const std::string &root, unsigned mode) {
  shmid_ds ds{};
  const int id = MakeObjects(root) ? shmget(TeskIpcKeyOf(root.c_str(), TESK_SHM_KEY), 0, 0) : -1;
  if (id < 0 || shmctl(id, IPC_STAT, &ds) != 0) return false;
  ds.shm_perm.mode = mode;
  return shmctl(id, IPC_SET, &ds) == 0;
}

// A semaphore set (value 0, mode 0600) at key, made by a process of user uid (this user when not given).
inline bool MakeSemAs(key_t key, uid_t uid = static_cast<uid_t>(-1)) {
  return InChild([key] { return semget(key, 1, IPC_CREAT | IPC_EXCL | 0600) >= 0; }, uid);
}

// A segment at key that names no root, made by a process of this user's that has ended.
inline bool MakeUnmarkedSegment(key_t key) {
  return InChild([key] { return shmget(key, kTeskShmSize, IPC_CREAT | IPC_EXCL | 0600) >= 0; });
}

// Cases on a sandbox root's objects: the root, and a folder beside it whose keys are the root's, which
// goes at the end with what stands at its keys.
// The folders a case makes besides its root (another root whose keys meet the root's, the place the root
// is moved to) lie in folders of their own: a name beside the root would lie in the root's folder, which
// other accounts may share, and where one of them could have made it first. Each name beside the root
// that such a folder could have taken holds a link planted there, to a folder of the case's, which must
// be left as it is.
class RootObjectsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (!other_.empty()) {
      RemoveObjects(ObjectsOf(other_));
      std::error_code ec;
      std::filesystem::remove_all(other_, ec);
    }
    for (const std::string &p : planted_) {
      std::error_code ec;
      EXPECT_EQ(planted_to_, std::filesystem::read_symlink(p, ec).string()) << p << " was taken";
      unlink(p.c_str());
    }
  }
  // The start of the path of another root whose keys are the root's: in a folder of its own.
  const std::string &CollidingPrefix() {
    if (colliding_prefix_.empty()) colliding_prefix_ = NrvMakeTempDir("c.") + "/c";
    return colliding_prefix_;
  }
  // Another root whose keys are the root's (its path another), made when `make`.
  std::string CollidingRoot(bool make) {
    Plant(tesk_test::CollidingRoot(root_.path(), std::filesystem::path(root_.path()).parent_path().string() + "/c"));
    other_ = tesk_test::CollidingRoot(root_.path(), CollidingPrefix());
    if (make && !other_.empty()) std::filesystem::create_directory(other_);
    return other_;
  }
  // A path where the root may be moved to (or another folder made), named after `what`.
  std::string MovedRoot(const std::string &what) {
    Plant(root_.path() + "." + what);
    const std::string dir = NrvMakeTempDir(what + ".");
    return dir.empty() ? "" : dir + "/root";
  }
  SandboxRoot root_;
  std::string other_;

 private:
  void Plant(const std::string &beside) {
    if (std::find(planted_.begin(), planted_.end(), beside) != planted_.end()) return;
    if (planted_to_.empty()) planted_to_ = NrvMakeTempDir("planted.");
    ASSERT_EQ(0, symlink(planted_to_.c_str(), beside.c_str())) << beside;
    planted_.push_back(beside);
  }
  std::string colliding_prefix_, planted_to_;
  std::vector<std::string> planted_;
};

// A child process of the root that has its objects open (the segment attached) while this lives.
class RootProcess {
 public:
  explicit RootProcess(const std::string &root) {
    if (pipe(opened_) != 0 || pipe(end_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      TeskRootObjects o;
      const char ok = TeskRootObjectsOpen(root.c_str(), &o, nullptr) ? 'y' : 'n';
      (void)!write(opened_[1], &ok, 1);
      char c;
      (void)!read(end_[0], &c, 1);
      _exit(0);
    }
    char c = 0;
    open_ = pid_ > 0 && read(opened_[0], &c, 1) == 1 && c == 'y';
  }
  ~RootProcess() {
    if (pid_ > 0) {
      (void)!write(end_[1], "e", 1);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {opened_[0], opened_[1], end_[0], end_[1]}) close(fd);
  }
  RootProcess(const RootProcess &) = delete;
  RootProcess &operator=(const RootProcess &) = delete;
  bool open() const { return open_; }
  pid_t pid() const { return pid_; }

 private:
  int opened_[2] = {-1, -1}, end_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool open_ = false;
};

// This thread in an IPC namespace of its own while this lives, and back in the one it had afterwards, as
// a test run that root starts has one of its own (unshare --ipc): the System V objects made meanwhile
// are that namespace's, numbered from id 0 as in every new one, and go with it. Root only
// (CAP_SYS_ADMIN); why() says what kept this thread from one, empty when it has one.
class OwnIpcNamespace {
 public:
  OwnIpcNamespace() {
    if (geteuid() != 0) {
      why_ = "an IPC namespace of its own (unshare(CLONE_NEWIPC)) needs root";
      return;
    }
    was_ = open("/proc/thread-self/ns/ipc", O_RDONLY | O_CLOEXEC);
    if (was_ < 0 || unshare(CLONE_NEWIPC) != 0) {
      why_ = std::string("no IPC namespace of its own: ") + (was_ < 0 ? "/proc/thread-self/ns/ipc" : "unshare") +
             ": " + strerror(errno);
    }
  }
  ~OwnIpcNamespace() {
    // Every case after this one runs in this namespace otherwise.
    if (why_.empty() && setns(was_, CLONE_NEWIPC) != 0) {
      fprintf(stderr, "setns back to the test's IPC namespace: %s\n", strerror(errno));
      abort();
    }
    if (was_ >= 0) close(was_);
  }
  OwnIpcNamespace(const OwnIpcNamespace &) = delete;
  OwnIpcNamespace &operator=(const OwnIpcNamespace &) = delete;
  const std::string &why() const { return why_; }

 private:
  int was_ = -1;
  std::string why_;
};

// A child process in a new IPC namespace of its own (as another test run's program, beside this one)
// that makes a segment at key there, the namespace's first (id 0), and keeps it attached for writing
// while this lives. id() is its id, -1 when it was not made. Made before this process attaches a
// segment: the child would hold that one too, from the fork.
class OtherNamespaceWriter {
 public:
  explicit OtherNamespaceWriter(key_t key) {
    if (pipe(made_) != 0 || pipe(end_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(made_[0]);
      close(end_[1]);
      int id = unshare(CLONE_NEWIPC) == 0 ? shmget(key, kTeskShmSize, IPC_CREAT | IPC_EXCL | 0600) : -1;
      if (id >= 0 && shmat(id, nullptr, 0) == reinterpret_cast<void *>(-1)) id = -1;
      (void)!write(made_[1], &id, sizeof(id));
      char c;
      (void)!read(end_[0], &c, 1);
      _exit(0);
    }
    if (pid_ < 0 || read(made_[0], &id_, sizeof(id_)) != static_cast<ssize_t>(sizeof(id_))) id_ = -1;
  }
  ~OtherNamespaceWriter() {
    if (pid_ > 0) {
      (void)!write(end_[1], "e", 1);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {made_[0], made_[1], end_[0], end_[1]}) close(fd);
  }
  OtherNamespaceWriter(const OtherNamespaceWriter &) = delete;
  OtherNamespaceWriter &operator=(const OtherNamespaceWriter &) = delete;
  int id() const { return id_; }
  pid_t pid() const { return pid_; }

 private:
  int made_[2] = {-1, -1}, end_[2] = {-1, -1};
  pid_t pid_ = -1;
  int id_ = -1;
};

// A child process that looks at the root's segment as a release reads marks (attached read-only), and
// lets go once this process has begun a release of it: when this process's own look at the mark has
// ended, which a release makes before it counts the segment's attachments.
class RootLooker {
 public:
  // outlasts: the look ends only when this is destroyed, not once a release's own look is seen.
  explicit RootLooker(const std::string &root, bool outlasts = false) {
    const int id = shmget(TeskIpcKeyOf(root.c_str(), TESK_SHM_KEY), 0, 0);
    if (id < 0 || pipe(looking_) != 0 || pipe(go_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      void *addr = shmat(id, nullptr, SHM_RDONLY);
      const char ok = addr != reinterpret_cast<void *>(-1) ? 'y' : 'n';
      (void)!write(looking_[1], &ok, 1);
      char c;
      (void)!read(go_[0], &c, 1);
      _exit(shmdt(addr) == 0 ? 0 : 1);
    }
    char c = 0;
    if (pid_ < 0 || read(looking_[0], &c, 1) != 1 || c != 'y') return;
    looking_now_ = true;
    if (outlasts) return;
    const pid_t self = getpid();
    watcher_ = std::thread([this, id, self] {
      shmid_ds ds{};
      while (shmctl(id, IPC_STAT, &ds) == 0 && !(ds.shm_lpid == self && ds.shm_nattch == 1)) sched_yield();
      (void)!write(go_[1], "g", 1);
    });
  }
  ~RootLooker() {
    if (watcher_.joinable()) watcher_.join();
    if (pid_ > 0) {
      (void)!write(go_[1], "g", 1);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {looking_[0], looking_[1], go_[0], go_[1]}) close(fd);
  }
  RootLooker(const RootLooker &) = delete;
  RootLooker &operator=(const RootLooker &) = delete;
  bool looking() const { return looking_now_; }
  pid_t pid() const { return pid_; }

 private:
  int looking_[2] = {-1, -1}, go_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool looking_now_ = false;
  std::thread watcher_;
};

}  // namespace tesk_test
