#include "handlers/bmc_account.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "config/runtime_cfg_test_support.h"
#include "handlers/arp_osc_rp_filter.h"
#include "teska_test_store.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_req.h"

namespace {

using rtc_test::Body;
using rtc_test::Call;

constexpr const char *kRest = "/opt/kelvane/agent/script/norvane_send_rest_to_rest_server.sh";

class Bmc : public rtc_test::Fixture {
 protected:
  void SetUp() override {
    rtc_test::Fixture::SetUp();
    std::string ks = root_.Path("/ks.key");
    ASSERT_EQ(TeskaUseTestConstant(), 0);
    ASSERT_EQ(TESKA_CreateKeyStore(ks.c_str()), 0);
    ASSERT_EQ(TESKA_Init(nullptr, ks.c_str(), ks.c_str()), 0);
    root_.Write("/secret_stdin", "norvane_send_rest_to_rest_server.sh *\n", 0644);
    ClearCalls();
  }
  void TearDown() override {
    NrvSetFreeArpPeriodSetter(nullptr);
    rtc_test::Fixture::TearDown();
  }
  static std::string Enc(const std::string &plain, uint32_t domain = BMC_KEY_DOMAIN) {
    char *c = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(TESKA_Encrypt(domain, plain.data(), static_cast<uint32_t>(plain.size()), &c, &n), 0);
    std::string out(c, n);
    free(c);
    return out;
  }
  std::string AccountFile() const { return root_.Read("/opt/kelvane/agent/conf/bmc_accout.cfg"); }
  // Replaces the REST stand-in by one that keeps what it reads on standard input (with the 0x1F
  // separators shown as '|') and answers reply.
  void CaptureStdin(const std::string &reply) {
    root_.Write(kRest, "", 0755);
    conf_test::WriteFile(root_.Path(kRest),
                         "#!/bin/bash\nIFS= read -r line\nprintf '%s' \"${line//$'\\x1f'/|}\" > '" +
                             root_.Path("/stdin_seen") + "'\necho '" + reply + "'\n",
                         0755);
  }
  std::string StdinSeen() const { return root_.Read("/stdin_seen"); }
  // No plain password in the run log.
  void ExpectNotLogged(const std::vector<std::string> &secrets) {
    std::string log = RunLog();
    for (const std::string &s : secrets) EXPECT_EQ(log.find(s), std::string::npos) << s;
  }
};

TEST_F(Bmc, AccountFileIsReplacedWholeAndPrivate) {
  ASSERT_EQ(SyncBmcNewPwd2Cfg("admin", "c1"), 0);
  EXPECT_EQ(AccountFile(), "accout=admin\npassword=c1\nstatus=0\n");
  struct stat st{};
  ASSERT_EQ(stat(root_.Path("/opt/kelvane/agent/conf/bmc_accout.cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A write that cannot happen keeps the old file whole.
  ASSERT_EQ(mkdir(root_.Path("/opt/kelvane/agent/conf/bmc_accout.cfg.tmp").c_str(), 0700), 0);
  EXPECT_EQ(SyncBmcNewPwd2Cfg("admin", "c2"), 1);
  EXPECT_EQ(AccountFile(), "accout=admin\npassword=c1\nstatus=0\n");
  rmdir(root_.Path("/opt/kelvane/agent/conf/bmc_accout.cfg.tmp").c_str());

  // A line break would forge a key of the file.
  EXPECT_EQ(SyncBmcNewPwd2Cfg("admin\npassword=x", "c3"), 1);
  EXPECT_EQ(SyncBmcNewPwd2Cfg("admin", "c3\nstatus=1"), 1);
  EXPECT_EQ(AccountFile(), "accout=admin\npassword=c1\nstatus=0\n");
}

TEST_F(Bmc, SyncPushedPassword) {
  const std::string cipher = Enc("Pushed#1");
  std::string user64(64, 'u');
  struct Case {
    const char *name;
    Body body;
    int32_t status;
    std::string file;
  } cases[] = {
      {"short body", Body().Text("admin", 64).Text(cipher, 255), DA_ERR_PARA, ""},
      {"stored as sent", Body().Text("admin", 64).Text(cipher, 256), DA_OK,
       "accout=admin\npassword=" + cipher + "\nstatus=0\n"},
      {"a 64-byte name is taken whole", Body().Text(user64, 64).Text("abc", 256).Fill(8), DA_OK,
       "accout=" + user64 + "\npassword=abc\nstatus=0\n"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    unlink(root_.Path("/opt/kelvane/agent/conf/bmc_accout.cfg").c_str());
    Call call(0xB21, 0, c.body.bytes());
    EXPECT_EQ(sync_bmc_new_password(&call.req, &call.rsp), c.status);
    EXPECT_EQ(call.rsp.status, c.status);
    EXPECT_EQ(call.rsp.length, 0u);
    EXPECT_EQ(AccountFile(), c.file);
  }
  Call none(0xB21, 0, {});
  none.req.value = nullptr;
  EXPECT_EQ(sync_bmc_new_password(&none.req, &none.rsp), DA_ERR_PARA);
}

TEST_F(Bmc, ChassisIdAsksWithThePasswordOnStdinOnly) {
  const std::string plain = "Chassis#Pw1";
  struct Case {
    const char *name;
    std::string file;   // account file, empty: none
    std::string reply;  // REST stand-in's answer
    int32_t status;
    std::string body;
    bool runs;
  } cases[] = {
      {"no account yet", "", "", DA_ERR_GET_LUMAC_ACCOUNT_PASSWORD_FAILED, "", false},
      {"no password key", "accout=root\nstatus=0\n", "", DA_ERR_GET_LUMAC_ACCOUNT_PASSWORD_FAILED, "", false},
      {"cipher of another domain", "accout=root\npassword=" + Enc(plain, 7) + "\n", "",
       DA_ERR_GET_LUMAC_ACCOUNT_PASSWORD_FAILED, "", false},
      {"BMC refuses", "accout=root\npassword=" + Enc(plain) + "\n", "result=3;value=x;", 3, "", true},
      {"chassis id", "accout=root\npassword=" + Enc(plain) + "\n", "result=0;value=1234;", DA_OK, "1234", true},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    ClearCalls();
    root_.Write("/opt/kelvane/agent/conf/bmc_accout.cfg", c.file);
    if (c.file.empty()) unlink(root_.Path("/opt/kelvane/agent/conf/bmc_accout.cfg").c_str());
    root_.Write("/replies", "norvane_send_rest_to_rest_server.sh * " + c.reply + "\n", 0644);
    Call call(0xB19, 0, {});
    EXPECT_EQ(query_chassisId_from_redfish(&call.req, &call.rsp), c.status);
    EXPECT_EQ(call.rsp.status, c.status);
    if (c.body.empty()) {
      EXPECT_EQ(call.rsp.length, 0u);
    } else {
      ASSERT_EQ(call.rsp.length, static_cast<uint32_t>(BMC_CHASSIS_RSP_LEN));
      EXPECT_STREQ(reinterpret_cast<char *>(call.rsp.value), c.body.c_str());
    }
    EXPECT_EQ(CallsOf("norvane_send_rest_to_rest_server.sh"),
              c.runs ? "norvane_send_rest_to_rest_server.sh [[fe80::9e7d:a3ff:fe28:6ffb%veth]] [ChassisId] stdin=***\n"
                     : "");
  }
  // What the script reads: the account, 0x1F, the plain password.
  CaptureStdin("result=0;value=77;");
  Call call(0xB19, 0, {});
  EXPECT_EQ(query_chassisId_from_redfish(&call.req, &call.rsp), DA_OK);
  EXPECT_EQ(StdinSeen(), "root|" + plain);
  ExpectNotLogged({plain});
}

Body Modify(const std::string &user, const std::string &cur, const std::string &next) {
  return Body().Text(user, 64).Text(cur, 256).Text(next, 256);
}

TEST_F(Bmc, ModifyPasswordOnTheBmc) {
  const std::string cur = "Old#Pw1", next = "New#Pw2";
  const std::string cur_c = Enc(cur), next_c = Enc(next);
  const std::string old_file = "accout=root\npassword=" + cur_c + "\nstatus=0\n";
  const std::string new_file = "accout=root\npassword=" + next_c + "\nstatus=0\n";
  struct Case {
    const char *name;
    Body body;
    std::string reply;
    int32_t status;
    int32_t cause;  // -1: no body
    bool runs;
    bool wiped;
    std::string file;
  } cases[] = {
      {"short body", Body().Text("root", 64).Text(cur_c, 256).Text(next_c, 255), "", DA_ERR_PARA, -1, false, false,
       old_file},
      {"empty new password", Modify("root", cur_c, ""), "", DA_ERR_PARA, -1, false, false, old_file},
      {"empty user", Modify("", cur_c, next_c), "", DA_ERR_PARA, -1, false, false, old_file},
      {"current does not decrypt", Modify("root", "00ff", next_c), "", DA_ERR_INNER_ERROR, 5, false, true, old_file},
      {"new does not decrypt", Modify("root", cur_c, Enc(next, 9)), "", DA_ERR_INNER_ERROR, 5, false, true,
       old_file},
      {"cause out of range", Modify("root", cur_c, next_c), "result=23;value=x;", DA_ERR_LUMAC_INNER_ERROR, 5, true,
       true, old_file},
      {"cause in range", Modify("root", cur_c, next_c), "result=7;value=x;", DA_ERR_LUMAC_INNER_ERROR, 7, true, true,
       old_file},
      {"upper bound", Modify("root", cur_c, next_c), "result=20;value=x;", DA_ERR_LUMAC_INNER_ERROR, 20, true, true,
       old_file},
      {"changed", Modify("root", cur_c, next_c), "result=0;value=x;", DA_OK, -1, true, true, new_file},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    ClearCalls();
    root_.Write("/opt/kelvane/agent/conf/bmc_accout.cfg", old_file);
    root_.Write("/replies", "norvane_send_rest_to_rest_server.sh * " + c.reply + "\n", 0644);
    std::vector<uint8_t> sent = c.body.bytes();
    Call call(0xB310, 0, sent);
    EXPECT_EQ(ModifyLumacPassword(&call.req, &call.rsp), c.status);
    EXPECT_EQ(call.rsp.status, c.status);
    if (c.cause < 0) {
      EXPECT_EQ(call.rsp.length, 0u);
    } else {
      ASSERT_EQ(call.rsp.length, static_cast<uint32_t>(BMC_MODIFY_RSP_LEN));
      int32_t cause = 0;
      memcpy(&cause, call.rsp.value, 4);
      EXPECT_EQ(cause, c.cause);
      EXPECT_EQ(std::vector<uint8_t>(call.rsp.value + 4, call.rsp.value + BMC_MODIFY_RSP_LEN),
                std::vector<uint8_t>(BMC_MODIFY_RSP_LEN - 4, 0));
    }
    EXPECT_EQ(CallsOf("norvane_send_rest_to_rest_server.sh"),
              c.runs ? "norvane_send_rest_to_rest_server.sh [bmc] [modifyLumacPwd] stdin=***\n" : "");
    std::vector<uint8_t> left(call.body.begin(), call.body.begin() + static_cast<long>(sent.size()));
    if (c.wiped) {
      EXPECT_EQ(left, std::vector<uint8_t>(sent.size(), 0));
    } else {
      EXPECT_EQ(left, sent);
    }
    EXPECT_EQ(AccountFile(), c.file);
  }
  CaptureStdin("result=0;value=x;");
  Call call(0xB310, 0, Modify("root", cur_c, next_c).bytes());
  EXPECT_EQ(ModifyLumacPassword(&call.req, &call.rsp), DA_OK);
  EXPECT_EQ(StdinSeen(), "root|" + cur + "|" + next);
  ExpectNotLogged({cur, next});
}

TEST_F(Bmc, ModifyKeepsTheStatusWhenTheFileCannotBeWritten) {
  const std::string cur_c = Enc("a"), next_c = Enc("b");
  root_.Write("/replies", "norvane_send_rest_to_rest_server.sh * result=0;value=x;\n", 0644);
  root_.Write("/opt/kelvane/agent/conf/bmc_accout.cfg", "accout=root\npassword=" + cur_c + "\nstatus=0\n");
  ASSERT_EQ(mkdir(root_.Path("/opt/kelvane/agent/conf/bmc_accout.cfg.tmp").c_str(), 0700), 0);
  Call call(0xB310, 0, Modify("root", cur_c, next_c).bytes());
  EXPECT_EQ(ModifyLumacPassword(&call.req, &call.rsp), DA_ERR_INNER_ERROR);
  EXPECT_EQ(call.rsp.length, 0u);
  EXPECT_EQ(AccountFile(), "accout=root\npassword=" + cur_c + "\nstatus=0\n");
  rmdir(root_.Path("/opt/kelvane/agent/conf/bmc_accout.cfg.tmp").c_str());
}

TEST(BmcCause, KeptWithinOneToTwenty) {
  struct {
    int code, cause;
  } cases[] = {{0, 5}, {1, 1}, {20, 20}, {21, 5}, {-3, 5}, {500005, 5}};
  for (auto c : cases) EXPECT_EQ(BmcErrorCause(c.code), c.cause) << c.code;
}

int g_seen_period = -1;

TEST_F(Bmc, ArpPeriodGoesToTheSender) {
  Call none(0xB22, 0, Body().Fill(4).bytes());
  EXPECT_EQ(NorvaneAgentModifyArpPeriod(&none.req, &none.rsp), DA_FAIL);  // no sender registered
  NrvSetFreeArpPeriodSetter([](nrv_u32 p) {
    g_seen_period = static_cast<int>(p);
    return p == 9 ? 33 : 0;
  });
  struct Case {
    Body body;
    int32_t status;
    int period;
  } cases[] = {
      {Body().Fill(3), DA_ERR_PARA, -1},
      {Body().U32(htonl(30)), DA_OK, 30},
      {Body().U32(htonl(9)).Fill(4), 33, 9},
  };
  for (auto &c : cases) {
    g_seen_period = -1;
    Call call(0xB22, 0, c.body.bytes());
    EXPECT_EQ(NorvaneAgentModifyArpPeriod(&call.req, &call.rsp), c.status);
    EXPECT_EQ(call.rsp.status, c.status);
    EXPECT_EQ(g_seen_period, c.period);
  }
}

TEST_F(Bmc, OscCleanUpAndRpFilter) {
  struct {
    const char *reply;
    int32_t status;
  } cases[] = {{"result=0;value=x;", DA_OK}, {"result=2;value=x;", DA_FAIL}};
  for (auto &c : cases) {
    ClearCalls();
    root_.Write("/replies", std::string("norvane_agent_handle.sh clean_osc_related_conf ") + c.reply + "\n", 0644);
    Call call(0x800, 0, {});
    EXPECT_EQ(clean_osc_related_conf_files(&call.req, &call.rsp), c.status);
    EXPECT_EQ(call.rsp.status, c.status);
    EXPECT_EQ(CallsOf("norvane_agent_handle.sh"), "norvane_agent_handle.sh [clean_osc_related_conf]\n");
  }
  ClearCalls();
  SetSystemRpFliterPara();
  EXPECT_EQ(CallsOf("agent_operate_sys.sh"), "agent_operate_sys.sh [change_sys_rp_filter_for_qirt]\n");
}

}  // namespace
