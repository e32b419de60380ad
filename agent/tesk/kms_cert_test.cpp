#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/oru_runtime_cfg.h"
#include "config/oru_sys_val.h"
#include "config/runtime_cfg_test_support.h"
#include "core/agent_tls.h"
#include "core/tls_internal.h"
#include "teska_test_store.h"
#include "utility/norvane_agent_err.h"

namespace {

using rtc_test::Body;
using rtc_test::Call;

// ---- Parameter query ----

class QueryParam : public rtc_test::Fixture {};

TEST_F(QueryParam, Table) {
  struct Case {
    const char *name;
    std::string body;
    int sub_health;  // the switch as network sub-health holds it; -1: left as it is
    int status;
    const char *value;  // null: no body
  };
  std::string key(48, '\0');
  memcpy(key.data(), "enable_sub_health_monitor", 25);
  const Case cases[] = {
      {"switch on", key, 1, 0, "1"},
      {"switch off", key, 0, 0, "0"},
      {"bytes beyond 48 ignored", key + "trailing", -1, 0, "0"},
      {"47 bytes", key.substr(0, 47), -1, DA_ERR_ANALYZE_REQ_HDR, nullptr},
      {"leading part of the name", std::string("enable_sub_health") + std::string(31, '\0'), -1, DA_FAIL, nullptr},
      {"unknown name", std::string("x") + std::string(47, '\0'), -1, DA_FAIL, nullptr},
      {"48th byte is the terminator", std::string(47, 'a') + "enable", -1, DA_FAIL, nullptr},
  };
  // Before the start-up step reads the configuration the switch stands on.
  EXPECT_EQ(getNetSubhealthSwitchValue(), 1);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.sub_health >= 0) {
      ASSERT_EQ(setNetSubhealthSwitchValue(c.sub_health), 0);
    }
    Call call(0xF20, 0, std::vector<uint8_t>(c.body.begin(), c.body.end()));
    norvane_agent_query_config_parameter(&call.req, &call.rsp);
    EXPECT_EQ(call.rsp.status, c.status);
    if (c.value == nullptr) {
      EXPECT_EQ(call.rsp.value, nullptr);
      EXPECT_EQ(call.rsp.length, 0U);
    } else {
      ASSERT_NE(call.rsp.value, nullptr);
      EXPECT_EQ(call.rsp.length, 48U);
      EXPECT_STREQ(reinterpret_cast<char *>(call.rsp.value), c.value);
    }
  }
}

// ---- Key-management settings ----

constexpr char kKmsPassword[] = "Kms#Pass 'w0rd'";

class KmsCfg : public rtc_test::Fixture {
 protected:
  void SetUp() override {
    rtc_test::Fixture::SetUp();
    snprintf(g_agent_sys_val.g_cluster_sn, sizeof(g_agent_sys_val.g_cluster_sn), "sn01");
    vbs_cfg_ = "/opt/norvane/vbs/conf/vbs_sn01_config.cfg";
  }
  // The 2,004 bytes after the address: seven texts and the first 212 bytes of the password.
  static std::vector<uint8_t> body(size_t ip_len, const char *scenario = "cloud", size_t extra = 0) {
    Body b;
    b.Text("10.0.0.9", ip_len).Text(scenario, 256).Text("kt", 256).Text("kms.example", 256).Text("iam.example", 256);
    b.Text("dom", 256).Text("role", 256).Text("acct", 256).Text(kKmsPassword, 212).Fill(extra, 'z');
    return b.bytes();
  }
  std::string vbs_cfg_;
};

TEST_F(KmsCfg, Table) {
  struct Case {
    const char *name;
    uint8_t version;
    std::vector<uint8_t> body;
    bool file;
    int status;
    const char *calls;
  };
  const char *notify = "multi_pool_oper.sh [notify_process] [10.0.0.9] [2] [12] [65535]\n";
  std::vector<uint8_t> short16 = body(16);
  short16.pop_back();
  std::vector<uint8_t> short64 = body(64);
  short64.pop_back();
  const Case cases[] = {
      {"16-byte address, 2020 bytes", 0, body(16), true, 0, notify},
      {"64-byte address, 2068 bytes", 42, body(64), true, 0, notify},
      {"longer bodies accepted", 0, body(16, "cloud", 10), true, 0, notify},
      {"2019 bytes", 0, short16, true, DA_ERR_PARA, ""},
      {"2067 bytes under version 42", 42, short64, true, DA_ERR_PARA, ""},
      {"missing VBS configuration file", 0, body(16), false, DA_ERR_WRITE_NORVANE_FILE, ""},
      {"text refused by the ini writer", 0, body(16, "a;b"), true, DA_ERR_WRITE_NORVANE_FILE, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ClearCalls();
    std::filesystem::remove(root_.Path(vbs_cfg_));
    if (c.file) root_.Write(vbs_cfg_, "[NRV_MID_VBS]\nold=1\n");
    Call call(0xF46, c.version, c.body);
    norvane_agent_kms_cfg_update(&call.req, &call.rsp);
    EXPECT_EQ(call.rsp.status, c.status);
    EXPECT_EQ(CallsOf("multi_pool_oper.sh"), c.calls);
    if (c.status == 0) {
      std::string text = root_.Read(vbs_cfg_);
      for (const char *kv : {"kms_scenario=cloud", "kms_type=kt", "kms_address=kms.example", "kms_port=0",
                             "iam_address=iam.example", "iam_port=0", "wqv_domain=dom", "wqv_xrole=role",
                             "wqv_account=acct", "wqv_passwd=Kms#Pass 'w0rd'"}) {
        EXPECT_NE(text.find(std::string(kv) + "\n"), std::string::npos) << kv << " in\n" << text;
      }
    }
    if (!c.file) {
      EXPECT_FALSE(std::filesystem::exists(root_.Path(vbs_cfg_)));
    }
  }
  EXPECT_EQ(RunLog().find(kKmsPassword), std::string::npos);
  EXPECT_EQ(root_.Calls().find(kKmsPassword), std::string::npos);
}

// ---- Certificate updates ----

constexpr char kCertPassword[] = "Cert$Secret 'x'";

class CertUpdate : public rtc_test::Fixture {
 protected:
  void SetUp() override {
    rtc_test::Fixture::SetUp();
    std::string ks = root_.Path("/ks.key");
    ASSERT_EQ(TeskaUseTestConstant(), 0);
    ASSERT_EQ(TESKA_CreateKeyStore(ks.c_str()), 0);
    ASSERT_EQ(TESKA_Init(nullptr, ks.c_str(), ks.c_str()), 0);
  }
  // The tests' constant and the store it opened end with the case: a later case reads the store that
  // sandbox/lay made under its root's own setting.
  void TearDown() override {
    NORVANE_TESK_Finalize();
    NORVANE_TESK_SetKdfConstant(nullptr);
    rtc_test::Fixture::TearDown();
  }
  static std::vector<uint8_t> agent_body(size_t ip_len, const std::string &zip, uint32_t num,
                                         std::vector<std::pair<uint32_t, std::string>> certs) {
    Body b;
    b.Text("10.0.0.9", ip_len).Text(zip, 256).Fill(256).U32(num);
    certs.resize(2);
    for (auto &c : certs) b.U32(c.first).Text(c.second, 256);
    return b.bytes();
  }
  std::string Decrypt(const std::string &path, int domain) {
    std::string cipher = root_.Read(path);
    if (cipher.empty() || cipher.back() != '\n') return "";
    cipher.pop_back();
    char *plain = nullptr;
    uint32_t len = 0;
    if (TESKA_Decrypt(static_cast<uint32_t>(domain), cipher.c_str(), static_cast<uint32_t>(cipher.size()), &plain,
                      &len) != 0) {
      return "";
    }
    std::string out(plain, len);
    free(plain);
    return out;
  }
};

TEST_F(CertUpdate, AgentTable) {
  std::string zip = root_.Path("/pkg/cert pkg 'a'*.zip");
  std::filesystem::create_directories(root_.Path("/pkg"));
  conf_test::WriteFile(zip, "zip");
  std::string rel = "/pkg/cert pkg 'a'*.zip";  // the product path the manager sends
  std::string place = "place_cert.sh [" + zip + "]\n";
  struct Case {
    const char *name;
    uint8_t version;
    std::vector<uint8_t> body;
    int status;
    std::string calls;
  };
  std::vector<uint8_t> long1099 = agent_body(64, rel, 0, {});
  long1099.pop_back();
  std::vector<uint8_t> long1101 = agent_body(64, rel, 0, {});
  long1101.push_back(0);
  const Case cases[] = {
      {"no certificates: unpacked only", 42, agent_body(64, rel, 0, {}), 0, place},
      {"short form", 0, agent_body(16, rel, 0, {}), 0, place},
      {"1099 bytes", 42, long1099, DA_ERR_PARA, ""},
      {"1101 bytes", 42, long1101, DA_ERR_PARA, ""},
      {"long form under a short version", 0, agent_body(64, rel, 0, {}), DA_ERR_PARA, ""},
      {"package path with '$'", 42, agent_body(64, "/pkg/$(x).zip", 0, {}), DA_ERR_CERT_UPDATE_FAIL, ""},
      {"missing package", 42, agent_body(64, "/pkg/none.zip", 0, {}), DA_ERR_CERT_UPDATE_FAIL, ""},
      {"three certificates", 42, agent_body(64, rel, 3, {}), DA_ERR_PARA, place},
      {"own certificate without password", 42, agent_body(64, rel, 1, {{1, ""}}), DA_ERR_CERT_UPDATE_FAIL, place},
      {"unknown type skipped", 42, agent_body(64, rel, 1, {{7, kCertPassword}}), 0, place},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ClearCalls();
    Call call(0xF47, c.version, c.body);
    norvane_agent_cert_update(&call.req, &call.rsp);
    EXPECT_EQ(call.rsp.status, c.status);
    EXPECT_EQ(CallsOf("place_cert.sh"), c.calls);
  }
  root_.AddReply("place_cert.sh * result=1;value=bad zip;");
  Call call(0xF47, 42, agent_body(64, rel, 0, {}));
  norvane_agent_cert_update(&call.req, &call.rsp);
  EXPECT_EQ(call.rsp.status, DA_ERR_CERT_UPDATE_FAIL);
}

TEST_F(CertUpdate, ServiceTable) {
  const std::string install = "/opt/norvane/service/rep";
  std::filesystem::create_directories(root_.Path(install));
  std::filesystem::create_directories(root_.Path("/opt/kelvane/agent/conf/componentConfig"));
  root_.Write("/opt/kelvane/agent/conf/componentConfig/component_deploy.cfg",
              "[rep_cluster]\ninstallDir=" + install + "\n");
  conf_test::WriteFile(root_.Path("/pkg.zip"), "zip");
  auto body = [](const std::string &zip, const std::string &dir, const std::string &type, const std::string &pw) {
    Body b;
    b.Text(zip, 256).Text(dir, 256).U32(7).Fill(256).Text(type, 64).Text(pw, 256);
    return b.bytes();
  };
  std::string r = root_.root();
  std::string ok_calls = "service_cert.sh [" + r + "/pkg.zip] [" + r + install + "]\n" +
                         "component_process_monitor.sh [set_authority] [" + r + install + "] [" + r + install + "]\n" +
                         "component_process_monitor.sh [set_authority] [" + r + install + "] [" + r + install +
                         "/rep_ssl_passwd]\n";
  struct Case {
    const char *name;
    std::vector<uint8_t> body;
    int status;
    std::string calls;
  };
  std::vector<uint8_t> longer = body("/pkg.zip", install, "rep", kCertPassword);
  longer.push_back(0);
  // The service's user owns its install folder (set_authority hands it over) and may plant a link there,
  // leading elsewhere. Only root may hand them over: without root the link would be the agent's own
  // user's, which is followed, so its row is left out (CI runs as root and runs it).
  std::filesystem::create_directories(root_.Path("/victim"));
  ASSERT_EQ(symlink(root_.Path("/victim").c_str(), root_.Path(install + "/lnk").c_str()), 0);
  const bool as_root = geteuid() == 0;
  if (as_root) {
    ASSERT_EQ(lchown(root_.Path(install + "/lnk").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(root_.Path(install).c_str(), 65534, 65534), 0);
  }
  const Case cases[] = {
      {"good", body("/pkg.zip", install, "rep", kCertPassword), 0, ok_calls},
      {"1093 bytes", longer, DA_ERR_PARA, ""},
      {"install folder with '..'", body("/pkg.zip", install + "/../x", "rep", kCertPassword), DA_ERR_PARA, ""},
      {"install folder elsewhere", body("/pkg.zip", "/etc/x", "rep", kCertPassword), DA_ERR_PARA, ""},
      {"install folder with ';'", body("/pkg.zip", install + ";id", "rep", kCertPassword), DA_ERR_PARA, ""},
      {"missing package", body("/none.zip", install, "rep", kCertPassword), DA_ERR_UNZIP_CERT_PACKAGE, ""},
      {"unknown component", body("/pkg.zip", install, "nope", kCertPassword), DA_ERR_UNZIP_CERT_PACKAGE,
       "service_cert.sh [" + r + "/pkg.zip] [" + r + install + "]\n"},
      {"a link in the install folder", body("/pkg.zip", install + "/lnk", "rep", kCertPassword),
       DA_ERR_UPDATE_SERVICE_CERT,
       "service_cert.sh [" + r + "/pkg.zip] [" + r + install + "/lnk]\n" +
           "component_process_monitor.sh [set_authority] [" + r + install + "] [" + r + install + "/lnk]\n"},
      {"empty password", body("/pkg.zip", install, "rep", ""), DA_ERR_UPDATE_SERVICE_CERT,
       "service_cert.sh [" + r + "/pkg.zip] [" + r + install + "]\n" + "component_process_monitor.sh [set_authority] [" +
           r + install + "] [" + r + install + "]\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (!as_root && strcmp(c.name, "a link in the install folder") == 0) continue;
    ClearCalls();
    std::filesystem::remove(root_.Path(install + "/rep_ssl_passwd"));
    Call call(0xF54, 0, c.body);
    norvane_service_cert_update(&call.req, &call.rsp);
    EXPECT_EQ(call.rsp.status, c.status);
    EXPECT_EQ(CallsOf("service_cert.sh") + CallsOf("component_process_monitor.sh"), c.calls);
    if (c.status == 0) {
      EXPECT_EQ(Decrypt(install + "/rep_ssl_passwd", 7), kCertPassword);
      struct stat st{};
      ASSERT_EQ(stat(root_.Path(install + "/rep_ssl_passwd").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 077, 0U);
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(root_.Path("/victim")));
  EXPECT_EQ(RunLog().find(kCertPassword), std::string::npos);
  EXPECT_EQ(root_.Calls().find(kCertPassword), std::string::npos);
}

}  // namespace

namespace {

// The whole sandbox with its TLS material: the agent's own certificate entries reload the context.
class CertReload : public rtc_test::Fixture {
 protected:
  CertReload() : rtc_test::Fixture((setenv("NRV_BIN_DIR", NRV_BIN_DIR, 0), conf_test::Lay::kSandbox)) {}
};

TEST_F(CertReload, RootAndOwnCertificate) {
  ASSERT_EQ(InitUvoOpenSsl(), 0);
  const std::string pw_file = "/opt/kelvane/agent/conf/ssl/uvo_ssl_password";
  std::string before = root_.Read(pw_file);
  char *plain = nullptr;
  uint32_t len = 0;
  std::string cipher = before.substr(0, before.find('\n'));
  ASSERT_EQ(TESKA_Decrypt(50, cipher.c_str(), static_cast<uint32_t>(cipher.size()), &plain, &len), 0);
  std::string password(plain, len);
  free(plain);
  conf_test::WriteFile(root_.Path("/pkg.zip"), "zip");
  Body b;
  b.Text("10.0.0.9", 64).Text("/pkg.zip", 256).Fill(256).U32(2).U32(0).Fill(256).U32(1).Text(password, 256);
  ClearCalls();
  Call call(0xF47, 42, b.bytes());
  norvane_agent_cert_update(&call.req, &call.rsp);
  EXPECT_EQ(call.rsp.status, 0);
  std::string after = root_.Read(pw_file);
  EXPECT_NE(after, before);  // stored again, freshly enciphered
  EXPECT_EQ(CallsOf("place_cert.sh"), "place_cert.sh [" + root_.Path("/pkg.zip") + "]\n");
  EXPECT_EQ(RunLog().find(password), std::string::npos);
  EXPECT_EQ(root_.Calls().find(password), std::string::npos);
  // Free the replaced contexts and the one in service, and let the key store go: the root's key-store
  // objects are released with the root only once no process has them attached.
  nrv_core::TEST_set_ctx_retire_seconds(-1);
  clear_openssl_ctx_list();
  ctx_close();
  NORVANE_TESK_Finalize();
}

}  // namespace
