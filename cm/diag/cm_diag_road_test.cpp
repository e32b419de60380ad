// The "cmc" command in a process whose CM client works against fake CM servers over loop-back: lines
// sent through the shell's socket print what the client holds and drive its operations; the CLI form
// reaches only "show".
#include <gtest/gtest.h>

#include <string.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "client/cm_client.h"
#include "client/cm_client_hooks.h"
#include "client/cm_client_manager.h"
#include "client/cm_client_open.h"
#include "client/cm_client_resource.h"
#include "client/cm_client_test_util.h"
#include "client/cm_norvane_client.h"
#include "client/cm_server_info.h"
#include "cm_client_diagnose.h"
#include "cm_client_diagnose_show.h"
#include "cm_tp.h"
#include "common/cm_test_util.h"
#include "dbg_client/dbg_client.h"
#include "fake_cms/fake_cm_cluster.h"
#include "msg/cm_msg_head.h"
#include "msg/cmc_report_codec.h"
#include "olm.h"
#include "tvax_await.h"

namespace {

using torvo::cm::client::cm_server_info;
using torvo::cm::client::cm_server_info_manager;

std::atomic<int> g_connects{0};
void OnEvent(CM_EVENT_S *event) {
  if (event->type == CM_EVENT_TYPE_CONNECT) ++g_connects;
}
int32 OnCommand(CM_LS_COMMAND_S *) { return 0; }
void OnStatus() {}

// The view the servers answer a get with, and the same as the printer's input.
constexpr u64 kViewVersion = 41;
nrv_test::FakeLsView fake_view(const std::string &ds) {
  nrv_test::FakeLsView v;
  v.version = kViewVersion;
  v.ds_name = ds;
  v.ds_alias = ds;
  v.mgt_state = 1;
  v.ls.push_back({});
  v.ls.back().ls_id = 12;
  v.ls.back().session_id = 900001;
  v.ls.back().role = 1;
  return v;
}
// What the view printer makes of that view.
std::string printed_view(const std::string &ds) {
  CM_LS_S ls{};
  ls.staticInfo.lsId = 12;
  ls.dynamicInfo.sessionId = 900001;
  ls.dynamicInfo.role = 1;
  CM_LS_VIEW_S view{};
  view.version = kViewVersion;
  snprintf(view.dsName, sizeof(view.dsName), "%s", ds.c_str());
  snprintf(view.dsAlias, sizeof(view.dsAlias), "%s", ds.c_str());
  view.mgtState = 1;
  view.lsNum = 1;
  view.lsArray = &ls;
  dbg::OutputCapture out;
  cmc_dbgPrintLs(&view);
  return out.text();
}

class CmcShellRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    g_connects = 0;
    std::filesystem::create_directories(root_.path() + "/proc");
    std::ofstream(root_.path() + "/proc/cpuinfo") << "flags : fpu\n";  // a physical machine
    sock_ = root_.path() + "/cmc.sock";
    DBG_ShellSetPath(sock_.c_str());  // the client's bring-up announces its agent: the shell starts here
    CMC_UPCALLS_S up = *cmc_get_upcalls();
    up.reg_trace_points = &regCmClientTracePoint;
    up.init_diagnose = &cm_client_init_diagnose;
    cmc_set_upcalls(&up);
    ASSERT_TRUE(cluster_.Start(cmc_test::next_server_base(), CM_DEFAULT_GROUP_NAME));
  }
  void TearDown() override {
    for (u32 id : open_) (void)CM_closeClientForLs(id);
    cluster_.Stop();
    DBG_UnRegCmd("cmc");
    DBG_UnRegCliCmd("cmc");
    cm_client_resource_reset();
    olm_msg_stop();
    cmc_set_msg_calls(nullptr);
    DBG_ShellStop();
    DBG_ShellSetPath(nullptr);
  }
  std::string line(const std::string &text) { return nrv_test::DbgShellLine(sock_, text); }
  void answer_all(u32 cmd, const std::string &payload) {
    for (size_t i = 0; i < cluster_.size(); ++i) cluster_[i].srv.SetAnswer(cmd, {payload});
  }
  // The value length of the first report of cmd that reached any server with key as its first pair,
  // awaited; -1 when none came. Reports go with resends: one answered late under load is sent again,
  // so the newest request of a kind may be an earlier row's.
  long reported_value_len(u32 cmd, const std::string &key) {
    long len = -1;
    const bool seen = tvax_test::await([&] {
      for (size_t i = 0; i < cluster_.size() && len < 0; ++i) {
        for (const auto &r : cluster_[i].srv.Requests()) {
          if (r.cmd != cmd) continue;
          cmc_report_kv_state_t *rec = nullptr;
          if (decodeCmcReportKvState(r.body.data(), static_cast<u32>(r.body.size()), &rec) != 0) continue;
          if (rec->kv_num == 1 && key == rec->ls_kv[0].key) len = rec->ls_kv[0].valueLen;
          freeCmcReportKvState(rec);
          if (len >= 0) break;
        }
      }
      return len >= 0;
    });
    EXPECT_TRUE(seen) << cmd << " " << key;
    return len;
  }

  cm_test::SandboxRoot root_;
  std::string sock_;
  nrv_test::FakeCmCluster cluster_;
  std::vector<u32> open_;
};

TEST_F(CmcShellRoad, LinesThroughTheSocketShowAndDriveTheClient) {
  CM_REG_LS_S reg{7, OnEvent, OnCommand, OnStatus};
  u32 id = 0;
  ASSERT_EQ(0, CM_openClientForLs(cluster_.hosts().c_str(), &reg, &id));
  open_.push_back(id);
  ASSERT_TRUE(tvax_test::await([] { return g_connects.load() > 0; })) << "the client connects";
  const std::string sid = std::to_string(id);

  // The client's block.
  const std::string info = line("cmc show clientinfo " + sid);
  EXPECT_EQ(0u, info.find("----------------------------------------------------------------------- \n"
                          "dsName: cm_main_virtual_ds clientId: " + sid + " clientType: "))
      << info;
  EXPECT_NE(std::string::npos, info.find("lsId              : 7 \n")) << info;
  EXPECT_NE(std::string::npos, info.find("\nhbInstance        : 0x")) << info << " a heartbeat instance";

  // A view cached at the cluster is listed.
  const std::string ds = "dsroad";
  {
    cmc_test::BigLock lock;
    std::shared_ptr<cm_server_info> cms;
    for (const auto &c : cm_server_info_manager::get_instance()->get_cm_server_info_array()) {
      if (c != nullptr) cms = c;
    }
    ASSERT_NE(nullptr, cms);
    CM_LS_VIEW_CACHE_S *entry = cms->create_cache_lsview(torvo::string(ds.c_str()));
    ASSERT_NE(nullptr, entry);
    entry->cacheLsView = CmMallocDynamicLsView(1);
    ASSERT_NE(nullptr, entry->cacheLsView);
    CM_LS_VIEW_S *v = entry->cacheLsView;
    memset(v->lsArray, 0, sizeof(CM_LS_S));
    v->version = kViewVersion;
    snprintf(v->dsName, sizeof(v->dsName), "%s", ds.c_str());
    snprintf(v->dsAlias, sizeof(v->dsAlias), "%s", ds.c_str());
    v->mgtState = 1;
    v->lsNum = 1;
    v->lsArray[0].staticInfo.lsId = 12;
    v->lsArray[0].dynamicInfo.sessionId = 900001;
    v->lsArray[0].dynamicInfo.role = 1;
  }
  const std::string view_text = printed_view(ds);
  const std::string views = line("cmc show lsview");
  EXPECT_EQ(views, dbg::run_line(true, "cmc show lsview")) << "the CLI form shows the same";
  EXPECT_NE(std::string::npos, views.find(view_text)) << views;
  EXPECT_EQ("getLsInfo succ, dsName=dsroad, lsId=12, type=0, value=900001 \n",
            line("cmc get lsInfo dsroad 12 0"));

  // The message flow-control tables.
  const std::string flow = line("cmc flow show");
  const std::string direct = [] {
    dbg::OutputCapture out;
    cm_flow_ctrl_show();
    return out.text();
  }();
  // The counters move with the heartbeats, and a heartbeat may wait in its manager's queue at either
  // look (a " --- mgr" row): the tables are compared with their numbers masked and those rows left out.
  static const std::regex number(" *\\d+");
  static const std::regex queued(" --- mgr[^\n]*\n");
  const auto masked = [](const std::string &t) {
    return std::regex_replace(std::regex_replace(t, queued, ""), number, " N");
  };
  EXPECT_FALSE(flow.empty());
  EXPECT_EQ(masked(direct), masked(flow));

  // The global clock, once a heartbeat answer has brought one.
  ASSERT_TRUE(tvax_test::await([id] {
    u64 tick = 0;
    return CM_getGlobalClockForLs(id, &tick) == 0;
  }));
  const std::string clock = line("cmc getGlobalClock " + sid + " 10");
  static const std::regex ring("-------------------------\nglobalClock             time\n"
                               "(\\d+ +\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{1,3}\n){10}"
                               "-----------------------------------------\nend success \n");
  EXPECT_TRUE(std::regex_match(clock, ring)) << clock;

  // A one-time view get, answered by the master.
  answer_all(MA_CMD_TYPE_GET_LS_VIEW, nrv_test::FakeCmServer::PackLsView(fake_view(ds)));
  EXPECT_EQ("clientid(" + sid + ") dsName(" + ds + ") recv lsview, result(0).\n" + view_text,
            line("cmc getls " + ds + " " + sid));

  // Reports: reportLs sends the value's length, reportLsEx and reportDs count its terminator.
  answer_all(MA_CMD_CMC_REPORT_LS_STATE, nrv_test::FakeCmServer::ReportAck(0, "", 3));
  answer_all(MA_CMD_CMC_REPORT_DS_STATE, nrv_test::FakeCmServer::ReportAck(0, ds, 5));
  struct Report {
    std::string text;
    u32 cmd;
    std::string key;
    std::string out;
    long value_len;
  };
  const Report reports[] = {
      {"cmc reportLs " + std::to_string(cluster_[0].ls_id) + " 7 lsk_a up", MA_CMD_CMC_REPORT_LS_STATE, "lsk_a", "", 2},
      {"cmc reportLsEx " + sid + " lsk_b up", MA_CMD_CMC_REPORT_LS_STATE, "lsk_b", "Report result: success\n", 3},
      {"cmc reportDs " + sid + " lsk_c up " + ds, MA_CMD_CMC_REPORT_DS_STATE, "lsk_c",
       "Report result: success, lsview version: 5\n", 3},
      {"cmc reportDs " + sid + " lsk_d up", MA_CMD_CMC_REPORT_DS_STATE, "lsk_d",
       "Report result: success, lsview version: 0\n", 3},
  };
  for (const Report &r : reports) {
    EXPECT_EQ(r.out, line(r.text)) << r.text;
    EXPECT_EQ(r.value_len, reported_value_len(r.cmd, r.key)) << r.text;
  }

  // A test client opened with the extended open, closed by its id.
  EXPECT_EQ("", line("cmc open_cmc dsx 8 " + cluster_.hosts() + " 127.0.0.1"));
  u32 extra = 0;
  {
    cmc_test::BigLock lock;
    std::shared_ptr<torvo::cm::client::local_service> ls = torvo::cm::client::cm_get_first_client_instance_by_lsid(8);
    ASSERT_NE(nullptr, ls);
    std::shared_ptr<torvo::cm::client::cm_client> c = ls->get_client("dsx");
    ASSERT_NE(nullptr, c);
    extra = c->get_client_id();
  }
  EXPECT_NE(id, extra);
  EXPECT_EQ("cmc close success, clientId=" + std::to_string(extra) + " \n", line("cmc close " + std::to_string(extra)));
  EXPECT_EQ("CM_TEST: cmc open failed, ret=1. \n", line("cmc open_cmc dsy 9 nohosts 127.0.0.1"));

  // The CLI form reaches "show" only.
  EXPECT_EQ("input command error\n", dbg::run_line(true, "cmc getls " + ds + " " + sid));
  EXPECT_EQ("input command error\n", dbg::run_line(true, "cmc flow show"));

  EXPECT_EQ("cmc close success, clientId=" + sid + " \n", line("cmc close " + sid));
  open_.clear();
}

}  // namespace
