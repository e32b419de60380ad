// The ZooKeeper address flush with its restart of the listed processes (0xF92), the cluster-manager
// address list (0xF103) and the process-cluster action (0xF93), with the stand-ins' calls file. A
// restart runs three stand-in scripts per listed process: the flush cases take several seconds.
#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>

#include "component_monitor/component_script.h"
#include "component_monitor/component_service.h"
#include "component_monitor/component_test_support.h"
#include "handlers/cluster_sn_params.h"
#include "rep/agent_component.h"
#include "utility/norvane_agent_err.h"

namespace {

using rtc_test::Body;
using rtc_test::Call;

// Its folder is called config and lies under /opt/norvane, which the handlers demand before they
// write.
constexpr char kCmCfg[] = "/opt/norvane/service/dr/cm/config/cm.cfg";

// Lays out the 996-byte head in the struct's order, then the u16 length and the list. A url_len of
// -1 declares the real size; any other value makes the declared length differ from the bytes sent,
// which is how the length cases are built.
std::vector<uint8_t> Flush(const std::string &ct, const std::string &pt, const std::string &sn,
                           const std::string &url, int url_len = -1, const std::string &section = "ZK",
                           const std::string &config = kCmCfg) {
  Body b;
  b.Text(ct, 64).Text(pt, 32).U32(1).Fill(64).Text(section, 64).Text(sn, 256).Text(comp_test::kDrInstall, 256);
  b.Text(config, 256);
  b.U16(static_cast<uint16_t>(url_len < 0 ? url.size() : static_cast<size_t>(url_len)));
  b.Raw(url.data(), url.size());
  return b.bytes();
}

// Gives a body of exactly 1540 bytes plus extra filler bytes, so extra = 7 sends 1547. The path is
// fixed to kCmCfg; the test of refused paths builds its own bodies for that reason.
std::vector<uint8_t> Olm(const std::string &type, const std::string &list, size_t extra = 0,
                         const std::string &ct = "dr") {
  Body b;
  b.Text(type, 32).Text(ct, 64).Text("olm", 32).U32(1).Fill(64).Text("OLM", 64).Text(kCmCfg, 256).Text(list, 1024);
  b.Fill(extra);
  return b.bytes();
}

// The four fields add up to 32 + 64 + 64 + 256 = 416 bytes, the smallest body the handler accepts.
std::vector<uint8_t> Action(const std::string &pt, const std::string &action, const std::string &script) {
  Body b;
  b.Text(pt, 32).Fill(64).Text(action, 64).Text(script, 256);
  return b.bytes();
}

// Gives each test a node with the serial SN-1 and two cm processes in dr cluster 1, so a flush for
// dr and cm has something to restart. The handlers are called directly, and results are read from
// the status, the configuration file and the recorded script calls.
class ClusterCmd : public comp_test::Fixture {
 protected:
  void SetUp() override {
    comp_test::Fixture::SetUp();
    register_rep_component_calls();
    component_get_conf();
    g_component_start_check_interval_ms = 1;
    TEST_reset_cluster_sn();
    Replies("");
    // Two cm processes of dr cluster 1.
    root_.Write("/opt/kelvane/agent/conf/componentConfig/agentMonitor_dr_1", "[cm_PROCESS]\ncm_mon_type=1\ncm_num=2\ncm_1_para=1\ncm_2_para=2\n");
  }
  void TearDown() override {
    // Empties the registered calls before the base fixture is torn down, so that they do not carry
    // over into the next test.
    component_register_rep_calls({});
    comp_test::Fixture::TearDown();
  }
  // Replaces the whole replies file, so nothing from an earlier case lingers. The extra line comes
  // after the SN-1 default and can override it: the case with value=null passes with SN-2 only
  // because the later line counts.
  void Replies(const std::string &extra) {
    root_.Write("/replies", "norvane_agent_handle.sh query_cluster_sn result=0;value=SN-1;\n" + extra + "\n", 0644);
  }
  using Handler = int (*)(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *);
  // The handler is passed in directly, so the fixed 0xF92 does not select it and serves all three
  // commands. The result is the answer's status, not the handler's return value, and each run also
  // checks that the answer has no body.
  int Run(Handler h, std::vector<uint8_t> body) {
    Call call(0xF92, 0, std::move(body));
    h(&call.req, &call.rsp);
    EXPECT_EQ(call.rsp.length, 0u);
    return call.rsp.status;
  }
  std::string Cm() const { return root_.Read(kCmCfg); }
};

TEST_F(ClusterCmd, FlushWritesTheListThenRestartsEachProcess) {
  ASSERT_EQ(Run(norvane_agent_flush_zk_url_for_component, Flush("dr", "cm", "SN-1", "10.0.0.1:2181,10.0.0.2:2181")), 0);
  EXPECT_EQ(Cm(), "[ZK]\nzk_ip_list=10.0.0.1:2181,10.0.0.2:2181\n");
  // Each process stopped, set up and started, one after the other.
  std::string calls = CallsRelOf("dr_cm.sh");
  std::string order;
  // Every hit is cut off together with what precedes it, so the next step is searched only in the
  // calls that came later. Process 2 being stopped before process 1 was started would therefore
  // fail, even with all six calls present.
  for (const char *step : {"[stop] [1]", "[setup] [1]", "[start] [1]", "[stop] [2]", "[setup] [2]", "[start] [2]"}) {
    size_t at = calls.find(step);
    ASSERT_NE(at, std::string::npos) << step << "\n" << calls;
    calls.erase(0, at + strlen(step));
  }
}

// The short bodies each stop at a different check: 995 bytes miss the head, 996 lack the length
// and 998 lack a list. The url has 13 characters, so declaring 14 needs 998 + 14 = 1012 bytes
// where only 1011 are sent. The last three cases show that the key is written whatever the restart
// finds: no process, a failing start or an unsupported service.
TEST_F(ClusterCmd, FlushCases) {
  const std::string url = "10.0.0.9:2181";
  struct Case {
    const char *name;
    std::vector<uint8_t> body;
    const char *reply;
    int want;
    const char *cfg;     // cm.cfg afterwards
    bool restarted;      // dr_cm.sh ran
  } cases[] = {
      {"995 bytes", [] { auto b = Flush("dr", "cm", "SN-1", ""); b.resize(995); return b; }(), "", DA_ERR_PARA, "", false},
      {"996 bytes", [] { auto b = Flush("dr", "cm", "SN-1", ""); b.resize(996); return b; }(), "", DA_ERR_PARA, "", false},
      {"998 bytes", Flush("dr", "cm", "SN-1", ""), "", DA_ERR_PARA, "", false},
      {"list longer than the body", Flush("dr", "cm", "SN-1", url, 14), "", DA_ERR_PARA, "", false},
      {"length 0", Flush("dr", "cm", "SN-1", url, 0), "", DA_ERR_PARA, "", false},
      {"illegal component type", Flush("d.r", "cm", "SN-1", url), "", DA_ERR_PARA, "", false},
      {"illegal process type", Flush("dr", "cm x", "SN-1", url), "", DA_ERR_PARA, "", false},
      {"another cluster's serial", Flush("dr", "cm", "SN-2", url), "", DA_FAIL, "", false},
      {"the node knows no serial", Flush("dr", "cm", "SN-2", url), "norvane_agent_handle.sh query_cluster_sn result=0;value=null;",
       0, "[ZK]\nzk_ip_list=10.0.0.9:2181\n", true},
      {"a list within a longer body", Flush("dr", "cm", "SN-1", url + "TRAILING", 13), "", 0, "[ZK]\nzk_ip_list=10.0.0.9:2181\n",
       true},
      {"a list the file cannot hold", Flush("dr", "cm", "SN-1", "a\nb"), "", DA_ERR_WRITE_NORVANE_FILE, "", false},
      {"no process of the type", Flush("dr", "zk", "SN-1", url), "", 0, "[ZK]\nzk_ip_list=10.0.0.9:2181\n", false},
      {"the key stays when a start fails", Flush("dr", "cm", "SN-1", url), "dr_cm.sh start* exit=1 x", 1,
       "[ZK]\nzk_ip_list=10.0.0.9:2181\n", true},
      {"data service", Flush("daz", "dms", "SN-1", url), "", DA_ERR_NOT_SUPPORT_FUNCTION, "[ZK]\nzk_ip_list=10.0.0.9:2181\n",
       false},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The file starts empty in each case, so an expected "" means that nothing was written.
    root_.Write(kCmCfg, "");
    Replies(c.reply);
    // The serial is reset along with the replies, so that this case's own reply decides the serial
    // check and not one learned in the case before.
    TEST_reset_cluster_sn();
    ClearCalls();
    EXPECT_EQ(Run(norvane_agent_flush_zk_url_for_component, c.body), c.want);
    EXPECT_EQ(Cm(), c.cfg);
    EXPECT_EQ(CallsOf("dr_cm.sh") != "", c.restarted);
  }
}

// "Add" and "add " answer 0 yet leave the file empty and run no script, which tells an ignored
// word from a refused request. A delete leaves the file to the script, so cfg stays "" there even
// when the command succeeds.
TEST_F(ClusterCmd, CmAddressList) {
  struct Case {
    const char *name;
    std::vector<uint8_t> body;
    const char *reply;
    int want;
    const char *cfg;
    const char *calls;  // of update_olm_cfg.sh
  } cases[] = {
      {"add", Olm("add", "10.0.0.1@10.0.0.2"), "", 0, "[OLM]\ncm_ip_list=10.0.0.1@10.0.0.2\n", ""},
      {"bytes beyond the body are ignored", Olm("add", "10.0.0.3", 7), "", 0, "[OLM]\ncm_ip_list=10.0.0.3\n", ""},
      {"Add", Olm("Add", "10.0.0.1"), "", 0, "", ""},
      {"add with a blank", Olm("add ", "10.0.0.1"), "", 0, "", ""},
      {"delete", Olm("delete", "10.0.0.1"), "", 0, "", "update_olm_cfg.sh [delete_cm_ip_list]\n"},
      {"delete fails", Olm("delete", ""), "update_olm_cfg.sh * result=1;value=;", DA_FAIL, "",
       "update_olm_cfg.sh [delete_cm_ip_list]\n"},
      {"1539 bytes", [] { auto b = Olm("add", "10.0.0.1"); b.pop_back(); return b; }(), "", DA_ERR_PARA, "", ""},
      {"illegal component type", Olm("add", "10.0.0.1", 0, "dr!"), "", DA_ERR_PARA, "", ""},
      {"a list the file cannot hold", Olm("add", "10.0.0.1;reboot"), "", DA_ERR_WRITE_NORVANE_FILE, "", ""},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    root_.Write(kCmCfg, "");
    Replies(c.reply);
    ClearCalls();
    EXPECT_EQ(Run(norvane_agent_update_olm_cfg_for_cm_ip_list, c.body), c.want);
    EXPECT_EQ(Cm(), c.cfg);
    EXPECT_EQ(CallsOf("update_olm_cfg.sh"), c.calls);
  }
}

// The request names the file both commands write into, as root: only a file in one of the product's
// configuration folders is written. Anything else answers the parameter error, writes nothing and
// restarts nothing.
TEST_F(ClusterCmd, ConfigPathOutsideTheConfigurationFoldersIsRefused) {
  const std::string kVictim = "root:x:0:0:root:/root:/bin/bash\n";
  // The folders are created for real because the handlers resolve them: without notconfig the
  // refusal would come from a missing folder instead of from its name.
  for (const char *dir : {"/etc", "/opt/norvane/service/dr/cm/notconfig", "/opt/norvane/infrastructure/olm/OLX/config"}) {
    std::filesystem::create_directories(root_.Path(dir));
  }
  root_.Write("/etc/passwd", kVictim, 0644);
  // Old links are removed first, since creating a link over an existing name throws. remove_all
  // takes away the link itself and does not follow it into etc. Both links point into the test
  // root, so the machine's own passwd file is never involved.
  std::filesystem::remove_all(root_.Path("/opt/norvane/service/dr/etc_link"));
  std::filesystem::create_directory_symlink(root_.Path("/etc"), root_.Path("/opt/norvane/service/dr/etc_link"));
  std::filesystem::remove(root_.Path("/opt/norvane/service/dr/cm/config/out.cfg"));
  std::filesystem::create_symlink(root_.Path("/etc/passwd"), root_.Path("/opt/norvane/service/dr/cm/config/out.cfg"));
  root_.Write("/opt/norvane/service/dr/cm/notconfig/cm.cfg", "", 0644);
  // Each path fails for its own reason. The six ".." steps climb exactly the six folders from /opt
  // down to config. out.cfg sits in a proper configuration folder, so only the look at the file
  // link can stop it, and the path through missing ends in config but cannot be resolved.
  const char *refused[] = {
      "/etc/passwd",
      "/opt/norvane/service/dr/cm/config/../../../../../../etc/passwd",
      "/opt/norvane/service/dr/cm/config/out.cfg",     // a file link leading out
      "/opt/norvane/service/dr/etc_link/passwd",       // a folder link leading out
      "/opt/norvane/service/dr/cm/notconfig/cm.cfg",   // under the product, but no configuration folder
      "opt/norvane/service/dr/cm/config/cm.cfg",       // relative
      "/opt/norvane/service/dr/cm/config/",            // a folder
      "/opt/norvane/service/dr/cm/missing/config/cm.cfg",
  };
  for (const char *path : refused) {
    SCOPED_TRACE(path);
    root_.Write(kCmCfg, "");
    ClearCalls();
    // Both writing commands get the same path, so a handler that skipped the check would show up
    // here even if the other kept it.
    EXPECT_EQ(Run(norvane_agent_flush_zk_url_for_component,
                  Flush("dr", "cm", "SN-1", "10.0.0.9:2181", -1, "ZK", path)),
              DA_ERR_PARA);
    Body olm;
    olm.Text("add", 32).Text("dr", 64).Text("olm", 32).U32(1).Fill(64).Text("OLM", 64).Text(path, 256).Text("10.0.0.1", 1024);
    EXPECT_EQ(Run(norvane_agent_update_olm_cfg_for_cm_ip_list, olm.bytes()), DA_ERR_PARA);
    EXPECT_EQ(root_.Read("/etc/passwd"), kVictim);
    EXPECT_EQ(Cm(), "");
    EXPECT_EQ(CallsOf("dr_cm.sh"), "");
  }
  // The service-node monitor's own configuration folder is one of them.
  const std::string olm_cfg = "/opt/norvane/infrastructure/olm/OLX/config/olm.cfg";
  // The counterpart to the refusals: a check that turned everything down would pass the loop above
  // but fail here.
  root_.Write(olm_cfg, "");
  Body olm;
  olm.Text("add", 32).Text("dr", 64).Text("olm", 32).U32(1).Fill(64).Text("OLM", 64).Text(olm_cfg, 256).Text("10.0.0.1", 1024);
  EXPECT_EQ(Run(norvane_agent_update_olm_cfg_for_cm_ip_list, olm.bytes()), 0);
  EXPECT_EQ(root_.Read(olm_cfg), "[OLM]\ncm_ip_list=10.0.0.1\n");
}

TEST_F(ClusterCmd, ProcessClusterAction) {
  // The full path under the test root is sent, as the handler compares the script with its white
  // list without adding the root itself.
  const std::string script = root_.Path("/opt/norvane/service/dr/cm/script/dr_cm.sh");
  struct Case {
    const char *name;
    std::vector<uint8_t> body;
    const char *reply;
    int want;
    const char *calls;  // of dr_cm.sh
  } cases[] = {
      {"the action as one argument", Action("cm", "check ok; reboot", script), "", 0, "dr_cm.sh [check ok; reboot]\n"},
      {"the script's own status", Action("cm", "check", script), "dr_cm.sh check result=5;value=x;", 5, "dr_cm.sh [check]\n"},
      {"one character off the white list", Action("cm", "check", script.substr(0, script.size() - 1)), "", DA_ERR_PARA, ""},
      {"a script outside the white list", Action("cm", "check", root_.Path("/tmp/dr_cm.sh")), "", DA_ERR_PARA, ""},
      {"illegal process type", Action("c-m", "check", script), "", DA_ERR_PARA, ""},
      {"415 bytes", [&] { auto b = Action("cm", "check", script); b.pop_back(); return b; }(), "", DA_ERR_PARA, ""},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    Replies(c.reply);
    ClearCalls();
    EXPECT_EQ(Run(norvane_agent_handle_process_cluster, c.body), c.want);
    EXPECT_EQ(CallsOf("dr_cm.sh"), c.calls);
  }
}

}  // namespace
