#include "handlers/manager_upload.h"

#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "config/oru_sys_val.h"
#include "manager/stand_in_manager.h"
#include "utility/norvane_agent_err.h"

namespace {

std::vector<uint8_t> UploadBody(const std::string &user, const std::string &path, size_t size = UPLOAD_FILE_INFO_LEN) {
  std::vector<uint8_t> b(size, 0);
  memcpy(b.data(), user.data(), std::min<size_t>(user.size(), UPLOAD_FILE_USER_LEN));
  if (size > UPLOAD_FILE_USER_LEN) {
    memcpy(b.data() + UPLOAD_FILE_USER_LEN, path.data(), std::min(path.size(), size - UPLOAD_FILE_USER_LEN));
  }
  return b;
}

// Lays a sandbox root and runs the upload script against a stand-in management service on loop-back.
class ManagerUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.laid());
    ASSERT_TRUE(mgr_.Start(nrv_test::ManagerOptions())) << mgr_.Error();
    snprintf(g_agent_sys_val.manager_ip, sizeof g_agent_sys_val.manager_ip, "127.0.0.2");
    g_agent_sys_val.manager_port = mgr_.port();
    g_agent_sys_val.norvane_openssl_switch = 0;
    root_.Write("/secret_stdin", "norvane_agent_handle.sh upload_file_to_manager*\n");
  }
  void TearDown() override { mgr_.Stop(); }
  int Upload(std::vector<uint8_t> body) {
    norvane_agent_req_hdr req{0x514, static_cast<uint32_t>(body.size()), 0, body.data()};
    norvane_agent_rsp_hdr rsp{};
    norvane_agent_upload_file_to_manager(&req, &rsp);
    EXPECT_EQ(0u, rsp.length);
    EXPECT_EQ(nullptr, rsp.value);
    return rsp.status;
  }
  std::vector<std::string> UploadCalls() const {
    std::vector<std::string> out;
    std::istringstream in(root_.Calls());
    for (std::string l; std::getline(in, l);) {
      if (l.find("upload_file_to_manager") != std::string::npos) out.push_back(l);
    }
    return out;
  }
  conf_test::Root root_;
  nrv_test::StandInManager mgr_;
};

TEST_F(ManagerUpload, AsksThePasswordThenRunsTheScriptWithItOnStdin) {
  mgr_.SetAnswer(ORU_MANAGER_OP_GET_UPLOAD_PASSWD, nrv_test::ManagerAnswer::Status(0, "Up'pw 2"));
  EXPECT_EQ(0, Upload(UploadBody("ftp user", "/var/log/a b.tar")));
  std::vector<nrv_test::ManagerRequest> asked = mgr_.Requests();
  ASSERT_EQ(1u, asked.size());
  EXPECT_EQ(static_cast<uint32_t>(ORU_MANAGER_OP_GET_UPLOAD_PASSWD), asked[0].type);
  std::vector<uint8_t> user_field(UPLOAD_FILE_USER_LEN, 0);
  memcpy(user_field.data(), "ftp user", 8);
  EXPECT_EQ(user_field, asked[0].body);
  EXPECT_EQ(std::vector<std::string>{"norvane_agent_handle.sh [upload_file_to_manager] [ftp user] "
                                     "[/var/log/a b.tar] [127.0.0.2] stdin=***"},
            UploadCalls());
  EXPECT_EQ(std::string::npos, root_.Calls().find("Up'pw"));
}

TEST_F(ManagerUpload, FailuresAnswerWithoutAnUpload) {
  struct Case {
    const char *name;
    std::vector<uint8_t> body;
    nrv_test::ManagerAnswer answer;
    int want;
    size_t asked;
  } cases[] = {
      {"276 bytes", UploadBody("u", "/f", 276), nrv_test::ManagerAnswer::Status(0, "pw"), DA_ERR_PARA, 0},
      {"user holding ;", UploadBody("u;reboot", "/f"), nrv_test::ManagerAnswer::Status(0, "pw"), DA_ERR_PARA, 0},
      {"path holding $", UploadBody("u", "/f$(id)"), nrv_test::ManagerAnswer::Status(0, "pw"), DA_ERR_PARA, 0},
      {"manager refuses", UploadBody("u", "/f"), nrv_test::ManagerAnswer::Status(7), 7, 1},
      {"answer without a body", UploadBody("u", "/f"), nrv_test::ManagerAnswer::Status(0), DA_FAIL, 1},
      {"no answer", UploadBody("u", "/f"), {nrv_test::ManagerAnswer::Mode::kClose, 0, 0, {}}, 1, 1},
  };
  size_t before = 0;
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    mgr_.SetAnswer(ORU_MANAGER_OP_GET_UPLOAD_PASSWD, c.answer);
    EXPECT_EQ(c.want, Upload(c.body));
    EXPECT_EQ(before + c.asked, mgr_.Requests().size());
    before = mgr_.Requests().size();
  }
  EXPECT_TRUE(UploadCalls().empty());
}

}  // namespace
