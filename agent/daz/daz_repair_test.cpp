// The synchronous repair commands on the stand-in control scripts and the laid process table: which
// script each runs, the repair IP and switches in the data service's configuration file, the answers.
#include "daz/daz_repair.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "cfgclient/cfgclient_test_support.h"
#include "config/oru_ini.h"
#include "daz/daz_test_support.h"
#include "utility/norvane_agent_err.h"

namespace {

using cfgclient_test::U32;

constexpr const char *kDazCfg = "/opt/norvane/daz/daz/conf/ebs_server.conf";
constexpr const char *kEdsfCfg = "/opt/norvane/daz/daz-f/conf/ebs_server.conf";
constexpr const char *kTable = "/opt/kelvane/agent/conf/daz_process_para_info.cfg";

using SyncHandler = int (*)(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *);

class DazRepair : public daz_test::Fixture {
 protected:
  struct Result {
    int ret;
    int32_t status;
    std::string body;
  };
  // Runs a handler on a request of these bytes (null body when absent is asked for by `none`).
  static Result Call(SyncHandler h, const std::string &bytes, bool none = false) {
    std::string copy = bytes;
    norvane_agent_req_hdr req{};
    req.type = 0xFA0;
    req.length = static_cast<uint32_t>(copy.size());
    req.value = none ? nullptr : reinterpret_cast<uint8_t *>(copy.data());
    norvane_agent_rsp_hdr rsp{};
    Result r;
    r.ret = h(&req, &rsp);
    r.status = rsp.status;
    r.body.assign(reinterpret_cast<char *>(rsp.value), rsp.length);
    free(rsp.value);
    return r;
  }
  static std::string ServiceType(uint32_t t, size_t len = 8) {
    std::string s = U32(t);
    s.resize(len, '\0');
    return s;
  }
  static std::string StartBody(const std::string &ip, uint32_t type) {
    DAZ_repair_start_process_req_t r{};
    snprintf(r.local_ip, sizeof(r.local_ip), "%s", ip.c_str());
    r.service_type = type;
    return std::string(reinterpret_cast<char *>(&r), sizeof(r));
  }
  static std::string ChangeBody(const std::string &key, const std::string &value, uint32_t type) {
    CHANGE_META_CONFIG_REQ_S r{};
    memcpy(r.configTypeName, key.data(), std::min(key.size(), sizeof(r.configTypeName)));
    memcpy(r.configSwitch, value.data(), std::min(value.size(), sizeof(r.configSwitch)));
    r.service_type = type;
    return std::string(reinterpret_cast<char *>(&r), sizeof(r));
  }
  std::string Cfg(const char *path) const { return root_.Read(path); }
};

// One stand-in shell per script call, about twenty in all: some seconds on a loaded machine.
TEST_F(DazRepair, ProcessCommandsRunTheirScripts) {
  struct Case {
    const char *name;
    SyncHandler handler;
    std::string body;
    std::string replies;  // replies file
    int32_t status;
    std::string calls;
  } cases[] = {
      {"stop daz", norvaneDazRepairStopDazService, ServiceType(1), "", 0, "appctl_uvo.sh [stop]\n"},
      {"stop daz fails", norvaneDazRepairStopDazService, ServiceType(1), "appctl_uvo.sh stop result=1;value=x;\n", 1,
       "appctl_uvo.sh [stop]\n"},
      {"stop daz, 7 bytes", norvaneDazRepairStopDazService, ServiceType(1, 7), "", DA_ERR_PARA, ""},
      {"stop repair", norvaneDazRepairStopDazRepairService, ServiceType(1), "", 0, "appctl_repair_uvo.sh [stop]\n"},
      {"stop edsf repair", norvaneDazRepairStopDazRepairService, ServiceType(2), "", 0, "appctl_repair_uvo.sh [stop]\n"},
      {"start daz: stop then start, no polling", norvaneDazRepairStartDazService, ServiceType(1), "", 0,
       "appctl_uvo.sh [stop]\nappctl_uvo.sh [start]\n"},
      {"start daz fails", norvaneDazRepairStartDazService, ServiceType(1), "appctl_uvo.sh start result=1;value=x;\n",
       1, "appctl_uvo.sh [stop]\nappctl_uvo.sh [start]\n"},
      {"start daz, other start code only logged", norvaneDazRepairStartDazService, ServiceType(2),
       "appctl_uvo.sh start result=7;value=x;\n", 0, "appctl_uvo.sh [stop]\nappctl_uvo.sh [start]\n"},
      {"start daz, 4 bytes", norvaneDazRepairStartDazService, ServiceType(1, 4), "", DA_ERR_PARA, ""},
      {"start repair process", norvaneDazRepairStartDazRepairService, StartBody("10.1.2.3", 1),
       "appctl_repair_uvo.sh check_status result=0;value=running;\n", 0,
       "appctl_repair_uvo.sh [stop]\nappctl_repair_uvo.sh [start]\nappctl_repair_uvo.sh [check_status]\n"},
      {"start repair process fails", norvaneDazRepairStartDazRepairService, StartBody("10.1.2.3", 1),
       "appctl_repair_uvo.sh start result=1;value=x;\n", 1, "appctl_repair_uvo.sh [stop]\nappctl_repair_uvo.sh [start]\n"},
      {"start repair, 67 bytes", norvaneDazRepairStartDazRepairService, StartBody("10.1.2.3", 1).substr(0, 67), "",
       DA_ERR_PARA, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    root_.Write("/replies", c.replies);
    ClearCalls();
    Result r = Call(c.handler, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.ret, c.status);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(CallsOf("appctl_uvo.sh") + CallsOf("appctl_repair_uvo.sh"), c.calls);
  }
  // The repair IP reached the daz file (written before the start, kept after its failure).
  char ip[64] = {0};
  ASSERT_EQ(read_profile_string("GLOBAL", "local_repair_ip", ip, sizeof(ip), "", root_.Path(kDazCfg).c_str()), 0);
  EXPECT_STREQ(ip, "10.1.2.3");
  // A missing body is refused before anything runs.
  ClearCalls();
  EXPECT_EQ(Call(norvaneDazRepairStopDazService, "", true).status, DA_ERR_PARA);
  EXPECT_EQ(root_.Calls(), "");
}

TEST_F(DazRepair, ServiceTypePicksTheProcessTableRow) {
  // Without the edsf rows, service type 2 fails while type 1 still runs: the type picks the row.
  std::string table = root_.Read(kTable);
  std::string kept;
  for (size_t at = 0; at < table.size();) {
    size_t end = table.find('\n', at);
    std::string line = table.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
    if (line.rfind("edsf", 0) != 0) kept += line;
    at = end == std::string::npos ? table.size() : end + 1;
  }
  root_.Write(kTable, kept);
  EXPECT_EQ(Call(norvaneDazRepairStopDazService, ServiceType(2)).status, 1);
  EXPECT_EQ(Call(norvaneDazRepairStopDazRepairService, ServiceType(2)).status, 1);
  EXPECT_EQ(Call(norvaneDazRepairStartDazService, ServiceType(2)).status, 1);
  EXPECT_EQ(Call(norvaneDazRepairStartDazRepairService, StartBody("10.0.0.9", 2)).status, 1);
  EXPECT_EQ(Call(norvaneDazRepairChangeRepairConfig, ChangeBody("cache_log_repair_switch", "1", 2)).status, 1);
  EXPECT_EQ(Call(norvaneDazRepairQueryRepairConfig, ServiceType(2)).status, 1);
  EXPECT_EQ(Call(norvaneDazRepairStopDazService, ServiceType(1)).status, 0);
}

TEST_F(DazRepair, RepairProcessStatus) {
  struct Case {
    const char *reply;
    const char *text;
  } cases[] = {
      {"result=0;value=running;", "up"},
      {"result=0;value=runing;", "up"},
      {"result=0;value=stopped;", "down"},
      {"result=500005;value=x;", "down"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reply);
    root_.Write("/replies", std::string("appctl_repair_uvo.sh check_status ") + c.reply + "\n");
    Result r = Call(norvaneDazRepairQueryDazRepairServiceStatus, "");
    EXPECT_EQ(r.status, 0);
    std::string want(16, '\0');
    memcpy(want.data(), c.text, strlen(c.text));
    EXPECT_EQ(r.body, want);
  }
  // A script path outside the white list is not run.
  std::string table = root_.Read(kTable);
  const std::string from = "daz_repair_processScriptPath=/opt/norvane/daz/daz/script/appctl_repair_uvo.sh";
  size_t at = table.find(from);
  ASSERT_NE(at, std::string::npos);
  table.replace(at, from.size(), "daz_repair_processScriptPath=/tmp/appctl_repair_uvo.sh");
  root_.Write(kTable, table);
  ClearCalls();
  Result r = Call(norvaneDazRepairQueryDazRepairServiceStatus, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(root_.Calls(), "");
}

TEST_F(DazRepair, RepairSwitches) {
  auto three = [](int32_t a, int32_t b, int32_t c) { return U32(a) + U32(b) + U32(c); };
  // No switch keys yet: three zeros.
  Result r = Call(norvaneDazRepairQueryRepairConfig, ServiceType(1));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.body, three(0, 0, 0));
  struct Case {
    const char *name;
    std::string body;
    int32_t status;
  } cases[] = {
      {"index on", ChangeBody("index_log_repair_switch", "1", 1), 0},
      {"stream 2", ChangeBody("stream_log_repair_switch", "2", 1), 0},
      {"edsf cache on", ChangeBody("cache_log_repair_switch", "1", 2), 0},
      {"43 bytes", ChangeBody("cache_log_repair_switch", "1", 1).substr(0, 43), DA_ERR_PARA},
      {"45 bytes", ChangeBody("cache_log_repair_switch", "1", 1) + "x", DA_ERR_PARA},
      {"line break in the value", ChangeBody("cache_log_repair_switch", "1\n[x]", 1), 1},
      {"a key that fills its field keeps 31 characters", ChangeBody(std::string(32, 'k'), "5", 1), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Call(norvaneDazRepairChangeRepairConfig, c.body).status, c.status);
  }
  r = Call(norvaneDazRepairQueryRepairConfig, ServiceType(1));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.body, three(0, 1, 2));
  r = Call(norvaneDazRepairQueryRepairConfig, ServiceType(2));
  EXPECT_EQ(r.body, three(1, 0, 0));
  EXPECT_NE(Cfg(kDazCfg).find(std::string(31, 'k') + "=5"), std::string::npos);
  EXPECT_EQ(Cfg(kEdsfCfg).find("index_log_repair_switch"), std::string::npos);
  EXPECT_EQ(Call(norvaneDazRepairQueryRepairConfig, ServiceType(1, 7)).status, DA_ERR_PARA);
  // 0xfa9 has nothing to read: status 0 without a body.
  r = Call(norvaneDazRepairQueryDazService, "");
  EXPECT_EQ(r.ret, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.body, "");
}

}  // namespace
