// Answers of asynchronous configuration requests, written to real sockets.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/agent_async_answer.h"
#include "core/agent_intake.h"
#include "core/answer_test_support.h"
#include "core/outbound_test_support.h"
#include "utility/norvane_agent_err.h"

namespace {

using nrv_outbound_test::LaidRoot;

using nrv_answer_test::answer_bytes;
using nrv_answer_test::Conn;
using nrv_answer_test::make_req;
using nrv_answer_test::plain_user_data;

// Builds a context whose parts are all separate heap blocks, as the code under test frees each
// one. Ownership passes to the function the context is given to.
async_cfg_obj_cont_s *make_ctx(Conn &c, int32_t type) {
  auto *ctx = static_cast<async_cfg_obj_cont_s *>(calloc(1, sizeof(async_cfg_obj_cont_s)));
  ctx->fd = c.agent;
  ctx->req = make_req(type, "request");
  ctx->p_user_data = plain_user_data();
  ctx->common = malloc(32);
  return ctx;
}

// The text comes from strdup because the receiver of the reply releases it with free.
int fake_json(void *, uint32_t, char **text) {
  *text = strdup("{\"k\":1}");
  return 0;
}

class AsyncAnswer : public ::testing::Test {
 protected:
  // A write to a socket whose peer has closed would otherwise raise SIGPIPE and end the whole test
  // program.
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }
  void SetUp() override { root_.Bare(); }
  LaidRoot root_;
};

TEST_F(AsyncAnswer, ReplyBodiesByType) {
  g_oru_trans_struct_to_json_text = fake_json;
  struct Case {
    int32_t type;
    const char *data;
    uint32_t len;
    uint32_t want_len;
    const char *want;
  };
  const Case cases[] = {
      {ORU_INDEX_TRANSPORT_TYPE, "raw", 3, 8, "{\"k\":1}"},  // JSON text, its NUL counted
      {ORU_INDEX_TRANSPORT_TYPE, nullptr, 0, 0, nullptr},     // empty payload: status only
      {0x784, "a\0b", 3, 3, "a\0b"},                          // others: byte for byte
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type);
    // Status and length start at 1, so the row with an empty payload shows that the length is
    // really reset.
    norvane_agent_rsp_hdr rsp = {1, 1, nullptr};
    oru_async_trans_gen_resp(&rsp, c.type, 17, const_cast<char *>(c.data), c.len);
    EXPECT_EQ(rsp.status, 17);
    ASSERT_EQ(rsp.length, c.want_len);
    if (c.want == nullptr) {
      EXPECT_EQ(rsp.value, nullptr);
    } else {
      EXPECT_EQ(memcmp(rsp.value, c.want, c.want_len), 0);
    }
    free(rsp.value);
  }
  // With no converter installed a transport reply falls back to its status alone. Clearing the
  // pointer also keeps the fake out of later tests.
  g_oru_trans_struct_to_json_text = nullptr;
  norvane_agent_rsp_hdr rsp = {0, 0, nullptr};
  oru_async_trans_gen_resp(&rsp, ORU_INDEX_TRANSPORT_TYPE, 3, const_cast<char *>("x"), 1);
  EXPECT_EQ(rsp.length, 0u);
  EXPECT_EQ(rsp.value, nullptr);
}

TEST_F(AsyncAnswer, QueuedAnswersAreWrittenInOrderAndConnectionsClosed) {
  ASSERT_EQ(InitAsyncCfgDataDeal(), 0);
  Conn a, b, c;
  // A reply payload that is not NUL-terminated: it is copied and logged within its length.
  std::vector<char> payload(300, 'p');
  // At 300 bytes the payload is longer than the 256 shown in the log, so this also checks that
  // only the log line is cut and the client gets everything.
  async_transport_callback(make_ctx(a, 0x784), 0, payload.data(), static_cast<uint32_t>(payload.size()));
  auto *rsp = static_cast<norvane_agent_rsp_hdr *>(calloc(1, sizeof(norvane_agent_rsp_hdr)));
  rsp->status = 5;
  cfgBackDataEnqueue(make_ctx(b, 0x785), rsp);
  async_transport_callback(make_ctx(c, ORU_INDEX_TRANSPORT_TYPE), 9, nullptr, 0);
  // Reading up to the close checks two things at once: the exact bytes of the answer, and that the
  // answer thread let go of the connection afterwards.
  EXPECT_EQ(a.ReadUntilClosed(), answer_bytes(0, std::string(300, 'p')));
  EXPECT_EQ(b.ReadUntilClosed(), answer_bytes(5, ""));
  EXPECT_EQ(c.ReadUntilClosed(), answer_bytes(9, ""));
  async_transport_callback(nullptr, 0, nullptr, 0);  // logged, nothing else
}

TEST_F(AsyncAnswer, AnswersThatCannotBeQueuedReleaseEverything) {
  ASSERT_EQ(InitAsyncCfgDataDeal(), 0);
  Conn a, b, c;
  // The single failure hits the queue entry, the one allocation that cfgBackDataEnqueue makes.
  TEST_async_answer_fail_allocs(1);
  auto *rsp = static_cast<norvane_agent_rsp_hdr *>(calloc(1, sizeof(norvane_agent_rsp_hdr)));
  // The response gets a body so that the failure path has a nested block to release as well.
  rsp->value = static_cast<uint8_t *>(malloc(4));
  rsp->length = 4;
  cfgBackDataEnqueue(make_ctx(a, 0x785), rsp);
  EXPECT_EQ(a.ReadUntilClosed(), "");  // closed, no answer (and nothing leaks under ASan)
  // The entry is allocated first, so it takes the failure and the response is not attempted.
  TEST_async_answer_fail_allocs(1);
  async_transport_callback(make_ctx(b, 0x784), 0, const_cast<char *>("x"), 1);
  EXPECT_EQ(b.ReadUntilClosed(), "");
  TEST_async_answer_fail_allocs(0);
  // Shows that the earlier failures did not harm the queue: the next answer goes through as usual.
  async_transport_callback(make_ctx(c, 0x784), 0, const_cast<char *>("x"), 1);
  EXPECT_EQ(c.ReadUntilClosed(), answer_bytes(0, "x"));
}

int handler_ok(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *rsp) {
  rsp->status = 0;
  rsp->value = static_cast<uint8_t *>(malloc(2));
  memcpy(rsp->value, "ok", 2);
  rsp->length = 2;
  return 0;
}

int handler_seven(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *) { return 7; }

TEST_F(AsyncAnswer, SyncHandlerAdapter) {
  Conn a;
  ev_user_data_t *ud = plain_user_data();
  // Success consumes the request and the user data, which is why both are made afresh for the
  // second connection.
  EXPECT_EQ(handle_async_req_by_sync_handler(make_req(0x900, "q"), a.agent, ud, handler_ok), 0);
  EXPECT_EQ(a.ReadUntilClosed(), answer_bytes(0, "ok"));

  Conn b;
  ud = plain_user_data();
  norvane_agent_req_hdr *req = make_req(0x900, "q");
  // The handler's 7 comes back unchanged. Since a failed call leaves ownership with the caller,
  // the same request, socket and user data serve the next three calls.
  EXPECT_EQ(handle_async_req_by_sync_handler(req, b.agent, ud, handler_seven), 7);
  EXPECT_EQ(handle_async_req_by_sync_handler(req, b.agent, ud, nullptr), 1);
  EXPECT_EQ(handle_async_req_by_sync_handler(req, -1, ud, handler_ok), 1);
  ud->openssl_flag = 1;  // TLS flag without a TLS object
  EXPECT_EQ(handle_async_req_by_sync_handler(req, b.agent, ud, handler_ok), 1);
  // Nothing was written; the request and the connection are still the caller's.
  norvane_agent_req_free(req);
  free(ud);
  // Closing the agent's end lets the read below finish; its empty result proves that none of the
  // four calls wrote anything.
  close(b.agent);
  EXPECT_EQ(b.ReadUntilClosed(), "");
}

}  // namespace
