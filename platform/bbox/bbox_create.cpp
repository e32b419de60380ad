// Public entry points of the black box, the dump files' names, and the completion step (rename,
// rotation, stale temporaries).
#include <errno.h>

#include "bbox.h"
#include "bbox_create_internal.h"
#include "bbox_elf_dump.h"
#include "bbox_elf_dump_base.h"
#include "bbox_lib.h"
#include "bbox_print.h"
#include "bbox_syscall_support.h"
#include "bbox_threads.h"
#include "rootpath/nrv_root.h"

// Dump state shared by the whole sequence: BBOX_SetCoredumpPath fills the folder and the root,
// each dump stamps the date and begin time, then BBOX_GetAllThreads is given a temporary name and
// BBOX_FinishDumpFile, which rotates, renames and sweeps. The folder is the working directory
// until a path is set, and empty after a path that did not fit.
char g_szBboxCorePath[BBOX_PATH_LEN] = "./";
// Kept without trailing slashes. Empty means that absolute names are used as they stand, which is
// also the case until BBOX_SetCoredumpPath is given a path.
char g_szBboxRoot[BBOX_PATH_LEN] = "";
// Number of finished dumps that rotation aims for, counting the one about to be renamed into
// place.
int32_t g_iBBoxCoreFileCount = 30;
// Keeps its previous value when the date cannot be read: empty for a first dump, the last dump's
// stamp for a later one.
char g_acDateTime[32] = "";
int64_t g_iCoreDumpBeginTime = 0;
int64_t g_iCoreDumpEndTime = 0;

const char *bbox_short_name() { return program_invocation_short_name; }

namespace {

constexpr int64_t kStaleSeconds = 86400;

int64_t now_seconds() {
  kernel_timeval tv{};
  sys_gettimeofday(&tv, nullptr);
  return tv.tv_sec;
}

bool has_prefix(const char *s, const char *prefix) { return bbox_strncmp(s, prefix, bbox_strlen(prefix)) == 0; }

// Decides what rotation may count and delete. The pid is not compared, so dumps left by earlier
// runs of the same program count too, while temporaries, which end in bbox.tmp, do not. A dump
// under a caller's own name is rotated only if it lies in the dump folder and fits this pattern.
bool is_dump_name(const char *name) {
  if (bbox_strcmp(name, ".") == 0 || bbox_strcmp(name, "..") == 0) return false;
  if (bbox_strstr(name, "snap.gz") == nullptr && bbox_strstr(name, "core.gz") == nullptr) return false;
  return has_prefix(name, bbox_short_name());
}

// The oldest fields mean something only while count is above zero.
struct RotationScan {
  int count;
  char oldest[256];
  uint64_t oldestSec;
  uint64_t oldestNsec;
};

// Callback for bbox_listdir, run per directory entry. A failed stat returns -1 rather than
// skipping the file, since rotating on a partial count could pick the wrong dump.
int count_and_find_oldest(const char *dir, const char *name, void *args) {
  auto *scan = static_cast<RotationScan *>(args);
  if (!is_dump_name(name)) return 0;
  char path[BBOX_PATH_LEN + 256];
  bbox_snprintf(path, sizeof(path), "%s/%s", dir, name);
  kernel_stat st{};
  if (sys_stat(path, &st) < 0) {
    BBOX_PRINT_ERR("Get stat of '%s' failed, errno = %d\n", path, errno);
    return -1;
  }
  // The first dump is taken unseen, because the zeroed times would otherwise look older than any
  // real file. Equal seconds are settled by nanoseconds: 100 s 3 ns replaces 100 s 5 ns, and an
  // exact tie keeps the one found first.
  bool older = scan->count == 0 || st.st_mtime_ < scan->oldestSec ||
               (st.st_mtime_ == scan->oldestSec && st.st_mtime_nsec_ < scan->oldestNsec);
  if (older) {
    bbox_strncpy(scan->oldest, name, sizeof(scan->oldest) - 1);
    scan->oldest[sizeof(scan->oldest) - 1] = '\0';
    scan->oldestSec = st.st_mtime_;
    scan->oldestNsec = st.st_mtime_nsec_;
  }
  ++scan->count;
  return 0;
}

int scan_dumps(RotationScan *scan) {
  bbox_memset(scan, 0, sizeof(*scan));
  return bbox_listdir(g_szBboxCorePath, count_and_find_oldest, scan);
}

// Runs before the new dump gets its final name, so it goes one below the limit. With a limit of 30
// and 32 dumps found, removals is 3, 29 stay, and the rename brings the folder back to 30.
void rotate_dumps() {
  RotationScan scan;
  if (scan_dumps(&scan) != 0) {
    BBOX_PRINT_ERR("Get bbox file count failed.\n");
    return;
  }
  if (scan.count < g_iBBoxCoreFileCount) return;
  int removals = scan.count - g_iBBoxCoreFileCount + 1;
  for (int i = 0; i < removals; ++i) {
    // A scan remembers just one oldest name, so each removal after the first needs a new scan. If
    // an unlink fails, the next scan may find the same file again, but the loop still ends after
    // the computed number of rounds.
    if (i > 0 && scan_dumps(&scan) != 0) {
      BBOX_PRINT_ERR("Get bbox file count failed.\n");
      return;
    }
    // Reached when the limit is 0: with 2 dumps removals is 3, and the third scan finds nothing
    // left to name.
    if (scan.count == 0) return;
    char path[BBOX_PATH_LEN + 256];
    bbox_snprintf(path, sizeof(path), "%s/%s", g_szBboxCorePath, scan.oldest);
    BBOX_PRINT_LOG("remove old dump %s\n", path);
    sys_unlink(path);
  }
}

// Returns 0 even when stat fails, so a file that vanished meanwhile does not count as a failed
// listing.
int remove_stale_temp(const char *dir, const char *name, void *args) {
  int64_t now = *static_cast<int64_t *>(args);
  if (bbox_strstr(name, "bbox.tmp") == nullptr || !has_prefix(name, bbox_short_name())) return 0;
  char path[BBOX_PATH_LEN + 256];
  bbox_snprintf(path, sizeof(path), "%s/%s", dir, name);
  kernel_stat st{};
  if (sys_stat(path, &st) < 0) return 0;
  // Younger temporaries stay, as another process of the same program may still be writing one.
  // With now at 200000, a file from 113599 goes and one from 113600 stays. The cast keeps the
  // comparison signed.
  if (static_cast<int64_t>(st.st_mtime_) + kStaleSeconds < now) {
    BBOX_PRINT_ERR("Delete bad bbox core file %s \n", path);
    sys_unlink(path);
  }
  return 0;
}

// Lets the date command format the time, since localtime is not async-signal-safe and dumps are
// requested from signal handlers.
void bbox_get_date() {
  int fd;
  do {
    fd = sys_popen("date +'%Y-%m-%d_%H-%M-%S'", "r");
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    BBOX_PRINT_ERR("sys_popen is failed, errno = %d.\n", errno);
    return;
  }
  char buf[sizeof(g_acDateTime)];
  ssize_t n;
  do {
    n = sys_read(fd, buf, sizeof(buf));
  } while (n < 0 && errno == EINTR);
  sys_pclose(fd);
  if (n < 0) {
    BBOX_PRINT_ERR("sys_read is failed, iReadSize = %d.\n", static_cast<int>(n));
    return;
  }
  if (n > 0) {
    bbox_memcpy(g_acDateTime, buf, static_cast<size_t>(n));
    // Overwrites the newline that date prints. The 19-character stamp plus newline gives n = 20,
    // so index 19 becomes the terminator; even a full 32-byte read stays inside the array.
    g_acDateTime[n - 1] = '\0';
  }
  BBOX_PRINT_LOG("Get system time %s.\n", g_acDateTime);
}

// Puts the sandbox root recorded at set-up in front of an absolute product path. False (out emptied) when
// the whole name does not fit: a cut one would name another file, or a folder beside the root.
bool rooted_name(const char *name, char *out, size_t len) {
  // With root /srv/box, /var/x becomes /srv/box/var/x, while a relative x stays x.
  return bbox_snprintf_whole(out, len, "%s%s", name[0] == '/' ? g_szBboxRoot : "", name);
}

}  // namespace

// Completion callback handed to BBOX_GetAllThreads. It expects the final name in pArg1 and the
// temporary one in pArg2, as bbox_dump_entry sets them. Failures here are logged and the remaining
// steps still run.
void BBOX_FinishDumpFile(void *pArgs) {
  if (pArgs == nullptr) {
    BBOX_PRINT_ERR("BBOX_FinishDumpFile args is null.\n");
    return;
  }
  auto *param = static_cast<BBOX_ListDirParam *>(pArgs);
  const char *finalName = static_cast<const char *>(param->pArg1);
  const char *tmpName = static_cast<const char *>(param->pArg2);
  g_iCoreDumpEndTime = now_seconds();
  BBOX_PRINT_TIP("coredump End at %ld\n", static_cast<long>(g_iCoreDumpEndTime));
  BBOX_PRINT_TIP("coredump used time: %ld sec\n", static_cast<long>(g_iCoreDumpEndTime - g_iCoreDumpBeginTime));
  rotate_dumps();
  // Done before the rename, so the dump does not appear under its final name with wider
  // permissions first.
  if (tmpName != nullptr && sys_chmod(tmpName, 0600) < 0) {
    BBOX_PRINT_ERR("set %s mode to 0600 failed, errno = %d\n", tmpName, errno);
  }
  // Both names must be on one file system, or rename fails. The dump then stays under its
  // temporary name, where a later dump's sweep deletes it once it is over a day old.
  if (finalName != nullptr && tmpName != nullptr && sys_rename(tmpName, finalName) < 0) {
    BBOX_PRINT_ERR("rename file %s to %s failed, errno = %d.\n", tmpName, finalName, errno);
  }
  int64_t now = now_seconds();
  if (bbox_listdir(g_szBboxCorePath, remove_stale_temp, &now) != 0) BBOX_PRINT_ERR("Get bbox file count failed.\n");
}

// Common path of both entry points. The date must be read before the names are built, and the
// folder must exist before the temporary file is opened in it. The result and errno go back to the
// caller.
int32_t bbox_dump_entry(GET_THREAD_TYPE type, const char *file_name, Frame *frame) {
  bbox_initlog(0);
  BBOX_PRINT_TIP("\nBBOX LOG\n-------------------------------\n");
  bbox_get_date();
  // Repeated at dump time because the folder may have been removed since set-up, or no path was
  // ever set.
  if (bbox_mkdir(g_szBboxCorePath) != 0) {
    BBOX_PRINT_ERR("create directory %s failed, errno = %d\n", g_szBboxCorePath, errno);
    bbox_syslog("dump directory %s cannot be created (errno %d), no dump written", g_szBboxCorePath, errno);
    return -1;
  }
  // Together with .gz this must keep matching is_dump_name, or finished dumps would escape
  // rotation.
  const char *suffix = type == GET_TYPE_DUMP ? "core" : "snap";
  char finalName[BBOX_PATH_LEN];
  char tmpName[BBOX_PATH_LEN];
  // A generated name looks like ./app.42.2024-05-06_07-08-09.core.gz. A relative name from the
  // caller is not placed in the dump folder but resolved against the working directory.
  const bool named = file_name != nullptr ? rooted_name(file_name, finalName, sizeof(finalName))
                                          : bbox_snprintf_whole(finalName, sizeof(finalName), "%s/%s.%d.%s.%s.gz",
                                                                g_szBboxCorePath, bbox_short_name(), sys_getpid(),
                                                                g_acDateTime, suffix);
  // The temporary lies in the dump folder even when the caller names the final file, because
  // remove_stale_temp looks only there.
  if (!named || !bbox_snprintf_whole(tmpName, sizeof(tmpName), "%s/%s.%d.%s.%s", g_szBboxCorePath,
                                     bbox_short_name(), sys_getpid(), g_acDateTime, "bbox.tmp")) {
    BBOX_PRINT_ERR("dump file name under %s too long for %d bytes\n", g_szBboxCorePath, static_cast<int>(BBOX_PATH_LEN));
    bbox_syslog("dump file name under %s too long, no dump written", g_szBboxCorePath);
    // Set after the logging calls, which may change errno themselves.
    errno = ENAMETOOLONG;
    return -1;
  }
  BBOX_PRINT_TIP("core file path is %s\n", finalName);
  g_iCoreDumpBeginTime = now_seconds();
  BBOX_PRINT_TIP("coredump begin at %ld\n", static_cast<long>(g_iCoreDumpBeginTime));
  // Holds pointers into this stack frame, valid for the callback because BBOX_GetAllThreads is
  // called from here.
  BBOX_ListDirParam param{finalName, tmpName, nullptr};
  int32_t rc = BBOX_GetAllThreads(type, BBOX_FinishDumpFile, &param, BBOX_DoDumpElfCore, frame, tmpName);
  // Saved because bbox_syslog may overwrite it. EALREADY goes back to the caller without a syslog
  // line.
  int err = errno;
  if (rc != 0 && err != EALREADY) {
    bbox_syslog("%s to %s failed (errno %d); the file holds the black box log", suffix, finalName, err);
  }
  errno = err;
  return rc;
}

// Captures every register at this point without a call in between: the core shows the entry point as
// the asking thread's innermost frame. rsp is taken before the flags push.
#define BBOX_CAPTURE_REGS(fp)                                                                                   \
  __asm__ __volatile__(                                                                                         \
      "movq %%r15, 0(%0)\n\t"                                                                                   \
      "movq %%r14, 8(%0)\n\t"                                                                                   \
      "movq %%r13, 16(%0)\n\t"                                                                                  \
      "movq %%r12, 24(%0)\n\t"                                                                                  \
      "movq %%rbp, 32(%0)\n\t"                                                                                  \
      "movq %%rbx, 40(%0)\n\t"                                                                                  \
      "movq %%r11, 48(%0)\n\t"                                                                                  \
      "movq %%r10, 56(%0)\n\t"                                                                                  \
      "movq %%r9, 64(%0)\n\t"                                                                                   \
      "movq %%r8, 72(%0)\n\t"                                                                                   \
      "movq %%rax, 80(%0)\n\t"                                                                                  \
      "movq %%rcx, 88(%0)\n\t"                                                                                  \
      "movq %%rdx, 96(%0)\n\t"                                                                                  \
      "movq %%rsi, 104(%0)\n\t"                                                                                 \
      "movq %%rdi, 112(%0)\n\t"                                                                                 \
      "movq %%rsp, 152(%0)\n\t"                                                                                 \
      "pushfq\n\t"                                                                                              \
      "popq 144(%0)\n\t"                                                                                        \
      "movw %%cs, 136(%0)\n\t"                                                                                  \
      "movw %%ss, 160(%0)\n\t"                                                                                  \
      "movw %%ds, 184(%0)\n\t"                                                                                  \
      "movw %%es, 192(%0)\n\t"                                                                                  \
      "movw %%fs, 200(%0)\n\t"                                                                                  \
      "movw %%gs, 208(%0)\n\t"                                                                                  \
      "leaq 1f(%%rip), %%rax\n\t"                                                                               \
      "movq %%rax, 128(%0)\n\t"                                                                                 \
      "1:\n\t"                                                                                                  \
      :                                                                                                         \
      : "r"(fp)                                                                                                 \
      : "rax", "memory")

extern "C" int32_t BBOX_CreateCoredump(char *file_name) {
  Frame frame;
  // The zeroing matters: the capture writes just two bytes of each segment register slot and skips
  // offsets 120, 168 and 176 altogether.
  bbox_memset(&frame, 0, sizeof(frame));
  // Taken ahead of the system calls below, so the dump records the errno the caller had.
  frame.errno_ = errno;
  frame.tid = sys_gettid();
  // Expanded here and not in a shared helper: this function's stack frame stays live throughout
  // the dump, so the saved rsp and rip remain good for unwinding.
  BBOX_CAPTURE_REGS(&frame.uregs);
  return bbox_dump_entry(GET_TYPE_DUMP, file_name, &frame);
}

// Same capture as BBOX_CreateCoredump, kept separate so the snapshot shows this function as the
// innermost frame. A null file_name asks for a generated name.
extern "C" int32_t BBOX_TakeSnapShot(char *file_name) {
  Frame frame;
  bbox_memset(&frame, 0, sizeof(frame));
  frame.errno_ = errno;
  frame.tid = sys_gettid();
  BBOX_CAPTURE_REGS(&frame.uregs);
  return bbox_dump_entry(GET_TYPE_SNAP, file_name, &frame);
}

// A null path keeps the current folder and just creates it; an empty one is refused with nothing
// changed.
extern "C" int32_t BBOX_SetCoredumpPath(char *pszPath) {
  if (pszPath != nullptr) {
    if (pszPath[0] == '\0') return -1;
    // The root is read from the environment here, once, so that no dump has to. A root or folder too
    // long for the buffers leaves no folder at all, rather than a cut one (beside the root, or
    // another): nothing is made and no dump is written until a path that fits is set.
    const char *root = nrv_root();
    if (!bbox_snprintf_whole(g_szBboxRoot, sizeof(g_szBboxRoot), "%s", root)) {
      // Drops any folder from an earlier call, which rooted_name has no chance to empty on this
      // path.
      g_szBboxCorePath[0] = '\0';
      errno = ENAMETOOLONG;
      return -1;
    }
    // Absolute paths bring their own slash, so /srv/box/ is cut to /srv/box. A root of / becomes
    // empty, which amounts to no root.
    size_t rl = bbox_strlen(g_szBboxRoot);
    while (rl > 0 && g_szBboxRoot[rl - 1] == '/') g_szBboxRoot[--rl] = '\0';
    if (!rooted_name(pszPath, g_szBboxCorePath, sizeof(g_szBboxCorePath))) {
      errno = ENAMETOOLONG;
      return -1;
    }
  }
  return bbox_mkdir(g_szBboxCorePath) == 0 ? 0 : -1;
}

// A negative count leaves the old limit in place. The new value is read when the next dump
// completes.
extern "C" int32_t BBOX_SetCoreFileCount(int32_t iCount) {
  if (iCount < 0) return -1;
  g_iBBoxCoreFileCount = iCount;
  return 0;
}

extern "C" int32_t BBOX_SetCoreCompRatio(uint32_t uiRatio) { return _BBOX_SetCompressRatio(uiRatio); }

// The length is 32 bits wide, so one call covers less than 4 GiB.
extern "C" int32_t BBOX_AddBlackListAddress(void *pAddress, uint32_t uiLen) {
  if (pAddress == nullptr || uiLen == 0) {
    BBOX_PRINT_ERR("parameter pAddress(%p) uiLen(%u) is invaild.\n", pAddress, uiLen);
    return -1;
  }
  return _BBOX_AddBlackListAddress(pAddress, uiLen);
}

extern "C" int32_t BBOX_RmvBlackListAddress(void *pAddress) {
  if (pAddress == nullptr) {
    BBOX_PRINT_ERR("parameter pAddress(%p) is invaild.\n", pAddress);
    return -1;
  }
  return _BBOX_RmvBlackListAddress(pAddress);
}
