// Command 0xb24 on real ini files in a sandbox root, with the stand-in notification script of "ccdbx"
// (the laid process table) and the stand-in multi_pool_oper.sh of the per-record writers.
#include <gtest/gtest.h>
#include <string.h>

#include "daz/daz_bodies.h"
#include "daz/daz_global_cfg.h"
#include "daz/daz_test_support.h"
#include "utility/norvane_agent_err.h"

namespace {

using daz_test::Rec;
using daz_test::Records;
using rtc_test::Body;
using rtc_test::Call;

constexpr const char *kCcdbxCfg = "/opt/norvane/infrastructure/ccdbx/config/ccdb_server.cfg";
constexpr const char *kNotify = "ccdb_server_process_handle.sh";

// Head (288 bytes) and, when given, the parameter block {u16 count, records}.
std::vector<uint8_t> Req(const std::string &pt, const std::string &action, const std::string &failed,
                         const std::vector<Rec> *recs = nullptr, int count_delta = 0) {
  Body b;
  b.Text(pt, 32).Text(action, 32).Text(failed, 32).Fill(192);
  if (recs != nullptr) {
    auto r = Records(*recs);
    b.U16(static_cast<uint16_t>(static_cast<int>(r.size()) + count_delta)).Raw(r.data(), r.size());
  }
  return b.bytes();
}

class GlobalCfg : public daz_test::Fixture {
 protected:
  int Run(const std::vector<uint8_t> &body) {
    Call call(0xb24, 0, body);
    OprerateGlobalCfgChange(&call.req, &call.rsp);
    EXPECT_EQ(call.rsp.length, 0u);
    return call.rsp.status;
  }
};

TEST_F(GlobalCfg, TransactionPhases) {
  const std::string before = "[GLOBAL]\na=1\nb=2\n";
  const std::vector<Rec> change = {{"a", "5"}, {"c", "x y"}};
  const std::vector<Rec> restore = {{"a", "1"}};
  const std::vector<Rec> semicolon = {{"a", "7"}, {"b", "1;reboot"}};
  struct Case {
    const char *name;
    std::vector<uint8_t> body;
    std::vector<std::string> replies;
    int status;
    std::string file;
    std::string notify;
  } cases[] = {
      {"check passes the text as one argument", Req("ccdbx", "check", "", &change), {}, 0, before,
       "ccdb_server_process_handle.sh [check] [a=5@c=x y]\n"},
      {"check answers the script's status", Req("ccdbx", "check", "", &change),
       {"ccdb_server_process_handle.sh check* result=77;value=x;"}, 77, before,
       "ccdb_server_process_handle.sh [check] [a=5@c=x y]\n"},
      {"preCommit reads no block", Req("ccdbx", "preCommit", ""), {}, 0, before,
       "ccdb_server_process_handle.sh [pre_transfer]\n"},
      {"commit adds keys", Req("ccdbx", "commit", "", &change), {}, 0, "[GLOBAL]\nc=x y\na=5\nb=2\n",
       "ccdb_server_process_handle.sh [transfer]\n"},
      {"commit with ';' leaves the file", Req("ccdbx", "commit", "", &semicolon), {}, DA_ERR_WRITE_NORVANE_FILE, before,
       ""},
      {"abort after commit restores", Req("ccdbx", "abort", "commit", &restore), {}, 0, "[GLOBAL]\na=1\nb=2\n",
       "ccdb_server_process_handle.sh [notify_fail] [transfer]\n"},
      {"abort after preCommit", Req("ccdbx", "abort", "preCommit"), {}, 0, before,
       "ccdb_server_process_handle.sh [notify_fail] [pre_transfer]\n"},
      {"abort naming no row", Req("ccdbx", "abort", "nothing"), {}, 1, before, ""},
      {"refreshCfg only replaces", Req("ccdbx", "refreshCfg", "", &change), {}, 0, "[GLOBAL]\na=5\nb=2\n", ""},
      {"pair without a row", Req("osd", "abort", "commit", &change), {}, 1, before, ""},
      {"short head", std::vector<uint8_t>(287, 0), {}, DA_ERR_PARA, before, ""},
      {"block longer than the body", Req("ccdbx", "commit", "", &change, 1), {}, DA_ERR_PARA, before, ""},
      {"no block where one is needed", Req("ccdbx", "commit", ""), {}, DA_ERR_PARA, before, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    root_.Write(kCcdbxCfg, before);
    root_.Write("/replies", "");
    ClearCalls();
    for (const auto &r : c.replies) root_.AddReply(r);
    EXPECT_EQ(Run(c.body), c.status);
    EXPECT_EQ(root_.Read(kCcdbxCfg), c.file);
    EXPECT_EQ(CallsOf(kNotify), c.notify);
  }
}

TEST_F(GlobalCfg, CommitRefreshesTheFileForTheMonitor) {
  root_.Write(kCcdbxCfg, "[GLOBAL]\n");
  const std::vector<Rec> recs = {{"k", "v"}};
  EXPECT_EQ(Run(Req("ccdbx", "commit", "", &recs)), 0);
  EXPECT_NE(CallsRel().find(std::string("component_process_monitor.sh [refresh_cfg] [") + kCcdbxCfg + "]"),
            std::string::npos);
}

TEST_F(GlobalCfg, RecordsFailingTheCheck) {
  root_.Write(kCcdbxCfg, "[GLOBAL]\na=1\n");
  Body bad;
  bad.Text("ccdbx", 32).Text("commit", 32).Text("", 32).Fill(192);
  bad.U16(50).Text("a", 48).U16(0);  // value length 0
  EXPECT_EQ(Run(bad.bytes()), 1);
  EXPECT_EQ(root_.Read(kCcdbxCfg), "[GLOBAL]\na=1\n");
  EXPECT_EQ(root_.Calls(), "");
}

TEST_F(GlobalCfg, MissingOrUnsafeTableEntries) {
  const std::vector<Rec> recs = {{"a", "2"}};
  root_.Write(kCcdbxCfg, "[GLOBAL]\na=1\n");
  root_.Write("/opt/kelvane/agent/conf/daz_process_para_info.cfg",
              std::string("ccdbx_processConfigFile=") + kCcdbxCfg + "\nccdbx_processNotifyScriptPath=/x/y.sh|reboot\n");
  EXPECT_EQ(Run(Req("ccdbx", "preCommit", "")), 1);
  EXPECT_EQ(Run(Req("ccdbx", "refreshCfg", "", &recs)), 0);  // refreshCfg needs no script
  EXPECT_EQ(root_.Read(kCcdbxCfg), "[GLOBAL]\na=2\n");
  root_.Write("/opt/kelvane/agent/conf/daz_process_para_info.cfg", "");
  EXPECT_EQ(Run(Req("ccdbx", "refreshCfg", "", &recs)), 1);
  EXPECT_EQ(Run(Req("cm", "refreshCfg", "", &recs)), 1);
}

TEST_F(GlobalCfg, PerRecordWritersStopAtTheFirstFailure) {
  const std::vector<Rec> recs = {{"k1", "1"}, {"k2", "2"}, {"k3", "3"}};
  root_.AddReply("multi_pool_oper.sh refresh_config_file*k2* result=1;value=x;");
  EXPECT_EQ(Run(Req("osd", "refreshCfg", "", &recs)), 1);
  const std::string calls = CallsOf("multi_pool_oper.sh");
  EXPECT_NE(calls.find("[k1]"), std::string::npos);
  EXPECT_NE(calls.find("[k2]"), std::string::npos);
  EXPECT_EQ(calls.find("[k3]"), std::string::npos);
  EXPECT_NE(calls.find("[NRV_GLOBAL]"), std::string::npos);
  ClearCalls();
  root_.Write("/replies", "");
  EXPECT_EQ(Run(Req("ardenel", "refreshCfg", "", &recs)), 0);
  EXPECT_NE(CallsOf("multi_pool_oper.sh").find("[k3]"), std::string::npos);
}

TEST(GlobalCfgParamText, ItemsThatFit) {
  struct Case {
    const char *name;
    std::vector<Rec> recs;
    int ret;
    std::string text;
  } cases[] = {
      {"two items", {{"a", "1"}, {"b", "2"}}, 0, "a=1@b=2"},
      {"an item over 255 characters fails", {{"a", std::string(254, 'v')}}, 1, ""},
      // Four items of 251 characters fill 1004; the fifth does not fit, the short sixth still does.
      {"items past 1023 are left out",
       {{"a", std::string(248, 'v')}, {"b", std::string(248, 'v')}, {"c", std::string(248, 'v')},
        {"d", std::string(248, 'v')}, {"e", std::string(248, 'v')}, {"f", "1"}},
       0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Records(c.recs);
    char out[1024] = {0};
    EXPECT_EQ(GetParamStr(reinterpret_cast<const parameter *>(r.data()), static_cast<nrv_u32>(r.size()), out, sizeof(out)),
              c.ret);
    if (c.ret != 0) continue;
    std::string s(out);
    EXPECT_LE(s.size(), 1023u);
    if (!c.text.empty()) {
      EXPECT_EQ(s, c.text);
    } else {
      EXPECT_EQ(s.find("e="), std::string::npos);
      EXPECT_EQ(s.substr(s.size() - 4), "@f=1");
    }
  }
}

}  // namespace
