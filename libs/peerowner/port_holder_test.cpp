#include "port_holder.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <sys/wait.h>

#include <string>
#include <unistd.h>

namespace {

// A socket on a free loop-back port, listening or only bound; its port in *port.
int BindAFreePort(bool listening, uint16_t *port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || (listening && listen(fd, 1) != 0) ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// Whether socket diagnosis dumps sockets that are only bound (kernels from 6.8 on).
bool KernelDumpsBoundSockets() {
  utsname u{};
  int major = 0;
  int minor = 0;
  return uname(&u) == 0 && sscanf(u.release, "%d.%d", &major, &minor) == 2 && (major > 6 || (major == 6 && minor >= 8));
}

class PortHolderOf : public ::testing::TestWithParam<bool> {};

// The holder is another process: the child keeps the only socket on the port, listening or only bound
// (a listener that failed half-way, a program that bound and went on), until the parent closes the
// pipe. Asked for either family, the IPv4 socket is found.
TEST_P(PortHolderOf, NamesTheProcessThatHoldsThePortUntilItLetsGo) {
  const bool listening = GetParam();
  if (!listening && !KernelDumpsBoundSockets()) GTEST_SKIP() << "this kernel does not list sockets only bound";
  uint16_t port = 0;
  const int fd = BindAFreePort(listening, &port);
  ASSERT_GE(fd, 0);
  int hold[2];
  int ready[2];
  ASSERT_EQ(0, pipe(hold));
  ASSERT_EQ(0, pipe(ready));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    prctl(PR_SET_NAME, "port_keeper");
    close(hold[1]);
    close(ready[0]);
    (void)!write(ready[1], "r", 1);
    char c;
    while (read(hold[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  close(fd);
  close(hold[0]);
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(1, read(ready[0], &c, 1));
  close(ready[0]);
  for (const int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family == AF_INET ? "asked as IPv4" : "asked as IPv6");
    PortHolder h;
    ASSERT_TRUE(port_holder_find(family, port, &h));
    EXPECT_EQ(child, h.pid);
    EXPECT_EQ(getuid(), h.uid);
    EXPECT_EQ("pid " + std::to_string(child) + " (port_keeper)", port_holder_text(h));
  }
  close(hold[1]);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  // Free now (or taken by whatever came next, never the child).
  PortHolder gone;
  EXPECT_FALSE(port_holder_find(AF_INET, port, &gone) && gone.pid == child) << port_holder_text(gone);
}

INSTANTIATE_TEST_SUITE_P(States, PortHolderOf, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return std::string(info.param ? "Listening" : "OnlyBound");
                         });

}  // namespace
