// LS views, LS entries and KV arrays: bounds of the KV writers, fault reasons, version composition,
// comparison, merge, counts, removal, and the console and log printers.
#include <gtest/gtest.h>
#include <stdarg.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "cm_ls_view.h"
#include "cm_test_util.h"

namespace cm_ls_view_test {

std::string g_printed;
void capture(const char *fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  g_printed += buf;
}

void put(CM_KV_ARRAY_S &arr, const char *key, const std::string &value) {
  ASSERT_EQ(0, cm_putKv(arr.kvArray, CM_LS_KV_NUM, &arr.kvNum, key, value.data(), static_cast<uint32>(value.size())));
}

TEST(CmLsKv, PutBoundsAndUpdates) {
  cm_test::FreshClock clock;
  cm_test::CmLog log;
  CM_KV_S kvs[3] = {};
  uint32 num = 0;
  const std::string v256(256, 'v');
  EXPECT_EQ(0, cm_putKv(kvs, 3, &num, "k256", v256.data(), 256));
  EXPECT_EQ(256u, kvs[0].valueLen);
  EXPECT_EQ(0, memcmp(kvs[0].value, v256.data(), 256));
  const std::string v257(257, 'w');
  EXPECT_EQ(-1, cm_putKv(kvs, 3, &num, "k257", v257.data(), 257));
  EXPECT_EQ(1u, num) << "left as it was";
  EXPECT_EQ(1u, log.count("key=k257, valueLen=257 is over"));
  EXPECT_EQ(0, cm_putKv(kvs, 3, &num, "a", "1", 1));
  EXPECT_EQ(0, cm_putKv(kvs, 3, &num, "b", "2", 1));
  EXPECT_EQ(3u, num);
  EXPECT_EQ(0, cm_putKv(kvs, 3, &num, "a", "new", 3)) << "a full array still updates";
  EXPECT_STREQ("new", kvs[1].value);
  EXPECT_EQ(-1, cm_putKv(kvs, 3, &num, "c", "3", 1));
  EXPECT_EQ(1u, log.count("kv array is full"));
  num = 4;
  EXPECT_EQ(-1, cm_putKv(kvs, 3, &num, "a", "1", 1));
  EXPECT_EQ(1u, log.count("input param error, currentKvNum=4, maxKvNum=3"));

  // A key of 32 characters is stored as its first 31: the same long key then is not found again.
  CM_KV_S more[3] = {};
  uint32 n = 0;
  const std::string longKey(32, 'k');
  EXPECT_EQ(0, cm_putKv(more, 3, &n, longKey.c_str(), "x", 1));
  EXPECT_EQ(std::string(31, 'k'), more[0].key);
  EXPECT_EQ(0, cm_putKv(more, 3, &n, longKey.c_str(), "y", 1));
  EXPECT_EQ(2u, n);
  EXPECT_EQ(&more[0], cm_getKvByKey(more, n, std::string(31, 'k').c_str()));
  EXPECT_EQ(nullptr, cm_getTargetKvFromKvArray(more, n, "absent"));
}

TEST(CmLsKv, SlotsOfAnLsEntry) {
  cm_test::FreshClock clock;
  cm_test::CmLog log;
  CM_KV_S slots[CM_LS_KV_NUM] = {};
  EXPECT_EQ(0, cm_addKeyValueToKv("key", "value", 7, slots));
  EXPECT_STREQ("value", slots[7].value);
  EXPECT_EQ(5u, slots[7].valueLen);
  EXPECT_EQ(-1, cm_addKeyValueToKv("key", "value", 8, slots));
  EXPECT_EQ(1u, log.count("bad input, index=8"));

  CM_LS_S ls{};
  CM_KV_ARRAY_S &dyn = ls.dynamicInfo.privateStatus;
  put(dyn, "one", "1");
  put(dyn, "two", "2");
  put(dyn, "three", "3");
  EXPECT_EQ(&dyn.kvArray[1], find_original_kv_info_with_key("two", &ls));
  CM_KV_S *fresh = find_original_kv_info_with_key("four", &ls);
  EXPECT_EQ(&dyn.kvArray[3], fresh);
  EXPECT_EQ(4u, dyn.kvNum) << "a slot claimed for the caller to fill";
  dyn.kvNum = 3;

  cm_removeKvFromDynamicInfo(&ls, "one");
  EXPECT_EQ(2u, dyn.kvNum);
  EXPECT_STREQ("two", dyn.kvArray[0].key);
  EXPECT_STREQ("three", dyn.kvArray[1].key);
  EXPECT_EQ(0, dyn.kvArray[2].key[0]);
  EXPECT_EQ(0u, dyn.kvArray[2].valueLen);
  cm_removeKvFromDynamicInfo(&ls, "absent");
  EXPECT_EQ(2u, dyn.kvNum);

  dyn.kvNum = CM_LS_KV_NUM;
  EXPECT_EQ(nullptr, find_original_kv_info_with_key("absent", &ls));
  EXPECT_EQ(1u, log.count("find_original_kv_info failed, kvNum=8, key=absent."));
  CM_KV_S wanted{};
  strcpy(wanted.key, "three");
  EXPECT_EQ(&dyn.kvArray[1], find_original_kv_info(&wanted, &ls));
}

CM_LS_S abnormal_with_reason(const char *value, uint32 valueLen) {
  CM_LS_S ls{};
  ls.dynamicInfo.runState = CM_LS_RUN_STATE_ABNORMAL;
  if (value != nullptr) {
    // The reason sits in a slot beyond kvNum: the search covers all eight.
    CM_KV_S &kv = ls.dynamicInfo.privateStatus.kvArray[5];
    strcpy(kv.key, CM_LSK_FAULT_REASON);
    strcpy(kv.value, value);
    kv.valueLen = valueLen;
  }
  return ls;
}

TEST(CmLsEntry, FaultReasonsSubHealthAndAddress) {
  cm_test::FreshClock clock;
  cm_test::CmLog log;
  struct Case {
    const char *value;
    uint32 len;
    CM_LS_FAULT_REASON_E reason;
  } cases[] = {
      {"lsv_stop_fault", 14, CM_LS_STOP_FAULT},       {"lsv_stop_fault", 0, CM_LS_NODE_FAULT},
      {"other", 5, CM_LS_FAULT_BUTT},                 {nullptr, 0, CM_LS_PROCESS_FAULT},
      {"lsv_heatbeat_fault", 18, CM_LS_HEARTBEAT_FAULT}, {"lsv_restart_fault", 17, CM_LS_RESTART_FAULT},
      {"lsv_process_fault", 17, CM_LS_PROCESS_FAULT}, {"lsv_node_fault", 14, CM_LS_NODE_FAULT},
  };
  for (const Case &c : cases) {
    const CM_LS_S ls = abnormal_with_reason(c.value, c.len);
    EXPECT_EQ(c.reason, cm_getLsFaultReason(&ls)) << (c.value != nullptr ? c.value : "no key") << " " << c.len;
  }
  CM_LS_S normal = abnormal_with_reason("lsv_stop_fault", 14);
  normal.dynamicInfo.runState = CM_LS_RUN_STATE_NORMAL;
  EXPECT_EQ(CM_LS_NORMAL, cm_getLsFaultReason(&normal));
  EXPECT_EQ(CM_LS_FAULT_BUTT, cm_getLsFaultReason(nullptr));
  EXPECT_EQ(1u, log.count("not found ls fault reason, return process fault"));

  CM_LS_S ls{};
  EXPECT_FALSE(cm_isLsSubHealth(&ls));
  put(ls.dynamicInfo.privateStatus, CM_LSK_SUBHEALTH, "lsv_abnormal");
  EXPECT_TRUE(cm_isLsSubHealth(&ls));
  EXPECT_FALSE(cm_isLsSubHealth(nullptr));

  char ip[16];
  EXPECT_EQ(-1, cm_getIpFromLs(&ls, ip, sizeof(ip)));
  EXPECT_EQ(1u, log.count("The kv get from lsview is null."));
  put(ls.staticInfo.deployInfo, CM_LSK_ADDR, "10.0.0.1");
  EXPECT_EQ(0, cm_getIpFromLs(&ls, ip, sizeof(ip)));
  EXPECT_STREQ("10.0.0.1", ip);
  EXPECT_EQ(-1, cm_getIpFromLs(&ls, ip, 0));
  EXPECT_EQ(-1, cm_getIpFromLs(&ls, ip, 8)) << "no room for the whole address";
  EXPECT_EQ(2u, log.count("Strncpy_s ls_ip failed"));

  char addr[CM_LS_ADDR_LEN];
  cm_generateLsAddr(addr, 4000000000u, 65535);
  EXPECT_STREQ("4000000000:65535", addr);

  CM_KV_S status[2] = {};
  strcpy(status[0].key, CM_LSK_DS_NET_LINK_STATE);
  EXPECT_EQ(1, cm_is_report_net_link_state(status, 1));
  EXPECT_EQ(0, cm_is_report_net_link_state(status, 2));
  EXPECT_EQ(0, cm_is_report_net_link_state(status, 0));
  EXPECT_EQ(1u, log.count("statusArray is null or statusNum is 0."));
}

// A view of n entries in an array of its own.
struct View {
  explicit View(uint32 n, uint32 room = 0) : entries(std::max(n, room)) {
    view.lsNum = n;
    view.lsArray = entries.empty() ? nullptr : entries.data();
    for (uint32 i = 0; i < n; ++i) entries[i].staticInfo.lsId = 100 + i;
  }
  std::vector<CM_LS_S> entries;
  CM_LS_VIEW_S view{};
};

TEST(CmLsView, VersionsAndComparison) {
  EXPECT_EQ(0x5FFull, cm_composeVersion(5, 0x1FF));
  EXPECT_EQ(0xFFull, cm_getForcePublishCounter(0x5FF));
  EXPECT_EQ(0x100ull, cm_composeVersion(0x0100000000000001ull, 0)) << "the top 8 bits are lost";

  View a(2), b(2);
  a.view.version = cm_composeVersion(7, 3);
  b.view.version = cm_composeVersion(9, 3);
  EXPECT_EQ(1, cm_isSameLsViewExcludeVersion(&a.view, &b.view));
  b.view.version = cm_composeVersion(9, 4);
  EXPECT_EQ(0, cm_isSameLsViewExcludeVersion(&a.view, &b.view)) << "the force-publish counter differs";
  b.view.version = a.view.version;
  b.entries[1].dynamicInfo.privateStatus.kvArray[6].key[0] = 'x';  // a slot beyond kvNum
  EXPECT_EQ(0, cm_isSameLsViewExcludeVersion(&a.view, &b.view));
  b.entries[1].dynamicInfo.privateStatus.kvArray[6].key[0] = 0;
  put(a.entries[0].staticInfo.deployInfo, "k", "v");
  put(b.entries[0].staticInfo.deployInfo, "k", "v");
  EXPECT_EQ(1, cm_isSameLsViewExcludeVersion(&a.view, &b.view));
  b.entries[0].staticInfo.deployInfo.kvArray[0].value[100] = 'z';  // after valueLen
  EXPECT_EQ(0, cm_isSameLsViewExcludeVersion(&a.view, &b.view));
  b.entries[0].staticInfo.deployInfo.kvArray[0].value[100] = 0;
  strcpy(b.view.dsAlias, "alias");
  EXPECT_EQ(0, cm_isSameLsViewExcludeVersion(&a.view, &b.view));

  EXPECT_EQ(1, cm_isMainVirtualDsName("cm_main_virtual_ds"));
  EXPECT_EQ(0, cm_isMainVirtualDsName("cm_main_virtual_ds2"));
  EXPECT_EQ(1, cm_isSimpleDsName("vbs", "vbs"));
  EXPECT_EQ(0, cm_isSimpleDsName("cm_main_virtual_ds", "cm_main_virtual_ds"));
  EXPECT_EQ(0, cm_isSimpleDsName("vbs", "osd"));
}

TEST(CmLsView, MergeCopyAndCounts) {
  View dst(2, 5), src(3), empty(0);
  dst.view.version = 10;
  empty.view.version = 50;
  mergeLsView(&dst.view, &empty.view);
  EXPECT_EQ(50u, dst.view.version) << "an empty source only raises the version";
  EXPECT_EQ(2u, dst.view.lsNum);
  src.view.version = 20;
  strcpy(dst.view.dsName, "kept");
  mergeLsView(&dst.view, &src.view);
  EXPECT_EQ(50u, dst.view.version);
  EXPECT_EQ(5u, dst.view.lsNum);
  EXPECT_EQ(100u, dst.entries[2].staticInfo.lsId);
  EXPECT_EQ(102u, dst.entries[4].staticInfo.lsId);
  EXPECT_STREQ("kept", dst.view.dsName);

  View copy(0, 3);
  copy.view.lsArray = copy.entries.data();
  strcpy(src.view.dsName, "ds");
  src.view.mgtState = CM_DS_MANAGEMENT_STATE_UPGRADING;
  copyLsView(&copy.view, &src.view);
  EXPECT_EQ(1, cm_isSameLsViewExcludeVersion(&copy.view, &src.view));
  EXPECT_EQ(20u, copy.view.version);

  // Healthy entries: run state normal and not sub-healthy.
  View counts(4);
  for (CM_LS_S &ls : counts.entries) CmInitLs(&ls);
  EXPECT_EQ(0u, cm_getNormalLsNum(&counts.view)) << "fresh entries are abnormal";
  for (CM_LS_S &ls : counts.entries) ls.dynamicInfo.runState = CM_LS_RUN_STATE_NORMAL;
  put(counts.entries[2].dynamicInfo.privateStatus, CM_LSK_SUBHEALTH, "lsv_abnormal");
  EXPECT_EQ(3u, cm_getNormalLsNum(&counts.view));
}

TEST(CmLsView, ConsolePrinters) {
  View v(1);
  v.view.version = 0x5FF;
  strcpy(v.view.dsName, "ds1");
  CM_LS_S &ls = v.entries[0];
  put(ls.staticInfo.deployInfo, "lsk_addr", "10.0.0.1");
  put(ls.dynamicInfo.privateStatus, "lsk_subhealth", "lsv_abnormal_and_more");
  ls.dynamicInfo.privateStatus.kvArray[0].valueLen = 12;  // the value is printed as its first 12 characters
  g_printed.clear();
  cm_printLsView(&v.view, capture);
  EXPECT_EQ(
      "version    : 1535 \ndsName     : ds1 \ndsAlias    :  \nmgtState   : 0 \nlsNum      : 1 \n"
      "------------------------------------ \nlsId        :  100 \nstaticKvNum: 1 \nkey: lsk_addr \nvalueLen: 8 \n"
      "value: 10.0.0.1 \nmgtState: 0 \nsessionId: 0 \nrunState: 0 \nbusinessState: 0 \nrole: 0 \ndynKvNum: 1  \n"
      "key: lsk_subhealth \nvalueLen: 12 \nvalue: lsv_abnormal \n",
      g_printed);
  g_printed.clear();
  cm_printLsViewInfo(&v.view, capture);
  EXPECT_NE(std::string::npos, g_printed.find("lsId: 100\nstaticKvNum: 1\nlsk_addr: 10.0.0.1\nlsk_addr_length: 8\n"));
  EXPECT_NE(std::string::npos, g_printed.find("lsk_subhealth: lsv_abnormal_and_more\nlsk_subhealth_length: 12\n"));
  // A value length beyond the field ends that array's listing.
  ls.dynamicInfo.privateStatus.kvArray[0].valueLen = 300;
  g_printed.clear();
  cm_printLsViewKv(ls.dynamicInfo.privateStatus.kvArray, 1, capture);
  EXPECT_EQ(0u, g_printed.rfind("Memcpy_s failed! ret = ", 0));
}

// The view's lines among what the memory statistics may write beside them.
std::vector<std::string> view_lines(cm_test::CmLog &log) {
  std::vector<std::string> out;
  for (const std::string &t : log.texts()) {
    if (t.rfind("ds,", 0) == 0 || t.rfind("same lsView", 0) == 0) out.push_back(t);
  }
  return out;
}

TEST(CmLsView, LogTextsStayInTheirBuffers) {
  cm_test::FreshClock clock;
  cm_test::CmMemory mem;
  ASSERT_TRUE(mem.ok());
  cm_test::CmLog log;
  CM_KV_S kvs[CM_LS_KV_NUM] = {};
  for (uint32 i = 0; i < CM_LS_KV_NUM; ++i) {
    snprintf(kvs[i].key, sizeof(kvs[i].key), "key%u", i);
    memset(kvs[i].value, 'a' + static_cast<int>(i), 200);
    kvs[i].valueLen = 200;
  }
  // Eight pieces of 207 characters: four fit in 1024 bytes, the rest add nothing.
  std::vector<char> buf(1024 + 16, '#');
  memset(buf.data(), 0, 1024);
  cm_printLsViewKvInLog(kvs, CM_LS_KV_NUM, buf.data(), 1024);
  const std::string text(buf.data());
  EXPECT_EQ(4u * 207u, text.size());
  EXPECT_EQ(0u, text.rfind("(key0," + std::string(200, 'a') + ")", 0));
  for (size_t i = 1024; i < buf.size(); ++i) EXPECT_EQ('#', buf[i]) << "written past the buffer at " << i;
  EXPECT_EQ(4u, log.count("sprintf_s failed"));

  char small[32] = {0};
  EXPECT_EQ(0u, cm_merge_lskv(small, sizeof(small), &kvs[0]));
  CM_KV_S shortKv{};
  strcpy(shortKv.key, "k");
  strcpy(shortKv.value, "value");
  shortKv.valueLen = 2;
  EXPECT_EQ(6u, cm_merge_lskv(small, sizeof(small), &shortKv));
  EXPECT_STREQ("(k,va)", small);

  View v(2);
  strcpy(v.view.dsName, "ds");
  v.view.version = 300;
  put(v.entries[0].staticInfo.deployInfo, "lsk_addr", "10.0.0.1");
  put(v.entries[1].dynamicInfo.privateStatus, "lsk_fault_reason", "lsv_stop_fault");
  v.entries[1].dynamicInfo.sessionId = 9;
  log.clear();
  cm_printLsViewInLog("ds", &v.view, 0);
  EXPECT_EQ((std::vector<std::string>{"ds,300,0,100:0,0,0,0,0;{(lsk_addr,10.0.0.1);}",
                                      "ds,300,0,101:9,0,0,0,0;{;(lsk_fault_reason,lsv_stop_fault)}"}),
            view_lines(log));
  log.clear();
  cm_printLsViewInLog("ds", &v.view, 1);
  EXPECT_EQ((std::vector<std::string>{"same lsView has been pushed, version=300, dsName=ds."}), view_lines(log));
  for (u32 i = 0; i < 6; ++i) EXPECT_EQ(0, cm_memStatRead(&mem.lv(i)).burst) << "log buffers released";
}

TEST(CmLsView, ServerDsConfig) {
  cm_test::CmMemory mem({cm_test::pool(CM_MPOOL_dscfg, "dscfg", 64, 4, 16)});
  ASSERT_TRUE(mem.ok());
  CM_SRV_VIEW_S srv{};
  cm_freeDscfg(&srv);
  cm_freeDscfg(nullptr);
  srv.cacheDsCfg = static_cast<CM_DS_CFG_S *>(cm_mem_malloc(CM_MPOOL_dscfg, 64));
  ASSERT_NE(nullptr, srv.cacheDsCfg);
  cm_freeDscfg(&srv);
  EXPECT_EQ(nullptr, srv.cacheDsCfg);
  EXPECT_EQ(0, cm_memStatRead(&mem.pools()[0]).burst);
}

}  // namespace cm_ls_view_test
