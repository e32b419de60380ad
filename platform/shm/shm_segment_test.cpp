#include "shm_segment.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/wait.h>

#include <filesystem>

#include "shm_buddy.h"
#include "shm_config.h"
#include "shm_ops.h"
#include "shm_test_capture.h"
#include "shm_test_root.h"

namespace {

using shm_test::count_lines;
using shm_test::TempRoot;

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
  auto to_stderr = [](const char *text, int) { fputs(text, stderr); };
  shm_mem_class_t mixed[] = {{1 << 20, -1}, {2 << 20, -1}};
  EXPECT_DEATH(
      {
        shm_set_log_writer(to_stderr);
        shm_total_size(mixed, 2, nullptr, nullptr);
      },
      "all buddy size should be equal.");
  shm_mem_class_t huge[] = {{1 << 30, 5}};
  EXPECT_DEATH(
      {
        shm_set_log_writer(to_stderr);
        shm_total_size(huge, 1, nullptr, nullptr);
      },
      "size is too large");
}

// A master formats a mapped-file segment; children forked before it mapped the segment attach to it.
class ShmSegment : public ::testing::Test {
 protected:
  void SetUp() override {
    shm_test::capture_start();
    shm_config_test_reset();
    file_ = root_.path() + "/seg_file";
    key_.type = SHM_KEY_MMAP;
    snprintf(key_.mmap_name, sizeof(key_.mmap_name), "%s", file_.c_str());
  }
  void TearDown() override {
    if (master_ != nullptr) shm_sysv_and_mmap_seg_exit(master_->_seg);
    shm_config_test_reset();
  }
  // Formats the segment as master (what the master's creation does) and enters it in the tables.
  shm_seg_sysv_s *format(std::vector<shm_mem_class_t> classes, const shm_key_t &key) {
    auto *handle = new shm_seg_s{key.type, &g_shm_sysv_ops, nullptr};
    auto *seg = new shm_seg_sysv_s{};
    handle->priv = seg;
    seg->_seg = handle;
    seg->type = shm_segtype_master;
    seg->shm_key = key;
    seg->listen_fd = -1;
    shm_key_t k = key;
    if (shm_was_init(seg, &k, classes.data(), static_cast<int>(classes.size()), 1, nullptr) != 0) {
      if (seg->all_seg_shm == nullptr) {
        delete seg;
        delete handle;
        return nullptr;
      }
      shm_start(seg, classes.data(), static_cast<int>(classes.size()));
    }
    EXPECT_EQ(shm_seg_table_add(seg), 0);
    master_ = seg;
    return seg;
  }
  // Forks a child that waits for the go, then runs fn and exits with its result.
  pid_t child(const std::function<int()> &fn) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[1]);
      char c;
      if (read(fds[0], &c, 1) != 1) _exit(100);
      shm_config_test_reset();
      _exit(fn());
    }
    close(fds[0]);
    go_.push_back(fds[1]);
    return pid;
  }
  void go() {
    for (int fd : go_) {
      EXPECT_EQ(write(fd, "g", 1), 1);
      close(fd);
    }
    go_.clear();
  }
  static int exit_code(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  TempRoot root_;
  std::string file_;
  shm_key_t key_{};
  shm_seg_sysv_s *master_ = nullptr;
  std::vector<int> go_;
};

TEST_F(ShmSegment, MasterFormatsAndClientsAttach) {
  shm_key_t key = key_;
  pid_t kid = child([key]() mutable {
    void *addr = nullptr;
    shm_seg_s *seg = shm_init(&key, 0);
    if (seg == nullptr) return 1;
    auto *area = static_cast<shm_seg_sysv_s *>(seg->priv)->all_seg_shm;
    addr = area;
    if (reinterpret_cast<uint64_t>(addr) != shm_slot_addr(0) || area->head.addr != shm_slot_addr(0)) return 2;
    if (area->head.nr_mem_class != 2 || area->mem_list[1].size != 184 || area->head.buddy_num != 1) return 3;
    if (shm_seg_of_addr(area) != seg) return 4;
    shm_seg_exit(seg);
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
  EXPECT_EQ(area->head.used_size, 11256u + 56 * 100 + 200 * 10);
  // The buddy pool ends at the page-rounded end of the segment.
  auto *pool = area->head.buddy[0];
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(reinterpret_cast<uint8_t *>(pool) + pool->total_size, reinterpret_cast<uint8_t *>(area) + area->head.total_size);
  EXPECT_NE(buddy_alloc(pool, 100, 0), nullptr);
  // Each class's free list holds its blocks, highest first, and the size chain finds both classes.
  EXPECT_EQ(area->mem_list[0].free_list.head, 11256u + 56 * 99);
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
  EXPECT_LT(shmget(sysv, 0, 0), 0);
}

TEST_F(ShmSegment, MasterKeepsALiveSegment) {
  shm_seg_sysv_s *seg = format({{64, 16}}, key_);
  ASSERT_NE(seg, nullptr);
  seg->all_seg_shm->procs[3].state = SHM_PROC_ALIVE;
  seg->all_seg_shm->mem_list[0].total = 77;  // a mark that formatting would erase
  munmap(seg->all_seg_shm, seg->all_seg_shm->head.total_size);
  shm_key_t k = key_;
  shm_mem_class_t classes[] = {{64, 16}};
  EXPECT_EQ(shm_was_init(seg, &k, classes, 1, 1, nullptr), 0);
  EXPECT_EQ(seg->all_seg_shm->mem_list[0].total, 77);
  for (const auto &p : seg->all_seg_shm->procs) EXPECT_EQ(p.state, SHM_PROC_UNKNOWN);
  EXPECT_EQ(count_lines("master start but not init"), 1);
  EXPECT_EQ(count_lines("buddy lock recovery is not available"), 1);
  // No live slot: formatted anew.
  for (auto &p : seg->all_seg_shm->procs) p.state = SHM_PROC_NOT_RUNNING;
  munmap(seg->all_seg_shm, seg->all_seg_shm->head.total_size);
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
  EXPECT_EQ(g_current_seg_num, 1);

  // The master's own mapping already holds the slot: a second mapping there is refused.
  EXPECT_EQ(shm_init(&key_, 0), nullptr);
  EXPECT_EQ(count_lines("shm_mmap_get_attach mmap error!"), 1);
  EXPECT_EQ(area->head.magic, SHM_MAGIC);

  shm_key_t dev{};
  dev.type = SHM_KEY_IVSHM;
  snprintf(dev.dev_name, sizeof(dev.dev_name), "ivshm0");
  EXPECT_EQ(shm_init(&dev, 0), nullptr);
  EXPECT_GE(count_lines("the device transport is not in this build"), 1);
  EXPECT_EQ(count_lines("shm attach failed, type=5 is_server=0."), 1);
  EXPECT_EQ(g_current_seg_num, 1);
}

}  // namespace
