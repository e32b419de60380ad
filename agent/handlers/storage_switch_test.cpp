#include "handlers/storage_switch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "config/oru_dfx.h"
#include "config/oru_sys_val.h"
#include "config/runtime_cfg_test_support.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_req.h"
#include "utility/oru_dir.h"

namespace {

using rtc_test::Body;
using rtc_test::Call;

int g_resume_calls = 0;
int g_stop_osd = -1;

class StorageSwitch : public rtc_test::Fixture {
 protected:
  void SetUp() override {
    rtc_test::Fixture::SetUp();
    ASSERT_EQ(0, oru_dir_init());
    saved_sys_ = g_agent_sys_val;
    saved_dfx_ = g_agent_dfx_val;
    g_resume_calls = 0;
    g_stop_osd = -1;
    g_storage_switch_hooks.net_stat_send_resume_alarm = [] { return ++g_resume_calls, 0; };
    g_storage_switch_hooks.set_stop_osd_service = [](int v) { g_stop_osd = v; };
    root_.Write("/opt/kelvane/alarm_threshold_poc.conf", "cpu_usage_threshold=90\n");
    Reply({});
  }
  void TearDown() override {
    g_agent_sys_val = saved_sys_;
    g_agent_dfx_val = saved_dfx_;
    g_storage_switch_hooks = {};
    rtc_test::Fixture::TearDown();
  }
  void Reply(const std::vector<std::string> &lines) {
    root_.Write("/replies", "", 0644);
    for (const std::string &l : lines) root_.AddReply(l);
    ClearCalls();
  }
  agent_sys_val saved_sys_{};
  agent_dfx_val_t saved_dfx_{};
};

using Handler = int (*)(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *);

// One request; the 4-byte answer when there is one (-999999 for none).
struct SwitchAnswer {
  int32_t status;
  int64_t number;
};
SwitchAnswer Send(Handler h, uint16_t code, Body body) {
  Call call(code, 0, body.bytes());
  if (body.size() == 0) call.req.value = nullptr;
  EXPECT_EQ(h(&call.req, &call.rsp), 0);
  SwitchAnswer a{call.rsp.status, -999999};
  if (call.rsp.length == 4) {
    int32_t v = 0;
    memcpy(&v, call.rsp.value, 4);
    a.number = v;
  } else {
    EXPECT_EQ(call.rsp.length, 0u);
  }
  return a;
}

Body EsnArray(size_t n, size_t extra = 0) {
  Body b;
  b.U16(static_cast<uint16_t>(n));
  for (size_t i = 0; i < n; ++i) b.Text("ESN" + std::to_string(i), 64);
  return b.Fill(extra);
}

std::string EsnWords(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += " [ESN" + std::to_string(i) + "]";
  return out;
}

TEST_F(StorageSwitch, WriteProtectPolicy) {
  Body four = Body().U32(htonl(3)).U32(htonl(0xFFFFFFFF)).U32(htonl(7)).U32(htonl(1));
  EXPECT_EQ(Send(norvane_agent_set_write_protect_policy, 0xff0, four).status, 0);
  EXPECT_EQ(CallsOf("mdc_cmd.sh"), "mdc_cmd.sh [1835] [3] [-1] [7] [1]\n");
  for (Body b : {Body().U32(1).U32(2).U32(3), Body()}) {
    Reply({});
    EXPECT_EQ(Send(norvane_agent_set_write_protect_policy, 0xff0, b).status, DA_FAIL);
    EXPECT_EQ(CallsOf("mdc_cmd.sh"), "") << b.size() << " bytes";
  }
}

TEST_F(StorageSwitch, CapacityThreshold) {
  struct Case {
    const char *name;
    Body body;
    int32_t status;
    int kept;
    std::string line;  // in norvane_agent_conf, empty: not written
  } cases[] = {
      {"set", Body().Text("85", 48), 0, 85, "service_logpath_capacity_threshold=85"},
      {"a line feed rides no line along", Body().Text("70\nevil_key=1", 48), 0, 70,
       "service_logpath_capacity_threshold=70"},
      {"0", Body().Text("0", 48), DA_ERR_SET_THRESHOLD_PARAM, 70, ""},
      {"negative", Body().Text("-5", 48), DA_ERR_SET_THRESHOLD_PARAM, 70, ""},
      {"no number", Body().Text("abc", 48), DA_ERR_SET_THRESHOLD_PARAM, 70, ""},
      {"47 bytes", Body().Text("60", 47), DA_ERR_ANALYZE_REQ_HDR, 70, ""},
      {"no body", Body(), DA_ERR_ANALYZE_REQ_HDR, 70, ""},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Send(norvane_agent_set_capacity_threshold, 0xf61, c.body).status, c.status);
    EXPECT_EQ(g_agent_sys_val.service_logpath_capacity_threshold, c.kept);
    std::string conf = conf_test::ReadFile(root_.Conf("norvane_agent_conf"));
    if (!c.line.empty()) {
      EXPECT_NE(conf.find(c.line + "\n"), std::string::npos) << conf;
    }
    EXPECT_EQ(conf.find("evil_key"), std::string::npos);
  }
}

Body Thresholds(const std::vector<std::pair<std::string, std::string>> &kv, uint32_t count) {
  Body b = Body().U32(htonl(count));
  for (const auto &[k, v] : kv) b.Text(k, 128).Text(v, 128);
  return b;
}

TEST_F(StorageSwitch, AlarmThresholds) {
  const std::string dfx = root_.Conf("norvane_agent_dfx_conf");
  g_agent_dfx_val.net_mon_alarm = 90;
  EXPECT_EQ(Send(norvane_agent_set_alarm_threshold, 0x912,
                 Thresholds({{"network_port_utilization_threshold", "80"}, {"disk_usage_threshold", "75"}}, 2))
                .status,
            0);
  EXPECT_EQ(g_agent_dfx_val.net_mon_alarm, 80);
  EXPECT_EQ(g_agent_dfx_val.net_mon_resume, 76);
  EXPECT_EQ(g_resume_calls, 1);
  std::string d = conf_test::ReadFile(dfx);
  EXPECT_NE(d.find("net_mon_alarm=80\n"), std::string::npos) << d;
  EXPECT_NE(d.find("net_mon_resume=76\n"), std::string::npos) << d;
  std::string poc = root_.Read("/opt/kelvane/alarm_threshold_poc.conf");
  EXPECT_EQ(poc, "cpu_usage_threshold=90\ndisk_usage_threshold=75\n");

  // The same threshold again: no write, no clearing.
  conf_test::WriteFile(dfx, "net_mon_alarm=80\n", 0600);
  EXPECT_EQ(Send(norvane_agent_set_alarm_threshold, 0x912, Thresholds({{"network_port_utilization_threshold", "80"}}, 1))
                .status,
            0);
  EXPECT_EQ(conf_test::ReadFile(dfx), "net_mon_alarm=80\n");
  EXPECT_EQ(g_resume_calls, 1);

  struct Case {
    const char *name;
    Body body;
    int32_t status;
    std::string poc;
  } cases[] = {
      {"'=' in the second key keeps the first", Thresholds({{"a_threshold", "1"}, {"b=c", "2"}, {"d", "3"}}, 3),
       DA_ERR_INNER_ERROR, "cpu_usage_threshold=90\na_threshold=1\n"},
      {"blank in a key", Thresholds({{"a b", "1"}}, 1), DA_ERR_INNER_ERROR, "cpu_usage_threshold=90\n"},
      {"line feed in a value", Thresholds({{"a", "1\nb=2"}}, 1), DA_ERR_INNER_ERROR, "cpu_usage_threshold=90\n"},
      {"1,025 entries", Thresholds({{"a", "1"}}, 1025).Fill(1024 * 256), DA_ERR_PARA, "cpu_usage_threshold=90\n"},
      {"0 entries", Thresholds({}, 0), DA_ERR_PARA, "cpu_usage_threshold=90\n"},
      {"one byte more than the entries", Thresholds({{"a", "1"}}, 1).Fill(1), DA_ERR_PARA, "cpu_usage_threshold=90\n"},
      {"3 bytes", Body().Fill(3), DA_ERR_PARA, "cpu_usage_threshold=90\n"},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    root_.Write("/opt/kelvane/alarm_threshold_poc.conf", "cpu_usage_threshold=90\n");
    EXPECT_EQ(Send(norvane_agent_set_alarm_threshold, 0x912, c.body).status, c.status);
    EXPECT_EQ(root_.Read("/opt/kelvane/alarm_threshold_poc.conf"), c.poc);
  }
}

TEST_F(StorageSwitch, ShieldFlag) {
  struct Case {
    Body body;
    int32_t status;
    int stop;
  } cases[] = {
      {Body().U16Be(1), 0, 1}, {Body().U16Be(2), 0, 0}, {Body().U16Be(0x100), 0, 0},
      {Body().Fill(1), DA_ERR_PARA, -1}, {Body(), DA_ERR_PARA, -1},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.body.size());
    g_stop_osd = -1;
    EXPECT_EQ(Send(norvane_agent_set_shield_flag, 0xa300, c.body).status, c.status);
    EXPECT_EQ(g_stop_osd, c.stop);
  }
  g_storage_switch_hooks = {};
  EXPECT_NE(Send(norvane_agent_set_shield_flag, 0xa300, Body().U16Be(1)).status, 0) << "supervision not registered";
}

TEST_F(StorageSwitch, DidoSwitch) {
  struct Case {
    const char *name;
    int32_t value;
    std::vector<std::string> replies;
    int32_t status;
    std::string calls;
  } cases[] = {
      {"1 closes the inquiry modules", 1, {}, 0,
       "[set_dido_switch] [dido_switch] [1]\n[ko_operate] [check_smartdata_path_exist]\n"
       "[ko_operate] [close_inquiry_disk_all_ko]\n"},
      {"0 loads them", 0, {}, 0,
       "[set_dido_switch] [dido_switch] [0]\n[ko_operate] [check_smartdata_path_exist]\n"
       "[ko_operate] [load_inquiry_disk_ko]\n"},
      {"no smart-data path: no module change", 1, {"ko_operate?check_smartdata_path_exist result=1;value=n;"}, 0,
       "[set_dido_switch] [dido_switch] [1]\n[ko_operate] [check_smartdata_path_exist]\n"},
      {"switch refused", 1, {"set_dido_switch* result=3;value=n;"}, DA_ERR_KO_LOAD,
       "[set_dido_switch] [dido_switch] [1]\n"},
      {"module operation fails", 0, {"ko_operate?load_inquiry_disk_ko* result=1;value=n;"}, DA_ERR_KO_LOAD,
       "[set_dido_switch] [dido_switch] [0]\n[ko_operate] [check_smartdata_path_exist]\n"
       "[ko_operate] [load_inquiry_disk_ko]\n"},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    for (const std::string &r : c.replies) lines.push_back("norvane_agent_handle.sh " + r);
    Reply(lines);
    EXPECT_EQ(Send(norvane_agent_set_dido_switch, 0xfb0, Body().U32(static_cast<uint32_t>(c.value))).status, c.status);
    std::string calls = CallsOf("norvane_agent_handle.sh");
    std::string want;
    for (size_t at = 0, nl; (nl = c.calls.find('\n', at)) != std::string::npos; at = nl + 1)
      want += "norvane_agent_handle.sh " + c.calls.substr(at, nl + 1 - at);
    // The module loader may name a pool after the type: compare the prefix of each line.
    EXPECT_EQ(calls.substr(0, want.size()).size(), want.size());
    std::string trimmed;
    for (size_t at = 0, nl; (nl = calls.find('\n', at)) != std::string::npos; at = nl + 1) {
      std::string line = calls.substr(at, nl - at);
      if (line.find("[ko_operate] [close") != std::string::npos || line.find("[ko_operate] [load") != std::string::npos)
        line = line.substr(0, line.find("_ko]") + 4);
      trimmed += line + "\n";
    }
    EXPECT_EQ(trimmed, want);
  }
  EXPECT_EQ(Send(norvane_agent_set_dido_switch, 0xfb0, Body().Fill(3)).status, DA_ERR_PARA);
}

// Some seconds: every row runs the stand-in scripts as child processes.
TEST_F(StorageSwitch, ReadSwitches) {
  struct Case {
    const char *name;
    Handler handler;
    uint16_t code;
    Body body;
    std::string reply;  // norvane_agent_handle.sh reply line, "" for the default
    int32_t status;
    int64_t number;
    std::string args;  // after "norvane_agent_handle.sh", "" for no call
  } cases[] = {
      {"nvme: result code as answer", norvane_agent_get_nvme_driver, 0xf94, Body(), "check_nvme_driver result=2;value=n;",
       0, 2, " [check_nvme_driver]"},
      {"spdk status ignores the list", norvane_agent_get_spdk_switch, 0x924, Body().U32(1).Raw(EsnArray(2).bytes().data(), 130),
       "query_spdk_switch* result=0;value=1;", 0, 1, " [query_spdk_switch] [query_status]"},
      {"spdk local without ESNs", norvane_agent_get_spdk_switch, 0x924, Body().U32(0), "query_spdk_switch* result=0;value=0;", 0,
       0, " [query_spdk_switch] [query_local]"},
      {"spdk local with ESNs", norvane_agent_get_spdk_switch, 0x924, Body().U32(0).Raw(EsnArray(2).bytes().data(), 130),
       "query_spdk_switch* result=0;value=1;", 0, 1, " [query_spdk_switch] [query_local]" + EsnWords(2)},
      {"spdk 5 bytes", norvane_agent_get_spdk_switch, 0x924, Body().U32(0).Fill(1), "", DA_FAIL, -999999, ""},
      {"spdk list longer than the body", norvane_agent_get_spdk_switch, 0x924, Body().U32(0).U16(2).Fill(64), "", DA_FAIL,
       -999999, ""},
      {"spdk type 2", norvane_agent_get_spdk_switch, 0x924, Body().U32(2), "", DA_FAIL, -999999, ""},
      {"spdk value no number", norvane_agent_get_spdk_switch, 0x924, Body().U32(1), "query_spdk_switch* result=0;value=on;",
       DA_FAIL, -999999, " [query_spdk_switch] [query_status]"},
      {"spdk no body", norvane_agent_get_spdk_switch, 0x924, Body(), "", DA_FAIL, -999999, ""},
      {"trim of 96 ESNs", norvane_agent_get_trim_switch_new, 0xb28, EsnArray(96), "query_trim_switch_new* result=0;value=1;", 0,
       1, " [query_trim_switch_new] [query_trim_cap]" + EsnWords(96)},
      {"trim: result code not looked at", norvane_agent_get_trim_switch_new, 0xb28, EsnArray(1),
       "query_trim_switch_new* result=1;value=0;", 0, 0, " [query_trim_switch_new] [query_trim_cap] [ESN0]"},
      {"trim of 97 ESNs", norvane_agent_get_trim_switch_new, 0xb28, EsnArray(97), "", DA_FAIL, -999999, ""},
      {"trim 2 bytes too long", norvane_agent_get_trim_switch_new, 0xb28, EsnArray(1, 2), "", DA_FAIL, -999999, ""},
      {"trim empty list", norvane_agent_get_trim_switch_new, 0xb28, EsnArray(0), "", DA_FAIL, -999999, ""},
      {"trim no body", norvane_agent_get_trim_switch_new, 0xb28, Body(), "", DA_FAIL, -999999, ""},
      {"force write-back", norvane_agent_get_forceWb_switch, 0xb27, EsnArray(2), "query_force_wb_switch* result=0;value=-1;", 0,
       -1, " [query_force_wb_switch] [query_forcewb_cap]" + EsnWords(2)},
      {"force write-back no body", norvane_agent_get_forceWb_switch, 0xb27, Body(), "", DA_FAIL, -999999, ""},
      {"one trim ESN, blank and quote kept", norvaneAgentGetTrimSwitch, 0xf114, Body().Text("E 1'x", 64),
       "query_trim_switch* result=0;value=1;", 0, 1, " [query_trim_switch] [E 1'x]"},
      {"trim ESN script fails", norvaneAgentGetTrimSwitch, 0xf114, Body().Text("E1", 64), "query_trim_switch* result=1;value=1;",
       DA_FAIL, -999999, " [query_trim_switch] [E1]"},
      {"trim ESN 63 bytes", norvaneAgentGetTrimSwitch, 0xf114, Body().Text("E1", 63), "", DA_ERR_PARA, -999999, ""},
      {"instance of one ESN", norvaneAgentGetInstanceSwitch, 0xf115, Body().Text(std::string(64, 'Z'), 64),
       "query_instance_switch* result=0;value=1;", 0, 1, " [query_instance_switch] [" + std::string(63, 'Z') + "]"},
      {"instance list of one in 66 bytes", norvaneAgentGetInstanceSwitch, 0xf115, EsnArray(1),
       "query_instance_switch* result=0;value=0;", 0, 0, " [query_instance_switch] [ESN0]"},
      {"instance list longer than needed", norvaneAgentGetInstanceSwitch, 0xf115, EsnArray(3, 10),
       "query_instance_switch* result=0;value=0;", 0, 0, " [query_instance_switch]" + EsnWords(3)},
      {"instance 97 ESNs", norvaneAgentGetInstanceSwitch, 0xf115, EsnArray(97), "", DA_ERR_PARA, -999999, ""},
      {"instance list one byte short", norvaneAgentGetInstanceSwitch, 0xf115, Body().U16(2).Text("ESN0", 64).Fill(63), "",
       DA_ERR_PARA, -999999, ""},
      {"instance empty list", norvaneAgentGetInstanceSwitch, 0xf115, EsnArray(0), "", DA_FAIL, -999999, ""},
      {"instance no body", norvaneAgentGetInstanceSwitch, 0xf115, Body(), "", DA_ERR_PARA, -999999, ""},
      {"instance script fails", norvaneAgentGetInstanceSwitch, 0xf115, EsnArray(1), "query_instance_switch* result=4;value=0;",
       DA_FAIL, -999999, " [query_instance_switch] [ESN0]"},
      {"plog client", query_plog_client_process, 0xb177, Body(), "query_plog_client_process_info result=0;value=3;", 0, 3,
       " [query_plog_client_process_info]"},
      {"plog client fails", query_plog_client_process, 0xb177, Body(), "query_plog_client_process_info result=1;value=3;",
       DA_FAIL, -999999, " [query_plog_client_process_info]"},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    Reply({c.reply.empty() ? "" : "norvane_agent_handle.sh " + c.reply});
    SwitchAnswer a = Send(c.handler, c.code, c.body);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.number, c.number);
    EXPECT_EQ(CallsOf("norvane_agent_handle.sh"), c.args.empty() ? "" : "norvane_agent_handle.sh" + c.args + "\n");
  }
}

TEST_F(StorageSwitch, SetSpdkSwitch) {
  struct Case {
    Body body;
    std::string reply;
    int32_t status;
    std::string calls;
  } cases[] = {
      {Body().U32(1), "", 0, "norvane_agent_handle.sh [set_spdk_switch] [1]\n"},
      {Body().U32(0).Fill(4), "set_spdk_switch* result=1;value=n;", DA_FAIL, "norvane_agent_handle.sh [set_spdk_switch] [0]\n"},
      {Body().Fill(3), "", DA_ERR_PARA, ""},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.body.size());
    Reply({c.reply.empty() ? "" : "norvane_agent_handle.sh " + c.reply});
    EXPECT_EQ(Send(norvane_agent_set_spdk_switch, 0x925, c.body).status, c.status);
    EXPECT_EQ(CallsOf("norvane_agent_handle.sh"), c.calls);
  }
}

}  // namespace
