#include <string.h>
#include <sys/stat.h>

#include "config/config_test_support.h"
#include "config/oru_ini.h"
#include "config/oru_op_log.h"
#include "config/oru_sys_val.h"
#include "manager/stand_in_manager.h"
#include "report/process_version.h"

namespace {

using nrv_test::ManagerAnswer;

// A laid root with stand-in scripts, the release file, and a stand-in management service that the
// outbound link points at.
class ProcessVersionTest : public ::testing::Test {
 protected:
  // The order matters: the manager's port is known only after Start, and the roles must be off
  // before the clearing pass, or that pass would send a report and spoil the request counts.
  void SetUp() override {
    ASSERT_TRUE(root_.laid());
    memset(&g_agent_sys_val, 0, sizeof(g_agent_sys_val));
    g_agent_sys_val.connect_timeout = 2;
    g_agent_sys_val.sent_recv_manage_timeout = 2;
    snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "10.3.3.3");
    ASSERT_TRUE(mgr_.Start(nrv_test::ManagerOptions())) << mgr_.Error();
    snprintf(g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip), "127.0.0.2");
    g_agent_sys_val.manager_port = mgr_.port();
    Release("8.1.0", "8.1.1", "8.1.2");
    Roles(false, false);
    // A request left by an earlier case: one pass on a node without the roles sends nothing and clears it.
    uint32_t retry = 0;
    ProcessDynamicInfoPass(&retry);
    ASSERT_FALSE(process_version_TEST_flag());
  }
  // The roles are globals that outlive the fixture, so they are switched off for whatever test
  // runs next.
  void TearDown() override { Roles(false, false); }
  // Rewrites the whole release file, so a test changes one version by passing the other two again
  // unchanged.
  void Release(const std::string &dpc, const std::string &vbs, const std::string &agent) {
    std::filesystem::create_directories(root_.Path("/etc/nubix"));
    root_.Write("/etc/nubix/nubix-release",
                "[dpc]\nversion=" + dpc + "\n[vbs]\nversion=" + vbs + "\n[oam-agent]\nversion=" + agent + "\n");
  }
  static void Roles(bool dpc, bool vbs) {
    g_nodeRoleIsDpcCompute = dpc;
    g_nodeRoleIsVbsCompute = vbs;
  }
  // One requested pass of the service thread; its result.
  bool Pass() {
    // Without this request the pass would return true at once and do nothing, and a test expecting
    // silence would pass for the wrong reason.
    SetImmediatelyReportFlag();
    uint32_t retry = 0;
    return ProcessDynamicInfoPass(&retry);
  }
  // The entries of a 0x3010 body: name=version.
  static std::vector<std::string> Entries(const nrv_test::ManagerRequest &r) {
    std::vector<std::string> out;
    // The size is checked before the cast, so a body shorter than the 100-byte head gives no
    // entries instead of being read past its end.
    if (r.body.size() < sizeof(ProcessDynamicInfo)) return out;
    const auto *info = reinterpret_cast<const ProcessDynamicInfo *>(r.body.data());
    EXPECT_STREQ(info->nodeManagerIp, "10.3.3.3");
    EXPECT_EQ(r.body.size(), sizeof(ProcessDynamicInfo) + sizeof(SingleProcessDynamicInfo) * info->processNum);
    for (uint32_t i = 0; i < info->processNum; ++i) {
      const auto &e = info->singleProcessDynamicInfo[i];
      out.push_back(std::string(e.processName) + "=" + e.version);
    }
    return out;
  }
  // Gives the version recorded for a section, or "" when nothing was recorded.
  std::string Reported(const std::string &section) {
    char value[128] = {0};
    (void)read_profile_string(section.c_str(), "version", value, sizeof(value), "",  // missing: ""
                        root_.Path(REPORTED_VERSION_FILE).c_str());
    return value;
  }

  conf_test::Root root_{conf_test::Lay::kConf};
  nrv_test::StandInManager mgr_;
};

TEST_F(ProcessVersionTest, WhatEachNodeReports) {
  struct Case {
    const char *name;
    bool dpc, vbs;
    std::vector<std::string> entries;  // empty: nothing sent
  };
  const Case cases[] = {
      {"no compute role", false, false, {}},
      {"DPC compute node", true, false, {"dpc=8.1.0", "oam-agent=8.1.2"}},
      {"VBS compute node", false, true, {"oam-agent=8.1.2"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case must start with nothing recorded. Otherwise the VBS case would find
    // oam-agent=8.1.2 left by the DPC case, see no difference and send nothing.
    std::filesystem::remove_all(root_.Path(REPORTED_VERSION_DIR));
    Roles(c.dpc, c.vbs);
    size_t before = mgr_.Requests().size();
    ASSERT_TRUE(Pass());
    auto reqs = mgr_.Requests();
    if (c.entries.empty()) {
      EXPECT_EQ(reqs.size(), before);
      continue;
    }
    ASSERT_EQ(reqs.size(), before + 1);
    EXPECT_EQ(reqs.back().type, PROCESS_DYNAMIC_INFO_REQ);
    EXPECT_EQ(Entries(reqs.back()), c.entries);
    EXPECT_FALSE(process_version_TEST_flag());
  }
}

TEST_F(ProcessVersionTest, DpcNodeWithoutIniReportsBothAndRemembersThem) {
  Roles(true, false);
  ASSERT_TRUE(Pass());
  auto reqs = mgr_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // A 100-byte head and two entries of 384 bytes each.
  EXPECT_EQ(reqs[0].body.size(), 868u);
  EXPECT_EQ(Reported("dpc"), "8.1.0");
  EXPECT_EQ(Reported("oam-agent"), "8.1.2");
  struct stat st = {};
  ASSERT_EQ(stat(root_.Path(REPORTED_VERSION_DIR).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Unchanged versions: nothing more. A changed one: only it.
  ASSERT_TRUE(Pass());
  // Both versions now equal the recorded ones, so no type is flagged and the count stays at 1.
  EXPECT_EQ(mgr_.Requests().size(), 1u);
  Release("8.2.0", "8.1.1", "8.1.2");
  ASSERT_TRUE(Pass());
  reqs = mgr_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // Only the "dpc" version differs from the ini, so the agent's unchanged entry is left out.
  EXPECT_EQ(Entries(reqs[1]), (std::vector<std::string>{"dpc=8.2.0"}));
  EXPECT_EQ(Reported("dpc"), "8.2.0");
  EXPECT_NE(root_.Calls().find("agent_operate_sys.sh [modify_nubix_release]"), std::string::npos) << root_.Calls();
}

TEST_F(ProcessVersionTest, DeploymentNoticeForcesTheNextReport) {
  Roles(false, true);
  ASSERT_TRUE(Pass());
  ASSERT_EQ(mgr_.Requests().size(), 1u);
  // A name that starts with neither "dpc" nor "vbs" must not request a report.
  notifyUpdateProcessDynamicInfo("other");
  EXPECT_FALSE(process_version_TEST_flag());
  notifyUpdateProcessDynamicInfo("vbs");
  EXPECT_TRUE(process_version_TEST_flag());
  EXPECT_EQ(Reported("vbs"), "--");
  EXPECT_EQ(Reported("oam-agent"), "--");
  uint32_t retry = 0;
  // Calls the pass directly and not through Pass(), which would set the flag itself and hide
  // whether the notice had done so.
  ASSERT_TRUE(ProcessDynamicInfoPass(&retry));
  auto reqs = mgr_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The "vbs" section was marked as well, but that type is never due; the agent's "--" is what
  // causes this report.
  EXPECT_EQ(Entries(reqs[1]), (std::vector<std::string>{"oam-agent=8.1.2"}));
}

TEST_F(ProcessVersionTest, RefusedReportIsRetriedAndNotRemembered) {
  Roles(true, false);
  mgr_.SetAnswer(PROCESS_DYNAMIC_INFO_REQ, ManagerAnswer::Status(7));
  ASSERT_TRUE(Pass());
  // The manager's status 7 fails the report: the flag is set again for the next pass and nothing
  // is written to the ini.
  EXPECT_TRUE(process_version_TEST_flag());
  EXPECT_EQ(Reported("dpc"), "");
  mgr_.SetAnswer(PROCESS_DYNAMIC_INFO_REQ, ManagerAnswer::Status(0));
  // Stands for one earlier attempt. The pass raises it to 2 and a success sets it back to 0. The
  // request itself comes from the failed pass before.
  uint32_t retry = 1;
  ASSERT_TRUE(ProcessDynamicInfoPass(&retry));
  EXPECT_EQ(retry, 0u);
  EXPECT_FALSE(process_version_TEST_flag());
  EXPECT_EQ(Reported("dpc"), "8.1.0");
}

TEST_F(ProcessVersionTest, FailingReleaseFileOperationEndsTheService) {
  Roles(true, false);
  // A root script that dies on a signal: the operation fails (an exit code alone does not fail it).
  std::string script = root_.Path("/opt/kelvane/agent_safe/script/rootScript/agent_operate_sys.sh");
  unlink(script.c_str());
  conf_test::WriteFile(script, "#!/bin/bash\nkill -9 $$\n", 0700);
  EXPECT_FALSE(Pass());
  // The pass stops at the release-file operation, before it decides or sends anything.
  EXPECT_TRUE(mgr_.Requests().empty());
}

TEST_F(ProcessVersionTest, ReportAllSendsEvenEqualVersions) {
  Roles(true, false);
  ASSERT_TRUE(Pass());
  // The pass above recorded both versions, so a comparison would send nothing; this call does not
  // compare.
  ASSERT_EQ(ReportAllProcessVersionInfo(), 0);
  auto reqs = mgr_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(Entries(reqs[1]), (std::vector<std::string>{"dpc=8.1.0", "oam-agent=8.1.2"}));
  Roles(false, true);
  EXPECT_EQ(ReportAllProcessVersionInfo(), 0);
  // A node with only the VBS role has nothing flagged here: the result is 0 and the manager sees
  // no third request.
  EXPECT_EQ(mgr_.Requests().size(), 2u);
  mgr_.SetAnswer(PROCESS_DYNAMIC_INFO_REQ, ManagerAnswer::Status(9));
  Roles(true, false);
  // The manager's status becomes the return value when the exchange itself worked.
  EXPECT_EQ(ReportAllProcessVersionInfo(), 9);
}

TEST(CmClientInfoTest, StartsUnopened) {
  InitCmClientInfo();
  CmClientInfo *info = GetCmClientInfo();
  EXPECT_EQ(info->cmClientId, 0xFFFFFFFFu);
  EXPECT_FALSE(info->initFlag);
}

}  // namespace
