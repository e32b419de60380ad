/*
 * Drives the cache query against a sandboxed media table and checks the raw answer bytes. Each
 * test writes the table first, then goes through Query, which sends one request, hands back the
 * status and turns the body into a string. The cases cover an empty answer, the layout with its
 * padding and a card list that cannot be read.
 */
#include "disk/ssd_cache_query.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dido/media_table.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_test_sandbox.h"

namespace {

using nrv_test::MediaRow;

class SsdCacheQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.laid());
    (void)oru_dir_init();
  }
  // Expects a return of 0 even for failures, since those travel in the status. The zeroed header
  // gives an empty string when no body was set, and the malloc'd body is freed here after copying.
  std::string Query(int *status) {
    norvane_agent_rsp_hdr rsp{};
    norvane_agent_req_hdr req{};
    req.type = 0x503;
    EXPECT_EQ(0, norvane_agent_query_cache_info_from_agent(&req, &rsp));
    *status = rsp.status;
    std::string body(reinterpret_cast<char *>(rsp.value), rsp.length);
    free(rsp.value);
    return body;
  }
  oru_test::SandboxRoot sandbox_;
};

TEST_F(SsdCacheQueryTest, NoCardsAnswerACountOfZero) {
  nrv_test::WriteMediaTable(sandbox_.root(), {{"sdb", "H1", DIDO_MEDIA_TYPE_SAS_HDD, 3}});
  // Starting at -1 shows that the 0 checked below was written by the query.
  int status = -1;
  EXPECT_EQ(std::string(2, '\0'), Query(&status));
  EXPECT_EQ(0, status);
}

// Two cards: the count, two 76-byte records back to back, then zeros up to 2 + 90 x 2.
TEST_F(SsdCacheQueryTest, RecordsThenZerosToTheCountedLength) {
  const uint64_t sectors = 3907029168ULL;  // 2,000,398,934,016 bytes: 2000 GB
  nrv_test::WriteMediaTable(sandbox_.root(),
                            {{"hioa", "CARD-A", DIDO_MEDIA_TYPE_PCIE_SSD, 0x10007, 0, 0, sectors},
                             {"nvme0n1", std::string(70, 'N'), DIDO_MEDIA_TYPE_NVME_SSD, 5001, 0, 0, 1953125}});
  int status = -1;
  std::string body = Query(&status);
  EXPECT_EQ(0, status);
  ASSERT_EQ(182u, body.size());
  uint16_t num = 0;
  memcpy(&num, body.data(), 2);
  EXPECT_EQ(2, num);
  cache_dev first{}, second{};
  // The fields are copied out because the packed records sit at unaligned offsets.
  memcpy(&first, body.data() + 2, sizeof first);
  memcpy(&second, body.data() + 2 + 76, sizeof second);
  EXPECT_STREQ("CARD-A", first.cache_esn);
  const uint16_t slot = first.cache_slot_id;
  const uint32_t size1 = first.cache_size, size2 = second.cache_size;
  EXPECT_EQ(7, slot);  // the low 16 bits of the slot
  EXPECT_EQ(2000u, size1);
  EXPECT_EQ(0, first.cache_rack_id + first.cache_chassis_id + first.cache_server_id);
  // The 70-character serial is cut to 63, leaving the last byte of the field for the terminator.
  EXPECT_EQ(std::string(63, 'N'), std::string(second.cache_esn, strnlen(second.cache_esn, 64)));
  EXPECT_EQ(1u, size2);  // 1,000,000,000 bytes
  EXPECT_EQ(std::string(28, '\0'), body.substr(154));
}

TEST_F(SsdCacheQueryTest, UnreadableListAnswersItsStatus) {
  std::vector<MediaRow> rows;
  // With 25 such cards the list call fails, so the answer has the inquiry status and no body.
  for (int i = 0; i < 25; ++i) {
    rows.push_back({"hio" + std::to_string(i), "C", DIDO_MEDIA_TYPE_PCIE_SSD, static_cast<uint32_t>(i)});
  }
  nrv_test::WriteMediaTable(sandbox_.root(), rows);
  int status = 0;
  EXPECT_EQ("", Query(&status));
  EXPECT_EQ(DA_ERR_INQUIRY_DISK_INFO, status);
}

}  // namespace
