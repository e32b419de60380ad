/*
 * Checks the device table, InfiniBand ping runner, bond list and notification records, mostly
 * against a scratch root directory whose kernel files and script answers each case writes itself.
 * A case lays its device list, carrier files and replies first, then builds the table and reads it
 * back through the lookups, because the build takes its facts from those files. The table, the
 * bond list, the three-network answer and the storage address family are process-wide, so the
 * fixture or the case puts them back between runs. One case leaves the scratch files aside for
 * real links in a network namespace of its own.
 */
#include "devmon/devmon_dev.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>

#include <filesystem>
#include <memory>
#include <string>

#include "config/config_test_support.h"
#include "config/oru_sys_val.h"
#include "devmon/devmon_bond.h"
#include "devmon/devmon_ib.h"
#include "devmon/devmon_records.h"
#include "devmon/devmon_test_net.h"
#include "devmon/devmon_timer.h"
#include "devmon/devmon_watch_test.h"
#include "net_module/net_subhealth_devmon.h"

namespace {

// The line has sixteen counts: bytes 10, packets 1 and six zeros for receive, then the same for
// transmit. A device built from it therefore starts from one packet each way and no errors or
// drops.
std::string Line(const std::string &name) { return "  " + name + ":    10    1    0    0    0     0    0    0    10    1    0    0    0     0    0    0\n"; }

// One laid root for the suite; each case writes its own device tree and replies.
class DevmonDev : public testing::Test {
 protected:
  // The root is static, so it outlives the single cases: files and replies written by one case are
  // still there for the next unless SetUp removes them. The derived ping suite inherits this pair
  // and gets a root of its own.
  static void SetUpTestSuite() { root_ = std::make_unique<conf_test::Root>(conf_test::Lay::kConf); }
  static void TearDownTestSuite() { root_.reset(); }
  void SetUp() override {
    ASSERT_TRUE(root_->laid());
    conf_test::WriteFile(root_->root() + "/calls", "");
    // Both files are emptied because replies match by pattern: a wildcard left by an earlier case
    // would answer queries this case means to leave unanswered, and old calls would spoil the
    // searches of the call log.
    conf_test::WriteFile(root_->root() + "/replies", "");
    std::filesystem::remove_all(root_->Path("/sys/class/net"));
    std::filesystem::remove_all(root_->Path("/proc/net/bonding"));
    std::filesystem::create_directories(root_->Path("/proc/net"));
    destroy_eth_dev_info();
    // The three-network answer is kept once it is known, so without this reset a case would see
    // the answer an earlier one obtained and its own reply would never be asked for.
    g_storage_network_separate = -1;
    ASSERT_EQ(devmon_timer_initialize(), 0);
  }
  // SetUp does not touch the bond list, so a bond added by a case has to be dropped here;
  // otherwise its members would still count as active or standby in the next case.
  void TearDown() override {
    destroy_eth_dev_info();
    nrv_init_bond_dev();
  }
  // Replaces the whole list, so a second call does not add to the first. The order of names
  // matters where a lookup returns the first record that fits.
  static void Devices(const std::vector<std::string> &names) {
    std::string text = watch_test::kNetDevHead;
    for (const std::string &n : names) text += Line(n);
    root_->Write("/proc/net/dev", text);
  }
  // A device for which this is not called has no carrier file and reads as link down, which
  // several cases rely on.
  static void Carrier(const std::string &dev, const std::string &value) {
    std::filesystem::create_directories(root_->Path("/sys/class/net/" + dev));
    root_->Write("/sys/class/net/" + dev + "/carrier", value);
  }
  // The pattern is a wildcard match on the script's command line. Cases lay a broad pattern such
  // as query_nic_link_type?* first and exact names after it, and count on the later reply winning
  // where both match.
  static void Reply(const std::string &pattern, int result, const std::string &value) {
    // An empty value is answered as the product's scripts echo it: "value=" and the line end.
    root_->AddReply("sub_health_handler.sh " + pattern + " result=" + std::to_string(result) + ";value=" + value +
                    (value.empty() ? "" : ";"));
  }
  static std::unique_ptr<conf_test::Root> root_;
};
std::unique_ptr<conf_test::Root> DevmonDev::root_;

TEST_F(DevmonDev, NameOfAKernelListLine) {
  struct Case {
    const char *line;
    int ret;
    const char *name;
  };
  // The colon ends the name, so counts may follow it without a blank, and leading blanks are
  // skipped. The 16-byte buffer sets the limit: 15 characters and the terminator.
  const Case cases[] = {
      {"  eth0: 1 2 3", 0, "eth0"},
      {"eth0:1 2 3", 0, "eth0"},
      {"  bond0.100: 0 0", 0, "bond0.100"},
      {"  abcdefghijklmno: 0", 0, "abcdefghijklmno"},   // 15 characters fit
      {"  abcdefghijklmnop: 0", -1, ""},                // 16 do not
      {"  nocolon 1 2", -1, ""},
      {"", -1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    char name[16] = "";
    EXPECT_EQ(nrv_parse_net_dev_name(c.line, name, sizeof(name)), c.ret);
    // The buffer is compared only after success; what a refused line leaves in it is not part of
    // the contract.
    if (c.ret == 0) {
      EXPECT_STREQ(name, c.name);
    }
  }
}

TEST_F(DevmonDev, KindAnswers) {
  struct Case {
    const char *value;
    int result;
    nrv_net_dev_type_t type;
  };
  // An answer counts when it is the beginning of a known word, with Ethernet winning for the
  // shortest ones: "E" and even the empty answer give ETH. "RoCEv2" is longer than the known word
  // and "ethernet" differs in case, so both give UNKNOW. A nonzero result gives UNKNOW even with a
  // good value.
  const Case cases[] = {
      {"Ethernet", 0, ETH}, {"InfiniBand", 0, IB},   {"RoCE", 0, RoCE}, {"E", 0, ETH},
      {"", 0, ETH},         {"RoCEv2", 0, UNKNOW},   {"Ethernet", 1, UNKNOW}, {"ethernet", 0, UNKNOW},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.value) + "/" + std::to_string(c.result));
    Reply("query_nic_link_type?x0", c.result, c.value);
    EXPECT_EQ(nrv_get_net_type("x0"), c.type);
  }
  // A name that could change the command line is never run.
  EXPECT_EQ(nrv_get_net_type("x0;reboot"), UNKNOW);
  // UNKNOW alone could also come from a failed run, so the call log is searched to show that the
  // script was not started with this name.
  EXPECT_EQ(root_->Calls().find("reboot"), std::string::npos);
}

TEST_F(DevmonDev, TableFromKernelAndScriptListsOneRecordPerName) {
  Devices({"lo", "eth0", "eth1", "ib0", "weird0"});
  Carrier("eth0", "1\n");
  Carrier("eth1", "0\n");
  Reply("query_nic_link_type?*", 0, "Ethernet");
  Reply("query_nic_link_type?ib0", 0, "InfiniBand");
  Reply("query_nic_link_type?weird0", 0, "Token");
  // The script's names are joined by "@". eth1 is in the kernel's list as well and must not get a
  // second record, eth2 is known only here and must be added, and lo is dropped from this source
  // too.
  Reply("get_all_net_dev_name", 0, "eth1@eth2@lo");
  Reply("is_three_net_env", 0, "");
  Reply("query_all_nic_name_by_storage_type?0", 0, "eth0@eth1");
  Reply("query_all_nic_name_by_storage_type?1", 0, "eth1");
  ASSERT_EQ(nrv_init_net_dev(), 0);
  EXPECT_EQ(devmon_dev_count(), 4);  // eth0, eth1, ib0, eth2; never lo; weird0 has no kind
  EXPECT_EQ(nrv_get_dev_by_name("lo"), nullptr);
  EXPECT_EQ(nrv_get_dev_by_name("weird0"), nullptr);
  nrv_net_device_t *eth0 = nrv_get_dev_by_name("eth0");
  nrv_net_device_t *eth1 = nrv_get_dev_by_name("eth1");
  nrv_net_device_t *ib0 = nrv_get_dev_by_name("ib0");
  ASSERT_TRUE(eth0 && eth1 && ib0);
  EXPECT_EQ(eth0->type, ETH);
  EXPECT_EQ(ib0->type, IB);
  EXPECT_EQ(eth0->eth_net_device.link_status, 1);
  EXPECT_EQ(eth1->eth_net_device.link_status, 0);
  EXPECT_EQ(ib0->eth_net_device.link_status, 0);  // no carrier file: down
  // The enqueue flag starts from the carrier read during the build: 1 for eth0, whose link is up,
  // and 0 for eth1.
  EXPECT_EQ(eth0->eth_net_device.enqueue_flag, 1);
  EXPECT_EQ(eth1->eth_net_device.enqueue_flag, 0);
  EXPECT_EQ(g_storage_network_separate, 3);
  EXPECT_EQ(eth0->eth_net_device.storage_net_type, 0);  // back end
  EXPECT_EQ(eth1->eth_net_device.storage_net_type, 1);  // listed for both planes: front end
  // ib0 is in neither plane's list and keeps 2, the value that also stands after the plane marks
  // are cleared.
  EXPECT_EQ(ib0->eth_net_device.storage_net_type, 2);
  // The three-network check runs once.
  size_t calls = root_->Calls().size();
  EXPECT_EQ(check_is_three_net_env(), 0);
  EXPECT_EQ(root_->Calls().size(), calls);
}

TEST_F(DevmonDev, KernelCountersOfOneDevice) {
  struct Case {
    const char *name;
    size_t len;
    int ret;
    nrv_u64 want[6];  // the six starts: tx, rx, tx errors, rx errors, tx drops, rx drops
  };
  // In each line receive packets, errors and drops are counts 2, 3 and 4, and transmit ones are
  // counts 10, 11 and 12. For eth0 that gives rx 11, 2, 3 and tx 21, 4, 5. The 900 and 800 are
  // byte counts and must not turn up in any result.
  root_->Write("/proc/net/dev", std::string(watch_test::kNetDevHead) +
                                    "  eth0: 900 11 2 3 0 0 0 0 800 21 4 5 0 0 0 0\n"
                                    "  eth01: 900 12 0 0 0 0 0 0 800 22 0 0 0 0 0 0\n"
                                    "  big0: 1 18446744073709551615 0 0 0 0 0 0 1 4294967296 0 0 0 0 0 0\n"
                                    "  short0: 1 2 3 4 5 6 7 8 9 10 11\n"
                                    "  abcdefghijklmnop: 1 2 3 4 5 6 7 8 9 10 11 12 0 0 0 0\n");
  // The expected values put transmit before receive, as the struct does. big0 holds the largest
  // 64-bit value and 2^32, so a parser that went through a 32-bit or signed type would fail here.
  const Case cases[] = {
      {"eth0", 16, 0, {21, 11, 4, 2, 5, 3}},
      {"eth01", 16, 0, {22, 12, 0, 0, 0, 0}},
      {"eth", 3, 0, {21, 11, 4, 2, 5, 3}},  // compared over the given length: the first line that matches
      {"big0", 16, 0, {4294967296ull, 18446744073709551615ull, 0, 0, 0, 0}},
      {"short0", 16, -1, {}},               // eleven counts: the transmit drops are missing
      {"abcdefghijklmnop", 16, -1, {}},     // a name of 16 characters is no name of the list
      {"eth9", 16, -1, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Zeroed for each case, so the empty expectation of the failing rows also proves that a failed
    // read leaves nothing half filled: short0 has readable receive counts, yet none of them may
    // reach the output.
    nrv_net_device_stats_t s{};
    ASSERT_EQ(nrv_get_net_dev_counter(c.name, c.len, &s), c.ret);
    EXPECT_EQ(s.tx_start, c.want[0]);
    EXPECT_EQ(s.rx_start, c.want[1]);
    EXPECT_EQ(s.tx_err_start, c.want[2]);
    EXPECT_EQ(s.rx_err_start, c.want[3]);
    EXPECT_EQ(s.tx_drop_start, c.want[4]);
    EXPECT_EQ(s.rx_drop_start, c.want[5]);
  }
  nrv_net_device_stats_t s{};
  EXPECT_EQ(nrv_get_net_dev_counter(nullptr, 16, &s), -1);
  EXPECT_EQ(nrv_get_net_dev_counter("eth0", 16, nullptr), -1);
  // A device set up takes the kernel's counts as its starting point.
  Carrier("eth0", "1\n");
  // This record is built by hand and never enters the table, so the set-up step is seen to work
  // from nothing but the name and kind in the record it is given.
  nrv_net_device_t dev{};
  snprintf(dev.eth_net_device.name, sizeof(dev.eth_net_device.name), "eth0");
  dev.type = ETH;
  ASSERT_EQ(fill_net_dev_err_info(&dev), 0);
  EXPECT_EQ(dev.eth_net_device.net_stack_stats.tx_start, 21u);
  EXPECT_EQ(dev.eth_net_device.net_stack_stats.rx_drop_start, 3u);
  std::filesystem::remove(root_->Path("/proc/net/dev"));
  EXPECT_EQ(nrv_get_net_dev_counter("eth0", 16, &s), -1);
}

TEST_F(DevmonDev, MissingKernelListFailsTheBuild) {
  std::filesystem::remove(root_->Path("/proc/net/dev"));
  // An unreadable kernel list is an error of the whole build, so a caller can tell it from a
  // machine that merely has no devices.
  EXPECT_EQ(nrv_init_net_dev(), -1);
}

TEST_F(DevmonDev, ThreeNetworkAnswers) {
  struct Case {
    int result;
    int ret;
    int value;
  };
  // The script answers through its result code: 0 is stored as 3 and 2 as 2. Any other code tried
  // here returns 1 and leaves -1, the value that means no answer yet.
  const Case cases[] = {{0, 0, 3}, {2, 0, 2}, {1, 1, -1}, {7, 1, -1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.result);
    g_storage_network_separate = -1;
    Reply("is_three_net_env", c.result, "");
    EXPECT_EQ(check_is_three_net_env(), c.ret);
    EXPECT_EQ(g_storage_network_separate, c.value);
  }
}

TEST_F(DevmonDev, EmptiedRecordsAreRetiredAndReused) {
  Devices({"eth0"});
  Reply("query_nic_link_type?*", 0, "Ethernet");
  ASSERT_EQ(nrv_parse_net_dev(), 0);
  // The pointer is kept across the emptying on purpose: monitors may hold such pointers without
  // the lock, and this case pins the promise that the memory stays valid and keeps its name.
  nrv_net_device_t *held = nrv_get_dev_by_name("eth0");
  ASSERT_NE(held, nullptr);
  destroy_eth_dev_info();
  EXPECT_EQ(nrv_get_dev_by_name("eth0"), nullptr);
  EXPECT_STREQ(held->eth_net_device.name, "eth0");  // still readable by whoever held it
  ASSERT_EQ(nrv_add_net_dev_by_name("eth0"), 0);
  EXPECT_EQ(nrv_get_dev_by_name("eth0"), held);  // the name came back to its record
  EXPECT_EQ(devmon_dev_count(), 1);
  // The wildcard reply gives eth9 a kind as well, so a known kind alone is not enough for a device
  // to be added with success.
  EXPECT_EQ(nrv_add_net_dev_by_name("eth9"), -1);
}

TEST_F(DevmonDev, MarksAndLookups) {
  Devices({"eth0", "eth1", "eth2"});
  Reply("query_nic_link_type?*", 0, "Ethernet");
  ASSERT_EQ(nrv_parse_net_dev(), 0);
  // eth1 and eth2 are given the same plane and later the same bond mark, so the bond lookup has
  // two candidates and its answer shows that table order decides. eth0 keeps its default plane and
  // is passed over although it comes first.
  set_nic_net_storage_type("eth1", 0);
  set_nic_net_storage_type("eth2", 0);
  EXPECT_EQ(nrv_set_net_dev_need_check_by_name("eth1", 1, 1), 0);
  EXPECT_EQ(nrv_set_net_dev_need_check_by_name("eth2", 2, 1), 0);
  EXPECT_EQ(nrv_set_net_dev_need_check_by_name("nope", 1, 0), -1);
  char name[16] = "";
  ASSERT_EQ(check_bond_by_storagetype(0, name, sizeof(name)), 0);
  EXPECT_STREQ(name, "eth1");  // the first added
  clear_all_net_dev_check();
  EXPECT_EQ(nrv_get_dev_by_name("eth1")->need_check, 0);
  EXPECT_EQ(nrv_get_dev_by_name("eth2")->need_check, 2);  // only exactly 1 is cleared
  EXPECT_EQ(dev_need_send_first_nic_event("eth0"), 1);
  dev_set_first_nic_event("eth0");
  EXPECT_EQ(dev_need_send_first_nic_event("eth0"), 0);
  // An unknown name answers 0, the same as an event already sent, so a caller sends nothing for a
  // device the table does not hold.
  EXPECT_EQ(dev_need_send_first_nic_event("none"), 0);
  nrv_eth_stat_clear();
  EXPECT_EQ(nrv_get_dev_by_name("eth1")->eth_net_device.storage_net_type, 2);
}

TEST_F(DevmonDev, InfinibandPortRecords) {
  Devices({"ib0", "ib1"});
  Reply("query_nic_link_type?*", 0, "InfiniBand");
  ASSERT_EQ(nrv_parse_net_dev(), 0);
  struct Case {
    const char *value;
    int result;
    int ret;
    int changed;
    const char *ib0_lid;
  };
  // The rows run in order on the same record. The first LID counts as a change and the same answer
  // again does not; LIDs 0 and 65535 are not taken over and 12 stays. In the fifth row the
  // complete record before the "@" is applied and reported as a change although the broken one
  // after it makes the call return -1.
  const Case cases[] = {
      {"ca_name=mlx0,node_guid=a1,lid=12,netdev=ib0,port=1,port_guid=b2,port_type=0", 0, 0, 1, "12"},
      {"ca_name=mlx0,node_guid=a1,lid=12,netdev=ib0,port=1,port_guid=b2,port_type=0", 0, 0, 0, "12"},
      {"ca_name=mlx0,node_guid=a1,lid=0,netdev=ib0,port=1,port_guid=b2,port_type=0", 0, 0, 0, "12"},
      {"ca_name=mlx0,node_guid=a1,lid=65535,netdev=ib0,port=1,port_guid=b2,port_type=0", 0, 0, 0, "12"},
      {"ca_name=mlx0,node_guid=a1,lid=13,netdev=ib0,port=1,port_guid=b2,port_type=1@ca_name=x", 0, -1, 1, "13"},
      {"", 3, -1, 0, "13"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    root_->AddReply(std::string("ib_sub_health_check.sh load_ib_port_info result=") + std::to_string(c.result) +
                    ";value=" + c.value + ";");
    // Starts at -1, which no row expects, so the call has to write the flag itself even when it
    // fails.
    int changed = -1;
    EXPECT_EQ(load_ib_dev_info(&changed), c.ret);
    EXPECT_EQ(changed, c.changed);
    EXPECT_STREQ(reinterpret_cast<char *>(nrv_get_dev_by_name("ib0")->eth_net_device.lid), c.ib0_lid);
  }
  nrv_net_device_t *found = nullptr;
  EXPECT_EQ(nrv_get_ib_net_dev_by_lid("13", 1, &found), 0);
  EXPECT_EQ(found, nrv_get_dev_by_name("ib0"));
  // The plane is part of the key: the fifth row moved the port to plane 1 through its port_type,
  // so the same LID is not found under plane 0.
  EXPECT_EQ(nrv_get_ib_net_dev_by_lid("13", 0, &found), -1);
  // The script prints GUIDs in hexadecimal without a prefix: b2 is read as 0xb2, which is 178.
  EXPECT_EQ(nrv_get_dev_by_name("ib0")->eth_net_device.port_guid, 0xb2u);
  EXPECT_EQ(nrv_set_ib_net_dev_need_check("13", 1, 1), 0);
  EXPECT_EQ(nrv_get_dev_by_name("ib0")->need_check, 1);
  EXPECT_EQ(nrv_set_ib_net_dev_need_check("12", 1, 1), -1);
  int status = -1;
  EXPECT_EQ(nrv_get_ib_net_dev_link_status_by_lid("13", &status, 1), 0);
  EXPECT_EQ(status, 0);  // no carrier file: down
}

// The InfiniBand ping runner over the stand-in IB check script: ib0 is LID 13 of the front end.
class DevmonIbPing : public DevmonDev {
 protected:
  // The base set-up must run first, since it empties the replies and the table. The port load
  // follows the parse, so that an ib0 record exists to take LID 13 and plane 1.
  void SetUp() override {
    DevmonDev::SetUp();
    Devices({"ib0"});
    Reply("query_nic_link_type?*", 0, "InfiniBand");
    ASSERT_EQ(nrv_parse_net_dev(), 0);
    root_->AddReply("ib_sub_health_check.sh load_ib_port_info result=0;value=ca_name=mlx0,node_guid=a1,lid=13,"
                    "netdev=ib0,port=1,port_guid=b2,port_type=1;");
    int changed = 0;
    ASSERT_EQ(load_ib_dev_info(&changed), 0);
  }
  // The sequence, group and plane numbers differ from one another, so a result that mixes them up
  // is noticed. The caller owns the group and releases it with destory_ibping_queue_entry, also
  // when the run fails.
  static ib_ping_send_q_group_t *Group(const std::vector<std::string> &dst, const char *src = "13") {
    ib_ping_send_q_group_t *g = devmon_ib_alloc_send_group(static_cast<nrv_u32>(dst.size()));
    g->send_seq = 7;
    g->group_id = 3;
    g->storage_net_type = 1;
    for (size_t i = 0; i < dst.size(); ++i) {
      strcpy(g->entry_buff[i].src_lid, src);
      strcpy(g->entry_buff[i].dst_lid, dst[i].c_str());
    }
    return g;
  }
};

TEST_F(DevmonIbPing, GroupRunsTheScriptWithOneArgumentPerWordAndParsesItsAnswer) {
  // Records are separated by "|" and hold five fields; the second is the remote LID, the third the
  // loss percent, and the last two the delay and largest delay in milliseconds. They are stored in
  // microseconds, so 0.125 becomes 125. The first field, 7 here, is not used as the source LID.
  root_->AddReply("ib_sub_health_check.sh ib_ping_check* result=0;value=7,12,0,0.125,0.25|7,15,100,0,0|7,33,5,70,70.5;");
  ib_ping_send_q_group_t *g = Group({"12", "15", "33"});
  ib_ping_recv_q_group_t *r = send_ib_ping_shell_exec(g);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(root_->Calls().find("[ib_ping_check] [ib0] [12,15,33]"), std::string::npos) << root_->Calls();
  ASSERT_EQ(r->entry_count, 3u);
  EXPECT_EQ(r->recv_seq, 7);
  EXPECT_EQ(r->group_id, 3);
  EXPECT_EQ(r->storage_net_type, 1);
  EXPECT_STREQ(r->entry_buff[0].src_lid, "13");  // the group's, whatever the script printed
  EXPECT_STREQ(r->entry_buff[0].dst_lid, "12");
  EXPECT_EQ(r->entry_buff[0].delay, 125);
  EXPECT_EQ(r->entry_buff[0].max_delay, 250);
  EXPECT_EQ(r->entry_buff[1].drop_percent, 100);
  // 70 ms is 70,000 microseconds, more than a 16-bit field holds; plain truncation would leave
  // 70,000 - 65,536 = 4,464 and make a very slow path look quick.
  EXPECT_EQ(r->entry_buff[2].delay, IB_PING_DELAY_MAX_US);  // 70 ms does not fit: the largest, not 4,464
  EXPECT_EQ(r->entry_buff[2].max_delay, IB_PING_DELAY_MAX_US);
  // The result is a separate allocation from the request, so both are released, in either order.
  destory_ibping_queue_entry(r);
  destory_ibping_queue_entry(g);
}

TEST_F(DevmonIbPing, LidsFromTheCheckListNeverBecomeShellWords) {
  root_->AddReply("ib_sub_health_check.sh ib_ping_check* result=0;value=13,12,0,1,1;");
  ib_ping_send_q_group_t *g = Group({"12;touch x", "$(id)"});
  ib_ping_recv_q_group_t *r = send_ib_ping_shell_exec(g);
  ASSERT_NE(r, nullptr);
  // The log puts each argument in brackets. The joined LIDs stand in one pair, with the blank,
  // semicolon and dollar sign unchanged, so no shell split or expanded them.
  EXPECT_NE(root_->Calls().find("[ib_ping_check] [ib0] [12;touch x,$(id)]"), std::string::npos) << root_->Calls();
  destory_ibping_queue_entry(r);
  destory_ibping_queue_entry(g);
}

TEST_F(DevmonIbPing, RunsWithoutAResult) {
  struct Case {
    const char *what;
    const char *reply;  // null: the default answer
    std::vector<std::string> dst;
    const char *src;
  } cases[] = {
      {"no entries", nullptr, {}, "13"},
      {"unknown local LID", "result=0;value=13,12,0,1,1;", {"12"}, "99"},
      {"script fails", "result=1;value=bad;", {"12"}, "13"},
      {"nothing readable", "result=0;value=13,12,0,1|junk;", {"12"}, "13"},
      {"remote LID too long", "result=0;value=13,12,0,1,1;", {std::string(48, '1')}, "13"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.reply != nullptr) root_->AddReply(std::string("ib_sub_health_check.sh ib_ping_check* ") + c.reply);
    ib_ping_send_q_group_t *g = Group(c.dst, c.src);
    EXPECT_EQ(send_ib_ping_shell_exec(g), nullptr);
    // The same group is sent a second time through the queueing call; a failed run leaves it with
    // the caller, who still has to release it below.
    EXPECT_EQ(send_ib_ping_group(g), -1);
    destory_ibping_queue_entry(g);
  }
  // Checked once after all rows: none of the failed runs may have queued a result, not even an
  // empty one.
  EXPECT_EQ(ib_ping_take_result(), nullptr);
}

TEST(DevmonIbParse, RecordsSkippedAndCapped) {
  std::vector<ibping_recv_entry_t> out(4);
  std::string text = "1,2,3,4|1,5,0,0.5,0.75|bad|1,6,1,1,2|1,7,0,0,0|1,8,0,0,0";
  // Six records go in, the four-field one and "bad" are dropped, and the remaining four exactly
  // fill the output: 5, 6, 7 and 8 in slots 0 to 3. The source LID is the last argument, not the 1
  // in the text.
  EXPECT_EQ(parser_ibping_shell_rsp(text.data(), out.data(), 4, "9"), 4);
  EXPECT_STREQ(out[0].dst_lid, "5");  // the four-field record's slot is reused
  EXPECT_EQ(out[0].delay, 500);
  EXPECT_EQ(out[0].max_delay, 750);
  EXPECT_STREQ(out[1].dst_lid, "6");
  EXPECT_STREQ(out[3].dst_lid, "8");
  EXPECT_STREQ(out[3].src_lid, "9");
}

// Real links in a network namespace of the test's own: the kernel's device list and carriers of that
// namespace (its sysfs mounted over the root's /sys in a private mount namespace), a labelled address.
TEST_F(DevmonDev, RealLinksAliasesAddressesAndCarriers) {
  // Links of its own need a network namespace, which only root may make: a run without root (a
  // developer's own account) skips the case; CI runs as root and runs it.
  if (!devmon_test::OwnNetworkNamespace()) GTEST_SKIP() << "needs root for a network namespace";
  ASSERT_EQ(unshare(CLONE_NEWNS), 0);
  // Mount changes may still be shared with the parent namespace after the unshare. Making the tree
  // private keeps the sysfs mount below out of the rest of the system.
  ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
  // v3 is left down on purpose, so v2 is set up yet has no carrier. nodad skips duplicate address
  // detection, which would otherwise keep the IPv6 address tentative for a while after it is
  // added.
  const char *setup =
      "ip link add v0 type veth peer name v1 && ip link add v2 type veth peer name v3 && "
      "ip addr add 10.9.8.7/24 dev v0 label v0:1 && ip -6 addr add fd00::7/64 dev v0 nodad && "
      "ip link set v0 up && ip link set v1 up && ip link set v2 up";
  ASSERT_EQ(system(setup), 0);
  std::string sys = root_->Path("/sys");
  std::filesystem::create_directories(sys);
  // A sysfs mount shows the network devices of the namespace it was mounted from, so a fresh one
  // is needed here; the machine's existing /sys would not list these links.
  ASSERT_EQ(mount("sysfs", sys.c_str(), "sysfs", 0, nullptr), 0);
  root_->Write("/proc/net/dev", conf_test::ReadFile("/proc/net/dev"));
  Reply("query_nic_link_type?v*", 0, "Ethernet");
  // The script's list fails here, and the parse must still succeed with the kernel's list alone.
  Reply("get_all_net_dev_name", 1, "none");
  ASSERT_EQ(nrv_parse_net_dev(), 0);
  EXPECT_EQ(devmon_dev_count(), 4);
  nrv_net_device_t *v0 = nrv_get_dev_by_name("v0");
  ASSERT_NE(v0, nullptr);
  EXPECT_EQ(nrv_get_dev_by_name("v0:1"), v0);  // the label is an alias of its device
  EXPECT_EQ(nrv_add_net_dev_by_name("v0:1"), 0);
  EXPECT_EQ(devmon_dev_count(), 4);
  EXPECT_EQ(v0->eth_net_device.link_status, 1);  // both ends up
  EXPECT_EQ(nrv_get_dev_by_name("v2")->eth_net_device.link_status, 0);  // its peer is down
  EXPECT_EQ(nrv_get_dev_by_name("v3")->eth_net_device.link_status, 0);
  struct Case {
    int family;
    const char *ip;
    const char *name;
  };
  // Family 0 searches the IPv4 addresses and 1 the IPv6 ones. The unspecified address "::" must
  // not match a device.
  const Case cases[] = {{0, "10.9.8.7", "v0"}, {1, "fd00::7", "v0"}, {0, "10.9.8.8", nullptr}, {1, "::", nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ip);
    g_agent_sys_val.storage_ip_family = c.family;
    char name[16] = "";
    EXPECT_EQ(nrv_get_dev_name_by_ip(c.ip, name, sizeof(name)), c.name != nullptr ? 0 : -1);
    if (c.name != nullptr) {
      EXPECT_STREQ(name, c.name);
    }
  }
  g_agent_sys_val.storage_ip_family = 0;
  // An address change: the rebuild takes the new label and address.
  ASSERT_EQ(system("ip addr flush dev v0 && ip addr add 10.9.9.9/24 dev v0 label v0:7"), 0);
  {
    // The rebuild expects its caller to hold the lock. The scope has to end before the lookups
    // below, which lock the same non-recursive mutex themselves and would otherwise block on their
    // own thread.
    std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
    ASSERT_EQ(eth_rebuild_net_dev(v0), 0);
  }
  EXPECT_EQ(nrv_get_dev_by_name("v0:1"), nullptr);
  EXPECT_EQ(nrv_get_dev_by_name("v0:7"), v0);
  char name[16] = "";
  EXPECT_EQ(nrv_get_dev_name_by_ip("10.9.9.9", name, sizeof(name)), 0);
  // Uncovers the root's own /sys again; otherwise the next SetUp would try to delete
  // /sys/class/net inside a live sysfs.
  umount2(sys.c_str(), MNT_DETACH);
}

TEST(DevmonRecords, NicNotificationBytes) {
  devmon_nic_event_param p{};
  strcpy(p.nic_name, "abcdefghijklmnop");  // 16 characters: 15 are kept
  p.nic_link = 0xC0000003u;
  p.speed_down = 0x8000000000008010ull;
  devmon_subscribe_reg_rsp *rsp = CreateNicEventAck(&p);
  ASSERT_NE(rsp, nullptr);
  const auto *b = reinterpret_cast<const unsigned char *>(rsp);
  auto u32 = [b](size_t off) {
    uint32_t v;
    memcpy(&v, b + off, 4);
    return v;
  };
  EXPECT_EQ(u32(0), DEVMON_CLASS_NIC);
  EXPECT_EQ(u32(4), 1u);
  EXPECT_EQ(memcmp(b + 8, "abcdefghijklmno\0", 16), 0);
  uint64_t sd;
  memcpy(&sd, b + 8 + 16, 8);
  EXPECT_EQ(sd, 0x8000000000008010ull);
  EXPECT_EQ(u32(8 + 56), 0xC0000003u);
  // Starts at offset 32, after the 8-byte head, the 16-byte name and the 8-byte speed value.
  // Offset 64 holds the link word and is skipped; each other word must be zero, so a field the
  // caller did not set is not reported as news.
  for (size_t off = 8 + 24; off < DEVMON_NOTIFY_LEN; off += 4) {
    if (off != 8 + 56) {
      EXPECT_EQ(u32(off), 0u) << off;  // nothing else carries news
    }
  }
  free(rsp);
}

TEST(DevmonRecords, ConstructorsRefuseBadValues) {
  // The count belongs to the whole process and other cases may have added to it, so only the
  // difference is checked.
  int before = sub_health_saved_events(DEVMON_NIC_EVENT_TAG);
  EXPECT_EQ(devmon_nic_protocal_drop_event_construct("eth0", 1, 101), -1);
  EXPECT_EQ(devmon_nic_protocal_drop_event_construct("eth0", 1, -1), -1);
  EXPECT_EQ(devmon_nic_protocal_error_event_construct(nullptr, 1, 5), -1);
  EXPECT_EQ(sub_health_saved_events(DEVMON_NIC_EVENT_TAG), before);  // nothing was sent
  // A good one reaches the sub-health queue.
  EXPECT_EQ(devmon_nic_protocal_drop_event_construct("eth0", 1, 100), 0);
  EXPECT_EQ(sub_health_saved_events(DEVMON_NIC_EVENT_TAG), before + 1);
}

TEST_F(DevmonDev, KindsReloadedAndAddressesQueried) {
  Devices({"eth0", "eth1"});
  Reply("query_nic_link_type?*", 0, "Ethernet");
  ASSERT_EQ(nrv_parse_net_dev(), 0);
  Reply("query_nic_link_type?eth0", 0, "RoCE");
  Reply("query_nic_link_type?eth1", 1, "none");
  EXPECT_EQ(nrv_reload_roce_dev_type(), 0);
  EXPECT_EQ(nrv_get_dev_by_name("eth0")->type, RoCE);
  EXPECT_EQ(nrv_get_dev_by_name("eth1")->type, UNKNOW);  // a failed query is stored too
  struct Case {
    const char *value;
    int result;
    int ret;
    const char *ip;
  };
  // A -1 in the ret column stands for any nonzero return, as the loop below treats it, because the
  // address check's own code is not fixed here. The IPv6 row passes although IPV4 is asked for:
  // the answer only has to be a valid address.
  const Case cases[] = {{"192.168.3.4", 0, 0, "192.168.3.4"}, {"fd00::9", 0, 0, "fd00::9"},
                        {"999.1.1.1", 0, -1, nullptr},     {"192.168.3.4", 1, 1, nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    Reply("query_only_ip_by_nic?eth0?*", c.result, c.value);
    char ip[64] = "";
    int ret = query_only_ip_by_nic("eth0", "IPV4", ip, sizeof(ip));
    if (c.ret == -1) {
      EXPECT_NE(ret, 0);
    } else {
      EXPECT_EQ(ret, c.ret);
    }
    if (c.ip != nullptr) {
      EXPECT_STREQ(ip, c.ip);
    }
  }
  char small[5] = "";
  Reply("query_only_ip_by_nic?eth0?*", 0, "10.0.0.1");
  EXPECT_EQ(query_only_ip_by_nic("eth0", "IPV4", small, sizeof(small)), 0);
  EXPECT_STREQ(small, "10.0");  // at most length - 1 characters
}

TEST_F(DevmonDev, FirstNotificationReadsThenMarksDown) {
  Devices({"eth0", "ib0"});
  Carrier("eth0", "0\n");
  Reply("query_nic_link_type?eth0", 0, "Ethernet");
  Reply("query_nic_link_type?ib0", 0, "InfiniBand");
  ASSERT_EQ(nrv_parse_net_dev(), 0);
  nrv_net_device_t *eth0 = nrv_get_dev_by_name("eth0");
  // These fields stand in for what the monitors would have found. The percents 7 and 3 differ, so
  // the low bits of a reported word show which one it came from: the error word ends in 3, while
  // the drop word must not show the 7.
  eth0->eth_net_device.first_nic_drop_dect = 1;
  eth0->eth_net_device.latest_drop_percent = 7;
  eth0->eth_net_device.latest_err_percent = 3;
  eth0->eth_net_device.first_link_err_dect = 1;
  eth0->eth_net_device.flash_error_status = 1;
  eth0->eth_net_device.pfc_exceed = 1;
  devmon_nic_event_param p{};
  strcpy(p.nic_name, "eth0");
  ASSERT_EQ(devmon_get_nic_status(&p), 0);
  EXPECT_EQ(p.nic_down, 0x80000000u);  // as stored before this call
  EXPECT_EQ(p.nic_down_fast, 0x80000000u);
  EXPECT_EQ(p.nic_protocal_drop, 0x80000000u);  // not an active bond member: no drop
  EXPECT_EQ(p.nic_protocal_error, 0xC0000003u);
  EXPECT_EQ(p.nic_flash, 0x80000001u);
  EXPECT_EQ(p.nic_pfc_storm, 0xC0000000u);
  EXPECT_EQ(p.nic_pause_storm, 0xC0000000u);
  EXPECT_EQ(eth0->eth_net_device.first_link_down_dect, 1u);  // marked down from now on
  // The first call reported the link state before marking it, so the low bit was 0; the mark it
  // left makes this second call report 1.
  ASSERT_EQ(devmon_get_nic_status(&p), 0);
  EXPECT_EQ(p.nic_down, 0x80000001u);

  devmon_nic_event_param q{};
  strcpy(q.nic_name, "ib0");
  ASSERT_EQ(devmon_get_nic_status(&q), 0);
  EXPECT_EQ(q.nic_pfc_storm, 0u);  // an InfiniBand record stops after the flapping state
  strcpy(q.nic_name, "none");
  EXPECT_EQ(devmon_get_nic_status(&q), -1);
}

}  // namespace

namespace {

// The last argument is an index into the two members: 0 makes m0 active, 1 makes m1 active, and -1
// leaves the bond without an active member.
nrv_bond_dev_t Bond(const char *name, const char *m0, const char *m1, int active) {
  nrv_bond_dev_t b{};
  snprintf(b.bond_dev, sizeof(b.bond_dev), "%s", name);
  snprintf(b.member[0], sizeof(b.member[0]), "%s", m0);
  snprintf(b.member[1], sizeof(b.member[1]), "%s", m1);
  b.ha_active_nic_index = active;
  return b;
}

}  // namespace

// A bond is what the bonding driver gives a status file; the table marks it.
TEST_F(DevmonDev, BondsAreKnownByTheirStatusFile) {
  std::filesystem::create_directories(root_->Path("/proc/net/bonding"));
  root_->Write("/proc/net/bonding/bond0", "Bonding Mode: fault-tolerance (active-backup)\n");
  EXPECT_EQ(nic_is_bond("bond0"), 1);
  EXPECT_EQ(nic_is_bond("eth0"), 0);
  // Joined to the bonding directory this would lead back to the existing bond0 file, so a 0 proves
  // that the name was refused and not merely missing.
  EXPECT_EQ(nic_is_bond("../bonding/bond0"), 0);  // a name, never a path
  EXPECT_EQ(nic_is_bond(""), 0);
  Devices({"eth0", "bond0"});
  Reply("query_nic_link_type?*", 0, "Ethernet");
  ASSERT_EQ(nrv_parse_net_dev(), 0);
  ASSERT_NE(nrv_get_dev_by_name("bond0"), nullptr);
  // No bond was added to the bond list in this case, so the mark must come from the status file,
  // read while the table is built.
  EXPECT_EQ(nrv_get_dev_by_name("bond0")->eth_net_device.is_bond, 1);
  EXPECT_EQ(nrv_get_dev_by_name("eth0")->eth_net_device.is_bond, 0);
}

TEST_F(DevmonDev, BondListLookups) {
  nrv_init_bond_dev();
  EXPECT_EQ(is_bond_dev("bond0"), 0);
  devmon_bond_TEST_add(Bond("bond0", "eth0", "eth1", 1));
  devmon_bond_TEST_add(Bond("bond1", "eth2", "eth3", -1));  // not active-backup: no active member
  struct Case {
    const char *name;
    int bond;
    int active;
  };
  // Being a bond and being an active member are separate questions: bond0 is a bond but not an
  // active member, and eth1, at index 1 of bond0, is the reverse. bond1 has index -1, so neither
  // eth2 nor eth3 is active.
  const Case cases[] = {
      {"bond0", 1, 0}, {"bond1", 1, 0}, {"bond2", 0, 0}, {"eth1", 0, 1},
      {"eth0", 0, 0},  {"eth2", 0, 0},  {"eth3", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_bond_dev(c.name), c.bond);
    EXPECT_EQ(devmon_check_bond_exist(c.name), c.bond);
    EXPECT_EQ(is_ha_active_nic(c.name, 16), c.active);
  }
  EXPECT_EQ(is_ha_active_nic("eth1x", 4), 1);  // compared over the given length
  EXPECT_EQ(is_bond_dev(nullptr), 0);
  EXPECT_EQ(is_ha_active_nic(nullptr, 16), 0);
  nrv_init_bond_dev();
  EXPECT_EQ(is_bond_dev("bond0"), 0);
  EXPECT_EQ(is_ha_active_nic("eth1", 16), 0);
}

// The active member of an active-backup bond reports its protocol drop; a standby member does not.
TEST_F(DevmonDev, ProtocolDropOnlyFromTheActiveMember) {
  Devices({"eth0", "eth1"});
  Reply("query_nic_link_type?*", 0, "Ethernet");
  ASSERT_EQ(nrv_parse_net_dev(), 0);
  devmon_bond_TEST_add(Bond("bond0", "eth0", "eth1", 0));
  // Both members get the same drop state, so only their place in the bond can make the two
  // notifications differ.
  for (const char *name : {"eth0", "eth1"}) {
    nrv_net_device_t *dev = nrv_get_dev_by_name(name);
    ASSERT_NE(dev, nullptr);
    dev->eth_net_device.first_nic_drop_dect = 1;
    dev->eth_net_device.latest_drop_percent = 7;
  }
  devmon_nic_event_param p{};
  strcpy(p.nic_name, "eth0");
  ASSERT_EQ(devmon_get_nic_status(&p), 0);
  EXPECT_EQ(p.nic_protocal_drop, 0xC0000007u);
  strcpy(p.nic_name, "eth1");
  ASSERT_EQ(devmon_get_nic_status(&p), 0);
  // p still holds eth0's 0xC0000007 when eth1 is asked, so this also shows that the word is
  // written anew for a standby member and not left as it was.
  EXPECT_EQ(p.nic_protocal_drop, 0x80000000u);
}
