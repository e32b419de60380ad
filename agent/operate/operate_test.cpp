#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "operate/cpu_group.h"
#include "operate/operate_process.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_test_sandbox.h"

namespace {

using Handler = int (*)(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *);

template <typename T>
std::vector<uint8_t> Bytes(const T &rec) {
  const auto *p = reinterpret_cast<const uint8_t *>(&rec);
  return std::vector<uint8_t>(p, p + sizeof rec);
}

template <size_t N>
void Set(char (&field)[N], const char *text) {
  memset(field, 0, N);
  memcpy(field, text, strnlen(text, N));
}

OperateProcessReq Process(const char *type, const char *op, const char *action, const char *sub) {
  OperateProcessReq r{};
  Set(r.processType, type);
  Set(r.operateProcessType, op);
  Set(r.action, action);
  Set(r.subAction, sub);
  return r;
}

OperateAclReq Acl(const char *service, uint32_t id, const char *action, const char *ip) {
  OperateAclReq r{};
  Set(r.serviceType, service);
  r.controlClusterId = id;
  Set(r.action, action);
  Set(r.clusterIp, ip);
  return r;
}

OperateLsReq Ls(const char *type, const char *action, const char *position) {
  OperateLsReq r{};
  Set(r.processType, type);
  Set(r.action, action);
  Set(r.position, position);
  return r;
}

std::vector<uint8_t> AddBody(uint32_t cores, uint32_t len, const std::string &ids) {
  std::vector<uint8_t> b(8);
  memcpy(b.data(), &cores, 4);
  memcpy(b.data() + 4, &len, 4);
  b.insert(b.end(), ids.begin(), ids.end());
  return b;
}

class OperateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.laid());
    (void)oru_dir_init();
  }
  // Runs the handler on body (null when absent) and answers its response; the body is freed.
  norvane_agent_rsp_hdr Call(Handler h, std::vector<uint8_t> body, bool null_body = false) {
    norvane_agent_req_hdr req{};
    req.length = static_cast<uint32_t>(body.size());
    req.value = null_body ? nullptr : body.data();
    norvane_agent_rsp_hdr rsp{};
    rsp.status = 77;
    (void)h(&req, &rsp);
    return rsp;
  }
  oru_test::SandboxRoot sandbox_;
};

// Each request's command line as the script received it (one bracketed word per argument) and the
// answered status; an empty calls text means nothing ran.
TEST_F(OperateTest, RequestsBecomeOneScriptCallAndAStatus) {
  OperateProcessReq longType = Process("cm", "cm", "restart", "");
  memset(longType.processType, 'a', sizeof longType.processType);  // no NUL: the last byte is forced
  struct Case {
    const char *what;
    Handler handler;
    std::vector<uint8_t> body;
    const char *reply;  // "<script> <glob> <reply>" or empty
    const char *calls;
    int status;
  };
  const Case cases[] = {
      {"restart row", DoOperateProcess, Bytes(Process("cm", "cm", "restart", "")), "",
       "operate_process.sh [restart] [cm] [cm]\n", 0},
      {"script 1 becomes -1", DoOperateProcess, Bytes(Process("cm", "cm", "restart", "")),
       "operate_process.sh * result=1;value=x;", "operate_process.sh [restart] [cm] [cm]\n", -1},
      {"other codes pass", DoOperateProcess, Bytes(Process("cm", "vbs", "restart", "")),
       "operate_process.sh * result=7;value=x;", "operate_process.sh [restart] [vbs] [cm]\n", 7},
      {"start with sub-action", DoOperateProcess, Bytes(Process("ccdbx", "ccdbx", "start", "scaleup")), "",
       "operate_process.sh [start] [ccdbx] [scaleup]\n", 0},
      {"stop without sub-action", DoOperateProcess, Bytes(Process("ccdb_server", "ccdb_server", "stop", "")), "",
       "operate_process.sh [stop] [ccdb_server]\n", 0},
      {"check", DoOperateProcess, Bytes(Process("kmm_server", "osd", "checkStatus", "")), "",
       "operate_process.sh [checkStatus] [osd]\n", 0},
      {"arbitration goes to cm_handle", DoOperateProcess, Bytes(Process("cm", "cm", "disable_arb", "")), "",
       "cm_handle.sh [disable_arb] [cm]\n", 0},
      {"no row: nothing runs", DoOperateProcess, Bytes(Process("cm", "vbs", "stop", "")), "", "", 0},
      {"sub-action must match exactly", DoOperateProcess, Bytes(Process("cm", "cm", "restart", "x")), "", "", 0},
      {"blank in a name", DoOperateProcess, Bytes(Process("cm x", "cm", "restart", "")), "", "", DA_ERR_PARA},
      {"dash in a name", DoOperateProcess, Bytes(Process("cm", "cm-1", "restart", "")), "", "", DA_ERR_PARA},
      {"last byte forced", DoOperateProcess, Bytes(longType), "", "", 0},
      {"short body", DoOperateProcess, std::vector<uint8_t>(383), "", "", DA_ERR_PARA},
      {"acl", DoOperateAcl, Bytes(Acl("dps", 12, "add", "10.0.0.1 ; touch x")), "",
       "operate_process.sh [add] [10.0.0.1 ; touch x] [12] [dps]\n", 0},
      {"acl empty address stays an argument", DoOperateAcl, Bytes(Acl("dps", 3, "del", "")), "",
       "operate_process.sh [del] [] [3] [dps]\n", 0},
      {"acl 384 bytes", DoOperateAcl, std::vector<uint8_t>(384), "", "", DA_ERR_PARA},
      {"acl bad service", DoOperateAcl, Bytes(Acl("d$s", 3, "del", "")), "", "", DA_ERR_PARA},
      {"acl failure", DoOperateAcl, Bytes(Acl("dps", 3, "del", "1.1.1.1")), "operate_process.sh * result=1;value=x;",
       "operate_process.sh [del] [1.1.1.1] [3] [dps]\n", -1},
      {"ls", DoOperateLsReq, Bytes(Ls("ls", "move", "rack 1/'b'")), "",
       "operate_process.sh [move] [ls] [rack 1/'b']\n", 0},
      {"ls bad action", DoOperateLsReq, Bytes(Ls("ls", "mo ve", "a")), "", "", DA_ERR_PARA},
      {"ls 388 bytes", DoOperateLsReq, std::vector<uint8_t>(388), "", "", DA_ERR_PARA},
      {"add cpu group", AddCpuGroup, AddBody(4, 5, "0-3 7"), "", "norvane_cpu_group.sh [add_cpu_group] [0-3 7] [4]\n",
       0},
      {"add cpu group, empty ids", AddCpuGroup, AddBody(2, 0, "x"), "", "norvane_cpu_group.sh [add_cpu_group] [] [2]\n",
       0},
      {"add cpu group failure", AddCpuGroup, AddBody(2, 1, "1"), "norvane_cpu_group.sh * result=9;value=x;",
       "norvane_cpu_group.sh [add_cpu_group] [1] [2]\n", 9},
      {"add cpu group, 8 bytes", AddCpuGroup, AddBody(2, 0, ""), "", "", DA_ERR_PARA},
      {"add cpu group, ids over 2048", AddCpuGroup, AddBody(2, 2049, std::string(2049, '1')), "", "", DA_ERR_PARA},
      {"add cpu group, ids past the body", AddCpuGroup, AddBody(2, 6, "1,2"), "", "", DA_ERR_PARA},
      {"del cpu group", DelCpuGroup, {}, "norvane_cpu_group.sh del_cpu_group result=4;value=x;",
       "norvane_cpu_group.sh [del_cpu_group]\n", 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    oru_test::WriteFile(sandbox_.Path("/replies"), "");
    oru_test::WriteFile(sandbox_.Path("/calls"), "");
    if (c.reply[0] != '\0') sandbox_.AddReply(c.reply);
    norvane_agent_rsp_hdr rsp = Call(c.handler, c.body);
    EXPECT_EQ(rsp.status, c.status);
    EXPECT_EQ(rsp.length, 0u);
    EXPECT_EQ(sandbox_.Calls(), c.calls);
  }
}

TEST_F(OperateTest, NullBodiesAnswerOne) {
  for (Handler h : {DoOperateProcess, DoOperateAcl, DoOperateLsReq}) {
    norvane_agent_rsp_hdr rsp = Call(h, std::vector<uint8_t>(384), true);
    EXPECT_EQ(rsp.status, 1);
  }
  EXPECT_EQ(DoOperateProcess(nullptr, nullptr), 1);
  EXPECT_EQ(sandbox_.Calls(), "");
}

TEST_F(OperateTest, CpuInfoQueryPassesTheValueOn) {
  struct Case {
    const char *reply;
    int status;
    const char *body;  // null: no body
  };
  const Case cases[] = {
      {"result=0;value=cpus=0-7@groups=1;", 0, "cpus=0-7@groups=1"},
      {"result=0;value=;", 1, nullptr},
      {"result=3;value=x;", 1, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reply);
    oru_test::WriteFile(sandbox_.Path("/replies"), "");
    sandbox_.AddReply(std::string("norvane_cpu_group.sh query_cpu_info ") + c.reply);
    norvane_agent_rsp_hdr rsp = Call(QueryCpuGroupInfo, {});
    EXPECT_EQ(rsp.status, c.status);
    if (c.body == nullptr) {
      EXPECT_EQ(rsp.value, nullptr);
      EXPECT_EQ(rsp.length, 0u);
    } else {
      ASSERT_NE(rsp.value, nullptr);
      EXPECT_EQ(rsp.length, strlen(c.body) + 1);
      EXPECT_STREQ(reinterpret_cast<char *>(rsp.value), c.body);
    }
    free(rsp.value);
  }
}

}  // namespace
