// One running agent, talked to over its two ports: what is answered, with what, and what is dropped.
// These cases only read, so they share one agent started once for the suite.
#include <arpa/inet.h>
#include <dirent.h>
#include <sched.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent_harness.h"
#include "peerowner/peer_owner_fixture.h"
#include "program/program_tables.h"

namespace agent_prog {
namespace {

constexpr int32_t kNotSupported = 33759869;  // 0x203227D: no handler for the code and version
constexpr int32_t kNoSupportVersion = 543020;

class AgentRequests : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    BecomeSubreaper();
    box_ = new Sandbox();
    agent_ = new AgentProcess(box_);
    std::string why;
    int port = PickPortPair();
    if (port < 0) {
      failure_ = new std::string("no free port pair");
    } else if (!box_->Lay(port, &why) || !agent_->Start(&why)) {
      failure_ = new std::string(why);
    } else {
      // The logs of a quiet start, before any case sends a request: taken once the key push to the
      // absent device monitor has been tried three times (its backed-off tries 1 and 3 s apart), so
      // that every retry loop of the start has had its repeats, and the sub-health log has written out
      // the monitor's absence (both logs reach their files on the log tick).
      WaitFor(
          [] {
            return Count(box_->RunLog(), "get_domain_list:parse result: domain_id=") >= 3 &&
                   Count(box_->SubHealthLog(), "dev_mon fail") >= 1;
          },
          120s);
      quiet_logs_ = new std::string[2]{box_->RunLog(), box_->SubHealthLog()};
    }
  }
  static void TearDownTestSuite() {
    delete agent_;  // kills and reaps the daemon
    agent_ = nullptr;
    delete box_;
    box_ = nullptr;
    delete failure_;
    failure_ = nullptr;
    delete[] quiet_logs_;
    quiet_logs_ = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(nullptr, failure_) << *failure_;
    client_ = std::make_unique<Client>(*box_);
  }
  void TearDown() override {
    ExpectNoSanitizerReport(*box_);
  }

  // The agent is alive and answers on both ports.
  void ExpectServing() {
    ASSERT_TRUE(agent_->Alive()) << box_->RunLog();
    Reply tls = client_->Tls(Frame(0xF4C));
    EXPECT_TRUE(tls.Answered() && tls.status() == kOk) << tls.Describe();
    Reply plain = client_->Plain(Frame(0x511));
    EXPECT_TRUE(plain.Answered() && plain.status() == kNoRow) << plain.Describe();
  }

  static Sandbox *box_;
  static AgentProcess *agent_;
  static std::string *failure_;
  static std::string *quiet_logs_;  // the run and sub-health logs before the first request
  std::unique_ptr<Client> client_;
};

Sandbox *AgentRequests::box_ = nullptr;
AgentProcess *AgentRequests::agent_ = nullptr;
std::string *AgentRequests::failure_ = nullptr;
std::string *AgentRequests::quiet_logs_ = nullptr;

// A healthy start in a sandbox is quiet: the peers a sandbox lacks (device monitor, storage processes,
// DIDO service, management service) are each logged once when found missing, never once per try, so
// that a person's own bad request is not lost among them. No call site writes a second ERROR line.
TEST_F(AgentRequests, AQuietStartRepeatsNoErrorLine) {
  ASSERT_NE(nullptr, quiet_logs_);
  const char *names[] = {"run log", "sub-health log"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    const std::string &log = quiet_logs_[i];
    // Each ERROR line by its call site and text, its numbers left out: a line of the same site saying
    // the same but for an id, a count or a port is a repeat.
    std::map<std::string, int> seen;
    std::string repeated;
    for (size_t at = 0, end; at < log.size(); at = end + 1) {
      end = log.find('\n', at);
      if (end == std::string::npos) end = log.size();
      const std::string line = log.substr(at, end - at);
      const size_t error = line.find("] [ERROR] [");
      if (error == std::string::npos) continue;
      const size_t site = line.find("] [", error + 11);
      if (site == std::string::npos) continue;
      std::string key;
      for (char ch : line.substr(site)) {
        if (ch < '0' || ch > '9') key += ch;
      }
      if (++seen[key] == 2) repeated += line + "\n";
    }
    EXPECT_EQ("", repeated) << "ERROR lines repeated in a quiet start";
  }
  // The device monitor's absence is there, once, naming it.
  EXPECT_EQ(1u, Count(quiet_logs_[0], "SendBlob:send tesk to devmon fail,code=0x44")) << quiet_logs_[0];
  EXPECT_EQ(1u, Count(quiet_logs_[1], "dev_mon fail")) << quiet_logs_[1];
}

// A healthy start fits the run log's flow control: nothing of it is dropped, and each start step of
// both tables has its line.
TEST_F(AgentRequests, AHealthyStartLosesNoLine) {
  ASSERT_NE(nullptr, quiet_logs_);
  const std::string &log = quiet_logs_[0];
  EXPECT_EQ(std::string::npos, log.find("flow controlled")) << log;
  struct Table {
    const char *kind;
    size_t steps;
  };
  for (const Table &t : {Table{"module", UVO_MODULE_STEP_NUM}, Table{"service", UVO_SERVICE_STEP_NUM}}) {
    for (size_t i = 0; i < t.steps; ++i) {
      const std::string step = std::string("UVO_INIT: Init uvo ") + t.kind + " step (" + std::to_string(i) + ":";
      EXPECT_EQ(1u, Count(log, step)) << step;
    }
  }
  EXPECT_EQ(1u, Count(log, "UVO_INIT: Start norvane agent end."));
  // The settings files a node has are laid: no ERROR line says one of them is missing.
  std::string errors;
  for (size_t at = 0, end; at < log.size(); at = end + 1) {
    end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    if (line.find("] [ERROR] [") != std::string::npos) errors += line + "\n";
  }
  for (const char *missing : {"conf/agent_shm.cfg", "norvane_agent_highrisk_type.cfg",
                              "Can't get sys openssl high-risk operation switch", "service_vol.cfg",
                              "Can't agent_get_thread_pool_num"}) {
    EXPECT_EQ(std::string::npos, errors.find(missing)) << missing << "\n" << errors;
  }
}

// The run log's buffer (32 KiB) holds what is logged between two write-outs, and a quick start is
// written out in one: what a healthy start hands the run log, from its first line to its last, stays
// under 28 KiB with the sandbox root counted at 60 characters (a usual length; the root is in many
// lines) and every thread id at 7 digits (the most a kernel gives). The sandbox's run log keeps every
// line (flow control off), so its text is what was handed.
TEST_F(AgentRequests, AHealthyStartLeavesRoomInTheRunLogBuffer) {
  ASSERT_NE(nullptr, quiet_logs_);
  const std::string &log = quiet_logs_[0];
  const size_t last = log.find("UVO_INIT: Start norvane agent end.");
  ASSERT_NE(std::string::npos, last) << log;
  constexpr long kRootLength = 60;
  constexpr long kThreadIdLength = 7;
  std::string start;
  long padding = 0;
  for (size_t at = 0, end; at <= last; at = end + 1) {
    end = log.find('\n', at);
    const std::string line = log.substr(at, end - at + 1);
    // The separation writes the version line again at the top of the new file: the tick's, not the start's.
    if (at != 0 && line.rfind("Norvane Agent: version=", 0) == 0) continue;
    start += line;
    // "[date:ms] %7s [tid] ...": the thread id follows the level's tag.
    const size_t tag = line.find("] [", 26);
    const size_t tid_end = tag == std::string::npos ? tag : line.find(']', tag + 3);
    if (line[0] == '[' && tid_end != std::string::npos) padding += kThreadIdLength - static_cast<long>(tid_end - tag - 3);
  }
  const long roots = static_cast<long>(Count(start, box_->dir()));
  padding += roots * (kRootLength - static_cast<long>(box_->dir().size()));
  const long bytes = static_cast<long>(start.size()) + padding;
  EXPECT_LT(bytes, 28 * 1024) << roots << " roots in\n" << start;
}

// What a healthy start keeps out of the run log, each a line or more of every start: details a debug line
// holds, the defaults the system log takes, and what another line of the start already says.
TEST_F(AgentRequests, AHealthyStartKeepsDetailsOutOfTheRunLog) {
  ASSERT_NE(nullptr, quiet_logs_);
  const std::string &log = quiet_logs_[0];
  struct Detail {
    const char *text;
    const char *why;
  };
  constexpr Detail kDetails[] = {
      {"Can't get m2 p_name=", "a missing M.2 setting's default is said to the system log"},
      {"USER_CERT_FILE=", "the install's fixed certificate paths"},
      {"RISK_OP_TYPE_FILE=", "the install's fixed path"},
      {"SSL_CTX_set_session_cache_mode", "the library's previous mode"},
      {"baseboard type is ", "InitLocalNodeInfo's line says the board type"},
      {"server id is ", "InitLocalNodeInfo's line says the node id"},
      {"fd_agent_pool_", "descriptor numbers"},
      {"agent_transport_service_init:socket_fd[", "descriptor numbers"},
      {"yet (written when its disk is set up)", "the DiskMonitor step names the missing slot file"},
  };
  for (const Detail &d : kDetails) {
    SCOPED_TRACE(d.why);
    EXPECT_EQ(std::string::npos, log.find(d.text)) << d.text;
  }
  // The script user map's users missing on this node are named in one line.
  EXPECT_LE(Count(log, "not on this node"), 1u) << log;
}

TEST_F(AgentRequests, ManagementClientGetsTheVerifySwitchOverTls) {
  RunResult r = MgmtOverTls(*box_, "0xF4C");
  ASSERT_TRUE(r.Exited(0)) << r.status << "\n" << r.out << r.err;
  // The sandbox switches peer verification on.
  EXPECT_EQ("status=0 length=4\nbody=01000000\n", r.out);
}

struct Case {
  const char *name;
  uint32_t type;
  uint8_t version;
  uint32_t body_len;
  int32_t status;  // expected status; or kDropped
};
constexpr int32_t kDropped = -12345;

void RunCases(const Client &client, bool tls, const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string frame = Frame(c.type, c.version, std::string(c.body_len, '\x5a'));
    Reply r = tls ? client.Tls(frame) : client.Plain(frame);
    if (c.status == kDropped) {
      EXPECT_TRUE(r.DroppedSilently()) << r.Describe();
      continue;
    }
    ASSERT_TRUE(r.Answered()) << r.Describe();
    EXPECT_EQ(c.status, r.status());
    EXPECT_EQ(r.length(), r.body().size()) << "answer length and body disagree";
    EXPECT_TRUE(r.eof) << "the connection stays open after the answer";
  }
}

TEST_F(AgentRequests, TlsPortAnswersByCodeAndVersion) {
  RunCases(*client_, true,
           {
               {"verify switch", 0xF4C, 0, 0, kOk},
               {"verify switch, structure version 52 takes the version-0 row", 0xF4C, 52, 0, kOk},
               {"structure version 53", 0xF4C, 53, 0, kNoSupportVersion},
               {"structure version 255 with a body", 0xF4C, 255, 16, kNoSupportVersion},
               {"unknown code", 0x7777, 0, 0, kNotSupported},
               {"unknown code with a body", 0x7777, 0, 100, kNotSupported},
               {"known code, service version 1", 0x10F4C, 0, 0, kNotSupported},
               {"tool code without a row", 0x511, 0, 0, kNoRow},
               {"last tool code, no row", 0x53F, 0, 0, kNoRow},
               {"tool code under service version 1", 0x10511, 0, 0, kNoRow},
               {"just below the tool range", 0x500, 0, 0, kNotSupported},
               {"just above the tool range", 0x540, 0, 0, kNotSupported},
               {"all-ones type", 0xFFFFFFFF, 0, 0, kNotSupported},
           });
  Reply r = client_->Tls(Frame(0xF4C));
  ASSERT_TRUE(r.Answered()) << r.Describe();
  EXPECT_EQ(4u, r.length());
  EXPECT_EQ(std::string("\x01\0\0\0", 4), r.body());
  // Sessions are never resumed: no ticket is handed out that would let a client skip the handshake
  // (and its client certificate check) next time.
  EXPECT_FALSE(r.resumable);
}

TEST_F(AgentRequests, PlainPortTakesOnlyToolCodesWhileTlsIsOn) {
  RunCases(*client_, false,
           {
               {"tool code without a row", 0x511, 0, 0, kNoRow},
               {"tool code with a body", 0x511, 0, 16, kNoRow},
               {"first tool code past the rows", 0x533, 0, 0, kNoRow},
               {"last tool code", 0x53F, 0, 0, kNoRow},
               {"tool code, structure version 53", 0x511, 53, 0, kNoSupportVersion},
               {"verify switch is refused here", 0xF4C, 0, 0, kDropped},
               {"unknown code", 0x7777, 0, 0, kDropped},
               {"just below the tool range", 0x500, 0, 0, kDropped},
               {"just above the tool range", 0x540, 0, 0, kDropped},
               {"tool code under service version 1", 0x10511, 0, 0, kDropped},
               {"tool code under service version 1 with a body", 0x10502, 0, 8, kDropped},
           });
  // A tool code with a row is taken too: some answer comes, whatever its handler says.
  Reply r = client_->Plain(Frame(0x501));
  EXPECT_TRUE(r.Answered()) << r.Describe();
}

TEST_F(AgentRequests, FlowTraceFrameBeforeTheRequestIsTaken) {
  Reply r = client_->Tls(FlowFrame(4242, 77) + Frame(0xF4C));
  ASSERT_TRUE(r.Answered()) << r.Describe();
  EXPECT_EQ(kOk, r.status());
  EXPECT_EQ(4u, r.length());
  EXPECT_TRUE(WaitFor([&] { return box_->RunLogHas("Receive log flow info, flowlogid=4242, parentseqid=77"); }))
      << box_->RunLog();

  // A flow frame of the wrong length, a flow frame alone, or one on the plain port: dropped.
  EXPECT_TRUE(client_->Tls(Frame(0xFF01, 0, std::string(8, '\1')) + Frame(0xF4C)).DroppedSilently());
  EXPECT_TRUE(client_->Plain(FlowFrame(1, 2) + Frame(0x511)).DroppedSilently());
  ExpectServing();
}

// A TLS peer no one here wrote: the openssl tool with the sandbox's client certificate.
TEST_F(AgentRequests, OpensslClientIsAnswered) {
  RunResult r = RunProgram({"/usr/bin/openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(box_->tls_port()),
                            "-CAfile", box_->CaFile(), "-cert", box_->CertFile(), "-key", box_->KeyFile(),
                            "-verify_return_error", "-quiet"},
                           Frame(0xF4C), std::chrono::seconds(30));
  ASSERT_FALSE(r.timed_out) << r.err;
  ASSERT_TRUE(r.Exited(0)) << r.status << "\n" << r.err;
  // status 0, length 4, the switch: native byte order.
  EXPECT_EQ(std::string("\0\0\0\0\x04\0\0\0\x01\0\0\0", 12), r.out) << r.err;
}

TEST_F(AgentRequests, RefusedHandshakesGetNothing) {
  // A peer with a self-signed certificate the node's CA never signed, kept out of the root: a root holding
  // files no lay lays is refused by run-sandbox, which a later case runs on it.
  const std::string stranger = NrvMakeTempDir("stranger.");
  ASSERT_NE("", stranger) << strerror(errno);
  std::string key = stranger + "/stranger.key", cert = stranger + "/stranger.crt";
  RunResult made = RunProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                               "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=stranger", "-days", "1", "-keyout",
                               key, "-out", cert});
  ASSERT_TRUE(made.Exited(0)) << made.err;
  struct {
    const char *name;
    std::string cert, key;
  } const peers[] = {{"no client certificate", "", ""}, {"certificate of another CA", cert, key}};
  // Each refusal is one line of the run log, naming the peer and OpenSSL's reason.
  const std::string refused = "ssl accept error. peer 127.0.0.1 port ";
  size_t seen = Count(box_->RunLog(), refused);
  for (const auto &p : peers) {
    SCOPED_TRACE(p.name);
    Reply r = client_->TlsWith(p.cert, p.key, Frame(0xF4C));
    EXPECT_FALSE(r.Answered()) << r.Describe();
    EXPECT_TRUE(r.eof) << "the agent left a refused peer open";
    EXPECT_TRUE(WaitFor([&] { return Count(box_->RunLog(), refused) > seen; }, 30s)) << Tail(box_->RunLog());
    seen = Count(box_->RunLog(), refused);
    ExpectServing();
  }
}

enum class Via { kPlain, kTls, kTcpOnTlsPort };

struct BadInput {
  const char *name;
  Via via;
  std::string bytes;
};

std::vector<BadInput> BadInputs() {
  return {
      {"short header", Via::kPlain, Frame(0x511).substr(0, 3)},
      {"short header over TLS", Via::kTls, Frame(0xF4C).substr(0, 5)},
      {"header only, body missing", Via::kPlain, Frame(0x511, 0, 100, "")},
      {"length past the data", Via::kPlain, Frame(0x511, 0, 100, std::string(10, 'x'))},
      {"length past the data over TLS", Via::kTls, Frame(0xF4C, 0, 64, std::string(20, 'x'))},
      {"largest length, few bytes", Via::kTls, Frame(0xF4C, 0, 0xFFFFFF, std::string(16, 'x'))},
      {"flow frame cut short", Via::kTls, FlowFrame(1, 2).substr(0, 12)},
      {"flow frame, request cut short", Via::kTls, FlowFrame(1, 2) + Frame(0xF4C).substr(0, 4)},
      {"plain bytes on the TLS port", Via::kTcpOnTlsPort, "GET / HTTP/1.0\r\n\r\n"},
      {"half a client hello", Via::kTcpOnTlsPort, std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)},
      {"nothing at all", Via::kTcpOnTlsPort, ""},
  };
}

TEST_F(AgentRequests, PeersThatGoAwayMidRequestLeaveItServing) {
  for (const BadInput &c : BadInputs()) {
    SCOPED_TRACE(c.name);
    switch (c.via) {
      case Via::kPlain:
        client_->PlainAndClose(c.bytes);
        break;
      case Via::kTls:
        client_->TlsAndClose(c.bytes);
        break;
      case Via::kTcpOnTlsPort:
        client_->HoldTcpOnTlsPort(c.bytes).reset();
        break;
    }
    ExpectServing();
    if (HasFatalFailure()) return;
  }
}

TEST_F(AgentRequests, IdleConnectionsDoNotHoldUpOthers) {
  // Connections that never send a byte wait on the event loop without holding it.
  std::vector<std::unique_ptr<Client::Held>> held;
  for (int i = 0; i < 48; ++i) held.push_back(client_->HoldPlain(""));
  for (int i = 0; i < 8; ++i) held.push_back(client_->HoldTls(""));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ExpectServing();
  }
  held.clear();
  ExpectServing();
}

// Peers that stop in the middle of a request, or never start their handshake, wait on the event loop
// without holding it or the TLS listener.
TEST_F(AgentRequests, PeersStalledMidRequestDoNotHoldUpOthers) {
  std::vector<std::unique_ptr<Client::Held>> held;
  for (const BadInput &c : BadInputs()) {
    switch (c.via) {
      case Via::kPlain:
        held.push_back(client_->HoldPlain(c.bytes));
        break;
      case Via::kTls:
        held.push_back(client_->HoldTls(c.bytes));
        break;
      case Via::kTcpOnTlsPort:
        held.push_back(client_->HoldTcpOnTlsPort(c.bytes));
        break;
    }
  }
  ExpectServing();
}

// The components' port that sandbox/ports.sh gives a root laid for port; -1 when it cannot be read.
int ComponentsPortOf(int port) {
  const RunResult r = RunProgram({"/bin/bash", "-c", ". \"$1\"/sandbox/ports.sh && sandbox_ports \"$2\" && echo \"$agent_service_port\"",
                                  "ports", SourceDir(), std::to_string(port)},
                                 "", std::chrono::seconds(30), {"agent_service_port="});
  return r.Exited(0) ? atoi(r.out.c_str()) : -1;
}

// Another process holding port, bound (listening, or not) on addresses other than the loop-back one an
// agent listens on: 127.0.0.2, and an IPv6-only [::] where the host has IPv6. Neither keeps a listener
// off 127.0.0.1:port. Held until the object goes; null, *err the errno, when 127.0.0.2 could not be bound.
std::unique_ptr<peer_test::SocketKeeper> BoundElsewhere(int port, bool listening, int *err) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(static_cast<uint16_t>(port));
  v4.sin_addr.s_addr = htonl(0x7f000002);
  const int a = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (a < 0 || bind(a, reinterpret_cast<sockaddr *>(&v4), sizeof(v4)) != 0 || (listening && listen(a, 1) != 0)) {
    *err = errno;
    if (a >= 0) close(a);
    return nullptr;
  }
  std::vector<int> fds{a};
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = v4.sin_port;
  v6.sin6_addr = in6addr_any;
  const int b = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (b >= 0 && setsockopt(b, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on)) == 0 &&
      bind(b, reinterpret_cast<sockaddr *>(&v6), sizeof(v6)) == 0 && (!listening || listen(b, 1) == 0)) {
    fds.push_back(b);  // where the host has IPv6
  } else if (b >= 0) {
    close(b);
  }
  auto keeper = std::make_unique<peer_test::SocketKeeper>("bound_elsewhere", fds);
  for (const int fd : fds) close(fd);
  return keeper;
}

// scripts/run-sandbox over this agent's root, for a port another program holds (the TLS port, or the
// components' port the root would be laid with, by a listening socket or one only bound to it): it says
// so, naming the holder and which of the sandbox's ports it is, and stops nothing, before building or
// laying anything; the agent of the root serves on. Another process's socket bound to the port on another
// address than the agent's holds nothing: the port named is the one held, with its holder.
TEST_F(AgentRequests, RunSandboxOnATakenPortLeavesTheRunningAgentAlone) {
  struct Case {
    const char *name;
    int (*taken)(int port);
    bool listening;
    int (*bound_elsewhere)(int port) = nullptr;  // another process holds this port on other addresses
    bool elsewhere_listening = false;  // and listens there
  };
  static constexpr Case kCases[] = {
      {"TLS port", [](int port) { return port - 1; }, true},
      {"components' port", ComponentsPortOf, true},
      {"components' port, only bound", ComponentsPortOf, false},
      {"components' port, only bound; the plain port bound on other addresses by another process",
       ComponentsPortOf, false, [](int port) { return port; }},
      {"components' port, only bound, and bound on other addresses by another process", ComponentsPortOf, false,
       ComponentsPortOf},
      {"components' port, only bound; the plain port listened on at other addresses by another process",
       ComponentsPortOf, false, [](int port) { return port; }, true},
  };
  const passwd *me = getpwuid(getuid());
  const std::string my_name = me != nullptr ? me->pw_name : std::to_string(getuid());
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // A port another program holds already is passed over. Close-on-exec: the programs run meanwhile
    // must not hold it as well.
    int port = -1;
    int taken = -1;
    int fd = -1;
    std::unique_ptr<peer_test::SocketKeeper> elsewhere;
    for (int tries = 0; fd < 0 && tries < 20; ++tries) {
      port = PickPortPair();
      ASSERT_GT(port, 0);
      taken = c.taken(port);
      ASSERT_GT(taken, 0) << "sandbox/ports.sh gave no port for " << port;
      fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(taken));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || (c.listening && listen(fd, 1) != 0)) {
        close(fd);
        fd = -1;
        continue;
      }
      if (c.bound_elsewhere != nullptr) {
        int err = 0;
        elsewhere = BoundElsewhere(c.bound_elsewhere(port), c.elsewhere_listening, &err);
        if (elsewhere == nullptr) {
          close(fd);
          fd = -1;
          ASSERT_EQ(EADDRINUSE, err) << strerror(err);  // held on 127.0.0.2 already: picked again
          continue;
        }
        ASSERT_GT(elsewhere->pid(), 0) << strerror(errno);
      }
    }
    ASSERT_GE(fd, 0);
    RunResult r = RunProgram({"/bin/bash", SourceDir() + "/scripts/run-sandbox", std::to_string(port)}, "",
                             std::chrono::seconds(60), {"NRV_SANDBOX_ROOT=" + box_->dir()});
    close(fd);
    elsewhere.reset();
    ASSERT_FALSE(r.timed_out);
    EXPECT_TRUE(r.Exited(1)) << "wait status " << r.status << "\n" << r.out << r.err;
    // A listener that is not the root's agent is named with its user (this test program, root's own).
    char real_root[PATH_MAX];
    ASSERT_NE(nullptr, realpath(box_->dir().c_str(), real_root)) << strerror(errno);
    const std::string role = taken == port - 1 ? "the TLS port (PORT-1)" : "the components' port";
    const std::string held =
        ", " + role + " of port " + std::to_string(port) + "," +
        (c.listening ? " is held by process " + std::to_string(getpid()) + " of user " + my_name +
                           ", not an agent of " + real_root + ": "
                     : " is already in use (by a socket bound to it that does not listen, of user " + my_name +
                           ", pid " + std::to_string(getpid()) + " (");
    EXPECT_NE(std::string::npos, r.err.find("port " + std::to_string(taken) + held)) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("nothing was stopped")) << r.err;
    ExpectServing();
  }
}

// The event loop (the main thread) and the two listeners run under SCHED_BATCH, so that a wake-up on
// the request road does not preempt the thread at work; the queue threads keep the default policy.
TEST_F(AgentRequests, LoopAndListenersGiveUpPreemptionOnWake) {
  ExpectServing();
  EXPECT_EQ(sched_getscheduler(agent_->pid()), SCHED_BATCH);
  std::map<std::string, int> policy;  // by thread name
  auto read_policies = [&] {
    policy.clear();
    DIR *dir = opendir(("/proc/" + std::to_string(agent_->pid()) + "/task").c_str());
    if (dir == nullptr) return false;
    while (dirent *e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      std::string comm = ReadFile("/proc/" + std::to_string(agent_->pid()) + "/task/" + e->d_name + "/comm");
      if (!comm.empty() && comm.back() == '\n') comm.pop_back();
      policy[comm] = sched_getscheduler(atoi(e->d_name));
    }
    closedir(dir);
    // A listener names itself and then sets its policy: the TLS one may not be there yet when the
    // plain port already answers.
    return policy.count("agent_listen") == 1 && policy.count("agent_tls_lsn") == 1 &&
           policy["agent_listen"] == SCHED_BATCH && policy["agent_tls_lsn"] == SCHED_BATCH;
  };
  EXPECT_TRUE(WaitFor(read_policies, 30s));
  EXPECT_EQ(policy["agent_listen"], SCHED_BATCH);
  EXPECT_EQ(policy["agent_tls_lsn"], SCHED_BATCH);
  EXPECT_EQ(policy["agent_req_que"], SCHED_OTHER);
  EXPECT_EQ(policy["agent_query_que"], SCHED_OTHER);
}

TEST_F(AgentRequests, ManyRequestsInARowAreAllAnswered) {
  for (int i = 0; i < 40; ++i) {
    Reply r = (i % 2 == 0) ? client_->Tls(Frame(0xF4C)) : client_->Plain(Frame(0x511));
    ASSERT_TRUE(r.Answered()) << i << " " << r.Describe();
  }
}

}  // namespace
}  // namespace agent_prog
