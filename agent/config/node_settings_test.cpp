#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "config/oru_conf.h"
#include "config_test_support.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_test_support.h"

namespace {

constexpr const char *kAgentConf = "/opt/kelvane/agent/conf/norvane_agent_conf";

int CallNodeNum(const std::string &body, uint32_t declared, norvane_agent_rsp_hdr *rsp) {
  std::string copy = body;
  norvane_agent_req_hdr req{};
  req.type = 2867;
  req.length = declared;
  req.value = reinterpret_cast<uint8_t *>(copy.data());
  *rsp = norvane_agent_rsp_hdr{};
  rsp->status = 12345;
  return UvoModifyNodeNumHandler(&req, rsp);
}

TEST(NodeSettings, IntegerKeys) {
  conf_test::Root root;
  ASSERT_TRUE(root.laid());
  ASSERT_EQ(UvoSetIntValueToConfig("2node_isolate_time_span_sec", 900), 0);
  int v = 0;
  ASSERT_EQ(UvoGetIntValueFromConfig("2node_isolate_time_span_sec", &v), 0);
  EXPECT_EQ(v, 900);
  // A value that begins with a number is read by its leading digits; one that doesn't, or a number
  // beyond an int (trailing text or not), is refused.
  root.Write(kAgentConf, root.Read(kAgentConf) +
                             "digits_first=42abc\nletters=abc\nnegative=-42\nbeyond=99999999999999\nblank= 42\n"
                             "sign=-\nbeyond_text=99999999999999x\n");
  struct Case {
    const char *key;
    int result;
    int value;
  };
  constexpr Case kCases[] = {{"negative", 0, -42},         {"digits_first", 0, 42}, {"letters", 1, 7},
                             {"beyond", 1, 7},     {"blank", 1, 7},         {"sign", 1, 7},
                             {"beyond_text", 1, 7},        {"absent", 1, 7}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.key);
    v = 7;
    EXPECT_EQ(UvoGetIntValueFromConfig(c.key, &v), c.result);
    EXPECT_EQ(v, c.value);
  }
  EXPECT_EQ(UvoGetIntValueFromConfig("letters", nullptr), DA_ERR_PARA);
}

TEST(NodeSettings, IsolationSwitch) {
  conf_test::Root root;
  ASSERT_TRUE(root.laid());
  struct Case {
    const char *text;
    int result;
    bool enabled;
  };
  constexpr Case kCases[] = {{"1", 0, true},         {"0", 0, false},      {"ENABLE", 0, true},
                             {"Off", 0, false},      {"on", 0, true},      {"DISABLE", 0, false},
                             {"yes", DA_ERR_PARA, false}, {"2", DA_ERR_PARA, false}, {"", DA_ERR_PARA, false}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(UvoModify2NodeIsolaceSwitch("0"), 0);
    EXPECT_EQ(UvoModify2NodeIsolaceSwitch(c.text), c.result);
    bool enabled = !c.enabled;
    ASSERT_EQ(UvoGet2NodeIsolaceSwitch(&enabled), 0);
    EXPECT_EQ(enabled, c.enabled);
  }
  EXPECT_EQ(UvoModify2NodeIsolaceSwitch(nullptr), DA_ERR_PARA);
  ASSERT_EQ(UvoSetIntValueToConfig("2node_isolate_switch", 2), 0);
  bool enabled = true;
  EXPECT_EQ(UvoGet2NodeIsolaceSwitch(&enabled), 1);
  EXPECT_TRUE(enabled);
}

TEST(NodeSettings, NodeNumberRequest) {
  conf_test::Root root;
  ASSERT_TRUE(root.laid());
  struct Case {
    const char *name;
    const char *body;
    int status;
    const char *stored;  // line expected in the file, or null
  };
  constexpr Case kCases[] = {
      {"string value", "{\"storage_node_num\":\"5\"}", 0, "\nstorage_node_num=5\n"},
      {"name in capitals stored as spelled", "{\"STORAGE_NODE_NUM\":\"6\"}", 0, "\nSTORAGE_NODE_NUM=6\n"},
      {"number value refused", "{\"storage_node_num\":5}", DA_ERR_PARA, nullptr},
      {"member missing", "{\"nodes\":\"5\"}", DA_ERR_PARA, nullptr},
      {"not json", "storage_node_num=5", DA_ERR_PARA, nullptr},
      {"value adding a line refused", "{\"storage_node_num\":\"5\\nnorvane_agent_port=1\"}", DA_ERR_PARA, nullptr},
      {"value adding a carriage return refused", "{\"storage_node_num\":\"5\\rx=1\"}", DA_ERR_PARA, nullptr},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    std::string before = root.Read(kAgentConf);
    norvane_agent_rsp_hdr rsp;
    std::string body = std::string(c.body) + std::string(1, '\0');
    CallNodeNum(body, static_cast<uint32_t>(body.size()), &rsp);
    EXPECT_EQ(rsp.status, c.status);
    EXPECT_EQ(rsp.length, 0u);
    EXPECT_EQ(rsp.value, nullptr);
    if (c.stored != nullptr) {
      EXPECT_NE(root.Read(kAgentConf).find(c.stored), std::string::npos);
    } else {
      EXPECT_EQ(root.Read(kAgentConf), before);
    }
  }
  // Ten bytes declared, none of them a NUL: refused before parsing.
  norvane_agent_rsp_hdr rsp;
  CallNodeNum("{\"a\":\"12\"}xx", 10, &rsp);
  EXPECT_EQ(rsp.status, DA_ERR_PARA);
  // A failed store.
  root.AddReply("norvane_agent_handle.sh refresh_usb* result=1;value=no medium;");
  std::string ok = std::string("{\"storage_node_num\":\"4\"}") + std::string(1, '\0');
  CallNodeNum(ok, static_cast<uint32_t>(ok.size()), &rsp);
  EXPECT_EQ(rsp.status, DA_FAIL);
}

// A refused body is logged whole, a secret-named member's value as stars.
TEST(NodeSettings, RefusedBodyShowsNoSecret) {
  conf_test::Root root;
  ASSERT_TRUE(root.laid());
  nrv_test::RunLog log(root.root());
  ASSERT_TRUE(log.ok());
  constexpr const char *kBodies[] = {
      R"({"storage_node_num":5,"password":"Hunter2-a"})",  // the number refused
      R"({"nodes":"5","token":"Hunter2-b"})",              // the member missing
      R"({"storage_node_num":"5
x=1","secret":"Hunter2-c"})",
      R"({"passwd":"Hunter2-d")",                          // not JSON
  };
  for (const char *b : kBodies) {
    SCOPED_TRACE(b);
    norvane_agent_rsp_hdr rsp;
    std::string body = std::string(b) + std::string(1, '\0');
    CallNodeNum(body, static_cast<uint32_t>(body.size()), &rsp);
    EXPECT_EQ(rsp.status, DA_ERR_PARA);
  }
  const std::string text = log.Text();
  EXPECT_NE(text.find(R"("password":"*****")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("nodes":"5")"), std::string::npos) << text;
  EXPECT_EQ(text.find("Hunter2"), std::string::npos) << text;
}

}  // namespace
