// The agent under hostile but honest load: peers that stall, idle floods, headers claiming large
// bodies and failed handshakes by the thousand. Each case starts its own agent with short time-outs
// and small limits set through the test-only NORVANE_TEST_* environment knobs.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent_harness.h"
#include "monitor_port.h"

namespace agent_prog {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEventTable = 10240;  // the agent's event table: descriptors 0 .. 10239

// Source ports of the floods below: under the kernel's ephemeral range, from which the tests pick the
// ports their agents listen on, so that thousands of held connections never take a port another test
// has picked but not yet bound. Each case uses its own source address; a port in use is skipped.
std::atomic<int> g_next_src_port{20000};
constexpr int kSrcPortFirst = 20000, kSrcPortEnd = 32000;

int NextSrcPort() {
  int p = g_next_src_port.fetch_add(1);
  if (p >= kSrcPortEnd) {
    g_next_src_port = kSrcPortFirst;
    p = g_next_src_port.fetch_add(1);
  }
  return p;
}

// A raw TCP connection from a loop-back source address other than 127.0.0.1, its socket of another user
// when owner is given (root only); closed with the object.
class Raw {
 public:
  Raw(int port, const char *src, uid_t owner = static_cast<uid_t>(-1)) {
    for (int attempt = 0; attempt < 64 && fd_ < 0; ++attempt) {
      const int fsuid = owner == static_cast<uid_t>(-1) ? -1 : setfsuid(owner);
      fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fsuid >= 0) setfsuid(static_cast<uid_t>(fsuid));
      if (fd_ < 0) return;
      int on = 1;
      setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(NextSrcPort()));
      inet_pton(AF_INET, src, &a.sin_addr);
      bool ok = bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
      a.sin_port = htons(static_cast<uint16_t>(port));
      inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
      if (!ok || connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        error_ = errno;
        Close();
      }
    }
  }
  ~Raw() { Close(); }
  Raw(const Raw &) = delete;
  Raw &operator=(const Raw &) = delete;

  bool ok() const { return fd_ >= 0; }
  // Why the last try to connect failed (errno), 0 when none did.
  int error() const { return error_; }
  bool Send(const std::string &bytes) const {
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
  // True once the agent has closed the connection (end of stream or reset); waits at most `wait`.
  bool ClosedByAgent(std::chrono::milliseconds wait = 0ms) const {
    struct pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char c;
    ssize_t n = recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

 private:
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  int error_ = 0;
};

// One row of the kernel's IPv4 TCP table (/proc/net/tcp), its ends as the table writes them
// ("0100007F:1F90" for 127.0.0.1:8080).
struct TcpRow {
  std::string local;
  std::string remote;
  unsigned state = 0;
  long tx_queue = 0;
  long rx_queue = 0;
  unsigned long inode = 0;  // 0: no process holds the socket (a connection not yet accepted)
};
constexpr unsigned kTcpEstablished = 0x01;
constexpr unsigned kTcpListen = 0x0A;

void ForEachTcpRow(const std::function<void(const TcpRow &)> &visit) {
  std::istringstream in(ReadFile("/proc/net/tcp"));
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string sl, st, queues, timer, retransmits, uid, timeout;
    TcpRow row;
    f >> sl >> row.local >> row.remote >> st >> queues >> timer >> retransmits >> uid >> timeout >> row.inode;
    const size_t colon = queues.find(':');
    if (!f || colon == std::string::npos) continue;
    row.state = static_cast<unsigned>(strtoul(st.c_str(), nullptr, 16));
    row.tx_queue = strtol(queues.substr(0, colon).c_str(), nullptr, 16);
    row.rx_queue = strtol(queues.substr(colon + 1).c_str(), nullptr, 16);
    visit(row);
  }
}

// An IPv4 address and port as the table writes them.
std::string TableEnd(const char *ip, int port) {
  in_addr a{};
  inet_pton(AF_INET, ip, &a);
  char text[16];
  snprintf(text, sizeof text, "%08X:%04X", a.s_addr, port);
  return text;
}

// Bytes sent to a local port and not yet read by the agent: what waits in the agent's sockets of that
// port (their rx_queue) and in the senders' sockets (their tx_queue).
long UnreadOnPort(int port) {
  char want[8];
  snprintf(want, sizeof want, ":%04X", port);
  auto on_port = [&](const std::string &addr) {
    return addr.size() >= 5 && addr.compare(addr.size() - 5, 5, want) == 0;
  };
  long total = 0;
  ForEachTcpRow([&](const TcpRow &r) {
    if (r.state != kTcpEstablished) return;
    if (on_port(r.local)) total += r.rx_queue;
    if (on_port(r.remote)) total += r.tx_queue;
  });
  return total;
}

// The inodes of the sockets a process holds.
std::set<unsigned long> SocketInodes(pid_t pid) {
  std::set<unsigned long> inodes;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    unsigned long inode = 0;
    if (!ec && sscanf(target.c_str(), "socket:[%lu]", &inode) == 1) inodes.insert(inode);
  }
  return inodes;
}

// Whether the process itself listens on 127.0.0.1:port (another process's listener there, such as
// another test's on a port it picked too, does not count).
bool ListensOnLoopback(pid_t pid, int port) {
  const std::string end = TableEnd("127.0.0.1", port);
  const std::set<unsigned long> own = SocketInodes(pid);
  bool listens = false;
  ForEachTcpRow([&](const TcpRow &r) {
    listens = listens || (r.state == kTcpListen && r.local == end && own.count(r.inode) != 0);
  });
  return listens;
}

// The connections on the agent's port at 127.0.0.1, from any peer or from the address `from` alone: those
// it holds (accepted and open; the agent is the only process that takes this port's connections) and
// those still waiting for its accept.
struct PortHold {
  int held = 0;
  int waiting = 0;
};
PortHold HeldOnPort(int port, const char *from = nullptr) {
  const std::string end = TableEnd("127.0.0.1", port);
  const std::string peer = from != nullptr ? TableEnd(from, 0).substr(0, 8) : "";
  PortHold h;
  ForEachTcpRow([&](const TcpRow &r) {
    if (r.state != kTcpEstablished || r.local != end || (!peer.empty() && r.remote.compare(0, 8, peer) != 0)) return;
    ++(r.inode != 0 ? h.held : h.waiting);
  });
  return h;
}

// The most descriptors a process held, sampled every 20 ms from construction to Stop.
class MostFds {
 public:
  explicit MostFds(pid_t pid) : watch_([this, pid] {
    while (!stop_) {
      most_ = std::max(most_.load(), OpenFdCount(pid));
      std::this_thread::sleep_for(20ms);
    }
  }) {}
  ~MostFds() { (void)Stop(); }
  int Stop() {
    stop_ = true;
    if (watch_.joinable()) watch_.join();
    return most_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> most_{0};
  std::thread watch_;
};

class AgentBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    BecomeSubreaper();
    ASSERT_GE(RaiseFdLimit(), 12000) << "the test needs room for its own flood of connections";
  }
  void TearDown() override {
    if (box_ == nullptr) return;
    ExpectNoSanitizerReport(*box_);
    agent_.reset();
    box_.reset();
  }

  // before_start: after the root is laid, before the agent starts.
  void StartAgent(std::vector<std::string> env, long fd_limit = 0, const std::function<void()> &before_start = {}) {
    box_ = std::make_unique<Sandbox>();
    agent_ = std::make_unique<AgentProcess>(box_.get());
    agent_->SetEnv(std::move(env));
    agent_->SetFdLimit(fd_limit);
    std::string why;
    int port = PickPortPair();
    ASSERT_GT(port, 1);
    ASSERT_TRUE(box_->Lay(port, &why)) << why;
    if (before_start) before_start();
    ASSERT_TRUE(agent_->Start(&why)) << why;
    client_ = std::make_unique<Client>(*box_);
  }

  void ExpectServing() {
    ASSERT_TRUE(agent_->Alive()) << box_->RunLog();
    Reply tls = client_->Tls(Frame(0xF4C));
    EXPECT_TRUE(tls.Answered() && tls.status() == kOk) << tls.Describe();
    Reply plain = client_->Plain(Frame(0x511));
    EXPECT_TRUE(plain.Answered() && plain.status() == kNoRow) << plain.Describe();
  }

  std::unique_ptr<Sandbox> box_;
  std::unique_ptr<AgentProcess> agent_;
  std::unique_ptr<Client> client_;
};

// Takes about 15 s: the peers' time-out of 8 s, long enough to answer others while they are held, and
// for the clients of those answers not to be taken for stalled peers on a loaded machine.
TEST_F(AgentBounds, StalledAndIdlePeersHoldNoOneUpAndAreDroppedAtTheTimeOut) {
  constexpr auto kTimeout = 8000ms;
  StartAgent({"NORVANE_TEST_CONN_TIMEOUT_MS=" + std::to_string(kTimeout.count())});
  if (HasFatalFailure()) return;
  std::vector<std::unique_ptr<Raw>> idle;
  for (int i = 0; i < 1000; ++i) idle.push_back(std::make_unique<Raw>(box_->port(), "127.0.0.3"));
  for (int i = 0; i < 200; ++i) idle.push_back(std::make_unique<Raw>(box_->tls_port(), "127.0.0.3"));  // no hello
  for (const auto &r : idle) ASSERT_TRUE(r->ok());
  Raw stalled(box_->port(), "127.0.0.3");
  ASSERT_TRUE(stalled.Send(Frame(0x511).substr(0, 4)));
  auto stalled_at = Clock::now();

  ExpectServing();
  if (HasFatalFailure()) return;

  // The stalled peer goes at its time-out, counted from its last byte, not before.
  ASSERT_TRUE(WaitFor([&] { return stalled.ClosedByAgent(); }, kTimeout + 30s)) << "stalled peer never dropped";
  auto held_for = Clock::now() - stalled_at;
  EXPECT_GE(held_for, kTimeout - 100ms);
  // So do the idle ones, with or without a handshake.
  EXPECT_TRUE(WaitFor(
      [&] { return std::all_of(idle.begin(), idle.end(), [](const auto &r) { return r->ClosedByAgent(); }); }, 30s));
  // (One line per dropped peer, under the run log's flood control: the first ones are there.)
  // The run log is written in batches: wait for the batch with the line.
  EXPECT_TRUE(WaitFor([&] { return box_->RunLogHas("sent nothing for 8000 ms"); }, 30s)) << Tail(box_->RunLog());
  ExpectServing();
}

// Takes 60 to 90 s: 9,600 connections that send a request header claiming 16 MiB and then trickle a
// byte of its body every 5 s, then their deadline of 45 s, long enough that the floods reach the agent's
// bound before the first of them time out even on a loaded machine (20 s was not: under a full sanitizer
// test run a flood took longer than that to open 9,000 connections). The peers are the test's own user's
// (root's or the agent's), which only the whole bound holds back (other users' shares are the listener
// and table unit cases'): three addresses together fill the table, new connections are refused rather
// than filling the event table, and the table is freed at the requests' deadline though their bytes
// keep coming.
TEST_F(AgentBounds, TrickleFloodsReachTheBoundAndEndAtTheRequestDeadline) {
  constexpr auto kTimeout = 45000ms;
  StartAgent({"NORVANE_TEST_CONN_TIMEOUT_MS=" + std::to_string(kTimeout.count())});
  if (HasFatalFailure()) return;
  std::atomic<bool> flooding{true};
  MostFds most_fds(agent_->pid());
  const std::string claim = Frame(0x511, 0, 0xFFFFFF, std::string(64, 'x'));
  constexpr size_t kHeadAndByte = 9;  // the 8-byte header and the body's first byte
  std::mutex mu;  // guards flood and sent
  std::vector<std::unique_ptr<Raw>> flood;
  std::vector<size_t> sent;
  auto open = [&](const char *src, int n) {
    for (int i = 0; i < n; ++i) {
      auto r = std::make_unique<Raw>(box_->port(), src);
      // The header at once: the login grace time is not what this case waits for.
      if (!r->ok() || !r->Send(claim.substr(0, kHeadAndByte))) continue;
      std::lock_guard<std::mutex> lk(mu);
      flood.push_back(std::move(r));
      sent.push_back(kHeadAndByte);
    }
  };
  // The trickle: one more byte of each request every 5 s, so that no connection is ever silent long.
  std::thread trickle([&] {
    while (flooding) {
      for (int t = 0; t < 50 && flooding; ++t) std::this_thread::sleep_for(100ms);
      std::lock_guard<std::mutex> lk(mu);
      for (size_t i = 0; i < flood.size(); ++i) {
        if (flood[i] != nullptr && sent[i] < claim.size() && flood[i]->Send(claim.substr(sent[i], 1))) ++sent[i];
      }
    }
  });
  auto held = [&] {
    std::lock_guard<std::mutex> lk(mu);
    return static_cast<int>(
        std::count_if(flood.begin(), flood.end(), [](const auto &r) { return r != nullptr && !r->ClosedByAgent(); }));
  };
  auto drop_refused = [&] {
    std::lock_guard<std::mutex> lk(mu);
    for (size_t i = 0; i < flood.size(); ++i) {
      if (flood[i] != nullptr && flood[i]->ClosedByAgent()) flood[i].reset();
    }
  };

  open("127.0.0.2", 4600);
  ExpectServing();
  open("127.0.0.12", 2500);
  open("127.0.0.13", 2500);
  // Together they reach the bound: new connections were refused rather than filling the event table.
  EXPECT_TRUE(WaitFor([&] { return box_->RunLogHas("management connections at their bound"); }, 30s))
      << Tail(box_->RunLog());
  drop_refused();  // the refused ones: room for the test's own descriptors
  EXPECT_GT(held(), 9000) << "the floods never got far enough to test the bound";
  // Bytes keep coming, but no request is whole: each is closed at its deadline, and another peer is
  // answered again.
  Reply r;
  EXPECT_TRUE(WaitFor([&] { return (r = client_->Plain(Frame(0x511), 5s)).Answered(); }, kTimeout + 30s))
      << r.Describe();
  EXPECT_EQ(kNoRow, r.status());
  EXPECT_TRUE(WaitFor([&] { return held() == 0; }, kTimeout + 30s)) << held() << " connections still held";
  EXPECT_TRUE(WaitFor([&] { return box_->RunLogHas("sent no whole request within 45000 ms of its first byte"); }, 30s))
      << Tail(box_->RunLog());
  flooding = false;
  trickle.join();
  const int most = most_fds.Stop();
  EXPECT_LT(most, kEventTable);
  EXPECT_GT(most, 9000);
  ExpectServing();
}

// Under a limit of 1,024 open files the agent sizes its ports' bounds together to fit with a part
// kept for its own files: root fills the device monitor's and the components' ports (their full bounds,
// 864 and 288, would pass the limit alone) and another user fills the TLS port; the agent never runs
// out of descriptors and root is answered on both management ports. About 10 s.
// The monitor's port is answered by a listener of the test's own until the monitor's start is about to
// bind it, as another test's listener on a port it picked too may answer it on a loaded machine: the
// floods wait for the agent's own listening socket, which the start binds only after that listener has
// gone (held at its plane queries until then, monitor_port.h), and start at once without that wait.
TEST_F(AgentBounds, UnderALowDescriptorLimitTheBoundsFitAndRootIsAnswered) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the other user's connections are sockets of nobody (setfsuid)";
  constexpr long kLimit = 1024;
  int devmon_port = 0;
  // The floods start once the agent itself listens on each port: its own socket in the kernel's table.
  // An answered connection does not tell: another test's listener on a port the agent has not bound yet
  // answers it too (the floods then found no one there and fell short of the bounds), and it would be one
  // more connection for the agent to take or refuse.
  auto agent_listens = [&] {
    for (int port : {devmon_port, box_->service_port(), box_->tls_port()}) {
      if (!ListensOnLoopback(agent_->pid(), port)) return false;
    }
    return true;
  };
  OwnMonitorPort devmon;
  // Connections without a handshake, silent, stay for the case however long a loaded machine makes it.
  StartAgent({"NORVANE_TEST_LOGIN_GRACE_MS=600000", "NORVANE_TEST_CONN_TIMEOUT_MS=600000"}, kLimit, [&] {
    // The device monitor serves at the start (the storage IP family confirmed) on a port of its own, which
    // the test's own listener holds first (another process may take a port between its pick and its bind).
    std::string why;
    ASSERT_TRUE(devmon.Take(*box_, &why)) << why;
    devmon_port = devmon.port();
    const std::string path = box_->Path("/opt/kelvane/agent/conf/network.cfg");
    std::string cfg = ReadFile(path);
    const std::string unconfirmed = "notify_storage_ip_family_flag=0";
    const size_t at = cfg.find(unconfirmed);
    ASSERT_NE(at, std::string::npos);
    WriteFile(path, cfg.replace(at, unconfirmed.size(), "notify_storage_ip_family_flag=1"));
  });
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitFor([&] { return devmon.AtGate(); }, 60s))
      << "the device monitor's start never asked the network types\n" << Tail(ReadFile(box_->Path("/calls")));
  // The port answers, and the agent does not listen there.
  EXPECT_TRUE(Raw(devmon_port, "127.0.0.14").ok());
  EXPECT_FALSE(ListensOnLoopback(agent_->pid(), devmon_port));
  // The start's lines reach the file at the first log tick.
  EXPECT_TRUE(WaitFor([&] { return box_->RunLogHas("open files limit 1024 is below"); }, 30s))
      << Tail(box_->RunLog());
  ASSERT_TRUE(devmon.HandOver());
  ASSERT_TRUE(WaitFor(agent_listens, 60s)) << "the device monitor's, the components' or the TLS port never listened\n"
                                           << Tail(box_->SubHealthLog());

  MostFds most_fds(agent_->pid());
  std::vector<std::unique_ptr<Raw>> flood;
  std::string unreached;
  auto open = [&](const char *port_name, int port, const char *src, int n, uid_t owner) {
    int failed = 0, error = 0;
    for (int i = 0; i < n; ++i) {
      flood.push_back(std::make_unique<Raw>(port, src, owner));
      if (!flood.back()->ok()) {
        ++failed;
        error = flood.back()->error();
      }
    }
    if (failed != 0) {
      unreached += std::string("the ") + port_name + " port: " + std::to_string(failed) + " of " + std::to_string(n) +
                   " never connected (" + strerror(error) + ")\n";
    }
  };
  open("device monitor's", devmon_port, "127.0.0.14", 900, static_cast<uid_t>(-1));
  open("components'", box_->service_port(), "127.0.0.14", 300, static_cast<uid_t>(-1));
  open("TLS", box_->tls_port(), "127.0.0.15", 300, 65534);
  ASSERT_EQ("", unreached) << Tail(box_->RunLog()) << Tail(box_->SubHealthLog());
  // What the agent holds once it has taken or refused each, counted on its side of the connections: the
  // monitor's port and the components' port at their bounds under this limit (288 and 96, whoever their
  // peers are: the agent's own link to the monitor, when it got in, is one of the 288), and nobody at its
  // share of the management ports' pool (a quarter of 336, the bound of 384 less root's eighth).
  struct Bound {
    const char *port_name;
    int port;
    const char *from;  // only the peers of this address count; null: every peer
    int held;
  };
  const Bound bounds[] = {
      {"device monitor's", devmon_port, nullptr, 288},
      {"components'", box_->service_port(), nullptr, 96},
      {"TLS (nobody's connections)", box_->tls_port(), "127.0.0.15", 84},
  };
  std::string seen;
  EXPECT_TRUE(WaitFor([&] {
    seen.clear();
    bool at_bounds = true;
    for (const Bound &b : bounds) {
      const PortHold h = HeldOnPort(b.port, b.from);
      at_bounds = at_bounds && h.waiting == 0 && h.held == b.held;
      seen += std::string("the ") + b.port_name + " port: " + std::to_string(h.held) + " held (want " +
              std::to_string(b.held) + "), " + std::to_string(h.waiting) + " not yet taken or refused\n";
    }
    return at_bounds;
  }, 120s)) << seen << Tail(box_->RunLog());
  ExpectServing();
  EXPECT_LT(most_fds.Stop(), kLimit);
  for (const std::string &log : {box_->RunLog(), box_->SubHealthLog()}) {
    EXPECT_EQ(log.find("Too many open files"), std::string::npos) << Tail(log);
  }
}

TEST_F(AgentBounds, HeadersClaimingLargeBodiesCostOnlyWhatWasSent) {
  // The held peers must outlast the case, which takes a minute and more on a loaded machine. Blocks
  // freed meanwhile by any of the agent's threads would wait in the sanitizer's quarantine and count in
  // the resident size, so it is off.
  std::string asan = "ASAN_OPTIONS=quarantine_size_mb=0";
  if (const char *set = getenv("ASAN_OPTIONS"); set != nullptr && *set != '\0') asan += std::string(":") + set;
  StartAgent({"NORVANE_TEST_CONN_TIMEOUT_MS=600000", asan});
  if (HasFatalFailure()) return;
  ExpectServing();
  const long rss_before = ProcStatusKb(agent_->pid(), "VmRSS");
  const long vm_before = ProcStatusKb(agent_->pid(), "VmSize");
  const std::string claim = Frame(0x511, 0, 0xFFFFFF, std::string(100, 'x'));
  std::vector<std::unique_ptr<Raw>> held;
  for (int i = 0; i < 1000; ++i) {
    held.push_back(std::make_unique<Raw>(box_->port(), "127.0.0.4"));
    ASSERT_TRUE(held.back()->ok() && held.back()->Send(claim)) << i;
  }
  ASSERT_TRUE(WaitFor([&] { return UnreadOnPort(box_->port()) == 0; }, 120s)) << "the agent never read the bytes";
  const long sent_kb = static_cast<long>(held.size() * claim.size()) / 1024;
  const long rss_grew = ProcStatusKb(agent_->pid(), "VmRSS") - rss_before;
  const long vm_grew = ProcStatusKb(agent_->pid(), "VmSize") - vm_before;
  // Memory for what was claimed would be 16 GiB (16 MiB for each peer). The bounds stand well below
  // that but above what the agent's own services take meanwhile: their first passes go on after the
  // first answer, and an idle agent was seen to grow by 48 MiB resident and 130 MiB of address space
  // in its first 40 s. Bookkeeping of a few KiB per connection is below what this can tell apart.
  EXPECT_LE(rss_grew, sent_kb + 256 * 1024) << "VmRSS grew by " << rss_grew << " kB";
  EXPECT_LE(vm_grew, 2048 * 1024) << "VmSize grew by " << vm_grew << " kB";
  for (const auto &r : held) EXPECT_FALSE(r->ClosedByAgent());
  held.clear();
  ExpectServing();
}

TEST_F(AgentBounds, BytesHeldForHalfReceivedRequestsAreBounded) {
  // The bound counts buffer capacity, which is between what arrived and twice that, depending on how
  // the reads split the bytes (the buffer doubles). The first peer sends 1 MiB (1 to 2 MiB held), the
  // later ones 2.5 MiB each (2.5 to 5 MiB): under a bound of 3 MiB less 64 KiB the first peer and a
  // 64 KiB request fit whatever the splits, and a later peer never fits beside the first one, though
  // alone it might.
  StartAgent({"NORVANE_TEST_CONN_TIMEOUT_MS=600000", "NORVANE_TEST_RX_HELD_MAX_BYTES=3080192"});
  if (HasFatalFailure()) return;
  // Each sends part of a 16 MiB body and waits: the first fits, the ones after it pass the bound.
  const std::string first = Frame(0x511, 0, 0xFFFFFF, std::string(1024 * 1024, 'x'));
  const std::string later = Frame(0x511, 0, 0xFFFFFF, std::string(2560 * 1024, 'x'));
  std::vector<std::unique_ptr<Raw>> peers;
  for (int i = 0; i < 3; ++i) {
    peers.push_back(std::make_unique<Raw>(box_->port(), "127.0.0.5"));
    ASSERT_TRUE(peers.back()->ok());
    peers.back()->Send(i == 0 ? first : later);
    ASSERT_TRUE(WaitFor([&] { return UnreadOnPort(box_->port()) == 0; }, 120s)) << i;
  }
  EXPECT_FALSE(peers[0]->ClosedByAgent());
  EXPECT_TRUE(peers[1]->ClosedByAgent(10s));
  EXPECT_TRUE(peers[2]->ClosedByAgent(10s));
  EXPECT_TRUE(WaitFor([&] { return box_->RunLogHas("bytes held for half-received requests at their bound"); }))
      << Tail(box_->RunLog());
  // Bodies that fit are still taken while the first peer holds its share.
  Reply r = client_->Plain(Frame(0x511, 0, std::string(64 * 1024, 'y')));
  EXPECT_TRUE(r.Answered() && r.status() == kNoRow) << r.Describe();
  peers.clear();
  ExpectServing();
}

// 2,000 refused handshakes (about 10 s under the sanitizers on a loaded machine, where each handshake's
// buffers are filled by the allocator). A node must stand 50,000 and more, but past the flood control's
// 128 lines per site nothing more reaches the file, so the smaller flood shows the same bound; the
// file's limit is set to 4 KiB so that the flood also goes through the separation.
TEST_F(AgentBounds, HandshakeFloodKeepsTheOpensslLogWithinItsLimit) {
  constexpr long kLimit = 4096;
  StartAgent({"NORVANE_TEST_SSL_LOG_MAX_BYTES=" + std::to_string(kLimit)});
  if (HasFatalFailure()) return;
  constexpr int kThreads = 8, kEach = 2000 / kThreads;
  std::atomic<int> failed_connects{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread from its own source address, so that the closed connections' TIME_WAIT entries
      // never use up the source ports.
      std::string src = "127.0.0." + std::to_string(6 + t);
      for (int i = 0; i < kEach; ++i) {
        Raw r(box_->tls_port(), src.c_str());
        if (!r.ok() || !r.Send("GET / HTTP/1.0\r\n\r\n")) ++failed_connects;
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_LT(failed_connects.load(), 20);
  ExpectServing();
  const std::string dir = box_->Path("/var/log/oam/uvo/");
  EXPECT_TRUE(WaitFor([&] { return ReadFile(dir + "openssl.log.1").size() > 0; }))
      << "the log was never separated";
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_LE(static_cast<long>(ReadFile(dir + "openssl.log." + std::to_string(i)).size()), kLimit);
  }
  EXPECT_EQ(access((dir + "openssl.log.5").c_str(), F_OK), -1) << "more separated files than kept";
  EXPECT_NE(ReadFile(dir + "openssl.log.0").find("SSL routines"), std::string::npos);
}

}  // namespace
}  // namespace agent_prog
