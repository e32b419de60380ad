// The metadata LS-view query 0xF112: request bodies, the answer's layout, and the agent's OM client
// opened once, over the recording stand-in of the adapter's send.
#include "report/md_ls_view_query.h"

#include <future>

#include "config/config_test_support.h"
#include "config/oru_sys_val.h"
#include "om/cm_om_agent.h"
#include "om/cm_om_stand_in.h"
#include "report/process_version.h"
#include "utility/norvane_agent_err.h"

namespace {

using om_test::OmSendStandIn;

// A view of n LS with kv pairs in each list, its fields set to values a test can find again.
struct View {
  // v.lsArray points into the member ls, so a copied View would still point into the original's
  // vector.
  explicit View(uint32 n, uint32 kv, const char *name) : ls(n) {
    snprintf(v.dsName, sizeof(v.dsName), "%s", name);
    snprintf(v.dsAlias, sizeof(v.dsAlias), "alias-%s", name);
    v.version = 0x1234;
    v.lsNum = n;
    v.lsArray = ls.data();
    for (uint32 i = 0; i < n; ++i) {
      ls[i].staticInfo.lsId = 0x500 + i;
      ls[i].dynamicInfo.sessionId = 0x1122334455667788ull + i;
      ls[i].staticInfo.deployInfo.kvNum = kv;
      ls[i].dynamicInfo.privateStatus.kvNum = kv;
      // Only the deploy pairs get contents; the private list gets just its count. The value is 13
      // bytes long and is copied without a terminator, so valueLen alone marks its end.
      for (uint32 k = 0; k < kv; ++k) {
        CM_KV_S &p = ls[i].staticInfo.deployInfo.kvArray[k];
        snprintf(p.key, sizeof(p.key), "lsk_addr");
        p.valueLen = 13;
        memcpy(p.value, "10.0.0.1:9000", 13);
      }
    }
  }
  std::vector<CM_LS_S> ls;
  CM_LS_VIEW_S v{};
};

TEST(MdLsViewMessage, LayoutAndPairSlots) {
  struct Case {
    uint32 ls;
    uint32 kv;
    size_t bytes;
  };
  // Sizes are 400 + 4708 per LS: 400 + 3 * 4708 = 14524, and 400 + 4708 = 5108. The last case
  // fills all eight pair slots, the middle one leaves six that must read as zero.
  const Case cases[] = {{0, 0, 400}, {3, 2, 14524}, {1, 8, 5108}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ls);
    View v(c.ls, c.kv, "md-x");
    // The vector's elements start at zero, as the encoder requires of its buffer.
    std::vector<uint8_t> buf(MdLsViewMessageSize(c.ls));
    ASSERT_EQ(c.bytes, buf.size());
    auto *msg = reinterpret_cast<CM_LS_VIEW_MESSAGE_S *>(buf.data());
    EncodeLSView2Message(&v.v, msg);
    EXPECT_EQ(0x1234u, msg->version);
    EXPECT_STREQ("md-x", msg->dsName);
    // Byte 136 follows the 8-byte version and the 128-byte name. The alias (256) and mgtState (4)
    // then put lsNum at 396.
    EXPECT_STREQ("alias-md-x", reinterpret_cast<const char *>(buf.data() + 136));
    EXPECT_EQ(c.ls, *reinterpret_cast<const uint32 *>(buf.data() + 396));
    for (uint32 i = 0; i < c.ls; ++i) {
      // Reads through plain byte offsets rather than the struct, so a change in packing or field
      // order shows up here.
      const uint8_t *ls = buf.data() + 400 + 4708 * i;
      EXPECT_EQ(0x500 + i, *reinterpret_cast<const uint32 *>(ls));
      uint64 session = 0;
      // Copied out because in the first record the session id lies at byte 2748, which is not a
      // multiple of eight.
      memcpy(&session, ls + 2348, 8);
      EXPECT_EQ(0x1122334455667788ull + i, session);
      EXPECT_EQ(c.kv, *reinterpret_cast<const uint32 *>(ls + 2368));
      for (uint32 k = 0; k < 8; ++k) {
        // The pairs start after lsId and deployKvNum, 8 bytes in; within a pair, valueLen follows
        // the 32-byte key.
        const uint8_t *pair = ls + 8 + 292 * k;
        bool used = k < c.kv;
        EXPECT_EQ(used ? std::string("lsk_addr") : std::string(), reinterpret_cast<const char *>(pair)) << k;
        EXPECT_EQ(used ? 13u : 0u, *reinterpret_cast<const uint32 *>(pair + 32)) << k;
      }
    }
  }
}

TEST(MdLsViewMessage, LocalAddressOfTheClusterNetwork) {
  char out[64];
  ASSERT_EQ(0, FormatCmLocalIp("fd00::5", 1, out, sizeof(out)));
  EXPECT_STREQ("[fd00::5]", out);
  ASSERT_EQ(0, FormatCmLocalIp("10.1.1.5", 0, out, sizeof(out)));
  EXPECT_STREQ("10.1.1.5", out);
  // The brackets make nine characters, so nine bytes leave no room for the terminator.
  EXPECT_EQ(1, FormatCmLocalIp("fd00::5", 1, out, 9));
}

// The client record outlives a single test, so it is reset both before and after each one;
// otherwise a client opened by one test would serve the next.
class MdLsViewQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.laid());
    g_agent_sys_val.cluster_ip_family = 0;
    InitCmClientInfo();
  }
  void TearDown() override {
    // The client is closed before the reset, while the record still holds its id.
    if (GetCmClientInfo()->initFlag) (void)CM_closeClientForOM(GetCmClientInfo()->cmClientId);
    InitCmClientInfo();
  }
  // The name goes at byte 0 and the URL at byte 128, with zeros between. len has to cover 128 plus
  // the URL's length, since the copies do not check it.
  static std::string Body(const std::string &name, const std::string &url, size_t len = 384) {
    std::string b(len, '\0');
    memcpy(b.data(), name.data(), std::min<size_t>(name.size(), 128));
    memcpy(b.data() + 128, url.data(), std::min<size_t>(url.size(), 256));
    return b;
  }
  // Runs the handler on a thread of its own; answers the sends that go out with answer (one send per
  // server of the URL) unless it is empty.
  struct Answer {
    // Counted from the first send of this Query call, not from the start of the test.
    size_t send;
    int32_t ret;
    std::string payload;
  };
  int Query(const std::string &body, std::string *out, const std::vector<Answer> &answers = {}) {
    // Taken before the handler starts, so sends of earlier queries are not mistaken for this
    // one's.
    size_t base = rec_.count();
    std::string copy = body;
    // The handler blocks until its servers answer, so it needs its own thread while this one
    // delivers the answers.
    auto f = std::async(std::launch::async, [&] {
      norvane_agent_req_hdr req{0xF112, static_cast<uint32_t>(copy.size()), 0,
                                copy.empty() ? nullptr : reinterpret_cast<uint8_t *>(copy.data())};
      norvane_agent_rsp_hdr rsp{};
      int ret = QueryMDLsViewFromCm(&req, &rsp);
      EXPECT_EQ(ret, rsp.status);
      if (rsp.value != nullptr) out->assign(reinterpret_cast<char *>(rsp.value), rsp.length);
      free(rsp.value);
      return ret;
    });
    size_t sends = 0;
    // The highest index plus one: answers for sends 1 and 0 wait until two sends are out. They are
    // then delivered in the order listed, which need not be the order of sending.
    for (const Answer &a : answers) sends = std::max(sends, a.send + 1);
    if (!answers.empty()) {
      if (rec_.await_sends(base + sends)) {
        for (const Answer &a : answers) rec_.deliver(base + a.send, a.ret, a.payload);
      } else {
        ADD_FAILURE() << "no request went out";
        (void)CM_closeClientForOM(GetCmClientInfo()->cmClientId);
      }
    }
    // Waits for the handler to finish, after which the caller can read out without a race.
    return f.get();
  }
  conf_test::Root root_{conf_test::Lay::kConf};
  OmSendStandIn rec_;
};

TEST_F(MdLsViewQuery, BodiesRefusedBeforeAnyServerIsAsked) {
  // With a usable cluster address the open would not stop at that step, so the unset initFlag
  // below shows that the bodies were refused earlier.
  root_.AddReply("sub_health_handler.sh get_node_cluster_ip result=0;value=127.0.0.1;");
  struct Case {
    const char *name;
    std::string body;
    int status;
  };
  // The first body is one byte short and fails the length check; the others have full length and
  // fail on a character in the name or the URL.
  const Case cases[] = {
      {"383 bytes", Body("md0", "1:127.0.0.1:9001", 383), DA_FAIL},
      {"a name with ;", Body("md0;reboot", "1:127.0.0.1:9001"), DA_ERR_PARA},
      {"a name with $", Body("md$(x)", "1:127.0.0.1:9001"), DA_ERR_PARA},
      {"a URL with |", Body("md0", "1:127.0.0.1:9001|x"), DA_ERR_PARA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    EXPECT_EQ(c.status, Query(c.body, &out));
    EXPECT_TRUE(out.empty());
  }
  EXPECT_EQ(0u, rec_.count());
  EXPECT_FALSE(GetCmClientInfo()->initFlag);
}

TEST_F(MdLsViewQuery, AnswersThePackedViewOfTheFirstServerThatAnswers) {
  root_.AddReply("sub_health_handler.sh get_node_cluster_ip result=0;value=127.0.0.1;");
  std::string out;
  // Both name fields are cut at their last byte: 200 bytes of name still make a 127-character name.
  std::string body = Body(std::string(200, 'n'), "1:127.0.0.1:9001,2:127.0.0.1:9002");
  // The second server's view is delivered first and the first server's failure after it; the view
  // still makes the answer.
  ASSERT_EQ(0, Query(body, &out,
                     {{1, 0, OmSendStandIn::MdView(3, 2, "md-a")}, {0, 0, OmSendStandIn::MdRet(1605636)}}));
  ASSERT_EQ(14524u, out.size());
  EXPECT_STREQ("md-a", out.data() + 8);
  ASSERT_EQ(2u, rec_.count());
  EXPECT_EQ(240u, rec_.sent(0).cmd);
  // The client's 6000 ms time-out, expressed in microseconds.
  EXPECT_EQ(6000000u, rec_.sent(0).time_out_us);
  EXPECT_EQ("127.0.0.1:9002", rec_.sent(1).dst_ip);
}

TEST_F(MdLsViewQuery, NoViewGivesInnerErrorAndAFailedOpenIsRetriedWithTheNextUrl) {
  // The cluster address lookup fails, so the open is given up before anything is sent and the
  // record stays unset.
  root_.AddReply("sub_health_handler.sh get_node_cluster_ip result=1;value=none;");
  std::string out;
  EXPECT_EQ(DA_ERR_INNER_ERROR, Query(Body("md0", "1:127.0.0.1:9001"), &out));
  EXPECT_FALSE(GetCmClientInfo()->initFlag);
  EXPECT_EQ(0u, rec_.count());

  root_.AddReply("sub_health_handler.sh get_node_cluster_ip result=0;value=127.0.0.1;");
  EXPECT_EQ(DA_ERR_INNER_ERROR, Query(Body("md0", "7:127.0.0.1:9007"), &out,
                                      {{0, 0, OmSendStandIn::MdRet(1605636)}}));
  // The open worked and only the query failed, so the client is kept.
  EXPECT_TRUE(GetCmClientInfo()->initFlag);
  EXPECT_EQ(7u, rec_.sent(0).dst_ls_id);

  // The client opened with the first URL that worked serves a request naming another.
  EXPECT_EQ(0, Query(Body("md0", "8:127.0.0.1:9008"), &out, {{0, 0, OmSendStandIn::MdView(0, 0, "md-empty")}}));
  // A view without any LS is a valid answer made of the 400-byte head alone.
  EXPECT_EQ(400u, out.size());
  // Still LS id 7, from the URL that opened the client, although this request named 8.
  EXPECT_EQ(7u, rec_.sent(1).dst_ls_id);
}

}  // namespace
