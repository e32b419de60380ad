// The messaging set-up as its users make it: two users, a teardown by the last, a start again.
#include <gtest/gtest.h>
#include "cm_communicate.h"
#include "cm_msg_adapter.h"
#include "cm_msg_layer_test_util.h"
#include "common/cm_thread.h"

namespace cm_msg_communicate_test {

constexpr u32 kLs = 7;
constexpr u32 kServerLs = 21;

// Runs the real set-up on a fake clock and test memory, with the timer started first because the
// layer is brought up on top of it.
class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mem_.ok());
    ASSERT_EQ(0, cm_timer_init(CM_THREAD_CREATE_WITH_DEFAULT_SIZE));
  }
  void TearDown() override {
    // Stops each user type, whichever of them a test started: a stop for a type without a bit, or
    // with the layer already down, returns 0 and changes nothing. The pool counts below then show
    // whether the layer released its records.
    for (u32 t = 0; t < CM_MSG_USER_TYPE_BUTT; ++t) cm_msg_communicate_finit(t);
    EXPECT_EQ(0u, g_cm_msg_communicate_mgr.startFlag);
    EXPECT_EQ(0, cm_timer_exit());
    EXPECT_EQ(0, mem_.live(CM_MPOOL_adapter_hash_data_s));
    EXPECT_EQ(0, mem_.live(CM_MPOOL_cm_msg_sch_s));
  }

  cm_test::FreshClock clock_;
  cm_layer_test::MsgMemory mem_;
  cm_test::CmLog log_;
};

TEST_F(Setup, TheLastOfTwoUsersTakesTheLayerDownAndItStartsAgain) {
  ASSERT_EQ(0, cm_msg_communicate_init(kLs, 392, nullptr, nullptr, CM_MSG_USER_TYPE_CMC_OM, 0));
  // A different LS and thread choice, yet the call returns 0 without a new set-up, because the
  // layer is running.
  ASSERT_EQ(0, cm_msg_communicate_init(kLs + 1, 392, nullptr, nullptr, CM_MSG_USER_TYPE_NS, 1));
  EXPECT_EQ(1u, log_.count("Init cm_msg_communicate_init begin.")) << "the second user only adds its bit";
  // This user never started, so its stop must leave the other two bits alone.
  EXPECT_EQ(0, cm_msg_communicate_finit(CM_MSG_USER_TYPE_AGENT));
  EXPECT_EQ(0, cm_msg_communicate_finit(CM_MSG_USER_TYPE_CMC_OM));
  EXPECT_EQ(1u, g_cm_msg_communicate_mgr.startFlag) << "a user is left";
  EXPECT_EQ(0, cm_msg_communicate_finit(CM_MSG_USER_TYPE_NS));
  EXPECT_EQ(0u, g_cm_msg_communicate_mgr.startFlag);
  EXPECT_EQ(0u, g_cm_msg_communicate_mgr.user_flag);
  EXPECT_EQ(1u, log_.count("cm_msg fini ok"));

  void *obj = cm_layer_test::StartOmUser(kLs);
  ASSERT_NE(nullptr, obj);
  void *unchanged = obj;
  // A refused registration must not overwrite the caller's object pointer.
  EXPECT_EQ(-1, cm_msg_regedit_eid_cm(kLs, 392, 5, 2, nullptr, nullptr, nullptr, &unchanged));
  EXPECT_EQ(obj, unchanged);
  msg_adapter_send_req_s r{};
  r.ma_cmd_type = MA_OM_CMC_GET_MDLS_VIEW;
  r.dst_ls_id = kServerLs;
  r.dst_mid = 392;
  // Whether the send itself succeeds does not matter here; the check only rules out the code that
  // a stopped adapter returns.
  EXPECT_NE(CM_ERR_UNABLE_WORKING, msg_adapter_send_req(&r, false, nullptr, nullptr, obj, false, false))
      << "the adapter runs again";
  EXPECT_EQ(0, cm_netAdapterUnreg(obj));
}

}  // namespace cm_msg_communicate_test
