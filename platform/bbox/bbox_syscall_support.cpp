#include "bbox_syscall_support.h"

#include <errno.h>
#include <unistd.h>

#include <cstdint>

namespace {

constexpr long kNrRead = 0, kNrWrite = 1, kNrOpen = 2, kNrClose = 3, kNrStat = 4, kNrFstat = 5,
               kNrLseek = 8, kNrRtSigaction = 13, kNrRtSigprocmask = 14, kNrSchedYield = 24,
               kNrDup = 32, kNrDup2 = 33, kNrNanosleep = 35, kNrGetpid = 39, kNrSocket = 41,
               kNrSendto = 44, kNrClone = 56, kNrFork = 57, kNrVfork = 58, kNrExecve = 59, kNrExit = 60,
               kNrWait4 = 61, kNrFcntl = 72, kNrGetdents = 78, kNrRename = 82, kNrMkdir = 83,
               kNrUnlink = 87, kNrReadlink = 89, kNrChmod = 90, kNrGettimeofday = 96, kNrGetrlimit = 97,
               kNrPtrace = 101, kNrGeteuid = 107, kNrGetegid = 108, kNrGetppid = 110, kNrGetpgrp = 111,
               kNrGetsid = 124, kNrSigaltstack = 131, kNrGetpriority = 140, kNrPrctl = 157,
               kNrArchPrctl = 158, kNrSetrlimit = 160, kNrGettid = 186, kNrExitGroup = 231, kNrTgkill = 234,
               kNrPipe2 = 293;

inline long raw(long nr, long a1, long a2, long a3, long a4, long a5, long a6) {
  long ret;
  register long r10 __asm__("r10") = a4;
  register long r8 __asm__("r8") = a5;
  register long r9 __asm__("r9") = a6;
  __asm__ __volatile__("syscall"
                       : "=a"(ret)
                       : "0"(nr), "D"(a1), "S"(a2), "d"(a3), "r"(r10), "r"(r8), "r"(r9)
                       : "rcx", "r11", "memory");
  return ret;
}

// The kernel's error range: -4095..-1 in general; errno values used here are all below 128.
inline long done(long ret) {
  if (ret < 0 && ret >= -4095) {
    errno = static_cast<int>(-ret);
    return -1;
  }
  return ret;
}

inline long call(long nr, long a1 = 0, long a2 = 0, long a3 = 0, long a4 = 0, long a5 = 0, long a6 = 0) {
  return done(raw(nr, a1, a2, a3, a4, a5, a6));
}

template <typename T>
inline long L(T *p) {
  return reinterpret_cast<long>(p);
}
inline long L(unsigned long v) { return static_cast<long>(v); }

}  // namespace

long bbox_raw_syscall(long nr, long a1, long a2, long a3, long a4, long a5, long a6) {
  return call(nr, a1, a2, a3, a4, a5, a6);
}

ssize_t sys_read(int fd, void *buf, size_t count) { return call(kNrRead, fd, L(buf), L(count)); }
ssize_t sys_write(int fd, const void *buf, size_t count) { return call(kNrWrite, fd, L(buf), L(count)); }
int sys_open(const char *path, int flags, int mode) { return (int)call(kNrOpen, L(path), flags, mode); }
int sys_close(int fd) { return (int)call(kNrClose, fd); }
int sys_stat(const char *path, kernel_stat *st) { return (int)call(kNrStat, L(path), L(st)); }
int sys_fstat(int fd, kernel_stat *st) { return (int)call(kNrFstat, fd, L(st)); }
off_t sys_lseek(int fd, off_t offset, int whence) { return call(kNrLseek, fd, offset, whence); }
int sys_rt_sigaction(int sig, const kernel_sigaction *act, kernel_sigaction *old, size_t size) {
  return (int)call(kNrRtSigaction, sig, L(act), L(old), L(size));
}
int sys_rt_sigprocmask(int how, const kernel_sigset_t *set, kernel_sigset_t *old, size_t size) {
  return (int)call(kNrRtSigprocmask, how, L(set), L(old), L(size));
}
int sys_pipe2(int fds[2], int flags) { return (int)call(kNrPipe2, L(fds), flags); }
int sys_sched_yield() { return (int)call(kNrSchedYield); }
int sys_dup(int fd) { return (int)call(kNrDup, fd); }
int sys_dup2(int oldfd, int newfd) { return (int)call(kNrDup2, oldfd, newfd); }
int sys_nanosleep(const kernel_timespec *req, kernel_timespec *rem) {
  return (int)call(kNrNanosleep, L(req), L(rem));
}
pid_t sys_getpid() { return (pid_t)call(kNrGetpid); }
int sys_socket(int domain, int type, int protocol) { return (int)call(kNrSocket, domain, type, protocol); }
int sys_sendto(int fd, const void *buf, size_t len, int flags, const void *addr, int addrlen) {
  return (int)call(kNrSendto, fd, L(buf), L(len), flags, L(addr), addrlen);
}
long sys_clone(unsigned long flags, void *stack, int *ptid, int *ctid, void *tls) {
  return call(kNrClone, L(flags), L(stack), L(ptid), L(ctid), L(tls));
}
pid_t sys_fork() { return (pid_t)call(kNrFork); }
pid_t sys_vfork() { return (pid_t)call(kNrVfork); }
int sys_execve(const char *path, char *const argv[], char *const envp[]) {
  return (int)call(kNrExecve, L(path), L(argv), L(envp));
}
void sys_exit(int status) {
  for (;;) raw(kNrExit, status, 0, 0, 0, 0, 0);
}
pid_t sys_wait4(pid_t pid, int *status, int options, void *rusage) {
  return (pid_t)call(kNrWait4, pid, L(status), options, L(rusage));
}
int sys_tgkill(pid_t tgid, pid_t tid, int sig) { return (int)call(kNrTgkill, tgid, tid, sig); }
int sys_fcntl(int fd, int cmd, long arg) { return (int)call(kNrFcntl, fd, cmd, arg); }
int sys_getdents(int fd, linux_dirent *dirp, unsigned count) {
  return (int)call(kNrGetdents, fd, L(dirp), count);
}
int sys_rename(const char *from, const char *to) { return (int)call(kNrRename, L(from), L(to)); }
int sys_mkdir(const char *path, int mode) { return (int)call(kNrMkdir, L(path), mode); }
int sys_unlink(const char *path) { return (int)call(kNrUnlink, L(path)); }
ssize_t sys_readlink(const char *path, char *buf, size_t size) {
  return call(kNrReadlink, L(path), L(buf), L(size));
}
int sys_chmod(const char *path, int mode) { return (int)call(kNrChmod, L(path), mode); }
int sys_gettimeofday(kernel_timeval *tv, kernel_timezone *tz) {
  return (int)call(kNrGettimeofday, L(tv), L(tz));
}
int sys_getrlimit(int resource, kernel_rlimit *rl) { return (int)call(kNrGetrlimit, resource, L(rl)); }
int sys_setrlimit(int resource, const kernel_rlimit *rl) { return (int)call(kNrSetrlimit, resource, L(rl)); }
long sys_ptrace(long request, pid_t pid, void *addr, void *data) {
  return call(kNrPtrace, request, pid, L(addr), L(data));
}
uid_t sys_geteuid() { return (uid_t)call(kNrGeteuid); }
gid_t sys_getegid() { return (gid_t)call(kNrGetegid); }
pid_t sys_getppid() { return (pid_t)call(kNrGetppid); }
pid_t sys_getpgrp() { return (pid_t)call(kNrGetpgrp); }
pid_t sys_getsid(pid_t pid) { return (pid_t)call(kNrGetsid, pid); }
int sys_sigaltstack(const void *ss, void *old) { return (int)call(kNrSigaltstack, L(ss), L(old)); }
// The raw call gives 20 - nice (1..40), which is never in the error range.
int sys_getpriority(int which, int who) { return (int)call(kNrGetpriority, which, who); }
int sys_prctl(int option, unsigned long a2, unsigned long a3, unsigned long a4, unsigned long a5) {
  return (int)call(kNrPrctl, option, L(a2), L(a3), L(a4), L(a5));
}
int sys_arch_prctl(int code, unsigned long *addr) { return (int)call(kNrArchPrctl, code, L(addr)); }
pid_t sys_gettid() { return (pid_t)call(kNrGettid); }
void sys_exit_group(int status) {
  for (;;) raw(kNrExitGroup, status, 0, 0, 0, 0, 0);
}

long sys__clone(int (*fn)(void *), void *child_stack, int flags, void *arg, int *parent_tid, void *tls,
                int *child_tid) {
  if (fn == nullptr || child_stack == nullptr) {
    errno = EINVAL;
    return -1;
  }
  // The child finds its function and argument in the 16 bytes below its stack top, pops them, and calls
  // the function with a clean frame pointer; its result becomes the exit status of the task.
  auto *stk = reinterpret_cast<uintptr_t *>((reinterpret_cast<uintptr_t>(child_stack) & ~uintptr_t{15}));
  stk -= 2;
  stk[0] = reinterpret_cast<uintptr_t>(fn);
  stk[1] = reinterpret_cast<uintptr_t>(arg);
  long ret;
  register long r10 __asm__("r10") = reinterpret_cast<long>(child_tid);
  register long r8 __asm__("r8") = reinterpret_cast<long>(tls);
  __asm__ __volatile__(
      "syscall\n\t"
      "testq %%rax, %%rax\n\t"
      "jnz 1f\n\t"
      "xorl %%ebp, %%ebp\n\t"
      "popq %%rax\n\t"
      "popq %%rdi\n\t"
      "callq *%%rax\n\t"
      "movq %%rax, %%rdi\n\t"
      "movl $60, %%eax\n\t"
      "syscall\n\t"
      "hlt\n"
      "1:\n\t"
      : "=a"(ret)
      : "0"(kNrClone), "D"(static_cast<long>(flags)), "S"(stk), "d"(parent_tid), "r"(r10), "r"(r8)
      : "rcx", "r11", "memory");
  return done(ret);
}

pid_t sys_waitpid(pid_t pid, int *status, int options) { return sys_wait4(pid, status, options, nullptr); }

int sys_sigprocmask(int how, const kernel_sigset_t *set, kernel_sigset_t *old) {
  return sys_rt_sigprocmask(how, set, old, sizeof(kernel_sigset_t));
}

int sys_signal(int sig, void (*handler)(int)) {
  kernel_sigaction act{};
  act.handler = reinterpret_cast<void *>(handler);
  act.sa_flags = 0x14000000;  // SA_RESTART | SA_RESTORER
  sys_sigfillset(&act.sa_mask);
  return sys_rt_sigaction(sig, &act, nullptr, sizeof(kernel_sigset_t));
}

int sys_sigemptyset(kernel_sigset_t *set) {
  set->sig[0] = 0;
  return 0;
}
int sys_sigfillset(kernel_sigset_t *set) {
  set->sig[0] = ~uint64_t{0};
  return 0;
}
static bool sig_ok(int sig) {
  if (sig < 1 || sig > 64) {
    errno = EINVAL;
    return false;
  }
  return true;
}
int sys_sigaddset(kernel_sigset_t *set, int sig) {
  if (!sig_ok(sig)) return -1;
  set->sig[0] |= uint64_t{1} << (sig - 1);
  return 0;
}
int sys_sigdelset(kernel_sigset_t *set, int sig) {
  if (!sig_ok(sig)) return -1;
  set->sig[0] &= ~(uint64_t{1} << (sig - 1));
  return 0;
}
int sys_sigismember(const kernel_sigset_t *set, int sig) {
  if (!sig_ok(sig)) return -1;
  return (set->sig[0] >> (sig - 1)) & 1 ? 1 : 0;
}

long sys_sysconf(int name) {
  if (name == 4) {  // _SC_OPEN_MAX
    kernel_rlimit rl{};
    if (sys_getrlimit(7 /* RLIMIT_NOFILE */, &rl) < 0) return 8192;
    return static_cast<long>(rl.rlim_cur);
  }
  if (name == 30) return getpagesize();  // _SC_PAGESIZE: a plain read of the loader's value
  errno = ENOSYS;
  return -1;
}
