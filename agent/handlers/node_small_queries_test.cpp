#include "handlers/node_small_queries.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "handlers/deploy_test_support.h"
#include "handlers/handler_call_test_support.h"
#include "handlers/script_mdc_test_support.h"
#include "utility/norvane_agent_err.h"

namespace {

using handler_test::Answer;
using handler_test::Bytes;
using handler_test::Text;

using NodeSmallQueries = handler_test::ScriptMdcTest;

std::string StartBody(const std::string &speed, size_t len = 20) {
  deploy_test::Wire w;
  w.Text(speed, 16).Be16(4).Be16(9);
  std::string b(w.bytes().begin(), w.bytes().end());
  b.resize(len, '\0');
  return b;
}

TEST_F(NodeSmallQueries, WearDegreeCountsTheTextAndItsNul) {
  AddReply("norvane_agent_query_disk_info.sh disk_wear_degree_and_running_days result=0;value=sda:3%@sdb:10%;");
  Answer a = handler_test::Call(norvane_agent_query_wear_degree_and_running_days, std::string());
  ASSERT_EQ(0, a.status);
  const std::string text = "sda:3%@sdb:10%";
  EXPECT_EQ(Bytes(static_cast<uint32_t>(text.size() + 1)) + text + std::string(1, '\0'), a.body);
  EXPECT_EQ("norvane_agent_query_disk_info.sh [disk_wear_degree_and_running_days]\n", Calls());
  AddReply("norvane_agent_query_disk_info.sh * result=1;value=;");
  EXPECT_EQ(DA_ERR_RUN_SHELL, handler_test::Call(norvane_agent_query_wear_degree_and_running_days, std::string()).status);
}

TEST_F(NodeSmallQueries, StartCheckBodiesAndSpeed) {
  struct Case {
    const char *name;
    std::string body;
    int status;
    const char *call;
  } cases[] = {
      {"whole body", StartBody("fast"), 0, "norvane_agent_handle.sh [start_check_consistency] [fast] [4] [9]\n"},
      {"speed cut to 15 characters", StartBody(std::string(16, 'a')), 0,
       "norvane_agent_handle.sh [start_check_consistency] [aaaaaaaaaaaaaaa] [4] [9]\n"},
      {"speed with a blank is one word", StartBody("very fast"), 0,
       "norvane_agent_handle.sh [start_check_consistency] [very fast] [4] [9]\n"},
      {"15 bytes", StartBody("fast", 15), DA_ERR_PARA, ""},
      {"16 bytes: no batch", StartBody("fast", 16), DA_ERR_PARA, ""},
      {"19 bytes: no pool", StartBody("fast", 19), DA_ERR_PARA, ""},
      {"shell character in the speed", StartBody("1;reboot"), DA_ERR_PARA, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ClearCalls();
    EXPECT_EQ(c.status, handler_test::Call(norvane_agent_start_check_consistency, c.body).status);
    EXPECT_EQ(c.call, Calls());
  }
  AddReply("norvane_agent_handle.sh start_check_consistency* result=7;value=busy;");
  EXPECT_EQ(7, handler_test::Call(norvane_agent_start_check_consistency, StartBody("fast")).status) << "the script's own code";
  ClearCalls();
  EXPECT_EQ(0, handler_test::Call(norvane_agent_stop_check_consistency, std::string("\x00\x09", 2)).status);
  EXPECT_EQ("norvane_agent_handle.sh [stop_check_consistency] [9]\n", Calls());
  EXPECT_EQ(DA_ERR_PARA, handler_test::Call(norvane_agent_stop_check_consistency, std::string("\x00", 1)).status);
}

TEST_F(NodeSmallQueries, QueryCheckProgressAndResult) {
  struct Case {
    const char *name;
    const char *progress;
    const char *result;
    int status;
  } cases[] = {
      {"done", "result=0;value=100;", "result=0;value=no difference;", 0},
      {"progress not a number", "result=0;value=x;", "result=0;value=r;", DA_FAIL},
      {"progress script fails", "result=3;value=;", "result=0;value=r;", DA_ERR_RUN_SHELL},
      {"result script fails", "result=0;value=5;", "result=3;value=;", DA_ERR_RUN_SHELL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AddReply(std::string("norvane_agent_handle.sh query_check_consistency_progress* ") + c.progress);
    AddReply(std::string("norvane_agent_handle.sh query_check_consistency_result* ") + c.result);
    Answer a = handler_test::Call(norvane_agent_query_check_consistency, std::string("\x00\x02", 2));
    EXPECT_EQ(c.status, a.status);
    if (c.status == 0) {
      EXPECT_EQ(Bytes(int32_t{100}) + Text("no difference", 1024), a.body);
    }
  }
  EXPECT_EQ(DA_ERR_PARA, handler_test::Call(norvane_agent_query_check_consistency, std::string("\x00", 1)).status);
}

TEST_F(NodeSmallQueries, FloatIpWidthByVersionAndHostName) {
  Write("/opt/kelvane/agent/conf/norvane_manager_ip", "norvane_manager_ip=10.9.8.7\n");
  struct Case {
    uint8_t version;
    size_t width;
  } cases[] = {{0, 16}, {50, 16}, {42, 64}, {52, 64}};
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.version));
    Answer a = handler_test::Call(norvane_agent_get_norvane_manager_float_ip, std::string(), c.version);
    EXPECT_EQ(0, a.status);
    EXPECT_EQ(Text("10.9.8.7", c.width), a.body);
  }
  Write("/opt/kelvane/agent/conf/norvane_manager_ip", "other=1\n");
  EXPECT_EQ(DA_ERR_OPEN_FILE, handler_test::Call(norvane_agent_get_norvane_manager_float_ip, std::string()).status);

  char host[256] = {0};
  ASSERT_EQ(0, gethostname(host, sizeof(host) - 1));
  Answer a = handler_test::Call(norvane_agent_query_host_name, std::string());
  EXPECT_EQ(0, a.status);
  EXPECT_EQ(Text(host, 256), a.body);
}

}  // namespace
