// The library's one-time bring-up: the first open's LS id, a failed step undone and retried by the next
// open with its own LS id, an olm refusal tolerated, and a failure under the caller's big lock.
#include "cm_client_resource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cm_client_fsm.h"
#include "cm_client_handle_msg.h"
#include "cm_client_hooks.h"
#include "cm_client_layer_calls.h"
#include "common/cm_big_lock.h"
#include "common/cm_test_util.h"
#include "common/fsm/cm_fsm.h"
#include "dbg.h"
#include "halix.h"
#include "olm.h"
#include "pruv.h"
#include "tvax_await.h"

namespace client_resource_test {

constexpr const char *kInitPoint = "CM_CLIENT_RESOURCE_INIT_FAIL_392_1";

void write_error_hook(HALIX_TRACEP_PARAM_S *, ...);

class ClientResource : public ::testing::Test {
 protected:
  void SetUp() override {
    HALIX_ZOV_regTracePoint(392, kInitPoint, kInitPoint, reinterpret_cast<FN_TRACEP_COMMON_T>(write_error_hook));
  }
  void TearDown() override {
    reset();
    HALIX_ZOV_unregTracePoint(0, kInitPoint);
    olm_msg_stop();
    cmc_set_msg_calls(nullptr);
  }
  void olm_refuses(bool on) {
    const std::filesystem::path f = std::string(root_.path()) + OLM_REG_FAIL_FILE;
    if (on) {
      std::filesystem::create_directories(f.parent_path());
      std::ofstream(f) << "";
    } else {
      std::filesystem::remove(f);
    }
  }

  // The schedule threads sleep on the fake clock between passes: the reset's joins need it to move.
  void reset() {
    std::atomic<bool> joined{false};
    std::thread ticker([&] {
      while (!joined.load()) {
        clock_.advance_us(1000000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    cm_client_resource_reset();
    joined = true;
    ticker.join();
  }

  cm_test::SandboxRoot root_;
  cm_test::FreshClock clock_;
  cm_test::CmLog log_;
};

// The point's callback writes the step's result through the place's argument.
void write_error_hook(HALIX_TRACEP_PARAM_S *param, ...) {
  va_list ap;
  va_start(ap, param);
  *va_arg(ap, s32 *) = -1;
  va_end(ap);
}

TEST_F(ClientResource, FirstOpenBringsTheLibraryUpOnce) {
  EXPECT_EQ(0, is_client_common_init());
  ASSERT_EQ(0, cm_clientResourceInit(11));
  EXPECT_EQ(1, is_client_common_init());
  ASSERT_EQ(0, cm_clientResourceInit(12)) << "already up";
  ASSERT_NE(nullptr, cm_client_resource_get());
  EXPECT_EQ(11u, cm_client_resource_get()->ls_id()) << "the first opener's LS id stays";
  EXPECT_EQ(1, cm_client_resource_get()->olm_inited());
  EXPECT_EQ(1u, log_.count("cm_client_resource="));

  cm_intf intf{};
  ASSERT_EQ(PRUV_OK, pruv_get_cm_itf(CM_PRUV_MODULE_TYPE_CM_CLIENT, &intf));
  EXPECT_EQ(11u, intf.ls_id);
  EXPECT_NE(nullptr, intf.sendReq);
  EXPECT_NE(nullptr, intf.sendRsp);
  EXPECT_NE(nullptr, intf.getCmsMasterLsId);
  EXPECT_EQ(nullptr, intf.getLsViewServer);
  EXPECT_EQ(1, pruv_is_started());
  EXPECT_EQ(static_cast<u32>(CM_CLIENT_ROLE_STATE_BUTT), fsmGetStateNumByType(FSM_TYPE_CLIENT_ROLE));
  EXPECT_EQ(static_cast<u32>(CM_CLIENT_HB_STATE_BUTT), fsmGetStateNumByType(FSM_TYPE_CLIENT_HB));
  EXPECT_EQ(cmc_layer_msg_calls()->regedit_eid, cmc_get_msg_calls()->regedit_eid) << "no table was installed";
}

// The test reset joins the schedule threads the bring-up started: none outlives it to act on what a
// later case sets up.
TEST_F(ClientResource, TheResetStopsTheScheduleThreads) {
  const char *const kThreads[] = {"cmckhb", "cmSendHb", "cmQueryPt"};
  ASSERT_EQ(0, cm_clientResourceInit(13));
  for (const char *name : kThreads) {
    EXPECT_TRUE(tvax_test::await([name] { return cm_test::threads_named(name) == 1; })) << name;
  }
  reset();
  for (const char *name : kThreads) EXPECT_EQ(0u, cm_test::threads_named(name)) << name;
  ASSERT_EQ(0, cm_clientResourceInit(14)) << "the library comes up again";
  for (const char *name : kThreads) {
    EXPECT_TRUE(tvax_test::await([name] { return cm_test::threads_named(name) == 1; })) << name;
  }
}

TEST_F(ClientResource, AnOlmRefusalDoesNotStopTheBringUp) {
  olm_refuses(true);
  ASSERT_EQ(0, cm_clientResourceInit(21));
  EXPECT_EQ(0, cm_client_resource_get()->olm_inited());
  EXPECT_EQ(1u, log_.count("CMA: olm server register fail"));
  olm_refuses(false);
}

// Each failing step: the open answers 1, the library is not up, the lines name the step, and the next
// open (its own LS id) brings the library up.
TEST_F(ClientResource, AFailedStepIsUndoneAndTheNextOpenRetries) {
  struct Case {
    const char *what;
    std::function<void()> arm, disarm;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"diagnosis agent",
       [] { ASSERT_EQ(0, DBG_DiagnoseAgentInit(900, "cmclient")); },
       [] { (void)DBG_DiagnoseAgentDestroy(900); },
       {"DBG_DiagnoseAgentInit failed, cm_id=31", "CMC: basic_component_init failed", "CMC: CMCResource init failed"}},
      {"engine",
       [] { cm_fsm_test_fail_next_start(-1); },
       [] {},
       {"cm_fsm_init failed.", "CMC: common_resource_init failed", "CMC: CMCResource init failed"}},
      {"messaging",
       [] { ASSERT_EQ(0, HALIX_ActivateTracePoint(kInitPoint, HALIX_TP_TYPE_CALLBACK, "", 1)); },
       [] {},
       {"CMC: communicate_init failed", "CMC: CMCResource init failed"}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    log_.clear();
    k.arm();
    EXPECT_EQ(1, cm_clientResourceInit(31));
    k.disarm();
    EXPECT_EQ(0, is_client_common_init());
    EXPECT_EQ(nullptr, cm_client_resource_get());
    for (const std::string &line : k.lines) EXPECT_EQ(1u, log_.count(line)) << line;
    EXPECT_EQ(0u, log_.count("cm_client_resource="));

    ASSERT_EQ(0, cm_clientResourceInit(32));
    EXPECT_EQ(1, is_client_common_init());
    EXPECT_EQ(32u, cm_client_resource_get()->ls_id()) << "the retry's own LS id";
    reset();
  }
}

// Open-and-register brings the library up under the big lock: a failed messaging step must not wait
// for the lock its own caller holds.
TEST_F(ClientResource, AFailureUnderTheCallersBigLockDoesNotWaitForIt) {
  ASSERT_EQ(0, HALIX_ActivateTracePoint(kInitPoint, HALIX_TP_TYPE_CALLBACK, "", 1));
  CM_BIG_LOCK();
  const s32 ret = cm_clientResourceInit(41);
  CM_BIG_UNLOCK();
  EXPECT_EQ(1, ret);
  EXPECT_EQ(1u, log_.count("the common resources stay up"));
  ASSERT_EQ(0, cm_clientResourceInit(42)) << "the layer left up serves the next bring-up";
  EXPECT_EQ(1, is_client_common_init());
}

}  // namespace client_resource_test
