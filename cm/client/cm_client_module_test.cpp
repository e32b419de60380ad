// The client module's start-up: what it registers and starts, and what its tear-down leaves to others.
#include "cm_client_module.h"

#include <gtest/gtest.h>

#include "cm_client_test_util.h"
#include "pruv.h"

namespace client_module_test {

using namespace cmc_test;

class CmClientModule : public ClientTree {
 protected:
  void TearDown() override {
    // Runs after the test's own tear-down as well, so a test that an ASSERT ended early leaves no
    // schedule threads behind. The base class goes last, when nothing of the module runs any more.
    cm_client_module_finit();
    if (pruv_is_started() == 1) (void)pruv_fini();
    ClientTree::TearDown();
  }
};

TEST_F(CmClientModule, StartsTheMachinesAndLeavesAForeignLibraryStarted) {
  struct Case {
    const char *what;
    bool library_started_before;
  };
  for (const Case &k : {Case{"own library", false}, Case{"library of another user", true}}) {
    SCOPED_TRACE(k.what);
    (void)fsmRegType(FSM_TYPE_CLIENT_HB, nullptr, 0);
    if (k.library_started_before) {
      // Plays another user of the notification library. The module must then neither start it nor
      // stop it in its tear-down.
      ASSERT_EQ(PRUV_OK, pruv_init());
    }
    ASSERT_EQ(0, cm_client_module_init());
    EXPECT_EQ(1, pruv_is_started());
    // The type was registered empty above, so a full state count can only come from this start-up,
    // also in the second round of the loop.
    EXPECT_EQ(static_cast<u32>(CM_CLIENT_HB_STATE_BUTT), fsmGetStateNumByType(FSM_TYPE_CLIENT_HB));
    EXPECT_EQ(g_cmClientHbFsm, fsmGetFsmByType(FSM_TYPE_CLIENT_HB));
    EXPECT_EQ(static_cast<u32>(CM_CLIENT_ROLE_STATE_BUTT), fsmGetStateNumByType(FSM_TYPE_CLIENT_ROLE));
    EXPECT_NE(cmc_layer_msg_calls()->regedit_eid, cmc_get_msg_calls()->regedit_eid) << "the test's table stays";
    cm_client_module_finit();  // joins the threads
    EXPECT_EQ(k.library_started_before ? 1 : 0, pruv_is_started());
    if (k.library_started_before) (void)pruv_fini();
  }
}

// Without a table of its own the client talks through the real layer.
TEST(CmClientModuleCalls, TheLayerTableIsInstalledOnlyWhenNoneIs) {
  cmc_set_msg_calls(nullptr);
  ASSERT_EQ(0, cm_client_module_init());
  EXPECT_EQ(cmc_layer_msg_calls()->regedit_eid, cmc_get_msg_calls()->regedit_eid);
  EXPECT_NE(nullptr, cmc_get_msg_calls()->send_to_thread);
  cm_client_module_finit();
  if (pruv_is_started() == 1) (void)pruv_fini();
  // Clears the real layer's table again, so that a later test does not send through it.
  cmc_set_msg_calls(nullptr);
}

}  // namespace client_module_test
