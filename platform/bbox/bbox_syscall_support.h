// Raw x86-64 Linux system calls for the black box. Nothing here touches the C library beyond the thread's
// errno: a result between -127 and -1 sets errno to its negation and gives -1.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

// Kernel layouts, declared here so that no library header decides them.
struct kernel_stat {
  uint64_t st_dev;
  uint64_t st_ino;
  uint64_t st_nlink;
  uint32_t st_mode;
  uint32_t st_uid;
  uint32_t st_gid;
  uint32_t __pad0;
  uint64_t st_rdev;
  int64_t st_size;
  int64_t st_blksize;
  int64_t st_blocks;
  uint64_t st_atime_;
  uint64_t st_atime_nsec_;
  uint64_t st_mtime_;
  uint64_t st_mtime_nsec_;
  uint64_t st_ctime_;
  uint64_t st_ctime_nsec_;
  int64_t __unused4[3];
};
static_assert(sizeof(kernel_stat) == 144, "x86-64 struct stat");

struct linux_dirent {
  uint64_t d_ino;
  int64_t d_off;
  uint16_t d_reclen;
  char d_name[1];  // NUL-terminated, from offset 18; the type byte is the record's last
};

struct kernel_sigset_t {
  uint64_t sig[1];  // signals 1..64
};

struct kernel_sigaction {
  void *handler;
  uint64_t sa_flags;
  void *sa_restorer;
  kernel_sigset_t sa_mask;
};

struct kernel_timeval {
  int64_t tv_sec;
  int64_t tv_usec;
};
struct kernel_timezone {
  int32_t tz_minuteswest;
  int32_t tz_dsttime;
};
struct kernel_timespec {
  int64_t tv_sec;
  int64_t tv_nsec;
};
struct kernel_rlimit {
  uint64_t rlim_cur;
  uint64_t rlim_max;
};

long bbox_raw_syscall(long nr, long a1 = 0, long a2 = 0, long a3 = 0, long a4 = 0, long a5 = 0, long a6 = 0);

ssize_t sys_read(int fd, void *buf, size_t count);
ssize_t sys_write(int fd, const void *buf, size_t count);
int sys_open(const char *path, int flags, int mode);
int sys_close(int fd);
int sys_stat(const char *path, kernel_stat *st);
int sys_fstat(int fd, kernel_stat *st);
off_t sys_lseek(int fd, off_t offset, int whence);
int sys_rt_sigaction(int sig, const kernel_sigaction *act, kernel_sigaction *old, size_t size);
int sys_rt_sigprocmask(int how, const kernel_sigset_t *set, kernel_sigset_t *old, size_t size);
int sys_pipe2(int fds[2], int flags);
int sys_sched_yield();
int sys_dup(int fd);
int sys_dup2(int oldfd, int newfd);
int sys_nanosleep(const kernel_timespec *req, kernel_timespec *rem);
pid_t sys_getpid();
int sys_socket(int domain, int type, int protocol);
int sys_sendto(int fd, const void *buf, size_t len, int flags, const void *addr, int addrlen);
long sys_clone(unsigned long flags, void *stack, int *ptid, int *ctid, void *tls);
pid_t sys_fork();
pid_t sys_vfork();
int sys_execve(const char *path, char *const argv[], char *const envp[]);
[[noreturn]] void sys_exit(int status);
pid_t sys_wait4(pid_t pid, int *status, int options, void *rusage);
// Only thread tid of process tgid: a thread id reused elsewhere gives ESRCH.
int sys_tgkill(pid_t tgid, pid_t tid, int sig);
int sys_fcntl(int fd, int cmd, long arg);
int sys_getdents(int fd, linux_dirent *dirp, unsigned count);
int sys_rename(const char *from, const char *to);
int sys_mkdir(const char *path, int mode);
int sys_unlink(const char *path);
ssize_t sys_readlink(const char *path, char *buf, size_t size);
int sys_chmod(const char *path, int mode);
int sys_gettimeofday(kernel_timeval *tv, kernel_timezone *tz);
int sys_getrlimit(int resource, kernel_rlimit *rl);
int sys_setrlimit(int resource, const kernel_rlimit *rl);
long sys_ptrace(long request, pid_t pid, void *addr, void *data);
uid_t sys_geteuid();
gid_t sys_getegid();
pid_t sys_getppid();
pid_t sys_getpgrp();
pid_t sys_getsid(pid_t pid);
int sys_sigaltstack(const void *ss, void *old);
int sys_getpriority(int which, int who);
int sys_prctl(int option, unsigned long a2, unsigned long a3, unsigned long a4, unsigned long a5);
int sys_arch_prctl(int code, unsigned long *addr);
pid_t sys_gettid();
[[noreturn]] void sys_exit_group(int status);

// Derived calls.
// Runs fn(arg) in a new task on child_stack (16-byte aligned top); the task ends with fn's result as its
// exit status. NULL fn or stack: -1, EINVAL. Returns the new task's id to the caller.
long sys__clone(int (*fn)(void *), void *child_stack, int flags, void *arg, int *parent_tid, void *tls,
                int *child_tid);
pid_t sys_waitpid(pid_t pid, int *status, int options);
int sys_sigprocmask(int how, const kernel_sigset_t *set, kernel_sigset_t *old);
// Only for SIG_DFL and SIG_IGN: every signal masked, restart flag.
int sys_signal(int sig, void (*handler)(int));
int sys_sigemptyset(kernel_sigset_t *set);
int sys_sigfillset(kernel_sigset_t *set);
int sys_sigaddset(kernel_sigset_t *set, int sig);
int sys_sigdelset(kernel_sigset_t *set, int sig);
int sys_sigismember(const kernel_sigset_t *set, int sig);
// _SC_OPEN_MAX (4): soft limit of open files, or 8192; _SC_PAGESIZE (30): the page size; else -1, ENOSYS.
long sys_sysconf(int name);
