// Global clock records per client id, what an LS record's private KVs say of its fault and link, and
// what a worker reads through its client: the CM server addresses and a copy of a cached LS view.
#include "cm_norvane_client.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "cm_client_handle_msg.h"
#include "cm_client_test_util.h"
#include "cm_client_view_event.h"
#include "cm_ls_view_answer.h"
#include "common/cm_test_util.h"

using namespace cmc_test;

namespace {

// Checks the exported client functions against a test client tree and hand-made LS records. The
// clock cases store a tick by client id or through a local service and read it back by id; the
// CmLsInfo cases build records with ls_with and run the property readers over tables of keys and
// values. The later fixtures open a service or fill the view cache, then look at what reaches the
// caller's own list or view. Many outputs start with a marker value, which tells a refused call
// from one that wrote. Ticks, the init flag and cache records outlast a call, so cases that set
// them undo it.
class CmGlobalClock : public ClientTree {};

TEST_F(CmGlobalClock, RecordsPerClientId) {
  u64 tick = 7;
  // Records are reached by id alone, not through the fixture, so a tick left under 59 by another
  // case would break the "no tick yet" check. 59 is the highest id accepted and 60 the first
  // refused.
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
  // Both clients open LS 2 in the default group and so hang on one local service; the tick below
  // is given through c1 only and must show up under c2's id too.
  auto c1 = open(cms, CM_DEFAULT_GROUP_NAME, 2, reg(2, "x", CM_CLIENT_TYPE_VIRTUAL));
  auto c2 = open(cms, CM_DEFAULT_GROUP_NAME, 2, reg(2, "y", CM_CLIENT_TYPE_VIRTUAL));
  ASSERT_NE(nullptr, c1);
  ASSERT_NE(nullptr, c2);
  cm_updateGlobalClockForClientId(c1->get_local_service(), 555);
  // A null service has to be ignored: the loop below still finds 555 under both ids, not 1.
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
  // All four outputs start at 1, so the zeros expected next can only come from the call writing
  // them.
  u64 s = 1, n = 1, k = 1, v = 1;
  // LS 6 and server a + 1 are both valid here, which leaves the init flag as the sole reason for
  // zeros.
  cm_client_fill_msg_head(6, a + 1, &s, &n, &k, &v);
  EXPECT_EQ((std::vector<u64>{0, 0, 0, 0}), (std::vector<u64>{s, n, k, v})) << "library not set up";
  cm_client_set_common_init(1);
  // Read after the refused call above. The loop then expects before + 1 and before + 2, while
  // session, acknowledge number and version stay as they were set.
  const u64 before = info.GetSndNo();
  for (u64 i = 1; i <= 2; ++i) {
    // This asks for the second server of the cluster, a + 2: either server leads to the same LS
    // record.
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
  // The flag is not part of the fixture's objects, so it is put back for the cases that follow.
  cm_client_set_common_init(0);
  // Only the two good calls took a send number; the three rows answered with zeros used none.
  EXPECT_EQ(before + 2, info.GetSndNo());
}

// Builds a record with two private KVs. The first has an unrelated key and an empty value, so a
// reader that looks at slot 0 alone finds nothing. valueLen leaves out the terminator:
// "lsv_normal:17" gives 13.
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

// The reason depends on both key and value. A fault value under another key reads as CM_LS_NORMAL,
// and the value must match in full: "lsv_restart_faultX" gives CM_LS_FAULT_BUTT, not 5. Every row
// returns 0, so an unknown reason is reported through the output, not as an error.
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
    // No row expects -1, so a reader that writes nothing fails the comparison.
    int32 reason = -1;
    EXPECT_EQ(0, cm_getLsInfoInner(&ls, CM_LS_INFO_FAULT_REASON, &reason)) << c.value;
    EXPECT_EQ(c.want, reason) << c.key << " " << c.value;
  }
}

// State and version come from one value, split at the colon. A missing version still succeeds and
// reads as all ones, whereas an unknown state or a missing key fails both queries, even when a
// number follows as in "lsv_odd:3".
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
    // Filling the buffer with 'z' makes the string comparison fail unless the reader also writes
    // the terminator.
    memset(state, 'z', sizeof(state));
    // Starting from 0 shows that the version is set to all ones on the failing rows as well.
    u64 version = 0;
    EXPECT_EQ(c.ret, cm_getLsInfoInner(&ls, CM_LS_INFO_NET_STATE, state)) << c.value;
    if (c.ret == 0) {
      EXPECT_STREQ(c.state, state) << c.value;
    }
    EXPECT_EQ(c.ret, cm_getLsInfoInner(&ls, CM_LS_INFO_NET_STATE_VERSION, &version)) << c.value;
    EXPECT_EQ(c.version, version) << c.value;
  }
  CM_LS_S ls = ls_with("lsk_ds_net_link_state", "lsv_normal:1");
  // Key and text stay valid; the stated length alone, larger than the value can hold, must make
  // the reader give up.
  ls.dynamicInfo.privateStatus.kvArray[1].valueLen = 5000;
  u64 version = 0;
  EXPECT_EQ(-1, cm_getLsInfoInner(&ls, CM_LS_INFO_NET_STATE_VERSION, &version)) << "a length beyond the value";
  int32 v = 0;
  // The inner reader knows only the KV-based properties. The role is a plain field that
  // CM_getLSInfo serves itself, as the next case shows.
  EXPECT_EQ(-1, cm_getLsInfoInner(&ls, CM_LS_INFO_ROLE, &v));
  EXPECT_EQ(-1, cm_getLsInfoInner(nullptr, CM_LS_INFO_FAULT_REASON, &v));
  EXPECT_EQ(-1, cm_getLsInfoInner(&ls, CM_LS_INFO_FAULT_REASON, nullptr));
}

TEST(CmLsInfo, PropertiesOfAnEntry) {
  CM_LS_S ls = ls_with("lsk_fault_reason", "lsv_stop_fault");
  // The value needs more than 32 bits, so a session id cut to a u32 would be noticed.
  ls.dynamicInfo.sessionId = 0x1122334455ull;
  ls.dynamicInfo.runState = 2;
  ls.dynamicInfo.role = 1;
  ls.dynamicInfo.businessState = 3;
  u64 session = 0;
  ASSERT_EQ(0, CM_getLSInfo(&ls, CM_LS_INFO_SESSIONID, &session));
  EXPECT_EQ(0x1122334455ull, session);
  // Rows returning -1 expect -9 back, the value v starts with: an unsupported type must leave the
  // output alone. The fault reason 4 comes from the "lsv_stop_fault" KV and not from a field.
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
  // Null arguments give 1 here, while cm_getLsInfoInner answers -1 for them.
  EXPECT_EQ(1, CM_getLSInfo(&ls, CM_LS_INFO_ROLE, nullptr));
  EXPECT_EQ(1, CM_getLSInfo(nullptr, CM_LS_INFO_ROLE, &session));
}

TEST(CmLsInfo, LinkStateKvRoundTrips) {
  CM_KV_S kv;
  // The record is filled with 'x' first, so key and value compare equal only if both are
  // terminated by the call.
  memset(&kv, 'x', sizeof(kv));
  ASSERT_EQ(0, CM_genEbsLinkStateKv(5, 1, 99, &kv));
  EXPECT_STREQ("lsk_ds_net_link_state", kv.key);
  EXPECT_STREQ("5@1:99", kv.value);
  // "5@1:99" has six characters; the length does not count the terminator.
  EXPECT_EQ(6u, kv.valueLen);
  EXPECT_EQ(1, CM_genEbsLinkStateKv(5, 1, 99, nullptr));
}

}  // namespace

namespace {

using AddrList = torvo::vector<cm_server_ip_info_s>;

// Keeps the order of the list, so comparisons also check the order in which servers are returned.
std::vector<u32> ls_ids(const AddrList &list) {
  std::vector<u32> out;
  for (const cm_server_ip_info_s &a : list) out.push_back(a.ls_id);
  return out;
}

// Uses the client_, its service ls_ (LS 5) and the server base base_ that OneService provides.
class CmWorkerServerAddr : public OneService {};

TEST_F(CmWorkerServerAddr, OnlyTheClientsOwnLsGetsItsServers) {
  const u32 a = base_, id = client_->get_client_id();
  // A marker entry placed in the list before each call. The two refused rows must still hold 4242
  // afterwards, while the good row must replace it and not append to it.
  const std::vector<u32> kept = {4242};
  const std::vector<u32> servers = {a + 1, a + 2, a + 3};
  struct Case {
    u32 worker_lsid;
    u32 client_id;
    int32 want;
    std::vector<u32> addr;  // srv_addr afterwards
    const char *line;
  };
  // Each refused row has one thing wrong: an id with no client, then a known client asked for by a
  // worker of LS 8.
  const Case cases[] = {
      {5, id + 1000, -1, kept, "cm_getVirtualLsByClientId fail"},
      {8, id, -1, kept, "Worker lsid:8 not euqal to client lsid: 5."},
      {5, id, 0, servers, nullptr},
  };
  cm_test::FreshClock clock;  // every error line is counted, none thinned
  for (const Case &c : cases) {
    cm_test::CmLog log;
    AddrList addr(1);
    addr[0].ls_id = kept[0];
    EXPECT_EQ(c.want, CM_getCmServerAddr(c.worker_lsid, c.client_id, addr)) << c.worker_lsid << "/" << c.client_id;
    EXPECT_EQ(c.addr, ls_ids(addr)) << c.worker_lsid << "/" << c.client_id;
    if (c.line != nullptr) {
      EXPECT_EQ(1u, log.count(c.line));
    }
  }
  AddrList addr;
  ASSERT_EQ(0, CM_getCmServerAddr(5, id, addr));
  EXPECT_STREQ("10.0.0.2:902", addr[1].ip);

  // No server known any more: a failure with an empty list, not a stale one.
  ls_->get_cm_server_info()->update_server_address(AddrList());
  cm_test::CmLog log;
  // addr still holds the three servers of the call above, so the empty result shows that the
  // failing call overwrote it.
  EXPECT_EQ(-1, CM_getCmServerAddr(5, id, addr));
  EXPECT_TRUE(addr.empty());
  EXPECT_EQ(1u, log.count("Get cm server address failed. size is 0."));
}

// The cache records made by the cases go at their end, as no client subscribes to them.
class CmCachedLsView : public ClientTree {
 protected:
  // A new base number per case goes into the cluster and DS names, which keeps cache records of
  // different cases apart.
  void SetUp() override {
    ClientTree::SetUp();
    base_ = next_server_base();
    ASSERT_NE(nullptr, cluster("cv" + std::to_string(base_), hosts(base_, 1)));
    ASSERT_EQ(0, cmc_get_buffer_for_ls_view(&out_));
  }
  void TearDown() override {
    cmc_free_buffer_for_ls_view(out_);
    {
      // The inner scope holds the big lock for deleteNoSubView and lets go of it before the base
      // class tears the tree down.
      BigLock lock;
      deleteNoSubView();
    }
    ClientTree::TearDown();
  }
  std::string name(const char *stem) const { return stem + std::to_string(base_); }
  // Puts a view into the client's cache. It returns void because the ASSERT macros need that. arr
  // dies with this call, so the cases count on the cache keeping its own copy of the entries.
  void cache(const std::string &ds, std::vector<u32> lsids, uint64 version) {
    std::vector<CM_LS_S> arr(lsids.size());
    for (size_t i = 0; i < lsids.size(); ++i) arr[i].staticInfo.lsId = lsids[i];
    CM_LS_VIEW_S view{};
    view.version = version;
    snprintf(view.dsName, sizeof(view.dsName), "%s", ds.c_str());
    snprintf(view.dsAlias, sizeof(view.dsAlias), "alias-%s", ds.c_str());
    view.mgtState = 1;
    view.lsNum = static_cast<uint32>(arr.size());
    view.lsArray = arr.empty() ? nullptr : arr.data();
    BigLock lock;
    CM_LS_VIEW_CACHE_S *entry = cm_getLsViewCacheInClient(ds.c_str());
    ASSERT_NE(nullptr, entry);
    ASSERT_EQ(0, cm_cacheLsViewInClient(entry, &view));
  }
  // Looks through the server records directly. Asking with cm_get_cache_lsview would create the
  // very record being looked for.
  static bool has_record(const std::string &ds) {
    BigLock lock;
    for (const auto &srv : cm_server_info_manager::get_instance()->get_cm_server_info_array()) {
      if (srv->get_cache_lsview(torvo::string(ds.c_str())) != nullptr) return true;
    }
    return false;
  }

  u32 base_ = 0;
  CM_LS_VIEW_S *out_ = nullptr;
};

TEST_F(CmCachedLsView, RefusalsLeaveTheCallersViewAlone) {
  cm_test::FreshClock clock;
  cm_test::CmLog log;
  EXPECT_EQ(-1, cm_get_cache_lsview(name("ds").c_str(), nullptr));
  EXPECT_EQ(1u, log.count("NewLsview is nullptr."));
  EXPECT_EQ(-1, cm_get_cache_lsview(nullptr, out_));
  // Confirms the starting point: the record found inside the loop below was made by the lookup.
  EXPECT_FALSE(has_record(name("never")));

  // A DS never seen: no view, and an empty record made on the way, also at the second call.
  out_->lsNum = 3;
  // The first pass creates the empty record and the second finds it; both must fail, as a record
  // without a view holds nothing to copy.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(-1, cm_get_cache_lsview(name("never").c_str(), out_)) << i;
    EXPECT_TRUE(has_record(name("never"))) << i;
  }
  EXPECT_LE(1u, log.count("CacheLsView " + name("never") + " not exist."));
  // The marker 3 and the empty name show that a failed lookup writes nothing into the caller's
  // view.
  EXPECT_EQ(3u, out_->lsNum);
  EXPECT_STREQ("", out_->dsName);
}

TEST_F(CmCachedLsView, CopiesTheCachedViewIntoTheCallersArray) {
  cache(name("full"), {11, 12}, 5);
  cache(name("empty"), {}, 9);

  ASSERT_EQ(0, cm_get_cache_lsview(name("full").c_str(), out_));
  EXPECT_EQ(name("full"), out_->dsName);
  EXPECT_EQ("alias-" + name("full"), out_->dsAlias);
  EXPECT_EQ(5u, out_->version);
  EXPECT_EQ(1, out_->mgtState);
  // Stops here when the count is wrong, before the entries are indexed.
  ASSERT_EQ(2u, out_->lsNum);
  EXPECT_EQ(11u, out_->lsArray[0].staticInfo.lsId);
  EXPECT_EQ(12u, out_->lsArray[1].staticInfo.lsId);

  // No entries: the head is copied, the caller's array is not touched.
  CM_LS_S *const array = out_->lsArray;
  ASSERT_EQ(0, cm_get_cache_lsview(name("empty").c_str(), out_));
  EXPECT_EQ(name("empty"), out_->dsName);
  EXPECT_EQ(9u, out_->version);
  // The count falls from 2 to 0 while entry 11 of the earlier copy stays in the array, so a reader
  // must go by lsNum and not by the array's contents.
  EXPECT_EQ(0u, out_->lsNum);
  EXPECT_EQ(array, out_->lsArray);
  EXPECT_EQ(11u, out_->lsArray[0].staticInfo.lsId);
}

}  // namespace
