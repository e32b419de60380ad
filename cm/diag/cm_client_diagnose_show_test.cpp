// The "cmc" inspection printers through the shell's line entry, against a client of the client core.
#include "cm_client_diagnose.h"
#include "cm_client_diagnose_show.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "client/cm_client_test_util.h"
#include "cmc_test_fixture.h"
#include "client/cm_norvane_client.h"
#include "common/cpp/cm_mem_checker.h"
#include "common/fsm/cm_fsm.h"
#include "tvax_fake_clock.h"

namespace {

using namespace cmc_test;

using CmcPrinters = CmcOnClientTree;

// Builds expected text with snprintf in a 512-byte buffer, so anything past 511 characters is cut
// without notice. Arguments travel as C variadic arguments: a std::string has to be passed as
// c_str(), and each value must match its conversion.
std::string fmt(const char *f, auto... args) {
  char buf[512];
  snprintf(buf, sizeof(buf), f, args...);
  return buf;
}

// The wall time of each sample is the only thing the sampler prints that a test cannot know.
std::string mask_times(const std::string &text) {
  // The fraction may have one to three digits, so a stamp ending in .7 is masked as fully as one
  // ending in .007. The pattern is static, so it is compiled once and shared by later calls.
  static const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{1,3})");
  // Only the stamp is replaced. The spaces in front of it stay, so the comparison still checks the
  // column padding.
  return std::regex_replace(text, stamp, "<time>");
}

TEST_F(CmcPrinters, GlobalClockChecksAndRing) {
  tvax_test::FakeClock clock;
  clock.run_free();  // the 100 ms pauses between samples
  // Gives client 59 a tick of 1234, which each sample row then prints. Client 58 is left without a
  // tick and client 60 is refused with a different code, so the three ids cover three separate
  // outcomes.
  cmc_updateGlobalClockRecord(59, 1234);
  const std::string help = "input command: cmc getGlobalClock [clientId] [1, 1200] \n";
  const std::string head = "-------------------------\nglobalClock             time\n";
  const std::string tail = "-----------------------------------------\nend success \n";
  // The two row forms differ by one space before the time. A request for 10 prints ten wide rows,
  // a request for 1 prints one narrow row, and a request for 12 prints ten wide rows followed by
  // two narrow ones.
  const std::string wide = "1234                 <time>\n", narrow = "1234                <time>\n";
  std::string ten, two;
  for (int i = 0; i < 10; ++i) ten += wide;
  for (int i = 0; i < 2; ++i) two += narrow;
  struct Case {
    const char *line;
    std::string out;
  };
  // The number in "error param num" counts the words after getGlobalClock: "59" gives 1 and "59 1
  // 2" gives 3. The values 0 and 1201 lie just outside the accepted range of 1 to 1200. Errors in
  // the words repeat the help line, while errors for the client id do not.
  const Case cases[] = {
      {"cmc getGlobalClock 59", "error param num=1 \n" + help},
      {"cmc getGlobalClock 59 1 2", "error param num=3 \n" + help},
      {"cmc getGlobalClock 59 0", "error param: recordNum=0 clientId=59\n" + help},
      {"cmc getGlobalClock 59 1201", "error param: recordNum=1201 clientId=59\n" + help},
      {"cmc getGlobalClock 60 10", "error ret=1605634 clientId=60\n"},
      {"cmc getGlobalClock 58 10", "error ret=1 clientId=58\n"},  // no tick recorded yet
      {"cmc getGlobalClock 59 10", head + ten + tail},
      {"cmc getGlobalClock 59 12", head + ten + two + tail},
      {"cmc getGlobalClock 59 1", head + narrow + tail},
  };
  // Masking is applied to each output alike; the error texts hold no stamp and pass through
  // unchanged.
  for (const Case &c : cases) EXPECT_EQ(c.out, mask_times(dbg::run_line(false, c.line))) << c.line;
  // The tick was recorded by client id alone, outside the cluster and client helpers, so the case
  // removes it itself.
  cmc_clearGlobalClockRecord(59);
}

TEST_F(CmcPrinters, ClientInfoBlocks) {
  // The base number also goes into the cluster name, which keeps this case's cluster apart from
  // those of other cases in the same process.
  const u32 base = next_server_base();
  auto cms = cluster("info" + std::to_string(base), hosts(base, 1));
  ASSERT_NE(nullptr, cms);
  auto client = open(cms, CM_DEFAULT_GROUP_NAME, 7, reg(7, "dsinfo", CM_CLIENT_TYPE_VIRTUAL));
  ASSERT_NE(nullptr, client);
  auto ls = client->get_local_service();
  // A session id set by hand makes the sessionId line show 4242 rather than a default that a
  // missing value could also produce.
  ls->communicate_info.SetSessionId(4242);
  const u32 id = client->get_client_id();
  // Builds the whole expected block. The service's values come in as arguments, while the last
  // event and the heartbeat state are read from the live objects at the moment of the call. A null
  // hb stands for a client without a heartbeat instance and gives connectState 0.
  const auto block = [&](u32 ls_id, u64 session, u64 interval, u64 timeout, u64 false_timeout, void *hb) {
    return std::string("----------------------------------------------------------------------- \n") +
           fmt("dsName: %s clientId: %u clientType: %d \n", "dsinfo", id, 1) +
           fmt("lsId              : %u \n", ls_id) +
           fmt("connectState      : %u \n", hb == nullptr ? 0u : fsmGetState(static_cast<FSM_INSTANCE_S *>(hb))) +
           "roleState         : 0 \n"
           "roleMasterVersion : 0 \n"
           "roleCacheVersion  : 0 \n" +
           fmt("sessionId         : %lu \n", session) + fmt("hbInterval        : %lu \n", interval) +
           fmt("hbTimeout         : %lu \n", timeout) + fmt("hbFalseTimeout    : %lu \n", false_timeout) +
           fmt("lastEvent         : %u \n", client->get_last_event()) +
           fmt("hbInstance        : %p, roleInstance : %p \n", hb, nullptr) +
           fmt("handleEvent       : %p, handleCommand: %p, handleStatus: %p \n", nullptr, nullptr, nullptr);
  };
  // The text is built once and compared with several lines below, so nothing between here and the
  // last comparison may change the client's state or its last event.
  const std::string with_ls =
      block(7, 4242, ls->communicate_info.GetClientHbInterval(), ls->communicate_info.GetClientHbTimeout(),
            ls->communicate_info.GetClientHbFalseTimeout(), ls->get_hb_inst());
  struct Case {
    std::string line;
    std::string out;
  };
  // Three spellings must give the same block: with the id, with an extra word after it, and with
  // no id. The id 4000000 is a proper number that no client has, so it fails in the lookup,
  // whereas "7x" and "-1" are refused as words before it.
  const Case cases[] = {
      {"cmc show clientinfo " + std::to_string(id), with_ls},
      {"cmc show clientinfo " + std::to_string(id) + " ignored", with_ls},
      {"cmc show clientinfo", with_ls},  // the only client of the process
      {"cmc show clientinfo 4000000", "cm_getVirtualLsByClientId fail, clientId=4000000 \n"},
      {"cmc show clientinfo 7x", "Invalid clientid (7x).\n"},
      {"cmc show clientinfo -1", "Invalid clientid (-1).\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.out, dbg::run_line(false, c.line)) << c.line;
  // The same line through the other entry of the shell must print exactly the same text.
  EXPECT_EQ(with_ls, dbg::run_line(true, "cmc show clientinfo " + std::to_string(id)));

  // The local service gone: its fields print as 0 and the heartbeat instance as null.
  ls.reset();
  // The case's own pointer to the local service was dropped just before, so it cannot keep the
  // service alive through this release. The block lambda reads that service only through its
  // arguments, and with_ls is already a finished string.
  release_tree();
  // Passing null as the second argument creates a client with no local service behind it. The
  // printer can still find it by id, and has to print its block without one.
  auto orphan = cm_client_manager::get_instance()->create_client(
      [] {
        // Static, because the lambda returns its address: an automatic variable would be gone
        // before create_client could read it.
        static CM_REG_COMMON_LS_S r = reg(8, "dsinfo", CM_CLIENT_TYPE_VIRTUAL);
        return &r;
      }(),
      nullptr);
  ASSERT_NE(nullptr, orphan);
  {
    const std::string out = dbg::run_line(false, "cmc show clientinfo " + std::to_string(orphan->get_client_id()));
    EXPECT_NE(std::string::npos, out.find("lsId              : 0 \nconnectState      : 0 \n")) << out;
    EXPECT_NE(std::string::npos, out.find("sessionId         : 0 \nhbInterval        : 0 \nhbTimeout         : 0 \n"
                                          "hbFalseTimeout    : 0 \n"))
        << out;
    // The null pointer is formatted here by the same C library, so the check does not depend on
    // how the platform spells it.
    EXPECT_NE(std::string::npos, out.find(fmt("hbInstance        : %p,", nullptr))) << out;
    // The big lock is taken only for the removal, after the shell line has run, so this thread
    // never enters the printer holding it.
    BigLock lock;
    (void)cm_client_manager::get_instance()->remove_client(orphan->get_client_id());
  }
}

TEST_F(CmcPrinters, GlobalInfoCountsEveryLocalService) {
  const u32 base = next_server_base();
  const std::string name = "glob" + std::to_string(base);
  auto cms = cluster(name, hosts(base, 2));
  ASSERT_NE(nullptr, cms);
  // Two clients open LS 3 under different DS names and share one local service; the third opens LS
  // 4. That is why the block below expects 3 clients but 2 local services.
  ASSERT_NE(nullptr, open(cms, CM_DEFAULT_GROUP_NAME, 3, reg(3, "dsa", CM_CLIENT_TYPE_VIRTUAL)));
  ASSERT_NE(nullptr, open(cms, CM_DEFAULT_GROUP_NAME, 3, reg(3, "dsb", CM_CLIENT_TYPE_VIRTUAL)));
  ASSERT_NE(nullptr, open(cms, CM_DEFAULT_GROUP_NAME, 4, reg(4, "dsc", CM_CLIENT_TYPE_VIRTUAL)));
  const std::string empty_name = "none" + std::to_string(base);
  // A second cluster that no client opens checks the zero counts. Its address starts 50 above the
  // base, clear of the two hosts of the first cluster.
  ASSERT_NE(nullptr, cluster(empty_name, hosts(base + 50, 1)));

  const auto servers = cms->get_cm_server_address();
  // The loop that builds the server lines indexes entries 0 and 1, so the case must stop here if
  // the count is different.
  ASSERT_EQ(2u, servers.size());
  // The case sets no master address, so the expected master lines are all 0 or blank.
  std::string block = "----------------------------------------------------------------------- \n"
                      "cluster name            : " + name + "\n"
                      "client               num: 3\n"
                      "local_service        num: 2\n"
                      "cm master           lsId: 0\n"
                      "cm master             ip: \n"
                      "cm master        version: 0\n"
                      "cm master         nodeId: 0\n"
                      "cm master      processId: 0\n"
                      "cm master    nodeSession: 0\n"
                      "cm master processSession: 0\n"
                      "cm server num:  2\n";
  for (u32 k = 0; k < 2; ++k) block += fmt("cm server[%u]:[%d]%s\n", k, servers[k].ls_id, servers[k].ip);
  const std::string out = dbg::run_line(false, "cmc show globalinfo");
  // The opening text must stand at position 0. It stops at the node id, whose value is not
  // compared.
  EXPECT_EQ(0u, out.find("cmc global info: \ncmc nodeId        : ")) << out;
  EXPECT_NE(std::string::npos, out.find("\ncmc client info: \n")) << out;
  // The block is searched for rather than compared with the whole output, because every cluster of
  // the process is listed, including the empty one and those of other cases.
  EXPECT_NE(std::string::npos, out.find(block)) << out;
  EXPECT_NE(std::string::npos, out.find("cluster name            : " + empty_name +
                                        "\nclient               num: 0\nlocal_service        num: 0\n"))
      << out;
  EXPECT_EQ(out, dbg::run_line(true, "cmc show globalinfo"));
}

// A view's tables and key/values, from a view built here: a count beyond the arrays and a value
// without its terminator stay within the view.
TEST(CmcViewPrinters, TablesAndKeyValues) {
  // This case has no fixture, so it starts the diagnose agent itself and ends it on its last line.
  // The checks after this one are EXPECTs, which do not return early, so the end is reached even
  // when one fails.
  ASSERT_EQ(0, DBG_DiagnoseAgentInit(11, "cmclient"));
  // Zero-filled, so fields that are never set print as 0, as the row of LS 3 shows.
  CM_LS_S ls[2] = {};
  ls[0].staticInfo.lsId = 12;
  ls[0].staticInfo.mgtState = 1;
  ls[0].dynamicInfo.sessionId = 900001;
  ls[0].dynamicInfo.runState = 2;
  ls[0].dynamicInfo.businessState = 3;
  ls[0].dynamicInfo.role = 1;
  ls[0].staticInfo.deployInfo.kvNum = 9;  // claims one more than the array holds
  for (u32 i = 0; i < CM_LS_KV_NUM; ++i) {
    snprintf(ls[0].staticInfo.deployInfo.kvArray[i].key, CM_KV_KEY_LEN, "k%u", i);
    snprintf(ls[0].staticInfo.deployInfo.kvArray[i].value, CM_KV_VALUE_LEN, "v%u", i);
    // The length counts the terminator: "v0" is two characters plus one.
    ls[0].staticInfo.deployInfo.kvArray[i].valueLen = 3;
  }
  ls[1].staticInfo.lsId = 3;
  ls[1].dynamicInfo.privateStatus.kvNum = 1;
  CM_KV_S &full = ls[1].dynamicInfo.privateStatus.kvArray[0];
  snprintf(full.key, CM_KV_KEY_LEN, "lsk_fault_reason");
  memset(full.value, 'x', CM_KV_VALUE_LEN);  // no terminator
  // With no terminator in the field, this length is what bounds the text: of all the x characters
  // only "xxxxx" is expected.
  full.valueLen = 5;
  CM_LS_VIEW_S view{};
  view.version = 77;
  snprintf(view.dsName, sizeof(view.dsName), "dsview");
  snprintf(view.dsAlias, sizeof(view.dsAlias), "alias");
  view.mgtState = 1;
  view.lsNum = 2;
  // The view only points at the array above, which must outlive each print of it.
  view.lsArray = ls;

  // Calls a printer directly, without a shell line. The capture lasts for one call, so each
  // expected text stands alone.
  const auto capture = [](auto fn) {
    dbg::OutputCapture out;
    fn();
    return out.text();
  };
  // Each column here is its header plus two spaces: lsId takes 6, so 12 is followed by four
  // spaces. The statKv cell shows the claimed 9 as it stands, since the table prints the count
  // without walking the pairs.
  EXPECT_EQ("-----------------------------------------------------------------------\n"
            "dsName  lsNum  mgtState  version  dsAlias  \n"
            "dsview  2      1         77       alias    \n"
            "lsId  role  mgt  run  busi  sessId  statKv  dynKv  \n"
            "12    1     1    2    3     900001  9       0      \n"
            "3     0     0    0    0     0       0       1      \n",
            capture([&] { cmc_dbgPrintLs(&view); }));
  std::string kv = "[dsName: dsview]\n{\n  [lsId:  12     ]\n";
  // Runs to the size of the array, not to the claimed 9: the pair beyond the array must not be
  // printed.
  for (u32 i = 0; i < CM_LS_KV_NUM; ++i) kv += fmt("  Static  Kv: %-32s, %-32s\n", fmt("k%u", i).c_str(), fmt("v%u", i).c_str());
  kv += "  [lsId:  3      ]\n";
  kv += fmt("  Dynamic Kv: %-32s, %-32s\n", "lsk_fault_reason", "xxxxx");
  kv += "}\n";
  EXPECT_EQ(kv, capture([&] { cmc_dbgPrintLsKv(&view); }));
  // A null view prints nothing at all, not even the rule or the header.
  EXPECT_EQ("", capture([] { cmc_dbgPrintLs(nullptr); }));
  EXPECT_EQ("", capture([] { cmc_dbgPrintLsKv(nullptr); }));
  DBG_DiagnoseAgentDestroy(11);
}

// Subscriptions, groups and topic records of one client of a cluster of the case's own.
TEST_F(CmcPrinters, SubscriptionsGroupsAndTopics) {
  const u32 base = next_server_base();
  const std::string name = "grp" + std::to_string(base);
  auto cms = cluster(name, hosts(base, 1));
  ASSERT_NE(nullptr, cms);
  auto client = open(cms, CM_DEFAULT_GROUP_NAME, 6, reg(6, "dssub", CM_CLIENT_TYPE_VIRTUAL));
  ASSERT_NE(nullptr, client);
  const std::string id = std::to_string(client->get_client_id());
  // Only the address matters: it is printed as cb_ctx, and the value is never used.
  int ctx = 0;
  {
    // The lock covers the two cache calls and is released before the first shell line runs.
    BigLock lock;
    cmc_subscribe_res_t res{};
    snprintf(res.view_name, sizeof(res.view_name), "va");  // neither callback nor context: skipped
    client->cache_sublsview_res(&res);
    snprintf(res.view_name, sizeof(res.view_name), "vb");
    res.ctx = &ctx;
    client->cache_sublsview_res(&res);
  }
  const std::string sub_head = "dsName: dssub clientId: " + id + "\n" +
                               "    index     dsName    cb_func    cb_ctx          recvFlag\n";
  // The only row expected is vb. Its callback is null, yet the context alone is enough to have it
  // listed; va has neither and leaves no row.
  const std::string sub_row = fmt("    %-9u %-9s %p    %p   %-14d\n", 1u, "vb", nullptr, static_cast<void *>(&ctx), 0);
  auto group = cms->get_local_service_group(CM_DEFAULT_GROUP_NAME);
  ASSERT_NE(nullptr, group);
  // The values come from the live group, so the check covers the layout and the source of each
  // field without fixing the defaults.
  std::string group_block = "----------------------------------------------------------------------- \ngroup info: \n"
                            "cluster name          : " + name + "\n" +
                            fmt("group name            : %s\n", group->get_group_name().c_str()) +
                            fmt("group type            : %d\n", static_cast<int>(group->get_type())) +
                            fmt("group path            : %s\n", group->get_local_service_group_path().c_str()) +
                            fmt("master lsid           : %u\n", group->get_master_lsid()) +
                            fmt("master version        : %lu\n", group->get_master_version());
  const auto servers = group->get_cm_server_address();
  for (u32 k = 0; k < servers.size(); ++k) {
    group_block += fmt("server[%u].ls_id       : %u\n", k, servers[k].ls_id);
    group_block += fmt("server[%u].ip          : %s\n", k, servers[k].ip);
  }
  struct Case {
    std::string line;
    std::string out;
  };
  // An unknown client id is treated differently by the two words: subinfo reports the failed
  // lookup, while recvTopicRecord prints nothing.
  const Case cases[] = {
      {"cmc show subinfo " + id, sub_head + sub_row},
      {"cmc show subinfo", sub_head + sub_row},
      {"cmc show subinfo x", "Invalid clientid (x).\n"},
      {"cmc show subinfo 4000000", "cm_getVirtualLsByClientId fail, clientId=4000000 \n"},
      {"cmc show recvTopicRecord " + id, "---------------------CLIENT_ID=" + id + "-----------------------\n"},
      {"cmc show recvTopicRecord 4000000", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(c.out, dbg::run_line(false, c.line)) << c.line;
  const std::string groups = dbg::run_line(false, "cmc show groupinfo");
  EXPECT_NE(std::string::npos, groups.find(group_block)) << groups;

  // One partition-view block per cluster that has a manager.
  size_t managers = 0;
  // The expected number is counted from the live array, because clusters left by other cases are
  // printed as well. Empty slots and clusters without a manager add no block.
  for (const auto &c : cm_server_info_manager::get_instance()->get_cm_server_info_array()) {
    if (c != nullptr && c->ptview_manager() != nullptr) ++managers;
  }
  const std::string pt = dbg::run_line(false, "cmc show ptviewinfo");
  size_t blocks = 0;
  // The search resumes one character after each hit. The marker cannot overlap itself, so every
  // block is counted once.
  for (size_t at = pt.find("ptview info: \nptview version         : "); at != std::string::npos;
       at = pt.find("ptview info: \nptview version         : ", at + 1)) {
    ++blocks;
  }
  EXPECT_EQ(managers, blocks) << pt;
  // Checks only that the shell knows the word; the rest of the output is not compared.
  EXPECT_EQ(std::string::npos, dbg::run_line(false, "cmc show subtopicinfo").find("Unknown command"));
  // The reference text is taken by calling the printer directly, just before the shell line. The
  // two agree only while the memory record stays unchanged in between.
  const std::string records = [] {
    dbg::OutputCapture out;
    cm_show_mem_record(&DBG_PrintBuf);
    return out.text();
  }();
  EXPECT_EQ(records, dbg::run_line(false, "cmc show memrecord"));
}

// The FSM word hands its type (every type without one) to the engine's instance table.
TEST_F(CmcPrinters, FsmTableByType) {
  // Calls the engine's table with a numeric type and captures it, giving the text that the shell
  // line must reproduce.
  const auto direct = [](u32 type) {
    dbg::OutputCapture out;
    fsmDbgInstShow(type);
    return out.text();
  };
  EXPECT_EQ(direct(0xFFFFFFFFu), dbg::run_line(false, "cmc fsm show"));
  EXPECT_EQ(direct(FSM_TYPE_CLIENT_HB), dbg::run_line(false, "cmc fsm show " + std::to_string(FSM_TYPE_CLIENT_HB)));
  // A word that is no number therefore lists every type, exactly as the line without a type does.
  EXPECT_EQ(direct(0xFFFFFFFFu), dbg::run_line(false, "cmc fsm show x"));  // what the conversion makes of it
}

}  // namespace
