// A fault-injection point of the name-service client, armed by the trace-point library's in-process
// call: the send it replaces fails with the armed code, and the request ends through the
// deferred-failure timer, once; the next request goes out as usual. The name-service runtime runs on
// the fake clock against fake name-service servers over loop-back.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/cm_client_hooks.h"
#include "cm_tp.h"
#include "fake_ns/fake_ns_server.h"
#include "halix.h"
#include "ns_client/ns_client_test_util.h"

namespace {

using namespace ns_test;

class CmcNsTracePoint : public ::testing::Test {
 protected:
  void SetUp() override {
    // The runtime's first open registers the name-service points through the hook table.
    CMC_UPCALLS_S up = *cmc_get_upcalls();
    up.reg_ns_trace_points = &regNsClientTracePoint;
    up.unreg_ns_trace_points = &unRegNsClientTracePoint;
    cmc_set_upcalls(&up);
    static u32 base = 700;
    base += 10;
    std::string hosts;
    for (u32 i = 0; i < 3; ++i) {
      servers_.push_back(std::make_unique<nrv_test::FakeNsServer>(tree_));
      ASSERT_TRUE(servers_.back()->Start(base + i));
      hosts += (i > 0 ? "," : "") + std::to_string(base + i) + ":" + servers_.back()->url();
    }
    h_ = OpenHandle(hosts);
    ASSERT_NE(0u, h_);
  }
  void TearDown() override {
    (void)HALIX_ZOV_deactiveTracePoint(392, kPoint);
    if (h_ != 0) {
      EXPECT_EQ(0, ns_close(h_));
    }
    for (auto &s : servers_) s->Stop();
  }

  static constexpr const char *kPoint = "CM_NS_SND_MSG_392_2_1";
  tvax_test::FakeClock &clock_ = ProcessClock();
  std::shared_ptr<nrv_test::FakeNsTree> tree_ = std::make_shared<nrv_test::FakeNsTree>();
  std::vector<std::unique_ptr<nrv_test::FakeNsServer>> servers_;
  ns_hdl_t h_ = 0;
};

TEST_F(CmcNsTracePoint, ArmedSendEndsThroughTheDeferredFailureTimerOnce) {
  Heard usual;
  ASSERT_EQ(0, ns_getAsyn(h_, "/k", HearGet, &usual));
  ASSERT_TRUE(usual.await(1));
  ASSERT_NE(4, usual.got()[0]);

  ASSERT_EQ(0, HALIX_ActivateTracePoint(kPoint, HALIX_TP_TYPE_CALLBACK, "-101", 1));
  Heard failed;
  ASSERT_EQ(0, ns_getAsyn(h_, "/k", HearGet, &failed));
  EXPECT_EQ(0u, failed.count()) << "nothing before the timer";
  ASSERT_TRUE(clock_.wait_sleepers(1));
  clock_.advance_us(2100000);
  ASSERT_TRUE(failed.await(1));
  EXPECT_EQ(4, failed.got()[0]);

  // The point acted once: the next request is answered as the first was.
  Heard again;
  ASSERT_EQ(0, ns_getAsyn(h_, "/k", HearGet, &again));
  ASSERT_TRUE(again.await(1));
  EXPECT_EQ(usual.got()[0], again.got()[0]);
  EXPECT_EQ(1u, failed.count()) << "the failed request ended once";
}

}  // namespace
