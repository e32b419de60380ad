// The "omcmc" debug command through the diagnosis library's line entry against a fake CM server: the
// usage list, the parsers as the requests carry them, list limits, each sub-command's printed lines.
#include <string>

#include "cm_om_fake_cms_util.h"
#include "dbg.h"
#include "fake_cms/fake_cm_server.h"
#include "msg/cm_om_ds_msg.h"

namespace {

using namespace om_test;
using nrv_test::FakeCmServer;

// Runs command lines through the line entry, compares the captured text with the expected output,
// and decodes the request body recorded by the fake server to see what was sent. The fixture
// starts a server, opens a client with the command itself and keeps the printed client id, which
// the cases put into their own lines. Teardown closes that client before the server stops, so a
// case must leave it open.
const std::string kUsage =
    "input command: omcmc open [host] [lsId] [timeout] (localip) \n"
    "input command: omcmc close [clientId] \n"
    "input command: omcmc createDs [clientId] [dsName] [ip1, ...] [lsid1, ...] [ctrl_port]         "
    "[cfgKey1 = cfgValue1, ...] (data_port) \n"
    "input command: omcmc deleteDs [clientId] [dsName] (isForceDelete<0/1>) \n"
    "input command: omcmc expandDs [clientId] [dsName] [ip1,...] [lsid1,...] [ctrl_port] (data_port) \n"
    "input command: omcmc shrinkDs [clientId] [dsName] [lsid1,...] \n"
    "input command: omcmc getDs [clientId] [dsName] \n"
    "input command: omcmc getLsView [clientId] [dsName] \n"
    "input command: omcmc getMDLsView [clientId] [domainName] \n"
    "input command: omcmc showall \n";

// The entry's return code is dropped, so a case judges success or failure by the printed text
// alone. The capture has to exist before the line runs.
std::string Shell(const std::string &line) {
  dbg::OutputCapture out;
  (void)DBG_RunLine(0, line.c_str());
  return out.text();
}

// Gives "-" for a missing key, so a comparison fails with a readable value.
std::string Kv(const CM_LS_DEPLOY_INFO_S &d, const char *key) {
  for (uint32 i = 0; i < d.kvNum; ++i) {
    if (std::string(d.kvArray[i].key) == key) return d.kvArray[i].value;
  }
  return "-";
}

// List(3) gives "1,2,3"; List(101) is one item over the limit.
std::string List(uint32 n) {
  std::string s;
  for (uint32 i = 1; i <= n; ++i) s += (i > 1 ? "," : "") + std::to_string(i);
  return s;
}

class OmDiag : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureStarted();
    ASSERT_TRUE(cms_.Start({0, 392, 0, 35, 0, true}));
    // The id is cut out of the printed line: "open succeed, clientId=7\n" leaves "7\n" after the
    // prefix and "7" after pop_back. Left in, the newline would break up the lines built from the
    // id.
    const std::string opened = Shell("omcmc open 35:" + cms_.url() + " 589824 30000");
    ASSERT_EQ(0u, opened.find("open succeed, clientId=")) << opened;
    id_ = opened.substr(strlen("open succeed, clientId="));
    id_.pop_back();  // the newline
    // Default accepting answers for create (233), delete (234), expand (235) and shrink (236); the
    // read commands get theirs in the case that uses them.
    for (uint32 cmd : {233u, 234u, 235u, 236u}) cms_.SetAnswer(cmd, {FakeCmServer::DsAnswer(0)});
  }
  void TearDown() override {
    EXPECT_EQ("close succeed, clientId=" + id_ + "\n", Shell("omcmc close " + id_));
    cms_.Stop();
  }
  // The body of the last request of cmd.
  std::string Last(uint32 cmd) const {
    // Later matches overwrite earlier ones, so a repeated command yields its newest body; without
    // a match the result is empty.
    std::string body;
    for (const auto &r : cms_.Requests()) {
      if (r.cmd == cmd) body = r.body;
    }
    return body;
  }
  FakeCmServer cms_;
  std::string id_;
};

TEST_F(OmDiag, BadWordCountsAndUnknownWordsPrintTheUsage) {
  // The known sub-commands here lack a required word: createDs its settings, open its timeout.
  // expandDs stops one word before the short form, which takes a single LS id after the name.
  for (const char *line : {"omcmc", "omcmc nosuch", "omcmc close", "omcmc open 1:127.0.0.1:1 5", "omcmc getDs 1",
                           "omcmc createDs 1 ds 127.0.0.1 1 9000", "omcmc deleteDs 1", "omcmc shrinkDs 1 ds",
                           "omcmc expandDs 1 ds", "omcmc getLsView 1", "omcmc getMDLsView 1"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(kUsage, Shell(line));
  }
  // The open in SetUp leaves nothing in Requests(), so an empty list shows that none of these
  // lines sent a request.
  EXPECT_TRUE(cms_.Requests().empty());
}

TEST_F(OmDiag, CreateDsCarriesTheParsedEntriesAndSettings) {
  EXPECT_EQ("lsId=11\nlsId=12\ncreate ds succeed, clientId=" + id_ + "\n",
            Shell("omcmc createDs " + id_ + " pool-c 127.0.0.1,127.0.0.2 11,12 9000 k1=v1,k2 9001"));
  const std::string body = Last(233);
  CM_OM_CMC_CREATE_DS_REQ_S *req = nullptr;
  ASSERT_EQ(0, cm_omCmcDecodeCreateDsReq(body.data(), static_cast<uint32>(body.size()), &req));
  const CM_DS_S &ds = req->ds;
  EXPECT_STREQ("pool-c", ds.dsName);
  ASSERT_EQ(2u, ds.cfgNum);
  EXPECT_STREQ("k2", ds.cfgArray[1].key);
  EXPECT_EQ(1u, ds.cfgArray[1].valueLen);  // no "=": an empty value, its terminator counted
  ASSERT_EQ(2u, ds.deployInfoNum);
  struct Want {
    uint32 lsId;
    const char *addr, *position, *data;
  };
  // Addresses and LS ids pair up by place in their lists. The control port 9000 ends lsk_addr, the
  // optional last word 9001 ends lsk_data_addr, and the position repeats the LS id three times, 11
  // giving "11:11:11".
  const Want want[] = {{11, "127.0.0.1:9000", "11:11:11", "127.0.0.1:9001"},
                       {12, "127.0.0.2:9000", "12:12:12", "127.0.0.2:9001"}};
  for (uint32 i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(want[i].lsId, ds.deployInfoArray[i].lsId);
    EXPECT_EQ(want[i].addr, Kv(ds.deployInfoArray[i], "lsk_addr"));
    EXPECT_EQ(want[i].position, Kv(ds.deployInfoArray[i], "lsk_position"));
    EXPECT_EQ(want[i].data, Kv(ds.deployInfoArray[i], "lsk_data_addr"));
  }
  cm_omCmcFreeDecodeCreateDsReq(req);
}

// Lists of more than 100 items and an LS id of all ones are refused before anything is sent.
TEST_F(OmDiag, ListsAndIdsRefusedBeforeAnythingIsSent) {
  struct Case {
    std::string line;
    std::string out;
  };
  // With 101 items the IP list fails for createDs and the LS id list for expandDs, while shrinkDs
  // reports a code of its own. 4294967295 is the largest uint32 and prints a line of its own
  // before the parse failure.
  const Case cases[] = {
      {"omcmc createDs " + id_ + " ds " + List(101) + " 1 9000 k=v", "parse deployinfo fail, ret=0xffffffff\n"},
      {"omcmc expandDs " + id_ + " ds 127.0.0.1 " + List(101) + " 9000", "parse deployinfo fail, ret=0xffffffff\n"},
      {"omcmc shrinkDs " + id_ + " ds " + List(101), "shrink ds fail, ret=0x188002\n"},
      {"omcmc createDs " + id_ + " ds 127.0.0.1 4294967295 9000 k=v",
       "cm_createLsId failed, lsId=4294967295\nparse deployinfo fail, ret=0xffffffff\n"},
      {"omcmc deleteDs " + id_ + " " + std::string(200, 'd'), "dsName is too long, len=200\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line.substr(0, 40));
    EXPECT_EQ(c.out, Shell(c.line));
  }
  EXPECT_TRUE(cms_.Requests().empty());
}

TEST_F(OmDiag, DeleteAndShrinkDefaultToForce) {
  struct Case {
    std::string line;
    int32 type;
  };
  // Leaving out the last word gives delete type 1; an explicit 0 gives 0.
  const Case cases[] = {{"omcmc deleteDs " + id_ + " ds-d", 1}, {"omcmc deleteDs " + id_ + " ds-d 0", 0}};
  for (const Case &c : cases) {
    EXPECT_EQ("delete ds succeed, clientId=" + id_ + "\n", Shell(c.line));
    const std::string body = Last(234);
    CM_OM_CMC_DELETE_DS_REQ_S *req = nullptr;
    ASSERT_EQ(0, cm_omCmcDecodeDeleteDsReq(body.data(), static_cast<uint32>(body.size()), &req));
    EXPECT_EQ(c.type, req->deleteType);
    cm_omCmcFreeDecodeDeleteDsReq(req);
  }
  // The empty item in "4,,5" is skipped: two ids arrive, with 5 in second place.
  EXPECT_EQ("shrink ds succeed, clientId=" + id_ + "\n", Shell("omcmc shrinkDs " + id_ + " ds-s 4,,5"));
  const std::string body = Last(236);
  CM_OM_CMC_SHRINK_DS_REQ_S *req = nullptr;
  ASSERT_EQ(0, cm_omCmcDecodeShrinkDsReq(body.data(), static_cast<uint32>(body.size()), &req));
  EXPECT_EQ(CM_SHRINK_DS_TYPE_FORCE, req->shrinkType);
  ASSERT_EQ(2u, req->lsIdNum);
  EXPECT_EQ(5u, req->lsIdArray[1]);
  cm_omCmcFreeDecodeShrinkDsReq(req);
}

TEST_F(OmDiag, TheShortExpandSendsTheFixedTestEntry) {
  // With one number after the name, the LS id comes from the line, while the address and position
  // are constants that need no IP list or port.
  EXPECT_EQ("expand ds succeed, clientId=" + id_ + "\n", Shell("omcmc expandDs " + id_ + " ds-e 5"));
  const std::string body = Last(235);
  CM_OM_CMC_EXPAND_DS_REQ_S *req = nullptr;
  ASSERT_EQ(0, cm_omCmcDecodeExpandDsReq(body.data(), static_cast<uint32>(body.size()), &req));
  ASSERT_EQ(1u, req->deployInfoNum);
  EXPECT_EQ(5u, req->deployInfoArray[0].lsId);
  EXPECT_EQ("127.0.0.1@127.0.0.1:10784", Kv(req->deployInfoArray[0], "lsk_addr"));
  EXPECT_EQ("32:43:51", Kv(req->deployInfoArray[0], "lsk_position"));
  cm_omCmcFreeDecodeExpandDsReq(req);
}

TEST_F(OmDiag, ReadsPrintWhatTheServerHasOrWhyNot) {
  nrv_test::FakeDs ds{"ds-g", {{"k", "v"}}, {{5, {{"lsk_addr", "127.0.0.1:1"}}}}};
  cms_.SetAnswer(238, {FakeCmServer::GetDsAnswer(0, &ds)});
  const std::string got = Shell("omcmc getDs " + id_ + " ds-g");
  EXPECT_NE(std::string::npos, got.find("dsName     : ds-g \n")) << got;
  EXPECT_NE(std::string::npos, got.find("lsId        : 5 \n")) << got;

  nrv_test::FakeLsView view;
  view.version = 3;
  view.ds_name = "md-v";
  view.ds_alias = "alias";
  view.ls.push_back({});
  view.ls[0].ls_id = 77;
  cms_.SetAnswer(240, {FakeCmServer::MdLsViewAnswer(0, FakeCmServer::PackLsView(view))});
  const std::string shown = Shell("omcmc getMDLsView " + id_ + " md-v");
  EXPECT_NE(std::string::npos, shown.find("md-v")) << shown;
  EXPECT_NE(std::string::npos, shown.find("77")) << shown;
  cms_.SetAnswer(240, {FakeCmServer::MdLsViewAnswer(CM_ERROR_CODE_NOT_EXIST, "")});
  EXPECT_EQ("Domain md-none view not exist.\n", Shell("omcmc getMDLsView " + id_ + " md-none"));
  // The server answers 1, yet the printed code is 0x188003: the command does not pass on the
  // server's number as it came.
  cms_.SetAnswer(238, {FakeCmServer::GetDsAnswer(1, nullptr)});
  EXPECT_EQ("get ds fail, ret=0x188003\n", Shell("omcmc getDs " + id_ + " ds-g"));
}

TEST_F(OmDiag, ShowAllListsTheClientsAndTheirServers) {
  const std::string shown = Shell("omcmc showall");
  // Position 0 demands that the output starts with the global block; 589824 is the LS id SetUp
  // passed to open, and 30000 below is its timeout.
  EXPECT_EQ(0u, shown.find("s_omCmcInit.isInitGlobal:        1\n\ns_omCmcGlobal.lsId:              589824\n")) << shown;
  EXPECT_NE(std::string::npos, shown.find("client->id:" + id_ + "\nclient->serverIpNum:1\nclient->timeout:30000\n"
                                          "client->serverIp[0]:[35]" + cms_.url() + "\n"))
      << shown;
}

}  // namespace
