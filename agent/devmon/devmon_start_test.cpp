#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdlib.h>

#include <string.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "config/config_test_support.h"
#include "devmon/devmon.h"
#include "devmon/devmon_conf.h"
#include "devmon/devmon_drop.h"
#include "devmon/devmon_later.h"
#include "devmon/devmon_nic.h"
#include "devmon/devmon_link.h"
#include "devmon/devmon_ping.h"
#include "devmon/devmon_test_net.h"
#include "devmon/devmon_timer.h"
#include "loop_client/loop_client.h"
#include "monitor/agent_watchdog.h"
#include "utility/nrv_schedule_clock.h"
#include "utility/oru_sub_health_log.h"
#include "net_module/net_type.h"

namespace {

// A root with the stand-in scripts and the device monitor's sandbox files.
class DevmonStart : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = std::make_unique<conf_test::Root>(conf_test::Lay::kConf);
    std::string cmd = "ROOT='" + root_->root() + "' bash '" + std::string(NRV_SOURCE_DIR) +
                      "/sandbox/lay.d/60-devmon.sh' >/dev/null";
    laid_ = root_->laid() && system(cmd.c_str()) == 0;
  }
  static void TearDownTestSuite() { root_.reset(); }
  void SetUp() override {
    ASSERT_TRUE(laid_);
    conf_test::WriteFile(root_->root() + "/calls", "");
    net_module_sys_network_init();
    destroy_eth_dev_info();
  }
  static void Reply(const std::string &line) { root_->AddReply("sub_health_handler.sh " + line); }
  static std::unique_ptr<conf_test::Root> root_;
  static bool laid_;
};
std::unique_ptr<conf_test::Root> DevmonStart::root_;
bool DevmonStart::laid_ = false;

TEST_F(DevmonStart, PreStepBuildsTheTableOverTheSandboxTree) {
  ASSERT_EQ(InitDevMonPre(), 0);
  EXPECT_NE(nrv_get_dev_by_name("eth0"), nullptr);
  EXPECT_NE(nrv_get_dev_by_name("eth1"), nullptr);
  EXPECT_EQ(nrv_get_dev_by_name("lo"), nullptr);
  EXPECT_EQ(nrv_get_dev_by_name("eth1")->eth_net_device.storage_net_type, 0);
  EXPECT_EQ(nrv_get_dev_by_name("eth0")->eth_net_device.storage_net_type, 1);
  EXPECT_EQ(g_ping_drop_pkt_num, 4u);  // the empty devmon.conf: every default
  // The timer thread runs: a timer fires on the real clock (the thread sleeps until one is due).
  static std::atomic<int> fired{0};
  fired = 0;
  nrv_u32 id = 0;
  ASSERT_EQ(devmon_timer_create([](nrv_u32) { return ++fired, 0; }, 100, DEVMON_TIMER_MODE_ONESHOT, &id), 0);
  for (int i = 0; i < 200 && fired.load() == 0; ++i) usleep(20000);
  EXPECT_EQ(fired.load(), 1);
}

// The monitor's clocks follow a shortened schedule second and stay its own on a node's full second:
// with 10 ms the wheel makes 300 ticks (30 s) and the drop clock passes 20 s well within 10 s of real
// time, which its own clocks (100 ticks and 10 s by then) cannot.
TEST_F(DevmonStart, ClocksFollowAShortenedScheduleSecondOnly) {
  struct Case {
    unsigned long second_ms;
    bool follows;
  } cases[] = {{1000, false}, {10, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.second_ms);
    nrv_set_schedule_second_ms(c.second_ms);
    const time_t wall = time(nullptr);
    const auto real = std::chrono::steady_clock::now();
    EXPECT_EQ(devmon_follow_schedule_clock(), c.follows);
    // From the wall clock on: ahead of it by at most the real time since, at the clock's pace (a
    // hundred times the real one for 10 ms), whatever that time was on a loaded machine.
    const time_t drop_now = devmon_drop_now_s();
    const long passed_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - real).count();
    const long pace = c.follows ? static_cast<long>(1000 / c.second_ms) : 1;
    EXPECT_GE(drop_now, wall - 2);
    EXPECT_LE(drop_now, wall + 2 + passed_ms * pace / 1000);
    ASSERT_EQ(InitDevMonPre(), 0);
    if (!c.follows) continue;
    nrv_u64 ticks = devmon_timer_get_ticks();
    time_t start = devmon_drop_now_s();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((devmon_timer_get_ticks() < ticks + 300 || devmon_drop_now_s() < start + 20) &&
           std::chrono::steady_clock::now() < deadline) {
      usleep(10000);
    }
    EXPECT_GE(devmon_timer_get_ticks(), ticks + 300);
    EXPECT_GE(devmon_drop_now_s(), start + 20);
  }
  devmon_timer_set_clock({});
  devmon_drop_set_clock({});
  devmon_set_retry_sleep(nullptr);
  nrv_set_schedule_second_ms(0);
}

TEST_F(DevmonStart, PreStepFailsWithoutTheKernelDeviceList) {
  std::string dev = root_->Path("/proc/net/dev");
  std::string saved = conf_test::ReadFile(dev);
  std::filesystem::remove(dev);
  EXPECT_EQ(InitDevMonPre(), -1);
  conf_test::WriteFile(dev, saved);
}

// The address an echo server's socket is bound to, "ADDRESS:PORT" ("" for none).
std::string EchoBound(void *link) {
  if (link == nullptr) return "";
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  if (getsockname(static_cast<udp_ping_link_t *>(link)->udp_listen_fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
    return "not bound";
  char ip[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &a.sin_addr, ip, sizeof(ip));
  return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

// The script's answer for a TCP plane: the echo server on the sandbox's echo port, on loop-back whatever
// address the script named (a sandbox binds nothing else); none while the script cannot tell (status 1,
// the late start retries) or says there is none (another status).
TEST_F(DevmonStart, EchoServerAnswers) {
  struct Case {
    const char *fe;
    const char *be;
    const char *answer;
    int ret;
    const char *asked;  // the plane asked first, or null when none
    bool served;        // the plane asked has its echo server on 127.0.0.1
  };
  const Case cases[] = {
      {"Ethernet", "InfiniBand", "result=0;value=10.0.0.5;", 0, "[1]", true},  // an address of another host
      {"Ethernet", "InfiniBand", "result=0;value=0.0.0.0;", 0, "[1]", true},
      {"Ethernet", "InfiniBand", "result=0;value=127.0.0.1;", 0, "[1]", true},
      {"Ethernet", "InfiniBand", "result=0;value=none;", 0, "[1]", true},  // no address at all
      {"InfiniBand", "Ethernet", "result=0;value=10.0.0.5;", 0, "[0]", true},
      {"Ethernet", "InfiniBand", "result=1;value=none;", 1, "[1]", false},
      {"Ethernet", "InfiniBand", "result=2;value=none;", 0, "[1]", false},
      {"InfiniBand", "Ethernet", "result=1;value=none;", 1, "[0]", false},
      {"InfiniBand", "InfiniBand", "result=1;value=none;", 0, nullptr, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.fe) + "/" + c.be + " " + c.answer);
    const int port = NrvPickUdpPort();
    ASSERT_GT(port, 0);
    g_devmon_echo_port = static_cast<nrv_u32>(port);
    TEST_devmon_forget_ping_links();
    net_module_sys_network_init();
    Reply(std::string("get_net_type?FE_NET result=0;value=") + c.fe + ";");
    Reply(std::string("get_net_type?BE_NET result=0;value=") + c.be + ";");
    ASSERT_EQ(get_net_type(), 0);
    Reply(std::string("query_local_storage_ip_by_type* ") + c.answer);
    conf_test::WriteFile(root_->root() + "/calls", "");
    EXPECT_EQ(start_udp_server(), c.ret);
    std::string calls = root_->Calls();
    if (c.asked == nullptr) {
      EXPECT_EQ(calls.find("query_local_storage_ip_by_type"), std::string::npos);
    } else {
      EXPECT_NE(calls.find(std::string("[query_local_storage_ip_by_type] ") + c.asked), std::string::npos) << calls;
    }
    void *link = c.asked == nullptr ? nullptr : TEST_devmon_ping_link(c.asked[1] - '0');
    EXPECT_EQ(EchoBound(link), c.served ? "127.0.0.1:" + std::to_string(port) : "");
  }
  TEST_devmon_forget_ping_links();
  g_devmon_echo_port = DEVMON_ECHO_PORT_DEFAULT;
}

// Two planes whose addresses give one socket address share one echo server rather than fail the second
// bind (which held the late start in its retries for ever): a node whose planes have one address, or
// one of whose planes is on the unspecified address (whichever comes first), and a sandbox, where every
// address binds loop-back. Planes of two addresses get one server each.
TEST_F(DevmonStart, PlanesOfOneBoundAddressShareOneEchoServer) {
  struct Case {
    bool sandbox;  // NORVANE_ROOT set
    const char *fe, *be;
    const char *fe_bound, *be_bound;  // where the planes' servers answer (their port aside)
    bool shared;
  } cases[] = {
      {true, "0.0.0.0", "192.0.2.10", "127.0.0.1", "127.0.0.1", true},  // the unspecified and the host's
      {true, "192.0.2.10", "192.0.2.10", "127.0.0.1", "127.0.0.1", true},
      {true, "192.0.2.10", "127.0.0.1", "127.0.0.1", "127.0.0.1", true},
      {true, "127.0.0.5", "127.0.0.6", "127.0.0.5", "127.0.0.6", false},
      {false, "127.0.0.7", "127.0.0.7", "127.0.0.7", "127.0.0.7", true},  // a node: its planes' one address
      {false, "127.0.0.7", "127.0.0.8", "127.0.0.7", "127.0.0.8", false},
      // A node whose front end's script named the unspecified address: that server answers on the back
      // end's address too, and a socket of the back end's own could not bind the port beside it.
      {false, "0.0.0.0", "127.0.0.7", "0.0.0.0", "0.0.0.0", true},
      // The other order: the front end's server on its address gives way to one on the unspecified
      // address, which answers there too and could not be bound beside it.
      {false, "127.0.0.7", "0.0.0.0", "0.0.0.0", "0.0.0.0", true},
      {true, "127.0.0.5", "0.0.0.0", "127.0.0.5", "127.0.0.1", false},  // a sandbox binds no unspecified one
  };
  const std::string root = root_->root();
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.sandbox ? "sandbox " : "node ") + c.fe + " / " + c.be);
    if (c.sandbox) {
      setenv("NORVANE_ROOT", root.c_str(), 1);
    } else {
      unsetenv("NORVANE_ROOT");
    }
    const int port = NrvPickUdpPort();
    ASSERT_GT(port, 0);
    g_devmon_echo_port = static_cast<nrv_u32>(port);
    TEST_devmon_forget_ping_links();
    ASSERT_NE(devmon_create_ping_link(c.fe, DEVMON_UDP_ECHO_PORT, 1), nullptr);
    void *be = devmon_create_ping_link(c.be, DEVMON_UDP_ECHO_PORT, 0);
    void *fe = TEST_devmon_ping_link(1);  // the front end's server now: a server that gave way is gone
    const std::string at = ":" + std::to_string(port);
    EXPECT_EQ(EchoBound(fe), c.fe_bound + at);
    EXPECT_EQ(EchoBound(be), c.be_bound + at);
    EXPECT_EQ(fe != nullptr && fe == be, c.shared);
    EXPECT_EQ(TEST_devmon_ping_link(0), be);
    // Asked again (the late start's retry), each plane keeps its server.
    EXPECT_EQ(devmon_create_ping_link(c.fe, DEVMON_UDP_ECHO_PORT, 1), fe);
    EXPECT_EQ(devmon_create_ping_link(c.be, DEVMON_UDP_ECHO_PORT, 0), be);
  }
  setenv("NORVANE_ROOT", root.c_str(), 1);
  TEST_devmon_forget_ping_links();
  g_devmon_echo_port = DEVMON_ECHO_PORT_DEFAULT;
}

size_t Said(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A sandbox whose devmon.conf gives it no echo port of its own starts no echo server, on 10901 nor any
// other port, whatever its planes' addresses: said once, and refused again (not failed, which the late
// start would retry) when asked again.
TEST_F(DevmonStart, ASandboxWithoutItsEchoPortStartsNoEchoServer) {
  const std::string conf = root_->Conf("devmon.conf");
  const std::string laid = conf_test::ReadFile(conf);
  conf_test::WriteFile(conf, laid + "devmon_echo_port=10901\n");
  devmon_get_conf();
  ASSERT_EQ(g_devmon_echo_port, 0u);
  std::filesystem::create_directories(root_->Path("/var/log/oam/uvo/run"));
  ASSERT_EQ(oru_sub_health_log_init(), 0);
  TEST_devmon_forget_ping_links();
  net_module_sys_network_init();
  Reply("get_net_type?FE_NET result=0;value=Ethernet;");
  Reply("get_net_type?BE_NET result=0;value=Ethernet;");
  ASSERT_EQ(get_net_type(), 0);
  Reply("query_local_storage_ip_by_type* result=0;value=10.0.0.5;");
  EXPECT_EQ(start_udp_server(), 2);
  EXPECT_EQ(start_udp_server(), 2);
  EXPECT_EQ(TEST_devmon_ping_link(0), nullptr);
  EXPECT_EQ(TEST_devmon_ping_link(1), nullptr);
  oru_write_sub_health_log_to_file();
  oru_sub_health_log_exit();
  const std::string log = root_->Read("/var/log/oam/uvo/run/norvane_agent_subhealth.log");
  EXPECT_EQ(2u, Said(log, "no udp echo server for net_type 1, ip:10.0.0.5: devmon_echo_port=\"10901\" in " + conf +
                              " is one of the node's own UDP ports of the device monitor (10900..10960), and "
                              "NORVANE_ROOT is set"))
      << log;
  EXPECT_EQ(0u, Said(log, "net_type 0")) << log;  // the back end is not asked after the front end's refusal
  EXPECT_EQ(0u, Said(log, "start udpserver for ping successful")) << log;
  conf_test::WriteFile(conf, laid);
  g_devmon_echo_port = DEVMON_ECHO_PORT_DEFAULT;
  g_devmon_echo_port_refusal.clear();
}

int g_retries = 0;
conf_test::Root *g_root = nullptr;
// The late start's retries: the first turns the script's answer into an address, for which the echo
// server is refused (the sandbox's devmon.conf names no echo port) and not retried; a second would turn
// it into "no echo server wanted", which ends the retries.
void SwitchAnswerOnRetry(int) {
  g_root->AddReply(++g_retries == 1 ? "sub_health_handler.sh query_local_storage_ip_by_type* result=0;value=10.0.0.5;"
                                    : "sub_health_handler.sh query_local_storage_ip_by_type* result=2;value=none;");
}

std::string StartU32(uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }

bool AwaitStart(const std::function<bool()> &cond) {
  for (int i = 0; i < 500; ++i) {
    if (cond()) return true;
    usleep(10000);
  }
  return cond();
}

int g_pauses = 0, g_free_after = 0, g_holder = -1;
// The late start's pause between tries of its port: the holder closes after pause g_free_after.
void PauseAndFreeThePort(int attempt) {
  ++g_pauses;
  if (attempt == g_free_after && g_holder >= 0) {
    close(g_holder);
    g_holder = -1;
  }
}

// The loop-back server made outside the late start, in a process of its own: the late start makes the
// control block again, which would drop this one's.
class DevmonLoopPort : public DevmonStart {};

// The loop-back port held by another socket when the late start binds it, as in a sandbox another
// sandbox's or test's socket may hold it for a while: a sandbox tries it again after each pause, six
// tries at most, each failure said in one line with the port and its cause, and serves it once it is
// free; a node tries once, as the late start always did.
TEST_F(DevmonLoopPort, ATakenPortIsTriedAgainInASandboxOnly) {
  struct Case {
    const char *what;
    bool sandbox;
    int free_after;  // the pause after which the holder goes (0: it stays)
    int result, pauses;
    size_t taken, still_taken;  // the lines of a try to come, and of the last one
  } cases[] = {
      {"a node", false, 0, -1, 0, 0, 0},
      {"a sandbox, held throughout", true, 0, -1, 5, 5, 1},
      {"a sandbox, freed after the first pause", true, 1, 0, 1, 1, 0},  // last: its server stays
  };
  const std::string root = root_->root();
  std::filesystem::create_directories(root_->Path("/var/log/oam/uvo/run"));
  ASSERT_EQ(oru_sub_health_log_init(), 0);
  ASSERT_EQ(nrv_init_sub_health_ctrl(&g_sub_health_ctrl), 0);
  devmon_set_retry_sleep(PauseAndFreeThePort);
  size_t seen = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int port = 0;
    g_holder = NrvListenOnLoopback(&port);  // a port of the case's own, as long as it holds it
    ASSERT_GE(g_holder, 0);
    g_devmon_loop_port = static_cast<nrv_u32>(port);
    g_pauses = 0;
    g_free_after = c.free_after;
    if (!c.sandbox) unsetenv("NORVANE_ROOT");
    const int result = devmon_start_loop_server();
    setenv("NORVANE_ROOT", root.c_str(), 1);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(g_pauses, c.pauses);
    oru_write_sub_health_log_to_file();
    const std::string log = root_->Read("/var/log/oam/uvo/run/norvane_agent_subhealth.log").substr(seen);
    seen += log.size();
    const std::string at = "the device monitor's port 127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(Said(log, "bind failed. ret=-1"), static_cast<size_t>(c.pauses + (c.result == 0 ? 0 : 1))) << log;
    EXPECT_EQ(Said(log, at + " is taken (Address already in use), and NORVANE_ROOT is set"), c.taken) << log;
    EXPECT_EQ(Said(log, at + " is still taken (Address already in use) after 6 tries 10 s apart"), c.still_taken)
        << log;
    if (c.result == 0) {
      EXPECT_GE(g_sub_health_ctrl.loop_fd, 0);
      loop_client::Client client;
      EXPECT_TRUE(client.Connect(false, static_cast<uint16_t>(port)));
    }
    if (g_holder >= 0) close(g_holder);
    g_holder = -1;
  }
  devmon_set_retry_sleep(nullptr);
  oru_sub_health_log_exit();
  g_devmon_loop_port = DEVMON_LOOP_PORT_DEFAULT;
}

TEST_F(DevmonStart, LateStartServesThePortAndBeatsItsSlots) {
  // The late start binds the device monitor's fixed port on a loop-back of the case's own network
  // namespace, which only root may make: skipped without root; CI runs as root and runs it.
  if (!devmon_test::OwnNetworkNamespace()) GTEST_SKIP() << "needs root for a network namespace";
  ASSERT_EQ(InitDevMonPre(), 0);
  net_module_sys_network_init();
  Reply("get_net_type?FE_NET result=0;value=Ethernet;");
  Reply("get_net_type?BE_NET result=0;value=InfiniBand;");
  Reply("query_local_storage_ip_by_type* result=1;value=none;");
  g_root = root_.get();
  devmon_set_retry_sleep(SwitchAnswerOnRetry);
  ASSERT_EQ(g_devmon_echo_port, 0u);  // the sandbox was laid without DEVMON_ECHO_PORT
  ASSERT_EQ(nrv_subhealth_init_devmon(), 0);
  devmon_set_retry_sleep(nullptr);
  EXPECT_EQ(g_retries, 1);
  EXPECT_EQ(TEST_devmon_ping_link(1), nullptr);

  using loop_client::Bytes;
  using loop_client::Head;
  loop_client::Client client;
  ASSERT_TRUE(client.Connect(false, static_cast<uint16_t>(g_devmon_loop_port)));
  loop_client::Message ack;
  ASSERT_TRUE(client.Negotiate(0x30001, 19, &ack));
  EXPECT_EQ(+ack.head.cmd_type, 2u);
  // A link subscription reaches the link code; then the sub-health switch goes off with value 2.
  std::string sub(149, '\0');
  uint32_t version = 1;
  memcpy(&sub[9], &version, 4);
  const unsigned char pair[8] = {10, 9, 0, 1, 10, 9, 0, 2};
  sub.append(reinterpret_cast<const char *>(pair), sizeof(pair));
  g_agent_sys_val.storage_ip_num = 2;  // links get bond mode 8
  ASSERT_TRUE(client.Send(Bytes(Head(DEVMON_CMD_SUBSCRIBE), {sub}) + Bytes(Head(0x2c), {StartU32(2)})));
  EXPECT_TRUE(AwaitStart([] { return devmon_get_sub_health_switch() == 0; }));
  nrv_link_id_t key{};
  ASSERT_EQ(create_link_key("10.9.0.1", "10.9.0.2", 0, 0, &key), 0);
  {
    std::lock_guard<std::mutex> lk(g_link_mgr_lock);
    EXPECT_NE(nrv_map_ipv4_link_get(g_sub_health_ctrl.map_iv4l, &key), nullptr);
  }

  // The dispatch and ping threads hold their watchdog slots and beat them.
  for (nrv_u8 slot : {nrv_u8{AGENT_DEV_MON_THREAD_T}, nrv_u8{AGENT_DEV_MON_PING_T}}) {
    SCOPED_TRACE(static_cast<int>(slot));
    EXPECT_TRUE(AwaitStart([slot] { return agent_pthread_hb[slot].flag == 1; }));
    pthread_mutex_lock(&g_agent_pthread_t.lock);
    agent_pthread_hb[slot].cur_times = 5;
    pthread_mutex_unlock(&g_agent_pthread_t.lock);
    EXPECT_TRUE(AwaitStart([slot] {
      pthread_mutex_lock(&g_agent_pthread_t.lock);
      bool beaten = agent_pthread_hb[slot].cur_times == 0;
      pthread_mutex_unlock(&g_agent_pthread_t.lock);
      return beaten;
    }));
  }
  // The late start set the link-state watch up: its netlink socket and its one-second NIC timer.
  EXPECT_GE(g_sub_health_ctrl.down_ctrl.nfd, 0);
  EXPECT_NE(g_sub_health_ctrl.down_ctrl.timer_id, 0xFFFFFFFFu);
  EXPECT_EQ(g_nic_plugin_started, 1);  // the plugin walk started the NIC plugin's error timer
}

}  // namespace
