#include "ssd_repair.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "deploy_test_support.h"
#include "dido/media_table.h"
#include "handlers/deploy_req_decode.h"
#include "utility/norvane_agent_err.h"

namespace {

using node_deploy_test::DeployTest;

class SsdRepair : public DeployTest {
 protected:
  // A repair body's card pairs as the decoder gives them.
  struct Pairs {
    std::vector<ssd_card_esn> list;
    repair_ssd_req req{};
    explicit Pairs(const std::vector<std::pair<std::string, std::string>> &pairs, size_t extra_bytes = 0) {
      list.resize(pairs.size() + 1);
      for (size_t i = 0; i < pairs.size(); ++i) {
        snprintf(list[i].old_ssd_esn, sizeof(list[i].old_ssd_esn), "%s", pairs[i].first.c_str());
        snprintf(list[i].new_ssd_esn, sizeof(list[i].new_ssd_esn), "%s", pairs[i].second.c_str());
      }
      req.esn_info = pairs.empty() ? nullptr : list.data();
      req.ssd_info_len = static_cast<nrv_u32>(pairs.size() * sizeof(ssd_card_esn) + extra_bytes);
    }
  };
  static std::vector<std::pair<std::string, std::string>> Many(int n) {
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < n; ++i) out.emplace_back("OLD" + std::to_string(i), "NEW" + std::to_string(i));
    return out;
  }
  static int CallsWith(const std::string &text) {
    int n = 0;
    for (const std::string &l : CallLines()) n += l.find(text) != std::string::npos;
    return n;
  }
};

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
    EXPECT_EQ(rsp.status, c.ret);
  }
}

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
    SetUp();
    if (c.reply != nullptr) AddReply(std::string("norvane_agent_handle.sh get_ssd_cut_osd_len* ") + c.reply);
    Pairs p(pairs);
    nrv_u64 start = 0, len = 0;
    EXPECT_EQ(get_old_ssd_cut_osd_len(c.serial, &p.req, &start, &len), c.ret);
    if (c.asked == nullptr) {
      EXPECT_EQ(CallsWith("get_ssd_cut_osd_len"), 0);
    } else {
      EXPECT_EQ(CallsWith(std::string("norvane_agent_handle.sh [get_ssd_cut_osd_len] [") + c.asked + "]"), 1)
          << Calls();
    }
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
  const std::string monitor = File();
  norvane_agent_rsp_hdr rsp{};
  norvane_agent_req_hdr empty{};
  EXPECT_EQ(norvane_agent_repair_ssd(&empty, &rsp), DA_ERR_PARA) << "no body";
  uint8_t body[8] = {0, 3, 1, 0, 0, 0, 0, 0};
  norvane_agent_req_hdr req{0xB0, sizeof(body), 52, body};
  set_repair_ssd_add_osd_decoder(nullptr);
  rsp = {};
  EXPECT_EQ(norvane_agent_repair_ssd(&req, &rsp), DA_ERR_PARA) << "without a decoder the body is refused";
  set_repair_ssd_add_osd_decoder([](const norvane_agent_req_hdr *r, const char *mode) {
    return analyze_add_osd_req_v52(r, mode);
  });
  rsp = {};
  EXPECT_EQ(norvane_agent_repair_ssd(&req, &rsp), DA_ERR_PARA) << "an empty OSD list does not decode";
  set_repair_ssd_add_osd_decoder(nullptr);
  EXPECT_EQ(File(), monitor);
  EXPECT_EQ(CallsWith("[ko_operate]"), 0);
}

}  // namespace
