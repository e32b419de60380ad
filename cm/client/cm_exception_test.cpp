// The crash notifier in the exception chain: each local service's entry runs, only crash signals send,
// every send carries the first service's id and session and goes to the master; no master, no send.
#include <gtest/gtest.h>
#include <signal.h>

#include "cm_client_test_util.h"
#include "cm_exception.h"
#include "common/cm_test_util.h"
#include "msg/cm_msg_head.h"
#include "msg/cmc_exception_codec.h"

namespace {

using namespace cmc_test;

class CmcCrashNotice : public ClientTree {
 protected:
  void SetUp() override {
    ClientTree::SetUp();
    base_ = next_server_base();
    cms_ = cluster("crash" + std::to_string(base_), hosts(base_, 3));
    ASSERT_NE(nullptr, cms_);
    // Opened in the other order: the registry's first service is the lower id.
    for (u32 ls : {kSecondLs, kFirstLs}) {
      auto c = open(cms_, CM_DEFAULT_GROUP_NAME, ls, reg(ls, "ds" + std::to_string(ls), CM_CLIENT_TYPE_VIRTUAL));
      ASSERT_NE(nullptr, c);
      c->get_local_service()->set_session_id(0x5e550000ull + ls);
    }
  }
  void TearDown() override {
    cms_.reset();
    ClientTree::TearDown();
  }
  static constexpr u32 kFirstLs = 61, kSecondLs = 62;
  u32 base_ = 0;
  std::shared_ptr<cm_server_info> cms_;
};

TEST_F(CmcCrashNotice, OnlyCrashSignalsSendAndEachEntrySendsTheFirstServicesNotice) {
  cm_test::FreshClock clock;  // the limited lines counted here all pass
  cm_test::CmLog log;
  struct Case {
    int signr;
    bool sends;
  } cases[] = {{SIGTERM, false}, {SIGFPE, false}, {SIGSEGV, true}, {SIGABRT, true}, {SIGILL, true}, {SIGBUS, true}};
  // Without a master nothing can go out: each entry answers -1 after its line.
  tvax_exception_chain_call(SIGSEGV);
  EXPECT_EQ(0u, msg_.sent().size());
  EXPECT_EQ(2u, log.count("send ret: -1"));
  tvax_exception_args_t args{};
  args.signr = SIGSEGV;
  EXPECT_EQ(-1, torvo::cm::client::CmException::ExceptionNotifierHandler(nullptr, 0, &args));

  ASSERT_EQ(0, cms_->update_master_address(base_ + 2));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.signr);
    const size_t before = msg_.sent().size();
    args.signr = c.signr;
    EXPECT_EQ(0, torvo::cm::client::CmException::ExceptionNotifierHandler(nullptr, 0, &args));
    tvax_exception_chain_call(c.signr);  // the two services' entries
    const std::vector<FakeMsgLayer::Sent> sent = msg_.sent();
    ASSERT_EQ(before + (c.sends ? 3 : 0), sent.size());
    for (size_t i = before; i < sent.size(); ++i) {
      EXPECT_EQ(u32{CM_MSG_TYPE_CMC_CATCH_EXCEPTION}, sent[i].param.cmd_type);
      EXPECT_EQ(base_ + 2, sent[i].param.dst_ls_id);
      EXPECT_EQ(392u, sent[i].param.dst_mid);
      EXPECT_EQ(0u, sent[i].param.dst_sub_mid);
      CmcCatchException notice(0, 0);
      ASSERT_EQ(0, notice.UnpackPb(reinterpret_cast<const uint8_t *>(sent[i].body.data()),
                                   static_cast<uint32_t>(sent[i].body.size())));
      EXPECT_EQ(kFirstLs, notice.GetLsId());
      EXPECT_EQ(0x5e550000ull + kFirstLs, notice.GetSessionId());
    }
  }
}

// A service that is gone has left the chain: the chain runs the one that is left (a block still in the
// chain would be read after its service was freed).
TEST_F(CmcCrashNotice, AFreedServiceLeavesTheChain) {
  ASSERT_EQ(0, cms_->update_master_address(base_ + 1));
  release_tree();
  cm_test::FreshClock clock;
  cm_test::CmLog log;
  tvax_exception_chain_call(SIGSEGV);
  EXPECT_EQ(0u, log.count("CM monitor exception"));
  EXPECT_EQ(0u, msg_.sent().size());
}

}  // namespace
