#include "dyn_param/dyn_param.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "config/oru_cluster_info.h"
#include "supervision/storage_pool.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_test_sandbox.h"

namespace {

constexpr const char *kIp = "10.0.0.1";

std::string Field(const std::string &s, size_t width) {
  std::string out = s.substr(0, width);
  out.resize(width, '\0');
  return out;
}
std::string U16(uint16_t v) { return std::string(reinterpret_cast<const char *>(&v), 2); }
std::string Param(const std::string &key, const std::string &value) {
  return Field(key, 48) + U16(static_cast<uint16_t>(value.size() + 1)) + value + std::string(1, '\0');
}
using Params = std::vector<std::pair<std::string, std::string>>;
// Body of version 42 (64-byte address field).
std::string Body(const std::string &seg, const Params &params, uint16_t pool = 5, const std::string &type = "t1") {
  std::string list;
  for (const auto &[k, v] : params) list += Param(k, v);
  return Field(type, 16) + Field(seg, 16) + U16(pool) + Field(kIp, 64) + U16(static_cast<uint16_t>(list.size())) +
         list;
}

struct Running {
  bool mdc = false, vbs = false, vfs = false;
  std::vector<std::pair<uint16_t, int>> pools;  // pool id, osd_status
};

// The running processes as each case sets them; the cases run stand-in scripts (some seconds in all).
class DynParam : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(box_.laid()); }
  void TearDown() override {
    clear_all_pool_storage_info();
    memset(&norvane_cluster_status_info, 0, sizeof(norvane_cluster_status_info));
  }
  void Set(const Running &r) {
    clear_all_pool_storage_info();
    memset(&norvane_cluster_status_info, 0, sizeof(norvane_cluster_status_info));
    norvane_cluster_status_info.mdc_status = r.mdc ? 1 : 0;
    vbs_ = {};
    vfs_ = {};
    snprintf(vbs_.manager_ip, sizeof vbs_.manager_ip, "%s", kIp);
    snprintf(vfs_.manager_ip, sizeof vfs_.manager_ip, "%s", kIp);
    vbs_.vbs_status = r.vbs ? 1 : 0;
    vfs_.vfs_status = r.vfs ? 1 : 0;
    norvane_cluster_status_info.vbs_cluster_info_head = &vbs_;
    norvane_cluster_status_info.vbs_cluster_num = 1;
    norvane_cluster_status_info.vfs_cluster_info_head = &vfs_;
    norvane_cluster_status_info.vfs_cluster_num = 1;
    for (const auto &[id, osd] : r.pools) {
      auto p = std::make_unique<storage_param>();
      p->pool_param.poolId = id;
      p->osd_status = osd;
      ASSERT_EQ(0, save_pool_storage_info_2_mem(p.get()));
    }
  }
  int Run(int (*handler)(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *), int32_t type, std::string body,
          int32_t *status) {
    norvane_agent_req_hdr req{type, static_cast<uint32_t>(body.size()), 42, reinterpret_cast<uint8_t *>(body.data())};
    norvane_agent_rsp_hdr rsp{};
    rsp.status = -1;
    int rc = handler(&req, &rsp);
    *status = rsp.status;
    EXPECT_EQ(0u, rsp.length);
    return rc;
  }
  // The calls of the scripts, without the configuration writer's file moves.
  std::string ScriptCalls() const {
    std::string out, all = box_.Calls();
    for (size_t at = 0, end; at < all.size(); at = end + 1) {
      end = all.find('\n', at);
      if (end == std::string::npos) end = all.size();
      std::string line = all.substr(at, end - at);
      if (line.rfind("agent_operate_sys.sh", 0) != 0) out += line + "\n";
    }
    return out;
  }
  void Reset(const std::vector<std::string> &replies) const {
    oru_test::WriteFile(box_.Path("/calls"), "");
    oru_test::WriteFile(box_.Path("/replies"), "");
    for (const std::string &r : replies) box_.AddReply(r);
  }

  oru_test::SandboxRoot box_{oru_test::kScriptParts};
  vbs_cluster_info vbs_{};
  vfs_cluster_info vfs_{};
};

std::string Tool(const char *proc, const char *seg, const std::string &text, int pool = 5) {
  return std::string("dynamic_mod_para.sh [") + proc + "] [" + seg + "] [t1] [" + text + "] [" + std::to_string(pool) +
         "] [10.0.0.1]\n";
}
std::string File(int type, const std::string &k, const std::string &v, const char *seg, int pool = 5) {
  return "multi_pool_oper.sh [refresh_config_file] [10.0.0.1] [" + std::to_string(type) + "] [" + k + "] [" + v +
         "] [" + std::to_string(pool) + "] [" + seg + "] [1]\n";
}
std::string Signal(int type) {
  return "multi_pool_oper.sh [notify_process] [10.0.0.1] [" + std::to_string(type) + "] [12] [65535]\n";
}

// 3865 by section: which processes hear of the change, online and on file, and the statuses.
TEST_F(DynParam, Sections) {
  const std::string big(200, 'x');
  struct Case {
    const char *name;
    Running running;
    std::string seg;
    Params params;
    std::vector<std::string> replies;
    int32_t status;
    std::string calls;
  } cases[] = {
      {"global, nothing running", {}, "global", {{"k", "v"}}, {}, 0,
       Tool("mdc", "global", "k=v") + Tool("vbs", "global", "k=v") + Tool("vfs", "global", "k=v")},
      {"empty section is global; every pool's OSD", {true, true, true, {{5, 1}, {9, 0}}}, "", {{"k", "v"}}, {}, 0,
       Tool("mdc", "", "k=v") + File(1, "k", "v", "") + Tool("osd", "", "k=v", 5) + File(0, "k", "v", "", 5) +
           Tool("osd", "", "k=v", 9) + Tool("vbs", "", "k=v", 9) + File(2, "k", "v", "", 9) +
           Tool("vfs", "", "k=v", 9) + File(3, "k", "v", "", 9)},
      {"fast path only for the client", {true, true, true, {}}, "global", {{"g_client_fast_path_switch", "1"}}, {}, 0,
       File(8, "g_client_fast_path_switch", "1", "global") + Signal(8)},
      {"delta EC checked, then everyone", {}, "global", {{"p_delta_ec_switch", "1"}},
       {"norvane_agent_handle.sh query_delta_ec_switch result=1;value=x;"}, 0,
       File(8, "p_delta_ec_switch", "1", "global") + Signal(8) + "norvane_agent_handle.sh [query_delta_ec_switch]\n" +
           Tool("mdc", "global", "p_delta_ec_switch=1") + Tool("vbs", "global", "p_delta_ec_switch=1") +
           Tool("vfs", "global", "p_delta_ec_switch=1")},
      {"delta EC not taken", {}, "global", {{"p_delta_ec_switch", "1"}},
       {"norvane_agent_handle.sh query_delta_ec_switch result=0;value=x;"}, DA_ERR_DYNAMIC_MOD_PARA_ERROR,
       File(8, "p_delta_ec_switch", "1", "global") + Signal(8) + "norvane_agent_handle.sh [query_delta_ec_switch]\n"},
      {"pool without running OSD", {false, false, true, {{5, 0}}}, "pool", {{"k", "v"}}, {}, 0,
       Tool("osd", "pool", "k=v") + Tool("vfs", "pool", "k=v") + File(3, "k", "v", "pool")},
      {"pool tier goes on file only", {false, false, false, {{5, 1}}}, "pool", {{"p_pool_tier", "2"}}, {}, 0,
       File(0, "p_pool_tier", "2", "pool")},
      {"several parameters, one pass", {false, false, false, {{5, 1}}}, "pool", {{"a", "1"}, {"b", "2"}}, {}, 0,
       Tool("osd", "pool", "a=1@b=2") + File(0, "a", "1", "pool") + File(0, "b", "2", "pool") +
           Tool("vfs", "pool", "a=1@b=2")},
      {"words stay one argument", {}, "pool", {{"k", "x y'z;w"}}, {}, 0,
       Tool("osd", "pool", "k=x y'z;w") + Tool("vfs", "pool", "k=x y'z;w")},
      {"command beyond 512 bytes", {}, "pool", {{"a", big}, {"b", big}, {"c", big}}, {}, DA_ERR_DYNAMIC_MOD_PARA_ERROR, ""},
      {"vbs force detach", {false, true, false, {}}, "vbs", {{"force_detach_vol_switch", "1"}}, {}, 0,
       File(2, "force_detach_vol_switch", "1", "vbs") + Signal(2) +
           "multi_pool_oper.sh [add_vol_id_to_attach_file]\n"},
      {"vbs switch off", {false, true, false, {}}, "vbs", {{"force_detach_vol_switch", "0"}}, {}, 0,
       File(2, "force_detach_vol_switch", "0", "vbs") + Signal(2)},
      {"vbs not running", {}, "vbs", {{"force_detach_vol_switch", "1"}}, {}, 0, ""},
      {"vbs module list refused", {false, true, false, {}}, "vbs", {{"vsc_ko_load_list", "ab"}},
       {"vsc_ko_load_list_check.sh * result=1;value=x;"}, DA_ERR_DYNAMIC_MOD_PARA_ERROR,
       "vsc_ko_load_list_check.sh [ab]\n"},
      {"unknown section", {true, true, true, {}}, "globalx", {{"k", "v"}}, {}, DA_ERR_DYNAMIC_MOD_PARA_ERROR, ""},
      {"not online for the MDC", {}, "global", {{"k", "v"}}, {"dynamic_mod_para.sh mdc* result=2;value=x;"},
       DA_ERR_DYNAMIC_MOD_PARA_NOT_SUPPORT, Tool("mdc", "global", "k=v")},
      {"MDC tool failure", {}, "global", {{"k", "v"}}, {"dynamic_mod_para.sh mdc* result=1;value=x;"},
       NRV_MDC_CONNECT_FAILED, Tool("mdc", "global", "k=v")},
      {"VBS tool failure", {}, "global", {{"k", "v"}}, {"dynamic_mod_para.sh vbs* result=1;value=x;"},
       DA_ERR_NO_AVALIABLE_VBS, Tool("mdc", "global", "k=v") + Tool("vbs", "global", "k=v")},
      {"VFS tool failure", {}, "pool", {{"k", "v"}}, {"dynamic_mod_para.sh vfs* result=1;value=x;"},
       DA_ERR_DYNAMIC_MOD_PARA_ERROR, Tool("osd", "pool", "k=v") + Tool("vfs", "pool", "k=v")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Set(c.running);
    Reset(c.replies);
    int32_t status = 0;
    EXPECT_EQ(c.status == 0 ? 0 : 1, Run(norvane_agent_dynamic_modify_parameter, 0xF19, Body(c.seg, c.params), &status));
    EXPECT_EQ(c.status, status);
    EXPECT_EQ(c.calls, ScriptCalls());
  }
}

// Bodies of both commands: every short form is refused before anything runs.
TEST_F(DynParam, Bodies) {
  const std::string good = Body("pool", {{"k", "v"}});
  struct Case {
    const char *name;
    std::string body;
  } cases[] = {
      {"15 bytes", good.substr(0, 15)},
      {"no section", good.substr(0, 31)},
      {"no pool", good.substr(0, 33)},
      {"short address", good.substr(0, 34 + 63)},
      {"no list length", good.substr(0, 34 + 64 + 1)},
      {"list length 0", Field("t1", 16) + Field("pool", 16) + U16(5) + Field(kIp, 64) + U16(0)},
      {"list beyond the body", good.substr(0, good.size() - 1)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Reset({});
    for (int32_t type : {0xF19, 0xF18}) {
      int32_t status = 0;
      EXPECT_EQ(1, Run(type == 0xF19 ? norvane_agent_dynamic_modify_parameter
                                      : norvane_agent_dynamic_modify_parameter_in_zk,
                       type, c.body, &status));
      EXPECT_EQ(DA_ERR_ANALYZE_REQ_HDR, status);
    }
    EXPECT_EQ("", ScriptCalls());
  }
}

// 3864: one online change of ZooKeeper with the "@"-joined text; injection characters refused first.
TEST_F(DynParam, ZooKeeper) {
  struct Case {
    const char *name;
    std::string body;
    std::vector<std::string> replies;
    int32_t status;
    std::string calls;
  } cases[] = {
      {"two parameters", Body("zoo", {{"tickTime", "2000"}, {"initLimit", "10"}}), {}, 0,
       "dynamic_mod_para.sh [zk] [zoo] [t1] [tickTime=2000@initLimit=10] [5] [10.0.0.1]\n"},
      {"value with &", Body("zoo", {{"k", "a&b"}}), {}, DA_FAIL, ""},
      {"type with ;", Body("zoo", {{"k", "v"}}, 5, "t;1"), {}, DA_FAIL, ""},
      {"tool failure", Body("zoo", {{"k", "v"}}), {"dynamic_mod_para.sh zk* result=3;value=x;"},
       DA_ERR_DYNAMIC_MOD_PARA_ERROR, "dynamic_mod_para.sh [zk] [zoo] [t1] [k=v] [5] [10.0.0.1]\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Reset(c.replies);
    int32_t status = 0;
    EXPECT_EQ(c.status == 0 ? 0 : 1, Run(norvane_agent_dynamic_modify_parameter_in_zk, 0xF18, c.body, &status));
    EXPECT_EQ(c.status, status);
    EXPECT_EQ(c.calls, ScriptCalls());
  }
}

// The change text: pieces cut to 255 characters, a piece that would pass 1,023 left out.
TEST(DynChangeText, Pieces) {
  auto text = [](const Params &ps) {
    std::string list;
    for (const auto &[k, v] : ps) list += Param(k, v);
    list.push_back('\0');  // the decoder's block ends with a NUL beyond the list
    return dynamic_change_text(reinterpret_cast<const parameter *>(list.data()), static_cast<uint16_t>(list.size() - 1));
  };
  EXPECT_EQ("k=v", text({{"k", "v"}}));
  EXPECT_EQ("a=1@b=2@c=3", text({{"a", "1"}, {"b", "2"}, {"c", "3"}}));
  const std::string v300(300, 'v');
  EXPECT_EQ("k=" + std::string(252, 'v'), text({{"k", v300}}));  // 255 with its "@", which goes
  const std::string v250(250, 'v');
  // Four pieces of 253 fill 1,012 characters; a fifth would pass the room and is left out.
  std::string four = text({{"a", v250}, {"b", v250}, {"c", v250}, {"d", v250}, {"e", "1234567890"}});
  EXPECT_EQ(1011u, four.size());
  EXPECT_EQ(std::string::npos, four.find("e="));
}

}  // namespace
