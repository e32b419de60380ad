// Service start and stop by type and by letter, over the monitored-process file and the stand-in
// scripts: markings (golden files), the stop words and letters, ZooKeeper at once, the OSD start's
// hold on the retries, and the VBS start, count and wait (time-out, and fake VBSs on loop-back).
#include <stdlib.h>

#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "client_pool/agent_client_pool.h"
#include "config/oru_sys_val.h"
#include "config/oru_time_out.h"
#include "disk/zk_slot_file.h"
#include "monitor_thread.h"
#include "net/agent_net_msg.h"
#include "service_start.h"
#include "service_stop.h"
#include "storage_fake/fake_storage.h"
#include "supervision_test_support.h"
#include "utility/norvane_agent_err.h"
#include "vbs_start.h"
#include "vbs_status.h"

namespace supervision_test {
namespace {

norvane_server_req_t Req(const char *type, nrv_u16 pool = NO_POOL_ID, const char *ip = "192.0.2.9", int mode = 0,
                         int action = 0) {
  norvane_server_req_t r{};
  snprintf(r.manager_ip, sizeof(r.manager_ip), "%s", ip);
  strncpy(r.type, type, sizeof(r.type));
  r.pool_id = pool;
  r.mode = static_cast<nrv_u8>(mode);
  r.action = static_cast<nrv_u8>(action);
  return r;
}

class ServiceControlTest : public SupervisionTest {
 protected:
  void SetUp() override {
    SupervisionTest::SetUp();
    g_agent_sys_val.manager_ip_family = 0;
    saved_slot_ = g_zk_slot.load();
    g_zk_slot = 129;
    g_refresh_time = 0;
    TEST_set_vbs_retry_pause_ms(0);
    unlink(root_->Path("/opt/kelvane/agent/conf/norvane_cluster_info").c_str());
  }
  void TearDown() override {
    g_zk_slot = saved_slot_;
    g_refresh_time = 0;
    clear_vbs_info("192.0.2.9");
    SupervisionTest::TearDown();
  }
  // The script calls, each cut to its script and first argument.
  static std::vector<std::string> Ops() {
    std::vector<std::string> out;
    std::istringstream in(Calls());
    for (std::string l; std::getline(in, l);) {
      size_t a = l.find(" [");
      size_t b = a == std::string::npos ? a : l.find(']', a);
      out.push_back(b == std::string::npos ? l : l.substr(0, b + 1));
    }
    return out;
  }
  static void LoadVbs(std::initializer_list<uint32_t> nids) {
    auto *vbs = static_cast<vbs_op_info_s_m *>(calloc(1, sizeof(vbs_op_info_s_m)));
    for (uint32_t n : nids) vbs->vbs_sock_info[vbs->vbs_num++].vbs_id_port_info.vbs_nid = n;
    snprintf(vbs->manager_ip, sizeof(vbs->manager_ip), "192.0.2.9");
    g_vbs_op_info.head = vbs;
    g_vbs_op_info.vbs_manager_num = 1;
  }
  int saved_slot_ = -1;
};

TEST_F(ServiceControlTest, MarkingGoldenFiles) {
  struct Case {
    const char *what;
    const char *name;
    const char *type;
    nrv_u16 pool;
    const char *before;
    const char *after;
  };
  const Case cases[] = {
      {"single layout False", "ZK", "zk", NO_POOL_ID,
       "[ZK_PROCESS]\nzk_para=Z1\nzk_is_monitor=False\nprocess_name=ZK\n",
       "[ZK_PROCESS]\nzk_para=Z1\nzk_is_monitor=True\nprocess_name=ZK\n"},
      {"single layout already True", "MDC", "mdc", NO_POOL_ID, "[MDC_PROCESS]\nmdc_is_monitor=True\nprocess_name=MDC\n",
       "[MDC_PROCESS]\nmdc_is_monitor=True\nprocess_name=MDC\n"},
      {"single layout without the key", "MDC", "mdc", NO_POOL_ID, "[MDC_PROCESS]\nprocess_name=MDC\n",
       "[MDC_PROCESS]\nprocess_name=MDC\n"},
      {"indexed, removed entries too", "VFS", "vfs", NO_POOL_ID,
       "[VFS_PROCESS]\nvfs_1_is_monitor=False\nvfs_1_para=2\nvfs_2_is_monitor=True\nvfs_2_para=3\n"
       "vfs_3_is_monitor=False\nvfs_3_para=4\nvfs_num=3\nprocess_name=VFS\n",
       "[VFS_PROCESS]\nvfs_1_is_monitor=True\nvfs_1_para=2\nvfs_2_is_monitor=True\nvfs_2_para=3\n"
       "vfs_3_is_monitor=True\nvfs_3_para=4\nvfs_num=3\nprocess_name=VFS\n"},
      {"indexed of one pool", "OSD", "osd", 3,
       "[OSD_PROCESS]\nosd_3_1_is_monitor=False\nosd_3_1_para=A1\nosd_4_1_is_monitor=False\nosd_4_1_para=C3\n"
       "osd_3_num=1\nosd_4_num=1\nprocess_name=OSD\n",
       "[OSD_PROCESS]\nosd_3_1_is_monitor=True\nosd_3_1_para=A1\nosd_4_1_is_monitor=False\nosd_4_1_para=C3\n"
       "osd_3_num=1\nosd_4_num=1\nprocess_name=OSD\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetFile(c.before);
    EXPECT_EQ(modify_process_monitor_status_to_file(c.name, c.type, c.pool), 0);
    EXPECT_EQ(File(), c.after);
  }
  EXPECT_EQ(modify_process_monitor_status_to_file("VBS", "vbs", NO_POOL_ID), DA_ERR_PROCESS_MONITOR);
  EXPECT_EQ(modify_process_monitor_status_to_file(nullptr, "vbs", NO_POOL_ID), DA_ERR_PARA);
}

TEST_F(ServiceControlTest, StopTypes) {
  struct Case {
    norvane_server_req_t req;
    const char *reply;  // nullptr: defaults
    int want;
    std::vector<std::string> ops;
  };
  const std::string h = "norvane_agent_handle.sh ";
  const Case cases[] = {
      {Req("mdc"), nullptr, 0, {h + "[stop_mdc]"}},
      {Req("m"), nullptr, 0, {h + "[stop_mdc]"}},  // a type matches a word it begins
      {Req("zk"), nullptr, 0, {h + "[stop_zk]"}},
      {Req("zk"), "norvane_agent_handle.sh stop_zk result=4;value=x;", 1, {h + "[stop_zk]"}},
      {Req(""), nullptr, 1, {}},  // matches no word (not the MDC)
      {Req("mdcx"), nullptr, 1, {}},
      {Req("kvs"), nullptr, 0, {}},
      {Req("vbs"), nullptr, 0, {h + "[stop_manager_vbs]"}},
      {Req("vfs"), nullptr, 0, {h + "[vfs_clear_resource]", h + "[stop_manager_vfs]"}},
      {Req("osd"), nullptr, 0, {h + "[flush_nvdimm]", h + "[stop_osd]"}},
      {Req("osd", 3), "norvane_agent_handle.sh get_cache_type* result=0;value=ssd;", 0,
       {h + "[get_cache_type]", h + "[stop_pool_osd]"}},
      {Req("osd", 3), "norvane_agent_handle.sh get_cache_type* result=0;value=nvdimm;", 0,
       {h + "[get_cache_type]", h + "[flush_nvdimm]", h + "[stop_pool_osd]"}},
      {Req("osd"), "norvane_agent_handle.sh flush_nvdimm result=1;value=x;", 1, {h + "[flush_nvdimm]"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("type '") + c.req.type + "' pool " + std::to_string(c.req.pool_id));
    SetUp();
    Link("MDC", "");
    Link("VFS", "2");
    if (c.reply != nullptr) AddReply(c.reply);
    g_uvi_stop_osd_service = 0;
    EXPECT_EQ(stop_server_by_type(&c.req), c.want);
    std::vector<std::string> ops;
    for (const std::string &o : Ops()) {
      if (o.find("refresh_usb") == std::string::npos && o.find("monitor_process") == std::string::npos) ops.push_back(o);
    }
    EXPECT_EQ(ops, c.ops);
    if (std::string(c.req.type) == "mdc") {
      process_node_s *n = nullptr;
      EXPECT_EQ(check_process_in_memory_no_safe("MDC", "", &n), -2) << "out of supervision";
    }
    if (std::string(c.req.type) == "osd") {
      EXPECT_EQ(g_uvi_stop_osd_service, 1);
    }
  }
  EXPECT_EQ(stop_server_by_type(nullptr), DA_ERR_PARA);
}

TEST_F(ServiceControlTest, StopLetters) {
  const struct {
    char letter;
    int want;
    const char *op;  // nullptr: none
    bool stopped_osd;
  } cases[] = {
      {'v', 0, "stop_vbs", false}, {'f', 0, "stop_vfs", false}, {'k', 0, "stop_kvs", false},
      {'m', 0, "stop_mdc", false}, {'z', 0, "stop_zk", false},  {'e', 0, "stop_wqv", false},
      {'o', 0, "stop_osd", true},  {'n', 0, "flush_nvdimm", true}, {'x', 1, nullptr, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(1, c.letter));
    SetUp();
    Link("MDC", "");
    g_uvi_stop_osd_service = 0;
    EXPECT_EQ(stop_process(c.letter), c.want);
    std::string calls = Calls();
    if (c.op != nullptr) {
      EXPECT_NE(calls.find(std::string("norvane_agent_handle.sh [") + c.op + "]"), std::string::npos) << calls;
    }
    EXPECT_EQ(g_uvi_stop_osd_service, c.stopped_osd ? 1 : 0);
    process_node_s *n = nullptr;
    EXPECT_EQ(check_process_in_memory_no_safe("MDC", "", &n), c.letter == 'm' ? -2 : 0);
  }
}

TEST_F(ServiceControlTest, OsdStopForAllPoolsMarksEachEntryUnderItsOwnPool) {
  SetFile("[OSD_PROCESS]\nosd_3_1_is_monitor=True\nosd_3_1_para=A1\nosd_4_1_is_monitor=True\nosd_4_1_para=C3\n"
          "osd_3_num=1\nosd_4_num=1\nprocess_name=OSD\n");
  Link("OSD", "A1", 3);
  Link("OSD", "C3", 4);
  norvane_server_req_t r = Req("osd");
  EXPECT_EQ(stop_server_by_type(&r), 0);
  std::string f = File();
  EXPECT_NE(f.find("osd_3_1_is_monitor=False"), std::string::npos) << f;
  EXPECT_NE(f.find("osd_4_1_is_monitor=False"), std::string::npos) << f;
  EXPECT_TRUE(process_monitor_lists_is_empty());
}

TEST_F(ServiceControlTest, ZooKeeperStartAtOnceOnlyInMode1) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    SetUp();
    SetFile("[ZK_PROCESS]\nzk_para=Z1\nzk_alarm_status=True\nzk_is_monitor=False\nprocess_name=ZK\n");
    norvane_server_req_t r = Req("zk", NO_POOL_ID, "192.0.2.9", mode);
    EXPECT_EQ(start_service_by_type(&r), 0);
    EXPECT_NE(File().find("zk_is_monitor=True"), std::string::npos);
    process_node_s *n = nullptr;
    ASSERT_EQ(check_process_in_memory_no_safe("ZK", "Z1", &n), 0) << "reloaded into memory";
    std::string calls = Calls();
    size_t stop = calls.find("[stop_zk_stat]");
    size_t start = calls.find("[zk_start] [Z1] [/dev/null]");
    size_t restart = calls.find("[start_zk_stat]");
    if (mode == 1) {
      ASSERT_NE(start, std::string::npos) << calls;
      EXPECT_LT(stop, start);
      EXPECT_LT(start, restart);
    } else {
      EXPECT_EQ(start, std::string::npos) << calls;
    }
  }
}

TEST_F(ServiceControlTest, OsdStartReleasesTheRetriesOnEveryReturn) {
  const struct {
    const char *what;
    int action;
    const char *reply;
    int want;
    bool stopped_first;
  } cases[] = {
      {"keeps running OSDs, no pool list", 1, nullptr, 0, false},
      {"stops first", 0, nullptr, 0, true},
      {"failed stop", 0, "norvane_agent_handle.sh stop_osd result=2;value=x;", 1, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    if (c.reply != nullptr) AddReply(c.reply);
    g_uvi_stop_osd_service = 1;
    g_refresh_time = 42;
    norvane_server_req_t r = Req("osd", NO_POOL_ID, "192.0.2.9", 0, c.action);
    EXPECT_EQ(start_service_by_type(&r), c.want);
    EXPECT_EQ(Calls().find("[stop_osd]") != std::string::npos, c.stopped_first);
    EXPECT_EQ(g_refresh_time, 0);
    EXPECT_EQ(g_uvi_stop_osd_service, 0);
  }
}

TEST_F(ServiceControlTest, VbsStartCountAndWait) {
  EXPECT_EQ(start_vbs_by_manager_ip("192.0.2.9", 1), -1) << "no record";
  EXPECT_EQ(Calls(), "");
  LoadVbs({41, 42});
  EXPECT_EQ(start_vbs_by_manager_ip("192.0.2.9", 1), 0);
  EXPECT_EQ(start_vbs_by_manager_ip("192.0.2.9", 0), 0);
  std::vector<std::string> ops = Ops();
  EXPECT_EQ(ops, (std::vector<std::string>{"norvane_agent_handle.sh [check_and_add_vbs]",
                                           "norvane_agent_handle.sh [check_and_add_vbs]",
                                           "norvane_agent_handle.sh [check_and_restart_vbs]",
                                           "norvane_agent_handle.sh [check_and_restart_vbs]"}));
  EXPECT_NE(Calls().find("[41] [" + root_->Path("/opt/norvane/vbs/conf/vbs_") ), std::string::npos) << Calls();

  ClearCalls();
  AddReply("norvane_agent_handle_monitor_process.sh monitor_process?vbs_status?41 result=0;value=1234;");
  AddReply("norvane_agent_handle_monitor_process.sh monitor_process?vbs_status?42 result=0;value=0;");
  int running = -1, total = -1;
  EXPECT_EQ(get_vbs_proc_count("192.0.2.9", &running, &total), 0);
  EXPECT_EQ(running, 1);
  EXPECT_EQ(total, 2);
  EXPECT_EQ(check_vbs_all_start("192.0.2.9"), 1);
  AddReply("norvane_agent_handle_monitor_process.sh monitor_process?vbs_status?42 result=0;value=99;");
  EXPECT_EQ(check_vbs_all_start("192.0.2.9"), 0);
  AddReply("norvane_agent_handle_monitor_process.sh monitor_process?vbs_status?42 result=3;value=x;");
  EXPECT_EQ(get_vbs_proc_count("192.0.2.9", &running, &total), DA_ERR_RUN_SHELL);

  // The fake VBSs never answer here: the wait ends after "start_vbs_time_out" (1 s).
  oru_test::WriteFile(root_->Path("/opt/kelvane/agent/conf/norvane_agent_time_out.cfg"), "start_vbs_time_out=1\n");
  ASSERT_EQ(init_time_out_conf(), 0);
  EXPECT_EQ(waiting_all_vbs_start_success("192.0.2.9"), 1);
  clear_vbs_info("192.0.2.9");
  EXPECT_EQ(waiting_all_vbs_start_success("192.0.2.9"), -1);
}

// The wait asks every VBS of the manager once a second until each has answered that it runs, then
// refreshes their statuses: a VBS that answers "not running" holds the wait until it answers 0. About
// two seconds: the wait polls once a second and counts a VBS as started on the poll after its answer.
TEST_F(ServiceControlTest, VbsStartWaitsUntilEveryFakeVbsRuns) {
  struct Restore {
    agent_sys_val saved = g_agent_sys_val;
    ~Restore() { g_agent_sys_val = saved; }
  } restore;
  // The status query asks the VBSs of the node's own manager over the VBS channel, whose handshake
  // names the cluster of the VBS configuration.
  snprintf(g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip), "192.0.2.9");
  snprintf(g_agent_sys_val.g_cluster_sn, sizeof(g_agent_sys_val.g_cluster_sn), "SN0001");
  g_agent_sys_val.cluster_ip_num = 1;
  g_agent_sys_val.storage_ip_num = 1;
  oru_test::WriteFile(root_->Path("/opt/norvane/vbs/conf/vbs_SN0001_config.cfg"),
                      "[NRV_GLOBAL]\ng_cluster_id=1\n[NRV_MID_VBS]\nlld_switch=0\n");
  oru_test::WriteFile(root_->Path("/opt/kelvane/agent/conf/norvane_agent_time_out.cfg"),
                      "start_vbs_time_out=30\nagent_recv_time_out=1\n");
  ASSERT_EQ(init_time_out_conf(), 0);
  TEST_net_reset_agent_node_ids();
  nrv_test::FakeStorage up, late;
  ASSERT_TRUE(up.ok() && late.ok());
  nrv_test::StorageReply not_running;
  not_running.ret_code = 1;
  late.SetReply(not_running);
  LoadVbs({41, 42});
  vbs_op_info_s_m *rec = g_vbs_op_info.head;
  snprintf(rec->vbs_ip, sizeof(rec->vbs_ip), "127.0.0.1");
  rec->vbs_sock_info[0].vbs_id_port_info.vbs_port = static_cast<uint16_t>(up.port());
  rec->vbs_sock_info[1].vbs_id_port_info.vbs_port = static_cast<uint16_t>(late.port());
  rec->vbs_sock_info[0].vbs_status = 1;
  rec->vbs_sock_info[1].vbs_status = 1;

  auto waited = std::async(std::launch::async, [] { return waiting_all_vbs_start_success("192.0.2.9"); });
  ASSERT_TRUE(late.WaitForRequests(1, std::chrono::seconds(10)));
  EXPECT_EQ(waited.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the wait ended while a VBS said it was not running";
  late.SetReply(nrv_test::StorageReply{});
  EXPECT_EQ(waited.get(), 0);
  EXPECT_GE(late.Requests().size(), 2u);
  EXPECT_GE(up.Requests().size(), 1u);
  // The refresh at the end of the wait found both running.
  EXPECT_EQ(rec->vbs_sock_info[0].vbs_status, 0);
  EXPECT_EQ(rec->vbs_sock_info[1].vbs_status, 0);
}

}  // namespace
}  // namespace supervision_test
