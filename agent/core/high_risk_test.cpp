// High-risk signatures with a real 512-bit RSA key made by the openssl tool, the key fetch from a
// stand-in management service, the type list and the password files.
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/oru_sys_val.h"
#include "core/agent_high_risk.h"
#include "core/outbound_test_support.h"
#include "manager/stand_in_manager.h"
#include "teska/teska.h"

namespace {

using nrv_outbound_test::LaidRoot;
using nrv_outbound_test::read_file;
using nrv_outbound_test::run;
using nrv_outbound_test::write_file;
using nrv_test::ManagerAnswer;
using nrv_test::ManagerOptions;
using nrv_test::StandInManager;

constexpr int32_t kListed = 0xF4C;

class HighRisk : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    root_.Lay(20000);
    TEST_reset_high_risk_state();
    memset(&g_agent_sys_val, 0, sizeof(g_agent_sys_val));
    g_agent_sys_val.connect_timeout = 2;
    g_agent_sys_val.sent_recv_manage_timeout = 2;
    snprintf(g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip), "127.0.0.2");
    ASSERT_TRUE(mgr_.Start(ManagerOptions())) << mgr_.Error();
    g_agent_sys_val.manager_port = mgr_.port();
    work_ = root_.root() + "/risk";
    run("mkdir -p " + work_);
    key_ = MakeKey("signer");
    // The manager hands out the public key without its PEM lines.
    mgr_.SetAnswer(HIGH_RISK_PUBKEY_REQ_TYPE, ManagerAnswer::Status(0, PubKeyBody(key_)));
    write_file(root_.agent(RISK_OP_TYPE_FILE), "# high-risk commands\n0xF4C\n0x10502\n");
    ASSERT_EQ(load_highrisk_type(), 0);
  }

  std::string MakeKey(const std::string &name) {
    std::string path = work_ + "/" + name + ".key";
    int st = -1;
    run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:512 -out " + path + " 2>/dev/null", &st);
    EXPECT_EQ(st, 0);
    return path;
  }

  std::string PubKeyBody(const std::string &key) {
    std::string pem = run("openssl pkey -in " + key + " -pubout 2>/dev/null");
    std::string body;
    size_t b = pem.find('\n');
    size_t e = pem.find("-----END");
    if (b != std::string::npos && e != std::string::npos) body = pem.substr(b + 1, e - b - 2);
    return body;
  }

  void InstallKey(const std::string &key) {
    run("openssl pkey -in " + key + " -pubout -out " + root_.agent(UVI_RISK_PUBKEY_FILE) + " 2>/dev/null");
  }

  // The 64-byte signature block of `marker` under `key` (PKCS#1 v1.5, private-key operation).
  std::string Sign(const std::string &key, const std::string &marker) {
    std::string in = work_ + "/marker.bin";
    write_file(in, marker);
    return run("openssl pkeyutl -sign -inkey " + key + " -in " + in + " -pkeyopt rsa_padding_mode:pkcs1 2>/dev/null");
  }

  std::string Good() { return Sign(key_, std::string(HIGH_RISK_SIGN_MARKER, 4)); }
  std::string Bad() { return Sign(key_, std::string("XYZ\0", 4)); }

  // Runs the check on {type, body + trailer}; returns the result and the body length after it.
  int Check(int32_t type, const std::string &body, const std::string &sw, const std::string &sig,
            uint32_t *length_after = nullptr) {
    std::string sw4 = sw;
    sw4.resize(4, '\0');
    std::string frame = body + sw4 + sig;
    std::vector<uint8_t> buf(frame.begin(), frame.end());
    buf.push_back(0);
    uvi_agent_comm_struct msg = {type, static_cast<uint32_t>(frame.size()), buf.data()};
    int ret = risk_operation(&msg);
    if (length_after != nullptr) *length_after = msg.length;
    if (ret == 0) {
      EXPECT_EQ(buf[msg.length], 0) << "body stays NUL-terminated";
    }
    return ret;
  }

  LaidRoot root_;
  StandInManager mgr_;
  std::string work_;
  std::string key_;
};

TEST_F(HighRisk, SwitchSequences) {
  InstallKey(key_);
  ASSERT_EQ(Good().size(), 64u);
  struct Step {
    const char *sw;
    bool good_sig;
    int expect;
    uint32_t risk_mutex_after;
  };
  constexpr Step steps[] = {
      {"on", true, 0, 1},
      {"off", false, 1, 1},   // an unsigned "off" is refused and does not switch checking off
      {"off", false, 1, 1},
      {"off", true, 0, 0},    // a signed "off" does
      {"off", false, 0, 0},   // ... after which "off" passes unchecked
      {"on", false, 1, 1},    // "on" checks again at once
      {"on", true, 0, 1},
      {"On", true, 1, 1},     // not exactly "on" or "off"
      {"of", true, 1, 1},
  };
  int i = 0;
  for (const auto &s : steps) {
    SCOPED_TRACE(testing::Message() << "step " << i++ << " " << s.sw);
    uint32_t len = 0;
    EXPECT_EQ(Check(kListed, "body-text", s.sw, s.good_sig ? Good() : Bad(), &len), s.expect);
    if (s.expect == 0) {
      EXPECT_EQ(len, 9u);
    }
    EXPECT_EQ(risk_mutex, s.risk_mutex_after);
  }
  // A bad switch text turns checking back on after a signed "off".
  EXPECT_EQ(Check(kListed, "b", "off", Good()), 0);
  EXPECT_EQ(risk_mutex, 0u);
  EXPECT_EQ(Check(kListed, "b", "xx", Good()), 1);
  EXPECT_EQ(risk_mutex, 1u);
}

TEST_F(HighRisk, TrailerLengthsAndTheAgentSwitch) {
  InstallKey(key_);
  uint32_t len = 99;
  EXPECT_EQ(Check(kListed, "", "on", Good(), &len), 0);  // exactly 68 bytes: an empty command
  EXPECT_EQ(len, 0u);
  std::string short_frame(67, 'x');
  uvi_agent_comm_struct msg = {kListed, 67, reinterpret_cast<uint8_t *>(short_frame.data())};
  EXPECT_EQ(risk_operation(&msg), 1);
  // Service version 1 of a listed code is its own type word.
  EXPECT_EQ(Check(0x10502, "abc", "on", Bad()), 1);
  // Not listed: untouched even when it ends like a trailer.
  EXPECT_EQ(Check(0x502, "abc", "on", Bad(), &len), 0);
  EXPECT_EQ(len, 3u + 68u);
  // Agent-side switch off: trailers are removed unchecked, but must still be there.
  write_file(root_.agent("conf/network.cfg"), "sys_openssl_high_risk_switch=0\n");
  ASSERT_EQ(get_val_sys_openssl_high_risk_switch(), 0);
  EXPECT_EQ(g_risk_switch, 0u);
  EXPECT_EQ(Check(kListed, "abc", "junk", std::string(64, 'z'), &len), 0);
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(risk_operation(&msg), 1);
  write_file(root_.agent("conf/network.cfg"), "other=1\n");
  ASSERT_EQ(get_val_sys_openssl_high_risk_switch(), 0);
  EXPECT_EQ(g_risk_switch, 1u);
  // A value that is no whole number keeps the switch on rather than reading as its leading 0.
  write_file(root_.agent("conf/network.cfg"), "sys_openssl_high_risk_switch=0ff\n");
  ASSERT_EQ(get_val_sys_openssl_high_risk_switch(), 0);
  EXPECT_EQ(g_risk_switch, 1u);
}

TEST_F(HighRisk, MissingKeyIsFetchedAndNeverLetsARequestThrough) {
  // No key file: this request is refused and the key is fetched (twice: on the missing file and on
  // the failed check), so the next one passes.
  EXPECT_EQ(Check(kListed, "cmd", "on", Good()), 1);
  ASSERT_TRUE(mgr_.WaitForRequests(1, std::chrono::seconds(5)));
  auto reqs = mgr_.Requests();
  EXPECT_EQ(reqs[0].type, HIGH_RISK_PUBKEY_REQ_TYPE);
  EXPECT_EQ(reqs[0].body.size(), 57u);
  EXPECT_EQ(reqs[0].Text(), std::string("high-risk operation, agent to manager command from agent") + '\0');
  std::string pem = read_file(root_.agent(UVI_RISK_PUBKEY_FILE));
  EXPECT_EQ(pem.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u) << pem;
  EXPECT_NE(pem.find("\n-----END PUBLIC KEY-----\n"), std::string::npos);
  EXPECT_EQ(Check(kListed, "cmd", "on", Good()), 0);
  EXPECT_EQ(decrypt_fail_count, 0u);
}

TEST_F(HighRisk, FailuresFetchTheKeyAtMostTwiceInARow) {
  // The node holds a stale key: checks fail, the fresh key is fetched, and after three failed RSA
  // operations in a row no more fetches are made until a check succeeds.
  std::string stale = MakeKey("stale");
  mgr_.SetAnswer(HIGH_RISK_PUBKEY_REQ_TYPE, ManagerAnswer::Status(0, PubKeyBody(stale)));
  InstallKey(stale);
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Check(kListed, "cmd", "on", Good()), 1);
    EXPECT_EQ(decrypt_fail_count, static_cast<uint32_t>(i));
  }
  EXPECT_EQ(mgr_.Requests().size(), 2u);
  // A manager that refuses the fetch: nothing is written, the old key stays.
  InstallKey(key_);
  std::string before = read_file(root_.agent(UVI_RISK_PUBKEY_FILE));
  mgr_.SetAnswer(HIGH_RISK_PUBKEY_REQ_TYPE, ManagerAnswer::Status(77));
  EXPECT_EQ(update_risk_pub_key(0), 77);
  EXPECT_EQ(read_file(root_.agent(UVI_RISK_PUBKEY_FILE)), before);
  EXPECT_EQ(Check(kListed, "cmd", "on", Good()), 0);
  EXPECT_EQ(decrypt_fail_count, 0u);
}

TEST_F(HighRisk, TypeListLoading) {
  std::string text = "#0x100\n0x100\n101\n" + std::string(15, '1') + "\n0x102\r\n";
  for (int i = 0; i < 300; ++i) {
    char line[32];
    snprintf(line, sizeof(line), "0x%x\n", 0x1000 + i);
    text += line;
  }
  write_file(root_.agent(RISK_OP_TYPE_FILE), text);
  ASSERT_EQ(load_highrisk_type(), 0);
  struct Case {
    int32_t type;
    int listed;  // is_risk_op_type: 0 listed, 1 not
  };
  constexpr Case cases[] = {
      {0x100, 0}, {0x101, 0}, {0x102, 0}, {0, 1},  // empty slots list nothing
      {0x1000, 0},                                  // first of the 300
      {0x1000 + 251, 0},                            // slot 255 (four slots before it)
      {0x1000 + 252, 1},                            // beyond 256 slots
      {0x1299, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type);
    uvi_agent_comm_struct msg = {c.type, 0, nullptr};
    EXPECT_EQ(is_risk_op_type(&msg), c.listed);
  }
  // A reload replaces the list: types of the old one are no longer listed.
  write_file(root_.agent(RISK_OP_TYPE_FILE), "0x200\n");
  ASSERT_EQ(load_highrisk_type(), 0);
  for (const auto &c : std::initializer_list<Case>{{0x200, 0}, {0x100, 1}, {0x1000, 1}}) {
    SCOPED_TRACE(c.type);
    uvi_agent_comm_struct msg = {c.type, 0, nullptr};
    EXPECT_EQ(is_risk_op_type(&msg), c.listed);
  }
  // A missing file leaves the list empty.
  run("rm -f " + root_.agent(RISK_OP_TYPE_FILE));
  ASSERT_EQ(load_highrisk_type(), 0);
  uvi_agent_comm_struct msg = {0x100, 0, nullptr};
  EXPECT_EQ(is_risk_op_type(&msg), 1);
}

TEST_F(HighRisk, PasswordFilesHoldOnlyTheCipherText) {
  const std::string secret = "S3cret-pass word";
  ASSERT_EQ(TESKA_Init(nullptr, (root_.root() + "/opt/norvane/agent/conf/tesk/conf/primary_ks.key").c_str(),
                       (root_.root() + "/opt/norvane/agent/conf/tesk/bkp/standby_ks.key").c_str()),
            0);
  ASSERT_EQ(update_uvo_password_file(secret.c_str()), 0);
  std::string path = root_.agent(UVO_SSL_PASSWORD_FILE);
  std::string cipher = read_file(path);
  ASSERT_FALSE(cipher.empty());
  EXPECT_EQ(cipher.back(), '\n');
  cipher.pop_back();
  char *plain = nullptr;
  uint32_t plain_len = 0;
  ASSERT_EQ(TESKA_Decrypt(50, cipher.c_str(), static_cast<uint32_t>(cipher.size()), &plain, &plain_len), 0);
  EXPECT_EQ(std::string(plain, plain_len), secret);
  free(plain);
  EXPECT_NE(root_.calls().find("refresh_usb"), std::string::npos);

  std::string service = root_.root() + "/rep_ssl_passwd";
  ASSERT_EQ(update_service_password_file(secret.c_str(), 7, service.c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat(service.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  cipher = read_file(service);
  cipher.pop_back();
  EXPECT_NE(TESKA_Decrypt(50, cipher.c_str(), static_cast<uint32_t>(cipher.size()), &plain, &plain_len), 0);
  EXPECT_EQ(update_service_password_file(secret.c_str(), 7, (root_.root() + "/no/such/dir/f").c_str()), 1);
  // The clear text is nowhere under the root: not in a file, not in a log line.
  int status = -1;
  run("grep -rqF '" + secret + "' " + root_.root(), &status);
  EXPECT_EQ(status, 1);
}

}  // namespace
