#include "shm_recovery.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>

#include <atomic>

#include "shm_buddy.h"
#include "shm_data.h"
#include "shm_msg.h"
#include "shm_test_segment.h"

namespace {

using shm_test::count_lines;
using shm_test::lists_whole;
using shm_test::ShmSegment;

mem_blk_hdr *rec_hdr(void *user) { return reinterpret_cast<mem_blk_hdr *>(static_cast<uint8_t *>(user) - 16); }

// A message in the segment with one buffer.
void *message_with(shm_seg_s *h, void *buf) {
  void *m = shm_alloc(h, SHM_MSG_SIZE);
  if (m == nullptr) return nullptr;
  auto *b = static_cast<uint8_t *>(m);
  memset(b, 0, SHM_MSG_SIZE);
  b[SHM_MSG_SEG_NUM_OFF] = 1;
  uint32_t len = 40;
  memcpy(b + SHM_MSG_SEG_DESC_OFF + 4, &len, 4);
  shm_msg_set_seg_buf(static_cast<nrv_message_block_t *>(m), 0, buf);
  return m;
}

// Listed free blocks and those never handed out.
int count_free(shm_area *a, int list) {
  int n = a->mem_list[list].untouched;
  for (shm_ptr_t off = a->mem_list[list].free_list.head; off != 0;
       off = reinterpret_cast<mem_blk_hdr *>(reinterpret_cast<uint8_t *>(a) + off)->next) {
    ++n;
  }
  return n;
}

struct RecShared {
  std::atomic<int> step;  // 1: the survivor has queued to the victim; 2: the victim holds its blocks
  std::atomic<int> recovered;
  std::atomic<void *> survivor_msg;
};

int drop_both(void *seg, nrv_message_block_t *m) {
  auto *h = static_cast<shm_seg_s *>(seg);
  for (int j = 0; j < shm_msg_seg_num(m); ++j) shm_free(h, shm_msg_seg_buf(m, j));
  shm_free(h, m);
  return 0;
}
std::atomic<int> g_rec_received;
int count_and_drop(void *seg, nrv_message_block_t *m) {
  drop_both(seg, m);
  g_rec_received.fetch_add(1);
  return 0;
}

// Slot 2 dies holding blocks (one twice), with a message of slot 1 in its queue and one of its own in
// slot 1's queue. The repair frees what only slot 2 held, keeps what slot 1 still holds (queue bit
// cleared) and leaves slot 1's queue alone; slot 1 then receives, frees everything and goes on.
TEST_F(ShmSegment, RecoveryAfterAKilledClient) {
  auto *shared = static_cast<RecShared *>(
      mmap(nullptr, sizeof(RecShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(shared, MAP_FAILED);
  new (shared) RecShared{};
  shm_key_t key = key_;
  auto wait_for = [](std::atomic<int> &v, int want) {
    for (int i = 0; i < 20000 && v.load() < want; ++i) usleep(1000);
    return v.load() >= want;
  };
  pid_t survivor = child([key, shared, wait_for]() mutable {
    shm_seg_s *h = shm_init(&key, 0);
    if (h == nullptr) return 1;
    auto *r = static_cast<shm_seg_sysv_s *>(h->priv);
    r->seg_proc = 1;
    shm_area *a = r->all_seg_shm;
    a->procs[1].recv_msg = count_and_drop;
    void *buf = shm_alloc(h, 40);
    void *m = message_with(h, buf);
    void *held = shm_alloc(h, 40);
    if (m == nullptr || held == nullptr || shm_send_msg(h, 2, static_cast<nrv_message_block_t *>(m)) != 0) return 2;
    shared->survivor_msg = m;
    shared->step = 1;
    if (!wait_for(shared->recovered, 1)) return 3;
    // Kept, no longer queued, still the survivor's.
    if (rec_hdr(m)->ref_proc != (1ull << 3) || rec_hdr(buf)->ref_proc != (1ull << 3)) return 4;
    r->running = 1;
    pthread_t t;
    if (pthread_create(&t, nullptr, shm_proc_func, new shm_proc_arg_s{1, h}) != 0) return 5;
    for (int i = 0; i < 20000 && g_rec_received.load() < 1; ++i) usleep(1000);
    if (g_rec_received.load() != 1) return 6;
    drop_both(h, static_cast<nrv_message_block_t *>(m));
    shm_free(h, held);
    // The repaired lists serve again.
    void *again = shm_alloc(h, 40);
    if (again == nullptr) return 7;
    shm_free(h, again);
    a->procs[1].state = SHM_PROC_NOT_RUNNING;
    shm_seg_exit(h);
    return 0;
  });
  pid_t victim = child([key, shared, wait_for]() mutable {
    shm_seg_s *h = shm_init(&key, 0);
    if (h == nullptr) return 1;
    auto *r = static_cast<shm_seg_sysv_s *>(h->priv);
    r->seg_proc = 2;
    if (!wait_for(shared->step, 1)) return 2;
    void *twice = shm_alloc(h, 40);
    shm_add_ref(h, twice);
    for (int i = 0; i < 3; ++i) shm_alloc(h, 176);
    // Shares the survivor's message: one more reference of this slot.
    shm_add_ref(h, shared->survivor_msg.load());
    void *buf = shm_alloc(h, 40);
    void *m = message_with(h, buf);
    if (m == nullptr || shm_send_msg(h, 1, static_cast<nrv_message_block_t *>(m)) != 0) return 3;
    shm_free(h, m);  // the queue's reference remains
    shm_free(h, buf);
    shared->step = 2;
    pause();
    return 4;
  });
  shm_seg_sysv_s *seg = format({{40, 8}, {176, 8}}, key_);
  ASSERT_NE(seg, nullptr);
  shm_area *a = seg->all_seg_shm;
  a->procs[1].state = SHM_PROC_ALIVE;  // what each one's hello does
  a->procs[2].state = SHM_PROC_ALIVE;
  go();
  if (!wait_for(shared->step, 2)) {
    kill(victim, SIGKILL);
    kill(survivor, SIGKILL);
    FAIL() << "victim " << exit_code(victim) << ", survivor " << exit_code(survivor);
  }
  kill(victim, SIGKILL);
  EXPECT_EQ(exit_code(victim), 128 + SIGKILL);
  // What the control thread does on the victim's hang-up.
  a->procs[2].state = SHM_PROC_NOT_RUNNING;
  a->head.recovering = 1;
  shm_recover(seg);
  a->head.recovering = 0;
  // Free: 40-byte class less the survivor's buffer, held block, and the victim's queued buffer; 176
  // less the survivor's message and the victim's queued message.
  EXPECT_EQ(count_free(a, 0), 8 - 3);
  EXPECT_EQ(count_free(a, 1), 8 - 2);
  EXPECT_EQ(a->procs[2].rcvq_high.q_head, 0u);
  EXPECT_NE(a->procs[1].rcvq_high.q_head, 0u);
  EXPECT_GE(count_lines("shm_free_invalid: force free"), 4);
  EXPECT_EQ(count_lines("have been used, proc_ref"), 2);
  EXPECT_EQ(count_lines("will start recovery proc."), 1);
  shared->recovered = 1;
  EXPECT_EQ(exit_code(survivor), 0);
  EXPECT_TRUE(lists_whole(a));
  munmap(shared, sizeof(RecShared));
}

TEST_F(ShmSegment, TickCheckAndActiveMask) {
  shm_seg_sysv_s *seg = format({{40, 2}}, key_);
  ASSERT_NE(seg, nullptr);
  shm_area *a = seg->all_seg_shm;
  a->procs[0].last_ticks = 0;                // a process that stopped clearing its counter
  a->procs[4].last_ticks = 0;                // one that clears it (below)
  a->procs[4].state = SHM_PROC_CHECKING;     // revives at the first check
  a->procs[7].state = SHM_PROC_UNKNOWN;      // not ticking, active
  uint32_t revived = 0, died = 0;
  for (int run = 1; run <= 6; ++run) {
    SCOPED_TRACE(run);
    uint32_t r = 0, d = 0;
    shm_check_proc(seg, &r, &d);
    a->procs[4].last_ticks = 0;
    revived |= r;
    died |= d;
    EXPECT_EQ(d, run == 6 ? 1u : 0u);
  }
  EXPECT_EQ(revived, (1u << 0) | (1u << 4));
  EXPECT_EQ(died, 1u);
  EXPECT_EQ(a->procs[0].state, SHM_PROC_NOT_RUNNING);
  EXPECT_EQ(a->procs[0].last_ticks, SHM_TICKS_NOT_RUNNING);
  EXPECT_EQ(count_lines("the proc_id = 0 is dead!"), 1);
  EXPECT_EQ(shm_active_mask(a), (7ull << 12) | (7ull << 21));
  EXPECT_EQ(shm_sysv_proc_alive(seg->_seg, 4), 1);
  EXPECT_EQ(shm_sysv_proc_alive(seg->_seg, 7), 0);
}

// A pool's lock held by a slot that died is released by a master keeping the live segment.
TEST_F(ShmSegment, MasterOverALiveSegmentReleasesADeadSlotsPoolLock) {
  shm_seg_sysv_s *seg = format({{40, 2}, {1 << 20, -1}}, key_);
  ASSERT_NE(seg, nullptr);
  shm_area *a = seg->all_seg_shm;
  ASSERT_GE(a->head.buddy_num, 1);
  shm_buddy_s *b = a->head.buddy[0];
  ASSERT_EQ(shm_sem_wait(&b->buddy_sem), 0);
  b->proc_id = 5;
  a->procs[3].state = SHM_PROC_ALIVE;
  shm_buddy_recovery_lock(seg);
  int v = -1;
  shm_sem_getvalue(&b->buddy_sem, &v);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(a->head.recovering, 0);
  void *p = buddy_alloc(b, 100, 3);
  ASSERT_NE(p, nullptr);
  buddy_free(b, p, 3);
}

}  // namespace
