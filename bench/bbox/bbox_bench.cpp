// Dumps one process (200 MiB resident, 16 threads) twice: first with gdb's gcore followed by gzip -1 (the
// process survives it), then with the black box on SIGSEGV. Prints wall time, the largest drop of the
// system's MemAvailable during each dump, gdb's own peak RSS, and the sizes of the compressed cores.
//   bbox_bench [MIB] [THREADS]
#include <signal.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../../tests/support/temp_files.h"

namespace {

long MemAvailableKiB() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  long value = 0;
  std::string unit;
  while (in >> key >> value >> unit) {
    if (key == "MemAvailable:") return value;
  }
  return 0;
}

// Samples MemAvailable every 2 ms while alive; peak() is the largest drop below the starting value.
class MemSampler {
 public:
  MemSampler() : base_(MemAvailableKiB()), min_(base_) {
    t_ = std::thread([this] {
      while (!stop_.load()) {
        long v = MemAvailableKiB();
        if (v < min_.load()) min_.store(v);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~MemSampler() { Stop(); }
  long Stop() {
    if (t_.joinable()) {
      stop_.store(true);
      t_.join();
    }
    return base_ - min_.load();
  }

 private:
  long base_;
  std::atomic<long> min_;
  std::atomic<bool> stop_{false};
  std::thread t_;
};

pid_t StartTarget(const std::string &root, const std::string &mib, const std::string &threads) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    setenv("NORVANE_ROOT", root.c_str(), 1);
    close(fds[0]);
    std::string target = std::string(NRV_BIN_DIR) + "/bbox_bench_target";
    std::string fd = std::to_string(fds[1]);
    execl(target.c_str(), target.c_str(), "hold", "--resident", mib.c_str(), "--threads", threads.c_str(),
          "--ready-fd", fd.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char c;
  ssize_t n = read(fds[0], &c, 1);
  close(fds[0]);
  return n == 1 ? pid : -1;
}

double Seconds(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

long FileKiB(const std::string &p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 ? static_cast<long>(st.st_size / 1024) : -1;
}

}  // namespace

int main(int argc, char **argv) {
  std::string mib = argc > 1 ? argv[1] : "200";
  std::string threads = argc > 2 ? argv[2] : "16";
  char tmpl[] = "/tmp/bbox_bench.XXXXXX";
  std::string root = mkdtemp(tmpl);
  // The target takes only a root marked as laid, as the programs do.
  if (!NrvMarkRoot(root)) {
    fprintf(stderr, "the root %s could not be marked\n", root.c_str());
    return 1;
  }
  pid_t target = StartTarget(root, mib, threads);
  if (target < 0) {
    fprintf(stderr, "target did not start\n");
    return 1;
  }

  long rssKiB = 0;
  {
    std::ifstream st("/proc/" + std::to_string(target) + "/status");
    std::string key;
    while (st >> key) {
      if (key == "VmRSS:") {
        st >> rssKiB;
        break;
      }
    }
  }
  // gcore, then gzip -1 of its file.
  std::string prefix = root + "/gcore";
  auto t0 = std::chrono::steady_clock::now();
  MemSampler gsampler;
  pid_t g = fork();
  if (g == 0) {
    std::string pid = std::to_string(target);
    int nul = open("/dev/null", O_WRONLY);
    dup2(nul, 1);
    dup2(nul, 2);
    execlp("gcore", "gcore", "-o", prefix.c_str(), pid.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage gdbUsage{};
  wait4(g, &status, 0, &gdbUsage);
  std::string gfile = prefix + "." + std::to_string(target);
  std::string gz = "gzip -1 '" + gfile + "'";
  int gzrc = system(gz.c_str());
  double gcoreSec = Seconds(t0);
  long gcoreMem = gsampler.Stop();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || gzrc != 0) {
    fprintf(stderr, "gcore or gzip failed\n");
  }

  // The black box on the same process.
  t0 = std::chrono::steady_clock::now();
  MemSampler bsampler;
  kill(target, SIGSEGV);
  waitpid(target, &status, 0);
  double bboxSec = Seconds(t0);
  long bboxMem = bsampler.Stop();
  std::string coreDir = root + "/var/log/oam/uvo/core";
  long bboxKiB = -1;
  for (const auto &e : std::filesystem::directory_iterator(coreDir)) bboxKiB = FileKiB(e.path().string());

  printf("process: %s MiB filled (VmRSS %.1f MiB), %s threads\n", mib.c_str(), rssKiB / 1024.0, threads.c_str());
  printf("%-22s %8s %22s %16s %12s\n", "dumper", "time s", "MemAvailable drop MiB", "tool RSS MiB", "core MiB");
  printf("%-22s %8.2f %22.1f %16.1f %12.1f\n", "gcore + gzip -1", gcoreSec, gcoreMem / 1024.0,
         gdbUsage.ru_maxrss / 1024.0, FileKiB(gfile + ".gz") / 1024.0);
  printf("%-22s %8.2f %22.1f %16s %12.1f\n", "black box (gzip -1)", bboxSec, bboxMem / 1024.0, "-",
         bboxKiB / 1024.0);
  std::filesystem::remove_all(root);
  return 0;
}
