// The server-message checks against a real local service of a three-server cluster: session, send
// number and master, in the order a stream of messages meets them.
#include "cm_client_handle_msg.h"

#include <gtest/gtest.h>

#include "cm_client_test_util.h"
#include "msg/cm_msg_head.h"

using namespace cmc_test;
using cm_test::CmLog;

namespace {

// Gives each test a service with a known session and the set-up flag raised, so that a refusal
// comes from the message's own fields. The flag is process-wide and is therefore lowered again in
// TearDown, before the base class takes the service down.
class CmClientMsgCheck : public OneService {
 protected:
  void SetUp() override {
    OneService::SetUp();
    ls_->set_session_id(kSession);
    cm_client_set_common_init(1);
  }
  void TearDown() override {
    cm_client_set_common_init(0);
    OneService::TearDown();
  }
  u32 master() const { return base_ + 1; }
  u32 slave() const { return base_ + 3; }

  static constexpr u64 kSession = 0x51;
};

// The steps build on one another: the accepted number carries over, so reordering them changes the
// expected results. Numbers 6 and 7 raise it to 7, and a refused message must leave it there.
TEST_F(CmClientMsgCheck, MessageStreamAgainstSessionNumberAndMaster) {
  struct Step {
    const char *what;
    // Which of the two checks the step runs. The session check lets number 1 through after 7, and
    // its number 100 does not raise the accepted one.
    cm_msg_check_fn check;
    u32 src, dst;
    u64 session, snd_no;
    s32 want;
    u64 ack_after;
  };
  const u32 m = master(), s = slave();
  const Step steps[] = {
      {"role command 6 from the master", cm_client_msg_check_sno, m, 5, kSession, 6, 0, 6},
      {"7 after 6 passes", cm_client_msg_check_sno, m, 5, kSession, 7, 0, 7},
      {"the same 7 again", cm_client_msg_check_sno, m, 5, kSession, 7, CM_MSG_NO_INVALID, 7},
      {"an older one", cm_client_msg_check_sno, m, 5, kSession, 3, CM_MSG_NO_INVALID, 7},
      {"8 from a server that is not master", cm_client_msg_check_sno, s, 5, kSession, 8, CM_MSG_NOT_FROM_MASTER, 7},
      {"another session", cm_client_msg_check_sno, m, 5, kSession + 1, 9, CM_SESSION_INVALID, 7},
      {"all-ones session after a time-out", cm_client_msg_check_sno, m, 5, ~0ull, 9, CM_SESSION_INVALID, 7},
      {"report request, any number", cm_client_msg_check_session, m, 5, kSession, 1, 0, 7},
      {"report request from a slave", cm_client_msg_check_session, s, 5, kSession, 100, 0, 7},
      {"report request of another session", cm_client_msg_check_session, m, 5, 3, 100, CM_SESSION_INVALID, 7},
      {"an LS id this process lacks", cm_client_msg_check_sno, m, 6, kSession, 50, CM_MSG_NO_INVALID, 7},
      {"a server of no cluster", cm_client_msg_check_session, 1, 5, kSession, 50, CM_MSG_NO_INVALID, 7},
      {"8 from the master", cm_client_msg_check_sno, m, 5, kSession, 8, 0, 8},
  };
  CmLog log;
  for (const Step &st : steps) {
    // The sender's EID is 0 in every step, master or not, so the verdict about the master rests on
    // src alone.
    EXPECT_EQ(st.want, st.check(st.src, st.dst, st.session, st.snd_no, 44, 0, 0, 0)) << st.what;
    // Checked after refusals too: had the slave's 8 been recorded, the master's own 8 in the last
    // step would be refused as a repeat.
    EXPECT_EQ(st.ack_after, ls_->communicate_info.GetAckNo()) << st.what;
  }
  // One line for the whole stream: the slave's role command logs it, while its report request
  // passes without a master check.
  EXPECT_EQ(1u, log.count("is not come from cm_master=" + std::to_string(m)));
  EXPECT_EQ(1u, log.count("local ls[6] is remove."));
}

TEST_F(CmClientMsgCheck, NothingPassesBeforeTheLibraryIsSetUp) {
  cm_client_set_common_init(0);
  CmLog log;
  // Both calls carry the right session, a known service and the master as sender, so the lowered
  // flag is the only ground for the result 1.
  EXPECT_EQ(1, cm_client_msg_check_session(master(), 5, kSession, 1, 50, 0, 0, 0));
  EXPECT_EQ(1, cm_client_msg_check_sno(master(), 5, kSession, 1, 44, 0, 0, 0));
  // The number must not be consumed by a dropped message, or its later repeat would be refused.
  EXPECT_EQ(0u, ls_->communicate_info.GetAckNo());
  EXPECT_EQ(2u, log.count("g_common_start_flag failed."));
}

TEST_F(CmClientMsgCheck, TableRegistersWithTheDispatcher) {
  ASSERT_EQ(0, cm_client_reg_msg_handle());
  u32 n = 0;
  const cm_msg_reg_info_s *rows = cm_client_msg_rows(&n);
  // Each row must come back from the dispatcher with the same handler and manager, which ties the
  // table to what is really looked up when a message arrives.
  for (u32 i = 0; i < n; ++i) {
    const cm_msg_dispatch_s *e = cm_msg_get_dispatch_entry(rows[i].cmd_type);
    ASSERT_NE(nullptr, e) << rows[i].type_name;
    EXPECT_EQ(rows[i].handle_func, e->handle_fn) << rows[i].type_name;
    EXPECT_EQ(rows[i].mgrType, e->mgr_type) << rows[i].type_name;
    EXPECT_EQ(1u, rows[i].param.use_flow_ctrl) << rows[i].type_name;
  }
  const cm_msg_dispatch_s *pruv = cm_msg_get_dispatch_entry(MA_CMD_TYPE_PRUV);
  ASSERT_NE(nullptr, pruv);
  EXPECT_EQ(CM_MSG_REQ, pruv->mgr_type);
}

}  // namespace
