// Test support of the alarm tests: a sandbox root with the stand-in scripts and the alarm list file,
// the node's settings for the alarm senders, and readers of the alarm journal and the raised-alarm list.
// Test code only.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "alarm/oru_agent_alarm.h"
#include "config/oru_sys_val.h"
#include "utility/oru_dir.h"
#include "utility/oru_list.h"
#include "utility/oru_test_sandbox.h"

namespace alarm_test {

inline constexpr const char *kAlarmInfoFile = "/opt/kelvane/agent/conf/oru_alarm_info";

class AlarmRoot : public testing::Test {
 protected:
  void SetUp() override {
    root_ = std::make_unique<oru_test::SandboxRoot>(
        std::initializer_list<const char *>{"10-tree.sh", "20-scripts.sh", "32-log-conf.sh", "36-alarm-info.sh"});
    ASSERT_TRUE(root_->laid());
    ASSERT_EQ(oru_dir_init(), 0);
    TEST_oru_alarm_list_clear();
    saved_ = g_agent_sys_val;
    SetNodeIp("192.0.2.10", 0);
  }
  void TearDown() override {
    TEST_oru_alarm_list_clear();
    g_agent_sys_val = saved_;
    root_.reset();
    (void)oru_dir_init();
  }

  static void SetNodeIp(const char *ip, int family) {
    std::memset(g_agent_sys_val.node_manager_ip, 0, sizeof g_agent_sys_val.node_manager_ip);
    std::strncpy(g_agent_sys_val.node_manager_ip, ip, sizeof g_agent_sys_val.node_manager_ip - 1);
    g_agent_sys_val.manager_ip_family = family;
  }

  std::vector<std::string> Journal() const {
    std::vector<std::string> lines;
    std::ifstream in(root_->Path(FML_ALARM_JOURNAL));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  // The calls of one stand-in script, in order.
  std::vector<std::string> CallsOf(const std::string &script) const {
    std::vector<std::string> lines;
    std::ifstream in(root_->Path("/calls"));
    for (std::string l; std::getline(in, l);) {
      if (l.rfind(script + " ", 0) == 0) lines.push_back(l);
    }
    return lines;
  }

  // The raised-alarm list as (id, key, status) triples, in list order.
  static std::vector<std::pair<long long, std::string>> Listed(std::vector<int> *statuses = nullptr) {
    std::vector<std::pair<long long, std::string>> out;
    pthread_mutex_lock(&g_alarm_lock);
    for (list_head_t *p = g_alarm_list.next; p != &g_alarm_list; p = p->next) {
      const alarm_info &a = list_entry(p, alarm_info_list, head)->alarm_info;
      out.emplace_back(a.alarm_id, a.key);
      if (statuses != nullptr) statuses->push_back(a.status);
    }
    pthread_mutex_unlock(&g_alarm_lock);
    return out;
  }

  std::unique_ptr<oru_test::SandboxRoot> root_;
  agent_sys_val saved_{};
};

}  // namespace alarm_test
