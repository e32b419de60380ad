// PCIe events: the pending list and its thread's pass, the media lookup through the stand-in pcie_op.sh,
// the alarm in the journal and the notice at a stand-in management service.
#include "network_subhealth/pcie_event.h"

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "config/oru_sys_val.h"
#include "manager/stand_in_manager.h"
#include "network_subhealth/dev_stat_map.h"
#include "network_subhealth/pcie_event_list.h"
#include "utility/nrv_schedule_clock.h"

namespace {

std::vector<std::string> g_handled;
int g_handle_rc = 0;
int RecordHandler(const devmon_rsp_PCIe_msg *m) {
  g_handled.push_back(std::string(m->pcie_id) + "=" + std::to_string(m->speed_down & 1u));
  return g_handle_rc;
}

void PutPcie(const std::string &id, uint32_t speed_down) {
  sub_health_device_stat r{};
  r.dev_type = DEV_TYPE_PCIE;
  snprintf(r.dev_stat.pcie_stat.pcie_id, sizeof(r.dev_stat.pcie_stat.pcie_id), "%s", id.c_str());
  r.dev_stat.pcie_stat.speed_down = speed_down;
  r.need_alarm = 1;
  ASSERT_EQ(dev_stat_map_put(&r), 0);
}

class PcieEventList : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(dev_stat_map_init(), 0);
    pcie_msg_list_clear();
    g_handled.clear();
    g_handle_rc = 0;
  }
  void TearDown() override {
    clear_g_sys_dev_map_info();
    pcie_msg_list_clear();
  }
};

TEST_F(PcieEventList, AFaultIsHandledAgainUntilARecoveryIs) {
  PutPcie("0000:3b:00.0", 0x80000001u);
  operation_alarm_on_pcie();
  EXPECT_EQ(device_pcie_event_pass(RecordHandler), 1);
  EXPECT_EQ(device_pcie_event_pass(RecordHandler), 1);  // a handled fault stays pending
  PutPcie("0000:3b:00.0", 0x80000000u);
  operation_alarm_on_pcie();
  {
    std::lock_guard<std::mutex> lk(g_pcie_msg_list.p_lock);
    EXPECT_EQ(g_pcie_msg_list.pcie_head.size(), 1u);  // the same id reuses its entry
  }
  EXPECT_EQ(device_pcie_event_pass(RecordHandler), 1);
  EXPECT_EQ(device_pcie_event_pass(RecordHandler), 0);
  EXPECT_EQ(g_handled, (std::vector<std::string>{"0000:3b:00.0=1", "0000:3b:00.0=1", "0000:3b:00.0=0"}));
}

TEST_F(PcieEventList, ARecoveryOvertakenByAFaultStaysPending) {
  PutPcie("0000:3b:00.0", 0x80000000u);
  operation_alarm_on_pcie();
  static std::atomic<bool> once;
  once = false;
  // While the recovery is handled, a new fault for the id arrives.
  EXPECT_EQ(device_pcie_event_pass([](const devmon_rsp_PCIe_msg *) {
              if (!once.exchange(true)) (void)update_pcie_msg_by_pcie_id("0000:3b:00.0", 0x80000001u);
              return 0;
            }),
            1);
  EXPECT_EQ(device_pcie_event_pass(RecordHandler), 1);
  EXPECT_EQ(g_handled, std::vector<std::string>{"0000:3b:00.0=1"});
}

TEST_F(PcieEventList, AFailedHandlingStaysPendingAndAPassTakes1024) {
  g_handle_rc = 1;
  PutPcie("0000:3b:00.0", 0x80000000u);
  operation_alarm_on_pcie();
  EXPECT_EQ(device_pcie_event_pass(RecordHandler), 1);
  EXPECT_EQ(device_pcie_event_pass(RecordHandler), 1);
  pcie_msg_list_clear();
  for (int i = 0; i < 1030; ++i) {
    sub_health_device_stat r{};
    r.dev_type = DEV_TYPE_PCIE;
    snprintf(r.dev_stat.pcie_stat.pcie_id, sizeof(r.dev_stat.pcie_stat.pcie_id), "0000:%04x:00.0", i);
    ASSERT_EQ(add_pcie_msg_to_list(&r), 0);
  }
  g_handle_rc = 0;
  EXPECT_EQ(device_pcie_event_pass(RecordHandler), 1024);
  EXPECT_EQ(device_pcie_event_pass(RecordHandler), 6);
}

class PcieEvent : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.laid());
    saved_ = g_agent_sys_val;
    ASSERT_TRUE(mgr_.Start(nrv_test::ManagerOptions())) << mgr_.Error();
    g_agent_sys_val.connect_timeout = 2;
    g_agent_sys_val.sent_recv_manage_timeout = 2;
    g_agent_sys_val.norvane_openssl_switch = 0;
    snprintf(g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip), "127.0.0.2");
    g_agent_sys_val.manager_port = mgr_.port();
    snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "10.0.0.7");
    root_.AddReply(
        "norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_storage_ip_and_type result=0;value=192.168.20.11=4;");
    nrv_set_schedule_second_ms(10);  // the alarm's retries 1 s apart take 10 ms
  }
  void TearDown() override {
    nrv_set_schedule_second_ms(0);
    mgr_.Stop();
    g_agent_sys_val = saved_;
  }
  std::vector<std::string> Journal() const {
    std::vector<std::string> v;
    std::istringstream in(root_.Read("/var/log/alarm_journal"));
    for (std::string line; std::getline(in, line);) v.push_back(line);
    return v;
  }
  static std::string Details(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(i % 3) + "|ESN" + std::to_string(i);
    return s;
  }

  conf_test::Root root_{conf_test::Lay::kConf};
  nrv_test::StandInManager mgr_;
  agent_sys_val saved_{};
};

// Each case runs the stand-in script once; on a loaded machine the table takes several seconds.
TEST_F(PcieEvent, MediaLookup) {
  struct Case {
    const char *name;
    std::string reply;
    int rc;
    size_t media;
  } cases[] = {
      {"two media", "result=0;value=num=2@details=1|ESNA,2|ESNB@;", 0, 2},
      {"none", "result=0;value=num=0@details=@;", 0, 0},
      {"130 details keep 128", "result=0;value=num=130@details=" + Details(130) + "@;", 0, 128},
      {"trailing comma", "result=0;value=num=2@details=1|ESNA,2|ESNB,@;", 1, 0},
      {"no details part", "result=0;value=num=2;", 1, 0},
      {"script failure", "result=1;value=busy;", 1, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    root_.AddReply("pcie_op.sh query_device_info?0000:3b:00.0 " + c.reply);
    device_info info;
    strcpy(info.pcie_id, "0000:3b:00.0");
    EXPECT_EQ(query_device_info(&info), c.rc);
    EXPECT_EQ(info.esns.size(), c.media);
    if (c.media == 2) {
      EXPECT_EQ(info.esns[1].media_type, 2);
      EXPECT_STREQ(info.esns[1].esn, "ESNB");
    }
  }
}

TEST_F(PcieEvent, SpeedDownRaisesTheAlarmAndSendsTheNotice) {
  root_.AddReply("pcie_op.sh query_device_info* result=0;value=num=2@details=1|ESNA,2|ESNB@;");
  devmon_rsp_PCIe_msg ev{};
  strcpy(ev.pcie_id, "0000:3b:00.0123456789");
  ev.speed_down = 0x80000001u;
  EXPECT_EQ(handle_device_pcie_event(&ev), 0);
  auto j = Journal();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_NE(j[0].find("type=raise(0) id=0x1EA620001"), std::string::npos) << j[0];
  EXPECT_NE(j[0].find("level=1 cause=105"), std::string::npos);
  EXPECT_NE(j[0].find("moc=\"Server\""), std::string::npos);
  EXPECT_NE(j[0].find("location=\"10.0.0.7;0000:3b:00.0123456789\""), std::string::npos);
  EXPECT_NE(j[0].find("additional=\"Storage Device\""), std::string::npos);
  auto reqs = mgr_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].type, 3u);
  ASSERT_EQ(reqs[0].body.size(), 410u);
  net_subhealth_event_nofity_v52_t head;
  memcpy(&head, reqs[0].body.data(), sizeof(head));
  EXPECT_EQ(std::string(head.local_storage_ip).rfind("192.168.20.11", 0), 0u) << head.local_storage_ip;
  EXPECT_EQ(head.event_type, 1u);
  EXPECT_STREQ(head.event_notify.pcie.pcie_id, "0000:3b:00.0123");  // 15 characters
  EXPECT_EQ(head.event_notify.pcie.pcie_fault_type, 1);
  EXPECT_EQ(head.event_notify.pcie.num, 2);
  net_sub_health_esn_t second;
  memcpy(&second, reqs[0].body.data() + 280 + 65, sizeof(second));
  EXPECT_EQ(second.media_type, 2);
  EXPECT_STREQ(second.esn, "ESNB");
}

TEST_F(PcieEvent, OutcomesByMediaAndAnswers) {
  struct Case {
    const char *name;
    uint32_t speed_down;
    const char *media;    // pcie_op.sh answer
    int refuse;           // refused alarm sends
    uint32_t mgr_status;  // the service's answer
    int want_rc;          // 0 handled
    size_t alarms, notices;
  } cases[] = {
      {"normal, no media: clear only", 0x80000000u, "result=0;value=num=0@details=@;", 0, 0, 0, 1, 0},
      {"speed-down, no media: nothing", 0x80000001u, "result=0;value=num=0@details=@;", 0, 0, 0, 0, 0},
      {"lookup fails: nothing, pending", 0x80000001u, "result=1;value=x;", 0, 0, 1, 0, 0},
      {"four refusals: notice still sent", 0x80000001u, "result=0;value=num=1@details=1|E@;", 4, 0, 0, 0, 1},
      {"three refusals: sent on the fourth", 0x80000001u, "result=0;value=num=1@details=1|E@;", 3, 0, 0, 1, 1},
      {"service refuses the notice", 0x80000000u, "result=0;value=num=1@details=1|E@;", 0, 7, 7, 1, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    conf_test::WriteFile(root_.Path("/var/log/alarm_journal"), "");
    if (c.refuse) root_.Write("/var/log/alarm_refuse", std::to_string(c.refuse));
    root_.AddReply(std::string("pcie_op.sh query_device_info* ") + c.media);
    mgr_.SetAnswer(3, nrv_test::ManagerAnswer::Status(c.mgr_status));
    size_t before = mgr_.Requests().size();
    devmon_rsp_PCIe_msg ev{};
    strcpy(ev.pcie_id, "0000:5e:00.0");
    ev.speed_down = c.speed_down;
    EXPECT_EQ(handle_device_pcie_event(&ev), c.want_rc);
    EXPECT_EQ(Journal().size(), c.alarms);
    EXPECT_EQ(mgr_.Requests().size() - before, c.notices);
  }
}

}  // namespace
