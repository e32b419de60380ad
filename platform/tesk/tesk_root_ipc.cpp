// The key store's System V objects of a sandbox root: made with the root's mark, used and removed only
// as the caller's own objects of that root.
#include "tesk_root_ipc.h"

#include <dirent.h>
#include <errno.h>
#include <ftw.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <vector>

#include "tesk_platform.h"

namespace {

// The root's mark, after the counter. A raw layout: only processes of one build share a segment (and
// tests/sandbox_scripts, which writes it as the programs do).
constexpr size_t kMarkOffset = 64;
constexpr size_t kMarkPathCap = 1024;
constexpr uint32_t kMarkMagic = 0x544b5254;  // written last, once the other fields are
struct TeskRootMark {
  uint32_t magic;
  int32_t semId;  // the root's key-store lock
  uint64_t dev;
  uint64_t ino;
  char path[kMarkPathCap];  // the root's real path, NUL-terminated
};
static_assert(kMarkOffset + sizeof(TeskRootMark) <= kTeskShmSize);

// How long a process waits for the mark of a segment whose maker still runs: the maker writes it right
// after making the segment, so only a machine under heavy load makes the wait longer than a moment.
constexpr int kMarkWaitMillis = 5000;

std::mutex g_mu;
std::string g_refusal;                // guarded by g_mu
std::map<int, int> g_own_attachments;  // segment id -> this process's attachments of it; guarded by g_mu

int OwnAttachments(int shmId) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_own_attachments.find(shmId);
  return it == g_own_attachments.end() ? 0 : it->second;
}

enum class Kind { kShm, kSem };

const char *KindName(Kind kind) { return kind == Kind::kShm ? "shared-memory segment" : "semaphore set"; }

TeskRootMark *MarkOf(void *addr) { return reinterpret_cast<TeskRootMark *>(static_cast<char *>(addr) + kMarkOffset); }

std::string KeyText(key_t key) {
  char text[16];
  snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned>(key));
  return text;
}

std::string UserText(uid_t uid) {
  passwd pw{};
  passwd *found = nullptr;
  std::vector<char> buf(4096);
  const std::string number = std::to_string(uid);
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    return std::string("user ") + pw.pw_name + " (uid " + number + ")";
  }
  return "uid " + number + " (no user name)";
}

std::string FolderText(uint64_t dev, uint64_t ino) {
  return "device " + std::to_string(major(dev)) + ":" + std::to_string(minor(dev)) + ", inode " + std::to_string(ino);
}

// "the key store's shared-memory segment at key 0x... (id N) of sandbox root R". Keeps errno, which the
// caller may name after it.
std::string ObjectText(Kind kind, key_t key, int id, const char *root) {
  const int err = errno;
  std::string text = std::string("the key store's ") + KindName(kind) + " at key " + KeyText(key);
  if (id >= 0) text += " (id " + std::to_string(id) + ")";
  text += std::string(" of sandbox root ") + root;
  errno = err;
  return text;
}

// What keeps an object from being this process's user's own of mode 0600; empty when nothing does.
std::string OwnerFault(uid_t uid, uid_t cuid, unsigned mode) {
  const uid_t me = geteuid();
  if (uid != me || cuid != me) {
    std::string text = "belongs to " + UserText(uid);
    if (cuid != uid) text += ", made by " + UserText(cuid);
    return text + ", not to this process's " + UserText(me);
  }
  if ((mode & 0777) != 0600) {
    char text[96];
    snprintf(text, sizeof(text), "has mode 0%03o, not 0600 (other users may use it)", mode & 0777);
    return text;
  }
  return "";
}

// A row of the kernel's list of System V objects (/proc/sysvipc/shm or sem), which every user may read.
struct SysvRow {
  key_t key;
  int id;
  unsigned mode;
  uid_t uid;
  uid_t cuid;
  unsigned long long size;  // bytes of a segment; 0 for a semaphore set
};

std::vector<SysvRow> SysvRows(Kind kind) {
  std::vector<SysvRow> rows;
  FILE *f = fopen(kind == Kind::kShm ? "/proc/sysvipc/shm" : "/proc/sysvipc/sem", "re");
  if (f == nullptr) return rows;
  char line[512];
  if (fgets(line, sizeof(line), f) != nullptr) {  // the title line
    while (fgets(line, sizeof(line), f) != nullptr) {
      int key = 0;
      SysvRow row{};
      // shm: key shmid perms size cpid lpid nattch uid gid cuid ...; sem: key semid perms nsems uid gid cuid ...
      const bool got =
          kind == Kind::kShm
              ? sscanf(line, "%d %d %o %llu %*s %*s %*s %u %*s %u", &key, &row.id, &row.mode, &row.size, &row.uid,
                       &row.cuid) == 6
              : sscanf(line, "%d %d %o %*s %u %*s %u", &key, &row.id, &row.mode, &row.uid, &row.cuid) == 5;
      row.key = static_cast<key_t>(key);
      if (got) rows.push_back(row);
    }
  }
  fclose(f);
  return rows;
}

// An object this process may not even look at (another user's, mode 0600): its owner from the kernel's
// list.
std::string ForeignText(Kind kind, key_t key, const char *root, const char *verdict) {
  for (const SysvRow &row : SysvRows(kind)) {
    if (row.key != key) continue;
    std::string fault = OwnerFault(row.uid, row.cuid, row.mode);
    if (fault.empty()) fault = "cannot be read by this process";
    return ObjectText(kind, key, row.id, root) + " " + fault + ": " + verdict;
  }
  return ObjectText(kind, key, -1, root) + " cannot be read by this process's " + UserText(geteuid()) + ": " + verdict;
}

std::string ErrnoText(const std::string &what, int err) { return what + ": " + strerror(err); }

// A process other than this one that has the segment of key and shmId attached: one of this thread's
// IPC namespace whose maps name the segment, "/SYSV<key, 8 hex digits>" with the segment's id in the
// inode field. Ids are per namespace, and so are keys: a process of another namespace (another test
// run's, unshare --ipc) may map a segment of that id, and of that key too, that is not this one.
struct Holder {
  pid_t pid;
  bool writes;  // attached for writing, as the root's programs attach it; else a look (ReadMark)
};
// The IPC namespace /proc/PID/ns/ipc (or "thread-self") is, by its device and inode; false when its link
// cannot be read (another user's process, one of another PID namespace, or one that ended).
bool IpcNamespaceOf(const std::string &proc, std::pair<dev_t, ino_t> *ns) {
  struct stat st {};
  if (stat(("/proc/" + proc + "/ns/ipc").c_str(), &st) != 0) return false;
  *ns = {st.st_dev, st.st_ino};
  return true;
}
// A process whose maps this one may not read (another user's, or one in another PID namespace), or
// whose IPC namespace it cannot tell, is not seen.
std::vector<Holder> SegmentHolders(key_t key, int shmId) {
  std::vector<Holder> holders;
  std::pair<dev_t, ino_t> own{};
  if (!IpcNamespaceOf("thread-self", &own)) return holders;
  DIR *proc = opendir("/proc");
  if (proc == nullptr) return holders;
  char name[16];
  snprintf(name, sizeof(name), "/SYSV%08x", static_cast<unsigned>(key));
  const size_t nameLen = strlen(name);
  const pid_t self = getpid();
  while (const dirent *e = readdir(proc)) {
    char *end = nullptr;
    const long pid = strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || pid <= 0 || pid == self) continue;
    FILE *maps = fopen(("/proc/" + std::string(e->d_name) + "/maps").c_str(), "re");
    if (maps == nullptr) continue;
    char line[4096];
    bool holds = false, writes = false;
    while (fgets(line, sizeof(line), maps) != nullptr) {
      char perms[8] = "";
      unsigned long inode = 0;
      int at = 0;
      // start-end perms offset dev inode path; a removed segment's path keeps its key, " (deleted)" after it
      if (sscanf(line, "%*s %7s %*s %*s %lu %n", perms, &inode, &at) == 2 &&
          inode == static_cast<unsigned long>(shmId) && strncmp(line + at, name, nameLen) == 0 &&
          strchr(" \n", line[at + nameLen]) != nullptr) {
        holds = true;
        writes = writes || perms[1] == 'w';
      }
      // The rest of a line longer than the buffer is no line of its own.
      while (strchr(line, '\n') == nullptr && fgets(line, sizeof(line), maps) != nullptr) {
      }
    }
    fclose(maps);
    // Asked once its maps are read: a process that ended meanwhile (its pid perhaps taken) is none.
    std::pair<dev_t, ino_t> ns{};
    if (holds && IpcNamespaceOf(e->d_name, &ns) && ns == own) holders.push_back({static_cast<pid_t>(pid), writes});
  }
  closedir(proc);
  return holders;
}

// "process 31853 (norvane_agent)", "processes 31853 (norvane_agent) and 31860 (teska_tool)".
std::string HoldersText(const std::vector<Holder> &holders) {
  std::string text = holders.size() == 1 ? "process " : "processes ";
  for (size_t i = 0; i < holders.size(); ++i) {
    if (i > 0) text += i + 1 == holders.size() ? " and " : ", ";
    text += std::to_string(holders[i].pid);
    char comm[64] = "";
    if (FILE *f = fopen(("/proc/" + std::to_string(holders[i].pid) + "/comm").c_str(), "re")) {
      if (fgets(comm, sizeof(comm), f) != nullptr) comm[strcspn(comm, "\n")] = '\0';
      fclose(f);
    }
    if (comm[0] != '\0') text += std::string(" (") + comm + ")";
  }
  return text;
}

// Why an object whose status could not be read (errno) is not used or kept. An object this process may
// not look at is found by a get that asks for no mode all the same, and refused only here: its owner
// then comes from the kernel's list.
std::string StatFailText(Kind kind, key_t key, int id, const char *root, const char *verdict) {
  const int err = errno;
  if (err == EACCES) return ForeignText(kind, key, root, verdict);
  return ErrnoText(ObjectText(kind, key, id, root), err);
}

bool Alive(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

void SleepMillis(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// The mark of a segment, once its maker has written it: false when the maker ended first (or never
// marks it) or the wait ran out.
bool AwaitMark(const TeskRootMark *mark, pid_t maker, TeskRootMark *copy) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMarkWaitMillis);
  while (__atomic_load_n(&mark->magic, __ATOMIC_ACQUIRE) != kMarkMagic) {
    if (std::chrono::steady_clock::now() >= end || !Alive(maker)) {
      if (__atomic_load_n(&mark->magic, __ATOMIC_ACQUIRE) != kMarkMagic) return false;
      break;
    }
    SleepMillis(1);
  }
  memcpy(copy, mark, sizeof(*copy));
  copy->path[kMarkPathCap - 1] = '\0';
  return true;
}

std::string OtherRootText(Kind kind, key_t key, int id, const TeskRootMark &mark, const char *root,
                          const char *verdict) {
  return std::string("the key store's ") + KindName(kind) + " at key " + KeyText(key) + " (id " + std::to_string(id) +
         ") belongs to the sandbox root " + mark.path + " (" + FolderText(mark.dev, mark.ino) +
         "), whose keys meet those of " + root + ": " + verdict;
}

std::string UnmarkedText(key_t key, int id, pid_t maker, const char *root, const char *verdict) {
  return ObjectText(Kind::kShm, key, id, root) + " names no sandbox root (its maker, process " + std::to_string(maker) +
         ", ended before it wrote one, or another program made it): " + verdict + "; remove it with: ipcrm -m " +
         std::to_string(id);
}

// Why a semaphore set at key that no segment of the root names is not the root's lock.
std::string UntiedSemText(key_t key, const char *root, const char *verdict) {
  const int id = semget(key, 0, 0);
  if (id < 0) return ErrnoText(ObjectText(Kind::kSem, key, id, root), errno);
  semid_ds ds{};
  if (semctl(id, 0, IPC_STAT, &ds) != 0) return StatFailText(Kind::kSem, key, id, root, verdict);
  const std::string fault = OwnerFault(ds.sem_perm.uid, ds.sem_perm.cuid, ds.sem_perm.mode);
  if (!fault.empty()) return ObjectText(Kind::kSem, key, id, root) + " " + fault + ": " + verdict;
  return ObjectText(Kind::kSem, key, id, root) + " is tied to no segment of the root (an earlier program left it): " +
         verdict + "; remove it with: ipcrm -s " + std::to_string(id);
}

// Makes the objects in a segment this process has just made; removes the segment again on failure.
bool MakeObjects(const char *root, const struct stat &rootSt, int shmId, key_t shmKey, key_t semKey,
                 TeskRootObjects *out, std::string *why) {
  void *addr = shmat(shmId, nullptr, 0);
  if (addr == reinterpret_cast<void *>(-1)) {
    *why = ErrnoText(ObjectText(Kind::kShm, shmKey, shmId, root) + " could not be attached", errno);
    (void)shmctl(shmId, IPC_RMID, nullptr);
    return false;
  }
  TeskRootMark *mark = MarkOf(addr);
  mark->dev = rootSt.st_dev;
  mark->ino = rootSt.st_ino;
  memcpy(mark->path, root, strlen(root) + 1);
  int semId = semget(semKey, 1, IPC_CREAT | IPC_EXCL | 0600);
  if (semId < 0) {
    *why = errno == EEXIST ? UntiedSemText(semKey, root, "not used") : ErrnoText(ObjectText(Kind::kSem, semKey, -1, root), errno);
  } else if (semctl(semId, 0, SETVAL, 1) != 0) {
    *why = ErrnoText(ObjectText(Kind::kSem, semKey, semId, root) + " could not be set free", errno);
    (void)semctl(semId, 0, IPC_RMID);
    semId = -1;
  }
  if (semId < 0) {
    shmdt(addr);
    (void)shmctl(shmId, IPC_RMID, nullptr);
    return false;
  }
  mark->semId = semId;
  __atomic_store_n(&mark->magic, kMarkMagic, __ATOMIC_RELEASE);
  *out = TeskRootObjects{shmId, addr, semId};
  return true;
}

// Joins the objects whose segment another process made.
bool JoinObjects(const char *root, const struct stat &rootSt, int shmId, key_t shmKey, key_t semKey,
                 TeskRootObjects *out, std::string *why) {
  shmid_ds ds{};
  if (shmctl(shmId, IPC_STAT, &ds) != 0) {
    *why = StatFailText(Kind::kShm, shmKey, shmId, root, "not used");
    return false;
  }
  if (std::string fault = OwnerFault(ds.shm_perm.uid, ds.shm_perm.cuid, ds.shm_perm.mode); !fault.empty()) {
    *why = ObjectText(Kind::kShm, shmKey, shmId, root) + " " + fault + ": not used";
    return false;
  }
  if (ds.shm_segsz < kTeskShmSize) {
    *why = ObjectText(Kind::kShm, shmKey, shmId, root) + " is " + std::to_string(ds.shm_segsz) + " bytes, not " +
           std::to_string(kTeskShmSize) + ": not used";
    return false;
  }
  void *addr = shmat(shmId, nullptr, 0);
  if (addr == reinterpret_cast<void *>(-1)) {
    *why = ErrnoText(ObjectText(Kind::kShm, shmKey, shmId, root) + " could not be attached", errno);
    return false;
  }
  TeskRootMark mark{};
  if (!AwaitMark(MarkOf(addr), ds.shm_cpid, &mark)) {
    *why = UnmarkedText(shmKey, shmId, ds.shm_cpid, root, "not used");
  } else if (strcmp(mark.path, root) != 0) {
    *why = OtherRootText(Kind::kShm, shmKey, shmId, mark, root, "not used");
  } else if (mark.dev != rootSt.st_dev || mark.ino != rootSt.st_ino) {
    *why = ObjectText(Kind::kShm, shmKey, shmId, root) + " belongs to an earlier folder at that path (" +
           FolderText(mark.dev, mark.ino) + "; the folder there now is " + FolderText(rootSt.st_dev, rootSt.st_ino) +
           "): not used; release it with: teska_tool release " + root;
  } else {
    const int semId = semget(semKey, 0, 0);
    semid_ds sds{};
    if (semId < 0 && errno == ENOENT) {
      *why = ObjectText(Kind::kSem, semKey, -1, root) + " (id " + std::to_string(mark.semId) +
             ", as its segment names) is gone: not used; release the root's objects with: teska_tool release " + root;
    } else if (semId < 0) {
      *why = ErrnoText(ObjectText(Kind::kSem, semKey, semId, root), errno);
    } else if (semctl(semId, 0, IPC_STAT, &sds) != 0) {
      *why = StatFailText(Kind::kSem, semKey, semId, root, "not used");
    } else if (std::string fault = OwnerFault(sds.sem_perm.uid, sds.sem_perm.cuid, sds.sem_perm.mode); !fault.empty()) {
      *why = ObjectText(Kind::kSem, semKey, semId, root) + " " + fault + ": not used";
    } else if (semId != mark.semId) {
      *why = ObjectText(Kind::kSem, semKey, semId, root) + " is not the one its segment names (id " +
             std::to_string(mark.semId) + "): not used";
    } else {
      *out = TeskRootObjects{shmId, addr, semId};
      return true;
    }
  }
  shmdt(addr);
  return false;
}

bool OpenObjects(const char *root, TeskRootObjects *out, std::string *why) {
  const key_t shmKey = TeskIpcKeyOf(root, TESK_SHM_KEY);
  const key_t semKey = TeskIpcKeyOf(root, TESK_PROC_LOCK_KEY);
  struct stat rootSt {};
  if (stat(root, &rootSt) != 0) {
    *why = ErrnoText(std::string("the sandbox root ") + root + " of the key store's objects cannot be read", errno);
    return false;
  }
  if (strlen(root) >= kMarkPathCap) {
    *why = std::string("the sandbox root ") + root + " is longer than the " + std::to_string(kMarkPathCap - 1) +
           " bytes its key store's objects can name";
    return false;
  }
  // Made meanwhile by another process of the root, or removed meanwhile by a release: a few rounds.
  for (int round = 0; round < 3; ++round) {
    int shmId = shmget(shmKey, 0, 0);
    if (shmId >= 0) return JoinObjects(root, rootSt, shmId, shmKey, semKey, out, why);
    if (errno != ENOENT) {
      *why = ErrnoText(ObjectText(Kind::kShm, shmKey, -1, root), errno);
      return false;
    }
    // Objects at a root's keys are made by the user of the root alone: another user's would keep it out.
    if (rootSt.st_uid != geteuid()) {
      *why = std::string("the sandbox root ") + root + " belongs to " + UserText(rootSt.st_uid) +
             ", not to this process's " + UserText(geteuid()) + ": its key store's objects (keys " + KeyText(shmKey) +
             " and " + KeyText(semKey) + ") are made only by that user";
      return false;
    }
    shmId = shmget(shmKey, kTeskShmSize, IPC_CREAT | IPC_EXCL | 0600);
    if (shmId >= 0) return MakeObjects(root, rootSt, shmId, shmKey, semKey, out, why);
    if (errno != EEXIST) {
      *why = ErrnoText(ObjectText(Kind::kShm, shmKey, -1, root) + " could not be made", errno);
      return false;
    }
  }
  *why = ObjectText(Kind::kShm, shmKey, -1, root) + " was made and removed again while it was being opened";
  return false;
}

// The device and inode of a root folder, as its segment's mark carries them.
struct RootIdentity {
  uint64_t dev;
  uint64_t ino;
};

// The mark of segment shmId, looked at through a read-only attachment that ends before this returns.
enum class MarkRead { kMarked, kUnmarked, kFailed };
MarkRead ReadMark(int shmId, TeskRootMark *mark) {
  void *addr = shmat(shmId, nullptr, SHM_RDONLY);
  if (addr == reinterpret_cast<void *>(-1)) return MarkRead::kFailed;
  const bool marked = __atomic_load_n(&MarkOf(addr)->magic, __ATOMIC_ACQUIRE) == kMarkMagic;
  if (marked) memcpy(mark, MarkOf(addr), sizeof(*mark));
  mark->path[kMarkPathCap - 1] = '\0';
  shmdt(addr);
  return marked ? MarkRead::kMarked : MarkRead::kUnmarked;
}

// How long a release waits out the looks of other processes at a segment: a look (another release
// reading the marks of this user's segments, ReadMark) ends a moment after it began. A case sets it
// short to show a look that outlasts it (TEST_TeskRootObjectsSetLookWait).
constexpr int kLookWaitMillis = 5000;
std::atomic<int> g_look_wait_millis{kLookWaitMillis};

// Whether a process other than this one uses segment shmId (made at key), beyond this process's own
// attachments (own): *ds is its status, *holders the processes of this namespace seen to hold it. A
// segment that only processes looking at it (attached read-only) hold is looked at again until they let
// go, for at most kLookWaitMillis; one attached by a process that writes it (a process of the root), or
// by one whose maps or namespace cannot be read, is in use. kFailed with errno set when its status cannot be read.
enum class Use { kUnused, kInUse, kFailed };
Use SegmentUse(key_t key, int shmId, int own, shmid_ds *ds, std::vector<Holder> *holders) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_look_wait_millis.load());
  for (int round = 0;; ++round) {
    holders->clear();
    if (shmctl(shmId, IPC_STAT, ds) != 0) return Use::kFailed;
    if (ds->shm_nattch <= static_cast<shmatt_t>(own)) return Use::kUnused;
    *holders = SegmentHolders(key, shmId);
    const bool writer = std::any_of(holders->begin(), holders->end(), [](const Holder &h) { return h.writes; });
    // None seen: a look that ended in between, or a holder whose maps are not for this process to read.
    if (writer || (holders->empty() && round > 0) || std::chrono::steady_clock::now() >= end) return Use::kInUse;
    // Each round reads every process's maps: a look ends long before the next.
    SleepMillis(10);
  }
}

// Removes the objects at the keys of root, as TeskRootObjectsRelease says; with `moved` set, only a
// segment whose mark still carries that device and inode.
int ReleaseAt(const char *root, const RootIdentity *moved, std::string *why) {
  auto kept = [why](std::string text) {
    *why = std::move(text);
    return 1;
  };
  const key_t shmKey = TeskIpcKeyOf(root, TESK_SHM_KEY);
  const key_t semKey = TeskIpcKeyOf(root, TESK_PROC_LOCK_KEY);
  const int shmId = shmget(shmKey, 0, 0);
  if (shmId < 0 && errno != ENOENT) return kept(ErrnoText(ObjectText(Kind::kShm, shmKey, -1, root), errno));
  const int semId = semget(semKey, 0, 0);
  if (semId < 0 && errno != ENOENT) return kept(ErrnoText(ObjectText(Kind::kSem, semKey, -1, root), errno));
  if (shmId < 0 && semId < 0) return 0;
  if (shmId < 0) return kept(UntiedSemText(semKey, root, "kept"));

  shmid_ds ds{};
  if (shmctl(shmId, IPC_STAT, &ds) != 0) return kept(StatFailText(Kind::kShm, shmKey, shmId, root, "kept"));
  if (std::string fault = OwnerFault(ds.shm_perm.uid, ds.shm_perm.cuid, ds.shm_perm.mode); !fault.empty()) {
    return kept(ObjectText(Kind::kShm, shmKey, shmId, root) + " " + fault + ": kept");
  }
  TeskRootMark mark{};
  bool marked = false;
  if (ds.shm_segsz >= kTeskShmSize) {
    const MarkRead read = ReadMark(shmId, &mark);
    if (read == MarkRead::kFailed) {
      return kept(ErrnoText(ObjectText(Kind::kShm, shmKey, shmId, root) + " could not be read", errno));
    }
    marked = read == MarkRead::kMarked;
  }
  if (marked && strcmp(mark.path, root) != 0) return kept(OtherRootText(Kind::kShm, shmKey, shmId, mark, root, "kept"));
  if (moved != nullptr && (!marked || mark.dev != moved->dev || mark.ino != moved->ino)) {
    return kept(ObjectText(Kind::kShm, shmKey, shmId, root) + " no longer carries the folder " +
                FolderText(moved->dev, moved->ino) + ": kept");
  }
  // Counted once this process's own look has ended. A maker still writing the mark has it attached. The
  // caller's own attachments (a process releasing the objects it used, as a test's clean-up does) are not
  // another process of the root.
  const int own = OwnAttachments(shmId);
  std::vector<Holder> holders;
  const Use use = SegmentUse(shmKey, shmId, own, &ds, &holders);
  if (use == Use::kFailed) return kept(ErrnoText(ObjectText(Kind::kShm, shmKey, shmId, root), errno));
  if (use == Use::kInUse) {
    const std::string sem = semId >= 0 ? "with the semaphore set at key " + KeyText(semKey) + " (id " +
                                              std::to_string(semId) + ")"
                                        : "no semaphore set at key " + KeyText(semKey);
    // Named by who holds it: the last attach or detach (shm_lpid) is this process's own look at the mark.
    const std::string by = holders.empty() ? "by no process this one can see (another user's, one of another PID "
                                             "namespace, or one whose IPC namespace it cannot tell)"
                                           : "by " + HoldersText(holders);
    return kept("the key store's objects of sandbox root " + std::string(root) + " are in use: its segment (key " +
                KeyText(shmKey) + ", id " + std::to_string(shmId) + ") is attached " +
                std::to_string(ds.shm_nattch) + " time(s), " + by + ": kept, " + sem + "; once " +
                (holders.size() == 1 ? "that process has" : "they have") + " ended, release them with: " +
                "teska_tool release " + root);
  }
  if (!marked) return kept(UnmarkedText(shmKey, shmId, ds.shm_cpid, root, "kept"));
  if (semId >= 0) {
    semid_ds sds{};
    if (semctl(semId, 0, IPC_STAT, &sds) != 0) return kept(StatFailText(Kind::kSem, semKey, semId, root, "kept"));
    if (std::string fault = OwnerFault(sds.sem_perm.uid, sds.sem_perm.cuid, sds.sem_perm.mode); !fault.empty()) {
      return kept(ObjectText(Kind::kSem, semKey, semId, root) + " " + fault + ": kept");
    }
    if (semId != mark.semId) {
      return kept(ObjectText(Kind::kSem, semKey, semId, root) + " is not the one its segment names (id " +
                  std::to_string(mark.semId) + "): kept");
    }
  }
  if (shmctl(shmId, IPC_RMID, nullptr) != 0) {
    return kept(ErrnoText(ObjectText(Kind::kShm, shmKey, shmId, root) + " could not be removed", errno));
  }
  // A segment nobody has attached goes at once. One attached more often than by this process was attached
  // in between by a process of the root, which goes on with the lock: the lock stays.
  // (Its maps still name the key it was made at.)
  if (SegmentUse(shmKey, shmId, own, &ds, &holders) == Use::kInUse) {
    return kept(ObjectText(Kind::kShm, shmKey, shmId, root) + " was attached by process " +
                std::to_string(ds.shm_lpid) + " while it was removed: its semaphore set is kept for that process");
  }
  if (semId >= 0 && semctl(semId, 0, IPC_RMID) != 0) {
    return kept(ErrnoText(ObjectText(Kind::kSem, semKey, semId, root) + " could not be removed", errno));
  }
  return 0;
}

// Why the objects that root made under its earlier path `was` (its segment at key, id shmId) stay.
std::string MovedText(const char *root, const char *was, key_t key, int shmId, const std::string &why) {
  return "the key-store objects that sandbox root " + std::string(root) + " made as " + was +
         " (its path before it was moved; their segment at key " + KeyText(key) + ", id " + std::to_string(shmId) +
         ") stay: " + why;
}

// Whether the segment of row may be taken as this user's own key-store segment (its mode 0600, big
// enough, as the kernel says now) marked with a root: its mark in mark. A root's path is absolute: an
// empty one would key the node's own objects. A segment removed while still attached (SHM_DEST, its key
// IPC_PRIVATE from then on) is nobody's to release: it goes with its last detach, and a root's key is
// never IPC_PRIVATE.
bool OwnMarkedSegment(const SysvRow &row, uid_t me, TeskRootMark *mark) {
  if (row.uid != me || row.cuid != me || (row.mode & 0777) != 0600 || row.size < kTeskShmSize) return false;
  if (row.key == IPC_PRIVATE || (row.mode & SHM_DEST) != 0) return false;
  shmid_ds ds{};
  if (shmctl(row.id, IPC_STAT, &ds) != 0 ||
      !OwnerFault(ds.shm_perm.uid, ds.shm_perm.cuid, ds.shm_perm.mode).empty() || ds.shm_segsz < kTeskShmSize ||
      (ds.shm_perm.mode & SHM_DEST) != 0) {
    return false;
  }
  return ReadMark(row.id, mark) == MarkRead::kMarked && mark->path[0] == '/';
}

// Releases the objects of the root a segment's mark names, at that path's keys, as its own; 0 once
// released, else why not in text (a segment that is not at the key of the path it names is kept).
int ReleaseMarked(const SysvRow &row, const TeskRootMark &mark, const RootIdentity &identity, std::string *text) {
  const key_t shmKey = TeskIpcKeyOf(mark.path, TESK_SHM_KEY);
  if (shmget(shmKey, 0, 0) != row.id) {
    *text = ObjectText(Kind::kShm, row.key, row.id, mark.path) + " is not at the key of the path it names (" +
            KeyText(shmKey) + "): kept; remove it with: ipcrm -m " + std::to_string(row.id);
    return 1;
  }
  return ReleaseAt(mark.path, &identity, text);
}

// The caller's segments that carry root's folder under another path (a root moved while its programs
// ran), each released at its path's keys as that path's own objects.
int ReleaseMoved(const char *root, const RootIdentity &identity, std::string *why) {
  const uid_t me = geteuid();
  std::string kept;
  for (const SysvRow &row : SysvRows(Kind::kShm)) {
    TeskRootMark mark{};
    if (!OwnMarkedSegment(row, me, &mark) || mark.dev != identity.dev || mark.ino != identity.ino ||
        strcmp(mark.path, root) == 0) {
      continue;
    }
    std::string text;
    if (ReleaseMarked(row, mark, identity, &text) == 0) continue;
    if (!kept.empty()) kept += "\n";
    kept += MovedText(root, mark.path, row.key, row.id, text);
  }
  *why = kept;
  return kept.empty() ? 0 : 1;
}

// The folders of the tree at dir (dir among them), by device and inode, each with its path; links are
// not followed, and a folder that cannot be read is there without what it holds.
using Folders = std::map<std::pair<uint64_t, uint64_t>, std::string>;
thread_local Folders *t_folders = nullptr;
Folders FoldersOf(const char *dir) {
  Folders folders;
  t_folders = &folders;
  (void)nftw(
      dir,
      [](const char *path, const struct stat *st, int type, FTW *) {
        if (type == FTW_D || type == FTW_DNR) t_folders->emplace(std::make_pair(st->st_dev, st->st_ino), path);
        return 0;
      },
      32, FTW_PHYS);
  t_folders = nullptr;
  return folders;
}

// The caller's segments that a root of dir left: whose mark names a path below dir, on dir's device or
// carrying a folder of dir's tree (a root there, moved or not, or one removed, or moved away, with its
// objects left). Each is released at its path's keys as that path's own objects. A mark that carries a
// folder of the tree but names a path outside it is kept, said: that folder may be a root moved in, or
// one that took the inode of a removed root's folder (inodes are reused), whose objects are another
// root's.
int ReleaseWithin(const char *dir, const struct stat &dirSt, std::vector<std::string> *released,
                  std::string *why) {
  const uid_t me = geteuid();
  const Folders folders = FoldersOf(dir);
  const std::string below = strcmp(dir, "/") == 0 ? "/" : std::string(dir) + "/";
  std::string kept;
  for (const SysvRow &row : SysvRows(Kind::kShm)) {
    TeskRootMark mark{};
    if (!OwnMarkedSegment(row, me, &mark)) continue;
    const auto folder = folders.find({mark.dev, mark.ino});
    const bool ofTree = folder != folders.end();
    const bool inTree = strncmp(mark.path, below.c_str(), below.size()) == 0;
    if (!inTree && !ofTree) continue;
    if (!inTree) {
      if (!kept.empty()) kept += "\n";
      kept += ObjectText(Kind::kShm, row.key, row.id, mark.path) + " carries the folder " + folder->second + " (" +
              FolderText(mark.dev, mark.ino) + ") of " + dir +
              " but names no path in it: kept, for that folder may have taken the inode of a removed root's; if it "
              "is that root, moved there, release them with: teska_tool release " +
              folder->second;
      continue;
    }
    if (!ofTree && mark.dev != dirSt.st_dev) continue;
    std::string text;
    if (ReleaseMarked(row, mark, RootIdentity{mark.dev, mark.ino}, &text) == 0) {
      released->push_back("the key store's objects of sandbox root " + std::string(mark.path) + " (its segment at key " +
                          KeyText(row.key) + ", id " + std::to_string(row.id) + ")");
      continue;
    }
    if (!kept.empty()) kept += "\n";
    kept += "the key-store objects that a sandbox root of " + std::string(dir) + " left stay: " + text;
  }
  *why = kept;
  return kept.empty() ? 0 : 1;
}

}  // namespace

bool TeskRootObjectsOpen(const char *root, TeskRootObjects *out, std::string *why) {
  std::string text;
  TeskRootObjects made;
  const bool ok = root != nullptr && root[0] != '\0' && out != nullptr && OpenObjects(root, &made, &text);
  if (!ok && text.empty()) text = "no sandbox root to open the key store's objects of";
  if (ok) {
    *out = made;
  } else {
    KL_TESK_LOG(ULSEC_LOG_ERROR, "%s\n", text.c_str());
  }
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_refusal = text;
    if (ok) ++g_own_attachments[made.shmId];
  }
  if (why != nullptr) *why = text;
  return ok;
}

void TeskRootObjectsClose(TeskRootObjects *objects) {
  if (objects == nullptr) return;
  if (objects->addr != nullptr) {
    shmdt(objects->addr);
    std::lock_guard<std::mutex> lock(g_mu);
    if (auto it = g_own_attachments.find(objects->shmId); it != g_own_attachments.end() && --it->second <= 0) {
      g_own_attachments.erase(it);
    }
  }
  *objects = TeskRootObjects{};
}

int TEST_TeskRootObjectsSetLookWait(int millis) { return g_look_wait_millis.exchange(millis); }

std::string TeskRootObjectsRefusal() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_refusal;
}

int TeskRootObjectsRelease(const char *root, std::string *why) {
  std::string ignored;
  if (why == nullptr) why = &ignored;
  if (root == nullptr || root[0] == '\0') {
    *why = "no sandbox root named";
    return 1;
  }
  return ReleaseAt(root, nullptr, why);
}

int TeskRootObjectsReleaseMoved(const char *root, std::string *why) {
  std::string ignored;
  if (why == nullptr) why = &ignored;
  why->clear();
  struct stat st {};
  if (root == nullptr || root[0] == '\0' || stat(root, &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
  return ReleaseMoved(root, RootIdentity{st.st_dev, st.st_ino}, why);
}

int TeskRootObjectsReleaseWithin(const char *dir, std::vector<std::string> *released, std::string *why) {
  std::string ignored;
  std::vector<std::string> none;
  if (why == nullptr) why = &ignored;
  if (released == nullptr) released = &none;
  why->clear();
  released->clear();
  struct stat st {};
  if (dir == nullptr || dir[0] != '/') {
    *why = "no folder named by its real path to release the key-store objects of its roots";
    return 1;
  }
  if (lstat(dir, &st) != 0) {
    *why = ErrnoText(std::string("the folder ") + dir + " whose roots' key-store objects are to be released", errno);
    return 1;
  }
  if (!S_ISDIR(st.st_mode)) {
    *why = std::string(dir) + " is no folder: no key-store objects of its roots released";
    return 1;
  }
  return ReleaseWithin(dir, st, released, why);
}
