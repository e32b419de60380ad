// The open entry points and the close: the checks of each kind, cluster names from host lists, and
// opens that make clients of the right kind in the right cluster and group.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cm_client_handle_msg.h"
#include "cm_client_hooks.h"
#include "cm_client_instance.h"
#include "cm_client_open.h"
#include "cm_client_resource.h"
#include "cm_client_test_util.h"
#include "dbg.h"

namespace {

using namespace cmc_test;

// The handlers do nothing. The opens check them for null, and the tests compare the stored
// addresses with them.
void OnEvent(CM_EVENT_S *) {}
int32 OnCommand(CM_LS_COMMAND_S *) { return 0; }
void OnStatus() {}

// An id preset before an open that must fail. If the open wrote to its last argument anyway, the
// comparison afterwards would show it.
constexpr u32 kUntouched = 0xABCDu;

// Each row gives a host list, the expected result and the expected name. In the first row the ids
// 3, 1 and 2 give "1" although it stands second, so order matters only between equal ids.
TEST(CmcClusterName, LowestServerLsIdAsWritten) {
  struct Case {
    const char *host;
    int32 ret;
    const char *name;
  } cases[] = {
      {"3:10.0.0.3:90,1:10.0.0.1:90,2:10.0.0.2:90", 0, "1"},
      {"5:10.0.0.5:90,01:10.0.0.1:90", 0, "01"},
      {"1:10.0.0.1:90,01:10.0.0.2:90", 0, "1"},  // equal ids: the first entry
      {"7:10.0.0.7:90,", 0, "7"},                // the empty piece is skipped
      {"7:10.0.0.7,6:10.0.0.6:90", 0, "6"},      // two fields: skipped
      {"4294967294:a:1", 0, "4294967294"},
      {"1:10.0.0.1", 1, ""},
      {"", 1, ""},
      {",", 1, ""},
  };
  for (const Case &c : cases) {
    // A fresh string for each row, so the failing rows also prove that nothing was written to it.
    std::string name;
    EXPECT_EQ(c.ret, cm_parse_cluster_name_by_host(c.host, &name)) << c.host;
    EXPECT_EQ(c.name, name) << c.host;
  }
}

// Gives each test a host list with its cluster name and undoes what the test opened. A test
// reports each successful open through Made, because TearDown cleans up only from the two lists it
// fills.
class CmcOpen : public ClientTree {
 protected:
  void SetUp() override {
    ClientTree::SetUp();
    // Marks the library as set up, so the opens get past the bring-up. The test of a failing
    // bring-up clears this mark again.
    cm_client_set_common_init(1);
    base_ = next_server_base();
    hosts_ = hosts(base_, 3);
    // The host list's lowest server LS id is one above the base, and the text of that id is the
    // cluster name the opens derive from it.
    cluster_ = std::to_string(base_ + 1);
  }
  void TearDown() override {
    // Clients are closed while the library still counts as up. A close after the mark is cleared
    // would also return 0, and a client left open would go unnoticed.
    for (u32 id : ids_) (void)CM_closeClientForLs(id);
    {
      // The server and group tree is changed under the big lock, which this block releases before
      // the base class tears down.
      BigLock lock;
      // Closing the clients is not relied on to take the LS out of its group, so each one is
      // removed here by cluster, group and LS id. A cluster or group that is already gone is
      // skipped.
      for (auto &[cls, group, ls] : made_) {
        auto cms = cm_server_info_manager::get_instance()->get_cm_server_info(cls.c_str());
        if (cms == nullptr) continue;
        if (auto g = cms->get_local_service_group(torvo::string(group.c_str()))) g->remove_local_service(ls);
      }
    }
    cm_client_set_common_init(0);
    ClientTree::TearDown();
  }
  // Keeps the client id and the LS's place in separate lists, so a test that closes a client
  // itself can drop the id and still have the LS removed.
  void Made(u32 id, const std::string &cls, const std::string &group, u32 ls) {
    ids_.push_back(id);
    made_.emplace_back(cls, group, ls);
  }
  std::shared_ptr<cm_client> Client(u32 id) { return cm_client_manager::get_instance()->get_client(id); }
  // Counts the clients of the whole manager, not only this test's, so the expected totals hold
  // only if earlier tests closed theirs.
  size_t Clients() {
    torvo::vector<std::shared_ptr<cm_client>> all;
    cm_client_manager::get_instance()->get_all_client(&all);
    return all.size();
  }
  // Looks the LS up in the server tree, giving null when the cluster does not exist. The
  // one-argument overload below builds a registration record instead.
  std::shared_ptr<local_service> Ls(const std::string &cls, const std::string &group, u32 ls) {
    auto cms = cm_server_info_manager::get_instance()->get_cm_server_info(cls.c_str());
    return cms == nullptr ? nullptr : cms->get_local_service(torvo::string(group.c_str()), ls);
  }
  CM_REG_LS_S Ls(u32 id) { return {id, OnEvent, OnCommand, OnStatus}; }
  CM_REG_VIRTUAL_LS_S Virtual(u32 id, const char *ds) {
    CM_REG_VIRTUAL_LS_S r{};
    r.lsId = id;
    snprintf(r.virtualDsName, sizeof r.virtualDsName, "%s", ds);
    r.handleEvent = OnEvent;
    return r;
  }
  // Only the event handler is set; the command and status handlers stay null from the zeroed
  // record. The multi-domain open accepts that, unlike the ordinary one, which refuses a record
  // without them.
  CM_REG_MDOMAIN_LS_S Md(u32 id, const char *type, u32 cls_id, const char *ds) {
    CM_REG_MDOMAIN_LS_S r{};
    r.lsId = id;
    r.clusterId = cls_id;
    snprintf(r.clusterType, sizeof r.clusterType, "%s", type);
    snprintf(r.dsName, sizeof r.dsName, "%s", ds);
    r.handleEvent = OnEvent;
    return r;
  }
  CM_REG_LS_EX_S Ex(u32 id, const char *ds) {
    CM_REG_LS_EX_S r{};
    r.lsId = id;
    snprintf(r.dsName, sizeof r.dsName, "%s", ds);
    r.handleEvent = OnEvent;
    return r;
  }
  u32 base_ = 0;
  std::string hosts_, cluster_;
  std::vector<u32> ids_;
  std::vector<std::tuple<std::string, std::string, u32>> made_;
};

// Each refusal leaves the caller's id alone and no client behind.
TEST_F(CmcOpen, RefusedRecordsPerEntryPoint) {
  // 256 characters, one more than the longest address an open takes.
  const std::string long_ip(CM_LOCAL_IP_LEN, '1');
  const char *h = hosts_.c_str();
  u32 id = kUntouched;
  // Each row makes its own valid record and spoils one thing, so the result can only come from
  // that. The lambdas capture the id by reference, which lets the loop check the same variable
  // after every call.
  struct Case {
    const char *what;
    std::function<int32()> open;
    int32 ret;
  } cases[] = {
      {"ls without status", [&] { auto r = Ls(1); r.handleStatus = nullptr; return CM_openClientForLs(h, &r, &id); },
       CM_ERROR_CODE_PARAM_ERROR},
      {"ls without command", [&] { auto r = Ls(1); r.handleCommand = nullptr; return CM_openClientForLs(h, &r, &id); },
       CM_ERROR_CODE_PARAM_ERROR},
      {"ls null host", [&] { auto r = Ls(1); return CM_openClientForLs(nullptr, &r, &id); }, CM_ERROR_CODE_PARAM_ERROR},
      {"ls null id", [&] { auto r = Ls(1); return CM_openClientForLs(h, &r, nullptr); }, CM_ERROR_CODE_PARAM_ERROR},
      {"ls bad host", [&] { auto r = Ls(1); return CM_openClientForLs("1:10.0.0.1", &r, &id); }, CM_ERROR_CODE_FAIL},
      {"ls long local ip",
       [&] { auto r = Ls(1); return CM_openClientForLsForNorvane(h, long_ip.c_str(), &r, &id); },
       CM_ERROR_CODE_PARAM_ERROR},
      {"virtual null record", [&] { return CM_openClientForVirtualLs(h, nullptr, &id); }, CM_ERROR_CODE_PARAM_ERROR},
      {"virtual without event",
       [&] { auto r = Virtual(1, "ds"); r.handleEvent = nullptr; return CM_openClientForVirtualLs(h, &r, &id); },
       CM_ERROR_CODE_PARAM_ERROR},
      {"virtual long local ip",
       [&] { auto r = Virtual(1, "ds"); return CM_openClientForVirtualLsForNorvane(h, long_ip.c_str(), &r, &id); },
       -1},
      {"virtual bad host", [&] { auto r = Virtual(1, "ds"); return CM_openClientForVirtualLs("", &r, &id); },
       CM_ERROR_CODE_FAIL},
      {"md without --", [&] { auto r = Md(1, "t", 1, "root-md"); return CM_openClientForMDomainLs(h, nullptr, &r, &id); },
       CM_ERROR_CODE_PARAM_ERROR},
      {"md without event",
       [&] { auto r = Md(1, "t", 1, "root--md"); r.handleEvent = nullptr; return CM_openClientForMDomainLs(h, nullptr, &r, &id); },
       CM_ERROR_CODE_PARAM_ERROR},
      {"md cluster name too long",
       [&] {
         // The cluster name is the type, an underscore and the cluster id, here 125 + 1 + 2 = 128
         // characters. The open refuses such a name as a parameter error. The temporary string
         // lives until Md has copied it.
         auto r = Md(1, std::string(125, 't').c_str(), 10, "root--md");
         return CM_openClientForMDomainLs(h, nullptr, &r, &id);
       },
       CM_ERROR_CODE_PARAM_ERROR},
      {"extend without event",
       [&] { auto r = Ex(1, "ds"); r.handleEvent = nullptr; return CM_openClientForLsExtend(h, nullptr, &r, &id); },
       CM_ERROR_CODE_PARAM_ERROR},
      {"extend bad host", [&] { auto r = Ex(1, "ds"); return CM_openClientForLsExtend("9:a,", nullptr, &r, &id); },
       CM_ERROR_CODE_FAIL},
  };
  for (Case &c : cases) {
    EXPECT_EQ(c.ret, c.open()) << c.what;
    EXPECT_EQ(kUntouched, id) << c.what;
  }
  EXPECT_EQ(0u, Clients());
}

// The four kinds: client kind, DS name, callbacks kept, and the cluster and group the LS lands in.
TEST_F(CmcOpen, OpensEachKindInItsClusterAndGroup) {
  const char *h = hosts_.c_str();
  u32 id = kUntouched;

  CM_REG_LS_S ls = Ls(11);
  ASSERT_EQ(0, CM_openClientForLsForNorvane(h, nullptr, &ls, &id));
  // Reported before the checks that follow, so that the client and the LS are cleaned up even if
  // an assertion ends the test early.
  Made(id, cluster_, CM_DEFAULT_GROUP_NAME, 11);
  auto c = Client(id);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(CM_CLIENT_TYPE_PRACTICAL, c->get_client_type());
  EXPECT_STREQ(CM_MAIN_VIRTUAL_DS_NAME, c->get_ds_name().c_str());
  EXPECT_EQ(OnStatus, c->get_handle_status_fn());
  EXPECT_NE(nullptr, Ls(cluster_, CM_DEFAULT_GROUP_NAME, 11));

  CM_REG_VIRTUAL_LS_S v = Virtual(12, "vds");
  ASSERT_EQ(0, CM_openClientForVirtualLsForNorvane(h, "127.0.0.1@::1:0", &v, &id));
  Made(id, cluster_, CM_DEFAULT_GROUP_NAME, 12);
  c = Client(id);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(CM_CLIENT_TYPE_VIRTUAL, c->get_client_type());
  EXPECT_STREQ("vds", c->get_ds_name().c_str());
  // A virtual record has no field for a command handler, so the client must hold null here and not
  // a value left from the open before it.
  EXPECT_EQ(nullptr, c->get_handle_command_fn());

  CM_REG_LS_EX_S ex = Ex(13, "exds");  // no command and no status handler
  ASSERT_EQ(0, CM_openClientForLsExtend(h, nullptr, &ex, &id));
  Made(id, cluster_, CM_DEFAULT_GROUP_NAME, 13);
  c = Client(id);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(CM_CLIENT_TYPE_SIMPLE, c->get_client_type());
  EXPECT_STREQ("exds", c->get_ds_name().c_str());

  // The multi-domain open gets servers of its own, with a different base from the other three.
  const std::string md_hosts = hosts(next_server_base(), 2);
  CM_REG_MDOMAIN_LS_S md = Md(14, "pool", base_, "root--mdomain");
  // This cluster is named from the record, not from the host list: the type "pool" and the first
  // base, although the servers use the second. The LS also lands in a group named after its DS,
  // where the ordinary LS above went to the default group.
  const std::string md_cluster = "pool_" + std::to_string(base_);
  ASSERT_EQ(0, CM_openClientForMDomainLs(md_hosts.c_str(), nullptr, &md, &id));
  Made(id, md_cluster, "root--mdomain", 14);
  c = Client(id);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(CM_CLIENT_TYPE_MDOMAIN, c->get_client_type());
  EXPECT_NE(nullptr, Ls(md_cluster, "root--mdomain", 14));
}

// An LS can have one ordinary client at a time. The refused second open must not disturb the
// first, and closing the first must make both the LS and the id available again.
TEST_F(CmcOpen, SecondOrdinaryOpenOfAnLsIsRefusedAndCloseFreesTheId) {
  const char *h = hosts_.c_str();
  u32 first = kUntouched;
  CM_REG_LS_S ls = Ls(21);
  ASSERT_EQ(0, CM_openClientForLs(h, &ls, &first));
  Made(first, cluster_, CM_DEFAULT_GROUP_NAME, 21);

  u32 second = kUntouched;
  EXPECT_EQ(CM_ERROR_CODE_FAIL, CM_openClientForLs(h, &ls, &second));
  EXPECT_EQ(kUntouched, second);
  EXPECT_EQ(1u, Clients());

  // The test closes this client itself, so TearDown must not close the id again. The entry Made
  // added stays, since the LS still has to be removed from its group.
  ids_.clear();
  EXPECT_EQ(0, CM_closeClientForLs(first));
  EXPECT_EQ(nullptr, Client(first));
  // A closed id and one that was not handed out get the same answer, 1.
  EXPECT_EQ(1, CM_closeClientForLs(first));
  EXPECT_EQ(1, CM_closeClientForLs(9999));

  u32 again = kUntouched;
  ASSERT_EQ(0, CM_openClientForLs(h, &ls, &again));
  // Only the id is added, because the cluster, group and LS are still listed from the first open.
  ids_.push_back(again);
  // The freed id is handed out again, so a caller that keeps an id after closing it may reach a
  // different client.
  EXPECT_EQ(first, again);
}

// A library that cannot be brought up (its diagnosis agent's name is taken) fails the open.
TEST_F(CmcOpen, LibraryNotUpFailsTheOpenUntilItIs) {
  // With the mark cleared, the open has to run the bring-up, which fails on the agent name taken
  // on the next line.
  cm_client_set_common_init(0);
  ASSERT_EQ(0, DBG_DiagnoseAgentInit(901, "cmclient"));
  u32 id = kUntouched;
  CM_REG_LS_S ls = Ls(31);
  EXPECT_EQ(CM_ERROR_CODE_FAIL, CM_openClientForLs(hosts_.c_str(), &ls, &id));
  EXPECT_EQ(kUntouched, id);
  EXPECT_EQ(0u, Clients());
  (void)DBG_DiagnoseAgentDestroy(901);
  cm_client_resource_reset();
  cm_client_set_common_init(1);
  // The same record opens now. The failed attempt therefore left nothing that makes the LS count
  // as already open.
  ASSERT_EQ(0, CM_openClientForLs(hosts_.c_str(), &ls, &id));
  Made(id, cluster_, CM_DEFAULT_GROUP_NAME, 31);
}

// Open-and-register against a recording expansion: what reaches the OM client's up-call, what it
// answers, and the open that follows.
class CmcOpenAndReg : public CmcOpen {
 protected:
  // Holds copies, not the pointers passed in: the Ex form's local address lies in a buffer on that
  // function's stack and is gone once the call returns.
  struct Expansion {
    std::string ds, host, local_ip;  // local_ip "(null)" when none was given
    u32 ls = 0;
    std::vector<std::string> keys;  // the deploy list's keys (the Ex form)
  };
  void SetUp() override {
    CmcOpen::SetUp();
    // The table is copied whole and two slots are replaced, so the other up-calls keep working
    // during the test.
    saved_ = *cmc_get_upcalls();
    CMC_UPCALLS_S up = saved_;
    // The slots are plain function pointers, which a lambda converts to only if it captures
    // nothing. That is why the recorded calls and the answer are static. The call arrives with the
    // big lock held.
    up.start_expand_ds = [](const char *ds, u32 ls, const char *ip, const char *host) -> s32 {
      expansions_.push_back({ds, host, ip == nullptr ? "(null)" : ip, ls, {}});
      return answer_;
    };
    up.start_expand_ds_with_kv = [](const char *ds, u32 ls, u32 n, const CM_KV_S *kv, const char *host,
                                    const char *ip) -> s32 {
      Expansion e{ds, host, ip == nullptr ? "(null)" : ip, ls, {}};
      // The length is bounded by the field, as a key that fills all its bytes has no terminator.
      for (u32 i = 0; i < n; ++i) e.keys.emplace_back(kv[i].key, strnlen(kv[i].key, sizeof kv[i].key));
      expansions_.push_back(e);
      return answer_;
    };
    cmc_set_upcalls(&up);
    // Static members outlive a test, so the calls and the answer are reset before each one.
    expansions_.clear();
    answer_ = 0;
  }
  void TearDown() override {
    // The saved table goes back first, so the closes in the base class run with the original
    // up-calls.
    cmc_set_upcalls(&saved_);
    CmcOpen::TearDown();
  }
  static CM_KV_S Kv(const char *key, const char *value) {
    CM_KV_S kv{};
    snprintf(kv.key, sizeof kv.key, "%s", key);
    // snprintf returns the length of the full text, so the value passed must fit its field for
    // valueLen to be right.
    kv.valueLen = static_cast<u32>(snprintf(kv.value, sizeof kv.value, "%s", value));
    return kv;
  }
  CMC_UPCALLS_S saved_{};
  static inline std::vector<Expansion> expansions_;
  static inline s32 answer_ = 0;
};

// Refused records expand nothing and leave the id alone; the plain form checks only what it needs, so a
// record the open refuses is expanded first and then refused by the open.
TEST_F(CmcOpenAndReg, ChecksBeforeAndAfterTheExpansion) {
  const char *h = hosts_.c_str();
  u32 id = kUntouched;
  CM_KV_S addr = Kv("lsk_addr", "127.0.0.1@::1:0");
  struct Case {
    const char *what;
    std::function<int32()> call;
    // The number of expansions the call should have started. A refusal before the expansion and
    // one by the open after it return the same code, and only this count tells them apart.
    size_t expansions;
  } cases[] = {
      {"ls null host", [&] { auto r = Ls(31); return CM_openAndRegClientForLs(nullptr, "ds", &r, nullptr, &id); }, 0},
      {"ls null ds", [&] { auto r = Ls(31); return CM_openAndRegClientForLs(h, nullptr, &r, nullptr, &id); }, 0},
      {"ls null record", [&] { return CM_openAndRegClientForLs(h, "ds", nullptr, nullptr, &id); }, 0},
      {"ls without status: the open refuses",
       [&] { auto r = Ls(31); r.handleStatus = nullptr; return CM_openAndRegClientForLs(h, "ds", &r, nullptr, &id); }, 1},
      {"ex without status",
       [&] { auto r = Ls(31); r.handleStatus = nullptr; return CM_openAndRegClientForLsEx(h, "ds", &r, 1, &addr, &id); },
       0},
      {"ex null list", [&] { auto r = Ls(31); return CM_openAndRegClientForLsEx(h, "ds", &r, 1, nullptr, &id); }, 0},
      {"ex null id", [&] { auto r = Ls(31); return CM_openAndRegClientForLsEx(h, "ds", &r, 1, &addr, nullptr); }, 0},
      {"virtual null local ip",
       [&] { auto r = Virtual(31, "vds"); return CM_openAndRegClientForVirtualLs(h, "ds", &r, nullptr, &id); }, 0},
      {"virtual without event",
       [&] {
         auto r = Virtual(31, "vds");
         r.handleEvent = nullptr;
         return CM_openAndRegClientForVirtualLs(h, "ds", &r, "127.0.0.1@::1:0", &id);
       },
       0},
  };
  for (Case &c : cases) {
    expansions_.clear();
    EXPECT_EQ(CM_ERROR_CODE_PARAM_ERROR, c.call()) << c.what;
    EXPECT_EQ(c.expansions, expansions_.size()) << c.what;
    EXPECT_EQ(kUntouched, id) << c.what;
  }
  EXPECT_EQ(0u, Clients());
}

// The local address of the Ex form: the last "lsk_addr" entry (compared over the key's 32 bytes, read
// no further than its field), none without one; the whole list is deployed.
TEST_F(CmcOpenAndReg, TheExFormTakesTheLastLocalAddressEntry) {
  CM_KV_S unterminated = Kv("", "");
  // Every byte is filled, so no terminator remains. The comparison already stops at the first
  // letter, but the log line prints the whole key and relies on its precision to stay inside the
  // field.
  memset(unterminated.key, 'k', sizeof unterminated.key);
  memset(unterminated.value, 'v', sizeof unterminated.value);
  unterminated.valueLen = sizeof unterminated.value;
  CM_KV_S long_addr = Kv("lsk_addr", "");
  memset(long_addr.value, '7', sizeof long_addr.value);  // unterminated: 255 characters are taken
  struct Case {
    const char *what;
    std::vector<CM_KV_S> list;
    std::string local_ip;
  } cases[] = {
      {"none", {Kv("pool", "p1")}, "(null)"},
      {"the last of two", {Kv("lsk_addr", "10.0.0.1"), Kv("pool", "p1"), Kv("lsk_addr", "10.0.0.2")}, "10.0.0.2"},
      {"unterminated neighbours", {unterminated, Kv("lsk_addr", "10.0.0.3")}, "10.0.0.3"},
      {"an unterminated value", {long_addr}, std::string(255, '7')},
  };
  u32 ls = 41;
  for (Case &c : cases) {
    expansions_.clear();
    answer_ = -1;  // the open would refuse the long address: the expansion's failure ends the call first
    CM_REG_LS_S r = Ls(ls);
    u32 id = kUntouched;
    EXPECT_EQ(-1, CM_openAndRegClientForLsEx(hosts_.c_str(), "exds", &r, static_cast<u32>(c.list.size()),
                                             c.list.data(), &id))
        << c.what;
    // Stops the test if nothing was recorded, since the next lines read the first element.
    ASSERT_EQ(1u, expansions_.size()) << c.what;
    EXPECT_EQ(c.local_ip, expansions_[0].local_ip) << c.what;
    // The address entries are counted too: they are read for the open but not taken out of the
    // list that is deployed.
    EXPECT_EQ(c.list.size(), expansions_[0].keys.size()) << c.what;
    EXPECT_EQ("exds", expansions_[0].ds);
    EXPECT_EQ(ls, expansions_[0].ls);
    EXPECT_EQ(kUntouched, id) << c.what;
  }
  EXPECT_EQ(0u, Clients());
}

// An accepted expansion ends in the open of the client's kind with the same local address; a failed
// one is returned and opens nothing; an empty slot (no OM client linked) fails with -1.
TEST_F(CmcOpenAndReg, ExpandsThenOpensOrReturnsTheExpansionsFailure) {
  const char *h = hosts_.c_str();
  u32 id = kUntouched;
  // A value that differs from the results the call produces itself (-1, 1 and 1605634), so getting
  // it back shows that the expansion's result is passed on unchanged.
  answer_ = 1605635;
  CM_REG_LS_S failing = Ls(51);
  EXPECT_EQ(1605635, CM_openAndRegClientForLs(h, "ds1", &failing, nullptr, &id));
  EXPECT_EQ(kUntouched, id);
  EXPECT_EQ(0u, Clients());

  answer_ = 0;
  CM_REG_LS_S ls = Ls(52);
  ASSERT_EQ(0, CM_openAndRegClientForLs(h, "ds1", &ls, nullptr, &id));
  Made(id, cluster_, CM_DEFAULT_GROUP_NAME, 52);
  ASSERT_NE(nullptr, Client(id));
  EXPECT_EQ(CM_CLIENT_TYPE_PRACTICAL, Client(id)->get_client_type());

  CM_REG_VIRTUAL_LS_S v = Virtual(53, "vds");
  // Two DS names are in play: the expansion gets "main", while the client carries "vds" from the
  // record.
  ASSERT_EQ(0, CM_openAndRegClientForVirtualLs(h, "main", &v, "127.0.0.1@::1:0", &id));
  Made(id, cluster_, CM_DEFAULT_GROUP_NAME, 53);
  ASSERT_NE(nullptr, Client(id));
  EXPECT_EQ(CM_CLIENT_TYPE_VIRTUAL, Client(id)->get_client_type());
  EXPECT_STREQ("vds", Client(id)->get_ds_name().c_str());

  CM_KV_S addr = Kv("lsk_addr", "127.0.0.1@::1:0");
  CM_REG_LS_S ex = Ls(54);
  ASSERT_EQ(0, CM_openAndRegClientForLsEx(h, "ds2", &ex, 1, &addr, &id));
  Made(id, cluster_, CM_DEFAULT_GROUP_NAME, 54);
  ASSERT_NE(nullptr, Client(id));

  // The failed expansion is counted as well, so four calls are recorded for three clients. The
  // assertion also guards the indexing below.
  ASSERT_EQ(4u, expansions_.size());
  const std::pair<std::string, u32> want[] = {{"ds1", 51}, {"ds1", 52}, {"main", 53}, {"ds2", 54}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(want[i].first, expansions_[i].ds);
    EXPECT_EQ(want[i].second, expansions_[i].ls);
    EXPECT_EQ(hosts_, expansions_[i].host);
  }
  EXPECT_EQ("127.0.0.1@::1:0", expansions_[2].local_ip);
  EXPECT_EQ("127.0.0.1@::1:0", expansions_[3].local_ip);

  // Starts from the saved table, not the recording one, and clears just the slot that the plain
  // form uses.
  CMC_UPCALLS_S empty = saved_;
  empty.start_expand_ds = nullptr;
  cmc_set_upcalls(&empty);
  CM_REG_LS_S no_om = Ls(55);
  // The variable still holds the id of the last client, so it is preset again before the failing
  // call.
  id = kUntouched;
  EXPECT_EQ(-1, CM_openAndRegClientForLs(h, "ds1", &no_om, nullptr, &id));
  EXPECT_EQ(kUntouched, id);
}

}  // namespace
