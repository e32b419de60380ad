#include "shm_control.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <filesystem>

#include "shm_data.h"
#include "shm_master.h"
#include "shm_test_segment.h"

namespace {

using shm_test::count_lines;
using shm_test::lists_whole;
using shm_test::ShmSegment;

bool await_line(const std::string &text, int n = 1) {
  for (int i = 0; i < 10000 && count_lines(text) < n; ++i) usleep(1000);
  return count_lines(text) >= n;
}

class ShmControl : public ShmSegment {
 protected:
  void SetUp() override {
    ShmSegment::SetUp();
    sock_path_ = root_.path() + "/shm_unix_sock";
  }
  void TearDown() override {
    for (int fd : clients_) close(fd);
    if (h_ != nullptr) {
      for (int i = 0; i < 5000 && shm_sysv_master_exit(h_) != 0; ++i) usleep(1000);
    }
    ShmSegment::TearDown();
  }
  shm_seg_s *start() {
    shm_mem_class_t classes[] = {{40, 4}};
    shm_key_t key = key_;
    h_ = shm_sysv_master_init(&key, classes, 1);
    return h_;
  }
  shm_area *area() { return static_cast<shm_seg_sysv_s *>(h_->priv)->all_seg_shm; }
  // A connected client socket, or -1.
  int connect_client() {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock_path_.c_str());
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
      close(fd);
      return -1;
    }
    clients_.push_back(fd);
    return fd;
  }
  static void send_bytes(int fd, const void *p, size_t n) { ASSERT_EQ(write(fd, p, n), static_cast<ssize_t>(n)); }
  // True when the master closed the connection (read sees the end).
  static bool closed_by_master(int fd) {
    char c;
    return read(fd, &c, 1) == 0;
  }
  void hang_up(int fd) {
    close(fd);
    clients_.erase(std::find(clients_.begin(), clients_.end(), fd));
  }

  std::string sock_path_;
  shm_seg_s *h_ = nullptr;
  std::vector<int> clients_;
};

TEST_F(ShmControl, Hellos) {
  // A stale socket file from an earlier run is replaced.
  shm_test::TempRoot::write_file(sock_path_, "stale");
  ASSERT_NE(start(), nullptr);
  EXPECT_EQ(count_lines("the socket file name is " + sock_path_), 1);

  // A hello in two pieces.
  int a = connect_client();
  ASSERT_GE(a, 0);
  shm_hello_s hello{3, 0};
  send_bytes(a, &hello, 4);
  usleep(20000);  // lets the master read the first half alone (the test holds either way)
  send_bytes(a, reinterpret_cast<char *>(&hello) + 4, 4);
  ASSERT_TRUE(await_line("the proc_id = 3 is alive!"));
  EXPECT_EQ(area()->procs[3].state, SHM_PROC_ALIVE);
  EXPECT_GE(area()->procs[3].sock_fd, 0);

  struct Case {
    const char *name;
    std::vector<int32_t> words;  // sent as the hello; empty: close at once
    const char *line;
  };
  const Case cases[] = {
      {"the same slot twice", {3, 1}, "proc_id=3 is already set in the shmem procs[], is_alive = 1"},
      {"a slot past the table", {20, 0}, "the proc_id = 20 of cli_fd"},
      {"a negative slot", {-1, 0}, "the proc_id = -1 of cli_fd"},
      {"half a hello", {7}, "read failed"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    int fd = connect_client();
    ASSERT_GE(fd, 0);
    if (!c.words.empty()) send_bytes(fd, c.words.data(), c.words.size() * 4);
    if (c.words.size() < 2) shutdown(fd, SHUT_WR);
    EXPECT_TRUE(await_line(c.line));
    EXPECT_TRUE(closed_by_master(fd));
  }
  for (int i = 0; i < SHM_MAX_PROC; ++i) EXPECT_EQ(area()->procs[i].state, i == 3 ? 1 : 0) << i;
  // A client that connects and closes without a word: the read lines, nothing else.
  int quiet = connect_client();
  hang_up(quiet);
  EXPECT_TRUE(await_line("the proc_id recv failed, ret = 0", 2));
  hang_up(a);
  EXPECT_TRUE(await_line("the recovery have been done."));
}

// A hang-up marks the slot dead and repairs the segment: what only it held is freed.
TEST_F(ShmControl, HangUpRecovers) {
  ASSERT_NE(start(), nullptr);
  int fd = connect_client();
  shm_hello_s hello{4, 0};
  send_bytes(fd, &hello, sizeof hello);
  ASSERT_TRUE(await_line("the proc_id = 4 is alive!"));
  auto *rec = static_cast<shm_seg_sysv_s *>(h_->priv);
  rec->seg_proc = 4;  // the test allocates as slot 4 would
  void *held = shm_alloc(h_, 40);
  ASSERT_NE(held, nullptr);
  rec->seg_proc = -1;
  hang_up(fd);
  ASSERT_TRUE(await_line("the recovery have been done."));
  EXPECT_EQ(count_lines("the proc_id = 4 is dead!"), 1);
  EXPECT_EQ(area()->procs[4].state, SHM_PROC_NOT_RUNNING);
  EXPECT_EQ(area()->procs[4].sock_fd, -1);
  for (int i = 0; i < 5000 && __atomic_load_n(&rec->nr_proc, __ATOMIC_ACQUIRE) != 0; ++i) usleep(1000);
  EXPECT_TRUE(lists_whole(area()));
}

TEST(ShmControlParts, SocketDirectory) {
  struct Case {
    const char *in;
    int rc;
    const char *out;
  };
  const Case cases[] = {{"/dev/host_channel/nubix_mmap_instance", 0, "/dev/host_channel/"},
                        {"/seg", 0, "/"},
                        {"12345", -1, "12345"}};
  for (const auto &c : cases) {
    char buf[64];
    snprintf(buf, sizeof buf, "%s", c.in);
    EXPECT_EQ(shm_get_unix_sock_name(buf), c.rc) << c.in;
    EXPECT_STREQ(buf, c.out);
  }
  EXPECT_EQ(shm_add_epoll_events(-1, 3, 1), -1);
  EXPECT_EQ(shm_del_epoll_events(3, -1, 1), -1);
}

}  // namespace
