// Business-state reports: the argument checks, the request each entry point hands to the adapter (command,
// destination, body), and the one callback each accepted report ends in, without the big lock.
#include "cm_client_report.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cm_client_adapter_send.h"
#include "cm_client_test_util.h"
#include "msg/cm_msg_head.h"
#include "msg/cm_pb_msg.h"

namespace report_test {

using namespace cmc_test;

// The requests handed to the adapter, with the body copied out.
struct Sent {
  // A shallow copy of the request. Its message pointer is cleared after capture, so tests must
  // read the bytes from body.
  msg_adapter_send_req_s req;
  std::vector<char> body;
};
std::vector<Sent> g_sent;
// Any value but 0 makes the captured send fail with that value and record nothing.
s32 g_send_result = 0;

// Takes the adapter's place but never calls the request's callback. A captured request stays open
// until a test ends it through answer(), so the tests decide when and how each one completes.
s32 CaptureSend(msg_adapter_send_req_s *req, const void *) {
  if (g_send_result != 0) return g_send_result;
  g_sent.push_back({*req, std::vector<char>(req->pMsg_buf, req->pMsg_buf + req->buf_len)});
  // The buffer belongs to the sender and may be gone after this call, so no pointer to it is kept.
  g_sent.back().req.pMsg_buf = nullptr;
  return 0;
}

// One callback as it was seen. The version stays 0 for the plain result callback, which receives
// none, and locked tells whether the big lock was held at that moment.
struct Called {
  int32 result;
  u64 version;
  bool locked;
};
std::vector<Called> g_called;
bool held() { return cm_test::holds_big_lock(); }
void OnResult(void *, int32 result) { g_called.push_back({result, 0, held()}); }
void OnData(void *, CM_OP_RESULT_S *data) { g_called.push_back({data->result, data->stat.lsviewVersion, held()}); }

// The value is copied by its length without a check against the field, so it must fit; the tests
// pass 256 bytes at most. The key is cut to its field by snprintf.
CM_KV_S Kv(const char *key, const std::string &value) {
  CM_KV_S kv{};
  snprintf(kv.key, sizeof kv.key, "%s", key);
  kv.valueLen = static_cast<u32>(value.size());
  memcpy(kv.value, value.data(), value.size());
  return kv;
}

// A client of the main virtual DS on LS 5, working, its master base + 1; a second, md-domain client on LS 6.
class Reports : public ClientTree {
 protected:
  void SetUp() override {
    ClientTree::SetUp();
    g_sent.clear();
    g_called.clear();
    g_send_result = 0;
    // From here on every report goes to CaptureSend; TearDown takes the hook out again before the
    // clients go.
    cmc_set_adapter_send(CaptureSend);
    base_ = next_server_base();
    cms_ = cluster("rep" + std::to_string(base_), hosts(base_, 3));
    ASSERT_NE(nullptr, cms_);
    main_ = open(cms_, CM_DEFAULT_GROUP_NAME, 5, reg(5, CM_MAIN_VIRTUAL_DS_NAME, CM_CLIENT_TYPE_VIRTUAL));
    ASSERT_NE(nullptr, main_);
    // A client on the same LS but on a DS other than the main virtual one, used to show that such
    // a client is refused.
    other_ = open(cms_, CM_DEFAULT_GROUP_NAME, 5, reg(5, "plainds", CM_CLIENT_TYPE_VIRTUAL));
    ASSERT_NE(nullptr, other_);
    md_ = open(cms_, "md_group_r", 6, reg(6, "mdds", CM_CLIENT_TYPE_MDOMAIN));
    ASSERT_NE(nullptr, md_);
    // The domain's master is the worker of the partition view.
    CMADDRESSINFO worker = CM__ADDRESS__INFO__INIT;
    worker.ls_id = base_ + 50;
    worker.port = 950;
    worker.ip = const_cast<char *>("10.0.0.50");
    CMMDOMAININFO dom = CM__MDOMAIN__INFO__INIT;
    dom.version = 1;
    dom.md_name = const_cast<char *>("md_group_r");
    dom.cm_worker = &worker;
    CMMDOMAININFO *doms[] = {&dom};
    CMPTVIEWINFO view = CM__PTVIEW__INFO__INIT;
    view.version = 1;
    view.n_md_array = 1;
    view.md_array = doms;
    cms_->update_ptview(&view);
    BigLock lock;
    ASSERT_EQ(0, main_->get_local_service()->update_master_address(base_ + 1));
    // Reports are refused in most heartbeat states, so both reporting clients are put into the
    // working one.
    for (auto &c : {main_, md_}) c->get_local_service()->get_hb_inst()->state = CM_CLIENT_HB_STATE_WORK;
  }
  void TearDown() override {
    cmc_set_adapter_send(nullptr);
    // The clients are released before the base class takes down the tree they belong to.
    main_.reset();
    other_.reset();
    md_.reset();
    ClientTree::TearDown();
  }
  u32 id() const { return main_->get_client_id(); }
  // The adapter answers request i: ret, and an encoded answer unless ack is null (raw bytes when given).
  void answer(size_t i, int32 ret, const cmc_report_ls_state_ack_t *ack, const std::string *raw = nullptr) {
    // With neither ack nor raw, the callback gets a null buffer of length 0. When raw is given its
    // bytes replace the encoded answer, which lets a test deliver something that does not decode.
    void *buf = nullptr;
    uint32_t len = 0;
    if (ack != nullptr) {
      ASSERT_EQ(0, encodeReportLsStateAck(ack, &buf, &len));
    }
    const void *bytes = raw != nullptr ? static_cast<const void *>(raw->data()) : buf;
    const u32 n = raw != nullptr ? static_cast<u32>(raw->size()) : len;
    {
      // The callback is entered with the big lock held, so a user callback that sees it free
      // proves that the report code released it.
      BigLock lock;
      // This ends the request and its context, so each captured request may be answered only once.
      g_sent.at(i).req.pCb(ret, g_sent.at(i).req.pCtx, bytes, n);
    }
    if (buf != nullptr) freePbMsg(&buf);
  }

  u32 base_ = 0;
  std::shared_ptr<cm_server_info> cms_;
  std::shared_ptr<cm_client> main_, other_, md_;
};

TEST_F(Reports, BadArgumentsAreRefusedBeforeAnythingIsSent) {
  // Nine pairs, one more than the eight a report may carry, so the rows that pass 9 still point at
  // real elements.
  CM_KV_S kv[9] = {};
  CM_DS_REPORT_INFO_S info{};
  CM_LS_REPORT_KV_S ls[1] = {};
  char ds[] = "ds";
  // Each asynchronous row breaks one argument and gets 1605634, while the two synchronous entry
  // points return 1 even with a sound array. The data variant also insists on its callback, which
  // the other entry points may be given as null.
  const struct {
    const char *what;
    std::function<int32()> call;
    int32 want;
  } cases[] = {
      {"sync ls", [&] { return CM_reportLsBusinessStatus(id(), kv, 1); }, 1},
      {"sync proxy", [&] { return CM_reportProxyLsBusinessStatus(id(), 7, kv, 1); }, 1},
      {"null array", [&] { return CM_reportLsBusinessStatusAsyn(id(), nullptr, 1, OnResult, nullptr); }, 1605634},
      {"no pairs", [&] { return CM_reportLsBusinessStatusAsyn(id(), kv, 0, OnResult, nullptr); }, 1605634},
      {"nine pairs", [&] { return CM_reportDsBusinessStatusAsyn(id(), kv, 9, OnResult, nullptr); }, 1605634},
      {"proxy nine", [&] { return CM_reportProxyLsBusinessStatusAsyn(id(), 7, kv, 9, OnResult, nullptr); }, 1605634},
      {"extend no ds",
       [&] { return CM_reportProxyLsBusinessStatusAsynExtend(id(), 7, nullptr, kv, 1, OnResult, nullptr); }, 1605634},
      {"extend nine", [&] { return CM_reportProxyLsBusinessStatusAsynExtend(id(), 7, ds, kv, 9, OnResult, nullptr); },
       1605634},
      {"data no callback", [&] { return CM_reportDsBusinessStatusAsynForExtend(id(), &info, nullptr, nullptr); },
       1605634},
      {"data no info", [&] { return CM_reportDsBusinessStatusAsynForExtend(id(), nullptr, OnData, nullptr); }, 1605634},
      {"proxy ds nine", [&] { return CM_reportProxyDsBusinessStatusAsyn(id(), "ds", kv, 9, OnResult, nullptr); },
       1605634},
      {"proxy ds no name", [&] { return CM_reportProxyDsBusinessStatusAsyn(id(), nullptr, kv, 1, OnResult, nullptr); },
       1605634},
      {"mutil null", [&] { return CM_reportMutilProxyLsBusinessStatusAsyn(id(), nullptr, 1, OnResult, nullptr); },
       1605634},
      {"mutil none", [&] { return CM_reportMutilProxyLsBusinessStatusAsyn(id(), ls, 0, OnResult, nullptr); }, 1605634},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.want, c.call()) << c.what;
  }
  // A refusal is told by the return value alone: nothing reaches the adapter, and the callback is
  // not called either.
  EXPECT_TRUE(g_sent.empty());
  EXPECT_TRUE(g_called.empty());
}

TEST_F(Reports, EachEntryPointSendsItsCommandToTheMaster) {
  CM_KV_S kv[2] = {Kv("k1", "v1"), Kv("k2", "v2")};
  CM_DS_REPORT_INFO_S info{};
  snprintf(info.dsName, sizeof info.dsName, "named");
  info.kv = Kv("dk", "dv");
  char ext[] = "extds";
  // The second entry has no pairs and a null array, which is valid as long as its count is 0.
  CM_LS_REPORT_KV_S lsa[2] = {{11, 2, kv}, {12, 0, nullptr}};
  // The expected LS shows whose state is reported: 7 or 8 for a proxy and 5 for the client itself.
  // CMC_REPORT_OWN_LS is replaced by the client's own LS, so that row expects 5 and not the
  // constant.
  const struct {
    const char *what;
    std::function<int32()> call;
    u32 cmd;
    u32 ls_id;  // 206/208: the record's LS; 209: the reporting LS
    const char *ds;
  } cases[] = {
      {"own ls", [&] { return CM_reportLsBusinessStatusAsyn(id(), kv, 2, OnResult, nullptr); }, 208, 5,
       CM_MAIN_VIRTUAL_DS_NAME},
      {"proxy ls", [&] { return CM_reportProxyLsBusinessStatusAsyn(id(), 7, kv, 2, OnResult, nullptr); }, 208, 7,
       CM_MAIN_VIRTUAL_DS_NAME},
      {"proxy ls as own",
       [&] { return CM_reportProxyLsBusinessStatusAsyn(id(), CMC_REPORT_OWN_LS, kv, 2, OnResult, nullptr); }, 208, 5,
       CM_MAIN_VIRTUAL_DS_NAME},
      {"proxy ls extend", [&] { return CM_reportProxyLsBusinessStatusAsynExtend(id(), 8, ext, kv, 2, nullptr, nullptr); },
       208, 8, "extds"},
      {"ds", [&] { return CM_reportDsBusinessStatusAsyn(id(), kv, 2, OnResult, nullptr); }, 206, 5,
       CM_MAIN_VIRTUAL_DS_NAME},
      {"ds with data", [&] { return CM_reportDsBusinessStatusAsynForExtend(id(), &info, OnData, nullptr); }, 206, 0,
       "named"},
      {"proxy ds", [&] { return CM_reportProxyDsBusinessStatusAsyn(id(), "pds", kv, 2, OnResult, nullptr); }, 207, 0,
       "pds"},
      {"mutil", [&] { return CM_reportMutilProxyLsBusinessStatusAsyn(id(), lsa, 2, OnResult, nullptr); }, 209, 5,
       CM_MAIN_VIRTUAL_DS_NAME},
  };
  for (const auto &c : cases) {
    // Cleared for each row so that index 0 is always the request just made.
    g_sent.clear();
    ASSERT_EQ(0, c.call()) << c.what;
    ASSERT_EQ(1u, g_sent.size()) << c.what;
    const Sent &s = g_sent[0];
    EXPECT_EQ(c.cmd, s.req.ma_cmd_type) << c.what;
    EXPECT_EQ(392u, s.req.dst_mid) << c.what;
    EXPECT_EQ(0u, s.req.dst_sub_mid) << c.what;
    EXPECT_EQ(base_ + 1, s.req.dst_ls_id) << c.what;
    EXPECT_EQ(0u, s.req.src_ls_id) << c.what;
    EXPECT_EQ(0u, s.req.time_out) << c.what;
    EXPECT_NE('\0', s.req.dstIp[0]) << c.what;
    const u64 session = main_->get_local_service()->get_session_id();
    // The command decides which record the body holds, so each branch has its own decoder and its
    // own free function.
    if (c.cmd == 206 || c.cmd == 208) {
      cmc_report_kv_state_t *rec = nullptr;
      ASSERT_EQ(0, decodeCmcReportKvState(s.body.data(), static_cast<u32>(s.body.size()), &rec)) << c.what;
      EXPECT_EQ(c.ls_id, rec->ls_id) << c.what;
      EXPECT_STREQ(c.ds, rec->ds_name) << c.what;
      EXPECT_EQ(session, rec->session_id) << c.what;
      EXPECT_EQ(1, rec->rsp_need_pb) << c.what;
      // Command 206 with LS 0 marks the row that reports with data: it carries the single pair
      // from info, where the other rows carry two.
      EXPECT_EQ(c.cmd == 206 && c.ls_id == 0 ? 1u : 2u, rec->kv_num) << c.what;
      EXPECT_STREQ(c.ls_id == 0 ? "dk" : "k1", rec->ls_kv[0].key) << c.what;
      freeCmcReportKvState(rec);
    } else if (c.cmd == 207) {
      cmc_report_ds_state_t *rec = nullptr;
      ASSERT_EQ(0, decodeCmcReportDsState(s.body.data(), static_cast<u32>(s.body.size()), &rec));
      EXPECT_STREQ(c.ds, rec->ds_name);
      EXPECT_EQ(2u, rec->kv_num);
      EXPECT_EQ(session, rec->session_id);
      // Compared by length, because a value is counted by valueLen and need not end in a zero.
      EXPECT_EQ(0, memcmp("v2", rec->ls_kv[1].value, 2));
      freeCmcReportDsState(rec);
    } else {
      cmc_mutil_report_kv_state_t *rec = nullptr;
      ASSERT_EQ(0, decodeCmcMutilReportKvState(s.body.data(), static_cast<u32>(s.body.size()), &rec));
      EXPECT_EQ(c.ls_id, rec->ls_id);
      EXPECT_STREQ(c.ds, rec->ds_name);
      // Unlike the single-LS and DS records, the list record carries 0 here and not the client's
      // session.
      EXPECT_EQ(0u, rec->session_id);
      EXPECT_EQ(1, rec->rsp_need_pb);
      ASSERT_EQ(2u, rec->ls_num);
      EXPECT_EQ(11u, rec->ls_array[0].lsId);
      EXPECT_EQ(2u, rec->ls_array[0].statusNum);
      EXPECT_EQ(12u, rec->ls_array[1].lsId);
      EXPECT_EQ(0u, rec->ls_array[1].statusNum);
      freeCmcMutilReportKvState(rec);
    }
    answer(0, 0, nullptr, nullptr);  // ends the request (and frees its context)
  }
}

// For a client of an md domain the destination changes in three ways: sub-module 7 where the
// others have 0, the LS id of the worker from the partition view, and that worker's address
// written as ip:port.
TEST_F(Reports, AnMdDomainClientReportsToTheWorkerSubModule) {
  CM_KV_S kv = Kv("k", "v");
  ASSERT_EQ(0, CM_reportLsBusinessStatusAsyn(md_->get_client_id(), &kv, 1, nullptr, nullptr));
  ASSERT_EQ(1u, g_sent.size());
  EXPECT_EQ(7u, g_sent[0].req.dst_sub_mid);
  EXPECT_EQ(base_ + 50, g_sent[0].req.dst_ls_id);
  EXPECT_STREQ("10.0.0.50:950", g_sent[0].req.dstIp);
  answer(0, 0, nullptr);
}

TEST_F(Reports, PairsAreCheckedAndCopiedWithinTheirFields) {
  // The largest report that is accepted: eight pairs of 256 bytes each. The last pair is the one
  // compared, since a bound that is off by one would show there first.
  CM_KV_S full[8];
  for (auto &kv : full) kv = Kv("k", std::string(256, 'x'));
  ASSERT_EQ(0, CM_reportLsBusinessStatusAsyn(id(), full, 8, OnResult, nullptr));
  ASSERT_EQ(1u, g_sent.size());
  cmc_report_kv_state_t *rec = nullptr;
  ASSERT_EQ(0, decodeCmcReportKvState(g_sent[0].body.data(), static_cast<u32>(g_sent[0].body.size()), &rec));
  EXPECT_EQ(256u, rec->ls_kv[7].valueLen);
  EXPECT_EQ(0, memcmp(full[7].value, rec->ls_kv[7].value, 256));
  freeCmcReportKvState(rec);
  answer(0, 0, nullptr);

  CM_KV_S longkey = Kv("", "v");
  // Copying such a key must stop at the field's end: 31 letters arrive, followed by a terminator.
  memset(longkey.key, 'a', sizeof longkey.key);  // no terminating zero
  ASSERT_EQ(0, CM_reportLsBusinessStatusAsyn(id(), &longkey, 1, OnResult, nullptr));
  ASSERT_EQ(2u, g_sent.size());
  ASSERT_EQ(0, decodeCmcReportKvState(g_sent[1].body.data(), static_cast<u32>(g_sent[1].body.size()), &rec));
  EXPECT_EQ(std::string(31, 'a'), rec->ls_kv[0].key);
  freeCmcReportKvState(rec);
  answer(1, 0, nullptr);

  // The first pair is sound and the second one byte too long, so the whole report must be refused,
  // not just the bad pair. The result is 1 here, not the 1605634 given for a wrong count.
  CM_KV_S over[2] = {Kv("a", "1"), Kv("b", "2")};
  over[1].valueLen = 257;
  memset(over[1].value, 'z', sizeof over[1].value);  // unterminated: the refusal's log line stays inside
  CM_DS_REPORT_INFO_S info{};
  info.kv = over[1];
  memset(info.dsName, 'n', sizeof info.dsName);
  // The two answers above have already called the callback, so the list is emptied before checking
  // that refusals add nothing.
  g_called.clear();
  EXPECT_EQ(1, CM_reportLsBusinessStatusAsyn(id(), over, 2, OnResult, nullptr));
  EXPECT_EQ(1, CM_reportProxyDsBusinessStatusAsyn(id(), "pds", over, 2, OnResult, nullptr));
  EXPECT_EQ(1, CM_reportDsBusinessStatusAsynForExtend(id(), &info, OnData, nullptr));
  // Still the two requests from the accepted reports above; none of the three refusals was sent.
  EXPECT_EQ(2u, g_sent.size());
  EXPECT_TRUE(g_called.empty());
}

TEST_F(Reports, AClientThatMayNotReportGetsOne) {
  CM_KV_S kv = Kv("k", "v");
  EXPECT_EQ(1, CM_reportLsBusinessStatusAsyn(other_->get_client_id(), &kv, 1, OnResult, nullptr));
  // An id that no client has gets the same 1 as a client that may not report.
  EXPECT_EQ(1, CM_reportLsBusinessStatusAsyn(999999, &kv, 1, OnResult, nullptr));
  // In each of these heartbeat states the report is refused at once, before the adapter is asked.
  for (u32 state : {CM_CLIENT_HB_STATE_INIT, CM_CLIENT_HB_STATE_IDLE, CM_CLIENT_HB_STATE_DISCONNECT,
                    CM_CLIENT_HB_STATE_WAIT, CM_CLIENT_HB_STATE_DEPART}) {
    {
      BigLock lock;
      main_->get_local_service()->get_hb_inst()->state = state;
    }
    EXPECT_EQ(1, CM_reportLsBusinessStatusAsyn(id(), &kv, 1, OnResult, nullptr)) << state;
  }
  {
    BigLock lock;
    // CONNECT is not among the states of the loop above, so the 1 expected next is meant for the
    // failing send.
    main_->get_local_service()->get_hb_inst()->state = CM_CLIENT_HB_STATE_CONNECT;
  }
  // The adapter's own error is not handed on: the caller sees 1, and since that tells of the
  // failure already, no callback follows.
  g_send_result = CM_ERR_UNABLE_WORKING;
  EXPECT_EQ(1, CM_reportLsBusinessStatusAsyn(id(), &kv, 1, OnResult, nullptr));
  EXPECT_TRUE(g_sent.empty());
  EXPECT_TRUE(g_called.empty());
}

// Goes through every way a request can end, once with the plain callback and once with the one
// that takes data. Each must give exactly one call.
TEST_F(Reports, EveryAnswerEndsInOneCallbackWithoutTheBigLock) {
  CM_KV_S kv = Kv("k", "v");
  CM_DS_REPORT_INFO_S info{};
  snprintf(info.dsName, sizeof info.dsName, "named");
  info.kv = kv;
  // Both answers start from zeros, so ok has result 0 with version 42, and refused has result 77
  // with version 0.
  cmc_report_ls_state_ack_t ok{}, refused{};
  ok.lsVersion = 42;
  refused.ret = 77;
  const std::string garbage = "\xff\xff\xff\xff";
  const struct {
    const char *what;
    int32 ret;
    const cmc_report_ls_state_ack_t *ack;
    const std::string *raw;
    bool decode_failure;
    int32 want;
    u64 version;
  } cases[] = {
      {"accepted", 0, &ok, nullptr, false, 0, 42},
      {"refused", 0, &refused, nullptr, false, 77, 0},
      {"time-out", 1605635, nullptr, nullptr, false, 1605635, 0},
      {"no buffer", 0, nullptr, nullptr, false, -1, 0},
      {"malformed", 0, nullptr, &garbage, true, 0, 0},
  };
  for (const auto &c : cases) {
    for (bool data : {false, true}) {
      // Emptied for each run so that answer(0, ...) ends the new request and the count of 1
      // belongs to it alone.
      g_sent.clear();
      g_called.clear();
      ASSERT_EQ(0, data ? CM_reportDsBusinessStatusAsynForExtend(id(), &info, OnData, nullptr)
                        : CM_reportLsBusinessStatusAsyn(id(), &kv, 1, OnResult, nullptr));
      ASSERT_TRUE(g_called.empty()) << c.what;  // never from within the entry point
      answer(0, c.ret, c.ack, c.raw);
      ASSERT_EQ(1u, g_called.size()) << c.what;
      if (c.decode_failure) {
        EXPECT_NE(0, g_called[0].result) << c.what;
      } else {
        EXPECT_EQ(c.want, g_called[0].result) << c.what;
      }
      // Only the data callback carries a version, so an accepted answer gives 42 there and 0
      // through the plain one.
      EXPECT_EQ(data ? c.version : 0u, g_called[0].version) << c.what;
      EXPECT_FALSE(g_called[0].locked) << c.what;
    }
  }
}

TEST_F(Reports, MultiLsListBounds) {
  // Every entry of the list shares this array and uses eight of its pairs; the ninth exists for
  // the row that passes one too many.
  std::vector<CM_KV_S> pairs(9, Kv("k", "v"));
  // One entry more than a list may hold, so the same vector serves both sides of the limit: 640
  // entries are accepted and 641 refused.
  std::vector<CM_LS_REPORT_KV_S> full(641);
  for (u32 i = 0; i < full.size(); ++i) full[i] = {i + 1, 8, pairs.data()};
  EXPECT_EQ(0, CM_reportMutilProxyLsBusinessStatusAsyn(id(), full.data(), 640, OnResult, nullptr));
  ASSERT_EQ(1u, g_sent.size());
  answer(0, 0, nullptr);
  std::vector<CM_KV_S> over(1, Kv("k", "v"));
  // Only the length is raised, not the data, so the refusal has to come before anything is copied
  // by that length.
  over[0].valueLen = 300;
  // In the first row the second entry equals the original one and only the count is wrong. The
  // others send two entries, a sound one and a bad one, so a check that stopped after the first
  // entry would let them through.
  const struct {
    const char *what;
    u32 count;
    CM_LS_REPORT_KV_S second;
  } cases[] = {
      {"641 entries", 641, {2, 8, pairs.data()}},
      {"nine pairs", 2, {2, 9, pairs.data()}},
      {"null pairs with a count", 2, {2, 1, nullptr}},
      {"value over 256", 2, {2, 1, over.data()}},
  };
  for (const auto &c : cases) {
    std::vector<CM_LS_REPORT_KV_S> list = full;
    list[1] = c.second;
    // Faults inside the list, and too long a list, give 1; a null list or a count of 0 gives
    // 1605634 instead.
    EXPECT_EQ(1, CM_reportMutilProxyLsBusinessStatusAsyn(id(), list.data(), c.count, OnResult, nullptr)) << c.what;
  }
  // The one request is the accepted list of 640; no refused list was sent even in part.
  EXPECT_EQ(1u, g_sent.size());
}

}  // namespace report_test
