// Test support of the network configuration commands: a sandbox root with the stand-in scripts,
// recording doubles in the hook slots, and a request runner.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "config/oru_runtime_cfg.h"
#include "network_configure/net_cfg_hooks.h"
#include "network_configure/network_configure.h"

namespace net_cfg_test {

using Handler = int (*)(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *);

// A NUL-padded fixed field of width bytes (text cut to width).
inline std::string Field(const std::string &text, size_t width) {
  std::string f(width, '\0');
  memcpy(&f[0], text.data(), std::min(text.size(), width));
  return f;
}

struct Record {
  int resets = 0;
  int dev_info = 0;
  int roce_reloads = 0;
  std::vector<std::string> resubscribed;
};
inline Record g_record;

class NetCfg : public testing::Test {
 protected:
  static void SetUpTestSuite() { root_ = std::make_unique<conf_test::Root>(conf_test::Lay::kConf); }
  static void TearDownTestSuite() { root_.reset(); }
  void SetUp() override {
    ASSERT_TRUE(root_->laid());
    conf_test::WriteFile(root_->root() + "/calls", "");
    conf_test::WriteFile(root_->root() + "/replies", "");
    saved_hooks_ = g_net_cfg_hooks;
    g_record = Record{};
    g_net_cfg_hooks.reset_subhealth = [] { return ++g_record.resets, 0; };
    g_net_cfg_hooks.force_check_dev_info = [] { ++g_record.dev_info; };
    g_net_cfg_hooks.reload_roce_dev_type = [] { return ++g_record.roce_reloads, 0; };
    g_net_cfg_hooks.resubscribe_trelm = [](const char *ip) { return g_record.resubscribed.push_back(ip), 0; };
    ASSERT_EQ(setNetSubhealthSwitchValue(1), 0);
  }
  void TearDown() override {
    g_net_cfg_hooks = saved_hooks_;
    free(rsp_.value);
  }
  static void Reply(const std::string &line) { root_->AddReply(line); }
  static std::string Calls() { return root_->Calls(); }
  // Calls of the named script only, one per line.
  static std::string CallsOf(const std::string &script) {
    std::string all = Calls(), out;
    size_t at = 0;
    while (at < all.size()) {
      size_t nl = all.find('\n', at);
      std::string line = all.substr(at, nl == std::string::npos ? std::string::npos : nl - at + 1);
      if (line.rfind(script + " ", 0) == 0) out += line;
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
    return out;
  }
  int Run(Handler h, const std::string &body, uint8_t version = 0) {
    body_ = body;
    norvane_agent_req_hdr req{};
    req.length = static_cast<uint32_t>(body_.size());
    req.version = version;
    req.value = body_.empty() ? nullptr : reinterpret_cast<uint8_t *>(body_.data());
    free(rsp_.value);
    rsp_ = {};
    h(&req, &rsp_);
    return rsp_.status;
  }
  std::string Body() const { return std::string(reinterpret_cast<char *>(rsp_.value), rsp_.length); }

  static std::unique_ptr<conf_test::Root> root_;
  std::string body_;
  norvane_agent_rsp_hdr rsp_{};
  NetCfgHooks saved_hooks_{};
};
inline std::unique_ptr<conf_test::Root> NetCfg::root_;

}  // namespace net_cfg_test
