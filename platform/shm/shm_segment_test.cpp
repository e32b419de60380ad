/*
 * Exercises a shared segment from size calculation through formatting, attaching, block handling
 * and removal. In the fixture-based tests the test process acts as master through format(), while
 * clients are forked with child() before the segment is mapped and let loose with go() once it is
 * ready. That order matters because a slot has one fixed address: a child forked after formatting
 * would inherit the mapping there, and a second attach in one process is refused. Children report
 * through exit codes, a different number for each failed check, and the master's side is checked
 * through captured log lines and the segment's own fields.
 */
#include "shm_segment.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>

#include "shm_buddy.h"
#include "shm_config.h"
#include "shm_data.h"
#include "shm_ops.h"
#include "shm_test_capture.h"
#include "shm_test_root.h"
#include "shm_test_segment.h"

namespace {

using shm_test::count_lines;
using shm_test::TempRoot;
using shm_test::ShmSegment;
using shm_test::lists_whole;

// The "VmFlags:" line of the mapping holding addr, or "" when none does.
std::string VmFlagsOf(const void *addr) {
  // Each mapping in smaps starts with an address range line, followed by its attribute lines, so
  // the scan remembers whether the latest range held the address and takes the VmFlags line that
  // comes under it.
  std::ifstream in("/proc/self/smaps");
  const auto at = reinterpret_cast<unsigned long>(addr);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    unsigned long start = 0, end = 0;
    if (sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2) {
      // The end address is exclusive: an address equal to it belongs to the next mapping, if any.
      inside = at >= start && at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      // The added space lets a caller search for a flag with a blank on both sides, such as " dd
      // ", even when that flag is the last on the line.
      return line + " ";
    }
  }
  return "";
}

// Each fixed block costs its size plus a 16-byte header, on top of 11,256 bytes of segment head,
// and the sum is rounded up to whole 4,096-byte pages. For "two fixed" that is 11,256 + 56 x 100 +
// 200 x 10 = 18,856, which takes five pages, 20,480 bytes.
TEST(ShmSegmentSize, Table) {
  struct Case {
    const char *name;
    std::vector<shm_mem_class_t> classes;
    uint64_t total;
  };
  const Case cases[] = {
      {"no classes", {}, 12288},
      {"two fixed", {{40, 100}, {184, 10}}, 20480},
      {"one page past the header", {{8, 52}}, 16384},  // 11,256 + 24 x 52 = 12,504
      {"64 MiB buddy", {{40, 10}, {64 << 20, -1}}, (11256 + 560 + 68162016 + 4095) / 4096 * 4096},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto classes = c.classes;
    EXPECT_EQ(shm_total_size(classes.data(), static_cast<int>(classes.size()), nullptr, nullptr), c.total);
  }
}

TEST(ShmSegmentSizeDeath, BrokenClassLists) {
  // The death statement runs in a child process, so the writer installed there does not affect
  // later tests; it sends the log text to stderr, where EXPECT_DEATH looks for the expected
  // message.
  auto to_stderr = [](const char *text, int) { fputs(text, stderr); };
  shm_mem_class_t mixed[] = {{1 << 20, -1}, {2 << 20, -1}};
  EXPECT_DEATH(
      {
        shm_set_log_writer(to_stderr);
        shm_total_size(mixed, 2, nullptr, nullptr);
      },
      "all buddy size should be equal.");
  // Five blocks of 1 GiB exceed the 4 GiB limit even before headers are added.
  shm_mem_class_t huge[] = {{1 << 30, 5}};
  EXPECT_DEATH(
      {
        shm_set_log_writer(to_stderr);
        shm_total_size(huge, 1, nullptr, nullptr);
      },
      "size is too large");
}

TEST_F(ShmSegment, MasterFormatsAndClientsAttach) {
  shm_key_t key = key_;
  // Forked ahead of format() so that the slot address is still free in the child. The key is
  // captured by value and the lambda is mutable because shm_init takes a non-const pointer.
  pid_t kid = child([key]() mutable {
    void *addr = nullptr;
    shm_seg_s *seg = shm_init(&key, 0);
    if (seg == nullptr) return 1;
    auto *area = static_cast<shm_seg_sysv_s *>(seg->priv)->all_seg_shm;
    addr = area;
    if (reinterpret_cast<uint64_t>(addr) != shm_slot_addr(0) || area->head.addr != shm_slot_addr(0)) return 2;
    // Three classes are configured, but nr_mem_class counts the two fixed ones; the buddy class
    // appears in buddy_num instead.
    if (area->head.nr_mem_class != 2 || area->mem_list[1].size != 184 || area->head.buddy_num != 1) return 3;
    if (shm_seg_of_addr(area) != seg) return 4;
    shm_seg_exit(seg);
    // The mapping is gone after the exit, so area is used here as a bare address for the lookup
    // and must not be dereferenced.
    if (g_current_seg_num != 0 || shm_seg_of_addr(area) != nullptr) return 5;
    return 0;
  });
  std::vector<shm_mem_class_t> classes = {{40, 100}, {184, 10}, {1 << 20, -1}};
  shm_seg_sysv_s *seg = format(classes, key_);
  ASSERT_NE(seg, nullptr);
  shm_area *area = seg->all_seg_shm;
  EXPECT_EQ(reinterpret_cast<uint64_t>(area), shm_slot_addr(0));
  EXPECT_EQ(area->head.magic, SHM_MAGIC);
  EXPECT_EQ(area->head.version, get_version());
  // Crash dumps and snapshots of the process leave the segment out.
  EXPECT_NE(VmFlagsOf(area).find(" dd "), std::string::npos) << VmFlagsOf(area);
  // 11,256 + 5,600 + 2,000 = 18,856 bytes: used_size covers the head and the fixed blocks, not the
  // buddy pool.
  EXPECT_EQ(area->head.used_size, 11256u + 56 * 100 + 200 * 10);
  // The buddy pool ends at the page-rounded end of the segment.
  auto *pool = area->head.buddy[0];
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(reinterpret_cast<uint8_t *>(pool) + pool->total_size, reinterpret_cast<uint8_t *>(area) + area->head.total_size);
  EXPECT_NE(buddy_alloc(pool, 100, 0), nullptr);
  // The blocks are laid out untouched (no header written, the file's pages not faulted in) and handed
  // out lowest first; the size chain finds both classes.
  EXPECT_EQ(area->mem_list[0].free_list.head, 0u);
  EXPECT_EQ(area->mem_list[0].untouched, 100);
  EXPECT_EQ(area->mem_list[1].untouched, 10);
  // The chain stores byte offsets from the start of the segment rather than pointers; the second
  // class lies one shm_mem_list further on.
  EXPECT_EQ(area->size_chain[shm_size_bucket(40)], offsetof(shm_area, mem_list));
  EXPECT_EQ(area->size_chain[shm_size_bucket(184)], offsetof(shm_area, mem_list) + sizeof(shm_mem_list));
  for (const auto &p : area->procs) {
    EXPECT_EQ(p.last_ticks, SHM_TICKS_NOT_RUNNING);
    EXPECT_EQ(p.sock_fd, -1);
  }
  go();
  EXPECT_EQ(exit_code(kid), 0);
  // The master's exit unlinks its file and forgets its key.
  shm_sysv_and_mmap_seg_exit(seg->_seg);
  // The exit freed the handle, so the fixture's pointer to it is cleared here.
  master_ = nullptr;
  EXPECT_FALSE(std::filesystem::exists(file_));
  shm_config_test_reset();
  int pos = 0;
  shm_key_t keys[2];
  EXPECT_EQ(shm_get_all_keys(&pos, keys, 2), 0);
}

TEST_F(ShmSegment, SysvMasterRemovesItsSegment) {
  int sysv = root_.new_sysv_key(4096);
  ASSERT_NE(sysv, 0);
  int id = shmget(sysv, 0, 0);
  // The helper's segment was needed only to obtain a key. It has to be removed before the master
  // creates its own segment of a different size under the same key.
  ASSERT_EQ(shmctl(id, IPC_RMID, nullptr), 0);  // the key is ours and free now
  shm_key_t key{};
  key.type = SHM_KEY_SYSV;
  key.sysv_key = sysv;
  shm_seg_sysv_s *seg = format({{64, 16}}, key);
  ASSERT_NE(seg, nullptr);
  root_.forget_key(sysv);
  EXPECT_EQ(reinterpret_cast<uint64_t>(seg->all_seg_shm), shm_slot_addr(0));
  shm_sysv_and_mmap_seg_exit(seg->_seg);
  master_ = nullptr;
  // Without IPC_CREAT, shmget only looks up an existing segment, so a negative result shows that
  // the key no longer has one.
  EXPECT_LT(shmget(sysv, 0, 0), 0);
}

// Whether a master may reuse a formatted segment depends on the process slots: one slot marked
// alive is enough to keep the contents, and with none alive the master is told to format again.
TEST_F(ShmSegment, MasterKeepsALiveSegment) {
  shm_seg_sysv_s *seg = format({{64, 16}}, key_);
  ASSERT_NE(seg, nullptr);
  seg->all_seg_shm->procs[3].state = SHM_PROC_ALIVE;
  seg->all_seg_shm->mem_list[0].total = 77;  // a mark that formatting would erase
  // Unmapping frees the slot address for the next shm_was_init while the file keeps the contents,
  // which imitates a master that restarts. The size is read from the head before the mapping goes
  // away.
  munmap(seg->all_seg_shm, seg->all_seg_shm->head.total_size);
  shm_key_t k = key_;
  shm_mem_class_t classes[] = {{64, 16}};
  EXPECT_EQ(shm_was_init(seg, &k, classes, 1, 1, nullptr), 0);
  EXPECT_EQ(seg->all_seg_shm->mem_list[0].total, 77);
  // A kept segment comes back with all its slots set to unknown, including slot 3, which was alive
  // before.
  for (const auto &p : seg->all_seg_shm->procs) EXPECT_EQ(p.state, SHM_PROC_UNKNOWN);
  EXPECT_EQ(count_lines("master start but not init"), 1);
  EXPECT_EQ(seg->all_seg_shm->head.recovering, 0);  // the pools' locks were restored under the flag
  // No live slot: formatted anew.
  for (auto &p : seg->all_seg_shm->procs) p.state = SHM_PROC_NOT_RUNNING;
  munmap(seg->all_seg_shm, seg->all_seg_shm->head.total_size);
  // Here -1 asks the master to format; shm_was_init does not do that itself, which is why only the
  // return value and the log line are checked.
  EXPECT_EQ(shm_was_init(seg, &k, classes, 1, 1, nullptr), -1);
  EXPECT_EQ(count_lines("master start and init"), 1);
}

TEST_F(ShmSegment, ClientAttachFailures) {
  // Unformatted file at a configured slot.
  shm_seg_sysv_s *seg = format({{64, 16}}, key_);
  ASSERT_NE(seg, nullptr);
  shm_area *area = seg->all_seg_shm;
  std::string other = root_.path() + "/plain";
  std::string zeros(16384, '\0');
  shm_head h{};
  // Slot 4 is used because the master already occupies slot 0 in this process. The head carries a
  // plausible address and size but a zero magic, so the attach gets as far as judging the format
  // and fails there.
  h.addr = shm_slot_addr(4);
  h.total_size = 16384;
  memcpy(zeros.data(), &h, sizeof(h));
  TempRoot::write_file(other, zeros);
  shm_key_t k{};
  k.type = SHM_KEY_MMAP;
  snprintf(k.mmap_name, sizeof(k.mmap_name), "%s", other.c_str());
  shm_test::capture_start();
  EXPECT_EQ(shm_init(&k, 0), nullptr);
  EXPECT_EQ(count_lines("The shared memory segment was not initialized yet."), 1);
  EXPECT_EQ(count_lines("Shm init failed"), 1);
  // The one remaining entry is the master's: a failed attach must leave no record behind.
  EXPECT_EQ(g_current_seg_num, 1);

  // The master's own mapping already holds the slot: a second mapping there is refused.
  EXPECT_EQ(shm_init(&key_, 0), nullptr);
  EXPECT_EQ(count_lines("shm_mmap_get_attach mmap error!"), 1);
  EXPECT_EQ(area->head.magic, SHM_MAGIC);

  shm_key_t dev{};
  dev.type = SHM_KEY_IVSHM;
  snprintf(dev.dev_name, sizeof(dev.dev_name), "ivshm0");
  EXPECT_EQ(shm_init(&dev, 0), nullptr);
  EXPECT_EQ(count_lines("shm_iv_attach open failed, devname=ivshm0 is_server=0"), 1);
  EXPECT_EQ(count_lines("shm attach failed, type=5 is_server=0."), 1);
  EXPECT_EQ(g_current_seg_num, 1);
}

// A process whose table holds 128 segments refuses the next attach before mapping anything.
TEST_F(ShmSegment, AttachPastTheTableFails) {
  shm_seg_sysv_s *seg = format({{64, 16}}, key_);
  ASSERT_NE(seg, nullptr);
  // With the master's own record in entry 0, 127 fillers bring the table to exactly 128. They are
  // bare records with no mapping behind them.
  std::vector<shm_seg_sysv_s> fillers(SHM_MAX_SEG - 1);
  for (auto &f : fillers) ASSERT_EQ(shm_seg_table_add(&f), 0);
  ASSERT_EQ(g_current_seg_num, SHM_MAX_SEG);
  EXPECT_EQ(shm_seg_table_add(&fillers[0]), -1);
  shm_key_t k = key_;
  EXPECT_EQ(shm_init(&k, 0), nullptr);
  EXPECT_EQ(count_lines("the Segment have been the maximum"), 1);
  EXPECT_EQ(count_lines("shm_mmap_get_attach"), 0);  // refused before any mapping was tried
  EXPECT_EQ(g_current_seg_num, SHM_MAX_SEG);
  EXPECT_EQ(g_seg_array[0], seg);
  // The fillers are destroyed when the test ends, so their pointers must leave the table first.
  // The count goes back to 1 under the same lock, leaving only the master's record.
  pthread_mutex_lock(&g_init_mutex);
  for (int i = 1; i < SHM_MAX_SEG; ++i) g_seg_array[i] = nullptr;
  g_current_seg_num = 1;
  pthread_mutex_unlock(&g_init_mutex);
}

// A client attaching while the master recovers the segment returns only once the flag is cleared.
TEST_F(ShmSegment, ClientAttachWaitsForRecovery) {
  int lines[2];
  ASSERT_EQ(pipe(lines), 0);
  shm_key_t key = key_;
  // Static because the log writer is a plain function pointer, so its lambda cannot capture the
  // descriptor. The child assigns its own copy after the fork.
  static int s_line_fd = -1;
  pid_t kid = child([key, lines]() mutable {
    close(lines[0]);
    s_line_fd = lines[1];
    shm_set_log_writer([](const char *text, int) {
      if (write(s_line_fd, text, strlen(text)) < 0) _exit(9);
    });
    shm_seg_s *seg = shm_init(&key, 0);
    if (seg == nullptr) return 1;
    bool cleared = static_cast<shm_seg_sysv_s *>(seg->priv)->all_seg_shm->head.recovering == 0;
    shm_seg_exit(seg);
    return cleared ? 0 : 2;
  });
  // The parent gives up its write end, otherwise the read loop below would never see end of file
  // if the child died without logging the wait.
  close(lines[1]);
  shm_seg_sysv_s *seg = format({{64, 16}}, key_);
  ASSERT_NE(seg, nullptr);
  // Set before go(), so the child cannot attach ahead of the flag.
  __atomic_store_n(&seg->all_seg_shm->head.recovering, 1, __ATOMIC_RELEASE);
  go();
  // Read the child's lines until it reports the wait (or closes its end).
  std::string seen;
  char buf[512];
  while (seen.find("master is recovering, init need wait.") == std::string::npos) {
    ssize_t n = read(lines[0], buf, sizeof(buf));
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  EXPECT_NE(seen.find("master is recovering, init need wait."), std::string::npos) << seen;
  int status = 0;
  // With WNOHANG, waitpid returns 0 for a child that is still running; the child's pid here would
  // mean that it had returned despite the flag.
  EXPECT_EQ(waitpid(kid, &status, WNOHANG), 0);  // still waiting while the flag is set
  __atomic_store_n(&seg->all_seg_shm->head.recovering, 0, __ATOMIC_RELEASE);
  EXPECT_EQ(exit_code(kid), 0);
  // The read end stays open until the child has exited, because a log write to a pipe without a
  // reader would kill the child.
  close(lines[0]);
}

TEST_F(ShmSegment, AllocReferenceAndFreeInOneProcess) {
  shm_seg_sysv_s *seg = format({{40, 4}, {1024, 2}}, key_);
  ASSERT_NE(seg, nullptr);
  // References are counted per process slot, so the slot is chosen before the first allocation.
  seg->seg_proc = 2;
  shm_seg_s *h = seg->_seg;
  void *a = shm_sysv_alloc(h, 36);  // rounded up to 40
  ASSERT_NE(a, nullptr);
  auto *hdr = reinterpret_cast<mem_blk_hdr *>(static_cast<uint8_t *>(a) - 16);
  // Each slot has a three-bit counter in ref_proc, starting at bit 3 x slot. Slot 2 therefore
  // counts from bit 6: one reference is 64, two are 128.
  EXPECT_EQ(hdr->ref_proc, 1ull << 6);
  shm_sysv_add_ref(h, a);
  EXPECT_EQ(hdr->ref_proc, 2ull << 6);
  shm_sysv_free(h, a);
  // Allocation took one reference and shm_sysv_add_ref a second, so it takes two frees to bring
  // the block to zero.
  shm_sysv_free(h, a);
  EXPECT_EQ(hdr->ref_proc, 0u);
  // 184 bytes without a 184-byte class take a 1,024-byte block; 185 finds nothing.
  void *msg = shm_sysv_alloc(h, 184);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(reinterpret_cast<mem_blk_hdr *>(static_cast<uint8_t *>(msg) - 16)->list_id, 1);
  EXPECT_EQ(shm_sysv_alloc(h, 185), nullptr);
  EXPECT_EQ(count_lines("Alloc error!The size 185 is not in the mem_class[]"), 1);
  void *b = shm_sysv_alloc(h, 1000);
  // A 1,024-byte block is still free at this point, as the next allocation shows: 1,000 bytes are
  // not served from a larger class the way 184 bytes are.
  EXPECT_EQ(b, nullptr);
  void *c = shm_sysv_alloc(h, 1024);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(shm_sysv_alloc(h, 1024), nullptr);
  EXPECT_EQ(count_lines("free list is NULL, list id = 1, total = 2, blk size = 1024"), 1);
  shm_sysv_free(h, msg);
  shm_sysv_free(h, c);
  EXPECT_TRUE(lists_whole(seg->all_seg_shm));
  // The test is about the address range, not about ownership: a has already been freed and still
  // counts as shared memory, while &a is on the stack.
  EXPECT_EQ(sysv_is_shm(h, a), 1);
  EXPECT_EQ(sysv_is_shm(h, &a), 0);
  EXPECT_EQ(shm_sysv_proc_set_poll_count(h, 3, 50, 100), 0);
  EXPECT_EQ(seg->all_seg_shm->procs[3].nr_poll_init, 50u);
  EXPECT_EQ(seg->all_seg_shm->procs[2].shm_ref, 0);
}

// A class of 36 MiB costs the file and the master nothing until its blocks are used: only the page of
// a block handed out is written, lowest block first, and a freed block is listed for reuse.
TEST_F(ShmSegment, BlocksAreWrittenOnlyWhenFirstHandedOut) {
  constexpr int kBlocks = 1000;
  shm_seg_sysv_s *seg = format({{36864, kBlocks}}, key_);
  ASSERT_NE(seg, nullptr);
  seg->seg_proc = 1;
  shm_area *area = seg->all_seg_shm;
  const shm_mem_list &m = area->mem_list[0];
  auto *first = reinterpret_cast<uint8_t *>(area) + m.start;
  const size_t span = static_cast<size_t>(kBlocks) * (16 + 36864);
  // Counts the pages of the block area that are in memory. mincore wants a page-aligned start, so
  // the range is extended down to the page holding the first block, and only the lowest bit of
  // each result byte has a defined meaning.
  auto resident_pages = [&] {
    const long page = sysconf(_SC_PAGESIZE);
    auto lo = reinterpret_cast<uintptr_t>(first) / static_cast<uintptr_t>(page) * static_cast<uintptr_t>(page);
    size_t len = reinterpret_cast<uintptr_t>(first) + span - lo;
    std::vector<unsigned char> v((len + static_cast<size_t>(page) - 1) / static_cast<size_t>(page));
    if (mincore(reinterpret_cast<void *>(lo), len, v.data()) != 0) return -1;
    int n = 0;
    for (unsigned char c : v) n += c & 1;
    return n;
  };
  struct stat st {};
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  // st_blocks counts 512-byte units actually allocated on disk, unlike st_size, so holes in the
  // file do not show up in it.
  EXPECT_LT(st.st_blocks * 512, 256 * 1024) << "the layout wrote past the segment's head";
  EXPECT_LE(resident_pages(), 1) << "at most the head's last page, shared with the first block";
  void *a = shm_sysv_alloc(seg->_seg, 36864);
  void *b = shm_sysv_alloc(seg->_seg, 36864);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(static_cast<uint8_t *>(a), first + 16);
  // Blocks follow each other at 16 + 36,864 = 36,880 bytes, and the returned pointer lies just
  // past the 16-byte header.
  EXPECT_EQ(static_cast<uint8_t *>(b), first + 16 + 36880);
  EXPECT_EQ(m.untouched, kBlocks - 2);
  EXPECT_LE(resident_pages(), 4);
  shm_sysv_free(seg->_seg, a);
  EXPECT_EQ(shm_sysv_alloc(seg->_seg, 36864), a) << "a freed block is handed out again before an untouched one";
  shm_sysv_free(seg->_seg, a);
  shm_sysv_free(seg->_seg, b);
  EXPECT_TRUE(lists_whole(area));
}

// The death-test children share the segment with this process, so what they change outlasts them:
// the block from the second case stays referenced after the abort. The class has four blocks,
// which is enough for the cases that follow one another here.
TEST_F(ShmSegment, BrokenReferencesAbort) {
  shm_seg_sysv_s *seg = format({{40, 4}}, key_);
  ASSERT_NE(seg, nullptr);
  seg->seg_proc = 1;
  shm_seg_s *h = seg->_seg;
  auto to_stderr = [](const char *text, int) { fputs(text, stderr); };
  EXPECT_DEATH(
      {
        shm_set_log_writer(to_stderr);
        void *p = shm_sysv_alloc(h, 40);
        shm_sysv_free(h, p);
        shm_sysv_free(h, p);
      },
      "may it is a cache miss or a double free");
  EXPECT_DEATH(
      {
        shm_set_log_writer(to_stderr);
        void *p = shm_sysv_alloc(h, 40);
        for (int i = 0; i < 7; ++i) shm_sysv_add_ref(h, p);
      },
      "reference count of slot 1 out of range");
  char heap[32];
  EXPECT_DEATH(
      {
        shm_set_log_writer(to_stderr);
        shm_sysv_free(h, heap + 16);
      },
      "is not in the shm_area");
}

// Processes forked before the master mapped the segment attach, and their threads allocate, reference
// and free blocks of every class at once; afterwards every list holds each of its blocks once.
TEST_F(ShmSegment, ForkedProcessesShareTheFreeLists) {
  constexpr int kProcs = 3, kThreads = 4, kOps = 3000;
  shm_key_t key = key_;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    kids.push_back(child([key, p]() mutable {
      shm_seg_s *seg = shm_init(&key, 0);
      if (seg == nullptr) return 1;
      // Each process gets a slot of its own, 1 to 3, so that their references to blocks are
      // counted separately.
      static_cast<shm_seg_sysv_s *>(seg->priv)->seg_proc = p + 1;
      std::atomic<int> bad{0};
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop variable changes while threads run; the rest may
        // be references, since the threads are joined before those objects go away.
        threads.emplace_back([&, t] {
          std::mt19937 r(p * 100 + t);
          const uint32_t sizes[] = {40, 184, 1024};
          std::vector<void *> held;
          for (int i = 0; i < kOps; ++i) {
            // Above 20 held blocks a free is forced, which keeps blocks moving between threads
            // instead of piling up in one.
            if (!held.empty() && (r() % 2 == 0 || held.size() > 20)) {
              size_t at = r() % held.size();
              shm_free(nullptr, held[at]);
              // The last entry fills the gap, so removal from the middle needs no shifting; order
              // within held does not matter.
              held[at] = held.back();
              held.pop_back();
              continue;
            }
            void *b = shm_alloc(seg, sizes[r() % 3]);
            // An empty class is expected under this load: 12 threads may hold up to 21 blocks
            // each, 252 in total, while the three classes have 160 together.
            if (b == nullptr) continue;
            // Another thread holding the same block at once would break the pattern.
            auto *word = static_cast<uint32_t *>(b);
            *word = static_cast<uint32_t>(p * 1000 + t);
            shm_add_ref(nullptr, b);
            if (*word != static_cast<uint32_t>(p * 1000 + t)) bad = 1;
            // Drops only the extra reference. The one from the allocation remains, so the block
            // can go into held and is freed later.
            shm_free(seg, b);
            held.push_back(b);
          }
          // Everything still held is returned before the process leaves, otherwise the final check
          // would miss those blocks in the lists.
          for (void *b : held) shm_free(seg, b);
        });
      }
      for (auto &th : threads) th.join();
      shm_seg_exit(seg);
      return bad.load() ? 2 : 0;
    }));
  }
  shm_seg_sysv_s *seg = format({{40, 64}, {184, 64}, {1024, 32}}, key_);
  ASSERT_NE(seg, nullptr);
  go();
  for (pid_t k : kids) EXPECT_EQ(exit_code(k), 0);
  // Checked only after all children have exited, when nothing can change the lists any more.
  EXPECT_TRUE(lists_whole(seg->all_seg_shm));
  for (const auto &p : seg->all_seg_shm->procs) EXPECT_EQ(p.shm_ref, 0);
}

}  // namespace
