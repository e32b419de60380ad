// CM LV memory against glibc malloc/free: 8 threads, spread in turn over the cores the program may run
// on (taskset), allocate batches of blocks of 64 B to 4 KiB, touch each, and free them again. A third
// side, glibc calloc of each request's LV class size (the request and the 8-byte prefix), does what the
// CM memory does for a block (it hands them out zero-filled over the class size) and shows what the
// allocator costs against glibc apart from that. Each side runs in a child process, so that the parent
// reads each side's peak RSS from wait4.
//   bench_cm_mem [rounds per thread] [threads]
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/cm_mem.h"

namespace {

constexpr size_t kSizes[] = {64, 128, 256, 512, 1024, 2048, 4096};
constexpr size_t kBatch = 64;  // blocks a thread holds at once

struct Result {
  double pairs_per_s;
  double seconds;
};

// The cores the program was given (taskset), in order: thread t runs on the (t mod n)-th of them, so
// that a pinned run never strays onto cores outside its set.
std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (CPU_ISSET(c, &set)) cpus.push_back(c);
    }
  }
  if (cpus.empty()) cpus.push_back(0);
  return cpus;
}

std::string cpu_list(const std::vector<int> &cpus) {
  std::string s;
  for (int c : cpus) {
    if (!s.empty()) s += ',';
    s += std::to_string(c);
  }
  return s;
}

template <typename Alloc, typename Free>
Result run(int threads, long rounds, Alloc alloc, Free free_fn) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> workers;
  const std::vector<int> cpus = allowed_cpus();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(cpus[static_cast<size_t>(t) % cpus.size()], &set);
      pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
      void *held[kBatch];
      ++ready;
      while (!go.load()) std::this_thread::yield();
      for (long r = 0; r < rounds; ++r) {
        for (size_t i = 0; i < kBatch; ++i) {
          held[i] = alloc(kSizes[(i + static_cast<size_t>(r)) % 7]);
          if (held[i] == nullptr) abort();
          static_cast<char *>(held[i])[0] = 1;
        }
        for (size_t i = 0; i < kBatch; ++i) free_fn(held[i]);
      }
    });
  }
  while (ready.load() < threads) std::this_thread::yield();
  auto start = std::chrono::steady_clock::now();
  go = true;
  for (auto &w : workers) w.join();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {static_cast<double>(threads) * static_cast<double>(rounds) * kBatch / s, s};
}

Result run_cm(int threads, long rounds) {
  static const char *names[] = {"lv_64", "lv_128", "lv_256", "lv_512", "lv_1k", "lv_2k", "lv_4k"};
  std::vector<CM_UMM_MEM_INFO_S> lv(7);
  for (u32 i = 0; i < 7; ++i) {
    lv[i] = CM_UMM_MEM_INFO_S{};
    lv[i].idx = i;
    lv[i].name = names[i];
    lv[i].type = cm_mem_type_public;
    lv[i].fixsize = static_cast<u32>(kSizes[i] + 8);
    lv[i].maxnum = static_cast<u32>(threads * kBatch * 2);
    lv[i].minnum = lv[i].maxnum / 2;
  }
  if (cm_init_lv_mem_info(lv.data(), 7) != 0) {
    fprintf(stderr, "cannot register the LV table\n");
    exit(1);
  }
  Result r = run(
      threads, rounds, [](size_t n) { return __cm_mem_malloc_lv("bench", 1, n); },
      [](void *p) { __cm_mem_free_lv("bench", 2, p); });
  cm_fini_mem_info();
  return r;
}

Result run_glibc(int threads, long rounds) {
  return run(threads, rounds, [](size_t n) { return malloc(n); }, [](void *p) { free(p); });
}

Result run_glibc_calloc(int threads, long rounds) {
  return run(threads, rounds, [](size_t n) { return calloc(1, n + 8); }, [](void *p) { free(p); });
}

enum class Side { glibc, glibc_calloc, cm };

// Runs one side in a child; its result through a pipe, its peak RSS (KiB) from wait4.
Result in_child(Side side, int threads, long rounds, long *peak_kib) {
  int fds[2];
  if (pipe(fds) != 0) exit(1);
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Result r = side == Side::cm             ? run_cm(threads, rounds)
               : side == Side::glibc_calloc ? run_glibc_calloc(threads, rounds)
                                            : run_glibc(threads, rounds);
    if (write(fds[1], &r, sizeof(r)) != static_cast<ssize_t>(sizeof(r))) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  Result r{};
  if (read(fds[0], &r, sizeof(r)) != static_cast<ssize_t>(sizeof(r))) r = {};
  close(fds[0]);
  int status = 0;
  struct rusage ru;
  wait4(pid, &status, 0, &ru);
  *peak_kib = ru.ru_maxrss;
  return r;
}

std::string loadavg() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char **argv) {
  long rounds = argc > 1 ? atol(argv[1]) : 20000;
  int threads = argc > 2 ? atoi(argv[2]) : 8;
  printf("cm_mem: %d threads pinned in turn to cores %s, %ld rounds of %zu blocks (64 B..4 KiB) each, load %s (of %u cores)\n",
         threads, cpu_list(allowed_cpus()).c_str(), rounds, kBatch, loadavg().c_str(),
         std::thread::hardware_concurrency());
  long cm_rss = 0, glibc_rss = 0, calloc_rss = 0;
  Result glibc = in_child(Side::glibc, threads, rounds, &glibc_rss);
  Result zeroed = in_child(Side::glibc_calloc, threads, rounds, &calloc_rss);
  Result cm = in_child(Side::cm, threads, rounds, &cm_rss);
  auto ratio = [&](const Result &of) { return of.pairs_per_s > 0 ? cm.pairs_per_s / of.pairs_per_s : 0.0; };
  printf("glibc malloc/free:              %12.0f pairs/s  %.2f s  peak RSS %ld KiB\n", glibc.pairs_per_s,
         glibc.seconds, glibc_rss);
  printf("glibc calloc(class size)/free:  %12.0f pairs/s  %.2f s  peak RSS %ld KiB\n", zeroed.pairs_per_s,
         zeroed.seconds, calloc_rss);
  printf("__cm_mem_malloc_lv/free:        %12.0f pairs/s  %.2f s  peak RSS %ld KiB\n", cm.pairs_per_s, cm.seconds,
         cm_rss);
  printf("ratio cm/glibc: %.2f   ratio cm/glibc calloc: %.2f   load after: %s\n", ratio(glibc), ratio(zeroed),
         loadavg().c_str());
  return cm.pairs_per_s > 0 && glibc.pairs_per_s > 0 && zeroed.pairs_per_s > 0 ? 0 : 1;
}
