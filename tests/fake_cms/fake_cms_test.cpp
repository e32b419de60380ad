// The fake CM server's own word on a post to a client: counted as sent only when it left on a connection.
#include <gtest/gtest.h>

#include <future>

#include "fake_cms/fake_cm_server.h"
#include "tvax_await.h"
#include "tvuc.h"
#include "tvuc_internal.h"

namespace {

using nrv_test::FakeCmHead;
using nrv_test::FakeCms;
using nrv_test::FakeCmServer;

// A post goes over the connection the client's messages came on. When that connection goes after the
// library took the post and before it left, the library's result says so, and so does the server.
TEST(FakeCmServerPost, APostWhoseConnectionWentBeforeItLeftIsNotSent) {
  FakeCmServer server;
  ASSERT_TRUE(server.Start({0, 392, 0, 41, 0, true}));
  FakeCms client;
  ASSERT_TRUE(client.Start({0, 392, 1, 7, 0, false}));
  ASSERT_EQ(0, client.PostBlock(server.eid(), FakeCmHead{}, "hello", server.url()));
  ASSERT_TRUE(server.endpoint().WaitForBlocks(1));
  ASSERT_EQ(0, server.PostToClient(client.eid(), 7, 216, "first"));
  ASSERT_TRUE(client.WaitForBlocks(1));

  TvucMgr *mgr = server.endpoint().mgr();
  tvuc_test_hold_sends(mgr, true);
  std::future<int> late = std::async(std::launch::async, [&] { return server.PostToClient(client.eid(), 7, 216, "late"); });
  // Taken and held by the library: a flush cannot end while it waits.
  ASSERT_TRUE(tvax_test::await([] { return tvuc_flush_sends(100) == TVUC_ERR_TIMEOUT; }));
  client.Stop();
  ASSERT_TRUE(tvax_test::await([&] { return tvuc_test_accepted(mgr) == 0; })) << "the server read the client's end";
  tvuc_test_hold_sends(mgr, false);
  // The library's loss (or, had the flush been slow, its refusal of a client it no longer knows).
  EXPECT_NE(0, late.get());
  EXPECT_EQ(1u, client.Blocks().size());
}

}  // namespace
