#include <gtest/gtest.h>

#include "component_monitor/component_hb.h"
#include "component_monitor/component_test_support.h"

namespace {

// Before the service step made the FIFO table every operation fails cleanly and makes nothing.
class HbWithoutTable : public comp_test::Fixture {
 protected:
  void SetUp() override {
    comp_test::Fixture::SetUp();
    TEST_component_hb_reset();
  }
};

TEST_F(HbWithoutTable, EveryOperationFails) {
  process_logo cm = comp_test::Logo("cm", "1");
  core_agent_msg_t hb{};
  EXPECT_EQ(component_hb_add_mon(&cm, nullptr, nullptr), 1);
  EXPECT_EQ(component_create_fifo(&cm), 1);
  EXPECT_EQ(component_hb_get(3, &hb), 1);
  EXPECT_EQ(component_hb_del_mon(&cm), 0);
  EXPECT_EQ(CallsRel(), "");
}

}  // namespace
