// The configuration client's management commands: configuration objects end to end over a fake
// service, the forwarding family's length checks and failure statuses, the power-off action, and the
// REST forwarding through the stand-in REST script.
#include "cfgclient/cfg_adapter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "cfgclient/cfgclient_service.h"
#include "cfgclient/cfgclient_test_support.h"
#include "cfgclient/cfgobj_handle.h"
#include "ls_fake/fake_local_service.h"
#include "tressel.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_test_support.h"
#include "utility/oru_test_sandbox.h"

namespace {

using namespace std::chrono_literals;
using cfgclient_test::ParseAnswer;
using cfgclient_test::U32;
using ls_fake::FakeLocalService;
using ls_fake::Mode;
using nrv_answer_test::Conn;

std::string BE32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (24 - 8 * i));
  return s;
}
std::string BE64(uint64_t v) { return BE32(static_cast<uint32_t>(v >> 32)) + BE32(static_cast<uint32_t>(v)); }

// Server text in its 640 bytes, the object with its length, and the two codes.
std::string CfgBody(const std::string &server, const std::string &obj, uint64_t op, uint64_t rpc) {
  std::string text = server;
  text.resize(640, '\0');
  return text + BE32(static_cast<uint32_t>(obj.size())) + obj + BE64(op) + BE64(rpc);
}

norvane_agent_req_hdr *Req(int32_t type, const std::string &body, uint8_t version = 0) {
  norvane_agent_req_hdr *r = nrv_answer_test::make_req(type, body);
  r->version = version;
  return r;
}

TEST(CfgObjReqParse, LengthsAndCodes) {
  const std::string obj = "object";
  struct Case {
    const char *name;
    std::string body;
    int want;
  } cases[] = {
      {"empty object, exactly 660", CfgBody("1:2", "", 1, 2), 0},
      {"one byte more", CfgBody("1:2", "", 1, 2) + "x", 1},
      {"one byte less", CfgBody("1:2", "", 1, 2).substr(1), 1},
      {"643 bytes", std::string(643, '\0'), 1},
      // 0xFFFFFFFF + 660 wraps to the body's own 659 bytes in 32 bits.
      {"object length near 2^32", std::string(640, 'a') + BE32(0xFFFFFFFFu) + std::string(15, '\0'), 1},
      {"object", CfgBody("1:2", obj, 0x0102030405060708ull, 0x1F200073), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    norvane_agent_req_hdr *r = Req(0x700, c.body);
    CfgObjReq out;
    EXPECT_EQ(initCfgObjReq(r, &out), c.want);
    if (c.want == 0) {
      EXPECT_STREQ(out.cmServerIp, "1:2");
      EXPECT_EQ(out.objInfoLen, c.body.size() - 660);
      if (out.objInfoLen == obj.size()) {
        EXPECT_EQ(std::string(static_cast<char *>(out.cfgObjInfo), out.objInfoLen), obj);
        EXPECT_EQ(out.opCode, 0x0102030405060708ull);
        EXPECT_EQ(out.rpcOpcde, 0x1F200073ull);
      }
      destroyCfgObjReq(&out);
    }
    norvane_agent_req_free(r);
  }
}

class CfgAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(cfgclient_test::StartClient(), 0);
    ASSERT_TRUE(svc_.ok());
  }
  void TearDown() override { EXPECT_EQ(tressel_wait_idle(10000), 0); }

  struct Outcome {
    int ret = 0;
    bool whole = false;
    int32_t status = 0;
    std::string answer;
  };

  // Runs an asynchronous handler as the agent core does: on a non-zero result the request and the
  // connection stay with the caller.
  Outcome Run(int (*handler)(norvane_agent_req_hdr *, int, ev_user_data_t *), norvane_agent_req_hdr *req) {
    Outcome o;
    Conn conn;
    ev_user_data_t *user = nrv_answer_test::plain_user_data();
    o.ret = handler(req, conn.agent, user);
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

  FakeLocalService svc_{0x62000};
  std::string endpoint_ = svc_.endpoint();
};

TEST_F(CfgAdapter, ConfigurationObjectReachesTheServiceByteForByte) {
  svc_.SetRule(0x1F200073, {Mode::kAnswer, 0, "reply", 0});
  const std::string obj("cfg\0object", 10);
  struct Case {
    const char *name;
    uint8_t version;
    size_t ip_field;
  } cases[] = {{"16-byte IP field", 0, 16}, {"64-byte IP field", 42, 64}, {"version 50: 16 bytes", 50, 16}};
  size_t seen = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = std::string(c.ip_field, '9') + CfgBody(endpoint_, obj, 7, 0x1F200073);
    Outcome o = Run(asyncHandleCfgMsg, Req(0x700, body, c.version));
    ASSERT_EQ(o.ret, 0);
    ASSERT_TRUE(o.whole);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.answer, U32(5) + "reply");
    ASSERT_TRUE(svc_.WaitCalls(++seen, 5s));
    EXPECT_EQ(svc_.Calls().back().opcode, 0x1F200073u);
    EXPECT_EQ(svc_.Calls().back().body, obj);
  }
  // Refused before anything is sent.
  struct Refusal {
    const char *name;
    std::string body;
    uint8_t version;
    int want;
  } refusals[] = {
      {"IP field of the other width", std::string(64, '9') + CfgBody(endpoint_, obj, 7, 0x1F200073), 0,
       DA_ERR_INNER_ERROR},
      {"one byte short", std::string(16, '9') + CfgBody(endpoint_, obj, 7, 0x1F200073).substr(1), 0,
       DA_ERR_INNER_ERROR},
      {"only the IP field", std::string(16, '9'), 0, DA_ERR_INNER_ERROR},
      {"endpoint without port", std::string(16, '9') + CfgBody("0x62000", obj, 7, 0x1F200073), 0, -1},
      {"no endpoint", std::string(16, '9') + CfgBody("", obj, 7, 0x1F200073), 0, 500002},
  };
  for (const Refusal &r : refusals) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Run(asyncHandleCfgMsg, Req(0x700, r.body, r.version)).ret, r.want);
  }
  EXPECT_EQ(svc_.Calls().size(), seen);
  EXPECT_EQ(asyncHandleCfgMsg(nullptr, 3, nullptr), 1);
}

TEST_F(CfgAdapter, ForwardingFamilyLengthsAndFailureStatuses) {
  const std::string noPort = U32(7) + "0x62000";  // parses as a prefix, fails to resolve
  struct Case {
    const char *name;
    int (*handler)(norvane_agent_req_hdr *, int, ev_user_data_t *);
    int32_t type;
    std::string body;
    int want;
  } cases[] = {
      {"scale-out, 3 bytes", asyncHandleScaleOutInDazMsg, 0x703, "abc", DA_ERR_PARA},
      {"scale-out, operation refuses", asyncHandleScaleOutInDazMsg, 0x703, noPort, -1},
      {"create pool, operation refuses", asyncHandleCreatePoolInDazMsg, 0x705, "abcd", -1},
      {"delete pool, 7 bytes", asyncHandleDeletePoolInDazMsg, 0x706, "1234567", DA_ERR_PARA},
      {"delete pool, operation refuses", asyncHandleDeletePoolInDazMsg, 0x706, noPort + U32(1), 1},
      {"modify pool, 267 bytes", asyncHandleModifyPoolInDazMsg, 0x707, std::string(267, '\0'), DA_ERR_PARA},
      {"modify pool, operation refuses", asyncHandleModifyPoolInDazMsg, 0x707, noPort + std::string(264, '\0'),
       DA_ERR_PARA},
      {"scale status, operation refuses", asyncHandleQueryScaleStatus, 0x709, noPort + U32(1) + U32(0), DA_ERR_PARA},
      {"abnormal process, operation refuses", asyncHandleAbnomalDazProcess, 0x771, noPort, DA_ERR_PARA},
      {"dsm leak scan, 3 bytes", asyncHandleDsmLeakScanConf, 0x782, "abc", DA_ERR_PARA},
      {"dsm leak scan, operation refuses", asyncHandleDsmLeakScanConf, 0x782, noPort + std::string(12, '\0'), -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(c.handler, Req(c.type, c.body)).ret, c.want);
  }
  EXPECT_TRUE(svc_.Calls().empty());
  // And one started through the family: answered from the reply.
  Outcome o = Run(asyncHandleDeletePoolInDazMsg,
                  Req(0x706, U32(static_cast<uint32_t>(endpoint_.size())) + endpoint_ + U32(5)));
  ASSERT_EQ(o.ret, 0);
  ASSERT_TRUE(o.whole);
  EXPECT_EQ(o.status, 0);
  ASSERT_EQ(svc_.Calls().size(), 1u);
  EXPECT_EQ(svc_.Calls()[0].body, U32(5));
}

TEST_F(CfgAdapter, PowerOffSendsTheActionObject) {
  std::string server = endpoint_;
  server.resize(640, 'x');  // the text's last byte is forced to its end
  server[endpoint_.size()] = '\0';
  Outcome o = Run(asyncHandleDazPoweroff, Req(0x702, server + "tail"));
  ASSERT_EQ(o.ret, 0);
  ASSERT_TRUE(o.whole);
  EXPECT_EQ(o.status, 0);
  ASSERT_EQ(svc_.Calls().size(), 1u);
  EXPECT_EQ(svc_.Calls()[0].opcode, RPC_OPCODE_DAZ_ACTION);
  void *obj = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(createCfgObjInfo(0, 0, &obj, &len), 0);
  EXPECT_EQ(svc_.Calls()[0].body, std::string(static_cast<char *>(obj), len));
  free(obj);
  EXPECT_EQ(Run(asyncHandleDazPoweroff, Req(0x702, server.substr(1))).ret, DA_ERR_INNER_ERROR);
  EXPECT_EQ(Run(asyncHandleDazPoweroff, Req(0x702, "")).ret, DA_ERR_PARA);
  EXPECT_EQ(svc_.Calls().size(), 1u);
}

// ---- REST forwarding ----

TEST(CfgRestCommand, OneArgumentPerWord) {
  oru_test::SandboxRoot box(oru_test::kNoParts);
  const std::string long_params(1000, 'p');
  const std::string script = box.Path("/opt/kelvane/agent/script/") + CFG_REST_SCRIPT;
  struct Case {
    const char *name;
    const char *resources;
    const char *params;
    int want;
    std::string tail;  // after "GET"
  } cases[] = {
      {"two parameters, empty tokens skipped", "/api/v1/x", "&a=1&&b=2&", 0, " '/api/v1/x' 'a=1' 'b=2'"},
      {"blanks and globs stay one word", "/p q/*", "c=d e", 0, " '/p q/*' 'c=d e'"},
      {"no parameters", "/r", "", 0, " '/r'"},
      // Their script reads them on its standard input (restSecretParams).
      {"secret parameters left off", "/r", "Password=b&user=a&token=c", 0, " '/r' 'user=a'"},
      {"a secret parameter checked too", "/r", "user=a&Password=$(id)", 1, ""},
      {"quote in a word", "/it's", "", 0, " '/it'\"'\"'s'"},
      {"shell character in the path", "/x;reboot", "", 1, ""},
      {"shell character in a parameter", "/x", "a=$(id)", 1, ""},
      {"does not fit", "/x", long_params.c_str(), 1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    char buf[CFG_REST_CMD_LEN];
    EXPECT_EQ(constuctRestCmdOfGet(buf, sizeof(buf), "127.0.0.1", 5080, c.resources, c.params), c.want);
    if (c.want == 0) {
      EXPECT_EQ(std::string(buf), "sh " + script + " 127.0.0.1:5080 GET" + c.tail);
    }
  }
}

TEST(CfgRestServer, AnswersTheScriptValue) {
  oru_test::SandboxRoot box;
  ASSERT_TRUE(box.laid());
  const std::string obj = R"({"method":"any","uri_resources":"/res path","uri_params":"a=1&&b=2"})";
  auto run = [&](const std::string &object, norvane_agent_rsp_hdr *rsp) {
    norvane_agent_req_hdr *r = Req(0x83B, std::string(16, '9') + CfgBody("1:2", object, 1, 2));
    int ret = handleCfgMsgToRestServer(r, rsp);
    norvane_agent_req_free(r);
    return ret;
  };
  box.AddReply(std::string(CFG_REST_SCRIPT) + " * result=0;value=hello;");
  norvane_agent_rsp_hdr rsp{};
  ASSERT_EQ(run(obj, &rsp), 0);
  EXPECT_EQ(rsp.status, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(rsp.value), rsp.length), U32(5) + "hello");
  free(rsp.value);
  EXPECT_NE(box.Calls().find(std::string(CFG_REST_SCRIPT) + " [127.0.0.1:5080] [GET] [/res path] [a=1] [b=2]"),
            std::string::npos)
      << box.Calls();

  struct Case {
    const char *name;
    std::string object;
    const char *reply;  // null: keep
    int want;
  } cases[] = {
      {"empty value", obj, " * result=0;value=;", 1},
      {"script fails", obj, " * result=3;value=x;", 1},
      {"method not a string", R"({"method":1,"uri_resources":"/r","uri_params":""})", nullptr, 1},
      {"no uri_params", R"({"method":"GET","uri_resources":"/r"})", nullptr, 1},
      {"not JSON", "{", nullptr, DA_ERR_MALLOC_FAIL},
      // Parsed within its length: the text after the object's bytes is not read.
      {"object cut short", obj.substr(0, obj.size() - 1), nullptr, DA_ERR_MALLOC_FAIL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reply != nullptr) box.AddReply(std::string(CFG_REST_SCRIPT) + c.reply);
    norvane_agent_rsp_hdr r{};
    EXPECT_EQ(run(c.object, &r), c.want);
    EXPECT_EQ(r.status, c.want);
    EXPECT_EQ(r.length, 0u);
    free(r.value);
  }
  norvane_agent_rsp_hdr r{};
  EXPECT_EQ(handleCfgMsgToRestServer(nullptr, &r), DA_ERR_PARA);
}

// The secret parameters go on the script's standard input, joined as the request joins them; the
// script echoes them in its failure, and no log line shows them.
TEST(CfgRestServer, SecretParametersOnStdinAndInNoLogLine) {
  oru_test::SandboxRoot box;
  ASSERT_TRUE(box.laid());
  nrv_test::RunLog log(box.root());
  ASSERT_TRUE(log.ok());
  // A stand-in that answers with what it read: the echo of a failing script.
  const std::string script = box.Path("/opt/kelvane/agent/script/") + CFG_REST_SCRIPT;
  ASSERT_EQ(unlink(script.c_str()), 0);
  oru_test::WriteFile(script,
                      "#!/bin/bash\n"
                      "printf '%s\\n' \"$*\" >> " + box.Path("/calls") + "\n"
                      "IFS= read -r v; echo \"result=3;value=bad $v (Hunter2-rest);\"\n",
                      0755);
  const std::string obj =
      R"({"method":"GET","uri_resources":"/r","uri_params":"user=a&password=Hunter2-rest&x_token=T0k3n&b=2"})";
  norvane_agent_req_hdr *req = Req(0x83B, std::string(16, '9') + CfgBody("1:2", obj, 1, 2));
  norvane_agent_rsp_hdr rsp{};
  EXPECT_EQ(handleCfgMsgToRestServer(req, &rsp), 1);
  norvane_agent_req_free(req);
  free(rsp.value);
  EXPECT_EQ(box.Calls(), "127.0.0.1:5080 GET /r user=a b=2 value_on_stdin\n");
  const std::string text = log.Text();
  EXPECT_NE(text.find("command fail, status:3,value:bad password=*****&x_token=***** (*****)."), std::string::npos)
      << text;
  EXPECT_EQ(text.find("Hunter2"), std::string::npos) << text;
  EXPECT_EQ(text.find("T0k3n"), std::string::npos) << text;
  // Too long a line is refused with the parameters in its log line.
  EXPECT_EQ(callCurlWithGetMethod("127.0.0.1", 5080, "/r", ("password=Hunter2-long&" + std::string(1000, 'p')).c_str(),
                                  &rsp),
            1);
  EXPECT_NE(log.Text().find("param:password=*****&ppp"), std::string::npos) << log.Text();
  EXPECT_EQ(log.Text().find("Hunter2"), std::string::npos) << log.Text();
}

}  // namespace
