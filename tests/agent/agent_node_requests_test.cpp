// Node disk and process requests in a running agent: the inquiry, the disk queries and the stop by
// letter reach the laid node's disk table and stand-in scripts through the dispatch tables.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "agent_harness.h"

namespace agent_prog {
namespace {

// Laying a root and starting the agent (certificates, every start-up step) takes seconds on its own.
TEST(AgentNodeRequests, DiskAnswersAndStopReachTheNode) {
  BecomeSubreaper();
  Sandbox box;
  AgentProcess agent(&box);
  std::string why;
  int port = PickPortPair();
  ASSERT_GT(port, 0);
  ASSERT_TRUE(box.Lay(port, &why)) << why;
  ASSERT_TRUE(agent.Start(&why)) << why;
  Client client(box);

  // Storage disks over TLS and every disk through the tool table on the plain port: 316-byte records
  // behind their byte length; the whole list holds the storage list.
  Reply storage = client.Tls(Frame(0x39));
  ASSERT_TRUE(storage.Answered()) << storage.Describe();
  ASSERT_EQ(0, storage.status()) << storage.Describe();
  Reply all = client.Plain(Frame(0x502));
  ASSERT_TRUE(all.Answered()) << all.Describe();
  ASSERT_EQ(0, all.status()) << all.Describe();
  for (const Reply *r : {&storage, &all}) {
    const std::string body = r->body();
    ASSERT_GE(body.size(), 4u);
    uint32_t len = 0;
    memcpy(&len, body.data(), 4);
    EXPECT_EQ(body.size(), 4u + len);
    EXPECT_EQ(0u, len % 316);
  }
  EXPECT_GT(all.body().size(), storage.body().size()) << "the system disks are only in the whole list";

  // The inquiry of version 50: the first storage address in 16 bytes, then the records' byte length.
  std::string scan(48, '\0');
  memcpy(scan.data(), "hdd", 3);
  scan += std::string("\x00\x01", 2);
  Reply inquiry = client.Tls(Frame(0xF02, 50, scan));
  ASSERT_TRUE(inquiry.Answered()) << inquiry.Describe();
  ASSERT_EQ(0, inquiry.status()) << inquiry.Describe();
  const std::string body = inquiry.body();
  ASSERT_GE(body.size(), 18u);
  EXPECT_EQ(std::string("192.168.20.11"), std::string(body.c_str()));
  uint16_t rec = 0;
  memcpy(&rec, body.data() + 16, 2);
  EXPECT_EQ(body.size(), 18u + rec);
  EXPECT_EQ(0u, rec % 190u);

  // Stop by letter reaches supervision's stop of the MDC.
  Reply stop = client.Tls(Frame(0x13, 0, "m"));
  ASSERT_TRUE(stop.Answered()) << stop.Describe();
  EXPECT_EQ(0, stop.status()) << stop.Describe();
  EXPECT_TRUE(WaitFor([&] { return ReadFile(box.Path("/calls")).find("norvane_agent_handle.sh [stop_mdc]") != std::string::npos; }))
      << ReadFile(box.Path("/calls"));
  std::string out = box.AgentOutput();
  EXPECT_EQ(std::string::npos, out.find("runtime error:")) << out;
}

}  // namespace
}  // namespace agent_prog
