#include "disk/disk_treat.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dido/media_table.h"
#include "dido/stand_in_dido.h"
#include "disk/dido_usr.h"
#include "utility/oru_dir.h"
#include "utility/oru_test_sandbox.h"

namespace {

// At namespace scope because sleep_ms is a plain function pointer, to which a lambda converts only
// when it captures nothing.
std::atomic<int> g_sleeps{0};

class DiskTreatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.laid());
    (void)oru_dir_init();
    // GONE, used by several cases, has no row here and so plays the disk the driver does not know.
    // The blank in AB C shows whether an ESN is still one argument when a script gets it.
    nrv_test::WriteMediaTable(sandbox_.root(), {{"sdc", "SSD-A", DIDO_MEDIA_TYPE_SAS_SSD, 2, 512},
                                                {"sdd", "SSD-B", DIDO_MEDIA_TYPE_SAS_SSD, 3, 512},
                                                {"nvme0n1", "OSD-1", DIDO_MEDIA_TYPE_NVME_SSD, 5001, 512},
                                                {"sde", "AB C", DIDO_MEDIA_TYPE_SAS_HDD, 4, 512}});
    ASSERT_TRUE(dido_.Start());
    DidoUsrLimits usr;
    usr.recv_timeout_s = 5;
    usr.retry_wait = [](int, unsigned) {};
    usr.connect_tries = 3;
    TEST_dido_usr_set_limits(usr);
    DiskTreatLimits limits;
    limits.ready_polls = 5;
    limits.sleep_ms = [](unsigned) { ++g_sleeps; };
    TEST_disk_treat_set_limits(limits);
    g_sleeps = 0;
  }
  // The limits are set through process-wide hooks, so the defaults go back for whatever test runs
  // next in this binary.
  void TearDown() override {
    TEST_dido_usr_set_limits(DidoUsrLimits{});
    TEST_disk_treat_set_limits(DiskTreatLimits{});
  }
  // Empties the reply and call files first, so a reply or call left by an earlier case cannot
  // count in the next one.
  void Fresh(const std::vector<std::string> &replies) {
    oru_test::WriteFile(sandbox_.Path("/replies"), "");
    oru_test::WriteFile(sandbox_.Path("/calls"), "");
    for (const std::string &r : replies) sandbox_.AddReply(r);
  }
  // The recorded calls of the two persistence-layer scripts, in order.
  std::vector<std::string> TreatCalls() const {
    std::vector<std::string> out;
    std::string calls = sandbox_.Calls();
    size_t pos = 0;
    while (pos < calls.size()) {
      // Without a final newline end is npos: substr then takes the rest, and the break is needed
      // because npos + 1 wraps to 0 and would start over at the first line.
      size_t end = calls.find('\n', pos);
      std::string line = calls.substr(pos, end - pos);
      if (line.rfind("sem_destroy.sh", 0) == 0 || line.rfind("format_ssd.sh", 0) == 0) out.push_back(line);
      if (end == std::string::npos) break;
      pos = end + 1;
    }
    return out;
  }
  // Must stay above dido_, whose initializer uses sandbox_.root(): members are built in
  // declaration order and destroyed in reverse.
  oru_test::SandboxRoot sandbox_;
  nrv_test::StandInDido dido_{sandbox_.root()};
};

TEST_F(DiskTreatTest, Pretreatment) {
  struct Case {
    const char *what;
    const char *esn;
    std::vector<std::string> replies;
    int result;
    std::vector<std::string> calls;
  };
  // Calls are compared as a whole list, so a case also proves what was not run: a semaphore code
  // of 5 comes back unchanged with no format_ssd.sh call after it.
  const Case cases[] = {
      {"an ESN the driver does not know", "GONE", {}, 0, {}},
      {"an ESN with a blank reaches each script as one argument", "AB C", {}, 0,
       {"sem_destroy.sh [AB C]", "format_ssd.sh [format] [AB C]"}},
      {"format -20", "SSD-A", {"format_ssd.sh * result=-20;value=x;"}, 0,
       {"sem_destroy.sh [SSD-A]", "format_ssd.sh [format] [SSD-A]"}},
      {"format -21", "SSD-A", {"format_ssd.sh * result=-21;value=x;"}, 0,
       {"sem_destroy.sh [SSD-A]", "format_ssd.sh [format] [SSD-A]"}},
      {"format -1", "SSD-A", {"format_ssd.sh * result=-1;value=x;"}, DISK_TREAT_FORMAT_FAIL,
       {"sem_destroy.sh [SSD-A]", "format_ssd.sh [format] [SSD-A]"}},
      {"semaphores not destroyed: no format", "SSD-A", {"sem_destroy.sh * result=5;value=x;"}, 5,
       {"sem_destroy.sh [SSD-A]"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Fresh(c.replies);
    EXPECT_EQ(pretreatment_disk(c.esn), c.result);
    EXPECT_EQ(TreatCalls(), c.calls);
  }
  EXPECT_EQ(pretreatment_disk(nullptr), 1);

  // The same script answer of -1 that gives DISK_TREAT_FORMAT_FAIL above gives 1 here, and the
  // flag arrives as a third script argument, [3].
  Fresh({"format_ssd.sh * result=-1;value=x;"});
  EXPECT_EQ(pretreatment_disk_for_change_disk("SSD-B", 3), 1) << "a changed disk's format failure is 1";
  EXPECT_EQ(TreatCalls(), (std::vector<std::string>{"sem_destroy.sh [SSD-B]", "format_ssd.sh [format] [SSD-B] [3]"}));
  Fresh({});
  EXPECT_EQ(pretreatment_disk_for_change_disk("SSD-B", 0), 0);
}

TEST_F(DiskTreatTest, AddOsdPretreatsMainThenCacheDisks) {
  char cache[1][64] = {"SSD-B"};
  std::vector<osd_info_v52> osds(2);
  memset(osds.data(), 0, osds.size() * sizeof(osd_info_v52));
  strcpy(osds[0].osd_sn, "SSD-A");
  strcpy(osds[1].osd_sn, "OSD-1");
  add_osd_req_v52 req{};
  req.osd_info_len = static_cast<uint32_t>(osds.size() * sizeof(osd_info_v52));
  req.osd_info = osds.data();
  req.cache_esn.param_len = 64;
  // From malloc, because free_add_osd_req_v52_lists hands the pointer to free.
  req.cache_esn.para = static_cast<char(*)[64]>(malloc(64));
  memcpy(req.cache_esn.para, cache, 64);
  Fresh({});
  ASSERT_EQ(pretreatment_add_osd_disk_v52(&req), 0);
  EXPECT_EQ(req.main_storage_esn.param_len, 128) << "the main list comes from the OSD records";
  EXPECT_EQ(TreatCalls(), (std::vector<std::string>{"sem_destroy.sh [SSD-A]", "format_ssd.sh [format] [SSD-A]",
                                                    "sem_destroy.sh [OSD-1]", "format_ssd.sh [format] [OSD-1]",
                                                    "sem_destroy.sh [SSD-B]", "format_ssd.sh [format] [SSD-B]"}));
  free_add_osd_req_v52_lists(&req);

  add_osd_req_v52 none{};
  none.osd_info = osds.data();
  // One byte short of a record, so no whole record can be taken from it.
  none.osd_info_len = sizeof(osd_info_v52) - 1;
  EXPECT_EQ(pretreatment_add_osd_disk_v52(&none), 1) << "neither a list nor a whole OSD record";
  EXPECT_EQ(pretreatment_add_osd_disk_v52(nullptr), 1);
}

TEST_F(DiskTreatTest, Posttreatment) {
  struct Case {
    const char *esn;
    uint32_t service;
    int result;
    bool asked;
  };
  // -20 and -21 count as success as they do for formatting, while 7 is a failure. GONE carries 7
  // too, yet expects 0, which holds only if the service is not asked.
  const Case cases[] = {{"SSD-A", 0, 0, true},
                        {"SSD-A", static_cast<uint32_t>(-20), 0, true},
                        {"SSD-A", static_cast<uint32_t>(-21), 0, true},
                        {"SSD-A", 7, 1, true},
                        {"GONE", 7, 0, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.esn) + " " + std::to_string(static_cast<int>(c.service)));
    dido_.set_config_result(c.service);
    // The service keeps its request list across cases, so the difference shows what this case
    // added.
    size_t before = dido_.requests().size();
    EXPECT_EQ(posttreatment_disk(c.esn), c.result);
    auto req = dido_.requests();
    ASSERT_EQ(req.size() - before, c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_EQ(req.back(), std::make_pair(uint32_t{AIO_JBOD_CMD_SPDK_EXCEPT_DEVICE}, std::string(c.esn)));
    }
  }
  dido_.Stop();
  EXPECT_EQ(posttreatment_disk("SSD-A"), 1) << "no service to ask";
}

// The driver replacement against the stand-in service: what is asked, what is awaited, how long.
TEST_F(DiskTreatTest, ReplacementWaitsForTheDisksItMoved) {
  struct Case {
    const char *what;
    std::string cache;
    int ready_after;  // polls before a moved disk is listed in user mode; -1 never
    std::vector<std::pair<std::string, uint32_t>> results;
    int result;
    std::vector<std::string> moved;   // command 16, in order
    std::vector<std::string> polled;  // command 17, distinct ESNs
    int sleeps;
  };
  // Sleeps follow from one sleep before each poll: ready after two polls takes a third poll to see
  // it, so 3; never ready uses up the five polls; a refused move returns before the wait, so 0.
  const Case cases[] = {
      {"ready after two polls", "SSD-A@SSD-B", 2, {}, 0, {"SSD-A", "SSD-B", "OSD-1"}, {"SSD-A", "SSD-B", "OSD-1"}, 3},
      {"never ready", "SSD-A", -1, {}, 1, {"SSD-A", "OSD-1"}, {"SSD-A", "OSD-1"}, 5},
      {"an unknown cache disk is left out", "SSD-A@GONE", 0, {}, 0, {"SSD-A", "OSD-1"}, {"SSD-A", "OSD-1"}, 1},
      {"-20 is not awaited", "SSD-A", 0, {{"SSD-A", static_cast<uint32_t>(-20)}}, 0, {"SSD-A", "OSD-1"}, {"OSD-1"}, 1},
      {"nothing to await succeeds after the first sleep", "",
       0, {{"OSD-1", static_cast<uint32_t>(-21)}}, 0, {"OSD-1"}, {}, 1},
      {"a refused move ends the call", "SSD-A@SSD-B", 0, {{"SSD-B", 9}}, 1, {"SSD-A", "SSD-B"}, {}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture's service gives way to a new one on the same root, so requests and configured
    // answers do not carry over between cases.
    dido_.Stop();
    nrv_test::StandInDido dido(sandbox_.root());
    ASSERT_TRUE(dido.Start());
    dido.set_user_ready_after(c.ready_after);
    for (const auto &r : c.results) dido.set_config_result_for(r.first, r.second);
    g_sleeps = 0;
    std::string cache = c.cache;
    char osd[] = "OSD-1";
    EXPECT_EQ(replace_disk_kernel_driver(cache.data(), osd), c.result);
    std::vector<std::string> moved, polled;
    for (const auto &r : dido.requests()) {
      if (r.first == AIO_JBOD_CMD_SPDK_CONFIG_DEVICE) moved.push_back(r.second);
      if (r.first == AIO_JBOD_CMD_GET_USER_MEDIA_INFO &&
          std::find(polled.begin(), polled.end(), r.second) == polled.end()) {
        polled.push_back(r.second);
      }
    }
    EXPECT_EQ(moved, c.moved);
    EXPECT_EQ(polled, c.polled);
    EXPECT_EQ(g_sleeps.load(), c.sleeps);
  }
}

TEST_F(DiskTreatTest, ReplacementListOfMoreThanAHundredIsRefusedBeforeAnyRequest) {
  std::vector<nrv_test::MediaRow> rows;
  std::string cache;
  // All 100 cache ESNs have a row in the media table, so the list is full before the OSD's ESN,
  // which would be the 101st.
  for (int i = 0; i < 100; ++i) {
    std::string esn = "C" + std::to_string(i);
    rows.push_back({"sd" + std::to_string(i), esn, DIDO_MEDIA_TYPE_SAS_SSD, static_cast<uint32_t>(i), 512});
    cache += (i == 0 ? "" : "@") + esn;
  }
  nrv_test::WriteMediaTable(sandbox_.root(), rows);
  char osd[] = "OSD-1";
  EXPECT_EQ(replace_disk_kernel_driver(cache.data(), osd), 1);
  EXPECT_TRUE(dido_.requests().empty());
}

TEST_F(DiskTreatTest, OsdReplacementReadsThePoolsCacheList) {
  oru_test::WriteFile(sandbox_.Path("/opt/kelvane/agent/conf/agentMonitor"),
                      "[OSD_PROCESS]\nosd_3_cache=SSD-A@SSD-B\n");
  // The cut at the last '_' turns this into OSD-1, and pool 3 selects the key osd_3_cache.
  char para[] = "OSD-1_65";
  EXPECT_EQ(repace_osd_and_cache_disk_driver(para, 3), 0);
  std::vector<std::string> moved;
  for (const auto &r : dido_.requests()) {
    if (r.first == AIO_JBOD_CMD_SPDK_CONFIG_DEVICE) moved.push_back(r.second);
  }
  EXPECT_EQ(moved, (std::vector<std::string>{"SSD-A", "SSD-B", "OSD-1"}));
}

TEST(DiskTreatParamTest, EsnOfOsdParameter) {
  struct Case {
    const char *para;
    int type;
    int buf;
    const char *esn;
  };
  // The last row has room for 3 - 1 = 2 characters, so CARD is shortened to CA and the result is
  // still 0.
  const Case cases[] = {{"CARD_65", 1, 64, "CARD"},      {"CA_RD_65", 1, 64, "CA_RD"}, {"PLAIN", 1, 64, "PLAIN"},
                        {"CARD_65", 0, 64, "CARD_65"},   {"CARD_65", 1, 3, "CA"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.para);
    char out[64] = {0};
    ASSERT_EQ(get_esn_from_osd_para(c.para, c.type, out, c.buf), 0);
    EXPECT_STREQ(out, c.esn);
  }
}

}  // namespace
