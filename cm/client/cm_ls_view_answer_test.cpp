// Host lists read into server records, LS-view buffers, and get-LS-view answers packed with protobuf-c
// handed to both callback flavours: exact views, refusals of what the records cannot hold, and nothing
// left allocated.
#include "cm_ls_view_answer.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "cm_client_mem.h"
#include "cm_host_list.h"
#include "common/cm_big_lock.h"
#include "common/cm_test_util.h"
#include "msg/cm_msg_test_util.h"

namespace {

using cm_msg_test::Shape;
using cm_msg_test::WireView;

// Each entry is a number, a colon and an address, with commas between entries. The table fixes
// which malformed entries still count and where the list and its length are cut off.
TEST(CmHostList, EntriesIntoServerRecords) {
  struct Want {
    u32 ls_id;
    const char *ip;
  };
  struct Case {
    const char *name;
    std::string host;
    s32 ret;
    u32 num;
    std::vector<Want> want;  // the first elements
    size_t errors;           // "CM: sscanf_s failed" lines
  } cases[] = {
      {"one entry", "1:10.0.0.1:9000", 0, 1, {{1, "10.0.0.1:9000"}}, 0},
      {"address to the first blank", "2:[::1]:9000 rest", 0, 1, {{2, "[::1]:9000"}}, 0},
      {"one trailing comma dropped", "1:a:1,2:b:2,", 0, 2, {{1, "a:1"}, {2, "b:2"}}, 0},
      {"two trailing commas", "1:a:1,,", 0, 1, {{1, "a:1"}}, 0},
      {"an empty entry inside counts", "1:a:1,,3:c:3", 0, 3, {{1, "a:1"}, {0, ""}, {3, "c:3"}}, 1},
      {"an entry without a number counts untouched", "x:a:1,2:b:2", 0, 2, {{0, ""}, {2, "b:2"}}, 1},
      {"a number without an address", "7", 0, 1, {{7, ""}}, 0},
      {"ten entries give nine", "1:a,2:b,3:c,4:d,5:e,6:f,7:g,8:h,9:i,10:j", 0, 9, {{9, "i"}}, 0},
      {"empty", "", -1, 99, {}, 0},
      {"2,303 characters", "1:" + std::string(2301, 'a'), 0, 1, {{1, ""}}, 0},
      {"2,304 characters", "1:" + std::string(2302, 'a'), -1, 99, {}, 0},
      {"2,304 with a trailing comma", "1:" + std::string(2301, 'a') + ",", 0, 1, {{1, ""}}, 0},
  };
  cm_test::FreshClock clock;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cm_test::CmLog log;
    cm_server_ip_info_s ips[CM_MAX_SERVER_NUM] = {};
    // Starts at a value no list yields, so the refused cases show that num is left untouched.
    u32 num = 99;
    EXPECT_EQ(c.ret, cm_get_ip_info(c.host.c_str(), ips, &num));
    EXPECT_EQ(c.num, num);
    // A single wanted element for a longer list stands for the last one: "ten entries give nine"
    // compares ips[8] with 9 and "i".
    if (c.want.size() == 1 && c.num > 1) {
      EXPECT_EQ(c.want[0].ls_id, ips[c.num - 1].ls_id);
      EXPECT_STREQ(c.want[0].ip, ips[c.num - 1].ip);
    } else {
      for (size_t i = 0; i < c.want.size(); ++i) {
        EXPECT_EQ(c.want[i].ls_id, ips[i].ls_id) << i;
        // In the very long lists the wanted address is just a placeholder, so only the id is
        // compared.
        if (c.host.size() < 2000) {
          EXPECT_STREQ(c.want[i].ip, ips[i].ip) << i;
        }
      }
    }
    EXPECT_EQ(c.errors, log.count("CM: sscanf_s failed"));
    // The limit is 2,303 characters after a trailing comma is dropped: 2,304 characters are
    // refused with this line, while 2,304 ending in a comma pass.
    if (c.host.size() >= 2304 && c.ret == -1) {
      EXPECT_EQ(1u, log.count("strncpy failed"));
    }
  }
  EXPECT_EQ(-1, cm_get_ip_info(nullptr, nullptr, nullptr));
}

// An entry longer than its 255 characters is cut there; its rest is not read as a further server.
TEST(CmHostList, AnOverlongEntryEndsAtItsComma) {
  cm_server_ip_info_s ips[CM_MAX_SERVER_NUM] = {};
  u32 num = 0;
  const std::string host = "1:" + std::string(300, '9') + ",2:b:2";
  ASSERT_EQ(0, cm_get_ip_info(host.c_str(), ips, &num));
  ASSERT_EQ(2u, num);
  EXPECT_EQ(1u, ips[0].ls_id);
  // Of the 255 characters kept, "1:" takes two, which leaves 253 for the address.
  EXPECT_EQ(253u, strlen(ips[0].ip));
  // The 47 nines beyond the cut are skipped up to the comma, so the second record is the real
  // second entry.
  EXPECT_EQ(2u, ips[1].ls_id);
  EXPECT_STREQ("b:2", ips[1].ip);
}

// The client memory set up, the big lock held as the request adapter holds it, and the callbacks'
// records.
class CmLsViewAnswer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, cm_client_init_mem(1));
    // Taken after the set-up, so only what the case itself allocates shows up in the comparison.
    lv_before_ = lv_live();
    // Held by the test thread for the whole case, as the callbacks under test expect it on entry
    // and give it back held.
    CM_BIG_LOCK();
    seen_ = this;
  }
  void TearDown() override {
    // Released before the checks, and the counters are read before the memory is shut down.
    CM_BIG_UNLOCK();
    EXPECT_EQ(lv_before_, lv_live()) << "an answer left LV memory behind";
    EXPECT_EQ(0, cm_memStatRead(&s_cm_client_mem_info[14]).burst) << "a context stayed";
    EXPECT_EQ(0, cm_client_fini_mem());
  }
  // Adds up the live count of every LV entry, so a view or an array left behind shows whichever
  // entry it was counted under.
  static int64_t lv_live() {
    int64_t n = 0;
    for (const CM_UMM_MEM_INFO_S &e : s_cm_client_lv_mem_info) n += cm_memStatRead(&e).burst;
    return n;
  }

  struct Call {
    // A result that neither callback is given here, so it remains only when the callback did not
    // run.
    int32 result = -7;
    bool had_view = false;
    bool lock_released = false;
    u64 version = 0;
    u32 lsNum = 0;
    std::vector<u32> ls_ids;
    u64 session = 0;
    u32 priv_kvs = 0;
  };
  // Copies what the checks need, because the view is freed as soon as the callback returns.
  static void record(Call &c, CM_LS_VIEW_S *view) {
    // The case thread took the lock in SetUp, so finding another holder, or none, proves that it
    // was released around the callback.
    c.lock_released = !pthread_equal(cm_test::big_lock_holder(), pthread_self());
    c.had_view = view != nullptr;
    if (view == nullptr) return;
    c.version = view->version;
    c.lsNum = view->lsNum;
    for (u32 i = 0; i < view->lsNum; ++i) c.ls_ids.push_back(view->lsArray[i].staticInfo.lsId);
    if (view->lsNum > 0) {
      c.session = view->lsArray[0].dynamicInfo.sessionId;
      c.priv_kvs = view->lsArray[0].dynamicInfo.privateStatus.kvNum;
    }
  }
  static void plain_cb(void *ctx, CM_LS_VIEW_S *view) {
    auto *c = static_cast<Call *>(ctx);
    // The plain flavour receives no result; 0 merely marks that the callback ran.
    c->result = 0;
    record(*c, view);
  }
  static void result_cb(void *ctx, int32 result, CM_LS_VIEW_S *view) {
    auto *c = static_cast<Call *>(ctx);
    c->result = result;
    record(*c, view);
  }
  // Both flavours on one answer.
  void answer(int32 ret, const std::vector<char> *bytes, Call &plain, Call &with_result) {
    // No bytes at all become a null buffer, which is how an empty answer reaches the decoder.
    const void *buf = bytes != nullptr ? bytes->data() : nullptr;
    const u32 len = bytes != nullptr ? static_cast<u32>(bytes->size()) : 0;
    // Each flavour needs a context of its own, because the call frees the one it is given; p is
    // not touched afterwards.
    cmc_get_ls_view_res_t *p = cmc_get_ls_view_alloc(sizeof(cmc_get_ls_view_res_t));
    ASSERT_NE(nullptr, p);
    p->ctx = &plain;
    p->view_cb = plain_cb;
    cmc_decode_ls_view_cb(ret, p, buf, len);
    // The same pool serves both context types, hence the cast.
    auto *r = reinterpret_cast<CMC_GET_LS_VIEW_RES_S *>(cmc_get_ls_view_alloc(sizeof(CMC_GET_LS_VIEW_RES_S)));
    ASSERT_NE(nullptr, r);
    r->ctx = &with_result;
    r->view_cb = result_cb;
    cmc_decode_ls_view_result_cb(ret, r, buf, len);
  }

  int64_t lv_before_ = 0;
  CmLsViewAnswer *seen_ = nullptr;
};

Shape shape(const char *name, u32 entries, u32 lsNum) {
  Shape s;
  s.name = name;
  s.entries = entries;
  s.lsNum = lsNum;
  return s;
}

// Steps over each limit by one: 641 entries against 640, 9 pairs against 8, and an lsNum of 3 with
// only two entries present.
TEST_F(CmLsViewAnswer, PackedViewsBecomeExactRecordsOrAreRefused) {
  std::vector<Shape> cases;
  cases.push_back(shape("0 LS", 0, 0));
  cases.push_back(shape("two LS", 2, 2));
  cases.push_back(shape("640 LS", 640, 640));
  { Shape s = shape("no dynamic information", 1, 1); s.dynamic = false; cases.push_back(s); }
  cases.push_back(shape("641 LS", 641, 641));
  { Shape s = shape("9 pairs", 1, 1); s.deployEntries = s.deployNum = 9; cases.push_back(s); }
  cases.push_back(shape("lsNum above the entries", 2, 3));
  for (const Shape &s : cases) {
    // States the three limits on their own, so the expected verdict does not depend on the
    // decoder.
    const bool accepted = s.lsNum <= 640 && s.lsNum <= s.entries && s.deployNum <= 8;
    SCOPED_TRACE(s.name);
    WireView wire(s);
    Call plain, with_result;
    answer(0, &wire.bytes(), plain, with_result);
    EXPECT_EQ(0, plain.result) << "the plain callback runs once";
    // The request itself succeeded with ret 0, so a refusal shows only in this flavour's result.
    EXPECT_EQ(accepted ? 0 : CM_ERROR_CODE_FAIL, with_result.result);
    for (const Call *c : {&plain, &with_result}) {
      EXPECT_TRUE(c->lock_released) << "a callback runs without the big lock";
      EXPECT_EQ(accepted, c->had_view);
      // After a refusal there is no view, and the remaining fields still hold their defaults.
      if (!accepted) continue;
      EXPECT_EQ(9u, c->version);
      EXPECT_EQ(s.lsNum, c->lsNum);
      // The ids equal their positions, which shows that no entry was lost, doubled or moved.
      for (u32 i = 0; i < c->lsNum; ++i) ASSERT_EQ(i, c->ls_ids[i]);
      if (s.lsNum > 0) {
        // Without dynamic information, the session and the private pairs must read as zero rather
        // than as leftover memory.
        EXPECT_EQ(s.dynamic ? 7u : 0u, c->session);
        EXPECT_EQ(s.dynamic ? 1u : 0u, c->priv_kvs);
      }
    }
  }
}

// Three ways to end up without a view. The plain flavour cannot tell them apart, while the
// with-result flavour reports the time-out, 0 and a failure.
TEST_F(CmLsViewAnswer, EmptyTimedOutAndGarbageAnswers) {
  cm_test::FreshClock clock;
  struct Case {
    const char *name;
    int32 ret;
    std::vector<char> bytes;
    // Tells a missing payload from one that is present, since the byte vector is empty in both
    // cases without one.
    bool payload;
    int32 with_result;
    const char *line;
  } cases[] = {
      {"time-out", CM_ERROR_CODE_TIMEOUT, {}, false, CM_ERROR_CODE_TIMEOUT, "cmc get ls view failed result:1605635"},
      {"empty answer", 0, {}, false, 0, "get ls view failed"},
      {"garbage", 0, {'\xff', '\xff', '\xff', '\x07'}, true, CM_ERROR_CODE_FAIL, "decode ls view failed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cm_test::CmLog log;
    Call plain, with_result;
    answer(c.ret, c.payload ? &c.bytes : nullptr, plain, with_result);
    EXPECT_FALSE(plain.had_view);
    EXPECT_EQ(0, plain.result);
    EXPECT_FALSE(with_result.had_view);
    EXPECT_EQ(c.with_result, with_result.result);
    // At least one line, not exactly one: the time-out is logged by the plain flavour alone, the
    // other two lines by both.
    EXPECT_LE(1u, log.count(c.line));
  }
}

TEST_F(CmLsViewAnswer, NoContextOrNoCallback) {
  cm_test::FreshClock clock;
  cm_test::CmLog log;
  cmc_decode_ls_view_cb(0, nullptr, nullptr, 0);
  cmc_decode_ls_view_result_cb(0, nullptr, nullptr, 0);
  // One line from each flavour; both return before they touch anything else.
  EXPECT_EQ(2u, log.count("bad input:pCtx:"));
  WireView wire(shape("two LS", 2, 2));
  // The context comes zeroed, so its view_cb is null and the decoded view has nobody to go to.
  // TearDown then shows that view and context were freed all the same.
  cmc_get_ls_view_res_t *p = cmc_get_ls_view_alloc(sizeof(cmc_get_ls_view_res_t));
  ASSERT_NE(nullptr, p);
  cmc_decode_ls_view_cb(0, p, wire.bytes().data(), static_cast<u32>(wire.bytes().size()));  // decoded and freed
  EXPECT_EQ(0, CM_freeLSView(nullptr));
  // Only the direct call logs this: the calls without a context returned early, and the one with
  // an answer freed a real view.
  EXPECT_EQ(1u, log.count("CM_freeLSView lsView is NULL"));
}

TEST_F(CmLsViewAnswer, ABufferIsAnEmptyViewWithRoomFor640) {
  CM_LS_VIEW_S *view = nullptr;
  ASSERT_EQ(0, cmc_get_buffer_for_ls_view(&view));
  EXPECT_EQ(0u, view->version);
  EXPECT_EQ(0u, view->lsNum);
  EXPECT_STREQ("", view->dsName);
  ASSERT_NE(nullptr, view->lsArray);
  EXPECT_EQ(0u, view->lsArray[0].staticInfo.lsId);
  // The last of the 640 entries, so an array that is one entry short would be caught here.
  view->lsArray[639].staticInfo.lsId = 639;  // the sanitizer checks the room
  // A view without its array frees only the view.
  CM_LS_S *array = view->lsArray;
  // Detached so that the view can be freed alone; the array then has to be freed separately, or
  // TearDown would find it.
  view->lsArray = nullptr;
  EXPECT_EQ(0, CM_freeLSView(view));
  cm_mem_free_lv(array);
}

}  // namespace
