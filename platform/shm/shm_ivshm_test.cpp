#include "shm_ivshm.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ivshm_test_server.h"
#include "shm_buddy.h"
#include "shm_data.h"
#include "shm_msg.h"
#include "shm_ops.h"
#include "shm_recovery.h"
#include "shm_data_internal.h"
#include "shm_test_ivshm.h"
#include "shm_test_segment.h"
#include "nrv_tsan.h"

namespace {

using shm_test::count_lines;
using shm_test::lists_whole;

constexpr uint32_t kBufLen = 100;

// A private message with one private buffer, both patterned from `seed`.
struct PrivateMsg {
  alignas(8) uint8_t msg[SHM_MSG_SIZE] = {};
  uint8_t buf[kBufLen];
  PrivateMsg(uint8_t seed, uint16_t priority) {
    msg[0] = seed;
    memcpy(msg + SHM_MSG_PRIORITY_OFF, &priority, 2);
    msg[SHM_MSG_SEG_NUM_OFF] = 1;
    uint32_t len = kBufLen;
    memcpy(msg + SHM_MSG_SEG_DESC_OFF + 4, &len, 4);
    for (uint32_t i = 0; i < kBufLen; ++i) buf[i] = static_cast<uint8_t>(seed + i);
    shm_msg_set_seg_buf(m(), 0, buf);
  }
  nrv_message_block_t *m() { return reinterpret_cast<nrv_message_block_t *>(msg); }
};

bool pattern_ok(nrv_message_block_t *m) {
  uint8_t seed = shm_msg_bytes(m)[0];
  if (shm_msg_seg_num(m) != 1 || shm_msg_seg_len(m, 0) != kBufLen) return false;
  auto *b = static_cast<uint8_t *>(shm_msg_seg_buf(m, 0));
  for (uint32_t i = 0; i < kBufLen; ++i) {
    if (b[i] != static_cast<uint8_t>(seed + i)) return false;
  }
  return true;
}

uint64_t ref_word(void *blk) {
  return __atomic_load_n(&reinterpret_cast<mem_blk_hdr *>(static_cast<uint8_t *>(blk) - 16)->ref_proc, __ATOMIC_ACQUIRE);
}

std::atomic<int> g_received{0};
std::atomic<int> g_bad{0};
int g_me = -1;
// Checks the bytes and the ownership the receipt gave, then frees both blocks.
int receive_and_free(void *seg, nrv_message_block_t *m) {
  auto *s = static_cast<shm_seg_s *>(seg);
  if (!pattern_ok(m) || ref_word(m) != static_cast<uint64_t>(g_me + 1) ||
      ref_word(shm_msg_seg_buf(m, 0)) != static_cast<uint64_t>(g_me + 1)) {
    ++g_bad;
  }
  shm_free(s, shm_msg_seg_buf(m, 0));
  shm_free(s, m);
  ++g_received;
  return 0;
}

template <typename Cond>
bool await(Cond cond, int ms = 10000) {
  for (int i = 0; i < ms && !cond(); ++i) usleep(1000);
  return cond();
}

// The receipt counters start at zero for every case (and for the children it forks, which inherit them).
class ShmIvshm : public shm_test::ShmSegment {
 protected:
  void SetUp() override {
    ShmSegment::SetUp();
    g_received = 0;
    g_bad = 0;
    g_me = -1;
  }
};

// Inside a virtual machine: the segment lies past the register page of the device node. The guest
// set-up maps the registers, a start exchanges the process number with the (stand-in) driver and takes
// its peer id from IVPosition, a send copies private memory into the segment and rings the doorbell
// with (peer id << 16 | vector), and the driver's wait wakes the worker.
TEST_F(ShmIvshm, GuestSendsThroughTheDoorbell) {
  shm_seg_sysv_s *fmt = format({{176, 8}, {104, 8}}, key_);
  ASSERT_NE(fmt, nullptr);
  const uint64_t total = fmt->all_seg_shm->head.total_size;
  std::string node = root_.path() + "/ivshm_node";
  {
    std::vector<char> page(IVADP_DEV_PAGE, 0);
    uint32_t pos = 7;
    memcpy(page.data() + IVADP_REG_IVPOSITION, &pos, 4);
    std::ofstream out(node, std::ios::binary);
    out.write(page.data(), static_cast<std::streamsize>(page.size()));
    out.write(reinterpret_cast<const char *>(fmt->all_seg_shm), static_cast<std::streamsize>(total));
  }
  shm_sysv_and_mmap_seg_exit(master_->_seg);  // frees the slot address for the guest's mapping
  master_ = nullptr;

  shm_key_t key{};
  key.type = SHM_KEY_IVSHM;
  snprintf(key.dev_name, sizeof key.dev_name, "%s", node.c_str());
  shm_test::GuestDriver::wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ASSERT_TRUE(shm_test::guest_setup(root_, node, 7, IVADP_DEV_PAGE + total));
  testing::internal::CaptureStderr();
  shm_seg_s *seg = shm_init(&key, 0);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_NE(seg, nullptr);
  EXPECT_NE(err.find("ivadp is inited already."), std::string::npos) << err;  // set up once per process
  EXPECT_EQ(count_lines("shm ivadp attach success, type=5 is_master=0 is_server=0"), 1);
  shm_area *a = static_cast<shm_seg_sysv_s *>(seg->priv)->all_seg_shm;

  g_me = 3;
  ASSERT_EQ(shm_proc_start(seg, 3, 1, receive_and_free), 0);
  EXPECT_EQ(shm_test::GuestDriver::exchanges, 1);
  EXPECT_EQ(a->procs[3].ivadp_event.peer_id, 7);
  EXPECT_EQ(a->procs[3].ivadp_event.vector_id, 2);
  __atomic_store_n(&a->procs[3].state, SHM_PROC_ALIVE, __ATOMIC_RELEASE);  // no master here to mark it

  PrivateMsg pm(40, 1);
  ASSERT_EQ(shm_send_msg(seg, 3, pm.m()), 0) << shm_test::all_lines();
  auto doorbell = [&] {
    uint32_t v = 0;
    std::ifstream in(node, std::ios::binary);
    in.seekg(IVADP_REG_DOORBELL);
    in.read(reinterpret_cast<char *>(&v), 4);
    return v;
  };
  EXPECT_EQ(doorbell(), (7u << 16) | 2u);
  uint64_t one = 1;
  ASSERT_EQ(write(shm_test::GuestDriver::wake_fd, &one, 8), 8);
  ASSERT_TRUE(await([] { return g_received.load() == 1; }));
  EXPECT_EQ(g_bad, 0);
  EXPECT_EQ(pm.buf[5], 45);  // the caller's own bytes are untouched

  // Priority 2 has no queue: the send fails and the copies it took go back.
  PrivateMsg bad(41, 2);
  EXPECT_EQ(shm_send_msg(seg, 3, bad.m()), -1);
  EXPECT_EQ(count_lines("send to rcvq nothing to do!"), 1);
  // A receiver that is not alive: refused, nothing queued.
  EXPECT_EQ(shm_send_msg(seg, 4, pm.m()), -1);
  EXPECT_EQ(count_lines("the proc_id = 4 is dead, send failed!"), 1);
  EXPECT_TRUE(lists_whole(a));

  // One owner per block: another process's block is not freed, a freed one not twice.
  void *b = shm_alloc(seg, 100);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(ref_word(b), 4u);
  __atomic_store_n(&reinterpret_cast<mem_blk_hdr *>(static_cast<uint8_t *>(b) - 16)->ref_proc, 6u, __ATOMIC_RELEASE);
  shm_free(seg, b);
  EXPECT_EQ(count_lines("shm_free failed! ref_proc_id = 5"), 1);
  EXPECT_EQ(ref_word(b), 6u);
  shm_add_ref(seg, b);  // takes it over
  EXPECT_EQ(ref_word(b), 4u);
  shm_free(seg, b);
  shm_free(seg, b);
  EXPECT_EQ(count_lines("shm blk have been free!"), 1);
  EXPECT_TRUE(lists_whole(a));
  shm_seg_exit(seg);
}

// A guest start without the character device fails its interrupt set-up and says so. The guest's
// set-up is once per process (the case above makes it): a suite of its own, run in a process of its own.
class ShmIvshmNoGuest : public ShmIvshm {};

TEST_F(ShmIvshmNoGuest, GuestStartWithoutDeviceFails) {
  NRV_SKIP_UNDER_TSAN("maps segments at fixed addresses, where the sanitizer keeps its own memory");
  shm_seg_sysv_s *fmt = format({{184, 8}}, key_);
  ASSERT_NE(fmt, nullptr);
  shm_seg_sysv_s rec{};
  rec.all_seg_shm = fmt->all_seg_shm;
  rec.shm_key.type = SHM_KEY_IVSHM;
  rec.listen_fd = -1;
  shm_seg_s handle{SHM_KEY_IVSHM, &g_shm_ivshm_ops, &rec};
  rec._seg = &handle;
  testing::internal::CaptureStderr();
  EXPECT_EQ(shm_proc_start(&handle, 2, 1, receive_and_free), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Open Dev ivadp_cdev0 failed."), std::string::npos) << err;
  EXPECT_NE(err.find("cdev proc init failed."), std::string::npos) << err;
  EXPECT_EQ(count_lines("iv alloc irq failed, proc_id=2."), 1);
  EXPECT_EQ(rec.nr_proc, 0);
}

// On the host: the master and two server processes attach to the ivshmem server's object and learn each
// other's eventfds from it. Slot 0 sends private messages to slot 1 on both queues; slot 1 receives
// them whole, owning them, and its wait empties the raised counter. Slot 0 is then killed holding a
// block: the master's ticks find it dead after six runs of its 500 ms timer and recover the block, so the
// case takes about 4 s.
TEST_F(ShmIvshm, HostProcessesExchangeAndAKilledOneIsRecovered) {
  ivshm_test::Server srv(root_.path() + "/ivshm.sock", 8u << 20, 1);
  ASSERT_TRUE(srv.ok());
  shm_key_t key{};
  key.type = SHM_KEY_IVSHM;
  snprintf(key.dev_name, sizeof key.dev_name, "%s", srv.shm_name().c_str());
  snprintf(key.sock_path, sizeof key.sock_path, "%s", srv.sock_path().c_str());
  constexpr int kMsgs = 20;
  std::string a_err = root_.path() + "/a.err";
  int sent[2];
  ASSERT_EQ(pipe(sent), 0);
  std::string b_err = root_.path() + "/b.err";
  pid_t b = child([key, b_err]() mutable {
    int fd = open(b_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    shm_seg_s *seg = shm_init(&key, 1);
    if (seg == nullptr) return 50;
    ivadp_init_thread_arg_t again{};  // a second host set-up only says so, and still posts
    sem_init(&again.sem, 0, 0);
    ivadp_host_init_handle(&again);
    if (sem_trywait(&again.sem) != 0) return 56;
    g_me = 1;
    if (shm_proc_start(seg, 1, 2, receive_and_free) != 0) return 51;
    if (!await([] { return g_received.load() == kMsgs; })) return 52;
    if (g_bad != 0) return 53;
    shm_area *a = static_cast<shm_seg_sysv_s *>(seg->priv)->all_seg_shm;
    int efd = a->procs[1].ivadp_event.efd;
    if (efd < 0) return 54;
    if (!await([efd] {
          pollfd p{efd, POLLIN, 0};
          return poll(&p, 1, 0) == 0;
        })) {
      return 55;
    }
    shm_seg_exit(seg);
    return 0;
  });
  pid_t a = child([key, a_err, &sent]() mutable {
    int fd = open(a_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(sent[0]);
    shm_seg_s *seg = shm_init(&key, 1);
    if (seg == nullptr) return 60;
    g_me = 0;
    if (shm_proc_start(seg, 0, 1, receive_and_free) != 0) return 61;
    if (shm_alloc(seg, 100) == nullptr) return 62;  // held until the kill
    if (!await([seg] { return shm_proc_alive(seg, 1) == 1; })) return 63;
    for (int i = 0; i < kMsgs; ++i) {
      PrivateMsg pm(static_cast<uint8_t>(i), static_cast<uint16_t>(i % 2));
      if (shm_send_msg(seg, 1, pm.m()) != 0) return 64;
    }
    if (write(sent[1], "s", 1) != 1) return 65;
    pause();
    return 0;
  });
  close(sent[1]);
  srv.start();  // after the forks: a child inherits no lock of the server's thread
  shm_mem_class_t classes[] = {{176, 64}, {104, 64}};
  shm_seg_s *m = shm_master_init(&key, classes, 2);
  ASSERT_NE(m, nullptr);
  shm_area *area = static_cast<shm_seg_sysv_s *>(m->priv)->all_seg_shm;
  go();
  EXPECT_EQ(exit_code(b), 0);
  char c = 0;
  EXPECT_EQ(read(sent[0], &c, 1), 1);
  close(sent[0]);
  EXPECT_NE(area->head.forvm_bits_map[0] & 2u, 0u);
  kill(a, SIGKILL);
  EXPECT_EQ(exit_code(a), 128 + SIGKILL);
  EXPECT_TRUE(await([&] { return count_lines("the proc_id = 0 is dead!") == 1 && lists_whole(area); }));
  EXPECT_TRUE(lists_whole(area));
  std::string err = shm_test::TempRoot::read_file(a_err);
  EXPECT_EQ(err.find("could not write to efd"), std::string::npos) << err;
  std::string berr = shm_test::TempRoot::read_file(b_err);
  EXPECT_NE(berr.find("ivadp is inited already."), std::string::npos) << berr;
  EXPECT_TRUE(await([&] { return shm_proc_alive(m, 1) == 0; }));
  EXPECT_EQ(shm_master_exit(m), 0);  // no slot alive: the master stops its timer and unmaps
}

// Blocks of the pool still allocated, as the pool's own walk sees them.
std::set<void *> *g_pool_blocks = nullptr;
int note_pool_block(shm_buddy_s *, uint32_t, uint32_t, void *blk, uint64_t) {
  g_pool_blocks->insert(blk);
  return 0;
}

// Recovery reads a device key's reference words as single owners, in the fixed classes and in the
// buddy pools alike: a block is kept while its owner lives (or its state is unknown) or while it waits
// in a live slot's queue (either of the two), and freed when its owner is dead or it was queued to a
// dead slot. Read as per-slot counts, the words of slots 3 and 9 would name dead slots 0 and 1, and the
// normal queues would go unseen.
TEST_F(ShmIvshm, RecoveryKeepsWhatLiveOwnersHold) {
  shm_seg_sysv_s *seg = format({{104, 32}, {1 << 16, -1}}, key_);
  ASSERT_NE(seg, nullptr);
  seg->shm_key.type = SHM_KEY_IVSHM;
  shm_area *a = seg->all_seg_shm;
  ASSERT_EQ(a->head.buddy_num, 1);
  shm_buddy_s *pool = a->head.buddy[0];
  for (int live : {3, 9}) {
    a->procs[live].state = SHM_PROC_ALIVE;
    a->procs[live].last_ticks = 0;
  }
  a->procs[7].state = SHM_PROC_UNKNOWN;  // not ticking: the tick check leaves it unknown
  struct Case {
    const char *name;
    uint64_t word;
    int queued_to;  // -1: on no queue; else that slot's normal queue
    bool kept;
  };
  const Case cases[] = {
      {"owned by live slot 3", 4, -1, true},
      {"owned by live slot 9", 10, -1, true},
      {"owned by slot 7 of unknown state", 8, -1, true},
      {"owned by dead slot 0", 1, -1, false},
      {"owned by dead slot 1", 2, -1, false},
      {"owned by no slot", 0, -1, false},
      {"in flight from dead slot 0 to live slot 3", 1 | SHM_IV_INFLIGHT, 3, true},
      {"in flight from live slot 3 to dead slot 5", 4 | SHM_IV_INFLIGHT, 5, false},
  };
  auto queue_to = [a](mem_blk_hdr *h, int slot) {
    h->next = a->procs[slot].rcvq_normal.q_head;
    a->procs[slot].rcvq_normal.q_head =
        static_cast<shm_ptr_t>(reinterpret_cast<uint8_t *>(h) - reinterpret_cast<uint8_t *>(a));
  };
  std::vector<mem_blk_hdr *> class_blocks, pool_blocks;
  for (const Case &c : cases) {
    void *b = shm_alloc_block(a, 100, -1, 0);
    ASSERT_NE(b, nullptr);
    memset(b, 0, 100);  // no segment buffers when queued as a message
    auto *h = reinterpret_cast<mem_blk_hdr *>(static_cast<uint8_t *>(b) - 16);
    auto *ph = static_cast<mem_blk_hdr *>(buddy_alloc(pool, 100, 0));
    ASSERT_NE(ph, nullptr);
    memset(reinterpret_cast<uint8_t *>(ph) + 16, 0, 100);
    ph->hdr_magic = SHM_BLK_MAGIC;
    ph->flags = SHM_BLK_ALLOCATED;
    for (mem_blk_hdr *x : {h, ph}) {
      x->ref_proc = c.word;
      if (c.queued_to >= 0) queue_to(x, c.queued_to);
    }
    class_blocks.push_back(h);
    pool_blocks.push_back(ph);
  }
  shm_recover(seg);
  std::set<mem_blk_hdr *> free_blocks;
  for (shm_ptr_t off = a->mem_list[0].free_list.head; off != 0;) {
    auto *h = reinterpret_cast<mem_blk_hdr *>(reinterpret_cast<uint8_t *>(a) + off);
    free_blocks.insert(h);
    off = h->next;
  }
  std::set<void *> in_pool;
  g_pool_blocks = &in_pool;
  buddy_reclaim_suspended_blocks(pool, 0, note_pool_block);
  g_pool_blocks = nullptr;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(free_blocks.count(class_blocks[i]) == 0, cases[i].kept) << "class block";
    EXPECT_EQ(in_pool.count(pool_blocks[i]) == 1, cases[i].kept) << "pool block";
  }
  EXPECT_EQ(a->procs[5].rcvq_normal.q_head, 0u);
}

}  // namespace
