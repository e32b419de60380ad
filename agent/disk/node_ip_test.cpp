#include "disk/node_ip.h"

#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "config/oru_sys_val.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_test_sandbox.h"

namespace {

query_node_ip_rsp List(std::initializer_list<const char *> ips) {
  query_node_ip_rsp l{};
  for (const char *ip : ips) strcpy(l.ip_info[l.ip_num++].ip, ip);
  return l;
}

TEST(NodeIpText, RenderingsByCountAndForm) {
  struct Case {
    query_node_ip_rsp list;
    bool v6;
    int len;
    int result;
    const char *text;
  };
  const Case cases[] = {
      {List({"10.0.0.1"}), false, 64, 0, "10.0.0.1@10.0.0.1"},
      {List({"fd00::1"}), true, 64, 0, "[fd00::1]@[fd00::1]"},
      {List({"a", "b", "c"}), false, 64, 0, "a@b@c"},
      {List({"a", "b", "c", "d"}), true, 64, 0, "[a]@[b]@[c]@[d]"},
      {List({}), false, 64, DA_ERR_GET_NODE_IP, ""},
      {List({"10.0.0.1", "10.0.0.2"}), false, 17, DA_ERR_GET_NODE_IP, ""},  // 17 characters need 18 bytes
      {List({"10.0.0.1", "10.0.0.2"}), false, 18, 0, "10.0.0.1@10.0.0.2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    query_node_ip_rsp l = c.list;
    char out[64];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(gen_multi_ip_string(&l, out, c.len, c.v6), c.result);
    EXPECT_STREQ(out, c.text);
  }
  query_node_ip_rsp five = List({"a", "b", "c", "d"});
  five.ip_num = 5;
  char out[64];
  EXPECT_EQ(gen_multi_ip_string(&five, out, sizeof out, 0), DA_ERR_GET_NODE_IP);
  EXPECT_EQ(gen_multi_ip_string(nullptr, out, sizeof out, 0), DA_ERR_PARA);
  EXPECT_EQ(gen_multi_ip_string_v52(&five, out, sizeof out, 3), DA_ERR_PARA);
}

class NodeIpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.laid());
    (void)oru_dir_init();
    g_agent_sys_val.storage_ip_family = 0;
    g_agent_sys_val.cluster_ip_family = 0;
  }
  void TearDown() override {
    g_agent_sys_val.storage_ip_family = 0;
    g_agent_sys_val.cluster_ip_family = 0;
  }
  oru_test::SandboxRoot sandbox_;
};

TEST_F(NodeIpTest, ScriptAnswersIntoTheList) {
  struct Case {
    const char *value;
    int result;
    int num;
    const char *last_ip;
    char last_type;
  };
  const Case cases[] = {
      {"10.0.0.1=4@10.0.0.2=6", 0, 2, "10.0.0.2", '6'},
      {"a=1@b=2@c=3@d=4@e=5", 0, 4, "d", '4'},  // the first four
      {"a=1@b@c=3", 1, 1, "a", '1'},            // no '=': fails after what came before
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    sandbox_.AddReply(std::string("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_storage_ip_and_type "
                                  "result=0;value=") + c.value + ";");
    query_node_ip_rsp l{};
    EXPECT_EQ(get_multi_storage_ip(&l), c.result);
    ASSERT_EQ(l.ip_num, c.num);
    EXPECT_STREQ(l.ip_info[c.num - 1].ip, c.last_ip);
    EXPECT_EQ(l.ip_info[c.num - 1].ip_type[0], c.last_type);
  }
  sandbox_.AddReply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_cluster_ip_and_type result=1;value=x;");
  query_node_ip_rsp l{};
  EXPECT_EQ(get_multi_cluster_ip(&l), 1);
  char out[128];
  EXPECT_EQ(get_multi_cluster_ip_string(out, sizeof out, 1), DA_ERR_GET_NODE_IP);
}

// Brackets follow the plane's family: the plain text only when also asked for, the v52 text always.
TEST_F(NodeIpTest, BracketsFollowThePlaneFamily) {
  sandbox_.AddReply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_storage_ip_and_type "
                    "result=0;value=fd00::1=6@fd00::2=6;");
  g_agent_sys_val.storage_ip_family = 1;
  struct Case {
    int (*fn)(char *, int);
    const char *text;
  };
  auto plain_no = [](char *o, int l) { return get_multi_storage_ip_string(o, l, 0); };
  auto plain_yes = [](char *o, int l) { return get_multi_storage_ip_string(o, l, 1); };
  const Case cases[] = {
      {plain_no, "fd00::1@fd00::2"},
      {plain_yes, "[fd00::1]@[fd00::2]"},
      {get_multi_storage_ip_string_v52, "[fd00::1]@[fd00::2]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    char out[128];
    EXPECT_EQ(c.fn(out, sizeof out), 0);
    EXPECT_STREQ(out, c.text);
  }
  g_agent_sys_val.storage_ip_family = 0;
  char out[128];
  EXPECT_EQ(get_multi_storage_ip_string_v52(out, sizeof out), 0);
  EXPECT_STREQ(out, "fd00::1@fd00::2");
}

}  // namespace
