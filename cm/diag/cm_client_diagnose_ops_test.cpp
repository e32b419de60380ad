// The client-operation words of "cmc": their limits, the reportDs parser, the property reader on a
// cached view, and every handler given too few words.
#include "cm_client_diagnose.h"
#include "cm_client_diagnose_ops.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/cm_client_adapter_send.h"
#include "client/cm_client_inner_msg.h"
#include "client/cm_client_schedule.h"
#include "client/cm_client_test_util.h"
#include "client/cm_communicate_info.h"
#include "client/cm_local_service.h"
#include "cmc_test_fixture.h"
#include "fake_cms/fake_cm_server.h"
#include "msg/cm_msg_head.h"
#include "tvax_await.h"
#include "tvax_fake_clock.h"
#include "tvax_sys.h"

namespace {

using namespace cmc_test;

// The settings the cases change go back at the end.
class CmcOps : public CmcOnClientTree {
 protected:
  void SetUp() override {
    CmcOnClientTree::SetUp();
    hb_timeout_ = cm_client_get_hb_timeout();
    hb_interval_ = cm_client_get_hb_interval();
    msg_timeout_ = get_send_msg_timeout();
  }
  void TearDown() override {
    cm_client_store_hb_timeout(hb_timeout_);
    cm_client_store_hb_interval(hb_interval_);
    set_send_msg_timeout(msg_timeout_);
    CmcOnClientTree::TearDown();
  }

  u64 hb_timeout_ = 0, hb_interval_ = 0;
  u32 msg_timeout_ = 0;
};

std::string chars(size_t n, char c = 'k') { return std::string(n, c); }

// Each limit at its edge: the setters' state, the report words' length checks (a word that passes
// goes on to the next step, which fails for want of a client).
TEST_F(CmcOps, Limits) {
  const std::string no_main = "cm_getClientIdByLsIdAndDsName fail, lsId=9, dsName=cm_main_virtual_ds\n";
  const auto too_long = [](const std::string &k, const std::string &v) {
    return "Check kv len faild, key=" + k + ", value=" + v + "\n";
  };
  const std::string ex_sent = "CM_reportLsBusinessStatusAsyn clientId=4000000";
  struct Case {
    std::string line;
    std::string out;
    u64 hb_timeout_us, hb_interval_us;  // after the line; 0: not checked
    u32 msg_timeout_us;                 // after the line; 1: not checked
  };
  const Case cases[] = {
      {"cmc sethbtimeout 5", "success: hbTimeOut=5 \n", 5000000, 0, 1},
      {"cmc sethbinterval 5000", "hb_interval(5000) must be less than hb_timeout(5000000).", 5000000, 0, 1},
      {"cmc sethbinterval 4999", "success: hb_interval=4999 \n", 5000000, 4999000, 1},
      {"cmc sethbtimeout 7", "success: hbTimeOut=7 \n", 7000000, 4999000, 1},
      {"cmc sethbinterval 6999", "success: hb_interval=6999 \n", 7000000, 6999000, 1},
      {"cmc sethbinterval -1", "hb_interval(4294967295) must be less than hb_timeout(7000000).", 0, 6999000, 1},
      {"cmc setMsgTimeout 999", "Set send msg timeout to 999000000 (us)", 0, 0, 999000000},
      {"cmc setMsgTimeout 1000", "time should less than 1000 (s)\n", 0, 0, 999000000},
      {"cmc setMsgTimeout 1001", "time should less than 1000 (s)\n", 0, 0, 999000000},
      {"cmc setMsgTimeout -1", "time should less than 1000 (s)\n", 0, 0, 999000000},
      {"cmc setMsgTimeout 0", "Set send msg timeout to 0 (us)", 0, 0, 0},
      {"cmc reportLs 1 9 " + chars(31) + " v", no_main, 0, 0, 1},
      {"cmc reportLs 1 9 " + chars(32) + " v", too_long(chars(32), "v"), 0, 0, 1},
      {"cmc reportLs 1 9 k " + chars(256, 'v'), no_main, 0, 0, 1},
      {"cmc reportLs 1 9 k " + chars(257, 'v'), too_long("k", chars(257, 'v')), 0, 0, 1},
      {"cmc reportLsEx 4000000 " + chars(30) + " v", ex_sent, 0, 0, 1},
      {"cmc reportLsEx 4000000 " + chars(31) + " v", too_long(chars(31), "v"), 0, 0, 1},
      {"cmc reportLsEx 4000000 k " + chars(255, 'v'), ex_sent, 0, 0, 1},
      {"cmc reportLsEx 4000000 k " + chars(256, 'v'), too_long("k", chars(256, 'v')), 0, 0, 1},
      {"cmc reportDs 4000000 " + chars(30) + " v", "Exe failed, ret: 1.\n", 0, 0, 1},
      {"cmc reportDs 4000000 " + chars(31) + " v ds", too_long(chars(31), "v"), 0, 0, 1},
      {"cmc reportDs 4000000 k " + chars(255, 'v') + " ds", "Exe failed, ret: 1.\n", 0, 0, 1},
      {"cmc reportDs 4000000 k " + chars(256, 'v'), too_long("k", chars(256, 'v')), 0, 0, 1},
      {"cmc reportMultiLs 1 9 2 a:1 b:2", no_main, 0, 0, 1},
      {"cmc reportMultiLs 1 9 3 a:1 b:2",  // more pairs claimed than given
       "input command: cmc reportMultiLs [srv_lsid] [lsid] [kv_num] [key1:value1] [key2:value2] \n", 0, 0, 1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.out, dbg::run_line(false, c.line)) << c.line;
    if (c.hb_timeout_us != 0) {
      EXPECT_EQ(c.hb_timeout_us, cm_client_get_hb_timeout()) << c.line;
    }
    if (c.hb_interval_us != 0) {
      EXPECT_EQ(c.hb_interval_us, cm_client_get_hb_interval()) << c.line;
    }
    if (c.msg_timeout_us != 1) {
      EXPECT_EQ(c.msg_timeout_us, get_send_msg_timeout()) << c.line;
    }
  }
}

// A main client found: the report call itself refuses a count outside 1 to 8.
TEST_F(CmcOps, MultiReportCountsTheReportCallRefuses) {
  const u32 base = next_server_base();
  auto cms = cluster("ops" + std::to_string(base), hosts(base, 1));
  ASSERT_NE(nullptr, cms);
  ASSERT_NE(nullptr, open(cms, CM_DEFAULT_GROUP_NAME, 9, reg(9, CM_MAIN_VIRTUAL_DS_NAME, CM_CLIENT_TYPE_VIRTUAL)));
  const std::string srv = std::to_string(base + 1);
  std::string nine;
  for (int i = 0; i < 9; ++i) nine += " k" + std::to_string(i) + ":v";
  for (const std::string &line : {"cmc reportMultiLs " + srv + " 9 9" + nine, "cmc reportMultiLs " + srv + " 9 0 x:y"}) {
    EXPECT_EQ("Report kv failed, ls_id=9.\n", dbg::run_line(false, line)) << line;
  }
}

TEST(CmcReportDsParse, Cases) {
  const std::string all_set = std::to_string(~0ull);
  struct Case {
    std::vector<std::string> words;
    int32 ret;
    u32 client_id;
    std::string value, ds_name;
  };
  const Case cases[] = {
      {{"5", "k", "v"}, 0, 5, "v", ""},
      {{"5", "k", "v", "ds1"}, 0, 5, "v", "ds1"},
      {{"x", "k", "v"}, 0, 0, "v", ""},
      {{"1", "lsk_ignore_hb_list", "-1;a,b"}, 0, 1, all_set + ";a,b", ""},
      {{"1", "lsk_ignore_hb_list", ";;-1;a"}, 0, 1, all_set + ";a", ""},  // leading separators skipped
      {{"1", "lsk_ignore_hb_list", "-1"}, 0, 1, all_set + ";", ""},
      {{"1", "lsk_ignore_hb_list", "7;a,b"}, 0, 1, "7;a,b", ""},
      {{"1", "lsk_ignore_hb_list", "x;a"}, 0, 1, all_set + ";a", ""},  // no number converts to -1
      {{"1", "lsk_ignore_hb_list", ";"}, -1, 1, "", ""},
      {{"1", "lsk_ignore_hb_list", ""}, -1, 1, "", ""},
      {{"1", "lsk_ignore_hb_list", "-1;" + chars(250, 'a')}, 0, 1, (all_set + ";" + chars(250, 'a')).substr(0, 255), ""},
      {{"1", "other", "-1;a"}, 0, 1, "-1;a", ""},
      {{"1", chars(32), "v"}, -1, 1, "", ""},
      {{"1", "k", "v", chars(128, 'd')}, -1, 1, "v", ""},
  };
  for (const Case &c : cases) {
    std::vector<char *> argv;
    for (const std::string &w : c.words) argv.push_back(const_cast<char *>(w.c_str()));
    u32 client_id = 77;
    CM_DS_REPORT_INFO_S info{};
    const std::string what = c.words[1] + " " + c.words[2];
    ASSERT_EQ(c.ret, CmClientDbgRportDsKvParseParam(static_cast<int32>(argv.size()), argv.data(), &client_id, &info))
        << what;
    EXPECT_EQ(c.client_id, client_id) << what;
    if (c.ret != 0) continue;
    EXPECT_EQ(c.value, std::string(info.kv.value)) << what;
    EXPECT_EQ(c.value.size() + 1, info.kv.valueLen) << what;  // the terminator counted
    EXPECT_EQ(c.ds_name, std::string(info.dsName)) << what;
  }
}

// Each handler with fewer words than it reads: its refusal, and no word read past the ones given (the
// words after them are null).
TEST_F(CmcOps, TooFewWords) {
  using Handler = void (*)(s32, char **);
  const std::string param = "param error\n";
  const std::string hb_usage = "input command: cmc sethbtimeout [time] (s)\n";
  struct Case {
    const char *name;
    Handler fn;
    s32 argc;
    std::string out;
  };
  const Case cases[] = {
      {"getls", &cmc_dbgGetLsView, 1, "param error, cmc getls [dsName] [clientId]\n"},
      {"get_mdls", &cmc_dbgGetMdomainLsView, 1, "param error, cmc getls [dsName] [clientId]\n"},
      {"close", &cmc_client_dbg_close, 0, "input command error\n"},
      {"open_cmc", &cmc_dbgOpenCmc, 3, "input command error\n"},
      {"sethbtimeout", &cm_clientDbgSetHbTimeOut, 0, "error param num=0 \n" + hb_usage},
      {"sethbtimeout", &cm_clientDbgSetHbTimeOut, 2, "error param num=2 \n" + hb_usage},
      {"sethbinterval", &cm_clientDbgSetHbInterval, 0,
       "error param num=0 \ninput command: cmc sethbinterval [interval] (ms) \n"},
      {"setMsgTimeout", &cm_clientDbgSetMsgTimeOut, 0,
       "error param num=0 \ninput command:: cmc setMsgTimeout [interval] (s) \n"},
      {"riseVersion", &cm_clientDbgGetRiseVersion, 2, "input param err.\n"},
      {"lsInfo", &cm_clientDbgGetLsInfoByKey, 3, "input param err.\n"},
      {"reportLs", &cm_client_dbg_report_ls_kv, 3, param},
      {"reportMultiLs", &cm_client_dbg_report_multi_ls_kv, 3,
       "input command: cmc reportMultiLs [srv_lsid] [lsid] [kv_num] [key1:value1] [key2:value2] \n"},
      {"reportLsEx", &cm_client_dbg_report_ls_kv_ex, 2, param},
      {"reportDs", &cm_client_dbg_report_ds_kv, 2, param},
      {"reportDs", &cm_client_dbg_report_ds_kv, 5, param},
  };
  const u64 timeout = cm_client_get_hb_timeout();
  for (const Case &c : cases) {
    char w[5][4] = {"1", "2", "3", "4", "5"};
    char *argv[6] = {};
    for (s32 i = 0; i < c.argc; ++i) argv[i] = w[i];
    dbg::OutputCapture out;
    c.fn(c.argc, argv);
    EXPECT_EQ(c.out, out.text()) << c.name << " " << c.argc;
  }
  EXPECT_EQ(timeout, cm_client_get_hb_timeout());
  // Through the shell: the open word hands the whole line on, the name-service open counts it.
  EXPECT_EQ("Input param is too less.\n", dbg::run_line(false, "cmc x open"));
  EXPECT_EQ("param error, cmc getls [dsName] [clientId]\n", dbg::run_line(false, "cmc getls ds1"));
}

// The property reader on a view cached at a cluster of the case's own.
TEST_F(CmcOps, LsInfoFromACachedView) {
  const u32 base = next_server_base();
  auto cms = cluster("info" + std::to_string(base), hosts(base, 1));
  ASSERT_NE(nullptr, cms);
  const std::string name = "dsq" + std::to_string(base);
  {
    BigLock lock;
    CM_LS_VIEW_CACHE_S *entry = cms->create_cache_lsview(torvo::string(name.c_str()));
    ASSERT_NE(nullptr, entry);
    entry->cacheLsView = CmMallocDynamicLsView(2);
    ASSERT_NE(nullptr, entry->cacheLsView);
    CM_LS_VIEW_S *view = entry->cacheLsView;
    snprintf(view->dsName, sizeof(view->dsName), "%s", name.c_str());
    view->lsNum = 2;
    view->lsArray[0].staticInfo.lsId = 3;
    view->lsArray[1].staticInfo.lsId = 12;
    view->lsArray[1].dynamicInfo.sessionId = 900001;
    view->lsArray[1].dynamicInfo.role = 1;
  }
  const auto succ = [&](int type, const std::string &value) {
    return "getLsInfo succ, dsName=" + name + ", lsId=12, type=" + std::to_string(type) + ", value=" + value + " \n";
  };
  struct Case {
    std::string line;
    std::string out;
  };
  const Case cases[] = {
      {"cmc get lsInfo nosuch 12 0", "find lsView(nosuch) failed.\n"},
      {"cmc get lsInfo " + name + " 9 7", ""},  // no LS 9 in the view
      {"cmc get lsInfo " + name + " 12 0", succ(0, "900001")},
      {"cmc get lsInfo " + name + " 12 5", succ(5, "1")},
      {"cmc get lsInfo " + name + " 12 7",  // no net-state pair in the view
       "getLsInfo failed, type=7, dsName=" + name + ", lsId=12 \n"},
      {"cmc get lsInfo " + name + " 12 1", "getLsInfo failed, type=1, dsName=" + name + ", lsId=12 \n"},
      {"cmc get lsInfo " + name + " 12 9", "getLsInfo failed, type=9, dsName=" + name + ", lsId=12 \n"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.out, dbg::run_line(false, c.line)) << c.line;
  cms->deleteCacheLsview(torvo::string(name.c_str()));
}

// Calls the client refuses: an unknown client id.
TEST_F(CmcOps, RefusalsOfTheClient) {
  struct Case {
    const char *line;
    std::string out;
  };
  const Case cases[] = {
      {"cmc getls ds1 4000000", "get ls view failed, ret(0x1).\n"},
      {"cmc get_mdls ds1 4000000", "get ls view failed, ret(0x1).\n"},
      {"cmc get riseVersion 4000000 ds1", "get riseVersion failed.\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.out, dbg::run_line(false, c.line)) << c.line;
}

// The view requests the client hands to the adapter, answered by the case.
std::mutex g_get_mu;
std::vector<msg_adapter_send_req_s> g_gets;
s32 CaptureGet(msg_adapter_send_req_s *req, const void *, bool, bool) {
  std::lock_guard<std::mutex> g(g_get_mu);
  g_gets.push_back(*req);
  g_gets.back().pMsg_buf = nullptr;
  return 0;
}
s32 CaptureGetPlain(msg_adapter_send_req_s *req, const void *obj) { return CaptureGet(req, obj, false, false); }

// A working client whose view gets the case answers, on the fake clock.
class CmcGetLsView : public CmcOnClientTree {
 protected:
  void SetUp() override {
    CmcOnClientTree::SetUp();
    {
      std::lock_guard<std::mutex> g(g_get_mu);
      g_gets.clear();
    }
    cmc_set_adapter_send(CaptureGetPlain);
    cmc_set_adapter_send_flags(CaptureGet);
    ASSERT_EQ(0, cm_msg_mgr_global_init());
    ASSERT_EQ(0, cm_regClientInnerMsg());
    const u32 base = next_server_base();
    auto cms = cluster("gv" + std::to_string(base), hosts(base, 1));
    ASSERT_NE(nullptr, cms);
    client_ = open(cms, CM_DEFAULT_GROUP_NAME, 5, reg(5, "ds_main", CM_CLIENT_TYPE_VIRTUAL));
    ASSERT_NE(nullptr, client_);
    BigLock lock;
    ASSERT_EQ(0, client_->get_local_service()->update_master_address(base + 1));
    client_->get_local_service()->get_hb_inst()->state = CM_CLIENT_HB_STATE_WORK;
  }
  void TearDown() override {
    cm_msg_mgr_global_fini();
    cmc_set_adapter_send_flags(nullptr);
    cmc_set_adapter_send(nullptr);
    client_.reset();
    CmcOnClientTree::TearDown();
  }
  // The n-th request, once it went out.
  msg_adapter_send_req_s request(size_t n) {
    EXPECT_TRUE(tvax_test::await([n] {
      std::lock_guard<std::mutex> g(g_get_mu);
      return g_gets.size() > n;
    }));
    std::lock_guard<std::mutex> g(g_get_mu);
    return g_gets.size() > n ? g_gets[n] : msg_adapter_send_req_s{};
  }
  static void answer(const msg_adapter_send_req_s &req, const std::string &view) {
    BigLock lock;
    req.pCb(0, req.pCtx, view.data(), static_cast<u32>(view.size()));
  }

  std::shared_ptr<cm_client> client_;
};

// An answer after the wait gave up is freed by its own record and reaches no later command, which
// prints its own answer.
TEST_F(CmcGetLsView, ALateAnswerAfterTheTimeOut) {
  tvax_test::FakeClock clock;
  const std::string id = std::to_string(client_->get_client_id());
  nrv_test::FakeLsView v;
  v.version = 9;
  v.ds_name = "dsg";
  v.ds_alias = "dsg";
  v.ls.push_back({});
  v.ls.back().ls_id = 4;
  const std::string packed = nrv_test::FakeCmServer::PackLsView(v);

  std::string first;
  std::thread waiter([&] { first = dbg::run_line(false, "cmc getls dsg " + id); });
  const msg_adapter_send_req_s late = request(0);
  ASSERT_TRUE(clock.wait_sleepers(1));
  clock.advance_us(6000000);
  waiter.join();
  EXPECT_EQ("clientid(" + id + ") dsName(dsg) have not recv lsview, timeout.\n", first);
  ASSERT_NE(nullptr, late.pCb);
  answer(late, packed);

  // The next get: answered while it waits, it prints the view it got.
  std::string second;
  std::thread next([&] { second = dbg::run_line(false, "cmc getls dsg " + id); });
  const msg_adapter_send_req_s in_time = request(1);
  ASSERT_NE(nullptr, in_time.pCb);
  answer(in_time, packed);
  clock.run_free();
  next.join();
  EXPECT_EQ(0u, second.find("clientid(" + id + ") dsName(dsg) recv lsview, result(0).\n")) << second;
  EXPECT_NE(std::string::npos, second.find("dsg ")) << second;
}

}  // namespace
