// The gratuitous-ARP sender on the loop-back interface: the prepared frame and solicitation byte for
// byte, the period with its key in a laid configuration file, the timer, and the refusal codes.
#include "network_subhealth/free_arp_sender.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/icmp6.h>
#include <netinet/ip6.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "devmon/devmon_test_net.h"
#include "devmon/devmon_timer.h"
#include "utility/oru_sub_health_log.h"

namespace {

std::vector<uint8_t> Bytes(const void *p, size_t n) {
  const auto *b = static_cast<const uint8_t *>(p);
  return std::vector<uint8_t>(b, b + n);
}

FreeArpData Data(int family, const char *ip, const char *ifname, uint32_t plane) {
  FreeArpData d{};
  d.family = family;
  snprintf(d.ipAddr, sizeof(d.ipAddr), "%s", ip);
  snprintf(d.IfName, sizeof(d.IfName), "%s", ifname);
  d.storageType = plane;
  return d;
}

class FreeArp : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = std::make_unique<conf_test::Root>(conf_test::Lay::kConf);
    ASSERT_EQ(devmon_timer_initialize(), 0);
  }
  static void TearDownTestSuite() {
    NetSubHealthFreeArp::GetInstance().TEST_Reset();
    root_.reset();
  }
  void SetUp() override {
    ASSERT_TRUE(root_->laid());
    NetSubHealthFreeArp::GetInstance().TEST_Reset();
    root_->Write("/opt/kelvane/agent/conf/norvane_agent_conf", "agent_port=1\n");
    ASSERT_EQ(GetMacAddr(AF_INET, "lo", mac_, sizeof(mac_)), 0);
    lo_ = if_nametoindex("lo");
    ASSERT_NE(lo_, 0u);
  }
  static int Ctrl(int cmd, void *in, unsigned len) {
    return NetSubHealthFreeArp::GetInstance().NetSubHealthCtrl(cmd, in, len, nullptr, 0, nullptr);
  }
  static uint32_t Timer() { return NetSubHealthFreeArp::GetInstance().TEST_TimerId(); }

  static inline std::unique_ptr<conf_test::Root> root_;
  uint8_t mac_[6] = {};
  unsigned lo_ = 0;
};

TEST_F(FreeArp, Ipv4FrameByteForByte) {
  ASSERT_EQ(FreeArpAdd(AF_INET, "192.0.2.7", "lo", 0), 0);
  DataToSend s = NetSubHealthFreeArp::GetInstance().GetAllBondData()[0];
  ASSERT_TRUE(s.usedFlag);
  std::vector<uint8_t> want = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  want.insert(want.end(), mac_, mac_ + 6);
  for (uint8_t b : {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x01}) want.push_back(b);
  want.insert(want.end(), mac_, mac_ + 6);
  for (uint8_t b : {192, 0, 2, 7, 0, 0, 0, 0, 0, 0, 192, 0, 2, 7}) want.push_back(b);
  EXPECT_EQ(Bytes(&s.v4.arp, sizeof(s.v4.arp)), want);
  EXPECT_EQ(s.v4.peer.sll_family, AF_PACKET);
  EXPECT_EQ(s.v4.peer.sll_protocol, htons(0x0806));
  EXPECT_EQ(s.v4.peer.sll_ifindex, static_cast<int>(lo_));
  EXPECT_EQ(s.v4.peer.sll_halen, 0);
  // The first add without the key starts the 30-second timer.
  EXPECT_EQ(NetSubHealthFreeArp::GetInstance().GetArpPeriod(), 30u);
  EXPECT_NE(Timer(), FREE_ARP_NO_TIMER);
}

TEST_F(FreeArp, Ipv6SolicitationAndManagementAddress) {
  FreeArpData d = Data(AF_INET6, "2001:db8::12:3456", "lo", 2);
  ASSERT_EQ(Ctrl(ADD_FREE_ARP, &d, sizeof(d)), 0);
  DataToSend s = NetSubHealthFreeArp::GetInstance().GetAllBondData()[2];
  ASSERT_TRUE(s.usedFlag);
  in6_addr target{};
  ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::12:3456", &target), 1);
  std::vector<uint8_t> want = {135, 0, 0, 0, 0, 0, 0, 0};
  want.insert(want.end(), target.s6_addr, target.s6_addr + 16);
  want.push_back(1);
  want.push_back(1);
  want.insert(want.end(), mac_, mac_ + 6);
  EXPECT_EQ(Bytes(&s.v6.dad, sizeof(s.v6.dad)), want);
  char dst[INET6_ADDRSTRLEN];
  EXPECT_STREQ(inet_ntop(AF_INET6, &s.v6.peer.sin6_addr, dst, sizeof(dst)), "ff02::1:ff12:3456");
  EXPECT_EQ(s.v6.peer.sin6_scope_id, lo_);
  // A new management address rewrites target and destination; a bad one keeps the old.
  ASSERT_EQ(UpdateManagerIpToArp("2001:db8::ab:cdef", 64), 0);
  s = NetSubHealthFreeArp::GetInstance().GetAllBondData()[2];
  EXPECT_STREQ(inet_ntop(AF_INET6, &s.v6.peer.sin6_addr, dst, sizeof(dst)), "ff02::1:ffab:cdef");
  EXPECT_EQ(UpdateManagerIpToArp("not-an-ip", 64), ERR_INTERNAL_ERROR);
  s = NetSubHealthFreeArp::GetInstance().GetAllBondData()[2];
  EXPECT_TRUE(s.usedFlag);
  EXPECT_STREQ(inet_ntop(AF_INET6, &s.v6.peer.sin6_addr, dst, sizeof(dst)), "ff02::1:ffab:cdef");
}

TEST_F(FreeArp, ManagementAddressWithoutSlotChangesNothing) {
  EXPECT_EQ(UpdateManagerIpToArp("192.0.2.9", 64), 0);
  EXPECT_FALSE(NetSubHealthFreeArp::GetInstance().GetAllBondData()[2].usedFlag);
}

TEST_F(FreeArp, Refusals) {
  FreeArpData plane3 = Data(AF_INET, "192.0.2.7", "lo", 3);
  FreeArpData long_name = Data(AF_INET, "192.0.2.7", "abcdefghijklmnop", 1);
  FreeArpData no_such = Data(AF_INET, "192.0.2.7", "nrvnoif0", 1);
  FreeArpData bad_ip = Data(AF_INET, "192.0.2.777", "lo", 1);
  uint32_t plane = 3;
  struct Case {
    const char *name;
    int cmd;
    void *in;
    unsigned len;
    int want;
  } cases[] = {
      {"add on plane 3", ADD_FREE_ARP, &plane3, sizeof(plane3), ERR_OUT_OF_SPACE},
      {"add of 103 bytes", ADD_FREE_ARP, &plane3, 103, ERR_INVALID_PARAMS},
      {"interface name of 16 characters", ADD_FREE_ARP, &long_name, sizeof(long_name), ERR_INVALID_PARAMS},
      {"no such interface", ADD_FREE_ARP, &no_such, sizeof(no_such), ERR_INTERNAL_ERROR},
      {"bad address", ADD_FREE_ARP, &bad_ip, sizeof(bad_ip), ERR_INTERNAL_ERROR},
      {"delete plane 3", DELETE_FREE_ARP, &plane, 4, ERR_OUT_OF_SPACE},
      {"delete of 3 bytes", DELETE_FREE_ARP, &plane, 3, ERR_INVALID_PARAMS},
      {"send plane 3", SEND_FREE_ARP_NOW, &plane, 4, ERR_OUT_OF_SPACE},
      {"unknown command", 9, &plane, 4, ERR_UNSUPPORTED_ATTR},
      {"no input", ADD_FREE_ARP, nullptr, 0, ERR_INVALID_PARAMS},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Ctrl(c.cmd, c.in, c.len), c.want);
    EXPECT_FALSE(NetSubHealthFreeArp::GetInstance().GetAllBondData()[1].usedFlag);
  }
  uint32_t p = 5;
  EXPECT_EQ(NetSubHealthFreeArp::GetInstance().NetSubHealthSetAttr(1, 4, &p), ERR_UNSUPPORTED_ATTR);
  EXPECT_EQ(NetSubHealthFreeArp::GetInstance().NetSubHealthSetAttr(EN_ATTR_PERIOD, 4, nullptr), ERR_INVALID_PARAMS);
  EXPECT_EQ(NetSubHealthFreeArp::GetInstance().NetSubHealthSetAttr(EN_ATTR_PERIOD, 3, &p), ERR_INVALID_PARAMS);
  EXPECT_EQ(FreeArpAdd(AF_INET, std::string(64, '1').c_str(), "lo", 0), -1);
}

TEST_F(FreeArp, PeriodRules) {
  ASSERT_EQ(FreeArpAdd(AF_INET, "192.0.2.7", "lo", 0), 0);
  struct Case {
    const char *name;
    uint32_t period;
    int want;
    uint32_t kept;  // the period afterwards
    bool timer;
  } cases[] = {
      {"largest", 2147483, 0, 2147483, true},
      {"one over", 2147484, ERR_OUT_OF_SPACE, 2147483, true},
      {"off", 0, 0, 0, false},
      {"back on", 45, 0, 45, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FreeArpModifyPeriod(c.period), c.want);
    EXPECT_EQ(NetSubHealthFreeArp::GetInstance().GetArpPeriod(), c.kept);
    EXPECT_EQ(Timer() != FREE_ARP_NO_TIMER, c.timer);
    EXPECT_NE(root_->Read("/opt/kelvane/agent/conf/norvane_agent_conf").find("free_arp_period=" +
                                                                              std::to_string(c.kept)),
              std::string::npos);
  }
  // A delete keeps the timer; a period change with no slot in use closes it.
  EXPECT_EQ(FreeArpClear(0), 0);
  EXPECT_NE(Timer(), FREE_ARP_NO_TIMER);
  EXPECT_EQ(FreeArpModifyPeriod(60), 0);
  EXPECT_EQ(Timer(), FREE_ARP_NO_TIMER);
  // With the period at 0 a send-now sends nothing and succeeds.
  EXPECT_EQ(FreeArpModifyPeriod(0), 0);
  EXPECT_EQ(SendFreeArpOnce(0), 0);
}

size_t Said(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A sandbox (the fixture's root) prepares the packets but sends none, whichever path asks (a send-now,
// the timer's rounds) and whatever the slot's family: each is refused, never reported sent, and the
// sub-health log says why once, not once a round.
TEST_F(FreeArp, ASandboxSendsNothingAndSaysSoOnce) {
  std::filesystem::create_directories(root_->Path("/var/log/oam/uvo/run"));
  ASSERT_EQ(oru_sub_health_log_init(), 0);
  modify_sub_health_log_level(ORU_LOG_DEBUG);  // where a send's success line would be written
  ASSERT_EQ(FreeArpAdd(AF_INET, "192.0.2.7", "lo", 0), 0);
  ASSERT_EQ(FreeArpAdd(AF_INET6, "2001:db8::12:3456", "lo", 1), 0);
  ASSERT_EQ(FreeArpAdd(AF_INET, "192.0.2.9", "lo", 2), 0);
  for (int round = 0; round < 3; ++round) {
    for (int plane = 0; plane < 3; ++plane) {
      SCOPED_TRACE("round " + std::to_string(round) + ", plane " + std::to_string(plane));
      EXPECT_EQ(SendFreeArpOnce(plane), ERR_UNSUPPORTED_ATTR);
      EXPECT_EQ(SendOneFreeArp(NetSubHealthFreeArp::GetInstance().GetAllBondData()[plane], plane),
                ERR_UNSUPPORTED_ATTR);  // the timer's round
    }
  }
  oru_write_sub_health_log_to_file();
  modify_sub_health_log_level(ORU_LOG_INFO);
  oru_sub_health_log_exit();
  const std::string log = root_->Read("/var/log/oam/uvo/run/norvane_agent_subhealth.log");
  EXPECT_EQ(1u, Said(log, "[free_arp]NORVANE_ROOT is set (a sandbox): no gratuitous ARP frame or neighbour "
                           "solicitation is sent, on any interface"))
      << log;
  EXPECT_EQ(0u, Said(log, "send arp/dad success")) << log;
  EXPECT_EQ(0u, Said(log, "sendto() fail")) << log;  // nothing was tried
}

TEST_F(FreeArp, ConfiguredPeriodReadOnceWithItsBase) {
  struct Case {
    const char *text;
    uint32_t want;
    bool timer;
  } cases[] = {{"0x1e", 30, true},          {"010", 8, true},          {"45", 45, true},
               {"0", 0, false},             {"2147483", 2147483, true},
               // Above the requests' bound the default stays: in milliseconds these overflow 32 bits.
               {"2147484", 30, true},       {"4294968", 30, true},     {"99999999999", 30, true},
               // Not a whole number in its base: the default, not its leading digits or 0.
               {"45s", 30, true},           {"08", 30, true},          {"", 30, true},
               {"-5", 30, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    NetSubHealthFreeArp::GetInstance().TEST_Reset();
    root_->Write("/opt/kelvane/agent/conf/norvane_agent_conf", std::string("free_arp_period=") + c.text + "\n");
    ASSERT_EQ(FreeArpAdd(AF_INET, "192.0.2.7", "lo", 1), 0);
    EXPECT_EQ(NetSubHealthFreeArp::GetInstance().GetArpPeriod(), c.want);
    EXPECT_EQ(Timer() != FREE_ARP_NO_TIMER, c.timer);
    // Read once: a later change of the file is not seen by the next add.
    root_->Write("/opt/kelvane/agent/conf/norvane_agent_conf", "free_arp_period=99\n");
    ASSERT_EQ(FreeArpAdd(AF_INET, "192.0.2.8", "lo", 1), 0);
    EXPECT_EQ(NetSubHealthFreeArp::GetInstance().GetArpPeriod(), c.want);
  }
}

// The first frame of ether type `type` (and, for IPv6, an ICMPv6 neighbour solicitation) that reaches
// the capture socket within 5 s; empty when none does.
std::vector<uint8_t> Capture(int fd, uint16_t type) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    uint8_t buf[2048];
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n < 14 || ((buf[12] << 8) | buf[13]) != type) continue;
    if (type == ETH_P_IPV6 && (n < 14 + 40 + 8 || buf[14 + 6] != IPPROTO_ICMPV6 || buf[14 + 40] != 135)) continue;
    return std::vector<uint8_t>(buf, buf + n);
  }
  return {};
}

// A real send on one end of a veth pair, captured by a packet socket on the other end: the wire bytes
// are the prepared ones. The same slot's send in a sandbox just before went nowhere: the first frame of
// its kind on the wire is the node's, of another address.
TEST_F(FreeArp, OnlyANodesSendReachesTheWireOfAVethPeer) {
  // A veth pair needs a network namespace of our own, which only root may make: CI runs as root.
  if (!devmon_test::OwnNetworkNamespace()) GTEST_SKIP() << "needs root for a network namespace";
  // No duplicate address detection: the link-local address the solicitation goes out from is usable at once.
  ASSERT_EQ(system("sysctl -qw net.ipv6.conf.default.accept_dad=0 >/dev/null 2>&1; "
                   "ip link add fa0 type veth peer name fa1 >/dev/null 2>&1 && ip link set fa0 up && ip link set fa1 up"),
            0);
  int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
  ASSERT_GE(fd, 0);
  sockaddr_ll at{};
  at.sll_family = AF_PACKET;
  at.sll_protocol = htons(ETH_P_ALL);
  at.sll_ifindex = static_cast<int>(if_nametoindex("fa1"));
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof(at)), 0);
  const std::string root = root_->root();
  // The plane's slot for sandbox_ip sent in the sandbox, then for node_ip on a node: the node's slot.
  auto sandbox_then_node = [&](int family, const char *sandbox_ip, const char *node_ip, int plane) {
    EXPECT_EQ(FreeArpAdd(family, sandbox_ip, "fa0", plane), 0);
    EXPECT_EQ(SendFreeArpOnce(plane), ERR_UNSUPPORTED_ATTR);
    unsetenv("NORVANE_ROOT");
    EXPECT_EQ(FreeArpAdd(family, node_ip, "fa0", plane), 0);
    DataToSend node = NetSubHealthFreeArp::GetInstance().GetAllBondData()[plane];
    EXPECT_EQ(SendFreeArpOnce(plane), 0);
    setenv("NORVANE_ROOT", root.c_str(), 1);
    return node;
  };

  DataToSend v4 = sandbox_then_node(AF_INET, "192.0.2.7", "192.0.2.8", 0);
  std::vector<uint8_t> frame = Capture(fd, ETH_P_ARP);
  ASSERT_GE(frame.size(), sizeof(v4.v4.arp));
  EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + sizeof(v4.v4.arp)), Bytes(&v4.v4.arp, sizeof(v4.v4.arp)));

  DataToSend v6 = sandbox_then_node(AF_INET6, "2001:db8::12:3456", "2001:db8::12:3457", 1);
  frame = Capture(fd, ETH_P_IPV6);
  ASSERT_EQ(frame.size(), 14 + 40 + sizeof(v6.v6.dad));
  // To the solicited-node group's multicast MAC; the kernel fills in the ICMPv6 checksum.
  EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 6),
            (std::vector<uint8_t>{0x33, 0x33, 0xff, 0x12, 0x34, 0x57}));
  std::vector<uint8_t> body(frame.begin() + 54, frame.end());
  std::vector<uint8_t> want = Bytes(&v6.v6.dad, sizeof(v6.v6.dad));
  body[2] = body[3] = 0;
  want[2] = want[3] = 0;
  EXPECT_EQ(body, want);
  EXPECT_EQ(frame[14 + 7], 255);  // hop limit of neighbour discovery
  close(fd);
  system("ip link del fa0 >/dev/null 2>&1");
}

}  // namespace
