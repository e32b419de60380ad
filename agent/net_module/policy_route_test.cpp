#include "net_module/policy_route.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "utility/norvane_agent_err.h"

namespace {

std::string RouteField(const std::string &text, size_t width) {
  std::string f(width, '\0');
  memcpy(&f[0], text.data(), std::min(text.size(), width));
  return f;
}
std::string OneRoute(const std::string &dst, uint16_t prefix, const std::string &gw, const std::string &port) {
  return RouteField(dst, 64) + std::string(reinterpret_cast<const char *>(&prefix), 2) + RouteField(gw, 64) + RouteField(port, 64);
}
std::string Dual(const std::string &p1, const std::string &p2, const std::string &g1, const std::string &g2,
                 const std::string &s1, const std::string &s2) {
  return RouteField(p1, 32) + RouteField(p2, 32) + RouteField(g1, 64) + RouteField(g2, 64) + RouteField(s1, 64) + RouteField(s2, 64);
}

using Handler = int (*)(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *);

class PolicyRoute : public testing::Test {
 protected:
  static void SetUpTestSuite() { root_ = std::make_unique<conf_test::Root>(conf_test::Lay::kConf); }
  static void TearDownTestSuite() { root_.reset(); }
  void SetUp() override {
    ASSERT_TRUE(root_->laid());
    Clear();
  }
  void TearDown() override { free(rsp_.value); }
  static void Clear() {
    conf_test::WriteFile(root_->root() + "/calls", "");
    conf_test::WriteFile(root_->root() + "/replies", "");
  }
  static void Reply(const std::string &line) { root_->AddReply(line); }
  int Run(Handler h, const std::string &body) {
    body_ = body;
    norvane_agent_req_hdr req{};
    req.length = static_cast<uint32_t>(body_.size());
    req.value = body_.empty() ? nullptr : reinterpret_cast<uint8_t *>(body_.data());
    free(rsp_.value);
    rsp_ = {};
    h(&req, &rsp_);
    return rsp_.status;
  }
  std::string Body() const { return std::string(reinterpret_cast<char *>(rsp_.value), rsp_.length); }
  static std::string Calls() { return root_->Calls(); }

  static std::unique_ptr<conf_test::Root> root_;
  std::string body_;
  norvane_agent_rsp_hdr rsp_{};
};
std::unique_ptr<conf_test::Root> PolicyRoute::root_;

TEST_F(PolicyRoute, CommandsRunTheRouteScriptWithOneArgumentPerField) {
  struct Case {
    const char *name;
    Handler h;
    std::string body;
    const char *call;
  };
  const Case cases[] = {
      {"dual-port route", net_set_policy_route, Dual("eth0", "eth1", "10.0.0.1", "10.1.0.1", "10.0.0.5", "10.1.0.5"),
       "policy_route.sh [set_policy_route] [eth0] [10.0.0.1] [10.0.0.5] [eth1] [10.1.0.1] [10.1.0.5]\n"},
      {"clear all", net_clear_policy_route, "", "policy_route.sh [clear_policy_route]\n"},
      {"clear one port", net_clear_policy_route, RouteField("eth 0", 64), "policy_route.sh [clear_policy_route] [eth 0]\n"},
      {"clear, other length", net_clear_policy_route, RouteField("eth0", 10), "policy_route.sh [clear_policy_route] []\n"},
      {"two routes", net_set_policy_routes,
       std::string(1, '\2') + OneRoute("192.168.0.0", 16, "10.0.0.1", "eth0") + OneRoute("fd00::", 64, "fd01::1", "eth*"),
       "policy_route.sh [set_one_policy_route] [192.168.0.0] [16] [10.0.0.1] [eth0]\n"
       "policy_route.sh [set_one_policy_route] [fd00::] [64] [fd01::1] [eth*]\n"},
      {"delete one", net_delete_policy_routes, OneRoute("192.168.0.0", 16, "10.0.0.1", "eth0"),
       "policy_route.sh [delete_one_policy_route] [192.168.0.0] [16] [10.0.0.1] [eth0]\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    EXPECT_EQ(Run(c.h, c.body), 0);
    EXPECT_EQ(Calls(), c.call);
  }
}

TEST_F(PolicyRoute, RefusedRequestsRunNothing) {
  struct Case {
    const char *name;
    Handler h;
    std::string body;
  };
  const Case cases[] = {
      {"gateway ;", net_set_policy_route, Dual("eth0", "eth1", "10.0.0.1;reboot", "g", "s", "s")},
      {"source &", net_set_policy_route, Dual("eth0", "eth1", "g", "g", "s", "s&")},
      {"port line feed", net_set_policy_route, Dual("eth0\nx", "eth1", "g", "g", "s", "s")},
      {"dual short", net_set_policy_route, Dual("eth0", "eth1", "g", "g", "s", "s").substr(0, 319)},
      {"no body", net_set_policy_route, ""},
      {"clear too long", net_clear_policy_route, RouteField("eth0", 65)},
      {"clear port ;", net_clear_policy_route, RouteField("eth0;x", 64)},
      {"388 bytes", net_set_policy_routes,
       (std::string(1, '\2') + OneRoute("a", 1, "b", "c") + OneRoute("a", 1, "b", "c")).substr(0, 388)},
      {"count zero", net_set_policy_routes, std::string(1, '\0')},
      {"second route gateway $", net_set_policy_routes,
       std::string(1, '\2') + OneRoute("a", 1, "b", "c") + OneRoute("a", 1, "$(id)", "c")},
      {"delete 193 bytes", net_delete_policy_routes, OneRoute("a", 1, "b", "c").substr(0, 193)},
      {"delete port `", net_delete_policy_routes, OneRoute("a", 1, "b", "`id`")},
      {"query port |", QueryPolicyRoute, RouteField("a|b", 64)},
      {"query too long", QueryPolicyRoute, RouteField("a", 65)},
      {"routes query port >", net_query_policy_routes, RouteField("a>b", 64)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    EXPECT_EQ(Run(c.h, c.body), DA_ERR_PARA);
    EXPECT_EQ(Calls(), "");
  }
}

TEST_F(PolicyRoute, ScriptStatusesMapped) {
  const std::pair<int, int> cases[] = {{11, DA_ERR_INVALID_IP_FORMAT}, {17, DA_ERR_UNREACHABLE_FROM_IP_TO_GATEWAY},
                                       {18, DA_ERR_EXIST_SAME_DESTINATION_ROUTE}, {21, DA_ERR_CANNOT_DELETE_PORT},
                                       {99, DA_ERR_SET_POLICY_ROUTE_FAIL}, {500005, DA_ERR_SET_POLICY_ROUTE_FAIL}};
  for (const auto &[result, status] : cases) {
    SCOPED_TRACE(result);
    EXPECT_EQ(net_get_agent_error_code(result), status);
  }
  // The first of three routes fails; the other two are still set and the answer is the failure's.
  Reply("policy_route.sh set_one_policy_route?10.0.0.0* result=18;value=x;");
  std::string body = std::string(1, '\3') + OneRoute("10.0.0.0", 8, "g", "p") + OneRoute("10.1.0.0", 16, "g", "p") +
                     OneRoute("10.2.0.0", 16, "g", "p");
  EXPECT_EQ(Run(net_set_policy_routes, body), DA_ERR_EXIST_SAME_DESTINATION_ROUTE);
  EXPECT_NE(Calls().find("[10.2.0.0]"), std::string::npos);
}

TEST_F(PolicyRoute, QueryReplies) {
  Reply("network_command.sh query_policy_route result=0;value=no;");
  ASSERT_EQ(Run(QueryPolicyRoute, ""), 0);
  EXPECT_EQ(Body(), std::string(1, '\0'));

  Clear();
  Reply("network_command.sh query_one_policy_route* result=0;value=NO;");
  ASSERT_EQ(Run(net_query_policy_routes, RouteField("eth0", 64)), 0);
  EXPECT_EQ(Body(), std::string(1, '\0'));
  EXPECT_EQ(Calls(), "network_command.sh [query_one_policy_route] [eth0]\n");

  Clear();
  Reply("network_command.sh query_policy_route* result=0;value=eth0+10.0.0.5+24+10.0.0.1+1,eth1+10.1.0.5+16+10.1.0.1+0;");
  ASSERT_EQ(Run(QueryPolicyRoute, RouteField("eth0", 64)), 0);
  ASSERT_EQ(rsp_.length, 391u);
  std::string want = std::string(1, '\2');
  uint16_t m24 = 24, m16 = 16;
  want += RouteField("eth0", 64) + RouteField("10.0.0.5", 64) + std::string(reinterpret_cast<char *>(&m24), 2) +
          RouteField("10.0.0.1", 64) + std::string(1, '\1');
  want += RouteField("eth1", 64) + RouteField("10.1.0.5", 64) + std::string(reinterpret_cast<char *>(&m16), 2) +
          RouteField("10.1.0.1", 64) + std::string(1, '\0');
  EXPECT_EQ(Body(), want);

  Clear();
  Reply("network_command.sh query_one_policy_route result=0;value=10.9.0.0+16+10.0.0.1+eth0;");
  ASSERT_EQ(Run(net_query_policy_routes, ""), 0);
  EXPECT_EQ(Body(), std::string(1, '\1') + OneRoute("10.9.0.0", 16, "10.0.0.1", "eth0"));

  struct Bad {
    const char *name;
    Handler h;
    const char *reply;
    int status;
  };
  const Bad bad[] = {
      {"four fields for five", QueryPolicyRoute, "network_command.sh query_policy_route result=0;value=a+b+1+c;",
       DA_ERR_MALLOC_FAIL},
      {"five fields for four", net_query_policy_routes,
       "network_command.sh query_one_policy_route result=0;value=a+1+b+c+d;", DA_ERR_MALLOC_FAIL},
      {"script status", QueryPolicyRoute, "network_command.sh query_policy_route result=12;value=x;",
       DA_ERR_INVALID_PORT_NAME},
  };
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.name);
    Clear();
    Reply(b.reply);
    EXPECT_EQ(Run(b.h, ""), b.status);
    EXPECT_EQ(rsp_.length, 0u);
  }
}

}  // namespace
