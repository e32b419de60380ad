// Global clock records per client id, and what an LS record's private KVs say of its fault and link.
#include "cm_norvane_client.h"

#include <gtest/gtest.h>

#include <string.h>

#include "cm_client_handle_msg.h"
#include "cm_client_test_util.h"

using namespace cmc_test;

namespace {

class CmGlobalClock : public ClientTree {};

TEST_F(CmGlobalClock, RecordsPerClientId) {
  u64 tick = 7;
  cmc_clearGlobalClockRecord(59);
  EXPECT_EQ(CM_ERROR_CODE_PARAM_ERROR, CM_getGlobalClockForLs(60, &tick));
  EXPECT_EQ(CM_ERROR_CODE_FAIL, CM_getGlobalClockForLs(59, &tick)) << "no tick yet";
  EXPECT_EQ(CM_ERROR_CODE_PARAM_ERROR, CM_getGlobalClockForLs(59, nullptr));
  cmc_updateGlobalClockRecord(59, 1234);
  cmc_updateGlobalClockRecord(60, 99);  // refused with its log line
  ASSERT_EQ(0, CM_getGlobalClockForLs(59, &tick));
  EXPECT_EQ(1234u, tick);
  cmc_clearGlobalClockRecord(59);
  EXPECT_EQ(CM_ERROR_CODE_FAIL, CM_getGlobalClockForLs(59, &tick));

  // Every client of a local service takes its tick.
  const u32 a = next_server_base();
  auto cms = cluster("gc" + std::to_string(a), hosts(a, 1));
  auto c1 = open(cms, CM_DEFAULT_GROUP_NAME, 2, reg(2, "x", CM_CLIENT_TYPE_VIRTUAL));
  auto c2 = open(cms, CM_DEFAULT_GROUP_NAME, 2, reg(2, "y", CM_CLIENT_TYPE_VIRTUAL));
  ASSERT_NE(nullptr, c1);
  ASSERT_NE(nullptr, c2);
  cm_updateGlobalClockForClientId(c1->get_local_service(), 555);
  cm_updateGlobalClockForClientId(nullptr, 1);
  for (u32 id : {c1->get_client_id(), c2->get_client_id()}) {
    ASSERT_EQ(0, CM_getGlobalClockForLs(id, &tick)) << id;
    EXPECT_EQ(555u, tick) << id;
    cmc_clearGlobalClockRecord(id);
  }
}

TEST_F(CmGlobalClock, HeaderFillerNumbersEachMessageOfAnLs) {
  const u32 a = next_server_base();
  auto cms = cluster("hd" + std::to_string(a), hosts(a, 2));
  auto c = open(cms, CM_DEFAULT_GROUP_NAME, 6, reg(6, "x", CM_CLIENT_TYPE_VIRTUAL));
  auto md = open(cms, "mdH", 7, reg(7, "m", CM_CLIENT_TYPE_MDOMAIN));
  ASSERT_NE(nullptr, c);
  ASSERT_NE(nullptr, md);
  auto &info = c->get_local_service()->communicate_info;
  info.SetSessionId(0x99);
  info.SetAckNo(4);
  info.SetVersion(3);
  u64 s = 1, n = 1, k = 1, v = 1;
  cm_client_fill_msg_head(6, a + 1, &s, &n, &k, &v);
  EXPECT_EQ((std::vector<u64>{0, 0, 0, 0}), (std::vector<u64>{s, n, k, v})) << "library not set up";
  cm_client_set_common_init(1);
  const u64 before = info.GetSndNo();
  for (u64 i = 1; i <= 2; ++i) {
    cm_client_fill_msg_head(6, a + 2, &s, &n, &k, &v);
    EXPECT_EQ((std::vector<u64>{0x99, before + i, 4, 3}), (std::vector<u64>{s, n, k, v}));
  }
  const struct {
    u32 src, dst;
  } zeros[] = {{7, a + 1}, {6, 1}, {8, a + 1}};  // another group's LS, a server of no cluster, no such LS
  for (const auto &z : zeros) {
    s = n = k = v = 1;
    cm_client_fill_msg_head(z.src, z.dst, &s, &n, &k, &v);
    EXPECT_EQ((std::vector<u64>{0, 0, 0, 0}), (std::vector<u64>{s, n, k, v})) << z.src << " " << z.dst;
  }
  cm_client_set_common_init(0);
  EXPECT_EQ(before + 2, info.GetSndNo());
}

CM_LS_S ls_with(const char *key, const char *value) {
  CM_LS_S ls{};
  ls.dynamicInfo.privateStatus.kvNum = 2;
  snprintf(ls.dynamicInfo.privateStatus.kvArray[0].key, CM_KV_KEY_LEN, "%s", "lsk_other");
  CM_KV_S &kv = ls.dynamicInfo.privateStatus.kvArray[1];
  snprintf(kv.key, CM_KV_KEY_LEN, "%s", key);
  snprintf(kv.value, CM_KV_VALUE_LEN, "%s", value);
  kv.valueLen = static_cast<uint32>(strlen(value));
  return ls;
}

TEST(CmLsInfo, FaultReasonByValue) {
  const struct {
    const char *key, *value;
    int32 want;
  } cases[] = {
      {"lsk_none", "lsv_process_fault", CM_LS_NORMAL},        {"lsk_fault_reason", "lsv_node_fault", CM_LS_NODE_FAULT},
      {"lsk_fault_reason", "lsv_process_fault", 2},           {"lsk_fault_reason", "lsv_heatbeat_fault", 3},
      {"lsk_fault_reason", "lsv_stop_fault", 4},              {"lsk_fault_reason", "lsv_restart_fault", 5},
      {"lsk_fault_reason", "lsv_restart_faultX", CM_LS_FAULT_BUTT},
  };
  for (const auto &c : cases) {
    CM_LS_S ls = ls_with(c.key, c.value);
    int32 reason = -1;
    EXPECT_EQ(0, cm_getLsInfoInner(&ls, CM_LS_INFO_FAULT_REASON, &reason)) << c.value;
    EXPECT_EQ(c.want, reason) << c.key << " " << c.value;
  }
}

TEST(CmLsInfo, NetLinkStateAndVersion) {
  const struct {
    const char *key, *value;
    int32 ret;
    const char *state;
    u64 version;
  } cases[] = {
      {"lsk_ds_net_link_state", "lsv_normal:17", 0, "lsv_normal", 17},
      {"lsk_ds_net_link_state", "lsv_abnormal:4", 0, "lsv_abnormal", 4},
      {"lsk_ds_net_link_state", "lsv_normal", 0, "lsv_normal", UINT64_MAX},
      {"lsk_ds_net_link_state", "lsv_odd:3", -1, "", UINT64_MAX},
      {"lsk_none", "lsv_normal:3", -1, "", UINT64_MAX},
  };
  for (const auto &c : cases) {
    CM_LS_S ls = ls_with(c.key, c.value);
    char state[CM_LS_NET_STATE_LEN];
    memset(state, 'z', sizeof(state));
    u64 version = 0;
    EXPECT_EQ(c.ret, cm_getLsInfoInner(&ls, CM_LS_INFO_NET_STATE, state)) << c.value;
    if (c.ret == 0) {
      EXPECT_STREQ(c.state, state) << c.value;
    }
    EXPECT_EQ(c.ret, cm_getLsInfoInner(&ls, CM_LS_INFO_NET_STATE_VERSION, &version)) << c.value;
    EXPECT_EQ(c.version, version) << c.value;
  }
  CM_LS_S ls = ls_with("lsk_ds_net_link_state", "lsv_normal:1");
  ls.dynamicInfo.privateStatus.kvArray[1].valueLen = 5000;
  u64 version = 0;
  EXPECT_EQ(-1, cm_getLsInfoInner(&ls, CM_LS_INFO_NET_STATE_VERSION, &version)) << "a length beyond the value";
  int32 v = 0;
  EXPECT_EQ(-1, cm_getLsInfoInner(&ls, CM_LS_INFO_ROLE, &v));
  EXPECT_EQ(-1, cm_getLsInfoInner(nullptr, CM_LS_INFO_FAULT_REASON, &v));
  EXPECT_EQ(-1, cm_getLsInfoInner(&ls, CM_LS_INFO_FAULT_REASON, nullptr));
}

TEST(CmLsInfo, PropertiesOfAnEntry) {
  CM_LS_S ls = ls_with("lsk_fault_reason", "lsv_stop_fault");
  ls.dynamicInfo.sessionId = 0x1122334455ull;
  ls.dynamicInfo.runState = 2;
  ls.dynamicInfo.role = 1;
  ls.dynamicInfo.businessState = 3;
  u64 session = 0;
  ASSERT_EQ(0, CM_getLSInfo(&ls, CM_LS_INFO_SESSIONID, &session));
  EXPECT_EQ(0x1122334455ull, session);
  const struct {
    CM_LS_INFO_TYPE_E type;
    int32 ret, want;
  } cases[] = {{CM_LS_INFO_RUNSTATE, 0, 2},    {CM_LS_INFO_ROLE, 0, 1},        {CM_LS_INFO_BUSSNESS_STATE, 0, 3},
               {CM_LS_INFO_FAULT_REASON, 0, 4}, {CM_LS_INFO_NODESESSION, -1, -9}, {CM_LS_INFO_PROCSESSION, -1, -9},
               {CM_LS_INFO_BUTT, -1, -9}};
  for (const auto &c : cases) {
    int32 v = -9;
    EXPECT_EQ(c.ret, CM_getLSInfo(&ls, c.type, &v)) << c.type;
    EXPECT_EQ(c.want, v) << c.type;
  }
  EXPECT_EQ(1, CM_getLSInfo(&ls, CM_LS_INFO_ROLE, nullptr));
  EXPECT_EQ(1, CM_getLSInfo(nullptr, CM_LS_INFO_ROLE, &session));
}

TEST(CmLsInfo, LinkStateKvRoundTrips) {
  CM_KV_S kv;
  memset(&kv, 'x', sizeof(kv));
  ASSERT_EQ(0, CM_genEbsLinkStateKv(5, 1, 99, &kv));
  EXPECT_STREQ("lsk_ds_net_link_state", kv.key);
  EXPECT_STREQ("5@1:99", kv.value);
  EXPECT_EQ(6u, kv.valueLen);
  EXPECT_EQ(1, CM_genEbsLinkStateKv(5, 1, 99, nullptr));
}

}  // namespace
