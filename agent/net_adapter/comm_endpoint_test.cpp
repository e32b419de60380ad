// Set-up of the components' endpoint when its port is held: refused, with nothing left behind.
#include <arpa/inet.h>
#include <dirent.h>
#include <string.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "config/oru_sys_val.h"
#include "net_adapter/comm_link.h"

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
  EXPECT_EQ(threads, Entries("/proc/self/task"));
  EXPECT_EQ(fds, Entries("/proc/self/fd"));
  EXPECT_EQ(before_mgr, rep_comm.CommMgr) << "a failed set-up replaced the endpoint";
  g_agent_sys_val = saved;
  close(held);
}

}  // namespace
