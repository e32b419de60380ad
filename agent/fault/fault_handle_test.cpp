// The take-over and give-back sequences on sandbox files: the cluster information file, agentMonitor,
// the media table with vnodes, the board driver's call record, the stand-in scripts and a stand-in
// management service. The OSD switch of the deployment handlers is played by a double that merges the
// peer's pool and starts its OSDs through the real functions; the 10-s settle runs on the virtual clock.
// Every key write and step runs a stand-in script: a case takes a few seconds on a loaded machine.
#include "fault/fault_handle.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "config/oru_cluster_info.h"
#include "config/oru_sys_val.h"
#include "deploy/osd_deploy_seams.h"
#include "dido/media_table.h"
#include "disk/dido_usr.h"
#include "disk/board_identity.h"
#include "disk/damctl_types.h"
#include "disk/disk_owner.h"
#include "manager/stand_in_manager.h"
#include "storage_pool/opposite_pool.h"
#include "supervision/osd_dual_ctrl.h"
#include "supervision/osd_threads.h"
#include "supervision/storage_pool.h"
#include "supervision/storage_pool_conf.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_clock.h"
#include "utility/oru_dir.h"
#include "utility/oru_test_sandbox.h"

namespace {

using nrv_test::ManagerAnswer;
using nrv_test::ManagerOptions;
using nrv_test::StandInManager;

constexpr const char *kCluster = "/opt/kelvane/agent/conf/norvane_cluster_info";
constexpr const char *kMonitor = "/opt/kelvane/agent/conf/agentMonitor";

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

oru_test::SandboxRoot *g_box = nullptr;
std::vector<std::string> g_seen_at_switch;  // node_fault_status as the file held it when the switch ran

std::string StatusInFile(const char *key) {
  const std::string text = oru_test::ReadFile(g_box->Path(kCluster));
  const std::string k = std::string("\n") + key + "=";
  size_t at = text.find(k);
  if (at == std::string::npos) return "";
  at += k.size();
  return text.substr(at, text.find('\n', at) - at);
}

// What the deployment handlers' switch does with the peer's pool: merge, record, start.
int SwitchDouble() {
  g_seen_at_switch.push_back(StatusInFile("node_fault_status"));
  storage_param rec{};
  if (tavirn_add_pool_opposite_info(&rec) != 0) return 1;
  if (refresh_norvane_cluster_osd(1, static_cast<int>(rec.osd_min_slot), static_cast<int>(rec.osd_max_slot),
                                  rec.osd_slot_list, POOL_OSD_SLOT_NUM, &rec, 1) != 0) {
    return 1;
  }
  return tavirn_start_osd_server_hdd_v51(rec.pool_param.poolId);
}

std::string Notice(const std::string &ip, uint32_t type) {
  ardenel_notify_uvo_req_t n{};
  memcpy(n.ip, ip.data(), std::min(ip.size(), sizeof(n.ip)));
  n.ctrl_id = 1;
  n.fault_type = type;
  return std::string(reinterpret_cast<const char *>(&n), sizeof(n));
}

std::string FaultOp(const std::string &ip, uint32_t op) {
  fault_op_req_t r{};
  memcpy(r.ip, ip.data(), std::min(ip.size(), sizeof(r.ip)));
  r.op_type = op;
  return std::string(reinterpret_cast<const char *>(&r), sizeof(r));
}

struct Answer {
  int result = -1;
  int status = -1;
  std::string body;
};

Answer Call(int (*h)(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *), std::string body, int32_t type) {
  norvane_agent_req_hdr req{};
  req.type = type;
  req.length = static_cast<uint32_t>(body.size());
  req.value = reinterpret_cast<uint8_t *>(body.data());
  norvane_agent_rsp_hdr rsp{};
  rsp.status = -1;
  Answer a;
  a.result = h(&req, &rsp);
  a.status = rsp.status;
  if (rsp.value != nullptr) a.body.assign(reinterpret_cast<char *>(rsp.value), rsp.length);
  free(rsp.value);
  return a;
}

class FaultHandle : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    ASSERT_TRUE(box_.laid());
    g_box = &box_;
    ASSERT_EQ(oru_dir_init(), 0);
    init_norvane_cluster_status_info();
    clear_all_pool_storage_info();
    nrv_wait_clock_virtual(true);
    // The sandbox has no DIDO service: one refused connect, not 60 half-second retries per start thread.
    saved_usr_ = dido_usr_limits();
    DidoUsrLimits usr;
    usr.connect_tries = 1;
    usr.retry_wait = [](int, unsigned) {};
    TEST_dido_usr_set_limits(usr);
    g_seen_at_switch.clear();
    TEST_set_tavirn_start_switch_osd_to_monitor_v51(SwitchDouble);
    memset(&g_agent_sys_val, 0, sizeof(g_agent_sys_val));
    g_agent_sys_val.connect_timeout = 2;
    g_agent_sys_val.sent_recv_manage_timeout = 2;
    g_agent_sys_val.cluster_ip_num = 1;
    g_agent_sys_val.storage_ip_num = 1;
    ASSERT_TRUE(mgr_.Start(ManagerOptions())) << mgr_.Error();
    snprintf(g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip), "127.0.0.2");
    g_agent_sys_val.manager_port = mgr_.port();
    mgr_.SetResponder([](const nrv_test::ManagerRequest &) {
      g_seen_at_switch.push_back("notice at " + StatusInFile("node_fault_status"));
      return ManagerAnswer::Status(0);
    });
    SetCtrlBoardType(BASEBOARD_TAVIRN_4861);
    const std::string conf = box_.Path("/opt/kelvane/agent/conf/");
    oru_test::WriteFile(conf + "node_cluster_ip", "node_cluster_ip=192.0.2.1\n");
    oru_test::WriteFile(conf + "node_storage_ip", "node_storage_ip=198.51.100.1\n");
    std::filesystem::create_directories(box_.Path("/opt/nubix/oam/public/conf"));
    oru_test::WriteFile(box_.Path("/opt/nubix/oam/public/conf/host_info.ini"), "[DEFAULT]\nhost_id=7\n", 0600);
    oru_test::WriteFile(box_.Path(kCluster), ClusterInfo(true));
    oru_test::WriteFile(box_.Path(kMonitor),
                        "[OSD_PROCESS]\nosd_1_num=1\nosd_1_1_para=A-1\n[OPPOSITE_OSD_PROCESS]\nopposite_osd_1_num=2\n"
                        "opposite_osd_1_1_para=P-1\nopposite_osd_1_2_para=P-2\n",
                        0600);
    storage_param own{};
    own.pool_param.own_side = 1;
    own.pool_param.poolId = 1;
    for (nrv_u16 &s : own.osd_slot_list) s = POOL_SLOT_END;
    own.osd_slot_list[0] = 1;
    own.osd_slot_list[1] = 2;
    own.osd_min_slot = 1;
    own.osd_max_slot = 2;
    own.osd_status = 1;
    ASSERT_EQ(save_pool_storage_info_2_mem(&own), 0);
    Media();
    oru_test::WriteFile(box_.Path("/dev/damctl"), "");
    box_.AddReply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_sys_disk result=0;value=sys_disk:sda;");
    box_.AddReply("tavirn_handle.sh is_fault_or_opposite_server* result=0;value=y");
    box_.AddReply("tavirn_handle.sh get_expander_info?0 result=0;value=7,8");
    box_.AddReply("tavirn_handle.sh get_expander_info?1 result=0;value=3");
  }
  void TearDown() override {
    AwaitThreads();
    TEST_set_tavirn_start_switch_osd_to_monitor_v51(nullptr);
    SetCtrlBoardType(BASEBOARD_OTHER);
    clear_all_pool_storage_info();
    init_norvane_cluster_status_info();
    nrv_wait_clock_virtual(false);
    TEST_dido_usr_set_limits(saved_usr_);
    mgr_.Stop();
    g_box = nullptr;
  }
  static std::string ClusterInfo(bool with_opposite) {
    std::string t =
        "osd_pool_list=1,\n[NORVANE_CLUSTER_INFO]\nnode_fault_status=0\nnet_fault_status=0\n"
        "net_subhealth_fault_status=0\nfault_recover_status=0\nosd_1_min_slot=1\nosd_1_max_slot=2\nosd_1_status=1\n"
        "osd_1_slot_list=1,2,\n";
    if (with_opposite) {
      t += "[OPPOSITE_NORVANE_CLUSTER_INFO]\nopposite_osd_pool_list=1,\nopposite_osd_1_storageUseSsdSize=800\n"
           "opposite_osd_1_storageMinOsdSize=100\nopposite_osd_1_min_slot=11\nopposite_osd_1_max_slot=12\n"
           "opposite_osd_1_status=1\nopposite_osd_1_storage_type=4\nopposite_osd_1_slot_list=11,12,\n";
    }
    return t;
  }
  // P-1's slot: 11 is not this node's on board 4 (whose node A owns the even slots).
  void Media(uint32_t p1_slot = 11) {
    struct D {
      const char *name, *esn;
      uint32_t slot;
      uint8_t vnode;
    };
    const D disks[] = {{"sdb", "A-1", 1, 2}, {"sde", "P-1", p1_slot, 4}, {"sdf", "P-2", 12, 4}};
    std::vector<nrv_test::MediaRow> rows;
    for (const D &d : disks) rows.push_back({d.name, d.esn, DIDO_MEDIA_TYPE_SATA_HDD, d.slot});
    nrv_test::WriteMediaTable(box_.root(), rows);
    std::string bytes;
    for (size_t i = 0; i < rows.size(); ++i) {
      dido_media_intf_t rec = nrv_test::MediaRecord(rows[i]);
      rec.expander_id = disks[i].vnode;
      bytes.append(reinterpret_cast<const char *>(&rec), sizeof(rec));
    }
    oru_test::WriteFile(box_.Path("/dev/dido-dm.media"), bytes);
  }
  // The detached start and stop threads' calls, awaited (bounded).
  std::string AwaitCalls(const std::string &what, size_t n) {
    std::string calls;
    for (int i = 0; i < 3000; ++i) {
      calls = box_.Calls();
      if (Count(calls, what) >= n) return calls;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "waited for " << n << " x " << what << "\n" << calls;
    return calls;
  }
  // Each start thread ends in the add operation or, when the disk checks refuse it, in the MDC question.
  bool StartEnded(const std::string &calls, const std::string &para) const {
    return calls.find("[add_hdd_instance] [" + para + "]") != std::string::npos ||
           calls.find("[check_osd_from_mdc] [1] [" + para + "]") != std::string::npos;
  }
  void AwaitStarts(const std::vector<std::string> &paras) {
    std::string calls;
    for (int i = 0; i < 3000; ++i) {
      calls = box_.Calls();
      bool all = true;
      for (const std::string &p : paras) all = all && StartEnded(calls, p);
      if (all) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "start threads did not end\n" << calls;
  }
  void AwaitThreads() {
    AwaitStarts(expected_starts_);
    AwaitCalls("[stop_one_osd]", expected_stops_);
    // Past their scripts the threads still read the board type and the pools this case's end resets.
    EXPECT_TRUE(osd_threads_TEST_await_none(60000));
  }
  std::vector<expnode_ops_info> Expanders() const {
    const std::string bytes = oru_test::ReadFile(box_.Path("/dev/damctl.calls"));
    std::vector<expnode_ops_info> out(bytes.size() / sizeof(expnode_ops_info));
    if (!out.empty()) memcpy(out.data(), bytes.data(), out.size() * sizeof(expnode_ops_info));
    return out;
  }
  size_t Notices() const {
    size_t n = 0;
    for (const auto &r : mgr_.Requests()) n += r.type == 0x3007;
    return n;
  }
  Answer Query() { return Call(norvane_agent_fault_recover_or_query, FaultOp("10.0.0.9", 0), 0xFB1); }
  static uint32_t State(const Answer &a) {
    uint32_t v = 99;
    if (a.body.size() == 4) memcpy(&v, a.body.data(), 4);
    return v;
  }

  oru_test::SandboxRoot box_;
  StandInManager mgr_;
  std::vector<std::string> expected_starts_;
  size_t expected_stops_ = 0;
  DidoUsrLimits saved_usr_;
};

// Board 1: a node fault notice takes the peer's pool over, step by step, and the peer's OSDs start
// here; the query then answers 1, and the give-back returns the slots and stops the peer's OSDs.
TEST_F(FaultHandle, TakeOverAndGiveBackOnBoardOne) {
  EXPECT_EQ(State(Query()), 0u);
  Answer a = Call(fault_handle, Notice("10.0.0.9", FAULT_TYPE_NODE), 0x526);
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(g_seen_at_switch, (std::vector<std::string>{"40", "notice at 80"}));
  EXPECT_EQ(StatusInFile("node_fault_status"), "100");
  EXPECT_EQ(StatusInFile("fault_recover_status"), "0");
  EXPECT_EQ(norvane_cluster_status_info.node_fault_status, 100);
  std::vector<expnode_ops_info> ex = Expanders();
  ASSERT_EQ(ex.size(), 1u);
  EXPECT_EQ(ex[0].ops, 1u);
  EXPECT_EQ(ex[0].valid_expnode_cnt, 2u);
  EXPECT_EQ(ex[0].expnode_id[0], 7u);
  EXPECT_EQ(ex[0].expnode_id[1], 8u);
  ASSERT_EQ(Notices(), 1u);
  EXPECT_EQ(mgr_.Requests().back().Text(), Notice("10.0.0.9", FAULT_TYPE_NODE));
  expected_starts_ = {"P-1", "P-2"};
  AwaitStarts(expected_starts_);
  std::string calls = box_.Calls();
  EXPECT_EQ(Count(calls, "[pull_osd_process] [4]"), 1u) << calls;
  EXPECT_NE(calls.find("tavirn_handle.sh [is_fault_or_opposite_server] [10.0.0.9] [0]"), std::string::npos);
  EXPECT_NE(oru_test::ReadFile(box_.Path(kCluster)).find("osd_1_slot_list=1,2,11,12,"), std::string::npos);
  EXPECT_EQ(State(Query()), 1u);

  // A second notice after the take-over is ignored.
  EXPECT_EQ(Call(fault_handle, Notice("10.0.0.9", FAULT_TYPE_NET), 0x526).result, 0);
  EXPECT_EQ(Notices(), 1u);
  EXPECT_EQ(StatusInFile("net_fault_status"), "0");

  // The statuses survive a restart.
  init_norvane_cluster_status_info();
  char path[256] = {0};
  ASSERT_EQ(DumpOruConfClusterInfoFilePath(path, sizeof(path)), 0);
  ASSERT_EQ(init_fault_or_recover_status(path), 0);
  EXPECT_EQ(State(Query()), 1u);

  Answer back = Call(norvane_agent_fault_recover_or_query, FaultOp("10.0.0.9", 2), 0xFB1);
  EXPECT_EQ(back.status, 0);
  EXPECT_EQ(StatusInFile("fault_recover_status"), "100");
  EXPECT_EQ(StatusInFile("node_fault_status"), "0");
  EXPECT_NE(oru_test::ReadFile(box_.Path(kCluster)).find("osd_1_slot_list=1,2,\n"), std::string::npos)
      << oru_test::ReadFile(box_.Path(kCluster));
  ex = Expanders();
  ASSERT_EQ(ex.size(), 2u);
  EXPECT_EQ(ex[1].ops, 2u);
  expected_stops_ = 2;
  calls = AwaitCalls("[stop_one_osd]", 2);
  EXPECT_NE(calls.find("[stop_one_osd] [P-1]"), std::string::npos) << calls;
  EXPECT_NE(calls.find("tavirn_handle.sh [del_opposite_conf_from_own] [1]"), std::string::npos) << calls;
}

// Notices that change nothing: unsupported board, not the peer, a take-over already under way.
TEST_F(FaultHandle, NoticesThatChangeNothing) {
  struct Case {
    const char *what;
    int board;
    const char *answer;   // the script's answer to the peer question
    int node_status;      // recorded before the notice
    int result;
  };
  const Case cases[] = {
      {"board 2", BASEBOARD_TAVIRN_5842, "y", 0, 0},
      {"not the peer", BASEBOARD_TAVIRN_4861, "n", 0, 0},
      {"a take-over at 40", BASEBOARD_TAVIRN_4861, "y", 40, 0},
      {"the script fails", BASEBOARD_TAVIRN_4861, nullptr, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetCtrlBoardType(c.board);
    box_.AddReply(std::string("tavirn_handle.sh is_fault_or_opposite_server* ") +
                  (c.answer != nullptr ? std::string("result=0;value=") + c.answer : "result=1;value="));
    ASSERT_EQ(tavirn_set_progress(FAULT_TYPE_NODE, c.node_status), 0);
    EXPECT_EQ(Call(fault_handle, Notice("10.0.0.9", FAULT_TYPE_NET), 0x526).result, c.result);
    EXPECT_EQ(StatusInFile("net_fault_status"), "0");
    EXPECT_EQ(StatusInFile("node_fault_status"), std::to_string(c.node_status));
    EXPECT_TRUE(Expanders().empty());
    EXPECT_EQ(Notices(), 0u);
    EXPECT_TRUE(g_seen_at_switch.empty());
  }
  ASSERT_EQ(tavirn_set_progress(FAULT_TYPE_NODE, 40), 0);
  EXPECT_EQ(State(Query()), 3u);
}

// Board 4 takes the OSDs over without the expanders.
TEST_F(FaultHandle, BoardFourLeavesTheExpanders) {
  SetCtrlBoardType(BASEBOARD_GLESK_38240_FAILOVER);
  Media(14);
  EXPECT_EQ(Call(fault_handle, Notice("10.0.0.9", FAULT_TYPE_NET), 0x526).result, 0);
  EXPECT_EQ(StatusInFile("net_fault_status"), "100");
  EXPECT_TRUE(Expanders().empty());
  EXPECT_EQ(Notices(), 1u);
  expected_starts_ = {"P-1", "P-2"};
}

// Command 0xFB1's bodies and the recoveries' failures.
TEST_F(FaultHandle, RecoverCommand) {
  EXPECT_EQ(Call(norvane_agent_fault_recover_or_query, FaultOp("10.0.0.9", 0).substr(0, 67), 0xFB1).status,
            DA_ERR_PARA);
  EXPECT_EQ(Call(norvane_agent_fault_recover_or_query, FaultOp(std::string(64, 'a'), 0), 0xFB1).status, DA_ERR_PARA);
  Answer five = Call(norvane_agent_fault_recover_or_query, FaultOp("10.0.0.9", 5), 0xFB1);
  EXPECT_EQ(five.status, 0);
  EXPECT_TRUE(five.body.empty());
  EXPECT_EQ(box_.Calls().find("is_fault_or_opposite_server"), std::string::npos);

  // A give-back without the peer's pool keys: answered 1, the recovery left at 20.
  oru_test::WriteFile(box_.Path(kCluster), ClusterInfo(false));
  EXPECT_EQ(Call(norvane_agent_fault_recover_or_query, FaultOp("10.0.0.9", 2), 0xFB1).status, 1);
  EXPECT_EQ(StatusInFile("fault_recover_status"), "20");

  // A quote in the address reaches the script as one argument.
  unlink(box_.Path("/calls").c_str());
  box_.AddReply("tavirn_handle.sh is_fault_or_opposite_server* result=0;value=n");
  EXPECT_EQ(Call(norvane_agent_fault_recover_or_query, FaultOp("10.0.0.9' 1;x", 1), 0xFB1).status, 0);
  EXPECT_EQ(box_.Calls(), "tavirn_handle.sh [is_fault_or_opposite_server] [10.0.0.9' 1;x] [1]\n");
  EXPECT_EQ(Call(fault_handle, Notice(std::string(64, 'b'), FAULT_TYPE_NODE), 0x526).result, DA_ERR_PARA);
}

// This controller's own recovery: its expanders back, its own OSDs started again.
TEST_F(FaultHandle, OwnRecovery) {
  Answer a = Call(norvane_agent_fault_recover_or_query, FaultOp("10.0.0.5", 1), 0xFB1);
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(StatusInFile("fault_recover_status"), "100");
  std::vector<expnode_ops_info> ex = Expanders();
  ASSERT_EQ(ex.size(), 1u);
  EXPECT_EQ(ex[0].ops, 1u);
  EXPECT_EQ(ex[0].expnode_id[0], 3u);
  expected_starts_ = {"A-1"};
  AwaitStarts(expected_starts_);
  const std::string calls = box_.Calls();
  EXPECT_NE(calls.find("[pull_osd_process] [2]"), std::string::npos) << calls;
  EXPECT_NE(calls.find("tavirn_handle.sh [is_fault_or_opposite_server] [10.0.0.5] [1]"), std::string::npos);
}

// The sentinel registration and the take-over parameter of a relaunched OSD.
TEST_F(FaultHandle, SentinelRegistration) {
  EXPECT_EQ(regist_fault_to_ardenel(0), 0);
  EXPECT_EQ(box_.Calls().find("regist_fault_to_ardenel"), std::string::npos);
  EXPECT_EQ(regist_fault_to_ardenel(1), 0);
  EXPECT_NE(box_.Calls().find("tavirn_handle.sh [regist_fault_to_ardenel]\n"), std::string::npos);
  box_.AddReply("tavirn_handle.sh regist_fault_to_ardenel result=1;value=");
  EXPECT_EQ(regist_fault_to_ardenel(1), 1);
  EXPECT_EQ(tavirn_set_progress(7, 20), 1);
  EXPECT_STREQ(get_fault_status_name(7), "");
}

}  // namespace
