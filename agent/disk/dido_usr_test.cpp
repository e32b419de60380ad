#include "disk/dido_usr.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dido/media_table.h"
#include "dido/stand_in_dido.h"
#include "disk/dido_media.h"
#include "disk/disk_lists.h"
#include "utility/oru_dir.h"
#include "utility/oru_peer_state.h"
#include "utility/oru_test_sandbox.h"
#include "utility/oru_test_support.h"

namespace {

using nrv_test::StandInDido;

// A call that a fault leaves waiting for ever runs on a thread of its own and is waited for within
// kCallBound; past it, release() lets go of what holds it (a service that ends ends its wait), so that
// the case fails by its assertion and the program goes on. ended: it came back within the bound.
constexpr auto kCallBound = std::chrono::seconds(10);
template <typename Result>
struct Bounded {
  bool ended;
  Result result;
};
template <typename Call, typename Release>
auto CallBounded(Call call, Release release) {
  auto future = std::async(std::launch::async, std::move(call));
  const bool ended = future.wait_for(kCallBound) == std::future_status::ready;
  if (!ended) release();
  return Bounded<decltype(future.get())>{ended, future.get()};
}

int SingleQuery(const char *esn) {
  dido_media_intf_t one{};
  strcpy(one.esn, esn);
  return dido_usr_get_single_media(&one, 0);
}

// The channel against the stand-in service over a real UNIX socket in the sandbox, with connect
// retries that do not sleep and a short receive time-out.
class DidoUsrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.laid());
    (void)oru_dir_init();
    DidoUsrLimits limits;
    limits.connect_tries = 60;
    limits.recv_timeout_s = 1;
    limits.retry_wait = [](int, unsigned) {};
    TEST_dido_usr_set_limits(limits);
    nrv_test::WriteMediaTable(sandbox_.root(), {{"sdd", "H1", DIDO_MEDIA_TYPE_SAS_HDD, 1, 512, DIDO_MEDIA_IO_SLOW},
                                                {"sde", "H2", DIDO_MEDIA_TYPE_SATA_HDD, 2, 512}});
  }
  void TearDown() override { TEST_dido_usr_set_limits(DidoUsrLimits{}); }
  int ScanAll(bool ds_flag, dido_media_query_all_req_t *out) {
    out->num = DIDO_MAX_MEDIA_NUM;
    return dido_usr_get_all_media(out, ds_flag);
  }
  oru_test::SandboxRoot sandbox_;
};

// Accepting on the 60th try still gives an exchange; with no service at all the 60th failure ends it.
StandInDido *g_late_service = nullptr;
int g_late_attempts = 0;

TEST_F(DidoUsrTest, ConnectRetriesUpToTheLimit) {
  StandInDido dido(sandbox_.root());
  g_late_service = &dido;
  g_late_attempts = 0;
  DidoUsrLimits limits = dido_usr_limits();
  // The service comes up after the 59th refusal, so the 60th attempt is the first to connect.
  limits.retry_wait = [](int attempt, unsigned) {
    g_late_attempts = attempt;
    if (attempt == 59) {
      ASSERT_TRUE(g_late_service->Start());
    }
  };
  TEST_dido_usr_set_limits(limits);
  dido_media_intf_t one{};
  strcpy(one.esn, "H2");
  EXPECT_EQ(dido_usr_get_single_media(&one, 0), DIDO_OK);
  EXPECT_EQ(g_late_attempts, 59);
  EXPECT_STREQ(one.name, "sde");
  dido.Stop();

  limits.retry_wait = [](int attempt, unsigned) { g_late_attempts = attempt; };
  TEST_dido_usr_set_limits(limits);
  dido_media_intf_t none{};
  strcpy(none.esn, "H2");
  EXPECT_EQ(dido_usr_get_single_media(&none, 0), DIDO_FAIL);
  EXPECT_EQ(g_late_attempts, 60);
}

// A service that stopped accepting, its queue full, held a blocking connect for as long as it did not
// accept: the connect ends within the receive time-out, and the call with it (its time is spent).
TEST_F(DidoUsrTest, AFullQueueEndsTheConnectWithinTheReceiveTimeOut) {
  const std::string dir = sandbox_.root() + "/opt/kelvane/persistence_layer";
  std::filesystem::create_directories(dir);
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  ASSERT_LT(dir.size() + 13, sizeof un.sun_path);
  snprintf(un.sun_path, sizeof un.sun_path, "%s/dido_socket", dir.c_str());
  const int l = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(l, 0);
  ASSERT_EQ(bind(l, reinterpret_cast<sockaddr *>(&un), sizeof un), 0);
  ASSERT_EQ(listen(l, 0), 0);
  const int own = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_EQ(connect(own, reinterpret_cast<sockaddr *>(&un), sizeof un), 0);  // the queue's one place
  g_late_attempts = 0;
  DidoUsrLimits limits = dido_usr_limits();
  limits.retry_wait = [](int attempt, unsigned) { g_late_attempts = attempt; };
  TEST_dido_usr_set_limits(limits);
  // Past the bound, room for the held connect: the case ends.
  const auto call = CallBounded([] { return SingleQuery("H2"); },
                                [l] { close(accept4(l, nullptr, nullptr, SOCK_CLOEXEC)); });
  EXPECT_TRUE(call.ended) << "the connect waited for the full queue";
  EXPECT_EQ(call.result, DIDO_FAIL);
  EXPECT_EQ(g_late_attempts, 0) << "tried again after the time was spent";
  close(own);
  close(l);
  unlink(un.sun_path);
}

// A service on the socket's path that takes the connection late (its queue full until then: the
// client's connect waits) and never gives a whole answer: nothing, or a byte now and then, until the
// client hangs up or Stop.
class SlowDido {
 public:
  // accept_after_ms 0: at once; byte_every_ms -1: silent.
  SlowDido(const std::string &root, int accept_after_ms, int byte_every_ms)
      : path_(root + "/opt/kelvane/persistence_layer/dido_socket") {
    std::filesystem::create_directories(root + "/opt/kelvane/persistence_layer");
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    if (path_.size() >= sizeof un.sun_path || pipe2(stop_, O_CLOEXEC) != 0) return;
    memcpy(un.sun_path, path_.c_str(), path_.size() + 1);
    const auto *sa = reinterpret_cast<const sockaddr *>(&un);
    listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0 || bind(listen_, sa, sizeof un) != 0 || listen(listen_, accept_after_ms > 0 ? 0 : 4) != 0) return;
    if (accept_after_ms > 0) {
      own_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);  // the queue's one place
      if (own_ < 0 || connect(own_, sa, sizeof un) != 0) return;
    }
    thread_ = std::thread([this, accept_after_ms, byte_every_ms] { Serve(accept_after_ms, byte_every_ms); });
  }
  ~SlowDido() {
    Stop();
    for (int fd : {listen_, own_, stop_[0], stop_[1]}) {
      if (fd >= 0) close(fd);
    }
    unlink(path_.c_str());
  }
  SlowDido(const SlowDido &) = delete;
  SlowDido &operator=(const SlowDido &) = delete;
  bool ok() const { return thread_.joinable(); }
  // Ends the service and its connection (the client's read sees the end).
  void Stop() {
    if (!thread_.joinable()) return;
    (void)!write(stop_[1], "x", 1);
    thread_.join();
  }

 private:
  // fd (-1: none) readable within timeout_ms (-1: no limit): 1, 0 when it passed, -1 once stopped.
  int Wait(int fd, int timeout_ms) {
    pollfd p[2] = {{stop_[0], POLLIN, 0}, {fd, POLLIN, 0}};
    const int n = poll(p, fd >= 0 ? 2 : 1, timeout_ms);
    return n < 0 || p[0].revents != 0 ? -1 : n;
  }
  void Serve(int accept_after_ms, int byte_every_ms) {
    if (accept_after_ms > 0) {
      if (Wait(-1, accept_after_ms) != 0) return;             // busy meanwhile
      close(accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC));  // its own connection: room for the client's
    }
    if (Wait(listen_, -1) != 1) return;
    const int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    for (int r; c >= 0 && (r = Wait(c, byte_every_ms)) >= 0;) {
      char buf[512];
      const bool on = r == 0 ? send(c, "", 1, MSG_NOSIGNAL) == 1  // a byte of an answer that never completes
                             : read(c, buf, sizeof buf) > 0;      // the request; 0: the client's end
      if (!on) break;
    }
    if (c >= 0) close(c);
  }

  std::string path_;
  int listen_ = -1;
  int own_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

// The exchange with the service that took the connection has one limit, the receive time-out: the
// connect it held, the owner check, the request and the whole answer share it. A service that accepts
// two thirds into it and stays silent, or one that answers a byte now and then, ends the call once the
// limit passed: not the limit again for the answer, nor a limit for each read.
TEST_F(DidoUsrTest, TheExchangeHasOneLimit) {
  constexpr auto kLimit = std::chrono::seconds(3);
  struct Case {
    const char *name;
    int accept_after_ms;
    int byte_every_ms;
  };
  const Case cases[] = {
      {"takes the connection after 2 s, then never answers", 2000, -1},
      {"answers a byte every 500 ms", 0, 500},
  };
  DidoUsrLimits limits = dido_usr_limits();
  limits.recv_timeout_s = static_cast<int>(kLimit.count());
  TEST_dido_usr_set_limits(limits);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SlowDido dido(sandbox_.root(), c.accept_after_ms, c.byte_every_ms);
    ASSERT_TRUE(dido.ok());
    const auto call = CallBounded(
        [] {
          const auto start = std::chrono::steady_clock::now();
          const int result = SingleQuery("H2");
          return std::pair{result, std::chrono::steady_clock::now() - start};
        },
        [&dido] { dido.Stop(); });  // the service's end ends the read
    const auto [result, took] = call.result;
    EXPECT_TRUE(call.ended) << "the answer held the call";
    EXPECT_EQ(DIDO_FAIL, result);
    // The limit once, with room for a loaded machine; 2 s and then the limit again, or longer, otherwise.
    EXPECT_LT(took, std::chrono::milliseconds(kLimit) * 3 / 2);
  }
}

// A service on the socket's path that never accepts: the client's connect is made (its queue has room)
// and nothing it sends is read. Close() ends the connection waiting there, and with it a send that waits
// for room; the destructor closes too, on every way out of a case.
class DeafDido {
 public:
  explicit DeafDido(const std::string &root) : path_(root + "/opt/kelvane/persistence_layer/dido_socket") {
    std::filesystem::create_directories(root + "/opt/kelvane/persistence_layer");
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    if (path_.size() >= sizeof un.sun_path) return;
    memcpy(un.sun_path, path_.c_str(), path_.size() + 1);
    listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ >= 0 && (bind(listen_, reinterpret_cast<sockaddr *>(&un), sizeof un) != 0 || listen(listen_, 4) != 0)) {
      Close();
    }
  }
  ~DeafDido() {
    Close();
    unlink(path_.c_str());
  }
  DeafDido(const DeafDido &) = delete;
  DeafDido &operator=(const DeafDido &) = delete;
  bool ok() const { return listen_ >= 0; }
  void Close() {
    if (listen_ >= 0) close(listen_);
    listen_ = -1;
  }

 private:
  std::string path_;
  int listen_ = -1;
};

// The owner check took the whole limit, and the service reads nothing, its socket's buffer full: the
// request's send is given what is left, nothing. A socket time-out of 0 would wait for ever; the least
// one ends the send, and the call with DIDO_FAIL.
std::atomic<int> g_spent{0};
void SpendTheLimitAndFillTheSocket(int fd, std::chrono::steady_clock::time_point deadline) {
  ++g_spent;
  const int least = 1;  // raised to the kernel's least: a few pages
  (void)setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &least, sizeof least);
  static const char kFiller[4096] = {};
  while (send(fd, kFiller, sizeof kFiller, MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
  }
  std::this_thread::sleep_until(deadline);
}

TEST_F(DidoUsrTest, ASpentLimitStillEndsTheRequestsSend) {
  DidoUsrLimits limits = dido_usr_limits();
  limits.before_request = SpendTheLimitAndFillTheSocket;
  TEST_dido_usr_set_limits(limits);
  g_spent = 0;
  DeafDido dido(sandbox_.root());
  ASSERT_TRUE(dido.ok());
  const auto call = CallBounded([] { return SingleQuery("H2"); }, [&dido] { dido.Close(); });
  EXPECT_TRUE(call.ended) << "the request's send waited for ever";
  EXPECT_EQ(DIDO_FAIL, call.result);
  EXPECT_EQ(1, g_spent.load()) << "the service was not reached";
}

bool Touch(const std::string &path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// The wait for the socket file: at once when it is there, when another thread makes it, at the end of
// its time when nothing comes, and -1 (sleep instead) when its folder is not there to be watched.
TEST_F(DidoUsrTest, WaitForTheSocketFile) {
  const std::string dir = sandbox_.root() + "/wait";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  struct Case {
    const char *what;
    const char *name;
    bool made_before, made_while_waiting;
    unsigned timeout_ms;
    int result;
  };
  const Case cases[] = {
      {"there already", "a", true, false, 60000, 1},
      {"made while waiting", "b", false, true, 60000, 1},
      {"nothing comes in time", "c", false, false, 0, 0},
      {"folder absent", "none/d", false, false, 60000, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir + "/" + c.name;
    if (c.made_before) {
      ASSERT_TRUE(Touch(path));
    }
    std::thread maker;
    if (c.made_while_waiting) {
      maker = std::thread([path] { (void)Touch(path); });
    }
    EXPECT_EQ(dido_wait_for_path(path, c.timeout_ms), c.result);
    if (maker.joinable()) maker.join();
  }
}

// Without a retry hook (a node's default) an absent socket file is waited for: the service that comes
// up meanwhile is reached in the same exchange, and one that never comes ends it after the attempts'
// time with the usual line.
TEST_F(DidoUsrTest, AbsentSocketFileIsWaitedFor) {
  DidoUsrLimits limits = dido_usr_limits();
  limits.retry_wait = nullptr;
  limits.connect_tries = 2;
  limits.retry_ms = 1;
  TEST_dido_usr_set_limits(limits);
  dido_media_intf_t none{};
  strcpy(none.esn, "H2");
  EXPECT_EQ(dido_usr_get_single_media(&none, 0), DIDO_FAIL);

  limits.connect_tries = 60;
  limits.retry_ms = 500;
  TEST_dido_usr_set_limits(limits);
  StandInDido dido(sandbox_.root());
  dido_media_intf_t one{};
  strcpy(one.esn, "H2");
  auto query = std::async(std::launch::async, [&one] { return dido_usr_get_single_media(&one, 0); });
  ASSERT_TRUE(dido.Start());
  EXPECT_EQ(query.get(), DIDO_OK);
  EXPECT_STREQ(one.name, "sde");
}

// How the single query reads each kind of answer.
TEST_F(DidoUsrTest, SingleQueryAnswers) {
  struct Case {
    const char *what;
    StandInDido::Mode mode;
    const char *esn;
    int8_t user_mode;
    int result;
    uint32_t command;
  };
  const Case cases[] = {
      {"known medium", StandInDido::Mode::kAnswer, "H1", 0, DIDO_OK, AIO_JBOD_CMD_GET_MEDIA_INFO},
      {"user mode asks 17", StandInDido::Mode::kAnswer, "H1", 1, DIDO_OK, AIO_JBOD_CMD_GET_USER_MEDIA_INFO},
      {"unknown medium", StandInDido::Mode::kAnswer, "NOPE", 0, DIDO_NOT_FOUND, AIO_JBOD_CMD_GET_MEDIA_INFO},
      {"media_num 0", StandInDido::Mode::kMediaNumZero, "H1", 0, DIDO_NOT_FOUND, AIO_JBOD_CMD_GET_MEDIA_INFO},
      {"msg_len 0 ends the answer at the header", StandInDido::Mode::kMsgLenZero, "H1", 0, DIDO_FAIL,
       AIO_JBOD_CMD_GET_MEDIA_INFO},
      {"oversized answer refused", StandInDido::Mode::kOversized, "H1", 0, DIDO_FAIL, AIO_JBOD_CMD_GET_MEDIA_INFO},
      {"short answer", StandInDido::Mode::kShort, "H1", 0, DIDO_FAIL, AIO_JBOD_CMD_GET_MEDIA_INFO},
      {"silence ends after the receive time-out", StandInDido::Mode::kSilent, "H1", 0, DIDO_FAIL,
       AIO_JBOD_CMD_GET_MEDIA_INFO},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    StandInDido dido(sandbox_.root());
    ASSERT_TRUE(dido.Start());
    dido.set_mode(c.mode);
    dido_media_intf_t q{};
    strcpy(q.esn, c.esn);
    // A read that its deadline did not end would wait on the silent service for ever.
    const auto call = CallBounded([&q, &c] { return dido_usr_get_single_media(&q, c.user_mode); },
                                  [&dido] { dido.Stop(); });
    EXPECT_TRUE(call.ended) << "the answer held the call";
    EXPECT_EQ(call.result, c.result);
    EXPECT_EQ(dido.commands(), std::vector<uint32_t>{c.command});
    if (c.result == DIDO_OK) {
      EXPECT_STREQ(q.name, "sdd");
    }
  }
}

// The full scan: the busy script turns a failed or empty scan into 16.
TEST_F(DidoUsrTest, FullScanAnswersAndBusy) {
  struct Case {
    const char *what;
    StandInDido::Mode mode;
    bool ds_flag;
    const char *state_reply;  // check_dido_state; null: the stand-in's default (ready)
    int result;
    int num;
  };
  const Case cases[] = {
      {"all media", StandInDido::Mode::kAnswer, false, nullptr, DIDO_OK, 2},
      {"detailed scan", StandInDido::Mode::kAnswer, true, nullptr, DIDO_OK, 2},
      {"msg_len 0: no media, ready", StandInDido::Mode::kMsgLenZero, false, "result=0;value=ready;", DIDO_OK, 0},
      {"media_num 0 while busy", StandInDido::Mode::kMediaNumZero, false, "result=2;value=busy;", DIDO_BUSY, 0},
      {"oversized while busy", StandInDido::Mode::kOversized, false, "result=2;value=busy;", DIDO_BUSY, 0},
      {"short answer, state unknown", StandInDido::Mode::kShort, false, "result=7;value=odd;", DIDO_FAIL, 0},
      {"silence, ready", StandInDido::Mode::kSilent, false, "result=0;value=ready;", DIDO_FAIL, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    oru_test::WriteFile(sandbox_.Path("/replies"), "");
    if (c.state_reply != nullptr) sandbox_.AddReply(std::string("norvane_agent_handle.sh check_dido_state ") + c.state_reply);
    StandInDido dido(sandbox_.root());
    ASSERT_TRUE(dido.Start());
    dido.set_mode(c.mode);
    auto out = std::make_unique<dido_media_query_all_req_t>();
    const auto call = CallBounded([&] { return ScanAll(c.ds_flag, out.get()); }, [&dido] { dido.Stop(); });
    EXPECT_TRUE(call.ended) << "the answer held the call";
    EXPECT_EQ(call.result, c.result);
    EXPECT_EQ(dido.commands(), std::vector<uint32_t>{c.ds_flag ? 18u : 11u});
    if (c.result != DIDO_OK) continue;
    ASSERT_EQ(out->num, c.num);
    if (c.num > 0) {
      const uint32_t health = out->m[0].hw_status;
      const uint16_t sector = out->m[0].logic_sector_size;
      EXPECT_EQ(health, c.ds_flag ? (1u << DIDO_MEDIA_IO_SLOW) : static_cast<uint32_t>(DIDO_MEDIA_IO_SLOW));
      EXPECT_EQ(sector, 512);
    }
  }
}

// A detailed scan (ds_flag) goes to the service even without nvme.conf.in.
TEST_F(DidoUsrTest, DetailedScanUsesTheServiceWithoutTheSwitch) {
  StandInDido dido(sandbox_.root());
  ASSERT_TRUE(dido.Start());
  ASSERT_EQ(dido_is_enable_libstorage(), 0);
  auto out = std::make_unique<dido_media_intf_req_t>();
  EXPECT_EQ(ds_ioctl_scan_media_new(out.get(), true), DIDO_OK);
  EXPECT_EQ(dido.commands(), std::vector<uint32_t>{AIO_JBOD_CMD_GET_DETAIL_HW_INFO});
  const uint32_t health = out->p_media_info[1].hw_status;
  EXPECT_EQ(health, 1u);
}

TEST(DidoUsrExchange, MissingArgumentsAreRefused) {
  char buf[DIDO_USR_SINGLE_BUF_LEN];
  aio_jbod_msg_node_t req{};
  EXPECT_EQ(aio_dm_monitor_send_req_to_jbod(nullptr, buf, sizeof buf), 0x3000003);
  EXPECT_EQ(aio_dm_monitor_send_req_to_jbod(&req, nullptr, sizeof buf), 0x3000003);
}

// A root so long that the service's socket path passes the 107 bytes a local socket takes (a sandbox
// deep in a home folder): every try fails before a connect, said once at ERROR with the path and the
// limit, then at debug, and the callers' lines that carry it up follow it.
TEST(DidoUsrLongRoot, APathOverTheLimitIsSaidOnce) {
  nrv_test::TempRoot base;
  const std::string root = base.path() + "/" + std::string(90, 'r');
  ASSERT_TRUE(std::filesystem::create_directories(root));
  setenv("NORVANE_ROOT", root.c_str(), 1);
  ASSERT_EQ(0, oru_dir_init());
  const std::string path = root + ORU_UVO_P_DIR + "/dido_socket";
  ASSERT_GT(path.size(), 107u);
  // The stand-in scripts answer the readiness check that follows a failed scan.
  ASSERT_TRUE(oru_test::LayParts(root, oru_test::kScriptParts));
  oru_peer_TEST_reset();
  {
    nrv_test::RunLog log(root);
    ASSERT_TRUE(log.ok());
    for (int i = 0; i < 3; ++i) {
      dido_media_query_all_req_t all{};
      all.num = DIDO_MAX_MEDIA_NUM;
      EXPECT_EQ(DIDO_FAIL, ioctl_scan_media(&all, true));
      auto list = std::make_unique<ds_dm_dev_lis_t>();
      EXPECT_NE(0, ds_get_disk_info_from_dido(list.get(), 3));
    }
    const std::string text = log.Text();
    for (const auto &[site, n] : nrv_test::FailureSites(text)) EXPECT_EQ(1, n) << site << "\n" << text;
    size_t error = 0;
    size_t debug = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (line.find(path + " is longer than the 107 bytes a local socket takes") == std::string::npos) continue;
      error += line.find("[ERROR] ") != std::string::npos;
      debug += line.find("[DEBUG] ") != std::string::npos;
    }
    EXPECT_EQ(1u, error) << text;
    EXPECT_EQ(5u, debug) << text;
  }
  oru_peer_TEST_reset();
  setenv("NORVANE_ROOT", base.path().c_str(), 1);
}

}  // namespace
