// The key commands and the key pushes in-process, over a key store the component made and the fake
// device monitor on loop-back: the blob byte for byte, acknowledgements, unlisted and empty domains,
// domain lists with bad or too many items, mixed key lengths, and the start-up push.
#include "tesk/oru_tesk.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/shm.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "config/oru_op_log.h"
#include "devmon_fake/fake_devmon.h"
#include "net_module/devmon_link.h"
#include "net_module/net_subhealth_devmon.h"
#include "peerowner/peer_owner_fixture.h"
#include "norvane_tesk.h"
#include "tesk_api.h"
#include "tesk_test_util.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_timer.h"

namespace {

using tesk_test::Bytes;
using namespace std::chrono_literals;

const uint8_t kK[32] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xf0, 0x01,
                        0x12, 0x23, 0x34, 0x45, 0x56, 0x67, 0x78, 0x89, 0x9a, 0xab, 0xbc, 0xcd, 0xde, 0xef, 0x0f, 0x10};
// The acknowledgement waits on three threads (the monitor's, the link's reader and the sub-health event
// thread), each of which a loaded machine may leave waiting for a core: the polls run on the product's
// own interval (an acknowledgement counts within 8 s), and their sleep ends as soon as one is handled.
constexpr uint32_t kPollMs = 500;
std::mutex g_ack_mu;
std::condition_variable g_ack_cv;
uint64_t g_acks = 0;       // handled
uint64_t g_acks_woke = 0;  // of those, the ones a sleep has ended for

void HandleAck(uint32_t type, const void *body, uint32_t len) {
  oru_tesk_handle_notify_ack(type, body, len);
  {
    std::lock_guard<std::mutex> lock(g_ack_mu);
    ++g_acks;
  }
  g_ack_cv.notify_all();
}

void SleepUntilAck(uint32_t ms) {
  std::unique_lock<std::mutex> lock(g_ack_mu);
  g_ack_cv.wait_for(lock, std::chrono::milliseconds(ms), [] { return g_acks != g_acks_woke; });
  g_acks_woke = g_acks;
}

const devmon_handle_row kHandleMap[] = {{NRV_CMD_DEVMON_TESK_CHANGE_ACK, HandleAck}};

std::string KeyText(char seed, size_t n) {
  std::string s(n, 'a');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('!' + (seed + i * 7) % 90);
  return s;
}

class KeyCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string primary = root_.path() + "/opt/norvane/agent/conf/tesk/conf/primary_ks.key";
    const std::string standby = root_.path() + "/opt/norvane/agent/conf/tesk/bkp/standby_ks.key";
    std::filesystem::create_directories(std::filesystem::path(primary).parent_path());
    std::filesystem::create_directories(std::filesystem::path(standby).parent_path());
    std::filesystem::create_directories(root_.path() + "/opt/kelvane/agent/conf");
    g_teskDefaultRkCfg.rmkIter = 1000;  // a tenth of the default work, for the sanitizers
    // The store as the component makes it: keys 1 and 2 of domain 50, key 1 of domain 51.
    UlsecCallbacks t = tesk_test::AdapterCallbacks();
    ASSERT_EQ(UlsecRegFuncEx(&t), 0u);
    ASSERT_EQ(UlsecSetRmkConstant(kK, 32), 0u);
    TeskKsfName names{{const_cast<char *>(primary.c_str()), const_cast<char *>(standby.c_str())}};
    ASSERT_EQ(UlsecInitializeEx(TESK_ROLE_MASTER, &names, 0, 0), 0u);
    for (uint32_t d : {50u, 51u}) {
      TeskCfgDomainInfo info{};
      info.domainId = d;
      info.domainKeyFrom = TESK_MK_GEN_BY_IMPORT;
      ASSERT_EQ(TeskAddDomainEx(&info), 0u);
      TeskCfgKeyType kt{TESK_KEY_TYPE_ENCRPT_INTEGRITY, 112, 3650, {}};
      ASSERT_EQ(TeskAddDomainKeyTypeEx(d, &kt), 0u);
    }
    for (auto [d, id] : {std::pair{50u, 1u}, {50u, 2u}, {51u, 1u}}) {
      std::string k = KeyText(static_cast<char>(d + id), 20 + id);
      ASSERT_EQ(TeskRegisterMkEx(d, id, reinterpret_cast<const uint8_t *>(k.data()), static_cast<uint32_t>(k.size())), 0u);
      keys_[{d, id}] = k;
    }
    ASSERT_EQ(TeskActivateMk(50, 1), 0u);
    UlsecFinalizeEx();
    UlsecClearRmkConstant();
    UlsecResetCallbacks();

    ASSERT_EQ(NORVANE_TESK_SetKdfConstant(tesk_test::Hex(kK, 32).c_str()), 0);
    ASSERT_EQ(NORVANE_TESK_Initialize("UVO"), 0);
    SetDomainList("1-50@3-51");
    nrv_devmon_set_handle_map(kHandleMap, 1);
    nrv_devmon_set_port(devmon_.port());
    oru_tesk_set_poll_interval_ms(kPollMs);
    TEST_oru_tesk_set_poll_sleep(SleepUntilAck);
    g_node_role_is_dpc_compute_only = false;
  }
  void TearDown() override {
    TEST_oru_tesk_set_poll_sleep(nullptr);
    nrv_devmon_close();
    // Acknowledgements read before the close are handled on the sub-health queue's thread.
    EXPECT_TRUE(sub_health_queue_TEST_await_idle(60000));
    nrv_devmon_set_handle_map(nullptr, 0);
    NORVANE_TESK_Finalize();
    NORVANE_TESK_SetKdfConstant(nullptr);
    UlsecResetCallbacks();
    g_teskDefaultRkCfg.rmkIter = 10000;
    g_node_role_is_dpc_compute_only = false;
  }

  void SetDomainList(const std::string &value) {
    const std::string line = "encryption_domain_list=" + value + "\n";
    tesk_test::WriteFile(root_.path() + "/opt/kelvane/agent/conf/norvane_agent_conf", Bytes(line.begin(), line.end()));
  }

  static std::vector<uint8_t> UpdateBody(uint32_t domain, uint32_t id, const std::string &text, size_t size = 264) {
    std::vector<uint8_t> b(size, 0);
    memcpy(&b[0], &domain, 4);
    memcpy(&b[4], &id, 4);
    memcpy(&b[8], text.data(), std::min<size_t>(text.size(), 128));
    return b;
  }
  static std::vector<uint8_t> ActiveBody(uint32_t domain, uint32_t id, size_t size = 136) {
    std::vector<uint8_t> b(size, 0);
    memcpy(&b[0], &domain, 4);
    memcpy(&b[4], &id, 4);
    return b;
  }
  static int Run(int (*handler)(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *), std::vector<uint8_t> body) {
    norvane_agent_req_hdr req{};
    req.length = static_cast<uint32_t>(body.size());
    req.value = body.empty() ? nullptr : body.data();
    norvane_agent_rsp_hdr rsp{};
    handler(&req, &rsp);
    return rsp.status;
  }
  // A command whose change notice nothing will acknowledge: its 17 polls need not wait.
  static int RunUnanswered(int (*handler)(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *),
                           std::vector<uint8_t> body) {
    oru_tesk_set_poll_interval_ms(1);
    const int status = Run(handler, std::move(body));
    oru_tesk_set_poll_interval_ms(kPollMs);
    return status;
  }

  // The blob as the format gives it, from the keys the test knows, for the listed (use, domain) pairs.
  Bytes ExpectedBlob(const std::vector<std::pair<uint16_t, uint32_t>> &domains) {
    Bytes b(2, 0);
    b[0] = static_cast<uint8_t>(domains.size());
    for (auto [use, d] : domains) {
      // Within a section, the key store's order of the domain's key ids.
      std::vector<std::pair<uint32_t, std::string>> ks;
      uint32_t *ids = nullptr;
      uint32_t num = 0;
      EXPECT_EQ(NORVANE_TESK_GetKeyId_List(d, &ids, &num), 0);
      for (uint32_t i = 0; i < num; ++i) ks.emplace_back(ids[i], keys_[{d, ids[i]}]);
      KL_TESK_MemFree(__LINE__, __FILE__, ids);
      Bytes head(8, 0);
      memcpy(&head[0], &d, 4);
      memcpy(&head[4], &use, 2);
      uint16_t n = static_cast<uint16_t>(ks.size());
      memcpy(&head[6], &n, 2);
      b.insert(b.end(), head.begin(), head.end());
      for (auto &[id, text] : ks) {
        Bytes rec(262, 0);
        memcpy(&rec[0], &id, 4);
        uint8_t st = 0;
        EXPECT_EQ(TeskGetMkStatus(d, id, &st), 0u);
        rec[4] = st;
        memcpy(&rec[6], text.data(), text.size());
        b.insert(b.end(), rec.begin(), rec.end());
      }
    }
    return b;
  }

  tesk_test::SandboxRoot root_;
  nrv_test::FakeDevmon devmon_;
  std::map<std::pair<uint32_t, uint32_t>, std::string> keys_;
};

TEST_F(KeyCommandsTest, RegisterPushesTheBlobAndAnswersAfterTheAck) {
  const std::string text = KeyText('x', 60);
  EXPECT_EQ(Run(oru_update_mk, UpdateBody(50, 9, text)), 0);
  keys_[{50, 9}] = text;
  const auto msgs = devmon_.messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].cmd_type, NRV_CMD_VBP_NOTIFY_VBM_TESK);
  EXPECT_EQ(msgs[0].body, ExpectedBlob({{1, 50}, {3, 51}}));

  // A repeated id: the key store is left alone, the blob is pushed again.
  EXPECT_EQ(Run(oru_update_mk, UpdateBody(50, 9, KeyText('y', 60))), 0);
  ASSERT_TRUE(devmon_.wait_for(2, 5s));
  EXPECT_EQ(devmon_.messages()[1].body, ExpectedBlob({{1, 50}, {3, 51}}));

  // Activation pushes too.
  EXPECT_EQ(Run(oru_active_mk, ActiveBody(50, 9)), 0);
  ASSERT_TRUE(devmon_.wait_for(3, 5s));
  uint8_t st = 0;
  ASSERT_EQ(TeskGetMkStatus(50, 9, &st), 0u);
  EXPECT_EQ(st, TESK_MK_ACTIVE);
  EXPECT_EQ(devmon_.messages()[2].body, ExpectedBlob({{1, 50}, {3, 51}}));
}

TEST_F(KeyCommandsTest, NoAckFailsTheCommandButKeepsTheChange) {
  devmon_.set_ack(false);
  EXPECT_EQ(RunUnanswered(oru_update_mk, UpdateBody(50, 9, "new-key")), DA_ERR_UPDATE_MK_FAIL);
  uint8_t st = 0;
  EXPECT_EQ(TeskGetMkStatus(50, 9, &st), 0u);
  EXPECT_EQ(RunUnanswered(oru_active_mk, ActiveBody(50, 9)), DA_ERR_ACTIVE_MK_FAIL);
  ASSERT_EQ(TeskGetMkStatus(50, 9, &st), 0u);
  EXPECT_EQ(st, TESK_MK_ACTIVE);
  // The monitor decides whether to answer as it reads a notice: both are read before it answers again.
  ASSERT_TRUE(devmon_.wait_for(2, 5s));
  EXPECT_EQ(devmon_.messages().size(), 2u);
  // A late acknowledgement is cleared before the next change is sent.
  devmon_.set_ack(true);
  EXPECT_EQ(Run(oru_active_mk, ActiveBody(50, 1)), 0);
}

TEST_F(KeyCommandsTest, OnlyTheAcknowledgementTypeCountsAsOne) {
  // A reply of another type than the acknowledgement is handed to no handler: the change stays unanswered.
  size_t sent = 0;
  for (uint32_t type : {NRV_CMD_DEVMON_CONFIG_TESK, NRV_CMD_VBP_NOTIFY_VBM_TESK, 0u}) {
    SCOPED_TRACE(type);
    devmon_.set_ack_type(type);
    EXPECT_EQ(RunUnanswered(oru_active_mk, ActiveBody(50, 2)), DA_ERR_ACTIVE_MK_FAIL);
    // The reply drops the link once it is read: a notice sent before that would be lost with it.
    ASSERT_TRUE(devmon_.wait_for(++sent, 5s));
    ASSERT_TRUE(devmon_.wait_closed(5s));
  }
  devmon_.set_ack_type(NRV_CMD_DEVMON_TESK_CHANGE_ACK);
  EXPECT_EQ(Run(oru_active_mk, ActiveBody(50, 1)), 0);
}

TEST_F(KeyCommandsTest, RefusalsAndDomainsThatSendNothing) {
  struct Case {
    const char *what;
    int (*handler)(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *);
    std::vector<uint8_t> body;
    int want;
  };
  const Case cases[] = {
      {"register body of 263 bytes", oru_update_mk, UpdateBody(50, 9, "k", 263), DA_ERR_PARA},
      {"register without body", oru_update_mk, {}, DA_ERR_PARA},
      {"activate body of 135 bytes", oru_active_mk, ActiveBody(50, 1, 135), DA_ERR_PARA},
      {"root key body of 127 bytes", oru_update_root_key, std::vector<uint8_t>(127, 0), DA_ERR_PARA},
      {"domain without keys", oru_update_mk, UpdateBody(100, 1, "k"), DA_ERR_UPDATE_MK_FAIL},
      {"key text without its NUL", oru_update_mk, UpdateBody(50, 9, std::string(128, 'z')), DA_ERR_UPDATE_MK_FAIL},
      {"activate a missing key", oru_active_mk, ActiveBody(50, 77), DA_ERR_ACTIVE_MK_FAIL},
      {"root key renewal", oru_update_root_key, std::vector<uint8_t>(128, 0), DA_OK},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Run(c.handler, c.body), c.want);
  }
  // A listed domain's change is pushed; an unlisted one's answers 0 and sends nothing.
  SetDomainList("1-51");
  EXPECT_EQ(Run(oru_update_mk, UpdateBody(50, 9, "unlisted")), 0);
  uint8_t st;
  EXPECT_EQ(TeskGetMkStatus(50, 9, &st), 0u);
  EXPECT_TRUE(devmon_.messages().empty());
}

TEST_F(KeyCommandsTest, KeyTextEndsAtItsNul) {
  EXPECT_EQ(Run(oru_update_mk, UpdateBody(50, 9, std::string("abc\0def", 7))), 0);
  uint8_t key[128];
  uint32_t len = sizeof(key);
  ASSERT_EQ(NORVANE_TESK_GetMkInfo(50, 9, nullptr, key, &len), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(key), len), "abc");
}

TEST_F(KeyCommandsTest, DomainListItems) {
  struct Case {
    const char *what;
    std::string list;
    std::vector<uint32_t> domains;
  };
  const Case cases[] = {
      {"bad item in the middle", "1-50@x-2@3-51", {50}},
      {"item with a third number", "1-50@2-51-3@3-51", {50}},
      {"empty value", "", {}},
      {"trailing separator", "1-50@", {50}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetDomainList(c.list);
    oru_domain_t list[32];
    uint32_t n = 0;
    ASSERT_EQ(get_domain_list(list, 32, &n), 0);
    std::vector<uint32_t> got;
    for (uint32_t i = 0; i < n; ++i) got.push_back(list[i].domain_id);
    EXPECT_EQ(got, c.domains);
  }
  // Of 33 items of the shortest form the first 127 characters hold 32: those are pushed.
  const std::string k = "domain-two";
  ASSERT_EQ(NORVANE_TESK_UpdateMK(2, 1, reinterpret_cast<const unsigned char *>(k.data()), 10), 0);
  keys_[{2, 1}] = k;
  std::string short33;
  for (int i = 0; i < 33; ++i) short33 += (i ? "@" : "") + std::string("7-2");
  SetDomainList(short33);
  ASSERT_EQ(oru_send_tesk_to_devmon(NRV_CMD_VBP_NOTIFY_VBM_TESK), 0);
  ASSERT_TRUE(devmon_.wait_for(1, 5s));
  EXPECT_EQ(devmon_.messages()[0].body, ExpectedBlob(std::vector<std::pair<uint16_t, uint32_t>>(32, {7, 2})));

  SetDomainList("1-50@x-2@3-51");
  ASSERT_EQ(oru_send_tesk_to_devmon(NRV_CMD_VBP_NOTIFY_VBM_TESK), 0);
  ASSERT_TRUE(devmon_.wait_for(2, 5s));
  EXPECT_EQ(devmon_.messages()[1].body, ExpectedBlob({{1, 50}}));
}

TEST_F(KeyCommandsTest, MixedKeyLengthsLongerFirst) {
  const std::string longKey = KeyText('L', 100), shortKey = KeyText('s', 10);
  SetDomainList("4-51");
  EXPECT_EQ(Run(oru_update_mk, UpdateBody(51, 5, longKey)), 0);
  EXPECT_EQ(Run(oru_update_mk, UpdateBody(51, 6, shortKey)), 0);
  keys_[{51, 5}] = longKey;
  keys_[{51, 6}] = shortKey;
  ASSERT_TRUE(devmon_.wait_for(2, 5s));
  EXPECT_EQ(devmon_.messages()[1].body, ExpectedBlob({{4, 51}}));
}

TEST_F(KeyCommandsTest, BlobTooLongForTheMonitorIsRefusedAtTheSender) {
  // 32 sections of domain 2 with 8 keys each: 2 + 8 x 32 + 262 x 256 = 67,330 bytes, above 65,535.
  for (uint32_t id = 1; id <= 8; ++id) {
    std::string k = KeyText(static_cast<char>(id), 16);
    ASSERT_EQ(NORVANE_TESK_UpdateMK(2, id, reinterpret_cast<const unsigned char *>(k.data()), 16), 0);
  }
  std::string list;
  for (int i = 0; i < 32; ++i) list += (i ? "@" : "") + std::string("1-2");
  SetDomainList(list);
  EXPECT_NE(oru_send_tesk_to_devmon(NRV_CMD_VBP_NOTIFY_VBM_TESK), 0);
  SetDomainList(list.substr(0, 4 * 31 - 1));  // 31 sections: 65,226 bytes
  EXPECT_EQ(oru_send_tesk_to_devmon(NRV_CMD_VBP_NOTIFY_VBM_TESK), 0);
  ASSERT_TRUE(devmon_.wait_for(1, 5s));
  EXPECT_EQ(devmon_.messages().size(), 1u);
  EXPECT_EQ(devmon_.messages()[0].body.size(), 2u + 8 * 31 + 262u * 8 * 31);
}

TEST_F(KeyCommandsTest, ComputeOnlyNodePushesNothing) {
  g_node_role_is_dpc_compute_only = true;
  EXPECT_EQ(Run(oru_update_mk, UpdateBody(50, 9, "compute")), 0);
  EXPECT_EQ(Run(oru_active_mk, ActiveBody(50, 9)), 0);
  EXPECT_EQ(InitOruTesk(), 0);
  EXPECT_TRUE(devmon_.messages().empty());
}

// More keys than the store can hold, fed through the push's key source: the listed domains' ids come from
// the table below where it names the domain, else from the store; reads of those ids give made-up keys and
// are counted per domain.
std::map<uint32_t, std::vector<uint32_t>> g_fed_ids;
std::map<uint32_t, std::vector<uint32_t>> g_reads;

int FedKeyIdList(uint32_t domain, uint32_t **list, uint32_t *num) {
  auto it = g_fed_ids.find(domain);
  if (it == g_fed_ids.end()) return NORVANE_TESK_GetKeyId_List(domain, list, num);
  const size_t bytes = sizeof(uint32_t) * it->second.size();
  *list = static_cast<uint32_t *>(KL_TESK_MemAlloc(__LINE__, __FILE__, bytes));
  memcpy(*list, it->second.data(), bytes);
  *num = static_cast<uint32_t>(it->second.size());
  return 0;
}

int CountedMkInfo(uint32_t domain, uint32_t id, KL_MK_INFO_STRU *info, unsigned char *key, uint32_t *len) {
  g_reads[domain].push_back(id);
  if (g_fed_ids.count(domain) == 0) return NORVANE_TESK_GetMkInfo(domain, id, info, key, len);
  if (*len < 4) return 152;
  memcpy(key, &id, 4);
  *len = 4;
  *info = KL_MK_INFO_STRU{};
  return 0;
}

std::vector<uint32_t> Ids(uint32_t from, uint32_t n) {
  std::vector<uint32_t> v(n);
  for (uint32_t i = 0; i < n; ++i) v[i] = from + i;
  return v;
}

class FedKeySource {
 public:
  FedKeySource() { TEST_oru_tesk_set_key_source(FedKeyIdList, CountedMkInfo); }
  ~FedKeySource() {
    TEST_oru_tesk_set_key_source(nullptr, nullptr);
    g_fed_ids.clear();
    g_reads.clear();
  }
};

// The timer service on a fake clock, stepped by the test as the tick thread would after each sleep.
std::atomic<nrv_s64> g_key_now{1'000'000'000};
nrv_s64 KeyNow() { return g_key_now.load(); }
struct FakeTimerService {
  FakeTimerService() {
    ok = agent_nrv_timer_initialize() == 0;
    agent_nrv_timer_TEST_set_clock(KeyNow);
    agent_nrv_timer_agent_tick_trig();
  }
  ~FakeTimerService() {
    agent_nrv_timer_TEST_set_clock(nullptr);
    agent_nrv_timer_exit();
  }
  // Sleeps the planned wait and steps: the wait in milliseconds.
  nrv_s64 SleepAndStep() {
    nrv_s64 us = agent_nrv_timer_idle_wait_us();
    g_key_now += us;
    agent_nrv_timer_agent_tick_trig();
    return us / 1000;
  }
  bool ok = false;
};

// The start-up push: while the monitor refuses, the wait between tries doubles from 500 ms up to 30 s,
// and the timer thread sleeps through each wait instead of waking every 500 ms; once the monitor
// listens and the link connects, the keys go at the next tick, and no timer is left to wake it.
TEST_F(KeyCommandsTest, StartUpPushBacksOffUntilSentThenStops) {
  nrv_test::FakeDevmon *monitor = &devmon_;
  // No monitor listening yet: a closed port.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr *>(&addr), &len), 0);
  nrv_devmon_set_port(ntohs(addr.sin_port));  // bound, not listening: refused
  const uint32_t before = oru_tesk_reg_stat();
  if (before == 0) {
    FakeTimerService timers;
    ASSERT_TRUE(timers.ok);
    FedKeySource counted;  // each try reads the two keys of domain 50
    ASSERT_EQ(InitOruTesk(), 0);
    std::vector<nrv_s64> waits;
    std::vector<bool> tried;
    for (int wake = 0; wake < 8; ++wake) {
      size_t reads = g_reads[50].size();
      waits.push_back(timers.SleepAndStep());
      tried.push_back(g_reads[50].size() != reads);
    }
    EXPECT_EQ(waits, (std::vector<nrv_s64>{500, 1000, 2000, 4000, 8000, 16000, 30000, 30000}));
    EXPECT_EQ(tried, std::vector<bool>(8, true)) << "every wake of the timer thread is a try";
    EXPECT_EQ(oru_tesk_reg_stat(), 0u);
    nrv_devmon_set_port(monitor->port());
    // The sub-health manager's reconnect finds the monitor: the next try comes at the next tick.
    ASSERT_EQ(reconnect_devmon(&g_subscribe_info), 0);
    EXPECT_EQ(timers.SleepAndStep(), 100);
    EXPECT_EQ(oru_tesk_reg_stat(), 1u);
    ASSERT_TRUE(monitor->wait_for(1, 5s));
    EXPECT_EQ(monitor->messages()[0].cmd_type, NRV_CMD_DEVMON_CONFIG_TESK);
    EXPECT_EQ(monitor->messages()[0].body, ExpectedBlob({{1, 50}, {3, 51}}));
    EXPECT_EQ(agent_nrv_timer_idle_wait_us(), 102'400'000) << "no timer left: a whole turn of the wheel";
  }
  nrv_devmon_set_port(monitor->port());
  oru_tesk_timer(nullptr);
  oru_tesk_timer(nullptr);
  EXPECT_EQ(monitor->messages().size(), before == 0 ? 1u : 0u);
  close(probe);
}

// While the monitor is away anyone may listen on its port: a connection another user holds gets no byte
// of the key push, nor of any other message to the monitor, whether it waits on that user's listener or
// that user accepted it and let root's monitor take the port back; once the monitor listens again they
// go to it.
TEST_F(KeyCommandsTest, NoConnectionOfAnotherUserGetsTheKeyPush) {
  // Skipped without root: a socket of another user: only root can switch to one (CI runs as root).
  if (geteuid() != 0) GTEST_SKIP() << "a socket of another user needs root";
  struct Case {
    const char *name;
    uint32_t listener;
    bool accepted;  // by another user; otherwise the connections wait on the listener
  };
  const Case cases[] = {
      {"a listener of another user", 65534, false},
      {"root's listener, the connection accepted by another user", 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    nrv_devmon_close();
    uint16_t port = 0;
    const int squatter = peer_test::ListenAs(c.listener, &port);
    ASSERT_GE(squatter, 0);
    nrv_devmon_set_port(port);
    const unsigned made = nrv_devmon_connections();
    std::vector<int> served;
    if (c.accepted) {
      peer_test::AcceptingThread acceptor(65534, squatter);
      EXPECT_NE(nrv_send_msg_to_devmon("0123456789abcdef", 16, NRV_CMD_DEVMON_CONFIG_TESK), 0);
      served.push_back(acceptor.Take());
      ASSERT_GE(served.back(), 0);
    } else {
      EXPECT_NE(nrv_send_msg_to_devmon("0123456789abcdef", 16, NRV_CMD_DEVMON_CONFIG_TESK), 0);
      EXPECT_NE(reconnect_devmon(&g_subscribe_info), 0);
      // Each try connected and closed at once: every connection waiting there ends without a byte.
      ASSERT_EQ(fcntl(squatter, F_SETFL, O_NONBLOCK), 0);
      for (int fd; (fd = accept4(squatter, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) served.push_back(fd);
      EXPECT_EQ(served.size(), 2u);
    }
    EXPECT_EQ(nrv_devmon_connections(), made) << "no link kept";
    for (int fd : served) {
      char b[64];
      EXPECT_EQ(recv(fd, b, sizeof(b), 0), 0) << "bytes reached another user";
      close(fd);
    }
    close(squatter);
  }
  nrv_devmon_set_port(devmon_.port());
  EXPECT_EQ(nrv_send_msg_to_devmon("0123456789abcdef", 16, NRV_CMD_DEVMON_CONFIG_TESK), 0);
  ASSERT_TRUE(devmon_.wait_for(1, 5s));
}

// The blob has room for 8,192 records over all listed domains: a domain's list is cut to 8,192 ids, and
// a domain whose keys no longer fit fails the push before any of its keys is read. Every push here
// that fits the room is still above the monitor's 65,535 bytes, so none is sent.
TEST_F(KeyCommandsTest, PushRoomHolds8192RecordsOverAllDomains) {
  FedKeySource fed;
  struct Case {
    const char *what;
    const char *list;
    uint32_t fed;            // ids of domain 52, from 1000
    size_t reads50, reads52;  // keys read per domain
  };
  const Case cases[] = {
      {"second domain fills the room exactly", "1-50@1-52", 8190, 2, 8190},
      {"second domain one record over the room", "1-50@1-52", 8191, 2, 0},
      {"one domain above 8192 ids is cut to 8192", "1-52", 10000, 0, 8192},
      {"a cut list still exceeds after another domain", "1-50@1-52", 10000, 2, 0},
      {"the room is shared, not per domain", "1-52@1-50", 8192, 0, 8192},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetDomainList(c.list);
    g_fed_ids[52] = Ids(1000, c.fed);
    g_reads.clear();
    EXPECT_NE(oru_send_tesk_to_devmon(NRV_CMD_VBP_NOTIFY_VBM_TESK), 0);
    EXPECT_EQ(g_reads[50].size(), c.reads50);
    ASSERT_EQ(g_reads[52].size(), c.reads52);
    // Ids are read in the list's order, and only the first 8,192 of a longer list.
    if (c.reads52 > 0) {
      EXPECT_EQ(g_reads[52], Ids(1000, static_cast<uint32_t>(c.reads52)));
    }
  }
  // A fed list that fits the monitor is sent with its made-up keys; it is the only message.
  SetDomainList("1-52");
  g_fed_ids[52] = Ids(1000, 3);
  ASSERT_EQ(oru_send_tesk_to_devmon(NRV_CMD_VBP_NOTIFY_VBM_TESK), 0);
  ASSERT_TRUE(devmon_.wait_for(1, 5s));
  const auto msgs = devmon_.messages();
  ASSERT_EQ(msgs.size(), 1u);
  ASSERT_EQ(msgs[0].body.size(), 2u + 8 + 262 * 3);
  uint16_t mkNum = 0;
  memcpy(&mkNum, &msgs[0].body[8], 2);
  EXPECT_EQ(mkNum, 3u);
  uint32_t firstId = 0, firstKey = 0;
  memcpy(&firstId, &msgs[0].body[10], 4);
  memcpy(&firstKey, &msgs[0].body[10 + 6], 4);
  EXPECT_EQ(firstId, 1000u);
  EXPECT_EQ(firstKey, 1000u);
}

}  // namespace
