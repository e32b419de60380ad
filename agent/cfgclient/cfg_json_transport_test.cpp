// The JSON transport: the request's members as the call takes them, the reply record as JSON text,
// and one request end to end through a fake index service (answer, time-out, refusals).
#include "cfgclient/cfg_json_transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "cfgclient/cfgclient_config.h"
#include "cfgclient/cfgclient_test_support.h"
#include "ls_fake/fake_local_service.h"
#include "tressel.h"
#include "tvuc.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_test_support.h"

namespace {

using namespace std::chrono_literals;
using cfgclient_test::ParseAnswer;
using ls_fake::FakeLocalService;
using ls_fake::Mode;
using nrv_answer_test::Conn;

constexpr const char *kOpCode = R"("RpcOpCode":{"type":"0","pid":"821","seg":"0","subCode":"80"})";

std::string Members(int n, const char *value = "\"v\"") {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::string("\"k") + std::to_string(i) + "\":" + value;
  return "{" + s + "}";
}

TEST(JsonTransportParse, RequestMembers) {
  const std::string name19(19, 'n'), name20(20, 'n');
  struct Case {
    const char *name;
    std::string json;
    int want;
    int32_t timeout;
    int params;
  } cases[] = {
      {"default time-out", std::string(R"({"ServerIpPort":"7:8",)") + kOpCode + "}", 0, 60000, 0},
      {"time-out as text", std::string(R"({"ServerIpPort":"7:8","timeout":"1500",)") + kOpCode + "}", 0, 1500, 0},
      {"time-out as number", std::string(R"({"ServerIpPort":"7:8","timeout":1500.9,)") + kOpCode + "}", 0, 1500, 0},
      {"time-out as boolean", std::string(R"({"ServerIpPort":"7:8","timeout":true,)") + kOpCode + "}", DA_ERR_PARA, 0,
       0},
      {"time-out of 0", std::string(R"({"ServerIpPort":"7:8","timeout":"0",)") + kOpCode + "}", DA_ERR_PARA, 0, 0},
      {"time-out below 0", std::string(R"({"ServerIpPort":"7:8","timeout":-5,)") + kOpCode + "}", DA_ERR_PARA, 0, 0},
      {"one number only", std::string(R"({"ServerIpPort":"7",)") + kOpCode + "}", DA_ERR_PARA, 0, 0},
      {"server not a string", std::string(R"({"ServerIpPort":7,)") + kOpCode + "}", DA_ERR_PARA, 0, 0},
      {"opcode part missing", R"({"ServerIpPort":"7:8","RpcOpCode":{"type":"0","pid":"821","seg":"0"}})",
       DA_ERR_PARA, 0, 0},
      {"opcode part a number", R"({"ServerIpPort":"7:8","RpcOpCode":{"type":0,"pid":"821","seg":"0","subCode":"80"}})",
       DA_ERR_PARA, 0, 0},
      {"eleven members", std::string(R"({"ServerIpPort":"7:8",)") + kOpCode + R"(,"Message":)" + Members(11) + "}", 0,
       60000, 11},
      {"twelve members", std::string(R"({"ServerIpPort":"7:8",)") + kOpCode + R"(,"Message":)" + Members(12) + "}",
       DA_ERR_PARA, 0, 0},
      {"empty message", std::string(R"({"ServerIpPort":"7:8",)") + kOpCode + R"(,"Message":{}})", DA_ERR_PARA, 0, 0},
      {"number value", std::string(R"({"ServerIpPort":"7:8",)") + kOpCode + R"(,"Message":)" + Members(1, "3") + "}",
       DA_ERR_PARA, 0, 0},
      {"name of 19", std::string(R"({"ServerIpPort":"7:8",)") + kOpCode + R"(,"Message":{")" + name19 + R"(":"v"}})", 0,
       60000, 1},
      {"name of 20", std::string(R"({"ServerIpPort":"7:8",)") + kOpCode + R"(,"Message":{")" + name20 + R"(":"v"}})",
       DA_ERR_PARA, 0, 0},
      {"value of 20", std::string(R"({"ServerIpPort":"7:8",)") + kOpCode + R"(,"Message":{"n":")" + name20 + R"("}})",
       DA_ERR_PARA, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cJSON *json = cJSON_Parse(c.json.c_str());
    ASSERT_NE(json, nullptr);
    rpc_call_param_t p;
    EXPECT_EQ(oru_parse_rpc_param_from_json_req(json, &p), c.want);
    cJSON_Delete(json);
    if (c.want == 0) {
      EXPECT_EQ(p.timeout, c.timeout);
      EXPECT_EQ(p.op_code, 0x19A80050);
      EXPECT_EQ(p.server_lsid, 7u);
      EXPECT_EQ(std::string(p.server_addr), std::string(getClusterLoopIp()) + ":8");
      uint64_t eid = 0;
      ASSERT_EQ(tvuc_eid_make(0, 996, 0, 7, &eid), 0);
      EXPECT_EQ(p.eid, eid);
      EXPECT_EQ(p.msg == nullptr ? 0 : p.msg->paramNum, c.params);
      EXPECT_EQ(p.msg_len, c.params == 0 ? 0u : 444u);
      if (c.params == 11) {
        EXPECT_STREQ(p.msg->params[10].name, "k10");
        EXPECT_STREQ(p.msg->params[10].value, "v");
      }
    }
    free(p.msg);
  }
}

std::string Reply(int32_t num, std::initializer_list<std::pair<std::string, std::string>> entries) {
  INDEX_CLI_RPC_INFO_S rec{};
  rec.paramNum = num;
  int i = 0;
  for (const auto &e : entries) {
    memcpy(rec.params[i].name, e.first.data(), e.first.size() < 20 ? e.first.size() : 20);
    memcpy(rec.params[i].value, e.second.data(), e.second.size() < 20 ? e.second.size() : 20);
    ++i;
  }
  return std::string(reinterpret_cast<const char *>(&rec), sizeof(rec));
}

TEST(JsonTransportReply, RecordToText) {
  const std::string full(20, 'z');  // fills its field without an end
  struct Case {
    const char *name;
    std::string data;
    int want;
    std::string text;
  } cases[] = {
      {"two in order", Reply(2, {{"a", "1"}, {"b", "2"}}), 0, R"({"a":"1","b":"2"})"},
      {"repeated name twice", Reply(2, {{"a", "1"}, {"a", "2"}}), 0, R"({"a":"1","a":"2"})"},
      {"field without its end", Reply(1, {{full, full}}), 0, "{\"" + full + "\":\"" + full + "\"}"},
      {"count above 11 reads 11", Reply(99, {{"a", "1"}}), 0,
       R"({"a":"1","":"","":"","":"","":"","":"","":"","":"","":"","":"","":""})"},
      {"count 0", Reply(0, {{"a", "1"}}), 1, ""},
      {"short record", Reply(1, {{"a", "1"}}).substr(1), 1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string data = c.data;
    char *text = nullptr;
    EXPECT_EQ(oru_trans_struct_to_json_text(data.data(), static_cast<uint32_t>(data.size()), &text) != 0, c.want != 0);
    if (c.want == 0) {
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(std::string(text), c.text);
    } else {
      EXPECT_EQ(text, nullptr);
    }
    free(text);
  }
}

class JsonTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(cfgclient_test::StartClient(), 0);
    ASSERT_TRUE(svc_.ok());
  }
  void TearDown() override { EXPECT_EQ(tressel_wait_idle(10000), 0); }

  std::string Request(const std::string &extra) const {
    return R"({"ServerIpPort":")" + std::to_string(svc_.ls_id()) + ":" + std::to_string(svc_.port()) + "\"," + kOpCode +
           extra + "}";
  }

  struct Outcome {
    int ret = 0;
    bool whole = false;
    int32_t status = 0;
    std::string answer;
  };
  // body: the bytes as they arrive; the agent core's NUL after them is added by make_req.
  Outcome Run(const std::string &body) {
    Outcome o;
    Conn conn;
    norvane_agent_req_hdr *req = nrv_answer_test::make_req(0x783, body);
    ev_user_data_t *user = nrv_answer_test::plain_user_data();
    o.ret = oru_async_transport_msg_handler(req, conn.agent, user);
    if (o.ret == 0) {
      o.whole = ParseAnswer(conn.ReadUntilClosed(), &o.status, &o.answer);
    } else {
      norvane_agent_req_free(req);
      free(user);
      close(conn.agent);
    }
    EXPECT_EQ(tressel_wait_idle(10000), 0);
    return o;
  }

  FakeLocalService svc_{0x63};
};

TEST_F(JsonTransport, RequestRoundTripsThroughTheService) {
  svc_.SetRule(0x19A80050, {Mode::kAnswer, 0, Reply(2, {{"state", "ok"}, {"count", "3"}}), 0});
  const std::string body = Request(R"(,"Message":{"cmd":"show","id":"12"})");
  Outcome o = Run(body + std::string(1, '\0'));
  ASSERT_EQ(o.ret, 0);
  ASSERT_TRUE(o.whole);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.answer, std::string(R"({"state":"ok","count":"3"})") + std::string(1, '\0'));
  ASSERT_EQ(svc_.Calls().size(), 1u);
  const std::string sent = svc_.Calls()[0].body;
  ASSERT_EQ(sent.size(), 444u);
  EXPECT_EQ(sent, Reply(2, {{"cmd", "show"}, {"id", "12"}}));
  EXPECT_EQ(svc_.Calls()[0].opcode, 0x19A80050u);

  // A reply that is no record answers the status with an empty body.
  svc_.SetRule(0x19A80050, {Mode::kAnswer, 0, "short", 0});
  o = Run(Request("") + std::string(1, '\0'));
  ASSERT_TRUE(o.whole);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.answer, "");
  EXPECT_EQ(svc_.Calls().back().body, "");
}

// The message is handed whole to the service, so no name tells which value is a secret: the body line, the
// member lines and the line of the service's reply (which may echo the message) show every value by its
// length alone, whatever its name, at the debug level too; the service still gets each value.
TEST_F(JsonTransport, NoValueOfTheMessageReachesTheLog) {
  nrv_test::RunLog log(cfgclient_test::Root());  // debug level
  ASSERT_TRUE(log.ok());
  using Members = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char *name;
    std::string body;  // without the agent core's NUL
    Members sent;      // the message the service gets and echoes; none: the request is refused
    const char *line;  // what the log shows instead
  };
  std::string broken = Request(R"(,"Message":{"secret":"Hx-Broken")");
  broken.pop_back();  // neither object closed
  const Case cases[] = {
      {"user_pass", Request(R"(,"Message":{"user":"admin","user_pass":"Hx-UserPass"})"),
       {{"user", "admin"}, {"user_pass", "Hx-UserPass"}}, "[user_pass]: [***********]"},
      {"pass", Request(R"(,"Message":{"pass":"Hx-Pass"})"), {{"pass", "Hx-Pass"}}, "[pass]: [*******]"},
      {"privKey", Request(R"(,"Message":{"privKey":"Hx-PrivKey"})"), {{"privKey", "Hx-PrivKey"}},
       "[privKey]: [**********]"},
      {"a name/value pair", Request(R"(,"Message":{"name":"password","value":"Hx-Pair"})"),
       {{"name", "password"}, {"value", "Hx-Pair"}}, R"("Message":{"name":"********","value":"*******"})"},
      {"pwd", Request(R"(,"Message":{"pwd":"Hx-Pwd"})"), {{"pwd", "Hx-Pwd"}}, "[pwd]: [******]"},
      {"a name that says secret", Request(R"(,"password":"Hx-Top","Message":{"password":"Hx-Member"})"),
       {{"password", "Hx-Member"}}, "[password]: [*********]"},
      {"JSON in a member", Request(R"(,"Message":{"body":"{\"p\":\"Hx-Esc\"}"})"), {{"body", R"({"p":"Hx-Esc"})"}},
       "[body]: [**************]"},
      {"JSON in a string", Request(R"(,"blob":"{\"password\":\"Hx-Blob\"}","Message":{"a":"b"})"), {{"a", "b"}},
       R"("blob":"**********************")"},
      {"nested", Request(R"(,"extra":{"auth":{"pin":"Hx-Nested"}},"Message":{"a":"b"})"), {{"a", "b"}},
       R"("extra":{"auth":{"pin":"*********"}})"},
      {"an array", Request(R"(,"list":["Hx-Array",7],"Message":{"a":"b"})"), {{"a", "b"}},
       R"("list":["********","*"])"},
      {"a number", Request(R"(,"Message":{"pin":918273645})"), {}, R"("Message":{"pin":"*********"})"},
      {"broken JSON", broken, {},
       R"("Message":{"secret":"*********")"},
      {"running text", "user:admin,password:Hx-Text,ip:1.2.3.4", {}, R"(value ["****":"*****","********":"*******")"},
      {"the server", R"({"ServerIpPort":"Hx-Server",)" + std::string(kOpCode) + "}", {},
       "invalid server ip and port[*********]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string record;
    if (!c.sent.empty()) {
      INDEX_CLI_RPC_INFO_S rec{};
      rec.paramNum = static_cast<int32_t>(c.sent.size());
      for (size_t i = 0; i < c.sent.size(); ++i) {
        memcpy(rec.params[i].name, c.sent[i].first.c_str(), c.sent[i].first.size() + 1);
        memcpy(rec.params[i].value, c.sent[i].second.c_str(), c.sent[i].second.size() + 1);
      }
      record.assign(reinterpret_cast<const char *>(&rec), sizeof(rec));
      svc_.SetRule(0x19A80050, {Mode::kAnswer, 0, record, 0});
    }
    const size_t calls = svc_.Calls().size();
    const size_t logged = log.Text().size();
    Outcome o = Run(c.body + std::string(1, '\0'));
    if (c.sent.empty()) {
      EXPECT_EQ(o.ret, DA_ERR_PARA);
      EXPECT_EQ(svc_.Calls().size(), calls);
    } else {
      ASSERT_EQ(o.ret, 0);
      ASSERT_EQ(svc_.Calls().size(), calls + 1);
      EXPECT_EQ(svc_.Calls().back().body, record);
    }
    const std::string all = log.Text();
    const std::string lines = all.substr(logged <= all.size() ? logged : 0);
    EXPECT_NE(lines.find(c.line), std::string::npos) << lines;
    EXPECT_EQ(lines.find("Hx-"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("918273645"), std::string::npos) << lines;
  }
  const std::string text = log.Text();
  EXPECT_NE(text.find(R"(response body [{"user":"*****","user_pass":"***********"})"), std::string::npos) << text;
}

TEST_F(JsonTransport, SilentServiceAnswersTheTimeOut) {
  svc_.SetRule(0x19A80050, {Mode::kNever, 0, "", 0});
  Outcome o = Run(Request(R"(,"timeout":"200")") + std::string(1, '\0'));
  ASSERT_EQ(o.ret, 0);
  ASSERT_TRUE(o.whole);
  EXPECT_EQ(o.status, TRESSEL_ERR_TIMEOUT);
  EXPECT_EQ(o.answer, "");
}

// A configuration service busy for a while accepts late: the call still reaches it within the call's
// time-out.
TEST_F(JsonTransport, AServiceThatAcceptsLateIsCalledWithinTheTimeOut) {
  svc_.SetRule(0x19A80050, {Mode::kAnswer, 0, Reply(1, {{"state", "ok"}}), 0});
  svc_.SetAcceptDelay(1200ms);
  Outcome o = Run(Request(R"(,"timeout":"30000","Message":{"cmd":"show"})") + std::string(1, '\0'));
  ASSERT_EQ(o.ret, 0);
  ASSERT_TRUE(o.whole);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(svc_.Calls().size(), 1u);
}

TEST_F(JsonTransport, RefusalsSendNothing) {
  struct Case {
    const char *name;
    std::string body;
  } cases[] = {
      {"no NUL within the body", Request("")},
      {"empty body", ""},
      {"not an object", std::string("[1]") + std::string(1, '\0')},
      {"bad member", Request(R"(,"timeout":true)") + std::string(1, '\0')},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(c.body).ret, DA_ERR_PARA);
  }
  EXPECT_TRUE(svc_.Calls().empty());
}

}  // namespace
