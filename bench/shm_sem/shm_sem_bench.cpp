// Round trips between two processes through a pair of semaphores in shared memory: the library's
// shm_sem against glibc's process-shared sem_t, side by side in one run. Prints the mean and the p50 and
// p99 of batches of round trips, and the ratio of the means (goal: shm_sem at most 1.2 times glibc's).
//   bench_shm_sem [round trips]   (default 200,000)
#include <semaphore.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "shm_sem.h"

namespace {

constexpr int kBatch = 100;

uint64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

struct Result {
  double mean, p50, p99;
};

template <typename Wait, typename Post>
Result ping_pong(long rounds, Wait wait, Post post) {
  pid_t pid = fork();
  if (pid == 0) {
    for (long i = 0; i < rounds; ++i) {
      wait(0);
      post(1);
    }
    _exit(0);
  }
  std::vector<double> per_trip;
  uint64_t start = now_ns();
  for (long i = 0; i < rounds; i += kBatch) {
    uint64_t t0 = now_ns();
    for (int k = 0; k < kBatch; ++k) {
      post(0);
      wait(1);
    }
    per_trip.push_back(static_cast<double>(now_ns() - t0) / kBatch);
  }
  double mean = static_cast<double>(now_ns() - start) / static_cast<double>(rounds);
  waitpid(pid, nullptr, 0);
  std::sort(per_trip.begin(), per_trip.end());
  return {mean, per_trip[per_trip.size() / 2], per_trip[per_trip.size() * 99 / 100]};
}

}  // namespace

int main(int argc, char **argv) {
  long rounds = argc > 1 ? atol(argv[1]) : 200000;
  rounds = std::max<long>(kBatch, rounds / kBatch * kBatch);
  void *mem = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return 1;
  auto *ours = static_cast<shm_sem *>(mem);
  auto *theirs = reinterpret_cast<sem_t *>(static_cast<char *>(mem) + 256);
  shm_sem_init(&ours[0], 0);
  shm_sem_init(&ours[1], 0);
  sem_init(&theirs[0], 1, 0);
  sem_init(&theirs[1], 1, 0);
  Result a = ping_pong(rounds, [&](int i) { shm_sem_wait(&ours[i]); }, [&](int i) { shm_sem_post(&ours[i]); });
  Result b = ping_pong(rounds, [&](int i) { sem_wait(&theirs[i]); }, [&](int i) { sem_post(&theirs[i]); });
  printf("round trips: %ld\n", rounds);
  printf("shm_sem      mean %8.0f ns  p50 %8.0f ns  p99 %8.0f ns\n", a.mean, a.p50, a.p99);
  printf("glibc sem_t  mean %8.0f ns  p50 %8.0f ns  p99 %8.0f ns\n", b.mean, b.p50, b.p99);
  printf("shm_sem / sem_t round trip: %.2f (goal <= 1.20)\n", a.mean / b.mean);
  return 0;
}
