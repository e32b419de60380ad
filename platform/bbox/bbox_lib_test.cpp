// The crash-safe support library: formatter, log buffer, strings, directories, pipe runner, signal sets.
#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>

#include <barrier>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bbox_lib.h"
#include "bbox_print.h"
#include "bbox_syscall_support.h"
#include "bbox_test_util.h"

namespace {

struct FormatCase {
  std::string want;
  std::string got;
};

std::string Fmt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char *fmt, ...) {
  char buf[128];
  va_list ap;
  va_start(ap, fmt);
  struct Ctx {
    char *buf;
  } ctx{buf};
  bbox_vsnprintf(
      [](char c, void *context, size_t *count, size_t size) -> int {
        auto *b = static_cast<Ctx *>(context)->buf;
        if (*count + 1 >= size) return 1;
        b[(*count)++] = c;
        return 0;
      },
      &ctx, sizeof(buf), fmt, ap);
  va_end(ap);
  return std::string(buf);
}

// Kept out of the compiler's sight, which would otherwise warn about a NULL "%s".
const char *volatile g_null_text = nullptr;
const char *NullText() { return g_null_text; }

TEST(BboxFormat, Conversions) {
  const FormatCase cases[] = {
      {"-5", Fmt("%d", -5)},
      {"-9223372036854775808", Fmt("%ld", static_cast<long>(INT64_MIN))},
      {"ff", Fmt("%x", 255u)},
      {"1000", Fmt("%p", reinterpret_cast<void *>(0x1000))},
      {"<NULL>", Fmt("%s", NullText())},
      {"%", Fmt("%%")},
      {"4294967295", Fmt("%u", 4294967295u)},
      {"18446744073709551615", Fmt("%zu", SIZE_MAX)},
      {"0", Fmt("%d", 0)},
      {"a-b", Fmt("%c-%c", 'a', 'b')},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(BboxFormat, SnprintfCountsTheNulOnlyWhenTheTextFits) {
  char buf[16];
  std::memset(buf, 'x', sizeof(buf));
  EXPECT_EQ(bbox_snprintf(buf, 16, "%s", "BBOX_LOG"), 9u);
  EXPECT_STREQ(buf, "BBOX_LOG");
  std::memset(buf, 'x', sizeof(buf));
  EXPECT_EQ(bbox_snprintf(buf, 4, "%s", "abcdef"), 3u);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(bbox_snprintf(buf, 0, "%s", "abc"), 0u);
}

// A name that is used is formatted whole or not at all: the text and its NUL fit exactly, or the buffer
// is left empty (a cut name would be another file's).
TEST(BboxFormat, WholeFormatTakesWhatFitsAndLeavesNothingOfWhatDoesNot) {
  char buf[8];
  std::memset(buf, 'x', sizeof(buf));
  EXPECT_TRUE(bbox_snprintf_whole(buf, sizeof(buf), "%s/%d", "abcd", 12));
  EXPECT_STREQ(buf, "abcd/12");
  std::memset(buf, 'x', sizeof(buf));
  EXPECT_FALSE(bbox_snprintf_whole(buf, sizeof(buf), "%s/%d", "abcd", 123));
  EXPECT_STREQ(buf, "");
  EXPECT_TRUE(bbox_snprintf_whole(buf, 1, "%s", ""));
  EXPECT_FALSE(bbox_snprintf_whole(buf, 1, "%s", "a"));
  EXPECT_STREQ(buf, "");
  EXPECT_FALSE(bbox_snprintf_whole(buf, 0, "%s", ""));
}

TEST(BboxLog, StopsAtTheEndOfItsBufferAndKeepsItTerminated) {
  bbox_TEST_forget_log();  // a log of its own, whatever the cases before it wrote
  bbox_initlog(0);
  std::string chunk(1000, 'a');
  for (int i = 0; i < 70; ++i) bbox_print(PRINT_ERR, "%s", chunk.c_str());
  EXPECT_EQ(bbox_log_length(), BBOX_LOG_SIZE - 1);
  EXPECT_EQ(g_acBBoxLog[BBOX_LOG_SIZE - 1], '\0');
  bbox_print(PRINT_ERR, "more");
  EXPECT_EQ(bbox_log_length(), BBOX_LOG_SIZE - 1);
}

TEST(BboxLog, DropsLinesBelowTheRecordLevel) {
  bbox_TEST_forget_log();  // a log of its own, whatever the cases before it wrote
  bbox_initlog(0);
  size_t before = bbox_log_length();
  bbox_print(PRINT_DBG, "debug");
  EXPECT_EQ(bbox_log_length(), before);
  bbox_print(PRINT_LOG, "kept");
  EXPECT_EQ(bbox_log_length(), before + 4);
  EXPECT_EQ(bbox_set_log_level(5), -1);
  EXPECT_EQ(bbox_set_screen_log_level(0), -1);
}

TEST(BboxString, Helpers) {
  EXPECT_EQ(bbox_strcmp("abc", "abd"), -1);
  EXPECT_EQ(bbox_strcmp("abc", "abc"), 0);
  EXPECT_EQ(bbox_strcmp("\xff", "a"), 1);
  EXPECT_EQ(bbox_strncmp("abc", "abd", 2), 0);
  EXPECT_EQ(bbox_strnlen("abcdef", 3), 3u);
  EXPECT_STREQ(bbox_strstr("a core.gz", "core"), "core.gz");
  EXPECT_EQ(bbox_strstr("abc", "x"), nullptr);
  EXPECT_STREQ(bbox_strstr("abc", ""), "abc");
  EXPECT_EQ(bbox_atoi("-42x"), -42);
  EXPECT_EQ(bbox_memcmp("ab", "ac", 2), -1);
  EXPECT_EQ(bbox_memcmp("ab", "ac", 0), 0);
  char d[8];
  std::memset(d, 'x', sizeof(d));
  bbox_strncpy(d, "ab", sizeof(d));
  EXPECT_EQ(std::string(d, 8), std::string("ab\0\0\0\0\0\0", 8));
  bbox_strncat(d, "cdef", 2);
  EXPECT_STREQ(d, "abcd");
}

TEST(BboxFiles, MkdirCreatesTheChainAndAcceptsExistingDirectories) {
  bbox_test::TempRoot root;
  std::string dir = root.path() + "/var/log/oam/uvo/core/";
  EXPECT_EQ(bbox_mkdir(dir.c_str()), 0);
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(bbox_mkdir(dir.c_str()), 0);
  EXPECT_EQ(bbox_mkdir("/"), 0);
  std::string blocked = root.path() + "/file";
  ASSERT_EQ(bbox_test::Shell("touch '" + blocked + "'").status, 0);
  EXPECT_EQ(bbox_mkdir((blocked + "/sub").c_str()), -1);
}

// bbox_mkdir copies its path with the NUL into a buffer of 512 bytes: one that fits (511 bytes) is made;
// one as long as the buffer or longer is refused, not cut (its first 511 bytes would name another folder)
// nor copied past the buffer's end, and nothing of it is made.
TEST(BboxFiles, MkdirRefusesAPathItsBufferCannotHold) {
  const struct {
    size_t len;
    bool made;
  } cases[] = {{511, true}, {512, false}, {520, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.len);
    bbox_test::TempRoot root;
    const std::string top = root.path() + "/" + std::string(200, 'a');
    std::string deep = top + "/" + std::string(200, 'b');
    deep += "/" + std::string(c.len - deep.size() - 1, 'c');
    ASSERT_EQ(deep.size(), c.len);
    errno = 0;
    struct stat st {};
    if (c.made) {
      EXPECT_EQ(bbox_mkdir(deep.c_str()), 0);
      EXPECT_EQ(stat(deep.c_str(), &st), 0);
    } else {
      EXPECT_EQ(bbox_mkdir(deep.c_str()), -1);
      EXPECT_EQ(errno, ENAMETOOLONG);
      EXPECT_NE(stat(top.c_str(), &st), 0) << "a folder of the refused path was made";
    }
  }
}

TEST(BboxFiles, ListdirStopsAtTheFirstNonZeroCallbackResult) {
  bbox_test::TempRoot root;
  for (const char *n : {"a", "b", "c"}) bbox_test::Shell("touch '" + root.path() + "/" + n + "'");
  std::vector<std::string> seen;
  auto collect = [](const char *, const char *name, void *args) -> int {
    static_cast<std::vector<std::string> *>(args)->push_back(name);
    return 0;
  };
  EXPECT_EQ(bbox_listdir(root.path().c_str(), collect, &seen), 0);
  EXPECT_EQ(seen.size(), 5u);  // with "." and ".."
  auto stop = [](const char *, const char *, void *) -> int { return 7; };
  EXPECT_EQ(bbox_listdir(root.path().c_str(), stop, nullptr), 7);
  EXPECT_EQ(bbox_listdir((root.path() + "/none").c_str(), stop, nullptr), -1);
}

TEST(BboxPipe, RunsCommandsAndReportsTheirStatus) {
  int fd = sys_popen("echo hello", "r");
  ASSERT_GE(fd, 0);
  char buf[32] = {};
  ssize_t n = sys_read(fd, buf, sizeof(buf) - 1);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "hello\n");
  EXPECT_EQ(sys_pclose(fd), 0);

  fd = sys_popen("no-such-command-for-bbox 2>/dev/null", "r");
  ASSERT_GE(fd, 0);
  int status = sys_pclose(fd);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 127);

  errno = 0;
  EXPECT_EQ(sys_popen("true", "rw"), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(sys_pclose(12345), -1);
}

TEST(BboxPipe, TableHoldsThirtyTwoPipes) {
  std::vector<int> fds;
  for (int i = 0; i < 32; ++i) {
    int fd = sys_popen("cat >/dev/null", "w");
    ASSERT_GE(fd, 0) << i;
    fds.push_back(fd);
  }
  EXPECT_EQ(sys_popen("cat >/dev/null", "w"), -1);
  for (int fd : fds) EXPECT_EQ(sys_pclose(fd), 0);
  int fd = sys_popen("true", "r");
  EXPECT_GE(fd, 0);
  sys_pclose(fd);
}

size_t OpenFds() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

// Each starting thread is held at its first sight of a free slot until all of them have seen one: every
// thread has then seen the same slot free, as two dumps starting at one instant may.
constexpr int kRacers = 4;
std::barrier<> *g_claimGate = nullptr;
thread_local bool t_heldAtClaim = false;

void HoldAtFirstFreeSlot(int) {
  if (t_heldAtClaim) return;
  t_heldAtClaim = true;
  g_claimGate->arrive_and_wait();
}

struct ClaimGateHook {
  explicit ClaimGateHook(std::barrier<> *gate) {
    g_claimGate = gate;
    bbox_TEST_set_pipe_claim_hook(HoldAtFirstFreeSlot);
  }
  ~ClaimGateHook() {
    bbox_TEST_set_pipe_claim_hook(nullptr);
    g_claimGate = nullptr;
  }
};

// A slot taken twice loses a pipe: its pclose finds no entry, so its descriptor stays open and its
// command is never waited for; or a pclose waits for another pipe's command.
TEST(BboxPipe, ThreadsStartingAtOnceEachGetTheirOwnSlot) {
  size_t fdsBefore = OpenFds();
  int fds[kRacers];
  {
    std::barrier<> gate(kRacers);
    ClaimGateHook hook(&gate);
    std::vector<std::thread> racers;
    for (int i = 0; i < kRacers; ++i) {
      racers.emplace_back([i, &fds] { fds[i] = sys_popen(("exit " + std::to_string(10 + i)).c_str(), "r"); });
    }
    for (auto &t : racers) t.join();
  }
  std::vector<int> lost;
  for (int i = 0; i < kRacers; ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(fds[i], 0);
    if (fds[i] < 0) continue;
    int status = sys_pclose(fds[i]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 10 + i) << "pclose gave " << status;
    if (status < 0) lost.push_back(fds[i]);
  }
  EXPECT_EQ(OpenFds(), fdsBefore) << "pipe descriptors left open";
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a command left unwaited";
  EXPECT_EQ(errno, ECHILD);
  // What a failure left behind must not reach the cases after this one.
  for (int fd : lost) close(fd);
  while (waitpid(-1, nullptr, 0) > 0) {
  }
}

// The runner's fork, trapped: the handler sees the descriptor table as any fork at that instant would copy
// it (another thread's, starting a program of the process's own), then fails the fork.
constexpr int kMaxFd = 256;
bool g_hadFd[kMaxFd];
volatile sig_atomic_t g_forks = 0;
volatile sig_atomic_t g_inheritable = 0;

void CountInheritablePipes(int, siginfo_t *, void *uc) {
  g_forks = g_forks + 1;
  for (int fd = 0; fd < kMaxFd; ++fd) {
    kernel_stat st{};
    int flags = sys_fcntl(fd, F_GETFD, 0);
    if (g_hadFd[fd] || flags < 0 || sys_fstat(fd, &st) < 0) continue;
    if ((st.st_mode & S_IFMT) == S_IFIFO && (flags & FD_CLOEXEC) == 0) g_inheritable = g_inheritable + 1;
  }
  static_cast<ucontext_t *>(uc)->uc_mcontext.gregs[REG_RAX] = -EAGAIN;
}

bool TrapForks() {
  struct sigaction sa {};
  sa.sa_sigaction = CountInheritablePipes;
  sa.sa_flags = SA_SIGINFO;
  sock_filter f[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fork, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{static_cast<unsigned short>(sizeof(f) / sizeof(f[0])), f};
  return sigaction(SIGSYS, &sa, nullptr) == 0 && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

struct PipeModeCase {
  const char *name;
  int (*start)(int devNull);
};
constexpr PipeModeCase kPipeModeCases[] = {
    {"read", [](int) { return sys_popen("true", "r"); }},
    {"write", [](int) { return sys_popen("true", "w"); }},
    {"write_to", [](int devNull) { return sys_popen_to("true", devNull); }},
};

constexpr int kNoSeccomp = 101;    // the child could not trap its forks
constexpr int kNeverForked = 100;  // a start failed without reaching the fork, or did not fail

// In a child whose forks all fail: c's start, tries times in a row. Gives the child's exit status: the
// number of pipe ends that a fork would have inherited, or one of the codes above.
int StartWithForksFailing(const PipeModeCase &c, int tries) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (int fd = 0; fd < kMaxFd; ++fd) g_hadFd[fd] = fcntl(fd, F_GETFD) >= 0;
    if (devNull < 0 || !TrapForks()) _exit(kNoSeccomp);
    for (int i = 1; i <= tries; ++i) {
      if (c.start(devNull) >= 0 || g_forks != i) _exit(kNeverForked);
    }
    _exit(g_inheritable);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A dump's pipe lives in the process's own descriptor table while the process goes on: an end that a
// program the process starts meanwhile inherits keeps gzip from its end of input, and the dump waits on
// gzip for as long as that program lives.
TEST(BboxPipe, NoEndIsInheritableWhileTheCommandIsForked) {
  for (const auto &c : kPipeModeCases) {
    SCOPED_TRACE(c.name);
    const int got = StartWithForksFailing(c, 1);
    EXPECT_NE(got, kNoSeccomp) << "no seccomp filter in this child";
    EXPECT_NE(got, kNeverForked) << "the runner never forked";
    EXPECT_EQ(got, 0) << "pipe ends a fork would inherit";
  }
}

// A start whose fork fails gives its slot back: more failures in a row than the table has slots each
// still reach the fork, rather than the table filling up with pipes that never ran.
TEST(BboxPipe, AFailedForkLeavesItsSlotFree) {
  for (const auto &c : kPipeModeCases) {
    SCOPED_TRACE(c.name);
    const int got = StartWithForksFailing(c, 33);
    EXPECT_NE(got, kNoSeccomp) << "no seccomp filter in this child";
    EXPECT_EQ(got, 0) << (got == kNeverForked ? "a start found no free slot" : "pipe ends a fork would inherit");
  }
}

TEST(BboxSignals, SetsCoverSignalsOneToSixtyFour) {
  kernel_sigset_t set;
  sys_sigemptyset(&set);
  EXPECT_EQ(sys_sigaddset(&set, 64), 0);
  EXPECT_EQ(sys_sigismember(&set, 64), 1);
  EXPECT_EQ(sys_sigismember(&set, 1), 0);
  errno = 0;
  EXPECT_EQ(sys_sigaddset(&set, 65), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(sys_sigdelset(&set, 0), -1);
  sys_sigfillset(&set);
  EXPECT_EQ(sys_sigdelset(&set, 9), 0);
  EXPECT_EQ(sys_sigismember(&set, 9), 0);
  EXPECT_EQ(sys_sysconf(30), sysconf(_SC_PAGESIZE));
  EXPECT_EQ(sys_sysconf(12345), -1);
}

TEST(BboxSyscall, ErrorsComeBackAsMinusOneWithErrno) {
  errno = 0;
  EXPECT_EQ(sys_open("/no/such/file/for/bbox", 0, 0), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(sys_gettid(), gettid());
  EXPECT_EQ(sys_getpid(), getpid());
}

}  // namespace
