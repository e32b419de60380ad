// The NIC plugin: NIC, link and PCIe subscriptions, the speed and PCIe passes over the stand-in
// scripts, a veth's driver in the test's own network namespace, the InfiniBand notice to a stand-in
// management service, and the error timer's pass worker.
#include "devmon/devmon_nic.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "config/oru_sys_val.h"
#include "devmon/devmon_bond.h"
#include "devmon/devmon_conf.h"
#include "devmon/devmon_later.h"
#include "devmon/devmon_link.h"
#include "devmon/devmon_test_net.h"
#include "devmon/devmon_timer.h"
#include "devmon/devmon_watch_test.h"
#include "manager/stand_in_manager.h"
#include "net_module/net_subhealth_devmon.h"
#include "utility/oru_list.h"

namespace {

// The notifications the device monitor queues for the sub-health manager.
class NicEvents {
 public:
  static NicEvents &Get() {
    static NicEvents *e = new NicEvents;
    return *e;
  }
  static void Intake(void *body, size_t len) {
    NicEvents &e = Get();
    std::lock_guard<std::mutex> lk(e.lock_);
    e.got_.emplace_back(static_cast<char *>(body), len);
    e.cv_.notify_all();
  }
  void Clear() {
    std::lock_guard<std::mutex> lk(lock_);
    got_.clear();
  }
  // At least n notifications within the time-out; a copy of all so far.
  std::vector<std::string> Wait(size_t n) {
    std::unique_lock<std::mutex> lk(lock_);
    cv_.wait_for(lk, std::chrono::seconds(10), [&] { return got_.size() >= n; });
    return got_;
  }
  // The NIC records for one name, in order.
  std::vector<devmon_rsp_nic_msg> Nic(const std::string &name, size_t n) {
    std::vector<devmon_rsp_nic_msg> out;
    std::unique_lock<std::mutex> lk(lock_);
    cv_.wait_for(lk, std::chrono::seconds(10), [&] { return Count(name) >= n; });
    for (const std::string &b : got_) {
      devmon_subscribe_reg_rsp r;
      memcpy(&r, b.data(), sizeof(r));
      if (r.type == DEVMON_CLASS_NIC && name == r.entry[0].nic.nic_name) out.push_back(r.entry[0].nic);
    }
    return out;
  }

 private:
  size_t Count(const std::string &name) {
    size_t c = 0;
    for (const std::string &b : got_) {
      devmon_subscribe_reg_rsp r;
      memcpy(&r, b.data(), sizeof(r));
      if (r.type == DEVMON_CLASS_NIC && name == r.entry[0].nic.nic_name) ++c;
    }
    return c;
  }
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<std::string> got_;
};

devmon_event_reg NicEntry(const char *name, uint32_t type, uint32_t del) {
  devmon_event_reg e{};
  snprintf(e.nic.nic_name, sizeof(e.nic.nic_name), "%s", name);
  e.nic.nic_type = type;
  e.nic.event_mask = 0xFF;
  e.nic.del_reg = del;
  return e;
}
devmon_event_reg LinkEntry(const char *local, const char *remote, uint8_t plane) {
  devmon_event_reg e{};
  snprintf(e.link.ipv46, sizeof(e.link.ipv46), "%s", local);
  snprintf(e.link.ipv46_remote, sizeof(e.link.ipv46_remote), "%s", remote);
  e.link.storage_net_type = plane;
  return e;
}
devmon_event_reg PcieEntry(const char *id) {
  devmon_event_reg e{};
  snprintf(e.pcie.pcie_id, sizeof(e.pcie.pcie_id), "%s", id);
  return e;
}

int NicWatchers(const char *name) {
  std::lock_guard<std::mutex> lk(g_reg_nic_lock);
  int n = 0;
  list_head_t *pos;
  list_for_each(pos, &g_reg_nic_set) n += strcmp(list_entry(pos, nrv_watcher_nic, nic_set)->nic_name, name) == 0;
  return n;
}
nrv_watcher_nic *NicWatcher(const char *name) {
  std::lock_guard<std::mutex> lk(g_reg_nic_lock);
  list_head_t *pos;
  list_for_each(pos, &g_reg_nic_set) {
    auto *w = list_entry(pos, nrv_watcher_nic, nic_set);
    if (strcmp(w->nic_name, name) == 0) return w;
  }
  return nullptr;
}
std::vector<nrv_watcher_pcie> PcieWatchers() {
  std::vector<nrv_watcher_pcie> out;
  std::lock_guard<std::mutex> lk(g_reg_pcie_lock);
  list_head_t *pos;
  list_for_each(pos, &g_reg_pcie_set) out.push_back(*list_entry(pos, nrv_watcher_pcie, pcie_set));
  return out;
}
int NeedCheck(const char *name) {
  nrv_net_device_t *d = nrv_get_dev_by_name(name);
  return d == nullptr ? -1 : d->need_check;
}

// One laid root for the suite, in the test process's own network namespace (for the veth); each case
// writes its devices and replies.
class DevmonNic : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    signal(SIGPIPE, SIG_IGN);
    netns_ = devmon_test::OwnNetworkNamespace();
    if (netns_) veth_ = system("ip link add nv0 type veth peer name nv1 >/dev/null 2>&1") == 0;
    root_ = std::make_unique<conf_test::Root>(conf_test::Lay::kConf);
    net_subhealth_set_event_intake(NicEvents::Intake);
  }
  static void TearDownTestSuite() {
    net_subhealth_set_event_intake(nullptr);
    root_.reset();
  }
  void SetUp() override {
    ASSERT_TRUE(root_->laid());
    conf_test::WriteFile(root_->root() + "/calls", "");
    conf_test::WriteFile(root_->root() + "/replies", "");
    destroy_eth_dev_info();
    nrv_init_bond_dev();
    devmon_nic_TEST_reset();
    devmon_error_timer_TEST_reset();
    g_storage_network_separate = -1;
    g_sub_health_switch = 1;
    g_speed_down_switch = 1;
    g_subhealth_speed_interval = 30;
    g_subhealth_pcie_speed_interval = 30;
    g_ib_subhealth_speed_window = 2;
    ASSERT_EQ(devmon_timer_initialize(), 0);
    NicEvents::Get().Clear();
  }
  void TearDown() override {
    devmon_error_timer_TEST_reset();
    devmon_nic_TEST_reset();
    destroy_eth_dev_info();
    nrv_init_bond_dev();
  }
  // Devices of the kernel list, each of the given kind; the table built from them.
  static void Devices(const std::vector<std::pair<std::string, std::string>> &devs) {
    std::string text = watch_test::kNetDevHead;
    std::string names;
    for (const auto &[name, kind] : devs) {
      text += "  " + name + ":    10    1    0    0    0     0    0    0    10    1    0    0    0     0    0    0\n";
      names += (names.empty() ? "" : "@") + name;
      Handler("query_nic_link_type?" + name, "result=0;value=" + kind + ";");
    }
    std::filesystem::create_directories(root_->Path("/proc/net"));
    root_->Write("/proc/net/dev", text);
    Handler("get_all_net_dev_name", "result=0;value=" + names + ";");
    Handler("is_three_net_env", "result=2;value=no;");
    Handler("query_all_nic_name_by_storage_type*", "result=2;value=none;");
    ASSERT_EQ(nrv_init_net_dev(), 0);
  }
  static void Handler(const std::string &pattern, const std::string &line) {
    root_->AddReply("sub_health_handler.sh " + pattern + " " + line);
  }
  static void PcieOf(const std::string &nic, const std::string &id) {
    root_->AddReply("pcie_op.sh get_port_pcie_id?" + nic + " " + id);
  }
  static void Batch(nrv_u32 type, const std::vector<devmon_event_reg> &entries) {
    int (*fn)(const void *, nrv_u32) = type == DEVMON_CLASS_NIC    ? handle_subcribe_nic_msg
                                       : type == DEVMON_CLASS_LINK ? handle_subcribe_link_msg
                                                                   : handle_subcribe_pcie_msg;
    // An odd offset: entries of a queued batch are unaligned.
    std::string buf(1 + entries.size() * sizeof(devmon_event_reg), '\0');
    memcpy(&buf[1], entries.data(), entries.size() * sizeof(devmon_event_reg));
    (void)fn(buf.data() + 1, static_cast<nrv_u32>(entries.size()));
  }
  static bool netns_;
  static bool veth_;
  static std::unique_ptr<conf_test::Root> root_;
};
bool DevmonNic::netns_ = false;
bool DevmonNic::veth_ = false;
std::unique_ptr<conf_test::Root> DevmonNic::root_;

TEST_F(DevmonNic, NicBatches) {
  Devices({{"eth0", "Ethernet"}, {"eth1", "Ethernet"}, {"eth2", "Ethernet"}, {"bond0", "Ethernet"}});
  PcieOf("eth0", "0000:3b:00.0");
  PcieOf("eth1", "0000:3b:00.1");
  Batch(DEVMON_CLASS_NIC, {NicEntry("eth0", 0, 0), NicEntry("eth1", 0, 0), NicEntry("eth2", 0, 0)});
  EXPECT_EQ(NicWatchers("eth0") + NicWatchers("eth1") + NicWatchers("eth2"), 3);
  EXPECT_EQ(NeedCheck("eth0") + NeedCheck("eth1") + NeedCheck("eth2"), 3);
  EXPECT_EQ(PcieWatchers().size(), 2u);  // eth2 has no PCIe address
  EXPECT_EQ(NicEvents::Get().Nic("eth0", 1).size(), 1u);  // first notifications, once per NIC
  EXPECT_EQ(NicEvents::Get().Nic("eth2", 1).size(), 1u);

  // A deletion-only batch marks its own NICs and nothing else.
  Batch(DEVMON_CLASS_NIC, {NicEntry("eth1", 0, 1)});
  EXPECT_EQ(NeedCheck("eth0"), 1);
  EXPECT_EQ(NeedCheck("eth1"), 0);
  EXPECT_EQ(NeedCheck("eth2"), 1);
  EXPECT_EQ(NicWatcher("eth1")->is_not_check, 1u);
  for (const nrv_watcher_pcie &w : PcieWatchers()) EXPECT_EQ(w.is_not_check, strcmp(w.dev_name, "eth1") == 0 ? 1u : 0u);

  // A full batch is the whole list: the NIC it omits loses its mark; a NIC named again keeps its one
  // watcher and is checked again (its deletion marks go).
  Batch(DEVMON_CLASS_NIC, {NicEntry("eth1", 0, 0), NicEntry("eth0", 0, 0)});
  EXPECT_EQ(NeedCheck("eth2"), 0);
  EXPECT_EQ(NeedCheck("eth1"), 1);
  EXPECT_EQ(NicWatchers("eth1"), 1);
  EXPECT_EQ(NicWatcher("eth1")->is_not_check, 0u);
  EXPECT_EQ(PcieWatchers().size(), 2u);
  for (const nrv_watcher_pcie &w : PcieWatchers()) EXPECT_EQ(w.is_not_check, 0u);
  EXPECT_EQ(NicEvents::Get().Nic("eth1", 1).size(), 1u);  // no second first notification

  // Bonds: one under monitoring is marked and sends nothing; one that is not cannot be put under
  // monitoring in this build, which stops its entry before a notification.
  nrv_bond_dev_t b{};
  snprintf(b.bond_dev, sizeof(b.bond_dev), "bond0");
  devmon_bond_TEST_add(b);
  Batch(DEVMON_CLASS_NIC, {NicEntry("bond0", 1, 0), NicEntry("eth0", 0, 0)});
  nrv_bond_dev_t got{};
  ASSERT_TRUE(devmon_bond_TEST_get("bond0", &got));
  EXPECT_EQ(got.need_check, 1);
  EXPECT_EQ(NeedCheck("bond0"), 1);
  EXPECT_TRUE(NicEvents::Get().Nic("bond0", 0).empty());
  Batch(DEVMON_CLASS_NIC, {NicEntry("bond0", 1, 1)});
  ASSERT_TRUE(devmon_bond_TEST_get("bond0", &got));
  EXPECT_EQ(got.need_check, 0);

  // An unknown device is refused without a watcher; the others go on.
  Batch(DEVMON_CLASS_NIC, {NicEntry("nosuch", 0, 0), NicEntry("eth2", 0, 0)});
  EXPECT_EQ(NicWatchers("nosuch"), 0);
  EXPECT_EQ(NeedCheck("eth2"), 1);
  EXPECT_EQ(handle_subcribe_nic_msg(nullptr, 1), -1);
}

TEST_F(DevmonNic, LinkBatches) {
  g_sub_health_ctrl.map_iv4l = nrv_create_ipv4_link_map(64);
  g_sub_health_ctrl.map_conn_detect = nrv_create_conn_detect_link_map(64);
  g_agent_sys_val.storage_ip_num = 2;  // the storage plane: several addresses, mode 8
  g_agent_sys_val.cluster_ip_num = 1;  // plane 1: no bond, no several addresses
  Batch(DEVMON_CLASS_LINK, {LinkEntry("10.0.0.1", "10.0.1.1", 0), LinkEntry("10.0.0.1", "10.0.0.1", 0),
                            LinkEntry("127.0.0.1", "10.0.1.3", 0), LinkEntry("10.0.0.1", "10.0.1.2", 0),
                            LinkEntry("10.0.0.1", "10.0.1.4", 1), LinkEntry("10.0.0.1", "10.0.1.5", 0)});
  // The loop entries are passed over; the plane-1 entry stops the batch with what came before it.
  EXPECT_EQ(g_sub_health_ctrl.map_iv4l->size, 2);
  nrv_link_id_t k{};
  ASSERT_EQ(create_link_key("10.0.0.1", "10.0.1.2", 0, 0, &k), 0);
  nrv_link_t *l = nrv_map_ipv4_link_get(g_sub_health_ctrl.map_iv4l, &k);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->bond_mode, 8);
  int rc = handle_subcribe_link_msg(std::string(133, '\0').data(), 0);
  EXPECT_EQ(rc, 0);
  {
    std::lock_guard<std::mutex> lk(g_link_mgr_lock);
    nrv_map_ipv4_link_t *m = g_sub_health_ctrl.map_iv4l;
    for (int i = 0; i < m->capacity; ++i) {
      while (m->table[i] != nullptr) {
        nrv_link_id_t key = reinterpret_cast<nrv_map_ipv4_link_entry_t *>(m->table[i])->key;
        nrv_map_ipv4_del_link(m, &key);
      }
    }
  }
  nrv_free_ipv4_link_map(g_sub_health_ctrl.map_iv4l);
  nrv_free_conn_detect_link_map(g_sub_health_ctrl.map_conn_detect);
  g_sub_health_ctrl.map_iv4l = nullptr;
  g_sub_health_ctrl.map_conn_detect = nullptr;
  g_agent_sys_val.storage_ip_num = 0;
  g_agent_sys_val.cluster_ip_num = 0;
}

TEST(DevmonPcie, Addresses) {
  struct Case {
    const char *text;
    int ret;
    nrv_u32 id;
  } cases[] = {
      {"0000:3b:00.1", 0, 0x00003B01}, {"0000:3b:1f.7", 0, 0x00003BFF}, {"00ff:00:00.0", 0, 0x00FF0000},
      {"0000:3b:20.0", -1, 0},         {"0000:3b:00.8", -1, 0},         {"3b:00.0", -1, 0},
      {"0100:00:00.0", -1, 0},         {"0000:100:00.0", -1, 0},        {"", -1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    nrv_u32 id = 0;
    EXPECT_EQ(string_to_pcie_id(c.text, &id), c.ret);
    if (c.ret != 0) continue;
    EXPECT_EQ(id, c.id);
    char back[DEVMON_PCIE_TEXT_LEN];
    ASSERT_EQ(pcie_id_to_string(id, back), 0);
    EXPECT_STREQ(back, c.text);
  }
}

TEST(DevmonPcie, StatusAnswers) {
  struct Case {
    const char *answer;
    int ret;
    nrv_u32 status;
  } cases[] = {
      {"max_width=x16@curr_width=x8@max_speed=8.0GT/s@curr_speed=8.0GT/s", 0, 0x00081001},
      {"max_width=x8@curr_width=x8@max_speed=8.0GT/s@curr_speed=5.0GT/s", 0, 0x00080801},
      {"max_width=x16@curr_width=x16@max_speed=16.0GT/s@curr_speed=16.0GT/s", 0, 0x00101000},
      {"max_width=x16@curr_width=x8@max_speed=8.0GT/s", -1, 0},
      {"garbage", -1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.answer);
    nrv_u32 status = 0;
    EXPECT_EQ(pcie_parse_speed(c.answer, &status), c.ret);
    if (c.ret == 0) {
      EXPECT_EQ(status, c.status);
    }
  }
}

TEST_F(DevmonNic, PcieWatchersAndPass) {
  Devices({{"eth0", "Ethernet"}});
  // A direct subscription, then the NIC of the same address: two watchers, a pass checks both.
  Batch(DEVMON_CLASS_PCIE, {PcieEntry("0000:3b:00.1"), PcieEntry("0000:3b:00.1"), PcieEntry("bad")});
  EXPECT_EQ(PcieWatchers().size(), 1u);
  PcieOf("eth0", "0000:3b:00.1");
  Batch(DEVMON_CLASS_NIC, {NicEntry("eth0", 0, 0)});
  Batch(DEVMON_CLASS_NIC, {NicEntry("eth0", 0, 0)});  // twice: still one named watcher
  ASSERT_EQ(PcieWatchers().size(), 2u);
  // A direct subscription of an address that has a watcher is refused.
  EXPECT_EQ(DevmonCheckAndAddPecieWatcher("0000:3b:00.1", 0, nullptr, 0), -1);

  Handler("query_pcie_speed?0000:3b:00.1", "max_width=x16@curr_width=x8@max_speed=8.0GT/s@curr_speed=8.0GT/s");
  g_speed_down_switch = 0;  // does not gate the PCIe pass
  NicEvents::Get().Clear();
  PCIe_error_timer_handler(nullptr);
  std::vector<std::string> got = NicEvents::Get().Wait(2);
  ASSERT_EQ(got.size(), 2u);
  bool direct = false;
  bool nic = false;
  for (const std::string &b : got) {
    devmon_subscribe_reg_rsp r;
    memcpy(&r, b.data(), sizeof(r));
    if (r.type == DEVMON_CLASS_PCIE) {
      direct = true;
      EXPECT_STREQ(r.entry[0].pcie.pcie_id, "0000:3b:00.1");
      EXPECT_EQ(r.entry[0].pcie.speed_down, 0x00081001u);
    } else {
      nic = true;
      EXPECT_STREQ(r.entry[0].nic.nic_name, "eth0");
      EXPECT_EQ(r.entry[0].nic.pcie_speed_down, 0x80081001u);
    }
  }
  EXPECT_TRUE(direct && nic);

  // A deleted NIC's device is passed over; the sub-health switch stops the pass.
  Batch(DEVMON_CLASS_NIC, {NicEntry("eth0", 0, 1)});
  NicEvents::Get().Clear();
  PCIe_error_timer_handler(nullptr);
  EXPECT_EQ(NicEvents::Get().Wait(1).size(), 1u);
  g_sub_health_switch = 0;
  std::string before = root_->Calls();
  PCIe_error_timer_handler(nullptr);
  EXPECT_EQ(root_->Calls(), before);
}

TEST(DevmonSpeed, Conversions) {
  struct Text {
    const char *text;
    nrv_u64 speed, bitmap;
  } texts[] = {{"10000Mb/s", 10000, 0x10}, {"100000Mb/s", 100000, 0x80}, {"25000mb/s", 25000, 0x40},
               {"100Mb/s", 100, 0x4},     {"Unknown! (255)", 0, 0},     {"unknown!", 0, 0},
               {"2500Mb/s", 0, 0},        {"", 0, 0}};
  for (const Text &t : texts) {
    SCOPED_TRACE(t.text);
    EXPECT_EQ(spd_string_to_spd(t.text), t.speed);
    EXPECT_EQ(spd_string_to_local_bitmap(t.text), t.bitmap);
  }
  EXPECT_EQ(spd_to_ethtool_bitmap(25000), 0x380000000ull);
  EXPECT_EQ(spd_to_ethtool_bitmap(2500), 0u);
  EXPECT_EQ(spd_to_ethtool_bitmap(0), 0u);
  EXPECT_EQ(ethtool_to_local_bitmap(0x20020 | 0x1000), 0x10u);  // the fastest in table order
  EXPECT_EQ(ethtool_to_local_bitmap(0x1), 0u);
  EXPECT_EQ(local_bitmap_to_spd(0x8010), 10000u);
  EXPECT_EQ(local_bitmap_to_spd(0x8000), 0u);
}

TEST_F(DevmonNic, EthernetSpeedCodes) {
  // The veth's driver reports no supported modes, as a NIC whose modes all lie above bit 20 does.
  if (!veth_) GTEST_SKIP() << "no veth: the kernel refused a network namespace or the veth pair";  // unprivileged
  Devices({{"nv0", "Ethernet"}});
  struct Case {
    const char *what;
    const char *speed;     // the speed script's answer
    const char *brother;   // the sibling script's answer
    int ret;
    nrv_u64 code;
    nrv_u64 history;
  } cases[] = {
      {"10G, sibling at 25G", "curr_speed=10000Mb/s@curr_mode=Full", "result=0;value=25000;", 0, 0x8000000080408010ull,
       25000},
      {"1G half duplex", "curr_speed=1000Mb/s@curr_mode=Half", "result=0;value=1000;", 0, 0x8000000080080008ull, 1000},
      {"speed unknown", "curr_speed=Unknown!@curr_mode=Unknown!", "result=0;value=1000;", -1, 0, 1000},
      {"no @ in the answer", "curr_speed=10000Mb/s", "result=0;value=1000;", -1, 0, 1000},
      {"sibling fails, own speed is the history", "curr_speed=10000Mb/s@curr_mode=Full", "result=1;value=;", 0,
       0x8000000080108010ull, 10000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Handler("query_nic_speed?nv0", c.speed);
    Handler("query_brother_slave_max_speed?nv0", c.brother);
    nrv_watcher_nic *w = devmon_create_nic_watcher("nv0", 0);
    ASSERT_NE(w, nullptr);
    devmon_nic_event_param p{};
    EXPECT_EQ(nic_run_command(w, &p), c.ret);
    if (c.ret == 0) {
      EXPECT_EQ(p.speed_down, c.code);
    }
    EXPECT_EQ(w->max_history_speed, c.history);
    devmon_nic_TEST_reset();
  }
  // A device the driver query refuses (loop-back) gives no maximum: nothing to report.
  nrv_watcher_nic *lo = devmon_create_nic_watcher("lo", 0);
  devmon_nic_event_param p{};
  Handler("query_nic_speed?lo", "curr_speed=1000Mb/s@curr_mode=Full");
  EXPECT_EQ(nic_run_command(lo, &p), -1);
}

TEST_F(DevmonNic, NicPassReportsAndSkips) {
  if (!veth_) GTEST_SKIP() << "no veth: the kernel refused a network namespace or the veth pair";  // unprivileged
  Devices({{"nv0", "Ethernet"}, {"bond0", "Ethernet"}});
  Handler("query_nic_speed?nv0", "curr_speed=10000Mb/s@curr_mode=Full");
  Handler("query_brother_slave_max_speed?nv0", "result=0;value=25000;");
  Batch(DEVMON_CLASS_NIC, {NicEntry("nv0", 0, 0)});
  ASSERT_NE(devmon_create_nic_watcher("bond0", 0), nullptr);
  nrv_bond_dev_t b{};
  snprintf(b.bond_dev, sizeof(b.bond_dev), "bond0");
  devmon_bond_TEST_add(b);
  NicEvents::Get().Clear();
  size_t mark = root_->Calls().size();
  NIC_error_timer_handler(nullptr);
  std::vector<devmon_rsp_nic_msg> got = NicEvents::Get().Nic("nv0", 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].speed_down, 0x8000000080408010ull);
  EXPECT_EQ(NicWatcher("nv0")->speed_down_status, 0x8000000080408010ull);
  EXPECT_EQ(root_->Calls().find("bond0", mark), std::string::npos);  // a bond is never speed-checked itself

  // The speed-down switch stops the NIC pass; a deleted NIC is passed over.
  g_speed_down_switch = 0;
  std::string before = root_->Calls();
  NIC_error_timer_handler(nullptr);
  EXPECT_EQ(root_->Calls(), before);
  g_speed_down_switch = 1;
  Batch(DEVMON_CLASS_NIC, {NicEntry("nv0", 0, 1)});
  before = root_->Calls();
  NIC_error_timer_handler(nullptr);
  EXPECT_EQ(root_->Calls().find("query_nic_speed", before.size()), std::string::npos);
}

TEST_F(DevmonNic, InfiniBandSpeedsReachTheManagementService) {
  nrv_test::StandInManager mgr;
  ASSERT_TRUE(mgr.Start(nrv_test::ManagerOptions())) << mgr.Error();
  g_agent_sys_val.connect_timeout = 2;
  g_agent_sys_val.sent_recv_manage_timeout = 2;
  g_agent_sys_val.norvane_openssl_switch = 0;
  snprintf(g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip), "127.0.0.2");
  g_agent_sys_val.manager_port = mgr.port();
  snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "10.9.8.7");

  std::vector<std::pair<std::string, std::string>> devs;
  for (int i = 0; i < 9; ++i) devs.push_back({"ib" + std::to_string(i), "InfiniBand"});
  Devices(devs);
  for (int i = 0; i < 9; ++i) {
    std::string n = "ib" + std::to_string(i);
    ASSERT_NE(devmon_create_nic_watcher(n.c_str(), 0), nullptr);
    root_->AddReply("ib_stat_check.sh ib_get_speed_new?" + n + " result=0;value=curspd=" + std::to_string(50 + i) +
                    "@maxspd=100;");
  }
  root_->AddReply("ib_stat_check.sh ib_get_speed_new?ib1 result=1;value=;");  // a failed check sends nothing
  NIC_error_timer_handler(nullptr);
  ASSERT_TRUE(mgr.WaitForRequests(1, std::chrono::seconds(10)));
  std::vector<nrv_test::ManagerRequest> reqs = mgr.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].type, 0x838u);
  ASSERT_EQ(reqs[0].body.size(), 4u + 8 * 128);  // the ninth NIC is left out
  nrv_u32 num = 0;
  memcpy(&num, reqs[0].body.data(), 4);
  EXPECT_EQ(num, 8u);
  nic_speed_down_event_t first{};
  memcpy(&first, reqs[0].body.data() + 4, sizeof(first));
  EXPECT_STREQ(first.nic_name, "ib0");
  EXPECT_STREQ(first.manager_ip, "10.9.8.7");
  EXPECT_EQ(first.origin_speed, 100u);
  EXPECT_EQ(first.curr_speed, 50u);
  nic_speed_down_event_t second{};
  memcpy(&second, reqs[0].body.data() + 4 + 128, sizeof(second));
  EXPECT_STREQ(second.nic_name, "ib2");
  EXPECT_EQ(NicWatcher("ib0")->down_status, true);
  mgr.Stop();
  memset(&g_agent_sys_val, 0, sizeof(g_agent_sys_val));
}

TEST_F(DevmonNic, InfiniBandRecoveryWindow) {
  Devices({{"ib0", "InfiniBand"}});
  nrv_watcher_nic *w = devmon_create_nic_watcher("ib0", 0);
  ASSERT_NE(w, nullptr);
  struct Step {
    const char *answer;
    bool down;
    nrv_u32 counter;
    nrv_u64 code;
  } steps[] = {
      {"curspd=56@maxspd=100", true, 0, 0x8000000000640038ull},
      {"curspd=100@maxspd=100", true, 1, 0x8000000000640064ull},
      {"curspd=100@maxspd=100", false, 0, 0x8000000000640064ull},  // the window of 2 reached
  };
  for (const Step &s : steps) {
    root_->AddReply(std::string("ib_stat_check.sh ib_get_speed_new?ib0 result=0;value=") + s.answer + ";");
    devmon_nic_event_param p{};
    ASSERT_EQ(ib_nic_run_command(w, &p), 0);
    EXPECT_EQ(w->down_status, s.down);
    EXPECT_EQ(w->no_down_counter, s.counter);
    EXPECT_EQ(p.speed_down, s.code);
  }
  root_->AddReply("ib_stat_check.sh ib_get_speed_new?ib0 result=0;value=curspd=56;");
  devmon_nic_event_param p{};
  EXPECT_EQ(ib_nic_run_command(w, &p), -1);
}

TEST_F(DevmonNic, ErrorTimerRunsPassesOffItsThreadOneAtATime) {
  Devices({{"eth0", "Ethernet"}});
  ASSERT_NE(devmon_create_nic_watcher("eth0", 0), nullptr);
  // The test holds the NIC set, so the first pass stays inside its walk until it lets go.
  std::unique_lock<std::mutex> hold(g_reg_nic_lock);
  EXPECT_EQ(error_timer_handler(0), 0);  // call 0: both passes fall due; the timer thread is not held
  for (int i = 1; i < 30; ++i) EXPECT_EQ(error_timer_handler(0), 0);  // not due
  EXPECT_EQ(devmon_error_passes_skipped(), 0);
  EXPECT_EQ(error_timer_handler(0), 0);  // call 30: due while the first still runs
  EXPECT_EQ(devmon_error_passes_skipped(), 1);
  hold.unlock();
  ASSERT_TRUE(devmon_error_pass_wait_idle(10000));
  EXPECT_EQ(devmon_error_passes_run(), 1);
  g_subhealth_speed_interval = 1;
  EXPECT_EQ(error_timer_handler(0), 0);
  ASSERT_TRUE(devmon_error_pass_wait_idle(10000));
  EXPECT_EQ(devmon_error_passes_run(), 2);
}

TEST_F(DevmonNic, PluginStartsItsTimerOnce) {
  devmon_timer_initialize();
  devmon_inner_nic_plugin_init();
  EXPECT_EQ(nic_plugin_monitor_start_fn(nullptr), 0);
  EXPECT_EQ(g_nic_plugin_started, 1);
  int idle = devmon_timer_idle_count();
  EXPECT_EQ(nic_plugin_monitor_start_fn(nullptr), 0);  // started: no second timer
  EXPECT_EQ(devmon_timer_idle_count(), idle);
  EXPECT_EQ(nic_plugin_monitor_stop_fn(nullptr), 0);
  EXPECT_EQ(g_nic_plugin_started, 0);
  EXPECT_EQ(g_nic_plugin_timer_id, static_cast<nrv_u32>(-1));
  // No idle timer left: the start fails, stays not started and a later start tries again.
  std::vector<nrv_u32> ids;
  nrv_u32 id = 0;
  while (devmon_timer_create([](nrv_u32) { return 0; }, 1000, DEVMON_TIMER_MODE_PERIODIC, &id) == 0) ids.push_back(id);
  EXPECT_EQ(nic_plugin_monitor_start_fn(nullptr), -1);
  EXPECT_EQ(g_nic_plugin_started, 0);
  EXPECT_EQ(g_nic_plugin_timer_id, static_cast<nrv_u32>(-1));
  (void)devmon_timer_delete(ids.back());
  EXPECT_EQ(nic_plugin_monitor_start_fn(nullptr), 0);
  EXPECT_EQ(nic_plugin_monitor_stop_fn(nullptr), 0);
  devmon_inner_nic_plugin_exit();
}

}  // namespace
