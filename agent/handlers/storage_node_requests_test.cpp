/*
 * Checks the pool deletion, the script check before a deletion and the forwarders' refusal of bad
 * bodies, with a fixture in place of the scripts and the MDC. Tables pair request bytes with the
 * expected status and with what must, or must not, reach the other side. The replies are set
 * before each handler call, and the recorded calls and messages are compared afterwards.
 */
#include "handlers/storage_node_requests.h"

#include <gtest/gtest.h>

#include <string>

#include "handlers/handler_call_test_support.h"
#include "handlers/script_mdc_test_support.h"
#include "utility/norvane_agent_err.h"

namespace {

using handler_test::Answer;
using handler_test::Bytes;

using StorageNodeRequests = handler_test::ScriptMdcTest;

// The accepted lengths are two and four bytes; the cases at zero, three and five surround them.
// The id 01 02 has two different bytes, so a swapped order would show as 0x0201.
TEST_F(StorageNodeRequests, DeletePoolBodies) {
  struct Case {
    const char *name;
    std::string body;
    bool sent;
    agt_del_storage_pool_body_t want;
  } cases[] = {
      {"two bytes: forced", std::string("\x00\x07", 2), true, {7, 1, 0, {}}},
      {"four bytes", std::string("\x00\x07\x00\x01", 4), true, {7, 0, 1, {}}},
      {"big-endian id", std::string("\x01\x02\x01\x00", 4), true, {0x0102, 1, 0, {}}},
      {"three bytes", std::string("\x00\x07\x00", 3), false, {}},
      {"five bytes", std::string(5, '\0'), false, {}},
      {"empty", std::string(), false, {}},
  };
  // Set once: it answers each of the accepted cases in the loop.
  MdcReply(0, std::string(8, '\0'));
  size_t sent = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = handler_test::Call(norvane_agent_del_storage_pool, c.body);
    EXPECT_EQ(c.sent ? 0 : DA_ERR_ANALYZE_REQ_HDR, a.status);
    // A refused body leaves no message, so the message index moves on for accepted cases alone.
    if (!c.sent) continue;
    // Messages are counted from 1, hence the increment before use.
    nrv_test::StorageMessage m = MdcGot(++sent);
    EXPECT_EQ(static_cast<uint32_t>(NRV_CMD_AGENT_DEL_POOL), +m.head.cmd_type);
    // Compares all ten bytes, which also proves the reserved ones are zero.
    EXPECT_EQ(Bytes(c.want), m.body);
  }
  EXPECT_EQ(sent, MdcCount());
  EXPECT_EQ(DA_ERR_ANALYZE_REQ_HDR, handler_test::Call(norvane_agent_del_storage_pool, nullptr).status);
}

// The first and last cases sit on both sides of the limit: 98 + 4 = 102 bytes are enough, 98 + 3 =
// 101 are not. The raw flag sends the body without a result code in front.
TEST_F(StorageNodeRequests, DeletePoolReadsTheMdcResult) {
  const std::string pool7("\x00\x07", 2);
  struct Case {
    const char *name;
    int32_t ret;
    std::string body;
    bool raw;
    int status;
  } cases[] = {
      {"exactly 102 bytes", 0, "", false, 0},
      {"refused", 50160020, std::string(8, '\0'), false, 50160020},
      {"head and three bytes", 0, std::string(3, '\0'), true, DA_ERR_NET_RECV},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MdcReply(c.ret, c.body, c.raw);
    EXPECT_EQ(c.status, handler_test::Call(norvane_agent_del_storage_pool, pool7).status);
  }
}

// Pairs each body with its status and with whether the script may run. The refused bodies cover
// the wrong type, an empty or missing path, a path outside the list and an allowed path with a
// command appended.
TEST_F(StorageNodeRequests, CheckBeforeDeleteRunsOnlyAnAllowedScript) {
  const std::string allowed = "/opt/kelvane/agent/script/check_zk_partition_size.sh";
  struct Case {
    const char *name;
    std::string body;
    const char *reply;
    int status;
    bool runs;
  } cases[] = {
      {"allowed, passes", R"({"processScriptPath": ")" + allowed + R"("})", "result=0;value=ok;", 0, true},
      {"allowed, fails", R"({"processScriptPath": ")" + allowed + R"("})", "result=4;value=busy;", 4, true},
      {"allowed, unreadable reply", R"({"processScriptPath": ")" + allowed + R"("})", "garbage", DA_ERR_INNER_ERROR,
       true},
      {"a number", R"({"processScriptPath": 5})", nullptr, DA_FAIL, false},
      {"empty", R"({"processScriptPath": ""})", nullptr, DA_FAIL, false},
      {"missing", R"({"other": "x"})", nullptr, DA_FAIL, false},
      {"not allowed", R"({"processScriptPath": "/bin/sh"})", nullptr, DA_ERR_PARA, false},
      {"allowed with arguments", R"({"processScriptPath": ")" + allowed + R"( ; reboot"})", nullptr, DA_ERR_PARA,
       false},
      {"not JSON", "{", nullptr, DA_ERR_MALLOC_FAIL, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ClearCalls();
    if (c.reply != nullptr) AddReply(std::string("check_zk_partition_size.sh * ") + c.reply);
    // Registered in two patterns, so the reply is found whether or not arguments follow the script
    // name.
    if (c.reply != nullptr) AddReply(std::string("check_zk_partition_size.sh ") + c.reply);
    // The handler requires the terminator inside the body length, so it is added to each text.
    EXPECT_EQ(c.status, handler_test::Call(norvane_agent_check_before_del, c.body + std::string(1, '\0')).status);
    EXPECT_EQ(c.runs ? "check_zk_partition_size.sh\n" : "", Calls());
  }
  // A text without its terminator inside the body is refused before parsing.
  EXPECT_EQ(DA_ERR_PARA, handler_test::Call(norvane_agent_check_before_del, std::string("{}")).status);
  EXPECT_EQ(DA_ERR_PARA, handler_test::Call(norvane_agent_check_before_del, nullptr).status);
}

// Three bytes cannot hold an OSD and cache description, so decoding fails. The last line proves
// that none of the three handlers contacted the MDC.
TEST_F(StorageNodeRequests, ForwardersAnswerBadBodiesWithoutTheMdc) {
  EXPECT_EQ(DA_ERR_ANALYZE_REQ_HDR, handler_test::Call(norvane_query_power_off_requirement, nullptr).status);
  EXPECT_NE(0, handler_test::Call(norvane_agent_add_storage_node, std::string(3, '\0')).status);
  EXPECT_NE(0, handler_test::Call(norvane_agent_change_disk, std::string(3, '\0')).status);
  EXPECT_EQ(0u, MdcCount());
}

}  // namespace
