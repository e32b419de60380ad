// The component process query (0xF31/0x519) and the node check (0xF4B) on the real monitor registry
// and the stand-in scripts. The node-check table runs one stand-in script per case: a few seconds.
#include <gtest/gtest.h>
#include <string.h>

#include "component_monitor/component_mon.h"
#include "component_monitor/component_test_support.h"
#include "config/agent_ip.h"
#include "config/oru_sys_val.h"
#include "rep/component_query.h"
#include "utility/norvane_agent_err.h"

namespace {

using rtc_test::Body;
using rtc_test::Call;

std::vector<uint8_t> Asker(const std::string &ip, size_t width = 64) {
  Body b;
  b.Text(ip, width);
  return b.bytes();
}

std::vector<uint8_t> Check(const std::string &ct, nrv_u32 cluster, const std::string &pt, nrv_s16 nodeid,
                           size_t extra = 0) {
  Body b;
  b.Text(ct, 64).U32(cluster).Text(pt, 32).Fill(64).Raw(&nodeid, 2).Fill(extra);
  return b.bytes();
}

struct Listed {
  std::string type;
  nrv_u32 cluster;
  std::string pt, para, status;
  bool operator==(const Listed &o) const {
    return type == o.type && cluster == o.cluster && pt == o.pt && para == o.para && status == o.status;
  }
};
std::ostream &operator<<(std::ostream &os, const Listed &l) {
  return os << l.type << "/" << l.cluster << "/" << l.pt << "/" << l.para << "/" << l.status;
}

class ComponentQuery : public comp_test::Fixture {
 protected:
  void SetUp() override {
    comp_test::Fixture::SetUp();
    component_mon_init();
    g_agent_sys_val.manager_ip_family = IP_FAMILY_IPV4;
    snprintf(g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip), "10.1.1.5");
  }
  void TearDown() override {
    TEST_component_mon_clear();
    g_agent_sys_val.manager_ip[0] = '\0';
    g_agent_sys_val.manager_ip_family = IP_FAMILY_IPV4;
    comp_test::Fixture::TearDown();
  }
  void Add(process_logo logo, int is_monitor = 0, int status = PROCESS_RUNING) {
    ASSERT_EQ(component_mon_add_process(&logo, 0), 0);
    component_mon_lock();
    component_process *rec = nullptr;
    ASSERT_EQ(hb_get_process(&logo, &rec), 0);
    rec->is_monitor = is_monitor;
    rec->status = status;
    component_mon_unlock();
  }
  int Query(std::vector<uint8_t> body, std::vector<Listed> *out = nullptr) {
    Call call(0xF31, 0, std::move(body));
    norvane_agent_query_component_info(&call.req, &call.rsp);
    if (out != nullptr) {
      out->clear();
      nrv_u32 count = 0;
      if (call.rsp.length >= 4) memcpy(&count, call.rsp.value, 4);
      EXPECT_EQ(call.rsp.length, call.rsp.status == 0 ? 4 + 196 * count : 0u);
      for (nrv_u32 i = 0; i < count && call.rsp.length == 4 + 196 * count; ++i) {
        process_info_q q{};
        memcpy(&q, call.rsp.value + 4 + 196 * i, sizeof(q));
        out->push_back({q.component_type, q.clusterId, q.process_type, q.para, q.status});
        // Every field is zero behind its text.
        Body want;
        want.Text(q.component_type, 64).U32(q.clusterId).Text(q.process_type, 32).Text(q.para, 64).Text(q.status, 32);
        EXPECT_EQ(memcmp(want.bytes().data(), call.rsp.value + 4 + 196 * i, 196), 0) << out->back();
      }
    }
    return call.rsp.status;
  }
  int CheckStatus(std::vector<uint8_t> body) {
    Call call(0xF4B, 0, std::move(body));
    norvane_agent_check_component_process(&call.req, &call.rsp);
    EXPECT_EQ(call.rsp.length, 0u);
    return call.rsp.status;
  }
};

TEST_F(ComponentQuery, ListsMonitoredProcessesThenCloudBackup) {
  std::vector<Listed> got;
  // Nothing monitored, no cloud-backup answer: a count of 0.
  root_.AddReply("norvane_agent_handle.sh cloudbackup?status result=1;value=;");
  ASSERT_EQ(Query(Asker("127.0.0.1"), &got), 0);
  EXPECT_TRUE(got.empty());

  Add(comp_test::Logo("zk", "1", 1, shell_type));
  Add(comp_test::Logo("cm", "2", 1, shell_type), 0, PROCESS_NORUNING);
  Add(comp_test::Logo("cm", "3", 1, shell_type), 1);
  Add(comp_test::Logo("cm", "4", 1, shell_type), 2);
  process_logo other = comp_test::Logo("dms", "9", 4, shell_type);
  snprintf(other.component_type, sizeof(other.component_type), "cloud");
  Add(other, 0, PROCESS_HANG);
  const std::vector<Listed> monitored = {
      {"dr", 1, "zk", "1", "OK"}, {"dr", 1, "cm", "2", "NOK"}, {"cloud", 4, "dms", "9", "NOK"}};
  struct Case {
    const char *reply;
    std::vector<Listed> tail;
  } cases[] = {
      {"result=0;value=5@ls1@OK;", {{"dr", 5, "cloudbackup", "ls1", "OK"}}},
      {"result=0;value=5@ls1@FAIL;", {{"dr", 5, "cloudbackup", "ls1", "NOK"}}},
      {"result=0;value=5@ls1;", {}},
      {"result=0;value=;", {}},
      {"result=1;value=5@ls1@OK;", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reply);
    root_.AddReply(std::string("norvane_agent_handle.sh cloudbackup?status ") + c.reply);
    ASSERT_EQ(Query(Asker("10.1.1.5"), &got), 0);
    std::vector<Listed> want = monitored;
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(got, want);
  }
}

TEST_F(ComponentQuery, RefusesOtherAskersAndLengths) {
  struct Case {
    const char *name;
    std::vector<uint8_t> body;
    int family;
  } cases[] = {
      {"63 bytes", Asker("127.0.0.1", 63), IP_FAMILY_IPV4},
      {"65 bytes", Asker("127.0.0.1", 65), IP_FAMILY_IPV4},
      {"a trailing blank", Asker("127.0.0.1 "), IP_FAMILY_IPV4},
      {"another spelling", Asker("127.000.0.1"), IP_FAMILY_IPV4},
      {"another address", Asker("10.1.1.6"), IP_FAMILY_IPV4},
      {"IPv4 loop-back on an IPv6 manager", Asker("127.0.0.1"), IP_FAMILY_IPV6},
      {"empty", Asker(""), IP_FAMILY_IPV4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_agent_sys_val.manager_ip_family = c.family;
    ClearCalls();
    EXPECT_EQ(Query(c.body), DA_ERR_PARA);
    EXPECT_EQ(root_.Calls(), "");
  }
  g_agent_sys_val.manager_ip_family = IP_FAMILY_IPV6;
  EXPECT_EQ(Query(Asker("::1")), 0);
  norvane_agent_req_hdr req{};
  norvane_agent_rsp_hdr rsp{};
  norvane_agent_query_component_info(&req, &rsp);
  EXPECT_EQ(rsp.status, DA_ERR_PARA);
}

TEST_F(ComponentQuery, NodeCheck) {
  Add(comp_test::Logo("cm", "2", 1, shell_type));
  struct Case {
    const char *name;
    std::vector<uint8_t> body;
    const char *reply;  // "" the stand-in's plain 0
    int want;
    const char *calls;  // the monitor script's calls, root taken out
  } cases[] = {
      {"monitored process by id", Check("dr", 1, "cm", 2), "", DA_ERR_CHECK_SERVICE_NODE, ""},
      {"monitored type in the cluster", Check("dr", 1, "cm", -1), "", DA_ERR_CHECK_SERVICE_NODE, ""},
      {"monitored type in any cluster", Check("dr", 0xFFFFFFFFu, "cm", -1), "", DA_ERR_CHECK_SERVICE_NODE, ""},
      {"free process", Check("dr", 1, "cm", 3), "", 0,
       "component_process_monitor.sh [check_id] [/opt/kelvane/agent/conf/componentConfig/agentMonitor_dr_1] [cm] [3]\n"},
      {"process id -2 is an id", Check("dr", 1, "cm", -2), "", 0,
       "component_process_monitor.sh [check_id] [/opt/kelvane/agent/conf/componentConfig/agentMonitor_dr_1] [cm] [-2]\n"},
      {"free type in another cluster", Check("dr", 2, "cm", -1), "", 0,
       "component_process_monitor.sh [check_type] [/opt/kelvane/agent/conf/componentConfig/agentMonitor_dr_2] [cm] [2] "
       "[dr]\n"},
      {"free type anywhere", Check("dr", 0xFFFFFFFFu, "zk", -1), "", 0,
       "component_process_monitor.sh [check_type_no_cluster_id] [zk] [dr]\n"},
      {"configuration left on disk", Check("dr", 1, "zk", 1),
       "component_process_monitor.sh check_id* result=1;value=exist;", DA_ERR_CHECK_SERVICE_NODE,
       "component_process_monitor.sh [check_id] [/opt/kelvane/agent/conf/componentConfig/agentMonitor_dr_1] [zk] [1]\n"},
      {"a silent script", Check("dr", 0xFFFFFFFFu, "zk", -1), "component_process_monitor.sh check_type_no* exit=7 ",
       DA_ERR_CHECK_SERVICE_NODE, "component_process_monitor.sh [check_type_no_cluster_id] [zk] [dr]\n"},
      {"any cluster needs node id -1", Check("dr", 0xFFFFFFFFu, "zk", 1), "", DA_ERR_PARA, ""},
      {"167 bytes", Check("dr", 1, "zk", 1, 1), "", DA_ERR_PARA, ""},
      {"165 bytes", [] { auto b = Check("dr", 1, "zk", 1); b.pop_back(); return b; }(), "", DA_ERR_PARA, ""},
      {"illegal component type", Check("d$r", 1, "zk", 1), "", DA_ERR_ANALYZE_REQ_HDR, ""},
      {"illegal process type", Check("dr", 1, "zk;reboot", 1), "", DA_ERR_ANALYZE_REQ_HDR, ""},
      {"process type of 32 characters", Check("dr", 1, std::string(32, 'z'), 1), "", 0,
       "component_process_monitor.sh [check_id] [/opt/kelvane/agent/conf/componentConfig/agentMonitor_dr_1] "
       "[zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz] [1]\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    root_.Write("/replies", std::string(c.reply) + "\n", 0644);
    ClearCalls();
    EXPECT_EQ(CheckStatus(c.body), c.want);
    EXPECT_EQ(CallsRelOf("component_process_monitor.sh"), c.calls);
  }
}

}  // namespace
