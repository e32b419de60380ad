// The script runner with the script user map registered as main registers it: lines of scripts the map
// names run through the sandbox's sudo.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "file_config/oru_sudo_user.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_shell.h"
#include "utility/oru_test_sandbox.h"
#include "utility/oru_upcalls.h"

namespace {

constexpr char kTestScript[] = "/opt/kelvane/agent/script/norvane_stat.sh";  // white-listed, no stand-in

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sb_.laid());
    OruUpcalls up = OruGetUpcalls();
    up.insert_user = proc_shell_cmd_insert_user;
    up.insert_su = OruInsertSuForShellCmd;
    OruSetUpcalls(up);
  }
  void TearDown() override { OruSetUpcalls(OruUpcalls{}); }
  // A white-listed script that prints the file's bytes and exits with code.
  std::string ScriptPrinting(const std::string &output, int code = 0) {
    std::string out_file = sb_.Path("/case_output");
    oru_test::WriteFile(out_file, output);
    return sb_.WriteScript(kTestScript, "cat '" + out_file + "'; exit " + std::to_string(code));
  }
  oru_test::SandboxRoot sb_;
};

TEST_F(ShellTest, UserSwitchGoesThroughSandboxSudo) {
  InitFileManagement();
  std::string src = sb_.Path("/var/run/shm/a b.tmp");
  std::string dst = sb_.Path("/var/run/shm/final 'x'.cfg");
  oru_test::WriteFile(src, "content");
  EXPECT_EQ(shell_operate_for_mv_file(src.c_str(), dst.c_str()), 0);
  EXPECT_EQ(oru_test::ReadFile(dst), "content");
  EXPECT_EQ(sb_.Calls(), "sudo user=root\nagent_operate_sys.sh [mv_file] [" + src + "] [" + dst + "]\n");
  EXPECT_EQ(shell_operate_for_mv_file_with_return(dst.c_str(), src.c_str()), 0);
  EXPECT_EQ(shell_operate_for_cp_file(src.c_str(), dst.c_str()), 0);
  EXPECT_EQ(shell_operate_for_operate_file("rm_file", dst.c_str()), 0);
  struct stat st;
  EXPECT_NE(stat(dst.c_str(), &st), 0);
  // The stand-in refuses paths outside the root, and the failure reaches the caller.
  EXPECT_EQ(shell_operate_for_mv_file_with_return("/etc/hostname", dst.c_str()), 1);
  EXPECT_EQ(shell_operate_for_mv_file(nullptr, dst.c_str()), 1);
  EXPECT_EQ(shell_operate_for_operate_file("rm_file", "/x\n/y"), 1);
  // A non-root user of the map.
  shell_rsp rsp{};
  shell_operate((sb_.Path("/opt/kelvane/agent/tool/dynamic_mod_para.sh") + " osd sec").c_str(), &rsp, 10);
  EXPECT_EQ(rsp.status, 0);
  EXPECT_NE(sb_.Calls().find("sudo user=opsuser\ndynamic_mod_para.sh [osd] [sec]\n"), std::string::npos);
}

TEST_F(ShellTest, NumericReplyRunners) {
  InitFileManagement();
  char value[16] = {0};
  std::string script = ScriptPrinting("result=0;value=fine;");
  EXPECT_EQ(OruExecShellWithoutSu(5, value, sizeof(value), "%s", script.c_str()), 0);
  EXPECT_STREQ(value, "fine");
  script = ScriptPrinting("result=-3;value=neg;");
  EXPECT_EQ(OruExecShellWithoutSu(5, value, sizeof(value), "%s", script.c_str()), -3);
  script = ScriptPrinting("result=x;value=neg;");
  EXPECT_EQ(OruExecShellWithoutSu(5, value, sizeof(value), "%s", script.c_str()), DA_ERR_INNER_ERROR);
  EXPECT_EQ(OruExecShellWithoutSu(5, nullptr, 4, "%s", script.c_str()), DA_ERR_PARA);
  std::string root_script = sb_.Path("/opt/kelvane/agent_safe/script/rootScript/agent_operate_sys.sh");
  sb_.AddReply("agent_operate_sys.sh probe* result=0;value=asroot;");
  EXPECT_EQ(OruExecShellWithSu(5, value, sizeof(value), "%s probe", root_script.c_str()), 0);
  EXPECT_STREQ(value, "asroot");
  EXPECT_NE(sb_.Calls().find("sudo user=root\nagent_operate_sys.sh [probe]\n"), std::string::npos);
}

}  // namespace
