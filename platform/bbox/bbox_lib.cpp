#include "bbox_lib.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>  // environ (g++ defines _GNU_SOURCE)

#include "bbox_print.h"
#include "bbox_syscall_support.h"

void *bbox_memset(void *dst, int c, size_t n) {
  auto *d = static_cast<volatile unsigned char *>(dst);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<unsigned char>(c);
  return dst;
}

void *bbox_memcpy(void *dst, const void *src, size_t n) {
  auto *d = static_cast<unsigned char *>(dst);
  const auto *s = static_cast<const unsigned char *>(src);
  for (size_t i = 0; i < n; ++i) d[i] = s[i];
  return dst;
}

int bbox_memcmp(const void *a, const void *b, long n) {
  const auto *x = static_cast<const unsigned char *>(a);
  const auto *y = static_cast<const unsigned char *>(b);
  for (long i = 0; i < n; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

size_t bbox_strlen(const char *s) {
  size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

size_t bbox_strnlen(const char *s, size_t n) {
  size_t i = 0;
  while (i < n && s[i] != '\0') ++i;
  return i;
}

int bbox_strcmp(const char *a, const char *b) {
  const auto *x = reinterpret_cast<const unsigned char *>(a);
  const auto *y = reinterpret_cast<const unsigned char *>(b);
  while (*x != 0 && *x == *y) {
    ++x;
    ++y;
  }
  if (*x == *y) return 0;
  return *x < *y ? -1 : 1;
}

int bbox_strncmp(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<signed char>(a[i]) - static_cast<signed char>(b[i]);
    if (a[i] == '\0') return 0;
  }
  return 0;
}

char *bbox_strncpy(char *dst, const char *src, size_t n) {
  size_t i = 0;
  for (; i < n && src[i] != '\0'; ++i) dst[i] = src[i];
  for (; i < n; ++i) dst[i] = '\0';
  return dst;
}

char *bbox_strncat(char *dst, const char *src, size_t n) {
  size_t len = bbox_strlen(dst);
  size_t i = 0;
  for (; i < n && src[i] != '\0'; ++i) dst[len + i] = src[i];
  dst[len + i] = '\0';
  return dst;
}

const char *bbox_strstr(const char *s1, const char *s2) {
  if (*s2 == '\0') return s1;
  size_t n = bbox_strlen(s2);
  for (; *s1 != '\0'; ++s1) {
    if (bbox_strncmp(s1, s2, n) == 0) return s1;
  }
  return nullptr;
}

int bbox_skip_atoi(const char **s) {
  int v = 0;
  while (**s >= '0' && **s <= '9') {
    v = v * 10 + (**s - '0');
    ++*s;
  }
  return v;
}

int bbox_atoi(const char *s) {
  bool neg = false;
  if (*s == '-') {
    neg = true;
    ++s;
  }
  int v = bbox_skip_atoi(&s);
  return neg ? -v : v;
}

int bbox_get_exec_path(pid_t pid, char *buf, size_t len) {
  if (buf == nullptr || len < 2) return -1;
  char link[64];
  bbox_snprintf(link, sizeof(link), "/proc/%d/exe", pid);
  ssize_t n = sys_readlink(link, buf, len - 1);
  if (n < 0) return -1;
  buf[n] = '\0';
  return 0;
}

ssize_t bbox_pread(int fd, void *buf, size_t count, off_t offset) {
  if (sys_lseek(fd, offset, 0 /* SEEK_SET */) < 0) return -1;
  return sys_read(fd, buf, count);
}

int bbox_mkdir(const char *path) {
  if (path == nullptr) return -1;
  char buf[512];
  size_t len = bbox_strlen(path);
  if (len >= sizeof(buf)) {
    // A cut path would make another folder.
    errno = ENAMETOOLONG;
    return -1;
  }
  bbox_memcpy(buf, path, len + 1);
  if (len == 0) return -1;
  if (len == 1 && buf[0] == '/') return 0;
  if (buf[len - 1] == '/') buf[--len] = '\0';
  for (size_t i = 1; i <= len; ++i) {
    if (i < len && buf[i] != '/') continue;
    char saved = buf[i];
    buf[i] = '\0';
    int rc = sys_mkdir(buf, 0700);
    buf[i] = saved;
    if (rc < 0 && errno != EEXIST) return -1;
  }
  return 0;
}

int bbox_listdir(const char *path, BBOX_LIST_DIR_CALLBACK cb, void *args) {
  int fd;
  do {
    fd = sys_open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    BBOX_PRINT_ERR("open directory failed, errno = %d\n", errno);
    return -1;
  }
  alignas(8) char buf[4096];
  int result = 0;
  for (;;) {
    int n = sys_getdents(fd, reinterpret_cast<linux_dirent *>(buf), sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      BBOX_PRINT_ERR("get directory ents failed, errno = %d\n", errno);
      result = -1;
      break;
    }
    if (n == 0) break;
    for (int off = 0; off < n;) {
      auto *d = reinterpret_cast<linux_dirent *>(buf + off);
      off += d->d_reclen;
      if (d->d_ino == 0) continue;
      result = cb(path, d->d_name, args);
      if (result != 0) break;
    }
    if (result != 0) break;
  }
  sys_close(fd);
  return result;
}

namespace {

struct PIPE_ID {
  int iFd;
  pid_t pid;
};
// A slot's isUsed moves only by compare-and-swap (the runner is called from signal handlers, where no
// lock may be taken): free -> claimed by one caller -> open, its entry filled -> closing, by its one
// pclose -> free. Lookups match open entries alone, so a descriptor number closed in one slot and
// reused by a pipe in another is never mistaken for it.
enum PipeSlotState : int { kSlotFree = 0, kSlotClaimed = 1, kSlotOpen = 2, kSlotClosing = 3 };
struct PIPE_IDS {
  PIPE_ID stPid;
  int isUsed;  // PipeSlotState
};
PIPE_IDS astPipeIds[32];
void (*g_pipeClaimHook)(int) = nullptr;

bool move_slot(PIPE_IDS *slot, int from, int to) {
  return __atomic_compare_exchange_n(&slot->isUsed, &from, to, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

void release_slot(PIPE_IDS *slot) { __atomic_store_n(&slot->isUsed, kSlotFree, __ATOMIC_RELEASE); }

PIPE_IDS *claim_slot() {
  for (auto &e : astPipeIds) {
    if (__atomic_load_n(&e.isUsed, __ATOMIC_ACQUIRE) != kSlotFree) continue;
    auto hook = __atomic_load_n(&g_pipeClaimHook, __ATOMIC_ACQUIRE);
    if (hook != nullptr) hook(static_cast<int>(&e - astPipeIds));
    if (move_slot(&e, kSlotFree, kSlotClaimed)) return &e;
  }
  return nullptr;
}

[[noreturn]] void popen_child(const char *cmd, bool reading, int fds[2], int out_fd) {
  sys_signal(3 /* SIGQUIT */, nullptr);
  sys_signal(15 /* SIGTERM */, nullptr);
  sys_signal(2 /* SIGINT */, nullptr);
  sys_signal(20 /* SIGTSTP */, reinterpret_cast<void (*)(int)>(1));
  // Lift our descriptors clear of 0..2 first: a daemon that closed its standard streams may have been
  // given the pipe as descriptor 0 or 1.
  int p0 = sys_fcntl(fds[0], F_DUPFD, 10);
  int p1 = sys_fcntl(fds[1], F_DUPFD, 10);
  int o = out_fd >= 0 ? sys_fcntl(out_fd, F_DUPFD, 10) : -1;
  // Only the dump's own pipe crosses into the command; the process's sockets and files stay behind.
  for (int fd = 3; fd < 1024; ++fd) {
    if (fd != p0 && fd != p1 && fd != o) sys_close(fd);
  }
  if (reading) {
    sys_dup2(p1, 1);
  } else {
    sys_dup2(p0, 0);
    if (o >= 0) sys_dup2(o, 1);
  }
  sys_close(p0);
  sys_close(p1);
  if (o >= 0) sys_close(o);
  char arg0[] = "bash";
  char arg1[] = "-c";
  char *argv[] = {arg0, arg1, const_cast<char *>(cmd), nullptr};
  sys_execve("/bin/bash", argv, environ);
  BBOX_PRINT_ERR("exec '%s' failed, errno = %d, pid = %d\n", cmd, errno, sys_getpid());
  sys_exit(127);
}

}  // namespace

namespace {

int popen_impl(const char *cmd, bool reading, int out_fd) {
  PIPE_IDS *slot = claim_slot();
  if (slot == nullptr) {
    errno = EMFILE;
    return -1;
  }
  // Close-on-exec from the start: the process's other threads go on, and a program one of them starts
  // while this pipe is open would otherwise hold an end of it (gzip waiting on its input for as long as
  // that program lives). The command gets its end through dup2, which drops the flag.
  int fds[2];
  if (sys_pipe2(fds, O_CLOEXEC) < 0) {
    release_slot(slot);
    return -1;
  }
  pid_t pid = sys_fork();
  if (pid < 0) {
    int e = errno;
    sys_close(fds[0]);
    sys_close(fds[1]);
    release_slot(slot);
    errno = e;
    return -1;
  }
  if (pid == 0) popen_child(cmd, reading, fds, out_fd);
  int mine = reading ? fds[0] : fds[1];
  sys_close(reading ? fds[1] : fds[0]);
  __atomic_store_n(&slot->stPid.iFd, mine, __ATOMIC_RELAXED);
  slot->stPid.pid = pid;
  __atomic_store_n(&slot->isUsed, kSlotOpen, __ATOMIC_RELEASE);
  return mine;
}

}  // namespace

int sys_popen(const char *cmd, const char *mode) {
  if (cmd == nullptr || mode == nullptr || (mode[0] != 'r' && mode[0] != 'w') || mode[1] != '\0') {
    errno = EINVAL;
    return -1;
  }
  return popen_impl(cmd, mode[0] == 'r', -1);
}

int sys_popen_to(const char *cmd, int out_fd) {
  if (cmd == nullptr || out_fd < 0) {
    errno = EINVAL;
    return -1;
  }
  return popen_impl(cmd, false, out_fd);
}

int sys_pclose(int fd) {
  PIPE_IDS *slot = nullptr;
  for (auto &e : astPipeIds) {
    if (__atomic_load_n(&e.isUsed, __ATOMIC_ACQUIRE) != kSlotOpen) continue;
    if (__atomic_load_n(&e.stPid.iFd, __ATOMIC_RELAXED) == fd && move_slot(&e, kSlotOpen, kSlotClosing)) {
      slot = &e;
      break;
    }
  }
  if (slot == nullptr) {
    errno = EINVAL;
    return -1;
  }
  sys_close(fd);
  int status = 0;
  pid_t r;
  do {
    r = sys_waitpid(slot->stPid.pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  release_slot(slot);
  return r < 0 ? -1 : status;
}

void bbox_TEST_set_pipe_claim_hook(void (*hook)(int slot)) {
  __atomic_store_n(&g_pipeClaimHook, hook, __ATOMIC_RELEASE);
}
