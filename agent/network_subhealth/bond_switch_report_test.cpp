// The bond switch report against a stand-in management service on loop-back.
#include "network_subhealth/bond_switch_report.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>

#include <string>

#include "core/manage_link_test_fixture.h"

namespace {

using nrv_outbound_test::ManageLink;
class BondSwitchReport : public ManageLink {};
using nrv_test::ManagerAnswer;

std::string Field(const std::string &text, size_t width) {
  std::string f(width, '\0');
  memcpy(&f[0], text.data(), std::min(text.size(), width));
  return f;
}

TEST_F(BondSwitchReport, Is164BytesOfType0x840) {
  snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "%s", "10.1.1.5");
  // The name as the bond-member event carries it: a 16-byte field without a terminator.
  ASSERT_EQ(net_bond_switch_event_handler("storagebond0123", 16, "192.168.3.4"), 0);
  auto reqs = mgr_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].type, 0x840u);
  std::string want = std::string("\x01\0\0\0", 4) + Field("storagebond0123", 32) + Field("10.1.1.5", 64) +
                     Field("192.168.3.4", 64);
  EXPECT_TRUE(reqs[0].Text() == want);
  EXPECT_EQ(reqs[0].body.size(), 164u);
}

TEST_F(BondSwitchReport, RefusalsAndFailures) {
  EXPECT_EQ(net_bond_switch_event_handler("", 16, "192.168.3.4"), 1);
  EXPECT_EQ(net_bond_switch_event_handler("bond0", 0, "192.168.3.4"), 1);
  EXPECT_TRUE(mgr_.Requests().empty());  // nothing sent for an empty name
  // A manager that closes without answering: the send's failure is the result.
  ManagerAnswer close;
  close.mode = ManagerAnswer::Mode::kClose;
  mgr_.SetAnswer(0x840, close);
  EXPECT_NE(net_bond_switch_event_handler("bond0", 16, "192.168.3.4"), 0);
}

}  // namespace
