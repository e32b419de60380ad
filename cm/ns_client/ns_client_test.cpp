// Handles without servers that answer: host lists, numbering and the limit, common init's steps and
// rollbacks, the local-address rules, close with pending contexts, conversions, argument checks,
// namespaces and full paths.
#include <stdlib.h>

#include <memory>

#include "dbg.h"
#include "ns_client_test_util.h"

namespace {

using namespace ns_test;

struct FreeRecord {
  void operator()(cm_ns_instance_ht_data_s *p) const { free(p); }
};
using Record = std::unique_ptr<cm_ns_instance_ht_data_s, FreeRecord>;
Record NewRecord() { return Record(static_cast<cm_ns_instance_ht_data_s *>(calloc(1, sizeof(cm_ns_instance_ht_data_s)))); }

TEST(NsHostList, EntriesAsTheyAreRead) {
  const std::string long_entry = "8:" + std::string(130, 'a');
  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += std::to_string(i) + ":10.0.0." + std::to_string(i) + ",";
  std::string big;
  while (big.size() < 1023) big += "1:10.0.0.1,";
  big.resize(1023);
  big.back() = '1';  // no trailing comma to drop
  struct Case {
    const char *name;
    std::string host;
    std::vector<std::pair<u32, std::string>> want;
  } cases[] = {
      {"one entry and a trailing comma", "7:10.1.2.3,", {{7, "10.1.2.3"}}},
      {"address and port", "7:127.0.0.1:9000", {{7, "127.0.0.1:9000"}}},
      {"two addresses", "7:10.0.0.1@10.0.0.2:9000", {{7, "10.0.0.1:9000"}}},
      {"ten entries keep nine", ten, {}},
      {"1023 characters give no server", big, {}},
      {"an overlong entry is skipped whole", long_entry + ",9:10.0.0.9", {{9, "10.0.0.9"}}},
      {"an unreadable LS id still counts", "x:10.0.0.1", {{0, ""}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Record r = NewRecord();
    ns_get_ip_info(r.get(), c.host.c_str());
    if (c.host == ten) {
      ASSERT_EQ(9u, r->watcher_ip_num);
      EXPECT_EQ(9u, r->watcher_ip[8].ls_id);
      EXPECT_STREQ("10.0.0.9", r->watcher_ip[8].ip);
      continue;
    }
    ASSERT_EQ(c.want.size(), r->watcher_ip_num);
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(c.want[i].first, r->watcher_ip[i].ls_id);
      EXPECT_EQ(c.want[i].second, r->watcher_ip[i].ip);
    }
  }
}

TEST(NsCodes, ServerCodesAndFinalResults) {
  const std::pair<s32, s32> server[] = {{0, 0},    {205, 1},  {203, 2},  {204, 3},  {-101, 4}, {206, 4},
                                        {-601, 4}, {-118, 5}, {-117, 5}, {-109, 5}, {-602, 1}, {7, 4}};
  for (auto [in, out] : server) EXPECT_EQ(out, cm_ns_alter_err_code(in)) << in;
  const std::pair<s32, s32> finish[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {5, 5}, {4, 4}, {-1, 4}, {6, 4}};
  for (auto [in, out] : finish) EXPECT_EQ(out, cm_ns_alter_err_finish(in)) << in;
  for (s32 code : {-109, -118}) EXPECT_EQ(0, CmIsMasterRsp(code));
  for (s32 code : {0, -117, 204}) EXPECT_EQ(1, CmIsMasterRsp(code));
}

TEST(NsSendParam, AddressesOneServer) {
  cm_watcher_ip_info_s server = {};
  memset(server.ip, 'b', sizeof(server.ip) - 1);
  server.ls_id = 12;
  msg_adapter_send_req_s p = {};
  get_ns_client_global()->mid = NS_CLIENT_MID;
  ns_client_fill_send_param(&server, MA_CMD_NS_GET, &p);
  EXPECT_EQ(12u, p.dst_ls_id);
  EXPECT_EQ(392u, p.dst_mid);
  EXPECT_EQ(0u, p.dst_sub_mid);
  EXPECT_EQ(204u, p.ma_cmd_type);
  EXPECT_EQ(6000000u, p.time_out);
  EXPECT_EQ(127u, strlen(p.dstIp));
}

// Common init with every step that reaches outside the client replaced: each step fails in turn and
// must leave the rollbacks its row names; a later open then starts again from the first step, skipping
// the steps that stay done.
struct InitRecorder {
  static inline std::vector<std::string> calls;
  static inline std::string fail_at;
  static s32 step(const char *name) {
    calls.push_back(name);
    return fail_at == name ? 9 : 0;
  }
};
NS_COMMON_INIT_OPS_S RecordingOps() {
  NS_COMMON_INIT_OPS_S ops = {};
  ops.log_init = [] { return InitRecorder::step("log"); };
  ops.osax_init = [] { return InitRecorder::step("osax"); };
  ops.diag_agent_init = [](u32, const char *) { return InitRecorder::step("diag"); };
  ops.init_diagnose = [] { return InitRecorder::step("diagnose"); };
  ops.init_mem = [](char) { return InitRecorder::step("mem"); };
  ops.timer_init = [](u32) { return InitRecorder::step("timer"); };
  ops.fsm_init = [](u32) { return InitRecorder::step("fsm"); };
  ops.hash_init = [] { return InitRecorder::step("hash"); };
  ops.communicate_init = [](u32, u32, s32, const char *) { return InitRecorder::step("comm"); };
  ops.pruv_init = [] { return InitRecorder::step("pruv"); };
  ops.communicate_finit = [] { return InitRecorder::step("-comm"); };
  ops.hash_finit = [] { (void)InitRecorder::step("-hash"); };
  ops.fsm_finit = [](u32) { (void)InitRecorder::step("-fsm"); };
  ops.fini_mem = [] { return InitRecorder::step("-mem"); };
  return ops;
}

// The table in a process whose runtime is not up; what did not hold, one line each.
std::string RunCommonInitTable() {
  if (get_ns_client_global()->common_start_flag) return "the runtime is up already\n";
  struct Case {
    const char *fail;
    std::vector<std::string> want;
  } cases[] = {
      {"log", {"log"}},
      {"osax", {"log", "osax"}},
      {"diag", {"osax", "diag"}},
      {"diagnose", {"diag", "diagnose"}},
      {"mem", {"diagnose", "mem"}},
      {"timer", {"mem", "timer", "-mem"}},
      {"fsm", {"mem", "timer", "fsm", "-mem"}},
      {"hash", {"mem", "timer", "fsm", "hash", "-fsm", "-mem"}},
      {"comm", {"mem", "timer", "fsm", "hash", "comm", "-hash", "-fsm", "-mem"}},
      {"pruv", {"mem", "timer", "fsm", "hash", "comm", "pruv", "-comm", "-hash", "-fsm", "-mem"}},
  };
  const NS_COMMON_INIT_OPS_S ops = RecordingOps();
  cm_ns_set_common_init_ops(&ops);
  std::string err;
  for (const Case &c : cases) {
    InitRecorder::calls.clear();
    InitRecorder::fail_at = c.fail;
    ns_hdl_t h = 0;
    if (ns_openByTVUC(&h, 5, "1:127.0.0.1:1") != 1 || h != 0) err += std::string(c.fail) + ": opened\n";
    if (get_ns_client_global()->common_start_flag) err += std::string(c.fail) + ": started\n";
    if (InitRecorder::calls != c.want) {
      err += std::string(c.fail) + ": steps";
      for (const std::string &call : InitRecorder::calls) err += " " + call;
      err += "\n";
    }
  }
  if (tvax_atomic_read(&get_ns_client_global()->ns_instance_num) != 0) err += "a handle counted\n";
  cm_ns_set_common_init_ops(nullptr);
  return err;
}

// In a process of its own: the first open of this program's other cases starts the runtime for good.
TEST(NsCommonInit, EachStepFailsWithItsRollback) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string err = RunCommonInitTable();
        fprintf(stderr, "%s", err.c_str());
        _exit(err.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

class NsHandles : public ::testing::Test {
 protected:
  void TearDown() override {
    for (ns_hdl_t h : opened_) EXPECT_EQ(0, ns_close(h));
  }
  ns_hdl_t open(const std::string &hosts = "1:127.0.0.1:1") {
    ns_hdl_t h = OpenHandle(hosts);
    if (h != 0) opened_.push_back(h);
    return h;
  }
  std::vector<ns_hdl_t> opened_;
};

TEST_F(NsHandles, NumberedInOrderNeverReusedAndLimitedTo128) {
  const ns_hdl_t first = open();
  ASSERT_NE(0u, first);
  const s32 open_before = tvax_atomic_read(&get_ns_client_global()->ns_instance_num);
  while (tvax_atomic_read(&get_ns_client_global()->ns_instance_num) < NS_MAX_INSTANCE_NUM) {
    const ns_hdl_t h = open();
    ASSERT_EQ(opened_[opened_.size() - 2] + 1, h);
  }
  EXPECT_EQ(NS_MAX_INSTANCE_NUM - open_before + 1, static_cast<s32>(opened_.size()));
  ns_hdl_t refused = 0;
  EXPECT_EQ(1, ns_openByTVUC(&refused, kClientLs, "1:127.0.0.1:1"));
  const ns_hdl_t last = opened_.back();
  EXPECT_EQ(0, ns_close(opened_[1]));
  opened_.erase(opened_.begin() + 1);
  const ns_hdl_t again = open();
  EXPECT_EQ(last + 1, again) << "a closed number is not given out again";
}

TEST_F(NsHandles, OpenArgumentsAndLocalAddresses) {
  const std::string addr128(128, '1');
  const std::string addr129(129, '1');
  ns_hdl_t h = 0;
  EXPECT_EQ(1, ns_openByTVUC(nullptr, kClientLs, "1:127.0.0.1:1"));
  EXPECT_EQ(1, ns_openByTVUC(&h, kClientLs, nullptr));
  EXPECT_EQ(1, ns_openByTVUC(&h, kClientLs, ""));
  EXPECT_EQ(1, ns_open(&h, "1:127.0.0.1:1"));
  EXPECT_EQ(1, ns_openByTVUCWithoutWatch(&h, kClientLs, "1:127.0.0.1:1", nullptr));
  EXPECT_EQ(1, ns_openByTVUCWithoutWatch(&h, kClientLs, "1:127.0.0.1:1", addr129.c_str()));
  EXPECT_EQ(1, ns_openByTVUCForNorvane(&h, kClientLs, "1:127.0.0.1:1", addr128.c_str()));
  // Accepted (the first open fixed the process's address; later ones only open their handle).
  ASSERT_EQ(0, ns_openByTVUCWithoutWatch(&h, kClientLs, "1:127.0.0.1:1", addr128.c_str()));
  opened_.push_back(h);
  ASSERT_EQ(0, ns_openByTVUCForNorvane(&h, kClientLs, "1:127.0.0.1:1", nullptr));
  opened_.push_back(h);
  EXPECT_EQ(0, ns_close(0xfffffff0u)) << "closing an unknown plain handle succeeds";
  // The first open of the process fixed its LS id and endpoint: later opens only add handles.
  const void *endpoint = get_ns_client_global()->pMsgObj;
  ASSERT_EQ(0, ns_openByTVUCWithoutWatch(&h, kClientLs + 1, "1:127.0.0.1:1", "127.0.0.2"));
  opened_.push_back(h);
  EXPECT_EQ(kClientLs, get_ns_client_global()->ls_id);
  EXPECT_EQ(endpoint, get_ns_client_global()->pMsgObj);
}

std::vector<std::string> g_finalized;
void FinalizeA(void *ctx) { g_finalized.push_back(std::string("A:") + static_cast<const char *>(ctx)); }
void FinalizeB(void *ctx) { g_finalized.push_back(std::string("B:") + static_cast<const char *>(ctx)); }

TEST_F(NsHandles, CloseRunsTheFinalizersInRegistrationOrder) {
  const ns_hdl_t h = open();
  ASSERT_NE(0u, h);
  static char one[] = "one", two[] = "two";
  g_finalized.clear();
  {
    BigLock lock;
    ASSERT_EQ(0, ns_finalize_ctx_prepare(h, one, FinalizeB));
    ASSERT_EQ(0, ns_finalize_ctx_prepare(h, two, FinalizeA));
    EXPECT_NE(0, ns_finalize_ctx_prepare(h + 1000, one, FinalizeA)) << "no such handle";
  }
  opened_.clear();
  ASSERT_EQ(0, ns_close(h));
  EXPECT_EQ((std::vector<std::string>{"B:one", "A:two"}), g_finalized);
  BigLock lock;
  s32 validity = 7;
  ns_free_finalize_ctx_in_finish(h, one, &validity);
  EXPECT_EQ(0, validity);
  validity = 7;
  ns_free_finalize_ctx_in_finish(0, two, &validity);
  EXPECT_EQ(0, validity);
  ns_free_finalize_ctx_in_finish(h, two, nullptr);  // logged, nothing else
}

TEST_F(NsHandles, FinishTakesARegistrationOffOnce) {
  const ns_hdl_t h = open();
  ASSERT_NE(0u, h);
  static char ctx[] = "c";
  BigLock lock;
  ASSERT_EQ(0, ns_finalize_ctx_prepare(h, ctx, FinalizeA));
  s32 validity = 0;
  ns_free_finalize_ctx_in_finish(h, ctx, &validity);
  EXPECT_EQ(1, validity);
  ns_free_finalize_ctx_in_finish(h, ctx, &validity);
  EXPECT_EQ(0, validity);
}

TEST_F(NsHandles, RequestArgumentsRefusedWithoutCallback) {
  const ns_hdl_t h = open();
  ASSERT_NE(0u, h);
  Heard heard;
  ns_info_s entry = {"/a", 0};
  ns_multi_info_s none = {1, 0, &entry};
  const std::string name124(124, 'n');
  struct Case {
    const char *name;
    std::function<int()> call;
    int want;
  } cases[] = {
      {"get without path", [&] { return ns_getAsyn(h, nullptr, HearGet, &heard); }, 1},
      {"get without callback", [&] { return ns_getAsyn(h, "/a", nullptr, &heard); }, 1},
      {"get on a closed handle", [&] { return ns_getAsyn(h + 1000, "/a", HearGet, &heard); }, 1},
      {"children without path", [&] { return ns_getChildrenAsyn(h, nullptr, HearChildren, &heard); }, 1},
      {"children on an unknown handle", [&] { return ns_getChildrenAsyn(h + 1000, "/a", HearChildren, &heard); }, 1},
      {"check without entries", [&] { return ns_checkExistAsyn(h, nullptr, HearCheck, &heard); }, 1},
      {"check of no entry", [&] { return ns_checkExistAsyn(h, &none, HearCheck, &heard); }, 1},
      {"namespace with a slash", [&] { return ns_create_namespace_async(h, "a/b", HearResult, &heard); }, 1},
      {"namespace without a name", [&] { return ns_create_namespace_async(h, nullptr, HearResult, &heard); }, 1},
      {"namespace too long for /ns/", [&] { return ns_create_namespace_async(h, name124.c_str(), HearResult, &heard); },
       -1},
      {"namespace on a closed handle", [&] { return ns_create_namespace_async(h + 1000, "a", HearResult, &heard); }, 4},
  };
  for (const Case &c : cases) EXPECT_EQ(c.want, c.call()) << c.name;
  EXPECT_EQ(1, ns_get(h, "/a", nullptr)) << "the synchronous read is not supported";
  EXPECT_EQ(1, ns_get_children(h, "/a", nullptr, nullptr));
  EXPECT_EQ(1, ns_free_mem(&heard));
  EXPECT_EQ(0u, heard.count());
}

TEST_F(NsHandles, FullPathsAndKeys) {
  const ns_hdl_t plain = open();
  const ns_hdl_t spaced = open();
  ASSERT_NE(0u, spaced);
  ASSERT_EQ(0, ns_inst_set_namespace(spaced, "a"));
  EXPECT_EQ(-1, ns_inst_set_namespace(spaced, "b")) << "a namespace is set once";
  EXPECT_EQ(2, ns_inst_check_namespace(spaced));
  EXPECT_EQ(0, ns_inst_check_namespace(plain));
  EXPECT_EQ(-1, ns_inst_check_namespace(plain + 1000));
  const std::string child200(200, 'c');
  struct Case {
    ns_hdl_t h;
    std::string child;
    s32 ret;
    std::string full;
  } cases[] = {
      {spaced, "b", 0, "/ns/a/b"},
      {plain, "/x/y", 0, "/x/y"},
      {plain, child200, 0, child200.substr(0, 127)},
      {spaced, child200, -1, ""},
      {plain + 1000, "b", -1, ""},
  };
  for (const Case &c : cases) {
    char path[NS_PATH_LEN] = {0};
    EXPECT_EQ(c.ret, ns_set_full_path(c.h, c.child.c_str(), path)) << c.child;
    if (c.ret == 0) {
      EXPECT_EQ(c.full, path);
    }
  }
  struct KeyCase {
    ns_hdl_t h;
    std::string full;
    std::string key;
  } keys[] = {
      {spaced, "/ns/a/b", "b"},
      {spaced, "/ns/a/b/c", "b/c"},
      {spaced, "/ns", ""},  // shorter than the namespace and its slash
      {plain, "/x/y", "/x/y"},
  };
  for (const KeyCase &k : keys) {
    std::string buf = k.full;
    ns_get_key_from_full_path(k.h, k.full.c_str(), buf.data());
    EXPECT_EQ(k.key, std::string(buf.c_str())) << k.full;
  }
  EXPECT_EQ(0, ns_inst_clean_namespace(spaced));
  EXPECT_EQ(0, ns_inst_check_namespace(spaced));
}

}  // namespace

namespace {

std::string RunNsLine(const char *line) {
  std::string out;
  DBG_SetThreadOutput([](void *ctx, const char *text, size_t len) { static_cast<std::string *>(ctx)->append(text, len); },
                      &out, nullptr, nullptr);
  (void)DBG_RunLine(0, line);
  DBG_SetThreadOutput(nullptr, nullptr, nullptr, nullptr);
  return out;
}

// The "ns" command of a runtime that is up: usage for a bare word, nothing for a word of no row, and one
// registration per process.
TEST(NsDiagnose, UsageForABareWordAndNothingForAnUnknownWord) {
  const bool own = !get_ns_client_global()->common_start_flag;  // else the first open registered it
  if (own) {
    ASSERT_EQ(0, DBG_DiagnoseAgentInit(77, "nsclient"));
    ASSERT_EQ(0, initNsDiagnose());
  }
  EXPECT_EQ(-1, initNsDiagnose()) << "a second registration of the word is refused";
  const std::string usage = RunNsLine("ns");
  EXPECT_EQ(0u, usage.find("input command: ns open [type] [ls_id] \n"));
  EXPECT_NE(std::string::npos, usage.find("input command: ns spec show \n"));
  EXPECT_EQ("", RunNsLine("ns nosuch 1 /a"));
  if (own) {
    finitNsDiagnose();
    (void)DBG_DiagnoseAgentDestroy(77);
  }
}

}  // namespace
