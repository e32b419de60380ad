// Control-socket tests. The socket's abstract name is fixed, one per network namespace, so these are a
// test program of their own, run in a namespace of its own (OWN_NETWORK, tests/support/own_network).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "root_log.h"
#include "root_path.h"
#include "test_support.h"
#include "vemra_service.h"

extern char **environ;

namespace {

using sorrelin_test::ReadFile;
using sorrelin_test::SandboxRoot;

// Under the queue's lock, where the service's threads move the offsets.
int QueuedCount() {
  if (g_requestMsgQue == nullptr) return 0;
  pthread_mutex_lock(&g_requestMsgQue->pendingMsgQueLock);
  const int n =
      (g_requestMsgQue->tailOffset - g_requestMsgQue->headOffset + ROOT_MSG_QUE_SLOTS) % ROOT_MSG_QUE_SLOTS;
  pthread_mutex_unlock(&g_requestMsgQue->pendingMsgQueLock);
  return n;
}

// A running sender: started from exe with argv[0] = shownName; kept alive until Stop.
class Sender {
 public:
  // bytes < 0: the whole message.
  Sender(const std::string &exe, const std::string &shownName, int count, int type, int redundancy, int bytes = -1) {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string c = std::to_string(count), t = std::to_string(type), r = std::to_string(redundancy);
    std::string b = std::to_string(bytes);
    char *argv[] = {const_cast<char *>(shownName.c_str()), c.data(), t.data(), r.data(),
                    bytes < 0 ? nullptr : b.data(), nullptr};
    spawned_ = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    // The sender prints how many datagrams it sent once they are all in the socket's queue.
    char buf[32] = {0};
    ssize_t n = spawned_ ? read(out[0], buf, sizeof(buf) - 1) : -1;
    close(out[0]);
    sent_ = n > 0 ? atoi(buf) : -1;
  }
  ~Sender() {
    close(stdin_);
    if (spawned_) waitpid(pid_, nullptr, 0);
  }
  int sent() const { return sent_; }

 private:
  pid_t pid_ = -1;
  bool spawned_ = false;
  int stdin_ = -1;
  int sent_ = -1;
};

class ControlSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The control socket takes requests from root only, so the test must be root to be let in; CI
    // runs as root.
    if (geteuid() != 0) GTEST_SKIP() << "the permitted sender must run as root";
    ASSERT_EQ(0, InitMsgQue());
    ASSERT_EQ(0, CreateUnixDomainSocketForRoot());
    std::filesystem::create_directories(root_.Path("/run/log/sorrelin_log"));
    permitted_ = root_.Path(g_vemraProcessName);
    std::filesystem::create_directories(std::filesystem::path(permitted_).parent_path());
    std::filesystem::copy_file(sender_, permitted_);
    std::filesystem::permissions(permitted_, std::filesystem::perms(0755));
  }
  void TearDown() override { TEST_ResetVemraService(); }

  SandboxRoot root_;
  std::string sender_ = std::string(NRV_BIN_DIR) + "/sorrelin_vemra_sender";
  std::string permitted_;
};

TEST_F(ControlSocketTest, PermittedSenderIsQueued) {
  Sender s(permitted_, permitted_, 1, 0, 0);
  ASSERT_EQ(1, s.sent());
  RecvMsgFromSocket(g_LcSockCtlFd);
  EXPECT_EQ(1, QueuedCount());
  MSG_FROM_VEMRA *msg = GetMsgFromQue();
  ASSERT_NE(nullptr, msg);
  EXPECT_EQ(0, msg->msgType);
  free(msg);
}

TEST_F(ControlSocketTest, OnlyWholeMessagesAreQueued) {
  // The sender's message is a system-disk error on a redundant node (type 0, redundancy 0): what a
  // zero-filled short datagram would also read as.
  struct Case {
    int bytes;
    bool queued;
  };
  constexpr Case kCases[] = {
      {0, false}, {1, false}, {4, false}, {5, false}, {(int)sizeof(MSG_FROM_VEMRA) - 1, false},
      {(int)sizeof(MSG_FROM_VEMRA), true},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.bytes);
    Sender s(permitted_, permitted_, 1, 0, 0, c.bytes);
    ASSERT_EQ(1, s.sent());
    RecvMsgFromSocket(g_LcSockCtlFd);
    EXPECT_EQ(c.queued ? 1 : 0, QueuedCount());
    if (QueuedCount() > 0) free(GetMsgFromQue());
  }
  std::string log = ReadFile(root_.Path(ROOT_RUN_LOG_FILE));
  EXPECT_NE(std::string::npos, log.find("Short msg from control socket len(4), need 260.")) << log;
}

TEST_F(ControlSocketTest, ForgedCommandLineIsDropped) {
  // Another program that names itself the permitted path in argv[0]: the kernel's record of its
  // executable gives it away.
  Sender s(sender_, permitted_, 1, 0, 0);
  ASSERT_EQ(1, s.sent());
  RecvMsgFromSocket(g_LcSockCtlFd);
  EXPECT_EQ(0, QueuedCount());
  std::string log = ReadFile(root_.Path(ROOT_RUN_LOG_FILE));
  EXPECT_NE(std::string::npos, log.find("Received credentials pid=")) << log;
  EXPECT_NE(std::string::npos, log.find("Bad msg pid from control socket fd(")) << log;
}

TEST_F(ControlSocketTest, ReceivingThreadQueuesUntilFull) {
  ASSERT_EQ(0, StartSocketService());
  {
    Sender s(permitted_, permitted_, 3, 0, 0);
    ASSERT_EQ(3, s.sent());
    EXPECT_TRUE(sorrelin_test::WaitFor([] { return QueuedCount() == 3; }));
  }
}

}  // namespace
