// 174-byte messages, each with a 1 KiB buffer, from one process to another: the library's receive
// queue on a mapped-file segment against Boost.Interprocess message_queue carrying the same bytes, side
// by side in one run. Two phases each: a stream as fast as the receiver takes it (rate), then messages
// sent one at a time, each after the previous one arrived (one-way latency p50 and p99). Both receivers
// sleep when idle (the library's poll budget is 0), read every byte of the buffer and stamp the arrival.
//   bench_shm_msg [stream messages] [latency samples] [poll budget]   (defaults 100,000, 10,000 and 0)
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/interprocess/ipc/message_queue.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "shm_data.h"
#include "shm_log.h"
#include "shm_msg.h"
#include "shm_ops.h"
#include "shm_segment.h"

namespace {

namespace bip = boost::interprocess;

constexpr uint32_t kBuf = 1024;
constexpr size_t kWire = SHM_MSG_SIZE + kBuf;  // what the Boost queue carries per message
constexpr int kSender = 1, kReceiver = 2;

uint64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Shared between the two processes (an anonymous mapping made before the fork).
// The receiver's counters sit apart from what the sender reads, so they do not share a cache line.
struct Ctl {
  alignas(64) std::atomic<long> received;
  alignas(64) std::atomic<int> ready;
  std::atomic<int> stop;
  std::atomic<int> recording;
  alignas(64) std::atomic<uint64_t> sink;
  alignas(64) std::atomic<int> sender_waiting;  // a futex word: the sender sleeps on a full window
  std::atomic<long> wake_at;                    // the receiver count that makes room again
  uint64_t lat[1];  // latency samples, sized at the mapping
};
Ctl *g_ctl;
long g_seen = 0;  // the receiver's count as last read: read again only when the window looks full
// The sender keeps at most kWindow messages in flight, as a full Boost queue makes its sender wait: an
// exhausted class would only have the sender retry (and log) on the lists the receiver frees to.
constexpr long kWindow = 512;
void await_window(long sent) {
  while (sent - g_seen >= kWindow) {
    g_seen = g_ctl->received.load(std::memory_order_acquire);
    if (sent - g_seen < kWindow) return;
    // Sleeps until the receiver makes room, as a sender of a full message_queue does: a sender that
    // spun here would hold a CPU the receiver may need on a busy machine.
    g_ctl->wake_at.store(sent - kWindow + 1, std::memory_order_relaxed);
    g_ctl->sender_waiting.store(1, std::memory_order_seq_cst);
    g_seen = g_ctl->received.load(std::memory_order_seq_cst);
    if (sent - g_seen >= kWindow) {
      timespec limit{0, 100 * 1000000};
      syscall(SYS_futex, &g_ctl->sender_waiting, FUTEX_WAIT, 1, &limit, nullptr, 0);
    }
    g_ctl->sender_waiting.store(0, std::memory_order_relaxed);
  }
}
int g_poll = 0;  // the receive thread's poll budget

void on_arrival(const uint8_t *head, const uint8_t *buf) {
  uint64_t stamp, seq;
  memcpy(&stamp, head, 8);
  memcpy(&seq, head + 8, 8);
  uint64_t sum = 0;
  for (uint32_t i = 0; i < kBuf; i += 8) {
    uint64_t w;
    memcpy(&w, buf + i, 8);
    sum += w;
  }
  g_ctl->sink.store(g_ctl->sink.load(std::memory_order_relaxed) + sum, std::memory_order_relaxed);
  if (g_ctl->recording.load(std::memory_order_relaxed) != 0) g_ctl->lat[seq] = now_ns() - stamp;
  long now = g_ctl->received.fetch_add(1, std::memory_order_seq_cst) + 1;
  if (g_ctl->sender_waiting.load(std::memory_order_seq_cst) != 0 &&
      now >= g_ctl->wake_at.load(std::memory_order_relaxed) && g_ctl->sender_waiting.exchange(0) != 0) {
    syscall(SYS_futex, &g_ctl->sender_waiting, FUTEX_WAKE, 1, nullptr, nullptr, 0);
  }
}

void fill(uint8_t *head, uint8_t *buf, uint64_t seq) {
  memset(buf, static_cast<int>(seq & 0xFF), kBuf);
  memcpy(head + 8, &seq, 8);
  uint64_t t = now_ns();
  memcpy(head, &t, 8);
}

void await_received(long n) {
  while (g_ctl->received.load(std::memory_order_acquire) < n) sched_yield();
}

struct Result {
  double rate, p50, p99;
};

Result summarise(long stream, uint64_t stream_ns, long samples) {
  std::vector<uint64_t> lat(g_ctl->lat, g_ctl->lat + samples);
  std::sort(lat.begin(), lat.end());
  return {static_cast<double>(stream) * 1e9 / static_cast<double>(stream_ns), static_cast<double>(lat[lat.size() / 2]),
          static_cast<double>(lat[lat.size() * 99 / 100])};
}

void reset_ctl() {
  g_seen = 0;
  g_ctl->received = 0;
  g_ctl->ready = 0;
  g_ctl->stop = 0;
  g_ctl->recording = 0;
  g_ctl->sender_waiting = 0;
}

// --- the library ---

int recv_lib(void *seg, nrv_message_block_t *m) {
  auto *h = static_cast<shm_seg_s *>(seg);
  void *buf = shm_msg_seg_buf(m, 0);
  on_arrival(shm_msg_bytes(m), static_cast<uint8_t *>(buf));
  shm_free(h, buf);
  shm_free(h, m);
  return 0;
}

void *lib_alloc(shm_seg_s *h, uint32_t size) {
  void *p;
  while ((p = shm_alloc(h, size)) == nullptr) sched_yield();
  return p;
}

void lib_send(shm_seg_s *h, uint64_t seq) {
  auto *m = static_cast<nrv_message_block_t *>(lib_alloc(h, SHM_MSG_SIZE));
  auto *buf = static_cast<uint8_t *>(lib_alloc(h, kBuf));
  uint8_t *b = shm_msg_bytes(m);
  memset(b, 0, SHM_MSG_SIZE);
  b[SHM_MSG_SEG_NUM_OFF] = 1;
  memcpy(b + SHM_MSG_SEG_DESC_OFF + 4, &kBuf, 4);
  shm_msg_set_seg_buf(m, 0, buf);
  fill(b, buf, seq);
  while (shm_send_msg(h, kReceiver, m) != 0) sched_yield();
  shm_free(h, buf);  // the receiver holds its own references now
  shm_free(h, m);
}

Result run_lib(long stream, long samples) {
  reset_ctl();
  char tmpl[] = "/tmp/nrv_bench_XXXXXX";
  std::string root = mkdtemp(tmpl);
  std::filesystem::create_directories(root + "/var/run/shm");
  setenv("NORVANE_ROOT", root.c_str(), 1);
  shm_key_t key{};
  key.type = SHM_KEY_MMAP;
  snprintf(key.mmap_name, sizeof key.mmap_name, "%s/seg", root.c_str());
  int go[2];
  if (pipe(go) != 0) exit(1);
  // The receiver is forked before the segment is mapped here, so its slot address is free.
  pid_t pid = fork();
  if (pid == 0) {
    char c;
    if (read(go[0], &c, 1) != 1) _exit(1);
    shm_seg_s *h = shm_init(&key, 0);
    if (h == nullptr) _exit(2);
    auto *r = static_cast<shm_seg_sysv_s *>(h->priv);
    r->seg_proc = kReceiver;
    shm_proc &me = r->all_seg_shm->procs[kReceiver];
    me.recv_msg = recv_lib;
    shm_proc_set_poll_count(h, kReceiver, g_poll, g_poll);
    me.state = SHM_PROC_ALIVE;
    r->running = 1;
    pthread_t t;
    if (pthread_create(&t, nullptr, shm_proc_func, new shm_proc_arg_s{kReceiver, h}) != 0) _exit(3);
    g_ctl->ready = 1;
    while (g_ctl->stop.load() == 0) usleep(1000);
    me.state = SHM_PROC_NOT_RUNNING;
    shm_seg_exit(h);
    _exit(0);
  }
  // Formats the segment as its master would.
  auto *handle = new shm_seg_s{key.type, &g_shm_sysv_ops, nullptr};
  auto *seg = new shm_seg_sysv_s{};
  handle->priv = seg;
  seg->_seg = handle;
  seg->type = shm_segtype_master;
  seg->shm_key = key;
  seg->listen_fd = -1;
  shm_mem_class_t classes[] = {{176, 1024}, {1024, 1024}};
  if (shm_was_init(seg, &key, classes, 2, 1, nullptr) != 0) {
    if (seg->all_seg_shm == nullptr) exit(4);
    shm_start(seg, classes, 2);
  }
  shm_seg_table_add(seg);
  seg->seg_proc = kSender;
  if (write(go[1], "g", 1) != 1) exit(5);
  while (g_ctl->ready.load() == 0) usleep(1000);

  uint64_t t0 = now_ns();
  for (long i = 0; i < stream; ++i) {
    await_window(i);
    lib_send(handle, 0);
  }
  await_received(stream);
  uint64_t stream_ns = now_ns() - t0;
  g_ctl->recording = 1;
  for (long i = 0; i < samples; ++i) {
    lib_send(handle, static_cast<uint64_t>(i));
    await_received(stream + i + 1);
  }
  g_ctl->stop = 1;
  waitpid(pid, nullptr, 0);
  shm_sysv_and_mmap_seg_exit(handle);
  unsetenv("NORVANE_ROOT");
  std::filesystem::remove_all(root);
  return summarise(stream, stream_ns, samples);
}

// --- Boost.Interprocess message_queue ---

Result run_boost(long stream, long samples) {
  reset_ctl();
  std::string name = "nrv_bench_mq_" + std::to_string(getpid());
  bip::message_queue::remove(name.c_str());
  bip::message_queue q(bip::create_only, name.c_str(), 1024, kWire);
  pid_t pid = fork();
  if (pid == 0) {
    bip::message_queue rq(bip::open_only, name.c_str());
    std::vector<uint8_t> in(kWire);
    g_ctl->ready = 1;
    for (long i = 0; i < stream + samples; ++i) {
      size_t got = 0;
      unsigned prio = 0;
      rq.receive(in.data(), in.size(), got, prio);
      on_arrival(in.data(), in.data() + SHM_MSG_SIZE);
    }
    _exit(0);
  }
  while (g_ctl->ready.load() == 0) usleep(1000);
  std::vector<uint8_t> out(kWire, 0);
  auto send = [&](uint64_t seq) {
    out[SHM_MSG_SEG_NUM_OFF] = 1;
    fill(out.data(), out.data() + SHM_MSG_SIZE, seq);
    q.send(out.data(), out.size(), 0);
  };
  uint64_t t0 = now_ns();
  for (long i = 0; i < stream; ++i) send(0);
  await_received(stream);
  uint64_t stream_ns = now_ns() - t0;
  g_ctl->recording = 1;
  for (long i = 0; i < samples; ++i) {
    send(static_cast<uint64_t>(i));
    await_received(stream + i + 1);
  }
  waitpid(pid, nullptr, 0);
  bip::message_queue::remove(name.c_str());
  return summarise(stream, stream_ns, samples);
}

}  // namespace

int main(int argc, char **argv) {
  long stream = argc > 1 ? atol(argv[1]) : 100000;
  long samples = argc > 2 ? atol(argv[2]) : 10000;
  stream = std::max(stream, 1L);
  samples = std::max(samples, 100L);
  g_poll = argc > 3 ? atoi(argv[3]) : 0;
  size_t bytes = sizeof(Ctl) + static_cast<size_t>(samples) * sizeof(uint64_t);
  void *mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return 1;
  g_ctl = new (mem) Ctl{};
  shm_set_log_writer([](const char *, int) {});
  // Rounds alternate between the two, so a busy spell of a shared machine falls on both; the figures
  // are the medians of the rounds.
  constexpr int kRounds = 5;
  std::vector<Result> a, b;
  for (int r = 0; r < kRounds; ++r) {
    b.push_back(run_boost(stream, samples));
    a.push_back(run_lib(stream, samples));
  }
  auto median = [](std::vector<Result> v, double Result::*f) {
    std::sort(v.begin(), v.end(), [f](const Result &x, const Result &y) { return x.*f < y.*f; });
    return v[v.size() / 2].*f;
  };
  printf("messages: %d rounds of %ld streamed and %ld latency samples; 174 + 1,024 bytes each; poll budget %d\n",
         kRounds, stream, samples, g_poll);
  printf("shm queue           rate %10.0f msg/s  p50 %8.0f ns  p99 %8.0f ns\n", median(a, &Result::rate),
         median(a, &Result::p50), median(a, &Result::p99));
  printf("boost message_queue rate %10.0f msg/s  p50 %8.0f ns  p99 %8.0f ns\n", median(b, &Result::rate),
         median(b, &Result::p50), median(b, &Result::p99));
  printf("shm queue / message_queue rate: %.2f (goal >= 1.50)\n", median(a, &Result::rate) / median(b, &Result::rate));
  munmap(mem, bytes);
  return 0;
}
