#include "shm_sock.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "shm_msg.h"
#include "shm_ops.h"
#include "shm_test_capture.h"
#include "shm_test_root.h"
#include "nrv_tsan.h"

namespace {

using shm_test::count_lines;

constexpr uint32_t kBig = 3u << 20;  // far more than a socket buffer takes at once
constexpr int kServer = 0, kClient = 5;

uint16_t refcnt(void *blk) { return reinterpret_cast<shm_sock_blkhdr_s *>(static_cast<uint8_t *>(blk) - 8)->refcnt; }

nrv_message_block_t *new_msg(shm_seg_s *seg, const std::vector<std::pair<void *, uint32_t>> &bufs) {
  auto *m = static_cast<nrv_message_block_t *>(shm_alloc(seg, SHM_MSG_SIZE));
  memset(m, 0, SHM_MSG_SIZE);
  uint32_t magic = 0x12345678;
  memcpy(shm_msg_bytes(m) + SHM_MSG_MAGIC_OFF, &magic, 4);
  shm_msg_bytes(m)[SHM_MSG_SEG_NUM_OFF] = static_cast<uint8_t>(bufs.size());
  for (size_t i = 0; i < bufs.size(); ++i) {
    memcpy(shm_msg_bytes(m) + SHM_MSG_SEG_DESC_OFF + i * 8 + 4, &bufs[i].second, 4);
    shm_msg_set_seg_buf(m, static_cast<int>(i), bufs[i].first);
  }
  return m;
}

void *pattern_buf(shm_seg_s *seg, uint32_t len, uint8_t seed) {
  auto *b = static_cast<uint8_t *>(shm_alloc(seg, len));
  for (uint32_t i = 0; i < len; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

bool pattern_ok(void *p, uint32_t len, uint8_t seed) {
  auto *b = static_cast<uint8_t *>(p);
  for (uint32_t i = 0; i < len; ++i) {
    if (b[i] != static_cast<uint8_t>(seed + i * 7)) return false;
  }
  return true;
}

TEST(ShmSockBlocks, ReferenceCounts) {
  shm_test::capture_start();
  shm_test::TempRoot root;
  shm_key_t key{};
  key.type = SHM_KEY_UNIX;
  snprintf(key.unix_name, sizeof key.unix_name, "%s/sock", root.path().c_str());
  shm_seg_s *seg = shm_init(&key, 1);
  ASSERT_NE(seg, nullptr);
  void *b = shm_alloc(seg, 64);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(is_shm(seg, b), 1);
  shm_add_ref(seg, b);
  EXPECT_EQ(refcnt(b), 2);
  shm_free(seg, b);  // the first of two references only lowers the count
  EXPECT_EQ(refcnt(b), 1);
  EXPECT_EQ(is_shm(seg, b), 1);
  shm_free(seg, b);
  uint64_t foreign[4] = {};
  EXPECT_EQ(is_shm(seg, &foreign[1]), 0);
  shm_free(seg, &foreign[1]);
  shm_add_ref(seg, &foreign[1]);
  EXPECT_EQ(count_lines("the memory block is not allocated from shm"), 2);
  EXPECT_EQ(shm_proc_alive(seg, 20), -1);
  EXPECT_EQ(count_lines("proc_id(20) invalid"), 1);
  EXPECT_EQ(shm_proc_alive(seg, 3), 0);
  EXPECT_EQ(shm_thread_id(seg), 0);
  EXPECT_EQ(shm_proc_set_poll_count(seg, 1, 1, 1), -1);
  shm_key_t vsock{};
  vsock.type = SHM_KEY_VSOCK;
  EXPECT_EQ(shm_init(&vsock, 0), nullptr);
  // The transport-neutral exit finds no address slot for a socket handle: release it directly.
  shm_sock_seg_exit(seg);
}

// A server and clients in forked processes; the parent watches exit codes and raw connections.
class ShmSock : public ::testing::Test {
 protected:
  void SetUp() override {
    NRV_SKIP_UNDER_TSAN("maps segments at fixed addresses, where the sanitizer keeps its own memory");
    path_ = root_.path() + "/sock";
    key_.type = SHM_KEY_UNIX;
    snprintf(key_.unix_name, sizeof key_.unix_name, "%s", path_.c_str());
    ASSERT_EQ(pipe(ready_), 0);
  }
  void TearDown() override {
    for (int fd : raw_) close(fd);
    for (pid_t p : kids_) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
    close(ready_[0]);
    close(ready_[1]);
  }
  pid_t fork_child(const std::function<int()> &fn) {
    pid_t pid = fork();
    if (pid == 0) _exit(fn());
    kids_.push_back(pid);
    return pid;
  }
  int exit_code(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    kids_.erase(std::find(kids_.begin(), kids_.end(), pid));
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // A server that listens, reports "l" on the pipe and runs fn with its handle (then waits for ever:
  // only a peer's hang-up or the test ends it).
  pid_t server(shm_recv_msg_fn recv) {
    shm_key_t key = key_;
    int w = ready_[1];
    return fork_child([key, w, recv]() mutable {
      shm_seg_s *seg = shm_init(&key, 1);
      if (seg == nullptr || shm_proc_start(seg, kServer, 2, recv) != 0) return 20;
      if (write(w, "l", 1) != 1) return 21;
      for (;;) pause();
    });
  }
  char await_report(int timeout_ms = 20000) {
    pollfd p{ready_[0], POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return 0;
    char c = 0;
    return read(ready_[0], &c, 1) == 1 ? c : 0;
  }
  int raw_connect() {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
      close(fd);
      return -1;
    }
    timeval tv{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    raw_.push_back(fd);
    return fd;
  }
  // Reads the server's hello on a raw connection: its process number, or -1.
  static int read_hello(int fd) {
    uint8_t head[SHM_MSG_HEAD_SIZE];
    if (recv(fd, head, sizeof head, MSG_WAITALL) != static_cast<ssize_t>(sizeof head)) return -1;
    uint32_t magic, src;
    memcpy(&magic, head + SHM_MSG_MAGIC_OFF, 4);
    memcpy(&src, head + SHM_MSG_SRC_NID_OFF, 4);
    return magic == SHM_SOCK_HELLO_MAGIC && head[SHM_MSG_SEG_NUM_OFF] == 0 ? static_cast<int>(src) : -1;
  }

  shm_test::TempRoot root_;
  std::string path_;
  shm_key_t key_{};
  int ready_[2];
  std::vector<pid_t> kids_;
  std::vector<int> raw_;
};

int g_report = -1;

// The server's callback: checks a two-buffer message, reports and answers the sender with one buffer.
int check_and_answer(void *seg, nrv_message_block_t *m) {
  auto *h = static_cast<shm_seg_s *>(seg);
  bool ok = shm_msg_seg_num(m) == 2 && shm_msg_seg_len(m, 0) == kBig && shm_msg_seg_len(m, 1) == 100 &&
            pattern_ok(shm_msg_seg_buf(m, 0), kBig, 1) && pattern_ok(shm_msg_seg_buf(m, 1), 100, 9) &&
            is_shm(h, m) == 1 && is_shm(h, shm_msg_seg_buf(m, 0)) == 1 && is_shm(h, shm_msg_seg_buf(m, 1)) == 1 &&
            shm_msg_seg_buf(m, 0) != shm_msg_seg_buf(m, 1);
  uint32_t src;
  memcpy(&src, shm_msg_bytes(m) + SHM_MSG_SRC_NID_OFF, 4);
  for (int j = 0; j < shm_msg_seg_num(m); ++j) shm_free(h, shm_msg_seg_buf(m, j));
  shm_free(h, m);
  if (write(g_report, ok ? "m" : "x", 1) != 1) return -1;
  void *b = pattern_buf(h, 50, 3);
  nrv_message_block_t *answer = new_msg(h, {{b, 50}});
  int rc = shm_send_msg(h, static_cast<int>(src), answer);
  shm_free(h, b);
  shm_free(h, answer);
  return rc;
}

int client_got(void *seg, nrv_message_block_t *m) {
  auto *h = static_cast<shm_seg_s *>(seg);
  bool ok = shm_msg_seg_num(m) == 1 && shm_msg_seg_len(m, 0) == 50 && pattern_ok(shm_msg_seg_buf(m, 0), 50, 3);
  shm_free(h, shm_msg_seg_buf(m, 0));
  shm_free(h, m);
  return write(g_report, ok ? "a" : "y", 1) == 1 ? 0 : -1;
}

// A message with two buffers, one of 3 MiB written over many partial writes, arrives whole in three
// blocks; a send before the hello fails; the answer comes back; the client's end ends the server (1).
TEST_F(ShmSock, TwoProcessesExchange) {
  g_report = ready_[1];
  pid_t srv = server(check_and_answer);
  ASSERT_EQ(await_report(), 'l');
  shm_key_t key = key_;
  pid_t cli = fork_child([key]() mutable {
    shm_test::capture_start();
    shm_seg_s *seg = shm_init(&key, 0);
    if (seg == nullptr || shm_proc_start(seg, kClient, 1, client_got) != 0) return 30;
    // The connection comes from the worker after its first wait: nothing is addressable yet.
    void *small = pattern_buf(seg, 100, 9);
    nrv_message_block_t *early = new_msg(seg, {{small, 100}});
    if (shm_send_msg(seg, kServer, early) != -1) return 31;
    if (count_lines("The connection is not established, or peer_id is invalid(-1)") != 1) return 32;
    if (refcnt(early) != 1 || refcnt(small) != 1) return 33;  // a refused send takes no reference
    shm_free(seg, early);
    for (int i = 0; i < 2000 && shm_proc_alive(seg, kServer) != 1; ++i) usleep(5000);
    if (shm_proc_alive(seg, kServer) != 1) return 34;
    void *big = pattern_buf(seg, kBig, 1);
    small = pattern_buf(seg, 100, 9);
    nrv_message_block_t *m = new_msg(seg, {{big, kBig}, {small, 100}});
    uint32_t me = kClient;
    memcpy(shm_msg_bytes(m) + SHM_MSG_SRC_NID_OFF, &me, 4);
    if (shm_send_msg(seg, kServer, m) != 0) return 35;
    shm_free(seg, big);
    shm_free(seg, small);
    shm_free(seg, m);
    for (;;) pause();
  });
  EXPECT_EQ(await_report(), 'm');
  EXPECT_EQ(await_report(), 'a');
  kill(cli, SIGKILL);
  EXPECT_EQ(exit_code(cli), 128 + SIGKILL);
  EXPECT_EQ(exit_code(srv), 1);  // the peer's hang-up ends the server
}

// Twenty peers take every slot; the 21st connection is closed without a hello.
TEST_F(ShmSock, TwentyFirstClientIsRefused) {
  server(nullptr);
  ASSERT_EQ(await_report(), 'l');
  for (int i = 0; i < 20; ++i) {
    int fd = raw_connect();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read_hello(fd), kServer) << i;
  }
  int extra = raw_connect();
  ASSERT_GE(extra, 0);
  char c;
  EXPECT_EQ(recv(extra, &c, 1, 0), 0);
}

int report_lengths(void *seg, nrv_message_block_t *m);

// A head the transport refuses (more than four buffers, or a buffer above the largest a message may
// carry: up to 4 GiB each was allocated as announced, retried every second) drops that peer's
// connection alone: the other peers are served on, and the freed slot takes a new connection.
TEST_F(ShmSock, RefusedHeadDropsThatPeerAndServesTheOthers) {
  struct Case {
    const char *name;
    int nseg;
    uint32_t len;
  };
  const Case cases[] = {
      {"4 GiB buffer", 1, 0xFFFFFFFFu},
      {"one byte above the largest class", 2, SHM_SOCK_DEFAULT_MAX_SEG_LEN + 1},
      {"200 buffers", 200, 16},
  };
  g_report = ready_[1];
  pid_t srv = server(report_lengths);
  ASSERT_EQ(await_report(), 'l');
  int keep = raw_connect();
  ASSERT_GE(keep, 0);
  EXPECT_EQ(read_hello(keep), kServer);
  auto head = [](int nseg, uint32_t len) {
    std::vector<uint8_t> h(SHM_MSG_HEAD_SIZE, 0);
    h[SHM_MSG_SEG_NUM_OFF] = static_cast<uint8_t>(nseg);
    for (int i = 0; i < std::min(nseg, 4); ++i) memcpy(h.data() + SHM_MSG_SEG_DESC_OFF + i * 8 + 4, &len, 4);
    return h;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int bad = raw_connect();
    ASSERT_GE(bad, 0);
    EXPECT_EQ(read_hello(bad), kServer);
    std::vector<uint8_t> h = head(c.nseg, c.len);
    ASSERT_EQ(send(bad, h.data(), h.size(), MSG_NOSIGNAL), static_cast<ssize_t>(h.size()));
    char byte;
    EXPECT_EQ(recv(bad, &byte, 1, 0), 0) << "the refused peer's connection was not closed";
    // The other peer is still served.
    std::vector<uint8_t> ok = head(1, 3);
    for (uint8_t b : {4, 5, 6}) ok.push_back(b);
    ASSERT_EQ(send(keep, ok.data(), ok.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ok.size()));
    std::string got;
    while (got.find(';') == std::string::npos) {
      char r = await_report();
      ASSERT_NE(r, 0) << got;
      got += r;
    }
    EXPECT_EQ(got, "3:4,;");
  }
  // Every slot the dropped peers held is free again: 19 more connections beside the kept one.
  for (int i = 0; i < 19; ++i) {
    int fd = raw_connect();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read_hello(fd), kServer) << i;
  }
  kill(srv, SIGKILL);
  EXPECT_EQ(exit_code(srv), 128 + SIGKILL);  // it ran until killed
}

// The sender's socket takes a few KiB at a time: every message is written over many partial writes,
// resumed where each stopped, while more wait in its queue; all arrive whole and in order, one at a
// time although the server has two workers (each callback lingers to give the other one its chance).
int check_in_order(void *seg, nrv_message_block_t *m) {
  auto *h = static_cast<shm_seg_s *>(seg);
  static int next = 0;
  static std::atomic<int> inside{0};
  bool ok = inside.fetch_add(1) == 0;
  for (int i = 0; i < 2000; ++i) sched_yield();
  ok = ok && shm_msg_seg_num(m) == 2;
  uint32_t len0 = ok ? shm_msg_seg_len(m, 0) : 0;
  ok = ok && len0 == 20000u + static_cast<uint32_t>(next) * 1000u && shm_msg_seg_len(m, 1) == 7 &&
       pattern_ok(shm_msg_seg_buf(m, 0), len0, static_cast<uint8_t>(next)) &&
       pattern_ok(shm_msg_seg_buf(m, 1), 7, static_cast<uint8_t>(next + 100));
  ++next;
  for (int j = 0; j < shm_msg_seg_num(m); ++j) shm_free(h, shm_msg_seg_buf(m, j));
  shm_free(h, m);
  inside.fetch_sub(1);
  return write(g_report, ok ? "k" : "x", 1) == 1 ? 0 : -1;
}

TEST_F(ShmSock, SmallSendBufferLosesNothing) {
  constexpr int kMsgs = 12;
  g_report = ready_[1];
  server(check_in_order);
  ASSERT_EQ(await_report(), 'l');
  shm_key_t key = key_;
  fork_child([key]() mutable {
    shm_seg_s *seg = shm_init(&key, 0);
    if (seg == nullptr || shm_proc_start(seg, kClient, 1, client_got) != 0) return 30;
    for (int i = 0; i < 2000 && shm_proc_alive(seg, kServer) != 1; ++i) usleep(5000);
    if (shm_proc_alive(seg, kServer) != 1) return 34;
    int small = 4096;  // the kernel makes it its minimum of a few KiB
    if (setsockopt(shm_sock_fd_for_test(seg), SOL_SOCKET, SO_SNDBUF, &small, sizeof small) != 0) return 36;
    for (int i = 0; i < kMsgs; ++i) {
      uint32_t len = 20000u + static_cast<uint32_t>(i) * 1000u;
      void *big = pattern_buf(seg, len, static_cast<uint8_t>(i));
      void *tail = pattern_buf(seg, 7, static_cast<uint8_t>(i + 100));
      nrv_message_block_t *m = new_msg(seg, {{big, len}, {tail, 7}});
      if (shm_send_msg(seg, kServer, m) != 0) return 37;
      shm_free(seg, big);
      shm_free(seg, tail);
      shm_free(seg, m);
    }
    for (;;) pause();
  });
  std::string got;
  for (int i = 0; i < kMsgs; ++i) got += await_report();
  EXPECT_EQ(got, std::string(kMsgs, 'k'));
}

// A peer that shuts only its sending side down (no hang-up event follows) is taken as gone at the end
// of its stream: the process ends with 1 instead of its loop reading the ended stream for ever.
TEST_F(ShmSock, HalfClosedPeerEndsThePeer) {
  pid_t srv = server(nullptr);
  ASSERT_EQ(await_report(), 'l');
  int fd = raw_connect();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(read_hello(fd), kServer);
  ASSERT_EQ(shutdown(fd, SHUT_WR), 0);
  EXPECT_EQ(exit_code(srv), 1);
}

// Reports each message's buffer lengths and first bytes ("<len>:<byte>,..;").
int report_lengths(void *seg, nrv_message_block_t *m) {
  auto *h = static_cast<shm_seg_s *>(seg);
  std::string r;
  for (int j = 0; j < shm_msg_seg_num(m); ++j) {
    uint32_t len = shm_msg_seg_len(m, j);
    auto *b = static_cast<uint8_t *>(shm_msg_seg_buf(m, j));
    r += std::to_string(len) + ":" + (len > 0 ? std::to_string(b[0]) : "-") + ",";
    shm_free(h, b);
  }
  shm_free(h, m);
  r += ";";
  return write(g_report, r.data(), r.size()) == static_cast<ssize_t>(r.size()) ? 0 : -1;
}

// Empty buffers carry no bytes: a message made only of them arrives at once, one with an empty
// buffer before a full one arrives with the full one's bytes, and neither keeps the reader from the
// next message (a read into nothing took none of the queued bytes and spun).
TEST_F(ShmSock, EmptyBuffersCarryNoBytes) {
  g_report = ready_[1];
  server(report_lengths);
  ASSERT_EQ(await_report(), 'l');
  int fd = raw_connect();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(read_hello(fd), kServer);
  auto head = [](std::vector<uint32_t> lens) {
    std::vector<uint8_t> h(SHM_MSG_HEAD_SIZE, 0);
    h[SHM_MSG_SEG_NUM_OFF] = static_cast<uint8_t>(lens.size());
    for (size_t i = 0; i < lens.size(); ++i) memcpy(h.data() + SHM_MSG_SEG_DESC_OFF + i * 8 + 4, &lens[i], 4);
    return h;
  };
  std::vector<uint8_t> stream = head({0, 0});
  std::vector<uint8_t> second = head({0, 3, 0, 2});
  stream.insert(stream.end(), second.begin(), second.end());
  for (uint8_t b : {7, 8, 9, 5, 6}) stream.push_back(b);
  ASSERT_EQ(send(fd, stream.data(), stream.size(), MSG_NOSIGNAL), static_cast<ssize_t>(stream.size()));
  std::string got;
  while (std::count(got.begin(), got.end(), ';') < 2) {
    char c = await_report();
    ASSERT_NE(c, 0) << got;
    got += c;
  }
  // The server's two threads hand messages to the callback unlocked: their order is not kept.
  std::vector<std::string> msgs;
  for (size_t at = 0, end; (end = got.find(';', at)) != std::string::npos; at = end + 1) msgs.push_back(got.substr(at, end - at));
  std::sort(msgs.begin(), msgs.end());
  EXPECT_EQ(msgs, (std::vector<std::string>{"0:-,0:-,", "0:-,3:7,0:-,2:5,"})) << got;
}

}  // namespace
