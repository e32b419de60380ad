/*
 * Runs the relay handlers against a fake MDC and checks both sides: the record that arrives there
 * and the status and body given back to the requester. The helpers build big-endian request bodies
 * by hand, while the expected records are laid out from the packed structures in host order, so a
 * missed byte swap or a shifted field shows up in the comparison. The fixture starts the fake and
 * writes its port into the configuration before a handler runs. In a test, Reply sets the next
 * answer, Run makes the call and Got waits for the request. The fake's count of requests tells
 * refusals made before sending from those made on the reply.
 */
#include "handlers/mdc_relays.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "net/net_test_support.h"
#include "storage_fake/fake_storage.h"
#include "utility/norvane_agent_err.h"

namespace {

using nrv_test::FakeStorage;
using nrv_test::StorageReply;
using Handler = int (*)(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *);

// Gives the network order on any host: 0x0102 becomes the bytes 01 02.
std::string RelayBe16(uint16_t v) {
  uint16_t n = htons(v);
  return std::string(reinterpret_cast<char *>(&n), 2);
}
// A fixed-width text field: longer text is cut, shorter text is filled with zeros, so "C" at width
// 64 is one letter and 63 zeros.
std::string RelayText(const std::string &s, size_t width) {
  std::string out = s.substr(0, width);
  out.resize(width, '\0');
  return out;
}
template <typename T>
std::string RelayBytes(const T &v) {
  // Takes the raw bytes of a packed record, reserved fields included. Comparing them also proves
  // that those were sent as zeros.
  return std::string(reinterpret_cast<const char *>(&v), sizeof v);
}

// Management-service bodies (big-endian numbers).
std::string ForceBody(const std::string &esn, uint16_t pool) { return RelayText(esn, 64) + RelayBe16(pool); }
std::string ReplaceBody(uint16_t pool, const std::string &esn) {
  // 74 bytes: pool, 64 of ESN, then rack, chassis, server and slot as 1, 2, 3 and 4, so that
  // swapped fields would be noticed.
  return RelayBe16(pool) + RelayText(esn, 64) + RelayBe16(1) + RelayBe16(2) + RelayBe16(3) + RelayBe16(4);
}
// num is written as given, but there are always 36 entries, so 37 yields a body of the usual 2,629
// bytes whose count alone is out of range. The 'r' bytes fill the reserve fields and must not turn
// up in the MDC's record.
std::string KickBody(uint16_t pool, uint16_t num) {
  std::string b = RelayBe16(pool) + std::string(1, '\x02') + RelayBe16(num);
  for (int i = 0; i < 36; ++i) b += RelayText(i < num ? "OSD-" + std::to_string(i) : "", 64) + std::string(8, 'r');
  return b + std::string(32, 'r');
}

class MdcRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.ok());
    ASSERT_TRUE(mdc_.ok());
    root_.MdcConf(3, 1, mdc_.port());
  }
  // Runs handler over body; the answer's status and body.
  int Run(Handler handler, int32_t type, const std::string &body, std::string *out = nullptr) {
    // The request header takes a pointer to writable bytes, so the handler works on a copy and the
    // caller's body stays as it was.
    std::string copy = body;
    norvane_agent_req_hdr req{};
    req.type = type;
    req.length = static_cast<uint32_t>(copy.size());
    req.value = reinterpret_cast<uint8_t *>(copy.data());
    norvane_agent_rsp_hdr rsp{};
    EXPECT_EQ(0, handler(&req, &rsp));
    if (out != nullptr) *out = std::string(reinterpret_cast<char *>(rsp.value), rsp.length);
    // The answer body belongs to the caller. On failure the pointer is still null from the
    // initialisation, and free accepts that.
    free(rsp.value);
    return rsp.status;
  }
  // Normally the fake puts ret in front of body. With raw the body is the whole reply, which makes
  // replies possible that are too short to hold a return code.
  void Reply(int32_t ret, const std::string &body = "", bool raw = false) {
    StorageReply r;
    r.ret_code = ret;
    r.body = body;
    r.raw = raw;
    mdc_.SetReply(r);
  }
  // The request the MDC got last, after n in all.
  nrv_test::StorageMessage Got(size_t n) {
    EXPECT_TRUE(mdc_.WaitForRequests(n, std::chrono::seconds(10)));
    return mdc_.Requests().back();
  }
  net_test::NetRoot root_;
  FakeStorage mdc_;
};

TEST_F(MdcRelayTest, ForceOutSendsTheHostOrderRecordAndPassesTheRetcode) {
  // Four bytes after the return code bring the reply to the 8 this command requires. The code
  // alone would fail as too short.
  Reply(0, std::string(4, '\0'));
  // The two bytes of pool 0x0102 differ, so a pool sent without conversion cannot pass for the
  // right one.
  EXPECT_EQ(0, Run(norvane_agent_force_ssd_card_out, 0x1B, ForceBody("CARD-1", 0x0102)));
  nrv_test::StorageMessage m = Got(1);
  EXPECT_EQ(static_cast<uint32_t>(NRV_CMD_AGT_FORCE_SSD_CACHE_OUT), +m.head.cmd_type);
  agt_force_ssd_cache_out_req want{};
  want.pool_id = 0x0102;
  strcpy(want.cache_esn, "CARD-1");
  EXPECT_EQ(RelayBytes(want), m.body);
  Reply(50160011, std::string(4, '\0'));
  EXPECT_EQ(50160011, Run(norvane_agent_force_ssd_card_out, 0x1B, ForceBody("CARD-1", 1)));
  // Refused before anything is sent.
  EXPECT_EQ(DA_ERR_PARA, Run(norvane_agent_force_ssd_card_out, 0x1B, ForceBody("CARD;reboot", 1)));
  // The full body has 66 bytes, 64 of ESN and 2 of pool; one byte less is refused by the decoder.
  EXPECT_EQ(DA_ERR_ANALYZE_REQ_HDR, Run(norvane_agent_force_ssd_card_out, 0x1B, ForceBody("C", 1).substr(0, 65)));
  // Two of the four calls got through to the MDC: the one that succeeded and the one it refused.
  EXPECT_EQ(2u, mdc_.Requests().size());
}

TEST_F(MdcRelayTest, CapacityNeedsTheWholeReply) {
  struct Case {
    const char *name;
    int32_t ret;
    size_t body_len;  // after the retcode
    int status;
  } cases[] = {
      {"whole", 0, 18, 0},
      {"21 bytes", 0, 17, DA_ERR_PARA},
      {"refused", 7, 18, 7},
      {"shorter than the least reply", 0, 0, DA_ERR_NET_RECV},
  };
  agt_query_pool_capacity_from_mdc_res res{};
  res.pool_id = 9;
  res.total_capacity = 0x1122334455667788ULL;
  res.used_capacity = 42;
  // The reply after its return code, 18 bytes, which is also exactly the answer body expected on
  // success.
  const std::string tail = RelayBytes(res).substr(4);
  size_t sent = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.body_len == 0) {
      Reply(0, std::string(1, '\0'), true);  // a 1-byte body, below the 2 the exchange accepts
    } else {
      Reply(c.ret, tail.substr(0, c.body_len));
    }
    std::string body;
    EXPECT_EQ(c.status, Run(norvane_agent_query_capacity_info_from_mdc, 0x66A, RelayBe16(9), &body));
    // Every row counts as sent, because these failures arise from the reply and not from the
    // request.
    nrv_test::StorageMessage m = Got(++sent);
    EXPECT_EQ(static_cast<uint32_t>(NRV_CMD_AGENT_QUERY_CAPACITY), +m.head.cmd_type);
    // Pool 9 in host order, low byte first, and two reserved zeros. The explicit length keeps the
    // zeros in the string.
    EXPECT_EQ(std::string("\x09\0\0\0", 4), m.body);
    if (c.status == 0) {
      EXPECT_EQ(tail, body);  // pool id, total, used: 18 bytes
    } else {
      EXPECT_EQ("", body);
    }
  }
  // One byte cannot hold the 2-byte pool id.
  EXPECT_EQ(DA_ERR_ANALYZE_REQ_HDR, Run(norvane_agent_query_capacity_info_from_mdc, 0x66A, "\x01"));
}

TEST_F(MdcRelayTest, ReplaceCacheSendsOneCardRecord) {
  Reply(0, std::string(4, '\0'));
  EXPECT_EQ(0, Run(norvane_agent_replace_cache, 0x1E, ReplaceBody(5, "CACHE-9")));
  nrv_test::StorageMessage m = Got(1);
  EXPECT_EQ(static_cast<uint32_t>(NRV_CMD_AGT_REPLACE_SSD_CACHE), +m.head.cmd_type);
  agt_replace_ssd_cache_head head{};
  head.pool_id = 5;
  head.cache_num = 1;
  agt_cache_info card{};
  strcpy(card.cache_esn, "CACHE-9");
  card.rack_id = 1;
  card.chassis_id = 2;
  card.server_id = 3;  // the slot id (4) has no place in the record
  EXPECT_EQ(RelayBytes(head) + RelayBytes(card), m.body);
  Reply(50160012, std::string(4, '\0'));
  EXPECT_EQ(50160012, Run(norvane_agent_replace_cache, 0x1E, ReplaceBody(5, "CACHE-9")));
  EXPECT_EQ(DA_ERR_PARA, Run(norvane_agent_replace_cache, 0x1E, ReplaceBody(5, "C`id`")));
  // One byte short of the 74, so the decoder refuses it although only the slot id, which is not
  // relayed, is cut.
  EXPECT_EQ(DA_ERR_ANALYZE_REQ_HDR, Run(norvane_agent_replace_cache, 0x1E, ReplaceBody(5, "C").substr(0, 73)));
  EXPECT_EQ(2u, mdc_.Requests().size());
}

TEST_F(MdcRelayTest, FastKickOut) {
  // No extra bytes are needed here, as this command sets no minimum beyond the return code.
  Reply(0);
  EXPECT_EQ(0, Run(norvane_agent_fast_knick_out_disk, 0xF4F, KickBody(3, 2)));
  nrv_test::StorageMessage m = Got(1);
  EXPECT_EQ(static_cast<uint32_t>(NRV_CMD_AGENT_FAST_KICK_OUT_OSD), +m.head.cmd_type);
  agent_fast_knick_out_disk_req want{};
  want.pool_id = 3;
  want.data_redundancy = 2;
  want.osd_num = 2;
  strcpy(want.osds[0].osd_esn, "OSD-0");
  strcpy(want.osds[1].osd_esn, "OSD-1");
  EXPECT_EQ(RelayBytes(want), m.body);  // the request's reserve bytes stay behind
  // No shell is involved: an ESN's shell characters go as they are.
  std::string odd = KickBody(3, 1);
  // Offset 5 is the first ESN, after 2 bytes of pool, 1 of redundancy and 2 of count. "OSD-0" and
  // its zero are six bytes replaced by six, so the later fields do not move.
  odd.replace(5, 6, "O;S|D$");
  EXPECT_EQ(0, Run(norvane_agent_fast_knick_out_disk, 0xF4F, odd));
  Reply(50160013);
  EXPECT_EQ(50160013, Run(norvane_agent_fast_knick_out_disk, 0xF4F, KickBody(3, 2)));
  Reply(0, std::string(3, '\0'), true);  // no room for the retcode
  EXPECT_EQ(DA_ERR_PARA, Run(norvane_agent_fast_knick_out_disk, 0xF4F, KickBody(3, 2)));
  // Four requests so far: the plain one, the one with odd characters, the one the MDC refused and
  // the one with the 3-byte reply.
  EXPECT_TRUE(mdc_.WaitForRequests(4, std::chrono::seconds(10)));
  // 37 OSDs are refused before anything is sent.
  EXPECT_EQ(DA_ERR_ANALYZE_REQ_HDR, Run(norvane_agent_fast_knick_out_disk, 0xF4F, KickBody(3, 37)));
  EXPECT_EQ(4u, mdc_.Requests().size());
}

TEST_F(MdcRelayTest, NoMdcAnswersTheExchangeStatus) {
  // Removes what SetUp has just written. The fake is still listening, so only the lack of an
  // address can stop the handlers.
  unlink((root_.root().path() + "/opt/kelvane/persistence_layer/mdc/conf/mdc_conf.cfg").c_str());
  EXPECT_EQ(DA_ERR_READ_NORVANE_FILE, Run(norvane_agent_force_ssd_card_out, 0x1B, ForceBody("CARD-1", 1)));
  EXPECT_EQ(DA_ERR_READ_NORVANE_FILE, Run(norvane_agent_query_capacity_info_from_mdc, 0x66A, RelayBe16(1)));
  // Confirms that both calls gave up before connecting, with the exchange's status passed through
  // unchanged.
  EXPECT_EQ(0u, mdc_.Requests().size());
}

}  // namespace
