#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>
#include <sys/mman.h>

#include <atomic>
#include <thread>

#include "shm_data.h"
#include "shm_msg.h"
#include "shm_stat.h"
#include "shm_test_segment.h"

namespace {

using shm_test::count_lines;
using shm_test::lists_whole;
using shm_test::ShmSegment;

// A message as the layer above lays it out; only the fields the library reads are set.
struct Msg {
  uint8_t bytes[SHM_MSG_SIZE] = {};
  void set(int nseg, const std::vector<std::pair<void *, uint32_t>> &bufs) {
    bytes[SHM_MSG_SEG_NUM_OFF] = static_cast<uint8_t>(nseg);
    for (size_t i = 0; i < bufs.size(); ++i) {
      memcpy(bytes + SHM_MSG_SEG_DESC_OFF + i * 8 + 4, &bufs[i].second, 4);
      memcpy(bytes + SHM_MSG_SEG_BUF_OFF + i * 8, &bufs[i].first, 8);
    }
  }
};
nrv_message_block_t *as_msg(void *p) { return static_cast<nrv_message_block_t *>(p); }
mem_blk_hdr *hdr(void *user) { return reinterpret_cast<mem_blk_hdr *>(static_cast<uint8_t *>(user) - 16); }

// Every block's reference word in the segment, in block order.
std::vector<uint64_t> ref_words(shm_area *a) {
  std::vector<uint64_t> words;
  auto *base = reinterpret_cast<uint8_t *>(a);
  for (int i = 0; i < a->head.nr_mem_class; ++i) {
    const shm_mem_list &m = a->mem_list[i];
    for (int k = 0; k < m.total; ++k) {
      words.push_back(reinterpret_cast<mem_blk_hdr *>(base + m.start + k * (16 + m.size))->ref_proc);
    }
  }
  return words;
}

// Deliveries kept by a receive thread of the test process.
std::mutex g_got_mutex;
std::vector<nrv_message_block_t *> g_got;
int keep_msg(void *, nrv_message_block_t *m) {
  std::lock_guard<std::mutex> lock(g_got_mutex);
  g_got.push_back(m);
  return 0;
}
size_t got_count() {
  std::lock_guard<std::mutex> lock(g_got_mutex);
  return g_got.size();
}

class ShmQueue : public ShmSegment {
 protected:
  void SetUp() override {
    ShmSegment::SetUp();
    std::lock_guard<std::mutex> lock(g_got_mutex);
    g_got.clear();
  }
  void TearDown() override {
    stop_receiver();
    ShmSegment::TearDown();
  }
  shm_seg_sysv_s *make(int slot) {
    seg_ = format({{40, 8}, {176, 8}, {1024, 4}}, key_);
    if (seg_ != nullptr) seg_->seg_proc = slot;
    return seg_;
  }
  void open_slot(int slot) {
    seg_->all_seg_shm->procs[slot].state = SHM_PROC_ALIVE;
    seg_->all_seg_shm->procs[slot].recv_msg = keep_msg;
  }
  void start_receiver(int slot) {
    __atomic_store_n(&seg_->running, 1, __ATOMIC_RELEASE);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, nullptr, shm_proc_func, new shm_proc_arg_s{slot, seg_->_seg}), 0);
  }
  void stop_receiver() {
    if (seg_ == nullptr) return;
    __atomic_store_n(&seg_->running, 0, __ATOMIC_RELEASE);
    while (__atomic_load_n(&seg_->nr_proc, __ATOMIC_ACQUIRE) != 0) usleep(1000);
  }
  bool await_got(size_t n) {
    return await([&] { return got_count() >= n; });
  }
  // Waits up to 20 s for what a receive thread does after a callback has returned.
  template <typename Pred>
  static bool await(Pred done) {
    for (int i = 0; i < 20000 && !done(); ++i) usleep(1000);
    return done();
  }
  // Frees what the receiver was given and what the sender still holds.
  void release(nrv_message_block_t *m) {
    for (int j = 0; j < shm_msg_seg_num(m); ++j) shm_free(seg_->_seg, shm_msg_seg_buf(m, j));
    shm_free(seg_->_seg, m);
  }
  void free_all(const std::vector<void *> &blocks) {
    for (void *p : blocks) shm_free(seg_->_seg, p);
  }
  shm_seg_sysv_s *seg_ = nullptr;
};

struct Where {
  const char *name;
  bool msg_in_seg;
  std::vector<bool> buf_in_seg;
  int new_blocks;  // blocks the send allocates
};
const Where kWhere[] = {
    {"all in the segment", true, {true, true}, 0},
    {"private message, buffers in the segment", false, {true, true}, 1},
    {"message in the segment, one private buffer", true, {true, false}, 2},
    {"all private, four buffers", false, {false, false, false, false}, 5},
    {"private message without buffers", false, {}, 1},
};

// Lays out a message and its buffers per the case; blocks it allocates are referenced by the caller.
struct Built {
  nrv_message_block_t *msg;
  std::vector<void *> own;  // the caller's blocks, freed after the test
  Msg priv;
  char priv_buf[4][40];
};
void build(shm_seg_s *h, const Where &w, Built &b, int tag) {
  std::vector<std::pair<void *, uint32_t>> bufs;
  for (size_t i = 0; i < w.buf_in_seg.size(); ++i) {
    void *p = b.priv_buf[i];
    if (w.buf_in_seg[i]) {
      p = shm_alloc(h, 40);
      b.own.push_back(p);
    }
    snprintf(static_cast<char *>(p), 40, "buffer %d of %d", static_cast<int>(i), tag);
    bufs.emplace_back(p, 40);
  }
  b.priv.set(static_cast<int>(bufs.size()), bufs);
  memcpy(b.priv.bytes, &tag, sizeof tag);
  b.msg = as_msg(b.priv.bytes);
  if (w.msg_in_seg) {
    void *m = shm_alloc(h, 174);
    memcpy(m, b.priv.bytes, SHM_MSG_SIZE);
    b.own.push_back(m);
    b.msg = as_msg(m);
  }
}
// Listed free blocks and those never handed out.
int free_blocks(shm_area *a) {
  int n = 0;
  auto *base = reinterpret_cast<uint8_t *>(a);
  for (int i = 0; i < a->head.nr_mem_class; ++i) {
    n += a->mem_list[i].untouched;
    for (shm_ptr_t off = a->mem_list[i].free_list.head; off != 0; off = reinterpret_cast<mem_blk_hdr *>(base + off)->next) ++n;
  }
  return n;
}

// A message reaches the receiver whole, copied into the segment where it was not there; after both
// sides drop their references every block is back on its list.
TEST_F(ShmQueue, SendCopiesWhatIsOutsideAndDelivers) {
  ASSERT_NE(make(3), nullptr);
  open_slot(3);
  start_receiver(3);
  int tag = 0;
  for (const auto &w : kWhere) {
    SCOPED_TRACE(w.name);
    Built b;
    build(seg_->_seg, w, b, ++tag);
    int before = free_blocks(seg_->all_seg_shm);
    size_t delivered = got_count();
    ASSERT_EQ(shm_send_msg(seg_->_seg, 3, b.msg), 0);
    ASSERT_TRUE(await_got(delivered + 1));
    EXPECT_EQ(before - free_blocks(seg_->all_seg_shm), w.new_blocks);
    nrv_message_block_t *m = g_got.back();
    EXPECT_EQ(memcmp(m, b.priv.bytes, SHM_MSG_SEG_BUF_OFF), 0);
    EXPECT_EQ(m == b.msg, w.msg_in_seg && w.new_blocks == 0);
    for (size_t i = 0; i < w.buf_in_seg.size(); ++i) {
      void *buf = shm_msg_seg_buf(m, static_cast<int>(i));
      EXPECT_EQ(sysv_is_shm(seg_->_seg, buf), 1);
      EXPECT_STREQ(static_cast<char *>(buf), b.priv_buf[i][0] != 0 ? b.priv_buf[i] : static_cast<char *>(buf));
      EXPECT_EQ(hdr(buf)->ref_proc & SHM_REF_QUEUE_BIT, 0u);
    }
    EXPECT_EQ(hdr(m)->ref_proc & SHM_REF_QUEUE_BIT, 0u);
    release(m);
    free_all(b.own);
    EXPECT_TRUE(lists_whole(seg_->all_seg_shm));
  }
}

// A send that cannot be completed changes no reference word and keeps every block where it was.
TEST_F(ShmQueue, FailedSendLeavesEverythingAsBefore) {
  ASSERT_NE(make(2), nullptr);
  for (const auto &w : kWhere) {
    SCOPED_TRACE(w.name);
    shm_test::capture_start();
    Built b;
    build(seg_->_seg, w, b, 7);
    auto words = ref_words(seg_->all_seg_shm);
    int before = free_blocks(seg_->all_seg_shm);
    EXPECT_EQ(shm_send_msg(seg_->_seg, 5, b.msg), -1);  // slot 5 is in state 0
    EXPECT_EQ(count_lines("the proc_id = 5 is dead, send failed!"), 1);
    EXPECT_EQ(ref_words(seg_->all_seg_shm), words);
    EXPECT_EQ(free_blocks(seg_->all_seg_shm), before);
    EXPECT_EQ(seg_->all_seg_shm->procs[5].rcvq_high.q_head, 0u);
    free_all(b.own);
  }
  // A class exhausted while the buffers are copied: the copies made so far go back.
  open_slot(6);
  std::vector<void *> hog;
  while (void *p = shm_alloc(seg_->_seg, 40)) hog.push_back(p);
  shm_free(seg_->_seg, hog.back());  // one 40-byte block left for two private buffers
  hog.pop_back();
  Built b;
  build(seg_->_seg, kWhere[3], b, 8);
  auto words = ref_words(seg_->all_seg_shm);
  int before = free_blocks(seg_->all_seg_shm);
  EXPECT_EQ(shm_send_msg(seg_->_seg, 6, b.msg), -1);
  EXPECT_EQ(ref_words(seg_->all_seg_shm), words);
  EXPECT_EQ(free_blocks(seg_->all_seg_shm), before);
  // More than four buffers is refused before anything is touched.
  b.priv.bytes[SHM_MSG_SEG_NUM_OFF] = 5;
  EXPECT_EQ(shm_send_msg(seg_->_seg, 6, b.msg), -1);
  EXPECT_EQ(count_lines("the seg_num = 5 of a message to proc_id = 6 is above 4"), 1);
  free_all(hog);
  EXPECT_TRUE(lists_whole(seg_->all_seg_shm));
}

// Messages taken in one batch arrive in the order sent; the batch statistics follow its size.
TEST_F(ShmQueue, BatchKeepsOrderAndCounts) {
  ASSERT_NE(make(4), nullptr);
  open_slot(4);
  shm_proc &p = seg_->all_seg_shm->procs[4];
  std::vector<void *> sent;
  for (int i = 0; i < 3; ++i) {
    void *m = shm_alloc(seg_->_seg, 174);
    memset(m, 0, SHM_MSG_SIZE);
    memcpy(m, &i, sizeof i);
    sent.push_back(m);
    ASSERT_EQ(shm_send_msg(seg_->_seg, 4, as_msg(m)), 0);
  }
  int sem = -1;
  shm_sem_getvalue(&p.sem, &sem);
  EXPECT_EQ(sem, 3);
  start_receiver(4);
  ASSERT_TRUE(await_got(3));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(g_got[i], sent[i]) << i;
  EXPECT_EQ(p.nr_total_msg, 2u);
  EXPECT_EQ(p.nr_total_qlen, 1u);
  // A single message adds nothing.
  ASSERT_EQ(shm_send_msg(seg_->_seg, 4, as_msg(sent[0])), 0);
  ASSERT_TRUE(await_got(4));
  EXPECT_EQ(p.nr_total_msg, 2u);
  EXPECT_EQ(p.nr_total_qlen, 1u);
  // The sender's reference, the first receipt's and the second's.
  EXPECT_EQ(hdr(sent[0])->ref_proc, 3ull << 12);
  for (auto *m : g_got) shm_free(seg_->_seg, m);
  free_all(sent);
  EXPECT_TRUE(lists_whole(seg_->all_seg_shm));
}

// A receive thread spending a poll budget keeps clearing its slot's tick counter (a long budget must
// not look like a dead slot to the master), delivers a message sent while it polls, counts the checks
// it used in the poll statistics, and stops spinning when its process stops its threads.
TEST_F(ShmQueue, PollBudgetKeepsTheSlotAliveAndStops) {
  ASSERT_NE(make(4), nullptr);
  open_slot(4);
  shm_proc &p = seg_->all_seg_shm->procs[4];
  constexpr uint32_t kBudget = 0x7FFFFFFF;  // far more checks than the test lasts
  shm_proc_set_poll_count(seg_->_seg, 4, static_cast<int>(kBudget), 0);
  p.nr_poll = kBudget;
  memset(shm_stat_array, 0, sizeof shm_stat_array);
  g_shm_stat_flag = 1;
  start_receiver(4);
  // The thread has taken the budget once it spins.
  for (int i = 0; i < 20000 && __atomic_load_n(&p.nr_poll, __ATOMIC_ACQUIRE) == kBudget; ++i) usleep(1000);
  ASSERT_NE(__atomic_load_n(&p.nr_poll, __ATOMIC_ACQUIRE), kBudget);
  __atomic_store_n(&p.last_ticks, 3, __ATOMIC_RELEASE);  // as the master's timer raises it
  for (int i = 0; i < 20000 && __atomic_load_n(&p.last_ticks, __ATOMIC_ACQUIRE) != 0; ++i) usleep(1000);
  EXPECT_EQ(__atomic_load_n(&p.last_ticks, __ATOMIC_ACQUIRE), 0u);
  void *m = shm_alloc(seg_->_seg, 174);
  ASSERT_NE(m, nullptr);
  memset(m, 0, SHM_MSG_SIZE);
  ASSERT_EQ(shm_send_msg(seg_->_seg, 4, as_msg(m)), 0);
  ASSERT_TRUE(await_got(1));
  // The thread counts the batch once the callback has returned: wait for the count itself.
  shm_stat_s &st = shm_stat_array[seg_->seg_id][0];
  auto times = [&] { return __atomic_load_n(&st.poll_times, __ATOMIC_ACQUIRE); };
  auto polls = [&] { return __atomic_load_n(&st.poll_nr, __ATOMIC_ACQUIRE); };
  await([&] { return times() != 0 && polls() != 0; });
  EXPECT_EQ(times(), 1);
  EXPECT_GT(polls(), 0);
  EXPECT_LE(polls(), static_cast<int64_t>(kBudget));
  g_shm_stat_flag = 0;
  // The thread spends the restored budget again; stopping it ends the spin and gives back the rest.
  stop_receiver();
  EXPECT_GT(__atomic_load_n(&p.nr_poll, __ATOMIC_ACQUIRE), 0u);
  EXPECT_LE(__atomic_load_n(&p.nr_poll, __ATOMIC_ACQUIRE), kBudget);
  for (auto *got : g_got) shm_free(seg_->_seg, got);
  shm_free(seg_->_seg, m);
  EXPECT_TRUE(lists_whole(seg_->all_seg_shm));
}

TEST(ShmQueueList, ReverseCountsTheBatch) {
  struct Case {
    int n;
    uint64_t msg, qlen;
  };
  const Case cases[] = {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 2, 1}, {5, 4, 6}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.n);
    alignas(8) static uint8_t area[64 * 1024];
    auto *a = reinterpret_cast<shm_area *>(area);
    shm_ptr_t head = 0;
    for (int i = 0; i < c.n; ++i) {  // pushed as a sender would: newest first
      shm_ptr_t off = static_cast<shm_ptr_t>(sizeof(shm_area) + 64 * i);
      reinterpret_cast<mem_blk_hdr *>(area + off)->next = head;
      head = off;
    }
    uint64_t msg = 0, qlen = 0;
    shm_ptr_t at = reverse_list(a, head, &qlen, &msg);
    for (int i = 0; i < c.n; ++i) {
      EXPECT_EQ(at, sizeof(shm_area) + 64 * i);
      at = reinterpret_cast<mem_blk_hdr *>(area + at)->next;
    }
    EXPECT_EQ(at, 0u);
    EXPECT_EQ(msg, c.msg);
    EXPECT_EQ(qlen, c.qlen);
  }
}

// Forked processes, each with receive threads, send to each other's slots from several threads at
// once, messages and buffers both in and outside the segment. Every message arrives once and whole,
// and afterwards every block is back on its list once with a reference word of 0.
struct Shared {
  std::atomic<int> ready;
  std::atomic<int> done;
  std::atomic<int> bad;
};
Shared *g_shared;
std::atomic<int> g_recv_count;

int check_and_free(void *, nrv_message_block_t *m) {
  uint32_t from, seq;
  memcpy(&from, m, 4);
  memcpy(&seq, shm_msg_bytes(m) + 4, 4);
  int n = shm_msg_seg_num(m);
  if (n != static_cast<int>(seq % 3)) g_shared->bad.fetch_add(1);
  for (int j = 0; j < n; ++j) {
    auto *buf = static_cast<uint32_t *>(shm_msg_seg_buf(m, j));
    if (buf[0] != from || buf[1] != seq + static_cast<uint32_t>(j)) g_shared->bad.fetch_add(1);
    shm_free(nullptr, buf);
  }
  shm_free(nullptr, m);
  g_recv_count.fetch_add(1);
  return 0;
}

// Blocks in flight belong to the receivers until they are done: a full class waits for them.
void *alloc_waiting(shm_seg_s *h, uint32_t size) {
  void *p = nullptr;
  for (int k = 0; k < 10000 && (p = shm_alloc(h, size)) == nullptr; ++k) usleep(200);
  return p;
}

TEST_F(ShmSegment, ForkedProcessesExchangeMessages) {
  constexpr int kProcs = 3, kSenders = 2, kReceivers = 2, kPerSender = 400;
  auto *shared = static_cast<Shared *>(
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(shared, MAP_FAILED);
  new (shared) Shared{};
  shm_key_t key = key_;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    kids.push_back(child([key, p, shared]() mutable {
      g_shared = shared;
      const int slot = p + 1;
      shm_seg_s *h = shm_init(&key, 0);
      if (h == nullptr) return 1;
      auto *r = static_cast<shm_seg_sysv_s *>(h->priv);
      r->seg_proc = slot;
      shm_proc &me = r->all_seg_shm->procs[slot];
      me.recv_msg = check_and_free;
      me.nr_poll_init = 50;
      __atomic_store_n(&me.state, SHM_PROC_ALIVE, __ATOMIC_RELEASE);
      __atomic_store_n(&r->running, 1, __ATOMIC_RELEASE);
      for (int t = 0; t < kReceivers; ++t) {
        pthread_t th;
        if (pthread_create(&th, nullptr, shm_proc_func, new shm_proc_arg_s{slot, h}) != 0) return 2;
      }
      shared->ready.fetch_add(1);
      for (int i = 0; i < 20000 && shared->ready.load() < kProcs; ++i) usleep(1000);
      std::vector<std::thread> senders;
      std::atomic<int> failed{0};
      for (int t = 0; t < kSenders; ++t) {
        senders.emplace_back([&, t] {
          for (uint32_t i = 0; i < kPerSender; ++i) {
            uint32_t seq = static_cast<uint32_t>(t * kPerSender) + i;
            int to = 1 + (p + 1 + static_cast<int>(i % (kProcs - 1))) % kProcs;
            Msg priv;
            uint32_t from = static_cast<uint32_t>(slot);
            uint32_t pbuf[4][10];
            std::vector<void *> own;
            std::vector<std::pair<void *, uint32_t>> bufs;
            for (uint32_t j = 0; j < seq % 3; ++j) {
              uint32_t *b = pbuf[j];
              if ((seq + j) % 2 == 0) {
                b = static_cast<uint32_t *>(alloc_waiting(h, 40));
                if (b == nullptr) {
                  failed.fetch_add(1);
                  return;
                }
                own.push_back(b);
              }
              b[0] = from;
              b[1] = seq + j;
              bufs.emplace_back(b, 40);
            }
            priv.set(static_cast<int>(bufs.size()), bufs);
            memcpy(priv.bytes, &from, 4);
            memcpy(priv.bytes + 4, &seq, 4);
            nrv_message_block_t *m = as_msg(priv.bytes);
            if (seq % 4 == 0) {
              void *blk = alloc_waiting(h, 174);
              if (blk == nullptr) {
                failed.fetch_add(1);
                return;
              }
              memcpy(blk, priv.bytes, SHM_MSG_SIZE);
              own.push_back(blk);
              m = as_msg(blk);
            }
            // A full class is the receivers' backlog: wait for them and send again.
            int rc = -1;
            for (int k = 0; k < 10000 && (rc = shm_send_msg(h, to, m)) != 0; ++k) usleep(200);
            if (rc != 0) failed.fetch_add(1);
            for (void *b : own) shm_free(h, b);
          }
        });
      }
      for (auto &s : senders) s.join();
      const int expect = kSenders * kPerSender;  // every process receives as much as it sends
      for (int i = 0; i < 30000 && g_recv_count.load() < expect; ++i) usleep(1000);
      shared->done.fetch_add(1);
      for (int i = 0; i < 30000 && shared->done.load() < kProcs; ++i) usleep(1000);
      __atomic_store_n(&me.state, SHM_PROC_NOT_RUNNING, __ATOMIC_RELEASE);
      shm_seg_exit(h);
      if (failed.load() != 0) return 3;
      return g_recv_count.load() == expect ? 0 : 4;
    }));
  }
  shm_seg_sysv_s *seg = format({{40, 128}, {176, 128}}, key_);
  ASSERT_NE(seg, nullptr);
  go();
  for (pid_t k : kids) EXPECT_EQ(exit_code(k), 0);
  EXPECT_EQ(shared->bad.load(), 0);
  EXPECT_TRUE(lists_whole(seg->all_seg_shm));
  for (const auto &p : seg->all_seg_shm->procs) {
    EXPECT_EQ(p.shm_ref, 0);
    EXPECT_EQ(p.rcvq_high.q_head, 0u);
  }
  munmap(shared, sizeof(Shared));
}

}  // namespace
