/*
 * Drives the write, clear and cache-query handlers and the card battery check against a media
 * table and device files laid in a sandbox root. MediaBody and CacheBody build big-endian
 * requests, Run passes them to a handler and returns status and body, and Flags reads back the
 * table that reached the device file. The flag tests reuse that file from case to case, so each
 * case removes it before its call; a leftover table would otherwise pass for a new one.
 */
#include "disk/media_flag.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dido/media_table.h"
#include "disk/dido_types.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_test_sandbox.h"

namespace {

// Each test starts from three SSDs: CACHE-1 and CACHE-2 have a zero health word, while CACHE-WP
// carries DIDO_MEDIA_WP, the state that the cache query and the battery check must report as an
// error.
class MediaFlagTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.laid());
    (void)oru_dir_init();
    nrv_test::WriteMediaTable(sandbox_.root(),
                              {{"nvme0n1", "CACHE-1", DIDO_MEDIA_TYPE_NVME_SSD, 5001, 512, 0, 1953525168},
                               {"sdc", "CACHE-2", DIDO_MEDIA_TYPE_SAS_SSD, 2, 512, 0, 1953525168},
                               {"hioa", "CACHE-WP", DIDO_MEDIA_TYPE_PCIE_SSD, 6, 512, DIDO_MEDIA_WP, 1953525168}});
  }
  // A write/clear body of n entries in wire order.
  static std::string MediaBody(uint32_t n, uint32_t declared) {
    // The declared count goes into the head independently of n, so a body can claim more than it
    // holds: MediaBody(1, 2) is 136 bytes long where two entries need 268.
    std::string b(4, '\0');
    uint32_t be = htonl(declared);
    memcpy(b.data(), &be, 4);
    for (uint32_t i = 0; i < n; ++i) {
      std::string e(132, '\0');
      // Slots start at 100, so an entry in the wrong place or a slot left in network order shows
      // up in the comparison.
      uint32_t slot = htonl(100 + i);
      memcpy(e.data(), &slot, 4);
      std::string esn = "ESN-" + std::to_string(i), name = "sd" + std::to_string(i);
      memcpy(e.data() + 4, esn.data(), esn.size());
      memset(e.data() + 68, 'N', 64);  // a name without NUL: its last byte becomes one
      memcpy(e.data() + 68, name.data(), name.size());
      b += e;
    }
    return b;
  }
  static std::string CacheBody(const std::vector<std::string> &esns, uint8_t ignore, int declared = -1) {
    // The head takes 51 bytes: 48 of type text, the ignore flag at offset 48 and the count at 49.
    // A negative declared stands for the real number of ESNs.
    std::string b(51, '\0');
    memcpy(b.data(), "cache_type", 10);
    b[48] = static_cast<char>(ignore);
    uint16_t n = htons(static_cast<uint16_t>(declared < 0 ? esns.size() : declared));
    memcpy(b.data() + 49, &n, 2);
    for (const std::string &e : esns) {
      std::string f(64, '\0');
      memcpy(f.data(), e.data(), e.size());
      b += f;
    }
    return b;
  }
  struct Answer {
    int status;
    std::string body;
  };
  template <typename H>
  static Answer Run(H h, const std::string &body) {
    norvane_agent_req_hdr req{};
    // The handler gets a mutable copy of its own. The extra zero byte lies beyond req.length and
    // so does not belong to the request.
    std::vector<uint8_t> copy(body.begin(), body.end());
    copy.push_back(0);
    req.length = static_cast<uint32_t>(body.size());
    req.value = body.empty() ? nullptr : copy.data();
    norvane_agent_rsp_hdr rsp{};
    h(&req, &rsp);
    // The answer is binary, so it is copied by length, and this has to happen before the buffer is
    // freed.
    Answer a{rsp.status, rsp.value == nullptr ? "" : std::string(reinterpret_cast<char *>(rsp.value), rsp.length)};
    free(rsp.value);
    return a;
  }
  std::string Flags() const { return oru_test::ReadFile(sandbox_.Path("/dev/dido-dm.flags")); }
  oru_test::SandboxRoot sandbox_;
};

// Write and clear fill one driver table entry per request entry; the rest stays zero.
TEST_F(MediaFlagTest, FlagTablesFollowTheRequest) {
  struct Case {
    const char *what;
    bool write;
    uint32_t n;
  };
  const Case cases[] = {{"write 2", true, 2}, {"write 64 fills the table", true, 64}, {"clear 3", false, 3},
                        {"clear 512 fills the table", false, 512}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    unlink(sandbox_.Path("/dev/dido-dm.flags").c_str());
    Answer a = Run(c.write ? uvo_api_write_media : uvo_api_clear_media, MediaBody(c.n, c.n));
    EXPECT_EQ(a.status, 0);
    EXPECT_TRUE(a.body.empty());
    std::string flags = Flags();
    size_t table = c.write ? sizeof(dido_write_flag_req_t) : sizeof(dido_clear_flag_req_t);
    ASSERT_EQ(flags.size(), table);
    // Both tables are read through the write entry type, which holds only while the clear entry
    // keeps the same layout.
    std::vector<dido_write_media_info_t> e(table / sizeof(dido_write_media_info_t));
    memcpy(e.data(), flags.data(), table);
    for (uint32_t i = 0; i < c.n; ++i) {
      ASSERT_EQ(e[i].phy_slot, 100 + i);
      ASSERT_EQ(std::string(e[i].esn), "ESN-" + std::to_string(i));
      ASSERT_EQ(strnlen(e[i].name, 64), 63u) << "the name's last byte is forced to NUL";
      ASSERT_EQ(e[i].status, 1);
    }
    // With 2 of 64 entries this covers the 62 unused ones; with a full table the search starts at
    // the end and finds nothing.
    EXPECT_EQ(flags.find_first_not_of('\0', c.n * sizeof(dido_write_media_info_t)), std::string::npos);
  }
}

TEST_F(MediaFlagTest, RefusedRequestsReachNoDriver) {
  struct Case {
    const char *what;
    bool write;
    std::string body;
    int status;
  };
  // 65 entries pass the decoder, whose limit is 512, and fail only against the 64-entry write
  // table, hence DA_ERR_PARA and not DA_ERR_ANALYZE_REQ_HDR.
  const Case cases[] = {
      {"write without body", true, "", DA_ERR_PARA},
      {"clear without body", false, "", DA_ERR_PARA},
      {"three bytes", true, "abc", DA_ERR_ANALYZE_REQ_HDR},
      {"no entries", false, MediaBody(0, 0), DA_ERR_ANALYZE_REQ_HDR},
      {"513 entries", false, MediaBody(513, 513), DA_ERR_ANALYZE_REQ_HDR},
      {"a body shorter than its entries", true, MediaBody(1, 2), DA_ERR_ANALYZE_REQ_HDR},
      {"65 entries for the 64-entry write table", true, MediaBody(65, 65), DA_ERR_PARA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    unlink(sandbox_.Path("/dev/dido-dm.flags").c_str());
    Answer a = Run(c.write ? uvo_api_write_media : uvo_api_clear_media, c.body);
    EXPECT_EQ(a.status, c.status);
    EXPECT_TRUE(a.body.empty());
    EXPECT_EQ(Flags(), "");
  }
  oru_test::WriteFile(sandbox_.Path("/dev/dido-dm.errno"), "5\n");
  EXPECT_EQ(Run(uvo_api_write_media, MediaBody(1, 1)).status, DA_ERR_IOCTL_FAIL);
  // Written again so that the clear handler meets a failure of its own, whatever the write call
  // left in the file.
  oru_test::WriteFile(sandbox_.Path("/dev/dido-dm.errno"), "5\n");
  EXPECT_EQ(Run(uvo_api_clear_media, MediaBody(1, 1)).status, DA_ERR_IOCTL_FAIL);
}

TEST_F(MediaFlagTest, QueryCache) {
  struct Case {
    const char *what;
    std::string body;
    int status;
    size_t length;
  };
  // The 182 bytes are the 2-byte count and two 90-byte entries. CACHE-WP fails the query even with
  // the ignore flag set, because that flag excuses only ESNs that are not found. Two counted ESNs
  // need 51 + 128 = 179 bytes, and the body with one has 115.
  const Case cases[] = {
      {"one unknown ESN skipped", CacheBody({"CACHE-1", "NOPE", "CACHE-2"}, 1), 0, 182},
      {"one unknown ESN fails", CacheBody({"CACHE-1", "NOPE", "CACHE-2"}, 0), DA_ERR_IOCTL_FAIL, 0},
      {"no ESN", CacheBody({}, 0), 0, 2},
      {"a write-protected SSD anywhere", CacheBody({"CACHE-1", "CACHE-WP"}, 1), DA_ERR_CACHE_DISK_FAULT, 0},
      {"50 bytes", std::string(50, 'x'), DA_ERR_PARA, 0},
      {"fewer ESNs than counted", CacheBody({"CACHE-1"}, 1, 2), DA_ERR_ANALYZE_REQ_HDR, 0},
      {"more than 49152 counted", CacheBody({}, 1, 49153), DA_ERR_ANALYZE_REQ_HDR, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Answer a = Run(uvo_api_query_cache, c.body);
    EXPECT_EQ(a.status, c.status);
    ASSERT_EQ(a.body.size(), c.length);
  }
  Answer a = Run(uvo_api_query_cache, CacheBody({"CACHE-1", "NOPE", "CACHE-2"}, 1));
  ASSERT_EQ(a.body.size(), 182u);
  EXPECT_EQ(a.body[0], 2) << "the count in host order";
  EXPECT_EQ(a.body[1], 0);
  agt_cache_info_t e[2];
  memcpy(e, a.body.data() + 2, sizeof e);
  EXPECT_STREQ(e[0].cache_esn, "CACHE-1");
  EXPECT_STREQ(e[1].cache_esn, "CACHE-2");
  uint32_t s0 = e[0].cache_physical_size, s1 = e[1].cache_physical_size;
  // 1,953,525,168 sectors of 512 bytes make 1,000,204,886,016 bytes, which is 1000 in units of
  // 10^9 and 931 in units of 2^30, both rounded down.
  EXPECT_EQ(s0, 1000u) << "NVMe in decimal gigabytes";
  EXPECT_EQ(s1, 931u);
}

TEST_F(MediaFlagTest, SsdCardBattery) {
  struct Case {
    const char *osd_esn;
    int result;
  };
  // CACHE-1_65 is looked up as CACHE-1, an ESN without '_' is used whole, and GONE is not in the
  // media table.
  const Case cases[] = {{"CACHE-1_65", 0}, {"CACHE-WP_66", DA_ERR_SSD_BATTERY}, {"CACHE-WP", DA_ERR_SSD_BATTERY},
                        {"GONE_65", DA_ERR_QUERY_SSD_STATUS}, {nullptr, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.osd_esn == nullptr ? "null" : c.osd_esn);
    EXPECT_EQ(query_ssd_card_bm_info(c.osd_esn), c.result);
  }
}

}  // namespace
