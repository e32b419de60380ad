// The result-callback relay on the client's pools and the managers (no scheduling threads: posted
// messages wait in their manager's queue until the managers stop).
#include "cm_client_inner_msg.h"

#include <gtest/gtest.h>

#include <vector>

#include "cm_client_mem.h"
#include "common/cm_big_lock.h"
#include "common/cm_test_util.h"
#include "msg/cm_msg_head.h"

namespace {

// Checks the result-callback relay from both ends: posts are counted in the CONNECT manager's
// queue, and the handler is called directly with hand-made records. Record is the callback used
// throughout; it saves its arguments, and whether the big lock was held, in g_got, which SetUp
// empties before each test.
struct Got {
  void *ctx;
  int32 result;
  bool in_big_lock;
};
std::vector<Got> g_got;

void Record(void *ctx, int32 result) {
  g_got.push_back({ctx, result, cm_test::holds_big_lock()});
}

class CmClientInnerMsg : public ::testing::Test {
 protected:
  void SetUp() override {
    g_got.clear();
    // The pools come first, then the managers, then the rows registered with them.
    ASSERT_EQ(0, cm_client_init_mem(1));
    ASSERT_EQ(0, cm_msg_mgr_global_init());
    ASSERT_EQ(0, cm_regClientInnerMsg());
  }
  void TearDown() override {
    // Messages still queued keep their pool slots until the managers stop, so the pools are closed
    // last.
    cm_msg_mgr_global_fini();
    EXPECT_EQ(0, cm_client_fini_mem());
  }
  static u32 waiting() { return get_cm_msg_mgr(CM_MSG_CONNECT)->msg_count; }
  static void handle(CM_RESULT_CB_S rec, u32 len = sizeof(CM_RESULT_CB_S)) {
    // The handler unlocks and relocks around the callback, so it must be entered with the lock
    // held.
    CM_BIG_LOCK();
    cmc_notifyResultCallbackToClient(reinterpret_cast<char *>(&rec), len, nullptr);
    CM_BIG_UNLOCK();
  }
  cm_test::FreshClock clock_;
  cm_test::CmLog log_;
};

TEST_F(CmClientInnerMsg, ResultPostsMergeWhileWaitingAndStopAtThePool) {
  int ctx[22] = {};
  cmc_sendResultCbToInnerThread(Record, &ctx[0], 0);
  cmc_sendResultCbToInnerThread(Record, &ctx[0], 0);
  EXPECT_EQ(1u, waiting()) << "an equal post still waiting is dropped";
  cmc_sendResultCbToInnerThread(Record, &ctx[0], 5);
  EXPECT_EQ(2u, waiting()) << "another result is another message";
  // 19 further contexts on top of the 2 waiting messages give 21.
  for (int i = 1; i < 20; ++i) cmc_sendResultCbToInnerThread(Record, &ctx[i], 0);
  EXPECT_EQ(21u, waiting());
  EXPECT_EQ(0u, log_.count("post resultCb failed"));
  cmc_sendResultCbToInnerThread(Record, &ctx[21], 0);
  EXPECT_EQ(21u, waiting()) << "the pool holds 21";
  EXPECT_EQ(1u, log_.count("post resultCb failed, ret=-101"));
  EXPECT_TRUE(g_got.empty());
}

TEST_F(CmClientInnerMsg, HandlerCallsOutsideTheBigLockAndSkipsWhatItCannotCall) {
  int ctx = 0;
  handle({Record, &ctx, -7});
  ASSERT_EQ(1u, g_got.size());
  EXPECT_EQ(&ctx, g_got[0].ctx);
  EXPECT_EQ(-7, g_got[0].result);
  EXPECT_FALSE(g_got[0].in_big_lock);

  handle({nullptr, &ctx, 0});
  EXPECT_EQ(1u, log_.count("resultCb is null"));
  // 8 bytes is below the record's 24, so the length check rejects it before the callback is read.
  handle({Record, &ctx, 0}, 8);
  EXPECT_EQ(1u, log_.count("is short"));
  CM_BIG_LOCK();
  cmc_notifyResultCallbackToClient(nullptr, 0, nullptr);
  CM_BIG_UNLOCK();
  EXPECT_EQ(1u, log_.count("is null or bufLen(0) is 0."));
  EXPECT_EQ(1u, g_got.size());
}

}  // namespace
