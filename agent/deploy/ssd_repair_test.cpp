#include "ssd_repair.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "deploy_hb_test_support.h"
#include "deploy_test_support.h"
#include "dido/media_table.h"
#include "dido/stand_in_dido.h"
#include "disk/dido_usr.h"
#include "disk/disk_treat.h"
#include "disk/ssd_slots.h"
#include "supervision/heartbeat_fifo.h"
#include "supervision/storage_pool.h"
#include "handlers/deploy_req_decode.h"
#include "utility/norvane_agent_err.h"

namespace {

using node_deploy_test::DeployTest;

// A repair body's card pairs as the decoder gives them.
struct Pairs {
  // Owns the entries that req.esn_info points into, so a Pairs object has to outlive the call that
  // reads its req. A copied Pairs would still point into the vector of the original.
  std::vector<ssd_card_esn> list;
  repair_ssd_req req{};
  explicit Pairs(const std::vector<std::pair<std::string, std::string>> &pairs, size_t extra_bytes = 0) {
    // One entry more than the pairs given, so that the bytes claimed through extra_bytes still lie
    // inside the vector. At 128 bytes a pair, 64 pairs and 127 extra bytes claim 8,319 bytes of
    // the 8,320 held.
    list.resize(pairs.size() + 1);
    for (size_t i = 0; i < pairs.size(); ++i) {
      snprintf(list[i].old_ssd_esn, sizeof(list[i].old_ssd_esn), "%s", pairs[i].first.c_str());
      snprintf(list[i].new_ssd_esn, sizeof(list[i].new_ssd_esn), "%s", pairs[i].second.c_str());
    }
    // Without pairs the request carries a null list and length 0, although the vector still holds
    // its spare entry.
    req.esn_info = pairs.empty() ? nullptr : list.data();
    req.ssd_info_len = static_cast<nrv_u32>(pairs.size() * sizeof(ssd_card_esn) + extra_bytes);
  }
};

class SsdRepair : public DeployTest {
 protected:
  // The serials are plain letters and digits, so a list from here can only be refused for its
  // length.
  static std::vector<std::pair<std::string, std::string>> Many(int n) {
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < n; ++i) out.emplace_back("OLD" + std::to_string(i), "NEW" + std::to_string(i));
    return out;
  }
  // Counts log lines, not occurrences: a line that holds the text twice adds 1. The match is a
  // plain substring, so callers put the brackets of an argument into the text to match it whole.
  static int CallsWith(const std::string &text) {
    int n = 0;
    for (const std::string &l : CallLines()) n += l.find(text) != std::string::npos;
    return n;
  }
};

// Whole pairs are what counts: 8,319 bytes still make 64 pairs and pass, 8,320 make 65 and are
// refused. The serial cases stay far below that limit, so their refusal comes from the characters
// alone.
TEST_F(SsdRepair, CardPairsAreCountedAndTheirSerialsChecked) {
  struct Case {
    const char *name;
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t extra_bytes;
    int ret;
  } const cases[] = {
      {"64 pairs", Many(64), 0, 0},
      {"64 pairs and a part pair", Many(64), 127, 0},
      {"65 pairs", Many(65), 0, DA_ERR_PARA},
      {"a shell character in an old serial", {{"OLD1", "NEW1"}, {"OLD;2", "NEW2"}}, 0, DA_ERR_PARA},
      {"a command substitution in a new serial", {{"OLD1", "$(id)"}}, 0, DA_ERR_PARA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Pairs p(c.pairs, c.extra_bytes);
    norvane_agent_rsp_hdr rsp{};
    EXPECT_EQ(check_ssd_num_and_esn_repair_ssd(&p.req, &rsp), c.ret);
    // The status has to carry the same code as the return value, since the handler answers with a
    // status and no body.
    EXPECT_EQ(rsp.status, c.ret);
  }
}

// Matching goes by prefix and in list order: NEWA begins NEWA1, so the first pair answers and the
// script is asked about OLDA1, although the second pair fits exactly.
TEST_F(SsdRepair, OldCutComesFromTheFirstPairWhoseNewSerialBeginsWithTheOsdSerial) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"OLDA1", "NEWA1"}, {"OLDA", "NEWA"}, {"OLDB", "NEWB"}};
  struct Case {
    const char *name;
    const char *serial;
    const char *reply;  // nullptr: the default answer of the stand-in
    int ret;
    const char *asked;  // the old serial the script is asked about, nullptr: not run
    nrv_u64 start, len;
  } const cases[] = {
      {"prefix match, first pair wins", "NEWA", "result=0;value=start_location=1048576@len=2097152;", 0, "OLDA1",
       1048576, 2097152},
      {"whole serial", "NEWB", "result=0;value=start_location=0@len=4096;", 0, "OLDB", 0, 4096},
      {"no pair for the card", "NEWC", nullptr, 1, nullptr, 0, 0},
      {"script failed", "NEWB", "result=1;value=no such card;", 1, "OLDB", 0, 0},
      {"start not a number", "NEWB", "result=0;value=start_location=x@len=5;", 1, "OLDB", 0, 0},
      {"length missing", "NEWB", "result=0;value=start_location=5@len=;", 1, "OLDB", 0, 0},
      {"negative length", "NEWB", "result=0;value=start_location=5@len=-1;", 1, "OLDB", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Set up and torn down for each row, because several rows ask about OLDB and each expects
    // exactly one such call in the log.
    SetUp();
    if (c.reply != nullptr) AddReply(std::string("norvane_agent_handle.sh get_ssd_cut_osd_len* ") + c.reply);
    Pairs p(pairs);
    nrv_u64 start = 0, len = 0;
    EXPECT_EQ(get_old_ssd_cut_osd_len(c.serial, &p.req, &start, &len), c.ret);
    // A card without a pair has to fail before the script is run at all.
    if (c.asked == nullptr) {
      EXPECT_EQ(CallsWith("get_ssd_cut_osd_len"), 0);
    } else {
      EXPECT_EQ(CallsWith(std::string("norvane_agent_handle.sh [get_ssd_cut_osd_len] [") + c.asked + "]"), 1)
          << Calls();
    }
    // Start and length are compared on success only; the failing rows promise nothing about what
    // they hold.
    if (c.ret == 0) {
      EXPECT_EQ(start, c.start);
      EXPECT_EQ(len, c.len);
    }
    TearDown();
  }
  Pairs none({});
  nrv_u64 start = 0, len = 0;
  EXPECT_EQ(get_old_ssd_cut_osd_len("NEWA", &none.req, &start, &len), 1) << "no card pair";
}

// The bound is inclusive: 12,000 + 500,000 = 512,000 fits and one byte more does not. The huge
// length guards against a check by plain addition, where 4,096 + (2^64 - 1) wraps to 4,095 and
// would seem to fit.
TEST_F(SsdRepair, CutMustFitTheScannedCard) {
  // 1,000 sectors: 512,000 bytes.
  nrv_test::MediaRow card{"nvme0n1", "CARDNEW", DIDO_MEDIA_TYPE_NVME_SSD, 5001, 512};
  card.capacity = 1000;
  nrv_test::WriteMediaTable(root_->root(), {card});
  struct Case {
    const char *name;
    const char *disk;
    nrv_u64 start, len;
    int ret;
  } const cases[] = {
      {"ends exactly at the card's end", "nvme0n1", 12000, 500000, 0},
      {"one byte more", "nvme0n1", 12000, 500001, 1},
      {"start past the end", "nvme0n1", 512001, 0, 1},
      {"a huge length does not wrap", "nvme0n1", 4096, ~0ULL, 1},
      {"the medium's name begins the disk name", "nvme0n1p1", 0, 4096, 0},
      {"not scanned", "nvme1n1", 0, 4096, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_osd_len_is_valid(c.disk, c.start, c.len), c.ret);
  }
}

TEST_F(SsdRepair, RequestRefusedBeforeAnythingIsWritten) {
  // Taken before the three refused requests and compared after them, so a write by one of them
  // shows up at the end.
  const std::string monitor = File();
  norvane_agent_rsp_hdr rsp{};
  norvane_agent_req_hdr empty{};
  EXPECT_EQ(norvane_agent_repair_ssd(&empty, &rsp), DA_ERR_PARA) << "no body";
  uint8_t body[8] = {0, 3, 1, 0, 0, 0, 0, 0};
  norvane_agent_req_hdr req{0xB0, sizeof(body), 52, body};
  set_repair_ssd_add_osd_decoder(nullptr);
  rsp = {};
  EXPECT_EQ(norvane_agent_repair_ssd(&req, &rsp), DA_ERR_PARA) << "without a decoder the body is refused";
  // The lambda captures nothing, so it converts to the plain function pointer that the
  // registration takes.
  set_repair_ssd_add_osd_decoder([](const norvane_agent_req_hdr *r, const char *mode) {
    return analyze_add_osd_req_v52(r, mode);
  });
  rsp = {};
  EXPECT_EQ(norvane_agent_repair_ssd(&req, &rsp), DA_ERR_PARA) << "an empty OSD list does not decode";
  // The registration outlives this test, so it is cleared for those that run later.
  set_repair_ssd_add_osd_decoder(nullptr);
  EXPECT_EQ(File(), monitor);
  EXPECT_EQ(CallsWith("[ko_operate]"), 0);
}

// A PCIe card of pool 3 split into two OSD pieces (CARD1_64, CARD1_65) by the stand-in media service;
// the OSDs restart on it with the heartbeats written into the real FIFO.
class SsdRepairStart : public node_deploy_test::StartTest {
 protected:
  static constexpr nrv_u64 kGb = 1000000000ULL;
  void SetUp() override {
    StartTest::SetUp();
    // These limits are shared by the whole process, so TearDown has to put the saved ones back.
    saved_usr_ = dido_usr_limits();
    DidoUsrLimits usr;
    usr.recv_timeout_s = 5;
    usr.retry_wait = [](int, unsigned) {};
    usr.connect_tries = 1;
    TEST_dido_usr_set_limits(usr);
    // Pool records and the OSD list are globals that outlive a test; both are emptied here and
    // again in TearDown, or an old entry could satisfy a later check.
    clear_all_pool_storage_info();
    ssd_osd_info_init();
    AddReply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_sys_disk result=0;value=sys_disk:sda;");
    AddReply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_zk_partition_disk result=0;value=zk_partition_disk:sdz;");
    nrv_test::MediaRow card{"nvme0n1", "CARD1", DIDO_MEDIA_TYPE_PCIE_SSD, 11};
    // Capacity is counted in sectors of 512 bytes: 1,600,000,000,000 / 512 = 3,125,000,000.
    card.capacity = 1600 * kGb / 512;
    nrv_test::WriteMediaTable(root_->root(), {card});
    dido_ = std::make_unique<nrv_test::StandInDido>(root_->root());
    // A failed ASSERT in SetUp skips the test body, yet TearDown still runs.
    ASSERT_TRUE(dido_->Start());
    // The sizes agree with the two pieces in Records: a card of 1,600 with a smallest OSD of 800
    // has room for CARD1_64 and CARD1_65.
    storage_param p{};
    p.pool_param.own_side = 1;
    p.pool_param.poolId = 3;
    p.pool_param.stoarge_type = DIDO_MEDIA_TYPE_PCIE_SSD;
    p.pool_param.storageMinSsdSize = 1600;
    p.pool_param.storageMinOsdSize = 800;
    p.pool_param.ssd_media_num = 1;
    snprintf(p.pool_param.ssd_esns[0].card_sn, POOL_SSD_ESN_LEN, "%s", "CARD1");
    ASSERT_EQ(save_pool_storage_info_2_mem(&p), 0);
  }
  void TearDown() override {
    if (dido_) dido_->Stop();
    dido_.reset();
    // Checked in tear-down so that it covers the refused restart as well as the successful one.
    EXPECT_EQ(access(FifoPath("_OSD").c_str(), F_OK), -1) << "no FIFO left";
    clear_all_pool_storage_info();
    ssd_osd_info_init();
    TEST_dido_usr_set_limits(saved_usr_);
    StartTest::TearDown();
  }
  // The number after the underscore is the slot again: i = 1 gives CARD1_65 in slot 65. The
  // vnode_id 9 is expected back as the last argument of add_osd.
  static std::vector<osd_info_v52> Records() {
    std::vector<osd_info_v52> list(2);
    for (int i = 0; i < 2; ++i) {
      snprintf(list[i].osd_sn, sizeof(list[i].osd_sn), "CARD1_%d", 64 + i);
      list[i].pool_id = 3;
      list[i].slot_no = static_cast<nrv_u16>(64 + i);
      list[i].vnode_id = 9;
    }
    return list;
  }
  // Gives start and length of the first entry with this serial. Without one it gives two all-ones
  // values, so a missing record cannot pass for a cut that starts at 0.
  static std::pair<nrv_u64, nrv_u64> Recorded(const char *esn) {
    for (int i = 0; i < ssd_osd_info_list.ssd_osd_num; ++i) {
      const ssd_osd_info_t &e = ssd_osd_info_list.ssd_osd_info[i];
      if (strcmp(e.esn, esn) == 0) return {e.start_location, e.disk_len};
    }
    return {~0ULL, ~0ULL};
  }
  std::unique_ptr<nrv_test::StandInDido> dido_;
  DidoUsrLimits saved_usr_;
};

node_deploy_test::StartRecord Started(const char *esn) { return {"OSD", esn, "flag=0 retcode=0 detail=0"}; }

// Two cuts of different lengths on the old card: each OSD is written, launched and recorded with its own.
TEST_F(SsdRepairStart, OsdsRestartOnTheNewCardAtTheirOwnOldCuts) {
  // The second cut begins where the first ends and is 100 GB shorter, so exchanged cuts would show
  // in the start and in the length.
  AddReply("norvane_agent_handle.sh get_ssd_cut_osd_len?OLD1 result=0;value=start_location=0@len=800000000000;");
  AddReply("norvane_agent_handle.sh get_ssd_cut_osd_len?OLD2 "
           "result=0;value=start_location=800000000000@len=700000000000;");
  Pairs pairs({{"OLD1", "CARD1_64"}, {"OLD2", "CARD1_65"}});
  std::vector<osd_info_v52> list = Records();
  add_osd_req_v52 req{};
  req.poolId = 3;
  req.own_side = 1;
  req.osd_info = list.data();
  // A length in bytes, not a number of records.
  req.osd_info_len = static_cast<nrv_u32>(list.size() * sizeof(osd_info_v52));
  // Sleeps 1 and 2 are the launch spacing; the first 5-s poll is sleep 3.
  FeedAtPolls("_OSD", {{3, {Started("CARD1_64"), Started("CARD1_65")}}});
  ASSERT_EQ(start_repair_osd_server_v52(&pairs.req, &req), 0) << Calls();
  // Keeps disk writes and launches in log order, so the comparison also fixes the sequence: disk
  // info before launch for each OSD, and the first OSD launched before the second one's disk info
  // is written.
  std::vector<std::string> launch;
  for (const std::string &l : CallLines()) {
    if (l.find("write_ssd_disk_info") != std::string::npos || l.find("[add_osd]") != std::string::npos) {
      launch.push_back(l);
    }
  }
  const std::string conf = "/opt/kelvane/persistence_layer/osd/conf/osd_3_conf.cfg";
  const std::vector<std::string> want = {
      "norvane_agent_handle.sh [write_ssd_disk_info] [CARD1_64] [/dev/nvme0n1] [64] [0] [800000000000] [" + conf +
          "] [11]",
      "norvane_agent_handle.sh [add_osd] [async_ssd_add] [CARD1_64] [/dev/nvme0n1] [64] [0] [800000000000] [" + conf +
          "] [11] [0] [0] [9]",
      "norvane_agent_handle.sh [write_ssd_disk_info] [CARD1_65] [/dev/nvme0n1] [65] [800000000000] [700000000000] [" +
          conf + "] [11]",
      "norvane_agent_handle.sh [add_osd] [async_ssd_add] [CARD1_65] [/dev/nvme0n1] [65] [800000000000] "
      "[700000000000] [" + conf + "] [11] [0] [0] [9]"};
  EXPECT_EQ(launch, want) << Calls();
  EXPECT_EQ(Recorded("CARD1_64"), (std::pair<nrv_u64, nrv_u64>{0, 800 * kGb}));
  EXPECT_EQ(Recorded("CARD1_65"), (std::pair<nrv_u64, nrv_u64>{800 * kGb, 700 * kGb}));
  EXPECT_EQ(nrv_wait_clock_ms(), 2000u + 10000u) << "two launch spacings, then two 5-s passes";
}

// A cut past the new card's end stops the restart before its OSD is launched.
TEST_F(SsdRepairStart, CutPastTheNewCardStopsBeforeTheLaunch) {
  // 900,000,000,000 + 700,000,000,001 is one byte more than the card's 1,600,000,000,000.
  AddReply("norvane_agent_handle.sh get_ssd_cut_osd_len?OLD1 result=0;value=start_location=900000000000@len=700000000001;");
  Pairs pairs(std::vector<std::pair<std::string, std::string>>{{"OLD1", "CARD1_64"}});
  std::vector<osd_info_v52> list = Records();
  list.resize(1);
  add_osd_req_v52 req{};
  req.poolId = 3;
  req.own_side = 1;
  req.osd_info = list.data();
  req.osd_info_len = sizeof(osd_info_v52);
  EXPECT_EQ(start_repair_osd_server_v52(&pairs.req, &req), DA_ERR_ADD_OSD);
  // Card, pool and script reply are otherwise in order, so the missing launch is due to the length
  // check alone.
  EXPECT_EQ(CallsWith("[add_osd]"), 0) << Calls();
}

}  // namespace
