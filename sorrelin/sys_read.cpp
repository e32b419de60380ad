/*
 * Reads one sector at a time, at a set period, from the system disks and the ZooKeeper disk of a
 * storage node. For each group a service thread asks a script for the disks, publishes them, sets
 * their I/O scheduler and marks the group ready; reader threads then copy their entry each round
 * and read. A reader that meets an error closes its descriptor and marks the group not ready,
 * which makes the service thread set it up again on a later pass. State and shared entry fields
 * are guarded by one mutex, while descriptor and read count belong to the reader.
 */
#include "sys_read.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "disk_answer.h"
#include "node_info.h"
#include "root_conf.h"
#include "root_log.h"
#include "root_path.h"
#include "root_shell.h"
#include "disk_io.h"
#include "safemem.h"

// Zero-initialised, so readFd starts as 0, which GetSysReadFd would take for an open descriptor.
// The service threads therefore set it to -1 before they start a reader.
SysDiskReadIoInfo g_sysDiskReadIoInfo = {};
SysDiskReadIoInfo g_zkDiskReadIoInfo = {};
const DiskPurposeStrMap g_diskPurposeStrMap[2] = {{E_DISK_PURPOSE_SYS, "sys_disk"}, {E_DISK_PURPOSE_ZK, "zk_disk"}};

namespace {

// Compared with regard to case in SysDiskNeedReadIo; modelList below, for the ZooKeeper disk, is
// compared without.
const char *const g_needReadIoModel[] = {"ME619DXFMDE6TF", "ME619DXFMDE6AF", "ME619DXFNEC6CF",
                                         "SFSA480GM1AA4TO-C-OC-616-STD"};
const uint32_t g_needReadIoOui[] = {0x486834};
const char *const modelList[] = {"ME619GXEHDE3TE", "ME619GXEHDE3AE", "ME619HXELDF3TE", "LITEON CV8-8E240",
                                 "SSSTC CV8-8E240"};

// Texts that differ between the system and the ZooKeeper reading threads.
struct ReaderTexts {
  // At most 15 characters: Linux refuses longer thread names, and "sys_read_thread" has exactly
  // 15.
  const char *threadName;
  const char *priorityFailed;
  // This one and fdError are printed as plain text.
  const char *noNeed;
  const char *fdError;
  // Used as a format with a long long, an int and a string. The formats in kSysTexts and kZkTexts
  // must keep the same conversions in the same order, because ReadIoThread passes the same
  // arguments for either.
  const char *lseekFailed;
  const char *readFailed;
  const char *closeFd;
};
constexpr ReaderTexts kSysTexts = {"sys_read_thread",
                                   "[SYS_READ]set thread priority failed,exit thread.!",
                                   "[SYS_READ]sys disk is no need read io,disk model=%s,disk oui=%x.",
                                   "[SYS_READ]get sys read fd error.!",
                                   "[SYS_READ]lseek fail offset ret (%lld) errno(%d:%s).!",
                                   "[SYS_READ]read results failed, ret(%d) errno(%d:%s)!",
                                   "close read io fd %d."};
constexpr ReaderTexts kZkTexts = {"zk_read_thread",
                                  "[Disk Detect] set thread priority failed,exit thread.!",
                                  "[Disk Detect] ZK disk is no need read io,disk model=%s,disk oui=%x.",
                                  "[Disk Detect] get ZK read fd error.!",
                                  "[Disk Detect] lseek fail offset ret (%lld) errno(%d:%s).!",
                                  "[Disk Detect] read results failed, ret(%d) errno(%d:%s)!",
                                  "[Disk Detect] close read io fd %d"};

struct ReaderArg {
  // These pointers lead into the global groups, and the argument objects are global too, since a
  // reader uses them for as long as it runs.
  SysDiskReadIoInfo *group;
  SingleDiskReadIoInfo *disk;
  const ReaderTexts *texts;
  bool zk;
};
ReaderArg g_sysReaderArgs[2];
ReaderArg g_zkReaderArgs[1];

// Guards both groups' state and entries. The service thread publishes new entries while a group is not
// ready, but a reader may have checked the state just before its group's other reader stopped the
// group: each round therefore copies its whole entry under the lock, together with the state.
std::mutex g_readIoLock;

SysDiskReadStat GroupState(const SysDiskReadIoInfo *group) {
  std::lock_guard<std::mutex> lk(g_readIoLock);
  return group->state;
}

void SetGroupState(SysDiskReadIoInfo *group, SysDiskReadStat state) {
  std::lock_guard<std::mutex> lk(g_readIoLock);
  group->state = state;
}

// An entry's shared part (path, model, OUI, offset); readFd and readCnt stay the reader's.
void CopySharedPart(SingleDiskReadIoInfo *to, const SingleDiskReadIoInfo &from) {
  // Leaving out readFd and readCnt lets the service thread publish new entries without overwriting
  // a descriptor the reader still has to close.
  memcpy(to->diskName, from.diskName, sizeof(to->diskName));
  memcpy(to->diskModel, from.diskModel, sizeof(to->diskModel));
  to->ouiId = from.ouiId;
  to->readOffset = from.readOffset;
}

// This round's copy of the reader's entry (its shared part); false while its group is not ready.
bool TakeReadyDisk(const ReaderArg &a, SingleDiskReadIoInfo *out) {
  std::lock_guard<std::mutex> lk(g_readIoLock);
  // Checked under the same lock as the copy; with two separate locks, new data could be published
  // in between and the reader would act on a state that no longer fits the entry.
  if (a.group->state != READ_READY) return false;
  CopySharedPart(out, *a.disk);
  return true;
}

// Makes parsed the group's entries and disk count.
void PublishGroup(SysDiskReadIoInfo *group, const SysDiskReadIoInfo &parsed) {
  std::lock_guard<std::mutex> lk(g_readIoLock);
  // The bound protects the two-element array only. The count itself is stored as parsed, so that
  // the init functions can compare it with the number they expect.
  for (uint32_t i = 0; i < parsed.diskNum && i < 2; ++i) CopySharedPart(&group->diskInfo[i], parsed.diskInfo[i]);
  group->diskNum = parsed.diskNum;
}

// Called by the reader that owns the entry. Safe to repeat: with readFd already -1 nothing is
// closed or logged, which is the normal case in each round of a group that is not ready.
void CloseReadFd(const ReaderArg &a) {
  if (a.disk->readFd >= 0) {
    ROOT_LogText(ROOT_LOG_INFO, a.texts->closeFd, a.disk->readFd);
    close(a.disk->readFd);
    a.disk->readFd = -1;
  }
  // Zero makes the next round seek to the configured offset first, as a newly opened descriptor
  // stands at the start of the disk.
  a.disk->readCnt = 0;
}

// Closes before the state changes, so the service thread sees the group as stopped only after this
// reader has let go of its descriptor. Another reader of the group closes its own when it next
// finds the group not ready.
void CloseAndStopGroup(const ReaderArg &a) {
  CloseReadFd(a);
  SetGroupState(a.group, READ_NOT_READY);
}

void *ReadIoThread(void *arg) {
  const ReaderArg &a = *static_cast<ReaderArg *>(arg);
  if (a.zk) ROOT_LogText(ROOT_LOG_INFO, "[Disk Detect] Starting ZK disk read IO detect service...");
  // Has to run inside the new thread, because it changes the nice value of the calling thread. On
  // failure the reader ends before it has touched a disk.
  if (SetTreadPri2Io() != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "%s", a.texts->priorityFailed);
    return nullptr;
  }
  void *mem = nullptr;
  // The disk is opened with O_DIRECT, which needs an aligned buffer; plain malloc does not promise
  // sector alignment.
  if (posix_memalign(&mem, ROOT_ATA_SECTOR, ROOT_ATA_SECTOR) != 0) return nullptr;
  char *buf = static_cast<char *>(mem);
  while (true) {
    // The period is in microseconds; a negative setting is treated as 0 instead of turning into a
    // huge unsigned sleep. Sleeping at the top means that each "continue" below also waits before
    // the next try.
    usleep((useconds_t)(g_rootSysVar.sysReadIoPeriod > 0 ? g_rootSysVar.sysReadIoPeriod : 0));
    SingleDiskReadIoInfo disk{};
    if (!TakeReadyDisk(a, &disk)) {
      CloseReadFd(a);
      continue;
    }
    bool need = a.zk ? ZkDiskNeedReadIo(&disk) : SysDiskNeedReadIo(&disk);
    if (!need) {
      ROOT_LogText(ROOT_LOG_WARN, a.texts->noNeed, disk.diskModel, disk.ouiId);
      CloseAndStopGroup(a);
      // Leaves the thread for good, since the service starts its readers just once. The error
      // paths below use "continue" and wait for the group to become ready again.
      break;
    }
    // Opens on the first round only; later rounds reuse the descriptor kept in the reader's own
    // entry, not in the local copy.
    if (GetSysReadFd(disk.diskName, &a.disk->readFd) != 0) {
      ROOT_LogText(ROOT_LOG_ERROR, "%s", a.texts->fdError);
      CloseAndStopGroup(a);
      continue;
    }
    if (a.disk->readCnt == 0 || a.disk->readCnt >= ROOT_READ_SEQ_LIMIT) {
      // readOffset counts sectors: 8 means byte 8 * ROOT_ATA_SECTOR. The product is a multiple of
      // the sector size, as O_DIRECT requires.
      off_t want = (off_t)(disk.readOffset * ROOT_ATA_SECTOR);
      off_t got = lseek(a.disk->readFd, want, SEEK_SET);
      if (got < 0) {
        // errno is saved first because the logging and closing that follow may change it.
        int e = errno;
        ROOT_LogText(ROOT_LOG_ERROR, a.texts->lseekFailed, (long long)got, e, strerror(e));
        CloseAndStopGroup(a);
        continue;
      }
    }
    ssize_t n = read(a.disk->readFd, buf, ROOT_ATA_SECTOR);
    // Only a negative result stops the group; a short read or end of file counts as a completed
    // round.
    if (n < 0) {
      int e = errno;
      ROOT_LogText(ROOT_LOG_ERROR, a.texts->readFailed, (int)n, e, strerror(e));
      CloseAndStopGroup(a);
      continue;
    }
    ++a.disk->readCnt;
  }
  // Reached only through the "break" above.
  free(mem);
  return nullptr;
}

int StartReader(ReaderArg *a) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return -1;
  (void)SetThreadPolicy2Io(&attr);
  pthread_t tid;
  // Returns an error number and does not set errno, so rc is what callers log. A failed policy
  // setting does not keep the reader from starting.
  int rc = pthread_create(&tid, &attr, ReadIoThread, a);
  pthread_attr_destroy(&attr);
  if (rc == 0) pthread_setname_np(tid, a->texts->threadName);
  return rc;
}

// Runs one agent_sys_disk.sh sub-command; 0 when it answered result 0. A disk name read from a script's
// answer is passed as RootShellQuoteArg made it.
int RunSysDiskScript(int *scriptRet, char *value, size_t size, const char *fmt, const char *sub,
                     const char *a1 = nullptr, const char *a2 = nullptr, const char *a3 = nullptr) {
  char dir[ROOT_PATH_LEN] = {0};
  if (DumpOruRootScriptDirPath(dir, sizeof(dir)) != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "dump script path failed");
    return -1;
  }
  // Every fmt starts with "%s%s" for directory and script name, with nothing between them, so the
  // directory must bring its own slash. Then come sub and as many of a1 to a3 as the format has
  // conversions for; "%s%s %s" uses none of them.
  return RootShellOperateCmdArgList(scriptRet, value, size, ROOT_SHELL_TIMEOUT_SEC, fmt, dir, ROOT_SYS_DISK_SCRIPT,
                                    sub, a1, a2, a3);
}

void *SysDiskReadIoService(void *) {
  pthread_setname_np(pthread_self(), "sys_read_svc");
  if (!IsProprietaryServer()) {
    ROOT_LogText(ROOT_LOG_INFO, "[SYS_READ]Server type is not proprietary hardware,no need start read io service.");
    return nullptr;
  }
  ROOT_LogText(ROOT_LOG_INFO, "[SYS_READ]Server type is proprietary hardware,need start read io service.");
  // Set before any reader exists, so new readers idle until the first setup has succeeded.
  SetGroupState(&g_sysDiskReadIoInfo, READ_NOT_READY);
  for (int i = 0; i < ROOT_SYS_DISK_NUM; ++i) {
    g_sysDiskReadIoInfo.diskInfo[i].readFd = -1;
    // Filled in before StartReader, since the thread may read it at once.
    g_sysReaderArgs[i] = {&g_sysDiskReadIoInfo, &g_sysDiskReadIoInfo.diskInfo[i], &kSysTexts, false};
    int rc = StartReader(&g_sysReaderArgs[i]);
    if (rc != 0) {
      ROOT_LogText(ROOT_LOG_ERROR, "[SYS_READ]failed to create sys read io thread.");
      ROOT_LogText(ROOT_LOG_ERROR, "[SYS_READ]sys disk read io init failed,ret=%d", rc);
      return nullptr;
    }
  }
  while (g_rootLoopFlag != 0) {
    // The state changes to ready only after the whole setup has succeeded; until then readers
    // ignore entries that may already be published.
    if (GroupState(&g_sysDiskReadIoInfo) != READ_READY && InitSysDiskGroup() == 0) {
      SetGroupState(&g_sysDiskReadIoInfo, READ_READY);
      ROOT_LogText(ROOT_LOG_INFO, "[SYS_READ]Init sys disk read service success.");
    }
    // Repeated on every pass, even while the group is ready, and as soon as a disk count has been
    // published.
    if (g_sysDiskReadIoInfo.diskNum > 0 && CloseSysDiskOsFlushCache() != 0) {
      ROOT_LogText(ROOT_LOG_WARN, "[SYS_READ] Close sys disk os flush cache error!");
    }
    // Also the retry interval: a group stopped by a read error can stay idle for up to about an
    // hour.
    RootSleepSeconds(3600);
  }
  return nullptr;
}

void *ZkDiskReadIoService(void *) {
  pthread_setname_np(pthread_self(), "zk_read_svc");
  SetGroupState(&g_zkDiskReadIoInfo, READ_NOT_READY);
  g_zkDiskReadIoInfo.diskInfo[0].readFd = -1;
  g_zkReaderArgs[0] = {&g_zkDiskReadIoInfo, &g_zkDiskReadIoInfo.diskInfo[0], &kZkTexts, true};
  int rc = StartReader(&g_zkReaderArgs[0]);
  if (rc != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "[Disk Detect] create ZK disk read IO detect thread failed: %d", rc);
    ROOT_LogText(ROOT_LOG_ERROR, "[Disk Detect] ZK disk read io init failed: %d", rc);
    return nullptr;
  }
  ROOT_LogText(ROOT_LOG_INFO, "[Disk Detect] Create ZK disk read IO detect thread success, idx: %zu", (size_t)0);
  unsigned counter = 0;
  while (g_rootLoopFlag != 0) {
    // True on the first pass (counter 0) and then every 3600 passes of one second, so setup is
    // tried about once an hour. The short sleep lets the loop notice g_rootLoopFlag within about a
    // second.
    if (counter % 3600 == 0 && GroupState(&g_zkDiskReadIoInfo) != READ_READY && InitZkDiskGroup() == 0) {
      SetGroupState(&g_zkDiskReadIoInfo, READ_READY);
      ROOT_LogText(ROOT_LOG_INFO, "[Disk Detect] Init ZK disk read service success.");
    }
    RootSleepSeconds(1);
    // Keeps the hourly rhythm across the wrap: 108000 is 30 * 3600 and is still tested, then the
    // next value, 108001, becomes 1, which has the same remainder by 3600.
    if (++counter > 108000) counter = 1;
  }
  return nullptr;
}

// createFailed is a format and must hold one %d for the error number; prefix is put before the two
// attribute messages only. Returns 0 or 1.
int StartDetached(void *(*fn)(void *), const char *prefix, const char *createFailed) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "%sinitialize pthread attribute failed", prefix);
    return 1;
  }
  // Detached because the thread id is dropped on return and nobody joins the thread.
  if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "%sset detach state attribute in thread attributes object failed", prefix);
    pthread_attr_destroy(&attr);
    return 1;
  }
  pthread_t tid;
  int rc = pthread_create(&tid, &attr, fn, nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, createFailed, rc);
    return 1;
  }
  return 0;
}

}  // namespace

bool SysDiskNeedReadIo(const SingleDiskReadIoInfo *disk) {
  for (const char *m : g_needReadIoModel) {
    if (strcmp(disk->diskModel, m) == 0) return true;
  }
  // A disk whose model is not listed still qualifies by its OUI. The ZooKeeper check has no such
  // second chance.
  for (uint32_t oui : g_needReadIoOui) {
    if (disk->ouiId == oui) return true;
  }
  return false;
}

bool ZkDiskNeedReadIo(const SingleDiskReadIoInfo *disk) {
  for (const char *m : modelList) {
    if (strcasecmp(disk->diskModel, m) == 0) return true;
  }
  return false;
}

int SetSysDiskIoMqAlgorithm(const char *diskName) {
  char value[256] = {0};
  int scriptRet = -1;
  // The temporary string from RootShellQuoteArg lives until the end of this whole call, so its
  // c_str() stays valid while the command is built. Storing that pointer first would leave it
  // dangling.
  int rc = RunSysDiskScript(&scriptRet, value, sizeof(value), "%s%s %s %s %s", "setSysDiskIoScheduler",
                            RootShellQuoteArg(diskName).c_str(), "mq-deadline");
  if (rc != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "[SYS_READ]Set disk io scheduler failed: %d, name: %s", rc, diskName);
    return 1;
  }
  return 0;
}

int SetOstrinOsFlushCacheFenceSwitch(DiskPurpose purpose, const char *diskName, bool enable) {
  const char *text = nullptr;
  // An unlisted purpose leaves text null and is refused before any script runs.
  for (const auto &row : g_diskPurposeStrMap) {
    if (row.val == purpose) text = row.str;
  }
  if (text == nullptr) {
    ROOT_LogText(ROOT_LOG_ERROR, "[SYS_READ] Get disk purpose failed, type: %d", (int)purpose);
    return 1;
  }
  const char *sw = enable ? "enable" : "disable";
  char value[256] = {0};
  int scriptRet = -1;
  // For system disk sda the arguments are configOsFlushCache, sys_disk, the quoted name and
  // "enable". Only the name is quoted; the other words are fixed in this code.
  int rc = RunSysDiskScript(&scriptRet, value, sizeof(value), "%s%s %s %s %s %s", "configOsFlushCache", text,
                            RootShellQuoteArg(diskName).c_str(), sw);
  if (rc != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "[SYS_READ] Set disk flush cache switch failed: %d, purpose: %s, name: %s, switch: %s",
                 rc, text, diskName, sw);
    return 1;
  }
  return 0;
}

// Despite the name, it sends "enable" for each system disk's fence switch. The first failure ends
// the loop, so the disks after it are left for the next hourly pass. It reads the entries without
// the lock, which works in SysDiskReadIoService because that same thread publishes them.
int CloseSysDiskOsFlushCache() {
  for (uint32_t i = 0; i < g_sysDiskReadIoInfo.diskNum && i < ROOT_SYS_DISK_NUM; ++i) {
    const char *path = g_sysDiskReadIoInfo.diskInfo[i].diskName;
    char shortName[64] = {0};
    // Cuts the directory off: "/dev/sda" gives "sda". The width 63 leaves room for the terminating
    // zero, and a path that does not start with "/dev/" fails.
    if (sscanf_s(path, "/dev/%63s", shortName, sizeof(shortName)) != 1) {
      ROOT_LogText(ROOT_LOG_ERROR, "[SYS_READ] Scanf disk name failed, path: %s", path);
      return 1;
    }
    int rc = SetOstrinOsFlushCacheFenceSwitch(E_DISK_PURPOSE_SYS, shortName, true);
    if (rc != 0) {
      ROOT_LogText(ROOT_LOG_ERROR, "[SYS_READ] Set os flush cache fence failed: %d, name: %s", rc, shortName);
      return rc;
    }
  }
  return 0;
}

// Does nothing when *readFd is already 0 or more, so the caller must hold -1 for "not open". On
// failure *readFd stays as it was.
int GetSysReadFd(const char *diskName, int *readFd) {
  if (*readFd >= 0) return 0;
  // O_DIRECT bypasses the page cache; otherwise repeated reads of a sector could be answered from
  // memory and never reach the disk.
  int fd = RootOpenDevice(diskName, O_RDONLY | O_DIRECT);
  if (fd < 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "[SYS_READ]Open file(dev name:%s) failed=%d!", diskName, errno);
    return -1;
  }
  *readFd = fd;
  ROOT_LogText(ROOT_LOG_INFO, "[SYS_READ]success open sys disk:%s fd=%d.", diskName, fd);
  return 0;
}

int SetThreadPolicy2Io(pthread_attr_t *attr) {
  int inherit = 0;
  int rc = pthread_attr_getinheritsched(attr, &inherit);
  if (rc != 0) ROOT_LogText(ROOT_LOG_ERROR, "[SYS_READ]Fail to get inherist sched: %s", strerror(rc));
  // Without explicit scheduling, pthread_create ignores the policy in attr and takes that of the
  // creating thread. This is why a failure here returns at once, while a failed query above is
  // only logged.
  rc = pthread_attr_setinheritsched(attr, PTHREAD_EXPLICIT_SCHED);
  if (rc != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "[SYS_READ]Fail to set inherist sched: %s", strerror(rc));
    return rc;
  }
  rc = pthread_attr_setschedpolicy(attr, SCHED_OTHER);
  if (rc != 0) ROOT_LogText(ROOT_LOG_ERROR, "[SYS_READ]Fail to set sched policy: %s", strerror(rc));
  return rc;
}

int SetTreadPri2Io() {
  // The nice value is per thread on Linux: PRIO_PROCESS with the thread id changes this thread only.
  if (setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), -10) != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "[SYS_READ]failed to set thread priority: %s!", strerror(errno));
    return 1;
  }
  return 0;
}

// Succeeds only if the script answers, the answer parses, the disk count is exact and the
// scheduler is set on every disk. The caller marks the group ready on 0; after -1 it tries again
// on its next pass.
int InitSysDiskGroup() {
  char value[256] = {0};
  int scriptRet = -1;
  int rc = RunSysDiskScript(&scriptRet, value, sizeof(value), "%s%s %s", "getSysDiskReadIoInfo");
  int parsed = -1;
  if (rc != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "[SYS_READ]call sys disk info shell error!.");
  } else {
    // Parsed into a local object so that a bad answer leaves the group's previous entries
    // untouched.
    SysDiskReadIoInfo fresh = {};
    parsed = ParseDiskReadIoInfo(value, &fresh, ROOT_SYS_DISK_NUM, false);
    if (parsed >= 0) {
      PublishGroup(&g_sysDiskReadIoInfo, fresh);
      ROOT_LogText(ROOT_LOG_INFO, "[SYS_READ]UpdateSysDiskInfo finish.");
    }
  }
  if (parsed < 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "[SYS_READ]Update system disk error!");
    return -1;
  }
  // The entries are already published at this point, but the group is not ready, so no reader
  // picks them up when the count is wrong.
  if (g_sysDiskReadIoInfo.diskNum != ROOT_SYS_DISK_NUM) {
    ROOT_LogText(ROOT_LOG_ERROR, "[SYS_READ]System disk num is %d!", (int)g_sysDiskReadIoInfo.diskNum);
    return -1;
  }
  for (uint32_t i = 0; i < ROOT_SYS_DISK_NUM; ++i) {
    if (SetSysDiskIoMqAlgorithm(g_sysDiskReadIoInfo.diskInfo[i].diskName) != 0) {
      ROOT_LogText(ROOT_LOG_ERROR, "[SYS_READ]Set sys disk io algorithm error!");
      return -1;
    }
  }
  return 0;
}

int InitZkDiskGroup() {
  std::string slot = RootRooted(ROOT_ZK_SLOT_INFO_FILE);
  // No slot file means no ZooKeeper on this node. That is logged as information, yet -1 is
  // returned so the group stays not ready and the file is looked for again an hour later.
  if (access(slot.c_str(), F_OK) != 0) {
    ROOT_LogText(ROOT_LOG_INFO, "[Disk Detect] There is no zk process,no need read zk disk!");
    return -1;
  }
  char value[256] = {0};
  int scriptRet = -1;
  int rc = RunSysDiskScript(&scriptRet, value, sizeof(value), "%s%s %s", "getM2DiskReadIoInfo");
  int parsed = -1;
  if (rc != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "[Disk Detect] get ZK disk read IO info failed: %d, shell result: %d", rc, scriptRet);
  } else {
    SysDiskReadIoInfo fresh = {};
    // The limit passed is one above the expected count; the exact count is enforced separately
    // below.
    parsed = ParseDiskReadIoInfo(value, &fresh, ROOT_ZK_DISK_NUM + 1, true);
    if (parsed >= 0) {
      PublishGroup(&g_zkDiskReadIoInfo, fresh);
      ROOT_LogText(ROOT_LOG_INFO, "[Disk Detect] update disk info success, disk num: %u", g_zkDiskReadIoInfo.diskNum);
    }
  }
  if (parsed < 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "[Disk Detect] update disk info failed error!");
    return -1;
  }
  if (g_zkDiskReadIoInfo.diskNum != ROOT_ZK_DISK_NUM) {
    ROOT_LogText(ROOT_LOG_ERROR, "[Disk Detect] invalid ZK disk: %u, expect: %u", g_zkDiskReadIoInfo.diskNum,
                 (unsigned)ROOT_ZK_DISK_NUM);
    return -1;
  }
  if (SetSysDiskIoMqAlgorithm(g_zkDiskReadIoInfo.diskInfo[0].diskName) != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "[Disk Detect] set ZK disk io algorithm error!");
    return -1;
  }
  return 0;
}

// Lets a test run one reader's check and copy without a thread. slot must be a valid index into
// diskInfo; the texts are just filler, as TakeReadyDisk does not use them.
bool TEST_TakeReadyDisk(SysDiskReadIoInfo *group, uint32_t slot, SingleDiskReadIoInfo *out) {
  const ReaderArg a = {group, &group->diskInfo[slot], &kSysTexts, false};
  return TakeReadyDisk(a, out);
}

// Returns 0 also when nothing is started because of the node's role or the switch; 1 means only
// that the thread could not be created. The switch is read here once, so a later change does not
// stop a running service.
int StartSysDiskCheckService() {
  if (!g_roleIsStorage) {
    ROOT_LogText(ROOT_LOG_WARN, "[SYS_READ]node is not storage, unnecessary to start system disk io monitor.");
    return 0;
  }
  if (g_rootSysVar.sysReadSwitch == 0) {
    ROOT_LogText(ROOT_LOG_WARN, "[SYS_READ]sys read switch is close,no need start read service.");
    return 0;
  }
  if (StartDetached(SysDiskReadIoService, "", "[SYS_READ]failed to create SysDiskReadIoService,ret=%d") != 0) return 1;
  ROOT_LogText(ROOT_LOG_INFO, "[SYS_READ]Start sys disk check service thread success!");
  return 0;
}

// Depends on the same role and the same sysReadSwitch as the system disks, but its service thread
// does not ask for proprietary hardware.
int StartZkDiskCheckService() {
  if (!g_roleIsStorage) {
    ROOT_LogText(ROOT_LOG_WARN, "[Disk Detect] node is not storage, unnecessary to start ZK disk io monitor.");
    return 0;
  }
  if (g_rootSysVar.sysReadSwitch == 0) {
    ROOT_LogText(ROOT_LOG_WARN, "[Disk Detect] sys read switch is close, unnecessary start ZK read service.");
    return 0;
  }
  if (StartDetached(ZkDiskReadIoService, "[Disk Detect] ", "[Disk Detect] create ZK disk read IO detect service failed: %d") != 0) {
    return 1;
  }
  ROOT_LogText(ROOT_LOG_INFO, "[Disk Detect] Start ZK disk check service thread success");
  return 0;
}
