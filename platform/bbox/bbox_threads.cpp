/*
 * Stops the threads of the process and runs a callback over them from a separately cloned task.
 * BBOX_GetAllThreads fills a parameter block, clones BBOX_ListThread onto the static task stack
 * and waits for it to end; the task lists /proc/<ppid>/task, attaches to the threads with ptrace,
 * runs the callback and detaches. A dump shares memory with the caller, so its result comes back
 * in the parameter block, while a snapshot works on a copy and reports through its exit status.
 * One run at a time is let through, because both stacks are static.
 */
#include "bbox_threads.h"

#include <errno.h>
#include <fcntl.h>

#include "bbox_lib.h"
#include "bbox_print.h"
#include "bbox_syscall_support.h"
#include "bbox_task_stack.h"

namespace {

constexpr long kPtracePeekData = 2, kPtraceAttach = 16, kPtraceDetach = 17;
constexpr int kWall = 0x40000000;
constexpr int kPrGetDumpable = 3, kPrSetDumpable = 4;
constexpr unsigned long kPrSetPtracer = 0x59616d61;
constexpr int kSigCont = 18;
constexpr size_t kAltStackSize = 133120;
// Stay deliverable while everything else is blocked around the clone. The dump task inherits that
// mask, so a fault inside it can still reach a handler.
constexpr int iSyncSignals[] = {6, 4, 8, 11, 7, 24, 25};  // ABRT ILL FPE SEGV BUS XCPU XFSZ

// Exit statuses of the dump task.
constexpr int kTaskOk = 0, kTaskFailed = 1, kTaskSnapWriterFailed = 4;

// Number of callers inside BBOX_GetAllThreads. Whoever raises it from 0 owns the static stacks;
// the others take their increment back and leave.
int g_isBusy = 0;
alignas(16) char g_szAltStackMem[kAltStackSize];

// Lives in the frame of BBOX_GetAllThreads, which stays until the task has been waited for. A dump
// task writes iResult and iError straight into it; a snapshot task changes only its own copy.
struct BBOX_ListParams {
  int32_t iResult;
  int32_t iError;
  void *pAltStackMem;
  BBOX_GetAllThreadsCallBack pCallBack;
  BBOX_GetAllThreadDone pDoneCallback;
  void *pDoneArgs;
  GET_THREAD_TYPE enGetType;
  va_list ap;
  int iGoFd;  // read end: the caller writes one byte once the dump task may trace it
};

struct kernel_stack_t {
  void *ss_sp;
  int ss_flags;
  size_t ss_size;
};

// pDoneArgs must be null or point to a BBOX_ListDirParam, since the cast cannot check it.
const char *temp_name(void *pDoneArgs) {
  if (pDoneArgs == nullptr) return nullptr;
  return static_cast<const char *>(static_cast<BBOX_ListDirParam *>(pDoneArgs)->pArg2);
}

// Each thread is let go and continued once: a snapshot detaches before it writes, and the end of the
// dump task detaches again. A thread id may be another task's by the end of a long write, so the flag
// goes with the detach and the signal names the process as well as the thread.
void BBOX_DetachAllThread(TASK_ATTACH_INFO *info, int count, pid_t process) {
  for (int i = 0; i < count; ++i) {
    // Skips threads that were not attached as well as those already let go, so a second call does
    // nothing.
    if (!info[i].cIsAttached) continue;
    info[i].cIsAttached = 0;
    BBOX_PRINT_TIP("ptrace detach %d\n", info[i].pid);
    sys_sched_yield();
    sys_ptrace(kPtraceDetach, info[i].pid, nullptr, nullptr);
    sys_tgkill(process, info[i].pid, kSigCont);
  }
}

// 0 when attached; otherwise -1 and *refused tells whether the kernel refused the trace itself.
int BBOX_PtraceAttachPid(pid_t tid, GET_THREAD_TYPE type, int *refusedErrno) {
  if (sys_ptrace(kPtraceAttach, tid, nullptr, nullptr) < 0) {
    // Other errors, such as ESRCH for a thread that ended after it was listed, leave *refusedErrno
    // untouched. The caller therefore has to zero it before each call.
    if (errno == EPERM || errno == EACCES) *refusedErrno = errno;
    return -1;
  }
  // PTRACE_ATTACH returns before the thread has stopped, and its registers can be read only after
  // this wait. __WALL covers threads, which a plain wait for children passes over.
  int r;
  do {
    r = sys_wait4(tid, nullptr, kWall, nullptr);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    BBOX_PRINT_ERR("wait for %d failed,\n", tid);
    sys_ptrace(kPtraceDetach, tid, nullptr, nullptr);
    return -1;
  }
  // Checked for a dump only: a snapshot task runs on its own copy of memory, where the comparison
  // would prove nothing.
  if (type == GET_TYPE_DUMP) {
    // The stopped thread must see our own stack: proof that we share its address space.
    volatile long zero = 0;
    // Starts unequal to zero, so a peek that stores nothing fails the comparison as well.
    long word = -1;
    long ret = sys_ptrace(kPtracePeekData, tid, const_cast<long *>(&zero), &word);
    if (ret < 0 || word != zero) {
      BBOX_PRINT_ERR("ptrace peek data failed, pid = %d, ret = %d,m = %ld, n = %ld\n", tid, static_cast<int>(ret),
                     static_cast<long>(zero), word);
      sys_ptrace(kPtraceDetach, tid, nullptr, nullptr);
      return -1;
    }
  }
  BBOX_PRINT_TIP("ptrace attach %d\n", tid);
  return 0;
}

// Fills ids with the numeric entries of taskDir and returns how many there are, or -1 when the
// folder cannot be read or yields none. Entries beyond max are left out.
int BBOX_GetTaskId(const char *taskDir, pid_t *ids, int max) {
  int fd;
  do {
    fd = sys_open(taskDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    BBOX_PRINT_ERR("open '%s' failed, errno = %d\n", taskDir, errno);
    return -1;
  }
  pid_t self = sys_gettid();
  // Directory records are read in place through linux_dirent pointers, hence the alignment.
  alignas(8) char buf[4096];
  int count = 0;
  int failed = 0;
  while (count < max) {
    int n = sys_getdents(fd, reinterpret_cast<linux_dirent *>(buf), sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      BBOX_PRINT_ERR("Get dents '%s' failed, errno = %d\n", taskDir, errno);
      failed = 1;
      break;
    }
    if (n == 0) break;
    for (int off = 0; off < n && count < max;) {
      auto *d = reinterpret_cast<linux_dirent *>(buf + off);
      // Advanced before any of the checks below, so that a skipped entry cannot be looked at
      // again.
      off += d->d_reclen;
      if (d->d_ino == 0) continue;
      const char *name = d->d_name;
      // With one dot dropped, "." becomes empty and ".." becomes "."; both then fail the digit
      // test.
      if (*name == '.') ++name;
      if (*name < '0' || *name > '9') continue;
      int id = bbox_atoi(name);
      if (id == 0 || id == self) {
        BBOX_PRINT_LOG("pid is invalid , pid = %d\n", id);
        continue;
      }
      ids[count++] = id;
    }
  }
  sys_close(fd);
  if (failed) return -1;
  if (count < 1) {
    BBOX_PRINT_ERR("Get task id failed.\n");
    return -1;
  }
  return count;
}

int BBOX_PtraceAndRun(BBOX_ListParams *params, pid_t process, const char *taskDir, int bound) {
  // Working memory of this task lives on its own stack; refuse a process too big for it.
  if (static_cast<size_t>(bound) * (sizeof(TASK_ATTACH_INFO) + 2 * sizeof(pid_t)) + 65536 > bbox_task_stack_room()) {
    BBOX_PRINT_ERR("too many threads for the dump task stack: %d\n", bound);
    return -1;
  }
  // Each thread costs 16 bytes here: 8 for its TASK_ATTACH_INFO and 4 in each id array. With bound
  // = 1000 the check above asks for 16000 + 65536 = 81536 bytes. Off the task stack the room is 0,
  // so any bound is refused.
  TASK_ATTACH_INFO info[bound];
  pid_t listed[bound];
  pid_t ids[bound];
  // A thread whose attach fails keeps cIsAttached at 0 from here, which is what makes the detach
  // pass it by.
  bbox_memset(info, 0, sizeof(info));
  bbox_memset(ids, 0, sizeof(ids));
  int listedCount = BBOX_GetTaskId(taskDir, listed, bound);
  if (listedCount < 1) return -1;

  int attached = 0;
  int refused = 0;
  int refusedErrno = 0;
  for (int i = 0; i < listedCount; ++i) {
    info[i].pid = listed[i];
    int err = 0;
    if (BBOX_PtraceAttachPid(listed[i], params->enGetType, &err) == 0) {
      info[i].cIsAttached = 1;
      // ids is packed while info keeps the listed order: if the second of three threads is
      // refused, info has three entries and ids two.
      ids[attached++] = listed[i];
    } else if (err != 0) {
      ++refused;
      refusedErrno = err;
    }
  }
  BBOX_PRINT_TIP("Thread count :%d\n", listedCount);
  BBOX_PRINT_TIP("Ptraced thread count :%d\n", attached);
  if (refused > 0) {
    // Without ptrace the core still holds the memory and the registers of the thread that asked for it.
    BBOX_PRINT_ERR("ptrace refused for %d of %d threads, errno = %d\n", refused, listedCount, refusedErrno);
    bbox_syslog("ptrace refused (errno %d) for %d of %d threads; they are left out of the dump", refusedErrno,
                refused, listedCount);
  }
  BBOX_PRINT_LOG("Run callback: thread count = %d\n", attached);

  // Points into this frame, so the callback may use it only until it returns.
  TASK_CHECK_RESUME_ARGS resume{info, listedCount, params->enGetType, process};
  params->iResult = params->pCallBack(BBOX_CheckResumeThread, &resume, attached, ids, &params->ap);
  // Saved before the detach, whose system calls can overwrite errno. A failing callback still
  // makes this function return 0; its verdict travels in iResult.
  params->iError = errno;
  BBOX_DetachAllThread(info, listedCount, process);
  return 0;
}

// Entry point of the cloned task. Its return value is the exit status that BBOX_GetClonePidResult
// decodes.
int BBOX_ListThread(void *arg) {
  auto *params = static_cast<BBOX_ListParams *>(arg);
  // Our own limits: a process that died of SIGXFSZ must still be able to write its dump.
  kernel_rlimit fsize{};
  // Raising the soft limit up to the hard one needs no privilege.
  if (sys_getrlimit(1 /* RLIMIT_FSIZE */, &fsize) == 0 && fsize.rlim_cur != fsize.rlim_max) {
    fsize.rlim_cur = fsize.rlim_max;
    sys_setrlimit(1, &fsize);
  }
  if (params->iGoFd >= 0) {
    char go;
    while (sys_read(params->iGoFd, &go, 1) < 0 && errno == EINTR) {
    }
    // The descriptor table is shared with the caller, so this closes the read end for both; the
    // caller closes it only when the clone failed.
    sys_close(params->iGoFd);
  }

  pid_t ppid = sys_getppid();
  int marker = -1;
  int ok = 0;
  char taskDir[128];
  char fdPath[128];
  do {
    // A probe for the shared descriptor table: the socket opened here should show up under the
    // parent's /proc entry with the same number. If the stat below fails, ppid is not taken as the
    // process to dump.
    marker = sys_socket(1 /* AF_UNIX */, 2 /* SOCK_DGRAM */ | 02000000 /* SOCK_CLOEXEC */, 0);
    if (marker < 0) {
      BBOX_PRINT_ERR("sys_socket error, errno = %d\n", errno);
      break;
    }
    bbox_snprintf(taskDir, sizeof(taskDir), "/proc/%d/task", ppid);
    bbox_snprintf(fdPath, sizeof(fdPath), "/proc/%d/fd/%d", ppid, marker);
    BBOX_PRINT_TIP("Get information for pid %d:\n", ppid);
    kernel_stat st{};
    if (sys_stat(fdPath, &st) < 0) {
      BBOX_PRINT_ERR("sys_stat error, errno = %d, path = %s\n", errno, fdPath);
      break;
    }
    kernel_stack_t ss{params->pAltStackMem, 0, kAltStackSize};
    sys_sigaltstack(&ss, nullptr);

    int dfd;
    do {
      dfd = sys_open(taskDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    } while (dfd < 0 && errno == EINTR);
    if (dfd < 0) {
      BBOX_PRINT_ERR("open file %s failed, errno = %d\n", taskDir, errno);
      break;
    }
    int rc = sys_fstat(dfd, &st);
    sys_close(dfd);
    // A task folder has two links plus one per thread, so 7 links mean 5 threads. Threads started
    // after this point may not fit and are then left out.
    int bound = static_cast<int>(st.st_nlink) - 2;
    if (rc < 0) {
      BBOX_PRINT_ERR("Get file %s fstat, errno = %d, iProc = %d\n", taskDir, errno, ppid);
      break;
    }
    if (bound <= 0) {
      BBOX_PRINT_ERR("Get task number failed.\n");
      break;
    }
    if (BBOX_PtraceAndRun(params, ppid, taskDir, bound) != 0) {
      BBOX_PRINT_ERR("ptrace task and run failed.\n");
      break;
    }
    ok = 1;
  } while (false);

  if (ok) {
    BBOX_PRINT_TIP("Get information success.\n");
    // Because the table is shared, the task's exit would not close the marker; it would stay open
    // in the process.
    sys_close(marker);
    // ok means only that the callback ran. If it failed, the log replaces the content of the
    // temporary file before pDoneCallback sees it.
    if (params->iResult != 0) BBOX_PrintFailedLog(temp_name(params->pDoneArgs));
    if (params->pDoneCallback != nullptr) params->pDoneCallback(params->pDoneArgs);
    if (params->enGetType == GET_TYPE_SNAP && params->iResult != 0) return kTaskSnapWriterFailed;
    return kTaskOk;
  }
  // Kept before the close and the prints below can change errno.
  int err = errno;
  if (marker >= 0) sys_close(marker);
  BBOX_PRINT_ERR("Get information failed.\n");
  params->iResult = -1;
  params->iError = err;
  BBOX_PrintFailedLog(temp_name(params->pDoneArgs));
  if (params->pDoneCallback != nullptr) params->pDoneCallback(params->pDoneArgs);
  return kTaskFailed;
}

// Returns -1 only when there was no clone. Otherwise it returns 0 and leaves the outcome in
// params.
int BBOX_GetClonePidResult(BBOX_ListParams *params, long pid, int cloneErrno) {
  if (pid < 0) {
    BBOX_PRINT_ERR("Clone failed, can't create child process, errno = %d.\n", cloneErrno);
    // No task exists to do this, so the caller writes the log and runs the done callback itself.
    BBOX_PrintFailedLog(temp_name(params->pDoneArgs));
    if (params->pDoneCallback != nullptr) params->pDoneCallback(params->pDoneArgs);
    return -1;
  }
  int status = 0;
  pid_t r;
  do {
    // The clone flags name no exit signal, and a child like that is found only with __WALL or
    // __WCLONE.
    r = sys_wait4(static_cast<pid_t>(pid), &status, kWall, nullptr);
  } while (r < 0 && errno == EINTR);
  // Low seven bits of zero mean a normal exit, with the code in the next byte: 0x0400 is exit code
  // 4, 0x000b is death by signal 11.
  bool exited = (status & 0x7f) == 0;
  BBOX_PRINT_LOG("clone pid %d ret is %x, status = %x\n", static_cast<int>(pid), static_cast<unsigned>(r),
                 exited ? 1u : 0u);
  if (r < 0) {
    params->iResult = -1;
    params->iError = errno;
    return 0;
  }
  if (!exited) {
    params->iResult = -1;
    params->iError = EFAULT;
    BBOX_PRINT_ERR("WIFEXITED status failed");
    return 0;
  }
  int code = (status >> 8) & 0xff;
  switch (code) {
    case kTaskOk:
      // A snapshot task writes into its own copy of memory; its status is the only news we get.
      if (params->enGetType == GET_TYPE_SNAP) {
        params->iResult = 0;
        params->iError = 0;
      }
      break;
    case 2:
      params->iResult = -1;
      params->iError = EFAULT;
      break;
    case 3:
      params->iResult = 1;
      params->iError = 1;
      break;
    case kTaskSnapWriterFailed:
      params->iResult = -1;
      params->iError = EIO;
      break;
    // kTaskFailed ends up here too, so ECHILD replaces the errno that the dump task stored.
    default:
      params->iResult = -1;
      params->iError = ECHILD;
      break;
  }
  return 0;
}

}  // namespace

// Does nothing for a dump, whose threads must stay stopped while their live memory is read. A
// snapshot has its own copy and can release them early.
void BBOX_CheckResumeThread(void *pArgs) {
  auto *args = static_cast<TASK_CHECK_RESUME_ARGS *>(pArgs);
  if (args == nullptr || args->enType != GET_TYPE_SNAP) return;
  BBOX_DetachAllThread(args->pstTaskInfo, args->iThreadCount, args->tProcess);
}

void BBOX_PrintFailedLog(const char *pFileName) {
  if (pFileName == nullptr) return;
  int fd;
  do {
    fd = sys_open(pFileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    BBOX_PRINT_ERR("open failed, errno = %d\n", errno);
    return;
  }
  // At most BBOX_LOG_SIZE bytes, the closing NUL included, even if the log is full.
  size_t len = bbox_strnlen(g_acBBoxLog, BBOX_LOG_SIZE - 1) + 1;
  size_t done = 0;
  while (done < len) {
    ssize_t n = sys_write(fd, g_acBBoxLog + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure; retrying it could loop forever.
    if (n <= 0) {
      BBOX_PRINT_ERR("write failed, errno = %d\n", errno);
      break;
    }
    done += static_cast<size_t>(n);
  }
  sys_close(fd);
}

int32_t BBOX_GetAllThreads(GET_THREAD_TYPE enType, BBOX_GetAllThreadDone pDone, void *pDoneArgs,
                           BBOX_GetAllThreadsCallBack pCallback, ...) {
  errno = 0;
  if (__atomic_fetch_add(&g_isBusy, 1, __ATOMIC_SEQ_CST) > 0) {
    __atomic_fetch_sub(&g_isBusy, 1, __ATOMIC_SEQ_CST);
    BBOX_PRINT_ERR("Dump task is running.\n");
    errno = EALREADY;
    return -1;
  }
  if ((enType != GET_TYPE_DUMP && enType != GET_TYPE_SNAP) || pCallback == nullptr) {
    BBOX_PRINT_ERR("Parameter is invalid, enType = %d, pCallback = %p", static_cast<int>(enType),
                   reinterpret_cast<void *>(pCallback));
    __atomic_fetch_sub(&g_isBusy, 1, __ATOMIC_SEQ_CST);
    return -1;
  }

  BBOX_ListParams params;
  bbox_memset(&params, 0, sizeof(params));
  va_list ap;
  va_start(ap, pCallback);
  // The copy is read by the dump task, so it is ended only after that task has been waited for.
  va_copy(params.ap, ap);
  va_end(ap);
  bbox_memset(g_szAltStackMem, 0, sizeof(g_szAltStackMem));

  int restoreDumpable = 0;
  // A process that is not dumpable refuses ptrace from an unprivileged tracer. The flag is put
  // back at the end only if it was 0 here.
  if (sys_prctl(kPrGetDumpable, 0, 0, 0, 0) == 0) {
    sys_prctl(kPrSetDumpable, 1, 0, 0, 0);
    restoreDumpable = 1;
  }
  params.iResult = -1;
  params.iError = 0;
  params.pAltStackMem = g_szAltStackMem;
  params.pCallBack = pCallback;
  params.pDoneCallback = pDone;
  params.pDoneArgs = pDoneArgs;
  params.enGetType = enType;
  params.iGoFd = -1;

  kernel_sigset_t block;
  kernel_sigset_t old;
  // Blocked before the clone so that the task starts with this mask. The caller gets its old mask
  // back right after, while the task keeps the blocked one.
  sys_sigfillset(&block);
  for (int s : iSyncSignals) sys_sigdelset(&block, s);
  int32_t result = -1;
  if (sys_sigprocmask(0 /* SIG_BLOCK */, &block, &old) < 0) {
    params.iResult = -1;
    params.iError = errno;
    BBOX_PRINT_ERR("sys_sigprocmask error, errno = %d\n", errno);
  } else {
    // Yama's "descendants only" rule would keep the dump task (our child) from tracing us: we name it our
    // tracer before it starts, and it waits on this pipe for that.
    int go[2] = {-1, -1};
    // Without a pipe iGoFd stays -1 and the task starts without waiting.
    if (sys_pipe2(go, O_CLOEXEC) == 0) params.iGoFd = go[0];
    unsigned long flags = 0x600 | 0x800000;  // CLONE_FS | CLONE_FILES | CLONE_UNTRACED
    if (enType == GET_TYPE_DUMP) flags |= 0x100;  // CLONE_VM
    long pid = sys__clone(BBOX_ListThread, bbox_task_stack_top(), static_cast<int>(flags), &params, nullptr,
                          nullptr, nullptr);
    int cloneErrno = errno;
    sys_sigprocmask(2 /* SIG_SETMASK */, &old, nullptr);
    if (pid > 0) sys_prctl(static_cast<int>(kPrSetPtracer), static_cast<unsigned long>(pid), 0, 0, 0);
    // Must follow the prctl above: the byte tells the task that it may start attaching.
    if (go[1] >= 0) {
      char one = 1;
      sys_write(go[1], &one, 1);
      sys_close(go[1]);
    }
    if (pid < 0 && go[0] >= 0) sys_close(go[0]);
    if (BBOX_GetClonePidResult(&params, pid, cloneErrno) != 0) {
      BBOX_PRINT_ERR("BBOX_GetClonePidResult error\n");
      params.iResult = -1;
      params.iError = cloneErrno;
    }
  }
  result = params.iResult;
  va_end(params.ap);
  __atomic_fetch_sub(&g_isBusy, 1, __ATOMIC_SEQ_CST);
  if (restoreDumpable) sys_prctl(kPrSetDumpable, 0, 0, 0, 0);
  // Set last, since the prctl before it can change errno.
  errno = params.iError;
  return result;
}
