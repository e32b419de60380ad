// PFC and pause storms over the library's state files and the stand-in scripts, their recovery, and
// the InfiniBand link-error windows.
#include "devmon/storms.h"

#include "config/oru_sys_val.h"

#include "devmon/devmon_watch_test.h"
#include "qorlin/qorlin.h"

namespace {

using watch_test::Events;

// A raised condition carries both bits and its end only DEVMON_NEWS, so an exact comparison tells
// the two apart. Link events also have the error count or-ed in, as in kFault | 11.
constexpr uint32_t kFault = DEVMON_NEWS | DEVMON_COND;
constexpr uint32_t kNormal = DEVMON_NEWS;

class Storms : public watch_test::Fixture {
 protected:
  void SetUp() override {
    watch_test::Fixture::SetUp();
    qorlin_test_storm_reset();
    // Both lists are globals that outlive a test. Emptying network_type along with the entries
    // puts a list back to its unbuilt state; p_lock is held because it guards the entries.
    for (dev_pfc_list_t *l : {&g_dev_pfc_list, &g_dev_pause_list}) {
      std::lock_guard<std::mutex> lk(l->p_lock);
      storm_list_clear(l);
      l->network_type[0] = '\0';
    }
    g_pfc_nic_list_reflash = 1;
    g_pause_nic_list_reflash = 1;
    g_pfcStormPortUpCount = 0;
    g_recover_init_time = 0;
  }
  static void Ports(int kind, const std::string &list) {
    root_->AddReply("network_command.sh net_op?get_storage_phy_port?" + std::to_string(kind) + " result=0;value=" + list +
                    ";");
  }
  static void Present(const char *port) { std::filesystem::create_directories(root_->Path(std::string("/sys/class/net/") + port)); }
  // Sets what the library will report for a port: one file per port, in a directory per storm
  // kind, holding 0 unknown, 1 normal or 2 storm.
  static void State(int kind, const char *port, int state) {
    std::string dir = root_->Path(std::string(QORLIN_STORM_DIR) + (kind == 0 ? "/pfc_storm" : "/pause_storm"));
    std::filesystem::create_directories(dir);
    conf_test::WriteFile(dir + "/" + port, std::to_string(state));
  }
  static int Count(const std::string &needle) {
    std::string calls = Calls();
    int n = 0;
    for (size_t at = calls.find(needle); at != std::string::npos; at = calls.find(needle, at + 1)) ++n;
    return n;
  }
};

TEST_F(Storms, ListBuilds) {
  Present("sp0");
  Present("sp1");
  struct Case {
    const char *list;
    int ret;
    int ports;
  } cases[] = {
      {"null", 0, 0},
      {" sp0 =3@sp1=4\n", 0, 2},
      {"sp0=3@=4", -1, 0},     // an empty name
      {"sp0=3@sp1", -1, 0},    // no type
      {"sp0=3@gone=1", -1, 2}, // a port absent from the system: its monitor cannot be set up
  };
  // Each row builds over the list the row before left. The third row therefore also shows that a
  // failed parse keeps none of the two ports built earlier, while the last one keeps both ports
  // although it returns -1.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.list);
    Ports(0, c.list);
    EXPECT_EQ(storm_resource_init(&g_dev_pfc_list, PFC_STORM_TYPE), c.ret);
    EXPECT_EQ(g_dev_pfc_list.nic_num, c.ports);
  }
}

TEST_F(Storms, NothingToCheckKeepsTheRebuildMark) {
  // An empty port list is no failure, but the thread then sleeps 60 s instead of 2 and the mark
  // stays 1, so a later pass asks for the ports again.
  Ports(1, "null");
  EXPECT_EQ(storm_thread_pass(PAUSE_STORM_TYPE), 60u);
  EXPECT_EQ(g_pause_nic_list_reflash.load(), 1);
  g_pause_storm_switch = 0;
  EXPECT_EQ(storm_thread_pass(PAUSE_STORM_TYPE), 60u);  // switched off: idle
}

TEST_F(Storms, StormThenNormalThenRecovery) {
  Present("rp0");
  Present("rp1");
  Ports(0, "rp0=3@rp1=4");
  struct Step {
    int rp0, rp1;               // library states this pass
    std::vector<uint32_t> want;  // rp0's storm events
    int disables;               // flow-control-off runs for rp0 so far
  } steps[] = {
      {0, 1, {}, 0},  // unknown is ignored
      {2, 1, {kFault}, 1},
      {2, 1, {}, 1},  // the same state again
      {1, 1, {kNormal}, 1},
  };
  // Calls are not cleared between steps, so disables is a running total: it stays at 1 in the
  // third and fourth step because only the entry into state 2 switches flow control off.
  for (const Step &s : steps) {
    State(0, "rp0", s.rp0);
    State(0, "rp1", s.rp1);
    Events::Get().Clear();
    EXPECT_EQ(storm_thread_pass(PFC_STORM_TYPE), 2u);
    EXPECT_EQ(Events::Get().Field(&devmon_rsp_nic_msg::nic_pfc_storm, "rp0"), s.want);
    EXPECT_EQ(Count("network_command.sh [net_op] [disable_phy_port_pfc] [rp0=3] [0]"), s.disables);
  }
  EXPECT_EQ(g_pfc_nic_list_reflash.load(), 0);
  // In storm again, then monitoring switched on: the port is brought up and reset to unknown, and the
  // next five passes bring up every port in state 0 once each.
  State(0, "rp0", 2);
  (void)storm_thread_pass(PFC_STORM_TYPE);
  EXPECT_EQ(recover_pfc_storm_detect(PFC_STORM_TYPE), 0);
  EXPECT_EQ(Count("sub_health_handler.sh [net_operation] [rp0] [up] [null_bond]"), 1);
  EXPECT_EQ(g_pfcStormPortUpCount.load(), 5);
  EXPECT_EQ(g_recover_init_time.load(), 5);
  State(0, "rp0", 0);
  // Seven passes are two more than the five counted in g_pfcStormPortUpCount, so a sixth bring-up
  // would show.
  for (int i = 0; i < 7; ++i) (void)storm_thread_pass(PFC_STORM_TYPE);
  EXPECT_EQ(Count("sub_health_handler.sh [net_operation] [rp0] [up] [null_bond]"), 1 + 5);
  EXPECT_EQ(Count("[net_operation] [rp1]"), 0);  // normal ports are left alone
}

TEST_F(Storms, RecoveryOfAnUnbuiltListReturnsAtOnce) {
  EXPECT_EQ(recover_pfc_storm_detect(PAUSE_STORM_TYPE), 0);
  EXPECT_EQ(g_recover_init_time.load(), 0);
  EXPECT_EQ(Calls(), "");
}

TEST_F(Storms, PfcPriorityMask) {
  int saved = g_agent_sys_val.roce_rdma_priority;
  struct Case {
    const char *type;
    int prio;
    nrv_u8 mask;
  } cases[] = {{"RoCE", 3, 0x08}, {"RoCEv2", 7, 0x80}, {"RoCE", 8, 0}, {"RoCE", 35, 0x08}, {"Ethernet", 3, 0}};
  // 1 << 8 no longer fits eight bits and gives 0, while 35 & 31 is 3 and gives 0x08 again.
  // Presetting mask to 0xFF proves that a 0 was really written.
  for (const Case &c : cases) {
    g_agent_sys_val.roce_rdma_priority = c.prio;
    nrv_u8 mask = 0xFF;
    EXPECT_EQ(generate_pfc_prio(c.type, &mask), 0);
    EXPECT_EQ(mask, c.mask) << c.type << " " << c.prio;
  }
  g_agent_sys_val.roce_rdma_priority = saved;
}

TEST_F(Storms, InfiniBandLinkWindows) {
  Devices({{"il0", "InfiniBand"}});
  struct Case {
    const char *what;
    std::vector<nrv_u32> counts;
    std::vector<uint32_t> want;
  } cases[] = {
      {"11, 11, 11 raise at the third", {11, 11, 11}, {kFault | 11}},
      {"twelve zeros clear", std::vector<nrv_u32>(12, 0), {kNormal}},
      {"a 5 in between restarts the run", {11, 11, 5, 11, 11}, {}},
      {"then the third in a row raises", {11}, {kFault | 11}},
      {"eleven zeros, a 5, twelve zeros", [] {
         // Eleven zeros and the 5 make twelve entries; resizing to 24 appends twelve more zeros,
         // and only that unbroken run clears.
         std::vector<nrv_u32> v(11, 0);
         v.push_back(5);
         v.resize(24, 0);
         return v;
       }(),
       {kNormal}},
  };
  // All rows feed the same device, so its runs and raised state carry over: the fourth row needs
  // just one 11 because the third ended with two, and the last row clears what the fourth raised.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Events::Get().Clear();
    Edit("il0", [&](nrv_net_device_t *d) {
      for (nrv_u32 n : c.counts) ib_check_link_condition(d, n);
    });
    EXPECT_EQ(Events::Get().Field(&devmon_rsp_nic_msg::nic_link, "il0"), c.want);
  }
  // Through the script: an unreadable answer skips the port.
  Handler("ib_get_sym?il0", "result=0;value=SymbolErrorCounter=15;");
  Events::Get().Clear();
  for (int i = 0; i < 3; ++i) (void)ib_link_timer_handler(0);
  EXPECT_EQ(Events::Get().Field(&devmon_rsp_nic_msg::nic_link, "il0"), std::vector<uint32_t>{kFault | 15});
  EXPECT_EQ(Snap("il0").link_trans_error_counter, 3u);
}

}  // namespace
