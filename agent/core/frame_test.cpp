// Framing of requests on a socket pair, the plain port's rule and the socket transfers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/oru_sys_val.h"
#include "core/agent_frame.h"
#include "core/agent_sockio.h"
#include "utility/norvane_agent_err.h"

namespace {

// Drives the blocking frame reader over socket pairs and checks the result, the bytes and the flow
// ids it stores. Most tests write a whole request to one end, close it and read from the other, so
// a frame that is too short ends in an end-of-file and not in a wait. The TLS switch is a global
// that the tests share, so whoever changes it has to restore it. The last test calls the socket
// transfer functions directly.
std::vector<uint8_t> frame(uint32_t type, uint32_t word, const std::vector<uint8_t> &body = {}) {
  uint32_t be[2] = {htonl(type), htonl(word)};
  std::vector<uint8_t> out(reinterpret_cast<uint8_t *>(be), reinterpret_cast<uint8_t *>(be) + 8);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The reader under test gets fds_[0], and fds_[1] plays the peer. The switch is saved and restored
// around each test.
class PlainPair : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    saved_switch_ = g_agent_sys_val.norvane_openssl_switch;
  }
  void TearDown() override {
    // -1 marks a descriptor that is not open, either because SetUp failed or because the test
    // closed it, so nothing is closed twice.
    if (fds_[0] >= 0) close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
    g_agent_sys_val.norvane_openssl_switch = saved_switch_;
  }
  void send_and_close(const std::vector<uint8_t> &bytes) {
    // One write has to take everything while nobody reads yet, so this suits only small requests;
    // the long body test uses a thread.
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fds_[1]);
    fds_[1] = -1;
  }
  int fds_[2] = {-1, -1};
  int saved_switch_ = 0;
  // A flag of 0 sends the reads through do_read, so no TLS object is needed.
  ev_user_data_t plain_ = {0, nullptr};
};

TEST_F(PlainPair, ReadsVersionAndLengthFromSecondWord) {
  // The second word is 0x34000010: version 52 in the top byte and length 16 below it.
  send_and_close(frame(0x42, (52u << 24) | 16, std::vector<uint8_t>(16, 0xAB)));
  uvi_agent_comm_struct m = {0, 0, nullptr};
  uint8_t version = 0;
  ASSERT_EQ(read_data_from_client(fds_[0], &m, &plain_, &version), 0);
  EXPECT_EQ(version, 52);
  EXPECT_EQ(m.length, 16u);
  EXPECT_EQ(m.reserved, 0x42);
  ASSERT_NE(m.value, nullptr);
  // The closing NUL lies one byte past the announced length.
  EXPECT_EQ(m.value[16], 0);
  free(m.value);
}

TEST_F(PlainPair, EmptyBodyLeavesValueNull) {
  send_and_close(frame(0x42, 53u << 24));
  uvi_agent_comm_struct m = {0, 0, nullptr};
  uint8_t version = 0;
  ASSERT_EQ(read_data_from_client(fds_[0], &m, &plain_, &version), 0);
  EXPECT_EQ(version, 53);
  // value is null because m started zeroed; the reader does not touch it for an empty body.
  EXPECT_EQ(m.value, nullptr);
}

struct BadFrameCase {
  const char *name;
  std::vector<uint8_t> bytes;
};

// Each frame ends too early or has the wrong size: 3 of 8 header bytes, 10 of 100 body bytes, and
// a flow-trace frame whose body is 8 bytes and not 16.
TEST_F(PlainPair, ShortAndTruncatedFramesFail) {
  const BadFrameCase cases[] = {
      {"short header", {0, 0, 0}},
      {"length past the data", frame(0x42, 100, std::vector<uint8_t>(10, 1))},
      {"flow frame of 8 bytes", frame(0xFF01, 8, std::vector<uint8_t>(8, 0))},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A pair of its own for each case, since closing the writing end uses it up.
    int p[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, p), 0);
    ASSERT_EQ(write(p[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    close(p[1]);
    uvi_agent_comm_struct m = {0, 0, nullptr};
    uint8_t version = 0;
    EXPECT_NE(recv_data_from_client(p[0], &m, &plain_, &version), 0);
    // The flow-trace case fails with its body still in m.value; for the other two this frees null.
    free(m.value);
    close(p[0]);
  }
}

// A body is read in pieces into a buffer that grows with the bytes: a whole body across many pieces
// arrives intact.
TEST_F(PlainPair, LongBodyArrivesWholeAcrossPieces) {
  // 307207 bytes make four full pieces of 65536 and a last one of 45063.
  std::vector<uint8_t> body(300 * 1024 + 7);
  // i * 31 alone repeats every 256 bytes, and a piece is a multiple of that, so swapped pieces
  // would look the same. The i / 251 term shifts the pattern from piece to piece.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 31 + i / 251);
  std::vector<uint8_t> bytes = frame(0x42, static_cast<uint32_t>(body.size()), body);
  // The body can be larger than the socket's buffer, so the write may block until the reader below
  // drains it. On one thread that would hang.
  std::thread writer([&] {
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fds_[1]);
    fds_[1] = -1;
  });
  uvi_agent_comm_struct m = {0, 0, nullptr};
  uint8_t version = 0;
  EXPECT_EQ(read_data_from_client(fds_[0], &m, &plain_, &version), 0);
  // Joined before the checks, because a failing ASSERT returns from the test, and TearDown reads
  // fds_[1], which the thread changes.
  writer.join();
  ASSERT_EQ(m.length, body.size());
  ASSERT_NE(m.value, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(m.value, m.value + m.length), body);
  EXPECT_EQ(m.value[m.length], 0);
  free(m.value);
}

#ifdef __SANITIZE_ADDRESS__
// Declared by hand; it returns 0 when the hooks could not be installed.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                                         void (*)(const volatile void *));
std::atomic<bool> g_watch_allocs{false};
std::atomic<size_t> g_largest_alloc{0};
// Runs on each allocation of the process, so it counts only while the test has watching switched
// on, and it must not allocate itself.
void note_alloc(const volatile void *, size_t size) {
  if (!g_watch_allocs.load(std::memory_order_relaxed)) return;
  size_t seen = g_largest_alloc.load();
  // A failed exchange reloads seen, so the loop ends once a value at least as large as size is
  // stored.
  while (size > seen && !g_largest_alloc.compare_exchange_weak(seen, size)) {
  }
}
// The install call takes a pair of hooks; frees are of no interest here.
void note_free(const volatile void *) {}
#endif

// A peer that announces the largest body and sends ten bytes of it makes the reader hold ten bytes'
// worth, not 16 MiB allocated before the first body byte.
TEST_F(PlainPair, AnnouncedBodyIsNotAllocatedAhead) {
#ifndef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "allocation sizes are watched through the address sanitizer's hooks";
#else
  // Static, so that repeated runs of this test in one process install the hooks once.
  static const bool hooked = __sanitizer_install_malloc_and_free_hooks(note_alloc, note_free) != 0;
  ASSERT_TRUE(hooked);
  send_and_close(frame(0x42, NRV_FRAME_MAX_BODY, std::vector<uint8_t>(10, 0x5A)));
  uvi_agent_comm_struct m = {0, 0, nullptr};
  uint8_t version = 0;
  // Reset before watching starts, so earlier allocations do not count.
  g_largest_alloc = 0;
  g_watch_allocs = true;
  EXPECT_NE(read_data_from_client(fds_[0], &m, &plain_, &version), 0);
  g_watch_allocs = false;
  EXPECT_EQ(m.value, nullptr);
  // One body piece takes 65537 bytes, well under this limit of 1 MiB, while a buffer for the full
  // announced length would be far over it.
  EXPECT_LT(g_largest_alloc.load(), size_t{1} << 20);
#endif
}

TEST_F(PlainPair, FlowTraceFrameSetsThreadRecord) {
  std::vector<uint8_t> ids(16);
  // Swapped here because the reader swaps the ids back.
  uint64_t be[2] = {__builtin_bswap64(0x1122334455667788ULL), __builtin_bswap64(42)};
  memcpy(ids.data(), be, 16);
  auto bytes = frame(0xFF01, 16, ids);
  auto req = frame(0x42, 0);
  bytes.insert(bytes.end(), req.begin(), req.end());
  send_and_close(bytes);
  uvi_agent_comm_struct m = {0, 0, nullptr};
  uint8_t version = 0;
  ASSERT_EQ(recv_data_from_client(fds_[0], &m, &plain_, &version), 0);
  // The type must be that of the second frame; the flow-trace frame is used up on the way.
  EXPECT_EQ(m.reserved, 0x42);
  EXPECT_EQ(FlsGetFlowLogInfo()->flowId, 0x1122334455667788ULL);
  EXPECT_EQ(FlsGetFlowLogInfo()->parentSeqId, 42u);
}

TEST_F(PlainPair, RequestWithoutFlowFrameHasNoFlow) {
  send_and_close(frame(0x42, 0));
  uvi_agent_comm_struct m = {0, 0, nullptr};
  uint8_t version = 0;
  ASSERT_EQ(recv_data_from_client(fds_[0], &m, &plain_, &version), 0);
  // Another test may have left ids in the record, so this also shows that a request without a
  // flow-trace frame resets it.
  EXPECT_EQ(FlsGetFlowLogInfo()->flowId, ~0ULL);
  EXPECT_EQ(FlsGetFlowLogInfo()->parentSeqId, 0u);
}

TEST(PlainPortRule, OnlyWholeToolTypesPassWhileTlsIsOn) {
  struct Case {
    int32_t type;
    int tls;
    int expect;
  };
  // 0x501 and 0x53F are the ends of the tool range and 0x500 and 0x540 lie just outside it.
  // 0x10502 has a low half within the range but fails as a whole word. With TLS off everything
  // passes.
  constexpr Case cases[] = {
      {0x501, 1, 0}, {0x53F, 1, 0}, {0x500, 1, 1}, {0x540, 1, 1}, {0x10502, 1, 1},
      {0xFF01, 1, 1}, {0xF4C, 1, 1}, {0xF4C, 0, 0}, {0xFF01, 0, 0},
  };
  // This test does not use the fixture, so it restores the switch itself.
  int saved = g_agent_sys_val.norvane_openssl_switch;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type);
    g_agent_sys_val.norvane_openssl_switch = c.tls;
    EXPECT_EQ(norvane_openssl_chanle_msg_check(c.type), c.expect);
  }
  g_agent_sys_val.norvane_openssl_switch = saved;
}

TEST(SockIo, ErrorsCannotPassForAFullTransfer) {
  char b = 0;
  // A length of 1 used to collide with the error value 1.
  EXPECT_EQ(do_read(-1, &b, 1), -1);
  EXPECT_EQ(do_write(-1, &b, 1), -1);
  // Descriptor 0 may well be open, so here it is the null buffer that has to cause the -1.
  EXPECT_EQ(do_read(0, nullptr, 1), -1);
  int p[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, p), 0);
  ASSERT_EQ(write(p[1], "abc", 3), 3);
  close(p[1]);
  char buf[8];
  EXPECT_EQ(do_read(p[0], buf, sizeof(buf)), 3);  // peer closed: the count so far
  close(p[0]);
}

}  // namespace
