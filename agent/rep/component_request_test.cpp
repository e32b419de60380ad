// The component requests' handlers on real parts: the key-management agent library over a key store in
// a temp root, the fault-management library's alarm journal there, and a stand-in management service
// on loop-back.
#include "rep/component_request.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/oru_sys_val.h"
#include "fml.h"
#include "manager/stand_in_manager.h"
#include "norvane_tesk.h"
#include "pick_port.h"
#include "teska_test_store.h"
#include "tlv/msg_obj.h"
#include "utility/norvane_agent_err.h"

namespace {

namespace fs = std::filesystem;

// One item of a request object.
struct Item {
  enum Kind { kText, kUnsigned, kSigned, kBlob } kind;
  nrv_u32 id;
  std::string text;  // text or blob bytes
  nrv_s64 value = 0;
  nrv_u32 width = 4;
};

Item Text(nrv_u32 id, const std::string &t) { return {Item::kText, id, t}; }
Item Uns(nrv_u32 id, nrv_s64 v, nrv_u32 w = 4) { return {Item::kUnsigned, id, "", v, w}; }
Item Sig(nrv_u32 id, nrv_s64 v, nrv_u32 w = 4) { return {Item::kSigned, id, "", v, w}; }
Item Blob(nrv_u32 id, const std::string &b) { return {Item::kBlob, id, b}; }

// A request as the component sender hands it over: the object decoded off its encoding, the length
// estimate of the intake.
class Request {
 public:
  Request(nrv_u32 opcode, const std::vector<Item> &items, nrv_u32 records = 1) {
    void *obj = MSGOBJ_CreateSub(records, 4094, __func__, __LINE__);
    MSGOBJ_SetRecordOpcodeSub(obj, MSGOBJ_ALL_RECORDS, opcode, __func__, __LINE__);
    for (const Item &i : items) {
      switch (i.kind) {
        case Item::kText:
          MSGOBJ_SetItemStringSub(obj, 0, i.id, i.text.c_str(), MSGOBJ_ITEM_TYPE_STRING, __func__, __LINE__);
          break;
        case Item::kUnsigned:
          MSGOBJ_SetItemUnsignedSub(obj, 0, i.id, static_cast<nrv_u64>(i.value), i.width, MSGOBJ_ITEM_TYPE_UNSIGNED,
                                    __func__, __LINE__);
          break;
        case Item::kSigned:
          MSGOBJ_SetItemSignedSub(obj, 0, i.id, i.value, i.width, __func__, __LINE__);
          break;
        case Item::kBlob:
          MSGOBJ_SetItemBlobSub(obj, 0, i.id, i.text.data(), static_cast<nrv_u32>(i.text.size()), __func__,
                                __LINE__);
          break;
      }
    }
    EXPECT_EQ(MSGOBJ_GetLastErrorSub(obj, __func__, __LINE__), 0);
    nrv_u32 len = 0;
    MSGOBJ_GetObjInfoSub(obj, &len, nullptr, nullptr, __func__, __LINE__);
    std::vector<uint8_t> wire(len);
    EXPECT_EQ(MSGOBJ_EncodeSub(obj, wire.data(), len, __func__, __LINE__), 0);
    MSGOBJ_DestroySub(obj, __func__, __LINE__);
    obj_ = MSGOBJ_DecodeSub(wire.data(), len, __func__, __LINE__);
    EXPECT_NE(obj_, nullptr);
    const auto *o = static_cast<const MSGOBJ_S *>(obj_);
    hdr_.type = static_cast<int32_t>(opcode);
    hdr_.version = 3;
    hdr_.value = static_cast<uint8_t *>(obj_);
    hdr_.length = o->uiRecordNum * (o->uiItemNum * 12u + 10u) + 88u;
  }
  ~Request() { MSGOBJ_DestroySub(obj_, __func__, __LINE__); }
  Request(const Request &) = delete;
  Request &operator=(const Request &) = delete;

  norvane_agent_req_hdr *hdr() { return &hdr_; }
  std::string TextItem(nrv_u32 id, size_t len) const {
    char *t = nullptr;
    MSGOBJ_GetItemStringSub(obj_, 0, id, &t, __func__, __LINE__);
    return t == nullptr ? std::string() : std::string(t, len);
  }

 private:
  void *obj_ = nullptr;
  norvane_agent_req_hdr hdr_{};
};

// The handler's answer; the answer object is destroyed with it.
struct Answer {
  norvane_agent_rsp_hdr rsp{-1, 99, nullptr};
  ~Answer() {
    if (rsp.value != nullptr) MSGOBJ_DestroySub(rsp.value, __func__, __LINE__);
  }
  nrv_u64 Opcode() const {
    nrv_u64 op = 0;
    MSGOBJ_GetRecordOpcodeSub(rsp.value, 0, &op, __func__, __LINE__);
    return op;
  }
  nrv_u64 Result() const {
    nrv_u64 r = ~0ULL;
    MSGOBJ_GetItemUnsignedSub(rsp.value, 0, COMPONENT_RESULT_ITEM, &r, 8, __func__, __LINE__);
    return r;
  }
  std::string Text() const {
    char *t = nullptr;
    MSGOBJ_GetItemStringSub(rsp.value, 0, COMPONENT_KEY_TEXT_ITEM, &t, __func__, __LINE__);
    return t == nullptr ? std::string("<none>") : std::string(t);
  }
};

class ComponentRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = NrvMakeTempRoot("nrv-compreq-");
    ASSERT_NE(root_, "");
    setenv("NORVANE_ROOT", root_.c_str(), 1);
    fs::create_directories(root_ + "/var/log");
    std::string ks = root_ + "/ks";
    ASSERT_EQ(TeskaUseTestConstant(), 0);
    ASSERT_EQ(TESKA_CreateKeyStore(ks.c_str()), TESKA_OK);
    ASSERT_EQ(TESKA_Init(nullptr, ks.c_str(), nullptr), TESKA_OK);
  }
  void TearDown() override {
    (void)NORVANE_TESK_RemoveRootObjects(root_.c_str());
    unsetenv("NORVANE_ROOT");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string Journal() const {
    std::ifstream in(root_ + FML_ALARM_JOURNAL);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void StartManager() {
    ASSERT_TRUE(mgr_.Start(nrv_test::ManagerOptions())) << mgr_.Error();
    g_agent_sys_val.connect_timeout = 2;
    g_agent_sys_val.sent_recv_manage_timeout = 2;
    g_agent_sys_val.norvane_openssl_switch = 0;
    snprintf(g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip), "127.0.0.2");
    g_agent_sys_val.manager_port = mgr_.port();
  }
  std::string root_;
  nrv_test::StandInManager mgr_;
};

// ---- keys (0x1, 0x2) ----

// Enciphers text under the domain; the cipher text (empty on failure).
std::string Encipher(nrv_u32 domain, const std::string &text) {
  Request req(COMPONENT_CODE_INFO, {Uns(64, domain), Text(COMPONENT_KEY_TEXT_ITEM, text)});
  Answer a;
  EXPECT_EQ(norvane_agent_code_or_uncode_component_info(req.hdr(), &a.rsp), 0);
  EXPECT_EQ(a.rsp.status, 0);
  if (a.rsp.value == nullptr) return std::string();
  EXPECT_EQ(a.rsp.length, 1u);
  EXPECT_EQ(a.Opcode(), static_cast<nrv_u64>(COMPONENT_CODE_INFO));
  EXPECT_EQ(req.TextItem(COMPONENT_KEY_TEXT_ITEM, text.size()), std::string(text.size(), '\0'))
      << "the plain text was not wiped in the request";
  return a.Text();
}

TEST_F(ComponentRequests, TextsComeBackThroughEncipherAndDecipher) {
  // The library's cipher text is hex of version, nonce, text with its NUL and tag: 2017 characters give
  // the longest cipher text (4,092) that still fits the 4,095 characters passed on.
  const std::string cases[] = {"pass-word_1", std::string(2017, 'x')};
  for (const std::string &text : cases) {
    SCOPED_TRACE(text.size());
    std::string cipher = Encipher(7, text);
    ASSERT_FALSE(cipher.empty());
    EXPECT_EQ(cipher.find(text.substr(0, 8)), std::string::npos);
    Request req(COMPONENT_UNCODE_INFO, {Uns(64, 7), Text(COMPONENT_KEY_TEXT_ITEM, cipher)});
    Answer a;
    EXPECT_EQ(norvane_agent_code_or_uncode_component_info(req.hdr(), &a.rsp), 0);
    EXPECT_EQ(a.rsp.status, 0);
    ASSERT_NE(a.rsp.value, nullptr);
    EXPECT_EQ(a.Opcode(), static_cast<nrv_u64>(COMPONENT_UNCODE_INFO));
    EXPECT_EQ(a.Text(), text);
    EXPECT_EQ(req.TextItem(COMPONENT_KEY_TEXT_ITEM, 4), cipher.substr(0, 4)) << "a cipher text is not wiped";
  }
}

TEST_F(ComponentRequests, LongTextsPassOnlyTheirFirst4096Bytes) {
  std::string cipher = Encipher(7, std::string(5000, 'k'));
  ASSERT_FALSE(cipher.empty());
  char *plain = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(TESKA_Decrypt(7, cipher.c_str(), static_cast<uint32_t>(cipher.size()), &plain, &len), TESKA_OK);
  EXPECT_EQ(std::string(plain, len), std::string(4096, 'k')) << "4,096 characters and no NUL were enciphered";
  free(plain);
  // The same cut makes a cipher text of more than 4,095 characters undecipherable.
  Request req(COMPONENT_UNCODE_INFO, {Uns(64, 7), Text(COMPONENT_KEY_TEXT_ITEM, cipher)});
  Answer a;
  norvane_agent_code_or_uncode_component_info(req.hdr(), &a.rsp);
  EXPECT_EQ(a.rsp.status, DA_ERR_INNER_ERROR);
  EXPECT_EQ(a.rsp.value, nullptr);
}

TEST_F(ComponentRequests, KeyRequestsRefusedWithoutAnAnswer) {
  std::string cipher = Encipher(7, "secret");
  ASSERT_FALSE(cipher.empty());
  std::string altered = cipher;
  altered.back() = altered.back() == '0' ? '1' : '0';  // always another tag
  struct Case {
    const char *name;
    nrv_u32 opcode;
    std::vector<Item> items;
    nrv_u32 records;
    int status;
  };
  const Case cases[] = {
      {"domain missing", 1, {Text(65, "t")}, 1, DA_ERR_PARA},
      {"domain 8 bytes wide", 1, {Uns(64, 7, 8), Text(65, "t")}, 1, DA_ERR_PARA},
      {"domain signed", 1, {Sig(64, 7), Text(65, "t")}, 1, DA_ERR_PARA},
      {"text missing", 1, {Uns(64, 7)}, 1, DA_ERR_PARA},
      {"text as a blob", 1, {Uns(64, 7), Blob(65, "t")}, 1, DA_ERR_PARA},
      {"text empty", 1, {Uns(64, 7), Text(65, "")}, 1, DA_ERR_PARA},
      {"two records", 1, {Uns(64, 7), Text(65, "t")}, 2, DA_ERR_PARA},
      {"another domain", 2, {Uns(64, 8), Text(65, cipher)}, 1, DA_ERR_INNER_ERROR},
      {"not a cipher text", 2, {Uns(64, 7), Text(65, "00ff")}, 1, DA_ERR_INNER_ERROR},
      {"altered cipher text", 2, {Uns(64, 7), Text(65, altered)}, 1, DA_ERR_INNER_ERROR},
      {"opcode of another handler", 3, {Uns(64, 7), Text(65, "t")}, 1, DA_ERR_TYPE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Request req(c.opcode, c.items, c.records);
    Answer a;
    norvane_agent_code_or_uncode_component_info(req.hdr(), &a.rsp);
    EXPECT_EQ(a.rsp.status, c.status);
    EXPECT_EQ(a.rsp.value, nullptr);
    EXPECT_EQ(a.rsp.length, 0u);
  }
  Request small(1, {Uns(64, 7), Text(65, "t")});
  small.hdr()->length = 87;
  Answer a;
  norvane_agent_code_or_uncode_component_info(small.hdr(), &a.rsp);
  EXPECT_EQ(a.rsp.status, DA_ERR_PARA);
  EXPECT_EQ(a.rsp.value, nullptr);
}

// ---- alarms (0x3, 0x4) ----

std::vector<Item> AlarmItems() {
  return {Sig(64, 0x3001000A, 8), Sig(65, 2), Sig(66, 17), Sig(67, 1700000000),
          Text(68, "Server"),     Text(69, "rep_1"), Text(70, "node 3"), Text(71, "disk slow")};
}

std::vector<Item> Without(std::vector<Item> items, nrv_u32 id) {
  std::erase_if(items, [id](const Item &i) { return i.id == id; });
  return items;
}

std::vector<Item> With(std::vector<Item> items, const Item &repl) {
  for (Item &i : items) {
    if (i.id == repl.id) i = repl;
  }
  return items;
}

TEST_F(ComponentRequests, AlarmsAreRaisedAndClearedThroughTheJournal) {
  struct Case {
    const char *name;
    nrv_u32 opcode;
    std::vector<Item> items;
    std::vector<std::string> in_line;
  };
  const Case cases[] = {
      {"raise",
       COMPONENT_UPLOAD_ALARM,
       AlarmItems(),
       {"type=raise(0)", "id=0x3001000A", "level=2", "cause=17", "time=1700000000", "moc=\"Server\"",
        "resource=\"rep_1\"", "location=\"node 3\"", "additional=\"disk slow\""}},
      {"clear", COMPONENT_UPLOAD_RESUME, AlarmItems(), {"type=clear(1)", "id=0x3001000A"}},
      {"no additional information", COMPONENT_UPLOAD_ALARM, Without(AlarmItems(), 71), {"additional=\"\""}},
      {"texts cut to their fields",
       COMPONENT_UPLOAD_ALARM,
       With(With(AlarmItems(), Text(68, std::string(300, 'm'))), Text(71, std::string(5000, 'a'))),
       {"moc=\"" + std::string(255, 'm') + "\"", "additional=\"" + std::string(4095, 'a') + "\""}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(root_ + FML_ALARM_JOURNAL);
    Request req(c.opcode, c.items);
    Answer a;
    EXPECT_EQ(norvane_agent_upload_component_alarm(req.hdr(), &a.rsp), 0);
    EXPECT_EQ(a.rsp.status, 0);
    ASSERT_NE(a.rsp.value, nullptr);
    EXPECT_EQ(a.rsp.length, 1u);
    EXPECT_EQ(a.Opcode(), c.opcode);
    EXPECT_EQ(a.Result(), 0u);
    std::string journal = Journal();
    EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 1) << journal;
    for (const std::string &part : c.in_line) EXPECT_NE(journal.find(part), std::string::npos) << part;
  }
}

TEST_F(ComponentRequests, UnsendableAlarmsAreAnsweredWithTheirResult) {
  struct Case {
    const char *name;
    nrv_u32 opcode;
    std::vector<Item> items;
    nrv_u64 result;
    bool refuse = false;
  };
  const Case cases[] = {
      {"level unsigned", 3, With(AlarmItems(), Uns(65, 2)), DA_ERR_PARA},
      {"id 4 bytes wide", 3, With(AlarmItems(), Sig(64, 5, 4)), DA_ERR_PARA},
      {"cause missing", 3, Without(AlarmItems(), 66), DA_ERR_PARA},
      {"location missing", 4, Without(AlarmItems(), 70), DA_ERR_PARA},
      {"moc empty", 3, With(AlarmItems(), Text(68, "")), DA_ERR_PARA},
      {"resource as a blob", 3, With(AlarmItems(), Blob(69, "r")), DA_ERR_PARA},
      {"library refuses", 3, AlarmItems(), DA_ERR_INNER_ERROR, true},
      {"opcode of another handler", 1, AlarmItems(), DA_ERR_TYPE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(root_ + FML_ALARM_JOURNAL);
    if (c.refuse) std::ofstream(root_ + FML_ALARM_REFUSE) << "1\n";
    Request req(c.opcode, c.items);
    Answer a;
    EXPECT_EQ(norvane_agent_upload_component_alarm(req.hdr(), &a.rsp), 0);
    EXPECT_EQ(a.rsp.status, 0);
    ASSERT_NE(a.rsp.value, nullptr);
    EXPECT_EQ(a.Result(), c.result);
    EXPECT_EQ(Journal(), "") << "no alarm may be sent";
  }
  Request small(3, AlarmItems());
  small.hdr()->length = 87;
  Answer a;
  norvane_agent_upload_component_alarm(small.hdr(), &a.rsp);
  EXPECT_EQ(a.rsp.status, 0);
  ASSERT_NE(a.rsp.value, nullptr);
  EXPECT_EQ(a.Result(), static_cast<nrv_u64>(DA_ERR_PARA));
}

// ---- snapshot refresh (0x108) ----

std::string SnapBody(nrv_u32 num, const std::string &name, const std::string &names = std::string()) {
  std::string body(COMPONENT_SNAP_BODY_HEAD_LEN, '\0');
  memcpy(body.data(), &num, 4);
  memcpy(body.data() + 4, name.data(), name.size());
  return body + names;
}

TEST_F(ComponentRequests, SnapshotRefreshesReachTheManagementService) {
  StartManager();
  const std::string names("snap-a\0snap-b\0", 14);
  const std::string name255(255, 'o');
  struct Case {
    const char *name;
    std::vector<Item> items;
    std::string body;
  };
  const Case cases[] = {
      {"all snapshots, names ignored", {Text(64, "vol-1"), Sig(65, 0), Blob(66, names)}, SnapBody(0, "vol-1")},
      {"two snapshots", {Text(64, "vol-1"), Sig(65, 2), Blob(66, names)}, SnapBody(2, "vol-1", names)},
      {"negative number as its bits",
       {Text(64, "vol-2"), Sig(65, -1), Blob(66, "x")},
       SnapBody(0xFFFFFFFFu, "vol-2", "x")},
      {"name of 255 characters", {Text(64, name255), Sig(65, 0)}, SnapBody(0, name255)},
  };
  size_t sent = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Request req(COMPONENT_NOTIFY_REFRESH_SNAP, c.items);
    Answer a;
    EXPECT_EQ(norvane_agent_notify_uvi_refresh_snap(req.hdr(), &a.rsp), 0);
    EXPECT_EQ(a.rsp.status, 0);
    ASSERT_NE(a.rsp.value, nullptr);
    EXPECT_EQ(a.Opcode(), static_cast<nrv_u64>(COMPONENT_NOTIFY_REFRESH_SNAP));
    EXPECT_EQ(a.Result(), 0u);
    ++sent;
    auto got = mgr_.Requests();
    ASSERT_EQ(got.size(), sent);
    EXPECT_EQ(got.back().type, static_cast<uint32_t>(COMPONENT_NOTIFY_REFRESH_SNAP));
    EXPECT_EQ(got.back().Text(), c.body);
  }
}

TEST_F(ComponentRequests, UnreadableSnapshotNoticesAreNotRelayed) {
  StartManager();
  struct Case {
    const char *name;
    std::vector<Item> items;
    nrv_u32 records;
  };
  const Case cases[] = {
      {"name of 256 characters", {Text(64, std::string(256, 'o')), Sig(65, 0)}, 1},
      {"name missing", {Sig(65, 0)}, 1},
      {"name empty", {Text(64, ""), Sig(65, 0)}, 1},
      {"number missing", {Text(64, "vol")}, 1},
      {"number unsigned", {Text(64, "vol"), Uns(65, 0)}, 1},
      {"names missing", {Text(64, "vol"), Sig(65, 1)}, 1},
      {"names as text", {Text(64, "vol"), Sig(65, 1), Text(66, "a")}, 1},
      {"two records", {Text(64, "vol"), Sig(65, 0)}, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Request req(COMPONENT_NOTIFY_REFRESH_SNAP, c.items, c.records);
    Answer a;
    EXPECT_EQ(norvane_agent_notify_uvi_refresh_snap(req.hdr(), &a.rsp), 0);
    EXPECT_EQ(a.rsp.status, 0);
    ASSERT_NE(a.rsp.value, nullptr);
    EXPECT_EQ(a.Result(), static_cast<nrv_u64>(DA_ERR_PARA));
  }
  EXPECT_EQ(mgr_.ConnectionCount(), 0u);
}

TEST_F(ComponentRequests, UnreachableManagementServiceGivesResultOne) {
  StartManager();
  // Its address held, never listened on: the stand-in's port let go could be another program's server.
  NrvRefusedPort gone(g_agent_sys_val.manager_ip);
  ASSERT_GT(gone.port(), 0);
  g_agent_sys_val.manager_port = gone.port();
  Request req(COMPONENT_NOTIFY_REFRESH_SNAP, {Text(64, "vol"), Sig(65, 0)});
  Answer a;
  EXPECT_EQ(norvane_agent_notify_uvi_refresh_snap(req.hdr(), &a.rsp), 0);
  EXPECT_EQ(a.rsp.status, 0);
  ASSERT_NE(a.rsp.value, nullptr);
  EXPECT_EQ(a.Result(), 1u);
}

}  // namespace
