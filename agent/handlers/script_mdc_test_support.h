// Test support of handlers that run node scripts and talk to the local MDC: a sandbox root laid with
// the stand-in scripts once per suite (laying takes seconds; each case starts with no calls and the
// default replies), the loop-back IPv4 settings, a one-second receive time-out and a fake MDC whose
// port the MDC configuration names.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "config/agent_ip.h"
#include "config/oru_sys_val.h"
#include "config/oru_time_out.h"
#include "storage_fake/fake_storage.h"
#include "utility/oru_dir.h"
#include "utility/oru_test_sandbox.h"

namespace handler_test {

class ScriptMdcTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    box_ = std::make_unique<oru_test::SandboxRoot>();
    replies_ = oru_test::ReadFile(box_->Path("/replies"));
  }
  static void TearDownTestSuite() { box_.reset(); }
  void SetUp() override {
    ASSERT_TRUE(box_->laid());
    setenv("NORVANE_ROOT", box_->root().c_str(), 1);
    oru_test::WriteFile(box_->Path("/replies"), replies_);
    ClearCalls();
    ASSERT_TRUE(mdc_.ok());
    ASSERT_EQ(0, oru_dir_init());
    memset(&g_agent_sys_val, 0, sizeof(g_agent_sys_val));
    g_agent_sys_val.cluster_ip_family = IP_FAMILY_IPV4;
    g_agent_sys_val.manager_ip_family = IP_FAMILY_IPV4;
    g_agent_sys_val.cluster_ip_num = 1;
    g_agent_sys_val.storage_ip_num = 1;
    Write("/opt/kelvane/agent/conf/norvane_agent_time_out.cfg", "agent_recv_time_out=1\n");
    ASSERT_EQ(0, init_time_out_conf());
    Write("/opt/kelvane/persistence_layer/mdc/conf/mdc_conf.cfg",
          "[NRV_GLOBAL]\ng_cluster_id=3\n[NRV_MID_MDC]\nmdc_id=1\nmdc_port=" + std::to_string(mdc_.port()) + "\n");
  }
  void TearDown() override { memset(&g_agent_sys_val, 0, sizeof(g_agent_sys_val)); }

  void Write(const std::string &abs, const std::string &text) const {
    std::filesystem::create_directories(std::filesystem::path(box_->Path(abs)).parent_path());
    oru_test::WriteFile(box_->Path(abs), text);
  }
  std::string Calls() const { return box_->Calls(); }
  void ClearCalls() const { oru_test::WriteFile(box_->Path("/calls"), ""); }
  void AddReply(const std::string &line) const { box_->AddReply(line); }
  // The MDC answers ret and body (after the return code).
  void MdcReply(int32_t ret, const std::string &body = "", bool raw = false) {
    nrv_test::StorageReply r;
    r.ret_code = ret;
    r.body = body;
    r.raw = raw;
    mdc_.SetReply(r);
  }
  // The last request the MDC got, once there were n in all.
  nrv_test::StorageMessage MdcGot(size_t n) {
    EXPECT_TRUE(mdc_.WaitForRequests(n, std::chrono::seconds(10)));
    auto all = mdc_.Requests();
    return all.empty() ? nrv_test::StorageMessage{} : all.back();
  }
  size_t MdcCount() const { return mdc_.Requests().size(); }

  static inline std::unique_ptr<oru_test::SandboxRoot> box_;
  static inline std::string replies_;
  nrv_test::FakeStorage mdc_;
};

}  // namespace handler_test
