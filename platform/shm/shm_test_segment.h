// Test helper: a fixture whose test formats a mapped-file segment as master, with children forked
// before the mapping (an inherited mapping would hold the slot address), and a walker of the free lists.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "shm_config.h"
#include "shm_layout.h"
#include "shm_ops.h"
#include "shm_segment.h"
#include "shm_test_capture.h"
#include "shm_test_root.h"
#include "nrv_tsan.h"

namespace shm_test {

// A master formats a mapped-file segment; children forked before it mapped the segment attach to it.
class ShmSegment : public ::testing::Test {
 protected:
  void SetUp() override {
    NRV_SKIP_UNDER_TSAN("maps segments at fixed addresses, where the sanitizer keeps its own memory");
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


// Walks every class's free list: each block exactly once, none referenced or marked allocated.
inline ::testing::AssertionResult lists_whole(shm_area *a) {
  auto *base = reinterpret_cast<uint8_t *>(a);
  for (int i = 0; i < a->head.nr_mem_class; ++i) {
    const shm_mem_list &m = a->mem_list[i];
    std::set<shm_ptr_t> seen;
    for (shm_ptr_t off = m.free_list.head; off != 0;) {
      uint32_t step = 16 + static_cast<uint32_t>(m.size);
      if (off < m.start || off >= m.start + step * static_cast<uint32_t>(m.total) || (off - m.start) % step != 0) {
        return ::testing::AssertionFailure() << "class " << i << " lists a foreign offset " << off;
      }
      if (!seen.insert(off).second) return ::testing::AssertionFailure() << "class " << i << " lists " << off << " twice";
      auto *blk = reinterpret_cast<mem_blk_hdr *>(base + off);
      if (blk->ref_proc != 0 || (blk->flags & SHM_BLK_ALLOCATED) != 0 || blk->hdr_magic != SHM_BLK_MAGIC) {
        return ::testing::AssertionFailure() << "class " << i << " block " << off << " is still in use";
      }
      if ((off - m.start) / step >= static_cast<uint32_t>(shm_class_laid(m))) {
        return ::testing::AssertionFailure() << "class " << i << " lists " << off << ", a block never handed out";
      }
      off = blk->next;
    }
    // Blocks never handed out are free without being listed.
    if (seen.size() + static_cast<size_t>(m.untouched) != static_cast<size_t>(m.total)) {
      return ::testing::AssertionFailure() << "class " << i << " lists " << seen.size() << " and keeps " << m.untouched
                                           << " untouched of " << m.total;
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace shm_test
