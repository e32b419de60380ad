// Set-up of the components' endpoint: refused with nothing left behind when its port is held, and its
// bound the components' port's part of the agent's descriptors.
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "config/oru_sys_val.h"
#include "core/agent_fd_budget.h"
#include "net_adapter/comm_link.h"
#include "tvax_await.h"

namespace {

// Entries of a /proc/self folder (threads, descriptors), the folder's own descriptor not counted.
int Entries(const char *dir) {
  DIR *d = opendir(dir);
  if (d == nullptr) return -1;
  int n = 0;
  while (const dirent *e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return strcmp(dir, "/proc/self/fd") == 0 ? n - 1 : n;
}

TEST(CommEndpoint, AFailedSetUpLeavesNoThreadOrDescriptorBehind) {
  const int held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  ASSERT_EQ(0, bind(held, reinterpret_cast<sockaddr *>(&a), sizeof(a)));
  ASSERT_EQ(0, listen(held, 1));
  ASSERT_EQ(0, getsockname(held, reinterpret_cast<sockaddr *>(&a), &len));
  const agent_sys_val saved = g_agent_sys_val;
  g_agent_sys_val.cluster_ip_family = 0;
  g_agent_sys_val.service_port = ntohs(a.sin_port);
  TvucMgr *const before_mgr = rep_comm.CommMgr;
  ASSERT_EQ(1, rep_comm_init());  // whatever a first run starts once (the run log's own) is started now
  const int threads = Entries("/proc/self/task");
  const int fds = Entries("/proc/self/fd");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(1, rep_comm_init());
  // A joined thread leaves /proc a moment after its join returns: one of a failed set-up may still be
  // listed at either count.
  EXPECT_TRUE(tvax_test::await([&] { return Entries("/proc/self/task") <= threads; }, std::chrono::seconds(10)))
      << Entries("/proc/self/task") << " threads, " << threads << " before";
  EXPECT_EQ(fds, Entries("/proc/self/fd"));
  EXPECT_EQ(before_mgr, rep_comm.CommMgr) << "a failed set-up replaced the endpoint";
  g_agent_sys_val = saved;
  close(held);
}

// Connections to a loop-back port the endpoint closed (end of stream or reset) within a bounded wait
// for the first `want` of them.
int ClosedWithin(const std::vector<int> &fds, int want, std::chrono::seconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  std::vector<int> open = fds;
  int closed = 0;
  while (closed < want && !open.empty() && std::chrono::steady_clock::now() < until) {
    std::vector<pollfd> p;
    for (int fd : open) p.push_back({fd, POLLIN, 0});
    if (poll(p.data(), p.size(), 100) <= 0) continue;
    open.clear();
    for (const pollfd &q : p) {
      char c;
      const ssize_t n = q.revents == 0 ? -1 : recv(q.fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
      if (q.revents != 0 && (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))) {
        ++closed;
      } else {
        open.push_back(q.fd);
      }
    }
  }
  return closed;
}

TEST(CommEndpoint, TheComponentsPortTakesItsPartOfTheDescriptors) {
  nrv_core::fd_budget b;
  b.components = {4, 1};
  nrv_core::TEST_set_fd_budget(&b);
  const agent_sys_val saved = g_agent_sys_val;
  g_agent_sys_val.cluster_ip_family = 0;
  g_agent_sys_val.service_port = 0;
  TvucMgr *const before_mgr = rep_comm.CommMgr;
  const nrv_u64 before_eid = rep_comm.localEid;
  TvucEidObj *const before_obj = rep_comm.local_eidObj;
  ASSERT_EQ(0, rep_comm_init());
  nrv_core::TEST_set_fd_budget(nullptr);
  const uint16_t port = tvuc_listen_port_get(rep_comm.local_eidObj);
  ASSERT_NE(0, port);
  // The test's own user: only the whole bound holds it back.
  std::vector<int> fds;
  for (int i = 0; i < 6; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)));
    fds.push_back(fd);
  }
  EXPECT_EQ(2, ClosedWithin(fds, 2, std::chrono::seconds(20)));
  for (int fd : fds) close(fd);
  (void)tvuc_all_fini(rep_comm.CommMgr);
  rep_comm.CommMgr = before_mgr;
  rep_comm.localEid = before_eid;
  rep_comm.local_eidObj = before_obj;
  g_agent_sys_val = saved;
}

}  // namespace
