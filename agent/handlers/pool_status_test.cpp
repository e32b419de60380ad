#include "handlers/pool_status.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client_pool/agent_client_pool.h"
#include "config/agent_ip.h"
#include "config/oru_sys_val.h"
#include "olm.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_clock.h"
#include "utility/oru_test_sandbox.h"

namespace {

std::string PoolBe16(uint16_t v) {
  uint16_t n = htons(v);
  return std::string(reinterpret_cast<char *>(&n), 2);
}
// The body: address of the version's width, pool_num, 16 reserved bytes, the ids.
std::string PoolBody(uint8_t version, const std::vector<uint16_t> &ids, int num = -1) {
  size_t width = is_new_ip_struct_version(version) ? 64 : 16;
  std::string b = std::string("10.0.0.1").append(width - 8, '\0');
  // num lets the count differ from the ids that follow; left at -1 it is their number.
  b += PoolBe16(static_cast<uint16_t>(num >= 0 ? num : static_cast<int>(ids.size()))) + std::string(16, '\0');
  for (uint16_t id : ids) b += PoolBe16(id);
  return b;
}

// Reads the packed answer by offset: code at 0, description at 4, pool count at 132, records of
// 134 bytes from 150 on. A body too short for a field gives -1 or an empty text; pool(i) makes no
// such check, so tests assert the size or the count first.
struct PoolAnswer {
  int status = -1;
  std::string body;
  int32_t code() const { return body.size() >= 4 ? *reinterpret_cast<const int32_t *>(body.data()) : -1; }
  std::string desc() const { return body.size() >= 132 ? std::string(body.c_str() + 4) : ""; }
  int pools() const { return body.size() >= 150 ? *reinterpret_cast<const uint16_t *>(body.data() + 132) : -1; }
  pool_status pool(int i) const {
    pool_status p{};
    memcpy(&p, body.data() + 150 + 134 * i, sizeof p);
    return p;
  }
};

// Manager 10.0.0.1 with VBSs 3 and 4; the service-node monitor's table in the sandbox. Each case lays
// a sandbox root with the stand-in scripts: a few seconds on a loaded machine.
class PoolStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(box_.laid());
    g_agent_sys_val.manager_ip_family = IP_FAMILY_IPV4;
    free_vbs_op_info();
    auto *rec = static_cast<vbs_op_info_s_m *>(calloc(1, sizeof(vbs_op_info_s_m)));
    snprintf(rec->manager_ip, sizeof(rec->manager_ip), "10.0.0.1");
    rec->vbs_num = 2;
    rec->vbs_sock_info[0] = {{3, 7001}, -1, 0};
    rec->vbs_sock_info[1] = {{4, 7002}, -1, 0};
    g_vbs_op_info.head = rec;
    g_vbs_op_info.vbs_manager_num = 1;
    // The start time and the clock outlive a single test, so both are reset together; a leftover
    // start would otherwise be measured against a clock that was set back.
    TEST_reset_status_invalid_begin_time();
    nrv_gate_time_reset();
  }
  void TearDown() override {
    free_vbs_op_info();
    TEST_reset_status_invalid_begin_time();
    nrv_gate_time_reset();
  }
  void Olm(int status3, int status4) {
    std::filesystem::create_directories(box_.Path("/var/run/olm"));
    // The ids are POOL_STATUS_VBS_APP_BASE plus 3 and 4; the last column is the status.
    oru_test::WriteFile(box_.Path(OLM_APP_TABLE), "0x20003 1 1 " + std::to_string(status3) + "\n0x20004 1 2 " +
                                                        std::to_string(status4) + "\n");
  }
  void Script(const std::string &value) {
    oru_test::WriteFile(box_.Path("/replies"), "");
    box_.AddReply("norvane_agent_handle.sh query_pool_status* result=0;value=" + value + ";");
  }
  PoolAnswer Query(std::string body, uint8_t version = 42) {
    norvane_agent_req_hdr req{0xB3, static_cast<uint32_t>(body.size()), version,
                              reinterpret_cast<uint8_t *>(body.data())};
    norvane_agent_rsp_hdr rsp{};
    EXPECT_EQ(0, norvane_agent_query_pool_status(&req, &rsp));
    PoolAnswer a;
    a.status = rsp.status;
    // A refused query leaves rsp.value null and the length 0, which gives an empty body, and free
    // accepts null.
    a.body.assign(reinterpret_cast<char *>(rsp.value), rsp.length);
    free(rsp.value);
    return a;
  }
  oru_test::SandboxRoot box_;
};

// Versions 41 and 50 take the 16-byte address, 42 and 51 the 64-byte one. One id needs 34 + 2 = 36
// or 82 + 2 = 84 bytes, so the 36-byte body sent as version 42 is refused, and so are 81 bytes,
// one less than the head.
TEST_F(PoolStatus, RequestByVersion) {
  Script("code=0@id=1@code=0@desc=ok");
  struct Case {
    uint8_t version;
    std::string body;
    int status;
  } cases[] = {
      {41, PoolBody(41, {1}), 0},
      {50, PoolBody(50, {1}), 0},
      {42, PoolBody(42, {1}), 0},
      {51, PoolBody(51, {1}), 0},
      {42, PoolBody(41, {1}), DA_ERR_PARA},  // the old form's length under a new version
      {42, PoolBody(42, {}, 0), DA_ERR_PARA},
      {42, PoolBody(42, {1}, 2), DA_ERR_PARA},  // one id short
      {42, PoolBody(42, {}).substr(0, 81), DA_ERR_PARA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + "/" + std::to_string(c.body.size()));
    EXPECT_EQ(c.status, Query(c.body, c.version).status);
  }
  // Emptied so that the search below can only match the query that follows.
  oru_test::WriteFile(box_.Path("/calls"), "");
  EXPECT_EQ(0, Query(PoolBody(42, {7, 65535, 12})).status);
  EXPECT_NE(std::string::npos, box_.Calls().find("norvane_agent_handle.sh [query_pool_status] [10.0.0.1] [7,65535,12]\n"))
      << box_.Calls();
  // 103 ids of five digits and a comma overflow the 512-character list.
  std::vector<uint16_t> many(103, 10000);
  EXPECT_EQ(DA_ERR_PARA, Query(PoolBody(42, many)).status);
}

// No case holds code 50150024 or a leading part of the missing-client text, so the state of the
// VBSs cannot alter these results.
TEST_F(PoolStatus, Grammar) {
  struct Case {
    const char *name;
    std::string value;
    int status;
    int32_t code;
    const char *desc;
    std::vector<std::pair<int, int32_t>> pools;  // id, code
  } cases[] = {
      {"overall failure", "code=5@desc=busy", 0, 5, "busy", {}},
      {"two pools", "code=0@id=1@code=0@desc=ok@id=2@code=7@desc=degraded", 0, 0, "", {{1, 0}, {2, 7}}},
      {"first desc ends parsing", "code=0@desc=ok@id=1@code=0@desc=x", DA_ERR_QUERY_POOL_STATUS_FAIL, 0, "", {}},
      {"no pool", "code=0", DA_ERR_QUERY_POOL_STATUS_FAIL, 0, "", {}},
      {"stray items skipped", "code=0@bogus=1@id=3@code=4@desc=x@z", 0, 0, "", {{3, 4}}},
      {"empty value", "", DA_ERR_QUERY_POOL_STATUS_FAIL, 0, "", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Script(c.value);
    PoolAnswer a = Query(PoolBody(42, {1}));
    ASSERT_EQ(c.status, a.status);
    if (c.status != 0) {
      EXPECT_EQ("", a.body);
      continue;
    }
    ASSERT_EQ(150u + 134 * c.pools.size(), a.body.size());
    EXPECT_EQ(c.code, a.code());
    EXPECT_EQ(c.desc, a.desc());
    EXPECT_EQ(static_cast<int>(c.pools.size()), a.pools());
    for (size_t i = 0; i < c.pools.size(); ++i) {
      const pool_status p = a.pool(static_cast<int>(i));
      // Copied to locals first, as EXPECT_EQ takes references and a field of the packed record may
      // be unaligned.
      const int id = p.pool_id;
      const int32_t code = p.pool_ret_code;
      EXPECT_EQ(c.pools[i].first, id);
      EXPECT_EQ(c.pools[i].second, code);
    }
  }
  std::string limit = "code=0";
  // Ids 0 to 127 fill the 128 records; one more fails the whole query instead of being cut off.
  for (int i = 0; i < 128; ++i) limit += "@id=" + std::to_string(i);
  Script(limit);
  EXPECT_EQ(0, Query(PoolBody(42, {1})).status);
  Script(limit + "@id=128");
  EXPECT_EQ(DA_ERR_QUERY_POOL_STATUS_FAIL, Query(PoolBody(42, {1})).status);
}

// The softening follows the monitor's reports over the test clock.
TEST_F(PoolStatus, SofteningSequence) {
  Script("code=0@id=1@code=50150024@desc=vbs not exist or not ready@id=2@code=50150024@desc=vbs not");
  struct Step {
    const char *name;
    int status3, status4;
    long advance_s;
    bool softened;
  } steps[] = {
      {"first invalid report", 2, 2, 0, false},
      {"invalid 239 s", 2, 2, 239, false},
      {"invalid 240 s", 2, 2, 1, true},
      {"invalid 300 s", 2, 2, 60, true},
      {"one normal restores at once", 2, 0, 0, false},
      {"invalid again starts anew", 2, 2, 0, false},
      {"abnormal counts at once", 1, 5, 0, true},
  };
  // Time adds up over the steps: 0, 239, 240 and 300 seconds after the first report. In the fifth,
  // VBS 3 is past the grace time but the normal VBS 4 clears the start, so the sixth counts from 0
  // again. The last needs no wait, since statuses 1 and 5 have no grace time.
  for (const Step &s : steps) {
    SCOPED_TRACE(s.name);
    Olm(s.status3, s.status4);
    nrv_gate_time_advance_s(s.advance_s);
    PoolAnswer a = Query(PoolBody(42, {1, 2}));
    ASSERT_EQ(0, a.status);
    ASSERT_EQ(2, a.pools());
    const int32_t code = a.pool(0).pool_ret_code;
    EXPECT_EQ(s.softened ? 50150022 : 50150024, code);
    EXPECT_STREQ(s.softened ? "vbs not ok" : "vbs not exist or not ready", a.pool(0).pool_ret_desc);
    // A leading part of the text is softened too.
    EXPECT_STREQ(s.softened ? "vbs not ok" : "vbs not", a.pool(1).pool_ret_desc);
  }
  // An unreadable table counts every VBS abnormal; a manager without VBSs stays available.
  std::filesystem::remove(box_.Path(OLM_APP_TABLE));
  EXPECT_FALSE(is_vbs_cli_res_available("10.0.0.1"));
  EXPECT_TRUE(is_vbs_cli_res_available("10.0.0.2"));
}

}  // namespace
