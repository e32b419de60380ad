// Framework memory units against glibc and jemalloc: each thread, pinned to a core of its own, takes a
// batch of 64 blocks of 64 B to 64 KiB (the sizes in turn), writes the first byte of each and frees them
// again, round after round. Normal units against malloc/free; IO units (4 KiB aligned) against
// posix_memalign and jemalloc's aligned mallocx.
//   bench_mem_units [rounds per thread]
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "mem/nrv_mem_adapter.h"
#include "mem/nrv_mem_module.h"

namespace {

constexpr size_t kSizes[] = {64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
constexpr size_t kBatch = 64;

using AllocFn = void *(*)(size_t);
using FreeFn = void (*)(void *);

double run(int threads, long rounds, AllocFn alloc, FreeFn release) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> workers;
  // Thread i on the i-th core this process may use (taskset's set), never outside it.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof(allowed), &allowed);
  std::vector<int> cores;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &allowed)) cores.push_back(c);
  }
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(cores[static_cast<size_t>(t) % cores.size()], &set);
      pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
      void *held[kBatch];
      size_t turn = static_cast<size_t>(t);
      ++ready;
      while (!go.load()) {
      }
      for (long r = 0; r < rounds; ++r) {
        for (size_t i = 0; i < kBatch; ++i) {
          held[i] = alloc(kSizes[turn++ % std::size(kSizes)]);
          static_cast<volatile char *>(held[i])[0] = 1;
        }
        for (size_t i = 0; i < kBatch; ++i) release(held[i]);
      }
    });
  }
  while (ready.load() < threads) {
  }
  auto start = std::chrono::steady_clock::now();
  go = true;
  for (std::thread &w : workers) w.join();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(threads) * rounds * kBatch / s / 1e6;
}

void *glibc_malloc(size_t n) { return malloc(n); }
void glibc_free(void *p) { free(p); }
void *glibc_aligned(size_t n) {
  void *p = nullptr;
  return posix_memalign(&p, 4096, n) == 0 ? p : nullptr;
}
void *nrv_normal(size_t n) { return nrv_frm::__nrv_mem_palloc(0, 45, 1, static_cast<nrv_u32>(n), "bench", 0); }
void *nrv_io(size_t n) { return nrv_frm::__nrv_mem_palloc(0, 45, 2, static_cast<nrv_u32>(n), "bench", 0); }
void nrv_release(void *p) { nrv_frm::__nrv_mem_free(p, "bench", 0); }

// jemalloc's figures: this program again with jemalloc preloaded (it uses initial-exec TLS, so it cannot
// be loaded beside glibc later), measuring only malloc and posix_memalign, which are jemalloc's there.
constexpr const char *kJemalloc = "/usr/lib/x86_64-linux-gnu/libjemalloc.so.2";

std::vector<double> jemalloc_rates(const char *self, long rounds) {
  std::vector<double> rates;
  if (access(kJemalloc, R_OK) != 0) return rates;
  std::string cmd =
      std::string("LD_PRELOAD=") + kJemalloc + " '" + self + "' " + std::to_string(rounds) + " malloc-only";
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return rates;
  double r = 0;
  while (fscanf(p, "%lf", &r) == 1) rates.push_back(r);
  pclose(p);
  return rates;
}

double load_average() {
  double one = 0;
  std::ifstream("/proc/loadavg") >> one;
  return one;
}

}  // namespace

int main(int argc, char **argv) {
  long rounds = argc > 1 ? atol(argv[1]) : 20000;
  if (argc > 2 && std::string(argv[2]) == "malloc-only") {  // the preloaded run: normal and io, 1 and 8 threads
    for (int threads : {1, 8}) {
      printf("%f %f\n", run(threads, rounds, glibc_malloc, glibc_free), run(threads, rounds, glibc_aligned, glibc_free));
    }
    return 0;
  }
  // The pools come from the memory module's own set-up, over a configuration file in a scratch root.
  char tmpl[] = "/tmp/bench_mem_units_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    perror("mkdtemp");
    return 1;
  }
  const std::string root = tmpl;
  std::filesystem::create_directories(root + "/opt/norvane/conf");
  std::ofstream(root + TVUMM_CONF_FILE) << "normal_reserve_size = 268435456\nnormal_max_size = 2147483648\n"
                                           "io_reserve_size = 268435456\nio_max_size = 2147483648\n";
  setenv("NORVANE_ROOT", root.c_str(), 1);
  if (nrv_frm::nrv_mem_init() != 0) {
    fprintf(stderr, "memory set-up failed\n");
    return 1;
  }
  std::vector<double> je_rates = jemalloc_rates(argv[0], rounds);
  bool je = je_rates.size() == 4;
  size_t je_at = 0;
  printf("load before %.1f; %ld rounds x %zu blocks per thread, 64 B to 64 KiB\n", load_average(), rounds, kBatch);
  printf("%-8s %-7s %12s %12s %12s %10s %10s\n", "kind", "threads", "glibc M/s", "jemalloc M/s", "units M/s",
         "units/glibc", "units/je");
  for (int threads : {1, 8}) {
    struct Kind {
      const char *name;
      AllocFn glibc, units;
    } kinds[] = {{"normal", glibc_malloc, nrv_normal}, {"io", glibc_aligned, nrv_io}};
    for (const Kind &k : kinds) {
      run(threads, rounds / 10 + 1, k.units, nrv_release);  // warm: the slabs exist before the timed run
      double g = run(threads, rounds, k.glibc, glibc_free);
      double j = je ? je_rates[je_at++] : 0;
      double u = run(threads, rounds, k.units, nrv_release);
      printf("%-8s %-7d %12.2f %12.2f %12.2f %10.2f %10.2f\n", k.name, threads, g, j, u, u / g, je ? u / j : 0.0);
    }
  }
  printf("load after %.1f%s\n", load_average(), je ? "" : " (jemalloc not installed: its column is empty)");
  std::filesystem::remove_all(root);
  return 0;
}
