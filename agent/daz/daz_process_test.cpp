// The data-service processes on stand-in control scripts in a sandbox root: status answers, start and
// stop polling, add, delete, power, node clear and the 0xfc0 refresh. Polling sleeps are counted, not
// slept; the cases that poll to their limit run one stand-in shell per check (up to ten seconds on a
// loaded machine).
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include "config/oru_ini.h"
#include "daz/daz_process.h"
#include "daz/daz_test_support.h"
#include "disk/disk_records.h"
#include "utility/norvane_agent_err.h"

namespace {

using daz_test::Rec;
using daz_test::Records;
using rtc_test::Body;
using rtc_test::Call;

constexpr const char *kCm = "/opt/norvane/infrastructure/cm/script/cm_handle.sh";
constexpr const char *kCmCfg = "/opt/norvane/infrastructure/cm/config/cm.cfg";
constexpr const char *kOffList = "/opt/kelvane/agent/script/not_listed.sh";
constexpr const char *kRest = "/opt/nubix/trelm_service_layer/objectwebservice/osc/bin/osc_norvane_agent.sh";
constexpr const char *kRestCfg = "/opt/nubix/servicelayer/webservice/osc_rest_server/conf/trelm_sod_from_uvi.ini";

class DazProcess : public daz_test::Fixture {};

TEST_F(DazProcess, StatusAnswers) {
  struct Case {
    const char *reply;
    int status;
  } cases[] = {
      {"result=0;value=running;", 0},   {"result=0;value=runing;", 0},  {"result=0;value=Running;", 1},
      {"result=0;value=running ;", 1},  {"result=0;value=stopped;", 1}, {"result=543053;value=x;", 4},
      {"result=500005;value=x;", 2},     {"garbage", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reply);
    root_.AddReply(std::string("cm_handle.sh check_status ") + c.reply);
    EXPECT_EQ(daz_service_exec_script_get_process_status(kCm), c.status);
  }
}

TEST_F(DazProcess, StartPollsUntilRunning) {
  struct Case {
    const char *name;
    const char *type;
    std::vector<std::string> replies;
    int ret;
    int code;
    int sleeps;
    int interval;
  } cases[] = {
      // stop and start are the script's calls 1 and 2; the checks follow.
      {"running at the second check", "cm", {"cm_handle.sh check_status call=4 result=0;value=running;"}, 0, 0, 2, 2000},
      {"not ready, then running", "cm",
       {"cm_handle.sh check_status result=543053;value=x;", "cm_handle.sh check_status call=5 result=0;value=runing;"},
       0, 0, 3, 2000},
      {"rest server checks every 10 s", "rest_server", {"cm_handle.sh check_status result=0;value=running;"}, 0, 0, 1,
       10000},
      {"other start code answered without polling", "cm", {"cm_handle.sh start result=7;value=x;"}, 0, 7, 0, 0},
      {"not ready start fails", "cm", {"cm_handle.sh start result=543053;value=x;"}, 1, 0, 0, 0},
      {"start result 1 fails", "cm", {"cm_handle.sh start result=1;value=x;"}, 1, 0, 0, 0},
      {"never running: 90 checks", "cm", {}, 1, 0, 90, 2000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    root_.Write("/replies", "");
    ClearCalls();
    for (const auto &r : c.replies) root_.AddReply(r);
    daz_test::g_sleeps = 0;
    daz_test::g_last_sleep_ms = 0;
    int code = -1;
    EXPECT_EQ(daz::norvane_agent_start_daz_service_process(c.type, kCm, &code), c.ret);
    if (c.ret == 0) {
      EXPECT_EQ(code, c.code);
    }
    EXPECT_EQ(daz_test::g_sleeps.load(), c.sleeps);
    EXPECT_EQ(daz_test::g_last_sleep_ms.load(), c.interval);
    EXPECT_EQ(CallsOf("cm_handle.sh").rfind("cm_handle.sh [stop]\ncm_handle.sh [start]\n", 0), 0u);
  }
}

TEST_F(DazProcess, StartRefusesScriptsOffTheList) {
  int code = -1;
  EXPECT_EQ(daz::norvane_agent_start_daz_service_process("cm", kOffList, &code), 1);
  EXPECT_EQ(daz::norvane_agent_start_daz_service_process("cm", "/opt/norvane/x;reboot.sh", &code), 1);
  EXPECT_EQ(root_.Calls(), "");
}

TEST_F(DazProcess, StopPolling) {
  struct Case {
    const char *name;
    const char *type;
    std::vector<std::string> replies;
    int ret;
    int checks;
  } cases[] = {
      {"no-poll type", "daz", {"cm_handle.sh check_status result=0;value=running;"}, 0, 0},
      {"EBSCtrl_ prefix needs no poll", "EBSCtrl_1", {"cm_handle.sh check_status result=0;value=running;"}, 0, 0},
      {"stopped at the first check", "cm", {}, 0, 1},
      {"stop answer fails", "cm", {"cm_handle.sh stop result=1;value=x;"}, 1, 0},
      {"still running after 30 checks", "cm", {"cm_handle.sh check_status result=0;value=running;"}, 1, 30},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    root_.Write("/replies", "");
    ClearCalls();
    for (const auto &r : c.replies) root_.AddReply(r);
    EXPECT_EQ(daz_service_exec_script_stop_process(kCm, c.type), c.ret);
    std::string calls = CallsOf("cm_handle.sh");
    int n = 0;
    for (size_t at = calls.find("[check_status]"); at != std::string::npos; at = calls.find("[check_status]", at + 1)) ++n;
    EXPECT_EQ(n, c.checks);
  }
}

// A 0xF25 body of a data-service add: head, no process entries, the records.
std::vector<uint8_t> Add(const std::string &pt, const std::vector<Rec> &recs, uint8_t only_cfg = 0) {
  auto r = Records(recs);
  Body b;
  b.Text("daz", 64).U32(1).Text(pt, 32).Fill(64).U16(0).Text("S", 64).Raw(&only_cfg, 1);
  b.U16(static_cast<uint16_t>(r.size()));
  b.Raw(r.data(), r.size());
  return b.bytes();
}

TEST_F(DazProcess, AddInstallsAndStarts) {
  struct Case {
    const char *name;
    std::string cfg;
    uint8_t only_cfg;
    std::vector<std::string> replies;
    int status;
    int body;  // -1: no body
    bool installed;
    bool started;
  } cases[] = {
      {"only write", kCmCfg, 1, {}, 0, 0, true, false},
      {"started and running", kCmCfg, 0, {"cm_handle.sh check_status result=0;value=running;"}, 0, 0, true, true},
      {"start code answered", kCmCfg, 0, {"cm_handle.sh start result=9;value=x;"}, 0, 9, true, true},
      {"start fails", kCmCfg, 0, {"cm_handle.sh start result=1;value=x;"}, DA_ERR_PROCESS_START, -1, true, true},
      {"file off the list", "/opt/kelvane/agent/conf/norvane_agent_conf", 0, {}, DA_ERR_PARA, -1, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    unlink(root_.Path(kCmCfg).c_str());
    root_.Write("/replies", "");
    ClearCalls();
    for (const auto &r : c.replies) root_.AddReply(r);
    auto body = Add("cm", {{"processConfigFile", c.cfg}, {"processScriptPath", kCm}, {"cm_port", "8080"}}, c.only_cfg);
    norvane_agent_rsp_hdr rsp{};
    daz::norvane_agent_add_daz_service_process(body.data(), static_cast<nrv_u32>(body.size()), &rsp);
    EXPECT_EQ(rsp.status, c.status);
    if (c.body < 0) {
      EXPECT_EQ(rsp.length, 0u);
    } else {
      ASSERT_EQ(rsp.length, 4u);
      nrv_u32 v = 0;
      memcpy(&v, rsp.value, 4);
      EXPECT_EQ(v, static_cast<nrv_u32>(c.body));
    }
    free(rsp.value);
    EXPECT_EQ(Exists(kCmCfg), c.installed);
    if (c.installed) {
      char port[16] = {0};
      EXPECT_EQ(read_profile_string("S", "cm_port", port, sizeof(port), "", root_.Path(kCmCfg).c_str()), 0);
      EXPECT_STREQ(port, "8080");
    } else {
      struct stat st{};
      ASSERT_EQ(stat(root_.Path("/opt/kelvane/agent/conf/process_config_tmp").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(CallsOf("cm_handle.sh").find("[start]") != std::string::npos, c.started);
  }
}

// A delete body: head, then the records.
std::vector<uint8_t> Del(const std::string &pt, const std::vector<Rec> &recs, uint8_t only_cfg = 0, int num = -2) {
  auto r = Records(recs);
  Body b;
  b.Text("daz", 64).U32(1).Text(pt, 32).Raw(&only_cfg, 1).Fill(64);
  int16_t n = static_cast<int16_t>(num == -2 ? static_cast<int>(recs.size()) : num);
  b.Raw(&n, 2).Raw(r.data(), r.size());
  return b.bytes();
}

TEST_F(DazProcess, DeleteStopsClearsAndRemoves) {
  const std::string other = "/opt/kelvane/agent/conf/norvane_agent_conf";
  std::vector<uint8_t> unterminated = Del("cm", {{"processConfigFile", kCmCfg}, {"processScriptPath", kCm}});
  unterminated[167 + 50 + sizeof("/opt/norvane/infrastructure/cm/config/cm.cfg") - 1] = 'x';  // the value's NUL
  struct Case {
    const char *name;
    std::vector<uint8_t> body;
    std::vector<std::string> replies;
    int status;
    bool removed;
    const char *calls;
  } cases[] = {
      {"stop, clear, remove", Del("cm", {{"processConfigFile", kCmCfg}, {"processScriptPath", kCm}}), {}, 0, true,
       "cm_handle.sh [stop]\ncm_handle.sh [check_status]\ncm_handle.sh [clear]\n"},
      {"only the configuration", Del("cm", {{"processScriptPath", kCm}, {"processConfigFile", kCmCfg}}, 1), {}, 0, true, ""},
      {"166 bytes", std::vector<uint8_t>(166, 0), {}, DA_ERR_PARA, false, ""},
      {"negative record count", Del("cm", {{"processConfigFile", kCmCfg}, {"processScriptPath", kCm}}, 0, -1), {},
       DA_ERR_PARA, false, ""},
      {"missing script record", Del("cm", {{"processConfigFile", kCmCfg}}), {}, DA_ERR_PARA, false, ""},
      {"value without its end", unterminated, {}, DA_ERR_PARA, false, ""},
      {"file off the list stops nothing", Del("cm", {{"processConfigFile", other}, {"processScriptPath", kCm}}), {},
       DA_ERR_PARA, false, ""},
      {"stop fails", Del("cm", {{"processConfigFile", kCmCfg}, {"processScriptPath", kCm}}),
       {"cm_handle.sh stop result=1;value=x;"}, DA_ERR_CLEAR_NODE, false, "cm_handle.sh [stop]\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    root_.Write(kCmCfg, "[GLOBAL]\na=1\n");
    root_.Write(other, "keep=1\n");
    root_.Write("/replies", "");
    ClearCalls();
    for (const auto &r : c.replies) root_.AddReply(r);
    norvane_agent_rsp_hdr rsp{};
    daz::norvane_agent_del_daz_service_process(c.body.data(), static_cast<nrv_u32>(c.body.size()), &rsp);
    EXPECT_EQ(rsp.status, c.status);
    EXPECT_EQ(!Exists(kCmCfg), c.removed);
    EXPECT_TRUE(Exists(other));
    EXPECT_EQ(CallsOf("cm_handle.sh"), c.calls);
  }
}

TEST_F(DazProcess, DeleteOfCcdbServerResetsItsDisk) {
  const char *script = "/opt/norvane/infrastructure/ccdb/ccdb_server/script/ccdb_server_handle.sh";
  const char *cfg = "/opt/norvane/infrastructure/ccdb/ccdb_server/config/ccdb_server.cfg";
  root_.Write(cfg, "[GLOBAL]\n");
  root_.Write("/opt/norvane/agent/conf/daz_ccdb_slot_info", "daz_ccdb_slot=7\n");
  g_ds_metadisk_info_daz_ccdb.dev_slot = 7;
  snprintf(g_ds_metadisk_info_daz_ccdb.dev_esn, sizeof(g_ds_metadisk_info_daz_ccdb.dev_esn), "ESN_B");
  g_ds_need_resume_daz_ccdb = false;
  auto body = Del("ccdb_server", {{"processConfigFile", cfg}, {"processScriptPath", script}}, 1);
  norvane_agent_rsp_hdr rsp{};
  daz::norvane_agent_del_daz_service_process(body.data(), static_cast<nrv_u32>(body.size()), &rsp);
  EXPECT_EQ(rsp.status, 0);
  EXPECT_FALSE(Exists(cfg));
  EXPECT_FALSE(Exists("/opt/norvane/agent/conf/daz_ccdb_slot_info"));
  EXPECT_EQ(g_ds_metadisk_info_daz_ccdb.dev_slot, -1);
  EXPECT_STREQ(g_ds_metadisk_info_daz_ccdb.dev_esn, "");
  EXPECT_TRUE(g_ds_need_resume_daz_ccdb);
  g_ds_need_resume_daz_ccdb = false;
}

std::vector<uint8_t> Power(const std::string &ct, const std::string &pt, const std::string &script) {
  Body b;
  b.Text(ct, 64).U32(1).Text(pt, 32).Text(script, 256);
  return b.bytes();
}

TEST_F(DazProcess, PowerOffAndOn) {
  std::vector<uint8_t> unterminated = Power("daz", "cm", std::string(256, 'a'));
  struct Case {
    const char *name;
    bool off;
    std::vector<uint8_t> body;
    std::vector<std::string> replies;
    int status;
    const char *calls;
  } cases[] = {
      {"off stops", true, Power("daz", "cm", kCm), {}, 0, "cm_handle.sh [stop]\ncm_handle.sh [check_status]\n"},
      {"off script off the list", true, Power("daz", "cm", kOffList), {},
       DA_ERR_PARA, ""},
      {"off stop fails", true, Power("daz", "cm", kCm), {"cm_handle.sh stop result=1;value=x;"}, DA_ERR_CLEAR_NODE,
       "cm_handle.sh [stop]\n"},
      {"illegal component type", true, Power("da-z", "cm", kCm), {}, DA_ERR_ANALYZE_REQ_HDR, ""},
      {"script without its end", false, unterminated, {}, DA_ERR_PARA, ""},
      {"on starts", false, Power("daz", "cm", kCm), {"cm_handle.sh check_status result=0;value=running;"}, 0,
       "cm_handle.sh [stop]\ncm_handle.sh [start]\ncm_handle.sh [check_status]\n"},
      {"on start fails", false, Power("daz", "cm", kCm), {"cm_handle.sh start result=1;value=x;"}, 1,
       "cm_handle.sh [stop]\ncm_handle.sh [start]\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    root_.Write("/replies", "");
    ClearCalls();
    for (const auto &r : c.replies) root_.AddReply(r);
    norvane_agent_rsp_hdr rsp{};
    const nrv_u32 len = static_cast<nrv_u32>(c.body.size());
    if (c.off) {
      daz::norvane_agent_stop_daz_service_process_power_off(c.body.data(), len, &rsp);
    } else {
      daz::norvane_agent_start_daz_service_process_power_on(c.body.data(), len, &rsp);
    }
    EXPECT_EQ(rsp.status, c.status);
    EXPECT_EQ(CallsOf("cm_handle.sh"), c.calls);
  }
}

TEST_F(DazProcess, ClearAllToleratesOneOfDazAndEdsf) {
  // The table's order: daz first (appctl_uvo.sh calls 1 stop, 2 clear), then edsf (3 stop, 4 clear).
  // Each case runs some 50 stand-in shells (five seconds on a loaded machine): only edsf failing stands
  // for the tolerated single failure, daz's stop being the same path.
  struct Case {
    const char *name;
    std::vector<std::string> replies;
    int ret;
  } cases[] = {
      {"only edsf fails", {"appctl_uvo.sh stop call=3 result=1;value=x;"}, 0},
      {"both fail", {"appctl_uvo.sh stop result=1;value=x;"}, DA_ERR_CLEAR_NODE},
      {"cm fails", {"cm_handle.sh stop result=1;value=x;"}, DA_ERR_CLEAR_NODE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    root_.Write("/replies", "");
    ClearCalls();
    for (const auto &r : c.replies) root_.AddReply(r);
    root_.Write(kCmCfg, "[GLOBAL]\n");
    EXPECT_EQ(daz::clearDazProcess("all"), c.ret);
    // Every type is tried, also after failures.
    EXPECT_NE(CallsOf("arb_ctrl_handle.sh").find("[stop]"), std::string::npos);
    EXPECT_EQ(Exists(kCmCfg), strcmp(c.name, "cm fails") == 0);
  }
}

TEST_F(DazProcess, ClearOneType) {
  EXPECT_EQ(daz::clearDazProcess("xyz"), 0);
  EXPECT_EQ(daz::clearDazProcess("al"), 0);
  EXPECT_EQ(root_.Calls(), "");
  root_.AddReply("cm_handle.sh stop result=1;value=x;");
  EXPECT_EQ(daz::clearDazProcess("cm"), DA_ERR_CLEAR_NODE);
  root_.Write("/opt/kelvane/agent/conf/daz_process_para_info.cfg", "cm_processScriptPath=" + std::string(kCm) + "\n");
  ClearCalls();
  EXPECT_EQ(daz::clearDazProcess("cm"), DA_ERR_CLEAR_NODE);  // no configuration entry: nothing runs
  EXPECT_EQ(root_.Calls(), "");
}

std::vector<uint8_t> Refresh(const std::vector<std::string> &keys, const std::string &value, const std::string &cfg,
                             const std::string &script, const std::string &action) {
  Body b;
  for (size_t i = 0; i < 4; ++i) b.Text(i < keys.size() ? keys[i] : "", 64);
  b.Text(value, 64).Text(cfg, 256).Text(script, 256).Text(action, 64);
  return b.bytes();
}

TEST_F(DazProcess, RefreshServiceTypes) {
  struct Case {
    const char *name;
    std::vector<uint8_t> body;
    std::vector<std::string> replies;
    int status;
    const char *file;  // the configuration file afterwards
    const char *calls;
  } cases[] = {
      {"keys written, action one argument", Refresh({"a_type", "", "b_type"}, "true", kCmCfg, kCm, "refresh now"), {}, 0,
       "[GLOBAL]\nb_type=true\na_type=true\nx=1\n", "cm_handle.sh [refresh now]\n"},
      {"895 bytes", std::vector<uint8_t>(895, 0), {}, DA_ERR_PARA, "[GLOBAL]\nx=1\n", ""},
      {"file off the list writes nothing", Refresh({"a_type"}, "true", "/opt/kelvane/agent/conf/norvane_agent_conf", kCm, "r"),
       {}, DA_ERR_PARA, "[GLOBAL]\nx=1\n", ""},
      {"script off the list writes nothing", Refresh({"a_type"}, "true", kCmCfg, kOffList, "r"),
       {}, DA_ERR_PARA, "[GLOBAL]\nx=1\n", ""},
      {"value with ';' is refused", Refresh({"a_type"}, "t;reboot", kCmCfg, kCm, "r"), {}, DA_ERR_WRITE_NORVANE_FILE,
       "[GLOBAL]\nx=1\n", ""},
      {"failed action is ignored", Refresh({}, "true", kCmCfg, kCm, "r"), {"cm_handle.sh r result=5;value=x;"}, 0,
       "[GLOBAL]\nx=1\n", "cm_handle.sh [r]\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    root_.Write(kCmCfg, "[GLOBAL]\nx=1\n");
    root_.Write("/replies", "");
    ClearCalls();
    for (const auto &r : c.replies) root_.AddReply(r);
    Call call(0xfc0, 0, c.body);
    norvane_agent_refresh_daz_cluster_service(&call.req, &call.rsp);
    EXPECT_EQ(call.rsp.status, c.status);
    EXPECT_EQ(root_.Read(kCmCfg), c.file);
    EXPECT_EQ(CallsOf("cm_handle.sh"), c.calls);
  }
}

TEST_F(DazProcess, RefreshOfTheRestServerWaitsForIt) {
  Put(kRestCfg, "[GLOBAL]\n");
  Put("/opt/norvane/daz/daz-f/conf/ebs_server.conf", "[GLOBAL]\nlocal_ip=10.0.0.5\n");
  Put("/opt/dr/config/cmr_cm.cfg", "[GLOBAL]\nlocal_ip=10.0.0.6\n");
  root_.AddReply("osc_norvane_agent.sh check_status result=0;value=running;");
  Call ok(0xfc0, 0, Refresh({"file_service_type"}, "true", kRestCfg, kRest, "refresh"));
  norvane_agent_refresh_daz_cluster_service(&ok.req, &ok.rsp);
  EXPECT_EQ(ok.rsp.status, 0);
  EXPECT_EQ(root_.Read(kRestCfg), "[GLOBAL]\ncmrCmLocalIp=10.0.0.6\ndazCtrlLocalIp=10.0.0.5\nfile_service_type=true\n");
  EXPECT_EQ(CallsOf("osc_norvane_agent.sh"), "osc_norvane_agent.sh [refresh]\nosc_norvane_agent.sh [check_status]\n");

  // Never running: 120 checks (one stand-in shell each), then 0x200C90A.
  root_.Write(kRestCfg, "[GLOBAL]\n");
  root_.Write("/replies", "");
  Call late(0xfc0, 0, Refresh({}, "true", kRestCfg, kRest, "refresh"));
  norvane_agent_refresh_daz_cluster_service(&late.req, &late.rsp);
  EXPECT_EQ(late.rsp.status, DAZ_STATUS_OVER_TIME);
  EXPECT_EQ(root_.Read(kRestCfg), "[GLOBAL]\n");
}

}  // namespace
