#include "handlers/info_collect.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <cjson/cJSON.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "config/oru_sys_val.h"
#include "teska_test_store.h"
#include "utility/norvane_agent_err.h"

namespace {

constexpr const char *kPassword = "Ftp'Pa ss#1";

struct InfoCall {
  std::string body;
  norvane_agent_req_hdr req{};
  norvane_agent_rsp_hdr rsp{};
  InfoCall(int32_t type, uint8_t version, std::string b) : body(std::move(b)) {
    req.type = type;
    req.version = version;
    req.length = static_cast<uint32_t>(body.size());
    req.value = body.empty() ? nullptr : reinterpret_cast<uint8_t *>(body.data());
  }
};

using Handler = int (*)(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *);

// Each case lays a sandbox root and runs a stand-in script or two: some seconds on a loaded machine.
class InfoCollect : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.laid());
    snprintf(g_agent_sys_val.manager_ip, sizeof g_agent_sys_val.manager_ip, "10.1.1.1");
    root_.Write("/secret_stdin",
                "norvane_agent_handle.sh agent_*\nnorvane_agent_handle.sh get_uvi_backup_file*\n");
    SwitchOff();
  }
  void SwitchOff() { root_.Write("/opt/kelvane/agent/conf/pmi.cfg", "rsa_switch=0\n"); }
  // The collection calls of the handle script (background-free in a unit test, but kept exact).
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    std::istringstream in(root_.Calls());
    for (std::string l; std::getline(in, l);) {
      if (l.rfind("norvane_agent_handle.sh", 0) == 0) out.push_back(l);
    }
    return out;
  }
  // No file under the root holds the password.
  void ExpectNoPasswordInRoot() const {
    for (const auto &e : std::filesystem::recursive_directory_iterator(root_.root())) {
      if (!e.is_regular_file()) continue;
      EXPECT_EQ(std::string::npos, conf_test::ReadFile(e.path()).find("Pa ss#1")) << e.path();
    }
  }
  conf_test::Root root_;
};

std::string CollectBody(const std::string &extra = "") {
  return R"({"uviIp":"10.1.1.1","ftp_norvane":"ftp user","reg":"x_norvane_autoback_2","src":"/opt/norvane/vbs/backup/",)"
         R"("dst":"/d'st; rm -rf x","ftpNorvanePasswd":"Ftp'Pa ss#1")" + extra + "}";
}

TEST_F(InfoCollect, EachCommandPassesItsMembersAsArgumentsAndThePasswordOnStdin) {
  struct Case {
    const char *name;
    Handler handler;
    uint8_t version;
    std::string body;
    std::string call;
  } cases[] = {
      {"file collect", agent_file_collect, 3, CollectBody(),
       "norvane_agent_handle.sh [agent_file_collect] [10.1.1.1] [ftp user] [x_norvane_autoback_2] "
       "[/opt/norvane/vbs/backup/] [/d'st; rm -rf x] [3] stdin=***"},
      {"view log collect", agent_view_log_collect, 1,
       R"j({"uviIp":"u'1","ftp_norvane":"f","reg":"*","src":"$(id)","dst":"a b","ftpNorvanePasswd":"Ftp'Pa ss#1"})j",
       "norvane_agent_handle.sh [agent_view_log_collect] [u'1] [f] [*] [$(id)] [a b] [1] stdin=***"},
      {"private log collect", agent_private_log_collect, 2,
       R"({"uviIp":"10.1.1.1","ftpNorvanePasswd":"Ftp'Pa ss#1","ftp_norvane":"f","serviceType":"s t",)"
       R"("moduleName":"m'","label":"l","dst":"d"})",
       "norvane_agent_handle.sh [agent_private_log_collect] [10.1.1.1] [f] [s t] [m'] [l] [d] [2] stdin=***"},
      {"backup from the manager", agent_get_backup_from_uvi, 0,
       R"({"uviIp":"10.1.1.1","ftp_norvane":"f","fileName":"b 1.tar","src":"/","dst":"/x","ftpNorvanePasswd":"Ftp'Pa ss#1"})",
       "norvane_agent_handle.sh [get_uvi_backup_file] [10.1.1.1] [f] [b 1.tar] [/] [/x] stdin=***"},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    root_.Write("/calls", "");
    InfoCall call(0, c.version, c.body);
    c.handler(&call.req, &call.rsp);
    EXPECT_EQ(0, call.rsp.status);
    EXPECT_EQ(0u, call.rsp.length);
    EXPECT_EQ(std::vector<std::string>{c.call}, Calls());
  }
  // A failing script's status is the answer.
  root_.AddReply("norvane_agent_handle.sh agent_file_collect* result=17;value=failed;");
  InfoCall failed(0, 1, CollectBody());
  agent_file_collect(&failed.req, &failed.rsp);
  EXPECT_EQ(17, failed.rsp.status);
  ExpectNoPasswordInRoot();
}

TEST_F(InfoCollect, RefusedBodiesRunNoScript) {
  struct Case {
    const char *name;
    Handler handler;
    std::string body;
    int want;
  } cases[] = {
      {"no body", agent_file_collect, "", DA_ERR_PARA},
      {"not JSON", agent_file_collect, "{\"uviIp\":", DA_ERR_MALLOC_FAIL},
      {"unknown manager", agent_file_collect, R"({"uviIp":"10.9.9.9","ftp_norvane":"f","reg":"norvane_autoback",)"
       R"("src":"/opt/norvane/vbs/backup/","dst":"d","ftpNorvanePasswd":"p"})", DA_ERR_PARA},
      {"empty reg", agent_file_collect, R"({"uviIp":"10.1.1.1","ftp_norvane":"f","reg":"",)"
       R"("src":"/opt/norvane/vbs/backup/","dst":"d","ftpNorvanePasswd":"p"})", DA_ERR_PARA},
      {"src without its slash", agent_file_collect, R"({"uviIp":"10.1.1.1","ftp_norvane":"f","reg":"norvane_autoback",)"
       R"("src":"/opt/norvane/vbs/backup","dst":"d","ftpNorvanePasswd":"p"})", DA_ERR_PARA},
      {"src below an allowed path", agent_file_collect, R"({"uviIp":"10.1.1.1","ftp_norvane":"f","reg":"norvane_autoback",)"
       R"("src":"/opt/norvane/vbs/backup/../../","dst":"d","ftpNorvanePasswd":"p"})", DA_ERR_PARA},
      {"number for a member", agent_file_collect, R"({"uviIp":"10.1.1.1","ftp_norvane":5,"reg":"norvane_autoback",)"
       R"("src":"/opt/norvane/vbs/backup/","dst":"d","ftpNorvanePasswd":"p"})", DA_ERR_PARA},
      {"password missing", agent_file_collect, R"({"uviIp":"10.1.1.1","ftp_norvane":"f","reg":"norvane_autoback",)"
       R"("src":"/opt/norvane/vbs/backup/","dst":"d"})", DA_ERR_PARA},
      {"view log, member missing", agent_view_log_collect,
       R"({"uviIp":"u","ftp_norvane":"f","reg":"r","src":"s","ftpNorvanePasswd":"p"})", DA_ERR_PARA},
      {"view log, not JSON", agent_view_log_collect, "x", DA_ERR_MALLOC_FAIL},
      {"private log, password missing", agent_private_log_collect,
       R"({"uviIp":"u","ftp_norvane":"f","serviceType":"s","moduleName":"m","label":"l","dst":"d"})", DA_ERR_PARA},
      {"private log, label missing", agent_private_log_collect,
       R"({"uviIp":"u","ftp_norvane":"f","serviceType":"s","moduleName":"m","dst":"d","ftpNorvanePasswd":"p"})",
       DA_ERR_PARA},
      {"backup, src below the metadata folder", agent_get_backup_from_uvi,
       R"({"uviIp":"10.1.1.1","ftp_norvane":"f","fileName":"b","src":"/manager_metadata/x","dst":"d","ftpNorvanePasswd":"p"})",
       DA_ERR_PARA},
      {"backup, unknown manager", agent_get_backup_from_uvi,
       R"({"uviIp":"10.1.1.2","ftp_norvane":"f","fileName":"b","src":"/","dst":"d","ftpNorvanePasswd":"p"})", DA_ERR_PARA},
      {"backup, password too long", agent_get_backup_from_uvi,
       R"({"uviIp":"10.1.1.1","ftp_norvane":"f","fileName":"b","src":"/","dst":"d","ftpNorvanePasswd":")" +
           std::string(1024, 'p') + "\"}",
       DA_ERR_PARA},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    InfoCall call(0, 1, c.body);
    c.handler(&call.req, &call.rsp);
    EXPECT_EQ(c.want, call.rsp.status);
  }
  EXPECT_TRUE(Calls().empty());
}

// Only a whole 0 turns encryption off: a text that is no whole number keeps it on.
TEST_F(InfoCollect, SwitchIsOffOnlyForAWholeZero) {
  struct Case {
    const char *line;
    int on;
  };
  constexpr Case kCases[] = {{"rsa_switch=0\n", 0},   {"rsa_switch=1\n", 1},   {"rsa_switch=2\n", 1},
                             {"rsa_switch=off\n", 1}, {"rsa_switch=0x\n", 1}, {"rsa_switch= 0\n", 1}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.line);
    root_.Write("/opt/kelvane/agent/conf/pmi.cfg", c.line);
    EXPECT_EQ(c.on, get_rsa_switch());
  }
}

TEST_F(InfoCollect, WithoutAPassPhraseNoCollectionRuns) {
  // The switch file is gone (the switch counts as on) and the pass-phrase script fails.
  unlink(root_.Path("/opt/kelvane/agent/conf/pmi.cfg").c_str());
  EXPECT_EQ(1, get_rsa_switch());
  root_.AddReply("norvane_agent_handle.sh get_info_collect_key_passwd result=1;value=;");
  struct Case {
    Handler handler;
    std::string body;
    int want;
  } cases[] = {
      {agent_file_collect, CollectBody(), DA_ERR_PARA},
      {agent_view_log_collect, CollectBody(), DA_ERR_PARA},
      {agent_private_log_collect,
       R"({"uviIp":"u","ftp_norvane":"f","serviceType":"s","moduleName":"m","label":"l","dst":"d","ftpNorvanePasswd":"p"})",
       DA_FAIL},
  };
  for (Case &c : cases) {
    InfoCall call(0, 1, c.body);
    c.handler(&call.req, &call.rsp);
    EXPECT_EQ(c.want, call.rsp.status);
  }
  for (const std::string &l : Calls()) EXPECT_NE(std::string::npos, l.find("get_info_collect_key_passwd")) << l;
}

TEST_F(InfoCollect, PrivateTextJoinsThePassPhraseAndWipesTheJsonPassword) {
  const std::string ks = root_.Path("/ks.key");
  ASSERT_EQ(TeskaUseTestConstant(), 0);
  ASSERT_EQ(0, TESKA_CreateKeyStore(ks.c_str()));
  ASSERT_EQ(0, TESKA_Init(nullptr, ks.c_str(), ks.c_str()));
  char *cipher = nullptr;
  uint32_t cipher_len = 0;
  ASSERT_EQ(0, TESKA_Encrypt(50, "phrase 1", 8, &cipher, &cipher_len));
  root_.AddReply(std::string("norvane_agent_handle.sh get_info_collect_key_passwd result=0;value=") + cipher + ";");
  free(cipher);

  struct Case {
    const char *name;
    const char *switch_line;
    std::string want;
  } cases[] = {
      {"switch on", "rsa_switch=1\n", std::string(kPassword) + "@@@phrase 1"},
      {"switch off", "rsa_switch=0\n", kPassword},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    root_.Write("/opt/kelvane/agent/conf/pmi.cfg", c.switch_line);
    cJSON *json = cJSON_Parse(R"({"ftpNorvanePasswd":"Ftp'Pa ss#1"})");
    ASSERT_NE(nullptr, json);
    char priv[1024];
    ASSERT_EQ(0, GetCollectionFtpParam(json, priv, sizeof priv));
    EXPECT_EQ(c.want, priv);
    EXPECT_STREQ("", cJSON_GetObjectItem(json, "ftpNorvanePasswd")->valuestring);
    cJSON_Delete(json);
  }
  // A private text that would not fit is refused and left empty.
  root_.Write("/opt/kelvane/agent/conf/pmi.cfg", "rsa_switch=1\n");
  std::string long_pw = R"({"ftpNorvanePasswd":")" + std::string(1016, 'p') + "\"}";
  cJSON *json = cJSON_Parse(long_pw.c_str());
  char priv[1024];
  EXPECT_EQ(1, GetCollectionFtpParam(json, priv, sizeof priv));
  EXPECT_EQ('\0', priv[0]);
  cJSON_Delete(json);

  // A text this node's key did not make falls back to the old domain's master key, which is absent here.
  root_.AddReply("norvane_agent_handle.sh get_info_collect_key_passwd result=0;value=00ff;");
  shell_rsp phrase;
  EXPECT_EQ(1, agent_info_collect_way_analysis(&phrase));
  EXPECT_EQ('\0', phrase.value[0]);
}

}  // namespace
