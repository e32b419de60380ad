#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/oru_runtime_cfg.h"
#include "config/runtime_cfg_test_support.h"
#include "utility/norvane_agent_err.h"

namespace {

using rtc_test::Body;
using rtc_test::Call;

constexpr char kScript[] = "multi_pool_oper.sh";

struct Rec {
  uint16_t type;
  const char *key;
  const char *seg;
  const char *value;
  int value_len;  // -1: strlen(value) + 1
};

struct ChangeCase {
  const char *name;
  uint8_t version;
  const char *ip;
  Rec recs[2];
  int nrecs;
  int parameter_len;  // -1: the records' size
  size_t extra;       // bytes after the records
  int cut;            // bytes cut from the end of the body
  const char *reply;  // a reply line for the calls file, or null
  int status;
  const char *calls;
};

std::vector<uint8_t> change_body(const ChangeCase &c) {
  Body recs;
  for (int i = 0; i < c.nrecs; ++i) {
    const Rec &r = c.recs[i];
    int vlen = r.value_len >= 0 ? r.value_len : static_cast<int>(strlen(r.value)) + 1;
    recs.U16(r.type).Text(r.key, 48).Text(r.seg, 16).U16(static_cast<uint16_t>(vlen)).Text(r.value, static_cast<size_t>(vlen));
  }
  Body b;
  b.Text(c.ip, c.version == 42 ? 64 : 16).U16(65535);
  b.U16(static_cast<uint16_t>(c.parameter_len >= 0 ? c.parameter_len : static_cast<int>(recs.size())));
  b.Raw(recs.bytes().data(), recs.size()).Fill(c.extra, 'x');
  b.bytes().resize(b.size() - static_cast<size_t>(c.cut));
  return b.bytes();
}

#define W(args) "multi_pool_oper.sh [refresh_config_file] " args "\n"
#define N(args) "multi_pool_oper.sh [notify_process] " args "\n"

const ChangeCase kChangeCases[] = {
    {"one record", 0, "10.0.0.1", {{1, "mdc_log_level", "global", "3", -1}}, 1, -1, 0, 0, nullptr, 0,
     W("[10.0.0.1] [1] [mdc_log_level] [3] [65535] [global] [1]") N("[10.0.0.1] [1] [12] [65535]")},
    {"types 2 then 0 notify 0 first", 0, "10.0.0.1",
     {{2, "vbs_k", "global", "a", -1}, {0, "osd_k", "global", "b", -1}}, 2, -1, 0, 0, nullptr, 0,
     W("[10.0.0.1] [2] [vbs_k] [a] [65535] [global] [1]") W("[10.0.0.1] [0] [osd_k] [b] [65535] [global] [1]")
         N("[10.0.0.1] [0] [12] [65535]") N("[10.0.0.1] [2] [12] [65535]")},
    {"type 5 written and notified as 5", 0, "10.0.0.1", {{5, "k", "global", "v", -1}}, 1, -1, 0, 0, nullptr, 0,
     W("[10.0.0.1] [5] [k] [v] [65535] [global] [1]") N("[10.0.0.1] [5] [12] [65535]")},
    {"version 42 has a 64-byte address", 42, "fe80::1:2:3:4", {{3, "k", "s", "v", -1}}, 1, -1, 0, 0, nullptr, 0,
     W("[fe80::1:2:3:4] [3] [k] [v] [65535] [s] [1]") N("[fe80::1:2:3:4] [3] [12] [65535]")},
    {"hostile words reach the script as one argument each", 0, "10.0.0.1",
     {{1, "a b*", "s e?[x]", "x 'y' \"z\" #c * ~ {a,b}", -1}}, 1, -1, 0, 0, nullptr, 0,
     W("[10.0.0.1] [1] [a b*] [x 'y' \"z\" #c * ~ {a,b}] [65535] [s e?[x]] [1]") N("[10.0.0.1] [1] [12] [65535]")},
    {"a tail of 68 bytes is ignored", 0, "10.0.0.1", {{1, "k", "g", "v", -1}}, 1, 70 + 68, 68, 0, nullptr, 0,
     W("[10.0.0.1] [1] [k] [v] [65535] [g] [1]") N("[10.0.0.1] [1] [12] [65535]")},
    {"bytes beyond the list are allowed", 0, "10.0.0.1", {{1, "k", "g", "v", -1}}, 1, -1, 100, 0, nullptr, 0,
     W("[10.0.0.1] [1] [k] [v] [65535] [g] [1]") N("[10.0.0.1] [1] [12] [65535]")},
    {"value terminator forced", 0, "10.0.0.1", {{1, "k", "g", "abc", 3}}, 1, -1, 0, 0, nullptr, 0,
     W("[10.0.0.1] [1] [k] [ab] [65535] [g] [1]") N("[10.0.0.1] [1] [12] [65535]")},
    {"body shorter than address and head", 0, "10.0.0.1", {}, 0, 0, 0, 1, nullptr, DA_ERR_PARA, ""},
    {"list longer than the body", 0, "10.0.0.1", {{1, "k", "g", "v", -1}}, 1, -1, 0, 1, nullptr, DA_ERR_PARA, ""},
    {"parameter_len 4097", 0, "10.0.0.1", {{1, "k", "g", "v", -1}}, 1, 4097, 4097 - 70, 0, nullptr, DA_ERR_PARA, ""},
    {"value_len 0", 0, "10.0.0.1", {{1, "k", "g", "", 0}}, 1, 68 + 4, 4, 0, nullptr, DA_ERR_PARA, ""},
    {"value_len past the list", 0, "10.0.0.1", {{1, "k", "g", "v", 9}}, 1, 70, 0, 0, nullptr, DA_ERR_PARA, ""},
    {"process type 10", 0, "10.0.0.1", {{10, "k", "g", "v", -1}}, 1, -1, 0, 0, nullptr, DA_ERR_PARA, ""},
    {"value with ';'", 0, "10.0.0.1", {{1, "k", "g", "v; reboot", -1}}, 1, -1, 0, 0, nullptr, DA_ERR_PARA, ""},
    {"key with '$'", 0, "10.0.0.1", {{1, "$(id)", "g", "v", -1}}, 1, -1, 0, 0, nullptr, DA_ERR_PARA, ""},
    {"seg with '|'", 0, "10.0.0.1", {{1, "k", "g|x", "v", -1}}, 1, -1, 0, 0, nullptr, DA_ERR_PARA, ""},
    {"address with ';'", 0, "1.1.1.1;id", {{1, "k", "g", "v", -1}}, 1, -1, 0, 0, nullptr, DA_ERR_PARA, ""},
    {"value with a line feed", 0, "10.0.0.1", {{1, "k", "g", "a\nb", -1}}, 1, -1, 0, 0, nullptr, DA_ERR_PARA, ""},
    {"bad second record keeps the first, notifies none", 0, "10.0.0.1",
     {{1, "k1", "g", "v", -1}, {1, "k2", "g", "a&b", -1}}, 2, -1, 0, 0, nullptr, DA_ERR_PARA,
     W("[10.0.0.1] [1] [k1] [v] [65535] [g] [1]")},
    {"script refuses the write", 0, "10.0.0.1", {{1, "k", "g", "v", -1}}, 1, -1, 0, 0,
     "multi_pool_oper.sh refresh_config_file* result=1;value=no file;", DA_ERR_INNER_ERROR,
     W("[10.0.0.1] [1] [k] [v] [65535] [g] [1]")},
    {"failed notification stops at the first type", 0, "10.0.0.1",
     {{2, "a", "g", "v", -1}, {0, "b", "g", "v", -1}}, 2, -1, 0, 0,
     "multi_pool_oper.sh notify_process* result=1;value=busy;", DA_ERR_NOTIFY_PROCESS_FAIL,
     W("[10.0.0.1] [2] [a] [v] [65535] [g] [1]") W("[10.0.0.1] [0] [b] [v] [65535] [g] [1]")
         N("[10.0.0.1] [0] [12] [65535]")},
};

class DynamicCfg : public rtc_test::Fixture {};

TEST_F(DynamicCfg, CommonChangeTable) {
  for (const ChangeCase &c : kChangeCases) {
    SCOPED_TRACE(c.name);
    ClearCalls();
    conf_test::WriteFile(root_.Path("/replies"), c.reply != nullptr ? std::string(c.reply) + "\n" : "", 0644);
    Call call(0x446, c.version, change_body(c));
    norvane_agent_common_cfg_dynamic(&call.req, &call.rsp);
    EXPECT_EQ(call.rsp.status, c.status);
    EXPECT_EQ(call.rsp.length, 0U);
    EXPECT_EQ(CallsOf(kScript), c.calls);
  }
}

struct RemoveCase {
  const char *name;
  uint8_t version;
  int nrecs;
  const char *key;
  uint16_t type;
  int len_delta;  // body length minus address + 4 + parameter_len
  int param_delta;
  int status;
  const char *calls;
};

#define R(args) "multi_pool_oper.sh [remove_config_file] " args "\n"

constexpr RemoveCase kRemoveCases[] = {
    {"two records", 0, 2, "k", 1, 0, 0, 0,
     R("[10.0.0.1] [1] [k] [65535] [global]") R("[10.0.0.1] [1] [k] [65535] [global]") N("[10.0.0.1] [1] [12] [65535]")},
    {"version 50 keeps the 16-byte address", 50, 1, "k", 4, 0, 0, 0,
     R("[10.0.0.1] [4] [k] [65535] [global]") N("[10.0.0.1] [4] [12] [65535]")},
    {"hostile key is one argument", 0, 1, "k; rm -rf / #*", 1, 0, 0, 0,
     R("[10.0.0.1] [1] [k; rm -rf / #*] [65535] [global]") N("[10.0.0.1] [1] [12] [65535]")},
    {"one byte too long", 0, 1, "k", 1, 1, 0, DA_ERR_PARA, ""},
    {"one byte too short", 0, 1, "k", 1, -1, 0, DA_ERR_PARA, ""},
    {"list not a whole record", 0, 1, "k", 1, 0, -1, DA_ERR_PARA, ""},
    {"process type 10", 0, 1, "k", 10, 0, 0, DA_ERR_PARA, ""},
    {"key with a line feed", 0, 1, "a\nb", 1, 0, 0, DA_ERR_INNER_ERROR, ""},
};

TEST_F(DynamicCfg, RemoveTable) {
  for (const RemoveCase &c : kRemoveCases) {
    SCOPED_TRACE(c.name);
    ClearCalls();
    Body recs;
    for (int i = 0; i < c.nrecs; ++i) recs.U16(c.type).Text(c.key, 48).Text("global", 16);
    int plen = static_cast<int>(recs.size()) + c.param_delta;
    Body b;
    b.Text("10.0.0.1", c.version >= 42 && c.version != 50 ? 64 : 16).U16(65535).U16(static_cast<uint16_t>(plen));
    b.Raw(recs.bytes().data(), static_cast<size_t>(plen));
    if (c.len_delta > 0) b.Fill(static_cast<size_t>(c.len_delta));
    if (c.len_delta < 0) b.bytes().resize(b.size() - static_cast<size_t>(-c.len_delta));
    Call call(0xF60, c.version, b.bytes());
    norvane_agent_remove_cfg_dynamic(&call.req, &call.rsp);
    EXPECT_EQ(call.rsp.status, c.status);
    EXPECT_EQ(CallsOf(kScript), c.calls);
  }
}

TEST_F(DynamicCfg, NullArgumentsKeepThePresetStatus) {
  norvane_agent_rsp_hdr rsp{};
  rsp.status = 77;
  norvane_agent_req_hdr req{};
  EXPECT_NE(norvane_agent_common_cfg_dynamic(&req, &rsp), 0);
  EXPECT_NE(norvane_agent_remove_cfg_dynamic(&req, &rsp), 0);
  EXPECT_NE(norvane_agent_common_cfg_dynamic(nullptr, &rsp), 0);
  EXPECT_EQ(rsp.status, 77);
  EXPECT_EQ(CallsOf(kScript), "");
}

// A secret-looking key's value reaches the script on its standard input: neither the command line (the
// stand-in's record of its arguments) nor the run log shows it.
TEST_F(DynamicCfg, SecretValueOnStandardInputOnly) {
  struct SecretCase {
    const char *key;
    const char *value;
  };
  const SecretCase cases[] = {{"wqv_passwd", "Hunter2Pass"}, {"secret", "Hunter2Secret"}, {"token", "Hunter2Token"}};
  // A script that keeps what it read on standard input, so that the case sees the value arrive.
  const std::string script = root_.Path("/opt/kelvane/agent/script/multi_pool_oper.sh");
  const std::string got = root_.Path("/got_stdin");
  ASSERT_EQ(unlink(script.c_str()), 0);
  root_.Write("/opt/kelvane/agent/script/multi_pool_oper.sh",
              "#!/bin/bash\n"
              "printf '%s\\n' \"multi_pool_oper.sh $*\" >> " + root_.Path("/calls") + "\n"
              "if [ \"${9:-}\" = value_on_stdin ]; then IFS= read -r v; printf '%s\\n' \"$v\" >> " + got + "; fi\n"
              "echo 'result=0;value=ok;'\n",
              0755);
  for (const SecretCase &sc : cases) {
    SCOPED_TRACE(sc.key);
    ClearCalls();
    conf_test::WriteFile(got, "", 0600);
    ChangeCase c{"", 0, "10.0.0.1", {{2, sc.key, "g", sc.value, -1}}, 1, -1, 0, 0, nullptr, 0, ""};
    Call call(0x446, 0, change_body(c));
    norvane_agent_common_cfg_dynamic(&call.req, &call.rsp);
    EXPECT_EQ(call.rsp.status, 0) << RunLog() << CallsOf(kScript);
    EXPECT_EQ(root_.Read("/got_stdin"), std::string(sc.value) + "\n");
    std::string calls = CallsOf(kScript);
    EXPECT_EQ(calls.find(sc.value), std::string::npos) << calls;
    EXPECT_NE(calls.find(std::string("refresh_config_file 10.0.0.1 2 ") + sc.key + "  65535 g 1 value_on_stdin"),
              std::string::npos)
        << calls;
    std::string log = RunLog();
    EXPECT_NE(log.find(sc.key), std::string::npos);
    EXPECT_EQ(log.find(sc.value), std::string::npos) << log;
  }
}

}  // namespace

#undef W  // the file's own shorthands end with it (test files share a unity batch)
#undef N
