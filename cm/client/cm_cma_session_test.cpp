// The session answer to the node's CM agent: which local services make an answer, what each entry
// carries (normal and back-end address lists), and the 848-byte past layout byte by byte.
#include "cm_cma_session.h"

#include <gtest/gtest.h>

#include <string>

#include "cm_client_bootstrap.h"
#include "cm_client_master_info.h"
#include "cm_client_test_util.h"

namespace cma_session_test {

using namespace cmc_test;

// LS 7 in two clusters of the case's own: the first in WORK with its first server as master.
class CmaSession : public ClientTree {
 protected:
  void SetUp() override {
    ClientTree::SetUp();
    base_ = next_server_base();
    a_ = open(cluster("cmaA" + std::to_string(base_), hosts(base_, 3)), CM_DEFAULT_GROUP_NAME, 7,
              reg(7, CM_MAIN_VIRTUAL_DS_NAME, CM_CLIENT_TYPE_VIRTUAL));
    ASSERT_NE(nullptr, a_);
    BigLock lock;
    ls_a_ = a_->get_local_service();
    ASSERT_EQ(0, ls_a_->update_master_address(base_ + 2));
    ls_a_->get_hb_inst()->state = CM_CLIENT_HB_STATE_WORK;
  }
  void TearDown() override {
    cm_client_set_is_back_end(0);
    ls_a_.reset();
    a_.reset();
    b_.reset();
    ClientTree::TearDown();
  }
  CM_AGENT_PROCESS_GET_SESSION_INFO_S query(u32 lsid) const { return {lsid, 12, 0, CM_AGENT_STATE_GET_SESSION, 1}; }
  // The same LS in a second cluster, in state.
  void second(u32 state) {
    b_ = open(cluster("cmaB" + std::to_string(base_), hosts(base_ + 50, 2)), CM_DEFAULT_GROUP_NAME, 7,
              reg(7, CM_MAIN_VIRTUAL_DS_NAME, CM_CLIENT_TYPE_VIRTUAL));
    ASSERT_NE(nullptr, b_);
    BigLock lock;
    ASSERT_EQ(0, b_->get_local_service()->update_master_address(base_ + 51));
    b_->get_local_service()->get_hb_inst()->state = state;
  }

  u32 base_ = 0;
  std::shared_ptr<cm_client> a_, b_;
  std::shared_ptr<local_service> ls_a_;
};

TEST_F(CmaSession, OneWorkingServiceFillsTheFirstEntry) {
  cma_get_session_ack_t ack;
  const auto q = query(7);
  ASSERT_TRUE(cma_build_session_ack(&q, &ack));
  EXPECT_EQ(0, ack.ret);
  EXPECT_EQ(7u, ack.lsid);
  EXPECT_EQ(12u, ack.version);
  EXPECT_EQ(static_cast<u32>(CM_AGENT_STATE_GET_SESSION), ack.cm_agent_state);
  const cma_get_cmc_info_t &e = ack.cmc_info[0];
  EXPECT_EQ(ls_a_->get_session_id(), e.cmSession);
  ASSERT_EQ(3u, e.cm_num);
  for (u32 j = 0; j < 3; ++j) {
    EXPECT_EQ(base_ + 1 + j, e.server_ip[j].ls_id);
    EXPECT_EQ(0u, e.server_ip[j].pad) << "the default group";
  }
  EXPECT_STREQ("10.0.0.3:903", e.server_ip[2].ip);
  EXPECT_EQ(base_ + 2, e.cur_server.ls_id);
  EXPECT_STREQ("10.0.0.2:902", e.cur_server.ip);
  const cma_get_cmc_info_t zero{};
  EXPECT_EQ(0, memcmp(&zero, &ack.cmc_info[1], sizeof zero)) << "the second entry stays zero";

  // The packed answer carries both entries.
  size_t len = 0;
  void *buf = cma_session_ack_encode_pb(&ack, &len);
  ASSERT_NE(nullptr, buf);
  cma_get_session_ack_t back{};
  ASSERT_EQ(0, cma_session_ack_decode_pb(buf, len, &back));
  cma_session_ack_destroy_encode_pb(buf);
  EXPECT_EQ(0, memcmp(&ack, &back, sizeof ack));
}

TEST_F(CmaSession, NoAnswerUnlessEveryServiceFoundWorksWithAMaster) {
  cma_get_session_ack_t ack;
  auto q = query(8);
  EXPECT_FALSE(cma_build_session_ack(&q, &ack)) << "no service of the LS";
  q = query(7);
  second(CM_CLIENT_HB_STATE_CONNECT);
  EXPECT_FALSE(cma_build_session_ack(&q, &ack)) << "one in CONNECT";
  {
    BigLock lock;
    b_->get_local_service()->get_hb_inst()->state = CM_CLIENT_HB_STATE_WORK;
  }
  ASSERT_TRUE(cma_build_session_ack(&q, &ack)) << "both working";
  EXPECT_EQ(2u, ack.cmc_info[1].cm_num);
  EXPECT_EQ(base_ + 51, ack.cmc_info[1].cur_server.ls_id);
}

TEST_F(CmaSession, BackEndAddressesComeFromItsList) {
  ASSERT_EQ(0, CM_setBackEndInfo((std::to_string(base_ + 2) + ":10.8.0.2:7000," + std::to_string(base_ + 9) +
                                  ":10.8.0.9:7000")
                                     .c_str()));
  cma_get_session_ack_t ack;
  const auto q = query(7);
  ASSERT_TRUE(cma_build_session_ack(&q, &ack));
  ASSERT_EQ(2u, ack.cmc_info[0].cm_num);
  EXPECT_STREQ("10.8.0.9:7000", ack.cmc_info[0].server_ip[1].ip);
  EXPECT_EQ(base_ + 2, ack.cmc_info[0].cur_server.ls_id);
  EXPECT_STREQ("10.8.0.2:7000", ack.cmc_info[0].cur_server.ip) << "the list's entry of the master";
}

TEST_F(CmaSession, PastLayoutByteByByte) {
  cma_get_session_ack_t ack{};
  ack.ret = 0;
  ack.lsid = 7;
  ack.version = 12;
  ack.cm_agent_state = 2;
  ack.cmc_info[1].cmSession = 0x1122334455667788ull;
  ack.cmc_info[1].cm_num = 9;
  const std::string long_ip(40, 'a');
  snprintf(ack.cmc_info[1].server_ip[8].ip, sizeof ack.cmc_info[1].server_ip[8].ip, "%s", long_ip.c_str());
  ack.cmc_info[1].server_ip[8].ls_id = 99;
  ack.cmc_info[1].server_ip[8].pad = 1;
  snprintf(ack.cmc_info[1].cur_server.ip, sizeof ack.cmc_info[1].cur_server.ip, "10.0.0.1:901");
  ack.cmc_info[1].cur_server.ls_id = 98;
  cma_get_session_ack_past_t past;
  memset(&past, 0x5a, sizeof past);
  cma_olm_agent_fill_past_rsp(&past, &ack);
  const auto *b = reinterpret_cast<const unsigned char *>(&past);
  auto u32_at = [&](size_t off) {
    u32 v;
    memcpy(&v, b + off, 4);
    return v;
  };
  EXPECT_EQ(7u, u32_at(4));
  EXPECT_EQ(12u, u32_at(8));
  EXPECT_EQ(2u, u32_at(12));
  u64 session;
  memcpy(&session, b + 432, 8);
  EXPECT_EQ(0x1122334455667788ull, session);
  EXPECT_EQ(9u, u32_at(440));
  const size_t entry = 432 + 12 + 8 * 40;
  EXPECT_EQ(std::string(31, 'a'), std::string(reinterpret_cast<const char *>(b + entry)));
  EXPECT_EQ(99u, u32_at(entry + 32));
  EXPECT_EQ(1u, u32_at(entry + 36));
  EXPECT_STREQ("10.0.0.1:901", reinterpret_cast<const char *>(b + 432 + 372));
  EXPECT_EQ(98u, u32_at(432 + 372 + 32));
  EXPECT_EQ(0u, u32_at(432 + 412)) << "alignment zeroed";
  EXPECT_EQ(0u, u32_at(16 + 8)) << "the empty first entry";
}

}  // namespace cma_session_test
