#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/agent_epoll.h"
#include "core/fd_limit_test_support.h"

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

// A thread of the loop or a listener gives up preemption on wake-up; the thread that started it keeps
// its policy.
TEST_F(EventLoopTest, LoopThreadRunsUnderBatchPolicyAlone) {
  const int before = sched_getscheduler(0);
  int policy = -1;
  std::thread loop_thread([&] {
    ASSERT_EQ(ev_thread_batch(), 0);
    policy = sched_getscheduler(0);
  });
  loop_thread.join();
  EXPECT_EQ(policy, SCHED_BATCH);
  EXPECT_EQ(sched_getscheduler(0), before);
}

TEST_F(EventLoopTest, DescriptorRange) {
  // The table's last descriptor must be one this process may open. Skipped where the hard open-files
  // limit is below the table's size: a process may raise its soft limit only up to its hard one, which
  // a node's service unit and CI set above it.
  nrv_core_test::SoftLimit limit(EV_MAX_FD);
  if (!limit.ok()) GTEST_SKIP() << "the hard open-files limit is below " << EV_MAX_FD;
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
  std::string path = NrvTempDir() + "/corenet_epollXXXXXX";
  int fd = mkstemp(path.data());
  ASSERT_GE(fd, 0);
  unlink(path.c_str());
  int calls = 0;
  EXPECT_EQ(ev_io_add(loop_, fd, EV_READ, count_cb, &calls), -1);
  EXPECT_EQ(loop_->evrwio[fd].evrio, nullptr);
  close(fd);
}

// One pass of the loop: one wait, every ready callback, then out (stopped by a timer due at once).
void one_pass(ev_loop_t *loop) {
  ASSERT_EQ(ev_timer_add(loop, 0, [](ev_time_t *, int, void *d) { ev_loop_stop(static_cast<ev_loop_t *>(d)); }, loop),
            0);
  loop->evterm = 0;
  ev_loop_dispatch(loop);
}

TEST_F(EventLoopTest, ReadAndWriteShareOneDescriptor) {
  int p[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, p), 0);
  int reads = 0, writes = 0;
  ASSERT_EQ(ev_io_add(loop_, p[0], EV_READ, count_cb, &reads), 0);
  ASSERT_EQ(ev_io_add(loop_, p[0], EV_WRITE, count_cb, &writes), 0);
  ASSERT_EQ(ev_io_del(loop_, p[0], EV_READ), 0);
  one_pass(loop_);  // the write side still fires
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
  one_pass(loop_);
  EXPECT_GE(reads, 1);
  ev_io_del(loop_, p[0], EV_READ);
  close(p[0]);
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

// An event epoll reported for a descriptor before it was closed and registered again carries the old
// registration's generation: it must not reach the new registration (a one-shot one would read
// nothing and wait again, or be handed a request that is not its own). Forged here by giving the
// descriptor's epoll entry another generation.
TEST_F(EventLoopTest, EventOfAnEarlierRegistrationIsNotHandedOn) {
  int p[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, p), 0);
  ASSERT_EQ(write(p[1], "x", 1), 1);  // never read: level-triggered, every pass reports it
  int reads = 0;
  ASSERT_EQ(ev_io_add(loop_, p[0], EV_READ, count_cb, &reads), 0);
  const uint32_t gen = loop_->evrwio[p[0]].gen;
  struct Step {
    const char *what;
    uint32_t gen;
    int reads;
  };
  const Step steps[] = {{"its own generation", gen, 1}, {"an earlier one", gen - 1, 1}, {"its own again", gen, 2}};
  for (const Step &st : steps) {
    SCOPED_TRACE(st.what);
    struct epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.u64 = static_cast<uint64_t>(st.gen) << 32 | static_cast<uint32_t>(p[0]);
    ASSERT_EQ(epoll_ctl(loop_->evmp->epfd, EPOLL_CTL_MOD, p[0], &ev), 0);
    one_pass(loop_);
    EXPECT_EQ(reads, st.reads);
  }
  EXPECT_EQ(ev_io_del(loop_, p[0], EV_READ), 0);
  // Registered again, the same descriptor gets a new generation.
  ASSERT_EQ(ev_io_add(loop_, p[0], EV_READ, count_cb, &reads), 0);
  EXPECT_NE(loop_->evrwio[p[0]].gen, gen);
  one_pass(loop_);
  EXPECT_EQ(reads, 3);
  EXPECT_EQ(ev_io_del(loop_, p[0], EV_READ), 0);
  close(p[0]);
  close(p[1]);
}

// A registration removed from another thread after the loop took it off the ready queue, before its
// callback ran (the storage channel closing a socket whose answer the loop is about to read): it stays
// the loop's until the callback returns, and is freed then; the next event finds no registration.
TEST_F(EventLoopTest, RegistrationRemovedWhileTakenIsFreedAfterItsCallback) {
  int p[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, p), 0);
  ASSERT_EQ(write(p[1], "x", 1), 1);  // never read: level-triggered, every pass reports it
  static ev_loop_t *s_loop;
  static int s_fd;
  static int s_removed;
  s_loop = loop_;
  s_fd = p[0];
  s_removed = -2;
  ev_loop_TEST_set_on_taken([](ev_io_t *evio) {
    if (evio->evfd != s_fd || s_removed != -2) return;
    std::thread([] { s_removed = ev_io_del(s_loop, s_fd, EV_READ); }).join();
  });
  struct Seen {
    int calls = 0;
    int fd = -1;
  } seen;
  ASSERT_EQ(ev_io_add(loop_, p[0], EV_READ,
                      [](ev_io_t *evio, int, int, void *data) {
                        auto *s = static_cast<Seen *>(data);
                        ++s->calls;
                        s->fd = evio->evfd;
                      },
                      &seen),
            0);
  one_pass(loop_);
  EXPECT_EQ(s_removed, 0);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.fd, p[0]);
  EXPECT_EQ(loop_->evrwio[p[0]].evrio, nullptr);
  one_pass(loop_);
  ev_loop_TEST_set_on_taken(nullptr);
  EXPECT_EQ(seen.calls, 1);
  close(p[0]);
  close(p[1]);
}

// Connections registered one-shot from other threads while the loop runs, each already readable when
// registered (so epoll wakes the loop from inside the registering epoll_ctl): every one is handed to
// its callback exactly once.
TEST_F(EventLoopTest, ReadableRegistrationsFromOtherThreadsEachFireOnce) {
  constexpr int kThreads = 3;
  constexpr int kEach = 200;
  struct Conn {
    int fd[2] = {-1, -1};
    std::atomic<int> calls{0};
  };
  std::vector<Conn> conns(kThreads * kEach);
  std::atomic<int> fired{0};
  std::atomic<bool> twice{false};
  static std::atomic<int> *s_fired;
  static std::atomic<bool> *s_twice;
  s_fired = &fired;
  s_twice = &twice;
  auto cb = [](ev_io_t *evio, int fd, int, void *data) {
    auto *c = static_cast<Conn *>(data);
    if (c->calls.fetch_add(1) != 0) s_twice->store(true);
    // As the request road does: drop the one-shot registration, then the socket leaves with its owner.
    EXPECT_EQ(ev_io_forget(evio->evlp, fd), 0);
    close(fd);
    s_fired->fetch_add(1);
  };
  std::thread loop([this] { ev_loop_dispatch(loop_); });
  std::vector<std::thread> adders;
  for (int t = 0; t < kThreads; ++t) {
    adders.emplace_back([&, t] {
      for (int i = t * kEach; i < (t + 1) * kEach; ++i) {
        Conn &c = conns[static_cast<size_t>(i)];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, c.fd), 0);
        ASSERT_EQ(write(c.fd[1], "r", 1), 1);
        // The byte stays readable once the writer's end is closed: one descriptor a connection, so that
        // the 600 stay within an ordinary account's 1024 however far the loop lags.
        close(c.fd[1]);
        ASSERT_EQ(ev_io_add(loop_, c.fd[0], EV_READ | EV_ONESHOT, cb, &c), 0);
      }
    });
  }
  for (auto &a : adders) a.join();
  // A guard only a lost event reaches.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (fired.load() < kThreads * kEach && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(fired.load(), kThreads * kEach);
  EXPECT_FALSE(twice.load());
  ASSERT_EQ(ev_timer_add(loop_, 0, [](ev_time_t *, int, void *d) { ev_loop_stop(static_cast<ev_loop_t *>(d)); }, loop_),
            0);
  ASSERT_EQ(write(loop_->pfd[1], "w", 1), 1);  // the timer is looked at after the current wait
  loop.join();
}

}  // namespace
