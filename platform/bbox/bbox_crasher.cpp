// Test program for the black box: starts threads, then crashes in the requested way (or asks for a
// snapshot) with the black box wired into its signal handlers the way the agent wires it.
//
//   bbox_crasher MODE [--threads N] [--name PATH] [--count K] [--in-thread] [--deny-ptrace]
//                     [--secret SEED [--blacklist | --dontdump]] [--resident MIB] [--ready-fd FD]
//                     [--watch-cont]
//   MODE: abrt bus fpe segv xfsz sys (crash), snap (SIGQUIT, then run on), hold (wait for a signal)
//   --watch-cont (snap): one more thread counts the SIGCONTs it takes before and after the snapshot's
//   dump file appears, the asking thread the ones it takes; the counts are printed after the snapshot.
#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bbox.h"
#include "bbox_test_pattern.h"
#include "rootpath/nrv_root.h"
#include "rootpath/nrv_root_start.h"

namespace {

// Before any initializer: the root is held until main settles it (nrv_root_hold).
void hold_root(int, char **, char **) { nrv_root_hold("bbox_crasher"); }
__attribute__((section(".preinit_array"), used)) void (*g_holdRoot)(int, char **, char **) = hold_root;

struct Options {
  std::string mode;
  int threads = 4;
  const char *name = nullptr;
  int count = -1;
  bool inThread = false;
  bool denyPtrace = false;
  long long secret = -1;
  bool blacklist = false;
  bool dontdump = false;
  long resident = 0;
  int readyFd = -1;
  bool watchCont = false;
};

Options g_opt;
std::atomic<int> g_started{0};
std::atomic<bool> g_crashNow{false};
std::atomic<bool> g_stop{false};
std::vector<std::atomic<unsigned long>> *g_beats = nullptr;
volatile sig_atomic_t g_snapResult = 99;
char *g_nameBuf = nullptr;
unsigned char *volatile g_resident = nullptr;  // keeps the benchmark's memory alive and resident

void use_alt_stack() {
  // Each thread gets its own signal stack, so that the dump also works from a thread whose stack is gone.
  constexpr size_t kSize = 256 * 1024;
  stack_t ss{};
  ss.ss_sp = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ss.ss_size = kSize;
  sigaltstack(&ss, nullptr);
}

void fatal_handler(int) {
  BBOX_CreateCoredump(g_nameBuf);
  _exit(0);
}

void quit_handler(int) { g_snapResult = BBOX_TakeSnapShot(g_nameBuf); }

void install(int sig, void (*fn)(int)) {
  struct sigaction sa {};
  sa.sa_handler = fn;
  sa.sa_flags = SA_ONSTACK;
  sigfillset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

void install_seccomp(bool denyPtrace, bool trapIoperm) {
  std::vector<sock_filter> f = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  if (denyPtrace) {
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ptrace, 0, 1));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
  }
  if (trapIoperm) {
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ioperm, 0, 1));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP));
  }
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog prog{static_cast<unsigned short>(f.size()), f.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
    perror("seccomp");
    exit(3);
  }
}

std::string scratch_file() {
  const char *root = getenv("NORVANE_ROOT");  // never empty: main refuses that
  std::string p = std::string(root != nullptr ? root : "/tmp") + "/bbox_crasher.XXXXXX";
  int fd = mkstemp(p.data());
  if (fd < 0) {
    perror("mkstemp");
    exit(3);
  }
  close(fd);
  return p;
}

__attribute__((noinline)) void bbox_crash_site(const std::string &mode) {
  if (mode == "segv") {
    *static_cast<volatile int *>(nullptr) = 1;
  } else if (mode == "abrt") {
    abort();
  } else if (mode == "fpe") {
    // An integer division by zero, spelled out so that no optimiser can drop it.
    __asm__ __volatile__("xorl %%ecx, %%ecx\n\tmovl $1, %%eax\n\tcltd\n\tidivl %%ecx" ::: "eax", "ecx", "edx");
  } else if (mode == "bus") {
    std::string p = scratch_file();
    int fd = open(p.c_str(), O_RDWR);
    auto *m = static_cast<volatile char *>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    (void)m[0];  // past the end of an empty file
  } else if (mode == "xfsz") {
    std::string p = scratch_file();
    int fd = open(p.c_str(), O_WRONLY);
    rlimit rl{};
    getrlimit(RLIMIT_FSIZE, &rl);
    rl.rlim_cur = 1;
    setrlimit(RLIMIT_FSIZE, &rl);
    char two[2] = {'a', 'b'};
    for (int i = 0; i < 4; ++i) {
      if (write(fd, two, 2) < 0) break;
    }
  } else if (mode == "sys") {
    syscall(SYS_ioperm, 0, 0, 0);
  }
  fprintf(stderr, "no crash for mode %s\n", mode.c_str());
  _exit(4);
}

__attribute__((noinline)) void bbox_worker_loop(int idx) {
  use_alt_stack();
  g_started.fetch_add(1);
  while (!g_stop.load()) {
    if (g_crashNow.load() && idx == 0) bbox_crash_site(g_opt.mode);
    (*g_beats)[static_cast<size_t>(idx)].fetch_add(1);
    usleep(1000);
  }
}

// The workers and the counters they beat into. The workers are stopped and joined before the counters
// go: a worker left beating once main has returned writes through main's dead frame, which exit() then
// reuses (its exit status among it), or faults into the black box while the process is going away.
class Workers {
 public:
  explicit Workers(int n) : beats_(static_cast<size_t>(n > 0 ? n : 1)) {
    g_beats = &beats_;
    for (int i = 0; i < n; ++i) threads_.emplace_back(bbox_worker_loop, i);
  }
  ~Workers() {
    g_stop.store(true);
    for (auto &t : threads_) t.join();
  }
  Workers(const Workers &) = delete;
  Workers &operator=(const Workers &) = delete;
  std::vector<std::atomic<unsigned long>> &beats() { return beats_; }

 private:
  std::vector<std::atomic<unsigned long>> beats_;
  std::vector<std::thread> threads_;
};

void fill_resident(long mib) {
  size_t n = static_cast<size_t>(mib) << 20;
  auto *p = static_cast<unsigned char *>(malloc(n));
  // Half-random bytes: roughly what a real heap gives gzip to chew on.
  uint64_t x = 88172645463325252ull;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    p[i] = static_cast<unsigned char>((x & 0x0f) | 0x40);
  }
  g_resident = p;
}

void prepare_secret() {
  constexpr size_t kPage = 4096;
  auto *region = static_cast<unsigned char *>(
      mmap(nullptr, 16 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  // Pages 4..7 hold the secret, the others a visible stream that must survive the cut.
  bbox_test_pattern(static_cast<uint64_t>(g_opt.secret), region + 4 * kPage, 4 * kPage);
  bbox_test_pattern(static_cast<uint64_t>(g_opt.secret) + 1, region, 4 * kPage);
  bbox_test_pattern(static_cast<uint64_t>(g_opt.secret) + 1, region + 8 * kPage, 8 * kPage);
  if (g_opt.blacklist && BBOX_AddBlackListAddress(region + 4 * kPage, 4 * kPage) != 0) {
    fprintf(stderr, "blacklist add failed\n");
    exit(3);
  }
  if (g_opt.dontdump && madvise(region + 4 * kPage, 4 * kPage, MADV_DONTDUMP) != 0) {
    perror("madvise");
    exit(3);
  }
}

// SIGCONTs taken by the watcher before and after the snapshot's dump file appeared, and by the asking
// (main) thread. The dump file is opened only after the snapshot let every thread run on: a SIGCONT the
// watcher takes once it has seen the file was sent after that.
std::atomic<pid_t> g_watcherTid{0};
pid_t g_mainTid = 0;
std::atomic<bool> g_dumpFileSeen{false};
std::atomic<int> g_contEarly{0}, g_contLate{0}, g_contMain{0};

void cont_handler(int) {
  pid_t self = gettid();
  if (self == g_mainTid) g_contMain.fetch_add(1);
  if (self != g_watcherTid.load()) return;
  (g_dumpFileSeen.load() ? g_contLate : g_contEarly).fetch_add(1);
}

bool names_dump_temp(const char *name) {
  static const char kSuffix[] = ".bbox.tmp";
  size_t n = strlen(name), k = sizeof(kSuffix) - 1;
  return n > k && strcmp(name + n - k, kSuffix) == 0;
}

// Waits for the dump's temporary file in the dump directory, then for the byte the destructor writes
// once the snapshot has returned, taking SIGCONTs all the while.
class ContWatcher {
 public:
  ContWatcher() {
    const char *root = getenv("NORVANE_ROOT");  // never empty: main refuses that
    dir_ = std::string(root != nullptr ? root : "") + "/var/log/oam/uvo/core";
    if (pipe2(done_, O_CLOEXEC) != 0) {
      perror("pipe2");
      exit(3);
    }
    inotify_ = inotify_init1(IN_CLOEXEC);
    if (inotify_ < 0 || inotify_add_watch(inotify_, dir_.c_str(), IN_CREATE) < 0) {
      perror("inotify");
      exit(3);
    }
    g_mainTid = gettid();
    struct sigaction sa {};
    sa.sa_handler = cont_handler;
    sigaction(SIGCONT, &sa, nullptr);  // no SA_RESTART: the watcher's reads retry on EINTR themselves
    std::atomic<bool> started{false};
    thread_ = std::thread([this, &started] {
      g_watcherTid.store(gettid());
      started.store(true);
      started.notify_one();
      run();
    });
    started.wait(false);
  }
  ~ContWatcher() {
    if (write(done_[1], "D", 1) != 1) perror("write");
    thread_.join();
    close(done_[0]);
    close(done_[1]);
    close(inotify_);
  }
  ContWatcher(const ContWatcher &) = delete;
  ContWatcher &operator=(const ContWatcher &) = delete;

 private:
  void run() {
    alignas(inotify_event) char buf[4096];
    while (!g_dumpFileSeen.load()) {
      ssize_t n = read(inotify_, buf, sizeof(buf));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      for (ssize_t off = 0; off < n;) {
        auto *ev = reinterpret_cast<inotify_event *>(buf + off);
        if (ev->len > 0 && names_dump_temp(ev->name)) g_dumpFileSeen.store(true);
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
    char c;
    while (read(done_[0], &c, 1) < 0 && errno == EINTR) {
    }
  }

  std::string dir_;
  int done_[2] = {-1, -1};
  int inotify_ = -1;
  std::thread thread_;
};

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s MODE [options]\n", argv[0]);
    return 2;
  }
  // As the agent: an empty variable meant to name a root must not dump into the node's real paths, and
  // a root is taken by its real path, and only one that sandbox/lay laid (or a test marked as one).
  static constexpr NrvRootStart kCrasherRoot = {
      "bbox_crasher", "unset it to run on the node's real paths, or set it to a sandbox root", true};
  if (nrv_root_settle(kCrasherRoot) != 0) return 1;
  g_opt.mode = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? argv[++i] : (exit(2), nullptr); };
    if (a == "--threads") g_opt.threads = atoi(next());
    else if (a == "--name") g_opt.name = next();
    else if (a == "--count") g_opt.count = atoi(next());
    else if (a == "--in-thread") g_opt.inThread = true;
    else if (a == "--deny-ptrace") g_opt.denyPtrace = true;
    else if (a == "--secret") g_opt.secret = atoll(next());
    else if (a == "--blacklist") g_opt.blacklist = true;
    else if (a == "--dontdump") g_opt.dontdump = true;
    else if (a == "--resident") g_opt.resident = atol(next());
    else if (a == "--ready-fd") g_opt.readyFd = atoi(next());
    else if (a == "--watch-cont") g_opt.watchCont = true;
    else return 2;
  }
  // Set-up, as the agent does it: directory (rooted), name buffer, signal stack, handlers.
  char dir[] = "/var/log/oam/uvo/core";
  if (BBOX_SetCoredumpPath(dir) != 0) {
    const char *root = getenv("NORVANE_ROOT");
    fprintf(stderr, "bbox_crasher: BBOX_SetCoredumpPath failed: dump folder %s%s (NORVANE_ROOT %s): %s\n",
            root != nullptr ? root : "", dir, root != nullptr ? root : "unset", strerror(errno));
    return 3;
  }
  if (g_opt.count >= 0) BBOX_SetCoreFileCount(g_opt.count);
  if (g_opt.name != nullptr) g_nameBuf = strdup(g_opt.name);
  use_alt_stack();
  for (int sig : {SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGXFSZ, SIGSYS}) install(sig, fatal_handler);
  install(SIGQUIT, quit_handler);
  signal(SIGPIPE, SIG_IGN);
  if (g_opt.resident > 0) fill_resident(g_opt.resident);
  if (g_opt.secret >= 0) prepare_secret();
  if (g_opt.denyPtrace || g_opt.mode == "sys") install_seccomp(g_opt.denyPtrace, g_opt.mode == "sys");

  int workers = g_opt.threads > 1 ? g_opt.threads - 1 : 0;
  Workers pool(workers);
  auto &beats = pool.beats();
  while (g_started.load() < workers) usleep(1000);

  if (g_opt.readyFd >= 0) {
    if (write(g_opt.readyFd, "R", 1) != 1) return 3;
    close(g_opt.readyFd);
  }
  if (g_opt.mode == "hold") {
    for (;;) pause();
  }
  if (g_opt.mode == "snap") {
    std::vector<unsigned long> before;
    for (auto &b : beats) before.push_back(b.load());
    std::optional<ContWatcher> watcher;
    if (g_opt.watchCont) watcher.emplace();
    raise(SIGQUIT);
    watcher.reset();
    if (g_opt.watchCont) {
      printf("sigcont watcher early=%d late=%d, main=%d\n", g_contEarly.load(), g_contLate.load(),
             g_contMain.load());
    }
    // The process goes on: every worker keeps beating after the snapshot.
    for (int tries = 0; tries < 10000; ++tries) {
      bool all = true;
      for (size_t i = 0; i < static_cast<size_t>(workers); ++i) all = all && beats[i].load() > before[i] + 2;
      if (all) break;
      usleep(1000);
    }
    bool all = true;
    for (size_t i = 0; i < static_cast<size_t>(workers); ++i) all = all && beats[i].load() > before[i] + 2;
    printf("snapshot rc=%d alive=%d\n", static_cast<int>(g_snapResult), all ? 1 : 0);
    fflush(stdout);
    return 0;
  }
  if (g_opt.inThread && workers > 0) {
    g_crashNow.store(true);
    for (;;) pause();
  }
  bbox_crash_site(g_opt.mode);
  return 4;
}
