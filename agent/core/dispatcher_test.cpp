// The dispatcher's index over small fixture tables: the rows it finds, the tables and traits it
// refuses at start, and the tables a look-up still reads while the process ends by exit().
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "core/agent_cmd_traits.h"
#include "core/agent_dispatch.h"
#include "run_anew.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_test_support.h"

namespace {

int g_last = 0;
int handler_a(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *) { return g_last = 1; }
int handler_b(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *) { return g_last = 2; }
int handler_c(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *) { return g_last = 3; }

const norvane_agent_op_func kOps[] = {
    {0, 0x10, "ten", handler_a, 0},
    {0, 0x10, "ten of version 5", handler_b, 5},
    {1, 0x10, "ten of service version 1", handler_c, 0},
    {0, 0x11, "eleven", nullptr, 0},
};
const norvane_agent_op_func kDuplicateOps[] = {
    {0, 0x10, "ten", handler_a, 0},
    {0, 0x10, "ten again", handler_b, 0},
};

nrv_dispatch_tables Tables(const norvane_agent_op_func *ops, size_t n) {
  return {ops, n, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0};
}

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(log_.ok()); }
  void TearDown() override {
    (void)nrv_dispatch_install(Tables(nullptr, 0));
    (void)nrv_cmd_traits_install(nullptr, 0);
  }
  int Status(int32_t type, uint8_t version) {
    norvane_agent_req_hdr req = {type, 0, version, nullptr};
    norvane_agent_rsp_hdr *rsp = norvane_agent_handle(&req);
    int status = rsp != nullptr ? rsp->status : -1;
    norvane_agent_rsp_free(rsp);
    return status;
  }
  nrv_test::TempRoot root_;
  nrv_test::RunLog log_{root_};
};

TEST_F(Dispatch, IndexFindsTheRowByServiceVersionCodeAndVersion) {
  ASSERT_EQ(nrv_dispatch_install(Tables(kOps, std::size(kOps))), 0);
  struct Case {
    int32_t type;
    uint8_t version;
    int handler;  // 0: none ran
    int status;
  };
  constexpr Case cases[] = {
      {0x10, 0, 1, DA_OK},     {0x10, 4, 1, DA_OK},  {0x10, 5, 2, DA_OK},
      {0x10, 52, 2, DA_OK},    {0x10010, 0, 3, DA_OK},
      {0x11, 0, 0, DA_ERR_NOT_SUPPORT_FUNCTION},   // row without a built handler
      {0x12, 0, 0, DA_ERR_NOT_SUPPORT_FUNCTION},   // no row
      {0x20010, 0, 0, DA_ERR_NOT_SUPPORT_FUNCTION},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.version));
    g_last = 0;
    EXPECT_EQ(Status(c.type, c.version), c.status);
    EXPECT_EQ(g_last, c.handler);
  }
  EXPECT_TRUE(nrv_dispatch_has_row(0x11));
  EXPECT_FALSE(nrv_dispatch_has_row(0x12));
}

TEST_F(Dispatch, TwoRowsOfOneVersionAreRefusedAndTheTablesBeforeStay) {
  ASSERT_EQ(nrv_dispatch_install(Tables(kOps, std::size(kOps))), 0);
  EXPECT_EQ(nrv_dispatch_install(Tables(kDuplicateOps, std::size(kDuplicateOps))), 1);
  EXPECT_NE(log_.Text().find("dispatch table op_func: rows 1 and 0 both hold code 0x10 of version 0"),
            std::string::npos)
      << log_.Text();
  g_last = 0;
  EXPECT_EQ(Status(0x10, 5), DA_OK);
  EXPECT_EQ(g_last, 2);
}

TEST_F(Dispatch, TraitsRowsAreCheckedAgainstTheTables) {
  ASSERT_EQ(nrv_dispatch_install(Tables(kOps, std::size(kOps))), 0);
  struct Case {
    const char *name;
    nrv_cmd_traits rows[2];
    size_t n;
    const char *line;  // null: accepted
  };
  const Case cases[] = {
      {"routed with a row", {{0x10, nrv_cmd_queue::query, 0}, {0x11, nrv_cmd_queue::relay, 0}}, 2, nullptr},
      {"secret body without queue needs no row", {{0x99, nrv_cmd_queue::sync, NRV_CMD_SECRET_BODY}}, 1, nullptr},
      {"routed without a row, flagged", {{0x98, nrv_cmd_queue::query, NRV_CMD_NO_ROW}}, 1, nullptr},
      {"two rows of one code",
       {{0x10, nrv_cmd_queue::query, 0}, {0x10, nrv_cmd_queue::sync, NRV_CMD_SECRET_BODY}},
       2,
       "command traits: code 0x10 has two rows"},
      {"routed without a row",
       {{0x12, nrv_cmd_queue::thread_pool, 0}},
       1,
       "command traits: code 0x12 is routed to a queue but no dispatch table has its row"},
      {"flagged rowless but has a row",
       {{0x10, nrv_cmd_queue::query, NRV_CMD_NO_ROW}},
       1,
       "command traits: code 0x10 is marked as having no row but has one"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nrv_cmd_traits_install(c.rows, c.n), c.line == nullptr ? 0 : 1);
    if (c.line != nullptr) {
      EXPECT_NE(log_.Text().find(c.line), std::string::npos) << log_.Text();
    }
  }
  // A refused set leaves the rows installed before it.
  const nrv_cmd_traits good[] = {{0x10, nrv_cmd_queue::daz, NRV_CMD_SECRET_BODY}};
  ASSERT_EQ(nrv_cmd_traits_install(good, 1), 0);
  const nrv_cmd_traits bad[] = {{0x12, nrv_cmd_queue::daz, 0}};
  ASSERT_EQ(nrv_cmd_traits_install(bad, 1), 1);
  EXPECT_EQ(nrv_cmd_traits_of(0x10).queue, nrv_cmd_queue::daz);
  EXPECT_EQ(nrv_cmd_traits_of(0x12).queue, nrv_cmd_queue::sync);
}

// Set in the program run anew by the case below: its body is that run.
constexpr const char *kExitRunEnv = "NRV_TEST_DISPATCH_EXIT_RUN";

// The run: a thread looks a code up in the tables and traits as the queue threads do, and the process
// ends by exit() under it. Set-up failures end it with 101 to 103.
[[noreturn]] void exit_under_a_look_up() {
  static const nrv_cmd_traits kTraits[] = {{0x10, nrv_cmd_queue::query, 0}};
  if (nrv_dispatch_install(Tables(kOps, std::size(kOps))) != 0 || nrv_cmd_traits_install(kTraits, 1) != 0) {
    _exit(101);
  }
  static std::atomic<long> looked_up{0};
  pthread_t t;
  const auto look_up = [](void *) -> void * {
    for (;;) {
      if (nrv_dispatch_has_row(0x10) && nrv_cmd_traits_of(0x10).queue == nrv_cmd_queue::query) {
        looked_up.fetch_add(1, std::memory_order_relaxed);
      }
    }
  };
  if (pthread_create(&t, nullptr, look_up, nullptr) != 0) _exit(102);
  // Relaxed: nothing orders the look-ups before the exit, as nothing orders a queue thread's. A minute
  // at most: a guard against a hang.
  for (int ms = 0; looked_up.load(std::memory_order_relaxed) == 0; ++ms) {
    if (ms == 60000) _exit(103);
    usleep(1000);
  }
  exit(0);
}

// Tests and a return from main end the process by exit() with the queue threads running: the tables
// and traits they read are not destroyed under them. A destructor run under the look-up changes the exit
// status under ThreadSanitizer, and under AddressSanitizer the freed table read at times crashes or
// hangs the run.
TEST(DispatchAtExit, TheTablesOutliveTheirLookUps) {
  if (getenv(kExitRunEnv) != nullptr) exit_under_a_look_up();
  NrvRunAnew run("DispatchAtExit.TheTablesOutliveTheirLookUps", kExitRunEnv);
  ASSERT_TRUE(run.ended()) << run.why();
  EXPECT_EQ(0, run.status());
}

}  // namespace
