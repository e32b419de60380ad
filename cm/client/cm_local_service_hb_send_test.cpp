// Heartbeat requests of a local service of three servers on the clock hook: when one is due, what it
// carries and where it goes, and the interval it leaves behind.
#include <gtest/gtest.h>

#include "cm_client_fsm.h"
#include "cm_client_test_util.h"
#include "cm_local_service.h"

namespace cmc_test {
namespace {

// Each case starts in the working state with session 0x33, and with the last heartbeat and the
// last send both at now_, so offsets from now_ are the elapsed times.
class HbSend : public OneService {
 protected:
  void SetUp() override {
    OneService::SetUp();
    ls_->set_session_id(0x33);
    set_state(CM_CLIENT_HB_STATE_WORK);
    now_ = cm_get_cur_time();
    // A heartbeat at the current time keeps the service out of a false time-out until a case
    // advances the clock.
    ls_->communicate_info.SetLastHbTime(now_);
    ls_->communicate_info.SetClientHbInterval(500000);
    ls_->communicate_info.SetLastSendTime(now_);
  }
  void set_state(u32 state) {
    // The state belongs to the heartbeat instance and is written under the big lock, held just for
    // this scope.
    BigLock lock;
    ls_->get_hb_inst()->state = state;
  }
  // The requests sent since the case began, decoded.
  std::vector<std::pair<cm_msg_send_param_s, CM_HB_EX_REQ_S>> sent() {
    std::vector<std::pair<cm_msg_send_param_s, CM_HB_EX_REQ_S>> out;
    for (const auto &s : msg_.sent()) {
      CM_HB_EX_REQ_S *req = nullptr;
      EXPECT_EQ(0, decodeHbReq(s.body.data(), static_cast<uint32_t>(s.body.size()), &req));
      // The expectation above has already recorded the failure; skipping avoids reading through a
      // null request.
      if (req == nullptr) continue;
      // The request is copied by value, since the decoded one is freed on the next line.
      out.emplace_back(s.param, *req);
      freeHbReq(req);
    }
    return out;
  }

  cm_test::FreshClock clock_;
  uint64_t now_ = 0;
};

TEST_F(HbSend, SentOnlyWhenDueConnectedAndSwitchedOn) {
  struct Case {
    const char *name;
    u32 state;
    uint64_t after_us;
    bool event;
    u8 hb_valid;
    size_t sent;
  } cases[] = {
      {"one microsecond early", CM_CLIENT_HB_STATE_WORK, 499999, false, 1, 0},
      {"at the interval", CM_CLIENT_HB_STATE_WORK, 500000, false, 1, 3},
      {"event request at once", CM_CLIENT_HB_STATE_CONNECT, 1, true, 1, 3},
      {"idle", CM_CLIENT_HB_STATE_IDLE, 500000, false, 1, 0},
      {"disconnected", CM_CLIENT_HB_STATE_DISCONNECT, 500000, true, 1, 0},
      {"switched off", CM_CLIENT_HB_STATE_WORK, 500000, false, 0, 0},
  };
  // The recorded messages pile up over the cases, so the count is a running total: 0, 3, 6, 6, 6,
  // 6.
  size_t total = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    set_state(c.state);
    ls_->cmc_debug.is_hb_valid = c.hb_valid;
    // Read again in every round, because a case that sends moves it; after_us therefore counts
    // from the last request that really went out.
    const uint64_t base = ls_->communicate_info.GetLastSendTime();
    ls_->send_hb_request(base + c.after_us, c.event);
    total += c.sent;
    EXPECT_EQ(total, msg_.sent().size());
    // A suppressed request must leave the last send time alone, or the next heartbeat would come
    // late.
    EXPECT_EQ(c.sent != 0 ? base + c.after_us : base, ls_->communicate_info.GetLastSendTime());
  }
}

TEST_F(HbSend, RequestCarriesSessionClockAndDsNamesToEveryServer) {
  ls_->update_global_clock(41);
  // Sent as an event, because no time has passed since the last send and the interval alone would
  // hold it back.
  ls_->send_hb_request(now_, true);
  const auto reqs = sent();
  ASSERT_EQ(3u, reqs.size());
  for (u32 i = 0; i < reqs.size(); ++i) {
    const auto &[param, req] = reqs[i];
    EXPECT_EQ(CM_MSG_TYPE_HB_EX, param.cmd_type);
    EXPECT_EQ(static_cast<u32>(CM_MSG_SUB_MID_SERVER), param.dst_sub_mid);
    EXPECT_EQ(base_ + 1 + i, param.dst_ls_id);
    EXPECT_EQ(now_, param.send_time);
    EXPECT_EQ(0x33u, req.session_id);
    EXPECT_EQ(now_, req.client_send_time);
    EXPECT_EQ(5u, req.ls_id);
    // The service keeps tick 41 and asks with the one after it.
    EXPECT_EQ(42u, req.reqClockTick);
    EXPECT_EQ(0u, req.needForward) << "not in false time-out";
    ASSERT_EQ(1u, req.virtualDsNum);
    EXPECT_STREQ("ds", req.virtualDsNameArray[0]);
    EXPECT_EQ(0u, req.simpleDsNum);
  }
}

// With the fixture's "ds" the service has six virtual clients for four places, so v3 and v4 are
// dropped.
TEST_F(HbSend, NamesBeyondTheArraysAreLeftOut) {
  for (int i = 0; i < 5; ++i) {
    const std::string name = "v" + std::to_string(i);
    ASSERT_NE(nullptr, open(ls_->get_cm_server_info(), CM_DEFAULT_GROUP_NAME, 5,
                            reg(5, name.c_str(), CM_CLIENT_TYPE_VIRTUAL)));
  }
  CM_HB_EX_REQ_S req{};
  // Filling alone sends nothing, which lets the case inspect the arrays without decoding a
  // message.
  ls_->fill_hb_request(&req, now_);
  ASSERT_EQ(4u, req.virtualDsNum) << "ds, v0, v1, v2";
  EXPECT_STREQ("v2", req.virtualDsNameArray[3]);
}

TEST_F(HbSend, FalseTimeOutForwardsAndShortensTheInterval) {
  ls_->communicate_info.SetClientHbFalseTimeout(2000000);
  // One microsecond past the 2 s limit, since exactly 2 s is not yet a false time-out.
  clock_.advance_us(2000001);
  ASSERT_TRUE(ls_->is_hb_false_timeout());
  ls_->send_hb_request(cm_get_cur_time(), true);
  const auto reqs = sent();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(1u, reqs[0].second.needForward) << "no client is the master of a role";
  EXPECT_EQ(100000u, ls_->communicate_info.GetClientHbInterval());
  // Back within the false time-out the interval returns to 500 ms.
  ls_->communicate_info.SetLastHbTime(cm_get_cur_time());
  // The clock has not moved since the previous send, so only an event request gets through here.
  ls_->send_hb_request(cm_get_cur_time(), true);
  EXPECT_EQ(500000u, ls_->communicate_info.GetClientHbInterval());
}

}  // namespace
}  // namespace cmc_test
