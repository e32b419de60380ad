#include "deploy/post_clear_osd.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dido/media_table.h"
#include "dido/stand_in_dido.h"
#include "disk/dido_usr.h"
#include "disk/disk_treat.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_test_sandbox.h"

namespace {

// A body: pool id (host order), then each list as a host-order u16 byte count and 64-byte serials.
std::vector<uint8_t> Body(uint16_t pool, const std::vector<std::string> &main, const std::vector<std::string> &cache) {
  std::vector<uint8_t> b(2);
  memcpy(b.data(), &pool, 2);
  for (const auto *list : {&main, &cache}) {
    uint16_t len = static_cast<uint16_t>(list->size() * 64);
    size_t at = b.size();
    b.resize(at + 2 + len, 0);
    memcpy(b.data() + at, &len, 2);
    for (size_t i = 0; i < list->size(); ++i) memcpy(b.data() + at + 2 + i * 64, (*list)[i].data(), (*list)[i].size());
  }
  return b;
}

// A request over an exact heap copy, so that a read past the length stops the sanitizer.
struct Req {
  explicit Req(const std::vector<uint8_t> &body) : copy(body) {
    block = static_cast<uint8_t *>(malloc(body.empty() ? 1 : body.size()));
    if (!body.empty()) memcpy(block, body.data(), body.size());
    req.type = 0xF90;
    req.length = static_cast<uint32_t>(body.size());
    req.value = block;
  }
  ~Req() { free(block); }
  bool Unchanged() const { return copy.empty() || memcmp(copy.data(), block, copy.size()) == 0; }
  std::vector<uint8_t> copy;
  uint8_t *block;
  norvane_agent_req_hdr req{};
};

TEST(PostClearOsdBody, ListsAreReadWithinTheBody) {
  std::vector<uint8_t> two_cache = Body(258, {}, {"SSD-A", "SSD-B"});
  std::vector<uint8_t> odd = Body(3, {"SSD-A"}, {});
  odd[2] = 65;  // main-list byte count 65
  std::vector<uint8_t> past = Body(3, {"SSD-A"}, {"SSD-B"});
  past.pop_back();  // the cache list's last record is one byte short
  std::vector<uint8_t> unterminated = Body(3, {std::string(64, 'x')}, {});
  struct Case {
    const char *name;
    std::vector<uint8_t> body;
    bool ok;
    uint16_t pool;
    std::vector<std::string> main, cache;
  } cases[] = {
      {"empty main list, two cache disks", two_cache, true, 258, {}, {"SSD-A", "SSD-B"}},
      {"both lists empty", Body(7, {}, {}), true, 7, {}, {}},
      {"a serial filling its field is cut", unterminated, true, 3, {std::string(63, 'x')}, {}},
      {"byte count not a multiple of 64", odd, false, 0, {}, {}},
      {"a list past the body", past, false, 0, {}, {}},
      {"no cache count", std::vector<uint8_t>(two_cache.begin(), two_cache.begin() + 4), false, 0, {}, {}},
      {"one byte of pool id", std::vector<uint8_t>(1, 3), false, 0, {}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Req r(c.body);
    post_process_clear_osd_node_req *rec = analyze_post_process_clear_osd_req(&r.req);
    EXPECT_TRUE(r.Unchanged());
    ASSERT_EQ(c.ok, rec != nullptr);
    if (rec == nullptr) continue;
    EXPECT_EQ(c.pool, rec->poolId);
    auto serials = [](const main_storage_cache_parameter &l) {
      std::vector<std::string> out;
      for (unsigned i = 0; i < l.param_len / 64u; ++i) out.push_back(l.para[i].esn);
      return out;
    };
    EXPECT_EQ(c.main, serials(rec->main_storage));
    EXPECT_EQ(c.cache, serials(rec->cache));
    EXPECT_EQ(c.main.empty(), rec->main_storage.para == nullptr);
    free_post_process_clear_osd_req(rec);
  }
}

// The handler against the stand-in disk service: main disks first, then cache disks; the first disk
// not handed back ends the request. Laying the sandbox root takes a few seconds.
class PostClearOsd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.laid());
    (void)oru_dir_init();
    nrv_test::WriteMediaTable(sandbox_.root(), {{"sdc", "SSD-A", DIDO_MEDIA_TYPE_SAS_SSD, 2, 512},
                                                {"sdd", "SSD-B", DIDO_MEDIA_TYPE_SAS_SSD, 3, 512},
                                                {"nvme0n1", "OSD-1", DIDO_MEDIA_TYPE_NVME_SSD, 5001, 512}});
    ASSERT_TRUE(dido_.Start());
    DidoUsrLimits usr;
    usr.recv_timeout_s = 5;
    usr.retry_wait = [](int, unsigned) {};
    usr.connect_tries = 3;
    TEST_dido_usr_set_limits(usr);
  }
  void TearDown() override { TEST_dido_usr_set_limits(DidoUsrLimits{}); }
  // The hand-backs asked for since the first `from` requests.
  std::vector<std::string> Asked(size_t from) const {
    std::vector<std::string> out;
    auto all = dido_.requests();
    for (size_t i = from; i < all.size(); ++i) {
      if (all[i].first == AIO_JBOD_CMD_SPDK_EXCEPT_DEVICE) out.push_back(all[i].second);
    }
    return out;
  }
  oru_test::SandboxRoot sandbox_;
  nrv_test::StandInDido dido_{sandbox_.root()};
};

TEST_F(PostClearOsd, DisksGoBackMainFirstAndTheFirstFailureEndsIt) {
  struct Case {
    const char *name;
    std::vector<uint8_t> body;
    const char *refusing;  // serial the service refuses, or null
    int status;
    std::vector<std::string> asked;
  } cases[] = {
      {"main then cache", Body(3, {"OSD-1"}, {"SSD-A", "SSD-B"}), nullptr, 0, {"OSD-1", "SSD-A", "SSD-B"}},
      {"only cache disks", Body(3, {}, {"SSD-A", "SSD-B"}), nullptr, 0, {"SSD-A", "SSD-B"}},
      {"a disk no longer present is passed", Body(3, {"GONE"}, {"SSD-A"}), nullptr, 0, {"SSD-A"}},
      {"a refused main disk stops before the cache", Body(3, {"OSD-1"}, {"SSD-A"}), "OSD-1", DA_FAIL, {"OSD-1"}},
      {"a refused cache disk stops the rest", Body(3, {}, {"SSD-A", "SSD-B"}), "SSD-A", DA_FAIL, {"SSD-A"}},
      {"a body that does not decode", std::vector<uint8_t>{3, 0, 65, 0}, nullptr, DA_ERR_ANALYZE_REQ_HDR, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = dido_.requests().size();
    if (c.refusing != nullptr) dido_.set_config_result_for(c.refusing, 7);
    Req r(c.body);
    norvane_agent_rsp_hdr rsp{};
    EXPECT_EQ(c.status == 0 ? 0 : 1, post_process_clear_osd_node(&r.req, &rsp));
    EXPECT_EQ(c.status, rsp.status);
    EXPECT_EQ(0u, rsp.length);
    EXPECT_EQ(c.asked, Asked(before));
    if (c.refusing != nullptr) dido_.set_config_result_for(c.refusing, 0);
  }
  norvane_agent_req_hdr none{};
  norvane_agent_rsp_hdr rsp{};
  EXPECT_EQ(1, post_process_clear_osd_node(&none, &rsp));
  EXPECT_EQ(DA_ERR_PARA, rsp.status);
}

}  // namespace
