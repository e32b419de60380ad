#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/agent_epoll.h"

namespace {

void count_cb(ev_io_t *, int, int, void *data) { ++*static_cast<int *>(data); }

class EventLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loop_ = ev_loop_init();
    ASSERT_NE(loop_, nullptr);
  }
  void TearDown() override { ev_loop_del(loop_); }
  ev_loop_t *loop_ = nullptr;
};

TEST_F(EventLoopTest, DescriptorRange) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  int calls = 0;
  EXPECT_EQ(ev_io_add(loop_, EV_MAX_FD, EV_READ, count_cb, &calls), -1);
  EXPECT_EQ(ev_io_add(loop_, -1, EV_READ, count_cb, &calls), -1);
  EXPECT_EQ(ev_io_add(loop_, p[0], 0, count_cb, &calls), -1);
  int high = dup2(p[0], EV_MAX_FD - 1);
  ASSERT_EQ(high, EV_MAX_FD - 1);
  EXPECT_EQ(ev_io_add(loop_, high, EV_READ, count_cb, &calls), 0);
  EXPECT_EQ(ev_io_del(loop_, high, EV_READ), 0);
  close(high);
  close(p[0]);
  close(p[1]);
}

TEST_F(EventLoopTest, SecondReadRegistrationIsRefused) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  int first = 0, second = 0;
  ASSERT_EQ(ev_io_add(loop_, p[0], EV_READ, count_cb, &first), 0);
  EXPECT_EQ(ev_io_add(loop_, p[0], EV_READ, count_cb, &second), 1);
  EXPECT_EQ(loop_->evrwio[p[0]].evrio->data, &first);
  EXPECT_EQ(ev_io_del(loop_, p[0], EV_WRITE), 0);  // no such registration: fine
  EXPECT_EQ(ev_io_del(loop_, p[0], EV_READ), 0);
  close(p[0]);
  close(p[1]);
}

TEST_F(EventLoopTest, EpollRefusalIsAFailure) {
  // A regular file cannot be watched by epoll: the registration must fail and leave the slot empty.
  char path[] = "/tmp/corenet_epollXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  unlink(path);
  int calls = 0;
  EXPECT_EQ(ev_io_add(loop_, fd, EV_READ, count_cb, &calls), -1);
  EXPECT_EQ(loop_->evrwio[fd].evrio, nullptr);
  close(fd);
}

TEST_F(EventLoopTest, ReadAndWriteShareOneDescriptor) {
  int p[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, p), 0);
  int reads = 0, writes = 0;
  ASSERT_EQ(ev_io_add(loop_, p[0], EV_READ, count_cb, &reads), 0);
  ASSERT_EQ(ev_io_add(loop_, p[0], EV_WRITE, count_cb, &writes), 0);
  ASSERT_EQ(ev_io_del(loop_, p[0], EV_READ), 0);
  // One pass of the loop: the write side still fires; stop from inside a timer.
  ASSERT_EQ(ev_timer_add(loop_, 0, [](ev_time_t *, int, void *d) { ev_loop_stop(static_cast<ev_loop_t *>(d)); }, loop_),
            0);
  ev_loop_dispatch(loop_);
  EXPECT_EQ(reads, 0);
  EXPECT_GE(writes, 1);
  ev_io_del(loop_, p[0], EV_WRITE);
  close(p[0]);
  close(p[1]);
}

TEST_F(EventLoopTest, HangUpWithoutDataReachesTheReader) {
  // A pipe whose writer is gone reports EPOLLHUP alone, without EPOLLIN.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[1]);
  int reads = 0;
  ASSERT_EQ(ev_io_add(loop_, p[0], EV_READ, count_cb, &reads), 0);
  ASSERT_EQ(ev_timer_add(loop_, 0, [](ev_time_t *, int, void *d) { ev_loop_stop(static_cast<ev_loop_t *>(d)); }, loop_),
            0);
  ev_loop_dispatch(loop_);
  EXPECT_GE(reads, 1);
  ev_io_del(loop_, p[0], EV_READ);
  close(p[0]);
}

// One pass of the loop: one wait, every ready callback, then out (stopped by a timer due at once).
void one_pass(ev_loop_t *loop) {
  ASSERT_EQ(ev_timer_add(loop, 0, [](ev_time_t *, int, void *d) { ev_loop_stop(static_cast<ev_loop_t *>(d)); }, loop),
            0);
  loop->evterm = 0;
  ev_loop_dispatch(loop);
}

// A one-shot read registration reports unread bytes once, then nothing until it is armed again. Dropped
// without an epoll call while its socket stays open, it can be registered again (epoll still holds
// its silent entry); closed, the socket leaves epoll by itself.
TEST_F(EventLoopTest, OneShotReadFiresOnceUntilArmedAgain) {
  int p[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, p), 0);
  ASSERT_EQ(write(p[1], "x", 1), 1);  // never read: level-triggered it would fire on every pass
  int reads = 0;
  ASSERT_EQ(ev_io_add(loop_, p[0], EV_READ | EV_ONESHOT, count_cb, &reads), 0);
  EXPECT_EQ(ev_io_add(loop_, p[0], EV_WRITE, count_cb, &reads), -1);  // not beside a one-shot read
  struct Step {
    const char *what;
    int (*act)(ev_loop_t *, int);
    int reads;
  };
  const Step steps[] = {
      {"first event", nullptr, 1},
      {"silent after it", nullptr, 1},
      {"armed again", ev_io_rearm, 2},
      {"silent again", nullptr, 2},
      {"forgotten", ev_io_forget, 2},
  };
  for (const Step &st : steps) {
    SCOPED_TRACE(st.what);
    if (st.act != nullptr) {
      ASSERT_EQ(st.act(loop_, p[0]), 0);
    }
    one_pass(loop_);
    EXPECT_EQ(reads, st.reads);
  }
  EXPECT_EQ(loop_->evrwio[p[0]].evrio, nullptr);
  ASSERT_EQ(ev_io_add(loop_, p[0], EV_READ, count_cb, &reads), 0);
  one_pass(loop_);
  EXPECT_EQ(reads, 3);
  EXPECT_EQ(ev_io_del(loop_, p[0], EV_READ), 0);
  // Closed after being forgotten: a new socket on the same number registers afresh.
  ASSERT_EQ(ev_io_add(loop_, p[0], EV_READ | EV_ONESHOT, count_cb, &reads), 0);
  one_pass(loop_);
  ASSERT_EQ(ev_io_forget(loop_, p[0]), 0);
  int fd = p[0];
  close(p[0]);
  close(p[1]);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, p), 0);
  ASSERT_EQ(p[0], fd);
  ASSERT_EQ(write(p[1], "y", 1), 1);
  ASSERT_EQ(ev_io_add(loop_, p[0], EV_READ | EV_ONESHOT, count_cb, &reads), 0);
  one_pass(loop_);
  EXPECT_EQ(reads, 5);
  EXPECT_EQ(ev_io_del(loop_, p[0], EV_READ), 0);
  close(p[0]);
  close(p[1]);
}

}  // namespace
