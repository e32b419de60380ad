#include "vbs_driver/vbs_driver.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client_pool/agent_client_pool.h"
#include "config/oru_ini.h"
#include "config/oru_sys_val.h"
#include "config/oru_time_out.h"
#include "net/agent_net_conn.h"
#include "storage_fake/fake_storage.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_test_sandbox.h"

namespace {

using nrv_test::FakeStorage;
using nrv_test::StorageReply;

constexpr const char *kManager = "10.0.0.1";
constexpr const char *kDriverFile = "/opt/norvane/vbs/conf/dr_driver.cfg";
constexpr const char *kDeployFile = "/opt/kelvane/agent/conf/componentConfig/component_deploy.cfg";
constexpr const char *kInfoFile = "/opt/kelvane/agent/conf/componentConfig/service_driver_info.cfg";
constexpr uint32_t kVbsDriverCode = 0x290004A7;

std::string Field(const std::string &s, size_t width) {
  std::string out = s.substr(0, width);
  out.resize(width, '\0');
  return out;
}
template <typename T>
std::string Bytes(const T &v) {
  return std::string(reinterpret_cast<const char *>(&v), sizeof v);
}
// One record: key (48), host-order value length, the value and its NUL.
std::string Param(const std::string &key, const std::string &value) {
  uint16_t len = static_cast<uint16_t>(value.size() + 1);
  return Field(key, 48) + Bytes(len) + value + std::string(1, '\0');
}
update_driver_info Info(uint16_t op) {
  update_driver_info d{};
  d.op_type = op;
  snprintf(d.driver_key, sizeof d.driver_key, "dr_drv");
  snprintf(d.drivers_path, sizeof d.drivers_path, "/opt/drv/a b.ko");
  snprintf(d.driver_cfg_key, sizeof d.driver_cfg_key, "dr_cfg");
  snprintf(d.drivers_cfg_path, sizeof d.drivers_cfg_path, "/opt/drv/it's.cfg");
  return d;
}
// Update-driver body: IP field of width, name, driver information, then the parameter list if any.
std::string DriverBody(size_t width, const update_driver_info &d, const std::string &params, bool with_len = true,
                       const std::string &name = "dr") {
  std::string b = Field(kManager, width) + Field(name, 32) + Bytes(d);
  if (with_len) b += Bytes(static_cast<uint16_t>(params.size())) + params;
  return b;
}
std::string SplitterBody(int32_t op, const std::string &params, const std::vector<std::string> &heads,
                         const std::string &name = "dr", size_t width = 64) {
  splitter_cfg_change_req h{};
  h.op_code = op;
  h.poolid = 3;
  memcpy(h.component_name, name.data(), name.size() < 32 ? name.size() : 32);
  h.key_head_num = static_cast<uint16_t>(heads.size());
  h.parameter_len = static_cast<uint16_t>(params.size());
  std::string b = Field(kManager, width) + Bytes(h) + params;
  for (const std::string &k : heads) b += Field(k, 64);
  return b;
}
StorageReply Code(int32_t code) {
  StorageReply r;
  r.ret_code = code;
  r.body = std::string(16, '\0');
  return r;
}

// VBSs of manager 10.0.0.1 on fakes; status bytes as each case sets them. Every case runs several
// stand-in scripts and file moves: the tables take some seconds on a loaded machine.
class VbsDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(box_.laid());
    memset(&g_agent_sys_val, 0, sizeof(g_agent_sys_val));
    snprintf(g_agent_sys_val.g_cluster_sn, sizeof(g_agent_sys_val.g_cluster_sn), "SN0001");
    g_agent_sys_val.cluster_ip_num = 1;
    g_agent_sys_val.storage_ip_num = 1;
    oru_test::WriteFile(box_.Path("/opt/kelvane/agent/conf/norvane_agent_time_out.cfg"), "agent_recv_time_out=1\n");
    ASSERT_EQ(init_time_out_conf(), 0);
    for (auto &f : fakes_) {
      f = std::make_unique<FakeStorage>();
      ASSERT_TRUE(f->ok());
      f->SetReply(Code(0));
    }
    std::filesystem::create_directories(box_.Path("/opt/kelvane/agent/conf/componentConfig"));
    oru_test::WriteFile(box_.Path("/opt/norvane/vbs/conf/vbs_SN0001_config.cfg"), "[NRV_GLOBAL]\ng_cluster_id=1\n");
    TEST_net_reset_agent_node_ids();
    free_vbs_op_info();
  }
  void TearDown() override {
    free_vbs_op_info();
    memset(&g_agent_sys_val, 0, sizeof(g_agent_sys_val));
  }
  // statuses.size() VBSs on the first fakes, each with its status byte; none for an empty list.
  void Vbss(const std::vector<uint8_t> &statuses) {
    free_vbs_op_info();
    if (statuses.empty()) return;
    auto *rec = static_cast<vbs_op_info_s_m *>(calloc(1, sizeof(vbs_op_info_s_m)));
    snprintf(rec->manager_ip, sizeof(rec->manager_ip), "%s", kManager);
    snprintf(rec->vbs_ip, sizeof(rec->vbs_ip), "127.0.0.1");
    rec->vbs_num = static_cast<int32_t>(statuses.size());
    for (size_t i = 0; i < statuses.size(); ++i) {
      rec->vbs_sock_info[i] = {{static_cast<uint32_t>(i + 1), static_cast<uint16_t>(fakes_[i]->port())}, -1,
                               statuses[i]};
    }
    g_vbs_op_info.head = rec;
    g_vbs_op_info.vbs_manager_num = 1;
  }
  int Run(int (*handler)(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *), int32_t type, std::string body,
          int32_t *status, uint8_t version = 42) {
    norvane_agent_req_hdr req{type, static_cast<uint32_t>(body.size()), version,
                              reinterpret_cast<uint8_t *>(body.data())};
    norvane_agent_rsp_hdr rsp{};
    rsp.status = -1;
    int rc = handler(&req, &rsp);
    *status = rsp.status;
    EXPECT_EQ(0u, rsp.length);
    free(rsp.value);
    return rc;
  }
  std::string Ini(const char *file, const char *section, const char *key) const {
    char v[300] = {0};
    if (read_profile_string(section, key, v, sizeof v, "-", box_.Path(file).c_str()) != 0) return "-";
    return v;
  }
  size_t Received(int i) const { return fakes_[i]->Requests().size(); }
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
  void ClearCalls() const { oru_test::WriteFile(box_.Path("/calls"), ""); }

  oru_test::SandboxRoot box_{oru_test::kScriptParts};
  std::unique_ptr<FakeStorage> fakes_[3];
};

// Install, update and removal: the VBS loop's stops and the order of the three steps.
TEST_F(VbsDriver, InstallUpdateUninstall) {
  const std::string update_call =
      "norvane_agent_handle.sh [update_vbs_cfg] [%d] [dr_drv] [/opt/drv/a b.ko] [dr_cfg] [/opt/drv/it's.cfg]";
  struct Case {
    const char *name;
    uint16_t op;
    std::vector<uint8_t> vbss;   // status bytes; empty: no VBS record
    std::vector<int32_t> codes;  // each VBS's return code
    int rc;
    int32_t status;
    std::vector<size_t> received;  // requests each fake got
    bool driver_file;              // the driver file holds the request's keys afterwards
    bool vbs_cfg;                  // update_vbs_cfg ran
  } cases[] = {
      {"install without VBSs", DRIVER_OP_INSTALL, {}, {}, 0, 0, {0, 0, 0}, true, true},
      {"update to two", DRIVER_OP_UPDATE, {0, 0}, {0, 0}, 0, 0, {1, 1, 0}, true, true},
      {"second not running", DRIVER_OP_INSTALL, {0, 1, 0}, {0, 0, 0}, 1, DA_ERR_VBS_STATUS_ABNORMAL, {1, 0, 0}, true,
       false},
      {"refusal 7 stops the loop", DRIVER_OP_INSTALL, {0, 0, 0}, {0, 7, 0}, 1, 7, {1, 1, 0}, true, false},
      {"uninstall", DRIVER_OP_UNINSTALL, {0}, {0}, 0, 0, {1, 0, 0}, false, true},
      {"uninstall refused keeps the file", DRIVER_OP_UNINSTALL, {0}, {9}, 1, 9, {1, 0, 0}, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Vbss(c.vbss);
    for (size_t i = 0; i < c.codes.size(); ++i) fakes_[i]->SetReply(Code(c.codes[i]));
    std::vector<size_t> before;
    for (int i = 0; i < 3; ++i) before.push_back(Received(i));
    // A stale key of an earlier install must not survive a rewrite.
    oru_test::WriteFile(box_.Path(kDriverFile), "[NRV_DR_DRIVER]\nold_key=1\n");
    oru_test::WriteFile(box_.Path(kDeployFile), "[GLOBAL]\nservice_driver_type=other\n");
    ClearCalls();
    const update_driver_info d = Info(c.op);
    int32_t status = 0;
    EXPECT_EQ(c.rc, Run(norvane_agent_install_update_driver, 0xF44,
                        DriverBody(64, d, Param("cm_ip", "10.1.1.1") + Param("port", "9000")), &status));
    EXPECT_EQ(c.status, status);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.received[i], Received(i) - before[i]) << "fake " << i;
    if (c.received[0] > 0) {
      const auto m = fakes_[0]->Requests().back();
      EXPECT_EQ(kVbsDriverCode, +m.head.cmd_type);
      EXPECT_EQ(Bytes(d), m.body);
    }
    const std::string calls = box_.Calls();
    char line[512];
    snprintf(line, sizeof line, update_call.c_str(), c.op);
    EXPECT_EQ(c.vbs_cfg, calls.find(line) != std::string::npos) << calls;
    if (c.op == DRIVER_OP_UNINSTALL) {
      EXPECT_EQ(!c.driver_file, oru_test::ReadFile(box_.Path(kDriverFile)).empty());
      const bool removed = calls.find("norvane_agent_handle.sh [delete_service_driver_type] [" +
                                      box_.Path(kDeployFile) + "] [service_driver_type] [dr]") != std::string::npos;
      EXPECT_EQ(!c.driver_file, removed) << calls;
      // The VBSs hear of a removal before its files change.
      if (removed) {
        EXPECT_LT(calls.find("update_vbs_cfg"), calls.find("clear_process_cfg"));
      }
      continue;
    }
    EXPECT_EQ("10.1.1.1", Ini(kDriverFile, "NRV_DR_DRIVER", "cm_ip"));
    EXPECT_EQ("9000", Ini(kDriverFile, "NRV_DR_DRIVER", "port"));
    EXPECT_EQ("-", Ini(kDriverFile, "NRV_DR_DRIVER", "old_key"));
    EXPECT_EQ("other@dr", Ini(kDeployFile, "GLOBAL", "service_driver_type"));
    if (c.vbs_cfg) {
      EXPECT_EQ("/opt/drv/a b.ko", Ini(kInfoFile, "DRIVER_INFO", "dr_drv"));
      EXPECT_EQ("/opt/drv/it's.cfg", Ini(kInfoFile, "DRIVER_INFO", "dr_cfg"));
    }
  }
}

// Update-driver bodies: the IP field's width by version and the refusals of the parser.
TEST_F(VbsDriver, DriverBodies) {
  Vbss({0});
  const std::string params = Param("k", "v");
  struct Case {
    const char *name;
    uint8_t version;
    std::string body;
    int rc;
    int32_t status;
  } cases[] = {
      {"version 41", 41, DriverBody(16, Info(1), params), 0, 0},
      {"version 42", 42, DriverBody(64, Info(1), params), 0, 0},
      {"version 50", 50, DriverBody(16, Info(1), params), 0, 0},
      {"version 42 with a 16-byte field", 42, DriverBody(16, Info(1), params), 1, DA_ERR_ANALYZE_REQ_HDR},
      {"no parameter length", 42, DriverBody(64, Info(1), "", false), 1, DA_ERR_ANALYZE_REQ_HDR},
      {"parameter length 0", 42, DriverBody(64, Info(1), ""), 1, DA_ERR_ANALYZE_REQ_HDR},
      {"list beyond the body", 42, DriverBody(64, Info(1), params).substr(0, 64 + 804 + params.size() - 1), 1,
       DA_ERR_ANALYZE_REQ_HDR},
      {"illegal name", 42, DriverBody(64, Info(1), params, true, "ds;x"), 1, DA_ERR_ANALYZE_REQ_HDR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ClearCalls();
    const size_t before = Received(0);
    int32_t status = 0;
    EXPECT_EQ(c.rc, Run(norvane_agent_install_update_driver, 0xF44, c.body, &status, c.version));
    EXPECT_EQ(c.status, status);
    if (c.rc != 0) {
      EXPECT_EQ(before, Received(0));
      EXPECT_EQ("", ScriptCalls());
    }
  }
}

// The tool's notice: the driver information alone reaches the VBSs; no file changes.
TEST_F(VbsDriver, ToolNotice) {
  Vbss({0, 0});
  struct Case {
    const char *name;
    uint8_t version;
    std::string body;
    int rc;
    int32_t status;  // -1: left as the dispatcher set it
    size_t sent;
  } cases[] = {
      {"version 41 minimum", 41, DriverBody(16, Info(1), "", false), 0, 0, 2},
      {"version 42 minimum", 42, DriverBody(64, Info(3), "", false), 0, 0, 2},
      {"one byte short", 42, DriverBody(64, Info(1), "", false).substr(1), 1, -1, 0},
      {"illegal name", 42, DriverBody(64, Info(1), "", false, "a b"), 1, -1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ClearCalls();
    const size_t before = Received(0) + Received(1);
    int32_t status = 0;
    EXPECT_EQ(c.rc, Run(norvane_agent_notify_vbs_update_driver, 0x521, c.body, &status, c.version));
    EXPECT_EQ(c.status, status);
    EXPECT_EQ(c.sent, Received(0) + Received(1) - before);
    EXPECT_EQ("", ScriptCalls());
  }
  EXPECT_EQ(kVbsDriverCode, +fakes_[1]->Requests().back().head.cmd_type);
  fakes_[1]->SetReply(Code(5));
  int32_t status = 0;
  EXPECT_EQ(1, Run(norvane_agent_notify_vbs_update_driver, 0x521, DriverBody(64, Info(1), "", false), &status));
  EXPECT_EQ(5, status);
  EXPECT_FALSE(access(box_.Path(kDriverFile).c_str(), F_OK) == 0);
}

// Splitter changes: exact lengths, the add and delete roads, screening and the signal.
TEST_F(VbsDriver, SplitterChange) {
  const std::string one = Param("cm_ip_list", "012345678");  // value length 10: 60 bytes
  ASSERT_EQ(60u, one.size());
  struct Case {
    const char *name;
    std::string body;
    int rc;
    int32_t status;
    std::string calls;                                      // exact calls
    std::vector<std::pair<const char *, const char *>> ini;  // keys of the driver file afterwards
  } cases[] = {
      {"add with two heads", SplitterBody(1, one, {"cm_", "zk_"}), 0, 0,
       "multi_pool_oper.sh [clear_driver_conf] [@F] [cm_] [NRV_DR_DRIVER]\n"
       "multi_pool_oper.sh [clear_driver_conf] [@F] [zk_] [NRV_DR_DRIVER]\n"
       "multi_pool_oper.sh [notify_process] [10.0.0.1] [2] [12] [3]\n",
       {{"cm_ip_list", "012345678"}, {"keep", "1"}}},
      {"one byte more", SplitterBody(1, one, {"cm_", "zk_"}) + "x", 1, DA_ERR_ANALYZE_REQ_HDR, "", {{"cm_ip_list", "-"}}},
      {"one byte less", SplitterBody(1, one, {"cm_", "zk_"}).substr(1), 1, DA_ERR_ANALYZE_REQ_HDR, "",
       {{"cm_ip_list", "-"}}},
      {"head only, short", Field(kManager, 64) + std::string(41, '\0'), 1, DA_ERR_ANALYZE_REQ_HDR, "", {}},
      {"delete never clears heads", SplitterBody(2, Param("keep", "x"), {"cm_"}), 0, 0,
       "multi_pool_oper.sh [remove_cfg_by_section] [@F] [keep] [NRV_DR_DRIVER]\n"
       "multi_pool_oper.sh [notify_process] [10.0.0.1] [2] [12] [3]\n",
       {}},
      {"injection in the second key keeps the first", SplitterBody(1, one + Param("a;b", "1"), {}), 1,
       DA_ERR_WRITE_SPLITTER_CFG_FILE, "", {{"cm_ip_list", "012345678"}}},
      {"injection in a value", SplitterBody(1, Param("k", "$(x)"), {}), 1, DA_ERR_WRITE_SPLITTER_CFG_FILE, "",
       {{"k", "-"}}},
      {"injection in a key head", SplitterBody(1, one, {"a|b"}), 1, DA_ERR_WRITE_SPLITTER_CFG_FILE, "",
       {{"cm_ip_list", "-"}}},
      {"value length 0", SplitterBody(1, Field("k", 48) + std::string(2, '\0') + std::string(8, 'v'), {}), 1,
       DA_ERR_WRITE_SPLITTER_CFG_FILE, "", {{"k", "-"}}},
      {"record cut short", SplitterBody(1, one.substr(0, 49), {}), 1, DA_ERR_WRITE_SPLITTER_CFG_FILE, "", {}},
      {"illegal name", SplitterBody(1, one, {}, "ds-x"), 1, DA_ERR_ANALYZE_REQ_HDR, "", {}},
      {"16-byte field", SplitterBody(1, one, {}, "dr", 16), 1, DA_ERR_ANALYZE_REQ_HDR, "", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    oru_test::WriteFile(box_.Path(kDriverFile), "[NRV_DR_DRIVER]\nkeep=1\n");
    ClearCalls();
    int32_t status = 0;
    EXPECT_EQ(c.rc, Run(norvane_agent_change_splitter_cfg, 0xF59, c.body, &status));
    EXPECT_EQ(c.status, status);
    std::string want = c.calls;
    for (size_t at; (at = want.find("@F")) != std::string::npos;) want.replace(at, 2, box_.Path(kDriverFile));
    EXPECT_EQ(want, ScriptCalls());
    for (const auto &[k, v] : c.ini) EXPECT_EQ(v, Ini(kDriverFile, "NRV_DR_DRIVER", k)) << k;
  }
  // The signal fails: the settings stay written, the status says the VBS did not hear of them.
  box_.AddReply("multi_pool_oper.sh notify_process* result=1;value=x;");
  int32_t status = 0;
  EXPECT_EQ(1, Run(norvane_agent_change_splitter_cfg, 0xF59, SplitterBody(1, one, {}), &status));
  EXPECT_EQ(DA_ERR_NOTIFY_PROCESS_FAIL, status);
  EXPECT_EQ("012345678", Ini(kDriverFile, "NRV_DR_DRIVER", "cm_ip_list"));
  // A head the script cannot clear stops the change before any key.
  box_.AddReply("multi_pool_oper.sh clear_driver_conf* result=1;value=x;");
  oru_test::WriteFile(box_.Path(kDriverFile), "[NRV_DR_DRIVER]\n");
  EXPECT_EQ(1, Run(norvane_agent_change_splitter_cfg, 0xF59, SplitterBody(1, one, {"cm_"}), &status));
  EXPECT_EQ(DA_ERR_WRITE_SPLITTER_CFG_FILE, status);
  EXPECT_EQ("-", Ini(kDriverFile, "NRV_DR_DRIVER", "cm_ip_list"));
}

}  // namespace
