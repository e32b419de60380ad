// Ping-check lists against their validation, the hand-over to the device monitor (a recording double
// in its place) and the recorded version; the netmask queries and 0xF111 against the stand-in
// network script.
#include "network_subhealth/ping_check_list.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "config/net_subhealth_switch.h"
#include "config/oru_sys_val.h"
#include "net_module/net_type.h"
#include "utility/norvane_agent_err.h"

namespace {

// The announced and the real peer counts are separate, so a case can build an entry that claims
// more peers than it carries.
struct CheckEntry {
  std::string ip;
  uint8_t type;
  uint32_t ip_num;          // as written in the entry
  uint32_t peers_written;   // peer slots actually present
};

// Lays out a list as it arrives: a 52-byte head, then for each entry 100 bytes and 64 per peer
// written, then pad zero bytes. The count in the head is the caller's and need not match the
// entries given.
std::vector<uint8_t> EntryList(const std::string &version, uint32_t count, const std::vector<CheckEntry> &entries,
                          size_t pad = 0) {
  std::vector<uint8_t> b(sizeof(ip_check_req_v51), 0);
  // A version of 16 characters fills its field and leaves no terminator, which the truncation test
  // needs.
  memcpy(b.data(), version.data(), std::min<size_t>(version.size(), 16));
  memcpy(b.data() + 16, &count, 4);
  for (const CheckEntry &e : entries) {
    check_entry_v51_t h{};
    // A 64-character address likewise fills its field, for the case of a local IP without an end.
    memcpy(h.ip, e.ip.data(), std::min<size_t>(e.ip.size(), sizeof(h.ip)));
    h.ip_num = e.ip_num;
    h.storage_net_type = e.type;
    const auto *p = reinterpret_cast<const uint8_t *>(&h);
    b.insert(b.end(), p, p + sizeof(h));
    // The peer texts only take up space: the validation never reads them, so the last octet may
    // run past 255.
    for (uint32_t i = 0; i < e.peers_written; ++i) {
      std::vector<uint8_t> slot(64, 0);
      std::string peer = "10.0.0." + std::to_string(i + 2);
      memcpy(slot.data(), peer.data(), peer.size());
      b.insert(b.end(), slot.begin(), slot.end());
    }
  }
  b.resize(b.size() + pad, 0);
  return b;
}

// What the double saw and what it is to answer: last holds the latest list, and a non-zero answer
// plays a monitor that refuses.
struct Applied {
  int calls = 0;
  std::vector<uint8_t> last;
  int answer = 0;
};
Applied g_applied;
// Takes a copy of the bytes, because the caller frees its buffer once the request is done.
int RecordList(char *list, uint32_t length) {
  ++g_applied.calls;
  g_applied.last.assign(list, list + length);
  return g_applied.answer;
}

// Reads the version back through the heartbeat answer, so the tests see what is reported there and
// not an internal variable.
std::string Version() {
  ping_heart_beat_resp r{};
  EXPECT_EQ(net_subhealth_receive_uvi_heart_beat(&r), 0);
  return r.version;
}

// Puts the shared state these tests depend on into a known condition: the intake double, the
// recorded version, the connection, the address family and the InfiniBand flags. These are
// process-wide, so a test that changes one relies on the next SetUp to reset it.
class PingCheckList : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.laid());
    g_applied = {};
    net_sub_health_set_check_iplist(RecordList);
    init_uvi_version();
    Connect(true);
    g_agent_sys_val.cluster_ip_family = 0;
    g_node_network_info.is_ib_net = 0;
    g_node_network_info.is_ib_net_fe = 0;
  }
  // Closes the descriptor and restores the real intake, so tests outside this fixture do not reach
  // the double.
  void TearDown() override {
    Connect(false);
    net_sub_health_set_check_iplist(nullptr);
    init_uvi_version();
  }
  // A descriptor of our own stands for the device-monitor connection: the list code only asks whether
  // one is there.
  void Connect(bool on) {
    // Takes the lock the code under test holds while it looks at the socket. The exchange hands
    // over the old descriptor for closing, so connecting twice does not leak one.
    std::lock_guard<std::mutex> lk(g_subscribe_info.lock);
    int fd = g_subscribe_info.socket.exchange(-1);
    if (fd >= 0) close(fd);
    if (on) g_subscribe_info.socket.store(open("/dev/null", O_RDONLY | O_CLOEXEC));
  }
  // Takes the body by value because the call writes a terminator at byte 15; the caller's list
  // stays as built.
  int Check(std::vector<uint8_t> body) {
    norvane_agent_req_hdr req{};
    req.length = static_cast<uint32_t>(body.size());
    req.value = body.data();
    return net_subhealth_ping_check(&req);
  }
  conf_test::Root root_{conf_test::Lay::kConf};
};

TEST_F(PingCheckList, ValidationTable) {
  // The address check says the replication entry's address is not on this node.
  root_.AddReply("network_command.sh check_ip_exist?192.168.1.10 result=1;value=;");
  // The smallest useful list: 52 + 100 + 64 = 216 bytes, matching its announced count exactly.
  const CheckEntry one{"192.168.1.10", 0, 1, 1};
  // The rows go along the order of the checks: total length, entry count, room for each entry,
  // terminator, then the address lookup. The last two rows differ only in plane type, 4 against 0,
  // and show that only the former is looked up.
  struct Case {
    const char *name;
    std::vector<uint8_t> body;
    int want;
  } cases[] = {
      {"one entry, one peer", EntryList("v7", 1, {one}), DA_OK},
      {"bytes after the last entry", EntryList("v7", 1, {one}, 40), DA_OK},
      {"head only (52 bytes) with one entry", EntryList("v7", 1, {}), DA_ERR_PARA},
      {"under 52 bytes", std::vector<uint8_t>(51, 0), DA_ERR_PARA},
      {"no entries", EntryList("v7", 0, {one}), DA_ERR_PARA},
      {"17 entries", EntryList("v7", 17, std::vector<CheckEntry>(17, one)), DA_ERR_PARA},
      {"16 entries", EntryList("v7", 16, std::vector<CheckEntry>(16, one)), DA_OK},
      {"second entry cut short", EntryList("v7", 2, {one, {"192.168.1.11", 1, 2, 1}}), DA_ERR_PARA},
      {"peer count beyond the body", EntryList("v7", 1, {{"192.168.1.10", 0, 3, 1}}), DA_ERR_PARA},
      {"peer count past 32 bits", EntryList("v7", 1, {{"192.168.1.10", 0, 0xFFFFFFFFu, 1}}), DA_ERR_PARA},
      // 64 x 2^26 is 2^32: wrapped in 32 bits the entry would look 100 bytes long.
      {"peer count wrapping 32 bits", EntryList("v7", 1, {{"192.168.1.10", 0, 1u << 26, 0}}), DA_ERR_PARA},
      {"local IP without terminator", EntryList("v7", 1, {{std::string(64, '1'), 0, 0, 0}}), DA_ERR_PARA},
      {"replication IP not on the node", EntryList("v7", 1, {{"192.168.1.10", 4, 1, 1}}), DA_ERR_NETWORK_PORT_NOT_EXIT_IP},
      {"same IP on the back end", EntryList("v7", 1, {{"192.168.1.10", 0, 1, 1}}), DA_OK},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each row, so the expected count of hand-overs is 1 or 0 and not a running total.
    g_applied = {};
    EXPECT_EQ(Check(c.body), c.want);
    EXPECT_EQ(g_applied.calls, c.want == DA_OK ? 1 : 0);  // a refused list never reaches the monitor
  }
}

TEST_F(PingCheckList, LengthBounds) {
  // One entry of 2,557 peers is 163,800 bytes; padding brings the list to the bound and one past it.
  CheckEntry big{"192.168.1.10", 0, 2557, 2557};
  EXPECT_EQ(Check(EntryList("v8", 1, {big}, 49)), DA_OK);
  EXPECT_EQ(g_applied.last.size(), 163849u);
  EXPECT_EQ(Check(EntryList("v9", 1, {big}, 50)), DA_ERR_PARA);
  // The list that was one byte too long has not replaced the version of the one accepted before
  // it.
  EXPECT_EQ(Version(), "v8");
}

// Runs one sequence on shared state, so the order matters: each later step compares against the
// version the first list left behind.
TEST_F(PingCheckList, VersionRecordedOnlyWhenApplied) {
  const CheckEntry one{"192.168.1.10", 1, 2, 2};
  ASSERT_EQ(Check(EntryList("20261214", 1, {one})), DA_OK);
  EXPECT_EQ(Version(), "20261214");
  // The device monitor received the list as sent, whole.
  EXPECT_EQ(g_applied.last, EntryList("20261214", 1, {one}));

  // A one-click list is handed over but never recorded.
  ASSERT_EQ(Check(EntryList("0", 1, {one})), DA_OK);
  // The one-click list raises the count like any other, which tells "handed over" apart from
  // "recorded".
  EXPECT_EQ(g_applied.calls, 2);
  EXPECT_EQ(Version(), "20261214");

  // Refused by the monitor, or no monitor connected: 500000 and the version stays.
  g_applied.answer = -1;
  EXPECT_EQ(Check(EntryList("v2", 1, {one})), DA_ERR_INNER_ERROR);
  g_applied.answer = 0;
  Connect(false);
  EXPECT_EQ(Check(EntryList("v3", 1, {one})), DA_ERR_INNER_ERROR);
  // Still 3: the refused list was the third call, and without a connection the intake is not
  // called at all.
  EXPECT_EQ(g_applied.calls, 3);
  EXPECT_EQ(Version(), "20261214");

  // A dropped connection means the monitor holds no list.
  init_uvi_version();
  EXPECT_EQ(Version(), "0");
}

// The 16th character gives way to the terminator. The entry has no peers, so this also shows that
// an ip_num of 0 is accepted.
TEST_F(PingCheckList, SixteenCharacterVersionKeepsFifteen) {
  ASSERT_EQ(Check(EntryList("ABCDEFGHIJKLMNOP", 1, {{"192.168.1.10", 0, 0, 0}})), DA_OK);
  EXPECT_EQ(Version(), "ABCDEFGHIJKLMNO");
}

// The first entry has a peer and the second none, so the second address is found only if the walk
// steps 164 bytes and not 100. Different masks show that the answers keep the order of the list.
TEST_F(PingCheckList, NetmasksOfTheLocalIps) {
  root_.AddReply("network_command.sh get_netmask_by_storage_ip_v22?192.168.1.10 result=0;value=255.255.255.0;");
  root_.AddReply("network_command.sh get_netmask_by_storage_ip_v22?192.168.2.10 result=0;value=255.255.0.0;");
  auto body = EntryList("v1", 2, {{"192.168.1.10", 0, 1, 1}, {"192.168.2.10", 1, 0, 0}});
  norvane_agent_req_hdr req{0, static_cast<uint32_t>(body.size()), 0, body.data()};
  norvane_agent_rsp_hdr rsp{};
  ASSERT_EQ(net_get_storage_ip_netmask_v51(&req, &rsp), 0);
  ASSERT_EQ(rsp.length, sizeof(net_ping_storage_mask_resp_v51));
  net_ping_storage_mask_resp_v51 a;
  memcpy(&a, rsp.value, sizeof(a));
  // The body was allocated for the response, so the test frees it after copying it out.
  free(rsp.value);
  ASSERT_EQ(a.storage_ip_num, 2u);
  EXPECT_STREQ(a.ip_mask[0].src_ip, "192.168.1.10");
  EXPECT_STREQ(a.ip_mask[0].net_mask, "255.255.255.0");
  EXPECT_STREQ(a.ip_mask[1].src_ip, "192.168.2.10");
  EXPECT_STREQ(a.ip_mask[1].net_mask, "255.255.0.0");
}

// Covers the choice of the script's sub-command, the InfiniBand skip and the failures, each with a
// list of one entry.
TEST_F(PingCheckList, NetmaskCases) {
  root_.AddReply("network_command.sh get_netmask_by_storage_ip_v22* result=0;value=255.255.255.0;");
  root_.AddReply("network_command.sh get_netmask_by_storage_ip_v22_ipv6* result=0;value=64;");
  root_.AddReply("network_command.sh *?192.168.9.9 result=1;value=;");
  struct Case {
    const char *name;
    CheckEntry entry;
    bool ib_back_end;
    int family;
    int want;
    uint32_t want_len;
    // An empty text demands that no script ran at all, which is what separates a refused address
    // from a failing script: both return the same code.
    const char *want_call;  // the one script call expected, or "" for none
  } cases[] = {
      {"IPv4", {"192.168.1.10", 0, 0, 0}, false, 0, 0, 2052, "[get_netmask_by_storage_ip_v22] [192.168.1.10]"},
      {"IPv6", {"fd00::10", 0, 0, 0}, false, 1, 0, 2052, "[get_netmask_by_storage_ip_v22_ipv6] [fd00::10]"},
      {"InfiniBand plane only", {"7", 0, 0, 0}, true, 0, 0, 0, ""},
      {"script fails", {"192.168.9.9", 0, 0, 0}, false, 0, DA_ERR_INNER_ERROR, 0, "[192.168.9.9]"},
      {"injection text", {"1.1.1.1;reboot", 0, 0, 0}, false, 0, DA_ERR_INNER_ERROR, 0, ""},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied before each case, so the log holds only the calls of this one.
    conf_test::WriteFile(root_.root() + "/calls", "");
    // With this flag set, plane type 0 counts as InfiniBand, so the entry's "7" is taken as a LID
    // and not looked up.
    g_node_network_info.is_ib_net = c.ib_back_end;
    g_agent_sys_val.cluster_ip_family = c.family;
    auto body = EntryList("v1", 1, {c.entry});
    norvane_agent_req_hdr req{0, static_cast<uint32_t>(body.size()), 0, body.data()};
    norvane_agent_rsp_hdr rsp{};
    EXPECT_EQ(net_get_storage_ip_netmask_v51(&req, &rsp), c.want);
    // A length of 0 covers both the failures and the InfiniBand case, which succeeds without a
    // body.
    EXPECT_EQ(rsp.length, c.want_len);
    free(rsp.value);
    std::string calls = root_.Calls();
    if (c.want_call[0] == '\0') {
      EXPECT_EQ(calls, "");
    } else {
      EXPECT_NE(calls.find(c.want_call), std::string::npos) << calls;
    }
  }
  // One byte short of the 52-byte head.
  std::vector<uint8_t> short_body(51, 0);
  norvane_agent_req_hdr req{0, 51, 0, short_body.data()};
  norvane_agent_rsp_hdr rsp{};
  EXPECT_EQ(net_get_storage_ip_netmask_v51(&req, &rsp), DA_ERR_PARA);
}

// Checks that status tells the failures apart: the parameter error for input that is refused, the
// script's own result when it ran and failed.
TEST_F(PingCheckList, QueryNetworkIp) {
  root_.AddReply("network_command.sh get_netmask_by_storage_ip_v22?192.168.1.10 result=0;value=192.168.1.0/24;");
  root_.AddReply("network_command.sh get_netmask_by_storage_ip_v22?192.168.9.9 result=3;value=busy;");
  struct Case {
    const char *name;
    std::string ip;
    size_t length;
    int want_status;
    const char *want_body;
    // Whether the script should have been started; refused input must not get that far.
    bool runs;
  } cases[] = {
      {"answered", "192.168.1.10", 64, 0, "192.168.1.0/24", true},
      {"short body", "192.168.1.10", 63, DA_ERR_PARA, nullptr, false},
      {"semicolon", "192.168.1.10;reboot", 64, DA_ERR_PARA, nullptr, false},
      {"script fails", "192.168.9.9", 64, 3, nullptr, true},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    conf_test::WriteFile(root_.root() + "/calls", "");
    std::vector<uint8_t> body(c.length, 0);
    // Clipped to the body, so the row with 63 bytes differs from the good one in length alone.
    memcpy(body.data(), c.ip.data(), std::min(c.ip.size(), c.length));
    norvane_agent_req_hdr req{0xF111, static_cast<uint32_t>(c.length), 0, body.data()};
    norvane_agent_rsp_hdr rsp{};
    // The return value is left aside: the outcome is judged by the status and the body in the
    // response.
    agent_get_storage_network_ip(&req, &rsp);
    EXPECT_EQ(rsp.status, c.want_status);
    if (c.want_body != nullptr) {
      ASSERT_EQ(rsp.length, 64u);
      EXPECT_STREQ(reinterpret_cast<const char *>(rsp.value), c.want_body);
    } else {
      EXPECT_EQ(rsp.length, 0u);
      EXPECT_EQ(rsp.value, nullptr);
    }
    // Does nothing for the failing rows, whose value is null.
    free(rsp.value);
    EXPECT_EQ(root_.Calls().find("network_command.sh") != std::string::npos, c.runs) << root_.Calls();
  }
}

}  // namespace
