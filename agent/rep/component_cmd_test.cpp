// The component lifecycle commands on the real monitor registry, monitor files and stand-in scripts:
// 0xF25 add with its failure points and rollback, 0xF26/0x520 removal, and the power and tool
// commands. Each add runs a dozen stand-in shells, so a case takes a second or more.
#include <gtest/gtest.h>
#include <ctype.h>
#include <unistd.h>

#include "component_monitor/component_mon.h"
#include "component_monitor/component_script.h"
#include "component_monitor/component_service.h"
#include "component_monitor/component_test_support.h"
#include "component_monitor/mon_cfg.h"
#include "handlers/cluster_sn_params.h"
#include "rep/agent_component.h"
#include "rep/component_clear.h"
#include "rep/vol_test_support.h"
#include "utility/norvane_agent_err.h"

namespace {

using rtc_test::Body;
using rtc_test::Call;

struct Rec {
  std::string key, value;
};

std::vector<uint8_t> Records(const std::vector<Rec> &recs) {
  Body b;
  for (const Rec &r : recs) b.Text(r.key, 48).U16(static_cast<uint16_t>(r.value.size() + 1)).Text(r.value, r.value.size() + 1);
  return b.bytes();
}

// A 0xF25 body: the 233-byte head, one 69-byte entry per node id (monitor type 1: script-watched),
// then the records.
std::vector<uint8_t> Add(const std::string &ct, nrv_u32 cluster, const std::string &pt, std::vector<nrv_u32> ids,
                         const std::vector<Rec> &recs, int len_delta = 0) {
  auto r = Records(recs);
  Body b;
  b.Text(ct, 64).U32(cluster).Text(pt, 32).Fill(64).U16(static_cast<uint16_t>(ids.size())).Text("S", 64).Fill(1);
  b.U16(static_cast<uint16_t>(r.size() + len_delta));
  for (nrv_u32 id : ids) b.U32(id).Raw("\x01", 1).Fill(64);
  b.Raw(r.data(), r.size());
  return b.bytes();
}

// A delete body: head, then the node ids; num as given (-1 every process of the type).
std::vector<uint8_t> Del(const std::string &ct, nrv_u32 cluster, const std::string &pt, nrv_s16 num,
                         std::vector<nrv_u32> ids = {}, const std::string &reserved = "") {
  Body b;
  b.Text(ct, 64).U32(cluster).Text(pt, 32).Fill(1).Text(reserved, 64).Raw(&num, 2);
  for (nrv_u32 id : ids) b.U32(id);
  return b.bytes();
}

std::vector<uint8_t> Power(const std::string &ct, nrv_u32 cluster, const std::string &pt, size_t extra = 0) {
  Body b;
  b.Text(ct, 64).U32(cluster).Text(pt, 32).Fill(256 + extra);
  return b.bytes();
}

class ComponentCmd : public vol_test::Fixture {
 protected:
  void SetUp() override {
    vol_test::Fixture::SetUp();
    register_rep_component_calls();
    component_get_conf();
    component_mon_init();
    g_component_start_check_interval_ms = 1;
    TEST_reset_cluster_sn();
    g_agent_sys_val.service_port = 10517;
    ClearCalls();
  }
  void TearDown() override {
    TEST_component_mon_clear();
    component_register_rep_calls({});
    vol_test::Fixture::TearDown();
  }
  void Replies(const std::string &lines) {
    conf_test::WriteFile(root_.Path("/replies"),
                         "norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_sys_disk result=0;value=sys_disk:sda;\n" +
                             lines,
                         0644);
  }
  std::string Cfg(const char *pt) const {
    return root_.Read(std::string(comp_test::kDrInstall) + "/" + pt + "/config/" + pt + ".cfg");
  }
  bool Monitored(const char *pt, const char *id, nrv_u32 cluster = 1) {
    component_mon_lock();
    int ret = hb_find_process("dr", cluster, pt, id);
    component_mon_unlock();
    return ret == 0;
  }
  // The processes of dr a restarted agent would load from the monitor files.
  int Listed() { return get_process_num_from_file("cm", MonFile().c_str()); }
  int AddStatus(std::vector<uint8_t> body, nrv_s32 *code = nullptr) {
    Call call(0xF25, 0, std::move(body));
    norvane_agent_add_component_process(&call.req, &call.rsp);
    if (code != nullptr) {
      *code = -1;
      if (call.rsp.length == 4) memcpy(code, call.rsp.value, 4);
    }
    return call.rsp.status;
  }
};

TEST_F(ComponentCmd, AddWritesRecordsStartsAndMonitors) {
  nrv_s32 code = -1;
  ASSERT_EQ(AddStatus(Add("dr", 1, "cm", {1, 2}, {{"a", "1"}, {"new_section_identifier", "T"}, {"b", "2"}}), &code), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Cfg("cm"), "[S]\nuvo_service_id=99999\nuvo_sub_pid=1\nuvo_pid=1\nuvo_service_port=10517\na=1\n\n[T]\nb=2\n");
  EXPECT_TRUE(Monitored("cm", "1"));
  EXPECT_TRUE(Monitored("cm", "2"));
  EXPECT_EQ(Listed(), 2);
  EXPECT_NE(root_.Read("/opt/kelvane/agent/conf/componentConfig/component_cluster_info").find("dr_1_process_type=cm"),
            std::string::npos);
  EXPECT_EQ(CallsRelOf("dr_cm.sh"),
            "dr_cm.sh [setup] [1]\ndr_cm.sh [start] [1]\ndr_cm.sh [status] [1]\n"
            "dr_cm.sh [setup] [2]\ndr_cm.sh [start] [2]\ndr_cm.sh [status] [2]\n");
}

struct AddCase {
  const char *name;
  std::vector<uint8_t> body;
  const char *replies;
  int status;
  nrv_s32 code;       // -1 no body
  bool rolled_back;   // the monitor-file clear ran
};

// Each failure point, a test of its own: the status, and what the rollback left (no configuration,
// no monitor entry). An add runs a dozen stand-in scripts.
class ComponentAddFailure : public ComponentCmd, public ::testing::WithParamInterface<AddCase> {};

TEST_P(ComponentAddFailure, Case) {
  AddCase c = GetParam();
  SCOPED_TRACE(c.name);
  Replies(c.replies);
  TEST_reset_cluster_sn();
  ClearCalls();
  nrv_s32 code = -1;
  EXPECT_EQ(AddStatus(c.body, &code), c.status);
  EXPECT_EQ(code, c.code);
  EXPECT_EQ(Cfg("cm"), "");
  EXPECT_FALSE(Monitored("cm", "1"));
  EXPECT_FALSE(Monitored("cm", "2"));
  EXPECT_EQ(Listed(), 0);
  EXPECT_EQ(CallsOf("component_process_monitor.sh").find("[clear_cfg_by_type]") != std::string::npos, c.rolled_back);
  root_.Write("/opt/kelvane/agent/conf/componentConfig/component_cluster_info", "");
  unlink(MonFile().c_str());
  TEST_component_mon_clear();
}

INSTANTIATE_TEST_SUITE_P(
    AddFailures, ComponentAddFailure,
    ::testing::Values(
      AddCase{"start error code", Add("dr", 1, "cm", {1, 2}, {{"a", "1"}}), "dr_cm.sh start?2 result=3;value=no;\n", 0, 3, true},
      AddCase{"setup fails", Add("dr", 1, "cm", {1}, {{"a", "1"}}), "dr_cm.sh setup* exit=1 garbage\n", DA_ERR_PROCESS_START,
       -1, true},
      AddCase{"file move fails", Add("dr", 1, "cm", {1}, {{"a", "1"}}), "agent_operate_sys.sh mv_file* result=1;value=x;\n",
       DA_ERR_WRITE_NORVANE_FILE, -1, true},
      AddCase{"file move fails without entries", Add("dr", 1, "cm", {}, {{"a", "1"}}),
       "agent_operate_sys.sh mv_file* result=1;value=x;\n", DA_ERR_ROLLBACK, -1, false},
      AddCase{"rollback fails too", Add("dr", 1, "cm", {1}, {{"a", "1"}}),
       "agent_operate_sys.sh mv_file* result=1;value=x;\ncomponent_process_monitor.sh clear_cfg_by_type* result=1;value=x;\n",
       DA_ERR_ROLLBACK, -1, true},
      AddCase{"CCDB flow control", Add("dr", 1, "ccdb_server", {1}, {{"a", "1"}}),
       "norvane_agent_handle.sh lvm_flow_control?set* result=1;value=x;\n", NRV_ERR_SYSTEM_PARTITION_CHECK_FAIL, -1, true},
      AddCase{"not installed", Add("zz", 1, "cm", {1}, {{"a", "1"}}), "", DA_ERR_READ_NORVANE_FILE, -1, false},
      AddCase{"length short by one", Add("dr", 1, "cm", {1}, {{"a", "1"}}, 1), "", DA_ERR_PARA, -1, false},
      AddCase{"head only", std::vector<uint8_t>(232, 0), "", DA_ERR_PARA, -1, false},
      AddCase{"illegal component type", Add("dr/..", 1, "cm", {1}, {{"a", "1"}}), "", DA_ERR_PARA, -1, false},
      AddCase{"illegal process type", Add("dr", 1, "../cm", {1}, {{"a", "1"}}), "", DA_ERR_PARA, -1, false},
      AddCase{"cluster serial differs", Add("dr", 1, "cm", {1}, {{"g_cluster_sn", "SN2"}}),
       "norvane_agent_handle.sh query_cluster_sn result=0;value=SN1;\n", DA_ERR_PARA, -1, false},
      AddCase{"data-service type", Add("grafana", 1, "cm", {1}, {{"a", "1"}}), "", DA_ERR_NOT_SUPPORT_FUNCTION, -1, false},
      AddCase{"longer than a data-service type", Add("grafanax", 1, "cm", {1}, {{"a", "1"}}), "", DA_ERR_READ_NORVANE_FILE, -1,
       false}),
    [](const ::testing::TestParamInfo<AddCase> &info) {
      std::string name;
      for (const char *p = info.param.name; *p != '\0'; ++p) name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

// A failed add leaves nothing for the next one: its keys never reach another process's file.
TEST_F(ComponentCmd, FailedAddPassesNoKeysOn) {
  Replies("agent_operate_sys.sh mv_file* result=1;value=x;\n");
  ASSERT_EQ(AddStatus(Add("dr", 1, "zk", {1}, {{"zk_secret_port", "7"}})), DA_ERR_WRITE_NORVANE_FILE);
  Replies("");
  ASSERT_EQ(AddStatus(Add("dr", 1, "cm", {1}, {{"a", "1"}})), 0);
  EXPECT_EQ(Cfg("cm").find("zk_secret_port"), std::string::npos) << Cfg("cm");
  EXPECT_EQ(Cfg("cm"), "[S]\nuvo_service_id=99999\nuvo_sub_pid=1\nuvo_pid=1\nuvo_service_port=10517\na=1\n");
}

TEST_F(ComponentCmd, CcdbRunningOnlyWhenItStayedStarted) {
  g_ds_ccdb_ok = false;
  Replies("dr_ccdb_server.sh start* result=3;value=no;\n");
  nrv_s32 code = -1;
  ASSERT_EQ(AddStatus(Add("dr", 1, "ccdb_server", {1}, {{"a", "1"}}), &code), 0);
  EXPECT_EQ(code, 3);
  EXPECT_FALSE(g_ds_ccdb_ok);
  EXPECT_TRUE(g_ds_need_resume_rep_ccdb);
  Replies("");
  ASSERT_EQ(AddStatus(Add("dr", 1, "ccdb_server", {1}, {{"a", "1"}}), &code), 0);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(g_ds_ccdb_ok);
  g_ds_need_resume_rep_ccdb = false;
}

struct DelCase {
  const char *name;
  std::vector<uint8_t> body;
  int status;
  int listed;     // processes left in the monitor files
  bool cfg_left;  // cm.cfg still there
  const char *call; // a monitor-script or handle-script call that must be there ("" none)
};

class ComponentDel : public ComponentCmd {
 protected:
  // cm with node ids 1 and 2 added through the add command.
  void Lay() {
    root_.Write("/opt/kelvane/agent/conf/componentConfig/component_cluster_info", "");
    unlink(MonFile().c_str());
    TEST_component_mon_clear();
    ASSERT_EQ(AddStatus(Add("dr", 1, "cm", {1, 2}, {{"a", "1"}})), 0);
  }
  void Run(std::vector<DelCase> cases) {
    bool laid = false;  // a refused delete changes nothing: the next case uses the same processes
    for (DelCase &c : cases) {
      SCOPED_TRACE(c.name);
      Replies("");
      if (!laid) Lay();
      laid = c.status != 0;
      ClearCalls();
      Call call(0xF26, 0, c.body);
      norvane_agent_del_component_process(&call.req, &call.rsp);
      EXPECT_EQ(call.rsp.status, c.status);
      EXPECT_EQ(Listed(), c.listed);
      EXPECT_EQ(!Cfg("cm").empty(), c.cfg_left);
      if (c.call[0] != '\0') {
        EXPECT_NE(root_.Calls().find(c.call), std::string::npos) << root_.Calls();
      }
      if (c.status == DA_ERR_ANALYZE_REQ_HDR) {
        EXPECT_EQ(root_.Calls(), "");
      }
    }
  }
};

// Each removal, a test of its own, starts from an add of cm with node ids 1 and 2; the add and the
// removal run stand-in scripts that take seconds each on a loaded machine.
class ComponentRemove : public ComponentDel, public ::testing::WithParamInterface<DelCase> {};

TEST_P(ComponentRemove, Case) { Run({GetParam()}); }

INSTANTIATE_TEST_SUITE_P(
    Removals, ComponentRemove,
    ::testing::Values(
      DelCase{"one node id", Del("dr", 1, "cm", 1, {1}), 0, 1, false, "component_process_monitor.sh [clear_one_process]"},
      DelCase{"both node ids", Del("dr", 1, "cm", 2, {1, 2}), 0, 0, false, ""},
      DelCase{"no node id", Del("dr", 1, "cm", 0), 0, 2, false, ""},
      DelCase{"the whole type", Del("dr", 1, "cm", -1), 0, 0, false, "component_process_monitor.sh [clear_cfg_by_type]"},
      DelCase{"the whole component", Del("dr", 1, "ALL_PROCESS", 0), 0, 0, false,
       "norvane_agent_handle.sh [clear_service_driver_cfg]"},
      DelCase{"every cluster", Del("dr", 0xFFFFFFFF, "ALL_PROCESS", 0), 0, 0, false, "[clear_service_driver_cfg]"},
      DelCase{"every cluster, one type", Del("dr", 0xFFFFFFFF, "cm", -1), 0, 0, false, ""}),
    [](const ::testing::TestParamInfo<DelCase> &info) {
      std::string name;
      for (const char *p = info.param.name; *p != '\0'; ++p) name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

// A refused delete touches nothing: the cases share one add.
TEST_F(ComponentDel, Refuses) {
  Run({
      {"every cluster with node ids", Del("dr", 0xFFFFFFFF, "cm", 1, {1}), DA_ERR_PARA, 2, true, ""},
      {"whole component with a longer body", Del("dr", 1, "ALL_PROCESS", -1, {1}), DA_ERR_PARA, 2, true,
       "[clear_service_driver_cfg]"},
      {"path in the process type", Del("dr", 1, "../../etc", 1, {1}), DA_ERR_ANALYZE_REQ_HDR, 2, true, ""},
      {"path in the process type, every cluster", Del("dr", 0xFFFFFFFF, "../x", -1), DA_ERR_ANALYZE_REQ_HDR, 2, true, ""},
      {"illegal component type", Del("dr;", 1, "cm", 1, {1}), DA_ERR_ANALYZE_REQ_HDR, 2, true, ""},
      {"ids short of num", Del("dr", 1, "cm", 2, {1}), DA_ERR_PARA, 2, true, ""},
      {"short body", std::vector<uint8_t>(166, 0), DA_ERR_PARA, 2, true, ""},
      {"data-service type", Del("daz", 1, "cm", 0), DA_ERR_NOT_SUPPORT_FUNCTION, 2, true, ""},
  });
}

// The '@' lists of the cluster information: every item in order, empty ones included, up to the first
// item whose call fails, whose answer is the walk's.
TEST(ComponentLists, EveryItemUpToTheFirstFailure) {
  struct Case {
    const char *list;
    const char *failing;  // the item whose call answers 7; null none
    std::vector<std::string> seen;
    int ret;
  } cases[] = {
      {"3", nullptr, {"3"}, 0},
      {"3@5@9", nullptr, {"3", "5", "9"}, 0},
      {"3@", nullptr, {"3", ""}, 0},
      {"@3", nullptr, {"", "3"}, 0},
      {"", nullptr, {""}, 0},
      {"3@5@9", "5", {"3", "5"}, 7},
      {"cm@osd", "cm", {"cm"}, 7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.list);
    std::vector<std::string> seen;
    int ret = for_each_list_item(c.list, [&](const std::string &item) {
      seen.push_back(item);
      return c.failing != nullptr && item == c.failing ? 7 : 0;
    });
    EXPECT_EQ(ret, c.ret);
    EXPECT_EQ(seen, c.seen);
  }
}

// The cluster list "3@" clears clusters 3 and 0.
TEST_F(ComponentCmd, DeleteEveryClusterOfTheList) {
  root_.Write("/opt/kelvane/agent/conf/componentConfig/component_cluster_info", "[DEFAULT]\ndr_id_list=3@\n");
  Call call(0x520, 0, Del("dr", 0xFFFFFFFF, "cm", -1));
  norvane_agent_del_component_process(&call.req, &call.rsp);
  EXPECT_EQ(call.rsp.status, 0);
  const std::string calls = CallsRelOf("component_process_monitor.sh");
  EXPECT_NE(calls.find("[clear_cfg_by_type] [/opt/kelvane/agent/conf/componentConfig/agentMonitor_dr_3] [cm] [dr] [3]"),
            std::string::npos)
      << calls;
  EXPECT_NE(calls.find("[clear_cfg_by_type] [/opt/kelvane/agent/conf/componentConfig/agentMonitor_dr_0] [cm] [dr] [0]"),
            std::string::npos)
      << calls;
}

TEST_F(ComponentCmd, ClearBodyCheck) {
  struct Case {
    const char *name;
    std::vector<uint8_t> body;
    int ret;
  } cases[] = {
      {"167 bytes", Del("dr", 1, "cm", 0), 0},
      {"171 bytes with num -1", Del("dr", 1, "cm", -1, {1}), 0},
      {"171 bytes with num 1", Del("dr", 1, "cm", 1, {1}), 1},
      {"166 bytes", std::vector<uint8_t>(166, 'a'), 1},
      {"illegal process type", Del("dr", 1, "c m", 0), 1},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    Call call(0xF26, 0, c.body);
    component_delete_process_req_t *req = nullptr;
    EXPECT_EQ(CheckClearProcessPara(&call.req, &call.rsp, &req), c.ret);
    EXPECT_EQ(call.rsp.status, c.ret == 0 ? 0 : DA_ERR_PARA);
    EXPECT_EQ(req != nullptr, c.ret == 0);
  }
}

TEST_F(ComponentCmd, PowerAndTools) {
  struct Case {
    const char *name;
    nrv_u16 code;
    std::vector<uint8_t> body;
    const char *replies;
    int status;
    nrv_s32 value;  // -1 no body
    const char *calls;  // of dr_cm.sh and the handle script's cloudbackup, in order
  } cases[] = {
      {"power-off stops the listed", 0xF28, Power("dr", 1, "cm"), "", 0, -1, "dr_cm.sh [stop] [1]\ndr_cm.sh [stop] [2]\n"},
      {"power-on starts the listed", 0xF29, Power("dr", 1, "cm"), "", 0, -1, nullptr},
      {"power-off stop fails", 0xF28, Power("dr", 1, "cm"), "dr_cm.sh stop* exit=1 x\n", DA_ERR_PROCESS_STOP, -1, nullptr},
      {"tool restart", 0x517, Power("dr", 1, "cm"), "", 0, -1, nullptr},
      {"nothing listed", 0xF28, Power("dr", 2, "cm"), "", 0, -1, ""},
      {"cloud backup stops", 0xF28, Power("dr", 1, "cloudbackup"), "", 0, 0,
       "norvane_agent_handle.sh [cloudbackup] [stop] [cloudbackup]\n"},
      {"cloud backup start fails", 0xF29, Power("dr", 1, "cloudbackup"),
       "norvane_agent_handle.sh cloudbackup* result=1;value=x;\n", DA_ERR_RUN_SHELL, 1,
       "norvane_agent_handle.sh [cloudbackup] [startCloudBackupProcess] [cloudbackup]\n"},
      {"cloud backup stop fails through the tool", 0x518, Power("dr", 1, "cloudbackup"),
       "norvane_agent_handle.sh cloudbackup* result=1;value=x;\n", DA_ERR_PROCESS_STOP, 1, nullptr},
      {"tool stop with a wrong length", 0x518, Power("dr", 1, "cm", 1), "", DA_ERR_PROCESS_STOP, -1, ""},
      {"357 bytes", 0xF29, Power("dr", 1, "cm", 1), "", DA_ERR_PARA, -1, ""},
      {"illegal process type", 0xF28, Power("dr", 1, "c/m"), "", DA_ERR_PARA, -1, ""},
      {"data-service power-off", 0xF28, Power("daz", 1, "cm"), "", DA_ERR_NOT_SUPPORT_FUNCTION, -1, ""},
      {"restart of daz reads its list", 0x517, Power("daz", 1, "cm"), "", 0, -1, ""},
  };
  ASSERT_EQ(AddStatus(Add("dr", 1, "cm", {1, 2}, {{"a", "1"}})), 0);
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    Replies(c.replies);
    ClearCalls();
    Call call(c.code, 0, c.body);
    switch (c.code) {
      case 0xF28: norvane_agent_poweroff_stop_process(&call.req, &call.rsp); break;
      case 0xF29: norvane_agent_poweron_start_process(&call.req, &call.rsp); break;
      case 0x517: norvane_agent_restart_component_process_by_type(&call.req, &call.rsp); break;
      default: norvane_agent_stop_component_process_by_type(&call.req, &call.rsp); break;
    }
    EXPECT_EQ(call.rsp.status, c.status);
    nrv_s32 value = -1;
    if (call.rsp.length == 4) memcpy(&value, call.rsp.value, 4);
    EXPECT_EQ(value, c.value);
    if (c.calls != nullptr) {
      std::string calls = CallsRelOf("dr_cm.sh");
      std::istringstream in(root_.Calls());
      for (std::string line; std::getline(in, line);) {
        if (line.find("[cloudbackup]") != std::string::npos) calls += line + "\n";
      }
      EXPECT_EQ(calls, c.calls);
    }
  }
  // Power-on and restart start what they list.
  EXPECT_TRUE(Monitored("cm", "1"));
}

}  // namespace
