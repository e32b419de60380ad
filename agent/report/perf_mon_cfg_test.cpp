// The VBS performance-monitor configuration in a temp root: 0xF86 bodies with the file they leave and
// the stand-in script's calls and results, 0xF87 over the VBS's file, and the 0x3006 sync against a
// stand-in management service.
#include "report/perf_mon_cfg.h"

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "config/oru_ini.h"
#include "manager/stand_in_manager.h"
#include "pick_port.h"
#include "report/stat_test_support.h"
#include "utility/norvane_agent_err.h"

namespace {

constexpr const char *kPerfCfgNew = "/opt/kelvane/agent/conf/perf_stat.cfg.new";
constexpr const char *kPerfCfgVbs = "/opt/norvane/vbs/conf/perf_stat.cfg";
// Stands for a missing file in the comparisons, so that a deleted file and an empty one do not
// look alike.
constexpr const char *kNoFile = "(no file)";
// Laid down before each configuration case. Afterwards the file tells what happened: still this
// text means it was not opened, kNoFile means it was deleted, and anything else was newly written.
constexpr const char *kStale = "stale\n";

// A 0xF86 body: operate type, LUN count and slots, initiator count and slots (each text cut or
// NUL-padded to its slot; a text of the slot's full width has no NUL).
struct PerfCfgBody {
  // A std::string because it holds NUL bytes as well as text; its size, not a terminator, gives
  // the body's length.
  std::string bytes;
  // Appends the number in the host's byte order, matching the memcpy in the handlers. Like the
  // other builders it returns the object, so a body reads as one chain in its wire order.
  PerfCfgBody &U32(uint32_t v) {
    bytes.append(reinterpret_cast<const char *>(&v), sizeof v);
    return *this;
  }
  // "L1" in a 16-byte slot becomes 2 characters and 14 NULs, while a text of 16 characters fills
  // the slot and leaves no terminator.
  PerfCfgBody &Slot(const std::string &text, size_t width) {
    std::string s = text.substr(0, width);
    s.resize(width, '\0');
    bytes += s;
    return *this;
  }
  // The announced count normally follows the list; another value makes the body claim more or
  // fewer LUNs than it carries. UINT32_MAX is the mark for "use the real size" and so cannot
  // itself be announced.
  PerfCfgBody &Luns(const std::vector<std::string> &ids, uint32_t announced = UINT32_MAX) {
    U32(announced == UINT32_MAX ? static_cast<uint32_t>(ids.size()) : announced);
    for (const auto &id : ids) Slot(id, PERF_STAT_LUN_SLOT);
    return *this;
  }
  PerfCfgBody &Initiators(const std::vector<std::string> &names) {
    U32(static_cast<uint32_t>(names.size()));
    for (const auto &n : names) Slot(n, PERF_STAT_INI_SLOT);
    return *this;
  }
};

PerfCfgBody Type(uint32_t type) { return PerfCfgBody().U32(type); }

// The ids differ by their number, so a batch written twice, left out or out of order shows in the
// file comparison.
std::vector<std::string> ManyLuns(int n) {
  std::vector<std::string> ids;
  for (int i = 0; i < n; ++i) ids.push_back("LUN-" + std::to_string(i));
  return ids;
}

// Adds to the shared fixture the request runner and the readers for the two traces a request
// leaves: the new configuration file and the script's calls.
class PerfMonCfg : public stat_test::StatFixture {
 protected:
  void SetUp() override {
    StatFixture::SetUp();
    // Both files are removed first, so a test sees just the ones it writes or causes.
    std::filesystem::remove(Path(kPerfCfgNew));
    std::filesystem::remove(Path(kPerfCfgVbs));
  }
  // One request through a handler; the status and body it left.
  static int Run(int (*handler)(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *), const std::string &body,
                 std::string *answer = nullptr) {
    std::vector<uint8_t> bytes(body.begin(), body.end());
    // The extra byte keeps data() a usable pointer when the body is empty, as in the query tests.
    // It is not part of the length given to the handler.
    bytes.push_back(0);
    // The same command number serves for both handlers, as they are called directly and do not
    // read it.
    norvane_agent_req_hdr req{0xF86, static_cast<uint32_t>(body.size()), 0, bytes.data()};
    norvane_agent_rsp_hdr rsp{};
    (void)handler(&req, &rsp);
    if (answer != nullptr) answer->assign(reinterpret_cast<const char *>(rsp.value), rsp.length);
    // The handler allocates the answer with malloc and leaves it to the receiver. Without an
    // answer the pointer is null, which free accepts.
    free(rsp.value);
    // The handler's return value is dropped here; the cases compare the status, which is what
    // tells the failures apart.
    return rsp.status;
  }
  static std::string NewFile() {
    return std::filesystem::exists(Path(kPerfCfgNew)) ? Read(kPerfCfgNew) : kNoFile;
  }
  static std::string ScriptCalls() {
    std::istringstream in(Calls());
    std::string line, out;
    while (std::getline(in, line)) {
      // rfind with position 0 matches at the start of the line alone, so calls to other commands
      // in the log are left out.
      if (line.rfind(PERF_STAT_CFG_SCRIPT, 0) == 0) out += line + "\n";
    }
    return out;
  }
};

// Checks three things per body: the status, the file left behind and the script's calls. A refused
// body must leave the call list empty. The expected file is the stale text where the request is
// refused before the file is opened, and no file where it is refused while being written.
TEST_F(PerfMonCfg, ConfigBodies) {
  std::string many;
  // 250 LUNs need two whole batches of 100 and one of 50, so the expected text also covers the
  // seams between batches.
  for (const auto &id : ManyLuns(250)) many += "lun " + id + "\n";
  struct Case {
    const char *name;
    std::string body;
    int32_t status;
    std::string file;   // what perf_stat.cfg.new holds afterwards (a stale one is laid first)
    std::string calls;  // the script's calls
  } cases[] = {
      {"type 0, no LUN and no initiator", Type(0).Luns({}).Initiators({}).bytes, 0, "outint 30\n",
       "operate_perf_stat_cfg.sh [0]\n"},
      {"type 1, LUNs and initiators in order",
       Type(1).Luns({"L1", std::string(15, 'x')}).Initiators({"iqn.1994-05.com.node:a", std::string(223, 'i')}).bytes, 0,
       "outint 30\nlun L1\nlun " + std::string(15, 'x') + "\nini iqn.1994-05.com.node:a\nini " + std::string(223, 'i') +
           "\n",
       "operate_perf_stat_cfg.sh [1]\n"},
      {"type 11, 250 LUNs", Type(11).Luns(ManyLuns(250)).Initiators({}).bytes, 0, "outint 30\n" + many,
       "operate_perf_stat_cfg.sh [11]\n"},
      {"bytes behind the last initiator ignored", Type(0).Luns({"L1"}).Initiators({}).bytes + "junk", 0,
       "outint 30\nlun L1\n", "operate_perf_stat_cfg.sh [0]\n"},
      {"type 10 runs the script only", Type(10).bytes, 0, kStale, "operate_perf_stat_cfg.sh [10]\n"},
      {"a LUN id filling its slot", Type(0).Luns({"L1", std::string(16, 'y')}).Initiators({}).bytes, DA_ERR_PARA,
       kNoFile, ""},
      {"3 LUNs announced, 2 sent", Type(0).Luns({"L1", "L2"}, 3).bytes, DA_ERR_PARA, kNoFile, ""},
      {"no initiator count", Type(0).Luns({"L1"}).bytes, DA_ERR_PARA, kNoFile, ""},
      {"an initiator with ;", Type(0).Luns({"L1"}).Initiators({"iqn.a;reboot"}).bytes, DA_ERR_PARA, kNoFile, ""},
      {"a LUN id with a line feed", Type(0).Luns({"L1\noutint 1"}).Initiators({}).bytes, DA_ERR_PARA, kNoFile, ""},
      {"an initiator with a carriage return", Type(0).Luns({}).Initiators({"iqn.a\rb"}).bytes, DA_ERR_PARA, kNoFile,
       ""},
      {"a LUN id with a tab", Type(0).Luns({"L\t1"}).Initiators({}).bytes, DA_ERR_PARA, kNoFile, ""},
      {"type 7", Type(7).Luns({}).Initiators({}).bytes, DA_ERR_PARA, kStale, ""},
      {"3 bytes", std::string("\0\0\0", 3), DA_ERR_PARA, kStale, ""},
      {"type 0 with nothing behind it", Type(0).bytes, DA_ERR_PARA, kStale, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // File and call log are set up anew for each case, so the order of the table does not matter.
    Write(kPerfCfgNew, kStale);
    Write("/calls", "");
    // Has to come before the two checks below, which read what this request left on disk.
    EXPECT_EQ(c.status, Run(configVbsPerfStat, c.body));
    EXPECT_EQ(c.file, NewFile());
    EXPECT_EQ(c.calls, ScriptCalls());
  }
}

// Feeds each reply to both ways of reaching the script, writing with type 0 and script only with
// type 10. Both must report the same status, because they end in the same function. Text that is
// no proper reply has to count as a failure.
TEST_F(PerfMonCfg, ScriptResults) {
  struct Case {
    const char *reply;
    int32_t status;
  } cases[] = {
      {"result=0;value=ok;", 0},
      {"result=4;value=too many initiators;", DA_ERR_PERFORMANCE_MONITOR_INI_EXCEED_MAX},
      {"result=5;value=too many luns;", DA_ERR_PERFORMANCE_MONITOR_LUN_EXCEED_MAX},
      {"result=1;value=failed;", DA_ERR_PARA},
      {"not an answer", DA_ERR_PARA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reply);
    // One reply line serves both requests of the case, although they run the script with different
    // arguments.
    AddReply(std::string(PERF_STAT_CFG_SCRIPT) + " * " + c.reply);
    EXPECT_EQ(c.status, Run(configVbsPerfStat, Type(0).Luns({"L1"}).Initiators({}).bytes));
    EXPECT_EQ("outint 30\nlun L1\n", NewFile());  // the file stays for the script to deal with
    EXPECT_EQ(c.status, Run(configVbsPerfStat, Type(10).bytes));
  }
}

// Missing pointers must give a return value of 1 and leave the answer as it was.
TEST_F(PerfMonCfg, MissingHeadersLeaveTheAnswerAlone) {
  // 77 is not a status that the handlers set on these paths, so finding it again proves that
  // nothing was written.
  norvane_agent_rsp_hdr rsp{77, 0, nullptr};
  EXPECT_EQ(1, configVbsPerfStat(nullptr, &rsp));
  // The length of 4 would be acceptable, so the null body is what gets this request refused.
  norvane_agent_req_hdr req{0xF86, 4, 0, nullptr};
  EXPECT_EQ(1, configVbsPerfStat(&req, &rsp));
  EXPECT_EQ(1, queryVbsPerfStatConfig(nullptr, &rsp));
  EXPECT_EQ(77, rsp.status);
  // With no answer header there is nowhere to put a status; the return value is the one sign of
  // failure.
  EXPECT_EQ(1, configVbsPerfStat(&req, nullptr));
}

TEST_F(PerfMonCfg, QueryReturnsTheVbsFile) {
  // Marks the size limit from both sides: this length comes back whole, and one byte more comes
  // back as an empty answer.
  const std::string largest(MAX_INI_FILE_LEN, 'a');
  struct Case {
    const char *name;
    // Used as a flag: any non-null value creates the file, and its content comes from text.
    const char *file;  // null: no file
    std::string text;
    std::string body;
  } cases[] = {
      {"no file", nullptr, "", ""},
      {"an empty file", "x", "", ""},
      {"the file as it is", "x", "outint 30\nlun L1\nini iqn.a\n", "outint 30\nlun L1\nini iqn.a\n"},
      {"the largest file", "x", largest, largest},
      {"a file over the limit", "x", largest + "b", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Path(kPerfCfgVbs));
    if (c.file != nullptr) Write(kPerfCfgVbs, c.text);
    std::string body;
    // The status is 0 in every row, so a missing, empty or oversized file shows up as an empty
    // body and not as an error.
    EXPECT_EQ(0, Run(queryVbsPerfStatConfig, "", &body));
    EXPECT_EQ(c.body, body);
  }
}

// The sync request against a stand-in management service on 127.0.0.2.
class PerfMonSync : public stat_test::StatFixture {
 protected:
  void SetUp() override {
    StatFixture::SetUp();
    // The service must be running before its port is copied into the settings below.
    ASSERT_TRUE(mgr_.Start(nrv_test::ManagerOptions())) << mgr_.Error();
    snprintf(g_agent_sys_val.manager_ip, sizeof g_agent_sys_val.manager_ip, "127.0.0.2");
    g_agent_sys_val.manager_port = mgr_.port();
    g_agent_sys_val.connect_timeout = 5;
    g_agent_sys_val.sent_recv_manage_timeout = 5;
  }
  void TearDown() override {
    // The sync thread is joined first; otherwise it could still be sending while the service and
    // the fixture's state are taken down.
    perf_mon_sync_TEST_join();
    mgr_.Stop();
    StatFixture::TearDown();
  }
  nrv_test::StandInManager mgr_;
};

TEST_F(PerfMonSync, RequestCarriesTheNodeManagementIp) {
  ASSERT_EQ(0, NotifySyncPerfMonitorCfg());
  auto reqs = mgr_.Requests();
  ASSERT_EQ(1u, reqs.size());
  EXPECT_EQ(0x3006u, reqs[0].type);
  std::string want = "10.9.8.7";
  // The address travels in a fixed field of 64 bytes, padded with NULs, so the comparison covers
  // the padding as well as the text.
  want.resize(64, '\0');
  EXPECT_EQ(want, reqs[0].Text());
  mgr_.SetAnswer(0x3006, nrv_test::ManagerAnswer::Status(3));
  // A non-zero status in the answer comes back unchanged as the function's result.
  EXPECT_EQ(3, NotifySyncPerfMonitorCfg());
}

TEST_F(PerfMonSync, AttemptsUntilAccepted) {
  std::atomic<int> seen{0};
  mgr_.SetResponder([&](const nrv_test::ManagerRequest &) {
    // The first two requests get status 1 and the third gets 0, so exactly three must arrive; a
    // fourth would mean that the loop went on after being accepted. The counter is atomic because
    // the responder may run on another thread than the test.
    return nrv_test::ManagerAnswer::Status(++seen < 3 ? 1 : 0);
  });
  EXPECT_EQ(0, SyncPerfMonitorCfgAttempts());
  EXPECT_EQ(3u, mgr_.Requests().size());

  // A service that never answers: ten attempts, then the thread gives up.
  nrv_test::ManagerAnswer drop;
  drop.mode = nrv_test::ManagerAnswer::Mode::kClose;
  mgr_.SetAnswer(0x3006, drop);
  // Counted relative to this point, because the accepted round above has already made connections.
  // Connections are counted here, since a dropped one need not yield a recorded request.
  const size_t before = mgr_.ConnectionCount();
  EXPECT_NE(0, SyncPerfMonitorCfgAttempts());
  EXPECT_EQ(before + PERF_MON_SYNC_ATTEMPTS, mgr_.ConnectionCount());

  // A service that is down: its address held, never listened on (the stand-in's port let go could be
  // another program's server meanwhile, which would get the attempts).
  NrvRefusedPort gone(g_agent_sys_val.manager_ip);
  ASSERT_GT(gone.port(), 0);
  g_agent_sys_val.manager_port = gone.port();
  // Nothing answers on the held port, so the attempts run out and the last failure is returned.
  EXPECT_NE(0, SyncPerfMonitorCfgAttempts());
}

TEST_F(PerfMonSync, StartStepSendsFromItsThread) {
  ASSERT_EQ(0, StartSyncPerfMonitorCfgService());
  // Waiting for the thread comes before reading the requests; without it the list could be read
  // before the request has arrived.
  perf_mon_sync_TEST_join();
  auto reqs = mgr_.Requests();
  // One request is enough, because the service accepts the first one and the thread then stops.
  ASSERT_EQ(1u, reqs.size());
  EXPECT_EQ(0x3006u, reqs[0].type);
}

}  // namespace
