#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include "monitor/agent_exit_hook.h"
#include "monitor_refresh.h"
#include "process_monitor.h"
#include "supervision_test_support.h"
#include "utility/norvane_agent_err.h"

namespace {

using supervision_test::SupervisionTest;

// Held by a static object and still running when the agent ends itself, as the agent's own threads are:
// an end that destroyed it would call std::terminate (SIGABRT) instead of ending with the status.
std::thread g_running;

class MonitorRefresh : public SupervisionTest {
 protected:
  static bool InMemory(const char *name, const char *para) {
    process_node_s *node = nullptr;
    return check_process_in_memory(name, para, &node) == 0;
  }
  // Runs fn in a child; its exit status, or -1 when fn returned (the agent did not end).
  static int ExitStatusOf(const std::function<void()> &fn) {
    pid_t pid = fork();
    if (pid == 0) {
      fn();
      _exit(99);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -2;
    return WEXITSTATUS(status) == 99 ? -1 : WEXITSTATUS(status);
  }
  static std::string ExitMark() { return root_->Path("/exit_hook_ran"); }
};

// A single ZK entry, a VFS entry and a WQV entry (a type without para).
constexpr const char *kRefreshFile =
    "[ZK_PROCESS]\nzk_para=ZKSN01\nzk_alarm_status=True\nzk_is_monitor=True\nprocess_name=ZK\n\n"
    "[VFS_PROCESS]\nvfs_1_is_monitor=True\nvfs_1_para=2\nvfs_alarm_status=True\nvfs_num=1\nprocess_name=VFS\n\n"
    "[WQV_PROCESS]\nwqv_para=ignored\nwqv_is_monitor=True\nprocess_name=WQV\n";

TEST_F(MonitorRefresh, NamesAnswerIsWalkedUpToTheLastAt) {
  const struct {
    const char *names;
    int result;
    bool zk, vfs;
  } cases[] = {
      {"ZK@VFS", 0, true, false},
      {"ZK@VFS@", 0, true, true},
      {"VFS@XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX@ZK@", 1, false, true},  // 32 characters: the walk stops
      {"XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX@ZK@", 0, true, false},      // 31 characters: reloaded (and fails)
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.names);
    process_monitor_lists_reset();
    SetFile(kRefreshFile);
    AddReply(std::string("norvane_agent_handle_monitor_process.sh *query_process_name result=0;value=") + c.names);
    EXPECT_EQ(monitor_process_refresh(1, "no_action"), c.result);
    EXPECT_EQ(InMemory("ZK", "ZKSN01"), c.zk);
    EXPECT_EQ(InMemory("VFS", "2"), c.vfs);
  }
  EXPECT_NE(Calls().find("norvane_agent_handle_monitor_process.sh [monitor_process] [check_other_process_exist] "
                         "[no_action]\n"),
            std::string::npos);
}

TEST_F(MonitorRefresh, NamesComeFromTheFileThroughTheScript) {
  SetFile(kRefreshFile);
  EXPECT_EQ(monitor_process_refresh(0, "no_action"), 0);
  EXPECT_TRUE(InMemory("ZK", "ZKSN01"));
  EXPECT_TRUE(InMemory("VFS", "2"));
  process_node_s copy{};
  ASSERT_EQ(process_monitor_get_process("WQV", "", &copy), 0);
  EXPECT_STREQ(copy.process.para, "");  // no para for the type, whatever the file says
  EXPECT_EQ(copy.process.need_start_flag, 0);
}

TEST_F(MonitorRefresh, SingleLayoutFlag) {
  const struct {
    const char *value;
    bool in_memory;
  } cases[] = {{"True", true}, {"TRUE", false}, {"true", false}, {"False", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    process_monitor_lists_reset();
    Link("ZK", "ZKSN01");
    SetFile(std::string("[ZK_PROCESS]\nzk_para=ZKSN01\nzk_is_monitor=") + c.value + "\nprocess_name=ZK\n");
    EXPECT_EQ(one_monitor_process_refresh("ZK", NO_POOL_ID, 1), 0);
    EXPECT_EQ(InMemory("ZK", "ZKSN01"), c.in_memory);
  }
  // Nothing says whether it is supervised: a failure, and the record stays.
  SetFile("[ZK_PROCESS]\nzk_para=ZKSN01\nprocess_name=ZK\n");
  EXPECT_EQ(one_monitor_process_refresh("ZK", NO_POOL_ID, 1), -1);
}

TEST_F(MonitorRefresh, OsdPoolsFromTheClusterInformation) {
  std::string cluster = root_->Path("/opt/kelvane/agent/conf/norvane_cluster_info");
  ASSERT_EQ(system(("mkdir -p '" + root_->Path("/opt/kelvane/agent/conf") + "'").c_str()), 0);
  oru_test::WriteFile(cluster, "[NORVANE_CLUSTER_INFO]\nnode_status=0\n");
  EXPECT_EQ(start_refresh_process_by_poolId("OSD", 1), -1);
  oru_test::WriteFile(cluster, "[NORVANE_CLUSTER_INFO]\nosd_pool_list=3@4\n");
  SetFile("[OSD_PROCESS]\nosd_3_1_is_monitor=True\nosd_3_1_para=A1\nosd_3_num=1\nprocess_name=OSD\n");
  ClearCalls();
  EXPECT_EQ(start_refresh_process_by_poolId("OSD", 1), 0);
}

TEST_F(MonitorRefresh, AgentEndsWhenItCannotKnowWhatToSupervise) {
  agent_set_exit_hook([] { oru_test::WriteFile(ExitMark(), "ran"); });
  const struct {
    const char *what;
    const char *reply;
    int need_start_flag;
    const char *file;
    int status;  // -1: the agent goes on
  } cases[] = {
      {"monitor script fails", "norvane_agent_handle_monitor_process.sh *check_other_process_exist* result=1;value=no;",
       1, "", 0},
      {"names cannot be queried", "norvane_agent_handle_monitor_process.sh *query_process_name result=1;value=no;", 1,
       "", 0},
      {"mdc without fifo at start", "", 0, "[MDC_PROCESS]\nmdc_is_monitor=True\nprocess_name=MDC\n", 0},
      {"mdc without fifo on a later reload", "", 1, "[MDC_PROCESS]\nmdc_is_monitor=True\nprocess_name=MDC\n", -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    oru_test::WriteFile(root_->Path("/replies"), default_replies_);
    if (c.reply[0] != '\0') AddReply(c.reply);
    SetFile(c.file);
    unlink(ExitMark().c_str());
    EXPECT_EQ(ExitStatusOf([&] {
                g_running = std::thread([] {
                  for (;;) pause();
                });
                (void)monitor_process_refresh(c.need_start_flag, "no_action");
              }),
              c.status);
    EXPECT_EQ(access(ExitMark().c_str(), F_OK) == 0, c.status == 0);
  }
  agent_set_exit_hook(nullptr);
}

TEST_F(MonitorRefresh, Command0x781) {
  struct Case {
    const char *what;
    const char *body;  // null: none
    size_t length;     // 0: strlen(body)
    int status;
    int result;
    const char *call;  // the check call expected, null for none
  };
  const Case cases[] = {
      {"no body", nullptr, 0, DA_ERR_PARA, 1, nullptr},
      {"not json", "action=x", 0, DA_ERR_MALLOC_FAIL, DA_ERR_MALLOC_FAIL, nullptr},
      {"action not a string", "{\"action\":5}", 0, DA_ERR_MALLOC_FAIL, 1, nullptr},
      {"no action", "{\"act\":\"x\"}", 0, DA_ERR_MALLOC_FAIL, 1, nullptr},
      {"plain action", "{\"action\":\"no_action\"}", 0, 0, 0, "[no_action]"},
      {"delete host", "{\"action\":\"delete_host\"}", 0, 0, 0, "[delete_host]"},
      {"action is one argument", "{\"action\":\"a b'c $(x)\"}", 0, 0, 0, "[a b'c $(x)]"},
      {"body read within its length", "{\"action\":\"x\"}trailing", 14, 0, 0, "[x]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ClearCalls();
    std::string body = c.body == nullptr ? "" : c.body;
    norvane_agent_req_hdr req{0x781, static_cast<uint32_t>(c.length != 0 ? c.length : body.size()), 0,
                              c.body == nullptr ? nullptr : reinterpret_cast<uint8_t *>(body.data())};
    norvane_agent_rsp_hdr rsp{-7, 9, nullptr};
    EXPECT_EQ(norvane_agent_refresh_monitor_process_list(&req, &rsp), c.result);
    EXPECT_EQ(rsp.status, c.status);
    EXPECT_EQ(rsp.length, 0u);
    EXPECT_EQ(rsp.value, nullptr);
    std::string calls = Calls();
    if (c.call == nullptr) {
      EXPECT_EQ(calls.find("check_other_process_exist"), std::string::npos);
    } else {
      EXPECT_NE(calls.find(std::string("[check_other_process_exist] ") + c.call + "\n"), std::string::npos) << calls;
    }
  }
  norvane_agent_rsp_hdr rsp{-7, 9, nullptr};
  EXPECT_EQ(norvane_agent_refresh_monitor_process_list(nullptr, &rsp), DA_ERR_PARA);
  EXPECT_EQ(rsp.status, -7);
}

}  // namespace
