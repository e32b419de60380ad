#include "shm_proc_start.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "shm_control.h"
#include "shm_data.h"
#include "shm_msg.h"
#include "shm_ops.h"
#include "shm_test_ivshm.h"
#include "shm_test_segment.h"

namespace {

using shm_test::count_lines;
using shm_test::ShmSegment;

// The child's library lines go to a pipe the parent reads, so the parent can await the child's steps.
int g_line_fd = -1;
void line_to_pipe(const char *text, int) {
  if (write(g_line_fd, text, strlen(text)) < 0) _exit(90);
}

// The line comes after the free: a parent that saw it may count the block as back in its list (the
// process may end at any moment after it).
int received(void *, nrv_message_block_t *m) {
  const int first = reinterpret_cast<uint8_t *>(m)[0];
  shm_free(nullptr, m);
  shm_trace_print("received %d\n", first);
  return 0;
}

// Plays the master's side of the control socket itself, so it decides when to listen and to hang up.
class ShmProcStart : public ShmSegment {
 protected:
  void SetUp() override {
    ShmSegment::SetUp();
    ASSERT_EQ(pipe(lines_), 0);
    sock_path_ = root_.path() + "/shm_unix_sock";
  }
  void TearDown() override {
    if (listen_fd_ >= 0) close(listen_fd_);
    close(lines_[0]);
    if (lines_[1] >= 0) close(lines_[1]);
    ShmSegment::TearDown();
  }
  // A child that attaches, sends its lines to the pipe and runs fn with the handle.
  pid_t client(const std::function<int(shm_seg_s *)> &fn) {
    shm_key_t key = key_;
    int wfd = lines_[1];
    int rfd = lines_[0];
    return child([key, wfd, rfd, fn]() mutable {
      close(rfd);
      g_line_fd = wfd;
      shm_set_log_writer(line_to_pipe);
      shm_seg_s *seg = shm_init(&key, 0);
      if (seg == nullptr) return 50;
      int rc = fn(seg);
      shm_seg_exit(seg);
      return rc;
    });
  }
  // After the children are forked: the parent keeps only the read end.
  void parent_side() {
    close(lines_[1]);
    lines_[1] = -1;
  }
  // Reads the children's lines until `text` shows (or every writer closed).
  bool await_child_line(const std::string &text) {
    char buf[1024];
    while (seen_.find(text) == std::string::npos) {
      ssize_t n = read(lines_[0], buf, sizeof buf);
      if (n <= 0) return false;
      seen_.append(buf, static_cast<size_t>(n));
    }
    seen_.erase(0, seen_.find(text) + text.size());
    return true;
  }
  void listen_now() {
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock_path_.c_str());
    ASSERT_EQ(bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listen_fd_, 4), 0);
  }
  // Accepts one connection and reads its hello; the connection, or -1.
  int accept_hello(shm_hello_s *hello) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return -1;
    timeval tv{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (recv(fd, hello, sizeof *hello, MSG_WAITALL) != static_cast<ssize_t>(sizeof *hello)) {
      close(fd);
      return -1;
    }
    return fd;
  }
  // Every line the children wrote, once they all closed their ends.
  std::string drain() {
    char buf[1024];
    for (ssize_t n; (n = read(lines_[0], buf, sizeof buf)) > 0;) seen_.append(buf, static_cast<size_t>(n));
    return seen_;
  }
  static bool await_state(shm_area *a, int slot, int32_t state) {
    for (int i = 0; i < 20000; ++i) {
      if (__atomic_load_n(&a->procs[slot].state, __ATOMIC_ACQUIRE) == state) return true;
      usleep(1000);
    }
    return false;
  }

  int lines_[2] = {-1, -1};
  std::string seen_;
  std::string sock_path_;
  int listen_fd_ = -1;
};

// Thread counts and callbacks: refused ones return at once without connecting, the bounds are served.
TEST_F(ShmProcStart, ThreadCounts) {
  struct Case {
    int threads;
    bool callback;
    int rc;
  };
  const Case cases[] = {{0, true, -1}, {65, true, -1}, {1, false, -1}, {1, true, 0}, {64, true, 0}};
  std::vector<pid_t> kids;
  for (size_t i = 0; i < std::size(cases); ++i) {
    Case c = cases[i];
    int slot = static_cast<int>(i);
    kids.push_back(client([c, slot](shm_seg_s *seg) {
      int rc = shm_proc_start(seg, slot, c.threads, c.callback ? received : nullptr);
      if (rc != c.rc) return 1;
      auto *r = static_cast<shm_seg_sysv_s *>(seg->priv);
      if (rc == 0 && r->t_thread_nr != c.threads) return 2;
      if (rc == 0 && (r->seg_proc != slot || r->all_seg_shm->procs[slot].recv_msg != received)) return 3;
      return 0;
    }));
  }
  parent_side();
  listen_now();
  ASSERT_NE(format({{184, 16}}, key_), nullptr);
  go();
  // Connections stay open until the children left: a closed one would bring a reconnection.
  std::set<int> hellos;
  std::vector<int> fds;
  for (int n = 0; n < 2; ++n) {
    shm_hello_s hello{};
    int fd = accept_hello(&hello);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(hello.is_init, 0);
    hellos.insert(hello.proc_id);
    fds.push_back(fd);
  }
  EXPECT_EQ(hellos, (std::set<int>{3, 4}));
  for (size_t i = 0; i < kids.size(); ++i) EXPECT_EQ(exit_code(kids[i]), 0) << "case " << i;
  for (int fd : fds) close(fd);
  std::string lines = drain();
  for (const char *text : {"please input the number between 1-64, now the number is 0\n",
                           "please input the number between 1-64, now the number is 65\n",
                           "the recv_msg = (nil) is NULL.\n"}) {
    EXPECT_NE(lines.find(text), std::string::npos) << text;
  }
}

// A slot that is alive or being checked is not started twice; one the master declared dead (0) or
// marked unknown (4) is taken.
TEST_F(ShmProcStart, TakenSlots) {
  pid_t kid = client([](shm_seg_s *seg) {
    if (shm_proc_start(seg, 3, 1, received) != -1) return 1;
    if (shm_proc_start(seg, 4, 1, received) != -1) return 2;
    if (static_cast<shm_seg_sysv_s *>(seg->priv)->running != 0) return 3;
    if (shm_proc_start(seg, 5, 1, received) != 0) return 4;
    return 0;
  });
  pid_t kid2 = client([](shm_seg_s *seg) { return shm_proc_start(seg, 6, 1, received) == 0 ? 0 : 1; });
  parent_side();
  listen_now();
  shm_seg_sysv_s *seg = format({{184, 16}}, key_);
  ASSERT_NE(seg, nullptr);
  seg->all_seg_shm->procs[3].state = SHM_PROC_ALIVE;
  seg->all_seg_shm->procs[4].state = SHM_PROC_CHECKING;
  seg->all_seg_shm->procs[6].state = SHM_PROC_UNKNOWN;
  go();
  std::set<int> hellos;
  std::vector<int> fds;
  for (int n = 0; n < 2; ++n) {
    shm_hello_s hello{};
    int fd = accept_hello(&hello);
    ASSERT_GE(fd, 0);
    hellos.insert(hello.proc_id);
    fds.push_back(fd);
  }
  EXPECT_EQ(hellos, (std::set<int>{5, 6}));
  EXPECT_EQ(exit_code(kid), 0);
  EXPECT_EQ(exit_code(kid2), 0);
  for (int fd : fds) close(fd);
  std::string lines = drain();
  EXPECT_NE(lines.find("proc_id = 3 has been double started!"), std::string::npos);
  EXPECT_NE(lines.find("proc_id = 4 has been double started!"), std::string::npos);
}

// A start before the master listens connects once it does; the served slot receives; when the master
// closes the connection the slot goes to 2 and the client comes back with is_init 1.
TEST_F(ShmProcStart, ConnectsLateAndReconnects) {
  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  pid_t kid = client([stop](shm_seg_s *seg) {
    close(stop[1]);
    if (shm_proc_start(seg, 5, 2, received) != 0) return 1;
    shm_trace_print("started\n");
    char c;
    return read(stop[0], &c, 1) == 0 ? 0 : 2;  // the parent closes its end
  });
  close(stop[0]);
  parent_side();
  shm_seg_sysv_s *seg = format({{184, 16}}, key_);
  ASSERT_NE(seg, nullptr);
  shm_area *a = seg->all_seg_shm;
  go();
  // The client retries once per second until the socket exists.
  ASSERT_TRUE(await_child_line("connect fail"));
  listen_now();
  shm_hello_s hello{};
  int fd = accept_hello(&hello);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(hello.proc_id, 5);
  EXPECT_EQ(hello.is_init, 0);
  ASSERT_TRUE(await_child_line("started"));
  // What the master does on a hello, then a message to the slot.
  __atomic_store_n(&a->procs[5].state, SHM_PROC_ALIVE, __ATOMIC_RELEASE);
  seg->seg_proc = 0;
  void *m = shm_sysv_alloc(seg->_seg, 184);
  ASSERT_NE(m, nullptr);
  memset(m, 0, 174);
  static_cast<uint8_t *>(m)[0] = 42;
  ASSERT_EQ(shm_sysv_send_msg(seg->_seg, 5, static_cast<nrv_message_block_t *>(m)), 0);
  shm_sysv_free(seg->_seg, m);  // the sender's own reference
  EXPECT_TRUE(await_child_line("received 42"));

  close(fd);
  EXPECT_TRUE(await_state(a, 5, SHM_PROC_CHECKING));
  EXPECT_TRUE(await_child_line("the connection to master have been disconneced, will try to connect"));
  fd = accept_hello(&hello);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(hello.proc_id, 5);
  EXPECT_EQ(hello.is_init, 1);
  close(stop[1]);
  EXPECT_EQ(exit_code(kid), 0);
  close(fd);
  EXPECT_TRUE(shm_test::lists_whole(a));
}

// Device keys have no master connection: a real-time thread keeps the slot's counter at 0 and its first
// run releases the start. A counter of 6 or less means the previous owner may live.
TEST_F(ShmProcStart, DeviceSlotIsKeptAliveByItsThread) {
  shm_seg_sysv_s *master = format({{184, 16}}, key_);
  ASSERT_NE(master, nullptr);
  shm_seg_sysv_s rec{};
  rec.all_seg_shm = master->all_seg_shm;
  rec.shm_key.type = SHM_KEY_IVSHM;
  rec.listen_fd = -1;
  shm_seg_s handle{SHM_KEY_IVSHM, &g_shm_ivshm_ops, &rec};
  rec._seg = &handle;
  shm_area *a = master->all_seg_shm;
  ASSERT_TRUE(shm_test::guest_setup(root_, root_.path() + "/ivshm_dev", 7, 2 * IVADP_DEV_PAGE));
  a->procs[8].last_ticks = 3;
  EXPECT_EQ(shm_proc_start(&handle, 8, 1, received), -1);
  EXPECT_EQ(count_lines("the proc_id = 8 process may have alive. please check the code! tick = 3"), 1);

  ASSERT_EQ(a->procs[7].last_ticks, 0xFFFFu);
  ASSERT_EQ(shm_proc_start(&handle, 7, 1, received), 0);
  EXPECT_EQ(a->procs[7].last_ticks, 0u);
  a->procs[7].last_ticks = 100;
  for (int i = 0; i < 5000 && __atomic_load_n(&a->procs[7].last_ticks, __ATOMIC_ACQUIRE) != 0; ++i) usleep(1000);
  EXPECT_EQ(a->procs[7].last_ticks, 0u);
  __atomic_store_n(&rec.running, 0, __ATOMIC_RELEASE);
  for (int i = 0; i < 5000 && __atomic_load_n(&rec.nr_proc, __ATOMIC_ACQUIRE) != 0; ++i) usleep(1000);
  EXPECT_EQ(rec.nr_proc, 0);
  for (int i = 0; i < 5000 && count_lines("schedule thread exit!") == 0; ++i) usleep(1000);
}

}  // namespace
