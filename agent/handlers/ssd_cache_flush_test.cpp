/*
 * Runs the flush, progress and cache-change handlers against a fixture that plays the node script
 * and the MDC. A test sets the replies first, calls a handler with raw body bytes, then compares
 * the answer with the recorded script calls or MDC messages. Bad bodies are checked twice over: by
 * their status and by the absence of a call or message.
 */
#include "handlers/ssd_cache_flush.h"

#include <gtest/gtest.h>

#include <string>

#include "handlers/deploy_test_support.h"
#include "handlers/handler_call_test_support.h"
#include "handlers/script_mdc_test_support.h"
#include "utility/norvane_agent_err.h"

namespace {

using handler_test::Answer;
using handler_test::Bytes;
using handler_test::Text;

// Builds the packed four-byte body; extra appends filler to show that bytes beyond the layout are
// ignored.
std::string FlushBody(uint16_t pool, uint16_t dev, size_t extra = 0) {
  flush_ssd_cache_req_t b{pool, dev};
  return Bytes(b) + std::string(extra, 'x');
}

using SsdCacheFlush = handler_test::ScriptMdcTest;

// Each case ties one body to the exact command line it must cause. Pool 65535 is the largest id
// and would print as a negative number if it were formatted as signed. The two- and three-byte
// bodies lie just under the four-byte minimum.
TEST_F(SsdCacheFlush, FlushPicksTheCacheByDev) {
  struct Case {
    const char *name;
    std::string body;
    const char *reply;  // null: the stand-in's success
    int status;
    const char *call;  // "" when nothing runs
  } cases[] = {
      {"ssd", FlushBody(3, 0), nullptr, 0, "norvane_agent_handle.sh [flush_ssd_cache] [3]\n"},
      {"bbu, longer body", FlushBody(3, 1, 6), nullptr, 0, "norvane_agent_handle.sh [flush_bbu_cache] [3]\n"},
      {"script fails", FlushBody(65535, 0), "result=1;value=;", DA_ERR_FLUSH_SSD_CACHE,
       "norvane_agent_handle.sh [flush_ssd_cache] [65535]\n"},
      {"two bytes", FlushBody(3, 0).substr(0, 2), nullptr, DA_ERR_PARA, ""},
      {"three bytes", FlushBody(3, 0).substr(0, 3), nullptr, DA_ERR_PARA, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Recorded calls pile up within a test, so without this the exact comparison below would also
    // see those of earlier cases.
    ClearCalls();
    if (c.reply != nullptr) AddReply(std::string("norvane_agent_handle.sh flush_* ") + c.reply);
    Answer a = handler_test::Call(norvane_agent_flush_ssd_cache, c.body);
    EXPECT_EQ(c.status, a.status);
    // Success and failure alike carry no body.
    EXPECT_EQ("", a.body);
    EXPECT_EQ(c.call, Calls());
  }
  EXPECT_EQ(DA_ERR_PARA, handler_test::Call(norvane_agent_flush_ssd_cache, nullptr).status);
}

TEST_F(SsdCacheFlush, ProgressIsAlwaysTheWholeTextBlock) {
  AddReply("norvane_agent_handle.sh query_flush_ssd_cache_progress* result=0;value=45%;");
  Answer a = handler_test::Call(norvane_agent_query_flush_ssd_cache_progress, FlushBody(4, 0));
  EXPECT_EQ(0, a.status);
  EXPECT_EQ(Text("45%", PROGRESS_ANSWER_LEN), a.body);
  AddReply("norvane_agent_handle.sh query_flush_bbu_cache_progress* result=0;value=7;");
  // A dev of 2 shows that any non-zero value, not just 1, selects the battery-backed cache.
  a = handler_test::Call(norvane_agent_query_flush_ssd_cache_progress, FlushBody(4, 2));
  EXPECT_EQ(0, a.status);
  EXPECT_EQ(Text("7", PROGRESS_ANSWER_LEN), a.body);
  EXPECT_EQ("norvane_agent_handle.sh [query_flush_ssd_cache_progress] [4]\n"
            "norvane_agent_handle.sh [query_flush_bbu_cache_progress] [4]\n",
            Calls());
  // This command already has a reply from above; the expected error relies on the newer one being
  // used.
  AddReply("norvane_agent_handle.sh query_flush_ssd_cache_progress* result=2;value=busy;");
  EXPECT_EQ(DA_ERR_QUERY_FLUSH_SSD_CACHE, handler_test::Call(norvane_agent_query_flush_ssd_cache_progress, FlushBody(4, 0)).status);
  EXPECT_EQ(DA_ERR_PARA, handler_test::Call(norvane_agent_query_flush_ssd_cache_progress, FlushBody(4, 0).substr(0, 2)).status);
  EXPECT_EQ(DA_ERR_PARA, handler_test::Call(norvane_agent_query_flush_ssd_cache_progress, nullptr).status);
}

// One cache record as the management service sends it (big-endian numbers).
deploy_test::Wire CacheRecord(const std::string &esn, uint16_t pool) {
  deploy_test::Wire w;
  // The fields add up to 64 + 2 + 1 + 2 + 2 + 2 + 4 + 4 + 1 + 8 = 90 bytes, the length the body
  // below announces.
  w.Text(esn, 64).Be16(pool).U8(1).Be16(2).Be16(3).Be16(4).Be32(1000).Be32(10).U8(1).Fill(8);
  return w;
}

TEST_F(SsdCacheFlush, CacheChangeSendsOneSegmentOfTheRecords) {
  MdcReply(0);
  deploy_test::Wire body;
  // The 32-bit field is the byte length of the records, not their count: 90 bytes make one record.
  body.Fill(8, 0xAB).Be32(90).Add(CacheRecord("CACHE-1", 7));
  EXPECT_EQ(0, handler_test::Call(norvane_agent_change_ssd_cache_to_mdc, std::string(body.bytes().begin(), body.bytes().end())).status);
  nrv_test::StorageMessage m = MdcGot(1);
  EXPECT_EQ(0x1900003Fu, +m.head.cmd_type);
  EXPECT_EQ(1, +m.head.seg_num);
  // 8 reserved bytes, the two-byte count and one 90-byte record.
  EXPECT_EQ(100u, +m.head.seg_desc[0].length);
  ASSERT_EQ(100u, m.body.size());
  EXPECT_EQ(std::string(8, '\xAB'), m.body.substr(0, 8));
  // The count is in host order; these two lines expect the low byte first.
  EXPECT_EQ(1, m.body[8]);
  EXPECT_EQ(0, m.body[9]);
  agt_cache_info_t rec{};
  // Offset 10 need not suit the record's alignment, hence the copy. The unary plus below passes a
  // value, since gtest's reference parameters cannot bind to packed fields.
  memcpy(&rec, m.body.data() + 10, sizeof rec);
  EXPECT_STREQ("CACHE-1", rec.cache_esn);
  // The request held this number big-endian, so 7 shows that decoding turned it into host order.
  EXPECT_EQ(7, +rec.pool_id);
  EXPECT_EQ(1000u, +rec.cache_physical_size);

  const std::string wire(body.bytes().begin(), body.bytes().end());
  MdcReply(50160003);
  EXPECT_EQ(50160003, handler_test::Call(norvane_agent_change_ssd_cache_to_mdc, wire).status);
  MdcReply(0, std::string(3, '\0'), true);  // an answer shorter than a result code
  EXPECT_EQ(DA_ERR_PARA, handler_test::Call(norvane_agent_change_ssd_cache_to_mdc, wire).status);
  const size_t sent = MdcCount();
  // Cuts inside the record: 12 bytes of head and 38 of the announced 90.
  EXPECT_EQ(DA_ERR_ANALYZE_REQ_HDR, handler_test::Call(norvane_agent_change_ssd_cache_to_mdc, wire.substr(0, 50)).status);
  EXPECT_EQ(DA_ERR_PARA, handler_test::Call(norvane_agent_change_ssd_cache_to_mdc, nullptr).status);
  EXPECT_EQ(sent, MdcCount()) << "a bad body reaches no MDC";
}

}  // namespace
