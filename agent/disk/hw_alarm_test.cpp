#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alarm/alarm_test_support.h"
#include "config/oru_op_log.h"
#include "config/oru_sys_val.h"
#include "disk/board_identity.h"
#include "disk/hw_alarm_glesk.h"
#include "disk/hw_alarm_service.h"
#include "utility/norvane_agent_err.h"

namespace {

// ---- The runner over fake tasks ----

struct FakeTask {
  int inits = 0;
  int failInits = 0;  // inits that answer null first
  std::vector<uint64_t> runs;
  int destroys = 0;
};
FakeTask g_fake[ALARM_TASK_NUM];
uint64_t g_now = 0;
constexpr uint64_t kBoot = 5000;  // the uptime of the first cycle; runs are recorded from it

template <int I>
void *FakeInit(int) {
  ++g_fake[I].inits;
  if (g_fake[I].failInits > 0) {
    --g_fake[I].failInits;
    return nullptr;
  }
  return &g_fake[I];
}
int FakeExecute(void *ctx) {
  static_cast<FakeTask *>(ctx)->runs.push_back(g_now - kBoot);
  return 1;  // the runner ignores the status
}
int FakeDestroy(void *ctx) {
  if (ctx != nullptr) ++static_cast<FakeTask *>(ctx)->destroys;
  return 0;
}

// The service's own rows, with fake operations.
const alarm_task_item_t kFakeTable[ALARM_TASK_NUM] = {
    {{1, 2, -1}, "bmc", 60, FakeInit<0>, FakeExecute, FakeDestroy},
    {{1, 2, -1}, "expander temperature", 60, FakeInit<1>, FakeExecute, FakeDestroy},
    {{1, -1}, "phy", 60, FakeInit<2>, FakeExecute, FakeDestroy},
    {{0, 2, -1}, "expander present", 15, FakeInit<3>, FakeExecute, FakeDestroy},
    {{0, 2, -1, 1}, "new phy", 60, FakeInit<4>, FakeExecute, FakeDestroy},  // 1 after the end: not listed
};

TEST(AlarmRunner, RowsByHardwareTypeAndIntervals) {
  struct Case {
    int hwType;
    int failInitsRow4;
    std::vector<std::vector<uint64_t>> runs;  // per row, over the cycles 0, 15, ..., 135
  };
  const Case cases[] = {
      {0, 0, {{}, {}, {}, {0, 15, 30, 45, 60, 75, 90, 105, 120, 135}, {0, 60, 120}}},
      {1, 0, {{0, 60, 120}, {0, 60, 120}, {0, 60, 120}, {}, {}}},
      {2, 0, {{0, 60, 120}, {0, 60, 120}, {}, {0, 15, 30, 45, 60, 75, 90, 105, 120, 135}, {0, 60, 120}}},
      // Init fails twice: the task runs in the cycle of its first successful init, then every 60 s.
      {0, 2, {{}, {}, {}, {0, 15, 30, 45, 60, 75, 90, 105, 120, 135}, {30, 90}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.hwType);
    for (FakeTask &f : g_fake) f = FakeTask{};
    g_fake[4].failInits = c.failInitsRow4;
    AlarmTaskRunState state{};
    for (g_now = kBoot; g_now < kBoot + 150; g_now += 15) OruAlarmServiceCycle(kFakeTable, ALARM_TASK_NUM, c.hwType, &state, g_now);
    for (int i = 0; i < ALARM_TASK_NUM; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(g_fake[i].runs, c.runs[i]);
    }
    OruAlarmServiceDestroy(kFakeTable, ALARM_TASK_NUM, c.hwType, &state);
    for (int i = 0; i < ALARM_TASK_NUM; ++i) {
      EXPECT_EQ(g_fake[i].destroys, c.runs[i].empty() ? 0 : 1);
      EXPECT_EQ(state.ctx[i], nullptr);
    }
  }
  EXPECT_EQ(g_fake[4].inits, 3);  // retried each cycle until it answered
}

TEST(AlarmRunner, HighestCommonFactor) {
  struct Case {
    std::vector<unsigned> list;
    unsigned factor;
  };
  const Case cases[] = {{{60, 60, 60, 15, 60}, 15}, {{60, 60, 60, 20, 60}, 20}, {{0, 15}, 1}, {{7}, 7}, {{9, 6}, 3}};
  for (const Case &c : cases) {
    unsigned f = 99;
    EXPECT_EQ(calculate_highest_common_factor(c.list.data(), c.list.size(), &f), 0);
    EXPECT_EQ(f, c.factor);
  }
}

TEST(AlarmRunner, ExpanderIdsOfBlades) {
  const int cases[][3] = {{0, 0, 1}, {0, 3, 6}, {1, 0, 0}, {1, 3, 7}, {2, 0, -1}, {-1, 0, -1}, {0, 4, -1}, {1, -1, -1}};
  for (const auto &c : cases) EXPECT_EQ(get_expander_id_by_index(c[0], c[1]), c[2]) << c[0] << " " << c[1];
}

// ---- Hardware type, start and stop ----

class AlarmServiceTest : public alarm_test::AlarmRoot {
 protected:
  void SetUp() override {
    alarm_test::AlarmRoot::SetUp();
    saved_board_ = GetCtrlBoardType();
    saved_role_ = g_nodeRoleIsStorage;
    SetLocalServerNodeId(BSP_CTRL_BOARD_A_SLOT_ID);
  }
  void TearDown() override {
    (void)oru_stop_alarm_service();
    SetCtrlBoardType(saved_board_);
    g_nodeRoleIsStorage = saved_role_;
    alarm_test::AlarmRoot::TearDown();
  }
  std::string Path(const std::string &abs) const { return root_->Path(abs); }
  void Write(const std::string &abs, const std::string &text) const {
    std::string p = Path(abs);
    for (size_t s = p.find('/', 1); s != std::string::npos; s = p.find('/', s + 1)) mkdir(p.substr(0, s).c_str(), 0755);
    oru_test::WriteFile(p, text);
  }
  // Journal lines of one alarm id, each shortened to "<type> <location>".
  std::vector<std::string> Alarms(long long id) const {
    std::vector<std::string> out;
    const std::string idText = "(" + std::to_string(id) + ")";
    for (const std::string &l : Journal()) {
      if (l.find(idText) == std::string::npos) continue;
      size_t loc = l.find("location=\"");
      std::string location = l.substr(loc + 10, l.find('"', loc + 10) - loc - 10);
      out.push_back(std::string(l.find("type=raise") != std::string::npos ? "raise " : "clear ") + location);
    }
    return out;
  }
  int saved_board_ = 0;
  bool saved_role_ = false;
};

TEST_F(AlarmServiceTest, HardwareTypeOfBaseboard) {
  struct Case {
    int board;
    const char *reply;  // the expander generation script's answer, or null
    int hwType;
    bool needed;
  };
  const Case cases[] = {
      {1, "result=0;value=1;", 2, true}, {1, "result=0;value=0;", 1, true}, {1, "result=5;value=x;", 1, true},
      {4, nullptr, 0, true},             {0, nullptr, 0, true},             {2, nullptr, 0, false},
      {3, nullptr, 0, false},            {5, nullptr, 0, false},            {8, nullptr, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.board);
    oru_test::WriteFile(Path("/replies"), "");
    oru_test::WriteFile(Path("/calls"), "");
    if (c.reply != nullptr) root_->AddReply(std::string("norvane_agent_handle.sh IsNewExpanderType* ") + c.reply);
    EXPECT_EQ(GetServerHdType(c.board), c.hwType);
    EXPECT_EQ(IsNeedStartAlarmService(c.board), c.needed);
    EXPECT_EQ(root_->Calls(), c.board == 1 ? "norvane_agent_handle.sh [IsNewExpanderType] [00@01@02@03@04@05@06@07] [07]\n"
                                           : "");
  }
}

TEST_F(AlarmServiceTest, StartsOnlyWhereNeededAndOnce) {
  struct Case {
    int board;
    int ostrin;
    bool storage;
    bool started;
  };
  const Case cases[] = {
      {4, 1, true, true}, {0, 1, true, true}, {3, 1, true, false}, {4, 0, true, false}, {4, 1, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.board);
    SetCtrlBoardType(c.board);
    g_agent_sys_val.is_storage_ostrin = c.ostrin;
    g_nodeRoleIsStorage = c.storage;
    EXPECT_EQ(oru_start_alarm_service(), 0);
    EXPECT_EQ(getAlarmThreadRunningStatus(), c.started);
    EXPECT_EQ(getAlarmThreadId() != 0, c.started);
    if (c.started) {
      pthread_t first = getAlarmThreadId();
      EXPECT_EQ(oru_start_alarm_service(), 1);
      EXPECT_EQ(getAlarmThreadId(), first);
    }
    EXPECT_EQ(oru_stop_alarm_service(), 0);
    EXPECT_FALSE(getAlarmThreadRunningStatus());
    EXPECT_EQ(getAlarmThreadId(), static_cast<pthread_t>(0));
  }
}

// ---- Expander board presence ----

class BoardTest : public AlarmServiceTest {
 protected:
  // The driver's answer: (slot, status) entries and the count it claims.
  void WriteBoards(const std::vector<std::pair<uint32_t, uint32_t>> &boards, uint32_t num = UINT32_MAX) const {
  DmiExpBoardQueryInfo info{};
  info.status.num = num == UINT32_MAX ? static_cast<uint32_t>(boards.size()) : num;
  for (size_t i = 0; i < boards.size() && i < EXP_BOARD_MAX_NUM; ++i) {
    info.status.status[i].slot = boards[i].first;
    info.status.status[i].status = boards[i].second;
  }
  Write("/dev/board_ioctl_op.reply", std::string(reinterpret_cast<const char *>(&info), sizeof info));
  }
};

constexpr uint32_t OUT = MGT_CMA_EXPANDER_BOARD_OUT;
constexpr uint32_t IN = MGT_CMA_EXPANDER_BOARD_IN;

TEST_F(BoardTest, ExpanderPresenceDebounce) {
  struct Case {
    const char *what;
    std::vector<uint32_t> readings;  // of slot 3, one per run
    std::vector<std::string> alarms;
  };
  const Case cases[] = {
      {"in at the first run clears at once", {IN}, {"clear 192.0.2.10;3"}},
      {"out three runs raises at the third", {OUT, OUT}, {}},
      {"out three runs raises at the third", {OUT, OUT, OUT}, {"raise 192.0.2.10;3"}},
      {"a repeated in resets the count", {IN, OUT, OUT, IN, OUT}, {"clear 192.0.2.10;3"}},
      {"back in after the alarm clears it", {OUT, OUT, OUT, IN}, {"raise 192.0.2.10;3", "clear 192.0.2.10;3"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    oru_test::WriteFile(Path(FML_ALARM_JOURNAL), "");
    Write("/dev/board_ioctl_op", "");
    WriteBoards({{3, IN}, {7, IN}});
    void *ctx = OruAlarmExpanderInit(0);
    ASSERT_NE(ctx, nullptr);
    for (uint32_t r : c.readings) {
      WriteBoards({{3, r}});  // slot 7 left out: its state stays, nothing is sent for it
      EXPECT_EQ(OruAlarmExpanderExecute(ctx), 0);
    }
    EXPECT_EQ(Alarms(ALARM_ID_EXPANDER_PRESENT), c.alarms);
    EXPECT_EQ(static_cast<AlarmExpanderTaskCtx *>(ctx)->expanders[1].lastStatus, MGT_CMA_EXPANDER_BOARD_INVALID);
    EXPECT_EQ(OruAlarmExpanderDestroy(ctx), 0);
  }
}

TEST_F(BoardTest, ExpanderPresenceFailures) {
  EXPECT_EQ(OruAlarmExpanderInit(0), nullptr);  // no device
  Write("/dev/board_ioctl_op", "");
  EXPECT_EQ(OruAlarmExpanderInit(0), nullptr);  // the query fails
  WriteBoards({{1, IN}}, 17);
  EXPECT_EQ(OruAlarmExpanderInit(0), nullptr);  // more boards than the record holds
  EXPECT_EQ(OruAlarmExpanderExecute(nullptr), DA_ERR_PARA);
  EXPECT_EQ(OruAlarmExpanderDestroy(nullptr), 0);

  // A run reads no more than the 16 entries whatever count the driver claims.
  WriteBoards({{1, OUT}});
  void *ctx = OruAlarmExpanderInit(0);
  ASSERT_NE(ctx, nullptr);
  WriteBoards({{1, IN}}, 1000);
  // An alarm the library refuses keeps the state: the next run sends it.
  Write(FML_ALARM_REFUSE, "1");
  EXPECT_EQ(OruAlarmExpanderExecute(ctx), 0);
  EXPECT_EQ(Alarms(ALARM_ID_EXPANDER_PRESENT), std::vector<std::string>{});
  EXPECT_EQ(OruAlarmExpanderExecute(ctx), 0);
  EXPECT_EQ(Alarms(ALARM_ID_EXPANDER_PRESENT), std::vector<std::string>{"clear 192.0.2.10;1"});
  oru_test::WriteFile(Path("/dev/board_ioctl_op.reply"), "");
  EXPECT_EQ(OruAlarmExpanderExecute(ctx), 1);
  (void)OruAlarmExpanderDestroy(ctx);
}

// ---- PHY link rates ----

TEST(PhyLinkrate, RateTexts) {
  struct Case {
    const char *text;
    int ret;
    EPhyLinkStatus status;
    float rate;
  };
  const Case cases[] = {
      {"Unknown\n", 0, PHY_LINK_STATUS_UNKNOWN, -1.0f},     {"unknown", 0, PHY_LINK_STATUS_UNKNOWN, -1.0f},
      {"Phy disabled\n", 0, PHY_LINK_STATUS_DISABLE, -1.0f}, {"PHY DISABLED", 0, PHY_LINK_STATUS_DISABLE, -1.0f},
      {"6.0 Gbit\n", 0, PHY_LINK_STATUS_NEGOTIATED, 6.0f},   {"12.0 Gbit", 0, PHY_LINK_STATUS_NEGOTIATED, 12.0f},
      {"fast\n", 1, PHY_LINK_STATUS_UNKNOWN, 0},            {"", 1, PHY_LINK_STATUS_UNKNOWN, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    SPhyLinkrateStatus r{PHY_LINK_STATUS_UNKNOWN, 0};
    EXPECT_EQ(GetPhyLinkrate(c.text, &r), c.ret);
    if (c.ret == 0) {
      EXPECT_EQ(r.status, c.status);
      EXPECT_FLOAT_EQ(r.linkRate, c.rate);
    }
  }
}

class PhyTest : public AlarmServiceTest {
 protected:
  void Phy(const std::string &name, const char *max, const char *negotiated, const char *address = "0x5000000000000300") {
    const std::string dir = "/sys/class/sas_phy/" + name;
    Write(dir + "/sas_address", std::string(address) + "\n");
    Write(dir + "/maximum_linkrate", std::string(max) + "\n");
    Write(dir + "/negotiated_linkrate", std::string(negotiated) + "\n");
  }
  void Present(const std::string &lines) { Write("/proc/voltrasas/disk_present", "slot exp phy present node\n" + lines); }
};

TEST_F(PhyTest, SlowPhyRaisesAtTheThirdRunAndClears) {
  // Expander PHY phy-2:0:5: address 0x...0300 gives expander (0x300 / 256) mod 16 = 3.
  Phy("phy-2:0:5", "12.0 Gbit", "6.0 Gbit");
  Present("  a 3 5 1 0 extra\n");
  void *ctx = OruAlarmPhyInit(0);
  ASSERT_NE(ctx, nullptr);
  const auto *phy = static_cast<SPhyAlarmCtx *>(ctx);
  ASSERT_EQ(phy->phyNum, 1);
  EXPECT_EQ(phy->phyList[0].expId, 3);
  EXPECT_EQ(phy->phyList[0].expTargetNum, 0);
  for (int run = 1; run <= 3; ++run) {
    EXPECT_EQ(OruAlarmPhyExecute(ctx), 0);
    EXPECT_EQ(Alarms(ALARM_ID_PHY).size(), run < 3 ? 0u : 1u) << run;
  }
  EXPECT_EQ(Alarms(ALARM_ID_PHY), std::vector<std::string>{"raise 192.0.2.10;3;5"});
  Phy("phy-2:0:5", "12.0 Gbit", "12.0 Gbit");
  EXPECT_EQ(OruAlarmPhyExecute(ctx), 0);
  EXPECT_EQ(Alarms(ALARM_ID_PHY), (std::vector<std::string>{"raise 192.0.2.10;3;5", "clear 192.0.2.10;3;5"}));
  (void)OruAlarmPhyDestroy(ctx);
}

TEST_F(PhyTest, LogicalStatusOfFixtures) {
  struct Case {
    const char *what;
    const char *max;
    const char *negotiated;
    const char *present;  // disk_present lines
    EPhyLogicalStatus status;
  };
  const Case cases[] = {
      {"full speed", "12.0 Gbit", "12.0 Gbit", "x 3 5 1 0\n", PHY_STATUS_FULL_SPEED},
      {"6 against 12", "12.0 Gbit", "6.0 Gbit", "x 3 5 1 0\n", PHY_STATUS_SPEED_DOWN},
      {"disabled", "12.0 Gbit", "Phy disabled", "x 3 5 1 0\n", PHY_STATUS_DISABLE},
      {"unknown link", "12.0 Gbit", "Unknown", "x 3 5 1 0\n", PHY_STATUS_DISCONNECTED},
      {"no disk", "12.0 Gbit", "6.0 Gbit", "x 3 5 0 0\n", PHY_STATUS_NO_DISK},
      {"present 2 is no disk", "12.0 Gbit", "6.0 Gbit", "x 3 5 2 0\n", PHY_STATUS_NO_DISK},
      {"other node's line", "12.0 Gbit", "6.0 Gbit", "x 3 5 1 1\n", PHY_STATUS_NO_DISK},
      {"short line skipped", "12.0 Gbit", "6.0 Gbit", "x 3 5 1\nx 3 5 1 0\n", PHY_STATUS_SPEED_DOWN},
  };
  SPhyPosParam pos{2, 0, BSP_CTRL_BOARD_A_SLOT_ID, 3, 5};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Phy("phy-2:0:5", c.max, c.negotiated);
    Present(c.present);
    SPhyPhysicalStatus s{};
    ASSERT_EQ(GetPhyPhysicalStatus(&pos, &s), 0);
    EXPECT_EQ(ParsePhyPhysicalStatus(&s), c.status);
  }
  Phy("phy-2:0:5", "12.0 Gbit", "fast");
  SPhyPhysicalStatus s{};
  EXPECT_EQ(GetPhyPhysicalStatus(&pos, &s), 1);
}

TEST_F(PhyTest, EnumerationOfTheFolder) {
  mkdir(Path("/sys").c_str(), 0755);
  mkdir(Path("/sys/class").c_str(), 0755);
  int num = -1;
  std::vector<SPhyPosParam> list(PHY_MAX_NUM);
  EXPECT_EQ(LoadAllPhyFromFileSystem(0, list.data(), &num), 1);  // no folder
  mkdir(Path("/sys/class/sas_phy").c_str(), 0755);
  EXPECT_EQ(LoadAllPhyFromFileSystem(0, list.data(), &num), 0);
  EXPECT_EQ(num, 0);
  void *ctx = OruAlarmPhyInit(0);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(OruAlarmPhyExecute(ctx), 0);
  (void)OruAlarmPhyDestroy(ctx);

  // A host PHY keeps expander -1 on type 0 and reads it on type 2; a bad name is skipped.
  Phy("phy-0:1", "12.0 Gbit", "12.0 Gbit", "0x5000000000000a00");
  Phy("host-7", "12.0 Gbit", "12.0 Gbit");
  for (int type : {0, 2}) {
    ASSERT_EQ(LoadAllPhyFromFileSystem(type, list.data(), &num), 0);
    ASSERT_EQ(num, 1);
    EXPECT_EQ(list[0].expTargetNum, -1);
    EXPECT_EQ(list[0].PhyId, 1);
    EXPECT_EQ(list[0].expId, type == 0 ? -1 : 10);
  }
  // Its alarm location names no expander.
  Present("x -1 1 1 0\n");
  Phy("phy-0:1", "12.0 Gbit", "Unknown");
  ctx = OruAlarmPhyInit(0);
  ASSERT_NE(ctx, nullptr);
  for (int run = 0; run < 3; ++run) EXPECT_EQ(OruAlarmPhyExecute(ctx), 0);
  EXPECT_EQ(Alarms(ALARM_ID_PHY), std::vector<std::string>{"raise 192.0.2.10;N/A;1"});
  (void)OruAlarmPhyDestroy(ctx);

  // 256 PHYs are refused; 255 pass.
  for (int i = 0; i < 254; ++i) mkdir(Path("/sys/class/sas_phy/phy-1:" + std::to_string(i)).c_str(), 0755);
  EXPECT_EQ(LoadAllPhyFromFileSystem(0, list.data(), &num), 0);
  EXPECT_EQ(num, 255);
  mkdir(Path("/sys/class/sas_phy/phy-1:999").c_str(), 0755);
  EXPECT_EQ(LoadAllPhyFromFileSystem(0, list.data(), &num), 1);
  EXPECT_EQ(OruAlarmPhyInit(0), nullptr);
  EXPECT_EQ(OruAlarmPhyExecute(nullptr), DA_ERR_PARA);
}

}  // namespace
