// The device-monitor subscriptions: the batches' entries, what reaches the monitor's queue (a recording
// handler stands in for the monitor), the unsubscription of an address's ports, the object-service
// address change and the storage-pool ready flag.
#include "network_subhealth/subhealth_subscribe.h"

#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "config/net_subhealth_switch.h"
#include "config/oru_sys_val.h"
#include "network_subhealth/bond_list.h"

namespace {

// A copy of one queued batch, kept so that a test can look at it after the handler has returned.
struct Batch {
  uint32_t type = 0;
  // Byte length of the whole body: 8 bytes ahead of the entries plus 133 for each entry, so two
  // entries give 274.
  uint32_t len = 0;
  std::vector<devmon_reg_class_nic> nics;
};

// Batches as the device monitor's handler receives them, on the sub-health queue's thread.
struct Recorder {
  // Guards got, which the queue's thread appends to while the test's thread reads it; cv is
  // signalled after each append.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Batch> got;
};
// One recorder serves the whole test process, built on first use, so batches of an earlier test
// stay in it until SetUp clears them.
Recorder &Rec() {
  static Recorder r;
  return r;
}

void SubscribeRecord(uint32_t, const void *body, uint32_t len) {
  Batch b;
  b.len = len;
  const auto *reg = static_cast<const devmon_subcribe_reg *>(body);
  b.type = reg->type;
  // Bounded by DEVMON_SUBSCRIBE_MAX as well as num, so a wrong count cannot read past the entry
  // array. Entries are read as nic whatever the batch type is; the PCIe test therefore looks at
  // type and length only.
  for (uint32_t i = 0; i < reg->num && i < DEVMON_SUBSCRIBE_MAX; ++i) b.nics.push_back(reg->entry[i].nic);
  std::lock_guard<std::mutex> lk(Rec().mu);
  Rec().got.push_back(std::move(b));
  Rec().cv.notify_all();
}

// Joins the entries into one comparable text, for example "eth0,bond0(b),". strnlen stops at 16
// bytes, so a name without a terminator shows up as a mismatch instead of an overread.
std::string Names(const std::vector<devmon_reg_class_nic> &nics) {
  std::string s;
  for (const auto &n : nics) s += std::string(n.nic_name, strnlen(n.nic_name, 16)) + (n.nic_type == DEVMON_BOND ? "(b)" : "") + ",";
  return s;
}

// Gives each test a laid-out fixture root, the recording handler and an empty recorder, so batch
// counts start from zero in every test.
class Subscribe : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.laid());
    std::filesystem::create_directories(root_.Path("/proc/net/bonding"));
    // bond0 is the one name the tests expect to come back typed as a bond.
    root_.Write("/proc/net/bonding/bond0", "Bonding Mode: fault-tolerance (active-backup)\n");
    net_sub_health_set_subscribe_handler(SubscribeRecord);
    // The handler runs on another thread, so even this clearing needs the lock.
    std::lock_guard<std::mutex> lk(Rec().mu);
    Rec().got.clear();
  }
  void TearDown() override {
    // Null puts the real handler back, so nothing queued after this test is recorded.
    net_sub_health_set_subscribe_handler(nullptr);
    (void)net_sub_health_init_sys_network();
  }
  // Waits for n batches in all (the queue hands them on its own thread).
  std::vector<Batch> Await(size_t n) {
    // n counts from the start of the test, not from the previous call: after Await(1), the next
    // batch is awaited with Await(2). The predicate also covers batches that came before the call.
    // After 20 seconds whatever has arrived is returned, so callers must check the size before
    // indexing.
    std::unique_lock<std::mutex> lk(Rec().mu);
    Rec().cv.wait_for(lk, std::chrono::seconds(20), [&] { return Rec().got.size() >= n; });
    return Rec().got;
  }
  // Reads the count at once, without waiting for batches still in the queue.
  size_t Seen() {
    std::lock_guard<std::mutex> lk(Rec().mu);
    return Rec().got.size();
  }
  conf_test::Root root_{conf_test::Lay::kConf};
};

TEST_F(Subscribe, EntryFilling) {
  // 71 names, eth0 to eth69 and then bond0, against 64 entries: the list is cut after eth63.
  std::string seventy;
  for (int i = 0; i < 70; ++i) seventy += "eth" + std::to_string(i) + "@";
  seventy += "bond0";
  struct Case {
    const char *name;
    std::string names;
    uint32_t capacity;
    uint32_t num;
    std::string first;  // Names() of the first entries, up to three
  } cases[] = {
      {"ports and a bond", "eth0@eth1@bond0", 64, 3, "eth0,eth1,bond0(b),"},
      {"repeats take no entry", "eth0@eth0@eth1@eth0", 64, 2, "eth0,eth1,"},
      {"70 ports keep 64", seventy, 64, 64, "eth0,eth1,eth2,"},
      {"a smaller capacity", "eth0@eth1@eth2", 2, 2, "eth0,eth1,"},
      {"name cut to 15", "abcdefghijklmnopqrst@eth1", 64, 2, "abcdefghijklmno,eth1,"},
      {"empty name ends the list", "eth0@@eth1", 64, 1, "eth0,"},
      {"nothing", "", 64, 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    devmon_subcribe_reg reg;
    // Filled with a non-zero pattern so that a field the parser leaves unset fails the checks
    // below. num is written afterwards because it carries the capacity in and the count out.
    memset(&reg, 0x5A, sizeof(reg));
    reg.num = c.capacity;
    parse_need_monitor_nic_info(c.names.c_str(), &reg, 1);
    ASSERT_EQ(reg.num, c.num);
    std::vector<devmon_reg_class_nic> nics;
    for (uint32_t i = 0; i < reg.num && i < 3; ++i) nics.push_back(reg.entry[i].nic);
    EXPECT_EQ(Names(nics), c.first);
    // Every entry is checked here, not just the three compared by name: all event bits set, and
    // del_reg equal to the third argument of the call.
    for (uint32_t i = 0; i < reg.num; ++i) {
      uint32_t mask = reg.entry[i].nic.event_mask;  // copied: the record is packed
      uint32_t del = reg.entry[i].nic.del_reg;
      EXPECT_EQ(mask, 0xFFFFFFFFu);
      EXPECT_EQ(del, 1u);
    }
  }
}

TEST_F(Subscribe, NicSubscriptionCarriesPortsAndStorageBonds) {
  {
    // The inner block ends the lock's life before NetSubHealthRegNic is called below.
    std::lock_guard<std::mutex> lk(g_sys_network.lock);
    bond_info b;
    strcpy(b.name, "bond0");
    g_sys_network.sys_bond.push_back(b);
  }
  root_.AddReply("sub_health_handler.sh query_need_monitor_port result=0;value=eth0@eth1;");
  ASSERT_EQ(NetSubHealthRegNic(), 0);
  auto got = Await(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, 0x1000000u);
  // Three entries give 3 x 133 + 8 = 407 bytes: the length follows the entries in use, not the
  // full array.
  EXPECT_EQ(got[0].len, 3u * 133 + 8);
  EXPECT_EQ(Names(got[0].nics), "eth0,eth1,bond0(b),");
  uint32_t del = got[0].nics[0].del_reg;
  EXPECT_EQ(del, 0u);

  root_.AddReply("sub_health_handler.sh query_need_monitor_port result=1;value=busy;");
  EXPECT_EQ(NetSubHealthRegNic(), 1);
}

TEST_F(Subscribe, PcieSubscription) {
  // The trailing "@" adds no entry, so two functions are expected.
  root_.AddReply("pcie_op.sh query_pcie_id result=0;value=0000:3b:00.0@0000:86:00.1@;");
  ASSERT_EQ(NetSubHealthRegPCIe(), 0);
  auto got = Await(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, 0x10000u);
  EXPECT_EQ(got[0].len, 2u * 133 + 8);
  // A failing query subscribes nothing and is no error.
  root_.AddReply("pcie_op.sh query_pcie_id result=1;value=busy;");
  EXPECT_EQ(NetSubHealthRegPCIe(), 0);
  root_.AddReply("sub_health_handler.sh query_need_monitor_port result=0;value=eth0;");
  ASSERT_EQ(NetSubHealthRegNic(), 0);  // a marker behind the refused one: the queue keeps order
  // Had the failed query queued a batch, it would stand at index 1 with type 0x10000 in place of
  // the port batch.
  got = Await(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].type, 0x1000000u);
}

TEST_F(Subscribe, UnsubscribeTheAddressPorts) {
  struct Case {
    const char *name;
    const char *ip;
    const char *reply;  // null: the script must not run
    int want;
    const char *queued;  // Names() of the batch queued, null for none
  } cases[] = {
      {"ports of an iSCSI address", "192.168.5.5", "result=0;value=eth4@eth5;", 0, "eth4,eth5,"},
      {"port shared with the storage network", "192.168.5.6", "result=103;value=shared;", 0, nullptr},
      {"script fails", "192.168.5.7", "result=1;value=busy;", 1, nullptr},
      {"injection text runs nothing", "1.1.1.1;reboot", nullptr, 1, nullptr},
      {"no address", nullptr, nullptr, 1, nullptr},
  };
  // Batches expected so far. The recorder is not cleared between cases, so the wait and the size
  // check use the running total.
  size_t batches = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reply != nullptr) root_.AddReply(std::string("sub_health_handler.sh query_need_monitor_port_by_ip* ") + c.reply);
    std::string calls_before = root_.Calls();
    EXPECT_EQ(net_sub_health_del_reg_nic(c.ip, NET_SUBHEALTH_ISCSI_IP), c.want);
    // Calls() accumulates over the test; cutting off the earlier text leaves the calls of this
    // case alone.
    std::string calls = root_.Calls().substr(calls_before.size());
    if (c.reply == nullptr) {
      EXPECT_EQ(calls, "");
    } else {
      // The address is exactly one argument.
      EXPECT_EQ(calls, std::string("sub_health_handler.sh [query_need_monitor_port_by_ip] [") + c.ip + "] [0]\n");
    }
    if (c.queued != nullptr) {
      auto got = Await(++batches);
      ASSERT_EQ(got.size(), batches);
      EXPECT_EQ(got.back().type, 0x1000000u);
      EXPECT_EQ(Names(got.back().nics), c.queued);
      uint32_t del = got.back().nics[0].del_reg;
      EXPECT_EQ(del, 1u);
    }
  }
  // Across all five cases just the first may have queued a batch.
  EXPECT_EQ(Seen(), batches);
}

TEST_F(Subscribe, ObjectServiceAddressChange) {
  root_.AddReply("sub_health_handler.sh query_need_monitor_port_by_ip* result=0;value=eth7;");
  struct Case {
    const char *name;
    const char *stored;
    const char *next;
    bool unsubscribes;
  } cases[] = {
      {"first address", "", "10.1.1.1", false},
      {"a new address drops the old one's ports", "10.1.1.1", "10.1.1.2", true},
      {"same address in other case", "fd00::a", "FD00::A", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    strcpy(g_agent_sys_val.node_trelm_ip, c.stored);
    // Cleared for each case so that the 1 checked below comes from this call.
    g_subscribe_info.reg_flag = 0;
    std::string calls_before = root_.Calls();
    EXPECT_EQ(net_sub_health_resubscribe_trelm_event(c.next), 0);
    std::string calls = root_.Calls().substr(calls_before.size());
    // True only for exactly one script call, carrying the old address and type 1
    // (NET_SUBHEALTH_TRELM_BUSINESS_IP); the comparison must then agree with the case.
    EXPECT_EQ(calls == std::string("sub_health_handler.sh [query_need_monitor_port_by_ip] [") + c.stored + "] [1]\n",
              c.unsubscribes);
    EXPECT_EQ(g_subscribe_info.reg_flag.load(), 1);
    // The new text is stored even when only its case differs: "fd00::a" becomes "FD00::A", with no
    // ports dropped.
    EXPECT_STREQ(g_agent_sys_val.node_trelm_ip, c.next);
  }
  // The address is a process-wide global, so it is emptied for the tests that follow.
  g_agent_sys_val.node_trelm_ip[0] = '\0';
}

TEST_F(Subscribe, StoragePoolReadyFlag) {
  // The order matters: the flag cannot fall back to 0, so the failing cases must run before the
  // one that sets it.
  struct Case {
    const char *name;
    const char *reply;
    int want;
  } cases[] = {
      {"no address", "result=0;value=@;", 1},
      {"script fails", "result=1;value=busy;", 1},
      {"two addresses", "result=0;value=10.0.0.1=0@10.0.0.2=0;", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    root_.AddReply(std::string("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_cluster_ip_and_type ") + c.reply);
    // Compared with the value before the call rather than with 0, since an earlier test in the
    // same process may already have set the flag.
    int before = GetStoragePoolReadyFlag();
    EXPECT_EQ(NetSubHealthRegLocalStorageIp(), c.want);
    EXPECT_EQ(GetStoragePoolReadyFlag(), c.want == 0 ? 1 : before);
  }
  // Once set it stays.
  root_.AddReply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_cluster_ip_and_type result=1;value=busy;");
  // The address step fails first, so the 1 comes from there and neither subscription step is
  // reached.
  EXPECT_EQ(net_sub_health_resubscribe_by_storage_ip(), 1);
  EXPECT_EQ(GetStoragePoolReadyFlag(), 1);
}

}  // namespace
