/*
 * Runs the global key query against configuration files laid under a test root and compares the
 * status and the 64-byte answer. The two look-ups are replaced by functions that report whatever a
 * few globals hold, so a case chooses the supervised processes and the OSD pool by setting those
 * globals before the call. The fixture resets them for each test and gives every configuration
 * file a different value for the same key, so the answer shows which file was read.
 */
#include "handlers/global_key.h"

#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <set>
#include <string>

#include "config/oru_sys_val.h"
#include "config/runtime_cfg_test_support.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"

namespace {

// The supervised types and the OSD pool list the look-ups report, as the program's would.
std::set<std::string> g_listed;
int g_pool_ret = 0;
// 0xFFFF is the "no pool" mark that GetConfFilePath looks for in the first slot.
nrv_u16 g_first_pool = 0xFFFF;

bool Listed(const char *type) { return g_listed.count(type) != 0; }
// The ids are filled in even when g_pool_ret is non-zero, so the unreadable-list case proves that
// the return code is respected and not just the first slot.
int Pools(nrv_u16 *ids, int len) {
  for (int i = 0; i < len; ++i) ids[i] = 0xFFFF;
  ids[0] = g_first_pool;
  return g_pool_ret;
}

constexpr const char *kMdc = "/opt/kelvane/persistence_layer/mdc/conf/mdc_conf.cfg";
// The 3 in the name matches the pool id SetUp puts in g_first_pool; the CSN9 in the next path
// matches the cluster number set there.
constexpr const char *kOsd3 = "/opt/kelvane/persistence_layer/osd/conf/osd_3_conf.cfg";
constexpr const char *kVbs = "/opt/norvane/vbs/conf/vbs_CSN9_config.cfg";

class GlobalKey : public rtc_test::Fixture {
 protected:
  void SetUp() override {
    rtc_test::Fixture::SetUp();
    ASSERT_EQ(0, oru_dir_init());
    // Saved before the cluster number is overwritten, because g_agent_sys_val is shared by the
    // whole process; TearDown puts it back.
    saved_ = g_agent_sys_val;
    snprintf(g_agent_sys_val.g_cluster_sn, sizeof g_agent_sys_val.g_cluster_sn, "CSN9");
    g_global_key_hooks = {Listed, Pools};
    g_listed.clear();
    g_pool_ret = 0;
    g_first_pool = 3;
    for (const char *f : {kMdc, kOsd3, kVbs}) {
      std::filesystem::create_directories(std::filesystem::path(root_.Path(f)).parent_path());
    }
    root_.Write(kMdc, "[NRV_GLOBAL]\nkey_a=mdc_a\n");
    // key_b stands only in another section, so a reader that ignored section names would answer
    // "elsewhere" where "0" is expected.
    root_.Write(kOsd3, "[NRV_GLOBAL]\nkey_a=osd_a\n[OTHER]\nkey_b=elsewhere\n");
    root_.Write(kVbs, "[NRV_GLOBAL]\nkey_a=vbs_a\n");
  }
  void TearDown() override {
    // The look-ups are cleared so that no later test finds them registered by this one.
    g_global_key_hooks = {};
    g_agent_sys_val = saved_;
    rtc_test::Fixture::TearDown();
  }
  // The 160-byte request: address field of ip_width bytes, then the key.
  static std::vector<uint8_t> Request(const std::string &ip, const std::string &key, size_t ip_width = 64) {
    // With a 16-byte address the text takes 16 + 64 = 80 bytes and the fill adds 80 more; with 64
    // bytes it adds 32. The length check is therefore passed in both layouts.
    rtc_test::Body b;
    b.Text(ip, ip_width).Text(key, 64);
    b.Fill(160 - b.size());
    return b.bytes();
  }
  agent_sys_val saved_{};
};

TEST_F(GlobalKey, ReadsTheFirstSupervisedProcesssFile) {
  struct Case {
    const char *name;
    std::set<std::string> listed;
    int pool_ret;
    nrv_u16 first_pool;
    std::string key;
    int32_t status;
    std::string value;
  } cases[] = {
      {"MDC before the others", {"MDC", "VBS", "OSD"}, 0, 3, "key_a", 0, "mdc_a"},
      {"VBS before OSD", {"VBS", "OSD"}, 0, 3, "key_a", 0, "vbs_a"},
      {"only OSDs: the first pool's file", {"OSD"}, 0, 3, "key_a", 0, "osd_a"},
      {"a key absent from the section", {"OSD"}, 0, 3, "key_b", 0, "0"},
      {"no OSD pool listed", {"OSD"}, 0, 0xFFFF, "key_a", DA_FAIL, ""},
      {"the pool list unreadable", {"OSD"}, 2, 3, "key_a", DA_FAIL, ""},
      {"no supervised process", {}, 0, 3, "key_a", DA_FAIL, ""},
  };
  // The globals must be set before the call, since the look-ups read them while the handler runs.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_listed = c.listed;
    g_pool_ret = c.pool_ret;
    g_first_pool = c.first_pool;
    rtc_test::Call call(0xf76, 42, Request("10.0.0.1", c.key));
    EXPECT_EQ(norvane_agent_query_nrv_global_key_value(&call.req, &call.rsp), 0);
    EXPECT_EQ(call.rsp.status, c.status);
    // A failed query must leave the answer without length or body.
    if (c.status != 0) {
      EXPECT_EQ(call.rsp.length, 0u);
      EXPECT_EQ(call.rsp.value, nullptr);
      continue;
    }
    ASSERT_EQ(call.rsp.length, 64u);
    EXPECT_STREQ(reinterpret_cast<const char *>(call.rsp.value), c.value.c_str());
  }
}

// An unregistered look-up ends like an empty process list: DA_FAIL in the status, with the handler
// itself returning 0.
TEST_F(GlobalKey, WithoutTheLookUpsRegisteredNothingIsRead) {
  g_global_key_hooks = {};
  rtc_test::Call call(0xf76, 42, Request("10.0.0.1", "key_a"));
  EXPECT_EQ(norvane_agent_query_nrv_global_key_value(&call.req, &call.rsp), 0);
  EXPECT_EQ(call.rsp.status, DA_FAIL);
  EXPECT_EQ(call.rsp.value, nullptr);
}

TEST_F(GlobalKey, Bodies) {
  g_listed = {"MDC"};
  // One byte less and one byte more than 160 are both refused, as the length must match exactly.
  std::vector<uint8_t> short_body = Request("10.0.0.1", "key_a");
  short_body.pop_back();
  std::vector<uint8_t> long_body = Request("10.0.0.1", "key_a");
  long_body.push_back(0);
  // MDC is the only process listed, so each accepted body must yield mdc_a, whichever address
  // width its version implies.
  struct Case {
    const char *name;
    uint8_t version;
    std::vector<uint8_t> body;
    int32_t status;
  } cases[] = {
      {"159 bytes", 42, short_body, DA_ERR_ANALYZE_REQ_HDR},
      {"161 bytes", 42, long_body, DA_ERR_ANALYZE_REQ_HDR},
      {"no body", 42, {}, DA_ERR_ANALYZE_REQ_HDR},
      {"version 41: 16-byte address", 41, Request("10.0.0.1", "key_a", 16), 0},
      {"version 50: 16-byte address", 50, Request("10.0.0.1", "key_a", 16), 0},
      {"version 43: 64-byte address", 43, Request("10.0.0.1", "key_a"), 0},
      {"key with a semicolon", 42, Request("10.0.0.1", "key_a;reboot"), DA_ERR_PARA},
      {"key with a newline", 42, Request("10.0.0.1", "key_a\nx"), DA_ERR_PARA},
      {"address with a bar", 42, Request("10.0.0.1|x", "key_a"), DA_ERR_PARA},
      {"address with a backquote", 42, Request("`id`", "key_a"), DA_ERR_PARA},
      {"key of 64 bytes without terminator", 42, Request("10.0.0.1", std::string(64, 'k')), DA_ERR_INNER_ERROR},
      {"address of 64 bytes without terminator", 42, Request(std::string(64, '1'), "key_a"), DA_ERR_INNER_ERROR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    rtc_test::Call call(0xf76, c.version, c.body);
    // An empty case stands for a request whose body pointer is null, which the handler counts as
    // length 0.
    if (c.body.empty()) call.req.value = nullptr;
    EXPECT_EQ(norvane_agent_query_nrv_global_key_value(&call.req, &call.rsp), 0);
    EXPECT_EQ(call.rsp.status, c.status);
    if (c.status == 0) {
      ASSERT_EQ(call.rsp.length, 64u);
      EXPECT_STREQ(reinterpret_cast<const char *>(call.rsp.value), "mdc_a");
    } else {
      EXPECT_EQ(call.rsp.value, nullptr);
    }
  }
}

}  // namespace
