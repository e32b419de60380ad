#include "handlers/oru_log_op.h"

#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <string>

#include "core/agent_frame.h"
#include "utility/oru_log_test_fixture.h"
#include "utility/oru_sub_health_log.h"

namespace {

// The settings go through the configuration's file writer, which hands the file to the handle
// script afterwards: a stand-in that answers success.
class LogOpTest : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    const std::string script = "/opt/kelvane/agent/script/norvane_agent_handle.sh";
    WriteFile(script, "#!/bin/sh\necho 'result=0;value=ok;'\n");
    std::filesystem::permissions(root_ + script, std::filesystem::perms::owner_all);
  }
  std::string Conf() { return ReadFile("/opt/kelvane/agent/conf/log.cfg"); }
};

struct OpCase {
  const char *op;
  nrv_u32 arg;
  int result;
  const char *conf_line;  // expected in conf/log.cfg afterwards, or null
};

TEST_F(LogOpTest, OperationsTable) {
  Init();
  static constexpr OpCase kCases[] = {
      {"modify_log_level", 4, 0x3000003, nullptr},
      {"modify_log_level", 2, 0, "oru_log_level=2\n"},
      {"switch_log_back_up", 2, 0x3000003, nullptr},
      {"switch_log_back_up", 1, 0, "oru_log_back_up_switch=1\n"},
      {"switch_log_flow_control", 7, 0x3000003, nullptr},
      {"switch_log_flow_control", 0, 0, "flow_control=0\n"},
      {"switch_audit_filter", 3, 0x3000003, nullptr},
      {"switch_audit_filter", 0, 0, nullptr},
      {"print_statistics_info", 1, 0, nullptr},
      {"write_log_to_file", 99, 0, nullptr},
      {"no_such_op", 0, 1, nullptr},
      {"modify_log_level_and_more_text_beyond_32_chars", 1, 1, nullptr},
  };
  for (const OpCase &c : kCases) {
    SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.arg));
    EXPECT_EQ(oru_log_op(c.op, c.arg), c.result);
    if (c.conf_line != nullptr) {
      EXPECT_NE(Conf().find(c.conf_line), std::string::npos) << Conf();
    }
  }
  EXPECT_EQ(norvane_agent_logger.oru_log_level, 2);
  EXPECT_EQ(norvane_agent_logger.oru_log_back_up_switch, 1);
  EXPECT_EQ(g_flow_control, 0);
  EXPECT_EQ(g_filter_flag, 0);
  EXPECT_EQ(oru_log_op(nullptr, 0), 1);
  EXPECT_NE(FlushedRunLog().find("Norvane log op dosen't exist"), std::string::npos);
}

TEST_F(LogOpTest, NameComparedOverFirst32Characters) {
  Init();
  // Known names are shorter than 32 characters, so a longer name matches none of them: the
  // comparison reaches the known name's terminator.
  EXPECT_EQ(oru_log_op("switch_log_flow_control", 1), 0);
  EXPECT_EQ(oru_log_op("switch_log_flow_controlXXXXXXXXXXXXXXXXXXX", 1), 1);
  EXPECT_EQ(oru_log_op("print_statistics_info_xxxxxxxxxxxxxxxxxxxx", 0), 1);
}

TEST_F(LogOpTest, RejectedLevelChangesNothing) {
  Init();
  std::string before = Conf();
  EXPECT_EQ(oru_log_op("modify_log_level", 4), 0x3000003);
  EXPECT_EQ(Conf(), before);
  EXPECT_EQ(norvane_agent_logger.oru_log_level, 1);
}

TEST_F(LogOpTest, FailedFileWriteKeepsMemorySetting) {
  Init();
  std::filesystem::remove(root_ + "/opt/kelvane/agent/conf/log.cfg");
  EXPECT_EQ(oru_log_op("modify_log_level", 0), 1);
  EXPECT_EQ(norvane_agent_logger.oru_log_level, 1);
  EXPECT_NE(FlushedRunLog().find("set log level to file fail."), std::string::npos);
}

TEST_F(LogOpTest, WriteLogToFileWritesNow) {
  Init();
  ORU_LOG(ORU_LOG_ERROR, "right now");
  EXPECT_EQ(oru_log_op("write_log_to_file", 0), 0);
  EXPECT_NE(ReadFile(kRunLog).find("right now"), std::string::npos);
}

struct HandlerCase {
  const char *name;
  uint32_t length;
  bool terminate_mode;
  int status;
};

TEST_F(LogOpTest, HandlerChecksTheBody) {
  Init();
  static constexpr HandlerCase kCases[] = {
      {"short body", 51, true, 0x3000003},
      {"long body", 53, true, 0x3000003},
      {"mode without terminator", 52, false, 0x3000003},
      {"valid", 52, true, 0},
  };
  for (const HandlerCase &c : kCases) {
    SCOPED_TRACE(c.name);
    uint8_t body[64] = {};
    memset(body, 'm', LOG_OP_MODE_LEN);
    if (c.terminate_mode) {
      strcpy(reinterpret_cast<char *>(body), "switch_log_back_up");
    }
    nrv_u32 level = 1;
    memcpy(body + LOG_OP_MODE_LEN, &level, sizeof(level));
    norvane_agent_req_hdr req{};
    req.type = 0x505;
    req.length = c.length;
    req.value = body;
    norvane_agent_rsp_hdr rsp{};
    norvane_agent_log_op(&req, &rsp);
    EXPECT_EQ(rsp.status, c.status);
    EXPECT_EQ(rsp.length, 0u);
  }
  EXPECT_EQ(norvane_agent_logger.oru_log_back_up_switch, 1);
  norvane_agent_req_hdr empty{};
  norvane_agent_rsp_hdr rsp{};
  norvane_agent_log_op(&empty, &rsp);
  EXPECT_EQ(rsp.status, 0x3000003);
}

TEST_F(LogOpTest, LevelChangeReachesTheSubHealthLogToo) {
  Init();
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "quiet");
  ASSERT_EQ(oru_log_op("modify_log_level", 0), 0);
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "loud sub");
  ORU_LOG(ORU_LOG_DEBUG, "loud run");
  oru_write_sub_health_log_to_file();
  std::string sub = ReadFile(kSubHealthLog);
  EXPECT_EQ(sub.find("quiet"), std::string::npos);
  EXPECT_NE(sub.find("loud sub"), std::string::npos);
  EXPECT_NE(FlushedRunLog().find("loud run"), std::string::npos);
}

}  // namespace
