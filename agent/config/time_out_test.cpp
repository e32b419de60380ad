#include <gtest/gtest.h>

#include <string>

#include "config/oru_time_out.h"
#include "config_test_support.h"

namespace {

constexpr const char *kTimeOut = "/opt/kelvane/agent/conf/norvane_agent_time_out.cfg";
constexpr const char *kWhiteList = "/opt/kelvane/agent/conf/ssd_white_list.cfg";

struct TimeOutCase {
  const char *name;
  const char *text;
  int result;
  const char *key;  // looked up after a successful load
  int found;        // 0 found
  int value;
};

constexpr TimeOutCase kTimeOutCases[] = {
    {"plain", "start_osd_time_out=540\nstart_vbs_time_out=60\n", 0, "start_vbs_time_out", 0, 60},
    {"leading blanks and blank lines", "\n   start_vbs_time_out= 90\n\n", 0, "start_vbs_time_out", 0, 90},
    {"blank before = belongs to the key", "start_vbs_time_out =90\n", 0, "start_vbs_time_out", 1, 0},
    {"non-digit value loads as 0", "agent_recv_time_out=abc\n", 0, "agent_recv_time_out", 0, 0},
    {"digits up to the first non-digit", "agent_recv_time_out=12s\n", 0, "agent_recv_time_out", 0, 12},
    {"only blank lines", "\n  \n\n", 1, nullptr, 0, 0},
    {"# line without = fails", "#comment\nk=1\n", 1, nullptr, 0, 0},
    {"same key twice fails", "k=1\nk=2\n", 1, nullptr, 0, 0},
    {"over-long key fails", "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk=1\n", 1, nullptr, 0, 0},
    {"no line feed at the end", "a=1\nb=2", 0, "b", 0, 2},
};

TEST(TimeOutTable, TableOfFiles) {
  conf_test::Root root(false);
  for (const TimeOutCase &c : kTimeOutCases) {
    SCOPED_TRACE(c.name);
    root.Write(kTimeOut, c.text);
    ASSERT_EQ(init_time_out_conf(), c.result);
    if (c.result != 0) {
      EXPECT_EQ(g_agt_time_out, nullptr);
      continue;
    }
    int v = -1;
    EXPECT_EQ(agent_time_out_get(c.key, &v) == 0, c.found == 0);
    if (c.found == 0) {
      EXPECT_EQ(v, c.value);
    }
  }
  unlink(root.Path(kTimeOut).c_str());
  EXPECT_EQ(init_time_out_conf(), 1);
}

TEST(TimeOutTable, ManyKeysAllFound) {
  conf_test::Root root(false);
  std::string text;
  for (int i = 0; i < 300; ++i) text += "key_" + std::to_string(i) + "=" + std::to_string(i * 3) + "\n";
  root.Write(kTimeOut, text);
  ASSERT_EQ(init_time_out_conf(), 0);
  EXPECT_EQ(g_agt_time_out->capacity, 300);
  EXPECT_EQ(g_agt_time_out->size, 300);
  EXPECT_EQ(g_agt_time_out->threshold, 225);
  for (int i = 0; i < 300; ++i) {
    int v = -1;
    ASSERT_EQ(agent_time_out_get(("key_" + std::to_string(i)).c_str(), &v), 0);
    EXPECT_EQ(v, i * 3);
  }
  int v = 0;
  EXPECT_NE(agent_time_out_get("key_300", &v), 0);
}

TEST(TimeOutTable, HashOfAKey) {
  time_out_entry_key_t k{};
  snprintf(k.key_name, sizeof(k.key_name), "ab");
  EXPECT_EQ(hash_array_f(k), 'a' * 64 + 'b');
  time_out_entry_key_t same = k;
  EXPECT_TRUE(equal_array_f(k, same));
}

TEST(WhiteList, Lines) {
  conf_test::Root root(false);
  root.Write(kWhiteList,
             "# comment\n; comment\n\n  VEND::Model X 1\r\nBAD:single\nTOOLONGVENDORNAME1::m\n"
             "V2::" + std::string(40, 'm') + "\nV3::ok\n");
  ASSERT_EQ(init_disk_white_list_conf(), 0);
  ASSERT_EQ(g_disk_white_list.disk_white_list_num, 2);
  EXPECT_STREQ(g_disk_white_list.disk_white_list_info[0].vendor, "VEND");
  EXPECT_STREQ(g_disk_white_list.disk_white_list_info[0].model, "Model X 1\r");
  EXPECT_STREQ(g_disk_white_list.disk_white_list_info[1].vendor, "V3");
}

TEST(WhiteList, FullListAndEmptyList) {
  conf_test::Root root(false);
  std::string text;
  for (int i = 0; i < 2100; ++i) text += "V::M" + std::to_string(i) + "\n";
  root.Write(kWhiteList, text);
  ASSERT_EQ(init_disk_white_list_conf(), 0);
  EXPECT_EQ(g_disk_white_list.disk_white_list_num, DISK_WHITE_LIST_MAX);
  EXPECT_STREQ(g_disk_white_list.disk_white_list_info[2047].model, "M2047");
  root.Write(kWhiteList, "# only\n;comments\n");
  EXPECT_EQ(init_disk_white_list_conf(), 1);
  unlink(root.Path(kWhiteList).c_str());
  EXPECT_EQ(init_disk_white_list_conf(), 1);
}

}  // namespace
