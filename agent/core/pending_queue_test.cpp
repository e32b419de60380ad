#include <gtest/gtest.h>

#include "core/agent_queue.h"

namespace {

TEST(PendingQueue, RingHolds127AndKeepsOrder) {
  pending_msg_que_t que;
  agent_pending_msg_que_init(&que);
  std::vector<norvane_agent_req_hdr> reqs(128);
  for (int i = 0; i < 127; ++i) {
    pending_msg_t m = {i, nullptr, &reqs[i], {0, 0}};
    ASSERT_EQ(set_request_msg_to_que(&m, &que), 0) << i;
  }
  pending_msg_t extra = {127, nullptr, &reqs[127], {0, 0}};
  EXPECT_EQ(set_request_msg_to_que(&extra, &que), 1);
  pending_msg_t none = {1, nullptr, nullptr, {0, 0}};
  EXPECT_EQ(set_request_msg_to_que(&none, &que), 1);
  for (int i = 0; i < 127; ++i) {
    pending_msg_t out;
    ASSERT_EQ(get_request_msg_from_que(&out, &que, "test"), 0);
    EXPECT_EQ(out.fd, i);
    EXPECT_EQ(out.msg, &reqs[i]);
  }
  EXPECT_EQ(set_request_msg_to_que(&extra, &que), 0);  // room again after the drain
}

}  // namespace
