#include "port_holder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <errno.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "peer_owner_fixture.h"
#include "program_copy.h"
#include "run_program.h"

namespace {

int FamilyOf(const char *ip) { return strchr(ip, ':') != nullptr ? AF_INET6 : AF_INET; }

sockaddr_storage AddrOf(const char *ip, uint16_t port, socklen_t *len) {
  sockaddr_storage ss{};
  if (FamilyOf(ip) == AF_INET) {
    auto *v4 = reinterpret_cast<sockaddr_in *>(&ss);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    inet_pton(AF_INET, ip, &v4->sin_addr);
    *len = sizeof(*v4);
  } else {
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&ss);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    inet_pton(AF_INET6, ip, &v6->sin6_addr);
    *len = sizeof(*v6);
  }
  return ss;
}

// A socket of a row on the port.
struct Sock {
  const char *ip = nullptr;  // null: none; "::" is dual-stack unless v6only
  bool v6only = false;
  bool connected = false;  // a connection's own end (to a listener of the same process) instead
};

// s bound to *port (0: one the kernel picks, written back), then listening, connected or left bound; its
// descriptors appended to fds. False with errno on failure.
bool MakeSock(const Sock &s, bool listening, uint16_t *port, std::vector<int> *fds) {
  const int family = FamilyOf(s.ip);
  const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  fds->push_back(fd);
  const int v6only = s.v6only ? 1 : 0;
  if (family == AF_INET6 && setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof(v6only)) != 0) return false;
  socklen_t len = 0;
  sockaddr_storage a = AddrOf(s.ip, *port, &len);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), len) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
    return false;
  }
  *port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in *>(&a)->sin_port
                                  : reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port);
  if (s.connected) {
    uint16_t to = 0;
    const int l = peer_test::ListenAs(geteuid(), &to);  // on another port
    if (l < 0) return false;
    fds->push_back(l);
    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    dest.sin_port = htons(to);
    dest.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd, reinterpret_cast<sockaddr *>(&dest), sizeof(dest)) == 0;
  }
  return !listening || listen(fd, 1) == 0;
}

// Whether a listener as the agent makes one (address reuse on; a [::] one dual-stack) can take ip:port now.
bool ListenerFits(const char *ip, uint16_t port) {
  const int fd = socket(FamilyOf(ip), SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  const int off = 0;
  socklen_t len = 0;
  const sockaddr_storage a = AddrOf(ip, port, &len);
  const bool fits = fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0 &&
                    (FamilyOf(ip) == AF_INET || setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off)) == 0) &&
                    bind(fd, reinterpret_cast<const sockaddr *>(&a), len) == 0 && listen(fd, 1) == 0;
  if (fd >= 0) close(fd);
  return fits;
}

bool HostHasIpv6() {
  std::vector<int> fds;
  uint16_t port = 0;
  const bool have = MakeSock({"::1"}, false, &port, &fds);
  for (const int fd : fds) close(fd);
  return have;
}

class PortHolderOf : public ::testing::TestWithParam<bool> {};

// The holder of a port where a listener could not bind is a socket that keeps it off there: another
// process's socket on the port at another address (a listener, or a connection's own end) holds nothing
// there and is never named. The holder is another process, its socket listening or only bound (a listener
// that failed half-way, a program that bound and went on), until it ends. Each row's sockets are checked
// against the kernel's own verdict: a listener as the agent makes one fits exactly where no holder is.
TEST_P(PortHolderOf, NamesTheProcessThatHoldsThePortUntilItLetsGo) {
  const bool listening = GetParam();
  // The only-bound rows are skipped on a kernel whose socket diagnosis lists no socket only bound (before
  // 6.8): such a socket is then in no table the look-up can read, and nobody can be named.
  if (!listening && !peer_test::KernelDumpsBoundSockets()) {
    GTEST_SKIP() << "this kernel does not list sockets only bound";
  }
  struct Case {
    const char *name;
    const char *at;  // where the listener binds
    Sock holder;
    Sock others[2];  // another process's, on the port at other addresses: always listening or connected
    char by_tables;  // who the tables' text names: 'h' the holder, 'o' the other process, '-' no one
  };
  const Case cases[] = {
      {"127.0.0.1 held there; others on 127.0.0.2 and an IPv6-only [::]", "127.0.0.1", {"127.0.0.1"},
       {{"127.0.0.2"}, {"::", true}}, 'h'},
      {"127.0.0.1 held by no one; others on 127.0.0.2 and ::1", "127.0.0.1", {}, {{"127.0.0.2"}, {"::1"}}, '-'},
      // The text does not show IPv6-only: there the socket counts as dual-stack.
      {"127.0.0.1 held by no one; another on an IPv6-only [::]", "127.0.0.1", {}, {{"::", true}}, 'o'},
      {"127.0.0.1 held by no one; a connection's own end on 127.0.0.2", "127.0.0.1", {}, {{"127.0.0.2", false, true}},
       '-'},
      {"127.0.0.1 held by 0.0.0.0; another on ::1", "127.0.0.1", {"0.0.0.0"}, {{"::1"}}, 'h'},
      {"127.0.0.1 held by a dual-stack [::]", "127.0.0.1", {"::"}, {}, 'h'},
      {"127.0.0.1 held by ::ffff:127.0.0.1; another on 127.0.0.2", "127.0.0.1", {"::ffff:127.0.0.1"}, {{"127.0.0.2"}},
       'h'},
      {"0.0.0.0 held on 127.0.0.2; another on ::1", "0.0.0.0", {"127.0.0.2"}, {{"::1"}}, 'h'},
      {"0.0.0.0 held on ::ffff:127.0.0.2; another on ::1", "0.0.0.0", {"::ffff:127.0.0.2"}, {{"::1"}}, 'h'},
      {"0.0.0.0 held by no one; another on ::1", "0.0.0.0", {}, {{"::1"}}, '-'},
      {"::1 held there; another on 0.0.0.0", "::1", {"::1"}, {{"0.0.0.0"}}, 'h'},
      {"::1 held by an IPv6-only [::]; another on 127.0.0.1", "::1", {"::", true}, {{"127.0.0.1"}}, 'h'},
      {"::1 held by no one; others on 127.0.0.2 and ::ffff:127.0.0.1", "::1", {}, {{"127.0.0.2"}, {"::ffff:127.0.0.1"}},
       '-'},
      {"a dual-stack [::] held on 127.0.0.2", "::", {"127.0.0.2"}, {}, 'h'},
  };
  const bool ipv6 = HostHasIpv6();
  for (const bool diag : {true, false}) {
    if (!diag && !listening) continue;  // the tables' text lists no socket only bound
    port_holder_test_lookups(diag);
    for (const Case &c : cases) {
      bool v6 = FamilyOf(c.at) == AF_INET6 || (c.holder.ip != nullptr && FamilyOf(c.holder.ip) == AF_INET6);
      for (const Sock &o : c.others) v6 = v6 || (o.ip != nullptr && FamilyOf(o.ip) == AF_INET6);
      if (v6 && !ipv6) continue;  // a host without IPv6
      SCOPED_TRACE(std::string(c.name) + (diag ? ", socket diagnosis" : ", socket tables"));
      std::unique_ptr<peer_test::SocketKeeper> holder;
      std::unique_ptr<peer_test::SocketKeeper> other;
      uint16_t port = 0;
      PortHolder found;
      bool named = false;
      bool fits = false;
      std::string failed;  // a socket that could not be made otherwise than on a taken port, and why
      const bool made = peer_test::OnOnePort([&] {
        holder.reset();
        other.reset();
        port = peer_test::PortFreeOnEveryAddress();  // 0: the first socket takes a port the kernel picks
        std::vector<int> mine;
        std::vector<int> theirs;
        const auto make = [&](const Sock &s, bool listen_it, std::vector<int> *fds) {
          const bool first = port == 0;
          if (MakeSock(s, listen_it, &port, fds)) return true;
          if (errno != EADDRINUSE || first) failed = std::string(s.ip) + ": " + strerror(errno);
          return false;
        };
        bool ok = c.holder.ip == nullptr || make(c.holder, listening, &mine);
        for (const Sock &o : c.others) ok = ok && (o.ip == nullptr || make(o, true, &theirs));
        if (ok) {
          holder = std::make_unique<peer_test::SocketKeeper>("port_keeper", mine);
          other = std::make_unique<peer_test::SocketKeeper>("port_other", theirs);
        }
        for (const int fd : mine) close(fd);
        for (const int fd : theirs) close(fd);
        if (!ok) return !failed.empty();  // another program holds the port on one of the addresses: again
        socklen_t len = 0;
        const sockaddr_storage at = AddrOf(c.at, port, &len);
        named = port_holder_find(reinterpret_cast<const sockaddr *>(&at), &found);
        fits = ListenerFits(c.at, port);
        // Another program's socket that keeps the listener off (bound there meanwhile) is a holder too:
        // again, on another port. It shows as a holder that is none of the row's, or, in a row without a
        // holder, as the kernel's refusal whoever is named (the tables' text may name the row's other).
        const bool foreign =
            (named && found.pid != holder->pid() && found.pid != other->pid()) || (!fits && !c.holder.ip);
        return !foreign;
      });
      ASSERT_TRUE(made) << "the port was taken by another program at each of " << peer_test::kSamePortTries
                        << " tries (or a socket of the row keeps the listener off)";
      ASSERT_EQ("", failed);
      ASSERT_GT(holder->pid(), 0);
      ASSERT_GT(other->pid(), 0);
      EXPECT_EQ(c.holder.ip == nullptr, fits) << "the kernel's own verdict";
      const char want = diag ? (c.holder.ip != nullptr ? 'h' : '-') : c.by_tables;
      const char got = !named ? '-' : found.pid == holder->pid() ? 'h' : 'o';
      EXPECT_EQ(want, got) << (named ? port_holder_text(found) : "none");
      if (want == 'h' && got == 'h') {
        EXPECT_EQ(getuid(), found.uid);
        EXPECT_EQ("pid " + std::to_string(holder->pid()) + " (port_keeper)", port_holder_text(found));
      }
      if (c.holder.ip == nullptr) continue;
      // Let go: not named any more (the port free there, or taken by whatever came next, never the child).
      const pid_t was = holder->pid();
      holder->LetGo();
      socklen_t len = 0;
      const sockaddr_storage at = AddrOf(c.at, port, &len);
      PortHolder gone;
      EXPECT_FALSE(port_holder_find(reinterpret_cast<const sockaddr *>(&at), &gone) && gone.pid == was)
          << port_holder_text(gone);
    }
  }
  port_holder_test_lookups(true);
}

INSTANTIATE_TEST_SUITE_P(States, PortHolderOf, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return std::string(info.param ? "Listening" : "OnlyBound");
                         });

// scripts/bound-port-holders, which run-sandbox asks before it starts an agent on 127.0.0.1, keeps a copy
// of the rule in its own language: it lists a socket on the port, listening or only bound, exactly where
// port_holder_find names it for a listener on 127.0.0.1, which is where the kernel keeps that listener off.
TEST(BoundPortHolders, ListsTheSocketsThatTheLookUpNamesFor127001) {
  struct Case {
    Sock sock;
    bool keeps_off;  // a listener off 127.0.0.1
  };
  const Case cases[] = {
      {{"127.0.0.1"}, true},         {{"127.0.0.2"}, false},        {{"0.0.0.0"}, true},
      {{"::ffff:127.0.0.1"}, true},  {{"::ffff:0.0.0.0"}, true},    {{"::ffff:127.0.0.2"}, false},
      {{"::"}, true},                {{"::", true}, false},         {{"::1"}, false},
  };
  const std::string script = std::string(NRV_SOURCE_DIR) + "/scripts/bound-port-holders";
  const bool ipv6 = HostHasIpv6();
  for (const bool listening : {true, false}) {
    if (!listening && !peer_test::KernelDumpsBoundSockets()) continue;  // no socket only bound is listed
    for (const Case &c : cases) {
      if (FamilyOf(c.sock.ip) == AF_INET6 && !ipv6) continue;  // a host without IPv6
      SCOPED_TRACE(std::string(c.sock.ip) + (c.sock.v6only ? ", IPv6-only" : "") +
                   (listening ? ", listening" : ", only bound"));
      std::vector<int> fds;
      uint16_t port = 0;
      bool named = false;
      bool fits = false;
      std::string failed;
      const bool made = peer_test::OnOnePort([&] {
        for (const int fd : fds) close(fd);
        fds.clear();
        port = peer_test::PortFreeOnEveryAddress();
        if (!MakeSock(c.sock, listening, &port, &fds)) {
          if (errno == EADDRINUSE && port != 0) return false;  // taken meanwhile: again
          failed = strerror(errno);
          return true;
        }
        socklen_t len = 0;
        const sockaddr_storage at = AddrOf("127.0.0.1", port, &len);
        PortHolder found;
        named = port_holder_find(reinterpret_cast<const sockaddr *>(&at), &found);
        fits = ListenerFits("127.0.0.1", port);
        // Another program's socket on 127.0.0.1 and the port: again, on another port.
        return !(named && found.pid != getpid()) && (fits || c.keeps_off);
      });
      ASSERT_EQ("", failed);
      ASSERT_TRUE(made) << "the port was taken on 127.0.0.1 by another program at each of "
                        << peer_test::kSamePortTries << " tries";
      struct stat st {};
      ASSERT_EQ(0, fstat(fds.front(), &st));
      std::vector<std::string> argv{script, std::to_string(port)};
      if (listening) argv.insert(argv.begin() + 1, "--listening");
      const NrvProgramRun r = NrvRunProgram(argv);
      for (const int fd : fds) close(fd);
      ASSERT_TRUE(r.Exited(0)) << r.why << r.err;
      bool listed = false;
      std::istringstream lines(r.out);
      for (std::string uid, inode; lines >> uid >> inode;) {
        listed = listed || inode == std::to_string(st.st_ino);
      }
      EXPECT_EQ(c.keeps_off, !fits) << "the kernel's own verdict";
      EXPECT_EQ(c.keeps_off, named) << "port_holder_find";
      EXPECT_EQ(c.keeps_off, listed) << "the script said:\n" << r.out;
    }
  }
}

// A second start of a root whose agent runs names that agent beside the port's holder, but only where
// it is proven the root's own: this account's process of a program named norvane_agent, started with
// NORVANE_ROOT naming this root (by any name that leads to it). The name proves nothing: another
// account's norvane_agent of the root, one of another root or of none, another program of the root, and
// one started with a second NORVANE_ROOT that names another root are not it. (A copy of sleep stands for
// each program; the holder is given by its pid, as port_holder_find names it.)
TEST(PortHolderRootAgent, IsSaidOnlyWhereTheHolderIsProvenTheRootsAgent) {
  std::string error;
  const std::string root = NrvMakeTempDir("root.");
  const std::string other = NrvMakeTempDir("other.");
  ASSERT_FALSE(root.empty() || other.empty());
  const std::string link = root + ".link";
  ASSERT_EQ(0, symlink(root.c_str(), link.c_str()));
  NrvRemoveAtExit(link);
  const std::string agent_program = NrvSleepCopyNamed("norvane_agent", -1, -1, &error);
  ASSERT_FALSE(agent_program.empty()) << error;
  const std::string named_else = NrvSleepCopyNamed("nrv_other", -1, -1, &error);
  ASSERT_FALSE(named_else.empty()) << error;
  const uid_t nobody = 65534;
  std::string nobody_program;
  if (geteuid() == 0) {
    nobody_program = NrvSleepCopyNamed("norvane_agent", nobody, nobody, &error);
    ASSERT_FALSE(nobody_program.empty()) << error;
  }
  struct Case {
    const char *name;
    const std::string *program;
    std::vector<std::string> env;
    bool as_nobody;  // run by user 65534 (from root only)
    bool said;
  };
  const Case cases[] = {
      {"this account's norvane_agent of the root", &agent_program, {"NORVANE_ROOT=" + root}, false, true},
      {"its root named through a link", &agent_program, {"NORVANE_ROOT=" + link}, false, true},
      {"of another root", &agent_program, {"NORVANE_ROOT=" + other}, false, false},
      {"of no root", &agent_program, {"PATH=/usr/bin:/bin"}, false, false},
      {"a second NORVANE_ROOT naming another root", &agent_program,
       {"NORVANE_ROOT=" + root, "NORVANE_ROOT=" + other}, false, false},
      {"a relative NORVANE_ROOT", &agent_program, {"NORVANE_ROOT=."}, false, false},
      {"another program of the root", &named_else, {"NORVANE_ROOT=" + root}, false, false},
      {"another account's norvane_agent of the root", &nobody_program, {"NORVANE_ROOT=" + root}, true, false},
  };
  const char *was = getenv("NORVANE_ROOT");
  const std::string before = was != nullptr ? was : "";
  ASSERT_EQ(0, setenv("NORVANE_ROOT", root.c_str(), 1));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.as_nobody && geteuid() != 0) {
      printf("SKIP %s: a process of user 65534's needs root\n", c.name);
      continue;
    }
    peer_test::ProgramKeeper p(*c.program, c.env, {}, c.as_nobody ? nobody : static_cast<uid_t>(-1));
    ASSERT_GT(p.pid(), 0) << p.why();
    PortHolder h{c.as_nobody ? nobody : geteuid(), p.pid(), "norvane_agent"};
    EXPECT_EQ(c.said, port_holder_is_root_agent(h));
    EXPECT_EQ(c.said ? "the root's agent (pid " + std::to_string(p.pid()) + ") runs" : "",
              port_holder_root_agent_text(h));
  }
  // No process told (the socket's owner alone), or none of this account's socket: nothing is said.
  EXPECT_EQ("", port_holder_root_agent_text(PortHolder{geteuid(), 0, ""}));
  {
    peer_test::ProgramKeeper p(agent_program, {"NORVANE_ROOT=" + root});
    ASSERT_GT(p.pid(), 0) << p.why();
    EXPECT_TRUE(port_holder_is_root_agent(PortHolder{geteuid(), p.pid(), "norvane_agent"}));
    EXPECT_FALSE(port_holder_is_root_agent(PortHolder{geteuid() + 1, p.pid(), "norvane_agent"}));
    // Outside a sandbox (no root set) nothing is a root's agent.
    ASSERT_EQ(0, unsetenv("NORVANE_ROOT"));
    EXPECT_FALSE(port_holder_is_root_agent(PortHolder{geteuid(), p.pid(), "norvane_agent"}));
  }
  if (was != nullptr) {
    setenv("NORVANE_ROOT", before.c_str(), 1);
  } else {
    unsetenv("NORVANE_ROOT");
  }
}

}  // namespace
