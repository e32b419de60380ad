// The network side on real UNIX sockets in a temp root: a block sent to this node's socket arrives at
// its module's entry with its segments, marked as from the network; black- and white-listed types and
// peers of another user are dropped.
#include "nrv_message_net.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "nrv_message_local.h"
#include "tvax_await.h"

namespace net_test {

constexpr uint8_t kMid = 91;
constexpr uint32_t kNid = 0x20007;

std::mutex g_mu;
std::vector<std::string> g_got;  // "type:body:from_net"

int entry(nrv_message_block_t *msg) {
  std::string body = msg->head.seg_num >= 1 && msg->seg_buf[0] != nullptr
                         ? std::string(msg->seg_buf[0], msg->head.seg_desc[0].length)
                         : "";
  {
    std::lock_guard<std::mutex> g(g_mu);
    g_got.push_back(std::to_string(msg->head.cmd_type) + ":" + body + ":" +
                    std::to_string(nrv_message_is_from_network(msg)));
  }
  nrv_message_free(msg);
  return 0;
}

std::vector<std::string> got() {
  std::lock_guard<std::mutex> g(g_mu);
  return g_got;
}

class MessageNet : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "nrv_net_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
    root_ = tmpl;
    ASSERT_TRUE(NrvMarkRoot(root_));
    setenv("NORVANE_ROOT", root_.c_str(), 1);
    nrv_message_set_module_entry(kMid, entry);
    nrv_message_set_segment_release([](void *seg) { free(seg); });
    nrv_message_net_set_segment_alloc([](uint8_t, uint32_t n) { return malloc(n); });
    ASSERT_EQ(0, nrv_message_net_start(kNid));
    std::lock_guard<std::mutex> g(g_mu);
    g_got.clear();
  }
  void TearDown() override {
    nrv_message_net_stop();
    nrv_message_net_set_black_list(nullptr, 0);
    nrv_message_net_set_white_list(nullptr, 0);
    nrv_message_net_set_allowed_uids(nullptr, 0);
    nrv_message_set_module_entry(kMid, nullptr);
    nrv_message_net_set_segment_alloc(nullptr);
    unsetenv("NORVANE_ROOT");
    std::filesystem::remove_all(root_);
  }
  static int send(uint32_t type, const std::string &body) {
    nrv_message_block_t *m = nrv_message_alloc(kMid);
    m->head.dst_nid = kNid;
    m->head.dst_mid = kMid;
    m->head.cmd_type = type;
    char *seg = static_cast<char *>(malloc(body.size() + 1));
    memcpy(seg, body.data(), body.size());
    m->seg_buf[0] = seg;
    m->head.seg_num = 1;
    m->head.seg_desc[0] = {1, static_cast<uint32_t>(body.size())};
    const int rc = nrv_message_net_send(0, m);
    nrv_message_free(m);
    return rc;
  }
  std::string root_;
};

TEST_F(MessageNet, ABlockReachesItsModuleMarkedAsFromTheNetwork) {
  struct stat st;
  ASSERT_EQ(0, stat((root_ + NRV_MSG_NET_DIR).c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  ASSERT_EQ(0, send(15, "hello"));
  ASSERT_EQ(0, send(16, std::string(70000, 'x')));
  ASSERT_TRUE(tvax_test::await([] { return got().size() == 2; }));
  std::vector<std::string> g = got();  // each connection is served on its own
  std::sort(g.begin(), g.end());
  EXPECT_EQ("15:hello:1", g[0]);
  EXPECT_TRUE(g[1] == "16:" + std::string(70000, 'x') + ":1") << g[1].size();
  // No node listens there: refused at once.
  nrv_message_block_t *m = nrv_message_alloc(kMid);
  m->head.dst_nid = kNid + 1;
  EXPECT_EQ(-1, nrv_message_net_send(0, m));
  nrv_message_free(m);
}

TEST_F(MessageNet, ListedTypesAreDropped) {
  const uint32_t black[] = {0x29500101u};
  nrv_message_net_set_black_list(black, 1);
  const uint64_t refused = nrv_message_net_refused();
  ASSERT_EQ(0, send(0x29500101u, "forged"));
  ASSERT_EQ(0, send(15, "kept"));
  ASSERT_TRUE(tvax_test::await([] { return !got().empty(); }));
  ASSERT_TRUE(tvax_test::await([&] { return nrv_message_net_refused() == refused + 1; }));
  const uint32_t white[] = {16};
  nrv_message_net_set_white_list(white, 1);
  ASSERT_EQ(0, send(15, "unlisted"));
  ASSERT_EQ(0, send(16, "listed"));
  ASSERT_TRUE(tvax_test::await([] { return got().size() == 2; }));
  // Each connection has its own thread: the unlisted block must be judged under this white list, not
  // after the next case has cleared it.
  ASSERT_TRUE(tvax_test::await([&] { return nrv_message_net_refused() == refused + 2; }));
  EXPECT_EQ("15:kept:1", got()[0]);
  EXPECT_EQ("16:listed:1", got()[1]);
}

// A peer running as another user is refused unless that user is allowed. Needs root to switch users.
TEST_F(MessageNet, APeerOfAnotherUserIsRefused) {
  // The peer is a forked child that changes its uid, which only root may do; CI runs as root.
  if (getuid() != 0) GTEST_SKIP() << "switching users needs root";
  const uid_t nobody = 65534;
  // The socket is opened to every account below: the root moves into a folder of that user's own (mode
  // 0700), which no other account can pass, and the listener starts there anew.
  nrv_message_net_stop();
  std::filesystem::remove_all(root_);
  std::string error;
  const std::string base = NrvMakeTempDirFor("nrv_net_", nobody, nobody, &error);
  ASSERT_NE("", base) << error;
  root_ = base + "/r";
  ASSERT_EQ(0, mkdir(root_.c_str(), 0700));
  ASSERT_TRUE(NrvMarkRoot(root_));
  setenv("NORVANE_ROOT", root_.c_str(), 1);
  ASSERT_EQ(0, nrv_message_net_start(kNid));
  // The folders down to the socket's, which the listener made with modes the caller's umask narrows.
  const std::filesystem::path dir = root_ + NRV_MSG_NET_DIR;
  for (std::filesystem::path d = dir.parent_path(); d.string().size() >= root_.size(); d = d.parent_path()) {
    ASSERT_EQ(0, chmod(d.c_str(), 0755)) << d;
  }
  ASSERT_EQ(0, chown(dir.c_str(), nobody, 0));
  char path[108];
  ASSERT_EQ(0, nrv_message_net_path(kNid, path, sizeof(path)));
  ASSERT_TRUE(NrvClosedAbove(path, nobody, &error)) << error;
  chmod(path, 0777);
  auto send_as_nobody = [&](const char *body) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(2);
      _exit(send(15, body) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  const uint64_t refused = nrv_message_net_refused();
  // The listener may refuse and close before the peer has written its block: the peer's own send then
  // fails too, so only the listener's count tells.
  const int first = send_as_nobody("other user");
  ASSERT_TRUE(first == 0 || first == 1) << first;
  ASSERT_TRUE(tvax_test::await([&] { return nrv_message_net_refused() == refused + 1; }));
  const uid_t allowed[] = {nobody};
  nrv_message_net_set_allowed_uids(allowed, 1);
  ASSERT_EQ(0, send_as_nobody("allowed user"));
  ASSERT_TRUE(tvax_test::await([] { return got().size() == 1; }));
  EXPECT_EQ("15:allowed user:1", got()[0]);
}

}  // namespace net_test
