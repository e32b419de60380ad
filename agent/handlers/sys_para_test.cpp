/*
 * Drives the three parameter handlers with hand-built request bodies and checks the answer status,
 * the script calls and the hook calls. The fixture registers hooks and switch setters that note
 * their name and arguments in g_asked and return g_hook_result, while a replies file decides what
 * the scripts answer. Most tests are tables: a row sets the replies and the hook result, sends one
 * request and compares both records in order. These records and the settings are globals, so they
 * are reset before a row or restored after a test.
 */
#include "handlers/sys_para.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "config/oru_op_log.h"
#include "config/oru_sys_val.h"
#include "config/runtime_cfg_test_support.h"
#include "handlers/mdc_exchange.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_req.h"
#include "utility/oru_dir.h"

namespace {

using rtc_test::Body;
using rtc_test::Call;

struct Rec {
  std::string key;
  std::string value;
};

// The wire body: sys_para_len (big-endian), then key[48], value_len (big-endian) and value with NUL.
Body SysParams(const std::vector<Rec> &recs, size_t trailing = 0) {
  // The value length counts the NUL: k1=v1 takes 48 + 2 + 3 = 53 bytes. Trailing bytes are part of
  // the area, so sys_para_len covers them as well.
  Body area;
  for (const Rec &r : recs) area.Text(r.key, 48).U16Be(static_cast<uint16_t>(r.value.size() + 1)).Text(r.value, r.value.size() + 1);
  area.Fill(trailing);
  return Body().U16Be(static_cast<uint16_t>(area.size())).Raw(area.bytes().data(), area.size());
}

// What the hooks and switch setters were asked, in order.
std::vector<std::string> g_asked;
// One result shared by the hooks and setters, apart from the reverse path filter; non-zero makes
// the first one called fail.
int g_hook_result = 0;

// Owns the global state the handlers touch: hooks, switch setters, the node role and the in-memory
// settings.
class SysPara : public rtc_test::Fixture {
 protected:
  void SetUp() override {
    rtc_test::Fixture::SetUp();
    ASSERT_EQ(0, oru_dir_init());
    // Taken after oru_dir_init and before any request, so TearDown can put back what a test
    // changed.
    saved_ = g_agent_sys_val;
    g_asked.clear();
    g_hook_result = 0;
    // The hooks are plain function pointers, so these lambdas can capture nothing; that is why Ask
    // is static and writes to globals.
    g_sys_para_hooks.update_manage_ip = [](const char *ip) { return Ask("manage_ip " + std::string(ip)); };
    g_sys_para_hooks.reload_roce_dev_type = [] { return Ask("reload_roce"); };
    g_sys_para_hooks.stop_process = [](char l) { return Ask(std::string("stop ") + l); };
    g_sys_para_hooks.start_service = [](const char *ip, const char *type) {
      return Ask("start " + std::string(ip) + " " + type);
    };
    g_sys_para_hooks.set_sys_pms_interval = [](const char *k, const char *v) { return Ask("pms " + std::string(k) + "=" + v); };
    g_sys_para_hooks.set_rp_filter = [] { return Ask("rp_filter"); };
    // The setters are what the parameter callbacks reach in the end, so a note from one of them
    // proves that the callback table matched the key.
    sys_switch_setters s{};
    s.sub_health = [](const char *k, const char *v) { return Ask("sub_health " + std::string(k) + "=" + v); };
    s.nic_down = [](const char *k, const char *v) { return Ask("nic_down " + std::string(k) + "=" + v); };
    s.storm = [](const char *k, const char *v) { return Ask("storm " + std::string(k) + "=" + v); };
    sys_set_switch_setters(s);
    // With no replies set the scripts succeed, so a test lists only the calls that should fail.
    root_.Write("/replies", "", 0644);
    ClearCalls();
  }
  void TearDown() override {
    g_agent_sys_val = saved_;
    // The globals outlive the fixture; a hook or role left behind would change the next test.
    g_sys_para_hooks = {};
    sys_set_switch_setters(sys_switch_setters{});
    g_node_role_is_dpc_compute_only = false;
    rtc_test::Fixture::TearDown();
  }
  static int Ask(const std::string &what) {
    g_asked.push_back(what);
    // The reverse path filter is exempt from g_hook_result, so a row that makes hooks fail still
    // tests only the hook it names. rfind with position 0 is a prefix test.
    return what.rfind("rp_filter", 0) == 0 ? 0 : g_hook_result;
  }
  void Replies(const std::vector<std::string> &lines) {
    // Rewriting the file first drops the replies of the row before, which would otherwise still
    // match.
    root_.Write("/replies", "", 0644);
    for (const std::string &l : lines) root_.AddReply(l);
  }
  // Checks what holds for any usable request, a return of 0 and an answer without a body, and
  // gives back the status for the caller to compare.
  int32_t Send(int (*handler)(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *), Body body, uint16_t code) {
    Call call(code, 0, body.bytes());
    EXPECT_EQ(handler(&call.req, &call.rsp), 0);
    EXPECT_EQ(call.rsp.length, 0u);
    EXPECT_EQ(call.rsp.value, nullptr);
    return call.rsp.status;
  }
  // The backup-medium copy of a configuration file, as the handle script is asked for it.
  std::string Copied(const std::string &conf) const {
    // The line expected in the call record when a file is copied; it appears only after the script
    // call before it succeeded.
    return "norvane_agent_handle.sh [refresh_usb] [" + root_.Conf(conf) + "]\n";
  }
  std::string Handle() const { return CallsOf("norvane_agent_handle.sh"); }
  agent_sys_val saved_{};
};

std::string Asked() {
  std::string out;
  for (const std::string &a : g_asked) out += a + "\n";
  return out;
}

// Some seconds: every row runs the stand-in scripts as child processes.
TEST_F(SysPara, SystemRows) {
  // A script failure leaves asked empty, because hooks, callbacks and the filter come after the
  // script. A refused switch value leaves calls empty too, since it is rejected before anything
  // runs. The storage rows show status 2 and status 3 giving different answers, and the back-end
  // row shows the same stored key with another network name.
  struct Case {
    const char *name;
    Rec rec;
    bool compute_only;
    std::string reply;  // reply line of norvane_agent_handle.sh, or none
    int hook_result;
    int32_t status;
    std::string calls;
    std::string asked;  // hooks and setters, then the rp filter after a whole success
  } cases[] = {
      {"network type RoCE re-reads the device types", {"sys_network_type", "RoCE"}, false, "", 0, 0,
       "norvane_agent_handle.sh [set_sys_para] [sys_network_type] [RoCE] [network_type]\n@NET@", "reload_roce\nrp_filter\n"},
      {"back-end network type names its network", {"sys_be_network_type", "RoCE"}, false, "", 0, 0,
       "norvane_agent_handle.sh [set_sys_para] [sys_network_type] [RoCE] [network_type_be]\n@NET@", "reload_roce\nrp_filter\n"},
      {"another network type", {"sys_network_type", "IB"}, false, "", 0, 0,
       "norvane_agent_handle.sh [set_sys_para] [sys_network_type] [IB] [network_type]\n@NET@", "rp_filter\n"},
      {"network type script fails", {"sys_network_type", "RoCE"}, false, "set_sys_para?sys_network_type* result=1;value=n;",
       0, DA_ERR_SET_SYS_PARA, "norvane_agent_handle.sh [set_sys_para] [sys_network_type] [RoCE] [network_type]\n", ""},
      {"cluster mark", {"cluster_network_mark", "10.0.0.0/8"}, false, "", 0, 0,
       "norvane_agent_handle.sh [set_sys_para] [cluster_network_mark] [10.0.0.0/8]\n@NET@", "rp_filter\n"},
      {"storage mark, no single address", {"storage_network_mark", "10.1.0.0/16"}, false,
       "set_sys_para?storage_network_mark* result=2;value=n;", 0, DA_ERR_NETWORK_SEGMENT,
       "norvane_agent_handle.sh [set_sys_para] [storage_network_mark] [10.1.0.0/16]\n", ""},
      {"storage mark, other failure", {"storage_network_mark", "10.1.0.0/16"}, false,
       "set_sys_para?storage_network_mark* result=3;value=n;", 0, DA_ERR_SET_SYS_PARA,
       "norvane_agent_handle.sh [set_sys_para] [storage_network_mark] [10.1.0.0/16]\n", ""},
      {"system mark fails", {"sys_network_mark", "x"}, false, "set_sys_para?sys_network_mark* result=1;value=n;", 0,
       DA_ERR_SET_SYS_PARA, "norvane_agent_handle.sh [set_sys_para] [sys_network_mark] [x]\n", ""},
      {"manager address through deployment", {"manager_float_ip", "10.9.9.9"}, false, "", 0, 0, "",
       "manage_ip 10.9.9.9\nrp_filter\n"},
      {"manager address change fails", {"manager_float_ip", "10.9.9.9"}, false, "", 5, DA_ERR_SET_SYS_PARA, "",
       "manage_ip 10.9.9.9\n"},
      {"sampling interval through its owner", {"sys_pms_interval", "60"}, false, "", 0, 0, "",
       "pms sys_pms_interval=60\nrp_filter\n"},
      {"merge size: script only", {"vsc_merge_block_size", "128"}, false, "", 0, 0,
       "norvane_agent_handle.sh [set_sys_para] [vsc_merge_block_size] [128]\n", "rp_filter\n"},
      {"sub-health switch on a compute-only node is written off", {"enable_sub_health_monitor", "1"}, true, "", 0, 0,
       "norvane_agent_handle.sh [set_sys_para] [enable_sub_health_monitor] [0]\n", "rp_filter\n"},
      {"sub-health switch elsewhere reaches its setter", {"enable_sub_health_monitor", "1"}, false, "", 0, 0,
       "norvane_agent_handle.sh [set_sys_para] [enable_sub_health_monitor] [1]\n",
       "sub_health enable_sub_health_monitor=1\nrp_filter\n"},
      {"a key prefix finds its callback row", {"enable_nic", "1"}, false, "", 0, 0,
       "norvane_agent_handle.sh [set_sys_para] [enable_nic] [1]\n", "nic_down enable_nic=1\nrp_filter\n"},
      {"a switch value that is no number is refused before it is stored", {"enable_sub_health_monitor", "on"}, false,
       "", 0, DA_ERR_PARA, "", ""},
      {"... on a compute-only node too", {"enable_sub_health_monitor", "on"}, true, "", 0, DA_ERR_PARA, "", ""},
      {"a switch value above 1", {"enable_udp_check_monitor", "2"}, false, "", 0, DA_ERR_PARA, "", ""},
      {"a switch value with more after its digit", {"enable_nic", "1x"}, false, "", 0, DA_ERR_PARA, "", ""},
      {"an empty switch value", {"enable_speed_down_monitor", ""}, false, "", 0, DA_ERR_PARA, "", ""},
      {"callback refuses", {"enable_pfc_storm_monitor", "1"}, false, "", 1, DA_ERR_SET_SYS_PARA,
       "norvane_agent_handle.sh [set_sys_para] [enable_pfc_storm_monitor] [1]\n", "storm enable_pfc_storm_monitor=1\n"},
      {"any other key: script failure", {"some_key", "v"}, false, "set_sys_para?some_key* result=1;value=n;", 0,
       DA_ERR_SET_SYS_PARA, "norvane_agent_handle.sh [set_sys_para] [some_key] [v]\n", ""},
      {"blank and quote stay one argument", {"some key's", "a b'c \"d\" *"}, false, "", 0, 0,
       "norvane_agent_handle.sh [set_sys_para] [some key's] [a b'c \"d\" *]\n", "rp_filter\n"},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The reply is matched against the script's arguments, so a row makes just its own sub-command
    // and key fail. A row without one adds an empty line.
    Replies({c.reply.empty() ? "" : "norvane_agent_handle.sh " + c.reply});
    // Both records are emptied for each row, so the comparisons below see this request alone.
    ClearCalls();
    g_asked.clear();
    g_hook_result = c.hook_result;
    // Set for each row, as the role decides whether the sub-health value is replaced by 0.
    g_node_role_is_dpc_compute_only = c.compute_only;
    EXPECT_EQ(Send(norvane_agent_set_sys_para, SysParams({c.rec}), 0xF01), c.status);
    std::string calls = c.calls;
    // The marker @NET@ stands for the copy of network.cfg, whose path depends on the fixture's
    // root. Rows without the marker expect no copy, as when the script failed.
    if (size_t at = calls.find("@NET@"); at != std::string::npos) calls.replace(at, 5, Copied("network.cfg"));
    EXPECT_EQ(Handle(), calls);
    // Compares order as well as content: the filter note comes last, and only where the whole
    // request succeeded.
    EXPECT_EQ(Asked(), c.asked);
  }
}

// Covers settings kept in g_agent_sys_val, where the point at which memory changes differs from
// key to key.
TEST_F(SysPara, InMemorySettings) {
  // The node manager address is kept in memory even when its script fails.
  Replies({"norvane_agent_handle.sh set_sys_para?node_manager_ip* result=1;value=n;"});
  EXPECT_EQ(Send(norvane_agent_set_sys_para, SysParams({{"node_manager_ip", "10.2.2.2"}}), 0xF01), DA_ERR_SET_SYS_PARA);
  EXPECT_STREQ(g_agent_sys_val.node_manager_ip, "10.2.2.2");

  // Removes the failing reply, so the next two requests succeed.
  Replies({});
  // Starts from 0 so that the 1 below can only come from the request, which also uses the second
  // command code of this handler.
  g_agent_sys_val.sys_multi_fs_switch = 0;
  EXPECT_EQ(Send(norvane_agent_set_sys_para, SysParams({{"sys_multi_fs_switch", "1"}}), 0x507), 0);
  EXPECT_EQ(g_agent_sys_val.sys_multi_fs_switch, 1);

  // After a whole success the cluster serial is read again from network.cfg.
  strcpy(g_agent_sys_val.g_cluster_sn, "stale");
  // The key itself has nothing to do with the serial; any system request that succeeds replaces
  // the stale text.
  EXPECT_EQ(Send(norvane_agent_set_sys_para, SysParams({{"some_key", "1"}}), 0xF01), 0);
  EXPECT_STREQ(g_agent_sys_val.g_cluster_sn, "2102351SANDBOX0000001");
}

TEST_F(SysPara, UnregisteredServicesFail) {
  // As if the program had registered nothing: a record that needs a hook must fail and not call a
  // null pointer.
  g_sys_para_hooks = {};
  for (const char *key : {"manager_float_ip", "sys_pms_interval"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(Send(norvane_agent_set_sys_para, SysParams({{key, "1"}}), 0xF01), DA_ERR_SET_SYS_PARA);
  }
  // Succeeds without hooks because status 0 needs no reload. Status 2 below does need one, and the
  // missing stop_process then fails the record.
  EXPECT_EQ(Send(norvane_agent_set_vsc_para, SysParams({{"vsc_merge_block_size", "1"}}), 0xF65), 0);
  Replies({"norvane_agent_handle.sh set_vsc_para* result=2;value=n;"});
  EXPECT_EQ(Send(norvane_agent_set_vsc_para, SysParams({{"vsc_merge_block_size", "1"}}), 0xF65), DA_ERR_SET_VSC_PARAM);
}

TEST_F(SysPara, RecordLists) {
  // The 49 trailing bytes are one short of the 48 + 2 a record head takes, so they are ignored.
  // The area row claims 200 bytes where 48 + 2 + 2 = 52 follow, and the decoder refuses it before
  // any script runs. The lists of several records show that those before a failure stay applied
  // and those after it are not tried.
  struct Case {
    const char *name;
    Body body;
    int32_t status;
    std::string calls;
  } cases[] = {
      {"one record and short trailing bytes", SysParams({{"k1", "v1"}}, 49), 0,
       "norvane_agent_handle.sh [set_sys_para] [k1] [v1]\n"},
      {"';' in the second record keeps the first", SysParams({{"k1", "v1"}, {"k2", "a;b"}, {"k3", "v3"}}), DA_ERR_PARA,
       "norvane_agent_handle.sh [set_sys_para] [k1] [v1]\n"},
      {"a failing record ends the list", SysParams({{"bad", "1"}, {"k2", "v2"}}), DA_ERR_SET_SYS_PARA,
       "norvane_agent_handle.sh [set_sys_para] [bad] [1]\n"},
      {"2-byte body", Body().U16Be(0), DA_ERR_ANALYZE_REQ_HDR, ""},
      {"no body", Body(), DA_ERR_ANALYZE_REQ_HDR, ""},
      {"area longer than the body", Body().U16Be(200).Text("k", 48).U16Be(2).Text("v", 2), DA_ERR_ANALYZE_REQ_HDR, ""},
      {"value_len 0", Body().U16Be(52).Text("k", 48).U16Be(0).Fill(2), DA_ERR_ANALYZE_REQ_HDR, ""},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Only the key named bad fails, so the other rows can share this reply.
    Replies({"norvane_agent_handle.sh set_sys_para?bad* result=1;value=n;"});
    ClearCalls();
    // Builds the call directly and not through Send, because the row without a body also needs a
    // null value pointer.
    Call call(0xF01, 0, c.body.bytes());
    if (c.body.size() == 0) call.req.value = nullptr;
    EXPECT_EQ(norvane_agent_set_sys_para(&call.req, &call.rsp), 0);
    EXPECT_EQ(call.rsp.status, c.status);
    EXPECT_EQ(Handle(), c.calls);
  }
}

TEST_F(SysPara, SecretValuesStayOutOfTheLog) {
  // The script is made to fail on purpose, as the error paths are the ones that log the key with
  // its value or the command line.
  Replies({"norvane_agent_handle.sh set_sys_para* result=1;value=n;"});
  EXPECT_EQ(Send(norvane_agent_set_sys_para, SysParams({{"db_password", "Sup3rSecretValue"}}), 0xF01),
            DA_ERR_SET_SYS_PARA);
  // The storm handler logs the whole command and not the masked value, so it needs its own check.
  EXPECT_EQ(Send(norvane_agent_storm_monitor_para, SysParams({{"db_password", "Sup3rSecretValue"}}), 0xFE0),
            DA_ERR_SET_SYS_PARA);
  std::string log = RunLog();
  EXPECT_EQ(log.find("Sup3rSecretValue"), std::string::npos) << log;
  // Finding the mask proves that a line about the value was written; without it the check above
  // would also pass on an empty log.
  EXPECT_NE(log.find("*****"), std::string::npos);
  // The value goes on the script's standard input, its word empty: both calls say so.
  EXPECT_EQ(Handle(), "norvane_agent_handle.sh [set_sys_para] [db_password] [] [value_on_stdin] stdin=***\n"
                      "norvane_agent_handle.sh [set_sys_para] [db_password] [] [value_on_stdin] stdin=***\n");
}

// The storm handler shares the script call and the callbacks with the system one. No row expects
// the filter note, since the steps after success belong to the system command alone.
TEST_F(SysPara, StormRows) {
  struct Case {
    const char *name;
    Rec rec;
    std::string reply;
    int hook_result;
    int32_t status;
    std::string asked;
  } cases[] = {
      {"switch set and handed on", {"enable_pause_storm_monitor", "1"}, "", 0, 0, "storm enable_pause_storm_monitor=1\n"},
      {"unknown key: script only", {"other", "1"}, "", 0, 0, ""},
      {"script failure", {"enable_pfc_storm_monitor", "1"}, "result=1;value=n;", 0, DA_ERR_SET_SYS_PARA, ""},
      {"setter refuses", {"enable_pfc_storm_monitor", "1"}, "", 1, DA_ERR_SET_SYS_PARA,
       "storm enable_pfc_storm_monitor=1\n"},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The pattern covers any key, which is enough here because a row sends a single record.
    Replies({c.reply.empty() ? "" : "norvane_agent_handle.sh set_sys_para* " + c.reply});
    ClearCalls();
    g_asked.clear();
    g_hook_result = c.hook_result;
    EXPECT_EQ(Send(norvane_agent_storm_monitor_para, SysParams({c.rec}), 0xFE0), c.status);
    // Holds for all rows, failures included: the script runs once, before the setter is asked, and
    // no file is copied.
    EXPECT_EQ(Handle(), "norvane_agent_handle.sh [set_sys_para] [" + c.rec.key + "] [" + c.rec.value + "]\n");
    EXPECT_EQ(Asked(), c.asked);
  }
}

// Some seconds: every row runs the stand-in scripts as child processes.
TEST_F(SysPara, VscRows) {
  // The two script calls of a full reload. The stop and start between them go through hooks and so
  // show up in asked instead.
  const std::string reload =
      "norvane_agent_handle.sh [rm_vbs_ko]\nnorvane_agent_handle.sh [restart_vnad]\n";
  // Replies 2 and 3 both lead to a reload, while 1 is a refusal and leaves the hooks alone. The
  // failure rows stop the reload at the stop, at the module removal and at the vnad restart, and
  // their calls and asked texts show how far it came. In the reload row the second record runs
  // after restart_vnad, so a successful reload does not end the list.
  struct Case {
    const char *name;
    std::vector<Rec> recs;
    std::vector<std::string> replies;
    int hook_result;
    int32_t status;
    std::string calls;
    std::string asked;
  } cases[] = {
      {"unknown key runs nothing", {{"vsc_other", "1"}}, {}, 0, DA_ERR_SET_VSC_PARAM, "", ""},
      {"taken live, next record too",
       {{"vsc_sequence_io_merge_switch", "1"}, {"vsc_merge_block_size", "64 k"}},
       {},
       0,
       0,
       "norvane_agent_handle.sh [set_vsc_para] [vsc_sequence_io_merge_switch] [1]\n"
       "norvane_agent_handle.sh [set_vsc_para] [vsc_merge_block_size] [64 k]\n",
       ""},
      {"refused value", {{"vsc_merge_block_size", "7"}}, {"set_vsc_para* result=1;value=n;"}, 0,
       DA_ERR_SET_VSC_PARAM, "norvane_agent_handle.sh [set_vsc_para] [vsc_merge_block_size] [7]\n", ""},
      {"module reload, then the next record",
       {{"vsc_merge_block_size", "7"}, {"vsc_sequence_io_merge_switch", "0"}},
       {"set_vsc_para?vsc_merge_block_size* result=2;value=n;"},
       0,
       0,
       "norvane_agent_handle.sh [set_vsc_para] [vsc_merge_block_size] [7]\n" + reload +
           "norvane_agent_handle.sh [set_vsc_para] [vsc_sequence_io_merge_switch] [0]\n",
       "stop v\nstart 127.0.0.1 vbs\n"},
      {"VBS does not stop", {{"vsc_merge_block_size", "7"}}, {"set_vsc_para* result=3;value=n;"}, 1,
       DA_ERR_SET_VSC_PARAM, "norvane_agent_handle.sh [set_vsc_para] [vsc_merge_block_size] [7]\n", "stop v\n"},
      {"module removal fails", {{"vsc_merge_block_size", "7"}}, {"set_vsc_para* result=3;value=n;", "rm_vbs_ko result=1;value=n;"},
       0, DA_ERR_SET_VSC_PARAM,
       "norvane_agent_handle.sh [set_vsc_para] [vsc_merge_block_size] [7]\nnorvane_agent_handle.sh [rm_vbs_ko]\n",
       "stop v\n"},
      {"vnad restart fails", {{"vsc_merge_block_size", "7"}}, {"set_vsc_para* result=3;value=n;", "restart_vnad result=1;value=n;"},
       0, DA_ERR_SET_VSC_PARAM, "norvane_agent_handle.sh [set_vsc_para] [vsc_merge_block_size] [7]\n" + reload,
       "stop v\nstart 127.0.0.1 vbs\n"},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Not done through Replies, because the script's name still has to be put before each reply of
    // the row.
    root_.Write("/replies", "", 0644);
    for (const std::string &r : c.replies) root_.AddReply("norvane_agent_handle.sh " + r);
    ClearCalls();
    g_asked.clear();
    // A result of 1 fails the first hook asked, stop_process, so that row expects no module
    // removal.
    g_hook_result = c.hook_result;
    g_agent_sys_val.manager_ip_family = 0;
    EXPECT_EQ(Send(norvane_agent_set_vsc_para, SysParams(c.recs), 0xF65), c.status);
    // Script calls and hook notes are separate records, so the order is checked within each of
    // them but not between the two.
    EXPECT_EQ(Handle(), c.calls);
    EXPECT_EQ(Asked(), c.asked);
  }
}

}  // namespace
