#include "handlers/vbs_replicate_ip.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "config/oru_sys_val.h"
#include "handlers/replicate_ip_check.h"
#include "utility/norvane_agent_err.h"

namespace {

// A body of IP width w: manager IP, replication IP, big-endian port, 16 unread bytes (plus extra).
std::vector<uint8_t> Body(size_t w, const std::string &mgr, const std::string &rep, uint16_t port, size_t extra = 0) {
  std::vector<uint8_t> b(2 * w + VBS_REPLICATE_IP_TAIL_LEN + extra, 0);
  memcpy(b.data(), mgr.data(), std::min(mgr.size(), w));
  memcpy(b.data() + w, rep.data(), std::min(rep.size(), w));
  uint16_t be = htons(port);
  memcpy(b.data() + 2 * w, &be, sizeof be);
  return b;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> b, size_t n) {
  b.resize(b.size() - n);
  return b;
}

struct ReplicateCall {
  norvane_agent_req_hdr req{};
  norvane_agent_rsp_hdr rsp{};
  std::vector<uint8_t> body;
  ReplicateCall(uint8_t version, std::vector<uint8_t> b) : body(std::move(b)) {
    req.type = 0xA9;
    req.version = version;
    req.length = static_cast<uint32_t>(body.size());
    req.value = body.empty() ? nullptr : body.data();
  }
};

TEST(VbsReplicateIpBody, LengthAndTerminatorsFollowTheVersion) {
  struct Case {
    const char *name;
    uint8_t version;
    std::vector<uint8_t> body;
    int want;
  } cases[] = {
      {"version 0, 50 bytes", 0, Body(16, "10.0.0.1", "10.0.0.2", 1), 0},
      {"version 0, 49 bytes", 0, Cut(Body(16, "10.0.0.1", "10.0.0.2", 1), 1), 1},
      {"version 42, 146 bytes", 42, Body(64, "10.0.0.1", "10.0.0.2", 1), 0},
      {"version 42, 145 bytes", 42, Cut(Body(64, "10.0.0.1", "10.0.0.2", 1), 1), 1},
      {"version 50, 146 bytes read with the old width", 50, Body(16, "10.0.0.1", "10.0.0.2", 1, 96), 0},
      {"longer body", 0, Body(16, "10.0.0.1", "10.0.0.2", 1, 7), 0},
      {"version 0, manager IP filling its 16 bytes", 0, Body(16, std::string(16, '1'), "10.0.0.2", 1), 1},
      {"version 42, manager IP filling its 64 bytes", 42, Body(64, std::string(64, '1'), "10.0.0.2", 1), 1},
      {"no body", 0, {}, 1},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    ReplicateCall call(c.version, c.body);
    EXPECT_EQ(c.want, CheckSetVbsIpInputPara(&call.req, &call.rsp));
    EXPECT_EQ(c.want == 0 ? 0 : DA_ERR_PARA, call.rsp.status);
  }
}

// Each case lays a sandbox root and runs up to four stand-in scripts: some seconds on a loaded machine.
class VbsReplicateIp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.laid());
    snprintf(g_agent_sys_val.g_cluster_sn, sizeof g_agent_sys_val.g_cluster_sn, "%s", "SN1");
    char path[512];
    ASSERT_EQ(0, OruDumpVbsConfigFilePath(path, sizeof path));
    file_ = path;
    conf_test::WriteFile(file_, kOldFile);
  }
  // The calls of the address check, the restart and the backup copy, in order.
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    std::istringstream in(root_.Calls());
    for (std::string l; std::getline(in, l);) {
      if (l.find("check_ip_exist") != std::string::npos || l.find("restart_all_vbs") != std::string::npos) {
        out.push_back(l);
      } else if (l.find("refresh_usb") != std::string::npos) {
        out.push_back("refresh_usb");
      }
    }
    return out;
  }
  static constexpr const char *kOldFile = "[NRV_MID_VBS]\nvbs_mirror_dup_ip=10.0.0.1\nvbs_mirror_dup_port=9000\n";
  conf_test::Root root_;
  std::string file_;
};

TEST_F(VbsReplicateIp, Sequences) {
  const std::string kCheck = "network_command.sh [check_ip_exist] [10.0.0.2]";
  const std::string kRestart = "norvane_agent_handle.sh [restart_all_vbs] [10.1.1.1]";
  const std::string kNewFile = "[NRV_MID_VBS]\nvbs_mirror_dup_ip=10.0.0.2\nvbs_mirror_dup_port=9100\n";
  struct Case {
    const char *name;
    std::vector<std::string> replies;
    std::string rep_ip;
    int want;
    std::string file;
    std::vector<std::string> calls;
  } cases[] = {
      {"new address", {}, "10.0.0.2", 0, kNewFile, {kCheck, kRestart, "refresh_usb"}},
      {"same address, other port: nothing written or restarted", {}, "10.0.0.1", 0, kOldFile,
       {"network_command.sh [check_ip_exist] [10.0.0.1]"}},
      {"address not on the node", {"network_command.sh check_ip_exist* result=1;value=;"}, "10.0.0.2",
       DA_ERR_IP_NOT_EXIST_IN_SERVER, kOldFile, {kCheck}},
      {"restart fails: old values back, no second restart",
       {"norvane_agent_handle.sh restart_all_vbs* result=7;value=;"}, "10.0.0.2", DA_ERR_RESTART_VBS_FAILED,
       kOldFile, {kCheck, kRestart}},
      {"backup copy fails: old values back, no second restart",
       {"norvane_agent_handle.sh refresh_usb* result=1;value=;"}, "10.0.0.2", DA_ERR_WRITE_NORVANE_FILE, kOldFile,
       {kCheck, kRestart, "refresh_usb"}},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    conf_test::WriteFile(file_, kOldFile);
    root_.Write("/replies", "");
    root_.Write("/calls", "");
    for (const std::string &r : c.replies) root_.AddReply(r);
    ReplicateCall call(42, Body(64, "10.1.1.1", c.rep_ip, 9100));
    set_vbs_replicate_ip(&call.req, &call.rsp);
    EXPECT_EQ(c.want, call.rsp.status);
    EXPECT_EQ(0u, call.rsp.length);
    EXPECT_EQ(nullptr, call.rsp.value);
    EXPECT_EQ(c.file, conf_test::ReadFile(file_));
    EXPECT_EQ(c.calls, Calls());
  }
}

// The restart fails and so does the write-back (the restart leaves a folder where the file was): the
// processes are restarted a second time, on the new values, and the failure is answered.
TEST_F(VbsReplicateIp, FailedWriteBackRestartsAgain) {
  const std::string script = root_.Path("/opt/kelvane/agent/script/norvane_agent_handle.sh");
  std::filesystem::remove(script);  // the stand-in's link, not what it points at
  conf_test::WriteFile(script,
                       "#!/bin/bash\n"
                       "echo \"norvane_agent_handle.sh [$1] [$2]\" >> '" + root_.Path("/calls") + "'\n"
                       "if [ \"$1\" = restart_all_vbs ] && [ -f '" + file_ + "' ]; then\n"
                       "  rm -f '" + file_ + "' && mkdir '" + file_ + "'\n"
                       "  echo 'result=7;value=x;'\n"
                       "else\n"
                       "  echo 'result=0;value=ok;'\n"
                       "fi\n",
                       0755);
  ReplicateCall call(42, Body(64, "10.1.1.1", "10.0.0.2", 9100));
  set_vbs_replicate_ip(&call.req, &call.rsp);
  EXPECT_EQ(DA_ERR_RESTART_VBS_FAILED, call.rsp.status);
  EXPECT_EQ(0u, call.rsp.length);
  const std::string restart = "norvane_agent_handle.sh [restart_all_vbs] [10.1.1.1]";
  EXPECT_EQ((std::vector<std::string>{"network_command.sh [check_ip_exist] [10.0.0.2]", restart, restart}), Calls());
  EXPECT_TRUE(std::filesystem::is_directory(file_));
}

TEST_F(VbsReplicateIp, OldVersionsReadSixteenByteFieldsAndNoFileIsRead) {
  // Version 0: 16-byte fields; a replication IP without terminator is refused before any script.
  ReplicateCall bad(0, Body(16, "10.1.1.1", std::string(16, '2'), 9100));
  set_vbs_replicate_ip(&bad.req, &bad.rsp);
  EXPECT_EQ(DA_ERR_PARA, bad.rsp.status);
  EXPECT_TRUE(Calls().empty());

  // Version 50 carries 16-byte fields; a file without the keys reads as "0" and takes the new values.
  conf_test::WriteFile(file_, "[NRV_MID_VBS]\n");
  ReplicateCall good(50, Body(16, "10.1.1.1", "10.0.0.3", 80, 96));
  set_vbs_replicate_ip(&good.req, &good.rsp);
  EXPECT_EQ(0, good.rsp.status);
  std::string text = conf_test::ReadFile(file_);
  EXPECT_NE(std::string::npos, text.find("\nvbs_mirror_dup_ip=10.0.0.3\n")) << text;
  EXPECT_NE(std::string::npos, text.find("\nvbs_mirror_dup_port=80\n")) << text;
}

TEST_F(VbsReplicateIp, AddressesReachTheScriptsAsOneArgumentEach) {
  ReplicateCall call(42, Body(64, "10.1.1.1 ' $(touch x)", "fe80::1 'b", 1));
  set_vbs_replicate_ip(&call.req, &call.rsp);
  std::vector<std::string> want = {"network_command.sh [check_ip_exist] [fe80::1 'b]",
                                   "norvane_agent_handle.sh [restart_all_vbs] [10.1.1.1 ' $(touch x)]",
                                   "refresh_usb"};
  EXPECT_EQ(want, Calls());
  // The check itself: an address the script denies, and no address at all.
  root_.AddReply("network_command.sh check_ip_exist?192.0.2.7 result=1;value=;");
  EXPECT_EQ(1, check_replicate_ip("192.0.2.7"));
  EXPECT_EQ(0, check_replicate_ip("192.0.2.8"));
  EXPECT_EQ(1, check_replicate_ip(nullptr));
}

}  // namespace
