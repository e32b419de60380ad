// The program's dispatch tables and command traits, installed as main installs them
// (program_env_test.cpp).
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/oru_runtime_cfg.h"
#include "config/runtime_cfg_test_support.h"
#include "core/agent_cmd_traits.h"
#include "core/agent_dispatch.h"
#include "core/agent_frame.h"
#include "core/agent_intake.h"
#include "handlers/oru_log_op.h"
#include "utility/norvane_agent_err.h"
#include "run_program.h"

namespace {

TEST(Routing, CodesGoToTheirQueues) {
  struct Case {
    uint16_t code;
    bool pool, query, daz, pooldisk;
    int handle_type;
  };
  constexpr Case cases[] = {
      {0xF3C, true, false, false, false, 2},  // one queue per code: the worker pool
      {0x5, false, true, false, false, 2},
      {0x800, false, false, true, false, 2},
      {0xFFE, false, false, false, true, 2},
      {0x44, false, false, false, false, 0},
      {0x505, false, false, false, false, 0},
      {0x50C, false, false, false, false, 0},
      {0x50A, false, false, false, false, 1},
      {0x524, false, false, false, false, 1},
      {0x7777, false, false, false, false, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(is_send_msg_to_agent_thread_pool(c.code) == 0, c.pool);
    EXPECT_EQ(is_query_requeset_msg(c.code) == 0, c.query);
    EXPECT_EQ(agent_is_daz_requeset_msg(c.code) == 0, c.daz);
    EXPECT_EQ(agent_is_pool_requeset_msg(c.code) == 0, c.pooldisk);
    EXPECT_EQ(get_handle_type_by_msg_code(c.code), c.handle_type);
  }
  EXPECT_EQ(is_sdi_cmd(0x89), 1);
  EXPECT_EQ(is_sdi_cmd(0x5), 0);
  EXPECT_EQ(get_code_type_from_req(0x50005), 0x5);
  EXPECT_EQ(get_service_version_from_req(0x50005), 5);
}

TEST(DispatchTables, HoldEveryRow) {
  uint64_t n = 0;
  ASSERT_NE(GetOpFunc(&n), nullptr);
  EXPECT_EQ(n, 269u);
  ASSERT_NE(GetOpToolApiFunc(&n), nullptr);
  EXPECT_EQ(n, 35u);
  ASSERT_NE(GetComponentOpFunc(&n), nullptr);
  EXPECT_EQ(n, 5u);
  ASSERT_NE(GetAsyncOpFunc(&n), nullptr);
  EXPECT_EQ(n, 82u);
  EXPECT_EQ(GetOpFunc(nullptr), nullptr);
  const norvane_agent_op_func *ops = GetOpFunc(&n);
  EXPECT_EQ(ops[0].type, 0xF02);
  EXPECT_EQ(ops[268].type, 0xB310);
  EXPECT_EQ(ops[GetOpFuncIndex(0x29, 0, 0)].func, &norvane_agent_log_op);
}

// The management client lists the commands from these tables, read at build time: every row is there
// with its code, message version and name.
TEST(DispatchTables, TheClientListsEveryRow) {
  const NrvProgramRun run = NrvRunProgram({std::string(NRV_BIN_DIR) + "/nrv_mgmt_client", "--list"});
  ASSERT_TRUE(run.Exited(0)) << run.status << " " << run.why << "\n" << run.err;
  const std::string &list = run.out;
  auto expect_row = [&](unsigned sv, unsigned code, unsigned version, const char *name) {
    char type[16], row[128];
    snprintf(type, sizeof(type), "0x%X", sv << 16 | code);
    snprintf(row, sizeof(row), "\n  %-10s %-8u %s ", type, version, name);
    EXPECT_NE(list.find(row), std::string::npos) << row;
  };
  uint64_t n = 0;
  const norvane_agent_op_func *ops = GetOpFunc(&n);
  for (uint64_t i = 0; i < n; ++i) expect_row(ops[i].service_version, ops[i].type, ops[i].version, ops[i].name);
  const norvane_agent_op_func *tools = GetOpToolApiFunc(&n);
  for (uint64_t i = 0; i < n; ++i) expect_row(tools[i].service_version, tools[i].type, tools[i].version, tools[i].name);
  const norvane_agent_async_op_func *async = GetAsyncOpFunc(&n);
  for (uint64_t i = 0; i < n; ++i) expect_row(async[i].service_version, async[i].type, async[i].version, async[i].name);
}

TEST(DispatchTables, VersionSelection) {
  struct Case {
    uint16_t code;
    uint8_t version;
    uint16_t service_version;
    const char *name;  // null: no row
  };
  const Case cases[] = {
      {0xF03, 0, 0, "add zk"},          {0xF03, 1, 0, "add zk of version1"},
      {0xF03, 50, 0, "add zk of version1"}, {0xF02, 0, 1, nullptr},
      {0x810, 41, 0, nullptr},          {0x810, 42, 0, "query agent node info v42"},
      {0x810, 52, 0, "query agent node info v42"},
  };
  uint64_t n = 0;
  const norvane_agent_op_func *ops = GetOpFunc(&n);
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + "/" + std::to_string(c.version));
    int idx = GetOpFuncIndex(c.code, c.version, c.service_version);
    if (c.name == nullptr) {
      EXPECT_EQ(idx, -1);
    } else {
      ASSERT_GE(idx, 0);
      EXPECT_STREQ(ops[idx].name, c.name);
    }
  }
}

TEST(Dispatcher, StatusByRow) {
  struct Case {
    int32_t type;
    int32_t status;
  };
  constexpr Case cases[] = {
      {0x7777, DA_ERR_NOT_SUPPORT_FUNCTION},   // no row
      {0xF112, DA_FAIL},                       // its body must be at least 384 bytes
      {0x10F02, DA_ERR_NOT_SUPPORT_FUNCTION},  // service version 1: no row
      {0x511, DA_ERR_TYPE},                    // tool code without row
      {0x52A, DA_ERR_PARA},                    // tool row: its body must be 12 bytes
      {0xF4C, DA_OK},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type);
    norvane_agent_req_hdr req = {c.type, 0, 0, nullptr};
    norvane_agent_rsp_hdr *rsp = norvane_agent_handle(&req);
    ASSERT_NE(rsp, nullptr);
    EXPECT_EQ(rsp->status, c.status);
    norvane_agent_rsp_free(rsp);
  }
  EXPECT_EQ(norvane_agent_handle(nullptr), nullptr);
}

TEST(Dispatcher, NamesForTheAuditLog) {
  char name[64];
  norvane_agent_req_hdr req = {0xF4C, 0, 0, nullptr};
  ASSERT_EQ(get_op_name_by_req_type(&req, name, sizeof(name)), 0);
  EXPECT_STREQ(name, "query ctx verify");
  req.type = 0x505;
  ASSERT_EQ(get_op_name_by_req_type(&req, name, sizeof(name)), 0);
  EXPECT_STREQ(name, "tool log op");
  req.type = 0x25A;
  ASSERT_EQ(get_op_name_by_req_type(&req, name, sizeof(name)), 0);
  EXPECT_STREQ(name, "get disk pool status");
  // The need-header command carries its name in a body of at least 128 bytes.
  std::vector<uint8_t> body(128, 0);
  memcpy(body.data(), "custom", 6);
  req = {0xF23, 127, 0, body.data()};
  EXPECT_EQ(get_op_func_name_by_type(&req, name, sizeof(name)), 1);
  req.length = 128;
  ASSERT_EQ(get_op_func_name_by_type(&req, name, sizeof(name)), 0);
  EXPECT_STREQ(name, "custom");
  EXPECT_EQ(norvane_agent_get_msg_op_type(0x25A), 1);
  EXPECT_EQ(norvane_agent_get_msg_op_type(0x7777), 0);
}

// The bodies that carry passwords, keys or certificates are never dumped; other commands are.
TEST(CommandTraits, SecretBodies) {
  struct Case {
    uint32_t type;
    bool secret;
  };
  constexpr Case cases[] = {
      {0x446, true},   {0x10446, true}, {0xF46, true}, {0xF47, true}, {0xF54, true},  {0xF32, true},
      {0xF33, true},   {0xF34, true},   {0xB21, true}, {0xB310, true}, {0x134, true}, {0x783, true},
      {0xF4C, false},
      {0x7777, false}, {0x29, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(nrv_frame_body_is_secret(c.type), c.secret);
  }
}

TEST(CommandTraits, OnlyTheAgentStatusPollIsLeftOutOfTheAuditLog) {
  EXPECT_FALSE(nrv_cmd_audited(0x50C));
  EXPECT_TRUE(nrv_cmd_audited(0x1050C));  // another service version is another command
  EXPECT_TRUE(nrv_cmd_audited(0x505));
  EXPECT_TRUE(nrv_cmd_audited(0x446));
}

class ConfigThroughDispatcher : public rtc_test::Fixture {};

// One record of a common parameter change (0x446): address, pool id, records' size, the record.
std::vector<uint8_t> change_body() {
  rtc_test::Body recs;
  recs.U16(1).Text("k", 48).Text("g", 16).U16(2).Text("v", 2);
  rtc_test::Body b;
  b.Text("10.0.0.1", 16).U16(65535).U16(static_cast<uint16_t>(recs.size()));
  b.Raw(recs.bytes().data(), recs.size());
  return b.bytes();
}

#define W(args) "multi_pool_oper.sh [refresh_config_file] " args "\n"
#define N(args) "multi_pool_oper.sh [notify_process] " args "\n"
constexpr char kScript[] = "multi_pool_oper.sh";

// The dispatcher finds the handler by code and hands back its status.
TEST_F(ConfigThroughDispatcher, CommonParameterChange) {
  std::vector<uint8_t> body = change_body();
  auto *req = static_cast<norvane_agent_req_hdr *>(calloc(1, sizeof(norvane_agent_req_hdr)));
  req->type = 0x446;
  req->length = static_cast<uint32_t>(body.size());
  req->value = static_cast<uint8_t *>(malloc(body.size() + 1));
  memcpy(req->value, body.data(), body.size());
  norvane_agent_rsp_hdr *rsp = norvane_agent_handle(req);
  ASSERT_NE(rsp, nullptr);
  EXPECT_EQ(rsp->status, 0);
  EXPECT_EQ(CallsOf(kScript), W("[10.0.0.1] [1] [k] [v] [65535] [g] [1]") N("[10.0.0.1] [1] [12] [65535]"));
  norvane_agent_rsp_free(rsp);
  norvane_agent_req_free(req);
}

}  // namespace
