// Every script call of the agent that carries a secret (a key, a password, a decrypted text), one row
// each: the real handler and script runner against the sandbox's stand-ins, which look at their own
// /proc/PID/cmdline and /proc/PID/environ, and at those of every process above them, as another account
// would (ROOT/secret_watch, sandbox/scripts/standin.sh). No row's secret stands on a command line or in
// an environment, and the script that needs it reads it on its standard input. A call that would have
// to put a secret on its command line is refused before anything runs.
//
// A new call with a secret adds its row here; a line that marks a secret word is refused by the runner
// itself (oru_cmd_mask.h), and the stand-in's check covers every call a row makes.
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cfgclient/cfg_adapter.h"
#include "cfgclient/cfgclient_config.h"
#include "config/runtime_cfg_test_support.h"
#include "config/oru_conf_var.h"
#include "config/oru_sys_val.h"
#include "core/agent_tls.h"
#include "disk/hw_alarm_bmc.h"
#include "disk/hw_alarm_tavirn.h"
#include "disk_health/temperature.h"
#include "dyn_param/dyn_param.h"
#include "handlers/bmc_account.h"
#include "handlers/info_collect.h"
#include "handlers/manager_upload.h"
#include "handlers/node_service.h"
#include "handlers/sys_para.h"
#include "manager/stand_in_manager.h"
#include "net_module/net_host_op.h"
#include "norvane_tesk.h"
#include "teska.h"
#include "teska_test_store.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_child.h"
#include "utility/oru_shell.h"

namespace {

// The secrets of the rows: distinct texts that no other word of a call holds.
constexpr const char *kMasterKey = "Mk150-old-domain-7f3a";
constexpr const char *kPhrase = "Phr4se-collect-91c2";
constexpr const char *kFtpPassword = "Ftp-Pw-5d8e";
constexpr const char *kSecret = "S3cret-value-a41b";
constexpr const char *kTlsPassword = "Tls-Pw-63e0";
constexpr const char *kBmcPassword = "Bmc-Pw-2c77";
constexpr const char *kBmcNewPassword = "Bmc-New-Pw-90fd";

constexpr const char *kPrimary = "/opt/norvane/agent/conf/tesk/conf/primary_ks.key";
constexpr const char *kStandby = "/opt/norvane/agent/conf/tesk/bkp/standby_ks.key";

using rtc_test::Body;
using rtc_test::Call;

// One parameter record {key[48], value_len, value and its NUL}, value_len in host or network order.
Body &Record(Body &b, const std::string &key, const std::string &value, bool big_endian) {
  b.Text(key, 48);
  const uint16_t n = static_cast<uint16_t>(value.size() + 1);
  big_endian ? b.U16Be(n) : b.U16(n);
  return b.Text(value, value.size() + 1);
}

std::vector<uint8_t> Bytes(const std::string &text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// "set system parameter" and its siblings: u16 big-endian area length, then the records.
std::vector<uint8_t> SysParams(const std::string &key, const std::string &value) {
  Body rec;
  Record(rec, key, value, true);
  Body body;
  body.U16Be(static_cast<uint16_t>(rec.size())).Raw(rec.bytes().data(), rec.size());
  return body.bytes();
}

std::vector<uint8_t> CloudBackupBody(Body tlv) {
  Body b;
  b.Text("Comp", 64).U32(12).Text("Proc", 32).Fill(64).U16(0).Text("sec", 64).Fill(1);
  b.U16(static_cast<uint16_t>(tlv.size())).Raw(tlv.bytes().data(), tlv.size());
  return b.bytes();
}

std::vector<uint8_t> RoceBody(const std::string &key, const std::string &value) {
  Body rec;
  Record(rec, key, value, false);
  Body b;
  b.Fill(8).U32(1).U32(static_cast<uint32_t>(rec.size())).Raw(rec.bytes().data(), rec.size());
  return b.bytes();
}

std::vector<uint8_t> CollectBody(const char *handler_members) {
  return Bytes(std::string(R"({"uviIp":"10.1.1.1","ftp_norvane":"ftp user",)") + handler_members +
               R"(,"ftpNorvanePasswd":")" + kFtpPassword + "\"}");
}

struct Row {
  const char *site;                 // the call site, as docs/scripts.md names its call
  std::vector<std::string> secrets;  // what the stand-ins look for
  std::function<void()> run;         // drives the agent's own code with them
  // The stand-in's lines of the calls that read a secret on standard input; none where the agent refuses
  // to make the call.
  std::vector<std::string> got;
};

class SecretCalls : public rtc_test::Fixture {
 protected:
  SecretCalls() : rtc_test::Fixture(std::vector<std::string>{"67-info-collect.sh"}) {}
  void SetUp() override {
    rtc_test::Fixture::SetUp();
    if (HasFatalFailure()) return;
    snprintf(g_agent_sys_val.manager_ip, sizeof g_agent_sys_val.manager_ip, "10.1.1.1");
    // The calls that carry their secret on standard input without a last word that says so.
    root_.Write("/secret_stdin",
                "norvane_agent_handle.sh agent_*\nnorvane_agent_handle.sh get_uvi_backup_file*\n"
                "norvane_agent_handle.sh upload_file_to_manager*\nnorvane_agent_handle.sh get_ssl_passwd_by_key\n"
                "norvane_send_rest_to_rest_server.sh bmc modifyLumacPwd\n"
                "norvane_send_rest_to_rest_server.sh *ChassisId\nnorvane_send_rest_to_rest_server.sh *Redfish\n"
                "norvane_agent_alarm.sh *\nget_expanders_from_redfish.sh *\n");
    KeyStores();
    BmcAccount();
  }
  void TearDown() override {
    NORVANE_TESK_Finalize();
    NORVANE_TESK_SetKdfConstant(nullptr);
    rtc_test::Fixture::TearDown();
  }

  // The node's key store with master key 0 of the old domain 150, loaded as the agent loads it; the
  // key-management agent library on the same pair.
  void KeyStores() {
    ASSERT_EQ(TeskaUseTestConstant(), 0);
    const std::string primary = root_.Path(kPrimary), standby = root_.Path(kStandby);
    std::filesystem::create_directories(std::filesystem::path(primary).parent_path());
    std::filesystem::create_directories(std::filesystem::path(standby).parent_path());
    ASSERT_EQ(NORVANE_TESK_CreateKeyStoreFiles(primary.c_str(), standby.c_str()), 0);
    ASSERT_EQ(NORVANE_TESK_RegisterFileMk(primary.c_str(), standby.c_str(), 150, 0,
                                          reinterpret_cast<const unsigned char *>(kMasterKey), strlen(kMasterKey)),
              0);
    ASSERT_EQ(NORVANE_TESK_Initialize("UVO"), 0);
    ASSERT_EQ(TESKA_Init(nullptr, primary.c_str(), standby.c_str()), 0);
  }
  static std::string Cipher(const char *plain) {
    char *c = nullptr;
    uint32_t n = 0;
    if (TESKA_Encrypt(BMC_KEY_DOMAIN, plain, static_cast<uint32_t>(strlen(plain)), &c, &n) != 0) return "";
    std::string out(c, n);
    free(c);
    return out;
  }
  // The BMC account file: the password enciphered as the management service stores it.
  void BmcAccount() const {
    const std::string c = Cipher(kBmcPassword);
    ASSERT_FALSE(c.empty());
    root_.Write("/opt/kelvane/agent/conf/bmc_accout.cfg", "accout=bmc user\npassword=" + c + "\nstatus=0\n");
  }

  // The stand-ins' lines since the last Clear: every one shows no secret on a command line or in an
  // environment; those of the calls that read one on standard input are returned without that count.
  std::vector<std::string> Got() const {
    std::vector<std::string> got;
    std::istringstream in(root_.Read("/secret_seen"));
    for (std::string l; std::getline(in, l);) {
      const size_t at = l.rfind(" | ");
      EXPECT_NE(at, std::string::npos) << l;
      if (at == std::string::npos) continue;
      EXPECT_EQ(l.substr(at, l.find(" stdin=", at) - at), " | argv=0 environ=0") << l;
      if (l.substr(l.rfind(" stdin=")) != " stdin=0") got.push_back(l);
    }
    return got;
  }
  void Clear(const std::vector<std::string> &secrets) const {
    std::string watch;
    for (const std::string &s : secrets) watch += s + "\n";
    root_.Write("/secret_watch", watch);
    root_.Write("/secret_seen", "");
    root_.Write("/calls", "");
  }
};

// The stand-in's look: a secret on the script's own command line, on that of the shell that runs it, in
// its environment, or on its standard input is each seen where it stands.
TEST_F(SecretCalls, TheStandInSeesWhatAnotherAccountWould) {
  const std::string script = root_.Path("/opt/kelvane/agent/script/norvane_agent_handle.sh");
  struct Case {
    const char *name;
    std::function<void()> run;
    const char *seen;
  } cases[] = {
      {"an argument", [&] { shell_rsp rsp{}; shell_operate((script + " probe " + kSecret).c_str(), &rsp, 10); },
       "norvane_agent_handle.sh [probe] [S3cret-value-a41b] | argv=1 environ=0 stdin=0"},
      // Two commands, so that bash does not hand its process to the script.
      {"the command line of the shell above", [&] {
         OM_ReadBufByCmd((script + " probe; true " + kSecret).c_str(), 10, nullptr, 0, nullptr);
       }, "norvane_agent_handle.sh [probe] | argv=1 environ=0 stdin=0"},
      {"the environment", [&] {
         setenv("NRV_PROBE", kSecret, 1);
         shell_rsp rsp{};
         shell_operate((script + " probe").c_str(), &rsp, 10);
         unsetenv("NRV_PROBE");
       }, "norvane_agent_handle.sh [probe] | argv=0 environ=1 stdin=0"},
      {"standard input", [&] {
         nrv_s32 status = 0;
         shell_operate_value_on_stdin((script + " probe").c_str(), kSecret, &status, nullptr, 0, 10);
       }, "norvane_agent_handle.sh [probe] [value_on_stdin] stdin=*** | argv=0 environ=0 stdin=1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Clear({kSecret});
    c.run();
    EXPECT_EQ(root_.Read("/secret_seen"), std::string(c.seen) + "\n");
  }
}

TEST_F(SecretCalls, NoSecretOnACommandLineOrInAnEnvironment) {
  const std::string handle = "norvane_agent_handle.sh ";
  const std::string rest = "norvane_send_rest_to_rest_server.sh ";
  // The BMC's REST endpoint, as the stand-in records it.
  const std::string bmc = "[[fe80::9e7d:a3ff:fe28:6ffb%veth]]";
  root_.AddReply("norvane_agent_handle.sh get_info_collect_key_passwd result=0;value=00ff;");  // not this node's
  root_.AddReply(std::string("norvane_agent_handle.sh get_info_collect_key_passwd?* result=0;value=") + kPhrase + ";");
  root_.AddReply("norvane_agent_handle.sh get_ssl_passwd result=0;value=00ff;");
  root_.AddReply(std::string("norvane_agent_handle.sh get_ssl_passwd_by_key result=0;value=") + kTlsPassword + ";");
  root_.AddReply("norvane_agent_handle.sh query_cluster_sn result=0;value=SN1;");
  root_.AddReply(rest + "* result=0;value={};");
  root_.AddReply(rest + "*ChassisId result=0;value=3;");
  root_.AddReply("norvane_agent_alarm.sh get_blade_id_from_redfish result=0;value=1;");
  const std::string with_phrase = " | argv=0 environ=0 stdin=2";  // the FTP password and the pass phrase
  const std::string one = " | argv=0 environ=0 stdin=1";
  nrv_test::StandInManager mgr;
  ASSERT_TRUE(mgr.Start(nrv_test::ManagerOptions())) << mgr.Error();
  mgr.SetAnswer(ORU_MANAGER_OP_GET_UPLOAD_PASSWD, nrv_test::ManagerAnswer::Status(0, kSecret));

  auto handler = [](int (*h)(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *), uint16_t type, uint8_t version,
                    std::vector<uint8_t> body, int32_t want) {
    return [=] {
      Call call(type, version, body);
      h(&call.req, &call.rsp);
      EXPECT_EQ(call.rsp.status, want);
    };
  };
  // One pass of a hardware monitor.
  auto monitor = [](void *(*init)(int), int (*execute)(void *), int (*destroy)(void *)) {
    return [=] {
      void *ctx = init(0);
      (void)execute(ctx);
      destroy(ctx);
    };
  };
  const Row rows[] = {
      {"norvane_agent_handle.sh get_info_collect_key_passwd (the old domain's master key), file collect 0x459 v1",
       {kMasterKey, kPhrase, kFtpPassword},
       [&] {
         root_.Write("/opt/kelvane/agent/conf/pmi.cfg", "rsa_switch=1\n");
         handler(agent_file_collect, 0x459, 1,
                 CollectBody(R"("reg":"x_norvane_autoback_2","src":"/opt/norvane/vbs/backup/","dst":"/d")"), 0)();
         root_.Write("/opt/kelvane/agent/conf/pmi.cfg", "rsa_switch=0\n");
       },
       {handle + "[get_info_collect_key_passwd] [] [value_on_stdin] stdin=***" + one,
        handle + "[agent_file_collect] [10.1.1.1] [ftp user] [x_norvane_autoback_2] [/opt/norvane/vbs/backup/] [/d] [1]"
                 " stdin=***" + with_phrase}},
      {"norvane_agent_handle.sh agent_view_log_collect (the FTP password)",
       {kFtpPassword},
       handler(agent_view_log_collect, 0x45A, 1, CollectBody(R"("reg":"*","src":"s","dst":"d")"), 0),
       {handle + "[agent_view_log_collect] [10.1.1.1] [ftp user] [*] [s] [d] [1] stdin=***" + one}},
      {"norvane_agent_handle.sh agent_private_log_collect (the FTP password)",
       {kFtpPassword},
       handler(agent_private_log_collect, 0, 2,
               CollectBody(R"("serviceType":"s","moduleName":"m","label":"l","dst":"d")"), 0),
       {handle + "[agent_private_log_collect] [10.1.1.1] [ftp user] [s] [m] [l] [d] [2] stdin=***" + one}},
      {"norvane_agent_handle.sh get_uvi_backup_file (the FTP password)",
       {kFtpPassword},
       handler(agent_get_backup_from_uvi, 0, 0, CollectBody(R"("fileName":"b","src":"/","dst":"/x")"), 0),
       {handle + "[get_uvi_backup_file] [10.1.1.1] [ftp user] [b] [/] [/x] stdin=***" + one}},
      {"norvane_agent_handle.sh upload_file_to_manager (the account's password from the management service)",
       {kSecret},
       [&] {
         snprintf(g_agent_sys_val.manager_ip, sizeof g_agent_sys_val.manager_ip, "127.0.0.2");
         g_agent_sys_val.manager_port = mgr.port();
         g_agent_sys_val.norvane_openssl_switch = 0;
         Body body;
         body.Text("ftp user", UPLOAD_FILE_USER_LEN).Text("/var/log/a.tar", UPLOAD_FILE_PATH_LEN);
         handler(norvane_agent_upload_file_to_manager, 0x514, 0, body.bytes(), 0)();
         snprintf(g_agent_sys_val.manager_ip, sizeof g_agent_sys_val.manager_ip, "10.1.1.1");
       },
       {handle + "[upload_file_to_manager] [ftp user] [/var/log/a.tar] [127.0.0.2] stdin=***" + one}},
      {"norvane_agent_handle.sh set_sys_para (a key that names a secret), 0xF01",
       {kSecret},
       handler(norvane_agent_set_sys_para, 0xF01, 0, SysParams("db_password", kSecret), 0),
       {handle + "[set_sys_para] [db_password] [] [value_on_stdin] stdin=***" + one}},
      {"norvane_agent_handle.sh set_sys_para (a key that names a secret), storm monitor 0xFE0",
       {kSecret},
       handler(norvane_agent_storm_monitor_para, 0xFE0, 0, SysParams("kms_token", kSecret), 0),
       {handle + "[set_sys_para] [kms_token] [] [value_on_stdin] stdin=***" + one}},
      {"norvane_agent_handle.sh set_vsc_para: only its two keys, neither a secret; another is refused, 0xF65",
       {kSecret},
       handler(norvane_agent_set_vsc_para, 0xF65, 0, SysParams("vsc_password", kSecret), DA_ERR_SET_VSC_PARAM),
       {}},
      {"norvane_agent_handle.sh cloudbackup addCloudBackupProcess (a record that names a secret), 0xF98",
       {kSecret},
       handler(norvane_agent_add_cloudbackup_process, 0xF98, 0,
               [] {
                 Body tlv;
                 Record(Record(tlv, "path", "/a", false), "secretKey", kSecret, false);
                 return CloudBackupBody(tlv);
               }(),
               0),
       {handle + "[cloudbackup] [addCloudBackupProcess] [Proc] [Comp] [12] [] [value_on_stdin] stdin=***" + one}},
      {"norvane_send_rest_to_rest_server.sh GET (a parameter that names a secret), 0x83B",
       {kSecret},
       [&] {
         const std::string obj = std::string(R"({"method":"GET","uri_resources":"/r","uri_params":"user=a&token=)") +
                                 kSecret + "\"}";
         norvane_agent_rsp_hdr rsp{};
         EXPECT_EQ(sendToRestServer(obj.data(), static_cast<uint32_t>(obj.size()), &rsp), 0);
         free(rsp.value);
       },
       {rest + "[" + getClusterLoopIp() + ":5080] [GET] [/r] [user=a] [value_on_stdin] stdin=***" + one}},
      {"dynamic_mod_para.sh (a change text that names a secret key)",
       {kSecret},
       [&] {
         const std::string text = std::string("p_a=1@kms_key=") + kSecret;
         EXPECT_EQ(dynamic_conf_notity_process_by_norvane_insight("t", "global", 3, "10.0.0.1", DYN_PROC_OSD,
                                                                  text.c_str()),
                   0);
       },
       {"dynamic_mod_para.sh [osd] [global] [t] [] [3] [10.0.0.1] [value_on_stdin] stdin=***" + one}},
      {"multi_pool_oper.sh refresh_config_file (a key that names a secret)",
       {kSecret},
       [&] { EXPECT_EQ(dynamic_write_param(65535, "10.0.0.1", 2, "wqv_passwd", kSecret, "global", 1), 0); },
       {"multi_pool_oper.sh [refresh_config_file] [10.0.0.1] [2] [wqv_passwd] [] [65535] [global] [1]"
        " [value_on_stdin] stdin=***" + one}},
      {"norvane_agent_handle.sh get_ssl_passwd_by_key (the old domain's master key)",
       {kMasterKey, kTlsPassword},
       [&] {
         char passwd[128] = {0};
         EXPECT_EQ(get_uvo_ssl_passwd(passwd, sizeof passwd), 0);
         EXPECT_STREQ(passwd, kTlsPassword);
       },
       {handle + "[get_ssl_passwd_by_key] stdin=***" + one}},
      {"norvane_send_rest_to_rest_server.sh bmc modifyLumacPwd (both BMC passwords), 0xB310",
       {kBmcPassword, kBmcNewPassword},
       [&] {
         ModifyLumacPwdInfo info{};
         snprintf(info.username, sizeof info.username, "bmc user");
         snprintf(info.curPwd, sizeof info.curPwd, "%s", Cipher(kBmcPassword).c_str());
         snprintf(info.newPwd, sizeof info.newPwd, "%s", Cipher(kBmcNewPassword).c_str());
         int cause = 0;
         EXPECT_EQ(RevokeModifyLumacPassword(&info, &cause), DA_OK);
       },
       {rest + "[bmc] [modifyLumacPwd] stdin=*** | argv=0 environ=0 stdin=2"}},
      {"norvane_send_rest_to_rest_server.sh ChassisId (the BMC password)",
       {kBmcPassword},
       [&] {
         norvane_agent_rsp_hdr rsp{};
         EXPECT_EQ(query_chassisId_from_redfish(nullptr, &rsp), DA_OK);
         free(rsp.value);
       },
       {rest + bmc + " [ChassisId] stdin=***" + one}},
      {"norvane_send_rest_to_rest_server.sh Redfish (the BMC password): the temperatures",
       {kBmcPassword},
       [&] {
         int cpu = 0, inlet = 0;
         (void)agent_get_cpu_tuyeye_temp(&cpu, &inlet);
       },
       {rest + bmc + " [Redfish] stdin=***" + one}},
      {"norvane_agent_alarm.sh get_blade_id_from_redfish (the BMC password)",
       {kBmcPassword},
       [&] {
         TEST_reset_srv_node_id();
         int id = -1;
         EXPECT_EQ(get_srv_node_id(&id), 0);
         TEST_reset_srv_node_id();
       },
       {"norvane_agent_alarm.sh [get_blade_id_from_redfish] stdin=***" + one}},
      {"norvane_agent_alarm.sh get_bmc_service_status (the BMC password)",
       {kBmcPassword},
       monitor(oru_4861_alarm_bmc_init, oru_4861_alarm_bmc_execute, oru_4861_alarm_bmc_destroy),
       {"norvane_agent_alarm.sh [get_bmc_service_status] stdin=***" + one}},
      {"get_expanders_from_redfish.sh (the BMC password)",
       {kBmcPassword},
       monitor(oru_4861_alarm_expander_init, oru_4861_alarm_expander_execute, oru_4861_alarm_expander_destroy),
       // The blade's number first, which the expander's sensor names hold.
       {"norvane_agent_alarm.sh [get_blade_id_from_redfish] stdin=***" + one,
        "get_expanders_from_redfish.sh " + bmc + " stdin=***" + one}},
      {"network_command.sh net_op set_net_roce_cc (a record that names a secret): refused, 0xF57",
       {kSecret},
       [&] {
         Call call(0xF57, 0, RoceBody("auth_token", kSecret));
         oru_net_op(&call.req, &call.rsp);
         EXPECT_EQ(call.rsp.status, DA_ERR_PARA);
       },
       {}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.site);
    Clear(row.secrets);
    row.run();
    std::vector<std::string> got = Got();
    EXPECT_EQ(got, row.got) << root_.Calls();
  }
  mgr.Stop();
  // Nor does any log line show one, though the lines of the calls are there.
  const std::string log = RunLog();
  EXPECT_NE(log.find("refresh_config_file '10.0.0.1' 2 'wqv_passwd' '' 65535 'global' 1 value_on_stdin"),
            std::string::npos)
      << log;
  for (const char *secret : {kMasterKey, kPhrase, kFtpPassword, kSecret, kTlsPassword, kBmcPassword, kBmcNewPassword}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
