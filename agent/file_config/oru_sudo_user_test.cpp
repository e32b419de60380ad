#include "file_config/oru_sudo_user.h"

#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_config/oru_peer_users.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_test_sandbox.h"
#include "utility/oru_test_support.h"

namespace {

constexpr char kHandle[] = "/opt/kelvane/agent/script/norvane_agent_handle.sh";
constexpr char kRootScript[] = "/opt/kelvane/agent_safe/script/rootScript/agent_operate_sys.sh";

class SudoUserTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sb_.laid()); }
  void WriteMap(const std::string &text) {
    oru_test::WriteFile(sb_.Path(ORU_SUDO_USER_FILE), text);
    file_management_map_init();
    parse_file_management();
  }
  std::string Insert(const std::string &cmd) {
    char buf[1024] = {0};
    EXPECT_EQ(proc_shell_cmd_insert_user(cmd.c_str(), buf, sizeof(buf)), 0);
    return buf;
  }
  std::string User(const std::string &script) {
    char user[FILE_MANAGEMENT_USER_BUF] = {0};
    return GetFileUser(script.c_str(), user, sizeof(user)) == 0 ? std::string(user) : std::string("<none>");
  }
  oru_test::SandboxRoot sb_;
};

TEST_F(SudoUserTest, UserSwitchTable) {
  WriteMap(std::string("# comment=line\n") + kRootScript + "=root\n" + kHandle + "=opsuser\n" + kHandle +
           "=second\n/opt/kelvane/agent/script/zk.sh=svc\r\n");
  struct {
    const char *name;
    std::string cmd;
    std::string want;
  } cases[] = {
      {"root", std::string(kRootScript) + " mv_file /a /b", std::string("sudo ") + kRootScript + " mv_file /a /b"},
      {"other user, first entry wins", std::string(kHandle) + " x", std::string("sudo -u opsuser ") + kHandle + " x"},
      {"already switched", std::string("sudo -u other ") + kHandle, std::string("sudo -u other ") + kHandle},
      {"not in map", "/opt/kelvane/agent/script/norvane_osd.sh x", "/opt/kelvane/agent/script/norvane_osd.sh x"},
      {"no script word", "ls -l /tmp", "ls -l /tmp"},
      {"carriage return stays in the user", "/opt/kelvane/agent/script/zk.sh a",
       "sudo -u svc\r /opt/kelvane/agent/script/zk.sh a"},
      {"sandbox-rooted script", sb_.Path(kRootScript) + " x", "sudo " + sb_.Path(kRootScript) + " x"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Insert(c.cmd), c.want);
  }
}

TEST_F(SudoUserTest, BadLinesFullMapAndLongUsers) {
  std::string text = "\n/opt/a.sh\n" + std::string(kHandle) + "=" + std::string(40, 'u') + "\n";
  for (int i = 0; i < 260; ++i) text += "/opt/s" + std::to_string(i) + ".sh=u" + std::to_string(i) + "\n";
  WriteMap(text);
  EXPECT_EQ(g_access_file_map.count_num, static_cast<nrv_u32>(FILE_MANAGEMENT_MAX_NUM));
  EXPECT_EQ(User(kHandle), std::string(31, 'u'));  // 32 stored, 31 through a 32-byte buffer
  EXPECT_STREQ(g_access_file_map.file_map[0].file_user, std::string(32, 'u').c_str());
  EXPECT_EQ(User("/opt/s254.sh"), "u254");
  EXPECT_EQ(User("/opt/s255.sh"), "<none>");  // the 257th entry was refused
  EXPECT_EQ(User("/opt/a.sh"), "<none>");
}

TEST_F(SudoUserTest, ReloadReplacesEntries) {
  WriteMap("/opt/old.sh=a\n");
  EXPECT_EQ(User("/opt/old.sh"), "a");
  oru_test::WriteFile(sb_.Path(ORU_SUDO_USER_FILE), "/opt/new.sh=b\n");
  EXPECT_EQ(ReloadAccessFile(nullptr, nullptr), 0);
  EXPECT_EQ(User("/opt/old.sh"), "<none>");
  EXPECT_EQ(User("/opt/new.sh"), "b");
}

TEST_F(SudoUserTest, MissingFileLeavesMapEmpty) {
  unlink(sb_.Path(ORU_SUDO_USER_FILE).c_str());
  EXPECT_EQ(InitFileManagement(), 0);
  EXPECT_EQ(g_access_file_map.count_num, 0U);
  EXPECT_EQ(Insert(std::string(kRootScript) + " x"), std::string(kRootScript) + " x");
}

TEST_F(SudoUserTest, LaidMapNamesRealUsers) {
  EXPECT_EQ(InitFileManagement(), 0);
  EXPECT_EQ(User(kRootScript), "root");
  EXPECT_EQ(User(sb_.Path("/opt/kelvane/agent/tool/dynamic_mod_para.sh")), "opsuser");
}

TEST_F(SudoUserTest, FormattedScriptLinesAndInPlaceInsertion) {
  WriteMap(std::string(kRootScript) + "=root\n" + kHandle + "=opsuser\n");
  char buf[256];
  ASSERT_EQ(get_shell_excute_script(buf, sizeof(buf), kRootScript, "%s %s", kRootScript, "rm_file"), 0);
  EXPECT_EQ(std::string(buf), std::string("sudo ") + kRootScript + " rm_file");
  ASSERT_EQ(get_shell_excute_script(buf, sizeof(buf), kHandle, "%s %d", kHandle, 7), 0);
  EXPECT_EQ(std::string(buf), std::string("sudo -u opsuser ") + kHandle + " 7");
  ASSERT_EQ(get_shell_excute_script(buf, sizeof(buf), "/opt/x.sh", "%s", "/opt/x.sh"), 0);
  EXPECT_STREQ(buf, "/opt/x.sh");
  EXPECT_EQ(get_shell_excute_script(buf, 10, kHandle, "%s", kHandle), 1);
  EXPECT_EQ(get_shell_excute_script(nullptr, 10, kHandle, "%s", kHandle), 1);

  char line[128];
  snprintf(line, sizeof(line), "%s a", kHandle);
  EXPECT_EQ(OruInsertSuForShellCmd(line, sizeof(line)), 0);
  EXPECT_EQ(std::string(line), std::string("sudo -u opsuser ") + kHandle + " a");
  char tight[64];
  snprintf(tight, sizeof(tight), "%s a", kHandle);  // no room for the switch
  EXPECT_EQ(OruInsertSuForShellCmd(tight, strlen(tight) + 1), 1);
  EXPECT_EQ(std::string(tight), std::string(kHandle) + " a");
}

// The users that may speak to the agent's local ports follow the map as loaded and as reloaded; a name
// without a user on this node admits nobody.
TEST_F(SudoUserTest, LocalPeersAreRootTheAgentsUserAndTheMapsUsers) {
  const uint32_t nobody = 65534;
  ASSERT_NE(getpwuid(nobody), nullptr) << "the user nobody";
  const uint32_t own = geteuid();
  const uint32_t stranger = 4242;
  ASSERT_EQ(getpwuid(stranger), nullptr);
  struct Case {
    const char *name;
    const char *map;  // the whole map file; null: none
    bool nobody;      // whether nobody's peers may speak
  };
  constexpr Case kCases[] = {
      {"loaded, naming nobody", "/opt/a.sh=root\n/opt/b.sh=nobody\n/opt/c.sh=no_such_user_here\n", true},
      {"reloaded without nobody", "/opt/a.sh=root\n/opt/c.sh=no_such_user_here\n", false},
      {"reloaded naming it again", "/opt/b.sh=nobody\n", true},
      {"reloaded with the file gone", nullptr, false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.map != nullptr) {
      oru_test::WriteFile(sb_.Path(ORU_SUDO_USER_FILE), c.map);
    } else {
      unlink(sb_.Path(ORU_SUDO_USER_FILE).c_str());
    }
    if (&c == &kCases[0]) {
      ASSERT_EQ(InitFileManagement(), 0);
    } else {
      ASSERT_EQ(ReloadAccessFile(nullptr, nullptr), 0);
    }
    EXPECT_EQ(OruMapNamesUser(nobody), c.nobody);
    EXPECT_EQ(OruLocalPeerAllowed(nobody), c.nobody || own == nobody);
    EXPECT_TRUE(OruLocalPeerAllowed(0));
    EXPECT_TRUE(OruLocalPeerAllowed(own));
    EXPECT_FALSE(OruLocalPeerAllowed(stranger));
  }
}

// Names without a user on this node are said in one warning, each once, whatever their number; a map
// whose users all exist says nothing.
TEST_F(SudoUserTest, UsersNotOnTheNodeAreNamedInOneWarning) {
  nrv_test::RunLog log(sb_.root());
  ASSERT_TRUE(log.ok());
  oru_test::WriteFile(sb_.Path(ORU_SUDO_USER_FILE),
                      "/opt/a.sh=no_such_user_a\n/opt/b.sh=root\n/opt/c.sh=no_such_user_b\n/opt/d.sh=no_such_user_a\n");
  ASSERT_EQ(InitFileManagement(), 0);
  oru_test::WriteFile(sb_.Path(ORU_SUDO_USER_FILE), "/opt/b.sh=root\n");
  ASSERT_EQ(ReloadAccessFile(nullptr, nullptr), 0);
  std::istringstream in(log.Text());
  std::vector<std::string> warnings;
  for (std::string line; std::getline(in, line);) {
    if (line.find("not on this node") != std::string::npos) warnings.push_back(line);
  }
  ASSERT_EQ(warnings.size(), 1u) << log.Text();
  EXPECT_NE(warnings[0].find("[WARN]"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("(their peers are refused): no_such_user_a, no_such_user_b"), std::string::npos)
      << warnings[0];
}

TEST(UvoIsTheSameName, LengthAndBytes) {
  EXPECT_EQ(UvoIsTheSameName("abc", 3, "abc", 3), 0);
  EXPECT_EQ(UvoIsTheSameName("abc", 3, "abcd", 4), 1);
  EXPECT_EQ(UvoIsTheSameName("abc", 3, "abC", 3), 1);
}

}  // namespace
