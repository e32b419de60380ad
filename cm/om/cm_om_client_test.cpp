// Open and close of OM client instances: argument refusals, host lists, the client limit, ids never
// reused, the context limit, and a close that ends what its client had in flight.
#include "cm_om_fake_cms_util.h"
#include "cm_om_test_util.h"
#include "common/cm_test_util.h"

namespace {

using namespace om_test;

class OmClient : public ::testing::Test {
 protected:
  void SetUp() override { EnsureStarted(); }
};

TEST_F(OmClient, OpenRefusesBadArgumentsAndReadsHostLists) {
  struct Case {
    const char *name;
    const char *host;
    uint32 timeout;
    int32 ret;
    uint32 servers;
    uint32 first;  // LS id of the first server
    const char *line;
  };
  const std::string eleven = Hosts(10, 11);
  const Case cases[] = {
      {"timeout 0", "1:127.0.0.1:1", 0, 1, 0, 0, "timeout can not be equal 0"},
      {"no host", nullptr, 100, 1, 0, 0, "Null Pointer, host="},
      {"empty host", "", 100, 1, 0, 0, "cm_omCmcFillClient failed"},
      {"eleven entries: the first nine", eleven.c_str(), 100, 0, 9, 11, nullptr},
      {"trailing comma", "3:127.0.0.1:3,4:127.0.0.1:4,", 100, 0, 2, 3, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cm_test::CmLog log;
    uint32 id = 0xFFFFFFFF;
    ASSERT_EQ(c.ret, CM_openClientForOMByTVUC(0x90000, c.host, c.timeout, &id));
    if (c.line != nullptr) {
      EXPECT_EQ(1u, log.count(c.line));
    }
    if (c.ret != 0) continue;
    CM_CLIENT_FOR_OM_S *client = cm_omCmcFindClientInst(id);
    ASSERT_NE(nullptr, client);
    EXPECT_EQ(c.servers, client->serverIpNum);
    EXPECT_EQ(c.first, client->serverIpArray[0].ls_id);
    EXPECT_EQ(0, CM_closeClientForOM(id));
  }
}

TEST_F(OmClient, IdsAreNeverReusedAndAFailedOpenConsumesOne) {
  uint32 a = 0, b = 0, c = 0;
  ASSERT_EQ(0, CM_openClientForOMByTVUC(0x90000, "1:127.0.0.1:1", 100, &a));
  ASSERT_EQ(1, CM_openClientForOMByTVUC(0x90000, "", 100, &b));
  EXPECT_EQ(a + 1, b);
  ASSERT_EQ(0, CM_closeClientForOM(a));
  ASSERT_EQ(0, CM_openClientForOMByTVUC(0x90000, "1:127.0.0.1:1", 100, &c));
  EXPECT_EQ(a + 2, c);
  EXPECT_EQ(nullptr, cm_omCmcFindClientInst(a));
  EXPECT_EQ(0, CM_closeClientForOM(c));
}

TEST_F(OmClient, TwoHundredFiftySixClientsThenFullUntilOneCloses) {
  // Counted from the clients open already (the background expansion's stays open once opened).
  const uint32 base = CmOmcGetOmCmcGlobal()->clientNum;
  std::vector<uint32> ids(CM_OM_MAX_CLIENT_NUM - base);
  for (uint32 &id : ids) ASSERT_EQ(0, CM_openClientForOMByTVUC(0x90000, "1:127.0.0.1:1", 100, &id));
  cm_test::CmLog log;
  uint32 more = 0;
  EXPECT_EQ(1, CM_openClientForOMByTVUC(0x90000, "1:127.0.0.1:1", 100, &more));
  EXPECT_EQ(1u, log.count("client num is full"));
  ASSERT_EQ(0, CM_closeClientForOM(ids.back()));
  ids.pop_back();
  ASSERT_EQ(0, CM_openClientForOMByTVUC(0x90000, "1:127.0.0.1:1", 100, &more));
  ids.push_back(more);
  for (uint32 id : ids) ASSERT_EQ(0, CM_closeClientForOM(id));
  EXPECT_EQ(base, CmOmcGetOmCmcGlobal()->clientNum);
}

TEST_F(OmClient, ClosingTheLastClientOrAnUnknownIdLeavesTheRuntimeStarted) {
  uint32 id = 0;
  ASSERT_EQ(0, CM_openClientForOMByTVUC(0x90000, "1:127.0.0.1:1", 100, &id));
  EXPECT_EQ(0, CM_closeClientForOM(id));
  EXPECT_EQ(0, CM_closeClientForOM(id));
  EXPECT_EQ(0, CM_closeClientForOM(0x7FFFFFF0));
  EXPECT_EQ(1, CmOmcGetInit()->isInitGlobal);
  // Finalisation is switched off: the finalisers answer 0 and leave the runtime started.
  EXPECT_EQ(0, cm_omCmcFinitCommon());
  EXPECT_EQ(0, cm_omCmcFinitCommunicate());
  EXPECT_EQ(1, CmOmcGetInit()->isInitGlobal);
  ASSERT_EQ(0, CM_openClientForOMByTVUC(0x90001, "1:127.0.0.1:1", 100, &id));
  EXPECT_EQ(0x90000u, CmOmcGetOmCmcGlobal()->lsId);  // a later open keeps the first endpoint
  EXPECT_EQ(0, CM_closeClientForOM(id));
}

TEST_F(OmClient, TheEleventhRequestInFlightIsRefused) {
  RefillLogLimits();  // before the requests, which the jump would time out
  SendRecorder rec;
  uint32 id = 0;
  ASSERT_EQ(0, CM_openClientForOMByTVUC(0x90000, "1:127.0.0.1:1", 100, &id));
  Heard heard;
  auto cb = [](void *ctx, int32 r, CM_DS_S *) { static_cast<Heard *>(ctx)->add(r, ""); };
  for (int i = 0; i < 10; ++i) ASSERT_EQ(0, CM_getDsAsyn(id, "ds", cb, &heard));
  cm_test::CmLog log;
  EXPECT_EQ(1, CM_getDsAsyn(id, "ds", cb, &heard));
  EXPECT_EQ(1u, log.count("hash key is full"));
  // The close ends the ten, once each; their late answers are dropped.
  EXPECT_EQ(0, CM_closeClientForOM(id));
  EXPECT_EQ(std::vector<int32>(10, CM_ERROR_CODE_FAIL), heard.got());
  for (size_t i = 0; i < 10; ++i) rec.deliver(i, 0, GetDsRsp(0));
  EXPECT_EQ(10u, heard.got().size());
}

}  // namespace
