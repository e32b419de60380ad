#include "net_adapter/comm_intake.h"

#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "core/agent_queue.h"
#include "net_adapter/comm_test_fake.h"
#include "tlv/msg_obj.h"
#include "utility/norvane_agent_err.h"

namespace {

// A component process that sends requests to the agent's replication endpoint and records each answer.
struct ComponentClient {
  static inline ComponentClient *self = nullptr;
  TvucMgr *mgr = nullptr;
  TvucEidObj *obj = nullptr;
  uint64_t eid = 0;
  std::mutex mu;
  std::condition_variable cv;
  struct Got {
    int32_t result;
    std::vector<uint8_t> data;
  };
  std::vector<Got> got;

  ComponentClient() {
    self = this;
    tagTvucCommMgrParam param{16, 16, 9, 30, 0};
    mgr = tvuc_all_init(&param);
    tvuc_eid_make(TVUC_LOCALE_TYPE, 9, 0, 30, &eid);
    tagTvucRecvFuncs funcs{nullptr, OnAnswer};
    tvuc_eid_reg(mgr, eid, &funcs, &obj);
    tvuc_msgmem_reg_integrate(obj, &comm_ctrl_msg_table(), nullptr);
    tagTvucEidAddr dst{};
    snprintf(dst.Url, sizeof(dst.Url), "127.0.0.1:%u", tvuc_listen_port_get(rep_comm.local_eidObj));
    tvuc_set_dst_eid_addr(mgr, rep_comm.localEid, &dst, 1);
  }
  ~ComponentClient() {
    tvuc_all_fini(mgr);
    self = nullptr;
  }
  static void Sent(int32_t, TvucMsg *msg, void *) { tvuc_msg_free(msg); }
  static int32_t OnAnswer(int32_t result, TvucMsg *msg, void *, uint32_t *) {
    ComponentClient *c = self;
    std::lock_guard<std::mutex> lock(c->mu);
    Got g{result, {}};
    if (msg != nullptr) {
      const auto *d = static_cast<const uint8_t *>(tvuc_data_addr_get(msg));
      g.data.assign(d, d + tvuc_msglen_get(msg));
    }
    c->got.push_back(g);
    c->cv.notify_all();
    return 0;
  }
  void Send(const std::vector<uint8_t> &data) {
    tagTvucMsgAllocParam p{obj, nullptr, static_cast<uint32_t>(data.size()), TVUC_DATA_CTRL, TVUC_MSG_REQUEST};
    TvucMsg *msg = tvuc_msg_alloc(&p);
    if (!data.empty()) memcpy(tvuc_data_addr_get(msg), data.data(), data.size());
    tvuc_msgparam_set(msg, eid, rep_comm.localEid, 0x44);
    ASSERT_EQ(0, tvuc_request_send(msg, 20000, Sent, nullptr));
  }
  bool Await(size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return got.size() >= n; });
  }
};

// A component message: the header with a serial number, then one encoded object of opcode `op`
// (none when op is 0), or `raw` as the record area.
std::vector<uint8_t> Request(nrv_u64 op, const char *key_text = nullptr, const std::vector<uint8_t> &raw = {}) {
  NRV_DR_MSG_H head{};
  head.magic = 0x12345678;
  head.version = 0x107;
  head.serialId = 77;
  std::vector<uint8_t> out(sizeof(head));
  std::vector<uint8_t> records = raw;
  if (op != 0) {
    void *obj = MSGOBJ_CreateSub(1, 100, __func__, __LINE__);
    MSGOBJ_SetRecordOpcodeSub(obj, 0, op, __func__, __LINE__);
    MSGOBJ_SetItemStringSub(obj, 0, COMPONENT_KEY_TEXT_ITEM, key_text != nullptr ? key_text : "t",
                            MSGOBJ_ITEM_TYPE_STRING, __func__, __LINE__);
    nrv_u32 len = 0;
    MSGOBJ_GetObjInfoSub(obj, &len, nullptr, nullptr, __func__, __LINE__);
    records.resize(len);
    MSGOBJ_EncodeSub(obj, records.data(), len, __func__, __LINE__);
    MSGOBJ_DestroySub(obj, __func__, __LINE__);
  }
  head.recordLen = static_cast<uint32_t>(records.size());
  memcpy(out.data(), &head, sizeof(head));
  out.insert(out.end(), records.begin(), records.end());
  return out;
}

class Intake : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    EnsureCommEndpoints();
    agent_pending_msg_que_init(&g_component_msg_que);
  }
  void SetUp() override { alarm_flow_control_func(nullptr); }
  pending_msg_t Take() {
    pending_msg_t entry{};
    EXPECT_EQ(0, get_request_msg_from_que(&entry, &g_component_msg_que, "component"));
    return entry;
  }
};

TEST_F(Intake, RefusedRequestsAreAnsweredAtOnce) {
  ComponentClient client;
  struct Case {
    const char *name;
    std::vector<uint8_t> data;
    int32_t want;
  } cases[] = {
      {"83 bytes", std::vector<uint8_t>(83, 0), DA_ERR_INNER_ERROR},
      {"header only", Request(0), DA_ERR_INNER_ERROR},
      {"undecodable records", Request(0, nullptr, {1, 2, 3}), DA_ERR_INNER_ERROR},
  };
  size_t n = 0;
  for (const Case &c : cases) {
    client.Send(c.data);
    ASSERT_TRUE(client.Await(++n)) << c.name;
    std::lock_guard<std::mutex> lock(client.mu);
    EXPECT_EQ(c.want, client.got.back().result) << c.name;
    EXPECT_TRUE(client.got.back().data.empty()) << c.name;
  }
}

TEST_F(Intake, QueuedRequestAndItsAnswers) {
  ComponentClient client;
  client.Send(Request(0x108));
  pending_msg_t entry = Take();
  ASSERT_NE(nullptr, entry.msg);
  EXPECT_EQ(0x108, entry.msg->type);
  EXPECT_EQ(7, entry.msg->version);  // the low 8 bits of the header's version
  EXPECT_EQ(77, entry.fd);
  // No body object: the status as the library result, no data.
  norvane_agent_rsp_hdr rsp{543, 0, nullptr};
  auto *ctx = static_cast<int *>(malloc(sizeof(int)));
  EXPECT_EQ(0, component_response_handle(&rsp, entry.p_user_data, ctx));
  free_component_request(&entry);
  ASSERT_TRUE(client.Await(1));
  {
    std::lock_guard<std::mutex> lock(client.mu);
    EXPECT_EQ(543, client.got[0].result);
    EXPECT_TRUE(client.got[0].data.empty());
  }

  // A key decoding answer: header echoed, the object encoded after it.
  client.Send(Request(COMPONENT_UNCODE_INFO));
  entry = Take();
  ASSERT_EQ(COMPONENT_UNCODE_INFO, entry.msg->type);
  void *answer = MSGOBJ_CreateSub(1, 100, __func__, __LINE__);
  MSGOBJ_SetRecordOpcodeSub(answer, 0, COMPONENT_UNCODE_INFO, __func__, __LINE__);
  MSGOBJ_SetItemStringSub(answer, 0, COMPONENT_KEY_TEXT_ITEM, "plain-key", MSGOBJ_ITEM_TYPE_STRING, __func__, __LINE__);
  rsp = {0, 0, static_cast<uint8_t *>(answer)};
  ctx = static_cast<int *>(malloc(sizeof(int)));
  EXPECT_EQ(0, component_response_handle(&rsp, entry.p_user_data, ctx));
  EXPECT_EQ(nullptr, rsp.value) << "the object is destroyed by the answer";
  free_component_request(&entry);
  ASSERT_TRUE(client.Await(2));
  std::lock_guard<std::mutex> lock(client.mu);
  const std::vector<uint8_t> &data = client.got[1].data;
  ASSERT_GE(data.size(), 84u);
  NRV_DR_MSG_H head;
  memcpy(&head, data.data(), sizeof(head));
  EXPECT_EQ(0x12345678u, head.magic);
  EXPECT_EQ(0x107u, head.version);
  EXPECT_EQ(77u, head.serialId);
  EXPECT_EQ(0u, head.crc);
  EXPECT_EQ(0u, head.serialIdForDms);
  EXPECT_EQ(data.size() - 84, head.recordLen);
  void *back = MSGOBJ_DecodeSub(data.data() + 84, static_cast<nrv_u32>(data.size() - 84), __func__, __LINE__);
  ASSERT_NE(nullptr, back);
  char *text = nullptr;
  MSGOBJ_GetItemStringSub(back, 0, COMPONENT_KEY_TEXT_ITEM, &text, __func__, __LINE__);
  EXPECT_STREQ("plain-key", text);
  MSGOBJ_DestroySub(back, __func__, __LINE__);
}

TEST_F(Intake, AlarmUploadsPastTheLimitAreRefused) {
  ComponentClient client;
  for (int i = 0; i < REP_ALARM_UPLOAD_LIMIT - 1; ++i) add_alarm_count();
  client.Send(Request(COMPONENT_UPLOAD_ALARM));
  pending_msg_t entry = Take();
  EXPECT_EQ(COMPONENT_UPLOAD_ALARM, entry.msg->type);
  free_component_request(&entry);
  // The intake counts an upload once it is queued, so the count can trail the queue by a moment.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (judge_can_upload_alarm() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(1, judge_can_upload_alarm()) << "the queued upload counted";
  for (nrv_u64 op : {COMPONENT_UPLOAD_ALARM, COMPONENT_UPLOAD_RESUME}) {
    client.Send(Request(op));
  }
  ASSERT_TRUE(client.Await(2));
  std::lock_guard<std::mutex> lock(client.mu);
  for (const auto &g : client.got) EXPECT_EQ(DA_ERR_ALARM_EXCEED, g.result);
}

TEST(KeyText, WipedInPlace) {
  void *obj = MSGOBJ_CreateSub(1, 100, __func__, __LINE__);
  MSGOBJ_SetRecordOpcodeSub(obj, 0, 1, __func__, __LINE__);
  MSGOBJ_SetItemStringSub(obj, 0, COMPONENT_KEY_TEXT_ITEM, "secret-key", MSGOBJ_ITEM_TYPE_STRING, __func__, __LINE__);
  char *text = nullptr;
  MSGOBJ_GetItemStringSub(obj, 0, COMPONENT_KEY_TEXT_ITEM, &text, __func__, __LINE__);
  ASSERT_NE(nullptr, text);
  tesk_code_handle_before_free(obj);
  EXPECT_EQ(std::string(11, '\0'), std::string(text, 11));
  MSGOBJ_DestroySub(obj, __func__, __LINE__);
  tesk_code_handle_before_free(nullptr);
}

}  // namespace
