// The CM servers' debug messages as a server sends them to a working client: the switches of a local
// service, reports, subscriptions, open and close, the multi-LS report, and the LS-view query answered
// with the raw view; payloads at, one below and above their record size.
#include "cm_client_dbg_msg.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "cm_client.h"
#include "cm_client_adapter_send.h"
#include "cm_client_inner_msg.h"
#include "cm_client_test_util.h"
#include "cm_client_view_event.h"
#include "cm_local_service.h"
#include "common/cm_test_util.h"
#include "fake_cms/fake_cm_server.h"
#include "fake_cms/fake_cms.h"
#include "msg/cm_pb_msg.h"
#include "pruv.h"

namespace dbg_msg_test {

using namespace cmc_test;

struct Req {
  msg_adapter_send_req_s req;
};
std::mutex g_mu;
std::vector<Req> g_reqs;
s32 Capture(msg_adapter_send_req_s *req, const void *) {
  std::lock_guard<std::mutex> g(g_mu);
  g_reqs.push_back({*req});
  g_reqs.back().req.pMsg_buf = nullptr;
  return 0;
}
s32 CaptureFlags(msg_adapter_send_req_s *req, const void *obj, bool, bool) { return Capture(req, obj); }

struct Rsp {
  u64 req_id;
  tvuc_eid_t eid;
  std::string bytes;
};
std::vector<Rsp> g_rsps;
s32 g_rsp_result = 0;  // what the answer's send returns
s32 CaptureRsp(u64 req_id, tvuc_eid_t eid, char *buf, u32 len, const void *) {
  std::lock_guard<std::mutex> g(g_mu);
  g_rsps.push_back({req_id, eid, std::string(buf, len)});
  return g_rsp_result;
}

template <typename T>
std::string bytes_of(const T &rec) {
  return std::string(reinterpret_cast<const char *>(&rec), sizeof(rec));
}

std::string kv_bytes(const char *key, const char *value) {
  CM_KV_S kv{};
  snprintf(kv.key, sizeof(kv.key), "%s", key);
  snprintf(kv.value, sizeof(kv.value), "%s", value);
  kv.valueLen = static_cast<u32>(strlen(value));
  return bytes_of(kv);
}

// A working client of the main virtual DS on LS 5 (and one of "ds_other"), the sender the cluster's
// first server.
class DbgMsg : public ClientTree {
 protected:
  void SetUp() override {
    ClientTree::SetUp();
    g_reqs.clear();
    g_rsps.clear();
    g_rsp_result = 0;
    cmc_set_adapter_send(Capture);
    cmc_set_adapter_send_flags(CaptureFlags);
    cmc_set_dbg_send_rsp(CaptureRsp);
    ASSERT_EQ(0, cm_msg_mgr_global_init());
    ASSERT_EQ(0, cm_regClientInnerMsg());
    ASSERT_EQ(PRUV_OK, pruv_init());
    base_ = next_server_base();
    auto cms = cluster("dbg" + std::to_string(base_), hosts(base_, 3));
    ASSERT_NE(nullptr, cms);
    main_ = open(cms, CM_DEFAULT_GROUP_NAME, 5, reg(5, CM_MAIN_VIRTUAL_DS_NAME, CM_CLIENT_TYPE_VIRTUAL));
    other_ = open(cms, CM_DEFAULT_GROUP_NAME, 5, reg(5, "ds_other", CM_CLIENT_TYPE_VIRTUAL));
    ASSERT_NE(nullptr, main_);
    ASSERT_NE(nullptr, other_);
    ls_ = main_->get_local_service();
    BigLock lock;
    ASSERT_EQ(0, ls_->update_master_address(base_ + 1));
    ls_->get_hb_inst()->state = CM_CLIENT_HB_STATE_WORK;
    ctx_.commCtx.srcEid = nrv_test::FakeCms::Eid(0, 392, 0, base_ + 1);
    ctx_.commCtx.requestId = 4242;
  }
  void TearDown() override {
    (void)pruv_fini();
    answer_all();
    // The unsubscriptions' results wait for the CONNECT thread, which the case stands in for.
    while (cmc_test::queued(CM_MSG_CONNECT) != 0) run_oldest_connect_msg();
    {
      BigLock lock;
      main_->clear_sublsview_res(view_.c_str());
      deleteNoSubView();
    }
    cm_msg_mgr_global_fini();
    cmc_set_dbg_send_rsp(nullptr);
    cmc_set_adapter_send_flags(nullptr);
    cmc_set_adapter_send(nullptr);
    ls_.reset();
    main_.reset();
    other_.reset();
    ClientTree::TearDown();
  }
  void send(cm_msg_handle_fn fn, std::string payload, CM_MSG_HANDLE_CTX_S *ctx) {
    BigLock lock;
    fn(payload.empty() ? nullptr : payload.data(), static_cast<u32>(payload.size()), ctx);
  }
  void send(cm_msg_handle_fn fn, const std::string &payload) { send(fn, payload, &ctx_); }
  size_t reqs() {
    std::lock_guard<std::mutex> g(g_mu);
    return g_reqs.size();
  }
  // The adapter answers every request still open (a view when given, else its time-out).
  void answer_all(const std::string *view = nullptr) {
    std::vector<Req> open;
    {
      std::lock_guard<std::mutex> g(g_mu);
      open.swap(g_reqs);
    }
    for (Req &r : open) {
      BigLock lock;
      if (view != nullptr) {
        r.req.pCb(0, r.req.pCtx, view->data(), static_cast<u32>(view->size()));
      } else {
        r.req.pCb(CM_ERROR_CODE_TIMEOUT, r.req.pCtx, nullptr, 0);
      }
    }
  }
  std::string ls_id(u32 id) { return bytes_of(id); }
  std::string view_name_payload(u32 id, const std::string &name, size_t size) {
    std::string p = ls_id(id) + name;
    p.resize(size, '\0');
    return p;
  }

  u32 base_ = 0;
  std::shared_ptr<cm_client> main_, other_;
  std::shared_ptr<local_service> ls_;
  CM_MSG_HANDLE_CTX_S ctx_{};
  std::string view_ = "dbgview";
  cm_test::CmLog log_;
};

TEST_F(DbgMsg, SwitchesStopAndResumeHeartbeatsAndFailRisesAndDrops) {
  struct Step {
    const char *what;
    cm_msg_handle_fn fn;
    std::string payload;
    u8 hb, rise, drop;
  };
  const cm_dbg_set_drop_rise_state_t rise_off{5, 0}, drop_off{5, 0x100}, rise_on{5, 1}, elsewhere{99, 0};
  const Step steps[] = {
      {"stop heartbeats", cm_client_dbg_stop_hb_fn, ls_id(5), 0, 1, 1},
      {"resume heartbeats", cm_client_dbg_start_hb_fn, ls_id(5), 1, 1, 1},
      {"stop again", cm_client_dbg_stop_hb_fn, ls_id(5), 0, 1, 1},
      {"an LS the sender does not serve", cm_client_dbg_start_hb_fn, ls_id(99), 0, 1, 1},
      {"rises fail", cm_client_dbg_set_rise_state_fn, bytes_of(rise_off), 0, 0, 1},
      {"drops take the low byte", cm_client_dbg_set_drop_state_fn, bytes_of(drop_off), 0, 0, 0},
      {"rises restored", cm_client_dbg_set_rise_state_fn, bytes_of(rise_on), 0, 1, 0},
      {"another LS", cm_client_dbg_set_drop_state_fn, bytes_of(elsewhere), 0, 1, 0},
      {"a short state record", cm_client_dbg_set_rise_state_fn, bytes_of(rise_off).substr(0, 7), 0, 1, 0},
      {"a short LS id", cm_client_dbg_start_hb_fn, ls_id(5).substr(0, 3), 0, 1, 0},
      {"no payload", cm_client_dbg_start_hb_fn, "", 0, 1, 0},
  };
  for (const Step &s : steps) {
    send(s.fn, s.payload);
    EXPECT_EQ(s.hb, ls_->cmc_debug.is_hb_valid) << s.what;
    EXPECT_EQ(s.rise, ls_->cmc_debug.is_rise_success) << s.what;
    EXPECT_EQ(s.drop, ls_->cmc_debug.is_drop_success) << s.what;
  }
  // Without heartbeats nothing goes to the servers; with them the due heartbeat does.
  {
    BigLock lock;
    ls_->send_hb_request(ls_->get_lease() + 10000000, true);
  }
  EXPECT_TRUE(msg_.sent().empty());
  send(cm_client_dbg_start_hb_fn, ls_id(5));
  {
    BigLock lock;
    ls_->send_hb_request(ls_->get_lease() + 10000000, true);
  }
  EXPECT_FALSE(msg_.sent().empty());
}

// Each type at its record size acts; one byte below it is dropped with a log line and nothing else.
TEST_F(DbgMsg, EveryTypeAtOneBelowAndAboveItsRecordSize) {
  const std::string kv = kv_bytes("lsk_state", "up");
  std::string report_ls = ls_id(5) + bytes_of(u32{1}) + std::string(CM_MAIN_VIRTUAL_DS_NAME);
  report_ls.resize(404, '\0');
  report_ls += kv;
  std::string report_ds = ls_id(5) + std::string("ds_other");
  report_ds.resize(136, '\0');
  report_ds += bytes_of(u32{1});
  report_ds.resize(404, '\0');
  report_ds += kv;
  CM_DBG_CLIENT_INFO_S close_other{};
  close_other.addr.lsId = 5;
  snprintf(close_other.addr.dsName, sizeof(close_other.addr.dsName), "%s", "ds_other");
  CM_DBG_CLIENT_INFO_S open_bad{};  // no host: the open refuses, the handler logs its result
  open_bad.addr.lsId = 9;
  snprintf(open_bad.addr.dsName, sizeof(open_bad.addr.dsName), "%s", "ds_new");
  struct Case {
    const char *what;
    cm_msg_handle_fn fn;
    std::string payload;
    std::function<size_t()> acted;
  };
  auto logged = [this](const char *part) { return [this, part] { return log_.count(part); }; };
  const Case cases[] = {
      {"83 restart report", cm_client_dbg_restart_fn, ls_id(5), [this] { return reqs(); }},
      {"92 LS report", cm_client_dbg_report_state_fn, report_ls, [this] { return reqs(); }},
      {"97 DS report", cm_client_dbg_report_ds_state_fn, report_ds, [this] { return reqs(); }},
      {"95 subscribe", cm_client_dbg_subscribe_fn, view_name_payload(5, view_, 132), logged("Ls view subscribe")},
      {"96 unsubscribe", cm_client_dbg_unsubscribe_fn, view_name_payload(5, view_, 132),
       logged("Ls view unsubscribe")},
      {"86 open", cm_dbgOpenClient, bytes_of(open_bad), logged("open client, lsId=9, dsName=ds_new")},
      {"90 start", cm_client_dbg_start_hb_fn, ls_id(5), logged("Start hb flag")},
      {"93 rise", cm_client_dbg_set_rise_state_fn, bytes_of(cm_dbg_set_drop_rise_state_t{5, 1}),
       logged("Set rise state flag")},
      {"232 LS-view query", cm_client_dbg_get_lsview_fn, view_name_payload(5, view_, 260), [this] { return reqs(); }},
      {"87 close", cm_dbgCloseClient, bytes_of(close_other), logged("close client, lsId=5, dsName=ds_other")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = c.acted();
    send(c.fn, c.payload.substr(0, c.payload.size() - 1));
    EXPECT_EQ(before, c.acted()) << "a short payload does nothing";
    send(c.fn, c.payload + std::string(16, 'z'));
    EXPECT_EQ(before + 1, c.acted()) << "a longer payload is read as its record";
    send(c.fn, c.payload);
    EXPECT_EQ(before + 2, c.acted());
  }
  EXPECT_LE(1u, log_.count("shorter than its record")) << "said (rate-limited)";
  // The report payloads reached the adapter as the client's reports of the main DS's LS.
  EXPECT_EQ(0u, log_.count("Report ls business_state failed"));
  EXPECT_EQ(0u, log_.count("Report ds business_state failed"));
  EXPECT_EQ(0u, log_.count("Set cmc restart failed"));
}

TEST_F(DbgMsg, ReportsWithBadPairCountsAreRefusedByTheApi) {
  std::string nine = ls_id(5) + bytes_of(u32{9}) + std::string(CM_MAIN_VIRTUAL_DS_NAME);
  nine.resize(404, '\0');
  for (int i = 0; i < 8; ++i) nine += kv_bytes("k", "v");
  send(cm_client_dbg_report_state_fn, nine);
  EXPECT_EQ(1u, log_.count("Report ls business_state failed, ls_id=5."));
  std::string none = ls_id(5) + bytes_of(u32{0}) + std::string(CM_MAIN_VIRTUAL_DS_NAME);
  none.resize(404, '\0');
  send(cm_client_dbg_report_state_fn, none);
  EXPECT_EQ(2u, log_.count("Report ls business_state failed, ls_id=5."));
  EXPECT_EQ(0u, reqs());
  // An unknown DS is logged with the sender, the LS id and the name.
  std::string unknown = ls_id(5) + bytes_of(u32{1}) + std::string("ds_gone");
  unknown.resize(404, '\0');
  unknown += kv_bytes("k", "v");
  send(cm_client_dbg_report_state_fn, unknown);
  EXPECT_EQ(1u, log_.count("ds name=[ds_gone]  is remove."));
}

TEST_F(DbgMsg, MultiLsReportDecodesLooksUpAndReleasesOnce) {
  CM_KV_S kv{};
  snprintf(kv.key, sizeof(kv.key), "%s", "lsk_state");
  memset(kv.value, 'v', sizeof(kv.value));  // a value that fills its field: printed no further
  kv.valueLen = sizeof(kv.value);
  auto pack = [&](u32 lsid, const char *ds) {
    cmc_mutil_report_kv_state_t *rec = allocCmcMutilReportKvState(1);
    rec->ls_num = 1;
    rec->ls_id = lsid;
    snprintf(rec->ds_name, sizeof(rec->ds_name), "%s", ds);
    rec->ls_array[0].lsId = 31;
    rec->ls_array[0].statusNum = 1;
    rec->ls_array[0].statusArray = &kv;
    void *buf = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(0, encodeCmcMutilReportKvState(rec, &buf, &len));
    rec->ls_array[0].statusArray = nullptr;  // the caller's pairs
    freeCmcMutilReportKvState(rec);
    std::string out(static_cast<char *>(buf), len);
    freePbMsg(&buf);
    return out;
  };
  send(cm_client_dbg_mutil_report_fn, std::string("\xff\xff\xff", 3));
  send(cm_client_dbg_mutil_report_fn, "");
  EXPECT_EQ(2u, log_.count("pb decode failed"));
  send(cm_client_dbg_mutil_report_fn, pack(77, "ds_nowhere"));
  EXPECT_EQ(1u, log_.count("cm_getClientIdByLsIdAndDsName fail, lsId=77, dsName=ds_nowhere"));
  EXPECT_EQ(0u, log_.count("cm_client_dbg_mutil_report_fn begin.")) << "nothing after the failed lookup";
  send(cm_client_dbg_mutil_report_fn, pack(5, "ds_other"));
  EXPECT_EQ(1u, log_.count("cm_client_dbg_mutil_report_fn begin."));
  EXPECT_EQ(1u, log_.count("Ls_id=31, mutil report kv_num=1."));
  EXPECT_EQ(1u, log_.count("value=" + std::string(256, 'v') + ", value_len=256."));
  EXPECT_EQ(1u, log_.count("cm_client_dbg_mutil_report_fn end, ret=0."));
  EXPECT_EQ(1u, reqs());
}

TEST_F(DbgMsg, LsViewQueryIsAnsweredWithTheRawView) {
  struct Case {
    const char *what;
    int ls;  // -1: the master stays silent
    size_t want_len;
  };
  const Case cases[] = {
      {"no LS", 0, 416},
      {"three LSs", 3, 416 + 3 * 4712},
      {"the largest DS", 640, 3016096},
      {"silent master", -1, 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_rsps.clear();
    send(cm_client_dbg_get_lsview_fn, view_name_payload(5, view_, 260));
    ASSERT_EQ(1u, reqs());
    EXPECT_TRUE(g_rsps.empty()) << "answered once the view is in";
    if (c.ls >= 0) {
      nrv_test::FakeLsView v;
      v.version = 100 + c.ls;
      v.ds_name = view_;
      v.ds_alias = view_;
      for (int i = 0; i < c.ls; ++i) {
        v.ls.push_back({});
        v.ls.back().ls_id = 1000 + i;
      }
      const std::string packed = nrv_test::FakeCmServer::PackLsView(v);
      answer_all(&packed);
    } else {
      answer_all();
    }
    ASSERT_EQ(1u, g_rsps.size());
    EXPECT_EQ(4242u, g_rsps[0].req_id);
    EXPECT_EQ(ctx_.commCtx.srcEid, g_rsps[0].eid);
    const std::string &a = g_rsps[0].bytes;
    ASSERT_EQ(c.want_len, a.size());
    cm_dbg_get_lsview_ack_t head;
    memcpy(&head, a.data(), sizeof(head));
    EXPECT_EQ(c.ls >= 0 ? 0 : -1, head.ret);
    EXPECT_EQ(c.ls >= 0 ? c.want_len - 8 : 0u, head.buf_len);
    if (c.ls <= 0) continue;
    CM_LS_VIEW_S view;
    memcpy(&view, a.data() + 8, sizeof(view));
    EXPECT_EQ(static_cast<u32>(c.ls), view.lsNum);
    EXPECT_STREQ(view_.c_str(), view.dsName);
    CM_LS_S last;
    memcpy(&last, a.data() + 416 + (c.ls - 1) * sizeof(CM_LS_S), sizeof(last));
    EXPECT_EQ(static_cast<u32>(1000 + c.ls - 1), last.staticInfo.lsId);
  }
}

// An answer the message layer refuses (one larger than its largest message) is not lost silently.
TEST_F(DbgMsg, LsViewAnswerThatCannotBeSentIsLogged) {
  g_rsp_result = -1;
  send(cm_client_dbg_get_lsview_fn, view_name_payload(5, view_, 260));
  ASSERT_EQ(1u, reqs());
  nrv_test::FakeLsView v;
  v.ds_name = view_;
  const std::string packed = nrv_test::FakeCmServer::PackLsView(v);
  answer_all(&packed);
  EXPECT_EQ(1u, g_rsps.size());
  EXPECT_EQ(1u, log_.count("Send lsview answer failed, ret=-1, len=416, type=dbgview"));
}

TEST_F(DbgMsg, LsViewQueryWithoutClientOrServiceIsNotAnswered) {
  send(cm_client_dbg_get_lsview_fn, view_name_payload(77, view_, 260));
  EXPECT_EQ(1u, log_.count("cm_getClientIdByLsIdAndDsName fail, lsId=77"));
  send(cm_client_dbg_get_lsview_fn, view_name_payload(5, view_, 260), nullptr);
  EXPECT_EQ(1u, log_.count("dbg_get_lsview failed"));
  // An unterminated name is cut at the record's end.
  send(cm_client_dbg_get_lsview_fn, ls_id(5) + std::string(256, 'n'));
  ASSERT_EQ(1u, reqs());
  // The local service goes before the view comes: nothing is answered, everything is released.
  {
    std::lock_guard<std::mutex> g(g_mu);
    EXPECT_TRUE(g_rsps.empty());
  }
  release_tree();
  answer_all();
  EXPECT_TRUE(g_rsps.empty());
  EXPECT_EQ(1u, log_.count("cm_client_instance_ht_find faild, ls_id=5."));
}

}  // namespace dbg_msg_test
